#pragma once
// The save panel of every command that writes one file the person names (Copy From's file,
// Save as PDF). A panel that requires a type adds it to a name typed without it before it
// looks for the file, so its question about replacing an existing file is asked about the
// file that will be written: asked about the name as typed, it found nothing there, and a
// second save under the offered name replaced the first unasked.
//
// A panel that widgets draw (never the desktop's own, which would not add the type first).
// Main thread only.

#include <QFileDialog>

class SavePanel : public QFileDialog
{
    Q_OBJECT

public:
    explicit SavePanel(QWidget *parent);

    // The type the written file must have ("pdf"), or empty for any. Kept in the panel's
    // "requiredSuffix" property, which the format popup of Copy From changes.
    void setRequiredSuffix(const QString &suffix);
    QString requiredSuffix() const;

    // `path` as a panel requiring `suffix` writes it: with ".suffix" unless it ends in it already
    // (in any case).
    static QString withRequiredSuffix(const QString &path, const QString &suffix);

public slots:
    // The name typed, with the required type, then the panel's own accept: a folder is
    // opened, an existing file is replaced only when the person says so.
    void accept() override;
};
