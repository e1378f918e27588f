// SPDX-License-Identifier: MIT
// The device's bytes, copied in blocks into the host core's spool file.
#include "hosts/qt/spool.h"

#include <QIODevice>

#include <vector>

namespace ct::qt {

namespace {

// Bytes moved a step: large enough that system calls do not dominate, small
// beside any image.
constexpr qint64 kBlockBytes = 1 << 20;
// How long a sequential device may keep silent before its bytes are taken as
// complete: a peer that stalls ends the read instead of hanging it (what came
// is then refused as cut short, in the reader's words).
constexpr int kWaitMilliseconds = 30000;

} // namespace

const std::string& Spool::name() const {
    static const std::string none;
    return file_ ? file_->name() : none;
}

bool Spool::fill(QIODevice* device, const std::string& folder, std::string* error) {
    clear();
    auto file = std::make_unique<ct::client::Spool>();
    if (!file->create(folder, "ctfilter-qt", error)) {
        return false;
    }
    std::vector<char> block(static_cast<size_t>(kBlockBytes));
    for (;;) {
        const qint64 got = device->read(block.data(), kBlockBytes);
        if (got < 0) {
            const QString reason = device->errorString();
            *error = "cannot read the image's bytes: " +
                     (reason.isEmpty() ? std::string("read error") : reason.toStdString());
            return false;
        }
        if (got == 0) {
            // A sequential device (a socket, a process) may have more to
            // come: wait for it, for a while. A device that cannot wait, or
            // has ended, has given everything.
            if (!device->isSequential() || !device->waitForReadyRead(kWaitMilliseconds)) {
                break;
            }
            continue;
        }
        if (!file->append(block.data(), static_cast<size_t>(got), error)) {
            return false;
        }
    }
    file_ = std::move(file);
    return true;
}

} // namespace ct::qt
