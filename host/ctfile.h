// What a host may read of a Scitex CT file itself, beside the module's
// results: the header's size and where the separation count sits, so that a
// host knows the layout of the rows a load delivers (three bytes a pixel for
// RGB files, four for CMYK files) and how much pixel data a file holds.
// The module's own description of the layout takes these values from here.
#pragma once

#define CT_FILE_HEADER_SIZE 2048
// One signed byte: 3 for RGB files, 4 for CMYK files.
#define CT_FILE_SEPARATION_COUNT_OFFSET 1025
#define CT_FILE_SEPARATIONS_RGB 3
#define CT_FILE_SEPARATIONS_CMYK 4
