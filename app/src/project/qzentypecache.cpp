#include "qzentypecache.h"

#include "qzenbrowseone.h"

#include "qzenprojectaccess_p.h"

#include <app/qzenlog.h>

#include <QImage>
#include <QSet>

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

enum : quint32 {
    AttrNodeClass = 2, AttrBrowseName = 3, AttrDisplayName = 4, AttrDescription = 5, AttrInverseName = 10,
    AttrValue = 13, AttrDataType = 14, AttrValueRank = 15, AttrArrayDimensions = 16, AttrAccessLevel = 17,
    AttrAccessLevelEx = 27
};
enum : quint32 { ClassObject = 1, ClassVariable = 2, ClassObjectType = 8, ClassVariableType = 16,
    ClassReferenceType = 32, ClassDataType = 64 };

// Most super-type steps a walk takes; a deeper hierarchy is treated as a cycle.
constexpr int MaxSuperTypeSteps = 256;

void addRead(QList<quint32>& attributes, quint32 attribute)
{
    attributes.append(attribute);
}

UaVariant resultValue(const OpcUa_DataValue& value)
{
    return UaVariant(value.Value);
}

} // namespace

QzenTypeCache::QzenTypeCache(int projectServerId, UaSession* session)
    : m_session(session), m_projectServerId(projectServerId)
{
}

QzenTypeCache::~QzenTypeCache()
{
    qDeleteAll(m_entries);
}

void QzenTypeCache::clear()
{
    qDeleteAll(m_entries);
    m_entries.clear();
    m_icons.clear();
}

void QzenTypeCache::log(int level, const QString& text) const
{
    logMessage(level, text, tr("TypeCache"), m_projectServerId);
}

quint32 QzenTypeCache::callTimeout() const
{
    return qzenproject::setting("General.CallTimeout", 10000).toUInt();
}

UaSession* QzenTypeCache::connectedSession()
{
    if (!m_session) {
        if (QzenApplicationInterface* app = qzenproject::application())
            m_session = app->session(m_projectServerId);
    }
    if (!m_session || m_session->connectionStatus() != UaClient::Connected)
        return nullptr;
    return m_session;
}

void QzenTypeCache::addReferenceInfo(const OpcUa_ReferenceDescription& reference)
{
    addReferenceInfo(UaNodeId(reference.NodeId.NodeId), quint32(UaStructureCore::enumValue(reference.NodeClass)),
        toQString(reference.DisplayName.Text), toQString(reference.BrowseName.Name),
        UaNodeId(reference.TypeDefinition.NodeId));
}

void QzenTypeCache::addReferenceInfo(const UaNodeId& nodeId, quint32 nodeClass, const QString& displayName,
    const QString& browseName, const UaNodeId& typeDefinitionId)
{
    if (m_entries.contains(nodeId))
        return;
    auto* entry = new QzenTypeCacheEntry;
    entry->nodeClass = nodeClass;
    entry->displayName = displayName;
    entry->browseName = browseName;
    entry->typeDefinitionId = typeDefinitionId;
    m_entries.insert(nodeId, entry);
}

void QzenTypeCache::preloadNodeInfos(const QList<UaNodeId>& nodeIds)
{
    QList<UaNodeId> ids;
    QList<QzenTypeCacheEntry*> entries;
    for (const UaNodeId& id : nodeIds) {
        QzenTypeCacheEntry* entry = m_entries.value(id);
        if (entry && entry->complete)
            continue;
        if (ids.contains(id))
            continue;
        ids.append(id);
        entries.append(entry);
    }
    if (!ids.isEmpty())
        readNodeInfos(ids, entries);
}

bool QzenTypeCache::readNodeInfos(const QList<UaNodeId>& nodeIds, const QList<QzenTypeCacheEntry*>& entries)
{
    UaSession* session = connectedSession();
    if (!session)
        return false;
    const quint32 timeout = callTimeout();
    const int pairs = qMin(nodeIds.size(), entries.size());

    // Attributes per node, in the order of the results.
    QList<quint32> attributes;
    QList<int> owner;
    for (int i = 0; i < pairs; ++i) {
        const QzenTypeCacheEntry* entry = entries.at(i);
        const int before = attributes.size();
        addRead(attributes, AttrDescription);
        const bool variableLike = entry && (entry->nodeClass == ClassVariable || entry->nodeClass == ClassVariableType);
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
    if (status.isNotGood() || values.length() != OpcUa_UInt32(attributes.size())) {
        const quint32 code = status.isGood() ? OpcUa_BadStructureMissing : status.statusCode();
        log(QzenLogError, tr("Reading type info failed with error %1").arg(qzenproject::statusText(code)));
        return false;
    }

    auto badValue = [this](const char* what, const UaNodeId& id, quint32 code) {
        log(QzenLogError, tr("%1 of %2 has bad statuscode: %3")
                              .arg(QString::fromLatin1(what), qzenproject::xmlText(id), qzenproject::statusText(code)));
    };
    // The status of a value that did not convert is its own (Good) one.
    auto resultCode = [](const OpcUa_DataValue& value) { return quint32(value.StatusCode); };

    OpcUa_UInt32 p = 0;
    for (int i = 0; i < pairs; ++i) {
        const UaNodeId& id = nodeIds.at(i);
        const bool isNew = entries.at(i) == nullptr;
        QzenTypeCacheEntry* entry = isNew ? new QzenTypeCacheEntry : entries.at(i);

        const OpcUa_DataValue& description = values[p];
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
            if (entry->nodeClass == ClassVariable) {
                const OpcUa_DataValue& accessLevel = values[p + 3];
                OpcUa_UInt32 level = 0;
                if (isGood(accessLevel.StatusCode) && isGood(resultValue(accessLevel).convertToUInt32(level)))
                    entry->accessLevel = level;
                else
                    badValue("AccessLevel", id, resultCode(accessLevel));
            }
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
        if (entry->inverseName.isEmpty())
            entry->inverseName = entry->displayName;

        switch (entry->nodeClass) {
        case ClassObjectType:
        case ClassVariableType:
        case ClassReferenceType:
        case ClassDataType:
            entry->superTypeId = Qzen::browseOneReference(session, timeout, id, OpcUaId_HasSubtype, OpcUa_BrowseDirection_Inverse).target;
            break;
        case ClassObject:
        case ClassVariable:
            if (entry->typeDefinitionId.isNullId())
                entry->typeDefinitionId =
                    Qzen::browseOneReference(session, timeout, id, OpcUaId_HasTypeDefinition, OpcUa_BrowseDirection_Forward).target;
            break;
        default:
            break;
        }
        entry->complete = true;
        m_entries.insert(id, entry);
    }
    return true;
}

bool QzenTypeCache::readNodeInfo(const UaNodeId& nodeId, QzenTypeCacheEntry* entry)
{
    return readNodeInfos({nodeId}, {entry});
}

QString QzenTypeCache::displayName(const UaNodeId& nodeId, bool inverse)
{
    QzenTypeCacheEntry* entry = m_entries.value(nodeId);
    if (entry && !inverse)
        return entry->displayName;
    if (entry && entry->complete)
        return entry->inverseName;
    if (!readNodeInfo(nodeId, entry))
        return QString();
    entry = m_entries.value(nodeId);
    return inverse ? entry->inverseName : entry->displayName;
}

UaNodeId QzenTypeCache::typeDefinition(const UaNodeId& nodeId)
{
    if (const QzenTypeCacheEntry* entry = m_entries.value(nodeId))
        return entry->typeDefinitionId;
    if (!readNodeInfo(nodeId, nullptr))
        return UaNodeId();
    return m_entries.value(nodeId)->typeDefinitionId;
}

quint32 QzenTypeCache::nodeClass(const UaNodeId& nodeId)
{
    if (const QzenTypeCacheEntry* entry = m_entries.value(nodeId))
        return entry->nodeClass;
    if (!readNodeInfo(nodeId, nullptr))
        return 0;
    return m_entries.value(nodeId)->nodeClass;
}

void QzenTypeCache::nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataTypeId, int* valueRank,
    UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description, quint32* nodeClass,
    quint32* accessLevel)
{
    if (dataTypeId)
        *dataTypeId = UaNodeId();
    if (valueRank)
        *valueRank = -2;
    if (arrayDimensions)
        arrayDimensions->removeAll();
    if (browseName)
        *browseName = QString();
    if (description)
        *description = UaLocalizedText();
    if (nodeClass)
        *nodeClass = 0;
    if (accessLevel)
        *accessLevel = 0;
    QzenTypeCacheEntry* entry = m_entries.value(nodeId);
    if (!entry || !entry->complete) {
        readNodeInfo(nodeId, entry);
        entry = m_entries.value(nodeId);
    }
    if (!entry)
        return;
    if (dataTypeId)
        *dataTypeId = entry->dataTypeId;
    if (valueRank)
        *valueRank = entry->valueRank;
    if (arrayDimensions)
        *arrayDimensions = entry->arrayDimensions;
    if (browseName)
        *browseName = entry->browseName;
    if (description)
        *description = entry->description;
    if (nodeClass)
        *nodeClass = entry->nodeClass;
    if (accessLevel)
        *accessLevel = entry->accessLevel;
}

UaNodeId QzenTypeCache::superType(const UaNodeId& nodeId)
{
    QzenTypeCacheEntry* entry = m_entries.value(nodeId);
    if (!entry || !entry->complete) {
        readNodeInfo(nodeId, entry);
        entry = m_entries.value(nodeId);
    }
    return entry ? entry->superTypeId : UaNodeId();
}

bool QzenTypeCache::isSubtypeOf(const UaNodeId& typeId, const UaNodeId& baseTypeId)
{
    UaNodeId current = typeId;
    for (int step = 0; step <= MaxSuperTypeSteps && !current.isNullId(); ++step) {
        if (current == baseTypeId)
            return true;
        current = superType(current);
    }
    return false;
}

bool QzenTypeCache::hasIcon(const UaNodeId& nodeId)
{
    if (!connectedSession())
        return false;
    return !icon(nodeId).isNull();
}

QPixmap QzenTypeCache::iconPixmap(const UaNodeId& nodeId)
{
    if (!connectedSession())
        return QPixmap();
    return icon(nodeId);
}

QPixmap QzenTypeCache::icon(const UaNodeId& nodeId)
{
    const auto cached = m_icons.constFind(nodeId);
    if (cached != m_icons.constEnd())
        return cached.value();
    QPixmap pixmap = readIcon(nodeId);
    if (pixmap.isNull()) {
        const Qzen::OneReference typeLink = Qzen::browseOneReference(
            m_session, callTimeout(), nodeId, OpcUaId_HasTypeDefinition, OpcUa_BrowseDirection_Forward, false);
        if (typeLink.status.isNotGood()) {
            log(QzenLogError, tr("Browse for reference HasTypeDefinition on NodeId %1 failed with error %2")
                                  .arg(toQString(nodeId.fullText()), qzenproject::statusText(typeLink.status.statusCode())));
        } else if (!typeLink.target.isNullId()) {
            const UaNodeId& typeDefinition = typeLink.target;
            const auto typeIcon = m_icons.constFind(typeDefinition);
            if (typeIcon != m_icons.constEnd()) {
                pixmap = typeIcon.value();
            } else {
                pixmap = readIcon(typeDefinition);
                m_icons.insert(typeDefinition, pixmap);
            }
        }
    }
    m_icons.insert(nodeId, pixmap);
    return pixmap;
}

QPixmap QzenTypeCache::readIcon(const UaNodeId& nodeId)
{
    const QImage image =
        readIconImage(m_session, nodeId, callTimeout(), [this](const QString& text) { log(QzenLogError, text); });
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

QImage QzenTypeCache::readIconImage(UaSession* session, const UaNodeId& nodeId, quint32 callTimeout,
    const std::function<void(const QString&)>& log)
{
    auto report = [&log](const QString& text) {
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
    UaQualifiedName(UaString("Icon"), 0).copyOut(&elements[0].TargetName);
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
    if (result.NoOfTargets != 1)
        return QImage();

    const UaNodeId target(result.Targets[0].TargetId.NodeId);
    const QString targetText = toQString(target.fullText());
    UaReadValueIds toRead;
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
    image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), bytes.length() > 0 ? int(bytes.length()) : 0,
        format);
    return image;
}
