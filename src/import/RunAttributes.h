#pragma once
// The attributes of one imported run, in the shape the rich-text converter reads: both the RTF
// and the .docx reader describe their runs this way.

#include <QString>
#include <QVariantMap>

#include <array>
#include <optional>

struct RunAttributes
{
    QString font;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double points = 12;
    int alignment = 0;
    double firstLineIndent = 0;
    std::optional<std::array<double, 3>> rgb; // 0-255 each
    QString link;

    // Bold and italic are read from the font's name ("-Bold", "-Italic", "-BoldItalic").
    QVariantMap toMap() const;
};
