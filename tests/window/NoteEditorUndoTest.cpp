// Undo and Redo in the note editor, by their keys and by the Edit menu: they take back (and
// bring back) what was typed, never the note the editor opened with; the Edit menu offers them
// only while there is typing to undo or redo; and once the editor is closed, Undo takes back
// the window's queued edit of the note again.

#include "NotesViewerRig.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The Edit menu's command, its state as the menu shows it when it opens.
QAction *editCommand(FRWindow &window, const char *selector)
{
    QAction *command = window.menuBarInStrip()->findChild<QAction *>(QLatin1String(selector));
    if (command)
        for (QMenu *menu : window.menuBarInStrip()->findChildren<QMenu *>())
            if (menu->actions().contains(command))
                emit menu->aboutToShow();
    return command;
}

} // namespace

TEST(NoteEditorUndo, TypingIsUndoneAndRedoneByKeysAndTheEditMenuAndTheNoteStaysAsItOpened)
{
    struct Case {
        const char *title;
        QByteArray body;
        QString shown; // what the editor opens with
    };
    const QList<Case> cases{
        {"Groceries", "<div>Milk and <b>bread</b></div><div>Eggs</div>",
         QStringLiteral("Milk and bread\nEggs")},
        {"Fruit", "Apples\nPears", QStringLiteral("Apples\nPears")},
    };
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    QList<std::pair<QByteArray, QByteArray>> bodies;
    for (const Case &c : cases)
        bodies.append({c.title, c.body});
    ASSERT_TRUE(rig.showOlderPhone(
        withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
        int(cases.size()) + 2));
    const QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    ASSERT_FALSE(redoKeys.isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(rig.selectTitled(QLatin1String(c.title)) && rig.waitUntilShown())
            << qPrintable(rig.list.titles().join(QLatin1Char('|')));
        QPointer<NoteEditSheet> sheet = rig.openEditor();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->okButton->isEnabled());
        FRWebView *editor = sheet->editSheetWeb;
        ASSERT_EQ(editor->toPlainText(), c.shown);
        // Nothing typed yet: nothing to undo, and neither key nor menu takes the note away.
        EXPECT_FALSE(editCommand(rig.window, "undo:")->isEnabled());
        EXPECT_FALSE(editCommand(rig.window, "redo:")->isEnabled());
        QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(editor->toPlainText(), c.shown);

        // Typed at the end, as a person types it.
        QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral(" fresh"));
        const QString typed = c.shown + QStringLiteral(" fresh");
        ASSERT_EQ(editor->toPlainText(), typed);
        EXPECT_TRUE(
            rig.window.menuBarInStrip()->findChild<QAction *>(QStringLiteral("undo:"))->isEnabled())
            << "the menu follows the typing without being opened";

        // By the keys: Ctrl+Z takes the word back, every Redo key brings it again; a second
        // Ctrl+Z stops at the note as it opened.
        for (const QKeySequence &redo : redoKeys) {
            SCOPED_TRACE(redo.toString().toStdString());
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(editor->toPlainText(), c.shown);
            QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(editor->toPlainText(), c.shown);
            QTest::keySequence(editor, redo);
            EXPECT_EQ(editor->toPlainText(), typed);
        }
        // The keys let go: a click in the list after them is a plain click.
        QTest::keyRelease(editor, Qt::Key_Control);

        // By the Edit menu, which offers each only while there is something for it.
        QAction *undo = editCommand(rig.window, "undo:");
        ASSERT_TRUE(undo && undo->isEnabled());
        EXPECT_FALSE(editCommand(rig.window, "redo:")->isEnabled());
        undo->trigger();
        EXPECT_EQ(editor->toPlainText(), c.shown);
        EXPECT_FALSE(editCommand(rig.window, "undo:")->isEnabled());
        rig.window.performCommand(QStringLiteral("undo:"));
        EXPECT_EQ(editor->toPlainText(), c.shown);
        QAction *redo = editCommand(rig.window, "redo:");
        ASSERT_TRUE(redo && redo->isEnabled());
        redo->trigger();
        EXPECT_EQ(editor->toPlainText(), typed);

        if (&c != &cases.last()) {
            closeEditor(sheet);
            continue;
        }
        // Saved with the word; the window's own Undo takes the queued edit back.
        sheet->okButton->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(waitUntil([&] { return !sheet; }, kLiveDeviceWaitMs));
        ASSERT_EQ(rig.window.syncList().size(), 1);
        EXPECT_TRUE(rig.view->toPlainText().endsWith(QLatin1String(" fresh")))
            << qPrintable(rig.view->toPlainText());
        QAction *queued = editCommand(rig.window, "undo:");
        ASSERT_TRUE(queued->isEnabled());
        queued->trigger();
        EXPECT_TRUE(rig.window.syncList().isEmpty());
        EXPECT_TRUE(
            waitUntil([&] { return rig.view->toPlainText() == c.shown; }, kLiveDeviceWaitMs))
            << qPrintable(rig.view->toPlainText());
    }
}
