// How a folder of 100,000 files opens in the file browser: the browser's model (listing on its
// worker, rows handed over in batches) under a list view, as the window's columns show it,
// against the device library's bare listing of the same folder (its names only) and the
// controller's whole listing (names and kinds). Reported per opening:
//   first_rows_ms  until the view has its first rows,
//   all_rows_ms    until every row is in (the benchmark's own time),
//   kinds_ms       until every row's kind is in (folders known as folders),
//   max_late_ms    how late a 10 ms timer on the main thread ran at worst meanwhile: what a
//                  person would feel as a stuck window.
// The device folder lives under the build folder, or QUILLON_BENCH_DIR (a tmpfs there).

#include "BenchController.h"
#include "BenchDevice.h"
#include "device/AppController.h"
#include "device/DeviceFilesModel.h"
#include "device/MobileDeviceFramework.h"
#include "shell/HeapReuse.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kFiles = 100000;
const QString kFolder = QStringLiteral("/list-100000");

struct Rig
{
    std::filesystem::path root;
    std::unique_ptr<AppController> controller;

    Rig()
    {
        root = BenchDevice::scratchFolder("device-browsing-bench");
        BenchDevice::layOutListingPhone(root, {kFiles});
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

// Runs the event loop until `done` holds (or a minute passed), waiting for events rather than
// polling: a main thread spinning on one of the two cores would slow the listing's worker on
// the other by about a third, which the bare listing, with the second core idle, never pays.
template <typename Done>
bool spinUntil(Done done)
{
    QTimer wake; // so the minute's bound is looked at even when nothing else happens
    wake.start(100);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void BM_LibraryListing(benchmark::State &state)
{
    AppController &c = *rig().controller;
    const std::string path = "/Fernlow" + kFolder.toStdString();
    for (auto _ : state) {
        std::lock_guard lock(c.mLock);
        AFCDirectoryRef directory = nullptr;
        if (AFCDirectoryOpen(c.mConn, path.c_str(), &directory) || !directory) {
            state.SkipWithError("open failed");
            break;
        }
        int64_t names = 0;
        char *name = nullptr;
        while (AFCDirectoryRead(c.mConn, directory, &name) == 0 && name)
            ++names;
        AFCDirectoryClose(c.mConn, directory);
        benchmark::DoNotOptimize(names);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ControllerListing(benchmark::State &state)
{
    AppController &c = *rig().controller;
    for (auto _ : state) {
        c.getDirectories(false);
        if (c.getPathsForDir(kFolder).size() != kFiles)
            state.SkipWithError("the listing is incomplete");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_BrowserOpensTheFolder(benchmark::State &state)
{
    AppController &c = *rig().controller;
    DeviceFilesModel model(c);
    QListView view;
    view.setUniformItemSizes(true);
    view.resize(300, 600);
    view.setModel(&model);
    view.show();

    double firstRows = 0, allRows = 0, kinds = 0, late = 0;
    for (auto _ : state) {
        // A fresh start each time: nothing listed, nothing cached.
        c.getDirectories(false);
        model.reload();
        model.fetchMore({});
        if (!spinUntil([&] { return !model.isLoading({}) && model.indexForPath(kFolder).isValid(); })) {
            state.SkipWithError("the start folder did not list");
            break;
        }
        const QModelIndex folder = model.indexForPath(kFolder);
        bool loaded = false;
        const QMetaObject::Connection done = QObject::connect(&model, &DeviceFilesModel::folderLoaded, &model,
                                                              [&](const QString &path) { loaded = loaded || path == kFolder; });
        QElapsedTimer clock;
        qint64 lastTick = 0;
        qint64 worst = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, now - lastTick - 10000000);
            lastTick = now;
        });
        qint64 first = -1, all = -1;
        clock.start();
        ticker.start();
        view.setRootIndex(folder);
        if (model.canFetchMore(folder))
            model.fetchMore(folder);
        const bool finished = spinUntil([&] {
            const int rows = model.rowCount(folder);
            if (first < 0 && rows > 0)
                first = clock.nsecsElapsed();
            if (all < 0 && rows == kFiles)
                all = clock.nsecsElapsed();
            return loaded;
        });
        const qint64 end = clock.nsecsElapsed();
        ticker.stop();
        QObject::disconnect(done);
        if (!finished || all < 0) {
            state.SkipWithError("the folder did not list");
            break;
        }
        state.SetIterationTime(double(all) / 1e9);
        firstRows += double(first) / 1e6;
        allRows += double(all) / 1e6;
        kinds += double(end) / 1e6;
        late = std::max(late, double(worst) / 1e6);
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["first_rows_ms"] = firstRows / n;
    state.counters["all_rows_ms"] = allRows / n;
    state.counters["kinds_ms"] = kinds / n;
    state.counters["max_late_ms"] = late;
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_LibraryListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ControllerListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BrowserOpensTheFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void setFolder(const char *variable, const QString &path)
{
    setenv(variable, path.toLocal8Bit().constData(), 1);
}

} // namespace

// A QApplication (the view needs one), offscreen, in a throw-away home like the other
// benchmarks' shared entry point.
int main(int argc, char **argv)
{
    QTemporaryDir home;
    setFolder("HOME", home.path());
    setFolder("XDG_CONFIG_HOME", home.path() + QStringLiteral("/.config"));
    setFolder("XDG_DATA_HOME", home.path() + QStringLiteral("/.local/share"));
    setFolder("XDG_STATE_HOME", home.path() + QStringLiteral("/.local/state"));
    setFolder("XDG_CACHE_HOME", home.path() + QStringLiteral("/.cache"));
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    HeapReuse::keepFreedMemory(); // as the program starts
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
