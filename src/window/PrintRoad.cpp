#include "window/PrintRoad.h"

#include "interfaces/FileOpener.h"
#include "interfaces/WindowInterface.h"
#include "messages/MessageExport.h"
#include "messages/SMSDataController.h"
#include "personal/LoadThreads.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"
#include "shell/VarnekLogger.h"
#include "window/FRTableViewPrintable.h"
#include "window/SavePanel.h"

#include <QCheckBox>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QVBoxLayout>

#include <pthread.h>

#include <algorithm>
#include <vector>
#include <thread>

namespace PrintRoad {

namespace {

const char *const kThumbnails = "Generating Image Thumbnails...";
const char *const kGenerating = "Generating PDF...";
constexpr int kThumbPollMs = 500;
constexpr int kAfterThumbsMs = 700;
constexpr int kCancelPollMs = 50;

void startProgress(const Context &context, const char *headline)
{
    if (WindowInterface *progress = context.liveProgress())
        progress->initiateIndeterminateProgressAfterAFewSeconds(QString::fromLatin1(headline));
}

void stopProgress(const Context &context)
{
    if (WindowInterface *progress = context.liveProgress())
        progress->setThreadRunning(false);
}

void showError(QWidget *parent, const QString &title, const QString &error)
{
    VarnekLog("%s: %s", qUtf8Printable(title), qUtf8Printable(error));
    if (!parent)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, title, error, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("printErrorSheet"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

// The threads drawing printouts, from every window. The quit stops them and waits for them
// before what they use goes: the device controller (the notes' pictures), the messages list,
// the window, the fonts and the application itself.
const std::shared_ptr<LoadThreads> &drawingThreads()
{
    static const auto threads = std::make_shared<LoadThreads>();
    return threads;
}

// Runs `work` on a worker thread, `done` on the main thread afterwards; where no thread can
// start, both run here (`work` is told which, so it never waits on the main thread).
void onWorker(std::function<bool(QString *, bool onWorker)> work, std::function<void(bool, const QString &)> done)
{
    const bool started = LoadThreads::start(drawingThreads(), "printing", [work, done]() mutable {
        // Named, so a look at the process (or a test) tells a printout's thread from the rest.
        pthread_setname_np(pthread_self(), kDrawingThreadName);
        // The text layout of the notes drawn here starts timers (its own layout in steps, which
        // the drawing never waits for: it lays each document out whole). A thread not started
        // by Qt has nowhere to keep them until it has an event dispatcher, which a loop made
        // here gives it for the rest of its life; Qt frees it as the thread ends.
        (void)QEventLoop();
        QString error;
        const bool ok = work(&error, true);
        MainThread::performOnMainThread([done, ok, error] { done(ok, error); });
        // What the printout holds (its printer, its documents) is let go here, while the quit
        // still waits for this thread, or on the main thread: never once the program ends.
        work = nullptr;
        done = nullptr;
    });
    if (!started) {
        QString error;
        const bool ok = work(&error, false);
        done(ok, error);
    }
}

// Sleeps `ms` on a worker, less once `printable` is cancelled: the quit waits for that.
void sleepUnlessCancelled(const FRViewPrintable &printable, int ms)
{
    for (int slept = 0; slept < ms && !printable.wasCancelled(); slept += kCancelPollMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kCancelPollMs));
}

// Message pictures without thumbnails yet: waits (polling, the window free) until they are
// made or the messages list is cancelled, then `then`.
void waitForThumbs(const std::shared_ptr<FRViewPrintable> &printable, const Context &context,
                   std::function<void()> then)
{
    SMSDataController *messages = printable->controller();
    if (messages)
        messages->clearCancel();
    if (!messages || !printable->hasThumbsInIt()) {
        then();
        return;
    }
    VarnekLog("waiting for thumbs to be generated");
    startProgress(context, kThumbnails);
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, timer, [timer, printable, messages, context, then] {
        if (printable->hasThumbsInIt() && !messages->operationCancelled())
            return;
        timer->stop();
        timer->deleteLater();
        VarnekLog("done waiting for thumbs to be generated");
        // A Skip ends the wait only: the pages are still wanted, drawn without the thumbnails.
        messages->clearCancel();
        stopProgress(context);
        QTimer::singleShot(kAfterThumbsMs, then);
    });
    timer->start(kThumbPollMs);
}

QPageSize paperOf(const FRViewPrintable &printable) { return printable.pageSize(); }

// The printouts being drawn, by the window they were asked from (main thread only): what the
// progress sheet's Cancel of that window stops.
struct Drawing
{
    QPointer<QWidget> parent;
    std::weak_ptr<FRViewPrintable> printable;
};
std::vector<Drawing> &drawings()
{
    static std::vector<Drawing> running;
    return running;
}

void beginDrawing(const Context &context, const std::shared_ptr<FRViewPrintable> &printable)
{
    drawings().push_back({context.parent, printable});
}

void endDrawing(const std::shared_ptr<FRViewPrintable> &printable)
{
    std::erase_if(drawings(), [&](const Drawing &drawing) {
        const std::shared_ptr<FRViewPrintable> running = drawing.printable.lock();
        return !running || running == printable;
    });
}

// What went wrong, unless the person stopped it: a printout they cancelled needs no sheet.
void showFailure(const FRViewPrintable &printable, QWidget *parent, const QString &title, const QString &error)
{
    if (printable.wasCancelled()) {
        VarnekLog("%s: cancelled", qUtf8Printable(title));
        return;
    }
    showError(parent, title, error);
}

// Print to File draws into a temporary beside the chosen name, which takes that name only
// once the document is whole, as Save as PDF does: a failure or a kill part-way must not leave
// half a document there, nor empty the file the person chose to replace.
bool printOn(FRViewPrintable &printable, QPrinter &printer, const QString &file, QString *error)
{
    if (file.isEmpty())
        return printable.printOn(printer, error);
    return MessageExport::putInPlace(
        file,
        [&](const QString &temporary, QString *e) {
            printer.setOutputFileName(temporary);
            const bool drawn = printable.printOn(printer, e);
            printer.setOutputFileName(file);
            return drawn;
        },
        error);
}

} // namespace

QWidget *printOptionsView(bool pdfMode, QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("printOptionsView"));
    view->setWindowTitle(QObject::tr("Quillon"));
    auto *layout = new QVBoxLayout(view);
    const auto box = [view, layout](const QString &key, const QString &text) {
        auto *check = new QCheckBox(text, view);
        check->setObjectName(key);
        check->setChecked(key == QLatin1String("NSPrintHeaderAndFooter") ? FRViewPrintable::headerAndFooter()
                                                                         : preferenceBool(key));
        QObject::connect(check, &QCheckBox::toggled, check,
                         [key](bool on) { UserDefaults::standard().setBool(on, key); });
        layout->addWidget(check);
    };
    box(QStringLiteral("PRINT_SELECTION"), QObject::tr("Print only the selected items"));
    box(QStringLiteral("NSPrintHeaderAndFooter"), QObject::tr("Print title, page numbers and footers"));
    box(QStringLiteral("print_backgrounds"), QObject::tr("Alternating row backgrounds"));
    box(QStringLiteral("PRINT_MONOCHROME"), QObject::tr("Black and white"));
    if (pdfMode)
        box(QStringLiteral("print_viewPDF"), QObject::tr("Open the PDF after saving"));
    layout->addStretch();
    return view;
}

void printWithTitle(std::unique_ptr<FRViewPrintable> owned, const QString &title, const Context &context)
{
    if (!owned)
        return;
    owned->setTitle(title);
    UserDefaults::standard().setBool(false, QStringLiteral("print_pdfMode"));
    std::shared_ptr<FRViewPrintable> printable(std::move(owned));
    waitForThumbs(printable, context, [printable, context] {
        QWidget *parent = context.parent;
        if (!parent)
            return; // the window went while the thumbnails were awaited
        auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
        // Pages are drawn in points over the whole sheet; the printable draws its margins.
        printer->setResolution(72);
        printer->setFullPage(true);
        printer->setPageSize(paperOf(*printable));
        printer->setPageOrientation(printable->landscape() ? QPageLayout::Landscape : QPageLayout::Portrait);
        printer->setDocName(printable->title());
        printer->setCreator(QStringLiteral("Quillon"));
        auto *dialog = new QPrintDialog(printer.get(), parent);
        dialog->setObjectName(QStringLiteral("printDialog"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setOptionTabs({printOptionsView(false, nullptr)});
        QObject::connect(dialog, &QDialog::accepted, dialog, [printable, printer, context] {
            printer->setResolution(72);
            printer->setFullPage(true);
            const QString file = printer->outputFileName();
            beginDrawing(context, printable);
            startProgress(context, kGenerating);
            onWorker([printable, printer, file](QString *error, bool) { return printOn(*printable, *printer, file, error); },
                     [printable, printer, context, file](bool ok, const QString &error) {
                         endDrawing(printable);
                         stopProgress(context);
                         if (!ok) {
                             showFailure(*printable, context.parent, QObject::tr("The items could not be printed."), error);
                             return;
                         }
                         if (!file.isEmpty() && preferenceBool(QStringLiteral("print_viewPDF")))
                             FileOpener::opener()->openFile(file);
                     });
        });
        dialog->open();
    });
}

void savePDFWithTitle(std::unique_ptr<FRViewPrintable> owned, const QString &title, const Context &context)
{
    if (!owned)
        return;
    owned->setTitle(title);
    UserDefaults::standard().setBool(true, QStringLiteral("print_pdfMode"));
    std::shared_ptr<FRViewPrintable> printable(std::move(owned));
    auto *panel = new SavePanel(context.parent);
    panel->setObjectName(QStringLiteral("savePDFPanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    panel->setLabelText(QFileDialog::Accept, QObject::tr("Save"));
    panel->setNameFilter(QObject::tr("PDF documents (*.pdf)"));
    panel->setRequiredSuffix(QStringLiteral("pdf"));
    // A title is not a path: its slashes would name folders.
    QString name = title;
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    panel->selectFile(name + QStringLiteral(".pdf"));
    if (auto *grid = qobject_cast<QGridLayout *>(panel->layout()))
        grid->addWidget(printOptionsView(true, panel), grid->rowCount(), 0, 1, grid->columnCount());
    const Context later = context;
    QObject::connect(panel, &QFileDialog::fileSelected, panel,
                     [printable, later](const QString &path) { writeToPDF(printable, path, false, later); });
    panel->open();
}

void writeToPDF(std::shared_ptr<FRViewPrintable> printable, const QString &path, bool revealIt, const Context &context,
                std::function<void(bool, const QString &)> done)
{
    if (!printable || path.isEmpty())
        return;
    SMSDataController *messages = printable->controller();
    if (messages)
        messages->clearCancel();
    const bool thumbs = messages && printable->hasThumbsInIt();
    beginDrawing(context, printable);
    startProgress(context, thumbs ? kThumbnails : kGenerating);
    onWorker(
        [printable, path, messages, thumbs, context](QString *error, bool onWorker) {
            if (thumbs) {
                // Message pictures are drawn once their thumbnails are made, or without them
                // once the wait is skipped: a Skip ends the wait only, the PDF is still wanted.
                // Only a worker waits: on the main thread nothing could make them or Skip.
                while (onWorker && printable->hasThumbsInIt() && !messages->operationCancelled()
                       && !printable->wasCancelled())
                    sleepUnlessCancelled(*printable, kThumbPollMs);
                messages->clearCancel();
                MainThread::performOnMainThread([context] {
                    if (WindowInterface *progress = context.liveProgress())
                        progress->updateProgressAfterAFewSeconds(QString::fromLatin1(kGenerating));
                });
            }
            return MessageExport::putInPlace(
                path,
                [&](const QString &temporary, QString *e) {
                    printable->setSavePath(temporary);
                    return printable->saveThePDF(e);
                },
                error);
        },
        [printable, path, revealIt, context, done](bool ok, const QString &error) {
            endDrawing(printable);
            stopProgress(context);
            if (!ok)
                showFailure(*printable, context.parent, QObject::tr("The PDF could not be written."), error);
            else if (revealIt)
                FileOpener::opener()->revealFiles({path});
            else if (preferenceBool(QStringLiteral("print_viewPDF")))
                FileOpener::opener()->openFile(path);
            if (done)
                done(ok, error);
        });
}

bool endDrawingsForQuit()
{
    for (const Drawing &drawing : drawings()) {
        if (const std::shared_ptr<FRViewPrintable> printable = drawing.printable.lock())
            printable->cancel();
    }
    return drawingThreads()->waitUntilIdle();
}

bool isDrawing(const QWidget *parent)
{
    return std::any_of(drawings().cbegin(), drawings().cend(), [parent](const Drawing &drawing) {
        return drawing.parent == parent && !drawing.printable.expired();
    });
}

bool cancelDrawing(const QWidget *parent)
{
    bool cancelled = false;
    for (const Drawing &drawing : drawings()) {
        if (drawing.parent != parent)
            continue;
        if (const std::shared_ptr<FRViewPrintable> printable = drawing.printable.lock()) {
            printable->cancel();
            cancelled = true;
        }
    }
    return cancelled;
}

} // namespace PrintRoad
