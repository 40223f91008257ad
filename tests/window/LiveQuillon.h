#pragma once
// The real window and device controller in the test process, against simulated devices in a
// folder of the test's own: devices come and go by whole-folder renames, so the device
// library never sees half a device. Main thread only.

#include "TestHome.h"
#ifndef QUILLON_TEST_CHILD
#include "MainThreadLockCheck.h"
#endif
#include "TestWait.h"
#include "device/AppController.h"
#include "device/DeviceTimings.h"
#include "personal/LoadThreads.h"
#include "personal/NotesDataController.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/Defaults.h"
#include "window/FRWindow.h"
#include "window/MainLists.h"
#include "messages/ui/QtMessageTextLayout.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QMessageBox>
#include <QSaveFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Generous: sanitizer builds run the device layer several times slower.
constexpr int kLiveDeviceWaitMs = 20000;
// How long a test gives the program to start, and a phone to be connected and shown: a start
// is a dozen threads and the first load, which a machine loaded to several times its cores
// has taken past 20 s. A give-up for an event, not a bound on the window.
constexpr int kLiveStartWaitMs = 3 * kLiveDeviceWaitMs;

class SimDevices
{
public:
    SimDevices()
    {
        mHadPrevious = qEnvironmentVariableIsSet("QUILLON_SIM_DEVICES");
        mPrevious = qgetenv("QUILLON_SIM_DEVICES");
        qputenv("QUILLON_SIM_DEVICES", mWatched.path().toUtf8());
    }
    ~SimDevices()
    {
        if (mHadPrevious)
            qputenv("QUILLON_SIM_DEVICES", mPrevious);
        else
            qunsetenv("QUILLON_SIM_DEVICES");
    }

    QString device(const QString &name) const { return mWatched.path() + QLatin1Char('/') + name; }

    // `edit` may change the copy's device.plist text before the device appears; `personal`
    // adds files to its personal data (paths relative to its "personal" folder); `prepare`
    // may change the copy's folder in any other way.
    bool attach(const QString &fixture, const QString &name,
                const std::function<void(QByteArray &plist)> &edit = {},
                const QMap<QString, QByteArray> &personal = {},
                const std::function<bool(const QString &folder)> &prepare = {})
    {
        const QString staging = mStaging.path() + QLatin1Char('/') + name;
        QDir(staging).removeRecursively();
        if (!copyTree(fixturePath(QStringLiteral("devices/") + fixture), staging))
            return false;
        for (auto it = personal.begin(); it != personal.end(); ++it) {
            const QString path = staging + QStringLiteral("/personal/") + it.key();
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(it.value()) != it.value().size())
                return false;
        }
        if (edit) {
            QFile file(staging + QStringLiteral("/device.plist"));
            if (!file.open(QIODevice::ReadOnly))
                return false;
            QByteArray text = file.readAll();
            file.close();
            edit(text);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
                return false;
        }
        if (prepare && !prepare(staging))
            return false;
        return QDir().rename(staging, device(name));
    }
    // The phone is unplugged once its folder leaves the watched one. A command of the program
    // still under way works on in the moved folder (the simulated phone holds it open), so
    // removing it may find files coming and going: that is no failure of the unplug, and each
    // unplug moves to a name of its own.
    bool detach(const QString &name)
    {
        const QString gone = mStaging.path() + QStringLiteral("/gone-%1-%2").arg(name).arg(++mDetached);
        if (!QDir().rename(device(name), gone))
            return false;
        QDir(gone).removeRecursively();
        return true;
    }

    // The phone's fault file (docs/simulated-device.md), replaced whole in one step: the phone
    // reads it at every call, and a half-written one would let a held call go. Empty: removed.
    bool setFaults(const QString &name, const QVariantMap &faults) const
    {
        const QString path = device(name) + QStringLiteral("/faults.plist");
        if (faults.isEmpty())
            return QFile::remove(path) || !QFile::exists(path);
        QSaveFile file(path);
        return file.open(QIODevice::WriteOnly)
               && file.write(PropertyList::toData(faults, PropertyList::Format::Xml)) > 0 && file.commit();
    }
    // What the phone holds now (a "Held…" fault's call or path), "" when nothing.
    QString held(const QString &name) const
    {
        QFile marker(device(name) + QStringLiteral("/held"));
        return marker.open(QIODevice::ReadOnly) ? QString::fromUtf8(marker.readAll()).trimmed() : QString();
    }

private:
    QTemporaryDir mWatched;
    QTemporaryDir mStaging; // beside it, on the same file system
    QByteArray mPrevious;
    bool mHadPrevious = false;
    int mDetached = 0;
};

// The program's objects made and started in the main interface's order; ended with the
// controller first (its threads read the window). `before` runs on the window before it
// starts (lists, handlers); `withLists` makes every list of the program as it makes them.
// From its start to its end, the quit included, the main thread may wait on no lock a worker
// holds (MainThreadLockCheck): every window test checks that rule.
struct LiveQuillon
{
#ifndef QUILLON_TEST_CHILD
    MainThreadLockCheck lockCheck; // made first, checked last
#endif

    explicit LiveQuillon(const std::function<void(FRWindow &)> &before = {}, bool withLists = false)
    {
        deviceTimings().reset();
        deviceTimings().startupChoiceMs = 50;
        deviceTimings().connectRetryMs = 20;
        deviceTimings().freeSpaceIntervalMs = 50;
        FRWindow::load();
        static QtMessageTextLayout messageTextLayout;
        MessageTextLayout::install(&messageTextLayout);
        controller = std::make_unique<AppController>();
        window = std::make_unique<FRWindow>(controller.get(), &delegate);
        delegate.mainWindow = window.get();
        if (withLists)
            lists = std::make_unique<MainLists>(controller.get(), *window);
        if (before)
            before(*window);
        controller->awakeFromNib();
        window->awakeFromNib();
        window->show();
    }
    ~LiveQuillon()
    {
        window->appWillTerminate();
        gBail.store(false);
        if (lists) {
            lists->terminate();
            // What the lists queued for the main thread reads the controller: it runs first.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        // A load the quit stopped waiting for still uses the controller and its list; the
        // program ends as it stands then, the rig frees nothing before it has ended.
        waitUntil([] { return LoadThreads::stragglers() == 0; }, 10 * kLiveDeviceWaitMs);
        // As the program ends: no event runs between the controller's end and the window's,
        // for a timer of the window would reach the controller gone.
        controller.reset();
        lists.reset();
        window.reset();
        deviceTimings().reset();
    }

    bool shown() { return waitUntil([&] { return window->opened() && controller->connectedStatus(); }, kLiveStartWaitMs); }
    // Set up, waiting for devices; the start-up choice put off for the rest of the test, so the
    // wait stays open (it closes at the choice, 50 ms after it opens, which a loaded
    // machine's main thread can pass in one turn of its loop). Asked before the event loop has run.
    bool waitingForDevices()
    {
        deviceTimings().startupChoiceMs = 3600000;
        return waitUntil([&] { return controller->waitingForConnections(); }, kLiveStartWaitMs);
    }
    // The phone shown has gone, and the window shows none.
    bool noneShown() { return waitUntil([&] { return !window->opened() && !controller->connectedStatus(); }, kLiveDeviceWaitMs); }
    // The status line redrawn now rather than at the next tick of its 5 s timer.
    bool statusBecomes(const QString &text)
    {
        return waitUntil([&] {
            window->updateStatus();
            return window->statusText() == text;
        }, kLiveDeviceWaitMs);
    }

    AppDelegate delegate;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<FRWindow> window;
    std::unique_ptr<MainLists> lists;
};

// A phone that holds a call of the program's (its fault file) until the quit has given up
// waiting for the thread the call holds, which then counts among the stragglers; then it answers
// again. Had the quit waited for the thread to its end, it would never have answered: the
// phone gives up on the quit after a while, and waitedFor() is false then.
class AnswersOnceTheQuitGivesUp
{
public:
    AnswersOnceTheQuitGivesUp(const SimDevices &sim, const QString &name)
        : mPhone([this, &sim, name] {
              const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kLiveDeviceWaitMs);
              while (LoadThreads::stragglers() == 0 && std::chrono::steady_clock::now() < giveUp)
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              mWaitedFor = LoadThreads::stragglers() > 0;
              sim.setFaults(name, {});
          })
    {
    }
    ~AnswersOnceTheQuitGivesUp()
    {
        if (mPhone.joinable())
            mPhone.join();
    }
    // Once the quit is over: whether it gave up on the held thread.
    bool waitedFor()
    {
        if (mPhone.joinable())
            mPhone.join();
        return mWaitedFor;
    }

private:
    std::atomic<bool> mWaitedFor{false};
    std::thread mPhone;
};

// Waits for the question whether to archive the new device and answers it as the person
// would (`answer`: "Archive" or "Don't Archive"); false when no such question came.
inline bool answerArchiveQuestion(FRWindow &window, const QString &answer, int waitMs = kLiveDeviceWaitMs)
{
    if (!waitUntil([&] { return window.archiveQuestion() != nullptr; }, waitMs))
        return false;
    if (auto *question = qobject_cast<QMessageBox *>(window.archiveQuestion()))
        for (QAbstractButton *button : question->buttons())
            if (button->text() == answer) {
                button->click();
                return true;
            }
    return false;
}

// The phone shown, its archive question answered "Don't Archive" should it come, and Disk mode
// chosen: where the child programs of the kill and quit tests begin their copies.
inline bool showsPhoneFiles(LiveQuillon &q)
{
    if (!q.shown())
        return false;
    answerArchiveQuestion(*q.window, QStringLiteral("Don't Archive"), 5000);
    q.window->setCurrentMode(QStringLiteral("FILE"));
    q.window->changeModes();
    return true;
}

// The file panel a command of `window` (Copy From, Save as PDF) has shown; null when none
// came within the wait.
inline QFileDialog *shownFilePanel(const QWidget &window, int waitMs = kLiveDeviceWaitMs)
{
    QFileDialog *panel = nullptr;
    waitUntil([&] {
        for (QFileDialog *shown : window.findChildren<QFileDialog *>())
            if (shown->isVisible())
                panel = shown;
        return panel != nullptr;
    }, waitMs);
    return panel;
}

// Chooses `path` in the panel and accepts it, as the person's click on its button does.
inline void chooseInPanel(QFileDialog *panel, const QString &folder, const QString &path)
{
    panel->setDirectory(folder);
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
}

// A notes list on the window, set as the main interface sets it, and taken off the window
// before the list goes.
struct NotesOnWindow
{
    explicit NotesOnWindow(LiveQuillon &q)
        : window(*q.window)
        , notes(q.controller.get())
    {
        notes.setWindow(&window);
        window.setNotesController(&notes);
    }
    ~NotesOnWindow() { window.setNotesController(nullptr); }
    NotesOnWindow(const NotesOnWindow &) = delete;
    NotesOnWindow &operator=(const NotesOnWindow &) = delete;

    FRWindow &window;
    NotesDataController notes;
};
