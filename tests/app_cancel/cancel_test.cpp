// Every question and dialog of the application that can be cancelled, answered with Cancel: the
// files below the home folder, the user settings, the settings model, the project (servers, their
// status, settings and retry timers), the window's title, state and remembered files are as before.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"
#include "serverfixture.h"
#include "testserver.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzenserverproperties.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzenkestrova.h"

#include <app/qzencertificatedialog.h>
#include <app/qzencertificatemanager.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenusersettings.h>
#include <uawidgets/qzencertificatemodel.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzenuastring.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QListWidget>
#include <QScopeGuard>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <memory>

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// In milliseconds, so 30 s. It is the upper limit for the QTRY macros, which go on as soon as
// their condition holds, so a large value costs time only when a test fails.
const int kWait = 30000;

// A window's layout is saved whenever a dialog closes; it is no setting of the user's.
bool isLayoutKey(const QString& key)
{
    // Only the end of the key counts and case is ignored: "MainWindow/Geometry" and "geometry" are
    // both skipped, while a key such as "geometryVersion" is still compared.
    return key.endsWith(QLatin1String("geometry"), Qt::CaseInsensitive);
}

// A template because it is used both with a plain QSettings on one ini file and with the
// application's QzenSettings. The type needs no more than allKeys() and value().
template <class Settings>
QStringList settingsLines(const Settings& settings)
{
    QStringList lines;
    for (const QString& key : settings.allKeys()) {
        // Each value is written as text and again as the hex of its bytes, so binary values whose
        // text looks alike still differ. A value "ab" under the key "k" gives "k=ab6162".
        if (!isLayoutKey(key))
            lines << key + QLatin1Char('=') + settings.value(key).toString()
                    + QString::fromLatin1(settings.value(key).toByteArray().toHex());
    }
    return lines;
}

// Everything the user could lose or find changed.
QStringList snapshot(QzenKestrova* window)
{
    QStringList lines;
    const QString home = QDir::homePath();
    // Hidden is needed because Qt leaves out dot files and dot folders otherwise, and settings
    // often live in such folders. Subdirectories makes the search cover the whole tree below the
    // home folder.
    QDirIterator files(home, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    QStringList paths;
    while (files.hasNext())
        paths << files.next();
    // QDirIterator promises no order, while the callers compare two snapshots as ordered lists.
    // Without sorting, an unchanged folder could look changed.
    paths.sort();
    for (const QString& path : paths) {
        const QString name = path.mid(home.size());
        // Settings files are compared key by key instead of byte by byte. This lets
        // settingsLines() drop the layout keys, which a raw comparison would report after a dialog
        // closes, and it ignores the order of the lines in the file.
        if (path.endsWith(QLatin1String(".ini")) || path.endsWith(QLatin1String(".conf"))) {
            lines << QStringLiteral("file %1:").arg(name);
            const QSettings file(path, QSettings::IniFormat);
            lines << settingsLines(file);
            continue;
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        // The whole content goes into one line, so a single changed byte changes that line, and a
        // created or deleted file adds or removes one.
        lines << QStringLiteral("file %1 %2").arg(name, QString::fromLatin1(file.readAll().toHex()));
    }
    // The user settings are also read through the application's own class, so the comparison does
    // not depend only on which settings files the search above found.
    const QzenSettings user;
    lines << QStringLiteral("user settings:") << settingsLines(user);
    // A null window limits the result to files and user settings; everything below reads the
    // window.
    if (!window)
        return lines;
    // arg() fills the lowest marker left: the modified flag takes %1, the four strings of the next
    // call take %2 to %5, and the number of tabs takes %6. The central widget has to be a
    // QTabWidget for this.
    lines << QStringLiteral("window modified=%1 title=%2 project=%3 last project=%4 last log=%5 tabs=%6")
                 .arg(window->isWindowModified())
                 .arg(window->windowTitle(), window->currentProjectFile(), window->lastFiles().projectFile,
                     window->lastFiles().logFile)
                 .arg(qobject_cast<QTabWidget*>(window->centralWidget())->count());
    QzenSettingsModel* settings = window->settingsModel();
    // Column 0 holds the key and the value is fetched by that key, so the lines show what the
    // model returns to its users and not what a view displays.
    for (int row = 0; row < settings->rowCount(); ++row) {
        const QString key = settings->index(row, 0).data().toString();
        lines << QStringLiteral("setting %1=%2").arg(key, settings->value(key).toString());
    }
    QzenProjectModel* project = window->projectModel();
    // Relies on the children of the servers node being QzenProjectNodeServer objects, since the
    // cast result is used directly.
    for (QzenProjectNode* node : project->serversNode()->childNodes()) {
        auto* server = qobject_cast<QzenProjectNodeServer*>(node);
        const QzenDiscoverySetting setting = server->discoverySetting();
        // The status and the pending retry are recorded along with the stored setting. A cancelled
        // question that disconnects a server or drops its retry timer therefore changes this line,
        // even if the project's data stay the same.
        lines << QStringLiteral("server %1 status=%2 retry=%3 user=%4 password=%5 token=%6")
                     .arg(setting.displayName)
                     .arg(int(server->connectionStatus()))
                     .arg(server->isRetryPending())
                     .arg(setting.userName, setting.password)
                     .arg(int(setting.userTokenType));
    }
    for (QzenProjectNode* node : project->documentsNode()->childNodes())
        lines << QStringLiteral("document %1").arg(node->name());
    return lines;
}

// What the two steps of a row share. The window and the scripted questions belong to the test
// function and the server comes from the window's project model, so those are plain pointers. The
// dialogs in the unique_ptrs belong to the context and live until the test function ends, past the
// second snapshot.
struct Context {
    QzenKestrova* window = nullptr;
    ScriptedQuestions* scripted = nullptr;
    std::string serverUrl;
    QzenProjectNodeServer* server = nullptr;
    std::unique_ptr<QzenCertificateManager> certificates;
    std::unique_ptr<QzenNewCertificateDlg> newCertificate;
    std::unique_ptr<QzenCertificateDialog> certificateDialog;
    // What a row's own object holds (a dialog's lists), compared like the rest.
    std::function<QStringList()> probe;
    // Undoes what prepare changed outside the window, such as a moved file. The test runs it on
    // every way out, failures included, because later rows use the same folders.
    std::function<void()> restore;
};

// One case of the table. prepare runs before the first snapshot, so whatever it changes counts as
// the starting state; cancel runs between the two snapshots and must leave no trace. A new row has
// to put all its setup into prepare.
struct Row {
    const char* name; // the question and the answer
    std::function<void(Context&)> prepare;
    std::function<void(Context&)> cancel;
};

QzenDiscoverySetting testServerSetting(const Context& context, const QString& name, const QString& url = QString())
{
    // The setting uses no security, neither a policy nor a message security mode. Only the retry
    // fixture passes its own url; the other callers leave it null.
    QzenDiscoverySetting setting = kestrova::test::serverSetting(
        context.serverUrl, kestrova::test::PolicyNone, OpcUa_MessageSecurityMode_None, url);
    setting.displayName = name;
    return setting;
}

// A project with a server that waits to retry its automatic connect (nobody listens on its port)
// and unsaved changes.
void modifiedProjectWithRetryingServer(Context& context)
{
    // Set before the server is added and connected. The retry must still be pending at both
    // snapshots, because each of them records isRetryPending() and the connection status.
    context.window->settingsModel()->setValue(QStringLiteral("General.WatchdogTime"), 3600000);
    const QString closed = QStringLiteral("opc.tcp://127.0.0.1:%1").arg(TestServer::freePort());
    context.server =
        context.window->projectModel()->addServer(testServerSetting(context, QStringLiteral("Retrying"), closed));
    context.server->connectServer(true);
    // On a timeout this macro returns from this helper only, not from the test. The test function
    // therefore checks currentTestFailed() after prepare, and does the same after cancel.
    QTRY_VERIFY_WITH_TIMEOUT(context.server->isRetryPending(), kWait);
    context.window->setProjectModified();
}

// A project with the test server (not connected) as current node and unsaved changes.
void modifiedProject(Context& context)
{
    context.server =
        context.window->projectModel()->addServer(testServerSetting(context, QStringLiteral("Test Server")));
    // The window's slots for server properties and change of user take no server as argument, so
    // the server is made the current node for them.
    context.window->projectView()->setCurrentIndex(context.window->projectModel()->nodeIndex(context.server));
    context.window->setProjectModified();
}

// The answer for dialogs in which nothing is edited: it leaves the dialog alone and returns the
// result code that the scripted dialog is to end with.
int rejected(QDialog*)
{
    return int(QDialog::Rejected);
}

// The own store's folders.
QzenCertificateStoreInfo ownStore()
{
    // The folder names have to match the store on disk: several rows look for testserver.der in
    // trusted/certs below the same pkiPath().
    const QString pki = QzenPkiStoreManager::instance()->pkiPath();
    QzenCertificateStoreInfo info;
    info.trustedCertificateFolder = pki + QStringLiteral("/trusted/certs");
    info.trustedCrlFolder = pki + QStringLiteral("/trusted/crl");
    info.issuerCertificateFolder = pki + QStringLiteral("/issuers/certs");
    info.issuerCrlFolder = pki + QStringLiteral("/issuers/crl");
    info.rejectedFolder = pki + QStringLiteral("/rejected");
    info.certificateFile = QzenPkiStoreManager::instance()->certificateFile();
    info.privateKeyFile = QzenPkiStoreManager::instance()->privateKeyFile();
    return info;
}

void certificateManager(Context& context)
{
    // Kept in the context and not in a local variable, because the row's cancel step and the
    // second snapshot still come after this function returns.
    context.certificates = std::make_unique<QzenCertificateManager>(ownStore());
}

void waitUntilIdle(Context& context)
{
    // Both conditions are needed. Right after connectServer() the status alone may not show that a
    // connect is under way, but the queued answer is still pending then. Once the answer is taken,
    // the status tells when the connect has come to its end.
    QTRY_VERIFY_WITH_TIMEOUT(context.scripted->pending() == 0 && context.server->connectionStatus() != QzenConnecting,
        kWait);
}

// The table is built before main() runs, but its functions are only stored then and called later
// by the test. In each row the answers are queued before the action starts, since the question may
// come up inside that very call and has to find its answer waiting.
const Row kRows[] = {
    // Main window
    {"close window: Unsaved changes, Cancel", modifiedProjectWithRetryingServer,
        [](Context& c) {
            // The server of this row is waiting for its retry, so the row also shows that a
            // refused close leaves the timer running. A window that shut down its connections
            // before asking would change the "retry=" part of the server's line.
            c.scripted->answerMessage(QMessageBox::Cancel, QStringLiteral("Unsaved changes"));
            c.window->close();
        }},
    {"new project: Unsaved changes, Cancel", modifiedProjectWithRetryingServer,
        [](Context& c) {
            c.scripted->answerMessage(QMessageBox::Cancel, QStringLiteral("Unsaved changes"));
            c.window->sltFileNew();
        }},
    {"new project: Unsaved changes, Yes, then Save Project cancelled", modifiedProject,
        [](Context& c) {
            // Two questions follow each other here, so two answers are queued in the order in
            // which they come up. The empty file list stands for a cancelled file dialog. Yes
            // alone must not clear the project when the save it asked for did not take place.
            c.scripted->answerMessage(QMessageBox::Yes, QStringLiteral("Unsaved changes"));
            c.scripted->answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Project"));
            c.window->sltFileNew();
        }},
    {"open project: Unsaved changes, Cancel", modifiedProject,
        [](Context& c) {
            c.scripted->answerMessage(QMessageBox::Cancel, QStringLiteral("Unsaved changes"));
            c.window->sltFileOpen();
        }},
    {"open project: Unsaved changes, Yes, then Save Project cancelled", modifiedProject,
        [](Context& c) {
            c.scripted->answerMessage(QMessageBox::Yes, QStringLiteral("Unsaved changes"));
            // The same chain as for a new project. No answer for Open Project is queued, because
            // the cancelled save has to end the action before that dialog.
            c.scripted->answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Project"));
            c.window->sltFileOpen();
        }},
    {"open project: Open Project cancelled", [](Context&) {},
        [](Context& c) {
            // Nothing is prepared, so the project has no unsaved changes and the file dialog is
            // the only question expected.
            c.scripted->answerFiles(QzenQuestions::OpenFile, {}, QStringLiteral("Open Project"));
            c.window->sltFileOpen();
        }},
    {"save project: Save Project cancelled", modifiedProject,
        [](Context& c) {
            // The project of the fixture has no file yet, so plain Save has to ask for a name just
            // as Save As does.
            c.scripted->answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Project"));
            c.window->sltFileSave();
        }},
    {"save project as: Save Project cancelled", modifiedProject,
        [](Context& c) {
            c.scripted->answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Project"));
            c.window->sltFileSaveAs();
        }},
    {"save log: Save Log As cancelled", [](Context&) {},
        [](Context& c) {
            c.scripted->answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Log As"));
            c.window->sltLogSave();
        }},
    {"add server: Server Settings edited, Cancel", [](Context&) {},
        [](Context& c) {
            c.scripted->answerDialog(
                [](QDialog* d) {
                    // The name is edited before the dialog is rejected, so that a change written
                    // through too early would be seen. With a plain reject there would be nothing
                    // to leak.
                    static_cast<QzenServerProperties*>(d)->nameEdit()->setText(QStringLiteral("Edited"));
                    return int(QDialog::Rejected);
                },
                QStringLiteral("QzenServerProperties"));
            c.window->sltServerAdd();
        }},
    {"server properties: edited, Cancel", modifiedProject,
        [](Context& c) {
            c.scripted->answerDialog(
                [](QDialog* d) {
                    // Here the edited server is already in the project. If the new name got
                    // through, the report would hold a "- server Test Server" line and a "+ server
                    // Edited" line.
                    static_cast<QzenServerProperties*>(d)->nameEdit()->setText(QStringLiteral("Edited"));
                    return int(QDialog::Rejected);
                },
                QStringLiteral("QzenServerProperties"));
            c.window->sltServerProperties();
        }},
    {"change user: Cancel", modifiedProject,
        [](Context& c) {
            c.scripted->answerDialog(rejected, QStringLiteral("QzenServerProperties"));
            c.window->sltServerChangeUser();
        }},
    {"add document: Cancel", [](Context&) {},
        [](Context& c) {
            c.scripted->answerDialog(rejected, QStringLiteral("QzenDocumentDialog"));
            c.window->sltDocumentAdd();
        }},
    {"configure: a value edited, Cancel", [](Context&) {},
        [](Context& c) {
            c.scripted->answerDialog(
                [](QDialog* d) {
                    // The edit goes straight into the model of the dialog's table, with the key in
                    // column 0 and the value in column 1. If it reached the real settings, the
                    // second snapshot would hold "setting General.CallTimeout=1234".
                    QAbstractItemModel* model = d->findChild<QTableView*>()->model();
                    for (int r = 0; r < model->rowCount(); ++r) {
                        if (model->index(r, 0).data().toString() == QLatin1String("General.CallTimeout"))
                            model->setData(model->index(r, 1), 1234);
                    }
                    return int(QDialog::Rejected);
                },
                QStringLiteral("QzenConfigurationDlg"));
            c.window->sltSettingsConfigure();
        }},
    {"custom node id: Cancel", modifiedProject,
        [](Context& c) {
            c.scripted->answerDialog(rejected, QStringLiteral("QzenCustomNodeIdDialog"));
            // Arbitrary start values for the two output arguments. A cancelled dialog must return
            // false and leave both as they were, which the snapshot cannot see, so this row checks
            // them itself.
            unsigned int id = 77;
            UaNodeId nodeId(42, 3);
            const bool accepted = c.window->askCustomNodeId(QStringLiteral("Pick"), &id, &nodeId);
            QVERIFY(!accepted);
            QCOMPARE(id, 77u);
            QCOMPARE(nodeId, UaNodeId(42, 3));
        }},
    // Connects
    {"connect: server certificate dialog, Cancel",
        [](Context& c) {
            // The server's certificate is not trusted for this row.
            const QString trusted =
                QzenPkiStoreManager::instance()->pkiPath() + QStringLiteral("/trusted/certs/testserver.der");
            // Shared because std::function needs a copyable lambda and QTemporaryDir cannot be
            // copied. The lambda's copy also keeps the folder alive: it is removed with its last
            // owner, and the certificate in it would be lost before it could be moved back.
            auto away = std::make_shared<QTemporaryDir>();
            QVERIFY(QFile::rename(trusted, away->filePath(QStringLiteral("testserver.der"))));
            // Set only after the move has succeeded, since a failed QVERIFY leaves the function
            // before this line. The certificate is away in both snapshots, so the move itself is
            // no difference.
            c.restore = [trusted, away] { QFile::rename(away->filePath(QStringLiteral("testserver.der")), trusted); };
            c.server = c.window->projectModel()->addServer(testServerSetting(c, QStringLiteral("Untrusted")));
        },
        [](Context& c) {
            c.scripted->answerDialog(rejected, QStringLiteral("QzenCertificateDialog"));
            // The connect goes on after this call, so the row waits for its end. A snapshot taken
            // while the server is still connecting would differ from the first one in its status.
            c.server->connectServer(false);
            waitUntilIdle(c);
        }},
    {"connect: Enter user credentials, Cancel",
        [](Context& c) {
            QzenDiscoverySetting setting = testServerSetting(c, QStringLiteral("User"));
            // The setting names a user but is given no password here, which is why the connect has
            // to ask for the credentials.
            setting.userTokenType = OpcUa_UserTokenType_UserName;
            setting.userName = QStringLiteral("user1");
            c.server = c.window->projectModel()->addServer(setting);
        },
        [](Context& c) {
            c.scripted->answerDialog(rejected, QStringLiteral("Enter user credentials"));
            c.server->connectServer(false);
            waitUntilIdle(c);
        }},
    {"connected server, change user: Cancel",
        [](Context& c) {
            modifiedProject(c);
            c.server->connectServer(false);
            // The first snapshot must see the server connected. The cancelled change of user then
            // has to leave that connection in place, as the status is part of the server's line.
            QTRY_COMPARE_WITH_TIMEOUT(c.server->connectionStatus(), QzenConnected, kWait);
        },
        [](Context& c) {
            c.scripted->answerDialog(rejected, QStringLiteral("QzenServerProperties"));
            c.window->sltServerChangeUser();
        }},
    {"connected server, change user to a user name: Enter user credentials, Cancel",
        [](Context& c) {
            // The choices the accepted first dialog keeps, as they were stored before.
            QzenSettings settings;
            // Written during prepare so that the first snapshot already contains these keys. The
            // accepted dialog stores them again, and keys that appeared only then would be
            // reported as changes.
            settings.setValue(QStringLiteral("EditServerProperties/ConnectAutomatically"), false);
            settings.setValue(QStringLiteral("EditServerProperties/CertificateFilePath"), QString());
            settings.setValue(QStringLiteral("EditServerProperties/PrivateKeyFilePath"), QString());
            modifiedProject(c);
            c.server->connectServer(false);
            QTRY_COMPARE_WITH_TIMEOUT(c.server->connectionStatus(), QzenConnected, kWait);
        },
        [](Context& c) {
            // Three answers in a fixed order: the properties dialog is accepted with a new user
            // name, the credentials dialog that follows is cancelled, and the message about the
            // failed change is closed. The server must keep its connection, its old token type and
            // its old user.
            c.scripted->answerDialog(
                [](QDialog* d) {
                    QzenEndpointSettingsWidget* endpoint = static_cast<QzenServerProperties*>(d)->endpointSettings();
                    endpoint->setUserTokenType(OpcUa_UserTokenType_UserName);
                    endpoint->setUserName(QStringLiteral("user1"));
                    endpoint->setStorePassword(false);
                    return int(QDialog::Accepted);
                },
                QStringLiteral("QzenServerProperties"));
            c.scripted->answerDialog(rejected, QStringLiteral("Enter user credentials"));
            // The failure the main window reports for a change of user that did not happen.
            c.scripted->answerMessage(QMessageBox::Ok, QStringLiteral("Change User"));
            c.window->sltServerChangeUser();
        }},
    // Certificates
    {"certificate manager: Delete Certificate, Cancel",
        [](Context& c) {
            certificateManager(c);
            // The test server's certificate (the own one is never offered for deletion).
            auto* view = c.certificates->findChild<QTreeView*>(QStringLiteral("treeView_trustedCerts"));
            // The rows are searched through the view's own model, because setCurrentIndex()
            // accepts only indexes of that model, whatever models may lie beneath it.
            QAbstractItemModel* model = view->model();
            for (int r = 0; r < model->rowCount(); ++r) {
                if (model->index(r, QzenCertificateModel::FilenameColumn).data().toString().endsWith(
                        QLatin1String("testserver.der")))
                    view->setCurrentIndex(model->index(r, 0));
            }
            // Without a current row the delete slot would have no certificate to ask about, so a
            // missing test certificate is reported here, at its cause.
            QVERIFY(view->currentIndex().isValid());
        },
        [](Context& c) {
            c.scripted->answerMessage(QMessageBox::Cancel, QStringLiteral("Delete Certificate"));
            c.certificates->sltDeleteCertificateTrusted();
        }},
    {"certificate manager: new certificate dialog, Cancel", certificateManager,
        [](Context& c) {
            c.scripted->answerDialog(rejected, QStringLiteral("New Application Instance Certificate"));
            c.certificates->sltCreateNewCertificate();
        }},
    {"certificate manager: copy certificate, Cancel", certificateManager,
        [](Context& c) {
            // No title is given for this question, unlike in the other rows with a file dialog.
            c.scripted->answerFiles(QzenQuestions::SaveFile, {});
            c.certificates->sltCopyCertificateTo();
        }},
    {"certificate manager: Save CSR, Cancel", certificateManager,
        [](Context& c) {
            c.scripted->answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save CSR"));
            c.certificates->sltCreateCSR();
        }},
    {"certificate dialog: Save Certificate, Cancel",
        [](Context& c) {
            QFile file(QzenPkiStoreManager::instance()->pkiPath() + QStringLiteral("/trusted/certs/testserver.der"));
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray der = file.readAll();
            // The dialog is built directly from the certificate file and a status code, so this
            // row needs no connection.
            c.certificateDialog = std::make_unique<QzenCertificateDialog>(QStringLiteral("Test Server"),
                UaByteString(der.size(), reinterpret_cast<const OpcUa_Byte*>(der.constData())),
                UaStatusCode(OpcUa_BadCertificateUntrusted));
            auto* chain = c.certificateDialog->findChild<QTreeView*>(QStringLiteral("treeView_certificateChain"));
            QVERIFY(chain->model()->rowCount() > 0);
            // The slot saves the certificate selected in the chain, so one has to be current
            // first. The check above makes sure that row 0 exists.
            chain->setCurrentIndex(chain->model()->index(0, 0));
        },
        [](Context& c) {
            c.scripted->answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Certificate"));
            // Called by name through the meta-object. invokeMethod() returns false if no such slot
            // exists, so renaming the slot fails the test instead of skipping the action.
            QVERIFY(QMetaObject::invokeMethod(c.certificateDialog.get(), "sltSaveChainCert"));
        }},
    {"new certificate dialog: Add DNS Name, Cancel",
        [](Context& c) {
            c.newCertificate = std::make_unique<QzenNewCertificateDlg>();
            QzenNewCertificateDlg* dialog = c.newCertificate.get();
            // The snapshot knows nothing of this dialog, so the probe lists the entries of all its
            // list widgets, each with the name of its list. It holds a plain pointer and is valid
            // as long as the context keeps the dialog.
            c.probe = [dialog] {
                QStringList items;
                for (QListWidget* list : dialog->findChildren<QListWidget*>())
                    for (int i = 0; i < list->count(); ++i)
                        items << list->objectName() + QLatin1Char(' ') + list->item(i)->text();
                return items;
            };
        },
        [](Context& c) {
            // The text is typed but the dialog is not accepted (false). If the slot looked only at
            // the text, "typed.example" would appear in the probe's second result.
            c.scripted->answerText(QStringLiteral("typed.example"), false, QStringLiteral("Add DNS Name"));
            QVERIFY(QMetaObject::invokeMethod(c.newCertificate.get(), "sltAddDNS"));
        }},
    {"new certificate dialog: Add IP Address, Cancel",
        [](Context& c) {
            c.newCertificate = std::make_unique<QzenNewCertificateDlg>();
            QzenNewCertificateDlg* dialog = c.newCertificate.get();
            c.probe = [dialog] {
                QStringList items;
                for (QListWidget* list : dialog->findChildren<QListWidget*>())
                    for (int i = 0; i < list->count(); ++i)
                        items << list->objectName() + QLatin1Char(' ') + list->item(i)->text();
                return items;
            };
        },
        [](Context& c) {
            // The same check as for the DNS name, with an address that would show up as a new list
            // entry.
            c.scripted->answerText(QStringLiteral("10.1.2.3"), false, QStringLiteral("Add IP Address"));
            QVERIFY(QMetaObject::invokeMethod(c.newCertificate.get(), "sltAddIP"));
        }},
};

} // namespace

// One table-driven test for the cancelled questions and two tests with their own flow. Each test
// function builds a new window and a new set of scripted answers, while the server and the home
// folder are shared, so a test that moves or writes files must leave them usable for the next.
class CancelTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        std::string error;
        // A null result means that the server did not start, with the reason in error. Qt Test
        // then skips the test functions but still runs cleanupTestCase(), so m_server is null
        // there in that case.
        m_server = kestrova::test::startTrustedServer(&error);
        QVERIFY2(m_server, error.c_str());
    }

    void cleanupTestCase() { kestrova::test::stopTrustedServer(m_server); }

    void cancelLeavesEverythingAsItWas_data()
    {
        // The column carries the index into kRows, since a Row itself could not be passed as test
        // data without being registered as a meta type. The row's name becomes the tag by which a
        // single case can be run.
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof(kRows) / sizeof(kRows[0])); ++i)
            QTest::newRow(kRows[i].name) << i;
    }

    void cancelLeavesEverythingAsItWas()
    {
        QFETCH(int, index);
        const Row& row = kRows[index];
        // The order of these locals matters, because they are destroyed in reverse: first the
        // guard below, which still needs the context, then the context with its dialogs, then the
        // window, and last the scripted answers.
        ScriptedQuestions scripted;
        QzenKestrova window;
        Context context;
        context.window = &window;
        context.scripted = &scripted;
        context.serverUrl = m_server->endpointUrl();
        // The guard looks at context.restore only when it runs, so it can be set up here, before
        // prepare has had the chance to fill it in.
        const auto restore = qScopeGuard([&context] {
            if (context.restore)
                context.restore();
        });
        row.prepare(context);
        if (QTest::currentTestFailed())
            return;
        // An answer left over from prepare could be taken by the question under test and hide what
        // that row really does.
        QCOMPARE(scripted.pending(), 0);
        const QStringList before = snapshot(&window);
        const QStringList probeBefore = context.probe ? context.probe() : QStringList();

        row.cancel(context);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(scripted.pending(), 0);
        // An action that asks nothing would change nothing either and pass without testing
        // anything, so at least one question must have come up.
        QVERIFY(!scripted.asked().isEmpty());

        const QStringList after = snapshot(&window);
        QStringList changes;
        // The lists of removed and added lines serve the message: a setting changed from 1 to 2
        // gives one "- " line and one "+ " line.
        for (const QString& line : before)
            if (!after.contains(line))
                changes << QStringLiteral("- ") + line;
        for (const QString& line : after)
            if (!before.contains(line))
                changes << QStringLiteral("+ ") + line;
        // The lists are also compared directly, since contains() misses a changed order or number
        // of equal lines. In that case the test fails with an empty message.
        QVERIFY2(changes.isEmpty() && after == before, qPrintable(changes.join(QLatin1Char('\n'))));
        if (context.probe)
            QCOMPARE(context.probe(), probeBefore);
    }

    // A look writes nothing: the configuration dialog opened, every value's editor opened in turn
    // and OK pressed without an edit leaves the settings file, bit for bit, and the settings as
    // they were.
    void configureOkWithoutEditsWritesNothing()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        // Reads the raw text of the settings file, which shows rewritten or reordered lines that a
        // comparison by key would miss. The key is the part before "="; a line without one, such
        // as a group header, is kept. A file that does not exist yet gives an empty list.
        const auto fileLines = [] {
            QStringList lines;
            QFile file(QzenSettings().fileName());
            if (file.open(QIODevice::ReadOnly))
                for (const QByteArray& line : file.readAll().split('\n'))
                    if (!isLayoutKey(QString::fromUtf8(line.left(line.indexOf('=')))))
                        lines << QString::fromUtf8(line);
            return lines;
        };
        // The type name is part of each line because an editor may hand back the same text as
        // another type. A number 5 turned into the string "5" would look equal without it.
        const auto typedSettings = [&window] {
            QStringList lines;
            QzenSettingsModel* settings = window.settingsModel();
            for (int row = 0; row < settings->rowCount(); ++row) {
                const QString key = settings->index(row, 0).data().toString();
                const QVariant value = settings->value(key);
                lines << QStringLiteral("%1=%2 %3").arg(key, value.toString(), QLatin1String(value.typeName()));
            }
            return lines;
        };
        const QStringList fileBefore = fileLines();
        const QStringList settingsBefore = typedSettings();
        const QStringList before = snapshot(&window);
        int opened = 0;
        scripted.answerDialog(
            [&opened](QDialog* d) {
                // The dialog is really shown and activated so that the view can open its editors.
                // If it does not become active, the handler rejects it, opened stays 0 and the
                // count check below fails.
                d->show();
                QApplication::setActiveWindow(d);
                if (!QTest::qWaitForWindowActive(d))
                    return int(QDialog::Rejected);
                auto* view = d->findChild<QTableView*>();
                for (int r = 0; r < view->model()->rowCount(); ++r) {
                    // Moving to the value column of the next row is what opens that row's editor
                    // and leaves the previous one. indexWidget() returns the open editor or null,
                    // so each row adds 1 or 0 to the count.
                    view->setCurrentIndex(view->model()->index(r, 1));
                    opened += view->indexWidget(view->model()->index(r, 1)) != nullptr;
                }
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenConfigurationDlg"));
        window.sltSettingsConfigure();
        QCOMPARE(scripted.pending(), 0);
        // Guards against an empty pass: if the editors stopped opening on a move of the current
        // cell, nothing would be written and the comparisons below would prove nothing.
        QVERIFY2(opened > 50, qPrintable(QString::number(opened)));
        QCOMPARE(typedSettings(), settingsBefore);
        const QStringList after = snapshot(&window);
        QStringList changes;
        for (const QString& line : after)
            if (!before.contains(line))
                changes << QStringLiteral("+ ") + line;
        for (const QString& line : before)
            if (!after.contains(line))
                changes << QStringLiteral("- ") + line;
        QVERIFY2(changes.isEmpty() && after == before, qPrintable(changes.join(QLatin1Char('\n'))));
        QCOMPARE(fileLines(), fileBefore);
    }

    // The add form is kept between uses. Cancel sets it back to what it showed when opened, so the
    // next use starts there; an accepted use is where the next one starts.
    void addServerCancelShowsTheFormAsBefore()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        // Turns what the form shows into a list of strings, so that two states can be compared at
        // once. The name has to stay first, because the check after the third use reads it with
        // first().
        const auto form = [](QzenServerProperties* dialog) {
            const QzenDiscoverySetting setting = dialog->serverConfig();
            QTreeView* tree = dialog->discoveryWidget()->treeView();
            return QStringList{setting.displayName, Qzen::toQString(setting.endpoint().EndpointUrl),
                Qzen::toQString(setting.endpoint().SecurityPolicyUri),
                QString::number(int(setting.endpoint().SecurityMode)), QString::number(setting.userTokenType),
                setting.userName, setting.sessionName, QString::number(setting.pkiStoreIndex),
                QString::number(dialog->isConnectAutomatically()),
                QString::number(dialog->findChild<QTabWidget*>()->currentIndex()),
                QString::number(dialog->discoveryWidget()->filterComboBox()->currentIndex()),
                tree->currentIndex().data().toString()};
        };
        // Changes the fields relative to their current state, so that each use differs from what
        // was shown. The tab switches between 0 and 1, and the filter moves on by one and wraps:
        // with 3 entries, index 2 goes to 0. The filter needs at least one entry for the modulo.
        const auto edit = [](QzenServerProperties* dialog, const QString& name) {
            auto* tabs = dialog->findChild<QTabWidget*>();
            tabs->setCurrentIndex(1 - tabs->currentIndex());
            QComboBox* filter = dialog->discoveryWidget()->filterComboBox();
            filter->setCurrentIndex((filter->currentIndex() + 1) % filter->count());
            dialog->nameEdit()->setText(name);
            QzenEndpointSettingsWidget* endpoint = dialog->endpointSettings();
            endpoint->setEndpointUrl(QStringLiteral("opc.tcp://127.0.0.1:4999/") + name);
            endpoint->setSessionName(name);
            endpoint->setUserTokenType(OpcUa_UserTokenType_UserName);
            endpoint->setUserName(name);
            dialog->connectAutomatically()->setChecked(!dialog->connectAutomatically()->isChecked());
        };
        QList<QStringList> opened;
        QList<QStringList> edited;
        // Opens the add form once and records it before and after the edit. The handler runs
        // during sltServerAdd(), so it can refer to the surrounding lists; name and answer are
        // copied into it.
        const auto use = [&](const QString& name, QDialog::DialogCode answer) {
            scripted.answerDialog(
                [&, name, answer](QDialog* d) {
                    auto* dialog = static_cast<QzenServerProperties*>(d);
                    opened << form(dialog);
                    edit(dialog, name);
                    // The edit above may have ticked the box. It is cleared for an accepted use so
                    // that the added server is not one that connects automatically.
                    if (answer == QDialog::Accepted)
                        dialog->connectAutomatically()->setChecked(false);
                    edited << form(dialog);
                    return int(answer);
                },
                QStringLiteral("QzenServerProperties"));
            window.sltServerAdd();
            // Checked before last() is used: if the dialog never came up, both lists could be
            // empty. The next line makes sure that the edit really changed the form, as otherwise
            // a reset could not be told from no reset.
            QCOMPARE(scripted.pending(), 0);
            QVERIFY(edited.last() != opened.last());
        };

        use(QStringLiteral("Cancelled"), QDialog::Rejected);
        use(QStringLiteral("Accepted"), QDialog::Accepted);
        // Use 0 was cancelled, so use 1 must have opened with the same form, with nothing left of
        // "Cancelled". Only use 1 was accepted, which makes one server in the project.
        QCOMPARE(opened.at(1), opened.at(0));
        QCOMPARE(window.projectModel()->serversNode()->childNodes().size(), 1);
        QCOMPARE(window.projectModel()->serversNode()->childNodes().first()->name(), QStringLiteral("Accepted"));
        use(QStringLiteral("Cancelled again"), QDialog::Rejected);
        // Use 2 starts from the accepted form and is cancelled. Use 3 must then open exactly like
        // use 2, so a cancel goes back to the last accepted state and not to the very first one.
        QCOMPARE(opened.at(2).first(), QStringLiteral("Accepted"));
        use(QStringLiteral("Last"), QDialog::Rejected);
        QCOMPARE(opened.at(3), opened.at(2));
        QCOMPARE(window.projectModel()->serversNode()->childNodes().size(), 1);
    }

private:
    // Started once in initTestCase() and shared by all rows, which only read its address and
    // connect to it.
    std::unique_ptr<TestServer> m_server;
};

// The test class is declared in a .cpp file, so its meta-object code has to be included here at
// the end; Qt Test finds the private slots through it.
KESTROVA_GUI_TEST_MAIN(CancelTest)
#include "cancel_test.moc"
