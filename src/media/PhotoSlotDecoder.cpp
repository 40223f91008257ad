#include "media/PhotoSlotDecoder.h"

#include <cstring>

namespace PhotoSlotDecoder {

PhotoPixels convertImage(const QByteArray &bytes, int width, int height, int trim)
{
    // Slots are at most 160 x 158; anything larger is not a slot of ours.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || trim < 0)
        return {};
    const qsizetype stride = qsizetype(width) * 2;
    if (bytes.size() < stride * height)
        return {};
    int left = 0, top = 0, right = 0, bottom = 0;
    if (trim == kTrimCorner) {
        right = 10;
        bottom = 8;
    } else {
        left = top = right = bottom = trim;
    }
    const int outWidth = width - left - right;
    const int outHeight = height - top - bottom;
    if (outWidth <= 0 || outHeight <= 0)
        return {};
    PhotoPixels pixels;
    pixels.width = outWidth;
    pixels.height = outHeight;
    pixels.words.resize(qsizetype(outWidth) * 2 * outHeight);
    const char *from = bytes.constData() + top * stride + left * 2;
    char *to = pixels.words.data();
    const qsizetype rowBytes = qsizetype(outWidth) * 2;
    for (int row = 0; row < outHeight; ++row) {
        std::memcpy(to, from, size_t(rowBytes));
        from += stride;
        to += rowBytes;
    }
    return pixels;
}

} // namespace PhotoSlotDecoder
