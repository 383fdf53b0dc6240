// Editors of a NodeId value: namespace index, identifier type and identifier, inline and as a dialog.
#ifndef QZENWIDGETNODEID_H
#define QZENWIDGETNODEID_H

#include <uawidgets/qzenwidgetbase.h>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLineEdit;
class QSpinBox;
class QzenSpinBoxUnsigned;

namespace qzen {
struct NodeIdFields;
}

class QzenWidgetNodeId : public QzenWidgetBase
{
    Q_OBJECT
public:
    explicit QzenWidgetNodeId(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    ~QzenWidgetNodeId() override;

    // The node id the fields describe; *ok false (and the null node id) for an invalid identifier.
    UaNodeId nodeId(bool* ok) const;
    void setNodeId(const UaNodeId& nodeId);

    UaVariant value(bool* ok) const override;
    // Only a scalar NodeId is taken.
    void setValue(const UaVariant& value) override;

    QSpinBox* namespaceBox() const;
    QComboBox* typeCombo() const;
    QzenSpinBoxUnsigned* numericBox() const;
    QLineEdit* identifierEdit() const;

signals:
    void valueChanged(const UaVariant& value);
    void nodeIdChanged(const UaNodeId& nodeId);

public slots:
    void sltComboIndexChanged(int index);
    void sltNodeIdChanged();

private:
    QHBoxLayout* m_layout;
    qzen::NodeIdFields* m_fields;
};

class QzenDialogWidgetNodeId : public QzenDialogWidgetBase
{
    Q_OBJECT
public:
    explicit QzenDialogWidgetNodeId(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    ~QzenDialogWidgetNodeId() override;

    UaNodeId nodeId(bool* ok) const;
    void setNodeId(const UaNodeId& nodeId);

    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;

    QSpinBox* namespaceBox() const;
    QComboBox* typeCombo() const;
    QzenSpinBoxUnsigned* numericBox() const;
    QLineEdit* identifierEdit() const;

signals:
    void valueChanged(const UaVariant& value);
    void nodeIdChanged(const UaNodeId& nodeId);

public slots:
    void sltComboIndexChanged(int index);
    void sltNodeIdChanged();

private:
    QGridLayout* m_layout;
    qzen::NodeIdFields* m_fields;
};

#endif
