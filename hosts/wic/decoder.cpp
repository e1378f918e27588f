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
#include "hostcore/spool.h"
#include "hosts/wic/error_info.h"
#include "hosts/wic/frame_core.h"
#include "hosts/wic/guids.h"
#include "hosts/wic/metadata.h"
#include "hosts/wic/source_transform.h"
#include "hosts/wic/unknown.h"
#include "platform/kernel/host_services/lend.h"

namespace ct::wic {
namespace {

using ct::client::Failure;
using ct::client::FailureKind;

// The words of a failure in the calling thread's COM error information,
// where a program that asks (GetErrorInfo) finds them.
void setErrorWords(const std::string& words) {
    failedWithWords(E_FAIL, words, IID_IWICBitmapDecoder);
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
    // A stream that cannot seek is read from where it is: a stream handed
    // over for decoding stands at its start.
    LARGE_INTEGER start{};
    (void)stream->Seek(start, STREAM_SEEK_SET, nullptr);
    HRESULT result = S_OK;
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

// The frame core's outcome of a copy as an HRESULT, with its words.
HRESULT copyResult(CopyStatus status, const Failure& failure) {
    switch (status) {
    case CopyStatus::Copied:
    case CopyStatus::Empty:
        return S_OK;
    case CopyStatus::ReadFailed:
        return failed(failure);
    case CopyStatus::SmallBuffer:
        return failedWith(WINCODEC_ERR_INSUFFICIENTBUFFER, copyWords(status));
    default:
        return failedWith(E_INVALIDARG, copyWords(status));
    }
}

// The reads of a lent stream (platform/kernel/host_services/lend.h) over an
// IStream, which has one position: each read seeks and reads under one lock,
// as the module, the host core's own reads and their threads may read at
// once.
class StreamReads {
public:
    explicit StreamReads(IStream* stream) : stream_(stream) { stream_->AddRef(); }
    ~StreamReads() { stream_->Release(); }
    StreamReads(const StreamReads&) = delete;
    StreamReads& operator=(const StreamReads&) = delete;

    static const LentStream kCalls;

    // Whether the stream can be read in place: it seeks, and says its size.
    bool seekable() {
        LARGE_INTEGER start{};
        return size(this) >= 0 && SUCCEEDED(stream_->Seek(start, STREAM_SEEK_SET, nullptr));
    }

private:
    static int32_t CT_CALL read(void* context, int64_t offset, void* buffer, int32_t count) {
        StreamReads& self = *static_cast<StreamReads*>(context);
        std::lock_guard<std::mutex> guard(self.lock_);
        LARGE_INTEGER at{};
        at.QuadPart = offset;
        if (FAILED(self.stream_->Seek(at, STREAM_SEEK_SET, nullptr))) {
            return -1;
        }
        // A stream may give fewer bytes than asked before its end.
        uint8_t* out = static_cast<uint8_t*>(buffer);
        int32_t total = 0;
        while (total < count) {
            ULONG got = 0;
            const HRESULT result =
                self.stream_->Read(out + total, static_cast<ULONG>(count - total), &got);
            if (FAILED(result) || got > static_cast<ULONG>(count - total)) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            total += static_cast<int32_t>(got);
        }
        return total;
    }
    static int64_t CT_CALL size(void* context) {
        StreamReads& self = *static_cast<StreamReads*>(context);
        std::lock_guard<std::mutex> guard(self.lock_);
        STATSTG status{};
        if (FAILED(self.stream_->Stat(&status, STATFLAG_NONAME)) ||
            status.cbSize.QuadPart > static_cast<ULONGLONG>(INT64_MAX)) {
            return -1;
        }
        return static_cast<int64_t>(status.cbSize.QuadPart);
    }

    std::mutex lock_;
    IStream* stream_;
};

const LentStream StreamReads::kCalls = {StreamReads::read, StreamReads::size};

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

    // The opened file (Initialize has succeeded).
    FrameCore& core() { return opened_->core; }
    const std::string& name() const { return opened_->core.name(); }

private:
    ~Decoder() = default;

    // A stream opened and checked: read in place when it seeks and has a
    // size, else copied into a private temporary, removed when it goes (the
    // core, and its reader, go first, as members go in reverse order).
    struct Opened {
        Opened(IStream* stream, const ct::client::Module& module) : reads(stream), core(module) {}
        StreamReads reads;
        ct::client::Spool spool;
        FrameCore core;
    };

    static HRESULT open(IStream* stream, std::unique_ptr<Opened>* opened) {
        std::string error;
        const ct::client::Module* module = sharedModule(&error);
        if (module == nullptr) {
            return failedWith(E_FAIL, "the filter module cannot be loaded: " + error);
        }
        std::unique_ptr<Opened> made(new (std::nothrow) Opened(stream, *module));
        if (!made) {
            return E_OUTOFMEMORY;
        }
        Failure failure;
        if (made->reads.seekable()) {
            // The module opens the stream by this name on the thread of each
            // call, through the kernel's loan of it.
            const std::string name =
                "wic-stream-" + std::to_string(reinterpret_cast<uintptr_t>(made.get())) + ".sct";
            if (!made->core.openStream(name, StreamReads::kCalls, &made->reads, &failure)) {
                return failed(failure);
            }
        } else {
            HRESULT result = copyStream(stream, &made->spool, &failure);
            if (FAILED(result)) {
                return result;
            }
            if (!made->core.openFile(made->spool.name(), &failure)) {
                return failed(failure);
            }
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
    *width = static_cast<UINT>(decoder_->core().width());
    *height = static_cast<UINT>(decoder_->core().height());
    return S_OK;
}

HRESULT Frame::GetPixelFormat(WICPixelFormatGUID* format) {
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    *format = decoder_->core().gray() ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    return S_OK;
}

HRESULT Frame::GetResolution(double* x, double* y) {
    if (x == nullptr || y == nullptr) {
        return E_INVALIDARG;
    }
    // The exact resolution from the header's physical sizes; a file whose
    // sizes give none is said to be at WIC's default of 96 dots per inch.
    const ct::client::Resolution resolution = decoder_->core().resolution();
    *x = resolution.known() ? resolution.x : 96.0;
    *y = resolution.known() ? resolution.y : 96.0;
    return S_OK;
}

// A WIC rectangle as the frame core's (null stays null).
const Rect* coreRect(const WICRect* rect, Rect* held) {
    if (rect == nullptr) {
        return nullptr;
    }
    *held = Rect{rect->X, rect->Y, rect->Width, rect->Height};
    return held;
}

HRESULT Frame::CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) {
    Rect held;
    Failure failure;
    const CopyStatus status =
        decoder_->core().copyPixels(coreRect(rect, &held), stride, size, buffer, &failure);
    return copyResult(status, failure);
}

HRESULT Frame::GetMetadataQueryReader(IWICMetadataQueryReader** reader) {
    return createNameMetadataReader(decoder_->name(), reader);
}

HRESULT Frame::GetClosestSize(UINT* width, UINT* height) {
    if (width == nullptr || height == nullptr) {
        return E_INVALIDARG;
    }
    // Every size from 1x1 to the image's own is given as asked.
    const UINT imageWidth = static_cast<UINT>(decoder_->core().width());
    const UINT imageHeight = static_cast<UINT>(decoder_->core().height());
    *width = *width < 1 ? 1 : (*width > imageWidth ? imageWidth : *width);
    *height = *height < 1 ? 1 : (*height > imageHeight ? imageHeight : *height);
    return S_OK;
}

HRESULT Frame::CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                          WICBitmapTransformOptions transform, UINT stride, UINT size,
                          BYTE* buffer) {
    const bool gray = decoder_->core().gray();
    if (transform != WICBitmapTransformRotate0) {
        return failedWith(WINCODEC_ERR_UNSUPPORTEDOPERATION, "only scaling is done while decoding");
    }
    if (format != nullptr &&
        !IsEqualGUID(*format, gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR)) {
        return failedWith(WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT,
                          "only the frame's own pixel format is given while decoding");
    }
    if (width > static_cast<UINT>(INT32_MAX) || height > static_cast<UINT>(INT32_MAX)) {
        return failedWith(E_INVALIDARG, copyWords(CopyStatus::BadSize));
    }
    Rect held;
    Failure failure;
    const CopyStatus status =
        decoder_->core().copyScaled(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                    coreRect(rect, &held), stride, size, buffer, &failure);
    return copyResult(status, failure);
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
