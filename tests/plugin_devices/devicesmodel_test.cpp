// The devices view's models against the test server's DI gateway: kinds of the gateway's types and
// their cache, the tree with paged browsing, equal display names and a failing Browse, and the
// parameters table with edits, a partly refused Write and Cancel.
#include "guitest.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzendeviceslog.h>
#include <qzendevicesmodel.h>
#include <qzendevicesplugin.h>
#include <qzenparametersmodel.h>

#include <app/qzentypecacheinterface.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenmodeldelegate.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <memory>
#include <thread>

#include <atomic>
#include <new>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

class DevicesAppInterface : public TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override
    {
        return id == 0 ? m_session : nullptr;
    }
    std::atomic_bool m_outOfMemory{false};
    QzenTypeCacheInterface* typeCacheInterface(unsigned int id) const override
    {
        return id == 0 ? m_types.get() : nullptr;
    }
    std::shared_ptr<QzenTypeCacheInterface> typeCacheShare(unsigned int id) const override
    {
        // Out of memory on a worker, as a hostile server's answer can bring it about.
        if (m_outOfMemory && QThread::currentThread() != qApp->thread())
            throw std::bad_alloc();
        return id == 0 ? m_types : nullptr;
    }
    UaSession* m_session = nullptr;
    std::shared_ptr<QzenTypeCacheInterface> m_types;
};

QString utf8(const UaString& value)
{
    return QString::fromUtf8(value.utf8Text());
}

} // namespace

class DevicesModelTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    std::unique_ptr<DevicesAppInterface> m_app;
    OpcUa_UInt16 m_di = 0;

    UaNodeId gw(const char* id) const { return UaNodeId(UaString(id), 1); }

    // The gateway's request log.
    QStringList requestLog()
    {
        ServiceCallsOnGuiThreadAllowed direct; // the test reads the fixture itself
        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        gw("Gw.Log").copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        QStringList entries;
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return {QStringLiteral("read failed")};
        const UaVariant log(values[0].Value);
        for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
            entries.append(utf8(log.arrayElement(OpcUa_UInt32(i)).displayText()));
        return entries;
    }

    // Entries starting with `prefix` added to the log after `before` entries.
    int countSince(int before, const QString& prefix)
    {
        const QStringList log = requestLog();
        int count = 0;
        for (int i = before; i < log.size(); ++i)
            count += log.at(i).startsWith(prefix) ? 1 : 0;
        return count;
    }

    void failNextBrowses(int count)
    {
        ServiceCallsOnGuiThreadAllowed direct;
        ServiceSettings settings;
        UaWriteValues values;
        values.allocate(1);
        gw("Gw.FailBrowses").copyOut(&values[0].NodeId);
        values[0].AttributeId = 13;
        UaVariant(OpcUa_Int32(count)).copyOut(&values[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        QVERIFY(m_session->write(settings, values, results, diagnostics).isGood());
        QCOMPARE(results.length(), OpcUa_UInt32(1));
        QVERIFY(OpcUa_IsGood(results[0]));
    }

    // Classification blocks on service calls, so it runs off the GUI thread.
    int kindOnWorker(QzenDevicesTypeKinds& kinds, const UaNodeId& type)
    {
        int kind = -1;
        std::thread worker([&] { kind = kinds.kind(m_session.get(), 0, m_di, type); });
        worker.join();
        return kind;
    }

    int logged(const QString& part) const
    {
        int count = 0;
        for (const auto& line : m_app->lines())
            count += line.text.contains(part) ? 1 : 0;
        return count;
    }

    static bool waitIdle(QzenDevicesModel& model)
    {
        for (int i = 0; i < 3000 && !model.idle(); ++i)
            QTest::qWait(10);
        return model.idle();
    }

    QStringList childNames(const QzenDevicesModel& model, const QModelIndex& parent) const
    {
        QStringList names;
        for (int row = 0; row < model.rowCount(parent); ++row)
            names.append(model.data(model.index(row, 0, parent)).toString());
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "devicesmodel").isGood());
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i) {
            if (utf8(UaString(table[i])) == QLatin1String("http://opcfoundation.org/UA/DI/"))
                m_di = OpcUa_UInt16(i);
        }
        QVERIFY(m_di > 0);
    }

    void init()
    {
        m_app = std::make_unique<DevicesAppInterface>();
        m_app->addServer(0, QStringLiteral("Gateway"));
        m_app->m_session = m_session.get();
        m_app->m_types.reset(QzenTypeCacheInterface::create(m_session.get(), 0));
        m_app->m_settings.insert(QStringLiteral("General.BrowseTimeout"), 10000);
        m_app->m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), 0);
        m_app->m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), -1);
    }

    void cleanup() { m_app.reset(); }

    void cleanupTestCase()
    {
        if (m_session) {
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    void typeKinds_data()
    {
        QTest::addColumn<QString>("type"); // "Gw.*" in the server's namespace, or a DI numeric id
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("browses"); // on the first classification
        QTest::newRow("device subtype") << "Gw.PumpType" << 5 << 1;
        QTest::newRow("two levels below DeviceType") << "Gw.BigPumpType" << 5 << 2;
        QTest::newRow("topology element") << "Gw.ModuleType" << 1 << 1;
        QTest::newRow("functional group") << "Gw.GroupType" << 2 << 1;
        QTest::newRow("configurable object type") << "1004" << 0 << 1;
        QTest::newRow("other") << "Gw.OtherType" << 0 << 1;
        QTest::newRow("DeviceType itself") << "1002" << 5 << 0;
        QTest::newRow("supertype cycle") << "Gw.LoopTypeA" << 0 << 2;
        QTest::newRow("two supertypes") << "Gw.TwoParentsType" << 0 << 1;
    }

    void typeKinds()
    {
        QFETCH(QString, type);
        QFETCH(int, kind);
        QFETCH(int, browses);
        bool numeric = false;
        const uint id = type.toUInt(&numeric);
        const UaNodeId typeId = numeric ? UaNodeId(id, m_di) : gw(type.toUtf8().constData());
        QzenDevicesTypeKinds kinds;
        int before = requestLog().size();
        QCOMPARE(kindOnWorker(kinds, typeId), kind);
        QCOMPARE(countSince(before, QStringLiteral("Browse ")), browses);
        // The second classification is answered from the cache.
        before = requestLog().size();
        QCOMPARE(kindOnWorker(kinds, typeId), kind);
        QCOMPARE(countSince(before, QStringLiteral("Browse ")), 0);
    }

    void unexpectedSupertypesAreLogged()
    {
        QzenDevicesTypeKinds kinds;
        QCOMPARE(kindOnWorker(kinds, gw("Gw.TwoParentsType")), 0);
        QCOMPARE(logged(QStringLiteral("One reference was expected, but more were returned")), 1);
        QCOMPARE(kindOnWorker(kinds, gw("Gw.LoopTypeA")), 0);
        QCOMPARE(logged(QStringLiteral("cycle")), 1);
        QzenDevicesTypeKinds noSession;
        int kind = -1;
        std::thread worker([&] { kind = noSession.kind(nullptr, 0, m_di, gw("Gw.PumpType")); });
        worker.join();
        QCOMPARE(kind, 0);
        QCOMPARE(logged(QStringLiteral("Session invalid.")), 1);
        QVERIFY(!noSession.isCached(0, gw("Gw.PumpType")));
    }

    void failedBrowseIsNotCached()
    {
        QzenDevicesTypeKinds kinds;
        failNextBrowses(1);
        QCOMPARE(kindOnWorker(kinds, gw("Gw.PumpType")), 0);
        QCOMPARE(logged(QStringLiteral("Browse on NodeId")), 1);
        QVERIFY(!kinds.isCached(0, gw("Gw.PumpType")));
        QCOMPARE(kindOnWorker(kinds, gw("Gw.PumpType")), 5);
        QVERIFY(kinds.isCached(0, gw("Gw.PumpType")));
    }

    void pagedDeviceSet_data()
    {
        QTest::addColumn<int>("maxBrowseNext");
        QTest::addColumn<int>("fetches");
        QTest::addColumn<int>("releases");
        QTest::addColumn<QStringList>("names");
        const QStringList all{"Configurable", "Module", "Pump", "Pump"};
        // DeviceSet's references: DeviceFeatures (no DI role), Pump, Pump, Module, Configurable, Other, Loop.
        QTest::newRow("-1 follows all") << -1 << 6 << 0 << all;
        QTest::newRow("0 still allows one") << 0 << 1 << 1 << QStringList{"Pump"};
        QTest::newRow("1") << 1 << 1 << 1 << QStringList{"Pump"};
        QTest::newRow("2") << 2 << 2 << 1 << QStringList{"Pump", "Pump"};
    }

    // Kinds are kept by node id: when the server's namespace indexes change, or its id goes (a
    // project closed: the next one numbers its servers from the start again), what was known of
    // it would classify another server's types.
    void kindsGoWithTheServersIndexes()
    {
        QzenDevicesPlugin plugin;
        QzenDevicesTypeKinds& kinds = plugin.typeKinds();
        const UaNodeId pump = gw("Gw.PumpType");
        QCOMPARE(kindOnWorker(kinds, pump), 5);
        plugin.sessionStatusChanged(0, QzenConnected, NamespaceMap()); // the same table
        QVERIFY(kinds.isCached(0, pump));
        plugin.sessionStatusChanged(0, QzenConnected, NamespaceMap{{1, 2}});
        QVERIFY(!kinds.isCached(0, pump));
        QCOMPARE(kindOnWorker(kinds, pump), 5);
        plugin.serverRemoved(7);
        QVERIFY(kinds.isCached(0, pump));
        plugin.serverRemoved(0);
        QVERIFY(!kinds.isCached(0, pump));
    }

    void pagedDeviceSet()
    {
        QFETCH(int, maxBrowseNext);
        QFETCH(int, fetches);
        QFETCH(int, releases);
        QFETCH(QStringList, names);
        m_app->m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), 1);
        m_app->m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), maxBrowseNext);
        QzenDevicesTypeKinds kinds;
        QzenDevicesModel model(m_app.get(), &kinds, 0, m_di, 65535);
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex deviceSet = model.index(0, 0);
        QCOMPARE(model.data(deviceSet).toString(), QStringLiteral("DeviceSet"));
        QVERIFY(model.hasChildren(deviceSet));
        QVERIFY(model.canFetchMore(deviceSet));
        const int before = requestLog().size();
        model.fetchMore(deviceSet);
        QVERIFY(!model.canFetchMore(deviceSet)); // no second browse while one runs
        QVERIFY(waitIdle(model));
        QCOMPARE(childNames(model, deviceSet), names);
        QCOMPARE(countSince(before, QStringLiteral("BrowseNext fetch")), fetches);
        QCOMPARE(countSince(before, QStringLiteral("BrowseNext release")), releases);
        QCOMPARE(logged(QStringLiteral("'General.MaxBrowseNextCalls'")), releases);
        QVERIFY(!model.canFetchMore(deviceSet));
        // Both devices named "Pump" are there, by node id.
        const int pump = names.indexOf(QStringLiteral("Pump"));
        QCOMPARE(model.nodeId(model.index(pump, 0, deviceSet)), gw("Gw.Pump1"));
        if (names.count(QStringLiteral("Pump")) == 2)
            QCOMPARE(model.nodeId(model.index(pump + 1, 0, deviceSet)), gw("Gw.Pump2"));
        QCOMPARE(model.kind(model.index(pump, 0, deviceSet)), int(QzenDevicesModel::TopologyElement));

        // The tester then walks the tree, fetching every level as its rows come.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(waitIdle(model));
        QCOMPARE(childNames(model, deviceSet), names);
    }

    void levelsAndRebrowse()
    {
        QzenDevicesTypeKinds kinds;
        QzenDevicesModel model(m_app.get(), &kinds, 0, m_di, 65535);
        const QModelIndex deviceSet = model.index(0, 0);
        model.fetchMore(deviceSet);
        QVERIFY(waitIdle(model));
        const int moduleRow = childNames(model, deviceSet).indexOf(QStringLiteral("Module"));
        const QModelIndex module = model.index(moduleRow, 0, deviceSet);
        QCOMPARE(model.kind(model.index(0, 0, deviceSet)), int(QzenDevicesModel::ConfigurableObject));
        model.fetchMore(module);
        QVERIFY(waitIdle(model));
        QCOMPARE(childNames(model, module), (QStringList{"Config", "Slot", "Slot"}));
        const QModelIndex pump = model.index(childNames(model, deviceSet).indexOf(QStringLiteral("Pump")), 0, deviceSet);
        model.fetchMore(pump);
        QVERIFY(waitIdle(model));
        // ParameterSet and MethodSet (DI browse names, plain objects) get no item.
        QCOMPARE(childNames(model, pump), QStringList{"Group"});
        QCOMPARE(model.kind(model.index(0, 0, pump)), int(QzenDevicesModel::FunctionalGroup));

        // Rebrowse replaces the children; a second one costs no type lookups.
        const int before = requestLog().size();
        model.browse(deviceSet);
        QVERIFY(waitIdle(model));
        QCOMPARE(childNames(model, deviceSet), (QStringList{"Configurable", "Module", "Pump", "Pump"}));
        QCOMPARE(countSince(before, QStringLiteral("Browse ")), 1);
    }

    void failedBrowseKeepsItemExpandable()
    {
        QzenDevicesTypeKinds kinds;
        QzenDevicesModel model(m_app.get(), &kinds, 0, m_di, 65535);
        const QModelIndex deviceSet = model.index(0, 0);
        failNextBrowses(1);
        model.fetchMore(deviceSet);
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(deviceSet), 0);
        QCOMPARE(logged(QStringLiteral("Browse on NodeId")), 1);
        QVERIFY(model.hasChildren(deviceSet));
        QVERIFY(model.canFetchMore(deviceSet));
        model.fetchMore(deviceSet);
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(deviceSet), 4);
    }

    // A browse asked for while one runs (a model change, a reconnect, Rebrowse) is not lost: the
    // answer in flight may be older than the request, so one more browse follows and only its answer
    // is shown. Here the answer in flight is a failure.
    void browseAskedWhileBrowsingFollows()
    {
        QzenDevicesTypeKinds kinds;
        QzenDevicesModel model(m_app.get(), &kinds, 0, m_di, 65535);
        const QModelIndex deviceSet = model.index(0, 0);
        failNextBrowses(1);
        QSignalSpy finished(&model, &QzenDevicesModel::browseFinished);
        model.fetchMore(deviceSet);
        QVERIFY(!model.canFetchMore(deviceSet)); // in flight
        model.browse(deviceSet);
        model.browse(deviceSet); // joins the one already asked for
        QVERIFY(waitIdle(model));
        QCOMPARE(childNames(model, deviceSet), (QStringList{"Configurable", "Module", "Pump", "Pump"}));
        QCOMPARE(logged(QStringLiteral("Browse on NodeId")), 1);
        QCOMPARE(finished.count(), 1);
        // Once done, a browse runs once.
        const int before = requestLog().size();
        model.browse(deviceSet);
        QVERIFY(waitIdle(model));
        QCOMPARE(countSince(before, QStringLiteral("Browse ns=")), 1);
        QCOMPARE(finished.count(), 2);
    }

    // A browse whose result is dropped (the server's session changed before it arrived) leaves the
    // item to be fetched again, not marked as browsing for good.
    void droppedBrowseKeepsItemExpandable()
    {
        QzenDevicesTypeKinds kinds;
        QzenDevicesModel model(m_app.get(), &kinds, 0, m_di, 65535);
        const QModelIndex deviceSet = model.index(0, 0);
        model.fetchMore(deviceSet);
        QVERIFY(!model.canFetchMore(deviceSet)); // in flight
        m_app->m_session = nullptr;
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(deviceSet), 0);
        m_app->m_session = m_session.get();
        QVERIFY(model.canFetchMore(deviceSet));
        model.fetchMore(deviceSet);
        QVERIFY(waitIdle(model));
        QCOMPARE(model.rowCount(deviceSet), 4);
        // A rebrowse after a dropped one is not refused either.
        model.browse(deviceSet);
        m_app->m_session = nullptr;
        QVERIFY(waitIdle(model));
        m_app->m_session = m_session.get();
        QSignalSpy finished(&model, &QzenDevicesModel::browseFinished);
        model.browse(deviceSet);
        QVERIFY(waitIdle(model));
        QCOMPARE(finished.count(), 1);
    }

    // An exception on the worker is caught at its entry: logged, the model leaves its busy state
    // with no rows, and the process lives on.
    void workerExceptionIsReported()
    {
        m_app->m_outOfMemory = true;
        QzenParametersModel model(m_app.get(), gw("Gw.Pump1.ParameterSet"), 0);
        QSignalSpy loaded(&model, &QzenParametersModel::loaded);
        const bool done = loaded.wait(10000);
        m_app->m_outOfMemory = false;
        QVERIFY(done);
        QVERIFY(model.idle());
        QCOMPARE(model.rowCount(), 0);
        const QList<TestAppInterface::LogLine> lines = m_app->lines();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.at(0).level, 100);
        QVERIFY2(lines.at(0).text.startsWith(QStringLiteral("Devices: the work on a worker thread failed (")),
                 qPrintable(lines.at(0).text));
    }

    void parametersRowsAndEditing()
    {
        QzenParametersModel model(m_app.get(), gw("Gw.Pump1.ParameterSet"), 0);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy loaded(&model, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names.append(model.data(model.index(row, 0)).toString());
        // Two parameters named "Speed": both rows, in server order.
        QCOMPARE(names, (QStringList{"Limit", "Mode", "Serial", "Speed", "Speed", "State"}));
        // An enumeration shows its number and name (its definition was read on the worker).
        QCOMPARE(model.data(model.index(5, 1)).toString(), QStringLiteral("0 (Running)"));
        QCOMPARE(model.data(model.index(3, 1)).toString(), QStringLiteral("12.5"));
        QCOMPARE(model.data(model.index(4, 1)).toString(), QStringLiteral("3.5"));
        QCOMPARE(model.data(model.index(3, 2)).toString(), QStringLiteral("Speed of the pump"));
        QVERIFY(model.flags(model.index(3, 1)) & Qt::ItemIsEditable);
        QVERIFY(!(model.flags(model.index(3, 0)) & Qt::ItemIsEditable));
        QVERIFY(!(model.flags(model.index(2, 1)) & Qt::ItemIsEditable)); // Serial is read-only
        QCOMPARE(model.data(model.index(2, 1), Qt::ForegroundRole).value<QColor>(), QPalette().color(QPalette::Dark));
        QCOMPARE(model.data(model.index(3, 1), Qt::UserRole + 3).value<UaNodeId>(), UaNodeId(11, 0)); // Double
        QCOMPARE(m_app->lines().size(), 0);

        // Letters into an Int32 change nothing; digits make an Int32.
        QVERIFY(!model.setData(model.index(1, 1), QStringLiteral("abc")));
        QVERIFY(!model.isModified(1));
        QVERIFY(model.setData(model.index(1, 1), QStringLiteral("42")));
        QVERIFY(model.isModified(1));
        const UaVariant edited = model.data(model.index(1, 1), Qt::UserRole).value<UaVariant>();
        QCOMPARE(int(edited.builtInTypeId()), int(OpcUaType_Int32));
        QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("42"));
        // The type's default is an edit like any other: 0 into Speed (12.5) is the Double 0.
        QVERIFY(model.setData(model.index(3, 1), QStringLiteral("0")));
        QVERIFY(model.isModified(3));
        const UaVariant zero = model.data(model.index(3, 1), Qt::UserRole).value<UaVariant>();
        QCOMPARE(int(zero.builtInTypeId()), int(OpcUaType_Double));
        OpcUa_Double number = -1;
        QVERIFY(OpcUa_IsGood(zero.convertToDouble(number)));
        QCOMPARE(number, 0.0);
        QCOMPARE(model.data(model.index(3, 1)).toString(), QStringLiteral("0"));
    }

    // The value delegate of the parameters view edits each parameter as its type: a Double as its
    // shortest text, an enumeration as the enumeration at its value, a NodeId held by a
    // BaseDataType parameter in the node id dialog; left as they were, they hand back no edit. The
    // NodeId's text names its namespace and identifier type.
    void parametersThroughTheValueDelegate()
    {
        QzenParametersModel values(m_app.get(), gw("Gw.Values"), 0);
        QzenParametersModel pump(m_app.get(), gw("Gw.Pump1.ParameterSet"), 0);
        QSignalSpy valuesLoaded(&values, &QzenParametersModel::loaded);
        QSignalSpy pumpLoaded(&pump, &QzenParametersModel::loaded);
        QVERIFY(valuesLoaded.wait(10000));
        QVERIFY(!pumpLoaded.isEmpty() || pumpLoaded.wait(10000));
        QCOMPARE(values.rowCount(), 3); // and the property Owner
        const QModelIndex level = values.index(0, 1);
        const QModelIndex node = values.index(1, 1);
        const QModelIndex speed = pump.index(3, 1);
        QCOMPARE(values.data(values.index(0, 0)).toString(), QStringLiteral("Level"));
        QCOMPARE(values.data(level).toString(), QStringLiteral("2 (NoConfiguration)"));
        QCOMPARE(values.data(node).toString(), QStringLiteral("NS1|String|Gw.Pump1"));
        QCOMPARE(pump.data(pump.index(3, 0)).toString(), QStringLiteral("Speed"));

        QTreeView view;
        QzenModelDelegate delegate(&view);
        QStyleOptionViewItem option;
        const auto open = [&](const QModelIndex& index) {
            return std::unique_ptr<QWidget>(delegate.createEditor(view.viewport(), option, index));
        };

        std::unique_ptr<QWidget> editor = open(level);
        auto* choice = qobject_cast<QzenWidgetEnum*>(editor.get());
        QVERIFY(choice);
        bool ok = false;
        QCOMPARE(int(choice->enumValue(&ok)), 2);
        QVERIFY(ok);
        delegate.setModelData(editor.get(), &values, level);
        QVERIFY(!values.hasChanges());

        editor = open(node);
        QVERIFY(qobject_cast<QzenDialogWidgetNodeId*>(editor.get()));
        delegate.setModelData(editor.get(), &values, node);
        QVERIFY(!values.hasChanges());

        editor = open(speed);
        auto* line = qobject_cast<QLineEdit*>(editor.get());
        QVERIFY(line);
        QCOMPARE(line->text(), QStringLiteral("12.5"));
        delegate.setModelData(editor.get(), &pump, speed);
        QVERIFY(!pump.hasChanges());
        line->setText(QStringLiteral("0.1"));
        delegate.setModelData(editor.get(), &pump, speed);
        QVERIFY(pump.isModified(3));
        QCOMPARE(pump.data(speed).toString(), QStringLiteral("0.1"));
        OpcUa_Double number = 0;
        QVERIFY(OpcUa_IsGood(pump.data(speed, Qt::UserRole).value<UaVariant>().convertToDouble(number)));
        QCOMPARE(number, 0.1);
        QCOMPARE(m_app->lines().size(), 0);
    }

    void parametersApplyPartlyRefused()
    {
        QzenParametersModel model(m_app.get(), gw("Gw.Pump1.ParameterSet"), 0);
        QSignalSpy loaded(&model, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        QVERIFY(model.setData(model.index(0, 1), QStringLiteral("7")));    // Limit: the server refuses
        QVERIFY(model.setData(model.index(3, 1), QStringLiteral("42.5"))); // Speed
        QSignalSpy applied(&model, &QzenParametersModel::applyFinished);
        const int before = requestLog().size();
        model.applyChanges();
        QVERIFY(applied.wait(10000));
        QCOMPARE(applied.at(0).at(0).toBool(), false);
        QCOMPARE(countSince(before, QStringLiteral("Write ")), 1);
        QCOMPARE(countSince(before, QStringLiteral("Write 2")), 1);
        QCOMPARE(m_app->lines().size(), 1);
        QVERIFY(m_app->lines().at(0).text.startsWith(QStringLiteral("Write on NodeId NS1|String|Gw.Pump1.Limit failed")));
        QCOMPARE(m_app->lines().at(0).level, 100);
        // Both edits stay, marked.
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("7"));
        QCOMPARE(model.data(model.index(3, 1)).toString(), QStringLiteral("42.5"));
        QVERIFY(model.isModified(0) && model.isModified(3));

        // Cancel reads the server's values again.
        model.revertChanges();
        QVERIFY(loaded.wait(10000));
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("100"));
        QCOMPARE(model.data(model.index(3, 1)).toString(), QStringLiteral("42.5"));
        QVERIFY(!model.hasChanges());

        // All accepted: success logged and the rows read again.
        QVERIFY(model.setData(model.index(1, 1), QStringLiteral("3")));
        model.applyChanges();
        QVERIFY(applied.wait(10000));
        QCOMPARE(applied.last().at(0).toBool(), true);
        QVERIFY(model.idle() || loaded.wait(10000));
        QVERIFY(model.idle());
        QCOMPARE(logged(QStringLiteral("Changes have successfully been written")), 1);
        QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("3"));
        QVERIFY(!model.hasChanges());
    }

    // A Write without answer (the server paused past the call time-out) is a failure like a
    // refusal: told in the log, the edit kept and marked, to apply again or to cancel.
    void unansweredWriteKeepsTheEdit()
    {
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        QzenParametersModel model(m_app.get(), gw("Gw.Pump1.ParameterSet"), 0);
        QSignalSpy loaded(&model, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        QVERIFY(model.setData(model.index(1, 1), QStringLiteral("0"))); // Mode
        QSignalSpy applied(&model, &QzenParametersModel::applyFinished);
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        model.applyChanges();
        QVERIFY(applied.wait(30000));
        m_server->resume();
        QCOMPARE(applied.at(0).at(0).toBool(), false);
        QCOMPARE(logged(QStringLiteral("Write failed with status code BadTimeout")), 1);
        QVERIFY(model.isModified(1));
        QCOMPARE(model.data(model.index(1, 1)).toString(), QStringLiteral("0"));
        // The server answers again: Cancel shows what it holds.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        model.revertChanges();
        QVERIFY(loaded.wait(30000));
        QVERIFY(!model.hasChanges());
        QCOMPARE(model.rowCount(), 6);
    }

    void deletedWhileBrowsing()
    {
        QzenDevicesTypeKinds kinds;
        auto model = std::make_unique<QzenDevicesModel>(m_app.get(), &kinds, 0, m_di, 65535);
        model->fetchMore(model->index(0, 0));
        model.reset(); // waits for the worker; the queued result finds no model
        QTest::qWait(50);
    }
};

KESTROVA_GUI_TEST_MAIN(DevicesModelTest)
#include "devicesmodel_test.moc"
