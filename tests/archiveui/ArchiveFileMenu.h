#pragma once
// An archive window's File menu as a person uses it: the menu opened (which validates it),
// "Save as PDF..." chosen and the save panel answered; and the words of a PDF written.

#include "TestWait.h"
#include "archive/ui/ArchiveWindow.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>

// The item of the File menu titled `title`, after the menu validated its items as it opens;
// null when there is none.
inline QAction *archiveFileMenuItem(ArchiveWindow &window, const QString &title)
{
    for (QAction *menu : window.menuBar()->actions()) {
        if (menu->text() != QLatin1String("File") || !menu->menu())
            continue;
        emit menu->menu()->aboutToShow();
        for (QAction *item : menu->menu()->actions())
            if (item->text() == title)
                return item;
    }
    return nullptr;
}

// File > Save as PDF... saved as `path`; false when the item is missing or off, or no panel came.
inline bool saveAsPDFFromFileMenu(ArchiveWindow &window, const QString &path)
{
    QAction *item = archiveFileMenuItem(window, QStringLiteral("Save as PDF..."));
    if (!item || !item->isEnabled())
        return false;
    item->trigger();
    QFileDialog *panel = nullptr;
    if (!waitUntil([&] { return (panel = window.findChild<QFileDialog *>(QStringLiteral("savePDFPanel"))) && panel->isVisible(); }))
        return false;
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
    return true;
}

// The text of a PDF as pdftotext reads it; empty when it reads nothing.
inline QString pdfWords(const QString &path)
{
    QProcess reader;
    reader.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    return reader.waitForFinished(60000) && reader.exitCode() == 0 ? QString::fromUtf8(reader.readAllStandardOutput())
                                                                  : QString();
}
