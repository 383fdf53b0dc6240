// Modal dialog that shows a value of any data type as a tree and lets the user edit it.
#ifndef QZENDIALOGWIDGETVARIANT_H
#define QZENDIALOGWIDGETVARIANT_H

#include <uawidgets/qzenvariantmodel.h>
#include <uawidgets/qzenwidgetbase.h>

// Pairs a QTreeView with a QzenVariantModel behind the value interface inherited from
// QzenDialogWidgetComplex: a value goes in through setValue or setTypedValue and comes out of
// value().
class QTreeView;

class QzenDialogWidgetVariant : public QzenDialogWidgetComplex
{
    Q_OBJECT

public:
    enum VariantDisplayFlag : quint32
    {
        // A bit to test with & in the constructor's displayFlags, not a running number.
        FixedArrayLengthFlag = 2
    };

    QzenDialogWidgetVariant(quint32 displayFlags, QzenDataTypeSource* typeCache, QWidget* parent = nullptr,
                            Qt::WindowFlags f = Qt::WindowFlags());
    ~QzenDialogWidgetVariant() override;

    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    // The data type id adds what the variant cannot say by itself: an enumeration value, for
    // example, arrives as a plain Int32.
    void setTypedValue(const UaVariant& value, const UaNodeId& dataTypeId) override;

    void setValueRank(int valueRank, const UaInt32Array& arrayDimensions);
    void setExpandMode(bool expandAll, int expandDepth);
    void insertWidget(int index, QWidget* widget);

    QTreeView* treeView() const { return m_treeView; }
    QzenVariantModel* model() const { return m_model; }

private slots:
    void sltRowsChanged();

private:
    QzenDataTypeSource* m_typeCache;
    QTreeView* m_treeView;
    QzenVariantModel* m_model = nullptr;
    bool m_autoExpandAll = true;
    int m_autoExpandDepth = -1;
};

#endif
