#pragma once
// Writes what a text document holds as a note body in the markup the phone's notes app of the
// older notes database keeps (window/NoteMarkup.h): one line a <div> (a <p>, a heading or a <pre>
// where the line is one), an empty line <div><br></div>, lists as <ul>/<ol> of <li>, tables as
// <table> of <tr> and <td>, block quotes as <blockquote>, pictures as <img> with the size the
// note gave them, and each run of text in the elements its formatting needs: a link, the font's
// family, size and weight, its colour and background, italic, underline, overline,
// strike-through, sub- and superscript; a line's alignment, indent, background and direction
// in its style. Repeated spaces are written as &nbsp; and tabs in a white-space:pre span, so
// they survive the phone's HTML view.
//
// The document's HTML reader adds a line of its own before a table that opens a frame and after
// every table; those are not the note's and are never written. Reads the document; main thread
// (it takes the link colour from the application's palette).

#include <QList>
#include <QString>
#include <QTextBlock>
#include <QTextFormat>
#include <QVariantMap>

class QTextDocument;
class QTextFragment;
class QTextFrame;
class QTextList;
class QTextTable;
class QTextTableCell;

class NoteMarkupWriter
{
public:
    // A thing at the top of a document: a line, or a frame (a table).
    struct Item {
        QTextBlock block;
        QTextFrame *frame = nullptr;
    };
    static QList<Item> itemsOf(const QTextDocument &document);

    explicit NoteMarkupWriter(const QTextDocument &document);
    // `items` of the document, in order.
    QString write(const QList<Item> &items);

    // A block property: the line held a <br> that kept it open, which the document's reader
    // took out (window/NoteMarkup.h); such an empty line is the note's, never the reader's.
    static constexpr int kHeldOpen = QTextFormat::UserProperty + 1;
    // The document property that keeps the sizes a body gave its pictures, where the view
    // draws them at sizes of its own: a picture's name and the size it is drawn at, to the size
    // attributes written again on save.
    static constexpr char kOwnPictureSizes[] = "noteOwnPictureSizes";
    static QString pictureKey(const QString &name, qreal width, qreal height);

private:
    struct OpenList {
        const QTextList *list;
        int indent;
        QString closing;
    };

    void findStandIns(QTextFrame *frame);
    void standInsOf(const QList<Item> &items);
    void writeItem(const Item &item);
    void writeFrame(QTextFrame *frame);
    void writeBlock(const QTextBlock &block);
    void writeTable(const QTextTable &table);
    void writeCell(const QTextTableCell &cell);
    void closeListsTo(const QTextList *list, int indent);
    void closeGroups();
    void quoteTo(int level);
    void writeLine(const QTextBlock &block);
    void writeInline(const QTextBlock &block, const QString &line);
    void writeText(const QTextFragment &fragment, const QString &line, qsizetype offset);

    QString mOut;
    QList<OpenList> mLists;
    int mQuotes = 0;   // block quotes open
    bool mPre = false; // a <pre> is open
    int mHeading = 0;  // the heading level of the line being written
    QVariantMap mOwnPictureSizes;
    QList<int> mStandIns; // block numbers of the reader's own lines, sorted
};
