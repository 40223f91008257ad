// The readers of imported documents against small fixtures (tests/fixtures/import, written by
// its make_fixtures.py) and against damaged and hostile input.

#include "import/CodePages.h"
#include "import/DocReader.h"
#include "import/DocxReader.h"
#include "import/HTMLFileReader.h"
#include "import/PDFReader.h"
#include "import/RTFReader.h"
#include "shell/RichTextConverter.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

using namespace RichTextConverter;

QByteArray fixture(const QString &name)
{
    QFile file(fixturePath(QStringLiteral("import/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// The attributes of the run holding `piece`.
QVariantMap attributesAt(const TypedAttributedString &text, const QString &piece)
{
    const qsizetype at = text.string.indexOf(piece);
    EXPECT_GE(at, 0) << piece.toStdString();
    for (const TypedAttributedString::Run &run : text.runs)
        if (at >= run.location && at < run.location + run.length)
            return run.attributes;
    return {};
}

QString fontName(const QVariantMap &attributes) { return attributes.value(kFont).toMap().value("name").toString(); }
double fontSize(const QVariantMap &attributes) { return attributes.value(kFont).toMap().value("size").toDouble(); }
int alignment(const QVariantMap &attributes) { return attributes.value(kParagraphStyle).toMap().value("alignment").toInt(); }

} // namespace

TEST(RTFReader, ReadsTextStylesTablesAndLinks)
{
    QString error;
    const auto text = RTFReader::read(fixture("sample.rtf"), &error);
    ASSERT_TRUE(text) << error.toStdString();
    const QString expected = QStringLiteral("Shopping list\nPlain, bold, italic, both, under, red.\nCafé and € and ")
                             + QString::fromUtf8("\xF0\x9F\x98\x80")
                             + QStringLiteral("<tag> & more\nsecond line\ttabbed\na link\nright\n");
    EXPECT_EQ(text->string.toStdString(), expected.toStdString());

    EXPECT_EQ(fontName(attributesAt(*text, "Shopping")), "Helvetica");
    EXPECT_EQ(fontSize(attributesAt(*text, "Shopping")), 18);
    EXPECT_EQ(alignment(attributesAt(*text, "Shopping")), 2);
    EXPECT_EQ(fontName(attributesAt(*text, "bold")), "Helvetica-Bold");
    EXPECT_EQ(fontName(attributesAt(*text, "italic")), "Helvetica-Italic");
    EXPECT_EQ(fontName(attributesAt(*text, "both")), "Helvetica-BoldItalic");
    EXPECT_EQ(fontName(attributesAt(*text, "Caf")), "Times");
    EXPECT_TRUE(attributesAt(*text, "under").contains(kUnderline));
    EXPECT_EQ(attributesAt(*text, "red").value(kColor), rgbColor(1, 0, 0));
    EXPECT_EQ(attributesAt(*text, "Plain").value(kParagraphStyle).toMap().value("firstLineHeadIndent").toDouble(), 18);
    const QVariantMap link = attributesAt(*text, "a link");
    EXPECT_EQ(link.value(kLink).toString(), "https://example.org/?a=1&b=2");
    EXPECT_EQ(link.value(kColor), rgbColor(0, 0, 1));
    EXPECT_FALSE(attributesAt(*text, "right").contains(kLink));
    EXPECT_EQ(alignment(attributesAt(*text, "right")), 1);

    const QString html = convertToHtml(*text, 0.75, false);
    EXPECT_TRUE(html.startsWith(R"(<html><body><div align="center"><font style="font-family: Helvetica,Verdana; font-size: 13pt; ">Shopping list<br />)"))
        << html.toStdString();
    EXPECT_TRUE(html.contains(R"(<a href="https://example.org/?a=1&amp;b=2">a link</u></a></font></font>)")) << html.toStdString();
}

TEST(RTFReader, ReadsAnRtfdPackage)
{
    QString error;
    const auto text = RTFReader::readPackage(fixturePath("import/Package.rtfd"), &error);
    ASSERT_TRUE(text) << error.toStdString();
    EXPECT_EQ(text->string, QString("From a package") + QChar(0xFFFC) + "\n");
    EXPECT_FALSE(RTFReader::readPackage(fixturePath("import"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(RTFReader, RefusesOrSurvivesHostileInput)
{
    const QByteArray sample = fixture("sample.rtf");
    struct Case
    {
        const char *name;
        QByteArray rtf;
        bool readable;
    };
    const Case cases[] = {
        {"not RTF", "hello {\\rtf1}", false},
        {"empty", "", false},
        {"cut short", sample.left(sample.size() / 2), false},
        {"nested past the cap", "{\\rtf1 " + QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "}", false},
        {"a group closed twice", "{\\rtf1 a}}", true},
        {"a closing brace before any opening", "}{\\rtf1 a}", false},
        {"NUL bytes in text", QByteArray("{\\rtf1 a\0b\\'00c}", 16), true},
        {"huge numbers", "{\\rtf1\\fs99999999999999999999\\fi-99999999999999999\\uc99999999\\u99999999 abc\\cf999999999 x}", true},
        {"binary data longer than the file", "{\\rtf1 a\\bin999999999 xyz}", false},
        {"colour and font tables with a million entries",
         "{\\rtf1{\\colortbl" + QByteArray(1000000, ';') + "}{\\fonttbl" + QByteArray(1000000, ';') + "}\\cf5 x}", true},
        {"control word of a thousand letters", "{\\rtf1\\" + QByteArray(1000, 'a') + " x}", true},
        {"hex escape at the very end", "{\\rtf1 x\\'", false},
        {"field without result", "{\\rtf1{\\field{\\*\\fldinst HYPERLINK}}x}", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto text = RTFReader::read(c.rtf, &error);
        EXPECT_EQ(bool(text), c.readable);
        if (!text)
            EXPECT_FALSE(error.isEmpty());
    }
}

TEST(DocxReader, ReadsParagraphsRunsAndLinks)
{
    QString error;
    const auto text = DocxReader::readFile(fixturePath("import/sample.docx"), &error);
    ASSERT_TRUE(text) << error.toStdString();
    EXPECT_EQ(text->string.toStdString(), "Minutes\nPlain styled\t<after tab> &\nnext linea link");
    EXPECT_EQ(fontName(attributesAt(*text, "Minutes")), "Calibri");
    EXPECT_EQ(fontSize(attributesAt(*text, "Minutes")), 16);
    EXPECT_EQ(alignment(attributesAt(*text, "Minutes")), 2);
    EXPECT_EQ(fontSize(attributesAt(*text, "Plain")), 11);
    EXPECT_EQ(attributesAt(*text, "Plain").value(kParagraphStyle).toMap().value("firstLineHeadIndent").toDouble(), 18);
    const QVariantMap styled = attributesAt(*text, "styled");
    EXPECT_EQ(fontName(styled), "Arial-BoldItalic");
    EXPECT_EQ(styled.value(kColor), rgbColor(1, 0, 0));
    EXPECT_TRUE(styled.contains(kUnderline));
    EXPECT_EQ(attributesAt(*text, "a link").value(kLink).toString(), "https://example.org/docx?x=\"1\"");
    EXPECT_FALSE(attributesAt(*text, "next").contains(kLink));
}

TEST(DocxReader, RefusesDamagedDocuments)
{
    const QByteArray sample = fixture("sample.docx");
    QByteArray corrupted = sample;
    for (qsizetype i = 60; i < corrupted.size() - 100; i += 7)
        corrupted[i] = char(corrupted[i] ^ 0x5A);
    const std::pair<const char *, QByteArray> cases[] = {
        {"not a zip", "PK\x03\x04 garbage"},
        {"empty", QByteArray()},
        {"cut short", sample.left(sample.size() / 2)},
        {"bytes flipped", corrupted},
        {"no main part", fixture("nodocument.docx")},
    };
    for (const auto &[name, data] : cases) {
        SCOPED_TRACE(name);
        QString error;
        EXPECT_FALSE(DocxReader::read(data, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    // Nesting a hundred thousand deep is read without recursion.
    QString error;
    const auto deep = DocxReader::readFile(fixturePath("import/deep.docx"), &error);
    ASSERT_TRUE(deep) << error.toStdString();
    EXPECT_EQ(deep->string, QString(99999, QLatin1Char('\n')));
}

TEST(PDFReader, ReadsEveryPageAndRefusesOtherData)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("two pages.pdf");
    {
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QPageSize::A5));
        QPainter painter(&writer);
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
        painter.drawText(QPointF(200, 400), QStringLiteral("First page text"));
        writer.newPage();
        painter.drawText(QPointF(200, 400), QStringLiteral("Second page"));
    }
    QString error;
    const auto text = PDFReader::readFile(path, &error);
    ASSERT_TRUE(text) << error.toStdString();
    const qsizetype first = text->string.indexOf("First page text");
    const qsizetype second = text->string.indexOf("Second page");
    ASSERT_GE(first, 0) << text->string.toStdString();
    ASSERT_GT(second, first);
    EXPECT_TRUE(text->string.mid(first, second - first).contains("\n\n"));
    EXPECT_TRUE(text->string.endsWith("\n\n"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pdf = file.readAll();
    for (const QByteArray &bad : {QByteArray("not a pdf"), QByteArray(), QByteArray("%PDF-1.4\n") + QByteArray(5000, '\0')}) {
        QString badError;
        EXPECT_FALSE(PDFReader::read(bad, &badError));
        EXPECT_FALSE(badError.isEmpty());
    }
    // A cut-off document reads what poppler recovers, or is refused; it never crashes.
    (void)PDFReader::read(pdf.left(pdf.size() / 2));
}

TEST(HTMLFileReader, FindsTheEncoding)
{
    const QString text = QStringLiteral("Crème brûlée – “quoted” €5");
    const std::pair<const char *, QString> cases[] = {
        {"utf8-bom.html", text},
        {"utf16le-bom.html", text},
        {"meta-windows1252.html", text},
        {"meta-shiftjis.html", QStringLiteral("日本語のメモ")},
        {"utf8-plain.html", text},
        {"macroman.html", QStringLiteral("Crème brûlée – “quoted”")},
    };
    for (const auto &[name, expected] : cases) {
        SCOPED_TRACE(name);
        QString error;
        const auto html = HTMLFileReader::read(fixturePath(QStringLiteral("import/") + name), &error);
        ASSERT_TRUE(html) << error.toStdString();
        EXPECT_TRUE(html->contains(expected)) << html->toStdString();
        EXPECT_FALSE(html->startsWith(QChar(0xFEFF)));
    }
}

TEST(HTMLFileReader, MacRomanTableMatchesTheCharacterSet)
{
    QByteArray all;
    for (int b = 0x80; b <= 0xFF; ++b)
        all.append(char(b));
    const QString upper = CodePages::macRoman(all);
    EXPECT_EQ(upper.at(0), QChar(0x00C4));
    EXPECT_EQ(upper.at(0xA5 - 0x80), QChar(0x2022));
    EXPECT_EQ(upper.at(0xDB - 0x80), QChar(0x20AC));
    EXPECT_EQ(upper.at(0xF0 - 0x80), QChar(0xF8FF));
    EXPECT_EQ(upper.at(0xFF - 0x80), QChar(0x02C7));
    EXPECT_EQ(CodePages::macRoman("plain"), QStringLiteral("plain"));
}

TEST(DocReader, RunsCatdocWithTheNameAsOneArgument)
{
    QTemporaryDir dir;
    // catdoc reads a file that is no Word document as plain text, which is enough to see the
    // name reach it whole: spaces, quotes, a leading dash and shell syntax.
    const QString path = dir.filePath("-n $(touch pwned) 'quoted' \"x\".doc");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Hello from a document\n");
    file.close();
    QString error;
    const auto text = DocReader::readFile(path, &error);
    ASSERT_TRUE(text) << error.toStdString();
    EXPECT_TRUE(text->string.contains("Hello from a document"));
    EXPECT_FALSE(QFile::exists(dir.filePath("pwned")));
    EXPECT_FALSE(QFile::exists("pwned"));
}

TEST(DocReader, RefusesWhatIsNoFileAndAMissingProgram)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.doc");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QString error;
    EXPECT_FALSE(DocReader::readFile(fifo, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(DocReader::readFile(dir.filePath("missing.doc"), &error));

    const QString path = dir.filePath("a.doc");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("text");
    file.close();
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", dir.path().toUtf8());
    error.clear();
    const auto text = DocReader::readFile(path, &error);
    qputenv("PATH", oldPath);
    EXPECT_FALSE(text);
    EXPECT_TRUE(error.contains("catdoc")) << error.toStdString();
}
