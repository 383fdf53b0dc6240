// Hands every application event to each loaded plug-in that takes application events, in
// ascending order of the plug-in keys; project data goes into one group per plug-in.
#pragma once

#include <app/qzenplugininterface.h>

class QzenPluginManager;

class QzenDirector : public QzenAppEventInterface
{
public:
    explicit QzenDirector(QzenPluginManager* plugins);

    void currentServerChanged(unsigned int projectServerId) override;
    void currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
        const UaNodeId& parentNodeId) override;
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
        const NamespaceMap& namespaces) override;
    void serverRemoved(unsigned int projectServerId) override;
    void saveProject(QSettings* settings) override;
    void loadProject(QSettings* settings, const QMap<int, int>& serverMap) override;
    void serverModelChanged(unsigned int projectServerId, const UaNodeId& nodeId, OpcUa_Byte verb) override;
    void serverAddressSpaceChanged(unsigned int projectServerId) override;
    void dockWidgetsToggled(bool shown) override;

private:
    template <typename Call> void forEachPlugin(Call call) const;
    template <typename Call> void forEachProjectPlugin(QSettings* settings, Call call) const;

    QzenPluginManager* m_plugins;
};
