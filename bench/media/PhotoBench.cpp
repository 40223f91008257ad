// Decoding 1,000 photo thumbnail slots (120 x 120, the 15-pixel trim), against libswscale
// turning the same slots into 24-bit pixels; the slots are made before any timing. (The photo
// catalogue's read is photo_catalogue_bench.)

#include "media/PhotoSlotDecoder.h"

#include <benchmark/benchmark.h>


extern "C" {
#include <libswscale/swscale.h>
}

namespace {

constexpr int kSlots = 1000;

const QList<QByteArray> &slotList()
{
    static const QList<QByteArray> slots_ = [] {
        QList<QByteArray> list;
        for (int s = 0; s < kSlots; ++s) {
            QByteArray bytes(28800, Qt::Uninitialized);
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 31 + s * 7) & 0x7f);
            list << bytes;
        }
        return list;
    }();
    return slots_;
}

void BM_DecodeSlots(benchmark::State &state)
{
    slotList(); // made once, before any timing
    for (auto _ : state) {
        for (const QByteArray &slot : slotList())
            benchmark::DoNotOptimize(PhotoSlotDecoder::convertImage(slot, 120, 120, 15));
    }
}
BENCHMARK(BM_DecodeSlots)->Unit(benchmark::kMillisecond);

void BM_SwscaleSlots(benchmark::State &state)
{
    SwsContext *context = sws_getContext(90, 90, AV_PIX_FMT_RGB555LE, 90, 90, AV_PIX_FMT_RGB24, SWS_POINT, nullptr,
                                         nullptr, nullptr);
    QByteArray out(90 * 90 * 3, '\0');
    for (auto _ : state) {
        for (const QByteArray &slot : slotList()) {
            const uint8_t *source[4] = {reinterpret_cast<const uint8_t *>(slot.constData()) + (15 * 120 + 15) * 2};
            const int sourceStride[4] = {240};
            uint8_t *target[4] = {reinterpret_cast<uint8_t *>(out.data())};
            const int targetStride[4] = {90 * 3};
            sws_scale(context, source, sourceStride, 0, 90, target, targetStride);
            benchmark::DoNotOptimize(out.data());
        }
    }
    sws_freeContext(context);
}
BENCHMARK(BM_SwscaleSlots)->Unit(benchmark::kMillisecond);

} // namespace
