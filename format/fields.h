// SPDX-License-Identifier: MIT
// Field codecs of the header and the size arithmetic on its values, declared
// with the layout in host/ctformat.h.
#pragma once

#include "format/layout.h"
