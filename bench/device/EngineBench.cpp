// How fast the export engine copies a tree of many small files off the device: 10,000 files
// of 2 KB in 20 folders, through the whole road a list's copy takes (naming and placeholders
// on the main thread, the worker writing each file under a temporary name and renaming it
// into place), next to `cp -r` of the same tree on the same disk. The folders live under
// the build folder, or under QUILLON_BENCH_DIR when set (a tmpfs there measures tmpfs).
// Both trees are laid out before any timing; neither side syncs what it wrote.

#include "BenchController.h"
#include "BenchDevice.h"
#include "device/AppController.h"
#include "device/DownloadEngine.h"
#include "interfaces/TransferWindow.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <atomic>
#include <filesystem>

namespace {

constexpr int kFolders = 20;
constexpr int kFilesPerFolder = 500;
constexpr size_t kFileSize = 2048;

// The window the engine reports to: no sheets, errors counted.
class BenchWindow : public TransferWindow
{
public:
    DeviceFilesWindow::Mode windowMode() const override { return DeviceFilesWindow::Mode::Files; }
    void reportError(const QString &, const QString &, long) override { errors.fetch_add(1); }
    void setThreadRunning(bool running) override { threadRunning.store(running); }
    bool running() const override { return threadRunning.load(); }
    void startTransferProgress(const QString &) override {}
    void askReplace(const QString &, const QString &, const QStringList &, std::function<void(int)>) override {}

    std::atomic<int> errors{0};
    std::atomic<bool> threadRunning{false};
};

struct Rig
{
    std::filesystem::path root;
    std::filesystem::path host;
    std::unique_ptr<AppController> controller;

    Rig()
    {
        root = BenchDevice::scratchFolder("device-engine-bench");
        host = BenchDevice::layOutTreePhone(root, kFolders, kFilesPerFolder, kFileSize);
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

void BM_CpTreeOnTheSameDisk(benchmark::State &state)
{
    const std::filesystem::path host = rig().host;
    for (auto _ : state) {
        const bool copied = BenchDevice::copyTreeWithCp(host / "tree", host / "cp-tree");
        state.PauseTiming();
        std::filesystem::remove_all(host / "cp-tree");
        state.ResumeTiming();
        if (!copied) {
            state.SkipWithError("cp -r failed");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
}

void BM_EngineCopiesTheTreeOff(benchmark::State &state)
{
    BenchWindow window;
    DownloadEngine engine(*rig().controller, window);
    const std::filesystem::path into = rig().host / "engine";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(into);
        std::filesystem::create_directories(into);
        bool done = false;
        QEventLoop loop;
        const QMetaObject::Connection ended = QObject::connect(&engine, &DownloadEngine::finished, &loop, [&] {
            done = true;
            loop.quit();
        });
        state.ResumeTiming();
        const QStringList names = engine.downloadFiles({DownloadItem::path(QStringLiteral("/Fernlow/tree"))},
                                                       QString::fromStdString(into.string()), false, true);
        if (names.isEmpty()) {
            state.SkipWithError("the engine did not start");
            break;
        }
        if (!done)
            loop.exec();
        QObject::disconnect(ended);
        engine.finishTransfer();
    }
    if (window.errors.load())
        state.SkipWithError("the engine reported an error");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kFilesPerFolder);
}

} // namespace

BENCHMARK(BM_CpTreeOnTheSameDisk)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_EngineCopiesTheTreeOff)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
