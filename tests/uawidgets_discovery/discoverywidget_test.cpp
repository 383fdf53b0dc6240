// The endpoint settings form, the discovery widget and the discovery dialog.
#include "discoverysupport.h"
#include "guitest.h"
#include "scriptedquestions.h"

#include <uawidgets/qzendiscoverydialog.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>

#include <opcua_crypto.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHostInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <utility>

using namespace discoverytest;
using kestrova::test::ScriptedQuestions;

namespace {

// Finds a child by object name and type. A missing one or one of another type ends the test
// program through qFatal(), so callers can use the result without a null check; a renamed widget
// shows up at once with its name.
template <class T>
T* child(QWidget* parent, const char* name)
{
    T* widget = parent->findChild<T*>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

} // namespace

// The tests share one test server, started before the first of them, so a test that pauses the
// server has to resume it before the next one browses. The trace log is shared as well and keeps
// growing: a test that counts lines takes the count beforehand. The settings object is new for
// each test, and its file is named after the test function.
class DiscoveryWidgetTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<IniSettings> m_settings;
    TraceLog m_log;
    std::unique_ptr<kestrova::test::TestServer> m_server;
    QString m_url;

    // Custom discovery on the test server, expanded to its endpoints.
    QzenDiscoveryNode* expandToEndpoints(QzenDiscoveryWidget& widget)
    {
        QzenDiscoveryModel* model = widget.model();
        QzenDiscoveryNode* discovery = addCustomAndFetch(model, m_url);
        if (!discovery || discovery->children.isEmpty())
            return nullptr;
        QzenDiscoveryNode* server = discovery->children.first();
        if (!fetchAndWait(model, server) || server->children.isEmpty())
            return nullptr;
        // The tree shows the proxy and not the model, so an index has to be mapped before the view
        // can use it.
        widget.treeView()->expand(widget.proxy()->mapFromSource(model->indexForNode(discovery)));
        widget.treeView()->expand(widget.proxy()->mapFromSource(model->indexForNode(server)));
        return server;
    }

    // Selects the node as a user would by moving to it, which also triggers the selection signals.
    // A node that the endpoint filter hides has no row in the proxy and maps to an invalid index,
    // so the filter has to let it through.
    void makeCurrent(QzenDiscoveryWidget& widget, QzenDiscoveryNode* node)
    {
        widget.treeView()->setCurrentIndex(widget.proxy()->mapFromSource(widget.model()->indexForNode(node)));
    }

private slots:
    // Qt Test runs no test function when this one fails, so the tests can rely on a server and a
    // URL.
    void initTestCase()
    {
        m_url = startSuiteServer(m_server);
        QVERIFY(!m_url.isEmpty());
    }

    // Runs before each test function and before each data row. The rows of one function get the
    // same file name, so a row sees what the row before it stored unless the test removes the
    // file.
    void init()
    {
        m_settings = std::make_unique<IniSettings>(m_dir.filePath(QString("%1.ini").arg(QTest::currentTestFunction())));
    }

    void endpointSettingsFresh()
    {
        QzenEndpointSettingsWidget w;
        QCOMPARE(w.securityPolicyUri(), QString(OpcUa_SecurityPolicy_None));
        QCOMPARE(w.securityMode(), OpcUa_MessageSecurityMode_None);
        QCOMPARE(w.userTokenType(), OpcUa_UserTokenType_Anonymous);
        QCOMPARE(w.clientEndpointUrl(), QString("opc.tcp://%1:4840").arg(QHostInfo::localHostName()));
        // With policy None only the first mode can be chosen; the two secure modes are listed but
        // disabled.
        auto modes = qobject_cast<QStandardItemModel*>(child<QComboBox>(&w, "comboBox_SecurityMode")->model());
        QVERIFY(modes->item(0)->isEnabled() && !modes->item(1)->isEnabled() && !modes->item(2)->isEnabled());
        // The form is not shown in this test, so isVisible() would be false for every child.
        // isHidden() tells whether the child itself was hidden.
        QVERIFY(child<QCheckBox>(&w, "checkBox_ReverseConnect")->isHidden());
        QVERIFY(!child<QLineEdit>(&w, "lineEdit_Password")->isEnabled());
    }

    // Choosing a secure policy moves mode None to Sign & Encrypt: the mode's signals come first.
    void policyModeCoupling()
    {
        QzenEndpointSettingsWidget w;
        QStringList order;
        // All three signals write into one list, which makes their order part of the comparison.
        // The policy is recorded from its '#' on to keep the expected texts short.
        connect(&w, &QzenEndpointSettingsWidget::securityModeChanged, [&](OpcUa_MessageSecurityMode m) { order << QString("mode %1").arg(m); });
        connect(&w, &QzenEndpointSettingsWidget::securityPolicyChanged, [&](const QString& uri) { order << "policy " + uri.section('#', 1); });
        connect(&w, &QzenEndpointSettingsWidget::serverConfigChanged, [&] { order << "config"; });
        w.setSecurityPolicyUri(OpcUa_SecurityPolicy_Basic256Sha256);
        // One call gives four signals: the mode is raised from None to 3 and reported with its own
        // configuration change, and the policy follows with a second one.
        QCOMPARE(order, (QStringList{"mode 3", "config", "policy Basic256Sha256", "config"}));
        QCOMPARE(w.securityMode(), OpcUa_MessageSecurityMode_SignAndEncrypt);
        order.clear();
        w.setSecurityMode(OpcUa_MessageSecurityMode_Sign);
        w.setSecurityPolicyUri(OpcUa_SecurityPolicy_Aes256Sha256RsaPss);
        QCOMPARE(w.securityMode(), OpcUa_MessageSecurityMode_Sign);
        // The first two entries come from setting the mode, the last two from the policy. Sign
        // already suits a secure policy, so the mode is not touched and not reported a second
        // time.
        QCOMPARE(order, (QStringList{"mode 2", "config", "policy Aes256_Sha256_RsaPss", "config"}));
        // A policy the box does not list is kept in an entry of its own (one at a time), never
        // replaced by None; an empty one is None.
        auto* policies = child<QComboBox>(&w, "comboBox_SecurityPolicy");
        const int listed = policies->count();
        // The count stays at one above the listed entries in both rounds, so the second unknown
        // policy takes the place of the first. The mode chosen earlier is kept.
        for (const QString& unlisted : {QStringLiteral("urn:unknown"), QStringLiteral("http://x/SecurityPolicy#Next")}) {
            w.setSecurityPolicyUri(unlisted);
            QCOMPARE(w.securityPolicyUri(), unlisted);
            QCOMPARE(policies->count(), listed + 1);
            QCOMPARE(w.securityMode(), OpcUa_MessageSecurityMode_Sign);
        }
        QCOMPARE(policies->currentText(), QStringLiteral("Next"));
        // Falling back to policy None also takes the mode from Sign to None, the reverse of the
        // coupling at the start of this test.
        w.setSecurityPolicyUri(QString());
        QCOMPARE(w.securityPolicyUri(), QString(OpcUa_SecurityPolicy_None));
        QCOMPARE(w.securityMode(), OpcUa_MessageSecurityMode_None);
        order.clear();
        // A number that is no mode leaves the form at Invalid. Only the general configuration
        // signal is sent, so a listener to securityModeChanged alone does not hear of it.
        w.setSecurityMode(OpcUa_MessageSecurityMode(7));
        QCOMPARE(w.securityMode(), OpcUa_MessageSecurityMode_Invalid);
        QCOMPARE(order, QStringList{"config"});
    }

    // The "..." buttons: a cancelled dialog changes nothing; a choice fills the field and is where
    // the next dialog opens once the field is cleared; a filled field opens in its own folder.
    void browseFiles()
    {
        // Answers for dialogs are queued before the action that opens the dialog, and asked()
        // keeps what was asked. For a file question the recorded text is the folder in which the
        // dialog opens.
        ScriptedQuestions questions;
        QzenEndpointSettingsWidget w;
        // The file buttons are enabled only while the certificate identity is chosen, and a click
        // on a disabled button does nothing.
        w.setUserTokenType(OpcUa_UserTokenType_Certificate);
        auto button = child<QToolButton>(&w, "toolButton_Certificate");
        QVERIFY(button->isEnabled());
        w.setCertificateFile("/keep/me/user.der");
        QSignalSpy changed(&w, &QzenEndpointSettingsWidget::serverConfigChanged);
        questions.answerFiles(QzenQuestions::OpenFile, {}, "Open Server Certificate");
        button->click();
        QCOMPARE(w.certificateFile(), QString("/keep/me/user.der"));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(questions.asked().last().text, QString("/keep/me"));

        questions.answerFiles(QzenQuestions::OpenFile, {"/chosen/dir/new.der"}, "Open Server Certificate");
        button->click();
        QCOMPARE(w.certificateFile(), QString("/chosen/dir/new.der"));
        QVERIFY(changed.count() > 0);
        // With the field empty there is no folder to take from it, so the next dialog has to use
        // the remembered one, "/chosen/dir".
        w.setCertificateFile(QString());
        questions.answerFiles(QzenQuestions::OpenFile, {}, "Open Server Certificate");
        button->click();
        QCOMPARE(questions.asked().last().text, QString("/chosen/dir"));
        QVERIFY(w.certificateFile().isEmpty());
        // The key's button keeps a folder of its own.
        questions.answerFiles(QzenQuestions::OpenFile, {}, "Open Private Key");
        child<QToolButton>(&w, "toolButton_PrivateKey")->click();
        QVERIFY(questions.asked().last().text.isEmpty());
        // Nothing is left in the queue, so every scripted dialog really was opened.
        QCOMPARE(questions.pending(), 0);
    }

    // The override column is true when the host differs from this computer's name, compared
    // without regard to case. The host field can be edited only with override and reverse connect
    // together: "other host" has the first but not the second, so its field is disabled. A URL
    // without a port gets 4840, and an empty one also gets the local host name.
    void clientEndpointUrl_data()
    {
        const QString local = QHostInfo::localHostName();
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("override");
        QTest::addColumn<bool>("hostEnabled");
        QTest::newRow("local in capitals") << QString("opc.tcp://%1:4999").arg(local.toUpper()) << true << local.toLower() << 4999 << false << false;
        QTest::newRow("other host") << "opc.tcp://10.1.2.3:5000" << false << "10.1.2.3" << 5000 << true << false;
        QTest::newRow("other host, reverse") << "opc.tcp://10.1.2.3:5000" << true << "10.1.2.3" << 5000 << true << true;
        QTest::newRow("no port") << "opc.tcp://10.1.2.3" << true << "10.1.2.3" << 4840 << true << true;
        QTest::newRow("empty") << "" << true << local << 4840 << false << false;
    }

    void clientEndpointUrl()
    {
        QFETCH(QString, url);
        QFETCH(bool, reverse);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, override);
        QFETCH(bool, hostEnabled);
        QzenEndpointSettingsWidget w;
        // Starts from another host and port, so that the URL of the row is a change and has to be
        // reported.
        w.setClientEndpointUrl("opc.tcp://elsewhere:1");
        w.setReverseConnect(reverse);
        QSignalSpy composed(&w, &QzenEndpointSettingsWidget::clientEndpointUrlChanged);
        w.setClientEndpointUrl(url);
        // Compared in lower case because host names do not depend on case and the first row gives
        // its name in capitals.
        QCOMPARE(child<QLineEdit>(&w, "lineEdit_Hostname")->text().toLower(), host.toLower());
        QCOMPARE(child<QSpinBox>(&w, "spinBox_Port")->value(), port);
        QCOMPARE(child<QCheckBox>(&w, "checkBox_OverrideHostname")->isChecked(), override);
        QCOMPARE(child<QLineEdit>(&w, "lineEdit_Hostname")->isEnabled(), hostEnabled);
        QCOMPARE(w.clientEndpointUrl().toLower(), QString("opc.tcp://%1:%2").arg(host.toLower()).arg(port));
        QVERIFY(composed.count() >= 1);
        // Listeners must end up with the same URL that the getter gives, also when several signals
        // were sent on the way.
        QCOMPARE(composed.last().first().toString(), w.clientEndpointUrl());
    }

    // A host typed into the form stays what the user typed, also one the URL class refuses (a
    // blank, a label past 63 characters): in the composed URL and after the owner reloads it.
    void typedHostKept_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("composed");
        QTest::newRow("plain") << "plc1" << "opc.tcp://plc1:4841";
        // An IPv6 host needs brackets in the URL to tell its colons from the one before the port,
        // but the field shows it without them.
        QTest::newRow("ipv6") << "::1" << "opc.tcp://[::1]:4841";
        QTest::newRow("blank") << "plc 1" << "opc.tcp://plc 1:4841";
        // Host name labels may have at most 63 characters, so 70 are enough for the URL class to
        // refuse it.
        const QString label(70, 'a');
        QTest::newRow("long label") << label << QString("opc.tcp://%1:4841").arg(label);
    }

    void typedHostKept()
    {
        QFETCH(QString, typed);
        QFETCH(QString, composed);
        QzenEndpointSettingsWidget w;
        w.setReverseConnect(true);
        // A foreign host switches the override on, so the text typed next is used instead of the
        // local name. The port 4841 stays from this URL.
        w.setClientEndpointUrl("opc.tcp://10.1.2.3:4841");
        child<QLineEdit>(&w, "lineEdit_Hostname")->setText(typed);
        QCOMPARE(w.clientEndpointUrl(), composed);
        QzenEndpointSettingsWidget reloaded;
        reloaded.setReverseConnect(true);
        reloaded.setClientEndpointUrl(w.clientEndpointUrl());
        QCOMPARE(child<QLineEdit>(&reloaded, "lineEdit_Hostname")->text(), typed);
        QCOMPARE(child<QSpinBox>(&reloaded, "spinBox_Port")->value(), 4841);
        QCOMPARE(reloaded.clientEndpointUrl(), composed);
    }

    void overrideAndLocking()
    {
        QzenEndpointSettingsWidget w;
        w.setReverseConnect(true);
        w.setClientEndpointUrl("opc.tcp://10.1.2.3:5000");
        auto override = child<QCheckBox>(&w, "checkBox_OverrideHostname");
        // Without the override the local name comes back into the URL, while the port 5000 is
        // kept.
        override->setChecked(false);
        QCOMPARE(w.clientEndpointUrl(), QString("opc.tcp://%1:5000").arg(QHostInfo::localHostName()));
        w.setClientEndpointUrl("opc.tcp://10.1.2.3:5000");
        QSignalSpy toggled(override, &QCheckBox::toggled);
        // Locking must not send a toggle of the override box, which a listener would take for an
        // edit. The host name stays enabled but read only, so it can still be selected and copied,
        // while the policy box is disabled.
        w.setEditable(false);
        QVERIFY(!override->isChecked());
        QCOMPARE(toggled.count(), 0);
        QVERIFY(child<QLineEdit>(&w, "lineEdit_Hostname")->isEnabled());
        QVERIFY(child<QLineEdit>(&w, "lineEdit_Hostname")->isReadOnly());
        QVERIFY(!child<QComboBox>(&w, "comboBox_SecurityPolicy")->isEnabled());
    }

    // A locked form stays locked when the offered identities change, and unlocking it gives back
    // only what the endpoint offers and what the chosen identity uses.
    void lockingAndOfferedIdentities()
    {
        QzenEndpointSettingsWidget w;
        // 0x24 is 0x04, the authentication group, together with 0x20, the box for storing the
        // password.
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x24));
        auto anonymous = child<QRadioButton>(&w, "radioButton_Anonymous");
        auto userName = child<QRadioButton>(&w, "radioButton_Username");
        auto certificate = child<QRadioButton>(&w, "radioButton_Certificate");
        auto store = child<QCheckBox>(&w, "checkBox_StorePassword");
        auto browse = child<QToolButton>(&w, "toolButton_Certificate");
        w.setAvailableUserTokenTypes({OpcUa_UserTokenType_UserName});
        // Anonymous was chosen on the new form but is not offered any more, so the choice moves to
        // the identity that is.
        QCOMPARE(w.userTokenType(), OpcUa_UserTokenType_UserName);
        w.setEditable(false);
        // An empty list means that there is no restriction. On an unlocked form it would enable
        // all three buttons, so a lock that was forgotten here would show.
        w.setAvailableUserTokenTypes({});
        for (QRadioButton* b : {anonymous, userName, certificate})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        QCOMPARE(w.userTokenType(), OpcUa_UserTokenType_UserName);
        // User name is not offered now, but a locked form keeps the choice it has.
        w.setAvailableUserTokenTypes({OpcUa_UserTokenType_Anonymous});
        QCOMPARE(w.userTokenType(), OpcUa_UserTokenType_UserName);
        QVERIFY(!anonymous->isEnabled());

        w.setAvailableUserTokenTypes({OpcUa_UserTokenType_UserName});
        w.setEditable(true);
        QVERIFY(userName->isEnabled());
        QVERIFY(!anonymous->isEnabled());
        QVERIFY(!certificate->isEnabled());
        // The store box belongs to the user name, which is chosen, and the file button to the
        // certificate, which is not.
        QVERIFY(store->isEnabled());
        QVERIFY(!browse->isEnabled());

        // Unlocked with anonymous chosen: neither the store box nor the file buttons.
        w.setAvailableUserTokenTypes({});
        // Locked and unlocked again with another identity chosen: the form has to work out the
        // enabled state anew instead of enabling everything.
        w.setUserTokenType(OpcUa_UserTokenType_Anonymous);
        w.setEditable(false);
        w.setEditable(true);
        QVERIFY(anonymous->isEnabled() && userName->isEnabled() && certificate->isEnabled());
        QVERIFY(!store->isEnabled());
        QVERIFY(!browse->isEnabled());
        QVERIFY(!child<QToolButton>(&w, "toolButton_PrivateKey")->isEnabled());
    }

    // The form's tables row by row: display flags, policy entries, tab order. The password rule
    // holds also when the store box is shown or hidden after the identity was chosen.
    void formTablesRowByRow()
    {
        QzenEndpointSettingsWidget w;
        // One row for each widget that a flag shows; 0x40 shows two. 0x10 is not in the table
        // because it is checked through the spacer further down.
        const struct { int flag; const char* name; } rows[] = {{0x01, "groupBox_ServerInformation"},
            {0x02, "groupBox_SecuritySettings"}, {0x04, "groupBox_AuthenticationSettings"},
            {0x08, "groupBox_SessionSettings"}, {0x20, "checkBox_StorePassword"}, {0x40, "label_ReverseConnect"},
            {0x40, "checkBox_ReverseConnect"}};
        for (const auto& row : rows)
        {
            w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(row.flag));
            // With a single flag set, a widget is hidden exactly when its own flag is another one,
            // so each round checks the whole table and finds a widget tied to the wrong flag.
            for (const auto& other : rows)
                QVERIFY2(child<QWidget>(&w, other.name)->isHidden() == (other.flag != row.flag), other.name);
            // The panel needs reverse connect to be switched on as well as its flag, so here it is
            // hidden in each round, also in those with 0x40.
            QVERIFY(child<QWidget>(&w, "widget_ReverseConnect")->isHidden());
        }
        w.setReverseConnect(true);
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x40));
        QVERIFY(!child<QWidget>(&w, "widget_ReverseConnect")->isHidden());
        // Without ShowReverseConnect the panel stays hidden also when reverse connect is set later.
        auto panelHidden = [&] { return child<QWidget>(&w, "widget_ReverseConnect")->isHidden(); };
        w.setReverseConnect(false);
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x01));
        w.setReverseConnect(true);
        QVERIFY(panelHidden());
        // 0x41 adds the reverse connect flag to 0x01. Reverse connect was switched on while the
        // flag was missing, and the panel has to catch up with it now.
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x41));
        QVERIFY(!panelHidden());
        w.setReverseConnect(false);
        QVERIFY(panelHidden());
        w.setReverseConnect(true);
        QVERIFY(!panelHidden());
        // True when the layout ends with a spacer. An empty layout gives false, since there is no
        // last item to look at.
        auto spacerLast = [&] {
            QLayout* main = w.layout();
            return main->count() > 0 && main->itemAt(main->count() - 1)->spacerItem() != nullptr;
        };
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x10));
        QVERIFY(spacerLast());
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags());
        QVERIFY(!spacerLast());

        auto policies = child<QComboBox>(&w, "comboBox_SecurityPolicy");
        const QStringList texts{"None", "Basic128Rsa15", "Basic256", "Basic256Sha256", "Aes128Sha256RsaOaep",
            "Aes256Sha256RsaPss"};
        // The URIs of the two Aes policies have underscores that the shown texts lack, so a URI
        // cannot be made from its text and both lists are needed.
        const QStringList ends{"None", "Basic128Rsa15", "Basic256", "Basic256Sha256", "Aes128_Sha256_RsaOaep",
            "Aes256_Sha256_RsaPss"};
        QCOMPARE(policies->count(), texts.size());
        for (int i = 0; i < texts.size(); i++)
        {
            QCOMPARE(policies->itemText(i), texts.at(i));
            QCOMPARE(policies->itemData(i).toString(), "http://opcfoundation.org/UA/SecurityPolicy#" + ends.at(i));
        }

        const char* const order[] = {"lineEdit_EndpointUrl", "comboBox_SecurityPolicy", "comboBox_SecurityMode",
            "radioButton_Anonymous", "radioButton_Username", "radioButton_Certificate", "lineEdit_UserName",
            "checkBox_StorePassword", "lineEdit_Password", "lineEdit_Certificate", "toolButton_Certificate",
            "lineEdit_PrivateKey", "toolButton_PrivateKey", "lineEdit_SessionName"};
        for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); i++)
        {
            QWidget* next = child<QWidget>(&w, order[i - 1])->nextInFocusChain();
            // The focus chain also holds widgets that take no focus, such as labels. They are
            // skipped, so each name in the list has to be followed directly by the next one.
            while (next && next->focusPolicy() == Qt::NoFocus)
                next = next->nextInFocusChain();
            QCOMPARE(next ? next->objectName() : QString(), QString(order[i]));
        }

        // User name chosen with the store box shown and unchecked, then the box hidden: the
        // password can be typed; shown again, not.
        auto password = child<QLineEdit>(&w, "lineEdit_Password");
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x24));
        w.setUserTokenType(OpcUa_UserTokenType_UserName);
        QVERIFY(!password->isEnabled());
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x04));
        QVERIFY(password->isEnabled());
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x24));
        QVERIFY(!password->isEnabled());
        w.setUserTokenType(OpcUa_UserTokenType_Anonymous);
        // With anonymous chosen, hiding the store box must not enable the password.
        w.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x04));
        QVERIFY(!password->isEnabled());
    }

    // The password can be typed only with user name chosen and the store box checked or hidden.
    void storePasswordEnabling()
    {
        QzenEndpointSettingsWidget shown;
        shown.setDisplayFlags(QzenEndpointSettingsWidget::DisplayFlags(0x24));
        auto password = child<QLineEdit>(&shown, "lineEdit_Password");
        // The store box is shown and not checked, so choosing the user name enables that field but
        // not yet the password.
        shown.setUserTokenType(OpcUa_UserTokenType_UserName);
        QVERIFY(child<QLineEdit>(&shown, "lineEdit_UserName")->isEnabled());
        QVERIFY(!password->isEnabled());
        shown.setStorePassword(true);
        QVERIFY(password->isEnabled());
        shown.setUserTokenType(OpcUa_UserTokenType_Anonymous);
        QVERIFY(!password->isEnabled());

        QzenEndpointSettingsWidget hidden;
        // Only the authentication group is shown, so the store box is hidden and cannot hold back
        // the password.
        hidden.setDisplayFlags(QzenEndpointSettingsWidget::ShowAuthenticationSettings);
        QSignalSpy types(&hidden, &QzenEndpointSettingsWidget::userTokenTypeChanged);
        hidden.setUserTokenType(OpcUa_UserTokenType_UserName);
        QVERIFY(child<QLineEdit>(&hidden, "lineEdit_Password")->isEnabled());
        // Choosing an identity switches one radio button off and another on, but is reported once.
        QCOMPARE(types.count(), 1);
        QCOMPARE(types.first().first().value<OpcUa_UserTokenType>(), OpcUa_UserTokenType_UserName);
    }

    void availableUserTokenTypes()
    {
        QzenEndpointSettingsWidget w;
        // On a new form the preferred type is taken over at once in place of anonymous.
        w.setPreferredUserTokenType(OpcUa_UserTokenType_UserName);
        QCOMPARE(w.userTokenType(), OpcUa_UserTokenType_UserName);
        w.setUserTokenType(OpcUa_UserTokenType_Certificate);
        // Certificate is chosen but not offered, so the choice goes to user name, which is both
        // preferred and offered.
        w.setAvailableUserTokenTypes({OpcUa_UserTokenType_UserName});
        QVERIFY(!child<QRadioButton>(&w, "radioButton_Anonymous")->isEnabled());
        QVERIFY(!child<QRadioButton>(&w, "radioButton_Certificate")->isEnabled());
        QCOMPARE(w.userTokenType(), OpcUa_UserTokenType_UserName);
        // An empty list lifts the restriction, and the certificate can be chosen again.
        w.setAvailableUserTokenTypes({});
        QVERIFY(child<QRadioButton>(&w, "radioButton_Certificate")->isEnabled());
        // An identity that is not offered is not left chosen, even without a preferred one offered.
        w.setPreferredUserTokenType(OpcUa_UserTokenType_Certificate);
        // The preferred certificate is not in the list, so the one offered type is taken.
        w.setAvailableUserTokenTypes({OpcUa_UserTokenType_Anonymous});
        QCOMPARE(w.userTokenType(), OpcUa_UserTokenType_Anonymous);
    }

    // The filter hides endpoints by scheme only; the context menu follows the node kind.
    void widgetFilterAndMenus()
    {
        ScriptedQuestions questions;
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr,
            QzenDiscoveryModel::RootFlags(0x7F) & ~QzenDiscoveryModel::RootFlags(QzenDiscoveryModel::ShowLocal), {});
        QzenDiscoveryNode* server = expandToEndpoints(widget);
        QVERIFY(server);
        QSortFilterProxyModel* proxy = widget.proxy();
        const QModelIndex serverView = proxy->mapFromSource(widget.model()->indexForNode(server));
        const int endpoints = server->children.size();
        // The first number is the entry of the filter box: 2 lets http through, 1 opc.tcp and 0
        // everything. The test server's endpoints are all opc.tcp, so 2 hides every one of them
        // and 1 none.
        widget.setEndpointFilter(2, true, true);
        QCOMPARE(proxy->rowCount(serverView), 0);
        QVERIFY(serverView.isValid());
        widget.setEndpointFilter(1, true, true);
        QCOMPARE(proxy->rowCount(serverView), endpoints);
        widget.setEndpointFilter(0, true, true);
        QCOMPARE(proxy->rowCount(serverView), endpoints);

        QzenDiscoveryModel* model = widget.model();
        // Collects the texts of the context menu in their order, so that the comparisons below
        // also fix the order of the entries.
        auto names = [&](QzenDiscoveryNode* node) {
            QStringList result;
            for (QAction* a : widget.contextActions(model->indexForNode(node)))
                result << a->text();
            return result;
        };
        QCOMPARE(names(model->serversOnNetworkRoot()), (QStringList{"Edit URL", "Rebrowse"}));
        // A server that the user added can be removed, a fixed root like the one above cannot, and
        // a server found below it can only be browsed again.
        QCOMPARE(names(server->parent), (QStringList{"Edit URL", "Rebrowse", "Remove"}));
        QCOMPARE(names(server), QStringList{"Rebrowse"});
        QCOMPARE(names(server->children.first()), QStringList());
        QCOMPARE(names(model->customRoot()), QStringList());

        // Shift+F2 opens nothing; F2 on a server opens nothing either (no question scripted).
        makeCurrent(widget, server->parent);
        QTest::keyClick(widget.treeView(), Qt::Key_F2, Qt::ShiftModifier);
        makeCurrent(widget, server);
        QTest::keyClick(widget.treeView(), Qt::Key_F2);
        // A question that was opened would be recorded here, so zero shows that neither key press
        // reached the URL input.
        QCOMPARE(questions.asked().size(), 0);

        // Delete removes only what the menu offers to remove: not "ServersOnNetwork".
        QzenDiscoveryNode* onNetwork = model->serversOnNetworkRoot();
        makeCurrent(widget, onNetwork);
        QTest::keyClick(widget.treeView(), Qt::Key_Delete);
        // The root is still the same node, so it was not deleted and built again either.
        QCOMPARE(model->serversOnNetworkRoot(), onNetwork);
        QCOMPARE(names(onNetwork), (QStringList{"Edit URL", "Rebrowse"}));
    }

    // Return or Enter on a placeholder row asks for the URL as a double click does, also inside a
    // dialog with a default button (which it does not press); on other rows the dialog takes it.
    void returnOnPlaceholders()
    {
        ScriptedQuestions questions;
        QDialog dialog;
        // 0x2C shows the roots for custom servers, reverse listeners and GDS servers, the ones
        // with a placeholder row.
        auto widget = new QzenDiscoveryWidget(m_settings.get(), &m_log, 20000, "S", &dialog,
            QzenDiscoveryModel::RootFlags(0x2C), {});
        auto buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        auto layout = new QVBoxLayout(&dialog);
        layout->addWidget(widget);
        layout->addWidget(buttons);
        dialog.show();
        // Keyboard focus needs an active window, so the dialog has to be active before the tree
        // can take the key presses.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QzenDiscoveryModel* model = widget->model();
        widget->treeView()->setFocus();
        QTRY_VERIFY(widget->treeView()->hasFocus());
        const QList<std::pair<QzenDiscoveryNode*, Qt::Key>> rows{{model->addServerPlaceholder(), Qt::Key_Return},
            {model->addReversePlaceholder(), Qt::Key_Enter}, {model->addGdsPlaceholder(), Qt::Key_Return}};
        for (const auto& row : rows)
        {
            makeCurrent(*widget, row.first);
            // The custom server placeholder asks with a list to choose from, the other two with a
            // plain text field, so the scripted answer has to be of the matching kind. Each one is
            // cancelled, so no row is added.
            if (row.first == model->addServerPlaceholder())
                questions.answerItem(QString(), false, "Enter URL");
            else
                questions.answerText(QString(), false, "Enter URL");
            const int asked = questions.asked().size();
            QTest::keyClick(widget->treeView(), row.second);
            // If the key had also reached the default button, OK would have closed the dialog by
            // now.
            QVERIFY2(dialog.isVisible(), qPrintable(row.first->text));
            QCOMPARE(questions.asked().size(), asked + 1);
            QCOMPARE(questions.asked().last().title, QString("Enter URL"));
        }
        QCOMPARE(questions.pending(), 0);
        // The root folder has nothing to do on Return, so the key goes on to the dialog, whose
        // default button accepts it.
        makeCurrent(*widget, model->customRoot());
        QTest::keyClick(widget->treeView(), Qt::Key_Return);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // A configuration saved to Recently Used while the filter hides it: stored, and the current
    // entry stays where it was instead of being cleared.
    void savedWhileFilteredOut()
    {
        ScriptedQuestions questions;
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, QzenDiscoveryModel::RootFlags(0x18), {});
        QzenDiscoveryNode* server = expandToEndpoints(widget);
        QVERIFY(server);
        makeCurrent(widget, server->children.first());
        // Taken while the endpoint is current, since the filter below hides the endpoint and with
        // it the way to its setting.
        const QzenDiscoverySetting setting = widget.currentServerConfig();
        widget.setEndpointFilter(2, true, true);  // http: the opc.tcp endpoints are hidden
        // The server row stays visible under the filter and can be the current entry while its
        // endpoints are hidden.
        makeCurrent(widget, server);
        QVERIFY(widget.addRecentServerConfig(setting));
        QCOMPARE(widget.model()->recentRoot()->children.size(), 1);
        // The new row is hidden and cannot become current. The view's index is mapped back to the
        // model to compare nodes.
        QCOMPARE(widget.model()->nodeForIndex(widget.proxy()->mapToSource(widget.treeView()->currentIndex())), server);
        widget.setEndpointFilter(0, true, true);
        // Saving the same setting again needs no question, because nothing would be overwritten by
        // something else.
        QVERIFY(widget.addRecentServerConfig(setting));
        QCOMPARE(widget.currentServerConfig(), setting);
        // The endpoint below its server has the same setting, so only the parent tells that the
        // Recently Used entry is the current one.
        QCOMPARE(widget.model()->nodeForIndex(widget.proxy()->mapToSource(widget.treeView()->currentIndex()))->parent,
            widget.model()->recentRoot());
    }

    // A rejected URL brings the input back with the message in front of the request.
    void placeholderUrlLoop()
    {
        ScriptedQuestions questions;
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, QzenDiscoveryModel::RootFlags(0x2C), {});
        QzenDiscoveryModel* model = widget.model();
        // The https scheme is refused for a GDS, which brings the question back; the second,
        // cancelled answer ends the loop.
        questions.answerText("https://gds", true, "Enter URL");
        questions.answerText("", false, "Enter URL");
        widget.sltDoubleClicked(widget.proxy()->mapFromSource(model->indexForNode(model->addGdsPlaceholder())));
        QCOMPARE(questions.asked().size(), 2);
        QCOMPARE(questions.asked().at(0).text, QString("Enter the URL of a GDS Server:"));
        QCOMPARE(questions.asked().at(1).text, QString("Invalid URL 'https://gds'.\nEnter the URL of a GDS Server:"));
        // Only the placeholder is left, so the refused URL did not become a node.
        QCOMPARE(model->gdsRoot()->children.size(), 1);

        questions.answerItem("opc.tcp://127.0.0.1:9", true, "Enter URL");
        widget.sltDoubleClicked(widget.proxy()->mapFromSource(model->indexForNode(model->addServerPlaceholder())));
        QCOMPARE(model->customRoot()->children.last()->text, QString("opc.tcp://127.0.0.1:9"));
        QVERIFY(questions.asked().last().text.contains("discovery service running"));
        // Delete removes the current custom server.
        makeCurrent(widget, model->customRoot()->children.last());
        QTest::keyClick(widget.treeView(), Qt::Key_Delete);
        // One child remains, the placeholder, which shows that Delete removed the added server.
        QCOMPARE(model->customRoot()->children.size(), 1);
    }

    // The URL question by node, row by row: title, label and what it starts with; the context
    // menu of the rows the other tests leave out.
    void urlQuestionAndMenuByNode()
    {
        ScriptedQuestions questions;
        // 0xFF shows all the roots, so each kind of node is there to be asked for its menu.
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, QzenDiscoveryModel::RootFlags(0xFF), {});
        QzenDiscoveryModel* model = widget.model();
        auto names = [&](QzenDiscoveryNode* node) {
            QStringList result;
            for (QAction* a : widget.contextActions(model->indexForNode(node)))
                result << a->text();
            return result;
        };
        auto viewIndex = [&](QzenDiscoveryNode* node) { return widget.proxy()->mapFromSource(model->indexForNode(node)); };

        questions.answerText("", false, "Enter URL");
        widget.sltDoubleClicked(viewIndex(model->addReversePlaceholder()));
        QCOMPARE(questions.asked().last().text, QString("Enter the URL to listen on for reverse connections:"));
        // A listener runs on this computer, so the input starts with the local host name and port
        // 4840.
        QCOMPARE(questions.asked().last().preset, QString("opc.tcp://%1:4840").arg(QHostInfo::localHostName()));

        // Names ending in ".invalid" are reserved and do not resolve, so this entry cannot reach a
        // real server.
        QVERIFY(model->addGdsServer("opc.tcp://gds.invalid:4840"));
        QzenDiscoveryNode* gds = model->gdsRoot()->children.last();
        makeCurrent(widget, gds);
        questions.answerText("", false, "Edit URL");
        QTest::keyClick(widget.treeView(), Qt::Key_F2);
        QCOMPARE(questions.asked().last().title, QString("Edit URL"));
        QCOMPARE(questions.asked().last().text, QString("Enter the URL or the GDS Server:"));
        // Editing starts from the node's present URL, while adding starts from a suggestion.
        QCOMPARE(questions.asked().last().preset, QString("opc.tcp://gds.invalid:4840"));
        QCOMPARE(names(gds), (QStringList{"Edit URL", "Rebrowse", "Remove"}));

        QzenDiscoveryNode* local = model->localRoot();
        const QString localUrl = static_cast<QzenDiscoveryNodeDiscovery*>(local)->url;
        makeCurrent(widget, local);
        questions.answerItem("", false, "Edit URL");
        QTest::keyClick(widget.treeView(), Qt::Key_F2);
        QCOMPARE(questions.asked().last().text,
            QString("Enter the URL of a computer with discovery service running:"));
        // The present URL stands first, followed by the bare schemes as beginnings for a new one.
        QCOMPARE(questions.asked().last().items, (QStringList{localUrl, "opc.tcp://", "https://", "http://"}));
        QCOMPARE(names(local), (QStringList{"Edit URL", "Rebrowse"}));
        // Delete on "Local" removes nothing.
        QTest::keyClick(widget.treeView(), Qt::Key_Delete);
        QCOMPARE(model->localRoot(), local);

        QVERIFY(model->addReverseDiscovery(closedPortUrl()));
        // A reverse listener waits for servers to call and has nothing to ask, so its menu has no
        // "Rebrowse".
        QCOMPARE(names(model->reverseRoot()->children.last()), (QStringList{"Edit URL", "Remove"}));

        {
            // A GDS of a managed certificate store: F2 and Delete do no more than its menu offers.
            const QVector<QzenGdsStore> stores{{true, "Managed", closedPortUrl() + "/managed", 1}};
            // This widget gets no settings object at all and shows only the GDS root; its entry
            // comes from the list of stores.
            QzenDiscoveryWidget managedWidget(
                nullptr, &m_log, 20000, "S", nullptr, QzenDiscoveryModel::ShowGds, {}, stores);
            QzenDiscoveryModel* managedModel = managedWidget.model();
            auto managed = static_cast<QzenDiscoveryNodeGds*>(managedModel->gdsRoot()->children.last());
            QVERIFY(managed->fromCertificateManager);
            QStringList offered;
            for (QAction* a : managedWidget.contextActions(managedModel->indexForNode(managed)))
                offered << a->text();
            QCOMPARE(offered, QStringList{"Rebrowse"});
            makeCurrent(managedWidget, managed);
            const int asked = questions.asked().size();
            QTest::keyClick(managedWidget.treeView(), Qt::Key_F2);
            QTest::keyClick(managedWidget.treeView(), Qt::Key_Delete);
            // No new question, the same node and the same URL: both keys were ignored, as the menu
            // offers neither editing nor removing.
            QCOMPARE(questions.asked().size(), asked);
            QCOMPARE(managedModel->gdsRoot()->children.last(), managed);
            QCOMPARE(managed->url, stores.first().gdsUrl);
        }
        // Root folders and placeholders are not entries of the user, so they have no menu at all.
        for (QzenDiscoveryNode* folder : {model->customRoot(), model->recentRoot(), model->addServerPlaceholder(),
                 model->addGdsPlaceholder(), model->addReversePlaceholder()})
            QCOMPARE(names(folder), QStringList());
        QzenDiscoveryNode* server = expandToEndpoints(widget);
        QVERIFY(server);
        makeCurrent(widget, server->children.first());
        QVERIFY(widget.addRecentServerConfig(widget.currentServerConfig()));
        QCOMPARE(names(model->recentRoot()->children.last()), QStringList{"Remove"});
        QCOMPARE(questions.pending(), 0);
    }

    // Edit URL to a refusing server while the browse of a silent one runs, the silent one resumed
    // after its time-out: each failure names the server asked, the node shows only the newest
    // answer, and a browse after the resume lists the server once.
    void editUrlWhileSilentThenResumed()
    {
        ScriptedQuestions questions;
        // The time limit of 1500 ms is short, because the browse of the paused server can only end
        // by running into it.
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 1500, "S", nullptr, QzenDiscoveryModel::ShowCustomDiscovery, {});
        QzenDiscoveryModel* model = widget.model();
        QVERIFY(model->addDiscoveryServer(m_url));
        auto node = static_cast<QzenDiscoveryNodeDiscovery*>(model->customRoot()->children.last());
        const QString refusing = closedPortUrl();
        // A paused server still has its port, so the browse gets no refusal and no answer. The
        // fetch is started without waiting, since the URL has to change while it runs.
        m_server->pause();
        model->fetchMore(model->indexForNode(node));
        makeCurrent(widget, node);
        questions.answerItem(refusing, true, "Edit URL");
        QTest::keyClick(widget.treeView(), Qt::Key_F2);
        // The node has the new URL at once and does not wait for the running browse.
        QCOMPARE(node->url, refusing);
        // Both browses have to end, the new one by refusal and the replaced one by its time limit.
        // Only then is it clear that the late result did not overwrite the newer one.
        QTRY_VERIFY_WITH_TIMEOUT(model->runningJobs() == 0, 60000);
        m_server->resume();
        QVERIFY(!node->busy);
        QCOMPARE(node->children.size(), 1);
        QVERIFY(node->children.first()->text.startsWith("No discovery server answers at " + refusing));
        // The log has a failure for each browse, with the URL that this browse asked and not the
        // URL the node had by then.
        QVERIFY(!m_log.matching("FindServers on " + m_url + " failed").isEmpty());
        QVERIFY(!m_log.matching("FindServers on " + refusing + " failed").isEmpty());

        QVERIFY(model->editUrl(model->indexForNode(node), m_url));
        QVERIFY(fetchAndWait(model, node));
        // Exactly one child: the old failure row is gone, and nothing left over from the first
        // browse lists the server a second time.
        QCOMPARE(node->children.size(), 1);
        QCOMPARE(node->children.first()->kind(), int(QzenDiscoveryNode::Server));
        QCOMPARE(questions.pending(), 0);
    }

    // Edit URL on a reverse listener starts from its URL, also when the listener could not start
    // (its URL is then only the one the user gave).
    void editUrlOfReverseListeners()
    {
        ScriptedQuestions questions;
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr,
            QzenDiscoveryModel::ShowReverseDiscovery, {});
        QzenDiscoveryModel* model = widget.model();
        // A port that is free at this moment, so the first listener can start; the second URL has
        // no host to listen on.
        const QString listening = QString("opc.tcp://127.0.0.1:%1").arg(kestrova::test::TestServer::freePort());
        for (const QString& url : {listening, QString("opc.tcp:no-host")})
        {
            QVERIFY(model->addReverseDiscovery(url));
            makeCurrent(widget, model->reverseRoot()->children.last());
            questions.answerText("", false, "Edit URL");
            QTest::keyClick(widget.treeView(), Qt::Key_F2);
            // The question is cancelled, so each round checks what it starts with and that the
            // node's text is unchanged.
            QCOMPARE(questions.asked().last().preset, url);
            QCOMPARE(model->reverseRoot()->children.last()->text, url);
        }
        QCOMPARE(questions.pending(), 0);
    }

    // Edit URL refused, then cancelled: the node keeps its URL and its children; an overwrite the
    // user declines leaves the list and the current entry as they were.
    void editUrlRefusedAndCancelled()
    {
        ScriptedQuestions questions;
        const auto flags = QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowRecentlyUsed;
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
        QzenDiscoveryNode* server = expandToEndpoints(widget);
        QVERIFY(server);
        QzenDiscoveryModel* model = widget.model();
        QzenDiscoveryNode* discovery = server->parent;
        const QString url = static_cast<QzenDiscoveryNodeDiscovery*>(discovery)->url;
        makeCurrent(widget, discovery);
        // The capital letters in the scheme are enough for this input to refuse the URL. The
        // second answer cancels.
        questions.answerItem("OPC.TCP://elsewhere:1", true, "Edit URL");
        questions.answerItem("", false, "Edit URL");
        // Counts removed rows, which also notices children that were dropped and fetched again.
        QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
        QTest::keyClick(widget.treeView(), Qt::Key_F2);
        QCOMPARE(questions.asked().size(), 2);
        QVERIFY(questions.asked().at(1).text.startsWith("Invalid URL 'OPC.TCP://elsewhere:1'.\n"));
        QCOMPARE(static_cast<QzenDiscoveryNodeDiscovery*>(discovery)->url, url);
        QCOMPARE(discovery->text, url);
        QCOMPARE(discovery->children.first(), server);
        QCOMPARE(removed.count(), 0);
        // No browse was started, neither for the refused URL nor for the old one.
        QCOMPARE(model->runningJobs(), 0);

        // Two endpoints of one server saved under two names, then the second renamed to the first.
        auto first = static_cast<QzenDiscoveryNodeEndpoint*>(server->children.first());
        auto last = static_cast<QzenDiscoveryNodeEndpoint*>(server->children.last());
        // The test needs a server with at least two endpoints, since one alone would give two
        // equal settings.
        QVERIFY(first != last);
        QzenDiscoverySetting a = first->setting;
        a.displayName = "A";
        QzenDiscoverySetting b = last->setting;
        b.displayName = "B";
        makeCurrent(widget, first);
        QVERIFY(widget.addRecentServerConfig(a));
        // Saving made the new entry current, so the selection is set back to an endpoint before
        // the next one is saved.
        makeCurrent(widget, last);
        QVERIFY(widget.addRecentServerConfig(b));
        QCOMPARE(widget.currentServerConfig(), b);
        // From the server's endpoint again: a different setting under the name A, not overwritten.
        makeCurrent(widget, last);
        QzenDiscoverySetting other = a;
        // One changed field makes this a different setting under a name already in use. An equal
        // one would be accepted without a question.
        other.sessionName = "changed";
        questions.answerMessage(QMessageBox::Cancel, "Configuration already existing");
        // A declined overwrite gives false, and the stored entry "A" and the selected endpoint
        // stay as they were.
        QVERIFY(!widget.addRecentServerConfig(other));
        QCOMPARE(widget.currentServerConfig(), last->setting);
        QCOMPARE(static_cast<QzenDiscoveryNodeEndpoint*>(model->recentRoot()->children.first())->setting, a);
        QCOMPARE(questions.pending(), 0);
    }

    // Double click on an endpoint: selected (by the click) then activated; the current Recently
    // Used entry and the filter come back with a new widget.
    void widgetSignalsAndPersistence()
    {
        ScriptedQuestions questions;
        const auto flags = QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowRecentlyUsed;
        QString name;
        {
            // The first widget has to be gone before the second one starts, so that the second can
            // know the entry and the filter only from the settings file.
            QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
            QzenDiscoveryNode* server = expandToEndpoints(widget);
            QVERIFY(server);
            QSignalSpy selected(&widget, &QzenDiscoveryWidget::endpointSelected);
            QSignalSpy activated(&widget, &QzenDiscoveryWidget::endpointActivated);
            auto endpoint = static_cast<QzenDiscoveryNodeEndpoint*>(server->children.first());
            makeCurrent(widget, endpoint);
            widget.sltDoubleClicked(widget.treeView()->currentIndex());
            // Making the row current sends the selection; the double click adds only the
            // activation and does not select a second time.
            QCOMPARE(selected.count(), 1);
            QCOMPARE(activated.count(), 1);
            QCOMPARE(activated.first().first().value<QzenDiscoverySetting>(), endpoint->setting);
            QCOMPARE(widget.currentServerConfig(), endpoint->setting);
            makeCurrent(widget, server);
            // Moving to a row that is no endpoint sends an empty record, which tells a listener
            // that nothing is chosen any more.
            QCOMPARE(selected.last().first().value<QzenDiscoverySetting>(), QzenDiscoverySetting());
            QzenDiscoverySetting setting = endpoint->setting;
            setting.displayName = "Saved server";
            QVERIFY(widget.addRecentServerConfig(setting));
            // A saved entry becomes the current one, so its name is what the next widget has to
            // find again.
            name = widget.treeView()->currentIndex().data().toString();
            QCOMPARE(name, QString("Saved server"));
            widget.setEndpointFilter(1, true, true);
        }
        QzenDiscoveryWidget again(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
        QCOMPARE(again.treeView()->currentIndex().data().toString(), name);
        QCOMPARE(again.currentServerConfig().displayName, QString("Saved server"));
        QCOMPARE(again.filterComboBox()->currentIndex(), 1);
    }

    // Delete on the current Recently Used entry removes it for good: the next widget lists only
    // the entry that was kept.
    void removedRecentEntryStaysRemoved()
    {
        ScriptedQuestions questions;
        const auto flags = QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowRecentlyUsed;
        {
            QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
            QzenDiscoveryNode* server = expandToEndpoints(widget);
            QVERIFY(server);
            QzenDiscoverySetting kept = static_cast<QzenDiscoveryNodeEndpoint*>(server->children.first())->setting;
            kept.displayName = "Kept";
            QzenDiscoverySetting gone = kept;
            gone.displayName = "Gone";
            // Saving moves the current entry, so each save starts from the server row again.
            makeCurrent(widget, server);
            QVERIFY(widget.addRecentServerConfig(kept));
            makeCurrent(widget, server);
            QVERIFY(widget.addRecentServerConfig(gone));
            QCOMPARE(widget.treeView()->currentIndex().data().toString(), QString("Gone"));
            // "Gone" was saved last and is current, so this is the entry that the key removes.
            QTest::keyClick(widget.treeView(), Qt::Key_Delete);
            QCOMPARE(widget.model()->recentRoot()->children.size(), 1);
            // With no current entry there is none to be remembered, so the next widget shows the
            // list as it was stored and nothing else.
            widget.treeView()->setCurrentIndex(QModelIndex());
        }
        QzenDiscoveryWidget again(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
        QzenDiscoveryNode* recent = again.model()->recentRoot();
        QCOMPARE(recent->children.size(), 1);
        QCOMPARE(recent->children.first()->text, QString("Kept"));
        QCOMPARE(questions.pending(), 0);
    }

    // Which roots open at start, and stored settings that fit nothing.
    void widgetStartState()
    {
        ScriptedQuestions questions;
        {
            // Written and closed before the widget reads the same file. The keys start with
            // "DiscoveryWidget/", the default group of the settings object.
            QSettings file(m_dir.filePath("widgetStartState.ini"), QSettings::IniFormat);
            file.setValue("DiscoveryWidget/LastUsedNode", "No such entry");
            file.setValue("DiscoveryWidget/EndpointFilter", 9);
        }
        QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, QzenDiscoveryModel::RootFlags(0xFF), {});
        QzenDiscoveryModel* model = widget.model();
        auto expanded = [&](QzenDiscoveryNode* node) {
            return widget.treeView()->isExpanded(widget.proxy()->mapFromSource(model->indexForNode(node)));
        };
        QVERIFY(expanded(model->localRoot()));
        QVERIFY(expanded(model->reverseRoot()));
        QVERIFY(expanded(model->customRoot()));
        QVERIFY(expanded(model->recentRoot()));
        QVERIFY(!expanded(model->gdsRoot()));
        QVERIFY(!expanded(model->localNetworkRoot()));
        QVERIFY(!expanded(model->serversOnNetworkRoot()));
        QVERIFY(!widget.treeView()->currentIndex().isValid());
        // The stored 9 is past the end of the box, which leaves it without a selection; the proxy
        // then has an empty pattern and hides nothing. The unknown entry name likewise leaves no
        // row current.
        QCOMPARE(widget.filterComboBox()->currentIndex(), -1);
        QCOMPARE(widget.proxy()->filterRegularExpression().pattern(), QString());
    }

    // OK only for an opc.tcp endpoint offering user names, and then only with anonymous or with
    // both user name and password.
    void dialogOkEnabling()
    {
        ScriptedQuestions questions;
        // The last argument asks for a login that the dialog can use: it fixes the filter to
        // opc.tcp, entry 1, and adds the checks of the identity that this test goes through.
        QzenDiscoveryDialog dialog(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x0C), {}, true);
        QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
        QVERIFY(!ok->isEnabled());
        QVERIFY(!dialog.endpointSettingsWidget->isEnabled());
        QCOMPARE(dialog.discoveryWidget->filterComboBox()->currentIndex(), 1);
        QVERIFY(!dialog.discoveryWidget->filterComboBox()->isEnabled());
        QzenDiscoveryNode* server = expandToEndpoints(*dialog.discoveryWidget);
        QVERIFY(server);
        auto endpoint = static_cast<QzenDiscoveryNodeEndpoint*>(server->children.first());
        // A precondition of the steps below: the endpoint has to offer both identities.
        QVERIFY(endpoint->setting.userTokenTypes().contains(OpcUa_UserTokenType_Anonymous));
        QVERIFY(endpoint->setting.userTokenTypes().contains(OpcUa_UserTokenType_UserName));
        makeCurrent(*dialog.discoveryWidget, endpoint);
        QVERIFY(dialog.endpointSettingsWidget->isEnabled());
        // User name is chosen in advance although anonymous is offered too, so OK has to wait for
        // the credentials.
        QCOMPARE(dialog.endpointSettingsWidget->userTokenType(), OpcUa_UserTokenType_UserName);
        QVERIFY(!child<QRadioButton>(dialog.endpointSettingsWidget, "radioButton_Certificate")->isEnabled());
        QVERIFY(!ok->isEnabled());
        dialog.endpointSettingsWidget->setUserName("user1");
        QVERIFY(!ok->isEnabled());
        dialog.endpointSettingsWidget->setPassword("password1");
        QVERIFY(ok->isEnabled());
        // An emptied password closes OK again, so the fields are checked on each change and not
        // only once. Anonymous needs neither field and opens it.
        dialog.endpointSettingsWidget->setPassword("");
        QVERIFY(!ok->isEnabled());
        dialog.endpointSettingsWidget->setUserTokenType(OpcUa_UserTokenType_Anonymous);
        QVERIFY(ok->isEnabled());
        makeCurrent(*dialog.discoveryWidget, server);
        QVERIFY(!ok->isEnabled());

        // The URL check ignores case and needs something after the scheme.
        QzenDiscoverySetting upper = endpoint->setting;
        QzenDiscoverySetting bare = endpoint->setting;
        // Gives a record another endpoint URL. The record lets its description only be read, so a
        // deep copy is changed, handed back and then freed here, as this function owns it.
        auto withUrl = [](QzenDiscoverySetting& s, const char* url) {
            OpcUa_EndpointDescription e;
            OpcUa_EndpointDescription_Initialize(&e);
            UaEndpointDescription(s.endpoint()).copyOut(&e);
            // The copied URL has a buffer of its own, which has to be freed before another text is
            // attached.
            OpcUa_String_Clear(&e.EndpointUrl);
            OpcUa_String_AttachCopy(&e.EndpointUrl, url);
            s.setEndpointDescription(e);
            OpcUa_EndpointDescription_Clear(&e);
        };
        withUrl(upper, "OPC.TCP://HOST:1");
        withUrl(bare, "opc.tcp://");
        // The slot is called directly, because no server reports endpoints with such URLs.
        dialog.sltEndpointSelected(upper);
        QVERIFY(dialog.endpointSettingsWidget->isEnabled());
        dialog.sltEndpointSelected(bare);
        QVERIFY(!dialog.endpointSettingsWidget->isEnabled());
        QVERIFY(!ok->isEnabled());
    }

    // The form offers of user name and anonymous only what the endpoint offers: an endpoint
    // without anonymous logins leaves no anonymous choice that would enable OK.
    void dialogOffersOnlyTheEndpointsIdentities()
    {
        ScriptedQuestions questions;
        QzenDiscoveryDialog dialog(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x08), {}, true);
        QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
        QzenDiscoveryNode* server = expandToEndpoints(*dialog.discoveryWidget);
        QVERIFY(server);
        const QzenDiscoverySetting offered = static_cast<QzenDiscoveryNodeEndpoint*>(server->children.first())->setting;
        // Makes a copy of the record whose endpoint has only the user name policies. It works on a
        // deep copy of the description, which this function has to clear after the record has
        // taken it over.
        auto onlyUserName = [](const QzenDiscoverySetting& s) {
            OpcUa_EndpointDescription e;
            OpcUa_EndpointDescription_Initialize(&e);
            UaEndpointDescription(s.endpoint()).copyOut(&e);
            OpcUa_Int32 kept = 0;
            for (OpcUa_Int32 i = 0; i < e.NoOfUserIdentityTokens; ++i)
            {
                // Swapping moves the wanted policies to the front without copying their strings.
                // With anonymous, user name and certificate, the second is swapped with the first
                // and one is kept.
                if (e.UserIdentityTokens[i].TokenType == OpcUa_UserTokenType_UserName)
                    std::swap(e.UserIdentityTokens[kept++], e.UserIdentityTokens[i]);
            }
            // Clearing the description frees only as many policies as its count says, so the ones
            // behind the new count have to be cleared before it is lowered.
            for (OpcUa_Int32 i = kept; i < e.NoOfUserIdentityTokens; ++i)
                OpcUa_UserTokenPolicy_Clear(&e.UserIdentityTokens[i]);
            e.NoOfUserIdentityTokens = kept;
            QzenDiscoverySetting result = s;
            result.setEndpointDescription(e);
            OpcUa_EndpointDescription_Clear(&e);
            return result;
        };
        const QzenDiscoverySetting userOnly = onlyUserName(offered);
        QCOMPARE(userOnly.userTokenTypes(), QList<OpcUa_UserTokenType>{OpcUa_UserTokenType_UserName});
        auto anonymous = child<QRadioButton>(dialog.endpointSettingsWidget, "radioButton_Anonymous");
        dialog.sltEndpointSelected(userOnly);
        QVERIFY(dialog.endpointSettingsWidget->isEnabled());
        QVERIFY(!anonymous->isEnabled());
        QCOMPARE(dialog.endpointSettingsWidget->userTokenType(), OpcUa_UserTokenType_UserName);
        // User name is chosen but both fields are still empty.
        QVERIFY(!ok->isEnabled());
        // The endpoint offering both gives both choices back.
        dialog.sltEndpointSelected(offered);
        QVERIFY(anonymous->isEnabled());
        dialog.endpointSettingsWidget->setUserTokenType(OpcUa_UserTokenType_Anonymous);
        QVERIFY(ok->isEnabled());
        // Anonymous chosen, then an endpoint without it: user name again, OK waits for the fields.
        dialog.sltEndpointSelected(userOnly);
        QCOMPARE(dialog.endpointSettingsWidget->userTokenType(), OpcUa_UserTokenType_UserName);
        QVERIFY(!ok->isEnabled());
    }

    // Another server refusing, then a rebrowse on a silent server, twice before its answer, with
    // credentials typed in the form:
    // the failure names the server asked, the form keeps the typing, and once the server answers
    // again its endpoint enables OK as before.
    void dialogRebrowseOnSilentServerKeepsTyping()
    {
        ScriptedQuestions questions;
        QzenDiscoveryDialog dialog(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x08), {}, true);
        QzenDiscoveryWidget* widget = dialog.discoveryWidget;
        QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
        QzenDiscoveryNode* server = expandToEndpoints(*widget);
        QVERIFY(server);
        // The URL on which this server is asked for its endpoints, and the one that the failure
        // text has to name.
        const QString serverUrl = static_cast<QzenDiscoveryNodeServer*>(server)->discoveryUrl;
        makeCurrent(*widget, server->children.first());
        dialog.endpointSettingsWidget->setUserName("user1");
        dialog.endpointSettingsWidget->setPassword("password1");
        QVERIFY(ok->isEnabled());

        // Another server, refusing, browsed meanwhile: its failure names it; the endpoint chosen,
        // the typing and OK stay as they are.
        QSignalSpy selected(widget, &QzenDiscoveryWidget::endpointSelected);
        const QString refusing = closedPortUrl();
        // A browse that fails still counts as answered: the node comes back with a single child
        // that carries the message.
        QzenDiscoveryNode* other = addCustomAndFetch(widget->model(), refusing);
        QVERIFY(other);
        QCOMPARE(other->children.size(), 1);
        QVERIFY(other->children.first()->text.startsWith("No discovery server answers at " + refusing));
        QVERIFY(!m_log.matching("FindServers on " + refusing + " failed").isEmpty());
        QCOMPARE(selected.count(), 0);
        QCOMPARE(widget->currentServerConfig(), static_cast<QzenDiscoveryNodeEndpoint*>(server->children.first())->setting);
        QCOMPARE(dialog.endpointSettingsWidget->userName(), QString("user1"));
        QVERIFY(ok->isEnabled());

        // The log also holds lines of earlier tests, so only a growing number proves a new
        // failure.
        const int failedBefore = m_log.matching("GetEndpoints on " + serverUrl + " failed").size();
        m_server->pause();
        makeCurrent(*widget, server);
        QVERIFY(!ok->isEnabled());
        // The second call comes while the first browse is still waiting, so the node has to get
        // along with a browse that replaces a running one.
        widget->sltRebrowse();
        widget->sltRebrowse();
        QVERIFY(server->busy);
        // The result is kept and checked only after the server was resumed; otherwise a failed
        // check would leave the server paused for the tests that follow.
        const bool answered = fetchAndWait(widget->model(), server, 30000);
        m_server->resume();
        QVERIFY(answered);
        // The node is free as soon as its newest browse has ended, but a replaced one may still be
        // running. Waiting for all of them shows that a late one adds nothing.
        QTRY_VERIFY_WITH_TIMEOUT(widget->model()->runningJobs() == 0, 30000);
        QCOMPARE(server->children.size(), 1);
        QVERIFY(server->children.first()->text.startsWith("GetEndpoints on " + serverUrl + " failed ("));
        QVERIFY(m_log.matching("GetEndpoints on " + serverUrl + " failed").size() > failedBefore);
        // The server row is current and the failure row is no endpoint, so there is nothing to
        // accept.
        QVERIFY(!ok->isEnabled());

        // The first browse after the resume; it replaces the failure row by the endpoints.
        widget->sltRebrowse();
        QVERIFY(fetchAndWait(widget->model(), server));
        QVERIFY(!server->children.isEmpty());
        makeCurrent(*widget, server->children.first());
        QCOMPARE(dialog.endpointSettingsWidget->userName(), QString("user1"));
        QCOMPARE(dialog.endpointSettingsWidget->password(), QString("password1"));
        QVERIFY(ok->isEnabled());
        QCOMPARE(questions.pending(), 0);
    }

    // Keys on the shown dialog: Return on the focused Cancel cancels, on the focused OK accepts;
    // Escape and Space on Cancel cancel. Cancel leaves Recently Used alone.
    void dialogKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::newRow("Return on OK") << "OK" << int(Qt::Key_Return) << int(QDialog::Accepted);
        QTest::newRow("Enter on OK") << "OK" << int(Qt::Key_Enter) << int(QDialog::Accepted);
        QTest::newRow("Return on Cancel") << "Cancel" << int(Qt::Key_Return) << int(QDialog::Rejected);
        QTest::newRow("Space on Cancel") << "Cancel" << int(Qt::Key_Space) << int(QDialog::Rejected);
        QTest::newRow("Escape in the tree") << "tree" << int(Qt::Key_Escape) << int(QDialog::Rejected);
        QTest::newRow("Return in the password") << "password" << int(Qt::Key_Return) << int(QDialog::Accepted);
    }

    void dialogKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, result);
        // The rows share one settings file, and a row that accepts leaves an entry in Recently
        // Used. Without removing the file the count at the end would include the entries of
        // earlier rows.
        QFile::remove(m_dir.filePath("dialogKeys.ini"));
        ScriptedQuestions questions;
        QzenDiscoveryDialog dialog(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x18), {}, true);
        QzenDiscoveryNode* server = expandToEndpoints(*dialog.discoveryWidget);
        QVERIFY(server);
        makeCurrent(*dialog.discoveryWidget, server->children.first());
        // With both fields filled OK is enabled, which the rows that press it or rely on it as the
        // default button need.
        dialog.endpointSettingsWidget->setUserName("user1");
        dialog.endpointSettingsWidget->setPassword("password1");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Also the target for the row named "tree", which none of the branches below handles.
        QWidget* target = dialog.discoveryWidget->treeView();
        if (focus == "OK")
            target = dialog.buttonBox->button(QDialogButtonBox::Ok);
        else if (focus == "Cancel")
            target = dialog.buttonBox->button(QDialogButtonBox::Cancel);
        else if (focus == "password")
            target = child<QLineEdit>(dialog.endpointSettingsWidget, "lineEdit_Password");
        QVERIFY(target->isEnabled());
        target->setFocus();
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
        // Closing hides the dialog but does not destroy it, so its model can still be read. An
        // accepted row adds one entry, a cancelled one none.
        QCOMPARE(dialog.discoveryWidget->model()->recentRoot()->children.size(),
            result == QDialog::Accepted ? 1 : 0);
        QCOMPARE(questions.pending(), 0);
    }

    // OK stores the endpoint in Recently Used; declining to overwrite a same-named entry still
    // closes the dialog as accepted. Cancel leaves the list alone.
    void dialogAcceptAndReject()
    {
        ScriptedQuestions questions;
        const auto flags = QzenDiscoveryModel::RootFlags(0x18);
        QzenDiscoverySetting chosen;
        {
            // The last argument is false, so choosing any endpoint is enough and no credentials
            // are needed.
            QzenDiscoveryDialog dialog(m_settings.get(), &m_log, flags, {}, false);
            QzenDiscoveryNode* server = expandToEndpoints(*dialog.discoveryWidget);
            QVERIFY(server);
            makeCurrent(*dialog.discoveryWidget, server->children.first());
            chosen = dialog.discoveryWidget->currentServerConfig();
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QzenDiscoveryModel* model = dialog.discoveryWidget->model();
            QCOMPARE(model->recentRoot()->children.size(), 1);
            QCOMPARE(static_cast<QzenDiscoveryNodeEndpoint*>(model->recentRoot()->children.first())->setting, chosen);

            // Another endpoint of the same server has the same name: Cancel the overwrite.
            makeCurrent(*dialog.discoveryWidget, server->children.last());
            questions.answerMessage(QMessageBox::Cancel, "Configuration already existing");
            dialog.accept();
            // The refusal concerns the stored entry and not the choice of the endpoint, so the
            // dialog is accepted all the same, and the first setting stays in the list.
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(static_cast<QzenDiscoveryNodeEndpoint*>(model->recentRoot()->children.first())->setting, chosen);
        }
        // A new dialog on the same file, which therefore knows the entry only from what was
        // stored.
        QzenDiscoveryDialog dialog(m_settings.get(), &m_log, flags, {}, false);
        QzenDiscoveryNode* recent = dialog.discoveryWidget->model()->recentRoot();
        QCOMPARE(static_cast<QzenDiscoveryNodeEndpoint*>(recent->children.first())->setting, chosen);
        dialog.reject();
        QCOMPARE(dialog.discoveryWidget->model()->recentRoot()->children.size(), 1);
        QCOMPARE(questions.pending(), 0);
    }

    // A look writes nothing: a widget opened on a fresh file, and a widget and a dialog opened on
    // stored entries, browsed and closed (the dialog cancelled), leave the file as it was.
    void aLookWritesNothing()
    {
        ScriptedQuestions questions;
        const auto flags = QzenDiscoveryModel::ShowCustomDiscovery | QzenDiscoveryModel::ShowRecentlyUsed;
        // The same name that init() gives the settings object, so the test looks at the file the
        // widgets use.
        const QString file = m_dir.filePath("aLookWritesNothing.ini");
        QFile::remove(file);
        {
            // Built and destroyed at once, which covers writing at the start as well as at the
            // end.
            QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
        }
        QVERIFY2(!QFile::exists(file), "a look at no stored entries created the settings file");
        {
            QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
            QzenDiscoveryNode* server = expandToEndpoints(widget);
            QVERIFY(server);
            QzenDiscoverySetting setting = static_cast<QzenDiscoveryNodeEndpoint*>(server->children.first())->setting;
            setting.displayName = "Stored server";
            makeCurrent(widget, server);
            QVERIFY(widget.addRecentServerConfig(setting));
            // The filter is changed as well, so the stored file has an entry and a filter that the
            // later looks could write again.
            widget.setEndpointFilter(1, true, true);
        }
        // A file that cannot be opened gives an empty array; the search for "Stored server" below
        // makes sure that the comparisons do not run on such a result.
        auto contents = [&file] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        // A save that replaces the file gives it a new inode even when the content is the same, so
        // this finds a rewrite that comparing the bytes would miss. It is 0 when the file cannot
        // be looked up.
        auto inode = [&file] {
            struct stat st {};
            return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
        };
        const QByteArray stored = contents();
        const quint64 storedInode = inode();
        QVERIFY(stored.contains("Stored server"));
        {
            // Browsing: the stored discovery server fetched and opened, the stored entry current.
            QzenDiscoveryWidget widget(m_settings.get(), &m_log, 20000, "S", nullptr, flags, {});
            QCOMPARE(widget.treeView()->currentIndex().data().toString(), QString("Stored server"));
            // Child 0 is the placeholder, so the stored server is child 1. value() gives null when
            // there is none, which the next line checks.
            QzenDiscoveryNode* discovery = widget.model()->customRoot()->children.value(1);
            QVERIFY(discovery);
            QVERIFY(fetchAndWait(widget.model(), discovery));
            widget.treeView()->expand(widget.proxy()->mapFromSource(widget.model()->indexForNode(discovery)));
        }
        // Read after the widget is gone, so a write in its destructor would be noticed too.
        QCOMPARE(contents(), stored);
        QCOMPARE(inode(), storedInode);
        {
            QzenDiscoveryDialog dialog(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x18), {}, false);
            QzenDiscoveryNode* discovery = dialog.discoveryWidget->model()->customRoot()->children.value(1);
            QVERIFY(discovery);
            QVERIFY(fetchAndWait(dialog.discoveryWidget->model(), discovery));
            QVERIFY(!discovery->children.isEmpty());
            // Moves away from the remembered entry, so a dialog that stored its current entry
            // although it was cancelled would change the file.
            makeCurrent(*dialog.discoveryWidget, discovery->children.first());
            dialog.reject();
        }
        QCOMPARE(contents(), stored);
        QCOMPARE(inode(), storedInode);
        {
            // The stored entry chosen again and accepted: it is in Recently Used as it is.
            QzenDiscoveryDialog dialog(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x18), {}, false);
            // The stored entry is current from the start, so accept() meets a setting that is in
            // the list already: it asks nothing and has nothing to write.
            QCOMPARE(dialog.discoveryWidget->treeView()->currentIndex().data().toString(), QString("Stored server"));
            dialog.accept();
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(contents(), stored);
        QCOMPARE(inode(), storedInode);
        QCOMPARE(questions.pending(), 0);
    }

    // Without the login checks OK depends only on whether an endpoint is current. The second part
    // checks that the size of a dialog comes back in a new one on the same settings.
    void dialogWithoutSettingsAndGeometry()
    {
        ScriptedQuestions questions;
        QRect geometry;
        {
            QzenDiscoveryDialog dialog(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x08), {}, false);
            QPushButton* ok = dialog.buttonBox->button(QDialogButtonBox::Ok);
            QzenDiscoveryNode* server = expandToEndpoints(*dialog.discoveryWidget);
            QVERIFY(server);
            makeCurrent(*dialog.discoveryWidget, server->children.first());
            QVERIFY(ok->isEnabled());
            makeCurrent(*dialog.discoveryWidget, server);
            QVERIFY(!ok->isEnabled());
            dialog.setGeometry(40, 50, 620, 480);
            dialog.show();
            // The window system may change the size while showing the window, so the geometry is
            // read only after that.
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            geometry = dialog.geometry();
        }
        QzenDiscoveryDialog again(m_settings.get(), &m_log, QzenDiscoveryModel::RootFlags(0x08), {}, false);
        // Only the size is compared, because the position may be chosen by the window manager.
        QCOMPARE(again.geometry().size(), geometry.size());
    }
};

KESTROVA_GUI_TEST_MAIN(DiscoveryWidgetTest)
#include "discoverywidget_test.moc"
