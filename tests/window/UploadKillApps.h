#pragma once
// The Apps list as the upload kill test and its child use it: the person turns to Apps and
// chooses "Notes Pro", whose container then opens.

#include "LiveQuillon.h"
#include "window/QNAppListTableView.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>

namespace UploadKillApps {

inline const QString kNotesPro = QStringLiteral("com.example.notes");

inline bool chooseNotesPro(LiveQuillon &q)
{
    q.window->setCurrentMode(QStringLiteral("FILESHARING"));
    q.window->changeModes();
    QNAppListTableView *list = q.window->appList();
    QModelIndex notesPro;
    const bool listed = list && waitUntil([&] {
        for (int row = 0; list->model() && row < list->model()->rowCount(); ++row)
            if (list->model()->index(row, 0).data().toString() == QLatin1String("Notes Pro"))
                notesPro = list->model()->index(row, 0);
        return notesPro.isValid();
    }, kLiveDeviceWaitMs);
    if (!listed)
        return false;
    list->selectionModel()->select(notesPro, QItemSelectionModel::ClearAndSelect);
    return waitUntil([&] { return q.controller->currentAppID() == kNotesPro; }, kLiveDeviceWaitMs);
}

} // namespace UploadKillApps
