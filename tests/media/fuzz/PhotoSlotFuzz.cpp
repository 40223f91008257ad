// libFuzzer entry point for the thumbnail slot decoder: the first three bytes choose the
// width, height and trim, the rest is the slot. Whatever they say, the pixels are exactly
// the trimmed picture or there are none. The normal test run replays the corpus
// (tests/fixtures/photos/corpus/slot) through it.

#include "media/PhotoSlotDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const int width = data[0];
    const int height = data[1];
    const int trims[] = {0, 10, 15, 26, 38};
    const int trim = trims[data[2] % 5];
    const QByteArray slot(reinterpret_cast<const char *>(data + 3), qsizetype(size - 3));
    const PhotoPixels pixels = PhotoSlotDecoder::convertImage(slot, width, height, trim);
    if (pixels.isNull())
        return 0;
    if (pixels.words.size() != qsizetype(pixels.width) * pixels.height * 2 || pixels.width > width ||
        pixels.height > height || slot.size() < qsizetype(width) * height * 2)
        abort();
    const int left = trim == 10 ? 0 : trim;
    const int top = left;
    // The first and last rows are the slot's own.
    if (std::memcmp(pixels.words.constData(), slot.constData() + (top * width + left) * 2, size_t(pixels.width) * 2) != 0)
        abort();
    const int lastRow = top + pixels.height - 1;
    if (std::memcmp(pixels.words.constData() + qsizetype(pixels.height - 1) * pixels.width * 2,
                    slot.constData() + (qsizetype(lastRow) * width + left) * 2, size_t(pixels.width) * 2) != 0)
        abort();
    return 0;
}
