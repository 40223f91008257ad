// What the calls, contacts and bookmarks lists write: call-back addresses, the call text, the
// .webloc and the vCard read back by their formats' own readers whatever the fields hold, vCards as RFC 2426 and the vCard reader of Python take
// them (folded, escaped), safe file names, and the listing helper's search and sort.

#include "ExportValidators.h"
#include "TestHome.h"

#include "personal/CallDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/BookmarkDownload.h"
#include "personal/FRAddressInfo.h"
#include "personal/RecordListing.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

FRCallInfoPtr call(const QVariantMap &info)
{
    return FRCallInfo::infoWithInfo(info, nullptr);
}

FRAddressInfoPtr contact(const QVariantMap &properties, const QByteArray &picture = {})
{
    auto person = std::make_shared<GBPerson>();
    for (auto it = properties.begin(); it != properties.end(); ++it)
        person->setValue(it.value(), it.key());
    QVariantMap info{{AddressKey::Index, QStringLiteral("1")}};
    if (!picture.isEmpty())
        info.insert(AddressKey::Image, picture);
    return FRAddressInfo::infoWithInfo(info, person);
}

QString python()
{
    return QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                 : QStandardPaths::findExecutable(QStringLiteral("python3"));
}

} // namespace

TEST(ListExports, CallBackURLs)
{
    struct Case
    {
        const char *name;
        const char *number;
        int flags;
        const char *provider;
        const char *url;
    };
    const Case cases[] = {
        {"phone call", "+1 (555) 123-4567", 0, "com.apple.Telephony", "tel:15551234567"},
        {"video call", "+44 7700 900123", 16, "com.apple.FaceTime", "facetime:447700900123"},
        {"an address that looks like a host stays a number", "192.168.1.1", 0, nullptr, "tel:19216811"},
        {"letters kept, non-ASCII encoded", "ann\xc3\xa9@x.com", 16, nullptr, "facetime:ann%C3%A9xcom"},
        {"skype keeps the number as shown, encoded", "live:ann smith/#1", 0, "com.skype.skype",
         "skype:live%3Aann%20smith%2F%231"},
        {"nothing to call", "", 0, nullptr, ""},
        {"only punctuation", "+-()", 0, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QVariantMap info{{CallKey::Number, QString::fromUtf8(c.number)}, {CallKey::Flags, QString::number(c.flags)}};
        if (c.provider)
            info.insert(CallKey::Provider, QString::fromLatin1(c.provider));
        EXPECT_EQ(CallDataController::callBackURL(*call(info)), QString::fromUtf8(c.url));
    }
}

namespace {

// What a text reads as once UTF-8: an unpaired surrogate cannot be written and reads "?".
QString asWritten(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            text[i] = QLatin1Char('?');
    }
    return text;
}

QString withoutControls(const QString &text, const QString &kept)
{
    QString out;
    for (const QChar c : text)
        if ((c.unicode() >= 0x20 && c.unicode() != 0x7f) || kept.contains(c))
            out += c;
    return out;
}

} // namespace

// Texts a device may hold, through each writer and read back by the format's own reader: the
// call text as tab-separated values (Python's csv), the bookmark's .webloc as a property list
// (plistlib), the contact's vCard 3.0 with its nickname (vobject).
TEST(ListExports, EveryWriterGivesWhatItsFormatsReaderTakesForHostileTexts)
{
    TestHome home;
    QTemporaryDir dir;
    const QString lone = QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b") + QChar(0xD800);
    const struct
    {
        const char *name;
        QString text;
    } cases[] = {
        {"tabs and line breaks", QStringLiteral("Ann\tLee\r\nsecond line\rthird\nfourth")},
        {"NUL and escapes", QString::fromUtf8("Nul\0Byte\x01\x1b[31m red", 18)},
        {"invalid UTF-8 as the device's bytes read", QString::fromUtf8("caf\xff\xfe\xc3(")},
        {"unpaired surrogates", lone},
        {"right to left", QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xe2\x80\xae" "evil\xe2\x80\xac")},
        {"quotes and separators", QStringLiteral("He said \"hi\"; a,b\\c & <x> ]]> %41")},
        {"Unicode breaks", QString::fromUtf8("line\xe2\x80\xa8sep\xc2\x85next\xef\xbf\xbe")},
        {"long", QString::fromUtf8("\xf0\x9f\x98\x80 word ").repeated(300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QString failure;

        // Calls: the name field keeps its tabs and line breaks.
        const FRCallInfoPtr row = call({{CallKey::Duration, 61},
                                        {CallKey::Flags, 1},
                                        {CallKey::Number, "+15550100"},
                                        {CallKey::Name, c.text},
                                        {CallKey::Date, QDateTime::fromSecsSinceEpoch(1600000000, Qt::UTC)}});
        const QString calls = dir.filePath("calls.txt");
        QFile text(calls);
        ASSERT_TRUE(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
        text.write((row->CallDetails() + '\n' + row->CallDetails()).toUtf8());
        text.close();
        const QStringList lines = validate("calltext.py", {calls}, &failure);
        ASSERT_EQ(lines.size(), 2) << qPrintable(failure);
        const QStringList fields = fieldsOf(lines.first());
        EXPECT_EQ(fields.at(0), "Outgoing");
        EXPECT_EQ(fields.at(2), "00:01:01");
        EXPECT_EQ(fields.at(4), asWritten(withoutControls(c.text, "\t\r\n")));
        EXPECT_EQ(lines.last(), lines.first());

        // Bookmarks: the address whole, its control characters percent-encoded.
        const QString address = QStringLiteral("https://x.example/?q=") + c.text;
        const FRBookmarkInfoPtr bookmark = FRBookmarkInfo::infoWithInfo(
            {{BookmarkKey::URL, address}, {BookmarkKey::Label, c.text}, {BookmarkKey::BookmarkID, 1}});
        const QString webloc = dir.filePath("x.webloc");
        ASSERT_EQ(BookmarkDownload(bookmark).writeDownload(webloc), 0);
        const QStringList urls = validate("webloc.py", {webloc}, &failure);
        ASSERT_EQ(urls.size(), 1) << qPrintable(failure);
        QString expected;
        for (qsizetype i = 0; i < address.size(); ++i) {
            const QChar ch = address.at(i);
            if (ch.isHighSurrogate() && i + 1 < address.size() && address.at(i + 1).isLowSurrogate())
                expected += QString(ch) + address.at(++i);
            else if (ch.isSurrogate())
                expected += "%EF%BF%BD";
            else if (ch.unicode() < 0x20 || ch.unicode() == 0xFFFE || ch.unicode() == 0xFFFF)
                expected += QString::fromLatin1(QString(ch).toUtf8().toPercentEncoding());
            else
                expected += ch;
        }
        EXPECT_EQ(fieldsOf("[" + urls.first() + "]").value(0), expected);

        // Contacts: every field the card has, the nickname among them.
        ABMultiValue related;
        related.add(c.text, QStringLiteral("_$!<Mother>!$_"));
        const FRAddressInfoPtr person = contact({{kABFirstNameProperty, c.text},
                                                 {kABLastNameProperty, QStringLiteral("Lee")},
                                                 {kABNicknameProperty, c.text},
                                                 {kABNoteProperty, c.text},
                                                 {kABFirstNamePhoneticProperty, QStringLiteral("An")},
                                                 {kABRelatedNamesProperty, QVariant::fromValue(related)}});
        const QString cards = dir.filePath("x.vcf");
        QFile vcf(cards);
        ASSERT_TRUE(vcf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        vcf.write(person->vcard());
        vcf.close();
        const QStringList read =
            validate("vcard.py", {cards, "NICKNAME", "NOTE", "X-PHONETIC-FIRST-NAME", "X-ABRELATEDNAMES"}, &failure);
        ASSERT_EQ(read.size(), 1) << qPrintable(failure);
        QString kept = asWritten(withoutControls(c.text, "\t\r\n"));
        kept.replace("\r\n", "\n").replace('\r', '\n');
        const QStringList values = fieldsOf(read.first());
        EXPECT_EQ(values.at(1), kept);
        EXPECT_EQ(values.at(2), kept);
        EXPECT_EQ(values.at(3), "An");
        EXPECT_EQ(values.at(4), kept);
    }
}

TEST(ListExports, VCardsAreFoldedEscapedAndReadBackByPython)
{
    const QString longNote = QString::fromUtf8("Zw\xc3\xb6lf Boxk\xc3\xa4mpfer jagen Viktor quer \xc3\xbc" "ber den gro\xc3\x9f"
                                               "en Sylter Deich, ") .repeated(4) + "\nand; a, second\\line";
    ABMultiValue phones;
    phones.add(QStringLiteral("+1 555 0100"), QStringLiteral("_$!<Mobile>!$_"));
    const QList<FRAddressInfoPtr> cards{
        contact({{kABFirstNameProperty, "Ann"}, {kABLastNameProperty, "Lee, Jr; the \"first\""},
                 {kABNoteProperty, longNote}, {kABPhoneProperty, QVariant::fromValue(phones)}},
                QByteArray(300, '\xff')),
        contact({{kABFirstNameProperty, QString::fromUtf8("\xe5\xbc\xa0\xe4\xbc\x9f").repeated(40)},
                 {kABOrganizationProperty, QString::fromUtf8("Nul\0Byte", 8)}}),
    };
    QByteArray data;
    for (const FRAddressInfoPtr &card : cards)
        data += card->vcard();
    for (const QByteArray &line : data.split('\n')) {
        EXPECT_LE(line.size(), 76) << line.constData(); // 75 octets and the CR
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("cards.vcf");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    file.close();
    QProcess check;
    check.start(python(), {fixturePath("validators/vcard.py"), path});
    ASSERT_TRUE(check.waitForFinished(60000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().constData();
    const QList<QByteArray> names = check.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names.first(), "\"Ann Lee, Jr; the \\\"first\\\"\"");
}

TEST(ListExports, TheDevicesOwnLabelsShowInWords)
{
    const std::pair<const char *, const char *> cases[] = {
        {"_$!<Mobile>!$_", "mobile"}, {"_$!<HomeFAX>!$_", "home fax"}, {"_$!<iPhone>!$_", "iPhone"},
        {"_$!<Boat>!$_", "boat"},     {"Boat", "Boat"},                 {"_$!<", "_$!<"},
        {"", ""},
    };
    for (const auto &[label, shown] : cases)
        EXPECT_EQ(FRAddressInfo::localizedLabel(label), shown) << label;
    ABMultiValue phones;
    phones.add(QStringLiteral("555 0100"), QStringLiteral("_$!<Mobile>!$_"));
    EXPECT_EQ(contact({{kABFirstNameProperty, "Ann"}, {kABPhoneProperty, QVariant::fromValue(phones)}})->description(),
              "Ann\nmobile 555 0100\n");
}

TEST(ListExports, ExportFileNamesAreSafe)
{
    struct Case
    {
        const char *name;
        QString base;
        QString file;
    };
    const Case cases[] = {
        {"plain", "Family", "Family.vcf"},
        {"slashes and colons", "a/b:c", "a_b_c.vcf"},
        {"dots alone", "..", "Contact.vcf"},
        {"one dot", ".", "Contact.vcf"},
        {"parent path", "../../etc", ".._.._etc.vcf"},
        {"control characters", QString::fromUtf8("x\0y\n", 4), "xy.vcf"},
        {"nothing", "", "Contact.vcf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FRAddressInfo::safeFileName(c.base), c.file);
    }
    const QString longName = FRAddressInfo::safeFileName(QString(300, QChar(0x4e2d)));
    EXPECT_LE(longName.toUtf8().size(), 255);
    EXPECT_TRUE(longName.endsWith(".vcf"));
}

TEST(ListExports, OnlyWebAddressesOpen)
{
    struct Case
    {
        const char *url;
        bool openable;
    };
    const Case cases[] = {
        {"https://x.example/?a=1&b=2", true}, {"HTTP://X.EXAMPLE/", true},   {"ftp://files.example/a", true},
        {"javascript:alert(1)", false},       {"file:///etc/passwd", false}, {"tel:123", false},
        {"http://", false},                   {"not a url", false},          {"", false},
        // What a browser's address bar takes is opened, encoded.
        {"https://x.example/?q=<a b>", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(BookmarkDataController::isOpenable(c.url), c.openable);
    }
}

TEST(ListExports, ListingsFilterSearchAndSortStably)
{
    const QList<QVariantMap> rows{{{"n", 3.0}, {"t", "b"}}, {{"n", 1.0}, {"t", "A"}}, {{"n", 2.0}, {"t", "a"}},
                                  {{"n", 1.0}, {"t", "c"}}};
    const QStringList texts{Listing::searchForm("Re\u0301sume\u0301"), Listing::searchForm("other"),
                            Listing::searchForm(QString::fromUtf8("R\xc3\xa9sum\xc3\xa9")), "x"};
    Listing::Request byNumber;
    byNumber.sortKey = "n";
    EXPECT_EQ(Listing::build(rows, texts, byNumber), (QList<int>{1, 3, 2, 0}));
    byNumber.order = Qt::DescendingOrder;
    EXPECT_EQ(Listing::build(rows, texts, byNumber), (QList<int>{0, 2, 1, 3}));
    Listing::Request byText;
    byText.sortKey = "t";
    EXPECT_EQ(Listing::build(rows, texts, byText), (QList<int>{1, 2, 0, 3}));
    // Precomposed finds decomposed and the reverse.
    Listing::Request search;
    search.needle = Listing::searchForm(QString::fromUtf8("R\xc3\xa9SUM"));
    EXPECT_EQ(Listing::build(rows, texts, search), (QList<int>{0, 2}));
    search.keep = [](int i) { return i != 0; };
    EXPECT_EQ(Listing::build(rows, texts, search), QList<int>{2});
    Listing::Request cancelled;
    cancelled.cancelled = [] { return true; };
    EXPECT_TRUE(Listing::build(rows, texts, cancelled).isEmpty());
}
