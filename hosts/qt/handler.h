// SPDX-License-Identifier: MIT
// The image-format handler Qt creates for each QImageReader and QImageWriter
// of a Scitex CT image: the host core's probe, load and save behind Qt's
// interface, and Qt's options.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QMap>
#include <QSize>
#include <QString>
#include <QVariant>

#include <string>

#include "hostcore/failure.h"
#include "hosts/qt/read.h"
#include "hosts/qt/spool.h"

namespace ct::qt {

class Handler : public QImageIOHandler {
public:
    Handler() = default;

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;

    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;
    bool supportsOption(ImageOption option) const override;

    // Whether the device's next bytes look like a Scitex CT file: "CT" at
    // offset 80 and, as far as they are there, a units byte of 0 or 1, a
    // separation count of 1, 3 or 4 and a mask of 0 and a positive byte.
    // Only peeks: the device is left where it was.
    static bool canRead(QIODevice* device);

private:
    // The file to read, found once: the device's own file where it is a
    // plain file read from its start (the very file that is open), else a
    // private copy of the device's bytes; then probed. False when either
    // failed (failure_ says why).
    bool prepare() const;
    // Whether a read asked for CMYK files as their inks: the handler's
    // sub-type set to "CMYK" (QImageIOHandler::setOption; QImageReader has no
    // setter), where Qt has an image of inks.
    bool keepInks() const;

    enum class State { Fresh, Probed, Failed, Done };
    mutable State state_ = State::Fresh;
    mutable Spool spool_;
    mutable std::string path_;
    mutable Probe probe_;
    mutable Failure failure_;
    QSize scaledSize_;
    QByteArray subType_;
    // The writer's texts (QImageWriter::setText), by key.
    QMap<QString, QString> texts_;
    // The writer's transformation (QImageWriter::setTransformation).
    Transformations transformation_ = TransformationNone;
};

} // namespace ct::qt
