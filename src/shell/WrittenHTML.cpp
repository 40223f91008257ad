#include "shell/WrittenHTML.h"

#include "shell/HTMLElements.h"
#include "shell/HTMLParse.h"
#include "shell/LayoutEstimate.h"
#include "shell/TextShape.h"

#include <QCoreApplication>
#include <QList>
#include <QRegularExpression>

#include <libxml/tree.h>

namespace {

using HTMLElements::Role;

// The parser ends the text at a NUL, which a note may hold (the phone keeps it): it stands in
// the parser's input as a noncharacter no note holds (one that does gives it up) and is put
// back where we write text.
constexpr char16_t kNulStandIn = 0xFDD0;

QString withNul(QString text)
{
    return text.replace(QChar(kNulStandIn), QChar(0));
}

bool breaksLine(QChar c)
{
    return TextShape::breaksWord(c.unicode());
}

// The length of the unbroken run `c` ends; a surrogate pair counts once.
qsizetype runAfter(qsizetype run, QChar c, bool preformatted)
{
    if (preformatted ? c == QLatin1Char('\n') : breaksLine(c))
        return 0;
    return c.isLowSurrogate() ? run : run + 1;
}

QString utf8(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

bool blank(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace())
            return false;
    }
    return true;
}

bool isText(xmlNodePtr node)
{
    return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE;
}

// Walks the children of `root` in document order without recursing, so no depth of the tree
// can exhaust the stack: enter(node) answers whether to go into an element's children,
// leave(node) follows its last child, text(node) is called for each text.
template <typename Visitor>
bool walk(xmlNodePtr root, Visitor &visitor)
{
    if (!root)
        return true;
    xmlNodePtr node = root->children;
    while (node) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            const std::optional<bool> entered = visitor.enter(node);
            if (!entered)
                return false;
            descend = *entered;
            if (descend && node->children) {
                node = node->children;
                continue;
            }
            if (descend && !visitor.leave(node))
                return false;
        } else if (isText(node) && !visitor.text(node)) {
            return false;
        }
        while (node && !node->next && node->parent != root) {
            node = node->parent;
            if (!visitor.leave(node))
                return false;
        }
        node = node ? node->next : nullptr;
    }
    return true;
}

// Whether the parser ends an open element named `open` where a start tag named `started`
// follows in it (a table or a paragraph ends a link, a link ends a link): it does so only to the
// element it is in, so a tree may hold such a pair apart, with an element we leave out between.
// Asked of the parser itself, once for each pair.
bool endsAtStart(const QString &started, const QString &open)
{
    thread_local QHash<QString, bool> known;
    const QString key = started + QLatin1Char(' ') + open;
    const auto found = known.constFind(key);
    if (found != known.constEnd())
        return *found;
    const HTMLParse::Parsed parsed =
        HTMLParse::parse(QStringLiteral("<%1><%2>").arg(open, started).toLatin1());
    const xmlNodePtr root = HTMLParse::contentRoot(parsed.document.get());
    xmlNodePtr outer = root ? root->children : nullptr;
    while (outer && outer->type != XML_ELEMENT_NODE)
        outer = outer->next;
    bool inside = false;
    for (xmlNodePtr child = outer ? outer->children : nullptr; child && !inside; child = child->next)
        inside = child->type == XML_ELEMENT_NODE && utf8(child->name) == started;
    return known.insert(key, !inside).value();
}

// Writes the tree again as HTML the views keep, and adds up what laying it out costs; stops
// as soon as a bound is passed.
// A style that keeps the text's line breaks: each is a line of its own, as in <pre>.
bool keepsLineBreaks(const QString &style)
{
    static const QRegularExpression kKept(QStringLiteral("(^|;)\\s*white-space:\\s*pre(-wrap|-line)?\\s*(;|$)"),
                                          QRegularExpression::CaseInsensitiveOption);
    return kKept.match(style).hasMatch();
}

// A style that keeps lines unbroken but where the text breaks them.
bool keepsLinesWhole(const QString &style)
{
    static const QRegularExpression kWhole(QStringLiteral("(^|;)\\s*white-space:\\s*pre\\s*(;|$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    return kWhole.match(style).hasMatch();
}

class Writer
{
public:
    explicit Writer(const WrittenHTML::PictureSizer &pictures) : mPictureSizer(pictures) {}

    std::optional<bool> enter(xmlNodePtr node)
    {
        HTMLElements::Element element = HTMLElements::element(reinterpret_cast<const char *>(node->name));
        if (element.role == Role::Hidden)
            return false;
        if (!placedRight(element))
            element.role = Role::Unknown;
        Frame frame;
        frame.role = element.role;
        frame.style = style();
        if (element.role == Role::Unknown) {
            mFrames.append(frame);
            return true;
        }
        if (!reopen())
            return std::nullopt;
        if (isPartOfTable(element.role))
            closeStrayCell();
        else if (!strayCell())
            return std::nullopt;
        endBefore(element.name);
        if (++mElements > WrittenHTML::kMaxElements)
            return std::nullopt;
        const bool picture = element.name == QLatin1String("img");
        QString tag = QLatin1Char('<') + element.name;
        QString sizes; // a picture's size attributes, as written
        QString source;
        LayoutEstimate::Attributes kept;
        int area = 1;
        for (xmlAttrPtr attribute = node->properties; attribute; attribute = attribute->next) {
            xmlChar *raw = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
            // A NUL in a value means nothing there, and its stand-in would read back as
            // another character: it is left out.
            const QString value = utf8(raw).remove(QChar(kNulStandIn));
            xmlFree(raw);
            const char *name = reinterpret_cast<const char *>(attribute->name);
            const std::optional<QString> written = HTMLElements::attribute(element.name, name, value);
            if (!written)
                continue;
            const QString keptValue = written->mid(qstrlen(name) + 2).chopped(1);
            kept.append({QLatin1String(name), keptValue});
            if (picture && qstrcmp(name, "src") == 0)
                source = value;
            if (picture && (qstrcmp(name, "width") == 0 || qstrcmp(name, "height") == 0 || qstrcmp(name, "style") == 0))
                sizes += QLatin1Char(' ') + *written;
            else
                tag += QLatin1Char(' ') + *written;
            if (element.role == Role::Cell && (qstrcmp(name, "colspan") == 0 || qstrcmp(name, "rowspan") == 0))
                area *= HTMLElements::span(value);
            if (qstrcmp(name, "style") == 0) {
                // Line breaks kept are lines of their own; where lines are also kept whole,
                // they break only there.
                frame.breaksKept = keepsLineBreaks(keptValue);
                frame.preformatted = keepsLinesWhole(keptValue);
            }
        }
        frame.style = LayoutEstimate::styleOf(element.name, kept, frame.style);
        if (picture) {
            writePicture(tag, sizes, source, kept);
        } else {
            mOut += tag + QLatin1Char('>');
            if (element.role != Role::Inline)
                mEstimate.block(element.name, kept, frame.style);
        }
        if (mEstimate.past())
            return std::nullopt;
        if (element.role == Role::Void || element.role == Role::LineBreak) {
            if (element.role == Role::LineBreak)
                mRun = 0;
            return add(1) ? std::optional<bool>(false) : std::nullopt;
        }
        frame.name = element.name;
        frame.opening = tag + QLatin1Char('>');
        frame.closing = QStringLiteral("</") + element.name + QLatin1Char('>');
        frame.preformatted = frame.preformatted || element.name == QLatin1String("pre");
        frame.breaksKept = frame.breaksKept || frame.preformatted;
        frame.cost = area - 1; // the grid cells a span takes beyond its own
        if (frame.preformatted)
            ++mPreformatted;
        if (frame.breaksKept)
            ++mBreaksKept;
        if (element.role != Role::Inline)
            mRun = 0;
        if (element.role == Role::Table && ++mTables > WrittenHTML::kMaxTableNesting)
            return std::nullopt;
        if (++mDepth > WrittenHTML::kMaxNesting)
            return std::nullopt;
        mFrames.append(frame);
        return true;
    }

    bool leave(xmlNodePtr)
    {
        Frame frame = mFrames.takeLast();
        if (frame.role == Role::Unknown)
            return add(frame.cost);
        if (!frame.endedEarly) {
            if (!frame.strayClosing.isEmpty())
                mOut += frame.strayClosing;
            mOut += frame.closing;
        }
        --mDepth;
        if (frame.preformatted)
            --mPreformatted;
        if (frame.breaksKept)
            --mBreaksKept;
        if (frame.role != Role::Inline)
            mRun = 0;
        if (frame.role == Role::Table) {
            --mTables;
            return add(WrittenHTML::kTableFactor * frame.cost + 1);
        }
        return add(frame.cost + 1);
    }

    bool text(xmlNodePtr node)
    {
        const QString text = utf8(node->content);
        if (text.isEmpty())
            return true;
        const Frame *written = writtenParent();
        if (written && isTableContext(written->role)) {
            // White space between rows and cells is no content of the table.
            if (blank(text))
                return true;
            if (!strayCell())
                return false;
        }
        if (!reopen())
            return false;
        // Inside a table each character an unbroken run grows by costs as much as the run
        // is long, so a run costs the square of its length.
        qint64 runCost = 0;
        for (const QChar c : text) {
            const qsizetype before = mRun;
            mRun = runAfter(mRun, c, mPreformatted > 0);
            if (mRun > WrittenHTML::kMaxLine)
                return false;
            if (mTables > 0 && mRun > before)
                runCost += 2 * mRun - 1;
        }
        mOut += HTMLElements::escaped(withNul(text));
        mEstimate.text(text, style(), mBreaksKept > 0, layouts());
        if (mEstimate.past())
            return false;
        return add(1 + text.size() / WrittenHTML::kTextUnit + runCost / WrittenHTML::kCellRunSquare);
    }

    QString written() const { return mOut; }
    QList<WrittenHTML::Picture> pictures() const { return mPictures; }
    LayoutEstimate::Verdict verdict() const { return mEstimate.verdict(mCost); }

private:
    struct Frame {
        Role role = Role::Unknown;
        QString closing;
        QString strayClosing; // the row or cell opened for content a table holds outside its cells
        qint64 cost = 0;
        bool preformatted = false; // lines break only where the text does
        bool breaksKept = false;   // the text's line breaks are lines of their own
        LayoutEstimate::Style style;
        QString name;
        QString opening;
        // Ended before a start tag that would end it where it stands (endsAtStart), and opened
        // again for what it holds after that element.
        bool endedEarly = false;
    };

    // Before a start tag the parser would end the element it is in for (and then the one
    // that element is in, and so on), those elements end here: written again, the HTML reads
    // as the tree we wrote.
    void endBefore(const QString &started)
    {
        for (qsizetype i = mFrames.size() - 1; i >= 0; --i) {
            Frame &frame = mFrames[i];
            // What is not written, or already ended, is not where the start tag stands.
            if (frame.role == Role::Unknown || frame.endedEarly)
                continue;
            if (!frame.strayClosing.isEmpty() || !endsAtStart(started, frame.name))
                return;
            mOut += frame.closing;
            frame.endedEarly = true;
        }
    }

    // What comes after such an element inside the elements ended before it is in them again:
    // the innermost, and those around it that what is opened inside them would not end
    // (reopened, they would be ended again at once). Each opened again is one element more of
    // what is written, weighed as one; false once that is past a bound.
    bool reopen()
    {
        QList<qsizetype> ended; // innermost first
        for (qsizetype i = mFrames.size() - 1; i >= 0; --i) {
            if (mFrames.at(i).role == Role::Unknown)
                continue;
            if (!mFrames.at(i).endedEarly)
                break;
            ended.append(i);
        }
        if (ended.isEmpty())
            return true;
        QList<qsizetype> opened{ended.first()};
        for (qsizetype i = 1; i < ended.size(); ++i) {
            if (!endsAtStart(mFrames.at(opened.last()).name, mFrames.at(ended.at(i)).name))
                opened.append(ended.at(i));
        }
        endBefore(mFrames.at(opened.last()).name);
        for (qsizetype i = opened.size() - 1; i >= 0; --i) {
            Frame &frame = mFrames[opened.at(i)];
            mOut += frame.opening;
            frame.endedEarly = false;
            if (++mElements > WrittenHTML::kMaxElements || !add(1))
                return false;
        }
        return true;
    }

    // An <img>, read with a sizer: written with the size it is drawn at (the document then
    // never needs the file to find it) and weighed by its pixels; one whose file the sizer does
    // not find is drawn as a placeholder of the size the body gives it. Read without one, it
    // keeps the size it was given.
    void writePicture(const QString &tag, const QString &sizes, const QString &source, const LayoutEstimate::Attributes &kept)
    {
        if (!mPictureSizer) {
            mOut += tag + sizes + QLatin1Char('>');
            mEstimate.picture(kept);
            return;
        }
        const std::optional<QSize> stored = source.trimmed().isEmpty() ? std::nullopt : mPictureSizer(source);
        const QSize shown = LayoutEstimate::shownSize(stored ? *stored : LayoutEstimate::kMissingPicture, kept);
        mOut += tag + QStringLiteral(" width=\"%1\" height=\"%2\">").arg(shown.width()).arg(shown.height());
        mPictures.append({source, stored ? *stored : QSize(), shown, sizes});
        if (stored)
            mEstimate.picture(shown);
        else
            mEstimate.placeholder(shown);
    }

    // The font of the text written now.
    LayoutEstimate::Style style() const { return mFrames.isEmpty() ? LayoutEstimate::Style() : mFrames.last().style; }

    static bool isPartOfTable(Role role)
    {
        return role == Role::RowGroup || role == Role::Caption || role == Role::Row || role == Role::Cell;
    }

    static bool isTableContext(Role role)
    {
        return role == Role::Table || role == Role::RowGroup || role == Role::Row;
    }

    // The nearest ancestor we write, past those whose tags are dropped.
    Frame *writtenParent()
    {
        for (qsizetype i = mFrames.size() - 1; i >= 0; --i) {
            if (mFrames[i].role != Role::Unknown)
                return &mFrames[i];
        }
        return nullptr;
    }

    // Rows in tables, cells in rows, items in lists, as the text document takes them; one
    // placed elsewhere loses its tags, so the document never moves it somewhere else.
    bool placedRight(const HTMLElements::Element &element)
    {
        const Frame *parent = writtenParent();
        const Role context = parent ? parent->role : Role::Unknown;
        switch (element.role) {
        case Role::Cell:
            return context == Role::Row;
        case Role::Row:
            return context == Role::Table || context == Role::RowGroup;
        case Role::RowGroup:
        case Role::Caption:
            return context == Role::Table;
        case Role::ListItem:
            return context == Role::List;
        default:
            break;
        }
        if (element.name == QLatin1String("dt") || element.name == QLatin1String("dd"))
            return parent && parent->closing == QLatin1String("</dl>");
        return true;
    }

    // Content a table or row holds outside its cells gets a cell of its own (and a row),
    // opened before it and closed before the table's next part.
    bool strayCell()
    {
        Frame *parent = writtenParent();
        if (!parent || !isTableContext(parent->role) || !parent->strayClosing.isEmpty())
            return true;
        const bool row = parent->role != Role::Row;
        mOut += row ? QStringLiteral("<tr><td>") : QStringLiteral("<td>");
        parent->strayClosing = row ? QStringLiteral("</td></tr>") : QStringLiteral("</td>");
        mElements += row ? 2 : 1;
        mDepth += row ? 2 : 1;
        mRun = 0;
        return mElements <= WrittenHTML::kMaxElements && mDepth <= WrittenHTML::kMaxNesting && add(row ? 2 : 1);
    }

    void closeStrayCell()
    {
        Frame *parent = writtenParent();
        if (!parent || parent->strayClosing.isEmpty())
            return;
        mOut += parent->strayClosing;
        mDepth -= parent->strayClosing.count(QLatin1Char('/'));
        parent->strayClosing.clear();
    }

    // How many times the text inside the open tables is laid out.
    qint64 layouts() const
    {
        qint64 layouts = 1;
        for (int table = 0; table < mTables; ++table)
            layouts *= WrittenHTML::kTableFactor;
        return layouts;
    }

    // What a node cost, added to what its parent holds; false once anything is past the bound
    // (a part can only cost its table more).
    bool add(qint64 cost)
    {
        qint64 &total = mFrames.isEmpty() ? mCost : mFrames.last().cost;
        total += cost;
        return total <= WrittenHTML::kMaxLayoutCost;
    }

    QString mOut;
    QList<Frame> mFrames;
    qint64 mCost = 0;
    int mElements = 0;
    int mDepth = 0;
    int mTables = 0;
    int mPreformatted = 0;
    int mBreaksKept = 0;
    qsizetype mRun = 0;
    const WrittenHTML::PictureSizer &mPictureSizer;
    QList<WrittenHTML::Picture> mPictures;
    LayoutEstimate mEstimate;
};

// The text of a tree, as flattened() gives it.
class TextCollector
{
public:
    explicit TextCollector(QString &text) : mText(text) {}

    std::optional<bool> enter(xmlNodePtr node)
    {
        const HTMLElements::Element element = HTMLElements::element(reinterpret_cast<const char *>(node->name));
        switch (element.role) {
        case Role::Hidden:
            return false;
        case Role::LineBreak:
            newLine(true);
            return false;
        case Role::Cell:
            mSpace = true;
            return true;
        case Role::Inline:
        case Role::Unknown:
        case Role::Void:
            return true;
        default:
            newLine(false);
            return true;
        }
    }

    bool leave(xmlNodePtr node)
    {
        const Role role = HTMLElements::element(reinterpret_cast<const char *>(node->name)).role;
        if (role == Role::Cell)
            mSpace = true;
        else if (role != Role::Inline && role != Role::Unknown && role != Role::Void)
            newLine(false);
        return true;
    }

    bool text(xmlNodePtr node)
    {
        const QString text = utf8(node->content);
        for (const QChar c : text) {
            if (c == QChar(kNulStandIn))
                continue;
            if (c.isSpace() && c != QChar::Nbsp) {
                mSpace = true;
            } else if (c.unicode() >= 0x20 && c.unicode() != 0x7f) {
                if (mSpace && !mText.isEmpty() && !mText.endsWith(QLatin1Char('\n')))
                    mText += QLatin1Char(' ');
                mSpace = false;
                mText += c;
            }
        }
        return true;
    }

private:
    // A block starts a line; <br> ends one, so two make an empty line (never more than one).
    void newLine(bool lineBreak)
    {
        mSpace = false;
        if (!mText.isEmpty() && !mText.endsWith(lineBreak ? QLatin1String("\n\n") : QLatin1String("\n")))
            mText += QLatin1Char('\n');
    }

    QString &mText;
    bool mSpace = false;
};

QByteArray parserInput(QStringView html)
{
    QString text = html.toString();
    text.replace(QChar(kNulStandIn), QChar(QChar::ReplacementCharacter));
    text.replace(QChar(0), QChar(kNulStandIn));
    return text.toUtf8();
}

QString textOf(const QByteArray &bytes, HTMLParse::Parsed parsed)
{
    QString text;
    // Too deep for one reading: the rest is read on its own.
    HTMLParse::readInPieces(bytes, std::move(parsed), [&](const HTMLParse::Parsed &piece) {
        TextCollector collector(text);
        walk(HTMLParse::contentRoot(piece.document.get()), collector);
    });
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return WrittenHTML::wrapped(text);
}

struct Converted {
    std::optional<QString> html;
    QString flattened; // when there is no html, or its layout is doubtful
    bool doubtful = false;
    QList<WrittenHTML::Picture> pictures;
};

Converted convert(QStringView body, bool wantFlattened, const WrittenHTML::PictureSizer &pictures = {})
{
    const QByteArray bytes = parserInput(body);
    HTMLParse::Parsed parsed = HTMLParse::parse(bytes);
    if (parsed.stoppedAt < 0) {
        Writer writer(pictures);
        if (walk(HTMLParse::contentRoot(parsed.document.get()), writer)) {
            const bool doubtful = writer.verdict() != LayoutEstimate::Verdict::Cheap;
            return {writer.written(), doubtful && wantFlattened ? textOf(bytes, std::move(parsed)) : QString(), doubtful,
                    writer.pictures()};
        }
    }
    if (!wantFlattened)
        return {};
    return {std::nullopt, textOf(bytes, std::move(parsed)), false, {}};
}

} // namespace

std::optional<QString> WrittenHTML::rewritten(QStringView html)
{
    return convert(html, false).html;
}

QString WrittenHTML::flattened(QStringView html)
{
    const QByteArray bytes = parserInput(html);
    return textOf(bytes, HTMLParse::parse(bytes));
}

bool WrittenHTML::plainFits(QStringView text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = runAfter(run, c, false);
        if (run > kMaxLine)
            return false;
    }
    return true;
}

QString WrittenHTML::wrapped(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / kMaxLine + 1);
    qsizetype run = 0;
    for (const QChar c : text) {
        run = runAfter(run, c, false);
        if (run > kMaxLine) {
            out += QLatin1Char('\n');
            run = 1;
        }
        out += c;
    }
    return out;
}

QString WrittenHTML::Layout::asHTML() const
{
    return html ? text : text.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>"));
}

WrittenHTML::Layout WrittenHTML::forLayout(const QString &body, bool markup, bool notice, const PictureSizer &pictures)
{
    const QString above = notice ? flattenedNotice() + QStringLiteral("\n\n") : QString();
    bool partial = false;
    const auto flattenedLayout = [&](QStringView text) {
        const QString broken = TextShape::broken(text, kMaxFlattened);
        partial = broken != text;
        return above + broken;
    };
    if (!markup) {
        // A plain body's paragraphs are its lines.
        LayoutEstimate estimate;
        estimate.text(body, {}, true);
        const LayoutEstimate::Verdict verdict = estimate.verdict(body.size() / kTextUnit);
        if (!plainFits(body) || verdict == LayoutEstimate::Verdict::Past) {
            const QString text = wrapped(body);
            const QString shown = flattenedLayout(text);
            return {shown, false, true, false, {}, partial || text != body, false, {}};
        }
        if (verdict == LayoutEstimate::Verdict::Doubtful) {
            const QString fallback = flattenedLayout(body);
            return {body, false, false, true, fallback, false, partial, {}};
        }
        return {body, false, false, false, {}, false, false, {}};
    }
    Converted converted = convert(body, true, pictures);
    if (!converted.html) {
        const QString shown = flattenedLayout(converted.flattened);
        return {shown, false, true, false, {}, partial, false, {}};
    }
    if (converted.doubtful) {
        const QString fallback = flattenedLayout(converted.flattened);
        return {*converted.html, true, false, true, fallback, false, partial, converted.pictures};
    }
    return {*converted.html, true, false, false, {}, false, false, converted.pictures};
}

QString WrittenHTML::flattenedNotice()
{
    return QCoreApplication::translate("WrittenHTML",
                                       "This note is shown without its formatting: laying it out as it is would "
                                       "take too long.");
}
