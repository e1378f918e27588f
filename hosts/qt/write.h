// SPDX-License-Identifier: MIT
// An image written as a Scitex CT file onto a QImageWriter's device, through
// the host core's save.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QList>
#include <QString>

#include "hostcore/failure.h"

class QIODevice;

namespace ct::qt {

using ct::client::Failure;

// The sub-types a write chooses from (QImageWriter::setSubType): the kind of
// file, and "Padded" for one pad byte (0) after every separation line of an
// odd width, as ImageMagick and DevIL expect (even widths are never padded).
// Without a sub-type: gray images (Grayscale8, Grayscale16) as gray files,
// CMYK images (CMYK8888, where Qt has it) as CMYK files, every other image as
// an RGB file, unpadded.
QList<QByteArray> writeSubTypes();

// Writes `image` onto `device` (open for writing). The file is made whole in
// a private temporary folder first, every refusal (a sub-type not known, an
// empty or too large image, a resolution no header holds, CMYK without a
// CMYK image) coming before the device gets a byte; then its bytes are
// copied, the header last where the device can seek back to it (until then
// its first 2048 bytes are zeros, which no reader takes for a Scitex CT
// file). A copy that fails leaves a file that is empty, short, or headed by
// zeros, never one that reads as whole. False, with *failure filled.
//
// The image: RGB888, RGB32 and every format without alpha converted to 8-bit
// RGB by Qt (16-bit, indexed and mono ones too); images with alpha flattened
// over white, as GIMP's export flattens over its default background; gray
// files from Qt's gray conversion of the image (flattened first).
// The resolution: the text "Resolution" ("300x300 ppi" as a read gives it, or "300", "300x600"),
// exactly, when the image's dots per metre agree with it (an image whose resolution was changed
// since has the new one); else dotsPerMeterX/Y rounded to hundredths of a pixel per inch. The
// header's name field holds the text "Description" (UTF-8 made Latin-1; refused when it does not
// fit the field's 80 bytes or Latin-1, never shortened), else the name of the device's file (a
// QFile's, cut to the field as the module records a name), or nothing. The texts a write takes: the
// writer's (QImageWriter::setText) where it has them, else the image's own.
// The transformation (QImageWriter::setTransformation) is the header's scan direction, its EXIF
// orientation's byte; the pixels are written as they are. A value that is none of Qt's eight is
// refused.
struct WriteTexts {
    QString resolution;  // "Resolution"
    QString description; // "Description": the header's name field
};

bool writeImage(const QImage& image, const WriteTexts& texts,
                QImageIOHandler::Transformations transformation, const QByteArray& subType,
                QIODevice* device, Failure* failure);

} // namespace ct::qt
