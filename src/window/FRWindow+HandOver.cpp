// Files handed to the program: by its own start ("quillon a.pdf", a file manager's "Open With"
// while it is not running) or by a later start, which hands them to the copy that runs. Both
// are taken as files dropped on the program are (filesDroppedOnDock). They come whenever the
// person likes: before the start has chosen its phone, while the window is busy with a copy,
// a command waiting on the phone, a sheet or a phone still being set up; then they are kept,
// and taken in the order they came once it is free. They are for the phone shown when they
// came, or, for those that came before the start's choice, the phone it chose: should another
// (or none) be shown by then, nothing is copied, and the person hears so, naming the files,
// as of any files not taken.

#include "FRWindow.h"

#include "device/AppController.h"
#include "shell/FileHandOver.h"
#include "shell/VarnekLogger.h"

#include <QFile>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

namespace {

// How often a kept hand-over looks whether the window is free.
constexpr int kLookMs = 250;
// The names a sheet lists; the rest are counted.
constexpr qsizetype kNamesListed = 20;

// The item itself, a link not followed: what it is the copy decides.
bool isThere(const QString &file)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(file).constData(), &status) == 0;
}

} // namespace

void FRWindow::takeHandOversFrom(FileHandOver *handOver)
{
    connect(handOver, &FileHandOver::filesReceived, this, [this](const QStringList &files, const QStringList &unreadable) {
        activateWindow();
        raise();
        takeHandedOverFiles(files, unreadable);
    });
}

bool FRWindow::busyForHandOver() const
{
    // Once the quit has begun no copy starts; until the start has chosen its phone there is
    // none to take them to.
    if (gBail.load() || (mDevice && !mDevice->startupChoiceMade()))
        return true;
    // A question answered whose command has not begun is the person's, asked first.
    if (running() || !attachedSheets().isEmpty() || mAnsweredNotStarted > 0)
        return true;
    // A phone still being set up is not ready for a copy (it would be asked of a connection
    // about to be replaced) until the window has shown it.
    if (mDevice && mDevice->connectedStatus()
        && (!mDevice->deviceSetUpFinished() || mConnectedInstance != mDevice->deviceInstance()))
        return true;
    // In Notes mode they become notes, which a notes load under way would refuse.
    return isNotesMode() && notesLoadRunning();
}

void FRWindow::startAnswered(int delayMs, std::function<void()> command)
{
    ++mAnsweredNotStarted;
    QPointer<FRWindow> self(this);
    QTimer::singleShot(delayMs, this, [self, command = std::move(command)] {
        if (!self)
            return;
        --self->mAnsweredNotStarted;
        command();
    });
}

void FRWindow::takeHandedOverFiles(const QStringList &files, const QStringList &unreadable)
{
    if (!unreadable.isEmpty()) {
        VarnekLog("%lld files handed over have names that are not UTF-8", qlonglong(unreadable.size()));
        sayHandOverNotTaken(tr("Copy To Device"),
                            tr("The files handed to Quillon were not copied: their names are not UTF-8, which Quillon "
                               "cannot read."),
                            unreadable);
    }
    if (files.isEmpty())
        return;
    const bool beforeTheChoice = mDevice && !mDevice->startupChoiceMade();
    if (!beforeTheChoice && (!mDevice || !mDevice->deviceReachable())) {
        VarnekLog("Files handed over were not taken: no device is shown");
        sayHandOverNotTaken(tr("Copy To Device"), tr("The files handed to Quillon were not copied: no device is connected."),
                            files);
        return;
    }
    // Behind those kept already: they came first.
    if (!mKeptHandOvers.isEmpty() || busyForHandOver()) {
        VarnekLog("%lld files handed over are kept until %s", qlonglong(files.size()),
                  beforeTheChoice ? "the start has chosen its device" : "the window is free");
        mKeptHandOvers.append({files, beforeTheChoice ? QString() : mDevice->connectedDeviceID()});
        // Before the choice the choice itself goes on with them.
        if (!beforeTheChoice)
            lookForTheWindowToBeFree();
        return;
    }
    takeHandOverNow(files);
}

void FRWindow::startupDeviceChoiceMade()
{
    const QString phone = mDevice && mDevice->connectedStatus() ? mDevice->connectedDeviceID() : QString();
    QStringList notTaken;
    for (auto kept = mKeptHandOvers.begin(); kept != mKeptHandOvers.end();) {
        if (!kept->phone.isEmpty()) {
            ++kept;
        } else if (phone.isEmpty()) {
            notTaken << kept->files;
            kept = mKeptHandOvers.erase(kept);
        } else {
            kept->phone = phone;
            ++kept;
        }
    }
    if (!notTaken.isEmpty()) {
        VarnekLog("Files handed over were not taken: the start found no device to show");
        sayHandOverNotTaken(tr("Copy To Device"), tr("The files handed to Quillon were not copied: no device is connected."),
                            notTaken);
    }
    if (!mKeptHandOvers.isEmpty())
        lookForTheWindowToBeFree();
}

void FRWindow::lookForTheWindowToBeFree()
{
    if (!mHandOverTimer) {
        mHandOverTimer = new QTimer(this);
        mHandOverTimer->setInterval(kLookMs);
        connect(mHandOverTimer, &QTimer::timeout, this, &FRWindow::takeKeptHandOvers);
    }
    mHandOverTimer->start();
}

void FRWindow::takeKeptHandOvers()
{
    // Each taken one may make the window busy again (its copy): the next waits for that.
    while (!mKeptHandOvers.isEmpty() && !busyForHandOver()) {
        const KeptHandOver kept = mKeptHandOvers.takeFirst();
        if (mDevice && mDevice->deviceReachable() && mDevice->connectedDeviceID() == kept.phone) {
            takeHandOverNow(kept.files);
            continue;
        }
        VarnekLog("Files handed over were not taken: the phone they were for has gone");
        sayHandOverNotTaken(tr("Copy To Device"),
                            tr("The files handed to Quillon were not copied: the device they were for is no longer "
                               "connected."),
                            kept.files);
    }
    if (mKeptHandOvers.isEmpty() && mHandOverTimer)
        mHandOverTimer->stop();
}

void FRWindow::takeHandOverNow(const QStringList &files)
{
    // A file gone since it was named is said by name, and the others go on: the copy would
    // stop at it with an error that names nothing, leaving those after it.
    QStringList there, missing;
    for (const QString &file : files)
        (isThere(file) ? there : missing) << file;
    if (!missing.isEmpty()) {
        VarnekLog("%lld files handed over are not there", qlonglong(missing.size()));
        sayHandOverNotTaken(tr("Copy To Device"), tr("The files handed to Quillon were not copied: they could not be found."),
                            missing);
    }
    if (there.isEmpty() || filesDroppedOnDock(there))
        return;
    VarnekLog("Files handed over were not taken");
    if (!isNotesMode())
        sayHandOverNotTaken(tr("Copy To Device"), tr("The files handed to Quillon were not copied."), there);
    // A phone that takes no edits says so itself.
    else if (!mEditsRefused)
        sayHandOverNotTaken(tr("Add Notes"), tr("The files handed to Quillon could not be added as notes."), there);
}

void FRWindow::sayHandOverNotTaken(const QString &title, const QString &why, const QStringList &files)
{
    QStringList lines;
    for (qsizetype i = 0; i < files.size() && i < kNamesListed; ++i)
        lines << QStringLiteral("\u201c%1\u201d").arg(files.at(i));
    if (files.size() > kNamesListed)
        lines << tr("and %1 more").arg(files.size() - kNamesListed);
    reportError(title, why + QLatin1Char('\n') + lines.join(QLatin1Char('\n')), 0);
}
