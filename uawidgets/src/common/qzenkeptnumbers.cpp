/*
 * Keeps a stored double intact when a spin box cannot show it exactly. load() shows the closest
 * fit and notes the pair of shown and stored number; value() returns the stored one while the box
 * still shows the noted number.
 */
#include <uawidgets/qzenkeptnumbers.h>

#include <QDoubleSpinBox>
#include <QSpinBox>

#include <cstring>

namespace {

// Equal bit for bit: -0.0 is not 0.0, a NaN keeps its payload.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof(double)) == 0;
}

} // namespace

void QzenKeptNumbers::load(QSpinBox* spinBox, double stored)
{
    // A NaN compares false both ways and shows as the minimum.
    spinBox->setValue(stored > double(spinBox->maximum()) ? spinBox->maximum()
            : stored >= double(spinBox->minimum())         ? int(stored)
                                                           : spinBox->minimum());
    note(spinBox, double(spinBox->value()), stored);
}

void QzenKeptNumbers::load(QDoubleSpinBox* spinBox, double stored)
{
    // Only a NaN differs from itself.
    spinBox->setValue(stored == stored ? stored : spinBox->minimum());
    note(spinBox, spinBox->value(), stored);
}

double QzenKeptNumbers::value(const QSpinBox* spinBox) const
{
    return kept(spinBox, double(spinBox->value()));
}

double QzenKeptNumbers::value(const QDoubleSpinBox* spinBox) const
{
    return kept(spinBox, spinBox->value());
}

void QzenKeptNumbers::note(const QAbstractSpinBox* spinBox, double shown, double stored)
{
    // An exact fit also removes the pair left by an earlier load.
    if (sameBits(shown, stored))
        m_values.remove(spinBox);
    else
        m_values.insert(spinBox, {shown, stored});
}

double QzenKeptNumbers::kept(const QAbstractSpinBox* spinBox, double shown) const
{
    const auto it = m_values.constFind(spinBox);
    // An edit that ends on the shown number again gives back the stored one.
    return it != m_values.constEnd() && sameBits(shown, it->first) ? it->second : shown;
}
