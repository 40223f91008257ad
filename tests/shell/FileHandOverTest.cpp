// Files given to a second start reach the running copy: the command line's files as absolute
// paths with their own bytes, a round trip over the hand-over socket with a name that is not
// UTF-8, and messages
// that are refused whole (no magic, a relative path, too many files, a sender that never
// finishes), after which the listener still takes the next one.

#include "TestHome.h"
#include "TestWait.h"
#include "shell/FileHandOver.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ArgumentCase
{
    const char *name;
    QStringList arguments;
    QStringList files;
};

// A sender that writes `bytes` as they are, then closes; the connection, or -1.
int connectRaw(const QString &folder)
{
    const QByteArray name = FileHandOver::socketName(folder);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(FileHandOver, CommandLineFilesBecomeAbsolutePaths)
{
    const ArgumentCase cases[] = {
        {"options are not files", {"-respawn", "--platform", "a.txt"}, {"/work/dir/a.txt"}},
        {"absolute paths stay", {"/tmp/x/../y.pdf"}, {"/tmp/y.pdf"}},
        {"file URLs become paths", {"file:///tmp/with%20space.txt"}, {"/tmp/with space.txt"}},
        {"other URLs are not files", {"https://example.com/a.txt"}, {}},
        {"a file of another computer is not this one's", {"file://elsewhere/tmp/a.txt"}, {}},
        {"nothing", {}, {}},
    };
    for (const ArgumentCase &test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(FileHandOver::filesFromArguments(test.arguments, "/work/dir"), test.files);
    }
}

// The system gives names as bytes: each keeps its own, wherever it comes from, and one that
// is not UTF-8 is told apart from the file whose name it decodes to.
TEST(FileHandOver, NamesKeepTheirBytes)
{
    const struct
    {
        const char *name;
        QByteArray argument;
        QByteArray folder;
        QByteArray path;
    } cases[] = {
        {"a relative name", "caf\xe9.txt", "/work/dir", "/work/dir/caf\xe9.txt"},
        {"in a folder whose name is not UTF-8", "../a.txt", "/work/d\xefr/sub", "/work/d\xefr/a.txt"},
        {"an escaped byte of a file URL", "file:///tmp/caf%E9.txt", "/", "/tmp/caf\xe9.txt"},
        {"a byte of a file URL left unescaped", "file:///tmp/caf\xe9.txt", "/", "/tmp/caf\xe9.txt"},
        {"UTF-8", "/tmp/caf\xc3\xa9.txt", "/", "/tmp/caf\xc3\xa9.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QByteArray> paths = FileHandOver::pathsFromArguments({c.argument}, c.folder);
        EXPECT_EQ(paths, QList<QByteArray>{c.path});
        const FileHandOver::Named named = FileHandOver::named(paths);
        const bool utf8 = QString::fromUtf8(c.path).toUtf8() == c.path;
        EXPECT_EQ(named.files.size(), utf8 ? 1 : 0);
        EXPECT_EQ(named.unreadable.size(), utf8 ? 0 : 1);
    }
    // A NUL escaped in a URL names no file, nor does a relative name once the working folder
    // has gone.
    EXPECT_TRUE(FileHandOver::pathsFromArguments({"file:///tmp/a%00b"}, "/").isEmpty());
    EXPECT_EQ(FileHandOver::pathsFromArguments({"a.txt", "/tmp/b.txt"}, {}), QList<QByteArray>{"/tmp/b.txt"});
}

TEST(FileHandOver, TheRunningCopyGetsTheFilesAndRefusesWhatItCannotTrust)
{
    TestHome home;
    const QString folder = home.path() + "/data";
    FileHandOver listener(folder);
    ASSERT_TRUE(listener.listen());
    // One listener per data folder; another data folder has its own.
    FileHandOver second(folder);
    EXPECT_FALSE(second.listen());
    FileHandOver elsewhere(home.path() + "/other");
    EXPECT_TRUE(elsewhere.listen());
    QSignalSpy received(&listener, &FileHandOver::filesReceived);

    // send() blocks until the listener, on this thread's event loop, has read it all.
    auto sendOnThread = [&](const QStringList &files) {
        std::atomic<int> result{-1};
        std::thread sender([&] { result = FileHandOver::send(folder, files) ? 1 : 0; });
        waitUntil([&] { return result.load() >= 0; }, 10000);
        sender.join();
        return result.load() == 1;
    };

    // A name that is not UTF-8 comes as what it is: no file of the name it decodes to.
    std::atomic<int> rawSent{-1};
    std::thread rawSender([&] {
        rawSent = FileHandOver::sendPaths(folder, {"/tmp/a b.txt", QByteArray("/tmp/caf\xe9 menu.pdf")}) ? 1 : 0;
    });
    waitUntil([&] { return rawSent.load() >= 0; }, 10000);
    rawSender.join();
    ASSERT_EQ(rawSent.load(), 1);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    const QList<QVariant> handed = received.takeFirst();
    EXPECT_EQ(handed.at(0).toStringList(), QStringList{"/tmp/a b.txt"});
    EXPECT_EQ(handed.at(1).toStringList(), QStringList{QString::fromUtf8("/tmp/caf\uFFFD menu.pdf")});

    // Nothing listens for another folder: the second start shows its own refusal.
    EXPECT_FALSE(FileHandOver::send(home.path() + "/nobody", {"/tmp/a.txt"}));

    // Messages dropped whole.
    QByteArray tooMany("QNFILES1", 9);
    for (int i = 0; i <= FileHandOver::kMaxFiles; ++i)
        tooMany += "/f" + QByteArray::number(i) + '\0';
    const QByteArray refused[] = {
        QByteArray("NOTMAGIC/tmp/a.txt", 19),
        QByteArray("QNFILES1\0relative.txt\0", 23),
        QByteArray("QNFILES1\0/tmp/unended", 21),
        tooMany,
        QByteArray(FileHandOver::kMaxMessageBytes + 1, '/'),
    };
    for (const QByteArray &message : refused) {
        const int fd = connectRaw(folder);
        ASSERT_GE(fd, 0);
        std::thread writer([fd, message] {
            for (qsizetype at = 0; at < message.size();) {
                const ssize_t n = ::send(fd, message.constData() + at, size_t(message.size() - at), MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                at += n;
            }
            ::shutdown(fd, SHUT_WR);
        });
        // The listener closes its end when it is done with the message.
        char byte;
        waitUntil([&] { return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || errno == ECONNRESET; }, 10000);
        writer.join();
        ::close(fd);
    }
    // A sender that connects and never finishes does not hold the listener.
    const int silent = connectRaw(folder);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(sendOnThread({"/tmp/after.txt"}));
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 1; }));
    EXPECT_EQ(received.size(), 1);
    EXPECT_EQ(received.takeFirst().first().toStringList(), QStringList{"/tmp/after.txt"});
    ::close(silent);
}

// What the sender learns decides whether a later start sends again: a message the listener
// dropped unread may be sent again; one written whole and not yet read (its main thread busy)
// must not be, for the listener takes it once it turns, and then exactly once.
TEST(FileHandOver, TheSenderTellsADroppedMessageFromOneNotYetRead)
{
    TestHome home;
    const QString folder = home.path() + "/data";
    EXPECT_EQ(FileHandOver::deliver(folder, {"/tmp/a.txt"}), FileHandOver::Delivery::NotTaken);

    FileHandOver listener(folder);
    ASSERT_TRUE(listener.listen());
    QSignalSpy received(&listener, &FileHandOver::filesReceived);

    // This thread's loop held past the sender's wait: unread, but not lost.
    std::atomic<int> held{-1};
    std::thread heldSender([&] { held = int(FileHandOver::deliver(folder, {"/tmp/held.txt"}, 300)); });
    heldSender.join();
    EXPECT_EQ(held.load(), int(FileHandOver::Delivery::Unanswered));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received.takeFirst().first().toStringList(), QStringList{"/tmp/held.txt"});

    // Every place taken by a sender that never finishes: the next is dropped unread.
    std::vector<int> silent;
    for (int i = 0; i < FileHandOver::kMaxConnections; ++i) {
        silent.push_back(connectRaw(folder));
        ASSERT_GE(silent.back(), 0);
    }
    std::atomic<int> dropped{-1};
    // Connected after them, so accepted after them.
    std::thread droppedSender([&] { dropped = int(FileHandOver::deliver(folder, {"/tmp/dropped.txt"})); });
    waitUntil([&] { return dropped.load() >= 0; }, 10000);
    droppedSender.join();
    EXPECT_EQ(dropped.load(), int(FileHandOver::Delivery::NotTaken));
    for (const int fd : silent)
        ::close(fd);
    QCoreApplication::processEvents();
    EXPECT_TRUE(received.isEmpty());
}
