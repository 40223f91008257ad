// The rich-text-to-HTML converter: its output is compared with HTML stored in archives, so
// each case pins the whole string.

#include "shell/RichTextConverter.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace {

using namespace RichTextConverter;
using TextRun = TypedAttributedString::Run;

QVariantMap font(const QString &name, double size)
{
    return {{QString::fromLatin1(kFont), QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("size"), size}}}};
}

QVariantMap paragraph(int alignment, double indent = 0)
{
    return {{QString::fromLatin1(kParagraphStyle),
             QVariantMap{{QStringLiteral("alignment"), alignment}, {QStringLiteral("firstLineHeadIndent"), indent}}}};
}

QVariantMap with(QVariantMap a, const QVariantMap &b)
{
    a.insert(b);
    return a;
}

QVariantMap one(const char *key, const QVariant &value) { return {{QString::fromLatin1(key), value}}; }

// Runs given as (text, attributes) pairs, laid end to end without merging.
TypedAttributedString runs(const QList<std::pair<QString, QVariantMap>> &pieces)
{
    TypedAttributedString s;
    for (const auto &[text, attributes] : pieces) {
        s.runs.append(TextRun{s.string.size(), text.size(), attributes});
        s.string += text;
    }
    return s;
}

struct Case
{
    const char *name;
    TypedAttributedString text;
    double scale;
    bool fragment;
    QString expected;
};

} // namespace

TEST(ConvertToHtml, GoldenStrings)
{
    const QString red = QString::fromLatin1(kCalibratedRGB);
    const Case cases[] = {
        {"empty text", runs({}), 0.75, false, QString()},
        {"bold found case-sensitively only",
         runs({{"Hi", font("Helvetica-Bold", 12)}}), 0.75, false,
         R"(<html><body><div><font style="font-family: Helvetica-Bold,Verdana; font-size: 9pt; ">Hi</font></div></body></html>)"},
        {"lower-case bold and italic",
         runs({{"x", font("face-bolditalic", 13)}}), 1.0, false,
         R"(<html><body><div><font style="font-family: face-bolditalic,Verdana; font-size: 13pt; font-style: italic; font-weight: bold;"><i><b>x</b></i></font></div></body></html>)"},
        {"centred first paragraph drops the empty div",
         runs({{"Title", paragraph(2)}}), 1.0, false,
         R"(<html><body><div align="center">Title</div></body></html>)"},
        {"alignment changes open a new div",
         runs({{"a\n", paragraph(0)}, {"b\n", paragraph(1)}, {"c", paragraph(3)}}), 1.0, false,
         R"(<html><body><div>a<br /></div><div align="right">b<br /></div><div align="justify">c</div></body></html>)"},
        {"less and greater escaped, ampersand kept",
         runs({{"a<b>&c", {}}}), 1.0, true, "a&lt;b&gt;&c"},
        {"newlines, the last one without a line feed",
         runs({{"one\ntwo\n", {}}}), 1.0, true, "one<br />\ntwo<br />"},
        {"carriage returns become newlines",
         runs({{"a\r\nb\rc", {}}}), 1.0, true, "a<br />\nb<br />\nc"},
        {"first-line indent before the text and after each inner newline",
         runs({{"a\nb", paragraph(0, 18.5)}}), 1.0, true, "&nbsp;&nbsp;a<br />\n&nbsp;&nbsp;b"},
        {"a run without paragraph style keeps the indent",
         runs({{"a", paragraph(0, 9)}, {"b\nc", font("F", 10)}}), 1.0, true,
         R"(&nbsp;a<font style="font-family: F,Verdana; font-size: 10pt; ">b<br />
&nbsp;c</font>)"},
        {"huge indent is capped",
         runs({{"a", paragraph(0, 1e300)}}), 1.0, true, QStringLiteral("&nbsp;").repeated(64) + "a"},
        {"spaces and tabs widened",
         runs({{"a  b\tc   d", {}}}), 1.0, true,
         "a&nbsp;&nbsp;b&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;c&nbsp;&nbsp; d"},
        {"two spaces across plain runs",
         runs({{"a ", {}}, {" b", {}}}), 1.0, true, "a&nbsp;&nbsp;b"},
        {"font name escaped and its spaces and tabs left alone",
         runs({{"x", font("A  \"B\"\t<C>&%2", 10)}}), 1.0, true,
         "<font style=\"font-family: A  &quot;B&quot;\t&lt;C&gt;&amp;%2,Verdana; font-size: 10pt; \">x</font>"},
        {"link escaped",
         runs({{"go", one(kLink, QStringLiteral("http://x/?a=1&b=\"2\"><script>  x"))}}), 1.0, true,
         R"(<a href="http://x/?a=1&amp;b=&quot;2&quot;&gt;&lt;script&gt;  x">go</a>)"},
        {"link as a URL",
         runs({{"go", one(kLink, QUrl(QStringLiteral("https://example.org/a?b=1&c=2")))}}), 1.0, true,
         R"(<a href="https://example.org/a?b=1&amp;c=2">go</a>)"},
        {"RGB colour",
         runs({{"r", one(kColor, rgbColor(1, 0, 0.5))}}), 1.0, true, R"(<font style="color: #ff007f;">r</font>)"},
        {"colour components out of range are clamped",
         runs({{"r", one(kColor, rgbColor(2, -1, std::nan("")))}}), 1.0, true, R"(<font style="color: #ff0000;">r</font>)"},
        {"grey colour",
         runs({{"g", one(kColor, QVariantMap{{"colorSpace", "NSCalibratedWhiteColorSpace"}, {"white", 0.5}})}}), 1.0,
         true, R"(<font style="color: #7f7f7f;">g</font>)"},
        {"CMYK colour",
         runs({{"c", one(kColor, QVariantMap{{"colorSpace", "NSDeviceCMYKColorSpace"}, {"cyan", 1.0}, {"magenta", 0.0},
                                              {"yellow", 0.0}, {"black", 0.0}})}}),
         1.0, true, R"(<font style="color: #00ffff;">c</font>)"},
        {"named colour writes no colour",
         runs({{"n", one(kColor, QVariantMap{{"colorSpace", "NSNamedColorSpace"}, {"name", "textColor"}})}}), 1.0, true,
         "n"},
        {"underline", runs({{"u", one(kUnderline, 1)}}), 1.0, true, "<u>u</u>"},
        {"closing order",
         runs({{"x", with(with(with(font("f-italicbold", 20), one(kUnderline, 1)), one(kColor, rgbColor(0, 0, 0))),
                          one(kLink, QStringLiteral("l")))}}),
         0.5, true,
         R"(<font style="font-family: f-italicbold,Verdana; font-size: 10pt; font-style: italic; font-weight: bold;"><i><b><u><font style="color: #000000;"><a href="l">x</u></b></i></a></font></font>)"},
        {"attachment writes nothing but its indent",
         runs({{"a", {}}, {QString(QChar(0xFFFC)), with(paragraph(0, 9), one(kAttachment, true))}, {"b", {}}}), 1.0, true,
         "a&nbsp;b"},
        {"fragment with a centred first paragraph starts with a closing div",
         runs({{"Hi", paragraph(2)}}), 1.0, true, R"(</div><div align="center">Hi)"},
        {"huge font size is bounded",
         runs({{"x", font("F", 1e300)}}), 1.0, true, R"(<font style="font-family: F,Verdana; font-size: 10000pt; ">x</font>)"},
        {"text without runs",
         [] {
             TypedAttributedString s;
             s.string = QStringLiteral("plain");
             return s;
         }(),
         1.0, false, "<html><body><div>plain</div></body></html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(convertToHtml(c.text, c.scale, c.fragment).toStdString(), c.expected.toStdString());
    }
}

TEST(ConvertToHtml, StringForAlignment)
{
    const std::pair<int, const char *> cases[] = {{0, "left"},  {1, "right"}, {2, "center"},
                                                  {3, "justify"}, {4, "left"}, {-1, "left"}, {99, "left"}};
    for (const auto &[alignment, expected] : cases) {
        SCOPED_TRACE(alignment);
        EXPECT_EQ(stringForAlignment(alignment), QLatin1String(expected));
    }
}

TEST(ConvertToHtml, ConvertColorSpaceToRGBKeepsRGBAndConverts)
{
    const QVariantMap device{{"colorSpace", "NSDeviceRGBColorSpace"}, {"red", 0.1}, {"green", 0.2}, {"blue", 0.3}};
    EXPECT_EQ(convertColorSpaceToRGB(device), device);
    const auto grey = convertColorSpaceToRGB({{"colorSpace", "NSDeviceWhiteColorSpace"}, {"white", 1.0}, {"alpha", 0.5}});
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->value("colorSpace").toString(), QLatin1String(kCalibratedRGB));
    EXPECT_DOUBLE_EQ(grey->value("green").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(grey->value("alpha").toDouble(), 0.5);
    EXPECT_FALSE(convertColorSpaceToRGB({{"colorSpace", "NSPatternColorSpace"}}));
    EXPECT_FALSE(convertColorSpaceToRGB({}));
}

TEST(ConvertToHtml, AppendJoinsRunsOfEqualAttributes)
{
    TypedAttributedString s;
    s.append(QStringLiteral("a"), font("F", 1));
    s.append(QStringLiteral("b"), font("F", 1));
    s.append(QString());
    s.append(QStringLiteral("c"));
    ASSERT_EQ(s.runs.size(), 2);
    EXPECT_EQ(s.text(s.runs[0]), QLatin1String("ab"));
    EXPECT_EQ(s.text(s.runs[1]), QLatin1String("c"));
    EXPECT_EQ(s.text(TextRun{5, 3, {}}), QString());
}
