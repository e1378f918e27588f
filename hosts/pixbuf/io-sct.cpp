// SPDX-License-Identifier: MIT
// libpixbufloader-sct: the gdk-pixbuf loader for Scitex CT files, so that
// every GTK program and the gdk-pixbuf thumbnailer open them. It is a host of
// the filter module like ctconv: it loads the module and calls its
// operations; the format itself is the module's business.
//
// gdk-pixbuf hands a load its bytes a piece at a time. They go to a private
// temporary file (the module loads a file by name), which is probed as soon
// as the header is in, so that a caller that only asks for the size hears it
// early; the pixels are loaded when the last byte is in. A caller that asks
// for a smaller size (a thumbnailer) gets the host core's preview of the
// bytes as they come instead: after the header nothing is written to the
// file, and only the preview is held.

// The module records of gdk-pixbuf's loader interface.
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <new>
#include <string>

#include "base/format/ctfile.h"
#include "base/interface/platform.h"
#include "hostcore/spool.h"
#include "hosts/pixbuf/decode.h"

namespace {

using ct::client::Spool;
using ct::pixbuf::Failure;
using ct::pixbuf::Probe;

struct Context {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    Spool spool;
    bool probed = false;
    bool sizeOnly = false; // the caller asked for a size of 0: no pixels wanted
    // The size the caller asked for (the image's own unless it said another).
    gint wantedWidth = 0;
    gint wantedHeight = 0;
    Probe probe;
    ct::client::PreviewStream stream;
    bool streaming = false; // the pixel data goes to the stream, not the spool
};

void setError(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

using ct::pixbuf::setError;

// Probes the header and tells the caller the image's size, which the caller
// may answer with the size it wants or with 0 for no pixels at all. A smaller
// size is loaded reduced; gdk-pixbuf scales whatever else comes out.
bool probeSpool(Context* context, GError** error) {
    Failure failure;
    if (!ct::pixbuf::probeFile(context->spool.name(), &context->probe, &failure)) {
        setError(error, failure);
        return false;
    }
    context->probed = true;
    context->wantedWidth = context->probe.width;
    context->wantedHeight = context->probe.height;
    if (context->sizeFunc != nullptr) {
        context->sizeFunc(&context->wantedWidth, &context->wantedHeight, context->userData);
        context->sizeOnly = context->wantedWidth == 0 || context->wantedHeight == 0;
    }
    const ct::client::PreviewRequest request =
        ct::pixbuf::previewRequest(context->wantedWidth, context->wantedHeight);
    if (!context->sizeOnly &&
        ct::client::PreviewStream::streams(context->probe.width, context->probe.height, request)) {
        // Where the stream cannot be had, the spool serves as for a whole load.
        context->streaming =
            context->stream.start(context->probe.shape, request, std::string(), &failure);
    }
    return true;
}

void setResolution(GdkPixbuf* pixbuf, const Probe& probe) {
    if (probe.xResolution > 0 && probe.yResolution > 0) {
        const std::string x = std::to_string(probe.xResolution);
        const std::string y = std::to_string(probe.yResolution);
        gdk_pixbuf_set_option(pixbuf, "x-dpi", x.c_str());
        gdk_pixbuf_set_option(pixbuf, "y-dpi", y.c_str());
    }
    // The scan direction as gdk-pixbuf's EXIF orientation, which viewers
    // apply (gdk_pixbuf_apply_embedded_orientation); the name field as the
    // title the PNG loader gives its tEXt chunk.
    if (probe.orientation != 1) {
        const std::string orientation = std::to_string(probe.orientation);
        gdk_pixbuf_set_option(pixbuf, "orientation", orientation.c_str());
    }
    if (!probe.name.empty()) {
        gdk_pixbuf_set_option(pixbuf, "tEXt::Title", probe.name.c_str());
    }
}

gboolean addToStream(Context* context, const guchar* buffer, guint size, GError** error) {
    Failure failure;
    if (!context->stream.add(buffer, size, &failure)) {
        setError(error, failure);
        return FALSE;
    }
    return TRUE;
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData,
                   GError** error) noexcept {
    try {
        auto* context = new Context;
        context->sizeFunc = sizeFunc;
        context->preparedFunc = preparedFunc;
        context->updatedFunc = updatedFunc;
        context->userData = userData;
        std::string reason;
        if (!context->spool.create(g_get_tmp_dir(), "ctfilter-pixbuf", &reason)) {
            delete context;
            setError(error, GDK_PIXBUF_ERROR_FAILED, "Scitex CT image: " + reason);
            return nullptr;
        }
        return context;
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Scitex CT image: out of memory");
        return nullptr;
    }
}

gboolean loadIncrement(gpointer data, const guchar* buffer, guint size, GError** error) noexcept {
    auto* context = static_cast<Context*>(data);
    try {
        if (context->sizeOnly) {
            return TRUE; // nothing more is needed
        }
        if (context->streaming) {
            return addToStream(context, buffer, size, error);
        }
        std::string reason;
        if (!context->spool.append(buffer, size, &reason)) {
            setError(error, GDK_PIXBUF_ERROR_FAILED, "Scitex CT image: " + reason);
            return FALSE;
        }
        if (!context->probed && context->spool.size() >= CT_FILE_HEADER_SIZE) {
            if (!probeSpool(context, error)) {
                return FALSE;
            }
            // The pixel data this piece holds beyond the header.
            const int64_t header = CT_FILE_HEADER_SIZE;
            const int64_t past = context->spool.size() - header;
            if (context->streaming && past > 0) {
                return addToStream(context, buffer + (size - static_cast<guint>(past)),
                                   static_cast<guint>(past), error);
            }
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Scitex CT image: out of memory");
        return FALSE;
    }
}

// Loads the pixels, hands the pixbuf over, and removes the spool file on
// every path (the context owns it).
gboolean stopLoad(gpointer data, GError** error) noexcept {
    auto* context = static_cast<Context*>(data);
    gboolean result = FALSE;
    try {
        if (!context->probed && !probeSpool(context, error)) {
            // a file shorter than its header: the probe said why
        } else if (context->sizeOnly) {
            result = TRUE;
        } else {
            Failure failure;
            // Probed again: the spool has grown since its header came in.
            GdkPixbuf* pixbuf =
                context->streaming
                    ? ct::pixbuf::finishStream(&context->stream, context->spool.name(), &failure)
                    : ct::pixbuf::loadFile(context->spool.name(), context->wantedWidth,
                                           context->wantedHeight, &failure);
            if (pixbuf == nullptr) {
                setError(error, failure);
            } else {
                setResolution(pixbuf, context->probe);
                if (context->preparedFunc != nullptr) {
                    context->preparedFunc(pixbuf, nullptr, context->userData);
                }
                if (context->updatedFunc != nullptr) {
                    context->updatedFunc(pixbuf, 0, 0, gdk_pixbuf_get_width(pixbuf),
                                         gdk_pixbuf_get_height(pixbuf), context->userData);
                }
                g_object_unref(pixbuf); // the caller keeps its own reference
                result = TRUE;
            }
        }
    } catch (const std::bad_alloc&) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Scitex CT image: out of memory");
    }
    delete context;
    return result;
}

} // namespace

extern "C" {

CT_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

CT_EXPORT void fill_info(GdkPixbufFormat* info) {
    // Used only by a gdk-pixbuf that sniffs for itself (Debian's asks GIO,
    // which reads the shared-mime-info entry): "CT" at offset 80, the 80
    // bytes before it anything.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char*>("                                                                    "
                           "            CT"),
         const_cast<char*>("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                           "xxxxxxxxxxxx  "),
         80},
        {nullptr, nullptr, 0}};
    static const gchar* mimeTypes[] = {"image/x-sct", "image/x-scitex-ct", nullptr};
    static const gchar* extensions[] = {"sct", "ct", nullptr};

    info->name = const_cast<gchar*>("sct");
    info->signature = signature;
    info->description = const_cast<gchar*>("Scitex CT image");
    info->mime_types = const_cast<gchar**>(mimeTypes);
    info->extensions = const_cast<gchar**>(extensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("MIT");
}

} // extern "C"
