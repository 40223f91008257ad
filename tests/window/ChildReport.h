#pragma once
// How a child program of the kill tests reports to its test: one line on its output.

#include <QElapsedTimer>
#include <QProcess>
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

// The test's side: the first line a started child says within `limitMs`, empty when it ends
// or says nothing in time.
inline QString firstLine(QProcess &child, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (child.state() == QProcess::Running && timer.elapsed() < limitMs) {
        if (child.canReadLine())
            return QString::fromUtf8(child.readLine().trimmed());
        child.waitForReadyRead(50);
    }
    return child.canReadLine() ? QString::fromUtf8(child.readLine().trimmed()) : QString();
}

} // namespace ChildReport
