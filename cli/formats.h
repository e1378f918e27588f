// Each image format's reader and writer, behind images.h.
#pragma once

#include <stdint.h>

#include <string>

#include "cli/images.h"

namespace ctconv {

void* pngWriterOpen(int fd, int32_t width, int32_t height, Resolution resolution,
                    std::string* error);
bool pngWriterRow(void* state, const uint8_t* pixels, int bytesPerPixel, std::string* error);
bool pngWriterFinish(void* state, std::string* error);
void pngWriterAbort(void* state);
void* pngReaderOpen(const std::string& path, int32_t* width, int32_t* height, std::string* error);
bool pngReaderRow(void* state, uint8_t* bgr, std::string* error);
void pngReaderClose(void* state);

void* tiffWriterOpen(int fd, int32_t width, int32_t height, Resolution resolution,
                     std::string* error);
bool tiffWriterRow(void* state, const uint8_t* pixels, int bytesPerPixel, std::string* error);
bool tiffWriterFinish(void* state, std::string* error);
void tiffWriterAbort(void* state);
void* tiffReaderOpen(const std::string& path, int32_t* width, int32_t* height, std::string* error);
bool tiffReaderRow(void* state, uint8_t* bgr, std::string* error);
void tiffReaderClose(void* state);

void* ppmWriterOpen(int fd, int32_t width, int32_t height, std::string* error);
bool ppmWriterRow(void* state, const uint8_t* pixels, int bytesPerPixel, std::string* error);
bool ppmWriterFinish(void* state, std::string* error);
void ppmWriterAbort(void* state);
void* ppmReaderOpen(const std::string& path, int32_t* width, int32_t* height, std::string* error);
bool ppmReaderRow(void* state, uint8_t* bgr, std::string* error);
void ppmReaderClose(void* state);

} // namespace ctconv
