// The load-error alert: what a list's failed load tells the user, per error code, and the
// "Try Again" that loads once more.

#include "FRWindow.h"

#include "ErrorSheet.h"
#include "FRInfoPanel.h"
#include "backup/BackupSessionFlags.h"
#include "device/AppController.h"
#include "shell/VarnekLogger.h"

QString FRWindow::downloadKinds(const QString &deviceClass, bool hasiMessage, bool hasVoicemail)
{
    if (deviceClass == QLatin1String("iPhone") || hasiMessage) {
        return hasVoicemail ? tr("Contacts, Notes, Call Log, Messages, Bookmarks and Voicemails")
                            : tr("Contacts, Notes, Call Log, Messages and Bookmarks");
    }
    return tr("Contacts, Notes and Bookmarks");
}

QString FRWindow::downloadKind(LoadKind kind)
{
    switch (kind) {
    case LoadKind::Contacts:
        return tr("Contacts");
    case LoadKind::Notes:
        return tr("Notes");
    case LoadKind::CallLog:
        return tr("Call Log");
    case LoadKind::Messages:
        return tr("Messages");
    case LoadKind::Bookmarks:
        return tr("Bookmarks");
    case LoadKind::Voicemails:
        return tr("Voicemails");
    }
    return {};
}

// The texts stand as the program has always shown them, repeated words included.
FRWindow::DownloadErrorText FRWindow::downloadErrorText(int code, const QString &d, const QString &k, bool reachable,
                                                       bool spaceReported)
{
    switch (code) {
    case 100034:
        return {tr("Quillon was unable to download %1 because it was unable to communicate with the %2. Please ensure "
                   "that usbmuxd and libimobiledevice are installed.")
                    .arg(k, d)};
    case 100074:
        return {tr("Quillon was unable to download %1 from the %2 because the iTunes backup encryption password is "
                   "incorrect. This password would have been provided to iTunes upon turning on encrypted backups.")
                    .arg(k, d)};
    case 120104:
    case 120105:
        if (spaceReported)
            return {tr("Quillon was unable to download %1 from the %2 because there was not enough storage space "
                       "available on this computer to temporarily hold backup data. Free up additional disk space, or "
                       "try rebooting this computer.")
                        .arg(k, d)};
        return {tr("Quillon was unable to download %1 from the %2, possibly because there was not enough storage "
                   "space available on this computer to temporarily hold incoming data.")
                    .arg(k, d)};
    case 120207:
        return {tr("Quillon was unable to download data because the %1's device management settings require data to "
                   "be encrypted. On this computer, turn on backup encryption for the %2 (\"idevicebackup2 encryption on\"). "
                   "Then try Quillon again.")
                    .arg(d, d)};
    case 121212:
        return {tr("Quillon was unable to download %1 from the %2 because of an error connecting to the device. Please "
                   "quit Quillon and try again. Contact our customer support team if this problem continues.")
                    .arg(k, d)};
    case 121213:
        return {tr("The %1 is locked with a passcode. It needs to be unlocked before %2 can be downloaded.").arg(d, k),
                true};
    case 121214:
        return {tr("Quillon was unable to download %1 from the %2 because of an error connecting to the device. Try "
                   "again, and contact our customer support team if this problem continues.")
                    .arg(k, d),
                true};
    case 454545:
        return {tr("Quillon was unable to download %1 from the %2 because because of an error while downloading data. "
                   "Try rebooting the %3 if the problem continues.")
                    .arg(k, d, d)};
    case 454546:
        return {tr("Quillon lost contact with the %1. Ensure that %2 is connected to the network.").arg(d, d)};
    case -4207:
        return {tr("Quillon was unable to download %1 from the %2 because because of a database error. Is the disk "
                   "full?")
                    .arg(k, d)};
    case -51033:
        return {tr("Quillon was unable to download %1 from the %2 because because the connection was lost.").arg(k, d)};
    case -5107:
    case -51072:
        if (reachable)
            return {};
        return {tr("Quillon was unable to download %1 because the phone disconnected.").arg(k)};
    case -5101:
        return {tr("Quillon was unable to communicate with your %1 because certain system components can't be found. "
                   "Please ensure that usbmuxd and libimobiledevice are installed. If you have recently upgraded "
                   "them, restart your computer and try again. (Error %2)")
                    .arg(d)
                    .arg(code)};
    default:
        return {tr("Quillon was unable to download the %1 from the %2. This could happen if the %3 is busy syncing "
                   "with another program, or there could be an unknown error.\n(Error %4)")
                    .arg(k, d, d)
                    .arg(code)};
    }
}

void FRWindow::displayDownloadError(int code)
{
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    showDownloadError(code, downloadKinds(deviceClass, mDevice && mDevice->hasiMessageCapability(),
                                          mDevice && mDevice->hasVoicemailCapability()));
}

void FRWindow::displayLoadError(int code, LoadKind failed)
{
    // Once the device's files have come, a failure is that one list's own (its database could
    // not be read): the others loaded, and the alert names only what is missing. Before, the
    // session's failure is every list's.
    if (mDevice && mDevice->mHaveBackups.load())
        showDownloadError(code, downloadKind(failed));
    else
        displayDownloadError(code);
}

void FRWindow::showDownloadError(int code, const QString &kinds)
{
    const QString deviceClass = mDevice ? mDevice->deviceClassOrDefault() : QStringLiteral("iPhone");
    const DownloadErrorText text =
        downloadErrorText(code, deviceClass, kinds, mDevice && mDevice->deviceReachable(), gSpace.load() != 0);
    VarnekLog("Error Message: %s (Error Code: %d)", qUtf8Printable(text.message), code);
    if (text.message.isEmpty() || gShowingError.load())
        return;
    // Only an alert the user sees counts as the connection's shown error: it is what holds
    // back the later load and the lists' own reports.
    if (mDevice)
        mDevice->setDisplayedDataError(true);
    gShowingError.store(true);
    FRInfoPanel::DidEnd didEnd;
    if (text.tryAgain) {
        didEnd = [this](QAbstractButton *, int number) {
            if (number == 2 && mDevice)
                loadData(mDevice->deviceInstance());
        };
    }
    FRInfoPanel *panel = FRInfoPanel::runOverWindow(this, tr("Unable to Download"), text.message, tr("OK"),
                                                    text.tryAgain ? tr("Try Again") : QString(), QString(), this,
                                                    didEnd, true);
    if (panel)
        panel->setObjectName(QStringLiteral("downloadErrorPanel"));
}
