#pragma once
// Finding a node of a tree model by its text, as a person finds a row of a sidebar.

#include <QAbstractItemModel>
#include <QString>

// The index of the node named `name` under `parent` (the whole tree by default), depth first.
inline QModelIndex nodeNamed(const QAbstractItemModel *model, const QString &name, const QModelIndex &parent = {})
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString() == name)
            return index;
        if (const QModelIndex found = nodeNamed(model, name, index); found.isValid())
            return found;
    }
    return {};
}
