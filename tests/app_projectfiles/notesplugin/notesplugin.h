// Test plug-in "Notes Plugin": documents of the types "Notes View" and "Data Access View" keep a
// text and a server id in the project file; "Plain View" documents keep nothing. The plug-in keeps
// the ids of the servers it saw and records the server map it was given on load.
#pragma once

#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenplugininterface.h>

#include <QMap>
#include <QPlainTextEdit>

class NotesWidget : public QPlainTextEdit, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    using QPlainTextEdit::QPlainTextEdit;
    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;
    QString unsavedParts() const override { return failure; }
    void projectNotSaved() override { ++notSaved; }
    // How often a project file that saveDocument() wrote for was not written.
    int notSaved = 0;
    int serverId = -1;
    // Not empty: saves keep the text out and report this.
    QString failure;
};

class NotesPlugin : public QObject, public QzenPluginInterface, public QzenDocumentInterface, public QzenAppEventInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QzenPluginInterface_iid)
    Q_INTERFACES(QzenPluginInterface QzenDocumentInterface QzenAppEventInterface)
public:
    void initialize(QzenApplicationInterface* app) override { m_app = app; }
    QString name() const override { return QStringLiteral("Notes Plugin"); }
    void cleanup() override {}
    QStringList documentTypes() const override;
    QWidget* createDocument(const QString& documentType, QWidget* parent) override;
    void currentServerChanged(unsigned int) override {}
    void currentNodeChanged(unsigned int, const UaNodeId&, int, const UaNodeId&) override {}
    void sessionStatusChanged(unsigned int, QzenConnectionStatus, const NamespaceMap&) override {}
    void serverRemoved(unsigned int) override {}
    void saveProject(QSettings* settings) override;
    void loadProject(QSettings* settings, const QMap<int, int>& serverMap) override;
    void serverModelChanged(unsigned int, const UaNodeId&, OpcUa_Byte) override {}

    // What the last loadProject received.
    static QMap<int, int>& loadedMap();
    static QList<int>& loadedIds();

private:
    QzenApplicationInterface* m_app = nullptr;
};
