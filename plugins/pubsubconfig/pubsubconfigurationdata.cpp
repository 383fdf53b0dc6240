/*
 * Moves one PubSub configuration between memory and the project settings, a file or a server.
 * Content travels as the encoded form that saveConfiguration writes and loadConfiguration reads,
 * and m_configMode records which source it came from. A server transfer has two halves: service
 * calls on the owner's worker, then an apply step that changes the record on the GUI thread, with
 * a counted reference keeping the record alive between them. Loading from a file or a server needs
 * a record still in ModeNew. Stored data that cannot be decoded is kept as text, so that saving
 * the project does not lose it.
 */
#include "pubsubconfigurationdata.h"
#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenthreadentry.h>
#include <app/qzenworker.h>
#include <pubsub/pubsubgroups.h>
#include <pubsub/pubsubresources.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <functional>

using namespace PubSubBase;

// Ties the record's own reference count to a shared_ptr. Each call builds a separate control block
// whose deleter gives back exactly one count, so several of these pointers to one record can exist
// side by side.
PubSubRecordRef pubSubRecordRef(PubSubConfigurationData* record, bool adopt)
{
    // With adopt the count stays as it is and the caller's reference now belongs to the pointer;
    // the caller must not release it again.
    if (!adopt)
        record->incrementRefCount();
    return PubSubRecordRef(record, [](PubSubConfigurationData* held) { held->decrementRefCount(); });
}

namespace {

QString tr(const char* text)
{
    // The context string is part of the translation lookup: changing it would detach these texts
    // from their translations.
    return QCoreApplication::translate("PubSubConfigurationData", text);
}

QString statusText(const UaStatus& status)
{
    return Qzen::toQString(UaStatusCode::displayText(status.statusCode()));
}

// The pattern numbered with count + 1, then base_1, base_2 ... until one is free.
UaString defaultName(const char* pattern, OpcUa_Int32 count, const std::function<bool(const UaString&)>& taken)
{
    // With two writers present, Writer_%1 gives Writer_3. If Writer_3 exists because an earlier
    // one was deleted, the loop goes on to Writer_3_1 and Writer_3_2.
    const QString base = QString::fromLatin1(pattern).arg(count + 1);
    UaString candidate = Qzen::toUaString(base);
    for (int k = 1; taken(candidate); ++k) {
        // The suffix is added to the base and not to the last candidate, so suffixes do not pile
        // up.
        candidate = Qzen::toUaString(QStringLiteral("%1_%2").arg(base, QString::number(k)));
    }
    return candidate;
}

} // namespace

PubSubConfigurationData::PubSubConfigurationData(QzenPubSubConfigOwner* owner)
    : m_owner(owner), m_log(QLatin1String(QzenPubSubConfigKey::LogSource))
{
}

PubSubConfigurationData::~PubSubConfigurationData() = default;

void PubSubConfigurationData::critical(const QString& title, const QString& text) const
{
    // The owner may be null; the box then has no parent.
    QzenQuestions::instance()->message(m_owner ? m_owner->ownerWidget() : nullptr, QMessageBox::Critical, title, text,
        QMessageBox::Ok, QMessageBox::Ok);
}

UaStatus PubSubConfigurationData::setName(const QString& name)
{
    // The mode decides, not whether a name is already set. Saving to a file does not change the
    // mode, so a new record can still be renamed after that; assignName skips the check.
    if (m_configMode != ModeNew) {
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
    // The binding is recorded without a session too. Only the application URI needs a connected
    // one, because it is read from there.
    m_isServerSet = true;
    m_projectServerId = projectServerId;
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    UaClientSdk::UaSession* session = application ? application->session(projectServerId) : nullptr;
    if (session && session->connectionStatus() == UaClientSdk::UaClient::Connected) {
        m_serverApplicationUri = session->serverApplicationUri();
    }
}

bool PubSubConfigurationData::parseHexText(const QString& text, QByteArray* bytes)
{
    // An empty text is valid and yields no bytes, so callers that need content must test for
    // emptiness as well as for the result.
    bytes->clear();
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes->reserve(text.size() / 2);
    // Returns -1 for anything but a digit or a letter A to F in either case. QByteArray::fromHex
    // skips invalid characters, which would hide damaged data.
    auto digit = [](QChar c) {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            return int(u - '0');
        if (u >= 'A' && u <= 'F')
            return int(u - 'A' + 10);
        if (u >= 'a' && u <= 'f')
            return int(u - 'a' + 10);
        return -1;
    };
    // Two characters form one byte: "4F" gives 4 and 15, and 4 << 4 | 15 is 79. The even length
    // checked above keeps i + 1 in range.
    for (int i = 0; i < text.size(); i += 2) {
        const int high = digit(text.at(i));
        const int low = digit(text.at(i + 1));
        if (high < 0 || low < 0) {
            // Drops the bytes decoded so far, so a failure never hands out partial content.
            bytes->clear();
            return false;
        }
        bytes->append(char(high << 4 | low));
    }
    return true;
}

// The Data text comes from one of three places: the unreadable text kept from the restore, a fresh
// encoding, or the text last stored when encoding fails. The other settings are written first and
// do not depend on which one it is.
bool PubSubConfigurationData::saveToProject(QSettings& settings, QString* problem)
{
    settings.setValue(QStringLiteral("Name"), m_name);
    settings.setValue(QStringLiteral("IsServerSet"), m_isServerSet);
    settings.setValue(QStringLiteral("ProjectServerId"), m_projectServerId);
    settings.setValue(QStringLiteral("ServerApplicationUri"), Qzen::toQString(m_serverApplicationUri));
    settings.setValue(QStringLiteral("FilePath"), m_filePath);
    settings.setValue(QStringLiteral("ConfigMode"), m_configMode);
    // Only then does a restore take the project's copy instead of reading the file.
    if (m_configMode == ModeFile && m_fileOutOfDate)
        settings.setValue(QStringLiteral("FileOutOfDate"), true);
    else
        settings.remove(QStringLiteral("FileOutOfDate"));

    QString data;
    bool saved = true;
    // Connections and data sets are what counts as content here; with neither present the kept
    // text wins over an encoding of the empty tree.
    if (!m_undecodedData.isEmpty() && connectionCount() == 0 && dataSetCount() == 0) {
        // Never overwrite stored data that this program could not read with an empty configuration.
        data = m_undecodedData;
    } else {
        if (!m_undecodedData.isEmpty()) {
            // The user built a configuration in its place: that is what the project keeps now.
            m_log.warning(tr("PubSub configuration %1: the unreadable data kept in the project is replaced by the "
                             "configuration edited since")
                              .arg(m_name));
            // Clearing this before encoding loses nothing if the encoding fails: m_projectData
            // still holds the same text and is written back below.
            m_undecodedData.clear();
        }
        UaByteString blob;
        const UaStatus status = saveConfiguration(blob);
        if (status.isGood()) {
            // fromRawData does not copy, but toHex does, so the text outlives the blob. A null
            // byte string has length -1 in OPC UA, which qMax turns into an empty text.
            data = QString::fromLatin1(
                QByteArray::fromRawData(reinterpret_cast<const char*>(blob.data()), qMax(0, blob.length()))
                    .toHex()
                    .toUpper());
        } else if (resources() && resources()->configuration()) {
            // Never an empty configuration in place of what the project held.
            data = m_projectData;
            // Reached only when there is a configuration object to encode. Without one, Data is
            // written empty and the save still counts as done.
            saved = false;
            const QString text = tr("Saving PubSub configuration %1 into the project failed with %2; the project keeps %3")
                                     .arg(m_name, statusText(status),
                                          data.isEmpty() ? tr("no content for it") : tr("its content saved before"));
            m_log.error(text);
            if (problem) *problem = text;
        }
    }
    settings.setValue(QStringLiteral("Data"), data);
    // Remembered as the fallback for the next save whose encoding fails.
    m_projectData = data;
    return saved;
}

void PubSubConfigurationData::restoreFromProject(QSettings& settings, const QMap<quint32, quint32>& serverMap)
{
    // childKeys lists only the keys directly in the current group, so values of nested groups are
    // not picked up.
    QVariantMap values;
    for (const QString& key : settings.childKeys())
        values.insert(key, settings.value(key));
    restoreFromProject(values, serverMap);
}

// Takes the content from the first source that works. For a stored file mode that is the project's
// copy if it was marked newer than the file, then the file, then the project's copy; for the other
// modes it is the project's copy at once. Settings that are missing leave the name, URI and path
// unchanged.
void PubSubConfigurationData::restoreFromProject(const QVariantMap& values, const QMap<quint32, quint32>& serverMap)
{
    const QVariant name = values.value(QStringLiteral("Name"));
    if (name.isValid())
        m_name = name.toString();
    const QVariant isServerSet = values.value(QStringLiteral("IsServerSet"));
    if (isServerSet.isValid())
        m_isServerSet = isServerSet.toBool();
    const QVariant serverId = values.value(QStringLiteral("ProjectServerId"));
    bool idRead = false;
    const quint32 storedId = serverId.toUInt(&idRead);
    // Without a stored id there is nothing to bind to, whatever IsServerSet says.
    if (!serverId.isValid()) {
        m_isServerSet = false;
    } else if (idRead && serverMap.contains(storedId)) {
        // Stored ids are translated through the map: with 3 mapped to 7, a configuration saved for
        // server 3 now belongs to 7. The stored IsServerSet still decides whether it counts as
        // bound.
        m_projectServerId = serverMap.value(storedId);
    } else {
        // A server that was not restored: bound to none rather than to server 0.
        m_isServerSet = false;
        m_projectServerId = 0;
    }
    const QVariant uri = values.value(QStringLiteral("ServerApplicationUri"));
    if (uri.isValid())
        m_serverApplicationUri = Qzen::toUaString(uri.toString());
    const QVariant filePath = values.value(QStringLiteral("FilePath"));
    if (filePath.isValid())
        m_filePath = filePath.toString();

    // A missing Data value becomes an empty text, which parses successfully; this is why the tests
    // below ask for bytes as well as for decoded.
    const QString hex = values.value(QStringLiteral("Data")).toString();
    m_projectData = hex;
    QByteArray bytes;
    const bool decoded = parseHexText(hex, &bytes);

    // The starting assumption: only a branch that succeeds raises it to file mode, so an
    // unreadable file leaves the record in project mode.
    m_configMode = ModeProject;
    m_fileOutOfDate = false;
    const int storedMode = values.value(QStringLiteral("ConfigMode"), int(ModeProject)).toInt();
    if (storedMode == ModeFile && !m_filePath.isEmpty()
        && values.value(QStringLiteral("FileOutOfDate"), false).toBool()) {
        // Changes saved with the project but not into the file: the project's copy is the newer one.
        UaStatus kept(OpcUa_BadDecodingError);
        // A text that is no hexadecimal or holds no bytes leaves kept at its decoding error, which
        // leads on to the file.
        if (decoded && !bytes.isEmpty()) {
            const UaByteString blob(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
            kept = loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false);
        }
        // Returns before the file is opened, since loading it would replace the newer content. The
        // flag is set again so that the next project save still marks the file as behind.
        if (kept.isGood()) {
            m_configMode = ModeFile;
            m_fileOutOfDate = true;
            m_undecodedData.clear();
            m_log.warning(tr("PubSub configuration %1: the file %2 was not up to date when the project was saved; "
                             "the copy kept in the project is used")
                              .arg(m_name, m_filePath));
            return;
        }
        m_log.warning(tr("PubSub configuration %1: the copy kept in the project could not be read (%2); the file %3 "
                         "is read instead, without the changes that were not saved into it")
                          .arg(m_name, statusText(kept), m_filePath));
    }
    if (storedMode == ModeFile && !m_filePath.isEmpty()) {
        // Checked before it is opened: a FIFO named here would hold the project's open.
        const QString problem = QzenSaveFile::regularFileProblem(m_filePath);
        // The path test comes first and stops the evaluation, so a path with a problem is never
        // opened. After a good load, memory and file match and the out-of-date flag stays false.
        if (problem.isEmpty() && loadConfiguration(Qzen::toUaString(m_filePath), false).isGood()) {
            m_configMode = ModeFile;
            m_undecodedData.clear();
            return;
        }
        m_log.warning(tr("PubSub configuration %1: the file %2 could not be read, the copy kept in the project is used")
                          .arg(m_name, m_filePath)
            + (problem.isEmpty() ? QString() : QStringLiteral(" (") + problem + QLatin1Char(')')));
    }
    // Cleared before the last attempt, so that text is kept only if this attempt fails.
    m_undecodedData.clear();
    UaStatus loaded(OpcUa_BadDecodingError);
    if (decoded && !bytes.isEmpty()) {
        const UaByteString blob(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
        loaded = loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false);
    }
    // An empty text also ends with the decoding error, but then there is nothing to keep and
    // nothing to report.
    if (loaded.isNotGood() && !hex.isEmpty()) {
        m_undecodedData = hex;
        m_log.error(tr("PubSub configuration %1 in the project could not be read (%2); its stored data is kept")
                        .arg(m_name, statusText(loaded)));
    }
    // Server mode comes back even if the content could not be read. A stored ModeNew becomes
    // ModeProject, so loadFromFile and loadFromServer refuse the record from now on.
    if (storedMode == ModeServer) {
        m_configMode = ModeServer;
    }
}

UaStatus PubSubConfigurationData::saveToFile(const QString& path)
{
    // Encoded first, then written in one step: a failure names the file and why, and leaves it as it was.
    UaByteString content;
    // The status tells only about the encoding. Trouble with the folder or the file goes into
    // reason and returns from inside the block.
    UaStatus status = saveConfiguration(content);
    if (status.isGood()) {
        QString reason;
        const QDir folder = QFileInfo(path).absoluteDir();
        const QFileInfo folderInfo(folder.path());
        if (folderInfo.exists() && !folderInfo.isDir()) {
            // Something else took the folder's place, such as a file of that name.
            reason = tr("%1 could not be written: %2 is not a folder")
                         .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder.path()));
        } else if (!folder.exists()) {
            // A missing folder is reported and not created.
            reason = tr("%1 could not be written: the folder %2 does not exist")
                         .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(folder.path()));
        } else if (!QzenSaveFile::write(path,
                                        QByteArray(reinterpret_cast<const char*>(content.data()), content.length()),
                                        &reason)) {
            // The reason must not stay empty after a failed write, because the next test takes an
            // empty one for success.
            if (reason.isEmpty()) reason = tr("%1 could not be written").arg(QDir::toNativeSeparators(path));
        }
        if (!reason.isEmpty()) {
            const QString text = tr("Writing PubSub configuration to file failed: %1").arg(reason);
            m_log.error(text);
            critical(tr("Write Error"), text);
            return UaStatus(OpcUa_BadResourceUnavailable);
        }
    }
    if (status.isGood()) {
        m_log.information(tr("Writing PubSub configuration to file %1 succeeded").arg(path));
        // In server mode the file is a mere copy, so name and path stay. Otherwise the record
        // takes over the file's name and path, and the flag is dropped because the file now holds
        // the current content. The mode is left alone in both cases.
        if (m_configMode != ModeServer) {
            m_name = QFileInfo(path).fileName();
            m_filePath = path;
            m_fileOutOfDate = false;
        }
        return status;
    }
    const QString text = tr("Writing PubSub configuration to file failed with %1").arg(statusText(status));
    m_log.error(text);
    critical(tr("Write Error"), text);
    return status;
}

UaStatus PubSubConfigurationData::loadFromFile(const QString& path)
{
    // Loading replaces the content, so a record that already has a source is refused. This refusal
    // is logged without a message box, unlike the failures below.
    if (m_configMode != ModeNew) {
        m_log.error(tr("Loading config from file skipped - configuration is not empty"));
        return UaStatus(OpcUa_BadInvalidState);
    }
    // A folder, FIFO or device is refused before it is opened; a missing file is the load's own failure.
    const QString problem = QFileInfo::exists(path) ? QzenSaveFile::regularFileProblem(path) : QString();
    if (!problem.isEmpty()) {
        const QString text = tr("Loading PubSub configuration from file failed with %1").arg(problem);
        m_log.error(text);
        critical(tr("Load Error"), text);
        return UaStatus(OpcUa_BadConfigurationError);
    }
    const UaStatus status = loadConfiguration(Qzen::toUaString(path), false);
    if (status.isNotGood()) {
        const QString text = tr("Loading PubSub configuration from file failed with %1").arg(statusText(status));
        m_log.error(text);
        critical(tr("Load Error"), text);
        return status;
    }
    // Name, path and mode change only after a good load; a failed one leaves the record in
    // ModeNew, so another load is accepted.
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

// Data sets have a lookup by name, connections are compared one by one. The name is free within
// this configuration only.
UaString PubSubConfigurationData::defaultConnectionName() const
{
    return defaultName("Connection_%1", connectionCount(), [this](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < connectionCount(); ++i)
            if (connectionAt(i)->name() == n)
                return true;
        return false;
    });
}

// Only the writers of this group are compared, so two groups can both get Writer_1. The group is
// dereferenced at once and must not be null.
UaString PubSubConfigurationData::defaultDataSetWriterName(const WriterGroup* group)
{
    return defaultName("Writer_%1", group->dataSetWriterCount(), [group](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
            if (group->dataSetWriterAt(i)->name() == n)
                return true;
        return false;
    });
}

// Counts and compares the readers of the given group only, which must not be null.
UaString PubSubConfigurationData::defaultDataSetReaderName(const ReaderGroup* group)
{
    return defaultName("Reader_%1", group->dataSetReaderCount(), [group](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < group->dataSetReaderCount(); ++i)
            if (group->dataSetReaderAt(i)->name() == n)
                return true;
        return false;
    });
}

// Writer groups and reader groups are numbered apart: a connection with one writer group and no
// reader group gets WriterGroup_2 here and ReaderGroup_1 from the method below.
UaString PubSubConfigurationData::defaultWriterGroupName(const PubSubConnection* connection)
{
    return defaultName("WriterGroup_%1", connection->writerGroupCount(), [connection](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < connection->writerGroupCount(); ++i)
            if (connection->writerGroupAt(i)->name() == n)
                return true;
        return false;
    });
}

UaString PubSubConfigurationData::defaultReaderGroupName(const PubSubConnection* connection)
{
    return defaultName("ReaderGroup_%1", connection->readerGroupCount(), [connection](const UaString& n) {
        for (OpcUa_Int32 i = 0; i < connection->readerGroupCount(); ++i)
            if (connection->readerGroupAt(i)->name() == n)
                return true;
        return false;
    });
}

// The callers use the result only as a check before they start a transfer; the work itself uses
// the session that the worker passes to it.
UaClientSdk::UaSession* PubSubConfigurationData::connectedSession(
    quint32 projectServerId, const QString& missing, const QString& disconnected, const QString& boxTitle) const
{
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    UaClientSdk::UaSession* session = application ? application->session(projectServerId) : nullptr;
    // The null test has to come first, because the connection status is asked through the pointer.
    const QString text = !session                                         ? missing
        : session->connectionStatus() != UaClientSdk::UaClient::Connected ? disconnected
                                                                          : QString();
    // An empty text stands for a usable session, so callers must pass two texts that are not
    // empty; an empty one would let a missing or disconnected session through.
    if (text.isEmpty())
        return session;
    m_log.forServer(int(projectServerId)).error(text);
    // An empty title means log only, as the two read methods ask for; a write passes a title and
    // also gets a message box.
    if (!boxTitle.isEmpty())
        critical(boxTitle, text);
    return nullptr;
}

// work runs away from the GUI thread and must use only what it captured by value, not the record.
// apply gets the finished result and is the place to change the record.
void PubSubConfigurationData::runTransfer(quint32 projectServerId,
    std::function<QzenPubSubTransferResult(UaClientSdk::UaSession&, UaClientSdk::ServiceSettings&)> work,
    std::function<void(const QzenPubSubTransferResult&)> apply)
{
    QzenWorker* worker = m_owner ? m_owner->worker() : nullptr;
    if (!worker)
        return;
    // The record stays referenced until the apply has run or was dropped (both on the GUI thread).
    worker->post(worker, projectServerId,
        [work = std::move(work), apply = std::move(apply), held = pubSubRecordRef(this)](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) mutable -> QzenWorker::Apply {
            QzenPubSubTransferResult result;
            // Set beforehand, so that the result is a failure unless work returned one of its own.
            result.status = OpcUa_BadInternalError;
            Qzen::runGuarded(QLatin1String(QzenPubSubConfigKey::LogSource),
                [&result, &work, &session, &settings] { result = work(session, settings); });
            // The reference moves into the returned closure, so the worker's closure no longer
            // holds the record and the count is given back where the apply ends. After these moves
            // the outer closure cannot be run a second time.
            return [apply = std::move(apply), held = std::move(held), result] { apply(result); };
        });
}

// Goes from the refusals to the choice of target, the session check and the encoding, and only
// then to the worker. The binding to a chosen server changes in the apply step after success, so a
// cancelled or failed write leaves the record as it was.
void PubSubConfigurationData::writeToServer(bool chooseServer, Done done)
{
    if (isWriting()) {
        m_log.forServer(int(m_projectServerId))
            .information(tr("Writing PubSub configuration to %1 skipped - a write is running").arg(m_name));
        done(OpcUa_BadInvalidState);
        return;
    }
    if (isReloading()) {
        const QString text
            = tr("Writing PubSub configuration to %1 skipped - it is being read from its server; nothing was written")
                  .arg(m_name);
        m_log.forServer(int(m_projectServerId)).warning(text);
        critical(tr("Write Error"), text);
        done(OpcUa_BadInvalidState);
        return;
    }
    // Held by the transfer; a return before it starts ends it here.
    const std::shared_ptr<void> running = std::make_shared<int>(0);
    // Only the lifetime of the pointer matters, not the int in it. It is set before the question
    // is shown, so a second write arriving while the user still chooses is refused.
    m_write = running;
    quint32 target = m_projectServerId;
    bool chosen = false;
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    if (!m_isServerSet || chooseServer) {
        const QList<quint32> ids = application ? application->projectServerIds() : QList<quint32>();
        // This also covers a missing application, so serverName below is not called on null. It
        // ends without a message.
        if (ids.isEmpty()) {
            done(OpcUa_BadInvalidState);
            return;
        }
        // Servers of the same name are told apart by their id, so the choice is never ambiguous.
        QStringList names;
        for (quint32 id : ids)
            names << application->serverName(id);
        QStringList items;
        // Only repeated names get an id: servers 1 and 4 named Line and server 2 named Test appear
        // as "Line (1)", "Line (4)" and "Test".
        for (int i = 0; i < ids.size(); ++i)
            items << (names.count(names.at(i)) > 1 ? QStringLiteral("%1 (%2)").arg(names.at(i), QString::number(ids.at(i)))
                                                   : names.at(i));
        bool ok = false;
        const QString item = QzenQuestions::instance()->item(m_owner ? m_owner->ownerWidget() : nullptr,
            tr("Select Server"), tr("Select the server to write the configuration to:"), items, 0, false, &ok);
        // The question returns a text, and its position in items leads back to the id; this relies
        // on items and ids having the same order.
        const int index = items.indexOf(item);
        if (!ok || index < 0) {
            done(OpcUa_BadInvalidState);
            return;
        }
        target = ids.at(index);
        chosen = true;
    }
    // The texts of this write name the server it goes to, as it was named when it started.
    const QString name = chosen && application ? application->serverName(target) : m_name;
    if (!connectedSession(target,
            tr("Writing PubSub configuration to %1 failed - server is not configured anymore").arg(name),
            tr("Writing PubSub configuration to %1 failed - session not connected").arg(name), tr("Write Error"))) {
        done(OpcUa_BadInvalidState);
        return;
    }
    // Encoded before the transfer starts and captured by value. The worker never reads the object
    // tree, and edits made during the write do not get into what is sent.
    UaByteString content;
    const UaStatus encoded = saveConfiguration(content);
    if (encoded.isNotGood()) {
        const QString text = tr("Writing PubSub configuration to %1 failed - creating config for write failed with %2")
                                 .arg(name, statusText(encoded));
        m_log.forServer(int(target)).error(text);
        critical(tr("Write Error"), text);
        done(OpcUa_BadInvalidState);
        return;
    }
    runTransfer(
        target,
        [content](UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) {
            return QzenPubSubTransfer::writeContent(session, settings, content);
        },
        [this, target, name, chosen, done, running](const QzenPubSubTransferResult& result) {
            const QzenPluginLog log = m_log.forServer(int(target));
            if (result.status.isNotGood()) {
                // This plain text stays when the failure was not in the backup step and no restore
                // was tried.
                QString text
                    = tr("Writing PubSub configuration to %1 failed with %2").arg(name, statusText(result.status));
                if (result.failedStep == QzenPubSubTransferResult::StepBackup)
                    text = tr("Writing PubSub configuration to %1 failed - reading the server's current configuration "
                              "first failed with %2; nothing was written")
                               .arg(name, statusText(result.status));
                else if (result.restoreTried && result.restoreStatus.isGood())
                    text += tr(" - the server's previous configuration was written back");
                else if (result.restoreTried)
                    text += tr(" - writing the server's previous configuration back failed with %1: the server's "
                               "configuration may be empty or incomplete")
                                .arg(statusText(result.restoreStatus));
                log.error(text);
                critical(tr("Write Error"), text);
                done(result.status);
                return;
            }
            // The record is bound anew only when the user picked the server and the write
            // succeeded. The mode is not changed here.
            if (chosen) {
                m_isServerSet = true;
                m_projectServerId = target;
                m_name = name;
                m_serverApplicationUri = result.serverApplicationUri;
            }
            log.information(tr("Writing PubSub configuration to %1 succeeded").arg(name));
            // Called last, so that done sees the new binding. The closure still holds running at
            // this point, so isWriting() is true inside done and a write started directly from it
            // is refused.
            done(result.status);
        });
}

bool PubSubConfigurationData::reportRead(
    quint32 projectServerId, const QString& name, const QzenPubSubTransferResult& result, bool show) const
{
    const QzenPluginLog log = m_log.forServer(int(projectServerId));
    // Checked apart from the status: a read can succeed and still report this, and a failed read
    // can report both.
    if (result.browseNameDenied) {
        const QString text = tr("Reading PubSub configuration from %1 failed with BadUserAccessDenied").arg(name);
        log.error(text);
        if (show)
            critical(tr("Read Error"), text);
    }
    if (result.status.isGood())
        return true;
    // A server without the object is no error of its own: the caller tells about it.
    if (result.failedStep != QzenPubSubTransferResult::StepProbe) {
        const QString text
            = tr("Reading PubSub configuration from %1 failed with %2").arg(name, statusText(result.status));
        log.error(text);
        if (show)
            critical(tr("Read Error"), text);
    }
    // A failed probe also ends here, without a log entry for it from this method.
    return false;
}

// The record takes the server's id and name at once, but it counts as bound only when
// m_isServerSet is set after the content was decoded.
void PubSubConfigurationData::loadFromServer(quint32 projectServerId, Done done, std::function<bool()> readAgain)
{
    if (m_configMode != ModeNew) {
        m_log.error(tr("Loading config from server skipped - configuration is not empty"));
        done(OpcUa_BadInvalidState);
        return;
    }
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    m_projectServerId = projectServerId;
    if (application)
        m_name = application->serverName(projectServerId);
    const QzenPluginLog log = m_log.forServer(int(projectServerId));
    // The answer names the server asked, whatever this record is named by then.
    const QString name = m_name;
    if (!connectedSession(projectServerId, tr("Loading config from server failed - session not configured"),
            tr("Loading config from server failed - session not connected"), QString())) {
        log.information(tr("Not able to load PubSub configuration from server %1 (%2)")
                            .arg(name, statusText(OpcUa_BadInvalidState)));
        done(OpcUa_BadInvalidState);
        return;
    }
    runTransfer(projectServerId, QzenPubSubTransfer::readContent,
        [this, projectServerId, name, log, done, readAgain](const QzenPubSubTransferResult& result) {
            // A failed read that another read follows is no news to the user yet.
            const bool followed = result.status.isNotGood() && readAgain && readAgain();
            // readAgain may be empty and is asked only after a failed read. When it answers true,
            // the failure is logged but no box is shown.
            if (!reportRead(projectServerId, name, result, !followed)) {
                log.information(tr("Not able to load PubSub configuration from server %1 (%2)")
                                    .arg(name, statusText(result.status)));
                done(result.status);
                return;
            }
            // The worker delivers only encoded bytes. Decoding rebuilds the object tree and
            // therefore happens here, on the GUI thread.
            const UaStatus loaded = loadConfiguration(*static_cast<const OpcUa_ByteString*>(result.content), false);
            if (loaded.isNotGood()) {
                log.error(tr("Invalid PubSub configuration from server %1 (%2)").arg(name, statusText(loaded)));
                done(loaded);
                return;
            }
            // Set only once the content is in place: after a failure the mode is still ModeNew and
            // the load can be tried again.
            m_isServerSet = true;
            m_configMode = ModeServer;
            m_undecodedData.clear();
            m_serverApplicationUri = result.serverApplicationUri;
            done(loaded);
        });
}

void PubSubConfigurationData::reloadFromServer(Done done)
{
    if (!m_isServerSet) {
        done(OpcUa_BadInvalidState);
        return;
    }
    // Copied, so that the messages and log entries of this reload keep naming the server that was
    // asked, even if the record is bound or named differently meanwhile.
    const quint32 id = m_projectServerId;
    const QString name = m_name;
    if (!connectedSession(id, tr("Loading config from server failed - session not configured"),
            tr("Loading config from server failed - session not connected"), QString())) {
        done(OpcUa_BadInvalidState);
        return;
    }
    const std::shared_ptr<void> reloading = std::make_shared<int>(0);
    // From here writeToServer refuses to start, until the closure holding the pointer is gone.
    m_reload = reloading;
    // Reset for each reload that starts, so the answer of reloadReplaced() is about this one and
    // stays false if the read fails.
    m_reloadReplaced = false;
    runTransfer(id, QzenPubSubTransfer::readContent, [this, id, name, done, reloading](const QzenPubSubTransferResult& result) {
        if (!reportRead(id, name, result)) {
            done(result.status);
            return;
        }
        const QzenPluginLog log = m_log.forServer(int(id));
        // The load drops every object first: content that does not decode must not leave the
        // configuration empty (a later write would put that on the server).
        UaByteString kept;
        // The way back if the new content does not decode. If this encoding fails, the load goes
        // ahead all the same, but without a copy to return to.
        const bool keptGood = saveConfiguration(kept).isGood();
        // Set before the load and whatever its result, because a failed load followed by the way
        // back also replaces the objects. Pointers to earlier elements must not be used after
        // this.
        m_reloadReplaced = true;
        const UaStatus loaded = loadConfiguration(*static_cast<const OpcUa_ByteString*>(result.content), false);
        if (loaded.isGood()) {
            log.information(tr("Reading PubSub configuration from %1 succeeded").arg(name));
            m_configMode = ModeServer;
            m_undecodedData.clear();
        } else {
            // Only the content is put back; mode and undecoded data were not touched on this path.
            if (keptGood) loadConfiguration(*static_cast<const OpcUa_ByteString*>(kept), false);
            const QString text
                = tr("Reading PubSub configuration from %1 failed with %2").arg(name, statusText(loaded));
            log.error(text);
            critical(tr("Read Error"), text);
        }
        // The closure still holds reloading, so isReloading() is true inside done and a write
        // started directly from it is refused.
        done(loaded);
    });
}
