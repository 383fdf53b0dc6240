// The bits of an option-set value as the value views list them: in the definition's ascending bit
// order, each labelled and read at its own bit number (a definition may leave numbers out).
#pragma once

#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uavariant.h>

#include <QString>
#include <QVector>

namespace Qzen {

struct OptionSetBit
{
    int number = 0;
    QString name;
    // "[<number>] <name>"
    QString label;
    bool set = false;
    // False where a structure-based value marks the bit as not valid.
    bool valid = true;
};

QVector<OptionSetBit> optionSetBits(const UaVariant& value, const UaOptionSetDefinition& definition);

} // namespace Qzen
