// The built-in plug-in of the "Server Diagnostics View" document: creates the documents and hands
// session status changes and removed servers to every document still open, in creation order.
#pragma once

#include <app/qzendocumentlist.h>
#include <app/qzenplugininterface.h>

#include <QList>
#include <QPointer>

class QzenServerDiagnosticWidget;

class QzenServerDiagnosticPlugin : public QObject,
                                   public QzenPluginInterface,
                                   public QzenDocumentInterface,
                                   public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    void initialize(QzenApplicationInterface* app) override { m_app = app; }
    QString name() const override { return tr("Server Diagnostic Plugin"); }
    void cleanup() override {}

    QStringList documentTypes() const override { return {tr("Server Diagnostics View")}; }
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
    QList<QzenServerDiagnosticWidget*> documents();

private:
    QzenApplicationInterface* m_app = nullptr;
    QzenDocumentList<QzenServerDiagnosticWidget> m_documents;
};
