// Apply writes an edit only into the row the person chose: a call, message or note deleted or
// changed in the window whose row on the phone has gone or holds something else by the time
// of Apply (the phone changed meanwhile, or it went and came back changed) is refused before
// anything is written, the person is told which item, and every edit stays queued. An edit
// whose row is as it was still writes exactly that row.

#include "LiveQuillon.h"
#include "Screenshot.h"
#include "SqlDatabase.h"
#include "WindowSheets.h"
#include "messages/FRSMSInfo.h"
#include "shell/RecordTableModel.h"
#include "window/FRInfoPanel.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace applyguard {

const QString kCalls = QStringLiteral("HomeDomain/Library/CallHistory/call_history.db");
const QString kMessages = QStringLiteral("HomeDomain/Library/SMS/sms.db");
const QString kNotes = QStringLiteral("HomeDomain/Library/Notes/notes.db");

const char *const kCallsSql =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
    "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '4');"
    "CREATE TABLE call (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, duration INTEGER, "
    "flags INTEGER);"
    "INSERT INTO call VALUES (1, '+15551234567', 1600000000, 60, 1), (2, '+15557654321', 1600000300, 5, 0),"
    " (3, '+15550001111', 1600000600, 9, 0);";
const char *const kMessagesSql =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
    "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '9');"
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, address TEXT, date INTEGER, text TEXT, "
    "flags INTEGER);"
    "INSERT INTO message VALUES (1, '+15551234567', 1600000000, 'First of three', 3),"
    " (2, '+15551234567', 1600000300, 'Second of three', 2), (3, '+15551234567', 1600000600, 'Third of three', 3);";
// The oldest notes database before client version 5 (its date the creation date) and at 5
// (the modification date, and a log of changes).
const char *const kOlderNotesSql =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
    "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '2');"
    "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT);"
    "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
    "INSERT INTO Note (ROWID, creation_date, title, summary) VALUES (1, 300000000, 'Bread', 'b'),"
    " (2, 300000100, 'Milk', 'm'), (3, 300000200, 'Eggs', 'e');"
    "INSERT INTO note_bodies VALUES (1, 'bread'), (2, 'milk'), (3, 'eggs');";
const char *const kNewerNotesSql =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
    "INSERT INTO _SqliteDatabaseProperties VALUES ('_ClientVersion', '5');"
    "CREATE TABLE Note (creation_date INTEGER, title TEXT, summary TEXT, contains_cjk INTEGER, "
    "modification_date INTEGER, author TEXT, content_type INTEGER);"
    "CREATE TABLE note_bodies (note_id INTEGER, data, UNIQUE(note_id));"
    "CREATE TABLE NoteChanges (record INTEGER, type INTEGER);"
    "INSERT INTO Note (ROWID, creation_date, title, summary, contains_cjk, modification_date, author, content_type)"
    " VALUES (1, 1, 'Bread', 'b', 0, 300000000, '', 0), (2, 1, 'Milk', 'm', 0, 300000100, '', 0),"
    " (3, 1, 'Eggs', 'e', 0, 300000200, '', 0);"
    "INSERT INTO note_bodies VALUES (1, 'bread'), (2, 'milk'), (3, 'eggs');";

using WindowSheets::answer;
using WindowSheets::panelTitled;
using WindowSheets::sheetTitled;

QByteArray bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The text a row of a list shows for its item: a message's text, else every cell's.
QString rowText(const QAbstractItemView &table, int row)
{
    const QAbstractItemModel *model = table.model();
    if (const auto message = model->index(row, 0).data(RecordTableModel::ValueRole).value<FRSMSInfoPtr>())
        return message->SMSText();
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column)
        cells << model->index(row, column).data().toString();
    return cells.join(QLatin1Char('|'));
}

int rowHolding(const QAbstractItemView &table, const QString &text)
{
    for (int row = 0; row < table.model()->rowCount(); ++row)
        if (rowText(table, row).contains(text))
            return row;
    return -1;
}

// One kind of device row the window edits, on an older phone.
struct Category
{
    const char *name;
    QString file;          // in the phone's personal data
    const char *sql;       // the database the phone starts with
    const char *mode;      // the source list's row
    const char *list;      // the list's view
    const char *rows;      // the rows compared
    QString chosen;        // what the list shows of row 2, which the person deletes
    const char *change;    // what becomes of row 2 on the phone before Apply
    const char *told;      // how the refusal names the item
    const char *why;       // and what became of it
    QString kept;          // what the list shows of row 3, deleted and applied in the end
    QStringList afterApply; // the rows then
};

const Category kCategories[] = {
    {"calls: row 2 now holds another call", kCalls, kCallsSql, "LOG", "callTable",
     "SELECT ROWID, address, date FROM call ORDER BY ROWID", "7654321",
     "UPDATE call SET address='+15559990000', date=1600009000 WHERE ROWID=2", "The call with +15557654321 on ",
     "has changed on this iPhone", "0001111",
     {"1|+15551234567|1600000000", "2|+15559990000|1600009000"}},
    {"messages: row 2 now holds another message", kMessages, kMessagesSql, "SMS", "smsTable",
     "SELECT ROWID, date, text FROM message ORDER BY ROWID", "Second of three",
     "UPDATE message SET date=1600009000, text='Another message' WHERE ROWID=2",
     "The message with +15551234567 on ", "has changed on this iPhone", "Third of three",
     {"1|1600000000|First of three", "2|1600009000|Another message"}},
    {"notes before client version 5: row 2 renamed", kNotes, kOlderNotesSql, "NOTES", "noteList",
     "SELECT Note.ROWID, title, creation_date, data FROM Note, note_bodies WHERE note_id=Note.ROWID ORDER BY Note.ROWID",
     "Milk", "UPDATE Note SET title='Butter' WHERE ROWID=2", "The note \"Milk\"", "has changed on this iPhone", "Eggs",
     {"1|Bread|300000000|bread", "2|Butter|300000100|milk"}},
    {"notes of client version 5: row 2 deleted on the phone", kNotes, kNewerNotesSql, "NOTES", "noteList",
     "SELECT Note.ROWID, title, modification_date, data FROM Note LEFT JOIN note_bodies ON note_id=Note.ROWID "
     "ORDER BY Note.ROWID",
     "Milk", "DELETE FROM Note WHERE ROWID=2; DELETE FROM note_bodies WHERE note_id=2", "The note \"Milk\"",
     "is no longer on this iPhone", "Eggs", {"1|Bread|300000000|bread"}},
};

// The program with its lists and an older phone holding one category's database.
struct OlderPhone
{
    bool shown(const Category &c)
    {
        const bool attached = sim.attach(
            "usb-phone", "older",
            [](QByteArray &plist) {
                plist.replace("<string>2.0</string>", "<string>1.6</string>");
                plist.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
            },
            {{c.file, sqlDatabaseBytes(QString::fromUtf8(c.sql))}});
        if (!attached || !q.shown() || !answerArchiveQuestion(window, "Don't Archive") || !window.selectSourceListMode(c.mode))
            return false;
        table = window.findChild<QAbstractItemView *>(c.list);
        if (!table)
            return false;
        if (QLatin1String(c.mode) == QLatin1String("SMS")) {
            auto *threads = window.findChild<QAbstractItemView *>("threadList");
            if (!threads || !waitUntil([&] { return threads->model()->rowCount() > 0; }, 3 * kLiveDeviceWaitMs))
                return false;
            threads->setCurrentIndex(threads->model()->index(0, 0));
        }
        return waitUntil([&] { return table->model()->rowCount() == 3 && window.attachedSheets().isEmpty(); },
                         3 * kLiveDeviceWaitMs);
    }
    // Chooses the row showing `text` and deletes it with the window's Delete command.
    bool deleteRow(const QString &text)
    {
        const int row = rowHolding(*table, text);
        if (row < 0)
            return false;
        const int before = table->model()->rowCount();
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window.performCommand(QStringLiteral("trash:"));
        return waitUntil([&] { return table->model()->rowCount() == before - 1; }, kLiveDeviceWaitMs);
    }
    // Apply clicked and, for a change that restarts the phone, confirmed. The question may
    // come after a sheet still closing (on a busy machine): until it or the apply has begun.
    void apply()
    {
        window.applyButton()->click();
        QMessageBox *confirm = nullptr;
        waitUntil([&] { return (confirm = sheetTitled(window, "Apply Changes?")) != nullptr || window.applying(); },
                  kLiveDeviceWaitMs);
        if (confirm)
            answer(confirm, "Apply Changes");
    }
    QString onPhone(const QString &file) const { return sim.device("older") + "/personal/" + file; }
    // Waits for Apply to end: the refusal it showed, or null when it wrote the edits.
    FRInfoPanel *refusal()
    {
        FRInfoPanel *refused = nullptr;
        waitUntil([&] { return (refused = panelTitled(window, "Can't Apply Changes")) != nullptr
                               || panelTitled(window, "Changes applied") != nullptr; },
                  3 * kLiveDeviceWaitMs);
        return refused;
    }

    TestHome home;
    SimDevices sim;
    LiveQuillon q{{}, true};
    FRWindow &window = *q.window;
    QAbstractItemView *table = nullptr;
};

// What the window's sheets say, for a failure's message.
QString sheetTexts(const FRWindow &window)
{
    QStringList texts;
    for (QWidget *sheet : window.attachedSheets())
        if (auto *box = qobject_cast<QMessageBox *>(sheet))
            texts << box->text() + QStringLiteral(": ") + box->informativeText();
        else
            texts << sheet->objectName();
    return texts.join(QStringLiteral(" | "));
}

QStringList queue(const FRWindow &window)
{
    QStringList out;
    for (const SyncEntry &entry : window.syncList().entries())
        out << QStringLiteral("%1 %2").arg(entry.itemKey()).arg(entry.rowid);
    return out;
}

} // namespace applyguard

TEST(ApplyGuard, AnEditWhoseRowChangedOnThePhoneWritesNothingAndSaysWhichItemWhileOneThatMatchesIsWritten)
{
    using namespace applyguard;
    // Each category on its own phone; a failed step ends only its own case.
    const auto tryCategory = [](const Category &c) {
        OlderPhone p;
        FRWindow &window = p.window;
        ASSERT_TRUE(p.shown(c));
        ASSERT_TRUE(p.deleteRow(c.chosen));
        const QStringList queued = queue(window);
        ASSERT_EQ(queued.size(), 1);
        EXPECT_TRUE(queued.first().endsWith(" 2")) << qPrintable(queued.first());

        // The phone changes as a person's phone does between the load and Apply.
        ASSERT_TRUE(writeSqlDatabase(p.onPhone(c.file), QString::fromUtf8(c.change)));
        const QByteArray changed = bytes(p.onPhone(c.file));
        const QStringList rows = sqlRows(p.onPhone(c.file), c.rows);

        p.apply();
        FRInfoPanel *refused = p.refusal();
        ASSERT_TRUE(refused) << "the edit was applied to whatever row 2 held, or failed unnamed";
        EXPECT_TRUE(refused->message().startsWith(c.told)) << qPrintable(refused->message());
        EXPECT_TRUE(refused->message().contains(c.why)) << qPrintable(refused->message());
        EXPECT_TRUE(refused->message().contains("Nothing was written to the iPhone")) << qPrintable(refused->message());
        screenshot(refused, QStringLiteral("apply-guard-%1").arg(QString::fromLatin1(c.mode).toLower()));
        refused->button(1)->click();
        EXPECT_FALSE(window.applying());

        // Nothing was written and nothing lost: the phone's database is byte for byte as the
        // phone left it, the edit still queued, Apply still offered.
        EXPECT_EQ(bytes(p.onPhone(c.file)), changed);
        EXPECT_EQ(sqlRows(p.onPhone(c.file), c.rows), rows);
        EXPECT_EQ(queue(window), queued);
        EXPECT_FALSE(window.applyButton()->isHidden());

        // The stale edit undone, a row that is as it was deleted: exactly that row goes.
        window.undo();
        ASSERT_TRUE(window.syncList().isEmpty());
        ASSERT_TRUE(waitUntil([&] { return p.table->model()->rowCount() == 3; }, kLiveDeviceWaitMs));
        ASSERT_TRUE(p.deleteRow(c.kept));
        p.apply();
        if (FRInfoPanel *again = p.refusal())
            FAIL() << qPrintable(again->message());
        ASSERT_TRUE(panelTitled(window, "Changes applied"))
            << "queued: " << queue(window).join(QStringLiteral(", ")).toStdString() << "; applying: " << window.applying()
            << "; sheets: " << sheetTexts(window).toStdString();
        panelTitled(window, "Changes applied")->button(1)->click();
        EXPECT_TRUE(window.syncList().isEmpty());
        EXPECT_EQ(sqlRows(p.onPhone(c.file), c.rows), c.afterApply);
        EXPECT_EQ(sqlRows(p.onPhone(c.file), "PRAGMA integrity_check"), QStringList{"ok"});
    };
    for (const Category &c : kCategories) {
        SCOPED_TRACE(c.name);
        tryCategory(c);
    }
}

// The phone goes while an edit waits, is changed elsewhere (restored, reset) and comes back:
// the window keeps the edit for it, as it advised, and Apply finds the row changed.
TEST(ApplyGuard, AnEditKeptForAPhoneThatCameBackChangedIsRefused)
{
    using namespace applyguard;
    const Category &c = kCategories[0];
    OlderPhone p;
    FRWindow &window = p.window;
    ASSERT_TRUE(p.shown(c));
    ASSERT_TRUE(p.deleteRow(c.chosen));
    ASSERT_EQ(queue(window), QStringList{"CallToDelete 2"});

    ASSERT_TRUE(p.sim.detach("older"));
    ASSERT_TRUE(waitUntil([&] { return sheetTitled(window, "Discard Unsaved Changes?") != nullptr; }, kLiveDeviceWaitMs));
    QByteArray restored = sqlDatabaseBytes(QString::fromUtf8(kCallsSql) + QString::fromUtf8(c.change));
    ASSERT_TRUE(p.sim.attach(
        "usb-phone", "older",
        [](QByteArray &plist) {
            plist.replace("<string>2.0</string>", "<string>1.6</string>");
            plist.replace("<key>Interface</key>", "<key>RestartSeconds</key><real>0.3</real><key>Interface</key>");
        },
        {{c.file, restored}}));
    ASSERT_TRUE(waitUntil([&] { return p.q.controller->connectedStatus() && !sheetTitled(window, "Discard Unsaved Changes?"); },
                          kLiveDeviceWaitMs));
    ASSERT_EQ(queue(window), QStringList{"CallToDelete 2"});

    p.apply();
    FRInfoPanel *refused = p.refusal();
    ASSERT_TRUE(refused) << "the edit was applied to whatever row 2 held, or failed unnamed";
    EXPECT_TRUE(refused->message().startsWith("The call with +15557654321 on ")) << qPrintable(refused->message());
    screenshot(refused, QStringLiteral("apply-guard-came-back-changed"));
    refused->button(1)->click();
    EXPECT_EQ(bytes(p.onPhone(c.file)), restored);
    EXPECT_EQ(queue(window), QStringList{"CallToDelete 2"});
}
