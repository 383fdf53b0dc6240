/*
 * Turns session services of the client SDK into plain functions that take Qt containers and give
 * back a UaStatus. The service functions build their settings with settingsWith(), fill the SDK's
 * request arrays, make one blocking call on the session and copy the answer into the caller's
 * vectors. Nothing is kept between calls except a constant name table, so the session and the
 * output pointers must be valid for the length of each call. translate() and read() keep their
 * results in the order of the input, which lets a caller match them by index. The remaining
 * functions turn statuses, doubles and certificate types into text for display.
 */
#include "qzengdscalls.h"

#include <uabase/uadatavalue.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <app/qzenbrowseall.h>
#include <uawidgets/qzenuastring.h>

#include <opcua_identifiers.h>

#include <QMap>

using namespace UaClientSdk;
using Qzen::toQString;
using Qzen::toUaString;

namespace QzenGdsCalls {

ServiceSettings settingsWith(quint32 timeout)
{
    ServiceSettings settings;
    settings.CallTimeout = timeout;
    return settings;
}

QString statusText(const UaStatus& status)
{
    return toQString(status.displayText());
}

// Compares the whole URI, case included, and returns the first match. The position in the table is
// the index, so it holds for this session's server only and must not be carried over to another.
int namespaceIndex(UaSession* session, const char* uri)
{
    const UaStringArray table = session->namespaceTable();
    for (quint32 i = 0; i < table.length(); ++i) {
        if (toQString(table[i]) == QLatin1String(uri))
            return int(i);
    }
    return -1;
}

static void append(const UaReferenceDescriptions& page, QVector<Reference>* references)
{
    // Only the inner NodeId of each expanded id is kept; a namespace URI or server index beside it
    // is dropped.
    for (quint32 i = 0; i < page.length(); ++i) {
        Reference reference;
        reference.nodeId = UaNodeId(page[i].NodeId.NodeId);
        reference.typeDefinition = UaNodeId(page[i].TypeDefinition.NodeId);
        reference.displayName = toQString(page[i].DisplayName.Text);
        reference.browseName = toQString(page[i].BrowseName.Name);
        reference.browseNamespace = page[i].BrowseName.NamespaceIndex;
        references->append(reference);
    }
}

// Adds to `references` without clearing it, unlike the other calls here. Pages are appended as
// they arrive, so after a failure the list may hold the ones received before it.
UaStatus browse(UaSession* session, quint32 timeout, const UaNodeId& start, const UaNodeId& referenceType,
    QVector<Reference>* references)
{
    ServiceSettings settings = settingsWith(timeout);
    BrowseParameters parameters;
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    parameters.referenceTypeId = referenceType;
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = 0;
    // All six result fields (1+2+4+8+16+32 = 0x3F). append() reads the names and the type
    // definition, which the server leaves out when their bits are missing.
    parameters.resultMask = 0x3F;
    return UaStatus(
        qzenBrowseAll(*session, settings, start, parameters, [references](const UaReferenceDescriptions& page) {
            append(page, references);
            return true;
        }).status);
}

UaStatus translate(UaSession* session, quint32 timeout, const UaNodeId& start, const QList<QPair<QString, int>>& names,
    QVector<UaNodeId>* nodes)
{
    nodes->clear();
    if (names.isEmpty())
        return UaStatus(OpcUa_BadNothingToDo);
    ServiceSettings settings = settingsWith(timeout);
    UaBrowsePaths paths;
    paths.allocate(OpcUa_UInt32(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        start.copyOut(&paths[OpcUa_UInt32(i)].StartingNode);
        UaRelativePathElements elements;
        elements.allocate(1);
        UaNodeId(OpcUaId_HierarchicalReferences, 0).copyOut(&elements[0].ReferenceTypeId);
        elements[0].IsInverse = OpcUa_False;
        elements[0].IncludeSubtypes = OpcUa_True;
        // The index is narrowed to 16 bits: a -1 from namespaceIndex() would go out as 65535, so
        // it has to be ruled out before.
        UaQualifiedName(toUaString(names.at(i).first), OpcUa_UInt16(names.at(i).second))
            .copyOut(&elements[0].TargetName);
        // The count is read first, while `elements` still holds its array; releaseRaw() then hands
        // that array over to the path.
        paths[OpcUa_UInt32(i)].RelativePath.NoOfElements = OpcUa_Int32(elements.length());
        paths[OpcUa_UInt32(i)].RelativePath.Elements = elements.releaseRaw();
    }
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session->translateBrowsePathsToNodeIds(settings, paths, results, diagnostics);
    if (!status.isGood() || results.length() != OpcUa_UInt32(names.size()))
        return status;
    bool any = false;
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i) {
        // Several targets count as unresolved too, since nothing here could choose between them.
        if (OpcUa_IsGood(results[i].StatusCode) && results[i].NoOfTargets == 1 && results[i].Targets) {
            nodes->append(UaNodeId(results[i].Targets[0].TargetId.NodeId));
            any = true;
        } else {
            // The null id keeps the indexes aligned: with three names of which the second is
            // missing, `nodes` is {first, null, third}.
            nodes->append(UaNodeId());
        }
    }
    // With no hit at all the list is emptied but the good status stays, so callers must look at
    // `nodes` as well as the status.
    if (!any)
        nodes->clear();
    return status;
}

UaStatus read(UaSession* session, quint32 timeout, const QVector<UaNodeId>& nodes, OpcUa_UInt32 attribute,
    QVector<UaVariant>* values, QVector<UaStatus>* statuses)
{
    values->clear();
    statuses->clear();
    if (nodes.isEmpty())
        return UaStatus(OpcUa_BadNothingToDo);
    ServiceSettings settings = settingsWith(timeout);
    UaReadValueIds ids;
    ids.allocate(OpcUa_UInt32(nodes.size()));
    for (int i = 0; i < nodes.size(); ++i) {
        nodes.at(i).copyOut(&ids[OpcUa_UInt32(i)].NodeId);
        ids[OpcUa_UInt32(i)].AttributeId = attribute;
    }
    UaDataValues results;
    UaDiagnosticInfos diagnostics;
    // A maximum age of 0 asks the server for a current value instead of a cached one.
    UaStatus status = session->read(settings, 0.0, OpcUa_TimestampsToReturn_Neither, ids, results, diagnostics);
    if (!status.isGood())
        return status;
    // Checked before anything is appended, so both vectors stay empty unless there is one result
    // for each node.
    if (results.length() != ids.length())
        return UaStatus(OpcUa_BadUnexpectedError);
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i) {
        values->append(UaVariant(&results[i].Value));
        statuses->append(UaStatus(results[i].StatusCode));
    }
    return status;
}

UaStatus call(UaSession* session, quint32 timeout, const UaNodeId& object, const UaNodeId& method,
    const QVector<UaVariant>& inputs, QVector<UaVariant>* outputs)
{
    outputs->clear();
    ServiceSettings settings = settingsWith(timeout);
    MethodCallInput request;
    request.objectId = object;
    request.methodId = method;
    request.inputArguments.allocate(OpcUa_UInt32(inputs.size()));
    for (int i = 0; i < inputs.size(); ++i)
        inputs.at(i).copyOut(&request.inputArguments[OpcUa_UInt32(i)]);
    MethodCallOutput result;
    const UaStatus status = session->call(settings, request, result);
    // Outputs are copied whatever the status is; check the status before using them.
    for (OpcUa_UInt32 i = 0; i < result.outputArguments.length(); ++i)
        outputs->append(UaVariant(&result.outputArguments[i]));
    return status;
}

QString doubleText(const UaVariant& value, bool* isDouble)
{
    const OpcUa_Variant* raw = value;
    // Both tests must pass before Value.Double is read, as the value is a union: an array of
    // doubles or a Float gives an empty text and false.
    const bool ok = raw->Datatype == OpcUaType_Double && raw->ArrayType == OpcUa_VariantArrayType_Scalar;
    if (isDouble)
        *isDouble = ok;
    return ok ? Qzen::doubleText(raw->Value.Double) : QString();
}

QString certificateTypeName(const UaNodeId& type)
{
    static const QMap<OpcUa_UInt32, QString> names{{12556, QStringLiteral("CertificateType")},
        {12557, QStringLiteral("ApplicationCertificateType")}, {12558, QStringLiteral("HttpsCertificateType")},
        {12559, QStringLiteral("RsaMinApplicationCertificateType")},
        {12560, QStringLiteral("RsaSha256ApplicationCertificateType")},
        {15181, QStringLiteral("UserCredentialCertificateType")}};
    const OpcUa_NodeId* raw = type;
    // The numbers are standard ids in namespace 0 only. Numeric id 12560 there gives
    // "RsaSha256ApplicationCertificateType", while 12560 in namespace 2 is another node and falls
    // through to the id's text. The identifier type is tested before the union member is read.
    if (raw->NamespaceIndex == 0 && raw->IdentifierType == OpcUa_IdentifierType_Numeric
        && names.contains(raw->Identifier.Numeric))
        return names.value(raw->Identifier.Numeric);
    return toQString(type.xmlText());
}

} // namespace QzenGdsCalls
