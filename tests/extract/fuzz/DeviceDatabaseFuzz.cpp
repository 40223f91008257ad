// libFuzzer entry point of the device database readers: a database file of the device (its
// first byte picks which: messages, WhatsApp chats, contacts, call history, WhatsApp's call
// log, voicemail, Safari's history and bookmarks; the rest is the file) read the way a backup
// on disk is read, by the controller's own readers. Any file is read or refused, never a
// crash, a hang or an allocation of the size a column claims.
// Every test run replays tests/fixtures/extract/fuzz/device_database.
//
// notes_database: a newest-generation notes database ("NoteStore.sqlite"), every note's body
// decoded and written as HTML (tests/fixtures/extract/fuzz/notes_database).

#include "FuzzTargetName.h"

#include "device/AppController.h"
#include "extract/NewestNotes.h"
#include "shell/AppDelegate.h"
#include "shell/WrittenHTML.h"
#include "messages/SMSDataController.h"
#include "personal/CallDataController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

namespace {

// The libFuzzer program has no application object of its own; the replay driver makes one.
QCoreApplication *application()
{
    static int argc = 1;
    static char name[] = "device_database_fuzz";
    static char *argv[] = {name, nullptr};
    return QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
}

struct Reader
{
    QCoreApplication *qapp = application();
    bool homeSet = (useThrowAwayHome(), true);
    AppController app;
    QString folder = QDir::homePath() + QStringLiteral("/work");
    // The key of a backup's work folder, so nothing is taken for the connected device.
    QString key = QStringLiteral("thumbcachefuzz");

    Reader() { QDir().mkpath(folder); }

    QString write(const QString &name, const QByteArray &bytes)
    {
        QDir work(folder);
        for (const QString &old : work.entryList(QDir::Files | QDir::Hidden | QDir::System))
            work.remove(old);
        const QString path = work.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            std::abort();
        return path;
    }
};

void deviceDatabase(const QByteArray &input)
{
    static Reader reader;
    if (input.isEmpty())
        return;
    const QByteArray bytes = input.mid(1);
    int error = 0;
    switch (quint8(input[0]) % 7) {
    case 0: {
        SMSDataController messages(&reader.app);
        (void)reader.app.processSMSData(reader.write(QStringLiteral("sms.db"), bytes), &messages, reader.key, &error,
                                        1, nullptr);
        break;
    }
    case 1: {
        SMSDataController messages(&reader.app);
        (void)reader.app.processWhatsAppData(reader.write(QStringLiteral("ChatStorage.sqlite"), bytes), &messages,
                                             reader.key, &error, 1, nullptr);
        break;
    }
    case 2:
        (void)reader.app.processAddressData(reader.write(QStringLiteral("AddressBook.sqlitedb"), bytes), QString(),
                                            reader.key, false);
        break;
    case 3: {
        CallDataController calls(&reader.app);
        (void)reader.app.processCallData(reader.write(QStringLiteral("call_history.db"), bytes), &calls,
                                         QStringLiteral("callbackupfuzz"), &error, nullptr);
        break;
    }
    case 4: {
        CallDataController calls(&reader.app);
        (void)reader.app.processWACallData(reader.write(QStringLiteral("calls.log"), bytes), &calls,
                                           QStringLiteral("callbackupfuzz"), &error, QDateTime());
        break;
    }
    case 5: {
        CallDataController voicemail(&reader.app);
        (void)reader.app.processVoicemailData(reader.write(QStringLiteral("voicemail.db"), bytes), &voicemail,
                                              QStringLiteral("voicemailbackupfuzz"), &error);
        break;
    }
    case 6: {
        const QString history = reader.write(QStringLiteral("History.db"), bytes);
        QFile::copy(history, reader.folder + QStringLiteral("/Bookmarks.db"));
        (void)reader.app.processSafariData(reader.folder, &error, history);
        break;
    }
    }
}

void notesDatabase(const QByteArray &input)
{
    static Reader reader;
    gHasNotesFramework.store(true);
    const QString database = reader.write(QStringLiteral("NoteStore.sqlite"), input);
    const NewestNotes::Result result = NewestNotes::read(reader.app, database, reader.folder + QLatin1Char('/'), 1);
    // What the viewer gets of each body it can lay out, or flattened text that fits.
    for (const FRNoteInfoPtr &note : result.notes) {
        const QString body = note->rawNoteBody();
        const WrittenHTML::Layout shown = WrittenHTML::forLayout(body, true);
        if (!shown.html && !WrittenHTML::plainFits(shown.text))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using Entry = void (*)(const QByteArray &);
    static const Entry entry =
        fuzzEntryNamed<Entry>({{"device_database", &deviceDatabase}, {"notes_database", &notesDatabase}});
    entry(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
