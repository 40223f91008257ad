// The notes list's widget part and the note viewer: the table shows the controller's rows
// (checked under QAbstractItemModelTester), sorts through the controller, passes selection
// both ways, drags text, rich text and files written on request; the window shows a note.

#include "DesktopHandlerRig.h"
#include "RecordingFileOpener.h"
#include "Screenshot.h"
#include "TestHome.h"
#include "TestWait.h"
#include "device/DownloadEngine.h"
#include "device/AppController.h"
#include "personal/NotesDataController.h"
#include "personal/SyncList.h"
#include "shell/Defaults.h"
#include "personal/ui/NotesListView.h"
#include "shell/AppDelegate.h"
#include "window/FRDragTableView.h"
#include "window/FRWebView.h"
#include "window/FRWindow.h"
#include "window/NoteEditSheet.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMimeData>
#include <QLineEdit>
#include <QProcess>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QImage>
#include <QTextCursor>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

FRNoteInfoPtr note(int id, const QString &title, const QString &body, qint64 date)
{
    return FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(id)},
                                     {NoteKey::Title, title},
                                     {NoteKey::Body, body},
                                     {NoteKey::Date, QDateTime::fromSecsSinceEpoch(date)},
                                     {NoteKey::UniqueFileName, FRNoteInfo::fixFileName(title, body)}});
}

QList<int> selectedRows(const QTableView &table)
{
    QList<int> rows;
    for (const QModelIndex &index : table.selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

TEST(NotesView, TheTableFollowsTheController)
{
    TestHome home;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    NotesDataController notes(&controller);
    notes.setWindow(&window); // the window writes the files a drop asks for
    FRDragTableView table;
    new NotesListView(&notes, &table);
    QAbstractItemModelTester tester(table.model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    notes.addNote(note(1, "Older", "plain older", 1000));
    notes.addNote(note(2, "Newer", "<div class=\"x\">rich <b>newer</b></div>", 2000));
    notes.addNote(note(3, "Rich", "<div class=\"x\"><i>rich</i> too</div>", 1500));
    notes.beginSearch(QString());
    ASSERT_EQ(table.model()->rowCount(), 3);
    EXPECT_EQ(table.model()->index(0, 1).data().toString(), "Newer");

    table.horizontalHeader()->setSortIndicator(1, Qt::AscendingOrder);
    EXPECT_EQ(table.model()->index(0, 1).data().toString(), "Newer");
    EXPECT_EQ(table.model()->index(2, 1).data().toString(), "Rich");

    table.selectRow(1);
    EXPECT_EQ(notes.getSelectedNotes().size(), 1);
    EXPECT_EQ(notes.getSelectedNotes().first()->noteTitle(), "Older");
    emit notes.rowsSelected({0, 2}, 2);
    EXPECT_EQ(selectedRows(table), (QList<int>{0, 2}));

    // Two HTML notes: text and RTF at once; the files only when the drop asks.
    std::unique_ptr<QMimeData> rich(table.model()->mimeData({table.model()->index(0, 0), table.model()->index(2, 1)}));
    EXPECT_TRUE(rich->text().contains("newer"));
    EXPECT_TRUE(rich->data("text/rtf").startsWith("{\\rtf1"));
    ASSERT_TRUE(rich->hasUrls());
    const QList<QUrl> urls = rich->urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_TRUE(urls[0].toLocalFile().endsWith("/Newer.rtf"));
    // The rich-text file reads back as the note's text.
    QProcess unrtf;
    unrtf.start("unrtf", {"--text", urls[0].toLocalFile()});
    ASSERT_TRUE(unrtf.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(unrtf.readAllStandardOutput()).contains("rich newer"));

    // Any plain note makes the whole drag plain.
    std::unique_ptr<QMimeData> plain(table.model()->mimeData({table.model()->index(1, 0)}));
    EXPECT_EQ(plain->text(), "plain older");
    EXPECT_FALSE(plain->hasFormat("text/rtf"));
}

TEST(NotesView, TheWindowShowsTheSelectedNote)
{
    TestHome home;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    controller.awakeFromNib();
    window.awakeFromNib();
    auto *view = window.findChild<QWidget *>("noteArea")->findChild<FRWebView *>();
    ASSERT_TRUE(view);
    const FRNoteInfoPtr html = note(1, "Shown", "<div>shown <b>bold</b> &amp; <script>x</script></div>", 1);
    window.setNoteText(html.get());
    EXPECT_TRUE(view->toPlainText().contains("shown bold &"));
    const FRNoteInfoPtr text = note(2, "Text", "line one\nline two", 1);
    window.setNoteText(text.get());
    EXPECT_EQ(view->toPlainText(), "line one\nline two");
    window.setNoteText(nullptr);
    EXPECT_EQ(view->toPlainText(), "");
}

TEST(NotesView, DoubleClickedNotesAreExportedThroughTheWindowAndPassTheirValidators)
{
    TestHome home;
    RecordingFileOpener opener;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    NotesDataController notes(&controller);
    notes.setWindow(&window);
    notes.addNote(note(1, "Made here", "<html><body><p>made &amp; <b>here</b></p></body></html><MPhtmlnote/>", 2000));
    notes.addNote(note(2, "From the device", "<div class=\"n\">device <i>note</i></div>", 1000));
    notes.beginSearch(QString());
    notes.setSelectedRows({0, 1});
    notes.notesDoubleClick();

    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Notes From ";
    const QString html = folder + "/Made here.html", rtf = folder + "/From the device.rtf";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(html).size() > 0 && QFileInfo(rtf).size() > 0; }, 20000))
        << QDir(folder).entryList().join(' ').toStdString();
    QProcess lint;
    lint.start("xmllint", {"--html", "--noout", html});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    QProcess unrtf;
    unrtf.start("unrtf", {"--text", rtf});
    ASSERT_TRUE(unrtf.waitForFinished(30000));
    EXPECT_TRUE(QString::fromUtf8(unrtf.readAllStandardOutput()).contains("device note"));
    // The listed notes keep their names: the export worked on copies.
    EXPECT_EQ(notes.displayedNotes()[0]->finalFileName(), "Unknown");
    // Once the transfer has ended, each exported note opens in its editor.
    ASSERT_TRUE(waitUntil([&] { return opener.calls.size() == 2; }, 20000));
    QStringList opened;
    for (const auto &call : opener.calls) {
        EXPECT_EQ(call.first, "open");
        opened += call.second;
    }
    opened.sort();
    EXPECT_EQ(opened, QStringList({QDir::cleanPath(rtf), QDir::cleanPath(html)}));
}

TEST(NotesView, SendToMailOpensAMessageForEachSelectedNote)
{
    TestHome home;
    DesktopHandlerRig handler;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    NotesDataController notes(&controller);
    notes.setWindow(&window);
    window.setNotesController(&notes);
    notes.addNote(note(1, "Groceries", "milk\nbread", 2000));
    notes.addNote(note(2, "Ideas", "<div>one <b>idea</b></div>", 1000));
    notes.addNote(note(3, "Unselected", "not sent", 500));
    notes.beginSearch(QString());
    notes.setSelectedRows({0, 1});
    window.performCommand(QStringLiteral("Mail:"));
    ASSERT_TRUE(handler.waitForRecord(2));
    QStringList messages;
    for (const QString &line : handler.record()) {
        const QUrlQuery query(QUrl(line).query(QUrl::FullyEncoded));
        messages << query.queryItemValue("subject", QUrl::FullyDecoded) + ": "
                        + query.queryItemValue("body", QUrl::FullyDecoded).remove('\r');
    }
    messages.sort();
    EXPECT_EQ(messages, QStringList({"Groceries: milk\nbread", "Ideas: one idea"}));
}

TEST(NotesView, TheEditorSavesAChangedCopyOrANewNoteIntoTheListAndTheQueue)
{
    TestHome home;
    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    NotesDataController notes(&controller); // outlives the window that points at it
    FRWindow window(&controller, &delegate);
    delegate.mainWindow = &window;
    notes.setWindow(&window);
    window.setNotesController(&notes);
    window.show();
    // An attachment the body names relative to the temporary folder, as the viewer finds it.
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(getTempDir() + QStringLiteral("/pic.png")));
    const FRNoteInfoPtr shopping = note(5, "Shopping", "<div>milk &amp; honey<img src=\"pic.png\"></div>", 1000);
    notes.addNote(shopping);
    notes.beginSearch(QString());
    notes.setSelectedRows({0});
    const auto openSheet = [&](const char *command) {
        window.performCommand(QLatin1String(command));
        return QPointer<NoteEditSheet>(qobject_cast<NoteEditSheet *>(window.noteEditor()));
    };

    // OK: the list shows an edited copy under the same id; the edit waits in the queue.
    QPointer<NoteEditSheet> sheet = openSheet("editButton:");
    ASSERT_TRUE(sheet && sheet->isVisible());
    // Its picture is read on a worker first: the body is in the editor once OK is on.
    ASSERT_TRUE(waitUntil([&] { return sheet && sheet->okButton->isEnabled(); }, 20000));
    EXPECT_EQ(sheet->editSheetTitle->text(), "Shopping");
    EXPECT_EQ(sheet->editSheetWeb->toPlainText(), QStringLiteral("milk & honey") + QChar(QChar::ObjectReplacementCharacter));
    EXPECT_FALSE(sheet->editSheetWeb->isReadOnly());
    EXPECT_FALSE(sheet->editSheetWeb->document()->resource(QTextDocument::ImageResource, QUrl("pic.png")).isNull());
    // Typing stops at 50 characters.
    sheet->editSheetTitle->clear();
    QTest::keyClicks(sheet->editSheetTitle, QString(60, QLatin1Char('x')));
    EXPECT_EQ(sheet->editSheetTitle->text(), QString(50, QLatin1Char('x')));
    sheet->editSheetTitle->setText("Groceries");
    QTextCursor cursor(sheet->editSheetWeb->document());
    cursor.insertText("eggs, ");
    screenshot(sheet, QStringLiteral("note-editor"));
    sheet->okButton->click();
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    notes.beginSearch(QString());
    ASSERT_EQ(notes.displayedNotes().size(), 1);
    const FRNoteInfoPtr edited = notes.displayedNotes().first();
    EXPECT_EQ(edited->noteId(), 5);
    EXPECT_EQ(edited->noteTitle(), "Groceries");
    // In the phone's own markup, the attachment kept by its name.
    EXPECT_EQ(edited->rawNoteBody(), "<div>eggs, milk &amp; honey<img src=\"pic.png\"></div>");
    EXPECT_EQ(edited->uniqueFileName(), FRNoteInfo::fixFileName("Groceries", edited->rawNoteBody()));
    EXPECT_EQ(shopping->noteTitle(), "Shopping"); // the shown note itself is not changed
    ASSERT_EQ(window.syncList().size(), 1);
    EXPECT_EQ(window.syncList().entries()[0].kind, SyncEntry::Kind::NoteToUpdate);
    EXPECT_EQ(window.syncList().entries()[0].note, edited);

    // Cancel keeps everything as it was.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    notes.setSelectedRows({0});
    sheet = openSheet("editButton:");
    ASSERT_TRUE(sheet);
    sheet->editSheetTitle->setText("Dropped");
    sheet->cancelButton->click();
    notes.beginSearch(QString());
    EXPECT_EQ(notes.displayedNotes().first()->noteTitle(), "Groceries");
    EXPECT_EQ(window.syncList().size(), 1);

    // A new note: an emptied title keeps "New Note"; the note is new here (negative id).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    sheet = openSheet("newNoteButton:");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->editSheetTitle->text(), "New Note");
    EXPECT_EQ(sheet->editSheetWeb->toPlainText(), "");
    sheet->editSheetTitle->setText("");
    QTextCursor(sheet->editSheetWeb->document()).insertText("first <line>");
    sheet->okButton->click();
    notes.beginSearch(QString());
    const QList<FRNoteInfoPtr> listed = notes.displayedNotes();
    ASSERT_EQ(listed.size(), 2);
    const auto added = std::find_if(listed.begin(), listed.end(), [](const FRNoteInfoPtr &n) { return n->unsyncedNote(); });
    ASSERT_NE(added, listed.end());
    EXPECT_EQ((*added)->noteTitle(), "New Note");
    EXPECT_EQ((*added)->rawNoteBody(), "<div>first &lt;line&gt;</div>");
    ASSERT_EQ(window.syncList().size(), 2);
    EXPECT_EQ(window.syncList().entries()[1].kind, SyncEntry::Kind::NoteToAdd);
    EXPECT_EQ(window.syncList().entries()[1].note, *added);
}
