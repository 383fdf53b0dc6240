// libFuzzer entries for the readers of a project file's sections, one target each, without any
// window: the input is the text of a project file, read as the application reads one (our INI
// reader, every file server id mapped to one of ours), then handed to one reader:
//   restore_da           the data access view's subscription settings and items
//   restore_datalogger   the data logger's node list
//   restore_events       the event view's notifiers and their filters
//   restore_history      the trend view's items
//   restore_performance  the performance view's node list
//   restore_pubsub       a PubSub configuration kept in the project (its "Data" included)
// A second target, pubsubfile, loads the input as a "*.uabinary" file the way the PubSub editor
// loads one, without the editor.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_cancelall.h"
#include "testappinterface.h"

#include <app/qzenini.h>
#include <app/qzenprojectfile.h>
#include <uabase/uastacksetup.h>

#if defined(FUZZ_TARGET_restore_da)
#include <qzendamodel.h>
#elif defined(FUZZ_TARGET_restore_datalogger)
#include <qzendataloggerdocument.h>
#elif defined(FUZZ_TARGET_restore_events)
#include <qzenmonitoreditemmodel.h>
#elif defined(FUZZ_TARGET_restore_history)
#include <qzentrenditemmodel.h>
#elif defined(FUZZ_TARGET_restore_performance)
#include <qzennodemodel.h>
#elif defined(FUZZ_TARGET_restore_pubsub) || defined(FUZZ_TARGET_pubsubfile)
#include <pubsubconfigurationdata.h>
#endif

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

struct Fixture
{
    kestrova::fuzz::CancelAll questions;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<kestrova::test::TestAppInterface> app;
    std::unique_ptr<QTemporaryDir> dir;
    quint64 runs = 0;
};

Fixture* fixture = nullptr;

// The input written to one file a run. Each run's file gets a modification time of its own:
// QSettings keeps what it read of a path for the process and reads it again only when its time or
// size changed. One path keeps that cache from growing with every run.
bool writeInput(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    // Unbuffered: one write, without a buffer of 16 kB allocated for it each run.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
        && file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(qint64(++fixture->runs), Qt::UTC),
            QFileDevice::FileModificationTime);
}

QString inputPath(const char* suffix)
{
    return fixture->dir->filePath(QStringLiteral("input.%1").arg(QLatin1String(suffix)));
}

#if !defined(FUZZ_TARGET_pubsubfile)
// Every document group of the file ("Documents/<group>/DocumentSettings/") with its keys.
QStringList documentPrefixes(const QVariantMap& keys)
{
    QStringList prefixes;
    const QString documents = QStringLiteral("Documents/");
    for (auto it = keys.lowerBound(documents); it != keys.cend() && it.key().startsWith(documents); ++it) {
        const int slash = it.key().indexOf(QLatin1Char('/'), documents.size());
        if (slash < 0)
            continue;
        const QString prefix = it.key().left(slash) + QStringLiteral("/DocumentSettings/");
        if (prefixes.isEmpty() || prefixes.last() != prefix)
            prefixes.append(prefix);
    }
    prefixes.removeDuplicates();
    return prefixes;
}

void readSection(QSettings* settings, const QVariantMap& keys, const QString& prefix, const QMap<int, int>& serverMap)
{
#if defined(FUZZ_TARGET_restore_da)
    QzenDaModel model(fixture->app.get(), false);
    settings->beginGroup(QStringLiteral("SubscriptionSettings"));
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = settings->value(QStringLiteral("publishingInterval"), 1000.0).toDouble();
    parameters.lifetimeCount = settings->value(QStringLiteral("lifetimeCount")).toUInt();
    parameters.priority = OpcUa_Byte(settings->value(QStringLiteral("priority"), 0).toUInt() & 0xFF);
    model.setSubscriptionSettings(parameters);
    settings->endGroup();
    model.restoreItems(keys, prefix + QStringLiteral("Items/"), serverMap);
    model.finishRestore();
    // A row needs at least a key of its own in the file.
    if (size_t(model.rowCount()) > size_t(keys.size()))
        std::abort();
#elif defined(FUZZ_TARGET_restore_datalogger)
    (void)settings;
    (void)serverMap;
    const QStringList rows = QzenDataLoggerDocument::savedNodeIds({keys, prefix});
    for (const QString& row : rows)
        UaNodeId::parseXmlText(UaString(row.toUtf8().constData()));
    if (rows.size() > keys.size())
        std::abort();
#elif defined(FUZZ_TARGET_restore_events)
    (void)keys;
    (void)prefix;
    QzenMonitoredItemModel model;
    model.restoreSettings(settings, serverMap);
#elif defined(FUZZ_TARGET_restore_history)
    (void)keys;
    (void)prefix;
    QzenTrendItemModel model;
    model.restoreItems(settings, serverMap);
#elif defined(FUZZ_TARGET_restore_performance)
    (void)keys;
    (void)prefix;
    QMap<quint32, quint32> servers;
    for (auto it = serverMap.cbegin(); it != serverMap.cend(); ++it)
        servers.insert(quint32(it.key()), quint32(it.value()));
    QzenNodeModel model(fixture->app.get());
    settings->beginGroup(QStringLiteral("NodeModel"));
    model.restoreNodes(settings, servers);
    settings->endGroup();
#elif defined(FUZZ_TARGET_restore_pubsub)
    (void)keys;
    (void)prefix;
    QMap<quint32, quint32> servers;
    for (auto it = serverMap.cbegin(); it != serverMap.cend(); ++it)
        servers.insert(quint32(it.key()), quint32(it.value()));
    settings->beginGroup(QStringLiteral("Configurations"));
    for (const QString& group : settings->childGroups()) {
        settings->beginGroup(group);
        auto* configuration = new PubSubConfigurationData(nullptr);
        configuration->restoreFromProject(*settings, servers);
        configuration->decrementRefCount();
        settings->endGroup();
    }
    settings->endGroup();
#endif
}

void projectFile(const uint8_t* data, size_t size)
{
    QVariantMap keys;
    if (!QzenIni::parse(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)),
            QzenIni::Foreign::RefuseFile, &keys))
        return;
    QzenProjectFileContents contents;
    QzenProjectFile::readKeys(keys, &contents);
    // Every server id of the file maps to one of ours, as after opening it.
    QMap<int, int> serverMap;
    for (const QzenProjectFileServer& server : contents.servers)
        if (server.hasProjectServerId)
            serverMap.insert(server.projectServerId, 1);
    const QStringList prefixes = documentPrefixes(keys);
    if (prefixes.isEmpty())
        return;
    const QString path = inputPath("uap");
    if (!writeInput(path, data, size))
        std::abort();
    {
        QSettings settings(path, QzenIni::projectFormat());
        // Taken as the application takes them, so that they do not outlive the run.
        QVariantMap read;
        QzenIni::takeLastProjectKeys(QFileInfo(path).absoluteFilePath(), &read);
        for (const QString& prefix : prefixes) {
            settings.beginGroup(prefix.chopped(1));
            readSection(&settings, keys, prefix, serverMap);
            settings.endGroup();
        }
        // QSettings keeps what it read of a file for the process, but not of a file that is gone:
        // what this run allocated goes with it. A run that leaves more allocations than it frees
        // is run again and then scanned for leaks.
        QFile::remove(path);
        settings.sync();
    }
}
#endif

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    UaStackSetup::initialize();
    fixture = new Fixture;
    QzenQuestions::install(&fixture->questions);
    fixture->application = std::make_unique<QApplication>(*argc, *argv);
    fixture->app = std::make_unique<kestrova::test::TestAppInterface>();
    fixture->app->addServer(1, QStringLiteral("Server"));
    fixture->dir = std::make_unique<QTemporaryDir>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
#if defined(FUZZ_TARGET_pubsubfile)
    const QString path = inputPath("uabinary");
    if (!writeInput(path, data, size))
        std::abort();
    auto* configuration = new PubSubConfigurationData(nullptr);
    if (configuration->loadFromFile(path).isGood()) {
        configuration->connectionCount();
        configuration->dataSetCount();
    }
    configuration->decrementRefCount();
#else
    projectFile(data, size);
#endif
    // What the readers left to the event loop (a restore's next part, deferred deletes) and their
    // log lines would otherwise pile up over the run, and count as leaks of each input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    fixture->app->clearLines();
    return 0;
}
