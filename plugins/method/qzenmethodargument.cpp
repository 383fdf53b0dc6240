/*
 * Reads what a method expects and returns, in blocking calls on a session. The two argument
 * properties are first resolved from the method's node, then their values are read together, and
 * each valid Argument structure becomes a QzenMethodArgument. A last pass adds the type
 * definitions, the built-in type and the display name of each data type. Failures do not throw:
 * they are collected as log lines in the result, which the caller has to print. The session
 * wrapper at the top answers type lookups and tolerates a null session.
 */
#include "qzenmethodargument.h"

#include <app/qzenattributeids.h>
#include <opcua_identifiers.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>

using UaClientSdk::ServiceSettings;

int QzenSessionTypes::getDefinitionKind(const UaNodeId& dataTypeId)
{
    // Without a session the four lookups return 0 or a default-constructed definition instead of
    // dereferencing the null pointer.
    return m_session ? m_session->getDefinitionKind(dataTypeId) : 0;
}

UaEnumDefinition QzenSessionTypes::getEnumDefinition(const UaNodeId& dataTypeId)
{
    return m_session ? m_session->getEnumDefinition(dataTypeId) : UaEnumDefinition();
}

UaOptionSetDefinition QzenSessionTypes::getOptionSetDefinition(const UaNodeId& dataTypeId)
{
    return m_session ? m_session->getOptionSetDefinition(dataTypeId) : UaOptionSetDefinition();
}

UaStructureDefinition QzenSessionTypes::getStructureDefinition(const UaNodeId& dataTypeId)
{
    return m_session ? m_session->getStructureDefinition(dataTypeId) : UaStructureDefinition();
}

namespace {

QString tr(const char* text)
{
    // A free function has no class context of its own, so the context is named here and the texts
    // are looked up among those of QzenMethodDialog.
    return QCoreApplication::translate("QzenMethodDialog", text);
}

QString statusText(OpcUa_StatusCode code)
{
    return Qzen::toQString(UaStatusCode::displayText(code));
}

// The display names of the data types, read in one call; the id's text where a name is missing.
void nameDataTypes(UaClientSdk::UaSession* session, quint32 callTimeout, QList<QzenMethodArgument*> arguments)
{
    // A Read request without nodes is an error in OPC UA, so nothing is sent for a method without
    // usable arguments.
    if (arguments.isEmpty())
        return;
    ServiceSettings settings;
    settings.CallTimeout = callTimeout;
    UaReadValueIds ids;
    ids.allocate(OpcUa_UInt32(arguments.size()));
    for (int i = 0; i < arguments.size(); ++i) {
        arguments[i]->dataType.copyOut(&ids[OpcUa_UInt32(i)].NodeId);
        ids[OpcUa_UInt32(i)].AttributeId = QzenAttribute::DisplayName;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    for (int i = 0; i < arguments.size(); ++i) {
        QString name;
        // The length is compared before values is indexed. If the whole read fails, or one entry
        // does, the argument merely shows its node id instead of a name; the failure is not
        // logged.
        if (status.isGood() && values.length() == OpcUa_UInt32(arguments.size())
            && OpcUa_IsGood(values[OpcUa_UInt32(i)].StatusCode)) {
            const UaVariant value(values[OpcUa_UInt32(i)].Value);
            if (value.builtInTypeId() == OpcUaType_LocalizedText && !value.isArray())
                name = Qzen::toQString(value.displayText());
        }
        arguments[i]->dataTypeName = name.isEmpty() ? Qzen::toQString(arguments[i]->dataType.xmlText()) : name;
    }
}

} // namespace

QzenMethodArguments QzenMethodArguments::read(UaClientSdk::UaSession* session, const UaNodeId& methodId,
                                              quint32 callTimeout)
{
    QzenMethodArguments out;
    if (!session)
        return out;
    ServiceSettings settings;
    settings.CallTimeout = callTimeout;
    UaBrowsePaths paths;
    // Index 0 stands for the inputs and index 1 for the outputs in paths, results and resolved
    // alike.
    paths.allocate(2);
    const char* names[2] = {"InputArguments", "OutputArguments"};
    for (OpcUa_UInt32 i = 0; i < 2; ++i) {
        methodId.copyOut(&paths[i].StartingNode);
        UaRelativePathElements elements;
        elements.allocate(1);
        UaNodeId(OpcUaId_HasProperty, 0).copyOut(&elements[0].ReferenceTypeId);
        elements[0].IsInverse = OpcUa_False;
        elements[0].IncludeSubtypes = OpcUa_False;
        UaQualifiedName(UaString(names[i]), 0).copyOut(&elements[0].TargetName);
        paths[i].RelativePath.NoOfElements = 1;
        // releaseRaw hands the element array over to the path, which frees it along with paths.
        // Without the release, elements would free it at the end of this pass and leave the path
        // pointing at freed memory.
        paths[i].RelativePath.Elements = elements.releaseRaw();
    }
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session->translateBrowsePathsToNodeIds(settings, paths, results, diagnostics);
    if (status.isBad()) {
        out.log.append({QzenLogError,
            tr("TranslateBrowsePathsToNodeIds to get in-/output arguments failed with error %1")
                .arg(statusText(status.statusCode()))});
        return out;
    }
    if (results.length() != 2)
        return out;
    bool resolved[2];
    // A property the method does not have shows up as a bad status of its own path while the
    // service call itself succeeds, so it counts as "no such arguments" and not as an error.
    for (OpcUa_UInt32 i = 0; i < 2; ++i)
        resolved[i] = OpcUa_IsGood(results[i].StatusCode) && results[i].NoOfTargets > 0 && results[i].Targets;
    if (resolved[0] && resolved[1])
        out.log.append({QzenLogInformation, tr("The method has input and output arguments")});
    else if (resolved[0])
        out.log.append({QzenLogInformation, tr("The method has only input arguments")});
    else if (resolved[1])
        out.log.append({QzenLogInformation, tr("The method has only output arguments")});
    else {
        out.log.append({QzenLogInformation, tr("The method has no arguments")});
        return out;
    }
    QList<int> which;  // 0 inputs, 1 outputs, per read
    UaReadValueIds ids;
    ids.allocate((resolved[0] ? 1 : 0) + (resolved[1] ? 1 : 0));
    QList<UaNodeId> properties;
    for (OpcUa_UInt32 i = 0; i < 2; ++i) {
        if (!resolved[i])
            continue;
        // Requests are packed without gaps, so k can differ from i: with only output arguments,
        // ids[0] is the output property and which is {1}.
        const OpcUa_UInt32 k = OpcUa_UInt32(which.size());
        properties.append(UaNodeId(results[i].Targets[0].TargetId.NodeId));
        properties.last().copyOut(&ids[k].NodeId);
        ids[k].AttributeId = QzenAttribute::Value;
        which.append(int(i));
    }
    UaDataValues values;
    status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (status.isBad()) {
        out.log.append(
            {QzenLogError, tr("Read in-/output arguments failed with error %1").arg(statusText(status.statusCode()))});
        return out;
    }
    for (OpcUa_UInt32 k = 0; k < values.length() && k < OpcUa_UInt32(which.size()); ++k) {
        const OpcUa_DataValue& value = values[k];
        // The value has to be an array of extension objects. A good status with a value of another
        // shape lands here too, so the logged status may read as good.
        if (!OpcUa_IsGood(value.StatusCode) || value.Value.Datatype != OpcUaType_ExtensionObject
            || value.Value.ArrayType != OpcUa_VariantArrayType_Array) {
            out.log.append(
                {QzenLogError, tr("Read result %1 returned status '%2'").arg(k).arg(statusText(value.StatusCode))});
            continue;
        }
        QList<QzenMethodArgument>& target = which[int(k)] == 0 ? out.inputs : out.outputs;
        // A null array has a negative length; it is declared as 0 and the loop below is not
        // entered.
        const OpcUa_VariantArrayValue& array = value.Value.Value.Array;
        (which[int(k)] == 0 ? out.declaredInputs : out.declaredOutputs) = qMax(0, int(array.Length));
        for (OpcUa_Int32 j = 0; j < array.Length; ++j) {
            const OpcUa_ExtensionObject& object = array.Value.ExtensionObjectArray[j];
            // The cast further down is valid only for a decoded body of exactly the Argument type.
            // A body left in encoded form, or of another type, is logged and skipped, while the
            // declared count still includes it.
            if (object.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !object.Body.EncodeableObject.Object
                || object.Body.EncodeableObject.Type != &OpcUa_Argument_EncodeableType) {
                const UaNodeId& property = properties[int(k)];
                QString id = Qzen::toQString(property.xmlText());
                // Strips the id to its bare identifier: "ns=2;i=1234" becomes "i=1234" here and
                // "1234" after the next step. An id in namespace 0 has no "ns=" part and only
                // loses its kind.
                if (id.startsWith(QLatin1String("ns=")))
                    id = id.mid(id.indexOf(QLatin1Char(';')) + 1);
                id = id.mid(2); // the kind, "i=", "s=", "g=" or "b="
                out.log.append({QzenLogError, tr("Extension object %1 from read on %2 is not valid").arg(j).arg(id)});
                continue;
            }
            const auto* raw = static_cast<const OpcUa_Argument*>(object.Body.EncodeableObject.Object);
            QzenMethodArgument argument;
            argument.name = Qzen::toQString(raw->Name);
            argument.dataType = UaNodeId(raw->DataType);
            argument.valueRank = raw->ValueRank;
            // The count is signed and may be negative for a null array; cast to unsigned it would
            // ask for a huge allocation, hence the test for more than 0.
            if (raw->NoOfArrayDimensions > 0 && raw->ArrayDimensions) {
                argument.arrayDimensions.allocate(OpcUa_UInt32(raw->NoOfArrayDimensions));
                for (OpcUa_Int32 d = 0; d < raw->NoOfArrayDimensions; ++d)
                    argument.arrayDimensions[OpcUa_UInt32(d)] = raw->ArrayDimensions[d];
            }
            argument.description = Qzen::toQString(raw->Description.Text);
            // Keeps the index in the property, not in target: if entry 1 of three is skipped, the
            // two remaining arguments carry positions 0 and 2.
            argument.position = int(j);
            target.append(argument);
        }
    }
    QzenSessionTypes types(session);
    // Holds pointers into out.inputs and out.outputs, so it is filled after both lists are
    // complete; a later append could move the elements.
    QList<QzenMethodArgument*> all;
    for (QList<QzenMethodArgument>* list : {&out.inputs, &out.outputs})
        for (QzenMethodArgument& argument : *list) {
            argument.enumDefinition = types.getEnumDefinition(argument.dataType);
            argument.optionSetDefinition = types.getOptionSetDefinition(argument.dataType);
            argument.builtInType = types.builtInType(argument.dataType);
            all.append(&argument);
        }
    nameDataTypes(session, callTimeout, all);
    return out;
}
