#include "media/PhotoThumbnails.h"

#include "device/AppController.h"

#include <QFileInfo>

namespace PhotoThumbnails {

int trimFor(const FRPhotoInfo &photo, int step)
{
    switch (step) {
    case 0:
        return photo.isMovie() ? 26 : 15;
    case 1:
    case 2:
    case 3:
        return PhotoSlotDecoder::kTrimCorner;
    default:
        if (QFileInfo(photo.makeFileName()).suffix().compare(QLatin1String("MOV"), Qt::CaseInsensitive) == 0)
            return 38;
        if (!photo.isMovie() && photo.width() != photo.height())
            return 15;
        return 0;
    }
}

double offsetFor(const FRPhotoInfo &photo, int step)
{
    switch (step) {
    case 0:
        return photo.camThumbOffset9();
    case 1:
        return photo.camThumbOffset7();
    case 2:
        return photo.camThumbOffset711();
    case 3:
        return photo.camThumbOffsetLarge();
    default:
        return photo.camThumbOffset();
    }
}

PhotoPixels load(AppController &controller, const FRPhotoInfo &photo)
{
    if (!photo.hasCamThumbOffset())
        return {};
    for (int step = 0; step < int(std::size(kSlots)); ++step) {
        const Slot &slot = kSlots[step];
        const double offset = offsetFor(photo, step);
        // Offsets come from the device's database: never seek before the file or past 2^53.
        if (!(offset >= 0) || offset > 9007199254740992.0)
            continue;
        const int trim = trimFor(photo, step);
        const QString label = step == 4 && trim == 0 ? photo.makeFileName() : QString();
        const QByteArray bytes =
            controller.getDataFromFile(QString::fromLatin1(slot.file), uint64_t(offset), uint64_t(slot.bytesRead), label);
        if (bytes.isEmpty())
            continue;
        PhotoPixels pixels = PhotoSlotDecoder::convertImage(bytes, slot.width, slot.height, trim);
        if (!pixels.isNull())
            return pixels;
    }
    return {};
}

} // namespace PhotoThumbnails
