// How fast the device controller downloads and uploads a 100 MB file through the simulated
// device, next to cp of the same file on the same disk. The rig (the two 100 MB files, the
// controller connected) is made before any side's timing starts. What one run includes:
//   cp        cp of the host file to a new file (a child process), then fdatasync of it;
//   download  the controller's whole download road (the item's info, the temporary file, the
//             1 MiB read loop through the binding and the library, the rename, dates and
//             metadata), then fdatasync of the host file;
//   upload    the controller's whole upload road, then fdatasync of the device's file.
// Removing each run's copy is outside the timing, and the rig's files are on the disk before
// the first side starts. The device folder lives under the build folder, or under
// QUILLON_BENCH_DIR when set.

#include "BenchController.h"
#include "BenchDevice.h"
#include "device/AppController.h"
#include "shell/HeapReuse.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 100u * 1000 * 1000;

struct Rig
{
    std::filesystem::path root;
    std::filesystem::path host;
    std::unique_ptr<AppController> controller;

    Rig()
    {
        HeapReuse::keepFreedMemory(); // as the program starts
        root = BenchDevice::scratchFolder("device-transfer-bench");
        host = BenchDevice::layOutPhone(root, kFileSize);
        // The rig's own 200 MB on the disk before any side is timed: its writeback would
        // otherwise queue before the first side's writes and sync.
        BenchDevice::syncData(host / "source.bin");
        BenchDevice::syncData(root / "phone" / "media" / "source.bin");

        controller = BenchDevice::connectedController();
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

void BM_CpOnTheSameDisk(benchmark::State &state)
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

void BM_Download(benchmark::State &state)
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

void BM_Upload(benchmark::State &state)
{
    AppController &c = *rig().controller;
    const QString source = QString::fromStdString((rig().host / "source.bin").string());
    for (auto _ : state) {
        c.resetCopyOperation();
        const bool done = c._uploadFile(source, QStringLiteral("/up.bin")) == 0
                          && BenchDevice::syncData(rig().root / "phone" / "media" / "up.bin");
        state.PauseTiming();
        std::filesystem::remove(rig().root / "phone" / "media" / "up.bin");
        state.ResumeTiming();
        if (!done) {
            state.SkipWithError("upload failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileSize));
}

BENCHMARK(BM_CpOnTheSameDisk)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
