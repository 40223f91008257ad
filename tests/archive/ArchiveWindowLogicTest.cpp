// The archive windows' decisions: enabled commands, the source popup over real backup folders
// and real archives, what a refresh reselects, the delete questions, and the archive
// manager's remove button (its title and its action from one mapping).

#include "ArchiveRig.h"
#include "BackupGenerator.h"

#include "archive/ArchiveRemoveAction.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveWindowLogic.h"
#include "backup/BackupCredentials.h"
#include "platform/Paths.h"
#include "shell/SystemFlags.h"

#include <QDir>

using namespace ArchiveWindowLogic;

namespace {

const QString kLock = QStringLiteral("\U0001F512");
const QString kOpenLock = QStringLiteral("\U0001F513");

// A backup folder named `folder` in the backup root, listed as the program lists it.
void makeBackup(const QString &folder, const QString &name, const QDateTime &date, bool encrypted = false)
{
    BackupGen::Recipe recipe;
    recipe.deviceName = recipe.displayName = name;
    recipe.targetID = folder;
    recipe.backupDate = date;
    recipe.encrypted = encrypted;
    recipe.files = {{"HomeDomain", "Library/SMS/sms.db", "sqlite", 3}};
    BackupGen::write(Paths::backupFolder() + "/" + folder, recipe);
}

DeviceBackupPtr byFolder(const QList<DeviceBackupPtr> &backups, const QString &folder)
{
    for (const DeviceBackupPtr &backup : backups) {
        if (backup->backupFileName() == folder)
            return backup;
    }
    return nullptr;
}

QNArchivePtr archive(ArchiveRig &rig, const QString &key, const QString &name, int messages, int calls,
                     int voicemails)
{
    int error = 0;
    const ArchiveDBPtr db = rig.controller.getBackupDB(key, &error);
    EXPECT_TRUE(db) << error;
    EXPECT_EQ(ArchiveSchema::addPropsTable(db->handle(), name), 0);
    for (int i = 0; i < messages; ++i)
        rig.exec(key, QStringLiteral("INSERT INTO message (id, date, address, text, flags, html) VALUES "
                                     "(1, %1, 'a', 't', 0, '<p>t</p>')").arg(1600000000 + i));
    for (int i = 0; i < calls; ++i)
        rig.exec(key, QStringLiteral("INSERT INTO call (id, date, address, duration, flags) VALUES "
                                     "(1, %1, 'a', 3, 0)").arg(1600000000 + i));
    for (int i = 0; i < voicemails; ++i)
        rig.exec(key, QStringLiteral("INSERT INTO voicemail (id, date, address, duration, flags, amr) VALUES "
                                     "(1, %1, 'a', 3, 0, x'00')").arg(1600000000 + i));
    QNArchivePtr made = QNArchive::initWithUuid(key, {}, rig.folder());
    EXPECT_TRUE(made);
    made->updateCounts();
    return made;
}

QStringList titles(const Popup &popup)
{
    QStringList list;
    for (const PopupEntry &entry : popup.entries)
        list << (entry.separator ? QStringLiteral("---") : entry.title);
    return list;
}

} // namespace

TEST(ArchiveWindowLogic, ValidateSelectorFollowsKindSourceRowsAndSelection)
{
    struct Case
    {
        const char *name;
        const char *selector;
        Kind kind;
        bool backup;
        int devices, rows, listSelected, sidebarSelected;
        bool enabled;
    };
    const Case cases[] = {
        {"search needs a source", "doSearch:", Kind::Calls, false, 0, 0, 0, 0, false},
        {"search with a source", "doSearch:", Kind::Calls, true, 1, 0, 0, 0, true},
        {"window shown only with a source", "makeKeyAndOrderFront:", Kind::Messages, false, 0, 3, 1, 0, false},
        {"limit search with a source", "limitSearch:", Kind::Voicemail, false, 2, 0, 0, 0, true},
        {"close always", "performClose:", Kind::Messages, true, 0, 0, 0, 0, true},
        {"zoom always", "performZoom:", Kind::Calls, false, 0, 0, 0, 0, true},
        {"find always", "find:", Kind::Voicemail, true, 0, 0, 0, 0, true},
        {"messages save needs rows", "download:", Kind::Messages, false, 1, 0, 0, 1, false},
        {"messages save needs a selection", "download:", Kind::Messages, false, 1, 5, 0, 0, false},
        {"messages save with a conversation", "download:", Kind::Messages, true, 1, 5, 0, 1, true},
        {"messages print with rows selected", "printAction:", Kind::Messages, false, 1, 5, 2, 0, true},
        {"calls save with rows, nothing selected", "download:", Kind::Calls, false, 1, 4, 0, 0, true},
        {"voicemail copy without rows", "copy:", Kind::Voicemail, true, 1, 0, 0, 0, false},
        {"calls PDF with rows", "savePDFAction:", Kind::Calls, true, 1, 1, 0, 0, true},
        {"archive delete with a selection", "trash:", Kind::Calls, false, 1, 4, 1, 0, true},
        {"archive delete of a conversation", "trash:", Kind::Messages, false, 1, 4, 0, 1, true},
        {"archive delete without a selection", "trash:", Kind::Messages, false, 1, 4, 0, 0, false},
        {"backup windows never delete", "trash:", Kind::Messages, true, 1, 4, 3, 1, false},
        {"unknown commands in archives", "selectAll:", Kind::Calls, false, 1, 4, 4, 0, false},
        {"unknown commands in backups", "undo:", Kind::Calls, true, 1, 4, 4, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SelectorState state{c.kind, c.backup, c.devices, c.rows, c.listSelected, c.sidebarSelected};
        EXPECT_EQ(validateSelector(QString::fromLatin1(c.selector), state), c.enabled);
    }
}

TEST(ArchiveWindowLogic, BackupPopupNamesTwinsLocksAndTheNewest)
{
    TestHome home;
    HASDECRYPT = true;
    BackupCredentials::clear();
    QDir().mkpath(Paths::backupFolder());
    const QDateTime march(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    makeBackup("aaa", "Anna's iPhone", march);
    makeBackup("bbb", "anna's iphone", march.addDays(5));
    makeBackup("ccc", "Work Phone", march.addDays(9), true);
    const QList<DeviceBackupPtr> backups = DeviceBackup::allBackups(false);
    ASSERT_EQ(backups.size(), 3);

    Popup popup = backupPopup(backups, true);
    ASSERT_EQ(popup.entries.size(), 3);
    // Same name in other case: the later entry tells itself apart by its creation date.
    EXPECT_EQ(popup.entries[0].title, backups[0]->displayName());
    EXPECT_TRUE(popup.entries[1].title.startsWith(backups[1]->displayName() + " (Created "));
    EXPECT_EQ(popup.entries[2].title, "Work Phone " + kLock);
    EXPECT_TRUE(popup.entries[2].enabled);
    EXPECT_EQ(popup.entries[popup.newestIndex].backup->backupFileName(), "ccc");
    EXPECT_EQ(numDevices(popup, true), 3);

    // Unlocked, the lock opens.
    const DeviceBackupPtr work = byFolder(backups, "ccc");
    ASSERT_EQ(work->unlockWithPassword("secret", false), 0);
    EXPECT_EQ(backupPopup(backups, true).entries[2].title, "Work Phone " + kOpenLock);

    // Without decryption the encrypted backup is neither selectable nor the newest, and no
    // stored choice lands on it.
    HASDECRYPT = false;
    const QList<DeviceBackupPtr> plainHost = DeviceBackup::allBackups(false);
    popup = backupPopup(plainHost, false);
    const int locked = int(plainHost.indexOf(byFolder(plainHost, "ccc")));
    EXPECT_FALSE(popup.entries[locked].enabled);
    EXPECT_FALSE(popup.entries[locked].title.contains(kLock));
    EXPECT_EQ(popup.entries[popup.newestIndex].backup->backupFileName(), "bbb");
    EXPECT_EQ(initialIndex(popup, locked, false), popup.newestIndex);
    HASDECRYPT = true;
    BackupCredentials::clear();
}

TEST(ArchiveWindowLogic, InitialIndexAndReselectionAfterManageArchives)
{
    Popup popup;
    popup.entries.resize(5);
    popup.entries[0].archiveId = "a";
    popup.entries[1].archiveId = "b";
    popup.entries[2].archiveId = "c";
    popup.entries[3].separator = true;
    popup.entries[4].manageArchives = true;
    struct Case
    {
        const char *name;
        std::optional<int> stored;
        int expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, 0}, {"stored within", 2, 2},          {"stored past the end", 9, 0},
        {"stored negative", -1, 0},          {"stored on the separator", 3, 0}, {"stored on manage", 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(initialIndex(popup, c.stored, true), c.expected);
    }
    EXPECT_EQ(initialIndex(Popup{}, 1, true), -1);
    // Choosing "Manage Archives..." keeps the source the user had.
    EXPECT_EQ(reselectAfterManage(popup, 2), 2);
    EXPECT_EQ(reselectAfterManage(popup, 0), 0);
    EXPECT_EQ(reselectAfterManage(popup, 4), 0);
    EXPECT_EQ(reselectAfterManage(popup, 7), 0);
}

TEST(ArchiveWindowLogic, ArchivePopupListsArchivesHoldingTheKindWithKeysAndManage)
{
    ArchiveRig rig;
    const QNArchivePtr talker = archive(rig, "uid-talk", "Talker", 3, 0, 1);
    const QNArchivePtr caller = archive(rig, "uid-call", "Caller", 0, 2, 0);
    const QList<QNArchivePtr> archives{talker, caller};

    const Popup messages = archivePopup(archives, Kind::Messages);
    EXPECT_EQ(titles(messages), (QStringList{"Talker", "---", "Manage Archives..."}));
    EXPECT_EQ(messages.entries[0].shortcut, "1");
    EXPECT_TRUE(messages.entries[2].manageArchives);
    EXPECT_EQ(numDevices(messages, false), 1);
    EXPECT_EQ(titles(archivePopup(archives, Kind::Calls)), (QStringList{"Caller", "---", "Manage Archives..."}));
    EXPECT_EQ(titles(archivePopup(archives, Kind::Voicemail)), (QStringList{"Talker", "---", "Manage Archives..."}));

    // An archive window whose archives hold nothing of its kind lists nothing at all.
    const Popup none = archivePopup({caller}, Kind::Voicemail);
    EXPECT_TRUE(none.entries.isEmpty());
    EXPECT_EQ(numDevices(none, false), 0);

    // Only the first nine take a key.
    QList<QNArchivePtr> many;
    for (int i = 0; i < 11; ++i)
        many << archive(rig, QStringLiteral("uid-%1").arg(i), QStringLiteral("Phone %1").arg(i), 1, 0, 0);
    const Popup eleven = archivePopup(many, Kind::Messages);
    EXPECT_EQ(eleven.entries[8].shortcut, "9");
    EXPECT_TRUE(eleven.entries[9].shortcut.isEmpty());
    EXPECT_EQ(numDevices(eleven, false), 11);
}

TEST(ArchiveWindowLogic, RefreshRebuildsOnChangesAndReselectsBySource)
{
    ArchiveRig rig;
    const QNArchivePtr one = archive(rig, "uid-one", "One", 2, 0, 0);
    const QNArchivePtr two = archive(rig, "uid-two", "Two", 2, 0, 0);
    const Popup shown = archivePopup({one, two}, Kind::Messages);

    EXPECT_FALSE(archivePopupNeedsRebuild(shown, {one, two}, Kind::Messages));
    // A merge into an archive marks it: the popup is rebuilt even though nothing was added.
    two->setUpdated(QNArchive::kUpdatedMerged);
    EXPECT_TRUE(archivePopupNeedsRebuild(shown, {one, two}, Kind::Messages));
    two->setUpdated(QNArchive::kUpdatedNone);
    // One archive gone, or another gaining the kind.
    EXPECT_TRUE(archivePopupNeedsRebuild(shown, {two}, Kind::Messages));
    const QNArchivePtr three = archive(rig, "uid-three", "Three", 1, 0, 0);
    EXPECT_TRUE(archivePopupNeedsRebuild(shown, {one, three}, Kind::Messages));

    const Popup rebuilt = archivePopup({one, three, two}, Kind::Messages);
    EXPECT_EQ(archiveReselect(rebuilt, "uid-two"), 2);
    EXPECT_EQ(archiveReselect(rebuilt, "uid-gone"), -1);
}

TEST(ArchiveWindowLogic, BackupRefreshReselectsTheSameFolderInTheRebuiltList)
{
    TestHome home;
    HASDECRYPT = true;
    BackupCredentials::clear();
    QDir().mkpath(Paths::backupFolder());
    const QDateTime march(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    makeBackup("aaa", "Alpha", march);
    makeBackup("bbb", "Beta", march);
    const QList<DeviceBackupPtr> before = DeviceBackup::allBackups(false);
    const QString selected = byFolder(before, "bbb")->backupPath();

    // The list after "BackupFolderUpdated" holds new objects, and a new backup sorts first.
    makeBackup("000", "Aardvark", march);
    const QList<DeviceBackupPtr> after = DeviceBackup::allBackups(false);
    const Popup popup = backupPopup(after, true);
    const int index = backupReselect(popup, selected, true);
    ASSERT_GE(index, 0);
    EXPECT_EQ(popup.entries[index].backup->backupFileName(), "bbb");
    EXPECT_NE(popup.entries[index].backup, byFolder(before, "bbb"));
    EXPECT_EQ(backupReselect(popup, Paths::backupFolder() + "/gone", true), -1);
    EXPECT_EQ(backupReselect(popup, QString(), true), -1);
}

TEST(ArchiveWindowLogic, DeleteAsksForMultiPartMessagesAndTenOrMore)
{
    struct Case
    {
        const char *name;
        Kind kind;
        int count;
        bool affectsOthers;
        DeleteQuestion question;
    };
    const Case cases[] = {
        {"nine messages at once", Kind::Messages, 9, false, DeleteQuestion::None},
        {"ten messages ask", Kind::Messages, 10, false, DeleteQuestion::Many},
        {"a multi-part message asks first", Kind::Messages, 12, true, DeleteQuestion::MultiPart},
        {"one part of a multi-part message", Kind::Messages, 1, true, DeleteQuestion::MultiPart},
        {"calls never ask", Kind::Calls, 50, true, DeleteQuestion::None},
        {"voicemail never asks", Kind::Voicemail, 10, false, DeleteQuestion::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deleteQuestion(c.kind, c.count, c.affectsOthers), c.question);
    }
}

TEST(ArchiveWindowLogic, TitlesAndPrintTitles)
{
    EXPECT_EQ(windowTitle(Kind::Messages, false), "Message Archive");
    EXPECT_EQ(windowTitle(Kind::Calls, true), "Call History iTunes Backups");
    EXPECT_EQ(windowTitle(Kind::Voicemail, false), "Voicemail Archive");
    EXPECT_EQ(selectedIndexKey("Message Archive"), "Message Archive ARCHIVE_SELECTED_INDEX");
    EXPECT_EQ(printTitle(Kind::Messages, "Message Archive", "Anna"), "Messages with Anna");
    EXPECT_EQ(printTitle(Kind::Messages, "Message Archive", ""), "Message Archive");
    EXPECT_EQ(printTitle(Kind::Calls, "Call History Archive", "Anna"), "Call History Archive");
}

// The manager's remove button: what it reads and what it does come from one mapping, so
// no key combination says one thing and does another.
TEST(ArchiveRemoveAction, TitleAndActionFollowTheSameKeys)
{
    using namespace ArchiveRemoveAction;
    struct Case
    {
        const char *name;
        Qt::KeyboardModifiers keys;
        const char *title;
        bool control, command, option;
    };
    const Case cases[] = {
        {"no keys", Qt::NoModifier, "Remove Selected Archive", false, false, false},
        {"Option", Qt::AltModifier, "Detach Selected Archive", false, false, true},
        {"Command", Qt::ControlModifier, "Export All Images", false, true, false},
        {"Control", Qt::ShiftModifier, "Remove Duplicates", true, false, false},
        {"Option and Control", Qt::AltModifier | Qt::ShiftModifier, "Detach Selected Archive", false, false, true},
        {"Option and Command", Qt::AltModifier | Qt::ControlModifier, "Detach Selected Archive", false, false, true},
        {"Command and Control", Qt::ControlModifier | Qt::ShiftModifier, "Export All Images", false, true, false},
        {"Super alone does nothing special", Qt::MetaModifier, "Remove Selected Archive", false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Action action = actionForModifiers(c.keys);
        EXPECT_EQ(buttonTitle(action), QString::fromLatin1(c.title));
        const AppController::RemoveModifiers modifiers = removeModifiers(action);
        EXPECT_EQ(modifiers.control, c.control);
        EXPECT_EQ(modifiers.command, c.command);
        EXPECT_EQ(modifiers.option, c.option);
    }
}
