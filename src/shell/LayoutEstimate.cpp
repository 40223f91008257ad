#include "shell/LayoutEstimate.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// A line is this many times its font's size tall; a character about this many times as wide.
constexpr double kLineFactor = 1.2;
constexpr double kCharacterFactor = 0.6;
// What a row of a table adds around its cells: borders, padding and spacing at their bounds.
constexpr double kRowFrame = 60;
// Lengths given in percent are reckoned against the longest length a body may give.
constexpr double kPercentOf = 4000;

// A length as kept (shell/HTMLElements.h: a number with px, pt, em or %, or none), in pixels;
// em and % of `relative`.
std::optional<double> pixels(const QString &value, double relative)
{
    QString number = value.trimmed().toLower();
    double factor = 1;
    if (number.endsWith(QLatin1String("px"))) {
        number.chop(2);
    } else if (number.endsWith(QLatin1String("pt"))) {
        number.chop(2);
        factor = 4.0 / 3;
    } else if (number.endsWith(QLatin1String("em"))) {
        number.chop(2);
        factor = relative;
    } else if (number.endsWith(QLatin1Char('%'))) {
        number.chop(1);
        factor = relative / 100;
    }
    bool ok = false;
    const double parsed = number.trimmed().toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return parsed * factor;
}

// The font sizes named by words, in pixels, from the parent's.
std::optional<double> namedSize(const QString &value, double parent)
{
    static const std::pair<const char *, double> kNamed[] = {
        {"xx-small", 9}, {"x-small", 10}, {"small", 13}, {"medium", 16},
        {"large", 18},   {"x-large", 24}, {"xx-large", 32},
    };
    for (const auto &[name, size] : kNamed) {
        if (value == QLatin1String(name))
            return size;
    }
    if (value == QLatin1String("smaller"))
        return parent / 1.2;
    if (value == QLatin1String("larger"))
        return parent * 1.2;
    return std::nullopt;
}

// The declarations of a style attribute as kept ("name: value; name: value").
QList<std::pair<QString, QString>> declarations(const QString &style)
{
    QList<std::pair<QString, QString>> out;
    for (const QString &part : style.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(QLatin1Char(':'));
        if (colon > 0)
            out.append({part.left(colon).trimmed().toLower(), part.mid(colon + 1).trimmed().toLower()});
    }
    return out;
}

// Every value of `name` among the attributes and the declarations of their style.
template <typename Each>
void forEachValue(const LayoutEstimate::Attributes &attributes, Each each)
{
    for (const auto &[name, value] : attributes) {
        if (name == QLatin1String("style")) {
            for (const auto &[property, declared] : declarations(value))
                each(property, declared);
        } else {
            each(name, value);
        }
    }
}

double headingFactor(const QString &element)
{
    if (element.size() != 2 || element.at(0) != QLatin1Char('h') || !element.at(1).isDigit())
        return 1;
    static const double kFactors[] = {1, 2, 1.5, 1.17, 1, 0.83, 0.67};
    const int level = element.at(1).digitValue();
    return level >= 1 && level <= 6 ? kFactors[level] : 1;
}

} // namespace

LayoutEstimate::Style LayoutEstimate::styleOf(const QString &element, const Attributes &attributes, const Style &parent)
{
    Style style = parent;
    style.fontPixels *= headingFactor(element);
    if (element == QLatin1String("big"))
        style.fontPixels *= 1.2;
    forEachValue(attributes, [&](const QString &name, const QString &value) {
        if (name == QLatin1String("font-size")) {
            if (const std::optional<double> size = namedSize(value, parent.fontPixels))
                style.fontPixels = *size;
            else if (const std::optional<double> size = pixels(value, parent.fontPixels))
                style.fontPixels = *size;
        } else if (name == QLatin1String("size") && element == QLatin1String("font")) {
            // <font size>: 1 to 7, or relative to 3.
            static const double kSizes[] = {10, 13, 16, 18, 24, 32, 48};
            bool ok = false;
            int size = value.toInt(&ok);
            if (ok && (value.startsWith(QLatin1Char('+')) || value.startsWith(QLatin1Char('-'))))
                size += 3;
            if (ok)
                style.fontPixels = kSizes[std::clamp(size, 1, 7) - 1];
        } else if (name == QLatin1String("font-family") || name == QLatin1String("face")) {
            style.family = value;
        }
    });
    return style;
}

void LayoutEstimate::block(const QString &element, const Attributes &attributes, const Style &style)
{
    mShape.wordBreak();
    double height = kLineFactor * style.fontPixels;
    if (element == QLatin1String("tr"))
        height += kRowFrame;
    forEachValue(attributes, [&](const QString &name, const QString &value) {
        if (name == QLatin1String("margin-top") || name == QLatin1String("margin-bottom")
            || name == QLatin1String("height"))
            height += pixels(value, name == QLatin1String("height") ? kPercentOf : style.fontPixels).value_or(0);
    });
    mHeight += height;
}

void LayoutEstimate::picture(const Attributes &attributes)
{
    ++mPictures;
    std::optional<double> width, height;
    forEachValue(attributes, [&](const QString &name, const QString &value) {
        if (name == QLatin1String("width"))
            width = pixels(value, kPercentOf);
        else if (name == QLatin1String("height"))
            height = pixels(value, kPercentOf);
    });
    // Given one side only, the picture keeps its own proportions, which may be any.
    mHeight += height ? *height : width ? std::max(*width, kUnknownPictureHeight) : kUnknownPictureHeight;
}

QSize LayoutEstimate::shownSize(QSize stored, const Attributes &attributes)
{
    std::optional<double> width, height;
    forEachValue(attributes, [&](const QString &name, const QString &value) {
        if (name == QLatin1String("width"))
            width = pixels(value, kPictureWidth);
        else if (name == QLatin1String("height"))
            height = pixels(value, kPictureWidth);
    });
    const double storedWidth = std::max(1, stored.width()), storedHeight = std::max(1, stored.height());
    double shownWidth = storedWidth, shownHeight = storedHeight;
    if (width && height) {
        shownWidth = *width;
        shownHeight = *height;
    } else if (width) {
        shownWidth = *width;
        shownHeight = *width * storedHeight / storedWidth;
    } else if (height) {
        shownHeight = *height;
        shownWidth = *height * storedWidth / storedHeight;
    } else if (storedWidth > kPictureWidth) {
        shownWidth = kPictureWidth;
        shownHeight = kPictureWidth * storedHeight / storedWidth;
    }
    const auto side = [](double pixels) { return int(std::clamp(std::round(pixels), 1.0, double(kMostPictureSide))); };
    return {side(shownWidth), side(shownHeight)};
}

void LayoutEstimate::picture(QSize shown)
{
    ++mPictures;
    mHeight += shown.height();
    mPicturePixels += qint64(shown.width()) * shown.height();
}

void LayoutEstimate::placeholder(QSize shown)
{
    ++mPictures;
    mHeight += shown.height();
    const QSize drawn = shown.boundedTo(QSize(kPlaceholderSide, kPlaceholderSide));
    mPicturePixels += qint64(drawn.width()) * drawn.height();
}

void LayoutEstimate::text(QStringView text, const Style &style, bool preformatted, qint64 layouts)
{
    const qsizetype emojiBefore = mShape.emoji(), changesBefore = mShape.changes();
    mShape.add(text);
    mLaidOutEmoji += (mShape.emoji() - emojiBefore) * layouts;
    mLaidOutChanges += (mShape.changes() - changesBefore) * layouts;
    mFonts.insert(style.family + QLatin1Char('/') + QString::number(style.fontPixels));
    const double line = kLineFactor * style.fontPixels;
    mHeight += double(text.size()) * kCharacterFactor * style.fontPixels * line / kNarrowWidth;
    if (preformatted)
        mHeight += double(text.count(QLatin1Char('\n'))) * line;
}

LayoutEstimate::Verdict LayoutEstimate::verdict(qint64 cost) const
{
    if (mHeight > kMaxHeight || mPictures > kMaxPictures || mPicturePixels > kMaxPicturePixels || mFonts.size() > kMaxFonts
        || mShape.longestCluster() > TextShape::kMaxCluster || mShape.mostChangesInWord() > TextShape::kMaxChangesInWord
        || mShape.changes() > kMaxChanges || mShape.emoji() > kMaxEmoji)
        return Verdict::Past;
    if (cost > kCheapCost || mHeight > kCheapHeight || mPictures > kCheapPictures
        || mPicturePixels > kCheapPicturePixels || mFonts.size() > kCheapFonts
        || mShape.longestCluster() > kCheapCluster || mShape.mostChangesInWord() > kCheapChangesInWord
        || mLaidOutChanges > kCheapChanges || mLaidOutEmoji > kCheapEmoji)
        return Verdict::Doubtful;
    return Verdict::Cheap;
}
