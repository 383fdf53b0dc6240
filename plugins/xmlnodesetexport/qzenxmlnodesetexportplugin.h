// The nodeset export plug-in: registers the import limits, offers the "XML Nodeset Export View"
// document and hands session status changes and removed servers to every living document.
#pragma once

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

#include <QObject>

class QzenXmlNodesetExportWidget;

class QzenXmlNodesetExportPlugin : public QObject,
                                   public QzenPluginInterface,
                                   public QzenDocumentInterface,
                                   public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)

public:
    QzenXmlNodesetExportPlugin() = default;

    void initialize(QzenApplicationInterface* app) override;
    QString name() const override;
    // Nothing to stop here: each document closes its own worker when it is destroyed.
    void cleanup() override {}

    QStringList documentTypes() const override;
    // Returns null for an unknown type or before initialize(). The new document becomes a child of
    // parent.
    QWidget* createDocument(const QString& documentType, QWidget* parent) override;
    QString documentDescription(const QString& documentType) const override;

    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int, const UaNodeId&, int, const UaNodeId&) override {}
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                              const NamespaceMap& namespaces) override;
    // Must reach every document before the session goes away, as each one stops and drains its
    // export on that server here.
    void serverRemoved(unsigned int projectServerId) override;
    void saveProject(QSettings*) override {}
    void loadProject(QSettings*, const QMap<int, int>&) override {}
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override {}

private:
    // Null until initialize(); createDocument() tests it.
    QzenApplicationInterface* m_app = nullptr;
    // A document has to be added when it is created, else it misses status changes and goes on
    // using the session of a removed server.
    QzenDocumentList<QzenXmlNodesetExportWidget> m_documents;
};
