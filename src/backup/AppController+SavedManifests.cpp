// The device controller's part in saved manifests: moving manifests that older versions kept
// in the user defaults out into files, and writing the manifest a session left behind.

#include "device/AppController.h"

#include "backup/BackupSessionState.h"
#include "backup/SavedManifest.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/DataLocks.h"
#include "shell/VarnekLogger.h"

void AppController::moveMDatasToFiles()
{
    VarnekLog("Checking for mDatas");
    UserDefaults &defaults = UserDefaults::standard();
    const QVariant stored = defaults.objectForKey(QStringLiteral("mDatas20b"));
    if (!stored.isValid())
        return;
    const QVariantMap mDatas = stored.toMap();
    bool allMoved = true;
    for (auto it = mDatas.cbegin(); it != mDatas.cend(); ++it) {
        const QByteArray data = it.value().toByteArray();
        if (data.isEmpty())
            continue;
        VarnekLog("Moving manifest to file for %s", qUtf8Printable(it.key()));
        // A key that cannot name a file (or a write that fails) is logged and dropped with
        // the rest: it never leads out of the archive folder.
        if (!SavedManifest::saveMData(data, it.key()))
            allMoved = allMoved && !isUsableDeviceID(it.key());
    }
    // Kept when a good manifest could not be written, so the next start tries again.
    if (allMoved) {
        defaults.removeObject(QStringLiteral("mDatas20b"));
        defaults.synchronize();
    }
    VarnekLog("Done checking for mDatas");
}

void AppController::saveManifestToPrefs()
{
    // saveLock only hands the manifest over: the main thread takes it (an archive's opening),
    // so a large manifest is serialised and written outside it. Saves still happen one at a
    // time, in the order the sessions left them.
    static std::mutex saving; // a leaf, never taken on the main thread
    std::lock_guard oneAtATime(saving);
    std::optional<QVariantMap> manifest;
    QString target;
    {
        std::lock_guard lock(saveLock);
        if (!gManifestDictSaving || gTargetIDSaving.isEmpty())
            return;
        manifest = std::move(gManifestDictSaving);
        gManifestDictSaving.reset();
        target = gTargetIDSaving;
        gTargetIDSaving.clear();
    }
    VarnekLog("saving manifest for %s", qUtf8Printable(target));
    QString error;
    const QByteArray data = PropertyList::toData(*manifest, PropertyList::Format::Binary, &error);
    if (!data.isEmpty()) {
        VarnekLog("saved manifest serialised for %s", qUtf8Printable(target));
        SavedManifest::saveMData(data, target);
    } else {
        VarnekLog("couldn't serialise the manifest: %s", qUtf8Printable(error));
    }
    std::lock_guard lock(saveLock);
    mCreatedAMRDB.remove(target);
    mCreatedNotesDB.remove(target);
}
