#pragma once
// A table's columns share its width by what they hold: each column asks for the width of its
// title and of its widest text among the rows it samples; the narrow ones (dates, durations,
// numbers) get all they ask for and only the widest are cut, to an equal share of what is
// left. Whatever is over goes to the last column. Columns drawn by a delegate of their own
// (pictures, call types) keep the width their view gave them.
//
// Shared again when the rows are replaced or added and when the table changes width, until
// the user drags a column edge: from then on that table's columns are theirs.
//
// Owned by the table; main thread only.

#include <QList>
#include <QObject>
#include <QPointer>

class QAbstractItemModel;
class QTableView;

class ColumnWidths : public QObject
{
    Q_OBJECT

public:
    explicit ColumnWidths(QTableView *table);

    // Follows the table's model from now on (the table calls it whenever its model changes).
    void watch(QAbstractItemModel *model);
    // Shares the width now.
    void share();
    bool userSized() const { return mUserSized; }

    // The widths for columns asking `wanted` within `available` (at least one pixel each is
    // not promised: a column may get 0 when nothing is left).
    static QList<int> allot(const QList<int> &wanted, int available);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void shareSoon();

    QTableView *mTable;
    QPointer<QAbstractItemModel> mModel;
    QList<QMetaObject::Connection> mModelConnections;
    bool mPending = false;
    bool mSharing = false;
    bool mPressed = false;
    bool mUserSized = false;
};
