#ifndef QZENPKISTOREMANAGER_H
#define QZENPKISTOREMANAGER_H

#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>

#include <QList>
#include <QString>

class QWidget;

// Prepares the folder tree of the own PKI store and the trace folder below the settings directory and
// moves the content of an older layout ("PKI/CA") into it.
void createPkiFolders();
// $HOME/.config/tessvale/kestrova
QString applicationSettingsDirectory();
// The password callback of the private key reader: asks for the password of the store given as
// userData; the number of bytes placed in buffer, 0 when the prompt was cancelled.
int pemPasswordCallback(char* buffer, int size, int writing, void* userData);

// A PKI store: its folders, its own certificate and private key. The application-wide instance is the
// own store (index 0) and owns the GDS-managed stores (index 1..n). Set-up runs at construction and
// asks its questions through the question seam. GUI thread only.
class QzenPkiStoreManager
{
public:
    // Set-up and load results.
    enum Result {
        Ok = 0,
        NoCertificate = -1,
        NewCertificateWanted = -2,
        WrongPassword = -3,
        InvalidApplicationUri = -4,
        KeyMismatchRenewed = -5,
        InvalidTrustFile = -6
    };

    // The start-up step: prepares the folders, shows "Loading certificates..." on a splash screen
    // (when one is given and it is a QSplashScreen) and creates the instance. False (the instance then
    // destroyed) when the set-up did not end with 0: start-up ends the process with -1.
    static bool startUp(QWidget* splashScreen);

    // The first call creates the instance (running the whole set-up with its questions).
    static QzenPkiStoreManager* instance(QWidget* splashScreen = nullptr);
    static void destroy();
    // Registers a GDS-managed store folder ("GDS%1ManagedPKI") once; the instance must exist.
    static void addGdsStore(const QString& folderName);
    // The store of an index: i the GDS-managed store of the folder "GDS<i>ManagedPKI", any other
    // index (or one without such a store) the own store. Null without instance.
    static QzenPkiStoreManager* store(int storeIndex);

    explicit QzenPkiStoreManager(const QString& folderName = QString());
    ~QzenPkiStoreManager();
    QzenPkiStoreManager(const QzenPkiStoreManager&) = delete;
    QzenPkiStoreManager& operator=(const QzenPkiStoreManager&) = delete;

    int loadCertificate(bool silent);
    int loadPrivateKey();
    // Reads certificate and key again after a change, asking only about the key.
    void reload();

    QString pkiPath() const { return m_pkiPath; }
    QString certificateFile() const { return m_certificateFile; }
    QString privateKeyFile() const { return m_privateKeyFile; }
    QString privateKeyPassword() const { return m_privateKeyPassword; }
    UaPkiCertificate certificate() const { return m_certificate; }
    UaPkiRsaKey privateKey() const { return m_privateKey; }
    int status() const { return m_status; }
    const QList<QzenPkiStoreManager*>& gdsStores() const { return m_gdsStores; }

private:
    friend int pemPasswordCallback(char*, int, int, void*);

    void initialize();
    int setUp();
    // Creation of a new certificate for result r; the set-up's result (cancelled: the dialog was).
    int createCertificate(int r, bool* loadAgain, bool* cancelled);
    bool checkTrustFolders();
    bool writeOwnFiles(const UaPkiCertificate& certificate, const UaPkiRsaKey& key, const QString& password);
    void hideSplash();

    QList<QzenPkiStoreManager*> m_gdsStores;
    UaPkiCertificate m_certificate;
    UaPkiRsaKey m_privateKey;
    QString m_pkiPath;
    QString m_certificateFile;
    QString m_privateKeyFile;
    QString m_displayName;
    QString m_privateKeyPassword;
    int m_status = NoCertificate;
};

#endif
