// The performance test plug-in: registers the settings that tune a run, offers the "Performance View"
// document and hands session status changes and removed servers to the documents of that server.
#pragma once

#include <app/qzenplugininterface.h>

#include <QList>
#include <QObject>
#include <QPointer>

class QzenPerformanceDocument;

class QzenPerformancePlugin : public QObject,
                              public QzenPluginInterface,
                              public QzenDocumentInterface,
                              public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)

public:
    QzenPerformancePlugin() = default;
    // The process-wide instance (set by initialize).
    static QzenPerformancePlugin* instance();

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

    QzenApplicationInterface* application() const { return m_app; }

private:
    // The live documents of the server, in creation order; drops deleted ones from the list.
    QList<QzenPerformanceDocument*> documentsOf(unsigned int projectServerId);

    QzenApplicationInterface* m_app = nullptr;
    QList<QPointer<QzenPerformanceDocument>> m_documents;
};
