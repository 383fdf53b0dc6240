/*
 * Turns variables dropped from a server into data for data set fields. pubSubDropSourceCheck comes
 * first: it decodes the drop, settles which server the configuration belongs to and translates the
 * node ids to the configuration's own namespace table. Its list then goes to
 * pubSubReadVariableAttributes, which fills in type, rank, description and access level on the
 * worker and passes the result to a callback. The remaining functions produce the type texts and
 * unique field names for display.
 */
#include "pubsubconfigdatasetdrop.h"
#include "pubsubconfigtree.h"
#include "pubsubconfigurationdata.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenworker.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QMimeData>
#include <QPointer>
#include <QTreeWidget>

namespace {

// Hands the variables read to `done` once. When the worker drops the read unhanded (the server's
// session went meanwhile), the variables are handed on unread, later, on the GUI thread: the drop
// is then told as not readable instead of vanishing. Nothing is handed on when the context went or
// the worker was closed.
class AttributeReadHandover
{
public:
    AttributeReadHandover(QObject* context, QzenWorker* worker, const QList<QzenDroppedVariable>& nodes,
        std::function<void(const QList<QzenDroppedVariable>&)> done)
        : m_context(context), m_worker(worker), m_nodes(nodes), m_done(std::move(done))
    {
    }
    // A copy would have a destructor of its own and could hand the variables on a second time, so
    // the lambdas share one object through a shared_ptr.
    AttributeReadHandover(const AttributeReadHandover&) = delete;
    AttributeReadHandover& operator=(const AttributeReadHandover&) = delete;
    // May run on the worker thread: the context and the worker are looked at on the GUI thread only.
    ~AttributeReadHandover()
    {
        QCoreApplication* app = QCoreApplication::instance();
        // Nothing is left to do after a normal handover, and without an application object there
        // is no event loop to queue the call on.
        if (m_handed || !app)
            return;
        // The application object serves as receiver because it lives on the GUI thread. The lambda
        // takes its own copies of the members, as this object is gone by the time it runs.
        QMetaObject::invokeMethod(
            app,
            [context = m_context, worker = m_worker, done = std::move(m_done), nodes = m_nodes] {
                if (context && worker && !worker->isClosed())
                    done(nodes);
            },
            Qt::QueuedConnection);
    }
    void hand(const QList<QzenDroppedVariable>& read)
    {
        // Set before the callback runs, so the destructor stays silent from here on.
        m_handed = true;
        m_done(read);
    }

private:
    QPointer<QObject> m_context;
    QPointer<QzenWorker> m_worker;
    QList<QzenDroppedVariable> m_nodes;
    std::function<void(const QList<QzenDroppedVariable>&)> m_done;
    bool m_handed = false;
};

} // namespace

// Returns false for an unusable drop or when the user declines a foreign server; nodes and
// projectServerId are then left unwritten. On success each node carries two ids: nodeId with the
// server's namespace index, for reading, and storedNodeId with the configuration's index.
bool pubSubDropSourceCheck(QzenApplicationInterface* application, PubSubConfigurationData* configuration,
    const QMimeData* data, const QString& mismatchText, int* projectServerId, QList<QzenDroppedVariable>* nodes)
{
    if (!application || !configuration || !data)
        return false;
    QList<UaNodeId> ids;
    QStringList names;
    QList<int> classes;
    // Stays negative when the data names no server, which ends the check below.
    int serverId = -1;
    application->decodeNodeInformation(data, &serverId, &ids, &names, &classes);
    if (serverId < 0)
        return false;
    // A configuration without a server adopts the one of the first drop. Later drops from another
    // server need the user's consent, with Abort as the default button.
    if (!configuration->isServerSet()) {
        configuration->attachToServer(quint32(serverId));
    } else if (configuration->projectServerId() != quint32(serverId)) {
        const QMessageBox::StandardButton answer = QzenQuestions::instance()->message(nullptr, QMessageBox::Warning,
            QObject::tr("Server missmatch"),
            mismatchText + QLatin1Char('\n') + QObject::tr("This may lead to inconsistent namespaces and identifiers"),
            QMessageBox::Ignore | QMessageBox::Abort, QMessageBox::Abort);
        if (answer != QMessageBox::Ignore)
            return false;
    }
    UaClientSdk::UaSession* session = application->session(quint32(serverId));
    const UaStringArray serverTable = session ? session->namespaceTable() : UaStringArray();
    // The configuration's table without namespace 0: index i + 1 names entry i.
    QStringList own;
    const UaStringArray stored = configuration->namespaceArray();
    for (OpcUa_UInt32 i = 0; i < stored.length(); ++i)
        own << Qzen::toQString(stored[i]);
    // Remembered to see after the loop whether namespaces were added; the configuration's table is
    // rewritten only then.
    const int ownBefore = own.size();
    // An empty table that was never set takes over the server's namespaces in their order, so
    // indexes normally stay the same: with server entries 1 = A and 2 = B the list becomes A, B,
    // and a node in namespace 2 is stored with 1 + 1 = 2.
    if (session && own.isEmpty() && !configuration->namespacesSet()) {
        for (OpcUa_UInt32 i = 1; i < serverTable.length(); ++i)
            own << Qzen::toQString(serverTable[i]);
    }
    nodes->clear();
    for (int i = 0; i < ids.size(); ++i) {
        QzenDroppedVariable node;
        node.nodeId = ids.at(i);
        node.storedNodeId = ids.at(i);
        // value(i) yields an empty name or class 0 when these lists are shorter than the list of
        // ids.
        node.name = names.value(i);
        node.nodeClass = classes.value(i);
        pubSubConfigurationNamespace(serverTable, &own, true, &node.storedNodeId);
        nodes->append(node);
    }
    // Without a session the server's table is unknown: the ids keep their indexes and the
    // configuration is not marked, so a later drop can still take over the namespaces.
    if (session) {
        if (own.size() != ownBefore) {
            UaStringArray table;
            table.allocate(OpcUa_UInt32(own.size()));
            for (int i = 0; i < own.size(); ++i)
                Qzen::toUaString(own.at(i)).copyOut(&table[OpcUa_UInt32(i)]);
            configuration->setNamespaceArray(table);
        }
        configuration->markNamespacesSet();
    }
    *projectServerId = serverId;
    return true;
}

// Translates by URI, not by index. With server entries 1 = X, 2 = Y and own holding only Y, a node
// in namespace 2 gets index 1; a node in namespace 1 appends X and gets index 2. False means that
// the URI is missing and may not be appended, or that the new index does not fit; the id is then
// unchanged.
bool pubSubConfigurationNamespace(const UaStringArray& serverTable, QStringList* own, bool append, UaNodeId* nodeId)
{
    const OpcUa_UInt16 ns = nodeId->nsIndex();
    // Namespace 0 is the same for every OPC UA server and has no entry in own. An index beyond the
    // server's table has no URI to look up, so that id also stays as it is.
    if (ns == 0 || ns >= serverTable.length())
        return true;
    const QString uri = Qzen::toQString(serverTable[ns]);
    int index = own->indexOf(uri);
    if (index < 0 && append) {
        own->append(uri);
        index = own->size() - 1;
    }
    // The stored index is one higher than the position and has to fit into 16 bits, so 0xFFFE is
    // the last usable position.
    if (index < 0 || index >= 0xFFFF)
        return false;
    nodeId->changeNamespaceIndex(OpcUa_UInt16(index + 1));
    return true;
}

// The callback can run before this function returns, when there is no worker or session, or later
// through the worker. Callers must cope with both, and with nodes that come back without
// attributes.
void pubSubReadVariableAttributes(QzenApplicationInterface* application, PubSubConfigurationData* configuration,
    int projectServerId, const QList<QzenDroppedVariable>& nodes, QObject* context,
    std::function<void(const QList<QzenDroppedVariable>&)> done)
{
    QzenWorker* worker = configuration && configuration->owner() ? configuration->owner()->worker() : nullptr;
    if (!application || !worker || !application->session(unsigned(projectServerId))) {
        done(nodes);
        return;
    }
    auto handover = std::make_shared<AttributeReadHandover>(context, worker, nodes, std::move(done));
    worker->post(context, unsigned(projectServerId),
        [application, projectServerId, nodes, handover](
            UaClientSdk::UaSession&, UaClientSdk::ServiceSettings&) mutable -> QzenWorker::Apply {
            QList<QzenDroppedVariable> result = nodes;
            for (QzenDroppedVariable& node : result) {
                // Nodes of other classes stay in the list unread, so the result has the same
                // length and order as the input.
                if (node.nodeClass != OpcUa_NodeClass_Variable)
                    continue;
                OpcUa_UInt32 nodeClass = 0;
                application->nodeAttributes(unsigned(projectServerId), node.nodeId, &node.dataType, &node.valueRank,
                    &node.arrayDimensions, nullptr, &node.description, &nodeClass, &node.accessLevel);
            }
            // Only the apply holds the handover now: its fate decides whether the nodes go on unread.
            return [handover = std::move(handover), result] { handover->hand(result); };
        });
}

QString pubSubDataTypeText(const UaNodeId& dataType)
{
    static const char* const names[]
        = {"BaseDataType", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Float",
            "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId",
            "StatusCode", "QualifiedName", "LocalizedText", "Structure", "DataValue", "BaseDataType", "DiagnosticInfo"};
    // The array is indexed by the numeric id, so the limit of 25 has to match its last entry: id
    // 11 gives Double, and 0 and 24 both give BaseDataType. Other ids fall through to their XML
    // notation.
    if (dataType.nsIndex() == 0 && dataType.identifierKind() == OpcUa_IdentifierType_Numeric
        && dataType.numericIdentifier() <= 25)
        return QString::fromLatin1(names[dataType.numericIdentifier()]);
    return Qzen::toQString(dataType.xmlText());
}

QString pubSubFieldTypeText(
    const OpcUa_FieldMetaData& field, QzenApplicationInterface* application, quint32 projectServerId)
{
    const UaNodeId dataType(field.DataType);
    QString text;
    if (application)
        text = application->nodeDisplayName(projectServerId, dataType, false);
    // The server's name is read in the background; the built-in name stands in meanwhile.
    if (text.isEmpty())
        text = pubSubDataTypeText(dataType);
    text += PubSubTree::fieldDimensionsText(field);
    // Only String (12) and ByteString (15) show a maximum length, and 0 adds nothing; a scalar
    // String limited to 32 ends in {32}.
    if (dataType.nsIndex() == 0 && dataType.identifierKind() == OpcUa_IdentifierType_Numeric
        && (dataType.numericIdentifier() == 12 || dataType.numericIdentifier() == 15) && field.MaxStringLength != 0)
        text += QStringLiteral(" {%1}").arg(field.MaxStringLength);
    return text;
}

// Appends _1, _2 and so on to the original name until no top-level row has the same text in that
// column.
QString pubSubUniqueFieldName(const QTreeWidget* table, int column, const QString& name)
{
    QString candidate = name;
    int counter = 0;
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        if (table->topLevelItem(row)->text(column) == candidate) {
            candidate = QStringLiteral("%1_%2").arg(name, QString::number(++counter));
            // The loop's increment makes this row 0 again, since the new candidate may clash with
            // a row already passed. With rows T_1 and T, the name T first becomes T_1, then
            // clashes with row 0 and ends as T_2.
            row = -1;
        }
    }
    return candidate;
}
