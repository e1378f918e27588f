// SPDX-License-Identifier: MIT
// The gdk-pixbuf loader (libpixbufloader-sct) as gdk-pixbuf drives it: the
// loader's module record filled by its fill_vtable, a load begun, the file's
// bytes handed over in increments of random sizes, and the load stopped at a
// random point or after the last byte. The loader either hands over one
// pixbuf (or, asked for no pixels, none) and succeeds, or fails with a
// GError whose message is UTF-8 text; a failed increment says why; and
// whichever way the load ends, nothing is left in its temporary folder, no
// descriptor stays open and every kernel file, block and bitmap and every
// colour converter is given back.
//
// Input: byte 0 bit 0 set: the size callback asks for no pixels; byte 1 the
// number of increments after which the load is stopped (255: all of them);
// bytes 2 and 3 seed the increment sizes; the rest is the file.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "fuzz/support.h"

using namespace ct::fuzz;

namespace {

constexpr size_t kParameterBytes = 4;
constexpr uint8_t kFeedEverything = 255;
// Increments are mostly small (a header arrives in many pieces), now and
// then up to this size.
constexpr uint32_t kLargestIncrement = 4096;
constexpr uint32_t kSmallIncrement = 64;

GdkPixbufModule g_loader{};

// The folder the loader's spool goes to ($TMPDIR, read by GLib once).
const std::string& spoolFolder() {
    return scratchFolder("pixbuf-spool");
}

// What the loader's callbacks saw.
struct Seen {
    bool sizeOnly = false;
    int sizeCalls = 0;
    int prepared = 0;
    int width = 0;
    int height = 0;
};

void onSize(gint* width, gint* height, gpointer data) {
    Seen& seen = *static_cast<Seen*>(data);
    CT_FUZZ_REQUIRE(*width > 0 && *height > 0);
    ++seen.sizeCalls;
    if (seen.sizeOnly) {
        *width = 0;
        *height = 0;
    }
}

void onPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data) {
    Seen& seen = *static_cast<Seen*>(data);
    CT_FUZZ_REQUIRE(pixbuf != nullptr);
    ++seen.prepared;
    seen.width = gdk_pixbuf_get_width(pixbuf);
    seen.height = gdk_pixbuf_get_height(pixbuf);
    CT_FUZZ_REQUIRE(seen.width > 0 && seen.height > 0);
    CT_FUZZ_REQUIRE(gdk_pixbuf_get_n_channels(pixbuf) >= 3);
}

void onUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    const Seen& seen = *static_cast<const Seen*>(data);
    CT_FUZZ_REQUIRE(pixbuf != nullptr && seen.prepared == 1);
    CT_FUZZ_REQUIRE(x >= 0 && y >= 0 && x + width <= seen.width && y + height <= seen.height);
}

// A failure's GError: set, with a message of UTF-8 text.
void requireWords(GError* error) {
    CT_FUZZ_REQUIRE(error != nullptr && error->domain == GDK_PIXBUF_ERROR);
    CT_FUZZ_REQUIRE(error->message != nullptr && error->message[0] != '\0');
    CT_FUZZ_REQUIRE(g_utf8_validate(error->message, -1, nullptr));
}

// One load: the bytes in increments, stopped after `stopAfter` of them.
void load(const uint8_t* file, size_t size, bool sizeOnly, uint8_t stopAfter, uint32_t seed) {
    Seen seen;
    seen.sizeOnly = sizeOnly;
    GError* error = nullptr;
    gpointer context = g_loader.begin_load(onSize, onPrepared, onUpdated, &seen, &error);
    if (context == nullptr) {
        requireWords(error);
        g_error_free(error);
        return;
    }
    CT_FUZZ_REQUIRE(error == nullptr);
    uint32_t state = seed | 1u;
    size_t done = 0;
    int increments = 0;
    bool failed = false;
    while (done < size && (stopAfter == kFeedEverything || increments < stopAfter)) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint32_t largest = (state & 0x100u) != 0 ? kLargestIncrement : kSmallIncrement;
        const size_t count = std::min<size_t>(size - done, 1 + (state >> 9) % largest);
        ++increments;
        if (!g_loader.load_increment(context, file + done, static_cast<guint>(count), &error)) {
            requireWords(error);
            g_clear_error(&error);
            failed = true;
            break;
        }
        CT_FUZZ_REQUIRE(error == nullptr);
        done += count;
    }
    // gdk-pixbuf stops a load after a failed increment too.
    const gboolean stopped = g_loader.stop_load(context, &error);
    if (stopped) {
        CT_FUZZ_REQUIRE(!failed && error == nullptr);
        CT_FUZZ_REQUIRE(seen.prepared == (sizeOnly && seen.sizeCalls > 0 ? 0 : 1));
    } else {
        if (!failed) {
            requireWords(error);
        }
        g_clear_error(&error);
        CT_FUZZ_REQUIRE(seen.prepared == 0);
    }
    CT_FUZZ_REQUIRE(seen.sizeCalls <= 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Before GLib first reads them: the spool's folder, and the module the
    // loader loads.
    setenv("TMPDIR", spoolFolder().c_str(), 1);
    setenv("CTFILTER_MODULE", CT_FUZZ_MODULE_PATH, 1);
    void* library = dlopen(CT_FUZZ_PIXBUF_LOADER_PATH, RTLD_NOW | RTLD_LOCAL);
    require(library != nullptr, "the pixbuf loader loads");
    using Fill = void (*)(GdkPixbufModule*);
    const Fill fill = reinterpret_cast<Fill>(dlsym(library, "fill_vtable"));
    require(fill != nullptr, "the pixbuf loader exports fill_vtable");
    fill(&g_loader);
    require(g_loader.begin_load != nullptr && g_loader.load_increment != nullptr &&
                g_loader.stop_load != nullptr,
            "the pixbuf loader loads incrementally");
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
    // The loader loads the module on its first probe and keeps it: the
    // counts are taken once that has happened.
    static const bool warmed = [] {
        load(nullptr, 0, false, kFeedEverything, 1);
        return true;
    }();
    (void)warmed;
    const Live before = Live::now();
    const int32_t descriptors = openDescriptors();
    load(file, fileSize, (data[0] & 1) != 0, data[1],
         static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8);
    CT_FUZZ_REQUIRE(folderNames(spoolFolder()).empty());
    CT_FUZZ_REQUIRE(openDescriptors() == descriptors);
    requireNothingLeft(before);
    return 0;
}
