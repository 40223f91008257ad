#pragma once
// Emoji in message texts drawn as a person sees them on screen, also where colour fonts do
// not draw: the system's colour emoji font is given to every emoji of a text, and on a PDF or
// a printer (whose engines draw only outlines, so a colour font's glyphs come out blank) the
// glyphs of colour fonts are drawn as pictures, one per emoji.
//
// Any thread (fonts, layouts and images only).

#include <QList>
#include <QString>
#include <QTextLayout>

class QPainter;
class QPointF;

namespace EmojiGlyphs {

// The family of the installed colour emoji font, or empty when there is none.
QString colourFamily();

// Format ranges that set the colour emoji family on each emoji of `text` drawn as a picture
// (characters beyond the first plane, and sequences with an emoji selector or a keycap);
// to be laid after the text's own ranges, so they change only the family.
QList<QTextLayout::FormatRange> fontRanges(const QString &text);

// Draws the glyphs of colour fonts of a laid-out text as pictures, at `origin` as
// QTextLayout::draw places the text. Does nothing on a painter whose engine draws them itself
// (the screen's). Answers the number of pictures drawn. `from` and `length` (characters of the
// layout's text, -1 for all) limit it to the lines a page shows of a long paragraph.
int drawColourGlyphsAsPictures(QPainter *painter, const QTextLayout &layout, const QPointF &origin, int from = -1,
                               int length = -1);

} // namespace EmojiGlyphs
