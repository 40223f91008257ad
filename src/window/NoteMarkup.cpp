#include "window/NoteMarkup.h"

#include "shell/MarkupRegions.h"
#include "shell/NoteText.h"
#include "shell/WrittenHTML.h"
#include "window/NoteMarkupWriter.h"

#include <QHash>
#include <QSet>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QVariantMap>

#include <algorithm>
#include <memory>

namespace {

using Item = NoteMarkupWriter::Item;

// The document property naming the body a document is about to show for editing.
constexpr char kEditedBody[] = "noteEditedBody";
constexpr char kPlanName[] = "noteWriteBack";

// What an edited note is written back from: parts of the body, from the first line the
// document marks to the next one's.
struct Region {
    qsizetype start = 0;
    qsizetype end = 0;
    QList<MarkupRegions::Part> parts; // none when the body could not be cut
    qsizetype firstBlock = -1;        // of the blocks WrittenHTML writes, the one it opens with
    QString written;                  // its lines as written when the body was opened
};

Region joined(Region a, const Region &b)
{
    a.end = b.end;
    a.parts += b.parts;
    return a;
}

// The body a document shows for editing, in regions, and how the document marks them: the
// first line of region n holds n as its user state.
class Plan : public QObject
{
public:
    QString body;
    QList<Region> regions; // the first holds what comes before any marked line
    QHash<int, qsizetype> byMark;
    QStringList blocks; // the blocks foretold for the body's written HTML

    QString textOf(const Region &region) const { return body.mid(region.start, region.end - region.start); }

    // The body as one region, its parts (when known) kept.
    void asOne()
    {
        Region one = regions.value(0);
        for (qsizetype i = 1; i < regions.size(); ++i)
            one = joined(one, regions.at(i));
        one.start = 0;
        one.end = body.size();
        regions = {one};
        byMark.clear();
    }
};

std::unique_ptr<Plan> planFor(const QString &body)
{
    auto plan = std::make_unique<Plan>();
    plan->setObjectName(QLatin1String(kPlanName));
    plan->body = body;
    plan->regions.append(Region{0, 0, {}, -1, {}});
    const std::optional<MarkupRegions::Cut> cut = MarkupRegions::cut(body);
    if (!cut) {
        plan->regions.first().end = body.size();
        return plan;
    }
    plan->blocks = cut->blocks;
    for (const MarkupRegions::Part &part : cut->parts) {
        if (part.opensRegion)
            plan->regions.append(Region{part.start, part.start, {}, part.firstBlock, {}});
        Region &region = plan->regions.last();
        region.parts.append(part);
        region.end = part.end;
    }
    return plan;
}

// The start tag that holds the mark of a block's first line: a list's first item, a table's
// caption or first cell, any other block's own.
qsizetype markedTag(const QString &html, const MarkupRegions::Block &block)
{
    QStringList names;
    if (block.name == QLatin1String("ul") || block.name == QLatin1String("ol"))
        names = {QStringLiteral("<li")};
    else if (block.name == QLatin1String("table"))
        names = {QStringLiteral("<caption"), QStringLiteral("<td"), QStringLiteral("<th")};
    else
        return block.start;
    qsizetype first = -1;
    const qsizetype end = block.end < 0 ? html.size() : block.end;
    for (const QString &name : names) {
        const QStringView within = QStringView(html).sliced(block.start, end - block.start);
        for (qsizetype at = within.indexOf(name); at >= 0; at = within.indexOf(name, at + 1)) {
            const QChar next = at + name.size() < within.size() ? within.at(at + name.size()) : QChar();
            if (next == QLatin1Char(' ') || next == QLatin1Char('>')) {
                if (first < 0 || block.start + at < first)
                    first = block.start + at;
                break;
            }
        }
    }
    return first;
}

// `html` (as WrittenHTML wrote it) with the first line of each region marked, when its blocks
// are those foretold; else the body is one region.
QString marked(const QString &html, Plan &plan)
{
    const QList<MarkupRegions::Block> blocks = MarkupRegions::blocksOf(html);
    QStringList names;
    for (const MarkupRegions::Block &block : blocks)
        names << block.name;
    if (plan.regions.size() < 2 || names != plan.blocks) {
        plan.asOne();
        return html;
    }
    QString out;
    out.reserve(html.size() + plan.regions.size() * 32);
    qsizetype copied = 0;
    for (qsizetype region = 1; region < plan.regions.size(); ++region) {
        const qsizetype at = markedTag(html, blocks.at(plan.regions.at(region).firstBlock));
        if (at < copied)
            continue;
        const qsizetype close = html.indexOf(QLatin1Char('>'), at);
        if (close < 0)
            break;
        const qsizetype style = QStringView(html).sliced(at, close - at).indexOf(QLatin1String(" style=\""));
        const bool styled = style >= 0;
        const qsizetype insertAt = styled ? at + style + 8 : close;
        out += QStringView(html).sliced(copied, insertAt - copied);
        out += styled ? QStringLiteral("-qt-user-state: %1; ").arg(region)
                      : QStringLiteral(" style=\"-qt-user-state: %1\"").arg(region);
        copied = insertAt;
        plan.byMark.insert(int(region), region);
    }
    out += QStringView(html).sliced(copied);
    return out;
}

QTextBlock firstLine(const Item &item)
{
    return item.frame ? item.frame->firstCursorPosition().block() : item.block;
}

// The document's items by region: an item whose first line is marked opens its region, any
// other belongs to the region before it. Marks out of order are no marks.
QList<QList<Item>> byRegion(const Plan &plan, const QList<Item> &items)
{
    QList<QList<Item>> regions(plan.regions.size());
    qsizetype current = 0;
    for (const Item &item : items) {
        const auto found = plan.byMark.constFind(firstLine(item).userState());
        if (found != plan.byMark.constEnd() && *found > current)
            current = *found;
        regions[current].append(item);
    }
    return regions;
}

QString plainTextOf(const QTextDocument &document, const QList<Item> &items)
{
    QString text;
    for (const Item &item : items) {
        if (!item.frame) {
            text += item.block.text();
            continue;
        }
        for (QTextBlock block = document.findBlock(item.frame->firstPosition());
             block.isValid() && block.position() <= item.frame->lastPosition(); block = block.next())
            text += block.text() + QLatin1Char('\n');
    }
    return text;
}

// Once the document holds the marked body: a region whose mark the document's reader did not
// keep joins the one before it; every region must hold the text of its parts, else the body
// is one region; then what each writes as is noted.
void settle(Plan &plan, const QTextDocument &document)
{
    const QList<Item> items = NoteMarkupWriter::itemsOf(document);
    QSet<int> marks;
    for (const Item &item : items)
        marks.insert(firstLine(item).userState());
    QList<Region> regions{plan.regions.first()};
    QHash<int, qsizetype> byMark;
    for (qsizetype region = 1; region < plan.regions.size(); ++region) {
        if (marks.contains(int(region)) && plan.byMark.contains(int(region))) {
            byMark.insert(int(region), regions.size());
            regions.append(plan.regions.at(region));
        } else {
            regions.last() = joined(regions.last(), plan.regions.at(region));
        }
    }
    plan.regions = regions;
    plan.byMark = byMark;
    QList<QList<Item>> held = byRegion(plan, items);
    for (qsizetype region = 0; region < plan.regions.size() && plan.regions.size() > 1; ++region) {
        QString seen;
        for (const MarkupRegions::Part &part : plan.regions.at(region).parts)
            seen += part.seen;
        if (seen != NoteText::kept(plainTextOf(document, held.at(region)))) {
            plan.asOne();
            held = byRegion(plan, items);
        }
    }
    NoteMarkupWriter writer(document);
    for (qsizetype region = 0; region < plan.regions.size(); ++region)
        plan.regions[region].written = writer.write(held.at(region));
}

// A region the person changed: its lines as the document writes them, where its first shown
// part was, and what no view shows of it kept in place.
QString rewritten(const Plan &plan, const Region &region, const QString &written)
{
    if (region.parts.isEmpty())
        return written;
    QString out;
    bool placed = false;
    for (const MarkupRegions::Part &part : region.parts) {
        if (!part.shown)
            out += plan.body.mid(part.start, part.end - part.start);
        else if (!placed)
            out += written;
        placed = placed || part.shown;
    }
    return placed ? out : out + written;
}

Plan *planOf(const QTextDocument &document)
{
    return dynamic_cast<Plan *>(document.findChild<QObject *>(QLatin1String(kPlanName), Qt::FindDirectChildrenOnly));
}

bool blank(const QString &written)
{
    return written.isEmpty() || written == QLatin1String("<div><br></div>");
}

} // namespace

QString NoteMarkup::fromDocument(const QTextDocument &document)
{
    NoteMarkupWriter writer(document);
    const QList<Item> items = NoteMarkupWriter::itemsOf(document);
    const auto *plan = planOf(document);
    if (!plan) {
        const QString written = writer.write(items);
        // An untouched blank note stays blank.
        return blank(written) ? QString() : written;
    }
    const QList<QList<Item>> held = byRegion(*plan, items);
    QString out;
    QString all;
    for (qsizetype i = 0; i < plan->regions.size(); ++i) {
        const Region &region = plan->regions.at(i);
        const QString written = writer.write(held.at(i));
        all += written;
        out += written == region.written ? plan->textOf(region) : rewritten(*plan, region, written);
    }
    // A note the person emptied is empty.
    return blank(all) ? QString() : out;
}

void NoteMarkup::editsBody(QTextDocument &document, const QString &body)
{
    document.setProperty(kEditedBody, body);
}

void NoteMarkup::show(QTextDocument &document, const WrittenHTML::Layout &shown)
{
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QVariantMap ownSizes;
    for (const WrittenHTML::Picture &picture : shown.pictures)
        ownSizes.insert(NoteMarkupWriter::pictureKey(picture.source, picture.shown.width(), picture.shown.height()),
                        picture.ownSize);
    document.setProperty(NoteMarkupWriter::kOwnPictureSizes, ownSizes);
    delete planOf(document);
    if (!shown.html) {
        document.setPlainText(shown.text);
        document.setUndoRedoEnabled(undo);
        return;
    }
    std::unique_ptr<Plan> plan;
    QString html = shown.text;
    if (const QVariant edited = document.property(kEditedBody); edited.isValid()) {
        plan = planFor(edited.toString());
        html = marked(html, *plan);
    }
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.text().endsWith(QChar::LineSeparator))
            continue;
        QTextCursor cursor(block);
        cursor.setPosition(block.position() + block.length() - 2);
        cursor.deleteChar();
        QTextBlockFormat held;
        held.setProperty(NoteMarkupWriter::kHeldOpen, true);
        cursor.mergeBlockFormat(held);
    }
    if (plan) {
        settle(*plan, document);
        plan.release()->setParent(&document);
    }
    document.setUndoRedoEnabled(undo);
}

void NoteMarkup::setMarkup(QTextDocument &document, const QString &markup)
{
    show(document, WrittenHTML::forLayout(markup, true, false));
}
