#include "scene.h"

#include <uawidgets/qzendialogwidgetvariant.h>

#include "varianttypes.h"

#include <cstring>

#include <opcua_memory.h>

namespace {

class NoTypes : public QzenDataTypeSource
{
public:
    int getDefinitionKind(const UaNodeId&) override { return 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId&) override { return UaEnumDefinition(); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    UaStructureDefinition getStructureDefinition(const UaNodeId&) override { return UaStructureDefinition(); }
};

NoTypes noTypes;

} // namespace

// A Variant array holding a scalar, a String, a NodeId, a Double matrix [2][2] and a DataValue.
KESTROVA_SCENE(variant_dialog_nested)
{
    UaVariant elements[5];
    elements[0].assignInt32(42);
    elements[1].assignString(UaString("Pump 7"));
    elements[2].assignNodeId(UaNodeId(UaString("Line1.Pump7.Speed"), 2));
    auto* doubles = static_cast<OpcUa_Double*>(OpcUa_Memory_Alloc(4 * sizeof(OpcUa_Double)));
    for (int i = 0; i < 4; ++i)
        doubles[i] = 1.5 * i;
    UaInt32Array dimensions;
    dimensions.allocate(2);
    dimensions[0] = 2;
    dimensions[1] = 2;
    elements[3].assignRawMatrix(OpcUaType_Double, 4, doubles, 2, dimensions.rawData(), true);
    UaDataValue dataValue;
    UaVariant inner;
    inner.assignDouble(17.25);
    dataValue.assignValue(inner, false, false);
    elements[4].assignDataValue(dataValue);
    auto* buffer = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(5 * sizeof(OpcUa_Variant)));
    for (int i = 0; i < 5; ++i)
        elements[i].copyOut(buffer[i]);
    UaVariant value;
    value.assignRawArray(OpcUaType_Variant, 5, buffer, true);

    auto* dialog = new QzenDialogWidgetVariant(0, &noTypes);
    dialog->setTypedValue(value, UaNodeId(OpcUaType_Variant, 0));
    return dialog;
}

// A nested structure: fields of built-in types, a nested structure, a union with its switch field,
// both kinds of option set, an enumeration, a structure array, a subtype and absent optional
// fields (the data types of the variant model tests).
KESTROVA_SCENE(variant_dialog_structure)
{
    static varianttypes::TypeCache types;
    auto* dialog = new QzenDialogWidgetVariant(0, &types);
    dialog->setTypedValue(varianttypes::record(true), varianttypes::recordType().getDataTypeId());
    return dialog;
}
