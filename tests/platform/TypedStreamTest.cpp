#include "platform/TypedStream.h"

#include "PhoneBodies.h"
#include "TypedStreamBuilder.h"

#include <gtest/gtest.h>

namespace {

using PhoneBodies::kGuidKey;
using PhoneBodies::kPartKey;

template <size_t N>
QByteArray raw(const char (&bytes)[N])
{
    return QByteArray(bytes, qsizetype(N - 1));
}

QByteArray body(const QString &text, const QList<TypedStreamBuilder::Run> &runs)
{
    return TypedStreamBuilder().attributedRoot(text, runs).data();
}

} // namespace

TEST(TypedStream, BodiesOfRealPhonesReadToTheirEndWithTheirRuns)
{
    for (const PhoneBodies::Body &expected : PhoneBodies::all()) {
        SCOPED_TRACE(expected.name);
        const QByteArray stream = PhoneBodies::bytes(expected.name);
        ASSERT_FALSE(stream.isEmpty());
        QString error;
        const auto result = TypedStream::attributedString(stream, &error);
        ASSERT_TRUE(result) << qPrintable(error);
        EXPECT_EQ(result->string, expected.text);
        ASSERT_EQ(result->runs.size(), expected.runs.size());
        qsizetype location = 0;
        for (qsizetype i = 0; i < result->runs.size(); ++i) {
            SCOPED_TRACE(i);
            const TypedAttributedString::Run &run = result->runs.at(i);
            EXPECT_EQ(run.location, location);
            EXPECT_EQ(run.length, expected.runs.at(i).length);
            // The part number is a number, the transfer identifier a text: compared as stored.
            EXPECT_EQ(run.attributes.value(kPartKey).typeId(), QMetaType::LongLong);
            EXPECT_EQ(run.attributes.value(kPartKey).toLongLong(), expected.runs.at(i).attributes.value(kPartKey).toLongLong());
            EXPECT_EQ(run.attributes.value(kGuidKey).toString(), expected.runs.at(i).attributes.value(kGuidKey).toString());
            EXPECT_EQ(run.attributes.size(), expected.runs.at(i).attributes.size());
            location += run.length;
        }
    }
}

TEST(TypedStream, TheTestBuilderWritesBodiesByteForByteAsPhonesDo)
{
    for (const PhoneBodies::Body &phone : PhoneBodies::all()) {
        SCOPED_TRACE(phone.name);
        EXPECT_EQ(body(phone.text, phone.runs).toHex(' '), PhoneBodies::bytes(phone.name).toHex(' '));
    }
}

TEST(TypedStream, ACStringIsAnObjectOfItsOwn)
{
    // The type of a number is a C string: new the first time (an object holding the shared
    // string "i"), a single reference byte into the object table the second time. A reader
    // that takes it for a bare shared string reads the reference as a length.
    const QByteArray pictures = PhoneBodies::bytes("two-pictures");
    ASSERT_TRUE(pictures.contains(QByteArray::fromHex("8401 2a 84 9b 9b 00 86")));
    ASSERT_TRUE(pictures.contains(QByteArray::fromHex("9e a1 9b 01 86")));

    const QByteArray header = TypedStreamBuilder().data();
    // A structure of a C string, an int and the same C string again, by reference.
    const auto twice = TypedStream::decode(header + raw("\x84\x07{?=*i*}\x84\x84\x02hi\x07\x92"));
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->toList(), (QVariantList{QByteArray("hi"), 7, QByteArray("hi")}));
    const auto none = TypedStream::decode(header + raw("\x84\x01*\x85"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->toByteArray().isEmpty());

    struct Case
    {
        const char *name;
        QByteArray stream;
        const char *error;
    };
    const Case refused[] = {
        // The C string refers to a class; the object to a C string.
        {"C string naming a class",
         header + raw("\x84\x01@\x84\x84\x84\x08NSNumber\x00\x85\x84\x01*\x93"), "C string reference"},
        {"object naming a C string", header + raw("\x84\x02*@\x84\x84\x01i\x92"), "names a class, a C string"},
        {"C string reference past the table", header + raw("\x84\x01*\x95"), "object reference"},
        {"negative C string length", header + raw("\x84\x01*\x84\x84\x9b"), "negative length"},
        {"negative byte string length",
         header + raw("\x84\x01@\x84\x84\x84\x08NSString\x00\x85\x84\x01+\x9b"), "negative length"},
        {"C string past the end", header + raw("\x84\x01*\x84\x84\x7f" "abc"), "runs past the stream's end"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(TypedStream::decode(c.stream, &error));
        EXPECT_TRUE(error.contains(QLatin1String(c.error))) << qPrintable(error);
    }
}

TEST(TypedStream, AnAttributedBodyGivesItsStringAndRuns)
{
    // A text, an attachment placeholder and more text: the first and last runs share one
    // attribute set, which the stream refers back to by number.
    const QString text = QStringLiteral("Hi \xFFFC there");
    const QVariantMap part{{kPartKey, 0}};
    const QVariantMap file{{kPartKey, 1}, {kGuidKey, QStringLiteral("AT_0_GUID")}};
    const auto result = TypedStream::attributedString(body(text, {{3, part}, {1, file}, {6, part}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->string, text);
    ASSERT_EQ(result->runs.size(), 3);
    EXPECT_EQ(result->runs[0].location, 0);
    EXPECT_EQ(result->runs[0].length, 3);
    EXPECT_EQ(result->runs[0].attributes.value(kPartKey).toLongLong(), 0);
    EXPECT_EQ(result->runs[1].location, 3);
    EXPECT_EQ(result->runs[1].attributes.value(kGuidKey).toString(), "AT_0_GUID");
    EXPECT_EQ(result->runs[2].attributes, result->runs[0].attributes);
    EXPECT_EQ(result->runs[2].location, 4);
}

TEST(TypedStream, RunLengthsCountUtf16UnitsOfTextBeyondAscii)
{
    const QString text = QStringLiteral("Caf\u00e9 \U0001F600!");
    ASSERT_EQ(text.size(), 8);
    const auto result = TypedStream::attributedString(body(text, {{7, {}}, {1, {{kPartKey, 2}}}}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->string.mid(result->runs[1].location, result->runs[1].length), "!");
}

TEST(TypedStream, APlainStringRootIsOneRun)
{
    const auto result = TypedStream::attributedString(TypedStreamBuilder().stringRoot("plain").data());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->string, "plain");
    ASSERT_EQ(result->runs.size(), 1);
    EXPECT_EQ(result->runs[0].length, 5);
}

TEST(TypedStream, EveryTruncationIsRefusedWithoutReadingPastTheEnd)
{
    const QList<QByteArray> wholes = {
        body(QStringLiteral("Hello there"), {{5, {{kPartKey, 0}}}, {6, {{kPartKey, 1}}}}),
        PhoneBodies::bytes("two-pictures"),
        PhoneBodies::bytes("older-phone"),
    };
    for (const QByteArray &whole : wholes) {
        ASSERT_TRUE(TypedStream::attributedString(whole));
        for (qsizetype length = 0; length < whole.size(); ++length) {
            SCOPED_TRACE(length);
            // A detached copy, so a read past its end is caught by the sanitizers.
            const QByteArray cut(whole.constData(), length);
            QString error;
            EXPECT_FALSE(TypedStream::attributedString(cut, &error));
            EXPECT_FALSE(error.isEmpty());
        }
    }
}

TEST(TypedStream, MalformedStreamsAreRefused)
{
    const QByteArray header = TypedStreamBuilder().data();
    auto with = [&](const QByteArray &rest) { return header + rest; };
    struct Case
    {
        const char *name;
        QByteArray stream;
    };
    QByteArray deepArrays = header;
    // Arrays inside arrays, each a new object: far deeper than any message body.
    for (int i = 0; i < 200; ++i)
        deepArrays += i == 0 ? raw("\x84\x01@\x84\x84\x84\x07NSArray\x00\x85\x84\x01i\x01\x92")
                             : raw("\x84\x93\x94\x01\x92");
    const Case cases[] = {
        {"empty", QByteArray()},
        {"unknown signature", raw("\x04\x0bstreamtypex\x81\xe8\x03")},
        {"string reference past the table", with(raw("\x95"))},
        // An object whose class refers to the object itself (entry 0), which is unfinished.
        {"self reference", with(raw("\x84\x01@\x84\x92"))},
        {"string length past the end",
         with(raw("\x84\x01@\x84\x84\x84\x08NSString\x00\x85\x84\x01+\x82\xff\xff\xff\x7f"))},
        {"unknown type code", with(raw("\x84\x01!\x00"))},
        {"NUL in a type encoding", with(raw("\x84\x02i\x00\x00"))},
        {"array longer than the stream", with(raw("\x84\x08[99999i]\x00"))},
        {"nested too deep", deepArrays},
        // Groups that are read whole but do not make the object's class.
        {"a string object without its bytes", with(raw("\x84\x01@\x84\x84\x84\x08NSString\x00\x85\x84\x01i\x07\x86"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        EXPECT_FALSE(TypedStream::decode(c.stream, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(TypedStream, ARunOutsideItsStringIsRefused)
{
    // The device never writes runs longer than the text; a damaged body must not be cut
    // outside its string.
    QString error;
    EXPECT_FALSE(TypedStream::attributedString(body(QStringLiteral("abc"), {{2, {}}, {5, {{kPartKey, 1}}}}), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(TypedStream, AStringObjectReadsItsTextWhateverItsGroups)
{
    // Phones write a string's bytes as one "+" group; a qualified type or further groups
    // after the bytes are read all the same, the text being the bytes.
    const QByteArray header = TypedStreamBuilder().data();
    const QByteArray object = raw("\x84\x01@\x84\x84\x84\x0fNSMutableString\x01\x84\x84\x08NSString\x01\x85");
    struct Case
    {
        const char *name;
        QByteArray groups;
    };
    const Case cases[] = {
        {"as phones write it", raw("\x84\x01+\x06h\xc3\xa9llo\x86")},
        {"a qualified type", raw("\x84\x02r+\x06h\xc3\xa9llo\x86")},
        {"a group after the bytes", raw("\x84\x01+\x06h\xc3\xa9llo\x84\x01i\x07\x86")},
        {"bytes and a number in one group", raw("\x84\x02+i\x06h\xc3\xa9llo\x07\x86")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto value = TypedStream::decode(header + object + c.groups, &error);
        ASSERT_TRUE(value) << qPrintable(error);
        EXPECT_EQ(value->toString(), QStringLiteral("h\u00e9llo"));
    }
    // The same object cut after its bytes is refused, as any truncation is.
    QString error;
    EXPECT_FALSE(TypedStream::decode(header + object + raw("\x84\x01+\x06h\xc3\xa9llo"), &error));
    EXPECT_FALSE(error.isEmpty());
}
