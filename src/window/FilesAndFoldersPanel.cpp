#include "window/FilesAndFoldersPanel.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QPushButton>

#include <algorithm>

namespace FilesAndFoldersPanel {

namespace {

constexpr const char *kChosen = "quillonChosen";

// The list the panel shows its folder in (a list or a detail view, whichever is up).
QAbstractItemView *shownList(const QFileDialog *panel)
{
    for (const char *name : {"listView", "treeView"}) {
        auto *view = panel->findChild<QAbstractItemView *>(QLatin1String(name));
        if (view && view->isVisibleTo(panel) && view->selectionModel())
            return view;
    }
    return nullptr;
}

QStringList selectedInList(const QFileDialog *panel)
{
    QStringList paths;
    if (QAbstractItemView *view = shownList(panel)) {
        QModelIndexList rows = view->selectionModel()->selectedRows(0);
        std::sort(rows.begin(), rows.end(),
                  [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
        for (const QModelIndex &row : std::as_const(rows))
            paths << row.data(QFileSystemModel::FilePathRole).toString();
    }
    paths.removeAll(QString());
    return paths;
}

} // namespace

void acceptFolders(QFileDialog *panel)
{
    auto *box = panel->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    if (!box)
        return;
    const QString label = panel->labelText(QFileDialog::Accept);
    QObject::disconnect(box, &QDialogButtonBox::accepted, panel, nullptr);
    QObject::connect(box, &QDialogButtonBox::accepted, panel, [panel] {
        const QStringList selected = selectedInList(panel);
        if (selected.isEmpty()) {
            static_cast<QDialog *>(panel)->accept(); // the dialog's own reading of typed names
            return;
        }
        panel->setProperty(kChosen, selected);
        static_cast<QDialog *>(panel)->done(QDialog::Accepted);
    });
    // The dialog names its button "Open" while a folder is selected, which would enter it.
    for (auto *view : panel->findChildren<QAbstractItemView *>()) {
        if (!view->selectionModel())
            continue;
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, panel,
                         [panel, box, label] {
                             if (QPushButton *select = box->button(QDialogButtonBox::Open)) {
                                 select->setText(label);
                                 select->setEnabled(select->isEnabled() ||
                                                    !selectedInList(panel).isEmpty());
                             }
                         });
    }
}

QStringList chosen(const QFileDialog *panel)
{
    const QVariant list = panel->property(kChosen);
    return list.isValid() ? list.toStringList() : panel->selectedFiles();
}

} // namespace FilesAndFoldersPanel
