/*
 * Shows a value as an editable tree in a dialog. setTypedValue builds a new model from the value
 * and its data type and opens rows as far as setExpandMode asked; value reads the edited result
 * back from that model. setExpandMode therefore has to come before setTypedValue, and setValueRank
 * after it, because the rank goes straight to the current model and is dropped when there is none.
 */
#include <uawidgets/qzendialogwidgetvariant.h>

#include <uawidgets/qzenmodeldelegate.h>

#include <QHeaderView>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// Expanding everything is skipped for trees this large: the view stays responsive and the
// user opens the parts of interest.
const int ExpandAllLimit = 2000;

// Counts the nodes below the given one, exactly up to limit; past it the walk stops and the result
// is merely some number above limit. With limit 3 and three children, the first child is walked
// with limit 0: one grandchild makes the count 4 and ends the loop.
int countNodes(const QzenVariantNode* node, int limit)
{
    int count = static_cast<int>(node->children.size());
    for (const QzenVariantNode* child : node->children)
    {
        if (count > limit)
            break;
        count += countNodes(child, limit - count);
    }
    return count;
}
} // namespace

QzenDialogWidgetVariant::QzenDialogWidgetVariant(quint32 displayFlags, QzenDataTypeSource* typeCache,
                                                 QWidget* parent, Qt::WindowFlags f)
    : QzenDialogWidgetComplex(displayFlags, parent, f), m_typeCache(typeCache), m_treeView(new QTreeView(this))
{
    resize(480, 640);
    m_treeView->setItemDelegate(new QzenModelDelegate(m_treeView));
    m_treeView->setAlternatingRowColors(true);
    m_treeView->setUniformRowHeights(true);
    mainLayout()->insertWidget(0, m_treeView, 0);
}

QzenDialogWidgetVariant::~QzenDialogWidgetVariant() = default;

UaVariant QzenDialogWidgetVariant::value(bool* ok) const
{
    if (ok)
        *ok = m_model != nullptr;
    return m_model ? m_model->value() : UaVariant();
}

void QzenDialogWidgetVariant::setValue(const UaVariant&)
{
}

void QzenDialogWidgetVariant::setTypedValue(const UaVariant& value, const UaNodeId& dataTypeId)
{
    QzenVariantModel* previous = m_model;
    m_model = new QzenVariantModel(value, dataTypeId, m_typeCache, this);
    m_model->fixedArrayLength = (displayFlags() & FixedArrayLengthFlag) != 0;
    m_model->readOnly = (displayFlags() & ReadOnlyFlag) != 0;
    m_treeView->setModel(m_model);
    // Deleted only after the view has taken the new model, so the view is not left with a dead
    // one.
    delete previous;
    // Depth counts levels from 1 while expandToDepth counts from 0: a depth of 1 opens just the
    // top rows.
    if (m_autoExpandAll && countNodes(&m_model->root, ExpandAllLimit) <= ExpandAllLimit)
        m_treeView->expandAll();
    else if (m_autoExpandDepth > 0)
        m_treeView->expandToDepth(m_autoExpandDepth - 1);
    m_treeView->resizeColumnToContents(0);
    // Rows added or removed by an edit (array length, union switch, data type) are shown opened.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &QzenDialogWidgetVariant::sltRowsChanged);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &QzenDialogWidgetVariant::sltRowsChanged);
}

void QzenDialogWidgetVariant::sltRowsChanged()
{
    // Opens the whole tree whatever setExpandMode chose, as long as it is small enough.
    if (m_model && countNodes(&m_model->root, ExpandAllLimit) <= ExpandAllLimit)
        m_treeView->expandAll();
    m_treeView->resizeColumnToContents(0);
}

void QzenDialogWidgetVariant::setValueRank(int valueRank, const UaInt32Array& arrayDimensions)
{
    if (m_model)
        m_model->setValueRank(valueRank, arrayDimensions);
}

void QzenDialogWidgetVariant::setExpandMode(bool expandAll, int expandDepth)
{
    m_autoExpandAll = expandAll;
    m_autoExpandDepth = expandDepth;
}

void QzenDialogWidgetVariant::insertWidget(int index, QWidget* widget)
{
    mainLayout()->insertWidget(index, widget, 0);
}
