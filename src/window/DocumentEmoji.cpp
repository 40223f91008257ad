#include "window/DocumentEmoji.h"

#include "messages/ui/EmojiGlyphs.h"

#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// A text that may hold a glyph only a colour font draws: beyond the first plane, an emoji
// selector, a keycap, or one of the symbols of the first plane that emoji fonts draw. Texts
// of letters alone are told at a glance and never asked for their glyphs.
bool mayHoldEmoji(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return c.isHighSurrogate() || u == 0xFE0F || u == 0x20E3 || (u >= 0x2190 && u <= 0x2BFF) || u == 0x3030
               || u == 0x303D || u == 0x3297 || u == 0x3299;
    });
}

} // namespace

DocumentEmoji::DocumentEmoji(const QTextDocument &document, qreal pageHeight)
    : mDocument(document)
    , mPageHeight(pageHeight)
{
    if (pageHeight <= 0)
        return;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.layout() || !mayHoldEmoji(block.text()))
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.isEmpty())
            continue;
        const int first = int(std::floor(rect.top() / pageHeight));
        const int last = int(std::floor(rect.bottom() / pageHeight));
        for (int page = std::max(0, first); page <= last; ++page)
            mBlocksOfPage[page].append(block);
    }
}

int DocumentEmoji::drawPage(QPainter &painter, int page) const
{
    int drawn = 0;
    const auto found = mBlocksOfPage.constFind(page);
    if (found == mBlocksOfPage.cend())
        return 0;
    QAbstractTextDocumentLayout *layout = mDocument.documentLayout();
    const qreal top = page * mPageHeight, bottom = top + mPageHeight;
    for (const QTextBlock &block : *found) {
        const QTextLayout *text = block.layout();
        // The block's glyphs and lines lie from its own origin: where its frame (or table
        // cell) lies plus its position in it, the top left of its bounding rectangle.
        const QPointF origin = layout->blockBoundingRect(block).topLeft();
        const qreal lineOffset = origin.y();
        // Only the lines on this page: a paragraph may run over many.
        int first = -1, last = -1;
        for (int i = 0; i < text->lineCount(); ++i) {
            const QTextLine line = text->lineAt(i);
            const qreal lineTop = lineOffset + line.y();
            if (lineTop + line.height() <= top)
                continue;
            if (lineTop >= bottom)
                break;
            if (first < 0)
                first = line.textStart();
            last = line.textStart() + line.textLength();
        }
        if (first < 0)
            continue;
        if (!mayHoldEmoji(block.text().mid(first, last - first)))
            continue;
        // The range is always given: a document's block keeps its text in the block, and its
        // layout, asked for all its glyphs, has none.
        drawn += EmojiGlyphs::drawColourGlyphsAsPictures(&painter, *text, origin, first, last - first);
    }
    return drawn;
}
