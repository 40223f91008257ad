// The Copy command: the selection of the current list onto the clipboard, written by the
// list's controller as a drag of the same rows would carry it (files excepted: a clipboard
// cannot promise them). Messages and contacts copy from their side list when it has the
// focus; voicemail copies the callers' numbers. Long notes are converted on a worker first.

#include "window/FRWindow.h"

#include "interfaces/ListControllerInterface.h"
#include "personal/NotesDataController.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QItemSelectionModel>
#include <QMimeData>

#include <memory>

void FRWindow::copy()
{
    struct Source
    {
        const char *view;
        ListControllerInterface *list;
    };
    const auto focused = [this](const char *name) {
        auto *view = findChild<QAbstractItemView *>(QLatin1String(name));
        return view && view->hasFocus();
    };
    Source source{nullptr, nullptr};
    bool rowText = false;
    if (isNotesMode())
        source = {"noteList", notesController};
    else if (isBookmarkMode())
        source = {"bookmarkTable", bookmarkController};
    else if (isCallMode())
        source = {"callTable", callController};
    else if (isSMSMode())
        source = {focused("threadList") ? "threadList" : "smsTable", smsController};
    else if (isAddressMode())
        source = {focused("groupList") ? "groupList" : "addressTable", addressController};
    else if (isVoicemailMode())
        source = {"voicemailTable", itunesController}, rowText = true;
    if (!source.view || !source.list)
        return;
    auto *view = findChild<QAbstractItemView *>(QLatin1String(source.view));
    if (!view || !view->selectionModel())
        return;
    QList<int> rows;
    for (const QModelIndex &index : view->selectionModel()->selectedIndexes())
        if (!rows.contains(index.row()))
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    if (rows.isEmpty())
        return;
    static int copies = 0;
    const int copy = ++copies;
    if (NotesDataController *notes = notesDataController(); notes && source.list == notesController) {
        // Long notes are converted on a worker: the clipboard takes them once they are, unless
        // something was copied since.
        notes->writeRowsThen(rows, [copy](const NotesDataController::DragContents &contents) {
            auto data = std::make_unique<QMimeData>();
            if (copy == copies && NotesDataController::putOnPasteboard(contents, data.get()))
                QApplication::clipboard()->setMimeData(data.release());
        });
        return;
    }
    auto data = std::make_unique<QMimeData>();
    const bool written = rowText ? source.list->tableViewCopyRowTextWithIndexesToPasteboard(view, rows, data.get())
                                 : source.list->tableViewWriteRowsWithIndexesToPasteboard(view, rows, data.get());
    if (written)
        QApplication::clipboard()->setMimeData(data.release());
}
