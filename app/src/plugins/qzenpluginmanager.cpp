/*
 * Takes plug-in objects through their life: check the interface, initialize, register under a key,
 * look up, and finally clean up and delete. The registry holds weak pointers, so an object
 * destroyed elsewhere reads as null while its key stays listed, and callers of plugin() must
 * expect null.
 */
#include "qzenpluginmanager.h"

#include <app/qzenlog.h>
#include <app/qzenplugininterface.h>

#include <QDebug>
#include <QPluginLoader>

namespace {
const QString LogSource = QStringLiteral("Kestrova");

void cleanupAndDelete(QObject* object)
{
    if (auto* plugin = qobject_cast<QzenPluginInterface*>(object)) {
        plugin->cleanup();
        delete plugin;
    }
}
}

void QzenPluginManager::loadPlugins(QzenApplicationInterface* app)
{
    loadPlugins(QPluginLoader::staticInstances(), app);
}

void QzenPluginManager::loadPlugins(const QObjectList& instances, QzenApplicationInterface* app)
{
    for (QObject* instance : instances)
        loadPlugin(instance, app, true, QString());
}

void QzenPluginManager::loadPlugin(QObject* object, QzenApplicationInterface* app, bool isStatic,
    const QString& fileName)
{
    if (!object)
        return;
    auto* plugin = qobject_cast<QzenPluginInterface*>(object);
    if (!plugin) {
        qDebug() << "plugin '" << object->objectName() << "' doesn't support QzenPluginInterface";
        logMessage(QzenLogError,
            QStringLiteral("Could not load %1: QzenPluginInterface is not supported by the plugin")
                .arg(QString::fromLatin1(object->metaObject()->className())),
            LogSource, -1);
        // A rejected object that is not static is deleted here; a static instance is left alone.
        if (!isStatic)
            delete object;
        return;
    }
    plugin->initialize(app);
    // A static plug-in named "Trend" gets the key "Trend (Static Plugin)"; others go by file name.
    const QString key = isStatic ? QStringLiteral("%1 (Static Plugin)").arg(plugin->name()) : fileName;
    // A plug-in displaced by one with the same key would never be reached again: clean it up now.
    QPointer<QObject> earlier = m_registry.value(key);
    m_registry.insert(key, object);
    // The new object is registered first, so lookups during the cleanup already find it. Loading
    // the same object again must not delete it, hence the comparison.
    if (earlier && earlier.data() != object)
        cleanupAndDelete(earlier.data());
    logMessage(QzenLogInformation, QStringLiteral("Loaded %1").arg(key), LogSource, -1);
}

QObject* QzenPluginManager::plugin(const QString& key) const
{
    return m_registry.value(key).data();
}

QStringList QzenPluginManager::pluginKeys() const
{
    return m_registry.keys();
}

QList<QObject*> QzenPluginManager::plugins() const
{
    QList<QObject*> result;
    for (const QPointer<QObject>& object : m_registry)
        if (object)
            result.append(object.data());
    return result;
}

QzenDocumentInterface* QzenPluginManager::documentInterface(const QString& documentType) const
{
    // The walk is in key order, so the first of several plug-ins offering the type wins; a dead
    // pointer casts to null and is passed over.
    for (const QPointer<QObject>& object : m_registry) {
        auto* document = qobject_cast<QzenDocumentInterface*>(object.data());
        if (document && document->documentTypes().contains(documentType, Qt::CaseSensitive))
            return document;
    }
    return nullptr;
}

void QzenPluginManager::unloadPlugins()
{
    // The registry is emptied first, so lookups made during a cleanup find nothing. The weak
    // pointers in the copy skip objects that an earlier cleanup has already destroyed.
    const auto registry = m_registry;
    m_registry.clear();
    for (const QPointer<QObject>& object : registry)
        if (object)
            cleanupAndDelete(object.data());
}
