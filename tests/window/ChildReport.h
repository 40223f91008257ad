#pragma once
// How a child program of the kill tests reports to its test: one line on its output.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QString>

#include <cstdio>

namespace ChildReport {

inline void say(const QString &line)
{
    std::printf("%s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

inline int fail(const QString &what)
{
    say(QStringLiteral("failed ") + what);
    return 1;
}

// The test's side: `program` started with `arguments` on the offscreen platform, its errors
// passed on to the test's; the environment given is returned for the run after the kill.
inline QProcessEnvironment startOffscreen(QProcess &child, const QString &program, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, arguments);
    return env;
}

// The test's side: the first line the running `child` reports within `waitMs` (empty when it
// said nothing or ended first).
inline QString heardFrom(QProcess &child, int waitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (child.state() == QProcess::Running && timer.elapsed() < waitMs) {
        if (child.canReadLine())
            return QString::fromUtf8(child.readLine().trimmed());
        child.waitForReadyRead(50);
    }
    return {};
}

} // namespace ChildReport
