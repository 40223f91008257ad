// Replacing device items by an upload or a move: the old item goes only once its replacement
// stands in its place, and every failure (a write the device refuses, a full device, a cancel,
// a rename that fails half-way) leaves the old item whole under its name and, once the copy
// has ended, nothing hidden behind. The metadata sidecar of the program's own folder follows the items.

#include "FilesRig.h"

#include "device/DeviceReplace.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Hidden work items a replace may leave: none, after success or failure.
QStringList leftovers(const FilesRig &rig, const QString &folder)
{
    return QDir(rig.media(folder)).entryList({QStringLiteral(".quillon-*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
}

QVariantMap failCall(const char *entryPoint, int call, int error)
{
    return {{"FailCalls", QVariantList{QVariantMap{{"EntryPoint", entryPoint}, {"Call", call}, {"Error", error}}}}};
}

} // namespace

TEST(DeviceReplace, AnUploadReplacesFilesAndFoldersOnlyOnceTheNewItemIsWhole)
{
    FilesRig rig;
    ASSERT_TRUE(rig.connect());
    AppController &c = *rig.controller;

    // A file over a file, and a folder over a folder that held other items.
    const QByteArray fresh = writePattern(rig.local("readme.txt"), 300000, 1);
    ASSERT_EQ(DeviceReplace::uploadReplacing(c, rig.local("readme.txt"), "readme.txt"), 0);
    EXPECT_EQ(readLocal(rig.media("Fernlow/readme.txt")), fresh);
    const QByteArray inner = writePattern(rig.local("docs/new.bin"), 5000, 2);
    ASSERT_EQ(DeviceReplace::uploadReplacing(c, rig.local("docs"), "docs"), 0);
    EXPECT_EQ(readLocal(rig.media("Fernlow/docs/new.bin")), inner);
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/docs/a.txt")));
    EXPECT_EQ(leftovers(rig, "Fernlow"), QStringList());
    // The sidecar lists the items under their own names, none under a hidden one.
    const QByteArray sidecar = readLocal(rig.media("Fernlow/.metadata_file"));
    EXPECT_TRUE(sidecar.contains("readme.txt\t"));
    EXPECT_FALSE(sidecar.contains(".quillon-"));
}

// Failures keep the item that was to be replaced, byte for byte, and leave nothing hidden.
// They run in an app's Documents, where no sidecar is written, so the renames counted by the
// fault file are the replace's own: (1) the upload into its hidden name, (2) the old item
// aside, (3) the new item into place, (4) the old item back.
TEST(DeviceReplace, FailedReplacesKeepTheOldItem)
{
    FilesRig rig;
    ASSERT_TRUE(rig.connect());
    AppController &c = *rig.controller;
    c.loadAppList();
    ASSERT_TRUE(waitUntil([&] { return c.sharableApps().size() == 2; }));
    ASSERT_TRUE(rig.chooseApps({1})); // "Notes Pro"
    rig.window.mode = DeviceFilesWindow::Mode::FileSharing;
    const QString documents = rig.device("apps/com.example.notes/container/Documents");
    auto hidden = [&] { return QDir(documents).entryList({".quillon-*"}, QDir::AllEntries | QDir::Hidden | QDir::System); };
    const QByteArray old = readLocal(documents + "/note.txt");
    ASSERT_FALSE(old.isEmpty());

    writePattern(rig.local("note.txt"), 200000, 3);
    struct Case
    {
        const char *name;
        QVariantMap faults;
        bool cancel;
    } cases[] = {
        {"a write the device refuses", failCall("AFCFileRefWrite", 1, 5), false},
        {"the old item not stepping aside", failCall("AFCRenamePath", 2, 10), false},
        {"the new item not taking the name", failCall("AFCRenamePath", 3, 10), false},
        {"cancelled", {}, true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // As the window's upload thread runs it.
        const AppController::TransferScope transfer(c);
        if (test.cancel)
            c.cancelOperation();
        rig.setFaults(test.faults);
        EXPECT_NE(DeviceReplace::uploadReplacing(c, rig.local("note.txt"), "note.txt"), 0);
        rig.setFaults({});
        EXPECT_EQ(readLocal(documents + "/note.txt"), old);
        // What arrived of the new one is taken off once the copy has ended.
        EXPECT_TRUE(waitUntil([&] { return hidden().isEmpty(); })) << hidden().join(' ').toStdString();
    }
    c.resetCopyOperation();

    // A move whose rename into place fails: the old item returns, the moved one stays.
    writePattern(documents + "/other.txt", 100, 4);
    rig.setFaults(failCall("AFCRenamePath", 2, 10));
    EXPECT_NE(DeviceReplace::moveReplacing(c, "other.txt", "note.txt"), 0);
    rig.setFaults({});
    EXPECT_EQ(readLocal(documents + "/note.txt"), old);
    EXPECT_TRUE(QFileInfo::exists(documents + "/other.txt"));
    EXPECT_EQ(hidden(), QStringList());
}

TEST(DeviceReplace, AFullDeviceKeepsTheFileAnUploadWasToReplace)
{
    FilesRig rig({{"TotalBytes", 200000}});
    ASSERT_TRUE(rig.connect());
    AppController &c = *rig.controller;
    const QByteArray old = readLocal(rig.media("Fernlow/readme.txt"));
    writePattern(rig.local("readme.txt"), 250000, 4);
    EXPECT_EQ(DeviceReplace::uploadReplacing(c, rig.local("readme.txt"), "readme.txt"), 18);
    EXPECT_EQ(readLocal(rig.media("Fernlow/readme.txt")), old);
    EXPECT_EQ(leftovers(rig, "Fernlow"), QStringList());
}

TEST(DeviceReplace, AMoveReplacesOrPutsTheOldItemBack)
{
    FilesRig rig;
    ASSERT_TRUE(rig.connect());
    AppController &c = *rig.controller;
    const QByteArray readme = readLocal(rig.media("Fernlow/readme.txt"));
    ASSERT_EQ(c.newFolder("/", "a.txt-folder"), 0);

    // Onto itself, or onto a folder that holds it: refused before anything moves.
    ASSERT_EQ(c.newFolder("/", "outer"), 0);
    ASSERT_EQ(c.newFolder("outer", "outer"), 0);
    EXPECT_EQ(DeviceReplace::moveReplacing(c, "outer/outer", "outer"), AppController::kFileExists);
    EXPECT_EQ(DeviceReplace::moveReplacing(c, "readme.txt", "readme.txt"), AppController::kFileExists);
    EXPECT_TRUE(QFileInfo(rig.media("Fernlow/outer/outer")).isDir());

    // A file over a file, then a folder over a file.
    ASSERT_EQ(DeviceReplace::moveReplacing(c, "readme.txt", "docs/a.txt"), 0);
    EXPECT_EQ(readLocal(rig.media("Fernlow/docs/a.txt")), readme);
    EXPECT_FALSE(QFileInfo::exists(rig.media("Fernlow/readme.txt")));
    ASSERT_EQ(DeviceReplace::moveReplacing(c, "a.txt-folder", "docs/a.txt"), 0);
    EXPECT_TRUE(QFileInfo(rig.media("Fernlow/docs/a.txt")).isDir());
    EXPECT_EQ(leftovers(rig, "Fernlow/docs"), QStringList());
}
