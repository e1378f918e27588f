// SPDX-License-Identifier: MIT
// wicbench.exe: the WIC codec through the imaging factory, timed inside this
// process, beside ctconv.exe of the same build run from it (bench/wic.sh
// drives it under one warm Wine server, the codec registered):
//
//   wicbench.exe check FILE CTCONV OUT_DIR
//     The full decode through the factory is checked against `ctconv.exe
//     decode FILE` to PPM (the same pixels, or the status is 1), and the
//     scaled decode that fits 256x256 is written to OUT_DIR\wic-256.ppm,
//     for the script to compare with the Linux pixbuf loader's.
//   wicbench.exe time FILE CTCONV OUT_DIR
//     One round of every row, one line each: NAME SECONDS.
//       wic-full     CreateDecoderFromFilename, GetFrame, CopyPixels of the
//                    whole frame into a buffer made before the clock starts
//       wic-256      the same with IWICBitmapSourceTransform::CopyPixels at
//                    the size that fits 256x256
//       ctconv       ctconv.exe decode -q FILE OUT_DIR\ctconv.ppm, as a child
//                    process (its output removed before the clock starts)
//       ctconv-start ctconv.exe --version: the same DLLs loaded, no work
//                    (Wine's start-up of a process, which the decode's row
//                    pays and the in-process rows do not)
//       wic-open     CreateDecoderFromFilename and GetFrame alone: what the
//                    two decodes spend before their pixels
//     The codec's module is loaded by an untimed decode first.
#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/wic/source_transform.h"

namespace {

[[noreturn]] void die(const std::string& message) {
    fprintf(stderr, "wicbench: %s\n", message.c_str());
    exit(1);
}

std::wstring widen(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}

double now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) / frequency;
}

template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

void must(HRESULT result, const char* what) {
    if (FAILED(result)) {
        char text[96];
        snprintf(text, sizeof(text), "%s failed: 0x%08lx", what,
                 static_cast<unsigned long>(result));
        die(text);
    }
}

// Runs a command line to completion, its output to NUL (this program's own
// output is the rows); dies when it does not end with 0.
void run(std::wstring command) {
    static const HANDLE nul = [] {
        SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        return CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                           OPEN_EXISTING, 0, nullptr);
    }();
    if (nul == INVALID_HANDLE_VALUE) {
        die("cannot open NUL");
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        die("cannot start a command");
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0) {
        die("a command failed: status " + std::to_string(code));
    }
}

struct Image {
    UINT width = 0;
    UINT height = 0;
    UINT bytes = 3; // 3: blue, green, red; 1: gray
    std::vector<uint8_t> pixels;
};

class Bench {
public:
    Bench(const std::wstring& file, const std::wstring& ctconv, const std::wstring& out)
        : file_(file), ctconv_(ctconv), out_(out) {
        must(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory_.out())),
             "CoCreateInstance of the imaging factory");
        // The codec and its module loaded before anything is timed.
        Ref<IWICBitmapDecoder> decoder;
        Ref<IWICBitmapFrameDecode> frame;
        openFrame(&decoder, &frame);
        must(frame->GetSize(&width_, &height_), "GetSize");
        WICPixelFormatGUID format{};
        must(frame->GetPixelFormat(&format), "GetPixelFormat");
        bytes_ = IsEqualGUID(format, GUID_WICPixelFormat8bppGray) ? 1 : 3;
        // The size that fits 256x256, the image's shape kept.
        if (width_ >= height_) {
            scaledWidth_ = 256;
            scaledHeight_ =
                static_cast<UINT>((static_cast<uint64_t>(height_) * 256 + width_ / 2) / width_);
        } else {
            scaledHeight_ = 256;
            scaledWidth_ =
                static_cast<UINT>((static_cast<uint64_t>(width_) * 256 + height_ / 2) / height_);
        }
        scaledWidth_ = scaledWidth_ < 1 ? 1 : scaledWidth_;
        scaledHeight_ = scaledHeight_ < 1 ? 1 : scaledHeight_;
        full_.assign(static_cast<size_t>(width_) * height_ * bytes_, 0);
        scaled_.assign(static_cast<size_t>(scaledWidth_) * scaledHeight_ * bytes_, 0);
    }

    // The file's decoder and its one frame, through the imaging factory.
    void openFrame(Ref<IWICBitmapDecoder>* decoder, Ref<IWICBitmapFrameDecode>* frame) {
        must(factory_->CreateDecoderFromFilename(file_.c_str(), nullptr, GENERIC_READ,
                                                 WICDecodeMetadataCacheOnDemand, decoder->out()),
             "CreateDecoderFromFilename");
        must((*decoder)->GetFrame(0, frame->out()), "GetFrame");
    }

    double wicFull() {
        const double start = now();
        Ref<IWICBitmapDecoder> decoder;
        Ref<IWICBitmapFrameDecode> frame;
        openFrame(&decoder, &frame);
        must(frame->CopyPixels(nullptr, width_ * bytes_, static_cast<UINT>(full_.size()),
                               full_.data()),
             "CopyPixels");
        return now() - start;
    }

    double wicOpen() {
        const double start = now();
        Ref<IWICBitmapDecoder> decoder;
        Ref<IWICBitmapFrameDecode> frame;
        openFrame(&decoder, &frame);
        return now() - start;
    }

    double wicScaled() {
        const double start = now();
        Ref<IWICBitmapDecoder> decoder;
        Ref<IWICBitmapFrameDecode> frame;
        openFrame(&decoder, &frame);
        Ref<IWICBitmapSourceTransform> transform;
        must(frame->QueryInterface(kIidWicBitmapSourceTransform,
                                   reinterpret_cast<void**>(transform.out())),
             "QueryInterface(IWICBitmapSourceTransform)");
        UINT w = scaledWidth_;
        UINT h = scaledHeight_;
        must(transform->GetClosestSize(&w, &h), "GetClosestSize");
        if (w != scaledWidth_ || h != scaledHeight_) {
            die("GetClosestSize did not give the size asked");
        }
        must(transform->CopyPixels(nullptr, w, h, nullptr, WICBitmapTransformRotate0, w * bytes_,
                                   static_cast<UINT>(scaled_.size()), scaled_.data()),
             "IWICBitmapSourceTransform::CopyPixels");
        return now() - start;
    }

    double ctconvDecode() {
        const std::wstring output = out_ + L"\\ctconv.ppm";
        DeleteFileW(output.c_str());
        const double start = now();
        run(L"\"" + ctconv_ + L"\" decode -q -- \"" + file_ + L"\" \"" + output + L"\"");
        return now() - start;
    }

    double ctconvStart() {
        const double start = now();
        run(L"\"" + ctconv_ + L"\" --version");
        return now() - start;
    }

    // The full decode against ctconv.exe's PPM; the scaled one written out.
    void check() {
        wicFull();
        ctconvDecode();
        const std::string ppm = readFile(out_ + L"\\ctconv.ppm");
        std::istringstream header(ppm);
        std::string magic;
        UINT w = 0;
        UINT h = 0;
        int maximum = 0;
        header >> magic >> w >> h >> maximum;
        const size_t offset = static_cast<size_t>(header.tellg()) + 1;
        const UINT bytes = magic == "P5" ? 1 : 3;
        if (w != width_ || h != height_ || maximum != 255 || bytes != bytes_ ||
            ppm.size() != offset + full_.size()) {
            die("ctconv.exe's PPM is not of the frame's size and kind");
        }
        for (size_t i = 0; i < full_.size(); i += bytes) {
            for (UINT c = 0; c < bytes; ++c) {
                // PPM is red first, the frame blue first.
                const uint8_t theirs = static_cast<uint8_t>(ppm[offset + i + (bytes - 1 - c)]);
                if (full_[i + c] != theirs) {
                    die("the frame's pixels are not ctconv.exe's decode at byte " +
                        std::to_string(i + c));
                }
            }
        }
        wicScaled();
        std::string scaled =
            "P6\n" + std::to_string(scaledWidth_) + " " + std::to_string(scaledHeight_) + "\n255\n";
        for (size_t i = 0; i < scaled_.size(); i += bytes_) {
            for (int c = 2; c >= 0; --c) {
                scaled.push_back(static_cast<char>(scaled_[i + (bytes_ == 1 ? 0 : c)]));
            }
        }
        std::ofstream((out_ + L"\\wic-256.ppm").c_str(), std::ios::binary) << scaled;
    }

private:
    static std::string readFile(const std::wstring& path) {
        std::ifstream in(path.c_str(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::wstring file_, ctconv_, out_;
    Ref<IWICImagingFactory> factory_;
    UINT width_ = 0, height_ = 0, bytes_ = 3;
    UINT scaledWidth_ = 0, scaledHeight_ = 0;
    std::vector<uint8_t> full_, scaled_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || (strcmp(argv[1], "check") != 0 && strcmp(argv[1], "time") != 0)) {
        fprintf(stderr, "usage: wicbench.exe check|time FILE CTCONV OUT_DIR\n");
        return 2;
    }
    must(CoInitializeEx(nullptr, COINIT_MULTITHREADED), "CoInitializeEx");
    {
        Bench bench(widen(argv[2]), widen(argv[3]), widen(argv[4]));
        if (strcmp(argv[1], "check") == 0) {
            bench.check();
        } else {
            printf("wic-full %.6f\n", bench.wicFull());
            printf("ctconv %.6f\n", bench.ctconvDecode());
            printf("ctconv-start %.6f\n", bench.ctconvStart());
            printf("wic-256 %.6f\n", bench.wicScaled());
            printf("wic-open %.6f\n", bench.wicOpen());
        }
    }
    CoUninitialize();
    return 0;
}
