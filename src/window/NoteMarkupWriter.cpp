#include "window/NoteMarkupWriter.h"

#include <QBrush>
#include <QColor>
#include <QGuiApplication>
#include <QPalette>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace {

const QString kTab = QStringLiteral("<span style=\"white-space:pre\">\t</span>");

// A block quote indents a line this much on both sides, once for each level.
constexpr qreal kQuoteMargin = 40;
// The document's indent step (QTextDocument::indentWidth's default).
constexpr qreal kIndentStep = 40;
// The margins the HTML reader gives a <p> above and below.
constexpr qreal kParagraphMargin = 12;

QString attribute(const QString &value)
{
    return value.toHtmlEscaped();
}

QString cssColour(const QColor &colour)
{
    if (colour.alpha() == 255)
        return colour.name(QColor::HexRgb);
    // The reader cuts opacity times 255 to a whole number: the middle of the step reads back
    // as the same step.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg((colour.alpha() + 0.5) / 255, 0, 'g', 4);
}

// The colour a format's brush gives, when it gives one.
std::optional<QColor> colourOf(const QTextFormat &format, int property)
{
    if (!format.hasProperty(property))
        return std::nullopt;
    const QBrush brush = format.brushProperty(property);
    if (brush.style() == Qt::NoBrush)
        return std::nullopt;
    return brush.color();
}

QString px(qreal value)
{
    return QString::number(std::round(value * 100) / 100) + QLatin1String("px");
}

// The size adjustment the HTML reader gives each heading's text: <h1> three steps larger, <h6>
// two smaller.
int headingAdjustment(int level)
{
    return 4 - std::clamp(level, 1, 6);
}

// A run's font size as the note gave it: in pixels or points, or by a step from the text's
// own size (a heading, <big>, <font size>, a named size), written as that step's name.
QString fontSize(const QTextCharFormat &format, int heading)
{
    if (format.hasProperty(QTextFormat::FontPixelSize))
        return QString::number(format.intProperty(QTextFormat::FontPixelSize)) + QLatin1String("px");
    if (format.hasProperty(QTextFormat::FontPointSize))
        return QString::number(format.doubleProperty(QTextFormat::FontPointSize)) + QLatin1String("pt");
    if (!format.hasProperty(QTextFormat::FontSizeAdjustment))
        return {};
    const int step = format.intProperty(QTextFormat::FontSizeAdjustment);
    // A heading's own size is its element's.
    if (heading > 0 && step == headingAdjustment(heading))
        return {};
    static const char *const kSteps[] = {"xx-small", "x-small", "small", "medium", "large", "x-large", "xx-large"};
    return QLatin1String(kSteps[std::clamp(step, -3, 3) + 3]);
}

QString fontFamilies(const QTextCharFormat &format)
{
    QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
    if (families.isEmpty() && format.hasProperty(QTextFormat::FontFamily))
        families << format.stringProperty(QTextFormat::FontFamily);
    QStringList written;
    for (const QString &family : families) {
        if (family.isEmpty())
            continue;
        const bool plain = std::all_of(family.cbegin(), family.cend(), [](QChar c) {
            return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_');
        });
        written << (plain ? family : QLatin1Char('\'') + QString(family).remove(QLatin1Char('\'')) + QLatin1Char('\''));
    }
    return written.join(QStringLiteral(", "));
}

struct Context {
    int heading = 0;  // the line is a heading of this level
    bool pre = false; // the line is preformatted
    QColor link;      // the colour the HTML reader gives links
};

// The inline elements a run of text stands in, outermost first. The order is fixed so that
// neighbouring runs share their outer elements instead of closing and reopening them.
QStringList openingTags(const QTextCharFormat &format, const Context &context)
{
    QStringList tags;
    const bool link = format.isAnchor() && !format.anchorHref().isEmpty();
    if (link)
        tags << QStringLiteral("<a href=\"%1\">").arg(attribute(format.anchorHref()));
    if (const QString families = fontFamilies(format);
        !families.isEmpty() && !(context.pre && families == QLatin1String("monospace")))
        tags << QStringLiteral("<span style=\"font-family: %1\">").arg(attribute(families));
    if (const QString size = fontSize(format, context.heading); !size.isEmpty())
        tags << QStringLiteral("<span style=\"font-size: %1\">").arg(size);
    if (const std::optional<QColor> colour = colourOf(format, QTextFormat::ForegroundBrush);
        colour && !(link && *colour == context.link))
        tags << QStringLiteral("<span style=\"color: %1\">").arg(cssColour(*colour));
    if (const std::optional<QColor> colour = colourOf(format, QTextFormat::BackgroundBrush))
        tags << QStringLiteral("<span style=\"background-color: %1\">").arg(cssColour(*colour));
    const int weight = format.hasProperty(QTextFormat::FontWeight) ? format.fontWeight() : int(QFont::Normal);
    // A heading's own weight is its element's.
    if (weight == QFont::Bold && context.heading == 0)
        tags << QStringLiteral("<b>");
    else if (weight != QFont::Normal && weight != QFont::Bold)
        tags << QStringLiteral("<span style=\"font-weight: %1\">").arg(weight / 100 * 100);
    if (format.fontItalic())
        tags << QStringLiteral("<i>");
    if (format.fontUnderline() && !format.isAnchor())
        tags << QStringLiteral("<u>");
    if (format.fontOverline())
        tags << QStringLiteral("<span style=\"text-decoration: overline\">");
    if (format.fontStrikeOut())
        tags << QStringLiteral("<strike>");
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        tags << QStringLiteral("<sup>");
    else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
        tags << QStringLiteral("<sub>");
    return tags;
}

QString closingTag(const QString &opening)
{
    qsizetype end = 1;
    while (end < opening.size() && opening.at(end).isLetterOrNumber())
        ++end;
    return QStringLiteral("</") + opening.mid(1, end - 1) + QLatin1Char('>');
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

// How many block quotes a line is in: the reader indents every line of a quote on both sides
// (it marks only the first line of the innermost one with its level).
int quoteLevel(const QTextBlockFormat &format)
{
    return int(std::min(format.leftMargin(), format.rightMargin()) / kQuoteMargin);
}

// A line's alignment, indent, background and direction, as attributes of its element.
QString lineAttributes(const QTextBlockFormat &format, int quotes)
{
    QStringList style;
    if (format.hasProperty(QTextFormat::BlockAlignment)) {
        const Qt::Alignment horizontal = format.alignment() & Qt::AlignHorizontal_Mask;
        if (horizontal & Qt::AlignRight)
            style << QStringLiteral("text-align: right");
        else if (horizontal & Qt::AlignHCenter)
            style << QStringLiteral("text-align: center");
        else if (horizontal & Qt::AlignJustify)
            style << QStringLiteral("text-align: justify");
    }
    const qreal left = format.leftMargin() - quotes * kQuoteMargin + format.indent() * kIndentStep;
    if (left >= 0.5)
        style << QStringLiteral("margin-left: ") + px(left);
    if (const qreal right = format.rightMargin() - quotes * kQuoteMargin; right >= 0.5)
        style << QStringLiteral("margin-right: ") + px(right);
    if (std::abs(format.textIndent()) >= 0.5)
        style << QStringLiteral("text-indent: ") + px(format.textIndent());
    if (const std::optional<QColor> colour = colourOf(format, QTextFormat::BackgroundBrush))
        style << QStringLiteral("background-color: ") + cssColour(*colour);
    QString out;
    if (format.layoutDirection() == Qt::RightToLeft)
        out += QStringLiteral(" dir=\"rtl\"");
    if (!style.isEmpty())
        out += QStringLiteral(" style=\"%1\"").arg(style.join(QStringLiteral("; ")));
    return out;
}

QList<NoteMarkupWriter::Item> itemsFrom(QTextFrame::iterator it)
{
    QList<NoteMarkupWriter::Item> items;
    for (; !it.atEnd(); ++it) {
        if (QTextFrame *frame = it.currentFrame())
            items.append({QTextBlock(), frame});
        else
            items.append({it.currentBlock(), nullptr});
    }
    return items;
}

QList<NoteMarkupWriter::Item> itemsOf(const QTextTableCell &cell)
{
    return itemsFrom(cell.begin());
}

} // namespace

QString NoteMarkupWriter::pictureKey(const QString &name, qreal width, qreal height)
{
    return name + QLatin1Char('\n') + QString::number(qRound(width)) + QLatin1Char('x') + QString::number(qRound(height));
}

QList<NoteMarkupWriter::Item> NoteMarkupWriter::itemsOf(const QTextDocument &document)
{
    return itemsFrom(document.rootFrame()->begin());
}

NoteMarkupWriter::NoteMarkupWriter(const QTextDocument &document)
{
    mOwnPictureSizes = document.property(kOwnPictureSizes).toMap();
    findStandIns(document.rootFrame());
    std::sort(mStandIns.begin(), mStandIns.end());
}

// The reader's own lines: before a table that opens its frame, and after every table, an empty
// line it adds to hold the cursor. One the note held open with a <br> is the note's.
void NoteMarkupWriter::standInsOf(const QList<Item> &items)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item &item = items.at(i);
        if (item.frame) {
            findStandIns(item.frame);
            continue;
        }
        if (item.block.length() > 1 || item.block.blockFormat().hasProperty(kHeldOpen))
            continue;
        const bool beforeTable = i == 0 && i + 1 < items.size() && qobject_cast<QTextTable *>(items.at(i + 1).frame);
        const bool afterTable = i > 0 && qobject_cast<QTextTable *>(items.at(i - 1).frame);
        if (beforeTable || afterTable)
            mStandIns.append(item.block.blockNumber());
    }
}

void NoteMarkupWriter::findStandIns(QTextFrame *frame)
{
    if (auto *table = qobject_cast<QTextTable *>(frame)) {
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                const QTextTableCell cell = table->cellAt(row, column);
                if (cell.isValid() && cell.row() == row && cell.column() == column)
                    standInsOf(::itemsOf(cell));
            }
        }
        return;
    }
    standInsOf(itemsFrom(frame->begin()));
}

QString NoteMarkupWriter::write(const QList<Item> &items)
{
    mOut.clear();
    mLists.clear();
    mQuotes = 0;
    mPre = false;
    for (const Item &item : items)
        writeItem(item);
    closeGroups();
    closeListsTo(nullptr, -1);
    return mOut;
}

void NoteMarkupWriter::writeItem(const Item &item)
{
    if (!item.frame) {
        writeBlock(item.block);
        return;
    }
    if (auto *table = qobject_cast<QTextTable *>(item.frame))
        writeTable(*table);
    else
        writeFrame(item.frame);
}

void NoteMarkupWriter::writeFrame(QTextFrame *frame)
{
    for (const Item &item : itemsFrom(frame->begin()))
        writeItem(item);
}

// Open quotes and a <pre> end before anything that is not a line of theirs.
void NoteMarkupWriter::closeGroups()
{
    if (mPre) {
        mOut += QStringLiteral("</pre>");
        mPre = false;
    }
    quoteTo(0);
}

void NoteMarkupWriter::quoteTo(int level)
{
    for (; mQuotes < level; ++mQuotes)
        mOut += QStringLiteral("<blockquote>");
    for (; mQuotes > level; --mQuotes)
        mOut += QStringLiteral("</blockquote>");
}

void NoteMarkupWriter::writeBlock(const QTextBlock &block)
{
    if (std::binary_search(mStandIns.cbegin(), mStandIns.cend(), block.blockNumber()))
        return;
    const QTextBlockFormat format = block.blockFormat();
    if (const QTextList *list = block.textList()) {
        closeGroups();
        const int indent = list->format().indent();
        closeListsTo(list, indent);
        if (mLists.isEmpty() || mLists.last().list != list) {
            const QTextListFormat::Style style = list->format().style();
            const bool numbered = style <= QTextListFormat::ListDecimal && style >= QTextListFormat::ListUpperRoman;
            QString type;
            switch (style) {
            case QTextListFormat::ListCircle: type = QStringLiteral("circle"); break;
            case QTextListFormat::ListSquare: type = QStringLiteral("square"); break;
            case QTextListFormat::ListLowerAlpha: type = QStringLiteral("a"); break;
            case QTextListFormat::ListUpperAlpha: type = QStringLiteral("A"); break;
            case QTextListFormat::ListLowerRoman: type = QStringLiteral("i"); break;
            case QTextListFormat::ListUpperRoman: type = QStringLiteral("I"); break;
            default: break;
            }
            const QString name = numbered ? QStringLiteral("ol") : QStringLiteral("ul");
            mOut += QLatin1Char('<') + name + (type.isEmpty() ? QString() : QStringLiteral(" type=\"%1\"").arg(type))
                    + QLatin1Char('>');
            mLists.append({list, indent, QStringLiteral("</") + name + QLatin1Char('>')});
        }
        mHeading = 0;
        mOut += QStringLiteral("<li>");
        writeLine(block);
        mOut += QStringLiteral("</li>");
        return;
    }
    closeListsTo(nullptr, -1);
    const int quotes = quoteLevel(format);
    // A rule across the page is a line of its own to the reader.
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
        if (mPre) {
            mOut += QStringLiteral("</pre>");
            mPre = false;
        }
        quoteTo(quotes);
        mOut += QStringLiteral("<hr>");
        return;
    }
    const bool pre = format.nonBreakableLines();
    if (mPre && (!pre || quotes != mQuotes)) {
        mOut += QStringLiteral("</pre>");
        mPre = false;
    }
    quoteTo(quotes);
    mHeading = format.headingLevel();
    if (pre) {
        // The lines of a <pre> are one element, a line break between each.
        if (mPre)
            mOut += QLatin1Char('\n');
        else
            mOut += QStringLiteral("<pre") + lineAttributes(format, quotes) + QLatin1Char('>');
        mPre = true;
        mHeading = 0;
        writeInline(block, block.text());
        return;
    }
    const QString name = mHeading > 0 ? QStringLiteral("h%1").arg(std::min(mHeading, 6))
                         : format.topMargin() == kParagraphMargin && format.bottomMargin() == kParagraphMargin
                             ? QStringLiteral("p")
                             : QStringLiteral("div");
    mOut += QLatin1Char('<') + name + lineAttributes(format, quotes) + QLatin1Char('>');
    writeLine(block);
    mOut += QStringLiteral("</") + name + QLatin1Char('>');
}

// A table the note holds stays a table: its cells are written where they stand, a cell
// spanning others once, with its spans.
void NoteMarkupWriter::writeTable(const QTextTable &table)
{
    closeGroups();
    closeListsTo(nullptr, -1);
    const QTextTableFormat format = table.format();
    QString tag = QStringLiteral("<table");
    if (format.border() >= 0.5)
        tag += QStringLiteral(" border=\"%1\"").arg(qRound(format.border()));
    // The reader's own spacing (2) and padding (0) are no attribute of the note's.
    if (qRound(format.cellSpacing()) != 2)
        tag += QStringLiteral(" cellspacing=\"%1\"").arg(qRound(format.cellSpacing()));
    if (qRound(format.cellPadding()) != 0)
        tag += QStringLiteral(" cellpadding=\"%1\"").arg(qRound(format.cellPadding()));
    if (format.width().type() == QTextLength::PercentageLength)
        tag += QStringLiteral(" width=\"%1%\"").arg(qRound(format.width().rawValue()));
    else if (format.width().type() == QTextLength::FixedLength)
        tag += QStringLiteral(" width=\"%1\"").arg(qRound(format.width().rawValue()));
    mOut += tag + QLatin1Char('>');
    for (int row = 0; row < table.rows(); ++row) {
        mOut += QStringLiteral("<tr>");
        for (int column = 0; column < table.columns(); ++column) {
            const QTextTableCell cell = table.cellAt(row, column);
            if (cell.isValid() && cell.row() == row && cell.column() == column)
                writeCell(cell);
        }
        mOut += QStringLiteral("</tr>");
    }
    mOut += QStringLiteral("</table>");
}

void NoteMarkupWriter::writeCell(const QTextTableCell &cell)
{
    mOut += QStringLiteral("<td");
    if (cell.rowSpan() > 1)
        mOut += QStringLiteral(" rowspan=\"%1\"").arg(cell.rowSpan());
    if (cell.columnSpan() > 1)
        mOut += QStringLiteral(" colspan=\"%1\"").arg(cell.columnSpan());
    if (const std::optional<QColor> colour = colourOf(cell.format(), QTextFormat::BackgroundBrush))
        mOut += QStringLiteral(" bgcolor=\"%1\"").arg(cssColour(*colour));
    mOut += QLatin1Char('>');
    const QList<Item> items = ::itemsOf(cell);
    // A cell of one plain line holds its text as it stands, as the phone writes it (a line of
    // its own inside the cell would take the cell's background as its own).
    if (items.size() == 1 && !items.first().frame && !items.first().block.textList()) {
        const QTextBlock block = items.first().block;
        const QTextBlockFormat format = block.blockFormat();
        if (format.headingLevel() == 0 && !format.nonBreakableLines() && lineAttributes(format, 0).isEmpty()
            && !std::binary_search(mStandIns.cbegin(), mStandIns.cend(), block.blockNumber())) {
            mHeading = 0;
            writeInline(block, block.text());
            if (block.text().endsWith(QChar::LineSeparator))
                mOut += QStringLiteral("<br>");
            mOut += QStringLiteral("</td>");
            return;
        }
    }
    // Else its lines are written as the note's are, inside it.
    const QList<OpenList> lists = std::exchange(mLists, {});
    const int quotes = std::exchange(mQuotes, 0);
    for (const Item &item : items)
        writeItem(item);
    closeGroups();
    closeListsTo(nullptr, -1);
    mLists = lists;
    mQuotes = quotes;
    mOut += QStringLiteral("</td>");
}

// Lists deeper than, or beside, the one a block belongs to end before it.
void NoteMarkupWriter::closeListsTo(const QTextList *list, int indent)
{
    while (!mLists.isEmpty() && mLists.last().list != list && mLists.last().indent >= indent) {
        mOut += mLists.last().closing;
        mLists.removeLast();
    }
}

void NoteMarkupWriter::writeLine(const QTextBlock &block)
{
    const QString line = block.text();
    // A line that is empty, or ends in a break, needs one <br> more to stay open.
    writeInline(block, line);
    if (line.isEmpty() || line.endsWith(QChar::LineSeparator))
        mOut += QStringLiteral("<br>");
}

void NoteMarkupWriter::writeInline(const QTextBlock &block, const QString &line)
{
    const Context context{mHeading, mPre, QGuiApplication::palette().link().color()};
    QStringList open;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        const QStringList wanted = openingTags(fragment.charFormat(), context);
        qsizetype shared = 0;
        while (shared < open.size() && shared < wanted.size() && open.at(shared) == wanted.at(shared))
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

void NoteMarkupWriter::writeText(const QTextFragment &fragment, const QString &line, qsizetype offset)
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
            mOut += mPre ? QStringLiteral("\t") : kTab;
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
            mOut += !mPre && needsHardSpace(line, offset + i) ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
            break;
        default:
            mOut += c;
        }
    }
}
