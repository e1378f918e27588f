// SPDX-License-Identifier: MIT
// The plug-in's side of the host core for reading: the module found and
// loaded once, a file probed, and a file loaded into a QImage through the
// core's reader.
#pragma once

#include <stdint.h>

#include <string>

#include <QImage>
#include <QSize>

#include "hostcore/failure.h"
#include "hostcore/module.h"
#include "hostcore/resolution.h"

#include <QImageIOHandler>

namespace ct::qt {

using ct::client::Failure;

// The module, found by the host core's rule (hostcore/locate.h) from this
// plug-in's own file, loaded on first use and kept for the life of the
// process (as Qt keeps its plug-ins). Null, with the reason in *error, when
// it cannot be loaded; every later call gives the same answer.
const ct::client::Module* sharedModule(std::string* error);

// What the probe reports.
struct Probe {
    int32_t width = 0;
    int32_t height = 0;
    int32_t separations = 0;           // 1 gray, 3 RGB, 4 CMYK
    ct::client::Resolution resolution; // exact; maybe unknown
    std::string name;                  // the header's name field, UTF-8; maybe empty
    int orientation = 1;               // the scan direction as a TIFF/EXIF orientation
};

// Probes the file. False, with *failure filled, when the module refuses it,
// it has no pixels or is too wide.
bool probeFile(const std::string& path, Probe* probe, Failure* failure);

// The format a read gives: Grayscale8 for gray files, RGB888 for RGB files
// and for CMYK files converted, CMYK8888 for CMYK files read as their inks
// (where Qt has the format).
QImage::Format readFormat(int32_t separations, bool keepInks);

// Whether this Qt has an image format of four inks (Qt 6.8 and later).
bool haveCmykImages();

struct ReadRequest {
    // The size the caller asked for; invalid: the image's own.
    QSize scaledSize;
    // CMYK files as their inks (QImage::Format_CMYK8888), where Qt has it;
    // otherwise CMYK files are converted to RGB: by the ICC CMYK profile named
    // by CTCONV_CMYK_PROFILE (perceptual, to sRGB), as ctconv converts, else
    // by the device formula.
    bool keepInks = false;
};

// Loads the file into *image, with its resolution as dots per metre and as
// the text "Resolution" ("300x300 ppi"), where the header gives one, and the
// header's name as the text "Description", where it has one. The image is as
// stored: the scan direction is Qt's to apply (the option
// ImageTransformation, transformations()). A scaled size smaller than the
// image is read through the host core's preview call (only the smaller image
// is held); any other size is the full image scaled by Qt. False, with *failure filled, on any
// failure: nothing is left open and *image is untouched.
bool readFile(const std::string& path, const ReadRequest& request, QImage* image, Failure* failure);

// Qt's transformation for a TIFF/EXIF orientation (1 to 8), as Qt's own
// handlers map EXIF's.
QImageIOHandler::Transformations transformationOf(int orientation);

// The TIFF/EXIF orientation (1 to 8) of one of Qt's eight transformations;
// 0 for a value that is none of them.
int orientationOf(QImageIOHandler::Transformations transformation);

// Whole dots per metre, Qt's measure, for a resolution in pixels per inch
// (300 ppi is 11811); 0 when out of Qt's range.
int dotsPerMeter(double ppi);

// The text key that carries the exact resolution.
constexpr const char kResolutionKey[] = "Resolution";
// The text key that carries the header's name field.
constexpr const char kDescriptionKey[] = "Description";

} // namespace ct::qt
