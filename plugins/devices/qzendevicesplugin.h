// The built-in plug-in of the "Devices View" document: registers the view's settings, creates its
// documents, keeps the DI kinds of object types per server and forwards application events.
#pragma once

#include "qzendeviceslog.h"

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

#include <QList>

class QzenDevicesDocument;

class QzenDevicesPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public QzenAppEventInterface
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
    void serverModelChanged(unsigned int projectServerId, const UaNodeId& nodeId, OpcUa_Byte verb) override;

    // The living documents, in creation order (closed ones drop out).
    QList<QzenDevicesDocument*> documents();
    // The DI kinds of object types per server, shared by the documents.
    QzenDevicesTypeKinds& typeKinds() { return m_typeKinds; }

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenDocumentList<QzenDevicesDocument> m_documents;
    QzenDevicesTypeKinds m_typeKinds;
};
