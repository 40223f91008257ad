#include "DocReader.h"

#include "ImportFile.h"
#include "platform/RegularFile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace DocReader {

namespace {

// Ends the child however the read ends.
struct Child
{
    pid_t pid = -1;
    ~Child()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The exit status after a normal end; -1 when it was killed or cannot be had.
    int wait()
    {
        int status = 0;
        pid_t done;
        while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        pid = -1;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

} // namespace

std::optional<TypedAttributedString> readFile(const QString &path, QString *error)
{
    const auto fail = [&](const QString &text) -> std::optional<TypedAttributedString> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    // The same checks as every import: a pipe in the file's place would hold catdoc forever.
    {
        RegularFile file(path);
        if (!file.isFile() || !file.readable())
            return fail(QStringLiteral("\"%1\" is not a readable file.").arg(QFileInfo(path).fileName()));
        if (file.size() > ImportFile::kMaxBytes)
            return fail(QStringLiteral("\"%1\" is too large to import.").arg(QFileInfo(path).fileName()));
    }

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(QStringLiteral("catdoc cannot be started: %1.").arg(QString::fromLocal8Bit(strerror(errno))));
    RegularFile::Descriptor readEnd(fds[0]);
    RegularFile::Descriptor writeEnd(fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const QByteArray file = QFile::encodeName(path);
    char program[] = "catdoc";
    char wrap[] = "-w";
    char charsetOption[] = "-d";
    char charset[] = "utf-8";
    char endOfOptions[] = "--";
    char *argv[] = {program, wrap, charsetOption, charset, endOfOptions, const_cast<char *>(file.constData()), nullptr};
    Child child;
    const int spawned = posix_spawnp(&child.pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        child.pid = -1;
        return fail(QStringLiteral("catdoc cannot be started (%1); is it installed?").arg(QString::fromLocal8Bit(strerror(spawned))));
    }
    writeEnd.reset();

    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    char buffer[64 * 1024];
    for (;;) {
        const qint64 left = kTimeoutMs - clock.elapsed();
        if (left <= 0)
            return fail(QStringLiteral("catdoc took too long to read \"%1\".").arg(QFileInfo(path).fileName()));
        pollfd p{readEnd.fd, POLLIN, 0};
        const int ready = poll(&p, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t n = read(readEnd.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (output.size() + n > ImportFile::kMaxBytes)
            return fail(QStringLiteral("\"%1\" holds too much text to import.").arg(QFileInfo(path).fileName()));
        output.append(buffer, n);
    }
    const int status = child.wait();
    if (status != 0)
        return fail(QStringLiteral("catdoc could not read \"%1\".").arg(QFileInfo(path).fileName()));
    TypedAttributedString out;
    out.append(QString::fromUtf8(output));
    return out;
}

} // namespace DocReader
