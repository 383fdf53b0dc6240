/*
 * Keeps the application's own certificate and private key in PKI folders on disk and gets them
 * ready for use, asking the user whenever something is missing, expired or does not fit. One main
 * store is reached through a static pointer and holds a list of further GDS stores; constructing a
 * store runs its complete setup, dialogs included. That setup is a loop which loads the
 * certificate, then the key, and creates a new pair when either cannot be used. The folders have
 * to exist before the main store is created, and destroy() ends the main store and its GDS stores
 * together.
 */
#include <app/qzenlog.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpassworddlg.h>
#include <app/qzenpkistoremanager.h>

#include <uapkicpp/uapkirevocationlist.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QPointer>
#include <QSplashScreen>

#include <cstring>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("QzenPkiStoreManager", text);
}

// Null until the main store's constructor has returned, so code running inside that constructor
// still sees no instance.
QzenPkiStoreManager* s_instance = nullptr;
// Not owned here. The QPointer turns null when the splash widget is destroyed elsewhere, so it is
// tested before each use.
QPointer<QWidget> s_splash;
// Set when reading the key asked for its password: a key that fails without is not readable at all.
bool s_passwordAsked = false;

// The subjectKeyIdentifier texts of the digests of empty input (SHA-1 and SHA-256).
const char EmptySha1Id[] = "DA:39:A3:EE:5E:6B:4B:0D:32:55:BF:EF:95:60:18:90:AF:D8:07:09";
const char EmptySha256Id[] =
    "E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:78:52:B8:55";

// Paths relative to a store's root. createPkiFolders() has a longer list of its own, which adds
// the tls_issuers folders to the main store.
const char* const StoreFolders[] = {"own/certs",     "own/private",   "trusted/crl", "trusted/certs",
                                    "issuers/crl",   "issuers/certs", "rejected"};

// Gives the file name as the bytes the platform's file functions expect. A caller taking
// constData() must keep the array alive for as long as the pointer is used.
QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// The private key folder is for its owner only.
void makePrivateFolder(const QString& path)
{
    QDir().mkpath(path);
    // Set on every call, so a folder that already existed with wider permissions is narrowed too.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void makeStoreFolders(const QString& pkiPath)
{
    // mkpath() succeeds on a folder that is already there, so this can run before every write. The
    // loop makes own/private with default permissions; the call after it restricts them.
    for (const char* folder : StoreFolders)
        QDir().mkpath(pkiPath + QLatin1Char('/') + QLatin1String(folder));
    makePrivateFolder(pkiPath + QStringLiteral("/own/private"));
}

// Moves every plain file of 'from' into 'to'; a file whose name exists there stays.
void moveFiles(const QString& from, const QString& to, const QString& keep = QString())
{
    const QDir source(from);
    if (!source.exists())
        return;
    // The list is complete before the first rename, so moving files does not disturb the loop.
    // Subfolders are not listed and stay where they are. QFile::rename refuses to overwrite, which
    // is what leaves a file with a taken name behind.
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name != keep)
            QFile::rename(source.filePath(name), to + QLatin1Char('/') + name);
}


// Copies an own pair that can no longer be used beside it ("<name>.damaged-<UTC time>"), so that
// a new pair never takes the only copy. False when a file could not be kept.
bool keepUnusableFiles(const QStringList& paths)
{
    // Built once, so certificate and key of one pair carry the same time and can be matched later.
    const QString suffix = QDateTime::currentDateTimeUtc().toString(QStringLiteral("'.damaged-'yyyyMMdd'T'HHmmss"));
    for (const QString& path : paths) {
        // A missing file is no failure: an unreadable certificate may have no key beside it.
        if (!QFileInfo(path).isFile())
            continue;
        QString kept = path + suffix;
        // When the name is taken, a counter is added: the second copy within one second ends in
        // "-2", the next in "-3".
        for (int n = 2; QFileInfo::exists(kept); ++n)
            kept = path + suffix + QLatin1Char('-') + QString::number(n);
        // QFile::copy gives the copy the source's permissions: a key stays private.
        if (!QFile::copy(path, kept))
            return false;
    }
    return true;
}

} // namespace

// ------------------------------------------------------------------------------------ free functions

QString applicationSettingsDirectory()
{
    // The base library's per-user configuration folder: HOME + "/.config".
    return QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.config/tessvale/kestrova");
}

// Prepares the main store's folders and the trace folder, then moves files over from the older
// layout if that is still there. It can run at every start, because existing folders are left in
// place and the move is skipped once "CA" is gone.
void createPkiFolders()
{
    const QString settings = applicationSettingsDirectory();
    const QString pki = settings + QStringLiteral("/PKI");
    for (const char* folder : {"own/certs", "own/private", "trusted/crl", "trusted/certs", "issuers/crl",
                               "issuers/certs", "tls_issuers/crl", "tls_issuers/certs", "rejected"})
        QDir().mkpath(pki + QLatin1Char('/') + QLatin1String(folder));
    makePrivateFolder(pki + QStringLiteral("/own/private"));
    QDir().mkpath(settings + QStringLiteral("/trace"));

    // The older layout kept everything below "CA": every folder of it that exists is moved.
    const QString ca = pki + QStringLiteral("/CA");
    // Tested after the new folders were made, since the renames below need their target folders to
    // exist.
    if (!QDir(ca).exists())
        return;
    // The own certificate goes first, so that the later sweep of CA/certs into the trusted folder
    // does not meet it. If the target exists, the rename fails and the old file stays.
    QFile::rename(ca + QStringLiteral("/certs/kestrova.der"), pki + QStringLiteral("/own/certs/kestrova.der"));
    const QString key = pki + QStringLiteral("/own/private/kestrova_key.pem");
    // Permissions are changed only after a successful move; a key already at the new place is left
    // as it was.
    if (QFile::rename(ca + QStringLiteral("/private/kestrova_key.pem"), key))
        QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
    // This needs its own call because moveFiles() does not descend from CA/certs into its
    // subfolder.
    moveFiles(ca + QStringLiteral("/certs/rejected"), pki + QStringLiteral("/rejected"));
    // An old own certificate that could not move is no trusted peer.
    moveFiles(ca + QStringLiteral("/certs"), pki + QStringLiteral("/trusted/certs"), QStringLiteral("kestrova.der"));
    moveFiles(ca + QStringLiteral("/crl"), pki + QStringLiteral("/trusted/crl"));
    QDir pkiDir(pki);
    // Inner folders come before the ones that contain them, as rmdir() removes only empty folders.
    // A file left in CA/certs therefore keeps both CA/certs and CA, and the move is tried again at
    // the next start.
    for (const char* folder : {"CA/certs/rejected", "CA/certs", "CA/crl", "CA/private", "CA"})
        pkiDir.rmdir(QLatin1String(folder));
}

// Called while loadPrivateKey() reads an encrypted key, with that store as userData. It shows the
// password dialog, writes the password into the buffer and returns its length in bytes; after a
// cancel it returns 0 and leaves both the buffer and the stored password alone.
int pemPasswordCallback(char* buffer, int size, int /*writing*/, void* userData)
{
    auto* store = static_cast<QzenPkiStoreManager*>(userData);
    s_passwordAsked = true;
    const bool splashVisible = s_splash && s_splash->isVisible();
    if (splashVisible)
        s_splash->hide();
    int result = 0;
    {
        // The inner block destroys the dialog before the splash screen is shown again.
        QzenPasswordDlg dialog;
        if (Qzen::exec(&dialog) == QDialog::Accepted && buffer && size > 0) {
            // Stored before it is known whether the password opens the key. A retry overwrites it,
            // and reload() restores the former one when it gives up.
            if (store)
                store->m_privateKeyPassword = dialog.password();
            // UTF-8 as everywhere else the key is written or read (sessions, certificate manager).
            const QByteArray bytes = dialog.password().toUtf8();
            // One byte is reserved for the terminator. With size 8 and a password of 10 bytes, 7
            // are copied, the zero goes to index 7 and the result is 7.
            result = qMin(bytes.size(), size - 1);
            memcpy(buffer, bytes.constData(), (size_t)result);
            buffer[result] = '\0';
        }
    }
    // The pointer is tested again because the splash may have been destroyed while the dialog ran
    // its event loop.
    if (splashVisible && s_splash)
        s_splash->show();
    return result;
}

// ---------------------------------------------------------------------------------------- instance

bool QzenPkiStoreManager::startUp(QWidget* splashScreen)
{
    // Must come before instance(), whose constructor already reads the own files, including those
    // just moved from the older layout.
    createPkiFolders();
    if (auto* splash = qobject_cast<QSplashScreen*>(splashScreen))
        splash->showMessage(tr("Loading certificates..."));
    // The first call constructs the store and runs every question to the user, so the status is
    // final when it returns.
    if (instance(splashScreen)->status() == Ok)
        return true;
    // A store without a usable result is not kept; a later startUp() begins from nothing.
    destroy();
    return false;
}

// Creates the main store on the first call and returns the same one afterwards. The splash screen
// argument counts only in the call that creates the store.
QzenPkiStoreManager* QzenPkiStoreManager::instance(QWidget* splashScreen)
{
    if (!s_instance) {
        // Set before the construction, because the setup run by the constructor hides the splash
        // ahead of its dialogs.
        s_splash = splashScreen;
        s_instance = new QzenPkiStoreManager;
    }
    return s_instance;
}

// Deletes the GDS stores and the main store, so pointers obtained from instance() or store() are
// invalid afterwards. Calling it without an instance does nothing.
void QzenPkiStoreManager::destroy()
{
    if (!s_instance)
        return;
    // The list holds plain pointers and the destructor is defaulted, so these stores have to be
    // deleted by hand while the main store that lists them still exists.
    for (QzenPkiStoreManager* store : s_instance->m_gdsStores)
        delete store;
    s_instance->m_gdsStores.clear();
    delete s_instance;
    s_instance = nullptr;
    s_splash = nullptr;
}

void QzenPkiStoreManager::addGdsStore(const QString& folderName)
{
    if (!s_instance)
        return;
    // Stores added while the GDS pages fill up are registered again by the main window: once is enough.
    const QString path = QDir::toNativeSeparators(applicationSettingsDirectory() + QStringLiteral("/") + folderName);
    // The path was put together the same way as in the constructor, native separators included, so
    // comparing the texts is enough to find a duplicate.
    for (const QzenPkiStoreManager* store : s_instance->m_gdsStores) {
        if (store->pkiPath() == path)
            return;
    }
    // The constructor may show dialogs before the store is listed. The store is added whatever its
    // status turns out to be.
    s_instance->m_gdsStores.append(new QzenPkiStoreManager(folderName));
}

// Finds a GDS store by its number: 2 looks for the folder "GDS2ManagedPKI". Zero, a negative
// number or a number that was not registered gives the main store, so null means only that there
// is no main store.
QzenPkiStoreManager* QzenPkiStoreManager::store(int storeIndex)
{
    if (!s_instance)
        return nullptr;
    // Index i names the folder "GDS<i>ManagedPKI", whatever the order of registration.
    if (storeIndex >= 1) {
        const QString path = QDir::toNativeSeparators(
            applicationSettingsDirectory() + QStringLiteral("/GDS%1ManagedPKI").arg(storeIndex));
        for (QzenPkiStoreManager* store : s_instance->m_gdsStores) {
            if (store->pkiPath() == path)
                return store;
        }
    }
    return s_instance;
}

QzenPkiStoreManager::QzenPkiStoreManager(const QString& folderName)
{
    // An empty name selects the main folder "/PKI"; "GDS1ManagedPKI" becomes "/GDS1ManagedPKI"
    // below the settings folder.
    const QString folder = folderName.isEmpty() ? tr("/PKI") : tr("/%1").arg(folderName);
    m_pkiPath = QDir::toNativeSeparators(applicationSettingsDirectory() + folder);
    initialize();
}

QzenPkiStoreManager::~QzenPkiStoreManager() = default;

void QzenPkiStoreManager::initialize()
{
    m_certificateFile = QDir::toNativeSeparators(m_pkiPath + tr("/own/certs/kestrova.der"));
    m_privateKeyFile = QDir::toNativeSeparators(m_pkiPath + tr("/own/private/kestrova_key.pem"));
    m_displayName = tr("Kestrova");
    // The value that stands while setUp() runs and its dialogs are open; the assignment after it
    // replaces it with the outcome.
    m_status = NoCertificate;
    m_status = setUp();
}

// Called ahead of the message boxes. Unlike the password callback, nothing here brings the splash
// back.
void QzenPkiStoreManager::hideSplash()
{
    if (s_splash)
        s_splash->hide();
}

// Each pass loads certificate and key, then either returns a final status, starts over, or goes on
// to createCertificate() with the reason in r. A trust file that cannot be read ends it at once,
// as a new certificate would not cure that.
int QzenPkiStoreManager::setUp()
{
    // Set once an offered renewal was cancelled: the certificate is then used as after a No.
    bool offersDeclined = false;
    for (;;) {
        // After a declined offer the load is silent, which keeps the same question from coming up
        // again in every pass.
        int r = loadCertificate(offersDeclined);
        // Remembered now because r is reused below: a Reset also sets NewCertificateWanted, but
        // that is not an offer that can be declined.
        const bool offered = r == NewCertificateWanted;
        if (r == InvalidTrustFile)
            return r;
        if (r == Ok) {
            r = loadPrivateKey();
            if (r == WrongPassword && !s_passwordAsked) {
                // No password was asked for: the file holds no key that can be read, a retry would fail alike.
                hideSplash();
                const auto answer = Qzen::critical(nullptr, tr("Private Key Not Readable"),
                    tr("The private key '%1' could not be read: the file is damaged or holds no RSA key. Press "
                       "'Reset' to generate a new certificate and private key.")
                        .arg(QDir::toNativeSeparators(m_privateKeyFile)),
                    QMessageBox::Reset | QMessageBox::Abort);
                if (answer != QMessageBox::Reset)
                    return WrongPassword;
                r = NewCertificateWanted;
            } else if (r == WrongPassword) {
                hideSplash();
                const auto answer = Qzen::warning(
                    nullptr, tr("Wrong password"),
                    tr("The PEM password you have specified was not correct. Do you want to retry? Press 'Reset' to "
                       "generate a new certificate and private key."),
                    QMessageBox::Yes | QMessageBox::Reset | QMessageBox::Abort);
                if (answer == QMessageBox::Abort)
                    return WrongPassword;
                // A retry starts the whole pass again, certificate included, and the key load then
                // asks for the password anew.
                if (answer != QMessageBox::Reset)
                    continue;
                r = NewCertificateWanted;
            } else if (r == NoCertificate) {
                hideSplash();
                const auto answer = Qzen::critical(
                    nullptr, tr("Private Key Not Found"),
                    tr("The certificate's private key could not be found. Press 'Reset' to generate a new "
                       "certificate and private key."),
                    QMessageBox::Reset | QMessageBox::Abort);
                if (answer != QMessageBox::Reset)
                    return NoCertificate;
                r = NewCertificateWanted;
            } else {
                // Both files can be read, but they may still belong to different pairs, for
                // instance when only one of them was exchanged.
                if (m_certificate.publicKey().matchesPrivateKey(m_privateKey.privateKey()))
                    return Ok;
                hideSplash();
                const auto answer = Qzen::warning(
                    nullptr, tr("Private Key does not match Certificate"),
                    tr("The private key does not match the certificate's public key.\nDo you want to create a new "
                       "certificate?"),
                    QMessageBox::Yes | QMessageBox::No);
                // With No the loaded pair stays in use as it is and the setup counts as done.
                if (answer == QMessageBox::No)
                    return Ok;
                // A reason of its own, so that a cancel further down can be treated like the No
                // above.
                r = KeyMismatchRenewed;
            }
        }
        bool loadAgain = false;
        bool cancelled = false;
        // A cancel is forgiven only where a working alternative exists. After a Reset, or with no
        // certificate at all, it ends the setup with the reason as status, which makes startUp()
        // fail.
        const bool declinable = offered || r == KeyMismatchRenewed;
        const int wanted = r;
        r = createCertificate(r, &loadAgain, &cancelled);
        // After a mismatch both parts are already loaded, so the result is Ok at once. After a
        // declined expiry or key identifier offer the key has not been read yet, hence another
        // pass.
        if (cancelled && declinable) {
            // A renewal the user asked for and then cancelled: as if the offer had been declined.
            if (wanted == KeyMismatchRenewed)
                return Ok;
            offersDeclined = true;
            continue;
        }
        // Without loadAgain the result is final: Ok for a pair taken over in memory, otherwise the
        // reason for the failure.
        if (!loadAgain)
            return r;
    }
}

// Takes the reason for a new pair in r and returns Ok once that pair is in use. Otherwise it
// returns the reason, which the GDS branch may have replaced. loadAgain tells setUp() that new
// files were written and have to be read; cancelled tells it that the user closed the dialog
// without accepting.
int QzenPkiStoreManager::createCertificate(int r, bool* loadAgain, bool* cancelled)
{
    *loadAgain = false;
    *cancelled = false;
    hideSplash();
    // A certificate file that is there but cannot be read: no first start, and its pair is kept.
    const bool unreadable = r == NoCertificate && QFileInfo::exists(m_certificateFile);
    const QStringList ownFiles{m_certificateFile, m_privateKeyFile};
    if (r == NoCertificate) {
        makeStoreFolders(m_pkiPath);
        // While the main store is being constructed s_instance is still null, so a first start of
        // the application goes to the branches below.
        if (s_instance && s_instance != this) {
            // A GDS-managed store without files starts with a copy of the own certificate and key.
            if ((!unreadable || keepUnusableFiles(ownFiles)) && writeOwnFiles(s_instance->m_certificate, s_instance->m_privateKey,
                              s_instance->m_privateKeyPassword)) {
                // The copy passes the same checks as any own certificate. A result other than Ok
                // becomes the new reason, so InvalidApplicationUri, for example, brings up its
                // message before the dialog.
                r = loadCertificate(false);
                if (r == Ok) {
                    // The copy is protected with the own password: keep it for the sessions.
                    m_privateKey = s_instance->m_privateKey;
                    m_privateKeyPassword = s_instance->m_privateKeyPassword;
                    return Ok;
                }
            }
        } else if (unreadable) {
            Qzen::critical(nullptr, tr("%1 Certificate Store").arg(m_displayName),
                tr("The application certificate '%1' could not be read: the file is damaged or holds no "
                   "certificate.\n\nPress OK to generate a new X.509 application instance certificate and the "
                   "corresponding RSA keys. The unreadable file and the private key are kept beside the new ones.")
                    .arg(QDir::toNativeSeparators(m_certificateFile)));
        } else {
            Qzen::information(
                nullptr, tr("Welcome to the %1 Initial Application Setup").arg(m_displayName),
                tr("When starting %1 for the first time, you have to create an application instance certificate to "
                   "identify your installation.\nThis is needed to use OPC Unified Architecture security. UA "
                   "security allows you to authenticate your application as well as to use encryption and digital "
                   "signatures to protect your communication.\n\nPress OK to generate your personal X.509 "
                   "application instance certificate and the corresponding RSA keys.")
                    .arg(m_displayName));
        }
    }
    if (r == InvalidApplicationUri) {
        Qzen::information(
            nullptr, tr("%1 Certificate Generation Setup").arg(m_displayName),
            tr("The application URI '%1' of the existing instance certificate is not compliant with the standard "
               "form of application URIs\n(e.g. 'urn:localhost:Tessvale:%2').\n\nPress OK to generate a new X.509 "
               "application instance certificate and the corresponding RSA keys.")
                .arg(Qzen::toQString(m_certificate.extensionInfo().uri), m_displayName));
    }

    const QString host = QHostInfo::localHostName();
    QzenNewCertificateDlg dialog;
    dialog.setCommonName(tr("%1@%2").arg(m_displayName, host));
    // With host "pc1" the URI begins with "urn:pc1:". The "urn:" prefix is required by
    // loadCertificate(), which would otherwise ask for another certificate in the next pass.
    dialog.setApplicationUri(tr("urn:%1:%2:%3").arg(host, tr("Tessvale"), m_displayName));
    if (r == NewCertificateWanted || r == InvalidApplicationUri || r == KeyMismatchRenewed) {
        // Comes after the defaults, so that the old certificate's values can take their place. If
        // it cannot be read as DER, the defaults stay.
        UaPkiCertificate old = UaPkiCertificate::fromDERFile(local(m_certificateFile).constData());
        if (!old.isNull())
            dialog.prefillFrom(old);
    }
    if (Qzen::exec(&dialog) != QDialog::Accepted) {
        *cancelled = true;
        return r;
    }
    // The order matters: the dialog's results are checked first, then the unreadable files are
    // copied aside, and only then are the new ones written. If the copy fails, nothing is
    // overwritten.
    if (!dialog.certificate() || dialog.certificate()->isNull() || !dialog.rsaKey() || !dialog.rsaKey()->isValid() ||
        (unreadable && !keepUnusableFiles(ownFiles)) || !writeOwnFiles(*dialog.certificate(), *dialog.rsaKey(), dialog.password())) {
        Qzen::critical(nullptr, tr("%1 Certificate Store").arg(m_displayName),
                       tr("The new certificate and its private key could not be stored in '%1'.")
                           .arg(QDir::toNativeSeparators(m_pkiPath)));
        return r;
    }
    if (r == NewCertificateWanted || r == KeyMismatchRenewed) {
        // The new pair is in use at once (sessions read the files with this password).
        m_certificate = *dialog.certificate();
        m_privateKey = *dialog.rsaKey();
        m_privateKeyPassword = dialog.password();
        return Ok;
    }
    *loadAgain = true;
    // For the other reasons the setup loop reads the new files back, which also checks the trust
    // folders.
    return r;
}

bool QzenPkiStoreManager::writeOwnFiles(const UaPkiCertificate& certificate, const UaPkiRsaKey& key,
                                        const QString& password)
{
    makeStoreFolders(m_pkiPath);
    // Certificate and key are replaced together or not at all: a failure leaves the old pair.
    if (certificate.isNull())
        return false;
    // Both files are encoded completely in memory before either is touched, so an encoding failure
    // cannot leave half a pair on disk.
    const UaByteBuffer der = certificate.derBytes();
    const QByteArray passwordBytes = password.toUtf8();
    // passwordBytes is a named variable because the pointer passed here must stay valid during the
    // call. An empty password is passed as null, not as an empty string.
    const UaByteBuffer pem = key.pemFileBytes(password.isEmpty() ? nullptr : passwordBytes.constData());
    if (der.size() == 0 || pem.size() == 0)
        return false;
    QString error;
    // Both files go into one call so that they succeed or fail together; the key is written in
    // private mode.
    const bool written = QzenSaveFile::writeAll(
        {{m_certificateFile, QByteArray((const char*)der.data(), der.size()), QzenSaveFile::Mode::Public},
            {m_privateKeyFile, QByteArray((const char*)pem.data(), pem.size()), QzenSaveFile::Mode::Private}},
        &error);
    if (!written)
        qWarning().noquote() << error;
    return written;
}

// Reads the own certificate into m_certificate and says what to do with it. The former certificate
// is replaced at once, even by a null one, which is why reload() saves it beforehand. With silent
// set, the expiry and key identifier questions are left out, but the URI and trust folder checks
// still run.
int QzenPkiStoreManager::loadCertificate(bool silent)
{
    qDebug().noquote() << "try to load own certificate" << QStringLiteral("\"%1\"").arg(m_certificateFile);
    const QByteArray path = local(m_certificateFile);
    // The content decides, not the file name: DER is tried first, then PEM.
    m_certificate = UaPkiCertificate::fromDERFile(path.constData());
    if (m_certificate.isNull())
        m_certificate = UaPkiCertificate::fromPEMFile(path.constData());
    if (m_certificate.isNull())
        return NoCertificate;

    bool newCertificateWanted = false;
    if (!silent) {
        const UaDateTime now = UaDateTime::utcNow();
        const UaDateTime validTo = m_certificate.validTo();
        const OpcUa_Int64 days = now.daysTo(validTo);
        // The question starts 13 days before the end: with 13 days left it is asked, with 14 it is
        // not.
        if (days <= 13) {
            hideSplash();
            const QString title = tr("%1 Certificate Store").arg(m_displayName);
            // Milliseconds are compared as well, because a day count of 0 can still lie in the
            // past. Expired three hours ago must not read as "will expire in 0 days".
            const QString text =
                (days < 0 || now.millisecondsTo(validTo) < 0)
                    ? tr("%1's certificate has expired.\nDo you want to create a new one?").arg(m_displayName)
                    : tr("%1's certificate will expire in %2 days!\nDo you want to create a new one?")
                          .arg(m_displayName)
                          .arg(days);
            // A Yes is only noted here, so the key identifier test still runs; a No to that second
            // question does not withdraw it.
            if (Qzen::critical(nullptr, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
                newCertificateWanted = true;
        }
        // Trimmed because the comparison with the two constants is exact. An empty text matches
        // neither and raises no question.
        const QString keyId = Qzen::toQString(m_certificate.extensionText(82)).trimmed();
        if (keyId == QLatin1String(EmptySha1Id) || keyId == QLatin1String(EmptySha256Id)) {
            hideSplash();
            if (Qzen::critical(nullptr, tr("%1 Certificate Store").arg(m_displayName),
                               tr("The extensions 'SubjectKeyIdentifier' and 'AuthorityKeyIdentifier' of %1's "
                                  "certificate have not been set correctly. The public key hash contained in these "
                                  "extensions is the hash of an empty string. This might lead to problems connecting "
                                  "to servers.\nDo you want to create a new one?")
                                   .arg(m_displayName),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
                return NewCertificateWanted;
        }
    }
    if (newCertificateWanted)
        return NewCertificateWanted;
    // Reached only when no renewal was chosen. The comparison is case-sensitive, so "URN:" is
    // refused as well.
    if (!Qzen::toQString(m_certificate.extensionInfo().uri).startsWith(QLatin1String("urn:")))
        return InvalidApplicationUri;
    logMessage(QzenLogInformation, tr("Loaded %1's certificate.").arg(m_displayName), tr("Kestrova"));
    return checkTrustFolders() ? Ok : InvalidTrustFile;
}

// Tries to read each matching file in the trust folders and stops with a message at the first that
// fails. Missing or empty folders pass, and files with other extensions are not looked at.
bool QzenPkiStoreManager::checkTrustFolders()
{
    const QDir::Filters files = QDir::Files;
    for (const char* folder : {"trusted/certs", "issuers/certs"}) {
        const QDir dir(m_pkiPath + QLatin1Char('/') + QLatin1String(folder));
        for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.der")}, files, QDir::Unsorted)) {
            if (UaPkiCertificate::fromDERFile(local(file.absoluteFilePath()).constData()).isNull()) {
                hideSplash();
                Qzen::critical(nullptr, tr("Invalid Certificate"),
                               tr("Could not load certificate '%1'. Certificates with file extension '.der' have to "
                                  "be DER (binary) encoded.")
                                   .arg(file.absoluteFilePath()));
                return false;
            }
        }
    }
    for (const char* extension : {"crl", "pem"}) {
        // The extension decides the format: "crl" files must be DER and "pem" files PEM, with no
        // second attempt in the other format.
        const bool der = qstrcmp(extension, "crl") == 0;
        for (const char* folder : {"trusted/crl", "issuers/crl"}) {
            const QDir dir(m_pkiPath + QLatin1Char('/') + QLatin1String(folder));
            const QString pattern = QStringLiteral("*.") + QLatin1String(extension);
            for (const QFileInfo& file : dir.entryInfoList({pattern}, files, QDir::Unsorted)) {
                const QByteArray path = local(file.absoluteFilePath());
                const UaPkiRevocationList list = der ? UaPkiRevocationList::fromDERFile(path.constData())
                                                     : UaPkiRevocationList::fromPEMFile(path.constData());
                if (list.isNull()) {
                    hideSplash();
                    Qzen::critical(nullptr, tr("Invalid CRL"),
                                   der ? tr("Could not load CRL '%1'. CRLs with file extension '.crl' have to be DER "
                                            "(binary) encoded.")
                                             .arg(file.absoluteFilePath())
                                       : tr("Could not load CRL '%1'. CRLs with file extension '.pem' have to be PEM "
                                            "(text) encoded.")
                                             .arg(file.absoluteFilePath()));
                    return false;
                }
            }
        }
    }
    return true;
}

// NoCertificate here means that the key file is missing. For any other failure the callers look at
// s_passwordAsked to tell a wrong password from a file that cannot be read at all.
int QzenPkiStoreManager::loadPrivateKey()
{
    if (!QFileInfo::exists(m_privateKeyFile))
        return NoCertificate;
    // The flag is shared by all stores and keeps its value from the last read, so it has to be
    // cleared before each one.
    s_passwordAsked = false;
    // Passing this lets the callback store the password in the right object. A failed read leaves
    // an invalid key in m_privateKey.
    m_privateKey = UaPkiRsaKey::fromPEMFile(local(m_privateKeyFile).constData(), nullptr, pemPasswordCallback, this);
    return m_privateKey.isValid() ? Ok : WrongPassword;
}

// Reads the own files again without offering a new certificate. m_status is not changed, whatever
// the outcome.
void QzenPkiStoreManager::reload()
{
    // A reload that ends without a usable pair keeps what was loaded before (and its password).
    const UaPkiCertificate certificate = m_certificate;
    const UaPkiRsaKey privateKey = m_privateKey;
    const QString password = m_privateKeyPassword;
    auto keepPrevious = [&] {
        m_certificate = certificate;
        m_privateKey = privateKey;
        m_privateKeyPassword = password;
    };
    // The result is ignored on purpose of the test below: a wrong URI or a bad trust file does not
    // stop the reload, only a certificate that cannot be read does.
    loadCertificate(true);
    if (m_certificate.isNull()) {
        Qzen::critical(nullptr, tr("%1 Certificate Store").arg(m_displayName),
            tr("The application certificate '%1' could not be read: the file is damaged or holds no certificate. "
               "The certificate loaded before stays in use.")
                .arg(QDir::toNativeSeparators(m_certificateFile)));
        keepPrevious();
        return;
    }
    // Only a password retry goes round again; every other case leaves the function.
    for (;;) {
        const int r = loadPrivateKey();
        if (r == WrongPassword && !s_passwordAsked) {
            Qzen::critical(nullptr, tr("Private Key Not Readable"),
                tr("The private key '%1' could not be read: the file is damaged or holds no RSA key. The key loaded "
                   "before stays in use.")
                    .arg(QDir::toNativeSeparators(m_privateKeyFile)));
            keepPrevious();
            return;
        }
        if (r == WrongPassword) {
            if (Qzen::warning(nullptr, tr("Wrong password"),
                              tr("The PEM password you have specified was not correct. Do you want to retry?"),
                              QMessageBox::Yes | QMessageBox::Abort) == QMessageBox::Abort) {
                keepPrevious();
                return;
            }
            continue;
        }
        if (r == NoCertificate) {
            Qzen::critical(nullptr, tr("Private Key Not Found"), tr("The certificate's private key could not be found."));
            keepPrevious();
            return;
        }
        // Stricter than the setup, where the user may keep a pair that does not match: here the
        // previous pair comes back.
        if (!m_certificate.publicKey().matchesPrivateKey(m_privateKey.privateKey())) {
            Qzen::warning(nullptr, tr("Private Key does not match Certificate"),
                          tr("The private key does not match the certificate's public key."));
            keepPrevious();
        }
        return;
    }
}
