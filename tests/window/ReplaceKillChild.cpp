// The Quillon the replace kill test kills: the program's window and device controller over the
// simulated devices of QUILLON_SIM_DEVICES (HOME and TMPDIR are the test's). It waits for the
// device, shows Disk mode and brings an item into the folder "/Docs" of the device's files as
// its command line says: "copy <file>" as Copy To does, "drop <file>" as a drop on the
// browser does, "move <device path>" as a move in the browser does (each answering Replace to
// the question about the item of that name already there), or "folder <folder>" copied as a
// drop (no question), or "appdrop <file>" dropped on the Documents of the app "Notes Pro",
// chosen in Apps mode (answering Replace). It reports "asked" once the work is on its way, and never ends by
// itself: the test kills it where the phone holds it. Anything else it reports as
// "failed <what>".
// Usage: replace_kill_child copy|drop|move|folder|appdrop <path>

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "UploadKillApps.h"

#include <QApplication>
#include <QMessageBox>

using ChildReport::fail;
using ChildReport::say;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return fail(QStringLiteral("usage: replace_kill_child copy|drop|move|folder <path>"));
    const QString road = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);

    LiveQuillon q;
    FRWindow &window = *q.window;
    if (!q.shown())
        return fail(QStringLiteral("no device"));
    // A new phone is asked about first; the copy is not held up by the answer.
    answerArchiveQuestion(window, QStringLiteral("Don't Archive"), 5000);
    const QString docs = QStringLiteral("/Docs");
    if (road == QLatin1String("appdrop")) {
        if (!UploadKillApps::chooseNotesPro(q))
            return fail(QStringLiteral("the app's container did not open"));
    } else {
        window.setCurrentMode(QStringLiteral("FILE"));
        window.changeModes();
    }
    if (road == QLatin1String("appdrop"))
        window.uploadFromPasteboard({path}, QStringLiteral("/"));
    else if (road == QLatin1String("copy") || road == QLatin1String("folder"))
        window.uploadFiles({path}, docs);
    else if (road == QLatin1String("drop"))
        window.uploadFromPasteboard({path}, docs);
    else if (road == QLatin1String("move"))
        window.doMoveFiles({path}, docs);
    else
        return fail(QStringLiteral("no such road: ") + road);
    if (road != QLatin1String("folder")) {
        QMessageBox *question = nullptr;
        if (!waitUntil([&] { return (question = window.findChild<QMessageBox *>("replaceSheet")) && question->isVisible(); },
                       120000))
            return fail(QStringLiteral("no question"));
        QAbstractButton *replace = nullptr;
        for (QAbstractButton *button : question->buttons())
            if (button->text() == QLatin1String("Replace"))
                replace = button;
        if (!replace)
            return fail(QStringLiteral("no Replace"));
        replace->click();
    }
    say(QStringLiteral("asked"));
    return app.exec();
}
