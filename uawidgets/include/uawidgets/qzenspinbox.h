// 64-bit integer spin boxes, one per OPC UA integer built-in type, which fixes their range.
#ifndef QZENSPINBOX_H
#define QZENSPINBOX_H

#include <QAbstractSpinBox>

class QzenSpinBoxBase : public QAbstractSpinBox
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
public:
    QzenSpinBoxBase(int builtInTypeId, QWidget* parent = nullptr);

    int builtInTypeId() const { return m_builtInTypeId; }
    // The line edit's text exactly as typed.
    QString text() const;
    // The line edit itself, for forms and tests that type into it.
    QLineEdit* editField() const { return lineEdit(); }

    // Removes the locale's group separators.
    void fixup(QString& input) const override;
    void stepBy(int steps) override = 0;

private:
    int m_builtInTypeId;
};

class QzenSpinBoxSigned : public QzenSpinBoxBase
{
    Q_OBJECT
    Q_PROPERTY(qint64 minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(qint64 maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(qint64 singleStep READ singleStep WRITE setSingleStep)
    Q_PROPERTY(qint64 value READ value WRITE setValue)
public:
    // Types 2 SByte, 4 Int16, 6 Int32, 8 Int64; any other type has the range 0 to 99.
    explicit QzenSpinBoxSigned(int builtInTypeId, QWidget* parent = nullptr);

    qint64 value() const { return m_value; }
    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }
    qint64 singleStep() const { return m_singleStep; }
    void setMinimum(qint64 minimum) { m_minimum = minimum; }
    void setMaximum(qint64 maximum) { m_maximum = maximum; }
    // A negative step is ignored.
    void setSingleStep(qint64 step);

    QSize sizeHint() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void stepBy(int steps) override;

public slots:
    // A value equal to the current one or outside the range is ignored.
    void setValue(qint64 value);
    void sltEditFinished();

signals:
    void valueChanged(qint64 value);
    void valueChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override;

private:
    bool parse(const QString& input, qint64* number) const;

    qint64 m_value;
    qint64 m_singleStep;
    qint64 m_minimum;
    qint64 m_maximum;
};

class QzenSpinBoxUnsigned : public QzenSpinBoxBase
{
    Q_OBJECT
    Q_PROPERTY(quint64 minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(quint64 maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(quint64 singleStep READ singleStep WRITE setSingleStep)
    Q_PROPERTY(quint64 value READ value WRITE setValue)
public:
    // Types 3 Byte, 5 UInt16, 7 UInt32, 9 UInt64; any other type has the range 0 to 99.
    explicit QzenSpinBoxUnsigned(int builtInTypeId, QWidget* parent = nullptr);

    quint64 value() const { return m_value; }
    quint64 minimum() const { return m_minimum; }
    quint64 maximum() const { return m_maximum; }
    quint64 singleStep() const { return m_singleStep; }
    void setMinimum(quint64 minimum) { m_minimum = minimum; }
    void setMaximum(quint64 maximum) { m_maximum = maximum; }
    void setSingleStep(quint64 step) { m_singleStep = step; }

    QSize sizeHint() const override;
    QValidator::State validate(QString& input, int& pos) const override;
    void stepBy(int steps) override;

public slots:
    void setValue(quint64 value);
    void sltEditFinished();

signals:
    void valueChanged(quint64 value);
    void valueChanged(const QString& text);

protected:
    StepEnabled stepEnabled() const override;

private:
    bool parse(const QString& input, quint64* number) const;

    quint64 m_value;
    quint64 m_singleStep;
    quint64 m_minimum;
    quint64 m_maximum;
};

#endif
