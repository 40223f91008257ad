#pragma once
// What a text costs the text layout beyond its length. The layout shapes a text in items, one
// for each run of one script and one direction, and breaks a word into lines in time that
// grows with the items and the characters joined into one cluster it holds: a word whose
// direction changes at every letter, or emoji joined by thousands of zero-width joiners, or a
// letter under thousands of combining marks, costs seconds at a length plain words lay out in
// milliseconds. An emoji costs many letters too (its font's pictures are scaled to the text).
// Counted in one pass, fed in pieces (a word may go on across inline elements).
// Stateless functions and a small value class; any thread.

#include <QString>
#include <QStringView>

namespace TextShape {

// Where a line may break: white space, but a no-break space joins words as any letter does.
bool breaksWord(char32_t c);

// Code points joined into one cluster (combining marks, joiners and what they join, variation
// selectors, emoji modifiers and tags), and changes of script or direction within a word.
class Counter
{
public:
    // `text` continues the word the last piece ended in, unless a line break or a space
    // came between them (then wordBreak() first).
    void add(QStringView text);
    void wordBreak();

    qsizetype longestCluster() const { return mLongestCluster; }
    qsizetype mostChangesInWord() const { return mMostChanges; }
    qsizetype changes() const { return mChanges; }
    qsizetype joined() const { return mJoined; }
    qsizetype emoji() const { return mEmoji; }

private:
    void addCodePoint(char32_t c);

    char16_t mHigh = 0;
    qsizetype mCluster = 0;
    qsizetype mLongestCluster = 0;
    bool mJoining = false;
    int mScript = -1;
    int mDirection = -1;
    qsizetype mWordChanges = 0;
    qsizetype mMostChanges = 0;
    qsizetype mChanges = 0;
    qsizetype mJoined = 0;
    qsizetype mEmoji = 0;
};

// A cluster of more code points, or a word of more changes, is broken into lines where the
// text is shown flattened.
inline constexpr qsizetype kMaxCluster = 32;
inline constexpr qsizetype kMaxChangesInWord = 64;

// `text` with a line break put into every cluster longer than kMaxCluster and every word with
// more than kMaxChangesInWord changes, and cut after `maxWeight` (characters, each change of
// script or direction and each code point joined to another counting kChangeWeight, each emoji
// kEmojiWeight), the cut marked with an ellipsis on a line of its own. Nothing else of the text
// changes.
inline constexpr qsizetype kChangeWeight = 16;
inline constexpr qsizetype kEmojiWeight = 256;
QString broken(QStringView text, qsizetype maxWeight);

} // namespace TextShape
