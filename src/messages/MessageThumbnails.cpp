#include "messages/MessageThumbnails.h"

#include "interfaces/ImageConverter.h"

namespace MessageThumbnails {

namespace {

constexpr int kPictureHeight = 400;
constexpr int kCanvasWidth = 1000;
constexpr int kPictureQuality = 55;

} // namespace

QByteArray pictureThumbnail(const QByteArray &picture)
{
    const auto converter = ImageConverter::converter();
    if (!converter || picture.isEmpty())
        return {};
    return converter->reducedJPEG(picture, kPictureHeight, kCanvasWidth, kPictureQuality);
}

QByteArray videoThumbnail(const QVariant &, const QString &)
{
    return {};
}

} // namespace MessageThumbnails
