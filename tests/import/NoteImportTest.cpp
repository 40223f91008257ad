// Files, clippings and rich text as the note bodies the window queues.

#include "import/NoteImport.h"
#include "import/ResourceFork.h"
#include "platform/ExtendedAttributes.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

void putBE(QByteArray &b, quint32 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.append(char((value >> (8 * i)) & 0xFF));
}

// A resource fork holding resource 256 of each given type, laid out as the system writes them.
QByteArray resourceFork(const QList<std::pair<QByteArray, QByteArray>> &resources)
{
    QByteArray data;
    QList<quint32> offsets;
    for (const auto &[type, bytes] : resources) {
        offsets.append(quint32(data.size()));
        putBE(data, quint32(bytes.size()), 4);
        data.append(bytes);
    }
    QByteArray map(16 + 4 + 2 + 2, '\0');
    putBE(map, 28, 2); // type list
    putBE(map, 0, 2);  // name list (none)
    putBE(map, quint32(resources.size() - 1), 2);
    const int refsStart = 2 + int(resources.size()) * 8;
    for (int i = 0; i < resources.size(); ++i) {
        map.append(resources[i].first.left(4));
        putBE(map, 0, 2);
        putBE(map, quint32(refsStart + i * 12), 2);
    }
    for (int i = 0; i < resources.size(); ++i) {
        putBE(map, 256, 2);
        putBE(map, 0xFFFF, 2);
        map.append('\0');
        putBE(map, offsets[i], 3);
        putBE(map, 0, 4);
    }
    QByteArray fork;
    putBE(fork, 256, 4);
    putBE(fork, quint32(256 + data.size()), 4);
    putBE(fork, quint32(data.size()), 4);
    putBE(fork, quint32(map.size()), 4);
    fork.append(QByteArray(240, '\0'));
    return fork + data + map;
}

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

bool hasExtendedAttributes(const QTemporaryDir &dir)
{
    const QString probe = write(dir, "probe", "x");
    return ExtendedAttributes::set(probe, "user.quillon.probe", "1");
}

QByteArray utf16be(const QString &text)
{
    QStringEncoder encoder(QStringEncoder::Utf16BE);
    return encoder.encode(text);
}

} // namespace

TEST(NoteImport, FilesByTheirExtension)
{
    QTemporaryDir dir;
    QFile::copy(fixturePath("import/sample.rtf"), dir.filePath("Recipe.RTF"));
    QFile::copy(fixturePath("import/NOTES.TXT"), dir.filePath("NOTES.TXT"));
    QFile::copy(fixturePath("import/utf8-bom.html"), dir.filePath("page.html"));
    QFile::copy(fixturePath("import/sample.docx"), dir.filePath("Minutes.docx"));
    write(dir, "picture.png", "\x89PNG\r\n\x1a\n");
    write(dir, "broken.rtf", "{\\rtf1 cut");
    write(dir, "not really.docx", "plain text");
    QDir(dir.path()).mkdir("folder.txt");
    mkfifo(QFile::encodeName(dir.filePath("pipe.txt")).constData(), 0600);

    struct Case
    {
        const char *file;
        bool note;
        bool isHtml;
        const char *title;
        const char *bodyStart;
        bool error;
    };
    const Case cases[] = {
        {"NOTES.TXT", true, false, "", "NOTES\n\nLine one\nLine two ✓", false},
        {"page.html", true, true, "page.html", "<html><body>Crème", false},
        {"Recipe.RTF", true, true, "Recipe", "<html><body><div align=\"center\">", false},
        {"Minutes.docx", true, true, "Minutes", "<html><body><div align=\"center\"><font style=\"font-family: Calibri,", false},
        {"picture.png", false, false, "", "", false},
        {"broken.rtf", false, false, "", "", true},
        {"not really.docx", false, false, "", "", true},
        {"folder.txt", false, false, "", "", true},
        {"pipe.txt", false, false, "", "", true},
        {"missing.rtf", false, false, "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QString error;
        const auto note = NoteImport::noteFromFile(dir.filePath(c.file), &error);
        ASSERT_EQ(bool(note), c.note) << error.toStdString();
        EXPECT_EQ(!error.isEmpty(), c.error) << error.toStdString();
        if (!note)
            continue;
        EXPECT_EQ(note->isHtml, c.isHtml);
        EXPECT_EQ(note->title, QString::fromUtf8(c.title));
        EXPECT_TRUE(note->body.startsWith(QString::fromUtf8(c.bodyStart))) << note->body.toStdString();
    }
    const auto html = NoteImport::noteFromFile(dir.filePath("page.html"));
    ASSERT_TRUE(html);
    EXPECT_TRUE(html->body.endsWith("</html><MPhtmlnote/>"));
}

TEST(NoteImport, TypeAndCreatorCodesMakeTextNotes)
{
    QTemporaryDir dir;
    if (!hasExtendedAttributes(dir))
        GTEST_SKIP() << "no user extended attributes in the temporary folder";
    struct Case
    {
        const char *attribute;
        QByteArray code;
        bool text;
    };
    const Case cases[] = {
        {NoteImport::kTypeAttribute, "TEXT", true},    {NoteImport::kTypeAttribute, "MSWD", true},
        {NoteImport::kCreatorAttribute, "ttxt", true}, {NoteImport::kCreatorAttribute, "MSWD", true},
        {NoteImport::kTypeAttribute, "JPEG", false},   {NoteImport::kCreatorAttribute, "text", false},
        {nullptr, QByteArray(), false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attribute ? c.attribute + (" " + c.code.toStdString()) : "none");
        const QString path = write(dir, QStringLiteral("letter%1").arg(++n), "Dear reader");
        if (c.attribute)
            ASSERT_TRUE(ExtendedAttributes::set(path, QString::fromLatin1(c.attribute), c.code));
        EXPECT_EQ(NoteImport::checkForFileType(path), c.text);
        const auto note = NoteImport::noteFromFile(path);
        EXPECT_EQ(bool(note), c.text);
        if (note)
            EXPECT_EQ(note->body, QStringLiteral("letter%1\n\nDear reader").arg(n));
    }
    EXPECT_FALSE(NoteImport::checkForFileType(dir.filePath("missing")));
}

TEST(NoteImport, TextClippingsFromTheirResourceFork)
{
    QTemporaryDir dir;
    if (!hasExtendedAttributes(dir))
        GTEST_SKIP() << "no user extended attributes in the temporary folder";
    const QByteArray rtf = "{\\rtf1{\\fonttbl\\f0 Helvetica;}\\f0\\fs24 Rich clip}";
    struct Case
    {
        const char *name;
        QByteArray fork;
        bool note;
        bool isHtml;
        QString body;
    };
    const Case cases[] = {
        {"rich text first", resourceFork({{"TEXT", "plain"}, {"RTF ", rtf}}), true, true,
         R"(<html><body><div><font style="font-family: Helvetica,Verdana; font-size: 12pt; ">Rich clip</font></div></body></html>)"},
        {"unicode text is UTF-16", resourceFork({{"utxt", utf16be("Grüße 😀")}, {"TEXT", "plain"}}), true, false,
         "clip\n\nGrüße 😀"},
        {"UTF-8 text", resourceFork({{"utf8", "Grüße"}}), true, false, "clip\n\nGrüße"},
        {"seven-bit text with escapes", resourceFork({{"TEXT", "caf\\351 \\u20ac"}}), true, false, "clip\n\ncafé €"},
        {"eight-bit text is Mac OS Roman", resourceFork({{"TEXT", "caf\x8e"}}), true, false, "clip\n\ncafé"},
        {"no text resource", resourceFork({{"PICT", "xx"}}), false, false, QString()},
        {"fork cut short", resourceFork({{"TEXT", "plain"}}).left(270), false, false, QString()},
        {"garbage", QByteArray(64, '\xff'), false, false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(dir, "clip.textClipping", QByteArray());
        ASSERT_TRUE(ExtendedAttributes::set(path, QString::fromLatin1(NoteImport::kResourceForkAttribute), c.fork));
        QString error;
        const auto note = NoteImport::noteFromFile(path, &error);
        ASSERT_EQ(bool(note), c.note) << error.toStdString();
        if (!note) {
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        EXPECT_EQ(note->isHtml, c.isHtml);
        EXPECT_EQ(note->body.toStdString(), c.body.toStdString());
        EXPECT_EQ(note->title, c.isHtml ? QStringLiteral("clip") : QString());
    }
    QString error;
    EXPECT_FALSE(NoteImport::noteFromFile(write(dir, "bare.textClipping", "x"), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(NoteImport, ResourceForkBoundsAreChecked)
{
    const QByteArray good = resourceFork({{"TEXT", "plain"}});
    ASSERT_EQ(ResourceFork::resource(good, "TEXT", 256), QByteArray("plain"));
    EXPECT_FALSE(ResourceFork::resource(good, "TEXT", 128));
    // Every single byte of the header and map set to 0xFF: a refusal or a resource inside the
    // fork, never a read past it.
    for (qsizetype i = 0; i < good.size(); ++i) {
        if (i >= 16 && i < 256)
            continue;
        QByteArray bad = good;
        bad[i] = '\xff';
        const auto data = ResourceFork::resource(bad, "TEXT", 256);
        if (data)
            EXPECT_LE(data->size(), bad.size());
    }
}

TEST(NoteImport, RichTextDropsAreTitledFromTheirText)
{
    const QString sixty = QString(60, QLatin1Char('x'));
    const auto note = NoteImport::noteFromRTFData("{\\rtf1 " + sixty.toLatin1() + "\\par second line}");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isHtml);
    EXPECT_EQ(note->title, QString(49, QLatin1Char('x')));
    EXPECT_TRUE(note->body.startsWith("<html><body><div><font style=\"font-family: Helvetica,Verdana; font-size: 9pt; \">xxx"));
    QString error;
    EXPECT_FALSE(NoteImport::noteFromRTFData("plain words", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(NoteImport, TitleFromText)
{
    const QString emoji = QString::fromUtf8("😀");
    const std::pair<QString, QString> cases[] = {
        {"  \n Hello\nworld  ", "Hello"},
        {"one\rtwo", "one"},
        {QString(60, 'a'), QString(49, 'a')},
        {QString(48, 'a') + emoji + "tail", QString(48, 'a')},
        {QString(47, 'a') + emoji + "tail", QString(47, 'a') + emoji},
        {QString(40, 'a') + "\n" + QString(40, 'b'), QString(40, 'a')},
        {"", ""},
    };
    for (const auto &[text, title] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(NoteImport::titleFromText(text), title);
    }
}
