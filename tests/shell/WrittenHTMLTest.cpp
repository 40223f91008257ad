// What the text document is given of a note or message body: HTML we wrote from the body's
// parse tree within the layout's bounds, or the body's flattened text.

#include "shell/TextShape.h"
#include "shell/WrittenHTML.h"

#include <gtest/gtest.h>

namespace {

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Tables `depth` deep with `cells` cells in each row, every cell holding the next level.
QString tableTree(int depth, int cells)
{
    if (depth == 0)
        return QStringLiteral("leaf");
    QString row;
    for (int i = 0; i < cells; ++i)
        row += "<td>" + tableTree(depth - 1, cells) + "</td>";
    return "<table><tr>" + row + "</tr></table>";
}

} // namespace

TEST(WrittenHTML, WhatFitsAndWhatDoesNot)
{
    using namespace WrittenHTML;
    const QString line(kMaxLine, 'a');
    const struct {
        const char *what;
        QString html;
        bool fits;
    } cases[] = {
        {"tables at the bound", repeated("<table><tr><td>", kMaxTableNesting) + "x", true},
        {"one table more", repeated("<TABLE><tr><td>", kMaxTableNesting + 1) + "x", false},
        {"closed tables one after another", repeated("<table><tr><td>x</td></tr></table>", 50), true},
        {"a table of a hundred rows of text", "<table>" + repeated("<tr><td>some words</td><td>more</td></tr>", 100) + "</table>", true},
        {"tables three deep with three cells a row", tableTree(3, 3), true},
        {"tables eight deep with three cells a row", tableTree(8, 3), false},
        {"tables five deep with three cells a row", tableTree(5, 3), false},
        {"a long word in a table after a table", "<table><tr><td><table><tr><td></td></tr></table><table><tr><td>" + QString(8000, 'w') + "</td></tr></table></td></tr></table>", false},
        {"a long link in a table", "<table><tr><td>see</td><td>" + QString(300, 'w') + "</td></tr></table>", true},
        {"a long text in tables nested to the bound", repeated("<table><tr><td>", kMaxTableNesting) + repeated("word ", 20000), false},
        {"elements at the nesting bound", repeated("<span>", kMaxNesting - 2) + "x", true},
        {"one element deeper", repeated("<span>", kMaxNesting + 1) + "x", false},
        {"far deeper than the parser goes", repeated("<b>", 5000) + repeated("</i>", 5000), false},
        {"list items close each other", "<ul>" + repeated("<li>x", kMaxNesting * 2), true},
        {"paragraphs close each other", repeated("<p>x", 5000), true},
        {"rows and cells without closing tags", "<table>" + repeated("<tr><td>a<td>b", 400), true},
        {"void and self-closed elements", repeated("<br><img src=a><x/><br><x/><br><x/>", 400), true},
        {"too many elements", repeated("<b>x</b>", kMaxElements + 1), false},
        {"a closing tag of nothing open", repeated("</div><div>x", 500), true},
        {"a line at the bound", "<p>" + line + "</p>", true},
        {"a line one longer", "<p>" + line + "a</p>", false},
        {"tags inside a word", "<p>" + line.left(kMaxLine / 2) + "<b>" + line + "</b></p>", false},
        {"a block ends a line", line + "<br>" + line, true},
        {"no-break spaces join a line", "<p>" + repeated("a&nbsp;", kMaxLine / 2 + 1) + "</p>", false},
        {"a style sheet is no text", "<style>" + line + line + "</style>", true},
        {"'<' as text", "a < b " + repeated("<", 100), true},
        {"an unclosed comment", "<!-- " + repeated("<table>", 20), true},
        {"NUL bytes", QString(100, QChar(0)) + "<p>x</p>", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rewritten(c.html).has_value(), c.fits) << c.what;
    EXPECT_TRUE(plainFits(line + " " + line));
    EXPECT_FALSE(plainFits(line + "b"));
}

// The document reads what we wrote, never the body's own spelling: a tag spelled as only one
// parser takes it reaches the document as text; attributes and styles it does not need, and
// numbers that size the layout past reason, are left out; every element is closed.
TEST(WrittenHTML, TheDocumentIsGivenOnlyWhatWeWrote)
{
    using namespace WrittenHTML;
    const struct {
        QString body;
        QString written;
    } cases[] = {
        {"<div>a <b>bold</b> line</div><div><br></div>", "<div>a <b>bold</b> line</div><div><br></div>"},
        {"< table>< tr>< td>x", "&lt; table&gt;&lt; tr&gt;&lt; td&gt;x"},
        {"<\ntable><\ntr>x", "&lt;\ntable&gt;&lt;\ntr&gt;x"},
        {"<\"table\">x", "&lt;&quot;table&quot;&gt;x"},
        {"<t&#97;ble><tr><td>x", "x"},
        {"<p onclick=\"run()\" style=\"color: red; position: fixed; font-size: 9000px\">x",
         "<p style=\"color: red\">x</p>"},
        {"<TABLE border=100><TR><TD colspan=100000 rowspan=7 width=99999>x</TABLE>",
         "<table><tr><td colspan=\"50\" rowspan=\"7\">x</td></tr></table>"},
        {"<strike>gone</strike> <del>too</del>", "<s>gone</s> <s>too</s>"},
        {QStringLiteral("<span style=\"font-family: '\u30D2\u30E9\u30AE\u30CE', Helvetica-Bold; font-size: 12px\">t"),
         QStringLiteral("<span style=\"font-family: '\u30D2\u30E9\u30AE\u30CE', Helvetica-Bold; font-size: 12px\">t</span>")},
        {"<a href=\"http://x/?a=1&amp;b=&quot;2&quot;\">link", "<a href=\"http://x/?a=1&amp;b=&quot;2&quot;\">link</a>"},
        {"<html><head><title>t</title><style>p{}</style><script>x()</script></head><body>text</body></html>",
         "text"},
        {"<table>loose<tr><td>cell</td></tr></table>", "<table><tr><td>loose</td></tr><tr><td>cell</td></tr></table>"},
        {"<td>no table</td><li>no list</li>", "no tableno list"},
        {"<span style=\"white-space:pre\">\t</span>", "<span style=\"white-space: pre\">\t</span>"},
        {"ends inside a tag <b", "ends inside a tag <b></b>"},
        {"<img src=\"a.png\" alt='q\"uote' width=\"90%\">", "<img src=\"a.png\" alt=\"q&quot;uote\" width=\"90%\">"},
        {QStringLiteral("a NUL\u0000 stays, \uFDD0 does not"), QStringLiteral("a NUL\u0000 stays, \uFFFD does not")},
    };
    for (const auto &c : cases) {
        const std::optional<QString> written = rewritten(c.body);
        ASSERT_TRUE(written) << qPrintable(c.body);
        EXPECT_EQ(*written, c.written) << qPrintable(c.body) << " gave " << qPrintable(*written);
        EXPECT_EQ(rewritten(*written), written) << "what we wrote reads back as the same tree";
    }
}

TEST(WrittenHTML, FlattenedTextKeepsEveryWordAndNoMarkup)
{
    using namespace WrittenHTML;
    const struct {
        QString html;
        QString text;
    } cases[] = {
        {"<html><head><title>t</title><style>p{}</style></head><body><p>one  "
         "<b>two</b></p><p>three</p></body>",
         "one two\nthree"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        {"x &amp; &lt;y&gt; &#65;&#x42;", "x & <y> AB"},
        {"a<!-- hidden <p> -->b<script>alert(1)</script>c", "abc"},
        {"line<br><br><br><br>after", "line\n\nafter"},
        {QStringLiteral("nul\u0000 and \u0007bell"), QStringLiteral("nul and bell")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(flattened(c.html), c.text) << qPrintable(c.html);

    // Deeper than the parser reads at once: the rest is read on from where it stopped.
    const QString deep = repeated("<table><tr><td>", 3000) + "deepest words";
    EXPECT_EQ(flattened(deep), "deepest words");
    const QString steps = repeated("<div>step ", 1000) + "end";
    EXPECT_EQ(flattened(steps).count("step"), 1000);
    EXPECT_TRUE(flattened(steps).endsWith("end"));

    // An unbroken run is cut into lines of the bound; a surrogate pair stays whole.
    const QString run = QString(kMaxLine, 'a') + QStringLiteral("\U0001F600") + "tail";
    EXPECT_EQ(wrapped(run), QString(kMaxLine, 'a') + "\n" + QStringLiteral("\U0001F600") + "tail");
    EXPECT_TRUE(plainFits(QString(kMaxLine - 1, 'a') + QStringLiteral("\U0001F600")));
    EXPECT_TRUE(plainFits(flattened("<p>" + QString(5 * kMaxLine, 'z') + "</p>")));
    EXPECT_EQ(flattened("<p>" + QString(5 * kMaxLine, 'z') + "</p>").count('z'), 5 * kMaxLine);
}

TEST(WrittenHTML, ALayoutIsWrittenHTMLOrFlattenedTextUnderTheNotice)
{
    using namespace WrittenHTML;
    const Layout fits = forLayout("<b>x", true);
    EXPECT_TRUE(fits.html && !fits.flattened);
    EXPECT_EQ(fits.text, "<b>x</b>");
    const Layout flat = forLayout(repeated("<div>", kMaxNesting + 1) + "deep", true);
    EXPECT_TRUE(!flat.html && flat.flattened);
    EXPECT_EQ(flat.text, flattenedNotice() + "\n\ndeep");
    EXPECT_EQ(forLayout(repeated("<div>", kMaxNesting + 1) + "deep", true, false).text, "deep");
    const Layout plain = forLayout("a < b", false);
    EXPECT_TRUE(!plain.html && !plain.flattened);
    EXPECT_EQ(plain.text, "a < b");
}

// Where a body is shown flattened, every cluster a script or an emoji sequence is written in
// stays whole, while a pile of marks on one letter keeps only its first few; a long word is
// broken into lines; and characters only the emoji font draws (a keycap mark, a wavy dash)
// count as emoji where the text is cut, as they cost as much to lay out.
TEST(WrittenHTML, AFlattenedCopyKeepsEveryWrittenClusterWholeAndNoPileOfMarks)
{
    using namespace WrittenHTML;
    const QString deep = repeated("<div>", kMaxNesting + 1);
    const auto shown = [&](const QString &text) { return forLayout(deep + text, true, false).text; };
    const QString written[] = {
        QStringLiteral("Vi\u1EC7t Nam"),
        QStringLiteral("\u05D1\u05BC\u05B0\u05E8\u05B5\u05D0\u05E9\u05C1\u05B4\u05D9\u05EA"),
        QStringLiteral("\u0F56\u0F66\u0F92\u0FB2\u0F74\u0F56\u0F0B"),
        QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),
        QStringLiteral("\U0001F469\U0001F3FB\u200D\u2764\uFE0F\u200D\U0001F48B\u200D\U0001F468\U0001F3FC"),
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"),
        QStringLiteral("#\uFE0F\u20E3 1\uFE0F\u20E3"),
    };
    for (const QString &text : written)
        EXPECT_EQ(shown(text), text) << qPrintable(text);

    EXPECT_EQ(shown("a" + QString(5000, QChar(0x0301)) + " b"),
              "a" + QString(TextShape::kMaxShownMarks, QChar(0x0301)) + " b");
    EXPECT_EQ(shown(repeated(QStringLiteral("\U0001F468\u200D"), 50)),
              repeated(QStringLiteral("\U0001F468\u200D"), TextShape::kMaxShownCluster / 2));
    const QString run(3 * TextShape::kMaxShownRun, 'w');
    EXPECT_EQ(shown(run).split('\n'), QStringList(3, QString(TextShape::kMaxShownRun, 'w')));

    const qsizetype mostEmoji = kMaxFlattened / TextShape::kEmojiWeight;
    for (const QString &emoji : {QStringLiteral("1\u20E3"), QStringLiteral("\u3030"), QStringLiteral("\U0001F468")}) {
        const QString cut = shown(repeated(emoji + " ", 10000));
        EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << qPrintable(emoji);
        EXPECT_GE(cut.count(emoji), mostEmoji / 2) << qPrintable(emoji);
        EXPECT_LE(cut.count(emoji), mostEmoji) << qPrintable(emoji);
    }
    // A line break is a line of its own to lay out, whether the body is plain or markup.
    const qsizetype mostLines = kMaxFlattened / TextShape::kLineBreakWeight;
    for (const Layout &cut : {forLayout(repeated(QStringLiteral("x\n"), 99000), false, false),
                              forLayout(repeated(QStringLiteral("x<br>"), 30000), true, false)}) {
        const QString text = cut.measure ? cut.fallback : cut.text;
        EXPECT_TRUE(cut.measure ? cut.fallbackPartial : cut.partial);
        EXPECT_TRUE(text.endsWith(QChar(0x2026)));
        EXPECT_GE(text.count('\n'), mostLines / 2);
        EXPECT_LE(text.count('\n'), mostLines);
    }
}

// A body whose lines are kept by its style is weighed as a <pre> is: each line break a line of
// its own, so 2,000 of them make it doubtful (measured before the window lays it out) where the
// same short text, its breaks folded into spaces, stays cheap.
TEST(WrittenHTML, EverySpellingOfKeptLineBreaksIsWeighedAsPreformatted)
{
    using namespace WrittenHTML;
    const QString lines = repeated(QStringLiteral("l\n"), 2000);
    const struct {
        const char *what;
        QString html;
        bool weighed;
    } cases[] = {
        {"<pre>", "<pre>" + lines + "</pre>", true},
        {"white-space: pre", "<div style=\"white-space: pre\">" + lines + "</div>", true},
        {"white-space: pre-wrap", "<div style=\"white-space: pre-wrap\">" + lines + "</div>", true},
        {"white-space:pre-line, in capitals", "<p style=\"WHITE-SPACE:PRE-LINE\">" + lines + "</p>", true},
        {"among other declarations", "<div style=\"color: red; white-space: pre-wrap; font-size: 12px\">" + lines + "</div>", true},
        {"in a span", "<div><span style=\"white-space: pre-line\">" + lines + "</span></div>", true},
        {"white-space: normal", "<div style=\"white-space: normal\">" + lines + "</div>", false},
        {"no style", "<div>" + lines + "</div>", false},
    };
    for (const auto &c : cases) {
        const Layout read = forLayout(c.html, true);
        EXPECT_EQ(read.measure || read.flattened, c.weighed) << c.what;
    }
}

// Given its pictures' stored sizes (their files' headers), a body's pictures are written with
// the size they are drawn at and weighed by their pixels: a few camera photos drawn small are
// cheap, drawn large they are doubtful, and past a quarter of a gigabyte of pixels flattened.
TEST(WrittenHTML, PicturesAreWrittenAndWeighedAtTheSizeTheyAreDrawnAt)
{
    using namespace WrittenHTML;
    const PictureSizer camera = [](const QString &source) -> std::optional<QSize> {
        if (source.startsWith(QLatin1String("missing")))
            return std::nullopt;
        return source.startsWith(QLatin1String("upright")) ? QSize(3000, 4000) : QSize(4000, 3000);
    };
    const auto pictures = [](int count, const QString &tag) {
        QString html;
        for (int i = 0; i < count; ++i)
            html += QString(tag).arg(i);
        return html;
    };
    const struct {
        const char *what;
        QString html;
        QSize shown;     // of the first picture
        bool cheap;
        bool flattened;
    } cases[] = {
        {"a photo of its own size: as wide as a page", "<img src=\"p.jpg\">", {468, 351}, true, false},
        {"upright", "<img src=\"upright.jpg\">", {468, 624}, true, false},
        {"sixteen at 200 x 150", pictures(16, "<img src=\"p%1.jpg\" width=\"200\" height=\"150\">"), {200, 150}, true, false},
        {"seven at 90% as the program writes them", pictures(7, "<p><img alt=\"a\" style=\"width:90%;\" src=\"p%1.jpg\"></p>"),
         {421, 316}, true, false},
        {"given a width only", "<img src=\"p.jpg\" width=\"800\">", {800, 600}, true, false},
        {"given a height only", "<img src=\"p.jpg\" height=\"300\">", {400, 300}, true, false},
        {"six drawn at 1600 x 1200", pictures(6, "<img src=\"p%1.jpg\" width=\"1600\" height=\"1200\">"), {1600, 1200}, false, false},
        {"six drawn at their full 4000 x 3000", pictures(6, "<img src=\"p%1.jpg\" width=\"4000\" height=\"3000\">"), {4000, 3000}, false, true},
    };
    for (const auto &c : cases) {
        const Layout read = forLayout(c.html, true, true, camera);
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read.flattened, c.flattened);
        if (c.flattened)
            continue;
        EXPECT_EQ(!read.measure, c.cheap);
        ASSERT_FALSE(read.pictures.isEmpty());
        EXPECT_EQ(read.pictures.first().shown, c.shown);
        EXPECT_TRUE(read.text.contains(QStringLiteral("width=\"%1\" height=\"%2\"").arg(c.shown.width()).arg(c.shown.height())))
            << qPrintable(read.text.left(300));
        EXPECT_FALSE(read.text.contains(QLatin1String("90%")));
    }
    // A picture whose file is not there is drawn as a placeholder at the size the body gives it
    // (a photograph's proportions where it gives one side), with what the body gave it kept.
    const Layout missing = forLayout("<img src=\"missing.jpg\" style=\"width:90%;\">", true, true, camera);
    ASSERT_EQ(missing.pictures.size(), 1);
    EXPECT_FALSE(missing.pictures.first().stored.isValid());
    EXPECT_EQ(missing.pictures.first().shown, QSize(421, 316));
    EXPECT_EQ(missing.pictures.first().ownSize, QStringLiteral(" style=\"width: 90%\""));
    EXPECT_TRUE(missing.text.contains(QLatin1String("width=\"421\" height=\"316\""))) << qPrintable(missing.text);
    // Weighed by what its placeholder costs, not a photo's pixels: a hundred drawn 4000 x 4000
    // are laid out (measured first), never flattened.
    const Layout hundred = forLayout(pictures(100, "<img src=\"missing%1.jpg\" width=\"4000\" height=\"4000\">"), true, true, camera);
    EXPECT_FALSE(hundred.flattened);
    EXPECT_EQ(hundred.pictures.size(), 100);
    // What the body gave a picture is kept beside it, to be saved with it again.
    const Layout given = forLayout("<img src=\"p.jpg\" style=\"width:90%;\">", true, true, camera);
    ASSERT_EQ(given.pictures.size(), 1);
    EXPECT_EQ(given.pictures.first().ownSize, QStringLiteral(" style=\"width: 90%\""));
}
