// The media list's widget part and its player: a table shows the controller's rows for its
// own table only, sorts and selects through the controller and draws voicemail without audio
// dimmed; the playback bar follows the state; the real player plays a WAV file where the
// system has an audio device and fails a text file, and with no audio device (CI) plays
// nothing and fails every file without crashing.

#include "DesktopHandlerRig.h"
#include "FilesRig.h"
#include "TestHome.h"
#include "TestWait.h"
#include "ToolbarItems.h"

#include "../media/MediaFixtures.h"
#include "../media/MediaTestWindow.h"

#include "media/iTunesDataController.h"
#include "shell/RecordTableModel.h"
#include "media/ui/MediaListView.h"
#include "media/ui/MediaPlaybackBar.h"
#include "media/ui/QtMediaPlayer.h"
#include "personal/FRCallInfo.h"
#include "platform/Paths.h"
#include "shell/AppDelegate.h"
#include "window/ErrorSheet.h"
#include "window/FRWindow.h"
#include "window/FRTableView.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QBrush>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

FRCallInfoPtr voicemail(int id, const QString &number, bool audio)
{
    QVariantMap info{{CallKey::CallID, id},
                     {CallKey::Number, number},
                     {CallKey::Date, QDateTime::fromSecsSinceEpoch(1767258000 + id * 3600, Qt::UTC)},
                     {CallKey::Duration, 20 + id},
                     {CallKey::IsVoicemail, true}};
    if (audio)
        info.insert(CallKey::AMR, QByteArray("#!AMR\n"));
    return FRCallInfo::infoWithInfo(info, nullptr);
}

// Saves a picture of `widget` when QUILLON_SCREENSHOTS names a folder (never in the test run).
void screenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    if (!folder.isEmpty() && widget)
        widget->grab().save(folder + "/" + name + ".png");
}

struct Pane
{
    Pane(iTunesDataController &list, iTunesDataController::Table table, MediaPlayer *player)
    {
        auto *column = new QVBoxLayout(&widget);
        view = new FRTableView(&widget);
        column->addWidget(view);
        new MediaListView(&list, table, view, nullptr);
        bar = new MediaPlaybackBar(&list, player, &widget);
        column->addWidget(bar);
        widget.resize(720, 300);
    }
    QWidget widget;
    FRTableView *view;
    MediaPlaybackBar *bar;
};

QStringList columnTexts(QAbstractItemModel *model, int column)
{
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << model->index(r, column).data().toString();
    return out;
}

} // namespace

TEST(MediaView, TablesFollowTheControllerAndDimVoicemailWithoutAudio)
{
    TestHome home;
    FilesRig rig;
    ASSERT_TRUE(MediaFixtures::writeDemoMedia(rig.media()));
    ASSERT_TRUE(rig.connect());
    MediaTestWindow window;
    RecordingPlayer player;
    iTunesDataController list(rig.controller.get());
    list.setWindow(&window);
    list.setPlayer(&player);
    Pane music(list, iTunesDataController::Table::Music, &player);
    Pane memos(list, iTunesDataController::Table::Recordings, &player);
    Pane voicemails(list, iTunesDataController::Table::Voicemail, &player);
    QAbstractItemModelTester tester(music.view->model(), QAbstractItemModelTester::FailureReportingMode::Warning);

    window.mode = "MUSIC";
    list.refreshTracks("MUSIC", true);
    ASSERT_TRUE(waitUntil([&] { return list.musicLoaded(); }, 20000));
    EXPECT_EQ(columnTexts(music.view->model(), 2), QStringList({"Night Song", "Morning Song", "Evening Song"}));
    EXPECT_EQ(memos.view->model()->rowCount(), 0) << "a hidden table shows nothing";
    music.view->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    EXPECT_EQ(columnTexts(music.view->model(), 2), QStringList({"Evening Song", "Morning Song", "Night Song"}));
    music.view->selectRow(1);
    EXPECT_EQ(list.selectedRows(), QList<int>{1});
    music.widget.show();
    screenshot(&music.widget, "media-music");

    // Playing: the bar shows the title and offers pause.
    list.play();
    ASSERT_TRUE(waitUntil([&] { return player.opened.size() == 1; }, 20000));
    EXPECT_TRUE(music.bar->findChild<QLabel *>("nowPlaying")->text().startsWith("Morning Song"));
    EXPECT_EQ(music.bar->findChild<QToolButton *>("playButton")->toolTip(), "Pause");
    list.stopPlaying();
    EXPECT_EQ(music.bar->findChild<QToolButton *>("playButton")->toolTip(), "Play");

    window.mode = "RECORDINGS";
    list.refreshTracks("RECORDINGS", true);
    EXPECT_EQ(columnTexts(memos.view->model(), 2), QStringList({"Idea", "Groceries", "Meeting"}));
    EXPECT_EQ(music.view->model()->rowCount(), 0);
    memos.widget.show();
    screenshot(&memos.widget, "media-voice-memos");

    // Voicemail rows (as an archive window adds them back): the one without audio is dimmed.
    window.mode = "VOICEMAIL";
    list.refreshTracks("VOICEMAIL", true);
    list.addBackItem(voicemail(1, "+1 555 0101", true));
    list.addBackItem(voicemail(2, "+1 555 0102", false));
    list.beginSearch(QString());
    QAbstractItemModel *model = voicemails.view->model();
    ASSERT_EQ(model->rowCount(), 2);
    const int number = list.model(iTunesDataController::Table::Voicemail)->columnOfIdentifier("DisplayNumber");
    EXPECT_EQ(model->index(0, number).data().toString(), "+1 555 0102") << "newest first";
    EXPECT_TRUE(model->index(0, 0).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(model->index(1, 0).data(Qt::ForegroundRole).isValid());
    voicemails.widget.show();
    screenshot(&voicemails.widget, "media-voicemail");
    list.terminate();
    // The loads the mode changes started read through the rig's controller, which goes
    // with this scope.
    EXPECT_TRUE(waitUntil([&] { return !list.libraryLoadRunning() && !list.voicemailLoadRunning(); },
                          20000));
}

TEST(MediaView, TheRealPlayer)
{
    TestHome home;
    QTemporaryDir dir;
    const QString wav = dir.filePath("tone.wav");
    const QString text = dir.filePath("notes.wav");
    ASSERT_TRUE(MediaFixtures::writeFile(wav, MediaFixtures::wavTone(2.0)));
    ASSERT_TRUE(MediaFixtures::writeFile(text, "this is not audio at all\n"));
    QtMediaPlayer player;
    int ended = 0, failed = 0;
    player.setHandlers([&] { ++ended; }, [&] { ++failed; });
    if (!QtMediaPlayer::hasAudioDevice()) {
        // No audio device: nothing is played, each file fails once, later.
        player.open(wav, false);
        EXPECT_EQ(failed, 0) << "never inside open()";
        ASSERT_TRUE(waitUntil([&] { return failed == 1; }, 5000));
        player.open(text, false);
        ASSERT_TRUE(waitUntil([&] { return failed == 2; }, 5000));
        player.close();
        EXPECT_EQ(player.position(), 0);
        return;
    }
    player.open(wav, false);
    ASSERT_TRUE(waitUntil([&] { return player.position() > 0 || failed > 0; }, 10000));
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(waitUntil([&] { return ended == 1; }, 15000));
    player.open(text, false);
    ASSERT_TRUE(waitUntil([&] { return failed == 1; }, 10000));
    player.close();
}

TEST(MediaView, SendToMusicListsTheCopiedFilesOnceInTheDevicePlaylistAndOpensIt)
{
    FilesRig rig;
    DesktopHandlerRig handler;
    ASSERT_TRUE(MediaFixtures::writeDemoMedia(rig.media()));
    ASSERT_TRUE(rig.connect());
    FRWindow::load();
    AppDelegate delegate;
    FRWindow window(rig.controller.get(), &delegate);
    delegate.mainWindow = &window;
    RecordingPlayer player;
    iTunesDataController list(rig.controller.get());
    list.setWindow(&window);
    list.setPlayer(&player);
    window.setItunesController(&list);
    auto *musicTable = window.findChild<FRTableView *>(QStringLiteral("musicTable"));
    auto *memoTable = window.findChild<FRTableView *>(QStringLiteral("recordingsTable"));
    ASSERT_TRUE(musicTable && memoTable);
    new MediaListView(&list, iTunesDataController::Table::Music, musicTable, &window);
    new MediaListView(&list, iTunesDataController::Table::Recordings, memoTable, &window);
    window.show();
    const QString folder = Paths::music() + QStringLiteral("/From ") + window.sendToDeviceClass();
    const QString playlist = folder + QStringLiteral("/From ") + window.sendToDeviceClass() + QStringLiteral(".m3u");
    const auto sendSelected = [&](const QString &mode, const QList<int> &rows) {
        window.setCurrentMode(mode);
        window.changeModes();
        list.refreshTracks(mode, true);
        FRTableView *table = mode == QLatin1String("MUSIC") ? musicTable : memoTable;
        table->clearSelection();
        for (int row : rows)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        window.performCommand(QStringLiteral("iTunes:"));
    };
    const auto lines = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };

    // Two tracks: copied into the device's music folder, listed once each, the playlist opened.
    window.setCurrentMode(QStringLiteral("MUSIC"));
    list.refreshTracks(QStringLiteral("MUSIC"), true);
    ASSERT_TRUE(waitUntil([&] { return list.musicLoaded(); }, 20000));
    window.changeModes();
    // The rows reach the table after the load's end, by the main thread's queue; the "Loading"
    // sheet of a slow load goes at the window's next look.
    ASSERT_TRUE(waitUntil([&] { return musicTable->model()->rowCount() >= 3 && !window.running(); }, 20000));
    // The toolbar follows a click at once, no menu opened.
    musicTable->clearSelection();
    EXPECT_FALSE(toolbarEnables(window, "iTunes:"));
    musicTable->selectRow(1);
    EXPECT_TRUE(toolbarEnables(window, "iTunes:"))
        << "reachable: " << rig.controller->reachableStatus() << ", rows selected: "
        << musicTable->selectionModel()->selectedRows().size() << " of " << musicTable->model()->rowCount();
    sendSelected(QStringLiteral("MUSIC"), {0, 2});
    ASSERT_TRUE(handler.waitForRecord(1));
    EXPECT_EQ(handler.record(), QStringList{playlist});
    QStringList first = lines(playlist);
    ASSERT_EQ(first.size(), 3) << first.join(' ').toStdString();
    EXPECT_EQ(first[0], "#EXTM3U");
    for (const QString &entry : first.mid(1)) {
        EXPECT_EQ(QFileInfo(entry).absolutePath(), folder);
        EXPECT_GT(QFileInfo(entry).size(), 0) << entry.toStdString();
    }
    // The same tracks again: fresh copies (names made unique) join; nothing is listed twice.
    sendSelected(QStringLiteral("MUSIC"), {0, 2});
    ASSERT_TRUE(handler.waitForRecord(2));
    const QStringList second = lines(playlist);
    ASSERT_EQ(second.size(), 5) << second.join(' ').toStdString();
    EXPECT_EQ(second.mid(0, 3), first);
    EXPECT_EQ(QSet<QString>(second.begin(), second.end()).size(), 5);

    // A voice memo goes to its own playlist, whatever the device, even when the user has
    // turned to another mode before the copy ended.
    sendSelected(QStringLiteral("RECORDINGS"), {1});
    window.setCurrentMode(QStringLiteral("MUSIC"));
    window.changeModes();
    ASSERT_TRUE(handler.waitForRecord(3));
    EXPECT_EQ(handler.record().last(), folder + QStringLiteral("/Voice Memos.m3u"));
    const QStringList memos = lines(folder + QStringLiteral("/Voice Memos.m3u"));
    ASSERT_EQ(memos.size(), 2);
    EXPECT_TRUE(memos[1].endsWith(QLatin1String(".m4a"))) << memos[1].toStdString();
    EXPECT_EQ(lines(playlist), second);
    list.terminate();
}

TEST(MediaView, DeleteInVoiceMemosAsksThenTakesExactlyTheMemoOffTheDevice)
{
    FilesRig rig;
    ASSERT_TRUE(MediaFixtures::writeDemoMedia(rig.media()));
    ASSERT_TRUE(rig.connect());
    FRWindow::load();
    AppDelegate delegate;
    FRWindow window(rig.controller.get(), &delegate);
    delegate.mainWindow = &window;
    RecordingPlayer player;
    iTunesDataController list(rig.controller.get());
    list.setWindow(&window);
    list.setPlayer(&player);
    window.setItunesController(&list);
    auto *memoTable = window.findChild<FRTableView *>(QStringLiteral("recordingsTable"));
    ASSERT_TRUE(memoTable);
    new MediaListView(&list, iTunesDataController::Table::Recordings, memoTable, &window);
    window.show();
    window.setCurrentMode(QStringLiteral("RECORDINGS"));
    window.changeModes();
    const auto shownLabels = [&] {
        QStringList labels;
        for (const MediaRow &row : list.shownRows())
            labels << row.track->fullFileLocation();
        return labels;
    };
    ASSERT_TRUE(waitUntil([&] { return list.shownRows().size() == 3; }, 20000));
    const QString gone = QStringLiteral("/var/mobile/Media/Recordings/20260102 090000.m4a");
    const int row = int(shownLabels().indexOf(gone));
    ASSERT_GE(row, 0);
    memoTable->selectRow(row);

    window.performCommand(QStringLiteral("trash:"));
    auto *question = window.findChild<QMessageBox *>(QStringLiteral("eraseSheet"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->windowTitle(), QStringLiteral("Permanently Delete Selection?"));
    for (QAbstractButton *button : question->buttons()) {
        if (button->text() == QStringLiteral("Delete"))
            button->click();
    }

    // The list is read again from the device's database, which lost that row and its audio only.
    ASSERT_TRUE(waitUntil([&] { return !window.running() && list.shownRows().size() == 2; }, 20000));
    EXPECT_FALSE(shownLabels().contains(gone));
    EXPECT_FALSE(QFile::exists(rig.media(QStringLiteral("Recordings/20260102 090000.m4a"))));
    EXPECT_TRUE(QFile::exists(rig.media(QStringLiteral("Recordings/20260101 090000.m4a"))));
    EXPECT_TRUE(QFile::exists(rig.media(QStringLiteral("Recordings/20260103 090000.m4a"))));
    EXPECT_EQ(window.errorSheet()->waitingReports(), 0);
    EXPECT_EQ(window.errorSheet()->attachedSheet(), nullptr);
    list.terminate();
}
