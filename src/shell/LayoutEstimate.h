#pragma once
// What a written body (shell/WrittenHTML.h) asks of the text layout beyond its elements: how
// tall it is at a narrow width, how many pictures it holds, in how many fonts, and the clusters
// and changes of script or direction its words hold (shell/TextShape.h). The layout keeps
// positions in 26.6 fixed point: past 2^23 pixels of height it never ends, and the pictures
// (whose sizes add to the height, not only their count), the fonts and the shapes of words
// each cost time of their own. Fed by the writer as it walks the tree; one per body, any
// thread.
//
// A body past a bound (kMax*) is never laid out as it is; one past a lesser mark (kCheap*) is
// doubtful: what its layout costs is measured before the window lays it out.

#include "shell/TextShape.h"

#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringView>

#include <utility>

class LayoutEstimate
{
public:
    // The font an element's text is laid out in, as its own attributes and its parent's give it.
    struct Style {
        double fontPixels = kDefaultFontPixels;
        QString family;
    };
    using Attributes = QList<std::pair<QString, QString>>; // name, value as kept

    static Style styleOf(const QString &element, const Attributes &attributes, const Style &parent);
    // The size a picture stored at `stored` pixels is drawn at, as the attributes of its <img>
    // give it (a length in percent is of kPictureWidth); one they do not size keeps its own
    // proportions, and its own size no wider than kPictureWidth. Each side within 1 to
    // kMostPictureSide.
    static QSize shownSize(QSize stored, const Attributes &attributes);

    // An element laid out on lines of its own (a block, a row, a <br>, a rule).
    void block(const QString &element, const Attributes &attributes, const Style &style);
    // A picture whose file was not read: only the height its attributes give is known.
    void picture(const Attributes &attributes);
    // A picture drawn at `shown` pixels: what decoding, scaling and painting it cost grows
    // with them, so it weighs its pixels as well as its height.
    void picture(QSize shown);
    // A picture whose file is not found, drawn at `shown` as a placeholder: its height, and
    // the pixels of the placeholder (no more than kPlaceholderSide a side), which the view
    // scales as it paints what it shows of it.
    void placeholder(QSize shown);
    // `layouts`: how many times the layout lays the text out, 1 outside tables: a table lays
    // its cells out again to find its columns' widths, so each level of tables around a text
    // multiplies what its emoji and changes of script cost (WrittenHTML::kTableFactor a level).
    void text(QStringView text, const Style &style, bool preformatted, qint64 layouts = 1);
    void wordBreak() { mShape.wordBreak(); }

    enum class Verdict { Cheap, Doubtful, Past };
    // `cost` is the writer's count of elements and text (WrittenHTML::kMaxLayoutCost).
    Verdict verdict(qint64 cost) const;
    bool past() const { return verdict(0) == Verdict::Past; }

    double height() const { return mHeight; }
    int pictures() const { return mPictures; }
    qint64 picturePixels() const { return mPicturePixels; }
    qsizetype fonts() const { return mFonts.size(); }

    static constexpr double kDefaultFontPixels = 16;
    // The width the height is reckoned at: a narrow view's.
    static constexpr double kNarrowWidth = 300;
    // A picture whose size the body does not give: a phone camera's photograph, upright.
    static constexpr double kUnknownPictureHeight = 4032;
    // The width a picture sized in percent, or not sized at all, is reckoned against: a
    // printed page's, about the editor's.
    static constexpr int kPictureWidth = 468;
    // The stored size a picture whose file is not found is drawn as (a placeholder), where the
    // body does not size it: a landscape photograph's proportions.
    static constexpr QSize kMissingPicture{400, 300};
    // The longest side a placeholder is drawn at (window/NotePictures.h).
    static constexpr int kPlaceholderSide = 256;
    static constexpr int kMostPictureSide = 4000;

    static constexpr double kMaxHeight = 1 << 21; // a quarter of where the layout never ends
    static constexpr int kMaxPictures = 500;
    // The pixels of every picture drawn, as decoded and kept for the view: a quarter of a
    // gigabyte.
    static constexpr qint64 kMaxPicturePixels = 64'000'000;
    static constexpr qsizetype kMaxFonts = 64;
    static constexpr qsizetype kMaxChanges = 8192;
    static constexpr qsizetype kMaxEmoji = 2000;

    static constexpr qint64 kCheapCost = 1500;
    static constexpr double kCheapHeight = 30000;
    static constexpr int kCheapPictures = 16;
    static constexpr qint64 kCheapPicturePixels = 8'000'000;
    static constexpr qsizetype kCheapFonts = 8;
    static constexpr qsizetype kCheapCluster = 8;
    static constexpr qsizetype kCheapChangesInWord = 8;
    static constexpr qsizetype kCheapChanges = 512;
    static constexpr qsizetype kCheapEmoji = 64;

private:
    double mHeight = 0;
    int mPictures = 0;
    qint64 mPicturePixels = 0;
    QSet<QString> mFonts;
    TextShape::Counter mShape;
    // The emoji and changes of script or direction as often as they are laid out: what makes
    // a body doubtful. What is past the bound stays their count, so a harmless body in nested
    // tables is measured rather than flattened.
    qint64 mLaidOutEmoji = 0;
    qint64 mLaidOutChanges = 0;
};
