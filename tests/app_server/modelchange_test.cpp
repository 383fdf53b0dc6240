// Model change events of a server node: the subscription, GeneralModelChangeEvents and
// BaseModelChangeEvents raised by the test server, re-registration after a lost subscription and an
// automatic reconnect, and the handling of malformed event field lists.
#include "guitest.h"
#include "scriptedquestions.h"
#include "serverfixture.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzenpkistoremanager.h>
#include <opcua_memory.h>
#include <opcua_identifiers.h>
#include <project/qzenprojectmodel.h>
#include <project/qzentypecache.h>
#include <uabase/uavariant.h>
#include <uawidgets/qzenmetatypes.h>
#include <uaclient/uasession.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

#include <future>

using namespace kestrova::test;

namespace {

// The log source given to logged() where a test also checks who wrote the line.
const QString Source = QStringLiteral("AddressSpaceModel");

// Accepts every server certificate: these tests are about events.
class TrustingCheck : public QzenServerCertificateCheck
{
public:
    // Answers at once, so no connect in these tests stops at a certificate question. It must be
    // installed before the first connect.
    Answer check(const QzenServerCertificateQuestion&) override { return Trusted; }
};

struct Change {
    UaNodeId affected;
    int verb;
};

// Unpacks recorded serverModelChanged signals. Argument 0 is the project's server id, which the
// tests check on their own; arguments 1 and 2 are the node and the verb. The verb becomes an int
// so that it compares with plain numbers.
QList<Change> changes(const QSignalSpy& spy)
{
    QList<Change> result;
    for (const QList<QVariant>& args : spy)
        result.append({args.at(1).value<UaNodeId>(), int(args.at(2).value<OpcUa_Byte>())});
    return result;
}

// Event field lists built by hand, for what a real server does not send.
void setNodeId(OpcUa_Variant& field, const UaNodeId& id)
{
    UaVariant(id).copyOut(&field);
}

// Fills a variant with an array of extension objects as the stack's decoder would leave it. With
// decoded false the objects stay initialized but without a body, as if their type had not been
// understood. No entries give an array of length 0, which is not the same as a field without an
// array.
void setChanges(OpcUa_Variant& field, const QList<Change>& entries, bool decoded)
{
    field.Datatype = OpcUaType_ExtensionObject;
    field.ArrayType = OpcUa_VariantArrayType_Array;
    field.Value.Array.Length = entries.size();
    // Memory comes from the stack's allocator because the event field list that ends up owning it
    // releases it through the stack.
    auto* objects = static_cast<OpcUa_ExtensionObject*>(
        OpcUa_Memory_Alloc(OpcUa_UInt32(sizeof(OpcUa_ExtensionObject) * entries.size())));
    field.Value.Array.Value.ExtensionObjectArray = objects;
    for (int i = 0; i < entries.size(); ++i) {
        // The allocated memory is raw. Each object is initialized before the decoded check, so
        // that undecoded ones are valid as well and can be cleared later.
        OpcUa_ExtensionObject_Initialize(&objects[i]);
        if (!decoded)
            continue;
        auto* value = static_cast<OpcUa_ModelChangeStructureDataType*>(
            OpcUa_Memory_Alloc(sizeof(OpcUa_ModelChangeStructureDataType)));
        OpcUa_ModelChangeStructureDataType_Initialize(value);
        entries.at(i).affected.copyOut(&value->Affected);
        value->Verb = OpcUa_Byte(entries.at(i).verb);
        // Encoding, type and object belong together: the type tells a reader what the pointer
        // refers to and tells the stack how to free it.
        objects[i].Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        objects[i].Body.EncodeableObject.Type = &OpcUa_ModelChangeStructureDataType_EncodeableType;
        objects[i].Body.EncodeableObject.Object = value;
    }
}

} // namespace

// One server and one connected node are shared by the whole class, and Qt Test runs the functions
// in the order of their declaration. reRegisteredAfterAutomaticReconnect() replaces the server, so
// the functions after it depend on the reconnect having worked. Several functions add a second
// node to the same model, and spies on the model then see the signals of both.
class ModelChangeTest : public QObject
{
    Q_OBJECT

private:
    TestAppInterface m_app;
    TrustingCheck m_trusting;
    std::unique_ptr<TestServer> m_server;
    // Kept because the restarted server must listen on the port that m_node goes on trying.
    int m_port = 0;
    // Owned by this test object through its Qt parent; the nodes are reached through the model and
    // are not deleted here.
    QzenProjectModel* m_model = nullptr;
    QzenProjectNodeServer* m_node = nullptr;

    // Starts a server with the model change extension and any further options behind it. The error
    // text is printed here because the callers only see an empty pointer, which they have to
    // check.
    std::unique_ptr<TestServer> startServer(const std::vector<std::string>& more = {})
    {
        std::vector<std::string> options = {"--extension", KESTROVA_MODELCHANGE_EXTENSION};
        options.insert(options.end(), more.begin(), more.end());
        std::string error;
        auto server = TestServer::start(options, &error);
        if (!server)
            qWarning("%s", error.c_str());
        return server;
    }

    // Gives the id of the extension's folder, or of a node below it: "First" becomes
    // "ModelChange.First". The namespace index is looked up on each call, so m_node must know the
    // server's table; an unknown URI gives -1, which the cast would turn into 65535.
    UaNodeId folderNode(const QString& name = QString()) const
    {
        const int ns = m_node->namespaceIndex(QString::fromLatin1(TestServer::kNamespaceUri));
        return UaNodeId(UaString(name.isEmpty() ? "ModelChange" : ("ModelChange." + name).toUtf8().constData()),
            OpcUa_UInt16(ns));
    }

    static UaVariant boolean(bool value)
    {
        UaVariant result;
        result.assignBoolean(value ? OpcUa_True : OpcUa_False);
        return result;
    }

    // Calls a method of the folder through the session of m_node, also in tests about another
    // node. The call itself is synchronous, but the events it raises arrive later through the
    // event loop. Spies must therefore exist before it and their counts be waited for. True needs
    // both the service and the method's own status to be good.
    bool callMethod(const char* method, const UaVariant& argument)
    {
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput input;
        input.objectId = folderNode();
        input.methodId = folderNode(QString::fromLatin1(method));
        input.inputArguments.allocate(1);
        argument.copyOut(&input.inputArguments[0]);
        UaClientSdk::MethodCallOutput output;
        // Lifts the ban on service calls from the GUI thread for the rest of this function only.
        ServiceCallsOnGuiThreadAllowed verifying;
        return m_node->session()->call(settings, input, output).isGood() && output.status.isGood();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startApplicationPki());
        seedConnectSettings(m_app);
        QzenServerCertificateCheck::install(&m_trusting);
        m_server = startServer();
        QVERIFY(m_server);
        m_port = m_server->port();
        m_model = new QzenProjectModel(this);
        m_node = m_model->addServer(serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        m_node->connectServer(false);
        // Connecting runs in the background; the wait keeps the event loop going so that the
        // result can arrive.
        QTRY_COMPARE_WITH_TIMEOUT(m_node->connectionStatus(), QzenConnected, 30000);
        // Registered on the server's worker after the report.
        QTRY_VERIFY_WITH_TIMEOUT(m_node->hasModelChangeSubscription(), 30000);
        QVERIFY(logged(m_app, QStringLiteral("Registered for ModelChangeEvents"), Source));
    }

    void cleanupTestCase()
    {
        // The node is still null when initTestCase() failed before adding it. It is disconnected
        // while its server is still there.
        if (m_node)
            m_node->disconnectServer();
        // The installed check is a member of this object, so the application must not keep
        // pointing to it after the tests.
        QzenServerCertificateCheck::install(nullptr);
        m_server.reset();
        QzenPkiStoreManager::destroy();
    }

    // One event with three changes: three signals in the event's order, each with its verb.
    void generalModelChangeEvent()
    {
        QSignalSpy spy(m_model, &QzenProjectModel::serverModelChanged);
        QVERIFY(callMethod("Add", UaVariant(UaString("First"))));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 30000);
        const QList<Change> got = changes(spy);
        // The node First is named twice, with verbs 1 and 16, and the folder in between with 4.
        // The entries must be neither merged by node nor sorted.
        QCOMPARE(got.at(0).affected, folderNode(QStringLiteral("First")));
        QCOMPARE(got.at(0).verb, 1);
        QCOMPARE(got.at(1).affected, folderNode());
        QCOMPARE(got.at(1).verb, 4);
        QCOMPARE(got.at(2).affected, folderNode(QStringLiteral("First")));
        QCOMPARE(got.at(2).verb, 16);
        for (const QList<QVariant>& args : spy)
            QCOMPARE(args.at(0).toUInt(), m_node->projectServerId());
    }

    // Checks both sides of the source node rule: an event that counts clears the type cache and
    // announces a reload, and one from another source leaves both alone.
    void baseModelChangeEvent()
    {
        QSignalSpy spy(m_model, &QzenProjectModel::serverAddressSpaceChanged);
        QThread* emittedOn = nullptr;
        // With a direct connection the lambda runs on the thread that emits, so it records that
        // thread. A queued one would run on the receiver's thread and prove nothing.
        connect(m_node, &QzenProjectNodeServer::serverAddressSpaceChanged, this,
            [&emittedOn] { emittedOn = QThread::currentThread(); }, Qt::DirectConnection);
        // A type read before the event is cached; the event clears the cache.
        QzenTypeCache* cache = m_node->typeCache();
        const UaNodeId duration(OpcUaId_Duration, 0);
        // Read through the cache from a worker, as the application's jobs do.
        auto superType = [cache](const UaNodeId& id) {
            // The async policy forces a separate thread, and get() waits for it here, so the entry
            // is in the cache when the lambda returns.
            return std::async(std::launch::async, [cache, id] { return cache->superType(id); }).get();
        };
        QCOMPARE(superType(duration), UaNodeId(OpcUaId_Double, 0));
        QVERIFY(cache->entry(duration));
        QVERIFY(callMethod("RaiseBase", boolean(true)));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 30000);
        QCOMPARE(spy.at(0).at(0).toUInt(), m_node->projectServerId());
        // entry() only looks into the cache, so a null result shows that the event cleared what
        // was read above.
        QVERIFY(!cache->entry(duration));
        // The reload (and the type cache's clear) runs on the node's own thread.
        QCOMPARE(emittedOn, thread());
        QVERIFY(logged(m_app, QStringLiteral("Received BaseModelChangeEvent, address space and type cache will be reloaded"),
            Source));

        // Another source node changes nothing but the log.
        const QString ignored = QStringLiteral("Ignoring BaseModelChangeEvent with SourceNode '%1'")
                                    .arg(QString::fromUtf8(folderNode().xmlText().utf8Text()));
        // The first event emptied the cache, so it is filled again. Without this the last check on
        // the entry could not tell whether the ignored event left the cache alone.
        QCOMPARE(superType(duration), UaNodeId(OpcUaId_Double, 0));
        QVERIFY(callMethod("RaiseBase", boolean(false)));
        QTRY_VERIFY_WITH_TIMEOUT(logged(m_app, ignored, Source), 30000);
        // Delivers signals that may be queued behind the log line, so that an unwanted reload
        // would be counted below.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QVERIFY(cache->entry(duration));
        // The lambda holds a reference to a local variable and must not be called after this
        // function returns.
        disconnect(m_node, &QzenProjectNodeServer::serverAddressSpaceChanged, this, nullptr);
    }

    // Events of the server's own subtypes of the model change types announce changes too.
    void eventsOfTheServersOwnSubtypes()
    {
        const QString invalid = QStringLiteral("Invalid EventType value in ModelChangeEvent");
        // Earlier lines stay in the log, so the test compares counts before and after and does not
        // ask whether the line is absent.
        const int invalidBefore = loggedCount(m_app, invalid);
        QSignalSpy changed(m_model, &QzenProjectModel::serverModelChanged);
        // The argument selects the kind of event: true gives one with a list of changes, here a
        // single one, and false gives one that asks for a reload.
        QVERIFY(callMethod("RaiseOwn", boolean(true)));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        const QList<Change> got = changes(changed);
        QCOMPARE(got.at(0).affected, folderNode());
        QCOMPARE(got.at(0).verb, 4);
        QCOMPARE(changed.at(0).at(0).toUInt(), m_node->projectServerId());

        QSignalSpy reload(m_model, &QzenProjectModel::serverAddressSpaceChanged);
        QVERIFY(callMethod("RaiseOwn", boolean(false)));
        QTRY_COMPARE_WITH_TIMEOUT(reload.count(), 1, 30000);
        QCOMPARE(reload.at(0).at(0).toUInt(), m_node->projectServerId());
        QCOMPARE(loggedCount(m_app, invalid), invalidBefore);
    }

    // A namespace the server registers while the session runs, announced by a BaseModelChangeEvent:
    // after the reload the node knows its index (namespace lookups, the project's table).
    void namespaceRegisteredWhileConnected()
    {
        const QString uri = QStringLiteral("urn:kestrova:registered-later");
        const QStringList before = m_node->namespaceTable();
        QCOMPARE(m_node->namespaceIndex(uri), -1);
        // The address-space page's highlight box offers it too, the user's choice kept.
        QComboBox combo;
        // The page is declared after the box it fills, so it is destroyed first and does not
        // outlive it.
        QzenAddressSpaceModel page(m_node, &combo);
        // The box has one entry more than there are namespaces, placed in front, so namespace n is
        // at entry n + 1.
        QCOMPARE(combo.count(), before.size() + 1);
        // Entry 1 is neither the first entry nor "nothing selected", so a choice lost when the box
        // is refilled would show.
        combo.setCurrentIndex(1);
        QSignalSpy reload(m_model, &QzenProjectModel::serverAddressSpaceChanged);
        QVERIFY(callMethod("AddNamespace", UaVariant(UaString(uri.toUtf8().constData()))));
        QTRY_COMPARE_WITH_TIMEOUT(reload.count(), 1, 30000);
        // The new URI must come last and the known ones keep their indexes. With 2 namespaces
        // before, it gets index 2 and becomes entry 3 of the box, which then has 4.
        QCOMPARE(m_node->namespaceTable(), QStringList(before) << uri);
        QCOMPARE(m_node->namespaceIndex(uri), before.size());
        QCOMPARE(m_node->namespaceUri(before.size()), uri);
        QCOMPARE(combo.count(), before.size() + 2);
        QCOMPARE(combo.itemText(combo.count() - 1), QStringLiteral("%1: %2").arg(before.size()).arg(uri));
        QCOMPARE(combo.currentIndex(), 1);
    }

    // The subscription is lost while the server is away (a Bad subscription status, whose
    // re-registration cannot succeed then); after the automatic reconnect events arrive again.
    void reRegisteredAfterAutomaticReconnect()
    {
        m_server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(m_node->connectionStatus(), QzenConnectionInterrupted, 60000);
        // The report is made by hand so that the test does not depend on when the client library
        // notices the loss.
        m_node->subscriptionStatusChanged(0xFFFFFFFE, UaStatus(OpcUa_BadTimeout));
        // This must be seen before the server comes back; otherwise the later wait for a
        // subscription could be met by the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!m_node->hasModelChangeSubscription(), 30000);

        // The new server is started before the assignment destroys the old object, so the port is
        // free only because of the kill() above.
        m_server = startServer({"--port", std::to_string(m_port)});
        QVERIFY(m_server);
        // No connectServer() here: the node has to come back on its own, hence the longer
        // time-out.
        QTRY_COMPARE_WITH_TIMEOUT(m_node->connectionStatus(), QzenConnected, 90000);
        QTRY_VERIFY_WITH_TIMEOUT(m_node->hasModelChangeSubscription(), 30000);

        QSignalSpy spy(m_model, &QzenProjectModel::serverModelChanged);
        QVERIFY(callMethod("Add", UaVariant(UaString("AfterReconnect"))));
        // Exactly three signals for the one event: a subscription registered twice would report
        // each change twice.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, 30000);
        QCOMPARE(changes(spy).at(0).affected, folderNode(QStringLiteral("AfterReconnect")));
    }

    void malformedEvents_data()
    {
        // Each row describes the first of two lists: its number of fields, the EventType in field
        // 1 and the changes in field 0. An empty logLine means that the list is dropped without a
        // word.
        QTest::addColumn<int>("fields");
        QTest::addColumn<QString>("eventType"); // xml text; empty: no NodeId in the field
        QTest::addColumn<QString>("sourceNode");
        QTest::addColumn<int>("changeCount"); // -1: Changes is no array
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("signalCount");

        // The handler takes lists of exactly three fields. One too few and one too many are both
        // ignored, although the type and the changes are in order.
        QTest::newRow("two fields") << 2 << "i=2133" << "" << 1 << true << "" << 0;
        QTest::newRow("four fields") << 4 << "i=2133" << "" << 1 << true << "" << 0;
        QTest::newRow("no EventType") << 3 << "" << "" << 0 << true << "Invalid EventType value in ModelChangeEvent" << 0;
        // The number is that of the general model change type, but in namespace 1. Recognizing the
        // type by its number alone would wrongly accept it.
        QTest::newRow("EventType of another namespace")
            << 3 << "ns=1;i=2133" << "" << 0 << true << "Invalid EventType value in ModelChangeEvent" << 0;
        QTest::newRow("string EventType")
            << 3 << "s=Model" << "" << 0 << true << "Invalid EventType value in ModelChangeEvent" << 0;
        QTest::newRow("unexpected type")
            << 3 << "i=2041" << "" << 0 << true << "Unexpected EventType in ModelChangeEvent: 'i=2041'" << 0;
        QTest::newRow("refresh start") << 3 << "i=2787" << "" << 0 << true << "Received RefreshStartEvent" << 0;
        QTest::newRow("refresh end") << 3 << "i=2788" << "" << 0 << true << "Received RefreshEndEvent" << 0;
        QTest::newRow("refresh required") << 3 << "i=2789" << "" << 0 << true << "Received RefreshRequiredEvent" << 0;
        QTest::newRow("base without source")
            << 3 << "i=2132" << "" << 0 << true << "Invalid SourceNode value in BaseModelChangeEvent" << 0;
        // Without an array, with an empty one and with undecoded entries there is nothing to
        // report: no signal, no log line and no access to a missing body.
        QTest::newRow("general without changes") << 3 << "i=2133" << "" << -1 << true << "" << 0;
        QTest::newRow("general with an empty array") << 3 << "i=2133" << "" << 0 << true << "" << 0;
        QTest::newRow("general with undecoded changes") << 3 << "i=2133" << "" << 2 << false << "" << 0;
        QTest::newRow("general with two changes") << 3 << "i=2133" << "" << 2 << true
                                                  << "Received GeneralModelChangeEvent for NodeId 'ns=1;i=1'" << 2;
    }

    void malformedEvents()
    {
        QFETCH(int, fields);
        QFETCH(QString, eventType);
        QFETCH(QString, sourceNode);
        QFETCH(int, changeCount);
        QFETCH(bool, decoded);
        QFETCH(QString, logLine);
        QFETCH(int, signalCount);
        Q_UNUSED(sourceNode);

        UaEventFieldLists lists;
        lists.allocate(2);
        for (OpcUa_UInt32 k = 0; k < 2; ++k) {
            OpcUa_EventFieldList& list = lists[k];
            // The second list is well formed: it must be handled after a bad first one.
            const int count = k == 0 ? fields : 3;
            list.NoOfEventFields = count;
            // The stack's allocator again, because the lists release their fields when they go out
            // of scope. The fields are raw memory until the loop below initializes them, and those
            // not set afterwards, such as the source node, stay null.
            list.EventFields = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(OpcUa_UInt32(sizeof(OpcUa_Variant) * count)));
            for (int i = 0; i < count; ++i)
                OpcUa_Variant_Initialize(&list.EventFields[i]);
            if (k == 1) {
                // A refresh start event serves as the marker: it logs a line of its own and emits
                // no change signal, so it shows that the second list was reached without altering
                // the signal count.
                setNodeId(list.EventFields[1], UaNodeId(2787, 0));
                continue;
            }
            if (!eventType.isEmpty())
                setNodeId(list.EventFields[1], UaNodeId::parseXmlText(UaString(eventType.toUtf8().constData())));
            if (changeCount >= 0) {
                QList<Change> entries;
                // Entry i gets the id i + 1 in namespace 1 and the verb i + 1, so two changes are
                // ns=1;i=1 with 1 and ns=1;i=2 with 2. The loop at the end expects the same
                // numbers.
                for (int i = 0; i < changeCount; ++i)
                    entries.append({UaNodeId(OpcUa_UInt32(i + 1), 1), i + 1});
                setChanges(list.EventFields[0], entries, decoded);
            }
        }
        const int before = m_app.lines().size();
        QSignalSpy spy(m_node, &QzenProjectNodeServer::serverModelChanged);
        // The handler is called directly, as if the lists had come from the server.
        m_node->newEvents(0xFFFFFFFE, lists);

        // A type outside namespace 0 is looked up on the server's worker: its line comes later.
        QTRY_VERIFY_WITH_TIMEOUT(m_app.lines().size() >= before + (logLine.isEmpty() ? 1 : 2), 30000);
        QStringList lines;
        for (const auto& line : m_app.lines().mid(before))
            lines << line.text;
        // Takes out the marker's line once only. In the row "refresh start" both lists log the
        // same text, so the second copy remains and is compared with logLine.
        QVERIFY(lines.removeOne(QStringLiteral("Received RefreshStartEvent")));
        if (logLine.isEmpty())
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('|')));
        else
            QCOMPARE(lines.first(), logLine);
        QCOMPARE(spy.count(), signalCount);
        for (int i = 0; i < spy.count(); ++i) {
            QCOMPARE(spy.at(i).at(1).value<UaNodeId>(), UaNodeId(OpcUa_UInt32(i + 1), 1));
            QCOMPARE(int(spy.at(i).at(2).value<OpcUa_Byte>()), i + 1);
        }
    }

    // A server connected a second time (disconnect, connect, twice over) reports each change once.
    void reconnectedServerReportsEachChangeOnce()
    {
        QzenProjectNodeServer* node =
            m_model->addServer(serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        // Three connects with two disconnects in between, so the node is connected when the loop
        // ends. A registration left over from an earlier round would show as extra signals.
        for (int round = 0; round < 3; ++round) {
            node->connectServer(false);
            QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
            QTRY_VERIFY_WITH_TIMEOUT(node->hasModelChangeSubscription(), 30000);
            if (round < 2)
                QVERIFY(node->disconnectServer());
        }
        // The spy is on the model, which passes on the signals of every node; the server id in
        // argument 0 tells them apart.
        QSignalSpy spy(m_model, &QzenProjectModel::serverModelChanged);
        QVERIFY(callMethod("Add", UaVariant(UaString("Again"))));
        // The main node's three and the second node's three, then nothing more.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 6, 30000);
        // The second event gives late duplicates of the first one time to arrive. Two events with
        // three changes for two nodes make 12, and half of them must belong to the second node.
        QVERIFY(callMethod("Add", UaVariant(UaString("Again2"))));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 12, 30000);
        int ofNode = 0;
        for (const QList<QVariant>& args : spy)
            ofNode += args.at(0).toUInt() == node->projectServerId();
        QCOMPARE(ofNode, 6);
        QVERIFY(node->disconnectServer());
    }

    // A lost-subscription report that reaches a node after the user disconnected it (it was on its
    // way from the session's thread): the node stays unregistered, logs no failed registration, and
    // its next connect registers once.
    void lostSubscriptionReportedAfterDisconnect()
    {
        QzenProjectNodeServer* node =
            m_model->addServer(serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(node->hasModelChangeSubscription(), 30000);
        QVERIFY(node->disconnectServer());
        const QString registered = QStringLiteral("Registered for ModelChangeEvents");
        const int registeredBefore = loggedCount(m_app, registered);
        // Taken before the report, so that a failure it causes is within the lines searched at the
        // end.
        const int linesBefore = m_app.lines().size();
        node->subscriptionStatusChanged(0xFFFFFFFE, UaStatus(OpcUa_BadTimeout));
        // The next connect runs on the node's worker after the report's work.
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        // Exactly one more registration: the one of the new connect. The late report must not add
        // its own.
        QTRY_COMPARE_WITH_TIMEOUT(loggedCount(m_app, registered), registeredBefore + 1, 30000);
        QVERIFY(node->hasModelChangeSubscription());
        const QList<TestAppInterface::LogLine> lines = m_app.lines();
        for (int i = linesBefore; i < lines.size(); ++i)
            QVERIFY2(!lines.at(i).text.contains(QStringLiteral("failed")), qPrintable(lines.at(i).text));
        QVERIFY(node->disconnectServer());
    }

    // A lost subscription whose re-registration times out (the server paused past the call
    // time-out, then back) while the session stays up: events arrive again afterwards.
    void reRegistrationThatTimedOutIsMadeAgain()
    {
        QzenProjectNodeServer* node =
            m_model->addServer(serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(node->hasModelChangeSubscription(), 30000);
        // The time-out is shortened so that the paused server makes the call fail soon, and the
        // old value is put back afterwards for the tests that follow.
        const QVariant callTimeout = m_app.m_settings.value(QStringLiteral("General.CallTimeout"));
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        const QString failed = QStringLiteral("Register for ModelChangeEvents failed: createSubscription returned");
        const int failedBefore = loggedStartingWith(m_app, failed);
        // The pause has to come before the report; with a server that answers, the re-registration
        // would simply succeed.
        m_server->pause();
        node->subscriptionStatusChanged(0xFFFFFFFE, UaStatus(OpcUa_BadTimeout));
        QTRY_COMPARE_WITH_TIMEOUT(loggedStartingWith(m_app, failed), failedBefore + 1, 30000);
        m_server->resume();
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), callTimeout);
        QCOMPARE(node->connectionStatus(), QzenConnected);
        // Nothing is reported a second time here, so the node must repeat the failed registration
        // by itself.
        QTRY_VERIFY_WITH_TIMEOUT(node->hasModelChangeSubscription(), 30000);
        QSignalSpy spy(m_model, &QzenProjectModel::serverModelChanged);
        QVERIFY(callMethod("Add", UaVariant(UaString("AfterPause"))));
        // Three changes for each of the two nodes. More signals are accepted here; the exact count
        // is the matter of reconnectedServerReportsEachChangeOnce().
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 6, 30000);
        QVERIFY(node->disconnectServer());
    }

    void switchedOff()
    {
        // Set before the new node connects, and switched on again at the end for the tests that
        // follow. m_node keeps the subscription it already has.
        m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), false);
        QzenProjectNodeServer* node =
            m_model->addServer(serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        QVERIFY(!node->hasModelChangeSubscription());
        QVERIFY(node->disconnectServer());
        m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), true);
    }

    void serverWithoutEventNotifier()
    {
        // A server of its own, so the shared one keeps its event notifier. The node is
        // disconnected before this pointer goes out of scope and the server with it.
        auto server = startServer({"--extension-arg", "event-notifier=0"});
        QVERIFY(server);
        QzenProjectNodeServer* node =
            m_model->addServer(serverSetting(server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        const QString refused =
            QStringLiteral("Not able to register for ModelChangeEvents, EventNotifier not set for Server object");
        const int before = loggedCount(m_app, refused);
        node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
        // The registration runs on the worker after the connect; its refusal is logged from there.
        QTRY_COMPARE_WITH_TIMEOUT(loggedCount(m_app, refused), before + 1, 30000);
        QVERIFY(!node->hasModelChangeSubscription());
        QVERIFY(node->disconnectServer());
    }

    // A connect whose namespace table cannot be read keeps the table the project knew (it is what
    // the next save writes); a connect that reads it takes the server's.
    void unreadableNamespaceTableKeepsTheKnownOne()
    {
        // The second URI is made up for this test and the server's own is missing, so the kept
        // table and the one read from the server cannot be confused.
        const QStringList known{QStringLiteral("http://opcfoundation.org/UA/"), QStringLiteral("urn:from-the-project")};
        struct Row
        {
            bool readable;
            bool kept;
        };
        for (const Row row : {Row{false, true}, Row{true, false}}) {
            // A server for each round: the extension argument makes the namespace array unreadable
            // in the first, and the second runs without it.
            auto server = startServer(row.readable ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"--extension-arg", "namespace-array=bad"});
            QVERIFY(server);
            QzenProjectNodeServer* node =
                m_model->addServer(serverSetting(server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
            // Set before the connect, in the place of a table loaded with the project.
            node->setNamespaceTable(known);
            node->connectServer(false);
            QTRY_COMPARE_WITH_TIMEOUT(node->connectionStatus(), QzenConnected, 30000);
            if (row.kept) {
                QCOMPARE(node->namespaceTable(), known);
            } else {
                QVERIFY(node->namespaceTable().contains(QString::fromLatin1(TestServer::kNamespaceUri)));
            }
            QVERIFY(node->disconnectServer());
        }
    }
};

KESTROVA_GUI_TEST_MAIN(ModelChangeTest)
#include "modelchange_test.moc"
