// SPDX-License-Identifier: MIT
// The module loaded once, the probe, and a load into a QImage.
#include "hosts/qt/read.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "base/format/ctfile.h"
#include "hostcore/colour_scope.h"
#include "hostcore/header_facts.h"
#include "hostcore/locate.h"
#include "hostcore/pixels.h"
#include "hostcore/preview.h"
#include "hostcore/reader.h"
#include "hosts/qt/image_memory.h"
#include "platform/colour/settings.h"

#include <QImageIOHandler>
#include <QString>

namespace ct::qt {

namespace {

using ct::client::FailureKind;

// The environment variable that names the CMYK profile ctconv converts
// through, read the same way here.
constexpr const char kCmykProfileVariable[] = "CTCONV_CMYK_PROFILE";

constexpr double kMetresPerInch = 0.0254;

// The loaded rows into a QImage of the file's kind: gray samples as they are,
// RGB rows turned from blue, green, red to red, green, blue, a CMYK file's
// converted pixels the same with the fourth byte left out, or its inks as
// they come (cyan, magenta, yellow, black, 0 = no ink, the order of Qt's
// CMYK8888).
class ImageSink : public ct::client::RowSink {
public:
    explicit ImageSink(bool keepInks) : keepInks_(keepInks) {}

    bool begin(const ct::client::RowShape& shape, Failure* failure) override {
        shape_ = shape;
        const QImage::Format format = readFormat(shape.separations, keepInks_);
        const QSize size(shape.width, shape.height);
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Qt's own allocation limit (QImageReader::setAllocationLimit) holds
        // for this plug-in as for Qt's, by Qt's own rule.
        if (!QImageIOHandler::allocateImage(size, format, &image_)) {
            return ct::client::fail(failure, FailureKind::Memory, std::string(),
                                    "a " + std::to_string(shape.width) + "x" +
                                        std::to_string(shape.height) +
                                        " image is more than Qt allows or can have");
        }
#else
        image_ = QImage(size, format);
#endif
        if (!image_.isNull() && static_cast<size_t>(image_.sizeInBytes()) >= kSpreadBytes) {
            // A large image: Qt's allocation (never written, so never
            // faulted in) is exchanged for the plug-in's, whose pages helper
            // threads fault in ahead of the rows.
            image_ = QImage();
            image_ = mappedImage(size, format);
            const int helpers = image_.isNull() ? 0 : helperThreads();
            if (helpers > 0) {
                faulter_.start(image_.bits(), static_cast<size_t>(image_.sizeInBytes()), helpers);
            }
        }
        if (image_.isNull()) {
            return ct::client::fail(failure, FailureKind::Memory, std::string(),
                                    "not enough memory for a " + std::to_string(shape.width) + "x" +
                                        std::to_string(shape.height) + " image");
        }
        stride_ = static_cast<size_t>(image_.bytesPerLine());
        return true;
    }

    bool row(int32_t index, const uint8_t* in, Failure*) override {
        uchar* out = image_.scanLine(index);
        const size_t width = static_cast<size_t>(shape_.width);
        if (shape_.bytesPerPixel == 1) {
            memcpy(out, in, width);
        } else if (shape_.bytesPerPixel == 3) {
            ct::client::swapRedBlue(in, out, width);
        } else if (image_.depth() == 32) {
            memcpy(out, in, width * 4); // the inks
        } else {
            ct::client::swapRedBlueDropFourth(in, out, width);
        }
        faulter_.advance((static_cast<size_t>(index) + 1) * stride_);
        return true;
    }

    // The image, once no helper touches its memory.
    QImage take() {
        faulter_.finish();
        return std::move(image_);
    }

private:
    bool keepInks_;
    ct::client::RowShape shape_;
    size_t stride_ = 0;
    QImage image_;
    // Declared after the image: its threads are joined before the image goes.
    PageFaulter faulter_;
};

// The colour library's conversion of CMYK files for this thread, for one
// load: the inks kept, the ICC profile of CTCONV_CMYK_PROFILE, or (nothing
// set) the device formula. Given back when the load is over.
class CmykConversion {
public:
    bool use(bool keepInks, Failure* failure) {
        CtColourSettings* settings = nullptr;
        if (keepInks) {
            settings = colourSettingsKeepInks();
        } else {
            const char* profile = getenv(kCmykProfileVariable);
            if (profile == nullptr || profile[0] == '\0') {
                return true; // the device formula, the library's default
            }
            char reason[512] = "";
            settings = colourSettingsIcc(profile, nullptr, CT_COLOUR_INTENT_PERCEPTUAL, 0, reason,
                                         static_cast<int32_t>(sizeof reason));
            if (settings == nullptr) {
                return ct::client::fail(failure, FailureKind::Value, std::string(),
                                        std::string(kCmykProfileVariable) + ": " + reason);
            }
        }
        inForce_.set(settings);
        colourSettingsFree(settings);
        return true;
    }

private:
    ct::client::ColourScope inForce_;
};

bool moduleFailure(const std::string& error, Failure* failure) {
    return ct::client::fail(failure, FailureKind::Failed, std::string(), error);
}

bool openChecked(ct::client::Reader* reader, const std::string& path, Failure* failure) {
    return reader->open(path, failure) && reader->checkSize(failure);
}

} // namespace

const ct::client::Module* sharedModule(std::string* error) {
    return ct::client::processModule(ct::client::CallingBinary::SharedObject,
                                     CT_QT_MODULE_RELATIVE_PATH, error);
}

bool haveCmykImages() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    return true;
#else
    return false;
#endif
}

QImage::Format readFormat(int32_t separations, bool keepInks) {
    if (separations == 1) {
        return QImage::Format_Grayscale8;
    }
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    if (separations == CT_FILE_SEPARATIONS_CMYK && keepInks) {
        return QImage::Format_CMYK8888;
    }
#else
    (void)keepInks;
#endif
    return QImage::Format_RGB888;
}

int dotsPerMeter(double ppi) {
    const double dots = std::round(ppi / kMetresPerInch);
    return dots >= 1 && dots <= INT32_MAX ? static_cast<int>(dots) : 0;
}

bool probeFile(const std::string& path, Probe* probe, Failure* failure) {
    std::string error;
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        return moduleFailure(error, failure);
    }
    ct::client::Reader reader(*module);
    if (!openChecked(&reader, path, failure)) {
        return false;
    }
    probe->width = reader.info().width;
    probe->height = reader.info().height;
    probe->separations = reader.header().separations;
    probe->resolution = reader.header().resolution;
    probe->name = reader.header().facts.name;
    probe->orientation = reader.header().facts.orientation();
    return true;
}

QImageIOHandler::Transformations transformationOf(int orientation) {
    switch (orientation) {
    case 2:
        return QImageIOHandler::TransformationMirror;
    case 3:
        return QImageIOHandler::TransformationRotate180;
    case 4:
        return QImageIOHandler::TransformationFlip;
    case 5:
        return QImageIOHandler::TransformationFlipAndRotate90;
    case 6:
        return QImageIOHandler::TransformationRotate90;
    case 7:
        return QImageIOHandler::TransformationMirrorAndRotate90;
    case 8:
        return QImageIOHandler::TransformationRotate270;
    default:
        return QImageIOHandler::TransformationNone;
    }
}

int orientationOf(QImageIOHandler::Transformations transformation) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
        if (transformationOf(orientation) == transformation) {
            return orientation;
        }
    }
    return 0;
}

bool readFile(const std::string& path, const ReadRequest& request, QImage* image,
              Failure* failure) {
    std::string error;
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        return moduleFailure(error, failure);
    }
    ct::client::Reader reader(*module);
    if (!openChecked(&reader, path, failure) || !reader.check(ct::client::ReadLimits{}, failure)) {
        return false;
    }
    const bool keepInks = request.keepInks && haveCmykImages();
    CmykConversion conversion;
    if (reader.header().separations == CT_FILE_SEPARATIONS_CMYK &&
        !conversion.use(keepInks, failure)) {
        return false;
    }

    // A size asked for goes through the host core's preview call, which
    // reduces to exactly that size where it is smaller and reads the full
    // image otherwise.
    const QSize asked = request.scaledSize;
    const bool scaled = asked.isValid() && !asked.isEmpty();
    ImageSink sink(keepInks);
    if (scaled) {
        ct::client::PreviewRequest preview;
        preview.width = asked.width();
        preview.height = asked.height();
        preview.exact = true;
        if (!ct::client::readPreview(&reader, preview, &sink, failure)) {
            return false;
        }
    } else if (!reader.load(&sink, failure)) {
        return false;
    }
    QImage loaded = sink.take();
    if (scaled && loaded.size() != asked) {
        // A size larger than the image one way or both: Qt's smooth scaling,
        // as QImageReader scales for handlers that cannot.
        const QImage::Format format = loaded.format();
        loaded = loaded.scaled(asked, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(format);
        if (loaded.isNull()) {
            return ct::client::fail(failure, FailureKind::Memory, std::string(),
                                    "not enough memory for a " + std::to_string(asked.width()) +
                                        "x" + std::to_string(asked.height()) + " image");
        }
    }
    const ct::client::Resolution& resolution = reader.header().resolution;
    if (resolution.known()) {
        // The file's own, whatever size was asked for, as Qt's handlers and
        // its own scaling keep it.
        const int xDots = dotsPerMeter(resolution.x);
        const int yDots = dotsPerMeter(resolution.y);
        if (xDots > 0 && yDots > 0) {
            loaded.setDotsPerMeterX(xDots);
            loaded.setDotsPerMeterY(yDots);
        }
        loaded.setText(QString::fromLatin1(kResolutionKey),
                       QString::fromStdString(ct::client::resolutionText(resolution)));
    }
    if (!reader.header().facts.name.empty()) {
        loaded.setText(QString::fromLatin1(kDescriptionKey),
                       QString::fromStdString(reader.header().facts.name));
    }
    *image = std::move(loaded);
    return true;
}

} // namespace ct::qt
