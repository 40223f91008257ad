// The main thread during a phone's first load of 50,000 messages as a person runs it: the
// program's own window, device controller, lists and archive windows against a simulated
// phone; the new-phone question answered "Archive" and the messages archive window open, so
// the extraction writes every message into the archive while the archive window refreshes.
// `max_late_ms` is how late a 5 ms timer on the main thread ran at worst from the phone's
// arrival until the archive window lists the archive with its 50,000 messages and the messages
// list has loaded (goal: under 50 ms); the benchmark's time is that whole span.
//
// Run with repetitions (each a first load into an empty archive folder):
//   taskset -c 6,7 build/release/bin/first_load_window_bench --benchmark_repetitions=3

#include "archive/QNArchive.h"
#include "archive/ui/ArchiveWindow.h"
#include "device/AppController.h"
#include "device/DeviceTimings.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/Defaults.h"
#include "window/ArchiveWindows.h"
#include "window/FRWindow.h"
#include "window/MainLists.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <filesystem>
#include <memory>

namespace {

constexpr int kMessages = 50000;

QString fixture(const QString &relative)
{
    return QStringLiteral(QUILLON_SOURCE_DIR "/tests/fixtures/") + relative;
}

bool writeDatabase(const QString &path, const QByteArray &sql)
{
    QFile::remove(path);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        return false;
    const bool done = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

// A copy of the tests' USB phone holding 50,000 messages in 20 conversations, laid out in
// `staging`, ready to be moved into the watched folder in one rename.
bool layOutPhone(const QString &staging)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::remove_all(staging.toStdString(), error);
    fs::copy(fixture(QStringLiteral("devices/usb-phone")).toStdString(), staging.toStdString(),
             fs::copy_options::recursive, error);
    if (error)
        return false;
    QByteArray sql;
    for (const char *script : {"devicedata/messages-40.sql", "devicedata/messages-50000-rows.sql"}) {
        QFile file(fixture(QString::fromLatin1(script)));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        sql += file.readAll();
    }
    const QString folder = staging + QStringLiteral("/personal/HomeDomain/Library/SMS");
    QDir().mkpath(folder);
    return writeDatabase(folder + QStringLiteral("/sms.db"), sql);
}

// The program's objects made and started in the main interface's order, ended controller first.
struct Program
{
    Program()
    {
        deviceTimings().reset();
        deviceTimings().startupChoiceMs = 50;
        deviceTimings().connectRetryMs = 20;
        FRWindow::load();
        controller = std::make_unique<AppController>();
        window = std::make_unique<FRWindow>(controller.get(), &delegate);
        delegate.mainWindow = window.get();
        lists = std::make_unique<MainLists>(controller.get(), *window);
        archives = std::make_unique<ArchiveWindows>(controller.get(), *window, delegate);
        controller->awakeFromNib();
        window->awakeFromNib();
        window->show();
    }
    ~Program()
    {
        delegate.applicationWillTerminate();
        window->appWillTerminate();
        gBail.store(false);
        archives->terminate();
        lists->terminate();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        controller.reset();
        archives.reset();
        lists.reset();
        window.reset();
        deviceTimings().reset();
    }

    AppDelegate delegate;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<FRWindow> window;
    std::unique_ptr<MainLists> lists;
    std::unique_ptr<ArchiveWindows> archives;
};

// Turns the event loop until `done` holds; false after `limitMs`.
bool turnUntil(const std::function<bool()> &done, qint64 limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void BM_FirstLoadWithTheArchiveWindowOpen(benchmark::State &state)
{
    const int messages = int(state.range(0));
    double late = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir watched, staging, archive;
        // A first load: an archive folder of its own, empty.
        UserDefaults::standard().setObject(archive.path(), QStringLiteral("ARCHIVE_LOCATION"));
        qputenv("QUILLON_SIM_DEVICES", watched.path().toUtf8());
        const QString phone = staging.path() + QStringLiteral("/phone");
        if (!layOutPhone(phone)) {
            state.SkipWithError("the phone could not be laid out");
            return;
        }
        auto program = std::make_unique<Program>();
        FRWindow &window = *program->window;
        window.showMessageArchives();
        ArchiveWindow *archiveWindow = program->archives->window(ArchiveWindow::Kind::Messages, false);
        window.selectSourceListMode(QStringLiteral("SMS"));
        state.ResumeTiming();

        QElapsedTimer clock;
        qint64 lastTick = 0, worst = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            worst = std::max(worst, now - lastTick - 5000000);
            lastTick = now;
        });
        clock.start();
        ticker.start(5);
        QDir().rename(phone, watched.path() + QStringLiteral("/phone"));
        // The person answers the new-phone question as soon as it shows.
        bool answered = false;
        if (turnUntil([&] { return window.archiveQuestion() && window.archiveQuestion()->isVisible(); }, 60000))
            if (auto *box = qobject_cast<QMessageBox *>(window.archiveQuestion()))
                for (QAbstractButton *button : box->buttons())
                    if (!answered && button->text() == QLatin1String("Archive")) {
                        button->click();
                        answered = true;
                    }
        const bool settled = answered && turnUntil(
                                             [&] {
                                                 const auto devices = program->controller->devices;
                                                 return archiveWindow->numDevices() == 1 && !devices.isEmpty()
                                                        && devices.first()->numMessages() == messages
                                                        && !window.spinnerShown(QStringLiteral("SMS"));
                                             },
                                             600000);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        ticker.stop();
        late = std::max(late, double(worst) / 1e6);
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
        if (!settled) {
            state.SkipWithError("the load did not settle");
            return;
        }
    }
    state.counters["max_late_ms"] = late;
    state.SetItemsProcessed(state.iterations() * messages);
}

BENCHMARK(BM_FirstLoadWithTheArchiveWindowOpen)
    ->Arg(kMessages)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit().constData(), 1);
    setenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit().constData(), 1);
    setenv("TMPDIR", home.path().toLocal8Bit().constData(), 1);
    setenv("QUILLON_KEYCHAIN", "file", 1);
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    UserDefaults::standard().setBool(true, QStringLiteral("SHOW_SMS"));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
