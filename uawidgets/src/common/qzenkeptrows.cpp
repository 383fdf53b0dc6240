/*
 * Carries the current row of several tree views across a change of their models. The constructor
 * notes a key for each current row, and the destructor selects the row with that key, so the
 * object must live around the change.
 */
#include <uawidgets/qzenkeptrows.h>

#include <QItemSelectionModel>

QzenKeptRows::QzenKeptRows(const QList<QTreeView*>& views, Key key) : m_key(std::move(key))
{
    for (QTreeView* view : views) {
        // The key is taken now, because the index may not survive the change. The destructor asks
        // with column 0, so the key function must answer alike for every column of a row.
        if (view && view->currentIndex().isValid())
            m_current.append({view, m_key(view->currentIndex())});
    }
}

QzenKeptRows::~QzenKeptRows()
{
    for (const auto& current : m_current) {
        QTreeView* view = current.first;
        if (!view || !view->model() || !current.second.isValid())
            continue;
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            // The first match among the top-level rows wins; without one the view stays as it is.
            if (m_key(index) == current.second) {
                view->selectionModel()->setCurrentIndex(
                    index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                break;
            }
        }
    }
}
