#pragma once
// A body's HTML read into a tree by libxml2's HTML parser, the one reading of a body that the
// rest of the program trusts: what reaches the text document is written again from this tree
// (shell/WrittenHTML.h), never the body's own spelling.
//
// The parser searches its stack of open elements at each closing tag, so a body that nests
// thousands deep and then closes what was never opened costs it time that grows with the
// square of its length. Parsing stops at kMaxParseDepth elements open at once; the caller
// can go on reading the rest from where it stopped. Any thread.

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>

struct _xmlDoc;
struct _xmlNode;

namespace HTMLParse {

inline constexpr int kMaxParseDepth = 256;

struct FreeDocument {
    void operator()(_xmlDoc *document) const;
};
using Document = std::unique_ptr<_xmlDoc, FreeDocument>;

struct Parsed {
    Document document; // null only when the parser could not start
    // Where in the bytes parsing stopped because the body nests past kMaxParseDepth; -1 when
    // it read them all.
    qsizetype stoppedAt = -1;
    // When asked for: where in the bytes the start tag of each element of the body ends (its
    // ">", or the "/" of "/>"), in the order the parser made them, which is the order of the
    // tree. The <html> and <body> the parser makes around the body come first, at -1.
    QList<qsizetype> startTags;
};

// `utf8` from `from` on, read as UTF-8 with no network access and no messages.
Parsed parse(const QByteArray &utf8, qsizetype from = 0, bool startTags = false);

// Gives `read` the tree of `first` (the parse of `utf8`), and, while parsing stopped where the
// body nests too deep, the tree of the rest read on its own from past the start tag it stopped in.
void readInPieces(const QByteArray &utf8, Parsed first, const std::function<void(const Parsed &)> &read);

// The document's <body> element, or its root when it has none; null for an empty document.
_xmlNode *contentRoot(_xmlDoc *document);

} // namespace HTMLParse
