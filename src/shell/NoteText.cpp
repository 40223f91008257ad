#include "shell/NoteText.h"

#include "shell/HTMLParse.h"

#include <QByteArray>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>

namespace {

constexpr char16_t kPicture = 0xFFFC;

// Text the phone keeps beside a note but never shows as its text.
bool neverShown(const xmlChar *name)
{
    static const char *const kNames[] = {"head", "title", "style", "script"};
    for (const char *each : kNames) {
        if (std::strcmp(reinterpret_cast<const char *>(name), each) == 0)
            return true;
    }
    return false;
}

void keep(QString &out, QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A surrogate pair is kept whole when it is one character to keep.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (!QChar::isSpace(code) && !QChar::isNonCharacter(code)) {
                out += c;
                out += text.at(i + 1);
            }
            ++i;
            continue;
        }
        // The text document marks its frames with noncharacters, and never shows them.
        if (c.isSpace() || c.category() == QChar::Other_Control || c.isNonCharacter() || c.isSurrogate())
            continue;
        out += c;
    }
}

// Adds the text and pictures under `root` in document order, without recursing.
void collect(const xmlNode *root, QString &out)
{
    if (!root)
        return;
    const xmlNode *node = root->children;
    while (node) {
        bool descend = false;
        if (node->type == XML_ELEMENT_NODE) {
            if (std::strcmp(reinterpret_cast<const char *>(node->name), "img") == 0)
                out += QChar(kPicture);
            descend = !neverShown(node->name) && node->children;
        } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                keep(out, QString::fromUtf8(reinterpret_cast<const char *>(node->content)));
        }
        if (descend) {
            node = node->children;
            continue;
        }
        while (node && !node->next && node->parent != root)
            node = node->parent;
        node = node ? node->next : nullptr;
    }
}

} // namespace

QString NoteText::seen(QStringView markup)
{
    // The parser ends text at a NUL; white space stands in for it, as it counts for nothing.
    QString text = markup.toString();
    text.replace(QChar(0), QLatin1Char(' '));
    const QByteArray bytes = text.toUtf8();
    QString out;
    // Too deep for one reading: the rest is read on its own, as the flattened text of such a
    // body is.
    HTMLParse::readInPieces(bytes, HTMLParse::parse(bytes), [&](const HTMLParse::Parsed &piece) {
        // The whole document, not only its body: what follows a "</body>" is the note's too.
        collect(piece.document ? xmlDocGetRootElement(piece.document.get()) : nullptr, out);
    });
    return out;
}

QString NoteText::seenIn(const _xmlNode *element)
{
    QString out;
    if (!element || element->type != XML_ELEMENT_NODE)
        return out;
    if (std::strcmp(reinterpret_cast<const char *>(element->name), "img") == 0)
        out += QChar(kPicture);
    if (!neverShown(element->name))
        collect(element, out);
    return out;
}

QString NoteText::seenInText(QStringView spelled)
{
    QString text;
    text.reserve(spelled.size());
    for (qsizetype i = 0; i < spelled.size(); ++i) {
        const qsizetype end = spelled.at(i) == QLatin1Char('&') ? spelled.indexOf(QLatin1Char(';'), i) : -1;
        if (end < 0 || end - i > 40) {
            text += spelled.at(i);
            continue;
        }
        const QStringView name = spelled.sliced(i + 1, end - i - 1);
        char32_t code = 0;
        if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            code = char32_t(name.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10));
            if (!ok || code == 0 || code > 0x10FFFF)
                code = QChar::ReplacementCharacter;
        } else if (const htmlEntityDesc *entity = htmlEntityLookup(reinterpret_cast<const xmlChar *>(name.toUtf8().constData()))) {
            code = entity->value;
        }
        if (code == 0) {
            text += spelled.at(i);
            continue;
        }
        text += QString::fromUcs4(&code, 1);
        i = end;
    }
    return kept(text);
}

QString NoteText::kept(QStringView text)
{
    QString out;
    out.reserve(text.size());
    keep(out, text);
    return out;
}

bool NoteText::holdsAll(const QString &seen, QStringView shown)
{
    const QString held = kept(shown);
    qsizetype at = 0;
    for (const QChar c : held) {
        if (at == seen.size())
            return true;
        if (c == seen.at(at))
            ++at;
    }
    return at == seen.size();
}
