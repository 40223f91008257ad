#pragma once
// Saves a picture of a widget when QUILLON_SCREENSHOTS names a folder, for looking at what a
// test drove; a plain test run (the variable unset) saves nothing.

#include <QString>
#include <QWidget>

inline void screenshot(QWidget *widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    if (!folder.isEmpty() && widget)
        widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
