// How fast the device controller downloads and uploads a 100 MB file through the real
// backend against the test device server (the controller's transfer loop, libimobiledevice's
// file client, usbmuxd's protocol, the server's file service), next to cp of the same file on
// the same disk. Every side runs the same number of times and ends with the data on the disk
// (fdatasync of the file written: the host's for cp and a download, the device's for an
// upload), so the page cache flatters none of them.

#include "BenchController.h"
#include "BenchDevice.h"
#include "device/AppController.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdlib>
#include <filesystem>

namespace {

constexpr size_t kFileSize = 100u * 1000 * 1000;
constexpr int kRuns = 5;

struct Rig {
    std::filesystem::path root;
    std::filesystem::path host;
    std::unique_ptr<AppController> controller;

    Rig()
    {
        root = BenchDevice::scratchFolder("device-real-transfer-bench");
        host = BenchDevice::layOutPhone(root, kFileSize);
        BenchDevice::startTestDeviceServer(TEST_DEVICE_SERVER, root);
        controller = BenchDevice::connectedController();
    }

    ~Rig()
    {
        controller.reset();
        BenchDevice::stopTestDeviceServer();
        std::filesystem::remove_all(root);
    }
};

Rig &rig()
{
    static Rig instance;
    return instance;
}

void BM_CpSynced(benchmark::State &state)
{
    for (auto _ : state) {
        if (!BenchDevice::copyWithCp(rig().host / "source.bin", rig().host / "cp.bin") ||
            !BenchDevice::syncData(rig().host / "cp.bin"))
            state.SkipWithError("cp failed");
        state.PauseTiming();
        std::filesystem::remove(rig().host / "cp.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_DownloadSynced(benchmark::State &state)
{
    AppController &c = *rig().controller;
    const QString target = QString::fromStdString((rig().host / "down.bin").string());
    for (auto _ : state) {
        c.resetCopyOperation();
        if (c._downloadFile(QStringLiteral("/source.bin"), target, false) != 0 ||
            !BenchDevice::syncData(rig().host / "down.bin"))
            state.SkipWithError("download failed");
        state.PauseTiming();
        std::filesystem::remove(rig().host / "down.bin");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_UploadSynced(benchmark::State &state)
{
    AppController &c = *rig().controller;
    const QString source = QString::fromStdString((rig().host / "source.bin").string());
    const std::filesystem::path onDevice = rig().root / "phone" / "media" / "up.bin";
    for (auto _ : state) {
        c.resetCopyOperation();
        if (c._uploadFile(source, QStringLiteral("/up.bin")) != 0 ||
            !BenchDevice::syncData(onDevice))
            state.SkipWithError("upload failed");
        state.PauseTiming();
        std::filesystem::remove(onDevice);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

BENCHMARK(BM_CpSynced)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseRealTime();
BENCHMARK(BM_DownloadSynced)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseRealTime();
BENCHMARK(BM_UploadSynced)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseRealTime();

} // namespace
