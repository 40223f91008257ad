#include "shell/HTMLElements.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

using HTMLElements::Role;

struct Known {
    const char *name;
    Role role;
    const char *writtenAs = nullptr;
};

const Known kElements[] = {
    {"div", Role::Block},        {"p", Role::Block},          {"h1", Role::Block},
    {"h2", Role::Block},         {"h3", Role::Block},         {"h4", Role::Block},
    {"h5", Role::Block},         {"h6", Role::Block},         {"blockquote", Role::Block},
    {"pre", Role::Block},        {"center", Role::Block},     {"address", Role::Block},
    {"dl", Role::Block},         {"dt", Role::Block},         {"dd", Role::Block},
    {"hr", Role::Void},          {"img", Role::Void},         {"br", Role::LineBreak},
    {"ul", Role::List},          {"ol", Role::List},          {"li", Role::ListItem},
    {"table", Role::Table},      {"thead", Role::RowGroup},   {"tbody", Role::RowGroup},
    {"tfoot", Role::RowGroup},   {"caption", Role::Caption},  {"tr", Role::Row},
    {"td", Role::Cell},          {"th", Role::Cell},          {"span", Role::Inline},
    {"font", Role::Inline},      {"a", Role::Inline},         {"b", Role::Inline},
    {"strong", Role::Inline},    {"i", Role::Inline},         {"em", Role::Inline},
    {"u", Role::Inline},         {"ins", Role::Inline, "u"},  {"s", Role::Inline},
    {"strike", Role::Inline, "s"}, {"del", Role::Inline, "s"}, {"sub", Role::Inline},
    {"sup", Role::Inline},       {"small", Role::Inline},     {"big", Role::Inline},
    {"code", Role::Inline},      {"tt", Role::Inline},        {"kbd", Role::Inline},
    {"samp", Role::Inline},      {"var", Role::Inline},       {"cite", Role::Inline},
    {"dfn", Role::Inline},       {"q", Role::Inline},
    // Never shown, or shown only by a program that runs or embeds it.
    {"head", Role::Hidden},      {"title", Role::Hidden},     {"style", Role::Hidden},
    {"script", Role::Hidden},    {"noscript", Role::Hidden},  {"template", Role::Hidden},
    {"iframe", Role::Hidden},    {"object", Role::Hidden},    {"embed", Role::Hidden},
    {"applet", Role::Hidden},    {"frameset", Role::Hidden},  {"frame", Role::Hidden},
    {"noframes", Role::Hidden},  {"svg", Role::Hidden},       {"math", Role::Hidden},
    {"select", Role::Hidden},    {"datalist", Role::Hidden},  {"meta", Role::Hidden},
    {"link", Role::Hidden},      {"base", Role::Hidden},      {"input", Role::Hidden},
};

enum class Value {
    Text,
    Colour,
    Align,
    VAlign,
    FontSize, // a <font size>
    Length,   // pixels or a percentage, at most kMaxLength pixels
    Spacing,  // pixels, at most kMaxSpacing
    Span,
    ListType,
    Direction,
    Style,
};

struct Allowed {
    const char *element; // nullptr: every element
    const char *name;
    Value value;
};

const Allowed kAttributes[] = {
    {nullptr, "style", Value::Style},     {nullptr, "dir", Value::Direction},
    {nullptr, "align", Value::Align},     {"a", "href", Value::Text},
    {"img", "src", Value::Text},          {"img", "alt", Value::Text},
    {"img", "width", Value::Length},      {"img", "height", Value::Length},
    {"font", "color", Value::Colour},     {"font", "face", Value::Text},
    {"font", "size", Value::FontSize},    {"table", "border", Value::Spacing},
    {"table", "cellpadding", Value::Spacing}, {"table", "cellspacing", Value::Spacing},
    {"table", "width", Value::Length},    {"table", "bgcolor", Value::Colour},
    {"tr", "bgcolor", Value::Colour},     {"tr", "valign", Value::VAlign},
    {"td", "colspan", Value::Span},       {"td", "rowspan", Value::Span},
    {"td", "width", Value::Length},       {"td", "bgcolor", Value::Colour},
    {"td", "valign", Value::VAlign},      {"th", "colspan", Value::Span},
    {"th", "rowspan", Value::Span},       {"th", "width", Value::Length},
    {"th", "bgcolor", Value::Colour},     {"th", "valign", Value::VAlign},
    {"ol", "type", Value::ListType},      {"ul", "type", Value::ListType},
};

constexpr double kMaxLength = 4000;  // pixels: a wide page's width several times over
constexpr double kMaxSpacing = 20;   // pixels between or around cells
constexpr double kMaxMargin = 400;   // pixels
constexpr double kMaxFontPixels = 200;

// Patterns are literals: each is compiled once per thread.
bool matches(const QString &value, const char *pattern)
{
    thread_local QHash<const char *, QRegularExpression> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end())
        it = compiled.insert(pattern, QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)),
                                                         QRegularExpression::CaseInsensitiveOption));
    return it->match(value).hasMatch();
}

bool isColour(const QString &value)
{
    return matches(value, "#[0-9a-f]{3,8}|[a-z]{1,30}|rgba?\\([0-9.,% ]{1,60}\\)");
}

// A length in pixels, points, ems or percent within its bound, written back plainly.
std::optional<QString> length(const QString &value, double maxPixels, bool units)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,7}(?:\\.\\d{1,4})?)\\s*(px|pt|em|%)?")),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(value.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2).toLower();
    const double pixels = unit == QLatin1String("%")    ? number / 100 * maxPixels
                          : unit == QLatin1String("em") ? number * 16
                          : unit == QLatin1String("pt") ? number * 4 / 3
                                                        : number;
    if (pixels > maxPixels || (!units && !unit.isEmpty() && unit != QLatin1String("%")))
        return std::nullopt;
    return match.captured(1) + (unit.isEmpty() && units ? QStringLiteral("px") : unit);
}

// One declaration of a style attribute as kept, or nothing.
std::optional<QString> declaration(const QString &property, const QString &value)
{
    const auto keep = [&](bool ok) -> std::optional<QString> {
        if (!ok)
            return std::nullopt;
        return property + QStringLiteral(": ") + value;
    };
    const auto sized = [&](double bound) -> std::optional<QString> {
        const std::optional<QString> kept = length(value, bound, true);
        if (!kept)
            return std::nullopt;
        return property + QStringLiteral(": ") + *kept;
    };
    if (property == QLatin1String("color") || property == QLatin1String("background-color"))
        return keep(isColour(value));
    if (property == QLatin1String("font-family"))
        return keep(matches(value, "[\\p{L}\\p{N} ,'\"_.-]{1,200}"));
    if (property == QLatin1String("font-size")) {
        if (matches(value, "(xx?-)?(small|large)|medium|smaller|larger"))
            return keep(true);
        return sized(kMaxFontPixels);
    }
    if (property == QLatin1String("font-weight"))
        return keep(matches(value, "normal|bold|bolder|lighter|[1-9]00"));
    if (property == QLatin1String("font-style"))
        return keep(matches(value, "normal|italic|oblique"));
    if (property == QLatin1String("text-decoration"))
        return keep(matches(value, "(none|underline|overline|line-through)( (underline|overline|line-through)){0,2}"));
    if (property == QLatin1String("text-align"))
        return keep(matches(value, "left|right|center|justify|start|end"));
    if (property == QLatin1String("vertical-align"))
        return keep(matches(value, "baseline|sub|super|middle|top|bottom"));
    if (property == QLatin1String("white-space"))
        return keep(matches(value, "normal|pre|pre-wrap|pre-line"));
    if (property == QLatin1String("width") || property == QLatin1String("height"))
        return sized(kMaxLength);
    if (property.startsWith(QLatin1String("margin-")) || property == QLatin1String("text-indent"))
        return matches(property, "margin-(top|bottom|left|right)|text-indent") ? sized(kMaxMargin) : std::nullopt;
    return std::nullopt;
}

std::optional<QString> style(const QString &value)
{
    // Escapes and comments would let a declaration mean something other than it reads.
    if (value.contains(QLatin1Char('\\')) || value.contains(QLatin1String("/*")))
        return std::nullopt;
    QStringList kept;
    for (const QString &part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        const QString property = part.left(colon).trimmed().toLower();
        const QString declared = part.mid(colon + 1).trimmed().toLower() == QLatin1String("inherit")
                                     ? QString()
                                     : part.mid(colon + 1).simplified();
        if (declared.isEmpty())
            continue;
        if (const std::optional<QString> one = declaration(property, declared))
            kept.append(*one);
    }
    if (kept.isEmpty())
        return std::nullopt;
    return kept.join(QStringLiteral("; "));
}

std::optional<QString> checked(Value kind, const QString &value)
{
    switch (kind) {
    case Value::Text:
        return value;
    case Value::Colour:
        return isColour(value.trimmed()) ? std::optional<QString>(value.trimmed()) : std::nullopt;
    case Value::Align:
        return matches(value.trimmed(), "left|right|center|justify") ? std::optional<QString>(value.trimmed().toLower())
                                                                     : std::nullopt;
    case Value::VAlign:
        return matches(value.trimmed(), "top|middle|bottom|baseline") ? std::optional<QString>(value.trimmed().toLower())
                                                                      : std::nullopt;
    case Value::FontSize:
        return matches(value.trimmed(), "[+-]?[1-7]") ? std::optional<QString>(value.trimmed()) : std::nullopt;
    case Value::Length:
        return length(value, kMaxLength, false);
    case Value::Spacing:
        return length(value, kMaxSpacing, false);
    case Value::Span:
        return QString::number(HTMLElements::span(value));
    case Value::ListType:
        return matches(value.trimmed(), "[1aAiI]|disc|circle|square") ? std::optional<QString>(value.trimmed())
                                                                      : std::nullopt;
    case Value::Direction:
        return matches(value.trimmed(), "ltr|rtl") ? std::optional<QString>(value.trimmed().toLower()) : std::nullopt;
    case Value::Style:
        return style(value);
    }
    return std::nullopt;
}

} // namespace

HTMLElements::Element HTMLElements::element(const char *name)
{
    for (const Known &known : kElements) {
        if (std::strcmp(known.name, name) == 0)
            return {known.role, QLatin1String(known.writtenAs ? known.writtenAs : known.name)};
    }
    return {};
}

std::optional<QString> HTMLElements::attribute(const QString &element, const char *name, const QString &value)
{
    for (const Allowed &allowed : kAttributes) {
        if ((allowed.element && element != QLatin1String(allowed.element)) || std::strcmp(allowed.name, name) != 0)
            continue;
        const std::optional<QString> kept = checked(allowed.value, value);
        if (!kept)
            return std::nullopt;
        return QLatin1String(name) + QStringLiteral("=\"") + escaped(*kept) + QLatin1Char('"');
    }
    return std::nullopt;
}

int HTMLElements::span(const QString &value)
{
    bool ok = false;
    const int number = value.trimmed().toInt(&ok);
    return ok ? std::clamp(number, 1, kMaxSpan) : 1;
}

QString HTMLElements::escaped(QStringView text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default: out += c;
        }
    }
    return out;
}
