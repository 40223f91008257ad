#include "DocxReader.h"

#include "RunAttributes.h"
#include "shell/RichTextConverter.h"

#include <QHash>
#include <QXmlStreamReader>

#include <zip.h>

#include <memory>

namespace DocxReader {

namespace {

using namespace RichTextConverter;

// A document's text part of a few hundred pages is a few megabytes of XML.
constexpr qint64 kMaxPartBytes = 64 * 1024 * 1024;
constexpr int kMaxHalfPoints = 20000;

const QString kW = QStringLiteral("http://schemas.openxmlformats.org/wordprocessingml/2006/main");
const QString kR = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

struct ZipCloser
{
    void operator()(zip_t *zip) const { zip_discard(zip); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

// One part of the archive; nullopt when it is missing, unreadable or too big (with *error).
std::optional<QByteArray> part(zip_t *zip, const char *name, QString *error)
{
    const zip_int64_t index = zip_name_locate(zip, name, 0);
    if (index < 0) {
        if (error)
            *error = QStringLiteral("The document has no part \"%1\".").arg(QLatin1String(name));
        return std::nullopt;
    }
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, zip_uint64_t(index), 0));
    if (!file) {
        if (error)
            *error = QStringLiteral("The document's part \"%1\" cannot be opened.").arg(QLatin1String(name));
        return std::nullopt;
    }
    QByteArray data;
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_fread(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (error)
                *error = QStringLiteral("The document's part \"%1\" is damaged.").arg(QLatin1String(name));
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (data.size() + n > kMaxPartBytes) {
            if (error)
                *error = QStringLiteral("The document's part \"%1\" is too large.").arg(QLatin1String(name));
            return std::nullopt;
        }
        data.append(buffer, qsizetype(n));
    }
    return data;
}

bool on(const QXmlStreamAttributes &attributes)
{
    const QStringView value = attributes.value(kW, QStringLiteral("val"));
    return value.isEmpty() || !(value == u"0" || value == u"false" || value == u"off" || value == u"none");
}

struct RunStyle
{
    QString font;
    int halfPoints = 20;
    bool bold = false, italic = false, underline = false;
    QString colour; // "RRGGBB", empty for automatic
};

RunStyle readRunProperties(QXmlStreamReader &xml, RunStyle style)
{
    while (xml.readNextStartElement()) {
        const QXmlStreamAttributes a = xml.attributes();
        const QStringView name = xml.name();
        if (xml.namespaceUri() != kW) {
        } else if (name == u"rFonts") {
            const QString ascii = a.value(kW, QStringLiteral("ascii")).toString();
            const QString hAnsi = a.value(kW, QStringLiteral("hAnsi")).toString();
            if (!ascii.isEmpty() || !hAnsi.isEmpty())
                style.font = (ascii.isEmpty() ? hAnsi : ascii).left(256);
        } else if (name == u"b") {
            style.bold = on(a);
        } else if (name == u"i") {
            style.italic = on(a);
        } else if (name == u"u") {
            style.underline = on(a);
        } else if (name == u"sz") {
            bool ok = false;
            const int v = a.value(kW, QStringLiteral("val")).toInt(&ok);
            if (ok)
                style.halfPoints = qBound(1, v, kMaxHalfPoints);
        } else if (name == u"color") {
            const QString v = a.value(kW, QStringLiteral("val")).toString();
            style.colour = v.size() == 6 && v != QLatin1String("auto") ? v : QString();
        }
        xml.skipCurrentElement();
    }
    return style;
}

QVariantMap attributesOf(const RunStyle &s, int alignment, double indent, const QString &link)
{
    RunAttributes run;
    run.font = s.font.isEmpty() ? QStringLiteral("Times New Roman") : s.font;
    run.bold = s.bold;
    run.italic = s.italic;
    run.underline = s.underline;
    run.points = s.halfPoints / 2.0;
    run.alignment = alignment;
    run.firstLineIndent = indent;
    bool ok = false;
    const uint rgb = s.colour.toUInt(&ok, 16);
    if (ok)
        run.rgb = {double((rgb >> 16) & 0xFF), double((rgb >> 8) & 0xFF), double(rgb & 0xFF)};
    run.link = link;
    return run.toMap();
}

// The relationship targets of outside links, by id.
QHash<QString, QString> relationships(const QByteArray &xmlData)
{
    QHash<QString, QString> links;
    QXmlStreamReader xml(xmlData);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"Relationship")
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (a.value(QStringLiteral("TargetMode")) == u"External" && a.value(QStringLiteral("Type")).endsWith(u"/hyperlink"))
            links.insert(a.value(QStringLiteral("Id")).toString(), a.value(QStringLiteral("Target")).toString());
    }
    return links;
}

// The document's default run style (styles part), when it names one.
RunStyle defaults(const QByteArray &xmlData)
{
    QXmlStreamReader xml(xmlData);
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.namespaceUri() == kW && xml.name() == u"rPrDefault") {
            while (xml.readNextStartElement()) {
                if (xml.namespaceUri() == kW && xml.name() == u"rPr")
                    return readRunProperties(xml, RunStyle());
                xml.skipCurrentElement();
            }
        }
    }
    return RunStyle();
}

} // namespace

std::optional<TypedAttributedString> read(const QByteArray &docx, QString *error)
{
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t *source = zip_source_buffer_create(docx.constData(), zip_uint64_t(docx.size()), 0, &zipError);
    if (!source) {
        zip_error_fini(&zipError);
        if (error)
            *error = QStringLiteral("The document cannot be read.");
        return std::nullopt;
    }
    std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &zipError));
    if (!zip) {
        zip_source_free(source);
        if (error)
            *error = QStringLiteral("The document is not a word-processing document (%1).")
                         .arg(QString::fromUtf8(zip_error_strerror(&zipError)));
        zip_error_fini(&zipError);
        return std::nullopt;
    }
    zip_error_fini(&zipError);

    const std::optional<QByteArray> document = part(zip.get(), "word/document.xml", error);
    if (!document)
        return std::nullopt;
    const std::optional<QByteArray> rels = part(zip.get(), "word/_rels/document.xml.rels", nullptr);
    const QHash<QString, QString> links = rels ? relationships(*rels) : QHash<QString, QString>();
    const std::optional<QByteArray> styles = part(zip.get(), "word/styles.xml", nullptr);
    const RunStyle base = styles ? defaults(*styles) : RunStyle();

    TypedAttributedString out;
    QXmlStreamReader xml(*document);
    int alignment = 0;
    double indent = 0;
    QString link;
    RunStyle run = base;
    bool inRun = false;
    bool anyParagraph = false;
    const auto attributes = [&] { return attributesOf(run, alignment, indent, link); };
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (xml.namespaceUri() != kW)
            continue;
        const QStringView name = xml.name();
        if (token == QXmlStreamReader::StartElement) {
            if (name == u"p") {
                if (anyParagraph)
                    out.append(QStringLiteral("\n"), attributes());
                anyParagraph = true;
                alignment = 0;
                indent = 0;
            } else if (name == u"jc") {
                const QStringView v = xml.attributes().value(kW, QStringLiteral("val"));
                alignment = v == u"center" ? 2 : (v == u"right" || v == u"end") ? 1 : (v == u"both" || v == u"distribute") ? 3 : 0;
            } else if (name == u"ind") {
                const QXmlStreamAttributes a = xml.attributes();
                const int left = a.value(kW, QStringLiteral("left")).toInt() + a.value(kW, QStringLiteral("start")).toInt();
                const int first = a.value(kW, QStringLiteral("firstLine")).toInt() - a.value(kW, QStringLiteral("hanging")).toInt();
                indent = qBound(-50000.0, (left + first) / 20.0, 50000.0);
            } else if (name == u"r") {
                inRun = true;
                run = base;
            } else if (name == u"rPr") {
                // The paragraph mark's own run properties (inside pPr) style no text.
                if (inRun)
                    run = readRunProperties(xml, run);
                else
                    xml.skipCurrentElement();
            } else if (name == u"t" && inRun) {
                const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                out.append(text, attributes());
            } else if (name == u"tab" && inRun) {
                out.append(QStringLiteral("\t"), attributes());
            } else if ((name == u"br" || name == u"cr") && inRun) {
                out.append(QStringLiteral("\n"), attributes());
            } else if (name == u"hyperlink") {
                link = links.value(xml.attributes().value(kR, QStringLiteral("id")).toString());
            } else if (name == u"delText" || name == u"instrText") {
                xml.skipCurrentElement();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (name == u"r")
                inRun = false;
            else if (name == u"hyperlink")
                link.clear();
        }
    }
    if (xml.hasError()) {
        if (error)
            *error = QStringLiteral("The document's text is damaged: %1.").arg(xml.errorString());
        return std::nullopt;
    }
    return out;
}

} // namespace DocxReader
