// The main thread during a phone's first load of 50,000 messages as a person meets it: the
// release program started on a private X server (Xvfb) in a fresh home, its window in
// Messages mode as it opens by default, a simulated phone plugged in, the new-phone question
// answered "Archive" with the keyboard; the program extracts every message into the archive
// and lists them in the window's bubbles.
//
// `max_late_ms` is the longest the program's window left a window manager's ping unanswered
// (pinged every 5 ms from this process, over its own X connection) from the phone's arrival
// until the load has settled: the archive holds the 50,000 messages and the program has used
// under a tenth of a core for two seconds (goal: under 50 ms). `after_answer_s` is how long
// after the answer the worst stall began. The benchmark's time is the whole span, arrival to
// settled. QUILLON_BENCH_STALLS=1 prints every stall over 20 ms, with its time after the answer.
//
// Run with repetitions (each a first load into an empty archive folder):
//   taskset -c 6,7 build/release/bin/first_load_window_bench --benchmark_repetitions=3
// QUILLON_FIRST_LOAD_PROGRAM=<copy>/bin/Quillon measures that program instead of the build's.

#include "OutsidePing.h"
#include "ProgramEnvironment.h"
#include "XProgramWindows.h"
#include "XvfbDisplay.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <sqlite3.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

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

// Processor time of the whole process so far, in ms (every thread's).
qint64 processorMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return (fields[11].toLongLong() + fields[12].toLongLong()) * 1000 / sysconf(_SC_CLK_TCK);
}

// Waits until `ready` holds and the process has then used little processor time for `quietMs`; returns when that quiet began (CLOCK_MONOTONIC), or 0 after `limitMs`.
qint64 waitForQuiet(qint64 pid, int quietMs, int limitMs, const std::function<bool()> &ready)
{
    const qint64 end = OutsidePing::monotonicNs() + qint64(limitMs) * 1000000;
    qint64 quietSince = 0, cpuThen = -1;
    bool wasReady = false;
    while (OutsidePing::monotonicNs() < end) {
        QThread::msleep(20);
        // Asked until it holds, and not again: a look may cost the machine (a count of rows).
        wasReady = wasReady || ready();
        if (!wasReady)
            continue;
        const qint64 now = OutsidePing::monotonicNs();
        const qint64 cpu = processorMs(pid);
        // Quiet is under a tenth of a core: the pings themselves cost the program a little.
        if (cpuThen < 0 || cpu - cpuThen > quietMs / 10) {
            cpuThen = cpu;
            quietSince = now;
        } else if (now - quietSince >= qint64(quietMs) * 1000000) {
            return quietSince;
        }
    }
    return 0;
}

// The program in a home of its own: its preferences send telemetry nowhere.
struct ProgramHome
{
    QTemporaryDir home;
    QString devices = home.filePath(QStringLiteral("devices"));
    QString archives = home.filePath(QStringLiteral(".local/share/Quillon"));

    ProgramHome()
    {
        QDir().mkpath(devices);
        const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
        UserDefaults::standard().synchronize();
        UserDefaults::standard().setObject(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("VULogUrl"));
        UserDefaults::standard().setObject(archives, QStringLiteral("ARCHIVE_LOCATION"));
        UserDefaults::standard().synchronize();
        qputenv("XDG_CONFIG_HOME", ownConfig);
    }

    QProcessEnvironment environment(const std::string &display) const
    {
        QProcessEnvironment env = programEnvironment(home.path());
        env.insert("TMPDIR", home.path());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", QString::fromStdString(display));
        env.insert("QUILLON_SIM_DEVICES", devices);
        return env;
    }
};

void endProgram(QProcess &program)
{
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
}

void BM_FirstLoadThroughTheProgram(benchmark::State &state)
{
    XvfbDisplay display;
    if (display.display().empty()) {
        state.SkipWithError("no X server (Xvfb) could start");
        return;
    }
    const QString programPath = qEnvironmentVariableIsSet("QUILLON_FIRST_LOAD_PROGRAM")
                                    ? qEnvironmentVariable("QUILLON_FIRST_LOAD_PROGRAM")
                                    : QStringLiteral(QUILLON_BINARY_DIR "/bin/Quillon");
    const bool showStalls = qEnvironmentVariableIntValue("QUILLON_BENCH_STALLS") != 0;
    double late = 0, worstAfterAnswer = 0;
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

        OutsidePing ping(display.display(), mainWindow);
        const qint64 arrived = OutsidePing::monotonicNs();
        QDir().rename(phone, home.devices + QStringLiteral("/phone"));
        const xcb_window_t question = windows.waitForTitle("Archive Data From This iPhone?", 60000);
        const qint64 answeredAt = OutsidePing::monotonicNs();
        const bool answered = question && windows.pressReturn(question);
        const qint64 settledAt = answered ? waitForQuiet(program.processId(), kQuietMs, 600000, [&] {
            return archivedMessages(home.archives) >= kMessages;
        }) : 0;
        const bool settled = settledAt != 0;
        ping.stop();
        state.SetIterationTime(double((settled ? settledAt : OutsidePing::monotonicNs()) - arrived) / 1e9);
        const auto stalls = ping.stalls();
        double worst = 0, worstAt = 0;
        for (const auto &stall : stalls) {
            const double ms = double((stall.answeredNs ? stall.answeredNs : settledAt) - stall.sentNs) / 1e6;
            const double after = double(stall.sentNs - answeredAt) / 1e9;
            if (showStalls)
                std::fprintf(stderr, "stall of %.1f ms at %+.2f s after the answer\n", ms, after);
            if (ms > worst) {
                worst = ms;
                worstAt = after;
            }
        }
        if (ping.worstMs() > late) {
            late = ping.worstMs();
            worstAfterAnswer = worstAt;
        }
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
    state.counters["max_late_ms"] = late;
    state.counters["after_answer_s"] = worstAfterAnswer;
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_FirstLoadThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
