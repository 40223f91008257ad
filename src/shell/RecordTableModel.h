#pragma once
// The table model every list shows: rows are immutable snapshots of records' dictionaries,
// columns are named by the identifiers of the list's columns (the record keys) with their
// titles. A list controller hands over a new snapshot with setRows() on the main thread; a
// worker never changes the rows a view is showing.
//
// Display text is the value's string.
//
// The rows stay in the order the list handed them over: the model never sorts itself (sort()
// is the base's, which does nothing). A header click reaches the list, which sorts off the
// main thread and hands back its new order (reorderRows), so the rows shown and the records
// the list reads for them are never out of step, however long its sort takes.
//
// The rows chosen in the list are kept here, with the rows they index, so that nothing can
// keep a choice of rows that are no longer shown: new rows (setRows) start with none chosen,
// a new order moves the chosen rows with their rows, and no chosen row lies past the last row.
// A list controller reads its selection from its model rather than keeping one of its own.
//
// Main thread only.

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVariantMap>

class RecordTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Column
    {
        QString identifier;
        QString title;
    };
    // The raw value of a cell, for sorting and for views that draw it themselves.
    static constexpr int ValueRole = Qt::UserRole + 1;

    explicit RecordTableModel(const QList<Column> &columns, QObject *parent = nullptr);

    // New rows, none of them chosen.
    void setRows(const QList<QVariantMap> &rows);
    // One row changed in place (the selection and scroll position stay).
    void setRow(int index, const QVariantMap &row);
    // The same rows in another order: row i shows what row `from[i]` showed. The chosen rows,
    // and what the views keep of the rows (their selection, their current row), move with
    // them. False, and nothing changes, unless `from` names every row once.
    bool reorderRows(const QList<int> &from);
    const QList<QVariantMap> &rows() const { return mRows; }
    QVariantMap row(int index) const { return mRows.value(index); }
    QList<Column> columns() const { return mColumns; }
    int columnOfIdentifier(const QString &identifier) const;
    // The rows a list prints, as indexes: `selected` (in table order) when "PRINT_SELECTION" is
    // on and any are selected, else every row.
    QList<int> rowsToPrint(const QList<int> &selected) const;
    QList<QVariantMap> rowsForPrinting(const QList<int> &selected) const;

    // The rows chosen now, ascending, each a row of the model; rows past the last one and
    // repeated ones are left out.
    void setSelectedRows(const QList<int> &rows);
    const QList<int> &selectedRows() const { return mSelected; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // New rows came while rows were chosen: none is chosen now. Sent once the model holds the
    // new rows, so that what follows the choice (the window's commands) reads them.
    void selectionDropped();

private:
    QList<Column> mColumns;
    QList<QVariantMap> mRows;
    QList<int> mSelected;
    bool mDroppingSelection = false;
};
