// The server properties dialog in its forms, the manual's window over our own help collection, and
// the bug report mail handed to a mailto handler.
#include "guitest.h"
#include <functional>
#include <limits>
#include "mainwindowsetup.h"
#include "testappinterface.h"
#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzenserverproperties.h"
#include "project/qzensettingsmodel.h"
#include "project/qzenuserpassworddlg.h"
#include "plugins/qzenplugindialog.h"
#include "plugins/qzenpluginmanager.h"
#include "shell/qzencustomnodeiddialog.h"
#include "shell/qzendocumentdialog.h"
#include "shell/qzenconfigurationdialog.h"
#include "shell/qzenupdatedialog.h"
#include "shell/qzenversiondialog.h"
#include "shell/qzenhelpviewer.h"
#include "shell/qzenhelpwindow.h"

#include <uabase/uabytestring.h>
#include <uabase/uatrace.h>
#include <opcua_memory.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzenuastring.h>
#include <app/qzenusersettings.h>
#include <app/qzencertificatemanagerdialog.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpassworddlg.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QWebFrame>
#include <QWebPage>
#include <QFile>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpEngineCore>
#include <QHelpLink>
#include <QRegularExpression>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QMenuBar>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTest>
#include <QUrlQuery>

using kestrova::test::ScriptedQuestions;

namespace {

QzenDiscoverySetting storedSetting()
{
    QzenDiscoverySetting setting;
    OpcUa_EndpointDescription endpoint;
    // The description is a plain C struct on the stack, so it holds garbage until it is
    // initialized. Without this call the attach calls and the final clear would work on wild
    // pointers.
    OpcUa_EndpointDescription_Initialize(&endpoint);
    // Attaching with a copy gives the description its own memory for the text, which the clear at
    // the end releases. That holds for each string attached in this function.
    OpcUa_String_AttachCopy(&endpoint.EndpointUrl, "opc.tcp://127.0.0.1:48400/stored");
    OpcUa_String_AttachCopy(&endpoint.SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
    endpoint.SecurityMode = OpcUa_MessageSecurityMode_None;
    OpcUa_String_AttachCopy(&endpoint.TransportProfileUri,
        "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
    endpoint.SecurityLevel = 3;
    OpcUa_String_AttachCopy(&endpoint.Server.ApplicationUri, "urn:stored:server");
    OpcUa_String_AttachCopy(&endpoint.Server.ApplicationName.Text, "Stored Server");
    // The count and the array belong together: the clear walks as many policies as the count says,
    // so both have to be changed in step.
    endpoint.NoOfUserIdentityTokens = 2;
    // The array comes from the stack's own allocator because the clear hands it back there. The
    // memory is raw, which is why the loop initializes each policy before filling it.
    endpoint.UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(
        OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy) * 2));
    for (int i = 0; i < 2; ++i) {
        OpcUa_UserTokenPolicy_Initialize(&endpoint.UserIdentityTokens[i]);
        // Index 0 becomes the anonymous policy and index 1 the user name policy, each with the
        // matching policy id on the next line.
        endpoint.UserIdentityTokens[i].TokenType = i == 0 ? OpcUa_UserTokenType_Anonymous : OpcUa_UserTokenType_UserName;
        OpcUa_String_AttachCopy(&endpoint.UserIdentityTokens[i].PolicyId, i == 0 ? "anonymous" : "username");
    }
    setting.setEndpointDescription(endpoint);
    // The local description is released right after the setting took it, while the tests go on
    // reading setting.endpoint(). The setting therefore has to hold a copy of its own.
    OpcUa_EndpointDescription_Clear(&endpoint);
    // The names are set after the description was handed over. Callers that want another display
    // name likewise assign it after their last setEndpointDescription call.
    setting.displayName = QStringLiteral("Stored");
    setting.sessionName = QStringLiteral("session one");
    // User name is the second of the two offered policies and has the number 1, which is also the
    // row index of the user name button in the identity checks further down.
    setting.userTokenType = OpcUa_UserTokenType_UserName;
    setting.userName = QStringLiteral("operator");
    setting.pkiStoreIndex = 0;
    return setting;
}

// The stored setting with another endpoint URL (the display name becomes the server's name).
QzenDiscoverySetting storedSettingAt(const char* url)
{
    QzenDiscoverySetting setting = storedSetting();
    OpcUa_EndpointDescription endpoint;
    OpcUa_EndpointDescription_Initialize(&endpoint);
    // The URL is changed on a deep copy that then goes back in through the setter. The same
    // initialize, copy, change, set and clear sequence is used wherever a test needs a different
    // endpoint.
    OpcUa_EndpointDescription_CopyTo(&setting.endpoint(), &endpoint);
    // The old URL is released before the new text is attached to the same field, otherwise its
    // memory would be lost.
    OpcUa_String_Clear(&endpoint.EndpointUrl);
    OpcUa_String_AttachCopy(&endpoint.EndpointUrl, url);
    setting.setEndpointDescription(endpoint);
    OpcUa_EndpointDescription_Clear(&endpoint);
    return setting;
}

// The body of a mailto URL, decoded.
QString mailBody(const QUrl& url)
{
    // Full decoding turns escapes such as %26 and %0A back into "&" and a line break, so the
    // result can be compared directly with the plain text of QzenBugReport::body().
    return QUrlQuery(url).queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
}

// Stands in for a mail program: registered as handler for the mailto scheme, it keeps each URL it
// is given so that a test can take the mail apart. It has to be a QObject because the desktop
// services call the handler through its meta-object.
class MailRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    // Found at run time by the text "open" given to setUrlHandler. A renamed slot or another
    // parameter type would still compile but would no longer receive the URL.
    void open(const QUrl& url) { urls << url; }
};

} // namespace

// Qt Test runs each private slot as one test function, and a slot ending in _data supplies the
// rows for the slot of the same name. Answers to questions and modal dialogs are queued in a
// ScriptedQuestions before the command that raises them, and pending() being 0 afterwards shows
// that each was used. The functions share the stored settings, so a test that depends on a stored
// value sets or removes it first.
class DialogsTest : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this once before the first test function, so the settings are arranged before
    // any dialog reads them.
    void initTestCase() { kestrova::test::useApplicationSettings(); }

    void okFollowsNameAndUrl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url");
        // The expected state of the OK button once both fields hold the row's values.
        QTest::addColumn<bool>("enabled");
        QTest::newRow("tcp") << "Plant" << "opc.tcp://host:4840" << true;
        // The scheme is compared without regard to case, and a host without a port is enough.
        QTest::newRow("scheme in capitals") << "Plant" << "OPC.TCP://h" << true;
        QTest::newRow("https") << "Plant" << "https://host/ua" << true;
        QTest::newRow("http") << "Plant" << "HTTP://host" << true;
        QTest::newRow("empty name") << "" << "opc.tcp://host:4840" << false;
        // Well formed, but with a scheme the form does not take. The next row has an accepted
        // scheme with nothing behind it, and the last has a host and port with no scheme.
        QTest::newRow("udp") << "Plant" << "opc.udp://host:4840" << false;
        QTest::newRow("scheme only") << "Plant" << "opc.tcp://" << false;
        QTest::newRow("no scheme") << "Plant" << "host:4840" << false;
    }

    void okFollowsNameAndUrl()
    {
        QFETCH(QString, name);
        QFETCH(QString, url);
        QFETCH(bool, enabled);
        // Starts from a setting whose name and URL are both valid. The check that OK is enabled
        // before the edits shows that a disabled button afterwards comes from the row's values and
        // not from the opening state.
        QzenServerProperties dialog(storedSetting(), QzenServerProperties::Edit, nullptr);
        QPushButton* ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
        QVERIFY(ok->isEnabled());
        dialog.nameEdit()->setText(name);
        dialog.endpointSettings()->setEndpointUrl(url);
        QCOMPARE(ok->isEnabled(), enabled);
    }

    // A double-clicked endpoint confirms the add form as OK would, so only when OK could: an
    // endpoint without name or with a URL the connect cannot use is not added.
    void activatedEndpointConfirmsOnlyWhatOkWould()
    {
        // Declared before the window, so the scripted answers are in place while the window is
        // constructed and, since locals are destroyed in reverse order, still there while it is
        // torn down. The other tests keep the same order.
        ScriptedQuestions scripted;
        QzenKestrova window;
        const struct {
            const char* name;
            const char* url;
            bool accepted;
        } cases[] = {
            {"Plant", "opc.udp://127.0.0.1:4840", false},
            {"", "opc.tcp://127.0.0.1:48400/stored", false},
            {"Plant", "opc.tcp://127.0.0.1:48400/stored", true},
        };
        for (const auto& c : cases) {
            // The URL goes in through the helper and the name afterwards, since the helper's
            // setEndpointDescription call also touches the display name.
            QzenDiscoverySetting setting = storedSettingAt(c.url);
            setting.displayName = QString::fromUtf8(c.name);
            QzenServerProperties dialog(&window);
            // Selecting fills the form without confirming it, so the OK button can be read for
            // exactly the content that the activation below then tries to accept.
            dialog.sltEndpointSelected(setting);
            QCOMPARE(dialog.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled(), c.accepted);
            dialog.sltEndpointActivated(setting);
            // A dialog that was not accepted still has the result 0, which is QDialog::Rejected.
            // The two refused cases therefore compare against Rejected although nothing closed the
            // form.
            QVERIFY2(dialog.result() == (c.accepted ? QDialog::Accepted : QDialog::Rejected), c.url);
            // No answer was queued, so this also holds for the refused cases: they are turned down
            // without a scripted reply.
            QCOMPARE(scripted.pending(), 0);
        }
    }

    void editForms()
    {
        // Each block below opens its own dialog on this constant or on a changed copy of it, so no
        // block depends on what an earlier form did.
        const QzenDiscoverySetting stored = storedSetting();
        {
            QzenServerProperties dialog(stored, QzenServerProperties::Edit, nullptr);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Server Settings - Stored"));
            QCOMPARE(dialog.objectName(), QStringLiteral("EditServerProperties"));
            QVERIFY(dialog.pkiCombo()->isEnabled());
            QVERIFY(!dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit_EndpointUrl"))->isReadOnly());
            // An unchanged form gives back the setting it was opened with.
            QzenDiscoverySetting back = dialog.serverConfig();
            QVERIFY(back == stored);
            QCOMPARE(back.userTokenTypes(), stored.userTokenTypes());
            // The security level has no field the test could fill in, so 3 coming back shows that
            // the form carries the rest of the stored description through.
            QCOMPARE(back.endpoint().SecurityLevel, OpcUa_Byte(3));
        }
        {
            QzenDiscoverySetting withHost = stored;
            // The discovery host is not carried through the edit form: "lds.example" goes in and
            // serverConfig() gives an empty host.
            withHost.discoveryHost = QStringLiteral("lds.example");
            QzenServerProperties dialog(withHost, QzenServerProperties::Edit, nullptr);
            QVERIFY(dialog.serverConfig().discoveryHost.isEmpty());
        }
        {
            // With a live connection the certificate store and the URL are locked. The first block
            // checks the opposite for the plain edit form, with the same two widgets.
            QzenServerProperties dialog(stored, QzenServerProperties::EditConnected, nullptr);
            QVERIFY(!dialog.pkiCombo()->isEnabled());
            QVERIFY(dialog.findChild<QLineEdit*>(QStringLiteral("lineEdit_EndpointUrl"))->isReadOnly());
        }
        {
            QzenServerProperties dialog(stored, QzenServerProperties::ChangeUser, nullptr);
            // A child of a window that was not shown reports isVisible() as false. Without this
            // call the two hidden checks would pass for any form and the last one would fail.
            dialog.show();
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Change User - Stored"));
            QVERIFY(!dialog.nameEdit()->isVisible());
            QVERIFY(!dialog.pkiCombo()->isVisible());
            QVERIFY(dialog.endpointSettings()->isVisible());
        }
        {
            // A store index beyond the entries selects "Default".
            QzenDiscoverySetting far = stored;
            // The combo falls back to row 0 for index 9, yet the configuration still has to give
            // 9. The selected row alone therefore cannot decide the store index that is handed
            // back.
            far.pkiStoreIndex = 9;
            QzenServerProperties dialog(far, QzenServerProperties::Edit, nullptr);
            QCOMPARE(dialog.pkiCombo()->currentIndex(), 0);
            QCOMPARE(dialog.pkiCombo()->currentText(), QStringLiteral("Default"));
            // Left there, OK gives back the stored index: a look changes nothing.
            QCOMPARE(dialog.serverConfig().pkiStoreIndex, 9);
            QVERIFY(dialog.serverConfig() == far);
        }
    }

    // Opening a stored server's properties and pressing OK keeps its security as stored, also a
    // policy this version does not list (a look never turns a secured connection into None).
    void aLookKeepsTheStoredSecurity_data()
    {
        QTest::addColumn<QString>("policy");
        // The numbers are the stack's enum values. Mode 1 is None, 2 is Sign and 3 is
        // SignAndEncrypt; token 0 is anonymous, 1 user name, 2 certificate and 3 issued token.
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("token");
        const QString none = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#None");
        QTest::newRow("None") << none << 1 << 1;
        QTest::newRow("Basic256Sha256, Sign") << QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256") << 2 << 1;
        QTest::newRow("Aes256Sha256RsaPss, SignAndEncrypt")
            << QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss") << 3 << 1;
        // The form cannot offer these two policies by name, so it has to keep the stored URI and
        // mode aside and return them as they came.
        QTest::newRow("unlisted, Sign") << QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#ECC_nistP256") << 2 << 1;
        QTest::newRow("unlisted, SignAndEncrypt") << QStringLiteral("http://example.com/UA/SecurityPolicy#Future") << 3 << 1;
        QTest::newRow("anonymous") << none << 1 << 0;
        QTest::newRow("certificate") << none << 1 << 2;
        // An issued token has no button of its own among the three, so for this row none is
        // checked and the type 3 has to survive without one.
        QTest::newRow("issued token") << none << 1 << 3;
    }

    void aLookKeepsTheStoredSecurity()
    {
        QFETCH(QString, policy);
        QFETCH(int, mode);
        QFETCH(int, token);
        QzenDiscoverySetting stored = storedSetting();
        // The token type lies in the setting itself, outside the endpoint description, so it is
        // assigned directly while policy and mode take the way through a copied description.
        stored.userTokenType = OpcUa_UInt32(token);
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&stored.endpoint(), &endpoint);
        OpcUa_String_Clear(&endpoint.SecurityPolicyUri);
        // The temporary byte array lives until the end of the statement, which is long enough
        // because the attach call copies the text.
        OpcUa_String_AttachCopy(&endpoint.SecurityPolicyUri, policy.toUtf8().constData());
        endpoint.SecurityMode = OpcUa_MessageSecurityMode(mode);
        stored.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);

        QzenServerProperties dialog(stored, QzenServerProperties::Edit, nullptr);
        // Read before any button is touched. The clicks further down change the form, so the
        // comparisons with the stored setting have to come first.
        const QzenDiscoverySetting shown = dialog.serverConfig();
        QCOMPARE(Qzen::toQString(shown.endpoint().SecurityPolicyUri), policy);
        QCOMPARE(int(shown.endpoint().SecurityMode), mode);
        QCOMPARE(int(shown.userTokenType), token);
        QVERIFY(shown == stored);
        // Each identity button the user checks is what the dialog gives.
        const char* const buttons[] = {"radioButton_Anonymous", "radioButton_Username", "radioButton_Certificate"};
        // The button order follows the token numbers, so index and token can be compared directly.
        // Token 2 expects only the certificate button checked, and token 3 expects none.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(dialog.endpointSettings()->findChild<QRadioButton*>(QLatin1String(buttons[i]))->isChecked(), i == token);
        // A separate loop, because the first click already changes the checked state that the loop
        // above verifies. After the click on button i the dialog has to give token type i, also
        // when it started with an issued token.
        for (int i = 0; i < 3; ++i) {
            auto* button = dialog.endpointSettings()->findChild<QRadioButton*>(QLatin1String(buttons[i]));
            button->click();
            QCOMPARE(int(dialog.serverConfig().userTokenType), i);
        }
    }

    // A URL typed over the one picked before leaves that server's description (DiscoveryUrls,
    // ApplicationUri) behind; an unchanged URL keeps it.
    void typedUrlLeavesTheOtherServersDescription()
    {
        QzenDiscoverySetting stored = storedSetting();
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&stored.endpoint(), &endpoint);
        // The baseline has no discovery URLs, so the count goes from 0 to 1 and no earlier array
        // is lost when the pointer is set.
        endpoint.Server.NoOfDiscoveryUrls = 1;
        endpoint.Server.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String)));
        // The allocated string is uninitialized memory and needs its own initialization before
        // text can be attached. Clearing the description later frees both the text and the array.
        OpcUa_String_Initialize(endpoint.Server.DiscoveryUrls);
        OpcUa_String_AttachCopy(endpoint.Server.DiscoveryUrls, "opc.tcp://127.0.0.1:48400/stored");
        stored.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);

        QzenServerProperties dialog(stored, QzenServerProperties::Edit, nullptr);
        // Taken before the URL is edited: the one discovery URL is still there, so the 0 expected
        // below is an effect of the new URL and not of opening the form.
        QCOMPARE(dialog.serverConfig().endpoint().Server.NoOfDiscoveryUrls, 1);
        dialog.endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://127.0.0.1:1/elsewhere"));
        const QzenDiscoverySetting typed = dialog.serverConfig();
        QCOMPARE(typed.endpoint().Server.NoOfDiscoveryUrls, 0);
        // The baseline gave "urn:stored:server" here. The URI names the old server, so it has to
        // be gone once the URL points elsewhere.
        QVERIFY(OpcUa_String_IsNull(&typed.endpoint().Server.ApplicationUri));
        QCOMPARE(QString::fromUtf8(OpcUa_String_GetRawString(&typed.endpoint().EndpointUrl)),
            QStringLiteral("opc.tcp://127.0.0.1:1/elsewhere"));
        // What belongs to the user and not to the server stays: "operator" is still there after
        // the URL was replaced.
        QCOMPARE(typed.userName, stored.userName);
    }

    // The add form as the main window runs it: the server added is the one the form showed at
    // OK (the recent entry selected by the accept does not change it); a second server of that
    // name whose replace of the recent entry is declined leaves the form open as it was.
    void addFormAddsWhatItShowedAndADeclinedReplaceStaysOpen()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenDiscoverySetting typed = storedSetting();
        typed.certificateFile = QStringLiteral("/tmp/c.der");
        typed.privateKeyFile = QStringLiteral("/tmp/k.pem");
        // Filled inside the scripted reply and compared after the command returned, so it has to
        // outlive the lambda that captures it by reference.
        QzenDiscoverySetting shown;
        // The reply runs when the window opens its dialog, in place of a user. It gets the real
        // dialog, so it can fill the form and press OK through the same calls a user action would
        // reach.
        scripted.answerDialog([&](QDialog* d) {
            auto* dialog = static_cast<QzenServerProperties*>(d);
            dialog->sltEndpointSelected(typed);
            dialog->endpointSettings()->setPassword(QStringLiteral("secret"));
            // Not storing the password must not empty it in the server that is added: "secret" is
            // still expected in the new server's setting below.
            dialog->endpointSettings()->setStorePassword(false);
            // The snapshot has to be taken before accept(), because accepting selects the recent
            // entry and may change what the form shows.
            shown = dialog->serverConfig();
            dialog->accept();
            // Hands back the dialog's own result, so a form that refused the accept is not
            // reported to the window as accepted.
            return dialog->result();
        }, QStringLiteral("QzenServerProperties"));
        window.sltServerAdd();
        QCOMPARE(scripted.pending(), 0);
        const QList<QzenProjectNode*>& servers = window.projectModel()->serversNode()->childNodes();
        QCOMPARE(servers.size(), 1);
        const QzenDiscoverySetting added = static_cast<QzenProjectNodeServer*>(servers.first())->discoverySetting();
        QVERIFY(added == shown);
        QCOMPARE(added.password, QStringLiteral("secret"));
        // Both token policies of the baseline reach the project, not just the one the user chose.
        QCOMPARE(added.userTokenTypes().size(), 2);

        bool keptOpen = false;
        scripted.answerDialog([&](QDialog* d) {
            auto* dialog = static_cast<QzenServerProperties*>(d);
            // Takes away any selection the new form opened with, so its content comes from the two
            // calls below.
            dialog->discoveryWidget()->treeView()->selectionModel()->clear();
            dialog->sltEndpointSelected(typed);
            // Same name but another user, so this configuration differs from the recent entry that
            // the first round left behind and the question about replacing it comes up.
            dialog->endpointSettings()->setUserName(QStringLiteral("other"));
            const QzenDiscoverySetting before = dialog->serverConfig();
            dialog->accept();
            // Both halves are needed: the form was not accepted, and it still shows what it showed
            // before the question.
            keptOpen = dialog->result() != QDialog::Accepted && dialog->serverConfig() == before;
            // The declined form stays open, so the reply itself has to end it. Returning Rejected
            // lets the window's command finish without adding a server.
            return int(QDialog::Rejected);
        }, QStringLiteral("QzenServerProperties"));
        // Queued after the dialog reply but used inside it, because the question is raised by the
        // accept() call of the form.
        scripted.answerMessage(QMessageBox::Cancel, QStringLiteral("Configuration already existing"));
        window.sltServerAdd();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(keptOpen);
        // Still the one server from the first round, so the declined form added nothing.
        QCOMPARE(servers.size(), 1);
    }

    // A folder, a placeholder or a discovery server made current in the tree (by click or arrow
    // key) is no endpoint: what the form shows, typed or picked, stays as it is.
    void addFormKeepsTheFormOnANonEndpointRow()
    {
        ScriptedQuestions scripted;
        // Built with a parent alone, without a setting, the class gives the add form with its
        // discovery tree.
        QzenServerProperties dialog(nullptr);
        QzenDiscoveryWidget* discovery = dialog.discoveryWidget();
        QzenDiscoveryModel* model = discovery->model();
        // The tree shows the proxy, not the model, so an index of the model has to be mapped
        // before the selection model can use it.
        auto rowOf = [&](QzenDiscoveryNode* node) {
            return discovery->proxy()->mapFromSource(model->indexForNode(node));
        };
        QItemSelectionModel* selection = discovery->treeView()->selectionModel();
        // The endpoint fills the form first and the three edits then replace name, URL and user.
        // The snapshot so mixes picked and typed content, and an overwrite of either kind would
        // show up.
        dialog.sltEndpointSelected(storedSetting());
        dialog.nameEdit()->setText(QStringLiteral("Typed"));
        dialog.endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://typed.example:4841/ua"));
        dialog.endpointSettings()->setUserName(QStringLiteral("typist"));
        const QzenDiscoverySetting typed = dialog.serverConfig();
        QVERIFY(dialog.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
        for (QzenDiscoveryNode* node : {model->customRoot(), model->addServerPlaceholder(), model->recentRoot()}) {
            // Moves the current row and the selection together, as a click would. Changing just
            // one of them could leave a handler that listens to the other untested.
            selection->setCurrentIndex(rowOf(node), QItemSelectionModel::ClearAndSelect);
            QVERIFY2(dialog.serverConfig() == typed, qPrintable(node->text));
            QCOMPARE(dialog.endpointSettings()->endpointUrl(), QStringLiteral("opc.tcp://typed.example:4841/ua"));
        }
        discovery->treeView()->setFocus();
        // The loop ended on the recent folder, so Up leaves that row. The next check makes sure
        // the key really moved the current row, otherwise the comparison after it would prove
        // nothing.
        QTest::keyClick(discovery->treeView(), Qt::Key_Up);
        QVERIFY(selection->currentIndex() != rowOf(model->recentRoot()));
        QVERIFY(dialog.serverConfig() == typed);
        QVERIFY(dialog.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled());
        QCOMPARE(scripted.pending(), 0);
    }

    // A form never filled by an endpoint gives an empty description; the add form's own choices
    // set back to their defaults (off, no folder) are stored as such and read so by the next form.
    void addFormDefaultsAreStored()
    {
        {
            QzenSettings settings;
            // The opposite of the defaults is stored first. If the form skipped writing default
            // values, true and "/tmp/certs" would still be there for the second form to read.
            settings.setValue(QStringLiteral("ServerProperties/ConnectAutomatically"), true);
            settings.setValue(QStringLiteral("ServerProperties/CertificateFilePath"), QStringLiteral("/tmp/certs"));
            // No entry of the tree is made current, so no endpoint fills the form.
            settings.remove(QStringLiteral("DiscoveryWidget/LastUsedNode"));
        }
        {
            QzenServerProperties dialog(nullptr);
            // Guards the precondition of the checks below: with a current entry the form might
            // already be filled from an endpoint.
            QVERIFY(!dialog.discoveryWidget()->treeView()->currentIndex().isValid());
            const QzenDiscoverySetting empty = dialog.serverConfig();
            QCOMPARE(empty.endpoint().NoOfUserIdentityTokens, 0);
            // An absent string and an empty one both count as no transport profile here.
            QVERIFY(OpcUa_String_IsNull(&empty.endpoint().TransportProfileUri)
                || OpcUa_String_StrLen(&empty.endpoint().TransportProfileUri) == 0);
            QCOMPARE(int(empty.endpoint().SecurityLevel), 0);
            QVERIFY(OpcUa_String_IsNull(&empty.endpoint().Server.ApplicationUri));
            // Shows that this form did read the two prepared settings, so the change to false and
            // to an empty folder is a real one.
            QVERIFY(dialog.isConnectAutomatically());
            QCOMPARE(dialog.endpointSettings()->certificateBrowseFolder(), QStringLiteral("/tmp/certs"));
            dialog.connectAutomatically()->setChecked(false);
            dialog.endpointSettings()->setCertificateBrowseFolder(QString());
            // Name and URL are needed for OK to be available, and the choices are stored by an
            // accepted form.
            dialog.nameEdit()->setText(QStringLiteral("Defaults"));
            dialog.endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://127.0.0.1:48400"));
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        // A second dialog built after the first has gone can know these two choices only from the
        // settings.
        QzenServerProperties next(nullptr);
        QVERIFY(!next.isConnectAutomatically());
        QCOMPARE(next.endpointSettings()->certificateBrowseFolder(), QString());
    }

    void propertiesCommand()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenProjectNodeServer* server = window.projectModel()->addServer(storedSetting());
        // The properties command works on the current row of the project view, so the server has
        // to be made current first.
        window.projectView()->setCurrentIndex(window.projectModel()->nodeIndex(server));
        // Accepted without changes: nothing changes.
        scripted.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("Server Settings - Stored"));
        window.sltServerProperties();
        // The reply accepted the dialog, so an unmodified project means the command compares the
        // settings and does not take OK as a change by itself.
        QVERIFY(!window.isWindowModified());
        // A new name reaches the server node and marks the project.
        scripted.answerDialog([](QDialog* d) {
            // The reply is still found under "Stored", because the title is built before the new
            // name is typed. The new name has to show in the node only after the dialog returned
            // Accepted.
            static_cast<QzenServerProperties*>(d)->nameEdit()->setText(QStringLiteral("Renamed"));
            return int(QDialog::Accepted);
        }, QStringLiteral("Server Settings - Stored"));
        window.sltServerProperties();
        QCOMPARE(server->discoverySetting().displayName, QStringLiteral("Renamed"));
        QVERIFY(window.isWindowModified());
        // Not a server: nothing is asked.
        window.projectView()->setCurrentIndex(window.projectModel()->nodeIndex(window.projectModel()->documentsNode()));
        // The documents node is current now. No reply is queued for these two commands, so a
        // dialog raised by either would show in the count below.
        window.sltServerProperties();
        window.sltServerChangeUser();
        QCOMPARE(scripted.pending(), 0);
        // The two entries are the two properties dialogs above, so the last two commands asked
        // nothing.
        QCOMPARE(scripted.asked().size(), 2);
    }

    void saveLog()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.log(30, QStringLiteral("a line to keep"), -1, QStringLiteral("General"));
        QVERIFY(kestrova::test::logLines(window).contains(QStringLiteral("a line to keep")));
        // The name the first save is expected to propose, below the home folder of the account
        // that runs the test.
        const QString trace = QDir::homePath() + QStringLiteral("/.config/tessvale/kestrova/trace");
        // Given without a suffix on purpose: the save adds one, so "saved" is looked for as
        // "saved.log" below.
        const QString file = QDir::homePath() + QStringLiteral("/saved");
        scripted.answerFiles(QzenQuestions::SaveFile, {file}, QStringLiteral("Save Log As"));
        window.sltLogSave();
        // For a file question the recorded text is the proposed path, which is how the test sees
        // what the file dialog would have started with.
        QCOMPARE(scripted.asked().last().text, trace);
        QFile saved(file + QStringLiteral(".log"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(saved.readAll().contains("a line to keep"));
        // A file that cannot be written: the warning line naming it and the reason; the name is still remembered.
        const QString blocked = file + QStringLiteral(".log/inside.log");
        // The path treats the file saved.log from the first round as a folder. Opening it fails
        // with "Not a directory" for any user, which missing write permission would not do for an
        // administrator.
        scripted.answerFiles(QzenQuestions::SaveFile, {blocked}, QStringLiteral("Save Log As"));
        window.sltLogSave();
        QVERIFY(!kestrova::test::logLines(window).filter(QStringLiteral("Open file %1 for writing returned Not a directory").arg(blocked)).isEmpty());
        // An empty list is a cancelled file dialog. This third round exists to read the proposed
        // name, which has to be the path of the failed save.
        scripted.answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Log As"));
        window.sltLogSave();
        QCOMPARE(scripted.asked().last().text, blocked);
        QCOMPARE(scripted.pending(), 0);
    }

    // Every dialog opens at least as large as it asks to be, so names, values and URLs are whole.
    // (Opened for the first time: a size the user stored wins, and earlier tests stored some.)
    void dialogsOpenShowingTheirContent()
    {
        for (const QString& key : QzenUserSettings::shared()->allKeys())
            if (key.endsWith(QLatin1String("/geometry")))
                QzenUserSettings::shared()->remove(key);
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenPluginManager plugins;
        const QzenDiscoverySetting stored = storedSetting();
        // Gives the URL field a text long enough for the width check in the loop to mean
        // something.
        QzenDiscoverySetting longUrl = stored;
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&longUrl.endpoint(), &endpoint);
        OpcUa_String_Clear(&endpoint.EndpointUrl);
        OpcUa_String_AttachCopy(&endpoint.EndpointUrl, "opc.tcp://127.0.0.1:48400/a/rather/long/path/of/the/server/endpoint");
        longUrl.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);

        // The entries are functions, so each dialog is built when its turn comes and not while the
        // list is made. The lambdas capture by reference, so the list must not outlive the window,
        // the plug-in manager or the settings above it.
        const QList<QPair<QString, std::function<QDialog*()>>> dialogs{
            {"configure", [&] { return new QzenConfigurationDlg(window.settingsModel(), &window); }},
            {"add server", [&] { return new QzenServerProperties(&window); }},
            {"server settings", [&] { return new QzenServerProperties(longUrl, QzenServerProperties::Edit, &window); }},
            {"change user", [&] { return new QzenServerProperties(longUrl, QzenServerProperties::ChangeUser, &window); }},
            {"connected settings",
                [&] { return new QzenServerProperties(longUrl, QzenServerProperties::EditConnected, &window); }},
            {"certificate manager", [&] { return window.findChild<QzenCertificateManagerDialog*>(); }},
            {"version", [&] { return new QzenVersionDialog(&window); }},
            {"update", [&] { return new QzenUpdateDialog(&window); }},
            {"user password", [&] { return new QzenUserPasswordDlg(QStringLiteral("Stored")); }},
            {"new certificate", [&] { return new QzenNewCertificateDlg(&window); }},
            {"password", [&] { return new QzenPasswordDlg(&window); }},
            {"certificate password", [&] { return new QzenX509PasswordDlg(QStringLiteral("Stored")); }},
            {"custom node id", [&] { return new QzenCustomNodeIdDialog(&window, &window); }},
            {"plug-ins", [&] { return new QzenPluginDialog(&plugins, &window); }},
            {"add document", [&] { return new QzenDocumentDialog(&plugins, &window); }},
        };
        for (const auto& entry : dialogs) {
            QDialog* dialog = entry.second();
            // The certificate manager is looked up in the window and not created, so this pointer
            // can be null if the window has none.
            QVERIFY2(dialog, qPrintable(entry.first));
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            // Within the screen: a dialog never opens larger than the screen's free area.
            const QSize hint = dialog->sizeHint().boundedTo(dialog->screen()->availableGeometry().size());
            // The hint was cut to the screen's free area first: a wish of 1400x700 on a free
            // 1024x768 becomes 1024x700, and the dialog has to reach that in both directions.
            QVERIFY2(dialog->width() >= hint.width() && dialog->height() >= hint.height(),
                qPrintable(QStringLiteral("%1: opened at %2x%3, asks for %4x%5")
                               .arg(entry.first)
                               .arg(dialog->width())
                               .arg(dialog->height())
                               .arg(hint.width())
                               .arg(hint.height())));
            if (auto* url = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_EndpointUrl"));
                url && url->isVisible()) {
                // Strictly wider than the text, since the field also needs room for its frame.
                // Forms without the field, or with it hidden, skip this check.
                QVERIFY2(url->width() > url->fontMetrics().horizontalAdvance(url->text()), qPrintable(entry.first));
            }
            // The table is looked up only in the configure dialog, the other dialogs get a null
            // pointer and skip the block.
            if (auto* table = qobject_cast<QzenConfigurationDlg*>(dialog) ? dialog->findChild<QTableView*>() : nullptr) {
                // The cast is needed because QTableView redeclares this method as protected, while
                // it is public in the base class.
                QVERIFY(table->columnWidth(0) >= static_cast<QAbstractItemView*>(table)->sizeHintForColumn(0));
                QVERIFY(table->viewport()->width() >= table->columnWidth(0) + 60); // values are seen
            }
            dialog->hide();
            // Dialogs made with the window as parent are deleted here so that they do not pile up
            // behind the next one. The certificate manager belongs to the window and has to
            // survive, and a dialog without a parent has nobody else to delete it.
            if (dialog->parent() == &window && entry.first != QLatin1String("certificate manager"))
                delete dialog;
            else if (!dialog->parent())
                delete dialog;
        }
    }

    // Numbers in the configure dialog read as people write them.
    void configureShowsPlainNumbers()
    {
        QzenConfigurationDelegate delegate;
        // A plain conversion of this double would give "1.2e+06".
        QCOMPARE(delegate.displayText(QVariant(1200000.0), QLocale::c()), QStringLiteral("1200000"));
        QCOMPARE(delegate.displayText(QVariant(0.25), QLocale::c()), QStringLiteral("0.25"));
        QCOMPARE(delegate.displayText(QVariant(30000), QLocale::c()), QStringLiteral("30000"));
        // The shortest text that reads back to the number, whatever the locale.
        QCOMPARE(delegate.displayText(QVariant(0.1f), QLocale(QLocale::German)), QStringLiteral("0.1"));
        // A German locale would write a decimal comma. The point is kept for float and double
        // alike, and the float is not widened to a double, which would show 0.10000000149011612.
        QCOMPARE(delegate.displayText(QVariant(0.1), QLocale(QLocale::German)), QStringLiteral("0.1"));
        QCOMPARE(delegate.displayText(QVariant(1.0 / 3.0), QLocale::c()), QStringLiteral("0.3333333333333333"));
    }

    // A value typed into an open editor is kept when the user leaves the editor for the filter,
    // which then hides its row, and for a value elsewhere; OK stores both.
    void configureKeepsAnEditLeftForTheFilter()
    {
        // Asking for a value with a default registers the key, so these three reads give the
        // dialog its three rows.
        QzenSettingsModel model;
        model.value(QStringLiteral("General.WatchdogTime"), 5000);
        model.value(QStringLiteral("General.CallTimeout"), 10000);
        model.value(QStringLiteral("General.LogLevel"), QStringLiteral("WARNING"));
        QzenConfigurationDlg dialog(&model, nullptr);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // Keyboard focus is given only to widgets of the active window, and the test depends on
        // focus leaving the editor.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Finds the value cell by its key in column 0 of the filtered rows. The row numbers change
        // with the filter, so the index is looked up anew each time; a key that is filtered out
        // gives an invalid index.
        const auto valueIndex = [&dialog](const QString& key) {
            QSortFilterProxyModel* proxy = dialog.proxy();
            for (int row = 0; row < proxy->rowCount(); ++row)
                if (proxy->index(row, 0).data().toString() == key)
                    return proxy->index(row, 1);
            return QModelIndex();
        };
        // Making the cell current opens its editor, which appears as the cell's index widget. That
        // widget is a container, and the first item of its layout is the actual input; the result
        // is null when no editor opened.
        const auto openEditor = [&](const QString& key) -> QWidget* {
            const QModelIndex index = valueIndex(key);
            dialog.view()->setCurrentIndex(index);
            QWidget* container = dialog.view()->indexWidget(index);
            return container && container->layout() ? container->layout()->itemAt(0)->widget() : nullptr;
        };

        auto* watchdog = qobject_cast<QSpinBox*>(openEditor(QStringLiteral("General.WatchdogTime")));
        QVERIFY(watchdog);
        watchdog->setFocus();
        // A spin box may pass the focus on to its inner line edit, so either of the two counts.
        QTRY_VERIFY(watchdog->hasFocus() || watchdog->isAncestorOf(QApplication::focusWidget()));
        watchdog->setValue(7000);
        // Leaving the editor comes before typing the filter text. At that point the row is still
        // visible, and the value 7000 has to be taken over before the filter removes the row.
        dialog.filterEdit()->setFocus();
        QTRY_VERIFY(dialog.filterEdit()->hasFocus());
        QTest::keyClicks(dialog.filterEdit(), QStringLiteral("loglevel"));
        // The filter ignores case, so "loglevel" leaves the LogLevel row and hides the row that
        // was just edited.
        QCOMPARE(dialog.proxy()->rowCount(), 1);
        dialog.filterEdit()->selectAll();
        QTest::keyClick(dialog.filterEdit(), Qt::Key_Delete);
        // The emptied filter brings back all three keys, and the combo's row can be found again.
        QCOMPARE(dialog.proxy()->rowCount(), 3);

        auto* combo = qobject_cast<QComboBox*>(openEditor(QStringLiteral("General.LogLevel")));
        QVERIFY(combo);
        combo->setFocus();
        combo->setCurrentText(QStringLiteral("ERROR"));
        dialog.filterEdit()->setFocus();
        QTRY_VERIFY(dialog.filterEdit()->hasFocus());
        // Leaves the CallTimeout row alone, so the row with the edited log level is hidden when OK
        // is pressed.
        QTest::keyClicks(dialog.filterEdit(), QStringLiteral("call"));
        dialog.accept();

        QCOMPARE(model.value(QStringLiteral("General.WatchdogTime")).toInt(), 7000);
        QCOMPARE(model.value(QStringLiteral("General.LogLevel")).toString(), QStringLiteral("ERROR"));
        // The key that was not edited keeps its registered value, although it was the one visible
        // row at OK.
        QCOMPARE(model.value(QStringLiteral("General.CallTimeout")).toInt(), 10000);
        // The dialog's own list of changes has to name both edits too, not just the model.
        QCOMPARE(dialog.changedSettings().value(QStringLiteral("General.WatchdogTime")).toInt(), 7000);
        QCOMPARE(dialog.changedSettings().value(QStringLiteral("General.LogLevel")).toString(), QStringLiteral("ERROR"));
    }

    // Float and Double keys: the editor starts from the text the cell shows, that text reads back
    // to the same number in the key's type, an editor opened and left changes no key, and text
    // that is no number of the type keeps the value.
    void configureFloatsReadBackAsShown()
    {
        // The variant carries the number and also its type, float or double, and shown is the text
        // expected in the cell and in the opened editor.
        struct Case {
            QString key;
            QVariant value;
            QString shown;
        };
        // The extremes need the most digits or the longest exponent. FloatMax has to read
        // 3.4028235e+38, the shortest text that gives the same float, and not the longer text of
        // its value as a double.
        const QList<Case> cases = {
            {QStringLiteral("Probe.FloatMax"), QVariant(std::numeric_limits<float>::max()), QStringLiteral("3.4028235e+38")},
            {QStringLiteral("Probe.FloatTenth"), QVariant(0.1f), QStringLiteral("0.1")},
            {QStringLiteral("Probe.FloatTiny"), QVariant(std::numeric_limits<float>::denorm_min()), QStringLiteral("1e-45")},
            {QStringLiteral("Probe.FloatZero"), QVariant(0.0f), QStringLiteral("0")},
            {QStringLiteral("Probe.DoubleMax"), QVariant(std::numeric_limits<double>::max()),
                QStringLiteral("1.7976931348623157e+308")},
            {QStringLiteral("Probe.DoubleThird"), QVariant(1.0 / 3.0), QStringLiteral("0.3333333333333333")},
        };
        QzenSettingsModel model;
        for (const Case& c : cases)
            model.value(c.key, c.value);

        // Opens one dialog on the shared model, passes each key's open line edit to the given
        // function, then presses OK and returns the changes. A failed step returns a map whose key
        // describes it, because the QVERIFY macros return without a value and cannot be used in a
        // lambda that returns one.
        const auto run = [&](const std::function<void(const Case&, QLineEdit*)>& edit) -> QMap<QString, QVariant> {
            QzenConfigurationDlg dialog(&model, nullptr);
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            if (!QTest::qWaitForWindowActive(&dialog))
                return {{QStringLiteral("no window"), QVariant()}};
            QSortFilterProxyModel* proxy = dialog.proxy();
            for (const Case& c : cases) {
                for (int row = 0; row < proxy->rowCount(); ++row) {
                    if (proxy->index(row, 0).data().toString() != c.key)
                        continue;
                    const QModelIndex index = proxy->index(row, 1);
                    auto* delegate = static_cast<QzenConfigurationDelegate*>(dialog.view()->itemDelegateForColumn(1));
                    // The cell text is compared before the editor opens, so a wrong display is
                    // told apart from an editor that starts from a different text.
                    if (delegate->displayText(index.data(), QLocale()) != c.shown)
                        return {{c.key + QLatin1String(" shown as ") + delegate->displayText(index.data(), QLocale()), QVariant()}};
                    // Moving to the next key's cell also leaves the editor of the key before, so
                    // its text has to be taken over on the way. The last editor is still open when
                    // OK is pressed.
                    dialog.view()->setCurrentIndex(index);
                    QWidget* container = dialog.view()->indexWidget(index);
                    auto* line = container && container->layout()
                        ? qobject_cast<QLineEdit*>(container->layout()->itemAt(0)->widget()) : nullptr;
                    if (!line || line->text() != c.shown)
                        return {{c.key + QLatin1String(" edited from ") + (line ? line->text() : QStringLiteral("no line edit")), QVariant()}};
                    edit(c, line);
                }
            }
            dialog.accept();
            return dialog.changedSettings();
        };
        // Gives an empty string when the model still holds each case's value, otherwise the first
        // key that differs with its type and number, so that a failing comparison prints it.
        const auto sameAsBefore = [&]() -> QString {
            for (const Case& c : cases) {
                const QVariant now = model.value(c.key);
                // The type is checked on its own because variants of different number types
                // compare equal: a float 0 turned into a double 0 would pass the value check
                // alone.
                if (now.userType() != c.value.userType() || now != c.value)
                    return c.key + QLatin1String(": ") + QLatin1String(now.typeName()) + QLatin1Char(' ') + now.toString();
            }
            return QString();
        };

        // A look: nothing changed, no key reported.
        QMap<QString, QVariant> changed = run([](const Case&, QLineEdit*) {});
        // A failed step in the helper also ends up here, since its description is a key of the map
        // and is printed.
        QVERIFY2(changed.isEmpty(), qPrintable(changed.keys().join(QLatin1Char(','))));
        QCOMPARE(sameAsBefore(), QString());
        // The shown text typed again reads back to the same number.
        run([](const Case& c, QLineEdit* line) {
            // Typed key by key, so the editor has to let half-finished texts such as "3.4028235e"
            // pass on the way to the whole number.
            line->clear();
            QTest::keyClicks(line, c.shown);
        });
        QCOMPARE(sameAsBefore(), QString());
        // Letters are refused as they are typed.
        run([](const Case& c, QLineEdit* line) {
            // A letter and a comma, neither of which may reach the text. The comma would be a
            // decimal sign in some locales.
            QTest::keyClicks(line, QStringLiteral("x,"));
            QCOMPARE(line->text(), c.shown);
        });
        QCOMPARE(sameAsBefore(), QString());
        // Text that is no number of the key's type (a Float's overflow included) keeps the value.
        run([](const Case& c, QLineEdit* line) {
            // Set directly, because text assigned by the program is not stopped the way typed keys
            // are. 1e39 is a fine double but beyond the float maximum of about 3.4e38, so refusing
            // it takes the key's own type.
            line->setText(c.key.startsWith(QLatin1String("Probe.Float")) ? QStringLiteral("1e39") : QStringLiteral("x"));
        });
        QCOMPARE(sameAsBefore(), QString());
        // A new number, and the type's default 0, are stored in the key's type.
        changed = run([](const Case& c, QLineEdit* line) {
            // FloatMax gets the 0 and the other five get 0.0025, so FloatZero changes too and each
            // of the six keys counts as changed.
            line->setText(c.key == QLatin1String("Probe.FloatMax") ? QStringLiteral("0") : QStringLiteral("2.5e-3"));
        });
        QCOMPARE(changed.size(), int(cases.size()));
        QCOMPARE(model.value(QStringLiteral("Probe.FloatMax")), QVariant(0.0f));
        // The comparison is with the float nearest to 0.0025. A value stored as a double would not
        // be that number.
        QCOMPARE(model.value(QStringLiteral("Probe.FloatTenth")), QVariant(2.5e-3f));
        QCOMPARE(model.value(QStringLiteral("Probe.DoubleThird")), QVariant(2.5e-3));
    }

    // Keys in an open value editor: Return keeps the typed value as an edit and closes the editor, a
    // second Return is OK (the default button); Escape drops the typed value only, a second Escape
    // cancels every edit.
    void configureKeysInAnOpenEditor_data()
    {
        QTest::addColumn<QList<int>>("keys");
        // The result is the dialog's finish code, with -1 for a dialog that is still open after
        // the keys.
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("stored");
        // The edit waiting in the model before OK. 0 stands for no edit, because a missing entry
        // reads as 0.
        QTest::addColumn<int>("pending");
        // One Return closes the editor but not the dialog: 7000 waits as an edit while the stored
        // value is still 5000.
        QTest::newRow("Return") << QList<int>{Qt::Key_Return} << -1 << 5000 << 7000;
        QTest::newRow("Return twice") << QList<int>{Qt::Key_Return, Qt::Key_Return} << int(QDialog::Accepted) << 7000 << 7000;
        QTest::newRow("Enter twice") << QList<int>{Qt::Key_Enter, Qt::Key_Enter} << int(QDialog::Accepted) << 7000 << 7000;
        QTest::newRow("Escape") << QList<int>{Qt::Key_Escape} << -1 << 5000 << 0;
        QTest::newRow("Escape twice") << QList<int>{Qt::Key_Escape, Qt::Key_Escape} << int(QDialog::Rejected) << 5000 << 0;
        // Once Return has closed the editor, Escape reaches the dialog, so even the edit that was
        // already kept is dropped.
        QTest::newRow("Return, Escape") << QList<int>{Qt::Key_Return, Qt::Key_Escape} << int(QDialog::Rejected) << 5000 << 0;
    }

    void configureKeysInAnOpenEditor()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, result);
        QFETCH(int, stored);
        QFETCH(int, pending);
        QzenSettingsModel model;
        model.value(QStringLiteral("General.WatchdogTime"), 5000);
        model.value(QStringLiteral("General.CallTimeout"), 10000);
        QzenConfigurationDlg dialog(&model, nullptr);
        // Attached before any key is sent, so the spy cannot miss an early finish.
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QModelIndex index = dialog.proxy()->index(0, 1);
        // The keys appear in the order they were registered, not sorted by name, otherwise
        // CallTimeout would be in row 0. The tests that simply take row 0 rely on this.
        QCOMPARE(dialog.proxy()->index(0, 0).data().toString(), QStringLiteral("General.WatchdogTime"));
        dialog.view()->setCurrentIndex(index);
        QWidget* container = dialog.view()->indexWidget(index);
        auto* spin = container ? container->findChild<QSpinBox*>() : nullptr;
        QVERIFY(spin);
        spin->setFocus();
        QTRY_VERIFY(spin->hasFocus() || spin->isAncestorOf(QApplication::focusWidget()));
        // Selects the 5000 so that the typed digits replace it and do not add to it.
        spin->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7000"));
        QCOMPARE(spin->value(), 7000);
        // The editor ends after the key (queued): the next key goes to what has the focus then.
        for (int key : keys) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            // Lets the queued end of the editor happen, so that the focus has moved before the
            // next key is sent.
            QCoreApplication::processEvents();
        }
        // The first argument of the recorded signal is the finish code, and an empty spy means the
        // dialog is still open.
        QCOMPARE(finished.isEmpty() ? -1 : finished.first().first().toInt(), result);
        // After an accept the edit has gone to the stored value, which the comparison at the end
        // covers.
        if (result != int(QDialog::Accepted))
            QCOMPARE(model.changedValues().value(QStringLiteral("General.WatchdogTime")).toInt(), pending);
        if (result == -1) {
            QVERIFY(!dialog.view()->indexWidget(index));
            // The cell shows the waiting edit if there is one: 7000 after Return. After Escape
            // pending is 0, so the stored 5000 is expected.
            QCOMPARE(index.data().toInt(), pending ? pending : stored);
            // Closes the dialog that was left open and drops its edit, so the stored value
            // compared next has to be 5000 even for the row with a waiting 7000.
            dialog.reject();
        }
        QCOMPARE(model.value(QStringLiteral("General.WatchdogTime")).toInt(), stored);
        QCOMPARE(model.value(QStringLiteral("General.CallTimeout")).toInt(), 10000);
    }

    // The editor's reset button shows a picture (the style's when the resource has none) and its tip.
    void configureResetButtonShowsAPicture()
    {
        QzenSettingsModel model;
        model.value(QStringLiteral("General.WatchdogTime"), 5000);
        QzenConfigurationDlg dialog(&model, nullptr);
        dialog.show();
        const QModelIndex index = dialog.proxy()->index(0, 1);
        dialog.view()->setCurrentIndex(index);
        QWidget* container = dialog.view()->indexWidget(index);
        auto* reset = container ? container->findChild<QzenConfigurationButton*>() : nullptr;
        QVERIFY(reset);
        QCOMPARE(reset->toolTip(), QStringLiteral("Reset to default value"));
        // The pixmap is tested and not the icon, because an icon made from a file name that does
        // not exist is not null, it just yields no picture.
        QVERIFY(!reset->icon().pixmap(16).isNull());
        dialog.reject();
    }

    // A value typed, then Tab to the editor's reset button and on to the filter, which hides the
    // row: the typed value is kept as when the editor itself is left.
    void configureKeepsAnEditLeftThroughTheResetButton()
    {
        QzenSettingsModel model;
        model.value(QStringLiteral("General.WatchdogTime"), 5000);
        model.value(QStringLiteral("General.CallTimeout"), 10000);
        QzenConfigurationDlg dialog(&model, nullptr);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        const QModelIndex index = dialog.proxy()->index(0, 1);
        dialog.view()->setCurrentIndex(index);
        QWidget* container = dialog.view()->indexWidget(index);
        auto* spin = container ? container->findChild<QSpinBox*>() : nullptr;
        auto* reset = container ? container->findChild<QzenConfigurationButton*>() : nullptr;
        // Both parts of the container are needed: the input that is typed into and the button that
        // Tab has to reach.
        QVERIFY(spin && reset);
        spin->setFocus();
        QTRY_VERIFY(spin->hasFocus() || spin->isAncestorOf(QApplication::focusWidget()));
        spin->selectAll();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7000"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The focus moves within the editor's container here, so the editor must not be closed or
        // lose its 7000 yet.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(reset));
        dialog.filterEdit()->setFocus();
        QTRY_VERIFY(dialog.filterEdit()->hasFocus());
        // The focus left from the button and not from the input, and the row then disappears. The
        // typed value has to be taken over before that.
        QTest::keyClicks(dialog.filterEdit(), QStringLiteral("call"));
        QCOMPARE(dialog.proxy()->rowCount(), 1);
        dialog.accept();
        QCOMPARE(model.value(QStringLiteral("General.WatchdogTime")).toInt(), 7000);
        QCOMPARE(dialog.changedSettings().value(QStringLiteral("General.WatchdogTime")).toInt(), 7000);
    }

    // A key whose value came back from the settings file as text (not yet typed again, or no
    // number of its type) is edited with the editor of its registered default's type, and an edit
    // is stored in that type; an editor left as it was keeps the stored text.
    void configureEditsTextValuesInTheDefaultsType_data()
    {
        // The fallback gives the type the key is meant to have, stored is the text from the
        // settings file, editor the expected widget class, shown its starting value and typed the
        // value entered in the second pass.
        QTest::addColumn<QVariant>("fallback");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("editor");
        QTest::addColumn<QVariant>("shown");
        QTest::addColumn<QVariant>("typed");
        QTest::newRow("int as text") << QVariant(10000) << "12" << QByteArray("QSpinBox") << QVariant(12) << QVariant(15);
        // The text gives no integer, so the editor starts from the default 10000, while the cell
        // itself goes on showing "lots".
        QTest::newRow("int no number") << QVariant(10000) << "lots" << QByteArray("QSpinBox") << QVariant(10000)
                                       << QVariant(15);
        QTest::newRow("bool as text") << QVariant(true) << "false" << QByteArray("QComboBox") << QVariant(false)
                                      << QVariant(true);
        QTest::newRow("double as text") << QVariant(500.0) << "250.5" << QByteArray("QLineEdit") << QVariant(250.5)
                                        << QVariant(0.25);
    }

    void configureEditsTextValuesInTheDefaultsType()
    {
        QFETCH(QVariant, fallback);
        QFETCH(QString, stored);
        QFETCH(QByteArray, editor);
        QFETCH(QVariant, shown);
        QFETCH(QVariant, typed);
        const QString key = QStringLiteral("ProbePlugin.Key");
        // Each pass uses a fresh model: the first leaves the editor as it opened, the second
        // enters the row's new value.
        for (const bool edit : {false, true}) {
            QzenSettingsModel model;
            // The text has to be in the model before the registration, as it is when a file was
            // read before a plug-in names its default.
            model.setValue(key, stored); // as the settings file gives it
            model.value(key, fallback);  // the plug-in's registration, which cannot type "lots"
            QzenConfigurationDlg dialog(&model, nullptr);
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            QVERIFY(QTest::qWaitForWindowActive(&dialog));
            const QModelIndex index = dialog.proxy()->index(0, 1);
            QCOMPARE(index.data().toString(), stored);
            dialog.view()->setCurrentIndex(index);
            QWidget* container = dialog.view()->indexWidget(index);
            QWidget* inner = container && container->layout() ? container->layout()->itemAt(0)->widget() : nullptr;
            QVERIFY(inner);
            // Checked by class name, so a subclass of the expected editor passes too.
            QVERIFY2(inner->inherits(editor.constData()), inner->metaObject()->className());
            if (auto* line = qobject_cast<QLineEdit*>(inner)) {
                QCOMPARE(line->text(), shown.toString());
                if (edit)
                    line->setText(typed.toString());
            } else {
                // For the other editors the user property is their value: the number of a spin
                // box, the current text of a combo box. Reading it as a string lets one check
                // serve both, with a bool read as "false".
                const QMetaProperty user = inner->metaObject()->userProperty();
                QCOMPARE(user.read(inner).toString(), shown.toString());
                if (edit)
                    QVERIFY(user.write(inner, typed));
            }
            dialog.accept();
            if (edit) {
                QCOMPARE(model.value(key), typed);
                // The type is compared separately, because a text "15" would compare equal to the
                // number 15.
                QCOMPARE(model.value(key).userType(), fallback.userType());
            } else {
                // The spin box opened at 10000 for the stored "lots", yet closing it unchanged
                // must neither write that 10000 nor turn a stored "12" into a number.
                QCOMPARE(model.value(key), QVariant(stored));
                QVERIFY(dialog.changedSettings().isEmpty());
            }
        }
    }

    // Return in the node id field: OK when the id is whole, nothing while OK is disabled.
    void customNodeReturnInTheNodeId_data()
    {
        QTest::addColumn<QString>("text");
        // The expected finish code, with -1 for a dialog that stays open. The test also uses it to
        // tell which kind of id to type.
        QTest::addColumn<int>("result");
        QTest::newRow("numeric id") << "2258" << int(QDialog::Accepted);
        QTest::newRow("half a guid") << "1234" << -1;
    }

    void customNodeReturnInTheNodeId()
    {
        QFETCH(QString, text);
        QFETCH(int, result);
        kestrova::test::TestAppInterface app;
        // Gives the dialog a server to choose, so that the node id alone decides whether OK is
        // available.
        app.addServer(5, QStringLiteral("Server"));
        QzenCustomNodeIdDialog dialog(&app);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QzenWidgetNodeId* fields = dialog.nodeIdWidget();
        // Entry 2 is the guid type, for which "1234" is unfinished, and entry 0 the numeric type.
        fields->typeCombo()->setCurrentIndex(result == -1 ? 2 : 0);
        // A numeric id has a number box of its own, the other types share the text field. The
        // casts give both branches the same pointer type.
        QWidget* edit = result == -1 ? static_cast<QWidget*>(fields->identifierEdit()) : static_cast<QWidget*>(fields->numericBox());
        QVERIFY(edit);
        edit->setFocus();
        QTRY_VERIFY(edit->hasFocus());
        // Selects whatever the field already holds, so the typed text replaces it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), text);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCoreApplication::processEvents();
        QCOMPARE(finished.isEmpty() ? -1 : finished.first().first().toInt(), result);
        if (result == int(QDialog::Accepted))
            QCOMPARE(dialog.nodeId(), UaNodeId(2258, 0));
    }

    // Two project servers of one name: the custom node dialog names each with its endpoint URL.
    void customNodeDialogTellsSameNamedServersApart()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        // Keeps the ids in the order the servers were added, which is also the expected order in
        // the combo.
        QList<quint32> ids;
        for (const char* url : {"opc.tcp://127.0.0.1:48400/stored", "opc.tcp://127.0.0.1:48401/other"}) {
            QzenDiscoverySetting setting = storedSettingAt(url);
            // Both servers get the same name and differ only in the URL, which is the situation
            // that makes the dialog add the URL to the text.
            setting.displayName = QStringLiteral("Plant");
            ids << window.projectModel()->addServer(setting)->projectServerId();
        }
        QzenCustomNodeIdDialog dialog(&window);
        QComboBox* combo = dialog.serverCombo();
        QCOMPARE(combo->count(), 2);
        QCOMPARE(combo->itemText(0), QStringLiteral("Plant (opc.tcp://127.0.0.1:48400/stored)"));
        QCOMPARE(combo->itemText(1), QStringLiteral("Plant (opc.tcp://127.0.0.1:48401/other)"));
        // Selecting by id and not by name, since the name alone would fit both entries.
        dialog.selectServerId(ids.at(1));
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(scripted.pending(), 0);
    }

    // The certificate manager opens on the application's own store; each menu has its own Alt key.
    void certificateManagerTabAndMenuKeys()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        auto* manager = window.findChild<QzenCertificateManagerDialog*>();
        QVERIFY(manager);
        QCOMPARE(manager->findChild<QTabWidget*>()->currentIndex(), 0);
        QStringList keys;
        // Collects the letter after each menu's "&". A title such as "&File" gives "f", and a
        // second menu with the same letter fails the test. Lower case is used because Alt keys do
        // not tell the cases apart.
        for (QAction* menu : window.menuBar()->actions()) {
            const QString text = menu->text();
            const int at = text.indexOf(QLatin1Char('&'));
            // Fails for a title without a marker and for one that ends in it, so the letter taken
            // below is never empty.
            QVERIFY2(at >= 0 && at + 1 < text.size(), qPrintable(text));
            const QString key = text.mid(at + 1, 1).toLower();
            QVERIFY2(!keys.contains(key), qPrintable(text));
            keys.append(key);
        }
    }


    // No program takes the mail: the user is told where to send the report, and nothing else asked.
    void failedMailHandOverIsTold()
    {
        ScriptedQuestions scripted;
        // Queued before the slot is called, because the message is answered while that call is
        // still running.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Preparing E-Mail failed"));
        QzenKestrova window;
        // The offscreen platform opens no URL at all.
        QVERIFY(QMetaObject::invokeMethod(&window, "sltHelpReportBug"));
        QCOMPARE(scripted.pending(), 0);
        // The one question is the failure message, so no other dialog came before or after it.
        QCOMPARE(scripted.asked().size(), 1);
        QCOMPARE(scripted.asked().first().text,
            QStringLiteral("There seems no E-Mail client to be installed on your computer.\n"
                           "To report a bug, please send an E-Mail with a description to %1.")
                .arg(QzenBugReport::recipient()));
    }


    // Without its collection file the manual's window says so and writes no file in its place.
    void missingManualIsToldNotCreated()
    {
        QTemporaryDir dir;
        // The path lies in a new, empty folder, so whatever is found there later was written by
        // the help window.
        const QString path = dir.filePath(QStringLiteral("kestrova.qhc"));
        {
            QzenHelpWindow window(path);
            window.show();
            // The page is rendered by the event loop, so the text is polled for and given time. It
            // has to name the path that was not found.
            QTRY_VERIFY_WITH_TIMEOUT(window.viewer()->page()->mainFrame()->toPlainText().contains(path), 30000);
            QVERIFY(!QFileInfo::exists(path));
        }
        // Checked once more after the window is gone, for the whole folder: a help engine that
        // writes something while closing would be caught as well.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void helpWindowShowsOurCollection()
    {
        QzenHelpWindow window(QzenHelpViewer::collectionFile());
        // An open help window must not keep the application running after the main window was
        // closed.
        QVERIFY(!window.testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(window.windowTitle(), QStringLiteral("Kestrova Help"));
        QCOMPARE(window.engine()->registeredDocumentations(), QStringList{"org.kestrova.manual"});
        // The welcome page opens by itself after the engine is ready, so the address is waited for
        // and not read at once.
        QTRY_COMPARE_WITH_TIMEOUT(window.viewer()->url(), QUrl(QStringLiteral("qthelp://org.kestrova.manual/doc/welcome.html")), 30000);
        window.show();
        // The contents pane shows its titles whole.
        QHelpContentWidget* contents = window.engine()->contentWidget();
        // The pane gets its width only after its contents arrived, so this is polled. The cast
        // reaches the public base method that QTreeView redeclares as protected, and the numbers
        // go into the message on failure.
        QTRY_VERIFY2(contents->width() >= static_cast<QAbstractItemView*>(contents)->sizeHintForColumn(0), qPrintable(QString("%1 %2 %3").arg(contents->width()).arg(static_cast<QAbstractItemView*>(contents)->sizeHintForColumn(0)).arg(window.sizes().value(0))));
        window.close();
        QVERIFY(!window.isVisible());
        window.show();
        // Closing only hides the window. The page is compared without waiting because it has to be
        // still there, not loaded again.
        QCOMPARE(window.viewer()->url(), QUrl(QStringLiteral("qthelp://org.kestrova.manual/doc/welcome.html")));
    }

    // "&Kestrova Manual" brings the help window back however it was left: closed, or minimised;
    // the index filter's Return opens the page it found.
    void manualShowsTheHelpWindowAgain()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.show();
        window.sltHelpManual();
        // The window creates its help window on demand, and the same pointer is used to the end of
        // the test, so the later commands have to show this window again and not make another.
        QzenHelpWindow* help = window.helpWindow();
        QVERIFY(help);
        QTRY_COMPARE_WITH_TIMEOUT(help->viewer()->url(), QUrl(QStringLiteral("qthelp://org.kestrova.manual/doc/welcome.html")), 30000);
        // Takes the first line edit in the window, which has to be the index filter for the keys
        // below to work.
        auto* filter = help->findChild<QLineEdit*>();
        QVERIFY(filter);
        QTest::keyClicks(filter, QStringLiteral("rebrowse"));
        QTest::keyClick(filter, Qt::Key_Return);
        // The page changes away from the welcome page, so the checks further down can tell a kept
        // page from a freshly opened window.
        QTRY_VERIFY_WITH_TIMEOUT(help->viewer()->url().toString().endsWith(QStringLiteral("addressspace.html")), 30000);
        help->showMinimized();
        QVERIFY(help->isMinimized());
        window.sltHelpManual();
        QVERIFY(!help->isMinimized());
        QVERIFY(help->isVisible());
        help->close();
        QVERIFY(!help->isVisible());
        window.sltHelpManual();
        QVERIFY(help->isVisible());
        // The window came back with the page found before it was closed, which shows that the
        // manual command does not start over at the welcome page.
        QVERIFY(help->viewer()->url().toString().endsWith(QStringLiteral("addressspace.html")));
        QCOMPARE(scripted.pending(), 0);
    }

    // Every window and dialog has its page with a screenshot and a table of its fields, found
    // through the index by a real term.
    void helpPagePerWindow_data()
    {
        QTest::addColumn<QString>("page");
        // A term a reader might look up; it has to lead to the page through the index, not merely
        // appear in its text.
        QTest::addColumn<QString>("keyword");
        QTest::newRow("main window") << "mainwindow.html" << "status bar";
        QTest::newRow("address space") << "addressspace.html" << "rebrowse";
        QTest::newRow("server settings") << "serversettings.html" << "change user";
        QTest::newRow("discovery") << "discovery.html" << "local discovery server";
        QTest::newRow("configure") << "configure.html" << "SessionTimeout";
        QTest::newRow("certificate validation") << "certificatevalidation.html" << "certificate chain";
        QTest::newRow("certificate manager") << "certificatemanager.html" << "CRL";
        QTest::newRow("new certificate") << "newcertificate.html" << "application certificate";
        QTest::newRow("password") << "password.html" << "password";
        QTest::newRow("plug-ins") << "plugins.html" << "plug-in";
        QTest::newRow("custom node id") << "customnodeid.html" << "node id";
        QTest::newRow("values") << "values.html" << "variant";
        QTest::newRow("about") << "about.html" << "update check";
    }

    void helpPagePerWindow()
    {
        QFETCH(QString, page);
        QFETCH(QString, keyword);
        QHelpEngineCore engine(QzenHelpViewer::collectionFile());
        // The engine opens the collection here, and file data and keywords can be read only
        // afterwards.
        QVERIFY(engine.setupData());
        const QString root = QStringLiteral("qthelp://org.kestrova.manual/doc/");
        const QString html = QString::fromUtf8(engine.fileData(QUrl(root + page)));
        QVERIFY2(!html.isEmpty(), qPrintable(page));
        // Captures the relative path of the first picture, which is then resolved against the
        // manual's root.
        const QRegularExpression image(QStringLiteral("<img src=\"(images/[^\"]+)\""));
        const QRegularExpressionMatch shot = image.match(html);
        QVERIFY2(shot.hasMatch(), qPrintable(page));
        // A page can refer to a picture that was left out of the collection, so the picture's data
        // is read as well.
        QVERIFY(!engine.fileData(QUrl(root + shot.captured(1))).isEmpty());
        // The plug-in page is the one page that needs no table of fields.
        if (page != QLatin1String("plugins.html"))
            QVERIFY2(html.contains(QLatin1String("<table class=\"fields\">")), qPrintable(page));
        bool found = false;
        // A keyword can belong to several pages, so it is enough that one of its links ends in the
        // expected page.
        for (const QHelpLink& link : engine.documentsForKeyword(keyword))
            found = found || link.url.toString().endsWith(page);
        QVERIFY2(found, qPrintable(keyword));
    }

    void versionBlocks_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("block");
        // The parts are separated by single backslashes, written double in the source. Fewer than
        // six parts are listed one per line without labels.
        QTest::newRow("five parts") << "1.0\\a\\b\\c\\d" << "1.0\na\nb\nc\nd\n";
        // Exactly six parts get the labels, in this fixed order, and two blank lines at the end.
        QTest::newRow("six parts") << "1.0\\src\\build\\vendor\\info\\gcc"
                                   << "   Version:1.0\n   Source Timestamp:src\n   Build Timestamp:build\n"
                                      "   Vendor Name:vendor\n   Vendor Info:info\n   Compiler:gcc\n\n\n";
        // A seventh part has no label and follows after one blank line.
        QTest::newRow("seven parts") << "1\\2\\3\\4\\5\\6\\extra"
                                     << "   Version:1\n   Source Timestamp:2\n   Build Timestamp:3\n"
                                        "   Vendor Name:4\n   Vendor Info:5\n   Compiler:6\n\nextra\n";
        // The empty middle part leaves an empty line. Dropping it would move the later parts and
        // could give them the wrong labels.
        QTest::newRow("empty parts kept") << "a\\\\b" << "a\n\nb\n";
    }

    void versionBlocks()
    {
        QFETCH(QString, version);
        QFETCH(QString, block);
        QCOMPARE(QzenBugReport::versionBlock(version), block);
    }

    void bugReportMail()
    {
        QCOMPARE(QzenBugReport::configurationBlock(QStringLiteral("first\\second")), QStringLiteral("first\n   second\n\n"));
        MailRecorder recorder;
        // Replaces the system's mail program for the mailto scheme, so the report ends up in the
        // recorder and no program is started.
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
        ScriptedQuestions scripted;
        QzenKestrova window;
        // Calls the slot by its name through the meta-object, and the check fails if no slot of
        // that name is found.
        QVERIFY(QMetaObject::invokeMethod(&window, "sltHelpReportBug"));
        // Removed before the first check on the result, because a failing check leaves the
        // function and the handler would then point to a destroyed recorder.
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(recorder.urls.size(), 1);
        const QUrl url = recorder.urls.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Bug in Kestrova"));
        const QString body = mailBody(url);
        QVERIFY2(body.startsWith(QStringLiteral("Overview:\n   (Insert Text here)\n\nSteps to Reproduce:\n")), qPrintable(body));
        QVERIFY(body.contains(QStringLiteral("Kestrova:\n   Version 1.9.2 217\n\nStack Version:\n")));
        QVERIFY(body.contains(QStringLiteral("Platform Layer Configuration:\n   ")));
        QVERIFY(body.endsWith(QStringLiteral("Operating System:\n   Linux\n")));
        // The decoded mail equals the text the generator gives directly, so nothing was lost or
        // changed on the way through the URL.
        QCOMPARE(body, QzenBugReport::body());
        // "&" and "?" in the body do not cut it.
        QVERIFY(!url.toEncoded().mid(url.toEncoded().indexOf("body=") + 5).contains('&'));
    }

    // One version everywhere: the about box, the trace file's header, the bug report and the
    // update check's comparison.
    void oneVersionEverywhere()
    {
        // Written out here and not read from the program, so a new version or build number has to
        // be entered here too, and in the bug report test, which spells out both numbers in one
        // line.
        const QString version = QStringLiteral("1.9.2");
        const QString build = QStringLiteral("217");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString traceFile = dir.filePath(QStringLiteral("trace.log"));
        {
            QzenSettings settings;
            // The trace settings have to be stored before the window is built, since the file's
            // header is read right after the construction.
            settings.setValue(QStringLiteral("Configuration/Trace.SDKTraceEnabled"), true);
            settings.setValue(QStringLiteral("Configuration/Trace.Filename"), traceFile);
        }
        // Runs also when a check fails and leaves the function early. It is destroyed after the
        // window and before the temporary folder, so the trace file is closed while its folder
        // still exists, and later tests do not trace into a removed folder.
        const auto restore = qScopeGuard([] {
            UaTraceLog::closeTrace();
            QzenSettings settings;
            settings.remove(QStringLiteral("Configuration/Trace.SDKTraceEnabled"));
            settings.remove(QStringLiteral("Configuration/Trace.Filename"));
        });
        ScriptedQuestions scripted;
        QzenKestrova window;
        QFile trace(traceFile);
        QVERIFY(trace.open(QIODevice::ReadOnly));
        const QByteArray header = trace.readAll();
        QVERIFY2(header.contains("** Product version: V" + version.toLatin1() + ' ' + build.toLatin1() + '\n'),
            header.constData());

        QzenVersionDialog about(&window);
        // The text of each label is collected because the test does not know which one carries the
        // version, and the whole list is printed if none does.
        QStringList labels;
        for (QLabel* label : about.findChildren<QLabel*>())
            labels << label->text();
        QVERIFY2(!labels.filter(QStringLiteral("Version %1 %2<br/>").arg(version, build)).isEmpty(),
            qPrintable(labels.join('\n')));

        QVERIFY(QzenBugReport::body().contains(QStringLiteral("Kestrova:\n   Version %1 %2\n\n").arg(version, build)));
        // The update check and the application version use the bare number, without the build
        // number that the other places add.
        QCOMPARE(QzenKestrova::currentVersion(), version);
        QCOMPARE(Kestrova::applicationVersion(), version);
    }
};

// The macro supplies the program's main function for this class. The moc output is included below
// it because both classes with Q_OBJECT are defined in this source file and not in a header.
KESTROVA_GUI_TEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
