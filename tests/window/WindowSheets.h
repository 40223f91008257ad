#pragma once
// What a window test looks for after a command: the information panel or the sheet of a
// given title that the window shows now, a sheet's button pressed as a person does, and an
// Apply confirmed.

#include "TestWait.h"
#include "window/FRInfoPanel.h"
#include "window/FRWindow.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace WindowSheets {

inline FRInfoPanel *panelTitled(const QWidget &window, const QString &title)
{
    for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
        if (panel->isVisible() && panel->title() == title)
            return panel;
    return nullptr;
}

inline QMessageBox *sheetTitled(FRWindow &window, const QString &title)
{
    for (QWidget *sheet : window.attachedSheets())
        if (auto *box = qobject_cast<QMessageBox *>(sheet); box && box->text() == title)
            return box;
    return nullptr;
}

// Presses the button titled `button` of `box`; a box without one fails the test (and says
// false, for a caller that must stop there).
inline bool answer(QMessageBox *box, const QString &button)
{
    for (QAbstractButton *b : box ? box->buttons() : QList<QAbstractButton *>())
        if (b->text() == button) {
            b->click();
            return true;
        }
    ADD_FAILURE() << "no button " << qPrintable(button);
    return false;
}

// Apply clicked and its question answered "Apply Changes"; false when it never asked.
inline bool applyConfirmed(FRWindow &window)
{
    window.applyButton()->click();
    QMessageBox *confirm = nullptr;
    return waitUntil([&] { return (confirm = sheetTitled(window, QStringLiteral("Apply Changes?"))) != nullptr; })
           && answer(confirm, QStringLiteral("Apply Changes"));
}

} // namespace WindowSheets
