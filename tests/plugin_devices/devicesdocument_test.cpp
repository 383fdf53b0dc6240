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
#include <qzencomserverwidget.h>
#include <qzenserverslistwidget.h>
#include <qzenuaserverwidget.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTreeWidget>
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
        NamespacesMoved,
        DisconnectedThenReconnected,
        ModelChanged,
        DeviceSetBrowsed,
        Removed,
    };

    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    // A second gateway, started by the first test that needs it.
    std::unique_ptr<TestServer> m_secondServer;
    std::unique_ptr<UaSession> m_secondSession;

    // Two gateways with outgoing server connections, started by the first test that needs them.
    std::unique_ptr<TestServer> m_connectionServers[2];
    std::unique_ptr<UaSession> m_connectionSessions[2];

    bool startConnectionGateways()
    {
        ServiceCallsOnGuiThreadAllowed fixture;
        for (int i = 0; i < 2; ++i) {
            if (m_connectionSessions[i])
                continue;
            std::string error;
            m_connectionServers[i] = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js",
                                                           "--extension",
                                                           KESTROVA_SOURCE_DIR + "/tests/server/di_gateway_servers.js"},
                &error);
            if (!m_connectionServers[i]) {
                qWarning("%s", error.c_str());
                return false;
            }
            auto session = std::make_unique<UaSession>();
            if (!connectPlainSession(*session, m_connectionServers[i]->endpointUrl(), "devicesconnections").isGood())
                return false;
            m_connectionSessions[i] = std::move(session);
        }
        return true;
    }

    bool startSecondGateway()
    {
        if (m_secondSession)
            return true;
        // The fixture's own session, once per run.
        ServiceCallsOnGuiThreadAllowed fixture;
        std::string error;
        m_secondServer
            = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js"}, &error);
        if (!m_secondServer) {
            qWarning("%s", error.c_str());
            return false;
        }
        auto session = std::make_unique<UaSession>();
        if (!connectPlainSession(*session, m_secondServer->endpointUrl(), "devicesdocument2").isGood())
            return false;
        m_secondSession = std::move(session);
        return true;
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
        for (auto& session : m_connectionSessions) {
            if (session) {
                ServiceSettings settings;
                session->disconnect(settings, OpcUa_True);
            }
            session.reset();
        }
        for (auto& server : m_connectionServers) {
            if (server)
                server->resume();
            server.reset();
        }
        if (m_secondSession) {
            ServiceSettings settings;
            m_secondSession->disconnect(settings, OpcUa_True);
        }
        m_secondSession.reset();
        m_secondServer.reset();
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

    // Two gateways: A (0) has a device selected in its tree, B (1) is shown with an unapplied
    // parameter edit. An event of A leaves B's tree, editor and edit as they are.
    void otherServersEventLeavesTheShownOne_data()
    {
        QTest::addColumn<int>("event");
        QTest::newRow("disconnected") << int(Disconnected);
        QTest::newRow("connecting") << int(Connecting);
        QTest::newRow("connection error") << int(ConnectionError);
        QTest::newRow("interrupted") << int(Interrupted);
        QTest::newRow("reconnected") << int(Reconnected);
        QTest::newRow("reconnected, namespaces moved") << int(NamespacesMoved);
        QTest::newRow("disconnected, then reconnected") << int(DisconnectedThenReconnected);
        QTest::newRow("model changed") << int(ModelChanged);
        QTest::newRow("DeviceSet read again") << int(DeviceSetBrowsed);
        QTest::newRow("removed") << int(Removed);
    }

    void otherServersEventLeavesTheShownOne()
    {
        QFETCH(int, event);
        QVERIFY(startSecondGateway());
        DocumentAppInterface app;
        app.addServer(0, QStringLiteral("Gateway A"));
        app.addServer(1, QStringLiteral("Gateway B"));
        app.m_session = m_session.get();
        app.m_others.insert(1, m_secondSession.get());
        QzenDevicesPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        auto* document = qobject_cast<QzenDevicesDocument*>(widget.get());
        QVERIFY(document);
        QCOMPARE(document->currentServer(), 0u);
        QzenDevicesWidget* editor = document->deviceEditor();
        auto showPump = [&](quint32 id) {
            QzenDevicesModel* model = document->model(id);
            if (!model || !waitFor([&] { return model->idle() && model->rowCount(model->index(0, 0)) == 4; }))
                return false;
            document->treeView(id)->setCurrentIndex(model->index(2, 0, model->index(0, 0)));
            return document->shownEditor() == editor && waitFor([&] {
                return editor->idle() && editor->parametersModel() && editor->parametersModel()->rowCount() == 6;
            });
        };
        QVERIFY(showPump(0));
        document->serverCombo()->setCurrentIndex(1);
        QCOMPARE(document->currentServer(), 1u);
        QVERIFY(showPump(1));
        QzenParametersModel* parameters = editor->parametersModel();
        QVERIFY(parameters->setData(parameters->index(1, 1), QStringLiteral("2")));
        QVERIFY(parameters->hasChanges());
        QTreeView* shownTree = document->treeView(1);
        const QPersistentModelIndex shownItem = shownTree->currentIndex();
        auto* trees = qobject_cast<QStackedWidget*>(shownTree->parentWidget());
        QVERIFY(trees);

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
        }
        // A's answers (its tree read again) are in.
        QVERIFY(waitFor([&] { return editor->idle(); }));

        QCOMPARE(document->currentServer(), 1u);
        QCOMPARE(document->serverCombo()->currentData().toUInt(), 1u);
        QCOMPARE(trees->currentWidget(), static_cast<QWidget*>(shownTree));
        QCOMPARE(QModelIndex(shownItem), shownTree->currentIndex());
        QCOMPARE(document->shownEditor(), static_cast<QWidget*>(editor));
        QCOMPARE(editor->projectServerId(), 1u);
        QCOMPARE(editor->parametersModel(), parameters);
        QVERIFY(parameters->hasChanges());
        QCOMPARE(parameters->data(parameters->index(1, 1)).toString(), QStringLiteral("2"));
        QVERIFY(editor->applyButton()->isEnabled());
        if (event == Removed)
            QVERIFY(!document->treeView(0));
        else
            QVERIFY(document->model(0));
    }

    // A live editor showed a node of gateway A (0) and now shows the same node of gateway B (1);
    // A, paused, did not answer the deletion of its subscription in time, so it may still publish
    // on it. A data change of that subscription is not shown on B's node.
    void otherServersDataChangeIsNotShown_data()
    {
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("node");
        QTest::newRow("UA servers list") << "" << "Gw.Srv.Ua";
        QTest::newRow("COM DA servers list") << "" << "Gw.Srv.ComDa";
        QTest::newRow("UA server connection") << "Gw.Srv.Ua" << "Gw.Srv.Ua.D";
        QTest::newRow("COM DA server connection") << "Gw.Srv.ComDa" << "Gw.Srv.ComDa.1";
    }

    void otherServersDataChangeIsNotShown()
    {
        QFETCH(QString, parent);
        QFETCH(QString, node);
        QVERIFY(startConnectionGateways());
        DocumentAppInterface app;
        app.addServer(0, QStringLiteral("Gateway A"));
        app.addServer(1, QStringLiteral("Gateway B"));
        app.m_session = m_connectionSessions[0].get();
        app.m_others.insert(1, m_connectionSessions[1].get());
        QzenDevicesPlugin plugin;
        plugin.initialize(&app);
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
        auto* document = qobject_cast<QzenDevicesDocument*>(widget.get());
        QVERIFY(document);
        auto nodeId = [](const QString& id) { return UaNodeId(UaString(id.toUtf8().constData()), 1); };
        // The item of the node in the server's tree, its folder read first.
        auto find = [&](quint32 id) {
            QzenDevicesModel* model = document->model(id);
            if (!model)
                return QModelIndex();
            QModelIndex folder = model->index(0, 0);
            if (model->canFetchMore(folder))
                model->fetchMore(folder);
            if (!waitFor([&] { return model->idle() && model->rowCount(folder) > 0; }))
                return QModelIndex();
            const QStringList path = parent.isEmpty() ? QStringList{node} : QStringList{parent, node};
            for (const QString& step : path) {
                QModelIndex next;
                for (int row = 0; row < model->rowCount(folder); ++row) {
                    if (model->nodeId(model->index(row, 0, folder)) == nodeId(step))
                        next = model->index(row, 0, folder);
                }
                if (!next.isValid())
                    return QModelIndex();
                if (step != node) {
                    model->browse(next);
                    if (!waitFor([&] { return model->idle() && model->rowCount(next) > 0; }))
                        return QModelIndex();
                }
                folder = next;
            }
            return folder;
        };
        // B's tree is read first, then A's node is shown with its subscription.
        document->serverCombo()->setCurrentIndex(1);
        const QPersistentModelIndex itemB = find(1);
        QVERIFY(itemB.isValid());
        document->serverCombo()->setCurrentIndex(0);
        QCOMPARE(document->currentServer(), 0u);
        const QModelIndex itemA = find(0);
        QVERIFY(itemA.isValid());
        document->treeView(0)->setCurrentIndex(itemA);
        auto* editor = qobject_cast<QzenDevicesWidgetSubscription*>(document->shownEditor());
        QVERIFY(editor);
        QVERIFY(waitFor([&] { return editor->idle(); }));
        OpcUa_UInt32 handleA = 0;
        for (OpcUa_UInt32 handle = 1; handle < 100 && !handleA; ++handle)
            handleA = editor->subscriptionServer(handle) == 0 ? handle : 0;
        QVERIFY(handleA != 0);

        // A answers nothing now: the deletion of its subscription times out there; B's node is shown.
        app.m_settings.insert(QLatin1String(QzenSettingKey::CallTimeout), 1000);
        m_connectionServers[0]->pause();
        document->serverCombo()->setCurrentIndex(1);
        document->treeView(1)->setCurrentIndex(itemB);
        QCOMPARE(document->shownEditor(), static_cast<QWidget*>(editor));
        const bool shown = waitFor([&] { return editor->idle(); });
        m_connectionServers[0]->resume();
        app.m_settings.remove(QLatin1String(QzenSettingKey::CallTimeout));
        QVERIFY(shown);
        QCOMPARE(editor->projectServerId(), 1u);
        QCOMPARE(editor->subscriptionServer(handleA), 0u); // not deleted: A may still publish on it
        auto* list = qobject_cast<QzenServersListWidget*>(editor);
        QLineEdit* status = list ? nullptr
            : qobject_cast<QzenUaServerWidget*>(editor) ? qobject_cast<QzenUaServerWidget*>(editor)->statusEdit()
                                                         : qobject_cast<QzenComServerWidget*>(editor)->statusEdit();
        QVERIFY(status || (list && list->serversTree()->topLevelItemCount() > 0));
        auto texts = [&] {
            QStringList shownTexts;
            if (status)
                shownTexts.append(status->text());
            for (int row = 0; list && row < list->serversTree()->topLevelItemCount(); ++row)
                shownTexts.append(list->serversTree()->topLevelItem(row)->text(1));
            return shownTexts;
        };
        const QStringList before = texts();
        // As the SDK hands it over: A's first status item (client handle 0) changed.
        UaMonitoredItemNotifications change;
        change.allocate(1);
        change[0].ClientHandle = 0;
        change[0].Value.StatusCode = OpcUa_Good;
        UaVariant(UaString("A's status")).copyOut(&change[0].Value.Value);
        editor->dataChange(handleA, change, UaDiagnosticInfos());
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QCOMPARE(texts(), before);
        QCOMPARE(editor->projectServerId(), 1u);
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
