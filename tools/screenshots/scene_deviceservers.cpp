/*
 * Shows the gateway's server connections, once as a list and once with a single connection in its
 * editor. Both scenes use documentWithServers(), which starts the gateway, creates the document,
 * finds the folder and waits for its list. The editor scene then goes on from that list. Each
 * scene keeps its own static application and plugin, so both can run in one process under
 * different session names.
 */
#include "scene.h"
#include "scene_gateway.h"

#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendevicesplugin.h>
#include <qzenuaserverswidget.h>
#include <qzenuaserverwidget.h>

#include <uaclient/uasession.h>

#include <QApplication>
#include <QTreeView>
#include <QTreeWidget>

using screenshots::GatewayApp;
using screenshots::settle;

namespace {

// The devices document of the gateway with its "UA Servers" folder selected; null on failure.
QzenDevicesDocument* documentWithServers(GatewayApp& app, QzenDevicesPlugin& plugin, const char* session)
{
    if (!app.start({KESTROVA_DI_GATEWAY, KESTROVA_DI_GATEWAY_SERVERS}, session))
        return nullptr;
    plugin.initialize(&app);
    auto* document = static_cast<QzenDevicesDocument*>(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
    document->resize(1100, 760);
    QzenDevicesModel* model = document->model(1);
    if (!model)
        return nullptr;
    const QModelIndex deviceSet = model->index(0, 0);
    // The search below needs loaded rows; an idle model alone could still be empty.
    if (!settle([&] { return model->idle() && model->rowCount(deviceSet) > 0; }))
        return nullptr;
    for (int row = 0; row < model->rowCount(deviceSet); ++row) {
        const QModelIndex folder = model->index(row, 0, deviceSet);
        // The folder is recognised by its type id, so neither its position nor its display name
        // matters.
        if (model->typeId(folder) == 1001) {
            document->treeView(1)->setCurrentIndex(folder);
            QzenUaServersWidget* list = document->uaServersEditor();
            // The list fills only after the folder has been selected, and the editor scene needs
            // its entries.
            settle([&] { return list->idle() && list->serversTree()->topLevelItemCount() > 0; });
            return document;
        }
    }
    // Reached when no row has the wanted type; main then reports the scene as having nothing to
    // show.
    return nullptr;
}

} // namespace

// The list of the gateway's outgoing OPC UA server connections with their status.
KESTROVA_SCENE(device_uaservers)
{
    static GatewayApp app;
    static QzenDevicesPlugin plugin;
    QzenDevicesDocument* document = documentWithServers(app, plugin, "device-uaservers-shot");
    if (document)
        document->treeView(1)->resizeColumnToContents(0);
    return document;
}

// One connection in its editor: endpoint, security, user, timeouts and security-check overrides.
KESTROVA_SCENE(device_uaserver)
{
    static GatewayApp app;
    static QzenDevicesPlugin plugin;
    QzenDevicesDocument* document = documentWithServers(app, plugin, "device-uaserver-shot");
    if (!document)
        return nullptr;
    QzenUaServersWidget* list = document->uaServersEditor();
    // Picks the second connection, so the gateway has to offer at least two. The current item is
    // set before the slot is called because the slot takes no argument saying which server to
    // edit.
    list->serversTree()->setCurrentItem(list->serversTree()->topLevelItem(1));
    list->sltEditServer();
    QzenUaServerWidget* editor = document->uaServerEditor();
    // Waits for the document to switch to this editor and for the configuration to be filled in;
    // an idle editor could still be blank.
    settle([&] { return document->shownEditor() == editor && editor->idle() && editor->configurationShown(); });
    document->treeView(1)->resizeColumnToContents(0);
    return document;
}
