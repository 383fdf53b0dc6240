// The built-in plug-in of the "Data Access View" document: registers the view's settings, creates
// its documents with their models, and hands session status changes and removed servers to every
// model it created.
#pragma once

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

#include <QList>

class QzenDaModel;

class QzenDaPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public QzenAppEventInterface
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

    // The living models, in creation order (closed documents drop out).
    QList<QzenDaModel*> models();

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenDocumentList<QzenDaModel> m_models;
};
