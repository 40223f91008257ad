#include "ContactsListView.h"

#include "ListTableBinding.h"

#include "personal/AddressDataController.h"
#include "shell/LazyFileDragData.h"
#include "shell/RecordTableModel.h"
#include "window/FRTableView.h"

#include <QDir>
#include <QHash>
#include <QHeaderView>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>

namespace {

// The photo, scaled into the cell, or a drawn placeholder of a person or a building.
class PictureDelegate : public QStyledItemDelegate
{
public:
    PictureDelegate(const RecordTableModel *rows, QObject *parent) : QStyledItemDelegate(parent), mRows(rows) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        QStyledItemDelegate::paint(painter, background, index);
        const QVariantMap row = mRows->row(index.row());
        const QRect box = QRect(option.rect.topLeft(), QSize(option.rect.height(), option.rect.height()))
                              .adjusted(3, 3, -3, -3)
                              .translated((option.rect.width() - option.rect.height()) / 2, 0);
        QImage picture;
        const QByteArray data = row.value(QStringLiteral("pictureData")).toByteArray();
        if (!data.isEmpty() && picture.loadFromData(data)) {
            painter->drawImage(box, picture.scaled(box.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(170, 170, 170));
        if (row.value(QStringLiteral("isCompany")).toBool()) {
            const QRectF building = QRectF(box).adjusted(box.width() * 0.25, box.height() * 0.1, -box.width() * 0.25, 0);
            painter->drawRect(building);
        } else {
            const QRectF head(box.center().x() - box.width() * 0.18, box.top() + box.height() * 0.12,
                              box.width() * 0.36, box.height() * 0.36);
            painter->drawEllipse(head);
            painter->drawChord(QRectF(box.left() + box.width() * 0.15, box.top() + box.height() * 0.55,
                                      box.width() * 0.7, box.height() * 0.8),
                               0, 180 * 16);
        }
        painter->restore();
    }

private:
    const RecordTableModel *mRows;
};

QMimeData *contactsDrag(const QPointer<AddressDataController> &owner, const AddressDataController::DragContents &drag)
{
    if (!drag.hasRows)
        return nullptr;
    auto *data = new LazyFileDragData([owner](const QString &staging) {
        QStringList paths;
        if (owner)
            for (const QString &name : owner->namesOfPromisedFilesDroppedAtDestination(staging))
                paths << QDir(staging).filePath(name);
        return paths;
    });
    data->setText(drag.text);
    if (!drag.vcards.isEmpty()) {
        data->setData(QStringLiteral("text/vcard"), drag.vcards);
        data->setData(QStringLiteral("text/x-vcard"), drag.vcards);
    }
    if (!drag.rtf.isEmpty())
        data->setData(QStringLiteral("text/rtf"), drag.rtf);
    return data;
}

} // namespace

ContactsListView::ContactsListView(AddressDataController *controller, FRTableView *table, QListView *groups)
    : QObject(table)
{
    QPointer<AddressDataController> owner(controller);
    auto *proxy = new ListProxyModel(
        controller->model(),
        [owner](const QList<int> &rows) { return owner ? contactsDrag(owner, owner->writeRows(rows)) : nullptr; },
        [owner](int row) { return owner ? owner->toolTip(row) : QString(); }, table);
    const int nameColumn = controller->model()->columnOfIdentifier(AddressDataController::kDescriptionColumn);
    auto *binding = new ListTableBinding(
        table, proxy,
        {[owner](const QList<int> &rows) {
             if (owner)
                 owner->selectionChanged(rows);
         },
         [owner](int, Qt::SortOrder order) {
             if (owner)
                 owner->sortBy(AddressDataController::kDescriptionColumn, order);
         },
         [owner] {
             if (owner)
                 owner->addressDoubleClick();
         }},
        nameColumn, controller->sortOrder());
    table->setDataSource(controller);
    fixTableHeader(table);
    table->setItemDelegateForColumn(controller->model()->columnOfIdentifier(AddressDataController::kPictureColumn),
                                    new PictureDelegate(controller->model(), table));
    // The name and three detail lines.
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().lineSpacing() * 4 + 8);
    table->setWordWrap(true);
    table->horizontalHeader()->resizeSection(0, table->fontMetrics().lineSpacing() * 4 + 8);
    connect(controller, &AddressDataController::rowsSelected, binding, &ListTableBinding::select);

    if (!groups)
        return;
    auto *groupProxy = new ListProxyModel(
        controller->groupModel(),
        [owner](const QList<int> &rows) { return owner ? contactsDrag(owner, owner->writeGroupRows(rows)) : nullptr; },
        nullptr, groups);
    groups->setModel(groupProxy);
    groups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    groups->setDragEnabled(true);
    groups->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto selecting = std::make_shared<bool>(false);
    connect(groups->selectionModel(), &QItemSelectionModel::selectionChanged, this, [owner, groups, selecting] {
        if (*selecting || !owner)
            return;
        QList<int> rows;
        for (const QModelIndex &index : groups->selectionModel()->selectedIndexes())
            rows.append(index.row());
        owner->setSelectedGroups(rows);
    });
    connect(controller, &AddressDataController::groupsSelected, groups, [groups, selecting](const QList<int> &rows) {
        *selecting = true;
        groups->selectionModel()->clearSelection();
        for (int row : rows)
            groups->selectionModel()->select(groups->model()->index(row, 0), QItemSelectionModel::Select);
        *selecting = false;
    });
}
