// The "#" column of the data access model numbers the rows, so it moves when rows go; a model
// tester watching rows being removed looks at this proxy, which leaves that column out.
#pragma once

#include <QSortFilterProxyModel>

class WithoutNumbers : public QSortFilterProxyModel
{
public:
    explicit WithoutNumbers(QAbstractItemModel* source) { setSourceModel(source); }

protected:
    bool filterAcceptsColumn(int column, const QModelIndex&) const override { return column != 0; }
};
