#include "FreshProcess.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <ctime>

namespace FreshProcess {

namespace {

long long clockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

int timeAndReport(const std::function<bool()> &work)
{
    long long wall = clockNs(CLOCK_MONOTONIC);
    long long cpu = clockNs(CLOCK_PROCESS_CPUTIME_ID);
    const bool complete = work();
    cpu = clockNs(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    wall = clockNs(CLOCK_MONOTONIC) - wall;
    if (!complete)
        return 1;
    std::printf("%lld %lld\n", wall, cpu);
    std::fflush(stdout);
    return 0;
}

bool runChild(benchmark::State &state, const QStringList &arguments, double &cpuMs)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    const bool finished =
        child.waitForFinished(-1) && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    const QList<QByteArray> times = child.readAllStandardOutput().trimmed().split(' ');
    if (!finished || times.size() != 2) {
        state.SkipWithError("the fresh process did not complete");
        return false;
    }
    state.SetIterationTime(times[0].toDouble() / 1e9);
    cpuMs += times[1].toDouble() / 1e6;
    return true;
}

} // namespace FreshProcess
