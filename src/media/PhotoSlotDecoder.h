#pragma once
// The pixels of one thumbnail slot of the device's thumbnail files: rows top to bottom, one
// 16-bit little-endian word per pixel (top bit unused, then 5 bits each of red, green and
// blue), trimmed to the part the device does not pad.
//
// convertImage keeps the words as they are (the window wraps them as a 16-bit image without
// a copy) and only cuts the trim away. Pure function, any thread; the slot bytes come from
// the device and are checked against the size they must have.

#include <QByteArray>

struct PhotoPixels
{
    int width = 0;
    int height = 0;
    // width * height little-endian 16-bit words, rows packed (stride width * 2).
    QByteArray words;

    bool isNull() const { return width <= 0 || height <= 0; }
    int bytesPerLine() const { return width * 2; }
};

namespace PhotoSlotDecoder {

// The trims of the thumbnail files: 10 cuts the last 10 columns and the last 8 rows; 15, 26
// and 38 cut that many pixels from each edge; 0 keeps the picture.
constexpr int kTrimCorner = 10;

// The slot `bytes` (at least width * height * 2 of them; more are ignored) as pixels of
// width x height, trimmed. Null pixels when the slot is short, a size is not positive or
// the trim leaves nothing: a short read at the end of a file is no image.
PhotoPixels convertImage(const QByteArray &bytes, int width, int height, int trim);

} // namespace PhotoSlotDecoder
