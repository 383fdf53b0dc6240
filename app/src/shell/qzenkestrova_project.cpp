// The main window's project files: writing and reading ".uap" files, the File commands and the
// list of recent projects.
#include "qzenkestrova.h"

#include "plugins/qzendirector.h"
#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"

#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenplugininterface.h>
#include <app/qzenini.h>
#include <app/qzenprojectfile.h>
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QScopeGuard>
#include <QMenu>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

namespace {

const char* const ProjectFilter = QT_TRANSLATE_NOOP("QzenKestrova", "UA Project File (*.uap)");

// A tab or menu text shows "&" itself, not as a mnemonic mark.
QString literalAmpersands(const QString& name)
{
    return QString(name).replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace

bool QzenKestrova::saveProject(const QString& file, QString* error, QStringList* unsaved)
{
    // Written as a draft in a private folder, then put in place in one step: a failed save leaves
    // the old file as it was, and the old file is never read.
    QString unused;
    if (!error)
        error = &unused;
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        *error = scratch.errorString();
        return false;
    }
    const QString draft = scratch.filePath(QStringLiteral("project.uap"));
    bool saved = false;
    // The documents took their entries as saved; they are told when the file was not written.
    const auto tellDocuments = qScopeGuard([this, &saved] {
        if (saved)
            return;
        for (QzenProjectNode* node : m_projectModel->documentsNode()->childNodes()) {
            auto* document = qobject_cast<QzenProjectNodeDocument*>(node);
            if (auto* widget = document ? qobject_cast<QzenDocumentWidgetInterface*>(document->documentWidget()) : nullptr)
                widget->projectNotSaved();
        }
    });
    {
        QSettings settings(draft, QzenIni::projectFormat());
        const QStringList parts = writeProject(settings);
        if (unsaved)
            *unsaved = parts;
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *error = tr("The project could not be written.");
            return false;
        }
    }
    QFile written(draft);
    if (!written.open(QIODevice::ReadOnly)) {
        *error = written.errorString();
        return false;
    }
    saved = QzenSaveFile::write(file, written.readAll(), error);
    return saved;
}

QStringList QzenKestrova::writeProject(QSettings& settings)
{
    QStringList unsaved;
    settings.beginGroup(QStringLiteral("Servers"));
    for (QzenProjectNode* node : m_projectModel->serversNode()->childNodes()) {
        auto* server = qobject_cast<QzenProjectNodeServer*>(node);
        if (!server)
            continue;
        const QzenDiscoverySetting setting = server->discoverySetting();
        const QzenConnectionStatus status = server->connectionStatus();
        settings.beginGroup(QString::number(server->projectServerId()));
        settings.setValue(QStringLiteral("Name"), setting.displayName);
        // A connect still running (or waiting for its next try) and a session renewed are connected
        // for the project: the next open connects them again.
        settings.setValue(QStringLiteral("Connected"), status != QzenDisconnected && status != QzenConnectionError);
        settings.setValue(QStringLiteral("ProjectServerId"), server->projectServerId());
        setting.writeToSettings(&settings, QString());
        settings.beginGroup(QStringLiteral("Namespaces"));
        QzenProjectFile::writeNamespaces(settings, server->namespaceTable());
        settings.endGroup();
        settings.endGroup();
    }
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Documents"));
    int position = 0;
    for (QzenProjectNode* node : m_projectModel->documentsNode()->childNodes()) {
        auto* document = qobject_cast<QzenProjectNodeDocument*>(node);
        auto* widget = document ? qobject_cast<QzenDocumentWidgetInterface*>(document->documentWidget()) : nullptr;
        if (!widget)
            continue;
        settings.beginGroup(QzenProjectFile::groupName(document->name()));
        settings.setValue(QStringLiteral("DocumentType"), document->documentType());
        // The store sorts groups by name; the tabs come back in this order.
        settings.setValue(QStringLiteral("Position"), position++);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        widget->saveDocument(&settings);
        const QString parts = widget->unsavedParts();
        if (!parts.isEmpty())
            unsaved.append(tr("%1: %2").arg(document->name(), parts));
        settings.endGroup();
        settings.endGroup();
    }
    // Documents that did not load keep their entries: a later version or plug-in may open them.
    const QStringList written = settings.childGroups();
    for (auto it = m_unloadedDocuments.cbegin(); it != m_unloadedDocuments.cend(); ++it) {
        if (written.contains(it.key())) {
            unsaved.append(tr("%1: the entry of a document of this name that was not loaded")
                               .arg(QzenProjectFile::nameFromGroup(it.key())));
            continue;
        }
        settings.beginGroup(it.key());
        for (auto key = it.value().cbegin(); key != it.value().cend(); ++key)
            settings.setValue(key.key(), key.value());
        settings.endGroup();
    }
    settings.endGroup();
    if (m_director)
        m_director->saveProject(&settings);
    return unsaved;
}

bool QzenKestrova::documentNameTaken(const QString& name) const
{
    return m_projectModel->findDocument(name) || m_unloadedDocuments.contains(QzenProjectFile::groupName(name));
}

void QzenKestrova::loadProject(const QString& file)
{
    // Checked before QSettings opens it: a FIFO would hold the GUI thread in its open.
    const QString problem = QzenSaveFile::regularFileProblem(file);
    if (!problem.isEmpty()) {
        log(100, tr("The project file %1 could not be loaded: %2").arg(file, problem), -1, tr("Kestrova"));
        return;
    }
    QSettings settings(file, QzenIni::projectFormat());
    QzenProjectFileContents contents;
    QString error;
    if (!QzenProjectFile::read(settings, &contents, &error)) {
        log(100, tr("The project file %1 could not be loaded: %2").arg(file, error), -1, tr("Kestrova"));
        return;
    }
    loadProject(settings, contents);
}

void QzenKestrova::loadProject(QSettings& settings, const QzenProjectFileContents& contents)
{
    QMap<int, int> serverMap;
    QStringList skipped = contents.skipped;
    QList<QzenProjectNodeServer*> toConnect;
    QzenProjectNodeServer* lastServer = nullptr;
    for (const QzenProjectFileServer& entry : qAsConst(contents.servers)) {
        // From the server's few keys taken out of the keys read once already: a lookup in QSettings
        // costs a lock and a key normalization, one in all the file's keys a long search.
        const QVariantMap own = QzenProjectFile::groupKeys(contents.keys, QStringLiteral("Servers/") + entry.group);
        QzenDiscoverySetting setting = QzenDiscoverySetting::readFromValues(
            [&own](const QString& key) { return own.value(key); }, entry.settingsGroup);
        if (setting.displayName.isEmpty())
            setting.displayName = entry.name;
        QzenProjectNodeServer* server = m_projectModel->addServer(setting);
        if (!server) {
            skipped.append(tr("server %1: it could not be added").arg(entry.name));
            continue;
        }
        server->setNamespaceTable(entry.namespaces);
        lastServer = server;
        if (entry.connected)
            toConnect.append(server);
        if (entry.hasProjectServerId)
            serverMap.insert(entry.projectServerId, int(server->projectServerId()));
    }

    // The last server becomes current once: selecting each in turn lays the tree out per server.
    if (lastServer)
        m_projectView->setCurrentIndex(m_projectModel->nodeIndex(lastServer));

    for (const QzenProjectFileDocument& entry : qAsConst(contents.documents)) {
        QzenDocumentInterface* documents = m_plugins.documentInterface(entry.type);
        QWidget* widget = documents ? documents->createDocument(entry.type, m_documentTabs) : nullptr;
        if (!widget) {
            skipped.append(documents ? tr("document %1: its view could not be created").arg(entry.name)
                                     : tr("document %1: no plug-in offers the type \"%2\"").arg(entry.name, entry.type));
            m_unloadedDocuments.insert(entry.group,
                QzenProjectFile::groupKeys(contents.keys, QStringLiteral("Documents/") + entry.group));
            continue;
        }
        // Two groups can name one document ("a%2Fb" and "a%2fb"): saved under one group, they
        // would write over each other. The second gets a name of its own.
        QString name = entry.name;
        for (int counter = 1; documentNameTaken(name); ++counter)
            name = QStringLiteral("%1-%2").arg(entry.name).arg(counter);
        if (name != entry.name)
            log(100, tr("The project holds the document name %1 twice; the second is named %2.").arg(entry.name, name), -1,
                tr("Kestrova"));
        m_documentTabs->addTab(widget, literalAmpersands(name));
        auto* node = new QzenProjectNodeDocument(name, entry.type);
        node->setDocumentWidget(widget);
        m_projectModel->addDocument(node);
        if (auto* restorable = qobject_cast<QzenDocumentWidgetInterface*>(widget)) {
            const QString group = QStringLiteral("Documents/%1/DocumentSettings").arg(entry.group);
            settings.beginGroup(group);
            restorable->restoreDocumentFromKeys(&settings, QzenDocumentKeys {contents.keys, group + QLatin1Char('/')}, serverMap);
            settings.endGroup();
        }
    }
    if (m_director)
        m_director->loadProject(&settings, serverMap);

    // The rest of the project is open; what was left out is told.
    for (const QString& entry : qAsConst(skipped))
        log(100, tr("A part of the project was not loaded: %1").arg(entry), -1, tr("Kestrova"));

    for (QzenProjectNodeServer* server : qAsConst(toConnect))
        server->connectServer(true);
}

bool QzenKestrova::askToSaveChanges()
{
    if (!isWindowModified())
        return true;
    const QMessageBox::StandardButton answer = QzenQuestions::instance()->message(this, QMessageBox::Question,
        tr("Unsaved changes"), tr("Do you want to save the current project?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer == QMessageBox::Cancel)
        return false;
    // A save that was cancelled or failed keeps the project open.
    bool notSaved = false;
    if (answer == QMessageBox::Yes)
        sltFileSave(&notSaved);
    return !notSaved;
}

void QzenKestrova::setProjectState(const QString& title, bool saved)
{
    setProjectTitle(title);
    setWindowModified(false);
    m_actions[QStringLiteral("fileSave")]->setEnabled(false);
    m_actions[QStringLiteral("fileSaveAs")]->setEnabled(saved);
}

// Checked as File > Open checks it: a file that is no project never becomes the project's file,
// so no later Save writes over it.
void QzenKestrova::openProjectFromCommandLine(const QString& file)
{
    QString error = QzenSaveFile::regularFileProblem(file);
    if (error.isEmpty()) {
        QSettings settings(file, QzenIni::projectFormat());
        QzenProjectFileContents contents;
        if (QzenProjectFile::read(settings, &contents, &error)) {
            openProject(file, settings, contents);
            return;
        }
    }
    log(100, tr("The project file %1 could not be loaded: %2").arg(file, error), -1, tr("Kestrova"));
}

void QzenKestrova::openProject(const QString& file, QSettings& settings, const QzenProjectFileContents& contents)
{
    closeProject();
    updateRecentFiles(file, false);
    loadProject(settings, contents);
    setProjectState(QFileInfo(file).completeBaseName(), true);
}

void QzenKestrova::sltFileNew()
{
    const ProjectCommand command(this);
    if (!command)
        return;
    if (!askToSaveChanges())
        return;
    closeProject();
    m_currentProjectFile.clear();
    openDefaultDocument();
    setProjectState(tr("NewProject"), false);
}

void QzenKestrova::sltFileOpen()
{
    const ProjectCommand command(this);
    if (!command)
        return;
    if (!askToSaveChanges())
        return;
    auto* recent = qobject_cast<QAction*>(sender());
    const bool fromRecent = recent && m_recentFileActions.contains(recent);
    const QString file = fromRecent ? recent->data().toString()
                                    : QzenQuestions::instance()->openFileName(this, tr("Open Project"),
                                          m_lastFiles.projectFile, tr(ProjectFilter), nullptr);
    if (file.isEmpty())
        return;
    if (!QFileInfo::exists(file) && fromRecent) {
        QzenQuestions::instance()->message(this, QMessageBox::Information, tr("File not found"),
            tr("The selected project file does not exist. It will be removed from the list of recent projects."),
            QMessageBox::Ok, QMessageBox::Ok);
        updateRecentFiles(file, true);
        return;
    }
    // A file that is not a project leaves the open project as it is. A FIFO, device or folder is
    // refused before QSettings opens it (a FIFO's open would wait for a writer).
    const QString problem = QzenSaveFile::regularFileProblem(file);
    if (!problem.isEmpty()) {
        QzenQuestions::instance()->message(this, QMessageBox::Warning, tr("Open Project"),
            tr("Could not open the project %1.\n%2").arg(QFileInfo(file).fileName(), problem), QMessageBox::Ok,
            QMessageBox::Ok);
        return;
    }
    QSettings settings(file, QzenIni::projectFormat());
    QzenProjectFileContents contents;
    QString error;
    if (!QzenProjectFile::read(settings, &contents, &error)) {
        QzenQuestions::instance()->message(this, QMessageBox::Warning, tr("Open Project"),
            tr("Could not open the project %1.\n%2").arg(QFileInfo(file).fileName(), error), QMessageBox::Ok,
            QMessageBox::Ok);
        return;
    }
    // What was checked is what opens: the file is not read a second time.
    openProject(file, settings, contents);
}

void QzenKestrova::sltFileSave()
{
    sltFileSave(nullptr);
}

QString QzenKestrova::askProjectFileName()
{
    // The question completes a name without suffix with ".uap" and asks before replacing that file.
    return QzenQuestions::instance()->saveFileName(this, tr("Save Project"), m_lastFiles.projectFile,
        tr(ProjectFilter), nullptr, {}, QStringLiteral("uap"));
}

void QzenKestrova::sltFileSave(bool* cancelled)
{
    if (cancelled)
        *cancelled = false;
    QString file = m_currentProjectFile;
    if (file.isEmpty())
        file = askProjectFileName();
    if (file.isEmpty() || !saveProjectAs(file)) {
        if (cancelled)
            *cancelled = true;
    }
}

void QzenKestrova::sltFileSaveAs()
{
    const QString file = askProjectFileName();
    if (!file.isEmpty())
        saveProjectAs(file);
}

bool QzenKestrova::saveProjectAs(const QString& file)
{
    QString error;
    QStringList unsaved;
    if (!saveProject(file, &error, &unsaved)) {
        QzenQuestions::instance()->message(this, QMessageBox::Warning, tr("Save Project"),
            tr("Could not save the project; the file on disk is unchanged.\n%1").arg(error), QMessageBox::Ok,
            QMessageBox::Ok);
        return false;
    }
    updateRecentFiles(file, false);
    setProjectState(QFileInfo(file).completeBaseName(), true);
    if (unsaved.isEmpty())
        return true;
    // The file was written, but not all of the project is in it: it stays a change to save.
    setProjectModified();
    QzenQuestions::instance()->message(this, QMessageBox::Warning, tr("Save Project"),
        tr("The project was saved, but not all of it; it stays marked as changed. Not saved:\n%1")
            .arg(unsaved.join(QLatin1Char('\n'))),
        QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

void QzenKestrova::updateRecentFiles(const QString& file, bool remove)
{
    if (!remove) {
        m_lastFiles.projectFile = file;
        m_currentProjectFile = file;
    }
    QzenSettings settings;
    settings.beginGroup(objectName());
    QStringList files = settings.value(QStringLiteral("RecentFiles")).toStringList();
    files.removeAll(file);
    if (!remove)
        files.prepend(file);
    while (files.size() > m_recentFileActions.size())
        files.removeLast();
    settings.setValue(QStringLiteral("RecentFiles"), files);
    settings.endGroup();
    QzenUserSettings::syncShared(this);
    updateRecentFileActions();
}

void QzenKestrova::updateRecentFileActions()
{
    QzenSettings settings;
    settings.beginGroup(objectName());
    const QStringList files = settings.value(QStringLiteral("RecentFiles")).toStringList();
    settings.endGroup();
    const int shown = qMin(files.size(), m_recentFileActions.size());
    if (m_recentMenu)
        m_recentMenu->setEnabled(shown > 0);
    const QFontMetrics metrics(QApplication::font());
    for (int i = 0; i < m_recentFileActions.size(); ++i) {
        QAction* action = m_recentFileActions.at(i);
        if (i >= shown) {
            action->setVisible(false);
            continue;
        }
        action->setText(tr("&%1 %2").arg(i + 1).arg(literalAmpersands(metrics.elidedText(files.at(i), Qt::ElideMiddle, 450))));
        action->setData(files.at(i));
        action->setToolTip(files.at(i));
        action->setStatusTip(files.at(i));
        action->setVisible(true);
    }
}
