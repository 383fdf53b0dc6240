// Main window commands that run a dialog and act on its result: adding a server, its properties,
// a change of its user, adding a document and saving the log.
#include "qzenkestrova.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzenserverproperties.h"
#include "project/qzenlogmodel.h"
#include "shell/qzenconfiguration.h"
#include "shell/qzendocumentdialog.h"

#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>

#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTextStream>
#include <QTreeView>

#include <memory>

namespace {

// The user of a session: what a change of user sets.
bool sameIdentity(const QzenDiscoverySetting& a, const QzenDiscoverySetting& b)
{
    return a.userTokenType == b.userTokenType && a.userName == b.userName && a.password == b.password
        && a.storePassword == b.storePassword && a.certificateFile == b.certificateFile
        && a.privateKeyFile == b.privateKeyFile;
}

void takeIdentity(QzenDiscoverySetting& to, const QzenDiscoverySetting& from)
{
    to.userTokenType = from.userTokenType;
    to.userName = from.userName;
    to.password = from.password;
    to.storePassword = from.storePassword;
    to.certificateFile = from.certificateFile;
    to.privateKeyFile = from.privateKeyFile;
}

} // namespace

QzenProjectNodeServer* QzenKestrova::selectedServer() const
{
    const QModelIndex current = m_projectView->currentIndex();
    if (current.row() < 0 || current.column() < 0 || !current.internalPointer())
        return nullptr;
    auto* node = static_cast<QzenProjectNode*>(current.internalPointer());
    return node->nodeType() == QzenProjectNode::ServerNode ? static_cast<QzenProjectNodeServer*>(node) : nullptr;
}

void QzenKestrova::sltServerAdd()
{
    if (!m_addServerDialog)
        m_addServerDialog = new QzenServerProperties(this);
    if (QzenQuestions::instance()->exec(m_addServerDialog) != QDialog::Accepted)
        return;
    QzenProjectNodeServer* server = m_projectModel->addServer(m_addServerDialog->serverConfig());
    if (!server)
        return;
    m_projectView->setCurrentIndex(m_projectModel->nodeIndex(server));
    if (m_addServerDialog->isConnectAutomatically())
        server->connectServer(false);
    setProjectModified();
}

void QzenKestrova::sltServerProperties()
{
    QzenProjectNodeServer* server = selectedServer();
    if (!server)
        return;
    const QzenDiscoverySetting setting = server->discoverySetting();
    UaClientSdk::UaSession* session = server->session();
    const bool live = session && session->connectionStatus() != UaClientSdk::UaClient::Disconnected;
    QzenServerProperties dialog(setting, live ? QzenServerProperties::EditConnected : QzenServerProperties::Edit, this);
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    QzenDiscoverySetting changed = dialog.serverConfig();
    const QzenDiscoverySetting current = server->discoverySetting();
    // A change of user answered while the dialog was open stays, unless the dialog changed the user too.
    if (sameIdentity(changed, setting))
        takeIdentity(changed, current);
    if (changed == current)
        return;
    server->setDiscoverySetting(changed);
    setProjectModified();
}

void QzenKestrova::sltServerChangeUser()
{
    QzenProjectNodeServer* server = selectedServer();
    if (!server)
        return;
    const QzenDiscoverySetting setting = server->discoverySetting();
    QzenServerProperties dialog(setting, QzenServerProperties::ChangeUser, this);
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    const QzenDiscoverySetting changed = dialog.serverConfig();
    if (changed == setting)
        return;
    const QString title = tr("Change User - %1").arg(setting.displayName);
    auto failed = [this, title] {
        QzenQuestions::instance()->message(this, QMessageBox::Warning, title,
            tr("Changing the user of the current session failed.\nSee log window for details."), QMessageBox::Ok,
            QMessageBox::Ok);
    };
    // The server answers later: the window goes on meanwhile, and a second change may be asked for
    // before the first is answered. Each answer reaches its own request only.
    const bool started = server->changeUser(changed, [this, failed](bool succeeded) {
        if (succeeded)
            setProjectModified();
        else
            failed();
    });
    if (!started)
        failed();
}

void QzenKestrova::sltDocumentAdd()
{
    QzenDocumentDialog dialog(&m_plugins, nullptr);
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted)
        return;
    const QString type = dialog.documentType();
    QString name = type;
    for (int counter = 1; documentNameTaken(name); ++counter)
        name = QStringLiteral("%1-%2").arg(type).arg(counter);
    QWidget* widget = dialog.createDocumentWidget();
    if (!widget)
        return;
    const int tab = m_documentTabs->addTab(widget, QString(name).replace(QLatin1Char('&'), QLatin1String("&&")));
    auto* node = new QzenProjectNodeDocument(name, type);
    node->setDocumentWidget(widget);
    m_projectModel->addDocument(node);
    m_documentTabs->setCurrentIndex(tab);
    setProjectModified();
}

void QzenKestrova::sltLogSave()
{
    // A cancelled dialog leaves the remembered file as it was.
    const QString start =
        m_lastFiles.logFile.isEmpty() ? QFileInfo(defaultTraceFileName()).absolutePath() : m_lastFiles.logFile;
    // The question completes a name without suffix with ".log" and asks before replacing that file.
    const QString file = QzenQuestions::instance()->saveFileName(this, tr("Save Log As"), start,
        tr("Log Files (*.log)"), nullptr, {}, QStringLiteral("log"));
    if (file.isEmpty())
        return;
    m_lastFiles.logFile = file;
    QByteArray text;
    {
        QTextStream stream(&text);
        m_logModel->writeLog(stream);
    }
    QString error;
    if (!QzenSaveFile::write(file, text, &error)) {
        // The reason alone: the sentence of the save names the file too.
        const int separator = error.lastIndexOf(QLatin1String(": "));
        const QString reason = separator >= 0 ? error.mid(separator + 2) : error;
        log(50, tr("Open file %1 for writing returned %2").arg(file, reason), -1, tr("General"));
    }
}
