#include "scene.h"

#include <uawidgets/qzendialogwidgetvariant.h>

#include <cstring>
#include <vector>

#include <opcua_memory.h>

namespace {

class NoTypes : public QzenTypeCacheInterface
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

namespace {

UaStructureField sceneField(const char* name, int type, bool array = false, bool optional = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setDataTypeId(UaNodeId(static_cast<OpcUa_UInt32>(type), 0), nullptr);
    f.setBuiltInType(type);
    f.setValueRank(array ? 1 : -1);
    f.setOptional(optional);
    return f;
}

UaStructureField sceneNested(const char* name, const UaStructureDefinition& d, bool array = false)
{
    UaStructureField f;
    f.setName(UaString(name));
    f.setStructureDefinition(d);
    f.setValueRank(array ? 1 : -1);
    return f;
}

UaStructureDefinition sceneStructure(const char* name, OpcUa_UInt32 id, const std::vector<UaStructureField>& fields,
                                     bool isUnion = false)
{
    UaStructureDefinition d;
    d.setName(UaString(name));
    d.setDataTypeId(UaNodeId(id, 2));
    d.setBinaryEncodingId(UaNodeId(id + 1, 2));
    d.setUnion(isUnion);
    for (const UaStructureField& f : fields)
        d.addField(f);
    return d;
}

// A pump record: a nested range, an enumeration, an option set, a union, a structure array and an
// absent optional field.
class PumpTypes : public QzenTypeCacheInterface
{
public:
    PumpTypes()
    {
        range = sceneStructure("Range", 6001, {sceneField("Low", OpcUaType_Double), sceneField("High", OpcUaType_Double)});
        setpoint = sceneStructure("Setpoint", 6003,
                                  {sceneField("Speed", OpcUaType_Double), sceneField("Pressure", OpcUaType_Double)}, true);
        mode.setName(UaString("PumpMode"));
        mode.setDataTypeId(UaNodeId(6005u, 2));
        const char* modes[] = {"Off", "Manual", "Automatic"};
        for (int i = 0; i < 3; ++i)
        {
            UaEnumValue v;
            v.setName(UaString(modes[i]));
            v.setValue(i);
            mode.addEnumValue(v);
        }
        alarms.setName(UaString("PumpAlarms"));
        alarms.setDataTypeId(UaNodeId(6007u, 2));
        alarms.setBaseTypeCode(1);
        const char* bits[] = {"Overheat", "DryRun", "Blocked"};
        for (int i = 0; i < 3; ++i)
        {
            UaEnumValue v;
            v.setName(UaString(bits[i]));
            v.setValue(i);
            alarms.addOptionBit(v);
        }
        UaStructureField modeField;
        modeField.setName(UaString("Mode"));
        modeField.setEnumDefinition(mode);
        modeField.setValueRank(-1);
        UaStructureField alarmField;
        alarmField.setName(UaString("Alarms"));
        alarmField.setOptionSetDefinition(alarms);
        alarmField.setValueRank(-1);
        pump = sceneStructure("Pump", 6009,
                              {sceneField("Name", OpcUaType_String), sceneField("Running", OpcUaType_Boolean),
                               sceneNested("Limits", range), modeField, alarmField, sceneNested("Target", setpoint),
                               sceneNested("Curve", range, true), sceneField("Note", OpcUaType_String, false, true)});
    }
    int getDefinitionKind(const UaNodeId& id) override { return isPump(id) ? 1 : 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId&) override { return UaEnumDefinition(); }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    UaStructureDefinition getStructureDefinition(const UaNodeId& id) override
    {
        return isPump(id) ? pump : UaStructureDefinition();
    }
    bool isPump(const UaNodeId& id) const { return id == pump.getDataTypeId() || id == pump.getBinaryEncodingId(); }

    UaStructureDefinition range, setpoint, pump;
    UaEnumDefinition mode;
    UaOptionSetDefinition alarms;
};

UaVariant encodedValue(const UaAbstractGenericValue& value)
{
    UaVariant v;
    value.toVariant(v, 1);
    return v;
}

UaVariant rangeValue(const UaStructureDefinition& range, double low, double high)
{
    UaGenericStructureValue r(range);
    UaVariant v;
    v.assignDouble(low);
    r.setFieldValue(0, v);
    v.assignDouble(high);
    r.setFieldValue(1, v);
    return encodedValue(r);
}

} // namespace

// A nested structure: fields of built-in types, a nested structure, an enumeration, an option set,
// a union with its switch field, a structure array and an unticked optional field.
KESTROVA_SCENE(variant_dialog_structure)
{
    static PumpTypes types;
    UaGenericStructureValue pump(types.pump);
    UaVariant v;
    v.assignString(UaString("Feed pump 3"));
    pump.setFieldValue(0, v);
    v.assignBoolean(true);
    pump.setFieldValue(1, v);
    pump.setFieldValue(2, rangeValue(types.range, 0.0, 2950.0));
    v.assignInt32(2);
    pump.setFieldValue(3, v);
    v.assignUInt16(5);
    pump.setFieldValue(4, v);
    UaGenericUnionValue target(types.setpoint);
    v.assignDouble(1450.0);
    target.setValue(1, v);
    pump.setFieldValue(5, encodedValue(target));
    UaGenericStructureValues curve(types.range);
    curve.create(2);
    UaExtensionObjectValue first, second;
    rangeValue(types.range, 0.0, 800.0).convertToExtensionObject(first);
    rangeValue(types.range, 800.0, 2950.0).convertToExtensionObject(second);
    curve[0] = UaGenericStructureValue(first, types.range);
    curve[1] = UaGenericStructureValue(second, types.range);
    pump.setGenericValueArray(6, curve);

    auto* dialog = new QzenDialogWidgetVariant(0, &types);
    dialog->setTypedValue(encodedValue(pump), types.pump.getDataTypeId());
    dialog->resize(520, 560);
    return dialog;
}
