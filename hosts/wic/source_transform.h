// SPDX-License-Identifier: MIT
// IWICBitmapSourceTransform, as Microsoft's documentation of wincodec.h
// declares it (MinGW-w64's headers lack it): a frame that scales, flips,
// rotates or converts while it decodes. Its methods in their order in the
// interface's table.
#pragma once

#include <wincodec.h>

// {3B16811B-6A43-4ec9-B713-3D5A0C13B940}
constexpr IID kIidWicBitmapSourceTransform = {
    0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

struct IWICBitmapSourceTransform : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* format,
                                                 WICBitmapTransformOptions transform, UINT stride,
                                                 UINT size, BYTE* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                           BOOL* supported) = 0;
};
