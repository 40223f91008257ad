// The texts of a read written into shared blocks: each equals what QString makes of the same
// bytes, null-ness included, ends in a NUL, stays put when a neighbour in its block is changed
// or grown, and outlives the blocks' writer.

#include "media/MediaPaths.h"
#include "media/TextBlocks.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

QByteArray utf16Bytes(std::u16string_view units)
{
    return QByteArray(reinterpret_cast<const char *>(units.data()), qsizetype(units.size() * 2));
}

void expectSameText(const QString &made, const QString &expected)
{
    EXPECT_EQ(made, expected);
    EXPECT_EQ(made.isNull(), expected.isNull());
    EXPECT_EQ(made.utf16()[made.size()], 0) << "every text ends in a NUL";
}

} // namespace

TEST(TextBlocks, DecodeAsQStringDoes)
{
    const QByteArray utf8[] = {
        QByteArray(),        // a NULL column
        QByteArray(""),      // an empty text
        "Track 1",           //
        "\xC3\xA9t\xC3\xA9", // two-byte sequences
        "\xEF\xBB\xBF"
        "bom",                             // a byte-order mark, which QString drops
        "a\xC3",                           // cut inside a sequence
        "\x80\x80x",                       // stray continuation bytes
        "\xF0\x9F\x98\x80 emoji",          // a surrogate pair
        "\xED\xA0\x80",                    // an encoded surrogate
        "\xC0\xAF",                        // overlong
        QByteArray("a\0b", 3),             // a NUL inside
        QByteArray(200, 'x'),              // longer than a block takes
        QByteArray(100, 'x') + "\xC3\xA9", // long, not ASCII
    };
    const std::u16string_view utf16[] = {
        u"", u"Track", u"\u00E9t\u00E9", u"\uFEFFbom", u"\uFFFE\u6100\u6200", u"\xD800x", u"a\0b",
    };
    TextBlocks texts;
    QList<QString> made, expected;
    for (int round = 0; round < 40; ++round) {
        for (const QByteArray &bytes : utf8) {
            made << texts.fromUtf8(bytes.isNull() ? QByteArrayView() : QByteArrayView(bytes));
            expected << QString::fromUtf8(bytes);
        }
        for (const std::u16string_view units : utf16) {
            made << texts.fromUtf16(utf16Bytes(units));
            expected << QString::fromUtf16(units.data(), qsizetype(units.size()));
        }
        // An odd last byte is left out.
        made << texts.fromUtf16(utf16Bytes(u"ab") + 'c');
        expected << QStringLiteral("ab");
    }
    for (qsizetype i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(i);
        expectSameText(made[i], expected[i]);
    }
}

TEST(TextBlocks, TextsAreIndependentOfTheirBlock)
{
    QList<QString> made;
    {
        TextBlocks texts;
        for (int i = 0; i < 300; ++i)
            made << texts.fromUtf8(QByteArray::number(i).prepend("text "));
    }
    // Changing, growing and cutting one text leaves its neighbours in the block as they were,
    // also once no other text holds the block.
    made[10].append(QStringLiteral(" and more"));
    made[20].prepend(QLatin1Char('>'));
    made[30].truncate(2);
    made[40][0] = QLatin1Char('T');
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const QString plain = QStringLiteral("text %1").arg(i);
        const QString expected = i == 10   ? plain + " and more"
                                 : i == 20 ? ">" + plain
                                 : i == 30 ? plain.left(2)
                                 : i == 40 ? "T" + plain.mid(1)
                                           : plain;
        expectSameText(made[i], expected);
    }
    QString last = made.takeLast();
    made.clear();
    last.append(QStringLiteral("!"));
    expectSameText(last, "text 299!");
}

// A library's base folder and item path, written into the texts of a read, join to what
// cleaning the joined text gives.
TEST(TextBlocks, JoinedPaths)
{
    TextBlocks texts;
    const struct {
        QString base;
        QByteArray relative;
    } cases[] = {
        {"iTunes_Control/Music", "F01/A.mp3"},
        {"iTunes_Control/Music/", "F01/A.mp3"},
        {"a", "../b"},
        {"a", "b/"},
        {QString(), "x"},
        {"a", QByteArray()},
        {"Musique", "\xC3\x89t\xC3\xA9/../x.mp3"},
        {"a", QByteArray(300, 'y')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.base + " + " + QString::fromUtf8(c.relative)).toStdString());
        const QString path = MediaPaths::joined(texts, c.base, c.relative);
        expectSameText(path, MediaPaths::joined(c.base, QString::fromUtf8(c.relative)));
    }
}
