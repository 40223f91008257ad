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

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// What a person saw at a moment of the load: the phone plugged in, a window of the program
// shown, the answer given.
struct Mark
{
    qint64 atNs;
    std::string what;
};

struct Phases
{
    double question = 0; // stalls from the phone's arrival to the answer
    double answer = 0;   // in the two seconds after the answer (the "Now Loading" panel)
    double load = 0;     // the rest, until the load settled
};

constexpr qint64 kAnswerPhaseNs = 2000000000;

// The mark nearest a stall's start: a window is mapped in the middle of the stall that made it.
const Mark &nearestMark(const std::vector<Mark> &marks, qint64 atNs)
{
    const Mark *nearest = &marks.front();
    for (const Mark &mark : marks)
        if (std::llabs(mark.atNs - atNs) < std::llabs(nearest->atNs - atNs))
            nearest = &mark;
    return *nearest;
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
    // A person reads the question before answering it.
    const int answerAfterMs = qEnvironmentVariableIsSet("QUILLON_BENCH_ANSWER_MS")
                                  ? qEnvironmentVariableIntValue("QUILLON_BENCH_ANSWER_MS")
                                  : 1000;
    double late = 0, worstRan = -1, worstQueued = -1, mostRan = 0;
    Phases phases;
    std::string where;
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

        OutsidePing ping(display.display(), mainWindow, 5, 20, program.processId());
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

        std::vector<Mark> marks{{arrived, "the phone plugged in"}, {answeredAt, "Return pressed"}};
        for (const OutsidePing::Shown &shown : ping.shown())
            marks.push_back({shown.mappedNs, "\"" + shown.title + "\" shown"});
        std::sort(marks.begin(), marks.end(), [](const Mark &a, const Mark &b) { return a.atNs < b.atNs; });
        if (showStalls)
            for (const Mark &mark : marks)
                std::fprintf(stderr, "%+8.3f s  %s (monotonic %.3f s)\n", double(mark.atNs - arrived) / 1e9,
                             mark.what.c_str(), double(mark.atNs) / 1e9);
        for (const auto &stall : ping.stalls()) {
            const double ms = double((stall.answeredNs ? stall.answeredNs : endedAt) - stall.sentNs) / 1e6;
            const double ranMs = double(stall.ranNs) / 1e6, queuedMs = double(stall.queuedNs) / 1e6;
            const Mark &near = nearestMark(marks, stall.sentNs);
            if (showStalls)
                std::fprintf(stderr,
                             "%+8.3f s  stall of %.1f ms: main thread on a core %.1f ms, waiting for one %.1f ms; "
                             "%+.2f s from %s (monotonic %.3f s)\n",
                             double(stall.sentNs - arrived) / 1e9, ms, ranMs, queuedMs,
                             double(stall.sentNs - near.atNs) / 1e9, near.what.c_str(), double(stall.sentNs) / 1e9);
            double &phase = stall.sentNs < answeredAt                   ? phases.question
                            : stall.sentNs < answeredAt + kAnswerPhaseNs ? phases.answer
                                                                          : phases.load;
            phase = std::max(phase, ms);
            mostRan = std::max(mostRan, ranMs);
            if (ms > late) {
                late = ms;
                worstRan = ranMs;
                worstQueued = queuedMs;
                char text[256];
                std::snprintf(text, sizeof text, "worst %.0f ms %+.2f s from %s", ms,
                              double(stall.sentNs - near.atNs) / 1e9, near.what.c_str());
                where = text;
            }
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
    // The main thread's time during the worst stall: on a core is the program's own work,
    // waiting for a core is the machine's load; the rest it slept.
    state.counters["worst_ran_ms"] = worstRan;
    state.counters["worst_queued_ms"] = worstQueued;
    // The longest the main thread ran on a core within any one stall.
    state.counters["most_ran_ms"] = mostRan;
    state.counters["question_late_ms"] = phases.question;
    state.counters["answer_late_ms"] = phases.answer;
    state.counters["load_late_ms"] = phases.load;
    state.SetLabel(where);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_FirstLoadThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
