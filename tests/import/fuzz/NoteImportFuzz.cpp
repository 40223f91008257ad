// libFuzzer entry point of the import readers: a file the user drops on the notes list, its
// first byte picking the kind (RTF, HTML, text, .docx, PDF), read by the road a drop takes
// (NoteImport::noteFromFile). Any file makes a note or an error, never a crash or a hang, and
// a note whose body the viewer could not lay out is one it shows flattened.
// Every test run replays tests/fixtures/import/fuzz/note_import.

#include "FuzzTargetName.h"

#include "import/NoteImport.h"
#include "shell/WrittenHTML.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "note_import_fuzz";
    static char *argv[] = {name, nullptr};
    return QCoreApplication::instance() ? QCoreApplication::instance()
                                        : new QCoreApplication(argc, argv);
}

void noteImport(const QByteArray &input)
{
    static QCoreApplication *app = application();
    static QTemporaryDir folder;
    (void)app;
    if (input.isEmpty() || !folder.isValid())
        return;
    static const char *const extensions[] = {"rtf", "html", "txt", "docx", "pdf"};
    const QString path =
        QDir(folder.path())
            .filePath(QStringLiteral("dropped.") +
                      QLatin1String(extensions[quint8(input[0]) % std::size(extensions)]));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(input.mid(1)) != input.size() - 1)
        std::abort();
    file.close();
    QString error;
    if (const auto note = NoteImport::noteFromFile(path, &error)) {
        const WrittenHTML::Layout shown = WrittenHTML::forLayout(note->body, note->isHtml);
        if (!shown.html && !WrittenHTML::plainFits(shown.text))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzzTargetName() != "note_import")
        unknownFuzzTarget();
    noteImport(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
