#include "shell/FileHandOver.h"

#include "shell/VarnekLogger.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QByteArray kMagic("QNFILES1", 9); // the terminating NUL belongs to it
constexpr int kSilenceMs = 5000;

socklen_t addressFor(const QByteArray &name, sockaddr_un &address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path[0] == 0: the abstract namespace.
    const size_t length = std::min(size_t(name.size()), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name.constData(), length);
    return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + length);
}

bool peerIsThisUser(int fd)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::getuid();
}

// Writes all it can; the bytes written.
size_t writeAll(int fd, const char *data, size_t length, int waitMs)
{
    size_t done = 0;
    while (done < length) {
        pollfd wait {fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, waitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return done;
        const ssize_t written = ::send(fd, data + done, length - done, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return done;
        }
        done += size_t(written);
    }
    return done;
}

} // namespace

struct FileHandOver::Connection
{
    int fd = -1;
    QByteArray received;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> silence;
    ~Connection()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

// Per user and per data folder, so two homes never meet.
QByteArray FileHandOver::socketName(const QString &dataFolder)
{
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(QDir(dataFolder).absolutePath()));
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(32);
    return "quillon-" + QByteArray::number(qulonglong(::getuid())) + "-" + digest;
}

FileHandOver::FileHandOver(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , mName(socketName(dataFolder))
{
}

FileHandOver::~FileHandOver()
{
    mConnections.clear();
    delete mNotifier;
    if (mListener >= 0)
        ::close(mListener);
}

bool FileHandOver::isListening() const
{
    return mListener >= 0;
}

bool FileHandOver::listen()
{
    if (mListener >= 0)
        return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        VarnekLog("File hand-over: no socket (%s)", std::strerror(errno));
        return false;
    }
    sockaddr_un address;
    const socklen_t length = addressFor(mName, address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(fd, kMaxConnections) != 0) {
        VarnekLog("File hand-over: cannot listen (%s)", std::strerror(errno));
        ::close(fd);
        return false;
    }
    mListener = fd;
    mNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] { acceptConnections(); });
    return true;
}

void FileHandOver::acceptConnections()
{
    for (;;) {
        const int fd = ::accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (!peerIsThisUser(fd) || int(mConnections.size()) >= kMaxConnections) {
            VarnekLog("File hand-over: a connection was refused");
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection *raw = connection.get();
        raw->fd = fd;
        raw->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(raw->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { readFrom(raw); });
        raw->silence = std::make_unique<QTimer>();
        raw->silence->setSingleShot(true);
        connect(raw->silence.get(), &QTimer::timeout, this, [this, raw] {
            VarnekLog("File hand-over: a sender went silent");
            drop(raw);
        });
        raw->silence->start(kSilenceMs);
        mConnections.push_back(std::move(connection));
    }
}

void FileHandOver::readFrom(Connection *connection)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(connection->fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                connection->silence->start(kSilenceMs);
                return;
            }
            drop(connection);
            return;
        }
        if (got == 0)
            break;
        if (connection->received.size() + got > kMaxMessageBytes) {
            VarnekLog("File hand-over: a message was too long");
            drop(connection);
            return;
        }
        connection->received.append(buffer, got);
    }
    // The sender closed: the message is whole.
    const QByteArray message = connection->received;
    drop(connection);
    if (!message.startsWith(kMagic) || !message.endsWith('\0')) {
        VarnekLog("File hand-over: a message was not understood");
        return;
    }
    if (message.size() == kMagic.size())
        return; // no files
    const QList<QByteArray> parts = message.mid(kMagic.size()).chopped(1).split('\0');
    if (parts.size() > kMaxFiles) {
        VarnekLog("File hand-over: too many files");
        return;
    }
    for (const QByteArray &part : parts) {
        if (!part.startsWith('/')) {
            VarnekLog("File hand-over: a path was not absolute");
            return;
        }
    }
    const Named handed = named(parts);
    emit filesReceived(handed.files, handed.unreadable);
}

void FileHandOver::drop(Connection *connection)
{
    const auto it = std::find_if(mConnections.begin(), mConnections.end(),
                                 [connection](const std::unique_ptr<Connection> &c) { return c.get() == connection; });
    if (it == mConnections.end())
        return;
    // The notifier or timer that called may be this connection's own: it goes once control
    // is back in the event loop.
    Connection *released = it->release();
    mConnections.erase(it);
    released->notifier->setEnabled(false);
    released->silence->stop();
    QTimer::singleShot(0, [released] { delete released; });
}

bool FileHandOver::send(const QString &dataFolder, const QStringList &files)
{
    QList<QByteArray> paths;
    for (const QString &file : files)
        paths << QFile::encodeName(file);
    return sendPaths(dataFolder, paths);
}

bool FileHandOver::sendPaths(const QString &dataFolder, const QList<QByteArray> &paths)
{
    return deliver(dataFolder, paths) == Delivery::Taken;
}

FileHandOver::Delivery FileHandOver::deliver(const QString &dataFolder, const QList<QByteArray> &paths, int verdictMs)
{
    QByteArray message = kMagic;
    for (const QByteArray &bytes : paths) {
        if (bytes.isEmpty() || bytes.contains('\0') || !bytes.startsWith('/'))
            continue;
        message += bytes + '\0';
    }
    if (message.size() > kMaxMessageBytes)
        return Delivery::NotTaken;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Delivery::NotTaken;
    sockaddr_un address;
    const socklen_t length = addressFor(socketName(dataFolder), address);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || !peerIsThisUser(fd)) {
        ::close(fd);
        return Delivery::NotTaken;
    }
    const size_t written = writeAll(fd, message.constData(), size_t(message.size()), verdictMs);
    const bool whole = written == size_t(message.size()) && ::shutdown(fd, SHUT_WR) == 0;
    // The listener reads to the end before it takes anything, and closes once it has read it
    // all: a close is "taken", a reset is "dropped unread". Silence tells neither. A message
    // cut short is left open (a close would end it where it was cut) until the listener drops
    // it as silent, which makes sending it again safe.
    Delivery delivery = Delivery::Unanswered;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(verdictMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd wait {fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char byte;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0) {
            delivery = whole ? Delivery::Taken : Delivery::NotTaken;
            break;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // A reset (or a byte no listener sends): the listener did not take the message.
        delivery = Delivery::NotTaken;
        break;
    }
    // Cut short and unanswered: the listener may yet read the part written to its end.
    if (delivery == Delivery::Unanswered && !whole)
        delivery = written == 0 ? Delivery::NotTaken : Delivery::Cut;
    ::close(fd);
    return delivery;
}

QList<QByteArray> FileHandOver::pathsFromArguments(const QList<QByteArray> &arguments, const QByteArray &workingFolder)
{
    QList<QByteArray> paths;
    for (const QByteArray &argument : arguments) {
        if (argument.isEmpty() || argument.startsWith('-'))
            continue;
        QByteArray path = argument;
        if (argument.startsWith("file:")) {
            // A URL's text is ASCII; bytes beyond it are taken as the escapes they stand for,
            // not decoded as UTF-8 on the way.
            QByteArray ascii;
            for (const char byte : argument) {
                if (uchar(byte) < 0x80)
                    ascii += byte;
                else
                    ascii += '%' + QByteArray::number(uchar(byte), 16).toUpper();
            }
            const QUrl url = QUrl::fromEncoded(ascii);
            // A file of another computer is none of this one's.
            if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QLatin1String("localhost")))
                continue;
            // The escapes stand for bytes, whatever they decode to.
            path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        } else if (!argument.startsWith('/') && argument.contains("://")) {
            // A web address (a file manager may pass one along): not a file of this computer.
            continue;
        }
        // A relative name without a working folder to read it in names nothing known.
        if (path.isEmpty() || path.contains('\0') || (!path.startsWith('/') && workingFolder.isEmpty()))
            continue;
        // Latin-1 carries every byte as it is: the path is cleaned without decoding its names.
        const QString bytes = QString::fromLatin1(path);
        const QString absolute = bytes.startsWith(QLatin1Char('/'))
            ? bytes
            : QString::fromLatin1(workingFolder) + QLatin1Char('/') + bytes;
        paths << QDir::cleanPath(absolute).toLatin1();
    }
    return paths;
}

QStringList FileHandOver::filesFromArguments(const QStringList &arguments, const QString &workingFolder)
{
    QList<QByteArray> raw;
    for (const QString &argument : arguments)
        raw << QFile::encodeName(argument);
    return named(pathsFromArguments(raw, QFile::encodeName(workingFolder))).files;
}

FileHandOver::Named FileHandOver::named(const QList<QByteArray> &paths)
{
    Named split;
    for (const QByteArray &path : paths) {
        const QString name = QFile::decodeName(path);
        if (QFile::encodeName(name) == path)
            split.files << name;
        else
            split.unreadable << name;
    }
    return split;
}
