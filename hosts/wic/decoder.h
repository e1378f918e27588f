// SPDX-License-Identifier: MIT
// The codec's decoder objects: IWICBitmapDecoder over a Scitex CT file that
// WIC hands over as a stream, and its one frame, IWICBitmapFrameDecode.
//
// Initialize opens and checks the stream through the decoder's core
// (hosts/wic/frame_core.h): the module's probe refuses a file that only
// happens to hold "CT" where the registry's pattern looks. A stream that
// seeks and says its size is read in place (the kernel lends it to the
// module under a name, platform/kernel/host_services/lend.h); any other is
// copied into a private temporary (hostcore/spool.h), removed when the
// decoder goes. The frame's pixels are read on its first CopyPixels, through
// the host core's one read (hostcore/preview.h) at full size: RGB files as
// 24bppBGR, gray files as 8bppGray, CMYK files converted to 24bppBGR by the
// colour library as every host converts them. The frame's
// IWICBitmapSourceTransform (hosts/wic/source_transform.h) gives it at any
// smaller size through the same call's box reduction, reading no more than
// every host's previews do. Every failure is a failing
// HRESULT with the host core's words in the thread's error information
// (GetErrorInfo).
#pragma once

#include <windows.h>

namespace ct::wic {

// A new decoder, its one reference in *object (through `iid`).
HRESULT createDecoder(REFIID iid, void** object);

} // namespace ct::wic
