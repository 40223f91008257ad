// The measuring child's side of window/NoteLayoutProbe.h: the program quillon-note-layout.
// It starts Qt and its fonts once, then lays each configuration of a body out in a copy of
// itself made by fork(), which ends on its own once it has used its budget of processor time:
// a body that runs over costs that copy, not the start of a process and of Qt (several times
// a body's budget, most of it the loader's).

#include "window/NoteLayoutProbe.h"

#include "window/DisplayFiles.h"
#include "window/NoteMarkup.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kWatchPollMs = 5;
// A first page is painted at most this large: what it costs grows with its pixels, not the body's.
constexpr int kMaxPaintedSide = 2000;
// How many times a configuration is laid out before it counts as over its budget.
constexpr int kAttempts = 2;
// Far beyond any body the writer lets through; a length past it is not a request.
constexpr quint32 kMaxRequestBytes = 256u << 20;

qint64 processMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Ends the process once it has used `budgetMs` of processor time from now. The process's
// time, not the thread's: the layout may hand work to threads of Qt's own.
void endPastBudget(int budgetMs)
{
    const qint64 end = processMilliseconds() + budgetMs;
    std::thread([end] {
        for (;;) {
            if (processMilliseconds() > end)
                _exit(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPollMs));
        }
    }).detach();
}

bool readAll(char *into, size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, into, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= size_t(got);
    }
    return true;
}

std::optional<QByteArray> nextRequest()
{
    char length[4];
    if (!readAll(length, sizeof length))
        return std::nullopt;
    const quint32 size = qFromBigEndian<quint32>(length);
    if (size > kMaxRequestBytes)
        return std::nullopt;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!readAll(bytes.data(), size))
        return std::nullopt;
    return bytes;
}

// Lays out configuration `which` of `request` (its widths, then its page), from reading the body
// on, as the window would lay it out in that configuration alone.
void layOut(const NoteLayoutProbe::Request &request, qsizetype which)
{
    // Each picture file a stand-in drawn at the size the body gives it: the window is handed
    // its pictures decoded at that size, and decodes none where it lays the body out.
    DisplayFiles::FolderDocument document(request.folder, DisplayFiles::Pictures::StandIns);
    document.setDefaultFont(request.font);
    if (!request.folder.isEmpty())
        document.setBaseUrl(DisplayFiles::baseURLForFolder(request.folder));
    NoteMarkup::show(document, {request.text, request.html, false, false, {}, false, false, {}});
    if (which < request.widths.size()) {
        document.setTextWidth(request.widths.at(which));
        (void)document.size();
        return;
    }
    document.setPageSize(request.page);
    (void)document.pageCount();
    QImage page(std::min(request.page.toSize().width(), kMaxPaintedSide),
                std::min(request.page.toSize().height(), kMaxPaintedSide), QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    document.drawContents(&painter, QRectF(QPointF(0, 0), request.page));
}

// Lays configuration `which` of `request` out in a copy of this process and answers whether
// that ended within the budget.
char laidOutInCopy(const NoteLayoutProbe::Request &request, qsizetype which, int budgetMs)
{
    const pid_t parent = getpid();
    const pid_t copy = fork();
    if (copy < 0)
        return NoteLayoutProbe::kNotLaidOut;
    if (copy == 0) {
        // The copy must not outlive this process, whose end is how the window stops a
        // measuring; nor hold its socket open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(4);
        ::close(STDIN_FILENO);
        const qint64 start = processMilliseconds();
        endPastBudget(budgetMs);
        layOut(request, which);
        // QUILLON_NOTE_LAYOUT_TIMES: what each configuration took, to set the budget against.
        if (qEnvironmentVariableIsSet("QUILLON_NOTE_LAYOUT_TIMES"))
            std::fprintf(stderr, "note layout: configuration %lld took %lld ms\n", static_cast<long long>(which),
                         static_cast<long long>(processMilliseconds() - start));
        _exit(0);
    }
    int status = 0;
    while (waitpid(copy, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? NoteLayoutProbe::kLaidOut
                                                         : NoteLayoutProbe::kNotLaidOut;
}

} // namespace

int NoteLayoutProbe::runProgram(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    const int budgetMs = std::atoi(argv[1]);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    // The copies start with the fonts the window's own text is in loaded, as the window has them.
    const Request warming{QStringLiteral("<p>Note <b>body</b> <i>text</i></p>"),
                          true,
                          {},
                          QGuiApplication::font(),
                          {300},
                          {468, 648}};
    for (qsizetype which = 0; which < configurations(warming); ++which)
        layOut(warming, which);
    while (const std::optional<QByteArray> bytes = nextRequest()) {
        const std::optional<Request> request = decoded(*bytes);
        if (!request)
            return 2;
        // One answer as each configuration ends, so the one who asked reads them as they come.
        // A loaded machine only ever makes a layout slower, so a configuration over its budget
        // is tried again, and the quickest try is what it costs.
        // Once one is over, so is the request (each asker needs them all): the rest are not tried.
        bool over = false;
        for (qsizetype which = 0; which < configurations(*request); ++which) {
            char answer = NoteLayoutProbe::kNotLaidOut;
            for (int attempt = 0; !over && attempt < kAttempts && answer != NoteLayoutProbe::kLaidOut; ++attempt)
                answer = laidOutInCopy(*request, which, budgetMs);
            over = answer != NoteLayoutProbe::kLaidOut;
            if (::write(STDIN_FILENO, &answer, 1) != 1)
                return 0;
        }
    }
    return 0;
}
