// SPDX-License-Identifier: MIT
// The frame's metadata: the header's name field as text, the one piece of
// text a Scitex CT file carries. A query reader at the frame's root answers
// it under two names:
//   "System.Title"   the photo metadata policy name programs ask for a title by;
//   "/name"          the field's own path in this container's metadata.
// Names are matched without regard to case, as WIC matches them. The value
// is a VT_LPWSTR (the field's Latin-1 bytes as UTF-16); the enumerator lists
// both names. A file whose name field is empty has no metadata: every name
// gives WINCODEC_ERR_PROPERTYNOTFOUND and the enumerator lists nothing, as
// for every name other than these two.
#pragma once

#include <windows.h>

#include <wincodec.h>

#include <string>

namespace ct::wic {

// A query reader answering `name` (UTF-8, as the host core's header facts
// give it), its one reference in *reader.
HRESULT createNameMetadataReader(const std::string& name, IWICMetadataQueryReader** reader);

} // namespace ct::wic
