// Debian's own tools for phones (libimobiledevice-utils, ifuse), run unchanged against the test
// device server: what they read, back up and restore must agree with the device's folder, as
// they agree with a phone. Then Quillon takes the tools' backup as a backup on disk.

#include "DeviceUnderTest.h"
#include "PeerTool.h"

#include "backup/DeviceBackup.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <map>

namespace {

QString stringIn(plist_t dict, const char *key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    char *text = nullptr;
    if (node && plist_get_node_type(node) == PLIST_STRING)
        plist_get_string_val(node, &text);
    const QString value = QString::fromUtf8(text ? text : "");
    std::free(text);
    return value;
}

// "Key: value" lines, as ideviceinfo prints them.
std::map<QString, QString> keyValueLines(const QString &text)
{
    std::map<QString, QString> values;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        if (colon > 0)
            values[line.left(colon)] = line.mid(colon + 2);
    }
    return values;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The device's personal files ("<domain>/<relative path>" -> contents).
std::map<QString, QByteArray> personalFiles(const QString &deviceFolder)
{
    std::map<QString, QByteArray> files;
    const QString root = deviceFolder + QStringLiteral("/personal/");
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path.mid(root.size())] = fileBytes(path);
    }
    return files;
}

// What a backup folder holds by its Manifest.db: "<domain>/<relative path>" -> the file's bytes.
std::map<QString, QByteArray> backedUpFiles(const QString &backup)
{
    std::map<QString, QByteArray> files;
    sqlite3 *db = nullptr;
    sqlite3_stmt *select = nullptr;
    const QByteArray path = (backup + QStringLiteral("/Manifest.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT fileID, domain, relativePath FROM Files WHERE flags = 1", -1,
                           &select, nullptr) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto text = [select](int column) {
                return QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(select, column)));
            };
            const QString fileID = text(0);
            files[text(1) + QLatin1Char('/') + text(2)] =
                fileBytes(backup + QLatin1Char('/') + fileID.left(2) + QLatin1Char('/') + fileID);
        }
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return files;
}

} // namespace

TEST_F(RealBackendDevice, ThePhoneToolsReadTheDeviceAsItIs)
{
    ASSERT_TRUE(attach(QStringLiteral("usb-phone")));
    const QString id = QString::fromStdString(udid());
    plist_t settings = readPlistAt(folder() + QStringLiteral("/device.plist"));
    plist_t values = plist_dict_get_item(settings, "Values");

    const ToolRun listed = runTool(QStringLiteral("idevice_id"), {QStringLiteral("-l")});
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_TRUE(listed.output.split(QLatin1Char('\n')).contains(id)) << listed.output.toStdString();

    const ToolRun info = runTool(QStringLiteral("ideviceinfo"), {QStringLiteral("-u"), id});
    EXPECT_EQ(info.exitCode, 0) << info.output.toStdString();
    const auto shown = keyValueLines(info.output);
    for (const char *key : {"DeviceName", "DeviceClass", "UniqueDeviceID", "SerialNumber",
                            "ProductType", "ProductVersion", "BuildVersion", "PhoneNumber"}) {
        const auto it = shown.find(QString::fromLatin1(key));
        EXPECT_TRUE(it != shown.end() && it->second == stringIn(values, key))
            << key << " in " << info.output.toStdString();
    }

    // Whether backups are encrypted follows the device's backup password.
    const QStringList willEncrypt{QStringLiteral("-u"), id,
                                  QStringLiteral("-q"), QStringLiteral("com.apple.mobile.backup"),
                                  QStringLiteral("-k"), QStringLiteral("WillEncrypt")};
    EXPECT_EQ(runTool(QStringLiteral("ideviceinfo"), willEncrypt).output.trimmed(),
              QStringLiteral("false"));

    const ToolRun name = runTool(QStringLiteral("idevicename"), {QStringLiteral("-u"), id});
    EXPECT_EQ(name.output.trimmed(), stringIn(values, "DeviceName"));

    const ToolRun paired = runTool(QStringLiteral("idevicepair"),
                                   {QStringLiteral("-u"), id, QStringLiteral("validate")});
    EXPECT_EQ(paired.exitCode, 0);
    EXPECT_TRUE(paired.output.startsWith(QStringLiteral("SUCCESS"))) << paired.output.toStdString();

    // The installer lists after its lockdown client has gone, as it does with a phone.
    const ToolRun apps = runTool(QStringLiteral("ideviceinstaller"),
                                 {QStringLiteral("-u"), id, QStringLiteral("-l"),
                                  QStringLiteral("-o"), QStringLiteral("list_all")});
    EXPECT_EQ(apps.exitCode, 0) << apps.output.toStdString();
    QSet<QString> listedApps;
    for (const QString &line : apps.output.split(QLatin1Char('\n')).mid(1))
        if (!line.isEmpty())
            listedApps.insert(line.section(QLatin1Char(','), 0, 0));
    const QStringList fixtureApps =
        QDir(folder() + QStringLiteral("/apps")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(listedApps, QSet<QString>(fixtureApps.begin(), fixtureApps.end()))
        << apps.output.toStdString();

    const ToolRun gestalt = runTool(
        QStringLiteral("idevicediagnostics"),
        {QStringLiteral("-u"), id, QStringLiteral("mobilegestalt"), QStringLiteral("ProductType")});
    EXPECT_EQ(gestalt.exitCode, 0);
    EXPECT_TRUE(
        gestalt.output.contains(QStringLiteral("<string>") + stringIn(values, "ProductType")))
        << gestalt.output.toStdString();
    plist_free(settings);

    plist_t encrypted = readPlistAt(folder() + QStringLiteral("/device.plist"));
    plist_dict_set_item(encrypted, "BackupPassword", plist_new_string("secret"));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(encrypted, &xml, &length);
    ASSERT_TRUE(
        writeBytes(folder() + QStringLiteral("/device.plist"), QByteArray(xml, int(length))));
    std::free(xml);
    plist_free(encrypted);
    EXPECT_EQ(runTool(QStringLiteral("ideviceinfo"), willEncrypt).output.trimmed(),
              QStringLiteral("true"));
}

TEST_F(RealBackendDevice, ThePhoneToolsBackUpAndRestoreAndQuillonReadsTheirBackup)
{
    ASSERT_TRUE(attach(QStringLiteral("usb-phone")));
    const QString id = QString::fromStdString(udid());
    // Two files of a block or less and one of several of the device's 64 KiB blocks.
    const std::map<QString, QByteArray> files{
        {QStringLiteral("HomeDomain/Library/Notes/notes.txt"), QByteArray("remember the milk\n")},
        {QStringLiteral("HomeDomain/Library/Preferences/empty.plist"), QByteArray()},
        {QStringLiteral("MediaDomain/Library/SMS/Attachments/ab/photo.jpg"),
         noiseBytes(300 * 1024 + 17)},
    };
    for (const auto &[path, bytes] : files)
        ASSERT_TRUE(writeBytes(folder() + QStringLiteral("/personal/") + path, bytes));

    QTemporaryDir backups;
    const ToolRun backup = runTool(QStringLiteral("idevicebackup2"),
                                   {QStringLiteral("-u"), id, QStringLiteral("backup"),
                                    QStringLiteral("--full"), backups.path()});
    ASSERT_EQ(backup.exitCode, 0) << backup.output.toStdString();
    ASSERT_TRUE(backup.output.contains(QStringLiteral("Backup Successful.")))
        << backup.output.toStdString();
    const QString folderOfBackup = backups.path() + QLatin1Char('/') + id;
    EXPECT_EQ(backedUpFiles(folderOfBackup), files);

    plist_t status = readPlistAt(folderOfBackup + QStringLiteral("/Status.plist"));
    plist_t full = status ? plist_dict_get_item(status, "IsFullBackup") : nullptr;
    uint8_t isFull = 0;
    if (full && plist_get_node_type(full) == PLIST_BOOLEAN)
        plist_get_bool_val(full, &isFull);
    EXPECT_TRUE(isFull);
    plist_free(status);
    // Info.plist is the one the tool wrote before the backup, never replaced by the device's.
    plist_t info = readPlistAt(folderOfBackup + QStringLiteral("/Info.plist"));
    EXPECT_EQ(stringIn(info, "Target Type"), QStringLiteral("Device"));
    plist_free(info);

    // The device loses one file and changes another; the restore brings both back.
    const QString notes = folder() + QStringLiteral("/personal/HomeDomain/Library/Notes/notes.txt");
    const QString photo =
        folder() + QStringLiteral("/personal/MediaDomain/Library/SMS/Attachments/ab/photo.jpg");
    ASSERT_TRUE(writeBytes(notes, "forgotten"));
    ASSERT_TRUE(QFile::remove(photo));
    const ToolRun restore = runTool(QStringLiteral("idevicebackup2"),
                                    {QStringLiteral("-u"), id, QStringLiteral("restore"),
                                     QStringLiteral("--system"), backups.path()});
    EXPECT_EQ(restore.exitCode, 0) << restore.output.toStdString();
    EXPECT_TRUE(restore.output.contains(QStringLiteral("Restore Successful.")))
        << restore.output.toStdString();
    EXPECT_EQ(personalFiles(folder()), files);
    // Asked to, the device restarts after the restore: it leaves and comes back.
    EXPECT_TRUE(waitForDetach(20000));

    // Quillon lists the tool's backup among the backups on disk and reads its files.
    ASSERT_TRUE(copyTree(folderOfBackup, Paths::backupFolder() + QLatin1Char('/') + id));
    DeviceBackupPtr found;
    for (const DeviceBackupPtr &candidate : DeviceBackup::allBackups())
        if (candidate->targetID().compare(id, Qt::CaseInsensitive) == 0)
            found = candidate;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->displayName(), QStringLiteral("Test iPhone"));
    const std::optional<Manifest> manifest = found->getAManifest();
    ASSERT_TRUE(manifest);
    std::map<QString, QByteArray> read;
    for (const ManifestEntry &entry : manifest->files)
        if (entry.normalfile)
            read[entry.domain + QLatin1Char('/') + entry.path()] =
                fileBytes(found->backupPath() + QLatin1Char('/') + entry.location);
    EXPECT_EQ(read, files);
}

TEST_F(RealBackendDevice, TheMediaAreaMountsThroughIfuse)
{
    if (!QFileInfo(QStringLiteral("/dev/fuse")).exists() ||
        QStandardPaths::findExecutable(QStringLiteral("fusermount")).isEmpty()) {
        std::printf(
            "ifuse: skipped, this machine offers no FUSE (/dev/fuse or fusermount is missing)\n");
        GTEST_SKIP() << "no FUSE on this machine";
    }
    ASSERT_TRUE(attach(QStringLiteral("usb-phone")));
    const QString id = QString::fromStdString(udid());
    QTemporaryDir mountPoint;
    const ToolRun mounted =
        runTool(QStringLiteral("ifuse"), {QStringLiteral("-u"), id, mountPoint.path()});
    if (mounted.exitCode != 0 &&
        mounted.output.contains(QStringLiteral("fuse"), Qt::CaseInsensitive)) {
        // A container may have the device node without the right to mount.
        std::printf("ifuse: skipped, FUSE refused the mount: %s\n",
                    qPrintable(mounted.output.trimmed()));
        GTEST_SKIP() << "FUSE refused the mount";
    }
    ASSERT_EQ(mounted.exitCode, 0) << mounted.output.toStdString();
    const QString media = folder() + QStringLiteral("/media");
    EXPECT_EQ(fileBytes(mountPoint.path() + QStringLiteral("/Fernlow/readme.txt")),
              fileBytes(media + QStringLiteral("/Fernlow/readme.txt")));
    EXPECT_EQ(QDir(mountPoint.path() + QStringLiteral("/DCIM/100APPLE")).entryList(QDir::Files),
              QStringList{QStringLiteral("IMG_0001.JPG")});
    const QByteArray written = noiseBytes(200 * 1024);
    EXPECT_TRUE(writeBytes(mountPoint.path() + QStringLiteral("/Fernlow/copied.bin"), written));
    EXPECT_EQ(
        runTool(QStringLiteral("fusermount"), {QStringLiteral("-u"), mountPoint.path()}).exitCode,
        0);
    EXPECT_EQ(fileBytes(media + QStringLiteral("/Fernlow/copied.bin")), written);
}
