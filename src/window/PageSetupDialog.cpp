#include "window/PageSetupDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QVBoxLayout>

QPageSize pageSizeOf(const PageSetup &setup)
{
    const PageSetup::Paper &paper = PageSetup::paperFor(setup.paper);
    return QPageSize(QSizeF(paper.width, paper.height), QPageSize::Point, QString::fromLatin1(paper.title),
                     QPageSize::FuzzyMatch);
}

PageSetupDialog::PageSetupDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("pageSetupDialog"));
    setWindowTitle(tr("Page Setup"));
    const PageSetup current = PageSetup::shared();

    mPaper = new QComboBox(this);
    mPaper->setObjectName(QStringLiteral("pageSetupPaper"));
    for (const PageSetup::Paper &paper : PageSetup::papers()) {
        mPaper->addItem(tr(paper.title), QString::fromLatin1(paper.key));
        if (current.paper == QLatin1String(paper.key))
            mPaper->setCurrentIndex(mPaper->count() - 1);
    }

    auto *portrait = new QRadioButton(tr("Portrait"), this);
    portrait->setObjectName(QStringLiteral("pageSetupPortrait"));
    auto *landscape = new QRadioButton(tr("Landscape"), this);
    landscape->setObjectName(QStringLiteral("pageSetupLandscape"));
    mOrientation = new QButtonGroup(this);
    mOrientation->addButton(portrait, 0);
    mOrientation->addButton(landscape, 1);
    (current.landscape ? landscape : portrait)->setChecked(true);
    auto *orientation = new QHBoxLayout;
    orientation->addWidget(portrait);
    orientation->addWidget(landscape);
    orientation->addStretch();

    auto *form = new QFormLayout;
    form->addRow(tr("Paper Size:"), mPaper);
    form->addRow(tr("Orientation:"), orientation);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

PageSetupDialog *PageSetupDialog::run(QWidget *parent)
{
    auto *dialog = new PageSetupDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

PageSetup PageSetupDialog::chosen() const
{
    PageSetup setup;
    setup.paper = mPaper->currentData().toString();
    setup.landscape = mOrientation->checkedId() == 1;
    return setup;
}

void PageSetupDialog::accept()
{
    chosen().makeShared();
    QDialog::accept();
}
