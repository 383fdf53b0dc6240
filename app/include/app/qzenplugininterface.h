// The interfaces a plug-in object implements. A plug-in is one folder plugins/<name>/ built as one
// static library with kestrova_add_plugin() (app/CMakeLists.txt); its class carries
//     Q_OBJECT
//     Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
//     Q_INTERFACES(QzenPluginInterface ...)
// and the executable names it once with Q_IMPORT_PLUGIN(ClassName).
#pragma once

#include <QObject>
#include <QStringList>

class QzenApplicationInterface;
class QWidget;

#define QzenPluginInterface_iid "com.zendrik.UaClient.PluginInterface/2.0"
#define QzenDocumentInterface_iid "com.zendrik.UaClient.DocumentInterface/1.0"
#define QzenAppEventInterface_iid "com.zendrik.UaClient.AppEventInterface/2.0"

class QzenPluginInterface
{
public:
    virtual ~QzenPluginInterface() = default;
    // Reads its settings, builds its actions and docks. Not yet in the registry while it runs.
    virtual void initialize(QzenApplicationInterface* app) = 0;
    // The registry key is "<name> (Static Plugin)".
    virtual QString name() const = 0;
    // Called once before the plug-in object is deleted.
    virtual void cleanup() = 0;
};

class QzenDocumentInterface
{
public:
    virtual ~QzenDocumentInterface() = default;
    virtual QStringList documentTypes() const = 0;
    virtual QWidget* createDocument(const QString& documentType, QWidget* parent) = 0;
};

// Application events (server connected, project loaded, ...) are forwarded by the director.
class QzenAppEventInterface
{
public:
    virtual ~QzenAppEventInterface() = default;
    virtual void applicationEvent(int event, const QVariantList& arguments) = 0;
};

Q_DECLARE_INTERFACE(QzenPluginInterface, QzenPluginInterface_iid)
Q_DECLARE_INTERFACE(QzenDocumentInterface, QzenDocumentInterface_iid)
Q_DECLARE_INTERFACE(QzenAppEventInterface, QzenAppEventInterface_iid)
