#include "media/TextBlocks.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace {

// Units a block holds, its header and Qt's own terminator taken off one kilobyte. A copy of
// one of its texts that grows keeps room for at most this much before it.
constexpr qsizetype kBlockUnits = (1024 - 32) / 2;
// Longer texts are made on their own, so no block is left mostly empty.
constexpr qsizetype kLongest = kBlockUnits / 4;

} // namespace

bool TextBlocks::isAscii(QByteArrayView bytes)
{
    unsigned char seen = 0;
    for (const char c : bytes)
        seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

char16_t *TextBlocks::room(qsizetype units)
{
    if (units > kLongest)
        return nullptr;
    if (mFree < units + 1) {
        mBlock = QString(kBlockUnits, Qt::Uninitialized);
        mStart = reinterpret_cast<char16_t *>(mBlock.data());
        mFree = kBlockUnits;
    }
    return mStart;
}

QString TextBlocks::finish(qsizetype written)
{
    mStart[written] = u'\0';
    // A share of the block (counted), narrowed to the text.
    QString::DataPointer text = mBlock.data_ptr();
    text.ptr = mStart;
    text.size = written;
    mStart += written + 1;
    mFree -= written + 1;
    return QString(std::move(text));
}

QString TextBlocks::decoded(QByteArrayView bytes, QStringDecoder::Encoding encoding,
                            qsizetype mostUnits)
{
    // Empty and NULL texts take no room (QString makes them without allocating).
    char16_t *to = bytes.isEmpty() ? nullptr : room(mostUnits);
    if (!to) {
        if (encoding == QStringDecoder::Utf8)
            return QString::fromUtf8(bytes);
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.data()),
                                  bytes.size() / 2);
    }
    // Nearly every stored text is ASCII, whose bytes widen as they are.
    if (encoding == QStringDecoder::Utf8 && isAscii(bytes)) {
        std::copy(bytes.begin(), bytes.end(), to);
        return finish(bytes.size());
    }
    // UTF-16 in the machine's order without a byte-order mark in front is copied as it is.
    if (encoding == QStringDecoder::Utf16) {
        char16_t first;
        std::memcpy(&first, bytes.data(), sizeof first);
        if (first != 0xFEFF && first != 0xFFFE) {
            std::memcpy(to, bytes.data(), size_t(bytes.size()));
            return finish(bytes.size() / 2);
        }
    }
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    const QChar *end = decoder.appendToBuffer(reinterpret_cast<QChar *>(to), bytes);
    return finish(end - reinterpret_cast<const QChar *>(to));
}

QString TextBlocks::fromUtf8(QByteArrayView bytes)
{
    // A UTF-8 text never has fewer bytes than UTF-16 units.
    return decoded(bytes, QStringDecoder::Utf8, bytes.size());
}

QString TextBlocks::fromUtf16(QByteArrayView bytes)
{
    return decoded(bytes.first(bytes.size() & ~qsizetype(1)), QStringDecoder::Utf16,
                   bytes.size() / 2);
}
