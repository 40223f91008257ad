// A body cut where its top-level nodes are spelled: every character in exactly one part, in
// order; a part opens a region where what is written for it begins with a block of its own;
// the blocks foretold are those WrittenHTML writes. Bodies spelled in ways the tokens alone
// would read otherwise than the parser are cut as the parser reads them, or not at all.

#include "shell/MarkupRegions.h"
#include "shell/WrittenHTML.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The parts as "text|flags", flags: s shown, r opens a region.
QStringList described(const QString &body, const MarkupRegions::Cut &cut)
{
    QStringList out;
    for (const MarkupRegions::Part &part : cut.parts)
        out << body.mid(part.start, part.end - part.start) + QLatin1Char('|') + (part.shown ? QStringLiteral("s") : QString())
                   + (part.opensRegion ? QStringLiteral("r") : QString());
    return out;
}

} // namespace

TEST(MarkupRegions, ABodyIsCutAtItsTopLevelNodes)
{
    const struct {
        const char *name;
        QString body;
        QStringList parts;
    } cases[] = {
        {"phone note", QStringLiteral("First<div>second</div><div><br></div><div>third</div>"),
         {"First|s", "<div>second</div>|sr", "<div><br></div>|sr", "<div>third</div>|sr"}},
        {"document wrapper", QStringLiteral("<html><head><title>T</title></head><body>\n<p>a</p>\n</body></html>"),
         {"<html><head>|", "<title>T</title>|", "</head><body>|", "\n|", "<p>a</p>|sr", "\n|", "</body></html>|"}},
        {"implied ends", QStringLiteral("<p>one<p>two<ul><li>a<li>b</ul>tail"),
         {"<p>one|sr", "<p>two|sr", "<ul><li>a<li>b</ul>|sr", "tail|s"}},
        {"comments and stray ends", QStringLiteral("<div>a</div><!-- c --></span><b>b</b> c"),
         {"<div>a</div>|sr", "<!-- c --></span>|", "<b>b</b>|s", " c|s"}},
        {"markup no view shows", QStringLiteral("<style>div{}</style><template>t</template><div>x</div>"),
         {"<style>div{}</style>|", "<template>t</template>|", "<div>x</div>|sr"}},
        {"tags whose content is kept", QStringLiteral("<section><div>a</div><div>b</div></section><li>c</li>"),
         {"<section><div>a</div><div>b</div></section>|sr", "<li>c</li>|s"}},
        {"cells and items out of place", QStringLiteral("<td><div>x</div></td><dd><p>y</p></dd>"),
         {"<td><div>x</div></td>|sr", "<dd><p>y</p></dd>|sr"}},
        {"a greater-than in a quoted value", QStringLiteral("<div title=\"a>b\">x</div><div>y</div>"),
         {"<div title=\"a>b\">x</div>|sr", "<div>y</div>|sr"}},
        {"script text that looks like tags", QStringLiteral("<script>if (a<b) x='<div>'</script><div>y</div>"),
         {"<script>if (a<b) x='<div>'</script>|", "<div>y</div>|sr"}},
        {"less-than signs of the text", QStringLiteral("a < b <3<div>c</div>"), {"a < b <3|s", "<div>c</div>|sr"}},
        {"void and self-closed", QStringLiteral("<br><img src=\"a.png\"/><hr><div/>x"),
         {"<br>|s", "<img src=\"a.png\"/>|s", "<hr>|s", "<div/>|sr", "x|s"}},
        {"a character beyond the first plane just before a tag ends",
         QStringLiteral("<div title=\U0001F370>cake</div><div>after \U0001F370</div>"),
         {QStringLiteral("<div title=\U0001F370>cake</div>|sr"), QStringLiteral("<div>after \U0001F370</div>|sr")}},
        {"NUL and a lone surrogate", QStringLiteral("a") + QChar(0) + QChar(0xD800) + QStringLiteral("<div>b</div>"),
         {QStringLiteral("a") + QChar(0) + QChar(0xD800) + QStringLiteral("|s"), "<div>b</div>|sr"}},
    };
    for (const auto &c : cases) {
        const std::optional<MarkupRegions::Cut> cut = MarkupRegions::cut(c.body);
        ASSERT_TRUE(cut) << c.name;
        EXPECT_EQ(described(c.body, *cut).join(u'\n').toStdString(), c.parts.join(u'\n').toStdString()) << c.name;
        QString joined;
        for (const MarkupRegions::Part &part : cut->parts)
            joined += c.body.mid(part.start, part.end - part.start);
        EXPECT_EQ(joined.toStdString(), c.body.toStdString()) << c.name;
        // What is foretold is what WrittenHTML writes.
        QStringList written;
        for (const MarkupRegions::Block &block : MarkupRegions::blocksOf(*WrittenHTML::rewritten(c.body)))
            written << block.name;
        EXPECT_EQ(cut->blocks.join(u' ').toStdString(), written.join(u' ').toStdString()) << c.name;
    }
}

TEST(MarkupRegions, ABodyTheParserReadsInPiecesIsNotCut)
{
    QString deep;
    for (int i = 0; i < 300; ++i)
        deep += QStringLiteral("<span>");
    EXPECT_FALSE(MarkupRegions::cut(deep + QStringLiteral("x")));
    // A start tag the body never ends is no tag the tokens can find.
    EXPECT_FALSE(MarkupRegions::cut(QStringLiteral("<div>a</div><div class=\"x")));
}
