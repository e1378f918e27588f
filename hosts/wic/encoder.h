// SPDX-License-Identifier: MIT
// The codec's encoder objects: IWICBitmapEncoder over the stream WIC hands
// over, and its one frame, IWICBitmapFrameEncode.
//
// SetPixelFormat answers 8bppGray for a gray format and 24bppBGR for any
// other (the file kinds the host core writes from those rows: gray and RGB);
// SetResolution goes into the save plan. WritePixels gathers the rows; the
// frame's Commit checks that every row came, saves them through the host
// core's one save call into a private temporary, and only then copies the
// finished file into the stream, so that every refusal comes before the
// stream's first byte. Every failure is a failing HRESULT with the host
// core's words in the thread's error information.
#pragma once

#include <windows.h>

namespace ct::wic {

// A new encoder, its one reference in *object (through `iid`).
HRESULT createEncoder(REFIID iid, void** object);

} // namespace ct::wic
