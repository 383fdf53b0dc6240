#include "scene.h"

#include "plainsession.h"
#include "testserver.h"

#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendevicesplugin.h>
#include <qzenuaserverswidget.h>
#include <qzenuaserverwidget.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// A gateway with outgoing server connections, for the devices view.
class ServersGateway : public QzenApplicationInterface
{
public:
    QVariant setting(const QString&, const QVariant& defaultValue) const override { return defaultValue; }
    QString serverName(quint32) const override { return QStringLiteral("Line 1 Gateway"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {1}; }
    void log(int, const QString&, int, const QString&) override {}
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session.get() : nullptr; }
    QStringList namespaceTable(unsigned int id) const override
    {
        QStringList table;
        if (id != 1 || !m_session)
            return table;
        const UaStringArray uris = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < uris.length(); ++i)
            table.append(QString::fromUtf8(UaString(uris[i]).utf8Text()));
        return table;
    }
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

bool settle(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The devices document of the gateway with its "UA Servers" folder selected; null on failure.
QzenDevicesDocument* documentWithServers(ServersGateway& app, QzenDevicesPlugin& plugin, const char* session)
{
    if (UaStackSetup::initialize() != 0)
        return nullptr;
    std::string error;
    app.m_server = kestrova::test::TestServer::start(
        {"--extension", KESTROVA_DI_GATEWAY, "--extension", KESTROVA_DI_GATEWAY_SERVERS}, &error);
    if (!app.m_server) {
        std::fprintf(stderr, "device servers: test server: %s\n", error.c_str());
        return nullptr;
    }
    app.m_session = std::make_unique<UaClientSdk::UaSession>();
    if (kestrova::test::connectPlainSession(*app.m_session, app.m_server->endpointUrl(), session).isNotGood())
        return nullptr;
    plugin.initialize(&app);
    auto* document = static_cast<QzenDevicesDocument*>(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
    document->resize(1100, 760);
    QzenDevicesModel* model = document->model(1);
    if (!model)
        return nullptr;
    const QModelIndex deviceSet = model->index(0, 0);
    if (!settle([&] { return model->idle() && model->rowCount(deviceSet) > 0; }))
        return nullptr;
    for (int row = 0; row < model->rowCount(deviceSet); ++row) {
        const QModelIndex folder = model->index(row, 0, deviceSet);
        if (model->typeId(folder) == 1001) {
            document->treeView(1)->setCurrentIndex(folder);
            QzenUaServersWidget* list = document->uaServersEditor();
            settle([&] { return list->idle() && list->serversTree()->topLevelItemCount() > 0; });
            return document;
        }
    }
    return nullptr;
}

} // namespace

// The list of the gateway's outgoing OPC UA server connections with their status.
KESTROVA_SCENE(device_uaservers)
{
    static ServersGateway app;
    static QzenDevicesPlugin plugin;
    QzenDevicesDocument* document = documentWithServers(app, plugin, "device-uaservers-shot");
    if (document)
        document->treeView(1)->resizeColumnToContents(0);
    return document;
}

// One connection in its editor: endpoint, security, user, timeouts and security-check overrides.
KESTROVA_SCENE(device_uaserver)
{
    static ServersGateway app;
    static QzenDevicesPlugin plugin;
    QzenDevicesDocument* document = documentWithServers(app, plugin, "device-uaserver-shot");
    if (!document)
        return nullptr;
    QzenUaServersWidget* list = document->uaServersEditor();
    list->serversTree()->setCurrentItem(list->serversTree()->topLevelItem(1));
    list->sltEditServer();
    QzenUaServerWidget* editor = document->uaServerEditor();
    settle([&] { return document->shownEditor() == editor && editor->idle() && editor->configurationShown(); });
    document->treeView(1)->resizeColumnToContents(0);
    return document;
}
