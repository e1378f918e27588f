// SPDX-License-Identifier: MIT
// The Qt plug-in through QImageReader and QImageWriter, as a Qt program uses
// it: files read equal ctconv's decode of them (resolution and texts too),
// written files read back by ctconv (and padded ones by ImageMagick), the
// options Qt asks for before a read, devices that cannot seek, damaged files
// failing with the host core's words on the plug-in's logging category, and
// writes refused before the device gets a byte.
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QSaveFile>
#include <QStringList>
#include <QTransform>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "base/format/ctformat.h"
#include "tests/support/ctconv.h"
#include "tests/support/host.h"
#include "tests/support/layout.h"

namespace {

using namespace ct::test;
using namespace ct::test::layout;

// ---- What the plug-in logs ----------------------------------------------

struct Logged {
    std::string category;
    std::string message;
};
std::vector<Logged> gLogged;

void keepMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    gLogged.push_back({context.category != nullptr ? context.category : "", message.toStdString()});
}

// The messages of the plug-in's category since the last call.
std::vector<std::string> pluginMessages() {
    std::vector<std::string> messages;
    for (const Logged& logged : gLogged) {
        if (logged.category == "ctfilter.sct") {
            messages.push_back(logged.message);
        }
    }
    gLogged.clear();
    return messages;
}

// ---- Files built in the test ---------------------------------------------

struct CtShape {
    int32_t separations = 3; // 1, 3 or 4
    int32_t width = 7;
    int32_t height = 5;
    bool pad = false; // a pad byte after each separation line
    double ppi = 300; // in inches, exact to hundredths; 0: the saver's fixed sizes
    uint32_t seed = 1;
};

Bytes ctFile(const CtShape& shape) {
    Header header = Header::saverStyle(shape.width, shape.height, shape.separations);
    header.set(kMaskSecond, shape.separations == 1 ? 8 : shape.separations == 4 ? 15 : 7);
    if (shape.ppi > 0) {
        header.set(kUnits, 1);
        const int64_t centi = std::llround(shape.ppi * 100);
        char field[ct::file::kPhysicalSizeFieldLength];
        EXPECT_TRUE(ct::file::formatPhysicalSize(shape.height, centi, field));
        header.text(kPhysicalHeight, std::string(field, sizeof field));
        EXPECT_TRUE(ct::file::formatPhysicalSize(shape.width, centi, field));
        header.text(kPhysicalWidth, std::string(field, sizeof field));
    }
    const size_t line = static_cast<size_t>(shape.width) + (shape.pad ? 1 : 0);
    return fileBytes(header, pattern(line * shape.separations * shape.height, shape.seed));
}

// The test's own folder, found before TMPDIR is changed for the plug-in.
std::string gFolder;

std::string testFile(const std::string& name) {
    return gFolder + "/" + name;
}

std::string writeCt(const std::string& name, const CtShape& shape) {
    const std::string path = testFile(name);
    writeBytes(path, ctFile(shape));
    return path;
}

QString qpath(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// ctconv's decode of a file, read back by Qt's own PNG reader.
QImage ctconvDecode(const std::string& path) {
    const std::string png = path + ".png";
    const CtconvRun run = runCtconv({"decode", path, png});
    EXPECT_EQ(run.status, 0) << run.err;
    QImage image(qpath(png));
    EXPECT_FALSE(image.isNull()) << png;
    return image;
}

// ctconv's words for a file it refuses ("ctconv: FILE: words").
std::string ctconvWords(const std::string& path) {
    const CtconvRun run = runCtconv({"decode", path, path + ".png"});
    EXPECT_EQ(run.status, 1);
    const std::string prefix = "ctconv: " + path + ": ";
    if (run.err.compare(0, prefix.size(), prefix) != 0 || run.err.empty()) {
        ADD_FAILURE() << run.err;
        return run.err;
    }
    return run.err.substr(prefix.size(), run.err.size() - prefix.size() - 1);
}

// ctconv's line for a file: "FILE: 7x5, 24 bpp, 300x300 ppi, RGB".
std::string ctconvInfo(const std::string& path) {
    const CtconvRun run = runCtconv({"info", path});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The same pixels, whatever formats hold them: as gray when both are gray,
// else as 8-bit RGB.
bool sameImage(const QImage& got, const QImage& expected) {
    const QImage::Format common =
        got.isGrayscale() && expected.isGrayscale() && got.format() == QImage::Format_Grayscale8
            ? QImage::Format_Grayscale8
            : QImage::Format_RGB888;
    if (got.isNull() || got.size() != expected.size()) {
        return false;
    }
    // Row by row, the bytes alone (QImage's == weighs colour spaces too).
    const QImage a = got.convertToFormat(common);
    const QImage b = expected.convertToFormat(common);
    const size_t bytes = static_cast<size_t>(a.width()) * (a.depth() / 8);
    for (int y = 0; y < a.height(); ++y) {
        if (memcmp(a.constScanLine(y), b.constScanLine(y), bytes) != 0) {
            return false;
        }
    }
    return true;
}

// The files left in a folder.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                names.push_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Every test leaves none of the plug-in's temporaries behind, and has the
// plug-in's messages caught.
class QtPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        gFolder = folderOf(tempPath("file"));
        qunsetenv("CTCONV_CMYK_PROFILE");
        previous_ = qInstallMessageHandler(keepMessage);
        gLogged.clear();
    }
    void TearDown() override {
        qInstallMessageHandler(previous_);
        // The plug-in's temporaries are "ctfilter-qt-..." in Qt's temporary
        // folder, which main() made this process's own.
        for (const std::string& name : filesIn(QDir::tempPath().toStdString())) {
            EXPECT_NE(name.rfind("ctfilter-qt-", 0), 0u) << name << " left in TMPDIR";
        }
    }
    QtMessageHandler previous_ = nullptr;
};

// ---- The plug-in as Qt lists it -------------------------------------------

TEST_F(QtPlugin, ListedForReadingAndWriting) {
    const QList<QByteArray> readable = QImageReader::supportedImageFormats();
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    for (const char* key : {"sct", "ct"}) {
        EXPECT_TRUE(readable.contains(key)) << key;
        EXPECT_TRUE(writable.contains(key)) << key;
    }
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-sct"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-sct"));
}

// ---- Reading ---------------------------------------------------------------

struct ReadCase {
    const char* name;
    CtShape shape;
    QImage::Format format;
    const char* resolution; // the text "Resolution"; null: none
};

const ReadCase kReadCases[] = {
    {"Rgb", {3, 8, 5, false, 300, 1}, QImage::Format_RGB888, "300x300 ppi"},
    {"RgbOddWidth", {3, 7, 5, false, 300, 2}, QImage::Format_RGB888, "300x300 ppi"},
    {"RgbPadded", {3, 7, 5, true, 72.5, 3}, QImage::Format_RGB888, "72.5x72.5 ppi"},
    {"Gray", {1, 9, 4, false, 96.01, 4}, QImage::Format_Grayscale8, "96.01x96.01 ppi"},
    {"GrayPadded", {1, 9, 4, true, 600, 5}, QImage::Format_Grayscale8, "600x600 ppi"},
    {"Cmyk", {4, 6, 3, false, 1200, 6}, QImage::Format_RGB888, "1200x1200 ppi"},
    {"CmykPadded", {4, 5, 3, true, 1200, 7}, QImage::Format_RGB888, "1200x1200 ppi"},
    // The saver's fixed physical sizes, in millimetres.
    {"FixedSizes", {3, 40, 30, false, 0, 8}, QImage::Format_RGB888, "297.66x285.75 ppi"},
};

// Cases named by their names in test output.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

class QtRead : public QtPlugin, public ::testing::WithParamInterface<ReadCase> {};

// A file by name, as a viewer opens it: the options before the read, then
// the pixels equal to ctconv's decode, the resolution as dots per metre and
// as the text of its own, which ctconv's info gives too.
TEST_P(QtRead, EqualsCtconvDecode) {
    const ReadCase& c = GetParam();
    const std::string path = writeCt("image.sct", c.shape);
    QImageReader reader(qpath(path));
    EXPECT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), QByteArray("sct"));
    EXPECT_EQ(reader.size(), QSize(c.shape.width, c.shape.height));
    EXPECT_EQ(reader.imageFormat(), c.format);
    EXPECT_EQ(reader.text(QStringLiteral("Resolution")).toStdString(), c.resolution);

    QImage image;
    ASSERT_TRUE(reader.read(&image)) << reader.errorString().toStdString();
    EXPECT_EQ(image.format(), c.format);
    EXPECT_TRUE(sameImage(image, ctconvDecode(path)));
    EXPECT_EQ(image.text(QStringLiteral("Resolution")).toStdString(), c.resolution);
    EXPECT_NE(ctconvInfo(path).find(std::string(", ") + c.resolution), std::string::npos)
        << ctconvInfo(path);
    // The saver's fixed sizes: 3.4133333 mm across, 2.6666666 mm down.
    const double xPpi = c.shape.ppi > 0 ? c.shape.ppi : c.shape.width / (3.4133333 / 25.4);
    const double yPpi = c.shape.ppi > 0 ? c.shape.ppi : c.shape.height / (2.6666666 / 25.4);
    EXPECT_EQ(image.dotsPerMeterX(), std::lround(xPpi / 0.0254));
    EXPECT_EQ(image.dotsPerMeterY(), std::lround(yPpi / 0.0254));
    EXPECT_EQ(pluginMessages(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, QtRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QtPlugin, ResolutionInDotsPerMetre) {
    // 300 ppi is 11811.02 dots per metre: Qt's whole dots.
    const std::string path = writeCt("image.sct", CtShape{3, 4, 4, false, 300, 1});
    const QImage image(qpath(path));
    EXPECT_EQ(image.dotsPerMeterX(), 11811);
    EXPECT_EQ(image.dotsPerMeterY(), 11811);
}

// A file of another name, found by its content: "CT" at offset 80 and the
// header's fields.
TEST_F(QtPlugin, FoundByContent) {
    const std::string path = writeCt("scan.bin", CtShape{});
    QImageReader reader(qpath(path));
    EXPECT_EQ(reader.format(), QByteArray("sct"));
    EXPECT_FALSE(reader.read().isNull());

    QByteArray notCt = QByteArray::fromStdString(std::string(2100, 'x'));
    QBuffer buffer(&notCt);
    buffer.open(QIODevice::ReadOnly);
    EXPECT_TRUE(QImageReader(&buffer).format().isEmpty());
}

// A CMYK file through the colour library's ICC conversion when
// CTCONV_CMYK_PROFILE names a profile, as ctconv converts with it.
TEST_F(QtPlugin, CmykThroughTheProfileCtconvUses) {
    const char* profile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    if (access(profile, R_OK) != 0) {
        GTEST_SKIP() << "no " << profile << " (Debian libgs-common)";
    }
    const std::string path = writeCt("cmyk.sct", CtShape{4, 6, 4, false, 300, 9});
    const QImage device(qpath(path));
    qputenv("CTCONV_CMYK_PROFILE", profile);
    const QImage icc(qpath(path));
    CtconvSettings settings;
    settings.cmykProfile = profile;
    const CtconvRun run = runCtconv({"decode", path, path + ".png"}, settings);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameImage(icc, QImage(qpath(path + ".png"))));
    EXPECT_FALSE(sameImage(icc, device));

    qputenv("CTCONV_CMYK_PROFILE", QByteArray::fromStdString(testFile("none.icc")));
    EXPECT_TRUE(QImage(qpath(path)).isNull());
    const std::vector<std::string> messages = pluginMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Scitex CT image: CTCONV_CMYK_PROFILE: "), std::string::npos)
        << messages[0];
}

// The reader's sub-type names the kind of file, as a writer takes it.
TEST_F(QtPlugin, SubTypeNamesTheKindOfFile) {
    const struct {
        int32_t separations;
        const char* subType;
    } cases[] = {{1, "Gray"}, {3, "RGB"}, {4, "CMYK"}};
    for (const auto& c : cases) {
        const std::string path = writeCt("kind.sct", CtShape{c.separations, 6, 4, false, 300, 9});
        QImageReader reader(qpath(path));
        EXPECT_EQ(reader.subType(), QByteArray(c.subType));
        EXPECT_EQ(
            reader.supportedSubTypes(),
            (QList<QByteArray>{"RGB", "RGBPadded", "Gray", "GrayPadded", "CMYK", "CMYKPadded"}));
    }
}

// ScaledSize: a smaller size is reduced as the rows stream; any other is the
// full image scaled. Qt's reader scales nothing itself for a handler that
// takes the option, so every asked size must come back exactly.
TEST_F(QtPlugin, ScaledSizeComesBackExactly) {
    const std::string path = writeCt("image.sct", CtShape{3, 40, 30, false, 300, 3});
    for (const QSize asked :
         {QSize(20, 15), QSize(7, 3), QSize(40, 15), QSize(80, 60), QSize(50, 10)}) {
        QImageReader reader(qpath(path));
        reader.setScaledSize(asked);
        const QImage image = reader.read();
        EXPECT_EQ(image.size(), asked);
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
    }
    // Halving a picture of 2x2 blocks of one colour each gives those colours.
    Header header = Header::saverStyle(4, 2);
    Bytes pixels;
    for (int row = 0; row < 2; ++row) {
        for (uint8_t value : {10, 10, 200, 200, 20, 20, 100, 100, 30, 30, 0, 0}) {
            pixels.push_back(value);
        }
    }
    const std::string blocks = testFile("blocks.sct");
    writeBytes(blocks, fileBytes(header, pixels));
    QImageReader reader(qpath(blocks));
    reader.setScaledSize(QSize(2, 1));
    const QImage half = reader.read();
    ASSERT_EQ(half.size(), QSize(2, 1));
    EXPECT_EQ(half.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(half.pixel(1, 0), qRgb(200, 100, 0));
}

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
// A reduced read holds only the reduced image: under an allocation limit
// that the full image passes, the small one still reads.
TEST_F(QtPlugin, ScaledSizeHoldsOnlyTheSmallImage) {
    const std::string path = writeCt("large.sct", CtShape{3, 1500, 1000, false, 300, 4});
    QImageReader::setAllocationLimit(2); // MiB; the full image is 4.3 MiB
    QImageReader full(qpath(path));
    EXPECT_TRUE(full.read().isNull());
    QImageReader reduced(qpath(path));
    reduced.setScaledSize(QSize(150, 100));
    EXPECT_EQ(reduced.read().size(), QSize(150, 100));
    QImageReader::setAllocationLimit(256);
    pluginMessages();
}
#endif

// The plug-in's helper threads ("sct-" names) still running, after they
// have had a moment to leave (a joined thread may still be listed while it
// exits).
size_t pluginThreads() {
    size_t found = 0;
    for (int wait = 0; wait < 100; ++wait) {
        found = 0;
        for (const std::string& task : filesIn("/proc/self/task")) {
            std::ifstream comm("/proc/self/task/" + task + "/comm");
            std::string name;
            std::getline(comm, name);
            found += name.rfind("sct-", 0) == 0 ? 1 : 0;
        }
        if (found == 0) {
            break;
        }
        usleep(10000);
    }
    return found;
}

// The anonymous mappings of this process of exactly `bytes` (whole pages).
size_t anonymousMappings(size_t bytes) {
    FILE* maps = fopen("/proc/self/maps", "r");
    size_t found = 0;
    char line[512];
    while (maps != nullptr && fgets(line, sizeof line, maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        int named = 0;
        if (sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &start, &end, &named) >= 2 &&
            (line[named] == '\n' || line[named] == '\0') && end - start == bytes) {
            ++found;
        }
    }
    if (maps != nullptr) {
        fclose(maps);
    }
    return found;
}

// The first `count` processors this process may run on (all of them when
// it has fewer), for the scope.
class Processors {
public:
    explicit Processors(int count) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &some);
                ++taken;
            }
        }
        sched_setaffinity(0, sizeof some, &some);
    }
    ~Processors() { sched_setaffinity(0, sizeof saved_, &saved_); }

private:
    cpu_set_t saved_;
};

// A large image lies in memory of the plug-in's own, its pages faulted in by
// helper threads ahead of the rows (as many as the processors the process
// may use allow, none on one) and given back in parts: it reads as ctconv
// decodes it, with QImage's stride at an odd width, outlives its reader and
// the image first read, keeps its pixels when a copy is changed, and once
// the last copy is gone, neither a thread nor its memory is left.
TEST_F(QtPlugin, LargeImageOnAnyNumberOfProcessors) {
    const CtShape shape{3, 2401, 2400, false, 300, 9}; // rows of 7204 bytes: 17 MB
    const std::string path = writeCt("large.sct", shape);
    const CtconvRun decoded = runCtconv({"decode", path, path + ".ppm"});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    const QImage expected(qpath(path + ".ppm"));
    ASSERT_EQ(expected.size(), QSize(shape.width, shape.height));
    const size_t pages = (size_t{7204} * 2400 + 4095) / 4096 * 4096;
    for (const int processors : {1, 2, 64}) {
        const Processors scope(processors);
        const size_t mappings = anonymousMappings(pages);
        QImage kept;
        {
            QImageReader reader(qpath(path));
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
            EXPECT_EQ(pluginThreads(), 0u) << processors;
            kept = image;
        }
        EXPECT_TRUE(sameImage(kept, expected)) << processors;
        EXPECT_EQ(kept.bytesPerLine(), QImage(kept.size(), kept.format()).bytesPerLine());
        QImage changed = kept;
        changed.setPixel(0, 0, qRgb(1, 2, 3));
        changed.setPixel(shape.width - 1, shape.height - 1, qRgb(1, 2, 3));
        EXPECT_TRUE(sameImage(kept, expected)) << processors;
        changed = QImage();
        kept = QImage();
        EXPECT_EQ(pluginThreads(), 0u) << processors;
        EXPECT_EQ(anonymousMappings(pages), mappings) << processors;
    }
    EXPECT_EQ(pluginMessages(), std::vector<std::string>{});
}

// The header's name field as the text "Description", and its scan direction
// as Qt's transformation, which QImageReader applies when asked to.
TEST_F(QtPlugin, NameAndScanDirection) {
    const struct {
        uint8_t scanDirection;
        QImageIOHandler::Transformations transformation;
    } cases[] = {
        {0, QImageIOHandler::TransformationNone},
        {1, QImageIOHandler::TransformationFlip},
        {2, QImageIOHandler::TransformationMirror},
        {3, QImageIOHandler::TransformationRotate180},
        {4, QImageIOHandler::TransformationFlipAndRotate90},
        {5, QImageIOHandler::TransformationRotate270},
        {6, QImageIOHandler::TransformationRotate90},
        {7, QImageIOHandler::TransformationMirrorAndRotate90},
    };
    for (const auto& c : cases) {
        Bytes bytes = ctFile(CtShape{3, 6, 4, false, 300, 2});
        const std::string name = "Scan 12 \xE9t\xE9"; // Latin-1, as the field holds it
        std::copy(name.begin(), name.end(), bytes.begin());
        bytes[kFieldsEnd] = c.scanDirection;
        const std::string path = testFile("facts.sct");
        writeBytes(path, bytes);

        QImageReader reader(qpath(path));
        EXPECT_EQ(reader.text(QStringLiteral("Description")),
                  QStringLiteral("Scan 12 \u00e9t\u00e9"));
        EXPECT_EQ(reader.transformation(), c.transformation);
        const QImage stored = reader.read();
        EXPECT_EQ(stored.size(), QSize(6, 4)); // as stored: the caller transforms
        EXPECT_EQ(stored.text(QStringLiteral("Description")),
                  QStringLiteral("Scan 12 \u00e9t\u00e9"));

        QImageReader turning(qpath(path));
        turning.setAutoTransform(true);
        const QImage turned = turning.read();
        const bool quarter = c.scanDirection >= 4;
        EXPECT_EQ(turned.size(), quarter ? QSize(4, 6) : QSize(6, 4));
    }
}

// ---- Devices that cannot seek or have no file ---------------------------------

// A sequential device that hands its bytes over a few at a time.
class Trickle : public QIODevice {
public:
    explicit Trickle(const QByteArray& bytes) : bytes_(bytes) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override {
        return bytes_.size() - position_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 size) override {
        const qint64 count = qMin<qint64>(qMin<qint64>(size, 97), bytes_.size() - position_);
        memcpy(data, bytes_.constData() + position_, static_cast<size_t>(count));
        position_ += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    qint64 position_ = 0;
};

QByteArray fileArray(const std::string& path) {
    const Bytes bytes = readBytes(path);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

TEST_F(QtPlugin, SequentialDevicesAndBuffers) {
    const std::string path = writeCt("image.sct", CtShape{3, 13, 9, true, 300, 5});
    const QImage expected(qpath(path));
    ASSERT_FALSE(expected.isNull());

    Trickle trickle(fileArray(path));
    trickle.open(QIODevice::ReadOnly);
    QImageReader fromTrickle(&trickle, "sct");
    EXPECT_EQ(fromTrickle.size(), QSize(13, 9));
    EXPECT_TRUE(sameImage(fromTrickle.read(), expected));

    QProcess cat;
    cat.start(QStringLiteral("cat"), QStringList{qpath(path)});
    ASSERT_TRUE(cat.waitForStarted());
    QImageReader fromProcess(&cat, "sct");
    EXPECT_TRUE(sameImage(fromProcess.read(), expected));
    cat.waitForFinished();

    QByteArray bytes = fileArray(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader fromBuffer(&buffer);
    EXPECT_EQ(fromBuffer.format(), QByteArray("sct"));
    const QImage image = fromBuffer.read();
    EXPECT_TRUE(sameImage(image, expected));
    EXPECT_EQ(image.text(QStringLiteral("Resolution")), QStringLiteral("300x300 ppi"));
    EXPECT_EQ(pluginMessages(), std::vector<std::string>{});
    // One image a file: a second read says so, and the first's size stays.
    EXPECT_TRUE(fromBuffer.read().isNull());
    EXPECT_EQ(pluginMessages(),
              std::vector<std::string>{
                  "Scitex CT image: a Scitex CT file holds one image, read already"});
    EXPECT_EQ(fromBuffer.size(), QSize(13, 9));
}

// ---- Damaged files ------------------------------------------------------------

Bytes rgbFile() {
    return ctFile(CtShape{3, 40, 30, false, 300, 1});
}

Bytes withByte(size_t offset, uint8_t value) {
    Bytes bytes = rgbFile();
    bytes.at(offset) = value;
    return bytes;
}

struct DamagedCase {
    const char* name;
    Bytes (*bytes)();
    const char* words;
};

const DamagedCase kDamaged[] = {
    {"NoPixels", [] { return Header::saverStyle(0, 30).bytes; },
     "the header gives no pixels (width 0, height 30)"},
    {"CutPixelData",
     [] {
         Bytes bytes = rgbFile();
         bytes.resize(bytes.size() - 1000);
         return bytes;
     },
     "truncated pixel data: 2600 of 3600 bytes"},
    {"CutHeader",
     [] {
         Bytes bytes = rgbFile();
         bytes.resize(1100);
         return bytes;
     },
     "truncated header"},
    {"FiveSeparations", [] { return withByte(kSeparationCount, 5); },
     "a file of 5 separations: only gray, RGB and CMYK files are read"},
    {"NoSeparations", [] { return withByte(kSeparationCount, 0); }, "a separation count of 0"},
    {"BadMask", [] { return withByte(kMaskSecond, 0); }, "a bad separation mask"},
    {"BadUnits", [] { return withByte(kUnits, 7); }, "not a Scitex CT file"},
    {"Linework",
     [] {
         Bytes bytes = rgbFile();
         bytes[kTag] = 'L';
         bytes[kTag + 1] = 'W';
         return bytes;
     },
     "a linework (LW) file: only continuous-tone (CT) files are read"},
    {"TooShort",
     [] {
         Bytes bytes = rgbFile();
         bytes.resize(81);
         return bytes;
     },
     "too short to be a CT file (81 bytes)"},
};

// Cases named by their names in test output.
void PrintTo(const DamagedCase& c, std::ostream* out) {
    *out << c.name;
}

class QtDamaged : public QtPlugin, public ::testing::WithParamInterface<DamagedCase> {};

// Read by name and from a buffer (through the spool), with the format named
// as a program that trusts the file's suffix names it: read() fails, and the
// plug-in's category says why in ctconv's words; nothing is left behind.
TEST_P(QtDamaged, FailsWithTheHostCoresWords) {
    const DamagedCase& c = GetParam();
    const std::string path = testFile("damaged.sct");
    writeBytes(path, c.bytes());
    const std::string words = ctconvWords(path);
    EXPECT_EQ(words, c.words);
    const std::vector<std::string> expected{"Scitex CT image: " + words};

    QImageReader byName(qpath(path), "sct");
    EXPECT_TRUE(byName.read().isNull());
    EXPECT_EQ(pluginMessages(), expected);

    QByteArray bytes = fileArray(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader fromBuffer(&buffer, "sct");
    EXPECT_TRUE(fromBuffer.read().isNull());
    EXPECT_EQ(pluginMessages(), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, QtDamaged, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The regression folder -------------------------------------------------

// A file of tests/regression/files and what its NAME.expect says every host
// gives: the header's facts (ctconv info --json) and the read's pixels
// (digest) or refusal words.
struct RegressionCase {
    std::string name;
    std::string info;    // the JSON object
    std::string digest;  // of the pixels as 8-bit RGB; empty: refused
    std::string refusal; // the read's words
};

void PrintTo(const RegressionCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<RegressionCase> regressionCases() {
    std::vector<RegressionCase> cases;
    const std::string folder = std::string(CT_REGRESSION_DIR) + "/files";
    std::vector<std::string> names = filesIn(folder);
    std::sort(names.begin(), names.end());
    for (const std::string& file : names) {
        const size_t dot = file.rfind(".expect");
        if (dot == std::string::npos || dot + 7 != file.size()) {
            continue;
        }
        RegressionCase c;
        c.name = file.substr(0, dot);
        std::istringstream lines(fileText(folder + "/" + file));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("info ", 0) == 0) {
                c.info = line.substr(5);
            } else if (line.rfind("read ok ", 0) == 0) {
                c.digest = line.substr(8);
            } else if (line.rfind("read refused ", 0) == 0) {
                c.refusal = line.substr(13);
            }
        }
        cases.push_back(c);
    }
    return cases;
}

// A field of a flat JSON object as its text: a number as written, a string
// without its quotes (escapes left as they are); empty when absent.
std::string jsonField(const std::string& object, const std::string& key) {
    const std::string start = "\"" + key + "\":";
    const size_t at = object.find(start);
    if (at == std::string::npos) {
        return std::string();
    }
    size_t from = at + start.size();
    if (object[from] == '"') {
        size_t end = from + 1;
        while (end < object.size() && object[end] != '"') {
            end += object[end] == '\\' ? 2 : 1;
        }
        return object.substr(from + 1, end - from - 1);
    }
    const size_t end = object.find_first_of(",}", from);
    return object.substr(from, end - from);
}

std::string digestOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    uint64_t hash = 14695981039346656037ull;
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* row = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width() * 3; ++x) {
            hash = (hash ^ row[x]) * 1099511628211ull;
        }
    }
    char text[17];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

class QtRegression : public QtPlugin, public ::testing::WithParamInterface<RegressionCase> {};

// Each file read by name with the format named: the pixels' digest, the
// size, the resolution text, the name and the scan direction the file
// expects, or its refusal in the same words.
TEST_P(QtRegression, ReadsAsTheFileExpects) {
    const RegressionCase& c = GetParam();
    const std::string path = std::string(CT_REGRESSION_DIR) + "/files/" + c.name + ".sct";
    QImageReader reader(qpath(path), "sct");
    const QImage image = reader.read();
    if (c.digest.empty()) {
        EXPECT_TRUE(image.isNull());
        EXPECT_EQ(pluginMessages(), std::vector<std::string>{"Scitex CT image: " + c.refusal});
        return;
    }
    ASSERT_FALSE(image.isNull()) << ::testing::PrintToString(pluginMessages());
    EXPECT_EQ(digestOf(image), c.digest);
    EXPECT_EQ(std::to_string(image.width()), jsonField(c.info, "width"));
    EXPECT_EQ(std::to_string(image.height()), jsonField(c.info, "height"));
    const std::string x = jsonField(c.info, "xResolution");
    const std::string y = jsonField(c.info, "yResolution");
    EXPECT_EQ(image.text(QStringLiteral("Resolution")).toStdString(),
              x == "null" || x.empty() ? std::string() : x + "x" + y + " ppi");
    const std::string name = jsonField(c.info, "name");
    if (name.find('\\') == std::string::npos) {
        EXPECT_EQ(image.text(QStringLiteral("Description")).toStdString(), name);
    }
    const std::string orientation = jsonField(c.info, "orientation");
    if (!orientation.empty()) {
        QImageReader again(qpath(path), "sct");
        // TIFF/EXIF orientations 1 to 8 as Qt names them.
        const QImageIOHandler::Transformations byOrientation[] = {
            QImageIOHandler::TransformationNone,
            QImageIOHandler::TransformationNone,
            QImageIOHandler::TransformationMirror,
            QImageIOHandler::TransformationRotate180,
            QImageIOHandler::TransformationFlip,
            QImageIOHandler::TransformationFlipAndRotate90,
            QImageIOHandler::TransformationRotate90,
            QImageIOHandler::TransformationMirrorAndRotate90,
            QImageIOHandler::TransformationRotate270,
        };
        const int number = std::stoi(orientation);
        ASSERT_TRUE(number >= 1 && number <= 8) << orientation;
        EXPECT_EQ(again.transformation(), byOrientation[number]);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, QtRegression, ::testing::ValuesIn(regressionCases()),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// ---- Writing -------------------------------------------------------------------

// An image of every pixel different, 7 pixels wide (odd), at 300 ppi; with
// alpha (opaque in its first column) where `alpha`.
QImage patternImage(QImage::Format format, int width = 7, int height = 5, bool alpha = false) {
    QImage image(width, height, QImage::Format_ARGB32);
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t value = nextRandom(state);
            image.setPixel(x, y,
                           qRgba(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                                 x == 0 || !alpha ? 255 : (value >> 24) & 0xFF));
        }
    }
    image.setDotsPerMeterX(11811);
    image.setDotsPerMeterY(11811);
    return alpha ? image.convertToFormat(format)
                 : image.convertToFormat(QImage::Format_RGB32).convertToFormat(format);
}

// The image flattened over white, by the rule of the plug-in's writer.
QImage overWhite(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB888);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb pixel = argb.pixel(x, y);
            const int alpha = qAlpha(pixel);
            auto over = [&](int value) {
                return (value * alpha + 255 * (255 - alpha) + 127) / 255;
            };
            out.setPixel(x, y, qRgb(over(qRed(pixel)), over(qGreen(pixel)), over(qBlue(pixel))));
        }
    }
    return out;
}

struct WriteCase {
    const char* name;
    QImage::Format format;
    const char* subType;
    QImage (*expected)(const QImage&); // what a reader gets back
    const char* info;                  // the end of ctconv's info line
    bool alpha = false;                // the image has pixels not opaque
};

QImage asRgb(const QImage& image) {
    return image.convertToFormat(QImage::Format_RGB888);
}
QImage asGray(const QImage& image) {
    return image.convertToFormat(QImage::Format_Grayscale8);
}
QImage asFlatGray(const QImage& image) {
    return overWhite(image).convertToFormat(QImage::Format_Grayscale8);
}

const WriteCase kWriteCases[] = {
    {"Rgb888", QImage::Format_RGB888, "", asRgb, "24 bpp, 300x300 ppi, RGB"},
    {"Rgb32", QImage::Format_RGB32, "", asRgb, "24 bpp, 300x300 ppi, RGB"},
    {"Argb32", QImage::Format_ARGB32, "", overWhite, "24 bpp, 300x300 ppi, RGB", true},
    {"Argb32Premultiplied", QImage::Format_ARGB32_Premultiplied, "", overWhite,
     "24 bpp, 300x300 ppi, RGB", true},
    {"Rgbx64", QImage::Format_RGBX64, "", asRgb, "24 bpp, 300x300 ppi, RGB"},
    {"Rgba64", QImage::Format_RGBA64, "", overWhite, "24 bpp, 300x300 ppi, RGB", true},
    {"Indexed8", QImage::Format_Indexed8, "", asRgb, "24 bpp, 300x300 ppi, RGB"},
    {"Indexed8WithAlpha", QImage::Format_Indexed8, "", overWhite, "24 bpp, 300x300 ppi, RGB", true},
    {"Mono", QImage::Format_Mono, "", asRgb, "24 bpp, 300x300 ppi, RGB"},
    {"Grayscale8", QImage::Format_Grayscale8, "", asGray, "8 bpp, 300x300 ppi, Gray"},
    {"Grayscale16", QImage::Format_Grayscale16, "", asGray, "8 bpp, 300x300 ppi, Gray"},
    {"RgbAsGray", QImage::Format_RGB888, "Gray", asGray, "8 bpp, 300x300 ppi, Gray"},
    {"ArgbAsGray", QImage::Format_ARGB32, "Gray", asFlatGray, "8 bpp, 300x300 ppi, Gray", true},
    {"GrayAsRgb", QImage::Format_Grayscale8, "RGB", asRgb, "24 bpp, 300x300 ppi, RGB"},
    {"RgbPadded", QImage::Format_RGB888, "RGBPadded", asRgb, "24 bpp, 300x300 ppi, RGB"},
    {"GrayPadded", QImage::Format_Grayscale8, "GrayPadded", asGray, "8 bpp, 300x300 ppi, Gray"},
};

// Cases named by their names in test output.
void PrintTo(const WriteCase& c, std::ostream* out) {
    *out << c.name;
}

class QtWrite : public QtPlugin, public ::testing::WithParamInterface<WriteCase> {};

// Written by QImageWriter to a file name, read back by ctconv (and, padded,
// by ImageMagick, which expects the pad bytes), and by the plug-in itself.
TEST_P(QtWrite, ReadBackByCtconv) {
    const WriteCase& c = GetParam();
    const QImage image = patternImage(c.format, 7, 5, c.alpha);
    ASSERT_EQ(image.hasAlphaChannel(), c.alpha);
    const std::string path = testFile("written.sct");
    QImageWriter writer(qpath(path));
    writer.setSubType(c.subType);
    ASSERT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    EXPECT_EQ(pluginMessages(), std::vector<std::string>{});

    const QImage expected = c.expected(image);
    const bool gray = expected.format() == QImage::Format_Grayscale8;
    const bool padded = std::string(c.subType).find("Padded") != std::string::npos;
    const int64_t line = image.width() + (padded ? 1 : 0);
    EXPECT_EQ(static_cast<int64_t>(readBytes(path).size()),
              2048 + line * image.height() * (gray ? 1 : 3));
    EXPECT_TRUE(sameImage(ctconvDecode(path), expected));
    EXPECT_NE(ctconvInfo(path).find("7x5, " + std::string(c.info)), std::string::npos)
        << ctconvInfo(path);
    EXPECT_TRUE(sameImage(QImage(qpath(path)), expected));
    // The name field holds the file's name as the writer was given it.
    const Bytes bytes = readBytes(path);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()),
                          strnlen(reinterpret_cast<const char*>(bytes.data()), 80)),
              path.substr(0, 80));

    if (padded) {
        const std::string ppm = path + ".ppm";
        QProcess convert;
        convert.start(QStringLiteral(CT_IMAGEMAGICK_CONVERT),
                      QStringList{qpath(path), QStringLiteral("-depth"), QStringLiteral("8"),
                                  qpath(gray ? path + ".pgm" : ppm)});
        ASSERT_TRUE(convert.waitForFinished(60000));
        ASSERT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
        EXPECT_TRUE(sameImage(QImage(qpath(gray ? path + ".pgm" : ppm)), expected));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, QtWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The resolution written: the text "Resolution" exactly where the image's
// dots per metre still agree with it, else the dots per metre to hundredths.
TEST_F(QtPlugin, WrittenResolution) {
    struct Case {
        int dotsX;
        int dotsY;
        const char* text;       // null: none
        const char* writerText; // QImageWriter::setText; null: none
        const char* info;
    };
    const Case cases[] = {
        {11811, 11811, nullptr, nullptr, "300x300 ppi"},
        {3780, 7559, nullptr, nullptr, "96.01x192 ppi"},
        {11791, 11811, "299.5x300 ppi", nullptr, "299.5x300 ppi"},
        {11811, 11811, nullptr, "300.004", "300x300 ppi"},
        // Changed since it was read: the dots per metre win.
        {23622, 23622, "300x300 ppi", nullptr, "600x600 ppi"},
        // The writer's text before the image's.
        {11811, 11811, "300.01x300.01 ppi", "300x300 ppi", "300x300 ppi"},
    };
    for (const Case& c : cases) {
        QImage image = patternImage(QImage::Format_RGB888, 8, 4);
        image.setDotsPerMeterX(c.dotsX);
        image.setDotsPerMeterY(c.dotsY);
        if (c.text != nullptr) {
            image.setText(QStringLiteral("Resolution"), QString::fromLatin1(c.text));
        }
        const std::string path = testFile("resolution.sct");
        QImageWriter writer(qpath(path), "sct");
        if (c.writerText != nullptr) {
            writer.setText(QStringLiteral("Resolution"), QString::fromLatin1(c.writerText));
        }
        ASSERT_TRUE(writer.write(image));
        EXPECT_NE(ctconvInfo(path).find(std::string(", ") + c.info + ", RGB"), std::string::npos)
            << ctconvInfo(path) << " for " << c.info;
    }
}

// The text "Description" into the header's name field, as Latin-1.
TEST_F(QtPlugin, WrittenName) {
    QImage image = patternImage(QImage::Format_RGB888, 8, 4);
    image.setText(QStringLiteral("Description"), QStringLiteral("Fr\u00fchling 1998"));
    for (const char* subType : {"RGB", "GrayPadded"}) {
        const std::string path = testFile("named.sct");
        QImageWriter writer(qpath(path), "sct");
        writer.setSubType(subType);
        ASSERT_TRUE(writer.write(image)) << subType;
        const Bytes bytes = readBytes(path);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 13), "Fr\xFChling 1998");
        EXPECT_EQ(bytes[13], 0);
        EXPECT_EQ(QImageReader(qpath(path)).text(QStringLiteral("Description")),
                  QStringLiteral("Fr\u00fchling 1998"));
    }
}

// A transformation given to the writer is the file's scan direction: the
// pixels go as they are (ctconv's decode, the resolution unchanged), the
// header's byte is the transformation's EXIF orientation (ctconv's info), and
// QImageReader reports it back and turns the image by it when asked to, on
// the module's save (RGB) and on the host core's own writer (padded) alike.
TEST_F(QtPlugin, WrittenTransformationIsTheScanDirection) {
    QImage image = patternImage(QImage::Format_RGB888, 7, 5);
    image.setDotsPerMeterX(11811); // 300 ppi
    image.setDotsPerMeterY(23622); // 600 ppi
    const QTransform quarter = QTransform().rotate(90);
    const struct {
        QImageIOHandler::Transformations transformation;
        uint8_t scanDirection;
        int orientation;
        QImage seen; // what an auto-transforming read gives
    } cases[] = {
        {QImageIOHandler::TransformationNone, 0, 1, image},
        {QImageIOHandler::TransformationFlip, 1, 4, image.mirrored(false, true)},
        {QImageIOHandler::TransformationMirror, 2, 2, image.mirrored(true, false)},
        {QImageIOHandler::TransformationRotate180, 3, 3, image.mirrored(true, true)},
        {QImageIOHandler::TransformationFlipAndRotate90, 4, 5,
         image.mirrored(false, true).transformed(quarter)},
        {QImageIOHandler::TransformationRotate270, 5, 8,
         image.transformed(QTransform().rotate(270))},
        {QImageIOHandler::TransformationRotate90, 6, 6, image.transformed(quarter)},
        {QImageIOHandler::TransformationMirrorAndRotate90, 7, 7,
         image.mirrored(true, false).transformed(quarter)},
    };
    for (const auto& c : cases) {
        for (const char* subType : {"RGB", "RGBPadded"}) {
            const std::string path = testFile("turned.sct");
            QImageWriter writer(qpath(path), "sct");
            writer.setSubType(subType);
            writer.setTransformation(c.transformation);
            ASSERT_TRUE(writer.write(image)) << subType;
            const std::string about =
                std::string(subType) + " " + std::to_string(int(c.transformation));
            EXPECT_EQ(readBytes(path)[kFieldsEnd], c.scanDirection) << about;
            const CtconvRun info = runCtconv({"info", "--json", path});
            const std::string key = "\"orientation\":";
            const size_t at = info.out.find(key);
            ASSERT_NE(at, std::string::npos) << info.out;
            EXPECT_EQ(atoi(info.out.c_str() + at + key.size()), c.orientation) << info.out << about;
            EXPECT_NE(ctconvInfo(path).find("7x5, 24 bpp, 300x600 ppi"), std::string::npos)
                << ctconvInfo(path) << about;
            EXPECT_TRUE(sameImage(ctconvDecode(path), image)) << about;

            QImageReader reader(qpath(path));
            EXPECT_EQ(reader.transformation(), c.transformation) << about;
            reader.setAutoTransform(true);
            EXPECT_TRUE(sameImage(reader.read(), c.seen)) << about;
        }
    }
    EXPECT_EQ(pluginMessages(), std::vector<std::string>{});
}

// Writes refused before the device gets a byte, each in words.
TEST_F(QtPlugin, RefusedBeforeTheFirstByte) {
    struct Case {
        const char* name;
        QImage image;
        const char* subType;
        const char* words;
        QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
    };
    QImage tooFine = patternImage(QImage::Format_RGB888);
    tooFine.setDotsPerMeterX(40000000);
    QImage notLatin1 = patternImage(QImage::Format_RGB888);
    notLatin1.setText(QStringLiteral("Description"), QStringLiteral("\u65e5\u672c"));
    const Case cases[] =
    { {"UnknownSubType", patternImage(QImage::Format_RGB888), "Lab",
       "no sub-type Lab (RGB, RGBPadded, Gray, GrayPadded, CMYK, CMYKPadded)"},
      {"NameNotLatin1", notLatin1, "",
       "the text Description: the name holds U+65E5, outside Latin-1: the header's name field "
       "holds "
       "Latin-1 text only"},
      // Refused by QImageWriter itself, before the plug-in sees it.
      {"Empty", QImage(), "", nullptr},
      {"UnknownTransformation", patternImage(QImage::Format_RGB888), "",
       "no image transformation 8 (Qt's are 0 to 7)", QImageIOHandler::Transformations(8)},
      {"ResolutionNoHeaderHolds", tooFine, "",
       "the image's resolution, 1016000x300 ppi, is not one a Scitex CT header holds (above 0 "
       "and at most 1000000 ppi)"},
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
      {"CmykWithoutCmykImages", patternImage(QImage::Format_RGB888), "CMYK",
       "CMYK files are written from CMYK images (QImage::Format_CMYK8888), which Qt " QT_VERSION_STR
       " does not have"},
#endif
    };
    for (const Case& c : cases) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "sct");
        writer.setSubType(c.subType);
        writer.setTransformation(c.transformation);
        EXPECT_FALSE(writer.write(c.image)) << c.name;
        EXPECT_EQ(bytes.size(), 0) << c.name;
        EXPECT_EQ(pluginMessages(),
                  c.words == nullptr
                      ? std::vector<std::string>{}
                      : std::vector<std::string>{"Scitex CT image: " + std::string(c.words)})
            << c.name;
    }
}

// A device that takes `limit` bytes and fails every write after them.
class FailingBuffer : public QBuffer {
public:
    FailingBuffer(QByteArray* bytes, qint64 limit) : QBuffer(bytes), limit_(limit) {}

protected:
    qint64 writeData(const char* data, qint64 size) override {
        if (taken_ + size > limit_) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        taken_ += size;
        return QBuffer::writeData(data, size);
    }

private:
    qint64 limit_;
    qint64 taken_ = 0;
};

// A device that fails part way holds nothing that reads as a whole file: the
// header comes last, and until then its place holds zeros.
TEST_F(QtPlugin, FailedWriteLeavesNothingThatReadsWhole) {
    const QImage image = patternImage(QImage::Format_RGB888, 100, 50);
    QByteArray bytes;
    FailingBuffer buffer(&bytes, 2048 + 3000);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "sct");
    EXPECT_FALSE(writer.write(image));
    EXPECT_EQ(pluginMessages(),
              std::vector<std::string>{"Scitex CT image: write failed: No space left on device"});
    ASSERT_GE(bytes.size(), 2048);
    EXPECT_EQ(bytes.left(2048), QByteArray(2048, '\0'));
    QBuffer readBack(&bytes);
    readBack.open(QIODevice::ReadOnly);
    EXPECT_TRUE(QImageReader(&readBack, "sct").read().isNull());
    pluginMessages();
}

// Written through a QSaveFile, a failed write leaves the old file as it was
// (the writer cancels), and a good one replaces it whole.
TEST_F(QtPlugin, SaveFileKeepsTheOldFile) {
    const std::string path = testFile("kept.sct");
    writeBytes(path, ctFile(CtShape{3, 5, 3, false, 300, 6}));
    const Bytes old = readBytes(path);
    {
        QSaveFile file(qpath(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QImageWriter writer(&file, "sct");
        writer.setSubType("Lab");
        EXPECT_FALSE(writer.write(patternImage(QImage::Format_RGB888)));
        file.cancelWriting();
        EXPECT_FALSE(file.commit());
    }
    EXPECT_EQ(readBytes(path), old);
    pluginMessages();
    QSaveFile file(qpath(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QImage image = patternImage(QImage::Format_RGB888, 9, 4);
    ASSERT_TRUE(QImageWriter(&file, "sct").write(image));
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(sameImage(ctconvDecode(path), image));
}

// Written to a device that cannot seek (a process's input): the same bytes
// as to a file, the name field empty.
TEST_F(QtPlugin, WrittenToASequentialDevice) {
    const QImage image = patternImage(QImage::Format_RGB888, 9, 6);
    const std::string piped = testFile("piped.sct");
    QProcess cat;
    cat.setStandardOutputFile(qpath(piped));
    cat.start(QStringLiteral("cat"), QStringList{});
    ASSERT_TRUE(cat.waitForStarted());
    QImageWriter writer(&cat, "sct");
    ASSERT_TRUE(writer.write(image));
    cat.closeWriteChannel();
    ASSERT_TRUE(cat.waitForFinished());

    const Bytes bytes = readBytes(piped);
    ASSERT_GE(bytes.size(), 2048u);
    EXPECT_EQ(bytes[0], 0); // no name
    EXPECT_TRUE(sameImage(ctconvDecode(piped), image));
}

} // namespace
