/*
 * Fills the reference table from a browse that runs on a worker thread. QzenBrowseJob reads the
 * settings and the session's namespace table, turns each reference description into a row and
 * queues the finished list to the GUI thread, where setReferences swaps it in under a model reset.
 * The model's clear count is copied into the job at construction and compared on delivery, so a
 * clear in between makes the rows void. A failed browse still delivers the rows it had collected.
 */
#include "qzenreferencemodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenbrowseall.h>
#include <app/qzenpluginlog.h>
#include <app/qzensettingkeys.h>
#include <opcua_types.h>
#include <uabase/uaexpandednodeid.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>

#include <QCoreApplication>

namespace {

const QString kSource = QStringLiteral("Reference Plugin");

// The size is passed along with the bytes, so no terminator is searched for; a null string gives
// an empty one.
QString utf8(const OpcUa_String& text)
{
    const char* data = OpcUa_String_GetRawString(&text);
    return data ? QString::fromUtf8(data, int(OpcUa_String_StrSize(&text))) : QString();
}

QString fullText(const UaNodeId& id)
{
    return QString::fromUtf8(id.fullText().utf8Text());
}

} // namespace

QzenReferenceModel::QzenReferenceModel(QObject* parent) : QAbstractTableModel(parent)
{
    qzenRegisterValueMetaTypes();
    // The name must match the parameter type as the setReferences slot spells it, because a queued
    // call looks the type up by that text.
    qRegisterMetaType<QList<ReferenceRow>>("QList<ReferenceRow>");
}

int QzenReferenceModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children; a count other than 0 here would make the tree view repeat the table
    // below each row.
    return parent.isValid() ? 0 : m_rows.size();
}

int QzenReferenceModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant QzenReferenceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() > 1)
        return QVariant();
    const ReferenceRow& r = m_rows.at(index.row());
    const bool reference = index.column() == 0;
    switch (role) {
    case Qt::DisplayRole:
        return reference ? r.referenceName : r.targetName;
    case Qt::ToolTipRole:
        return reference ? fullText(r.referenceTypeId) : r.toolTip;
    case IdRole:
        // The column decides which id comes back: 0 gives the reference type, 1 the target. The
        // target's id is null when describe could not resolve it, so callers have to test it.
        return QVariant::fromValue(reference ? r.referenceTypeId : r.targetId);
    case NodeClassRole:
        // A reference type is itself a node, of class 32 (ReferenceType in nodeClassName).
        return reference ? 32 : r.targetNodeClass;
    default:
        return QVariant();
    }
}

QVariant QzenReferenceModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Reference");
    if (section == 1)
        return tr("Target DisplayName");
    return QVariant();
}

void QzenReferenceModel::setReferences(
    const QList<ReferenceRow>& rows, quint32 serverId, const UaNodeId& nodeId, quint64 browse)
{
    // All members change before endResetModel, because that call emits modelReset and the
    // plug-in's slot reads browse() at once to decide about its history bar.
    beginResetModel();
    m_rows = rows;
    m_shownServer = serverId;
    m_shownNode = nodeId;
    m_browse = browse;
    endResetModel();
}

void QzenReferenceModel::clear()
{
    // Raised so that jobs built earlier no longer match on delivery. The default arguments below
    // also set the shown server, node and browse number back to none.
    ++m_clears;
    setReferences({});
}

// The clear count is read here and not in execute, so it tells the state of the table when the
// browse was asked for. If a job takes 3 and a lost session raises the count to 4, its rows are
// dropped on arrival.
QzenBrowseJob::QzenBrowseJob(QzenApplicationInterface* app, quint32 serverId, const UaNodeId& nodeId,
    int referenceTypeId, int direction, QzenReferenceModel* model)
    : QzenJob(true), m_app(app), m_serverId(serverId), m_nodeId(nodeId), m_referenceTypeId(referenceTypeId),
      m_direction(direction), m_model(model), m_clears(model ? model->clears() : 0)
{
}

QString QzenBrowseJob::nodeClassName(int nodeClass)
{
    // Node classes are single bits, so a combined value such as 3 ends in the default branch as
    // "Invalid (3)".
    switch (nodeClass) {
    case 0:
        return QStringLiteral("Unspecified");
    case 1:
        return QStringLiteral("Object");
    case 2:
        return QStringLiteral("Variable");
    case 4:
        return QStringLiteral("Method");
    case 8:
        return QStringLiteral("ObjectType");
    case 16:
        return QStringLiteral("VariableType");
    case 32:
        return QStringLiteral("ReferenceType");
    case 64:
        return QStringLiteral("DataType");
    case 128:
        return QStringLiteral("View");
    default:
        return QStringLiteral("Invalid (%1)").arg(nodeClass);
    }
}

ReferenceRow QzenBrowseJob::describe(const OpcUa_ReferenceDescription& reference, const QStringList& namespaces) const
{
    ReferenceRow row;
    row.referenceTypeId = UaNodeId(reference.ReferenceTypeId);
    // The server's type cache goes with its node: not asked once the server was removed.
    if (!serverGone(m_app))
        row.referenceName = m_app->nodeDisplayName(m_serverId, row.referenceTypeId, !reference.IsForward);
    // Reached with an empty name also when the server is gone and nothing was asked; the id's text
    // then keeps the column from being blank.
    if (row.referenceName.isEmpty())
        row.referenceName = fullText(row.referenceTypeId);
    row.targetName = utf8(reference.DisplayName.Text);
    row.targetNamespaceUri = utf8(reference.NodeId.NamespaceUri);
    row.targetServerIndex = reference.NodeId.ServerIndex;
    row.targetNodeClass = int(reference.NodeClass);
    // Only server index 0, the browsed server itself, gets a target id. For other servers it stays
    // null, while the URI and index are kept for the message shown when the user tries to follow.
    if (row.targetServerIndex == 0) {
        UaNodeId target(reference.NodeId.NodeId);
        if (!row.targetNamespaceUri.isEmpty()) {
            // The URI names the namespace; the index sent beside it means nothing.
            const int index = namespaces.indexOf(row.targetNamespaceUri);
            // A node id holds its namespace index in 16 bits, hence the upper limit. With the URI
            // at position 2 of the table the target gets index 2; a URI that is not found gives -1
            // and a null id, so that no node of a wrong namespace is followed.
            if (index >= 0 && index <= 0xFFFF)
                target.changeNamespaceIndex(OpcUa_UInt16(index));
            else
                target = UaNodeId();
        }
        row.targetId = target;
    }
    const QString targetText = QString::fromUtf8(UaExpandedNodeId(reference.NodeId).nodeIdFullText().utf8Text());
    // Texts from the server are escaped, since the tool tip is rich text and a name with angle
    // brackets would be read as markup. The single arg call fills all places in one pass, so a
    // "%1" inside a name stays as it is.
    row.toolTip
        = QStringLiteral("<table><tr><td>NodeId:</td><td>%1</td></tr><tr><td>NodeClass:</td><td>%2</td></tr>"
                         "<tr><td>BrowseName:</td><td>%3</td></tr><tr><td>DisplayName:</td><td>%4</td></tr>"
                         "<tr><td>IsForward:</td><td>%5</td></tr><tr><td>TypeDefinition:</td><td>%6</td></tr>"
                         "</table>")
              .arg(targetText.toHtmlEscaped(), nodeClassName(row.targetNodeClass),
                  QString::fromUtf8(UaQualifiedName(reference.BrowseName).fullText().utf8Text()).toHtmlEscaped(),
                  QString::fromUtf8(UaLocalizedText(reference.DisplayName).fullText().utf8Text()).toHtmlEscaped(),
                  reference.IsForward ? QStringLiteral("true") : QStringLiteral("false"),
                  QString::fromUtf8(UaExpandedNodeId(reference.TypeDefinition).nodeIdFullText().utf8Text())
                      .toHtmlEscaped());
    // Escaped texts cannot contain the closing tag, so the replacement hits just the real end of
    // the table.
    if (!row.targetNamespaceUri.isEmpty() || row.targetServerIndex)
        row.toolTip.replace(QStringLiteral("</table>"),
            QStringLiteral(
                "<tr><td>NamespaceUri:</td><td>%1</td></tr><tr><td>ServerIndex:</td><td>%2</td></tr></table>")
                .arg(row.targetNamespaceUri.toHtmlEscaped(), QString::number(row.targetServerIndex)));
    return row;
}

void QzenBrowseJob::execute()
{
    // Taken when the job was queued: it stays while the job runs, also when the server goes.
    UaClientSdk::UaSession* session = this->session();
    // Without a session nothing is delivered, and the table keeps the rows it has.
    if (!session)
        return;
    const QzenPluginLog log(kSource, int(m_serverId));

    UaClientSdk::ServiceSettings settings;
    // A missing or unreadable value converts to 0, which leaves the default timeout of
    // ServiceSettings in place.
    const int timeout = m_app->setting(QLatin1String(QzenSettingKey::BrowseTimeout)).toInt();
    if (timeout > 0)
        settings.CallTimeout = OpcUa_UInt32(timeout);
    UaClientSdk::BrowseParameters parameters;
    const QVariant maxReferences = m_app->setting(QLatin1String(QzenSettingKey::MaxReferencesToReturn));
    parameters.maxReferencesToReturn = maxReferences.isValid() ? maxReferences.toUInt() : 100;
    // The combo box index is the OPC UA value itself: 0 forward, 1 inverse, 2 both. An index of -1
    // is raised to 0.
    parameters.browseDirection = OpcUa_BrowseDirection(qBound(0, m_direction, 2));
    // The filter is a numeric id in namespace 0; 0 becomes the null id, which sets no restriction
    // by type.
    parameters.referenceTypeId = m_referenceTypeId ? UaNodeId(OpcUa_UInt32(m_referenceTypeId), 0) : UaNodeId();
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = 0;
    // All six result fields are asked for, as describe reads each of them; a smaller mask would
    // leave parts of the row and its tool tip empty.
    parameters.resultMask = 63;

    // The position in this list is the namespace index, so every entry is appended, empty ones
    // too; skipping one would shift all that follow.
    QStringList namespaces;
    const UaStringArray table = session->namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
        namespaces.append(utf8(table[i]));
    QList<ReferenceRow> rows;
    bool first = true;
    const QzenBrowseAllResult result = qzenBrowseAll(
        *session, settings, m_nodeId, parameters,
        [&](const UaReferenceDescriptions& references) {
            log.information(first ? QObject::tr("Browse succeeded.") : QObject::tr("BrowseNext succeeded."));
            first = false;
            for (OpcUa_UInt32 i = 0; i < references.length(); ++i)
                rows.append(describe(references[i], namespaces));
            return true;
        },
        qzenMaxBrowseNextCalls(m_app));
    // No return here: rows gathered before a failed BrowseNext are still shown, and without any
    // the table is emptied for the node.
    if (UaStatus(result.status).isNotGood()) {
        const QString error = m_app->statusCodeText(result.status);
        log.information(result.browseNextCalls == 0 ? QObject::tr("Browse failed with error '%1'.").arg(error)
                                                    : QObject::tr("BrowseNext failed with error '%1'.").arg(error));
    }
    if (result.truncated)
        log.error(QObject::tr("Server returned more ContinuationPoints than accepted by setting "
                              "'%1'. Releasing current ContinuationPoint.")
                      .arg(QLatin1String(QzenSettingKey::MaxBrowseNextCalls)));

    // The window names the browsed node on a button when a reference is followed; asked for here,
    // the name is known before the GUI thread needs it. Without rows nothing can be followed, and
    // after a browse that timed out the read would only wait as long again.
    if (!rows.isEmpty() && !serverGone(m_app))
        m_app->nodeDisplayName(m_serverId, m_nodeId, false);
    // Handed to the application, not to the model: the GUI thread may delete the model right after
    // a check here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [model = m_model, clears = m_clears, rows, serverId = m_serverId, nodeId = m_nodeId, browse = m_browse] {
            // A browse that ran while the session went hands back rows the window already let go.
            if (model && model->clears() == clears)
                model->setReferences(rows, serverId, nodeId, browse);
        },
        Qt::QueuedConnection);
}
