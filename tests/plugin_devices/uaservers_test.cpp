// The gateway's outgoing OPC UA server connections against the fake gateway: the list with live
// status, AddServerEx argument construction (9 or 12 arguments), removal, the connection editor's
// read, UpdateConfiguration (9, 12, 14 or 17 arguments), UpdateSessionUser, Connect and Disconnect,
// the add dialog's checks, and what a failed read keeps in the connection and device editors.
#include "scriptedquestions.h"
#include "servers_fixture.h"
#include "threadcount.h"

#include <qzenaddserverdialogs.h>
#include <qzencomserverwidget.h>
#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendeviceswidget.h>
#include <qzenparametersmodel.h>
#include <qzenuaserverswidget.h>
#include <qzenuaserverwidget.h>

#include <app/qzenusersettings.h>
#include <uabase/uasdktrace.h>
#include <uabase/uatrace.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTreeWidget>

using namespace kestrova::test;

namespace {

const char kPolicy[] = "http://opcfoundation.org/UA/SecurityPolicy#";

QStringList column(QTreeWidget* tree, int c)
{
    QStringList out;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        out.append(tree->topLevelItem(i)->text(c));
    return out;
}

// A devices document on the gateway over a session of its own, with the connections folder selected;
// it goes, and its workers with it, when the test ends.
struct GatewayDocument
{
    GatewayDocument(ServersFixture& gateway, const char* sessionName) : m_gateway(gateway)
    {
        app.addServer(0, QStringLiteral("Gateway"));
        ServiceCallsOnGuiThreadAllowed direct; // the test's own session
        connected = connectPlainSession(*session, gateway.m_server->endpointUrl(), sessionName).isGood();
        app.m_session = session.get();
        document = std::make_unique<QzenDevicesDocument>(&app, &kinds);
    }
    ~GatewayDocument()
    {
        m_gateway.m_server->resume();
        document.reset();
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() == 0, 300000);
        app.m_session = nullptr;
        UaClientSdk::ServiceSettings settings;
        ServiceCallsOnGuiThreadAllowed direct;
        session->disconnect(settings, OpcUa_True);
    }
    // Connected, the devices tree read and the connections folder selected.
    bool show()
    {
        if (!connected)
            return false;
        document->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        document->currentServerChanged(0);
        QzenDevicesModel* model = document->model(0);
        if (!model)
            return false;
        const QModelIndex deviceSet = model->index(0, 0);
        if (!QTest::qWaitFor([&] { return model->idle() && model->rowCount(deviceSet) > 0; }, 30000))
            return false;
        for (int row = 0; row < model->rowCount(deviceSet); ++row) {
            if (model->nodeId(model->index(row, 0, deviceSet)) == ServersFixture::node("Gw.Srv.Ua"))
                document->treeView(0)->setCurrentIndex(model->index(row, 0, deviceSet));
        }
        return true;
    }

    ServersAppInterface app;
    std::unique_ptr<UaClientSdk::UaSession> session = std::make_unique<UaClientSdk::UaSession>();
    ScriptedQuestions questions;
    QzenDevicesTypeKinds kinds;
    std::unique_ptr<QzenDevicesDocument> document;
    bool connected = false;

private:
    ServersFixture& m_gateway;
};

} // namespace

class UaServersTest : public QObject
{
    Q_OBJECT
private:
    ServersFixture m_gateway;

    // The list of a folder, read.
    void showList(QzenUaServersWidget& list, const char* folder)
    {
        list.setNode(ServersFixture::node(folder), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
    }

    void showEditor(QzenUaServerWidget& editor, const char* object)
    {
        editor.setNode(ServersFixture::node(object), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
    }

    void showEditor(QzenComServerWidget& editor, const char* object)
    {
        editor.setNode(ServersFixture::node(object), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
    }

    // Every field of a connection editor but the status.
    static QStringList fields(QzenUaServerWidget& editor)
    {
        return {editor.nameEdit()->text(), editor.endpointSettings()->endpointUrl(),
            editor.connectTimeoutBox()->text(), editor.serviceTimeoutBox()->text(),
            editor.watchdogTimeBox()->text(), editor.watchdogTimeoutBox()->text(),
            editor.maxOperationsBox()->text(), editor.namespacePrefixCombo()->currentText(),
            QString::number(editor.checkBox(0)->isChecked())};
    }
    static QStringList fields(QzenComServerWidget& editor)
    {
        return {editor.nameEdit()->text(), editor.serverUrlEdit()->text(), editor.hostNameEdit()->text(),
            editor.progIdEdit()->text(), editor.watchdogTimeBox()->text(), QString::number(editor.flagBox()->isChecked())};
    }

    static QStringList fields(QzenDevicesWidget& editor)
    {
        QStringList out;
        for (const QLineEdit* property : editor.findChildren<QLineEdit*>())
            out.append(property->text());
        QzenParametersModel* parameters = editor.parametersModel();
        for (int row = 0; parameters && row < parameters->rowCount(); ++row)
            out.append(QStringLiteral("%1=%2%3").arg(parameters->data(parameters->index(row, 0)).toString(),
                parameters->data(parameters->index(row, 1)).toString(),
                parameters->isModified(row) ? QStringLiteral(" *") : QString()));
        return out;
    }

    // The device editor on Gw.Pump1 with an edit of Mode not applied, then action while the gateway
    // is paused or refuses every Browse (the editor's and its parameters' reads begin with one).
    void failedDeviceRead(ServersAppInterface& app, const QString& action, bool paused)
    {
        const UaNodeId pump = ServersFixture::node("Gw.Pump1");
        QzenDevicesWidget editor(&app);
        editor.setNode(pump, 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && editor.parametersModel(), 30000);
        QzenParametersModel* parameters = editor.parametersModel();
        int mode = -1;
        for (int row = 0; row < parameters->rowCount(); ++row) {
            if (parameters->data(parameters->index(row, 0)).toString() == QLatin1String("Mode"))
                mode = row;
        }
        QVERIFY(mode >= 0);
        const QString old = parameters->data(parameters->index(mode, 1)).toString();
        const QString edit = QString::number(old.toInt() + 7);
        QVERIFY(parameters->setData(parameters->index(mode, 1), edit));
        const QStringList edited = fields(editor);
        QVERIFY(edited.join(QLatin1Char('|')).contains(QStringLiteral("Mode=%1 *").arg(edit)));
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());

        auto restore = qScopeGuard([this] {
            m_gateway.m_server->resume();
            m_gateway.setSwitch("Gw.FailBrowses", 0);
        });
        if (paused) {
            app.m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
            m_gateway.m_server->pause();
        } else {
            QVERIFY(m_gateway.setSwitch("Gw.FailBrowses", 100));
        }
        if (action == QLatin1String("apply"))
            editor.applyButton()->click();
        else if (action == QLatin1String("cancel"))
            editor.cancelButton()->click();
        else if (action == QLatin1String("refresh"))
            editor.refresh();
        else
            editor.setNode(pump, 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        m_gateway.m_server->resume();
        QVERIFY(m_gateway.setSwitch("Gw.FailBrowses", 0));
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);

        QVERIFY2(app.errors(paused ? QStringLiteral("BadTimeout") : QStringLiteral("BadInternalError")) >= 1,
            "the failure is told");
        QCOMPARE(editor.parametersModel(), parameters);
        // A Write the gateway took leaves the value, no longer an edit.
        const bool taken = action == QLatin1String("apply") && !paused;
        QStringList expected = edited;
        if (taken)
            expected.replaceInStrings(QStringLiteral("Mode=%1 *").arg(edit), QStringLiteral("Mode=%1").arg(edit));
        QCOMPARE(fields(editor), expected);
        if (action != QLatin1String("apply") || !paused) {
            bool kept = false;
            for (const auto& line : app.lines())
                kept = kept || (line.level == 50 && line.text.contains(QLatin1String("could not be read again")));
            QVERIFY2(kept, "the form says it was not read again");
        }
        QCOMPARE(editor.applyButton()->isEnabled(), !taken);
        QCOMPARE(editor.cancelButton()->isEnabled(), !taken);

        // The gateway answers again: the edit is written and read back, then the old value.
        if (!taken) {
            editor.applyButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        }
        editor.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && editor.parametersModel(), 30000);
        parameters = editor.parametersModel();
        QCOMPARE(parameters->data(parameters->index(mode, 1)).toString(), edit);
        QVERIFY(parameters->setData(parameters->index(mode, 1), old));
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(parameters->data(parameters->index(mode, 1)).toString(), old);
    }

    // An edit not applied (watchdog time + 7), then action while the gateway is paused or refuses
    // the next read of the parameters.
    template <class Editor>
    void failedRead(ServersAppInterface& app, Editor& editor, const char* object, const QString& action, bool paused)
    {
        QVERIFY(editor.configurationShown());
        const int watchdog = editor.watchdogTimeBox()->value();
        QVERIFY(watchdog != 0);
        editor.watchdogTimeBox()->setValue(watchdog + 7);
        const QStringList edited = fields(editor);
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());

        auto restore = qScopeGuard([this, object] {
            m_gateway.m_server->resume();
            m_gateway.failReads(0);
            m_gateway.call(QString::fromLatin1(object), QStringLiteral("Disconnect"));
        });
        if (paused) {
            app.m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
            m_gateway.m_server->pause();
        } else {
            QVERIFY(m_gateway.failReads(1));
        }
        if (action == QLatin1String("connect"))
            editor.sltConnect();
        else if (action == QLatin1String("disconnect"))
            editor.sltDisconnect();
        else if (action == QLatin1String("apply"))
            editor.applyButton()->click();
        else if (action == QLatin1String("cancel"))
            editor.cancelButton()->click();
        else if (action == QLatin1String("refresh"))
            editor.refresh();
        else
            editor.setNode(ServersFixture::node(object), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        m_gateway.m_server->resume();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);

        QCOMPARE(fields(editor), edited);
        // An Apply the gateway took leaves nothing to apply; otherwise the edit waits for Apply.
        const bool taken = action == QLatin1String("apply") && !paused;
        QCOMPARE(editor.applyButton()->isEnabled(), !taken);
        QCOMPARE(editor.cancelButton()->isEnabled(), !taken);
        QVERIFY2(app.errors(paused ? QStringLiteral("BadTimeout") : QStringLiteral("Read on NodeId")) >= 1,
            "the failure is told");
        if (action != QLatin1String("apply") || !paused) {
            bool kept = false;
            for (const auto& line : app.lines())
                kept = kept || (line.level == 50 && line.text.contains(QLatin1String("could not be read again")));
            QVERIFY2(kept, "the form says it was not read again");
        }

        // The gateway answers again: the edit is applied and read back.
        if (!taken) {
            editor.applyButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        }
        editor.sltCancel();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QVERIFY(editor.configurationShown());
        QCOMPARE(fields(editor), edited);
        editor.watchdogTimeBox()->setValue(watchdog);
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog);
    }

private slots:
    void initTestCase()
    {
        std::string error;
        QVERIFY2(m_gateway.start("uaservers", &error), error.c_str());
    }

    void cleanupTestCase() { m_gateway.stop(); }

    void listShowsConnectionsWithLiveStatus()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        showList(list, "Gw.Srv.Ua");
        QTreeWidget* tree = list.serversTree();
        // The COM DA object in the folder is not listed.
        QCOMPARE(column(tree, 0), (QStringList{"Plant A", "Plant B", "Plant C", "Plant D", "Plant E"}));
        QCOMPARE(column(tree, 1), (QStringList{"Disconnected", "Disconnected", "Disconnected", "Connected", "Disconnected"}));
        QCOMPARE(tree->topLevelItem(2)->text(2), QStringLiteral("opc.tcp://plant-c:4840"));
        QCOMPARE(tree->topLevelItem(1)->data(0, Qt::UserRole).value<UaNodeId>(), ServersFixture::node("Gw.Srv.Ua.B"));
        QVERIFY(!list.extendedArguments());
        QVERIFY(!list.editButton()->isEnabled() && !list.removeButton()->isEnabled());

        // Edit hands the current row to the document.
        QSignalSpy edit(&list, &QzenServersListWidget::sigEditNodeId);
        tree->setCurrentItem(tree->topLevelItem(1));
        QVERIFY(list.editButton()->isEnabled() && list.removeButton()->isEnabled());
        list.editButton()->click();
        QCOMPARE(edit.size(), 1);
        QCOMPARE(edit.at(0).at(1).value<UaNodeId>(), ServersFixture::node("Gw.Srv.Ua"));
        QCOMPARE(edit.at(0).at(2).value<UaNodeId>(), ServersFixture::node("Gw.Srv.Ua.B"));

        // The status column follows the gateway.
        list.setActive(true, false);
        QVERIFY(m_gateway.call("Gw.Srv.Ua.C", "Connect"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItem(2)->text(1), QStringLiteral("Connected"), 30000);
        QVERIFY(m_gateway.call("Gw.Srv.Ua.C", "Disconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItem(2)->text(1), QStringLiteral("Disconnected"), 30000);
        list.setActive(false, false);
        list.waitForWorker();

        // The 12-argument folder.
        showList(list, "Gw.Srv.UaEx");
        QVERIFY(list.extendedArguments());
        QCOMPARE(tree->topLevelItemCount(), 0);
        QVERIFY(!list.editButton()->isEnabled());
        QCOMPARE(app.errors(QString()), 0);
    }

    void addServerExArguments_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("token");
        QTest::addColumn<int>("prefix");
        QTest::addColumn<QString>("expected"); // after the name and URL
        QTest::newRow("Basic256Sha256, SignAndEncrypt, user name")
            << "Gw.Srv.Ua" << QString(kPolicy) + "Basic256Sha256" << 3 << 1 << 1
            << "Int32:3|Int32:2|Int32:1|String:op|String:secret|Int32:1|UInt32:0";
        QTest::newRow("None, None, anonymous: no user name sent")
            << "Gw.Srv.Ua" << QString(kPolicy) + "None" << 1 << 0 << 0 << "Int32:0|Int32:0|Int32:0|Null|Null|Int32:0|UInt32:0";
        QTest::newRow("Basic128Rsa15, Sign") << "Gw.Srv.Ua" << QString(kPolicy) + "Basic128Rsa15" << 2 << 0 << 0
                                             << "Int32:1|Int32:1|Int32:0|Null|Null|Int32:0|UInt32:0";
        QTest::newRow("Basic256") << "Gw.Srv.Ua" << QString(kPolicy) + "Basic256" << 2 << 0 << 0
                                  << "Int32:2|Int32:1|Int32:0|Null|Null|Int32:0|UInt32:0";
        QTest::newRow("Aes128_Sha256_RsaOaep") << "Gw.Srv.Ua" << QString(kPolicy) + "Aes128_Sha256_RsaOaep" << 3 << 0 << 0
                                               << "Int32:4|Int32:2|Int32:0|Null|Null|Int32:0|UInt32:0";
        QTest::newRow("Aes256_Sha256_RsaPss") << "Gw.Srv.Ua" << QString(kPolicy) + "Aes256_Sha256_RsaPss" << 3 << 0 << 0
                                              << "Int32:5|Int32:2|Int32:0|Null|Null|Int32:0|UInt32:0";
        // Values outside the gateway's numbering go as null variants.
        QTest::newRow("unknown policy, invalid mode, certificate token")
            << "Gw.Srv.Ua" << "http://example.com/policy#Other" << 0 << 2 << 0 << "Null|Null|Null|Null|Null|Int32:0|UInt32:0";
        QTest::newRow("policy URI with other case, mode 4")
            << "Gw.Srv.Ua" << QString(kPolicy) + "basic256sha256" << 4 << 0 << 0 << "Null|Null|Int32:0|Null|Null|Int32:0|UInt32:0";
        QTest::newRow("12 arguments: reverse connect and certificate")
            << "Gw.Srv.UaEx" << QString(kPolicy) + "Basic256Sha256" << 2 << 1 << 0
            << "Int32:3|Int32:1|Int32:1|String:op|String:secret|Int32:0|UInt32:0|Boolean:true|String:opc.tcp://gw:4841|ByteString:AQID";
    }

    void addServerExArguments()
    {
        QFETCH(QString, folder);
        QFETCH(QString, policy);
        QFETCH(int, mode);
        QFETCH(int, token);
        QFETCH(int, prefix);
        QFETCH(QString, expected);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions; // no failure box
        QzenUaServersWidget list(&app);
        showList(list, folder.toUtf8().constData());
        const int rows = list.serversTree()->topLevelItemCount();
        const QString name = QStringLiteral("Row %1").arg(QTest::currentDataTag());
        QzenDiscoverySetting setting =
            ServersFixture::setting(name, "opc.tcp://new-host:4840", policy, mode, token, "op", "secret");
        setting.reverseConnect = true;
        setting.clientEndpointUrl = QStringLiteral("opc.tcp://gw:4841");
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&setting.endpoint(), &endpoint);
        const OpcUa_Byte bytes[] = {1, 2, 3};
        OpcUa_ByteString_Clear(&endpoint.ServerCertificate);
        UaByteString(3, bytes).copyOut(&endpoint.ServerCertificate);
        setting.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);
        setting.displayName = name;

        const int before = m_gateway.calls().size();
        list.sltAddServer(setting, prefix);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        const QList<QJsonObject> calls = m_gateway.callsOf("AddServerEx", before);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).value("object").toString(), QStringLiteral("ns=1;s=") + folder);
        QCOMPARE(ServersFixture::arguments(calls.at(0)),
                 QStringLiteral("String:%1|String:opc.tcp://new-host:4840|").arg(name) + expected);
        // The list is read again: the new server is a row.
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows + 1);
        QCOMPARE(list.serversTree()->topLevelItem(rows)->text(0), name);
        QCOMPARE(app.errors(QString()), 0);
    }

    void addAndRemoveFailures()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        showList(list, "Gw.Srv.UaEx");
        // Two rows of its own (the folder starts empty): one is deleted, the other's removal refused.
        for (const char* name : {"To Remove", "To Keep"}) {
            list.sltAddServer(ServersFixture::setting(name, "opc.tcp://x:1", QString(kPolicy) + "None", 1, 0), 0);
            QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        }
        const int rows = list.serversTree()->topLevelItemCount();
        QVERIFY(rows > 1);

        // A refused add is shown and logged; the list is read again all the same.
        QVERIFY(m_gateway.failCalls(1));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Add Server Failed"));
        list.sltAddServer(ServersFixture::setting("Refused", "opc.tcp://x:1", QString(kPolicy) + "None", 1, 0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().last().text,
                 QStringLiteral("Calling AddServerEx returned %1").arg(app.statusCodeText(OpcUa_BadInvalidState)));
        QCOMPARE(app.errors(QStringLiteral("Call AddServerEx")), 1);
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows);

        // Delete on the current row removes it without a question; pressed again before the list
        // is read again, it finds no row (no second call, no false failure).
        const QString name = list.serversTree()->topLevelItem(0)->text(0);
        const int before = m_gateway.calls().size();
        list.serversTree()->setCurrentItem(list.serversTree()->topLevelItem(0));
        QTest::keyClick(list.serversTree(), Qt::Key_Delete);
        QTest::keyClick(list.serversTree(), Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        const QList<QJsonObject> removes = m_gateway.callsOf("RemoveServer", before);
        QCOMPARE(removes.size(), 1);
        QCOMPARE(ServersFixture::arguments(removes.at(0)), QStringLiteral("String:") + name);
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows - 1);
        QVERIFY(!column(list.serversTree(), 0).contains(name));

        // A refused removal is shown too.
        QVERIFY(m_gateway.failCalls(1));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Remove Server Failed"));
        list.serversTree()->setCurrentItem(list.serversTree()->topLevelItem(0));
        list.removeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows - 1);
        QCOMPARE(app.errors(QStringLiteral("Call RemoveServer")), 1);
    }

    // The add dialog filled in and closed without an add: nothing is sent and the list stays.
    void closedAddDialogSendsNothing()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        showList(list, "Gw.Srv.Ua");
        const int rows = list.serversTree()->topLevelItemCount();
        const int before = m_gateway.calls().size();
        questions.answerDialog(
            [](QDialog* dialog) {
                if (auto* add = qobject_cast<QzenAddUaServerDialog*>(dialog)) {
                    add->nameEdit()->setText(QStringLiteral("Typed"));
                    add->endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://typed:4840"));
                    add->findChild<QPushButton*>(QStringLiteral("pushButton_close"))->click();
                }
                return dialog->result();
            },
            QStringLiteral("Add UA Server"));
        list.addButton()->click();
        QCOMPARE(questions.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(m_gateway.calls().size(), before);
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows);
    }

    // The add dialog stays open while the document deactivates the list (its session was lost and
    // came back): an add made then reads the list again but leaves the list inactive, without a
    // subscription that nothing would delete.
    void addWhileDeactivatedMakesNoSubscription()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        showList(list, "Gw.Srv.UaEx");
        list.setActive(true, false);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        const int rows = list.serversTree()->topLevelItemCount();
        int logged = 0;
        questions.answerDialog(
            [&](QDialog* dialog) {
                auto* add = qobject_cast<QzenAddUaServerDialog*>(dialog);
                if (!add)
                    return int(QDialog::Rejected);
                list.setActive(false, false);
                [&] { QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000); }();
                logged = m_gateway.log("Gw.Log").size();
                add->endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://while-hidden:4840"));
                add->nameEdit()->setText(QStringLiteral("While Hidden"));
                add->addContinueButton()->click();
                return int(QDialog::Rejected);
            },
            QStringLiteral("Add"));
        list.addButton()->click();
        QCOMPARE(questions.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows + 1);
        const QStringList after = m_gateway.log("Gw.Log").mid(logged);
        QVERIFY2(after.filter(QStringLiteral("CreateSubscription")).isEmpty(), qPrintable(after.join('\n')));
        QVERIFY2(after.filter(QStringLiteral("CreateMonitoredItems")).isEmpty(), qPrintable(after.join('\n')));
        QCOMPARE(app.errors(QString()), 0);
    }

    void updateConfigurationArguments_data()
    {
        QTest::addColumn<QString>("object");
        QTest::addColumn<bool>("overrides");
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<QString>("expected");
        // Positions: URL, policy, mode, prefix, connect timeout, watchdog time (edited to 5100),
        // watchdog timeout, service timeout, max operations; then the groups the gateway exposes.
        // Timeouts beyond what the fields show go back as the gateway holds them.
        QTest::newRow("9: no optional groups") << "Gw.Srv.Ua.A" << false << false
                                               << "String:opc.tcp://plant-a:4840|Int32:3|Int32:2|Int32:0|UInt32:5000|"
                                                  "UInt32:5100|UInt32:10000|UInt32:10000|UInt32:0";
        QTest::newRow("14: security-check overrides") << "Gw.Srv.Ua.B" << true << false
                                                      << "String:opc.tcp://plant-b:4840|Int32:5|Int32:1|Int32:1|UInt32:5000|"
                                                         "UInt32:5100|UInt32:10000|UInt32:10000|UInt32:500|Boolean:true|"
                                                         "Boolean:false|Boolean:false|Boolean:false|Boolean:true";
        QTest::newRow("12: reverse connect at 9 to 11") << "Gw.Srv.Ua.C" << false << true
                                                        << "String:opc.tcp://plant-c:4840|Int32:0|Int32:0|Int32:0|UInt32:5000|"
                                                           "UInt32:5100|UInt32:10000|UInt32:10000|UInt32:0|Boolean:true|"
                                                           "String:opc.tcp://gateway:4841|ByteString*";
        QTest::newRow("17: both groups, reverse connect at 14 to 16, timeouts beyond the fields")
            << "Gw.Srv.Ua.D" << true << true
            << "String:opc.tcp://plant-d:4840|Int32:2|Int32:1|Int32:0|UInt32:4294967295|UInt32:5100|UInt32:10000000|"
               "UInt32:10000|UInt32:0|Boolean:false|Boolean:false|Boolean:false|Boolean:false|Boolean:false|"
               "Boolean:false|String:*|ByteString*";
    }

    void updateConfigurationArguments()
    {
        QFETCH(QString, object);
        QFETCH(bool, overrides);
        QFETCH(bool, reverse);
        QFETCH(QString, expected);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, object.toUtf8().constData());
        QVERIFY(editor.configurationShown());
        QCOMPARE(editor.hasSecurityCheckOverrides(), overrides);
        QCOMPARE(editor.hasReverseConnect(), reverse);
        QCOMPARE(editor.overridesGroup()->isVisibleTo(&editor), overrides);
        QVERIFY(!editor.applyButton()->isEnabled());
        QCOMPARE(editor.watchdogTimeBox()->value(), 5000);

        editor.watchdogTimeBox()->setValue(5100);
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        const int before = m_gateway.calls().size();
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        const QList<QJsonObject> calls = m_gateway.callsOf("UpdateConfiguration", before);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).value("object").toString(), QStringLiteral("ns=1;s=") + object);
        const QString actual = ServersFixture::arguments(calls.at(0));
        QVERIFY2(ServersFixture::matches(actual, expected), qPrintable(actual));
        // The user was not changed: no UpdateSessionUser.
        QCOMPARE(m_gateway.callsOf("UpdateSessionUser", before).size(), 0);
        // The form shows what the gateway now holds.
        QCOMPARE(editor.watchdogTimeBox()->value(), 5100);
        QVERIFY(!editor.applyButton()->isEnabled());
        QCOMPARE(app.errors(QString()), 0);
    }

    // The types' defaults are values like any other: 0, false and the first choice are sent and
    // shown as the gateway then holds them.
    void defaultValuesAreSent()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.B");
        QVERIFY(editor.configurationShown());
        auto* prefix = editor.findChild<QComboBox*>(QStringLiteral("comboBox_nsPrefix"));
        auto* connectTimeout = editor.findChild<QSpinBox*>(QStringLiteral("spinBox_connectTimeout"));
        auto* maxOperations = editor.findChild<QSpinBox*>(QStringLiteral("spinBox_maxOperations"));
        auto* timeCheck = editor.findChild<QCheckBox*>(QStringLiteral("checkBox_disableCertificateTimeCheck"));
        QVERIFY(prefix && connectTimeout && maxOperations && timeCheck);
        QCOMPARE(prefix->currentIndex(), 1);
        QVERIFY(maxOperations->value() != 0 && timeCheck->isChecked() && connectTimeout->value() != 0);
        const int old[3] = {connectTimeout->value(), maxOperations->value(), editor.watchdogTimeBox()->value()};
        prefix->setCurrentIndex(0);
        connectTimeout->setValue(0);
        maxOperations->setValue(0);
        editor.watchdogTimeBox()->setValue(0);
        timeCheck->setChecked(false);
        const int before = m_gateway.calls().size();
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        const QList<QJsonObject> calls = m_gateway.callsOf("UpdateConfiguration", before);
        QCOMPARE(calls.size(), 1);
        const QString actual = ServersFixture::arguments(calls.at(0));
        QVERIFY2(ServersFixture::matches(actual, "String:*|Int32:*|Int32:*|Int32:0|UInt32:0|UInt32:0|UInt32:*|UInt32:*|"
                                                 "UInt32:0|Boolean:false|Boolean:*|Boolean:*|Boolean:*|Boolean:*"),
                 qPrintable(actual));
        QCOMPARE(prefix->currentIndex(), 0);
        QCOMPARE(connectTimeout->value(), 0);
        QCOMPARE(maxOperations->text(), QStringLiteral("default"));
        QVERIFY(!timeCheck->isChecked());
        QVERIFY(!editor.applyButton()->isEnabled());
        QCOMPARE(app.errors(QString()), 0);
        // Back as it was, for the other tests.
        prefix->setCurrentIndex(1);
        connectTimeout->setValue(old[0]);
        maxOperations->setValue(old[1]);
        editor.watchdogTimeBox()->setValue(old[2]);
        timeCheck->setChecked(true);
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(maxOperations->value(), old[1]);
    }

    // A name, status or URL longer than its list cell or its (disabled) field can still be read whole.
    void longNameIsReadWhole()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        showList(list, "Gw.Srv.UaEx");
        const QString name = QStringLiteral("Long ") + QString(300, QLatin1Char('n')) + QStringLiteral(" end");
        const QString url = QStringLiteral("opc.tcp://long-host:4840/") + QString(300, QLatin1Char('p'));
        list.sltAddServer(ServersFixture::setting(name, url, QString(kPolicy) + "None", 1, 0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < list.serversTree()->topLevelItemCount(); ++i)
            if (list.serversTree()->topLevelItem(i)->text(0) == name)
                row = list.serversTree()->topLevelItem(i);
        QVERIFY(row);
        // The list's cells are elided: their tips hold the whole texts.
        QCOMPARE(row->text(2), url);
        QCOMPARE(row->toolTip(0), name);
        QCOMPARE(row->toolTip(2), url);
        auto removeRow = qScopeGuard([&] {
            list.serversTree()->setCurrentItem(row);
            list.removeButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        });

        QzenUaServerWidget editor(&app);
        editor.resize(500, 400);
        editor.show();
        editor.setNode(row->data(0, Qt::UserRole).value<UaNodeId>(), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(editor.nameEdit()->text(), name);
        QVERIFY(!editor.nameEdit()->isEnabled());
        QVERIFY(editor.nameEdit()->fontMetrics().horizontalAdvance(name) > editor.nameEdit()->width());
        QCOMPARE(editor.nameEdit()->toolTip(), name);
        QCOMPARE(editor.statusEdit()->toolTip(), QStringLiteral("Disconnected"));
        QCOMPARE(app.errors(QString()), 0);
    }

    // Another connection selected while a refused Apply runs: the refusal names the connection it
    // went to, and the connection now shown is read and shown as the gateway holds it.
    void refusalAfterTheSelectionChangedNamesItsConnection()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.B");
        const QStringList shownB = fields(editor);
        showEditor(editor, "Gw.Srv.Ua.C");
        QVERIFY(editor.configurationShown());
        editor.watchdogTimeBox()->setValue(editor.watchdogTimeBox()->value() + 3);
        QVERIFY(m_gateway.failCalls(1));
        editor.applyButton()->click();
        editor.setNode(ServersFixture::node("Gw.Srv.Ua.B"), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(app.errors(QStringLiteral("Call UpdateConfiguration")), 1);
        QCOMPARE(app.errors(QStringLiteral("Gw.Srv.Ua.C")), 1);
        QCOMPARE(app.errors(QStringLiteral("Gw.Srv.Ua.B")), 0);
        QCOMPARE(fields(editor), shownB);
        QVERIFY(editor.configurationShown());
        QVERIFY(!editor.applyButton()->isEnabled() && !editor.cancelButton()->isEnabled());
        QCOMPARE(questions.asked().size(), 0);
    }

    // An UpdateConfiguration without answer (the gateway paused past the call time-out) is told
    // like a refusal and keeps the edit, to apply again or to cancel.
    void unansweredApplyKeepsTheEdit()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.C");
        QVERIFY(editor.configurationShown());
        const int watchdog = editor.watchdogTimeBox()->value();
        editor.watchdogTimeBox()->setValue(watchdog + 100);
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        m_gateway.m_server->pause();
        auto resume = qScopeGuard([this] { m_gateway.m_server->resume(); });
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        m_gateway.m_server->resume();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QCOMPARE(app.errors(QStringLiteral("Call UpdateConfiguration")), 1);
        QVERIFY2(app.errors(QStringLiteral("BadTimeout")) >= 1, "the time-out is told");
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog + 100);
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        QCOMPARE(questions.asked().size(), 0);
        // Cancel shows what the gateway holds (here the change, which it took after all), and
        // the value goes back for the other tests.
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog + 100);
        editor.watchdogTimeBox()->setValue(watchdog);
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog);
    }

    // Apply pressed again before the first one's UpdateConfiguration ended sends nothing more:
    // the buttons wait for its answer; a refusal gives them back with the edits.
    void secondApplyWhileItRunsIsIgnored()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.A");
        QVERIFY(editor.configurationShown());
        const int watchdog = editor.watchdogTimeBox()->value() + 1;
        editor.watchdogTimeBox()->setValue(watchdog);
        int before = m_gateway.calls().size();
        editor.applyButton()->click();
        editor.applyButton()->click(); // before the first one's answer
        QVERIFY(!editor.applyButton()->isEnabled() && !editor.cancelButton()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 1);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog);
        QVERIFY(!editor.applyButton()->isEnabled());

        editor.watchdogTimeBox()->setValue(watchdog + 1);
        QVERIFY(m_gateway.failCalls(1));
        before = m_gateway.calls().size();
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 1);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog + 1);
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        QCOMPARE(app.errors(QStringLiteral("Call UpdateConfiguration")), 1);
    }

    // A value edited while an Apply waits for its answer stays in the form, with Apply enabled to
    // send it; the read after the Apply does not put the gateway's value over it.
    void editWhileApplyingIsKept()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.A");
        QVERIFY(editor.configurationShown());
        const int watchdog = editor.watchdogTimeBox()->value() + 1;
        editor.watchdogTimeBox()->setValue(watchdog);
        const int before = m_gateway.calls().size();
        editor.applyButton()->click();
        editor.watchdogTimeBox()->setValue(watchdog + 1); // before the answer is shown
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        const QList<QJsonObject> calls = m_gateway.callsOf("UpdateConfiguration", before);
        QCOMPARE(calls.size(), 1);
        QVERIFY(ServersFixture::arguments(calls.at(0)).contains(QStringLiteral("UInt32:%1").arg(watchdog)));
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog + 1);
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        // Cancel shows what the gateway holds.
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog);
    }

    // Connect or Disconnect with edits not applied yet: the form is read again for the status, but
    // the edits stay in it, with Apply and Cancel, instead of being replaced unseen.
    void commandKeepsEditsNotApplied()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.A");
        QVERIFY(editor.configurationShown());
        QCOMPARE(editor.statusEdit()->text(), QStringLiteral("Disconnected"));
        const int watchdog = editor.watchdogTimeBox()->value();
        editor.watchdogTimeBox()->setValue(watchdog + 7);
        QVERIFY(editor.applyButton()->isEnabled());
        editor.connectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Connected"), 30000);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog + 7);
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        // Cancel shows the gateway's values again.
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog);
        editor.disconnectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Disconnected"), 30000);
        QCOMPARE(app.errors(QString()), 0);
    }

    // A command, Cancel, Refresh or the same selection again, with an edit not applied, while the
    // gateway does not answer (paused past the call time-out) or refuses the read of the
    // parameters: every field keeps what it showed, the edit too, and the failure is told. Once
    // the gateway answers again the edit can be applied. Both connection editors.
    void failedReadKeepsTheForm_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("paused");
        for (const char* form : {"ua connection", "com da server", "device parameters"}) {
            for (const char* action : {"connect", "disconnect", "apply", "cancel", "refresh", "reselect"}) {
                // The device editor has no connection to connect.
                if (form == QLatin1String("device parameters") && QByteArray(action).endsWith("connect"))
                    continue;
                for (const bool paused : {true, false})
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3")
                                                 .arg(QLatin1String(form), QLatin1String(action),
                                                     paused ? QLatin1String("gateway paused")
                                                            : QLatin1String("read refused"))))
                        << form << action << paused;
            }
        }
    }
    void failedReadKeepsTheForm()
    {
        QFETCH(QString, form);
        QFETCH(QString, action);
        QFETCH(bool, paused);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        if (form == QLatin1String("ua connection")) {
            QzenUaServerWidget editor(&app);
            showEditor(editor, "Gw.Srv.Ua.C");
            failedRead(app, editor, "Gw.Srv.Ua.C", action, paused);
        } else if (form == QLatin1String("com da server")) {
            QzenComServerWidget editor(&app);
            editor.setKind(1);
            showEditor(editor, "Gw.Srv.ComDa.2");
            failedRead(app, editor, "Gw.Srv.ComDa.2", action, paused);
        } else {
            failedDeviceRead(app, action, paused);
        }
        QCOMPARE(questions.asked().size(), 0);
    }

    // Apply follows every edit: a name or URL emptied after another edit turns it off again, so
    // that no connection is given an empty name or an endpoint URL the gateway cannot use.
    void incompleteFormIsNotApplied_data()
    {
        QTest::addColumn<QString>("field");
        QTest::newRow("URL emptied") << "url";
        QTest::newRow("URL of another scheme") << "scheme";
        QTest::newRow("name emptied") << "name";
    }
    void incompleteFormIsNotApplied()
    {
        QFETCH(QString, field);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.A");
        QVERIFY(editor.configurationShown());
        editor.watchdogTimeBox()->setValue(editor.watchdogTimeBox()->value() + 1);
        QVERIFY(editor.applyButton()->isEnabled());
        if (field == QLatin1String("url"))
            editor.endpointSettings()->setEndpointUrl(QString());
        else if (field == QLatin1String("scheme"))
            editor.endpointSettings()->setEndpointUrl(QStringLiteral("http://plant-a:4840"));
        else
            editor.nameEdit()->clear();
        QVERIFY(!editor.applyButton()->isEnabled());
        QVERIFY(editor.cancelButton()->isEnabled());
        const int before = m_gateway.calls().size();
        editor.sltApply();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 0);
        // Completed again, it can be applied.
        if (field == QLatin1String("name"))
            editor.nameEdit()->setText(QStringLiteral("Plant A"));
        else
            editor.endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://plant-a:4840"));
        QVERIFY(editor.applyButton()->isEnabled());
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
    }

    void statusTextDrivesConnectAndDisconnect()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.A");
        QCOMPARE(editor.statusEdit()->text(), QStringLiteral("Disconnected"));
        QVERIFY(editor.connectButton()->isEnabled() && !editor.disconnectButton()->isEnabled());

        // Connect and Disconnect through the editor: the gateway flips the status and the editor
        // reads it again.
        int before = m_gateway.calls().size();
        editor.connectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("Connect", before, "ns=1;s=Gw.Srv.Ua.A").size(), 1);
        QCOMPARE(editor.statusEdit()->text(), QStringLiteral("Connected"));
        QVERIFY(!editor.connectButton()->isEnabled() && editor.disconnectButton()->isEnabled());
        before = m_gateway.calls().size();
        editor.disconnectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("Disconnect", before, "ns=1;s=Gw.Srv.Ua.A").size(), 1);
        QCOMPARE(editor.statusEdit()->text(), QStringLiteral("Disconnected"));
        QVERIFY(editor.connectButton()->isEnabled() && !editor.disconnectButton()->isEnabled());

        // Live: the monitored item writes the gateway's status into the form (first the current
        // one over a placeholder, then the changes made on the gateway). Each change waits for its
        // notification before the next one: the gateway samples the status at the requested 50 ms,
        // and a status that flips back within one sample is never reported.
        editor.statusEdit()->setText(QStringLiteral("?"));
        editor.setActive(true, false);
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Disconnected"), 30000);
        QVERIFY(m_gateway.call("Gw.Srv.Ua.A", "Connect"));
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Connected"), 30000);
        QVERIFY(!editor.connectButton()->isEnabled() && editor.disconnectButton()->isEnabled());
        QVERIFY(m_gateway.call("Gw.Srv.Ua.A", "Disconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Disconnected"), 30000);
        QVERIFY(editor.connectButton()->isEnabled() && !editor.disconnectButton()->isEnabled());
        editor.setActive(false, false);
        editor.waitForWorker();
        QCOMPARE(app.errors(QString()), 0);

        // Any text but "Disconnected", the empty one included, enables Disconnect only.
        for (const char* text : {"", "Connecting", "disconnected"}) {
            editor.statusEdit()->setText(QLatin1String(text));
            QVERIFY2(!editor.connectButton()->isEnabled() && editor.disconnectButton()->isEnabled(), text);
        }
    }

    void sessionUserAndFailedConfiguration()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);
        showEditor(editor, "Gw.Srv.Ua.A");
        QzenEndpointSettingsWidget* endpoint = editor.endpointSettings();
        QVERIFY(!editor.authSettingsChanged());

        // User name authentication without a user name: a warning, nothing is sent.
        endpoint->setUserTokenType(1);
        QVERIFY(editor.authSettingsChanged());
        QVERIFY(editor.applyButton()->isEnabled());
        int before = m_gateway.calls().size();
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("No Username specified"));
        editor.applyButton()->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().last().text,
                 QStringLiteral("It is not possible to use User/Password authentication without setting a user name."));
        QVERIFY(editor.idle());
        QVERIFY(editor.applyButton()->isEnabled());
        QCOMPARE(m_gateway.calls().size(), before);

        // UpdateConfiguration refused: logged, and UpdateSessionUser is still sent.
        const QString url = endpoint->endpointUrl();
        endpoint->setEndpointUrl(QStringLiteral("opc.tcp://refused.example:4840"));
        endpoint->setUserName(QStringLiteral("bob"));
        endpoint->setPassword(QStringLiteral("pw"));
        QVERIFY(m_gateway.failCalls(1));
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        const QList<QJsonObject> users = m_gateway.callsOf("UpdateSessionUser", before);
        QCOMPARE(users.size(), 1);
        QCOMPARE(ServersFixture::arguments(users.at(0)), QStringLiteral("Int32:1|String:bob|String:pw"));
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 1);
        QCOMPARE(app.errors(QStringLiteral("Call UpdateConfiguration")), 1);
        // The refusal loses nothing the user typed: the edits stay, to correct or to cancel.
        QCOMPARE(endpoint->endpointUrl(), QStringLiteral("opc.tcp://refused.example:4840"));
        QCOMPARE(endpoint->userName(), QStringLiteral("bob"));
        QCOMPARE(endpoint->password(), QStringLiteral("pw"));
        QVERIFY(editor.authSettingsChanged());
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        // Cancel reads again: the gateway's URL and user, no password, nothing pending.
        before = m_gateway.calls().size();
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(m_gateway.calls().size(), before);
        QCOMPARE(endpoint->endpointUrl(), url);
        QCOMPARE(endpoint->userName(), QStringLiteral("bob"));
        QVERIFY(endpoint->password().isEmpty());
        QVERIFY(!editor.authSettingsChanged());

        // The certificate token type sends three empty arguments.
        before = m_gateway.calls().size();
        endpoint->setUserTokenType(2);
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        const QList<QJsonObject> certificate = m_gateway.callsOf("UpdateSessionUser", before);
        QCOMPARE(certificate.size(), 1);
        QCOMPARE(ServersFixture::arguments(certificate.at(0)), QStringLiteral("Null|Null|Null"));

        // Back to anonymous for the other tests.
        endpoint->setUserTokenType(0);
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(int(endpoint->userTokenType()), 0);
    }

    // The gateway's session passwords (AddServerEx argument 6, UpdateSessionUser argument 2) are
    // traced at data level by their length only.
    void passwordsNeverReachTheTrace()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString file = folder.filePath(QStringLiteral("trace.log"));
        QCOMPARE(UaTraceLog::openTrace(UaTraceLog::Data, 10000000, 0, UaString(file.toUtf8().constData()), "gwtrace"), 0);
        UaSdkTrace::setSdkTraceEnabled(true);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        {
            QzenUaServersWidget list(&app);
            showList(list, "Gw.Srv.UaEx");
            list.sltAddServer(ServersFixture::setting("Traced", "opc.tcp://x:1", QString(kPolicy) + "None", 1, 1, "op",
                                                      "KESTROVA-ADD-PASSWORD"),
                              0);
            QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        }
        {
            QzenUaServerWidget editor(&app);
            showEditor(editor, "Gw.Srv.Ua.A");
            editor.endpointSettings()->setUserTokenType(1);
            editor.endpointSettings()->setUserName(QStringLiteral("bob"));
            editor.endpointSettings()->setPassword(QStringLiteral("KESTROVA-USER-PASSWORD"));
            editor.applyButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
            editor.endpointSettings()->setUserTokenType(0);
            editor.applyButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        }
        UaSdkTrace::setSdkTraceEnabled(false);
        UaTraceLog::closeTrace();
        QFile traced(file);
        QVERIFY(traced.open(QIODevice::ReadOnly));
        const QByteArray text = traced.readAll();
        QByteArray arguments;
        for (const QByteArray& line : text.split('\n'))
            if (line.contains("Argument[") || line.contains("MethodId"))
                arguments += line + '\n';
        QVERIFY2(text.contains("Argument[6] = String, 21 bytes (not traced)"), arguments.constData());
        QVERIFY(text.contains("Argument[2] = String, 22 bytes (not traced)"));
        QVERIFY(text.contains("Argument[5] = op"));
        QVERIFY(!text.contains("PASSWORD"));
    }

    void unreadableConfigurationIsNotApplied()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServerWidget editor(&app);

        // SecurityPolicy 6 and MessageSecurityMode 3 have no place in the form: it would send
        // another choice back, so the configuration cannot be applied.
        showEditor(editor, "Gw.Srv.Ua.E");
        QVERIFY(!editor.configurationShown());
        QCOMPARE(editor.nameEdit()->text(), QStringLiteral("Plant E"));
        editor.watchdogTimeBox()->setValue(7000);
        QVERIFY(!editor.applyButton()->isEnabled());
        bool warned = false;
        for (const auto& line : app.lines())
            warned = warned || (line.level == 50 && line.text.contains(QLatin1String("SecurityPolicy 6")));
        QVERIFY(warned);

        // A read that fails leaves nothing of the previous connection on screen.
        showEditor(editor, "Gw.Srv.Ua.B");
        QVERIFY(editor.configurationShown());
        QCOMPARE(editor.nameEdit()->text(), QStringLiteral("Plant B"));
        QStringList withoutConfiguration = m_gateway.m_namespaces;
        withoutConfiguration.removeAll(QLatin1String(QzenServers::kConfigurationUri));
        editor.setNode(ServersFixture::node("Gw.Srv.Ua.A"), 1, withoutConfiguration, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QVERIFY(!editor.configurationShown());
        QVERIFY(editor.nameEdit()->text().isEmpty());
        QVERIFY(editor.endpointSettings()->endpointUrl().isEmpty());
        QCOMPARE(editor.maxOperationsBox()->value(), 0);
        QVERIFY(!editor.connectButton()->isEnabled() && !editor.disconnectButton()->isEnabled());
        QCOMPARE(app.errors(QStringLiteral("for BrowsePath 4")), 1);
        editor.watchdogTimeBox()->setValue(4000);
        QVERIFY(!editor.applyButton()->isEnabled());
    }

    void addDialogValidation_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("complete");
        QTest::newRow("URL and name") << "opc.tcp://host:4840" << "Plant" << true;
        QTest::newRow("a name of blanks counts") << "opc.tcp://h" << " " << true;
        QTest::newRow("no name") << "opc.tcp://host:4840" << "" << false;
        QTest::newRow("scheme only") << "opc.tcp://" << "Plant" << false;
        QTest::newRow("blank after the scheme") << "opc.tcp:// host" << "Plant" << false;
        QTest::newRow("other scheme") << "http://host:4840" << "Plant" << false;
        QTest::newRow("capital scheme") << "OPC.TCP://host" << "Plant" << false;
        QTest::newRow("found inside the text") << "see opc.tcp://host" << "Plant" << true;
        QTest::newRow("empty") << "" << "" << false;
    }

    void addDialogValidation()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QFETCH(bool, complete);
        ServersAppInterface app;
        ScriptedQuestions questions;
        QzenAddUaServerDialog dialog(&app);
        dialog.endpointSettings()->setEndpointUrl(url);
        dialog.nameEdit()->setText(name);
        QCOMPARE(dialog.addCloseButton()->isEnabled(), complete);
        QCOMPARE(dialog.addContinueButton()->isEnabled(), complete);
    }

    // Keys on the add dialog: Return or Space on the focused button does that button's work,
    // Escape closes without an add.
    void addDialogKeys_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("adds");
        QTest::addColumn<bool>("open");
        QTest::newRow("Return on Add & Continue") << "continue" << int(Qt::Key_Return) << 1 << true;
        QTest::newRow("Return on Add & Close") << "addclose" << int(Qt::Key_Return) << 1 << false;
        QTest::newRow("Return on Close") << "close" << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Space on Add & Continue") << "continue" << int(Qt::Key_Space) << 1 << true;
        QTest::newRow("Space on Close") << "close" << int(Qt::Key_Space) << 0 << false;
        QTest::newRow("Escape on Add & Continue") << "continue" << int(Qt::Key_Escape) << 0 << false;
    }

    void addDialogKeys()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, adds);
        QFETCH(bool, open);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        QzenAddUaServerDialog dialog(&app, &list);
        dialog.setReverseConnectAvailable(false);
        QSignalSpy added(&dialog, &QzenAddUaServerDialog::sigAddServer);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://keys-host:4840"));
        dialog.nameEdit()->setText(QStringLiteral("By Keys"));
        QPushButton* target = button == QLatin1String("continue") ? dialog.addContinueButton()
            : button == QLatin1String("addclose")                 ? dialog.addCloseButton()
                                                                  : dialog.findChild<QPushButton*>(QStringLiteral("pushButton_close"));
        QVERIFY(target);
        QVERIFY(target->isEnabled());
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY_WITH_TIMEOUT(target->hasFocus(), 5000);
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(added.size(), adds);
        QCOMPARE(dialog.isVisible(), open);
        QCOMPARE(questions.pending(), 0);
    }

    void addDialogHandsOverTheSetting()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        QzenAddUaServerDialog dialog(&app, &list);
        dialog.setReverseConnectAvailable(false);
        QSignalSpy added(&dialog, &QzenAddUaServerDialog::sigAddServer);
        dialog.endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://dialog-host:4840"));
        dialog.nameEdit()->setText(QStringLiteral("From Dialog"));
        dialog.prefixCombo()->setCurrentIndex(1);

        // User name authentication needs a user name.
        dialog.endpointSettings()->setUserTokenType(1);
        dialog.endpointSettings()->setUserName(QString());
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("No Username specified"));
        dialog.addContinueButton()->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(added.size(), 0);

        dialog.endpointSettings()->setUserName(QStringLiteral("op"));
        dialog.addContinueButton()->click();
        QCOMPARE(added.size(), 1);
        const auto setting = added.at(0).at(0).value<QzenDiscoverySetting>();
        QCOMPARE(setting.displayName, QStringLiteral("From Dialog"));
        QCOMPARE(QString::fromUtf8(UaString(setting.endpoint().EndpointUrl).utf8Text()),
                 QStringLiteral("opc.tcp://dialog-host:4840"));
        QCOMPARE(setting.userTokenType, 1u);
        QCOMPARE(setting.userName, QStringLiteral("op"));
        QCOMPARE(added.at(0).at(1).toInt(), 1);
        QVERIFY(dialog.result() != QDialog::Accepted); // still open
        // The discovery widget keeps its settings in the list page's group.
        QCOMPARE(list.settingsGroup(), QStringLiteral("UaServersWidget"));
    }

    // "Close" is a Cancel: an entry only browsed to is not remembered as the last used one; an
    // entry added before the Close is, whatever was browsed to after it.
    void addDialogCloseKeepsTheLastUsedEntry()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenUaServersWidget list(&app);
        const QString key = list.settingsGroup() + QStringLiteral("/LastUsedNode");
        QzenSettings().setValue(key, QStringLiteral("Before"));
        const auto browse = [](QzenAddUaServerDialog* dialog) {
            QTreeView* tree = dialog->discoveryWidget()->treeView();
            QVERIFY(tree->model()->rowCount() > 0);
            tree->setCurrentIndex(tree->model()->index(0, 0));
            QVERIFY(!tree->currentIndex().data().toString().isEmpty());
        };
        {
            QzenAddUaServerDialog dialog(&app, &list);
            browse(&dialog);
            dialog.findChild<QPushButton*>(QStringLiteral("pushButton_close"))->click();
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QCOMPARE(QzenSettings().value(key).toString(), QStringLiteral("Before"));

        const QString name = QStringLiteral("Added %1").arg(QDateTime::currentMSecsSinceEpoch());
        {
            QzenAddUaServerDialog dialog(&app, &list);
            QSignalSpy added(&dialog, &QzenAddUaServerDialog::sigAddServer);
            dialog.endpointSettings()->setEndpointUrl(QStringLiteral("opc.tcp://dialog-host:4840"));
            dialog.endpointSettings()->setUserTokenType(0);
            dialog.nameEdit()->setText(name);
            dialog.addContinueButton()->click();
            QCOMPARE(added.size(), 1);
            browse(&dialog);
            QVERIFY(dialog.discoveryWidget()->treeView()->currentIndex().data().toString() != name);
            dialog.findChild<QPushButton*>(QStringLiteral("pushButton_close"))->click();
        }
        QCOMPARE(QzenSettings().value(key).toString(), name);
    }

    void documentOpensTheServerEditors()
    {
        ServersAppInterface app;
        app.addServer(0, QStringLiteral("Gateway"));
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenDevicesTypeKinds kinds;
        QzenDevicesDocument document(&app, &kinds);
        document.sessionStatusChanged(0, QzenConnected, NamespaceMap());
        document.currentServerChanged(0);
        QzenDevicesModel* model = document.model(0);
        QTreeView* view = document.treeView(0);
        QVERIFY(model && view);
        const QModelIndex deviceSet = model->index(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(model->idle() && model->rowCount(deviceSet) > 0, 30000);
        QModelIndex folder;
        for (int row = 0; row < model->rowCount(deviceSet); ++row) {
            if (model->nodeId(model->index(row, 0, deviceSet)) == ServersFixture::node("Gw.Srv.Ua"))
                folder = model->index(row, 0, deviceSet);
        }
        QVERIFY(folder.isValid());
        QCOMPARE(model->typeId(folder), 1001);
        view->setCurrentIndex(folder);
        QCOMPARE(document.shownEditor(), static_cast<QWidget*>(document.uaServersEditor()));
        QzenUaServersWidget* list = document.uaServersEditor();
        QTRY_VERIFY_WITH_TIMEOUT(list->idle() && list->serversTree()->topLevelItemCount() >= 5, 30000);

        // Edit Server selects the connection in the tree, which shows its editor.
        list->serversTree()->setCurrentItem(list->serversTree()->topLevelItem(3));
        list->editButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(document.shownEditor(), static_cast<QWidget*>(document.uaServerEditor()), 30000);
        QCOMPARE(document.uaServerEditor()->objectNodeId(), ServersFixture::node("Gw.Srv.Ua.D"));
        QTRY_VERIFY_WITH_TIMEOUT(document.uaServerEditor()->idle(), 30000);
        QCOMPARE(document.uaServerEditor()->nameEdit()->text(), QStringLiteral("Plant D"));
    }

    // A connected status that comes again (no loss in between) empties the editor side: the page
    // that was shown is deactivated, so that its subscription goes with it, and is made again
    // when it is selected next.
    void connectedAgainDeactivatesTheShownPage()
    {
        GatewayDocument gateway(m_gateway, "connected-again");
        QVERIFY(gateway.show());
        QzenUaServersWidget* list = gateway.document->uaServersEditor();
        QCOMPARE(gateway.document->shownEditor(), static_cast<QWidget*>(list));
        QTRY_VERIFY_WITH_TIMEOUT(list->idle() && list->serversTree()->topLevelItemCount() >= 5, 30000);
        const int before = m_gateway.log("Gw.Log").size();
        gateway.document->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        QVERIFY(!gateway.document->shownEditor());
        QVERIFY(!list->isActive());
        QTRY_VERIFY_WITH_TIMEOUT(list->idle(), 30000);
        const QStringList after = m_gateway.log("Gw.Log").mid(before);
        QVERIFY2(after.contains(QStringLiteral("DeleteSubscriptions 1")), qPrintable(after.join('\n')));
    }

    // The server goes while the list or the connection editor reads from the silent gateway: the
    // read's result is dropped with the server, and the page is idle again and reads anew. The
    // document has a session of its own, which goes after the removal as the application's does.
    void serverRemovedWhileAPageReads_data()
    {
        QTest::addColumn<bool>("editor");
        QTest::newRow("list") << false;
        QTest::newRow("connection editor") << true;
    }
    void serverRemovedWhileAPageReads()
    {
        QFETCH(bool, editor);
        ServersAppInterface app;
        app.addServer(0, QStringLiteral("Gateway"));
        auto session = std::make_unique<UaClientSdk::UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed direct; // the test's own session
            QVERIFY(connectPlainSession(*session, m_gateway.m_server->endpointUrl(), "removal").isGood());
        }
        app.m_session = session.get();
        // Generous for the loads; the short one only around the paused refresh and the removal.
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        ScriptedQuestions questions;
        QzenDevicesTypeKinds kinds;
        auto document = std::make_unique<QzenDevicesDocument>(&app, &kinds);
        // The session takes the pages' subscriptions along, then the document goes (also when a
        // check fails early).
        const auto cleanup = qScopeGuard([&] {
            app.m_session = nullptr;
            UaClientSdk::ServiceSettings settings;
            ServiceCallsOnGuiThreadAllowed direct;
            session->disconnect(settings, OpcUa_True);
            session.reset();
            document.reset();
        });
        document->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        document->currentServerChanged(0);
        QzenDevicesModel* model = document->model(0);
        QVERIFY(model);
        const QModelIndex deviceSet = model->index(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(model->idle() && model->rowCount(deviceSet) > 0, 30000);
        for (int row = 0; row < model->rowCount(deviceSet); ++row) {
            if (model->nodeId(model->index(row, 0, deviceSet)) == ServersFixture::node("Gw.Srv.Ua"))
                document->treeView(0)->setCurrentIndex(model->index(row, 0, deviceSet));
        }
        QzenUaServersWidget* list = document->uaServersEditor();
        QzenUaServerWidget* connection = document->uaServerEditor();
        int rows = 5; // at least; other cases add connections
        auto listShown = [list, &rows] { return list->idle() && list->serversTree()->topLevelItemCount() >= rows; };
        auto connectionShown = [connection] {
            return connection->idle() && connection->configurationShown()
                && connection->nameEdit()->text() == QLatin1String("Plant D");
        };
        QTRY_VERIFY_WITH_TIMEOUT(listShown(), 30000);
        rows = list->serversTree()->topLevelItemCount();
        if (editor) {
            list->serversTree()->setCurrentItem(list->serversTree()->topLevelItem(3));
            list->editButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(connectionShown(), 30000);
        }
        QzenDevicesWidgetSubscription* page = editor ? static_cast<QzenDevicesWidgetSubscription*>(connection)
                                                     : static_cast<QzenDevicesWidgetSubscription*>(list);
        auto pageIdle = [&] { return editor ? connection->idle() : list->idle(); };

        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        m_gateway.m_server->pause();
        page->refresh();
        QVERIFY(!pageIdle());
        document->serverRemoved(0);
        m_gateway.m_server->resume();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(pageIdle(), 30000);
        if (editor)
            QVERIFY(!connection->configurationShown());
        else
            QCOMPARE(list->serversTree()->topLevelItemCount(), 0);
        page->refresh();
        QTRY_VERIFY_WITH_TIMEOUT(editor ? connectionShown() : listShown(), 30000);
    }

    // The document closes, or its server goes, while the tree, the list and its subscription are
    // still being read; then the server's session is deleted. Nothing waits past the bounds, and
    // nothing of the document uses the session after serverRemoved (sanitizer builds see it).
    void closedOrRemovedWhileItsWorkRuns_data()
    {
        QTest::addColumn<bool>("removeFirst");
        QTest::newRow("server removed, then document closed") << true;
        QTest::newRow("document closed, then session gone") << false;
    }
    void closedOrRemovedWhileItsWorkRuns()
    {
        QFETCH(bool, removeFirst);
        ServersAppInterface app;
        app.addServer(0, QStringLiteral("Gateway"));
        ScriptedQuestions questions;
        QzenDevicesTypeKinds kinds;
        for (int round = 0; round < 20; ++round) {
            auto session = std::make_unique<UaClientSdk::UaSession>();
            {
                ServiceCallsOnGuiThreadAllowed direct; // the test's own session
                QVERIFY(connectPlainSession(*session, m_gateway.m_server->endpointUrl(), "teardown").isGood());
            }
            app.m_session = session.get();
            auto document = std::make_unique<QzenDevicesDocument>(&app, &kinds);
            document->sessionStatusChanged(0, QzenConnected, NamespaceMap());
            document->currentServerChanged(0);
            QzenDevicesModel* model = document->model(0);
            QVERIFY(model);
            const QModelIndex deviceSet = model->index(0, 0);
            QTRY_VERIFY_WITH_TIMEOUT(model->idle() && model->rowCount(deviceSet) > 0, 30000);
            for (int row = 0; row < model->rowCount(deviceSet); ++row) {
                if (model->nodeId(model->index(row, 0, deviceSet)) == ServersFixture::node("Gw.Srv.Ua"))
                    document->treeView(0)->setCurrentIndex(model->index(row, 0, deviceSet));
            }
            QCOMPARE(document->shownEditor(), static_cast<QWidget*>(document->uaServersEditor()));
            // Rounds stop at different points of the reads and the subscription's making.
            QTest::qWait(round % 5);
            model->browse(deviceSet);
            if (removeFirst) {
                document->serverRemoved(0);
                app.m_session = nullptr;
                UaClientSdk::ServiceSettings settings;
                ServiceCallsOnGuiThreadAllowed direct;
                session->disconnect(settings, OpcUa_True);
                session.reset();
                QTest::qWait(1); // results of work done before the removal arrive, and are dropped
                document.reset();
            } else {
                document.reset();
                app.m_session = nullptr;
                UaClientSdk::ServiceSettings settings;
                ServiceCallsOnGuiThreadAllowed direct;
                session->disconnect(settings, OpcUa_True);
                session.reset();
            }
        }
    }

    // The document closes while a page's work waits for the silent gateway, and its worker gives
    // up waiting: the work ends later on its own and must not touch the page, gone by then
    // (sanitizer builds see it).
    void pagesGoWhileTheirWorkRuns_data()
    {
        QTest::addColumn<bool>("editor");
        QTest::newRow("list's subscription removed") << false;
        QTest::newRow("connection editor's read") << true;
    }
    void pagesGoWhileTheirWorkRuns()
    {
        QFETCH(bool, editor);
        // Earlier cases' workers have ended: the removal stress leaves detached workers whose calls (10 s
        // each) end on their own; on two loaded cores that once took more than a minute.
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() == 0, 300000);
        GatewayDocument open(m_gateway, "pages go");
        QVERIFY(open.show());
        ServersAppInterface& app = open.app;
        std::unique_ptr<QzenDevicesDocument>& document = open.document;
        QzenUaServersWidget* list = document->uaServersEditor();
        QzenUaServerWidget* connection = document->uaServerEditor();
        QTRY_VERIFY_WITH_TIMEOUT(list->idle() && list->serversTree()->topLevelItemCount() >= 5, 30000);
        if (editor) {
            list->serversTree()->setCurrentItem(list->serversTree()->topLevelItem(3));
            list->editButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(connection->idle() && connection->configurationShown(), 30000);
        }

        // The held call outlasts both of the document's waits.
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        const int callsBefore = serviceCallsOffGuiThread();
        m_gateway.m_server->pause();
        if (editor)
            connection->refresh();
        else
            list->setActive(false, false); // its monitored items and subscription go
        QVERIFY(!list->idle()); // the document's worker is busy
        // Its call is on its way to the paused gateway (work not begun yet would be dropped).
        QVERIFY(QTest::qWaitFor([callsBefore] { return serviceCallsOffGuiThread() > callsBefore; }, 30000));
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
        // The document goes without waiting for the held call (60 s): its work still waits.
        document.reset();
        QCOMPARE(workerThreads(), 1);
        m_gateway.m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() == 0, 300000);
    }

    // The document closes while the list's read waits for a held call, and its worker gives up
    // waiting: the read ends with the call it was in, instead of going on with the folder's browse
    // and every connection's reads (each up to the call time-out on a slow gateway).
    void closedDocumentsReadStopsAfterItsCall()
    {
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() == 0, 300000);
        GatewayDocument open(m_gateway, "read stops");
        QVERIFY(open.show());
        ServersAppInterface& app = open.app;
        std::unique_ptr<QzenDevicesDocument>& document = open.document;
        QzenUaServersWidget* list = document->uaServersEditor();
        QTRY_VERIFY_WITH_TIMEOUT(list->idle() && list->serversTree()->topLevelItemCount() >= 5, 30000);
        const QString folderBrowse = QStringLiteral("Browse ns=1;s=Gw.Srv.Ua");
        const int browsed = m_gateway.log("Gw.Log").filter(folderBrowse).size();
        QVERIFY(browsed > 0);

        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        const int callsBefore = serviceCallsOffGuiThread();
        m_gateway.m_server->pause();
        list->refresh(); // its first call (the methods' translation) is held
        QVERIFY(!list->idle());
        QVERIFY(QTest::qWaitFor([callsBefore] { return serviceCallsOffGuiThread() > callsBefore; }, 30000));
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
        document.reset();
        QCOMPARE(workerThreads(), 1);
        m_gateway.m_server->resume();
        QTRY_VERIFY_WITH_TIMEOUT(workerThreads() == 0, 300000);
        QCOMPARE(m_gateway.log("Gw.Log").filter(folderBrowse).size(), browsed);
    }
};

KESTROVA_GUI_TEST_MAIN(UaServersTest)
#include "uaservers_test.moc"
