// SPDX-License-Identifier: MIT
// The module loaded once, the probe, and a load into a GdkPixbuf.
#include "hosts/pixbuf/decode.h"

#include <stdint.h>

#include <cmath>

#include "hostcore/locate.h"
#include "hostcore/pixels.h"
#include "hostcore/preview.h"
#include "hostcore/reader.h"

namespace ct::pixbuf {

namespace {

using ct::client::FailureKind;

// The loaded rows' pixels into the pixbuf, turned from blue, green, red to
// red, green, blue, the fourth byte of a CMYK file's converted pixel left
// out; a gray file's samples spread to all three channels. Each row handed
// over holds the image's width of pixels, no more.
class PixbufSink : public ct::client::RowSink {
public:
    explicit PixbufSink(const std::string& name) : name_(name) {}
    ~PixbufSink() override {
        if (pixbuf_ != nullptr) {
            g_object_unref(pixbuf_);
        }
    }
    PixbufSink(const PixbufSink&) = delete;
    PixbufSink& operator=(const PixbufSink&) = delete;

    bool begin(const ct::client::RowShape& shape, Failure* failure) override {
        pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, shape.width, shape.height);
        if (pixbuf_ == nullptr) {
            return ct::client::fail(failure, FailureKind::Memory, name_,
                                    "not enough memory for a " + std::to_string(shape.width) + "x" +
                                        std::to_string(shape.height) + " image");
        }
        shape_ = shape;
        pixels_ = gdk_pixbuf_get_pixels(pixbuf_);
        rowstride_ = gdk_pixbuf_get_rowstride(pixbuf_);
        return true;
    }

    bool row(int32_t index, const uint8_t* in, Failure*) override {
        guchar* out = pixels_ + static_cast<int64_t>(index) * rowstride_;
        const size_t width = static_cast<size_t>(shape_.width);
        if (shape_.bytesPerPixel == 1) {
            ct::client::spreadGray(in, out, width); // a gray file: each sample in all three
        } else if (shape_.bytesPerPixel == 3) {
            ct::client::swapRedBlue(in, out, width);
        } else {
            ct::client::swapRedBlueDropFourth(in, out, width);
        }
        return true;
    }

    // The pixbuf, handed over (null before begin).
    GdkPixbuf* take() {
        GdkPixbuf* pixbuf = pixbuf_;
        pixbuf_ = nullptr;
        return pixbuf;
    }

private:
    const std::string& name_;
    GdkPixbuf* pixbuf_ = nullptr;
    guchar* pixels_ = nullptr;
    int rowstride_ = 0;
    ct::client::RowShape shape_;
};

GdkPixbufError codeFor(FailureKind kind) {
    switch (kind) {
    case FailureKind::Memory:
        return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    case FailureKind::Format:
        return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    default:
        return GDK_PIXBUF_ERROR_FAILED;
    }
}

bool moduleFailure(const std::string& error, Failure* failure) {
    return ct::client::fail(failure, FailureKind::Failed, std::string(), error);
}

} // namespace

const ct::client::Module* sharedModule(std::string* error) {
    return ct::client::processModule(ct::client::CallingBinary::SharedObject,
                                     CT_PIXBUF_MODULE_RELATIVE_PATH, error);
}

bool probeFile(const std::string& name, Probe* probe, Failure* failure) {
    std::string error;
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        return moduleFailure(error, failure);
    }
    ct::client::Reader reader(*module);
    if (!reader.open(name, failure) || !reader.checkSize(failure)) {
        return false;
    }
    probe->shape = reader.shape();
    probe->width = reader.info().width;
    probe->height = reader.info().height;
    // The exact resolution, to the nearest whole pixel per inch (gdk-pixbuf's
    // own loaders give x-dpi and y-dpi as integers); 0 when unknown.
    const ct::client::Resolution resolution = reader.header().resolution;
    const bool known = resolution.known() && resolution.x < INT32_MAX && resolution.y < INT32_MAX;
    probe->xResolution = known ? static_cast<int32_t>(std::lround(resolution.x)) : 0;
    probe->yResolution = known ? static_cast<int32_t>(std::lround(resolution.y)) : 0;
    probe->orientation = reader.header().facts.orientation();
    probe->name = reader.header().facts.name;
    return true;
}

GdkPixbuf* loadFile(const std::string& name, int32_t width, int32_t height, Failure* failure) {
    std::string error;
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        moduleFailure(error, failure);
        return nullptr;
    }
    PixbufSink sink(name);
    if (!ct::client::readPreview(*module, name, previewRequest(width, height), &sink, failure)) {
        return nullptr;
    }
    return sink.take();
}

ct::client::PreviewRequest previewRequest(int32_t width, int32_t height) {
    // gdk-pixbuf's size function has worked out the size it wants: exactly that.
    ct::client::PreviewRequest request;
    request.width = width;
    request.height = height;
    request.exact = true;
    return request;
}

GdkPixbuf* finishStream(ct::client::PreviewStream* stream, const std::string& name,
                        Failure* failure) {
    PixbufSink sink(name);
    if (!stream->finish(&sink, failure)) {
        return nullptr;
    }
    return sink.take();
}

void setError(GError** error, const Failure& failure) {
    // The file is the loader's spool copy, not a name the user gave: the
    // words alone.
    g_set_error_literal(error, GDK_PIXBUF_ERROR, codeFor(failure.kind),
                        ("Scitex CT image: " + failure.words).c_str());
}

} // namespace ct::pixbuf
