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
// for every name other than these two. The encoder's frame takes the name
// the same way, through its query writer.
#pragma once

#include <windows.h>

#include <wincodec.h>

#include <string>

namespace ct::wic {

// A query reader answering `name` (UTF-8, as the host core's header facts
// give it), its one reference in *reader.
HRESULT createNameMetadataReader(const std::string& name, IWICMetadataQueryReader** reader);

// The frame encoder's metadata: a query writer that takes the name field
// under the same two names, as VT_LPWSTR or VT_LPSTR (the system's code
// page) text, and reads back what it was given. Text the field cannot hold
// (empty, a character outside Latin-1, a zero, more than its 80 bytes) is
// refused with WINCODEC_ERR_VALUEOUTOFRANGE and the host core's words in the
// thread's error information; another name with
// WINCODEC_ERR_PROPERTYNOTSUPPORTED, another kind of value with
// WINCODEC_ERR_PROPERTYUNEXPECTEDTYPE.
class NameMetadataWriter : public IWICMetadataQueryWriter {
public:
    // A new writer holding no name, its one reference in *writer.
    static HRESULT create(NameMetadataWriter** writer);
    // The name field's bytes (Latin-1) as given; empty when none is.
    virtual std::string field() const = 0;

protected:
    virtual ~NameMetadataWriter() = default;
};

} // namespace ct::wic
