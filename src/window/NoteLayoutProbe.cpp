#include "window/NoteLayoutProbe.h"

#include "shell/NoteVerdict.h"
#include "shell/VarnekLogger.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr char kProgram[] = "quillon-note-layout";
std::atomic<quint64> gSkips{0};
constexpr int kPollMs = 5;
// The thread sanitizer's copy spends some three and a half times the processor time a debug
// build's does on the same body (its allocator, and the copy-on-write of its shadow memory
// after the fork: 102-352 ms against 31-97 ms for a note of a hundred pictures). There the
// budget grows alike, so a body fits or not as it does in an ordinary build, and the main
// thread, slowed as much, lays out what it would lay out there.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int kSanitizerSlowdown = 4;
#else
constexpr int kSanitizerSlowdown = 1;
#endif
#else
constexpr int kSanitizerSlowdown = 1;
#endif
// Children kept waiting for a body: one per measuring that may run at once (a viewer's and a
// printout's).
constexpr std::size_t kMostIdle = 2;

// Beside this program; QUILLON_NOTE_LAYOUT_PROGRAM names another (a test's measuring that
// cannot start).
QString programPath()
{
    const QString named = qEnvironmentVariable("QUILLON_NOTE_LAYOUT_PROGRAM");
    if (!named.isEmpty())
        return named;
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgram);
}

struct Child {
    pid_t pid = -1;
    int socket = -1; // non-blocking
    QString program; // the program it runs

    // Closes the socket, and kills the process unless it has ended already (a pid once reaped
    // may be another process's by now).
    void end()
    {
        ::close(socket);
        if (pid < 0)
            return;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

std::mutex gIdleLock;
std::vector<Child> gIdle;

// A child kept waiting that runs `program`: one of another program (named before the
// environment named another) is not what is asked for.
std::optional<Child> idleChild(const QString &program)
{
    const std::lock_guard<std::mutex> locked(gIdleLock);
    for (auto it = gIdle.rbegin(); it != gIdle.rend(); ++it) {
        if (it->program == program) {
            const Child child = *it;
            gIdle.erase(std::next(it).base());
            return child;
        }
    }
    return std::nullopt;
}

// Keeps `child` for the next body; past kMostIdle the one kept longest ends.
void keep(Child child)
{
    Child ended;
    {
        const std::lock_guard<std::mutex> locked(gIdleLock);
        gIdle.push_back(child);
        if (gIdle.size() <= kMostIdle)
            return;
        ended = gIdle.front();
        gIdle.erase(gIdle.begin());
    }
    ended.end();
}

std::optional<Child> startChild(const QString &path)
{
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) {
        VarnekLog("Note layout: no socket for the measuring: %s", strerror(errno));
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 clears close-on-exec on the child's standard input alone.
    posix_spawn_file_actions_adddup2(&actions, sockets[1], STDIN_FILENO);
    const QByteArray program = QFile::encodeName(path);
    const QByteArray budget = QByteArray::number(NoteLayoutProbe::kBudgetMs * kSanitizerSlowdown);
    char *const argv[] = {const_cast<char *>(program.constData()),
                          const_cast<char *>(budget.constData()), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(sockets[1]);
    if (failed) {
        VarnekLog("Note layout: %s could not start: %s", program.constData(), strerror(failed));
        ::close(sockets[0]);
        return std::nullopt;
    }
    fcntl(sockets[0], F_SETFL, fcntl(sockets[0], F_GETFL) | O_NONBLOCK);
    return Child{pid, sockets[0], path};
}

// Waits for the child's socket to be ready for `events`, as long as nobody stops the measuring.
class Waiting
{
public:
    explicit Waiting(const std::function<bool()> &stop) : mStop(stop) {}

    bool until(int socket, short events) const
    {
        for (;;) {
            if ((mStop && mStop()) || gSkips.load() != mSkips ||
                std::chrono::steady_clock::now() > mDeadline)
                return false;
            pollfd ready{socket, events, 0};
            const int polled = poll(&ready, 1, kPollMs);
            if (polled > 0)
                return true;
            if (polled < 0 && errno != EINTR)
                return false;
        }
    }

private:
    const std::function<bool()> &mStop;
    const quint64 mSkips = gSkips.load();
    const std::chrono::steady_clock::time_point mDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(NoteLayoutProbe::kDeadlineMs);
};

enum class Answer { Answered, Lost, Stopped };

// Sends the request and reads one answer a configuration into `laidOut`.
Answer ask(Child &child, const QByteArray &message, qsizetype configurations, const Waiting &waiting,
           std::vector<bool> &laidOut)
{
    for (qsizetype sent = 0; sent < message.size();) {
        if (!waiting.until(child.socket, POLLOUT))
            return Answer::Stopped;
        const ssize_t wrote = send(child.socket, message.constData() + sent,
                                   size_t(message.size() - sent), MSG_NOSIGNAL);
        if (wrote < 0 && errno != EAGAIN && errno != EINTR)
            return Answer::Lost;
        sent += std::max<ssize_t>(wrote, 0);
    }
    laidOut.clear();
    while (qsizetype(laidOut.size()) < configurations) {
        if (!waiting.until(child.socket, POLLIN))
            return Answer::Stopped;
        char answer = 0;
        const ssize_t read = recv(child.socket, &answer, 1, 0);
        if (read == 1) {
            if (answer != NoteLayoutProbe::kLaidOut && answer != NoteLayoutProbe::kNotLaidOut)
                return Answer::Lost;
            laidOut.push_back(answer == NoteLayoutProbe::kLaidOut);
            continue;
        }
        if (read == 0 || (errno != EAGAIN && errno != EINTR)) {
            int status = 0;
            waitpid(child.pid, &status, 0);
            child.pid = -1;
            return Answer::Lost;
        }
    }
    return Answer::Answered;
}

} // namespace

QByteArray NoteLayoutProbe::encoded(const Request &request)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << request.text << request.html << request.folder << request.font.toString()
        << request.widths << request.page;
    return bytes;
}

std::optional<NoteLayoutProbe::Request> NoteLayoutProbe::decoded(const QByteArray &bytes)
{
    QDataStream in(bytes);
    Request request;
    QString font;
    in >> request.text >> request.html >> request.folder >> font >> request.widths >> request.page;
    if (in.status() != QDataStream::Ok || !request.font.fromString(font))
        return std::nullopt;
    return request;
}

bool NoteLayoutProbe::Measured::all() const
{
    if (outcome != Outcome::Measured || laidOut.empty())
        return false;
    for (const bool each : laidOut) {
        if (!each)
            return false;
    }
    return true;
}

qsizetype NoteLayoutProbe::configurations(const Request &request)
{
    return request.widths.size() + (request.page.isEmpty() ? 0 : 1);
}

NoteLayoutProbe::Measured NoteLayoutProbe::measure(const Request &request, const std::function<bool()> &stop)
{
    using Outcome = Measured::Outcome;
    if (configurations(request) == 0)
        return {Outcome::Measured, {}};
    const QByteArray body = encoded(request);
    QByteArray message(4, '\0');
    qToBigEndian(quint32(body.size()), message.data());
    message += body;
    const Waiting waiting(stop);
    // A kept child may have gone meanwhile (killed from outside, out of memory): a fresh one
    // is then asked once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString program = programPath();
        std::optional<Child> child = attempt == 0 ? idleChild(program) : std::nullopt;
        const bool kept = child.has_value();
        if (!child && !(child = startChild(program)))
            return {Outcome::Failed, {}};
        Measured measured{Outcome::Measured, {}};
        switch (ask(*child, message, configurations(request), waiting, measured.laidOut)) {
        case Answer::Answered:
            keep(*child);
            return measured;
        case Answer::Stopped:
            child->end();
            return {Outcome::Stopped, {}};
        case Answer::Lost:
            child->end();
            if (!kept)
                return {Outcome::Failed, {}};
        }
    }
    return {Outcome::Failed, {}};
}

bool NoteLayoutProbe::fits(const Request &request, const std::function<bool()> &stop)
{
    return measure(request, stop).all();
}

void NoteLayoutProbe::installVerdictMeasurer()
{
    NoteVerdict::installMeasurer([](const WrittenHTML::Layout &read, const QString &folder,
                                    const std::function<bool()> &stop) -> std::optional<std::vector<bool>> {
        // With the folder its pictures were sized from, as the window lays it out with them.
        const Request request{read.text,
                              read.html,
                              folder,
                              QGuiApplication::font(),
                              {NoteVerdict::kNarrowWidth, NoteVerdict::kEditorWidth},
                              {NoteVerdict::kPageWidth, NoteVerdict::kPageHeight}};
        Measured measured = measure(request, stop);
        if (measured.outcome != Measured::Outcome::Measured)
            return std::nullopt;
        return std::move(measured.laidOut);
    });
}

void NoteLayoutProbe::skipRunning()
{
    ++gSkips;
}
