// Number fields whose range or decimals cannot show every value a file or server holds: load()
// notes the held value, and while the field still shows what load() put there, value() gives the
// held value back bit for bit (-0.0 and a NaN's payload included). So an apply never changes a
// number the user did not touch.
#pragma once

#include <QHash>
#include <QPair>

class QAbstractSpinBox;
class QDoubleSpinBox;
class QSpinBox;

class QzenKeptNumbers
{
public:
    void clear() { m_values.clear(); }
    void load(QSpinBox* spinBox, double stored);
    void load(QDoubleSpinBox* spinBox, double stored);
    double value(const QSpinBox* spinBox) const;
    double value(const QDoubleSpinBox* spinBox) const;

private:
    void note(const QAbstractSpinBox* spinBox, double shown, double stored);
    double kept(const QAbstractSpinBox* spinBox, double shown) const;

    // Field -> (shown, stored).
    QHash<const QAbstractSpinBox*, QPair<double, double>> m_values;
};
