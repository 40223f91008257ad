// The main thread during a phone's first load of 50,000 messages as a person meets it: the
// release program started on a private X server (Xvfb) in a fresh home, its window in
// Messages mode as it opens by default, a simulated phone plugged in, the new-phone question
// answered "Archive" with the keyboard; the program extracts every message into the archive
// and lists them in the window's bubbles.
//
// `max_late_ms` is the longest the program's window left a window manager's ping unanswered
// (pinged every 5 ms from this process, over its own X connection) from the phone's arrival
// until the load has settled: the archive holds the 50,000 messages and the program has used
// under a tenth of a core for two seconds (goal: under 50 ms). The question is answered a
// second after it shows (QUILLON_BENCH_ANSWER_MS), as a person reads it first, so the
// question's stalls and the answer's are apart. The worst is also given by where it came
// (`question_late_ms` until the answer, `answer_late_ms` in the two seconds after it, when the
// "Now Loading" panel shows, `load_late_ms` after that; the label names the nearest thing a
// person saw) and by what the program's main thread did in it, from the kernel's account:
// `worst_ran_ms` on a core (the program's work), `worst_queued_ms` ready but waiting for a core
// (the machine's load); `most_ran_ms` is the longest it ran within any one stall. The
// benchmark's time is the whole span, arrival to settled. QUILLON_BENCH_STALLS=1 prints every
// window shown and every stall over 20 ms with those figures and their CLOCK_MONOTONIC times,
// which `perf record -k mono` shares.
//
// Run with repetitions (each a first load into an empty archive folder):
//   taskset -c 6,7 build/release/bin/first_load_window_bench --benchmark_repetitions=3
// QUILLON_FIRST_LOAD_PROGRAM=<copy>/bin/Quillon measures that program instead of the build's.

#include "OutsidePing.h"
#include "ProgramUnderTest.h"
#include "StallReport.h"
#include "XProgramWindows.h"
#include "XvfbDisplay.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

namespace {

constexpr int kMessages = 50000;
constexpr int kQuietMs = 2000;

QString fixture(const QString &relative)
{
    return QStringLiteral(QUILLON_SOURCE_DIR "/tests/fixtures/") + relative;
}

bool writeDatabase(const QString &path, const QByteArray &sql)
{
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    const bool done = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// A copy of the tests' USB phone holding 50,000 messages in 20 conversations, laid out in
// `staging`, ready to be moved into the watched folder in one rename.
bool layOutPhone(const QString &staging)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::remove_all(staging.toStdString(), error);
    fs::copy(fixture(QStringLiteral("devices/usb-phone")).toStdString(), staging.toStdString(),
             fs::copy_options::recursive, error);
    if (error)
        return false;
    QByteArray sql;
    for (const char *script : {"devicedata/messages-40.sql", "devicedata/messages-50000-rows.sql"}) {
        QFile file(fixture(QString::fromLatin1(script)));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        sql += file.readAll();
    }
    const QString folder = staging + QStringLiteral("/personal/HomeDomain/Library/SMS");
    QDir().mkpath(folder);
    return writeDatabase(folder + QStringLiteral("/sms.db"), sql);
}

// Messages in the archives of `folder`; -1 while none can be read (not made yet, or busy).
int archivedMessages(const QString &folder)
{
    int most = -1;
    for (const QFileInfo &file : QDir(folder).entryInfoList({QStringLiteral("*.db")}, QDir::Files)) {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(file.filePath()).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK) {
            sqlite3_stmt *count = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM message", -1, &count, nullptr) == SQLITE_OK
                && sqlite3_step(count) == SQLITE_ROW)
                most = std::max(most, sqlite3_column_int(count, 0));
            sqlite3_finalize(count);
        }
        sqlite3_close(db);
    }
    return most;
}

constexpr int64_t kAnswerPhaseNs = 2000000000;

void BM_FirstLoadThroughTheProgram(benchmark::State &state)
{
    XvfbDisplay display;
    if (display.display().empty()) {
        state.SkipWithError("no X server (Xvfb) could start");
        return;
    }
    const QString programPath = programToMeasure("QUILLON_FIRST_LOAD_PROGRAM");
    // A person reads the question before answering it.
    const int answerAfterMs = qEnvironmentVariableIsSet("QUILLON_BENCH_ANSWER_MS")
                                  ? qEnvironmentVariableIntValue("QUILLON_BENCH_ANSWER_MS")
                                  : 1000;
    StallReport report(qEnvironmentVariableIntValue("QUILLON_BENCH_STALLS") != 0);
    for (auto _ : state) {
        ProgramHome home;
        QTemporaryDir staging;
        const QString phone = staging.filePath(QStringLiteral("phone"));
        if (!layOutPhone(phone)) {
            state.SkipWithError("the phone could not be laid out");
            return;
        }
        QProcess program;
        program.setProcessEnvironment(home.environment(display.display()));
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(programPath, {});
        XProgramWindows windows(display.display(), program.waitForStarted() ? program.processId() : -1);
        const xcb_window_t mainWindow = windows.connected() ? windows.waitForTitle("Quillon", 60000) : 0;
        if (!mainWindow) {
            state.SkipWithError("the program showed no window");
            endProgram(program);
            return;
        }
        // Started and idle before the phone comes, as a person's program would be.
        waitForQuiet(program.processId(), 500, 20000, [] { return true; });

        OutsidePing ping(display.display(), mainWindow, 5, 20, program.processId(), display.pid());
        const qint64 arrived = OutsidePing::monotonicNs();
        QDir().rename(phone, home.devices + QStringLiteral("/phone"));
        const xcb_window_t question = windows.waitForTitle("Archive Data From This iPhone?", 60000);
        if (question)
            QThread::msleep(answerAfterMs);
        const qint64 answeredAt = OutsidePing::monotonicNs();
        const bool answered = question && windows.pressReturn(question);
        const qint64 settledAt = answered ? waitForQuiet(program.processId(), kQuietMs, 600000, [&] {
            return archivedMessages(home.archives) >= kMessages;
        }) : 0;
        const bool settled = settledAt != 0;
        ping.stop();
        const qint64 endedAt = settled ? settledAt : OutsidePing::monotonicNs();
        state.SetIterationTime(double(endedAt - arrived) / 1e9);

        report.add(ping, {{arrived, "the phone plugged in"}, {answeredAt, "Return pressed"}},
                   {{arrived, "question_late_ms"}, {answeredAt, "answer_late_ms"},
                    {answeredAt + kAnswerPhaseNs, "load_late_ms"}},
                   arrived, endedAt);
        endProgram(program);
        if (!ping.answered()) {
            state.SkipWithError("the program's window answered no ping");
            return;
        }
        if (!settled) {
            state.SkipWithError(answered ? "the load did not settle" : "no new-phone question to answer");
            return;
        }
    }
    report.report(state);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_FirstLoadThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
