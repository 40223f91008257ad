#include "device/DeviceTemporaries.h"

#include "device/MetadataSidecar.h"
#include "platform/FileNameBytes.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "shell/VarnekLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <algorithm>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The journal grows by a line at every begin and end; once past this, and with nothing of ours
// in progress, it is rewritten with only what is still left on devices.
constexpr qint64 kCompactAfterBytes = 64 * 1024;

std::mutex gLock;
QList<DeviceTemporaries::Entry> gInProgress; // guarded by gLock

// One line a note: "+" or "-" and the entry's fields, NUL-separated, in base64 (no byte of a
// device name can split a line); paths as the bytes the device knows them by. An item being
// made has three fields, as earlier versions wrote and read them; an item stepped aside five
// (earlier versions skip those lines, and so never remove such an item). A step made is "="
// and the step's digit before the fields (earlier versions skip those lines).
QByteArray line(char mark, const DeviceTemporaries::Entry &entry, int step = 0)
{
    QByteArray fields =
        entry.device.toUtf8() + '\0' + entry.service.toUtf8() + '\0' + FileNameBytes::encode(entry.path);
    if (entry.steppedAside())
        fields += '\0' + FileNameBytes::encode(entry.standsFor) + '\0' + FileNameBytes::encode(entry.replacedBy);
    QByteArray text(1, mark);
    if (mark == '=')
        text += char('0' + step);
    return text + fields.toBase64() + '\n';
}

bool parse(const QByteArray &text, char &mark, int &step, DeviceTemporaries::Entry &entry)
{
    if (text.size() < 2 || (text.at(0) != '+' && text.at(0) != '-' && text.at(0) != '='))
        return false;
    mark = text.at(0);
    qsizetype from = 1;
    step = 0;
    if (mark == '=') {
        step = text.at(1) - '0';
        if (step != DeviceTemporaries::kSteppedAside && step != DeviceTemporaries::kReplaced)
            return false;
        from = 2;
    }
    const QList<QByteArray> fields = QByteArray::fromBase64(text.mid(from)).split('\0');
    if (fields.size() != 3 && fields.size() != 5)
        return false;
    entry = {QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1]), FileNameBytes::decode(fields[2])};
    if (fields.size() == 5) {
        entry.standsFor = FileNameBytes::decode(fields[3]);
        entry.replacedBy = FileNameBytes::decode(fields[4]);
        if (entry.standsFor.isEmpty())
            return false;
    }
    return true;
}

QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash);
}

QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A plain name in the same folder as `path`: where an item stepped aside may go back to.
bool besideIt(const QString &other, const QString &path)
{
    const QString name = nameOf(other);
    return other.contains(QLatin1Char('/')) && folderOf(other) == folderOf(path) && !name.isEmpty()
           && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(QChar(0));
}

// Whether the journal's entry may be acted on: ours by its name, and what it stands for beside it.
bool trusted(const DeviceTemporaries::Entry &entry)
{
    if (!entry.path.contains(QLatin1Char('/')) || !DeviceTemporaries::isOurName(nameOf(entry.path)))
        return false;
    if (!entry.steppedAside())
        return entry.replacedBy.isEmpty();
    return besideIt(entry.standsFor, entry.path) && (entry.replacedBy.isEmpty() || besideIt(entry.replacedBy, entry.path));
}

// A pipe or a link in the journal's place would hold a read or a write for good (or lead
// elsewhere): only a plain file, or none yet, is used.
bool journalUsable()
{
    const QFileInfo info(DeviceTemporaries::journalPath());
    return info.isSymLink() ? false : !info.exists() || info.isFile();
}

// The entries begun and not ended, in the order they were begun. Under gLock.
QList<DeviceTemporaries::Entry> openEntries()
{
    QFile journal(DeviceTemporaries::journalPath());
    QList<DeviceTemporaries::Entry> open;
    if (!journalUsable() || !journal.open(QIODevice::ReadOnly))
        return open;
    const QByteArray text = journal.readAll();
    for (const QByteArray &each : text.split('\n')) {
        char mark = 0;
        int step = 0;
        DeviceTemporaries::Entry entry;
        if (!parse(each, mark, step, entry))
            continue;
        if (mark == '+') {
            open.append(entry);
        } else if (mark == '-') {
            open.removeOne(entry);
        } else {
            const qsizetype at = open.lastIndexOf(entry);
            if (at >= 0)
                open[at].reached = std::max(open[at].reached, step);
        }
    }
    return open;
}

// The folder's own entry for a file made or renamed in it, on the disk.
bool syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool append(const QByteArray &text)
{
    makePrivateFolder(Paths::applicationSupport());
    QFile journal(DeviceTemporaries::journalPath());
    const bool existed = QFileInfo::exists(journal.fileName());
    if (!journalUsable() || !journal.open(QIODevice::ReadWrite | QIODevice::Append))
        return false;
    journal.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A line torn by a kill would swallow the next one.
    QByteArray line = text;
    if (journal.size() > 0 && journal.seek(journal.size() - 1) && journal.read(1) != "\n")
        line.prepend('\n');
    // On the disk before the step it announces is made: neither a kill nor a power cut can
    // take it back then.
    if (journal.write(line) != line.size() || !journal.flush() || ::fsync(journal.handle()) != 0)
        return false;
    return existed || syncFolder(Paths::applicationSupport());
}

void compactIfLong()
{
    if (!gInProgress.isEmpty() || QFileInfo(DeviceTemporaries::journalPath()).size() < kCompactAfterBytes)
        return;
    const QList<DeviceTemporaries::Entry> open = openEntries();
    QSaveFile journal(DeviceTemporaries::journalPath());
    if (!journal.open(QIODevice::WriteOnly))
        return;
    for (const DeviceTemporaries::Entry &entry : open) {
        journal.write(line('+', entry));
        for (int step = DeviceTemporaries::kSteppedAside; step <= entry.reached; ++step)
            journal.write(line('=', entry, step));
    }
    if (journal.commit())
        syncFolder(Paths::applicationSupport());
}

} // namespace

namespace DeviceTemporaries {

QString journalPath()
{
    return Paths::applicationSupport() + QStringLiteral("/pending-device-temporaries");
}

bool isOurName(const QString &fileName)
{
    static const QRegularExpression ours(QStringLiteral("^\\.quillon-(upload-[0-9a-f]{1,8}") +
                                         QRegularExpression::escape(QLatin1String(MetadataSidecar::kCompanionSuffix)) +
                                         QStringLiteral("|(replacing|replaced|copying)-[0-9a-f]{8})$"));
    return ours.match(fileName).hasMatch();
}

bool begin(const Entry &entry)
{
    std::lock_guard lock(gLock);
    if (!append(line('+', entry))) {
        VarnekLog("DeviceTemporaries: cannot note %s: the write does not begin", qUtf8Printable(entry.path));
        return false;
    }
    gInProgress.append(entry);
    return true;
}

bool stepped(const Entry &entry, Step step)
{
    std::lock_guard lock(gLock);
    if (append(line('=', entry, step)))
        return true;
    VarnekLog("DeviceTemporaries: cannot record step %d of %s", int(step), qUtf8Printable(entry.path));
    return false;
}

void end(const Entry &entry, bool gone)
{
    std::lock_guard lock(gLock);
    gInProgress.removeOne(entry);
    if (!gone)
        return;
    append(line('-', entry));
    compactIfLong();
}

QList<Entry> leftBehind(const QString &device)
{
    std::lock_guard lock(gLock);
    QList<Entry> left;
    for (const Entry &entry : openEntries()) {
        if (entry.device == device && !gInProgress.contains(entry) && trusted(entry))
            left.append(entry);
    }
    return left;
}

bool awaits(const QString &device, const QString &path)
{
    std::lock_guard lock(gLock);
    for (const Entry &entry : openEntries()) {
        if (entry.device == device && entry.replacedBy == path && trusted(entry))
            return true;
    }
    return false;
}

} // namespace DeviceTemporaries
