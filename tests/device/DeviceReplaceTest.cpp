// Replacing device items by an upload or a move: the old item goes only once its replacement
// stands in its place, and every failure (a write the device refuses, a full device, a cancel,
// a rename that fails half-way) leaves the old item whole under its name and nothing hidden
// behind.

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

    // Failures: each keeps the file it was to replace, byte for byte.
    writePattern(rig.local("again/readme.txt"), 200000, 3);
    struct Case
    {
        const char *name;
        QVariantMap faults;
        bool cancel;
    } cases[] = {
        {"a write the device refuses", failCall("AFCFileRefWrite", 1, 5), false},
        {"the new item not taking the name", failCall("AFCRenamePath", 3, 10), false},
        {"cancelled", {}, true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        c.resetCopyOperation();
        if (test.cancel)
            c.cancelOperation();
        rig.setFaults(test.faults);
        EXPECT_NE(DeviceReplace::uploadReplacing(c, rig.local("again/readme.txt"), "readme.txt"), 0);
        rig.setFaults({});
        EXPECT_EQ(readLocal(rig.media("Fernlow/readme.txt")), fresh);
        EXPECT_EQ(leftovers(rig, "Fernlow"), QStringList());
    }
    c.resetCopyOperation();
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
    const QByteArray other = readLocal(rig.media("Fernlow/docs/a.txt"));

    // The rename into place fails: the old item returns, the moved one stays where it was.
    ASSERT_EQ(c.newFolder("/", "a.txt-folder"), 0);
    rig.setFaults(failCall("AFCRenamePath", 2, 10));
    EXPECT_NE(DeviceReplace::moveReplacing(c, "readme.txt", "docs/a.txt"), 0);
    rig.setFaults({});
    EXPECT_EQ(readLocal(rig.media("Fernlow/docs/a.txt")), other);
    EXPECT_EQ(readLocal(rig.media("Fernlow/readme.txt")), readme);
    EXPECT_EQ(leftovers(rig, "Fernlow/docs"), QStringList());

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
