#pragma once
// A markup body cut where its top-level nodes are spelled, so that the note editor can write
// back only the parts a person changed and keep every other part as the body spelled it: a
// writer from the text document (window/NoteMarkup.h) cannot say everything a body may say.
//
// The parts are found by the body's own tags, checked against libxml2's tree of it
// (shell/HTMLParse.h): each element of the tree is the tag whose end the parser reported for
// it, so the cut is never the tokenizer's guess. A part's first block (a paragraph, a list, a
// table) is what an editor can find again in its document; it opens a region there, and the
// parts that follow up to the next such part belong to it. What WrittenHTML writes at the top
// for a body is foretold here block by block (blocksOf() reads it back), so the editor can mark
// each region's first block in the HTML it lays out. Stateless; any thread.

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace MarkupRegions {

struct Part {
    qsizetype start = 0; // in the body
    qsizetype end = 0;
    // Its text or pictures reach a view. Otherwise (white space, a comment, markup no view
    // shows, a tag the parser passed over) it is kept as it stands whatever else changes.
    bool shown = false;
    // What WrittenHTML writes for it begins with a block of its own: it opens a region, at the
    // block of `blocks` numbered `firstBlock`.
    bool opensRegion = false;
    qsizetype firstBlock = -1;
    // What of it a reader is meant to see (shell/NoteText.h): a region whose lines in a
    // document do not hold its parts' was not found in it.
    QString seen;
};

struct Cut {
    QList<Part> parts;  // every character of the body, in order
    QStringList blocks; // the names of the blocks WrittenHTML writes at the top of the body
};

// Nothing when the body cannot be cut surely (its tags read otherwise than the parser read
// them, or it nests too deep to be read in one piece).
std::optional<Cut> cut(const QString &body);

// The elements at the top of HTML WrittenHTML wrote that begin blocks of their own.
struct Block {
    qsizetype start = 0; // its start tag's "<"
    qsizetype end = 0;   // past its end tag
    QString name;
};
QList<Block> blocksOf(QStringView written);

} // namespace MarkupRegions
