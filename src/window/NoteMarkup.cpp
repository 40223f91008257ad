#include "window/NoteMarkup.h"

#include "shell/MarkupRegions.h"
#include "shell/MarkupSplice.h"
#include "shell/NoteText.h"
#include "shell/WrittenHTML.h"
#include "window/NoteMarkupWriter.h"

#include <QHash>
#include <QRegularExpression>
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
    QString shown;                    // their text then (shownTextOf)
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
    plan->regions.append(Region{0, 0, {}, -1, {}, {}});
    const std::optional<MarkupRegions::Cut> cut = MarkupRegions::cut(body);
    if (!cut) {
        plan->regions.first().end = body.size();
        return plan;
    }
    plan->blocks = cut->blocks;
    for (const MarkupRegions::Part &part : cut->parts) {
        if (part.opensRegion)
            plan->regions.append(Region{part.start, part.start, {}, part.firstBlock, {}, {}});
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

// The text of a document's items as MarkupSplice takes it (a U+2029 after each line), and the
// line each part of it is.
struct ShownText {
    QString text;
    QList<std::pair<qsizetype, QTextBlock>> lines; // where each line starts in `text`

    QTextBlock lineAt(qsizetype at) const
    {
        const auto after = std::upper_bound(lines.cbegin(), lines.cend(), at,
                                            [](qsizetype i, const auto &line) { return i < line.first; });
        return after == lines.cbegin() ? QTextBlock() : std::prev(after)->second;
    }
    QTextCharFormat formatAt(qsizetype at) const
    {
        const auto after = std::upper_bound(lines.cbegin(), lines.cend(), at,
                                            [](qsizetype i, const auto &line) { return i < line.first; });
        if (after == lines.cbegin())
            return {};
        const QTextBlock block = std::prev(after)->second;
        const int position = block.position() + int(at - std::prev(after)->first);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().contains(position))
                return it.fragment().charFormat();
        }
        return block.charFormat();
    }
};

ShownText shownTextOf(const QTextDocument &document, const QList<Item> &items)
{
    ShownText out;
    const auto add = [&](const QTextBlock &block) {
        out.lines.append({out.text.size(), block});
        out.text += block.text();
        out.text += QChar(QChar::ParagraphSeparator);
    };
    for (const Item &item : items) {
        if (!item.frame) {
            add(item.block);
            continue;
        }
        for (QTextBlock block = document.findBlock(item.frame->firstPosition());
             block.isValid() && block.position() <= item.frame->lastPosition(); block = block.next())
            add(block);
    }
    return out;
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
    for (qsizetype region = 0; region < plan.regions.size(); ++region) {
        plan.regions[region].written = writer.write(held.at(region));
        plan.regions[region].shown = shownTextOf(document, held.at(region)).text;
    }
}

// A region whose text alone the person changed: its own markup with the text changed in it,
// every tag and attribute as it was spelled.
std::optional<QString> spliced(const Plan &plan, const Region &region, const ShownText &now)
{
    const auto keepsSpaces = [&](qsizetype at) { return now.lineAt(at).blockFormat().nonBreakableLines(); };
    const auto formattedAs = [&](qsizetype at, qsizetype length, qsizetype like) {
        const QTextCharFormat format = now.formatAt(like);
        for (qsizetype i = at; i < at + length; ++i) {
            if (now.formatAt(i) != format)
                return false;
        }
        return true;
    };
    return MarkupSplice::spliced(plan.textOf(region), region.shown, now.text, keepsSpaces, formattedAs);
}

// What a document holds, as the writer writes it: two documents that write the same are the
// same note. A picture is its name: the sizes it is drawn at are the view's.
QString writtenWhole(const QTextDocument &document)
{
    static const QRegularExpression kPictureSizes(QStringLiteral("<img src=\"([^\"]*)\"[^>]*>"));
    NoteMarkupWriter writer(document);
    return writer.write(NoteMarkupWriter::itemsOf(document)).replace(kPictureSizes, QStringLiteral("<img src=\"\\1\">"));
}

// Whether `body` reads into what `document` holds (`written`, writtenWhole of it).
bool readsAs(const QString &body, const QTextDocument &document, const QString &written)
{
    QTextDocument read;
    read.setDefaultFont(document.defaultFont());
    read.setDefaultStyleSheet(document.defaultStyleSheet());
    NoteMarkup::setMarkup(read, body);
    return writtenWhole(read) == written;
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
    QStringList parts;
    QHash<qsizetype, QString> splices; // by region
    QString all;
    for (qsizetype i = 0; i < plan->regions.size(); ++i) {
        const Region &region = plan->regions.at(i);
        const QString written = writer.write(held.at(i));
        all += written;
        if (written == region.written) {
            parts << plan->textOf(region);
            continue;
        }
        parts << rewritten(*plan, region, written);
        if (const std::optional<QString> splice = spliced(*plan, region, shownTextOf(document, held.at(i))))
            splices.insert(i, *splice);
    }
    // A note the person emptied is empty.
    if (blank(all))
        return QString();
    if (splices.isEmpty())
        return parts.join(QString());
    // A region is written from the document only where its markup with the text changed in it
    // does not read as what the person sees: each splice is read back before it is kept.
    const QString whole = writtenWhole(document);
    QStringList trial = parts;
    for (auto it = splices.cbegin(); it != splices.cend(); ++it)
        trial[it.key()] = it.value();
    if (readsAs(trial.join(QString()), document, whole))
        return trial.join(QString());
    if (splices.size() == 1)
        return parts.join(QString());
    // Each on its own, a few at most: reading back costs what opening the note did.
    constexpr int kMaxTrials = 4;
    QList<qsizetype> changed = splices.keys();
    std::sort(changed.begin(), changed.end());
    for (qsizetype i = 0; i < changed.size() && i < kMaxTrials; ++i) {
        trial = parts;
        trial[changed.at(i)] = splices.value(changed.at(i));
        if (readsAs(trial.join(QString()), document, whole))
            parts = trial;
    }
    return parts.join(QString());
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
