// SPDX-License-Identifier: MIT
// What a host may read of a Scitex CT file itself, beside the module's
// results: the header's size and where the separation count sits, so that a
// host knows the layout of the rows a load delivers (three bytes a pixel for
// RGB files, four for CMYK files) and how much pixel data a file holds; and
// where the tag, the units and the separation mask sit, so that a host can say in words
// why the module refused a file.
// The module's own description of the layout takes these values from here.
#pragma once

#define CT_FILE_HEADER_SIZE 2048
// Two letters, "CT".
#define CT_FILE_TAG_OFFSET 80
// One byte: 0 (millimetres) or 1 (inches).
#define CT_FILE_UNITS_OFFSET 1024
// One signed byte: 3 for RGB files, 4 for CMYK files.
#define CT_FILE_SEPARATION_COUNT_OFFSET 1025
#define CT_FILE_SEPARATIONS_RGB 3
#define CT_FILE_SEPARATIONS_CMYK 4
// Two bytes: 0, then a positive signed byte.
#define CT_FILE_MASK_OFFSET 1026
