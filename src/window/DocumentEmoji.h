#pragma once
// The emoji of a laid-out text document drawn on a PDF or a printer as a person sees them on
// screen. The document picks the colour emoji font for them, as the note viewer shows them,
// but a PDF's or a printer's engine draws only outlines, so their glyphs come out blank: here
// they are drawn over the page as pictures (messages/ui/EmojiGlyphs.h), page by page.
//
// Made once the document is laid out in pages, then asked for each page it draws. Any thread
// that owns the document.

#include <QList>
#include <QMap>
#include <QTextBlock>

class QPainter;
class QTextDocument;

class DocumentEmoji
{
public:
    // Finds the blocks of `document` (laid out in pages of `pageHeight`) that may hold emoji
    // and the pages they lie on.
    DocumentEmoji(const QTextDocument &document, qreal pageHeight);

    // Draws the emoji of page `page` (from 0) on `painter`, set up as the document draws that
    // page (in document coordinates, clipped to the page). The number of pictures drawn.
    int drawPage(QPainter &painter, int page) const;

private:
    const QTextDocument &mDocument;
    qreal mPageHeight = 0;
    QMap<int, QList<QTextBlock>> mBlocksOfPage;
};
