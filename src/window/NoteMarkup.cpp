#include "window/NoteMarkup.h"

#include "shell/WrittenHTML.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextList>
#include <QTextTable>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString kTab =
    QStringLiteral("<span style=\"white-space:pre\">\t</span>");

QString attribute(const QString &value)
{
    return value.toHtmlEscaped();
}

// The document's property that keeps the sizes a body gave its pictures, where the view
// draws them at sizes of its own: a picture's name and the size it is drawn at, to the size
// attributes written again on save.
constexpr char kOwnPictureSizes[] = "noteOwnPictureSizes";

QString pictureKey(const QString &name, qreal width, qreal height)
{
    return name + QLatin1Char('\n') + QString::number(qRound(width)) + QLatin1Char('x') + QString::number(qRound(height));
}

// A run's font size as the note gave it: in pixels or points, or by a step from the text's
// own size (a heading, <big>, <font size>, a named size), written as that step's name.
QString fontSize(const QTextCharFormat &format)
{
    if (format.hasProperty(QTextFormat::FontPixelSize))
        return QString::number(format.intProperty(QTextFormat::FontPixelSize)) + QLatin1String("px");
    if (format.hasProperty(QTextFormat::FontPointSize))
        return QString::number(format.doubleProperty(QTextFormat::FontPointSize)) + QLatin1String("pt");
    if (!format.hasProperty(QTextFormat::FontSizeAdjustment))
        return {};
    static const char *const kSteps[] = {"xx-small", "x-small", "small", "", "large", "x-large", "xx-large"};
    return QLatin1String(kSteps[std::clamp(format.intProperty(QTextFormat::FontSizeAdjustment), -3, 3) + 3]);
}

// The inline elements a run of text stands in, outermost first. The order is fixed so that
// neighbouring runs share their outer elements instead of closing and reopening them.
QStringList openingTags(const QTextCharFormat &format)
{
    QStringList tags;
    if (format.isAnchor() && !format.anchorHref().isEmpty())
        tags << QStringLiteral("<a href=\"%1\">").arg(attribute(format.anchorHref()));
    if (const QString size = fontSize(format); !size.isEmpty())
        tags << QStringLiteral("<span style=\"font-size: %1\">").arg(size);
    if (format.fontWeight() >= QFont::Bold)
        tags << QStringLiteral("<b>");
    if (format.fontItalic())
        tags << QStringLiteral("<i>");
    if (format.fontUnderline() && !format.isAnchor())
        tags << QStringLiteral("<u>");
    if (format.fontStrikeOut())
        tags << QStringLiteral("<strike>");
    return tags;
}

QString closingTag(const QString &opening)
{
    const qsizetype end = opening.indexOf(QLatin1Char(' '));
    return QStringLiteral("</") + opening.mid(1, (end < 0 ? opening.size() - 1 : end) - 1) +
           QLatin1Char('>');
}

bool isLineEdge(const QString &text, qsizetype at)
{
    return at < 0 || at >= text.size() || text.at(at) == QChar::LineSeparator;
}

// A space the phone's HTML view would fold away is written as &nbsp;: at the start or end of
// a line, and every other one of a run (the last one before a word stays a plain space).
bool needsHardSpace(const QString &line, qsizetype at)
{
    qsizetype start = at, end = at + 1;
    while (start > 0 && line.at(start - 1) == QLatin1Char(' '))
        --start;
    while (end < line.size() && line.at(end) == QLatin1Char(' '))
        ++end;
    if (isLineEdge(line, start - 1) || isLineEdge(line, end))
        return true;
    return (end - 1 - at) % 2 == 1;
}

class Writer
{
public:
    QString write(const QTextDocument &document)
    {
        mOwnPictureSizes = document.property(kOwnPictureSizes).toMap();
        writeFrame(document.rootFrame()->begin());
        closeListsTo(nullptr, -1);
        // An untouched blank note stays blank.
        if (mOut == QLatin1String("<div><br></div>"))
            return {};
        return mOut;
    }

private:
    struct OpenList {
        const QTextList *list;
        int indent;
        QString closing;
    };

    void writeBlock(const QTextBlock &block)
    {
        const QTextList *list = block.textList();
        if (list) {
            const int indent = list->format().indent();
            closeListsTo(list, indent);
            if (mLists.isEmpty() || mLists.last().list != list) {
                const bool numbered = list->format().style() <= QTextListFormat::ListDecimal &&
                                      list->format().style() >= QTextListFormat::ListUpperRoman;
                mOut += numbered ? QStringLiteral("<ol>") : QStringLiteral("<ul>");
                mLists.append(
                    {list, indent, numbered ? QStringLiteral("</ol>") : QStringLiteral("</ul>")});
            }
            mOut += QStringLiteral("<li>");
            writeLine(block);
            mOut += QStringLiteral("</li>");
            return;
        }
        closeListsTo(nullptr, -1);
        mOut += QStringLiteral("<div>");
        writeLine(block);
        mOut += QStringLiteral("</div>");
    }

    // The blocks and tables of a frame or a table's cell, in order.
    void writeFrame(QTextFrame::iterator it)
    {
        for (; !it.atEnd(); ++it) {
            QTextFrame *frame = it.currentFrame();
            if (auto *table = qobject_cast<QTextTable *>(frame))
                writeTable(*table);
            else if (frame)
                writeFrame(frame->begin());
            else
                writeBlock(it.currentBlock());
        }
    }

    // A table the note holds stays a table: its cells are written where they stand, a cell
    // spanning others once, with its spans.
    void writeTable(const QTextTable &table)
    {
        closeListsTo(nullptr, -1);
        mOut += QStringLiteral("<table>");
        for (int row = 0; row < table.rows(); ++row) {
            mOut += QStringLiteral("<tr>");
            for (int column = 0; column < table.columns(); ++column) {
                const QTextTableCell cell = table.cellAt(row, column);
                if (!cell.isValid() || cell.row() != row || cell.column() != column)
                    continue;
                mOut += QStringLiteral("<td");
                if (cell.rowSpan() > 1)
                    mOut += QStringLiteral(" rowspan=\"%1\"").arg(cell.rowSpan());
                if (cell.columnSpan() > 1)
                    mOut += QStringLiteral(" colspan=\"%1\"").arg(cell.columnSpan());
                mOut += QLatin1Char('>');
                writeFrame(cell.begin());
                closeListsTo(nullptr, -1);
                mOut += QStringLiteral("</td>");
            }
            mOut += QStringLiteral("</tr>");
        }
        mOut += QStringLiteral("</table>");
    }

    // Lists deeper than, or beside, the one a block belongs to end before it.
    void closeListsTo(const QTextList *list, int indent)
    {
        while (!mLists.isEmpty() && mLists.last().list != list && mLists.last().indent >= indent) {
            mOut += mLists.last().closing;
            mLists.removeLast();
        }
    }

    void writeLine(const QTextBlock &block)
    {
        const QString line = block.text();
        // A line that is empty, or ends in a break, needs one <br> more to stay open.
        if (line.isEmpty() || line.endsWith(QChar::LineSeparator)) {
            writeInline(block, line);
            mOut += QStringLiteral("<br>");
            return;
        }
        writeInline(block, line);
    }

    void writeInline(const QTextBlock &block, const QString &line)
    {
        QStringList open;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QStringList wanted = openingTags(fragment.charFormat());
            qsizetype shared = 0;
            while (shared < open.size() && shared < wanted.size() &&
                   open.at(shared) == wanted.at(shared))
                ++shared;
            while (open.size() > shared)
                mOut += closingTag(open.takeLast());
            for (qsizetype i = shared; i < wanted.size(); ++i) {
                mOut += wanted.at(i);
                open << wanted.at(i);
            }
            writeText(fragment, line, fragment.position() - block.position());
        }
        while (!open.isEmpty())
            mOut += closingTag(open.takeLast());
    }

    void writeText(const QTextFragment &fragment, const QString &line, qsizetype offset)
    {
        const QString text = fragment.text();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            switch (c.unicode()) {
            case '&':
                mOut += QStringLiteral("&amp;");
                break;
            case '<':
                mOut += QStringLiteral("&lt;");
                break;
            case '>':
                mOut += QStringLiteral("&gt;");
                break;
            case '\t':
                mOut += kTab;
                break;
            case 0x00A0:
                mOut += QStringLiteral("&nbsp;");
                break;
            case 0x2028: // a line break within the line (Shift-Return)
                mOut += QStringLiteral("<br>");
                break;
            case 0xFFFC: // an attachment: the picture's name, as the note named it
                if (const QTextImageFormat image = fragment.charFormat().toImageFormat(); image.isValid()) {
                    // With the size the note gave it, which the phone shows it at.
                    mOut += QStringLiteral("<img src=\"%1\"").arg(attribute(image.name()));
                    // The view's own size for it (a picture's size the note left to its own
                    // proportions, or gave in percent) is not the note's.
                    const auto own = mOwnPictureSizes.constFind(pictureKey(image.name(), image.width(), image.height()));
                    if (own != mOwnPictureSizes.constEnd()) {
                        mOut += own->toString();
                    } else {
                        if (image.hasProperty(QTextFormat::ImageWidth))
                            mOut += QStringLiteral(" width=\"%1\"").arg(image.width());
                        if (image.hasProperty(QTextFormat::ImageHeight))
                            mOut += QStringLiteral(" height=\"%1\"").arg(image.height());
                    }
                    mOut += QLatin1Char('>');
                }
                break;
            case ' ':
                mOut += needsHardSpace(line, offset + i) ? QStringLiteral("&nbsp;")
                                                         : QStringLiteral(" ");
                break;
            default:
                mOut += c;
            }
        }
    }

    QString mOut;
    QList<OpenList> mLists;
    QVariantMap mOwnPictureSizes;
};

} // namespace

QString NoteMarkup::fromDocument(const QTextDocument &document)
{
    return Writer().write(document);
}

void NoteMarkup::show(QTextDocument &document, const WrittenHTML::Layout &shown)
{
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QVariantMap ownSizes;
    for (const WrittenHTML::Picture &picture : shown.pictures)
        ownSizes.insert(pictureKey(picture.source, picture.shown.width(), picture.shown.height()), picture.ownSize);
    document.setProperty(kOwnPictureSizes, ownSizes);
    if (!shown.html) {
        document.setPlainText(shown.text);
        document.setUndoRedoEnabled(undo);
        return;
    }
    document.setHtml(shown.text);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.text().endsWith(QChar::LineSeparator))
            continue;
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + block.length() - 2);
        cursor.deleteChar();
    }
    document.setUndoRedoEnabled(undo);
}

void NoteMarkup::setMarkup(QTextDocument &document, const QString &markup)
{
    show(document, WrittenHTML::forLayout(markup, true, false));
}
