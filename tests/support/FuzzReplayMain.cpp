// Replays a fuzz target's corpus and saved crash inputs without libFuzzer: every file of the
// folders (or the files) named on the command line goes through the entry point once. The
// normal test run uses it, so a crash input found once stays a regression test.

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Defined by a target that needs more than the core application (the text document's layout
// needs fonts, which only a GUI application has).
QCoreApplication *quillonFuzzApplication(int &argc, char **argv) __attribute__((weak));

int main(int argc, char **argv)
{
    const std::unique_ptr<QCoreApplication> app(quillonFuzzApplication ? quillonFuzzApplication(argc, argv)
                                                                       : new QCoreApplication(argc, argv));
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const QString root = QString::fromLocal8Bit(argv[i]);
        QStringList files;
        if (QFileInfo(root).isDir()) {
            QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        } else {
            files << root;
        }
        files.sort();
        for (const QString &path : std::as_const(files)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()), size_t(bytes.size()));
            ++replayed;
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    return replayed > 0 ? 0 : 1;
}
