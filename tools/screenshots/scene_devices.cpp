/*
 * Shows the devices view of a gateway with one device open in the editor. After starting the
 * gateway and creating the document, the scene alternates between a step in the tree and a wait,
 * because the children and parameters arrive through the event loop. Missing devices end the scene
 * with null.
 */
#include "scene.h"
#include "scene_gateway.h"

#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendevicesplugin.h>
#include <qzendeviceswidget.h>
#include <qzenparametersmodel.h>

#include <uaclient/uasession.h>

#include <QApplication>
#include <QTreeView>

using screenshots::GatewayApp;
using screenshots::settle;

// The devices view of a gateway with a device selected: its properties, parameters and methods.
KESTROVA_SCENE(devices_view)
{
    static GatewayApp app;
    static QzenDevicesPlugin plugin;
    if (!app.start({KESTROVA_DI_GATEWAY}, "devices_view"))
        return nullptr;
    plugin.initialize(&app);
    auto* document = static_cast<QzenDevicesDocument*>(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
    document->resize(900, 560);
    QzenDevicesModel* model = document->model(1);
    if (!model)
        return nullptr;
    const QModelIndex deviceSet = model->index(0, 0);
    // The row count has to be exactly 4, so adding a device to the gateway script means adjusting
    // it here.
    if (!settle([&] { return model->idle() && model->rowCount(deviceSet) == 4; }))
        return nullptr;
    QTreeView* view = document->treeView(1);
    view->expand(model->index(1, 0, deviceSet));
    settle([&] { return model->idle(); });
    const QModelIndex pump = model->index(2, 0, deviceSet);
    view->setCurrentIndex(pump);
    QzenDevicesWidget* editor = document->deviceEditor();
    // Selecting the device starts loading its editor. The parameters model is checked for null
    // first, then for being idle, and finally for having rows.
    settle([&] {
        return editor->idle() && editor->parametersModel() && editor->parametersModel()->idle()
            && editor->parametersModel()->rowCount() > 0;
    });
    view->resizeColumnToContents(0);
    return document;
}
