// The data access model against the node-opcua test server: items added in one request, values
// arriving on their own rows while rows go, writes, disconnect and reconnect, namespace changes,
// and the subscription deleted with the model.
#include "guitest.h"
#include "hardvalues.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"
#include "withoutnumbers.h"

#include <qzendadelegate.h>
#include <qzendamodel.h>

#include <app/qzensettingkeys.h>
#include <opcua_encodeableobject.h>
#include <opcua_memory.h>
#include <opcua_types.h>
#include <app/qzentypecacheinterface.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenvariantmodel.h>

#include <QAbstractItemModelTester>
#include <QDialog>
#include <QTableView>
#include <QTreeView>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QThread>
#include <QTimeZone>
#include <QScopeGuard>
#include <QtTest>

#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <thread>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

// Data types known without a server: the built-in types, one enumeration, and a data type
// choice that answers as scripted.
class FakeTypes : public QzenTypeCacheInterface
{
public:
    static UaNodeId stateType() { return UaNodeId(OpcUa_UInt32(3001), 2); }
    int getDefinitionKind(const UaNodeId& id) override { return id == stateType() ? DefinitionKind_Enumeration : 0; }
    UaEnumDefinition getEnumDefinition(const UaNodeId& id) override
    {
        UaEnumDefinition definition;
        if (!(id == stateType()))
            return definition;
        UaEnumValue running;
        running.setName(UaString("Running"));
        running.setValue(0);
        definition.addEnumValue(running);
        return definition;
    }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId&) override { return UaOptionSetDefinition(); }
    UaStructureDefinition getStructureDefinition(const UaNodeId&) override { return UaStructureDefinition(); }
    int builtInType(const UaNodeId& id) override
    {
        if (unknownTypes || id.nsIndex() != 0 || id.identifierKind() != OpcUa_IdentifierType_Numeric)
            return 0;
        return id.numericIdentifier() <= 25 ? int(id.numericIdentifier()) : 0;
    }
    UaNodeId selectDataType(const UaNodeId& start) override
    {
        asked.append(start);
        unknownTypes = false; // the chosen type is known
        if (whileAsked)
            whileAsked();
        return choice;
    }
    // What happens while the choice is open (the event loop of a modal dialog).
    std::function<void()> whileAsked;
    bool unknownTypes = false;
    UaNodeId choice;
    QList<UaNodeId> asked;
};

class DaAppInterface : public TestAppInterface
{
public:
    FakeTypes* types = nullptr;
    QzenTypeCacheInterface* typeCacheInterface(unsigned int) const override { return types; }
    UaSession* session(unsigned int id) const override { return m_sessions.value(id, nullptr); }
    int modified = 0;
    void setProjectModified() override { ++modified; }
    QMap<unsigned int, UaSession*> m_sessions;
};

// Checks every dataChanged: on the GUI thread, inside the table, never inverted.
class RangeCheck : public QObject
{
public:
    explicit RangeCheck(QAbstractItemModel* model) : m_model(model)
    {
        connect(model, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& a, const QModelIndex& b) {
            ++emitted;
            if (QThread::currentThread() != thread())
                ++wrongThread;
            if (!a.isValid() || !b.isValid() || a.row() > b.row() || a.column() > b.column()
                || b.row() >= m_model->rowCount())
                ++badRanges;
        });
    }
    int emitted = 0;
    int wrongThread = 0;
    int badRanges = 0;

private:
    QAbstractItemModel* m_model;
};

QzenDaItem daItem(const UaNodeId& node, const QString& name)
{
    QzenDaItem item;
    item.nodeId = node;
    item.displayName = name;
    item.samplingInterval = 100;
    item.queueSize = 1;
    return item;
}

QString text(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

// One publish of Int32 values: `values[i]` for client handle `handles[i]`.
void publish(QzenDaModel& model, const QVector<quint32>& handles, const QVector<int>& values)
{
    UaMonitoredItemNotifications notifications;
    notifications.allocate(OpcUa_UInt32(handles.size()));
    for (int i = 0; i < handles.size(); ++i)
    {
        notifications[OpcUa_UInt32(i)].ClientHandle = handles.at(i);
        notifications[OpcUa_UInt32(i)].Value.Value.Datatype = OpcUaType_Int32;
        notifications[OpcUa_UInt32(i)].Value.Value.Value.Int32 = values.at(i);
    }
    model.dataChange(0, notifications, UaDiagnosticInfos());
}

int shownInt(const QzenDaModel& model, int row)
{
    const OpcUa_Variant* value = model.item(row).value.value();
    return value->Datatype == OpcUaType_Int32 ? value->Value.Int32 : -1;
}

// Rows of one node of a server without a session (nothing is requested), for values published by hand.
void addRowsWithoutSession(QzenDaModel& model, const UaNodeId& node, int count)
{
    QList<QzenDaItem> items;
    for (int i = 0; i < count; ++i)
        items.append(daItem(node, QStringLiteral("V%1").arg(i)));
    model.addItems(7, items);
}

// One turn of the event loop for the model's queued hand-over (what it posts again waits).
void oneTurn(QzenDaModel& model)
{
    QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
}

} // namespace

class DaModelTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    DaAppInterface* m_app = nullptr;
    std::unique_ptr<UaSession> m_session;
    OpcUa_UInt16 m_ns = 1;

    UaNodeId node(const char* id) const { return UaNodeId(UaString(id), m_ns); }

    // Reads the request log of the server behind `session` (m_session's when null).
    bool readRequestLog(QStringList& entries, UaSession* session = nullptr)
    {
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;  // the test reads the server's request log itself
        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("Inspect.RequestLog").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!(session ? session : m_session.get())
                 ->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics)
                 .isGood()
            || values.length() != 1)
            return false;
        const UaVariant log(values[0].Value);
        entries.clear();
        for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
            entries.append(QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text()));
        return true;
    }

    // Entries of the server's request log starting with `prefix`.
    int requests(const QString& prefix)
    {
        QStringList log;
        if (!readRequestLog(log))
            return -1;
        int count = 0;
        for (const QString& entry : log) {
            if (entry.startsWith(prefix))
                ++count;
        }
        return count;
    }

    int logged(const QString& prefix) const
    {
        int count = 0;
        for (const auto& line : m_app->lines())
        {
            if (line.text.startsWith(prefix))
                ++count;
        }
        return count;
    }

    static bool waitIdle(QzenDaModel& model)
    {
        QElapsedTimer timer;
        timer.start();
        while (!model.idle() && timer.elapsed() < 30000)
            QTest::qWait(10);
        return model.idle();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--inspect", "--extension", KESTROVA_SOURCE_DIR + "/tests/server/da_nodes.js",
                                      "--extension-arg", "da-nodes=1000"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "damodel").isGood());
    }

    void init()
    {
        m_app = new DaAppInterface;
        m_app->addServer(0, QStringLiteral("Test Server"));
        m_app->m_sessions.insert(0, m_session.get());
        m_app->m_settings.insert(QStringLiteral("DaPlugin.PublishingInterval.Default"), 100.0);
        m_app->m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        m_app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
        m_app->m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), true);
    }

    void cleanup()
    {
        delete m_app;
        m_app = nullptr;
    }

    void cleanupTestCase()
    {
        if (m_session)
        {
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    void settingsGiveTheSubscriptionCounts()
    {
        m_app->m_settings.insert(QStringLiteral("DaPlugin.PublishingInterval.Default"), 500.0);
        QzenDaModel model(m_app, false);
        QCOMPARE(model.subscriptionSettings().publishingInterval, 500.0);
        QCOMPARE(model.subscriptionSettings().lifetimeCount, 2400u);
        QCOMPARE(model.subscriptionSettings().maxKeepAliveCount, 10u);
        QzenDaModel fallback(new DaAppInterface, false);
        // Without settings the record keeps its defaults.
        QCOMPARE(fallback.subscriptionSettings().publishingInterval, 1000.0);
        QCOMPARE(fallback.subscriptionSettings().lifetimeCount, 1200u);
        QCOMPARE(fallback.subscriptionSettings().maxKeepAliveCount, 5u);
    }

    // A default publishing interval of 0 (the dialog's minimum: as fast as the server can) is asked
    // for as 0, with the fallback counts; the server revises it.
    void aDefaultPublishingIntervalOfZeroIsAskedFor()
    {
        m_app->m_settings.insert(QStringLiteral("DaPlugin.PublishingInterval.Default"), 0.0);
        QzenDaModel model(m_app, false);
        QCOMPARE(model.subscriptionSettings().publishingInterval, 0.0);
        QCOMPARE(model.subscriptionSettings().lifetimeCount, 1200u);
        QCOMPARE(model.subscriptionSettings().maxKeepAliveCount, 5u);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        QVERIFY(waitIdle(model));
        QVERIFY(model.item(0).monitoredItemId != 0);
        QCOMPARE(logged(QStringLiteral("Creating new subscription:")), 1);
        bool askedZero = false;
        for (const auto& line : m_app->lines()) {
            if (line.text.startsWith(QStringLiteral("Creating new subscription:")))
                askedZero = line.text.contains(QStringLiteral("PublishingInterval=0,"));
        }
        QVERIFY(askedZero);
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
    }

    void threeVariablesAndAnUnknownNodeInOneRequest()
    {
        const int subscriptionsBefore = requests("CreateSubscription");
        const int createsBefore = requests("CreateMonitoredItems");
        {
            QzenDaModel model(m_app, false);
            WithoutNumbers numbers(&model);
            QAbstractItemModelTester tester(&numbers, QAbstractItemModelTester::FailureReportingMode::QtTest);
            RangeCheck ranges(&model);
            model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter"), daItem(node("NoSuchNode"), "Missing"),
                               daItem(node("Dynamic.Sine"), "Sine"), daItem(node("Writable.String"), "Text")});
            QCOMPARE(model.rowCount(), 4);
            QCOMPARE(text(model, 1, QzenDaModel::StatusColumn), QStringLiteral("BadWaitingForInitialData"));
            QVERIFY(waitIdle(model));
            QCOMPARE(model.rowCount(), 3);
            QCOMPARE(requests("CreateSubscription") - subscriptionsBefore, 1);
            QCOMPARE(requests("CreateMonitoredItems") - createsBefore, 1);
            QVERIFY(logged(QStringLiteral("Item [NS1|String|NoSuchNode] failed")) == 1);

            // Values arrive with their texts.
            QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(text(model, 0, QzenDaModel::ValueColumn).toUInt() > 0, 20000);
            QTRY_COMPARE_WITH_TIMEOUT(text(model, 1, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
            QCOMPARE(model.data(model.index(0, QzenDaModel::NumberColumn)), QVariant(1));
            QCOMPARE(text(model, 0, QzenDaModel::ServerColumn), QStringLiteral("Test Server"));
            QCOMPARE(text(model, 0, QzenDaModel::NodeIdColumn), QStringLiteral("NS1|String|Dynamic.Counter"));
            QCOMPARE(text(model, 1, QzenDaModel::NameColumn), QStringLiteral("Sine"));
            QCOMPARE(text(model, 0, QzenDaModel::TypeColumn), QStringLiteral("UInt32"));
            QCOMPARE(text(model, 1, QzenDaModel::TypeColumn), QStringLiteral("Double"));
            QCOMPARE(text(model, 2, QzenDaModel::TypeColumn), QStringLiteral("String"));
            QVERIFY(text(model, 0, QzenDaModel::SourceTimeColumn).endsWith(QLatin1Char('Z')));
            QVERIFY(text(model, 0, QzenDaModel::ServerTimeColumn).endsWith(QLatin1Char('Z')));
            QVERIFY(!model.data(model.index(0, QzenDaModel::ValueColumn), Qt::ForegroundRole).isValid());
            // The editor's roles: DataType and dimension class read with the item, no server call in data().
            const QModelIndex counterValue = model.index(0, QzenDaModel::ValueColumn);
            QCOMPARE(model.data(counterValue, Qt::UserRole + 3).value<UaNodeId>(), UaNodeId(OpcUaType_UInt32, 0));
            QCOMPARE(model.data(counterValue, QzenVariantModel::DataTypeRole).value<UaNodeId>(), UaNodeId(OpcUaType_UInt32, 0));
            QCOMPARE(model.data(counterValue, Qt::UserRole + 5).toInt(), 0);
            QCOMPARE(model.data(counterValue, QzenVariantModel::ValueRole).value<UaVariant>(),
                     model.data(counterValue, Qt::UserRole).value<UaVariant>());
            QVERIFY(!model.data(model.index(0, QzenDaModel::NameColumn), Qt::UserRole + 3).isValid());
            QCOMPARE(m_app->modified, 2); // the rows added, the refused one removed
            QVERIFY(ranges.emitted > 0);
            QCOMPARE(ranges.wrongThread, 0);
            QCOMPARE(ranges.badRanges, 0);
            QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
        }
        // The model takes its subscription with it.
        QTRY_VERIFY_WITH_TIMEOUT(requests("DeleteSubscriptions") >= 1, 10000);
    }

    void tableShapeAndFlags()
    {
        QzenDaModel model(m_app, true);
        QCOMPARE(model.columnCount(), 9);
        QCOMPARE(model.headerData(8, Qt::Horizontal).toString(), QStringLiteral("Statuscode"));
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::ItemIsDropEnabled));
        m_app->m_sessions.remove(0); // disconnected rows wait
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        QVERIFY(model.idle());
        QVERIFY(!model.index(0, 9).isValid());
        QVERIFY(!model.index(0, -1).isValid());
        QVERIFY(!model.index(1, 0).isValid());
        QVERIFY(model.flags(model.index(0, 4)) & Qt::ItemIsEditable);
        QVERIFY(!(model.flags(model.index(0, 3)) & Qt::ItemIsEditable));
        // Greyed while disconnected.
        QVERIFY(model.data(model.index(0, 1), Qt::ForegroundRole).isValid());
        QCOMPARE(model.item(0).connectionStatus, int(QzenDisconnected));
        QVERIFY(!model.setData(model.index(0, 4), QStringLiteral("1"), Qt::DisplayRole));
        QVERIFY(!model.setData(model.index(0, 3), QStringLiteral("1"), Qt::EditRole));
    }

    void notificationsLandOnTheirRowsWhileRowsGo()
    {
        QzenDaModel model(m_app, false);
        WithoutNumbers numbers(&model);
        QAbstractItemModelTester tester(&numbers, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RangeCheck ranges(&model);
        QList<QzenDaItem> items;
        for (int i = 0; i < 1000; ++i)
            items.append(daItem(node(QStringLiteral("Da.%1").arg(i).toUtf8().constData()), QStringLiteral("V%1").arg(i)));
        model.addItems(0, items);
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 1000);

        auto rowIndexOk = [&model](int row, double minimum) {
            const QzenDaItem& item = model.item(row);
            const QString id = QString::fromUtf8(item.nodeId.identifierText().utf8Text()); // "Da.<i>"
            const int expected = id.mid(3).toInt();
            const UaVariant value(item.value.value());
            double v = 0;
            if (value.convertToDouble(v) != OpcUa_Good || v < minimum)
                return false;
            return qint64(v) % 100000 == expected;
        };
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (int row = 0; row < model.rowCount(); ++row)
                if (!rowIndexOk(row, 100000))
                    return false;
            return true;
        }(), 30000);

        // Rows go in the middle and at the front while values keep coming.
        QVERIFY(model.removeRows(400, 200));
        QCoreApplication::processEvents();
        QVERIFY(model.removeRows(10, 5));
        QCOMPARE(model.rowCount(), 795);
        double latest = 0;
        UaVariant(model.item(500).value.value()).convertToDouble(latest);
        // Every row takes a newer value, and each is its own node's.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (int row = 0; row < model.rowCount(); ++row)
                if (!rowIndexOk(row, latest + 100000))
                    return false;
            return true;
        }(), 30000);
        QVERIFY(waitIdle(model));
        QCOMPARE(ranges.wrongThread, 0);
        QCOMPARE(ranges.badRanges, 0);
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
        QVERIFY(requests("DeleteMonitoredItems") >= 2);
    }

    // Float and Double values show the shortest text that reads back to the same bits, in the
    // cell and in the editor's start text.
    void numbersShowTheShortestTextThatReadsBack()
    {
        QzenDaModel model(m_app, false);
        const OpcUa_Float floats[] = {0.1f, 1.0f / 3.0f, 16777216.0f, -0.0f};
        const OpcUa_Double doubles[] = {0.1, 1.0 / 3.0, 1e-300, 123456789.125};
        const int count = 8;
        addRowsWithoutSession(model, node("Da.0"), count);
        UaMonitoredItemNotifications notifications;
        notifications.allocate(count);
        for (int row = 0; row < count; ++row) {
            UaVariant value;
            if (row < 4)
                value.assignFloat(floats[row]);
            else
                value.assignDouble(doubles[row - 4]);
            notifications[OpcUa_UInt32(row)].ClientHandle = model.item(row).clientHandle;
            value.copyOut(&notifications[OpcUa_UInt32(row)].Value.Value);
        }
        model.dataChange(0, notifications, UaDiagnosticInfos());
        QTRY_COMPARE_WITH_TIMEOUT(model.pendingValues(), 0, 20000);
        QCoreApplication::processEvents();
        QCOMPARE(text(model, 0, QzenDaModel::ValueColumn), QStringLiteral("0.1"));
        QCOMPARE(text(model, 4, QzenDaModel::ValueColumn), QStringLiteral("0.1"));
        for (int row = 0; row < count; ++row) {
            for (int role : {int(Qt::DisplayRole), int(Qt::EditRole)}) {
                const QString shown = text(model, row, QzenDaModel::ValueColumn, role);
                bool ok = false;
                if (row < 4) {
                    const float back = shown.toFloat(&ok);
                    QVERIFY2(ok && std::memcmp(&back, &floats[row], sizeof back) == 0, qPrintable(shown));
                } else {
                    const double back = shown.toDouble(&ok);
                    QVERIFY2(ok && std::memcmp(&back, &doubles[row - 4], sizeof back) == 0, qPrintable(shown));
                }
            }
        }
        QCOMPARE(text(model, 5, QzenDaModel::ValueColumn), QStringLiteral("0.3333333333333333"));
    }

    // Values are handed to rows in bounded turns of the event loop: the rest waits for the next turn,
    // a newer value replaces the waiting one of its row in its place, and none is lost or goes back.
    void valuesAreHandedOverInBoundedTurns()
    {
        QzenDaModel model(m_app, false);
        addRowsWithoutSession(model, node("Da.0"), 20);
        QVector<quint32> handles;
        for (int row = 0; row < 20; ++row)
            handles.append(model.item(row).clientHandle);
        auto round = [](int r) {
            QVector<int> values;
            for (int row = 0; row < 20; ++row)
                values.append(r * 100 + row);
            return values;
        };

        model.setBatchBudget(5, 0);
        publish(model, handles, round(1));
        oneTurn(model);
        QCOMPARE(model.valuesApplied(), quint64(5));
        QCOMPARE(model.pendingValues(), 15);
        oneTurn(model);
        QCOMPARE(model.valuesApplied(), quint64(10));
        QCOMPARE(shownInt(model, 9), 109);
        QCOMPARE(shownInt(model, 10), -1);

        // Rows 10..19 still wait with round 1 and take round 2 in their places; rows 0..9 queue behind.
        publish(model, handles, round(2));
        QCOMPARE(model.pendingValues(), 20);
        oneTurn(model);
        for (int row = 10; row < 15; ++row)
            QCOMPARE(shownInt(model, row), 200 + row);
        QCOMPARE(shownInt(model, 15), -1);
        QCOMPARE(shownInt(model, 0), 100);
        for (int turn = 0; turn < 3; ++turn)
            oneTurn(model);
        QCOMPARE(model.pendingValues(), 0);
        for (int row = 0; row < 20; ++row)
            QCOMPARE(shownInt(model, row), 200 + row);

        // Publishes from another thread while the GUI thread hands over: each row's values only rise
        // and the last one of every row arrives.
        model.setBatchBudget(7, 0);
        QVector<int> lastSeen(20, 0);
        int wentBack = 0;
        connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex& a, const QModelIndex& b) {
            for (int row = a.row(); row <= b.row(); ++row)
            {
                const int v = shownInt(model, row);
                if (v < lastSeen[row])
                    ++wentBack;
                lastSeen[row] = v;
            }
        });
        std::thread publisher([&] {
            for (int r = 3; r <= 300; ++r)
                publish(model, handles, round(r));
        });
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            for (int row = 0; row < 20; ++row)
                if (shownInt(model, row) != 30000 + row)
                    return false;
            return true;
        }(), 20000);
        publisher.join();
        QCOMPARE(wentBack, 0);
        QCOMPARE(model.pendingValues(), 0);

        // A time budget ends a turn early however many values may still be taken.
        model.setBatchBudget(1000000, 1);
        QVector<quint32> many;
        QVector<int> manyValues;
        for (int i = 0; i < 20000; ++i)
        {
            many.append(handles.at(i % 20) + 1000 * quint32(i / 20 + 1)); // unknown handles
            manyValues.append(i);
        }
        publish(model, many, manyValues);
        oneTurn(model);
        QVERIFY2(model.pendingValues() > 0 && model.pendingValues() < 20000, QByteArray::number(model.pendingValues()));
        QTRY_COMPARE_WITH_TIMEOUT(model.pendingValues(), 0, 10000);
    }

    // A hand-over announces the Value and timestamp cells of the rows it changed, and the Datatype and
    // Statuscode cells only of rows whose type or status changed (the view paints what it is told).
    void aHandOverAnnouncesTheCellsThatChange()
    {
        QzenDaModel model(m_app, false);
        addRowsWithoutSession(model, node("Da.0"), 4);
        // One publish to every row: an Int32 each, row `doubleRow` a Double, row `badRow` a bad status.
        auto publishTo = [&](int value, int doubleRow, int badRow) {
            UaMonitoredItemNotifications notifications;
            notifications.allocate(4);
            for (int row = 0; row < 4; ++row) {
                OpcUa_MonitoredItemNotification& n = notifications[OpcUa_UInt32(row)];
                n.ClientHandle = model.item(row).clientHandle;
                n.Value.Value.Datatype = row == doubleRow ? OpcUaType_Double : OpcUaType_Int32;
                if (row == doubleRow)
                    n.Value.Value.Value.Double = value;
                else
                    n.Value.Value.Value.Int32 = value;
                n.Value.StatusCode = row == badRow ? OpcUa_BadTimeout : OpcUa_Good;
            }
            model.dataChange(0, notifications, UaDiagnosticInfos());
        };
        // Per column, the rows announced ("first-last"), from the signals of one hand-over.
        QSignalSpy spy(&model, &QAbstractItemModel::dataChanged);
        auto announced = [&] {
            QMap<int, QString> columns;
            for (const QList<QVariant>& signal : qAsConst(spy)) {
                const auto from = signal.at(0).toModelIndex();
                const auto to = signal.at(1).toModelIndex();
                for (int column = from.column(); column <= to.column(); ++column)
                    columns[column] += QStringLiteral("%1-%2").arg(from.row()).arg(to.row());
            }
            spy.clear();
            return columns;
        };
        using C = QzenDaModel;
        const QString all = QStringLiteral("0-3");
        publishTo(1, -1, -1);
        oneTurn(model);
        // The first values: every row gets a type.
        QCOMPARE(announced(), (QMap<int, QString>{{C::ValueColumn, all}, {C::TypeColumn, all},
            {C::SourceTimeColumn, all}, {C::ServerTimeColumn, all}}));
        publishTo(2, -1, -1);
        oneTurn(model);
        QCOMPARE(announced(), (QMap<int, QString>{{C::ValueColumn, all}, {C::SourceTimeColumn, all},
            {C::ServerTimeColumn, all}}));
        publishTo(3, 1, 2);
        oneTurn(model);
        QCOMPARE(announced(), (QMap<int, QString>{{C::ValueColumn, all}, {C::TypeColumn, QStringLiteral("1-1")},
            {C::SourceTimeColumn, all}, {C::ServerTimeColumn, all}, {C::StatusColumn, QStringLiteral("2-2")}}));
        QCOMPARE(text(model, 1, C::ValueColumn), QStringLiteral("3"));
        QVERIFY(text(model, 2, C::StatusColumn) != text(model, 0, C::StatusColumn));
        // Back to Int32 and good: both announced again.
        publishTo(4, -1, -1);
        oneTurn(model);
        QCOMPARE(announced(), (QMap<int, QString>{{C::ValueColumn, all}, {C::TypeColumn, QStringLiteral("1-1")},
            {C::SourceTimeColumn, all}, {C::ServerTimeColumn, all}, {C::StatusColumn, QStringLiteral("2-2")}}));
        // A publish whose handles match no row announces nothing.
        UaMonitoredItemNotifications foreign;
        foreign.allocate(2);
        for (OpcUa_UInt32 i = 0; i < 2; ++i) {
            foreign[i].ClientHandle = model.item(3).clientHandle + 1000 + i;
            foreign[i].Value.Value.Datatype = OpcUaType_Int32;
            foreign[i].Value.Value.Value.Int32 = 5;
        }
        model.dataChange(0, foreign, UaDiagnosticInfos());
        oneTurn(model);
        QCOMPARE(announced(), (QMap<int, QString>{}));
        QCOMPARE(text(model, 1, C::ValueColumn), QStringLiteral("4"));
    }

    // Local timestamps read as the application converts them, in zones with offsets and changes on
    // whole, half and quarter hours and in local mean time, at each change and between.
    void localTimestampsAsTheApplicationShowsThem_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
        QTest::newRow("St. John's, -3:30") << QByteArray("America/St_Johns");
        QTest::newRow("Lord Howe, half-hour change") << QByteArray("Australia/Lord_Howe");
        QTest::newRow("Kathmandu, +5:45 since 1986") << QByteArray("Asia/Kathmandu");
        QTest::newRow("UTC") << QByteArray("UTC");
    }
    void localTimestampsAsTheApplicationShowsThem()
    {
        QFETCH(QByteArray, zone);
        const QByteArray oldZone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", oldZone);
            else
                qunsetenv("TZ");
            tzset();
        });
        qputenv("TZ", zone);
        tzset();
        m_app->m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), false);

        // Milliseconds since 1970: around each change of the zone from 1890 to 2030, every 5 h 7 min
        // 13.7 s through 2026, the year 1601 (tick 0) and one before 1970.
        QVector<qint64> times = {-11644473600000LL, -11644473600000LL + 123456, -86400000LL * 365 * 40 + 4321};
        const QTimeZone tz(zone);
        QVERIFY(tz.isValid());
        const auto changes = tz.transitions(QDateTime(QDate(1890, 1, 1), QTime(0, 0), Qt::UTC),
                                            QDateTime(QDate(2030, 12, 31), QTime(0, 0), Qt::UTC));
        for (const QTimeZone::OffsetData& change : changes)
            for (qint64 step : {-900001LL, -900000LL, -450000LL, -1LL, 0LL, 1LL, 450000LL, 899999LL, 900000LL})
                times.append(change.atUtc.toMSecsSinceEpoch() + step);
        const qint64 year = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        for (qint64 at = year; at < year + 86400000LL * 365; at += 18433700)
            times.append(at);

        QzenDaModel model(m_app, true);
        model.setBatchBudget(1000000, 0);
        QList<QzenDaItem> items;
        for (int i = 0; i < times.size(); ++i)
            items.append(daItem(node("Da.0"), QString()));
        model.addItems(7, items);
        UaMonitoredItemNotifications notifications;
        notifications.allocate(OpcUa_UInt32(times.size()));
        const auto ticks = [](qint64 ms) { return (ms + 11644473600000LL) * UaDateTime::TicksPerMillisecond; };
        for (int row = 0; row < times.size(); ++row) {
            OpcUa_DataValue& value = notifications[OpcUa_UInt32(row)].Value;
            notifications[OpcUa_UInt32(row)].ClientHandle = model.item(row).clientHandle;
            value.Value.Datatype = OpcUaType_Int32;
            value.SourceTimestamp = UaDateTime(ticks(times.at(row)));
            value.ServerTimestamp = UaDateTime(ticks(times.at(row)) + 7);
        }
        model.dataChange(0, notifications, UaDiagnosticInfos());
        oneTurn(model);
        QCOMPARE(model.pendingValues(), 0);
        int wrong = 0;
        for (int row = 0; row < times.size(); ++row) {
            const QString expected = m_app->toQDateTime(UaDateTime(ticks(times.at(row)))).toString(model.timeFormat());
            for (int column : {QzenDaModel::SourceTimeColumn, QzenDaModel::ServerTimeColumn}) {
                const QString shown = text(model, row, column);
                if (shown != expected && ++wrong <= 5)
                    qWarning("%lld ms: %s, expected %s", static_cast<long long>(times.at(row)), qPrintable(shown),
                             qPrintable(expected));
            }
        }
        QCOMPARE(wrong, 0);
        QVERIFY(times.size() > 1700);
    }

    void writesOnlyWhatTheUserChanged()
    {
        QzenDaModel model(m_app, false);
        model.addItems(0, {daItem(node("Writable.Double"), "Double"), daItem(node("Dynamic.HistorizedCounter"), "Counter")});
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(text(model, 1, QzenDaModel::ValueColumn).toDouble() > 0, 20000);

        // A text write, read back through the subscription; full precision in the edit text.
        const int writesBefore = requests("Write");
        QVERIFY(model.setData(model.index(0, 4), QStringLiteral("0.1234567890123"), Qt::EditRole));
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, 4, Qt::EditRole), QStringLiteral("0.1234567890123"), 20000);
        QCOMPARE(requests("Write") - writesBefore, 1);
        QVERIFY(logged(QStringLiteral("Write to node 'NS1|String|Writable.Double' succeeded")) == 1);

        // A variant write, as the value editing delegate sends it.
        QVERIFY(model.setData(model.index(0, 4), QVariant::fromValue(UaVariant(2.5)), QzenVariantModel::ValueRole));
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, 4), QStringLiteral("2.5"), 20000);
        QCOMPARE(requests("Write") - writesBefore, 2);

        // An editor closed unchanged writes nothing, even after the value moved on.
        const QString started = text(model, 1, 4, Qt::EditRole);
        QTRY_VERIFY_WITH_TIMEOUT(text(model, 1, 4) != started, 20000);
        QVERIFY(model.setData(model.index(1, 4), started, Qt::EditRole));
        const QVariant variantStarted = model.data(model.index(0, 4), Qt::UserRole);
        QVERIFY(model.setData(model.index(0, 4), variantStarted, Qt::UserRole));
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("Write") - writesBefore, 2);

        // A refused write is logged and still reported as handled. A value the counter never holds:
        // one it holds (or held when the editor opened) is no change and writes nothing.
        QVERIFY(model.setData(model.index(1, 4), QStringLiteral("-7"), Qt::EditRole));
        QVERIFY(waitIdle(model));
        QCOMPARE(logged(QStringLiteral("Write to node 'NS1|String|Dynamic.HistorizedCounter' failed")), 1);
        // A text the type cannot take writes nothing.
        QVERIFY(!model.setData(model.index(0, 4), QStringLiteral("not a number"), Qt::EditRole));
        QCOMPARE(requests("Write") - writesBefore, 3);
    }

    // Typed text of a row without a value (Disabled here) takes the node's data type; a data type
    // that fixes no encoding asks "Select Data Type"; Cancel there writes nothing.
    void typedTextWithoutAValue()
    {
        FakeTypes types;
        m_app->types = &types;
        QzenDaModel model(m_app, false);
        QzenDaItem setpoint = daItem(node("Writable.Int32"), "Setpoint");
        setpoint.monitoringMode = 0;
        model.addItems(0, {setpoint});
        QVERIFY(waitIdle(model));
        const QModelIndex value = model.index(0, QzenDaModel::ValueColumn);
        QTRY_COMPARE_WITH_TIMEOUT(model.data(value, Qt::UserRole + 3).value<UaNodeId>(), UaNodeId(OpcUaType_Int32, 0), 20000);
        QCOMPARE(int(model.item(0).value.value()->Datatype), int(OpcUaType_Null));
        const int writesBefore = requests("Write");

        QVERIFY(model.setData(value, QStringLiteral("42"), Qt::EditRole));
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("Write") - writesBefore, 1);
        QCOMPARE(logged(QStringLiteral("Write to node 'NS1|String|Writable.Int32' succeeded")), 1);
        QVERIFY(types.asked.isEmpty());

        // A data type the cache cannot place: the user's choice decides.
        types.unknownTypes = true;
        types.choice = UaNodeId(OpcUaType_Int32, 0);
        QVERIFY(model.setData(value, QStringLiteral("43"), Qt::EditRole));
        QVERIFY(waitIdle(model));
        QCOMPARE(types.asked.size(), 1);
        QCOMPARE(types.asked.at(0), UaNodeId(OpcUaType_Int32, 0));
        QCOMPARE(requests("Write") - writesBefore, 2);

        // Cancelled: nothing is written, and the log says why.
        types.unknownTypes = true;
        types.choice = UaNodeId();
        QVERIFY(!model.setData(value, QStringLiteral("44"), Qt::EditRole));
        QVERIFY(waitIdle(model));
        QCOMPARE(types.asked.size(), 2);
        QCOMPARE(requests("Write") - writesBefore, 2);
        QCOMPARE(logged(QStringLiteral("Could not convert value '44'")), 1);
        m_app->types = nullptr;
    }

    // Rows removed while "Select Data Type" is open: the typed text goes to no other row's node.
    void rowsRemovedWhileTheDataTypeIsChosen()
    {
        FakeTypes types;
        m_app->types = &types;
        QzenDaModel model(m_app, false);
        QzenDaItem setpoint = daItem(node("Writable.Int32"), "Setpoint");
        setpoint.monitoringMode = 0;
        QzenDaItem other = daItem(node("Writable.Float"), "Other");
        other.monitoringMode = 0;
        model.addItems(0, {setpoint, other});
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 2);
        const int writesBefore = requests("Write");
        types.unknownTypes = true;
        types.choice = UaNodeId(OpcUaType_Int32, 0);
        types.whileAsked = [&model]() { model.removeRows(0, 1); };
        QVERIFY(!model.setData(model.index(0, QzenDaModel::ValueColumn), QStringLiteral("45"), Qt::EditRole));
        QVERIFY(waitIdle(model));
        QCOMPARE(types.asked.size(), 1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(requests("Write") - writesBefore, 0);
        QCOMPARE(logged(QStringLiteral("Write to node")), 0);
        QCOMPARE(logged(QStringLiteral("Node 'NS1|String|Writable.Int32' left the view before its data type was chosen")), 1);

        // A row that stayed but moved up is still written to its own node.
        model.addItems(0, {other});
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 2);
        types.unknownTypes = true;
        types.choice = UaNodeId(OpcUaType_Float, 0);
        types.whileAsked = [&model]() { model.removeRows(0, 1); };
        QVERIFY(model.setData(model.index(1, QzenDaModel::ValueColumn), QStringLiteral("46"), Qt::EditRole));
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("Write") - writesBefore, 1);
        QCOMPARE(logged(QStringLiteral("Write to node 'NS1|String|Writable.Float' succeeded")), 1);
        m_app->types = nullptr;
    }

    // The texts of names, ids, enumerations and decoded structures keep what tells them apart.
    void valueAndTypeTexts()
    {
        FakeTypes types;
        m_app->types = &types;
        QzenDaModel model(m_app, false);
        QList<QzenDaItem> items;
        for (const char* name : {"id", "name", "text", "state", "unnamed state", "states", "structure"})
            items.append(daItem(node("Any"), QString::fromLatin1(name)));
        for (int row : {3, 4, 5})
            items[row].dataType = FakeTypes::stateType();
        model.addItems(7, items);
        UaMonitoredItemNotifications notifications;
        notifications.allocate(7);
        const auto put = [&](int row, const UaVariant& v) {
            notifications[OpcUa_UInt32(row)].ClientHandle = model.item(row).clientHandle;
            v.copyOut(&notifications[OpcUa_UInt32(row)].Value.Value);
        };
        put(0, UaVariant(UaNodeId(UaString("Pump"), 2)));
        UaVariant v;
        v.assignQualifiedName(UaQualifiedName(UaString("Temperature"), 3));
        put(1, v);
        v.assignLocalizedText(UaLocalizedText(UaString("de-CH"), UaString("Wert")));
        put(2, v);
        put(3, UaVariant(OpcUa_Int32(0)));
        put(4, UaVariant(OpcUa_Int32(7)));
        UaInt32Array states;
        states.allocate(2);
        v.assignInt32Array(states);
        put(5, v);
        {
            OpcUa_ExtensionObject* object = nullptr;
            OpcUa_Variant& raw = notifications[6].Value.Value;
            notifications[6].ClientHandle = model.item(6).clientHandle;
            raw.Datatype = OpcUaType_ExtensionObject;
            raw.ArrayType = OpcUa_VariantArrayType_Scalar;
            object = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
            OpcUa_ExtensionObject_Initialize(object);
            OpcUa_Void* body = nullptr;
            QVERIFY(OpcUa_IsGood(OpcUa_EncodeableObject_CreateExtension(&OpcUa_EUInformation_EncodeableType, object, &body)));
            raw.Value.ExtensionObject = object;
        }
        model.dataChange(0, notifications, UaDiagnosticInfos());
        QTRY_COMPARE_WITH_TIMEOUT(int(model.item(6).value.value()->Datatype), int(OpcUaType_ExtensionObject), 20000);
        const struct
        {
            int row;
            const char* value;
            const char* type;
        } rows[] = {{0, "2|String|Pump", "NodeId"}, {1, "3, \"Temperature\"", "QualifiedName"},
            {2, "\"de-CH\", \"Wert\"", "LocalizedText"}, {3, "0 (Running)", "Int32"}, {4, "7 ()", "Int32"},
            {5, "Double click to display value", "Int32"},
            {6, "Double click to display value", "ExtensionObject - EUInformation"}};
        for (const auto& r : rows)
        {
            QCOMPARE(text(model, r.row, QzenDaModel::ValueColumn), QString::fromUtf8(r.value));
            QCOMPARE(text(model, r.row, QzenDaModel::TypeColumn), QString::fromUtf8(r.type));
        }
        // The edit text of an enumeration stays the number the editor converts back.
        QCOMPARE(text(model, 3, QzenDaModel::ValueColumn, Qt::EditRole), QStringLiteral("0"));
        m_app->types = nullptr;
    }

    // The edit text of the largest Floats given back, as a text editor closed unchanged gives
    // it: taken as the same value, so nothing is written and no conversion error is logged.
    void largestFloatEditTextsTakenBack()
    {
        QzenDaModel model(m_app, false);
        const OpcUa_Float values[] = {std::numeric_limits<OpcUa_Float>::max(), std::numeric_limits<OpcUa_Float>::lowest()};
        QList<QzenDaItem> items;
        for (int row = 0; row < 2; ++row)
        {
            QzenDaItem item = daItem(node("Writable.Float"), QStringLiteral("Float %1").arg(row));
            item.monitoringMode = 0; // the values come from the test, not from the server
            items.append(item);
        }
        model.addItems(0, items);
        QVERIFY(waitIdle(model));
        UaMonitoredItemNotifications notifications;
        notifications.allocate(2);
        for (int row = 0; row < 2; ++row)
        {
            notifications[OpcUa_UInt32(row)].ClientHandle = model.item(row).clientHandle;
            UaVariant value;
            value.assignFloat(values[row]);
            value.copyOut(&notifications[OpcUa_UInt32(row)].Value.Value);
        }
        model.dataChange(0, notifications, UaDiagnosticInfos());
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 1, QzenDaModel::ValueColumn), QStringLiteral("-3.4028235e+38"), 20000);
        QCOMPARE(text(model, 0, QzenDaModel::ValueColumn), QStringLiteral("3.4028235e+38"));
        const int writesBefore = requests("Write");
        for (int row = 0; row < 2; ++row)
        {
            const QModelIndex cell = model.index(row, QzenDaModel::ValueColumn);
            QVERIFY(model.setData(cell, text(model, row, QzenDaModel::ValueColumn, Qt::EditRole), Qt::EditRole));
        }
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("Write") - writesBefore, 0);
        QCOMPARE(logged(QStringLiteral("Could not convert")), 0);
    }

    // Opening a value's editor in the table and closing it without edits (a dialog accepted)
    // writes nothing, whatever the value.
    void aLookNeverWrites()
    {
        QzenDaModel model(m_app, false);
        QList<QzenDaItem> items;
        const QVector<HardValue> values = hardValues();
        for (const HardValue& hard : values)
        {
            QzenDaItem row = daItem(node("Writable.String"), QString::fromLatin1(hard.name));
            row.monitoringMode = 0; // the values come from the test, not from the server
            items.append(row);
        }
        model.addItems(0, items);
        QVERIFY(waitIdle(model));
        UaMonitoredItemNotifications notifications;
        notifications.allocate(OpcUa_UInt32(values.size()));
        for (int row = 0; row < values.size(); ++row)
        {
            notifications[OpcUa_UInt32(row)].ClientHandle = model.item(row).clientHandle;
            values.at(row).value.copyOut(&notifications[OpcUa_UInt32(row)].Value.Value);
        }
        model.dataChange(0, notifications, UaDiagnosticInfos());
        const int last = values.size() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(sameBits(UaVariant(model.item(last).value.value()), values.at(last).value), 20000);
        const int writesBefore = requests("Write");
        QTableView view;
        view.setModel(&model);
        QzenDaDelegate delegate(&view);
        for (int row = 0; row < values.size(); ++row)
        {
            const QModelIndex cell = model.index(row, QzenDaModel::ValueColumn);
            QVERIFY2(sameBits(model.data(cell, Qt::UserRole).value<UaVariant>(), values.at(row).value), values.at(row).name);
            QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), cell);
            QVERIFY2(editor, values.at(row).name);
            if (auto* dialog = qobject_cast<QDialog*>(editor))
                dialog->accept();
            delegate.setModelData(editor, &model, cell);
            delete editor;
        }
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("Write") - writesBefore, 0);
        QCOMPARE(logged(QStringLiteral("Could not convert")), 0);
    }

    // Node ids in a value's "..." dialog show their identifier type by name at the first look, with
    // the server's real type cache that read nothing before the item was added: of a NodeId[]
    // variable, and of a BaseDataType variable whose value is a NodeId[].
    void nodeIdValuesShowIdentifierTypesByName_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("byHand");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("NodeId[] variable") << QStringLiteral("Array.NodeId") << false
                                           << QStringList{QStringLiteral("IdentifierType=0 (Numeric)"),
                                                  QStringLiteral("IdentifierType=0 (Numeric)")};
        QTest::newRow("BaseDataType holding NodeId[]") << QStringLiteral("Scalar.Variant") << true
                                                       << QStringList{QStringLiteral("IdentifierType=0 (Numeric)"),
                                                              QStringLiteral("IdentifierType=1 (String)")};
    }
    void nodeIdValuesShowIdentifierTypesByName()
    {
        QFETCH(QString, node);
        QFETCH(bool, byHand);
        QFETCH(QStringList, rows);
        struct RealTypes : DaAppInterface
        {
            std::shared_ptr<QzenTypeCacheInterface> real;
            QzenTypeCacheInterface* typeCacheInterface(unsigned int) const override { return real.get(); }
            std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int) const override { return real; }
        };
        // The application registers this when it makes its first server node.
        static const bool converter = QMetaType::registerConverter<QzenTypeCacheInterface*, QzenDataTypeSource*>(
            [](QzenTypeCacheInterface* types) -> QzenDataTypeSource* { return types; });
        Q_UNUSED(converter);
        RealTypes app;
        app.real.reset(QzenTypeCacheInterface::create(m_session.get(), 0));
        app.addServer(0, QStringLiteral("Test Server"));
        app.m_sessions.insert(0, m_session.get());
        app.m_settings = m_app->m_settings;
        QzenDaModel model(&app, false);
        QzenDaItem row = daItem(this->node(node.toUtf8().constData()), QStringLiteral("X"));
        if (byHand)
            row.monitoringMode = 0; // the value comes from the test
        model.addItems(0, {row});
        QVERIFY(waitIdle(model));
        if (byHand) {
            UaMonitoredItemNotifications notifications;
            notifications.allocate(1);
            notifications[0].ClientHandle = model.item(0).clientHandle;
            UaNodeIdArray ids;
            ids.allocate(2);
            UaNodeId(7, 0).copyOut(&ids[0]);
            UaNodeId(UaString("x"), 2).copyOut(&ids[1]);
            ids.copyToVariant(notifications[0].Value.Value);
            model.dataChange(0, notifications, UaDiagnosticInfos());
        }
        QTRY_COMPARE_WITH_TIMEOUT(UaVariant(model.item(0).value.value()).dimensionKind(), 1, 20000);
        QTableView view;
        view.setModel(&model);
        QzenDaDelegate delegate(&view);
        std::unique_ptr<QWidget> editor(delegate.createEditor(view.viewport(), QStyleOptionViewItem(),
            model.index(0, QzenDaModel::ValueColumn)));
        auto* tree = editor ? editor->findChild<QTreeView*>() : nullptr;
        QVERIFY(tree);
        QAbstractItemModel* shown = tree->model();
        QStringList seen;
        const QModelIndex array = shown->index(0, 0);
        for (int e = 0; e < shown->rowCount(array); ++e) {
            const QModelIndex element = shown->index(e, 0, array);
            for (int f = 0; f < shown->rowCount(element); ++f)
                if (shown->index(f, 0, element).data().toString() == QLatin1String("IdentifierType"))
                    seen << QStringLiteral("IdentifierType=") + shown->index(f, 1, element).data().toString();
        }
        QCOMPARE(seen, rows);
    }

    void disconnectAndReconnect()
    {
        QzenDaModel model(m_app, false);
        WithoutNumbers numbers(&model);
        QAbstractItemModelTester tester(&numbers, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter"), daItem(node("Dynamic.Sine"), "Sine")});
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
        const int deletesBefore = requests("DeleteSubscriptions");
        const int createsBefore = requests("CreateMonitoredItems");

        model.sessionStatusChanged(0, QzenDisconnected, NamespaceMap());
        QCOMPARE(model.item(0).monitoredItemId, 0u);
        QVERIFY(model.data(model.index(0, 1), Qt::ForegroundRole).isValid());
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("DeleteSubscriptions") - deletesBefore, 1);

        model.sessionStatusChanged(0, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("CreateMonitoredItems") - createsBefore, 1);
        QVERIFY(model.item(0).monitoredItemId != 0);
        QCOMPARE(model.item(0).connectionStatus, int(QzenConnected));
        const QString value = text(model, 0, 4);
        QTRY_VERIFY_WITH_TIMEOUT(text(model, 0, 4) != value && text(model, 0, 8) == QStringLiteral("Good"), 20000);

        // A changed namespace table: rows of a namespace the map lacks go, the others follow it.
        model.addItems(0, {daItem(UaNodeId(2258, 0), "CurrentTime")});
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 3);
        NamespaceMap map;
        map.insert(0, 0);
        model.sessionStatusChanged(0, QzenConnected, map);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(text(model, 0, 2), QStringLiteral("NS0|Numeric|2258"));
        QCOMPARE(logged(QStringLiteral("Can't find namespace of node NS1|String|Dynamic.Counter")), 1);
        QVERIFY(waitIdle(model));

        // Status 1 and 4 colour the rows, their status reads as a communication error.
        model.sessionStatusChanged(0, QzenConnectionInterrupted, NamespaceMap());
        QCOMPARE(model.data(model.index(0, 1), Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QCOMPARE(text(model, 0, 8), QStringLiteral("BadCommunicationError"));
    }

    // A status comes again before the work of the one before ended (a session that drops and comes
    // back): one subscription deleted, one monitored item created per row, and values come.
    void statusAgainWhileWorking_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<int>("creates");
        QTest::addColumn<int>("deletes");
        QTest::newRow("disconnected twice") << QList<int>{QzenDisconnected, QzenDisconnected} << 0 << 1;
        QTest::newRow("connected twice") << QList<int>{QzenDisconnected, QzenConnected, QzenConnected} << 1 << 1;
        QTest::newRow("interrupted and back") << QList<int>{QzenDisconnected, QzenConnected,
                                                            QzenConnectionInterrupted, QzenConnected} << 1 << 1;
    }
    void statusAgainWhileWorking()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(int, creates);
        QFETCH(int, deletes);
        QzenDaModel model(m_app, false);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter"), daItem(node("Dynamic.Sine"), "Sine")});
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 1, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
        const int deletesBefore = requests("DeleteSubscriptions");
        const int createsBefore = requests("CreateMonitoredItems");
        for (int status : statuses) model.sessionStatusChanged(0, QzenConnectionStatus(status), NamespaceMap());
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("DeleteSubscriptions") - deletesBefore, deletes);
        QCOMPARE(requests("CreateMonitoredItems") - createsBefore, creates);
        QCOMPARE(model.rowCount(), 2);
        if (statuses.last() != QzenConnected) return;
        for (int row = 0; row < 2; ++row)
        {
            QVERIFY(model.item(row).monitoredItemId != 0);
            const QString value = text(model, row, 4);
            QTRY_VERIFY_WITH_TIMEOUT(text(model, row, 4) != value, 20000);
        }
    }

    // Writes queued behind a call that hangs on a silent server: closing the view and removing the
    // server each wait for the worker a bounded time, not for every queued call in turn.
    void closeAndServerRemovalWhileTheServerIsSilent_data()
    {
        QTest::addColumn<bool>("close");
        QTest::newRow("view closed") << true;
        QTest::newRow("server removed") << false;
    }

    void closeAndServerRemovalWhileTheServerIsSilent()
    {
        QFETCH(bool, close);
        constexpr int kCallTimeout = 1000;
        constexpr int kQueued = 12;
        // Generous for the loads; the short one only for the writes held by the silent server.
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        auto model = std::make_unique<QzenDaModel>(m_app, false);
        model->addItems(0, {daItem(node("Writable.Double"), "Double")});
        QVERIFY(waitIdle(*model));
        QTRY_COMPARE_WITH_TIMEOUT(text(*model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 30000);
        const int writesBefore = requests("Write");
        QVERIFY(writesBefore >= 0);
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), kCallTimeout);
        m_server->pause();
        for (int i = 0; i < kQueued; ++i)
            QVERIFY(model->setData(model->index(0, QzenDaModel::ValueColumn), QString::number(1000 + i), Qt::EditRole));
        if (close)
            model.reset();
        else
            model->serverRemoved(0);
        m_server->resume();
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        if (model) {
            QCOMPARE(model->rowCount(), 0);
            QVERIFY(waitIdle(*model));
        }
        // The session answers again before the next test.
        QTRY_VERIFY_WITH_TIMEOUT(requests("Read") >= 0, 30000);
        // The wait was bounded, not one call time-out per queued write: of the queued writes only
        // those begun within it reached the server (the running one and perhaps the next); none
        // was sent after the view went.
        const int writes = requests("Write") - writesBefore;
        QVERIFY2(writes < kQueued / 2, QByteArray::number(writes));
    }

    // A create job still running when the model goes (the model's bounded waits gave up on it)
    // ends on the subscription state it shares, not on the freed model (AddressSanitizer), and
    // deletes the subscription it made for nobody.
    void aCreateRunningPastTheModelEndsOnItsOwnState()
    {
        // The job keeps the call time-out it was posted with.
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        const int deletesBefore = requests("DeleteSubscriptions");
        QVERIFY(deletesBefore >= 0);
        auto model = std::make_unique<QzenDaModel>(m_app, false);
        m_server->pause();
        model->addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 1000);
        model.reset();
        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(requests("DeleteSubscriptions") > deletesBefore, 60000);
    }

    void monitoringParametersAndModes()
    {
        QzenDaModel model(m_app, false);
        m_app->m_sessions.remove(0);
        model.addItems(0, {daItem(node("Dynamic.Sine"), "Pending")});
        m_app->m_sessions.insert(0, m_session.get());
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter"), daItem(node("Dynamic.Sine"), "Sine")});
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 1, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
        // Rows added by hand say whether their server's subscription was found or made, and each
        // item its request and the server's answer (detail lines).
        QCOMPARE(logged(QStringLiteral("No subscription available for ServerId 0")), 1);
        QCOMPARE(logged(QStringLiteral("Created subscription for ServerId 0")), 1);
        QCOMPARE(logged(QStringLiteral("Revised values: LifeTimeCount=")), 1);
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Dynamic.Counter]: SamplingInterval=100, QueueSize=1")), 1);
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Dynamic.Counter] succeeded : RevisedSamplingInterval=")), 1);

        QzenDaItem parameters;
        parameters.samplingInterval = 500;
        parameters.queueSize = 3;
        parameters.discardOldest = false;
        parameters.hasFilter = true;
        parameters.deadbandType = 1;
        parameters.deadbandValue = 2;
        const int modifiesBefore = requests("ModifyMonitoredItems");
        model.setMonitoringParameters({0, 1, 2}, parameters);
        // The pending row takes them at once.
        QCOMPARE(model.item(0).samplingInterval, 500.0);
        QVERIFY(model.item(0).hasFilter);
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("ModifyMonitoredItems") - modifiesBefore, 1);
        for (int row : {1, 2})
        {
            QCOMPARE(model.item(row).samplingInterval, 500.0);
            QCOMPARE(model.item(row).queueSize, 3u);
            QVERIFY(!model.item(row).discardOldest);
            QCOMPARE(model.item(row).deadbandValue, 2.0);
        }
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Dynamic.Counter] succeeded: RevisedQueueSize=3")), 1);
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Dynamic.Sine] succeeded: RevisedQueueSize=3")), 1);

        model.setMonitoringMode({0, 2}, 0);
        QCOMPARE(model.item(0).monitoringMode, 0);
        QVERIFY(waitIdle(model));
        QCOMPARE(model.item(2).monitoringMode, 0);
        QCOMPARE(model.item(1).monitoringMode, 2);
        QCOMPARE(logged(QStringLiteral("Set MonitoringMode succeeded")), 1);
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Dynamic.Sine] succeeded [ret = Good]")), 1);

        model.setPublishingEnabled(false);
        UaClientSdk::SubscriptionParameters settings = model.subscriptionSettings();
        settings.maxKeepAliveCount = 7;
        model.setSubscriptionSettings(settings);
        QVERIFY(waitIdle(model));
        QCOMPARE(logged(QStringLiteral("Set PublishingMode of subscription id=")), 1);
        bool disabled = false;
        for (const auto& line : m_app->lines())
            disabled = disabled || (line.text.startsWith(QStringLiteral("Set PublishingMode of subscription id="))
                                       && line.text.endsWith(QStringLiteral(": PublishingEnabled=false")));
        QVERIFY(disabled);
        QCOMPARE(logged(QStringLiteral("Revised values: LifeTimeCount=")), 2);

        // Each removed item's deletion is reported with its node.
        model.removeRows(1, 1);
        QVERIFY(waitIdle(model));
        QCOMPARE(logged(QStringLiteral("Item 'NS1|String|Dynamic.Counter' succeeded [ret = Good]")), 1);
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
    }

    // Settings given to a row while its CreateMonitoredItems is on its way (which asked for the
    // former ones) reach the server once the item exists.
    void changesWhileTheItemIsBeingCreatedAreSent()
    {
        QzenDaModel model(m_app, false);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter"), daItem(node("Dynamic.Sine"), "Sine")});
        QCOMPARE(model.item(0).monitoredItemId, 0u); // the create's answer waits for the event loop
        const int modifiesBefore = requests("ModifyMonitoredItems");
        const int modesBefore = requests("SetMonitoringMode");
        QzenDaItem parameters;
        parameters.samplingInterval = 500;
        parameters.queueSize = 3;
        parameters.discardOldest = false;
        model.setMonitoringParameters({0}, parameters);
        model.setMonitoringMode({1}, 1);
        QCOMPARE(model.item(0).queueSize, 3u);
        QCOMPARE(model.item(1).monitoringMode, 1);
        QVERIFY(waitIdle(model));
        QVERIFY(model.item(0).monitoredItemId != 0 && model.item(1).monitoredItemId != 0);
        QCOMPARE(requests("ModifyMonitoredItems") - modifiesBefore, 1);
        QCOMPARE(requests("SetMonitoringMode") - modesBefore, 1);
        QCOMPARE(model.item(0).queueSize, 3u);
        QCOMPARE(model.item(0).samplingInterval, 500.0);
        QVERIFY(!model.item(0).discardOldest);
        QCOMPARE(model.item(1).monitoringMode, 1);
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Dynamic.Counter] succeeded: RevisedQueueSize=3")), 1);
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Dynamic.Sine] succeeded [ret = Good]")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
    }

    // A row removed while the server has not yet answered its create: the item made for it is
    // deleted on the server once the answer comes, the other row keeps its own.
    void aRowRemovedBeforeItsCreateWasAnsweredLeavesNoItem()
    {
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        QzenDaModel model(m_app, false);
        const int deletesBefore = requests("DeleteMonitoredItems");
        QVERIFY(deletesBefore >= 0);
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter"), daItem(node("Dynamic.Sine"), "Sine")});
        QVERIFY(model.removeRows(0, 1));
        QCOMPARE(model.rowCount(), 1);
        resume.dismiss();
        m_server->resume();
        QVERIFY(waitIdle(model));
        QVERIFY(model.item(0).monitoredItemId != 0);
        QCOMPARE(model.item(0).displayName, QStringLiteral("Sine"));
        QTRY_COMPARE_WITH_TIMEOUT(requests("DeleteMonitoredItems") - deletesBefore, 1, 20000);
    }

    void aBrokenSubscriptionIsRebuiltOnTheGuiThread()
    {
        QzenDaModel model(m_app, false);
        WithoutNumbers numbers(&model);
        QAbstractItemModelTester tester(&numbers, QAbstractItemModelTester::FailureReportingMode::QtTest);
        RangeCheck ranges(&model);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
        const quint32 firstId = model.item(0).monitoredItemId;
        const int createsBefore = requests("CreateSubscription");
        const int deletesBefore = requests("DeleteSubscriptions");

        // Reported on an SDK thread: Uncertain is only logged, an unknown handle changes nothing.
        std::thread([&model] {
            model.subscriptionStatusChanged(0, UaStatus(OpcUa_UncertainNoCommunicationLastUsableValue));
            model.subscriptionStatusChanged(77, UaStatus(OpcUa_BadTimeout));
        }).join();
        QCoreApplication::processEvents();
        QVERIFY(waitIdle(model));
        QCOMPARE(model.item(0).monitoredItemId, firstId);

        std::thread([&model] { model.subscriptionStatusChanged(0, UaStatus(OpcUa_BadTimeout)); }).join();
        QCoreApplication::processEvents(); // the report reaches the GUI thread
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("DeleteSubscriptions") - deletesBefore, 1);
        QCOMPARE(requests("CreateSubscription") - createsBefore, 1);
        QVERIFY(model.item(0).monitoredItemId != 0);
        const QString value = text(model, 0, QzenDaModel::ValueColumn);
        QTRY_VERIFY_WITH_TIMEOUT(text(model, 0, QzenDaModel::ValueColumn) != value, 20000);
        QCOMPARE(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"));
        QCOMPARE(ranges.wrongThread, 0);
        QCOMPARE(ranges.badRanges, 0);
    }

    // New subscription settings reach every server as the user set them: the values one server
    // revised are not the next server's request, nor the model's settings.
    void eachServerIsAskedForTheUsersSettings()
    {
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test connects its own session
        UaSession second;
        QVERIFY(connectPlainSession(second, m_server->endpointUrl(), "dasettings").isGood());
        m_app->m_sessions.insert(4, &second);
        const auto guard = qScopeGuard([&] {
            m_app->m_sessions.remove(4);
            ServiceSettings settings;
            second.disconnect(settings, OpcUa_True);
        });
        QzenDaModel model(m_app, false);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        model.addItems(4, {daItem(node("Dynamic.Sine"), "Sine")});
        QVERIFY(waitIdle(model));
        UaClientSdk::SubscriptionParameters settings = model.subscriptionSettings();
        settings.maxKeepAliveCount = 20;
        settings.lifetimeCount = 10; // below three keep-alives: every server revises it
        const int linesBefore = m_app->lines().size();
        model.setSubscriptionSettings(settings);
        QVERIFY(waitIdle(model));
        QStringList requested;
        QStringList revised;
        for (const auto& line : m_app->lines().mid(linesBefore)) {
            if (line.text.startsWith(QStringLiteral("Modifying subscription id=")))
                requested << line.text.section(QLatin1Char(':'), 1);
            if (line.text.startsWith(QStringLiteral("Revised values: ")))
                revised << line.text;
        }
        QCOMPARE(requested.size(), 2);
        QCOMPARE(revised.size(), 2);
        for (const QString& request : requested)
            QVERIFY2(request.startsWith(QStringLiteral(" LifeTimeCount=10, MaxKeepAliveCount=20,")), qPrintable(request));
        QVERIFY2(!revised.first().startsWith(QStringLiteral("Revised values: LifeTimeCount=10,")), qPrintable(revised.first()));
        QCOMPARE(model.subscriptionSettings().lifetimeCount, 10u);
    }

    void aSubscriptionTheSessionKeepsOutlivesTheModelSafely()
    {
        // The test connects, drops and reconnects its own session on this thread.
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        UaSession session;
        QVERIFY(connectPlainSession(session, m_server->endpointUrl(), "dakeep").isGood());
        m_app->m_sessions.insert(4, &session);
        {
            QzenDaModel model(m_app, false);
            model.addItems(4, {daItem(node("Dynamic.Counter"), "Counter")});
            QVERIFY(waitIdle(model));
            QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
            // The session goes without deleting its subscriptions; it refuses the model's deletion.
            ServiceSettings settings;
            QVERIFY(session.disconnect(settings, OpcUa_False).isGood());
            model.sessionStatusChanged(4, QzenDisconnected, NamespaceMap());
            QVERIFY(waitIdle(model));
            QCOMPARE(logged(QStringLiteral("Deleting subscription failed")), 1);
        }
        // The model is gone; the subscription its session kept must not call into freed memory.
        QCOMPARE(logged(QStringLiteral("Deleting subscription failed")), 2);
        QVERIFY(connectPlainSession(session, m_server->endpointUrl(), "dakeep").isGood());
        m_app->m_sessions.remove(4);
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }

    // Uncertain and Bad values show their status, Bad ones in red; a percent deadband is taken for
    // an AnalogItem with its EURange and refused for a variable without one (that row goes).
    void qualitiesAndPercentDeadband()
    {
        QzenDaModel model(m_app, false);
        QzenDaItem analog = daItem(node("Da.Analog"), "Analog");
        analog.hasFilter = true;
        analog.deadbandType = 2; // Percent
        analog.deadbandValue = 10;
        QzenDaItem plain = analog;
        plain.nodeId = node("Da.0");
        model.addItems(0, {daItem(node("Da.Quality"), "Quality"), plain, analog});
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.item(1).nodeId, node("Da.Analog"));
        QVERIFY(model.item(1).hasFilter);
        QCOMPARE(logged(QStringLiteral("Item [NS1|String|Da.0] failed")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 1, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);

        struct Case
        {
            quint32 code;
            const char* status;
            bool red;
        };
        const Case cases[] = {
            {OpcUa_UncertainLastUsableValue, "UncertainLastUsableValue", false},
            {OpcUa_BadSensorFailure, "BadSensorFailure", true},
            {OpcUa_Good, "Good", false},
        };
        for (const Case& c : cases)
        {
            {
                kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test sets the quality itself
                ServiceSettings settings;
                UaWriteValues values;
                values.allocate(1);
                node("Da.SetQuality").copyOut(&values[0].NodeId);
                values[0].AttributeId = 13;
                UaVariant(OpcUa_UInt32(c.code)).copyOut(&values[0].Value.Value);
                UaStatusCodeArray results;
                UaDiagnosticInfos diagnostics;
                QVERIFY(m_session->write(settings, values, results, diagnostics).isGood());
                QCOMPARE(results.length(), 1u);
                QCOMPARE(results[0], OpcUa_StatusCode(OpcUa_Good));
            }
            QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QLatin1String(c.status), 20000);
            const QVariant colour = model.data(model.index(0, QzenDaModel::ValueColumn), Qt::ForegroundRole);
            QCOMPARE(colour.isValid() && colour.value<QColor>() == QColor(Qt::red), c.red);
            QVERIFY(!model.data(model.index(0, QzenDaModel::NameColumn), Qt::ForegroundRole).isValid());
        }
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
    }

    // More rows than one CreateMonitoredItems takes: calls of at most 1,000 on one subscription, every
    // row monitored once with its own id; rows added later are requested alone.
    void manyRowsAreRequestedInBoundedCalls()
    {
        const int subscriptionsBefore = requests("CreateSubscription");
        const int fullBefore = requests("CreateMonitoredItems 1000");
        const int partBefore = requests("CreateMonitoredItems 500");
        const int oneBefore = requests("CreateMonitoredItems 1") - fullBefore;
        QzenDaModel model(m_app, false);
        RangeCheck ranges(&model);
        QList<QzenDaItem> items;
        for (int i = 0; i < 2500; ++i)
            items.append(daItem(node(qPrintable(QStringLiteral("Da.%1").arg(i % 1000))), QStringLiteral("V%1").arg(i)));
        model.addItems(0, items);
        QVERIFY(waitIdle(model));
        model.addItems(0, {daItem(node("Da.7"), QStringLiteral("Again"))});
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 2501);
        QCOMPARE(requests("CreateSubscription") - subscriptionsBefore, 1);
        QCOMPARE(requests("CreateMonitoredItems 1000") - fullBefore, 2);
        QCOMPARE(requests("CreateMonitoredItems 500") - partBefore, 1);
        QCOMPARE(requests("CreateMonitoredItems 1") - requests("CreateMonitoredItems 1000") - oneBefore, 1);
        QSet<quint32> ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            QVERIFY(model.item(row).monitoredItemId != 0);
            QVERIFY(!model.item(row).requested);
            QCOMPARE(model.item(row).dataType, UaNodeId(OpcUaType_Double, 0));
            ids.insert(model.item(row).monitoredItemId);
        }
        QCOMPARE(ids.size(), model.rowCount());
        QCOMPARE(model.item(2500).displayName, QStringLiteral("Again"));
        QCOMPARE(ranges.badRanges, 0);
        QTRY_VERIFY_WITH_TIMEOUT(model.valuesApplied() >= 2501, 30000);
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
    }

    // A CreateMonitoredItems request the server answers with a fault, of 2,500 rows asked in calls of
    // 1,000: with no per-call limit the second call fails whole; with 400 a call the session made in
    // parts fails at its second part and keeps the items of its first. Failed rows stay, show why, and
    // are asked again with the next request: every row ends monitored once, and the server holds
    // exactly one item per row.
    void aFailedCreateIsRetriedWithTheNextRequest_data()
    {
        QTest::addColumn<int>("perCall");
        QTest::addColumn<int>("failingRequest");
        QTest::addColumn<int>("firstFailed");
        QTest::addColumn<int>("endFailed");
        QTest::addColumn<int>("failedItems");
        QTest::newRow("whole call") << 0 << 2 << 1000 << 2000 << 1000;
        QTest::newRow("later part of a call") << 400 << 5 << 1400 << 2000 << 400;
    }

    void aFailedCreateIsRetriedWithTheNextRequest()
    {
        QFETCH(int, perCall);
        QFETCH(int, failingRequest);
        QFETCH(int, firstFailed);
        QFETCH(int, endFailed);
        QFETCH(int, failedItems);
        std::vector<std::string> options
            = {"--inspect", "--extension", KESTROVA_SOURCE_DIR + "/tests/uaclient_subscription/live_server.js"};
        if (perCall > 0)
            options.insert(options.end(), {"--max-monitored-items-per-call", std::to_string(perCall)});
        std::string error;
        std::unique_ptr<TestServer> server = TestServer::start(options, &error);
        QVERIFY2(server, error.c_str());
        auto session = std::make_unique<UaSession>();
        auto disconnect = qScopeGuard([&session] {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
            ServiceSettings settings;
            session->disconnect(settings, OpcUa_True);
        });
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(connectPlainSession(*session, server->endpointUrl(), "damodelfail").isGood());
            ServiceSettings settings;
            MethodCallInput call;
            call.objectId = node("Live");
            call.methodId = node("Live.FailCreateMonitoredItems");
            call.inputArguments.allocate(1);
            call.inputArguments[0].Datatype = OpcUaType_UInt32;
            call.inputArguments[0].Value.UInt32 = OpcUa_UInt32(failingRequest);
            MethodCallOutput output;
            QVERIFY(session->call(settings, call, output).isGood());
        }
        m_app->addServer(1, QStringLiteral("Failing Server"));
        m_app->m_sessions.insert(1, session.get());

        QzenDaModel model(m_app, false);
        QList<QzenDaItem> items;
        for (int i = 0; i < 2500; ++i)
            items.append(daItem(node("Writable.Double"), QStringLiteral("V%1").arg(i)));
        model.addItems(1, items);
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 2500);
        QCOMPARE(logged(QStringLiteral("CreateMonitoredItems failed [ret = BadInternalError]")), 1);
        QSet<quint32> ids;
        for (int row = 0; row < model.rowCount(); ++row) {
            const QzenDaItem& item = model.item(row);
            QVERIFY(!item.requested);
            if (row >= firstFailed && row < endFailed) {
                QCOMPARE(item.monitoredItemId, 0u);
                QCOMPARE(text(model, row, QzenDaModel::StatusColumn), QStringLiteral("BadInternalError"));
            } else {
                QVERIFY2(item.monitoredItemId != 0, qPrintable(QString::number(row)));
                ids.insert(item.monitoredItemId);
            }
        }
        QCOMPARE(ids.size(), 2500 - (endFailed - firstFailed));

        // The next request takes the failed rows along.
        model.addItems(1, {daItem(node("Writable.Double"), QStringLiteral("Later"))});
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 2501);
        ids.clear();
        for (int row = 0; row < model.rowCount(); ++row) {
            QVERIFY2(model.item(row).monitoredItemId != 0, qPrintable(QString::number(row)));
            QVERIFY(!model.item(row).requested);
            QCOMPARE(
                model.item(row).displayName, row < 2500 ? QStringLiteral("V%1").arg(row) : QStringLiteral("Later"));
            ids.insert(model.item(row).monitoredItemId);
        }
        QCOMPARE(ids.size(), 2501);
        QStringList log;
        QVERIFY(readRequestLog(log, session.get()));
        int asked = 0;
        for (const QString& entry : log) {
            if (entry.startsWith(QLatin1String("CreateMonitoredItems ")))
                asked += entry.section(QLatin1Char(' '), 1, 1).toInt();
        }
        QCOMPARE(asked - failedItems, 2501);
        QCOMPARE(log.filter(QRegularExpression(QStringLiteral("^DeleteMonitoredItems "))).size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(model.valuesApplied() >= 2501, 30000);
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
        model.serverRemoved(1);
        QVERIFY(waitIdle(model));
    }

    // A server that refuses the subscription (it takes one only, another view holds it): the rows
    // stay and show why, the log names the refused call only, and the next connect creates them.
    void aRefusedSubscriptionKeepsTheRows()
    {
        std::string error;
        std::unique_ptr<TestServer> server = TestServer::start({"--inspect", "--max-subscriptions", "1"}, &error);
        QVERIFY2(server, error.c_str());
        auto session = std::make_unique<UaSession>();
        auto disconnect = qScopeGuard([&session] {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
            ServiceSettings settings;
            session->disconnect(settings, OpcUa_True);
        });
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(connectPlainSession(*session, server->endpointUrl(), "darefused").isGood());
        }
        m_app->addServer(2, QStringLiteral("Small Server"));
        m_app->m_sessions.insert(2, session.get());
        auto holder = std::make_unique<QzenDaModel>(m_app, false);
        holder->addItems(2, {daItem(node("Dynamic.Counter"), "Held")});
        QVERIFY(waitIdle(*holder));
        QVERIFY(holder->item(0).monitoredItemId != 0);

        QzenDaModel model(m_app, false);
        model.addItems(2, {daItem(node("Dynamic.Counter"), "Counter"), daItem(node("Dynamic.Sine"), "Sine")});
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(model.item(row).monitoredItemId, 0u);
            QCOMPARE(text(model, row, QzenDaModel::StatusColumn), QStringLiteral("BadTooManySubscriptions"));
        }
        QCOMPARE(logged(QStringLiteral("CreateSubscription failed [ret = BadTooManySubscriptions]")), 1);
        QCOMPARE(logged(QStringLiteral("CreateMonitoredItems failed")), 0);

        holder.reset();
        model.sessionStatusChanged(2, QzenConnected, NamespaceMap());
        QVERIFY(waitIdle(model));
        for (int row = 0; row < 2; ++row)
            QVERIFY(model.item(row).monitoredItemId != 0);
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 1, QzenDaModel::StatusColumn), QStringLiteral("Good"), 20000);
        model.serverRemoved(2);
        QVERIFY(waitIdle(model));
        m_app->m_sessions.remove(2);
    }

    void lastRowOfAServerDeletesItsSubscription()
    {
        QzenDaModel model(m_app, false);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        QVERIFY(waitIdle(model));
        const int deletesBefore = requests("DeleteSubscriptions");
        model.serverRemoved(0);
        QCOMPARE(model.rowCount(), 0);
        QVERIFY(waitIdle(model));
        QCOMPARE(requests("DeleteSubscriptions") - deletesBefore, 1);
    }

    // A server removed while its worker hangs in a call: the subscription's deletion queued behind
    // that call is dropped with the server's work. The subscription still names the model's callback
    // in the session: the model deletes it when it ends (its server's session is still there), not
    // freeing the callback the session's keep-alives go to.
    void aDeletionDroppedAtAServerRemovalEndsWithTheModel()
    {
        // Generous for the loads; the write posted below keeps it, and hangs until the server resumes.
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        auto model = std::make_unique<QzenDaModel>(m_app, false);
        model->addItems(0, {daItem(node("Writable.Double"), "Double")});
        QVERIFY(waitIdle(*model));
        QTRY_COMPARE_WITH_TIMEOUT(text(*model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 30000);
        const int deletesBefore = requests("DeleteSubscriptions");
        QVERIFY(deletesBefore >= 0);
        const int callsBefore = serviceCallsOffGuiThread();
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        // Another value than the shown one: an unchanged value is not written.
        const double written = text(*model, 0, QzenDaModel::ValueColumn).toDouble() + 1;
        QVERIFY(model->setData(model->index(0, QzenDaModel::ValueColumn), QString::number(written), Qt::EditRole));
        // The write is on its way to the paused server (work not begun yet would be dropped).
        QVERIFY(QTest::qWaitFor([callsBefore] { return serviceCallsOffGuiThread() > callsBefore; }, 30000));
        // The removal waits for the worker this long only: the deletion stays queued behind the write.
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 500);
        model->serverRemoved(0);
        QCOMPARE(model->rowCount(), 0);
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        resume.dismiss();
        m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(requests("Read") >= 0, 60000);
        QCOMPARE(requests("DeleteSubscriptions"), deletesBefore);

        model.reset();
        QTRY_COMPARE_WITH_TIMEOUT(requests("DeleteSubscriptions") - deletesBefore, 1, 60000);
        QCOMPARE(QzenDaModel::guiThreadServiceCalls(), 0);
    }
    // A set-mode or modify that timed out while the server was silent reaches it late: what the row shows and
    // what the server's item does agree once the server answers again.
    void aTimedOutChangeLeavesRowAndServerAlike_data()
    {
        QTest::addColumn<bool>("mode");
        QTest::newRow("monitoring mode") << true;
        QTest::newRow("parameters") << false;
    }

    void aTimedOutChangeLeavesRowAndServerAlike()
    {
        QFETCH(bool, mode);
        const QString service = mode ? QStringLiteral("SetMonitoringMode") : QStringLiteral("ModifyMonitoredItems");
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        QzenDaModel model(m_app, false);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 30000);
        const int callsBefore = requests(service);
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 1000);
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        const double interval = model.item(0).samplingInterval;
        QzenDaItem parameters = model.item(0);
        parameters.samplingInterval = 2000;
        if (mode)
            model.setMonitoringMode({0}, 0);
        else
            model.setMonitoringParameters({0}, parameters);
        QVERIFY(waitIdle(model));
        resume.dismiss();
        m_server->resume();
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(requests("Read") >= 0, 30000);
        QVERIFY(waitIdle(model));
        // The late call, then what the row still shows (Reporting, the former interval).
        QCOMPARE(model.item(0).monitoringMode, 2);
        QCOMPARE(model.item(0).samplingInterval, interval);
        QCOMPARE(requests(service) - callsBefore, 2);
    }
    // A second mode change made before the first timed out, and answered: the server is not asked
    // again for the former mode behind it.
    void aLaterModeChangeIsNotUndone()
    {
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        QzenDaModel model(m_app, false);
        model.addItems(0, {daItem(node("Dynamic.Counter"), "Counter")});
        QVERIFY(waitIdle(model));
        QTRY_COMPARE_WITH_TIMEOUT(text(model, 0, QzenDaModel::StatusColumn), QStringLiteral("Good"), 30000);
        const int modesBefore = requests("SetMonitoringMode");
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        // Each call keeps the time-out it was made with: the first gives up, the second waits.
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 1000);
        model.setMonitoringMode({0}, 0);
        m_app->m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 60000);
        model.setMonitoringMode({0}, 1);
        QTRY_COMPARE_WITH_TIMEOUT(logged(QStringLiteral("Set MonitoringMode failed")), 1, 30000);
        resume.dismiss();
        m_server->resume();
        QVERIFY(waitIdle(model));
        QCOMPARE(model.item(0).monitoringMode, 1);
        QCOMPARE(requests("SetMonitoringMode") - modesBefore, 2);
    }
};

KESTROVA_GUI_TEST_MAIN(DaModelTest)
#include "damodel_test.moc"
