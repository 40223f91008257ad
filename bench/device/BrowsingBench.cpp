// How a folder of 100,000 files opens in the file browser: the browser's model (listing on its
// worker, rows handed over in batches) under a list view, as the window's columns show it,
// against the device library's bare listing of the same folder (its names only) and the
// controller's whole listing (names and kinds). Reported per opening:
//   first_rows_ms  until the view has its first rows,
//   all_rows_ms    until every row is in (the benchmark's own time),
//   kinds_ms       until every row's kind is in (folders known as folders),
//   max_late_ms    how late a 10 ms timer on the main thread ran at worst meanwhile: what a
//                  person would feel as a stuck window.
// The goal's figure pairs the opening with the bare listing in each iteration
// (BM_BrowserPairedWithBareListing). The device folder lives under the build folder, or
// QUILLON_BENCH_DIR (a tmpfs there).

#include "BenchController.h"
#include "BenchDevice.h"
#include "PairedRuns.h"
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

// The device library's bare listing of the folder, its names only, under the device lock held
// once: in seconds, or an error.
const char *bareListing(AppController &c, double &seconds)
{
    static const std::string path = "/Fernlow" + kFolder.toStdString();
    QElapsedTimer clock;
    clock.start();
    std::lock_guard lock(c.mLock);
    AFCDirectoryRef directory = nullptr;
    if (AFCDirectoryOpen(c.mConn, path.c_str(), &directory) || !directory)
        return "open failed";
    int64_t names = 0;
    char *name = nullptr;
    while (AFCDirectoryRead(c.mConn, directory, &name) == 0 && name)
        ++names;
    AFCDirectoryClose(c.mConn, directory);
    benchmark::DoNotOptimize(names);
    seconds = double(clock.nsecsElapsed()) / 1e9;
    return names >= kFiles ? nullptr : "the bare listing is incomplete";
}

// The figures of one opening of the folder in the browser's model.
struct Opening
{
    double firstRowsMs = 0; // until the view has its first rows
    double allRowsMs = 0;   // until every row is in
    double kindsMs = 0;     // until every row's kind is in
    double lateMs = 0;      // the main thread's 10 ms timer at worst
};

// The browser's model under a list view, as the window's column shows it.
class Browser
{
public:
    explicit Browser(AppController &c) : mController(c), mModel(c)
    {
        mView.setUniformItemSizes(true);
        mView.resize(300, 600);
        mView.setModel(&mModel);
        mView.show();
    }

    // A fresh start each time: nothing listed, nothing cached. The start folder is listed
    // before the clock starts.
    const char *open(Opening &opening)
    {
        mController.getDirectories(false);
        mModel.reload();
        mModel.fetchMore({});
        if (!spinUntil([&] { return !mModel.isLoading({}) && mModel.indexForPath(kFolder).isValid(); }))
            return "the start folder did not list";
        const QModelIndex folder = mModel.indexForPath(kFolder);
        bool loaded = false;
        const QMetaObject::Connection done = QObject::connect(&mModel, &DeviceFilesModel::folderLoaded, &mModel,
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
        mView.setRootIndex(folder);
        if (mModel.canFetchMore(folder))
            mModel.fetchMore(folder);
        const bool finished = spinUntil([&] {
            const int rows = mModel.rowCount(folder);
            if (first < 0 && rows > 0)
                first = clock.nsecsElapsed();
            if (all < 0 && rows == kFiles)
                all = clock.nsecsElapsed();
            return loaded;
        });
        const qint64 end = clock.nsecsElapsed();
        ticker.stop();
        QObject::disconnect(done);
        if (!finished || all < 0)
            return "the folder did not list";
        opening = {double(first) / 1e6, double(all) / 1e6, double(end) / 1e6, double(worst) / 1e6};
        return nullptr;
    }

private:
    AppController &mController;
    DeviceFilesModel mModel;
    QListView mView;
};

void BM_LibraryListing(benchmark::State &state)
{
    AppController &c = *rig().controller;
    for (auto _ : state) {
        double seconds = 0;
        if (const char *error = bareListing(c, seconds)) {
            state.SkipWithError(error);
            break;
        }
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

// Beside the time until every row is in (the iteration's), per opening on average:
// first_rows_ms, kinds_ms, and max_late_ms at worst.
struct OpeningCounters
{
    double firstRows = 0, allRows = 0, kinds = 0, late = 0;
    int count = 0;

    void add(const Opening &o)
    {
        firstRows += o.firstRowsMs;
        allRows += o.allRowsMs;
        kinds += o.kindsMs;
        late = std::max(late, o.lateMs);
        ++count;
    }
    void report(benchmark::State &state) const
    {
        const double n = double(std::max(1, count));
        state.counters["first_rows_ms"] = firstRows / n;
        state.counters["all_rows_ms"] = allRows / n;
        state.counters["kinds_ms"] = kinds / n;
        state.counters["max_late_ms"] = late;
        state.SetItemsProcessed(state.iterations() * kFiles);
    }
};

void BM_BrowserOpensTheFolder(benchmark::State &state)
{
    Browser browser(*rig().controller);
    OpeningCounters counters;
    for (auto _ : state) {
        Opening opening;
        if (const char *error = browser.open(opening)) {
            state.SkipWithError(error);
            break;
        }
        state.SetIterationTime(opening.allRowsMs / 1e3);
        counters.add(opening);
    }
    counters.report(state);
}

// The goal's figure: the opening and the bare listing paired in each iteration (which goes first
// alternates), each once untimed before: `bare_ms`, and `ratio`, the time until every row is in
// over the bare listing's.
void BM_BrowserPairedWithBareListing(benchmark::State &state)
{
    AppController &c = *rig().controller;
    Browser browser(c);
    OpeningCounters counters;
    const PairedRuns::TimedSide road = [&](double &seconds) {
        Opening opening;
        const char *error = browser.open(opening);
        seconds = opening.allRowsMs / 1e3;
        counters.add(opening);
        return error;
    };
    const PairedRuns::TimedSide bare = [&](double &seconds) { return bareListing(c, seconds); };
    double untimed = 0;
    const char *error = road(untimed);
    if (!error)
        error = bare(untimed);
    if (error) {
        state.SkipWithError(error);
        return;
    }
    counters = {};
    PairedRuns::run(state, road, bare, "bare_ms");
    counters.report(state);
}

BENCHMARK(BM_LibraryListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ControllerListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BrowserOpensTheFolder)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_BrowserPairedWithBareListing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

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
