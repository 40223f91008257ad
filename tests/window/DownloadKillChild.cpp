// The Quillon the download kill test kills: the program's window and device controller over the
// simulated devices of QUILLON_SIM_DEVICES (HOME and TMPDIR are the test's). It waits for the
// device, selects every item of the device's files and copies them with Copy From into the
// folder named on its command line, as a person does with the toolbar's button and the folder
// panel; it reports "copying" once bytes have come from the device and never ends by itself:
// the test kills it. Anything else it reports as "failed <what>".
// Usage: download_kill_child <folder>

#include "ChildReport.h"
#include "LiveQuillon.h"
#include "device/DeviceFilesModel.h"
#include "window/ICDragDropBrowser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileDialog>
#include <QItemSelectionModel>

using ChildReport::fail;
using ChildReport::say;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return fail(QStringLiteral("usage: download_kill_child <folder>"));
    const QString folder = QString::fromLocal8Bit(argv[1]);

    LiveQuillon q;
    FRWindow &window = *q.window;
    const int wait = 120000;
    if (!showsPhoneFiles(q))
        return fail(QStringLiteral("no device"));
    DeviceFilesModel &files = *window.filesModel();
    const QStringList items{"/a-empty.txt", "/big.bin", "/small.txt"};
    if (!waitUntil([&] {
            return std::all_of(items.begin(), items.end(), [&](const QString &path) { return files.indexForPath(path).isValid(); });
        }, wait))
        return fail(QStringLiteral("the device's files were not listed"));
    QItemSelectionModel *selection = window.fileBrowser()->selectionModel();
    selection->clearSelection();
    for (const QString &path : items)
        selection->select(files.indexForPath(path), QItemSelectionModel::Select);
    window.download();
    QFileDialog *panel = shownFilePanel(window, wait);
    if (!panel)
        return fail(QStringLiteral("no folder panel"));
    chooseInPanel(panel, folder, folder);
    if (!waitUntil([&] { return q.controller->bytesTransferred() > 0; }, wait))
        return fail(QStringLiteral("no byte came from the device"));
    say(QStringLiteral("copying"));
    return app.exec();
}
