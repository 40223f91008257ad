#pragma once
// An attribute's value in a start tag, passed over where libxml2's HTML parser ends it. The
// readers that find their way through note markup by hand (MarkupRegions, MarkupSplice) must
// agree with the parser that later reads the same markup: a ">" or a "<" inside a quoted
// value is the value's, and an unquoted value ends at a blank or the tag's ">".

#include <QChar>
#include <QStringView>

namespace AttributeValue {

// The white space the parser passes over between a tag's parts: no form feed.
inline bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

// Where the value that follows an attribute's "=" ends, `afterEquals` being just past the
// "=": past its closing quote (the text's end when the quote is never closed), or an unquoted
// value's first blank or ">". Blanks before the value are passed over.
inline qsizetype end(QStringView text, qsizetype afterEquals)
{
    qsizetype at = afterEquals;
    while (at < text.size() && isBlank(text.at(at)))
        ++at;
    if (at >= text.size())
        return text.size();
    const QChar quote = text.at(at);
    if (quote == QLatin1Char('"') || quote == QLatin1Char('\'')) {
        const qsizetype closing = text.indexOf(quote, at + 1);
        return closing < 0 ? text.size() : closing + 1;
    }
    while (at < text.size() && !isBlank(text.at(at)) && text.at(at) != QLatin1Char('>'))
        ++at;
    return at;
}

} // namespace AttributeValue
