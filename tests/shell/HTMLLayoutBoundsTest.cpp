// The bounds a note or message body must keep before the text document lays it out, and the
// flattened text of one that does not.

#include "shell/HTMLLayoutBounds.h"

#include <gtest/gtest.h>

namespace {

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

} // namespace

TEST(HTMLLayoutBounds, WhatFitsAndWhatDoesNot)
{
    using namespace HTMLLayoutBounds;
    const QString line(kMaxLine, 'a');
    const struct {
        const char *what;
        QString html;
        bool fits;
    } cases[] = {
        {"tables at the bound", repeated("<table><tr><td>", kMaxTableNesting) + "x", true},
        {"one table more", repeated("<TABLE><tr><td>", kMaxTableNesting + 1) + "x", false},
        {"closed tables one after another", repeated("<table><tr><td>x</td></tr></table>", 50),
         true},
        {"elements at the nesting bound", repeated("<span>", kMaxNesting) + "x", true},
        {"one element deeper", repeated("<span>", kMaxNesting + 1) + "x", false},
        {"unclosed list items nest", "<ul>" + repeated("<li>x", kMaxNesting), false},
        {"paragraphs close each other", repeated("<p>x", 5000), true},
        {"rows and cells without closing tags", "<table>" + repeated("<tr><td>a<td>b", 3000), true},
        {"void and self-closed elements", repeated("<br><img src=a><x/>", 3000), true},
        {"too many elements", repeated("<b>x</b>", kMaxElements + 1), false},
        {"a closing tag of nothing open", repeated("</div><div>x", 500), true},
        {"a line at the bound", "<p>" + line + "</p>", true},
        {"a line one longer", "<p>" + line + "a</p>", false},
        {"tags inside a word", "<p>" + line.left(kMaxLine / 2) + "<b>" + line + "</b></p>", false},
        {"a block ends a line", line + "<br>" + line, true},
        {"a style sheet is no text", "<style>" + line + line + "</style>", true},
        {"quoted '>' in an attribute", "<a title=\"<table>\">" + repeated("<table>", 3) + "</a>",
         true},
        {"'<' as text", "a < b " + repeated("<", 100), true},
        {"an unclosed comment", "<!-- " + repeated("<table>", 20), true},
        {"NUL bytes", QString(100, QChar(0)) + "<p>x</p>", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(htmlFits(c.html), c.fits) << c.what;
    EXPECT_TRUE(plainFits(line + " " + line));
    EXPECT_FALSE(plainFits(line + "b"));
}

TEST(HTMLLayoutBounds, FlattenedTextKeepsEveryWordAndNoMarkup)
{
    using namespace HTMLLayoutBounds;
    const struct {
        QString html;
        QString text;
    } cases[] = {
        {"<html><head><title>t</title><style>p{}</style></head><body><p>one  "
         "<b>two</b></p><p>three</p></body>",
         "one two\nthree"},
        {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
        {"x &amp; &lt;y&gt; &#65;&#x42; &bogus; &#0; &#xD800; &",
         "x & <y> AB &bogus; &#0; &#xD800; &"},
        {"a<!-- hidden <p> -->b<script>alert(1)</script>c", "abc"},
        {"line<br><br><br><br>after", "line\n\nafter"},
        {QStringLiteral("nul\u0000 and \u0007bell"), "nul and bell"},
        {"unclosed <b and '<' as text < here", "unclosed <b and '<' as text < here"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(flattened(c.html), c.text) << qPrintable(c.html);

    // An unbroken run is cut into lines of the bound; a surrogate pair stays whole.
    const QString run = QString(kMaxLine, 'a') + QStringLiteral("\U0001F600") + "tail";
    EXPECT_EQ(wrapped(run), QString(kMaxLine, 'a') + "\n" + QStringLiteral("\U0001F600") + "tail");
    EXPECT_TRUE(plainFits(QString(kMaxLine - 1, 'a') + QStringLiteral("\U0001F600")));
    EXPECT_TRUE(plainFits(flattened("<p>" + QString(5 * kMaxLine, 'z') + "</p>")));
    EXPECT_EQ(flattened("<p>" + QString(5 * kMaxLine, 'z') + "</p>").count('z'), 5 * kMaxLine);
}

TEST(HTMLLayoutBounds, AClosedBodyLeavesNothingOpenForTheNext)
{
    using namespace HTMLLayoutBounds;
    const QString body = repeated("<table><tr><td>", kMaxTableNesting) + "<span>x";
    EXPECT_TRUE(htmlFits(body));
    EXPECT_FALSE(htmlFits(body + body));
    EXPECT_TRUE(htmlFits(closed(body) + closed(body)));

    const Layout fits = forLayout("<b>x</b>", true);
    EXPECT_TRUE(fits.html && !fits.flattened);
    EXPECT_EQ(fits.text, "<b>x</b>");
    const Layout flat = forLayout(repeated("<div>", kMaxNesting + 1) + "deep", true);
    EXPECT_TRUE(!flat.html && flat.flattened);
    EXPECT_EQ(flat.text, flattenedNotice() + "\n\ndeep");
}
