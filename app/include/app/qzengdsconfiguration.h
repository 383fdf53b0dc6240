// The "GDS Configuration" tab of a GDS-managed certificate store: registration at a Global
// Discovery Server, unregistration (back to a new self-signed certificate with empty trust
// folders) and the GDS timer that pulls the certificate and the trust list in the background.
// It answers the GDS client's questions on the GUI thread.
#ifndef QZENGDSCONFIGURATION_H
#define QZENGDSCONFIGURATION_H

#include <QDialog>
#include <QFuture>
#include <QMutex>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include <uaclient/uagdshelper.h>
#include <uawidgets/qzenworkerquestions.h>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

// The store the tab looks after: absolute folders and files, the settings prefix of its GDS keys
// and the record it registers.
struct QzenGdsStoreInfo {
    QString trustedCrlFolder;
    QString trustedCertificateFolder;
    QString issuerCrlFolder;
    QString issuerCertificateFolder;
    QString certificateFile; // DER
    QString privateKeyFile;  // PEM
    QString privateKeyPassword; // of the key file; empty when it is not protected
    QString settingsPrefix;  // e.g. "GDS1"
    int storeIndex = 1;
    QString applicationUri; // empty: the URI of the store's certificate
    QString applicationName; // empty: "Kestrova@<host>"
    QString productUri;
    // Options of the new-certificate dialog used at unregistration.
    bool passwordOptionVisible = true;
    bool uriEditable = false;
    bool useFixedUri = false;
    QString fixedUri;
};

// The GDS the user chose, with the credentials for the registration.
struct QzenGdsServerChoice {
    QString url;
    QString name;
    QString user;
    QString password;
};

// Asks for the user name and password of a GDS.
class QzenUserPasswordDlg2 : public QDialog
{
public:
    explicit QzenUserPasswordDlg2(const QString& serverName);
    QString user() const;
    QString password() const;

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
};

class QzenGdsConfiguration : public QWidget, public UaGDSCBInterface
{
    Q_OBJECT
public:
    // Chooses the GDS to register at; false when the user cancelled. The default runs the discovery
    // dialog "Select GDS Server" through the question seam.
    using ServerChooser = std::function<bool(QWidget* parent, QzenGdsServerChoice& choice)>;

    explicit QzenGdsConfiguration(const QzenGdsStoreInfo& info, QWidget* parent = nullptr);
    ~QzenGdsConfiguration() override;

    static void setServerChooser(const ServerChooser& chooser);
    const QzenGdsStoreInfo& storeInfo() const { return m_info; }
    UaGDSHelper& helper();
    // Delays of the certificate runs (the timer's rhythm); the defaults are those of the helper.
    void setIntervals(const UaGDSHelper::Intervals& intervals) { helper().setIntervals(intervals); }
    bool isJobRunning() const { return m_jobRunning; }
    // How long the window waits for a GDS job before it lets it go on in the background.
    void setJobWaitMs(int ms) { m_jobWaitMs = ms; }

    // localOnly: cleared at once, without the GDS. Otherwise the GDS is asked on a pool thread and
    // OpcUa_GoodCompletesAsynchronously returned; the tab shows the outcome when the GDS answered.
    UaStatus unregisterFromGds(bool localOnly);

    // UaGDSCBInterface; the settings live in the group "QzenCertificateManagerDialog".
    UaString readSetting(const UaString& key) override;
    void writeSetting(const UaString& key, const UaString& value) override;
    bool connectError(const UaStatus& status, const UaPkiCertificate& gdsCertificate) override;
    bool requiresUserAuthentication(UaString& user, UaString& password) override;
    void certificateUpdated() override;

signals:
    // The store's certificate was replaced (delivered on the GUI thread).
    void sigCertificateUpdated(int storeIndex);
    void sigNewCertificateCreated(const QString& oldThumbprint, const QString& certificateFile);
    // A trust list from the GDS was stored in the trust folders.
    void sigTrustListUpdated();

public slots:
    void sltGDSRegister();
    void sltGDSUnregister();
    void sltGDSTimer();

protected:
    // Shown again after its GDS certificate or user was declined in a pull: the pulls go on and ask again.
    void showEvent(QShowEvent* event) override;

private:
    // The questions, on the GUI thread; a worker thread waits for them (blocking queued call).
    void sltConnectError(const UaStatus& status, const UaPkiCertificate& certificate, bool* answer);
    void sltRequiresUserAuthentication(UaString& user, UaString& password, bool* answer);

    void buildForm();
    void refreshRows();
    // The store's GDS as its questions name it: "name (URL)", either alone, or empty.
    QString gdsText();
    void setRegistered(bool registered);
    // Watches a job on the global thread pool without waiting for it: done runs on the GUI thread when
    // it ended within its bound, late when it ended after the bound gave up on it (the timer then goes
    // on after it). Neither runs once the tab is gone.
    void startJob(const QFuture<void>& job, const std::function<void()>& done, const std::function<void()>& late = {});
    void jobEnded(const std::function<void()>& done, const std::function<void()>& late);
    void jobBoundExpired();
    // The bound counts anew from the user's answer to one of the job's questions.
    void restartJobBound();
    // The certificate job; the tick ends with the delay it leaves.
    void startCertificateJob();
    // The end of a tick: rows, and the next tick after next ms.
    void finishTick(int next, const UaStatus& trustList);
    // The delay after a tick in the state CertificateUpdated.
    int trustListTickDelay(const UaStatus& trustList);
    // Clears the registration with its rows, or asks to force it when the GDS refused.
    UaStatus completeUnregistration(UaStatus status);
    // Rows, buttons and timer of an unregistered store, and its new self-signed certificate.
    void finishUnregistration();
    void replaceBySelfSignedCertificate();
    int trustListIntervalMs() const;

    QzenGdsStoreInfo m_info;
    // The helper and the helper's callback: shared with the jobs, which may outlive the tab.
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QTimer* m_timer;
    // Gives up waiting for a job: started with it, and again at the user's answer to one of its questions.
    QTimer* m_jobBound;
    // A few times the helper's 10 s per-call and 5 s connect time-outs, counted from the start or the
    // user's last answer to one of the job's questions.
    int m_jobWaitMs = 60000;
    bool m_jobRunning = false;
    // The running job outlasted its bound.
    bool m_jobLate = false;
    // One of the job's questions is open: its answer restarts the bound.
    bool m_asking = false;
    // A tick of the GDS timer came while a registration or unregistration job ran.
    bool m_tickDeferred = false;
    bool m_closing = false;
    // A job of the GDS timer waits; its GDS certificate question was answered No.
    bool m_timerJob = false;
    bool m_gdsDeclined = false;
    // ... or its question for the GDS user was cancelled.
    bool m_credentialsDeclined = false;
    QzenWorkerQuestions m_questions{this};

    QPushButton* m_register;
    QPushButton* m_unregister;
    QSpinBox* m_trustInterval;
    QLineEdit* m_status;
    QLineEdit* m_url;
    QLineEdit* m_appId;
    QLineEdit* m_lastTrustListUpdate;
    QLineEdit* m_lastCertificateUpdate;
};

#endif
