#pragma once
// The entry point a grouped fuzz program runs (quillon_add_fuzz_group): the replay test and
// the libFuzzer program both name it in QUILLON_FUZZ_TARGET. An unknown name ends the program,
// so a misnamed test fails instead of replaying nothing.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

inline const QByteArray &fuzzTargetName()
{
    static const QByteArray name = qgetenv("QUILLON_FUZZ_TARGET");
    return name;
}

[[noreturn]] inline void unknownFuzzTarget()
{
    std::fprintf(stderr, "unknown fuzz target \"%s\" (set QUILLON_FUZZ_TARGET)\n", fuzzTargetName().constData());
    std::abort();
}

// The entry point of `entries` that QUILLON_FUZZ_TARGET names.
template <typename Entry>
Entry fuzzEntryNamed(std::initializer_list<std::pair<const char *, Entry>> entries)
{
    for (const auto &[name, entry] : entries)
        if (fuzzTargetName() == name)
            return entry;
    unknownFuzzTarget();
}

// A throw-away home for the whole run (HOME pointed into a temporary folder, the XDG folders
// unset), so readers that keep state under the home never touch the user's own. Call once
// before the first input.
inline void useThrowAwayHome()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillon-fuzz-home-XXXXXX"));
    if (!home.isValid())
        std::abort();
    qputenv("HOME", QFile::encodeName(home.path()));
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qunsetenv(variable);
    // Never the user's real keychain.
    qputenv("QUILLON_KEYCHAIN", "file");
}
