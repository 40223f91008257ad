// Notes from drops on the notes table (files of every kind read on a worker, rich text, plain
// text) reach the list and the edit queue; Copy puts each mode's selection on the clipboard.

#include "LocalFileDrops.h"
#include "MainThreadWatchdog.h"
#include "TestHome.h"
#include "TestWait.h"
#include "device/AppController.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "personal/NotesDataController.h"
#include "personal/SyncList.h"
#include "personal/ui/NotesListView.h"
#include "shell/AppDelegate.h"
#include "shell/RecordTableModel.h"
#include "window/FRDragTableView.h"
#include "window/FRWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QFileDialog>
#include <QMimeData>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

FRNoteInfoPtr note(int id, const QString &title, const QString &body)
{
    return FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(id)},
                                     {NoteKey::Title, title},
                                     {NoteKey::Body, body},
                                     {NoteKey::Date, QDateTime::fromSecsSinceEpoch(1000 + id)},
                                     {NoteKey::UniqueFileName, FRNoteInfo::fixFileName(title, body)}});
}

FRCallInfoPtr call(int id, const QString &name)
{
    return FRCallInfo::infoWithInfo({{CallKey::CallID, QString::number(id)},
                                     {CallKey::Name, name},
                                     {CallKey::Number, QStringLiteral("+1555000%1").arg(id)},
                                     {CallKey::Date, QDateTime::fromSecsSinceEpoch(1000 * id, Qt::UTC)},
                                     {CallKey::Duration, 30},
                                     {CallKey::Flags, QStringLiteral("1")}},
                                    nullptr);
}

// The window with a notes list bound to its notes table, as the program builds it.
struct NotesWindow
{
    TestHome home;
    bool loaded = (FRWindow::load(), true);
    AppController controller;
    AppDelegate delegate;
    NotesDataController notes{&controller};
    FRWindow window{&controller, &delegate};
    FRDragTableView *table = nullptr;

    NotesWindow()
    {
        delegate.mainWindow = &window;
        controller.awakeFromNib();
        window.awakeFromNib();
        notes.setWindow(&window);
        window.setNotesController(&notes);
        table = window.findChild<FRDragTableView *>("noteList");
        new NotesListView(&notes, table);
        window.setWindowSize(true, false);
        window.show();
        window.selectSourceListMode("NOTES");
    }
    ~NotesWindow() { window.setNotesController(nullptr); }

    // A drop on the notes table, the way a drag from another program ends. Whether it was taken.
    bool drop(QMimeData *data)
    {
        // The drop goes to the widget the drag entered, as in a real drag.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(table->viewport(), &event);
        delete data;
        return event.isAccepted();
    }
    // A drop that makes notes: taken, and its import finished.
    int dropAndImport(QMimeData *data)
    {
        QSignalSpy imported(&window, &FRWindow::notesImported);
        if (!drop(data))
            return -1;
        if (!waitUntil([&] { return !imported.isEmpty(); }, 60000))
            return -2;
        return imported.first().first().toInt();
    }
    QList<FRNoteInfoPtr> queued() const
    {
        QList<FRNoteInfoPtr> added;
        for (const SyncEntry &entry : window.syncList().entries())
            added.append(entry.note);
        return added;
    }
};

QMimeData *filesData(const QStringList &paths)
{
    QMimeData *data = localFiles(paths);
    // File managers also put the paths as text; they must not become a note.
    data->setText(paths.join('\n'));
    return data;
}

} // namespace

TEST(NoteImports, DroppedFilesOfEveryKindBecomeQueuedNotesInOrder)
{
    NotesWindow w;
    QTemporaryDir dir;
    const auto copy = [&](const QString &fixture, const QString &name) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QFile::copy(fixturePath("import/" + fixture), path));
        return path;
    };
    const QString pdf = dir.filePath("Slides.pdf");
    {
        QPdfWriter writer(pdf);
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        painter.drawText(QPointF(300, 300), QStringLiteral("Slide words"));
    }
    QDir(dir.path()).mkdir("Package.rtfd");
    QFile::copy(fixturePath("import/Package.rtfd/TXT.rtf"), dir.filePath("Package.rtfd/TXT.rtf"));
    QFile letter(dir.filePath("Letter.doc"));
    ASSERT_TRUE(letter.open(QIODevice::WriteOnly));
    letter.write("Dear reader,\n");
    letter.close();
    QFile plain(dir.filePath("todo.txt"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("milk\n");
    plain.close();
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(dir.filePath("one.png"));
    image.save(dir.filePath("two.jpg"));

    // Ten files, two of them pictures: eight notes, in the order of the files.
    const QStringList paths{copy("NOTES.TXT", "NOTES.TXT"), dir.filePath("one.png"), copy("utf8-bom.html", "page.html"),
                            copy("sample.rtf", "Recipe.rtf"), copy("sample.docx", "Minutes.docx"), pdf,
                            dir.filePath("two.jpg"), dir.filePath("Package.rtfd"), dir.filePath("Letter.doc"),
                            dir.filePath("todo.txt")};
    ASSERT_EQ(w.dropAndImport(filesData(paths)), 8);
    EXPECT_EQ(w.window.restoreMessage(), "Adding 8 Notes...");
    const QList<FRNoteInfoPtr> added = w.queued();
    ASSERT_EQ(added.size(), 8);
    struct Expected
    {
        const char *title;
        const char *bodyPart;
    };
    const Expected expected[] = {
        {"NOTES", "<div>NOTES</div><div><br class=\"webkit-block-placeholder\"></div><div>Line one</div>"},        {"page.html", "<MPhtmlnote/>"},
        {"Recipe", "Shopping list"},      {"Minutes", "Minutes"},
        {"Slides", "Slide words"},        {"Package", "From a package"},
        {"Letter", "Dear reader,"},       {"todo", "<div>milk</div>"},
    };
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(added[i]->noteId(), 0);
        EXPECT_EQ(added[i]->noteTitle(), QString::fromUtf8(expected[i].title));
        EXPECT_TRUE(added[i]->rawNoteBody().contains(QString::fromUtf8(expected[i].bodyPart)))
            << added[i]->rawNoteBody().toStdString();
    }
    EXPECT_EQ(w.notes.numNotes(), 8);
    // One undo takes the whole drop back out.
    w.window.undo();
    EXPECT_TRUE(w.window.syncList().isEmpty());

    // One file: "Adding Note...". A file that cannot be read makes no note and stops nothing.
    QFile broken(dir.filePath("broken.rtf"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\\rtf1 cut short");
    broken.close();
    ASSERT_EQ(w.dropAndImport(filesData({dir.filePath("broken.rtf"), paths[3]})), 1);
    EXPECT_EQ(w.window.restoreMessage(), "Adding Note...");
    EXPECT_EQ(w.queued().size(), 1);
    EXPECT_EQ(w.dropAndImport(filesData({dir.filePath("broken.rtf")})), 0);
    EXPECT_EQ(w.queued().size(), 1);

    // A drop while the notes load is refused.
    w.window.setNotesLoadRunning(true);
    EXPECT_FALSE(w.drop(filesData({paths[0]})));
    w.window.setNotesLoadRunning(false);
}

TEST(NoteImports, CopyToInNotesAsksForNoteFilesAndTheChosenOnesBecomeQueuedNotes)
{
    NotesWindow w;
    QSignalSpy imported(&w.window, &FRWindow::notesImported);
    w.window.performCommand("upload:");
    auto *panel = w.window.findChild<QFileDialog *>("notesPanel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), "Select files to add to the iPhone's Notes application.");
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(panel->nameFilters().value(0).contains("*.rtf"));
    EXPECT_TRUE(panel->nameFilters().value(0).contains("*.docx"));
    panel->selectFile(fixturePath("import/sample.rtf"));
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(waitUntil([&] { return !imported.isEmpty(); }, 60000));
    EXPECT_EQ(imported.first().first().toInt(), 1);
    ASSERT_EQ(w.queued().size(), 1);
    EXPECT_EQ(w.queued().first()->noteTitle(), "sample");
    EXPECT_TRUE(w.queued().first()->rawNoteBody().contains("Shopping list"));

    // Cancelled, nothing comes in.
    w.window.performCommand("upload:");
    panel = w.window.findChild<QFileDialog *>("notesPanel");
    ASSERT_TRUE(panel);
    panel->reject();
    EXPECT_TRUE(waitUntil([&] { return !w.window.findChild<QFileDialog *>("notesPanel"); }));
    EXPECT_EQ(w.queued().size(), 1);
}

TEST(NoteImports, DroppedRichAndPlainTextBecomeQueuedNotes)
{
    NotesWindow w;
    // Rich text wins over the plain text the same drag carries.
    auto *rich = new QMimeData;
    const QByteArray sixty(60, 'y');
    rich->setData("text/rtf", "{\\rtf1{\\fonttbl\\f0 Helvetica;}\\f0\\fs24 " + sixty + "\\par more}");
    rich->setText("plain version");
    ASSERT_EQ(w.dropAndImport(rich), 1);
    ASSERT_EQ(w.queued().size(), 1);
    const FRNoteInfoPtr made = w.queued().first();
    EXPECT_EQ(made->noteTitle(), QString(49, 'y'));
    EXPECT_TRUE(made->rawNoteBody().startsWith(
        "<html><body><div><font style=\"font-family: Helvetica,Verdana; font-size: 9pt; \">yyy"));

    // Plain text: the notes list titles it with its first line, never cutting a character
    // outside the basic plane in half.
    auto *text = new QMimeData;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    text->setText(QString(48, 'w') + emoji + " <b>\nsecond");
    ASSERT_TRUE(w.drop(text));
    ASSERT_TRUE(waitUntil([&] { return w.queued().size() == 2; }));
    EXPECT_EQ(w.queued().last()->noteTitle(), QString(48, 'w'));
    EXPECT_TRUE(w.queued().last()->rawNoteBody().contains(emoji + " &lt;b&gt;")) << w.queued().last()->rawNoteBody().toStdString();

    // Rich text that is no RTF makes no note.
    auto *bad = new QMimeData;
    bad->setData("text/rtf", "not rtf at all");
    EXPECT_EQ(w.dropAndImport(bad), 0);
    EXPECT_EQ(w.queued().size(), 2);
    EXPECT_FALSE(w.drop(new QMimeData));
}

TEST(CopyCommand, FillsTheClipboardWithTheCurrentListsSelection)
{
    NotesWindow w;
    auto *calls = new CallDataController(&w.controller, &w.window);
    auto *contacts = new AddressDataController(&w.controller, &w.window);
    auto *bookmarks = new BookmarkDataController(&w.controller, &w.window);
    w.window.showPersonalLists(calls, contacts, bookmarks);
    QClipboard *clipboard = QApplication::clipboard();
    const auto clipboardText = [&] { return clipboard->mimeData() ? clipboard->mimeData()->text() : QString(); };

    // Notes: the selected notes' text, and their rich text.
    w.notes.addNote(note(1, "Groceries", "<div class=\"x\">eggs <b>and</b> milk</div>"));
    w.notes.addNote(note(2, "Plans", "<div class=\"x\">travel</div>"));
    w.notes.beginSearch(QString());
    ASSERT_TRUE(w.window.selectSourceListMode("NOTES"));
    clipboard->clear();
    w.window.performCommand("copy:");
    EXPECT_EQ(clipboardText(), QString()); // nothing selected, nothing copied
    w.table->selectRow(w.notes.model()->rowCount() - 1);
    const QString selectedTitle = w.notes.getSelectedNotes().first()->noteTitle();
    w.window.performCommand("copy:");
    EXPECT_TRUE(clipboardText().contains(selectedTitle == "Groceries" ? "eggs and milk" : "travel")) << clipboardText().toStdString();
    ASSERT_TRUE(clipboard->mimeData());
    EXPECT_TRUE(clipboard->mimeData()->data("text/rtf").startsWith("{\\rtf1"));
    EXPECT_FALSE(clipboard->mimeData()->hasUrls());

    // Calls: the selected calls' text.
    calls->addBackItem(call(1, "Ann"));
    calls->addBackItem(call(2, "Bob"));
    calls->updateTable(QList<FRCallInfoPtr>{});
    ASSERT_TRUE(waitUntil([&] { return !calls->isListing(); }));
    ASSERT_TRUE(w.window.selectSourceListMode("LOG"));
    auto *callTable = w.window.findChild<QTableView *>("callTable");
    callTable->selectRow(0); // oldest first
    w.window.performCommand("copy:");
    EXPECT_TRUE(clipboardText().contains("Ann")) << clipboardText().toStdString();
    EXPECT_FALSE(clipboardText().contains("Bob"));

    // A mode whose list copies nothing leaves the clipboard alone.
    ASSERT_TRUE(w.window.selectSourceListMode("FILE"));
    w.window.performCommand("copy:");
    EXPECT_TRUE(clipboardText().contains("Ann"));
}

// Copy of notes whose markup the document must never read as they spell it: tables three
// thousand deep behind a line break after "<" (the document's layout would recurse until the
// stack ran out), tables eight deep with three cells a row (a minute of layout), and a note
// ending inside an attribute that would swallow the note after it. The clipboard gets their
// text and rich text, every note's words in both, without the window's main thread held.
TEST(CopyCommand, CopiesNotesOfAnySpellingOrShapeAtOnce)
{
    NotesWindow w;
    QClipboard *clipboard = QApplication::clipboard();
    QString deep;
    for (int level = 0; level < 3000; ++level)
        deep += "<\ntable><\ntr><\ntd>";
    QFile tree(fixturePath("window/fuzz/note_layout/table-tree-3-cells-8-deep.html"));
    ASSERT_TRUE(tree.open(QIODevice::ReadOnly));
    w.notes.addNote(note(1, "Deep", "<span>" + deep + "deepest words"));
    w.notes.addNote(note(2, "Tree", "<span>" + QString::fromUtf8(tree.readAll()) + "<p>tree words</p>"));
    w.notes.addNote(note(3, "Open", "<span>opening words <a title=\""));
    w.notes.addNote(note(4, "After", "<span>closing words</span>"));
    w.notes.beginSearch(QString());
    ASSERT_TRUE(w.window.selectSourceListMode("NOTES"));
    w.table->selectAll();
    clipboard->clear();
    MainThreadWatchdog watchdog;
    w.window.performCommand("copy:");
    // Notes this long are converted on a worker, and copied once they are.
    ASSERT_TRUE(waitUntil([&] { return clipboard->mimeData() && !clipboard->mimeData()->text().isEmpty(); }));
    const QString text = clipboard->mimeData()->text();
    const QByteArray rtf = clipboard->mimeData()->data("text/rtf");
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    for (const char *words : {"deepest words", "tree words", "opening words", "closing words"}) {
        EXPECT_TRUE(text.contains(words)) << words;
        EXPECT_TRUE(rtf.contains(words)) << words;
    }
    // A hold that has just ended shows at the watchdog's next tick.
    QTest::qWait(50);
    EXPECT_LT(watchdog.worstLateMs(), 1000);
}
