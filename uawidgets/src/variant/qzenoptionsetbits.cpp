/*
 * Turns an option set value and its definition into one list entry per defined bit, in definition
 * order, with the bit's number, name, display label and state.
 */
#include <uawidgets/qzenoptionsetbits.h>

#include <uabase/uagenericoptionsetvalue.h>
#include <uawidgets/qzenuastring.h>

namespace Qzen {

QVector<OptionSetBit> optionSetBits(const UaVariant& value, const UaOptionSetDefinition& definition)
{
    const UaGenericOptionSetValue bits(value, definition);
    QVector<OptionSetBit> result;
    result.reserve(definition.getChildCount());
    for (int i = 0; i < definition.getChildCount(); ++i) {
        const UaEnumValue bit = definition.getOptionBit(i);
        OptionSetBit entry;
        entry.number = bit.getValue();
        entry.name = toQString(bit.getName());
        entry.label = QStringLiteral("[%1] %2").arg(entry.number).arg(entry.name);
        entry.set = bits.getBitValue(entry.number);
        // Only a structure-based option set is asked for a validity bit; in the others each bit
        // counts as valid.
        entry.valid = !definition.isStructureBased() || bits.getValidBit(entry.number);
        result.append(entry);
    }
    return result;
}

} // namespace Qzen
