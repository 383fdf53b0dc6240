// The main window built as the executable builds it, over a fresh home with the first-start
// questions answered: the command line, the actions of each project node, the dock toggle, and the
// main road to a connected, browsed test server.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"
#include "testserver.h"
#include "testserverpool.h"
#include "testpaths.h"

#include "project/qzenlogmodel.h"
#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzenserverproperties.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzenkestrova.h"
#include "shell/qzenunattended.h"

#include <app/kestrovaconstants.h>
#include <app/qzencertificatemanager.h>
#include <app/qzencertificatemanagerdialog.h>
#include <app/qzengdsconfiguration.h>
#include <app/qzenaddressspacemodel.h>
#include <app/qzenlog.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenusersettings.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastring.h>
#include <uapkicpp/uapkikey.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzenendpointsettingswidget.h>

#include <opcua_identifiers.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QDockWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QLabel>
#include <QTreeView>
#include <QScrollBar>
#include <uabase/uatrace.h>
#include <QMenu>

#include <atomic>
#include <memory>

using kestrova::test::logLines;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// Matches a part of a line, not the whole line, and looks only at the lines the window's log holds
// at this moment. A line logged a moment ago may not have reached the log yet, so callers that
// wait for one wrap this call in QTRY_VERIFY_WITH_TIMEOUT instead of asking once.
bool logContains(QzenKestrova& window, const QString& text)
{
    for (const QString& line : logLines(window))
        if (line.contains(text))
            return true;
    return false;
}

// Gives the thumbprint as hex text, so two certificates can be compared as plain strings. The GDS
// test uses it to tell the certificate a store has loaded from the one just written to its files.
QString thumbprint(const UaPkiCertificate& certificate)
{
    return QString::fromUtf8(certificate.thumbPrint().hexText().utf8Text());
}

// Reads the display text of column 0 of each row under the parent, in model order; an invalid
// parent gives the top-level rows. It asks only for rows the model already has and fetches
// nothing, so a caller waiting for a browse result has to poll it, as the
// QTRY_COMPARE_WITH_TIMEOUT calls below do.
QStringList childNames(QAbstractItemModel* model, const QModelIndex& parent)
{
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row)
        names << model->index(row, 0, parent).data().toString();
    return names;
}

// A window for a pooled server with the state report, its call and connect time-outs short (2 s).
// The server is resumed and the time-outs restored by restore(), or when this goes; the test closes
// and deletes the window after restore().
struct HeldServerWindow
{
    // Declared first and therefore destroyed last: the destructor's body, which still resumes the
    // server through this lease, has run before the lease is given up. The lease can be empty, so
    // it is tested before each use that does not follow a successful open().
    kestrova::test::TestServerLease lease{{"--extension", KESTROVA_SOURCE_DIR + "/tests/server/state_report.js"}};
    // Not owned. It is null before open() succeeds and again after restore(); the test keeps its
    // own copy of the pointer and deletes the window through that.
    QzenKestrova* window = nullptr;
    QVariant callTimeout, connectTimeout;
    std::string report;

    // Null when the server could not be started or trusted.
    QzenKestrova* open()
    {
        // The order matters: the lease is tested before it is dereferenced for its endpoint
        // address. When either check fails no window is made, so window stays null and a later
        // restore() leaves the settings alone.
        if (!lease || !kestrova::test::trustServer(lease->endpointUrl()))
            return nullptr;
        window = new QzenKestrova;
        window->show();
        QzenSettingsModel* settings = window->settingsModel();
        // The old values are read before the short ones are written, because restore() puts back
        // whatever these two members hold.
        callTimeout = settings->value(QStringLiteral("General.CallTimeout"));
        connectTimeout = settings->value(QStringLiteral("General.ConnectTimeout"));
        settings->setValue(QStringLiteral("General.CallTimeout"), 2000);
        settings->setValue(QStringLiteral("General.ConnectTimeout"), 2000);
        return window;
    }
    // Waits until the server's counts are these ("sessions=0 ..."); else false with its counts in report.
    bool holds(const std::string& counts)
    {
        // Sends the same "expect" command again and again for up to 30 s and handles events
        // between the tries, so the window can go on closing or reopening its sessions meanwhile.
        // A count that is wrong at first is no failure as long as it becomes right in time. The
        // report is handed to each try, and a failing test prints it.
        return QTest::qWaitFor([this, counts] { return lease->command("expect " + counts, &report); }, 30000);
    }
    // Can be called twice. The usual course is that the test calls it, deletes the window, and the
    // destructor calls it again: by then window is null, so the second call only resumes the
    // server and does not touch the deleted window. When a check fails early, the destructor's
    // call is the only one.
    void restore()
    {
        // Comes before the test for a window, so a paused server is resumed even if open() never
        // made one. It also comes before the settings go back to their old, possibly longer,
        // time-outs.
        if (lease)
            lease->resume();
        if (!window)
            return;
        window->settingsModel()->setValue(QStringLiteral("General.CallTimeout"), callTimeout);
        window->settingsModel()->setValue(QStringLiteral("General.ConnectTimeout"), connectTimeout);
        // Marks the settings as restored. Without it the destructor would reach for the settings
        // model of a window the test has already deleted.
        window = nullptr;
    }
    ~HeldServerWindow() { restore(); }
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. The tests share one trusted server but build
// windows of their own. A failed QVERIFY or QCOMPARE returns from the function at once, so what
// must be undone in that case as well sits in scope guards and destructors, not in the last lines
// of a test.
class MainWindowTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the tests. The settings are directed first, before the server is started
    // and trusted. A failure here makes Qt Test skip the test functions, so they can use m_server
    // without testing it.
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        std::string error;
        m_server = kestrova::test::startTrustedServer(&error);
        QVERIFY2(m_server, error.c_str());
    }

    void cleanupTestCase() { kestrova::test::stopTrustedServer(m_server); }

    void constructionLeavesTheFileAndServerActionsOff()
    {
        // Declared before the window and so destroyed after it: the scripted answers are still
        // there while the window is being taken down. The other tests that build the window on the
        // stack keep the same order.
        ScriptedQuestions scripted;
        QzenKestrova window;
        QVERIFY(logContains(window, QStringLiteral("Kestrova is ready to use.")));
        QVERIFY(logContains(window, QStringLiteral("Loading plugins...")));
        // The key is also the failure message, so a failing row says which action had the wrong
        // state.
        for (const char* off : {"fileSave", "fileSaveAs", "serverRemove", "serverConnect", "serverDisconnect",
                 "serverProperties", "serverChangeUser"})
            QVERIFY2(!window.action(QLatin1String(off))->isEnabled(), off);
        for (const char* on : {"fileNew", "fileOpen", "fileQuit", "serverAdd", "documentAdd", "documentRemove",
                 "documentClose", "toggleDocks", "settingsConfigure", "settingsPlugins", "helpAbout", "logClear",
                 "logSave", "rebrowse"})
            QVERIFY2(window.action(QLatin1String(on))->isEnabled(), on);
        QCOMPARE(window.objectName(), QStringLiteral("QzenKestrova"));
        // The "[*]" is Qt's placeholder for the modified mark. windowTitle() returns the title as
        // it was set, with the placeholder in it, so the text ends in these three characters
        // whether or not the project is modified.
        QVERIFY(window.windowTitle().endsWith(QStringLiteral(" - NewProject[*]")));
        // The folders are looked for below the home directory of this run. As that home is fresh,
        // the folders checked here were made during this run and not by an earlier one.
        const QString base = QDir::homePath() + QStringLiteral("/.config/tessvale/kestrova");
        for (const char* folder : {"PKI/own/certs", "PKI/own/private", "PKI/trusted/certs", "PKI/trusted/crl",
                 "PKI/issuers/certs", "PKI/issuers/crl", "PKI/rejected", "trace"})
            QVERIFY2(QDir(base + QLatin1Char('/') + QLatin1String(folder)).exists(), folder);
    }

    // Each row of the main window's action table: text, icon picture, shortcut, tool tip and state
    // at construction.
    void actionTable()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        // A row uses null for "nothing of its own" and UnknownKey for "no shortcut": a key
        // sequence made from UnknownKey is empty and so equals that of an action without a
        // shortcut. A new action needs a row here before its text, icon and state are checked.
        const struct {
            const char* key;
            const char* text;
            const char* icon; // null: none
            QKeySequence::StandardKey shortcut;
            const char* toolTip; // null: none of its own
            const char* state; // "enabled", "disabled", "unchecked" (checkable), "checked" (checkable)
        } rows[] = {
            {"fileNew", "&New", ":/images/filenew.png", QKeySequence::New, nullptr, "enabled"},
            {"fileOpen", "&Open", ":/images/fileopen.png", QKeySequence::Open, nullptr, "enabled"},
            {"fileSave", "&Save", ":/images/filesave.png", QKeySequence::Save, nullptr, "disabled"},
            {"fileSaveAs", "Save &As...", ":/images/filesaveas.png", QKeySequence::UnknownKey, nullptr, "disabled"},
            {"fileQuit", "&Quit", ":/images/fileexit.png", QKeySequence::UnknownKey, nullptr, "enabled"},
            {"serverAdd", "&Add...", ":/images/serveradd.png", QKeySequence::UnknownKey, "Add Server", "enabled"},
            {"serverRemove", "&Remove", ":/images/serverremove.png", QKeySequence::UnknownKey, "Remove Server", "disabled"},
            {"serverConnect", "&Connect", ":/images/serverconnect.png", QKeySequence::UnknownKey, "Connect Server", "disabled"},
            {"serverDisconnect", "&Disconnect", ":/images/serverdisconnect.png", QKeySequence::UnknownKey,
                "Disconnect Server", "disabled"},
            {"serverProperties", "&Properties...", ":/images/serverproperties.png", QKeySequence::UnknownKey,
                "Server Properties...", "disabled"},
            {"serverChangeUser", "Change &User...", ":/images/user.png", QKeySequence::UnknownKey, "Change User...",
                "disabled"},
            {"documentAdd", "&Add...", ":/images/documentadd.png", QKeySequence::UnknownKey, "Add Document", "enabled"},
            {"documentRemove", "&Remove", ":/images/documentremove.png", QKeySequence::UnknownKey, "Remove Document",
                "enabled"},
            {"documentClose", "&Close", ":/images/closetab.png", QKeySequence::UnknownKey, "Close Tab", "enabled"},
            {"toggleDocks", "&Hide / unhide all dock widgets", ":/images/toggle_dockwidgets.png", QKeySequence::UnknownKey,
                "Hide / unhide all dock widgets", "unchecked"},
            {"settingsConfigure", "&Configure Kestrova...", ":/images/settingsconfigure.png", QKeySequence::UnknownKey,
                nullptr, "enabled"},
            {"settingsPlugins", "&Plugins...", ":/images/settingsplugins.png", QKeySequence::UnknownKey, nullptr, "enabled"},
            {"settingsManageCerts", "Manage Certificates...", nullptr, QKeySequence::UnknownKey, nullptr, "enabled"},
            {"viewFileToolbar", "File Toolbar", nullptr, QKeySequence::UnknownKey, nullptr, "checked"},
            {"viewServerToolbar", "Server Toolbar", nullptr, QKeySequence::UnknownKey, nullptr, "checked"},
            {"viewDocumentToolbar", "Document Toolbar", nullptr, QKeySequence::UnknownKey, nullptr, "checked"},
            {"helpManual", "&Kestrova Manual", ":/images/helpmanual.png", QKeySequence::UnknownKey, nullptr, "enabled"},
            {"helpWhatsThis", "&What's This?", ":/images/helpwhatsthis.png", QKeySequence::UnknownKey, nullptr, "enabled"},
            {"helpCheckUpdates", "&Check for Updates...", nullptr, QKeySequence::UnknownKey, nullptr, "enabled"},
            {"helpAbout", "&About Kestrova", ":/images/kestrova.png", QKeySequence::UnknownKey, nullptr, "enabled"},
            {"logClear", "&Clear Log", ":/images/clearlog.png", QKeySequence::UnknownKey, nullptr, "enabled"},
            {"logSave", "&Save Log", ":/images/filesave.png", QKeySequence::UnknownKey, nullptr, "enabled"},
            {"rebrowse", "Rebrowse", ":/images/rebrowse.png", QKeySequence::UnknownKey, nullptr, "enabled"},
        };
        for (const auto& row : rows) {
            QAction* a = window.action(QLatin1String(row.key));
            QVERIFY2(a, row.key);
            QCOMPARE(a->text(), QString::fromUtf8(row.text));
            if (row.icon) {
                // Without this check a misspelt resource path could pass: an icon from a missing
                // file gives an empty picture, and two empty pictures compare equal in the next
                // line.
                QVERIFY2(QFile::exists(QLatin1String(row.icon)), row.icon);
                // Two QIcon objects cannot be compared directly, so both are drawn at 16 pixels
                // and the pictures are compared.
                QVERIFY2(a->icon().pixmap(16).toImage() == QIcon(QLatin1String(row.icon)).pixmap(16).toImage(), row.key);
            } else {
                QVERIFY2(a->icon().isNull(), row.key);
            }
            QCOMPARE(a->shortcut(), QKeySequence(row.shortcut));
            // No tool tip of its own: Qt's, the text without "&" and a trailing "...".
            QString plain = QString::fromUtf8(row.text).remove(QLatin1Char('&'));
            // For "Save &As..." the "&" goes first, giving "Save As...", and then the three dots,
            // giving "Save As". A text such as "&What's This?" loses only its "&". The result
            // counts only for rows whose toolTip is null.
            if (plain.endsWith(QLatin1String("...")))
                plain.chop(3);
            QCOMPARE(a->toolTip(), row.toolTip ? QString::fromUtf8(row.toolTip) : plain);
            // One word stands for three properties. "unchecked" means enabled, checkable and not
            // checked; "checked" means enabled, checkable and checked; "enabled" and "disabled"
            // both mean not checkable. A disabled checkable action cannot be written in this
            // table.
            const QString state = QString::fromLatin1(row.state);
            QCOMPARE(a->isEnabled(), state != QLatin1String("disabled"));
            QCOMPARE(a->isCheckable(), state == QLatin1String("checked") || state == QLatin1String("unchecked"));
            QCOMPARE(a->isChecked(), state == QLatin1String("checked"));
        }
        window.setWindowModified(false);
    }

    // Each row gives the arguments, the one log line they should bring and the number of servers
    // the project holds afterwards. An empty line text means that nothing at all may be logged.
    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("servers");
        QTest::newRow("none") << QStringList() << QString() << 0;
        QTest::newRow("missing project file") << QStringList{"/no/such/project.uap"}
                                              << "Invalid command line argument, project could not be loaded!" << 0;
        QTest::newRow("other text") << QStringList{"http://127.0.0.1:4840"}
                                    << "Invalid command line argument, project could not be loaded!" << 0;
        // Both arguments look like endpoint addresses, yet no server is added: with more than one
        // argument the whole command line is refused, not just the second part.
        QTest::newRow("two arguments") << QStringList{"opc.tcp://127.0.0.1:1", "opc.tcp://127.0.0.1:2"}
                                       << "Too many command line arguments, Kestrova project file expected!" << 0;
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, logged);
        QFETCH(int, servers);
        ScriptedQuestions scripted;
        QzenKestrova window;
        // Building the window already logs lines of its own. Their number is taken first, so that
        // mid(before) leaves only what handleCommandLine() added.
        const int before = logLines(window).size();
        window.handleCommandLine(arguments);
        const QStringList added = logLines(window).mid(before);
        // The two branches differ in strictness. With no text expected, not one new line may
        // appear; otherwise the expected text must be a complete line of its own, as contains() on
        // a string list compares whole entries, unlike logContains().
        if (logged.isEmpty())
            QVERIFY2(added.isEmpty(), qPrintable(added.join(QLatin1Char('\n'))));
        else
            QVERIFY2(added.contains(logged), qPrintable(added.join(QLatin1Char('\n'))));
        QCOMPARE(window.projectServerIds().size(), servers);
        // A refused command line must leave the project unmodified, or closing the window would
        // ask about changes the user never made.
        QVERIFY(!window.isWindowModified());
    }

    void actionsFollowTheCurrentNode()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.show();
        QzenProjectModel* model = window.projectModel();
        // A server that is never connected: a closed port and no automatic connect.
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("Offline");
        QzenProjectNodeServer* server = model->addServer(setting);
        QVERIFY(server);
        // One node of the project tree and the states its selection should give, in the order the
        // checks below read them. Adding a server or a document is not in the row, because both
        // are expected to be enabled at each of these nodes.
        struct Row
        {
            QzenProjectNode* node;
            bool removeServer, connect, disconnect, properties, changeUser, removeDocument;
        };
        const Row rows[] = {
            {model->rootNode(), false, false, false, false, false, false},
            {model->serversNode(), false, false, false, false, false, false},
            {model->documentsNode(), false, false, false, false, false, false},
            {server, true, true, false, true, false, false},
        };
        for (const Row& row : rows) {
            // The states are read straight after the selection with no wait, so the window has to
            // update its actions within the change of the current index.
            window.projectView()->setCurrentIndex(model->nodeIndex(row.node));
            const QString name = row.node->name();
            QVERIFY2(window.action(QStringLiteral("serverAdd"))->isEnabled(), qPrintable(name));
            QCOMPARE(window.action(QStringLiteral("serverRemove"))->isEnabled(), row.removeServer);
            QCOMPARE(window.action(QStringLiteral("serverConnect"))->isEnabled(), row.connect);
            QCOMPARE(window.action(QStringLiteral("serverDisconnect"))->isEnabled(), row.disconnect);
            QCOMPARE(window.action(QStringLiteral("serverProperties"))->isEnabled(), row.properties);
            QCOMPARE(window.action(QStringLiteral("serverChangeUser"))->isEnabled(), row.changeUser);
            QVERIFY(window.action(QStringLiteral("documentAdd"))->isEnabled());
            QCOMPARE(window.action(QStringLiteral("documentRemove"))->isEnabled(), row.removeDocument);
        }
        // A server whose automatic connect waits for its next try: Disconnect ends the tries; there is
        // no session whose user could change.
        QzenDiscoverySetting downSetting;
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        // The port was free when asked for, so no server is expected to answer there and the
        // connect fails. The bytes are kept in a variable of their own because the next line reads
        // them through a raw pointer.
        const QByteArray url = QStringLiteral("opc.tcp://127.0.0.1:%1/down").arg(TestServer::freePort()).toUtf8();
        OpcUa_String_AttachCopy(&endpoint.EndpointUrl, url.constData());
        downSetting.setEndpointDescription(endpoint);
        // The description is cleared before the setting is used, so the setting must hold its own
        // copy by then. What Clear releases is the string attached above.
        OpcUa_EndpointDescription_Clear(&endpoint);
        downSetting.displayName = QStringLiteral("Down");
        QzenProjectNodeServer* down = model->addServer(downSetting);
        QVERIFY(down);
        window.projectView()->setCurrentIndex(model->nodeIndex(down));
        down->connectServer(true);
        // The first try has to fail before there is a retry to wait for, hence the polling.
        // Between two tries the status stays at connecting, which is why Connect is off and
        // Disconnect on although nothing is connected.
        QTRY_VERIFY_WITH_TIMEOUT(down->isRetryPending(), 30000);
        QCOMPARE(down->connectionStatus(), QzenConnecting);
        QVERIFY(!window.action(QStringLiteral("serverConnect"))->isEnabled());
        QVERIFY(window.action(QStringLiteral("serverDisconnect"))->isEnabled());
        QVERIFY(!window.action(QStringLiteral("serverChangeUser"))->isEnabled());
        // Asked for anyway (the slot alone), the refusal the message points to is in the log.
        scripted.answerDialog([](QDialog* d) {
            static_cast<QzenServerProperties*>(d)->endpointSettings()->setUserName(QStringLiteral("user1"));
            return int(QDialog::Accepted);
        }, QStringLiteral("QzenServerProperties"));
        // Both answers are queued before the slot is called, because the dialog and the message
        // come up inside that call. pending() being 0 straight afterwards shows that both were
        // asked for and used up.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Change User"));
        window.sltServerChangeUser();
        QCOMPARE(scripted.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logContains(window, QStringLiteral("The user can only be changed while the session is connected.")), 10000);
        // Ends the tries, so no further connect attempt of this server runs during the rest of the
        // test.
        down->disconnectServer();

        // F2 in the project tree asks for the server's properties whether or not the action is enabled.
        QSignalSpy properties(window.action(QStringLiteral("serverProperties")), &QAction::triggered);
        // The root node is chosen because the table above expects Properties to be off there. The
        // key press still has to give exactly one triggered signal.
        window.projectView()->setCurrentIndex(model->nodeIndex(model->rootNode()));
        QTest::keyClick(window.projectView(), Qt::Key_F2);
        QCOMPARE(properties.count(), 1);
    }

    // Lines a server logged just before it was removed (not yet shown in the log window) keep its
    // name, as do those of a project closed at once.
    void lastLinesOfARemovedServerKeepItsName()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenProjectModel* model = window.projectModel();
        QzenLogModel* log = window.logModel();
        // Finds a log row by its exact text in column 3 and returns the server name in column 2. A
        // text that is not there yet gives "<not shown>" rather than an empty string, so the
        // polling below goes on, and a failure tells a missing line from a line without a name.
        const auto serverOf = [log](const QString& text) {
            for (int row = 0; row < log->rowCount(); ++row)
                if (log->index(row, 3).data().toString() == text)
                    return log->index(row, 2).data().toString();
            return QStringLiteral("<not shown>");
        };
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("Removed Plant");
        QzenProjectNodeServer* removed = model->addServer(setting);
        // The same setting object is changed and used again. The first server must keep "Removed
        // Plant", which the last checks confirm through the name on its log line.
        setting.displayName = QStringLiteral("Closed Plant");
        QzenProjectNodeServer* closed = model->addServer(setting);

        // No events are handled between this call and the removal in the next statement, so the
        // server is already gone when the line reaches the log model. The name must therefore not
        // be looked up only at that point.
        logMessage(QzenLogInformation, QStringLiteral("last words of the removed"), QStringLiteral("Test"),
            int(removed->projectServerId()));
        window.sltServerRemove(removed);
        logMessage(QzenLogInformation, QStringLiteral("last words of the closed"), QStringLiteral("Test"),
            int(closed->projectServerId()));
        window.closeProject();
        // The polling handles events, and that is what lets the waiting lines reach the model.
        // Both servers are gone from the project by now.
        QTRY_COMPARE(serverOf(QStringLiteral("last words of the removed")), QStringLiteral("Removed Plant"));
        QTRY_COMPARE(serverOf(QStringLiteral("last words of the closed")), QStringLiteral("Closed Plant"));
    }


    // The actions follow the current server only: status changes of another server leave them
    // alone, and a connect the server refuses offers Connect again.
    void actionsFollowOnlyTheCurrentServer()
    {
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        QzenProjectModel* model = window->projectModel();
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("Offline");
        QzenProjectNodeServer* offline = model->addServer(setting);
        window->handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        // The offline server was added first, so the last id is that of the server from the
        // command line. The check below also makes sure that the two are different nodes.
        QzenProjectNodeServer* live = model->findServer(window->projectServerIds().last());
        QVERIFY(live && live != offline);
        QTRY_VERIFY_WITH_TIMEOUT(live->connectionStatus() == QzenConnected, 60000);
        // Remove, Connect, Disconnect, Properties, Change User, Remove document.
        const auto actions = [window] {
            QString on;
            for (const char* key : {"serverRemove", "serverConnect", "serverDisconnect", "serverProperties",
                     "serverChangeUser", "documentRemove"})
                on += window->action(QLatin1String(key))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
            return on;
        };
        window->projectView()->setCurrentIndex(model->nodeIndex(offline));
        QCOMPARE(actions(), QStringLiteral("110100"));
        // The status change is handed to the node's slot directly, without the real connection
        // being interrupted. The node's own status follows, while the actions must keep the states
        // of the offline server that is selected.
        live->sltConnectionStatusChanged(0, UaClientSdk::UaClient::ConnectionWarningWatchdogTimeout);
        QCOMPARE(live->connectionStatus(), QzenConnectionInterrupted);
        QCOMPARE(actions(), QStringLiteral("110100"));
        // Brings the node back to connected by the same way, so that the checks on it further down
        // start from its true state.
        live->sltConnectionStatusChanged(0, UaClientSdk::UaClient::Connected);
        QCOMPARE(actions(), QStringLiteral("110100"));
        window->projectView()->setCurrentIndex(model->nodeIndex(live));
        QCOMPARE(actions(), QStringLiteral("101110"));

        window->projectView()->setCurrentIndex(model->nodeIndex(offline));
        // The offline server's setting was given no endpoint, so its connect cannot succeed. The
        // answer is queued before the trigger; the message may come only after trigger() has
        // returned, so its use is waited for and not checked once.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Connection failed"));
        window->action(QStringLiteral("serverConnect"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(scripted.pending(), 0, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(offline->connectionStatus(), QzenDisconnected, 30000);
        // The refused connect must leave the same states as before the try. If the actions stayed
        // as they are while connecting, the user could not try again.
        QCOMPARE(actions(), QStringLiteral("110100"));
        QCOMPARE(live->connectionStatus(), QzenConnected);

        // Clears the modified mark so that close() does not ask about unsaved changes; no answer
        // is scripted for that question here.
        window->setWindowModified(false);
        QVERIFY(window->close());
        delete window;
    }

    // "General.NoOfRecentFiles" recent-file entries, in the stored order past nine; none for 0 or less.
    void recentProjectsMenuHoldsTheConfiguredNumber_data()
    {
        QTest::addColumn<int>("configured");
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("negative") << -2 << 0;
        // Twelve goes past nine on purpose: an entry number of two digits still has to keep its
        // place and its text.
        QTest::newRow("twelve") << 12 << 12;
    }

    void recentProjectsMenuHoldsTheConfiguredNumber()
    {
        QFETCH(int, configured);
        QFETCH(int, shown);
        QTemporaryDir dir;
        QStringList files;
        // Only names are made here; the files are not created. The row with twelve entries
        // therefore also shows that the menu lists projects whether or not they exist on disk.
        for (int i = 1; i <= 12; ++i)
            files << dir.filePath(QStringLiteral("p%1.uap").arg(i));
        // A name with "&" is shown with it, not with the next letter underlined.
        files[0] = dir.filePath(QStringLiteral("R&D.uap"));
        {
            // Written before the window is built, as the window fills its menu from the stored
            // values. The inner scope ends this settings object before that happens.
            QzenSettings settings;
            settings.setValue(QStringLiteral("Configuration/General.NoOfRecentFiles"), configured);
            settings.setValue(QStringLiteral("QzenKestrova/RecentFiles"), files);
        }
        // Declared before the window, so it runs after the window is gone, and also when a check
        // fails. Without it the next row and the following tests would start with the keys written
        // here.
        const auto restore = qScopeGuard([] {
            QzenSettings settings;
            settings.remove(QStringLiteral("Configuration/General.NoOfRecentFiles"));
            settings.remove(QStringLiteral("QzenKestrova/RecentFiles"));
        });
        ScriptedQuestions scripted;
        QzenKestrova window;
        QMenu* recent = nullptr;
        for (QMenu* menu : window.findChildren<QMenu*>())
            if (menu->title() == QStringLiteral("&Recent Projects"))
                recent = menu;
        // The menu must be there even when no entries are configured; it is then empty and
        // disabled, as the next two checks require for 0 and for -2.
        QVERIFY(recent);
        QCOMPARE(recent->actions().size(), shown);
        QCOMPARE(recent->isEnabled(), shown > 0);
        for (int i = 0; i < shown; ++i) {
            QAction* entry = recent->actions().at(i);
            QVERIFY(entry->isVisible());
            QCOMPARE(entry->data().toString(), files.at(i));
            // Entries are numbered from 1 with the "&" before the number: index 0 starts with "&1
            // " and index 11 with "&12 ", so from ten on the shortcut letter is the first digit.
            QVERIFY2(entry->text().startsWith(QStringLiteral("&%1 ").arg(i + 1)), qPrintable(entry->text()));
        }
        // "R&D.uap" has to appear in the action's text as "R&&D.uap", because Qt draws a doubled
        // "&" as one and takes a single one as the mark of a shortcut letter. The data of the
        // entry keeps the path unchanged, as compared above.
        if (shown > 0)
            QVERIFY2(recent->actions().at(0)->text().endsWith(QStringLiteral("R&&D.uap")), qPrintable(recent->actions().at(0)->text()));
    }

    void docksClosedBeforeStayClosed()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.show();
        // The docks' isVisible() is true only while the window itself is shown, so the visibility
        // checks below need the window on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* log = window.findChild<QDockWidget*>(QStringLiteral("Log Dock Widget"));
        auto* project = window.findChild<QDockWidget*>(QStringLiteral("Project Dock Widget"));
        auto* addressSpace = window.findChild<QDockWidget*>(QStringLiteral("Address Space Dock Widget"));
        QVERIFY(log && project && addressSpace);
        // Stands for the user closing one dock before the toggle is used. The toggle then hides
        // the two docks still open, and switching it back may show only those two.
        log->close();
        // setChecked() emits toggled() and not triggered(), so the docks have to react to the
        // change of the checked state and not only to a click.
        window.action(QStringLiteral("toggleDocks"))->setChecked(true);
        QVERIFY(!project->isVisible() && !addressSpace->isVisible());
        window.action(QStringLiteral("toggleDocks"))->setChecked(false);
        QVERIFY(project->isVisible() && addressSpace->isVisible());
        QVERIFY(!log->isVisible());
    }

    // Unattended, the save question gets its default (Yes) and the file question no file: Quit still
    // ends the window, and the project is not written anywhere.
    void unattendedQuitEndsTheWindow()
    {
        // The questions installed so far are kept, because installQuestions() replaces them for
        // the whole process; they are put back once the first window is gone.
        QzenQuestions* previous = QzenQuestions::installed();
        qputenv("KESTROVA_UNATTENDED", "1");
        QzenUnattended::installQuestions();
        {
            QzenKestrova window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            // Without the modified mark Quit would have nothing to ask, and the test would not
            // reach the save question.
            window.setProjectModified();
            window.action(QStringLiteral("fileQuit"))->trigger();
            QVERIFY(!window.isVisible());
            // The save question was answered with yes but no file was chosen, so the project still
            // has no file name.
            QVERIFY(window.currentProjectFile().isEmpty());
        }
        qunsetenv("KESTROVA_UNATTENDED");
        QzenQuestions::install(previous);
        // Attended, the same cancelled file question keeps the window open.
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.show();
        window.setProjectModified();
        scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Unsaved changes"));
        // An empty list of files is what a cancelled file dialog returns. The order of the two
        // answers follows the order of the questions: first whether to save, then where.
        scripted.answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Project"));
        window.action(QStringLiteral("fileQuit"))->trigger();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(window.isVisible());
        window.setWindowModified(false);
    }

    // A close called off leaves a server's automatic connect retrying: it connects once its server
    // comes back.
    void cancelledCloseKeepsTheConnectRetry()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.show();
        // The number is kept because the server is started on this same port later, after the
        // first tries have found nobody there.
        const int port = TestServer::freePort();
        const QString url = QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova").arg(port);
        QzenDiscoverySetting setting;
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        UaString(url.toUtf8().constData()).copyOut(&endpoint.EndpointUrl);
        // Security mode and policy are filled in to match, both for a connection without security.
        // The URL, mode and policy together name the endpoint the node is to look for.
        endpoint.SecurityMode = OpcUa_MessageSecurityMode_None;
        UaString("http://opcfoundation.org/UA/SecurityPolicy#None").copyOut(&endpoint.SecurityPolicyUri);
        setting.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);
        setting.displayName = QStringLiteral("Comes back");
        QzenProjectNodeServer* server = window.projectModel()->addServer(setting);
        QVERIFY(server);
        // Attached before the connect starts, so that the first change to connecting is counted
        // too.
        QSignalSpy reports(server, &QzenProjectNodeServer::serverNodeChanged);
        server->connectServer(true);
        // Connecting, then connecting still after the failed endpoint query: the retry is due later.
        QTRY_VERIFY_WITH_TIMEOUT(reports.count() >= 2, 30000);
        QCOMPARE(server->connectionStatus(), QzenConnecting);

        window.setProjectModified();
        scripted.answerMessage(QMessageBox::Cancel, QStringLiteral("Unsaved changes"));
        // close() returns false when the question is cancelled. Up to that point the window may
        // already have begun to end its connections, and that must not cost this server its retry.
        QVERIFY(!window.close());
        QCOMPARE(scripted.pending(), 0);

        std::string error;
        // Handed on to the functions that want a plain server of their own.
        kestrova::test::TestServerLease back({}, TestServer::start({"--port", std::to_string(port)}, &error), error);
        QVERIFY2(back, error.c_str());
        // Nothing in the test starts a new connect: only the node's own retry can bring it to
        // connected. The wait has to cover both the time until the next try and the connect
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(server->connectionStatus(), QzenConnected, 90000);
        // The lease is declared after the window and so is released before it. Disconnecting here
        // ends the session while the server is still there to answer.
        QVERIFY(server->disconnectServer());
        window.setWindowModified(false);
    }

    void mainRoadToABrowsedServer()
    {
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        window->handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        QCOMPARE(window->projectServerIds().size(), 1);
        // A server taken from the command line becomes part of the project, so the project counts
        // as modified and closing the window at the end asks about it.
        QVERIFY(window->isWindowModified());
        auto* server = window->projectModel()->findServer(window->projectServerIds().first());
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(logContains(*window, QStringLiteral("Connected")), 10000);
        // The free log function writes to the window's log; an id without a server node has no icon.
        logMessage(QzenLogInformation, QStringLiteral("A line from code without the window"), QStringLiteral("Test"));
        QTRY_VERIFY_WITH_TIMEOUT(logContains(*window, QStringLiteral("A line from code without the window")), 10000);
        // Both ids belong to no server of the project: one lies 1000 beyond the only known id, the
        // other is the -1 used for "no server". Each must give an empty icon instead of failing.
        QVERIFY(window->nodeIcon(int(window->projectServerIds().first()) + 1000, UaNodeId(85, 0)).isNull());
        QVERIFY(window->nodeIcon(-1, UaNodeId(85, 0)).isNull());
        QVERIFY(server->widget());
        QCOMPARE(window->addressSpaceStack()->currentWidget(), server->widget());
        auto* view = server->widget()->findChild<QTreeView*>();
        QVERIFY(view);
        auto* model = qobject_cast<QzenAddressSpaceModel*>(view->model());
        QVERIFY(model);
        // The single top row is the root of the address space. Its children arrive only after the
        // server has answered, so the comparison is repeated until the three names are there in
        // this order.
        const QModelIndex root = model->index(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(childNames(model, root), (QStringList{"Objects", "Types", "Views"}), 30000);

        // A connected server: connect off, disconnect and change user on.
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(server));
        QVERIFY(!window->action(QStringLiteral("serverConnect"))->isEnabled());
        QVERIFY(window->action(QStringLiteral("serverDisconnect"))->isEnabled());
        QVERIFY(window->action(QStringLiteral("serverChangeUser"))->isEnabled());
        QCOMPARE(window->addressSpaceStack()->currentWidget(), server->widget());

        // The status bar names the current server, its state and endpoint; the log's times are whole.
        auto* status = window->findChild<QLabel*>(QStringLiteral("statusLabel"));
        QVERIFY(status);
        // Made of the node's name, the word for its state and the endpoint address, as in "name:
        // connected - address". The node was made the current one just above, and the label
        // follows the current node.
        QCOMPARE(status->text(), QStringLiteral("%1: connected - %2").arg(server->name(), QString::fromStdString(m_server->endpointUrl())));
        auto* log = window->findChild<QTreeView*>(QStringLiteral("logView"));
        QVERIFY(log && log->model()->rowCount() > 0);
        const QString time = log->model()->index(log->model()->rowCount() - 1, 0).data().toString();
        // The column must be wider than the drawn text of the newest time, measured in the view's
        // own font; otherwise the view would cut the time off.
        QVERIFY2(log->columnWidth(0) > log->fontMetrics().horizontalAdvance(time), qPrintable(time));

        // Closing disconnects the server (the project is modified: leave it unsaved).
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        QVERIFY(window->close());
        delete window;
        QCOMPARE(scripted.pending(), 0);
    }

    // Rebrowse on a server that does not answer within the browse time-out: the rows shown stay,
    // the failure is in the log; once the server answers again a Rebrowse shows its rows.
    void rebrowseRefusedKeepsTheRows()
    {
        // A server leased for this test alone is used because it gets paused; the shared one would
        // stay silent for the other tests if a check failed in between.
        kestrova::test::TestServerLease silent({});
        QVERIFY2(silent, silent.error().c_str());
        QVERIFY(kestrova::test::trustServer(silent->endpointUrl()));
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        QzenSettingsModel* settings = window->settingsModel();
        const QVariant browseTimeout = settings->value(QStringLiteral("General.BrowseTimeout"));
        // Covers the checks that return early. It reaches into the window's settings model, so it
        // may run only while the window exists; the end of the test dismisses it before deleting
        // the window.
        auto restore = qScopeGuard([&] {
            silent->resume();
            settings->setValue(QStringLiteral("General.BrowseTimeout"), browseTimeout);
        });
        window->handleCommandLine({QString::fromStdString(silent->endpointUrl())});
        auto* server = window->projectModel()->findServer(window->projectServerIds().first());
        QVERIFY(server);
        // Waits for the page as well as for the connection, since the tree view is taken from the
        // page in the next statement.
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected && server->widget(), 60000);
        auto* view = server->widget()->findChild<QTreeView*>();
        auto* model = qobject_cast<QzenAddressSpaceModel*>(view->model());
        QVERIFY(model);
        const QModelIndex root = model->index(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(childNames(model, root), (QStringList{"Objects", "Types", "Views"}), 30000);
        // A persistent index is needed: the rows below this node are removed and inserted again
        // later, and a plain index must not be kept across such changes.
        const QPersistentModelIndex objects = model->index(0, 0, root);
        view->expand(objects);
        // Having some rows is not enough: while the browse still runs the list can be incomplete,
        // and it is the reference for the comparisons that follow.
        QTRY_VERIFY_WITH_TIMEOUT(model->rowCount(objects) > 0 && !model->isBrowsing(), 30000);
        const QStringList shown = childNames(model, objects);

        // The short time-out is set before the server is paused, so that the Rebrowse fails after
        // about 1.5 s and well inside the 30 s the test waits.
        settings->setValue(QStringLiteral("General.BrowseTimeout"), 1500);
        silent->pause();
        view->setCurrentIndex(objects);
        QSignalSpy finished(model, &QzenAddressSpaceModel::browseFinished);
        window->action(QStringLiteral("rebrowse"))->trigger();
        // Read straight after the trigger, before the server could have answered: starting a
        // Rebrowse must not clear the rows beforehand.
        QCOMPARE(childNames(model, objects), shown);
        QVERIFY(finished.wait(30000));
        // The second argument of the signal says whether the browse succeeded. It is false here
        // because of the time-out, and the rows must still be those recorded before.
        QCOMPARE(finished.first().at(1).toBool(), false);
        QCOMPARE(childNames(model, objects), shown);
        QVERIFY(logContains(*window, QStringLiteral("Browse on node 'i=85' failed with error 'BadTimeout'.")));

        silent->resume();
        settings->setValue(QStringLiteral("General.BrowseTimeout"), browseTimeout);
        // This spy is attached only now, so it counts just the removal made by the second
        // Rebrowse. One signal means that the old rows were taken out in a single step before the
        // new ones came.
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        window->action(QStringLiteral("rebrowse"))->trigger();
        // The spy on browseFinished has been attached since before the first Rebrowse, so the
        // second result is its entry number two and last() is the one to look at.
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 2, 30000);
        QCOMPARE(finished.last().at(1).toBool(), true);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(childNames(model, objects), shown);
        QCOMPARE(scripted.pending(), 0);
        // The server is resumed and the time-out is back already. If the guard ran after the
        // window is deleted, it would write to a settings model that no longer exists.
        restore.dismiss();
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        QVERIFY(window->close());
        delete window;
    }

    // The plug-ins' entry to the window: ids without a server node give the neutral answers and
    // change nothing; a cancelled add-server adds nothing; a key read with a default and then set
    // to its type's default (0, false, empty) keeps it over an exit.
    void applicationInterfaceOfTheWindow()
    {
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        // The window is used through its base class from here on, so the calls take the same way
        // as those of a plug-in.
        QzenApplicationInterface* app = window;
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("Offline Plant");
        QzenProjectNodeServer* known = window->projectModel()->addServer(setting);
        // The server was never connected and so has read no table of its own. The two entries set
        // here give index 0 to the OPC UA namespace and index 1 to "urn:a", which the checks on
        // the known id rely on.
        known->setNamespaceTable({QStringLiteral("http://opcfoundation.org/UA/"), QStringLiteral("urn:a")});
        const unsigned int id = known->projectServerId();
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(known));
        window->setWindowModified(false);

        // With a single server in the project, an id 1000 higher belongs to nobody.
        const unsigned int unknown = id + 1000;
        QCOMPARE(app->serverName(id), QStringLiteral("Offline Plant"));
        QCOMPARE(app->serverName(unknown), QStringLiteral("Unknown Server"));
        QCOMPARE(app->nodeDisplayName(unknown, UaNodeId(85, 0), false), QStringLiteral("Unknown Server"));
        QCOMPARE(app->session(unknown), nullptr);
        QCOMPARE(app->typeCacheInterface(unknown), nullptr);
        QVERIFY(app->nodeTypeDefinition(unknown, UaNodeId(85, 0)).isNullId());
        // The same type is given twice on purpose. For an unknown server even that is no subtype,
        // while the same call with the known id further down must return true.
        QVERIFY(!app->isSubtypeOf(unknown, UaNodeId(61, 0), UaNodeId(61, 0)));
        QVERIFY(!app->hasNodeIcon(unknown, UaNodeId(85, 0)));
        QCOMPARE(app->namespaceIndex(unknown, QStringLiteral("urn:a")), -1);
        QVERIFY(app->namespaceUri(unknown, 1).isEmpty());
        QVERIFY(app->namespaceTable(unknown).isEmpty());
        // The three values are unlikely results of a read, so a call that wrote defaults to its
        // output parameters would be noticed. The null pointers stand for attributes the caller
        // does not want.
        OpcUa_Int32 rank = 7;
        OpcUa_UInt32 nodeClass = 9;
        QString browseName = QStringLiteral("kept");
        app->nodeAttributes(unknown, UaNodeId(85, 0), nullptr, &rank, nullptr, &browseName, nullptr, &nodeClass, nullptr);
        QCOMPARE(rank, 7);
        QCOMPARE(nodeClass, 9u);
        QCOMPARE(browseName, QStringLiteral("kept"));
        // Known and offline: the table as set, its ends, and a type is its own subtype without a read.
        QCOMPARE(app->namespaceIndex(id, QStringLiteral("urn:a")), 1);
        QCOMPARE(app->namespaceUri(id, 1), QStringLiteral("urn:a"));
        // The table has two entries, so the index 2 is just past its end and -1 just before its
        // start. Both give an empty text.
        QVERIFY(app->namespaceUri(id, 2).isEmpty());
        QVERIFY(app->namespaceUri(id, -1).isEmpty());
        QVERIFY(app->isSubtypeOf(id, UaNodeId(61, 0), UaNodeId(61, 0)));
        QVERIFY(!app->isSubtypeOf(id, UaNodeId(), UaNodeId(61, 0)));

        app->removeServer(unknown);
        // Neither this nor the removal of an unknown server may change the list, the selection or
        // the modified mark; the three checks below cover both calls together.
        app->triggerAction(1);
        QCOMPARE(app->serverIds(), QList<quint32>{id});
        QCOMPARE(window->projectView()->currentIndex(), window->projectModel()->nodeIndex(known));
        QVERIFY(!window->isWindowModified());
        // Action 0 opens a dialog, which is rejected. pending() being 0 shows that the dialog did
        // come up, so the unchanged list is the result of the cancel and not of an action that did
        // nothing.
        scripted.answerDialog([](QDialog*) { return int(QDialog::Rejected); });
        app->triggerAction(0);
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(app->serverIds(), QList<quint32>{id});
        QVERIFY(!window->isWindowModified());

        // Removing a server that is not the current one removes that one; the current stays.
        QzenDiscoverySetting otherSetting;
        otherSetting.displayName = QStringLiteral("Other Plant");
        const unsigned int other = window->projectModel()->addServer(otherSetting)->projectServerId();
        QCOMPARE(app->serverIds(), (QList<quint32>{id, other}));
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(known));
        // The removed server is not the selected one. A removal that simply took the current node
        // would delete the wrong server, which the next two checks would show.
        app->removeServer(other);
        QCOMPARE(app->serverIds(), QList<quint32>{id});
        QCOMPARE(window->projectView()->currentIndex(), window->projectModel()->nodeIndex(known));
        QVERIFY(window->isWindowModified());
        window->setWindowModified(false);

        // A job's read from another thread: a registered key changes nothing, a new one is
        // registered on the GUI thread with its default.
        const int rows = window->settingsModel()->rowCount();
        QVariant timeout, fresh;
        // Runs both reads away from the GUI thread. The variables are captured by reference; they
        // may be read only after the wait below has seen the thread end.
        std::unique_ptr<QThread> job(QThread::create([&] {
            timeout = app->setting(QStringLiteral("General.CallTimeout"));
            fresh = app->setting(QStringLiteral("Probe.FromJob"), 3);
        }));
        job->start();
        // wait() blocks the GUI thread without handling its events. The new key can therefore not
        // have been registered yet when the row count is compared, although the job already got
        // its default 3.
        QVERIFY(job->wait(30000));
        QCOMPARE(timeout, app->setting(QStringLiteral("General.CallTimeout")));
        QCOMPARE(fresh, QVariant(3));
        QCOMPARE(window->settingsModel()->rowCount(), rows);
        // The polling handles events, and with them the registration that the job left for the GUI
        // thread: exactly one row more. A later read with the default 4 still gets 3, as the key
        // is registered by then.
        QTRY_COMPARE(window->settingsModel()->rowCount(), rows + 1);
        QCOMPARE(app->setting(QStringLiteral("Probe.FromJob"), 4), QVariant(3));

        QCOMPARE(app->setting(QStringLiteral("Probe.Count"), 5), QVariant(5));
        QCOMPARE(app->setting(QStringLiteral("Probe.Count"), 6), QVariant(5));
        // Each type's own default, set over another default, survives the exit.
        const QList<QPair<QVariant, QVariant>> defaults{{5, 0}, {true, false}, {QStringLiteral("abc"), QString()},
            {2.5, 0.0}};
        const auto key = [](int i) { return QStringLiteral("Probe.Default%1").arg(i); };
        for (int i = 0; i < defaults.size(); ++i) {
            app->setting(key(i), defaults.at(i).first);
            app->setSetting(key(i), defaults.at(i).second);
        }
        QVERIFY(window->close());
        window->shutDown();
        delete window;
        // The second window must find the values in the stored settings. Resetting the shared
        // object here keeps it from being served by the one the first window worked with.
        QzenUserSettings::resetShared();
        QzenKestrova again;
        for (int i = 0; i < defaults.size(); ++i) {
            // The old default is passed again, so a lost value shows at once: for the first pair a
            // kept value reads 0, a lost one reads 5.
            QVariant read = static_cast<QzenApplicationInterface&>(again).setting(key(i), defaults.at(i).first);
            // A value read back from storage can come in another type, for instance as text, so it
            // is converted to the type of the expected value before the two are compared.
            QVERIFY2(read.convert(defaults.at(i).second.userType()), qPrintable(key(i)));
            QCOMPARE(read, defaults.at(i).second);
        }
    }


    // The same entry on a connected server: actions reach its page once however often they are
    // added, a node is selected on the page of its own server only, children are collected there.
    void applicationInterfaceOnAConnectedServer()
    {
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        // Added before any server has a page: the page made at the connect offers it.
        QAction early(QStringLiteral("Early"), nullptr);
        static_cast<QzenApplicationInterface*>(window)->addAddressSpaceAction(&early);
        window->handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        // value(0) gives a zero id for an empty list where first() would not be allowed, so a
        // server that was not added shows up as a failed check below.
        auto* server = window->projectModel()->findServer(window->projectServerIds().value(0));
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected && server->widget(), 60000);
        QzenApplicationInterface* app = window;
        const unsigned int id = server->projectServerId();
        auto* view = server->widget()->findChild<QTreeView*>();
        QVERIFY(view);

        QCOMPARE(view->actions().count(&early), 1);
        app->removeAddressSpaceAction(&early);
        QVERIFY(!view->actions().contains(&early));

        QAction extra(QStringLiteral("Extra"), nullptr);
        app->addAddressSpaceAction(&extra);
        // Added a second time on purpose. The view must list it once, and one removal must be
        // enough to take it away again.
        app->addAddressSpaceAction(&extra);
        QCOMPARE(view->actions().count(&extra), 1);
        app->removeAddressSpaceAction(&extra);
        QVERIFY(!view->actions().contains(&extra));

        const QModelIndex before = view->currentIndex();
        // The node exists on the connected server, but the id names another one. The page shown
        // must not answer for a foreign id, so its selection stays.
        app->selectNode(id + 1000, UaNodeId(OpcUaId_Server, 0));
        QCOMPARE(view->currentIndex(), before);
        app->selectNode(id, UaNodeId(OpcUaId_Server, 0));
        // Read right after selectNode(), so the view must have reached the node by the time the
        // call returns, including the browsing needed to get there.
        QCOMPARE(view->currentIndex().data().toString(), QStringLiteral("Server"));

        // Both lists start with one entry, so that it can be seen whether a call appends to them,
        // replaces them or leaves them alone. With the unknown id they must stay as they are.
        QList<UaNodeId> ids{UaNodeId(1, 0)};
        QStringList names{QStringLiteral("kept")};
        app->collectChildNodes(id + 1000, UaNodeId(OpcUaId_ObjectsFolder, 0), OpcUa_NodeClass_Object, &ids, &names);
        QCOMPARE(names, QStringList{QStringLiteral("kept")});
        app->collectChildNodes(id, UaNodeId(OpcUaId_ObjectsFolder, 0), OpcUa_NodeClass_Object, &ids, &names);
        QVERIFY2(names.contains(QStringLiteral("Server")), qPrintable(names.join(QLatin1Char(','))));
        // The two lists run in parallel: the id at a position belongs to the name at the same
        // position. They started with one entry each, so equal sizes mean that each new id came
        // with a name.
        QCOMPARE(ids.size(), names.size());
        QCOMPARE(app->namespaceUri(id, 0), QStringLiteral("http://opcfoundation.org/UA/"));
        // The index must be above 0, as 0 belongs to the OPC UA namespace checked in the line
        // before, and -1 stands for "not found".
        QVERIFY(app->namespaceIndex(id, QString::fromLatin1(TestServer::kNamespaceUri)) > 0);
        QVERIFY(app->session(id));

        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        QVERIFY(window->close());
        delete window;
        QCOMPARE(scripted.pending(), 0);
    }

    // The log view follows new lines while it shows its end; a user who scrolled up keeps the place.
    void scrolledUpLogKeepsItsPlace()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.show();
        auto* view = window.findChild<QTreeView*>(QStringLiteral("logView"));
        QVERIFY(view);
        QScrollBar* bar = view->verticalScrollBar();
        // Enough lines to make the view longer than its window; without a scroll range there would
        // be no place to lose.
        for (int i = 0; i < 300; ++i)
            window.log(30, QStringLiteral("Line %1").arg(i), -1, QStringLiteral("Test"));
        // The lines reach the view with a delay. Waiting for a range above 10 keeps the next
        // comparison from passing with value and maximum both still at 0.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 10, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 30000);

        // Half of the range is neither the start nor the end, so a jump to either of them would
        // change the value.
        bar->setValue(bar->maximum() / 2);
        const int place = bar->value();
        const int rows = window.logModel()->rowCount();
        window.log(100, QStringLiteral("An error while scrolled up"), -1, QStringLiteral("Test"));
        // Waits until the new row is in the model; checking the scroll position before that would
        // prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(window.logModel()->rowCount(), rows + 1, 30000);
        QCOMPARE(bar->value(), place);

        // Back to the end as the End key does it: after the view laid out the row just added (its
        // scroll bar's maximum grows only then).
        view->scrollToBottom();
        QCOMPARE(bar->value(), bar->maximum());
        window.log(100, QStringLiteral("An error at the end"), -1, QStringLiteral("Test"));
        QTRY_COMPARE_WITH_TIMEOUT(window.logModel()->rowCount(), rows + 2, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), 30000);
        // The view moved on from the place it was held at, so the following of new lines has come
        // back after scrolling to the end.
        QVERIFY(bar->value() > place);
    }

    // A window closed with the trace on, then another in the same process: the second opens the
    // trace file anew instead of reporting a trace that cannot be set up.
    void traceOfASecondWindowOpensAgain()
    {
        ScriptedQuestions scripted;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("trace.log"));
        {
            // The trace is switched on in the stored settings before a window exists, so each
            // window sets it up while it is being built. sync() writes the values out at once.
            QzenSettings settings;
            settings.setValue(QStringLiteral("Configuration/Trace.SDKTraceEnabled"), true);
            settings.setValue(QStringLiteral("Configuration/Trace.SDKTraceLevel"), QStringLiteral("Info"));
            settings.setValue(QStringLiteral("Configuration/Trace.Filename"), file);
            settings.sync();
        }
        {
            // The scope ends the first window before the second is built, so the trace is closed
            // once and has to be opened again in the same process.
            QzenKestrova first;
            QVERIFY(!logContains(first, QStringLiteral("Could not init trace")));
            QVERIFY(QFile::exists(file));
        }
        // The first window's file is deleted, so the file found at the end can only have been made
        // by the second window.
        QFile::remove(file);
        QzenKestrova second;
        QVERIFY2(!logContains(second, QStringLiteral("Could not init trace")),
            qPrintable(logLines(second).join(QLatin1Char('\n'))));
        QVERIFY(QFile::exists(file));
        QVERIFY(UaTraceLog::activeLevel() > 0);
    }

    // The trace switched on and the log level raised in the configuration, then Cancel: no trace
    // file and the level as it was. Accepted: the trace file opens and the level applies.
    void traceSettingsApplyOnlyWhenAccepted()
    {
        ScriptedQuestions scripted;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("trace.log"));
        QzenKestrova window;
        QzenSettingsModel* model = window.settingsModel();
        // Builds the action for a scripted dialog: it writes three settings to the model while the
        // dialog is open and then ends the dialog with the given answer. The inner function keeps
        // its own copies, because it runs after this one has returned.
        const auto edit = [model, file](int answer) {
            return [model, file, answer](QDialog*) {
                const QMap<QString, QVariant> values{{QStringLiteral("Trace.SDKTraceEnabled"), true},
                    {QStringLiteral("Trace.Filename"), file}, {QStringLiteral("General.LogLevel"), QStringLiteral("ERROR")}};
                // The keys are looked up row by row, in column 0, and the value is written to
                // column 1, the way an edit in the table would arrive. A key that has no row is
                // passed over silently.
                for (int row = 0; row < model->rowCount(); ++row) {
                    const QString key = model->index(row, 0).data().toString();
                    if (values.contains(key))
                        model->setData(model->index(row, 1), values.value(key));
                }
                return answer;
            };
        };
        scripted.answerDialog(edit(QDialog::Rejected), QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        // After the cancel four places are checked: the trace file, the log threshold in use, the
        // value in the model and the stored value. A change that slipped through to just one of
        // them would otherwise stay unnoticed until the next start.
        QVERIFY(!QFile::exists(file));
        QCOMPARE(window.logThreshold(), 0);
        QCOMPARE(model->value(QStringLiteral("Trace.SDKTraceEnabled")).toBool(), false);
        QVERIFY(!QzenSettings().value(QStringLiteral("Configuration/Trace.SDKTraceEnabled")).toBool());

        scripted.answerDialog(edit(QDialog::Accepted), QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(QFile::exists(file));
        // The level "ERROR" stands for a threshold of 100 and "WARNING" for 50, as the last check
        // of this test shows; before the first accepted dialog it is 0.
        QCOMPARE(window.logThreshold(), 100);
        QVERIFY(QzenSettings().value(QStringLiteral("Configuration/Trace.SDKTraceEnabled")).toBool());

        // The log level changed alone applies at once too.
        scripted.answerDialog([model](QDialog*) {
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->index(row, 0).data().toString() == QLatin1String("General.LogLevel"))
                    model->setData(model->index(row, 1), QStringLiteral("WARNING"));
            return int(QDialog::Accepted);
        }, QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(window.logThreshold(), 50);
    }

    // Change User asked for twice before the server answered the first: each answer is told once,
    // for its own request. A refused password, then a good one: one failure message, and the
    // change that did happen marks the project (it is saved with it).
    void secondChangeOfUserGetsItsOwnAnswer()
    {
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        window->handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        auto* server = window->projectModel()->findServer(window->projectServerIds().first());
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected, 60000);
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(server));
        // Adding the server had marked the project as modified. The mark is cleared so that its
        // return below can only come from the change of user.
        window->setWindowModified(false);

        // Makes the answer for one Change User dialog: it fills in a name and a password and
        // accepts. The texts are kept as plain pointers, which is enough here because the callers
        // pass string literals that last as long as the program.
        const auto userDialog = [](const char* user, const char* password) {
            return [user, password](QDialog* d) {
                QzenEndpointSettingsWidget* endpoint = static_cast<QzenServerProperties*>(d)->endpointSettings();
                endpoint->setUserTokenType(OpcUa_UserTokenType_UserName);
                endpoint->setUserName(QLatin1String(user));
                endpoint->setPassword(QLatin1String(password));
                endpoint->setStorePassword(true);
                return int(QDialog::Accepted);
            };
        };
        scripted.answerDialog(userDialog("user1", "wrong"), QStringLiteral("QzenServerProperties"));
        window->sltServerChangeUser();
        // Queued only after the first call has returned, so each dialog gets the user meant for
        // it. Both requests are on their way before the test waits for a result.
        scripted.answerDialog(userDialog("user2", "password2"), QStringLiteral("QzenServerProperties"));
        window->sltServerChangeUser();
        // One answer for one message: only the refused password may bring a message box. The
        // accepted change is seen in the node's setting and in the log.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Change User"));
        QTRY_VERIFY_WITH_TIMEOUT(server->discoverySetting().userName == QLatin1String("user2"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window->isWindowModified(), 10000);
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(logLines(*window).filter(QStringLiteral("ChangeUser failed with error")).size(), 1);
        QCOMPARE(logLines(*window).filter(QStringLiteral("ChangeUser succeeded.")).size(), 1);
        int failures = 0;
        // asked() also holds the dialogs, so the messages wanted here are picked by the start of
        // their text. Exactly one means the second answer was not reported as another failure.
        for (const auto& question : scripted.asked())
            failures += question.text.startsWith(QLatin1String("Changing the user of the current session failed.")) ? 1 : 0;
        QCOMPARE(failures, 1);

        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        QVERIFY(window->close());
        delete window;
    }

    // The properties opened while a change of user waits for the server, accepted with another
    // edit after the change was answered: the new user stays, the edit is taken.
    void propertiesAcceptedAfterAChangeOfUserKeepTheNewUser()
    {
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        window->handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        auto* server = window->projectModel()->findServer(window->projectServerIds().first());
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected, 60000);
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(server));

        // Holds the answer to the change of user back until the properties dialog is open, so that
        // the change arrives between opening and accepting it.
        m_server->pause();
        scripted.answerDialog([](QDialog* d) {
            QzenEndpointSettingsWidget* endpoint = static_cast<QzenServerProperties*>(d)->endpointSettings();
            endpoint->setUserTokenType(OpcUa_UserTokenType_UserName);
            endpoint->setUserName(QStringLiteral("user2"));
            endpoint->setPassword(QStringLiteral("password2"));
            endpoint->setStorePassword(true);
            return int(QDialog::Accepted);
        }, QStringLiteral("QzenServerProperties"));
        window->sltServerChangeUser();
        // Set inside the dialog's callback and checked after it. A QVERIFY within the callback
        // could only leave the callback and not the test.
        bool changedMeanwhile = false;
        // Runs while the properties dialog is open. The dialog was opened when the old user was
        // still in force; the server is then resumed, the node takes over user2, and only the
        // session name is edited. Accepting must write that edit without putting the old user from
        // the dialog's fields back.
        scripted.answerDialog([this, server, &changedMeanwhile](QDialog* d) {
            m_server->resume();
            changedMeanwhile = QTest::qWaitFor([server] { return server->discoverySetting().userName == QLatin1String("user2"); }, 30000);
            static_cast<QzenServerProperties*>(d)->endpointSettings()->setSessionName(QStringLiteral("renamed session"));
            return int(QDialog::Accepted);
        }, QStringLiteral("QzenServerProperties"));
        window->sltServerProperties();
        QVERIFY(changedMeanwhile);
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(server->discoverySetting().sessionName, QStringLiteral("renamed session"));
        QCOMPARE(server->discoverySetting().userName, QStringLiteral("user2"));
        QCOMPARE(server->discoverySetting().userTokenType, OpcUa_UserTokenType_UserName);

        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        QVERIFY(window->close());
        delete window;
    }

    // File > New while the server holds the answer to a connect, past the waits' time-outs; the
    // server answers later: the session it then made is closed, the new project stays empty.
    void newProjectWhileAConnectIsHeldLeavesNoSession()
    {
        HeldServerWindow held;
        QzenKestrova* window = held.open();
        QVERIFY2(window, held.lease.error().c_str());
        ScriptedQuestions scripted;
        // The endpoints are in when the node tries its connect: the session's own connect is what
        // the server holds.
        static std::atomic<bool> trying;
        // The handler must be a plain function, so the lambda cannot capture and uses static
        // variables instead. The flag is atomic because log messages can come from other threads,
        // and it is set to false by hand since a static keeps its value.
        static QtMessageHandler previous;
        trying = false;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.contains(QLatin1String("Try connect using")))
                trying = true;
            // Passes each message on, so the usual output is not lost while this handler is
            // installed.
            previous(type, context, text);
        });
        window->handleCommandLine({QString::fromStdString(held.lease->endpointUrl())});
        QTRY_VERIFY_WITH_TIMEOUT(trying, 30000);
        // Put back as soon as the try was seen, before the checks that could leave the function
        // early.
        qInstallMessageHandler(previous);
        held.lease->pause();
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        window->action(QStringLiteral("fileNew"))->trigger();
        // The project is already empty although the server has not answered: New gave up waiting
        // after the 2 s time-outs instead of hanging on the silent server.
        QVERIFY(window->projectServerIds().isEmpty());
        held.lease->resume();
        // The server may first finish the connect it was holding, which makes a session nobody
        // asks for any more. The count is polled until that one is closed as well.
        QVERIFY2(held.holds("sessions=0"), held.report.c_str());
        QVERIFY(window->projectServerIds().isEmpty());
        QCOMPARE(scripted.pending(), 0);
        // Has to come before the window is deleted, because it writes the old time-outs back
        // through the window's settings model.
        held.restore();
        QVERIFY(window->close());
        delete window;
    }

    // Change User that the server answers only after the time-out, with another server selected
    // meanwhile: the failure names the server asked, the node keeps the user it shows, the project
    // stays unmodified, and the server, once it answers, holds no session of the refused user.
    void changeOfUserAnsweredLateIsToldForItsServer()
    {
        HeldServerWindow held;
        QzenKestrova* window = held.open();
        QVERIFY2(window, held.lease.error().c_str());
        ScriptedQuestions scripted;
        // The leased server is added first, so it has the id at position 0 and the shared server
        // the one at position 1.
        window->handleCommandLine({QString::fromStdString(held.lease->endpointUrl())});
        window->handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        QCOMPARE(window->projectServerIds().size(), 2);
        auto* asked = window->projectModel()->findServer(window->projectServerIds().at(0));
        auto* other = window->projectModel()->findServer(window->projectServerIds().at(1));
        QVERIFY(asked && other);
        QTRY_VERIFY_WITH_TIMEOUT(asked->connectionStatus() == QzenConnected && other->connectionStatus() == QzenConnected, 60000);
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(asked));
        window->setWindowModified(false);

        held.lease->pause();
        scripted.answerDialog([](QDialog* d) {
            QzenEndpointSettingsWidget* endpoint = static_cast<QzenServerProperties*>(d)->endpointSettings();
            endpoint->setUserTokenType(OpcUa_UserTokenType_UserName);
            endpoint->setUserName(QStringLiteral("user2"));
            endpoint->setPassword(QStringLiteral("password2"));
            endpoint->setStorePassword(true);
            return int(QDialog::Accepted);
        }, QStringLiteral("QzenServerProperties"));
        window->sltServerChangeUser();
        // The selection moves to the other server while the request is still open. A message built
        // from the current node would now name the wrong server.
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(other));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Change User"));
        QTRY_VERIFY_WITH_TIMEOUT(scripted.pending() == 0, 30000);
        held.lease->resume();
        QCOMPARE(scripted.asked().last().title, QStringLiteral("Change User - %1").arg(asked->name()));
        QVERIFY(!window->isWindowModified());
        QVERIFY(asked->discoverySetting().userName.isEmpty());
        QCOMPARE(asked->discoverySetting().userTokenType, OpcUa_UserTokenType_Anonymous);
        QCOMPARE(logLines(*window).filter(QStringLiteral("ChangeUser failed with error")).size(), 1);
        // The time-out may have cost the node its connection for a while, so the test waits for it
        // to be connected before it counts sessions on the server.
        QTRY_VERIFY_WITH_TIMEOUT(asked->connectionStatus() == QzenConnected, 30000);
        // The server must hold exactly one session, an anonymous one, and none of user2. A late
        // success on the server's side would otherwise leave it running under a user the window
        // has reported as refused.
        QVERIFY2(held.holds("sessions=1 anonymous-sessions=1 user:user2=0"), held.report.c_str());
        QCOMPARE(other->discoverySetting().userName, QString());

        held.restore();
        QVERIFY(window->close());
        delete window;
    }

    // File > New waits for a server slow to close its session while events are handled: a second
    // New (or Quit) that comes in that wait is refused, and the first one ends with a new project.
    void commandInsideTheWaitOfAnotherIsRefused()
    {
        kestrova::test::TestServerLease slow({});
        QVERIFY2(slow, slow.error().c_str());
        QVERIFY(kestrova::test::trustServer(slow->endpointUrl()));
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        window->handleCommandLine({QString::fromStdString(slow->endpointUrl())});
        auto* server = window->projectModel()->findServer(window->projectServerIds().first());
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected, 60000);

        // The server answers nothing until the nested commands were tried inside the wait.
        slow->pause();
        int nested = 0;
        // The timer can fire only if events are handled while New waits, which is the situation
        // under test. It is bound to the window, so it would not run after the window is gone.
        QTimer::singleShot(200, window, [&] {
            ++nested;
            window->action(QStringLiteral("fileNew"))->trigger();
            // close() returning false is the refusal of the nested Quit. It comes without a save
            // question: the only scripted answer belongs to the outer New.
            QVERIFY(!window->close());
            slow->resume();
        });
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        window->action(QStringLiteral("fileNew"))->trigger();
        // Needed when the timer did not run or stopped at its check before its own resume; the
        // server must not stay paused for the rest of the test.
        slow->resume();
        // There is no wait between the trigger and this check, so a count of 1 means the timer
        // fired while the outer New was still at work.
        QCOMPARE(nested, 1);
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(window->projectServerIds().isEmpty());
        QVERIFY(!window->isWindowModified());
        QVERIFY(logContains(*window, QStringLiteral("The command was not carried out: another command is still "
                                                    "closing, opening or removing.")));
        QVERIFY(window->close());
        delete window;
    }

    // A Disconnect that gave up waiting (the server silent behind work the node's worker holds)
    // leaves the server in the error status with its session still ending: Disconnect stays
    // offered, and once the server answers again it ends that session.
    void givenUpDisconnectStaysOffered()
    {
        kestrova::test::TestServerLease silent({});
        QVERIFY2(silent, silent.error().c_str());
        QVERIFY(kestrova::test::trustServer(silent->endpointUrl()));
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        QzenSettingsModel* settings = window->settingsModel();
        const QVariant callTimeout = settings->value(QStringLiteral("General.CallTimeout"));
        const QVariant subscribe = settings->value(QStringLiteral("General.SubscribeForModelChangeEvents"));
        // Undoes the pause and both settings when a check fails. As it works on the window's
        // settings model, it is dismissed before the window is deleted, and the two settings are
        // then restored by hand.
        auto restore = qScopeGuard([&] {
            silent->resume();
            settings->setValue(QStringLiteral("General.CallTimeout"), callTimeout);
            settings->setValue(QStringLiteral("General.SubscribeForModelChangeEvents"), subscribe);
        });
        // Switched off for the connect, so that the registration that blocks the worker happens
        // later, at a moment the test chooses.
        settings->setValue(QStringLiteral("General.SubscribeForModelChangeEvents"), false);
        window->handleCommandLine({QString::fromStdString(silent->endpointUrl())});
        auto* server = window->projectModel()->findServer(window->projectServerIds().first());
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected, 60000);
        window->projectView()->setCurrentIndex(window->projectModel()->nodeIndex(server));
        QAction* disconnect = window->action(QStringLiteral("serverDisconnect"));
        QVERIFY(disconnect->isEnabled());

        // A registration for model change events holds the worker; the disconnect behind it gives up.
        settings->setValue(QStringLiteral("General.CallTimeout"), 3000);
        settings->setValue(QStringLiteral("General.SubscribeForModelChangeEvents"), true);
        silent->pause();
        // Telling the node once more that it is connected makes it register for the events, now
        // switched on. The server is silent, so the worker hangs in that call and the disconnect
        // triggered next has to queue behind it.
        server->sltConnectionStatusChanged(0, UaClientSdk::UaClient::Connected);
        disconnect->trigger();
        // The trigger returns only after the wait has been given up, so the status can be read at
        // once. Connect and Disconnect are then both offered: the session has not ended, but the
        // node is not usable either.
        QCOMPARE(server->connectionStatus(), QzenConnectionError);
        QVERIFY(disconnect->isEnabled());
        QVERIFY(window->action(QStringLiteral("serverConnect"))->isEnabled());

        // A long time-out for the second attempt, so that it ends through the server's answer and
        // not by giving up again.
        settings->setValue(QStringLiteral("General.CallTimeout"), 60000);
        silent->resume();
        disconnect->trigger();
        QCOMPARE(server->connectionStatus(), QzenDisconnected);
        QVERIFY(!server->session()->isServerConnected());
        QVERIFY(!disconnect->isEnabled());
        QVERIFY(window->action(QStringLiteral("serverConnect"))->isEnabled());
        QCOMPARE(scripted.pending(), 0);
        restore.dismiss();
        settings->setValue(QStringLiteral("General.CallTimeout"), callTimeout);
        settings->setValue(QStringLiteral("General.SubscribeForModelChangeEvents"), subscribe);
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        QVERIFY(window->close());
        delete window;
    }

    // The GDS replaced the certificate of store 1 (reported from its worker thread): the window
    // reloads that store.
    void gdsCertificateUpdateReloadsItsStore()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        auto* dialog = window.findChild<QzenCertificateManagerDialog*>();
        QVERIFY(dialog && dialog->gdsStoreCount() >= 1);
        // The same store is meant in both calls: the dialog counts the GDS stores from 1, while
        // the list of the store manager starts at 0.
        QzenCertificateManager* manager = dialog->gdsManager(1);
        QVERIFY(manager && manager->gdsConfiguration());
        QzenPkiStoreManager* store = QzenPkiStoreManager::instance()->gdsStores().value(0);
        QVERIFY(store);

        // A fresh key pair, used for the certificate and written next to it, so the two files put
        // into the store belong together.
        UaPkiRsaKey key(2048);
        UaPkiDistinguishedName name;
        name.commonName = "Kestrova From GDS";
        name.organization = "Kestrova Tests";
        UaPkiExtensionInfo extensions;
        extensions.uri = "urn:kestrova:fromgds";
        extensions.validTime = 86400;
        const UaPkiCertificate certificate(extensions, name, key, false, UaPkiCertificate::Signature_Sha256);
        // Overwrites the store's own files, which is the state an update leaves behind before it
        // is announced. A result of 0 means the file was written.
        QCOMPARE(certificate.toDERFile(UaString(store->certificateFile().toUtf8().constData())), 0);
        QCOMPARE(key.toPEMFile(UaString(store->privateKeyFile().toUtf8().constData()), nullptr), 0);
        // The files are new, but the store still holds the certificate it loaded earlier. This
        // makes sure the match further down comes from a reload.
        QVERIFY(thumbprint(store->certificate()) != thumbprint(certificate));

        QzenGdsConfiguration* gds = manager->gdsConfiguration();
        // The announcement comes from another thread, while the polling below keeps handling
        // events on the GUI thread so the window can react there.
        std::unique_ptr<QThread> worker(QThread::create([gds] { gds->certificateUpdated(); }));
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(thumbprint(store->certificate()) == thumbprint(certificate), 30000);
        // The thread has to end before its object is destroyed, as Qt stops the program when a
        // running QThread is deleted.
        QVERIFY(worker->wait(30000));
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(scripted.asked().isEmpty());
    }

    void untrustedServerIsTrustedInTheValidationDialog()
    {
        // A server with a certificate of its own that nobody trusts yet.
        QTemporaryDir pki;
        std::string error;
        // A PKI folder of its own gives this server a certificate the application has not seen.
        // The folder is declared before the server and so is removed only after the server has
        // gone.
        auto server = TestServer::start({"--pki", pki.path().toStdString()}, &error);
        QVERIFY2(server, error.c_str());
        ScriptedQuestions scripted;
        int asked = 0;
        scripted.answerDialog(
            [&asked](QDialog* dialog) {
                ++asked;
                auto* trust = dialog->findChild<QPushButton*>(QStringLiteral("pushButton_trustServerCertificate"));
                // When the trust button is missing or disabled the dialog is rejected, so the test
                // fails at the connection check instead of clicking something that is not there.
                if (!trust || !trust->isEnabled())
                    return int(QDialog::Rejected);
                trust->click();
                return int(QDialog::Accepted);
            },
            QStringLiteral("Certificate Validation"));
        QzenKestrova window;
        window.handleCommandLine({QString::fromStdString(server->endpointUrl())});
        auto* node = window.projectModel()->findServer(window.projectServerIds().first());
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() == QzenConnected, 60000);
        QCOMPARE(asked, 1);
        QCOMPARE(scripted.pending(), 0);
        const QStringList trusted = QDir(QzenPkiStoreManager::instance()->pkiPath() + QStringLiteral("/trusted/certs"))
                                        .entryList({QStringLiteral("*.der")});
        // One certificate was trusted before this test, and the dialog has added the second. A
        // count of 1 would mean that the server was let in for this connection only.
        QCOMPARE(trusted.size(), 2);

        // The next connect asks nothing.
        window.setWindowModified(false);
        // The node is removed and the same address is added again, so the second connect starts
        // from the stored trust and not from anything the old node remembered.
        window.sltServerRemove(node);
        window.handleCommandLine({QString::fromStdString(server->endpointUrl())});
        node = window.projectModel()->findServer(window.projectServerIds().first());
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() == QzenConnected, 60000);
        // The scripted answer was used up by the first connect. The count still being 1 shows that
        // the dialog did not come up a second time.
        QCOMPARE(asked, 1);
        window.setWindowModified(false);
    }

private:
    // Shared by the tests and empty until initTestCase() has run. A test that pauses it has to
    // resume it, since the tests after it connect to the same server.
    std::unique_ptr<TestServer> m_server;
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// file has to be included here, after the class.
KESTROVA_GUI_TEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
