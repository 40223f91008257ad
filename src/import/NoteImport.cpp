#include "NoteImport.h"

#include "CodePages.h"
#include "DocReader.h"
#include "DocxReader.h"
#include "HTMLFileReader.h"
#include "ImportFile.h"
#include "PDFReader.h"
#include "RTFReader.h"
#include "ResourceFork.h"
#include "platform/ExtendedAttributes.h"
#include "shell/RichTextConverter.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

namespace NoteImport {

namespace {

constexpr double kRichTextScale = 0.75;
constexpr int kTitleLength = 49;
constexpr int kClippingResource = 256;

// NUL characters cannot be shown or stored as note text; they are the one thing dropped.
QString withoutNul(QString text)
{
    text.remove(QChar(0));
    return text;
}

std::optional<Note> htmlNote(const std::optional<TypedAttributedString> &text, double scale, const QString &title)
{
    if (!text)
        return std::nullopt;
    return Note{withoutNul(RichTextConverter::convertToHtml(*text, scale, false)), true, title};
}

// Plain text in the encoding its byte-order mark names, else UTF-8, else Mac OS Roman.
QString plainText(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        if (const auto encoding = QStringConverter::encodingForData(bytes)) {
            QStringDecoder decoder(*encoding);
            return decoder.decode(bytes);
        }
    }
    if (std::optional<QString> text = CodePages::strictUtf8(bytes))
        return *text;
    return CodePages::macRoman(bytes);
}

// Seven-bit text with "\uXXXX" and octal "\ooo" escapes; nullopt for a byte past ASCII.
std::optional<QString> nonLossyASCII(const QByteArray &bytes)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80)
            return std::nullopt;
        if (b == '\\' && i + 5 < bytes.size() && bytes[i + 1] == 'u') {
            bool ok = false;
            const ushort unit = bytes.mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                text.append(QChar(unit));
                i += 5;
                continue;
            }
        }
        if (b == '\\' && i + 3 < bytes.size()) {
            bool ok = false;
            const ushort value = bytes.mid(i + 1, 3).toUShort(&ok, 8);
            if (ok && value < 256) {
                text.append(QChar(value));
                i += 3;
                continue;
            }
        }
        text.append(QChar(b));
    }
    return text;
}

std::optional<Note> clippingNote(const QString &path, const QString &name, QString *error)
{
    QString attributeError;
    const std::optional<QByteArray> fork =
        ExtendedAttributes::get(path, QString::fromLatin1(kResourceForkAttribute), &attributeError);
    if (!fork) {
        if (error)
            *error = QStringLiteral("The clipping has no resource fork: %1").arg(attributeError);
        return std::nullopt;
    }
    if (auto rtf = ResourceFork::resource(*fork, "RTF ", kClippingResource, error))
        return htmlNote(RTFReader::read(*rtf, error), 1.0, name);
    std::optional<QString> text;
    if (auto utxt = ResourceFork::resource(*fork, "utxt", kClippingResource, error)) {
        // Unicode text resources are UTF-16, big-endian unless a mark says otherwise.
        QStringDecoder decoder(utxt->startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = decoder.decode(*utxt);
    } else if (auto utf8 = ResourceFork::resource(*fork, "utf8", kClippingResource, error)) {
        text = QString::fromUtf8(*utf8);
    } else if (auto plain = ResourceFork::resource(*fork, "TEXT", kClippingResource, error)) {
        text = nonLossyASCII(*plain);
        // Classic text resources are in Mac OS Roman when they are not seven-bit.
        if (!text)
            text = CodePages::macRoman(*plain);
    }
    if (!text) {
        if (error && error->isEmpty())
            *error = QStringLiteral("The clipping holds no text.");
        return std::nullopt;
    }
    return Note{withoutNul(name + QStringLiteral("\n\n") + *text), false, QString()};
}

} // namespace

QString titleFromText(const QString &text)
{
    QString title = text.trimmed();
    if (title.size() > kTitleLength) {
        qsizetype cut = kTitleLength;
        if (title.at(cut - 1).isHighSurrogate())
            --cut;
        title.truncate(cut);
    }
    const qsizetype lineEnd = title.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    if (lineEnd >= 0)
        title.truncate(lineEnd);
    return title;
}

std::optional<Note> noteFromRTFData(const QByteArray &rtf, QString *error)
{
    const std::optional<TypedAttributedString> text = RTFReader::read(rtf, error);
    if (!text)
        return std::nullopt;
    return htmlNote(text, kRichTextScale, titleFromText(withoutNul(text->string)));
}

std::optional<Note> noteFromFile(const QString &path, QString *error)
{
    if (error)
        error->clear();
    const QFileInfo info(path);
    const QString extension = info.suffix().toLower();
    const QString fileName = info.fileName();
    const QString name = info.completeBaseName();
    if (extension == QLatin1String("htm") || extension == QLatin1String("html")) {
        const std::optional<QString> html = HTMLFileReader::read(path, error);
        if (!html)
            return std::nullopt;
        return Note{withoutNul(*html) + QStringLiteral("<MPhtmlnote/>"), true, fileName};
    }
    if (extension == QLatin1String("rtf")) {
        const std::optional<QByteArray> data = ImportFile::read(path, error);
        return data ? htmlNote(RTFReader::read(*data, error), kRichTextScale, name) : std::nullopt;
    }
    if (extension == QLatin1String("rtfd"))
        return htmlNote(RTFReader::readPackage(path, error), kRichTextScale, name);
    if (extension == QLatin1String("docx"))
        return htmlNote(DocxReader::readFile(path, error), kRichTextScale, name);
    if (extension == QLatin1String("doc"))
        return htmlNote(DocReader::readFile(path, error), kRichTextScale, name);
    if (extension == QLatin1String("textclipping"))
        return clippingNote(path, name, error);
    if (extension == QLatin1String("pdf"))
        return htmlNote(PDFReader::readFile(path, error), 1.0, name);
    const bool txt = extension == QLatin1String("txt");
    if (txt || checkForFileType(path)) {
        const std::optional<QByteArray> data = ImportFile::read(path, error);
        if (!data)
            return std::nullopt;
        return Note{withoutNul((txt ? name : fileName) + QStringLiteral("\n\n") + plainText(*data)), false, QString()};
    }
    return std::nullopt;
}

bool checkForFileType(const QString &path)
{
    const std::optional<QByteArray> type = ExtendedAttributes::get(path, QString::fromLatin1(kTypeAttribute));
    const std::optional<QByteArray> creator = ExtendedAttributes::get(path, QString::fromLatin1(kCreatorAttribute));
    return (type && (*type == "MSWD" || *type == "TEXT")) || (creator && (*creator == "MSWD" || *creator == "ttxt"));
}

} // namespace NoteImport
