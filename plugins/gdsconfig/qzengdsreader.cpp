// What the GDS view reads on its worker: the tree (standard methods or the extension's address
// space), a certificate group's page, an application object's record, the pending lists, and
// method calls.
#include "qzengdscalls.h"
#include "qzengdsconstants.h"
#include "qzengdsservice.h"

#include <app/qzenattributeids.h>
#include <uabase/uadatetime.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uagdsdirectoryobject.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenuastring.h>

#include <opcua_identifiers.h>
#include <opcua_statuscodes.h>

#include <QCoreApplication>
#include <QMap>

using namespace UaClientSdk;
using namespace QzenGdsCalls;
using Qzen::toQString;
using Qzen::toUaString;

namespace {

// The numeric id in namespace 0 by which readGroups knows a group without an extension type.
const OpcUa_UInt32 kCertificateGroupType = 12555;
// Restarts of the pending-registration paging after a counter reset when the call limit is 0.
const quint32 kMaxPendingRestarts = 100;

// The free functions here have no tr(), so the translation context is named. A text with no entry
// under that context comes back unchanged.
QString gdsTr(const char* text)
{
    return QCoreApplication::translate("QzenGDSConfigWidget", text);
}

// True only for a numeric id equal in both namespace and number. Since `ns` is compared as an int,
// a negative index from a failed namespace lookup matches no node.
bool isNumeric(const UaNodeId& node, int ns, OpcUa_UInt32 id)
{
    // The SDK class converts to a pointer to its own C struct. The pointer is borrowed: it must
    // not outlive `node` and is not freed here.
    const OpcUa_NodeId* raw = node;
    return raw->IdentifierType == OpcUa_IdentifierType_Numeric && raw->NamespaceIndex == ns
        && raw->Identifier.Numeric == id;
}

// Checks the type tag and the scalar mark together. Both must hold before a member of the
// variant's union is read, since the union itself doesn't tell which member is set.
bool scalarOf(const UaVariant& value, OpcUa_Byte type)
{
    const OpcUa_Variant* raw = value;
    return raw->Datatype == type && raw->ArrayType == OpcUa_VariantArrayType_Scalar;
}

// A scalar ExtensionObject holding a decoded application record.
bool recordOf(const UaVariant& value, OpcUaGds::ApplicationRecordDataType* record)
{
    const OpcUa_Variant* raw = value;
    if (!scalarOf(value, OpcUaType_ExtensionObject) || !raw->Value.ExtensionObject)
        return false;
    // The record class decodes arrays, so the scalar is presented as an array of one. `view` only
    // borrows the ExtensionObject that `value` owns: clearing it with OpcUa_Variant_Clear would
    // free the object under the caller's variant.
    OpcUa_Variant view;
    OpcUa_Variant_Initialize(&view);
    view.Datatype = OpcUaType_ExtensionObject;
    view.ArrayType = OpcUa_VariantArrayType_Array;
    view.Value.Array.Length = 1;
    view.Value.Array.Value.ExtensionObjectArray = raw->Value.ExtensionObject;
    OpcUaGds::ApplicationRecordDataTypes records;
    // A body that isn't an application record fails here, and `*record` is left as the caller had
    // it.
    if (records.copyFromVariant(view) != OpcUa_Good || records.length() != 1)
        return false;
    *record = OpcUaGds::ApplicationRecordDataType(records[0]);
    return true;
}

// `refused` (when given) keeps the first refusal.
bool updateRequired(UaSession* session, quint32 timeout, int nsGds, const UaNodeId& application, const UaNodeId& group,
    const UaNodeId& type, UaStatus* refused)
{
    // Asks GetCertificateStatus on the Directory whether the certificate of this application,
    // group and type is due for an update. False stands for "not due" and also for "no usable
    // answer"; the caller can tell a refused call apart through `refused`.
    QVector<UaVariant> outputs;
    const UaStatus status = call(session, timeout, UaNodeId(QzenGdsIds::Directory, OpcUa_UInt16(nsGds)),
        UaNodeId(QzenGdsIds::GetCertificateStatus, OpcUa_UInt16(nsGds)),
        {UaVariant(application), UaVariant(group), UaVariant(type)}, &outputs);
    // The test on `refused->isGood()` keeps a later failure from replacing the first, so one
    // UaStatus can be passed through a whole loop of calls.
    if (refused && !status.isGood() && refused->isGood())
        *refused = status;
    // A good call with the wrong number or type of outputs also gives false, but leaves `refused`
    // untouched.
    if (!status.isGood() || outputs.size() != 1 || !scalarOf(outputs.at(0), OpcUaType_Boolean))
        return false;
    const OpcUa_Variant* raw = outputs.at(0);
    return raw->Value.Boolean != OpcUa_False;
}

// The GDS's certificate groups with their kinds.
void readGroups(UaSession* session, quint32 timeout, const QzenGdsLoadOptions& options, QzenGdsContents* contents)
{
    QVector<Reference> references;
    const UaNodeId folder(QzenGdsIds::CertificateGroupsFolder, OpcUa_UInt16(contents->nsGds));
    // The status goes to groupsStatus rather than to the status of the whole load, so loadNow
    // still reads the applications when the groups are refused.
    contents->groupsStatus = browse(session, timeout, folder, UaNodeId(OpcUaId_HierarchicalReferences, 0), &references);
    if (!contents->groupsStatus.isGood())
        return;
    const int types = contents->nsTypes;
    for (const Reference& reference : references) {
        // Stays -1 for a type that is none of the three known ones, and such a node is left out
        // below.
        int kind = -1;
        // `types` is 0 when the server lacks the extension's namespace. Without the `types > 0`
        // test, an unrelated node of type 1002 in namespace 0 would then pass for a CA group.
        if (types > 0 && isNumeric(reference.typeDefinition, types, QzenGdsIds::CaGroupType))
            kind = GdsGroupCa;
        else if (types > 0 && isNumeric(reference.typeDefinition, types, QzenGdsIds::SigningCaGroupType))
            kind = GdsGroupSigningCa;
        else if (isNumeric(reference.typeDefinition, 0, kCertificateGroupType))
            kind = GdsGroupStandard;
        if (kind < 0)
            continue;
        // With ignoreExtension the extension's groups are still recognized but listed as standard.
        // For example, a group of type 1003 first gets GdsGroupSigningCa and is then stored as
        // GdsGroupStandard.
        contents->certificateGroups.append(
            {reference.nodeId, reference.displayName, options.ignoreExtension ? int(GdsGroupStandard) : kind});
    }
}

// The applications from QueryApplications, FindApplications and GetCertificateGroups.
void readStandardApplications(
    UaSession* session, quint32 timeout, const QzenGdsLoadOptions& options, QzenGdsContents* contents)
{
    // Works in two passes: the paging loop collects the applications and their groups with node
    // ids as names, then one Read replaces those ids by display names.
    UaCertificateDirectoryObject directory(session);
    ServiceSettings settings = settingsWith(timeout);
    OpcUa_UInt32 start = 0;
    for (;;) {
        UaDateTime resetTime;
        OpcUa_UInt32 next = 0;
        UaApplicationDescriptions batch;
        const UaStatus status = directory.queryApplications(
            settings, start, 0, UaString(), UaString(), 0, UaString(), UaStringArray(), resetTime, next, batch);
        // Counted before the status is looked at, so a refused request counts towards
        // maxQueryRequests too.
        ++contents->queryRequests;
        if (!status.isGood()) {
            // The applications of earlier batches stay in the list; only the paging ends. A
            // refusal noted earlier is not overwritten.
            if (contents->applicationsStatus.isGood())
                contents->applicationsStatus = status;
            break;
        }
        // An empty batch ends the paging from the second request on. After an empty first batch
        // `next` still decides, so a server that returns nothing yet but a new start is asked
        // again.
        if (batch.length() == 0 && contents->queryRequests > 1)
            break;
        // A refused call leaves its application (or its groups) out, and is told with the first one.
        const auto refused = [contents](const UaStatus& failed) {
            // Returns whether the call failed and notes the first failure, which lets the callers
            // below test and record in one expression.
            if (!failed.isGood() && contents->applicationsStatus.isGood())
                contents->applicationsStatus = failed;
            return !failed.isGood();
        };
        for (quint32 i = 0; i < batch.length(); ++i) {
            OpcUaGds::ApplicationRecordDataTypes records;
            // The query gives only descriptions; the full record, and with it the application id,
            // comes from a lookup by URI. An application with no record or with several for its
            // URI is left out without a status, as the id would be missing or ambiguous.
            if (refused(directory.findApplications(settings, UaString(&batch[i].ApplicationUri), records))
                || records.length() != 1)
                continue;
            QzenGdsApplication application;
            application.name = toQString(batch[i].ApplicationName.Text);
            application.record = OpcUaGds::ApplicationRecordDataType(records[0]);
            application.hasRecord = true;
            application.applicationId = application.record.applicationId();
            UaNodeIdArray groups;
            // Needs the id taken from the record just above. If the groups are refused, the
            // application is still listed, without groups.
            if (!refused(directory.getCertificateGroups(settings, application.applicationId, groups))) {
                for (quint32 k = 0; k < groups.length(); ++k) {
                    const UaNodeId group(groups[k]);
                    // The node id's text is a provisional name. It remains when the Read of the
                    // display names gives nothing better.
                    application.groups.append({group, toQString(group.xmlText()), GdsGroupStandard});
                }
            }
            contents->applications.append(application);
        }
        // Paging ends at 0, at a repeated start and after the bound of requests.
        if (next == 0 || next == start || contents->queryRequests >= options.maxQueryRequests)
            break;
        // Reached only with a new, nonzero start. If start 0 answers next 50, the loop goes on
        // from 50; if that request answers 50 again, the check above ends it. The bound is tested
        // after a request, so a maxQueryRequests of 0 or 1 allows one request, not an unlimited
        // number.
        start = next;
    }

    // The display names of the applications' groups in one Read.
    QVector<UaNodeId> nodes;
    // Pointers into the group lists inside `contents`, parallel to `nodes`: entry i of both is the
    // same group. Nothing may be added to or removed from those lists until the names are written,
    // or the pointers dangle.
    QList<QzenGdsGroup*> targets;
    for (QzenGdsApplication& application : contents->applications) {
        for (QzenGdsGroup& group : application.groups) {
            nodes.append(group.nodeId);
            targets.append(&group);
        }
    }
    QVector<UaVariant> values;
    QVector<UaStatus> statuses;
    // With no groups there is nothing to read, and a failed Read leaves the provisional names in
    // place.
    if (nodes.isEmpty() || !read(session, timeout, nodes, QzenAttribute::DisplayName, &values, &statuses).isGood())
        return;
    for (int i = 0; i < targets.size(); ++i) {
        const OpcUa_Variant* raw = values.at(i);
        // Each node has its own status, so one unreadable group doesn't cost the others their
        // names. The LocalizedText is held by pointer and is tested before use.
        if (statuses.at(i).isGood() && scalarOf(values.at(i), OpcUaType_LocalizedText) && raw->Value.LocalizedText) {
            const QString text = toQString(raw->Value.LocalizedText->Text);
            // An empty display name would leave a blank entry, so the node id's text is kept
            // instead.
            if (!text.isEmpty())
                targets.at(i)->name = text;
        }
    }
}

// The application objects below the Applications folder, each with its certificate groups.
void readExtensionApplications(UaSession* session, quint32 timeout, QzenGdsContents* contents)
{
    const int types = contents->nsTypes;
    QVector<Reference> references;
    const UaStatus status
        = browse(session, timeout, UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(contents->nsGds)),
            UaNodeId(OpcUaId_Organizes, 0), &references);
    // Without the folder there are no applications to list; the groups that loadNow read before
    // are unaffected.
    if (!status.isGood()) {
        contents->applicationsStatus = status;
        return;
    }
    for (const Reference& reference : references) {
        // The type definition decides both whether the node is an application and which model it
        // has: 1005 is push, 1004 is pull, and other nodes in the folder are skipped.
        const bool push = isNumeric(reference.typeDefinition, types, QzenGdsIds::PushApplicationType);
        if (!push && !isNumeric(reference.typeDefinition, types, QzenGdsIds::PullApplicationType))
            continue;
        QzenGdsApplication application;
        application.name = reference.displayName;
        // Here the id is the application object's own node id, whereas readStandardApplications
        // takes it from the record. The record isn't read in this pass; applicationDetails reads
        // it for one object.
        application.applicationId = reference.nodeId;
        application.pushModel = push;
        QVector<UaNodeId> folder;
        QVector<Reference> groups;
        // The conditions run in order, each needing the one before: resolve the folder's path,
        // check that it gave one real node, then browse it. A failure at any step leaves the
        // application listed without groups and isn't reported in applicationsStatus.
        if (translate(session, timeout, reference.nodeId, {{QStringLiteral("CertificateGroups"), types}}, &folder)
                .isGood()
            && folder.size() == 1 && !folder.first().isNullId()
            && browse(session, timeout, folder.first(), UaNodeId(OpcUaId_Organizes, 0), &groups).isGood()) {
            for (const Reference& group : groups) {
                if (isNumeric(group.typeDefinition, types, QzenGdsIds::ApplicationGroupType))
                    application.groups.append({group.nodeId, group.displayName, GdsGroupApplication});
            }
        }
        contents->applications.append(application);
    }
}

} // namespace

// Looks up the namespace indexes first, since node ids built from the constants depend on them,
// then fills groups and applications. `status` is set here only when there is no session or no
// GDS; refusals further on are kept in groupsStatus and applicationsStatus.
QzenGdsContents QzenGdsService::loadNow(UaSession* session, quint32 timeout, const QzenGdsLoadOptions& options)
{
    QzenGdsContents contents;
    contents.applicationsOnly = options.applicationsOnly;
    contents.nsGds = session ? namespaceIndex(session, QzenGdsIds::GdsNamespaceUri) : -1;
    if (contents.nsGds < 0) {
        // Tells a server without the GDS namespace from a missing connection.
        contents.status = UaStatus(session ? OpcUa_BadNotSupported : OpcUa_BadNotConnected);
        return contents;
    }
    // A missing namespace, a negative index, becomes 0, which the code below reads as "no
    // extension". The index is kept even with ignoreExtension, because readGroups needs it to
    // recognize the extension's groups.
    contents.nsTypes = std::max(0, namespaceIndex(session, QzenGdsIds::TypesNamespaceUri));
    contents.extension = contents.nsTypes > 0 && !options.ignoreExtension;
    if (!options.applicationsOnly)
        readGroups(session, timeout, options, &contents);
    // One source or the other fills the applications, never both, so none is listed twice.
    if (contents.extension)
        readExtensionApplications(session, timeout, &contents);
    else
        readStandardApplications(session, timeout, options, &contents);
    return contents;
}

// Gathers the trust list node, the certificate types with their update marks and the values
// particular to the group's kind. Both branches below leave the CertificateTypes value at index 0
// of `values`, and the rest of the method relies on that.
QzenGdsGroupDetails QzenGdsService::groupDetailsNow(UaSession* session, quint32 timeout, const UaNodeId& application,
    const UaNodeId& group, int kind, int nsGds, int types)
{
    QzenGdsGroupDetails details;
    if (!session) {
        details.status = UaStatus(OpcUa_BadNotConnected);
        return details;
    }
    QVector<UaVariant> values;
    QVector<UaStatus> statuses;
    // Taken for the extension's groups and for a standard group looked at without an application.
    // A standard group seen from an application needs the other branch, because its trust list is
    // asked for per application.
    if (kind != GdsGroupStandard || application.isNullId()) {
        // The group's own nodes.
        QList<QPair<QString, int>> paths{{QStringLiteral("TrustList"), 0}, {QStringLiteral("CertificateTypes"), 0}};
        // The order of the paths fixes the indexes used at the end of the method. TrustList is not
        // read as a value, so each value index is one less than its path index: for a signing CA,
        // LifeTimeCertificates is path 2 and value 1, and RenewStartTimeBeforeLifeTimeEnd is path
        // 4 and value 3. Add new paths at the end of their kind's list.
        if (kind == GdsGroupApplication)
            paths.append({QStringLiteral("GdsCertificateGroup"), types});
        else if (kind == GdsGroupCa)
            paths.append({QStringLiteral("RenewStartTimeBeforeLifeTimeEnd"), types});
        else if (kind == GdsGroupSigningCa)
            paths << qMakePair(QStringLiteral("LifeTimeCertificates"), types)
                  << qMakePair(QStringLiteral("RenewCaStartTimeBeforeLifeTimeEnd"), types)
                  << qMakePair(QStringLiteral("RenewStartTimeBeforeLifeTimeEnd"), types);
        QVector<UaNodeId> nodes;
        details.status = translate(session, timeout, group, paths, &nodes);
        // One node per path is required, since the positions would otherwise no longer tell which
        // node is which.
        if (!details.status.isGood() || nodes.size() != paths.size())
            return details;
        details.trustList = nodes.first();
        // `mid(1)` drops the trust list, of which only the node id is wanted.
        details.status = read(session, timeout, nodes.mid(1), QzenAttribute::Value, &values, &statuses);
        if (!details.status.isGood())
            return details;
    } else {
        // A standard group of a registered application: its trust list from the GDS.
        UaCertificateDirectoryObject directory(session);
        ServiceSettings settings = settingsWith(timeout);
        UaNodeId trustList;
        // A refusal leaves the trust list unset and doesn't touch `details.status`, so the
        // certificate types are still read.
        if (directory.getTrustList(settings, application, group, trustList).isGood())
            details.trustList = trustList;
        QVector<UaNodeId> nodes;
        details.status = translate(session, timeout, group, {{QStringLiteral("CertificateTypes"), 0}}, &nodes);
        if (details.status.isGood() && nodes.size() == 1)
            details.status = read(session, timeout, nodes, QzenAttribute::Value, &values, &statuses);
    }

    // The certificate types, each with its update mark. A group of the GDS itself has no status to
    // tell (the GDS answers for applications), so only an application's refusal is kept.
    UaStatus* refused = application.isNullId() ? nullptr : &details.certificateStatus;
    // `values` stays empty when the single path of the standard branch could not be resolved or
    // read.
    if (!values.isEmpty() && statuses.first().isGood()) {
        UaNodeIdArray typeIds;
        const OpcUa_Variant* raw = values.first();
        if (raw->Datatype == OpcUaType_NodeId && raw->ArrayType == OpcUa_VariantArrayType_Array
            && values.first().convertToNodeIdArray(typeIds) == OpcUa_Good) {
            // Set even for an empty array, so that a group with no types can be told from one
            // whose types could not be read.
            details.typesRead = true;
            for (quint32 i = 0; i < typeIds.length(); ++i) {
                const UaNodeId type(typeIds[i]);
                // One GetCertificateStatus call for each type, so the time this takes grows with
                // the number of types.
                details.types.append({type, certificateTypeName(type),
                    updateRequired(session, timeout, nsGds, application, group, type, refused)});
            }
        }
    }
    // Without types, listed or readable, the GDS is asked once with a null type id, and the answer
    // is kept for the group as a whole.
    if (details.types.isEmpty())
        details.noTypeUpdateRequired
            = updateRequired(session, timeout, nsGds, application, group, UaNodeId(), refused);

    // For an application's group the two values are CertificateTypes and GdsCertificateGroup; the
    // second is the node id of the group in the GDS that signs.
    if (kind == GdsGroupApplication && values.size() == 2 && statuses.at(1).isGood()
        && scalarOf(values.at(1), OpcUaType_NodeId)) {
        UaNodeId signing;
        values.at(1).convertToNodeId(signing);
        // Set before the name is looked up: a null id means the value was read but no signing
        // group is given, and signedWith then stays empty.
        details.signedWithRead = true;
        QVector<UaVariant> names;
        QVector<UaStatus> nameStatuses;
        if (!signing.isNullId()
            && read(session, timeout, {signing}, QzenAttribute::BrowseName, &names, &nameStatuses).isGood()
            && nameStatuses.first().isGood() && scalarOf(names.first(), OpcUaType_QualifiedName)) {
            const OpcUa_Variant* raw = names.first();
            details.signedWith = toQString(raw->Value.QualifiedName->Name);
        } else if (!signing.isNullId()) {
            // If the browse name can't be read, the node id's text still identifies the signing
            // group.
            details.signedWith = toQString(signing.xmlText());
        }
    }
    // Gives an empty text for an index out of range or a value with a bad status, so the kinds
    // below need no checks of their own.
    auto text = [&](int index) {
        return index < values.size() && statuses.at(index).isGood() ? doubleText(values.at(index)) : QString();
    };
    if (kind == GdsGroupCa) {
        details.renewCa = text(1);
    } else if (kind == GdsGroupSigningCa) {
        // Indexes 1 to 3 follow the order in which the signing CA's paths were added above.
        details.signedValidity = text(1);
        details.renewCa = text(2);
        details.renewStart = text(3);
    }
    return details;
}

void QzenGdsService::groupDetails(const UaNodeId& application, const UaNodeId& group, int kind, int nsGds, int nsTypes,
    std::function<void(const QzenGdsGroupDetails&)> done)
{
    const QString what = tr("the read of the certificate group");
    // The function passed to postCall does the reading and returns a second one that hands the
    // result to `done`. Captures are by value because the node ids come in as references that may
    // be gone by the time the job runs.
    postCall(what, [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        const QzenGdsGroupDetails details = groupDetailsNow(session, timeout, application, group, kind, nsGds, nsTypes);
        return [=]() { done(details); };
    });
}

void QzenGdsService::applicationDetails(
    const UaNodeId& object, int types, bool push, std::function<void(const QzenGdsApplicationDetails&)> done)
{
    postCall(tr("the read of the application"), [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        QzenGdsApplicationDetails details;
        // Holds if there is no session; otherwise the result of the translate call replaces it.
        details.status = UaStatus(OpcUa_BadNotConnected);
        QVector<UaNodeId> nodes;
        if (session) {
            // The positions matter below: 0 is the record and 1 to 3 are the values for the push
            // model.
            details.status = translate(session, timeout, object,
                {{QStringLiteral("ApplicationRecord"), types}, {QStringLiteral("ServerEndpoint"), types},
                    {QStringLiteral("UpdateDuration"), types}, {QStringLiteral("UserToken"), types}},
                &nodes);
        }
        if (details.status.isGood() && nodes.size() == 4) {
            QVector<UaVariant> values;
            QVector<UaStatus> statuses;
            // A record that is absent, unreadable or of another type leaves hasRecord false
            // without changing `details.status`.
            if (!nodes.first().isNullId()
                && read(session, timeout, {nodes.first()}, QzenAttribute::Value, &values, &statuses).isGood()
                && statuses.first().isGood())
                details.hasRecord = recordOf(values.first(), &details.record);
            // Reuses `values` and `statuses`, so the record must be taken out before this Read.
            // `mid(1)` shifts the positions by one: UpdateDuration is node 2 but value 1.
            if (push && read(session, timeout, nodes.mid(1), QzenAttribute::Value, &values, &statuses).isGood()) {
                bool isDouble = false;
                const QString number = doubleText(values.at(1), &isDouble);
                // The bad status is tested first, since a value that failed to read has no
                // meaningful type; the message about the type is for a value that was read but is
                // not a Double.
                details.updateDuration = statuses.at(1).isBad() ? statusText(statuses.at(1))
                    : isDouble                                  ? number
                                                                : gdsTr("Unexpected Data Type");
            }
        }
        return [=]() { done(details); };
    });
}

// Reads the two modes, then the registrations, then the requests. The requests come last because
// their rows take the application names from the registrations. The result carries no status: what
// goes wrong is told in `pending.log`, except for a missing session, which gives an empty result.
QzenGdsPending QzenGdsService::pendingNow(UaSession* session, quint32 timeout, int nsGds, int types, quint32 maxCalls)
{
    QzenGdsPending pending;
    auto error = [&](const QString& text) { pending.log.append({QzenLogError, text, true}); };
    if (!session)
        return pending;
    const UaNodeId directory(QzenGdsIds::Directory, OpcUa_UInt16(nsGds));
    // The pending methods are the extension's own, so their ids are in its types namespace
    // although they are called on the Directory of the GDS namespace.
    auto method = [types](unsigned id) { return UaNodeId(id, OpcUa_UInt16(types)); };
    QVector<UaVariant> outputs;
    // The two modes.
    const struct {
        // Each row ties a method to the flag it fills. The flags are pointers into `pending`, so
        // the loop writes straight into the result.
        unsigned id;
        const char* name;
        bool* mode;
    } modes[] = {{QzenGdsIds::ApplicationPendingGetMode, "ApplicationPendingGetMode", &pending.applicationMode},
        {QzenGdsIds::RequestPendingGetMode, "RequestPendingGetMode", &pending.requestMode}};
    for (const auto& mode : modes) {
        // Qualified because the class has a member named `call`, which would hide the free
        // function inside a member function.
        const UaStatus status = QzenGdsCalls::call(session, timeout, directory, method(mode.id), {}, &outputs);
        if (!status.isGood()) {
            error(gdsTr("Call %1 returned error %2").arg(QLatin1String(mode.name), statusText(status)));
            // Clears both flags, as the first may already have been set when the second call
            // fails. Neither list is read then.
            pending.applicationMode = pending.requestMode = false;
            return pending;
        }
        if (outputs.size() != 1) {
            error(gdsTr("Call %1 returned unexpected number of results (%2)")
                      .arg(QLatin1String(mode.name))
                      .arg(outputs.size()));
            pending.applicationMode = pending.requestMode = false;
            return pending;
        }
        // An output that can't be converted counts as mode off, without a log entry, and the
        // matching list is then skipped.
        bool on = false;
        if (outputs.first().convertToBoolean(on) != OpcUa_Good)
            on = false;
        *mode.mode = on;
    }

    // The pending registrations, in batches; restarts after a counter reset count as calls. A failure
    // shows none of them, logged; the requests are read all the same.
    const auto readRegistrations = [&]() {
        // Records are collected here and moved to `pending` only after the loop, so an early
        // return on an error shows none of them.
        QVector<OpcUaGds::ApplicationRecordDataType> records;
        OpcUa_UInt32 start = 0;
        UaDateTime lastReset;
        bool haveReset = false;
        // Counts each call made, including one whose batch is thrown away by a restart.
        quint32 calls = 0;
        quint32 restarts = 0;
        for (;;) {
            const UaStatus status
                = QzenGdsCalls::call(session, timeout, directory, method(QzenGdsIds::ApplicationPendingGetList),
                    {UaVariant(start), UaVariant(OpcUa_UInt32(0))}, &outputs);
            ++calls;
            if (!status.isGood()) {
                error(gdsTr("Call ApplicationPendingGetList returned error %1").arg(statusText(status)));
                return;
            }
            // The three outputs are the time of the last counter reset, the next start and the
            // batch of records.
            if (outputs.size() != 3) {
                error(gdsTr("Call ApplicationPendingGetList returned unexpected number of results (%1)")
                          .arg(outputs.size()));
                return;
            }
            UaDateTime reset;
            OpcUa_StatusCode converted = outputs.at(0).convertToDateTime(reset);
            if (converted != OpcUa_Good) {
                error(gdsTr("outputArguments[0] to DateTime returned error %1").arg(statusText(UaStatus(converted))));
                return;
            }
            OpcUa_UInt32 next = 0;
            converted = outputs.at(1).convertToUInt32(next);
            if (converted != OpcUa_Good) {
                error(gdsTr("outputArguments[1] to UInt32 returned error %1").arg(statusText(UaStatus(converted))));
                return;
            }
            OpcUaGds::ApplicationRecordDataTypes batch;
            const OpcUa_Variant* raw = outputs.at(2);
            // An empty array is taken as an empty batch directly, without passing it to
            // copyFromVariant.
            converted = raw->ArrayType == OpcUa_VariantArrayType_Array && raw->Value.Array.Length == 0
                ? OpcUa_StatusCode(OpcUa_Good)
                : batch.copyFromVariant(outputs.at(2));
            if (converted != OpcUa_Good) {
                error(gdsTr("outputArguments[2] to ApplicationRecordDataTypes returned error %1")
                          .arg(statusText(UaStatus(converted))));
                return;
            }
            // A later reset time means the positions used for paging no longer fit what was
            // collected. For example, if start 0 gives next 20 and the call with 20 reports a
            // newer reset, the first batch and the one just received are both dropped and paging
            // begins at 0. `haveReset` exempts the first batch, which has nothing to compare with.
            if (haveReset && reset > lastReset) {
                error(gdsTr("lastCounterReset time changed, starting ApplicationPendingGetList again"));
                records.clear();
                start = 0;
                lastReset = reset;
                // Started again from the first record; the restart counts against the limit, and
                // without a limit the restarts have their own.
                ++restarts;
                // With maxCalls 5, a reset noticed on the fifth call stops here; with maxCalls 0,
                // the hundredth restart does. The records have just been cleared, so the list ends
                // up empty.
                if ((maxCalls != 0 && calls >= maxCalls) || (maxCalls == 0 && restarts >= kMaxPendingRestarts)) {
                    error(gdsTr("lastCounterReset time kept changing, ApplicationPendingGetList stopped after %1 calls")
                              .arg(calls));
                    break;
                }
                // Skips the lines below, which would append the outdated batch and move `start` on
                // to its `next`.
                continue;
            }
            for (quint32 i = 0; i < batch.length(); ++i)
                records.append(OpcUaGds::ApplicationRecordDataType(batch[i]));
            lastReset = reset;
            haveReset = true;
            start = next;
            // The end is a next start of 0. When the call limit is reached instead, the records
            // collected so far are still shown.
            if (start == 0 || (maxCalls != 0 && calls >= maxCalls))
                break;
        }
        for (int i = 0; i < records.size(); ++i) {
            UaLocalizedTextArray names;
            records.at(i).applicationNames(names);
            // A record without a name is logged and skipped, and the others are kept. The index in
            // the message is its position in the collected records, not in one batch.
            if (names.length() == 0) {
                error(gdsTr("record[%1] doesn't have an ApplicationName").arg(i));
                continue;
            }
            // Of several localized names the first one is shown.
            pending.applications.append(
                {toQString(names[0].Text), toQString(records.at(i).applicationUri()), records.at(i).applicationId()});
        }
    };
    if (pending.applicationMode)
        readRegistrations();

    if (pending.requestMode) {
        const UaStatus status
            = QzenGdsCalls::call(session, timeout, directory, method(QzenGdsIds::RequestPendingGetList), {}, &outputs);
        if (!status.isGood()) {
            error(gdsTr("Call RequestPendingGetList returned error %1").arg(statusText(status)));
            return pending;
        }
        // The five outputs are parallel arrays: request ids, requests, application ids, group ids
        // and times.
        if (outputs.size() != 5) {
            error(gdsTr("Call RequestPendingGetList returned unexpected number of results (%1)").arg(outputs.size()));
            return pending;
        }
        UaNodeIdArray requestIds, applicationIds, groupIds;
        UaByteStringArray requests;
        UaDateTimeArray times;
        // All five conversions run while the table is built. The loop after it then reports the
        // first failed one in output order and stops, so one bad reply gives one log entry.
        const struct {
            OpcUa_StatusCode status;
            const char* text;
        } conversions[] = {
            {outputs.at(0).convertToNodeIdArray(requestIds), "outputArguments[0] to NodeIdArray returned error %1"},
            {outputs.at(1).convertToByteStringArray(requests),
                "outputArguments[1] to ByteStringArray returned error %1"},
            {outputs.at(2).convertToNodeIdArray(applicationIds), "outputArguments[2] to NodeIdArray returned error %1"},
            {outputs.at(3).convertToNodeIdArray(groupIds), "outputArguments[3] to NodeIdArray returned error %1"},
            {outputs.at(4).convertToDateTimeArray(times), "outputArguments[4] to DateTimeArray returned error %1"}};
        for (const auto& conversion : conversions) {
            if (conversion.status != OpcUa_Good) {
                error(gdsTr(conversion.text).arg(statusText(UaStatus(conversion.status))));
                return pending;
            }
        }
        const quint32 count = requestIds.length();
        // Checked before the rows are built, because index i must mean the same request in each
        // array.
        if (requests.length() != count || applicationIds.length() != count || groupIds.length() != count
            || times.length() != count) {
            error(gdsTr("outputArguments of RequestPendingGetList have different array lenghts"));
            return pending;
        }
        for (quint32 i = 0; i < count; ++i) {
            const UaNodeId applicationId(applicationIds[i]);
            const UaNodeId groupId(groupIds[i]);
            // Falls back to the application id's text when the application is not among the
            // pending registrations, which includes the case where that list is off or failed.
            QString name = toQString(applicationId.xmlText());
            for (int k = 0; k < pending.applications.size(); ++k) {
                if (pending.applications.at(k).id == applicationId)
                    name = pending.applications.at(k).name;
            }
            // A null group id is shown as the default group, since its text would tell the user
            // nothing.
            pending.requests.append(
                {name, groupId.isNullId() ? gdsTr("Default Certificate Group") : toQString(groupId.xmlText()),
                    UaNodeId(requestIds[i])});
        }
    }
    return pending;
}

void QzenGdsService::pendingLists(
    int nsGds, int nsTypes, quint32 maxCalls, std::function<void(const QzenGdsPending&)> done)
{
    // The parameters are copied into the job, and the finished lists are handed to `done` by the
    // function it returns.
    postCall(tr("the read of the pending lists"), [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        const QzenGdsPending pending = pendingNow(session, timeout, nsGds, nsTypes, maxCalls);
        return [=]() { done(pending); };
    });
}

// A missing session is reported as a status like a refused call, so callers have one place to
// look. The outputs are filled only by a call that was made.
QzenGdsCallResult QzenGdsService::callNow(UaSession* session, quint32 timeout, const UaNodeId& object,
    const UaNodeId& method, const QVector<UaVariant>& inputs)
{
    QzenGdsCallResult result;
    result.status = session ? QzenGdsCalls::call(session, timeout, object, method, inputs, &result.outputs)
                            : UaStatus(OpcUa_BadNotConnected);
    return result;
}

void QzenGdsService::call(const UaNodeId& object, const UaNodeId& method, const QVector<UaVariant>& inputs,
    std::function<void(const QzenGdsCallResult&)> done)
{
    // The method's node id goes into the description of the job, as this general call knows no
    // name for it.
    const QString what = tr("the call of %1").arg(toQString(method.xmlText()));
    // The object, method and inputs are copied into the job, so the caller's own may go out of
    // scope as soon as this returns.
    postCall(what, [=](UaSession* session, quint32 timeout) -> std::function<void()> {
        const QzenGdsCallResult result = callNow(session, timeout, object, method, inputs);
        return [=]() { done(result); };
    });
}
