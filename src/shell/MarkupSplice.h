#pragma once
// A change of a note's text put into the body's own markup: the characters removed taken out
// of the text nodes that held them, the characters typed put into the text node of the
// character before them (whose formatting a text document gives them), and every tag, every
// attribute and every other character of the markup left as it was spelled. What a body may
// say is more than a text document holds (styles it does not read, attributes it does not show,
// a list's first number); a word typed into it must not cost the rest.
//
// Texts are as a text document holds them: U+2029 between its lines, U+2028 for a line break
// within one, U+FFFC for a picture. A change that adds or takes away any of those changes the
// structure, not the text, and is not made here. Nor is one whose markup does not hold the
// text (its characters, white space aside, in order): the caller writes such markup from the
// document instead. Stateless; any thread.

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace MarkupSplice {

// `markup`, whose text reads as `before`, changed so that it reads as `after`; nothing when
// that is no change of text alone or cannot be placed surely. `keepsSpaces(at)` answers whether
// the line holding character `at` of `after` keeps its spaces and tabs as they are (a <pre>);
// `formattedAs(at, length, like)` whether the characters typed, from `at` of `after` on, are
// formatted as character `like` of `after` is (typed characters go into the text node of that
// character, so they must be; where characters like them stand beside them, this tells where
// they were typed).
std::optional<QString> spliced(
    QStringView markup, QStringView before, QStringView after,
    const std::function<bool(qsizetype at)> &keepsSpaces = {},
    const std::function<bool(qsizetype at, qsizetype length, qsizetype like)> &formattedAs = {});

} // namespace MarkupSplice
