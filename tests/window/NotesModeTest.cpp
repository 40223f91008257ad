// Notes mode against simulated devices: the notes of a newer device's note store and of an
// older device's notes database reach the window's notes table, each device's own.

#include "NotesViewerRig.h"
#include "NoteStoreEncoder.h"
#include "Screenshot.h"
#include "SqlDatabase.h"

#include "personal/NotesDataController.h"
#include "personal/ui/NotesListView.h"
#include "shell/WrittenHTML.h"
#include "window/FRWebView.h"
#include "window/NoteEditSheet.h"
#include "window/FRTableView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

QByteArray noteStore()
{
    return database("CREATE TABLE ZICCLOUDSYNCINGOBJECT (Z_PK INTEGER PRIMARY KEY, ZFOLDERTYPE INTEGER, ZFOLDER INTEGER,"
                    " ZMODIFICATIONDATE1 REAL, ZTITLE1 TEXT, ZNOTEDATA INTEGER, ZIDENTIFIER TEXT, ZTITLE TEXT,"
                    " ZURLSTRING TEXT, ZFILENAME TEXT, ZMEDIA INTEGER, ZWIDTH INTEGER);"
                    "CREATE TABLE ZICNOTEDATA (Z_PK INTEGER PRIMARY KEY, ZDATA BLOB);"
                    "CREATE TABLE Z_4PREVIEWIMAGES (Z_4ATTACHMENTS INTEGER, Z_5PREVIEWIMAGES INTEGER);"
                    "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZFOLDERTYPE) VALUES (1, 0), (2, 1);"
                    "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, ZFOLDER, ZMODIFICATIONDATE1, ZTITLE1, ZNOTEDATA) VALUES"
                    " (10, 1, 700000000, 'Packing list', 110), (11, 1, 700000100, 'Recipes', 111),"
                    " (12, 2, 700000200, 'Thrown away', 112);",
                    [](sqlite3 *db) {
                        const std::pair<int, QByteArray> bodies[] = {
                            {110, NoteStoreEncoder::body(QStringLiteral("Packing list\nsocks, tent"))},
                            {111, NoteStoreEncoder::body(QStringLiteral("Recipes\nbread"))},
                            {112, NoteStoreEncoder::body(QStringLiteral("Thrown away"))}};
                        for (const auto &[id, body] : bodies) {
                            sqlite3_stmt *insert = nullptr;
                            sqlite3_prepare_v2(db, "INSERT INTO ZICNOTEDATA VALUES (?, ?)", -1, &insert, nullptr);
                            sqlite3_bind_int(insert, 1, id);
                            sqlite3_bind_blob(insert, 2, body.constData(), int(body.size()), SQLITE_TRANSIENT);
                            sqlite3_step(insert);
                            sqlite3_finalize(insert);
                        }
                    });
}

// An older device's notes database (client version 5) holding what `rows` inserts.
QByteArray version5NotesWith(const QByteArray &rows)
{
    return database("CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                    "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                    "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
                    "modification_date INTEGER, author TEXT, content_type INTEGER);"
                    "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                    "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);" + rows);
}

QByteArray version5Notes()
{
    return version5NotesWith("INSERT INTO Note VALUES (1, 'Old phone', 'o', 0, 1, '', 0), (2, 'Shopping', 's', 0, 2, '', 0);"
                             "INSERT INTO note_bodies VALUES (1, 'old phone'), (2, 'milk');");
}

} // namespace

TEST(NotesMode, ShowsTheNotesOfANewerDevicesStoreAndOfAnOlderDevicesDatabase)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    NotesOnShow list(q);
    ASSERT_TRUE(list.table);
    FRTableView *table = list.table;
    const auto shown = [&] { return list.titles(); };
    const auto connectAndWait = [&](const QStringList &titles) {
        if (!answerArchiveQuestion(window, QStringLiteral("Don't Archive")))
            return false;
        // The user picks Notes in the source list once the device is there.
        return window.selectSourceListMode(QStringLiteral("NOTES")) && window.isNotesMode()
               && window.currentModeView()->isAncestorOf(table) && waitUntil([&] { return shown() == titles; }, kLiveDeviceWaitMs);
    };

    ASSERT_TRUE(sim.attach(QStringLiteral("usb-phone"), QStringLiteral("newer"), {},
                           {{QStringLiteral("AppDomainGroup-group.com.apple.notes/NoteStore.sqlite"), noteStore()}}));
    ASSERT_TRUE(connectAndWait({QStringLiteral("Recipes"), QStringLiteral("Packing list")}))
        << shown().join(QStringLiteral(", ")).toStdString();
    table->selectRow(1);
    screenshot(&window, QStringLiteral("notes-mode"));

    ASSERT_TRUE(sim.detach(QStringLiteral("newer")));
    ASSERT_TRUE(sim.attach(
        QStringLiteral("usb-phone"), QStringLiteral("older"),
        [](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
            plist.replace("00008020-usb-phone", "00008020-old-phone");
        },
        {{QStringLiteral("HomeDomain/Library/Notes/notes.db"), version5Notes()}}));
    ASSERT_TRUE(connectAndWait({QStringLiteral("Shopping"), QStringLiteral("Old phone")}))
        << shown().join(QStringLiteral(", ")).toStdString();
}

namespace {

// An older device's notes database with notes "<prefix> 1" to "<prefix> <count>", the newest
// last, so a list of them is easy to tell from another device's.
QByteArray olderNotes(const char *prefix, int count)
{
    QByteArray sql = "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                     "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
                     "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
                     "modification_date INTEGER, author TEXT, content_type INTEGER);"
                     "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
                     "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ";
    sql += QByteArray::number(count) + ") INSERT INTO Note (ROWID, creation_date, title, summary, contains_cjk, "
                                       "modification_date, author, content_type) SELECT i, i, '";
    sql += prefix;
    sql += " ' || i, 's' || i, 0, i, '', 0 FROM n;"
           "INSERT INTO note_bodies SELECT ROWID, 'body of ' || title FROM Note;";
    return database(sql);
}

} // namespace

TEST(NotesMode, ADeviceSwitchDuringANotesLoadNeverGivesTheNextDeviceTheFirstOnesNotes)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    NotesOnShow list(q);
    ASSERT_TRUE(list.table);
    NotesDataController &notes = list.notes;
    FRTableView *table = list.table;
    const auto shown = [&] { return list.titles(); };
    const auto olderPhone = [](const char *udid) {
        return [udid](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
            plist.replace("00008020-usb-phone", udid);
            plist.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
        };
    };
    const QString notesPath = QStringLiteral("HomeDomain/Library/Notes/notes.db");

    // Enough notes on the first phone that reading them outlasts the switch to the second.
    ASSERT_TRUE(sim.attach(QStringLiteral("usb-phone"), QStringLiteral("first"), olderPhone("00008020-first"),
                           {{notesPath, olderNotes("First", 200000)}}));
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
    ASSERT_TRUE(window.selectSourceListMode(QStringLiteral("NOTES")));
    // The session has put the database in place: the first phone's notes are being read.
    // Asked on a worker, as the program asks: the session holds backupLock while it runs.
    std::atomic<bool> inPlace{false};
    std::atomic<bool> givenUp{false};
    auto asking = std::async(std::launch::async, [&] {
        while (!inPlace.load() && !givenUp.load()) {
            inPlace.store(QFileInfo::exists(
                q.controller->sessionFile({QStringLiteral("HomeDomain")}, QStringLiteral("Library/Notes/notes.db"))));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool placed = waitUntil([&] { return inPlace.load(); }, kLiveDeviceWaitMs);
    givenUp.store(true);
    asking.wait();
    ASSERT_TRUE(placed);

    ASSERT_TRUE(sim.detach(QStringLiteral("first")));
    ASSERT_TRUE(sim.attach(QStringLiteral("usb-phone"), QStringLiteral("second"), olderPhone("00008020-second"),
                           {{notesPath, olderNotes("Second", 3)}}));
    const QString secondNotes = sim.device(QStringLiteral("second")) + QStringLiteral("/personal/") + notesPath;
    const char *everyRow = "SELECT Note.ROWID, title, summary, modification_date, data FROM Note, note_bodies "
                           "WHERE note_id = Note.ROWID ORDER BY Note.ROWID";
    const QStringList before = sqlRows(secondNotes, everyRow);
    ASSERT_EQ(before.size(), 3);
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
    if (!window.isNotesMode()) {
        ASSERT_TRUE(window.selectSourceListMode(QStringLiteral("NOTES")));
    }
    const QStringList secondsOwn{QStringLiteral("Second 3"), QStringLiteral("Second 2"), QStringLiteral("Second 1")};
    ASSERT_TRUE(waitUntil([&] { return notes.hasData() && shown() == secondsOwn; }, kLiveDeviceWaitMs))
        << shown().mid(0, 5).join(QStringLiteral(", ")).toStdString() << " of " << shown().size();

    // Deleting the second phone's "Second 2" takes that note and nothing else from its database.
    table->selectRow(1);
    window.deleteSelectedItems();
    window.apply();
    ASSERT_TRUE(waitUntil([&] { return !window.applying() && window.syncList().isEmpty(); }, kLiveDeviceWaitMs));
    EXPECT_EQ(sqlRows(secondNotes, everyRow), (QStringList{before[0], before[2]}));
    EXPECT_EQ(sqlRows(secondNotes, "PRAGMA integrity_check"), QStringList{QStringLiteral("ok")});
}


// A middle-generation device whose note body nests tables forty deep (the document's layout
// would never finish): selecting it shows its text flattened under the notice at once, and the
// note beside it as it is.
TEST(NotesMode, ABodyTooDeepToLayOutIsShownFlattenedWhenSelected)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    QFile nested(fixturePath(QStringLiteral("extract/fuzz/note_html/nested-tables-40.html")));
    ASSERT_TRUE(nested.open(QIODevice::ReadOnly));
    const QByteArray notesDb = database(
        "CREATE TABLE ZNOTE (Z_PK INTEGER PRIMARY KEY, ZMODIFICATIONDATE REAL, ZTITLE TEXT, ZDELETEDFLAG INTEGER);"
        "CREATE TABLE ZNOTEBODY (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZCONTENT TEXT);"
        "INSERT INTO ZNOTE VALUES (1, 700000100, 'Deep', 0), (2, 700000000, 'Plain', 0);"
        "INSERT INTO ZNOTEBODY VALUES (1, 1, '" + nested.readAll() + "'), (2, 2, '<div>a <b>plain</b> note</div>');");
    ASSERT_FALSE(notesDb.isEmpty());
    ASSERT_TRUE(rig.show(QStringLiteral("middle"), {}, QStringLiteral("HomeDomain/Library/Notes/notes.sqlite"),
                         notesDb, 2));
    rig.expectDeepFlattened(QStringLiteral("Deep"), QStringLiteral("a plain note"));
    screenshot(&rig.window, QStringLiteral("notes-flattened"));
}

// Nested tables spelled as only one HTML parser reads them (a space or a line break after "<",
// an entity in the name, the name in quotes), tables eight deep with three cells a row, a body
// ending in an unterminated tag and a long word in a table after a table, each in an older
// phone's notes database beside the notes it was found with: the list selects the newest at
// once and each in turn is selected, and the window's main thread is never held.
TEST(NotesMode, NoNoteBodyHoldsTheWindowWhateverItsSpelling)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QStringList bodies{QStringLiteral("nested-tables-space-20.html"), QStringLiteral("nested-tables-newline-20.html"),
                             QStringLiteral("nested-tables-entity-20.html"), QStringLiteral("nested-tables-quoted-20.html"),
                             QStringLiteral("nested-tables-20.html"), QStringLiteral("nested-tables-40.html"),
                             QStringLiteral("table-tree-3-cells-8-deep.html"),
                             QStringLiteral("unclosed-tag-swallows-closing.bin"),
                             QStringLiteral("long-word-in-a-table-after-a-table.bin")};
    // The database of such a phone as it was found (a body of tables nested far too deep beside
    // a plain one), with a note more for each body.
    const QByteArray notesDb =
        withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), corpusBodies(bodies));
    ASSERT_FALSE(notesDb.isEmpty());
    MainThreadWatchdog watchdog;
    ASSERT_TRUE(rig.showOlderPhone(notesDb, int(bodies.size()) + 2));
    ASSERT_TRUE(rig.waitUntilShown());
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "when the list selected the newest note";
    for (int row = 0; row < rig.table->model()->rowCount(); ++row) {
        rig.table->selectRow(row);
        const QString title = rig.table->model()->index(row, 1).data().toString();
        EXPECT_TRUE(rig.waitUntilShown()) << qPrintable(title);
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << qPrintable(title);
        // Its words ("bottom" at the end of the database's own), or a body with none flattened
        // under the notice.
        const QString shown = rig.view->toPlainText();
        if (title == QLatin1String("Nested")) {
            EXPECT_TRUE(shown.startsWith(WrittenHTML::flattenedNotice()) && shown.endsWith(QLatin1String("bottom")));
        } else if (title == QLatin1String("Plain")) {
            EXPECT_EQ(shown, QStringLiteral("plain"));
        } else {
            EXPECT_TRUE(shown.contains(QLatin1Char('x')) || shown.startsWith(WrittenHTML::flattenedNotice()))
                << qPrintable(title) << ": " << qPrintable(shown.left(300));
        }
    }
    screenshot(&rig.window, QStringLiteral("notes-hostile-spellings"));
}

namespace {

// Bodies whose layout costs what their elements and characters do not tell: taller than the
// layout can reckon (pictures, a large font), words whose direction changes at every letter or
// between isolates, emoji joined into one cluster, a letter under thousands of combining marks,
// thousands of pictures, thousands of fonts, and a table of 500 rows. All but the last two are
// past what is ever laid out as it is; the table and 4,000 spans in 60 fonts before 400 large
// pictures are within it, and measured: the spans do not fit the budget. Then characters only
// the emoji font draws, whose pictures are read again at every layout: keycaps (a digit or a
// letter under the combining keycap mark) in a plain note, in one shown flattened for a long
// cluster, and with emoji selectors; and wavy dashes. The first held the window 5 s as a plain
// note, the second 2 s flattened, the last 7 s as HTML. Last, 64 lone emoji modifiers (no font
// draws them as one, so each is looked for in every font) in tables six deep, which lay them
// out again at every level: 2 s as HTML.
const QStringList kCostlyBodies{
    QStringLiteral("tall-pictures-2100.html"),       QStringLiteral("tall-large-font.html"),
    QStringLiteral("direction-changing-words.html"), QStringLiteral("joined-emoji-runs.html"),
    QStringLiteral("combining-marks-16000-x19.html"), QStringLiteral("pictures-9000-style-size.html"),
    QStringLiteral("spans-4000-own-fonts.html"),     QStringLiteral("table-500-rows-2-cells.html"),
    QStringLiteral("bidi-isolates-in-words.html"),   QStringLiteral("spans-4000-in-60-fonts-and-400-pictures.html"),
    QStringLiteral("keycaps-plain.txt"),             QStringLiteral("keycap-marks-under-a-long-cluster.html"),
    QStringLiteral("keycaps-with-selectors.html"),   QStringLiteral("wavy-dashes.html"),
    QStringLiteral("lone-skin-tones-in-nested-tables.html"),
};

// What the viewer shows of one: the table's words and the spans (each as it is, or flattened,
// as their measuring decides), every other flattened under the notice.
void expectShown(const QString &title, const QString &shown)
{
    if (title == QLatin1String("table-500-rows-2-cells"))
        EXPECT_TRUE(shown.contains(QLatin1String("row 499 right"))) << qPrintable(shown.left(200));
    else if (title != QLatin1String("spans-4000-in-60-fonts-and-400-pictures"))
        EXPECT_TRUE(shown.startsWith(WrittenHTML::flattenedNotice())) << qPrintable(title) << ": "
                                                                        << qPrintable(shown.left(200));
}
} // namespace

class CostlyNoteBody : public testing::TestWithParam<QString>
{
};

// An older phone whose newest note is such a body, and Notes mode chosen: the list selects it
// by itself, and it is shown without the window's main thread held for a second; so again
// after the note beside it.
TEST_P(CostlyNoteBody, IsShownWithoutHoldingTheWindowWhenTheListSelectsIt)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QList<std::pair<QByteArray, QByteArray>> bodies = corpusBodies({GetParam()});
    ASSERT_FALSE(bodies.first().second.isEmpty());
    const QByteArray notesDb = withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies);
    ASSERT_FALSE(notesDb.isEmpty());
    const QString title = QString::fromUtf8(bodies.first().first);
    MainThreadWatchdog watchdog;
    ASSERT_TRUE(rig.showOlderPhone(notesDb, 3));
    ASSERT_TRUE(rig.waitUntilShown());
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "when the list selected the newest note";
    ASSERT_EQ(rig.table->selectionModel()->selectedRows().size(), 1);
    ASSERT_EQ(rig.table->selectionModel()->selectedRows().first().siblingAtColumn(1).data().toString(), title);
    expectShown(title, rig.view->toPlainText());

    rig.table->selectRow(2);
    ASSERT_TRUE(rig.waitUntilShown());
    EXPECT_EQ(rig.view->toPlainText(), QStringLiteral("plain"));
    rig.table->selectRow(0);
    ASSERT_TRUE(rig.waitUntilShown());
    expectShown(title, rig.view->toPlainText());
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "when it was selected again";
}

INSTANTIATE_TEST_SUITE_P(NotesMode, CostlyNoteBody, testing::ValuesIn(kCostlyBodies),
                         [](const testing::TestParamInfo<QString> &info) {
                             return info.param.section(QLatin1Char('.'), 0, 0).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

// Every such body on one phone, each selected in turn, then all of them saved as one PDF: the
// window's main thread is never held for a second, and the PDF holds every note.
TEST(NotesMode, NoNoteBodyHoldsTheWindowWhateverItsLayoutCostsNorKeepsItsPrintoutFromEnding)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QByteArray notesDb =
        withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), corpusBodies(kCostlyBodies));
    ASSERT_FALSE(notesDb.isEmpty());
    MainThreadWatchdog watchdog;
    ASSERT_TRUE(rig.showOlderPhone(notesDb, int(kCostlyBodies.size()) + 2));
    ASSERT_TRUE(rig.waitUntilShown());
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "when the list selected the newest note";
    for (int row = 0; row < int(kCostlyBodies.size()); ++row) {
        rig.table->selectRow(row);
        const QString title = rig.table->model()->index(row, 1).data().toString();
        EXPECT_TRUE(rig.waitUntilShown()) << qPrintable(title);
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << qPrintable(title);
        expectShown(title, rig.view->toPlainText());
    }
    screenshot(&rig.window, QStringLiteral("notes-costly-layouts"));

    rig.table->selectAll();
    QTemporaryDir folder;
    const QString pdf = rig.saveAsPDF(folder.path());
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "while the PDF was written";
    for (const QString &name : kCostlyBodies)
        EXPECT_TRUE(pdf.contains(QStringLiteral("Note: ") + name.section(QLatin1Char('.'), 0, 0))) << qPrintable(name);
    EXPECT_TRUE(pdf.contains(QLatin1String("row 499 right")));
    EXPECT_TRUE(pdf.contains(QLatin1String("Note: Plain")));
}

namespace {

// What the costly bodies hold that a copy of them must keep whole: a word of the table's last
// row and of the last span, and every letter-and-mark, emoji and mark of the shapes a layout
// would cut (a text, not laid out, is never cut).
struct KeptWhole
{
    QString what;
    qsizetype count;
};
const KeptWhole kKeptWhole[] = {
    {QStringLiteral("row 499 right"), 1},
    {QStringLiteral("w3999"), 1},
    {QString::fromUtf16(u"\u05d0a"), 19 * 8000},
    {QString::fromUcs4(U"\U0001F468"), 19 * 5000},
    {QString::fromUtf16(u"\u0301"), 19 * 16000},
};

// `bodies` (title, body) as the newest notes of an older phone, beside the two it was found
// with, listed in Notes mode and the newest shown.
bool showNewestNotes(NotesViewerRig &rig, const QList<std::pair<QByteArray, QByteArray>> &bodies)
{
    const QByteArray notesDb = withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies);
    return !notesDb.isEmpty() && rig.showOlderPhone(notesDb, int(bodies.size()) + 2) && rig.waitUntilShown();
}

} // namespace

// Every costly body selected, dragged and copied with the Copy command: the window's main
// thread is never held for a second, and the clipboard and the drag get every note's text
// whole, and its rich text.
TEST(NotesMode, CopyingNotesOfAnyLayoutCostNeverHoldsTheWindowAndKeepsTheirWholeText)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    // Each in a block of its own, as the phone's notes app writes a note: a rich note, copied
    // as rich text too.
    QList<std::pair<QByteArray, QByteArray>> bodies = corpusBodies(kCostlyBodies);
    for (auto &[title, body] : bodies)
        body = "<div class=\"note\">" + body + "</div>";
    ASSERT_TRUE(showNewestNotes(rig, bodies));
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    // The costly notes, the newest: a plain note beside them would make the copy plain.
    const QAbstractItemModel *rows = rig.table->model();
    rig.table->selectionModel()->select(QItemSelection(rows->index(0, 0), rows->index(int(kCostlyBodies.size()) - 1, 0)),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    MainThreadWatchdog watchdog;
    // A drag of them does not start before they are converted (it starts once they are, while
    // the button is held).
    const QModelIndexList selected = rig.table->selectionModel()->selectedRows();
    EXPECT_EQ(std::unique_ptr<QMimeData>(rig.table->model()->mimeData(selected)), nullptr);
    rig.window.performCommand("copy:");
    const auto copied = [&] { return clipboard->mimeData() ? clipboard->mimeData()->text() : QString(); };
    // The conversion costs seconds of processor time on its worker (about 2.5 s of a debug
    // build's, and more than 20 s of waiting on a machine loaded to six times its cores): the
    // wait is for the clipboard to fill, its bound only a safety net far above that.
    ASSERT_TRUE(waitUntil([&] { return copied().contains(QLatin1String("row 499 right")); }, 150000));
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "while the notes were copied";
    const QString text = copied();
    const QByteArray rtf = clipboard->mimeData()->data(QStringLiteral("text/rtf"));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    for (const KeptWhole &kept : kKeptWhole)
        EXPECT_EQ(text.count(kept.what), kept.count) << qPrintable(kept.what);
    EXPECT_TRUE(rtf.contains("row 499 right"));
    EXPECT_TRUE(rtf.contains("w3999"));
    // Converted, the same notes drag at once, as they were copied, with their files.
    const std::unique_ptr<QMimeData> drag(rig.table->model()->mimeData(selected));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->text(), text);
    EXPECT_EQ(drag->data(QStringLiteral("text/rtf")), rtf);
    EXPECT_TRUE(drag->hasFormat(QStringLiteral("text/uri-list")));
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "when the drag started";
}

// The costly bodies whose text is cut or broken into lines where it is shown.
const QStringList kCutWhenShown{
    QStringLiteral("tall-large-font"),           QStringLiteral("direction-changing-words"),
    QStringLiteral("joined-emoji-runs"),         QStringLiteral("combining-marks-16000-x19"),
    QStringLiteral("bidi-isolates-in-words"),    QStringLiteral("keycaps-plain"),
    QStringLiteral("keycap-marks-under-a-long-cluster"), QStringLiteral("keycaps-with-selectors"),
    QStringLiteral("wavy-dashes"),
};

namespace {

// The document holds some of a body's markup: a font of its own, a picture or a table.
bool holdsMarkup(const QTextDocument &document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (QTextCursor(block).currentTable())
            return true;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() || format.hasProperty(QTextFormat::FontFamilies)
                || format.hasProperty(QTextFormat::FontPixelSize) || format.hasProperty(QTextFormat::FontPointSize))
                return true;
        }
    }
    return false;
}

} // namespace

// Each costly body opened in the note editor: the sheet comes up without the window's main
// thread held for a second and shows the body as the viewer does, without the viewer's notice;
// it can be typed in and saved only when it holds the whole note. A markup body the viewer
// shows flattened is only shown here (saved, the note would lose its markup), and so is one
// whose text had to be cut to be shown (saved, it would lose the rest), the reason above it.
TEST(NotesMode, NoNoteBodyHoldsTheWindowWhenItIsEdited)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    ASSERT_TRUE(showNewestNotes(rig, corpusBodies(kCostlyBodies)));
    for (int row = 0; row < int(kCostlyBodies.size()); ++row) {
        rig.table->selectRow(row);
        const QString title = rig.table->model()->index(row, 1).data().toString();
        ASSERT_TRUE(rig.waitUntilShown()) << qPrintable(title);
        const bool flattenedInViewer = rig.view->toPlainText().startsWith(WrittenHTML::flattenedNotice());
        MainThreadWatchdog watchdog;
        rig.window.performCommand("editButton:");
        QPointer<NoteEditSheet> sheet(qobject_cast<NoteEditSheet *>(rig.window.noteEditor()));
        ASSERT_TRUE(sheet) << qPrintable(title);
        // In: the sheet takes edits, or says why it does not.
        EXPECT_TRUE(waitUntil([&] { return sheet->okButton->isEnabled() || sheet->editSheetReason->isVisible(); },
                              kLiveDeviceWaitMs))
            << qPrintable(title);
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << qPrintable(title);
        const QString shown = sheet->editSheetWeb->toPlainText();
        EXPECT_FALSE(shown.startsWith(WrittenHTML::flattenedNotice())) << qPrintable(title);
        // As the viewer shows it: flattened there, its text alone here.
        if (flattenedInViewer)
            EXPECT_FALSE(holdsMarkup(*sheet->editSheetWeb->document())) << qPrintable(title);
        // Edited only whole: formatted, or a plain body's text not cut; a markup body shown
        // flattened would lose its markup, one cut the rest of its text.
        const bool cut = kCutWhenShown.contains(title);
        const bool editable = !flattenedInViewer || (title == QLatin1String("keycaps-plain") && !cut);
        EXPECT_EQ(sheet->okButton->isEnabled(), editable) << qPrintable(title);
        EXPECT_EQ(sheet->editSheetWeb->isReadOnly(), !editable) << qPrintable(title);
        EXPECT_EQ(sheet->editSheetReason->isVisible(), !editable) << qPrintable(title);
        if (title == QLatin1String("table-500-rows-2-cells"))
            EXPECT_TRUE(shown.contains(QLatin1String("row 499 right")));
        else if (title == QLatin1String("spans-4000-own-fonts") && !cut)
            EXPECT_TRUE(shown.contains(QLatin1String("w3999")));
        sheet->cancelButton->click();
        ASSERT_TRUE(waitUntil([&] { return !sheet || !sheet->isVisible(); }, kLiveDeviceWaitMs));
    }
}

// Copy From writes each selected note as a file named after its title; a title that begins
// with dots ("." and ".." among them) never makes a hidden file the person cannot see.
TEST(NotesMode, CopiedNotesWhoseTitlesBeginWithDotsAreNotHidden)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    NotesOnShow list(q);
    ASSERT_TRUE(list.table);
    ASSERT_TRUE(sim.attach(
        QStringLiteral("usb-phone"), QStringLiteral("older"),
        [](QByteArray &plist) { plist.replace("<string>2.0</string>", "<string>1.6</string>"); },
        {{QStringLiteral("HomeDomain/Library/Notes/notes.db"),
          version5NotesWith("INSERT INTO Note VALUES (1, '.', 'a', 0, 1, '', 0), (2, '..', 'b', 0, 2, '', 0),"
                            " (3, '.plan', 'c', 0, 3, '', 0), (4, '../../up', 'd', 0, 4, '', 0);"
                            "INSERT INTO note_bodies VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');")}}));
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
    ASSERT_TRUE(window.selectSourceListMode(QStringLiteral("NOTES")));
    ASSERT_TRUE(waitUntil([&] { return list.titles().size() == 4; }, kLiveDeviceWaitMs));
    list.table->selectAll();
    const QString folder = home.path() + QStringLiteral("/notes");
    ASSERT_TRUE(QDir().mkpath(folder));
    window.download();
    QFileDialog *panel = shownFilePanel(window);
    ASSERT_TRUE(panel);
    chooseInPanel(panel, folder, folder);
    const auto copied = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    ASSERT_TRUE(waitUntil([&] { return copied().size() == 4; }, kLiveDeviceWaitMs))
        << copied().join(QStringLiteral(" | ")).toStdString();
    for (const QString &name : copied())
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    EXPECT_TRUE(copied().contains(QStringLiteral("plan.txt"))) << copied().join(QStringLiteral(" | ")).toStdString();
}
