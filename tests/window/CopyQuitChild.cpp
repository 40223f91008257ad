// The Quillon the copy quit test quits: the program's window and device controller over the
// simulated devices of QUILLON_SIM_DEVICES (HOME and TMPDIR are the test's), hearing the quit
// signals as the program does and quitting as it quits (its quit handler on the way out). It
// copies with the window, as a person does:
// - "from": every file of the phone's browser start chosen, Copy From into <folder> through the
//   folder panel;
// - "to": the files of <folder> dropped on the browser, copied to the phone's browser start.
// Once the copy's sheet shows and bytes have moved it reports "copying" and waits for the test's
// SIGTERM. Right after the quit handler it reports "after quit: <n> stragglers" and ends as the
// program ends. Anything else it reports as "failed <what>".
// Usage: copy_quit_child from|to <folder>

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "device/DeviceFilesModel.h"
#include "personal/LoadThreads.h"
#include "window/ICDragDropBrowser.h"
#include "window/QuitSignals.h"
#include "window/TransferStatusSheet.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QItemSelectionModel>

#include <cstdlib>

using ChildReport::fail;
using ChildReport::say;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 3)
        return fail(QStringLiteral("usage: copy_quit_child from|to <folder>"));
    const bool from = QLatin1String(argv[1]) == QLatin1String("from");
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QuitSignals::install(&app);

    LiveQuillon q;
    FRWindow &window = *q.window;
    const int wait = 120000;
    if (!showsPhoneFiles(q))
        return fail(QStringLiteral("no device"));
    DeviceFilesModel &files = *window.filesModel();
    if (from) {
        const auto listed = [&] {
            for (int row = 0; row < files.rowCount(); ++row)
                if (files.index(row, 0).data(DeviceFilesModel::PathRole).toString().endsWith(QLatin1String(".bin")))
                    return !files.isLoading(QModelIndex());
            return false;
        };
        if (!waitUntil(listed, wait))
            return fail(QStringLiteral("the phone's files were not listed"));
        QItemSelectionModel *selection = window.fileBrowser()->selectionModel();
        selection->clearSelection();
        for (int row = 0; row < files.rowCount(); ++row) {
            const QModelIndex index = files.index(row, 0);
            if (index.data(DeviceFilesModel::PathRole).toString().endsWith(QLatin1String(".bin")))
                selection->select(index, QItemSelectionModel::Select);
        }
        window.download();
        QFileDialog *panel = shownFilePanel(window, wait);
        if (!panel)
            return fail(QStringLiteral("no folder panel"));
        chooseInPanel(panel, folder, folder);
    } else {
        QStringList local;
        for (const QString &name : QDir(folder).entryList(QDir::Files, QDir::Name))
            local << folder + QLatin1Char('/') + name;
        if (!waitUntil([&] { return !files.isLoading(QModelIndex()); }, wait) || !window.uploadFromPasteboard(local, QStringLiteral("/")))
            return fail(QStringLiteral("the drop was not taken"));
    }
    if (!waitUntil([&] {
            return q.controller->bytesTransferred() > 0 && window.statusSheet() && window.statusSheet()->isVisible();
        }, wait))
        return fail(QStringLiteral("no copy under way"));

    // As the program connects its quit handler.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app, [&] {
        q.delegate.applicationWillTerminate();
        window.appWillTerminate();
        say(QStringLiteral("after quit: %1 stragglers").arg(LoadThreads::stragglers()));
    });
    say(QStringLiteral("copying"));
    const int result = app.exec();
    // As the program ends: what a straggler uses is never freed.
    if (LoadThreads::stragglers() > 0)
        std::_Exit(result);
    return result;
}
