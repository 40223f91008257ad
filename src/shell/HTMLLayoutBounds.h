#pragma once
// What a note or message body from a device or a file may hold before the text document
// parses and lays it out. The document's HTML parser costs time that grows with the square
// of how deeply elements nest, its layout doubles per level of nested tables and recurses
// once per level (a deep enough body overflows the stack), and it breaks an unbroken line in
// time that grows with the square of the line's length. A body past these bounds is shown,
// printed and converted flattened: its text without the markup, in lines no longer than the
// bound. The scan is one pass over the text and never recurses. Stateless; any thread.

#include <QString>

namespace HTMLLayoutBounds {

inline constexpr int kMaxNesting = 100;      // elements open at once
inline constexpr int kMaxTableNesting = 8;   // tables inside tables
inline constexpr int kMaxElements = 20000;   // elements in the whole body
inline constexpr qsizetype kMaxLine = 16384; // characters with no space between them

// `html` (markup) or `text` (plain) can be laid out as it stands.
bool htmlFits(QStringView html);
bool plainFits(QStringView text);

// The text of `html`: tags and comments dropped, the contents of head, style and script left
// out, the usual entities decoded, a line break for each block element and <br>, and every
// unbroken run longer than kMaxLine cut into lines.
QString flattened(QStringView html);
// `html` with closing tags for the elements it leaves open, so a body put after it in one
// document does not nest inside them.
QString closed(QStringView html);
// `text` with every unbroken run longer than kMaxLine cut into lines.
QString wrapped(QStringView text);

// A body as a view or a printout lays it out: as it stands when it fits, else as plain text,
// flattened (when it is markup) or wrapped, under the notice.
struct Layout {
    QString text;
    bool html = false;
    bool flattened = false;
};
Layout forLayout(const QString &body, bool markup);

// The line put above a flattened body where it is shown or printed, so it is never taken
// for the note's own formatting.
QString flattenedNotice();

} // namespace HTMLLayoutBounds
