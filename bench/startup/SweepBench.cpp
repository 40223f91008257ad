// The start's sweep of what a killed run left (shell/OwnTemporaries) against a plain recursive
// remove of the same tree: each iteration lays out two work folders of a run that has ended
// (<files> files of 2 KiB in folders of 1,000, as a decrypted backup leaves them), flushed to the
// disk untimed, then removes one with OwnTemporaries::removeStale() and the other with `rm -rf`,
// each side ending once the file system has them on the disk (syncfs), for a file system that
// discards freed blocks pays most of a removal at the journal's commit. The counter `rm_ms` is
// the peer's time, `ratio` the sweep's over it.

#include "PairedRuns.h"

#include "shell/OwnTemporaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A process id no process has: one that has just ended.
pid_t deadProcess()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

bool layOut(const QString &folder, int files)
{
    const QByteArray block(2048, 'x');
    for (int i = 0; i < files; ++i) {
        const QString sub = folder + QStringLiteral("/Backup/%1").arg(i / 1000, 3, 10, QLatin1Char('0'));
        if (i % 1000 == 0 && !QDir().mkpath(sub))
            return false;
        QFile file(sub + QStringLiteral("/file%1").arg(i, 6, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(block) != block.size())
            return false;
    }
    return true;
}

void flush(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

bool removedByRm(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    char rm[] = "rm";
    char flags[] = "-rf";
    char *const argv[] = {rm, flags, const_cast<char *>(bytes.constData()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv, environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_SweepPairedWithRm(benchmark::State &state)
{
    const int files = int(state.range(0));
    // Beside the build, not in a tmpfs: QUILLON_BENCH_DIR moves it.
    const QString base = qEnvironmentVariableIsSet("QUILLON_BENCH_DIR") ? qEnvironmentVariable("QUILLON_BENCH_DIR")
                                                                        : QStringLiteral(QUILLON_BINARY_DIR);
    QTemporaryDir scratch(base + QStringLiteral("/sweep-bench-XXXXXX"));
    const QString temporary = scratch.path() + QStringLiteral("/tmp");
    const QString peer = scratch.path() + QStringLiteral("/peer");
    QDir().mkpath(temporary);
    qputenv("TMPDIR", QFile::encodeName(temporary));
    QString left;
    const auto prepare = [&] {
        left = temporary + QStringLiteral("/org.quillon.Quillon_1765400000.123000_%1").arg(deadProcess());
        const bool made = layOut(left, files) && layOut(peer, files);
        flush(scratch.path());
        return made;
    };
    if (!prepare()) {
        state.SkipWithError("no room for the leftovers");
        return;
    }
    PairedRuns::run(
        state,
        [&](double &seconds) -> const char * {
            const double started = now();
            const int removed = OwnTemporaries::removeStale();
            flush(scratch.path());
            seconds = now() - started;
            return removed >= 1 && !QFileInfo::exists(left) ? nullptr : "the sweep left the work folder";
        },
        [&](double &seconds) -> const char * {
            const double started = now();
            const bool removed = removedByRm(peer);
            flush(scratch.path());
            seconds = now() - started;
            return removed && !QFileInfo::exists(peer) ? nullptr : "rm -rf failed";
        },
        "rm_ms", [&]() -> const char * { return prepare() ? nullptr : "no room for the next leftovers"; });
    qunsetenv("TMPDIR");
}

} // namespace

BENCHMARK(BM_SweepPairedWithRm)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
