#include "media/CameraParser.h"

#include <QSet>

namespace {

std::atomic<bool> gStopLoading{false};

} // namespace

namespace CameraParser {

void stopLoadingPhotos()
{
    gStopLoading.store(true);
}

void resumeLoadingPhotos()
{
    gStopLoading.store(false);
}

bool stopRequested()
{
    return gStopLoading.load();
}

bool isFileToShow(const QString &name)
{
    static const QSet<QString> types{
        QStringLiteral("JPG"), QStringLiteral("JPEG"), QStringLiteral("PNG"), QStringLiteral("HEIC"),
        QStringLiteral("HEVC"), QStringLiteral("MOV"), QStringLiteral("MP4"), QStringLiteral("M4V"),
        QStringLiteral("TIF"), QStringLiteral("TIFF"), QStringLiteral("CRW"), QStringLiteral("CR2"),
        QStringLiteral("NEF"), QStringLiteral("NRW"), QStringLiteral("MRW"), QStringLiteral("RAF"),
        QStringLiteral("ORF"), QStringLiteral("PEF"), QStringLiteral("ARW"), QStringLiteral("SRF"),
        QStringLiteral("SR2"), QStringLiteral("RAW"), QStringLiteral("KDC"), QStringLiteral("X3F"),
        QStringLiteral("DNG"), QStringLiteral("3FR"), QStringLiteral("ERF"), QStringLiteral("MEF"),
        QStringLiteral("DCR"), QStringLiteral("K25"), QStringLiteral("MOS")};
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash)
        return false;
    return types.contains(name.mid(dot + 1).toUpper());
}

} // namespace CameraParser
