// The photo table's thumbnails as its worker makes them: 1,000 slots of a thumbnail file on the
// simulated device, each read with a ranged device read, decoded, trimmed and wrapped, and the
// videos and burst picks badged, against the bare ranged reads of the same slots through the
// same connection (the goal: within 1.5x of them).

#include "BenchController.h"
#include "BenchDevice.h"

#include "device/AppController.h"
#include "media/FRPhotoInfo.h"
#include "media/PhotoThumbnails.h"
#include "media/ui/PhotoImage.h"

#include <benchmark/benchmark.h>

#include <QImage>

#include <cstdio>
#include <filesystem>

namespace {

constexpr int kPhotos = 1000;
constexpr int kSlotSize = 28828; // "4031.ithmb"

struct Rig
{
    std::filesystem::path root;
    std::unique_ptr<AppController> controller;
    QList<FRPhotoInfoPtr> photos;

    Rig()
    {
        root = BenchDevice::scratchFolder("photo-thumbnails-bench");
        BenchDevice::layOutPhone(root, 0);
        const auto folder = root / "phone" / "media" / "PhotoData" / "Thumbnails";
        std::filesystem::create_directories(folder);
        std::vector<char> bytes(size_t(kPhotos) * kSlotSize);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 31 + i / kSlotSize * 7) & 0x7f);
        FILE *file = std::fopen((folder / "4031.ithmb").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        controller = BenchDevice::connectedController();
        // As a library holds them: mostly stills, every tenth a video, every twentieth a burst pick.
        for (int i = 0; i < kPhotos; ++i) {
            const double offset = double(i) * kSlotSize;
            const bool video = i % 10 == 9;
            photos << FRPhotoInfo::infoWithInfo(
                {{PhotoKey::Index, i},
                 {PhotoKey::FullFile, QStringLiteral("DCIM/100APPLE/IMG_%1.%2").arg(i, 4, 10, QLatin1Char('0'))
                                          .arg(video ? QStringLiteral("MOV") : QStringLiteral("JPG"))},
                 {PhotoKey::Width, 4032},
                 {PhotoKey::Height, 3024},
                 {PhotoKey::Burst, i % 20 == 4 ? 16 : 0},
                 {PhotoKey::CamThumbOffset, offset},
                 {PhotoKey::CamThumbOffsetLarge, offset},
                 {PhotoKey::CamThumbOffset7, offset},
                 {PhotoKey::CamThumbOffset711, offset},
                 {PhotoKey::CamThumbOffset9, offset}});
        }
    }

    ~Rig()
    {
        controller.reset();
        std::filesystem::remove_all(root);
    }
};

Rig &rig()
{
    static Rig instance;
    return instance;
}

void BM_ThumbnailRows(benchmark::State &state)
{
    Rig &r = rig();
    for (auto _ : state) {
        for (const FRPhotoInfoPtr &photo : std::as_const(r.photos)) {
            const PhotoPixels pixels = PhotoThumbnails::load(*r.controller, *photo);
            if (pixels.isNull()) {
                state.SkipWithError("a thumbnail was not read");
                return;
            }
            benchmark::DoNotOptimize(PhotoImage::badged(PhotoImage::wrap(pixels), *photo).constBits());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_ThumbnailRows)->Unit(benchmark::kMillisecond);

void BM_BareRangedReads(benchmark::State &state)
{
    Rig &r = rig();
    const QString file = QString::fromLatin1(PhotoThumbnails::kSlots[0].file);
    for (auto _ : state) {
        for (const FRPhotoInfoPtr &photo : std::as_const(r.photos)) {
            const QByteArray bytes = r.controller->getDataFromFile(
                file, uint64_t(photo->camThumbOffset9()), uint64_t(PhotoThumbnails::kSlots[0].bytesRead), QString());
            if (bytes.size() != PhotoThumbnails::kSlots[0].bytesRead) {
                state.SkipWithError("a slot was not read");
                return;
            }
            benchmark::DoNotOptimize(bytes.constData());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPhotos);
}
BENCHMARK(BM_BareRangedReads)->Unit(benchmark::kMillisecond);

} // namespace
