// The main window at 1280x1000 with each document type added (as Document > Add adds it): the
// document takes the central area and the docks keep their widths.
#include "scene.h"

#include "plugins/qzenpluginmanager.h"
#include "project/qzenprojectmodel.h"
#include "shell/qzenkestrova.h"

#include <app/qzenplugininterface.h>

#include <QTabWidget>
#include <QtPlugin>

// The document plug-ins of kestrova (the docks' plug-ins are imported in scene_inspection.cpp).
Q_IMPORT_PLUGIN(QzenDaPlugin)
Q_IMPORT_PLUGIN(QzenEventPlugin)
Q_IMPORT_PLUGIN(QzenHistoryPlugin)
Q_IMPORT_PLUGIN(QzenDataLoggerPlugin)
Q_IMPORT_PLUGIN(QzenServerDiagnosticPlugin)
Q_IMPORT_PLUGIN(QzenDevicesPlugin)
Q_IMPORT_PLUGIN(QzenXmlNodesetExportPlugin)
Q_IMPORT_PLUGIN(QzenGDSPushPlugin)
Q_IMPORT_PLUGIN(QzenPubSubConfigPlugin)
Q_IMPORT_PLUGIN(QzenGDSConfigPlugin)
Q_IMPORT_PLUGIN(QzenPerformancePlugin)
Q_IMPORT_PLUGIN(QzenImageViewerPlugin)

namespace {

// Builds a fresh main window with one document in it. The type string serves three purposes: it
// finds the plug-in that offers the document, titles the tab and names the project node. The
// caller gets a window that is not shown yet, or null when the application cannot start or no
// widget comes back for the type.
QWidget* windowWithDocument(const QString& type)
{
    // Comes before the window, because it sets up the UA stack and the certificate store. After
    // one success, later scenes pass through here at once.
    if (!screenshots::startApplication())
        return nullptr;
    auto* window = new QzenKestrova;
    window->resize(1280, 1000);
    QzenDocumentInterface* documents = window->pluginManager().documentInterface(type);
    QWidget* widget = documents ? documents->createDocument(type, window->documentTabWidget()) : nullptr;
    if (!widget) {
        // Nothing owns the window yet, so it is deleted here before the scene reports its failure
        // with null.
        delete window;
        return nullptr;
    }
    // The index is kept because the window may hold tabs already; setCurrentIndex below then
    // brings the new one to the front.
    const int tab = window->documentTabWidget()->addTab(widget, type);
    auto* node = new QzenProjectNodeDocument(type, type);
    // The node gets its widget before it enters the project model, so whoever reacts to the added
    // document finds the widget in place.
    node->setDocumentWidget(widget);
    window->projectModel()->addDocument(node);
    window->documentTabWidget()->setCurrentIndex(tab);
    // Clears the modified flag, so the window title carries no mark for unsaved changes in the
    // picture.
    window->setWindowModified(false);
    return window;
}

} // namespace

KESTROVA_SCENE(document_data_access_view) { return windowWithDocument(QStringLiteral("Data Access View")); }
KESTROVA_SCENE(document_data_logger_view) { return windowWithDocument(QStringLiteral("Data Logger View")); }
KESTROVA_SCENE(document_devices_view) { return windowWithDocument(QStringLiteral("Devices View")); }
KESTROVA_SCENE(document_event_view) { return windowWithDocument(QStringLiteral("Event View")); }
KESTROVA_SCENE(document_gds_config_view) { return windowWithDocument(QStringLiteral("GDS Config View")); }
KESTROVA_SCENE(document_gds_push_view) { return windowWithDocument(QStringLiteral("GDS Push View")); }
KESTROVA_SCENE(document_history_trend_view) { return windowWithDocument(QStringLiteral("History Trend View")); }
KESTROVA_SCENE(document_image_viewer) { return windowWithDocument(QStringLiteral("Image Viewer")); }
KESTROVA_SCENE(document_performance_view) { return windowWithDocument(QStringLiteral("Performance View")); }
KESTROVA_SCENE(document_pubsub_config_view) { return windowWithDocument(QStringLiteral("PubSub Config View")); }
KESTROVA_SCENE(document_server_diagnostics_view) { return windowWithDocument(QStringLiteral("Server Diagnostics View")); }
KESTROVA_SCENE(document_xml_nodeset_export_view) { return windowWithDocument(QStringLiteral("XML Nodeset Export View")); }
