// SPDX-License-Identifier: MIT
#include "hosts/qt/plugin.h"

#include "hosts/qt/handler.h"

namespace ct::qt {

// Judges by the format key, or without one by the open device itself, what can be read or written,
// and makes the handler for it.
QImageIOPlugin::Capabilities Plugin::capabilities(QIODevice* device,
                                                  const QByteArray& format) const {
    if (format == "sct" || format == "ct") {
        return CanRead | CanWrite;
    }
    // Another key, even "SCT" in capitals, gets nothing; the content counts only when no key is
    // given.
    if (!format.isEmpty() || device == nullptr || !device->isOpen()) {
        return {};
    }
    Capabilities capabilities;
    if (device->isReadable() && Handler::canRead(device)) {
        capabilities |= CanRead;
    }
    if (device->isWritable()) {
        capabilities |= CanWrite;
    }
    return capabilities;
}

QImageIOHandler* Plugin::create(QIODevice* device, const QByteArray& format) const {
    auto* handler = new Handler;
    handler->setDevice(device);
    // A caller that gives no key gets a handler set to "sct".
    handler->setFormat(format.isEmpty() ? QByteArray("sct") : format);
    return handler;
}

} // namespace ct::qt
