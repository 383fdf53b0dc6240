// The built-in plug-in of the "Event View" document: registers the events settings, creates the
// documents and hands session status changes and removed servers to every document it created.
#pragma once

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

#include <QList>
#include <QPointer>

class QzenEventWidget;

class QzenEventPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    ~QzenEventPlugin() override;

    void initialize(QzenApplicationInterface* app) override;
    QString name() const override;
    void cleanup() override {}

    QStringList documentTypes() const override;
    // Any type name gives an Event View: there is only the one type.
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

    // The living documents, in creation order (closed ones drop out).
    QList<QzenEventWidget*> documents();

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenDocumentList<QzenEventWidget> m_documents;
};
