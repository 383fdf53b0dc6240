/*
 * Shows the link editor of the devices view against a gateway test server. The scene first calls a
 * method on the server to make one link fail, then opens the document, selects the "Links" folder
 * and waits for the editor to load. Only then does it add an unsaved link and arrange the columns.
 * Each step relies on data fetched by the one before, so the waits between them must keep their
 * place.
 */
#include "scene.h"
#include "scene_gateway.h"

#include <qzendeviceaddressspacemodel.h>
#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendevicesplugin.h>
#include <qzenlinksmodel.h>
#include <qzenlinkswidget.h>

#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentoolbox.h>

#include <QApplication>
#include <QTreeView>

using screenshots::GatewayApp;
using screenshots::settle;

namespace {

// Compares the display text of direct children in column 0 and does not descend further. It sees
// only rows the model has already loaded, so call it after waiting for the model; no match gives
// an invalid index.
QModelIndex childNamed(const QAbstractItemModel* model, const QModelIndex& parent, const QString& name)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        if (model->index(row, 0, parent).data().toString() == name)
            return model->index(row, 0, parent);
    }
    return QModelIndex();
}

} // namespace

// The devices view with a link folder selected: its links with live values, one of them failing
// to write, and a new link waiting for Apply.
KESTROVA_SCENE(devices_links)
{
    static GatewayApp app;
    static QzenDevicesPlugin plugin;
    // Set before the plugin is initialised and any widget exists; app is static, so the registered
    // pointer stays valid.
    QzenApplicationInterface::setProcessInterface(&app);
    if (!app.start({KESTROVA_SOURCE_DIR "/tests/server/di_gateway.js", KESTROVA_SOURCE_DIR "/tests/server/di_gateway_links.js"},
                   "devices_links"))
        return nullptr;
    // Link_2 fails to write its target.
    {
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput request;
        request.objectId = UaNodeId(UaString("Lk.Control"), 1);
        request.methodId = UaNodeId(UaString("Lk.SetLinkState"), 1);
        request.inputArguments.allocate(3);
        UaVariant("Link_2").copyOut(&request.inputArguments[0]);
        // The casts fix the variant types to UInt32 and Int32, since a server checks method
        // arguments against their declared types.
        UaVariant(OpcUa_UInt32(0x80740000u)).copyOut(&request.inputArguments[1]);
        UaVariant(OpcUa_Int32(2)).copyOut(&request.inputArguments[2]);
        UaClientSdk::MethodCallOutput output;
        // Called before the document exists, so the failure is already requested when the editor
        // first reads the links.
        app.m_session->call(settings, request, output);
    }
    plugin.initialize(&app);
    auto* document = static_cast<QzenDevicesDocument*>(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
    document->resize(1100, 820);
    QzenDevicesModel* model = document->model(1);
    if (!model)
        return nullptr;
    const QModelIndex deviceSet = model->index(0, 0);
    // An idle model may simply not have started browsing, so the number of children is checked as
    // well.
    if (!settle([&] { return model->idle() && model->rowCount(deviceSet) >= 6; }))
        return nullptr;
    document->treeView(1)->setCurrentIndex(childNamed(model, deviceSet, QStringLiteral("Links")));
    QzenLinksWidget* editor = document->linksEditor();
    // The model pointer is tested before it is used, because the editor may have none yet. Text in
    // column 1 of the first row shows that a value has arrived, not just the list of links.
    settle([&] {
        return editor->idle() && editor->linksModel() && !editor->linksModel()->loading()
            && editor->linksModel()->linkCount() == 3 && !editor->linksModel()->index(0, 1).data().toString().isEmpty();
    });
    QzenLinksModel* links = editor->linksModel();
    links->sltCreateLink(UaNodeId(UaString("Gw.Sig.B"), 1), UaNodeId(UaString("Gw.Sig.C"), 1));
    // Waits until the second row has a background colour, so that the highlighting is in the
    // picture.
    settle([&] { return links->index(1, 1).data(Qt::BackgroundRole).isValid(); });
    editor->toolBox()->setCurrentIndex(2);
    QTreeView* list = editor->linkListView();
    // Expanded before the columns are measured, so the child rows count towards the widths.
    list->expand(links->index(0, 0));
    for (int column = 0; column < 5; ++column)
        list->resizeColumnToContents(column);
    document->treeView(1)->resizeColumnToContents(0);
    return document;
}
