// SPDX-License-Identifier: MIT
// qtread: a Qt program reading one image through QImageReader, for
// hostbench's rows of the Qt plug-in: the whole image, or the size that fits
// a box (QImageReader::setScaledSize, as a file dialog's preview asks), or,
// with --nothing, nothing at all (the same process's own memory, to subtract
// from a read's peak). It finds plug-ins in the folder given, only there.
//
//   qtread PLUGIN_DIR [--box N | --nothing] FILE
#include <stdio.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>
#include <QStringList>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 3) {
        fprintf(stderr, "usage: qtread PLUGIN_DIR [--box N | --nothing] FILE\n");
        return 2;
    }
    QCoreApplication::setLibraryPaths(QStringList{args[1]});
    int box = 0;
    bool nothing = false;
    int next = 2;
    if (args[next] == QLatin1String("--box") && args.size() > next + 2) {
        box = args[next + 1].toInt();
        next += 2;
    } else if (args[next] == QLatin1String("--nothing")) {
        nothing = true;
        ++next;
    }
    QImageReader reader(args[next]);
    const QSize size = reader.size();
    if (!size.isValid()) {
        fprintf(stderr, "qtread: %s: %s\n", qPrintable(args[next]),
                qPrintable(reader.errorString()));
        return 1;
    }
    if (nothing) {
        return 0;
    }
    if (box > 0) {
        reader.setScaledSize(size.scaled(box, box, Qt::KeepAspectRatio));
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        fprintf(stderr, "qtread: %s: %s\n", qPrintable(args[next]),
                qPrintable(reader.errorString()));
        return 1;
    }
    printf("%dx%d\n", image.width(), image.height());
    return 0;
}
