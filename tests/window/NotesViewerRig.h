#pragma once
// A window in Notes mode over simulated devices, for the tests that show, edit, copy and print
// notes as a person does: the notes table and the note viewer, older phones whose notes.db holds
// the bodies a test gives, and the watchdog's reading of how long the main thread was held.

#include "LiveQuillon.h"
#include "MainThreadWatchdog.h"
#include "TestHome.h"
#include "TestWait.h"

#include "personal/NotesDataController.h"
#include "personal/ui/NotesListView.h"
#include "shell/WrittenHTML.h"
#include "window/FRTableView.h"
#include "window/FRWebView.h"
#include "window/NoteEditSheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <functional>
#include <ostream>

#include <gtest/gtest.h>

// A database file made by `sql` (empty when it fails).
inline QByteArray database(const QByteArray &sql, const std::function<void(sqlite3 *)> &more = {})
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db"));
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
              && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok && more)
        more(db);
    sqlite3_close(db);
    QFile file(path);
    return ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}


// The notes list as the main interface makes it, shown in the window's notes table.
struct NotesOnShow
{
    explicit NotesOnShow(LiveQuillon &q)
        : onWindow(q)
        , notes(onWindow.notes)
        , table(q.window->findChild<FRTableView *>(QStringLiteral("noteList")))
    {
        // As at launch: the decoder of newer note bodies is installed.
        q.delegate.applicationDidFinishLaunching();
        if (table)
            new NotesListView(&notes, table);
    }
    QStringList titles() const
    {
        QStringList shown;
        for (int row = 0; row < table->model()->rowCount(); ++row)
            shown << table->model()->index(row, 1).data().toString();
        return shown;
    }

    NotesOnWindow onWindow;
    NotesDataController &notes;
    FRTableView *table;
};


// A window in Notes mode over simulated devices, with its notes table and note viewer.
struct NotesViewerRig
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    NotesOnShow list{q};
    FRWindow &window = *q.window;
    FRTableView *table = list.table;
    FRWebView *view = q.window->findChild<QWidget *>(QStringLiteral("noteArea"))->findChild<FRWebView *>();

    // The device's notes listed in Notes mode (where the list selects the newest at once).
    bool show(const QString &name, const std::function<void(QByteArray &)> &identity, const QString &path,
              const QByteArray &notesDb, int rows)
    {
        return sim.attach(QStringLiteral("usb-phone"), name, identity, {{path, notesDb}})
               && answerArchiveQuestion(window, QStringLiteral("Don't Archive"))
               && window.selectSourceListMode(QStringLiteral("NOTES"))
               && waitUntil([&] { return table->model()->rowCount() == rows; }, kLiveDeviceWaitMs);
    }
    // An older phone, its notes in notes.db.
    bool showOlderPhone(const QByteArray &notesDb, int rows)
    {
        return show(QStringLiteral("older"),
                    [](QByteArray &plist) { plist.replace("<string>2.0</string>", "<string>1.6</string>"); },
                    QStringLiteral("HomeDomain/Library/Notes/notes.db"), notesDb, rows);
    }

    // The note selected is in the viewer: a body whose layout is measured first shows once it
    // has been (every body shows some text, or the notice).
    bool waitUntilShown() { return waitUntil([&] { return !view->toPlainText().isEmpty(); }, kLiveDeviceWaitMs); }

    // The note titled `title` chosen in the notes table, as a click does.
    bool selectTitled(const QString &title)
    {
        const qsizetype row = list.titles().indexOf(title);
        if (row < 0)
            return false;
        table->selectRow(int(row));
        return true;
    }
    // The editor opened with Edit on the selected note, once its body is in it (it takes edits,
    // or says why not).
    QPointer<NoteEditSheet> openEditor()
    {
        window.performCommand("editButton:");
        QPointer<NoteEditSheet> sheet(qobject_cast<NoteEditSheet *>(window.noteEditor()));
        if (!sheet || !waitUntil([&] { return sheet->okButton->isEnabled() || sheet->editSheetReason->isVisible(); },
                                 kLiveDeviceWaitMs))
            return nullptr;
        return sheet;
    }
    // Apply of what the edit queue holds, to its end.
    bool applyEdits()
    {
        window.apply();
        return waitUntil([&] { return !window.applying() && window.syncList().isEmpty(); }, kLiveDeviceWaitMs);
    }
    // The older phone's notes database.
    QString notesDb() const
    {
        return sim.device(QStringLiteral("older")) + QStringLiteral("/personal/HomeDomain/Library/Notes/notes.db");
    }

    // Save as PDF of the notes selected, through the panel as a person does; the PDF's text.
    QString saveAsPDF(const QString &folder)
    {
        const QString path = QDir(folder).filePath(QStringLiteral("Notes.pdf"));
        window.performCommand("savePDFAction:");
        auto *panel = window.findChild<QFileDialog *>(QStringLiteral("savePDFPanel"));
        if (!panel)
            return {};
        panel->selectFile(path);
        const QPointer<QFileDialog> saved(panel);
        QMetaObject::invokeMethod(panel, "accept");
        if (!waitUntil([&] { return QFileInfo::exists(path) && !saved; }, 60000))
            return {};
        // Read with the event loop turning: a watchdog counts what holds the window, not the
        // test's own wait for the reader.
        QProcess pdftotext;
        pdftotext.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
        waitUntil([&] { return pdftotext.state() == QProcess::NotRunning; }, 30000);
        return QString::fromUtf8(pdftotext.readAllStandardOutput());
    }

    // Each of two notes selected in turn: the one titled `deep` is shown flattened under the
    // notice down to its last word, "bottom"; the other as `plain`.
    void expectDeepFlattened(const QString &deep, const QString &plain)
    {
        for (int row = 0; row < 2; ++row) {
            table->selectRow(row);
            QCoreApplication::processEvents();
            const QString title = table->model()->index(row, 1).data().toString();
            const QString shown = view->toPlainText();
            if (title == deep) {
                EXPECT_TRUE(shown.startsWith(WrittenHTML::flattenedNotice())) << qPrintable(shown.left(200));
                EXPECT_TRUE(shown.endsWith(QLatin1String("bottom")));
            } else {
                EXPECT_EQ(shown, plain);
            }
        }
    }
};

// The longest the main thread may go without turning its event loop (MainThreadWatchdog).
constexpr qint64 kHeldBoundMs = 1000;

// The watchdog's longest hold (MainThreadWatchdog::worstLateMs), with its figures by the clock
// and of processor time in one hold, so that a failure says whether the program worked or
// waited.
struct HeldReading {
    qint64 ms = 0;
    qint64 wallMs = 0;
    qint64 onCoreMs = 0;
};
inline bool operator<(const HeldReading &held, qint64 boundMs)
{
    return held.ms < boundMs;
}
inline std::ostream &operator<<(std::ostream &out, const HeldReading &held)
{
    return out << held.ms << " ms (" << held.wallMs << " by the clock, at most " << held.onCoreMs
               << " of processor time in one hold)";
}

// The watchdog's reading once the event loop has turned: a hold that has just ended (a wait
// whose condition held at once never turned it) shows at the next tick only.
inline HeldReading worstHeldMs(const MainThreadWatchdog &watchdog)
{
    QElapsedTimer turning;
    turning.start();
    while (turning.elapsed() < 50) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return {watchdog.worstLateMs(), watchdog.worstWallLateMs(), watchdog.worstOnCoreMs()};
}

// The database `found` (an older phone's notes.db) with a note more for each of `bodies`
// (title, body), the first the newest.
inline QByteArray withNotes(const QString &found, const QList<std::pair<QByteArray, QByteArray>> &bodies)
{
    QFile file(found);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("notes.db"));
    if (!file.copy(path) || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return {};
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    bool ok = true;
    for (int i = 0; i < bodies.size(); ++i) {
        const auto &[title, body] = bodies[i];
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Note (ROWID, creation_date, title, summary, contains_cjk, "
                               "modification_date, author, content_type) VALUES (?, 1, ?, 's', 0, ?, '', 0)",
                           -1, &insert, nullptr);
        sqlite3_bind_int(insert, 1, 10 + i);
        sqlite3_bind_text(insert, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 3, 100 - i);
        ok = sqlite3_step(insert) == SQLITE_DONE && ok;
        sqlite3_finalize(insert);
        sqlite3_prepare_v2(db, "INSERT INTO note_bodies VALUES (?, ?)", -1, &insert, nullptr);
        sqlite3_bind_int(insert, 1, 10 + i);
        sqlite3_bind_text(insert, 2, body.constData(), int(body.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(insert) == SQLITE_DONE && ok;
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);
    QFile filled(path);
    return ok && filled.open(QIODevice::ReadOnly) ? filled.readAll() : QByteArray();
}

// The bodies of the note_layout corpus named, titled by their names.
inline QList<std::pair<QByteArray, QByteArray>> corpusBodies(const QStringList &names)
{
    QList<std::pair<QByteArray, QByteArray>> bodies;
    for (const QString &name : names) {
        QFile file(fixturePath(QStringLiteral("window/fuzz/note_layout/") + name));
        bodies.append({name.section(QLatin1Char('.'), 0, 0).toUtf8(),
                       file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray()});
    }
    return bodies;
}

// The note of row `row` selected and shown in the viewer.
inline bool select(NotesViewerRig &rig, int row)
{
    rig.table->selectRow(row);
    return rig.waitUntilShown();
}

// The editor closed with Cancel, and gone.
inline void closeEditor(QPointer<NoteEditSheet> &sheet)
{
    sheet->cancelButton->click();
    waitUntil([&] { return !sheet || !sheet->isVisible(); }, kLiveDeviceWaitMs);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

