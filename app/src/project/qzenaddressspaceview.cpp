/*
 * Sets up a tree view on an address space model and keeps its column as wide as its contents.
 * Changes to the model and expanding or collapsing a node all lead to ColumnFitter::schedule,
 * which starts a single-shot timer whose timeout runs the fit. The fitter is a child of the view
 * and the context of these connections, so it and they end with the view.
 */
#include "qzenaddressspaceview.h"

#include <app/qzenaddressspacemodel.h>

#include <QElapsedTimer>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

namespace qzenaddressspace {

namespace {

// Fits column 0 of a view after changes, at most once per ColumnFitInterval.
class ColumnFitter : public QObject
{
public:
    explicit ColumnFitter(QTreeView* view) : QObject(view), m_view(view)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ColumnFitter::fit);
        m_sinceFit.start();
    }

    void schedule()
    {
        // A running timer already covers this change, because the fit measures what the view holds
        // when it fires.
        if (m_timer.isActive())
            return;
        const qint64 since = m_sinceFit.elapsed();
        // 100 ms after a fit the timer waits the other 150 ms. After 250 ms or more it waits 0 ms,
        // which still goes through the event loop, so changes made in one go share one fit.
        m_timer.start(since >= ColumnFitInterval ? 0 : int(ColumnFitInterval - since));
    }

    void fit()
    {
        m_view->resizeColumnToContents(0);
        m_sinceFit.restart();
    }

private:
    QTreeView* m_view;
    QTimer m_timer;
    QElapsedTimer m_sinceFit;
};

void scrollToExpanded(QTreeView* view, const QModelIndex& index)
{
    if (!index.isValid())
        return;
    const int children = view->model()->rowCount(index);
    // The last child comes first and the node second, so the node itself ends up in view when its
    // children need more height than there is.
    if (children > 0)
        view->scrollTo(view->model()->index(children - 1, 0, index), QAbstractItemView::EnsureVisible);
    view->scrollTo(index, QAbstractItemView::EnsureVisible);
}

} // namespace

void setUpTreeView(QTreeView* view, QzenAddressSpaceModel* model)
{
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setUniformRowHeights(true);
    view->setDragEnabled(true);
    view->header()->hide();
    // The fit measures the rows in view and this many around them (Qt's default of 1000 takes about
    // 20 ms per fit in a large folder).
    view->header()->setResizeContentsPrecision(ColumnFitRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);

    auto* fitter = new ColumnFitter(view);
    const auto schedule = [fitter] { fitter->schedule(); };
    QObject::connect(model, &QAbstractItemModel::rowsInserted, fitter, schedule);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, fitter, schedule);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, fitter, schedule);
    QObject::connect(model, &QAbstractItemModel::modelReset, fitter, schedule);
    QObject::connect(view, &QTreeView::expanded, fitter, schedule);
    QObject::connect(view, &QTreeView::collapsed, fitter, schedule);
    QObject::connect(view, &QTreeView::expanded, view, [view](const QModelIndex& index) { scrollToExpanded(view, index); });
    // Rows the model already holds send no signal, so the first fit is called directly.
    fitter->fit();
}

} // namespace qzenaddressspace
