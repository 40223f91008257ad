#include "RichTextConverter.h"

#include <QUrl>

#include <cmath>

namespace RichTextConverter {

namespace {

// A paragraph indented further than this many non-breaking spaces is damage or an attack
// (each one is six bytes of output); real first-line indents are a few tab stops.
constexpr int kMaxIndentSpaces = 64;
// Font sizes past this are not text anyone reads; the cap keeps the product in an int.
constexpr double kMaxFontSize = 10000;

// Widening runs of spaces and tabs is for the text only: a tag's own spaces stay as they are.
// Text pieces that follow one another with no tag between are one stretch, so a pair of
// spaces split across two plain runs still becomes "&nbsp;&nbsp;".
class Output
{
public:
    void tag(const QString &tag)
    {
        flush();
        mHtml += tag;
    }
    void text(const QString &text) { mText += text; }
    QString take()
    {
        flush();
        return std::move(mHtml);
    }

private:
    void flush()
    {
        if (mText.isEmpty())
            return;
        mText.replace(QLatin1String("  "), QLatin1String("&nbsp;&nbsp;"));
        mText.replace(QLatin1Char('\t'), QLatin1String("&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"));
        mHtml += mText;
        mText.clear();
    }

    QString mHtml;
    QString mText;
};

QString attributeEscaped(QString value)
{
    value.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    value.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    value.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    value.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return value;
}

double finite(double value) { return std::isfinite(value) ? value : 0.0; }

int byteOf(double component)
{
    const double c = finite(component);
    return int(qBound(0.0, c, 1.0) * 255);
}

// The run's text, escaped as the stored HTML has it, with its line ends.
void appendRunText(Output &out, QString text, const QString &indent)
{
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    qsizetype start = 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            out.text(text.mid(start));
            break;
        }
        out.text(text.mid(start, end - start));
        out.tag(QStringLiteral("<br />"));
        if (end != text.size() - 1)
            out.text(QLatin1Char('\n') + indent);
        start = end + 1;
    }
}

} // namespace

QString stringForAlignment(int alignment)
{
    switch (alignment) {
    case 1:
        return QStringLiteral("right");
    case 2:
        return QStringLiteral("center");
    case 3:
        return QStringLiteral("justify");
    default:
        return QStringLiteral("left");
    }
}

std::optional<QVariantMap> convertColorSpaceToRGB(const QVariantMap &color)
{
    const QString space = color.value(QStringLiteral("colorSpace")).toString();
    const auto component = [&](const char *name) { return finite(color.value(QLatin1String(name)).toDouble()); };
    const double alpha = color.contains(QStringLiteral("alpha")) ? component("alpha") : 1.0;
    if (space.endsWith(QLatin1String("RGBColorSpace")))
        return color;
    if (space.endsWith(QLatin1String("WhiteColorSpace"))) {
        const double white = component("white");
        return rgbColor(white, white, white, alpha);
    }
    if (space.endsWith(QLatin1String("CMYKColorSpace"))) {
        const double k = 1.0 - component("black");
        return rgbColor((1.0 - component("cyan")) * k, (1.0 - component("magenta")) * k,
                        (1.0 - component("yellow")) * k, alpha);
    }
    return std::nullopt;
}

QString convertToHtml(const TypedAttributedString &text, double scaleFactor, bool fragment)
{
    if (text.string.isEmpty())
        return QString();
    Output out;
    if (!fragment)
        out.tag(QStringLiteral("<html><body><div>"));
    int previousAlignment = 0;
    QString indent;

    QList<TypedAttributedString::Run> runs = text.runs;
    if (runs.isEmpty())
        runs.append({0, text.string.size(), {}});
    for (const TypedAttributedString::Run &run : std::as_const(runs)) {
        const QVariantMap &attributes = run.attributes;

        const QVariant paragraph = attributes.value(QLatin1String(kParagraphStyle));
        if (paragraph.isValid()) {
            const QVariantMap style = paragraph.toMap();
            const int alignment = style.value(QStringLiteral("alignment")).toInt();
            if (alignment != previousAlignment) {
                out.tag(QStringLiteral("</div>"));
                out.tag(QStringLiteral("<div align=\"%1\">").arg(stringForAlignment(alignment)));
                previousAlignment = alignment;
            }
            indent.clear();
            const double head = finite(style.value(QStringLiteral("firstLineHeadIndent")).toDouble());
            if (head >= 9) {
                const int spaces = int(qMin(head / 9, double(kMaxIndentSpaces)));
                indent = QStringLiteral("&nbsp;").repeated(spaces);
            }
            out.text(indent);
        }

        if (attributes.contains(QLatin1String(kAttachment)))
            continue;

        bool fontOpened = false, italic = false, bold = false;
        const QVariant font = attributes.value(QLatin1String(kFont));
        if (font.isValid()) {
            const QVariantMap map = font.toMap();
            const QString name = map.value(QStringLiteral("name")).toString();
            const double size = qBound(0.0, finite(map.value(QStringLiteral("size")).toDouble()) * finite(scaleFactor),
                                       kMaxFontSize);
            italic = name.contains(QLatin1String("italic"));
            bold = name.contains(QLatin1String("bold"));
            QString style = italic ? QStringLiteral("font-style: italic; ") : QString();
            if (bold)
                style += QStringLiteral("font-weight: bold;");
            // Joined, not arg()-chained: a "%2" in a font name must stay text.
            out.tag(QStringLiteral("<font style=\"font-family: ") + attributeEscaped(name)
                    + QStringLiteral(",Verdana; font-size: ") + QString::number(int(size)) + QStringLiteral("pt; ")
                    + style + QStringLiteral("\">"));
            if (italic)
                out.tag(QStringLiteral("<i>"));
            if (bold)
                out.tag(QStringLiteral("<b>"));
            fontOpened = true;
        }

        const bool underline = attributes.contains(QLatin1String(kUnderline));
        if (underline)
            out.tag(QStringLiteral("<u>"));

        bool colourOpened = false;
        const QVariant colour = attributes.value(QLatin1String(kColor));
        if (colour.isValid()) {
            if (const std::optional<QVariantMap> rgb = convertColorSpaceToRGB(colour.toMap())) {
                out.tag(QStringLiteral("<font style=\"color: #%1%2%3;\">")
                            .arg(byteOf(rgb->value(QStringLiteral("red")).toDouble()), 2, 16, QLatin1Char('0'))
                            .arg(byteOf(rgb->value(QStringLiteral("green")).toDouble()), 2, 16, QLatin1Char('0'))
                            .arg(byteOf(rgb->value(QStringLiteral("blue")).toDouble()), 2, 16, QLatin1Char('0')));
                colourOpened = true;
            }
        }

        const QVariant link = attributes.value(QLatin1String(kLink));
        const bool linked = link.isValid();
        if (linked) {
            const QString href = link.metaType() == QMetaType::fromType<QUrl>() ? link.toUrl().toString() : link.toString();
            out.tag(QStringLiteral("<a href=\"%1\">").arg(attributeEscaped(href)));
        }

        appendRunText(out, text.text(run), indent);

        if (underline)
            out.tag(QStringLiteral("</u>"));
        if (bold)
            out.tag(QStringLiteral("</b>"));
        if (italic)
            out.tag(QStringLiteral("</i>"));
        if (linked)
            out.tag(QStringLiteral("</a>"));
        if (colourOpened)
            out.tag(QStringLiteral("</font>"));
        if (fontOpened)
            out.tag(QStringLiteral("</font>"));
    }

    QString html = out.take();
    // An opening paragraph that is not left-aligned closed the empty first div at once.
    QString head = html.left(36);
    head.replace(QLatin1String("<html><body><div></div>"), QLatin1String("<html><body>"), Qt::CaseInsensitive);
    html = head + html.mid(36);
    if (!fragment)
        html += QStringLiteral("</div></body></html>");
    return html;
}

} // namespace RichTextConverter
