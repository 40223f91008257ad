#pragma once
// The file browser used as a person uses it: a row clicked once its column lists it, a menu
// command chosen while it is enabled, a question's button pressed, local files dropped on a
// row, and the status sheet's Cancel. Main thread only.

#include "LiveQuillon.h"
#include "LocalFileDrops.h"

#include "device/DeviceFilesModel.h"
#include "window/ICDragDropBrowser.h"
#include "window/TransferStatusSheet.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

struct BrowserPerson
{
    FRWindow &window;

    DeviceFilesModel &files() const { return *window.filesModel(); }

    // The browser's column that shows `folder`'s rows.
    FRDraggingMatrix *columnOf(const QString &folder) const
    {
        for (FRDraggingMatrix *column : window.fileBrowser()->findChildren<FRDraggingMatrix *>())
            if (column->isVisible() && files().pathForIndex(column->rootIndex()) == folder)
                return column;
        return nullptr;
    }
    // A click on the row of `path` as a person makes it, once its column lists it.
    bool click(const QString &path, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        const QString folder = path.left(std::max<qsizetype>(1, path.lastIndexOf('/')));
        FRDraggingMatrix *column = nullptr;
        if (!waitUntil([&] {
                const QModelIndex index = files().indexForPath(path);
                return index.isValid() && !files().isLoading(index.parent()) && (column = columnOf(folder));
            }, kLiveDeviceWaitMs)) {
            QStringList rows;
            for (int r = 0; r < files().rowCount(); ++r)
                rows << files().index(r, 0).data(DeviceFilesModel::PathRole).toString();
            ADD_FAILURE() << "not listed: " << qPrintable(path) << " rows " << qPrintable(rows.join(","))
                          << " loading " << files().isLoading(QModelIndex()) << " mode " << int(window.windowMode())
                          << " opened " << window.opened() << " status " << qPrintable(window.statusText());
            return false;
        }
        const QModelIndex index = files().indexForPath(path);
        column->scrollTo(index);
        QTest::mouseClick(column->viewport(), Qt::LeftButton, modifiers, column->visualRect(index).center());
        return true;
    }
    // The rows from `first` to `last` of one folder chosen, as a click and a shift-click do.
    bool chooseRange(const QString &first, const QString &last) const
    {
        return click(first) && click(last, Qt::ShiftModifier);
    }
    // A menu command as the person chooses it: false while it is disabled.
    bool command(const char *selector) const
    {
        window.validateCommands();
        QAction *action = window.findChild<QAction *>(selector);
        if (!action || !action->isEnabled())
            return false;
        action->trigger();
        return true;
    }
    // The button `title` of the question named `name` once it shows.
    bool answer(const char *name, const QString &title) const
    {
        QMessageBox *question = nullptr;
        if (!waitUntil([&] { return (question = window.findChild<QMessageBox *>(name)) && question->isVisible(); },
                       kLiveDeviceWaitMs))
            return false;
        for (QAbstractButton *button : question->buttons())
            if (button->text() == title) {
                button->click();
                return true;
            }
        return false;
    }
    // Local files dropped on the row of `path` as the desktop delivers them; the drop's work
    // is asked once the browser takes drops again.
    bool dropOn(const QString &path, const QStringList &local) const
    {
        const QString folder = path.left(std::max<qsizetype>(1, path.lastIndexOf('/')));
        FRDraggingMatrix *column = columnOf(folder);
        std::unique_ptr<QMimeData> data(localFiles(local));
        return column && desktopDrop(column->viewport(), column->visualRect(files().indexForPath(path)).center(), data.get())
               && waitUntil([&] { return !window.fileBrowser()->dropsDisabled(); }, kLiveDeviceWaitMs);
    }
    // The status sheet, once it shows.
    TransferStatusSheet *shownStatusSheet() const
    {
        TransferStatusSheet *sheet = nullptr;
        waitUntil([&] { return (sheet = window.statusSheet()) && sheet->isVisible(); }, kLiveDeviceWaitMs);
        return sheet && sheet->isVisible() ? sheet : nullptr;
    }
    // Its Cancel pressed, once it shows.
    bool cancelSheet() const
    {
        TransferStatusSheet *sheet = shownStatusSheet();
        if (!sheet || !sheet->statusCancelButton->isEnabled())
            return false;
        sheet->statusCancelButton->click();
        return true;
    }
    // Nothing of the window runs any more.
    bool settled() const { return waitUntil([&] { return !window.running(); }, 3 * kLiveDeviceWaitMs); }
};

// The names in a folder of this computer or of a simulated device that a copy finished: the
// hidden ones (a copy's temporaries, the program's sidecars) left out.
inline QStringList finishedNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// The hidden names in it.
inline QStringList hiddenNames(const QString &folder)
{
    QStringList hidden = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    hidden.removeIf([](const QString &name) { return !name.startsWith(QLatin1Char('.')); });
    return hidden;
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
