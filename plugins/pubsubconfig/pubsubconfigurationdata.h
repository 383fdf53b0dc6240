// One PubSub configuration of the configuration editor: the object tree plus where it came from
// (new, project, file, server), the server it is bound to and its file.
#pragma once

#include "pubsubconfigtransfer.h"

#include <pubsub/pubsubconfiguration.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

#include <app/qzenpluginlog.h>

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

class QSettings;
class QWidget;
class QzenApplicationInterface;
class QzenWorker;
namespace UaClientSdk {
class ServiceSettings;
class UaSession;
} // namespace UaClientSdk
namespace PubSubBase {
class ReaderGroup;
class WriterGroup;
} // namespace PubSubBase

// What a configuration needs of the document that holds it: the parent of its message boxes, the
// application (sessions, server names) and the worker its server calls run on.
class QzenPubSubConfigOwner
{
public:
    virtual ~QzenPubSubConfigOwner() = default;
    virtual QWidget* ownerWidget() const = 0;
    virtual QzenApplicationInterface* application() const = 0;
    virtual QzenWorker* worker() const = 0;
};

class PubSubConfigurationData;
// A counted reference to a record: the record goes with the last reference.
using PubSubRecordRef = std::shared_ptr<PubSubConfigurationData>;
// A new reference; `adopt` takes over the one the caller holds (a record just created) instead.
PubSubRecordRef pubSubRecordRef(PubSubConfigurationData* record, bool adopt = false);

class PubSubConfigurationData : public PubSubBase::PubSubConfiguration
{
public:
    enum ConfigMode { ModeNew = 0, ModeProject = 1, ModeFile = 2, ModeServer = 3 };

    explicit PubSubConfigurationData(QzenPubSubConfigOwner* owner);
    ~PubSubConfigurationData() override;

    QzenPubSubConfigOwner* owner() const { return m_owner; }
    QString name() const { return m_name; }
    int configMode() const { return m_configMode; }
    bool isServerSet() const { return m_isServerSet; }
    quint32 projectServerId() const { return m_projectServerId; }
    bool namespacesSet() const { return m_namespacesSet; }
    UaString serverApplicationUri() const { return m_serverApplicationUri; }
    QString filePath() const { return m_filePath; }
    // The stored "Data" that did not decode at the last restore; saved back unchanged until the
    // configuration gets a content of its own.
    QString undecodedData() const { return m_undecodedData; }
    // The configuration was changed since it was last read from or written to its file.
    bool fileOutOfDate() const { return m_fileOutOfDate; }
    void markFileOutOfDate() { m_fileOutOfDate = true; }

    // Only a new configuration (mode 0) takes a name here.
    UaStatus setName(const QString& name);
    void assignName(const QString& name);
    void markNamespacesSet() { m_namespacesSet = true; }
    void attachToServer(quint32 projectServerId);

    // From the settings of the configuration's group ("Name", "Data" ...), by setting name.
    void restoreFromProject(const QVariantMap& values, const QMap<quint32, quint32>& serverMap);
    // The same from the group the settings are positioned in.
    void restoreFromProject(QSettings& settings, const QMap<quint32, quint32>& serverMap);
    // False when the configuration could not be encoded: the error is logged and the "Data" the
    // project held before (restored or last saved) is written again instead of an empty one;
    // problem then receives the logged text.
    bool saveToProject(QSettings& settings, QString* problem = nullptr);

    // Reports the result itself (log and message box) and returns it.
    UaStatus saveToFile(const QString& path);
    UaStatus loadFromFile(const QString& path);

    // Server transfers: the service calls run on the owner's worker; `done` is called on the GUI
    // thread with the result after the messages were shown, the record referenced until it returned.
    // A failure found before any call is reported at once. A transfer whose worker closes or whose
    // server's session goes meanwhile ends without a word: `done` is not called.
    using Done = std::function<void(const UaStatus&)>;
    // Chooses the server first when the record is not bound to one or `chooseServer` is set.
    // While a write runs, a second one is refused at once (BadInvalidState) without a question;
    // while a reload runs, a write is refused and the user told (it would write the content the
    // reload is about to replace).
    void writeToServer(bool chooseServer, Done done);
    bool isWriting() const { return !m_write.expired(); }
    bool isReloading() const { return !m_reload.expired(); }
    // Fills a new record (mode 0) from the server's configuration and binds it to the server.
    // `readAgain`, asked when the read failed: true when another read follows, so the failure is
    // logged but not shown.
    void loadFromServer(quint32 projectServerId, Done done, std::function<bool()> readAgain = {});
    // Replaces the content of a server-bound record with the server's current configuration.
    void reloadFromServer(Done done);
    // False when the last reload ended before it touched the elements (the read failed).
    bool reloadReplaced() const { return m_reloadReplaced; }

    UaString defaultDataSetName() const;
    UaString defaultConnectionName() const;
    static UaString defaultDataSetWriterName(const PubSubBase::WriterGroup* group);
    static UaString defaultDataSetReaderName(const PubSubBase::ReaderGroup* group);
    static UaString defaultWriterGroupName(const PubSubBase::PubSubConnection* connection);
    static UaString defaultReaderGroupName(const PubSubBase::PubSubConnection* connection);

    // Strict hexadecimal text to bytes: false for an odd length or a character that is no digit.
    static bool parseHexText(const QString& text, QByteArray* bytes);

private:
    // The session of the server if it exists and is connected; otherwise logs why, with the two
    // texts for a missing and a disconnected session, and returns null.
    UaClientSdk::UaSession* connectedSession(
        quint32 projectServerId, const QString& missing, const QString& disconnected, const QString& boxTitle) const;
    // Reports a finished read; false when it failed.
    bool reportRead(
        quint32 projectServerId, const QString& name, const QzenPubSubTransferResult& result, bool show = true) const;
    void critical(const QString& title, const QString& text) const;
    // Runs the transfer on the owner's worker and hands its result to `apply` on the GUI thread.
    void runTransfer(quint32 projectServerId,
        std::function<QzenPubSubTransferResult(UaClientSdk::UaSession&, UaClientSdk::ServiceSettings&)> work,
        std::function<void(const QzenPubSubTransferResult&)> apply);

    QzenPubSubConfigOwner* m_owner;
    QzenPluginLog m_log;
    QString m_name;
    int m_configMode = ModeNew;
    bool m_isServerSet = false;
    quint32 m_projectServerId = 0;
    bool m_namespacesSet = false;
    UaString m_serverApplicationUri;
    QString m_filePath;
    QString m_undecodedData;
    bool m_fileOutOfDate = false;
    // The "Data" the project holds for this configuration: restored or last saved.
    QString m_projectData;
    // Alive while a write to a server runs (until its result was handled or dropped).
    std::weak_ptr<void> m_write;
    // The same for a reload from the server.
    std::weak_ptr<void> m_reload;
    bool m_reloadReplaced = false;
};
