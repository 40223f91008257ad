// The calls, contacts and bookmarks lists against a simulated device and generated backups:
// loads in the window's order (contacts first, so callers are named), one load per device
// generation, stale results dropped, groups and outline choices, search, the exports through
// their own validators (Python's csv, vobject and plistlib, xmllint), call-backs and opened
// addresses, queued deletions kept hidden, and the archive role.

#include "shell/DeviceTempFolder.h"
#include "LiveRig.h"

#include "BackupGenerator.h"
#include "ExportValidators.h"
#include "RecordingFileOpener.h"
#include "RecordingListWindow.h"
#include "RecordingTransferWindow.h"

#include "archive/ArchiveFolder.h"
#include "backup/DeviceBackup.h"
#include "device/DownloadEngine.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "platform/KeyedArchive.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

inline void PrintTo(const QStringList &list, std::ostream *os) { *os << '"' << qPrintable(list.join("\", \"")) << '"'; }

namespace {

// Three contacts, one in "Family", one whose name holds a tab and a line break.
QString contactsSql()
{
    return QStringLiteral(
        "CREATE TABLE ABStore (ROWID INTEGER PRIMARY KEY, Name TEXT, AccountIdentifier TEXT, ExternalIdentifier TEXT);"
        "CREATE TABLE ABGroup (ROWID INTEGER PRIMARY KEY, Name TEXT, StoreID INTEGER);"
        "INSERT INTO ABGroup VALUES(1,'Family',0);"
        "INSERT INTO ABGroup VALUES(2,'work/../x',0);"
        "CREATE TABLE ABGroupMembers (ROWID INTEGER PRIMARY KEY, group_id INTEGER, member_type INTEGER, "
        "member_id INTEGER);"
        "INSERT INTO ABGroupMembers VALUES(1,1,0,1);"
        "INSERT INTO ABGroupMembers VALUES(2,2,0,2);"
        "CREATE TABLE ABMultiValueLabel (ROWID INTEGER PRIMARY KEY, value TEXT);"
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT);"
        "INSERT INTO ABPerson VALUES(1,'Ann','Lee');"
        "INSERT INTO ABPerson VALUES(2,'Wendy','Wu, the \"long\" named one with a very long family name to fold');"
        "INSERT INTO ABPerson VALUES(3,'Tab'||char(9)||'by','Line'||char(10)||'break');"
        "CREATE TABLE ABMultiValue (ROWID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
        "identifier INTEGER, label INTEGER, value TEXT);"
        "INSERT INTO ABMultiValue VALUES(1,1,3,0,1,'555 123 4567');"
        "INSERT INTO ABMultiValue VALUES(2,3,3,0,1,'555 777 8888');");
}

// Calls: Ann (outgoing, 61 s), the tabbed contact (missed), a FaceTime video call.
QString callsSql()
{
    return QStringLiteral(
        "CREATE TABLE ZCALLRECORD (Z_PK INTEGER PRIMARY KEY, ZDATE REAL, ZADDRESS TEXT, ZDURATION REAL, "
        "ZORIGINATED INTEGER, ZCALLTYPE INTEGER, ZSERVICE_PROVIDER TEXT, ZNAME TEXT, ZCALL_CATEGORY INTEGER);"
        "INSERT INTO ZCALLRECORD VALUES(1,600000200,'+15551234567',61,1,1,'com.apple.Telephony',NULL,1);"
        "INSERT INTO ZCALLRECORD VALUES(2,600000300,'5557778888',0,0,1,'com.apple.Telephony',NULL,1);"
        "INSERT INTO ZCALLRECORD VALUES(3,600000400,'+44 7700 900999',3725,0,8,'com.apple.FaceTime',NULL,2);");
}

QByteArray whatsAppCallLog()
{
    const QVariantList events{QVariant::fromValue(KeyedArchive::makeObject(
        "WACallEvent", {{"duration", 42.5},
                        {"incoming", true},
                        {"peerJID", "447700900123@s.whatsapp.net"},
                        {"peerDisplayName", "Wendy"},
                        {"date", QDateTime::fromSecsSinceEpoch(1578000000, Qt::UTC)}}))};
    return KeyedArchive::encode(events);
}

// Bookmarks: two labelled "Home" (one in the folder "Work"), one address with "&", "<"
// and ">", one script address, and 22 more pages.
QString bookmarksSql()
{
    return QStringLiteral(
        "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title TEXT, url TEXT, "
        "order_index INTEGER);"
        "INSERT INTO bookmarks VALUES(1,0,0,'Home','https://home.example/?a=1&b=<2>',0);"
        "INSERT INTO bookmarks VALUES(2,0,1,'Work',NULL,1);"
        "INSERT INTO bookmarks VALUES(3,2,0,'Home','http://work.example/',0);"
        "INSERT INTO bookmarks VALUES(4,0,0,'Script','javascript:alert(1)',2);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 22) "
        "INSERT INTO bookmarks SELECT 10 + i, 0, 0, 'Page ' || i, 'https://page' || i || '.example/', 10 + i FROM n;");
}

// Two visits on two days (seconds since 2001).
QString historySql()
{
    return QStringLiteral(
        "CREATE TABLE history_items (id INTEGER PRIMARY KEY, url TEXT);"
        "CREATE TABLE history_visits (id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL, title TEXT);"
        "INSERT INTO history_items VALUES(1,'https://news.example/');"
        "INSERT INTO history_items VALUES(2,'https://old.example/');"
        "INSERT INTO history_visits VALUES(1,1,700000000,'News');"
        "INSERT INTO history_visits VALUES(2,2,600000000,'Old');");
}

QMap<QString, QByteArray> phoneFiles()
{
    return {
        {QStringLiteral("HomeDomain/Library/AddressBook/AddressBook.sqlitedb"), database(contactsSql())},
        {QStringLiteral("HomeDomain/Library/CallHistoryDB/CallHistory.storedata"), database(callsSql())},
        {QStringLiteral("AppDomain-net.whatsapp.WhatsApp/Documents/calls.log"), whatsAppCallLog()},
        {QStringLiteral("HomeDomain/Library/Safari/Bookmarks.db"), database(bookmarksSql())},
        {QStringLiteral("HomeDomain/Library/Safari/History.db"), database(historySql())},
    };
}

struct ListsRig
{
    ListsRig()
    {
        setArchiveLocation(live.rig.home.path() + QStringLiteral("/archive"));
        UserDefaults::standard().setBool(true, QStringLiteral("SHOW_WA"));
        live.attach(phoneFiles());
        // As the program does: the lists are made once the device controller exists.
        callList = std::make_unique<CallDataController>(&app());
        contactList = std::make_unique<AddressDataController>(&app());
        bookmarkList = std::make_unique<BookmarkDataController>(&app());
        live.rig.window.callController = &calls();
        calls().setWindow(&window);
        contacts().setWindow(&window);
        bookmarks().setWindow(&window);
    }
    ~ListsRig()
    {
        live.rig.window.callController = nullptr;
        for (const QString &name : QDir(DeviceTempFolder::path()).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(DeviceTempFolder::path() + name);
    }
    AppController &app() { return *live.rig.controller; }
    // What the window does when Call Log mode shows (FRWindow::refreshThings).
    void showCallLog()
    {
        window.mode = QStringLiteral("LOG");
        app().clearBackupCancel();
        if (!contacts().hasData())
            contacts().refreshAddresses();
        calls().refreshCalls(true);
    }
    bool settled()
    {
        return waitUntil(
            [this] {
                return !calls().isLoading() && !calls().isListing() && !contacts().isLoading() && !contacts().isListing()
                    && !bookmarks().isLoading() && !bookmarks().isListing();
            },
            30000);
    }
    static QStringList names(const QList<FRCallInfoPtr> &list)
    {
        QStringList out;
        for (const FRCallInfoPtr &call : list)
            out << call->CallName();
        return out;
    }
    QString documents() const { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

    LiveRig live;
    RecordingListWindow window;
    RecordingFileOpener opener;
    std::unique_ptr<CallDataController> callList;
    std::unique_ptr<AddressDataController> contactList;
    std::unique_ptr<BookmarkDataController> bookmarkList;
    CallDataController &calls() { return *callList; }
    AddressDataController &contacts() { return *contactList; }
    BookmarkDataController &bookmarks() { return *bookmarkList; }
};

} // namespace

TEST(PersonalLists, CallsAfterContactsAreNamedAndExportAsFiveFieldLines)
{
    ListsRig rig;
    QAbstractItemModelTester callTester(rig.calls().model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester contactTester(rig.contacts().model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester groupTester(rig.contacts().groupModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    rig.showCallLog();
    // Asked again while loading: no second load. The spinner comes only for a load slower than
    // its delay, so all that holds on any machine is that it is never left turning.
    rig.calls().refreshCalls(true);
    rig.contacts().refreshAddresses();
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.live.logCount(QStringLiteral("Processing contacts")), 1);
    EXPECT_EQ(rig.live.logCount(QStringLiteral("loadCallOnThread proceeding")), 1);
    const QStringList spinner = rig.window.calls.filter(QStringLiteral("doCallSpinner"));
    EXPECT_TRUE(spinner.isEmpty() || spinner.last() == QStringLiteral("doCallSpinner 0")) << spinner.join(u',').toStdString();
    EXPECT_EQ(rig.window.count(QStringLiteral("updateCallArchive")), 1);
    ASSERT_TRUE(rig.calls().hasData()) << rig.calls().loadError();

    // Oldest first by default; callers named from the contacts; the WhatsApp call too.
    const QList<FRCallInfoPtr> shown = rig.calls().displayedCalls();
    ASSERT_EQ(shown.size(), 4);
    EXPECT_EQ(ListsRig::names(shown), (QStringList{"Wendy", "Ann Lee", "Tab\tby Line\nbreak", ""}));
    EXPECT_EQ(rig.calls().model()->row(0).value(CallDataController::kTypeColumn).toString(), "incoming");
    EXPECT_EQ(rig.calls().model()->row(3).value(CallDataController::kTypeColumn).toString(), "incoming_video");
    EXPECT_EQ(rig.calls().cacheDBName(), LiveRig::kUid);

    // Several rows double-clicked: "Call History.txt" in the documents folder, opened; again
    // a second file. Each line five fields that round-trip through Python's csv.
    rig.calls().setSelectedRows({0, 1, 2, 3});
    rig.calls().doubleClick();
    rig.calls().doubleClick();
    const QString first = rig.documents() + "/Call History.txt";
    const QString second = rig.documents() + "/Call History-1.txt";
    ASSERT_TRUE(QFileInfo::exists(second));
    ASSERT_EQ(rig.opener.calls.size(), 2);
    EXPECT_EQ(rig.opener.calls.at(0).second, QStringList{first});
    QString failure;
    const QStringList lines = validate("calltext.py", {first}, &failure);
    ASSERT_EQ(lines.size(), 4) << qPrintable(failure);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fieldsOf(lines.at(i)).last(), shown.at(i)->CallName());
    EXPECT_EQ(fieldsOf(lines.at(2)).last(), "Tab\tby Line\nbreak");
    EXPECT_EQ(fieldsOf(lines.at(3)).at(2), "01:02:05");
    EXPECT_EQ(fieldsOf(lines.at(0)).at(0), "Incoming WhatsApp");

    // Printing and Copy with and without a selection.
    UserDefaults::standard().setBool(true, QStringLiteral("PRINT_SELECTION"));
    rig.calls().setSelectedRows({});
    EXPECT_EQ(rig.calls().objectsForPrinting().size(), 4);
    EXPECT_EQ(rig.calls().getExportData().toString().count('\n'), 4); // one inside a quoted name
    rig.calls().setSelectedRows({2});
    EXPECT_EQ(rig.calls().objectsForPrinting().size(), 1);
    EXPECT_EQ(rig.calls().getExportData().toString(), shown.at(2)->CallDetails());
    UserDefaults::standard().setBool(false, QStringLiteral("PRINT_SELECTION"));
    EXPECT_EQ(rig.calls().objectsForPrinting().size(), 4);

    // One row: a call-back.
    rig.calls().setSelectedRows({1});
    rig.calls().doubleClick();
    ASSERT_EQ(rig.opener.calls.size(), 3);
    EXPECT_EQ(rig.opener.calls.last(), qMakePair(QStringLiteral("url"), QStringList{"tel:15551234567"}));

    // Search fills and clears.
    rig.calls().beginSearch("ANN");
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(ListsRig::names(rig.calls().displayedCalls()), QStringList{"Ann Lee"});
    EXPECT_EQ(rig.calls().getExportData().toString(), rig.calls().displayedCalls().first()->CallDetails());
    rig.calls().cancelFindString();
    rig.calls().beginSearch("");
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.calls().displayedCalls().size(), 4);

    // A queued deletion stays hidden through a forced refresh, and comes back on undo.
    const FRCallInfoPtr deleted = shown.at(1);
    rig.calls().deleteItem(deleted);
    rig.calls().updateTable(QList<FRCallInfoPtr>{});
    rig.calls().refreshCalls(true);
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(ListsRig::names(rig.calls().displayedCalls()), (QStringList{"Wendy", "Tab\tby Line\nbreak", ""}));
    rig.calls().addBackItem(deleted);
    rig.calls().updateTable(QList<FRCallInfoPtr>{deleted});
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.calls().displayedCalls().size(), 4);
    EXPECT_EQ(rig.calls().selectedRows(), QList<int>{1});
}

TEST(PersonalLists, ContactsByGroupAndSearchExportValidVCards)
{
    ListsRig rig;
    rig.window.mode = QStringLiteral("CONTACTS");
    rig.app().clearBackupCancel();
    rig.contacts().refreshAddresses();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(rig.contacts().hasData()) << rig.contacts().loadError();
    EXPECT_EQ(rig.contacts().allGroups(), (QStringList{"All", "Family", "work/../x"}));
    EXPECT_EQ(rig.contacts().selectedGroupRows(), QList<int>{0});
    ASSERT_EQ(rig.contacts().displayedAddresses().size(), 3);

    rig.contacts().setSelectedGroups({1});
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.contacts().displayedAddresses().size(), 1);
    EXPECT_EQ(rig.contacts().displayedAddresses().first()->displayName(), "Ann Lee");
    // Only a group chosen: every contact it shows is the selection.
    EXPECT_EQ(rig.contacts().getSelectedAddresses().size(), 1);
    rig.contacts().setSelectedGroups({});
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.contacts().displayedAddresses().size(), 3);
    EXPECT_TRUE(rig.contacts().getSelectedAddresses().isEmpty());
    rig.contacts().setSelectedGroups({0});
    rig.contacts().beginSearch("wendy");
    ASSERT_TRUE(rig.settled());
    ASSERT_EQ(rig.contacts().displayedAddresses().size(), 1);
    rig.contacts().beginSearch("");
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.contacts().displayedAddresses().size(), 3);

    // Double-click on every contact: one .vcf in the documents folder, revealed.
    rig.contacts().setSelectedRows({0, 1, 2});
    rig.contacts().addressDoubleClick();
    ASSERT_EQ(rig.opener.calls.size(), 1);
    const QString file = rig.opener.calls.first().second.first();
    EXPECT_EQ(QFileInfo(file).fileName(), "Ann Lee and 2 Others.vcf");
    QString failure;
    EXPECT_EQ(validate("vcard.py", {file}, &failure).size(), 3) << qPrintable(failure);

    // A dragged group names its file, made safe; two groups name it by their contacts.
    QTemporaryDir drop;
    const auto family = rig.contacts().writeGroupRows({1});
    EXPECT_EQ(family.fileName, "Family.vcf");
    EXPECT_EQ(rig.contacts().namesOfPromisedFilesDroppedAtDestination(drop.path()), QStringList{"Family.vcf"});
    const auto odd = rig.contacts().writeGroupRows({2});
    EXPECT_EQ(odd.fileName, "work_.._x.vcf");
    const auto both = rig.contacts().writeGroupRows({1, 2});
    EXPECT_EQ(both.fileName, "Ann Lee and 1 Other.vcf");
    EXPECT_EQ(validate("vcard.py", {drop.filePath("Family.vcf")}, &failure),
              QStringList{"\"Ann Lee\""}) << qPrintable(failure);
    EXPECT_TRUE(family.text.startsWith("Ann Lee\n"));
    EXPECT_TRUE(family.rtf.startsWith("{\\rtf1"));
    EXPECT_TRUE(rig.contacts().writeRows({}).vcards.isEmpty());
}

TEST(PersonalLists, BookmarksByOutlineOpenOnlyWebPagesAndDropValidWeblocs)
{
    ListsRig rig;
    QAbstractItemModelTester tableTester(rig.bookmarks().model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    QAbstractItemModelTester treeTester(rig.bookmarks().groupModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    rig.window.mode = QStringLiteral("WEB");
    rig.app().clearBackupCancel();
    rig.bookmarks().refreshBookmarks();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(rig.bookmarks().hasData()) << rig.bookmarks().loadError();

    // The group tree joined the shared root here, on the main thread: "All" over "History"
    // (a node per day) and "Bookmarks" (with its folder "Work").
    const FRWebTreeItemPtr root = FRWebTreeItem::rootItem();
    ASSERT_EQ(root->numChildren(), 2);
    const FRWebTreeItemPtr history = root->childAtIndex(0);
    EXPECT_EQ(history->label(), "History");
    ASSERT_EQ(history->numChildren(), 2);
    EXPECT_EQ(root->childAtIndex(1)->label(), "Bookmarks");
    RecordTreeModel *tree = rig.bookmarks().groupModel();
    ASSERT_EQ(tree->rowCount(), 1);
    EXPECT_EQ(tree->data(tree->index(0, 0)).toString(), "All");
    EXPECT_EQ(tree->rowCount(tree->index(0, 0)), 2);
    EXPECT_EQ(rig.bookmarks().selectedGroup(), root->ID());
    ASSERT_EQ(rig.bookmarks().displayedBookmarks().size(), 27);

    struct Case
    {
        const char *name;
        int node;
        QStringList urls;
    };
    const Case cases[] = {
        {"a day of History", history->childAtIndex(1)->ID(), {"https://old.example/"}},
        {"a bookmark folder", root->childAtIndex(1)->childAtIndex(0)->ID(), {"http://work.example/"}},
        {"no choice", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rig.bookmarks().setSelectedGroup(c.node);
        ASSERT_TRUE(rig.settled());
        QStringList urls;
        for (const FRBookmarkInfoPtr &bookmark : rig.bookmarks().displayedBookmarks())
            urls << bookmark->url();
        EXPECT_EQ(urls, c.urls);
    }
    rig.bookmarks().setSelectedGroup(root->ID());
    rig.bookmarks().beginSearch("PAGE 1");
    ASSERT_TRUE(rig.settled());
    EXPECT_EQ(rig.bookmarks().displayedBookmarks().size(), 11); // "Page 1" and "Page 10" to "Page 19"
    rig.bookmarks().cancelFindString();
    rig.bookmarks().beginSearch("");
    ASSERT_TRUE(rig.settled());
    const QList<FRBookmarkInfoPtr> shown = rig.bookmarks().displayedBookmarks();
    ASSERT_EQ(shown.size(), 27);
    // Printing: every shown row, or with "PRINT_SELECTION" the selected ones.
    UserDefaults::standard().setBool(true, QStringLiteral("PRINT_SELECTION"));
    EXPECT_EQ(rig.bookmarks().objectsForPrinting().size(), 27);
    rig.bookmarks().setSelectedRows({3});
    EXPECT_EQ(rig.bookmarks().objectsForPrinting().size(), 1);
    UserDefaults::standard().setBool(false, QStringLiteral("PRINT_SELECTION"));
    EXPECT_EQ(rig.bookmarks().objectsForPrinting().size(), 27);

    // Double-click with every row selected: the first 20, of which the script is refused.
    QList<int> all;
    for (int i = 0; i < 27; ++i)
        all << i;
    rig.bookmarks().setSelectedRows(all);
    rig.bookmarks().bookmarkDoubleClick();
    ASSERT_EQ(rig.opener.calls.size(), 19);
    for (const auto &call : std::as_const(rig.opener.calls)) {
        EXPECT_EQ(call.first, "url");
        EXPECT_FALSE(call.second.first().startsWith("javascript"));
    }
    EXPECT_EQ(rig.opener.calls.at(2).second.first(), "https://home.example/?a=1&b=<2>");

    // A drag of no rows answers at once with nothing; two "Home"s drop as two weblocs.
    EXPECT_FALSE(rig.bookmarks().writeRows({}).hasRows);
    EXPECT_EQ(rig.bookmarks().numDragging(), 0);
    ASSERT_EQ(shown.at(2)->label(), "Home");
    ASSERT_EQ(shown.at(3)->label(), "Home");
    const auto drag = rig.bookmarks().writeRows({3, 2});
    EXPECT_EQ(drag.promisedFiles, (QStringList{"Home.webloc", "Home-1.webloc"}));
    EXPECT_EQ(drag.text, "https://home.example/?a=1&b=<2>\nhttp://work.example/");
    EXPECT_TRUE(drag.rtf.startsWith("{\\rtf1"));
    EXPECT_EQ(shown.at(3)->uniqueFileName(), "Home.webloc"); // the listed record keeps its name
    RecordingTransferWindow transfers;
    DownloadEngine engine(rig.app(), transfers);
    rig.window.engine = &engine;
    QTemporaryDir drop;
    EXPECT_EQ(rig.bookmarks().namesOfPromisedFilesDroppedAtDestination(drop.path()),
              (QStringList{"Home.webloc", "Home-1.webloc"}));
    const QStringList files{drop.filePath("Home.webloc"), drop.filePath("Home-1.webloc")};
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), QStringList{"--noout"} + files);
    ASSERT_TRUE(xmllint.waitForFinished(30000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().constData();
    QString failure;
    EXPECT_EQ(validate("webloc.py", files, &failure),
              (QStringList{"\"https://home.example/?a=1&b=<2>\"", "\"http://work.example/\""}))
        << qPrintable(failure);
    rig.window.engine = nullptr;
}

TEST(PersonalLists, AStaleLoadChangesNothingAndAFlushEmptiesEverything)
{
    ListsRig rig;
    rig.window.mode = QStringLiteral("LOG");
    {
        // The calls load waits for the contacts; meanwhile the device goes.
        std::unique_lock contacts(addressLock);
        rig.app().clearBackupCancel();
        rig.calls().refreshCalls(true);
        ASSERT_TRUE(rig.calls().isLoading());
        rig.live.rig.sim.detach(QStringLiteral("phone"));
        ASSERT_TRUE(waitUntil([&] { return !rig.app().deviceConnected(); }, 10000));
    }
    ASSERT_TRUE(rig.settled());
    EXPECT_FALSE(rig.calls().snapshot());
    EXPECT_EQ(rig.calls().model()->rowCount(), 0);
    EXPECT_EQ(rig.window.count("updateCallArchive"), 0);
    // Without a device a refresh only empties.
    rig.bookmarks().refreshBookmarks();
    rig.contacts().refreshAddresses();
    EXPECT_FALSE(rig.bookmarks().isLoading());
    EXPECT_FALSE(rig.contacts().isLoading());
    EXPECT_EQ(FRWebTreeItem::rootItem()->numChildren(), 0);
}

TEST(PersonalLists, CallsOfPlainAndEncryptedBackupsLoadThroughTheArchiveRole)
{
    ListsRig rig;
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        BackupGen::Recipe recipe;
        recipe.targetID = QStringLiteral("00008030-0000000000000B0B");
        recipe.encrypted = encrypted;
        recipe.files = {{"HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", database(contactsSql()), 3},
                        {"HomeDomain", "Library/CallHistoryDB/CallHistory.storedata", database(callsSql()), 3}};
        const QString folder = rig.live.rig.home.path() + (encrypted ? "/Locked/" : "/Plain/") + recipe.targetID;
        BackupGen::write(folder, recipe);
        const DeviceBackupPtr backup = DeviceBackup::initWithPath(folder, false);
        ASSERT_TRUE(backup);
        if (encrypted) {
            ASSERT_EQ(backup->unlockWithPassword(QStringLiteral("secret"), false), 0);
        }
        RecordingListWindow archiveWindow;
        CallDataController archive(&rig.app());
        archive.setWindow(&archiveWindow);
        QAbstractItemModelTester tester(archive.model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        archive.loadBackup(backup);
        ASSERT_TRUE(waitUntil([&] { return !archive.isLoading() && !archive.isListing(); }, 30000));
        EXPECT_EQ(archive.loadError(), 0);
        EXPECT_EQ(ListsRig::names(archive.displayedCalls()), (QStringList{"Ann Lee", "Tab\tby Line\nbreak", ""}));
        EXPECT_EQ(archive.cacheDBName(), "callbackup" + recipe.targetID);
        EXPECT_EQ(archiveWindow.calls.first(), "setLoading 1");
        EXPECT_EQ(archiveWindow.count("setLoading 0"), 1);
        // A flush while nothing loads empties the list at once.
        archive.flush();
        EXPECT_EQ(archive.model()->rowCount(), 0);
        EXPECT_FALSE(archive.hasData());
    }
}
