#include "HTMLFileReader.h"

#include "CodePages.h"
#include "ImportFile.h"

#include <QRegularExpression>
#include <QStringConverter>

namespace HTMLFileReader {

namespace {

// Browsers look for the declaration in the first 1024 bytes; so do we.
constexpr qsizetype kPrescan = 1024;

QString declaredCharset(const QByteArray &bytes)
{
    static const QRegularExpression meta(
        QStringLiteral(R"(<meta\s[^>]*charset\s*=\s*["']?\s*([A-Za-z0-9._:\-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = meta.match(QString::fromLatin1(bytes.left(kPrescan)));
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QString decode(const QByteArray &bytes)
{
    if (const std::optional<QStringConverter::Encoding> bom = QStringConverter::encodingForData(bytes)) {
        // Only a real mark counts here; encodingForData also guesses UTF-16 from zero bytes.
        if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
            QStringDecoder decoder(*bom);
            return decoder.decode(bytes);
        }
    }
    const QString charset = declaredCharset(bytes);
    if (!charset.isEmpty()) {
        // A page that says UTF-16 but has no mark was re-saved in an ASCII-compatible encoding.
        if (!charset.startsWith(QLatin1String("utf-16"), Qt::CaseInsensitive))
            if (std::optional<QString> text = CodePages::decode(bytes, charset))
                return *text;
    }
    if (std::optional<QString> text = CodePages::strictUtf8(bytes))
        return *text;
    return CodePages::macRoman(bytes);
}

std::optional<QString> read(const QString &path, QString *error)
{
    const std::optional<QByteArray> bytes = ImportFile::read(path, error);
    if (!bytes)
        return std::nullopt;
    return decode(*bytes);
}

} // namespace HTMLFileReader
