// SPDX-License-Identifier: MIT
#include "hosts/wic/decoder.h"

#include <objidl.h>
#include <oleauto.h>
#include <wincodec.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "base/interface/windows_names.h"
#include "hostcore/failure.h"
#include "hostcore/locate.h"
#include "hostcore/module.h"
#include "hostcore/preview.h"
#include "hostcore/reader.h"
#include "hostcore/spool.h"
#include "hosts/wic/guids.h"
#include "hosts/wic/metadata.h"
#include "hosts/wic/source_transform.h"
#include "hosts/wic/unknown.h"

namespace ct::wic {
namespace {

using ct::client::Failure;
using ct::client::FailureKind;

// The words of a failure in the calling thread's COM error information,
// where a program that asks (GetErrorInfo) finds them.
void setErrorWords(const std::string& words) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create))) {
        return;
    }
    std::wstring wide;
    if (!ct::windows::widen(words.c_str(), &wide)) {
        wide = L"the file cannot be read";
    }
    create->SetDescription(const_cast<LPOLESTR>(wide.c_str()));
    create->SetSource(const_cast<LPOLESTR>(L"Scitex CT"));
    create->SetGUID(IID_IWICBitmapDecoder);
    IErrorInfo* info = nullptr;
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
    }
    create->Release();
}

// A failure as an HRESULT, its words put in the error information.
HRESULT failed(const Failure& failure) {
    setErrorWords(failure.words);
    switch (failure.kind) {
    case FailureKind::Memory:
        return E_OUTOFMEMORY;
    case FailureKind::Format:
        return WINCODEC_ERR_BADHEADER;
    case FailureKind::Changed:
        return WINCODEC_ERR_BADIMAGE;
    case FailureKind::Open:
        return WINCODEC_ERR_STREAMREAD;
    default:
        return E_FAIL;
    }
}

HRESULT failedWith(HRESULT result, const std::string& words) {
    setErrorWords(words);
    return result;
}

// The filter module, found by the host core's rule from this DLL's own
// folder (the module lies beside it, in the build and installed), loaded on
// first use and kept for the life of the process.
const ct::client::Module* sharedModule(std::string* error) {
    return ct::client::processModule(ct::client::CallingBinary::SharedObject, "ctfilter.dll",
                                     error);
}

// The system's folder of temporary files, without its last separator.
std::string temporaryFolder() {
    wchar_t path[MAX_PATH + 2] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH + 1) {
        return ".";
    }
    std::string folder = ct::windows::narrow(path);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder;
}

// The whole stream, from its start, into the spool. The stream's position
// is left where the copy ended.
HRESULT copyStream(IStream* stream, ct::client::Spool* spool, Failure* failure) {
    std::string error;
    if (!spool->create(temporaryFolder(), "ctfilter-wic", &error)) {
        ct::client::fail(failure, FailureKind::Failed, std::string(), error);
        return failed(*failure);
    }
    LARGE_INTEGER start{};
    HRESULT result = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(result)) {
        return failedWith(result, "the stream cannot be read from its start");
    }
    std::vector<uint8_t> block(1 << 20);
    for (;;) {
        ULONG got = 0;
        result = stream->Read(block.data(), static_cast<ULONG>(block.size()), &got);
        if (FAILED(result)) {
            return failedWith(result, "the stream cannot be read");
        }
        if (got > 0 && !spool->append(block.data(), got, &error)) {
            ct::client::fail(failure, FailureKind::Failed, std::string(), error);
            return failed(*failure);
        }
        if (got == 0 || result == S_FALSE) {
            return S_OK;
        }
    }
}

// The rows of a full read into the frame's pixels, in WIC's layout: gray
// bytes as they are, RGB rows (blue, green, red) as they are, converted CMYK
// rows (blue, green, red, 0) without their fourth byte.
class PixelSink final : public ct::client::RowSink {
public:
    explicit PixelSink(std::vector<uint8_t>* pixels) : pixels_(pixels) {}
    bool begin(const ct::client::RowShape& shape, Failure* failure) override {
        shape_ = shape;
        outBytes_ = shape.bytesPerPixel == 1 ? 1 : 3;
        const uint64_t size =
            static_cast<uint64_t>(shape.width) * static_cast<uint64_t>(shape.height) * outBytes_;
        if (size > SIZE_MAX) {
            return ct::client::fail(failure, FailureKind::Memory, std::string(),
                                    "the image is too large for this process");
        }
        try {
            pixels_->assign(static_cast<size_t>(size), 0);
        } catch (...) {
            ct::client::failOnException(failure, std::string());
            return false;
        }
        return true;
    }
    bool row(int32_t index, const uint8_t* in, Failure*) override {
        const size_t width = static_cast<size_t>(shape_.width);
        uint8_t* out = pixels_->data() + static_cast<size_t>(index) * width * outBytes_;
        if (shape_.bytesPerPixel == outBytes_) {
            memcpy(out, in, width * outBytes_);
        } else {
            for (size_t x = 0; x < width; ++x) {
                out[3 * x] = in[4 * x];
                out[3 * x + 1] = in[4 * x + 1];
                out[3 * x + 2] = in[4 * x + 2];
            }
        }
        return true;
    }

private:
    std::vector<uint8_t>* pixels_;
    ct::client::RowShape shape_;
    int32_t outBytes_ = 3;
};

// A rectangle of an image held rows packed into the caller's buffer, with
// every argument checked in 64 bits before a byte is written.
HRESULT checkRect(int64_t width, int64_t height, int64_t bytes, const WICRect* rect, UINT stride,
                  UINT size, const BYTE* buffer, WICRect* area) {
    *area =
        rect != nullptr ? *rect : WICRect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    if (area->X < 0 || area->Y < 0 || area->Width < 0 || area->Height < 0 ||
        static_cast<int64_t>(area->X) + area->Width > width ||
        static_cast<int64_t>(area->Y) + area->Height > height) {
        return failedWith(E_INVALIDARG, "the rectangle is not inside the image");
    }
    if (area->Width == 0 || area->Height == 0) {
        return S_FALSE;
    }
    const int64_t rowBytes = static_cast<int64_t>(area->Width) * bytes;
    if (static_cast<int64_t>(stride) < rowBytes) {
        return failedWith(E_INVALIDARG, "the stride is shorter than a row of the rectangle");
    }
    const int64_t needed = static_cast<int64_t>(stride) * (area->Height - 1) + rowBytes;
    if (static_cast<int64_t>(size) < needed) {
        return failedWith(WINCODEC_ERR_INSUFFICIENTBUFFER,
                          "the buffer is too small for the rectangle");
    }
    if (buffer == nullptr) {
        return failedWith(E_INVALIDARG, "no buffer");
    }
    return S_OK;
}

void copyRect(const std::vector<uint8_t>& pixels, int64_t width, int64_t bytes, const WICRect& area,
              UINT stride, BYTE* buffer) {
    const size_t rowBytes = static_cast<size_t>(area.Width * bytes);
    for (int64_t y = 0; y < area.Height; ++y) {
        const uint8_t* in = pixels.data() + ((area.Y + y) * width + area.X) * bytes;
        memcpy(buffer + y * static_cast<int64_t>(stride), in, rowBytes);
    }
}

class Decoder;

class Frame final : public IWICBitmapFrameDecode, public IWICBitmapSourceTransform {
public:
    explicit Frame(Decoder* decoder);
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_INVALIDARG;
        }
        if (iid == IID_IUnknown || iid == IID_IWICBitmapSource ||
            iid == IID_IWICBitmapFrameDecode) {
            *object = static_cast<IWICBitmapFrameDecode*>(this);
            AddRef();
            return S_OK;
        }
        if (iid == kIidWicBitmapSourceTransform) {
            *object = static_cast<IWICBitmapSourceTransform*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    // Scaled decoding: any size at most the image's both ways, each pixel
    // the box mean of the source pixels it covers (the host core's preview);
    // no flip, rotation or conversion.
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                         WICPixelFormatGUID* format,
                                         WICBitmapTransformOptions transform, UINT stride,
                                         UINT size, BYTE* buffer) override;
    HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) override;
    HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override {
        return GetPixelFormat(format);
    }
    HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                   BOOL* supported) override {
        if (supported == nullptr) {
            return E_INVALIDARG;
        }
        *supported = transform == WICBitmapTransformRotate0 ? TRUE : FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override;
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override;
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override;
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT size,
                                         BYTE* buffer) override;
    // The header's name field as text (hosts/wic/metadata.h).
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        if (thumbnail != nullptr) {
            *thumbnail = nullptr;
        }
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

private:
    std::atomic<ULONG> references_{1};
    Decoder* decoder_;
};

class Decoder final : public OneInterface<IWICBitmapDecoder, IID_IWICBitmapDecoder> {
public:
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
        if (stream == nullptr || capability == nullptr) {
            return E_INVALIDARG;
        }
        *capability = 0;
        // The stream is left where it was, as WIC expects of this call.
        LARGE_INTEGER zero{};
        ULARGE_INTEGER position{};
        HRESULT result = stream->Seek(zero, STREAM_SEEK_CUR, &position);
        if (FAILED(result)) {
            return failedWith(result, "the stream cannot be read");
        }
        std::unique_ptr<Opened> opened;
        result = open(stream, &opened);
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
        stream->Seek(back, STREAM_SEEK_SET, nullptr);
        if (SUCCEEDED(result)) {
            *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
        }
        return result;
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (opened_) {
            return WINCODEC_ERR_WRONGSTATE;
        }
        return open(stream, &opened_);
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = kContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        *info = nullptr;
        IWICImagingFactory* factory = nullptr;
        HRESULT result =
            CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(result)) {
            return result;
        }
        IWICComponentInfo* component = nullptr;
        result = factory->CreateComponentInfo(kDecoderClsid, &component);
        if (SUCCEEDED(result)) {
            result = component->QueryInterface(IID_IWICBitmapDecoderInfo,
                                               reinterpret_cast<void**>(info));
            component->Release();
        }
        factory->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        if (reader != nullptr) {
            *reader = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
        if (preview != nullptr) {
            *preview = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        if (thumbnail != nullptr) {
            *thumbnail = nullptr;
        }
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!opened_) {
            return WINCODEC_ERR_NOTINITIALIZED;
        }
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
        if (frame == nullptr) {
            return E_INVALIDARG;
        }
        *frame = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!opened_) {
                return WINCODEC_ERR_NOTINITIALIZED;
            }
        }
        if (index != 0) {
            return WINCODEC_ERR_FRAMEMISSING;
        }
        Frame* made = new (std::nothrow) Frame(this);
        if (made == nullptr) {
            return E_OUTOFMEMORY;
        }
        *frame = made;
        return S_OK;
    }

    // What the frame asks of the opened file (Initialize has succeeded).
    int32_t width() const { return opened_->reader.info().width; }
    int32_t height() const { return opened_->reader.info().height; }
    bool gray() const { return opened_->reader.shape().bytesPerPixel == 1; }
    ct::client::Resolution resolution() const { return opened_->reader.header().resolution; }
    const std::string& name() const { return opened_->reader.header().facts.name; }
    // The pixels in WIC's layout, read on first use; null on a failure, with
    // *result set.
    const std::vector<uint8_t>* pixels(HRESULT* result) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!opened_->read) {
            Failure failure;
            PixelSink sink(&opened_->pixels);
            ct::client::PreviewRequest full; // no box: the image's own size
            if (!ct::client::readPreview(&opened_->reader, full, &sink, &failure)) {
                opened_->pixels.clear();
                opened_->failure = failure;
            }
            opened_->read = true;
        }
        if (opened_->failure.failed()) {
            *result = failed(opened_->failure);
            return nullptr;
        }
        return &opened_->pixels;
    }
    // The pixels at width x height (smaller than the image one way at
    // least), in WIC's layout; the last size asked is kept. Null on a
    // failure, with *result set.
    const std::vector<uint8_t>* scaled(int32_t width, int32_t height, HRESULT* result) {
        std::lock_guard<std::mutex> lock(mutex_);
        Opened& o = *opened_;
        if (o.scaledWidth != width || o.scaledHeight != height) {
            Failure failure;
            PixelSink sink(&o.scaledPixels);
            ct::client::PreviewRequest request;
            request.width = width;
            request.height = height;
            request.exact = true;
            o.scaledWidth = 0;
            o.scaledHeight = 0;
            if (!ct::client::readPreview(o.module, o.spool.name(), request, &sink, &failure)) {
                o.scaledPixels.clear();
                *result = failed(failure);
                return nullptr;
            }
            o.scaledWidth = width;
            o.scaledHeight = height;
        }
        return &o.scaledPixels;
    }

private:
    ~Decoder() = default;

    // A stream copied, opened and checked; its copy is removed when it goes
    // (the reader is closed first, as members go in reverse order).
    struct Opened {
        explicit Opened(const ct::client::Module& loaded) : module(loaded), reader(loaded) {}
        const ct::client::Module& module;
        ct::client::Spool spool;
        ct::client::Reader reader;
        bool read = false;
        std::vector<uint8_t> pixels;
        Failure failure;
        int32_t scaledWidth = 0;
        int32_t scaledHeight = 0;
        std::vector<uint8_t> scaledPixels;
    };

    static HRESULT open(IStream* stream, std::unique_ptr<Opened>* opened) {
        std::string error;
        const ct::client::Module* module = sharedModule(&error);
        if (module == nullptr) {
            return failedWith(E_FAIL, "the filter module cannot be loaded: " + error);
        }
        std::unique_ptr<Opened> made(new (std::nothrow) Opened(*module));
        if (!made) {
            return E_OUTOFMEMORY;
        }
        Failure failure;
        HRESULT result = copyStream(stream, &made->spool, &failure);
        if (FAILED(result)) {
            return result;
        }
        if (!made->reader.open(made->spool.name(), &failure) ||
            !made->reader.check(ct::client::ReadLimits{}, &failure)) {
            return failed(failure);
        }
        *opened = std::move(made);
        return S_OK;
    }

    std::mutex mutex_;
    std::unique_ptr<Opened> opened_;
};

Frame::Frame(Decoder* decoder) : decoder_(decoder) {
    decoder_->AddRef();
}
Frame::~Frame() {
    decoder_->Release();
}

HRESULT Frame::GetSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    *width = static_cast<UINT>(decoder_->width());
    *height = static_cast<UINT>(decoder_->height());
    return S_OK;
}

HRESULT Frame::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = decoder_->gray() ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    return S_OK;
}

HRESULT Frame::GetResolution(double* x, double* y) {
    if (x == nullptr || y == nullptr) {
        return E_INVALIDARG;
    }
    // The exact resolution from the header's physical sizes; a file whose
    // sizes give none is said to be at WIC's default of 96 dots per inch.
    const ct::client::Resolution resolution = decoder_->resolution();
    *x = resolution.known() ? resolution.x : 96.0;
    *y = resolution.known() ? resolution.y : 96.0;
    return S_OK;
}

HRESULT Frame::CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) {
    const int64_t width = decoder_->width();
    const int64_t bytes = decoder_->gray() ? 1 : 3;
    WICRect area{};
    HRESULT result = checkRect(width, decoder_->height(), bytes, rect, stride, size, buffer, &area);
    if (result != S_OK) {
        return SUCCEEDED(result) ? S_OK : result;
    }
    const std::vector<uint8_t>* pixels = decoder_->pixels(&result);
    if (pixels == nullptr) {
        return result;
    }
    copyRect(*pixels, width, bytes, area, stride, buffer);
    return S_OK;
}

HRESULT Frame::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
    return createNameMetadataReader(decoder_->name(), reader);
}

HRESULT Frame::GetClosestSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    // Every size from 1x1 to the image's own is given as asked.
    const UINT imageWidth = static_cast<UINT>(decoder_->width());
    const UINT imageHeight = static_cast<UINT>(decoder_->height());
    *width = *width < 1 ? 1 : (*width > imageWidth ? imageWidth : *width);
    *height = *height < 1 ? 1 : (*height > imageHeight ? imageHeight : *height);
    return S_OK;
}

HRESULT Frame::CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                          WICBitmapTransformOptions transform, UINT stride, UINT size,
                          BYTE* buffer) {
    const UINT imageWidth = static_cast<UINT>(decoder_->width());
    const UINT imageHeight = static_cast<UINT>(decoder_->height());
    const bool gray = decoder_->gray();
    if (transform != WICBitmapTransformRotate0) {
        return failedWith(WINCODEC_ERR_UNSUPPORTEDOPERATION, "only scaling is done while decoding");
    }
    if (format != nullptr &&
        !IsEqualGUID(*format, gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR)) {
        return failedWith(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                          "only the frame's own pixel format is given while decoding");
    }
    if (width < 1 || height < 1 || width > imageWidth || height > imageHeight) {
        return failedWith(E_INVALIDARG, "the size is not between 1x1 and the image's");
    }
    if (width == imageWidth && height == imageHeight) {
        return CopyPixels(rect, stride, size, buffer);
    }
    const int64_t bytes = gray ? 1 : 3;
    WICRect area{};
    HRESULT result = checkRect(width, height, bytes, rect, stride, size, buffer, &area);
    if (result != S_OK) {
        return SUCCEEDED(result) ? S_OK : result;
    }
    const std::vector<uint8_t>* pixels =
        decoder_->scaled(static_cast<int32_t>(width), static_cast<int32_t>(height), &result);
    if (pixels == nullptr) {
        return result;
    }
    copyRect(*pixels, width, bytes, area, stride, buffer);
    return S_OK;
}

} // namespace

HRESULT createDecoder(REFIID iid, void** object) {
    Decoder* decoder = new (std::nothrow) Decoder();
    if (decoder == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT result = decoder->QueryInterface(iid, object);
    decoder->Release();
    return result;
}

} // namespace ct::wic
