#include "RunAttributes.h"

#include "shell/RichTextConverter.h"

QVariantMap RunAttributes::toMap() const
{
    // In the function only: in a unity build a file-wide directive would reach the next file.
    using namespace RichTextConverter;
    QString name = font;
    if (bold && italic)
        name += QStringLiteral("-BoldItalic");
    else if (bold)
        name += QStringLiteral("-Bold");
    else if (italic)
        name += QStringLiteral("-Italic");
    QVariantMap map{
        {QString::fromLatin1(kFont), QVariantMap{{QStringLiteral("name"), name}, {QStringLiteral("size"), points}}},
        {QString::fromLatin1(kParagraphStyle),
         QVariantMap{{QStringLiteral("alignment"), alignment}, {QStringLiteral("firstLineHeadIndent"), firstLineIndent}}},
    };
    if (underline)
        map.insert(QString::fromLatin1(kUnderline), 1);
    if (rgb)
        map.insert(QString::fromLatin1(kColor), rgbColor((*rgb)[0] / 255.0, (*rgb)[1] / 255.0, (*rgb)[2] / 255.0));
    if (!link.isEmpty())
        map.insert(QString::fromLatin1(kLink), link);
    return map;
}
