// Send-to: the window's hand-overs of finished exports to the desktop's applications. The
// work is the core's (shell/SendToApplications); here the window supplies the notes, the
// device class, the mode and the user's folders.

#include "FRWindow.h"

#include "device/AppController.h"
#include "device/DownloadEngine.h"
#include "personal/FRNoteInfo.h"
#include "platform/Paths.h"
#include "shell/Defaults.h"
#include "shell/SendToApplications.h"
#include "shell/VarnekLogger.h"

namespace {

QList<SendToNote> sendToNotes(const QList<std::shared_ptr<FRNoteInfo>> &notes)
{
    QList<SendToNote> out;
    for (const auto &note : notes) {
        if (note)
            out.append({note->noteTitle(), note->noteBodyText(), note->noteNSDate()});
    }
    return out;
}

} // namespace

QString FRWindow::sendToDeviceClass() const
{
    return mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
}

void FRWindow::tigerSendToMail(const QList<std::shared_ptr<FRNoteInfo>> &notes)
{
    SendToApplications::tigerSendToMail(sendToNotes(notes));
}

bool FRWindow::sendToMail(const QList<std::shared_ptr<FRNoteInfo>> &notes)
{
    return SendToApplications::sendToMail(sendToNotes(notes));
}

bool FRWindow::sendToTextEdit(const QList<std::shared_ptr<FRNoteInfo>> &notes)
{
    return SendToApplications::sendToTextEdit(sendToNotes(notes));
}

bool FRWindow::sendToPhotos(const QStringList &paths)
{
    return SendToApplications::sendToPhotos(paths, SendToApplications::albumFolder(Paths::pictures(), sendToDeviceClass()));
}

void FRWindow::setSendToiTunes()
{
    if (!mDownloadEngine)
        return;
    // Where the files go is the mode's the command was given in: the user may have turned to
    // another mode by the time the copy ends.
    const bool photos = isPhotoMode();
    const bool media = isMusicMode() || isRecordingsMode() || isVoicemailMode();
    const QString playlist = SendToApplications::playlistName(isRecordingsMode(), isVoicemailMode(), sendToDeviceClass());
    mDownloadEngine->setSendToiTunes([this, photos, media, playlist](const QStringList &files) {
        if (files.isEmpty())
            return;
        if (photos) {
            // The Photos hand-over is the only one here (hasPhotosApp).
            if (!sendToPhotos(files))
                VarnekLog("Could not send %lld photos to the album", qlonglong(files.size()));
        } else if (media) {
            const QString folder = musicExportDir();
            const int code = folder.isEmpty() ? -36 : SendToApplications::sendToiTunes(files, folder, playlist, getTempDir());
            if (code != 0)
                VarnekLog("Could not add %lld files to the playlist: %d", qlonglong(files.size()), code);
        }
    });
}
