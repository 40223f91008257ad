#pragma once
// Buttons, menu items and tool buttons read a single "&" as the mark of a keyboard shortcut
// and hide it. A text that means the character itself (a title such as "PDF & Printing
// Options...", a device's name) goes into them through this, doubled, and shows as written.

#include <QString>

inline QString mnemonicSafe(QString text)
{
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}
