// SPDX-License-Identifier: MIT
// The page's program: what the page's script calls (C functions by name,
// through emscripten's ccall) to read a Scitex CT file into the page and to
// write one from the page's pixels. Files lie in the program's in-memory file
// system, put there by the script; every read and write goes through the host
// core, which reaches the module only through its three operations.
//
// The script is called back (ctw_image, ctw_rows_get below): a load hands it
// the image, red, green, blue, alpha pixels ready for an ImageData, where it
// lies in the program's memory; a save asks it for bands of the image it
// decoded, so that the program holds a band of it, never the whole.
#include <emscripten/emscripten.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/format/ctformat.h"
#include "hostcore/colour_scope.h"
#include "hostcore/failure.h"
#include "hostcore/header_facts.h"
#include "hostcore/module.h"
#include "hostcore/pixels.h"
#include "hostcore/reader.h"
#include "hostcore/resolution.h"
#include "hostcore/save.h"
#include "hostcore/separations.h"
#include "hosts/web/json.h"
#include "hosts/web/limits.h"
#include "hosts/web/linked_module.h"
#include "platform/colour/settings.h"

// The script's side of a load and a save (hosts/web/page.js defines what
// these call). Each returns 1 to go on, 0 when the script could not take or
// give the pixels (no memory for a canvas): the file then fails.
// clang-format off
EM_JS(int, ctw_image, (const uint8_t* pixels, int32_t width, int32_t height), {
    return Module.ctwImage(pixels, width, height);
});
EM_JS(int, ctw_inks_put, (const uint8_t* pixels, int32_t bytes), {
    return Module.ctwInksPut(pixels, bytes);
});
EM_JS(int, ctw_rows_get, (uint8_t* pixels, int32_t first, int32_t count), {
    return Module.ctwRowsGet(pixels, first, count);
});
// clang-format on

namespace ct::web {

namespace {

using ct::client::Failure;
using ct::client::FailureKind;

// About 1 MiB of red, green, blue, alpha pixels a call, at least one row.
constexpr int64_t kBandBytes = int64_t{1} << 20;

int32_t bandRows(int32_t width) {
    const int64_t rowBytes = int64_t{width} * 4;
    const int64_t rows = rowBytes > 0 ? kBandBytes / rowBytes : 1;
    return rows < 1 ? 1 : rows > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows);
}

const ct::client::Module* module(std::string* error) {
    static ct::client::Module loaded;
    static std::string loadError;
    static bool tried = false;
    if (!tried) {
        tried = true;
        if (!listLinkedModule()) {
            loadError = "out of memory";
        } else if (!ct::client::loadModule(kLinkedModuleName, &loaded, &loadError)) {
            loaded = ct::client::Module{};
        }
    }
    if (loaded.handle == nullptr) {
        *error = loadError;
        return nullptr;
    }
    return &loaded;
}

// The image a load writes: kept from one file to the next (a WebAssembly
// program's memory never shrinks, so keeping it costs nothing more), and
// made ready before a load when the script knows the size early: the system
// hands new memory over page by page as it is first written, which for a large
// image takes about as long as the decode itself, and the script has the
// program do it while the browser is still reading the file.
class ImageStore {
public:
    // At least `size` bytes, written once through; null when there is no memory.
    uint8_t* reserve(size_t size) {
        if (size <= size_) {
            return pixels_.get();
        }
        pixels_.reset(); // the old one first, so that the two are never held at once
        size_ = 0;
        pixels_.reset(new (std::nothrow) uint8_t[size]);
        if (pixels_ == nullptr) {
            return nullptr;
        }
        memset(pixels_.get(), 0, size);
        size_ = size;
        return pixels_.get();
    }

private:
    std::unique_ptr<uint8_t[]> pixels_;
    size_t size_ = 0;
};

ImageStore g_images;

// The rows of a load, turned to red, green, blue, alpha 255 and put into the
// image store, which the script draws (show) once the load succeeded: it
// reads the pixels where they lie, with no copy of its own.
class PageSink : public ct::client::RowSink {
public:
    explicit PageSink(const std::string& name) : name_(name) {}

    bool begin(const ct::client::RowShape& shape, Failure* failure) override {
        shape_ = shape;
        // Within the page's limits (checked before the load), so the size
        // fits in 32 bits; every row is written before the image is shown.
        const size_t size =
            static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) * 4;
        pixels_ = g_images.reserve(size);
        if (pixels_ == nullptr) {
            return ct::client::fail(failure, FailureKind::Memory, name_,
                                    "out of memory: the page cannot hold a " +
                                        std::to_string(shape.width) + "x" +
                                        std::to_string(shape.height) + " image");
        }
        return true;
    }

    bool row(int32_t index, const uint8_t* in, Failure*) override {
        const size_t width = static_cast<size_t>(shape_.width);
        uint8_t* out = pixels_ + static_cast<size_t>(index) * width * 4;
        if (shape_.bytesPerPixel == 1) {
            for (size_t i = 0; i < width; ++i) {
                out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = in[i];
                out[4 * i + 3] = 255;
            }
        } else if (shape_.bytesPerPixel == 3) {
            ct::client::swapRedBlueAddFourth(in, out, width);
        } else {
            ct::client::swapRedBlueSetFourth(in, out, width);
        }
        return true;
    }

    // Hands the loaded image to the script, which draws it before this
    // returns. False with *failure filled when the script could not.
    bool show(Failure* failure) {
        if (ctw_image(pixels_, shape_.width, shape_.height) == 0) {
            return ct::client::fail(failure, FailureKind::Memory, name_,
                                    "out of memory: the page cannot draw a " +
                                        std::to_string(shape_.width) + "x" +
                                        std::to_string(shape_.height) + " image");
        }
        return true;
    }

private:
    const std::string& name_;
    ct::client::RowShape shape_;
    uint8_t* pixels_ = nullptr; // g_images'
};

// The ink rows of a CMYK file (cyan, magenta, yellow, black, 0 = no ink, as
// the colour library keeps them), handed to the script a band at a time as
// they come, for a TIFF it writes: the program holds a band, never the image.
class InkSink : public ct::client::RowSink {
public:
    explicit InkSink(const std::string& name) : name_(name) {}

    bool begin(const ct::client::RowShape& shape, Failure* failure) override {
        shape_ = shape;
        band_ = bandRows(shape.width) < shape.height ? bandRows(shape.width) : shape.height;
        try {
            pixels_.assign(static_cast<size_t>(band_) * static_cast<size_t>(shape.width) * 4, 0);
        } catch (...) {
            ct::client::failOnException(failure, name_);
            return false;
        }
        return true;
    }

    bool row(int32_t index, const uint8_t* in, Failure* failure) override {
        const size_t bytes = static_cast<size_t>(shape_.width) * 4;
        memcpy(pixels_.data() + static_cast<size_t>(index - first_) * bytes, in, bytes);
        if (index + 1 - first_ == band_ || index + 1 == shape_.height) {
            const int64_t rows = index + 1 - first_;
            if (ctw_inks_put(pixels_.data(), static_cast<int32_t>(rows * shape_.width * 4)) == 0) {
                return ct::client::fail(failure, FailureKind::Memory, name_,
                                        "out of memory: the page cannot hold the inks of a " +
                                            std::to_string(shape_.width) + "x" +
                                            std::to_string(shape_.height) + " image");
            }
            first_ = index + 1;
        }
        return true;
    }

private:
    const std::string& name_;
    ct::client::RowShape shape_;
    int32_t band_ = 1;
    int32_t first_ = 0;
    std::vector<uint8_t> pixels_;
};

// The rows of a save, asked of the script a band at a time (red, green, blue,
// alpha) and given to the host core as the kind of file asks: blue, green,
// red, or gray (the red sample, of an image every pixel of which is gray).
class PageSource : public ct::client::RowSource {
public:
    PageSource(const std::string& name, int32_t width, int32_t height,
               ct::client::SeparationKind kind)
        : name_(name), width_(width), height_(height), kind_(kind) {}

    bool row(int32_t index, uint8_t* out, Failure* failure) override {
        if (pixels_.empty()) {
            // Asked for once the save has checked the image's size.
            band_ = bandRows(width_) < height_ ? bandRows(width_) : height_;
            try {
                pixels_.assign(static_cast<size_t>(band_) * static_cast<size_t>(width_) * 4, 0);
            } catch (...) {
                ct::client::failOnException(failure, name_);
                return false;
            }
        }
        if (index < first_ || index >= first_ + count_) {
            first_ = index;
            count_ = band_ < height_ - index ? band_ : height_ - index;
            if (ctw_rows_get(pixels_.data(), first_, count_) == 0) {
                return ct::client::fail(failure, FailureKind::Failed, name_,
                                        "the page's image could not be read");
            }
        }
        const size_t width = static_cast<size_t>(width_);
        const uint8_t* in = pixels_.data() + static_cast<size_t>(index - first_) * width * 4;
        if (kind_ == ct::client::SeparationKind::Gray) {
            for (size_t i = 0; i < width; ++i) {
                if (in[4 * i] != in[4 * i + 1] || in[4 * i] != in[4 * i + 2]) {
                    return ct::client::fail(failure, FailureKind::Value, name_,
                                            "the image is not gray (row " + std::to_string(index) +
                                                "): save it as RGB");
                }
                out[i] = in[4 * i];
            }
        } else {
            ct::client::swapRedBlueDropFourth(in, out, width); // alpha left out
        }
        return true;
    }

private:
    const std::string& name_;
    int32_t width_;
    int32_t height_;
    ct::client::SeparationKind kind_;
    int32_t band_ = 1;
    int32_t first_ = 0;
    int32_t count_ = 0;
    std::vector<uint8_t> pixels_;
};

const char* kindName(int32_t separations) {
    switch (separations) {
    case ct::file::kSeparationsGray:
        return "Gray";
    case ct::file::kSeparationsCmyk:
        return "CMYK";
    default:
        return "RGB";
    }
}

// What the page shows of a file beside its pixels, as `ctconv info` says it.
void describe(const ct::client::Reader& reader, Json* json) {
    const FileInformation& info = reader.info();
    const ct::client::HeaderFields& header = reader.header();
    json->number("width", info.width);
    json->number("height", info.height);
    json->number("bitsPerPixel", info.bitsPerPixel);
    json->number("separations", header.separations);
    json->text("colour", kindName(header.separations));
    json->text("units", ct::client::unitsWords(header.units));
    const ct::client::HeaderFacts& facts = header.facts;
    json->text("name", facts.name);
    json->number("scanDirection", facts.scanDirection);
    json->boolean("scanDirectionKnown", facts.scanDirectionKnown());
    json->text("scanDirectionWords", ct::client::scanDirectionWords(facts.scanDirection));
    json->number("orientation", facts.orientation());
    const ct::client::Resolution& resolution = header.resolution;
    if (resolution.known()) {
        json->real("xResolution", resolution.x);
        json->real("yResolution", resolution.y);
    } else {
        json->null("xResolution");
        json->null("yResolution");
    }
    json->text("resolution", ct::client::resolutionText(resolution));
    const int64_t line =
        ct::file::lineLength(reader.dataSize(), info.width, info.height, header.separations);
    json->boolean("padded", info.width % 2 != 0 && line == int64_t{info.width} + 1);
}

void failureFields(const Failure& failure, Json* json) {
    json->text("error", failure.words);
    json->texts("notes", failure.notes);
}

std::string g_answer; // the last answer, read by the script before the next call

const char* answer(const Json& json) {
    g_answer = json.done();
    return g_answer.c_str();
}

// Whether the opened file may be shown on the page: its pixel data, the
// page's size limit (a file too large to show is refused as such, whatever
// else is wrong with it), then the host core's limits.
bool pageReadable(ct::client::Reader* reader, const std::string& name, Failure* failure) {
    return reader->checkPixels(failure) &&
           withinPageLimits(reader->info().width, reader->info().height, name, failure) &&
           reader->check(ct::client::ReadLimits{}, failure);
}

// Finds the module, hands it to `act` with the name of `path`, and answers
// the page: "ok", then the failure's words and notes.
template <typename Act>
const char* answerWithModule(const char* path, Act act) {
    Json json;
    Failure failure;
    std::string error;
    const std::string name = path;
    try {
        const ct::client::Module* loaded = module(&error);
        if (loaded == nullptr) {
            ct::client::fail(&failure, FailureKind::Failed, name, error);
        } else {
            act(*loaded, name, &json, &failure);
        }
    } catch (...) {
        ct::client::failOnException(&failure, name);
    }
    json.boolean("ok", !failure.failed());
    failureFields(failure, &json);
    return answer(json);
}

// Opens the file at `path` through the module, hands the opened reader to
// `read`, and answers the page as answerWithModule() does.
template <typename Read>
const char* answerRead(const char* path, Read read) {
    return answerWithModule(path, [&read](const ct::client::Module& loaded, const std::string& name,
                                          Json* json, Failure* failure) {
        ct::client::Reader reader(loaded);
        if (reader.open(name, failure)) {
            read(reader, name, json, failure);
        }
    });
}

} // namespace

} // namespace ct::web

using namespace ct::web;

extern "C" {

// The page's refusal of a width x height image from the browser (a PNG or
// JPEG), in the words a Scitex CT file past the page's limits gets; empty
// when the page can show it.
EMSCRIPTEN_KEEPALIVE const char* ctw_size_refusal(int32_t width, int32_t height) {
    Failure failure;
    g_answer.clear();
    if (!withinPageLimits(width, height, std::string(), &failure)) {
        g_answer = failure.words;
    }
    return g_answer.c_str();
}

// The first bytes of a file, put here by the script for ctw_prepare.
uint8_t g_header[CT_FILE_HEADER_SIZE];

EMSCRIPTEN_KEEPALIVE uint8_t* ctw_header() {
    return g_header;
}

// Makes the image store ready for the file of `fileSize` bytes whose header
// the script put into ctw_header(), when its pixel counts parse, the page can
// show it and the file is long enough to hold its pixels (so that a header
// alone never has the page take memory for an image it cannot have); nothing
// otherwise (the read then says what is wrong). Returns the bytes made ready.
EMSCRIPTEN_KEEPALIVE double ctw_prepare(double fileSize) {
    const ct::file::HeaderValues values = ct::file::readHeaderValues(g_header);
    const int32_t separations = values.separations;
    if (!values.widthParsed || !values.heightParsed || values.width < 1 || values.height < 1 ||
        (separations != 1 && separations != CT_FILE_SEPARATIONS_RGB &&
         separations != CT_FILE_SEPARATIONS_CMYK)) {
        return 0;
    }
    Failure ignored;
    if (!withinPageLimits(values.width, values.height, std::string(), &ignored)) {
        return 0;
    }
    const double pixelData =
        static_cast<double>(values.width) * static_cast<double>(values.height) * separations;
    if (!(fileSize >= CT_FILE_HEADER_SIZE + pixelData)) {
        return 0;
    }
    const size_t size = static_cast<size_t>(values.width) * static_cast<size_t>(values.height) * 4;
    return g_images.reserve(size) != nullptr ? static_cast<double>(size) : 0;
}

// Reads the file at `path` into the page: its facts, then its rows through
// ctw_rows_*. A JSON object: the facts and "ok": true, or "error" in words
// (the facts too when the probe got that far), with "notes" either way.
EMSCRIPTEN_KEEPALIVE const char* ctw_read(const char* path) {
    return answerRead(path, [](ct::client::Reader& reader, const std::string& name, Json* json,
                               Failure* failure) {
        describe(reader, json);
        if (pageReadable(&reader, name, failure)) {
            PageSink sink(name);
            if (reader.load(&sink, failure)) {
                sink.show(failure);
            }
        }
    });
}

// Reads the inks of the CMYK file at `path` into the page, a band at a time
// through ctw_inks_put. A JSON object: "ok" and the resolution, or "error" in
// words; "notes" either way.
EMSCRIPTEN_KEEPALIVE const char* ctw_read_inks(const char* path) {
    // The inks in force for this load (the library holds its own reference
    // to the settings while they are in force).
    CtColourSettings* keepInks = colourSettingsKeepInks();
    ct::client::ColourScope inks(keepInks);
    colourSettingsFree(keepInks);
    return answerRead(path, [](ct::client::Reader& reader, const std::string& name, Json* json,
                               Failure* failure) {
        if (!pageReadable(&reader, name, failure)) {
            return;
        }
        if (reader.header().separations != CT_FILE_SEPARATIONS_CMYK) {
            ct::client::fail(failure, FailureKind::Value, name,
                             "only a CMYK file has inks to keep");
            return;
        }
        describe(reader, json);
        InkSink sink(name);
        reader.load(&sink, failure);
    });
}

// Writes a width x height image, its rows asked of the script through
// ctw_rows_get, as a Scitex CT file at `path`: kind 0 RGB, 1 gray; `pad` 1
// for a pad byte after every separation line of an odd width; the resolution
// in pixels per inch (0: none known, the module's fixed physical sizes). A
// JSON object: "ok", or "error" in words; "notes" either way.
EMSCRIPTEN_KEEPALIVE const char* ctw_write(const char* path, int32_t width, int32_t height,
                                           int32_t kind, int32_t pad, double xPpi, double yPpi) {
    return answerWithModule(path, [=](const ct::client::Module& loaded, const std::string& name,
                                      Json*, Failure* failure) {
        const ct::client::SeparationKind separations =
            kind == 1 ? ct::client::SeparationKind::Gray : ct::client::SeparationKind::Rgb;
        const ct::client::Resolution resolution = ct::client::roundedResolution(xPpi, yPpi);
        PageSource source(name, width, height, separations);
        ct::client::SavePlan plan;
        plan.kind = separations;
        plan.pad = pad != 0;
        plan.resolution = resolution;
        ct::client::saveCtFile(loaded, name, width, height, plan, &source, failure);
        if (!failure->failed() && !resolution.known()) {
            ct::client::addNote(failure, name,
                                "note: no resolution given: the file has the module's fixed "
                                "physical sizes");
        }
    });
}

} // extern "C"
