// Quillon's start-up as a person feels it: the release program started offscreen, timed from
// the moment it is started to the end of its first paint pass, and its resident memory once it
// has sat idle for a while after that; without a device, and with the tests' USB phone
// attached (a simulated device). The yardstick is a Qt window of ten lines started the same way.
//
// The first paint is seen by a global event filter preloaded into the program
// (libquillon-first-paint-probe.so), so the program runs unchanged. Each run has a fresh home
// and its own telemetry endpoint that nobody answers on: the telemetry component starts as it
// does for a person, but sends nothing anywhere. The memory figure is VmRSS after kIdleSeconds.
//
// Run with repetitions; min, median and max are reported:
//   build/release/bin/startup_bench --benchmark_repetitions=7
// QUILLON_STARTUP_PROGRAM=<copy>/bin/Quillon measures that program instead of the build's.

#include "ProgramEnvironment.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <ctime>

namespace {

constexpr int kIdleSeconds = 4;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

QString buildPath(const char *relative)
{
    return QStringLiteral(QUILLON_BINARY_DIR "/") + QLatin1String(relative);
}

double residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    const QDir source(from);
    for (const QFileInfo &entry : source.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir())
            copyTree(entry.filePath(), target);
        else
            QFile::copy(entry.filePath(), target);
    }
}

struct Start
{
    double firstPaintMs = 0;
    double idleMegabytes = 0;
};

// One start of `program` with `devices` as the simulated devices' folder (empty: none); its
// memory is read after `idleSeconds` (none: not read).
bool startOnce(benchmark::State &state, const QString &program, const QString &devices, Start *start,
               int idleSeconds = kIdleSeconds)
{
    QTemporaryDir home;
    const QString paintFile = home.filePath(QStringLiteral("first-paint"));
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("QUILLON_SIM_DEVICES", devices.isEmpty() ? home.filePath(QStringLiteral("no-devices")) : devices);
    env.insert("LD_PRELOAD", buildPath("lib/libquillon-first-paint-probe.so"));
    env.insert("QUILLON_FIRST_PAINT_FILE", paintFile);
    {
        // The child's defaults: a telemetry endpoint where nothing listens.
        const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", env.value("XDG_CONFIG_HOME").toUtf8());
        UserDefaults::standard().synchronize();
        UserDefaults::standard().setObject(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("VULogUrl"));
        UserDefaults::standard().synchronize();
        qputenv("XDG_CONFIG_HOME", ownConfig);
    }

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qint64 started = monotonicNs();
    process.start(program, {});
    if (!process.waitForStarted()) {
        state.SkipWithError("the program did not start");
        return false;
    }
    qint64 painted = 0;
    while (!painted && process.state() == QProcess::Running && monotonicNs() - started < 60'000'000'000LL) {
        QFile file(paintFile);
        if (file.open(QIODevice::ReadOnly))
            painted = file.readAll().toLongLong();
        if (!painted)
            QThread::usleep(200);
    }
    if (!painted) {
        state.SkipWithError("no first paint");
        process.kill();
        process.waitForFinished();
        return false;
    }
    start->firstPaintMs = double(painted - started) / 1e6;
    if (idleSeconds > 0) {
        QThread::sleep(idleSeconds);
        start->idleMegabytes = residentMegabytes(process.processId());
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
    }
    return true;
}

void runStarts(benchmark::State &state, const QString &program, const QString &devices)
{
    double megabytes = 0;
    int runs = 0;
    for (auto _ : state) {
        Start start;
        if (!startOnce(state, program, devices, &start))
            return;
        state.SetIterationTime(start.firstPaintMs / 1000.0);
        megabytes += start.idleMegabytes;
        ++runs;
    }
    state.counters["idle_MB"] = megabytes / std::max(runs, 1);
}

// Another build of the program (a copy of an earlier tree's bin/ and lib/) may stand in, so a
// change is measured before and after with one bench.
QString quillonProgram()
{
    return qEnvironmentVariableIsSet("QUILLON_STARTUP_PROGRAM") ? qEnvironmentVariable("QUILLON_STARTUP_PROGRAM")
                                                                 : buildPath("bin/Quillon");
}

QString windowProgram()
{
    return buildPath("bin/startup_bench_window");
}

// The simulated devices' folder of a case: the tests' USB phone for a device, else none.
QString devicesFor(benchmark::State &state, QTemporaryDir &devices)
{
    if (!state.range(0))
        return QString();
    copyTree(QStringLiteral(QUILLON_SOURCE_DIR "/tests/fixtures/devices/usb-phone"), devices.filePath(QStringLiteral("usb-phone")));
    return devices.path();
}

void BM_QuillonStart(benchmark::State &state)
{
    QTemporaryDir devices;
    runStarts(state, quillonProgram(), devicesFor(state, devices));
}

void BM_TenLineWindowStart(benchmark::State &state)
{
    runStarts(state, windowProgram(), QString());
}

// Quillon's first paint and the window's paired in each iteration, which starts first
// alternating, so that the load of the rest of the machine weighs on both alike: the cases
// above run one after the other. The iteration's time is Quillon's; `window_ms` is the
// window's, `ratio` Quillon's time over it. No idle memory is read here.
void BM_QuillonPairedWithWindow(benchmark::State &state)
{
    QTemporaryDir devices;
    const QString devicesPath = devicesFor(state, devices);
    double quillonMs = 0;
    double windowMs = 0;
    bool quillonFirst = true;
    for (auto _ : state) {
        Start quillon;
        Start window;
        for (int turn = 0; turn < 2; ++turn) {
            const bool started = quillonFirst == (turn == 0)
                                     ? startOnce(state, quillonProgram(), devicesPath, &quillon, 0)
                                     : startOnce(state, windowProgram(), QString(), &window, 0);
            if (!started)
                return;
        }
        quillonFirst = !quillonFirst;
        state.SetIterationTime(quillon.firstPaintMs / 1000.0);
        quillonMs += quillon.firstPaintMs;
        windowMs += window.firstPaintMs;
    }
    state.counters["window_ms"] = benchmark::Counter(windowMs, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = windowMs > 0 ? quillonMs / windowMs : 0;
}

double minimum(const std::vector<double> &v)
{
    return *std::min_element(v.begin(), v.end());
}

double maximum(const std::vector<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

} // namespace

BENCHMARK(BM_TenLineWindowStart)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);
BENCHMARK(BM_QuillonStart)->ArgName("device")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum)->ComputeStatistics("max", maximum);
BENCHMARK(BM_QuillonPairedWithWindow)->ArgName("device")->Arg(0)->Arg(1)->Iterations(4)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
