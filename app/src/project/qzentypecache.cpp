/*
 * Answers questions about the nodes and types of an OPC UA server (attributes, super types, data
 * type definitions, icons) from maps guarded by one mutex. On the GUI thread a miss in the node or
 * definition maps returns what is known at once and queues the id; a single worker then reads it
 * and emits known(), after which the caller can ask again. On other threads a miss is read in the
 * calling thread. Server calls run with the mutex released. They note the generation beforehand
 * and store their result only if clear() has not raised it meanwhile.
 */
#include "qzentypecache.h"

#include "qzenbrowseone.h"

#include "qzenprojectaccess_p.h"
#include "qzensessionuse_p.h"

#include <app/qzenlog.h>

#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QThread>

#include <uabase/uabytestring.h>
#include <uabase/uastructurecore.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <opcua_identifiers.h>
#include <uaclient/uasession.h>

using namespace UaClientSdk;
using qzenproject::isGood;
using qzenproject::toQString;

namespace {

// Attribute ids as the OPC UA standard numbers them, used directly in the Read requests below.
enum : quint32 {
    AttrNodeClass = 2, AttrBrowseName = 3, AttrDisplayName = 4, AttrDescription = 5, AttrInverseName = 10,
    AttrValue = 13, AttrDataType = 14, AttrValueRank = 15, AttrArrayDimensions = 16, AttrAccessLevel = 17,
    AttrAccessLevelEx = 27
};
enum : quint32 { ClassObject = 1, ClassVariable = 2, ClassObjectType = 8, ClassVariableType = 16,
    ClassReferenceType = 32, ClassDataType = 64 };

// Most super-type steps a walk takes; a deeper hierarchy is treated as a cycle.
constexpr int MaxSuperTypeSteps = 256;

bool isTypeClass(quint32 nodeClass)
{
    return nodeClass == ClassObjectType || nodeClass == ClassVariableType || nodeClass == ClassReferenceType
        || nodeClass == ClassDataType;
}

void addRead(QList<quint32>& attributes, quint32 attribute)
{
    attributes.append(attribute);
}

UaVariant resultValue(const OpcUa_DataValue& value)
{
    return UaVariant(value.Value);
}

} // namespace

// No parent is passed, so the caller owns the cache.
QzenTypeCacheInterface* QzenTypeCacheInterface::create(UaSession* session, unsigned int projectServerId)
{
    return new QzenTypeCache(int(projectServerId), session);
}

// The value editors show a node id's identifier type by its IdType name. A Variant type
// (BaseDataType) is known only from the value, which may hold node ids.
static void readAheadIdType(UaDataTypeDictionary* types, int builtInType)
{
    if (builtInType == OpcUaType_NodeId || builtInType == OpcUaType_ExpandedNodeId || builtInType == OpcUaType_Variant)
        types->getEnumDefinition(UaNodeId(OpcUaId_IdType, 0));
}

// In namespace 0 the numeric ids 1 to 25 are the built-in types themselves, so the id is the type
// number: i=12 gives 12, while 12 in namespace 2 gives 0. Zero means "not a built-in type".
static int plainBuiltInType(const UaNodeId& typeId)
{
    return typeId.nsIndex() == 0 && typeId.identifierKind() == OpcUa_IdentifierType_Numeric
            && typeId.numericIdentifier() <= 25
        ? int(typeId.numericIdentifier())
        : 0;
}

// Follows the field types of a structure downwards. The depth limit ends the recursion for a
// structure that contains itself, directly or through others; levels 0 to 8 are visited.
static void readAheadFields(UaDataTypeDictionary* types, const UaNodeId& typeId, int depth)
{
    if (typeId.isNullId() || depth > 8)
        return;
    // Level 0 is left to readAhead(), which can also resolve a derived type to its built-in one.
    if (depth > 0)
        readAheadIdType(types, plainBuiltInType(typeId));
    if (types->getDefinitionKind(typeId) != DefinitionKind_Structure)
        return;
    const UaStructureDefinition structure = types->getStructureDefinition(typeId);
    for (int i = 0; i < structure.getChildCount() && i < 256; ++i)
        readAheadFields(types, structure.getField(i).getDataTypeId(), depth + 1);
}

// The results are thrown away on purpose: asking is what makes a caching dictionary load the
// definitions before an editor needs them.
void QzenTypeCacheInterface::readAhead(UaDataTypeDictionary* types, const UaNodeId& dataTypeId)
{
    if (!types || dataTypeId.isNullId())
        return;
    types->getEnumDefinition(dataTypeId);
    types->getOptionSetDefinition(dataTypeId);
    readAheadFields(types, dataTypeId, 0);
    // Only a QzenDataTypeSource can trace a derived type back to its built-in type. With any other
    // dictionary just the built-in ids themselves are recognised.
    auto* source = dynamic_cast<QzenDataTypeSource*>(types);
    // builtInType walks the super types an editor asks for.
    readAheadIdType(types, source ? source->builtInType(dataTypeId) : plainBuiltInType(dataTypeId));
}

// The use taken here keeps the given session from being deleted while the cache lives, even after
// its owner has retired it. The list type is registered because known() is emitted on the worker
// thread, and a queued connection can only carry registered types.
QzenTypeCache::QzenTypeCache(int projectServerId, UaSession* session, QObject* parent)
    : QObject(parent), m_session(session), m_sessionUse(Qzen::useSession(session)), m_projectServerId(projectServerId)
{
    static const int registered = qRegisterMetaType<QList<UaNodeId>>("QList<UaNodeId>");
    Q_UNUSED(registered);
}

// The order matters: stop() empties the queues, so the wait lasts no longer than the work already
// running. The worker uses the members and must have ended before they are destroyed.
QzenTypeCache::~QzenTypeCache()
{
    stop();
    m_worker.waitForDone();
}

// Does not interrupt a server call in progress. Afterwards nothing more is queued, but a direct
// read from another thread still goes through.
void QzenTypeCache::stop()
{
    QMutexLocker lock(&m_mutex);
    m_stopped = true;
    m_queuedNodes.clear();
    m_queuedDefinitions.clear();
}

bool QzenTypeCache::isStopped() const
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

// True only after the worker has found both queues empty, which it checks after emitting known().
// Once this returns true, the signals for the earlier requests have therefore been emitted.
bool QzenTypeCache::isIdle() const
{
    QMutexLocker lock(&m_mutex);
    return !m_workerScheduled;
}

// Raising the generation makes reads already under way drop their results instead of filling the
// emptied maps with old answers. Queued ids stay queued and are read afresh.
void QzenTypeCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_entries.clear();
    m_definitions.clear();
    m_icons.clear();
    m_ownIcons.clear();
    m_superTypes.clear();
    ++m_generation;
}

// Without an application object no thread counts as the GUI thread, and lookups then read
// directly.
bool QzenTypeCache::onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void QzenTypeCache::log(int level, const QString& text) const
{
    logMessage(level, text, tr("TypeCache"), m_projectServerId);
}

quint32 QzenTypeCache::callTimeout() const
{
    return qzenproject::setting("General.CallTimeout", 10000).toUInt();
}

// Null when there is no session or it is not connected; callers then leave the cache as it was. A
// session missing at construction is looked up in the application, with the mutex released so that
// this call cannot block on it.
UaSession* QzenTypeCache::connectedSession()
{
    UaSession* session = nullptr;
    {
        QMutexLocker lock(&m_mutex);
        session = m_session;
    }
    if (!session) {
        if (QzenApplicationInterface* app = qzenproject::application())
            session = app->session(m_projectServerId);
        QMutexLocker lock(&m_mutex);
        m_session = session;
    }
    if (!session || session->connectionStatus() != UaClient::Connected)
        return nullptr;
    return session;
}

// The returned entry can be read without the lock. Stored entries are never written to again; an
// update puts a new object into the map.
QzenTypeCache::Entry QzenTypeCache::entry(const UaNodeId& nodeId) const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.value(nodeId);
}

QzenTypeCache::Definition QzenTypeCache::knownDefinition(const UaNodeId& dataTypeId) const
{
    QMutexLocker lock(&m_mutex);
    return m_definitions.value(dataTypeId);
}

void QzenTypeCache::addReferenceInfo(const OpcUa_ReferenceDescription& reference)
{
    addReferenceInfo(UaNodeId(reference.NodeId.NodeId), quint32(UaStructureCore::enumValue(reference.NodeClass)),
        toQString(reference.DisplayName.Text), toQString(reference.BrowseName.Name),
        UaNodeId(reference.TypeDefinition.NodeId));
}

// Seeds an entry from what a browse already returned, without marking it complete. Names, node
// class and type definition can then be answered without a read, and readNodeInfos() later asks
// only for the rest. An existing entry stays, as it may already be complete.
void QzenTypeCache::addReferenceInfo(const UaNodeId& nodeId, quint32 nodeClass, const QString& displayName,
    const QString& browseName, const UaNodeId& typeDefinitionId)
{
    auto entry = std::make_shared<QzenTypeCacheEntry>();
    entry->nodeClass = nodeClass;
    entry->displayName = displayName;
    entry->browseName = browseName;
    entry->typeDefinitionId = typeDefinitionId;
    QMutexLocker lock(&m_mutex);
    if (!m_entries.contains(nodeId))
        m_entries.insert(nodeId, std::move(entry));
}

// Entries seeded from a browse are not complete and are therefore read too. The GUI thread only
// queues the ids; any other thread waits here until the read is done.
void QzenTypeCache::preloadNodeInfos(const QList<UaNodeId>& nodeIds)
{
    QList<UaNodeId> ids;
    {
        QMutexLocker lock(&m_mutex);
        for (const UaNodeId& id : nodeIds) {
            const Entry entry = m_entries.value(id);
            if ((entry && entry->complete) || ids.contains(id))
                continue;
            ids.append(id);
        }
    }
    if (ids.isEmpty())
        return;
    if (onGuiThread())
        queueNodes(ids);
    else
        readNodeInfos(ids);
}

// Queues on every thread, unlike preloadNodeInfos(), so the caller never waits for the server.
void QzenTypeCache::preloadDefinitions(const QList<UaNodeId>& dataTypeIds)
{
    QList<UaNodeId> ids;
    {
        QMutexLocker lock(&m_mutex);
        for (const UaNodeId& id : dataTypeIds)
            if (!id.isNullId() && !m_definitions.contains(id) && !ids.contains(id))
                ids.append(id);
    }
    if (!ids.isEmpty())
        queueDefinitions(ids);
}

void QzenTypeCache::queueNodes(const QList<UaNodeId>& nodeIds)
{
    QMutexLocker lock(&m_mutex);
    if (m_stopped)
        return;
    for (const UaNodeId& id : nodeIds)
        if (!id.isNullId())
            m_queuedNodes.insert(id, true);
    // scheduleWorker() locks the mutex itself, so it has to be released first.
    lock.unlock();
    scheduleWorker();
}

void QzenTypeCache::queueDefinitions(const QList<UaNodeId>& dataTypeIds)
{
    QMutexLocker lock(&m_mutex);
    if (m_stopped)
        return;
    for (const UaNodeId& id : dataTypeIds)
        m_queuedDefinitions.insert(id, true);
    lock.unlock();
    scheduleWorker();
}

// Allows at most one runWorker() at a time. The flag is set under the same mutex under which the
// worker checks for empty queues and clears it, so a new request is either picked up by the
// running worker or starts another.
void QzenTypeCache::scheduleWorker()
{
    QMutexLocker lock(&m_mutex);
    if (m_workerScheduled || m_stopped || (m_queuedNodes.isEmpty() && m_queuedDefinitions.isEmpty()))
        return;
    m_workerScheduled = true;
    m_worker.get()->start([this] { runWorker(); });
}

// Takes both queues whole on each pass, so requests that pile up during a read go out together in
// the next one.
void QzenTypeCache::runWorker()
{
    for (;;) {
        QList<UaNodeId> nodes;
        QList<UaNodeId> definitions;
        {
            QMutexLocker lock(&m_mutex);
            if (m_stopped || (m_queuedNodes.isEmpty() && m_queuedDefinitions.isEmpty())) {
                m_workerScheduled = false;
                return;
            }
            nodes = m_queuedNodes.keys();
            definitions = m_queuedDefinitions.keys();
            m_queuedNodes.clear();
            m_queuedDefinitions.clear();
        }
        QList<UaNodeId> arrived;
        if (!nodes.isEmpty() && readNodeInfos(nodes)) {
            arrived = nodes;
            // The super types too, so that a walk up the hierarchy on the GUI thread finds them all.
            QList<UaNodeId> level = nodes;
            // Climbs one level per pass, with one Read for all super types of that level. For
            // Int32 and Int64 the first pass reads Integer once, the next Number, then
            // BaseDataType, which has no super type and ends the loop. Super types already
            // complete are not read again.
            for (int step = 0; step < MaxSuperTypeSteps && !level.isEmpty(); ++step) {
                QList<UaNodeId> next;
                for (const UaNodeId& id : qAsConst(level)) {
                    const Entry known = entry(id);
                    if (!known || known->superTypeId.isNullId() || arrived.contains(known->superTypeId)
                        || next.contains(known->superTypeId))
                        continue;
                    const Entry super = entry(known->superTypeId);
                    if (!super || !super->complete)
                        next.append(known->superTypeId);
                }
                if (next.isEmpty() || isStopped() || !readNodeInfos(next))
                    break;
                arrived += next;
                level = next;
            }
        }
        // Once stopped, the read running now is the last one.
        for (const UaNodeId& id : qAsConst(definitions))
            if (!isStopped() && readDefinition(id))
                arrived.append(id);
        // Emitted without the mutex held, so that a directly connected slot can query the cache.
        if (!arrived.isEmpty())
            emit known(arrived);
    }
}

// Reads the attributes of all nodes in one call, adds the super type or type definition by Browse,
// and stores the entries together at the end. Returns false, storing nothing, without a connected
// session, when the call fails or when the cache was cleared meanwhile. A single bad attribute
// does not fail its node: the field keeps its earlier or default value.
bool QzenTypeCache::readNodeInfos(const QList<UaNodeId>& nodeIds)
{
    UaSession* session = connectedSession();
    if (!session)
        return false;
    const quint32 timeout = callTimeout();
    QList<Entry> known;
    quint64 generation = 0;
    {
        // This snapshot decides which attributes are requested and, further down, how the results
        // are taken apart. Looking the entries up again there could give a different layout,
        // because another thread may have filled them.
        QMutexLocker lock(&m_mutex);
        generation = m_generation;
        for (const UaNodeId& id : nodeIds)
            known.append(m_entries.value(id));
    }
    const int pairs = nodeIds.size();

    // Attributes per node, in the order of the results.
    QList<quint32> attributes;
    // owner[k] is the position in nodeIds of the node that attributes[k] is read from.
    QList<int> owner;
    for (int i = 0; i < pairs; ++i) {
        const QzenTypeCacheEntry* entry = known.at(i).get();
        const int before = attributes.size();
        addRead(attributes, AttrDescription);
        const bool variableLike = entry && (entry->nodeClass == ClassVariable || entry->nodeClass == ClassVariableType);
        // The class of a new node is not known yet, so everything is requested: 1 + 3 + 5 + 1 = 10
        // attributes. A seeded variable needs 6, a seeded reference type 2 and a seeded object
        // just its description.
        if (!entry) {
            for (quint32 a : {AttrNodeClass, AttrBrowseName, AttrDisplayName})
                addRead(attributes, a);
        }
        if (!entry || variableLike) {
            for (quint32 a : {AttrDataType, AttrValueRank, AttrArrayDimensions, AttrAccessLevel, AttrAccessLevelEx})
                addRead(attributes, a);
        }
        if (!entry || entry->nodeClass == ClassReferenceType)
            addRead(attributes, AttrInverseName);
        for (int k = before; k < attributes.size(); ++k)
            owner.append(i);
    }

    UaReadValueIds toRead;
    if (!isGood(toRead.allocate(OpcUa_UInt32(attributes.size()))))
        return false;
    for (int k = 0; k < attributes.size(); ++k) {
        nodeIds.at(owner.at(k)).copyOut(&toRead[OpcUa_UInt32(k)].NodeId);
        toRead[OpcUa_UInt32(k)].AttributeId = attributes.at(k);
    }
    ServiceSettings settings;
    settings.CallTimeout = timeout;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
    // The length check also protects the loop below, which indexes the results by position. A good
    // status with the wrong number of results is logged as BadStructureMissing.
    if (status.isNotGood() || values.length() != OpcUa_UInt32(attributes.size())) {
        const quint32 code = status.isGood() ? OpcUa_BadStructureMissing : status.statusCode();
        log(QzenLogError, tr("Reading type info failed with error %1").arg(qzenproject::statusText(code)));
        return false;
    }

    // Only logs; the node is still completed with what could be read.
    auto badValue = [this](const char* what, const UaNodeId& id, quint32 code) {
        log(QzenLogError, tr("%1 of %2 has bad statuscode: %3")
                              .arg(QString::fromLatin1(what), qzenproject::xmlText(id), qzenproject::statusText(code)));
    };
    // The status of a value that did not convert is its own (Good) one.
    auto resultCode = [](const OpcUa_DataValue& value) { return quint32(value.StatusCode); };

    QList<std::shared_ptr<QzenTypeCacheEntry>> completed;
    // Position of the current node's first unread result. It must advance exactly as the
    // attributes were queued above, so the two loops can only be changed together. For a new
    // variable at p = 0, the description is 0, class and names are 1 to 3, the variable attributes
    // 4 to 8 and the inverse name 9; the next node starts at 10.
    OpcUa_UInt32 p = 0;
    for (int i = 0; i < pairs; ++i) {
        const UaNodeId& id = nodeIds.at(i);
        const bool isNew = !known.at(i);
        // A seeded entry is copied, not changed, since other threads may be reading the stored
        // one.
        auto entry = isNew ? std::make_shared<QzenTypeCacheEntry>() : std::make_shared<QzenTypeCacheEntry>(*known.at(i));

        const OpcUa_DataValue& description = values[p];
        // The description is optional in OPC UA, so a bad status here is not logged.
        if (isGood(description.StatusCode)) {
            UaLocalizedText text;
            if (isGood(resultValue(description).convertToLocalizedText(text)))
                entry->description = text;
        }
        ++p;
        if (isNew) {
            const OpcUa_DataValue& nodeClass = values[p];
            OpcUa_UInt32 classValue = 0;
            if (isGood(nodeClass.StatusCode) && isGood(resultValue(nodeClass).convertToUInt32(classValue)))
                entry->nodeClass = classValue;
            else
                badValue("NodeClass", id, resultCode(nodeClass));
            const OpcUa_DataValue& browseName = values[p + 1];
            UaQualifiedName qualifiedName;
            if (isGood(browseName.StatusCode) && isGood(resultValue(browseName).convertToQualifiedName(qualifiedName)))
                entry->browseName = toQString(qualifiedName.name());
            else
                badValue("BrowseName", id, resultCode(browseName));
            const OpcUa_DataValue& displayName = values[p + 2];
            UaLocalizedText text;
            if (isGood(displayName.StatusCode) && isGood(resultValue(displayName).convertToLocalizedText(text)))
                entry->displayName = toQString(text.text());
            else
                badValue("DisplayName", id, resultCode(displayName));
            p += 3;
        }
        const bool variableLike = entry->nodeClass == ClassVariable || entry->nodeClass == ClassVariableType;
        // Tells whether the five variable results are present, whereas variableLike tells whether
        // they mean anything. A new object has them, all to be skipped: p still moves on by 5
        // below.
        const bool readVariable = isNew || variableLike;
        if (readVariable && variableLike) {
            const OpcUa_DataValue& dataType = values[p];
            UaNodeId dataTypeId;
            if (isGood(dataType.StatusCode) && isGood(resultValue(dataType).convertToNodeId(dataTypeId)))
                entry->dataTypeId = dataTypeId;
            else
                badValue("DataTypeId", id, resultCode(dataType));
            const OpcUa_DataValue& valueRank = values[p + 1];
            OpcUa_Int32 rank = -1;
            if (isGood(valueRank.StatusCode) && isGood(resultValue(valueRank).convertToInt32(rank)))
                entry->valueRank = rank;
            else
                badValue("ValueRank", id, resultCode(valueRank));
            const OpcUa_DataValue& dimensions = values[p + 2];
            if (isGood(dimensions.StatusCode)) {
                UaUInt32Array array;
                if (isGood(resultValue(dimensions).convertToUInt32Array(array)))
                    entry->arrayDimensions = array;
            }
            // Variable types have no access level, so theirs is not looked at and no error is
            // logged.
            if (entry->nodeClass == ClassVariable) {
                const OpcUa_DataValue& accessLevel = values[p + 3];
                OpcUa_UInt32 level = 0;
                if (isGood(accessLevel.StatusCode) && isGood(resultValue(accessLevel).convertToUInt32(level)))
                    entry->accessLevel = level;
                else
                    badValue("AccessLevel", id, resultCode(accessLevel));
            }
            // When the server supplies the extended access level it replaces the plain one.
            // Servers without this attribute answer with a bad status, and the value from
            // AccessLevel stays.
            const OpcUa_DataValue& accessLevelEx = values[p + 4];
            OpcUa_UInt32 levelEx = 0;
            if (isGood(accessLevelEx.StatusCode) && isGood(resultValue(accessLevelEx).convertToUInt32(levelEx)))
                entry->accessLevel = levelEx;
        }
        if (readVariable)
            p += 5;
        if (isNew || entry->nodeClass == ClassReferenceType) {
            const OpcUa_DataValue& inverse = values[p];
            UaLocalizedText text;
            if (isGood(inverse.StatusCode) && isGood(resultValue(inverse).convertToLocalizedText(text)))
                entry->inverseName = toQString(text.text());
            ++p;
        }
        // Symmetric reference types have no inverse name; they read the same in both directions.
        if (entry->inverseName.isEmpty())
            entry->inverseName = entry->displayName;

        // These are separate calls per node, unlike the Read above. The type definition is browsed
        // only when addReferenceInfo() did not already supply it.
        if (isTypeClass(entry->nodeClass)) {
            entry->superTypeId = Qzen::browseOneReference(session, timeout, id, OpcUaId_HasSubtype, OpcUa_BrowseDirection_Inverse).target;
        } else if ((entry->nodeClass == ClassObject || entry->nodeClass == ClassVariable) && entry->typeDefinitionId.isNullId()) {
            entry->typeDefinitionId =
                Qzen::browseOneReference(session, timeout, id, OpcUaId_HasTypeDefinition, OpcUa_BrowseDirection_Forward).target;
        }
        // Set even if some attributes were bad, so that the node is not requested again on every
        // lookup.
        entry->complete = true;
        completed.append(entry);
    }
    QMutexLocker lock(&m_mutex);
    if (generation != m_generation)
        return false; // cleared meanwhile: the answers may belong to the server's old address space
    for (int i = 0; i < pairs; ++i)
        m_entries.insert(nodeIds.at(i), completed.at(i));
    return true;
}

// With complete false, an entry seeded from a browse is good enough. On the GUI thread a miss
// queues the node and returns the partial entry or null; elsewhere the call blocks for the read
// and returns whatever is in the cache afterwards, which after a failure is what was there before.
QzenTypeCache::Entry QzenTypeCache::lookup(const UaNodeId& nodeId, bool complete)
{
    Entry known = entry(nodeId);
    if (known && (!complete || known->complete))
        return known;
    if (nodeId.isNullId())
        return known;
    if (onGuiThread()) {
        queueNodes({nodeId});
        return known;
    }
    readNodeInfos({nodeId});
    return entry(nodeId);
}

QString QzenTypeCache::displayName(const UaNodeId& nodeId, bool inverse)
{
    // The inverse name is missing from browse results, so it needs a complete entry; the display
    // name does not.
    const Entry known = lookup(nodeId, inverse);
    if (!known || (inverse && !known->complete))
        return QString();
    return inverse ? known->inverseName : known->displayName;
}

UaNodeId QzenTypeCache::typeDefinition(const UaNodeId& nodeId)
{
    const Entry known = lookup(nodeId, false);
    return known ? known->typeDefinitionId : UaNodeId();
}

quint32 QzenTypeCache::nodeClass(const UaNodeId& nodeId)
{
    const Entry known = lookup(nodeId, false);
    return known ? known->nodeClass : 0;
}

// Any of the output pointers may be null. For an unknown node the outputs get default values, with
// value rank -2, which in OPC UA stands for "any". On the GUI thread a partial entry is used as
// far as it goes.
void QzenTypeCache::nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataTypeId, int* valueRank,
    UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description, quint32* nodeClass,
    quint32* accessLevel)
{
    const Entry known = lookup(nodeId, true);
    const QzenTypeCacheEntry none;
    const QzenTypeCacheEntry& entry = known ? *known : none;
    if (dataTypeId)
        *dataTypeId = entry.dataTypeId;
    if (valueRank)
        *valueRank = known ? entry.valueRank : -2;
    if (arrayDimensions)
        *arrayDimensions = entry.arrayDimensions;
    if (browseName)
        *browseName = entry.browseName;
    if (description)
        *description = entry.description;
    if (nodeClass)
        *nodeClass = entry.nodeClass;
    if (accessLevel)
        *accessLevel = entry.accessLevel;
}

// A null id means either that there is no super type or that the node has not been read yet. On
// the GUI thread the two can only be told apart after known().
UaNodeId QzenTypeCache::superType(const UaNodeId& nodeId)
{
    const Entry known = lookup(nodeId, true);
    return known && known->complete ? known->superTypeId : UaNodeId();
}

// Tries the complete entry first, then the links kept from earlier walks, then the server. On the
// GUI thread it queues the node and returns null instead of browsing.
UaNodeId QzenTypeCache::superTypeLink(const UaNodeId& nodeId)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        const Entry known = m_entries.value(nodeId);
        if (known && known->complete)
            return known->superTypeId;
        const auto link = m_superTypes.constFind(nodeId);
        if (link != m_superTypes.constEnd())
            return link.value();
        generation = m_generation;
    }
    if (nodeId.isNullId())
        return UaNodeId();
    if (onGuiThread()) {
        queueNodes({nodeId});
        return UaNodeId();
    }
    // A walk up the hierarchy needs the links only: one Browse each, not the whole entry.
    UaSession* session = connectedSession();
    if (!session)
        return UaNodeId();
    const Qzen::OneReference link =
        Qzen::browseOneReference(session, callTimeout(), nodeId, OpcUaId_HasSubtype, OpcUa_BrowseDirection_Inverse);
    if (link.status.isNotGood())
        return UaNodeId(); // not remembered: a later walk asks again
    QMutexLocker lock(&m_mutex);
    if (generation == m_generation)
        m_superTypes.insert(nodeId, link.target);
    return link.target;
}

// A type counts as a subtype of itself. Int32 against Number compares Int32, Integer and Number,
// and is true after following two links. On the GUI thread false can also mean that a link has not
// been loaded yet.
bool QzenTypeCache::isSubtypeOf(const UaNodeId& typeId, const UaNodeId& baseTypeId)
{
    UaNodeId current = typeId;
    for (int step = 0; step <= MaxSuperTypeSteps && !current.isNullId(); ++step) {
        if (current == baseTypeId)
            return true;
        current = superTypeLink(current);
    }
    return false;
}

// Never returns null: an unknown type gives a shared empty definition, which is why the getters
// below use the result unchecked. On the GUI thread the type is queued as well.
QzenTypeCache::Definition QzenTypeCache::definition(const UaNodeId& dataTypeId)
{
    static const Definition none = std::make_shared<QzenTypeDefinition>();
    if (dataTypeId.isNullId())
        return none;
    if (Definition known = knownDefinition(dataTypeId))
        return known;
    if (onGuiThread()) {
        queueDefinitions({dataTypeId});
        return none;
    }
    const Definition read = readDefinition(dataTypeId);
    return read ? read : none;
}

// Null only without a connected session. A type for which the session reports none of the handled
// kinds is stored too, so it is not asked for again until clear().
QzenTypeCache::Definition QzenTypeCache::readDefinition(const UaNodeId& dataTypeId)
{
    UaSession* session = connectedSession();
    if (!session)
        return nullptr;
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        generation = m_generation;
    }
    // The session answers from its dictionaries and reads a type it does not know yet.
    auto read = std::make_shared<QzenTypeDefinition>();
    read->kind = session->getDefinitionKind(dataTypeId);
    switch (read->kind) {
    case DefinitionKind_Structure: read->structure = session->getStructureDefinition(dataTypeId); break;
    case DefinitionKind_Enumeration: read->enumeration = session->getEnumDefinition(dataTypeId); break;
    case DefinitionKind_OptionSet: read->optionSet = session->getOptionSetDefinition(dataTypeId); break;
    case DefinitionKind_Simple: read->simple = session->getSimpleDefinition(dataTypeId); break;
    default: break;
    }
    // A structure or option set answers under its DataType id and its binary encoding id alike (an
    // extension object names the latter).
    QList<UaNodeId> keys{dataTypeId};
    if (read->kind == DefinitionKind_Structure)
        keys << read->structure.getDataTypeId() << read->structure.getBinaryEncodingId();
    else if (read->kind == DefinitionKind_OptionSet)
        keys << read->optionSet.getDataTypeId() << read->optionSet.getBinaryEncodingId();
    QMutexLocker lock(&m_mutex);
    // Cleared meanwhile: the caller still gets its answer, but it is not kept.
    if (generation != m_generation)
        return read;
    for (const UaNodeId& key : qAsConst(keys))
        if (!key.isNullId())
            m_definitions.insert(key, read);
    return read;
}

int QzenTypeCache::getDefinitionKind(const UaNodeId& dataTypeId)
{
    return definition(dataTypeId)->kind;
}

UaEnumDefinition QzenTypeCache::getEnumDefinition(const UaNodeId& dataTypeId)
{
    return definition(dataTypeId)->enumeration;
}

UaOptionSetDefinition QzenTypeCache::getOptionSetDefinition(const UaNodeId& dataTypeId)
{
    return definition(dataTypeId)->optionSet;
}

UaStructureDefinition QzenTypeCache::getStructureDefinition(const UaNodeId& dataTypeId)
{
    return definition(dataTypeId)->structure;
}

UaSimpleDefinition QzenTypeCache::getSimpleDefinition(const UaNodeId& dataTypeId)
{
    return definition(dataTypeId)->simple;
}

UaNodeId QzenTypeCache::selectDataType(const UaNodeId&)
{
    return UaNodeId();
}

// Goes from cheap to expensive: the id itself, a fixed table of standard ids, the type's
// definition, and last the chain of super types. Zero means undecided, which on the GUI thread may
// only mean that the data has not arrived yet.
int QzenTypeCache::builtInType(const UaNodeId& dataTypeId)
{
    auto builtIn = [](const UaNodeId& id) {
        return id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric && id.numericIdentifier() >= 1
                && id.numericIdentifier() <= 25
            ? int(id.numericIdentifier())
            : 0;
    };
    if (const int type = builtIn(dataTypeId))
        return type;
    if (dataTypeId.nsIndex() == 0 && dataTypeId.identifierKind() == OpcUa_IdentifierType_Numeric) {
        // These standard ids are answered without the server, so they resolve at once on the GUI
        // thread too; 290, for instance, gives Double.
        switch (dataTypeId.numericIdentifier()) {
        case 30: case 311: case 521: case 2000: case 2001: case 2002: case 2003: return OpcUaType_ByteString;
        case 288: case 289: return OpcUaType_UInt32;
        case 290: return OpcUaType_Double;
        case 291: case 295: return OpcUaType_String;
        case 294: return OpcUaType_DateTime;
        case 388: return OpcUaType_NodeId;
        case 11737: return OpcUaType_UInt64;
        default: break;
        }
    }
    const Definition known = definition(dataTypeId);
    switch (known->kind) {
    case 1: return OpcUaType_ExtensionObject;
    case 2: return OpcUaType_Int32;
    case 3:
        switch (known->optionSet.getBaseTypeCode()) {
        case 0: return OpcUaType_Byte;
        case 1: return OpcUaType_UInt16;
        case 2: return OpcUaType_UInt32;
        case 3: return OpcUaType_UInt64;
        case 4: return OpcUaType_ExtensionObject;
        default: break;
        }
        break;
    case 4:
        if (!known->simple.isEmptyDefinition())
            return known->simple.getBuiltInType();
        break;
    default: break;
    }
    // Stops at the first ancestor that is a built-in type. A walk that gets as far as BaseDataType
    // (24) therefore ends with Variant. The set of visited ids ends the walk if the server's
    // hierarchy runs in a circle.
    QSet<QString> seen;
    for (UaNodeId current = superType(dataTypeId); !current.isNullId();
         current = superType(current)) {
        if (const int type = builtIn(current))
            return type;
        const QString key = qzenproject::xmlText(current);
        if (seen.contains(key))
            break;
        seen.insert(key);
    }
    return 0;
}

// Follows the rules of iconPixmap(): on the GUI thread false may mean "not loaded", and on other
// threads the call may read from the server.
bool QzenTypeCache::hasIcon(const UaNodeId& nodeId)
{
    return !iconPixmap(nodeId).isNull();
}

// On the GUI thread only a cached icon is returned, and a miss queues nothing.
QPixmap QzenTypeCache::iconPixmap(const UaNodeId& nodeId)
{
    QImage image;
    {
        QMutexLocker lock(&m_mutex);
        const auto cached = m_icons.constFind(nodeId);
        if (cached != m_icons.constEnd())
            image = cached.value();
        else if (onGuiThread())
            return QPixmap(); // the address-space browse reads icons on its workers
    }
    if (image.isNull() && !onGuiThread())
        image = iconImage(nodeId, UaNodeId());
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// Prefers the node's own icon and falls back to that of its type definition, which is looked up
// when the caller passes a null id. The result is stored under the node itself, an empty image
// included, so that asking again needs no server call.
QImage QzenTypeCache::iconImage(const UaNodeId& nodeId, const UaNodeId& typeDefinitionId)
{
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        const auto cached = m_icons.constFind(nodeId);
        if (cached != m_icons.constEnd())
            return cached.value();
        generation = m_generation;
    }
    QImage image = icon(nodeId);
    if (image.isNull()) {
        const UaNodeId type = typeDefinitionId.isNullId() ? typeDefinition(nodeId) : typeDefinitionId;
        if (!type.isNullId())
            image = icon(type);
    }
    QMutexLocker lock(&m_mutex);
    if (generation == m_generation) // not kept past a clear: it may be the old address space's
        m_icons.insert(nodeId, image);
    return image;
}

QImage QzenTypeCache::icon(const UaNodeId& nodeId)
{
    // The node's own icon, read once (a type's icon serves all its instances).
    quint64 generation = 0;
    {
        QMutexLocker lock(&m_mutex);
        const auto cached = m_ownIcons.constFind(nodeId);
        if (cached != m_ownIcons.constEnd())
            return cached.value();
        generation = m_generation;
    }
    UaSession* session = connectedSession();
    if (!session)
        return QImage();
    const QImage image =
        readIconImage(session, nodeId, callTimeout(), [this](const QString& text) { log(QzenLogError, text); });
    QMutexLocker lock(&m_mutex);
    if (generation == m_generation)
        m_ownIcons.insert(nodeId, image);
    return image;
}

// Finds the node's Icon property by translating a browse path, then reads its data type and value
// in one call. It uses only its arguments and none of the cached data. Whatever goes wrong, the
// result is a null image.
QImage QzenTypeCache::readIconImage(UaSession* session, const UaNodeId& nodeId, quint32 callTimeout,
    const std::function<void(const QString&)>& log)
{
    auto report = [&log](const QString& text) {
        // The caller may pass an empty function, and calling that would throw.
        if (log)
            log(text);
    };
    ServiceSettings settings;
    settings.CallTimeout = callTimeout;
    UaBrowsePaths paths;
    paths.allocate(1);
    nodeId.copyOut(&paths[0].StartingNode);
    UaRelativePathElements elements;
    elements.allocate(1);
    UaNodeId(OpcUaId_HasProperty, 0).copyOut(&elements[0].ReferenceTypeId);
    elements[0].IsInverse = OpcUa_False;
    elements[0].IncludeSubtypes = OpcUa_False;
    // The name is qualified with namespace 0, so a property called "Icon" in a server's own
    // namespace does not match.
    UaQualifiedName(UaString("Icon"), 0).copyOut(&elements[0].TargetName);
    // The count has to be taken before releaseRaw() hands the array over to the path.
    paths[0].RelativePath.NoOfElements = OpcUa_Int32(elements.length());
    paths[0].RelativePath.Elements = elements.releaseRaw();
    UaBrowsePathResults results;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session->translateBrowsePathsToNodeIds(settings, paths, results, diagnostics);
    if (status.isNotGood() || results.length() != 1) {
        const quint32 code = status.isGood() ? OpcUa_BadStructureMissing : status.statusCode();
        report(QzenTypeCache::tr("Translate failed with error %1").arg(qzenproject::statusText(code)));
        return QImage();
    }
    const OpcUa_BrowsePathResult& result = results[0];
    const QString nodeText = toQString(nodeId.fullText());
    // The ordinary answer for a node without an icon, or from a server without this service, so it
    // is not reported.
    if (result.StatusCode == OpcUa_BadNoMatch || result.StatusCode == OpcUa_BadNotImplemented)
        return QImage();
    if (!isGood(result.StatusCode)) {
        report(QzenTypeCache::tr("Translate returned error %1 for BrowsePath 'Icon' on NodeId %2")
                   .arg(qzenproject::statusText(result.StatusCode), nodeText));
        return QImage();
    }
    if (result.NoOfTargets == 0) {
        report(QzenTypeCache::tr("Translate returned no target for BrowsePath 'Icon' on NodeId %1").arg(nodeText));
        return QImage();
    }
    // With several targets there is no telling which one is meant, so none is used.
    if (result.NoOfTargets != 1)
        return QImage();

    const UaNodeId target(result.Targets[0].TargetId.NodeId);
    const QString targetText = toQString(target.fullText());
    UaReadValueIds toRead;
    // The value arrives as a plain byte string that does not name its image format; the data type
    // does.
    toRead.allocate(2);
    target.copyOut(&toRead[0].NodeId);
    toRead[0].AttributeId = AttrDataType;
    target.copyOut(&toRead[1].NodeId);
    toRead[1].AttributeId = AttrValue;
    UaDataValues values;
    const UaStatus readStatus = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
    if (readStatus.isNotGood() || values.length() != 2) {
        const quint32 code = readStatus.isGood() ? OpcUa_BadStructureMissing : readStatus.statusCode();
        report(QzenTypeCache::tr("Read failed with error %1").arg(qzenproject::statusText(code)));
        return QImage();
    }
    const UaVariant dataTypeValue = resultValue(values[0]);
    const UaVariant value = resultValue(values[1]);
    if (!isGood(values[0].StatusCode)) {
        report(QzenTypeCache::tr("Read returned error %1 for DataType of NodeId %2")
                   .arg(qzenproject::statusText(values[0].StatusCode), targetText));
        return QImage();
    }
    // The type checks here and below come first because the status of the later conversions is not
    // looked at.
    if (dataTypeValue.builtInTypeId() != OpcUaType_NodeId || dataTypeValue.isArray() || dataTypeValue.isMatrix()) {
        report(QzenTypeCache::tr("Read on NodeId %1 returned unexpected value").arg(targetText));
        return QImage();
    }
    if (!isGood(values[1].StatusCode)) {
        report(QzenTypeCache::tr("Read returned error %1 for Value of NodeId %2")
                   .arg(qzenproject::statusText(values[1].StatusCode), targetText));
        return QImage();
    }
    if (value.builtInTypeId() != OpcUaType_ByteString || value.isArray() || value.isMatrix()) {
        report(QzenTypeCache::tr("Read on NodeId %1 returned unexpected value").arg(targetText));
        return QImage();
    }
    UaNodeId dataType;
    dataTypeValue.convertToNodeId(dataType);
    const OpcUa_NodeId* raw = dataType;
    if (raw->NamespaceIndex != 0 || raw->IdentifierType != OpcUa_IdentifierType_Numeric)
        return QImage();
    const char* format = nullptr;
    // Just these four image types are accepted. A property typed as plain ByteString, or as a type
    // derived from one of these, gives no icon.
    switch (raw->Identifier.Numeric) {
    case 2000: format = "BMP"; break;
    case 2001: format = "GIF"; break;
    case 2002: format = "JPG"; break;
    case 2003: format = "PNG"; break;
    default: return QImage();
    }
    UaByteString bytes;
    value.convertToByteString(bytes);
    QImage image;
    // An empty byte string is passed with length 0 and leaves the image null, as data that does
    // not decode does.
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), bytes.length() > 0 ? int(bytes.length()) : 0,
        format);
    return image;
}
