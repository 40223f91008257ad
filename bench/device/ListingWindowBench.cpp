// The main thread while a folder of 100,000 files is listed from a phone, as a person meets
// it: the release program started on a private X server (Xvfb) in a fresh home, in Disk mode as
// a person left it, the phone (a simulated one) plugged in before, the new-phone question
// answered "Don't Archive" with the Escape key, and the folder "Big" double-clicked in the
// browser's first column, where the program's own layout puts it (the bench checks that the
// row shows selected). The click starts the listing and the size walk of the status line; both
// share the phone, a request at a time.
//
// `max_late_ms` is the longest the program's window left a window manager's ping unanswered
// (pinged every 5 ms from this process, over its own X connection), split as
// first_load_window_bench splits it: `worst_ran_ms` the main thread on a core (the program's
// work), `worst_queued_ms` ready but waiting for a core (the machine's load), the rest asleep;
// `most_ran_ms` the longest it ran within any one stall. No peer: no other program lists this
// phone. QUILLON_BENCH_STALLS=1 prints every stall over 20 ms.
//
// Two phones. `/1`: each request answered in 1 ms (a phone on Wi-Fi or busy; its fault file),
// watched for the first QUILLON_BENCH_LISTING_S seconds (60) after the double-click: at that
// speed the names alone take over six minutes while the size walk shares the phone, so the
// rows do not come within the window. `/0`: the phone at full speed, watched until 30 s
// after the folder's names were read and its rows handed to the window (the debug log's
// "loading directory"): the rows inserted and painted, their kinds applied a batch at a time.
// The worst is also given by phase: `click_late_ms` until the rows, `rows_late_ms` in the two
// seconds after them, `kinds_late_ms` after. The benchmark's time is the double-click to the
// rows (the names read), or the window watched when they did not come.
//
//   taskset -c 6,7 build/release/bin/listing_window_bench --benchmark_repetitions=3
// QUILLON_LISTING_PROGRAM=<copy>/bin/Quillon measures that program instead of the build's.

#include "OutsidePing.h"
#include "ProgramUnderTest.h"
#include "StallReport.h"
#include "XProgramWindows.h"
#include "XvfbDisplay.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kFiles = 100000;
// Disk's row in the sidebar, counted as the program counts it.
constexpr int kDiskSourceIndex = 8;
// The folder's row: the first of the browser's first column, in the window's default layout
// (the sidebar, then the column view under the toolbar).
constexpr int kFolderRowX = 220;
constexpr int kFolderRowY = 112;
// The full-speed phone's names come well within this; after them its kinds are watched so long.
constexpr int kLimitS = 600;
constexpr qint64 kAfterRowsNs = 30 * qint64(1000000000);

QString fixture(const QString &relative)
{
    return QStringLiteral(QUILLON_SOURCE_DIR "/tests/fixtures/") + relative;
}

// The tests' USB phone with media/Fernlow/Big holding `kFiles` empty files in devices/phone,
// moved in whole.
bool layOutPhone(const QString &devices)
{
    namespace fs = std::filesystem;
    const fs::path staging = fs::path(devices.toStdString()) / ".staging" / "phone";
    std::error_code error;
    fs::remove_all(staging, error);
    fs::create_directories(staging.parent_path(), error);
    fs::copy(fixture(QStringLiteral("devices/usb-phone")).toStdString(), staging, fs::copy_options::recursive, error);
    const fs::path big = staging / "media" / "Fernlow" / "Big";
    if (error || !fs::create_directories(big, error))
        return false;
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
        if (FILE *file = std::fopen((big / name).c_str(), "wb"))
            std::fclose(file);
        else
            return false;
    }
    fs::rename(staging, fs::path(devices.toStdString()) / "phone", error);
    return !error;
}

// Each request of the phone answered after `delayMs` (none: at full speed).
bool slowPhone(const QString &phone, int delayMs)
{
    QFile faults(phone + QStringLiteral("/faults.plist"));
    if (delayMs <= 0)
        return !faults.exists() || faults.remove();
    return faults.open(QIODevice::WriteOnly)
           && faults.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                          "<key>Slow</key><dict><key>CallDelayMilliseconds</key><integer>%1</integer>"
                                          "</dict></dict></plist>\n")
                               .arg(delayMs)
                               .toUtf8())
                  > 0;
}

void BM_LargeFolderListingThroughTheProgram(benchmark::State &state)
{
    XvfbDisplay display;
    if (display.display().empty()) {
        state.SkipWithError("no X server (Xvfb) could start");
        return;
    }
    QTemporaryDir devices;
    if (!layOutPhone(devices.path())) {
        state.SkipWithError("the phone could not be laid out");
        return;
    }
    const int delayMs = int(state.range(0));
    const QString phone = devices.filePath(QStringLiteral("phone"));
    if (!slowPhone(phone, delayMs)) {
        state.SkipWithError("the phone's fault file could not be written");
        return;
    }
    const QString programPath = programToMeasure("QUILLON_LISTING_PROGRAM");
    // The slowed phone's names take longer than anyone watches; the full-speed one's come.
    const int windowS = delayMs <= 0                                        ? kLimitS
                        : qEnvironmentVariableIsSet("QUILLON_BENCH_LISTING_S") ? qEnvironmentVariableIntValue("QUILLON_BENCH_LISTING_S")
                                                                              : 60;
    StallReport report(qEnvironmentVariableIntValue("QUILLON_BENCH_STALLS") != 0);
    for (auto _ : state) {
        // The pairing the library wrote in a run before is forgotten: each run meets the phone anew.
        QFile::remove(phone + QStringLiteral("/host-state.plist"));
        ProgramHome home({{QStringLiteral("LAST_SOURCE_INDEX"), kDiskSourceIndex}, {QStringLiteral("DEBUG_LOG"), true}});
        QProcess program;
        program.setProcessEnvironment(home.environment(display.display(), devices.path()));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(programPath, {});
        XProgramWindows windows(display.display(), program.waitForStarted() ? program.processId() : -1);
        const xcb_window_t mainWindow = windows.connected() ? windows.waitForTitle("Quillon", 60000) : 0;
        const xcb_window_t question = mainWindow ? windows.waitForTitle("Archive Data From This iPhone?", 60000) : 0;
        if (!question || !windows.pressEscape(question)) {
            state.SkipWithError(mainWindow ? "no new-phone question to answer" : "the program showed no window");
            endProgram(program);
            return;
        }
        // The phone's lists loaded and the program idle before the click, as a person's would be.
        waitForQuiet(program.processId(), 1000, 60000, [] { return true; });

        const int64_t unselected = windows.pixel(mainWindow, kFolderRowX, kFolderRowY);
        OutsidePing ping(display.display(), mainWindow, 5, 20, program.processId(), display.pid());
        const qint64 clicked = OutsidePing::monotonicNs();
        windows.doubleClick(mainWindow, kFolderRowX, kFolderRowY);
        bool selected = false;
        const qint64 limit = clicked + qint64(windowS) * 1000000000;
        qint64 rows = 0;
        while (!rows && ping.running() && OutsidePing::monotonicNs() < limit) {
            QThread::msleep(100);
            // The row shows selected: the click met it (it is asked until then, and not again).
            selected = selected || windows.pixel(mainWindow, kFolderRowX, kFolderRowY) != unselected;
            if (home.logText().contains("loading directory /Fernlow/Big"))
                rows = OutsidePing::monotonicNs();
        }
        while (rows && ping.running() && OutsidePing::monotonicNs() < rows + kAfterRowsNs)
            QThread::msleep(100);
        ping.stop();
        const qint64 endedAt = OutsidePing::monotonicNs();
        state.SetIterationTime(double((rows ? rows : endedAt) - clicked) / 1e9);
        std::vector<StallReport::Mark> marks{{clicked, "the double-click"}};
        std::vector<StallReport::Phase> phases{{clicked, "click_late_ms"}};
        if (rows) {
            marks.push_back({rows, "the names read"});
            phases.push_back({rows, "rows_late_ms"});
            phases.push_back({rows + 2000000000, "kinds_late_ms"});
        }
        report.add(ping, marks, phases, clicked, endedAt);
        endProgram(program);
        if (!ping.answered()) {
            state.SkipWithError("the program's window answered no ping");
            return;
        }
        if (!selected && !rows) {
            state.SkipWithError("the double-click did not select the folder's row: has the window's layout moved it?");
            return;
        }
        if (!rows && delayMs <= 0) {
            state.SkipWithError("the folder's names were not read in time");
            return;
        }
    }
    report.report(state);
    state.SetItemsProcessed(state.iterations() * kFiles);
}

BENCHMARK(BM_LargeFolderListingThroughTheProgram)
    ->ArgName("request_delay_ms")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace
