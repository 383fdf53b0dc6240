/*
 * Presents the links below one server folder as a two-level tree, each link with seven property
 * rows, and turns the user's edits into server method calls. A read starts in reload(), browses
 * and reads on the worker in loadLinks(), and comes back through setLinks(), which replaces the
 * whole content. Edits change the local entries and set flags on them; pendingRequests() turns
 * flags and deleted entries into plain requests, which applyChanges() sends in one call. Top-level
 * indexes carry a null internal pointer and property rows carry their link's entry, which is how
 * the methods tell the two levels apart.
 */
#include "qzenlinksmodel.h"

#include "qzendeviceslog.h"
#include "qzenlinkswidget.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzennodedragdata.h>
#include <app/qzenbrowseall.h>
#include <app/qzensettingkeys.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMimeData>
#include <QSet>
#include <QPalette>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <uawidgets/qzenuastring.h>

// Both URIs are looked up in the server's namespace table on each load, since the index of a
// namespace can differ from server to server.
const char* const QzenLinksModel::configurationNamespaceUri = "urn:kestrova:gateway:configuration";
const char* const QzenLinksModel::linkNamespaceUri = "urn:kestrova:gateway:link";

namespace {

// The last column has two uses: it deletes on a link row and adds an empty link on the drop row
// below the links.
enum Column { NameColumn, ValueColumn, SourceColumn, TargetColumn, StatusColumn, DeleteColumn, ColumnCount };
// Must match the labels in data() and the fixed row numbers there and in setData(), flags() and
// dropMimeData(): 0 and 4 are the namespaces, 1 and 3 the editable numbers, 6 the write status.
constexpr int kPropertyRows = 7;

QString utf8(const UaString& text)
{
    return QString::fromUtf8(text.utf8Text());
}

// A null node id gives an empty text, so that an end not yet set shows as an empty cell instead of
// the text of the null id.
QString nodeText(const UaNodeId& node)
{
    return node.isNullId() ? QString() : utf8(node.xmlText());
}

// Service settings with the time-out stored under key, 10000 when nothing is stored. Zero, a
// negative number or a text that is no number leaves the time-out that ServiceSettings starts
// with.
UaClientSdk::ServiceSettings settingsFor(QzenApplicationInterface* app, const char* key)
{
    UaClientSdk::ServiceSettings settings;
    const int timeout = app->setting(QLatin1String(key), 10000).toInt();
    if (timeout > 0)
        settings.CallTimeout = OpcUa_UInt32(timeout);
    return settings;
}

// One child of a link object, found by its browse name in one of the two namespaces.
struct LinkProperty {
    const char* name;
    bool link; // in the link namespace
};
// The order is a contract with linkFromReference(): the first ten are variables whose values are
// read, the last two are methods, and the positions are used there as plain numbers. Inserting or
// sorting an entry means changing those numbers and the switch too.
const LinkProperty kProperties[12] = {
    {"Active", false},
    {"ActualSamplingInterval", false},
    {"Deadband", false},
    {"LinkStatus", false},
    {"SamplingInterval", false},
    {"SourceNode", false},
    {"SourceValue", false},
    {"TargetDataType", false},
    {"TargetNode", false},
    {"WriteStatus", false},
    {"Modify", true},
    {"Remove", true},
};

// Worker: the properties of one link object.
LinkEntry linkFromReference(QzenApplicationInterface* app, UaClientSdk::UaSession* session, quint32 serverId,
    const OpcUa_ReferenceDescription& reference, quint16 configIndex, quint16 linkIndex)
{
    // Name and node come from the browse result alone, so a link whose properties cannot be read
    // is still listed; it then keeps the default values of the entry for the rest.
    LinkEntry entry;
    entry.name = utf8(UaString(reference.DisplayName.Text));
    entry.linkNode = UaNodeId(reference.NodeId.NodeId);
    UaClientSdk::ServiceSettings settings = settingsFor(app, QzenSettingKey::CallTimeout);

    // One path for each property, all starting at the link object, so that a single service call
    // resolves the twelve of them.
    UaBrowsePaths paths;
    paths.allocate(12);
    for (OpcUa_UInt32 i = 0; i < 12; ++i) {
        entry.linkNode.copyOut(&paths[i].StartingNode);
        UaRelativePathElements elements;
        elements.allocate(1);
        // Reference type 47 of namespace 0 is HasComponent. Subtypes are excluded below, so a
        // child attached through a more special reference is not found.
        UaNodeId(47, 0).copyOut(&elements[0].ReferenceTypeId);
        elements[0].IsInverse = OpcUa_False;
        elements[0].IncludeSubtypes = OpcUa_False;
        UaQualifiedName(UaString(kProperties[i].name), kProperties[i].link ? linkIndex : configIndex)
            .copyOut(&elements[0].TargetName);
        paths[i].RelativePath.NoOfElements = 1;
        // The path takes over the element array here; it has to outlive the local wrapper, which
        // goes at the end of this round.
        paths[i].RelativePath.Elements = elements.releaseRaw();
    }
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnostics;
    UaStatus status = session->translateBrowsePathsToNodeIds(settings, paths, results, diagnostics);
    // The results are used by position from here on, so a list of another length counts as a
    // failure even when the service reports Good.
    if (OpcUa_IsNotGood(status.statusCode()) || results.length() != 12) {
        logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : quint32(OpcUa_BadUnexpectedError), serverId,
            entry.linkNode);
        return entry;
    }
    // Starts as twelve null ids. A property that is not found stays null, is logged, and does not
    // stop the others.
    UaNodeId nodes[12];
    for (OpcUa_UInt32 i = 0; i < 12; ++i) {
        if (OpcUa_IsNotGood(results[i].StatusCode) || results[i].NoOfTargets < 1 || !results[i].Targets) {
            const UaQualifiedName name(UaString(kProperties[i].name), kProperties[i].link ? linkIndex : configIndex);
            logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"),
                OpcUa_IsNotGood(results[i].StatusCode) ? results[i].StatusCode : quint32(OpcUa_BadNotFound), serverId,
                entry.linkNode, QObject::tr("for property '%1'").arg(utf8(name.fullText())));
            continue;
        }
        nodes[i] = UaNodeId(results[i].Targets[0].TargetId.NodeId);
    }
    // The nodes of the live values and the methods are set before the read, so they are kept even
    // if reading the values fails.
    entry.linkStatusNode = nodes[3];
    entry.sourceValueNode = nodes[6];
    entry.writeStatusNode = nodes[9];
    entry.modifyMethod = nodes[10];
    entry.removeMethod = nodes[11];

    // There are ten slots whatever was found: a missing property leaves its slot unfilled instead
    // of moving the later ones up, so values[k] still belongs to nodes[k] and to case k below.
    UaReadValueIds ids;
    ids.allocate(10);
    for (OpcUa_UInt32 k = 0; k < 10; ++k) {
        if (!nodes[k].isNullId()) {
            nodes[k].copyOut(&ids[k].NodeId);
            ids[k].AttributeId = QzenAttribute::Value;
        }
    }
    UaDataValues values;
    status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (OpcUa_IsNotGood(status.statusCode()) || values.length() != 10) {
        logDevicesServiceError(QStringLiteral("Read"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : quint32(OpcUa_BadUnexpectedError), serverId,
            entry.linkNode, QObject::tr("when getting the link's properties"));
        return entry;
    }
    for (OpcUa_UInt32 k = 0; k < 10; ++k) {
        // Uncertain values are left out as well as bad ones, because the test is for not Good; the
        // field keeps its default.
        if (OpcUa_IsNotGood(values[k].StatusCode)) {
            logDevicesServiceError(QStringLiteral("Read"), values[k].StatusCode, serverId, nodes[k]);
            continue;
        }
        const UaVariant value(values[k].Value);
        // Stays Good for the source value, which is taken as it comes and has no conversion that
        // could fail.
        OpcUa_StatusCode converted = OpcUa_Good;
        QString failure;
        switch (k) {
        case 0:
            converted = value.convertToBoolean(entry.active);
            failure = QObject::tr("Conversion to Bool failed");
            break;
        case 1:
            converted = value.convertToDouble(entry.actualSamplingInterval);
            failure = QObject::tr("Conversion to Double failed");
            break;
        case 2:
            converted = value.convertToDouble(entry.deadband);
            failure = QObject::tr("Conversion to Double failed");
            break;
        case 3: {
            // Converted into a local first, so that the entry changes only when the conversion
            // succeeded.
            OpcUa_Int32 status32 = 0;
            converted = value.convertToInt32(status32);
            if (!OpcUa_IsNotGood(converted))
                entry.linkStatus = status32;
            failure = QObject::tr("Conversion to Int32 failed");
            break;
        }
        case 4:
            converted = value.convertToDouble(entry.samplingInterval);
            failure = QObject::tr("Conversion to Double failed");
            break;
        case 5:
            converted = value.convertToNodeId(entry.source);
            failure = QObject::tr("Conversion to NodeId failed");
            break;
        case 6:
            entry.sourceValue = value;
            break;
        case 7:
            converted = value.convertToNodeId(entry.targetDataType);
            failure = QObject::tr("Conversion to NodeId failed");
            break;
        case 8:
            converted = value.convertToNodeId(entry.target);
            failure = QObject::tr("Conversion to NodeId failed");
            break;
        case 9: {
            OpcUa_StatusCode code = 0;
            // The type is checked before converting: a plain number is reported as a type mismatch
            // and not taken for a status code.
            converted = value.builtInTypeId() == OpcUaType_StatusCode ? value.convertToStatusCode(code)
                                                                      : OpcUa_BadTypeMismatch;
            if (!OpcUa_IsNotGood(converted))
                entry.writeStatus = code;
            failure = QObject::tr("Conversion to StatusCode failed");
            break;
        }
        default:
            break;
        }
        if (OpcUa_IsNotGood(converted))
            logDevicesServiceError(failure, converted, serverId, nodes[k]);
    }
    return entry;
}

} // namespace

// Uses the application and worker of the links widget; without a widget it falls back to the
// process-wide application and a worker of its own. The first read is only posted here, so right
// after construction the model shows just the drop row.
QzenLinksModel::QzenLinksModel(quint32 projectServerId, const UaNodeId& linkFolder, const UaNodeId& addDaLinkMethod,
    const QStringList& namespaceUris, QzenLinksWidget* linksWidget, QObject* parent)
    : QAbstractItemModel(parent),
      m_application(linksWidget && linksWidget->application() ? linksWidget->application()
                                                              : QzenApplicationInterface::processInterface()),
      m_serverId(projectServerId), m_linksWidget(linksWidget), m_folder(linkFolder), m_addDaLink(addDaLinkMethod),
      m_namespaces(namespaceUris), m_worker(linksWidget ? linksWidget->worker() : nullptr, m_application)
{
    Q_INIT_RESOURCE(qzendeviceslinks);
    reload();
}

QzenLinksModel::~QzenLinksModel()
{
    // The model's own worker is closed before the entries are deleted. A shared worker is left
    // running, as other parts of the document still use it.
    m_worker.closeOwn();
    qDeleteAll(m_links);
    qDeleteAll(m_deleted);
}

// Runs on the worker and is static, so it works on the copies passed in and not on the model's
// members. After a failed browse it returns the links collected up to then, with the failure
// logged.
QList<LinkEntry> QzenLinksModel::loadLinks(QzenApplicationInterface* app, UaClientSdk::UaSession* session,
    quint32 serverId, const UaNodeId& folder, const QStringList& namespaceUris)
{
    QList<LinkEntry> links;
    if (!app || !session) {
        devicesLog(serverId).error(QObject::tr("Session invalid."));
        return links;
    }
    const int configuration = namespaceUris.indexOf(QLatin1String(configurationNamespaceUri));
    const int link = namespaceUris.indexOf(QLatin1String(linkNamespaceUri));
    // A namespace the server does not list gets index 65535. With an ordinary namespace table no
    // type definition then has the configuration index, so the result is an empty list and not
    // links of a wrong type.
    const quint16 configIndex = configuration < 0 ? 65535 : quint16(configuration);
    const quint16 linkIndex = link < 0 ? 65535 : quint16(link);

    UaClientSdk::ServiceSettings settings = settingsFor(app, QzenSettingKey::BrowseTimeout);
    UaClientSdk::BrowseParameters parameters;
    // Negative settings become 0, which in this service means no limit set by the client. Without
    // the qMax, -1 would turn into 4294967295.
    parameters.maxReferencesToReturn
        = OpcUa_UInt32(qMax(0, app->setting(QLatin1String(QzenSettingKey::MaxReferencesToReturn), 100).toInt()));
    parameters.browseDirection = OpcUa_BrowseDirection_Forward;
    // Reference type 35 of namespace 0 is Organizes; its subtypes are followed too.
    parameters.referenceTypeId = UaNodeId(35, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = 0;
    // 63 asks for every field of a reference. The filter below needs the type definition, and
    // linkFromReference() needs the display name.
    parameters.resultMask = 63;
    auto add = [&](const UaReferenceDescriptions& references) {
        for (OpcUa_UInt32 i = 0; i < references.length(); ++i) {
            const UaNodeId type(references[i].TypeDefinition.NodeId);
            // Other objects in the folder are passed over: a link is recognised by the numeric
            // type id 1008 in the configuration namespace.
            if (type.nsIndex() != configIndex || type.identifierKind() != OpcUa_IdentifierType_Numeric
                || type.numericIdentifier() != 1008)
                continue;
            links.append(linkFromReference(app, session, serverId, references[i], configIndex, linkIndex));
        }
    };
    // Each batch of references is worked through as it arrives, so the service calls for the
    // links' properties run between the browse calls. Returning true asks for the next batch.
    const QzenBrowseAllResult result = qzenBrowseAll(
        *session, settings, folder, parameters,
        [&add](const UaReferenceDescriptions& references) {
            add(references);
            return true;
        },
        qzenMaxBrowseNextCalls(app));
    // With no BrowseNext made, the failure must come from the first Browse; the log names the
    // service accordingly.
    if (OpcUa_IsNotGood(result.status))
        logDevicesServiceError(result.browseNextCalls == 0 ? QStringLiteral("Browse") : QStringLiteral("BrowseNext"),
            result.status, serverId, folder);
    if (result.truncated)
        logBrowseTruncated(serverId);
    return links;
}

// Empties the model at once and posts a new read. Edits not yet applied, deletions included, are
// dropped with the entries.
void QzenLinksModel::reload()
{
    // Both lists go at once; the loaded links follow.
    beginResetModel();
    qDeleteAll(m_links);
    qDeleteAll(m_deleted);
    m_links.clear();
    m_deleted.clear();
    endResetModel();
    // Counted up even when there is no session below, so that the answer of an earlier read still
    // under way is discarded. With two reloads numbered 4 and 5, answer 4 finds m_generation at 5
    // and does nothing, and m_reading stays set until answer 5 arrives.
    const quint64 generation = ++m_generation;
    m_reading = false;
    QzenApplicationInterface* app = m_application;
    if (!app || !app->session(m_serverId)) {
        devicesLog(m_serverId).error(tr("Session invalid."));
        return;
    }
    m_reading = true;
    const quint32 serverId = m_serverId;
    const UaNodeId folder = m_folder;
    const QStringList namespaces = m_namespaces;
    // The work gets copies of folder, namespaces and server id, as the model may change while it
    // runs. The model itself is touched only in the function returned, which compares the
    // generation first.
    m_worker->post(this, serverId,
        [this, app, serverId, folder, namespaces, generation](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
            const QList<LinkEntry> links = loadLinks(app, &session, serverId, folder, namespaces);
            return [this, links, generation] {
                // Only the last reload is shown.
                if (generation == m_generation) {
                    m_reading = false;
                    setLinks(links);
                }
            };
        });
}

// Takes over a finished read. The lists are cleared again because links may have been added or
// deleted since reload() emptied them, and the entries are copied to the heap so that property
// rows can point at them while the list grows.
void QzenLinksModel::setLinks(const QList<LinkEntry>& links)
{
    beginResetModel();
    qDeleteAll(m_links);
    qDeleteAll(m_deleted);
    m_links.clear();
    m_deleted.clear();
    for (const LinkEntry& link : links)
        m_links.append(new LinkEntry(link));
    endResetModel();
    emit reloaded();
}

// Collects what is to be sent, as copies that no longer depend on the entries, so they can be used
// on the worker. Links come in row order, removals last. The flags stay as they are: asking twice
// gives the same requests.
QVector<QzenLinksModel::ApplyRequest> QzenLinksModel::pendingRequests() const
{
    QVector<ApplyRequest> requests;
    for (const LinkEntry* link : m_links) {
        ApplyRequest request;
        // New is tested before Modified, because setData() and a drop add Modified to new links
        // too. A link with both flags has no node on the server yet, so it must be added and
        // cannot be modified.
        if (link->flags & LinkEntry::New) {
            request.object = m_folder;
            request.method = m_addDaLink;
        } else if (link->flags & LinkEntry::Modified) {
            request.object = link->linkNode;
            request.method = link->modifyMethod;
        } else {
            continue;
        }
        request.withArguments = true;
        request.name = link->name;
        request.source = link->source;
        request.target = link->target;
        request.samplingInterval = link->samplingInterval;
        request.deadband = link->deadband;
        request.active = link->active;
        requests.append(request);
    }
    // These entries are links the server knows; removeRow() deletes new ones outright. A removal
    // needs just the object and its method, without arguments.
    for (const LinkEntry* link : m_deleted) {
        ApplyRequest request;
        request.object = link->linkNode;
        request.method = link->removeMethod;
        requests.append(request);
    }
    return requests;
}

// Sends the requests in one service call and returns true only if no call and no input argument
// came back bad. The calls are independent of each other, so after false some of the changes may
// have taken effect on the server. No requests means success, even without a session.
bool QzenLinksModel::applyChanges(QzenApplicationInterface* app, UaClientSdk::UaSession* session, quint32 serverId,
    const QVector<ApplyRequest>& requests)
{
    if (requests.isEmpty())
        return true;
    if (!app || !session) {
        devicesLog(serverId).error(QObject::tr("Session invalid."));
        return false;
    }
    UaClientSdk::ServiceSettings settings = settingsFor(app, QzenSettingKey::CallTimeout);
    UaCallMethodRequests calls;
    calls.allocate(OpcUa_UInt32(requests.size()));
    for (int i = 0; i < requests.size(); ++i) {
        const ApplyRequest& request = requests.at(i);
        OpcUa_CallMethodRequest& call = calls[OpcUa_UInt32(i)];
        request.object.copyOut(&call.ObjectId);
        request.method.copyOut(&call.MethodId);
        if (!request.withArguments)
            continue;
        // Adding and modifying take the same six arguments, and the methods know them by position:
        // name, source, target, sampling interval, deadband, active.
        UaVariantArray arguments;
        arguments.allocate(6);
        UaVariant(UaString(request.name.toUtf8().constData())).copyOut(&arguments[0]);
        UaVariant(request.source).copyOut(&arguments[1]);
        UaVariant(request.target).copyOut(&arguments[2]);
        UaVariant(OpcUa_Double(request.samplingInterval)).copyOut(&arguments[3]);
        UaVariant(OpcUa_Double(request.deadband)).copyOut(&arguments[4]);
        UaVariant(request.active).copyOut(&arguments[5]);
        call.NoOfInputArguments = 6;
        // Hands the array over to the request, which needs it until the call below is done.
        call.InputArguments = arguments.releaseRaw();
    }
    UaCallMethodResults results;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session->callList(settings, calls, results, diagnostics);
    // Results are matched to requests by position, so a list of another length is treated like a
    // failed call.
    if (OpcUa_IsNotGood(status.statusCode()) || results.length() != calls.length()) {
        logDevicesServiceError(QStringLiteral("CallList"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : quint32(OpcUa_BadUnexpectedError), serverId,
            UaNodeId());
        return false;
    }
    bool ok = true;
    for (int k = 0; k < requests.size(); ++k) {
        const OpcUa_CallMethodResult& result = results[OpcUa_UInt32(k)];
        const QString service = QObject::tr("Call %1").arg(utf8(requests.at(k).method.fullText()));
        // Uncertain results pass here, unlike in the check of the service status above, where all
        // but Good fails.
        if (OpcUa_IsBad(result.StatusCode)) {
            logDevicesServiceError(service, result.StatusCode, serverId, requests.at(k).object);
            ok = false;
        }
        // Argument results are looked at even when the call itself is not bad. The number logged
        // counts from 0, so 3 is the sampling interval.
        for (OpcUa_Int32 l = 0; l < result.NoOfInputArgumentResults && result.InputArgumentResults; ++l) {
            if (OpcUa_IsBad(result.InputArgumentResults[l])) {
                logDevicesServiceError(service, result.InputArgumentResults[l], serverId, requests.at(k).object,
                    QObject::tr("for input argument %1").arg(l));
                ok = false;
            }
        }
    }
    return ok;
}

// True for the row of a link in whatever column, false for property rows and the drop row. Callers
// that need a certain column, or that may be given an index of another model, check that
// themselves.
bool QzenLinksModel::isLinkRow(const QModelIndex& index) const
{
    return index.isValid() && !index.internalPointer() && index.row() < m_links.size();
}

int QzenLinksModel::rowOfLinkNode(const UaNodeId& linkNode) const
{
    // New links have a null node until they are applied; without this test a search for the null
    // id would find the first of them.
    if (linkNode.isNullId())
        return -1;
    for (int i = 0; i < m_links.size(); ++i) {
        if (m_links.at(i)->linkNode == linkNode)
            return i;
    }
    return -1;
}

QModelIndex QzenLinksModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount)
        return QModelIndex();
    if (!parent.isValid())
        return row <= m_links.size() ? createIndex(row, column) : QModelIndex();
    if (!isLinkRow(parent) || parent.column() != 0 || row >= kPropertyRows)
        return QModelIndex();
    // The link's entry is stored in the index, not its row, so property rows still find their link
    // after rows above it were removed.
    return createIndex(row, column, m_links.at(parent.row()));
}

QModelIndex QzenLinksModel::parent(const QModelIndex& index) const
{
    if (!index.isValid() || !index.internalPointer())
        return QModelIndex();
    // The pointer is only compared with the list, not followed, so an index whose link has left
    // the list gets no parent. The search is linear in the number of links.
    const int row = m_links.indexOf(static_cast<LinkEntry*>(index.internalPointer()));
    return row < 0 ? QModelIndex() : createIndex(row, 0);
}

int QzenLinksModel::rowCount(const QModelIndex& parent) const
{
    // The drop row is counted, so the top level is never empty.
    if (!parent.isValid())
        return m_links.size() + 1;
    // Only column 0 has children, as usual for tree models; index() follows the same rule.
    return isLinkRow(parent) && parent.column() == 0 ? kPropertyRows : 0;
}

int QzenLinksModel::columnCount(const QModelIndex&) const
{
    return ColumnCount;
}

QString QzenLinksModel::namespaceText(const UaNodeId& node) const
{
    const int index = node.nsIndex();
    // An index beyond the known table is shown as its number: with 3 namespaces, index 7 gives
    // "7".
    return index < m_namespaces.size() ? m_namespaces.at(index) : QString::number(index);
}

QVariant QzenLinksModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const bool text = role == Qt::DisplayRole || role == Qt::EditRole;
    // Must come before the tests by row, because row numbers below a link count its properties and
    // not the links.
    if (const auto* link = static_cast<const LinkEntry*>(index.internalPointer())) {
        // A property row.
        if (index.column() == 0 && text) {
            static const char* const labels[kPropertyRows] = {QT_TR_NOOP("Source Namespace"),
                QT_TR_NOOP("Sampling Interval"), QT_TR_NOOP("Actual Sampling Interval"), QT_TR_NOOP("Deadband"),
                QT_TR_NOOP("Target Namespace"), QT_TR_NOOP("Target Data Type"), QT_TR_NOOP("Write Status")};
            return tr(labels[index.row()]);
        }
        if (index.column() != 1)
            return QVariant();
        if (role == Qt::BackgroundRole && index.row() == 6) {
            if (OpcUa_IsBad(link->writeStatus))
                return QColor(QStringLiteral("red"));
            // The top two bits of a status code are its severity, and 01 is uncertain. 0x40920000
            // masked with 0xC0000000 gives 0x40000000, hence yellow; 0x80340000 is bad and already
            // red; Good codes get no colour.
            if ((link->writeStatus & 0xC0000000u) == 0x40000000u)
                return QColor(QStringLiteral("yellow"));
            return QVariant();
        }
        if (!text)
            return QVariant();
        switch (index.row()) {
        case 0:
            return namespaceText(link->source);
        case 1:
        case 3: {
            // The shortest text that reads back as the same number, so that accepting the
            // editor unchanged writes back exactly what the server holds.
            return Qzen::doubleText(index.row() == 1 ? link->samplingInterval : link->deadband);
        }
        case 2:
            return Qzen::doubleText(link->actualSamplingInterval);
        case 4:
            return namespaceText(link->target);
        case 5:
            // Built-in types have numeric ids; another kind of id, or none, leaves the cell empty.
            if (link->targetDataType.identifierKind() != OpcUa_IdentifierType_Numeric
                || link->targetDataType.isNullId())
                return QString();
            return m_application ? m_application->builtInTypeName(int(link->targetDataType.numericIdentifier()))
                                 : QString();
        case 6:
            return m_application ? m_application->statusCodeText(link->writeStatus)
                                 : QStringLiteral("0x%1").arg(link->writeStatus, 8, 16, QLatin1Char('0'));
        default:
            return QVariant();
        }
    }
    if (index.row() == m_links.size()) {
        // The drop row.
        if ((index.column() == SourceColumn || index.column() == TargetColumn)) {
            if (text)
                return tr("< Drop nodes here >");
            if (role == Qt::ForegroundRole)
                return QGuiApplication::palette().color(QPalette::Current, QPalette::Link);
        }
        if (index.column() == DeleteColumn && role == Qt::DecorationRole)
            return QIcon(QStringLiteral(":/qzendevicesplugin/images/addnode.png"));
        return QVariant();
    }
    const LinkEntry* link = m_links.at(index.row());
    switch (index.column()) {
    case NameColumn:
        if (text)
            return link->name;
        if (role == Qt::CheckStateRole)
            return link->active ? Qt::Checked : Qt::Unchecked;
        break;
    case ValueColumn:
        // The tool tip holds the whole value where the column cuts it short.
        if (text || role == Qt::ToolTipRole)
            return utf8(link->sourceValue.displayText());
        if (role == Qt::BackgroundRole) {
            if (OpcUa_IsBad(link->writeStatus))
                return QColor(QStringLiteral("red"));
            if ((link->writeStatus & 0xC0000000u) == 0x40000000u)
                return QColor(QStringLiteral("yellow"));
        }
        break;
    case SourceColumn:
        if (text)
            return nodeText(link->source);
        break;
    case TargetColumn:
        if (text)
            return nodeText(link->target);
        break;
    case StatusColumn:
        if (text)
            return link->linkStatus;
        if (role == Qt::BackgroundRole) {
            if (link->linkStatus == 1)
                return QColor(QStringLiteral("yellow"));
            if (link->linkStatus == 2)
                return QColor(QStringLiteral("red"));
        }
        break;
    case DeleteColumn:
        if (role == Qt::DecorationRole)
            return QIcon(QStringLiteral(":/qzendevicesplugin/images/deletenode.png"));
        break;
    default:
        break;
    }
    return QVariant();
}

QVariant QzenLinksModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return tr("Name");
    case ValueColumn:
        return tr("Value");
    case SourceColumn:
        return tr("Source");
    case TargetColumn:
        return tr("Target");
    case StatusColumn:
        return tr("Link Status");
    default:
        return QVariant();
    }
}

Qt::ItemFlags QzenLinksModel::flags(const QModelIndex& index) const
{
    // The root takes drops so that a drop between rows reaches dropMimeData and is explained.
    if (!index.isValid())
        return refusesEdits() ? Qt::NoItemFlags : Qt::ItemIsDropEnabled;
    // Links and properties can still be selected, but editing, the check box and dropping are off
    // until edits are taken again.
    if (refusesEdits())
        return index.row() < m_links.size() || index.internalPointer() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled
                                                                       : Qt::ItemIsEnabled;
    if (index.internalPointer()) {
        Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        if (index.column() == 1 && (index.row() == 1 || index.row() == 3))
            f |= Qt::ItemIsEditable;
        return f;
    }
    if (index.row() == m_links.size()) {
        if (index.column() == SourceColumn || index.column() == TargetColumn)
            return Qt::ItemIsEnabled | Qt::ItemIsDropEnabled;
        return Qt::ItemIsEnabled;
    }
    switch (index.column()) {
    case NameColumn:
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled;
    case SourceColumn:
    case TargetColumn:
        return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    default:
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
}

// Serves two sources: the user's edits, which flag the link and report a change to apply, and live
// updates from the server, which just refresh the cell. Returns true without a signal when the
// edited value is what the link already has.
bool QzenLinksModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid())
        return false;
    LinkEntry* link = static_cast<LinkEntry*>(index.internalPointer());
    // The server's value and status updates (source value, link status, write status) show also
    // while the links are applied: a failed Apply keeps them, and a dropped update may not come again.
    const bool statusUpdate = role == Qt::EditRole
        && (link ? index.column() == 1 && index.row() == 6
                 : index.column() == ValueColumn || index.column() == StatusColumn);
    if (refusesEdits() && !statusUpdate)
        return false;
    // Cleared for values that come from the server, so that a live update does not make the link
    // look edited and get sent back.
    bool marks = true;
    if (link) {
        // A live update can come in for a link that has since been removed. The lookup compares
        // pointers only and refuses such an index before the entry is used.
        if (role != Qt::EditRole || index.column() != 1 || m_links.indexOf(link) < 0)
            return false;
        switch (index.row()) {
        case 1:
        case 3: {
            bool ok = false;
            const double number = value.toDouble(&ok);
            if (!ok)
                return false;
            double& stored = index.row() == 1 ? link->samplingInterval : link->deadband;
            // Compared bit by bit: 0.0 and -0.0 count as different and are stored, while a NaN
            // with the same bits counts as unchanged, which == would deny.
            if (std::memcmp(&number, &stored, sizeof number) == 0)
                return true; // the same number: nothing to send
            stored = number;
            break;
        }
        case 6:
            link->writeStatus = value.toUInt();
            marks = false;
            break;
        default:
            return false;
        }
    } else {
        if (!isLinkRow(index))
            return false;
        link = m_links.at(index.row());
        if (role == Qt::CheckStateRole) {
            // 2 is Qt::Checked; the other states make the link inactive.
            const bool active = value.toUInt() == 2;
            if (active == link->active)
                return true; // unchanged: nothing to send
            link->active = active;
        } else if (role == Qt::EditRole) {
            switch (index.column()) {
            case NameColumn:
                if (value.toString() == link->name)
                    return true;
                link->name = value.toString();
                break;
            case ValueColumn:
                // Live values arrive as text and are kept as a string, whatever type the first
                // read delivered; the model uses this value for display.
                link->sourceValue = UaVariant(UaString(value.toString().toUtf8().constData()));
                marks = false;
                break;
            case SourceColumn:
            case TargetColumn: {
                // A text that is no node id is refused rather than stored as the null node id.
                const UaNodeId parsed
                    = UaNodeId::parseXmlText(UaString(value.toString().trimmed().toUtf8().constData()));
                if (parsed.isNullId())
                    return false;
                UaNodeId& stored = index.column() == SourceColumn ? link->source : link->target;
                if (parsed == stored)
                    return true;
                stored = parsed;
                break;
            }
            case StatusColumn:
                link->linkStatus = qint32(value.toUInt());
                marks = false;
                break;
            default:
                return false;
            }
        } else {
            return false;
        }
    }
    // Also set on a new link, where it has no effect on the request: pendingRequests() looks at
    // New first.
    if (marks)
        link->flags |= LinkEntry::Modified;
    emit dataChanged(index, index);
    if (marks)
        emit sigModelChanged();
    return true;
}

QStringList QzenLinksModel::mimeTypes() const
{
    return {QLatin1String(QzenNodeInformationMimeType)};
}

// Makes an entry with the widget's defaults but does not insert it; the caller fills in the ends
// and appends it, which passes it to the model. The name is derived from the links in the list at
// this moment.
LinkEntry* QzenLinksModel::newEntry() const
{
    auto* entry = new LinkEntry;
    entry->name = nextLinkName();
    if (m_linksWidget) {
        entry->active = m_linksWidget->defaultActive();
        entry->samplingInterval = m_linksWidget->defaultSamplingInterval();
        entry->deadband = m_linksWidget->defaultDeadband();
    } else {
        entry->active = true;
    }
    entry->flags = LinkEntry::New;
    return entry;
}

// Continues the number at the end of the last link's name: "Link_9" gives "Link_10", and
// "Link_007" gives "Link_8", as leading zeros are not kept. A name without a number gets "_1"
// added.
QString QzenLinksModel::nextLinkName() const
{
    if (m_links.isEmpty())
        return QStringLiteral("Link_1");
    const QString last = m_links.last()->name;
    int start = last.size();
    // isDigit() accepts digits of other scripts as well; these are excluded because subtracting
    // '0' below gives the right value for ASCII digits only.
    while (start > 0 && last.at(start - 1).isDigit() && last.at(start - 1).unicode() < 128)
        --start;
    if (start == last.size())
        return last + QStringLiteral("_1");
    // Digits past the 32-bit range wrap as an unsigned 32-bit number.
    quint32 number = 0;
    for (int i = start; i < last.size(); ++i)
        number = number * 10u + quint32(last.at(i).unicode() - '0');
    // A name another link has already is passed over (the links need not be in name order).
    QSet<QString> used;
    for (const LinkEntry* link : m_links)
        used.insert(link->name);
    QString name;
    quint32 tries = 0;
    // Bounded by the number of links: n links can occupy at most n of the names tried, so one of
    // the first n + 1 is free.
    do
        name = last.left(start) + QString::number(++number);
    while (used.contains(name) && ++tries <= quint32(m_links.size()));
    return name;
}

// A drop on a source or target cell replaces that end with the single node dropped; on the drop
// row it adds one link for each node, with the other end left null. Each refusal returns false,
// and most are explained in the log.
bool QzenLinksModel::dropMimeData(
    const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent)
{
    if (refusesEdits()) {
        logRefused();
        return false;
    }
    // Row and column are both -1 when the drop lands on an item itself; other values mean a place
    // between items, which is refused further down with a message.
    if (action == Qt::CopyAction && data && data->hasFormat(QLatin1String(QzenNodeInformationMimeType)) && row == -1
        && column == -1) {
        int serverId = -1;
        QList<UaNodeId> nodes;
        if (!decodeNodeInformation(data, &serverId, &nodes, nullptr, nullptr))
            nodes.clear();
        // Node ids have meaning only on their own server, so nodes of another one cannot be linked
        // here.
        if (quint32(serverId) != m_serverId) {
            devicesLog(m_serverId).error(tr("Only nodes of the same server may be dropped"));
            return false;
        }
        if (!parent.isValid() || parent.internalPointer()
            || (parent.column() != SourceColumn && parent.column() != TargetColumn))
            return false;
        const bool onSource = parent.column() == SourceColumn;
        if (parent.row() < m_links.size()) {
            if (nodes.size() != 1) {
                devicesLog(m_serverId).error(tr("Only single nodes may be dropped onto the source/target field"));
                return false;
            }
            LinkEntry* link = m_links.at(parent.row());
            // Compares with the opposite end: a node dropped on the source must not already be the
            // target, and the other way round.
            if (nodes.first() == (onSource ? link->target : link->source)) {
                devicesLog(m_serverId).error(tr("Nodes cannot be linked to themselves"));
                return false;
            }
            (onSource ? link->source : link->target) = nodes.first();
            link->flags |= LinkEntry::Modified;
            emit dataChanged(parent, parent);
            emit sigModelChanged();
            // The namespace shown below the link follows from the node just set, so that cell has
            // to be repainted too: row 0 for the source, row 4 for the target. Property rows hang
            // under column 0, hence the inner index.
            const QModelIndex property = index(onSource ? 0 : 4, 1, index(parent.row(), 0));
            emit dataChanged(property, property);
            return true;
        }
        if (parent.row() == m_links.size()) {
            if (!nodes.isEmpty()) {
                // The new rows go in front of the drop row: with 4 links and 3 nodes they are rows
                // 4 to 6, and the drop row moves from 4 to 7. The range would be invalid for no
                // nodes, hence the test above.
                beginInsertRows(QModelIndex(), m_links.size(), m_links.size() + nodes.size() - 1);
                for (const UaNodeId& node : qAsConst(nodes)) {
                    // Each entry is appended before the next one is made, since the next name is
                    // counted on from the last link in the list.
                    LinkEntry* entry = newEntry();
                    (onSource ? entry->source : entry->target) = node;
                    m_links.append(entry);
                }
                endInsertRows();
            }
            emit sigModelChanged();
            return true;
        }
        return false;
    }
    if (row != -1 || column != -1)
        devicesLog(m_serverId).error(tr("Nodes can only be dropped on other nodes"));
    return false;
}

void QzenLinksModel::logRefused() const
{
    devicesLog(m_serverId).warning(tr("The links take no new link while they are applied or read; try again then."));
}

// Adds a link at the end, as a click on the drop row's icon does with two null ids, leaving both
// ends to be filled in later.
void QzenLinksModel::sltCreateLink(const UaNodeId& source, const UaNodeId& target)
{
    if (refusesEdits()) {
        logRefused();
        return;
    }
    LinkEntry* entry = newEntry();
    entry->source = source;
    entry->target = target;
    beginInsertRows(QModelIndex(), m_links.size(), m_links.size());
    m_links.append(entry);
    endInsertRows();
    emit sigModelChanged();
}

// Takes one link out of the view. The row must be a link row; the callers check that and
// refusesEdits(), and report the change afterwards, so that removing several rows gives one
// signal.
void QzenLinksModel::removeRow(int row)
{
    beginRemoveRows(QModelIndex(), row, row);
    LinkEntry* entry = m_links.takeAt(row);
    endRemoveRows();
    // A new link is unknown to the server and simply goes. Others are kept in m_deleted until a
    // reload, because the removal request needs their node and method. Deleting waits for
    // endRemoveRows(), as property indexes still point at the entry until then.
    if (entry->flags & LinkEntry::New) {
        delete entry;
    } else {
        entry->flags |= LinkEntry::Deleted;
        m_deleted.append(entry);
    }
}

void QzenLinksModel::sltDeleteLink(const QModelIndex& index)
{
    if (!isLinkRow(index) || refusesEdits())
        return;
    removeRow(index.row());
    emit sigModelChanged();
}

void QzenLinksModel::sltDeleteLinks(const QModelIndexList& indexes)
{
    if (refusesEdits())
        return;
    QVector<int> rows;
    for (const QModelIndex& index : indexes) {
        // A selection holds one index for each column of a row, so rows repeat and are taken once.
        // Property rows and the drop row are ignored.
        if (isLinkRow(index) && index.model() == this && !rows.contains(index.row()))
            rows.append(index.row());
    }
    if (rows.isEmpty())
        return;
    std::sort(rows.begin(), rows.end());
    // From the last row to the first, so that the rows still to be removed keep their numbers. For
    // rows 1 and 3, removing 1 first would move row 3 to 2 and delete the wrong link.
    for (int i = rows.size() - 1; i >= 0; --i)
        removeRow(rows.at(i));
    emit sigModelChanged();
}

// The icon column works like a button: a click deletes the link of that row, or adds an empty link
// on the drop row. Whether edits are taken now is checked in the slots called.
void QzenLinksModel::sltClicked(const QModelIndex& index)
{
    if (!index.isValid() || index.internalPointer() || index.column() != DeleteColumn)
        return;
    if (index.row() < m_links.size())
        sltDeleteLink(index);
    else if (index.row() == m_links.size())
        sltCreateLink(UaNodeId(), UaNodeId());
}
