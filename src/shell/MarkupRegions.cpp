#include "shell/MarkupRegions.h"

#include "shell/AttributeValue.h"
#include "shell/HTMLElements.h"
#include "shell/HTMLParse.h"
#include "shell/NoteText.h"

#include <QByteArray>
#include <QHash>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <vector>

namespace {

using AttributeValue::isBlank;
using HTMLElements::Role;
using MarkupRegions::Part;

// ---- The body's tokens, as libxml2's HTML parser tells them apart ----

enum class Kind { Text, StartTag, EndTag, Other };

struct Token {
    Kind kind = Kind::Text;
    qsizetype start = 0;
    qsizetype end = 0;    // past its last character
    qsizetype close = -1; // a start tag's ">" (or the "/" of "/>"), where the parser reports it
    QByteArray name;      // a tag's, lower case
};

bool isLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isNameStart(QChar c)
{
    return isLetter(c) || c == QLatin1Char('_') || c == QLatin1Char(':') || c == QLatin1Char('.');
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
}

class Tokenizer
{
public:
    explicit Tokenizer(QStringView text) : mText(text) {}

    bool atEnd() const { return mAt >= mText.size(); }

    Token next()
    {
        Token token;
        token.start = mAt;
        if (mRaw) {
            // The content of a script or style: up to "</" and a letter.
            mRaw = false;
            while (mAt < mText.size() && !(at(0) == QLatin1Char('<') && at(1) == QLatin1Char('/') && isLetter(at(2))))
                ++mAt;
            token.end = mAt;
            if (token.end > token.start)
                return token;
            token.start = mAt;
        }
        if (at(0) != QLatin1Char('<')) {
            while (mAt < mText.size() && at(0) != QLatin1Char('<'))
                ++mAt;
            token.end = mAt;
            return token;
        }
        if (startsWith(u"<!--")) {
            const qsizetype end = mText.indexOf(u"-->", mAt + 4);
            mAt = end < 0 ? mText.size() : end + 3;
            return other(token);
        }
        if (at(1) == QLatin1Char('!') && mText.sliced(mAt + 2).startsWith(u"doctype", Qt::CaseInsensitive)) {
            skipPast(QLatin1Char('>'));
            return other(token);
        }
        if (at(1) == QLatin1Char('?')) {
            skipPast(QLatin1Char('>'));
            return other(token);
        }
        if (at(1) == QLatin1Char('/')) {
            mAt += 2;
            token.kind = Kind::EndTag;
            token.name = name();
            if (token.name.isEmpty()) {
                // The parser passes over "</" that no name follows.
                token.kind = Kind::Other;
                token.end = mAt;
                return token;
            }
            while (mAt < mText.size() && isBlank(at(0)))
                ++mAt;
            if (at(0) == QLatin1Char('>'))
                ++mAt;
            token.end = mAt;
            return token;
        }
        if (!isLetter(at(1))) {
            ++mAt; // a "<" of the text
            while (mAt < mText.size() && at(0) != QLatin1Char('<'))
                ++mAt;
            token.end = mAt;
            return token;
        }
        ++mAt;
        token.kind = Kind::StartTag;
        token.name = name();
        attributes(token);
        if (!token.name.isEmpty() && (token.name == "script" || token.name == "style") && token.close >= 0
            && at(-1) == QLatin1Char('>') && at(-2) != QLatin1Char('/'))
            mRaw = true;
        token.end = mAt;
        return token;
    }

private:
    QChar at(qsizetype offset) const
    {
        const qsizetype i = mAt + offset;
        return i >= 0 && i < mText.size() ? mText.at(i) : QChar();
    }
    bool startsWith(QStringView s) const { return mText.sliced(mAt).startsWith(s); }
    void skipPast(QChar c)
    {
        const qsizetype end = mText.indexOf(c, mAt);
        mAt = end < 0 ? mText.size() : end + 1;
    }
    Token other(Token token)
    {
        token.kind = Kind::Other;
        token.end = mAt;
        return token;
    }

    QByteArray name()
    {
        QByteArray out;
        if (mAt >= mText.size() || !isNameStart(at(0)))
            return out;
        for (; mAt < mText.size() && isNameChar(at(0)); ++mAt)
            out += char(at(0).toLower().unicode());
        return out;
    }

    // The attributes of a start tag, as the parser reads them, up to its ">" or "/>".
    void attributes(Token &token)
    {
        for (;;) {
            while (mAt < mText.size() && isBlank(at(0)))
                ++mAt;
            if (mAt >= mText.size())
                return;
            if (at(0) == QLatin1Char('>')) {
                token.close = mAt++;
                return;
            }
            if (at(0) == QLatin1Char('/') && at(1) == QLatin1Char('>')) {
                token.close = mAt;
                mAt += 2;
                return;
            }
            if (!isNameStart(at(0))) {
                // A bogus attribute is passed over up to the next blank or the tag's end.
                while (mAt < mText.size() && !isBlank(at(0)) && at(0) != QLatin1Char('>')
                       && !(at(0) == QLatin1Char('/') && at(1) == QLatin1Char('>')))
                    ++mAt;
                continue;
            }
            while (mAt < mText.size() && isNameChar(at(0)))
                ++mAt;
            while (mAt < mText.size() && isBlank(at(0)))
                ++mAt;
            if (at(0) != QLatin1Char('='))
                continue;
            mAt = AttributeValue::end(mText, mAt + 1);
        }
    }

    QStringView mText;
    qsizetype mAt = 0;
    bool mRaw = false;
};

// ---- What WrittenHTML writes at the top for a node ----

bool opensBlock(Role role)
{
    return role == Role::Block || role == Role::List || role == Role::Table;
}

bool blank(const xmlChar *text)
{
    for (const xmlChar *c = text; c && *c; ++c) {
        if (!isBlank(QChar(char16_t(*c))))
            return false;
    }
    return true;
}

// What WrittenHTML writes at the top of the body for `node`: the names of its blocks, whether
// anything of it is shown, and whether the first thing shown is a block.
struct Written {
    QStringList blocks;
    bool shown = false;
    std::optional<bool> firstIsBlock;
};

// An element placed where WrittenHTML drops its tags, keeping its content: at the top, where
// nothing it writes holds it.
bool misplacedAtTop(const HTMLElements::Element &element)
{
    switch (element.role) {
    case Role::Cell:
    case Role::Row:
    case Role::RowGroup:
    case Role::Caption:
    case Role::ListItem:
        return true;
    default:
        return element.name == QLatin1String("dt") || element.name == QLatin1String("dd");
    }
}

void writtenAtTop(xmlNodePtr node, Written &written)
{
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (!blank(node->content)) {
            written.shown = true;
            if (!written.firstIsBlock)
                written.firstIsBlock = false;
        }
        return;
    }
    if (node->type != XML_ELEMENT_NODE)
        return;
    const HTMLElements::Element element = HTMLElements::element(reinterpret_cast<const char *>(node->name));
    if (element.role == Role::Hidden)
        return;
    if (element.role == Role::Unknown || misplacedAtTop(element)) {
        // As deep as the parser nests (HTMLParse::kMaxParseDepth) at most.
        for (xmlNodePtr child = node->children; child; child = child->next)
            writtenAtTop(child, written);
        return;
    }
    written.shown = true;
    const bool block = opensBlock(element.role);
    if (block)
        written.blocks << element.name;
    if (!written.firstIsBlock)
        written.firstIsBlock = block;
}

// ---- libxml2's end tags: what a misplaced one may close ----

int endPriority(const QByteArray &name)
{
    static const QHash<QByteArray, int> kPriorities = {
        {"div", 150},   {"td", 160},    {"th", 160},    {"tr", 170},   {"thead", 180}, {"tbody", 180},
        {"tfoot", 180}, {"table", 190}, {"head", 200},  {"body", 200}, {"html", 220},
    };
    return kPriorities.value(name, 100);
}

bool isVoid(const QByteArray &name)
{
    thread_local QHash<QByteArray, bool> known;
    const auto found = known.constFind(name);
    if (found != known.constEnd())
        return *found;
    const htmlElemDesc *description = htmlTagLookup(reinterpret_cast<const xmlChar *>(name.constData()));
    return known.insert(name, description && description->empty).value();
}

// Where each character of `text` lies in its UTF-8 bytes (one more entry for the end).
std::vector<qsizetype> byteOffsets(QStringView text)
{
    std::vector<qsizetype> offsets;
    offsets.reserve(size_t(text.size()) + 1);
    qsizetype at = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        offsets.push_back(at);
        const char16_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            offsets.push_back(at + 2); // inside the character: no tag ends there
            at += 4;
            ++i;
        } else {
            at += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        }
    }
    offsets.push_back(at);
    return offsets;
}

struct Open {
    xmlNodePtr node;
    QByteArray name;
};

} // namespace

std::optional<MarkupRegions::Cut> MarkupRegions::cut(const QString &body)
{
    // As WrittenHTML gives the parser a body: a NUL, at which it would end the text, stands
    // in as a noncharacter; a lone surrogate, which UTF-8 cannot hold, as the replacement
    // character. Neither changes where a character lies.
    QString input = body;
    for (qsizetype i = 0; i < input.size(); ++i) {
        QChar &c = input[i];
        if (c.unicode() == 0xFDD0)
            c = QChar(QChar::ReplacementCharacter);
        else if (c.unicode() == 0)
            c = QChar(0xFDD0);
        else if (c.isHighSurrogate() && i + 1 < input.size() && input.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            c = QChar(QChar::ReplacementCharacter);
    }
    const HTMLParse::Parsed parsed = HTMLParse::parse(input.toUtf8(), 0, true);
    const xmlNodePtr root = HTMLParse::contentRoot(parsed.document.get());
    if (!root || parsed.stoppedAt >= 0)
        return std::nullopt;

    // The elements of the body in the tree's order, and where the parser found each start tag.
    std::vector<xmlNodePtr> elements;
    for (xmlNodePtr node = root->children; node;) {
        if (node->type == XML_ELEMENT_NODE) {
            elements.push_back(node);
            if (node->children) {
                node = node->children;
                continue;
            }
        }
        while (node && !node->next && node->parent != root)
            node = node->parent;
        node = node ? node->next : nullptr;
    }
    QList<qsizetype> ends = parsed.startTags;
    while (!ends.isEmpty() && ends.first() < 0)
        ends.removeFirst();
    if (size_t(ends.size()) != elements.size())
        return std::nullopt;
    const std::vector<qsizetype> offsets = byteOffsets(input);
    QHash<qsizetype, xmlNodePtr> elementAt; // by the character where its start tag ends
    for (size_t i = 0; i < elements.size(); ++i) {
        const auto found = std::lower_bound(offsets.begin(), offsets.end(), ends[qsizetype(i)]);
        if (found == offsets.end() || *found != ends[qsizetype(i)])
            return std::nullopt;
        elementAt.insert(qsizetype(found - offsets.begin()), elements[i]);
    }

    Cut result;
    QList<Open> open; // the elements open, the first a node at the top
    // What the last part is when it is no element: consecutive text is one part, as is
    // consecutive markup that no view shows.
    enum class Loose { None, Text, Silent } last = Loose::None;
    qsizetype matched = 0;
    Tokenizer tokens(input);
    while (!tokens.atEnd()) {
        const Token token = tokens.next();
        xmlNodePtr element = nullptr;
        if (token.kind == Kind::StartTag && token.close >= 0)
            element = elementAt.value(token.close, nullptr);
        if (element) {
            ++matched;
            // The parser closed what this element is not inside of.
            while (!open.isEmpty() && open.last().node != element->parent)
                open.removeLast();
            if (open.isEmpty() && element->parent != root)
                return std::nullopt;
            if (open.isEmpty()) {
                Written written;
                writtenAtTop(element, written);
                Part part{token.start, token.end, written.shown, false, -1, NoteText::seenIn(element)};
                if (written.firstIsBlock.value_or(false)) {
                    part.opensRegion = true;
                    part.firstBlock = result.blocks.size();
                }
                result.blocks += written.blocks;
                result.parts.append(part);
                last = Loose::None;
            }
            const bool selfClosing = input.at(token.close) == QLatin1Char('/');
            if (!selfClosing && !isVoid(token.name))
                open.append({element, token.name});
        } else if (!open.isEmpty()) {
            if (token.kind == Kind::EndTag) {
                const int priority = endPriority(token.name);
                for (qsizetype i = open.size() - 1; i >= 0; --i) {
                    if (open.at(i).name == token.name) {
                        open.resize(i);
                        break;
                    }
                    if (endPriority(open.at(i).name) > priority)
                        break;
                }
            }
        } else {
            // At the top, outside any element: text, or what no view shows (a comment, a tag
            // the parser passed over).
            const Loose kind = token.kind == Kind::Text ? Loose::Text : Loose::Silent;
            bool shown = false;
            for (qsizetype i = token.start; kind == Loose::Text && i < token.end && !shown; ++i)
                shown = !isBlank(input.at(i));
            if (kind != last)
                result.parts.append(Part{token.start, token.end, false, false, -1, {}});
            result.parts.last().shown = result.parts.last().shown || shown;
            if (kind == Loose::Text)
                result.parts.last().seen += NoteText::seenInText(input.sliced(token.start, token.end - token.start));
            last = kind;
        }
        result.parts.last().end = token.end;
    }
    if (size_t(matched) != elements.size())
        return std::nullopt;
    return result;
}

QList<MarkupRegions::Block> MarkupRegions::blocksOf(QStringView written)
{
    QList<Block> blocks;
    int depth = 0;
    qsizetype at = 0;
    while (true) {
        at = written.indexOf(QLatin1Char('<'), at);
        if (at < 0)
            break;
        const qsizetype close = written.indexOf(QLatin1Char('>'), at);
        if (close < 0)
            break;
        const bool ending = at + 1 < written.size() && written.at(at + 1) == QLatin1Char('/');
        qsizetype nameEnd = at + (ending ? 2 : 1);
        while (nameEnd < close && isNameChar(written.at(nameEnd)))
            ++nameEnd;
        const QStringView name = written.sliced(at + (ending ? 2 : 1), nameEnd - at - (ending ? 2 : 1));
        if (ending) {
            --depth;
            if (depth == 0 && !blocks.isEmpty() && blocks.last().end < 0)
                blocks.last().end = close + 1;
        } else if (name != u"img" && name != u"hr" && name != u"br") { // HTMLElements' only void elements
            if (depth == 0 && opensBlock(HTMLElements::element(name.toLatin1().constData()).role))
                blocks.append({at, -1, name.toString()});
            ++depth;
        }
        at = close + 1;
    }
    return blocks;
}
