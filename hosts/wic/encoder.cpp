// SPDX-License-Identifier: MIT
#include "hosts/wic/encoder.h"

#include <objidl.h>
#include <oleauto.h>
#include <wincodec.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "base/interface/windows_names.h"
#include "hostcore/failure.h"
#include "hostcore/locate.h"
#include "hostcore/module.h"
#include "hostcore/resolution.h"
#include "hostcore/save.h"
#include "hosts/wic/error_info.h"
#include "hosts/wic/guids.h"
#include "hosts/wic/metadata.h"
#include "hosts/wic/unknown.h"

namespace ct::wic {
namespace {

using ct::client::Failure;
using ct::client::FailureKind;

// The words of a failure in the calling thread's COM error information.
HRESULT failedWith(HRESULT result, const std::string& words) {
    return failedWithWords(result, words, IID_IWICBitmapEncoder);
}

HRESULT failed(const Failure& failure) {
    switch (failure.kind) {
    case FailureKind::Memory:
        return failedWith(E_OUTOFMEMORY, failure.words);
    case FailureKind::Value:
        return failedWith(E_INVALIDARG, failure.words);
    default:
        return failedWith(E_FAIL, failure.words);
    }
}

// The filter module, found beside this DLL, loaded once for the process.
const ct::client::Module* sharedModule(std::string* error) {
    return ct::client::processModule(ct::client::CallingBinary::SharedObject, "ctfilter.dll",
                                     error);
}

// A private temporary file's name, removed when it goes.
class Temporary {
public:
    Temporary() = default;
    ~Temporary() {
        if (!path_.empty()) {
            DeleteFileW(path_.c_str());
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    bool create() {
        wchar_t folder[MAX_PATH + 2] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
        wchar_t name[MAX_PATH + 16] = {};
        if (length == 0 || length > MAX_PATH + 1 ||
            GetTempFileNameW(folder, L"ctw", 0, name) == 0) {
            return false;
        }
        path_ = name;
        return true;
    }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// The whole file at `path` written into `stream` at its position.
HRESULT copyIntoStream(const std::wstring& path, IStream* stream) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return failedWith(HRESULT_FROM_WIN32(GetLastError()), "the written file cannot be read");
    }
    std::vector<uint8_t> block(1 << 20);
    HRESULT result = S_OK;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, block.data(), static_cast<DWORD>(block.size()), &got, nullptr)) {
            result =
                failedWith(HRESULT_FROM_WIN32(GetLastError()), "the written file cannot be read");
            break;
        }
        if (got == 0) {
            break;
        }
        ULONG written = 0;
        result = stream->Write(block.data(), got, &written);
        if (FAILED(result) || written != got) {
            result = failedWith(FAILED(result) ? result : STG_E_MEDIUMFULL,
                                "the stream cannot be written");
            break;
        }
    }
    CloseHandle(file);
    return result;
}

// Rows held packed, handed to the save by index.
class HeldRows final : public ct::client::RowSource {
public:
    HeldRows(const std::vector<uint8_t>* pixels, size_t rowBytes)
        : pixels_(pixels), rowBytes_(rowBytes) {}
    bool row(int32_t index, uint8_t* pixels, Failure*) override {
        memcpy(pixels, pixels_->data() + static_cast<size_t>(index) * rowBytes_, rowBytes_);
        return true;
    }

private:
    const std::vector<uint8_t>* pixels_;
    size_t rowBytes_;
};

class Encoder;

class FrameEncode final : public OneInterface<IWICBitmapFrameEncode, IID_IWICBitmapFrameEncode> {
public:
    explicit FrameEncode(Encoder* encoder);
    ~FrameEncode();
    FrameEncode(const FrameEncode&) = delete;
    FrameEncode& operator=(const FrameEncode&) = delete;

    HRESULT STDMETHODCALLTYPE Initialize(IPropertyBag2*) override {
        if (initialized_) {
            return failedWith(WINCODEC_ERR_WRONGSTATE, "the frame is initialized already");
        }
        initialized_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(UINT width, UINT height) override {
        if (!initialized_ || rowsWritten_ > 0 || committed_) {
            return failedWith(WINCODEC_ERR_WRONGSTATE, "the size is set before the rows");
        }
        Failure failure;
        if (!ct::client::checkSaveSize(width, height, std::string(), &failure)) {
            return failed(failure);
        }
        width_ = static_cast<int32_t>(width);
        height_ = static_cast<int32_t>(height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetResolution(double x, double y) override {
        if (!initialized_ || committed_) {
            return failedWith(WINCODEC_ERR_WRONGSTATE, "the frame is not initialized");
        }
        const ct::client::Resolution resolution = ct::client::roundedResolution(x, y);
        if (!resolution.known()) {
            return failedWith(E_INVALIDARG, "the resolution is not a positive number of pixels "
                                            "per inch");
        }
        plan_.resolution = resolution;
        return S_OK;
    }
    // Gray formats give a gray file; every other format the nearest that
    // the file holds, 24bppBGR (an RGB file).
    HRESULT STDMETHODCALLTYPE SetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        if (!initialized_ || rowsWritten_ > 0 || committed_) {
            return failedWith(WINCODEC_ERR_WRONGSTATE, "the pixel format is set before the rows");
        }
        const bool gray =
            *format == GUID_WICPixelFormat8bppGray || *format == GUID_WICPixelFormat16bppGray ||
            *format == GUID_WICPixelFormat32bppGrayFloat ||
            *format == GUID_WICPixelFormatBlackWhite || *format == GUID_WICPixelFormat2bppGray ||
            *format == GUID_WICPixelFormat4bppGray;
        *format = gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
        plan_.kind = gray ? ct::client::SeparationKind::Gray : ct::client::SeparationKind::Rgb;
        bytes_ = gray ? 1 : 3;
        formatSet_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE WritePixels(UINT lines, UINT stride, UINT size,
                                          BYTE* pixels) override;
    HRESULT STDMETHODCALLTYPE WriteSource(IWICBitmapSource* source, WICRect* rect) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    // The header's name field, taken as metadata (hosts/wic/metadata.h):
    // one writer for the frame, read at Commit.
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        if (writer == nullptr) {
            return E_INVALIDARG;
        }
        *writer = nullptr;
        if (metadata_ == nullptr) {
            const HRESULT result = NameMetadataWriter::create(&metadata_);
            if (FAILED(result)) {
                return result;
            }
        }
        metadata_->AddRef();
        *writer = metadata_;
        return S_OK;
    }

    bool committed() const { return committed_; }

private:
    HRESULT ready() {
        if (!initialized_ || committed_ || width_ == 0 || !formatSet_) {
            return failedWith(WINCODEC_ERR_WRONGSTATE,
                              "the frame's size and pixel format are set before its rows");
        }
        if (pixels_.empty()) {
            try {
                pixels_.assign(static_cast<size_t>(width_) * bytes_ * height_, 0);
            } catch (...) {
                return failedWith(E_OUTOFMEMORY, "the image is too large for this process");
            }
        }
        return S_OK;
    }

    Encoder* encoder_;
    bool initialized_ = false;
    bool formatSet_ = false;
    bool committed_ = false;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bytes_ = 3;
    int32_t rowsWritten_ = 0;
    ct::client::SavePlan plan_;
    std::vector<uint8_t> pixels_;
    NameMetadataWriter* metadata_ = nullptr;
};

class Encoder final : public OneInterface<IWICBitmapEncoder, IID_IWICBitmapEncoder> {
public:
    Encoder() = default;
    ~Encoder() {
        if (stream_ != nullptr) {
            stream_->Release();
        }
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICBitmapEncoderCacheOption) override {
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        if (stream_ != nullptr) {
            return failedWith(WINCODEC_ERR_WRONGSTATE, "the encoder is initialized already");
        }
        stream_ = stream;
        stream_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = kContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetEncoderInfo(IWICBitmapEncoderInfo** info) override {
        if (info != nullptr) {
            *info = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetColorContexts(UINT, IWICColorContext**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPalette(IWICPalette*) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetThumbnail(IWICBitmapSource*) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE SetPreview(IWICBitmapSource*) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    // One frame: a file holds one image.
    HRESULT STDMETHODCALLTYPE CreateNewFrame(IWICBitmapFrameEncode** frame,
                                             IPropertyBag2** options) override {
        if (frame == nullptr) {
            return E_INVALIDARG;
        }
        *frame = nullptr;
        if (options != nullptr) {
            *options = nullptr;
        }
        if (stream_ == nullptr) {
            return failedWith(WINCODEC_ERR_NOTINITIALIZED, "the encoder has no stream");
        }
        if (frameMade_) {
            return failedWith(WINCODEC_ERR_UNSUPPORTEDOPERATION,
                              "a Scitex CT file holds one image");
        }
        FrameEncode* made = new (std::nothrow) FrameEncode(this);
        if (made == nullptr) {
            return E_OUTOFMEMORY;
        }
        frameMade_ = true;
        *frame = made;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override {
        if (stream_ == nullptr || !frameCommitted_ || committed_) {
            return failedWith(WINCODEC_ERR_WRONGSTATE, committed_
                                                           ? "the encoder is committed already"
                                                           : "the frame is not committed");
        }
        committed_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryWriter(IWICMetadataQueryWriter** writer) override {
        if (writer != nullptr) {
            *writer = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }

    IStream* stream() const { return stream_; }
    void frameCommitted() { frameCommitted_ = true; }

private:
    IStream* stream_ = nullptr;
    bool frameMade_ = false;
    bool frameCommitted_ = false;
    bool committed_ = false;
};

FrameEncode::FrameEncode(Encoder* encoder) : encoder_(encoder) {
    encoder_->AddRef();
}
FrameEncode::~FrameEncode() {
    if (metadata_ != nullptr) {
        metadata_->Release();
    }
    encoder_->Release();
}

HRESULT FrameEncode::WritePixels(UINT lines, UINT stride, UINT size, BYTE* pixels) {
    const HRESULT state = ready();
    if (FAILED(state)) {
        return state;
    }
    if (lines == 0) {
        return S_OK;
    }
    if (pixels == nullptr) {
        return E_INVALIDARG;
    }
    if (static_cast<int64_t>(lines) > static_cast<int64_t>(height_) - rowsWritten_) {
        return failedWith(WINCODEC_ERR_CODECTOOMANYSCANLINES, "more rows than the image's height");
    }
    const int64_t rowBytes = static_cast<int64_t>(width_) * bytes_;
    if (static_cast<int64_t>(stride) < rowBytes ||
        static_cast<int64_t>(size) < static_cast<int64_t>(stride) * (lines - 1) + rowBytes) {
        return failedWith(E_INVALIDARG, "the stride or the buffer is shorter than the rows");
    }
    for (UINT y = 0; y < lines; ++y) {
        memcpy(pixels_.data() + static_cast<size_t>(rowsWritten_ + y) * rowBytes,
               pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(rowBytes));
    }
    rowsWritten_ += static_cast<int32_t>(lines);
    return S_OK;
}

// A source's rows (all of it, or a rectangle as wide as the frame),
// converted to the frame's pixel format by WIC.
HRESULT FrameEncode::WriteSource(IWICBitmapSource* source, WICRect* rect) {
    if (source == nullptr) {
        return E_INVALIDARG;
    }
    if (!formatSet_ && initialized_) {
        WICPixelFormatGUID format{};
        if (FAILED(source->GetPixelFormat(&format))) {
            format = GUID_WICPixelFormat24bppBGR;
        }
        SetPixelFormat(&format);
    }
    if (width_ == 0 && initialized_) {
        UINT w = 0;
        UINT h = 0;
        HRESULT result = source->GetSize(&w, &h);
        if (FAILED(result)) {
            return result;
        }
        if (rect != nullptr) {
            w = static_cast<UINT>(rect->Width);
            h = static_cast<UINT>(rect->Height);
        }
        if (FAILED(result = SetSize(w, h))) {
            return result;
        }
    }
    const HRESULT state = ready();
    if (FAILED(state)) {
        return state;
    }
    IWICBitmapSource* converted = nullptr;
    HRESULT result = WICConvertBitmapSource(bytes_ == 1 ? GUID_WICPixelFormat8bppGray
                                                        : GUID_WICPixelFormat24bppBGR,
                                            source, &converted);
    if (FAILED(result)) {
        return failedWith(result, "the source's pixels cannot be converted");
    }
    UINT w = 0;
    UINT h = 0;
    converted->GetSize(&w, &h);
    WICRect area =
        rect != nullptr ? *rect : WICRect{0, 0, static_cast<INT>(w), static_cast<INT>(h)};
    if (area.Width != width_ || area.Height < 0 ||
        static_cast<int64_t>(area.Height) > static_cast<int64_t>(height_) - rowsWritten_) {
        converted->Release();
        return failedWith(E_INVALIDARG, "the source's rows do not fit the frame");
    }
    const UINT stride = static_cast<UINT>(width_ * bytes_);
    result = converted->CopyPixels(&area, stride,
                                   static_cast<UINT>(static_cast<uint64_t>(stride) * area.Height),
                                   pixels_.data() + static_cast<size_t>(rowsWritten_) * stride);
    converted->Release();
    if (FAILED(result)) {
        return result;
    }
    rowsWritten_ += area.Height;
    return S_OK;
}

HRESULT FrameEncode::Commit() {
    if (!initialized_ || committed_ || width_ == 0 || !formatSet_) {
        return failedWith(WINCODEC_ERR_WRONGSTATE, "the frame has no size, pixel format or rows");
    }
    if (rowsWritten_ != height_) {
        return failedWith(WINCODEC_ERR_FRAMEMISSING,
                          std::to_string(rowsWritten_) + " of the image's " +
                              std::to_string(height_) + " rows were written");
    }
    std::string error;
    const ct::client::Module* module = sharedModule(&error);
    if (module == nullptr) {
        return failedWith(E_FAIL, error);
    }
    Temporary temporary;
    if (!temporary.create()) {
        return failedWith(HRESULT_FROM_WIN32(GetLastError()),
                          "no temporary file can be made to write the image in");
    }
    // The header's name field: the one given as metadata, else "image" (the
    // stream has no name of its own).
    plan_.name = metadata_ != nullptr ? metadata_->field() : std::string();
    if (plan_.name.empty()) {
        plan_.name = "image";
    }
    HeldRows rows(&pixels_, static_cast<size_t>(width_) * bytes_);
    Failure failure;
    if (!ct::client::saveCtFile(*module, ct::windows::narrow(temporary.path().c_str()), width_,
                                height_, plan_, &rows, &failure)) {
        return failed(failure);
    }
    const HRESULT result = copyIntoStream(temporary.path(), encoder_->stream());
    if (FAILED(result)) {
        return result;
    }
    committed_ = true;
    encoder_->frameCommitted();
    std::vector<uint8_t>().swap(pixels_);
    return S_OK;
}

} // namespace

HRESULT createEncoder(REFIID iid, void** object) {
    Encoder* encoder = new (std::nothrow) Encoder();
    if (encoder == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT result = encoder->QueryInterface(iid, object);
    encoder->Release();
    return result;
}

} // namespace ct::wic
