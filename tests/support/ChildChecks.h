#pragma once
// The checks of a death test's child, each failure named. The child ends with what it found:
// 0 when every check held, else 1 with the failures on its error output. It ends on the spot
// (std::_Exit): nothing it made is torn down, and the test reads only its exit.

#include <QStringList>

#include <cstdio>
#include <cstdlib>

class ChildChecks
{
public:
    void operator()(bool ok, const char *what)
    {
        if (!ok)
            mWrong << QString::fromLatin1(what);
    }
    [[noreturn]] void end() const
    {
        if (!mWrong.isEmpty())
            std::fprintf(stderr, "%s\n", qPrintable(mWrong.join(QStringLiteral("; "))));
        std::_Exit(mWrong.isEmpty() ? 0 : 1);
    }

private:
    QStringList mWrong;
};
