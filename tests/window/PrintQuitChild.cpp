// The Quillon the notes quit tests end: the main window with notes, quit by Ctrl+Q as a person
// does while work on them runs. In "quit" and "wait" modes, long notes are all selected and
// saved with File > Save as PDF... through the save panel onto the file named on its command
// line; once the PDF is being written (a temporary beside the name) it reports "drawing". In
// "layout" mode, one note whose layout is to be measured first is selected and shown in the
// viewer; once a thread lays it out it reports "laying out" (the test names a measuring child
// that never answers, so the layout waits until it is stopped). Then:
// - "quit", "layout": presses Ctrl+Q in the window and ends as the program ends (the quit
//   handler, then the device controller, the window and the application freed in the program's
//   order). Right after the quit handler it reports "after quit: <n> printing threads, <l> note
//   layout threads, <m> stragglers".
// - "wait": never ends by itself; the test kills it.
// Anything else it reports as "failed <what>".
// Usage: print_quit_child quit|wait|layout <file>

#include "ChildReport.h"
#include "TestWait.h"
#include "device/AppController.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "personal/FRNoteInfo.h"
#include "personal/LoadThreads.h"
#include "personal/NotesDataController.h"
#include "personal/ui/NotesListView.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/Defaults.h"
#include "window/FRDragTableView.h"
#include "window/FRWindow.h"
#include "window/NoteViewerLayout.h"
#include "window/PrintRoad.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <memory>

using ChildReport::fail;
using ChildReport::say;

namespace {

constexpr int kNotes = 120;

// The threads of this process named `name`.
int threadsNamed(const char *name)
{
    int found = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++found;
    }
    return found;
}

int printingThreads()
{
    return threadsNamed(PrintRoad::kDrawingThreadName);
}

int layoutThreads()
{
    return threadsNamed(NoteViewerLayout::kLayoutThreadName);
}

// A body the window lays out only once it has been measured: more fonts than a plainly cheap
// body has.
QString doubtfulBody()
{
    QString body;
    for (int font = 0; font < 40; ++font)
        body += QStringLiteral("<p style=\"font-family:Family%1\">paragraph %1</p>").arg(font);
    return body;
}

// The person presses Ctrl+Q in the window; the program then ends as it does.
int quitByKey(QApplication &app, FRWindow &window, int wait, std::unique_ptr<AppController> &controller)
{
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window, wait))
        return fail(QStringLiteral("the window did not become active"));
    QTimer::singleShot(0, &window, [&window] {
        QTest::keyClick(window.focusWidget() ? window.focusWidget() : &window, Qt::Key_Q, Qt::ControlModifier);
    });
    const int result = app.exec();
    // As the program ends: what a straggler uses is never freed.
    if (LoadThreads::stragglers() > 0)
        std::_Exit(result);
    controller.reset();
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return fail(QStringLiteral("usage: print_quit_child quit|wait|layout <file>"));
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const bool layout = mode == QLatin1String("layout");
    const bool quit = mode == QLatin1String("quit") || layout;
    const QString file = QString::fromLocal8Bit(argv[2]);

    FRWindow::load();
    auto controller = std::make_unique<AppController>();
    AppDelegate delegate;
    FRWindow window{controller.get(), &delegate};
    delegate.mainWindow = &window;
    window.showPersonalLists(new CallDataController(controller.get(), &window),
                             new AddressDataController(controller.get(), &window),
                             new BookmarkDataController(controller.get(), &window));
    auto *notes = new NotesDataController(controller.get(), &window);
    notes->setWindow(&window);
    window.setNotesController(notes);
    auto *table = window.findChild<FRTableView *>(QStringLiteral("noteList"));
    if (!table)
        return fail(QStringLiteral("no notes table"));
    new NotesListView(notes, table);
    // Plain notes of twenty thousand lines: their printout takes the printing thread many
    // seconds, so the quit comes while it draws.
    QString lines;
    for (int line = 0; line < 20000; ++line)
        lines += QStringLiteral("line %1 of a long plain note\n").arg(line);
    const int count = layout ? 1 : kNotes;
    for (int i = 1; i <= count; ++i)
        notes->addNote(FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(i)},
                                                 {NoteKey::Title, QStringLiteral("Long %1").arg(i)},
                                                 {NoteKey::Body, layout ? doubtfulBody() : lines},
                                                 {NoteKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + i)},
                                                 {NoteKey::UniqueFileName, QStringLiteral("Long %1").arg(i)}}));
    notes->beginSearch(QString());
    UserDefaults::standard().setBool(false, QStringLiteral("print_viewPDF"));
    // The window's menus; no device layer: the notes are the list's own.
    window.awakeFromNib();
    window.setCurrentMode(QStringLiteral("NOTES"));
    window.changeModes();
    window.show();
    const int wait = 120000;
    if (!waitUntil([&] { return table->model() && table->model()->rowCount() == count; }, wait))
        return fail(QStringLiteral("the notes were not listed"));
    table->selectAll();
    // As the program connects its quit handler.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        delegate.applicationWillTerminate();
        window.appWillTerminate();
        say(QStringLiteral("after quit: %1 printing threads, %2 note layout threads, %3 stragglers")
                .arg(printingThreads())
                .arg(layoutThreads())
                .arg(LoadThreads::stragglers()));
    });

    if (layout) {
        if (!waitUntil([] { return layoutThreads() == 1; }, wait))
            return fail(QStringLiteral("the note was not laid out"));
        say(QStringLiteral("laying out"));
        return quitByKey(app, window, wait, controller);
    }

    window.performCommand(QStringLiteral("savePDFAction:"));
    auto *panel = window.findChild<QFileDialog *>(QStringLiteral("savePDFPanel"));
    if (!panel)
        return fail(QStringLiteral("no save panel"));
    panel->selectFile(file);
    QMetaObject::invokeMethod(panel, "accept");
    const QDir folder = QFileInfo(file).absoluteDir();
    const auto writing = [&] {
        return !folder.entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".quillon-")).isEmpty();
    };
    if (!waitUntil(writing, wait))
        return fail(QStringLiteral("the PDF was not begun"));
    if (printingThreads() != 1)
        return fail(QStringLiteral("%1 printing threads while the PDF is written").arg(printingThreads()));
    say(QStringLiteral("drawing"));
    if (!quit)
        return app.exec();

    return quitByKey(app, window, wait, controller);
}
