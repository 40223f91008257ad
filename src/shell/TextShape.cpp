#include "shell/TextShape.h"

#include <QChar>

bool TextShape::breaksWord(char32_t c)
{
    switch (c) {
    case 0x00A0:
    case 0x2007:
    case 0x202F:
    case 0xFEFF:
        return false;
    default:
        return QChar::isSpace(c);
    }
}

namespace {

bool isMark(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// A code point the layout keeps in the cluster of the one before it.
bool joinsPrevious(char32_t c)
{
    return isMark(c) || c == 0x200D || c == 0x200C || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF)
           || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// Scripts written without spaces whose lines may break after any letter: a word ends there.
bool breaksAfter(QChar::Script script)
{
    switch (script) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Bopomofo:
    case QChar::Script_Yi:
        return true;
    default:
        return false;
    }
}

// Pictographs, symbols and flags drawn from an emoji font, and the few code points beside them
// that text fonts lack, so that the emoji font draws them too (keycap, wavy dash, the part
// alternation mark, circled ideographs).
bool isEmoji(char32_t c)
{
    switch (c) {
    case 0x20E3:
    case 0x3030:
    case 0x303D:
    case 0x3297:
    case 0x3299:
        return true;
    default:
        break;
    }
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF)
           || (c >= 0x2300 && c <= 0x23FF);
}

bool isLineBreak(char32_t c)
{
    return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029;
}

// What a code point other than an emoji costs to lay out, against a Latin letter.
qsizetype baseWeight(char32_t c)
{
    if (isLineBreak(c))
        return TextShape::kLineBreakWeight;
    // Latin, Greek, Cyrillic and their extensions, general punctuation.
    return c < 0x0530 || (c >= 0x1E00 && c < 0x2070) ? 1 : TextShape::kOtherWeight;
}

bool isDirectionControl(QChar::Direction direction)
{
    switch (direction) {
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        return true;
    default:
        return false;
    }
}

// Calls `each(codePoint, from, to)` for the code points of `text`; a lone surrogate is one.
template <typename Each>
void forEachCodePoint(QStringView text, Each each)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            each(QChar::surrogateToUcs4(c, text[i + 1]), i, i + 2);
            ++i;
        } else {
            each(char32_t(c.unicode()), i, i + 1);
        }
    }
}

} // namespace

void TextShape::Counter::add(QStringView text)
{
    // A surrogate pair split between two pieces is joined again.
    if (mHigh && !text.isEmpty() && text.front().isLowSurrogate()) {
        addCodePoint(QChar::surrogateToUcs4(QChar(mHigh), text.front()));
        text = text.mid(1);
    }
    mHigh = 0;
    if (!text.isEmpty() && text.back().isHighSurrogate()) {
        mHigh = text.back().unicode();
        text.chop(1);
    }
    forEachCodePoint(text, [this](char32_t c, qsizetype, qsizetype) { addCodePoint(c); });
}

void TextShape::Counter::wordBreak()
{
    mScript = -1;
    mDirection = -1;
    mWordChanges = 0;
    mJoining = false;
    mCluster = 0;
    mClusterMarks = 0;
}

void TextShape::Counter::addCodePoint(char32_t c)
{
    if (breaksWord(c)) {
        wordBreak();
        return;
    }
    const bool joined = mJoining || joinsPrevious(c);
    mJoining = c == 0x200D;
    mCluster = joined ? mCluster + 1 : 1;
    mClusterMarks = (joined ? mClusterMarks : 0) + (isMark(c) ? 1 : 0);
    mJoined += joined ? 1 : 0;
    mEmoji += isEmoji(c) ? 1 : 0;
    mLongestCluster = std::max(mLongestCluster, mCluster);

    bool changed = false;
    const QChar::Direction direction = QChar::direction(c);
    if (isDirectionControl(direction)) {
        changed = true;
    } else if (direction == QChar::DirL || direction == QChar::DirR || direction == QChar::DirAL) {
        const int strong = direction == QChar::DirL ? 0 : 1;
        changed = mDirection >= 0 && mDirection != strong;
        mDirection = strong;
    }
    const QChar::Script script = QChar::script(c);
    if (script != QChar::Script_Common && script != QChar::Script_Inherited && script != QChar::Script_Unknown) {
        changed = changed || (mScript >= 0 && mScript != script);
        mScript = script;
    }
    if (changed) {
        ++mChanges;
        mMostChanges = std::max(mMostChanges, ++mWordChanges);
    }
    if (breaksAfter(script)) {
        mScript = -1;
        mDirection = -1;
        mWordChanges = 0;
    }
}

QString TextShape::broken(QStringView text, qsizetype maxWeight)
{
    QString out;
    out.reserve(std::min(text.size(), maxWeight) + 64);
    Counter counter;
    qsizetype weight = 0;
    qsizetype run = 0;
    bool cut = false;
    forEachCodePoint(text, [&](char32_t c, qsizetype from, qsizetype to) {
        if (cut)
            return;
        const QStringView codePoint = text.mid(from, to - from);
        const qsizetype costBefore = counter.changes() + counter.joined();
        const qsizetype emojiBefore = counter.emoji();
        counter.add(codePoint);
        if (counter.cluster() > kMaxShownCluster || counter.clusterMarks() > kMaxShownMarks)
            return;
        const qsizetype emoji = counter.emoji() - emojiBefore;
        weight += (emoji ? emoji * kEmojiWeight : baseWeight(c))
                  + (counter.changes() + counter.joined() - costBefore) * kChangeWeight;
        if (weight > maxWeight) {
            out += QStringLiteral("\n\u2026");
            cut = true;
            return;
        }
        run = breaksWord(c) ? 0 : run + 1;
        // A new line starts a new word, and a new cluster: a fresh counter.
        if (counter.mostChangesInWord() > kMaxChangesInWord || (run > kMaxShownRun && counter.cluster() == 1)) {
            out += QLatin1Char('\n');
            run = 1;
            counter = Counter();
            counter.add(codePoint);
        }
        out += codePoint;
    });
    return out;
}
