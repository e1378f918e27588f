// SPDX-License-Identifier: MIT
// Writing: the plan checked and the image converted, the file saved whole
// into a private temporary folder by the host core, then copied onto the
// device.
#include "hosts/qt/write.h"

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QIODevice>
#include <QString>
#include <QTemporaryDir>

#include "base/format/ctfile.h"
#include "hostcore/header_facts.h"
#include "hostcore/pixels.h"
#include "hostcore/resolution.h"
#include "hostcore/save.h"
#include "hostcore/separations.h"
#include "hosts/qt/log.h"
#include "hosts/qt/read.h"

namespace ct::qt {

namespace {

using ct::client::FailureKind;
using ct::client::SeparationKind;

constexpr const char kPaddedSuffix[] = "Padded";
constexpr double kInchesPerMetre = 1.0 / 0.0254;
// Bytes copied onto the device a step.
constexpr qint64 kBlockBytes = 1 << 20;

struct Plan {
    SeparationKind kind = SeparationKind::Rgb;
    bool pad = false;
    ct::client::Resolution resolution;
    std::string name; // the name field's bytes; empty: the device's file name
};

const char* kindName(SeparationKind kind) {
    switch (kind) {
    case SeparationKind::Gray:
        return "Gray";
    case SeparationKind::Cmyk:
        return "CMYK";
    default:
        return "RGB";
    }
}

bool isGrayImage(const QImage& image) {
    return image.format() == QImage::Format_Grayscale8
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
           || image.format() == QImage::Format_Grayscale16
#endif
        ;
}

bool isCmykImage(const QImage& image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    return image.format() == QImage::Format_CMYK8888;
#else
    (void)image;
    return false;
#endif
}

bool planKind(const QImage& image, const QByteArray& subType, Plan* plan, Failure* failure) {
    if (subType.isEmpty()) {
        plan->kind = isGrayImage(image)   ? SeparationKind::Gray
                     : isCmykImage(image) ? SeparationKind::Cmyk
                                          : SeparationKind::Rgb;
        return true;
    }
    for (SeparationKind kind : {SeparationKind::Rgb, SeparationKind::Gray, SeparationKind::Cmyk}) {
        const QByteArray name(kindName(kind));
        if (subType == name || subType == name + kPaddedSuffix) {
            plan->kind = kind;
            plan->pad = subType != name;
            return true;
        }
    }
    QByteArray known;
    for (const QByteArray& name : writeSubTypes()) {
        known += (known.isEmpty() ? "" : ", ") + name;
    }
    return ct::client::fail(failure, FailureKind::Value, std::string(),
                            "no sub-type " + subType.toStdString() + " (" + known.toStdString() +
                                ")");
}

// The exact resolution of the text key, when the image's dots per metre
// still agree with it (an image whose resolution was set since it was read
// has the new one); else the dots per metre, to hundredths of a pixel per
// inch.
bool planResolution(const QImage& image, const QString& resolutionText, Plan* plan,
                    Failure* failure) {
    const QString text = resolutionText.trimmed();
    if (!text.isEmpty()) {
        QString value = text;
        if (value.endsWith(QLatin1String(" ppi"))) {
            value.chop(4);
        }
        ct::client::Resolution resolution;
        std::string error;
        if (ct::client::parseResolutionOption(value.toStdString(), &resolution, &error) &&
            dotsPerMeter(resolution.x) == image.dotsPerMeterX() &&
            dotsPerMeter(resolution.y) == image.dotsPerMeterY()) {
            plan->resolution = resolution;
            return true;
        }
    }
    const double x = image.dotsPerMeterX() / kInchesPerMetre;
    const double y = image.dotsPerMeterY() / kInchesPerMetre;
    plan->resolution = ct::client::roundedResolution(x, y);
    if (!plan->resolution.known()) {
        return ct::client::fail(failure, FailureKind::Value, std::string(),
                                "the image's resolution, " + ct::client::resolutionNumber(x) + "x" +
                                    ct::client::resolutionNumber(y) +
                                    " ppi, is not one a Scitex CT header holds (above 0 and at "
                                    "most 1000000 ppi)");
    }
    return true;
}

// An 8-bit RGB copy of the image, an image with alpha flattened over white.
QImage rgbImage(const QImage& image) {
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_RGB888);
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage rgb(argb.size(), QImage::Format_RGB888);
    if (argb.isNull() || rgb.isNull()) {
        return QImage();
    }
    rgb.setDotsPerMeterX(image.dotsPerMeterX());
    rgb.setDotsPerMeterY(image.dotsPerMeterY());
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb* in = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        uchar* out = rgb.scanLine(y);
        for (int x = 0; x < argb.width(); ++x) {
            const unsigned alpha = static_cast<unsigned>(qAlpha(in[x]));
            const unsigned white = 255 * (255 - alpha);
            out[3 * x] = static_cast<uchar>((qRed(in[x]) * alpha + white + 127) / 255);
            out[3 * x + 1] = static_cast<uchar>((qGreen(in[x]) * alpha + white + 127) / 255);
            out[3 * x + 2] = static_cast<uchar>((qBlue(in[x]) * alpha + white + 127) / 255);
        }
    }
    return rgb;
}

// The image in the format its kind of file is written from.
QImage convertedImage(const QImage& image, SeparationKind kind) {
    switch (kind) {
    case SeparationKind::Gray:
        if (image.format() == QImage::Format_Grayscale8) {
            return image;
        }
        return isGrayImage(image) ? image.convertToFormat(QImage::Format_Grayscale8)
                                  : rgbImage(image).convertToFormat(QImage::Format_Grayscale8);
    case SeparationKind::Cmyk:
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        return image.convertToFormat(QImage::Format_CMYK8888);
#else
        return QImage();
#endif
    default:
        return image.format() == QImage::Format_RGB888 ? image : rgbImage(image);
    }
}

// Rows of the converted image for the save, as the host core asks for them:
// gray samples, blue, green, red, or the four inks.
class ImageSource : public ct::client::RowSource {
public:
    ImageSource(const QImage& image, SeparationKind kind) : image_(image), kind_(kind) {}
    bool row(int32_t index, uint8_t* pixels, Failure*) override {
        const uchar* in = image_.constScanLine(index);
        const size_t width = static_cast<size_t>(image_.width());
        if (kind_ == SeparationKind::Rgb) {
            ct::client::swapRedBlue(in, pixels, width);
        } else {
            memcpy(pixels, in, width * static_cast<size_t>(ct::client::sourcePixelBytes(kind_)));
        }
        return true;
    }

private:
    const QImage& image_;
    SeparationKind kind_;
};

// The name the header records: the device's file name as Qt was given it, or
// nothing.
std::string deviceName(QIODevice* device) {
    const auto* file = qobject_cast<QFileDevice*>(device);
    return file != nullptr ? file->fileName().toLocal8Bit().toStdString() : std::string();
}

bool writeFailure(QIODevice* device, Failure* failure) {
    const QString reason = device->errorString();
    return ct::client::fail(failure, FailureKind::Write, std::string(),
                            "write failed: " + (reason.isEmpty() ? std::string("the device took "
                                                                               "fewer bytes")
                                                                 : reason.toStdString()));
}

bool writeBlock(QIODevice* device, const char* bytes, qint64 count, Failure* failure) {
    while (count > 0) {
        const qint64 written = device->write(bytes, count);
        if (written <= 0) {
            return writeFailure(device, failure);
        }
        bytes += written;
        count -= written;
    }
    return true;
}

// Copies the complete file at `path` onto the device: the header last where
// the device seeks (zeros in its place until then), first where it cannot.
bool copyOnto(const QString& path, QIODevice* device, Failure* failure) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return ct::client::fail(failure, FailureKind::Failed, std::string(),
                                "cannot read the saved file: " + file.errorString().toStdString());
    }
    const QByteArray header = file.read(CT_FILE_HEADER_SIZE);
    if (header.size() != CT_FILE_HEADER_SIZE) {
        return ct::client::fail(failure, FailureKind::Failed, std::string(),
                                "the saved file is shorter than its header");
    }
    const bool seekable = !device->isSequential();
    const qint64 start = device->pos();
    const QByteArray zeros(CT_FILE_HEADER_SIZE, '\0');
    if (!writeBlock(device, (seekable ? zeros : header).constData(), header.size(), failure)) {
        return false;
    }
    std::vector<char> block(static_cast<size_t>(kBlockBytes));
    for (;;) {
        const qint64 got = file.read(block.data(), kBlockBytes);
        if (got < 0) {
            return ct::client::fail(failure, FailureKind::Failed, std::string(),
                                    "cannot read the saved file: " +
                                        file.errorString().toStdString());
        }
        if (got == 0) {
            break;
        }
        if (!writeBlock(device, block.data(), got, failure)) {
            return false;
        }
    }
    if (seekable) {
        const qint64 end = device->pos();
        if (!device->seek(start) ||
            !writeBlock(device, header.constData(), header.size(), failure) || !device->seek(end)) {
            return failure->failed() ? false : writeFailure(device, failure);
        }
    }
    auto* fileDevice = qobject_cast<QFileDevice*>(device);
    if (fileDevice != nullptr && !fileDevice->flush()) {
        return writeFailure(device, failure);
    }
    return true;
}

} // namespace

QList<QByteArray> writeSubTypes() {
    QList<QByteArray> names;
    for (SeparationKind kind : {SeparationKind::Rgb, SeparationKind::Gray, SeparationKind::Cmyk}) {
        names << QByteArray(kindName(kind)) << QByteArray(kindName(kind)) + kPaddedSuffix;
    }
    return names;
}

bool writeImage(const QImage& image, const WriteTexts& texts,
                QImageIOHandler::Transformations transformation, const QByteArray& subType,
                QIODevice* device, Failure* failure) {
    // The pixels go as they are; the transformation is the header's scan
    // direction, which a reader applies as Qt's readers apply an EXIF
    // orientation.
    const int orientation = orientationOf(transformation);
    if (orientation == 0) {
        return ct::client::fail(failure, FailureKind::Value, std::string(),
                                "no image transformation " +
                                    std::to_string(static_cast<int>(transformation)) +
                                    " (Qt's are 0 to 7)");
    }
    Plan plan;
    if (!planKind(image, subType, &plan, failure)) {
        return false;
    }
    std::string error;
    if (!texts.description.isEmpty() &&
        !ct::client::nameForField(texts.description.toStdString(), &plan.name, &error)) {
        return ct::client::fail(failure, FailureKind::Value, std::string(),
                                "the text Description: " + error);
    }
    // The host core's one size check, in its words (a null image is 0x0).
    if (!ct::client::checkSaveSize(image.width(), image.height(), std::string(), failure)) {
        return false;
    }
    if (plan.kind == SeparationKind::Cmyk && !haveCmykImages()) {
        return ct::client::fail(
            failure, FailureKind::Value, std::string(),
            "CMYK files are written from CMYK images (QImage::Format_CMYK8888), "
            "which Qt " QT_VERSION_STR " does not have");
    }
    if (!planResolution(image, texts.resolution, &plan, failure)) {
        return false;
    }
    const QImage converted = convertedImage(image, plan.kind);
    if (converted.isNull()) {
        return ct::client::fail(failure, FailureKind::Memory, std::string(),
                                "not enough memory to convert the image");
    }
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        return ct::client::fail(failure, FailureKind::Failed, std::string(), error);
    }

    // The whole file, made in a folder only this process may enter, and
    // removed with it on every path.
    QTemporaryDir folder(QDir::tempPath() + QLatin1String("/ctfilter-qt-XXXXXX"));
    if (!folder.isValid()) {
        return ct::client::fail(failure, FailureKind::Create, std::string(),
                                "cannot create a temporary folder in " +
                                    QDir::tempPath().toStdString() + ": " +
                                    folder.errorString().toStdString());
    }
    const QString saved = folder.filePath(QLatin1String("image.sct"));
    const std::string savedPath = QFile::encodeName(saved).toStdString();
    ct::client::SavePlan savePlan;
    savePlan.kind = plan.kind;
    savePlan.pad = plan.pad;
    savePlan.resolution = plan.resolution;
    savePlan.name = plan.name;
    savePlan.scanDirection =
        static_cast<uint8_t>(ct::client::scanDirectionOfOrientation(orientation));
    ImageSource source(converted, plan.kind);
    // Without a name text the header records the device's file name, cut to
    // the field as the module records a name, in place of the temporary's.
    const bool done =
        ct::client::saveCtFile(*module, savedPath, converted.width(), converted.height(), savePlan,
                               &source, failure) &&
        (!plan.name.empty() ||
         ct::client::writeHeaderName(savedPath, std::string(), deviceName(device), failure));
    if (!done) {
        return false;
    }
    for (const std::string& note : failure->notes) {
        qCInfo(sctLog, "%s%s", kWordsPrefix, note.c_str());
    }
    return copyOnto(saved, device, failure);
}

} // namespace ct::qt
