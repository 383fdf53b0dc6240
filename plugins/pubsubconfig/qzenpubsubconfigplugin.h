// The plug-in of the PubSub configuration editor: registers the editor's settings, creates the
// "PubSub Config View" documents and passes session changes, removed servers and the dock toggle on
// to every document it created.
#pragma once

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

#include <QList>
#include <QObject>

class QzenPubSubConfigDocument;

class QzenPubSubConfigPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    void initialize(QzenApplicationInterface* app) override;
    QString name() const override;
    void cleanup() override {}

    QStringList documentTypes() const override;
    QWidget* createDocument(const QString& documentType, QWidget* parent) override;
    QString documentDescription(const QString& documentType) const override;

    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int, const UaNodeId&, int, const UaNodeId&) override {}
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                              const NamespaceMap& namespaces) override;
    void serverRemoved(unsigned int projectServerId) override;
    void saveProject(QSettings*) override {}
    void loadProject(QSettings*, const QMap<int, int>&) override {}
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override {}
    void dockWidgetsToggled(bool visible) override;

    QzenApplicationInterface* application() const { return m_app; }
    // The documents still open, in creation order (closed ones leave the list here).
    QList<QzenPubSubConfigDocument*> documents();

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenDocumentList<QzenPubSubConfigDocument> m_documents;
};
