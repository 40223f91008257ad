// How long the device controller takes to list a folder of the program's own area for the
// file browser (a fresh listing: the cache emptied first, then the folder's children with
// their kinds, sorted), at 1,000, 10,000 and 100,000 files, next to `ls -l` of the same
// folder on the host (which reads every item's attributes too) and the device library's
// bare listing. The device folder lives under the build folder, or QUILLON_BENCH_DIR.
//
// Every case makes its rig before its timed loop, and each iteration is one whole listing.
// The controller is timed twice: listing the folder again and again, as the other cases do,
// and with the processor's caches swept before each listing (untimed), as a person who opens
// a folder once finds them: a folder of 1,000 items listed again finds the host's entries for
// it still in a core's cache (2 MB here), one of 10,000 does not. Beside it, the host's bare
// lookup of each child, timed both ways: the floor of any listing that asks about every
// child, which on its own grows faster than its folder. `ls -l` starts a process for every
// listing, which flattens its growth. And the two paired in each iteration
// (BM_ControllerAboveHostLookups): the controller's time per file above the host's lookups.

#include "BenchController.h"
#include "BenchDevice.h"
#include "device/AppController.h"
#include "device/MobileDeviceFramework.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <ctime>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const std::vector<int> kCounts{1000, 10000, 100000};

struct Rig
{
    std::filesystem::path root;
    std::filesystem::path media;
    std::unique_ptr<AppController> controller;

    Rig()
    {
        root = BenchDevice::scratchFolder("device-listing-bench");
        media = BenchDevice::layOutListingPhone(root, kCounts);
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

std::string folderName(int64_t count)
{
    return "list-" + std::to_string(count);
}

double childCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// ls runs as a child: its processor time is reported as "child_cpu_ms" per listing, for a
// comparison that a busy machine does not blur (the others' own CPU column).
void BM_LsLOfTheSameFolder(benchmark::State &state)
{
    const auto folder = rig().media / "Fernlow" / folderName(state.range(0));
    const double before = childCpuMs();
    for (auto _ : state) {
        if (!BenchDevice::listWithLs(folder))
            state.SkipWithError("ls failed");
    }
    state.counters["child_cpu_ms"] = (childCpuMs() - before) / double(std::max<int64_t>(1, state.iterations()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Writes a line in every 64 bytes of 32 MB: well past a core's cache (2 MB here) and a good
// part of the shared one.
void sweepCaches()
{
    static std::vector<char> lines(32u << 20);
    for (size_t i = 0; i < lines.size(); i += 64)
        ++lines[i];
    benchmark::ClobberMemory();
}

// Times `list` once an iteration, the caches swept before each one (untimed) when `swept`.
template<typename List>
void timeListings(benchmark::State &state, bool swept, List &&list)
{
    for (auto _ : state) {
        if (swept) {
            state.PauseTiming();
            sweepCaches();
            state.ResumeTiming();
        }
        list();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One listing of the folder of `count` files as the browser asks for it; false when it is
// incomplete.
bool listOnce(int64_t count)
{
    AppController &c = *rig().controller;
    const QString browserPath = QStringLiteral("/") + QString::fromStdString(folderName(count));
    c.getDirectories(false);
    const QStringList paths = c.getPathsForDir(browserPath);
    benchmark::DoNotOptimize(paths.size());
    return paths.size() == count;
}

void listWithController(benchmark::State &state, bool swept)
{
    timeListings(state, swept, [&] {
        if (!listOnce(state.range(0)))
            state.SkipWithError("the listing is incomplete");
    });
}

void BM_ControllerListing(benchmark::State &state)
{
    listWithController(state, false);
}

void BM_ControllerListingSwept(benchmark::State &state)
{
    listWithController(state, true);
}

// The children of a listed folder as the device lists them (in inode order), looked up on the
// host with statx from the open folder, with nothing else between two lookups: the floor
// under every listing that asks for each child's information. How much this grows from 1,000
// to 10,000 files the controller's listing cannot undercut.
class HostLookups
{
public:
    explicit HostLookups(int64_t count)
    {
        const auto folder = rig().media / "Fernlow" / folderName(count);
        for (const auto &entry : std::filesystem::directory_iterator(folder)) {
            struct stat st {};
            ::lstat(entry.path().c_str(), &st);
            mChildren.emplace_back(st.st_ino, entry.path().filename().string());
        }
        std::sort(mChildren.begin(), mChildren.end());
        mFolder = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    ~HostLookups() { ::close(mFolder); }

    // False when a child could not be looked up.
    bool lookUpAll() const
    {
        bool all = true;
        for (const auto &child : mChildren) {
            struct statx st {};
            all = ::statx(mFolder, child.second.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) == 0
                  && all;
            benchmark::DoNotOptimize(st.stx_mode);
        }
        return all;
    }

private:
    std::vector<std::pair<ino_t, std::string>> mChildren;
    int mFolder = -1;
};

void lookUpOnHost(benchmark::State &state, bool swept)
{
    const HostLookups host(state.range(0));
    timeListings(state, swept, [&] {
        if (!host.lookUpAll())
            state.SkipWithError("statx failed");
    });
}

void BM_HostLookups(benchmark::State &state)
{
    lookUpOnHost(state, false);
}

void BM_HostLookupsSwept(benchmark::State &state)
{
    lookUpOnHost(state, true);
}

// Wall time and this thread's processor time, in seconds, since start().
struct Stopwatch
{
    Stopwatch() { start(); }
    void start()
    {
        wall = std::chrono::steady_clock::now();
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    }
    std::pair<double, double> elapsed() const
    {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
                double(now.tv_sec - cpu.tv_sec) + double(now.tv_nsec - cpu.tv_nsec) / 1e9};
    }
    std::chrono::steady_clock::time_point wall;
    timespec cpu{};
};

// The controller's time per file above the host's bare lookups of the same children, paired
// in one iteration: a listing and the host's lookups one after the other (which goes first
// alternates), each timed on its own, so that both meet the same moment of a busy machine.
// The iteration's time is the listing's; "above_host_us" is what the controller and the
// simulated device add per file to the lookups the host makes for them, the figure that stays
// flat from 1,000 to 100,000 files when nothing of ours grows faster than the folder. The
// "_cpu_" counters are the same in this thread's processor time (the simulated device answers
// on the asking thread), which a machine whose other cores build blurs less than wall time.
void BM_ControllerAboveHostLookups(benchmark::State &state)
{
    const int64_t count = state.range(0);
    const HostLookups host(count);
    std::pair<double, double> listingTotal{}, hostTotal{};
    bool hostFirst = false;
    for (auto _ : state) {
        bool complete = true;
        std::pair<double, double> listing{}, lookups{};
        const auto timeListing = [&] {
            const Stopwatch watch;
            complete = listOnce(count) && complete;
            listing = watch.elapsed();
        };
        const auto timeHost = [&] {
            const Stopwatch watch;
            complete = host.lookUpAll() && complete;
            lookups = watch.elapsed();
        };
        if (hostFirst) {
            timeHost();
            timeListing();
        } else {
            timeListing();
            timeHost();
        }
        hostFirst = !hostFirst;
        listingTotal.first += listing.first;
        listingTotal.second += listing.second;
        hostTotal.first += lookups.first;
        hostTotal.second += lookups.second;
        state.SetIterationTime(listing.first);
        if (!complete) {
            state.SkipWithError("the listing or the host's lookups are incomplete");
            break;
        }
    }
    const double perFile = 1e6 / (double(std::max<int64_t>(1, state.iterations())) * double(count));
    state.counters["listing_us"] = listingTotal.first * perFile;
    state.counters["host_us"] = hostTotal.first * perFile;
    state.counters["above_host_us"] = (listingTotal.first - hostTotal.first) * perFile;
    state.counters["listing_cpu_us"] = listingTotal.second * perFile;
    state.counters["host_cpu_us"] = hostTotal.second * perFile;
    state.counters["above_host_cpu_us"] = (listingTotal.second - hostTotal.second) * perFile;
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_LibraryListing(benchmark::State &state)
{
    AppController &c = *rig().controller;
    const std::string path = "/Fernlow/" + folderName(state.range(0));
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
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_LsLOfTheSameFolder)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ControllerListing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ControllerListingSwept)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostLookups)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostLookupsSwept)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
// At least three pairs at the largest size, however long each takes.
BENCHMARK(BM_ControllerAboveHostLookups)->Arg(1000)->Arg(10000)->MinTime(1.0)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ControllerAboveHostLookups)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_LibraryListing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
