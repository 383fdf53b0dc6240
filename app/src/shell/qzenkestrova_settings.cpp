// The main window's part of the user settings file: the configuration, the window layout, the
// one-time move of older discovery settings, and the configuration command.
#include "qzenkestrova.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzenconfigurationdialog.h"

#include <uabase/uastacksetup.h>
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzenquestions.h>

#include <QAction>
#include <QHeaderView>
#include <QRegExp>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QToolBar>
#include <QTreeView>

#include <utility>

// Writes each settings row under Configuration, then the last used files under the group named
// after this window. The key comes from column 0, but the value is fetched with
// m_settings->value(key) rather than from the row, so what is stored does not depend on how a cell
// displays it.
void QzenKestrova::saveConfiguration()
{
    QzenSettings settings;
    settings.beginGroup(QStringLiteral("Configuration"));
    for (int row = 0; row < m_settings->rowCount(); ++row) {
        const QString key = m_settings->index(row, 0).data().toString();
        settings.setValue(key, m_settings->value(key));
    }
    // The first group has to be closed here, because beginGroup nests: otherwise the file names
    // would end up below Configuration.
    settings.endGroup();
    settings.beginGroup(objectName());
    settings.setValue(QStringLiteral("LastProjectFile"), m_lastFiles.projectFile);
    settings.setValue(QStringLiteral("LastLogFile"), m_lastFiles.logFile);
    settings.endGroup();
    QzenUserSettings::syncShared(this);
}

// Counterpart of saveWindowState. It reads the group named by objectName(), so that name must be
// set before the call and be the same as when the state was saved.
void QzenKestrova::restoreWindowState()
{
    QzenSettings settings;
    settings.beginGroup(objectName());
    // Geometry and windowState are applied only as a pair. With either one missing, the window
    // keeps its default layout and the toolbar actions are left untouched.
    if (settings.contains(QStringLiteral("geometry")) && settings.contains(QStringLiteral("windowState"))) {
        restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
        // The 0 is a layout version and must equal the one passed to saveState in saveWindowState;
        // with different numbers Qt refuses the stored state.
        restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
        // Toolbars hidden before the window is shown tell nobody: their actions follow here.
        const std::pair<const char*, QToolBar*> toolBars[] = {{"viewFileToolbar", m_fileToolBar},
            {"viewServerToolbar", m_serverToolBar}, {"viewDocumentToolbar", m_documentToolBar}};
        for (const auto& [key, toolBar] : toolBars)
            m_actions[QLatin1String(key)]->setChecked(!toolBar->isHidden());
        // This comes after restoreState, which could otherwise bring the widget back as it was
        // saved.
        if (auto* devices = findChild<QWidget*>(QStringLiteral("Devices Address Space")))
            devices->hide();
    }
    // The log columns are stored apart from the window layout, so they are restored even when the
    // pair above is missing.
    if (settings.contains(QStringLiteral("logview")))
        m_logView->header()->restoreState(settings.value(QStringLiteral("logview")).toByteArray());
    settings.endGroup();
}

void QzenKestrova::saveWindowState()
{
    QzenSettings settings;
    settings.beginGroup(objectName());
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
    settings.setValue(QStringLiteral("logview"), m_logView->header()->saveState());
    settings.endGroup();
}

// Moves entries from ServerProperties, DiscoveryModel and QzenServerSettings into DiscoveryWidget,
// deleting the old ones as it goes. The presence of DiscoveryWidget marks the move as done, so a
// later call returns before it can overwrite newer values.
void QzenKestrova::migrateSettings()
{
    QzenSettings reader;
    if (reader.childGroups().contains(QStringLiteral("DiscoveryWidget")))
        return;
    // A second settings object stays inside DiscoveryWidget while the reader walks in and out of
    // the old groups; one object could not be in both places.
    QzenSettings writer;
    writer.beginGroup(QStringLiteral("DiscoveryWidget"));

    reader.beginGroup(QStringLiteral("ServerProperties"));
    for (const QString& key : {QStringLiteral("LocalDiscoveryUrl"), QStringLiteral("LastUsedNode")})
        if (reader.contains(key)) {
            writer.setValue(key, reader.value(key));
            reader.remove(key);
        }
    // Back to the top level, since the childGroups() checks that follow list only the groups below
    // the current one.
    reader.endGroup();

    if (reader.childGroups().contains(QStringLiteral("DiscoveryModel"))) {
        reader.beginGroup(QStringLiteral("DiscoveryModel"));
        // The list is taken before the loop removes keys, so the indexes stay valid. Old key names
        // are dropped in favour of a running number: two keys give NoOfDiscoveryServers = 2,
        // DiscoveryServer0 and DiscoveryServer1.
        const QStringList keys = reader.childKeys();
        writer.setValue(QStringLiteral("NoOfDiscoveryServers"), keys.size());
        for (int i = 0; i < keys.size(); ++i) {
            writer.setValue(QStringLiteral("DiscoveryServer%1").arg(i), reader.value(keys.at(i)));
            reader.remove(keys.at(i));
        }
        reader.endGroup();
    }

    if (reader.childGroups().contains(QStringLiteral("QzenServerSettings"))) {
        reader.beginGroup(QStringLiteral("QzenServerSettings"));
        // Each old server is a subgroup whose name is its display name. The new form is flat: the
        // first server's entries all begin with "RecentServer0.".
        const QStringList servers = reader.childGroups();
        writer.setValue(QStringLiteral("NoOfRecentServers"), servers.size());
        for (int i = 0; i < servers.size(); ++i) {
            const QString prefix = QStringLiteral("RecentServer%1.").arg(i);
            reader.beginGroup(servers.at(i));
            writer.setValue(prefix + QStringLiteral("DisplayName"), servers.at(i));
            for (const char* key : {"ServerUrl", "SecurityPolicy", "MessageSecurityMode", "UserTokenType"})
                writer.setValue(prefix + QLatin1String(key), reader.value(QLatin1String(key)));
            // Token types lie one group deeper and become numbered keys too, for example
            // "RecentServer0.UserIdentityToken1.TokenType" for the second token of the first
            // server.
            reader.beginGroup(QStringLiteral("SupportedUserTokenTypes"));
            const QStringList tokens = reader.childKeys();
            writer.setValue(prefix + QStringLiteral("NoOfUserIdentityTokens"), tokens.size());
            for (int j = 0; j < tokens.size(); ++j)
                writer.setValue(prefix + QStringLiteral("UserIdentityToken%1.TokenType").arg(j),
                    reader.value(tokens.at(j)));
            reader.endGroup();
            for (const char* key : {"UserName", "SessionName"})
                writer.setValue(prefix + QLatin1String(key), reader.value(QLatin1String(key)));
            // The server's group must be left before it is removed, because remove() takes its key
            // relative to the current group. Removing the group also takes its nested token
            // entries along.
            reader.endGroup();
            reader.remove(servers.at(i));
        }
        reader.endGroup();
    }
    writer.endGroup();
}

void QzenKestrova::sltSettingsConfigure()
{
    // Stack settings can be edited only while the project has no servers.
    m_settings->setStackSettingsEditable(m_projectModel->serversNode()->childNodes().isEmpty());
    QzenConfigurationDlg dialog(m_settings, this);
    // Nothing changed: nothing to apply and nothing to write.
    if (QzenQuestions::instance()->exec(&dialog) != QDialog::Accepted || dialog.changedSettings().isEmpty())
        return;
    // Applying comes before saving because it may pull the channel lifetime and the watchdog time
    // into new ranges, and the file should receive those corrected values.
    applyConfigurationChanges(dialog.changedSettings().keys());
    saveConfiguration();
}

void QzenKestrova::applyConfigurationChanges(const QStringList& keys)
{
    // True when a pattern matches at least one changed key in full. "Stack\\.Tcp.+" therefore
    // covers the TcpListener, TcpConnection and TcpTransport keys alike.
    const auto changed = [&keys](const char* pattern) {
        const QRegExp expression{QLatin1String(pattern)};
        for (const QString& key : keys)
            if (expression.exactMatch(key))
                return true;
        return false;
    };
    const auto value = [this](const char* key) { return m_settings->value(QLatin1String(key)); };
    // Set by each stack section below, so that several changed sections lead to a single
    // applyConfiguration() at the end.
    bool stack = false;
    if (changed("Trace\\..+"))
        setupTrace();
    else if (keys.contains(QStringLiteral("General.LogLevel")))
        m_logRouter->setupLogLevel();
    // The setter takes all five limits at once, so a change to one of them passes the current
    // values of the others again.
    if (changed("Stack\\.Serializer.+")) {
        UaStackSetup::setSerializerLimits(value("Stack.Serializer_MaxAlloc").toInt(),
            value("Stack.Serializer_MaxStringLength").toInt(), value("Stack.Serializer_MaxByteStringLength").toInt(),
            value("Stack.Serializer_MaxArrayLength").toInt(), value("Stack.Serializer_MaxMessageSize").toInt());
        stack = true;
    }
    if (changed("Stack\\.ThreadPool.+")) {
        UaStackSetup::setThreadPoolSettings(value("Stack.ThreadPool_Enabled").toBool(),
            value("Stack.ThreadPool_MinThreads").toInt(), value("Stack.ThreadPool_MaxThreads").toInt(),
            value("Stack.ThreadPool_MaxJobs").toInt(), value("Stack.ThreadPool_BlockOnAdd").toBool(),
            static_cast<OpcUa_Int32>(value("Stack.ThreadPool_Timeout").toUInt()));
        stack = true;
    }
    if (changed("Stack\\.Tcp.+")) {
        UaStackSetup::setTcpSettings(value("Stack.TcpListener_ClientThreadsEnabled").toBool(),
            value("Stack.TcpListener_DefaultChunkSize").toInt(), value("Stack.TcpConnection_DefaultChunkSize").toInt(),
            value("Stack.TcpTransport_MaxMessageLength").toInt(), value("Stack.TcpTransport_MaxChunkCount").toInt());
        stack = true;
    }
    if (changed("Stack\\.SecureConnection.+")) {
        const int minimum = value("Stack.SecureConnection_MinRevisedSecureChannelLifetime").toInt();
        int maximum = value("Stack.SecureConnection_MaxRevisedSecureChannelLifetime").toInt();
        // A maximum below the minimum is raised to it, as the stack does: the lifetime then lies in
        // a range that exists, and the user is told.
        if (maximum < minimum) {
            log(50,
                tr("Stack.SecureConnection_MaxRevisedSecureChannelLifetime (%1) is below "
                   "Stack.SecureConnection_MinRevisedSecureChannelLifetime (%2); %2 is used for both.")
                    .arg(maximum)
                    .arg(minimum),
                -1, tr("Kestrova"));
            // Only the local copy is raised. With a minimum of 60000 and a maximum of 30000, both
            // arguments below are 60000, while the stored maximum stays 30000.
            maximum = minimum;
        }
        UaStackSetup::setSecureChannelLifetimes(minimum, maximum);
        const QString lifetimeKey = QStringLiteral("General.SecureChannelLifetime");
        // The general lifetime depends on these two limits, so its range moves with them and its
        // value is then brought inside. With limits of 60000 and 90000, a lifetime of 100000
        // becomes 90000.
        m_settings->setRange(lifetimeKey, minimum, maximum);
        const double lifetime = m_settings->value(lifetimeKey).toDouble();
        if (lifetime < minimum)
            m_settings->setValue(lifetimeKey, minimum);
        else if (lifetime > maximum)
            m_settings->setValue(lifetimeKey, maximum);
        stack = true;
    }
    if (changed("General\\.SessionTimeout")) {
        // The watchdog stays within its new range, as the lifetime does within its own: a value past
        // it would run until the next edit (and an editor opened on it would change it unasked).
        const QString watchdogKey = QStringLiteral("General.WatchdogTime");
        const double minimum = 1000;
        // The watchdog may take at most half the session time-out. A time-out of 60000 gives a
        // maximum of 30000, so a stored watchdog of 45000 is cut to 30000.
        const double maximum = 0.5 * value("General.SessionTimeout").toDouble();
        m_settings->setRange(watchdogKey, minimum, maximum);
        const QVariant stored = m_settings->value(watchdogKey);
        const double watchdog = stored.toDouble();
        if (watchdog < minimum || watchdog > maximum) {
            // In the key's own type: the editor follows the type of the value.
            QVariant bounded(qint64(qBound(minimum, watchdog, maximum)));
            bounded.convert(stored.userType());
            m_settings->setValue(watchdogKey, bounded);
        }
    }
    // Runs after all setters above, so that the stack takes over their values together.
    if (stack)
        UaStackSetup::applyConfiguration();
    if (keys.contains(QStringLiteral("General.RetrieveIcons"))) {
        const bool retrieve = value("General.RetrieveIcons").toBool();
        // Servers already in the project are told directly; child nodes of another type are
        // skipped by the cast.
        for (QzenProjectNode* node : m_projectModel->serversNode()->childNodes())
            if (auto* server = qobject_cast<QzenProjectNodeServer*>(node))
                server->setRetrieveIcons(retrieve);
    }
    if (keys.contains(QStringLiteral("General.PersistPasswords")))
        QzenDiscoverySetting::setPersistPasswords(value("General.PersistPasswords").toBool());
}
