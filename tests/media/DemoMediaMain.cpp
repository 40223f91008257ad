// Writes the demo media area (songs, videos, a podcast PDF, books, ringtones, voice memos)
// into a simulated device's folder, for trying Quillon by hand:
//   demo_media_device <device folder>     (docs/simulated-device.md)

#include "MediaFixtures.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <device folder>\n", argv[0]);
        return 2;
    }
    const QString media = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("media"));
    if (!MediaFixtures::writeDemoMedia(media)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(media));
        return 1;
    }
    std::printf("wrote %s\n", qPrintable(media));
    return 0;
}
