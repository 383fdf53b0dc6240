// The built-in plug-in of the "GDS Push View" document: creates the documents and hands session
// status changes and removed servers to every document still open, in creation order.
#pragma once

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

#include <QObject>

class QzenGDSPushWidget;

class QzenGDSPushPlugin : public QObject,
                          public QzenPluginInterface,
                          public QzenDocumentInterface,
                          public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    QzenGDSPushPlugin();
    ~QzenGDSPushPlugin() override;

    void initialize(QzenApplicationInterface* app) override;
    void cleanup() override {}
    QString name() const override { return tr("GDS Push Plugin"); }

    QStringList documentTypes() const override { return {tr("GDS Push View")}; }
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

    // The documents still open, in creation order (closed ones drop out).
    QList<QzenGDSPushWidget*> documents() { return m_documents.living(); }

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenDocumentList<QzenGDSPushWidget> m_documents;
};
