#include "messages/ui/EmojiGlyphs.h"

#include "messages/EMOEmoji.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QPaintEngine>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace EmojiGlyphs {

namespace {

// Pictures are made at the page's resolution, up to this many pixels a point: sharp in
// print, and small enough for a PDF of thousands of emoji.
constexpr double kMostPixelsPerPoint = 8;

bool isColourFont(const QRawFont &font)
{
    static QMutex lock;
    static QHash<QString, bool> known;
    const QString key = font.familyName() + QLatin1Char('/') + font.styleName();
    QMutexLocker locked(&lock);
    const auto found = known.constFind(key);
    if (found != known.cend())
        return *found;
    bool colour = false;
    for (const char *table : {"CBDT", "COLR", "sbix"})
        colour = colour || !font.fontTable(table).isEmpty();
    known.insert(key, colour);
    return colour;
}

// Whether a sequence is drawn as a picture where the system has colour emoji: beyond the
// first plane, or asked to be one (an emoji selector, a keycap). The plain symbols of the
// first plane stay text.
bool drawnAsPicture(QStringView sequence)
{
    if (!EMOEmoji::isEmojiSequence(sequence))
        return false;
    return sequence.at(0).isHighSurrogate() || sequence.contains(QChar(0xFE0F)) || sequence.contains(QChar(0x20E3));
}

} // namespace

QString colourFamily()
{
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char *wanted : {"Color Emoji", "Emoji"})
            for (const QString &candidate : families)
                if (candidate.contains(QLatin1String(wanted), Qt::CaseInsensitive))
                    return candidate;
        return QString();
    }();
    return family;
}

QList<QTextLayout::FormatRange> fontRanges(const QString &text)
{
    QList<QTextLayout::FormatRange> ranges;
    // Most texts hold no such emoji: they are told by one look at each character, without
    // cutting them into sequences.
    const bool maybe = std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        return c.isHighSurrogate() || c.unicode() == 0xFE0F || c.unicode() == 0x20E3;
    });
    const QString family = maybe ? colourFamily() : QString();
    if (family.isEmpty())
        return ranges;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        if (drawnAsPicture(QStringView(text).mid(start, end - start))) {
            if (!ranges.isEmpty() && ranges.last().start + ranges.last().length == start) {
                ranges.last().length += int(end - start);
            } else {
                QTextLayout::FormatRange range;
                range.start = int(start);
                range.length = int(end - start);
                range.format.setFontFamilies({family});
                ranges.append(range);
            }
        }
        start = end;
    }
    return ranges;
}

namespace {

// One emoji's picture, made once for each glyph, size and resolution: a conversation repeats
// its emoji, and a PDF keeps a picture drawn again as one (by the image's key).
QImage glyphPicture(const QGlyphRun &glyph, const QRectF &bounds, double scale)
{
    struct Key
    {
        QString font;
        quint32 glyph;
        int size, scale;
        bool operator==(const Key &other) const
        {
            return glyph == other.glyph && size == other.size && scale == other.scale && font == other.font;
        }
    };
    struct KeyHash
    {
        size_t operator()(const Key &key) const noexcept { return qHashMulti(0, key.font, key.glyph, key.size, key.scale); }
    };
    // A few hundred pictures of about 100 by 100 pixels.
    constexpr size_t kMostKept = 512;
    static QMutex lock;
    static std::unordered_map<Key, QImage, KeyHash> made;
    const QRawFont font = glyph.rawFont();
    const Key key{font.familyName() + QLatin1Char('/') + font.styleName(), glyph.glyphIndexes().value(0),
                  qRound(font.pixelSize() * 64), qRound(scale * 64)};
    {
        QMutexLocker locked(&lock);
        const auto found = made.find(key);
        if (found != made.end())
            return found->second;
    }
    QImage picture(int(std::ceil(bounds.width() * scale)), int(std::ceil(bounds.height() * scale)),
                   QImage::Format_ARGB32_Premultiplied);
    if (picture.isNull())
        return {};
    picture.fill(Qt::transparent);
    {
        QPainter onPicture(&picture);
        onPicture.setRenderHint(QPainter::SmoothPixmapTransform);
        onPicture.scale(scale, scale);
        onPicture.translate(-bounds.topLeft());
        onPicture.drawGlyphRun(QPointF(0, 0), glyph);
    }
    // A glyph the font has no picture of draws nothing, rather than an empty box.
    bool inked = false;
    for (int y = 0; y < picture.height() && !inked; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        inked = std::any_of(line, line + picture.width(), [](QRgb pixel) { return qAlpha(pixel) != 0; });
    }
    if (!inked)
        picture = QImage();
    QMutexLocker locked(&lock);
    if (made.size() >= kMostKept)
        made.clear();
    made.emplace(key, picture);
    return picture;
}

} // namespace

int drawColourGlyphsAsPictures(QPainter *painter, const QTextLayout &layout, const QPointF &origin, int from,
                               int length)
{
    QPaintEngine *engine = painter ? painter->paintEngine() : nullptr;
    if (!engine || engine->type() == QPaintEngine::Raster)
        return 0;
    const QTransform toDevice = painter->deviceTransform();
    const double deviceScale = std::hypot(toDevice.m11(), toDevice.m12());
    const double scale = std::clamp(deviceScale, 2.0, kMostPixelsPerPoint);
    int drawn = 0;
    for (const QGlyphRun &run : layout.glyphRuns(from, length)) {
        if (!isColourFont(run.rawFont()))
            continue;
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            // The glyph alone, at its origin: the picture is the same wherever it stands. (A
            // run's bounding rectangle is the whole run's, so the glyph's comes from its font.)
            const QRectF bounds = run.rawFont().boundingRect(glyphs.at(i));
            if (bounds.isEmpty())
                continue;
            QGlyphRun one = run;
            one.setGlyphIndexes({glyphs.at(i)});
            one.setPositions({QPointF(0, 0)});
            one.setBoundingRect(bounds);
            const QImage picture = glyphPicture(one, bounds, scale);
            if (picture.isNull())
                continue;
            painter->drawImage(QRectF(origin + positions.at(i) + bounds.topLeft(), bounds.size()), picture);
            ++drawn;
        }
    }
    return drawn;
}

} // namespace EmojiGlyphs
