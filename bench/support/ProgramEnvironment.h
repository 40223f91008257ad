#pragma once
// The environment a benchmark starts the real program in: this process's own, with every
// folder the program keeps things in moved into `home`, and the keychain in a file there, so a
// run neither reads nor writes the person's data. Telemetry stays on, as it is for a person.

#include <QDir>
#include <QProcessEnvironment>

inline QProcessEnvironment programEnvironment(const QString &home)
{
    const QDir folder(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", folder.filePath(QStringLiteral(".config")));
    env.insert("XDG_DATA_HOME", folder.filePath(QStringLiteral(".local/share")));
    env.insert("XDG_STATE_HOME", folder.filePath(QStringLiteral(".local/state")));
    env.insert("XDG_CACHE_HOME", folder.filePath(QStringLiteral(".cache")));
    env.insert("QUILLON_KEYCHAIN", "file");
    env.remove("VOV_UDEZIR_DISABLE");
    return env;
}
