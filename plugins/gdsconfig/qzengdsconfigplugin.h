// The built-in plug-in of the "GDS Config View" document: registers the view's two settings,
// creates the documents and hands session, server and server-model events to those still open.
#pragma once

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

class QzenGDSConfigWidget;

class QzenGDSConfigPlugin : public QObject,
                            public QzenPluginInterface,
                            public QzenDocumentInterface,
                            public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    void initialize(QzenApplicationInterface* app) override;
    QString name() const override { return tr("GDS Config Plugin"); }
    void cleanup() override {}

    QStringList documentTypes() const override { return {tr("GDS Config View")}; }
    QWidget* createDocument(const QString& documentType, QWidget* parent) override;
    QString documentDescription(const QString& documentType) const override;

    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int, const UaNodeId&, int, const UaNodeId&) override {}
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                              const NamespaceMap& namespaces) override;
    void serverRemoved(unsigned int projectServerId) override;
    void saveProject(QSettings*) override {}
    void loadProject(QSettings*, const QMap<int, int>&) override {}
    void serverModelChanged(unsigned int projectServerId, const UaNodeId& node, OpcUa_Byte change) override;

    QList<QzenGDSConfigWidget*> documents() { return m_documents.living(); }

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenDocumentList<QzenGDSConfigWidget> m_documents;
};
