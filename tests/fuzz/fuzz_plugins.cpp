// libFuzzer entry for the files the plug-ins read, chosen by the first byte of the input:
//   even  the rest is a project file (".uap"): read as the application reads it, every document
//         of it created by its plug-in and restored from its group, every plug-in's loadProject
//         run on it; the rows a restore adds are bounded by the input's size.
//   odd   the rest is a "*.uabinary" configuration loaded by the PubSub editor, as its Load
//         button does, and shown in the editor's trees.
// The plug-ins are those that keep project data (the GDS plug-in's files have their own target).
#include <stddef.h>
#include <stdint.h>

#include "fuzz_cancelall.h"
#include "testappinterface.h"

#include <app/qzenini.h>
#include <app/qzenplugininterface.h>
#include <app/qzenprojectfile.h>
#include <pubsubconfigdocument.h>
#include <pubsubconfigproject.h>
#include <pubsubconfigtree.h>
#include <qzendataloggerdocument.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenquestions.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPluginLoader>
#include <QSettings>
#include <QTemporaryDir>
#include <QtPlugin>

#include <cstdlib>
#include <memory>

Q_IMPORT_PLUGIN(QzenAttributePlugin)
Q_IMPORT_PLUGIN(QzenReferencePlugin)
Q_IMPORT_PLUGIN(QzenDaPlugin)
Q_IMPORT_PLUGIN(QzenImageViewerPlugin)
Q_IMPORT_PLUGIN(QzenEventPlugin)
Q_IMPORT_PLUGIN(QzenHistoryPlugin)
Q_IMPORT_PLUGIN(QzenDataLoggerPlugin)
Q_IMPORT_PLUGIN(QzenServerDiagnosticPlugin)
Q_IMPORT_PLUGIN(QzenPubSubConfigPlugin)
Q_IMPORT_PLUGIN(QzenPerformancePlugin)

namespace {

struct Fixture
{
    kestrova::fuzz::CancelAll questions;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<kestrova::test::TestAppInterface> app;
    std::unique_ptr<QTemporaryDir> dir;
    QList<QObject*> plugins;
};

Fixture* fixture = nullptr;

bool writeInput(const QString& path, const uint8_t* data, size_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

void projectFile(const uint8_t* data, size_t size)
{
    QVariantMap keys;
    if (!QzenIni::parse(QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size)), QzenIni::Foreign::RefuseFile,
            &keys))
        return;
    QzenProjectFileContents contents;
    QzenProjectFile::readKeys(keys, &contents);
    const QString path = fixture->dir->filePath(QStringLiteral("input.uap"));
    if (!writeInput(path, data, size))
        std::abort();
    QSettings settings(path, QzenIni::projectFormat());
    // Every server id of the file maps to one of ours, as after opening it.
    QMap<int, int> serverMap;
    for (const QzenProjectFileServer& server : contents.servers)
        if (server.hasProjectServerId)
            serverMap.insert(server.projectServerId, 1);
    for (const QzenProjectFileDocument& entry : contents.documents) {
        for (QObject* plugin : fixture->plugins) {
            auto* documents = qobject_cast<QzenDocumentInterface*>(plugin);
            if (!documents || !documents->documentTypes().contains(entry.type))
                continue;
            std::unique_ptr<QWidget> widget(documents->createDocument(entry.type, nullptr));
            auto* restorable = qobject_cast<QzenDocumentWidgetInterface*>(widget.get());
            if (!restorable)
                continue;
            settings.beginGroup(QStringLiteral("Documents/%1/DocumentSettings").arg(entry.group));
            restorable->restoreDocument(&settings, serverMap);
            settings.endGroup();
            // A row needs at least a key of its own in the file.
            if (auto* logger = qobject_cast<QzenDataLoggerDocument*>(widget.get()); logger && size_t(logger->nodes().size()) > size)
                std::abort();
        }
    }
    for (QObject* plugin : fixture->plugins)
        if (auto* events = qobject_cast<QzenAppEventInterface*>(plugin))
            events->loadProject(&settings, serverMap);
}

void pubsubFile(const uint8_t* data, size_t size)
{
    const QString path = fixture->dir->filePath(QStringLiteral("input.uabinary"));
    if (!writeInput(path, data, size))
        std::abort();
    QzenPubSubConfigDocument document(fixture->app.get(), nullptr);
    auto* configuration = new PubSubConfigurationData(&document);
    if (configuration->loadFromFile(path).isNotGood()) {
        configuration->decrementRefCount();
        return;
    }
    document.project()->addObject(ConfigurationItem, configuration);
    document.rebuildTree();
}

} // namespace

// Fontconfig keeps the fonts it has matched for the life of the process; that is no leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    UaStackSetup::initialize();
    fixture = new Fixture;
    QzenQuestions::install(&fixture->questions);
    fixture->application = std::make_unique<QApplication>(*argc, *argv);
    fixture->app = std::make_unique<kestrova::test::TestAppInterface>();
    fixture->app->m_settings.insert(QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"), true);
    fixture->dir = std::make_unique<QTemporaryDir>();
    for (QObject* plugin : QPluginLoader::staticInstances()) {
        if (auto* interface = qobject_cast<QzenPluginInterface*>(plugin)) {
            interface->initialize(fixture->app.get());
            fixture->plugins.append(plugin);
        }
    }
    // Caches filled once per process (fonts, styles, icons) are filled here, not inside a run,
    // where they would count as leaks: every document is made and laid out once.
    for (QObject* plugin : fixture->plugins)
        if (auto* documents = qobject_cast<QzenDocumentInterface*>(plugin))
            for (const QString& type : documents->documentTypes()) {
                std::unique_ptr<QWidget> widget(documents->createDocument(type, nullptr));
                if (widget) {
                    widget->show();
                    QCoreApplication::processEvents();
                }
            }
    QzenPubSubConfigDocument(fixture->app.get(), nullptr).rebuildTree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        projectFile(data + 1, size - 1);
    else
        pubsubFile(data + 1, size - 1);
    // What the documents left to the event loop (deferred deletes, a restore's next part) and the
    // log lines would otherwise pile up over the run, and count as leaks of each input.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    fixture->app->clearLines();
    return 0;
}
