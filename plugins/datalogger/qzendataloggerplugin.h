// The built-in plug-in of the "Data Logger View" document: its two settings, its documents, the
// forwarding of session status and server removal, and the register of output directories that
// keeps two views from writing into one directory.
#pragma once

#include <app/qzenplugininterface.h>

#include <QDir>
#include <QList>
#include <QPointer>

class QzenDataLoggerDocument;

class QzenDataLoggerPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public QzenAppEventInterface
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

    bool isDirectoryUsedByOther(const QzenDataLoggerDocument* document, const QDir& directory) const;
    void recordDirectory(const QzenDataLoggerDocument* document, const QDir& directory);

private:
    void dropDeadDocuments();

    QzenApplicationInterface* m_app = nullptr;
    QList<QPointer<QzenDataLoggerDocument>> m_documents;
    QList<QDir> m_directories;
};
