// SPDX-License-Identifier: MIT
// The WIC codec as a Windows program meets it: nothing here reaches the
// codec but through the imaging factory (CoCreateInstance of
// CLSID_WICImagingFactory), after regsvr32 has registered ctwic.dll from
// the test's own folder. The regression folder's files are decoded by name
// and compared with what every host must give of them (their .expect: size,
// resolution, the pixels' digest, or the refusal's words); a CT file named
// .bin is found by its content; rectangles and strides are checked against
// the whole image; a file that holds "CT" where the pattern looks but is no
// CT file is refused. The registry is read back after the registration and
// after the unregistration (every key of the codec gone, another program's
// values in the extension keys kept): all in one process, so that the
// codec is registered once for every case. The encoder is made by its
// container format, its frames written into a stream on a file and read
// back through the decoder; its refusals leave the file empty.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>
#include <wincodec.h>

#include <stdint.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/format/ctformat.h"
#include "hosts/wic/source_transform.h"

namespace {

constexpr const wchar_t kClassKey[] = L"CLSID\\{9A726B1B-794B-43A7-8FD1-97587FD7278A}";
constexpr const wchar_t kInstanceKey[] =
    L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\"
    L"{9A726B1B-794B-43A7-8FD1-97587FD7278A}";
constexpr const wchar_t kEncoderClassKey[] = L"CLSID\\{5E0B0A4C-3D59-4C43-9A53-1F6E2C8B7D14}";
constexpr const wchar_t kEncoderInstanceKey[] =
    L"CLSID\\{AC757296-3522-4E11-9862-C17BE5A1767E}\\Instance\\"
    L"{5E0B0A4C-3D59-4C43-9A53-1F6E2C8B7D14}";

std::wstring widen(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], length);
    wide.resize(wcslen(wide.c_str()));
    return wide;
}
std::string narrow(const std::wstring& wide) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &text[0], length, nullptr, nullptr);
    text.resize(strlen(text.c_str()));
    return text;
}

// The regression folder of the source tree, as Wine's Z: drive shows it.
std::wstring regressionFolder() {
    std::wstring folder = L"Z:" + widen(CT_REGRESSION_DIR) + L"\\files";
    for (wchar_t& c : folder) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    return folder;
}

std::wstring ownFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring tempFile(const std::wstring& name) {
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"ctwic-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           name;
}

void writeFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(path.c_str(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
std::string readFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs `command` (a whole command line) and waits for it; its exit code.
DWORD run(std::wstring command) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return GetLastError() | 0x80000000u;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Runs regsvr32 on the codec DLL beside the test (with /u: unregisters it);
// its exit code.
DWORD regsvr32(bool unregister) {
    return run(std::wstring(L"regsvr32.exe /s ") + (unregister ? L"/u " : L"") + L"\"" +
               ownFolder() + L"\\ctwic.dll\"");
}

// The words of the thread's COM error information, taken (empty when none).
std::string errorWords() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || info == nullptr) {
        return std::string();
    }
    BSTR description = nullptr;
    std::string words;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
        words = narrow(description);
        SysFreeString(description);
    }
    info->Release();
    return words;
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
    void reset() {
        if (p != nullptr) {
            p->Release();
            p = nullptr;
        }
    }
    T* operator->() const { return p; }
};

IWICImagingFactory* factory() {
    static IWICImagingFactory* made = [] {
        IWICImagingFactory* f = nullptr;
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                         IID_IWICImagingFactory, reinterpret_cast<void**>(&f));
        return f;
    }();
    return made;
}

// What the factory gives of a file: the first failure and its words, or
// the frame's facts and its pixels as 8-bit red, green, blue (gray spread
// to all three channels).
struct Decoded {
    HRESULT result = S_OK;
    std::string words;
    GUID container{};
    UINT width = 0;
    UINT height = 0;
    GUID format{};
    double xResolution = 0;
    double yResolution = 0;
    std::vector<uint8_t> native; // the frame's own bytes, rows packed
    std::vector<uint8_t> rgb;
};

Decoded decode(const std::wstring& path) {
    Decoded d;
    Ref<IWICBitmapDecoder> decoder;
    d.result = factory()->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                    WICDecodeMetadataCacheOnDemand, decoder.out());
    if (FAILED(d.result)) {
        d.words = errorWords();
        return d;
    }
    decoder->GetContainerFormat(&d.container);
    Ref<IWICBitmapFrameDecode> frame;
    if (FAILED(d.result = decoder->GetFrame(0, frame.out())) ||
        FAILED(d.result = frame->GetSize(&d.width, &d.height)) ||
        FAILED(d.result = frame->GetPixelFormat(&d.format)) ||
        FAILED(d.result = frame->GetResolution(&d.xResolution, &d.yResolution))) {
        d.words = errorWords();
        return d;
    }
    const bool gray = d.format == GUID_WICPixelFormat8bppGray;
    const UINT stride = d.width * (gray ? 1 : 3);
    d.native.assign(static_cast<size_t>(stride) * d.height, 0);
    d.result =
        frame->CopyPixels(nullptr, stride, static_cast<UINT>(d.native.size()), d.native.data());
    if (FAILED(d.result)) {
        d.words = errorWords();
        return d;
    }
    for (size_t i = 0; i < static_cast<size_t>(d.width) * d.height; ++i) {
        if (gray) {
            d.rgb.insert(d.rgb.end(), 3, d.native[i]);
        } else {
            d.rgb.push_back(d.native[3 * i + 2]);
            d.rgb.push_back(d.native[3 * i + 1]);
            d.rgb.push_back(d.native[3 * i]);
        }
    }
    return d;
}

// FNV-1a, 64 bits, as 16 hex digits: the digest of the regression folder.
std::string digest(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) {
        hash = (hash ^ b) * 0x100000001b3ull;
    }
    char text[17];
    snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// A number of the .expect info line's JSON; false when the key is absent.
bool jsonNumber(const std::string& line, const std::string& key, double* value) {
    const std::string quoted = "\"" + key + "\":";
    const size_t at = line.find(quoted);
    if (at == std::string::npos) {
        return false;
    }
    *value = std::stod(line.substr(at + quoted.size()));
    return true;
}

struct Expected {
    std::string info;
    bool ok = false;
    std::string digest; // when ok
    std::string words;  // when refused
};

Expected expected(const std::string& name) {
    std::istringstream lines(readFile(regressionFolder() + L"\\" + widen(name) + L".expect"));
    Expected e;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("info ", 0) == 0) {
            e.info = line.substr(5);
        } else if (line.rfind("read ok ", 0) == 0) {
            e.ok = true;
            e.digest = line.substr(8);
        } else if (line.rfind("read refused ", 0) == 0) {
            e.words = line.substr(13);
        }
    }
    return e;
}

std::vector<std::string> regressionFiles() {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((regressionFolder() + L"\\*.sct").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        const std::wstring file = found.cFileName;
        names.push_back(narrow(file.substr(0, file.size() - 4)));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

bool keyExists(HKEY root, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}
// A text value, or "(absent)".
std::string textValue(const std::wstring& path, const wchar_t* name) {
    wchar_t value[512] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return "(absent)";
    }
    return narrow(value);
}
void setTextValue(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    RegSetKeyValueW(HKEY_CLASSES_ROOT, path.c_str(), name, REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Each regression file by name, as every host must read it.
class Regression : public ::testing::TestWithParam<std::string> {};

TEST_P(Regression, GivesWhatEveryHostGives) {
    const std::string name = GetParam();
    const Expected e = expected(name);
    const Decoded d = decode(regressionFolder() + L"\\" + widen(name) + L".sct");
    if (!e.ok) {
        ASSERT_TRUE(FAILED(d.result)) << name << " was read";
        // A file without the tag where the pattern looks never reaches the
        // codec: the factory finds no decoder for it.
        if (d.result != WINCODEC_ERR_COMPONENTNOTFOUND) {
            EXPECT_EQ(d.words, e.words) << name << ", HRESULT " << std::hex << d.result;
        }
        return;
    }
    ASSERT_EQ(d.result, S_OK) << name << ": " << d.words;
    EXPECT_TRUE(IsEqualGUID(
        d.container,
        GUID{0x80026f25, 0xf6c7, 0x4367, {0x8c, 0x40, 0xf6, 0xbb, 0xd0, 0xce, 0xb2, 0x93}}));
    double value = 0;
    ASSERT_TRUE(jsonNumber(e.info, "width", &value));
    EXPECT_EQ(d.width, static_cast<UINT>(value));
    ASSERT_TRUE(jsonNumber(e.info, "height", &value));
    EXPECT_EQ(d.height, static_cast<UINT>(value));
    if (jsonNumber(e.info, "xResolution", &value)) {
        EXPECT_NEAR(d.xResolution, value, 0.005);
    }
    if (jsonNumber(e.info, "yResolution", &value)) {
        EXPECT_NEAR(d.yResolution, value, 0.005);
    }
    const bool gray = e.info.find("\"colour\":\"Gray\"") != std::string::npos;
    EXPECT_TRUE(
        IsEqualGUID(d.format, gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR));
    EXPECT_EQ(digest(d.rgb), e.digest) << name;
}

INSTANTIATE_TEST_SUITE_P(Files, Regression, ::testing::ValuesIn(regressionFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

TEST(Discovery, FindsACtFileByItsContentUnderAnotherExtension) {
    const std::wstring copy = tempFile(L"scan.bin");
    writeFile(copy, readFile(regressionFolder() + L"\\rgb-odd-width-padded.sct"));
    const Decoded d = decode(copy);
    DeleteFileW(copy.c_str());
    ASSERT_EQ(d.result, S_OK) << d.words;
    EXPECT_EQ(digest(d.rgb), expected("rgb-odd-width-padded").digest);
}

TEST(Discovery, RefusesAFileThatOnlyHoldsTheTagWhereThePatternLooks) {
    // Text, with "CT" at offset 80 as in a CT header (no other decoder's
    // pattern matches it).
    std::string bytes(2048, 'x');
    bytes[80] = 'C';
    bytes[81] = 'T';
    const std::wstring file = tempFile(L"not-ct.sct");
    writeFile(file, bytes);
    const Decoded d = decode(file);
    DeleteFileW(file.c_str());
    EXPECT_TRUE(FAILED(d.result));
    EXPECT_NE(d.result, WINCODEC_ERR_COMPONENTNOTFOUND) << "the pattern did not match";
    EXPECT_EQ(d.words, "not a Scitex CT file") << std::hex << d.result;
}

// CopyPixels of rectangles and strides against the whole image.
TEST(CopyPixels, GivesEveryRectangleAtAnyStrideAndRefusesBadOnes) {
    for (const char* name : {"rgb-odd-width-unpadded", "gray-odd-width-padded"}) {
        SCOPED_TRACE(name);
        const Decoded whole = decode(regressionFolder() + L"\\" + widen(name) + L".sct");
        ASSERT_EQ(whole.result, S_OK) << whole.words;
        const UINT bytes = whole.format == GUID_WICPixelFormat8bppGray ? 1 : 3;
        Ref<IWICBitmapDecoder> decoder;
        ASSERT_EQ(factory()->CreateDecoderFromFilename(
                      (regressionFolder() + L"\\" + widen(name) + L".sct").c_str(), nullptr,
                      GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.out()),
                  S_OK);
        Ref<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
        const INT w = static_cast<INT>(whole.width);
        const INT h = static_cast<INT>(whole.height);
        struct Case {
            WICRect rect;
            UINT extraStride; // bytes beyond the rectangle's row
            UINT shortBy;     // bytes the buffer lacks
            HRESULT result;
        };
        // The whole image first (read straight into the buffer while the
        // frame holds no pixels), then parts of it (read once and held).
        const Case cases[] = {
            {{0, 0, w, h}, 3, 0, S_OK},
            {{0, 0, w, h}, 0, 0, S_OK},
            {{1, 1, w - 2, h - 1}, 7, 0, S_OK},
            {{w - 1, h - 1, 1, 1}, 1, 0, S_OK},
            {{2, 0, 1, h}, 5, 0, S_OK},
            {{0, 0, w, h}, 0, 1, WINCODEC_ERR_INSUFFICIENTBUFFER},
            {{1, 0, w, 1}, 0, 0, E_INVALIDARG},
            {{0, h - 1, 1, 2}, 0, 0, E_INVALIDARG},
            {{-1, 0, 1, 1}, 0, 0, E_INVALIDARG},
        };
        for (const Case& c : cases) {
            const WICRect& r = c.rect;
            SCOPED_TRACE(std::to_string(r.X) + "," + std::to_string(r.Y) + " " +
                         std::to_string(r.Width) + "x" + std::to_string(r.Height));
            const UINT row = static_cast<UINT>(r.Width > 0 ? r.Width : 0) * bytes;
            const UINT stride = row + c.extraStride;
            const UINT rows = static_cast<UINT>(r.Height > 0 ? r.Height : 0);
            const UINT size = rows == 0 ? 0 : stride * (rows - 1) + row - c.shortBy;
            std::vector<uint8_t> buffer(size + 1, 0xa5);
            EXPECT_EQ(frame->CopyPixels(&r, stride, size, buffer.data()), c.result);
            if (c.result != S_OK) {
                EXPECT_FALSE(errorWords().empty());
                continue;
            }
            for (UINT y = 0; y < rows; ++y) {
                const uint8_t* in = whole.native.data() +
                                    (static_cast<size_t>(r.Y + y) * whole.width + r.X) * bytes;
                EXPECT_EQ(memcmp(buffer.data() + y * stride, in, row), 0) << "row " << y;
                for (UINT x = row; y + 1 < rows && x < stride; ++x) {
                    EXPECT_EQ(buffer[y * stride + x], 0xa5) << "written between rows " << y;
                }
            }
            EXPECT_EQ(buffer[size], 0xa5) << "written past the buffer";
        }
        // A stride shorter than the rectangle's row.
        std::vector<uint8_t> buffer(whole.native.size());
        EXPECT_EQ(frame->CopyPixels(nullptr, whole.width * bytes - 1,
                                    static_cast<UINT>(buffer.size()), buffer.data()),
                  E_INVALIDARG);
    }
}

// The box reduction of a frame's own pixels: source column c to column
// floor(c * w / W), row r to floor(r * h / H), each pixel the rounded mean.
std::vector<uint8_t> boxMean(const Decoded& d, UINT w, UINT h, UINT bytes) {
    std::vector<uint64_t> sums(static_cast<size_t>(w) * h * bytes, 0);
    std::vector<uint64_t> counts(static_cast<size_t>(w) * h, 0);
    for (UINT r = 0; r < d.height; ++r) {
        for (UINT c = 0; c < d.width; ++c) {
            const size_t to = static_cast<size_t>(static_cast<uint64_t>(r) * h / d.height) * w +
                              static_cast<size_t>(static_cast<uint64_t>(c) * w / d.width);
            ++counts[to];
            for (UINT b = 0; b < bytes; ++b) {
                sums[to * bytes + b] +=
                    d.native[(static_cast<size_t>(r) * d.width + c) * bytes + b];
            }
        }
    }
    std::vector<uint8_t> out(sums.size());
    for (size_t i = 0; i < out.size(); ++i) {
        const uint64_t n = counts[i / bytes];
        out[i] = static_cast<uint8_t>((sums[i] + n / 2) / n);
    }
    return out;
}

// Scaled decoding through the frame's IWICBitmapSourceTransform: the box
// reduction of the full decode, at every size asked; what it cannot do is
// refused.
TEST(ScaledDecode, GivesTheBoxReductionOfTheFullDecode) {
    struct Case {
        const char* file;
        UINT width;
        UINT height;
    };
    const Case cases[] = {
        {"rgb-even-width-millimetres", 3, 2},
        {"rgb-odd-width-padded", 2, 4},
        {"cmyk-odd-width-padded", 1, 1},
        {"gray-odd-width-unpadded", 3, 3},
        {"cmyk-even-width", 4, 3}, // the image's own size: the full decode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const std::wstring path = regressionFolder() + L"\\" + widen(c.file) + L".sct";
        const Decoded whole = decode(path);
        ASSERT_EQ(whole.result, S_OK) << whole.words;
        const UINT bytes = whole.format == GUID_WICPixelFormat8bppGray ? 1 : 3;
        Ref<IWICBitmapDecoder> decoder;
        ASSERT_EQ(factory()->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                       WICDecodeMetadataCacheOnDemand,
                                                       decoder.out()),
                  S_OK);
        Ref<IWICBitmapFrameDecode> frame;
        ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
        Ref<IWICBitmapSourceTransform> transform;
        ASSERT_EQ(frame->QueryInterface(kIidWicBitmapSourceTransform,
                                        reinterpret_cast<void**>(transform.out())),
                  S_OK);
        UINT w = c.width;
        UINT h = c.height;
        ASSERT_EQ(transform->GetClosestSize(&w, &h), S_OK);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        WICPixelFormatGUID format = whole.format;
        std::vector<uint8_t> scaled(static_cast<size_t>(w) * h * bytes);
        ASSERT_EQ(transform->CopyPixels(nullptr, w, h, &format, WICBitmapTransformRotate0,
                                        w * bytes, static_cast<UINT>(scaled.size()), scaled.data()),
                  S_OK);
        EXPECT_EQ(scaled, boxMean(whole, w, h, bytes));
        // A rectangle of the scaled image: its last row.
        std::vector<uint8_t> row(static_cast<size_t>(w) * bytes);
        const WICRect last{0, static_cast<INT>(h) - 1, static_cast<INT>(w), 1};
        ASSERT_EQ(transform->CopyPixels(&last, w, h, nullptr, WICBitmapTransformRotate0, w * bytes,
                                        static_cast<UINT>(row.size()), row.data()),
                  S_OK);
        EXPECT_EQ(memcmp(row.data(), scaled.data() + (h - 1) * w * bytes, row.size()), 0);
        // Larger than the image, a rotation, another pixel format.
        WICPixelFormatGUID other = GUID_WICPixelFormat32bppBGRA;
        EXPECT_EQ(transform->CopyPixels(nullptr, whole.width + 1, h, nullptr,
                                        WICBitmapTransformRotate0, (whole.width + 1) * bytes,
                                        static_cast<UINT>(scaled.size() * 4), scaled.data()),
                  E_INVALIDARG);
        EXPECT_EQ(transform->CopyPixels(nullptr, w, h, nullptr, WICBitmapTransformRotate90,
                                        w * bytes, static_cast<UINT>(scaled.size()), scaled.data()),
                  WINCODEC_ERR_UNSUPPORTEDOPERATION);
        EXPECT_EQ(transform->CopyPixels(nullptr, w, h, &other, WICBitmapTransformRotate0, w * bytes,
                                        static_cast<UINT>(scaled.size()), scaled.data()),
                  WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    }
}

// The container format the codec's decoder and encoder are known by.
constexpr GUID kCtContainer = {
    0x80026f25, 0xf6c7, 0x4367, {0x8c, 0x40, 0xf6, 0xbb, 0xd0, 0xce, 0xb2, 0x93}};

// What an encode through the factory into a file stream gave: the first
// failing step's HRESULT and words (S_OK when every step passed), and the
// pixel format SetPixelFormat answered.
struct Encoded {
    HRESULT result = S_OK;
    std::string step;
    std::string words;
    GUID format{};
};

// What a caller does with the frame's metadata writer before the rows.
using MetadataStep = std::function<void(IWICMetadataQueryWriter*)>;

// CreateEncoder by container -> a frame of `width` x `height` in `format`
// at `dpi` (0: not set) -> `rows` rows of `pixels` (rows packed at
// `stride`) in two WritePixels calls -> both Commits, into a stream on
// `path`. With a metadata step, the frame's query writer is handed to it
// after the frame's Initialize.
Encoded encode(const std::wstring& path, UINT width, UINT height, GUID format, double dpi,
               const std::vector<uint8_t>& pixels, UINT stride, UINT rows,
               const MetadataStep& metadata = nullptr) {
    Encoded e;
    auto step = [&e](HRESULT result, const char* what) {
        if (FAILED(result) && SUCCEEDED(e.result)) {
            e.result = result;
            e.step = what;
            e.words = errorWords();
        }
        return SUCCEEDED(result);
    };
    Ref<IWICStream> stream;
    Ref<IWICBitmapEncoder> encoder;
    Ref<IWICBitmapFrameEncode> frame;
    IPropertyBag2* options = nullptr;
    if (!step(factory()->CreateStream(stream.out()), "CreateStream") ||
        !step(stream->InitializeFromFilename(path.c_str(), GENERIC_WRITE), "stream") ||
        !step(factory()->CreateEncoder(kCtContainer, nullptr, encoder.out()), "CreateEncoder") ||
        !step(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), "Initialize") ||
        !step(encoder->CreateNewFrame(frame.out(), &options), "CreateNewFrame")) {
        return e;
    }
    if (options != nullptr) {
        options->Release();
        options = nullptr;
    }
    e.format = format;
    const UINT first = rows / 2;
    if (!step(frame->Initialize(nullptr), "frame Initialize")) {
        return e;
    }
    if (metadata) {
        Ref<IWICMetadataQueryWriter> writer;
        if (!step(frame->GetMetadataQueryWriter(writer.out()), "GetMetadataQueryWriter")) {
            return e;
        }
        metadata(writer.p);
    }
    if (!step(frame->SetSize(width, height), "SetSize") ||
        !step(frame->SetPixelFormat(&e.format), "SetPixelFormat") ||
        (dpi > 0 && !step(frame->SetResolution(dpi, dpi / 2), "SetResolution")) ||
        !step(frame->WritePixels(first, stride, static_cast<UINT>(stride * first),
                                 const_cast<BYTE*>(pixels.data())),
              "WritePixels") ||
        !step(frame->WritePixels(rows - first, stride,
                                 static_cast<UINT>(pixels.size() - stride * first),
                                 const_cast<BYTE*>(pixels.data()) + stride * first),
              "WritePixels") ||
        !step(frame->Commit(), "frame Commit") || !step(encoder->Commit(), "Commit")) {
        return e;
    }
    return e;
}

// Pixels of a test pattern: `bytes` a pixel, rows of `stride` bytes.
std::vector<uint8_t> pattern(UINT width, UINT height, UINT bytes, UINT stride) {
    std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0xee);
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width * bytes; ++x) {
            pixels[y * stride + x] = static_cast<uint8_t>(x * 37 + y * 11 + 5);
        }
    }
    return pixels;
}

// Each encode read back through the decoder: the same size, the format
// SetPixelFormat answered, the resolution given, the same pixels.
TEST(Encoder, WritesWhatTheDecoderReadsBack) {
    struct Case {
        const char* what;
        UINT width, height;
        GUID asked;
        GUID answered;
        double dpi;
        UINT padding; // bytes after each row in the caller's buffer
    };
    const Case cases[] = {
        {"RGB, odd width", 5, 3, GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat24bppBGR, 300, 0},
        {"RGB, even width, padded stride", 6, 4, GUID_WICPixelFormat24bppBGR,
         GUID_WICPixelFormat24bppBGR, 72, 5},
        {"gray, odd width", 7, 2, GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat8bppGray, 150, 1},
        {"gray, no resolution", 4, 4, GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat8bppGray, 0,
         0},
        {"BGRA answered with BGR", 3, 3, GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat24bppBGR,
         200, 0},
        {"16-bit gray answered with 8-bit gray", 3, 2, GUID_WICPixelFormat16bppGray,
         GUID_WICPixelFormat8bppGray, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UINT bytes = c.answered == GUID_WICPixelFormat8bppGray ? 1 : 3;
        const UINT stride = c.width * bytes + c.padding;
        const std::vector<uint8_t> pixels = pattern(c.width, c.height, bytes, stride);
        const std::wstring file = tempFile(L"encoded.sct");
        const Encoded e = encode(file, c.width, c.height, c.asked, c.dpi, pixels, stride, c.height);
        ASSERT_EQ(e.result, S_OK) << e.step << ": " << e.words;
        EXPECT_TRUE(e.format == c.answered);
        const Decoded d = decode(file);
        DeleteFileW(file.c_str());
        ASSERT_EQ(d.result, S_OK) << d.words;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        EXPECT_TRUE(d.format == c.answered);
        if (c.dpi > 0) {
            EXPECT_NEAR(d.xResolution, c.dpi, 0.01);
            EXPECT_NEAR(d.yResolution, c.dpi / 2, 0.01);
        }
        std::vector<uint8_t> packed;
        for (UINT y = 0; y < c.height; ++y) {
            packed.insert(packed.end(), pixels.begin() + y * stride,
                          pixels.begin() + y * stride + c.width * bytes);
        }
        EXPECT_EQ(d.native, packed);
    }
}

#ifdef CT_WIC_CTCONV
// A binary PPM (3 bytes a pixel, red first) or PGM of rows packed at
// `stride` in WIC's order (blue first).
std::string netpbm(UINT width, UINT height, UINT bytes, const std::vector<uint8_t>& pixels,
                   UINT stride) {
    std::string out = (bytes == 1 ? "P5\n" : "P6\n") + std::to_string(width) + " " +
                      std::to_string(height) + "\n255\n";
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const uint8_t* p = pixels.data() + y * stride + x * bytes;
            if (bytes == 1) {
                out.push_back(static_cast<char>(p[0]));
            } else {
                out.push_back(static_cast<char>(p[2]));
                out.push_back(static_cast<char>(p[1]));
                out.push_back(static_cast<char>(p[0]));
            }
        }
    }
    return out;
}
#endif

// The file the encoder writes is the file ctconv.exe (the same build's)
// writes of the same pixels with the same facts: the same name (the one
// given as the frame's title, else "image", which the encoder writes when
// none is), the same resolution, gray kept gray.
TEST(Encoder, WritesTheBytesCtconvWritesOfTheSamePixels) {
#ifndef CT_WIC_CTCONV
    GTEST_SKIP() << "this build has no ctconv.exe (it needs the MinGW image libraries)";
#else
    struct Case {
        const char* what;
        UINT width, height;
        GUID format;
        double dpi;          // 0: none given
        const wchar_t* name; // the frame's title; null: none given
    };
    const Case cases[] = {
        {"RGB, odd width", 5, 3, GUID_WICPixelFormat24bppBGR, 300, nullptr},
        {"RGB, even width, rows of many blocks", 64, 48, GUID_WICPixelFormat24bppBGR, 72, nullptr},
        {"gray, odd width", 7, 5, GUID_WICPixelFormat8bppGray, 150, nullptr},
        {"gray, even width, no resolution", 8, 2, GUID_WICPixelFormat8bppGray, 0, nullptr},
        {"RGB, one pixel, a fractional resolution", 1, 1, GUID_WICPixelFormat24bppBGR, 254.5,
         nullptr},
        {"RGB, a title with Latin-1 letters", 3, 2, GUID_WICPixelFormat24bppBGR, 300,
         L"Caf\u00e9 proof \u00bd"},
        {"gray, a title of the field's whole length", 2, 2, GUID_WICPixelFormat8bppGray, 200,
         L"0123456789012345678901234567890123456789012345678901234567890123456789012345678\u00ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UINT bytes = c.format == GUID_WICPixelFormat8bppGray ? 1 : 3;
        const UINT stride = c.width * bytes;
        const std::vector<uint8_t> pixels = pattern(c.width, c.height, bytes, stride);
        const std::wstring wic = tempFile(L"wic.sct");
        const std::wstring input = tempFile(bytes == 1 ? L"in.pgm" : L"in.ppm");
        const std::wstring ctconv = tempFile(L"ctconv.sct");
        MetadataStep title;
        if (c.name != nullptr) {
            title = [&c](IWICMetadataQueryWriter* writer) {
                PROPVARIANT value;
                PropVariantInit(&value);
                value.vt = VT_LPWSTR;
                value.pwszVal = const_cast<LPWSTR>(c.name);
                EXPECT_EQ(writer->SetMetadataByName(L"System.Title", &value), S_OK) << errorWords();
            };
        }
        const Encoded e =
            encode(wic, c.width, c.height, c.format, c.dpi, pixels, stride, c.height, title);
        ASSERT_EQ(e.result, S_OK) << e.step << ": " << e.words;
        writeFile(input, netpbm(c.width, c.height, bytes, pixels, stride));
        std::wstring command = L"\"" + ownFolder() + L"\\ctconv.exe\" encode -q --name \"" +
                               (c.name != nullptr ? c.name : L"image") + L"\"";
        if (bytes == 1) {
            command += L" --keep-gray";
        }
        if (c.dpi > 0) {
            wchar_t resolution[64];
            swprintf(resolution, 64, L" --resolution %gx%g", c.dpi, c.dpi / 2);
            command += resolution;
        }
        command += L" -- \"" + input + L"\" \"" + ctconv + L"\"";
        const DWORD code = run(command);
        const std::string ours = readFile(wic);
        const std::string theirs = readFile(ctconv);
        DeleteFileW(wic.c_str());
        DeleteFileW(input.c_str());
        DeleteFileW(ctconv.c_str());
        ASSERT_EQ(code, 0u) << narrow(command);
        ASSERT_EQ(ours.size(), theirs.size());
        size_t first = 0;
        while (first < ours.size() && ours[first] == theirs[first]) {
            ++first;
        }
        EXPECT_EQ(first, ours.size()) << "the files differ from byte " << first;
    }
#endif
}

// Every refusal comes before the stream's first byte: the file the stream
// was made on is left empty.
TEST(Encoder, RefusesBeforeTheFirstByte) {
    struct Case {
        const char* what;
        UINT width, height;
        double dpi;
        UINT rows; // rows written
        HRESULT result;
        const char* step;
    };
    const Case cases[] = {
        {"no pixels", 0, 3, 300, 0, E_INVALIDARG, "SetSize"},
        {"a resolution of zero", 4, 3, -1, 3, E_INVALIDARG, "SetResolution"},
        {"fewer rows than the height", 4, 3, 300, 2, WINCODEC_ERR_FRAMEMISSING, "frame Commit"},
        {"more rows than the height", 4, 3, 300, 5, WINCODEC_ERR_CODECTOOMANYSCANLINES,
         "WritePixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UINT stride = (c.width > 0 ? c.width : 1) * 3;
        const std::vector<uint8_t> pixels = pattern(c.width, c.rows, 3, stride);
        const std::wstring file = tempFile(L"refused.sct");
        const Encoded e = encode(file, c.width, c.height, GUID_WICPixelFormat24bppBGR,
                                 c.dpi < 0 ? 0.0001 : c.dpi, pixels, stride, c.rows);
        EXPECT_EQ(e.result, c.result) << e.step << ": " << e.words;
        EXPECT_EQ(e.step, c.step);
        EXPECT_FALSE(e.words.empty());
        EXPECT_EQ(readFile(file), "");
        DeleteFileW(file.c_str());
    }
}

// WriteSource of a 32bppBGRA bitmap: the frame takes its size, answers
// 24bppBGR, and WIC's conversion drops the alpha.
TEST(Encoder, WritesASourceConvertedToTheFilesFormat) {
    const UINT width = 3;
    const UINT height = 2;
    std::vector<uint8_t> bgra(width * height * 4);
    for (size_t i = 0; i < bgra.size(); ++i) {
        bgra[i] = static_cast<uint8_t>(i % 4 == 3 ? 0xff : i * 13 + 1);
    }
    Ref<IWICBitmap> bitmap;
    ASSERT_EQ(factory()->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA,
                                                width * 4, static_cast<UINT>(bgra.size()),
                                                bgra.data(), bitmap.out()),
              S_OK);
    const std::wstring file = tempFile(L"source.sct");
    {
        Ref<IWICStream> stream;
        Ref<IWICBitmapEncoder> encoder;
        Ref<IWICBitmapFrameEncode> frame;
        ASSERT_EQ(factory()->CreateStream(stream.out()), S_OK);
        ASSERT_EQ(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE), S_OK);
        ASSERT_EQ(factory()->CreateEncoder(kCtContainer, nullptr, encoder.out()), S_OK);
        ASSERT_EQ(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), S_OK);
        ASSERT_EQ(encoder->CreateNewFrame(frame.out(), nullptr), S_OK);
        ASSERT_EQ(frame->Initialize(nullptr), S_OK);
        ASSERT_EQ(frame->WriteSource(bitmap.p, nullptr), S_OK) << errorWords();
        ASSERT_EQ(frame->Commit(), S_OK) << errorWords();
        ASSERT_EQ(encoder->Commit(), S_OK);
    }
    const Decoded d = decode(file);
    DeleteFileW(file.c_str());
    ASSERT_EQ(d.result, S_OK) << d.words;
    EXPECT_EQ(d.width, width);
    EXPECT_EQ(d.height, height);
    EXPECT_TRUE(d.format == GUID_WICPixelFormat24bppBGR);
    std::vector<uint8_t> bgr;
    for (size_t i = 0; i < bgra.size(); ++i) {
        if (i % 4 != 3) {
            bgr.push_back(bgra[i]);
        }
    }
    EXPECT_EQ(d.native, bgr);
}

// One frame to a file; the frame's rows only once its size and format are
// set.
TEST(Encoder, RefusesASecondFrameAndRowsBeforeTheFormat) {
    Ref<IWICStream> stream;
    Ref<IWICBitmapEncoder> encoder;
    Ref<IWICBitmapFrameEncode> frame;
    Ref<IWICBitmapFrameEncode> second;
    const std::wstring file = tempFile(L"frames.sct");
    ASSERT_EQ(factory()->CreateStream(stream.out()), S_OK);
    ASSERT_EQ(stream->InitializeFromFilename(file.c_str(), GENERIC_WRITE), S_OK);
    ASSERT_EQ(factory()->CreateEncoder(kCtContainer, nullptr, encoder.out()), S_OK);
    GUID container{};
    EXPECT_EQ(encoder->GetContainerFormat(&container), S_OK);
    EXPECT_TRUE(container == kCtContainer);
    ASSERT_EQ(encoder->Initialize(stream.p, WICBitmapEncoderNoCache), S_OK);
    ASSERT_EQ(encoder->CreateNewFrame(frame.out(), nullptr), S_OK);
    EXPECT_TRUE(FAILED(encoder->CreateNewFrame(second.out(), nullptr)));
    ASSERT_EQ(frame->Initialize(nullptr), S_OK);
    ASSERT_EQ(frame->SetSize(2, 2), S_OK);
    BYTE row[6] = {};
    EXPECT_EQ(frame->WritePixels(1, 6, 6, row), WINCODEC_ERR_WRONGSTATE);
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);
    frame.reset();
    encoder.reset();
    stream.reset();
    EXPECT_EQ(readFile(file), "");
    DeleteFileW(file.c_str());
}

// The frame's metadata of a file: what each name gives (its HRESULT and
// text) and the names the reader's enumerator lists.
struct Metadata {
    HRESULT result = S_OK; // of GetFrame and GetMetadataQueryReader
    std::vector<std::wstring> listed;
    Ref<IWICMetadataQueryReader> reader;
    HRESULT text(const wchar_t* name, std::wstring* value) const {
        PROPVARIANT v;
        PropVariantInit(&v);
        const HRESULT result = reader->GetMetadataByName(name, &v);
        if (SUCCEEDED(result)) {
            EXPECT_EQ(v.vt, VT_LPWSTR) << narrow(name);
            if (v.vt == VT_LPWSTR) {
                *value = v.pwszVal;
            }
        }
        PropVariantClear(&v);
        return result;
    }
};

void readMetadata(const std::wstring& path, Metadata* m) {
    Ref<IWICBitmapDecoder> decoder;
    Ref<IWICBitmapFrameDecode> frame;
    Ref<IEnumString> names;
    if (FAILED(m->result = factory()->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ,
                                                                WICDecodeMetadataCacheOnDemand,
                                                                decoder.out())) ||
        FAILED(m->result = decoder->GetFrame(0, frame.out())) ||
        FAILED(m->result = frame->GetMetadataQueryReader(m->reader.out())) ||
        FAILED(m->result = m->reader->GetEnumerator(names.out()))) {
        return;
    }
    LPOLESTR name = nullptr;
    ULONG got = 0;
    while (names->Next(1, &name, &got) == S_OK && got == 1) {
        m->listed.push_back(name);
        CoTaskMemFree(name);
    }
}

// The header's name field, Latin-1 bytes as stored, is the frame's title
// under "System.Title" and "/name" (in any case of letters), as UTF-16; an
// empty field is no metadata at all; every other name is not found.
TEST(Metadata, GivesTheNameFieldAsTheTitle) {
    struct Case {
        const char* what;
        std::string field; // the name field's bytes, zero filled after
        std::wstring name; // empty: the file has no name
    };
    const Case cases[] = {
        {"ASCII, space filled", "Scan 12 of the proofs" + std::string(59, ' '),
         L"Scan 12 of the proofs"},
        {"Latin-1 bytes above 127", "Caf\xe9 \xd7 \xdf\xff", L"Caf\u00e9 \u00d7 \u00df\u00ff"},
        {"the whole field, no terminator", std::string(79, 'n') + "\xe5",
         std::wstring(79, L'n') + L"\u00e5"},
        {"empty", "", L""},
        {"only spaces", std::string(80, ' '), L""},
    };
    const std::string base = readFile(regressionFolder() + L"\\rgb-odd-width-padded.sct");
    ASSERT_GE(base.size(), size_t(ct::file::kNameOffset + ct::file::kNameLength));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = base;
        bytes.replace(ct::file::kNameOffset, ct::file::kNameLength,
                      std::string(ct::file::kNameLength, '\0'));
        bytes.replace(ct::file::kNameOffset, c.field.size(), c.field);
        const std::wstring file = tempFile(L"named.sct");
        writeFile(file, bytes);
        {
            Metadata m;
            readMetadata(file, &m);
            ASSERT_EQ(m.result, S_OK) << std::hex << m.result << " " << errorWords();
            GUID container{};
            EXPECT_EQ(m.reader->GetContainerFormat(&container), S_OK);
            EXPECT_TRUE(container == kCtContainer);
            for (const wchar_t* name : {L"System.Title", L"/name", L"system.title", L"/NAME"}) {
                std::wstring value;
                const HRESULT result = m.text(name, &value);
                if (c.name.empty()) {
                    EXPECT_EQ(result, WINCODEC_ERR_PROPERTYNOTFOUND) << narrow(name);
                } else {
                    EXPECT_EQ(result, S_OK) << narrow(name);
                    EXPECT_EQ(value, c.name) << narrow(name);
                }
                EXPECT_EQ(m.reader->GetMetadataByName(name, nullptr),
                          c.name.empty() ? WINCODEC_ERR_PROPERTYNOTFOUND : S_OK);
            }
            for (const wchar_t* name :
                 {L"System.Subject", L"System.Comment", L"System.Titl", L"System.Title2",
                  L"/name/x", L"name", L"/", L"", L"/app1/ifd/{ushort=270}"}) {
                std::wstring value;
                EXPECT_EQ(m.text(name, &value), WINCODEC_ERR_PROPERTYNOTFOUND) << narrow(name);
            }
            const std::vector<std::wstring> listed =
                c.name.empty() ? std::vector<std::wstring>{}
                               : std::vector<std::wstring>{L"System.Title", L"/name"};
            EXPECT_EQ(m.listed, listed);
        }
        DeleteFileW(file.c_str());
    }
}

// The reader's location and its enumerator's cursor, as COM callers use
// them: a length asked first, a short buffer refused, Skip, Reset, Clone.
TEST(Metadata, AnswersLocationAndEnumeratesAsComCallersAsk) {
    std::string bytes = readFile(regressionFolder() + L"\\gray-odd-width-padded.sct");
    ASSERT_GE(bytes.size(), size_t(ct::file::kNameOffset + ct::file::kNameLength));
    bytes.replace(ct::file::kNameOffset, ct::file::kNameLength,
                  "plate" + std::string(ct::file::kNameLength - 5, '\0'));
    const std::wstring file = tempFile(L"located.sct");
    writeFile(file, bytes);
    {
        Metadata m;
        readMetadata(file, &m);
        ASSERT_EQ(m.result, S_OK) << std::hex << m.result;
        UINT length = 0;
        EXPECT_EQ(m.reader->GetLocation(0, nullptr, &length), S_OK);
        EXPECT_EQ(length, 2u);
        WCHAR location[4] = {L'?', L'?', L'?', L'?'};
        EXPECT_EQ(m.reader->GetLocation(1, location, &length), WINCODEC_ERR_INSUFFICIENTBUFFER);
        EXPECT_EQ(m.reader->GetLocation(4, location, &length), S_OK);
        EXPECT_EQ(std::wstring(location), L"/");
        EXPECT_EQ(m.reader->GetMetadataByName(nullptr, nullptr), E_INVALIDARG);

        Ref<IEnumString> names;
        ASSERT_EQ(m.reader->GetEnumerator(names.out()), S_OK);
        LPOLESTR got[3] = {};
        ULONG count = 0;
        EXPECT_EQ(names->Next(3, got, &count), S_FALSE);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(std::wstring(got[0]), L"System.Title");
        EXPECT_EQ(std::wstring(got[1]), L"/name");
        CoTaskMemFree(got[0]);
        CoTaskMemFree(got[1]);
        EXPECT_EQ(names->Reset(), S_OK);
        EXPECT_EQ(names->Skip(1), S_OK);
        Ref<IEnumString> copy;
        ASSERT_EQ(names->Clone(copy.out()), S_OK);
        EXPECT_EQ(names->Skip(2), S_FALSE);
        EXPECT_EQ(copy->Next(1, got, nullptr), S_OK);
        EXPECT_EQ(std::wstring(got[0]), L"/name");
        CoTaskMemFree(got[0]);
        EXPECT_EQ(copy->Next(1, got, &count), S_FALSE);
        EXPECT_EQ(count, 0u);
    }
    DeleteFileW(file.c_str());
}

// The encoder's frame takes the name field as its title, through its
// metadata writer; what the field cannot hold is refused there, in words,
// and the file is written with the name "image" as when none is given.
TEST(Metadata, TheEncoderTakesTheNameFieldAsTheTitle) {
    struct Case {
        const char* what;
        const wchar_t* name; // the name it is set under
        VARTYPE type;
        std::wstring wide;  // the value as VT_LPWSTR
        std::string narrow; // the value as VT_LPSTR (or VT_UI4: any)
        HRESULT result;
        std::wstring read; // the name the decoder then gives
    };
    const Case cases[] = {
        {"UTF-16 under System.Title", L"System.Title", VT_LPWSTR, L"Scan 7", "", S_OK, L"Scan 7"},
        {"Latin-1 letters under /name", L"/name", VT_LPWSTR, L"Gr\u00fc\u00dfe", "", S_OK,
         L"Gr\u00fc\u00dfe"},
        {"code-page text, the name in another case", L"system.TITLE", VT_LPSTR, L"", "plain text",
         S_OK, L"plain text"},
        {"a character outside Latin-1", L"System.Title", VT_LPWSTR, L"\u20ac 5", "",
         WINCODEC_ERR_VALUEOUTOFRANGE, L"image"},
        {"longer than the field", L"System.Title", VT_LPWSTR, std::wstring(81, L'x'), "",
         WINCODEC_ERR_VALUEOUTOFRANGE, L"image"},
        {"empty", L"System.Title", VT_LPWSTR, L"", "", WINCODEC_ERR_VALUEOUTOFRANGE, L"image"},
        {"a number", L"System.Title", VT_UI4, L"", "", WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE,
         L"image"},
        {"a name the file has no field for", L"System.Subject", VT_LPWSTR, L"x", "",
         WINCODEC_ERR_PROPERTYNOTSUPPORTED, L"image"},
    };
    const std::vector<uint8_t> pixels = pattern(3, 2, 3, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring file = tempFile(L"titled.sct");
        const Encoded e =
            encode(file, 3, 2, GUID_WICPixelFormat24bppBGR, 300, pixels, 9, 2,
                   [&c](IWICMetadataQueryWriter* writer) {
                       PROPVARIANT value;
                       PropVariantInit(&value);
                       value.vt = c.type;
                       if (c.type == VT_LPWSTR) {
                           value.pwszVal = const_cast<LPWSTR>(c.wide.c_str());
                       } else if (c.type == VT_LPSTR) {
                           value.pszVal = const_cast<LPSTR>(c.narrow.c_str());
                       } else {
                           value.ulVal = 7;
                       }
                       EXPECT_EQ(writer->SetMetadataByName(c.name, &value), c.result);
                       if (FAILED(c.result)) {
                           EXPECT_NE(errorWords(), "");
                           EXPECT_EQ(writer->GetMetadataByName(L"System.Title", nullptr),
                                     WINCODEC_ERR_PROPERTYNOTFOUND);
                           return;
                       }
                       PROPVARIANT back;
                       PropVariantInit(&back);
                       EXPECT_EQ(writer->GetMetadataByName(L"/name", &back), S_OK);
                       EXPECT_EQ(back.vt, VT_LPWSTR);
                       if (back.vt == VT_LPWSTR) {
                           EXPECT_EQ(std::wstring(back.pwszVal), c.read);
                       }
                       PropVariantClear(&back);
                   });
        ASSERT_EQ(e.result, S_OK) << e.step << ": " << e.words;
        {
            Metadata m;
            readMetadata(file, &m);
            ASSERT_EQ(m.result, S_OK) << std::hex << m.result;
            std::wstring value;
            EXPECT_EQ(m.text(L"System.Title", &value), S_OK);
            EXPECT_EQ(value, c.read);
        }
        DeleteFileW(file.c_str());
    }
}

// A title removed before the frame's Commit is not written.
TEST(Metadata, TheEncoderForgetsARemovedTitle) {
    const std::vector<uint8_t> pixels = pattern(2, 2, 1, 2);
    const std::wstring file = tempFile(L"untitled.sct");
    const Encoded e = encode(
        file, 2, 2, GUID_WICPixelFormat8bppGray, 100, pixels, 2, 2,
        [](IWICMetadataQueryWriter* writer) {
            EXPECT_EQ(writer->RemoveMetadataByName(L"System.Title"), WINCODEC_ERR_PROPERTYNOTFOUND);
            PROPVARIANT value;
            PropVariantInit(&value);
            value.vt = VT_LPWSTR;
            value.pwszVal = const_cast<LPWSTR>(L"draft");
            EXPECT_EQ(writer->SetMetadataByName(L"/name", &value), S_OK);
            EXPECT_EQ(writer->RemoveMetadataByName(L"System.Subject"),
                      WINCODEC_ERR_PROPERTYNOTFOUND);
            EXPECT_EQ(writer->RemoveMetadataByName(L"System.Title"), S_OK);
            EXPECT_EQ(writer->GetMetadataByName(L"/name", nullptr), WINCODEC_ERR_PROPERTYNOTFOUND);
        });
    ASSERT_EQ(e.result, S_OK) << e.step << ": " << e.words;
    {
        Metadata m;
        readMetadata(file, &m);
        ASSERT_EQ(m.result, S_OK) << std::hex << m.result;
        std::wstring value;
        EXPECT_EQ(m.text(L"/name", &value), S_OK);
        EXPECT_EQ(value, L"image");
    }
    DeleteFileW(file.c_str());
}

// The encoder's query writer is its own query reader and IUnknown, one
// pointer for all three, and answers no other interface.
TEST(Metadata, TheEncodersWriterAnswersItsReaderAndUnknown) {
    const std::vector<uint8_t> pixels = pattern(2, 2, 1, 2);
    const std::wstring file = tempFile(L"interfaces.sct");
    const Encoded e =
        encode(file, 2, 2, GUID_WICPixelFormat8bppGray, 100, pixels, 2, 2,
               [](IWICMetadataQueryWriter* writer) {
                   for (const IID* iid : {&IID_IUnknown, &IID_IWICMetadataQueryReader,
                                          &IID_IWICMetadataQueryWriter}) {
                       void* object = nullptr;
                       ASSERT_EQ(writer->QueryInterface(*iid, &object), S_OK);
                       EXPECT_EQ(object, static_cast<void*>(writer));
                       static_cast<IUnknown*>(object)->Release();
                   }
                   void* object = &object;
                   EXPECT_EQ(writer->QueryInterface(IID_IStream, &object), E_NOINTERFACE);
                   EXPECT_EQ(object, nullptr);
               });
    ASSERT_EQ(e.result, S_OK) << e.step << ": " << e.words;
    DeleteFileW(file.c_str());
}

// A check of the registry outside any test case: its failure in words.
// A stream in memory, as a program hands WIC one it holds itself: it counts
// the bytes read from it, and may refuse to seek, to say its size, or to read
// from an offset on.
class MemoryStream final : public IStream {
public:
    MemoryStream(std::string bytes, bool seeks, bool sizes, int64_t failFrom)
        : bytes_(std::move(bytes)), seeks_(seeks), sizes_(sizes), failFrom_(failFrom) {}
    int64_t bytesRead() const { return read_.load(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
            *object = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; } // on the test's stack
    HRESULT STDMETHODCALLTYPE Read(void* out, ULONG count, ULONG* got) override {
        if (failFrom_ >= 0 && position_ >= failFrom_) {
            return STG_E_READFAULT;
        }
        const size_t at = std::min(static_cast<size_t>(position_), bytes_.size());
        const size_t n = std::min<size_t>(count, bytes_.size() - at);
        memcpy(out, bytes_.data() + at, n);
        position_ += static_cast<int64_t>(n);
        read_ += static_cast<int64_t>(n);
        if (got != nullptr) {
            *got = static_cast<ULONG>(n);
        }
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        if (!seeks_) {
            return STG_E_INVALIDFUNCTION;
        }
        const int64_t base = origin == STREAM_SEEK_SET   ? 0
                             : origin == STREAM_SEEK_CUR ? position_
                                                         : static_cast<int64_t>(bytes_.size());
        if (base + move.QuadPart < 0) {
            return STG_E_INVALIDFUNCTION;
        }
        position_ = base + move.QuadPart;
        if (now != nullptr) {
            now->QuadPart = static_cast<ULONGLONG>(position_);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                     ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* status, DWORD) override {
        if (!sizes_) {
            return E_NOTIMPL;
        }
        *status = STATSTG{};
        status->type = STGTY_STREAM;
        status->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::string bytes_;
    bool seeks_;
    bool sizes_;
    int64_t failFrom_;
    int64_t position_ = 0;
    std::atomic<int64_t> read_{0};
    std::atomic<ULONG> references_{1};
};

// A stream that seeks and says its size is read in place: Initialize reads
// the header and the module's probe, not the file, and the pixels are read
// from it by whichever thread asks. Any other stream is copied whole first.
// Either way the frame gives what a decode by name gives, and a stream that
// fails under the read is a failure in words.
TEST(Streams, ASeekableStreamIsReadInPlaceAndAnyOtherCopiedFirst) {
    const UINT width = 301;
    const UINT height = 200;
    const std::wstring path = tempFile(L"stream.sct");
    const Encoded made = encode(path, width, height, GUID_WICPixelFormat24bppBGR, 300,
                                pattern(width, height, 3, width * 3), width * 3, height);
    ASSERT_EQ(made.result, S_OK) << made.step << ": " << made.words;
    const Decoded byName = decode(path);
    ASSERT_EQ(byName.result, S_OK) << byName.words;
    const std::string bytes = readFile(path);
    DeleteFileW(path.c_str());
    const int64_t size = static_cast<int64_t>(bytes.size());
    struct Case {
        const char* what;
        bool seeks;
        bool sizes;
        int64_t failFrom; // -1: never
        bool inPlace;
    };
    const Case cases[] = {
        {"seeks and says its size", true, true, -1, true},
        {"says no size", true, false, -1, false},
        {"cannot seek", false, true, -1, false},
        {"fails reading its pixel data", true, true, size / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MemoryStream stream(bytes, c.seeks, c.sizes, c.failFrom);
        {
            Ref<IWICBitmapDecoder> decoder;
            ASSERT_EQ(factory()->CreateDecoder(kCtContainer, nullptr, decoder.out()), S_OK);
            ASSERT_EQ(decoder->Initialize(&stream, WICDecodeMetadataCacheOnDemand), S_OK)
                << errorWords();
            if (c.inPlace) {
                EXPECT_LT(stream.bytesRead(), size / 4) << "the file was copied";
            } else {
                EXPECT_EQ(stream.bytesRead(), size);
            }
            Ref<IWICBitmapFrameDecode> frame;
            ASSERT_EQ(decoder->GetFrame(0, frame.out()), S_OK);
            // The pixels on another thread than the one that initialised.
            std::vector<uint8_t> pixels(byName.native.size());
            HRESULT result = E_FAIL;
            std::string words;
            std::thread([&] {
                result = frame->CopyPixels(nullptr, width * 3, static_cast<UINT>(pixels.size()),
                                           pixels.data());
                words = FAILED(result) ? errorWords() : std::string();
            }).join();
            if (c.failFrom >= 0) {
                EXPECT_TRUE(FAILED(result));
                EXPECT_FALSE(words.empty());
                continue;
            }
            ASSERT_EQ(result, S_OK) << words;
            EXPECT_TRUE(pixels == byName.native);
            if (c.inPlace) {
                EXPECT_LT(stream.bytesRead(), 2 * size) << "the file was read more than once";
            }
            // A scaled decode from the same stream.
            Ref<IWICBitmapSourceTransform> transform;
            ASSERT_EQ(frame->QueryInterface(kIidWicBitmapSourceTransform,
                                            reinterpret_cast<void**>(transform.out())),
                      S_OK);
            std::vector<uint8_t> scaled(30 * 20 * 3);
            ASSERT_EQ(transform->CopyPixels(nullptr, 30, 20, nullptr, WICBitmapTransformRotate0,
                                            30 * 3, static_cast<UINT>(scaled.size()),
                                            scaled.data()),
                      S_OK)
                << errorWords();
            EXPECT_TRUE(scaled == boxMean(byName, 30, 20, 3));
        }
        // WIC and the decoder gave back every reference they took.
        EXPECT_EQ(stream.AddRef(), 2u);
        stream.Release();
    }
}

bool check(bool ok, const std::string& what) {
    if (!ok) {
        fprintf(stderr, "registry: %s\n", what.c_str());
    }
    return ok;
}
bool checkText(const std::wstring& path, const wchar_t* name, const std::string& value) {
    const std::string held = textValue(path, name);
    return check(held == value, narrow(path) + " " + (name ? narrow(name) : "(default)") + " is " +
                                    held + ", not " + value);
}

// After regsvr32: the extension keys as the codec writes them, another
// program's value kept.
bool registered() {
    bool ok = checkText(L".ct", L"Content Type", "image/x-sct");
    ok &= checkText(L".ct", L"PerceivedType", "image");
    ok &= checkText(L".sct", L"PerceivedType", "image");
    ok &= checkText(L".sct", L"Content Type", "text/scriptlet");
    ok &= checkText(L".sct\\ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}", nullptr,
                    "{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}");
    ok &= check(keyExists(HKEY_CLASSES_ROOT, kInstanceKey), "no decoder category entry");
    ok &= check(keyExists(HKEY_CLASSES_ROOT, kEncoderInstanceKey), "no encoder category entry");
    ok &= checkText(kEncoderClassKey, L"ContainerFormat", "{80026F25-F6C7-4367-8C40-F6BBD0CEB293}");
    return ok;
}

// After regsvr32 /u: every key of the codec gone, .sct's values set up
// before the registration (as Windows has them for script components) kept,
// and the factory no longer finds a decoder for a CT file.
bool unregistered() {
    bool ok = check(!keyExists(HKEY_CLASSES_ROOT, kClassKey), "the decoder's class is left");
    ok &= check(!keyExists(HKEY_CLASSES_ROOT, kInstanceKey), "the category entry is left");
    ok &= check(!keyExists(HKEY_CLASSES_ROOT, kEncoderClassKey), "the encoder's class is left");
    ok &= check(!keyExists(HKEY_CLASSES_ROOT, kEncoderInstanceKey),
                "the encoder category entry is left");
    ok &= check(!keyExists(HKEY_CLASSES_ROOT, L".ct"), ".ct is left");
    ok &= checkText(L".sct", nullptr, "scriptletfile");
    ok &= checkText(L".sct", L"Content Type", "text/scriptlet");
    ok &= checkText(L".sct", L"PerceivedType", "(absent)");
    ok &= check(!keyExists(HKEY_CLASSES_ROOT, L".sct\\ShellEx"), ".sct\\ShellEx is left");
    const Decoded d = decode(regressionFolder() + L"\\rgb-odd-width-padded.sct");
    ok &= check(d.result == WINCODEC_ERR_COMPONENTNOTFOUND, "a CT file is still decoded");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        fprintf(stderr, "CoInitializeEx failed\n");
        return 1;
    }
    // Another program's values in an extension key the codec also writes.
    const bool sctWasThere = keyExists(HKEY_CLASSES_ROOT, L".sct");
    if (!sctWasThere) {
        setTextValue(L".sct", nullptr, L"scriptletfile");
        setTextValue(L".sct", L"Content Type", L"text/scriptlet");
    }
    int status = 1;
    const DWORD code = regsvr32(false);
    if (code != 0) {
        fprintf(stderr, "regsvr32 ctwic.dll failed: %lu\n", static_cast<unsigned long>(code));
    } else if (factory() == nullptr) {
        fprintf(stderr, "no imaging factory\n");
    } else {
        const bool keys = registered();
        status = RUN_ALL_TESTS();
        if (!keys) {
            status = 1;
        }
    }
    factory(); // made before the codec goes, released after
    const bool gone = regsvr32(true) == 0 && (sctWasThere || unregistered());
    if (!gone) {
        status = 1;
    }
    if (!sctWasThere) {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, L".sct");
    }
    if (factory() != nullptr) {
        factory()->Release();
    }
    CoUninitialize();
    return status;
}
