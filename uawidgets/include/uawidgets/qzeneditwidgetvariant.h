// Compact editor of a value of any data type for forms: a read-only line with the value's text
// and a "..." button that opens the variant dialog.
#ifndef QZENEDITWIDGETVARIANT_H
#define QZENEDITWIDGETVARIANT_H

#include <uawidgets/qzenvariantmodel.h>
#include <uawidgets/qzenwidgetbase.h>

class QLineEdit;
class QToolButton;

class QzenEditWidgetVariant : public QzenEditWidgetComplex
{
    Q_OBJECT

public:
    QzenEditWidgetVariant(quint32 displayFlags, QzenDataTypeSource* typeCache, QWidget* parent = nullptr,
                          Qt::WindowFlags f = Qt::WindowFlags());
    ~QzenEditWidgetVariant() override;

    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    void setTypedValue(const UaVariant& value, const UaNodeId& dataTypeId) override;

    // A default scalar, array of `length` or matrix of the data type; types the editor makes no
    // value for (DataValue, Variant, DiagnosticInfo, unknown) keep the value.
    void setDataType(const UaNodeId& dataTypeId);
    void setDataTypeArray(const UaNodeId& dataTypeId, quint32 length);
    // Dimensions that multiply to 0 are all set to 0.
    void setDataTypeMatrix(const UaNodeId& dataTypeId, UaInt32Array& dimensions);
    void setValueRank(int valueRank, const UaInt32Array& arrayDimensions);

    QString displayText() const;
    QLineEdit* lineEdit() const { return m_lineEdit; }
    QToolButton* dialogButton() const { return m_dialogButton; }
    UaNodeId dataTypeId() const { return m_dataTypeId; }

signals:
    void valueChanged(const UaVariant& value);

public slots:
    void sltShowDialogWidget() override;

private:
    // arrayKind 0 scalar, 1 array of `length`, 2 matrix of `dimensions`.
    void setDefault(const UaNodeId& dataTypeId, int arrayKind, quint32 length, const UaInt32Array& dimensions);

    QzenDataTypeSource* m_typeCache;
    QLineEdit* m_lineEdit;
    QToolButton* m_dialogButton;
    UaVariant m_currentValue;
    UaNodeId m_dataTypeId;
    int m_valueRank = -2;
    UaInt32Array m_arrayDimensions;
};

#endif
