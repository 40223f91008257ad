#pragma once
// How a child program of the kill tests reports to its test: one line on its output.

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

} // namespace ChildReport
