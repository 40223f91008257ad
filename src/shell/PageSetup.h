#pragma once
// The page layout chosen with Page Setup: a paper and an orientation, kept in the preferences
// ("PageSetupPaper", "PageSetupOrientation") and read by every printable when it is made, so
// Print and Save as PDF of any list start from it. Nothing chosen, or a stored value that is
// not one of ours (another type, an unknown paper): the paper of the user's locale (US Letter
// where it measures in inches, else A4), portrait.
//
// Threads: any; each call reads or writes the preferences once.

#include <QList>
#include <QSizeF>
#include <QString>

struct PageSetup
{
    // A paper Page Setup offers. `key` is what is stored; sizes are in points, portrait.
    struct Paper
    {
        const char *key;
        const char *title;
        double width;
        double height;
    };
    static const QList<Paper> &papers();
    static const Paper &paperFor(const QString &key); // unknown keys give the locale's paper
    static QString localePaper();

    QString paper = localePaper();
    bool landscape = false;

    static PageSetup shared();
    void makeShared() const;

    // The sheet as it lies on the page: width and height swapped in landscape.
    QSizeF sheetInPoints() const;

    bool operator==(const PageSetup &other) const = default;
};
