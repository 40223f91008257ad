// The camera link through the real backend. libgphoto2's folder-backed camera stands in for
// the phone's USB camera (QUILLON_CAMERA_STANDINS names where the stand-ins are, one folder
// per device identifier); the device itself is served by the test device server. The
// controller's own set-up opens the camera, and photos are deleted on the device through it.

#include "ChildChecks.h"
#include "ControllerRig.h"
#include "RefusedThreads.h"

#include "device/DeviceTimings.h"
#include "media/CameraLink.h"
#include "device/AppController.h"
#include "media/FRPhotoInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

FRPhotoInfoPtr photoAt(const QString &origFile)
{
    return FRPhotoInfo::infoWithInfo(
        {{PhotoKey::OrigFile, origFile},
         {PhotoKey::FileName, origFile.mid(origFile.lastIndexOf(QLatin1Char('/')) + 1)}});
}

// Threads of this process whose name is `name` (the camera backend names its own).
int threadsNamed(const QByteArray &name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A phone with camera files whose camera, when `withCamera`, is the stand-in of its media area.
struct RealCameraRig {
    explicit RealCameraRig(bool withCamera)
    {
        qputenv("QUILLON_CAMERA_STANDINS", standins.path().toUtf8());
        deviceTimings().startupChoiceMs = 50;
        CameraLink::refreshDelayMs = 10;
        rig.sim.attach("phone", "Phone", "uid-phone", false);
        for (const QString &file : {QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"),
                                    QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"),
                                    QStringLiteral("DCIM/101APPLE/IMG_0001.JPG")})
            EXPECT_TRUE(writeFile(media(file), file.toUtf8()));
        if (withCamera) {
            EXPECT_TRUE(QFile::link(rig.sim.root() + QStringLiteral("/phone/media"),
                                    standins.path() + QStringLiteral("/uid-phone")));
        }
        rig.start();
        link().setRefreshHandler([this] { ++refreshes; });
        EXPECT_TRUE(rig.waitForConnection("uid-phone"));
    }
    ~RealCameraRig()
    {
        CameraLink::refreshDelayMs = 500;
        qunsetenv("QUILLON_CAMERA_STANDINS");
    }

    QString media(const QString &relative) const
    {
        return rig.sim.root() + QStringLiteral("/phone/media/") + relative;
    }
    CameraLink &link() { return CameraLink::of(*rig.controller); }

    QTemporaryDir standins;
    ControllerRig rig;
    int refreshes = 0;
};

} // namespace

TEST(RealCamera, PhotosAreDeletedOnThePhoneThroughItsCamera)
{
    RealCameraRig camera(true);
    ASSERT_TRUE(waitUntil([&] { return camera.link().cameraReady(); }, 20000));
    const int code =
        camera.link().deletePhotosUsingPTP({photoAt(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG")),
                                            photoAt(QStringLiteral("DCIM/101APPLE/IMG_0001.JPG"))});
    EXPECT_EQ(code, 0);
    // Both deletions confirmed by the camera, so the photo list reloads.
    ASSERT_TRUE(waitUntil([&] { return camera.refreshes == 1; }, 10000));
    EXPECT_FALSE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
    EXPECT_FALSE(QFile::exists(camera.media(QStringLiteral("DCIM/101APPLE/IMG_0001.JPG"))));
    // The same name in the other folder stays.
    EXPECT_TRUE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG"))));
    EXPECT_TRUE(camera.link().filesToDelete().isEmpty());

    // A photo taken on the phone meanwhile marks the list for reloading.
    camera.link().setPhotosDirty(false);
    ASSERT_TRUE(writeFile(camera.media(QStringLiteral("DCIM/101APPLE/IMG_0009.JPG")), "new"));
    EXPECT_TRUE(waitUntil([&] { return camera.link().photosDirty(); }, 10000));

    // The phone unplugged: its camera goes with it.
    camera.rig.sim.detach("phone");
    EXPECT_TRUE(waitUntil([&] { return !camera.link().cameraReady(); }, 10000));
}

TEST(RealCamera, APhoneWithoutACameraNeverOffersDeletion)
{
    RealCameraRig camera(false);
    spin(1500);
    EXPECT_FALSE(camera.link().cameraReady());
    EXPECT_EQ(
        camera.link().deletePhotosUsingPTP({photoAt(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))}),
        CameraLink::kPTPNoMediaFiles);
    EXPECT_TRUE(QFile::exists(camera.media(QStringLiteral("DCIM/100APPLE/IMG_0002.JPG"))));
}

// The program quits right after a phone came, while its camera is still looked for (over
// USB through libgphoto2, no stand-in): the quit waits for that look. A process that ends
// under a thread inside libgphoto2, which unloads its drivers as it goes, can crash on its
// way out.
TEST(RealCamera, AQuitWhileThePhonesCameraIsLookedForLeavesNoCameraThreadRunning)
{
    qunsetenv("QUILLON_CAMERA_STANDINS");
    ControllerRig rig;
    deviceTimings().startupChoiceMs = 50;
    rig.sim.attach("phone", "Phone", "uid-phone", false);
    rig.start();
    ASSERT_TRUE(rig.waitForConnection("uid-phone"));
    rig.stop();
    EXPECT_EQ(threadsNamed("camera finder"), 0);
    EXPECT_EQ(threadsNamed("camera session"), 0);
}

TEST(RealCamera, AQuitWithTheCamerasSessionOpenLeavesNoCameraThreadRunning)
{
    RealCameraRig camera(true);
    ASSERT_TRUE(waitUntil([&] { return camera.link().cameraReady(); }, 20000));
    EXPECT_EQ(threadsNamed("camera session"), 1);
    camera.rig.stop();
    EXPECT_EQ(threadsNamed("camera session"), 0);
}

namespace {

// The phone's camera is open (its session thread runs); then the system refuses every new
// thread and the person switches to another phone. Runs in a child process and ends it: 0 when
// the first phone's camera was released all the same (on the spot: its session thread ended,
// though that phone is still attached), else 1 with what went wrong.
[[noreturn]] void switchedOnceThreadsAreRefused()
{
    ChildChecks check;
    {
        RealCameraRig camera(true);
        check(waitUntil([&] { return camera.link().cameraReady(); }, 20000), "the camera is ready");
        check(threadsNamed("camera session") == 1, "the camera's session runs");
        camera.rig.sim.attach("other", "Other", "uid-other", false);
        AppController &controller = *camera.rig.controller;
        const auto other = [&] {
            for (const ConnectedDeviceEntry &entry : controller.connectedDevices())
                if (entry.uid() == QLatin1String("uid-other"))
                    return entry;
            return ConnectedDeviceEntry();
        };
        check(waitUntil([&] { return !other().isNull() && threadsNamed("camera finder") == 0; }, 20000),
              "the other phone is listed, its camera looked for");
        if (!refuseNewThreads()) {
            std::fprintf(stderr, "cannot refuse threads here\n");
            std::_Exit(0);
        }
        controller.switchToDevice(other());
        check(waitUntil([&] { return !camera.link().cameraReady() && !camera.link().browser(); }, 20000),
              "the first phone's camera is let go");
        check(threadsNamed("camera session") == 0, "the released browser's session thread ended");
        check.end();
    }
}

} // namespace

TEST(RealCamera, ASwitchWhenNoThreadCanStartStillReleasesTheCamera)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(switchedOnceThreadsAreRefused(), ::testing::ExitedWithCode(0), "");
}
