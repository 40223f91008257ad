// Every reader against many damaged copies of a good file: bytes changed, cut off, repeated.
// Each copy is read or refused; none crashes, hangs or reads outside its buffer (the
// sanitizer builds run this too). The copies come from a fixed seed, so a failure repeats.

#include "import/DocxReader.h"
#include "import/HTMLFileReader.h"
#include "import/RTFReader.h"
#include "import/ResourceFork.h"
#include "shell/RichTextConverter.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QFile>

#include <random>

namespace {

QByteArray fixture(const QString &name)
{
    QFile file(fixturePath(QStringLiteral("import/") + name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QList<QByteArray> mutations(const QByteArray &good, int count)
{
    std::mt19937 random(20261212);
    QList<QByteArray> copies;
    for (int i = 0; i < count; ++i) {
        QByteArray copy = good;
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits && !copy.isEmpty(); ++e) {
            const qsizetype at = qsizetype(random() % quint32(copy.size()));
            switch (random() % 5) {
            case 0:
                copy[at] = char(random());
                break;
            case 1:
                copy.truncate(at);
                break;
            case 2:
                copy.insert(at, copy.mid(at, qsizetype(random() % 64)).repeated(int(random() % 50)));
                break;
            case 3:
                copy.insert(at, char(random() % 2 ? '{' : '\\'));
                break;
            default:
                copy.remove(at, qsizetype(random() % 16));
                break;
            }
        }
        copies.append(copy);
    }
    return copies;
}

} // namespace

TEST(MutatedInput, RTFIsReadOrRefused)
{
    for (const QByteArray &copy : mutations(fixture("sample.rtf"), 3000)) {
        QString error;
        if (const auto text = RTFReader::read(copy, &error))
            (void)RichTextConverter::convertToHtml(*text, 0.75, false);
        else
            ASSERT_FALSE(error.isEmpty());
    }
}

TEST(MutatedInput, DocxIsReadOrRefused)
{
    for (const QByteArray &copy : mutations(fixture("sample.docx"), 1500)) {
        QString error;
        if (const auto text = DocxReader::read(copy, &error))
            (void)RichTextConverter::convertToHtml(*text, 0.75, false);
        else
            ASSERT_FALSE(error.isEmpty());
    }
}

TEST(MutatedInput, HTMLAlwaysDecodes)
{
    for (const char *name : {"utf8-bom.html", "utf16le-bom.html", "meta-windows1252.html", "meta-shiftjis.html"})
        for (const QByteArray &copy : mutations(fixture(QString::fromLatin1(name)), 300))
            (void)HTMLFileReader::decode(copy);
}
