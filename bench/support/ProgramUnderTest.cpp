#include "ProgramUnderTest.h"

#include "OutsidePing.h"
#include "ProgramEnvironment.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QThread>

#include <unistd.h>

#include <csignal>

QString programToMeasure(const char *override)
{
    return qEnvironmentVariableIsSet(override) ? qEnvironmentVariable(override)
                                               : QStringLiteral(QUILLON_BINARY_DIR "/bin/Quillon");
}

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

ProgramHome::ProgramHome(const QVariantMap &preferences)
{
    QDir().mkpath(devices);
    const QByteArray ownConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    UserDefaults::standard().synchronize();
    UserDefaults::standard().setObject(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("VULogUrl"));
    UserDefaults::standard().setObject(archives, QStringLiteral("ARCHIVE_LOCATION"));
    for (auto preference = preferences.cbegin(); preference != preferences.cend(); ++preference)
        UserDefaults::standard().setObject(preference.value(), preference.key());
    UserDefaults::standard().synchronize();
    qputenv("XDG_CONFIG_HOME", ownConfig);
}

QProcessEnvironment ProgramHome::environment(const std::string &display, const QString &simDevices) const
{
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("TMPDIR", home.path());
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QString::fromStdString(display));
    env.insert("QUILLON_SIM_DEVICES", simDevices.isEmpty() ? devices : simDevices);
    return env;
}

QByteArray ProgramHome::logText() const
{
    QByteArray text;
    QDirIterator logs(home.filePath(QStringLiteral(".local/state/Logs/Quillon")), {QStringLiteral("Quillon *.log")},
                      QDir::Files);
    while (logs.hasNext()) {
        QFile log(logs.next());
        if (log.open(QIODevice::ReadOnly))
            text += log.readAll();
    }
    return text;
}

void endProgram(QProcess &program)
{
    ::kill(pid_t(program.processId()), SIGTERM);
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
}
