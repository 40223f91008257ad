#include "shell/HTMLLayoutBounds.h"

#include <QCoreApplication>
#include <QList>

#include <optional>
#include <utility>

namespace {

// Longer names are no element anyone nests on purpose; they are compared by this prefix.
constexpr qsizetype kNameLength = 16;

bool oneOf(QStringView name, std::initializer_list<const char *> names)
{
    for (const char *candidate : names)
        if (name == QLatin1String(candidate))
            return true;
    return false;
}

bool isVoid(QStringView name)
{
    return oneOf(name, {"br", "img", "hr", "meta", "link", "input", "col", "area", "base", "wbr",
                        "param", "source", "embed", "track", "basefont", "frame", "keygen"});
}

// Elements that start a line of their own.
bool isBlock(QStringView name)
{
    return oneOf(name, {"p",  "div", "br",   "tr",         "li",      "table",   "h1",  "h2", "h3",
                        "h4", "h5",  "h6",   "blockquote", "pre",     "hr",      "ul",  "ol", "dl",
                        "dt", "dd",  "body", "center",     "address", "caption", "form"});
}

// Elements whose content is never shown.
bool isHidden(QStringView name)
{
    return oneOf(name, {"head", "style", "script", "title"});
}

struct Tag {
    enum Kind { Open, Close, Other } kind = Other; // Other: a comment, a declaration
    QString name;                                  // lower case, at most kNameLength
    bool selfClosing = false;
    qsizetype end = 0; // just past the tag
};

// The tag starting at html[at] == '<', or nothing when the '<' is text ("a < b", or no '>'
// follows).
std::optional<Tag> readTag(QStringView html, qsizetype at)
{
    Tag tag;
    qsizetype i = at + 1;
    if (html.sliced(i).startsWith(QLatin1String("!--"))) {
        // An unclosed comment runs to the end, as the document's parser reads it.
        const qsizetype close = html.indexOf(QLatin1String("-->"), i + 3);
        tag.end = close < 0 ? html.size() : close + 3;
        return tag;
    }
    if (i < html.size() && (html[i] == QLatin1Char('!') || html[i] == QLatin1Char('?'))) {
        const qsizetype close = html.indexOf(QLatin1Char('>'), i);
        if (close < 0)
            return std::nullopt;
        tag.end = close + 1;
        return tag;
    }
    tag.kind = Tag::Open;
    if (i < html.size() && html[i] == QLatin1Char('/')) {
        tag.kind = Tag::Close;
        ++i;
    }
    if (i >= html.size() || !html[i].isLetter() || html[i].unicode() > 0x7f)
        return std::nullopt;
    const qsizetype nameStart = i;
    while (i < html.size() && html[i].unicode() < 0x80 && html[i].isLetterOrNumber())
        ++i;
    tag.name = html.sliced(nameStart, std::min(i - nameStart, kNameLength)).toString().toLower();
    // Attribute values in quotes may hold '>'.
    QChar quote;
    for (; i < html.size(); ++i) {
        const QChar c = html[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('>')) {
            tag.selfClosing = i > 0 && html[i - 1] == QLatin1Char('/');
            tag.end = i + 1;
            return tag;
        }
    }
    return std::nullopt;
}

// Where the raw content of a hidden element (style, script, ...) that starts at `from` ends:
// just past its closing tag, or the end of the text.
qsizetype endOfHidden(QStringView html, qsizetype from, const QString &name)
{
    const qsizetype close = html.indexOf(QStringLiteral("</") + name, from, Qt::CaseInsensitive);
    if (close < 0)
        return html.size();
    const qsizetype end = html.indexOf(QLatin1Char('>'), close);
    return end < 0 ? html.size() : end + 1;
}

// The character of the entity at html[at] == '&' and the entity's length; nothing when it is
// not one we know (it then stays text).
std::optional<std::pair<QString, qsizetype>> readEntity(QStringView html, qsizetype at)
{
    const qsizetype semicolon = html.indexOf(QLatin1Char(';'), at);
    if (semicolon < 0 || semicolon - at > 10)
        return std::nullopt;
    const QStringView name = html.sliced(at + 1, semicolon - at - 1);
    const qsizetype length = semicolon - at + 1;
    static const std::pair<const char *, char16_t> named[] = {{"amp", u'&'},   {"lt", u'<'},
                                                              {"gt", u'>'},    {"quot", u'"'},
                                                              {"apos", u'\''}, {"nbsp", u'\u00a0'}};
    for (const auto &[entity, character] : named)
        if (name == QLatin1String(entity))
            return std::make_pair(QString(QChar(character)), length);
    if (name.size() < 2 || name[0] != QLatin1Char('#'))
        return std::nullopt;
    bool ok = false;
    const bool hex = name[1] == QLatin1Char('x') || name[1] == QLatin1Char('X');
    const uint code = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
    if (!ok || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return std::nullopt;
    const char32_t point = code;
    return std::make_pair(QString::fromUcs4(&point, 1), length);
}

// The length of the unbroken run `c` ends: white space breaks it; a surrogate pair counts once.
qsizetype runAfter(qsizetype run, QChar c)
{
    if (c.isSpace())
        return 0;
    return c.isLowSurrogate() ? run : run + 1;
}

// The elements open at one point of a body, as the text document's parser keeps them: a
// block element closes an open paragraph, a cell or row the one before it, and a closing tag
// closes everything opened after its element (a closing tag of nothing open is ignored).
// List items left open nest: the parser's cost grows with them as with any nesting.
class OpenElements
{
public:
    // False once the body is past a bound.
    bool open(const Tag &tag)
    {
        if (++mElements > HTMLLayoutBounds::kMaxElements)
            return false;
        if (tag.selfClosing || isVoid(tag.name))
            return true;
        if (isBlock(tag.name) && !mStack.isEmpty() && mStack.last() == QLatin1String("p"))
            pop();
        // A cell closes the cell before it, a row the row and cell before it: tables written
        // without their closing tags are no deeper for that.
        const bool cell = tag.name == QLatin1String("td") || tag.name == QLatin1String("th");
        if (cell || tag.name == QLatin1String("tr")) {
            while (!mStack.isEmpty() &&
                   (mStack.last() == QLatin1String("td") || mStack.last() == QLatin1String("th") ||
                    (!cell && mStack.last() == QLatin1String("tr"))))
                pop();
        }
        mStack.append(tag.name);
        if (tag.name == QLatin1String("table"))
            ++mTables;
        return mStack.size() <= HTMLLayoutBounds::kMaxNesting &&
               mTables <= HTMLLayoutBounds::kMaxTableNesting;
    }

    void close(const Tag &tag)
    {
        const qsizetype at = mStack.lastIndexOf(tag.name);
        while (at >= 0 && mStack.size() > at)
            pop();
    }

    QString closingTags() const
    {
        QString tags;
        for (qsizetype i = mStack.size() - 1; i >= 0; --i)
            tags += QStringLiteral("</") + mStack[i] + QLatin1Char('>');
        return tags;
    }

private:
    void pop()
    {
        if (mStack.takeLast() == QLatin1String("table"))
            --mTables;
    }

    QList<QString> mStack;
    int mTables = 0;
    int mElements = 0;
};

} // namespace

bool HTMLLayoutBounds::plainFits(QStringView text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = runAfter(run, c);
        if (run > kMaxLine)
            return false;
    }
    return true;
}

namespace {

// Goes through the tags of `html` as the document's parser would; false as soon as the body
// is past a bound.
bool scan(QStringView html, OpenElements &open)
{
    qsizetype run = 0;
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html[i];
        if (c == QLatin1Char('<')) {
            if (const std::optional<Tag> tag = readTag(html, i)) {
                if (tag->kind == Tag::Open && !open.open(*tag))
                    return false;
                if (tag->kind == Tag::Close)
                    open.close(*tag);
                if (isBlock(tag->name))
                    run = 0;
                i = tag->kind == Tag::Open && isHidden(tag->name) && !tag->selfClosing
                        ? endOfHidden(html, tag->end, tag->name)
                        : tag->end;
                continue;
            }
        }
        run = runAfter(run, c);
        if (run > HTMLLayoutBounds::kMaxLine)
            return false;
        ++i;
    }
    return true;
}

} // namespace

bool HTMLLayoutBounds::htmlFits(QStringView html)
{
    OpenElements open;
    return scan(html, open);
}

QString HTMLLayoutBounds::closed(QStringView html)
{
    OpenElements open;
    scan(html, open);
    return html.toString() + open.closingTags();
}

QString HTMLLayoutBounds::flattened(QStringView html)
{
    QString text;
    text.reserve(html.size() / 2);
    bool space = false; // a run of white space waits to be written as one space
    // A block starts a line; <br> ends one, so two make an empty line (never more than one).
    const auto newLine = [&](bool lineBreak) {
        space = false;
        if (!text.isEmpty() &&
            !text.endsWith(lineBreak ? QLatin1String("\n\n") : QLatin1String("\n")))
            text += QLatin1Char('\n');
    };
    const auto character = [&](QStringView characters) {
        if (space && !text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char(' ');
        space = false;
        text += characters;
    };
    for (qsizetype i = 0; i < html.size();) {
        const QChar c = html[i];
        if (c == QLatin1Char('<')) {
            if (const std::optional<Tag> tag = readTag(html, i)) {
                if (isBlock(tag->name))
                    newLine(tag->name == QLatin1String("br"));
                else if (tag->name == QLatin1String("td") || tag->name == QLatin1String("th"))
                    space = true;
                i = tag->kind == Tag::Open && isHidden(tag->name) && !tag->selfClosing
                        ? endOfHidden(html, tag->end, tag->name)
                        : tag->end;
                continue;
            }
        }
        if (c == QLatin1Char('&')) {
            if (const auto entity = readEntity(html, i)) {
                character(entity->first);
                i += entity->second;
                continue;
            }
        }
        if (c.isSpace())
            space = true;
        else if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            character(QStringView(&c, 1));
        ++i;
    }
    while (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return wrapped(text);
}

QString HTMLLayoutBounds::wrapped(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / kMaxLine + 1);
    qsizetype run = 0;
    for (const QChar c : text) {
        run = runAfter(run, c);
        if (run > kMaxLine) {
            out += QLatin1Char('\n');
            run = 1;
        }
        out += c;
    }
    return out;
}

HTMLLayoutBounds::Layout HTMLLayoutBounds::forLayout(const QString &body, bool markup)
{
    if (markup ? htmlFits(body) : plainFits(body))
        return {body, markup, false};
    return {flattenedNotice() + QStringLiteral("\n\n") + (markup ? flattened(body) : wrapped(body)),
            false, true};
}

QString HTMLLayoutBounds::flattenedNotice()
{
    return QCoreApplication::translate(
        "HTMLLayoutBounds",
        "This note is shown without its formatting: it is nested too deeply or its "
        "lines are too long to lay out.");
}
