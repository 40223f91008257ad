// A peer in usbmuxd's place whose reply claims a gigabyte and then keeps sending, or holds a
// string with a NUL byte: the real backend's libraries never get to allocate or read it. Run as
// a program of its own, since the backend and the daemon's address are chosen once per process.

#include "TestHome.h"
#include "device/MobileDeviceFramework.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Listens where the libraries look for usbmuxd and serves each connection on a thread of its
// own, closing it when `serve` returns. Its threads end with it: the libraries keep connecting
// until the process ends, and a thread left behind would serve them from a dead object.
class MuxInPlace
{
public:
    explicit MuxInPlace(std::function<void(int)> serve) : mServe(std::move(serve))
    {
        const std::string path = QFile::encodeName(mDir.path() + "/usbmuxd").toStdString();
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
        mListening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(mListening, reinterpret_cast<sockaddr *>(&name), sizeof name), 0);
        EXPECT_EQ(::listen(mListening, 16), 0);
        ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path).c_str(), 1);
        mAccepting = std::thread([this] { accepting(); });
    }

    ~MuxInPlace()
    {
        // Wakes the accept and every served connection's blocking call.
        ::shutdown(mListening, SHUT_RDWR);
        mAccepting.join();
        ::close(mListening);
        std::lock_guard lock(mMutex);
        for (const int peer : mPeers)
            ::shutdown(peer, SHUT_RDWR);
        for (std::thread &serving : mServing)
            serving.join();
        for (const int peer : mPeers)
            ::close(peer);
    }

private:
    void accepting()
    {
        for (;;) {
            const int peer = ::accept4(mListening, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                return;
            std::lock_guard lock(mMutex);
            mPeers.push_back(peer);
            mServing.emplace_back([this, peer] {
                mServe(peer);
                ::shutdown(peer, SHUT_RDWR);
            });
        }
    }

    const std::function<void(int)> mServe;
    QTemporaryDir mDir;
    int mListening = -1;
    std::thread mAccepting;
    std::mutex mMutex; // guards mPeers and mServing
    std::vector<int> mPeers;
    std::vector<std::thread> mServing;
};

// Answers every connection with a usbmuxd header of 1 GiB and then zeros, for as long as the
// other side reads them.
class HostileMux
{
public:
    uint64_t sent() const { return mSent.load(); }

private:
    std::atomic<uint64_t> mSent{0};
    MuxInPlace mMux{[this](int peer) {
        const uint32_t header[4] = {htole32(1u << 30), htole32(1), htole32(8), htole32(1)};
        std::vector<char> zeros(64 * 1024, 0);
        bool ok = ::send(peer, header, sizeof header, MSG_NOSIGNAL) == sizeof header;
        for (uint64_t total = 0; ok && total < (uint64_t(1) << 30); total += zeros.size()) {
            ok = ::send(peer, zeros.data(), zeros.size(), MSG_NOSIGNAL) == ssize_t(zeros.size());
            if (ok)
                mSent += zeros.size();
        }
    }};
};

// Answers every connection's first request with the same bytes, then waits for the other side
// to hang up.
class ReplayingMux
{
public:
    explicit ReplayingMux(QByteArray reply) : mReply(std::move(reply)) {}

    int hungUp() const { return mHungUp.load(); }

private:
    const QByteArray mReply;
    std::atomic<int> mHungUp{0};
    MuxInPlace mMux{[this](int peer) {
        char request[4096];
        if (::recv(peer, request, sizeof request, 0) <= 0 ||
            ::send(peer, mReply.constData(), size_t(mReply.size()), MSG_NOSIGNAL) != mReply.size())
            return;
        while (::recv(peer, request, sizeof request, 0) > 0) {
        }
        ++mHungUp;
    }};
};

void noNotice(const AMDeviceNotificationCallbackInfo *, void *) {}

} // namespace

TEST(WireGuard, AReplyPastItsBoundNeverReachesTheLibraries)
{
    TestHome home;
    qunsetenv("QUILLON_SIM_DEVICES");
    HostileMux mux;
    ASSERT_TRUE(bindMobileDeviceFramework(QStringLiteral(MOBILEDEVICE_LIBRARY)));
    const long before = residentKiB();
    AMDeviceNotificationRef subscription = nullptr;
    // Asks usbmuxd for its devices at once; the answer is cut at its header.
    ASSERT_EQ(AMDeviceNotificationSubscribe(&noNotice, 0, 0, nullptr, &subscription), kAMDSuccess);
    EXPECT_LT(residentKiB() - before, 64 * 1024);
    EXPECT_LT(mux.sent(), uint64_t(64) << 20) << "the connection was cut, not read to its end";
    AMDeviceNotificationUnsubscribe(subscription);
}

// A reply whose message type holds a NUL byte (found by the realwire fuzz target, whose input
// it is: the first byte is the target's own): libplist's string getter would abort the program
// where the guard or libusbmuxd reads it. The guard cuts the connection instead, every time the
// library asks again.
TEST(WireGuard, AReplyHoldingANulByteNeverAbortsTheProgram)
{
    TestHome home;
    qunsetenv("QUILLON_SIM_DEVICES");
    QFile input(fixturePath(QStringLiteral("realdevice/fuzz/realwire/usbmuxd-string-with-nul")));
    ASSERT_TRUE(input.open(QIODevice::ReadOnly));
    ReplayingMux mux(input.readAll().mid(1));
    ASSERT_TRUE(bindMobileDeviceFramework(QStringLiteral(MOBILEDEVICE_LIBRARY)));
    AMDeviceNotificationRef subscription = nullptr;
    ASSERT_EQ(AMDeviceNotificationSubscribe(&noNotice, 0, 0, nullptr, &subscription), kAMDSuccess);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (mux.hungUp() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(mux.hungUp(), 2) << "the library asked again after its connection was cut";
    AMDeviceNotificationUnsubscribe(subscription);
}

// Without usbmuxd the libraries find none, as without the guard, and the program runs on while
// libusbmuxd keeps looking (a socket that took its connections and hung up at once once made it
// retry without pause until it overran select()'s descriptor set and aborted).
TEST(WireGuard, WithoutUsbmuxdTheProgramRunsOnWithoutDevices)
{
    TestHome home;
    qunsetenv("QUILLON_SIM_DEVICES");
    QTemporaryDir dir;
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:" + QFile::encodeName(dir.path() + "/no-usbmuxd"));
    ASSERT_TRUE(bindMobileDeviceFramework(QStringLiteral(MOBILEDEVICE_LIBRARY)));
    AMDeviceNotificationRef subscription = nullptr;
    ASSERT_EQ(AMDeviceNotificationSubscribe(&noNotice, 0, 0, nullptr, &subscription), kAMDSuccess);
    std::this_thread::sleep_for(std::chrono::seconds(6));
    AMDeviceNotificationUnsubscribe(subscription);
}
