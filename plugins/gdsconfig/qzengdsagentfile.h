// The settings file shared with the local GDS push agent (a separate program): its location, the
// lock handshake ("LockConfig" written here, "LockAgent" held by the agent), the entry names of the
// GDS and push server groups, the removal of push server entries, and the enciphering of the
// passwords stored for the agent. The file and the agent's folders are private to their owner.
#pragma once

#include <uabase/uastring.h>
#include <uabase/uastatuscode.h>

#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class UaPkiCertificate;

namespace QzenGdsAgent {

// The agent's folder: $KESTROVA_GDS_AGENT_DIR when set, else below the system configuration folder.
QString agentFolder();
// agentFolder() + "/gdsagent.ini".
QString defaultSettingsFile();

// Opens the agent settings file; the folder is made first (owner only) and a new file is private.
// Null when the path names something other than a regular file.
std::unique_ptr<QSettings> openSettings(const QString& path);
// Makes a folder with its parents; the last one is for the owner only (0700).
bool makePrivateFolder(const QString& path);
// Owner read and write only (0600).
bool makePrivateFile(const QString& path);

// Writes "LockConfig" = true, syncs, then waits until "LockAgent" reads false. Each pass lets the
// GUI thread's events run for at most 100 ms and adds 100 to a counted time; past `timeoutMs`
// (when > 0) the wait fails. Unless `keepLock`, "LockConfig" is false again afterwards (synced).
// `passes` receives the number of event passes. On the GUI thread a wait started while another
// one runs (from an event handled meanwhile) is refused: false at once, the file untouched.
bool waitForAgentUnlock(QSettings& settings, int timeoutMs, bool keepLock = false, int* passes = nullptr);

// Holds "LockConfig" for a whole change of the file: taken in the constructor (waiting as above),
// released, with the caller's changes written, in the destructor. Nothing may be written when
// acquired() is false: the agent still works on the file.
class Lock
{
public:
    Lock(QSettings& settings, int timeoutMs);
    ~Lock() { release(); }
    bool acquired() const { return m_acquired; }
    // Writes the changes with "LockConfig" false; false when the file could not be written. Once.
    bool release();

private:
    QSettings& m_settings;
    bool m_acquired;
    bool m_released = false;
};

// Keys and whole groups as they are now. Qt keeps a change that failed to be written pending for
// the file, and the next sync of any QSettings on it writes it: putBack() sets them as they were
// (keys added since removed) so that nothing changes later either.
class SavedKeys
{
public:
    SavedKeys(QSettings& settings, const QStringList& names);
    void putBack(QSettings& settings) const;

private:
    QStringList m_names;
    QVariantMap m_values;
};

// An entry of "GdsServers" or "PushServers" for an application URI.
struct Entry
{
    QString name;         // e.g. "PushServer2"
    bool existing = false; // true: an entry with the URI was found
};
// Looks through every child group named <prefix><n> for "ApplicationUri" == uri; without one, the
// first free name from 1 on. The settings must not be inside a group.
Entry findEntry(QSettings& settings, const QString& group, const QString& prefix, const QString& applicationUri);

// Outcome of a change of the agent file.
enum class ChangeResult { Done, NotFound, Locked, WriteFailed };
// Removes the push server entry (e.g. "PushServer2") under the lock; nothing is written when the
// agent keeps its lock past the time-out.
ChangeResult removePushServer(const QString& path, const QString& entry, int timeoutMs);
// The push server entries (e.g. "PushServer2") whose "GDSApplicationObjectId" is `applicationId`.
QStringList pushServersOf(QSettings& settings, const QString& applicationId);
// A removal of an application's push server entries that waits for another step (the GDS's
// answer): begin() takes the lock and keeps it; commit() removes the entries and releases it;
// the destructor (or a commit after a failed step) releases it with the file as it was. Only the
// first commit acts; a later one returns its result. Each call opens the file on its own thread,
// so the commit may run on a worker; calls must not overlap.
class PendingRemoval
{
public:
    PendingRemoval(const QString& path, const QString& applicationId);
    ~PendingRemoval();
    bool hasEntries() const { return !m_entries.isEmpty(); }
    // Done when there is nothing to remove or the lock was taken; Locked when the agent keeps it.
    ChangeResult begin(int timeoutMs);
    // `remove` false: nothing changes. Done, NotFound (nothing to remove) or WriteFailed.
    ChangeResult commit(bool remove);

private:
    ChangeResult commitOnce(bool remove);

    QString m_path;
    QStringList m_entries;
    bool m_locked = false;
    std::optional<ChangeResult> m_committed;
};

// Enciphers a password for the agent with the public key of its certificate (RSA-OAEP, the
// Basic256Sha256 policy): the plain block is a little-endian 32-bit length (password bytes + 16),
// the UTF-8 password and the 16 bytes of a fresh GUID (binary layout). `enciphered` receives the
// cipher text as upper-case hex, `nonce` the GUID's text. Outputs are untouched on failure.
UaStatus encipherPassword(const UaPkiCertificate& certificate, const UaString& password, UaString& enciphered,
                          UaString& nonce);

// The user of an entry and its password for the agent ("User", "PasswordEnc" and "PasswordNonce"
// below `prefix`, e.g. "PushServers/PushServer2/"). A user-name identity stores its password
// enciphered with the agent's certificate, an empty one too: the agent tells it from none. Without
// one, "User" is empty and no password is stored. When the password cannot be enciphered, nothing
// is written and the encipherment's status returned.
UaStatus writeCredentials(QSettings& settings, const QString& prefix, bool userNameIdentity, const QString& user,
                          const QString& password, const UaPkiCertificate& agentCertificate);

} // namespace QzenGdsAgent
