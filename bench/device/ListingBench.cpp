// How long the device controller takes to list a folder of the program's own area for the
// file browser (a fresh listing: the cache emptied first, then the folder's children with
// their kinds, sorted), at 1,000, 10,000 and 100,000 files, next to `ls -l` of the same
// folder on the host (which reads every item's attributes too) and the device library's
// bare listing. The device folder lives under the build folder, or QUILLON_BENCH_DIR.
//
// Every case makes its rig before its timed loop, and each iteration is one whole listing.
// The controller is timed twice: listing the folder again and again, as the other cases do,
// and with the processor's caches swept before each listing (untimed), as a person who opens
// a folder once finds them. Beside it, the host's bare lookup of each child (the floor of
// any listing that asks about every child), timed both ways: the host's entries for 1,000
// items stay in a core's cache (2 MB here) from one listing to the next, those of 10,000 do
// not, so that lookup alone grows faster than its folder. `ls -l` starts a process for every
// listing, which sweeps the caches too.

#include "BenchController.h"
#include "BenchDevice.h"
#include "device/AppController.h"
#include "device/MobileDeviceFramework.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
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

// One listing as the browser asks for it.
void listWithController(benchmark::State &state, bool swept)
{
    AppController &c = *rig().controller;
    const QString browserPath = QStringLiteral("/") + QString::fromStdString(folderName(state.range(0)));
    timeListings(state, swept, [&] {
        c.getDirectories(false);
        const QStringList paths = c.getPathsForDir(browserPath);
        if (paths.size() != state.range(0))
            state.SkipWithError("the listing is incomplete");
        benchmark::DoNotOptimize(paths.size());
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

// The floor under every listing that asks for each child's information: the host's own
// lookup of each child (statx from the open folder, in the order the device lists them), with
// nothing else between two lookups. How much this grows from 1,000 to 10,000 files the
// controller's listing cannot undercut.
void lookUpOnHost(benchmark::State &state, bool swept)
{
    const auto folder = rig().media / "Fernlow" / folderName(state.range(0));
    std::vector<std::pair<ino_t, std::string>> children;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        children.emplace_back(st.st_ino, entry.path().filename().string());
    }
    std::sort(children.begin(), children.end());
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    timeListings(state, swept, [&] {
        for (const auto &child : children) {
            struct statx st {};
            if (::statx(fd, child.second.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
                state.SkipWithError("statx failed");
            benchmark::DoNotOptimize(st.stx_mode);
        }
    });
    ::close(fd);
}

void BM_HostLookups(benchmark::State &state)
{
    lookUpOnHost(state, false);
}

void BM_HostLookupsSwept(benchmark::State &state)
{
    lookUpOnHost(state, true);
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
BENCHMARK(BM_LibraryListing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
