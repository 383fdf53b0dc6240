// One PubSub configuration of the configuration editor: the object tree plus where it came from
// (new, project, file, server), the server it is bound to and its file.
#pragma once

#include <pubsub/pubsubconfiguration.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

#include <QMap>
#include <QString>

#include <functional>

class QSettings;
class QWidget;
class QzenApplicationInterface;
namespace UaClientSdk {
class UaSession;
}
namespace PubSubBase {
class ReaderGroup;
class WriterGroup;
}

// What a configuration needs of the document that holds it: the parent of its message boxes and
// the application (settings, sessions, server names, log).
class QzenPubSubConfigOwner
{
public:
    virtual ~QzenPubSubConfigOwner() = default;
    virtual QWidget* ownerWidget() const = 0;
    virtual QzenApplicationInterface* application() const = 0;
};

// Writes a line of the configuration editor into the application's log (source "PubSub Config Plugin").
void pubSubConfigLog(QzenApplicationInterface* application, int level, const QString& text, int projectServerId);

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

    // Only a new configuration (mode 0) takes a name here.
    UaStatus setName(const QString& name);
    void assignName(const QString& name);
    void markNamespacesSet() { m_namespacesSet = true; }
    void attachToServer(quint32 projectServerId);

    void restoreFromProject(QSettings& settings, const QMap<quint32, quint32>& serverMap);
    void saveToProject(QSettings& settings);

    // Reports the result itself (log and message box) and returns it.
    UaStatus saveToFile(const QString& path);
    UaStatus loadFromFile(const QString& path);

    // Server transfers: the service calls run on a worker thread; `done` is called on the GUI
    // thread with the result after the messages were shown. The record stays alive until then.
    using Done = std::function<void(const UaStatus&)>;
    // Returns once the transfers on the server's session have ended (each within its time-out);
    // the session goes when the server is removed.
    static void waitForTransfers(quint32 projectServerId);
    // Chooses the server first when the record is not bound to one or `chooseServer` is set.
    void writeToServer(bool chooseServer, Done done);
    // Fills a new record (mode 0) from the server's configuration and binds it to the server.
    void loadFromServer(quint32 projectServerId, Done done);
    // Replaces the content of a server-bound record with the server's current configuration.
    void reloadFromServer(Done done);

    UaString defaultDataSetName() const;
    UaString defaultConnectionName() const;
    static UaString defaultDataSetWriterName(const PubSubBase::WriterGroup* group);
    static UaString defaultDataSetReaderName(const PubSubBase::ReaderGroup* group);
    static UaString defaultWriterGroupName(const PubSubBase::PubSubConnection* connection);
    static UaString defaultReaderGroupName(const PubSubBase::PubSubConnection* connection);

    // Strict hexadecimal text to bytes: false for an odd length or a character that is no digit.
    static bool parseHexText(const QString& text, QByteArray* bytes);

private:
    void log(int level, const QString& text, int projectServerId = -1) const;
    unsigned int callTimeout() const;
    // The session of the server if it exists and is connected; otherwise logs why, with the two
    // texts for a missing and a disconnected session, and returns null.
    UaClientSdk::UaSession* connectedSession(quint32 projectServerId, const QString& missing,
                                             const QString& disconnected, const QString& boxTitle) const;
    // Reports a finished read; false when it failed.
    bool reportRead(quint32 projectServerId, const struct QzenPubSubTransferResult& result) const;
    void critical(const QString& title, const QString& text) const;

    QzenPubSubConfigOwner* m_owner;
    QString m_name;
    int m_configMode = ModeNew;
    bool m_isServerSet = false;
    quint32 m_projectServerId = 0;
    bool m_namespacesSet = false;
    UaString m_serverApplicationUri;
    QString m_filePath;
    QString m_undecodedData;
};
