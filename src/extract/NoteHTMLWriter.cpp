#include "extract/NoteHTMLWriter.h"

#include "extract/NoteAttributes.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

namespace Key = NoteAttributes::Key;

QString hexColour(const QVariantMap &colour)
{
    // Clamped before rounding: a NaN or huge channel from the device has no integer.
    const auto channel = [&](const char *name) {
        const double value = colour.value(QLatin1String(name)).toDouble() * 255;
        return std::isnan(value) ? 0 : qRound(std::clamp(value, 0.0, 255.0));
    };
    return QStringLiteral("#%1%2%3")
        .arg(channel("red"), 2, 16, QLatin1Char('0'))
        .arg(channel("green"), 2, 16, QLatin1Char('0'))
        .arg(channel("blue"), 2, 16, QLatin1Char('0'));
}

// A font family as CSS names it: in single quotes, with no quote or backslash inside.
void appendFamily(QString &css, QStringView family)
{
    css += QLatin1Char('\'');
    for (const QChar c : family)
        if (c != QLatin1Char('\'') && c != QLatin1Char('\\'))
            css += c;
    css += QLatin1Char('\'');
}

// The CSS of a run, "" for a plain one. A font named "Family-Bold" or "Family-Italic" is
// asked for by its own name and then its family, with the style the name carries.
QString builtStyle(const QVariantMap &attributes)
{
    // Written into one string as it goes: a load asks this for every run of every note.
    QString css;
    const auto part = [&css](QLatin1StringView name) {
        if (!css.isEmpty())
            css += QLatin1String("; ");
        css += name;
    };
    const QVariantMap font = attributes.value(Key::kFont).toMap();
    const QString name = font.value(QStringLiteral("name")).toString();
    bool bold = false, italic = false;
    if (!name.isEmpty()) {
        part(QLatin1String("font-family: "));
        appendFamily(css, name);
        if (const qsizetype dash = name.indexOf(QLatin1Char('-')); dash >= 0) {
            const qsizetype next = name.indexOf(QLatin1Char('-'), dash + 1);
            const QStringView styleName = QStringView(name).sliced(dash + 1, (next < 0 ? name.size() : next) - dash - 1);
            bold = styleName.contains(QLatin1String("Bold"));
            italic = styleName.contains(QLatin1String("Italic"));
            css += QLatin1String(", ");
            appendFamily(css, QStringView(name).first(dash));
        }
    }
    const double size = font.value(QStringLiteral("size")).toDouble();
    if (size > 0 && size < 1000) {
        part(QLatin1String("font-size: "));
        css += QString::number(size); // as %1 of QString::arg gives it: six digits
        css += QLatin1String("px");
    }
    const int weight = attributes.value(Key::kWeight).toInt();
    if (bold || (weight & 1))
        part(QLatin1String("font-weight: bold"));
    if (italic || (weight & 2))
        part(QLatin1String("font-style: italic"));
    if (attributes.value(Key::kUnderline).toInt() != 0)
        part(QLatin1String("text-decoration: underline"));
    if (attributes.contains(Key::kColor)) {
        part(QLatin1String("color: "));
        css += hexColour(attributes.value(Key::kColor).toMap());
    }
    return NoteHTMLWriter::escaped(css);
}

// What a run's style is made of when it has no colour: the styles a load meets are few, and
// each is built once on a thread and then found again.
struct StyleKey
{
    QString name;
    double size;
    int weight;
    int underline;
    bool operator==(const StyleKey &other) const
    {
        return name == other.name && (size == other.size || (size != size && other.size != other.size))
            && weight == other.weight && underline == other.underline;
    }
};

size_t qHash(const StyleKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.weight, key.underline);
}

QString style(const QVariantMap &attributes)
{
    // Most runs of a note are plain: they are answered without building anything.
    if (!attributes.contains(Key::kFont) && !attributes.contains(Key::kWeight) && !attributes.contains(Key::kUnderline)
        && !attributes.contains(Key::kColor))
        return {};
    if (attributes.contains(Key::kColor))
        return builtStyle(attributes);
    const QVariantMap font = attributes.value(Key::kFont).toMap();
    StyleKey key{font.value(QStringLiteral("name")).toString(), font.value(QStringLiteral("size")).toDouble(),
                 attributes.value(Key::kWeight).toInt(), attributes.value(Key::kUnderline).toInt()};
    constexpr qsizetype kMostStyles = 256; // beyond, a document of odd styles starts the list again
    thread_local QHash<StyleKey, QString> built;
    if (const auto found = built.constFind(key); found != built.constEnd())
        return *found;
    if (built.size() >= kMostStyles)
        built.clear();
    const QString css = builtStyle(attributes);
    built.insert(std::move(key), css);
    return css;
}

// Appends `text` escaped: the stretches between characters to change are appended whole (a
// note's text is mostly such stretches, and one character at a time was most of a load's work).
void appendEscaped(QString &out, QStringView text)
{
    const qsizetype size = text.size();
    qsizetype kept = 0; // the start of the stretch not yet appended
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c < 0x7f && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'')
            continue;
        if (c == '\t' || c == '\n' || c == '\r' || (c > 0x7f && !QChar::isSurrogate(c)))
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        out += text.sliced(kept, i - kept);
        kept = i + 1;
        switch (c) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\'': out += QLatin1String("&#39;"); break;
        default:
            if (QChar::isSurrogate(c))
                out += QChar::ReplacementCharacter;
            break; // other control characters and DEL are dropped
        }
    }
    out += text.sliced(kept);
}

class Writer
{
public:
    Writer(const QString &alt, qsizetype textSize) : mAlt(NoteHTMLWriter::escaped(alt))
    {
        // The document is written in one string from its head to its end; room for the text
        // and its markup is taken once.
        mOut.reserve(kHead.size() + textSize + textSize / 2 + 64);
        mOut += kHead;
        mOut += QLatin1String("<p>");
    }

    void run(QStringView text, const QVariantMap &attributes)
    {
        const QString file = attributes.value(Key::kAttachmentFile).toString();
        const QString link = attributes.value(Key::kLink).toString();
        const QString css = style(attributes);
        qsizetype start = 0;
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const bool end = i == text.size();
            const QChar c = end ? QChar() : text[i];
            if (!end && c != QLatin1Char('\n') && c != QChar(0x2029) && c != QChar::ObjectReplacementCharacter)
                continue;
            piece(text.sliced(start, i - start), css, link);
            start = i + 1;
            if (end)
                break;
            if (c == QChar::ObjectReplacementCharacter) {
                if (!file.isEmpty())
                    mOut += QStringLiteral("<img alt=\"%1\" style=\"width:90%;\" src=\"%2\">")
                                .arg(mAlt, NoteHTMLWriter::escaped(file));
            } else {
                paragraph();
            }
        }
    }

    QString finish()
    {
        paragraph();
        mOut.chop(3); // the "<p>" no line follows
        mOut += QLatin1String("</body>\n</html>\n");
        return std::move(mOut);
    }

private:
    static constexpr QLatin1StringView kHead{
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">\n"
        "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n"
        "<title></title>\n</head>\n<body>\n"};

    void piece(QStringView text, const QString &css, const QString &link)
    {
        if (text.isEmpty())
            return;
        mLineEmpty = false;
        if (!link.isEmpty()) {
            mOut += QLatin1String("<a href=\"");
            appendEscaped(mOut, link);
            mOut += QLatin1String("\">");
        }
        if (!css.isEmpty()) {
            mOut += QLatin1String("<span style=\"");
            mOut += css;
            mOut += QLatin1String("\">");
        }
        appendEscaped(mOut, text);
        if (!css.isEmpty())
            mOut += QLatin1String("</span>");
        if (!link.isEmpty())
            mOut += QLatin1String("</a>");
    }

    void paragraph()
    {
        if (mLineEmpty)
            mOut += QLatin1String("<br>");
        mOut += QLatin1String("</p>\n<p>");
        mLineEmpty = true;
    }

    QString mAlt;
    QString mOut;
    bool mLineEmpty = true;
};

} // namespace

QString NoteHTMLWriter::escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

QString NoteHTMLWriter::html(const TypedAttributedString &text, const QString &attachmentAlt)
{
    Writer writer(attachmentAlt, text.string.size());
    for (const auto &run : text.runs) {
        if (run.location < 0 || run.length <= 0 || run.location + run.length > text.string.size())
            continue;
        writer.run(QStringView(text.string).sliced(run.location, run.length), run.attributes);
    }
    return writer.finish();
}
