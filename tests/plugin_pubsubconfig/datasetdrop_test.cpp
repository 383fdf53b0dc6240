// Variables of the node-opcua test server (pubsubconfig_variables.js) dropped onto the data set
// tables: which nodes become fields, the server binding and its question, the namespace table taken
// once, the target variable checks; and a published data set made by drops, saved and run by the
// PubSub runtime, whose reader receives the published values over loopback UDP.
#include "pubsubconfig_fixture.h"
#include "pubsubconfig_loopback.h"
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigdatasetvalue.h"

#include <app/qzennodedragdata.h>
#include <guitest.h>
#include <plainsession.h>
#include <pubsub/pubsubresources.h>
#include <scriptedquestions.h>
#include <testserver.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenuastring.h>

#include <QDropEvent>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <functional>
#include <memory>
#include <utility>
#include <vector>
#include "testpaths.h"

using namespace PubSubBase;
using kestrova::test::feedUntilReceived;
using kestrova::test::RowCollector;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// Reads the attributes a drop needs from the server (on the caller's thread, a pool thread).
class App : public kestrova::test::TestAppInterface
{
public:
    // An id that is not in the map yields a null pointer, since QMap::value returns a
    // default-constructed pointer. The tests use this for server 3, which is known by name but has
    // no session.
    UaClientSdk::UaSession* session(unsigned int id) const override { return sessions.value(id); }
    QString nodeDisplayName(unsigned int, const UaNodeId&, bool) const override { return QString(); }
    // The outputs are reset first and filled only by a read that worked. A failure is therefore
    // seen as node class 0, a null data type and value rank -2, not through a return value. The
    // display name parameter is left untouched.
    void nodeAttributes(unsigned int id, const UaNodeId& nodeId, UaNodeId* dataType, OpcUa_Int32* valueRank,
                        UaUInt32Array* arrayDimensions, QString*, UaLocalizedText* description, OpcUa_UInt32* nodeClass,
                        OpcUa_UInt32* accessLevel) const override
    {
        *dataType = UaNodeId();
        *valueRank = -2;
        // The caller's array may hold dimensions from an earlier use; emptied here, it cannot pass
        // them off as those of a node whose read fails.
        arrayDimensions->removeAll();
        *description = UaLocalizedText();
        *nodeClass = 0;
        *accessLevel = 0;
        // The session is looked up for each call and not cached, so the method depends only on
        // what the map holds at that moment. Without a session the reset values above are the
        // answer.
        UaClientSdk::UaSession* s = sessions.value(id);
        if (!s) return;
        // The order of these ids fixes the meaning of values[0] to values[5] below: NodeClass,
        // Description, DataType, ValueRank, ArrayDimensions, AccessLevel. A new attribute needs
        // its id here, a larger count in the allocation, the loop and the length check, and its
        // own conversion.
        const OpcUa_UInt32 attributes[] = {2, 5, 14, 15, 16, 17};
        UaReadValueIds ids;
        ids.allocate(6);
        for (OpcUa_UInt32 i = 0; i < 6; ++i)
        {
            // copyOut makes a deep copy into the request structure, which ids then owns, so the
            // caller's node id is not shared with the request.
            nodeId.copyOut(&ids[i].NodeId);
            ids[i].AttributeId = attributes[i];
        }
        UaClientSdk::ServiceSettings settings;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        // This catches a failed service call and a short answer; the length check also guards the
        // fixed indices below. A node the server does not know passes this check, as OPC UA
        // reports it per value. Its values are empty, their conversions fail, and the node class
        // stays 0.
        if (s->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isNotGood()
            || values.length() != 6)
            return;
        // NodeClass is an enumeration and travels as Int32, while the output is unsigned, so it
        // goes through a signed number first. It is stored only when the conversion worked, which
        // keeps 0 as the sign of an unread node.
        OpcUa_Int32 number = 0;
        if (UaVariant(values[0].Value).convertToInt32(number) == OpcUa_Good) *nodeClass = OpcUa_UInt32(number);
        UaVariant(values[1].Value).convertToLocalizedText(*description);
        UaVariant(values[2].Value).convertToNodeId(*dataType);
        UaVariant(values[3].Value).convertToInt32(*valueRank);
        UaVariant(values[4].Value).convertToUInt32Array(*arrayDimensions);
        // AccessLevel is a Byte on the wire and is widened to the 32-bit output only on success.
        // The target drop tests depend on it: the default override handling of a new target
        // follows the access level.
        OpcUa_Byte level = 0;
        if (UaVariant(values[5].Value).convertToByte(level) == OpcUa_Good) *accessLevel = level;
    }
    // Project server id to session. The pointers are borrowed: the Server struct owns the session,
    // so it has to outlive each App that holds a copy of this map.
    QMap<unsigned int, UaClientSdk::UaSession*> sessions;
};

// Holds the test server process and the client session to it. The server is declared before the
// session, so it is also destroyed after it, and the session can still disconnect from a running
// server.
struct Server
{
    ~Server()
    {
        // Disconnecting is a service call made on the GUI thread, which the test setup permits
        // only while this guard lives. The guard therefore spans both the disconnect and the
        // destruction of the session.
        kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
        if (session) session->disconnect(settings, OpcUa_True);
        session.reset();
    }
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session;
    UaClientSdk::ServiceSettings settings;
};

// The test server's variables live in its namespace 1. That is the server's own index: in a
// configuration whose table lists another namespace first, the same node appears as ns=2.
UaNodeId psNode(const char* name)
{
    return UaNodeId(UaString(name), 1);
}

// The caller owns the returned data and must keep it alive over the drop, because the Qt drag
// events hold only the pointer. The same data can be dropped several times, which a number of
// tests do.
std::unique_ptr<QMimeData> dragOf(int serverId, const QList<QzenDraggedNode>& nodes)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(QzenNodeInformationMimeType), encodeNodeInformation(serverId, nodes));
    return data;
}

// variable("Temp") gives node ns=1;s=Ps.Temp with display name Temp. The drag data claims the
// class Variable even for a node the server does not have, so a missing node shows only when its
// attributes are read.
QzenDraggedNode variable(const char* name)
{
    return {psNode((QByteArray("Ps.") + name).constData()), QString::fromLatin1(name), OpcUa_NodeClass_Variable};
}

// Sends drag enter and drop at the point; true when the drag was accepted.
bool dropOn(QTreeWidget* tree, const QPoint& point, const QMimeData* data, bool* dropAccepted = nullptr)
{
    // The events go to the viewport, since a scroll area gets its drag and drop events there, and
    // the point is in viewport coordinates. sendEvent is synchronous: a question that the drop
    // handler asks is answered before dropOn returns.
    QDragEnterEvent enter(point, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tree->viewport(), &enter);
    const bool accepted = enter.isAccepted();
    // The drop is sent even when the drag enter was refused, which Qt itself would not do. This
    // lets a test check that the drop handler refuses on its own as well.
    QDropEvent drop(point, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    // Starts as refused, so that isAccepted afterwards tells only what the widget decided.
    drop.setAccepted(false);
    QCoreApplication::sendEvent(tree->viewport(), &drop);
    if (dropAccepted) *dropAccepted = drop.isAccepted();
    return accepted;
}

// The table leaves out namespace 0, so the entry at position i stands for index i + 1: with
// {urn:kept, X}, a node in X is written as ns=2.
QStringList namespacesOf(const PubSubConfiguration& configuration)
{
    QStringList list;
    const UaStringArray table = configuration.namespaceArray();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i) list << Qzen::toQString(table[i]);
    return list;
}

// visualItemRect gives viewport coordinates, the ones dropOn expects. The widget has to be shown
// and loaded first, so that the row exists and is laid out.
QPoint rowPoint(QTreeWidget* tree, int row)
{
    return tree->visualItemRect(tree->topLevelItem(row)).center();
}

} // namespace

// One test server and one session serve all the tests, while each test builds its own
// configuration in a Setup. The usual course is: load the widget, drop, wait until pendingDrops is
// 0, check the rows, then apply and check what the configuration holds. The wait matters because
// the attributes are read off the GUI thread and the rows change only when the answer is back.
class DataSetDropTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Server> m_server;
    // The server's full table, index 0 included. m_namespaceTable.at(1) is thus the namespace of
    // the Ps nodes, and mid(1) is what a configuration that took the table has to contain.
    QStringList m_namespaceTable;

    // A configuration with an empty data set, its writer and a reader of the given fields.
    struct Setup
    {
        // Without reader fields only the empty data set "Values" and its writer are built, and
        // reader stays null. With fields, a second data set "Source" and its writer are added, and
        // the reader is made from their metadata. "Values" stays empty in both cases.
        explicit Setup(const QMap<unsigned int, UaClientSdk::UaSession*>& sessions, const QStringList& readerFields = {},
                       int readerType = OpcUaType_Int32)
        {
            // The sessions have to be in the App before a drop is made, as the worker's reads look
            // them up there.
            owner.app.sessions = sessions;
            record = std::make_unique<PubSubConfigurationData>(&owner);
            record->setName(QStringLiteral("Drops"));
            dataSet = kestrova::test::addInt32DataSet(*record, "Values", {});
            connection = kestrova::test::addUdpConnection(*record, "Conn", kestrova::test::publisherIdOf(OpcUaType_UInt16, 4),
                                                          "opc.udp://239.0.0.1:4840");
            group = connection->addWriterGroup("Group", true, 1, 100.0, 1000.0, -1, -1, HeaderLayoutDynamic, 1400);
            writer = group->createDataSetWriter("Writer", true, 1, dataSet);
            if (readerFields.isEmpty()) return;
            // One byte per field, each holding the same built-in type, so a test picks a single
            // type for all the reader's fields. The buffer and the ranks must have as many entries
            // as there are names.
            QByteArray types(readerFields.size(), char(readerType));
            UaNodeIdArray ids;
            UaInt32Array ranks;
            ids.allocate(OpcUa_UInt32(readerFields.size()));
            ranks.allocate(OpcUa_UInt32(readerFields.size()));
            // Rank -1 means scalar in OPC UA. This makes the array variable Samples differ from a
            // field by its rank even where the element type is Int32 on both sides.
            for (int i = 0; i < readerFields.size(); ++i) ranks[OpcUa_UInt32(i)] = -1;
            PublishedDataSet* source = record->addDataSet(
                "Source", kestrova::test::stringList(readerFields), ids,
                UaByteBuffer(reinterpret_cast<const OpcUa_Byte*>(types.constData()), types.size()), ranks);
            DataSetWriter* sourceWriter = group->createDataSetWriter("SourceWriter", true, 2, source);
            ReaderGroup* readers = connection->addReaderGroup("Readers", true, 1400);
            reader = readers->addDataSetReader("Reader", true, connection->publisherId(), group->entry(),
                                               sourceWriter->entry(), 1000.0, 0, 0, source->dataSetMetaData());
            // Sets an empty target list, so that targetVariables() is not null and reports 0
            // entries before a drop. Tests that expect "no target" check exactly that.
            UaFieldTargetDataTypes none;
            reader->setTargetVariables(none, true);
        }
        // The owner behind the record: it supplies the App and the worker that performs the
        // attribute reads. Tests reach through it to add server names, drain the worker or wait
        // for it.
        struct Owner : QzenPubSubConfigOwner
        {
            // There is no window behind the configuration in these tests, so it gets no parent
            // widget.
            QWidget* ownerWidget() const override { return nullptr; }
            // The interface method is const but returns a non-const pointer, hence the cast. The
            // owner object itself is never const, which makes the cast valid.
            QzenApplicationInterface* application() const override { return const_cast<App*>(&app); }
            QzenWorker* worker() const override { return &m_worker; }
            // Declared before the worker, which is given its address: members are destroyed in
            // reverse order, so the worker is gone before the App that its jobs read through.
            App app;
            mutable QzenWorker m_worker{&app};
        } owner;
        // Declared after the owner and so destroyed before it, because the record keeps a pointer
        // to the owner. The raw pointers below belong to the record: once it is replaced or loads
        // a configuration again they must not be used, and the objects have to be fetched from the
        // record anew.
        std::unique_ptr<PubSubConfigurationData> record;
        PublishedDataSet* dataSet = nullptr;
        PubSubConnection* connection = nullptr;
        WriterGroup* group = nullptr;
        DataSetWriter* writer = nullptr;
        DataSetReader* reader = nullptr;
    };

    // Copied into each Setup's App. Ids 1 and 2 share one session, so a drop "from another server"
    // differs only in its id while its nodes can still be read. Id 3 is left out on purpose.
    QMap<unsigned int, UaClientSdk::UaSession*> m_sessions;

private slots:
    void initTestCase()
    {
        // The stack has to be up before the session object is created; cleanupTestCase undoes the
        // two in the opposite order.
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = std::make_unique<Server>();
        m_server->server = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_pubsubconfig/pubsubconfig_variables.js"}, &error);
        QVERIFY2(m_server->server, error.c_str());
        // Connecting is a service call on the GUI thread, so it needs this permission. The tests
        // do not take it themselves: their reads run on the worker.
        kestrova::test::ServiceCallsOnGuiThreadAllowed allowed;
        m_server->session = std::make_unique<UaClientSdk::UaSession>();
        QVERIFY(kestrova::test::connectPlainSession(*m_server->session, m_server->server->endpointUrl(), "pubsub-drop")
                    .isGood());
        // Server ids 1 and 2 are two project servers; both reach the test server.
        m_sessions.insert(1, m_server->session.get());
        m_sessions.insert(2, m_server->session.get());
        // Kept for the tests to compare with, so that no test has to hard-code the URIs the server
        // happens to use.
        const UaStringArray table = m_server->session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i) m_namespaceTable << Qzen::toQString(table[i]);
        // At least one namespace besides index 0 is needed, as the tests read entry 1 without a
        // further check.
        QVERIFY(m_namespaceTable.size() > 1);
    }
    void cleanupTestCase()
    {
        // The session must be disconnected and destroyed while the stack still runs, so the server
        // and session go before the cleanup.
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // Which dropped nodes become fields of the published data set, with what type.
    void publishedDrop_data()
    {
        // dropped holds the names in drag order; names and types are the expected rows and must
        // have the same length, as the test walks them with one index.
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("types");
        // The skipped node stands between two good ones, which shows that it neither ends the drop
        // nor leaves an empty row: three nodes give the two rows Temp and Level.
        QTest::newRow("structure skipped") << QStringList{"Temp", "Build", "Level"} << QStringList{"Temp", "Level"}
                                           << QStringList{"Int32", "Double"};
        QTest::newRow("array with length") << QStringList{"Samples"} << QStringList{"Samples"} << QStringList{"Int32 [4]"};
        // Field names in the data set stay distinct: the second Temp gets the suffix _1, although
        // both rows come from the same node.
        QTest::newRow("same name twice") << QStringList{"Temp", "Temp"} << QStringList{"Temp", "Temp_1"}
                                         << QStringList{"Int32", "Int32"};
        // The drop is still accepted and binds the configuration to the server, as the checks
        // below hold for this row too; it just yields no field.
        QTest::newRow("folder is no variable") << QStringList{"folder"} << QStringList{} << QStringList{};
    }
    void publishedDrop()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, names);
        QFETCH(QStringList, types);
        Setup setup(m_sessions);
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.show();
        QList<QzenDraggedNode> nodes;
        for (const QString& name : dropped)
        {
            // "folder" is a marker of this test and no node name. It stands for the object node
            // Ps, the one case here whose drag data does not say Variable.
            if (name == QLatin1String("folder")) nodes.append({psNode("Ps"), QStringLiteral("Ps"), OpcUa_NodeClass_Object});
            else nodes.append(variable(name.toLatin1().constData()));
        }
        const std::unique_ptr<QMimeData> data = dragOf(1, nodes);
        ScriptedQuestions questions; // no question: the configuration takes the server
        bool dropAccepted = false;
        QVERIFY(dropOn(widget.treeWidget(), QPoint(5, 5), data.get(), &dropAccepted));
        QVERIFY(dropAccepted);
        // The drop returns while the attributes are still being read. pendingDrops falls to 0 when
        // the answer has been handled, and the macro runs the event loop that the answer needs to
        // arrive.
        QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
        // The configuration had no server, so it takes the id from the drag data, here 1, together
        // with that server's namespaces, and asks nothing.
        QVERIFY(setup.record->isServerSet());
        QCOMPARE(setup.record->projectServerId(), 1u);
        QVERIFY(setup.record->namespacesSet());
        QCOMPARE(widget.fieldCount(), names.size());
        for (int i = 0; i < names.size(); ++i)
        {
            QCOMPARE(widget.fieldItem(i)->text(QzenPubDatasetWidget::ColName), names.at(i));
            QCOMPARE(widget.fieldItem(i)->text(QzenPubDatasetWidget::ColDataType), types.at(i));
        }
        // Up to here the new rows exist only in the widget; apply writes them to the writer's data
        // set, whose metadata is checked next.
        widget.apply(setup.writer, false);
        const OpcUa_DataSetMetaDataType* meta = setup.dataSet->dataSetMetaData();
        QCOMPARE(meta->NoOfFields, names.size());
        // Only the cases that start with Temp have a known description on field 0. It shows that
        // the text read from the server gets through to the metadata.
        if (dropped.first() == QLatin1String("Temp"))
            QCOMPARE(Qzen::toQString(UaLocalizedText(meta->Fields[0].Description).text()), QStringLiteral("Temperature"));
        // The display text "Int32 [4]" has to come from real metadata: rank 1 with a single
        // dimension of 4.
        if (dropped.first() == QLatin1String("Samples"))
        {
            QCOMPARE(meta->Fields[0].ValueRank, 1);
            QCOMPARE(meta->Fields[0].NoOfArrayDimensions, 1);
            QCOMPARE(meta->Fields[0].ArrayDimensions[0], 4u);
        }
    }

    // Variables whose attributes cannot be read (gone from the server, no session, or the session
    // went during the read) are not added with a guessed type nor dropped unsaid: the user is told
    // which, and the readable ones of the same drop are added.
    void publishedDropOfUnreadableVariables_data()
    {
        // added and told split the dropped names: each one must end up either as a row or in the
        // message. drained marks the case where the read is cut off after the drop.
        QTest::addColumn<int>("serverId");
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("told");
        QTest::addColumn<bool>("drained");
        QTest::newRow("node gone from the server") << 1 << QStringList{"Temp", "Missing", "Level"}
                                                   << QStringList{"Temp", "Level"} << QStringList{"Missing"} << false;
        // Id 3 has a name but no session, so none of its variables can be read, and all of them
        // have to be named in the message.
        QTest::newRow("server without session") << 3 << QStringList{"Temp", "Level"} << QStringList{}
                                                << QStringList{"Temp", "Level"} << false;
        QTest::newRow("session gone during the read") << 1 << QStringList{"Temp"} << QStringList{}
                                                      << QStringList{"Temp"} << true;
    }
    void publishedDropOfUnreadableVariables()
    {
        QFETCH(int, serverId);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, added);
        QFETCH(QStringList, told);
        QFETCH(bool, drained);
        Setup setup(m_sessions);
        // All three ids get a name, including the one without a session, as the message has to say
        // which server the read went to.
        for (unsigned int id : {1u, 2u, 3u}) setup.owner.app.addServer(id, QStringLiteral("Server %1").arg(id));
        // This data set starts with the field Old, unlike the empty one of Setup. The test can so
        // show that a drop which fails in part or as a whole leaves the existing rows alone.
        setup.dataSet = kestrova::test::addInt32DataSet(*setup.record, "Kept", {"Old"});
        DataSetWriter* writer = setup.group->createDataSetWriter("KeptWriter", true, 3, setup.dataSet);
        QzenPubDatasetWidget widget;
        widget.load(writer, setup.record.get(), &setup.owner.app);
        widget.show();
        QList<QzenDraggedNode> nodes;
        for (const QString& name : dropped) nodes.append(variable(name.toLatin1().constData()));
        const std::unique_ptr<QMimeData> data = dragOf(serverId, nodes);
        ScriptedQuestions questions;
        // Scripted by button and title: the one message expected is the notice about variables
        // that were not added. A type question under another title would not fit it.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Variables not added"));
        bool dropAccepted = false;
        QVERIFY(dropOn(widget.treeWidget(), QPoint(5, 5), data.get(), &dropAccepted));
        QVERIFY(dropAccepted);
        // Drains the worker for server 1 straight after the drop, before the event loop has run,
        // so the drop's answer cannot have been handled yet.
        if (drained) QVERIFY(setup.owner.m_worker.drain(1));
        QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        // Each dropped name is checked both ways: for Temp, Missing, Level the text must contain
        // 'Missing' and must not contain 'Temp' or 'Level'. The quotes keep a name from matching
        // inside another word.
        for (const QString& name : dropped)
            QCOMPARE(questions.asked().first().text.contains(QStringLiteral("'%1'").arg(name)), told.contains(name));
        // The message names the server the read went to.
        QVERIFY2(questions.asked().first().text.contains(QStringLiteral("Server %1").arg(serverId)),
                 qPrintable(questions.asked().first().text));
        QStringList names;
        for (int row = 0; row < widget.fieldCount(); ++row)
            names << widget.fieldItem(row)->text(QzenPubDatasetWidget::ColName);
        // New rows come after the existing one and keep the drag order, for example Old, Temp,
        // Level when Missing fails.
        QCOMPARE(names, QStringList{"Old"} + added);
        widget.apply(writer, false);
        // The old field plus the added ones: 3 when only Missing fails, 1 when nothing could be
        // read.
        QCOMPARE(setup.dataSet->dataSetMetaData()->NoOfFields, 1 + added.size());
    }

    // A drop from another server asks; Abort adds nothing. The namespace table is taken once.
    void serverMismatch()
    {
        Setup setup(m_sessions);
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.show();
        ScriptedQuestions questions;
        std::unique_ptr<QMimeData> data = dragOf(1, {variable("Temp")});
        // The first drop binds the configuration to server 1 and takes its namespaces. The drops
        // from server 2 below are measured against this state.
        dropOn(widget.treeWidget(), QPoint(5, 5), data.get());
        QTRY_COMPARE_WITH_TIMEOUT(widget.fieldCount(), 1, 30000);
        QStringList taken;
        const UaStringArray namespaces = setup.record->namespaceArray();
        for (OpcUa_UInt32 i = 0; i < namespaces.length(); ++i) taken << Qzen::toQString(namespaces[i]);
        // Namespace 0 is not stored, so the configuration holds the server's table from index 1
        // on.
        QCOMPARE(taken, m_namespaceTable.mid(1));
        // A table that differs from the server's is put in place, so that a second taking of the
        // server's table would show.
        setup.record->setNamespaceArray(kestrova::test::stringList({"urn:kept"}));

        // Id 2 reaches the same test server, but the configuration compares ids, so this counts as
        // a different server.
        data = dragOf(2, {variable("Level")});
        questions.answerMessage(QMessageBox::Abort, QStringLiteral("Server missmatch"));
        // Starts as true, so that the check below proves the drop was refused and does not just
        // see an untouched variable.
        bool dropAccepted = true;
        dropOn(widget.treeWidget(), QPoint(5, 5), data.get(), &dropAccepted);
        // The question is asked inside the drop event, so it has been answered by now. Abort ends
        // the drop before a read starts: nothing is pending, and neither the row count nor the
        // server binding changes.
        QCOMPARE(questions.pending(), 0);
        QVERIFY(questions.asked().last().text.startsWith(
            QStringLiteral("The Variables are from a different server than the configuration")));
        QVERIFY(!dropAccepted);
        QCOMPARE(widget.pendingDrops(), 0);
        QCOMPARE(widget.fieldCount(), 1);
        QCOMPARE(setup.record->projectServerId(), 1u);

        // Ignore adds the variable but does not rebind: the configuration stays with server 1.
        questions.answerMessage(QMessageBox::Ignore, QStringLiteral("Server missmatch"));
        dropOn(widget.treeWidget(), QPoint(5, 5), data.get());
        QTRY_COMPARE_WITH_TIMEOUT(widget.fieldCount(), 2, 30000);
        QCOMPARE(setup.record->projectServerId(), 1u);
        // The kept table is not replaced; the dropped node's namespace is appended to it.
        QCOMPARE(namespacesOf(*setup.record), (QStringList{QStringLiteral("urn:kept"), m_namespaceTable.at(1)}));
        // Ps.Level is ns=1 on the server. Its namespace is now the second entry of the
        // configuration's table, after urn:kept, so the row has to show ns=2.
        QCOMPARE(widget.fieldItem(1)->text(QzenPubDatasetWidget::ColNodeId), QStringLiteral("ns=2;s=Ps.Level"));
    }

    // The namespace indices of a configuration keep naming the namespaces they were saved with. A
    // restored configuration does not know that its table came from a server; a drop then looks the
    // server's namespaces up in the table by URI and appends the missing ones instead of replacing it.
    void namespacesKeptThroughProjectRoundTrip()
    {
        // Two round trips are made: the first yields a configuration that has a table but no
        // memory of where it came from, the second shows that what the drops changed has been
        // saved.
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
        // save and restore must use the same settings group, or restore would find nothing.
        const auto save = [&settings](PubSubConfigurationData& record) {
            settings.beginGroup(QStringLiteral("C"));
            record.saveToProject(settings);
            settings.endGroup();
        };
        Setup setup(m_sessions, {"x"});
        // Each call destroys the record before it, so pointers taken from the old one, Setup's own
        // included, are dead afterwards. The test fetches connection, writer and reader again for
        // this reason.
        const auto restore = [&settings, &setup]() {
            setup.record = std::make_unique<PubSubConfigurationData>(&setup.owner);
            settings.beginGroup(QStringLiteral("C"));
            setup.record->restoreFromProject(settings, {});
            settings.endGroup();
            return setup.record.get();
        };
        // Written against another server: its ns=1 is a namespace the test server does not have.
        setup.record->setNamespaceArray(kestrova::test::stringList({"urn:elsewhere"}));
        // The field Old refers to ns=1, which means urn:elsewhere in this table. If a drop
        // replaced the table with the server's, the same index would silently name the test
        // server's namespace.
        PublishedDataSet* existing = kestrova::test::addInt32DataSet(*setup.record, "Existing", {"Old"});
        QVERIFY(setup.group->createDataSetWriter("Kept", true, 3, existing));
        save(*setup.record);

        PubSubConfigurationData* record = restore();
        // The entries were restored, but the mark that they are settled was not. This is the state
        // in which the drop has to merge by URI.
        QVERIFY(!record->namespacesSet());
        PubSubConnection* connection = record->connectionAt(0);
        DataSetWriter* writer = connection->writerGroupAt(0)->dataSetWriterAt(0);
        DataSetReader* reader = connection->readerGroupAt(0)->dataSetReaderAt(0);
        QCOMPARE(Qzen::toQString(writer->name()), QStringLiteral("Writer"));
        ScriptedQuestions questions;
        const std::unique_ptr<QMimeData> data = dragOf(1, {variable("Temp")});
        {
            // The publisher side goes first: its drop finds the server's namespace missing and
            // appends it as the second entry, index 2.
            QzenPubDatasetWidget widget;
            widget.load(writer, record, &setup.owner.app);
            widget.show();
            dropOn(widget.treeWidget(), QPoint(5, 5), data.get());
            QTRY_COMPARE_WITH_TIMEOUT(widget.fieldCount(), 1, 30000);
            widget.apply(writer, false);
        }
        {
            // The reader side drops the same node. Its namespace is in the table by now and has to
            // be found by URI; a second append would give three entries, and the comparison after
            // the last restore would fail.
            QzenSubDatasetWidget widget;
            widget.load(reader, record, &setup.owner.app);
            widget.show();
            QVERIFY(dropOn(widget.treeWidget(), rowPoint(widget.treeWidget(), 0), data.get()));
            QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
            widget.apply(reader);
        }
        // Neither drop may raise a question: the first meets a configuration without a server, the
        // second comes from the server just taken.
        QCOMPARE(questions.asked().size(), 0);
        save(*record);

        record = restore();
        QCOMPARE(namespacesOf(*record), (QStringList{QStringLiteral("urn:elsewhere"), m_namespaceTable.at(1)}));
        QStringList published;
        for (OpcUa_Int32 d = 0; d < record->dataSetCount(); ++d)
        {
            const QString name = Qzen::toQString(record->dataSetAt(d)->name());
            const OpcUa_PublishedDataItemsDataType* items = record->dataSetAt(d)->publishedDataItems();
            // Source is left out since it only serves to describe the reader's fields. The name
            // test sits in the loop condition, so for Source, or for a data set without published
            // items, the loop body never runs.
            for (OpcUa_Int32 i = 0; name != QLatin1String("Source") && items && i < items->NoOfPublishedData; ++i)
                published << name + QLatin1Char(' ') + Qzen::toQString(UaNodeId(items->PublishedData[i].PublishedVariable).xmlText());
        }
        // The dropped node was translated from the server's ns=1 to ns=2, while the older field
        // keeps ns=1 and with it its old meaning.
        QCOMPARE(published, (QStringList{"Values ns=2;s=Ps.Temp", "Existing ns=1;s=Old"}));
        const OpcUa_TargetVariablesDataType* targets =
            record->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0)->targetVariables();
        QVERIFY(targets);
        QCOMPARE(targets->NoOfTargetVariables, 1);
        QCOMPARE(Qzen::toQString(UaNodeId(targets->TargetVariables[0].TargetNodeId).xmlText()),
                 QStringLiteral("ns=2;s=Ps.Temp"));
    }

    // One variable dropped on a field of the reader: type checks, the default handling by access
    // level, and what apply writes.
    void targetDrop_data()
    {
        // answer is the button for the type question, and 0 means that no question may come up. An
        // empty node means the row stays without a target.
        QTest::addColumn<int>("fieldType");
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("handling");
        // Field and variable are both Int32, so nothing is asked. Temp allows writing the status,
        // so the handling starts as Disabled; Level in the next row does not and gets the last
        // usable value.
        QTest::newRow("status write") << int(OpcUaType_Int32) << "Temp" << 0 << "ns=1;s=Ps.Temp" << "Disabled";
        QTest::newRow("no status write") << int(OpcUaType_Double) << "Level" << 0 << "ns=1;s=Ps.Level"
                                         << "Last usable value";
        QTest::newRow("type mismatch ignored") << int(OpcUaType_Int32) << "Level" << int(QMessageBox::Ignore)
                                               << "ns=1;s=Ps.Level" << "Last usable value";
        QTest::newRow("type mismatch aborted") << int(OpcUaType_Int32) << "Level" << int(QMessageBox::Abort) << ""
                                               << "";
        // The element type matches here and only the rank differs: the field is a scalar, Samples
        // an array. That alone has to raise the question.
        QTest::newRow("rank mismatch aborted") << int(OpcUaType_Int32) << "Samples" << int(QMessageBox::Abort) << ""
                                               << "";
    }
    void targetDrop()
    {
        QFETCH(int, fieldType);
        QFETCH(QString, dropped);
        QFETCH(int, answer);
        QFETCH(QString, node);
        QFETCH(QString, handling);
        // Two fields, with the drop on the second one, so that a target put on the wrong row shows
        // up.
        Setup setup(m_sessions, {"x", "y"}, fieldType);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        ScriptedQuestions questions;
        if (answer != 0)
            questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("DataType or ValueRank missmatch"));
        const std::unique_ptr<QMimeData> data = dragOf(1, {variable(dropped.toLatin1().constData())});
        QVERIFY(dropOn(tree, rowPoint(tree, 1), data.get()));
        QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
        QCOMPARE(questions.pending(), 0);
        QTreeWidgetItem* row = widget.fieldItem(1);
        QCOMPARE(row->text(QzenSubDatasetWidget::ColNodeId), node);
        QCOMPARE(row->text(QzenSubDatasetWidget::ColOverride), handling);
        // The override handling can be edited only where there is a target to apply it to.
        QCOMPARE(row->data(QzenSubDatasetWidget::ColOverride, RoleOverrideEditable).toBool(), !node.isEmpty());
        QVERIFY(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        widget.apply(setup.reader);
        const OpcUa_TargetVariablesDataType* targets = setup.reader->targetVariables();
        QVERIFY(targets);
        // Rows without a node are not written: of the two fields at most the dropped one gives an
        // entry.
        QCOMPARE(targets->NoOfTargetVariables, node.isEmpty() ? 0 : 1);
        if (node.isEmpty()) return;
        QCOMPARE(Qzen::toQString(UaNodeId(targets->TargetVariables[0].TargetNodeId).xmlText()), node);
        // The text in the row corresponds to the OPC UA enumeration: Disabled is 0, last usable
        // value is 1.
        QCOMPARE(int(targets->TargetVariables[0].OverrideValueHandling), handling == QLatin1String("Disabled") ? 0 : 1);
        // A target is tied to its field by the field id and not by position, so the single entry
        // has to carry the id of Fields[1].
        QVERIFY(UaGuid(targets->TargetVariables[0].DataSetFieldId) == setup.reader->dataSetMetaData()->Fields[1].DataSetFieldId);
    }

    // Drops made back to back, each before the read of the one before answered: every row gets the
    // variable dropped on it, and on one row the drop made last wins; a look at the mirror while
    // the reads run keeps what they set for the switch back.
    void targetDropsBackToBack()
    {
        Setup setup(m_sessions, {"x", "y"}, OpcUaType_Int32);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        ScriptedQuestions questions;
        const std::unique_ptr<QMimeData> temp = dragOf(1, {variable("Temp")});
        const std::unique_ptr<QMimeData> pressure = dragOf(1, {variable("Pressure")});
        // Three drops without running the event loop between them: Temp on row 0, Pressure on row
        // 1, then Temp on row 1. The last one has to win there, in whatever order the reads come
        // back.
        QVERIFY(dropOn(tree, rowPoint(tree, 0), temp.get()));
        QVERIFY(dropOn(tree, rowPoint(tree, 1), pressure.get()));
        QVERIFY(dropOn(tree, rowPoint(tree, 1), temp.get()));
        // Index 1 shows the mirror, so the answers arrive while the target rows are not on
        // display. Going back to index 0 must show what the reads set meanwhile.
        widget.typeComboBox()->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
        widget.typeComboBox()->setCurrentIndex(0);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId), QStringLiteral("ns=1;s=Ps.Temp"));
        QCOMPARE(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId), QStringLiteral("ns=1;s=Ps.Temp"));
        // The handling has to come from the winning drop as well, not just the node: Disabled is
        // what Temp's access level gives.
        QCOMPARE(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColOverride), QStringLiteral("Disabled"));
        widget.apply(setup.reader);
        const OpcUa_TargetVariablesDataType* targets = setup.reader->targetVariables();
        QVERIFY(targets);
        // Two entries for three drops: the overtaken Pressure must not leave one behind.
        QCOMPARE(targets->NoOfTargetVariables, 2);
    }

    // A field whose DataType lies in a namespace other than 0 is compared with the variable's by
    // namespace URI: the configuration's table and the server's may give it different indices.
    void targetDropComparesDataTypesByNamespace_data()
    {
        // asked is true when the two data types are really different, which the bare index would
        // get wrong in both rows.
        QTest::addColumn<QString>("fieldNamespace");
        QTest::addColumn<bool>("asked");
        QTest::newRow("same URI, another index") << "server" << false;
        QTest::newRow("same index, another URI") << "elsewhere" << true;
    }
    void targetDropComparesDataTypesByNamespace()
    {
        QFETCH(QString, fieldNamespace);
        QFETCH(bool, asked);
        Setup setup(m_sessions, {"x"});
        // Written against another server first: the test server's namespace is the table's second entry.
        setup.record->setNamespaceArray(kestrova::test::stringList({QStringLiteral("urn:elsewhere"), m_namespaceTable.at(1)}));
        // Marks the table as settled, so the drop has to translate the server's indices into it.
        // The expected ns=2;s=Ps.Counts below shows that translation.
        setup.record->markNamespacesSet();
        OpcUa_FieldMetaData& field = setup.reader->dataSetMetaData()->Fields[0];
        // Frees what the old DataType holds; copyOut overwrites the structure without releasing
        // its former content.
        OpcUa_NodeId_Clear(&field.DataType);
        // Index 2 is the server's namespace in this table, so the type is the same as Counts has,
        // although the server calls it ns=1. Index 1 looks the same as the server's index but
        // stands for urn:elsewhere, so it is another type.
        UaNodeId(UaString("Ps.CountsType"), fieldNamespace == QLatin1String("server") ? 2 : 1).copyOut(&field.DataType);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        ScriptedQuestions questions;
        if (asked) questions.answerMessage(QMessageBox::Abort, QStringLiteral("DataType or ValueRank missmatch"));
        const std::unique_ptr<QMimeData> data = dragOf(1, {variable("Counts")});
        QVERIFY(dropOn(tree, rowPoint(tree, 0), data.get()));
        QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), asked ? 1 : 0);
        // Aborting the question leaves the row empty. Without a question the node is set,
        // translated to index 2.
        QCOMPARE(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId),
                 asked ? QString() : QStringLiteral("ns=2;s=Ps.Counts"));
    }

    // Two variables at once, or a mirror, take no drop.
    void targetDropRefused()
    {
        Setup setup(m_sessions, {"x"});
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        ScriptedQuestions questions;
        // A target row takes one variable, so a drag with two is refused already on entering,
        // without a question and without a read.
        const std::unique_ptr<QMimeData> two = dragOf(1, {variable("Temp"), variable("Pressure")});
        bool dropAccepted = true;
        QVERIFY(!dropOn(tree, rowPoint(tree, 0), two.get(), &dropAccepted));
        QVERIFY(!dropAccepted);
        QCOMPARE(widget.pendingDrops(), 0);
        QVERIFY(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());

        // With the mirror shown there are no target rows to drop on, so even a single variable is
        // refused.
        widget.typeComboBox()->setCurrentIndex(1);
        const std::unique_ptr<QMimeData> one = dragOf(1, {variable("Temp")});
        QVERIFY(!dropOn(tree, rowPoint(tree, 0), one.get(), &dropAccepted));
        QVERIFY(!dropAccepted);
        QCOMPARE(widget.pendingDrops(), 0);
    }

    // A variable whose attributes cannot be read (gone from the server, no session, or the session
    // went during the read) is not reported as a DataType mismatch that Ignore would turn into a
    // target: the user is told, and the row stays as it was.
    void targetDropOfUnreadableVariable_data()
    {
        QTest::addColumn<int>("serverId");
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<bool>("drained");
        QTest::newRow("node gone from the server") << 1 << "Missing" << false;
        QTest::newRow("server without session") << 3 << "Temp" << false;
        QTest::newRow("session gone during the read") << 1 << "Temp" << true;
    }
    void targetDropOfUnreadableVariable()
    {
        QFETCH(int, serverId);
        QFETCH(QString, dropped);
        QFETCH(bool, drained);
        Setup setup(m_sessions, {"x", "y"});
        for (unsigned int id : {1u, 2u, 3u}) setup.owner.app.addServer(id, QStringLiteral("Server %1").arg(id));
        // The second row has a target already; the drop must leave it.
        UaFieldTargetDataTypes entries;
        // A single entry for two fields: row 0 has no target, row 1 has one. The test drops on
        // both to check the empty and the filled state.
        entries.allocate(1);
        // 13 is the Value attribute in OPC UA.
        entries[0].AttributeId = 13;
        // The field id links the entry to row 1; without it the widget could not tell which field
        // the target belongs to.
        entries[0].DataSetFieldId = setup.reader->dataSetMetaData()->Fields[1].DataSetFieldId;
        psNode("Ps.Temp").copyOut(&entries[0].TargetNodeId);
        setup.reader->setTargetVariables(entries, true);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        QCOMPARE(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId), QStringLiteral("ns=1;s=Ps.Temp"));

        ScriptedQuestions questions;
        // Ignore, were the mismatch question asked, would set the target.
        questions.answerMessage(QMessageBox::Ignore);
        questions.answerMessage(QMessageBox::Ignore);
        const std::unique_ptr<QMimeData> data = dragOf(serverId, {variable(dropped.toLatin1().constData())});
        // Row and handling are noted before each drop and compared after it, which covers "stays
        // empty" for row 0 and "keeps its target" for row 1 with the same code.
        for (int row : {0, 1})
        {
            const QString before = widget.fieldItem(row)->text(QzenSubDatasetWidget::ColNodeId);
            const QString handling = widget.fieldItem(row)->text(QzenSubDatasetWidget::ColOverride);
            QVERIFY(dropOn(tree, rowPoint(tree, row), data.get()));
            // Drained on each pass, since each drop starts a read of its own.
            if (drained) QVERIFY(setup.owner.m_worker.drain(1));
            QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
            QCOMPARE(widget.fieldItem(row)->text(QzenSubDatasetWidget::ColNodeId), before);
            QCOMPARE(widget.fieldItem(row)->text(QzenSubDatasetWidget::ColOverride), handling);
            // Only row 1 has a target, so only its handling may be editable; a failed drop must
            // not switch row 0 over.
            QCOMPARE(widget.fieldItem(row)->data(QzenSubDatasetWidget::ColOverride, RoleOverrideEditable).toBool(),
                     row == 1);
        }
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 2);
        for (const ScriptedQuestions::Asked& asked : questions.asked())
        {
            // The title tells the notice apart from the mismatch question, which the untitled
            // Ignore answers would have let through.
            QCOMPARE(asked.title, QStringLiteral("Target variable not set"));
            QVERIFY2(asked.text.contains(QStringLiteral("'%1'").arg(dropped)), qPrintable(asked.text));
            QVERIFY2(asked.text.contains(QStringLiteral("Server %1").arg(serverId)), qPrintable(asked.text));
        }
        widget.apply(setup.reader);
        const OpcUa_TargetVariablesDataType* targets = setup.reader->targetVariables();
        QVERIFY(targets);
        // Only the target set up at the start is written back, still pointing to Ps.Temp.
        QCOMPARE(targets->NoOfTargetVariables, 1);
        QCOMPARE(Qzen::toQString(UaNodeId(targets->TargetVariables[0].TargetNodeId).xmlText()),
                 QStringLiteral("ns=1;s=Ps.Temp"));
    }

    // A widget closed while its drop's attributes are read: the answer goes nowhere and the reader
    // keeps its (empty) target list. The drop has bound the configuration and taken the server's
    // namespaces already.
    void targetDropOutlivedByWidget()
    {
        Setup setup(m_sessions, {"x"});
        // Held by a pointer so that the widget can be destroyed in the middle of the test, while
        // its read is under way.
        auto widget = std::make_unique<QzenSubDatasetWidget>();
        widget->load(setup.reader, setup.record.get(), &setup.owner.app);
        widget->show();
        QTreeWidget* tree = widget->treeWidget();
        ScriptedQuestions questions;
        const std::unique_ptr<QMimeData> data = dragOf(1, {variable("Temp")});
        QVERIFY(dropOn(tree, rowPoint(tree, 0), data.get()));
        // The event loop has not run since the drop, so the answer cannot have been delivered yet
        // and the widget is sure to be closed with the drop open.
        QCOMPARE(widget->pendingDrops(), 1);
        widget.reset();
        // The widget can no longer be asked, so the wait is on the worker itself. The answer of
        // the read must find no receiver and do no harm.
        QTRY_COMPARE_WITH_TIMEOUT(setup.owner.m_worker.pending(), 0, 30000);
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(setup.reader->targetVariables());
        QCOMPARE(setup.reader->targetVariables()->NoOfTargetVariables, 0);
        // Binding to the server happens in the drop event itself and not when the answer comes, so
        // it outlasts the widget.
        QVERIFY(setup.record->isServerSet());
    }

    // A drop whose attributes come back after the widget was loaded again: the rows or the target go
    // to the writer or reader the drop was made on, never to another one shown meanwhile, and a drop
    // that goes nowhere is told.
    void dropAnsweredAfterReload_data()
    {
        // published chooses between the writer's and the reader's widget, sameAgain whether the
        // second load shows the same object or another. Only with another one does the drop go
        // nowhere.
        QTest::addColumn<bool>("published");
        QTest::addColumn<bool>("sameAgain");
        QTest::newRow("published, other writer") << true << false;
        QTest::newRow("published, same writer") << true << true;
        QTest::newRow("target, other reader") << false << false;
        QTest::newRow("target, same reader") << false << true;
    }
    void dropAnsweredAfterReload()
    {
        QFETCH(bool, published);
        QFETCH(bool, sameAgain);
        Setup setup(m_sessions, {"x", "y"});
        ScriptedQuestions questions;
        const std::unique_ptr<QMimeData> data = dragOf(1, {variable("Temp")});
        if (published)
        {
            // The other writer has a data set with the one field a, so a row that strayed to it
            // would be seen in the count.
            DataSetWriter* other = setup.group->createDataSetWriter(
                "Other", true, 3, kestrova::test::addInt32DataSet(*setup.record, "Others", {"a"}));
            QzenPubDatasetWidget widget;
            widget.load(setup.writer, setup.record.get(), &setup.owner.app);
            widget.show();
            dropOn(widget.treeWidget(), QPoint(5, 5), data.get());
            // Makes sure that the load below really happens before the answer.
            QCOMPARE(widget.pendingDrops(), 1);
            if (!sameAgain)
                questions.answerMessage(QMessageBox::Ok, QStringLiteral("Variables not added"));
            // Loading rebuilds the rows, so the answer has to be matched by the writer the drop
            // was made on and not by the rows it saw.
            widget.load(sameAgain ? setup.writer : other, setup.record.get(), &setup.owner.app);
            QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
            // One row in both cases, but for different reasons: the same writer shows the added
            // Temp, the other one only its own field a.
            QCOMPARE(widget.fieldCount(), 1);
            QCOMPARE(widget.fieldItem(0)->text(QzenPubDatasetWidget::ColName),
                     sameAgain ? QStringLiteral("Temp") : QStringLiteral("a"));
            QCOMPARE(questions.asked().size(), sameAgain ? 0 : 1);
            if (!sameAgain)
                QVERIFY(questions.asked().first().text.contains(QStringLiteral("'Temp'")));
            return;
        }
        // A second reader of the same fields: its rows carry the same field ids.
        DataSetReader* other = setup.connection->readerGroupAt(0)->addDataSetReader(
            "Other", true, setup.connection->publisherId(), setup.group->entry(), setup.writer->entry(), 1000.0, 0, 0,
            setup.reader->dataSetMetaData());
        // With equal field ids in both readers, matching the answer by field id alone would set
        // the target on the wrong reader. This is the case the test is after.
        QVERIFY(other);
        UaFieldTargetDataTypes none;
        other->setTargetVariables(none, true);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        QVERIFY(dropOn(tree, rowPoint(tree, 1), data.get()));
        QCOMPARE(widget.pendingDrops(), 1);
        if (!sameAgain)
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Target variable not set"));
        widget.load(sameAgain ? setup.reader : other, setup.record.get(), &setup.owner.app);
        QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
        // On the same reader the target lands on row 1 again; the other reader's row 1 has to stay
        // empty, and the user is told about Temp.
        QCOMPARE(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId),
                 sameAgain ? QStringLiteral("ns=1;s=Ps.Temp") : QString());
        QVERIFY(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        QCOMPARE(questions.asked().size(), sameAgain ? 0 : 1);
        if (!sameAgain)
            QVERIFY(questions.asked().first().text.contains(QStringLiteral("'Temp'")));
    }

    // A later drop on the same row, made before the first drop's type question or while it is open,
    // wins; the table loaded again while the question is open takes the answer on the row of the
    // same field.
    void targetQuestionOpen_data()
    {
        // meanwhile names what happens around the first drop's question, asked is how many
        // questions come up in all, and node and handling are what row 1 must show at the end.
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("node");
        QTest::addColumn<QString>("handling");
        // The first drop is overtaken before its answer is handled, so its type question must not
        // appear at all, although Level does not fit the Int32 field.
        QTest::newRow("second drop before the answer") << "drop before" << 0 << "ns=1;s=Ps.Temp" << "Disabled";
        QTest::newRow("second drop while asked") << "drop" << 1 << "ns=1;s=Ps.Temp" << "Disabled";
        QTest::newRow("table loaded again") << "load" << 1 << "ns=1;s=Ps.Level" << "Last usable value";
    }
    void targetQuestionOpen()
    {
        QFETCH(QString, meanwhile);
        QFETCH(int, asked);
        QFETCH(QString, node);
        QFETCH(QString, handling);
        Setup setup(m_sessions, {"x", "y"}, OpcUaType_Int32);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        // Runs what happens while the question is open, then answers it from the script.
        struct Questions : ScriptedQuestions
        {
            QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) override
            {
                // The hook is taken out before it runs. It spins the event loop or loads the
                // table, and a question raised from there must not run it a second time.
                if (meanwhile) std::exchange(meanwhile, nullptr)();
                return ScriptedQuestions::message(parent, icon, title, text, buttons, defaultButton);
            }
            std::function<void()> meanwhile;
        } questions;
        if (asked) questions.answerMessage(QMessageBox::Ignore, QStringLiteral("DataType or ValueRank missmatch"));
        const std::unique_ptr<QMimeData> level = dragOf(1, {variable("Level")});
        const std::unique_ptr<QMimeData> temp = dragOf(1, {variable("Temp")});
        // Level is a Double dropped on an Int32 field, so this drop leads to the type question
        // unless a later one overtakes it.
        QVERIFY(dropOn(tree, rowPoint(tree, 1), level.get()));
        if (meanwhile == QLatin1String("drop before"))
        {
            QVERIFY(dropOn(tree, rowPoint(tree, 1), temp.get()));
            // Both reads are open, which proves that the second drop came before the first one's
            // answer.
            QCOMPARE(widget.pendingDrops(), 2);
        }
        else if (meanwhile == QLatin1String("drop"))
        {
            // The second drop's attributes arrive while the first drop's question is open.
            questions.meanwhile = [&widget, tree, &temp] {
                QVERIFY(dropOn(tree, rowPoint(tree, 1), temp.get()));
                // One pending drop remains: the first, held by its open question. The second has
                // been finished by the nested event loop, so the Ignore given afterwards meets a
                // row that already has a newer target.
                QVERIFY(QTest::qWaitFor([&widget] { return widget.pendingDrops() == 1; }, 30000));
            };
        }
        else
        {
            // The same reader is loaded again, which replaces the rows under the open question.
            // Ignore must then set Level on the new row of the same field.
            questions.meanwhile = [&widget, &setup] { widget.load(setup.reader, setup.record.get(), &setup.owner.app); };
        }
        QTRY_COMPARE_WITH_TIMEOUT(widget.pendingDrops(), 0, 30000);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), asked);
        QCOMPARE(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId), node);
        QCOMPARE(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColOverride), handling);
        QVERIFY(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        widget.apply(setup.reader);
        const OpcUa_TargetVariablesDataType* targets = setup.reader->targetVariables();
        QVERIFY(targets);
        QCOMPARE(targets->NoOfTargetVariables, 1);
        QCOMPARE(Qzen::toQString(UaNodeId(targets->TargetVariables[0].TargetNodeId).xmlText()), node);
    }

    // The configuration is read again (its readers replaced) while the server question of a target
    // drop is open: Ignore then ends the drop there; the table still shows the replaced reader, and
    // neither it nor the new one takes the target.
    void targetServerQuestionOverReload()
    {
        Setup setup(m_sessions, {"x", "y"}, OpcUaType_Int32);
        // Bound to server 1, so the drop from server 2 below raises the server question.
        setup.record->attachToServer(1);
        UaByteString blob;
        // Saved before the widget is loaded, so that reading it back gives an equal configuration
        // made of new objects.
        QVERIFY(setup.record->saveConfiguration(blob).isGood());
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        struct Questions : ScriptedQuestions
        {
            QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                                const QString& text, QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) override
            {
                // Runs the reload once, before the scripted answer is returned, so the drop goes
                // on with a reader that has since been replaced.
                if (meanwhile) std::exchange(meanwhile, nullptr)();
                return ScriptedQuestions::message(parent, icon, title, text, buttons, defaultButton);
            }
            std::function<void()> meanwhile;
        } questions;
        questions.answerMessage(QMessageBox::Ignore, QStringLiteral("Server missmatch"));
        questions.meanwhile = [&setup, &blob] {
            QVERIFY(setup.record->loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false).isGood());
        };
        const std::unique_ptr<QMimeData> temp = dragOf(2, {variable("Temp")});
        bool dropped = true;
        // The drag enter is accepted, as the question comes only with the drop. The drop itself
        // ends as refused although the answer was Ignore.
        QVERIFY(dropOn(tree, rowPoint(tree, 1), temp.get(), &dropped));
        QCOMPARE(questions.pending(), 0);
        QVERIFY(!dropped);
        // The question is part of the drop event, so no wait is needed: the drop ended without
        // starting a read.
        QCOMPARE(widget.pendingDrops(), 0);
        QVERIFY(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        // setup.reader was replaced by the reload, so the reader has to be fetched from the
        // record.
        const DataSetReader* reread = setup.record->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0);
        QVERIFY(reread->targetVariables());
        QCOMPARE(reread->targetVariables()->NoOfTargetVariables, 0);
    }

    // Variables dragged into a published data set, saved to a file, and the file's configuration
    // run by the runtime: its reader receives the published values.
    void droppedDataSetPublishes()
    {
        // A free port is picked at run time to keep clear of other programs; 0 means that none was
        // found.
        const quint16 port = freeUnicastPort();
        QVERIFY(port != 0);
        // Replaces the multicast address of Setup, so that the messages stay on this machine and
        // come straight back to the reader.
        const QByteArray url = "opc.udp://127.0.0.1:" + QByteArray::number(port);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("drops.uabinary"));
        {
            // The editor's record and widget end with this block, so the runtime below has nothing
            // but the file to go by.
            Setup setup(m_sessions);
            setup.record->setEnabled(true);
            setup.connection->setAddressUrl(url.constData());
            QzenPubDatasetWidget widget;
            widget.load(setup.writer, setup.record.get(), &setup.owner.app);
            widget.show();
            ScriptedQuestions questions;
            const std::unique_ptr<QMimeData> data = dragOf(1, {variable("Temp"), variable("Pressure")});
            dropOn(widget.treeWidget(), QPoint(5, 5), data.get());
            QTRY_COMPARE_WITH_TIMEOUT(widget.fieldCount(), 2, 30000);
            // apply must come before the reader is added: the reader is built from the data set's
            // metadata, which has the two dropped fields only from here on.
            widget.apply(setup.writer, false);
            ReaderGroup* readers = setup.connection->addReaderGroup("Readers", true, 1472);
            // The reader listens on the same connection, to the publisher id, group and writer
            // that send the data, so one runtime is both ends of the exchange.
            QVERIFY(readers->addDataSetReader("Reader", true, setup.connection->publisherId(), setup.group->entry(),
                                              setup.writer->entry(), 5000.0, 0, 0, setup.dataSet->dataSetMetaData()));
            setup.record->saveToFile(file);
            QCOMPARE(setup.record->filePath(), file);
        }
        PubSubConfiguration runtime;
        QVERIFY(runtime.loadConfiguration(Qzen::toUaString(file), true).isGood());
        QStringList published;
        const OpcUa_PublishedDataItemsDataType* items = runtime.dataSetAt(0)->publishedDataItems();
        QVERIFY(items);
        for (OpcUa_Int32 i = 0; i < items->NoOfPublishedData; ++i)
            published << Qzen::toQString(UaNodeId(items->PublishedData[i].PublishedVariable).xmlText());
        // The nodes keep ns=1, because the configuration took the server's table and the indices
        // agree on both sides.
        QCOMPARE(published, (QStringList{"ns=1;s=Ps.Temp", "ns=1;s=Ps.Pressure"}));
        QStringList namespaces;
        for (OpcUa_UInt32 i = 0; i < runtime.namespaceArray().length(); ++i)
            namespaces << Qzen::toQString(runtime.namespaceArray()[i]);
        QCOMPARE(namespaces, m_namespaceTable.mid(1));

        PubSubConnection* connection = runtime.connectionAt(0);
        DataSetWriter* writer = connection->writerGroupAt(0)->dataSetWriterAt(0);
        DataSetReader* reader = connection->readerGroupAt(0)->dataSetReaderAt(0);
        RowCollector collector;
        // The collector gets what the reader receives. The runtime holds only a pointer to it, so
        // the hook is taken off again further down.
        reader->setDataHook(&collector);
        QVERIFY(runtime.resources()->startStack().isGood());
        // One field per dropped variable; the feed below relies on this count of 2.
        QCOMPARE(writer->fieldCount(), 2u);
        size_t received = 0;
        feedUntilReceived(writer, 2, collector, 5, &received);
        // A failed check inside the helper only leaves the helper, so the test has to ask for the
        // failure and stop by itself.
        if (QTest::currentTestFailed()) return;
        QVERIFY(runtime.resources()->stopStack().isGood());
        // Taken off only after the stack has stopped, when no more data comes in, and before the
        // collector goes out of scope.
        reader->setDataHook(nullptr);
        QVERIFY2(received >= 5, QByteArray::number(qulonglong(received)).constData());
        // The second value has to be twice the first, as in 3 and 6. Fields that were swapped or
        // mixed from two messages would break this, and the check for more than 0 rules out rows
        // of default zeros.
        for (const std::vector<int>& row : collector.rows)
            QVERIFY(row.size() == 2 && row[0] > 0 && row[1] == 2 * row[0]);
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included below,
// after the class is complete.
KESTROVA_GUI_TEST_MAIN(DataSetDropTest)
#include "datasetdrop_test.moc"
