// A peer in usbmuxd's place whose reply claims a gigabyte and then keeps sending, or holds a
// string with a NUL byte: the real backend's libraries never get to allocate or read it. Run as
// a program of its own, since the backend and the daemon's address are chosen once per process.

#include "TestHome.h"
#include "device/MobileDeviceFramework.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// A socket in the folder, listening where the libraries look for usbmuxd.
int listenInPlaceOfUsbmuxd(const QTemporaryDir &dir)
{
    const std::string path = QFile::encodeName(dir.path() + "/usbmuxd").toStdString();
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, path.c_str(), path.size() + 1);
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&name), sizeof name), 0);
    EXPECT_EQ(::listen(listening, 16), 0);
    ::setenv("USBMUXD_SOCKET_ADDRESS", ("UNIX:" + path).c_str(), 1);
    return listening;
}

// A server in usbmuxd's place: `answer` runs on a thread of its own for each connection. They
// all end with the server, which shuts its connections down and joins its threads: a thread
// left behind would write into the test's finished stack frame, and a later test's memory.
class MuxInPlace
{
public:
    explicit MuxInPlace(std::function<void(int peer)> answer)
        : mAnswer(std::move(answer)), mListening(listenInPlaceOfUsbmuxd(mDir))
    {
        mAccepting = std::thread([this] { serve(); });
    }
    ~MuxInPlace()
    {
        ::shutdown(mListening, SHUT_RDWR); // wakes the accept
        mAccepting.join();
        std::vector<std::thread> answering;
        {
            std::lock_guard lock(mLock);
            for (const int peer : mPeers)
                ::shutdown(peer, SHUT_RDWR);
            answering.swap(mAnswering);
        }
        for (std::thread &thread : answering)
            thread.join();
        ::close(mListening);
    }
    MuxInPlace(const MuxInPlace &) = delete;
    MuxInPlace &operator=(const MuxInPlace &) = delete;

private:
    void serve()
    {
        for (;;) {
            const int peer = ::accept(mListening, nullptr, nullptr);
            if (peer < 0 && errno == EINTR)
                continue;
            if (peer < 0)
                return;
            std::lock_guard lock(mLock);
            mPeers.push_back(peer);
            mAnswering.emplace_back([this, peer] {
                mAnswer(peer);
                std::lock_guard lock(mLock);
                mPeers.erase(std::find(mPeers.begin(), mPeers.end(), peer));
                ::close(peer);
            });
        }
    }

    QTemporaryDir mDir;
    const std::function<void(int)> mAnswer;
    const int mListening;
    std::thread mAccepting;
    std::mutex mLock;
    std::vector<int> mPeers;               // mLock; open until their thread ends
    std::vector<std::thread> mAnswering;   // mLock
};

// Answers every connection with a usbmuxd header of 1 GiB and then zeros, for as long as the
// other side reads them.
class HostileMux
{
public:
    uint64_t sent() const { return mSent.load(); }

private:
    void answer(int peer)
    {
        const uint32_t header[4] = {htole32(1u << 30), htole32(1), htole32(8), htole32(1)};
        std::vector<char> zeros(64 * 1024, 0);
        bool ok = ::send(peer, header, sizeof header, MSG_NOSIGNAL) == sizeof header;
        for (uint64_t total = 0; ok && total < (uint64_t(1) << 30); total += zeros.size()) {
            ok = ::send(peer, zeros.data(), zeros.size(), MSG_NOSIGNAL) == ssize_t(zeros.size());
            if (ok)
                mSent += zeros.size();
        }
    }

    std::atomic<uint64_t> mSent{0};
    MuxInPlace mMux{[this](int peer) { answer(peer); }}; // last: its threads end first
};

// Answers every connection's first request with the same bytes, then waits for the other side
// to hang up.
class ReplayingMux
{
public:
    explicit ReplayingMux(QByteArray reply) : mReply(std::move(reply)) {}

    int hungUp() const { return mHungUp.load(); }

private:
    void answer(int peer)
    {
        char request[4096];
        if (::recv(peer, request, sizeof request, 0) > 0 &&
            ::send(peer, mReply.constData(), size_t(mReply.size()), MSG_NOSIGNAL) == mReply.size()) {
            while (::recv(peer, request, sizeof request, 0) > 0) {
            }
            ++mHungUp;
        }
    }

    const QByteArray mReply;
    std::atomic<int> mHungUp{0};
    MuxInPlace mMux{[this](int peer) { answer(peer); }}; // last: its threads end first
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
