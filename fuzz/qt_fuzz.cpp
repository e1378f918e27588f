// SPDX-License-Identifier: MIT
// The Qt 5 image-format plug-in as a Qt program meets it: QImageReader on a
// QBuffer of the input's bytes (which the plug-in spools to a private
// temporary file), with the format named or found by content, and with or
// without a scaled size. The read either gives an image of the probed size
// (or exactly the scaled size) in one of the plug-in's formats, or fails
// with the plug-in's words on its logging category; and whichever way it
// ends, nothing is left in its temporary folder, no descriptor stays open
// and every kernel file, block and bitmap and every colour converter is
// given back.
//
// Input: byte 0 bit 0 set: a scaled size of (byte 1 % 64 + 1) x (byte 2 % 64
// + 1); bit 1 set: the format found by content instead of named; the rest
// is the file.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QStringList>

#include "fuzz/support.h"

using namespace ct::fuzz;

namespace {

constexpr size_t kParameterBytes = 3;
constexpr int kLargestScaledSide = 64;
constexpr const char kCategory[] = "ctfilter.sct";
constexpr const char kWordsPrefix[] = "Scitex CT image: ";

// The plug-in's temporary files go here ($TMPDIR, which Qt reads each time).
const std::string& spoolFolder() {
    return scratchFolder("qt-spool");
}

// What the plug-in said during one read.
std::vector<std::string> g_messages;

void keepMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (context.category != nullptr && std::string(context.category) == kCategory) {
        g_messages.push_back(message.toStdString());
    }
}

void read(const QByteArray& bytes, bool scaled, QSize size, bool byContent) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    CT_FUZZ_REQUIRE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, byContent ? QByteArray() : QByteArray("sct"));
    if (scaled) {
        reader.setScaledSize(size);
    }
    g_messages.clear();
    const QSize probed = reader.size();
    const QImage image = reader.read();
    if (image.isNull()) {
        // Named, the plug-in read it and said why it failed; found by content,
        // it may not have been taken for a CT file at all.
        CT_FUZZ_REQUIRE(byContent || !g_messages.empty());
        for (const std::string& message : g_messages) {
            CT_FUZZ_REQUIRE(message.rfind(kWordsPrefix, 0) == 0 &&
                            message.size() > sizeof kWordsPrefix);
        }
        return;
    }
    CT_FUZZ_REQUIRE(reader.format() == "sct");
    CT_FUZZ_REQUIRE(image.format() == QImage::Format_RGB888 ||
                    image.format() == QImage::Format_Grayscale8);
    CT_FUZZ_REQUIRE(image.size() == (scaled ? size : probed));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    setenv("TMPDIR", spoolFolder().c_str(), 1);
    setenv("CTFILTER_MODULE", CT_FUZZ_MODULE_PATH, 1);
    unsetenv("CTCONV_CMYK_PROFILE");
    static QCoreApplication application(*argc, *argv);
    QCoreApplication::setLibraryPaths(QStringList{QStringLiteral(CT_FUZZ_QT_PLUGIN_DIR)});
    qInstallMessageHandler(keepMessage);
    require(QImageReader::supportedImageFormats().contains("sct"), "Qt finds the plug-in");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kParameterBytes) {
        return -1;
    }
    const uint8_t* file = data + kParameterBytes;
    const size_t fileSize = size - kParameterBytes;
    if (headerTooLarge(file, fileSize)) {
        return -1;
    }
    // The plug-in loads the module on its first read and keeps it: the
    // counts are taken once that has happened.
    static const bool warmed = [] {
        read(QByteArray(), false, QSize(), false);
        return true;
    }();
    (void)warmed;
    const Live before = Live::now();
    const int32_t descriptors = openDescriptors();
    const QSize scaledSize(data[1] % kLargestScaledSide + 1, data[2] % kLargestScaledSide + 1);
    read(QByteArray(reinterpret_cast<const char*>(file), static_cast<int>(fileSize)),
         (data[0] & 1) != 0, scaledSize, (data[0] & 2) != 0);
    CT_FUZZ_REQUIRE(folderNames(spoolFolder()).empty());
    CT_FUZZ_REQUIRE(openDescriptors() == descriptors);
    requireNothingLeft(before);
    return 0;
}
