// The Quillon the notes printout quit tests end: the main window with long notes, all selected
// and saved with File > Save as PDF... through the save panel onto the file named on its
// command line, as a person does. Once the PDF is being written (a temporary beside the name)
// it reports "drawing", then:
// - "quit": presses Ctrl+Q in the window and ends as the program ends (the quit handler, then the device
//   controller, the window and the application freed in the program's order). Right after
//   the quit handler it reports "after quit: <n> printing threads, <m> stragglers".
// - "wait": never ends by itself; the test kills it.
// Anything else it reports as "failed <what>".
// Usage: print_quit_child quit|wait <file>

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

// The threads of this process named as printouts' threads are.
int printingThreads()
{
    int found = 0;
    for (const QString &task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == PrintRoad::kDrawingThreadName)
            ++found;
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return fail(QStringLiteral("usage: print_quit_child quit|wait <file>"));
    const bool quit = QString::fromLocal8Bit(argv[1]) == QLatin1String("quit");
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
    for (int i = 1; i <= kNotes; ++i)
        notes->addNote(FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(i)},
                                                 {NoteKey::Title, QStringLiteral("Long %1").arg(i)},
                                                 {NoteKey::Body, lines},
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
    if (!waitUntil([&] { return table->model() && table->model()->rowCount() == kNotes; }, wait))
        return fail(QStringLiteral("the notes were not listed"));
    table->selectAll();
    // As the program connects its quit handler.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        delegate.applicationWillTerminate();
        window.appWillTerminate();
        say(QStringLiteral("after quit: %1 printing threads, %2 stragglers")
                .arg(printingThreads())
                .arg(LoadThreads::stragglers()));
    });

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

    // The person presses Ctrl+Q in the window.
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
