// The "GDS Push View" document: one server of the project and one of its certificate groups, the
// group's trust list, and a new application instance certificate for the server (self-signed here,
// or signed elsewhere from a request the server made), all through the server's ServerConfiguration
// object. Server calls run on the document's worker; their results come back to the GUI thread.
#pragma once

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>

#include <QSet>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QzenApplicationInterface;
class QzenToolBox;
class QzenTrustListManager;
class UaNodeId;

namespace UaClientSdk {
class UaSession;
} // namespace UaClientSdk

class QzenGDSPushWidget : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    explicit QzenGDSPushWidget(QzenApplicationInterface* app, QWidget* parent = nullptr);
    ~QzenGDSPushWidget() override;

    // The document keeps nothing in the project.
    void saveDocument(QSettings*) override { }
    void restoreDocument(QSettings*, const QMap<int, int>&) override { }

    void sessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void serverRemoved(uint projectServerId);

    uint currentServerId() const { return m_currentServerId; }
    QStringList privateKeyFormats() const { return m_privateKeyFormats; }
    QString privateKeyFormat() const { return m_privateKeyFormat; }
    // True while server calls of the document are running or their results wait for the GUI thread.
    bool isBusy() const { return m_worker.pending() > 0; }

signals:
    void sigSessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    // The result of a server call was handled (for tests and views that wait for it).
    void serverCallFinished();

public slots:
    void sltCurrentServerChanged(int index);
    void sltSessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    void sltCreateNewCertificate();
    void sltCreateCSR();
    void sltSelectCertificate();
    void sltSelectPrivateKey();
    void sltIncludePrivateKeyToggled(bool checked);
    void sltDownloadCertificate();
    void sltReloadCertificateGroups();
    void sltReloadCertificateGroup(int index);
    void sltApplyChanges();

private:
    void buildForm();
    // A server call of the current server on the worker: work gets its session and settings; the
    // apply it returns runs on the GUI thread while that server is still the current one.
    void callServer(QzenWorker::Work work);
    void askOutstandingChanges();
    void resetPages();
    bool isGenerated() const;
    void leaveGeneratedState(bool keyEnabled);
    UaNodeId currentGroup() const;
    UaNodeId currentCertificateType() const;
    // The current server's session; null without one.
    UaClientSdk::UaSession* session() const;
    void showErrorText(const QString& text);
    // The error line names the selected server, or the server an answer came from.
    void reportError(const QString& message);
    void reportError(const QString& message, uint serverId);
    void clearStatus();
    QString lastPath(const char* key) const;
    void storeFolder(const char* key, const QString& file);
    QString generatedText() const;
    void sendCertificate(const QByteArray& certificate, const QByteArray& privateKey);

    QzenApplicationInterface* m_app;
    uint m_currentServerId = 0xFFFFFFFFu;
    QzenPluginLog m_log;
    QStringList m_privateKeyFormats;
    QString m_privateKeyFormat;
    UaPkiCertificate m_generatedCertificate;
    UaPkiRsaKey m_generatedKey;

    QzenWorker m_worker;
    // Calls posted whose result is not handled yet (dropped ones count as handled).
    // Bumped when the group list or the shown group changes: older results are dropped.
    quint64 m_groupsGeneration = 0;
    quint64 m_groupGeneration = 0;
    // Servers left while a download ran that then asked for ApplyChanges: offered when shown again.
    QSet<uint> m_applyPending;

    QComboBox* comboBox_serverName;
    QComboBox* comboBox_certificateGroup;
    QToolButton* toolButton_refresh;
    QzenToolBox* qzentoolbox_3;
    QWidget* page_serverCertificate;
    QWidget* page_serverCertificateGroups;
    QzenTrustListManager* trustListManager;
    QComboBox* comboBox_certificateType;
    QPushButton* pushButton_createNewCertificate;
    QPushButton* pushButton_createCSR;
    QLineEdit* lineEdit_certificate;
    QToolButton* toolButton_certificate;
    QCheckBox* checkBox_privateKey;
    QLineEdit* lineEdit_privateKey;
    QToolButton* toolButton_privateKey;
    QPushButton* pushButton_download;
    QLabel* label_status;
    QPushButton* pushButton_applyChanges;
};
