// SPDX-License-Identifier: MIT
// A Qt program at its plainest, for the package tests: the image formats its
// QImageReader lists, one line, and for each file named its size and format
// as read (or why not). Nothing but Qt's own plug-in search: $QT_PLUGIN_PATH
// and Qt's plug-in folder.
#include <cstdio>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QStringList>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    for (const QByteArray& format : QImageReader::supportedImageFormats()) {
        std::printf("%s ", format.constData());
    }
    std::printf("\n");
    int status = 0;
    const QStringList files = QCoreApplication::arguments().mid(1);
    for (const QString& file : files) {
        QImageReader reader(file);
        const QImage image = reader.read();
        if (image.isNull()) {
            std::printf("%s: %s\n", qPrintable(file), qPrintable(reader.errorString()));
            status = 1;
        } else {
            std::printf("%s: %dx%d %s\n", qPrintable(file), image.width(), image.height(),
                        reader.format().constData());
        }
    }
    return status;
}
