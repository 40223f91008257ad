#pragma once
// What the calls, contacts and bookmarks tables share in their widget parts: the table shows
// a list controller's model through a proxy whose drags and tool tips the controller answers;
// header clicks sort through the controller; the user's selection goes to the controller and
// the rows the controller selects are selected here; double-clicks call the controller.
//
// Main thread only. Owned by the table (a child object).

#include <QIdentityProxyModel>
#include <QObject>

#include <functional>

class FRTableView;
class QMimeData;

// The controller's model as a view shows it, with drags and tool tips answered by callbacks.
class ListProxyModel : public QIdentityProxyModel
{
    Q_OBJECT

public:
    using MimeFor = std::function<QMimeData *(const QList<int> &rows)>;
    using ToolTipFor = std::function<QString(int row)>;

    ListProxyModel(QAbstractItemModel *source, MimeFor mime, ToolTipFor toolTip, QObject *parent);

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    MimeFor mMime;
    ToolTipFor mToolTip;
};

class ListTableBinding : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<void(const QList<int> &rows)> selectionChanged;
        std::function<void(int column, Qt::SortOrder order)> sortChanged;
        std::function<void()> doubleClicked;
    };
    ListTableBinding(FRTableView *table, ListProxyModel *model, Hooks hooks, int sortColumn, Qt::SortOrder order);

    // Selects the rows the controller chose and scrolls to `scrollTo` (-1: stays).
    void select(const QList<int> &rows, int scrollTo);

private:
    FRTableView *mTable;
    Hooks mHooks;
    bool mSelecting = false;
};

// The rows of a drag's indexes, each once, ascending.
QList<int> rowsOf(const QModelIndexList &indexes);
