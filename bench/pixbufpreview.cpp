// SPDX-License-Identifier: MIT
// pixbufpreview: the Linux pixbuf loader's preview of a file, timed inside
// this process: gdk_pixbuf_new_from_file_at_scale(FILE, 256, 256, TRUE),
// the call an image viewer's thumbnail makes (bench/wic.sh compares it with
// the WIC codec's scaled decode). GDK_PIXBUF_MODULE_FILE names the loader.
//
//   pixbufpreview check FILE OUT.ppm   the preview written as a PPM
//   pixbufpreview time FILE            one run: "pixbuf-256 SECONDS"
//
// The loader is loaded by an untimed look at the file first.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

GdkPixbuf* preview(const char* file) {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(file, 256, 256, TRUE, &error);
    if (pixbuf == nullptr) {
        fprintf(stderr, "pixbufpreview: %s\n", error != nullptr ? error->message : "no pixbuf");
        exit(1);
    }
    return pixbuf;
}

} // namespace

int main(int argc, char** argv) {
    const bool check = argc == 4 && strcmp(argv[1], "check") == 0;
    if (!check && !(argc == 3 && strcmp(argv[1], "time") == 0)) {
        fprintf(stderr, "usage: pixbufpreview check FILE OUT.ppm | time FILE\n");
        return 2;
    }
    int width = 0;
    int height = 0;
    if (gdk_pixbuf_get_file_info(argv[2], &width, &height) == nullptr) {
        fprintf(stderr, "pixbufpreview: no loader takes %s\n", argv[2]);
        return 1;
    }
    const double start = now();
    GdkPixbuf* pixbuf = preview(argv[2]);
    const double seconds = now() - start;
    if (check) {
        const int w = gdk_pixbuf_get_width(pixbuf);
        const int h = gdk_pixbuf_get_height(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ppm.append(reinterpret_cast<const char*>(pixels + y * stride + x * channels), 3);
            }
        }
        FILE* out = fopen(argv[3], "wb");
        if (out == nullptr || fwrite(ppm.data(), 1, ppm.size(), out) != ppm.size() ||
            fclose(out) != 0) {
            fprintf(stderr, "pixbufpreview: cannot write %s\n", argv[3]);
            return 1;
        }
    } else {
        printf("pixbuf-256 %.6f\n", seconds);
    }
    g_object_unref(pixbuf);
    return 0;
}
