// The thumbnail slot decoder: every trim gives the pixels libswscale gives for the same
// part of the slot, and a short slot is no picture.

#include "PhotoFixtures.h"

#include "media/PhotoSlotDecoder.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

namespace {

// libswscale's RGB24 of a packed RGB555LE picture.
QByteArray swscaleRGB24(const char *words, int width, int height, int stride)
{
    SwsContext *context = sws_getContext(width, height, AV_PIX_FMT_RGB555LE, width, height, AV_PIX_FMT_RGB24,
                                         SWS_POINT, nullptr, nullptr, nullptr);
    QByteArray out(qsizetype(width) * 3 * height, '\0');
    const uint8_t *source[4] = {reinterpret_cast<const uint8_t *>(words), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {stride, 0, 0, 0};
    uint8_t *target[4] = {reinterpret_cast<uint8_t *>(out.data()), nullptr, nullptr, nullptr};
    const int targetStride[4] = {width * 3, 0, 0, 0};
    sws_scale(context, source, sourceStride, 0, height, target, targetStride);
    sws_freeContext(context);
    return out;
}

} // namespace

TEST(PhotoSlotDecoder, TrimsGiveTheSwscalePixelsOfThatPart)
{
    const struct
    {
        const char *name;
        int width, height, trim;
        int left, top, outWidth, outHeight;
    } cases[] = {
        {"corner of 160 x 158", 160, 158, 10, 0, 0, 150, 150},
        {"corner of 80 x 79", 80, 79, 10, 0, 0, 70, 71},
        {"15 of 120", 120, 120, 15, 15, 15, 90, 90},
        {"26 of 120", 120, 120, 26, 26, 26, 68, 68},
        {"38 of 120", 120, 120, 38, 38, 38, 44, 44},
        {"none of 120", 120, 120, 0, 0, 0, 120, 120},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int slotSize = c.width * c.height * 2;
        const QByteArray slot = PhotoFixtures::thumbnailFile(1, slotSize, c.width, c.height);
        const PhotoPixels pixels = PhotoSlotDecoder::convertImage(slot, c.width, c.height, c.trim);
        ASSERT_FALSE(pixels.isNull());
        EXPECT_EQ(pixels.width, c.outWidth);
        EXPECT_EQ(pixels.height, c.outHeight);
        const QByteArray ours = swscaleRGB24(pixels.words.constData(), pixels.width, pixels.height,
                                             pixels.bytesPerLine());
        const char *corner = slot.constData() + (qsizetype(c.top) * c.width + c.left) * 2;
        const QByteArray theirs = swscaleRGB24(corner, c.outWidth, c.outHeight, c.width * 2);
        EXPECT_EQ(ours, theirs);
    }
}

TEST(PhotoSlotDecoder, ShortOrSenselessSlotsAreNoPicture)
{
    const QByteArray whole = PhotoFixtures::thumbnailFile(1, 28800, 120, 120);
    EXPECT_FALSE(PhotoSlotDecoder::convertImage(whole, 120, 120, 0).isNull());
    // The last slot of a file read short.
    EXPECT_TRUE(PhotoSlotDecoder::convertImage(whole.left(28799), 120, 120, 0).isNull());
    EXPECT_TRUE(PhotoSlotDecoder::convertImage({}, 120, 120, 15).isNull());
    // A trim that leaves nothing, sizes that are no slot's.
    EXPECT_TRUE(PhotoSlotDecoder::convertImage(whole, 20, 20, 15).isNull());
    EXPECT_TRUE(PhotoSlotDecoder::convertImage(whole, 0, 120, 0).isNull());
    EXPECT_TRUE(PhotoSlotDecoder::convertImage(whole, -4, -4, 0).isNull());
    // Bytes past the picture (a 51200-byte read of a smaller slot) are ignored.
    QByteArray longer = whole + QByteArray(400, '\x7f');
    EXPECT_EQ(PhotoSlotDecoder::convertImage(longer, 120, 120, 0).words, whole);
}
