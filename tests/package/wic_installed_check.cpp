// SPDX-License-Identifier: MIT
// wic_installed_check FILE.sct FILE.ppm: what a Windows program gets of a CT
// file through the imaging factory, with whatever codec the system has
// registered (the installer's test runs it after a silent install, with
// nothing of the build registered). It opens FILE.sct by name, takes its one
// frame and copies the whole frame, then compares it with the RGB image of
// FILE.ppm (binary PPM, maxval 255) pixel by pixel. Prints the path of the
// codec DLL that the factory loaded and exits 0 when every pixel matches;
// prints what differs and exits 1 otherwise.
#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Image {
    UINT width = 0;
    UINT height = 0;
    std::vector<BYTE> rgb;
};

bool readPpm(const wchar_t* path, Image* image) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> image->width >> image->height >> maxval;
    if (!in || magic != "P6" || maxval != 255 || image->width == 0 || image->height == 0) {
        return false;
    }
    in.get();
    image->rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return image->rgb.size() == 3ull * image->width * image->height;
}

int fail(const char* step, HRESULT status) {
    std::printf("%s failed: HRESULT 0x%08lx\n", step, static_cast<unsigned long>(status));
    return 1;
}

// The file of the codec DLL in this process, which only the factory loads.
std::string codecPath() {
    HMODULE codec = GetModuleHandleW(L"ctwic.dll");
    if (codec == nullptr) {
        return "(no ctwic.dll loaded)";
    }
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(codec, path, MAX_PATH);
    char text[4 * MAX_PATH] = {};
    WideCharToMultiByte(CP_UTF8, 0, path, -1, text, sizeof(text), nullptr, nullptr);
    return text;
}

int check(const wchar_t* ctPath, const Image& expected) {
    IWICImagingFactory* factory = nullptr;
    HRESULT status = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(status)) {
        return fail("CoCreateInstance(CLSID_WICImagingFactory)", status);
    }
    IWICBitmapDecoder* decoder = nullptr;
    status = factory->CreateDecoderFromFilename(ctPath, nullptr, GENERIC_READ,
                                                WICDecodeMetadataCacheOnDemand, &decoder);
    factory->Release();
    if (FAILED(status)) {
        return fail("CreateDecoderFromFilename", status);
    }
    IWICBitmapFrameDecode* frame = nullptr;
    status = decoder->GetFrame(0, &frame);
    decoder->Release();
    if (FAILED(status)) {
        return fail("GetFrame", status);
    }
    UINT width = 0, height = 0;
    WICPixelFormatGUID format = {};
    std::vector<BYTE> pixels;
    const UINT stride = 3 * expected.width;
    if (SUCCEEDED(status = frame->GetSize(&width, &height)) &&
        SUCCEEDED(status = frame->GetPixelFormat(&format)) && width == expected.width &&
        height == expected.height && format == GUID_WICPixelFormat24bppBGR) {
        pixels.resize(static_cast<size_t>(stride) * height);
        status =
            frame->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data());
    }
    frame->Release();
    if (FAILED(status)) {
        return fail("reading the frame", status);
    }
    if (width != expected.width || height != expected.height) {
        std::printf("the frame is %ux%u, the image %ux%u\n", width, height, expected.width,
                    expected.height);
        return 1;
    }
    if (format != GUID_WICPixelFormat24bppBGR) {
        std::printf("the frame's pixel format is not 24bppBGR\n");
        return 1;
    }
    for (size_t i = 0; i < pixels.size(); i += 3) {
        if (pixels[i] != expected.rgb[i + 2] || pixels[i + 1] != expected.rgb[i + 1] ||
            pixels[i + 2] != expected.rgb[i]) {
            std::printf("pixel %zu differs\n", i / 3);
            return 1;
        }
    }
    std::printf("decoded %ux%u through %s\n", width, height, codecPath().c_str());
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::printf("usage: wic_installed_check FILE.sct FILE.ppm\n");
        return 2;
    }
    Image expected;
    if (!readPpm(argv[2], &expected)) {
        std::printf("cannot read the PPM image\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("CoInitializeEx failed\n");
        return 1;
    }
    const int result = check(argv[1], expected);
    CoUninitialize();
    return result;
}
