// Loading archived messages into the messages list: the archive read, conversations, order,
// bubble parts and the table model's rows, end to end through the controller, against a plain
// prepared read of the same rows into structs. 100,000 messages in 2,000 conversations should
// stay within 8 times the plain read, and each tenfold count (10,000 to 100,000 to 1,000,000)
// within 12 times the time (nothing quadratic).

#include "archive/ArchiveDB.h"
#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSql.h"
#include "device/AppController.h"
#include "messages/SMSDataController.h"
#include "platform/UserDefaults.h"
#include "shell/HeapReuse.h"
#include "shell/RecordTableModel.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

const QString kKey = QStringLiteral("uid-bench");

struct Archive
{
    QTemporaryDir folder;
    AppController controller;
    explicit Archive(int messages)
    {
        setArchiveLocation(folder.path());
        {
            std::lock_guard lock(controller.mDeviceValuesLock);
            controller.mDeviceNumber = kKey;
            controller.mDeviceName = QStringLiteral("Bench");
        }
        int error = 0;
        const ArchiveDBPtr db = controller.getBackupDB(QString(), &error);
        const int conversations = std::max(1, messages / 50);
        const QByteArray sql =
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO message (id, date, address, text, flags, html, sender, grouptitle, sendername, "
                           "recipientnames) SELECT i, 1400000000 + i, '+1555' || printf('%07d', i % %2), "
                           "'Message number ' || i || ' with a few words of text', i % 2, "
                           "'<p>Message number ' || i || '</p>', '', '', '', '' FROM n")
                .arg(messages)
                .arg(conversations)
                .toUtf8();
        ArchiveSql::exec(db->handle(), "BEGIN");
        ArchiveSql::exec(db->handle(), sql.constData());
        ArchiveSql::exec(db->handle(), "COMMIT");
    }
};

// The list is let go outside the timed part: the figure is the load's, and the program never
// tears a list controller down in the middle of its work (only at quit).
bool loadOnce(Archive &archive, int messages, benchmark::State *timed = nullptr)
{
    auto controller = std::make_unique<SMSDataController>(&archive.controller);
    controller->loadBackup(kKey);
    // Waits in the event loop as the window does (a load ends with events posted to this
    // thread), not polling it: a polling thread takes a core from the load.
    while (controller->isLoading() || controller->isFinding())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const bool whole = controller->tableModel()->rowCount() == messages;
    if (timed)
        timed->PauseTiming();
    controller.reset();
    if (timed)
        timed->ResumeTiming();
    return whole;
}

void BM_LoadIntoTheList(benchmark::State &state)
{
    const int messages = int(state.range(0));
    Archive archive(messages);
    for (auto _ : state) {
        if (!loadOnce(archive, messages, &state))
            state.SkipWithError("not every message became a row");
    }
    state.SetItemsProcessed(state.iterations() * messages);
}

// The same after one load that is not timed, so that every timed load finds memory the
// process has used before, whatever the count: the warm figure of each count, to compare
// with the others'. The first load of a process (memory the machine backs on its first touch)
// is the case above with one iteration, run alone in its process.
void BM_LoadIntoTheListWarm(benchmark::State &state)
{
    const int messages = int(state.range(0));
    Archive archive(messages);
    if (!loadOnce(archive, messages))
        state.SkipWithError("not every message became a row");
    for (auto _ : state) {
        if (!loadOnce(archive, messages, &state))
            state.SkipWithError("not every message became a row");
    }
    state.SetItemsProcessed(state.iterations() * messages);
}

// The archive window's reload (another extraction merged into the archive shown, or the same
// archive chosen again): the list loads again while the previous one is still shown, which
// is let go only when the new rows arrive. Unlike the warm case, the load cannot reuse the
// memory of the list before it.
void BM_ReloadWhileShown(benchmark::State &state)
{
    const int messages = int(state.range(0));
    Archive archive(messages);
    SMSDataController controller(&archive.controller);
    const auto load = [&] {
        controller.loadBackup(kKey);
        while (controller.isLoading() || controller.isFinding())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return controller.tableModel()->rowCount() == messages;
    };
    if (!load())
        state.SkipWithError("not every message became a row");
    for (auto _ : state) {
        if (!load())
            state.SkipWithError("not every message became a row");
    }
    state.SetItemsProcessed(state.iterations() * messages);
}

struct Row
{
    qint64 rowid, id, date;
    QString address, text, html;
    int flags;
};

void BM_PlainPreparedRead(benchmark::State &state)
{
    const int messages = int(state.range(0));
    Archive archive(messages);
    int error = 0;
    const ArchiveDBPtr db = archive.controller.getBackupDB(kKey, &error);
    for (auto _ : state) {
        std::vector<Row> read;
        read.reserve(messages);
        SqlStatement select(db->handle(), "SELECT ROWID, id, date, address, text, flags, html FROM message");
        while (select.step() == SQLITE_ROW)
            read.push_back({sqlite3_column_int64(select.get(), 0), sqlite3_column_int64(select.get(), 1),
                            sqlite3_column_int64(select.get(), 2), ArchiveSql::text(select.get(), 3),
                            ArchiveSql::text(select.get(), 4), ArchiveSql::text(select.get(), 6),
                            sqlite3_column_int(select.get(), 5)});
        if (read.size() != size_t(messages))
            state.SkipWithError("not every message was read");
        benchmark::DoNotOptimize(read);
    }
    state.SetItemsProcessed(state.iterations() * messages);
}

// The processor time column is the whole process's (the load works on its own thread): while
// the other cores build, the wall time of a load of 100,000 waits far longer for a core than
// one of 10,000, which often runs between two of the builds' turns, and only the processor
// time shows what the count itself costs.
BENCHMARK(BM_LoadIntoTheList)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_PlainPreparedRead)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();
// Whether the load still grows with the count alone at a million (filter "/1000000"). Counts
// are compared like with like: each "/iterations:1" case run alone in its process (the first
// load of a process), or the warm cases side by side.
BENCHMARK(BM_LoadIntoTheList)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadIntoTheListWarm)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReloadWhileShown)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PlainPreparedRead)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    HeapReuse::keepFreedMemory(); // as the program starts
    QCoreApplication app(argc, argv);
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_WA"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
