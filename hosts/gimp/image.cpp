// SPDX-License-Identifier: MIT
// Loading into and exporting from GIMP images over the host core.
#include "hosts/gimp/image.h"

#include <libgimp/gimpui.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/format/ctfile.h"
#include "hostcore/colour_scope.h"
#include "hostcore/failure.h"
#include "hostcore/header_facts.h"
#include "hostcore/locate.h"
#include "hostcore/module.h"
#include "hostcore/pixels.h"
#include "hostcore/preview.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"
#include "hostcore/save.h"
#include "platform/colour/settings.h"

namespace ct::gimp {

namespace {

using ct::client::Failure;
using ct::client::FailureKind;

constexpr const char kPlugInBinary[] = "file-sct";
constexpr const char kFormatName[] = "Scitex CT";
constexpr const char kLayerName[] = "Background";

// Where the installed plug-in finds the module: relative to its own folder,
// as the install lays them out.
constexpr const char kInstalledModule[] = CT_GIMP_MODULE_RELATIVE_PATH;

// The words of a failure as the plug-in reports it.
std::string words(const Failure& failure) {
    return std::string(kWordsPrefix) + failure.words;
}

// A note about a load or an export that went through, shown as GIMP shows
// any plug-in's message (GIMP names the plug-in: "Scitex CT image-Warning").
void note(const std::string& words) {
    gimp_message(words.c_str());
}

// The notes and warnings the host core gathered (an export written in place).
void showNotes(const Failure& failure) {
    for (const std::string& words : failure.notes) {
        note(words);
    }
}

// The module, loaded for one call of the plug-in and unloaded after it.
class LoadedModule {
public:
    LoadedModule() = default;
    ~LoadedModule() { ct::client::unloadModule(&module_); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    bool load(Failure* failure) {
        const std::string path =
            ct::client::findModule(ct::client::CallingBinary::Program, kInstalledModule);
        std::string error;
        if (!ct::client::loadModule(path, &module_, &error)) {
            return ct::client::fail(failure, FailureKind::Failed, path, error);
        }
        return true;
    }
    const ct::client::Module& module() const { return module_; }

private:
    ct::client::Module module_;
};

// The colour library's conversion of CMYK files for this thread: through the
// CMYK profile of GIMP's colour management when one is set, as ctconv
// converts with --cmyk-profile (perceptual, no black-point compensation, to
// the built-in sRGB); otherwise the device formula (the library's default).
// Given back when the load is over.
class CmykConversion {
public:
    void useGimpProfile() {
        GimpColorConfig* config = gimp_get_color_configuration();
        if (config == nullptr) {
            return;
        }
        GError* error = nullptr;
        GimpColorProfile* profile = gimp_color_config_get_cmyk_color_profile(config, &error);
        if (profile == nullptr) {
            if (error != nullptr) {
                // A profile named in the preferences that cannot be read:
                // said, and the device formula used, as GIMP's own loaders
                // of CMYK files do.
                note(std::string("the CMYK profile of the colour management preferences "
                                 "cannot be used (") +
                     error->message + "): CMYK converted by the device formula");
                g_error_free(error);
            }
            g_object_unref(config);
            return;
        }
        gsize length = 0;
        const guint8* bytes = gimp_color_profile_get_icc_profile(profile, &length);
        char reason[256] = "";
        CtColourSettings* settings = nullptr;
        if (length <= static_cast<gsize>(INT32_MAX)) {
            settings = colourSettingsIccMemory(bytes, static_cast<int32_t>(length), nullptr,
                                               CT_COLOUR_INTENT_PERCEPTUAL, 0, reason,
                                               static_cast<int32_t>(sizeof reason));
        }
        if (settings != nullptr) {
            inForce_.set(settings);
            colourSettingsFree(settings);
        } else {
            note(std::string("the CMYK profile ") + gimp_color_profile_get_label(profile) +
                 " cannot be used (" + reason + "): CMYK converted by the device formula");
        }
        g_object_unref(profile);
        g_object_unref(config);
    }

private:
    ct::client::ColourScope inForce_;
};

// GIMP's images are at most GIMP_MAX_IMAGE_SIZE pixels a side: a larger
// file is refused in words before anything is read.
bool fitsGimp(int32_t width, int32_t height, const char* fileName, Failure* failure) {
    if (width <= GIMP_MAX_IMAGE_SIZE && height <= GIMP_MAX_IMAGE_SIZE) {
        return true;
    }
    return ct::client::fail(failure, FailureKind::Format, fileName,
                            "the image is " + std::to_string(width) + "x" + std::to_string(height) +
                                " pixels; GIMP's images are at most " +
                                std::to_string(GIMP_MAX_IMAGE_SIZE) + " pixels a side");
}

// Rows into a new GIMP image, a band of tile rows at a time: the image is
// made when the host core tells the real shape of the rows, each band of
// delivered rows goes into the layer's buffer once it is full.
class ImageSink : public ct::client::RowSink {
public:
    explicit ImageSink(const char* fileName) : fileName_(fileName) {}
    ~ImageSink() override {
        if (buffer_ != nullptr) {
            g_object_unref(buffer_);
        }
        if (image_ >= 0) {
            gimp_image_delete(image_);
        }
    }
    ImageSink(const ImageSink&) = delete;
    ImageSink& operator=(const ImageSink&) = delete;

    bool begin(const ct::client::RowShape& shape, Failure* failure) override {
        shape_ = shape;
        GimpImageBaseType base = GIMP_RGB;
        GimpImageType type = GIMP_RGB_IMAGE;
        const char* format = "R'G'B' u8";
        channels_ = 3;
        // Rows of 3 bytes a pixel (blue, green, red) or 4 (blue, green, red,
        // 0: CMYK files, converted) show as RGB; of 1, gray (where the host
        // core reads gray files).
        if (shape.bytesPerPixel == 1) {
            base = GIMP_GRAY;
            type = GIMP_GRAY_IMAGE;
            format = "Y' u8";
            channels_ = 1;
        }
        format_ = babl_format(format);
        if (!fitsGimp(shape.width, shape.height, fileName_, failure)) {
            return false;
        }
        image_ = gimp_image_new(shape.width, shape.height, base);
        if (image_ < 0) {
            return ct::client::fail(failure, FailureKind::Memory, fileName_,
                                    "GIMP cannot make an image of " + std::to_string(shape.width) +
                                        "x" + std::to_string(shape.height) + " pixels");
        }
        gimp_image_set_filename(image_, fileName_);
        const gint32 layer = gimp_layer_new(image_, kLayerName, shape.width, shape.height, type,
                                            100.0, gimp_image_get_default_new_layer_mode(image_));
        if (layer < 0 || !gimp_image_insert_layer(image_, layer, -1, 0)) {
            return ct::client::fail(failure, FailureKind::Memory, fileName_,
                                    "GIMP cannot make the image's layer");
        }
        buffer_ = gimp_drawable_get_buffer(layer);
        bandRows_ = std::max<int32_t>(1, static_cast<int32_t>(gimp_tile_height()));
        try {
            band_.resize(static_cast<size_t>(bandRows_) * static_cast<size_t>(shape.width) *
                         static_cast<size_t>(channels_));
        } catch (const std::bad_alloc&) {
            return ct::client::fail(failure, FailureKind::Memory, fileName_,
                                    "out of memory for a band of " + std::to_string(bandRows_) +
                                        " rows");
        }
        return true;
    }

    // The reader hands the rows over in order, top to bottom, so each is
    // the next of the band (which is flushed when it is full).
    bool row(int32_t index, const uint8_t* pixels, Failure*) override {
        const int32_t inBand = index - bandTop_;
        const size_t width = static_cast<size_t>(shape_.width);
        uint8_t* out =
            band_.data() + static_cast<size_t>(inBand) * width * static_cast<size_t>(channels_);
        if (channels_ == 1) {
            memcpy(out, pixels, width);
        } else if (shape_.bytesPerPixel == 3) {
            ct::client::swapRedBlue(pixels, out, width);
        } else {
            ct::client::swapRedBlueDropFourth(pixels, out, width);
        }
        bandFilled_ = inBand + 1;
        if (bandFilled_ == bandRows_ || index == shape_.height - 1) {
            flush();
        }
        return true;
    }

    // The image, now the caller's: the sink no longer deletes it.
    gint32 release() {
        flush();
        if (buffer_ != nullptr) {
            g_object_unref(buffer_); // writes the buffer back to GIMP
            buffer_ = nullptr;
        }
        const gint32 image = image_;
        image_ = -1;
        return image;
    }

    gint32 image() const { return image_; }

private:
    void flush() {
        if (bandFilled_ == 0) {
            return;
        }
        const GeglRectangle rows = {0, bandTop_, shape_.width, bandFilled_};
        gegl_buffer_set(buffer_, &rows, 0, format_, band_.data(), GEGL_AUTO_ROWSTRIDE);
        bandTop_ += bandFilled_;
        bandFilled_ = 0;
    }

    const char* fileName_;
    ct::client::RowShape shape_{};
    gint32 image_ = -1;
    GeglBuffer* buffer_ = nullptr;
    const Babl* format_ = nullptr;
    int32_t channels_ = 3;
    int32_t bandRows_ = 1;
    int32_t bandTop_ = 0;
    int32_t bandFilled_ = 0;
    std::vector<uint8_t> band_;
};

// Rows out of a drawable for the saver, a band of tile rows at a time, read
// as 8-bit R'G'B' (GEGL converts any precision) and handed over as blue,
// green, red; or, from a gray drawable, read as 8-bit Y' and handed over as
// they are.
class DrawableSource : public ct::client::RowSource {
public:
    DrawableSource(gint32 drawable, bool gray, const std::string& fileName)
        : buffer_(gimp_drawable_get_buffer(drawable)),
          format_(babl_format(gray ? "Y' u8" : "R'G'B' u8")), channels_(gray ? 1 : 3),
          fileName_(fileName) {
        width_ = gimp_drawable_width(drawable);
        height_ = gimp_drawable_height(drawable);
        bandRows_ = std::max<int32_t>(1, static_cast<int32_t>(gimp_tile_height()));
    }
    ~DrawableSource() override {
        if (buffer_ != nullptr) {
            g_object_unref(buffer_);
        }
    }
    DrawableSource(const DrawableSource&) = delete;
    DrawableSource& operator=(const DrawableSource&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    bool row(int32_t index, uint8_t* pixels, Failure* failure) override {
        if (buffer_ == nullptr || index < 0 || index >= height_) {
            return ct::client::fail(failure, FailureKind::Failed, fileName_,
                                    "the image has no row " + std::to_string(index));
        }
        if (index < bandTop_ || index >= bandTop_ + bandCount_) {
            if (!readBand(index, failure)) {
                return false;
            }
        }
        const uint8_t* in = band_.data() + static_cast<size_t>(index - bandTop_) *
                                               static_cast<size_t>(width_) *
                                               static_cast<size_t>(channels_);
        if (channels_ == 1) {
            memcpy(pixels, in, static_cast<size_t>(width_));
        } else {
            ct::client::swapRedBlue(in, pixels, static_cast<size_t>(width_));
        }
        return true;
    }

private:
    bool readBand(int32_t top, Failure* failure) {
        if (band_.empty()) {
            try {
                band_.resize(static_cast<size_t>(bandRows_) * static_cast<size_t>(width_) *
                             static_cast<size_t>(channels_));
            } catch (const std::bad_alloc&) {
                return ct::client::fail(failure, FailureKind::Memory, fileName_,
                                        "out of memory for a band of " + std::to_string(bandRows_) +
                                            " rows");
            }
        }
        bandTop_ = top;
        bandCount_ = std::min(bandRows_, height_ - top);
        const GeglRectangle rows = {0, bandTop_, width_, bandCount_};
        gegl_buffer_get(buffer_, &rows, 1.0, format_, band_.data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
        return true;
    }

    GeglBuffer* buffer_;
    const Babl* format_;
    int32_t channels_;
    std::string fileName_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bandRows_ = 1;
    int32_t bandTop_ = 0;
    int32_t bandCount_ = 0;
    std::vector<uint8_t> band_;
};

// The copy GIMP's export made, deleted when the export is over.
class ExportCopy {
public:
    ExportCopy() = default;
    ~ExportCopy() {
        if (image_ >= 0) {
            gimp_image_delete(image_);
        }
    }
    ExportCopy(const ExportCopy&) = delete;
    ExportCopy& operator=(const ExportCopy&) = delete;
    void hold(gint32 image) { image_ = image; }

private:
    gint32 image_ = -1;
};

// The file's exact resolution on the image, where GIMP can hold it; a
// resolution outside GIMP's range leaves GIMP's default, with a note saying
// so.
void setResolution(gint32 image, const ct::client::Resolution& resolution) {
    if (!resolution.known()) {
        return; // none in the file
    }
    const double x = resolution.x;
    const double y = resolution.y;
    if (x < GIMP_MIN_RESOLUTION || x > GIMP_MAX_RESOLUTION || y < GIMP_MIN_RESOLUTION ||
        y > GIMP_MAX_RESOLUTION) {
        note("the file's resolution, " + ct::client::resolutionNumber(x) + "x" +
             ct::client::resolutionNumber(y) +
             " ppi, is out of GIMP's range: GIMP's default is used");
        return;
    }
    gimp_image_set_resolution(image, x, y);
}

// The header's name as the image's comment (the "gimp-comment" parasite,
// which GIMP's own loaders give a file's comment), and its scan direction
// applied as GIMP applies an EXIF orientation when it loads a photo: the
// image turned and flipped for viewing.
void applyFacts(gint32 image, const ct::client::HeaderFacts& facts) {
    if (!facts.name.empty()) {
        GimpParasite* comment =
            gimp_parasite_new("gimp-comment", GIMP_PARASITE_PERSISTENT,
                              static_cast<guint32>(facts.name.size() + 1), facts.name.c_str());
        gimp_image_attach_parasite(image, comment);
        gimp_parasite_free(comment);
    }
    switch (facts.orientation()) {
    case 2:
        gimp_image_flip(image, GIMP_ORIENTATION_HORIZONTAL);
        break;
    case 3:
        gimp_image_rotate(image, GIMP_ROTATE_180);
        break;
    case 4:
        gimp_image_flip(image, GIMP_ORIENTATION_VERTICAL);
        break;
    case 5:
        gimp_image_rotate(image, GIMP_ROTATE_90);
        gimp_image_flip(image, GIMP_ORIENTATION_HORIZONTAL);
        break;
    case 6:
        gimp_image_rotate(image, GIMP_ROTATE_90);
        break;
    case 7:
        gimp_image_rotate(image, GIMP_ROTATE_270);
        gimp_image_flip(image, GIMP_ORIENTATION_HORIZONTAL);
        break;
    case 8:
        gimp_image_rotate(image, GIMP_ROTATE_270);
        break;
    default:
        break;
    }
}

// The image's comment, for the header's name field; empty when it has none.
std::string imageComment(gint32 image) {
    GimpParasite* comment = gimp_image_get_parasite(image, "gimp-comment");
    if (comment == nullptr) {
        return std::string();
    }
    const char* data = static_cast<const char*>(gimp_parasite_data(comment));
    const glong size = gimp_parasite_data_size(comment);
    std::string text =
        data != nullptr && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
    gimp_parasite_free(comment);
    const size_t end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
}

// Checks the file the reader opened, loads it into `sink` (through the CMYK
// conversion of GIMP's colour management for CMYK files) and says the host
// core's notes: the whole image (previewSize 0), or the host core's preview
// that fits in previewSize x previewSize pixels. A whole image must fit
// GIMP's limits before anything is read (a preview is checked at its own
// size by the image sink). False with the words in *error.
bool loadInto(const char* fileName, ct::client::Reader* reader, ct::client::RowSink* sink,
              gint32 previewSize, std::string* error) {
    const bool wholeImage = previewSize == 0;
    Failure failure;
    const ct::client::ReadLimits limits;
    if (!reader->check(limits, &failure) ||
        (wholeImage &&
         !fitsGimp(reader->info().width, reader->info().height, fileName, &failure))) {
        *error = words(failure);
        return false;
    }
    CmykConversion conversion;
    if (reader->header().separations == CT_FILE_SEPARATIONS_CMYK) {
        conversion.useGimpProfile();
    }
    ct::client::PreviewRequest preview;
    preview.width = previewSize;
    preview.height = previewSize;
    if (!(wholeImage ? reader->load(sink, &failure)
                     : ct::client::readPreview(reader, preview, sink, &failure))) {
        *error = words(failure);
        return false;
    }
    showNotes(failure);
    return true;
}

// The module loaded and the file opened and probed through the host core,
// for a load or a preview. False, with the words in *error, when either fails.
bool openFile(const char* fileName, LoadedModule* module, std::optional<ct::client::Reader>* reader,
              std::string* error) {
    Failure failure;
    if (!module->load(&failure)) {
        *error = words(failure);
        return false;
    }
    reader->emplace(module->module());
    if (!(*reader)->open(fileName, &failure)) {
        *error = words(failure);
        return false;
    }
    return true;
}

// The whole image (size 0), or a preview that fits in size x size pixels.
Loaded load(const char* fileName, gint32 size) {
    Loaded loaded;
    LoadedModule module;
    std::optional<ct::client::Reader> opened;
    if (!openFile(fileName, &module, &opened, &loaded.error)) {
        return loaded;
    }
    ct::client::Reader& reader = *opened;
    const bool wholeImage = size == 0;
    // A preview holds only itself: the image sink gets the image at the
    // preview's size (the file's own rows when the image fits already).
    ImageSink sink(fileName);
    if (!loadInto(fileName, &reader, &sink, size, &loaded.error)) {
        return loaded;
    }
    if (wholeImage) {
        // The resolution the header's physical sizes give, exact (the
        // probe's is in whole pixels per inch).
        setResolution(sink.image(), reader.header().resolution);
    }
    applyFacts(sink.image(), reader.header().facts);
    loaded.width = reader.info().width;
    loaded.height = reader.info().height;
    loaded.image = sink.release();
    return loaded;
}

} // namespace

Loaded loadImage(const char* fileName) {
    return load(fileName, 0);
}

Loaded loadThumbnail(const char* fileName, gint32 size) {
    return load(fileName, size);
}

Exported exportImage(const Export& request) {
    Exported exported;
    Failure failure;
    const std::string fileName = request.fileName != nullptr ? request.fileName : "";

    gint32 image = request.image;
    gint32 drawable = request.drawable;
    gdouble xResolution = 0;
    gdouble yResolution = 0;
    gimp_image_get_resolution(image, &xResolution, &yResolution);
    // The comment goes into the name field, which must hold it: checked
    // before anything is written, never shortened.
    std::string name;
    if (const std::string comment = imageComment(image); !comment.empty()) {
        std::string fault;
        if (!ct::client::nameForField(comment, &name, &fault)) {
            exported.error = "the image's comment: " + fault;
            return exported;
        }
    }

    // GIMP's export conversion, in every run mode, so that a batch export of
    // an image with alpha or of 16 bits works too: without a format name it
    // asks nothing. RGB and gray images are written as they are.
    if (request.interactive) {
        gimp_ui_init(kPlugInBinary, FALSE);
    }
    const GimpExportReturn how =
        gimp_export_image(&image, &drawable, request.interactive ? kFormatName : nullptr,
                          static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB |
                                                              GIMP_EXPORT_CAN_HANDLE_GRAY));
    if (how == GIMP_EXPORT_CANCEL) {
        exported.cancelled = true;
        return exported;
    }
    ExportCopy copy;
    if (how == GIMP_EXPORT_EXPORT) {
        copy.hold(image);
    }

    LoadedModule module;
    if (!module.load(&failure)) {
        exported.error = words(failure);
        return exported;
    }
    const bool gray = gimp_drawable_is_gray(drawable);
    DrawableSource source(drawable, gray, fileName);
    const int32_t width = source.width();
    const int32_t height = source.height();
    // The image's resolution, to a hundredth of a pixel per inch; none (the
    // module's fixed physical sizes) where GIMP's is not one a header holds.
    const ct::client::Resolution resolution =
        ct::client::roundedResolution(xResolution, yResolution);
    if (!resolution.known()) {
        note("the image's resolution, " + ct::client::resolutionNumber(xResolution) + "x" +
             ct::client::resolutionNumber(yResolution) +
             " ppi, is not one a Scitex CT header holds (above 0 and at most 1000000 ppi, to a "
             "hundredth): the file has the module's fixed physical sizes");
    }
    ct::client::SavePlan plan;
    plan.kind = ct::client::separationKind(gray, false);
    plan.pad = request.pad;
    plan.resolution = resolution;
    plan.name = name;
    const bool saved =
        ct::client::saveCtFile(module.module(), fileName, width, height, plan, &source, &failure);
    if (!saved) {
        exported.error = words(failure);
        return exported;
    }
    showNotes(failure);
    return exported;
}

} // namespace ct::gimp
