// Number fields whose range or decimals cannot show every value a server holds: showing notes the
// server's value, and while the field still shows what was put there the server's value is given
// back bit for bit. So an apply never changes a number the user did not touch.
#pragma once

#include <QDoubleSpinBox>
#include <QHash>
#include <QPair>
#include <QSpinBox>

#include <cstring>

class QzenKeptNumbers
{
public:
    void clear() { m_values.clear(); }

    void show(QSpinBox* box, double stored)
    {
        box->setValue(stored != stored                  ? box->minimum()
                          : stored > double(box->maximum()) ? box->maximum()
                          : stored < double(box->minimum()) ? box->minimum()
                                                            : int(stored));
        note(box, double(box->value()), stored);
    }
    void show(QDoubleSpinBox* box, double stored)
    {
        box->setValue(stored != stored ? box->minimum() : stored);
        note(box, box->value(), stored);
    }
    double value(const QSpinBox* box) const { return kept(box, double(box->value())); }
    double value(const QDoubleSpinBox* box) const { return kept(box, box->value()); }

private:
    static bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }
    void note(const QAbstractSpinBox* box, double shown, double stored)
    {
        if (sameBits(shown, stored))
            m_values.remove(box);
        else
            m_values.insert(box, {shown, stored});
    }
    double kept(const QAbstractSpinBox* box, double shown) const
    {
        const auto it = m_values.constFind(box);
        return it != m_values.constEnd() && sameBits(shown, it->first) ? it->second : shown;
    }

    // Field -> (shown, stored).
    QHash<const QAbstractSpinBox*, QPair<double, double>> m_values;
};
