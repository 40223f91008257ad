#pragma once
// The note editor: a title field (1 to 50 characters) over an editable view of the note's
// body, with OK and Cancel. Window-modal over the main window, which makes one for each note
// it edits (or for a new one) and saves what it gives when OK ends it. Main thread only.
//
// The body is shown as the note viewer shows it, by its one verdict (shell/NoteVerdict.h):
// markup as HTML, with attachments found in the temporary folder; plain text as text. Only a
// body the view holds whole can be edited and saved: one shown flattened (a markup body, whose
// formatting and pictures saving would drop), cut, or holding text the view leaves out (markup
// it does not show) is only shown, with the reason above it and OK off. What it gives back is
// the phone's own markup (window/NoteMarkup.h), the parts the person did not change as the
// body spelled them.

#include "shell/NoteVerdict.h"

#include <QDialog>

class FRWebView;
class LengthFormatter;
class QLabel;
class QLineEdit;
class QPushButton;

class NoteEditSheet : public QDialog
{
    Q_OBJECT

public:
    explicit NoteEditSheet(QWidget *window);

    // Fills the sheet: the title (also the value an emptied title falls back to) and the body.
    // `baseFolder` is where the body's relative names (attachments) are looked for.
    void begin(const QString &title, const QString &body, const QString &baseFolder);
    // The title as entered, or the last accepted one when it was emptied or is too long.
    QString title() const;
    // The edited body in the markup the phone writes.
    QString html() const;

    // Whether a note body is shown as HTML (it holds markup or entities) or as plain text;
    // the note viewer decides by the same rule.
    static bool showsAsHTML(const QString &body);

    QLineEdit *editSheetTitle = nullptr;
    QLabel *editSheetReason = nullptr; // why the note is only shown; hidden while it can be edited
    FRWebView *editSheetWeb = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;

private:
    void shown(const NoteVerdict::Verdict &verdict);

    LengthFormatter *mFormatter = nullptr;
};
