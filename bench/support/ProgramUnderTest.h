#pragma once
// The release program as the window benchmarks run it: in a home of its own with the
// preferences a benchmark gives it, on a private X server, its process watched from outside
// (its processor time from /proc, its quiet), and ended with a SIGTERM as a log-out ends it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>

#include <functional>
#include <string>

// The program to measure: the build's own, or the one named by the environment variable
// `override` (a copy of another tree's build, to run in turn with this one).
QString programToMeasure(const char *override);

// Processor time of the whole process so far, in ms (every thread's); -1 when unknown.
qint64 processorMs(qint64 pid);

// Waits until `ready` holds and the process has then used under a tenth of a core for
// `quietMs`; returns when that quiet began (CLOCK_MONOTONIC ns), or 0 after `limitMs`.
qint64 waitForQuiet(qint64 pid, int quietMs, int limitMs, const std::function<bool()> &ready);

// A fresh home for one run: telemetry sends nowhere, the archives and simulated devices are
// folders of the home, and `preferences` (key → value) are written as the program's own.
struct ProgramHome
{
    explicit ProgramHome(const QVariantMap &preferences = {});

    // The program's environment on `display` with the simulated devices of `devices` (the
    // home's own folder when empty).
    QProcessEnvironment environment(const std::string &display, const QString &devices = {}) const;
    // Everything the program's debug log holds so far (the DEBUG_LOG preference).
    QByteArray logText() const;

    QTemporaryDir home;
    QString devices = home.filePath(QStringLiteral("devices"));
    QString archives = home.filePath(QStringLiteral(".local/share/Quillon"));
};

// SIGTERM, and a kill when the program has not ended within 30 s.
void endProgram(QProcess &program);
