// The camera link over simulated devices, started by the device set-up itself: which camera
// is opened, deletions with every result code, their confirmation (or its absence), the
// dirty mark, and the removal of orphaned originals.

#include "ControllerRig.h"
#include "FilesRig.h"
#include "MainThreadLockCheck.h"
#include "PhotoFixtures.h"
#include "TestWait.h"

#include "device/AskedFor.h"
#include "device/DeviceTimings.h"
#include "device/FileAccessSupport.h"
#include "media/CameraLink.h"
#include "media/FRPhotoInfo.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <thread>

#include <gtest/gtest.h>

using namespace PhotoFixtures;

namespace {

FRPhotoInfoPtr photoAt(const QString &origFile, int burst = 0, bool orphan = false)
{
    QVariantMap info{{PhotoKey::OrigFile, origFile},
                     {PhotoKey::FileName, origFile.mid(origFile.lastIndexOf(QLatin1Char('/')) + 1)}};
    if (burst)
        info.insert(PhotoKey::Burst, burst);
    if (orphan)
        info.insert(PhotoKey::Orphan, true);
    return FRPhotoInfo::infoWithInfo(info);
}

// A device "Phone" with camera files, connected through the start-up choice.
struct CameraRig
{
    explicit CameraRig(const QStringList &files, const QVariantMap &camera = {})
    {
        deviceTimings().startupChoiceMs = 50;
        CameraLink::refreshDelayMs = 10;
        CameraLink::deleteWaitMs = 300;
        QVariantMap settings;
        if (!camera.isEmpty())
            settings.insert(QStringLiteral("Camera"), camera);
        MainThreadLockWaits::clear();
        rig.sim.attach("phone", "Phone", "uid-phone", false, settings);
        for (const QString &file : files)
            EXPECT_TRUE(writeFile(media(file), file.toUtf8()));
        rig.start();
        link().setRefreshHandler([this] { ++refreshes; });
        EXPECT_TRUE(rig.waitForConnection("uid-phone"));
    }

    QString media(const QString &relative) const { return rig.sim.root() + QStringLiteral("/phone/media/") + relative; }
    ~CameraRig()
    {
        // The camera's deletions and refreshes never make the main thread wait for the device
        // lock, the test's own calls included.
        expectNoMainThreadLockWaits();
        CameraLink::refreshDelayMs = 500;
        CameraLink::deleteWaitMs = 15000;
    }
    CameraLink &link() { return CameraLink::of(*rig.controller); }
    bool waitForReady() { return waitUntil([this] { return link().cameraReady(); }); }

    ControllerRig rig;
    int refreshes = 0;
};

const QStringList kFiles{QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"), QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"),
                         QStringLiteral("DCIM/101APPLE/IMG_0001.JPG"), QStringLiteral("DCIM/101APPLE/IMG_0003.JPG")};

} // namespace

TEST(PhotoCamera, ThreePhotosOneWithoutACameraFile)
{
    CameraRig camera(kFiles);
    ASSERT_TRUE(camera.waitForReady());
    const int code = camera.link().deletePhotosUsingPTP(
        {photoAt(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")), photoAt(QStringLiteral("DCIM/100APPLE/IMG_0404.JPG")),
         photoAt(QStringLiteral("DCIM/101APPLE/IMG_0001.JPG"))});
    EXPECT_EQ(code, CameraLink::kPTPMissed);
    EXPECT_EQ(gNumMissed.load(), 1);
    // Both confirmed, so the list reloads: the window's wait ends.
    ASSERT_TRUE(waitUntil([&] { return camera.refreshes == 1; }));
    EXPECT_FALSE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
    EXPECT_FALSE(QFile::exists(camera.media(QStringLiteral("DCIM/101APPLE/IMG_0001.JPG"))));
    // The same name in the other folder stays.
    EXPECT_TRUE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    EXPECT_TRUE(camera.link().filesToDelete().isEmpty());
    EXPECT_TRUE(camera.rig.logText().contains(QStringLiteral("Refreshing photo list")));
}

TEST(PhotoCamera, MatchingByFolderThenByAUniqueName)
{
    const struct
    {
        const char *name;
        QStringList photos;
        int burst;
        int code;
        QStringList gone;
    } cases[] = {
        {"folder path", {"DCIM/100APPLE/IMG_0001.JPG"}, 0, 0, {"DCIM/100APPLE/IMG_0001.JPG"}},
        {"a unique name in another folder", {"DCIM/999APPLE/IMG_0003.JPG"}, 0, 0, {"DCIM/101APPLE/IMG_0003.JPG"}},
        {"a name in two folders", {"DCIM/999APPLE/IMG_0001.JPG"}, 0, CameraLink::kPTPMissed, {}},
        {"a partial folder name", {"DCIM/X100APPLE/IMG_0001.JPG"}, 0, CameraLink::kPTPMissed, {}},
        {"an unpicked burst frame missed", {"DCIM/100APPLE/IMG_0002.JPG", "DCIM/100APPLE/IMG_0777.JPG"}, 2,
         CameraLink::kPTPMissedBurst, {"DCIM/100APPLE/IMG_0002.JPG"}},
        {"a picked burst frame missed", {"DCIM/100APPLE/IMG_0777.JPG"}, 16, CameraLink::kPTPMissed, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CameraRig camera(kFiles);
        ASSERT_TRUE(camera.waitForReady());
        QList<FRPhotoInfoPtr> photos;
        for (const QString &path : c.photos)
            photos << photoAt(path, c.burst);
        EXPECT_EQ(camera.link().deletePhotosUsingPTP(photos), c.code);
        if (!c.gone.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return camera.refreshes == 1; }));
        }
        for (const QString &file : kFiles)
            EXPECT_EQ(QFile::exists(camera.media(file)), !c.gone.contains(file)) << qPrintable(file);
    }
}

TEST(PhotoCamera, NothingListedOrCatalogueIncomplete)
{
    {
        CameraRig camera({});
        ASSERT_TRUE(camera.waitForReady());
        EXPECT_EQ(camera.link().deletePhotosUsingPTP({photoAt(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))}),
                  CameraLink::kPTPNoMediaFiles);
    }
    {
        CameraRig camera(kFiles, {{QStringLiteral("CatalogPercent"), 99}});
        ASSERT_TRUE(camera.waitForReady());
        EXPECT_EQ(camera.link().deletePhotosUsingPTP({photoAt(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))}),
                  CameraLink::kPTPCatalogIncomplete);
        EXPECT_TRUE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    }
}

TEST(PhotoCamera, AnUnconfirmedDeletionEndsAtTheBound)
{
    CameraRig camera(kFiles);
    ASSERT_TRUE(camera.waitForReady());
    camera.rig.sim.setFaults("phone", {{QStringLiteral("FailCalls"),
                                        QVariantList{QVariantMap{{QStringLiteral("EntryPoint"),
                                                                  QStringLiteral("ICCameraDeleteFiles")},
                                                                 {QStringLiteral("Call"), 1}}}}});
    EXPECT_EQ(camera.link().deletePhotosUsingPTP({photoAt(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))}), 0);
    EXPECT_EQ(camera.link().filesToDelete(), QStringList{QStringLiteral("100APPLE/IMG_0001.JPG")});
    ASSERT_TRUE(waitUntil([&] { return camera.refreshes == 1; }));
    EXPECT_TRUE(camera.link().filesToDelete().isEmpty());
    EXPECT_TRUE(camera.rig.logText().contains(QStringLiteral("No confirmation of 1 photo deletions")));
}

// The program quits while a phone is being set up: its media-area service is held (the phone
// does not answer yet) after the set-up took the device for its connection. The set-up links
// the camera once the connection is made, after the controller began to go; that link goes
// with the controller: one left behind would bring its camera notices to a controller that is
// gone. A controller made anew in the same place shows it, having no camera link of its own.
TEST(PhotoCamera, AQuitDuringASetUpLeavesNoCameraLinkBehind)
{
    ControllerRig rig;
    deviceTimings().startupChoiceMs = 50;
    rig.sim.attach("phone", "Phone", "uid-phone", false);
    rig.sim.setFaults("phone", {{"HeldServices", QVariantList{QStringLiteral("com.apple.afc")}}});
    UserDefaults::standard().setBool(false, QStringLiteral("USE_WIFI"));
    std::optional<AppController> controller(std::in_place);
    AppController *const first = &*controller;
    controller->setWindow(&rig.window);
    controller->awakeFromNib();
    controller->setupiPhone();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(rig.sim.root() + QStringLiteral("/phone/held")); }, 20000));

    // The phone answers once the controller has begun to go (the quit's last step).
    std::thread answer([&] {
        while (gSharedAppController.load() == first)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        rig.sim.setFaults("phone", {});
    });
    // The quit, as the program ends: the connections closed, then the controller destroyed.
    controller->closeConnections(true);
    controller.reset();
    answer.join();
    controller.emplace();
    spin(100);
    EXPECT_EQ(CameraLink::of(*controller).browser(), nullptr);
}

TEST(PhotoCamera, OnlyTheDevicesOwnCameraIsOpened)
{
    CameraRig camera(kFiles, {{QStringLiteral("Name"), QStringLiteral("Someone Else's Camera")}});
    ASSERT_TRUE(waitUntil([&] { return camera.rig.logText().contains(QStringLiteral("was not opened")); }));
    EXPECT_FALSE(camera.link().cameraReady());
    EXPECT_EQ(camera.link().deletePhotosUsingPTP({photoAt(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))}),
              CameraLink::kPTPNoMediaFiles);
    EXPECT_TRUE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
}

TEST(PhotoCamera, NewPhotosMarkTheListDirtyOnlyWithAFullCatalogue)
{
    for (const int percent : {100, 50}) {
        SCOPED_TRACE(percent);
        CameraRig camera(kFiles, {{QStringLiteral("CatalogPercent"), percent}});
        ASSERT_TRUE(waitUntil([&] { return camera.rig.logText().contains(QStringLiteral("became ready")); }));
        // As the window does when it reloads the list.
        camera.link().setPhotosDirty(false);
        ASSERT_TRUE(writeFile(camera.media(QStringLiteral("DCIM/102APPLE/IMG_0900.JPG")), "new"));
        ASSERT_TRUE(waitUntil([&] {
            return camera.rig.logText().contains(QStringLiteral("Camera item added: 102APPLE/IMG_0900.JPG"));
        }));
        EXPECT_EQ(camera.link().photosDirty(), percent == 100);
    }
}

TEST(PhotoCamera, CameraPaths)
{
    EXPECT_EQ(CameraLink::concatenatePath({QStringLiteral("100APPLE")}, QStringLiteral("IMG_1.JPG")),
              QStringLiteral("100APPLE/IMG_1.JPG"));
    EXPECT_EQ(CameraLink::concatenatePath({QStringLiteral("800AAAAA")}, QStringLiteral("IMG_1.JPG")),
              QStringLiteral("100APPLE/IMG_1.JPG"));
    EXPECT_EQ(CameraLink::concatenatePath({}, QStringLiteral("IMG_1.JPG")), QString());
}

// The camera deletes, and the orphans' removal, for the phone and connection they were asked
// of: on a worker pinned to an earlier connection of the phone (another phone holds the same
// camera names) nothing goes, nor after a Cancel; pinned to this one, the deletion is asked.
TEST(PhotoCamera, ADeletionGoesOnlyToThePhoneItWasAskedOfAndStopsAtItsCancel)
{
    CameraRig camera(kFiles);
    ASSERT_TRUE(camera.waitForReady());
    const QList<FRPhotoInfoPtr> photos{photoAt(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))};
    const QList<FRPhotoInfoPtr> orphans{photoAt(QStringLiteral("DCIM/101APPLE/IMG_0003.JPG"), 0, true)};
    const auto onWorker = [&](const AskedFor &asked) {
        int code = 0;
        int removed = 0;
        std::thread([&] {
            const FileAccess::PinnedTo pin(asked);
            removed = camera.link().deleteOrphans(orphans);
            code = camera.link().deletePhotosUsingPTP(photos);
        }).join();
        return std::make_pair(code, removed);
    };
    AskedFor earlier = AskedFor::now(*camera.rig.controller);
    earlier.device -= 1;
    EXPECT_EQ(onWorker(earlier), std::make_pair(int(AppController::kFileNoConnection), 0));
    AskedFor cancelled = AskedFor::now(*camera.rig.controller);
    cancelled.stop = std::make_shared<std::atomic<bool>>(true);
    EXPECT_EQ(onWorker(cancelled), std::make_pair(int(AppController::kFileStopped), 0));
    EXPECT_TRUE(camera.link().filesToDelete().isEmpty());
    for (const QString &file : kFiles)
        EXPECT_TRUE(QFile::exists(camera.media(file))) << qPrintable(file);

    EXPECT_EQ(onWorker(AskedFor::now(*camera.rig.controller)), std::make_pair(0, 1));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))); }));
    EXPECT_FALSE(QFile::exists(camera.media(QStringLiteral("DCIM/101APPLE/IMG_0003.JPG"))));
    EXPECT_TRUE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
}

TEST(PhotoCamera, OrphansAreRemovedFromTheMediaAreaInWholeFilesystemMode)
{
    FilesRig files({{QStringLiteral("WholeFilesystem"), true}});
    // The same relative path in the whole filesystem's root must stay.
    ASSERT_TRUE(writeFile(files.media(QStringLiteral("DCIM/100APPLE/IMG_0010.JPG")), "orphan"));
    ASSERT_TRUE(writeFile(files.device(QStringLiteral("filesystem/DCIM/100APPLE/IMG_0010.JPG")), "system"));
    ASSERT_TRUE(writeFile(files.media(QStringLiteral("DCIM/100APPLE/IMG_0011.JPG")), "kept"));
    ASSERT_TRUE(QDir().mkpath(files.media(QStringLiteral("DCIM/100APPLE/Folder"))));
    ASSERT_TRUE(QDir().mkpath(files.device(QStringLiteral("filesystem/private/var/mobile"))));
    UserDefaults::standard().setBool(true, QStringLiteral("ADVANCED_MODE"));
    files.window.mode = DeviceFilesWindow::Mode::Files;
    ASSERT_TRUE(files.connect());
    ASSERT_TRUE(files.controller->afc2Mode());
    const QList<FRPhotoInfoPtr> photos{
        photoAt(QStringLiteral("DCIM/100APPLE/IMG_0010.JPG"), 0, true),
        photoAt(QStringLiteral("DCIM/100APPLE/IMG_0011.JPG"), 0, false), // not an orphan
        photoAt(QStringLiteral("DCIM/100APPLE/Folder"), 0, true),
        photoAt(QStringLiteral("DCIM/100APPLE/../100APPLE/IMG_0011.JPG"), 0, true),
        photoAt(QStringLiteral("/DCIM/100APPLE/IMG_0011.JPG"), 0, true),
        photoAt(QString(), 0, true),
        photoAt(QStringLiteral("."), 0, true),
    };
    // On a worker naming the phone, as the window's Delete removes them: the removal holds the
    // device lock for each request, which the main thread never waits for.
    CameraLink &link = CameraLink::of(*files.controller);
    const AskedFor asked = AskedFor::now(*files.controller);
    int removed = 0;
    {
        const MainThreadLockCheck check;
        std::thread([&] {
            const FileAccess::PinnedTo pin(asked);
            removed = link.deleteOrphans(photos);
        }).join();
    }
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(QFile::exists(files.media(QStringLiteral("DCIM/100APPLE/IMG_0010.JPG"))));
    EXPECT_TRUE(QFile::exists(files.device(QStringLiteral("filesystem/DCIM/100APPLE/IMG_0010.JPG"))));
    EXPECT_TRUE(QFile::exists(files.media(QStringLiteral("DCIM/100APPLE/IMG_0011.JPG"))));
    EXPECT_TRUE(QFileInfo(files.media(QStringLiteral("DCIM/100APPLE/Folder"))).isDir());
}
