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
    const QString family = colourFamily();
    if (family.isEmpty() || text.isEmpty())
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

int drawColourGlyphsAsPictures(QPainter *painter, const QTextLayout &layout, const QPointF &origin)
{
    QPaintEngine *engine = painter ? painter->paintEngine() : nullptr;
    if (!engine || engine->type() == QPaintEngine::Raster)
        return 0;
    const QTransform toDevice = painter->deviceTransform();
    const double deviceScale = std::hypot(toDevice.m11(), toDevice.m12());
    const double scale = std::clamp(deviceScale, 2.0, kMostPixelsPerPoint);
    int drawn = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        if (!isColourFont(run.rawFont()))
            continue;
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i) {
            QGlyphRun one = run;
            one.setGlyphIndexes({glyphs.at(i)});
            one.setPositions({positions.at(i)});
            const QRectF bounds = one.boundingRect();
            if (bounds.isEmpty())
                continue;
            QImage picture(int(std::ceil(bounds.width() * scale)), int(std::ceil(bounds.height() * scale)),
                           QImage::Format_ARGB32_Premultiplied);
            if (picture.isNull())
                continue;
            picture.fill(Qt::transparent);
            {
                QPainter onPicture(&picture);
                onPicture.setRenderHint(QPainter::SmoothPixmapTransform);
                onPicture.scale(scale, scale);
                onPicture.translate(-bounds.topLeft());
                onPicture.drawGlyphRun(QPointF(0, 0), one);
            }
            // A glyph the font has no picture of draws nothing, rather than an empty box.
            bool inked = false;
            for (int y = 0; y < picture.height() && !inked; ++y) {
                const auto *line = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
                inked = std::any_of(line, line + picture.width(), [](QRgb pixel) { return qAlpha(pixel) != 0; });
            }
            if (!inked)
                continue;
            painter->drawImage(QRectF(origin + bounds.topLeft(), bounds.size()), picture);
            ++drawn;
        }
    }
    return drawn;
}

} // namespace EmojiGlyphs
