// The dialog behind "Change Data Type...": scalar, array or matrix as the ValueRank allows, the
// array length or matrix dimensions, and the built-in data type.
#ifndef QZENDATATYPESELECTOR_H
#define QZENDATATYPESELECTOR_H

#include <QDialog>
#include <QList>

#include <uawidgets/qzenmetatypes.h>

class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QRegExpValidator;
class QSpinBox;

class QzenDataTypeSelector : public QDialog
{
    Q_OBJECT
public:
    QzenDataTypeSelector(bool dataTypeChangeable, const UaNodeId& dataTypeId, int valueRank,
        const UaInt32Array& fixedDimensions, int arrayType, const QString& dimensions);
    ~QzenDataTypeSelector() override;

    // 0 scalar, 1 array, 2 matrix (0 when no kind is offered).
    int arrayType() const;
    // Decimal lengths joined by ","; empty when none apply or the text did not fit the kind.
    QString arrayDimensions() const;
    // The chosen built-in data type; the null node id without a data type box.
    UaNodeId dataType() const;

    QComboBox* arrayTypeBox() const { return m_arrayTypeBox; }
    QComboBox* dataTypeBox() const { return m_dataTypeBox; }
    QLineEdit* dimensionsEdit() const { return m_dimensionsEdit; }
    QList<QSpinBox*> dimensionBoxes() const { return m_dimensionBoxes; }

public slots:
    void sltArrayTypeChanged(int index);

private:
    void applyDimensionsValidator();
    void syncDataTypeList();

    QComboBox* m_arrayTypeBox;
    QHBoxLayout* m_dimensionRow;
    QList<QSpinBox*> m_dimensionBoxes;
    QLineEdit* m_dimensionsEdit;
    QComboBox* m_dataTypeBox;
    QGridLayout* m_layout;
    QDialogButtonBox* m_buttonBox;
    QRegExpValidator* m_lengthValidator;
    QRegExpValidator* m_dimensionsValidator;
};

#endif
