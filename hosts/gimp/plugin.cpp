// SPDX-License-Identifier: MIT
// file-sct: GIMP 2.10's file plug-in for Scitex CT images. GIMP runs it as a
// program of its own: once to hear which procedures it offers (query), then
// once for every call of one of them (run):
//
//   file-sct-load        File > Open of a .sct or .ct file, or of any file
//                        with "CT" at offset 80 (GIMP's magic test);
//   file-sct-load-thumb  the preview of the open dialog, at the size asked;
//   file-sct-save        File > Export As: the image, converted by GIMP's
//                        export (flattened, indexed made RGB) where it must
//                        be; RGB and gray images written as they are.
//
// This file holds GIMP 2.10's procedure interface (the procedure database,
// its parameters and return values); hosts/gimp/image.* hold the images and the
// work over the host core. A port to another plug-in interface replaces
// this file and keeps the rest.
#include <libgimp/gimp.h>

#include <new>
#include <string>

#include "hosts/gimp/image.h"

namespace {

constexpr const char kLoadProcedure[] = "file-sct-load";
constexpr const char kThumbnailProcedure[] = "file-sct-load-thumb";
constexpr const char kSaveProcedure[] = "file-sct-save";

constexpr const char kMimeType[] = "image/x-sct";
constexpr const char kExtensions[] = "sct,ct";
// The tag, two letters at offset 80: what GIMP looks for when a file's
// name does not tell its type. The module's own probe decides afterwards.
constexpr const char kMagic[] = "80,string,CT";

constexpr const char kAuthor[] = "ctfilter developers";
constexpr const char kDate[] = "2026";

// GimpParamDef's names are gchar*, which never change.
gchar* text(const char* words) {
    return const_cast<gchar*>(words);
}

void query() {
    static GimpParamDef loadArguments[] = {
        {GIMP_PDB_INT32, text("run-mode"),
         text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_STRING, text("filename"), text("The name of the file to load")},
        {GIMP_PDB_STRING, text("raw-filename"), text("The name entered")},
    };
    static GimpParamDef loadResults[] = {
        {GIMP_PDB_IMAGE, text("image"), text("The loaded image")},
    };
    static GimpParamDef thumbnailArguments[] = {
        {GIMP_PDB_STRING, text("filename"), text("The name of the file to load")},
        {GIMP_PDB_INT32, text("thumb-size"), text("The size the preview should fit in")},
    };
    static GimpParamDef thumbnailResults[] = {
        {GIMP_PDB_IMAGE, text("image"), text("The preview")},
        {GIMP_PDB_INT32, text("image-width"), text("The width of the full image")},
        {GIMP_PDB_INT32, text("image-height"), text("The height of the full image")},
    };
    // GIMP's file-save passes only the first five; the ones after them
    // default to 0 when missing.
    static GimpParamDef saveArguments[] = {
        {GIMP_PDB_INT32, text("run-mode"),
         text("The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }")},
        {GIMP_PDB_IMAGE, text("image"), text("The image to export")},
        {GIMP_PDB_DRAWABLE, text("drawable"), text("The drawable to export")},
        {GIMP_PDB_STRING, text("filename"), text("The name of the file to export to")},
        {GIMP_PDB_STRING, text("raw-filename"), text("The name entered")},
        {GIMP_PDB_INT32, text("pad"),
         text("One pad byte after every line of an odd width, as ImageMagick and DevIL expect "
              "{ FALSE (0), TRUE (1) }")},
    };

    gimp_install_procedure(kLoadProcedure, "Loads Scitex CT images",
                           "Loads RGB, CMYK and gray Scitex CT (continuous-tone) images through "
                           "the ctfilter module, with the exact resolution of the header. CMYK "
                           "images are converted through the CMYK profile of the colour "
                           "management preferences when one is set, else by the device formula.",
                           kAuthor, kAuthor, kDate, "Scitex CT image", nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(loadArguments), G_N_ELEMENTS(loadResults), loadArguments,
                           loadResults);
    gimp_register_file_handler_mime(kLoadProcedure, kMimeType);
    gimp_register_magic_load_handler(kLoadProcedure, kExtensions, "", kMagic);

    gimp_install_procedure(kThumbnailProcedure, "Loads a preview of a Scitex CT image",
                           "Loads a Scitex CT image scaled to fit the size asked.", kAuthor,
                           kAuthor, kDate, nullptr, nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(thumbnailArguments), G_N_ELEMENTS(thumbnailResults),
                           thumbnailArguments, thumbnailResults);
    gimp_register_thumbnail_loader(kLoadProcedure, kThumbnailProcedure);

    gimp_install_procedure(kSaveProcedure, "Exports Scitex CT images",
                           "Exports the image as an RGB Scitex CT image through the ctfilter "
                           "module, or a gray image as a gray one, with its resolution. Images "
                           "with alpha, layers, indexed colours or more than 8 bits a channel are "
                           "converted by GIMP's export first. An export that fails leaves an "
                           "existing file as it was.",
                           kAuthor, kAuthor, kDate, "Scitex CT image", "*", GIMP_PLUGIN,
                           G_N_ELEMENTS(saveArguments), 0, saveArguments, nullptr);
    gimp_register_file_handler_mime(kSaveProcedure, kMimeType);
    gimp_register_save_handler(kSaveProcedure, kExtensions, "");
}

// The return values of one run; GIMP reads them after run returns.
struct Results {
    GimpParam values[4];
    std::string message;
};

void fail(Results* results, gint* count, GimpPDBStatusType status, const std::string& message) {
    results->values[0].data.d_status = status;
    if (!message.empty()) {
        results->message = message;
        results->values[1].type = GIMP_PDB_STRING;
        results->values[1].data.d_string = const_cast<gchar*>(results->message.c_str());
        *count = 2;
    }
}

// The file name argument at `index`, or null when the call gave none.
const char* fileNameArgument(gint argumentCount, const GimpParam* arguments, gint index) {
    if (argumentCount <= index || arguments[index].type != GIMP_PDB_STRING) {
        return nullptr;
    }
    const char* name = arguments[index].data.d_string;
    return name != nullptr && name[0] != '\0' ? name : nullptr;
}

void runProcedure(const gchar* name, gint argumentCount, const GimpParam* arguments,
                  Results& results, gint* resultCount) {
    const std::string procedure = name;
    // Where each procedure takes its file name.
    const gint fileNameIndex =
        procedure == kThumbnailProcedure ? 0 : (procedure == kSaveProcedure ? 3 : 1);
    if (fileNameArgument(argumentCount, arguments, fileNameIndex) == nullptr) {
        fail(&results, resultCount, GIMP_PDB_CALLING_ERROR,
             std::string(ct::gimp::kWordsPrefix) + "no file name given");
        return;
    }

    if (procedure == kLoadProcedure && argumentCount >= 2) {
        ct::gimp::Loaded loaded = ct::gimp::loadImage(arguments[1].data.d_string);
        if (loaded.image < 0) {
            fail(&results, resultCount, GIMP_PDB_EXECUTION_ERROR, loaded.error);
            return;
        }
        results.values[1].type = GIMP_PDB_IMAGE;
        results.values[1].data.d_image = loaded.image;
        *resultCount = 2;
    } else if (procedure == kThumbnailProcedure && argumentCount >= 2) {
        ct::gimp::Loaded loaded =
            ct::gimp::loadThumbnail(arguments[0].data.d_string, arguments[1].data.d_int32);
        if (loaded.image < 0) {
            fail(&results, resultCount, GIMP_PDB_EXECUTION_ERROR, loaded.error);
            return;
        }
        results.values[1].type = GIMP_PDB_IMAGE;
        results.values[1].data.d_image = loaded.image;
        results.values[2].type = GIMP_PDB_INT32;
        results.values[2].data.d_int32 = loaded.width;
        results.values[3].type = GIMP_PDB_INT32;
        results.values[3].data.d_int32 = loaded.height;
        *resultCount = 4;
    } else if (procedure == kSaveProcedure && argumentCount >= 4) {
        ct::gimp::Export request;
        // An interactive run may show GIMP's export dialog; without a display
        // (gimp-console) it runs as a batch does rather than end in GTK's
        // failure to open one.
        const char* display = gimp_display_name();
        request.interactive = arguments[0].data.d_int32 != GIMP_RUN_NONINTERACTIVE &&
                              display != nullptr && display[0] != '\0';
        request.image = arguments[1].data.d_image;
        request.drawable = arguments[2].data.d_drawable;
        request.fileName = arguments[3].data.d_string;
        request.pad = argumentCount > 5 && arguments[5].type == GIMP_PDB_INT32 &&
                      arguments[5].data.d_int32 != 0;
        const ct::gimp::Exported exported = ct::gimp::exportImage(request);
        if (exported.cancelled) {
            fail(&results, resultCount, GIMP_PDB_CANCEL, std::string());
        } else if (!exported.error.empty()) {
            fail(&results, resultCount, GIMP_PDB_EXECUTION_ERROR, exported.error);
        }
    } else {
        fail(&results, resultCount, GIMP_PDB_CALLING_ERROR, std::string());
    }
}

void run(const gchar* name, gint argumentCount, const GimpParam* arguments, gint* resultCount,
         GimpParam** resultValues) {
    static Results results;
    results = Results{};
    *resultValues = results.values;
    *resultCount = 1;
    results.values[0].type = GIMP_PDB_STATUS;
    results.values[0].data.d_status = GIMP_PDB_SUCCESS;

    gegl_init(nullptr, nullptr);
    // Nothing thrown goes back into libgimp's C; the only thing the work
    // throws is the standard library's want of memory.
    try {
        runProcedure(name, argumentCount, arguments, results, resultCount);
    } catch (const std::bad_alloc&) {
        fail(&results, resultCount, GIMP_PDB_EXECUTION_ERROR,
             std::string(ct::gimp::kWordsPrefix) + "out of memory");
    }
}

} // namespace

const GimpPlugInInfo PLUG_IN_INFO = {
    nullptr, // init
    nullptr, // quit
    query,
    run,
};

MAIN()
