// The headless media list against the demo device: every mode listed and searched, the
// reader fallback, a device change during a load, one voicemail load at a time, playback
// through a recording player (next/previous, wrap, the end of a memo), drags and the
// double-click exports, and the three models under QAbstractItemModelTester.

#include "ChildChecks.h"
#include "shell/DeviceTempFolder.h"
#include "FilesRig.h"
#include "MediaFixtures.h"
#include "MediaTestWindow.h"
#include "RecordingWindow.h"
#include "RefusedThreads.h"
#include "TestWait.h"

#include "device/DeviceTimings.h"
#include "media/iTunesDataController.h"
#include "personal/LoadThreads.h"
#include "shell/Defaults.h"
#include "shell/RecordTableModel.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace MediaFixtures;

namespace {

// Turns the event loop for `ms`, to see that something does not happen.
void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QStringList column(const iTunesDataController &list, const QString &id)
{
    QStringList out;
    RecordTableModel *model = list.model(list.currentTable());
    const int c = model->columnOfIdentifier(id);
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->data(model->index(r, c)).toString();
    return out;
}

struct MediaRig
{
    explicit MediaRig(bool demo = true)
    {
        if (demo) {
            EXPECT_TRUE(writeDemoMedia(rig.media()));
        }
    }
    bool start()
    {
        if (!rig.connect())
            return false;
        window.engine = std::make_unique<DownloadEngine>(*rig.controller, window.transfers);
        list = std::make_unique<iTunesDataController>(rig.controller.get());
        list->setWindow(&window);
        list->setPlayer(&player);
        list->setStepDelay(150);
        for (auto t : {iTunesDataController::Table::Music, iTunesDataController::Table::Recordings,
                       iTunesDataController::Table::Voicemail})
            testers.push_back(std::make_unique<QAbstractItemModelTester>(
                list->model(t), QAbstractItemModelTester::FailureReportingMode::Warning));
        return true;
    }
    bool show(const QString &mode)
    {
        window.mode = mode;
        list->refreshTracks(mode, true);
        return waitUntil([&] { return list->musicLoaded() && !list->libraryLoadRunning(); }, 20000);
    }
    FilesRig rig;
    MediaTestWindow window;
    RecordingPlayer player;
    std::unique_ptr<iTunesDataController> list;
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

} // namespace

TEST(iTunesDataController, ListsAndSearchesEveryMode)
{
    MediaRig m;
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.show("MUSIC"));
    EXPECT_GE(m.window.progressSheets, 1);
    EXPECT_FALSE(m.window.threadRunning);
    EXPECT_EQ(column(*m.list, "trackName"), QStringList({"Night Song", "Morning Song", "Evening Song"}))
        << "artist order, ties kept";
    const struct
    {
        const char *mode;
        const char *column;
        QStringList rows;
    } modes[] = {
        {"VIDEO", "trackName", {"Harbour Film"}},
        {"PODCAST", "trackName", {"Weekly Show Notes", "Weekly Show 12"}},
        {"AUDIOBOOK", "trackName", {"Sea Stories", "Field Guide", "Bought Tales"}},
        {"RINGTONE", "trackName", {"Bells"}},
        {"RECORDINGS", "label", {"Idea", "Groceries", "Meeting"}},
    };
    for (const auto &c : modes) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(m.show(c.mode));
        EXPECT_EQ(column(*m.list, c.column), c.rows);
    }
    // Only the current table has rows.
    EXPECT_EQ(m.list->model(iTunesDataController::Table::Music)->rowCount(), 0);

    ASSERT_TRUE(m.show("MUSIC"));
    m.list->beginSearch("LARKS");
    ASSERT_TRUE(waitUntil([&] { return !m.list->isFinding(); }));
    EXPECT_EQ(column(*m.list, "trackName"), QStringList({"Morning Song", "Evening Song"}));
    m.list->beginSearch("no such words");
    ASSERT_TRUE(waitUntil([&] { return !m.list->isFinding(); }));
    EXPECT_EQ(m.list->shownRows().size(), 0);
    m.list->beginSearch("");
    EXPECT_EQ(m.list->shownRows().size(), 3);
    m.list->sortBy("trackName", Qt::AscendingOrder);
    EXPECT_EQ(column(*m.list, "trackName"), QStringList({"Evening Song", "Morning Song", "Night Song"}));
}

TEST(iTunesDataController, ReaderFallback)
{
    const struct
    {
        const char *name;
        std::function<void(FilesRig &)> make;
        QStringList titles;
    } cases[] = {
        {"SQLite library first",
         [](FilesRig &r) {
             writeItdb(r.media("iTunes_Control/iTunes/iTunes Library.itlp"), {{"From library", "A.mp3", "", "", 1}});
             writeFile(r.media("iTunes_Control/iTunes/iTunesDB"), binaryCatalogue({{"From catalogue", ":a.mp3", "", "", 1}}));
         },
         {"From library"}},
        {"binary catalogue without the library",
         [](FilesRig &r) {
             writeFile(r.media("iTunes_Control/iTunes/iTunesDB"), binaryCatalogue({{"From catalogue", ":a.mp3", "", "", 1}}));
             writeMediaLibrary(r.media("iTunes_Control/iTunes/MediaLibrary.sqlitedb"), {{"From media library", "b.mp3", "", "", 1}});
         },
         {"From catalogue"}},
        {"media library when the others list nothing",
         [](FilesRig &r) {
             writeFile(r.media("iTunes_Control/iTunes/iTunesDB"), binaryCatalogue({}));
             writeMediaLibrary(r.media("iTunes_Control/iTunes/MediaLibrary.sqlitedb"), {{"From media library", "b.mp3", "", "", 1}});
         },
         {"From media library"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MediaRig m(false);
        c.make(m.rig);
        ASSERT_TRUE(m.start());
        ASSERT_TRUE(m.show("MUSIC"));
        EXPECT_EQ(column(*m.list, "trackName"), c.titles);
    }
}

TEST(iTunesDataController, DeviceChangeDuringALoadShowsNoOldTracks)
{
    MediaRig m;
    ASSERT_TRUE(m.start());
    m.rig.setFaults({{"Slow", QVariantMap{{"CallDelayMilliseconds", 40}}}});
    m.window.mode = "MUSIC";
    m.list->refreshTracks("MUSIC", true);
    ASSERT_TRUE(m.list->libraryLoadRunning());
    // Another device (generation) arrives while the first one's catalogues are read.
    m.rig.controller->mDeviceInstance.fetch_add(1);
    m.list->flushTracks();
    m.list->refreshTracks("MUSIC", true);
    ASSERT_TRUE(waitUntil([&] { return m.list->musicLoaded(); }, 60000));
    EXPECT_EQ(m.list->allRows().size(), 13) << "the new generation's load, once, no old rows before it";
    m.rig.setFaults({});
    // The first load's result came too and was dropped.
    ASSERT_TRUE(waitUntil([&] { return !m.list->libraryLoadRunning(); }, 60000));
    spin(200);
    EXPECT_EQ(m.list->allRows().size(), 13);
    EXPECT_FALSE(m.window.threadRunning);
}

// The device changes while the library still comes off a slow link (the whole load takes
// seconds): the load stops at its next catalogue rather than go on reading through the
// controller's connection, now another device's. The window's commands, greyed for the load,
// come back well before the load would have ended, and nothing it read is listed.
TEST(iTunesDataController, ALoadWhoseDeviceChangedStopsAtItsNextCatalogue)
{
    for (const char *mode : {"MUSIC", "RECORDINGS"}) {
        SCOPED_TRACE(mode);
        MediaRig m;
        ASSERT_TRUE(m.start());
        m.rig.setFaults({{"Slow", QVariantMap{{"CallDelayMilliseconds", 150}}}});
        m.window.mode = mode;
        m.list->refreshTracks(mode, true);
        ASSERT_TRUE(m.list->libraryLoadRunning());
        ASSERT_TRUE(m.window.threadRunning);
        // Under way: a catalogue is being copied off the device.
        ASSERT_TRUE(waitUntil([] { return !QDir(DeviceTempFolder::path()).entryList({"catalogue-*"}, QDir::Dirs).isEmpty(); }));
        m.rig.controller->mDeviceInstance.fetch_add(1);
        m.list->flushTracks();
        // The whole load takes some 14 s here; the catalogue under way, about 4 s.
        EXPECT_TRUE(waitUntil([&] { return !m.list->libraryLoadRunning() && !m.window.threadRunning; }, 8000));
        EXPECT_TRUE(m.list->allRows().isEmpty());
        EXPECT_FALSE(m.list->musicLoaded());
    }
}

TEST(iTunesDataController, OneVoicemailLoadAtATime)
{
    MediaRig m;
    ASSERT_TRUE(m.start());
    {
        // The load waits at the contacts barrier while a contacts load holds it.
        auto barrier = m.rig.controller->waitUntilAddressesFinishAndLock();
        m.window.mode = "VOICEMAIL";
        m.list->refreshTracks("VOICEMAIL", true);
        m.list->refreshTracks("VOICEMAIL", true);
        m.list->refreshTracks("VOICEMAIL", false);
        EXPECT_EQ(m.list->voicemailLoadsStarted(), 1);
        EXPECT_TRUE(m.list->voicemailLoadRunning());
    }
    EXPECT_TRUE(waitUntil([&] { return !m.list->voicemailLoadRunning(); }, 60000));
    EXPECT_EQ(m.list->voicemailLoadsStarted(), 1);
}

TEST(iTunesDataController, PlaybackSteps)
{
    MediaRig m;
    ASSERT_TRUE(m.start());
    // Next and previous with nothing to play do nothing.
    m.list->next();
    m.list->prev();
    EXPECT_FALSE(m.list->isPlaying());

    ASSERT_TRUE(m.show("MUSIC"));
    const QList<MediaRow> rows = m.list->shownRows();
    ASSERT_EQ(rows.size(), 3);
    const QByteArray song = readLocal(m.rig.media("iTunes_Control/Music/F03/CCCC.wav"));
    // Nothing selected: the first shown row plays, copied whole before the player opens it.
    m.list->play();
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 1; }, 20000));
    EXPECT_EQ(m.player.opened[0], song);
    EXPECT_TRUE(m.list->canPause());
    const QString firstCopy = m.list->playingFile();
    EXPECT_FALSE(firstCopy.contains("CCCC")) << "the local copy is named by the list";

    // Three quick presses of next: only the third entry plays (wrapping to the first).
    m.list->next();
    m.list->next();
    m.list->next();
    EXPECT_EQ(m.list->playingIndex(), 0);
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 2; }, 20000));
    spin(300);
    EXPECT_EQ(m.player.opened.size(), 2);
    EXPECT_EQ(m.player.opened[1], song);
    EXPECT_FALSE(QFile::exists(firstCopy)) << "the stopped item's copy is gone";

    // One press of previous restarts the current entry; two step back.
    m.list->prev();
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 3; }, 20000));
    EXPECT_EQ(m.list->playingIndex(), 0);
    m.list->prev();
    m.list->prev();
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 4; }, 20000));
    EXPECT_EQ(m.list->playingIndex(), 2);

    // The end of a song plays the next entry, wrapping after the last.
    m.player.end();
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 5; }, 20000));
    EXPECT_EQ(m.list->playingIndex(), 0);

    // Pause and resume.
    m.list->togglePlaying();
    EXPECT_TRUE(m.list->isPaused());
    EXPECT_FALSE(m.player.playing);
    m.list->togglePlaying();
    EXPECT_TRUE(m.player.playing);

    // A file the player cannot open resets the state.
    m.player.fail();
    EXPECT_FALSE(m.list->isPlaying());
    EXPECT_TRUE(m.list->playingFile().isEmpty());
    const QStringList copies = QDir(DeviceTempFolder::path()).entryList({"playing-*"});
    EXPECT_TRUE(copies.isEmpty()) << qPrintable(copies.join(' '));
}

// Play that cannot play says so in the window, once for each time the person asked: the
// player's reason (no sound output), or the copy that could not be made.
TEST(iTunesDataController, APlaybackFailureIsToldOnceInTheWindow)
{
    MediaRig m;
    ASSERT_TRUE(m.start());
    RecordingWindow hub;
    m.rig.controller->setWindow(&hub);
    ASSERT_TRUE(m.show("MUSIC"));
    const auto told = [&] {
        QStringList panels;
        for (const RecordingWindow::Call &call : hub.calls)
            if (call.name == "showInformationPanel")
                panels << call.text + " | " + call.extra;
        return panels;
    };

    m.player.reason = QStringLiteral("There is no sound output on this computer.");
    m.list->setSelectedRows({0});
    m.list->doubleClick();
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 1; }, 20000));
    EXPECT_TRUE(told().isEmpty());
    m.player.fail();
    m.player.fail(); // a second report of the same failure
    ASSERT_EQ(told().size(), 1);
    EXPECT_TRUE(told().first().contains("Unable to Play")) << qPrintable(told().first());
    EXPECT_TRUE(told().first().contains(m.player.reason)) << qPrintable(told().first());
    EXPECT_FALSE(m.list->isPlaying());

    // Asked again: told again, once.
    m.list->doubleClick();
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 2; }, 20000));
    m.player.fail();
    EXPECT_EQ(told().size(), 2);

    // A file that cannot be copied off the device.
    const QString location = m.list->shownRows().value(0).fileLocation();
    ASSERT_FALSE(location.isEmpty());
    ASSERT_TRUE(QFile::remove(m.rig.media(location)));
    m.list->doubleClick();
    ASSERT_TRUE(waitUntil([&] { return told().size() == 3; }, 20000));
    EXPECT_TRUE(told().last().contains("could not be copied")) << qPrintable(told().last());
    EXPECT_EQ(m.player.opened.size(), 2);
    m.rig.controller->setWindow(nullptr);
}

namespace {

// The list once the system refuses every new thread, after the music was listed. Runs in a
// child process and ends it: 0 when every worker that could not start left nothing counted
// as running and playback said why, else 1 with what went wrong.
[[noreturn]] void listOnceThreadsAreRefused()
{
    ChildChecks check;
    {
        MediaRig m;
        check(m.start(), "the device connects");
        RecordingWindow hub;
        m.rig.controller->setWindow(&hub);
        check(m.show("MUSIC"), "the music is listed");
        // Whatever worker still runs ends first.
        spin(300);
        if (!refuseNewThreads()) {
            std::fprintf(stderr, "cannot refuse threads here\n");
            std::_Exit(0);
        }

        m.list->setSelectedRows({0});
        m.list->doubleClick();
        bool told = false;
        for (const RecordingWindow::Call &call : hub.calls)
            told = told || (call.name == "showInformationPanel" && call.text == "Unable to Play");
        check(told, "a play whose copy cannot start says so");
        check(!m.list->isPlaying(), "nothing counts as playing");

        m.list->flushTracks();
        m.list->refreshTracks("MUSIC", true);
        check(!m.list->libraryLoadRunning(), "no library load counts as running");
        check(!m.window.threadRunning, "the window's commands are not greyed for it");

        m.window.mode = "VOICEMAIL";
        m.list->refreshTracks("VOICEMAIL", true);
        check(!m.list->voicemailLoadRunning(), "no voicemail load counts as running");

        m.list->loadBackup(QStringLiteral("00008020-archived-phone"));
        check(!m.list->backupLoadRunning(), "no archive load counts as running");
        m.list->processVoicemailDataForThread(m.rig.local());

        // No thread is counted that never ran: the quit does not wait for one.
        QElapsedTimer quit;
        quit.start();
        m.list->terminate();
        check(quit.elapsed() < deviceTimings().quitLoadsWaitMs.load() / 2, "the quit waits for nothing");
        check(LoadThreads::stragglers() == 0, "no thread is left over");
        m.rig.controller->setWindow(nullptr);
        check.end();
    }
}

} // namespace

TEST(iTunesDataController, ThreadsTheSystemRefusesAreNotCountedAndPlaySaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(listOnceThreadsAreRefused(), ::testing::ExitedWithCode(0), "");
}

TEST(iTunesDataController, NoAdvanceAfterAVoiceMemo)
{
    MediaRig m;
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.show("RECORDINGS"));
    m.list->setSelectedRows({1});
    m.list->doubleClick();
    ASSERT_TRUE(waitUntil([&] { return m.player.opened.size() == 1; }, 20000));
    EXPECT_EQ(m.list->playingIndex(), 1);
    m.player.end();
    spin(300);
    EXPECT_EQ(m.player.opened.size(), 1);
    EXPECT_FALSE(m.list->isPlaying());
}

TEST(iTunesDataController, DragNamesAndDoubleClickExports)
{
    // The demo's books and podcast PDF, with a library of three songs of one title.
    MediaRig m;
    ASSERT_TRUE(writeItdb(m.rig.media("iTunes_Control/iTunes/iTunes Library.itlp"),
                          {{"Same", "F01/A.mp3", "", "Z", 1},
                           {"Same", "F01/B.mp3", "", "Y", 1},
                           {"Same", "F01/C.m4a", "", "X", 1},
                           {"Weekly Show Notes", "F05/EEEE.pdf", "Weekly Show", "Radio Ten", 0x800004}}));
    writeFile(m.rig.media("iTunes_Control/Music/F01/A.mp3"), "a");
    writeFile(m.rig.media("iTunes_Control/Music/F01/B.mp3"), "b");
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.show("MUSIC"));
    ASSERT_TRUE(m.list->writeRows({0, 1, 2}));
    QStringList names;
    for (const DownloadItem &item : m.list->promisedItems())
        names << item.proposedName;
    EXPECT_EQ(names, QStringList({"Same.m4a", "Same.mp3", "Same-1.mp3"}));
    EXPECT_EQ(m.list->numDragging(), 3);

    // Nothing selected: a double-click does nothing.
    m.list->doubleClick();
    EXPECT_TRUE(m.window.downloads.isEmpty());

    // A book kept as a folder arrives as one valid zip file, revealed.
    ASSERT_TRUE(m.show("AUDIOBOOK"));
    m.list->setSelectedRows({0});
    m.list->doubleClick();
    ASSERT_EQ(m.window.downloads.size(), 1);
    EXPECT_EQ(m.window.reveals, 1);
    const QString folder = m.window.downloads[0].folder;
    EXPECT_TRUE(folder.endsWith("/Books From iPhone")) << qPrintable(folder);
    ASSERT_TRUE(waitUntil([&] { return !m.window.engine->threadRunning(); }, 30000));
    const QString zip = folder + "/Sea Stories.epub";
    ASSERT_TRUE(QFileInfo(zip).isFile());
    QProcess unzip;
    unzip.start("unzip", {"-Z1", zip});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0);
    EXPECT_TRUE(unzip.readAllStandardOutput().startsWith("mimetype\n"));

    // A PDF opens from its own folder.
    ASSERT_TRUE(m.show("PODCAST"));
    m.list->setSelectedRows({0});
    m.list->doubleClick();
    ASSERT_EQ(m.window.downloads.size(), 2);
    EXPECT_EQ(m.window.previews, 1);
    EXPECT_TRUE(m.window.downloads[1].folder.endsWith("/PDFs From iPhone"));
}
