// The note editor gives back a body in the phone's own markup: the phone's notes, opened and
// saved unchanged, come back byte for byte; a note typed with bold, a list and a link is
// written as the phone wrote its note of the same content; hostile texts read back the same.

#include "SqlDatabase.h"
#include "TestHome.h"
#include "TestWait.h"
#include "TypedNote.h"

#include "shell/Defaults.h"
#include "window/NoteEditSheet.h"
#include "window/NoteMarkup.h"
#include "window/FRWebView.h"

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

#include <gtest/gtest.h>

namespace {

// The bodies of the fixture's phone notes, by title.
QMap<QString, QString> phoneNotes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.db"));
    QMap<QString, QString> out;
    if (!writeSqlDatabase(path, fixtureText(QStringLiteral("devicedata/notes-5.sql"))))
        return out;
    for (const QString &row :
         sqlRows(path, QStringLiteral("SELECT title, data FROM Note, note_bodies "
                                      "WHERE note_bodies.note_id = Note.ROWID")))
        out.insert(row.section(QLatin1Char('|'), 0, 0), row.section(QLatin1Char('|'), 1));
    return out;
}

// What the phone's view of a body shows as text.
QString textOf(const QString &markup)
{
    QTextDocument document;
    NoteMarkup::setMarkup(document, markup);
    return document.toPlainText();
}

} // namespace

TEST(NoteMarkup, ThePhonesOwnNotesComeBackAsThePhoneWroteThem)
{
    TestHome home;
    const QMap<QString, QString> notes = phoneNotes();
    ASSERT_EQ(notes.size(), 3);
    QWidget window;
    for (auto it = notes.cbegin(); it != notes.cend(); ++it) {
        NoteEditSheet sheet(&window);
        sheet.begin(it.key(), it.value(), getTempDir());
        EXPECT_EQ(sheet.html().toStdString(), it.value().toStdString()) << it.key().toStdString();
    }
}

TEST(NoteMarkup, ANoteTypedWithBoldAListAndALinkIsWrittenAsThePhoneWritesIt)
{
    TestHome home;
    QWidget window;
    NoteEditSheet sheet(&window);
    sheet.begin(QStringLiteral("New Note"), QString(), getTempDir());
    typeBreadNote(sheet.editSheetWeb->document());

    EXPECT_EQ(sheet.html(), phoneNotes().value(QStringLiteral("Bread")));
}

TEST(NoteMarkup, HostileTextsReadBackTheSame)
{
    TestHome home;
    QString rtl = QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 end");
    QString big;
    while (big.size() < 100 * 1024)
        big += QStringLiteral("line %1 <tag> & more\n").arg(big.size());
    const struct {
        const char *name;
        QString text;
    } cases[] = {
        {"markup characters", QStringLiteral("<b>not bold</b> & &amp; \"quoted\" 'single' > <")},
        {"spaces and tabs", QStringLiteral("  two leading, three   inside,\ttab, trailing  ")},
        {"blank lines", QStringLiteral("one\n\n\nfour")},
        {"right to left", rtl},
        {"emoji",
         QStringLiteral("cake \U0001F370 family \U0001F468\u200D\U0001F469\u200D\U0001F467 flag "
                        "\U0001F1F3\U0001F1F4")},
        {"a hundred kilobytes", big},
        {"html-looking start", QStringLiteral("<html><body>hi</body></html>")},
        {"NUL", QStringLiteral("before") + QChar(0) + QStringLiteral("after")},
    };
    QWidget window;
    for (const auto &c : cases) {
        NoteEditSheet sheet(&window);
        sheet.begin(QStringLiteral("t"), QString(), getTempDir());
        QTextCursor(sheet.editSheetWeb->document()).insertText(c.text);
        const QString typed = sheet.editSheetWeb->toPlainText();
        EXPECT_EQ(typed, c.text) << c.name;
        const QString markup = sheet.html();
        EXPECT_EQ(textOf(markup), typed) << c.name;
        EXPECT_FALSE(markup.contains(QLatin1String("<html"))) << c.name;
        // Saved again, the phone's body stays as it is.
        NoteEditSheet again(&window);
        again.begin(QStringLiteral("t"), markup, getTempDir());
        // A long body is read on a worker and its layout measured. Laid out too slowly, it
        // is shown as its text, cut: then nothing can be saved from the sheet.
        ASSERT_TRUE(waitUntil([&] { return !again.editSheetWeb->toPlainText().isEmpty(); }, 20000)) << c.name;
        if (again.okButton->isEnabled())
            EXPECT_EQ(again.html(), markup) << c.name;
        else
            EXPECT_TRUE(again.editSheetWeb->isReadOnly()) << c.name;
    }
}

// A person's edits that change the lines of a note, not only their text: each line the edit
// leaves alone comes back spelled as the phone spelled it (the class attributes stand for
// what the document cannot hold), nothing is written twice and nothing the person kept is lost.
TEST(NoteMarkup, EditsOfTheLinesKeepEveryLineTheyLeaveAlone)
{
    TestHome home;
    const QString body = QStringLiteral("<div class=\"a\">one</div><div class=\"b\">two</div><div class=\"c\">three</div>");
    const struct {
        const char *name;
        std::function<void(FRWebView &)> edit;
        QString reads; // the note the person sees afterwards
        QStringList kept;
    } cases[] = {
        {"a line put between two",
         [](FRWebView &view) {
             QTextCursor at = view.document()->find(QStringLiteral("one"));
             at.clearSelection();
             view.setTextCursor(at);
             QTest::keyClick(&view, Qt::Key_Return);
             QTest::keyClicks(&view, QStringLiteral("new"));
         },
         QStringLiteral("<div>one</div><div>new</div><div>two</div><div>three</div>"),
         {QStringLiteral("<div class=\"b\">two</div><div class=\"c\">three</div>")}},
        {"a line deleted",
         [](FRWebView &view) {
             QTextCursor at(view.document()->findBlockByNumber(1));
             at.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
             view.setTextCursor(at);
             QTest::keyClick(&view, Qt::Key_Delete);
         },
         QStringLiteral("<div>one</div><div>three</div>"),
         {QStringLiteral("<div class=\"a\">one</div><div class=\"c\">three</div>")}},
        {"two lines joined",
         [](FRWebView &view) {
             view.setTextCursor(QTextCursor(view.document()->findBlockByNumber(1)));
             QTest::keyClick(&view, Qt::Key_Backspace);
         },
         QStringLiteral("<div>onetwo</div><div>three</div>"), {QStringLiteral("<div class=\"c\">three</div>")}},
        {"words typed before the first",
         [](FRWebView &view) {
             view.setTextCursor(QTextCursor(view.document()));
             QTest::keyClicks(&view, QStringLiteral("Start "));
         },
         QStringLiteral("<div>Start one</div><div>two</div><div>three</div>"),
         {QStringLiteral("<div class=\"b\">two</div><div class=\"c\">three</div>")}},
        {"the last line emptied",
         [](FRWebView &view) {
             QTextCursor at(view.document()->findBlockByNumber(2));
             at.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
             view.setTextCursor(at);
             QTest::keyClick(&view, Qt::Key_Delete);
         },
         QStringLiteral("<div>one</div><div>two</div><div><br></div>"),
         {QStringLiteral("<div class=\"a\">one</div><div class=\"b\">two</div>")}},
        {"everything deleted",
         [](FRWebView &view) {
             view.selectAll();
             QTest::keyClick(&view, Qt::Key_Delete);
         },
         QString(), {}},
    };
    QWidget window;
    for (const auto &c : cases) {
        NoteEditSheet sheet(&window);
        sheet.begin(QStringLiteral("t"), body, getTempDir());
        ASSERT_TRUE(sheet.okButton->isEnabled()) << c.name;
        c.edit(*sheet.editSheetWeb);
        const QString saved = sheet.html();
        EXPECT_EQ(textOf(saved).toStdString(), textOf(c.reads).toStdString()) << c.name;
        QTextDocument read, meant;
        NoteMarkup::setMarkup(read, saved);
        NoteMarkup::setMarkup(meant, c.reads);
        EXPECT_EQ(read.toHtml().toStdString(), meant.toHtml().toStdString()) << c.name << ": " << qPrintable(saved);
        for (const QString &kept : c.kept)
            EXPECT_TRUE(saved.contains(kept)) << c.name << ": " << qPrintable(saved);
        if (c.reads.isEmpty())
            EXPECT_TRUE(saved.isEmpty()) << c.name << ": " << qPrintable(saved);
    }
}

// Whatever a body holds that the text document keeps, the markup written from the document
// reads back into the same document: a note rewritten where it was edited looks as it did.
TEST(NoteMarkup, EveryFormatTheDocumentHoldsReadsBackTheSame)
{
    TestHome home;
    const QString bodies[] = {
        QStringLiteral("<pre>a  b\nline two\n\ttabbed</pre>"),
        QStringLiteral("<p>para one</p><p>para two</p>"),
        QStringLiteral("<ul><li>a<ul><li>nested</li></ul></li><li>b</li></ul><ol type=\"I\"><li>roman</li></ol>"),
        QStringLiteral("<table><tr><td><table><tr><td>in</td></tr></table></td><td>x</td></tr></table>"),
        QStringLiteral("<div dir=\"rtl\" style=\"text-indent: 20px\">rtl text</div>"),
        QStringLiteral("<div><span style=\"text-decoration: overline; font-weight: 900\">over</span></div>"),
        QStringLiteral("<div>before</div><hr><div>after</div>"),
        QStringLiteral("<div style=\"background-color: #eeeeee\">shaded line</div>"),
        QStringLiteral("<h1>Big</h1><h4>small <b>bold</b></h4>"),
        QStringLiteral("<blockquote><blockquote><div>deep</div></blockquote><div>shallow</div></blockquote>"),
        QStringLiteral("<div><code>code</code> <big>big</big> <small>small</small></div>"),
        QStringLiteral("<div><span style=\"color: rgba(255, 0, 0, 0.5)\">half red</span></div>"),
    };
    for (const QString &body : bodies) {
        QTextDocument original;
        NoteMarkup::setMarkup(original, body);
        const QString written = NoteMarkup::fromDocument(original);
        QTextDocument again;
        NoteMarkup::setMarkup(again, written);
        EXPECT_EQ(again.toHtml().toStdString(), original.toHtml().toStdString())
            << qPrintable(body) << "\n written as " << qPrintable(written);
    }
}
