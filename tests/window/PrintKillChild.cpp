// The Quillon the print kill test kills: the main window with a long conversation, printed with
// File > Print... and "Print to File" onto the file named on its command line, as a person
// does in the print dialog. It reports "printing" once the document has begun (the file or a
// temporary beside it is being written) and never ends by itself: the test kills it. Anything
// else it reports as "failed <what>".
// Usage: print_kill_child <file>

#include "ChildReport.h"
#include "PrintToFile.h"
#include "TestWait.h"
#include "device/AppController.h"
#include "personal/AddressDataController.h"
#include "platform/UserDefaults.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "messages/FRMMSInfo.h"
#include "messages/SMSDataController.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "shell/AppDelegate.h"
#include "window/FRWindow.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using ChildReport::fail;
using ChildReport::say;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return fail(QStringLiteral("usage: print_kill_child <file>"));
    const QString file = QString::fromLocal8Bit(argv[1]);
    const QFileInfo before(file);

    FRWindow::load();
    AppController controller;
    AppDelegate delegate;
    FRWindow window{&controller, &delegate};
    delegate.mainWindow = &window;
    window.showPersonalLists(new CallDataController(&controller, &window), new AddressDataController(&controller, &window),
                             new BookmarkDataController(&controller, &window));
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    SMSDataController messages(&controller, &window);
    window.setSmsDataController(&messages);
    // Long enough that the pages are still being drawn when the test kills the run.
    QList<FRSMSInfoPtr> rows;
    for (int i = 0; i < 4000; ++i)
        for (const auto &part : FRMMSInfo::objectsFromSMSInfo(FRSMSInfo::infoWithInfo({{SMSKey::Text, QStringLiteral("Bubble text %1").arg(i)},
                                             {SMSKey::Flags, i % 2},
                                             {SMSKey::Address, QStringLiteral("+15551234567")},
                                             {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + i)}},
                                            nullptr)))
            rows.append(part);
    UserDefaults::standard().setBool(true, "PRINT_SELECTION");
    UserDefaults::standard().setBool(false, "print_viewPDF");
    messages.setSelectedRows(rows);
    window.setCurrentMode(QStringLiteral("SMS"));
    window.changeModes();
    const int wait = 120000;
    window.performCommand("printAction:");
    QPrintDialog *dialog = nullptr;
    if (!waitUntil([&] { return (dialog = window.findChild<QPrintDialog *>("printDialog")); }, wait))
        return fail(QStringLiteral("no print dialog"));
    if (!printToFile(dialog, file))
        return fail(QStringLiteral("no Print to File in the print dialog"));
    const auto begun = [&] {
        const QFileInfo now(file);
        if (now.size() != before.size() || now.lastModified() != before.lastModified())
            return true;
        const QStringList beside = QDir(before.absolutePath()).entryList(QDir::Files | QDir::Hidden);
        return !beside.filter(QStringLiteral(".quillon-")).isEmpty();
    };
    if (!waitUntil(begun, wait))
        return fail(QStringLiteral("the document was not begun"));
    say(QStringLiteral("printing"));
    const int ended = app.exec();
    window.setSmsDataController(nullptr);
    return ended;
}
