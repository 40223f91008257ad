#include "ControllerRig.h"
#include "TestHome.h"

#include "device/DeviceTimings.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#if QUILLON_REAL_BACKEND
#include <QProcess>

#include <endian.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#endif

#include <gtest/gtest.h>

#if QUILLON_REAL_BACKEND

namespace {

QTemporaryDir *gServerDir = nullptr;
QProcess *gServer = nullptr;

QString serverSocket()
{
    return gServerDir->path() + QStringLiteral("/usbmuxd.sock");
}

// The server ends before its folder goes: it would go on writing into the folder while it is
// removed.
void stopServerAndRemoveFolder()
{
    gServer->kill();
    gServer->waitForFinished(10000);
    delete gServerDir;
    gServerDir = nullptr;
}

// The test device server, once per program.
QString startServerOnce()
{
    if (!gServerDir) {
        gServerDir = new QTemporaryDir;
        std::atexit(stopServerAndRemoveFolder);
        QDir().mkpath(gServerDir->path() + QStringLiteral("/devices"));
        gServer = new QProcess;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUILLON_SIM_DEVICES"), gServerDir->path() + QStringLiteral("/devices"));
        environment.insert(QStringLiteral("TMPDIR"), gServerDir->path());
        gServer->setProcessEnvironment(environment);
        gServer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        gServer->start(QStringLiteral(TEST_DEVICE_SERVER), {QStringLiteral("--socket"), serverSocket()});
        EXPECT_TRUE(gServer->waitForStarted(10000));
        // Its first line says it listens; the bound is only a safety net, far above a start on
        // a machine loaded to many times its cores (20 s was seen to pass there).
        EXPECT_TRUE(gServer->waitForReadyRead(scaledTimeoutMs(120000))) << "the test device server did not come up";
        qunsetenv("QUILLON_SIM_DEVICES");
        qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + serverSocket().toLocal8Bit());
    }
    return gServerDir->path() + QStringLiteral("/devices");
}

bool readExactly(int fd, char *buffer, size_t length)
{
    while (length > 0) {
        const ssize_t got = ::recv(fd, buffer, length, 0);
        if (got <= 0)
            return false;
        buffer += got;
        length -= size_t(got);
    }
    return true;
}

// The identifiers the server lists as attached, asked as usbmuxd's clients ask.
QStringList serverDevices()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = serverSocket().toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
    QStringList udids;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        const QByteArray body = PropertyList::toData(QVariantMap{{QStringLiteral("MessageType"), QStringLiteral("ListDevices")}},
                                                     PropertyList::Format::Xml);
        const uint32_t header[4] = {htole32(uint32_t(body.size() + 16)), htole32(1), htole32(8), htole32(1)};
        uint32_t reply[4] = {};
        if (::send(fd, header, sizeof header, MSG_NOSIGNAL) == sizeof header
            && ::send(fd, body.constData(), size_t(body.size()), MSG_NOSIGNAL) == body.size()
            && readExactly(fd, reinterpret_cast<char *>(reply), sizeof reply) && le32toh(reply[0]) >= 16
            && le32toh(reply[0]) < (1u << 24)) {
            QByteArray answer(qsizetype(le32toh(reply[0]) - 16), '\0');
            if (readExactly(fd, answer.data(), size_t(answer.size()))) {
                const QVariantMap map = PropertyList::fromData(answer).value_or(QVariant()).toMap();
                for (const QVariant &entry : map.value(QStringLiteral("DeviceList")).toList())
                    udids << entry.toMap().value(QStringLiteral("Properties")).toMap().value(QStringLiteral("SerialNumber")).toString();
            }
        }
    }
    ::close(fd);
    return udids;
}

} // namespace

SimFolder::SimFolder()
{
    mRoot = startServerOnce();
}

SimFolder::~SimFolder()
{
    // The next rig may attach a device of the same folder and identifier: this one's must be
    // gone from the server first, or the server could take the new folder for the old device.
    for (const QString &name : QDir(mRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        detach(name);
    QElapsedTimer timer;
    timer.start();
    while (!serverDevices().isEmpty() && timer.elapsed() < 20000)
        QThread::msleep(20);
}

#else

SimFolder::SimFolder()
{
    mRoot = mDir.path();
    mHadPrevious = qEnvironmentVariableIsSet("QUILLON_SIM_DEVICES");
    mPrevious = qgetenv("QUILLON_SIM_DEVICES");
    qputenv("QUILLON_SIM_DEVICES", mDir.path().toUtf8());
}

SimFolder::~SimFolder()
{
    if (mHadPrevious)
        qputenv("QUILLON_SIM_DEVICES", mPrevious);
    else
        qunsetenv("QUILLON_SIM_DEVICES");
}

#endif

void SimFolder::attach(const QString &folder, const QString &name, const QString &uid, bool wifi,
                       const QVariantMap &settings)
{
    auto fixture = PropertyList::fromFile(fixturePath(QStringLiteral("controller/phone.plist")));
    ASSERT_TRUE(fixture.has_value());
    QVariantMap device = fixture->toMap();
    QVariantMap values = device.value(QStringLiteral("Values")).toMap();
    values.insert(QStringLiteral("DeviceName"), name);
    values.insert(QStringLiteral("UniqueDeviceID"), uid);
    for (auto it = settings.begin(); it != settings.end(); ++it)
        device.insert(it.key(), it.value());
    device.insert(QStringLiteral("Values"), values);
    device.insert(QStringLiteral("Interface"), wifi ? QStringLiteral("Wi-Fi") : QStringLiteral("USB"));

    // Built beside the folder the library watches, then moved in whole.
    const QString staging = mStaging.path() + QStringLiteral("/") + folder;
    QDir(staging).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(staging + QStringLiteral("/media")));
    ASSERT_TRUE(PropertyList::toFile(device, staging + QStringLiteral("/device.plist"),
                                     PropertyList::Format::Xml));
    ASSERT_TRUE(QDir().rename(staging, mRoot + QLatin1Char('/') + folder));
}

void SimFolder::detach(const QString &folder)
{
    const QString gone = mStaging.path() + QStringLiteral("/gone-") + folder;
    QDir(gone).removeRecursively();
    ASSERT_TRUE(QDir().rename(mRoot + QLatin1Char('/') + folder, gone));
    QDir(gone).removeRecursively();
}

void SimFolder::setAway(const QString &folder, bool away)
{
    const QString marker = mRoot + QLatin1Char('/') + folder + QStringLiteral("/away");
    if (away) {
        QFile file(marker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    } else {
        ASSERT_TRUE(QFile::remove(marker));
    }
}

void SimFolder::setFaults(const QString &folder, const QVariantMap &faults)
{
    const QString path = mRoot + QLatin1Char('/') + folder + QStringLiteral("/faults.plist");
    if (faults.isEmpty()) {
        QFile::remove(path);
        return;
    }
    ASSERT_TRUE(PropertyList::toFile(faults, path, PropertyList::Format::Xml));
}

void spin(int ms)
{
    // Paced against the device timings, so never stretched like a test's time limit.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

ControllerRig::ControllerRig()
{
    deviceTimings().reset();
    // Long enough that the tests decide when the choice runs; short where a test waits.
    deviceTimings().startupChoiceMs = 60000;
    deviceTimings().connectRetryMs = 20;
    deviceTimings().reloadAfterReturnMs = 30;
    deviceTimings().tryAgainMs = 10;
    deviceTimings().mediaAppSettleMs = 10;
    deviceTimings().wakeupIntervalMs = 50;
    deviceTimings().freeSpaceIntervalMs = 50;
    UserDefaults::standard().setBool(true, QStringLiteral("DEBUG_LOG"));
    VarnekLogger::createDefaultLoggerToFile(true, false);
}

ControllerRig::~ControllerRig()
{
    stop();
    deviceTimings().reset();
}

void ControllerRig::start(bool useWifi)
{
    UserDefaults::standard().setBool(useWifi, QStringLiteral("USE_WIFI"));
    controller = std::make_unique<AppController>();
    controller->setWindow(&window);
    controller->awakeFromNib();
    controller->setupiPhone();
    ASSERT_TRUE(waitUntil([this] { return window.count(QStringLiteral("loadArchiveWindows")) > 0; }));
}

void ControllerRig::stop()
{
    if (!controller)
        return;
    controller->closeConnections(true);
    controller.reset();
    // Hand-overs queued by the last run die with its context; let them go.
    QCoreApplication::processEvents();
}

bool ControllerRig::waitForConnection(const QString &uid, int timeoutMs)
{
    // Read as the window reads it: the set-up tells the window once its connections are
    // open, and the device's state is atomic or under a leaf lock of its own. The device lock
    // is the program's to take: the main thread only ever tries it.
    return waitUntil([&] {
        if (!controller->deviceReachable() || controller->connectedDeviceID() != uid)
            return false;
        // The window heard of the set-up after it last showed "Starting up...".
        qsizetype starting = -1, setUp = -1;
        for (qsizetype i = 0; i < window.calls.size(); ++i) {
            if (window.calls[i].text == QLatin1String("Starting up..."))
                starting = i;
            if (window.calls[i].name == QLatin1String("setupDevice"))
                setUp = i;
        }
        return setUp > starting && starting >= 0;
    }, timeoutMs);
}

bool ControllerRig::hasConnection(bool whole) const
{
    bool open = false;
    underDeviceLock([&] { open = (whole ? controller->mConn2 : controller->mConn) != nullptr; });
    return open;
}

void ControllerRig::underDeviceLock(const std::function<void()> &read) const
{
    // As the program's main thread takes it: by a try, turning the event loop until a worker
    // lets go (a worker holds it for one request at a time).
    const bool held = waitUntil([&] {
        std::unique_lock lock(controller->mLock, std::try_to_lock);
        if (!lock.owns_lock())
            return false;
        read();
        return true;
    });
    EXPECT_TRUE(held) << "the device lock stayed held";
}

ConnectedDeviceEntry ControllerRig::entry(const QString &uid, int interfaceType) const
{
    for (const ConnectedDeviceEntry &entry : controller->connectedDevices())
        if (entry.uid() == uid && entry.interfaceType() == interfaceType)
            return entry;
    return {};
}

QString ControllerRig::logText() const
{
    VarnekLogger *logger = gMainLogger.load();
    if (!logger)
        return {};
    logger->flush();
    QFile file(logger->logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}
