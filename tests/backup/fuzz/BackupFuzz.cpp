// libFuzzer entry points of the backup readers, one program for all (QUILLON_FUZZ_TARGET picks
// one): a backup folder as the backup list reads it, a keybag, a manifest (Manifest.db or
// Manifest.plist) and an older record manifest (Manifest.mbdb with its index). Any bytes are
// read or refused, never a crash, a hang or an allocation of the size a count claims.
// Every test run replays the corpora in tests/fixtures/backup/fuzz/<target>.

#include "FuzzTargetName.h"

#include "backup/BackupManifest.h"
#include "backup/DeviceBackup.h"
#include "backup/Keybag.h"
#include "shell/SystemFlags.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// One scratch folder for the whole run, emptied before each input: the readers take files,
// not bytes.
QDir &scratch()
{
    static QTemporaryDir dir;
    static QDir folder(dir.path());
    if (!dir.isValid())
        std::abort();
    return folder;
}

void emptyScratch()
{
    QDir &folder = scratch();
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        folder.remove(name);
}

void writeScratch(const QString &name, const QByteArray &bytes)
{
    QFile file(scratch().filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// A backup folder packed into one input: records of a one-byte file number (modulo the list),
// a 32-bit little-endian length and the file's bytes; a record running past the end takes
// what is left.
const char *const kBackupFiles[] = {"Info.plist",    "Status.plist",  "Manifest.plist",
                                    "Manifest.db",   "Manifest.mbdb", "Manifest.mbdx",
                                    "Manifest.db-wal"};

void backupFolder(const QByteArray &bytes)
{
    emptyScratch();
    qsizetype at = 0;
    while (at + 5 <= bytes.size()) {
        const auto number = quint8(bytes[at]) % (sizeof kBackupFiles / sizeof *kBackupFiles);
        const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + at + 1);
        at += 5;
        const QByteArray contents = bytes.mid(at, qsizetype(qMin<qint64>(length, bytes.size() - at)));
        at += contents.size();
        writeScratch(QString::fromLatin1(kBackupFiles[number]), contents);
    }
    const DeviceBackupPtr backup = DeviceBackup::initWithPath(scratch().path(), false);
    if (!backup)
        return;
    (void)backup->displayName();
    (void)backup->getAManifest();
}

void keybag(const QByteArray &bytes)
{
    // The manifest key a Manifest.plist pairs with the keybag rides in the first 44 bytes when
    // the input is long enough for both.
    const QByteArray manifestKey = bytes.size() > 88 ? bytes.left(44) : QByteArray();
    const QByteArray blob = bytes.size() > 88 ? bytes.mid(44) : bytes;
    const std::shared_ptr<Keybag> bag = Keybag::initWithData(blob, manifestKey);
    if (!bag)
        return;
    // An already derived key: the unlock's parsing and unwrapping without seconds of PBKDF2.
    (void)bag->descriptionWithData(QString(), QByteArray(32, '\x5a'));
    const QByteArray wrapped = blob.left(Keybag::kWrappedFileKeyLength)
                                   .leftJustified(Keybag::kWrappedFileKeyLength, '\0');
    for (quint32 protectionClass : bag->classes().keys())
        (void)bag->unwrapKeyForClass(protectionClass, wrapped);
    (void)bag->getMBFile(blob);
}

void manifest(const QByteArray &bytes)
{
    emptyScratch();
    if (bytes.startsWith("SQLite format 3")) {
        writeScratch(QStringLiteral("Manifest.db"), bytes);
        // One try that keeps what a damaged file yields (the retries only pause).
        (void)BackupManifest::doReadManifestAtPath(scratch().path(), true, false, nullptr);
        return;
    }
    writeScratch(QStringLiteral("Manifest.plist"), bytes);
    (void)BackupManifest::readSmallBackupPlist(scratch().filePath(QStringLiteral("Manifest.plist")));
    (void)BackupManifest::checkManifestIsEncrypted(scratch().path());
}

void mbdb(const QByteArray &bytes)
{
    // An index, when the input holds one, follows the records.
    const qsizetype index = bytes.indexOf("mbdx", 1);
    const QByteArray records = index > 0 ? bytes.left(index) : bytes;
    const QByteArray mbdx = index > 0 ? bytes.mid(index) : QByteArray();
    (void)BackupManifest::parseMbdb(records, mbdx, true, false);
    (void)BackupManifest::parseMbdb(records, mbdx, false, true);
}

using Entry = void (*)(const QByteArray &);

Entry entryPoint()
{
    return fuzzEntryNamed<Entry>(
        {{"backup_folder", backupFolder}, {"keybag", keybag}, {"manifest", manifest}, {"mbdb", mbdb}});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const Entry entry = [] {
        useThrowAwayHome();
        // Keybags are made only where decryption is available, as the main window sets it.
        HASDECRYPT = true;
        return entryPoint();
    }();
    entry(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
