#pragma once
// Styled text (a TypedAttributedString) as the HTML that notes made from rich text, and
// formatted message text, are stored in. The output is compared byte for byte with HTML
// stored earlier (archives hold it), so its shape is fixed: the text escapes "<" and ">" but
// not "&", "bold" and "italic" are looked for in the font name case-sensitively, and the
// closing tags come in a fixed order. What comes from the text itself never breaks out of a
// tag: font names and links are escaped inside their attributes, and runs of spaces and tabs
// are widened only in the text.
//
// The attributes read (keys below; values as the readers of import/ write them):
//   kFont            QVariantMap: "name" (QString), "size" (double, points)
//   kParagraphStyle  QVariantMap: "alignment" (int: 0 left, 1 right, 2 centre, 3 justified,
//                    4 natural), "firstLineHeadIndent" (double, points)
//   kUnderline       int, nonzero underlines
//   kColor           QVariantMap: "colorSpace" (QString) and its components: "red", "green",
//                    "blue" (RGB spaces), "white" (grey spaces), "cyan", "magenta", "yellow",
//                    "black" (CMYK); "alpha" (all doubles, 0 to 1)
//   kLink            QString or QUrl
//   kAttachment      anything: the run (an attachment character) writes nothing
//
// Stateless; any thread.

#include "platform/TypedStream.h"

#include <QString>
#include <QVariantMap>

#include <optional>

namespace RichTextConverter {

inline constexpr char kFont[] = "NSFont";
inline constexpr char kParagraphStyle[] = "NSParagraphStyle";
inline constexpr char kUnderline[] = "NSUnderline";
inline constexpr char kColor[] = "NSColor";
inline constexpr char kLink[] = "NSLink";
inline constexpr char kAttachment[] = "NSAttachment";

// The colour space every converted colour is in.
inline constexpr char kCalibratedRGB[] = "NSCalibratedRGBColorSpace";

// The text as HTML, font sizes times `scaleFactor`. Unless `fragment`, wrapped in
// "<html><body><div>" ... "</div></body></html>". Empty text gives "".
QString convertToHtml(const TypedAttributedString &text, double scaleFactor, bool fragment);

// "right" for 1, "center" for 2, "justify" for 3, "left" for anything else.
QString stringForAlignment(int alignment);

// The colour in an RGB colour space: an RGB colour as it is, a grey or CMYK one converted;
// nullopt for one that names no components this can convert (a named or pattern colour).
std::optional<QVariantMap> convertColorSpaceToRGB(const QVariantMap &color);

// A colour attribute value in the calibrated RGB space. Inline: the document readers' module
// makes colours too and links nothing else of this file.
inline QVariantMap rgbColor(double red, double green, double blue, double alpha = 1.0)
{
    return {{QStringLiteral("colorSpace"), QString::fromLatin1(kCalibratedRGB)},
            {QStringLiteral("red"), red},
            {QStringLiteral("green"), green},
            {QStringLiteral("blue"), blue},
            {QStringLiteral("alpha"), alpha}};
}

} // namespace RichTextConverter
