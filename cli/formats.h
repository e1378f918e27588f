// Each image format's reader and writer (cli/png.cpp, cli/tiff.cpp,
// cli/ppm.cpp), as the format table in cli/images.cpp names them.
#pragma once

#include "cli/images.h"

namespace ctconv {

extern const ReaderFunctions kPngReader;
extern const WriterFunctions kPngWriter;

extern const ReaderFunctions kTiffReader;
extern const WriterFunctions kTiffWriter;

extern const ReaderFunctions kPpmReader;
extern const WriterFunctions kPpmWriter;

} // namespace ctconv
