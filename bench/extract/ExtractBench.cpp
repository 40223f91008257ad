// Extracting messages (one in ten with an attachment, every one with its body as phones write
// it) from a messages database of the current generation into a new archive, against a plain copy of the same rows with the sqlite3
// library: 100,000 messages, and 1,000,000 to see that the time grows with the count alone.
// The extraction (bodies, HTML, duplicate checks, attachment pieces) should stay within three
// times the plain copy, in a process that has extracted before and in a fresh one.
//
// The copy is of exactly what the extraction stores: a reference archive is made once by the
// extraction itself, outside the timing, and each copy moves its rows into a new archive
// with the same schema and the same indexes (including the date and HTML index the
// duplicate check creates), in one transaction: the message rows with the same bytes in
// every column, then the piece rows with the attachment files' contents. It is one
// INSERT ... SELECT per table with the columns named, so SQLite decodes and encodes every row
// and updates every index row by row, as the extraction's inserts do; the whole-table
// transfer SQLite takes for "INSERT INTO t SELECT * FROM u" between tables of one layout
// copies pages' records and index entries wholesale, which no extraction could, so it is
// kept out.
//
// The extraction runs on a thread of its own, as in the program (the duplicate check keeps
// the archive's indexes up only off the main thread); CPU time is the process's.
//
// BM_ExtractIntoNewArchive and BM_PlainSqliteCopy run after the reference extraction, in a
// process whose memory has been in use already. BM_FirstInAFreshProcess runs each side as the
// first of a new process: this program started again with --fresh (see freshChild), which
// makes its archive untimed and reports the wall and CPU time of the one extraction or copy.
// The first extraction of a process obtains the memory its records take from the system,
// page by page, which on the virtual machines we build on costs tens of microseconds a page.

#include "archive/ArchiveDB.h"
#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSchema.h"
#include "archive/ArchiveSql.h"
#include "device/AppController.h"
#include "messages/FRSMSInfo.h"
#include "messages/SMSDataController.h"
#include "platform/UserDefaults.h"

#include "FreshProcess.h"
#include "TypedStreamBuilder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr int kMessages = 100000;
constexpr int kMillion = 1000000;
// One message in this many has an attachment.
constexpr int kAttachmentEvery = 10;

// A messages database of `messages` rows with its attachment files beside it.
struct Source
{
    QString folder;
    int messages = 0;
    QString database() const { return folder + QStringLiteral("/source.db"); }
    QString files() const { return folder + QStringLiteral("/files"); }
    QString reference() const { return folder + QStringLiteral("/reference.db"); }
    int attachments() const { return messages / kAttachmentEvery; }
};

void makeSource(const Source &source)
{
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(source.database()).constData(), &db);
    ArchiveSql::exec(db, "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key));"
                         "INSERT INTO _SqliteDatabaseProperties VALUES('_ClientVersion','40');"
                         "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT, subject TEXT, service TEXT, "
                         "handle_id INTEGER, date INTEGER, is_from_me INTEGER, attributedBody BLOB, error INTEGER, "
                         "is_read INTEGER, cache_has_attachments INTEGER);"
                         "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT);"
                         "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
                         "CREATE TABLE chat_handle_join (chat_id INTEGER, handle_id INTEGER);"
                         "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, guid TEXT, mime_type TEXT, filename TEXT);"
                         "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
                         "BEGIN;");
    for (int h = 1; h <= 50; ++h) {
        ArchiveSql::exec(db, QStringLiteral("INSERT INTO handle VALUES(%1,'+1555%2');"
                                            "INSERT INTO chat_handle_join VALUES(%1,%1);")
                                 .arg(h)
                                 .arg(h, 7, 10, QLatin1Char('0')));
    }
    QDir().mkpath(source.files());
    SqlStatement message(db, "INSERT INTO message VALUES(?,?,NULL,'SMS',?,?,?,?,0,1,?)");
    SqlStatement attachment(db, "INSERT INTO attachment VALUES(?,?,'image/jpeg',?)");
    SqlStatement attached(db, "INSERT INTO message_attachment_join VALUES(?,?)");
    SqlStatement join(db, "INSERT INTO chat_message_join VALUES(?,?)");
    const QString part = QStringLiteral("__kIMMessagePartAttributeName");
    for (int i = 1; i <= source.messages; ++i) {
        const bool withFile = i % kAttachmentEvery == 0;
        message.bind(1, qint64(i));
        message.bind(3, qint64(i % 50 + 1));
        message.bind(4, qint64(600000000) + i);
        message.bindInt(5, i % 2);
        message.bindInt(7, withFile);
        if (withFile) {
            const QString guid = QStringLiteral("GUID-%1").arg(i);
            const QString text = QStringLiteral("Picture %1 ").arg(i);
            message.bind(2, text + QChar(0xFFFC));
            message.bind(6, TypedStreamBuilder()
                                .attributedRoot(text + QChar(0xFFFC),
                                                {{int(text.size()), {{part, 0}}},
                                                 {1,
                                                  {{QStringLiteral("__kIMFileTransferGUIDAttributeName"), guid},
                                                   {part, 1}}}})
                                .data());
            attached.bind(1, qint64(i));
            attached.bind(2, qint64(i));
            attached.step();
            attached.reset();
            attachment.bind(1, qint64(i));
            attachment.bind(2, guid);
            attachment.bind(3, QStringLiteral("~/Library/SMS/Attachments/%1/%2/IMG_%2.jpg").arg(i % 100).arg(i));
            attachment.step();
            attachment.reset();
            QFile file(source.files() + QStringLiteral("/%1-iMessage-IMG_%2.jpg").arg(i).arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(2048, char(i)));
        } else {
            const QString text = QStringLiteral("Message number %1 with a few words of text").arg(i);
            message.bind(2, text);
            message.bind(6, TypedStreamBuilder().attributedRoot(text, {{int(text.size()), {{part, 0}}}}).data());
        }
        message.step();
        message.reset();
        join.bind(1, qint64(i % 50 + 1));
        join.bind(2, qint64(i));
        join.step();
        join.reset();
    }
    ArchiveSql::exec(db, "COMMIT;");
    sqlite3_close(db);
}

struct Archive
{
    QTemporaryDir folder;
    AppController controller;
    Archive()
    {
        setArchiveLocation(folder.filePath(QStringLiteral("archive")));
        std::lock_guard lock(controller.mDeviceValuesLock);
        controller.mDeviceNumber = QStringLiteral("uid-bench");
        controller.mDeviceName = QStringLiteral("Bench");
    }
};

// A new archive of the bench device with the messages database and its attachment files
// put in a backup work folder, as a backup on disk leaves them.
std::unique_ptr<Archive> archiveWithWorkFolder(const Source &source, bool archiving, QString *database)
{
    auto archive = std::make_unique<Archive>();
    int error = 0;
    if (archiving) {
        archive->controller.getBackupDB(QString(), &error);
        // The archive list learns of the new archive on the main thread.
        while (!archive->controller.shouldArchive(QStringLiteral("uid-bench")))
            QCoreApplication::processEvents();
    }
    const QString work = archive->folder.filePath(QStringLiteral("work"));
    QDir().mkpath(work);
    *database = work + QStringLiteral("/sms.db");
    QFile::copy(source.database(), *database);
    for (const QString &name : QDir(source.files()).entryList(QDir::Files))
        QFile::link(source.files() + QLatin1Char('/') + name, work + QLatin1Char('/') + name);
    return archive;
}

// On a thread of its own, as the program runs it (a list's load thread): the archive's
// upkeep that the first duplicate check does runs only off the main thread.
std::optional<QList<FRSMSInfoPtr>> extract(Archive &archive, const QString &database, SMSDataController &controller,
                                           int *error)
{
    std::optional<QList<FRSMSInfoPtr>> records;
    std::thread load([&] {
        records = archive.controller.processSMSData(database, &controller, QStringLiteral("thumbcacheuid-bench"), error,
                                                    1, nullptr);
    });
    load.join();
    return records;
}

int count(sqlite3 *db, const char *sql)
{
    SqlStatement statement(db, sql);
    return statement.ok() && statement.step() == SQLITE_ROW ? sqlite3_column_int(statement.get(), 0) : -1;
}

QString indexes(sqlite3 *db, const char *schema)
{
    SqlStatement statement(db, QStringLiteral("SELECT group_concat(sql, ';') FROM (SELECT sql FROM %1.sqlite_master "
                                              "WHERE type='index' AND sql IS NOT NULL ORDER BY name)")
                                   .arg(QLatin1String(schema)));
    return statement.ok() && statement.step() == SQLITE_ROW ? ArchiveSql::text(statement.get(), 0) : QString();
}

// The source of `messages` rows with the archive one extraction makes of it (the rows the
// plain copy copies), made once per process. Null when the extraction failed.
const Source *source(int messages)
{
    static std::map<int, std::pair<std::unique_ptr<QTemporaryDir>, std::optional<Source>>> made;
    auto &[folder, sourceMade] = made[messages];
    if (folder)
        return sourceMade ? &*sourceMade : nullptr;
    folder = std::make_unique<QTemporaryDir>();
    Source candidate{folder->path(), messages};
    makeSource(candidate);
    QString database;
    auto archive = archiveWithWorkFolder(candidate, true, &database);
    SMSDataController controller;
    int error = 0;
    const auto records = extract(*archive, database, controller, &error);
    const QString archived = archive->controller.getBackupFilePath(QStringLiteral("uid-bench"));
    archive->controller.closeBackupDBs();
    if (records && QFile::copy(archived, candidate.reference()))
        sourceMade = candidate;
    return sourceMade ? &*sourceMade : nullptr;
}

// A new archive with the indexes the extraction's first duplicate check leaves, and the
// reference archive attached. Null handle when they differ.
struct CopyTarget
{
    std::unique_ptr<Archive> archive = std::make_unique<Archive>();
    ArchiveDBPtr db;
    sqlite3 *handle = nullptr;

    explicit CopyTarget(const Source &source)
    {
        int error = 0;
        db = archive->controller.getBackupDB(QString(), &error);
        if (!db)
            return;
        ArchiveSchema::upkeepIndexes(db->handle(), db->key());
        SqlStatement attach(db->handle(), "ATTACH DATABASE ? AS reference");
        attach.bind(1, source.reference());
        attach.step();
        if (indexes(db->handle(), "main") == indexes(db->handle(), "reference"))
            handle = db->handle();
    }

    int copy() const
    {
        return ArchiveSql::exec(
            handle, "BEGIN;"
                    "INSERT INTO message (id, date, address, text, flags, html, sender, grouptitle, sendername, "
                    "recipientnames) SELECT id, date, address, text, flags, html, sender, grouptitle, sendername, "
                    "recipientnames FROM reference.message ORDER BY rowid;"
                    "INSERT INTO smsbackuppieces (smsid, uuid, data, thumbnail, path) "
                    "SELECT smsid, uuid, data, thumbnail, path FROM reference.smsbackuppieces ORDER BY rowid;"
                    "COMMIT;");
    }

    bool complete(const Source &source) const
    {
        return count(handle, "SELECT COUNT(*) FROM main.message") == source.messages
            && count(handle, "SELECT COUNT(*) FROM main.smsbackuppieces") == source.attachments();
    }

    ~CopyTarget()
    {
        if (handle)
            ArchiveSql::exec(handle, "DETACH DATABASE reference");
        db.reset();
    }
};

// state.range(0): 1 when the rows are archived, 0 for the records alone; state.range(1): the
// number of messages.
void BM_ExtractIntoNewArchive(benchmark::State &state)
{
    const Source *made = source(int(state.range(1)));
    if (!made) {
        state.SkipWithError("the reference extraction failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QString database;
        auto archive = archiveWithWorkFolder(*made, state.range(0), &database);
        SMSDataController controller;
        int error = 0;
        state.ResumeTiming();

        auto records = extract(*archive, database, controller, &error);
        const bool complete = records && records->size() == made->messages;
        benchmark::DoNotOptimize(records);
        // Freeing the records and removing the scratch folders are not the extraction.
        state.PauseTiming();
        records.reset();
        archive.reset();
        state.ResumeTiming();
        if (!complete) {
            fprintf(stderr, "extraction error %d\n", error);
            state.SkipWithError("not every message was extracted");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(1));
}

// state.range(0): the number of messages.
void BM_PlainSqliteCopy(benchmark::State &state)
{
    const Source *made = source(int(state.range(0)));
    if (!made) {
        state.SkipWithError("the reference extraction failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto target = std::make_unique<CopyTarget>(*made);
        state.ResumeTiming();
        if (!target->handle) {
            state.SkipWithError("the new archive's indexes differ from the extraction's");
            break;
        }
        const int rc = target->copy();
        state.PauseTiming();
        const bool complete = rc == SQLITE_OK && target->complete(*made);
        target.reset();
        state.ResumeTiming();
        if (!complete) {
            state.SkipWithError("the reference rows were not copied");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The child's side of BM_FirstInAFreshProcess: one extraction (or copy) of the source in
// `folder`, its archive made first, untimed. Prints "<wall ns> <cpu ns>"; 1 on failure.
int freshChild(const char *kind, const char *folder, int messages)
{
    const Source made{QFile::decodeName(folder), messages};
    if (std::strcmp(kind, "extract") == 0) {
        QString database;
        auto archive = archiveWithWorkFolder(made, true, &database);
        SMSDataController controller;
        return FreshProcess::timeAndReport([&] {
            int error = 0;
            const auto records = extract(*archive, database, controller, &error);
            return records && records->size() == messages;
        });
    }
    const CopyTarget target(made);
    if (!target.handle)
        return 1;
    return FreshProcess::timeAndReport([&] { return target.copy() == SQLITE_OK && target.complete(made); });
}

// state.range(0): 1 for the extraction, 0 for the plain copy. The time is the child's wall
// time; "cpu_ms" its CPU time.
void BM_FirstInAFreshProcess(benchmark::State &state)
{
    const Source *made = source(kMessages);
    if (!made) {
        state.SkipWithError("the reference extraction failed");
        return;
    }
    double cpuMs = 0;
    for (auto _ : state) {
        if (!FreshProcess::runChild(state,
                                    {QStringLiteral("--fresh"), QLatin1String(state.range(0) ? "extract" : "copy"),
                                     made->folder, QString::number(made->messages)},
                                    cpuMs))
            break;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_ExtractIntoNewArchive)
    ->Args({1, kMessages})
    ->Args({0, kMessages})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PlainSqliteCopy)->Arg(kMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_FirstInAFreshProcess)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
// Ten times the messages: the time should grow ten times.
BENCHMARK(BM_ExtractIntoNewArchive)->Args({1, kMillion})->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();
BENCHMARK(BM_PlainSqliteCopy)->Arg(kMillion)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    if (argc == 5 && std::strcmp(argv[1], "--fresh") == 0)
        return freshChild(argv[2], argv[3], std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
