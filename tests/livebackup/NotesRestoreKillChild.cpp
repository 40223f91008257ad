// The restorer the restore kill test kills: a simulated device of the older protocol holding
// a notes database, then restores of new versions of it, one after another. Each version is
// a whole database of some megabytes, so that a restore takes long enough to be cut short.
// Before restore n the version's bytes are written to "<temporary folder>/version-n.db"
// (version 0 is the device's own). Reports "device <notes.db on the device>" once
// connected, then "restoring n" and "restored n" around each restore. Never stops by itself.
//
// Usage: notes_restore_kill_child (TMPDIR names the folder everything goes into)

#include "LiveRig.h"

#include "backup/BackupSessionFlags.h"
#include "backup/WantedFiles.h"
#include "device/AppController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <future>

namespace {

QByteArray version(int n)
{
    return database(QStringLiteral(
                        "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                        "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                        "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
                        "modification_date INTEGER, author TEXT, content_type INTEGER);"
                        "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                        "INSERT INTO Note VALUES (1, 'Version %1', 'v', 0, %1, '', 0);"
                        "INSERT INTO note_bodies VALUES (1, zeroblob(12000000));")
                        .arg(n));
}

bool keep(int n, const QByteArray &bytes)
{
    QFile file(QDir::tempPath() + QStringLiteral("/version-%1.db").arg(n));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    LiveRig live;
    const QByteArray first = version(0);
    if (first.isEmpty() || !keep(0, first))
        return 1;
    live.attach({{QStringLiteral("HomeDomain/Library/Notes/notes.db"), first}},
                {{QStringLiteral("Domains"),
                  QVariantMap{{QStringLiteral("com.apple.mobile.backup"),
                               QVariantMap{{QStringLiteral("Version"), QStringLiteral("1.6")}}}}}});
    AppController &controller = *live.rig.controller;
    if (!controller.connectedStatus())
        return 1;
    // As an apply does: the fetch first, which names the device the restores go to.
    controller.clearBackupCancel();
    auto fetch = std::async(std::launch::async, [&] {
        return controller.getFiles({WantedFile{QStringLiteral("Library/Notes/notes.db"), QStringLiteral("HomeDomain")}});
    });
    if (live.wait(fetch, 60000) != 1)
        return 1;
    std::printf("device %s\n", qUtf8Printable(live.deviceFolder() + QStringLiteral("/personal/HomeDomain/Library/Notes/notes.db")));
    std::fflush(stdout);
    for (int n = 1;; ++n) {
        const QByteArray bytes = version(n);
        if (bytes.isEmpty() || !keep(n, bytes))
            return 1;
        std::printf("restoring %d\n", n);
        std::fflush(stdout);
        controller.clearBackupCancel();
        const QVariantList files{QVariantMap{{QStringLiteral("RemotePath"), QStringLiteral("Library/Notes/notes.db")},
                                             {QStringLiteral("Data"), bytes}}};
        auto restore = std::async(std::launch::async, [&] { return controller.setFiles(files, false); });
        if (const int result = live.wait(restore, 60000); result != 1) {
            std::fprintf(stderr, "restore %d failed: %d, device error %d\n%s\n", n, result, int(gDeviceError.load()),
                         qUtf8Printable(live.log()));
            return 2;
        }
        std::printf("restored %d\n", n);
        std::fflush(stdout);
    }
}
