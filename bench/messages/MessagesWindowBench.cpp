// The main thread while a messages archive loads into the list as the window shows it: the
// conversation tree and the bubble table under their views, the table's rows sized by the
// bubble cell through the texts' real layout. `max_late_ms` is how late a 5 ms timer on the
// main thread ran at worst from the load's start until every row has its height (goal: under
// 50 ms at 50,000 messages); the benchmark's time is that whole span. `longest_event_ms` is the
// longest single event the main thread handled meanwhile (the label names its receiver's class
// and the event's type), `longest_event_cpu_ms` the most processor time one event took: on a
// loaded machine the first also counts the time the thread waited for a processor. `max_busy_ms`
// is the most processor time the main thread used between two ticks of the timer: the part of
// a lateness that was work, not waiting for a processor. The yardstick
// `BM_RowsSizedAtOnce` sizes the rows as one call of the table (`resizeRowsToContents`), as the
// window did before.

#include "archive/ArchiveDB.h"
#include "archive/ArchiveFolder.h"
#include "archive/ArchiveSql.h"
#include "device/AppController.h"
#include "messages/SMSDataController.h"
#include "messages/ui/BubbleRowHeights.h"
#include "messages/ui/ConversationSelection.h"
#include "messages/ui/FRSMSCell.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "platform/UserDefaults.h"
#include "shell/HeapReuse.h"
#include "shell/RecordTableModel.h"
#include "shell/RecordTreeModel.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <ctime>

namespace {

// Times every event the main thread handles at the top of its loop: the longest one names
// what held the thread when it ran late.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (mDepth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --mDepth;
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuBefore = threadCpuNs();
        const char *kind = receiver->metaObject()->className();
        const int type = int(event->type());
        const bool handled = QApplication::notify(receiver, event);
        --mDepth;
        const qint64 took = clock.nsecsElapsed();
        longestCpu = std::max(longestCpu, threadCpuNs() - cpuBefore);
        if (took > longest) {
            longest = took;
            longestWhat = QStringLiteral("%1 event %2").arg(QString::fromLatin1(kind)).arg(type).toStdString();
        }
        return handled;
    }
    // The main thread's own processor time: on a loaded machine an event's wall time also holds
    // the time the thread waited for a processor.
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }
    qint64 longest = 0, longestCpu = 0;
    std::string longestWhat;

private:
    int mDepth = 0;
};

const QString kKey = QStringLiteral("uid-bench");

// Messages of one to four lines at the table's width, in conversations of 50.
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
        const QByteArray sql =
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO message (id, date, address, text, flags, html, sender, grouptitle, sendername, "
                           "recipientnames) SELECT i, 1400000000 + i, '+1555' || printf('%07d', i % %2), "
                           "'Message number ' || i || ' with a few words of text' || substr("
                           "' that goes on for a while, long enough to wrap onto another line of the bubble,"
                           " and then some more words so that a few of them take three or four lines', 1, (i % 4) * 60), "
                           "i % 2, '<p>Message number ' || i || '</p>', '', '', '', '' FROM n")
                .arg(messages)
                .arg(std::max(1, messages / 50))
                .toUtf8();
        ArchiveSql::exec(db->handle(), "BEGIN");
        ArchiveSql::exec(db->handle(), sql.constData());
        ArchiveSql::exec(db->handle(), "COMMIT");
    }
};

// The messages view as the main window builds it.
struct View
{
    SMSDataController controller;
    QWidget window;
    QTreeView *threads;
    QTableView *table;
    BubbleRowHeights *heights;

    View(AppController *app, bool sliced) : controller(app)
    {
        auto *layout = new QHBoxLayout(&window);
        threads = new QTreeView(&window);
        table = new QTableView(&window);
        layout->addWidget(threads);
        layout->addWidget(table, 3);
        threads->setModel(controller.threadModel());
        threads->setHeaderHidden(true);
        table->setModel(controller.tableModel());
        table->setItemDelegate(new FRSMSCell(table));
        table->setShowGrid(false);
        table->horizontalHeader()->setStretchLastSection(true);
        table->verticalHeader()->hide();
        heights = new BubbleRowHeights(table);
        QObject::connect(threads->selectionModel(), &QItemSelectionModel::selectionChanged, &controller, [this] {
            QList<QVariantMap> selected;
            for (const QModelIndex &index : threads->selectionModel()->selectedRows())
                selected.append(controller.threadModel()->values(index));
            controller.setCurrentThreads(selected);
        });
        controller.onRowsChanged = [this, sliced] {
            if (sliced)
                heights->refill();
            else
                table->resizeRowsToContents();
            table->viewport()->update();
        };
        controller.onThreadsChanged = [this] { chooseConversationsAgain(threads, &controller); };
        window.resize(1000, 700);
        window.show();
        // The window's first paint (fonts, style, glyphs) is no part of a load.
        QElapsedTimer shown;
        shown.start();
        while (shown.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }

    bool settled() const
    {
        return !controller.isLoading() && !controller.isFinding() && heights->filled()
               && controller.tableModel()->rowCount() > 0;
    }
};

void loadUnderTheTimer(benchmark::State &state, bool sliced)
{
    const int messages = int(state.range(0));
    Archive archive(messages);
    double late = 0, longestEvent = 0, longestCpu = 0, busy = 0;
    for (auto _ : state) {
        View view(&archive.controller, sliced);
        QElapsedTimer clock;
        qint64 lastTick = 0, worst = 0, lastCpu = TimedApplication::threadCpuNs(), busiest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed(), cpu = TimedApplication::threadCpuNs();
            worst = std::max(worst, now - lastTick - 5000000);
            busiest = std::max(busiest, cpu - lastCpu);
            lastTick = now;
            lastCpu = cpu;
        });
        auto *app = static_cast<TimedApplication *>(QCoreApplication::instance());
        app->longest = app->longestCpu = 0;
        clock.start();
        ticker.start();
        view.controller.loadBackup(kKey);
        while (!view.settled()) {
            if (clock.elapsed() > 300000) {
                state.SkipWithError("the load did not settle");
                return;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        ticker.stop();
        if (view.controller.tableModel()->rowCount() != messages)
            state.SkipWithError("not every message became a row");
        late = std::max(late, double(worst) / 1e6);
        busy = std::max(busy, double(busiest) / 1e6);
        longestCpu = std::max(longestCpu, double(app->longestCpu) / 1e6);
        if (double(app->longest) / 1e6 > longestEvent) {
            longestEvent = double(app->longest) / 1e6;
            state.SetLabel(app->longestWhat);
        }
    }
    state.counters["max_late_ms"] = late;
    state.counters["max_busy_ms"] = busy;
    state.counters["longest_event_ms"] = longestEvent;
    state.counters["longest_event_cpu_ms"] = longestCpu;
    state.SetItemsProcessed(state.iterations() * messages);
}

void BM_LoadUnderTheWindow(benchmark::State &state) { loadUnderTheTimer(state, true); }
void BM_RowsSizedAtOnce(benchmark::State &state) { loadUnderTheTimer(state, false); }

BENCHMARK(BM_LoadUnderTheWindow)->Arg(50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_RowsSizedAtOnce)->Arg(50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    HeapReuse::keepFreedMemory(); // as the program starts
    TimedApplication app(argc, argv);
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
