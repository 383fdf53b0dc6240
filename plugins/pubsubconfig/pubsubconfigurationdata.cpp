#include "pubsubconfigurationdata.h"
#include "pubsubconfigtransfer.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenthreadentry.h>
#include <pubsub/pubsubgroups.h>
#include <pubsub/pubsubresources.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>
#include <QMultiHash>

#include <functional>

using namespace PubSubBase;

void pubSubConfigLog(QzenApplicationInterface* application, int level, const QString& text, int projectServerId)
{
    if (application)
    {
        application->log(level, text, projectServerId,
                         QCoreApplication::translate("QzenPubSubConfigPlugin", "PubSub Config Plugin"));
    }
}

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("PubSubConfigurationData", text);
}

QString statusText(const UaStatus& status)
{
    return Qzen::toQString(UaStatusCode::displayText(status.statusCode()));
}

// The pattern numbered with count + 1, then base_1, base_2 ... until one is free.
UaString defaultName(const char* pattern, OpcUa_Int32 count, const std::function<bool(const UaString&)>& taken)
{
    const QString base = QString::fromLatin1(pattern).arg(count + 1);
    UaString candidate = Qzen::toUaString(base);
    for (int k = 1; taken(candidate); ++k)
    {
        candidate = Qzen::toUaString(QStringLiteral("%1_%2").arg(base).arg(k));
    }
    return candidate;
}

} // namespace

PubSubConfigurationData::PubSubConfigurationData(QzenPubSubConfigOwner* owner) : m_owner(owner) {}

PubSubConfigurationData::~PubSubConfigurationData() = default;

void PubSubConfigurationData::log(int level, const QString& text, int projectServerId) const
{
    pubSubConfigLog(m_owner ? m_owner->application() : nullptr, level, text, projectServerId);
}

void PubSubConfigurationData::critical(const QString& title, const QString& text) const
{
    QzenQuestions::instance()->message(m_owner ? m_owner->ownerWidget() : nullptr, QMessageBox::Critical, title,
                                       text, QMessageBox::Ok, QMessageBox::Ok);
}

UaStatus PubSubConfigurationData::setName(const QString& name)
{
    if (m_configMode != ModeNew)
    {
        return UaStatus(OpcUa_Bad);
    }
    m_name = name;
    return UaStatus(OpcUa_Good);
}

void PubSubConfigurationData::assignName(const QString& name)
{
    m_name = name;
}

void PubSubConfigurationData::attachToServer(quint32 projectServerId)
{
    m_isServerSet = true;
    m_projectServerId = projectServerId;
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    UaClientSdk::UaSession* session = application ? application->session(projectServerId) : nullptr;
    if (session && session->connectionStatus() == UaClientSdk::UaClient::Connected)
    {
        m_serverApplicationUri = session->serverApplicationUri();
    }
}

bool PubSubConfigurationData::parseHexText(const QString& text, QByteArray* bytes)
{
    bytes->clear();
    if (text.size() % 2 != 0)
    {
        return false;
    }
    bytes->reserve(text.size() / 2);
    auto digit = [](QChar c) {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9') return int(u - '0');
        if (u >= 'A' && u <= 'F') return int(u - 'A' + 10);
        if (u >= 'a' && u <= 'f') return int(u - 'a' + 10);
        return -1;
    };
    for (int i = 0; i < text.size(); i += 2)
    {
        const int high = digit(text.at(i));
        const int low = digit(text.at(i + 1));
        if (high < 0 || low < 0)
        {
            bytes->clear();
            return false;
        }
        bytes->append(char(high << 4 | low));
    }
    return true;
}

void PubSubConfigurationData::saveToProject(QSettings& settings)
{
    settings.setValue(QStringLiteral("Name"), m_name);
    settings.setValue(QStringLiteral("IsServerSet"), m_isServerSet);
    settings.setValue(QStringLiteral("ProjectServerId"), m_projectServerId);
    settings.setValue(QStringLiteral("ServerApplicationUri"), Qzen::toQString(m_serverApplicationUri));
    settings.setValue(QStringLiteral("FilePath"), m_filePath);
    settings.setValue(QStringLiteral("ConfigMode"), m_configMode);

    QString data;
    if (!m_undecodedData.isEmpty())
    {
        // Never overwrite stored data that this program could not read with an empty configuration.
        data = m_undecodedData;
    }
    else
    {
        UaByteString blob;
        const UaStatus status = saveConfiguration(blob);
        if (status.isGood())
        {
            data = QString::fromLatin1(
                QByteArray::fromRawData(reinterpret_cast<const char*>(blob.data()), qMax(0, blob.length())).toHex().toUpper());
        }
        else if (resources() && resources()->configuration())
        {
            log(QzenLogError, tr("Saving PubSub configuration %1 into the project failed with %2")
                                  .arg(m_name, statusText(status)));
        }
    }
    settings.setValue(QStringLiteral("Data"), data);
}

void PubSubConfigurationData::restoreFromProject(QSettings& settings, const QMap<quint32, quint32>& serverMap)
{
    const QVariant name = settings.value(QStringLiteral("Name"));
    if (name.isValid()) m_name = name.toString();
    const QVariant isServerSet = settings.value(QStringLiteral("IsServerSet"));
    if (isServerSet.isValid()) m_isServerSet = isServerSet.toBool();
    const QVariant serverId = settings.value(QStringLiteral("ProjectServerId"));
    if (!serverId.isValid())
    {
        m_isServerSet = false;
    }
    else if (serverMap.contains(serverId.toUInt()))
    {
        m_projectServerId = serverMap.value(serverId.toUInt());
    }
    else
    {
        // A server that was not restored: bound to none rather than to server 0.
        m_isServerSet = false;
        m_projectServerId = 0;
    }
    const QVariant uri = settings.value(QStringLiteral("ServerApplicationUri"));
    if (uri.isValid()) m_serverApplicationUri = Qzen::toUaString(uri.toString());
    const QVariant filePath = settings.value(QStringLiteral("FilePath"));
    if (filePath.isValid()) m_filePath = filePath.toString();

    const QString hex = settings.value(QStringLiteral("Data")).toString();
    QByteArray bytes;
    const bool decoded = parseHexText(hex, &bytes);

    m_configMode = ModeProject;
    const int storedMode = settings.value(QStringLiteral("ConfigMode"), int(ModeProject)).toInt();
    if (storedMode == ModeFile && !m_filePath.isEmpty())
    {
        if (loadConfiguration(Qzen::toUaString(m_filePath), false).isGood())
        {
            m_configMode = ModeFile;
            m_undecodedData.clear();
            return;
        }
        log(QzenLogWarning, tr("PubSub configuration %1: the file %2 could not be read, the copy kept in the project is used")
                                .arg(m_name, m_filePath));
    }
    m_undecodedData.clear();
    UaStatus loaded(OpcUa_BadDecodingError);
    if (decoded && !bytes.isEmpty())
    {
        const UaByteString blob(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
        loaded = loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false);
    }
    if (loaded.isNotGood() && !hex.isEmpty())
    {
        m_undecodedData = hex;
        log(QzenLogError, tr("PubSub configuration %1 in the project could not be read (%2); its stored data is kept")
                              .arg(m_name, statusText(loaded)));
    }
    if (storedMode == ModeServer)
    {
        m_configMode = ModeServer;
    }
}

UaStatus PubSubConfigurationData::saveToFile(const QString& path)
{
    const UaStatus status = saveConfiguration(Qzen::toUaString(path));
    if (status.isGood())
    {
        log(QzenLogInformation, tr("Writing PubSub configuration to file %1 succeeded").arg(path));
        if (m_configMode != ModeServer)
        {
            m_name = QFileInfo(path).fileName();
            m_filePath = path;
        }
        return status;
    }
    const QString text = tr("Writing PubSub configuration to file failed with %1").arg(statusText(status));
    log(QzenLogError, text);
    critical(tr("Write Error"), text);
    return status;
}

UaStatus PubSubConfigurationData::loadFromFile(const QString& path)
{
    if (m_configMode != ModeNew)
    {
        log(QzenLogError, tr("Loading config from file skipped - configuration is not empty"));
        return UaStatus(OpcUa_BadInvalidState);
    }
    const UaStatus status = loadConfiguration(Qzen::toUaString(path), false);
    if (status.isNotGood())
    {
        const QString text = tr("Loading PubSub configuration from file failed with %1").arg(statusText(status));
        log(QzenLogError, text);
        critical(tr("Load Error"), text);
        return status;
    }
    m_name = QFileInfo(path).fileName();
    m_filePath = path;
    m_configMode = ModeFile;
    m_undecodedData.clear();
    return status;
}

UaString PubSubConfigurationData::defaultDataSetName() const
{
    return defaultName("PubDS_%1", dataSetCount(), [this](const UaString& n) { return findDataSet(n) != nullptr; });
}

UaString PubSubConfigurationData::defaultConnectionName() const
{
    return defaultName("Connection_%1", connectionCount(), [this](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < connectionCount(); ++i)
            if (connectionAt(i)->name() == n) return true;
        return false;
    });
}

UaString PubSubConfigurationData::defaultDataSetWriterName(const WriterGroup* group)
{
    return defaultName("Writer_%1", group->dataSetWriterCount(), [group](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
            if (group->dataSetWriterAt(i)->name() == n) return true;
        return false;
    });
}

UaString PubSubConfigurationData::defaultDataSetReaderName(const ReaderGroup* group)
{
    return defaultName("Reader_%1", group->dataSetReaderCount(), [group](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < group->dataSetReaderCount(); ++i)
            if (group->dataSetReaderAt(i)->name() == n) return true;
        return false;
    });
}

UaString PubSubConfigurationData::defaultWriterGroupName(const PubSubConnection* connection)
{
    return defaultName("WriterGroup_%1", connection->writerGroupCount(), [connection](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < connection->writerGroupCount(); ++i)
            if (connection->writerGroupAt(i)->name() == n) return true;
        return false;
    });
}

UaString PubSubConfigurationData::defaultReaderGroupName(const PubSubConnection* connection)
{
    return defaultName("ReaderGroup_%1", connection->readerGroupCount(), [connection](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < connection->readerGroupCount(); ++i)
            if (connection->readerGroupAt(i)->name() == n) return true;
        return false;
    });
}

unsigned int PubSubConfigurationData::callTimeout() const
{
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    const unsigned int timeout = application ? application->setting(QStringLiteral("General.CallTimeout")).toUInt() : 0;
    return timeout > 0 ? timeout : 10000;
}

UaClientSdk::UaSession* PubSubConfigurationData::connectedSession(quint32 projectServerId, const QString& missing,
                                                                  const QString& disconnected,
                                                                  const QString& boxTitle) const
{
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    UaClientSdk::UaSession* session = application ? application->session(projectServerId) : nullptr;
    const QString text = !session ? missing
                         : session->connectionStatus() != UaClientSdk::UaClient::Connected ? disconnected
                                                                                           : QString();
    if (text.isEmpty()) return session;
    log(QzenLogError, text, int(projectServerId));
    if (!boxTitle.isEmpty()) critical(boxTitle, text);
    return nullptr;
}

namespace {

// The transfers running on each server's session (GUI thread only).
QMultiHash<quint32, QFuture<QzenPubSubTransferResult>>& runningTransfers()
{
    static QMultiHash<quint32, QFuture<QzenPubSubTransferResult>> running;
    return running;
}

// Runs `work` (calls on the session of `projectServerId`) on the pool and hands its result to
// `apply` on the GUI thread, keeping `record` referenced in between.
void runTransfer(PubSubConfigurationData* record, quint32 projectServerId,
                 std::function<QzenPubSubTransferResult()> work,
                 std::function<void(const QzenPubSubTransferResult&)> apply)
{
    record->incrementRefCount();
    QzenPubSubTransferResult failed;
    failed.status = OpcUa_BadInternalError;
    const QFuture<QzenPubSubTransferResult> future =
        QtConcurrent::run(Qzen::guardedValue(QStringLiteral("PubSub Configuration"), std::move(work), failed));
    runningTransfers().insert(projectServerId, future);
    auto* watcher = new QFutureWatcher<QzenPubSubTransferResult>();
    QObject::connect(watcher, &QFutureWatcher<QzenPubSubTransferResult>::finished, watcher,
                     [record, watcher, apply, projectServerId, future]() {
                         runningTransfers().remove(projectServerId, future);
                         watcher->deleteLater();
                         apply(watcher->result());
                         record->decrementRefCount();
                     });
    watcher->setFuture(future);
}

} // namespace

void PubSubConfigurationData::waitForTransfers(quint32 projectServerId)
{
    for (QFuture<QzenPubSubTransferResult> future : runningTransfers().values(projectServerId)) future.waitForFinished();
}

void PubSubConfigurationData::writeToServer(bool chooseServer, Done done)
{
    quint32 target = m_projectServerId;
    bool chosen = false;
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    if (!m_isServerSet || chooseServer)
    {
        const QList<quint32> ids = application ? application->projectServerIds() : QList<quint32>();
        if (ids.isEmpty())
        {
            done(OpcUa_BadInvalidState);
            return;
        }
        // Servers of the same name are told apart by their id, so the choice is never ambiguous.
        QStringList names;
        for (quint32 id : ids) names << application->serverName(id);
        QStringList items;
        for (int i = 0; i < ids.size(); ++i)
            items << (names.count(names.at(i)) > 1 ? QStringLiteral("%1 (%2)").arg(names.at(i)).arg(ids.at(i)) : names.at(i));
        bool ok = false;
        const QString item = QzenQuestions::instance()->item(m_owner ? m_owner->ownerWidget() : nullptr,
                                                             tr("Select Server"),
                                                             tr("Select the server to write the configuration to:"),
                                                             items, 0, false, &ok);
        const int index = items.indexOf(item);
        if (!ok || index < 0)
        {
            done(OpcUa_BadInvalidState);
            return;
        }
        target = ids.at(index);
        chosen = true;
    }
    UaClientSdk::UaSession* session = connectedSession(
        target, tr("Writing PubSub configuration to %1 failed - server is not configured anymore").arg(m_name),
        tr("Writing PubSub configuration to %1 failed - session not connected").arg(m_name), tr("Write Error"));
    if (!session)
    {
        done(OpcUa_BadInvalidState);
        return;
    }
    UaByteString content;
    const UaStatus encoded = saveConfiguration(content);
    if (encoded.isNotGood())
    {
        const QString text = tr("Writing PubSub configuration to %1 failed - creating config for write failed with %2")
                                 .arg(m_name, statusText(encoded));
        log(QzenLogError, text, int(target));
        critical(tr("Write Error"), text);
        done(OpcUa_BadInvalidState);
        return;
    }
    const unsigned int timeout = callTimeout();
    runTransfer(
        this, target, [session, content, timeout]() { return QzenPubSubTransfer::writeContent(session, content, timeout); },
        [this, target, chosen, done](const QzenPubSubTransferResult& result) {
            if (result.status.isNotGood())
            {
                const QString text =
                    tr("Writing PubSub configuration to %1 failed with %2").arg(m_name, statusText(result.status));
                log(QzenLogError, text, int(target));
                critical(tr("Write Error"), text);
                done(result.status);
                return;
            }
            if (chosen)
            {
                QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
                m_isServerSet = true;
                m_projectServerId = target;
                if (application)
                {
                    m_name = application->serverName(target);
                    if (UaClientSdk::UaSession* current = application->session(target))
                        m_serverApplicationUri = current->serverApplicationUri();
                }
            }
            log(QzenLogInformation, tr("Writing PubSub configuration to %1 succeeded").arg(m_name), int(target));
            done(result.status);
        });
}

bool PubSubConfigurationData::reportRead(quint32 projectServerId, const QzenPubSubTransferResult& result) const
{
    if (result.browseNameDenied)
    {
        const QString text = tr("Reading PubSub configuration from %1 failed with BadUserAccessDenied").arg(m_name);
        log(QzenLogError, text, int(projectServerId));
        critical(tr("Read Error"), text);
    }
    if (result.status.isGood()) return true;
    // A server without the object is no error of its own: the caller tells about it.
    if (result.failedStep != QzenPubSubTransferResult::StepProbe)
    {
        const QString text = tr("Reading PubSub configuration from %1 failed with %2").arg(m_name, statusText(result.status));
        log(QzenLogError, text, int(projectServerId));
        critical(tr("Read Error"), text);
    }
    return false;
}

void PubSubConfigurationData::loadFromServer(quint32 projectServerId, Done done)
{
    if (m_configMode != ModeNew)
    {
        log(QzenLogError, tr("Loading config from server skipped - configuration is not empty"));
        done(OpcUa_BadInvalidState);
        return;
    }
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    m_projectServerId = projectServerId;
    if (application) m_name = application->serverName(projectServerId);
    UaClientSdk::UaSession* session =
        connectedSession(projectServerId, tr("Loading config from server failed - session not configured"),
                         tr("Loading config from server failed - session not connected"), QString());
    if (!session)
    {
        log(QzenLogInformation, tr("Not able to load PubSub configuration from server %1 (%2)")
                                    .arg(m_name, statusText(OpcUa_BadInvalidState)), int(projectServerId));
        done(OpcUa_BadInvalidState);
        return;
    }
    const unsigned int timeout = callTimeout();
    runTransfer(
        this, projectServerId, [session, timeout]() { return QzenPubSubTransfer::readContent(session, timeout); },
        [this, projectServerId, done](const QzenPubSubTransferResult& result) {
            if (!reportRead(projectServerId, result))
            {
                log(QzenLogInformation, tr("Not able to load PubSub configuration from server %1 (%2)")
                                            .arg(m_name, statusText(result.status)), int(projectServerId));
                done(result.status);
                return;
            }
            const UaStatus loaded = loadConfiguration(*static_cast<const OpcUa_ByteString*>(result.content), false);
            if (loaded.isNotGood())
            {
                log(QzenLogError, tr("Invalid PubSub configuration from server %1 (%2)").arg(m_name, statusText(loaded)),
                    int(projectServerId));
                done(loaded);
                return;
            }
            m_isServerSet = true;
            m_configMode = ModeServer;
            m_undecodedData.clear();
            QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
            UaClientSdk::UaSession* current = application ? application->session(projectServerId) : nullptr;
            if (current && current->connectionStatus() == UaClientSdk::UaClient::Connected)
                m_serverApplicationUri = current->serverApplicationUri();
            done(loaded);
        });
}

void PubSubConfigurationData::reloadFromServer(Done done)
{
    if (!m_isServerSet)
    {
        done(OpcUa_BadInvalidState);
        return;
    }
    const quint32 id = m_projectServerId;
    UaClientSdk::UaSession* session =
        connectedSession(id, tr("Loading config from server failed - session not configured"),
                         tr("Loading config from server failed - session not connected"), QString());
    if (!session)
    {
        done(OpcUa_BadInvalidState);
        return;
    }
    const unsigned int timeout = callTimeout();
    runTransfer(
        this, id, [session, timeout]() { return QzenPubSubTransfer::readContent(session, timeout); },
        [this, id, done](const QzenPubSubTransferResult& result) {
            if (!reportRead(id, result))
            {
                done(result.status);
                return;
            }
            const UaStatus loaded = loadConfiguration(*static_cast<const OpcUa_ByteString*>(result.content), false);
            if (loaded.isGood())
            {
                log(QzenLogInformation, tr("Reading PubSub configuration from %1 succeeded").arg(m_name), int(id));
                m_configMode = ModeServer;
                m_undecodedData.clear();
            }
            else
            {
                const QString text = tr("Reading PubSub configuration from %1 failed with %2").arg(m_name, statusText(loaded));
                log(QzenLogError, text, int(id));
                critical(tr("Read Error"), text);
            }
            done(loaded);
        });
}
