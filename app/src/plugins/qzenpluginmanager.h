// The registry of plug-ins: loaded once at start-up from Qt's static plug-in instances, walked in
// key order, cleaned up and deleted when the main window goes away.
#pragma once

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

class QzenApplicationInterface;
class QzenDocumentInterface;

class QzenPluginManager
{
public:
    QzenPluginManager() = default;
    // Frees the registry only: plug-ins are cleaned up and deleted by unloadPlugins().
    ~QzenPluginManager() = default;

    void loadPlugins(QzenApplicationInterface* app);
    void loadPlugins(const QObjectList& instances, QzenApplicationInterface* app);
    void loadPlugin(QObject* object, QzenApplicationInterface* app, bool isStatic, const QString& fileName);

    QObject* plugin(const QString& key) const;
    QStringList pluginKeys() const;
    QList<QObject*> plugins() const;
    QzenDocumentInterface* documentInterface(const QString& documentType) const;
    void unloadPlugins();

private:
    // QString keys compare by UTF-16 code units, case-sensitively.
    QMap<QString, QPointer<QObject>> m_registry;
};
