// The fuzz targets' corpora, replayed in every normal run through the same entry points the
// fuzzers call (compiled here under their own names).

#include "TestHome.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdint>

// The fuzz targets' own sources, each entry point under a name of its own.
#define LLVMFuzzerTestOneInput PhotoCatalogueFuzzOne
#include "fuzz/PhotoCatalogueFuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput PhotoSlotFuzzOne
#include "fuzz/PhotoSlotFuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

int replay(const QString &corpus, int (*entry)(const uint8_t *, size_t))
{
    int count = 0;
    QDirIterator it(fixturePath(corpus), QDir::Files);
    while (it.hasNext()) {
        QFile file(it.next());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << qPrintable(file.fileName());
        const QByteArray bytes = file.readAll();
        SCOPED_TRACE(file.fileName().toStdString());
        entry(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
        ++count;
    }
    return count;
}

} // namespace

TEST(PhotoFuzzCorpus, CatalogueInputsReadOrAreRefused)
{
    EXPECT_GT(replay(QStringLiteral("photos/corpus/catalogue"), PhotoCatalogueFuzzOne), 0);
}

TEST(PhotoFuzzCorpus, SlotInputsDecodeOrAreRefused)
{
    EXPECT_GT(replay(QStringLiteral("photos/corpus/slot"), PhotoSlotFuzzOne), 0);
}
