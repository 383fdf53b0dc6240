// Keeps the row the user is at current across a reload of views' models: made with the views before
// their models are emptied, it makes the row with the same key current (and selected) again in each
// view when it goes. The key tells a row from the others (a file name, a thumbprint); an invalid key
// stands for no row.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QPair>
#include <QPointer>
#include <QTreeView>
#include <QVariant>

#include <functional>

class QzenKeptRows
{
public:
    using Key = std::function<QVariant(const QModelIndex&)>;

    // Null views keep nothing.
    QzenKeptRows(const QList<QTreeView*>& views, Key key);
    ~QzenKeptRows();
    QzenKeptRows(const QzenKeptRows&) = delete;
    QzenKeptRows& operator=(const QzenKeptRows&) = delete;

private:
    Key m_key;
    // Each view with the key of its current row.
    QList<QPair<QPointer<QTreeView>, QVariant>> m_current;
};
