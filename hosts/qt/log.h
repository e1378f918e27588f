// SPDX-License-Identifier: MIT
// The plug-in's logging category, "ctfilter.sct": why a read or a write
// failed, in the host core's words ("Scitex CT image: truncated pixel data:
// 89 of 180 bytes"), as warnings. QImageReader and QImageWriter report only
// that a handler failed; this says why.
#pragma once

#include <QLoggingCategory>

namespace ct::qt {

Q_DECLARE_LOGGING_CATEGORY(sctLog)

// What every message of the plug-in begins with, so that a user sees the format.
constexpr const char kWordsPrefix[] = "Scitex CT image: ";

} // namespace ct::qt
