/*
 * Passes application events on to the plug-ins, synchronously and on the caller's thread. Each
 * event method wraps its call in a lambda and gives it to one of two walkers: forEachPlugin for
 * plain events, forEachProjectPlugin for saving and loading, which also puts the settings into a
 * group of the plug-in's own. Both look the plug-ins up in the manager at the time of the event.
 */
#include "qzendirector.h"

#include "qzenpluginmanager.h"

#include <uabase/uanodeid.h>

#include <QSettings>

// The manager is not owned and is used unchecked at each event, so it must be non-null and still
// exist then.
QzenDirector::QzenDirector(QzenPluginManager* plugins) : m_plugins(plugins) {}

// The key list is taken anew for each event, so plug-ins loaded later are reached too.
template <typename Call> void QzenDirector::forEachPlugin(Call call) const
{
    // The keys are a copy, so a handler that loads or unloads plug-ins does not upset the loop; a
    // key whose object is gone gives null, which the cast skips.
    const QStringList keys = m_plugins->pluginKeys();
    for (const QString& key : keys)
        if (auto* events = qobject_cast<QzenAppEventInterface*>(m_plugins->plugin(key)))
            call(events);
}

template <typename Call> void QzenDirector::forEachProjectPlugin(QSettings* settings, Call call) const
{
    const QStringList keys = m_plugins->pluginKeys();
    const QString outer = settings->group();
    for (const QString& key : keys) {
        QObject* object = m_plugins->plugin(key);
        auto* plugin = qobject_cast<QzenPluginInterface*>(object);
        auto* events = qobject_cast<QzenAppEventInterface*>(object);
        // Both interfaces are needed: one gives the group name, the other takes the event.
        if (!plugin || !events)
            continue;
        // With outer group "P" and plug-in "A", a handler that leaves "P/A/x" open leads to two
        // endGroup calls, back to "P".
        settings->beginGroup(plugin->name());
        call(events);
        // Groups a plug-in left open are closed here, so the next one writes into its own group.
        while (settings->group() != outer && settings->group().startsWith(outer))
            settings->endGroup();
    }
}

void QzenDirector::currentServerChanged(unsigned int projectServerId)
{
    forEachPlugin([&](QzenAppEventInterface* p) { p->currentServerChanged(projectServerId); });
}

void QzenDirector::currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
    const UaNodeId& parentNodeId)
{
    forEachPlugin([&](QzenAppEventInterface* p) { p->currentNodeChanged(projectServerId, nodeId, nodeClass, parentNodeId); });
}

void QzenDirector::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
    const NamespaceMap& namespaces)
{
    forEachPlugin([&](QzenAppEventInterface* p) { p->sessionStatusChanged(projectServerId, status, namespaces); });
}

void QzenDirector::serverRemoved(unsigned int projectServerId)
{
    forEachPlugin([&](QzenAppEventInterface* p) { p->serverRemoved(projectServerId); });
}

void QzenDirector::saveProject(QSettings* settings)
{
    forEachProjectPlugin(settings, [&](QzenAppEventInterface* p) { p->saveProject(settings); });
}

// Uses the same group names as saveProject, so a plug-in finds the data it saved as long as its
// name stays the same.
void QzenDirector::loadProject(QSettings* settings, const QMap<int, int>& serverMap)
{
    forEachProjectPlugin(settings, [&](QzenAppEventInterface* p) { p->loadProject(settings, serverMap); });
}

void QzenDirector::serverModelChanged(unsigned int projectServerId, const UaNodeId& nodeId, OpcUa_Byte verb)
{
    forEachPlugin([&](QzenAppEventInterface* p) { p->serverModelChanged(projectServerId, nodeId, verb); });
}

void QzenDirector::serverAddressSpaceChanged(unsigned int projectServerId)
{
    forEachPlugin([&](QzenAppEventInterface* p) { p->serverAddressSpaceChanged(projectServerId); });
}

void QzenDirector::dockWidgetsToggled(bool shown)
{
    forEachPlugin([&](QzenAppEventInterface* p) { p->dockWidgetsToggled(shown); });
}
