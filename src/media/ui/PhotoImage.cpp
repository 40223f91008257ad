#include "PhotoImage.h"

#include "media/FRPhotoInfo.h"
#include "media/PhotoSlotDecoder.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace PhotoImage {

namespace {

QImage drawVideo()
{
    QImage image(16, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 170));
    painter.drawRoundedRect(QRectF(0, 0, 16, 10), 2, 2);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(2, 2.5, 7.5, 5), 1, 1);
    QPainterPath lens;
    lens.moveTo(10, 5);
    lens.lineTo(14, 2.5);
    lens.lineTo(14, 7.5);
    lens.closeSubpath();
    painter.drawPath(lens);
    return image;
}

QImage drawBurst()
{
    QImage image(16, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 3; ++i) {
        painter.setPen(QPen(QColor(0, 0, 0, 170), 1));
        painter.setBrush(QColor(255, 255, 255, 150 + 50 * i));
        painter.drawRoundedRect(QRectF(0.5 + 2.5 * i, 0.5 + 2 * (2 - i), 10, 7), 1, 1);
    }
    return image;
}

QImage drawOutline()
{
    QImage image(61, 61, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(150, 150, 150), 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(4.5, 4.5, 52, 52), 4, 4);
    return image;
}

QImage scaledTo61(const QImage &image)
{
    if (image.width() <= 0 || image.height() <= 0)
        return image;
    const QSize size = image.width() > image.height()
                           ? QSize(61, std::max(1, 61 * image.height() / image.width()))
                           : QSize(std::max(1, 61 * image.width() / image.height()), 61);
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

QImage wrap(const PhotoPixels &pixels)
{
    if (pixels.isNull())
        return {};
    // A reference to the same bytes lives as long as the image does.
    auto *keep = new QByteArray(pixels.words);
    return QImage(reinterpret_cast<const uchar *>(keep->constData()), pixels.width, pixels.height,
                  pixels.bytesPerLine(), QImage::Format_RGB555,
                  [](void *info) { delete static_cast<QByteArray *>(info); }, keep);
}

QImage badged(const QImage &thumbnail, const FRPhotoInfo &photo)
{
    QImage image = thumbnail;
    if (image.isNull())
        return image;
    if (photo.isMovie()) {
        image = scaledTo61(image);
        QPainter painter(&image);
        painter.drawImage(QRect(3, 3, 16, 10), namedImage(QStringLiteral("video")));
    }
    if (photo.showsBurstBadge()) {
        if (!photo.isMovie())
            image = scaledTo61(image);
        QPainter painter(&image);
        painter.drawImage(QRect(3, 4, 16, 12), namedImage(QStringLiteral("burst")));
    }
    return image;
}

QImage namedImage(const QString &name)
{
    static const QHash<QString, QImage> images{{QStringLiteral("video"), drawVideo()},
                                               {QStringLiteral("burst"), drawBurst()},
                                               {QStringLiteral("outline"), drawOutline()}};
    return images.value(name);
}

} // namespace PhotoImage
