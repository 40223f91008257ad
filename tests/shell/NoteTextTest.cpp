// What of a note body a reader is meant to see, and whether a view's text holds it all.

#include "shell/NoteText.h"

#include <gtest/gtest.h>

TEST(NoteText, TheTextAndPicturesOfTheTreeCountAndNothingElse)
{
    EXPECT_EQ(NoteText::seen(u"<div>a b</div><div>c&amp;d</div>"), QStringLiteral("abc&d"));
    EXPECT_EQ(NoteText::seen(u"<html><head><title>T</title><style>p{}</style></head><body>x<script>y</script></body>"),
              QStringLiteral("x"));
    EXPECT_EQ(NoteText::seen(u"a<img src=\"p.png\">b<template>word</template>"),
              QStringLiteral("a\uFFFCbword"));
    EXPECT_EQ(NoteText::seen(u"<div>in</div></body><div>after</div>"), QStringLiteral("inafter"));
    EXPECT_EQ(NoteText::kept(u"a\u2029b\u00A0c\uFDD0\u2028d"), QStringLiteral("abcd"));
}

TEST(NoteText, AViewHoldsAllOnlyWithEveryCharacterInOrder)
{
    const QString seen = NoteText::seen(u"<div>one</div><math><mtext>two</mtext></math>");
    EXPECT_FALSE(NoteText::holdsAll(seen, u"one"));
    EXPECT_TRUE(NoteText::holdsAll(seen, u"one\ntwo"));
    EXPECT_TRUE(NoteText::holdsAll(seen, u"Notice\n\none two"));
    EXPECT_FALSE(NoteText::holdsAll(seen, u"two one"));
}
