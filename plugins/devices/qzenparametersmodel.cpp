/*
 * Reads the parameters found by browsing one server node and offers them as a three-column table
 * whose Value column can be edited. Reading and writing run as closures posted to the worker; each
 * returns a second closure that brings the result back into the model. Edits stay in the rows,
 * marked as modified, until applyChanges() sends them in one Write, and a successful write is
 * followed by a fresh read. While a read or write is under way, flags() and setData() refuse
 * edits, so an answer cannot meet rows changed behind its back. A counter raised by each reload()
 * makes the answers of older reads leave the rows alone.
 */
#include "qzenparametersmodel.h"

#include "qzendeviceslog.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzentypecacheinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenthreadentry.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenvariantmodel.h>

#include <QColor>
#include <QPalette>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// Equal bit for bit: -0.0 differs from 0.0 and a NaN from a NaN with another payload.
bool sameValue(const UaVariant& a, const UaVariant& b)
{
    // The byte comparison below takes type and length from x alone, so it relies on this check
    // having found both alike.
    if (!(a == b))
        return false;
    const OpcUa_Variant& x = *static_cast<const OpcUa_Variant*>(a);
    const OpcUa_Variant& y = *static_cast<const OpcUa_Variant*>(b);
    if (x.Datatype != OpcUaType_Float && x.Datatype != OpcUaType_Double)
        return true;
    // Three doubles in an array, for example, compare 8 * 3 = 24 bytes.
    const size_t size = x.Datatype == OpcUaType_Float ? sizeof(OpcUa_Float) : sizeof(OpcUa_Double);
    if (x.ArrayType == OpcUa_VariantArrayType_Scalar)
        return std::memcmp(&x.Value, &y.Value, size) == 0;
    if (x.ArrayType == OpcUa_VariantArrayType_Array && x.Value.Array.Length > 0)
        return std::memcmp(x.Value.Array.Value.Array, y.Value.Array.Value.Array, size * size_t(x.Value.Array.Length))
            == 0;
    // Matrices and empty arrays get here, where the == above decides alone; an empty array may
    // have no buffer to compare.
    return true;
}

QString utf8(const UaString& value)
{
    return QString::fromUtf8(value.utf8Text());
}


// Attributes read per parameter, in this order.
const OpcUa_UInt32 kAttributes[] = {QzenAttribute::Value, QzenAttribute::Description, QzenAttribute::AccessLevel,
    QzenAttribute::DataType, QzenAttribute::ValueRank};
// Must equal the length of kAttributes. It is also the stride of the Read request, and
// readParameters() picks the results by position, so a change of the order there needs the same
// change in attribute[0] to attribute[4].
constexpr int kAttributeCount = 5;

// Runs on the worker.
// ok: false when a call failed (logged).
QVector<QzenParametersModel::Row> readParameters(QzenApplicationInterface* app, UaClientSdk::UaSession& session,
    UaClientSdk::ServiceSettings& settings, quint32 serverId, const UaNodeId& nodeId, bool* ok)
{
    *ok = false;
    QVector<QzenParametersModel::Row> rows;
    // Keyed by node id: parameters with equal display names are all shown.
    QVector<QzenParametersModel::Row> found;
    // A node that is reached through more than one reference becomes one row only.
    std::set<UaNodeId> seen;
    // Adds one block of references; found and seen live outside, so duplicates are recognised
    // across blocks too.
    auto collect = [&](const UaReferenceDescriptions& block) {
        for (OpcUa_UInt32 i = 0; i < block.length(); ++i) {
            QzenParametersModel::Row row;
            row.displayName = utf8(UaString(block[i].DisplayName.Text));
            row.nodeId = UaNodeId(block[i].NodeId.NodeId);
            if (seen.insert(row.nodeId).second)
                found.append(row);
        }
    };
    if (!browseDevicesNode(app, session, settings, serverId, nodeId, UaNodeId(33, 0), 2, collect))
        return rows;
    // A node without parameters is a success with no rows, which lets the model clear its list.
    // Going on would send a Read without any node, which OPC UA servers answer with an error.
    if (found.isEmpty()) {
        *ok = true;
        return rows;
    }
    // Names compare by character code, so "Zone" comes before "alarm". Parameters with equal names
    // keep the order in which the browse returned them.
    std::stable_sort(
        found.begin(), found.end(), [](const QzenParametersModel::Row& a, const QzenParametersModel::Row& b) {
            return a.displayName < b.displayName;
        });

    // All parameters share one flat request: attribute a of parameter i sits at i * 5 + a, so the
    // AccessLevel (2) of the third parameter (i = 2) is entry 12.
    UaReadValueIds ids;
    ids.allocate(OpcUa_UInt32(found.size() * kAttributeCount));
    for (int i = 0; i < found.size(); ++i) {
        for (int a = 0; a < kAttributeCount; ++a) {
            found[i].nodeId.copyOut(&ids[OpcUa_UInt32(i * kAttributeCount + a)].NodeId);
            ids[OpcUa_UInt32(i * kAttributeCount + a)].AttributeId = kAttributes[a];
        }
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // The maximum age of 0 asks the server for current values rather than cached ones.
    const UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Both, ids, values, diagnostics);
    // The count is checked as well because the results are found by position alone; a good call
    // with a wrong count is logged as an unexpected error.
    if (OpcUa_IsNotGood(status.statusCode()) || values.length() != ids.length()) {
        logDevicesServiceError(QStringLiteral("Read"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : OpcUa_BadUnexpectedError, serverId,
            UaNodeId());
        return rows;
    }
    for (int i = 0; i < found.size(); ++i) {
        QzenParametersModel::Row row = found.at(i);
        const OpcUa_DataValue* attribute = &values[OpcUa_UInt32(i * kAttributeCount)];
        // Kept together with its status even when that is bad: the row still appears, and data()
        // colours it by this status. A single failed attribute never drops a parameter.
        row.value = UaDataValue(attribute[0]);
        if (OpcUa_IsNotGood(attribute[0].StatusCode))
            logDevicesServiceError(QStringLiteral("Read"), attribute[0].StatusCode, serverId, row.nodeId,
                QObject::tr("for property Value"));
        // Description is an optional attribute in OPC UA, so the answer that a node does not have
        // it is normal and is not logged.
        if (!OpcUa_IsNotGood(attribute[1].StatusCode))
            row.description = utf8(UaVariant(attribute[1].Value).displayText());
        else if (attribute[1].StatusCode != OpcUa_BadAttributeIdInvalid)
            logDevicesServiceError(QStringLiteral("Read"), attribute[1].StatusCode, serverId, row.nodeId,
                QObject::tr("for property Description"));
        if (OpcUa_IsNotGood(attribute[2].StatusCode)) {
            logDevicesServiceError(QStringLiteral("Read"), attribute[2].StatusCode, serverId, row.nodeId,
                QObject::tr("for property AccessLevel"));
        } else {
            OpcUa_Byte level = 0;
            const OpcUa_StatusCode converted = UaVariant(attribute[2].Value).convertToByte(level);
            if (OpcUa_IsNotGood(converted))
                logDevicesServiceError(QObject::tr("Conversion to byte"), converted, serverId, UaNodeId());
            else
                row.accessLevel = level;
        }
        if (!OpcUa_IsNotGood(attribute[3].StatusCode))
            UaVariant(attribute[3].Value).convertToNodeId(row.dataType);
        // Converted into a local first, so that a failed conversion leaves the row's own default
        // untouched.
        OpcUa_Int32 rank = -2;
        if (!OpcUa_IsNotGood(attribute[4].StatusCode)
            && !OpcUa_IsNotGood(UaVariant(attribute[4].Value).convertToInt32(rank)))
            row.valueRank = rank;
        rows.append(row);
    }
    *ok = true;
    // The Value column looks enumerations up on the GUI thread: their definitions are read here, in
    // the server's cache held meanwhile (the server may go while this runs).
    if (const std::shared_ptr<QzenTypeCacheInterface> types = app->typeCacheShare(serverId))
        for (const QzenParametersModel::Row& row : qAsConst(rows))
            QzenTypeCacheInterface::readAhead(types.get(), row.dataType);
    return rows;
}

// Runs on the worker: one Write of the values; false when the call or a value failed (logged).
bool writeParameters(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings, quint32 serverId,
    const QVector<UaNodeId>& nodes, const QVector<UaVariant>& values)
{
    UaWriteValues writes;
    writes.allocate(OpcUa_UInt32(nodes.size()));
    for (int i = 0; i < nodes.size(); ++i) {
        nodes.at(i).copyOut(&writes[OpcUa_UInt32(i)].NodeId);
        writes[OpcUa_UInt32(i)].AttributeId = QzenAttribute::Value;
        // Only the value itself is filled in; no status or timestamp is set, as many servers
        // refuse to write those.
        values.at(i).copyOut(&writes[OpcUa_UInt32(i)].Value.Value);
    }
    UaStatusCodeArray results;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session.write(settings, writes, results, diagnostics);
    if (status.isNotGood()) {
        logDevicesServiceError(QStringLiteral("Write"), status.statusCode(), serverId, UaNodeId());
        return false;
    }
    // Results belong to nodes by position, so a different count could not be assigned to the right
    // parameters.
    if (results.length() != writes.length()) {
        logDevicesServiceError(QStringLiteral("Write"), OpcUa_BadUnexpectedError, serverId, UaNodeId());
        return false;
    }
    // The values are not written as a unit: after a false some may have reached the server and
    // others not. Each refused one is logged with its node.
    bool success = true;
    for (int i = 0; i < nodes.size(); ++i) {
        if (OpcUa_IsNotGood(results[OpcUa_UInt32(i)])) {
            logDevicesServiceError(QStringLiteral("Write"), results[OpcUa_UInt32(i)], serverId, nodes.at(i));
            success = false;
        }
    }
    return success;
}

} // namespace

// Starts the first read at once but does not wait for it: the model is empty when the constructor
// returns, and loaded() tells when the answer has been handled.
QzenParametersModel::QzenParametersModel(QzenApplicationInterface* application, const UaNodeId& nodeId,
    quint32 projectServerId, QObject* parent, QzenWorker* worker)
    : QAbstractTableModel(parent), m_application(application), m_nodeId(nodeId), m_serverId(projectServerId),
      m_worker(worker, application)
{
    reload();
}

QzenParametersModel::~QzenParametersModel()
{
    // Called while the members still exist, because the closures posted by this model hold a
    // pointer to it.
    m_worker.closeOwn();
}

void QzenParametersModel::reload()
{
    if (!m_application || !m_application->session(m_serverId))
        return;
    // Marks this read as the newest. If reads 4 and 5 are both under way, the answer of 4 finds
    // m_generation at 5 and changes neither the rows nor m_reading; only the answer of 5 does.
    const quint64 generation = ++m_generation;
    // Blocks edits until the answer, since setRows() would replace them without a word.
    m_reading = true;
    QzenApplicationInterface* app = m_application;
    const quint32 serverId = m_serverId;
    const UaNodeId nodeId = m_nodeId;
    // The closure for the worker uses copies and touches no member; the members are read and
    // changed only in the closure it returns.
    m_worker->post(this, serverId,
        [this, app, serverId, nodeId, generation](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            QVector<Row> rows;
            bool ok = false;
            Qzen::runGuarded(QStringLiteral("Devices"),
                [&] { rows = readParameters(app, session, settings, serverId, nodeId, &ok); });
            return [this, rows, ok, generation] {
                if (generation == m_generation)
                    m_reading = false;
                // A failed read (reported) keeps the rows shown and their edits; the model still
                // leaves its busy state.
                if (generation == m_generation && (ok || m_rows.isEmpty()))
                    setRows(rows);
                else if (generation == m_generation)
                    devicesLog(m_serverId)
                        .warning(tr("The parameters of %1 could not be read again; the list keeps what it showed.")
                                     .arg(utf8(m_nodeId.fullText())));
                // Sent for each answer, also after a failed read or one overtaken by a newer
                // reload, so it does not promise new rows.
                emit loaded();
            };
        });
}

// Replaces everything, edits included. The reset makes attached views drop their selection and
// open editors.
void QzenParametersModel::setRows(const QVector<Row>& rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

// No copy of the original values is kept, so undoing means reading them again. The edits remain
// visible until that answer arrives, and they survive if the read fails.
void QzenParametersModel::revertChanges()
{
    reload();
}

bool QzenParametersModel::hasChanges() const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [](const Row& row) { return row.modified; });
}

void QzenParametersModel::applyChanges()
{
    // A second call during a running write is ignored without a signal of its own; the running one
    // reports through applyFinished().
    if (m_applying)
        return;
    QVector<UaNodeId> nodes;
    QVector<UaVariant> values;
    for (const Row& row : m_rows) {
        if (row.modified) {
            nodes.append(row.nodeId);
            // Copied, so the worker does not depend on m_rows, which a reload may replace
            // meanwhile.
            values.append(UaVariant(row.value.value()));
        }
    }
    // Nothing to write counts as success; edits without an application to send them count as
    // failure.
    if (nodes.isEmpty() || !m_application) {
        emit applyFinished(nodes.isEmpty());
        return;
    }
    if (!m_application->session(m_serverId)) {
        devicesLog(m_serverId).error(tr("Session invalid."));
        emit applyFinished(false);
        return;
    }
    const quint32 serverId = m_serverId;
    // Set before posting, so no edit can slip in that finishApply() would then mark as written
    // although it was never sent.
    m_applying = true;
    m_worker->post(this, serverId,
        [this, serverId, nodes, values](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            const bool success = writeParameters(session, settings, serverId, nodes, values);
            return [this, success] { finishApply(success); };
        });
}

// After a failure every row keeps its modified flag, so the next applyChanges() sends all of them
// again, including those the server had already taken.
void QzenParametersModel::finishApply(bool success)
{
    m_applying = false;
    if (success) {
        devicesLog(m_serverId).information(tr("Changes have successfully been written"));
        // Written: no longer edits, whether or not the read that follows succeeds.
        for (int row = 0; row < m_rows.size(); ++row) {
            if (m_rows.at(row).modified) {
                m_rows[row].modified = false;
                emit dataChanged(index(row, 0), index(row, columnCount() - 1));
            }
        }
        // Reads back what the server really holds, which may differ from what was sent.
        revertChanges();
    }
    // After a success the new read has only been started here; listeners that need the fresh rows
    // must wait for loaded().
    emit applyFinished(success);
}

int QzenParametersModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int QzenParametersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant QzenParametersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("DisplayName");
    case 1:
        return tr("Value");
    case 2:
        return tr("Description");
    default:
        return QVariant();
    }
}

Qt::ItemFlags QzenParametersModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Bit 0x02 of the OPC UA access level is the right to write the current value. Views ask for
    // the flags again, so editing returns by itself once the read or write has ended.
    if (index.column() == 1 && (m_rows.at(index.row()).accessLevel & 0x02) && !m_applying && !m_reading)
        result |= Qt::ItemIsEditable;
    return result;
}

QVariant QzenParametersModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: // the whole text where the column cuts it short
        if (column == 0)
            return row.displayName;
        if (column == 2)
            return row.description;
        if (column == 1) {
            const UaVariant value(row.value.value());
            QzenTypeCacheInterface* types = m_application ? m_application->typeCacheInterface(m_serverId) : nullptr;
            // The value of an enumeration travels as a plain integer, so only the parameter's data
            // type tells that names exist for it.
            if (types && !row.dataType.isNullId()
                && types->getDefinitionKind(row.dataType) == DefinitionKind_Enumeration) {
                if (value.isArray() || value.isMatrix())
                    return QObject::tr("Double click to display value");
                OpcUa_Int32 number = 0;
                // A value that is no number, such as the null left by a failed read, is looked up
                // as 0.
                if (OpcUa_IsNotGood(value.convertToInt32(number)))
                    number = 0;
                const UaEnumValue entry = types->getEnumDefinition(row.dataType).findEnumValue(number);
                // The number 3 with an entry named Running shows as "3 (Running)".
                return tr("%1 (%2)").arg(number).arg(utf8(entry.getName()));
            }
            return devicesValueText(value);
        }
        return QVariant();
    case Qt::ForegroundRole:
        if (column == 0)
            return QVariant();
        if (OpcUa_IsNotGood(row.value.statusCode()))
            return QColor(QStringLiteral("red"));
        // Read-only parameters appear dimmed; the colours come from the application's palette and
        // so follow its theme.
        return QPalette().color((row.accessLevel & 0x02) ? QPalette::Text : QPalette::Dark);
    case Qt::UserRole:
    case QzenVariantModel::ValueRole:
        return column == 1 ? QVariant::fromValue(UaVariant(row.value.value())) : QVariant();
    case Qt::UserRole + 1:
    case QzenVariantModel::TypeCacheRole: {
        // The value delegate edits enumerations and option sets as such only with the types.
        QzenTypeCacheInterface* types =
            column == 1 && m_application ? m_application->typeCacheInterface(m_serverId) : nullptr;
        // The cast matters: a QVariant remembers the exact pointer type, and a reader asking for
        // QzenDataTypeSource* would get null from one holding the derived type.
        return types ? QVariant::fromValue(static_cast<QzenDataTypeSource*>(types)) : QVariant();
    }
    case Qt::UserRole + 3:
    case QzenVariantModel::DataTypeRole:
        return column == 1 ? QVariant::fromValue(row.dataType) : QVariant();
    case Qt::UserRole + 5:
    case QzenVariantModel::ArrayTypeRole:
        if (column != 1)
            return QVariant();
        // Reduces the value rank to 0 for a scalar, 1 for an array and 2 for a matrix: rank 3
        // gives 2, while -1 (scalar) and -2 (any) give 0.
        return row.valueRank == 1 ? 1 : (row.valueRank >= 2 ? 2 : 0);
    default:
        return QVariant();
    }
}

bool QzenParametersModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.column() != 1 || index.row() >= m_rows.size()
        || (role != Qt::EditRole && role != Qt::UserRole && role != QzenVariantModel::ValueRole) || m_applying
        || m_reading)
        return false;
    Row& row = m_rows[index.row()];
    UaVariant result;
    if (role == Qt::EditRole) {
        // Typed text takes the type the value has now: for an Int32, "12" becomes the number 12,
        // while "abc" fails to convert and the row keeps its old value.
        const OpcUa_BuiltInType type = OpcUa_BuiltInType(UaVariant(row.value.value()).builtInTypeId());
        result = UaVariant(UaString(value.toString().toUtf8().constData()));
        if (type != OpcUaType_String && OpcUa_IsNotGood(result.convertInPlace(type, false)))
            return false;
    } else if (value.canConvert<UaVariant>()) {
        result = value.value<UaVariant>();
    }
    // An editor closed without edits hands back what it showed: that is no change to write.
    if (sameValue(result, UaVariant(row.value.value())))
        return true;
    row.value.assignValue(result, true, false);
    // Compared with the value shown last, not with the server's: changing 5 to 6 and back to 5
    // leaves the flag set, and 5 is written. The server sees nothing before applyChanges(), which
    // selects its rows by this flag.
    row.modified = true;
    emit dataChanged(index, index);
    return true;
}
