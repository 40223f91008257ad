#pragma once
// What a text costs the text layout beyond its length. The layout shapes a text in items, one
// for each run of one script and one direction, and breaks a word into lines in time that
// grows with the items and the characters joined into one cluster it holds: a word whose
// direction changes at every letter, or emoji joined by thousands of zero-width joiners, or a
// letter under thousands of combining marks, costs seconds at a length plain words lay out in
// milliseconds. An emoji costs hundreds of letters: its font keeps each as a picture, read again
// every time the text is laid out; so does a keycap mark or a wavy dash, which text fonts lack.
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

    // The code points, and the combining marks among them, of the cluster the text ends in.
    qsizetype cluster() const { return mCluster; }
    qsizetype clusterMarks() const { return mClusterMarks; }
    qsizetype longestCluster() const { return mLongestCluster; }
    qsizetype mostChangesInWord() const { return mMostChanges; }
    qsizetype changes() const { return mChanges; }
    qsizetype joined() const { return mJoined; }
    qsizetype emoji() const { return mEmoji; }

private:
    void addCodePoint(char32_t c);

    char16_t mHigh = 0;
    qsizetype mCluster = 0;
    qsizetype mClusterMarks = 0;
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

// A cluster of more code points, or a word of more changes, is past what is ever laid out
// as it is (shell/LayoutEstimate.h).
inline constexpr qsizetype kMaxCluster = 32;
inline constexpr qsizetype kMaxChangesInWord = 64;

// What the layout pays for a text shown flattened, in units of one letter of the Latin,
// Greek or Cyrillic alphabets: a letter of any other script or a symbol kOtherWeight (the
// fonts that draw them and the lines they break into cost several times more), each change
// of script or direction and each code point joined to another kChangeWeight more, each line
// break kLineBreakWeight (a line of its own: the layout makes and places a block for it, some
// ten times what a letter costs), and each emoji kEmojiWeight (every time it is laid out, its
// font's picture is read again).
inline constexpr qsizetype kOtherWeight = 4;
inline constexpr qsizetype kLineBreakWeight = 16;
inline constexpr qsizetype kChangeWeight = 16;
inline constexpr qsizetype kEmojiWeight = 1024;
// What a flattened copy keeps of a cluster: every emoji sequence has at most so many code
// points, and a letter of any script at most so many combining marks (a pile of more reaches
// into the lines around it); those past them are left out.
inline constexpr qsizetype kMaxShownCluster = 10;
inline constexpr qsizetype kMaxShownMarks = 4;
// A word of more code points is broken into lines of this length where it is shown flattened:
// the layout breaks a word wider than its line in time that grows with the square of its length.
inline constexpr qsizetype kMaxShownRun = 1024;

// `text` as it is shown flattened: its clusters cut to kMaxShownCluster code points and
// kMaxShownMarks marks, a line break put into every word of more than kMaxShownRun code points
// or kMaxChangesInWord changes, and cut after `maxWeight` (as above), the cut marked with an
// ellipsis on a line of its own. Nothing else of the text changes.
QString broken(QStringView text, qsizetype maxWeight);

} // namespace TextShape
