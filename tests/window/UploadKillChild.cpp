// The Quillon the upload kill test kills: the program's window and device controller over the
// simulated devices of QUILLON_SIM_DEVICES (HOME and TMPDIR are the test's). It waits for the
// device, copies the file named on its command line into the device's files (or, with "app",
// into the Documents of its app "Notes Pro", chosen in the Apps list) as a drop onto the file
// browser does, reports "copying" on its output once bytes have gone to the device, and never
// ends by itself: the test kills it. Anything else it reports as "failed <what>".
// Usage: upload_kill_child <file> [app]

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "UploadKillApps.h"

#include <QApplication>

using ChildReport::fail;
using ChildReport::say;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return fail(QStringLiteral("usage: upload_kill_child <file>"));
    const QString file = QString::fromLocal8Bit(argv[1]);

    LiveQuillon q;
    FRWindow &window = *q.window;
    const int wait = 120000;
    if (!q.shown())
        return fail(QStringLiteral("no device"));
    // A new phone is asked about first; the copy is not held up by the answer.
    answerArchiveQuestion(window, QStringLiteral("Don't Archive"), 5000);
    if (argc > 2 && QLatin1String(argv[2]) == QLatin1String("app")) {
        if (!UploadKillApps::chooseNotesPro(q))
            return fail(QStringLiteral("the app's container did not open"));
    } else {
        window.setCurrentMode(QStringLiteral("FILE"));
        window.changeModes();
    }
    if (!window.uploadFromPasteboard({file}, QStringLiteral("/")))
        return fail(QStringLiteral("the copy was not taken"));
    if (!waitUntil([&] { return q.controller->bytesTransferred() > 0; }, wait))
        return fail(QStringLiteral("no byte went to the device"));
    say(QStringLiteral("copying"));
    return app.exec();
}
