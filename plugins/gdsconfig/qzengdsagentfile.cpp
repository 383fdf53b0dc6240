/*
 * Edits a settings file that a separate agent process uses too, and enciphers the credentials
 * stored in it. The two sides keep apart by two keys: this one sets LockConfig and then waits
 * until LockAgent is off. waitForAgentUnlock does that for both Lock and PendingRemoval, while
 * g_holders counts the overlapping changes of this process, so that LockConfig falls only with the
 * last. A change opens the file, takes the lock, saves the old keys, edits, and writes on release;
 * after a failed write the saved keys go back. Passwords are encrypted with the public key of the
 * agent's certificate and stored as hex beside their nonce.
 */
#include "qzengdsagentfile.h"

#include <app/qzenini.h>
#include <uabase/uadir.h>
#include <uabase/uaguid.h>
#include <uapkicpp/uapkicertificate.h>
#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzenwait.h>

#include <opcua_crypto.h>
#include <opcua_memory.h>
#include <opcua_statuscodes.h>

#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace QzenGdsAgent {

namespace {

const char* const kLockConfig = "LockConfig";
const char* const kLockAgent = "LockAgent";

// False without an application object, so a caller then waits by plain sleeping.
bool isGuiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Takes "true" in any case and any number but 0: "TRUE", "1" and "2" are on, while "false", "yes"
// and a missing key are off, as their toInt gives 0.
bool readBool(QSettings& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    return value.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || value.toInt() != 0;
}

// The numbers n of the child groups named <prefix><n>, in their order.
QList<int> entryNumbers(QSettings& settings, const QString& prefix)
{
    QList<int> numbers;
    // No leading zero and at most nine digits, so the largest match, 999999999, still fits an int.
    // With the prefix "Entry", "Entry12" gives 12, while "Entry0" and "Entry07" are passed over.
    const QRegularExpression name(QLatin1Char('^') + QRegularExpression::escape(prefix) + QLatin1String("([1-9][0-9]{0,8})$"));
    for (const QString& group : QzenIni::numberedOrder(settings.childGroups())) {
        const QRegularExpressionMatch match = name.match(group);
        if (match.hasMatch())
            numbers.append(match.captured(1).toInt());
    }
    return numbers;
}

// The changes of this process that hold "LockConfig" of a file now, by file. The key goes back to
// false only when the last one ends: two changes may overlap (one waits for the GDS meanwhile).
QMutex g_holdersMutex;
// Guarded by g_holdersMutex, since changes may run on the GUI thread and on workers.
QHash<QString, int> g_holders;

// By the file's absolute path, as QSettings::fileName() gives it.
void hold(const QString& file)
{
    const QMutexLocker locker(&g_holdersMutex);
    ++g_holders[file];
}

// Ends one hold; true when no other change holds the lock.
bool letGo(const QString& file)
{
    const QMutexLocker locker(&g_holdersMutex);
    auto it = g_holders.find(file);
    // A file without an entry is held by nobody, so the caller may clear the key.
    if (it == g_holders.end())
        return true;
    // Example: with two holds the first call leaves 1 and returns false; the second reaches 0,
    // drops the entry and returns true.
    if (--it.value() > 0)
        return false;
    g_holders.erase(it);
    return true;
}

bool held(const QString& file)
{
    const QMutexLocker locker(&g_holdersMutex);
    return g_holders.value(file) > 0;
}

// Writes the settings out and keeps the file private.
bool finish(QSettings& settings)
{
    // The mode is set after the sync, because writing may replace the file by a new one with other
    // permissions. The result speaks for the settings alone, not for the mode.
    settings.sync();
    makePrivateFile(settings.fileName());
    return settings.status() == QSettings::NoError;
}

} // namespace

// The environment variable wins and is used as it stands; otherwise the folder lies below the
// system's configuration path.
QString agentFolder()
{
    const QByteArray overridden = qgetenv("KESTROVA_GDS_AGENT_DIR");
    if (!overridden.isEmpty())
        return QString::fromLocal8Bit(overridden);
    const UaByteBuffer system = UaDir::systemConfigPath().toUtf8();
    // Up to the first zero byte (the buffer may hold the terminator).
    const QByteArray bytes(reinterpret_cast<const char*>(system.data()), system.size());
    return QString::fromUtf8(bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0')))
        + QLatin1String("/tessvale/kestrovagdsagent");
}

QString defaultSettingsFile()
{
    return agentFolder() + QLatin1String("/gdsagent.ini");
}

// The mode 0700 goes to the last folder only; parents that mkpath had to create keep their default
// mode.
bool makePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path))
        return false;
    return ::chmod(QFile::encodeName(path).constData(), S_IRWXU) == 0;
}

bool makePrivateFile(const QString& path)
{
    return ::chmod(QFile::encodeName(path).constData(), S_IRUSR | S_IWUSR) == 0;
}

// Returns null for anything that exists but is no regular file, so callers have to check. Each
// call makes a new QSettings, which lets a worker use one of its own.
std::unique_ptr<QSettings> openSettings(const QString& path)
{
    const QFileInfo info(path);
    if (!info.dir().exists())
        makePrivateFolder(info.absolutePath());
    // Anything but a regular file (a FIFO above all, which would block the reader) is not opened.
    if (info.exists() && !info.isFile())
        return nullptr;
    if (!info.exists()) {
        // Made empty and private before anything is written into it.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
        if (fd >= 0)
            ::close(fd);
    }
    return std::make_unique<QSettings>(path, QzenIni::settingsFormat());
}

// Announces this side with LockConfig and waits for the agent to drop LockAgent. True means the
// agent is out; with keepLock the lock then stays, counted in g_holders, and every such success
// needs one letGo. A timeout of 0 or less waits without limit.
bool waitForAgentUnlock(QSettings& settings, int timeoutMs, bool keepLock, int* passes)
{
    // Set while the GUI thread waits: an event handled meanwhile may not start a second wait.
    static bool guiWaiting = false;
    if (passes)
        *passes = 0;
    // A nested wait gives up before it touches LockConfig, which belongs to the outer one.
    if (isGuiThread() && guiWaiting)
        return false;
    // Announced first and looked at second: the other way round the agent could start between the
    // look and the announcement. The sync also reads in what the agent has written.
    settings.setValue(QLatin1String(kLockConfig), true);
    settings.sync();
    int count = 0;
    bool result = !readBool(settings, kLockAgent);
    if (!result) {
        const bool guiThread = isGuiThread();
        // An override cursor needs a QGuiApplication; a plain QCoreApplication has none.
        const bool gui = guiThread && qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (gui)
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        // Only the GUI thread touches the flag.
        std::optional<QScopedValueRollback<bool>> waiting;
        // Reset when this block is left, on whichever way.
        if (guiThread)
            waiting.emplace(guiWaiting, true);
        int elapsed = 0;
        for (;;) {
            if (!readBool(settings, kLockAgent)) {
                result = true;
                break;
            }
            // Tested before each pass, after one more look at the key. With 250 ms the passes
            // start at 0, 100 and 200, and the wait ends at 300 after three passes; with 1000 ms
            // there are eleven, as 1000 is not above 1000.
            if (timeoutMs > 0 && elapsed > timeoutMs)
                break;
            // One pass: the agent gets 100 ms; on the GUI thread its events run meanwhile.
            if (guiThread)
                Qzen::waitUntil([] { return false; }, 100);
            else
                QThread::msleep(100);
            ++count;
            elapsed += 100;
            // Without this the loop would go on reading the cached LockAgent and never notice the
            // agent's change.
            settings.sync();
        }
        if (gui)
            QGuiApplication::restoreOverrideCursor();
    }
    if (keepLock && result) {
        // LockConfig stays true in the file from here until the last holder lets go.
        hold(settings.fileName());
    } else if (!held(settings.fileName())) {
        // After a timeout, or when no lock was wanted, the key goes back, unless another change of
        // this process still relies on it.
        settings.setValue(QLatin1String(kLockConfig), false);
        settings.sync();
    }
    if (passes)
        *passes = count;
    return result;
}

// The constructor itself waits, so callers have to ask acquired() before they edit. The settings
// are held by reference and must outlive the lock.
Lock::Lock(QSettings& settings, int timeoutMs)
    : m_settings(settings)
    , m_acquired(waitForAgentUnlock(settings, timeoutMs, true))
{
}

bool Lock::release()
{
    // A lock never acquired gives false. A repeated call writes nothing and gives true, so the
    // outcome of the write has to be taken from the first call.
    if (!m_acquired || m_released)
        return m_acquired;
    // Set before letGo, so that one lock ends one hold and cannot use up that of another change.
    m_released = true;
    if (letGo(m_settings.fileName()))
        m_settings.setValue(QLatin1String(kLockConfig), false);
    // Written even when another change keeps the lock, since this change's edits have to reach the
    // file.
    return finish(m_settings);
}

// A name may be a value, a group or both, so both are kept, each under its full path: for
// "PushServers/A" also "PushServers/A/ApplicationUri". allKeys includes the keys of nested groups.
SavedKeys::SavedKeys(QSettings& settings, const QStringList& names)
    : m_names(names)
{
    for (const QString& name : names) {
        if (settings.contains(name))
            m_values.insert(name, settings.value(name));
        settings.beginGroup(name);
        for (const QString& key : settings.allKeys())
            m_values.insert(name + QLatin1Char('/') + key, settings.value(key));
        settings.endGroup();
    }
}

// The names are removed first, so that keys added since the snapshot do not survive beside the old
// values. Nothing is synced here; QSettings writes the values at its next sync or when it is
// destroyed.
void SavedKeys::putBack(QSettings& settings) const
{
    for (const QString& name : m_names)
        settings.remove(name);
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        settings.setValue(it.key(), it.value());
}

// Finds the entry with this application URI or else proposes a name that is still free; existing
// tells which. Nothing is written, so a proposed name is not reserved.
Entry findEntry(QSettings& settings, const QString& group, const QString& prefix, const QString& applicationUri)
{
    Entry entry;
    settings.beginGroup(group);
    const QList<int> numbers = entryNumbers(settings, prefix);
    for (int number : numbers) {
        const QString name = prefix + QString::number(number);
        if (settings.value(name + QLatin1String("/ApplicationUri")).toString() == applicationUri) {
            entry.name = name;
            entry.existing = true;
            break;
        }
    }
    settings.endGroup();
    if (entry.existing)
        return entry;
    // The lowest gap is taken: with 1, 2 and 4 in use the new entry gets 3.
    int free = 1;
    while (numbers.contains(free))
        ++free;
    entry.name = prefix + QString::number(free);
    return entry;
}

ChangeResult removePushServer(const QString& path, const QString& entry, int timeoutMs)
{
    std::unique_ptr<QSettings> settings = openSettings(path);
    if (!settings)
        return ChangeResult::WriteFailed;
    const QString key = QLatin1String("PushServers/") + entry;
    // Checked before the lock, so an unknown entry costs no wait for the agent. An empty name has
    // to be refused, because its key would stand for the whole PushServers group.
    if (entry.isEmpty() || !settings->childGroups().contains(QLatin1String("PushServers")))
        return ChangeResult::NotFound;
    settings->beginGroup(QLatin1String("PushServers"));
    const bool known = settings->childGroups().contains(entry);
    settings->endGroup();
    if (!known)
        return ChangeResult::NotFound;
    Lock lock(*settings, timeoutMs);
    if (!lock.acquired())
        return ChangeResult::Locked;
    // Taken under the lock, so the snapshot holds what the agent wrote last.
    const SavedKeys before(*settings, {key});
    settings->remove(key);
    if (lock.release())
        return ChangeResult::Done;
    // QSettings keeps unsaved changes and tries again when destroyed; without this a removal
    // reported as failed could still reach the file.
    before.putBack(*settings);
    return ChangeResult::WriteFailed;
}

QStringList pushServersOf(QSettings& settings, const QString& applicationId)
{
    QStringList entries;
    // An entry without the id key reads as an empty string and would match an empty id.
    if (applicationId.isEmpty())
        return entries;
    settings.beginGroup(QLatin1String("PushServers"));
    for (const QString& name : settings.childGroups()) {
        if (settings.value(name + QLatin1String("/GDSApplicationObjectId")).toString() == applicationId)
            entries.append(name);
    }
    settings.endGroup();
    return entries;
}

// Only collects the entry names, without a lock. begin takes the lock, commit removes the entries
// or leaves them, and the time in between is free for other work.
PendingRemoval::PendingRemoval(const QString& path, const QString& applicationId)
    : m_path(path)
{
    if (std::unique_ptr<QSettings> settings = openSettings(path))
        m_entries = pushServersOf(*settings, applicationId);
}

PendingRemoval::~PendingRemoval()
{
    // Not committed: the lock goes, the file as it was.
    commit(false);
}

// With nothing to remove this is Done without a lock, and the later commit answers NotFound.
ChangeResult PendingRemoval::begin(int timeoutMs)
{
    if (m_entries.isEmpty() || m_locked)
        return ChangeResult::Done;
    std::unique_ptr<QSettings> settings = openSettings(m_path);
    // The QSettings ends with this method, but the lock does not: it lives on in the file's key
    // and in g_holders.
    m_locked = settings && waitForAgentUnlock(*settings, timeoutMs, true);
    return m_locked ? ChangeResult::Done : ChangeResult::Locked;
}

// The first result is kept, so the destructor's commit(false) changes nothing after a real commit.
// A commit before begin would settle on NotFound and the lock would then not be released, so begin
// has to come first.
ChangeResult PendingRemoval::commit(bool remove)
{
    if (!m_committed)
        m_committed = commitOnce(remove);
    return *m_committed;
}

ChangeResult PendingRemoval::commitOnce(bool remove)
{
    if (!m_locked)
        return ChangeResult::NotFound;
    // A QSettings of the calling thread: the commit may run on a worker.
    std::unique_ptr<QSettings> settings = openSettings(m_path);
    if (!settings) {
        m_locked = false;
        // Without a QSettings the file name comes from the path, in the absolute form under which
        // the hold was counted.
        letGo(QFileInfo(m_path).absoluteFilePath());
        return remove ? ChangeResult::WriteFailed : ChangeResult::NotFound;
    }
    // Stays empty when nothing is to be removed; the steps below then just give up the lock.
    QStringList keys;
    if (remove) {
        for (const QString& name : m_entries)
            keys.append(QLatin1String("PushServers/") + name);
    }
    const SavedKeys before(*settings, keys);
    for (const QString& key : keys)
        settings->remove(key);
    m_locked = false;
    // The cleared lock and the removal go out in one write, so the agent does not find the lock
    // gone and the entries still there.
    if (letGo(settings->fileName()))
        settings->setValue(QLatin1String(kLockConfig), false);
    const bool written = finish(*settings);
    // NotFound stands for nothing removed, whatever the write gave.
    if (!remove)
        return ChangeResult::NotFound;
    if (!written)
        before.putBack(*settings);
    return written ? ChangeResult::Done : ChangeResult::WriteFailed;
}

// Encrypts length, password and GUID as one block. The two outputs are set only on success, so a
// caller's strings stay as they were after a failure.
UaStatus encipherPassword(const UaPkiCertificate& certificate, const UaString& password, UaString& enciphered,
                          UaString& nonce)
{
    const UaGuid guid = UaGuid::generate();
    const OpcUa_Guid* raw = guid;
    const QByteArray text(password.utf8Text());
    // Little-endian length, the password, the GUID in its binary layout.
    std::vector<OpcUa_Byte> plain;
    // The length counts the password and the 16 GUID bytes, not its own four. A password of 8
    // bytes gives 24, stored as 18 00 00 00, and 28 bytes in all.
    const quint32 length = quint32(text.size()) + 16u;
    for (int i = 0; i < 4; ++i)
        plain.push_back(OpcUa_Byte((length >> (8 * i)) & 0xff));
    plain.insert(plain.end(), text.begin(), text.end());
    // Shifting gives the same little-endian bytes on any host; the last eight GUID bytes have no
    // byte order and are copied as they are.
    for (int i = 0; i < 4; ++i)
        plain.push_back(OpcUa_Byte((raw->Data1 >> (8 * i)) & 0xff));
    for (int i = 0; i < 2; ++i)
        plain.push_back(OpcUa_Byte((raw->Data2 >> (8 * i)) & 0xff));
    for (int i = 0; i < 2; ++i)
        plain.push_back(OpcUa_Byte((raw->Data3 >> (8 * i)) & 0xff));
    plain.insert(plain.end(), raw->Data4, raw->Data4 + 8);

    OpcUa_CryptoProvider provider;
    OpcUa_StatusCode status = OpcUa_CryptoProvider_Create(OpcUa_SecurityPolicy_Basic256Sha256, &provider);
    if (OpcUa_IsBad(status)) {
        // The buffer holds the password in clear, so it is zeroed on this early way out too.
        std::fill(plain.begin(), plain.end(), 0);
        return UaStatus(status);
    }
    OpcUa_Key key;
    OpcUa_Key_Initialize(&key);
    const UaByteString der = certificate.derByteString();
    std::vector<OpcUa_Byte> cipher;
    // Called with no buffer first to learn the key's length, then again to fill the memory
    // allocated for it. A good status with length 0 is turned into an error, as there would be no
    // key to encrypt with.
    status = OpcUa_Crypto_GetPublicKeyFromCert(&provider, der, OpcUa_Null, &key);
    if (OpcUa_IsGood(status) && key.Key.Length > 0) {
        key.Key.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(OpcUa_UInt32(key.Key.Length)));
        status = key.Key.Data ? OpcUa_Crypto_GetPublicKeyFromCert(&provider, der, OpcUa_Null, &key)
                              : OpcUa_BadOutOfMemory;
    } else if (OpcUa_IsGood(status)) {
        status = OpcUa_BadCertificateInvalid;
    }
    // The same two steps for the encryption: without an output buffer the call only gives the
    // length needed.
    OpcUa_UInt32 cipherLength = 0;
    if (OpcUa_IsGood(status))
        status = OpcUa_Crypto_AsymmetricEncrypt(&provider, plain.data(), OpcUa_UInt32(plain.size()), &key,
                                                OpcUa_Null, &cipherLength);
    if (OpcUa_IsGood(status)) {
        cipher.assign(cipherLength, 0);
        status = OpcUa_Crypto_AsymmetricEncrypt(&provider, plain.data(), OpcUa_UInt32(plain.size()), &key,
                                                cipher.data(), &cipherLength);
    }
    // Cleaned up before the status is looked at, so that success and failure both pass here.
    OpcUa_Key_Clear(&key);
    OpcUa_CryptoProvider_Delete(&provider);
    std::fill(plain.begin(), plain.end(), 0);
    if (OpcUa_IsBad(status))
        return UaStatus(status);
    // The second call reports the length really written, which may be below the one reserved.
    cipher.resize(cipherLength);
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(cipher.data()), int(cipher.size())).toHex().toUpper();
    enciphered = UaString(hex.constData());
    // The same GUID that ends the encrypted block, here as text.
    nonce = guid.displayText();
    return UaStatus(OpcUa_Good);
}

// Changes only the QSettings object; the caller has to write it out. The prefix goes straight
// before the key names: "Gds" gives GdsUser, GdsPasswordEnc and GdsPasswordNonce.
UaStatus writeCredentials(QSettings& settings, const QString& prefix, bool userNameIdentity, const QString& user,
                          const QString& password, const UaPkiCertificate& agentCertificate)
{
    const QString encipheredKey = prefix + QLatin1String("PasswordEnc");
    const QString nonceKey = prefix + QLatin1String("PasswordNonce");
    // Without a user name no old secret may stay behind, so both password keys are removed and the
    // user is emptied.
    if (!userNameIdentity) {
        settings.setValue(prefix + QLatin1String("User"), QString());
        settings.remove(encipheredKey);
        settings.remove(nonceKey);
        return UaStatus(OpcUa_Good);
    }
    UaString enciphered;
    UaString nonce;
    // Enciphered before any key is set, so a failure leaves the old user, password and nonce
    // together as they were.
    const UaStatus status = encipherPassword(agentCertificate, Qzen::toUaString(password), enciphered, nonce);
    if (!status.isGood())
        return status;
    settings.setValue(prefix + QLatin1String("User"), user);
    settings.setValue(encipheredKey, Qzen::toQString(enciphered));
    settings.setValue(nonceKey, Qzen::toQString(nonce));
    return status;
}

} // namespace QzenGdsAgent
