// Two phones in turn, the second lacking a file the first had or holding the other
// generation's: every list of the second shows its own rows only, and its archive holds none
// of the first's, whether the first phone was only read or had an edit applied, over the
// older protocol, the current one and Wi-Fi. Then the two crossings once seen, with both
// phones' databases compared row by row afterwards; no gone phone's temporary folder stays; a
// file the first phone left unread is never the second's; and a Wi-Fi phone back after a long
// absence keeps its queued edits unless the person says.

#include "ToolbarItems.h"
#include "LiveQuillon.h"
#include "PhoneWithLists.h"
#include "SqlDatabase.h"
#include "WindowItems.h"
#include "WindowSheets.h"

#include "archive/ArchiveFolder.h"
#include "device/DeviceTimings.h"
#include "window/FRInfoPanel.h"
#include "window/FRTableView.h"
#include "window/LNSSourceListView.h"
#include "window/NoteEditSheet.h"

#include <QAbstractItemView>
#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QToolBar>

#include <gtest/gtest.h>

namespace phoneowndata {

using PhoneWithLists::asOtherPhone;
using PhoneWithLists::olderProtocol;
using WindowItems::clickRow;
using WindowItems::rowHolding;
using WindowItems::rowsOf;
using WindowSheets::answer;
using WindowSheets::panelTitled;
using WindowSheets::sheetTitled;

enum class Link { Older, Current, WiFi };
enum class SecondHas { Nothing, OtherGeneration };

// The first phone's own rows, by what the window would show of them.
const QStringList kRowsOfA{"Ann Lee",      "Cara Moss", "Family", "Wiki",  "News",          "Shopping of A",
                           "Plans of A",   "Bread",     "Packing", "Sums", "+447700900123", "5557778888",
                           "Hello from A", "900999"};

// The second phone's own note, in the oldest or the middle generation's database.
QByteArray oldestNotesOfB()
{
    return sqlDatabaseBytes("CREATE TABLE Note (ROWID INTEGER PRIMARY KEY, modification_date REAL, title TEXT, "
                            "summary TEXT);"
                            "CREATE TABLE note_bodies (note_id INTEGER, data TEXT);"
                            "INSERT INTO Note VALUES (1, 500000000, 'Note of B', 'summary');"
                            "INSERT INTO note_bodies VALUES (1, '<div>kept on B</div>');");
}

QByteArray middleNotesOfB()
{
    return sqlDatabaseBytes("CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZMODIFICATIONDATE REAL, ZTITLE TEXT, "
                            "ZDELETEDFLAG INTEGER);"
                            "CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZCONTENT TEXT);"
                            "INSERT INTO ZNOTE VALUES (1, 500000000, 'Note of B', 0);"
                            "INSERT INTO ZNOTEBODY VALUES (1, 1, '<div>kept on B</div>');");
}

// Every text the window shows in a list, a line or a view, visible or not.
QStringList shownTexts(FRWindow &window)
{
    QStringList texts{window.statusText(), window.windowTitle()};
    for (QTextBrowser *view : window.findChildren<QTextBrowser *>())
        texts << view->toPlainText();
    const std::function<void(const QAbstractItemModel *, const QModelIndex &)> walk =
        [&](const QAbstractItemModel *model, const QModelIndex &parent) {
            for (int row = 0; row < model->rowCount(parent); ++row) {
                for (int column = 0; column < model->columnCount(parent); ++column)
                    texts << model->index(row, column, parent).data().toString();
                walk(model, model->index(row, 0, parent));
            }
        };
    for (QAbstractItemView *view : window.findChildren<QAbstractItemView *>())
        if (view != window.sourceListView() && view->model())
            walk(view->model(), {});
    texts.removeAll(QString());
    return texts;
}

// The lines of `texts` that hold one of `markers`.
std::string holding(const QStringList &texts, const QStringList &markers)
{
    QStringList found;
    for (const QString &text : texts)
        for (const QString &marker : markers)
            if (text.contains(marker))
                found << marker + QStringLiteral(" in: ") + text;
    return found.join(QLatin1Char('\n')).toStdString();
}

// Every text value of every table of the archive database of `uid`.
QStringList archiveTexts(const QString &uid)
{
    const QString path = archiveFolderPath() + QLatin1Char('/') + uid + QStringLiteral(".db");
    QStringList texts;
    for (const QString &table : sqlRows(path, "SELECT name FROM sqlite_master WHERE type='table'"))
        texts << sqlRows(path, QStringLiteral("SELECT * FROM \"%1\"").arg(table));
    return texts;
}

// The phone folders now in the run's temporary folder.
QStringList phoneFolders()
{
    return QDir(getTempDir()).entryList({QStringLiteral("phone-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

// New Note in Notes mode, titled and typed, then OK.
bool newNote(FRWindow &window, const QString &title, const QString &text)
{
    if (!window.selectSourceListMode(QStringLiteral("NOTES")))
        return false;
    QAction *item = nullptr;
    if (!waitUntil([&] { return (item = toolbarItem(window, QStringLiteral("New Note Item Identifier"))) && item->isEnabled(); },
                   kLiveDeviceWaitMs))
        return false;
    item->trigger();
    auto *sheet = qobject_cast<NoteEditSheet *>(window.noteEditor());
    if (!sheet)
        return false;
    sheet->editSheetTitle->setText(title);
    QTextCursor(sheet->editSheetWeb->document()).insertText(text);
    sheet->okButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return true;
}

// Apply, confirmed when asked, until "Changes applied" (dismissed).
bool applied(FRWindow &window)
{
    window.applyButton()->click();
    bool done = false;
    waitUntil([&] {
        if (QMessageBox *confirm = sheetTitled(window, QStringLiteral("Apply Changes?")))
            answer(confirm, QStringLiteral("Apply Changes"));
        done = panelTitled(window, QStringLiteral("Changes applied")) != nullptr;
        return done;
    }, 3 * kLiveDeviceWaitMs);
    if (done)
        panelTitled(window, QStringLiteral("Changes applied"))->button(1)->click();
    return done && window.syncList().isEmpty();
}

bool chooseRow(QAbstractItemView *table, const QString &text)
{
    const int row = rowHolding(table, text);
    if (row < 0)
        return false;
    clickRow(table, row, 1);
    QCoreApplication::processEvents();
    return true;
}

QAction *menuCommand(FRWindow &window, const QString &selector)
{
    for (QAction *action : window.menuBarInStrip()->findChildren<QAction *>())
        if (action->property("selector").toString() == selector)
            return action;
    return nullptr;
}

struct Case
{
    const char *name;
    Link link;
    SecondHas second;
    bool applyOnFirst;
};

} // namespace phoneowndata

class PhoneOwnData : public testing::TestWithParam<phoneowndata::Case>
{
};

TEST_P(PhoneOwnData, TheSecondDeviceShowsAndArchivesNothingOfTheFirst)
{
    using namespace phoneowndata;
    const Case c = GetParam();
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(c.link == Link::WiFi, "USE_WIFI");
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    window.resize(1100, 700);

    // A: every list filled; over the current protocol its notes are of the middle generation,
    // over the older one in the oldest database.
    const QMap<QString, QByteArray> oldestNotes{{"HomeDomain/Library/Notes/notes.db", PhoneWithLists::olderNotesDatabase()}};
    ASSERT_TRUE(c.link == Link::Current ? PhoneWithLists::attach(sim, "a")
                                        : PhoneWithLists::attach(sim, "a", oldestNotes, olderProtocol));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    const struct
    {
        const char *mode;
        const char *table;
    } lists[] = {{"CONTACTS", "addressTable"}, {"NOTES", "noteList"},   {"LOG", "callTable"}, {"WEB", "bookmarkTable"},
                 {"VOICEMAIL", "voicemailTable"}, {"PHOTOS", "photoTable"}, {"SMS", "threadList"}};
    for (const auto &list : lists) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        EXPECT_TRUE(waitUntil([&] { return rowsOf(window, list.table) > 0; }, 3 * kLiveDeviceWaitMs));
    }
    if (c.applyOnFirst) {
        ASSERT_TRUE(newNote(window, "Note of A", "written on A"));
        ASSERT_TRUE(applied(window));
    }
    const QString tempOfRun = getTempDir();

    ASSERT_TRUE(sim.detach("a"));
    ASSERT_TRUE(q.noneShown());
    // Nothing of the gone phone stays in the temporary folder.
    EXPECT_TRUE(waitUntil([] { return phoneFolders().isEmpty(); }, kLiveDeviceWaitMs)) << qPrintable(phoneFolders().join(", "));

    // B: no personal data at all, or the generation of each file A did not have.
    QMap<QString, QByteArray> ofB;
    if (c.second == SecondHas::OtherGeneration) {
        ofB.insert("HomeDomain/Library/CallHistory/call_history.db", PhoneWithLists::olderCallsDatabase());
        // The notes generation the second phone's protocol does not read.
        ofB.insert(c.link == Link::Current ? "HomeDomain/Library/Notes/notes.db" : "HomeDomain/Library/Notes/notes.sqlite",
                   c.link == Link::Current ? oldestNotesOfB() : middleNotesOfB());
    }
    const QString uidOfB = c.link == Link::WiFi ? "00008020-wifi-pad" : "00008020-other-phone";
    if (c.link == Link::WiFi) {
        ASSERT_TRUE(sim.attach("wifi-pad", "b", {}, ofB));
    } else {
        ASSERT_TRUE(sim.attach(
            "usb-phone", "b",
            asOtherPhone(c.link == Link::Older),
            ofB,
            [](const QString &folder) {
                return QDir(folder + "/media/DCIM").removeRecursively() && QDir(folder + "/apps").removeRecursively()
                       && QDir().mkpath(folder + "/apps");
            }));
    }
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    const QString nameOfB = c.link == Link::WiFi ? "Test iPad Connected via Wi-Fi" : "Other iPhone Connected via USB";
    QStringList rowsOfA = kRowsOfA;
    rowsOfA << "Note of A";
    for (const auto &list : lists) {
        SCOPED_TRACE(list.mode);
        ASSERT_TRUE(window.selectSourceListMode(list.mode));
        EXPECT_TRUE(waitUntil([&] { return !window.spinnerShown(list.mode) && !window.photosThreadRunning(); },
                              3 * kLiveDeviceWaitMs));
        window.updateStatus();
        EXPECT_EQ(holding(shownTexts(window), rowsOfA), "");
        EXPECT_TRUE(window.statusText().startsWith(nameOfB)) << qPrintable(window.statusText());
        if (QLatin1String(list.mode) == QLatin1String("LOG") && c.second == SecondHas::OtherGeneration) {
            // B's own calls, all of them.
            EXPECT_TRUE(waitUntil([&] { return rowsOf(window, "callTable") == 3; }, kLiveDeviceWaitMs));
            EXPECT_NE(holding(shownTexts(window), {"5550000202"}), "");
        } else {
            EXPECT_FALSE(window.statusText().contains(QRegularExpression("\\([1-9]"))) << qPrintable(window.statusText());
        }
    }
    EXPECT_EQ(holding(archiveTexts(uidOfB), rowsOfA), "");
    // Only B's folder is there now.
    const QStringList folders = phoneFolders();
    EXPECT_TRUE(folders.size() == 1 && folders.first().endsWith(uidOfB)) << qPrintable(folders.join(", "));
    EXPECT_EQ(getTempDir(), tempOfRun);
}

INSTANTIATE_TEST_SUITE_P(
    EveryLink, PhoneOwnData,
    testing::Values(phoneowndata::Case{"OlderLacking", phoneowndata::Link::Older, phoneowndata::SecondHas::Nothing, false},
                    phoneowndata::Case{"OlderLackingAfterApply", phoneowndata::Link::Older, phoneowndata::SecondHas::Nothing, true},
                    phoneowndata::Case{"OlderOtherGeneration", phoneowndata::Link::Older, phoneowndata::SecondHas::OtherGeneration, false},
                    phoneowndata::Case{"OlderOtherGenerationAfterApply", phoneowndata::Link::Older, phoneowndata::SecondHas::OtherGeneration, true},
                    phoneowndata::Case{"CurrentLacking", phoneowndata::Link::Current, phoneowndata::SecondHas::Nothing, false},
                    phoneowndata::Case{"CurrentOtherGeneration", phoneowndata::Link::Current, phoneowndata::SecondHas::OtherGeneration, false},
                    phoneowndata::Case{"WiFiLacking", phoneowndata::Link::WiFi, phoneowndata::SecondHas::Nothing, false},
                    phoneowndata::Case{"WiFiLackingAfterApply", phoneowndata::Link::WiFi, phoneowndata::SecondHas::Nothing, true},
                    phoneowndata::Case{"WiFiOtherGeneration", phoneowndata::Link::WiFi, phoneowndata::SecondHas::OtherGeneration, false},
                    phoneowndata::Case{"WiFiOtherGenerationAfterApply", phoneowndata::Link::WiFi, phoneowndata::SecondHas::OtherGeneration, true}),
    [](const testing::TestParamInfo<phoneowndata::Case> &info) { return std::string(info.param.name); });

// A current phone's call history, archived; then an older phone with its own three calls,
// chosen in the Devices menu while A stays attached: B's Call Log and archive are B's, and a
// call of B deleted and applied takes exactly that call out of B's database, A's untouched.
TEST(PhoneOwnData, ACurrentPhonesCallsNeverBecomeAnOlderPhonesCallLog)
{
    using namespace phoneowndata;
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    const QByteArray callsOfA = PhoneWithLists::listDatabase("calls.sql");
    ASSERT_TRUE(sim.attach("usb-phone", "a", {}, {{"HomeDomain/Library/CallHistoryDB/CallHistory.storedata", callsOfA}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    ASSERT_TRUE(window.selectSourceListMode("LOG"));
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "callTable") == 3; }, 3 * kLiveDeviceWaitMs));
    const QString storeOfA = sim.device("a") + "/personal/HomeDomain/Library/CallHistoryDB/CallHistory.storedata";
    const QStringList rowsOfAOnA = sqlRows(storeOfA, "SELECT * FROM ZCALLRECORD ORDER BY Z_PK");

    ASSERT_TRUE(sim.attach(
        "usb-phone", "b",
        asOtherPhone(true),
        {{"HomeDomain/Library/CallHistory/call_history.db", PhoneWithLists::olderCallsDatabase()}}));
    ASSERT_TRUE(PhoneWithLists::choose(q, "Other iPhone", "00008020-other-phone"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, "Archive"));
    ASSERT_TRUE(window.selectSourceListMode("LOG"));
    auto *table = window.findChild<FRTableView *>("callTable");
    ASSERT_TRUE(waitUntil([&] { return !window.spinnerShown("LOG") && rowsOf(window, "callTable") == 3; },
                          3 * kLiveDeviceWaitMs))
        << rowsOf(window, "callTable");
    EXPECT_EQ(holding(shownTexts(window), {"5557778888", "900999", "+15551234567"}), "");
    EXPECT_EQ(holding(archiveTexts("00008020-other-phone"), {"5557778888", "900999", "+15551234567"}), "");

    // B's call of row 2 deleted and applied.
    const QString dbOfB = sim.device("b") + "/personal/HomeDomain/Library/CallHistory/call_history.db";
    const QStringList rowsOfB = sqlRows(dbOfB, "SELECT ROWID, address, date FROM call ORDER BY ROWID");
    ASSERT_TRUE(chooseRow(table, "5550000202"));
    QAction *deleteItem = menuCommand(window, "trash:");
    ASSERT_TRUE(deleteItem && deleteItem->isEnabled());
    deleteItem->trigger();
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "callTable") == 2; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(applied(window));
    EXPECT_EQ(sqlRows(dbOfB, "SELECT ROWID, address, date FROM call ORDER BY ROWID"),
              (QStringList{rowsOfB.at(0), rowsOfB.at(2)}));
    EXPECT_EQ(sqlRows(storeOfA, "SELECT * FROM ZCALLRECORD ORDER BY Z_PK"), rowsOfAOnA);
}

// An older phone's notes, one added and applied; then a Wi-Fi iPad without any notes database
// chosen in the Devices menu: none of A's notes, no count of them; a note added on the iPad
// and applied is the iPad's only note, and A's database is as A's Apply left it.
TEST(PhoneOwnData, AnIPadWithoutNotesNeverListsTheOlderPhonesNotes)
{
    TestHome home;
    SimDevices sim;
    using namespace phoneowndata;
    UserDefaults::standard().setBool(true, "USE_WIFI");
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "a", olderProtocol, {{"HomeDomain/Library/Notes/notes.db", PhoneWithLists::olderNotesDatabase()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("NOTES"));
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "noteList") == 3; }, 3 * kLiveDeviceWaitMs));
    ASSERT_TRUE(newNote(window, "Note of A", "written on A"));
    ASSERT_TRUE(applied(window));
    const QString notesOfA = sim.device("a") + "/personal/HomeDomain/Library/Notes/notes.db";
    const QStringList rowsOfAOnA = sqlRows(notesOfA, "SELECT Note.ROWID, title, data FROM Note, note_bodies "
                                                     "WHERE note_id = Note.ROWID ORDER BY Note.ROWID");
    ASSERT_EQ(rowsOfAOnA.size(), 4);

    ASSERT_TRUE(sim.attach("wifi-pad", "pad"));
    ASSERT_TRUE(PhoneWithLists::choose(q, "Test iPad", "00008020-wifi-pad"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("NOTES"));
    ASSERT_TRUE(waitUntil([&] { return !window.spinnerShown("NOTES"); }, 3 * kLiveDeviceWaitMs));
    EXPECT_EQ(rowsOf(window, "noteList"), 0);
    EXPECT_TRUE(q.statusBecomes("Test iPad Connected via Wi-Fi")) << qPrintable(window.statusText());
    EXPECT_EQ(holding(shownTexts(window), {"Bread", "Packing", "Sums", "Note of A"}), "");

    ASSERT_TRUE(newNote(window, "Note of the iPad", "written on the iPad"));
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "noteList") == 1; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(applied(window));
    const QString notesOfPad = sim.device("pad") + "/personal/HomeDomain/Library/Notes/notes.db";
    EXPECT_EQ(sqlRows(notesOfPad, "SELECT title FROM Note"), QStringList{"Note of the iPad"});
    EXPECT_EQ(sqlRows(notesOfA, "SELECT Note.ROWID, title, data FROM Note, note_bodies WHERE note_id = Note.ROWID "
                                "ORDER BY Note.ROWID"),
              rowsOfAOnA);
}

// A phone whose Safari history cannot be read leaves its bookmarks database unread; the next
// phone, of the older protocol (whose session takes nothing away before it sends), brings a
// history of its own and no bookmarks: its Web list holds its own visit and none of the first
// phone's bookmarks.
TEST(PhoneOwnData, BookmarksAPhoneLeftUnreadAreNeverTheNextPhonesBookmarks)
{
    using namespace phoneowndata;
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "a", {},
                           {{"HomeDomain/Library/Safari/Bookmarks.db", PhoneWithLists::listDatabase("bookmarks.sql")},
                            {"HomeDomain/Library/Safari/History.db", sqlDatabaseBytes("CREATE TABLE unrelated (x);")}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("WEB"));
    // Its files came, and its Web list ended, whatever it could read.
    ASSERT_TRUE(waitUntil([&] {
        window.updateStatus();
        return !window.spinnerShown("WEB") && window.statusText() == "Test iPhone Connected via USB";
    }, 3 * kLiveDeviceWaitMs)) << qPrintable(window.statusText());
    ASSERT_TRUE(sim.detach("a"));
    ASSERT_TRUE(q.noneShown());

    const QByteArray historyOfB = sqlDatabaseBytes(
        "CREATE TABLE history_items (id INTEGER PRIMARY KEY, url TEXT);"
        "CREATE TABLE history_visits (id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL, title TEXT);"
        "INSERT INTO history_items VALUES(1,'https://b.example/');"
        "INSERT INTO history_visits VALUES(1,1,700000000,'Visit of B');");
    ASSERT_TRUE(sim.attach(
        "usb-phone", "b",
        asOtherPhone(true),
        {{"HomeDomain/Library/Safari/History.db", historyOfB}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("WEB"));
    ASSERT_TRUE(waitUntil([&] { return !window.spinnerShown("WEB") && holding(shownTexts(window), {"Visit of B"}) != ""; },
                          3 * kLiveDeviceWaitMs))
        << holding(shownTexts(window), {"Visit", "Wiki"});
    EXPECT_EQ(holding(shownTexts(window), {"Wiki", "home.example", "wiki.work.example"}), "");
}

// A Wi-Fi phone away longer than the long absence comes back with a note queued: the window
// asks before its refresh reverts the edit, and Cancel keeps the edit and its Apply.
TEST(PhoneOwnData, AWiFiPhoneBackAfterALongAbsenceKeepsItsQueuedEditsUnlessThePersonSays)
{
    TestHome home;
    SimDevices sim;
    using namespace phoneowndata;
    UserDefaults::standard().setBool(true, "USE_WIFI");
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    deviceTimings().longAbsenceSeconds = 0;
    ASSERT_TRUE(sim.attach("wifi-pad", "pad", {}, {{"HomeDomain/Library/Notes/notes.db", PhoneWithLists::olderNotesDatabase()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(PhoneWithLists::dontArchive(window));
    ASSERT_TRUE(window.selectSourceListMode("NOTES"));
    ASSERT_TRUE(waitUntil([&] { return rowsOf(window, "noteList") == 3; }, 3 * kLiveDeviceWaitMs));
    ASSERT_TRUE(newNote(window, "Queued note", "not applied yet"));
    ASSERT_EQ(window.syncList().size(), 1);

    ASSERT_TRUE(sim.detach("pad"));
    ASSERT_TRUE(waitUntil([&] { return q.controller->reachableStatus() == false; }, kLiveDeviceWaitMs));
    ASSERT_TRUE(sim.attach("wifi-pad", "pad", {}, {{"HomeDomain/Library/Notes/notes.db", PhoneWithLists::olderNotesDatabase()}}));
    QMessageBox *question = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (question = sheetTitled(window, "Refresh and Revert Changes?")) != nullptr; },
                          kLiveDeviceWaitMs));
    EXPECT_EQ(window.syncList().size(), 1);
    ASSERT_TRUE(answer(question, "Cancel"));
    QCoreApplication::processEvents();
    EXPECT_EQ(window.syncList().size(), 1);
    EXPECT_FALSE(window.applyButton()->isHidden());
    EXPECT_NE(rowHolding(window.findChild<QAbstractItemView *>("noteList"), "Queued note"), -1);
}
