#pragma once
// A note typed into the editor as a person types it: a title line, a line with bold and
// italic words, a bulleted list and a line with a link. The fixture's phone note "Bread"
// (devicedata/notes-5.sql) holds the same content as the phone wrote it.

#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

inline void typeBreadNote(QTextDocument *document)
{
    QTextCursor cursor(document);
    QTextCharFormat plain, bold, italic, link;
    bold.setFontWeight(QFont::Bold);
    italic.setFontItalic(true);
    link.setAnchor(true);
    link.setAnchorHref(QStringLiteral("http://example.com/bread?a=1&b=2"));
    link.setFontUnderline(true);
    cursor.insertText(QStringLiteral("Bread"), plain);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("Buy "), plain);
    cursor.insertText(QStringLiteral("flour"), bold);
    cursor.insertText(QStringLiteral(" and "), plain);
    cursor.insertText(QStringLiteral("yeast"), italic);
    cursor.insertBlock();
    cursor.createList(QTextListFormat::ListDisc);
    cursor.insertText(QStringLiteral("500 g flour"), plain);
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("7 g yeast"), plain);
    cursor.insertBlock(QTextBlockFormat());
    cursor.insertText(QStringLiteral("Method on "), plain);
    cursor.insertText(QStringLiteral("the baker's page"), link);
}
