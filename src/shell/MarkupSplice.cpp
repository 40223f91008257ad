#include "shell/MarkupSplice.h"

#include "shell/AttributeValue.h"
#include "shell/HTMLElements.h"

#include <QByteArray>
#include <QList>

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <utility>

namespace MarkupSplice {
namespace {

constexpr char16_t kPicture = 0xFFFC;

// A character of the markup's text, and where it is spelled (a character reference is one
// character spelled over several; a reference past U+FFFF is two, spelled over the same).
struct Glyph {
    QChar c;
    qsizetype start = 0;
    qsizetype end = 0;
};

// White space the text document folds into one space, as its HTML reader does.
bool folds(QChar c)
{
    return c.isSpace() && c != QChar::Nbsp;
}

// What of a document's text changes its structure: lines, line breaks, pictures.
bool structural(QChar c)
{
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c == QChar(kPicture);
}

// A character of a document's text that markup spells as a character of its own.
bool spelledAlone(QChar c)
{
    return !folds(c) && c != QChar(kPicture);
}

bool isLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isNameChar(QChar c)
{
    return isLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(':') ||
           c == QLatin1Char('.');
}

class Reader
{
public:
    explicit Reader(QStringView markup) : mText(markup) {}

    // The characters of the markup's text that a view reads, in order: what hidden elements
    // (a head, a style sheet, a form's fields) hold is none of them.
    QList<Glyph> glyphs()
    {
        QList<Glyph> out;
        while (mAt < mText.size()) {
            const QChar c = mText.at(mAt);
            if (c == QLatin1Char('<') && markupAt()) {
                continue;
            } else if (c == QLatin1Char('&')) {
                reference(out);
            } else {
                out.append({c, mAt, mAt + 1});
                ++mAt;
            }
        }
        return out;
    }

private:
    QChar at(qsizetype offset) const
    {
        const qsizetype i = mAt + offset;
        return i >= 0 && i < mText.size() ? mText.at(i) : QChar();
    }

    void skipPast(QStringView end)
    {
        const qsizetype found = mText.indexOf(end, mAt);
        mAt = found < 0 ? mText.size() : found + end.size();
    }

    // Passes over the markup at "<", answering false when the "<" is text.
    bool markupAt()
    {
        if (mText.sliced(mAt).startsWith(u"<!--")) {
            mAt += 4;
            skipPast(u"-->");
            return true;
        }
        if (at(1) == QLatin1Char('!') || at(1) == QLatin1Char('?')) {
            skipPast(u">");
            return true;
        }
        if (at(1) == QLatin1Char('/')) {
            // "</" with no name is passed over by the parser; the rest is text.
            mAt += 2;
            if (isLetter(at(0)))
                skipPast(u">");
            return true;
        }
        if (!isLetter(at(1)))
            return false;
        ++mAt;
        QString name;
        for (; mAt < mText.size() && isNameChar(at(0)); ++mAt)
            name += at(0).toLower();
        const bool selfClosing = endOfTag();
        const QByteArray latin = name.toLatin1();
        if (HTMLElements::element(latin.constData()).role == HTMLElements::Role::Hidden &&
            !selfClosing) {
            const htmlElemDesc *description =
                htmlTagLookup(reinterpret_cast<const xmlChar *>(latin.constData()));
            if (!description || !description->empty)
                skipContent(name);
        }
        return true;
    }

    // Up to past the start tag's ">" (or "/>", answered true), its attributes' quotes read.
    bool endOfTag()
    {
        while (mAt < mText.size()) {
            const QChar c = at(0);
            if (c == QLatin1Char('>')) {
                ++mAt;
                return false;
            }
            if (c == QLatin1Char('/') && at(1) == QLatin1Char('>')) {
                mAt += 2;
                return true;
            }
            if (c == QLatin1Char('=')) {
                mAt = AttributeValue::end(mText, mAt + 1);
                continue;
            }
            ++mAt;
        }
        return false;
    }

    // The content of a hidden element and its end tag: a script's or style's up to the first
    // end tag, any other's up to the end tag that matches it.
    void skipContent(const QString &name)
    {
        const bool raw = name == QLatin1String("script") || name == QLatin1String("style");
        int depth = 1;
        while (mAt < mText.size()) {
            const qsizetype next = mText.indexOf(QLatin1Char('<'), mAt);
            if (next < 0) {
                mAt = mText.size();
                return;
            }
            mAt = next;
            if (mText.sliced(mAt).startsWith(u"<!--") && !raw) {
                mAt += 4;
                skipPast(u"-->");
                continue;
            }
            const bool ending = at(1) == QLatin1Char('/');
            const qsizetype nameAt = mAt + (ending ? 2 : 1);
            qsizetype nameEnd = nameAt;
            while (nameEnd < mText.size() && isNameChar(mText.at(nameEnd)))
                ++nameEnd;
            const bool same =
                mText.sliced(nameAt, nameEnd - nameAt).compare(name, Qt::CaseInsensitive) == 0;
            if (raw ? ending && nameEnd > nameAt : same && ending && --depth == 0) {
                skipPast(u">");
                return;
            }
            if (!raw && same && !ending)
                ++depth;
            ++mAt;
        }
    }

    // A character reference, read as the parser reads one that ends in ";"; any other "&" is
    // text.
    void reference(QList<Glyph> &out)
    {
        const qsizetype start = mAt;
        const qsizetype end = mText.indexOf(QLatin1Char(';'), mAt);
        char32_t code = 0;
        if (end > mAt + 1 && end - mAt <= 40) {
            const QStringView name = mText.sliced(mAt + 1, end - mAt - 1);
            if (name.startsWith(QLatin1Char('#'))) {
                bool ok = false;
                const bool hex = name.size() > 1 &&
                                 (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
                const uint value = name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
                code = ok && value > 0 && value <= 0x10FFFF ? char32_t(value)
                                                            : char32_t(QChar::ReplacementCharacter);
            } else if (std::all_of(name.begin(), name.end(), [](QChar c) {
                           return c.isLetterOrNumber() && c.unicode() < 0x80;
                       })) {
                if (const htmlEntityDesc *entity = htmlEntityLookup(
                        reinterpret_cast<const xmlChar *>(name.toLatin1().constData())))
                    code = entity->value;
            }
        }
        if (code == 0) {
            out.append({mText.at(mAt), mAt, mAt + 1});
            ++mAt;
            return;
        }
        mAt = end + 1;
        for (const QChar c : QString::fromUcs4(&code, 1))
            out.append({c, start, mAt});
    }

    QStringView mText;
    qsizetype mAt = 0;
};

// As the note's writer spells a space (window/NoteMarkupWriter.h): one the phone's view would
// fold away (at the start or end of a line, every other one of a run) is a hard space.
bool needsHardSpace(QStringView line, qsizetype at)
{
    qsizetype start = at, end = at + 1;
    while (start > 0 && line.at(start - 1) == QLatin1Char(' '))
        --start;
    while (end < line.size() && line.at(end) == QLatin1Char(' '))
        ++end;
    if (start == 0 || end == line.size())
        return true;
    return (end - 1 - at) % 2 == 1;
}

// The characters typed, spelled as the writer spells them, where `line` is the line that holds
// them from `offset` on.
QString spelled(QStringView typed, QStringView line, qsizetype offset, bool keepsSpaces)
{
    QString out;
    for (qsizetype i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case 0x00A0:
            out += QLatin1String("&nbsp;");
            break;
        case '\t':
            out += keepsSpaces ? QStringLiteral("\t")
                               : QStringLiteral("<span style=\"white-space:pre\">\t</span>");
            break;
        case ' ':
            out += !keepsSpaces && needsHardSpace(line, offset + i) ? QStringLiteral("&nbsp;")
                                                                    : QStringLiteral(" ");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

std::optional<QString>
spliced(QStringView markup, QStringView before, QStringView after,
        const std::function<bool(qsizetype)> &keepsSpaces,
        const std::function<bool(qsizetype, qsizetype, qsizetype)> &formattedAs)
{
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(before.size(), after.size());
    while (prefix < shorter && before.at(prefix) == after.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    // A surrogate pair is changed whole.
    if (prefix > 0 && before.at(prefix - 1).isHighSurrogate())
        --prefix;
    if (suffix > 0 && before.at(before.size() - suffix).isLowSurrogate())
        --suffix;
    const qsizetype removedSize = before.size() - suffix - prefix;
    const qsizetype typedSize = after.size() - suffix - prefix;
    if (removedSize == 0 && typedSize == 0)
        return markup.toString();
    const QStringView removed = before.sliced(prefix, removedSize);
    if (std::any_of(removed.begin(), removed.end(), structural) ||
        std::any_of(after.begin() + prefix, after.begin() + prefix + typedSize, structural))
        return std::nullopt;

    // Each character of `before` that the markup spells alone is the markup's next one.
    const QList<Glyph> glyphs = Reader(markup).glyphs();
    QList<qsizetype> alone; // the glyphs spelled alone, in order
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        if (!folds(glyphs.at(i).c))
            alone.append(i);
    }
    QList<qsizetype> glyphOf(before.size(), -1);
    qsizetype next = 0;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (!spelledAlone(before.at(i)))
            continue;
        if (next == alone.size() || glyphs.at(alone.at(next)).c != before.at(i))
            return std::nullopt;
        glyphOf[i] = alone.at(next++);
    }
    if (next != alone.size())
        return std::nullopt;

    // Characters typed where others like them stand could have been typed before those (" b"
    // after "a" in "a c" reads as "b " after "a "): they were typed where they took the
    // formatting of the character before them (at the start of a line, of the one after).
    const auto anchor = [&](qsizetype k) {
        return k > 0 && !structural(after.at(k - 1)) ? k - 1 : k + typedSize;
    };
    qsizetype at = prefix;
    if (removedSize > 0 && typedSize > 0 && formattedAs &&
        (anchor(at) >= after.size() || !formattedAs(at, typedSize, anchor(at))))
        return std::nullopt;
    if (removedSize == 0) {
        // Where the document cannot tell (the formatting it holds is alike), they belong to
        // the word before them rather than to a space.
        qsizetype chosen = -1;
        for (qsizetype k = prefix; formattedAs; --k) {
            if (anchor(k) < after.size() && formattedAs(k, typedSize, anchor(k))) {
                if (chosen < 0)
                    chosen = k;
                if (!folds(after.at(anchor(k)))) {
                    chosen = k;
                    break;
                }
            }
            if (k == 0 || structural(before.at(k - 1)) ||
                before.at(k - 1) != after.at(k - 1 + typedSize))
                break;
        }
        if (formattedAs && chosen < 0)
            return std::nullopt;
        at = formattedAs ? chosen : prefix;
    }
    const QStringView typed = after.sliced(at, typedSize);

    // The character spelled alone before `i` in its line, and the one at or after it.
    const auto aloneBefore = [&](qsizetype i) -> qsizetype {
        for (qsizetype j = i - 1; j >= 0 && !structural(before.at(j)); --j) {
            if (glyphOf.at(j) >= 0)
                return j;
        }
        return -1;
    };
    const auto aloneFrom = [&](qsizetype i) -> qsizetype {
        for (qsizetype j = i; j < before.size() && !structural(before.at(j)); ++j) {
            if (glyphOf.at(j) >= 0)
                return j;
        }
        return -1;
    };

    // Where the typed characters go: after the character before them, or at the start of a
    // line before its first.
    qsizetype place = -1;
    if (at > 0 && !structural(before.at(at - 1))) {
        if (glyphOf.at(at - 1) >= 0) {
            place = glyphs.at(glyphOf.at(at - 1)).end;
        } else {
            // After a space: the first white space after the word before it is the space
            // the document holds; past it and the white space spelled on with it.
            const qsizetype word = aloneBefore(at - 1);
            qsizetype glyph = word < 0 ? -1 : glyphOf.at(word) + 1;
            if (glyph < 0 || glyph >= glyphs.size() || !folds(glyphs.at(glyph).c))
                return std::nullopt;
            place = glyphs.at(glyph).end;
            while (++glyph < glyphs.size() && folds(glyphs.at(glyph).c) &&
                   glyphs.at(glyph).start == place)
                place = glyphs.at(glyph).end;
        }
    } else {
        if (at >= before.size() || glyphOf.at(at) < 0)
            return std::nullopt;
        place = glyphs.at(glyphOf.at(at)).start;
    }

    // What is taken out: each character removed, a space with all the white space spelling it.
    QList<std::pair<qsizetype, qsizetype>> cuts;
    for (qsizetype i = prefix; i < prefix + removedSize; ++i) {
        if (glyphOf.at(i) >= 0) {
            const Glyph &glyph = glyphs.at(glyphOf.at(i));
            cuts.append({glyph.start, glyph.end});
            continue;
        }
        if (before.at(i) == QChar(kPicture))
            return std::nullopt;
        const qsizetype from = aloneBefore(i), to = aloneFrom(i);
        if (from < 0 || to < 0)
            return std::nullopt;
        for (qsizetype glyph = glyphOf.at(from) + 1; glyph < glyphOf.at(to); ++glyph)
            cuts.append({glyphs.at(glyph).start, glyphs.at(glyph).end});
    }
    std::sort(cuts.begin(), cuts.end());
    if (!cuts.isEmpty() && cuts.first().first < place)
        return std::nullopt;

    const auto endsLine = [](QChar c) {
        return c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
    };
    qsizetype lineStart = at;
    while (lineStart > 0 && !endsLine(after.at(lineStart - 1)))
        --lineStart;
    qsizetype lineEnd = at + typedSize;
    while (lineEnd < after.size() && !endsLine(after.at(lineEnd)))
        ++lineEnd;
    const bool keeps = keepsSpaces && keepsSpaces(at);
    const QString text =
        spelled(typed, after.sliced(lineStart, lineEnd - lineStart), at - lineStart, keeps);

    QString out = markup.toString();
    qsizetype cutFrom = out.size();
    for (qsizetype i = cuts.size() - 1; i >= 0; --i) {
        // A reference past U+FFFF is cut once; cuts never overlap otherwise.
        const qsizetype end = std::min(cuts.at(i).second, cutFrom);
        if (end > cuts.at(i).first)
            out.remove(cuts.at(i).first, end - cuts.at(i).first);
        cutFrom = std::min(cutFrom, cuts.at(i).first);
    }
    out.insert(place, text);
    return out;
}

} // namespace MarkupSplice
