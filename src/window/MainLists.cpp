#include "MainLists.h"

#include "FRWindow.h"
#include "device/AppController.h"
#include "device/DownloadEngine.h"
#include "device/FinishedBackups.h"
#include "media/iPhotoDataController.h"
#include "media/iTunesDataController.h"
#include "media/ui/MediaListView.h"
#include "media/ui/MediaPlaybackBar.h"
#include "media/ui/PhotoListView.h"
#include "media/ui/QtMediaPlayer.h"
#include "messages/SMSDataController.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "personal/LoadThreads.h"
#include "personal/NotesDataController.h"
#include "personal/ui/NotesListView.h"
#include "window/FRTableView.h"

#include <QLayout>
#include <QListView>
#include <QPointer>

#include <utility>

MainLists::MainLists(AppController *controller, FRWindow &window) : mWindow(window)
{
    mNotes = new NotesDataController(controller, &window);
    mNotes->setWindow(&window);
    window.setNotesController(mNotes);
    if (auto *noteList = window.findChild<FRTableView *>(QStringLiteral("noteList")))
        new NotesListView(mNotes, noteList);

    auto *player = new QtMediaPlayer(&window);
    mMedia = std::make_unique<iTunesDataController>(controller);
    mMedia->setWindow(&window);
    mMedia->setPlayer(player);
    window.setItunesController(mMedia.get());
    // A voicemail list of its own writes finished backups' voicemail into the archives: the
    // one the window shows keeps its source and its names.
    mBackupVoicemail = std::make_unique<iTunesDataController>(controller);
    FinishedBackups::setVoicemailHandler(
        [voicemail = mBackupVoicemail.get()](const QString &path) { voicemail->processVoicemailDataForThread(path); });
    const std::pair<const char *, iTunesDataController::Table> mediaTables[] = {
        {"musicTable", iTunesDataController::Table::Music},
        {"recordingsTable", iTunesDataController::Table::Recordings},
        {"voicemailTable", iTunesDataController::Table::Voicemail},
    };
    for (const auto &[name, table] : mediaTables) {
        auto *view = window.findChild<FRTableView *>(QString::fromLatin1(name));
        if (!view)
            continue;
        new MediaListView(mMedia.get(), table, view, &window);
        if (QWidget *pane = view->parentWidget(); pane && pane->layout())
            pane->layout()->addWidget(new MediaPlaybackBar(mMedia.get(), player, pane));
    }

    window.showPersonalLists(new CallDataController(controller, &window),
                             new AddressDataController(controller, &window),
                             new BookmarkDataController(controller, &window));
    mBackupCalls = new CallDataController(controller, &window);
    FinishedBackups::setCallsHandler(
        [calls = mBackupCalls](const QString &path) { calls->processCallDataForThread(path); });

    mPhotos = new iPhotoDataController(controller, &window);
    mPhotos->setWindow(&window);
    window.setPhotoDataController(mPhotos);
    if (auto *photoTable = window.findChild<FRTableView *>(QStringLiteral("photoTable"))) {
        QPointer<FRWindow> photoWindow(&window);
        new PhotoListView(
            mPhotos, photoTable, window.findChild<QListView *>(QStringLiteral("albumList")),
            [photoWindow](const QList<DownloadItem> &items, const QString &folder) {
                return photoWindow && photoWindow->downloadEngine()
                           ? photoWindow->downloadEngine()->downloadAndWait(items, folder, true)
                           : QStringList();
            });
    }

    mMessages = std::make_unique<SMSDataController>(controller, &window);
    window.setSmsDataController(mMessages.get());
    mMessages->setPlayer(new QtMediaPlayer(&window));
    // A second messages list writes finished backups' messages into the archives.
    mBackupMessages = std::make_unique<SMSDataController>(controller);
    FinishedBackups::setMessagesHandler(
        [list = mBackupMessages.get()](const QString &path) { list->processSMSDataForThread(path); });
    // Their threads write in the temporary folder and use the controller.
    FinishedBackups::setEnd([voicemail = mBackupVoicemail.get(), calls = mBackupCalls, messages = mBackupMessages.get()] {
        voicemail->terminate();
        calls->terminate();
        messages->terminate();
    });
}

MainLists::~MainLists()
{
    terminate();
}

void MainLists::terminate()
{
    if (mTerminated)
        return;
    mTerminated = true;
    FinishedBackups::setEnd(nullptr);
    FinishedBackups::setVoicemailHandler(nullptr);
    FinishedBackups::setCallsHandler(nullptr);
    FinishedBackups::setMessagesHandler(nullptr);
    mPhotos->terminate();
    mMessages->terminate();
    mBackupMessages->terminate();
    mMedia->terminate();
    mBackupVoicemail->terminate();
    mBackupCalls->terminate();
    // A thread still running when a wait above ran out uses its list: none is freed then, and
    // the program ends as it stands.
    if (LoadThreads::stragglers() > 0) {
        (void)mMessages.release();
        (void)mBackupMessages.release();
        (void)mMedia.release();
        (void)mBackupVoicemail.release();
        return;
    }
    mWindow.setSmsDataController(nullptr);
    mMessages.reset();
    mBackupMessages.reset();
    mWindow.setItunesController(nullptr);
    mMedia.reset();
    mBackupVoicemail.reset();
}
