#include "window/NoteLayoutProbe.h"

#include "shell/VarnekLogger.h"
#include "shell/WrittenHTML.h"
#include "window/DisplayFiles.h"
#include "window/NoteMarkup.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryFile>
#include <QTextDocument>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr char kProgram[] = "quillon-note-layout";
std::atomic<quint64> gSkips{0};
constexpr int kPollMs = 5;
// A first page is painted at most this large: what it costs grows with its pixels, not the body's.
constexpr int kMaxPaintedSide = 2000;

qint64 processMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

QString programPath()
{
    static const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(kProgram);
    return path;
}

bool writeRequest(QFile &file, const NoteLayoutProbe::Request &request)
{
    QDataStream out(&file);
    out << request.text << request.html << request.folder << request.font.toString() << request.widths << request.page;
    return out.status() == QDataStream::Ok && file.flush();
}

std::optional<NoteLayoutProbe::Request> readRequest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QDataStream in(&file);
    NoteLayoutProbe::Request request;
    QString font;
    in >> request.text >> request.html >> request.folder >> font >> request.widths >> request.page;
    if (in.status() != QDataStream::Ok || !request.font.fromString(font))
        return std::nullopt;
    return request;
}

// Ends the process as soon as it has used `budgetMs` of processor time from now.
void endPastBudget(int budgetMs)
{
    const qint64 end = processMilliseconds() + budgetMs;
    std::thread([end] {
        for (;;) {
            if (processMilliseconds() > end)
                _exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
    }).detach();
}

} // namespace

bool NoteLayoutProbe::fits(const Request &request, const std::function<bool()> &stop)
{
    QTemporaryFile file;
    if (!file.open() || !writeRequest(file, request)) {
        VarnekLog("Note layout: the request could not be written: %s", qUtf8Printable(file.errorString()));
        return false;
    }
    const QByteArray program = QFile::encodeName(programPath());
    const QByteArray budget = QByteArray::number(kBudgetMs);
    const QByteArray requestPath = QFile::encodeName(file.fileName());
    char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(budget.constData()),
                          const_cast<char *>(requestPath.constData()), nullptr};
    pid_t child = 0;
    if (const int failed = posix_spawn(&child, program.constData(), nullptr, nullptr, argv, environ)) {
        VarnekLog("Note layout: %s could not start: %s", program.constData(), strerror(failed));
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
    const quint64 skips = gSkips.load();
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ended < 0)
            return false;
        if ((stop && stop()) || gSkips.load() != skips || std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void NoteLayoutProbe::skipRunning()
{
    ++gSkips;
}

int NoteLayoutProbe::layOutRequest(const QString &path, int budgetMs)
{
    const std::optional<Request> request = readRequest(path);
    if (!request)
        return 2;
    endPastBudget(budgetMs);
    DisplayFiles::FolderDocument document(request->folder);
    document.setDefaultFont(request->font);
    if (!request->folder.isEmpty())
        document.setBaseUrl(DisplayFiles::baseURLForFolder(request->folder));
    NoteMarkup::show(document, {request->text, request->html, false, false, {}});
    for (const qreal width : request->widths) {
        document.setTextWidth(width);
        (void)document.size();
    }
    if (!request->page.isEmpty()) {
        document.setPageSize(request->page);
        (void)document.pageCount();
        QImage page(std::min(request->page.toSize().width(), kMaxPaintedSide),
                    std::min(request->page.toSize().height(), kMaxPaintedSide), QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter painter(&page);
        document.drawContents(&painter, QRectF(QPointF(0, 0), request->page));
    }
    return 0;
}

int NoteLayoutProbe::runProgram(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    return layOutRequest(QString::fromLocal8Bit(argv[2]), std::atoi(argv[1]));
}
