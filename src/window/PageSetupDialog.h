#pragma once
// Page Setup: a sheet over a window with the paper and the orientation that Print and Save as
// PDF start from (shell/PageSetup.h). OK keeps the choice in the preferences; Cancel changes
// nothing. The margins are not offered: every printout takes them from the paper.
// Main thread only.

#include "shell/PageSetup.h"

#include <QDialog>
#include <QPageSize>

class QButtonGroup;
class QComboBox;

class PageSetupDialog : public QDialog
{
public:
    explicit PageSetupDialog(QWidget *parent);

    // Opens the sheet over `parent` (window-modal, deleted when closed).
    static PageSetupDialog *run(QWidget *parent);

    PageSetup chosen() const;

    void accept() override;

private:
    QComboBox *mPaper = nullptr;
    QButtonGroup *mOrientation = nullptr;
};

// The page size a printer or PDF writer takes for the set-up's paper.
QPageSize pageSizeOf(const PageSetup &setup);
