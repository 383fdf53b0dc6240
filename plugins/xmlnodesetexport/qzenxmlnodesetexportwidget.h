// The "XML Nodeset Export View" document: a server of the project, all or the checked namespaces,
// and Export, which imports the address space on a worker thread under a progress dialog that can
// cancel, writes one UANodeSet file per namespace and lists its statistics.
#pragma once

#include "qzenxmlnodesetexportrun.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QComboBox;
class QListWidget;
class QProgressDialog;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QzenApplicationInterface;
class QzenToolBox;

class QzenXmlNodesetExportWidget : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)

public:
    QzenXmlNodesetExportWidget(QzenApplicationInterface* app, QWidget* parent = nullptr);
    ~QzenXmlNodesetExportWidget() override;

    void saveDocument(QSettings*) override {}
    void restoreDocument(QSettings*, const QMap<int, int>&) override {}
    // Held off while an export runs: its rows and log lines belong to its server.
    void currentServerChanged(unsigned int projectServerId)
    {
        if (!m_run)
            selectServer(projectServerId);
    }
    void sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void serverRemoved(unsigned int projectServerId);

    unsigned int currentServerId() const { return m_serverId; }
    bool isExporting() const { return bool(m_run); }

signals:
    void sigSessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    // The worker's outcome has been shown.
    void exportFinished();

public slots:
    void sltComboBoxChanged();
    void sltSessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void sltExport();
    void sltCheckAll();
    void sltUncheckAll();
    void sltNamespaceSelectionChanged();

private:
    void selectServer(unsigned int projectServerId);
    void clearLists();
    void showOutcome(const QzenExportOutcome& outcome);
    // The progress the running export reported last.
    void showProgress();
    void addExportResult(const QzenExportResult& result);
    void addFailureRow(const QString& first, const QString& second);
    QzenApplicationInterface* m_app;
    QzenPluginLog m_log; // about the current server
    unsigned int m_serverId = 0xFFFFFFFF;
    bool m_hasSession = false; // the current server has a session (an export may start)
    unsigned int m_runServerId = 0xFFFFFFFF; // the server the running export uses
    quint32 m_maxTotalNodes = 0;
    QString m_runFolder; // remembered as the last save folder once the running export is not cancelled

    QComboBox* m_servers;
    QzenToolBox* m_toolBox;
    QRadioButton* m_exportAll;
    QRadioButton* m_exportSelected;
    QPushButton* m_checkAll;
    QPushButton* m_uncheckAll;
    QListWidget* m_namespaces;
    QPushButton* m_export;
    QTableWidget* m_result;
    QPointer<QProgressDialog> m_progress;

    struct RunState;
    std::shared_ptr<QzenXmlNodesetExportRun> m_run;
    std::shared_ptr<RunState> m_runState;
    QTimer m_progressTimer;
    QzenWorker m_worker;
};
