// The built-in plug-ins, imported into the executable that includes this (once per executable:
// the application, and the tests and tools that show the whole main window). They are loaded in
// this order: the "Loaded" log lines and the first start's configuration groups follow it.
#pragma once

#include <QtPlugin>

Q_IMPORT_PLUGIN(QzenDevicesPlugin)
Q_IMPORT_PLUGIN(QzenAttributePlugin)
Q_IMPORT_PLUGIN(QzenReferencePlugin)
Q_IMPORT_PLUGIN(QzenDaPlugin)
Q_IMPORT_PLUGIN(QzenHistoryPlugin)
Q_IMPORT_PLUGIN(QzenEventPlugin)
Q_IMPORT_PLUGIN(QzenMethodPlugin)
Q_IMPORT_PLUGIN(QzenPerformancePlugin)
Q_IMPORT_PLUGIN(QzenImageViewerPlugin)
Q_IMPORT_PLUGIN(QzenServerDiagnosticPlugin)
Q_IMPORT_PLUGIN(QzenDataLoggerPlugin)
Q_IMPORT_PLUGIN(QzenGDSPushPlugin)
Q_IMPORT_PLUGIN(QzenGDSConfigPlugin)
Q_IMPORT_PLUGIN(QzenFileTransferPlugin)
Q_IMPORT_PLUGIN(QzenXmlNodesetExportPlugin)
Q_IMPORT_PLUGIN(QzenPubSubConfigPlugin)
