// A change of a note's text put into the body's own markup: every tag and attribute stays as it
// was spelled, the typed characters go where their formatting is, and a change of structure, or
// markup that does not hold the text, is refused.

#include "shell/MarkupSplice.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr QChar kLine = QChar::ParagraphSeparator;

QString line(const char *text)
{
    return QString::fromUtf8(text) + kLine;
}

} // namespace

TEST(MarkupSplice, ChangesOnlyTheTextAndRefusesWhatItCannotPlace)
{
    const struct {
        const char *name;
        QString markup;
        QString before;
        QString after;
        // The formatting of each character of `after`, as one letter each; empty: all alike.
        QString formats;
        std::optional<QString> expected;
    } cases[] = {
        {"a word typed after a styled word",
         QStringLiteral("<div><span style=\"font: bold 18px Georgia\">big</span> rest</div>"),
         line("big rest"), line("big Edited rest"), QStringLiteral("bbbbbbbbbb      "),
         QStringLiteral(
             "<div><span style=\"font: bold 18px Georgia\">big Edited</span> rest</div>")},
        {"the same word typed after the space",
         QStringLiteral("<div><span style=\"font-size: 2em\">big</span> rest</div>"),
         line("big rest"), line("big Edited rest"), QStringLiteral("bbb             "),
         QStringLiteral("<div><span style=\"font-size: 2em\">big</span> Edited rest</div>")},
        {"typed at the start of a line",
         QStringLiteral("<ol start=\"3\"><li><i>word</i></li></ol>"),
         line("word"),
         line("New word"),
         {},
         QStringLiteral("<ol start=\"3\"><li><i>New word</i></li></ol>")},
        {"a reference removed",
         QStringLiteral("<div>a&amp;b</div>"),
         line("a&b"),
         line("ab"),
         {},
         QStringLiteral("<div>ab</div>")},
        {"a word replaced",
         QStringLiteral("<div style=\"line-height: 2\">old &#x1F370; cake</div>"),
         line("old \U0001F370 cake"),
         line("new \U0001F370 cake"),
         {},
         QStringLiteral("<div style=\"line-height: 2\">new &#x1F370; cake</div>")},
        {"what no view shows passed over",
         QStringLiteral(
             "<div>Pick <select><option>x</option></select> <input value=\"a\">one</div>"),
         line("Pick one"),
         line("Picked one"),
         {},
         QStringLiteral(
             "<div>Picked <select><option>x</option></select> <input value=\"a\">one</div>")},
        {"an unquoted value ending in a slash, which leaves its element open",
         QStringLiteral("<div>Pick <select name=a/><option>x</option></select>one</div>"),
         line("Pick one"),
         line("Picked one"),
         {},
         QStringLiteral("<div>Picked <select name=a/><option>x</option></select>one</div>")},
        {"markup and spaces typed",
         QStringLiteral("<div>a</div>"),
         line("a"),
         line("a <b> "),
         {},
         QStringLiteral("<div>a &lt;b&gt;&nbsp;</div>")},
        {"a folded run of spaces",
         QStringLiteral("<div>a \n  b</div>"),
         line("a b"),
         line("a xb"),
         {},
         QStringLiteral("<div>a \n  xb</div>")},
        {"a line added",
         QStringLiteral("<div>a</div>"),
         line("a"),
         line("a") + line("b"),
         {},
         std::nullopt},
        {"a line break typed",
         QStringLiteral("<div>ab</div>"),
         line("ab"),
         QStringLiteral("a\u2028b") + kLine,
         {},
         std::nullopt},
        {"markup that does not hold the text",
         QStringLiteral("<div>abc</div>"),
         line("abd"),
         line("abdx"),
         {},
         std::nullopt},
        {"typed in a format of its own", QStringLiteral("<div>ab</div>"), line("ab"), line("aXb"),
         QStringLiteral("aBb "), std::nullopt},
    };
    for (const auto &c : cases) {
        const auto formattedAs = [&](qsizetype at, qsizetype length, qsizetype like) {
            if (c.formats.isEmpty())
                return true;
            for (qsizetype i = at; i < at + length; ++i) {
                if (c.formats.at(i) != c.formats.at(like))
                    return false;
            }
            return true;
        };
        const std::optional<QString> got =
            MarkupSplice::spliced(c.markup, c.before, c.after, {}, formattedAs);
        EXPECT_EQ(got.has_value(), c.expected.has_value())
            << c.name << ": " << qPrintable(got.value_or(QString()));
        if (got && c.expected) {
            EXPECT_EQ(got->toStdString(), c.expected->toStdString()) << c.name;
        }
    }
}
