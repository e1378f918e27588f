// SPDX-License-Identifier: MIT
// The handler: where the bytes come from, the probe behind Qt's options, the
// load behind read() and the save behind write().
#include "hosts/qt/handler.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringList>

#include "base/format/ctfile.h"
#include "hostcore/resolution.h"
#include "hosts/qt/log.h"
#include "hosts/qt/write.h"

namespace ct::qt {

// Reads and writes Scitex CT images for Qt by passing the handler's calls on to the probe, load
// and save functions. A read goes through prepare(), which settles on a file name for the device's
// bytes and probes it; option() and read() both work from that one result. state_ goes from Fresh
// to Probed or Failed there, then to Done or Failed in read(), so a handler gives at most one
// image. write() stands apart from that state and takes the sub-type, texts and transformation
// that setOption() stored before it.
Q_LOGGING_CATEGORY(sctLog, "ctfilter.sct")

namespace {

constexpr const char kFormatName[] = "sct";
constexpr const char kTagLetters[] = "CT";
// The peek ends with the two mask bytes, the last that canRead() looks at.
constexpr int kSniffBytes = CT_FILE_MASK_OFFSET + 2;

void logFailure(const Failure& failure) {
    qCWarning(sctLog, "%s%s", kWordsPrefix, failure.words.c_str());
}

// The device's own file, by a name that leads to the very file it has open,
// where it is a plain file read from its start; empty otherwise.
std::string deviceFile(QIODevice* device) {
    auto* file = qobject_cast<QFile*>(device);
    // The file is later read by name from its beginning, so a device already moved past byte 0
    // would give other bytes than the caller means. A negative handle leaves nothing for fstat to
    // compare.
    if (file == nullptr || file->isSequential() || file->pos() != 0 || file->handle() < 0 ||
        file->fileName().isEmpty()) {
        return std::string();
    }
    const std::string path = QFile::encodeName(file->fileName()).toStdString();
    struct stat open {};
    struct stat named {};
    // The name may have been moved or given to another file since the device was opened. The same
    // device and inode numbers from the open handle and from the name show that both are one file.
    if (fstat(file->handle(), &open) != 0 || stat(path.c_str(), &named) != 0 ||
        !S_ISREG(open.st_mode) || open.st_dev != named.st_dev || open.st_ino != named.st_ino) {
        return std::string();
    }
    return path;
}

} // namespace

bool Handler::canRead(QIODevice* device) {
    if (device == nullptr) {
        return false;
    }
    const QByteArray head = device->peek(kSniffBytes);
    // Too few bytes to hold the tag is a refusal, while the later fields are tested only if the
    // peek reached them.
    if (head.size() < CT_FILE_TAG_OFFSET + 2 ||
        head.mid(CT_FILE_TAG_OFFSET, 2) != QByteArray(kTagLetters)) {
        return false;
    }
    if (head.size() > CT_FILE_UNITS_OFFSET && head[CT_FILE_UNITS_OFFSET] != 0 &&
        head[CT_FILE_UNITS_OFFSET] != 1) {
        return false;
    }
    if (head.size() > CT_FILE_SEPARATION_COUNT_OFFSET) {
        const char separations = head[CT_FILE_SEPARATION_COUNT_OFFSET];
        if (separations != 1 && separations != CT_FILE_SEPARATIONS_RGB &&
            separations != CT_FILE_SEPARATIONS_CMYK) {
            return false;
        }
    }
    // Plain char is signed on some platforms and unsigned on others. The cast makes the answer the
    // same on both: 0x7F is 127 and passes, 0x80 is -128 and is refused.
    if (head.size() >= kSniffBytes &&
        (head[CT_FILE_MASK_OFFSET] != 0 ||
         static_cast<signed char>(head[CT_FILE_MASK_OFFSET + 1]) <= 0)) {
        return false;
    }
    return true;
}

bool Handler::canRead() const {
    // Once probed (or read) the bytes are the spool's, not the device's: the
    // answer stays what the probe found, as Qt asks again after a read.
    if (state_ == State::Probed || state_ == State::Done ||
        (state_ == State::Fresh && canRead(device()))) {
        setFormat(kFormatName);
        return true;
    }
    return false;
}

// Const because option() is const and needs the probe, so the results go into mutable members.
bool Handler::prepare() const {
    if (state_ == State::Probed) {
        return true;
    }
    // Failed and Done both end here: a failed attempt is not repeated, and failure_ keeps its
    // first reason.
    if (state_ != State::Fresh) {
        return false;
    }
    // Set ahead of the work so that each early return below leaves the handler Failed; only the
    // last step changes it to Probed.
    state_ = State::Failed;
    QIODevice* source = device();
    if (source == nullptr || !source->isReadable()) {
        ct::client::fail(&failure_, ct::client::FailureKind::Open, std::string(),
                         "no device to read from");
        return false;
    }
    path_ = deviceFile(source);
    if (path_.empty()) {
        std::string error;
        if (!spool_.fill(source, QFile::encodeName(QDir::tempPath()).toStdString(), &error)) {
            ct::client::fail(&failure_, ct::client::FailureKind::Open, std::string(), error);
            return false;
        }
        path_ = spool_.name();
    }
    if (!probeFile(path_, &probe_, &failure_)) {
        spool_.clear();
        return false;
    }
    state_ = State::Probed;
    return true;
}

// read() and option(ImageFormat) both ask here, so the announced format and the loaded one follow
// the same choice.
bool Handler::keepInks() const {
    return subType_ == "CMYK" && haveCmykImages();
}

bool Handler::read(QImage* image) {
    if (state_ == State::Done) {
        Failure again;
        ct::client::fail(&again, ct::client::FailureKind::Value, std::string(),
                         "a Scitex CT file holds one image, read already");
        logFailure(again);
        return false;
    }
    // Returns at once when an earlier option() call has already probed the file.
    if (!prepare()) {
        logFailure(failure_);
        return false;
    }
    ReadRequest request;
    request.scaledSize = scaledSize_;
    request.keepInks = keepInks();
    Failure failure;
    const bool loaded = readFile(path_, request, image, &failure);
    // One image a file: what the read needed is given back at once.
    spool_.clear();
    // After Done, option() still answers from probe_; after Failed it gives empty values for
    // whatever needs the file.
    state_ = loaded ? State::Done : State::Failed;
    if (!loaded) {
        logFailure(failure);
        return false;
    }
    // A load that succeeds can still leave notes, which are logged as information and do not fail
    // the read.
    for (const std::string& note : failure.notes) {
        qCInfo(sctLog, "%s%s", kWordsPrefix, note.c_str());
    }
    return true;
}

bool Handler::write(const QImage& image) {
    QIODevice* target = device();
    Failure failure;
    if (target == nullptr || !target->isWritable()) {
        ct::client::fail(&failure, ct::client::FailureKind::Write, std::string(),
                         "no device to write to");
        logFailure(failure);
        return false;
    }
    // A text set through setOption() wins over the image's own, even when it is empty, because the
    // test is for the key and not for the value.
    auto text = [&](const char* name) {
        const QString key = QString::fromLatin1(name);
        return texts_.contains(key) ? texts_.value(key) : image.text(key);
    };
    WriteTexts texts;
    texts.resolution = text(kResolutionKey);
    texts.description = text(kDescriptionKey);
    if (!writeImage(image, texts, transformation_, subType_, target, &failure)) {
        logFailure(failure);
        return false;
    }
    return true;
}

QVariant Handler::option(ImageOption option) const {
    // These answers need no file, so they come before prepare(): a writer's handler can ask for
    // them without a readable device.
    switch (option) {
    case SupportedSubTypes: {
        QList<QByteArray> names = writeSubTypes();
        return QVariant::fromValue(names);
    }
    case SubType:
        if (!subType_.isEmpty()) {
            return subType_;
        }
        break;
    default:
        break;
    }
    // Done has to skip prepare(), which would refuse it although probe_ still holds the file's
    // facts.
    if (state_ != State::Done && !prepare()) {
        return QVariant();
    }
    switch (option) {
    case Size:
        return QSize(probe_.width, probe_.height);
    case ImageFormat:
        return static_cast<int>(readFormat(probe_.separations, keepInks()));
    case ScaledSize:
        return scaledSize_;
    // Reached only when no sub-type was set, as the first switch returns one that was.
    case SubType:
        // The kind of file, as a writer's sub-type names it.
        return QByteArray(probe_.separations == 1                          ? "Gray"
                          : probe_.separations == CT_FILE_SEPARATIONS_CMYK ? "CMYK"
                                                                           : "RGB");
    case ImageTransformation:
        return static_cast<int>(transformationOf(probe_.orientation));
    case Description: {
        // The texts a read gives, as Qt's reader takes them before the read:
        // "key: value" pairs, a blank line apart.
        QStringList pairs;
        // An unknown resolution or an empty name adds no pair, so a file with neither gives an
        // empty string.
        if (probe_.resolution.known()) {
            pairs << QString::fromLatin1(kResolutionKey) + QLatin1String(": ") +
                         QString::fromStdString(ct::client::resolutionText(probe_.resolution));
        }
        if (!probe_.name.empty()) {
            pairs << QString::fromLatin1(kDescriptionKey) + QLatin1String(": ") +
                         QString::fromStdString(probe_.name);
        }
        return pairs.join(QLatin1String("\n\n"));
    }
    default:
        return QVariant();
    }
}

void Handler::setOption(ImageOption option, const QVariant& value) {
    switch (option) {
    case ScaledSize:
        scaledSize_ = value.toSize();
        break;
    case SubType:
        subType_ = value.toByteArray();
        break;
    case ImageTransformation:
        transformation_ = Transformations(value.toInt());
        break;
    case Description: {
        // The writer's texts: "key: value" pairs, a blank line apart.
        const QStringList pairs = value.toString().split(QLatin1String("\n\n"), Qt::SkipEmptyParts);
        for (const QString& pair : pairs) {
            // Only the first colon divides, so "Title: a: b" is stored as "Title" with the value
            // "a: b". A pair with no colon (-1) or nothing before it (0) is dropped.
            const int colon = pair.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                // A key given again replaces its earlier value, while keys from earlier calls
                // stay.
                texts_.insert(pair.left(colon).trimmed(), pair.mid(colon + 1).trimmed());
            }
        }
        break;
    }
    default:
        break;
    }
}

// Saying yes to ScaledSize makes QImageReader hand the size over through setOption() instead of
// scaling the image itself after the read. The list must stay in step with option() and
// setOption().
bool Handler::supportsOption(ImageOption option) const {
    switch (option) {
    case Size:
    case ImageFormat:
    case ScaledSize:
    case SubType:
    case SupportedSubTypes:
    case Description:
    case ImageTransformation:
        return true;
    default:
        return false;
    }
}

} // namespace ct::qt
