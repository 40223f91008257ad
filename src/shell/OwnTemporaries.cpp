#include "OwnTemporaries.h"

#include "VarnekLogger.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

std::mutex gJournalLock;
// All guarded by gJournalLock.
int gInProgress = 0;
// The journal stays open between notes: a busy stretch (an archive merge copies thousands of
// pieces) would otherwise pay an open and a close for every file.
int gJournalFd = -1;
QByteArray gJournalFile;
dev_t gJournalDevice = 0;
ino_t gJournalInode = 0;
qint64 gJournalBytes = 0;

std::atomic<bool> gStopSweep{false};
std::mutex gHookLock;
std::function<void(const QString &)> gBeforeEachRemoval;

void beforeRemoval(const QString &path)
{
    std::function<void(const QString &)> hook;
    {
        std::lock_guard lock(gHookLock);
        hook = gBeforeEachRemoval;
    }
    if (hook)
        hook(path);
}

int removeTreeEntry(const char *path, const struct stat *, int type, FTW *)
{
    if (gStopSweep.load())
        return 1;
    // What cannot be removed is left; its folder then stays too.
    if (type == FTW_DP)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

// A folder and everything in it, never following a link nor crossing into another file
// system; stops at the next entry once the sweep is stopped. True when it is gone.
bool removeTree(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    ::nftw(bytes.constData(), removeTreeEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    struct stat status {};
    return ::lstat(bytes.constData(), &status) != 0 && errno == ENOENT;
}

void closeJournal()
{
    if (gJournalFd >= 0)
        ::close(gJournalFd);
    gJournalFd = -1;
    gJournalFile.clear();
}

// The journal of the current data folder, opened once. Its path is checked every time: the
// folder can change (tests) or be removed, and a note written to a removed journal would be
// lost to the next start.
int journalFd()
{
    const QByteArray path = QFile::encodeName(OwnTemporaries::journalPath());
    struct stat there {};
    if (gJournalFd >= 0 && path == gJournalFile && ::stat(path.constData(), &there) == 0
        && there.st_dev == gJournalDevice && there.st_ino == gJournalInode)
        return gJournalFd;
    closeJournal();
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(path.constData(), flags, 0600);
    if (fd < 0 && errno == ENOENT) {
        makePrivateFolder(Paths::applicationSupport());
        fd = ::open(path.constData(), flags, 0600);
    }
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    gJournalFd = fd;
    gJournalFile = path;
    gJournalDevice = info.st_dev;
    gJournalInode = info.st_ino;
    gJournalBytes = info.st_size;
    return fd;
}

// One line per temporary: its path in base64, so no byte of a name can split a line.

bool appendLine(const QByteArray &line)
{
    const int fd = journalFd();
    if (fd < 0)
        return false;
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    if (written > 0)
        gJournalBytes += written;
    return written == line.size();
}

void emptyJournal()
{
    ::truncate(QFile::encodeName(OwnTemporaries::journalPath()).constData(), 0);
    gJournalBytes = 0;
}

bool processIsAlive(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

// The keychain file store's temporaries whose writer is gone.
int removeStaleKeychainTemporaries()
{
    static const QRegularExpression name(QStringLiteral("^items\\.json\\.tmp-(\\d+)$"));
    const QDir folder(Paths::applicationSupport() + QStringLiteral("/keychain"));
    int removed = 0;
    for (const QString &entry : folder.entryList({QStringLiteral("items.json.tmp-*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const auto match = name.match(entry);
        if (!match.hasMatch() || processIsAlive(match.captured(1).toLongLong()))
            continue;
        if (gStopSweep.load())
            break;
        beforeRemoval(folder.filePath(entry));
        if (QFile::remove(folder.filePath(entry))) {
            VarnekLog("Removed a keychain temporary left by an earlier run: %s", qUtf8Printable(entry));
            ++removed;
        }
    }
    return removed;
}

// A real folder (not a link to one) of this user's.
bool isOwnFolder(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISDIR(status.st_mode)
           && status.st_uid == ::getuid();
}

// The per-run work folders (getTempDir: "org.quillon.Quillon_<seconds>_<pid>") whose run is
// gone, in the system's temporary folder and in the chosen temporary location.
int removeStaleWorkFolders()
{
    static const QRegularExpression name(QStringLiteral("^org\\.quillon\\.Quillon_\\d+\\.\\d+_(\\d+)(-\\d+)?$"));
    QStringList parents{Paths::temporaryRoot().isEmpty() ? QStringLiteral("/tmp") : Paths::temporaryRoot()};
    const QString chosen = UserDefaults::standard().stringForKey(QStringLiteral("TEMP_LOCATION"));
    if (!chosen.isEmpty() && QDir::isAbsolutePath(Paths::resolveUserPath(chosen)))
        parents << QDir::cleanPath(Paths::resolveUserPath(chosen));
    parents.removeDuplicates();
    int removed = 0;
    for (const QString &parent : std::as_const(parents)) {
        const QDir dir(parent);
        for (const QString &entry :
             dir.entryList({QStringLiteral("org.quillon.Quillon_*")}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
            const auto match = name.match(entry);
            if (!match.hasMatch() || processIsAlive(match.captured(1).toLongLong()))
                continue;
            const QString path = dir.filePath(entry);
            if (!isOwnFolder(path))
                continue;
            if (gStopSweep.load())
                return removed;
            beforeRemoval(path);
            if (removeTree(path)) {
                VarnekLog("Removed the work folder of an earlier run: %s", qUtf8Printable(path));
                ++removed;
            } else {
                VarnekLog("Could not remove the work folder of an earlier run: %s", qUtf8Printable(path));
            }
        }
    }
    return removed;
}

} // namespace

namespace OwnTemporaries {

QString journalPath()
{
    return Paths::applicationSupport() + QStringLiteral("/pending-temporaries");
}

bool isOurTemporaryName(const QString &fileName)
{
    return fileName.startsWith(QLatin1String(".quillon-download-")) || fileName.contains(QLatin1String(".qnpart"));
}

void begin(const QString &path)
{
    std::lock_guard lock(gJournalLock);
    ++gInProgress;
    if (!appendLine(QFile::encodeName(path).toBase64() + '\n'))
        VarnekLog("OwnTemporaries: cannot note %s", qUtf8Printable(path));
}

void end(const QString &path)
{
    Q_UNUSED(path);
    std::lock_guard lock(gJournalLock);
    // Lines of finished temporaries are harmless (their files are gone), so the journal is only
    // emptied once it has grown and nothing of ours is half written: emptying it after every
    // file costs a block release each time, which on a disk that discards freed blocks
    // dominated copying thousands of small files.
    if (gInProgress > 0 && --gInProgress == 0 && gJournalBytes >= kJournalLimit)
        emptyJournal();
}

} // namespace OwnTemporaries

namespace {

QString asideJournalPath()
{
    return OwnTemporaries::journalPath() + QStringLiteral(".sweeping");
}

// Under gJournalLock: the journal as earlier runs left it goes aside for the sweep, after any
// a killed sweep left there, and this run's notes start a fresh one. False when there is
// nothing to sweep in it, or this run has notes of its own in it already.
bool setJournalAside()
{
    const QByteArray journal = QFile::encodeName(OwnTemporaries::journalPath());
    const QByteArray aside = QFile::encodeName(asideJournalPath());
    struct stat status {};
    const bool asideLeft = ::lstat(aside.constData(), &status) == 0;
    if (gInProgress > 0)
        return asideLeft;
    if (::lstat(journal.constData(), &status) != 0)
        return asideLeft;
    closeJournal();
    if (!asideLeft)
        return ::rename(journal.constData(), aside.constData()) == 0;
    QFile from(OwnTemporaries::journalPath());
    QFile to(asideJournalPath());
    if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly | QIODevice::Append)
        && to.write(from.readAll()) >= 0 && to.flush())
        ::unlink(journal.constData());
    return true;
}

// Whether a journal line is a temporary's path in base64; earlier runs wrote lines of other
// kinds too ("placeholder:…"), which a lenient decoding would turn into some other path.
bool isTemporaryLine(const QByteArray &line)
{
    return !line.isEmpty()
           && std::all_of(line.begin(), line.end(), [](char c) {
                  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=';
              });
}

// The lines of the journal set aside, removed once acted on.
int sweepAsideJournal()
{
    QFile journal(asideJournalPath());
    if (!journal.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = journal.readAll().split('\n');
    journal.close();
    int removed = 0;
    for (const QByteArray &line : lines) {
        if (!isTemporaryLine(line))
            continue;
        if (gStopSweep.load())
            return removed;
        const QString path = QFile::decodeName(QByteArray::fromBase64(line));
        const QFileInfo info(path);
        // A forged or stale line never removes anything but a file or staging folder of
        // ours: our name, a real entry (no link), and for a folder our user's. This run's
        // temporaries have names no earlier run's could have while its files exist.
        if (!info.isAbsolute() || !OwnTemporaries::isOurTemporaryName(info.fileName()) || info.isSymLink())
            continue;
        if (info.isFile()) {
            beforeRemoval(path);
            if (QFile::remove(path)) {
                VarnekLog("Removed a temporary file left by an earlier run: %s", qUtf8Printable(path));
                ++removed;
            }
        } else if (isOwnFolder(path)) {
            beforeRemoval(path);
            if (removeTree(path)) {
                VarnekLog("Removed a staging folder left by an earlier run: %s", qUtf8Printable(path));
                ++removed;
            }
        }
    }
    if (!gStopSweep.load())
        QFile::remove(asideJournalPath());
    return removed;
}

int sweep(bool journalAside)
{
    int removed = removeStaleKeychainTemporaries() + removeStaleWorkFolders();
    if (journalAside)
        removed += sweepAsideJournal();
    return removed;
}

bool beginSweep()
{
    std::lock_guard lock(gJournalLock);
    return setJournalAside();
}

// The sweep runs beside a window a person has just been shown. Each removal is a fraction of a
// millisecond in the kernel and a wait for the disk, and at the priority of the window's
// threads every wake from that wait took a core from them (or from the display server): on a
// busy machine the window missed its answers by 50-360 ms all through the sweep. At a lower
// weight it gives way to them and still gets its share of a busy machine, so it finishes in
// about the time a plain recursive remove takes; at the lowest it hardly moved while the
// machine was busy. Idle cores it gets in full. Per thread on Linux: the rest of the program
// keeps its own priorities.
constexpr int kSweepNice = 5;

void yieldToTheWindow()
{
    const auto thread = id_t(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, thread, kSweepNice);
    // The lowest level of the ordinary class: where the disk's scheduler weighs levels, the
    // window's reads of its code and fonts go first, yet the sweep never waits for an idle disk.
    constexpr int kWhoProcess = 1, kClassBestEffort = 2, kClassShift = 13, kLowestLevel = 7;
    ::syscall(SYS_ioprio_set, kWhoProcess, int(thread), (kClassBestEffort << kClassShift) | kLowestLevel);
}

// The start's sweep; joined at the quit or as the program's statics go, before the journal's.
struct SweepThread
{
    std::thread thread;
    ~SweepThread() { OwnTemporaries::stopRemovingStale(); }
} gSweepThread;

} // namespace

namespace OwnTemporaries {

int removeStale()
{
    gStopSweep.store(false);
    return sweep(beginSweep());
}

bool startRemovingStale(std::function<void(int removed)> done)
{
    stopRemovingStale();
    gStopSweep.store(false);
    const bool journalAside = beginSweep();
    try {
        gSweepThread.thread = std::thread([journalAside, done = std::move(done)] {
            yieldToTheWindow();
            const int removed = sweep(journalAside);
            if (done)
                done(removed);
        });
    } catch (const std::system_error &error) {
        VarnekLog("OwnTemporaries: no thread to remove what earlier runs left (%s); the next start will", error.what());
        return false;
    }
    return true;
}

void stopRemovingStale()
{
    if (!gSweepThread.thread.joinable())
        return;
    gStopSweep.store(true);
    gSweepThread.thread.join();
}

void setBeforeEachRemoval(std::function<void(const QString &path)> hook)
{
    std::lock_guard lock(gHookLock);
    gBeforeEachRemoval = std::move(hook);
}

} // namespace OwnTemporaries
