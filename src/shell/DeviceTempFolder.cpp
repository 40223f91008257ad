#include "shell/DeviceTempFolder.h"

#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>
#include <mutex>
#include <sys/stat.h>

namespace {

const QString kPrefix = QStringLiteral("phone-");

std::mutex gFolderLock;  // leaf lock
int gClosedBefore = 0;   // gFolderLock: sessions of earlier generations are over
int gGeneration = 0;     // gFolderLock: the open session's generation (0: none)
bool gEverOpened = false; // gFolderLock: a phone's folder may exist in the per-run folder
QString gName;           // gFolderLock: the open session's folder name

// A device id as a name component: only what cannot leave the folder or split the name.
QString safeID(const QString &deviceID)
{
    QString id;
    for (const QChar c : deviceID)
        id += c.isLetterOrNumber() || c == QLatin1Char('-') ? c : QLatin1Char('_');
    return id;
}

QString folderOf(const QString &name)
{
    const QString run = getTempDir();
    return run.isEmpty() || name.isEmpty() ? QString() : run + name + QLatin1Char('/');
}

QString made(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && !QFileInfo(folder).isDir()) {
        VarnekLog("Cannot make the phone's temporary folder %s", qUtf8Printable(folder));
        return {};
    }
    return folder;
}

} // namespace

namespace DeviceTempFolder {

void open(const QString &deviceID, int generation)
{
    std::lock_guard lock(gFolderLock);
    if (generation < gClosedBefore || generation < gGeneration)
        return;
    gGeneration = generation;
    gEverOpened = true;
    gName = kPrefix + QString::number(generation) + QLatin1Char('-') + safeID(deviceID);
}

void close(int generation)
{
    QString keep;
    bool everOpened = false;
    {
        std::lock_guard lock(gFolderLock);
        everOpened = gEverOpened;
        gClosedBefore = std::max(gClosedBefore, generation);
        if (gGeneration != 0 && gGeneration < generation) {
            gGeneration = 0;
            gName.clear();
        }
        keep = gName;
    }
    // No phone's folder was ever made: nothing to look for (nor a per-run folder to make).
    if (!everOpened)
        return;
    const QString run = getTempDir();
    if (run.isEmpty())
        return;
    const QDir dir(run);
    for (const QString &name : dir.entryList({kPrefix + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name == keep)
            continue;
        if (!QDir(dir.filePath(name)).removeRecursively())
            VarnekLog("Could not remove the temporary folder of a gone phone: %s", qUtf8Printable(name));
    }
}

void endAll()
{
    close(std::numeric_limits<int>::max());
    std::lock_guard lock(gFolderLock);
    gClosedBefore = 0;
    gGeneration = 0;
    gName.clear();
    gEverOpened = false;
}

QString path()
{
    QString name;
    {
        std::lock_guard lock(gFolderLock);
        name = gName;
    }
    return name.isEmpty() ? getTempDir() : made(folderOf(name));
}

QString pathFor(int generation)
{
    QString name;
    {
        std::lock_guard lock(gFolderLock);
        if (generation == gGeneration)
            name = gName;
    }
    return made(folderOf(name));
}

} // namespace DeviceTempFolder
