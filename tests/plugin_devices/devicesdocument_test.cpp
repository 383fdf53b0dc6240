// The plug-in and its document against the DI gateway: settings and document type, the tree of the
// connected server, selecting a device, disconnect and reconnect, and the server's removal.
#include "guitest.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <app/qzensettingkeys.h>
#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendevicesplugin.h>
#include <qzendeviceswidget.h>
#include <qzenparametersmodel.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QAbstractItemView>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

class DocumentAppInterface : public TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : m_others.value(id); }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QStringList namespaceTable(unsigned int id) const override
    {
        QStringList table;
        UaSession* connected = session(id);
        if (!connected)
            return table;
        const UaStringArray uris = connected->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < uris.length(); ++i)
            table.append(QString::fromUtf8(UaString(uris[i]).utf8Text()));
        return table;
    }
    UaSession* m_session = nullptr;
    // Sessions of the servers other than 0.
    QMap<unsigned int, UaSession*> m_others;
};

// Bounded by 30 s, as the other waits here: a loaded machine can take more than 10 s for a tree.
bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
}

} // namespace

class DevicesDocumentTest : public QObject
{
    Q_OBJECT
private:
    // An event of a server that is not shown.
    enum OtherServerEvent {
        Disconnected,
        Connecting,
        ConnectionError,
        Interrupted,
        Reconnected,
        NewSession,
        NamespacesMoved,
        DisconnectedThenReconnected,
        ModelChanged,
        DeviceSetBrowsed,
        Removed,
        DataChange, // of a live editor's subscription
        SubscriptionFailed, // the same subscription's status turned Bad
        NodeSelectionAsked, // an editor asked to select a node of that server's tree
    };

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    // Two gateways with devices, server connections and data links, started by the first test that
    // needs them.
    std::unique_ptr<TestServer> m_gateways[2];
    std::unique_ptr<UaSession> m_gatewaySessions[2];

    bool startGateways()
    {
        // The fixture's own sessions, once per run.
        ServiceCallsOnGuiThreadAllowed fixture;
        for (int i = 0; i < 2; ++i) {
            if (m_gatewaySessions[i])
                continue;
            std::string error;
            m_gateways[i] = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js",
                                                  "--extension",
                                                  KESTROVA_SOURCE_DIR + "/tests/server/di_gateway_servers.js",
                                                  "--extension",
                                                  KESTROVA_SOURCE_DIR + "/tests/server/di_gateway_links.js"},
                &error);
            if (!m_gateways[i]) {
                qWarning("%s", error.c_str());
                return false;
            }
            auto session = std::make_unique<UaSession>();
            if (!connectPlainSession(*session, m_gateways[i]->endpointUrl(), "devicesgateways").isGood())
                return false;
            m_gatewaySessions[i] = std::move(session);
        }
        return true;
    }

    // What an editor shows: its fields' texts and the cells of its views (two levels deep).
    static QStringList shownTexts(QWidget* editor)
    {
        QStringList texts;
        for (QLineEdit* edit : editor->findChildren<QLineEdit*>())
            texts.append(edit->text());
        for (QAbstractItemView* view : editor->findChildren<QAbstractItemView*>()) {
            const QAbstractItemModel* model = view->model();
            if (!model)
                continue;
            std::function<void(const QModelIndex&, int)> add = [&](const QModelIndex& parent, int depth) {
                for (int row = 0; row < model->rowCount(parent); ++row) {
                    for (int column = 0; column < model->columnCount(parent); ++column)
                        texts.append(model->index(row, column, parent).data().toString());
                    if (depth < 2)
                        add(model->index(row, 0, parent), depth + 1);
                }
            };
            add(QModelIndex(), 1);
        }
        return texts;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "devicesdocument").isGood());
    }

    void cleanupTestCase()
    {
        for (auto& session : m_gatewaySessions) {
            if (session) {
                ServiceSettings settings;
                session->disconnect(settings, OpcUa_True);
            }
            session.reset();
        }
        for (auto& server : m_gateways) {
            if (server)
                server->resume();
            server.reset();
        }
        if (m_session) {
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    void pluginSettingsAndTypes()
    {
        DocumentAppInterface app;
        QzenDevicesPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(app.m_settings.value(QStringLiteral("DevicesPlugin.PublishingInterval")).toDouble(), 250.0);
        QCOMPARE(app.m_settings.value(QStringLiteral("DevicesPlugin.SamplingInterval")).toDouble(), -1.0);
        // A value edited by hand into no number stays as it was; a number stays that number.
        {
            DocumentAppInterface edited;
            edited.m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), QStringLiteral("fast"));
            edited.m_settings.insert(QStringLiteral("DevicesPlugin.SamplingInterval"), QStringLiteral("0"));
            QzenDevicesPlugin again;
            again.initialize(&edited);
            QCOMPARE(edited.m_settings.value(QStringLiteral("DevicesPlugin.PublishingInterval")),
                     QVariant(QStringLiteral("fast")));
            QCOMPARE(edited.m_settings.value(QStringLiteral("DevicesPlugin.SamplingInterval")).toDouble(), 0.0);
        }
        QCOMPARE(plugin.documentTypes(), QStringList{"Devices View"});
        QVERIFY(!plugin.createDocument(QStringLiteral("Other"), nullptr));
        QVERIFY(plugin.documentDescription(QStringLiteral("Other")).isEmpty());
        QVERIFY(!plugin.documentDescription(QStringLiteral("Devices View")).isEmpty());
        // Two documents both get events; a closed one drops out.
        std::unique_ptr<QWidget> first(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        std::unique_ptr<QWidget> second(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        QCOMPARE(plugin.documents().size(), 2);
        first.reset();
        QCOMPARE(plugin.documents().size(), 1);
    }

    void documentShowsDevicesOfTheServer()
    {
        DocumentAppInterface app;
        app.addServer(0, QStringLiteral("Gateway"));
        app.addServer(7, QStringLiteral("No session"));
        app.m_session = m_session.get();
        QzenDevicesPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        auto* document = qobject_cast<QzenDevicesDocument*>(widget.get());
        QVERIFY(document);
        QCOMPARE(document->serverCombo()->count(), 2);
        QCOMPARE(document->currentServer(), 0u);
        QCOMPARE(document->serverCombo()->currentData().toUInt(), 0u);
        QzenDevicesModel* model = document->model(0);
        QVERIFY(model);
        QVERIFY(!document->treeView(7));
        const QModelIndex deviceSet = model->index(0, 0);
        QVERIFY(waitFor([&] { return model->idle() && model->rowCount(deviceSet) == 4; }));

        // Selecting a device shows the generic editor with its parameters.
        const QModelIndex pump = model->index(2, 0, deviceSet);
        QCOMPARE(model->data(pump).toString(), QStringLiteral("Pump"));
        document->treeView(0)->setCurrentIndex(pump);
        QCOMPARE(document->shownEditor(), static_cast<QWidget*>(document->deviceEditor()));
        QVERIFY(waitFor([&] {
            return document->deviceEditor()->parametersModel() && document->deviceEditor()->parametersModel()->rowCount() == 6;
        }));

        // A disconnect empties both sides; the reconnect shows the tree again.
        document->sessionStatusChanged(0, QzenDisconnected, NamespaceMap());
        QVERIFY(!document->shownEditor());
        QCOMPARE(document->currentServer(), 0u);
        document->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        QCOMPARE(document->model(0), model); // kept
        QVERIFY(waitFor([&] { return model->idle(); }));
        QCOMPARE(model->rowCount(deviceSet), 4);
        // A changed namespace table builds the tree anew.
        NamespaceMap moved;
        moved.insert(2, 3);
        document->sessionStatusChanged(0, QzenConnected, moved);
        QVERIFY(document->model(0) && document->model(0) != model);
        // It is shown with its DeviceSet open, as the tree it replaces was.
        model = document->model(0);
        QCOMPARE(document->currentServer(), 0u);
        auto* trees = qobject_cast<QStackedWidget*>(document->treeView(0)->parentWidget());
        QVERIFY(trees && trees->currentWidget() == document->treeView(0));
        QVERIFY(document->treeView(0)->isExpanded(model->index(0, 0)));
        QVERIFY(waitFor([&] { return model->idle() && model->rowCount(model->index(0, 0)) == 4; }));

        // Choosing the server without a session shows nothing; removing the shown one too.
        document->serverCombo()->setCurrentIndex(1);
        QCOMPARE(document->currentServer(), 0xFFFFFFFFu);
        document->serverCombo()->setCurrentIndex(0);
        QCOMPARE(document->currentServer(), 0u);
        plugin.serverRemoved(0);
        QVERIFY(!document->treeView(0));
        QCOMPARE(document->serverCombo()->count(), 1);
        QCOMPARE(document->currentServer(), 0xFFFFFFFFu);
        QVERIFY(!document->shownEditor());
    }

    // A server whose first event is its connect (no connecting before) is listed, shown, and named
    // by the combo box, while the combo box held another, disconnected server.
    void serverFirstSeenConnectedIsNamedByTheComboBox()
    {
        DocumentAppInterface app;
        app.addServer(7, QStringLiteral("No session"));
        app.m_session = m_session.get();
        QzenDevicesPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        auto* document = qobject_cast<QzenDevicesDocument*>(widget.get());
        QVERIFY(document);
        QCOMPARE(document->serverCombo()->count(), 1);
        QCOMPARE(document->currentServer(), 0xFFFFFFFFu);

        app.addServer(0, QStringLiteral("Gateway"));
        document->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        QCOMPARE(document->serverCombo()->count(), 2);
        QCOMPARE(document->currentServer(), 0u);
        QCOMPARE(document->serverCombo()->currentData().toUInt(), 0u);
        QVERIFY(document->model(0));
        QVERIFY(waitFor([&] { return document->model(0)->idle(); }));
    }

    // Two gateways: A (0) and B (1) show the same kind of element; the user went from A's to B's,
    // so A's tree keeps its selection. B's element is shown, a device with an unapplied parameter
    // edit. An event of A leaves the document and B's editor as they are: current server, combo
    // box, tree and its selection, the editor, its server and everything it shows, the edit.
    // For a live editor's data change, A was paused while the user left its element, so A's
    // subscription was not deleted and may still publish on it.
    void otherServersEventLeavesTheShownOne_data()
    {
        QTest::addColumn<QStringList>("path"); // node ids from DeviceSet down
        QTest::addColumn<int>("event");
        const QStringList pump{"Gw.Pump1"};
        QTest::newRow("disconnected") << pump << int(Disconnected);
        QTest::newRow("connecting") << pump << int(Connecting);
        QTest::newRow("connection error") << pump << int(ConnectionError);
        QTest::newRow("interrupted") << pump << int(Interrupted);
        QTest::newRow("reconnected") << pump << int(Reconnected);
        QTest::newRow("new session") << pump << int(NewSession);
        QTest::newRow("reconnected, namespaces moved") << pump << int(NamespacesMoved);
        QTest::newRow("disconnected, then reconnected") << pump << int(DisconnectedThenReconnected);
        QTest::newRow("model changed") << pump << int(ModelChanged);
        QTest::newRow("DeviceSet read again") << pump << int(DeviceSetBrowsed);
        QTest::newRow("removed") << pump << int(Removed);
        QTest::newRow("data change, UA servers list") << QStringList{"Gw.Srv.Ua"} << int(DataChange);
        QTest::newRow("data change, COM DA servers list") << QStringList{"Gw.Srv.ComDa"} << int(DataChange);
        QTest::newRow("data change, UA server connection")
            << QStringList{"Gw.Srv.Ua", "Gw.Srv.Ua.D"} << int(DataChange);
        QTest::newRow("data change, COM DA server connection")
            << QStringList{"Gw.Srv.ComDa", "Gw.Srv.ComDa.1"} << int(DataChange);
        QTest::newRow("data change, link folder") << QStringList{"cfg:Links"} << int(DataChange);
        QTest::newRow("subscription failed, UA server connection")
            << QStringList{"Gw.Srv.Ua", "Gw.Srv.Ua.D"} << int(SubscriptionFailed);
        QTest::newRow("node selection asked") << pump << int(NodeSelectionAsked);
    }

    void otherServersEventLeavesTheShownOne()
    {
        QFETCH(QStringList, path);
        QFETCH(int, event);
        QVERIFY(startGateways());
        DocumentAppInterface app;
        app.addServer(0, QStringLiteral("Gateway A"));
        app.addServer(1, QStringLiteral("Gateway B"));
        app.m_session = m_gatewaySessions[0].get();
        app.m_others.insert(1, m_gatewaySessions[1].get());
        QzenDevicesPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        auto* document = qobject_cast<QzenDevicesDocument*>(widget.get());
        QVERIFY(document);
        QCOMPARE(document->currentServer(), 0u);
        // The item of the path's last node in the server's tree, each folder on the way read.
        auto find = [&](quint32 id) {
            QzenDevicesModel* model = document->model(id);
            if (!model)
                return QModelIndex();
            const int cfg = app.namespaceTable(id).indexOf(QStringLiteral("urn:kestrova:gateway:configuration"));
            QModelIndex folder = model->index(0, 0);
            for (const QString& step : path) {
                if (model->canFetchMore(folder))
                    model->fetchMore(folder);
                if (!waitFor([&] { return model->idle() && model->rowCount(folder) > 0; }))
                    return QModelIndex();
                const UaNodeId wanted = step.startsWith(QLatin1String("cfg:"))
                    ? UaNodeId(UaString(step.mid(4).toUtf8().constData()), quint16(cfg))
                    : UaNodeId(UaString(step.toUtf8().constData()), 1);
                QModelIndex next;
                for (int row = 0; row < model->rowCount(folder); ++row) {
                    if (model->nodeId(model->index(row, 0, folder)) == wanted)
                        next = model->index(row, 0, folder);
                }
                if (!next.isValid())
                    return QModelIndex();
                folder = next;
            }
            return folder;
        };
        document->serverCombo()->setCurrentIndex(1);
        const QPersistentModelIndex itemB = find(1);
        QVERIFY(itemB.isValid());
        document->serverCombo()->setCurrentIndex(0);
        QCOMPARE(document->currentServer(), 0u);
        const QPersistentModelIndex itemA = find(0);
        QVERIFY(itemA.isValid());
        document->treeView(0)->setCurrentIndex(itemA);
        QWidget* editor = document->shownEditor();
        QVERIFY(editor);
        auto* base = qobject_cast<QzenDevicesWidgetBase*>(editor);
        auto* live = qobject_cast<QzenDevicesWidgetSubscription*>(editor);
        auto idle = [&] { return document->model(1)->idle(); };
        QVERIFY(waitFor(idle));
        OpcUa_UInt32 handleA = 0;
        for (OpcUa_UInt32 handle = 1; live && handle < 100 && !handleA; ++handle)
            handleA = live->subscriptionServer(handle) == 0 ? handle : 0;
        const bool liveEvent = event == DataChange || event == SubscriptionFailed;
        QVERIFY(!liveEvent || handleA != 0);

        // To B's element. For a data change A answers nothing meanwhile: the deletion of its
        // subscription times out.
        if (liveEvent) {
            app.m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 1000);
            m_gateways[0]->pause();
        }
        document->serverCombo()->setCurrentIndex(1);
        document->treeView(1)->setCurrentIndex(itemB);
        const bool shown = waitFor(idle);
        m_gateways[0]->resume();
        app.m_settings.remove(QLatin1String(QzenSettingKey::CallTimeout));
        QVERIFY(shown);
        QCOMPARE(document->shownEditor(), editor);
        OpcUa_UInt32 handleB = 0;
        for (OpcUa_UInt32 handle = 1; live && handle < 100 && !handleB; ++handle)
            handleB = live->subscriptionServer(handle) == 1 ? handle : 0;
        if (liveEvent) {
            QCOMPARE(live->subscriptionServer(handleA), 0u);
            QVERIFY(handleB != 0);
        }
        QzenParametersModel* parameters = nullptr;
        if (editor == document->deviceEditor()) {
            parameters = document->deviceEditor()->parametersModel();
            QVERIFY(parameters && parameters->rowCount() == 6);
            QVERIFY(parameters->setData(parameters->index(1, 1), QStringLiteral("2")));
            QVERIFY(document->deviceEditor()->applyButton()->isEnabled());
        }
        QTreeView* shownTree = document->treeView(1);
        auto* trees = qobject_cast<QStackedWidget*>(shownTree->parentWidget());
        QVERIFY(trees);
        const QStringList before = shownTexts(editor);
        QVERIFY(!before.isEmpty());

        switch (event) {
        case Disconnected:
        case Connecting:
        case ConnectionError:
        case Interrupted: {
            const QzenConnectionStatus status = event == Disconnected ? QzenDisconnected
                : event == Connecting                                ? QzenConnecting
                : event == ConnectionError                           ? QzenConnectionError
                                                                     : QzenConnectionInterrupted;
            plugin.sessionStatusChanged(0, status, NamespaceMap());
            break;
        }
        case Reconnected:
            plugin.sessionStatusChanged(0, QzenConnected, NamespaceMap());
            break;
        case NewSession:
            plugin.sessionStatusChanged(0, QzenNewSessionCreated, NamespaceMap());
            break;
        case NamespacesMoved: {
            NamespaceMap moved;
            moved.insert(2, 3);
            plugin.sessionStatusChanged(0, QzenConnected, moved);
            break;
        }
        case DisconnectedThenReconnected:
            plugin.sessionStatusChanged(0, QzenDisconnected, NamespaceMap());
            plugin.sessionStatusChanged(0, QzenConnected, NamespaceMap());
            break;
        case ModelChanged:
            plugin.serverModelChanged(0, UaNodeId(UaString("Gw.Pump1"), 1), 4);
            break;
        case DeviceSetBrowsed:
            document->model(0)->browse(document->model(0)->index(0, 0));
            break;
        case Removed:
            plugin.serverRemoved(0);
            break;
        case DataChange: {
            // As the SDK hands them over: each of A's first items changed, as text and as number.
            for (const UaVariant& value : {UaVariant(UaString("A's value")), UaVariant(OpcUa_UInt32(4242))}) {
                UaMonitoredItemNotifications changes;
                changes.allocate(16);
                for (OpcUa_UInt32 i = 0; i < 16; ++i) {
                    changes[i].ClientHandle = i;
                    changes[i].Value.StatusCode = OpcUa_Good;
                    value.copyOut(&changes[i].Value.Value);
                }
                live->dataChange(handleA, changes, UaDiagnosticInfos());
            }
            QTest::qWait(0);
            break;
        }
        case SubscriptionFailed:
            live->subscriptionStatusChanged(handleA, UaStatus(OpcUa_BadTimeout));
            break;
        case NodeSelectionAsked:
            // The group below A's selected device.
            document->sltSelectNodeId(0, UaNodeId(UaString("Gw.Pump1"), 1), UaNodeId(UaString("Gw.Pump1.Group"), 1));
            break;
        }
        // A's answers (its tree read again) are in.
        QVERIFY(waitFor(idle));
        QCoreApplication::processEvents();

        QCOMPARE(document->currentServer(), 1u);
        QCOMPARE(document->serverCombo()->currentData().toUInt(), 1u);
        QCOMPARE(trees->currentWidget(), static_cast<QWidget*>(shownTree));
        QCOMPARE(QModelIndex(itemB), shownTree->currentIndex());
        QCOMPARE(document->shownEditor(), editor);
        QCOMPARE(base->projectServerId(), 1u);
        QCOMPARE(shownTexts(editor), before);
        if (parameters) {
            QCOMPARE(document->deviceEditor()->parametersModel(), parameters);
            QVERIFY(parameters->hasChanges());
            QVERIFY(document->deviceEditor()->applyButton()->isEnabled());
        }
        QCOMPARE(!document->treeView(0), event == Removed);
        if (event == NodeSelectionAsked)
            QCOMPARE(document->treeView(0)->currentIndex(), QModelIndex(itemA));
        if (handleB)
            QCOMPARE(live->subscriptionServer(handleB), 1u);
    }

    // The server goes while a read of the editor hangs on the silent server: its result is dropped
    // with the server (the editor keeps what it showed), and the editor is idle again and reads
    // anew afterwards.
    void workDroppedWithTheServer_data()
    {
        QTest::addColumn<bool>("parameters");
        QTest::newRow("element read") << false;
        QTest::newRow("parameters read") << true;
    }

    void workDroppedWithTheServer()
    {
        QFETCH(bool, parameters);
        DocumentAppInterface app;
        app.addServer(0, QStringLiteral("Gateway"));
        app.m_session = m_session.get();
        QzenDevicesPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        auto* document = qobject_cast<QzenDevicesDocument*>(widget.get());
        QVERIFY(document);
        QzenDevicesModel* model = document->model(0);
        QVERIFY(model);
        const QModelIndex deviceSet = model->index(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(model->idle() && model->rowCount(deviceSet) == 4, 30000);
        document->treeView(0)->setCurrentIndex(model->index(2, 0, deviceSet));
        QzenDevicesWidget* editor = document->deviceEditor();
        auto shownRows = [editor] {
            return editor->idle() && editor->parametersModel() && editor->parametersModel()->rowCount() == 6;
        };
        QTRY_VERIFY_WITH_TIMEOUT(shownRows(), 30000);

        // Only the read held by the paused server is meant to time out: a short timeout during the
        // loads above failed them on a busy machine.
        app.m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 1000);
        m_server->pause();
        if (parameters)
            editor->parametersModel()->revertChanges();
        else
            editor->refresh();
        QzenParametersModel* rows = parameters ? editor->parametersModel() : nullptr;
        QVERIFY(parameters ? !rows->idle() : !editor->idle());
        plugin.serverRemoved(0);
        m_server->resume();
        app.m_settings.remove(QLatin1String(QzenSettingKey::CallTimeout));
        QTRY_VERIFY_WITH_TIMEOUT(editor->idle() && (!rows || rows->idle()), 30000);
        if (parameters) {
            QCOMPARE(editor->parametersModel(), rows);
            QCOMPARE(rows->rowCount(), 6); // the dropped read changes nothing
            rows->revertChanges();
            QTRY_VERIFY_WITH_TIMEOUT(rows->idle() && rows->rowCount() == 6, 30000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(shownRows(), 30000); // the dropped read changes nothing
            editor->refresh();
            QTRY_VERIFY_WITH_TIMEOUT(shownRows(), 30000);
        }
    }
};

KESTROVA_GUI_TEST_MAIN(DevicesDocumentTest)
#include "devicesdocument_test.moc"
