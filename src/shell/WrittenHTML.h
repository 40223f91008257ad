#pragma once
// What a note, message or bookmark body from a device or a file becomes before the text
// document lays it out: HTML we write ourselves from the body's parse tree (shell/HTMLParse.h),
// holding only the elements and attributes the views need (shell/HTMLElements.h), every text
// escaped and every element closed. The document never reads the body's own spelling, so no
// spelling of a tag can reach it unseen, and a body put after another in one document (a
// printout) never nests inside it.
//
// The tree is bounded by what its layout costs. The document's HTML parser costs time that
// grows with the square of how deeply elements nest, and its layout recurses once per level
// of nested tables and lays out every cell of a table more than once, so a table costs what
// its cells cost several times over at each level: tables nested a few deep with a few cells
// a row cost as much as many levels of one cell. It also breaks an unbroken line in time that
// grows with the square of the line's length, and inside a table (one put after another in a
// cell most of all) in time that grows with the square of an unbroken run's length at any
// width. A body past a bound is shown, printed and
// converted flattened: its text without the markup, in lines no longer than the bound.
// Stateless; any thread.

#include <QList>
#include <QSize>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace WrittenHTML {

inline constexpr int kMaxNesting = 100;      // elements open at once
inline constexpr int kMaxTableNesting = 8;   // tables inside tables
inline constexpr int kMaxElements = 20000;   // elements in the whole body
inline constexpr qsizetype kMaxLine = 16384; // characters with no space between them

// What laying out a tree costs, in units of one element or a few words: an element costs one,
// a text one and one more per kTextUnit characters (inside a table, also the square of each
// unbroken run's length over kCellRunSquare), a table kTableFactor times what its rows and
// cells cost (a cell counts the grid cells its spans take beyond its own). One unit took
// the document 3 to 16 microseconds on the machine it was measured on, so the bound keeps a
// body's layout near a fifth of a second at worst: a table of 500 rows of two cells, or 300 KB
// of text.
inline constexpr int kTextUnit = 32;
inline constexpr int kTableFactor = 2;
inline constexpr qint64 kCellRunSquare = 4096;
inline constexpr qint64 kMaxLayoutCost = 10000;

// The body as HTML we wrote, or nothing when it is past a bound.
std::optional<QString> rewritten(QStringView html);

// The text of `html` as its parse tree holds it: no markup, the contents of head, style and
// script left out, a line break for each block element and <br>, and every unbroken run
// longer than kMaxLine cut into lines.
QString flattened(QStringView html);
// `text` (plain) can be laid out as it stands.
bool plainFits(QStringView text);
// `text` with every unbroken run longer than kMaxLine cut into lines.
QString wrapped(QStringView text);

// Where a body is shown flattened, its text is cut at this weight (shell/TextShape.h: a Latin
// letter one, a letter of another script, a joined code point, a change of script or direction
// within a word and an emoji more): laid out at two widths and in pages, and its first page
// painted, the costliest text of so much took a fifth of a second of processor time.
inline constexpr qsizetype kMaxFlattened = 100000;

// A picture a body shows, read with the pictures' folder: the document is given it decoded and
// scaled to the size it is drawn at (window/NotePictures.h), never the file. One whose file is
// not there, or holds no picture whose header reads, is drawn as a placeholder naming it, at
// the size the body gives it (else LayoutEstimate::kMissingPicture's).
struct Picture {
    QString source;  // as the body names it, relative to the pictures' folder
    QSize stored;    // the file's own size; invalid when it was not found
    QSize shown;     // written into the <img> as its width and height
    QString ownSize; // the size attributes the body gave it, as written, to save it with again
};
// The stored size of the picture a body names, read from its file's header, or nothing when
// the pictures' folder holds no picture of that name. Reads files: never on the main thread.
using PictureSizer = std::function<std::optional<QSize>(const QString &source)>;

// A body as a view or a printout lays it out: HTML we wrote when it is markup that fits, the
// text itself when it is plain and fits, else plain text, flattened (when it is markup) or
// wrapped, under the notice when `notice` (an editor leaves it out: it would become part of
// the note). Past the bounds of its height, pictures, fonts and the shapes of its words
// (shell/LayoutEstimate.h) a body is flattened too.
struct Layout {
    QString text;
    bool html = false;
    bool flattened = false;
    // Doubtful: what laying it out costs is to be measured away from the main thread before
    // the window lays it out (window/NoteLayoutProbe.h); `fallback` (flattened) is what is
    // shown when that does not finish within its budget.
    bool measure = false;
    QString fallback;
    // The flattened text is not the body's whole text: cut, or its longest words and clusters
    // broken into lines. An editor must not save it as the note.
    bool partial = false;
    bool fallbackPartial = false;
    // The pictures found by the sizer the body was read with, in the order they are shown.
    QList<Picture> pictures;
    Layout fallenBack() const { return {fallback, false, true, false, {}, fallbackPartial, false, {}}; }
    // As HTML to put after other bodies in one document: plain text escaped, its line breaks
    // kept as <br>.
    QString asHTML() const;
};
// Given `pictures`, every picture is written with the size it is drawn at (and weighed by its
// pixels), its file's or a placeholder's; without it, a picture is weighed by the height it is
// given.
Layout forLayout(const QString &body, bool markup, bool notice = true, const PictureSizer &pictures = {});

// The line put above a flattened body where it is shown or printed, so it is never taken
// for the note's own formatting.
QString flattenedNotice();

} // namespace WrittenHTML
