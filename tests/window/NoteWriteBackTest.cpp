// An edited note is written back whole: on an older phone, each note below is opened with Edit,
// a word typed into it as a person types, OK and Apply; read back from the phone's notes.db, it
// is the note it was but for that word. It reads back into the very document the body with the
// word does (every format: sizes, weights, colours, alignment, font families, sub- and
// superscript, indents and block quotes, headings, links, lists, tables, pictures), what the
// person did not touch is spelled as the phone spelled it, and nothing is added (no empty line
// after a table). Beside what the editor's document cannot hold (styles it does not read, a
// list's first number, a field's value, a picture's words), a typed word is the only change:
// the note on the phone is the note it was with the word, byte for byte.

#include "NotesViewerRig.h"
#include "SqlDatabase.h"

#include "shell/DeviceTempFolder.h"
#include "window/NoteEditSheet.h"
#include "window/NoteMarkup.h"

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

const QString kWord = QStringLiteral(" Edited");

// The notes' two pictures, where the phone's attachments are (its temporary folder): a photo and
// a drawing, shown at the sizes their notes give them or at their own.
bool placePictures()
{
    QImage photo(160, 120, QImage::Format_RGB32);
    photo.fill(QColor(40, 90, 160));
    QImage drawing(40, 30, QImage::Format_ARGB32);
    drawing.fill(QColor(230, 180, 90));
    return photo.save(DeviceTempFolder::path() + QStringLiteral("Photo-NoteAttachment-a.jpg"), "JPEG")
           && drawing.save(DeviceTempFolder::path() + QStringLiteral("Photo-NoteAttachment-b.png"), "PNG");
}

struct Edit {
    const char *title;
    QString body;
    QString after; // the text the word is typed after (the first place it stands)
    // Parts of the body the edit does not touch, which must come back spelled as they were.
    QStringList untouched = {};
};

// The note a person means when they type the word into `body` after `after`: the word takes
// the formatting of the text before it.
QString withWord(const QString &body, const QString &after)
{
    QString edited = body;
    return edited.insert(body.indexOf(after) + after.size(), kWord);
}

// How the text document reads a body: two bodies that read into the same document are the same
// note to every view, the phone's included.
std::string asRead(const QString &body)
{
    QTextDocument document;
    NoteMarkup::setMarkup(document, body);
    return document.toHtml().toStdString();
}

// The note of 2021 the fault was found with: every format at once, the word typed at its end.
const QString kEverything = QStringLiteral(
    "<div><span style=\"font-size: 24px\">Harbour notes</span></div>"
    "<div><b>bold</b> <i>italic</i> <u>underlined</u> <strike>struck</strike></div>"
    "<ul><li>first</li><li>second</li></ul><ol><li>one</li><li>two</li></ol>"
    "<table border=\"1\"><tr><td>cell one</td><td>cell two</td></tr></table>"
    "<div><img src=\"Photo-NoteAttachment-a.jpg\" width=\"120\" height=\"90\"> and "
    "<img src=\"Photo-NoteAttachment-b.png\"></div>"
    "<div><font color=\"#cc0000\">red</font> and <span style=\"color: rgb(0, 0, 255)\">blue</span></div>"
    "<div style=\"text-align: center;\">centred</div><div align=\"right\">to the right</div>"
    "<div><span style=\"font-family: Georgia\">serif</span> <font face=\"Courier New\">typed</font></div>"
    "<div><span style=\"background-color: yellow\">highlighted</span></div>"
    "<h2>A heading</h2>"
    "<blockquote><div>quoted words</div></blockquote>"
    "<div>x<sup>2</sup> and H<sub>2</sub>O</div>"
    "<div>The end</div>");

const QList<Edit> &edits()
{
    static const QList<Edit> list{
        {"Sizes", QStringLiteral("<div>Plain <span style=\"font-size: 24px\">large words</span> after</div>"
                                 "<div><span style=\"font-size: 10pt\">an aside</span></div>"),
         QStringLiteral("large words"), {QStringLiteral("<div><span style=\"font-size: 10pt\">an aside</span></div>")}},
        {"Weights", QStringLiteral("<div><b>bold</b> <span style=\"font-weight: 300\">light</span> "
                                   "<i>italic</i> <u>under</u> <strike>struck</strike> end</div>"),
         QStringLiteral("end")},
        {"Lists", QStringLiteral("<div>Shopping</div><ul><li>bread</li><li>milk</li></ul><ol type=\"a\"><li>first</li></ol>"),
         QStringLiteral("milk"), {QStringLiteral("<div>Shopping</div>"), QStringLiteral("<ol type=\"a\"><li>first</li></ol>")}},
        {"Table", QStringLiteral("<table border=\"1\" cellpadding=\"4\"><tr><td>cell a</td><td bgcolor=\"#ffff00\">cell b</td></tr>"
                                 "<tr><td colspan=\"2\">wide</td></tr></table><div>after</div>"),
         QStringLiteral("cell a"), {QStringLiteral("<div>after</div>")}},
        {"Pictures", QStringLiteral("<div>see <img src=\"Photo-NoteAttachment-a.jpg\" width=\"120\" height=\"90\"> and "
                                    "<img src=\"Photo-NoteAttachment-b.png\"> or <img style=\"width: 50%\" "
                                    "src=\"Photo-NoteAttachment-b.png\"></div><div>below</div>"),
         QStringLiteral("see"), {QStringLiteral("<div>below</div>")}},
        {"Colours", QStringLiteral("<div><font color=\"#cc0000\">red words</font> and "
                                   "<span style=\"background-color: yellow\">highlighted</span></div>"),
         QStringLiteral("red words")},
        {"Centred", QStringLiteral("<div style=\"text-align: center;\">centred line</div><div>left</div>"),
         QStringLiteral("centred line"), {QStringLiteral("<div>left</div>")}},
        {"Right", QStringLiteral("<div>left</div><div align=\"right\">right line</div>"), QStringLiteral("right line"),
         {QStringLiteral("<div>left</div>")}},
        {"Families", QStringLiteral("<div><span style=\"font-family: Georgia\">serif</span> and "
                                    "<font face=\"Courier New\">typewriter</font></div>"),
         QStringLiteral("serif")},
        {"Heading", QStringLiteral("<h2>Heading words</h2><div>body</div>"), QStringLiteral("Heading words"),
         {QStringLiteral("<div>body</div>")}},
        {"Quote", QStringLiteral("<div>She said</div><blockquote><div>quoted line</div><div>and more</div></blockquote>"),
         QStringLiteral("quoted line"), {QStringLiteral("<div>She said</div>")}},
        {"Indent", QStringLiteral("<div style=\"margin-left: 30px\">indented</div>"), QStringLiteral("indented")},
        {"Scripts", QStringLiteral("<div>x<sup>2</sup> and H<sub>2</sub>O are here</div>"), QStringLiteral("are here")},
        {"Link", QStringLiteral("<div>see <a href=\"http://example.com/a?b=1&amp;c=2\">the page</a> now</div>"),
         QStringLiteral("now")},
        {"One line of all", QStringLiteral("<div style=\"text-align: right\"><font face=\"Georgia\" color=\"red\">x<sup>2</sup></font>"
                                           " and <span style=\"background-color: yellow\">H<sub>2</sub>O</span> "
                                           "<b><i><u><strike>all</strike></u></i></b> <a href=\"http://example.com/\">link</a></div>"),
         QStringLiteral(" and")},
        {"Everything", kEverything, QStringLiteral("The end"),
         {kEverything.left(kEverything.indexOf(QLatin1String("<div>The end</div>")))}},
        // A page made into a note from an HTML file: its document, its head and its mark stay.
        {"Imported page", QStringLiteral("<html><head><title>Page</title><style>p { margin: 0 }</style></head>"
                                         "<body><p>An imported page</p><p>second</p></body></html><MPhtmlnote/>"),
         QStringLiteral("second"),
         {QStringLiteral("<html><head><title>Page</title><style>p { margin: 0 }</style></head><body><p>An imported page</p>"),
          QStringLiteral("</body></html><MPhtmlnote/>")}},
        // What the text document cannot hold stays, where the person did not write.
        {"Kept as spelled", QStringLiteral("<!-- from the phone --><div class=\"x\" id=\"first\">one</div>"
                                           "<style>div { color: red }</style><div>two</div>"),
         QStringLiteral("two"),
         {QStringLiteral("<!-- from the phone --><div class=\"x\" id=\"first\">one</div><style>div { color: red }</style>")}},
    };
    return list;
}

// What the phone shows of a note that the editor's document does not hold: styles it does not
// read, attributes of elements it does not show, text the phone draws from attributes. A word
// typed beside them leaves every other byte of the note as it was.
const QList<Edit> &unheld()
{
    static const QList<Edit> list{
        {"Justified", QStringLiteral("<div style=\"text-align: justify\">justified words here</div><div>next</div>"),
         QStringLiteral("justified")},
        {"Hsl colour", QStringLiteral("<div><span style=\"color: hsl(120, 60%, 40%)\">green words</span> after</div>"),
         QStringLiteral("green words")},
        {"Two em", QStringLiteral("<div><span style=\"font-size: 2em\">twice</span> the size</div>"), QStringLiteral("twice")},
        {"Larger", QStringLiteral("<div>plain <span style=\"font-size: larger\">larger text</span></div>"),
         QStringLiteral("larger text")},
        {"Percent size", QStringLiteral("<div><span style=\"font-size: 150%\">bigger</span> text</div>"),
         QStringLiteral("bigger")},
        {"Font shorthand", QStringLiteral("<div><span style=\"font: bold 18px Georgia, serif\">shorthand font</span></div>"),
         QStringLiteral("shorthand")},
        {"Line height", QStringLiteral("<div style=\"line-height: 1.8\">tall lines of text</div>"), QStringLiteral("tall")},
        {"Padding", QStringLiteral("<div style=\"padding-left: 24px\">padded line</div>"), QStringLiteral("padded line")},
        {"Numbered from three", QStringLiteral("<ol start=\"3\"><li>third</li><li>fourth</li></ol>"), QStringLiteral("third")},
        {"Table width and head",
         QStringLiteral("<table width=\"80%\" style=\"width: 80%\"><thead><tr><th>Head</th></tr></thead>"
                        "<tbody><tr><td>body cell</td></tr></tbody></table>"),
         QStringLiteral("body cell")},
        {"Table head typed in",
         QStringLiteral("<table style=\"width: 60%\"><thead><tr><th>Heading cell</th></tr></thead>"
                        "<tbody><tr><td>below</td></tr></tbody></table>"),
         QStringLiteral("Heading cell")},
        {"Phone quote",
         QStringLiteral("<blockquote style=\"margin: 0 0 0 40px; border: none; padding: 0px;\"><div>quoted line</div>"
                        "</blockquote><div>after</div>"),
         QStringLiteral("quoted line")},
        {"Field value", QStringLiteral("<div>Name: <input value=\"Ada\"> typed here</div>"), QStringLiteral("Name:")},
        {"Broken picture", QStringLiteral("<div>see <img src=\"Gone-NoteAttachment-x.png\" alt=\"A map of the harbour\"> "
                                          "there</div>"),
         QStringLiteral("see")},
        {"Choice label", QStringLiteral("<div>Pick <select><optgroup label=\"Fruit\"></optgroup></select> one</div>"),
         QStringLiteral("Pick")},
        {"All at once",
         QStringLiteral("<div style=\"text-align: justify; line-height: 1.5; padding-left: 8px\">"
                        "<span style=\"font: italic 20px Georgia; color: hsl(0, 80%, 40%)\">all</span> at "
                        "<span style=\"font-size: larger\">once</span> <input value=\"kept\"></div>"
                        "<ol start=\"7\"><li>seventh</li></ol>"),
         QStringLiteral("at")},
    };
    return list;
}

// Each edit made on an older phone as a person makes it: chosen, Edit, the word typed after
// its text, OK; then Apply.
void typeEachWord(NotesViewerRig &rig, const QList<Edit> &list)
{
    for (const Edit &edit : list) {
        SCOPED_TRACE(edit.title);
        ASSERT_TRUE(rig.selectTitled(QLatin1String(edit.title)));
        ASSERT_TRUE(rig.waitUntilShown());
        QPointer<NoteEditSheet> sheet = rig.openEditor();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->okButton->isEnabled());
        // The person clicks after the text and types the word.
        QTextCursor at = sheet->editSheetWeb->document()->find(edit.after.trimmed());
        ASSERT_FALSE(at.isNull());
        at.clearSelection();
        sheet->editSheetWeb->setTextCursor(at);
        QTest::keyClicks(sheet->editSheetWeb, kWord);
        sheet->okButton->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

QString savedBody(NotesViewerRig &rig, const char *title)
{
    const QStringList saved = sqlRows(rig.notesDb(), QStringLiteral("SELECT data FROM note_bodies, Note WHERE note_id "
                                                                    "= Note.ROWID AND title = '%1'")
                                                         .arg(QLatin1String(title)));
    return saved.size() == 1 ? saved.first() : QStringLiteral("(%1 notes)").arg(saved.size());
}

} // namespace

TEST(NoteWriteBack, AWordTypedBesideWhatTheEditorCannotHoldChangesOnlyThatWordOnThePhone)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    QList<std::pair<QByteArray, QByteArray>> bodies;
    for (const Edit &edit : unheld())
        bodies.append({edit.title, edit.body.toUtf8()});
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
                                   int(unheld().size()) + 2));
    ASSERT_NO_FATAL_FAILURE(typeEachWord(rig, unheld()));
    ASSERT_TRUE(rig.applyEdits());

    for (const Edit &edit : unheld())
        EXPECT_EQ(savedBody(rig, edit.title).toStdString(), withWord(edit.body, edit.after).toStdString()) << edit.title;
}

TEST(NoteWriteBack, AnEditOfOneWordChangesNothingElseOfTheNoteOnThePhone)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    QList<std::pair<QByteArray, QByteArray>> bodies;
    for (const Edit &edit : edits())
        bodies.append({edit.title, edit.body.toUtf8()});
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
                                   int(edits().size()) + 2));
    ASSERT_TRUE(placePictures());
    ASSERT_NO_FATAL_FAILURE(typeEachWord(rig, edits()));
    ASSERT_TRUE(rig.applyEdits());

    for (const Edit &edit : edits()) {
        SCOPED_TRACE(edit.title);
        const QString html = savedBody(rig, edit.title);
        const QString expected = withWord(edit.body, edit.after);
        EXPECT_EQ(asRead(html), asRead(expected)) << qPrintable(html);
        for (const QString &part : edit.untouched)
            EXPECT_TRUE(html.contains(part)) << qPrintable(part) << "\n in " << qPrintable(html);
        EXPECT_EQ(html.count(QLatin1String("<div><br></div>")), expected.count(QLatin1String("<div><br></div>")))
            << qPrintable(html);
    }
}
