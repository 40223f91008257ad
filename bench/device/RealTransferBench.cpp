// How fast the device controller downloads and uploads a 100 MB file through the real
// backend against the test device server, next to cp of the same file on the same disk.
// The rig (the two 100 MB files written, the server started, the controller connected) is
// made before any side's timing starts, whatever order the sides run in. Each side runs the
// same number of times; what one run includes:
//   cp        cp of the host file to a new file (a child process), then fdatasync of it;
//   download  the controller's whole download road (the item's info, the temporary file, the
//             1 MiB read loop, the rename into place, dates and metadata), then fdatasync of
//             the host file. Each piece goes from the server's file service through its
//             usbmuxd relay, the program's wire guard and the file connection's socket
//             straight into the controller's buffer, one piece asked ahead; a thread of the
//             controller's writes it and sets the disk writing it;
//   upload    the controller's whole upload road (the partial file on the device, the 1 MiB
//             write loop, one piece ahead of its answer, the rename), then fdatasync of the
//             device's file, which the simulated device sets writing as each piece arrives.
// Removing each run's copy is outside the timing. The source is in the page cache for every
// side; every written file is on the disk when its run ends.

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
    const std::filesystem::path host = rig().host;
    for (auto _ : state) {
        const bool done = BenchDevice::copyWithCp(host / "source.bin", host / "cp.bin") && BenchDevice::syncData(host / "cp.bin");
        state.PauseTiming();
        std::filesystem::remove(host / "cp.bin");
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

void BM_DownloadSynced(benchmark::State &state)
{
    AppController &c = *rig().controller;
    const QString target = QString::fromStdString((rig().host / "down.bin").string());
    for (auto _ : state) {
        c.resetCopyOperation();
        const bool done = c._downloadFile(QStringLiteral("/source.bin"), target, false) == 0
                          && BenchDevice::syncData(rig().host / "down.bin");
        state.PauseTiming();
        std::filesystem::remove(rig().host / "down.bin");
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("download failed");
            break;
        }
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
        const bool done = c._uploadFile(source, QStringLiteral("/up.bin")) == 0 && BenchDevice::syncData(onDevice);
        state.PauseTiming();
        std::filesystem::remove(onDevice);
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

BENCHMARK(BM_CpSynced)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseRealTime();
BENCHMARK(BM_DownloadSynced)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseRealTime();
BENCHMARK(BM_UploadSynced)->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseRealTime();

} // namespace
