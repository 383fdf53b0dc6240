// The gateway's COM DA, COM AE, COM HDA and XML-DA server connections against the fake gateway:
// the four list kinds with AddServer (3 or 2 arguments) and RemoveServer, the connection editor
// with UpdateConfiguration (2, 3 or 4 arguments), Connect, Disconnect and live status, and the add
// dialog's checks.
#include "scriptedquestions.h"
#include "servers_fixture.h"

#include <qzenaddserverdialogs.h>
#include <qzencomserverwidget.h>
#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzenuaserverswidget.h>

#include <app/qzenusersettings.h>

#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzentoolbox.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeView>
#include <QTreeWidget>

using namespace kestrova::test;

// Each test makes its own app interface and widget on the fixture's one session, drives the widget
// through its buttons, keys or slots, waits until it is idle, and then checks both the screen and
// the calls the gateway recorded. The gateway lives through the whole run and Qt Test runs the
// slots in the order they are declared, so what one test leaves on the gateway is what the next
// one finds. Several tests rely on fixed row counts or on a server being disconnected, so a test
// that adds or connects something has to undo it.
class ComServersTest : public QObject
{
    Q_OBJECT
private:
    // Started once in initTestCase and shared by all tests. They hand its session to their app
    // interface as a plain pointer, so the fixture stays the owner and must outlive the widgets.
    ServersFixture m_gateway;

    // Loads one connection into the editor and returns when its first read is done. A failed wait
    // leaves this helper but not the calling test, because the QTRY macros just return from the
    // function they stand in; callers therefore check configurationShown() themselves where they
    // need it.
    void showEditor(QzenComServerWidget& editor, int kind, const QString& object)
    {
        // The kind is set before the node, so the read that setNode starts already knows which
        // sort of connection it is for.
        editor.setKind(kind);
        editor.setNode(ServersFixture::node(object.toUtf8().constData()), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
    }

    // The test's own call of a method of the XML-DA folder, with String arguments.
    bool callXmlFolder(const char* method, const QStringList& arguments)
    {
        // The call below is synchronous and runs in the test's own thread; this object has to stay
        // in scope until the call has returned.
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput input;
        input.objectId = ServersFixture::node("Gw.Srv.XmlDa");
        // A method's node is named after its folder: "AddServer" becomes "Gw.Srv.XmlDa.AddServer".
        input.methodId = ServersFixture::node((QByteArray("Gw.Srv.XmlDa.") + method).constData());
        // The array needs its size before its elements can be addressed. Each value is then copied
        // into its element, so the temporary variant may go at the end of its statement.
        input.inputArguments.allocate(OpcUa_UInt32(arguments.size()));
        for (int i = 0; i < arguments.size(); ++i)
            UaVariant(QzenServers::toUa(arguments.at(i))).copyOut(&input.inputArguments[OpcUa_UInt32(i)]);
        UaClientSdk::MethodCallOutput output;
        // Two results have to be good: that of the service call and that of the method itself. A
        // method that refuses its arguments can answer with a good service result and a bad
        // output.status.
        return m_gateway.m_session->call(settings, input, output).isGood() && output.status.isGood();
    }

private slots:
    void initTestCase()
    {
        std::string error;
        // When this check fails, Qt Test runs none of the test functions, so they can take a
        // running gateway for granted.
        QVERIFY2(m_gateway.start("comservers", &error), error.c_str());
    }

    void cleanupTestCase() { m_gateway.stop(); }

    void listAddAndRemove_data()
    {
        // The rows column holds the server names the folder has before the test, in display order.
        // The expected column lists the arguments of AddServer as Type:value, joined by a bar,
        // where a star stands for any text.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("COM DA") << 1 << "Gw.Srv.ComDa" << QStringList{"DA One", "DA Two"} << "host-n"
                                << "String:New 1|String:Prog.1|String:host-n";
        QTest::newRow("COM AE") << 2 << "Gw.Srv.ComAe" << QStringList{"AE One"} << "host-n"
                                << "String:New 2|String:Prog.2|String:host-n";
        // The host name is optional for COM servers.
        QTest::newRow("COM HDA without host") << 3 << "Gw.Srv.ComHda" << QStringList{"HDA One"} << ""
                                              << "String:New 3|String:Prog.3|String*";
        // The test types a ProgId for this kind too, "Prog.4", but the two expected arguments
        // leave it out: for XML-DA just the name and the URL go to the gateway.
        QTest::newRow("XML-DA: name and URL") << 4 << "Gw.Srv.XmlDa" << QStringList{"XML One"} << "http://xml-n/da"
                                              << "String:New 4|String:http://xml-n/da";
    }

    // One round trip for each kind: read the list, add a server through the dialog, check the call
    // and the new row, then remove the server again. The removal is part of the check and also
    // leaves the folder as the later tests expect it.
    void listAddAndRemove()
    {
        QFETCH(int, kind);
        QFETCH(QString, folder);
        QFETCH(QStringList, rows);
        QFETCH(QString, host);
        QFETCH(QString, expected);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServersWidget list(kind, &app);
        // setNode starts reading the folder in the background; the rows may be looked at only
        // after the list has become idle.
        list.setNode(ServersFixture::node(folder.toUtf8().constData()), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QTreeWidget* tree = list.serversTree();
        QStringList names;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            names.append(tree->topLevelItem(i)->text(0));
        QCOMPARE(names, rows);

        // The dialog hands its fields over; the list calls AddServer and reads again.
        QzenAddComServerDialog dialog(kind, &app, &list);
        connect(&dialog, &QzenAddComServerDialog::sigAddServer, &list, &QzenComServersWidget::sltAddServer);
        const QString name = QStringLiteral("New %1").arg(kind);
        dialog.nameEdit()->setText(name);
        dialog.hostNameEdit()->setText(host);
        dialog.progIdEdit()->setText(QStringLiteral("Prog.%1").arg(kind));
        QVERIFY(dialog.addContinueButton()->isEnabled());
        // Marks the current end of the gateway's call record. callsOf looks from this position on,
        // so calls made by earlier tests or earlier data rows are not counted.
        const int before = m_gateway.calls().size();
        // Dialog and list live in the same thread, so the signal runs sltAddServer directly within
        // this click. The add has thus been started before the wait for idle begins.
        dialog.addContinueButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        const QList<QJsonObject> adds = m_gateway.callsOf("AddServer", before);
        QCOMPARE(adds.size(), 1);
        QCOMPARE(adds.at(0).value("object").toString(), QStringLiteral("ns=1;s=") + folder);
        const QString actual = ServersFixture::arguments(adds.at(0));
        QVERIFY2(ServersFixture::matches(actual, expected), qPrintable(actual));
        // The rows are fetched from the tree by position again after each read, instead of keeping
        // item pointers from before it.
        QCOMPARE(tree->topLevelItemCount(), rows.size() + 1);
        // The new server comes after the ones that were there. For COM DA with two rows it stands
        // at index 2, which is rows.size().
        QCOMPARE(tree->topLevelItem(rows.size())->text(0), name);
        QCOMPARE(tree->topLevelItem(rows.size())->text(1), QStringLiteral("Disconnected"));

        // Remove the new one.
        tree->setCurrentItem(tree->topLevelItem(rows.size()));
        list.removeButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        // The mark taken before the add still serves here, since no RemoveServer has been called
        // since then.
        const QList<QJsonObject> removes = m_gateway.callsOf("RemoveServer", before);
        QCOMPARE(removes.size(), 1);
        QCOMPARE(ServersFixture::arguments(removes.at(0)), QStringLiteral("String:") + name);
        QCOMPARE(tree->topLevelItemCount(), rows.size());
        QCOMPARE(app.errors(QString()), 0);
    }

    // Keys on the add dialog: Return or Space on the focused button does that button's work,
    // Escape closes without an add.
    void addDialogKeys_data()
    {
        // The button column holds object names, which findChild looks up. The adds column is the
        // number of sigAddServer signals expected after the key press, and open tells whether the
        // dialog is still visible then.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("adds");
        QTest::addColumn<bool>("open");
        QTest::newRow("Return on Add & Continue") << "pushButton_addContinue" << int(Qt::Key_Return) << 1 << true;
        QTest::newRow("Return on Add & Close") << "pushButton_addClose" << int(Qt::Key_Return) << 1 << false;
        QTest::newRow("Return on Close") << "pushButton_close" << int(Qt::Key_Return) << 0 << false;
        QTest::newRow("Space on Close") << "pushButton_close" << int(Qt::Key_Space) << 0 << false;
        QTest::newRow("Escape on Add & Continue") << "pushButton_addContinue" << int(Qt::Key_Escape) << 0 << false;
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
        // This list gets no node and is not connected to the dialog. It just serves as the parent,
        // so the spy sees the signal and no server is added on the gateway.
        QzenComServersWidget list(1, &app);
        QzenAddComServerDialog dialog(1, &app, &list);
        QSignalSpy added(&dialog, &QzenAddComServerDialog::sigAddServer);
        dialog.show();
        // Keyboard focus needs a window that is really on screen, so the dialog is shown and
        // awaited before any button is asked to take the focus.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Name and ProgId are what a COM server needs. Without them the two Add buttons stay
        // disabled and could not take the focus for their rows.
        dialog.nameEdit()->setText(QStringLiteral("By Keys"));
        dialog.progIdEdit()->setText(QStringLiteral("Prog.Keys"));
        auto* target = dialog.findChild<QPushButton*>(button);
        QVERIFY(target && target->isEnabled());
        target->setFocus(Qt::TabFocusReason);
        // Focus arrives through the event loop. A key sent earlier would test the button without
        // its focus, and default-button handling could give another result.
        QTRY_VERIFY_WITH_TIMEOUT(target->hasFocus(), 5000);
        QTest::keyClick(target, Qt::Key(key));
        // The signal is emitted while the key is handled, so it can be counted at once without
        // waiting.
        QCOMPARE(added.size(), adds);
        QCOMPARE(dialog.isVisible(), open);
        QCOMPARE(questions.pending(), 0);
    }

    // A name longer than its (disabled) field can still be read whole.
    void longNameIsReadWhole()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServersWidget list(4, &app);
        list.setNode(ServersFixture::node("Gw.Srv.XmlDa"), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QzenAddComServerDialog dialog(4, &app, &list);
        connect(&dialog, &QzenAddComServerDialog::sigAddServer, &list, &QzenComServersWidget::sltAddServer);
        // The name has 5 + 300 + 4 = 309 characters and ends in a text of its own, so a shortened
        // copy would not compare equal. The URL below has 16 + 300 = 316.
        const QString name = QStringLiteral("Long ") + QString(300, QLatin1Char('n')) + QStringLiteral(" end");
        const QString url = QStringLiteral("http://xml-long/") + QString(300, QLatin1Char('u'));
        dialog.nameEdit()->setText(name);
        dialog.hostNameEdit()->setText(url);
        dialog.addContinueButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QTreeWidget* tree = list.serversTree();
        QTreeWidgetItem* row = nullptr;
        // The row is looked up by its whole name, which also shows that the list did not shorten
        // it. If the add failed, row stays null and the test stops at the check below.
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == name)
                row = tree->topLevelItem(i);
        QVERIFY(row);
        // Removes the long server even when a later check returns early. The guard is declared
        // after the list and so runs before the list is destroyed. It holds row as a plain pointer
        // into the tree, so the list must not be read again before the end of the test.
        auto removeRow = qScopeGuard([&] {
            tree->setCurrentItem(row);
            list.removeButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        });

        QzenComServerWidget editor(&app);
        // A fixed width of 500 and a shown window give the name field a real layout width, which
        // the width comparison below depends on.
        editor.resize(500, 400);
        editor.show();
        editor.setKind(4);
        // The list keeps each server's node id in the user data of column 0; this opens exactly
        // the server that was just added.
        editor.setNode(row->data(0, Qt::UserRole).value<UaNodeId>(), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(editor.nameEdit()->text(), name);
        QVERIFY(!editor.nameEdit()->isEnabled());
        // Makes sure that the text really does not fit. If it did, the tool tip checked next would
        // not be what makes the name readable.
        QVERIFY(editor.nameEdit()->fontMetrics().horizontalAdvance(name) > editor.nameEdit()->width());
        QCOMPARE(editor.nameEdit()->toolTip(), name);
        QCOMPARE(editor.statusEdit()->toolTip(), QStringLiteral("Disconnected"));
        QCOMPARE(editor.serverUrlEdit()->text(), url);
        QCOMPARE(editor.serverUrlEdit()->toolTip(), url);
        QCOMPARE(app.errors(QString()), 0);
    }

    // The session gone, the list shows nothing and neither Add nor Remove calls the gateway.
    void listWithoutSession()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServersWidget list(1, &app);
        list.setNode(ServersFixture::node("Gw.Srv.ComDa"), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QTreeWidget* tree = list.serversTree();
        QVERIFY(tree->topLevelItemCount() > 0);
        // A current row is chosen while the session is still there. Remove then has something to
        // work on, and the missing session is what keeps it from calling.
        tree->setCurrentItem(tree->topLevelItem(0));

        app.m_session = nullptr;
        const int before = m_gateway.calls().size();
        list.removeButton()->click();
        QzenDiscoverySetting setting;
        setting.displayName = QStringLiteral("New");
        // The slot is called directly, as the dialog's signal would do it, so no dialog has to be
        // answered.
        list.sltAddServer(setting);
        list.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(tree->topLevelItemCount(), 0);
        // Compares the number of all recorded calls and not just those of one method, so a call of
        // any other method would be noticed as well.
        QCOMPARE(m_gateway.calls().size(), before);
        QCOMPARE(questions.pending(), 0);
    }

    // A server added on the gateway by someone else shows after the Rebrowse with a live status:
    // the status items follow the rows read, not the rows of the read before.
    void rebrowsedListKeepsStatusLive()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServersWidget list(4, &app);
        list.setNode(ServersFixture::node("Gw.Srv.XmlDa"), 1, m_gateway.m_namespaces, 0);
        // Switches on the live status of the rows. It stays on during the later refresh, which is
        // the situation this test is about.
        list.setActive(true, false);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QTreeWidget* tree = list.serversTree();
        // The folder must hold just its one original server here. Tests that add to the XML-DA
        // folder therefore have to remove their servers again.
        QCOMPARE(tree->topLevelItemCount(), 1);

        // Adds the server past the list, with a call of the test's own, so the list learns of it
        // through refresh() and not through its own add.
        QVERIFY(callXmlFolder("AddServer", {QStringLiteral("XML Other"), QStringLiteral("http://other/da")}));
        // Set up once the add is known to have worked, and run on each way out of the test, also
        // after a failed check.
        auto cleanup = qScopeGuard([this] { callXmlFolder("RemoveServer", {QStringLiteral("XML Other")}); });
        list.refresh();
        // Waits for the second row as well as for idle, because the row is what the following
        // lines use.
        QTRY_VERIFY_WITH_TIMEOUT(list.idle() && tree->topLevelItemCount() == 2, 30000);
        QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("XML Other"));
        QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("Disconnected"));
        const UaNodeId added = tree->topLevelItem(1)->data(0, Qt::UserRole).value<UaNodeId>();
        // The node's string identifier is the object name the gateway expects, so Connect goes to
        // the server whose row was read, without a fixed name in the test.
        QVERIFY(m_gateway.call(QString::fromUtf8(added.identifierText().utf8Text()), QStringLiteral("Connect")));
        // There is no refresh between Connect and this wait, so the new text has to come from the
        // status item of this row. The check of row 0 below shows that the change was not put into
        // the wrong row.
        QTRY_COMPARE_WITH_TIMEOUT(tree->topLevelItem(1)->text(1), QStringLiteral("Connected"), 30000);
        QCOMPARE(tree->topLevelItem(0)->text(1), QStringLiteral("Disconnected"));
        list.setActive(false, false);
        // Deactivation is finished by the worker. Waiting for it here keeps that work from running
        // into the removal of the server and the end of the list.
        list.waitForWorker();
        QCOMPARE(app.errors(QString()), 0);
    }

    // A connection whose status variable is not found gets no monitored item; its deactivation
    // then deletes none, so no item id that the server never gave is sent.
    void withoutStatusItemNoneIsDeleted()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, 1, QStringLiteral("Gw.Srv.ComDa")); // a folder: the connection's paths do not resolve
        QVERIFY(!editor.configurationShown());
        const int before = m_gateway.log("Gw.Log").size();
        editor.setActive(true, false);
        editor.setActive(false, false);
        // The log is read after the worker is done with both the activation and the deactivation;
        // read earlier, it could still lack some of their entries.
        editor.waitForWorker();
        const QStringList sent = m_gateway.log("Gw.Log").mid(before);
        // The subscription itself is still created once and deleted once. The trailing space ends
        // the service name, so a longer name with the same beginning does not match.
        QCOMPARE(sent.filter(QStringLiteral("CreateSubscription ")).size(), 1);
        QCOMPARE(sent.filter(QStringLiteral("DeleteSubscriptions 1")).size(), 1);
        // The text is part of both CreateMonitoredItems and DeleteMonitoredItems, so one check
        // covers the creating and the deleting.
        QCOMPARE(sent.filter(QStringLiteral("MonitoredItems")), QStringList());
    }

    void addButtonRunsTheDialog()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServersWidget list(4, &app);
        list.setNode(ServersFixture::node("Gw.Srv.XmlDa"), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        const int rows = list.serversTree()->topLevelItemCount();
        const int before = m_gateway.calls().size();
        // Two servers added from one run of the dialog, then Close.
        questions.answerDialog(
            [](QDialog* dialog) {
                auto* add = qobject_cast<QzenAddComServerDialog*>(dialog);
                if (!add)
                    return int(QDialog::Rejected);
                // Both adds are made while the dialog is still open, so the second can arrive
                // while the list is busy with the first. Both have to reach the gateway.
                for (const char* name : {"Dialog 1", "Dialog 2"}) {
                    add->nameEdit()->setText(QLatin1String(name));
                    add->hostNameEdit()->setText(QStringLiteral("http://dialog/da"));
                    add->addContinueButton()->click();
                }
                // Closing with Rejected does not take back servers already added with Add &
                // Continue.
                return int(QDialog::Rejected);
            },
            QStringLiteral("Add COM Server"));
        list.addButton()->click();
        // No answer left over means that the dialog did open and that the queued answer was used.
        QCOMPARE(questions.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("AddServer", before).size(), 2);
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows + 2);
        // Leave the folder as it was.
        for (int i = 0; i < 2; ++i) {
            // The same index is used twice on purpose: once the first added server is gone, the
            // second moves up to its place. With one row at the start, both are removed at index
            // 1.
            list.serversTree()->setCurrentItem(list.serversTree()->topLevelItem(rows));
            list.removeButton()->click();
            QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        }
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows);
    }

    void failedAddShowsAndLogs()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServersWidget list(1, &app);
        list.setNode(ServersFixture::node("Gw.Srv.ComDa"), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        // The gateway refuses an empty name for input argument 0.
        QzenDiscoverySetting setting;
        // The add dialog keeps its buttons disabled without a name, so the refusal is provoked by
        // handing the setting straight to the slot.
        setting.displayName = QString();
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Add Server Failed"));
        list.sltAddServer(setting);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(questions.pending(), 0);
        // The message names the method and the status code, so the user can tell a refused
        // argument from other failures. The same failure must also be logged once.
        QCOMPARE(questions.asked().last().text,
                 QStringLiteral("Calling AddServer returned %1").arg(app.statusCodeText(OpcUa_BadInvalidArgument)));
        QCOMPARE(app.errors(QStringLiteral("Call AddServer")), 1);
        QCOMPARE(list.serversTree()->topLevelItemCount(), 2);
        // A failed removal is only logged.
        QVERIFY(m_gateway.failCalls(1));
        list.serversTree()->setCurrentItem(list.serversTree()->topLevelItem(0));
        // Uses the Delete key in the tree instead of the Remove button, so the keyboard way is
        // covered too. The refused removal must leave both rows in place.
        QTest::keyClick(list.serversTree(), Qt::Key_Delete);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        QCOMPARE(app.errors(QStringLiteral("Call RemoveServer")), 1);
        QCOMPARE(list.serversTree()->topLevelItemCount(), 2);
    }

    void editorUpdateConfiguration_data()
    {
        // The watchdog column is what the field shows, while expected is what goes to the gateway;
        // the two may differ. flag tells whether the connection offers the flag row. With it the
        // COM kinds send four arguments, without it three, and XML-DA sends two.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("flag");
        QTest::addColumn<int>("watchdog");
        QTest::addColumn<bool>("connect");
        QTest::addColumn<QString>("expected");
        // The field cannot show the watchdog time of 20000000: it goes back unchanged.
        QTest::newRow("COM DA with DisableWrite; watchdog beyond the field")
            << 1 << "Gw.Srv.ComDa.1" << "Configuration OPC COM DA Server Connection" << true << 9999999 << true
            << "String:Vendor.DA.1|String:host-z|UInt32:20000000|Boolean:true";
        QTest::newRow("COM DA without DisableWrite: 3 arguments")
            << 1 << "Gw.Srv.ComDa.2" << "Configuration OPC COM DA Server Connection" << false << 3000 << true
            << "String:Vendor.DA.2|String:host-z|UInt32:3000";
        QTest::newRow("COM AE, status No License")
            << 2 << "Gw.Srv.ComAe.1" << "Configuration OPC COM AE Server Connection" << true << 1000 << true
            << "String:Vendor.AE.1|String:host-z|UInt32:1000|Boolean:false";
        QTest::newRow("COM HDA: no flag row")
            << 3 << "Gw.Srv.ComHda.1" << "Configuration OPC COM HDA Server Connection" << false << 2000 << true
            << "String:Vendor.HDA.1|String:host-z|UInt32:2000";
        QTest::newRow("XML-DA: URL and watchdog")
            << 4 << "Gw.Srv.XmlDa.1" << "Configuration OPC XML DA Server Connection" << false << 4000 << true
            << "String:http://xml-z/da|UInt32:4000";
    }

    // Opens a connection, checks which rows and buttons its kind offers, changes a single field
    // and compares the complete argument list. The changed host name or URL is not put back, so
    // later tests read the current value from the editor instead of expecting a certain one.
    void editorUpdateConfiguration()
    {
        QFETCH(int, kind);
        QFETCH(QString, object);
        QFETCH(QString, title);
        QFETCH(bool, flag);
        QFETCH(int, watchdog);
        QFETCH(bool, connect);
        QFETCH(QString, expected);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, kind, object);
        QVERIFY(editor.configurationShown());
        QCOMPARE(editor.toolBox()->currentItemText(), title);
        QCOMPARE(editor.flagRowAvailable(), flag);
        // The editor is not shown in this test, so isVisible() would be false for each of its
        // fields. isVisibleTo() tells whether a field would appear if the editor were shown.
        QCOMPARE(editor.flagBox()->isVisibleTo(&editor), flag);
        QCOMPARE(editor.hostNameEdit()->isVisibleTo(&editor), kind != 4);
        QCOMPARE(editor.serverUrlConfigEdit()->isVisibleTo(&editor), kind == 4);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog);
        QCOMPARE(editor.connectButton()->isEnabled(), connect);
        QCOMPARE(editor.disconnectButton()->isEnabled(), !connect);
        // Loading fills the fields without counting as an edit, so Apply stays off until the user
        // changes something.
        QVERIFY(!editor.applyButton()->isEnabled());

        // Just this one field is edited; the other arguments come from what was read. For the
        // first COM DA row the field shows 9999999, yet 20000000 must be sent, since the watchdog
        // time was not touched.
        if (kind == 4)
            editor.serverUrlConfigEdit()->setText(QStringLiteral("http://xml-z/da"));
        else
            editor.hostNameEdit()->setText(QStringLiteral("host-z"));
        QVERIFY(editor.applyButton()->isEnabled());
        const int before = m_gateway.calls().size();
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        const QList<QJsonObject> calls = m_gateway.callsOf("UpdateConfiguration", before);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.at(0).value("object").toString(), QStringLiteral("ns=1;s=") + object);
        QCOMPARE(ServersFixture::arguments(calls.at(0)), expected);
        // Read again from the gateway.
        if (kind == 4)
            QCOMPARE(editor.serverUrlEdit()->isVisibleTo(&editor), false);
        else
            QCOMPARE(editor.serverUrlEdit()->text(), QStringLiteral("opc.com://host-z/%1").arg(editor.progIdEdit()->text()));
        // The values read back are the new starting point, so nothing is left to apply.
        QVERIFY(!editor.applyButton()->isEnabled());
        QCOMPARE(app.errors(QString()), 0);
    }

    // 0 and false are values like any other: sent, and shown as the gateway then holds them.
    void defaultValuesAreSent()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, 1, "Gw.Srv.ComDa.1");
        QVERIFY(editor.configurationShown());
        // The flag must be set at the start, otherwise clearing it below would not be a change.
        QVERIFY(editor.flagBox()->isChecked());
        const int watchdog = editor.watchdogTimeBox()->value();
        editor.watchdogTimeBox()->setValue(0);
        editor.flagBox()->setChecked(false);
        int before = m_gateway.calls().size();
        editor.applyButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QList<QJsonObject> calls = m_gateway.callsOf("UpdateConfiguration", before);
        QCOMPARE(calls.size(), 1);
        const QString actual = ServersFixture::arguments(calls.at(0));
        // The first two arguments are left open, because the host name depends on what earlier
        // tests stored. The watchdog time and the flag are the values under test.
        QVERIFY2(ServersFixture::matches(actual, "String:*|String:*|UInt32:0|Boolean:false"), qPrintable(actual));
        QCOMPARE(editor.watchdogTimeBox()->value(), 0);
        QVERIFY(!editor.flagBox()->isChecked());
        QVERIFY(!editor.applyButton()->isEnabled());
        QCOMPARE(app.errors(QString()), 0);
        // Back as it was, for the other tests.
        editor.watchdogTimeBox()->setValue(watchdog);
        editor.flagBox()->setChecked(true);
        before = m_gateway.calls().size();
        editor.applyButton()->click();
        // Waits for Apply to be disabled as well as for idle, which shows that the answer has been
        // taken into the form.
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 1);
    }

    // The add dialog closed without an add: no call, the list and the user settings as they were
    // (nothing typed is kept).
    void cancelledAddChangesNothing()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServersWidget list(1, &app);
        list.setNode(ServersFixture::node("Gw.Srv.ComDa"), 1, m_gateway.m_namespaces, 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        const int rows = list.serversTree()->topLevelItemCount();
        QzenSettings settings;
        // Taken before the dialog opens, so that any key written for the typed texts would show up
        // as a difference afterwards.
        const QStringList keys = settings.allKeys();
        const int before = m_gateway.calls().size();
        questions.answerDialog(
            [](QDialog* dialog) {
                auto* add = qobject_cast<QzenAddComServerDialog*>(dialog);
                if (add) {
                    add->nameEdit()->setText(QStringLiteral("Typed"));
                    add->progIdEdit()->setText(QStringLiteral("Typed.1"));
                    // Closes the dialog through its own Close button, as a user would, after both
                    // required fields have been filled in. The result passed on is the one the
                    // dialog has set itself.
                    add->findChild<QPushButton*>(QStringLiteral("pushButton_close"))->click();
                }
                return dialog->result();
            },
            QStringLiteral("Add COM Server"));
        list.addButton()->click();
        QCOMPARE(questions.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(list.idle(), 30000);
        // No method at all may be called, so the complete number of calls is compared.
        QCOMPARE(m_gateway.calls().size(), before);
        QCOMPARE(list.serversTree()->topLevelItemCount(), rows);
        // Only the dialog's window geometry is remembered, as every dialog does on closing.
        QStringList after = settings.allKeys();
        after.removeAll(QStringLiteral("QzenAddComServerDialog/geometry"));
        QCOMPARE(after.join(','), keys.join(','));
    }

    // A refused UpdateConfiguration is logged and loses nothing the user typed: the edit stays, to
    // correct or to cancel (a second press before the answer sends nothing); Cancel shows the gateway's values again.
    void refusedApplyKeepsTheEdits()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, 1, "Gw.Srv.ComDa.2");
        QVERIFY(editor.configurationShown());
        // Read from the editor, because earlier tests have changed this server's host name.
        const QString host = editor.hostNameEdit()->text();
        editor.hostNameEdit()->setText(QStringLiteral("host-refused"));
        QVERIFY(editor.applyButton()->isEnabled());
        int before = m_gateway.calls().size();
        // Lets one call fail. If the second press sent another one, it would show in the count
        // below.
        QVERIFY(m_gateway.failCalls(1));
        editor.applyButton()->click();
        // No events are handled between the two presses, so the answer to the first cannot have
        // been processed yet.
        editor.applyButton()->click(); // pressed again before the answer: nothing more is sent
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 1);
        QCOMPARE(app.errors(QStringLiteral("Call UpdateConfiguration")), 1);
        QCOMPARE(editor.hostNameEdit()->text(), QStringLiteral("host-refused"));
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        before = m_gateway.calls().size();
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        // Cancel may read values again but calls no method, so the number of calls stays the same.
        QCOMPARE(m_gateway.calls().size(), before);
        QCOMPARE(editor.hostNameEdit()->text(), host);
        // Unlike a refused add, a refused Apply shows no message box; the log entry and the edit
        // that stays are all the user gets.
        QCOMPARE(questions.asked().size(), 0);
    }

    // A value edited while an Apply waits for its answer stays, with Apply enabled to send it.
    void editWhileApplyingIsKept()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, 1, "Gw.Srv.ComDa.2");
        QVERIFY(editor.configurationShown());
        editor.hostNameEdit()->setText(QStringLiteral("host-applied"));
        const int before = m_gateway.calls().size();
        editor.applyButton()->click();
        // The event loop has not run since Apply was pressed, so this edit is sure to come before
        // the answer is shown.
        editor.hostNameEdit()->setText(QStringLiteral("host-next")); // before the answer is shown
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 1);
        QCOMPARE(editor.hostNameEdit()->text(), QStringLiteral("host-next"));
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        // Cancel returns to the value sent by the Apply, not to the one before it. This proves
        // that "host-applied" reached the gateway and that "host-next" did not. The host name
        // stays like this for the tests that follow.
        QCOMPARE(editor.hostNameEdit()->text(), QStringLiteral("host-applied"));
    }

    // Connect or Disconnect with edits not applied yet: only the status is read into the form; the
    // edits stay, with Apply and Cancel, instead of being replaced unseen.
    void commandKeepsEditsNotApplied()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, 1, QStringLiteral("Gw.Srv.ComDa.2"));
        QVERIFY(editor.configurationShown());
        // Connect can be pressed just because the server is disconnected here. The test
        // disconnects it again at its end, and the next test relies on that.
        QCOMPARE(editor.statusEdit()->text(), QStringLiteral("Disconnected"));
        const QString host = editor.hostNameEdit()->text();
        const int watchdog = editor.watchdogTimeBox()->value();
        editor.hostNameEdit()->setText(QStringLiteral("host-not-applied"));
        // Two fields are edited, a text and a number, so that both sorts of input are seen to
        // survive the command.
        editor.watchdogTimeBox()->setValue(watchdog + 7);
        QVERIFY(editor.applyButton()->isEnabled());
        int before = m_gateway.calls().size();
        editor.connectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        // The status has a wait of its own, as it may still show the old text at the moment the
        // editor becomes idle.
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Connected"), 30000);
        // Connecting must not send the waiting edits on its own account.
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 0);
        QCOMPARE(editor.hostNameEdit()->text(), QStringLiteral("host-not-applied"));
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog + 7);
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        // Cancel shows the gateway's values again; a command after that reads the whole form.
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle() && !editor.applyButton()->isEnabled(), 30000);
        QCOMPARE(editor.hostNameEdit()->text(), host);
        QCOMPARE(editor.watchdogTimeBox()->value(), watchdog);
        before = m_gateway.calls().size();
        editor.disconnectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Disconnected"), 30000);
        // The third argument limits the search to calls on this object, so a Disconnect of another
        // server would not count.
        QCOMPARE(m_gateway.callsOf("Disconnect", before, "ns=1;s=Gw.Srv.ComDa.2").size(), 1);
        QVERIFY(!editor.applyButton()->isEnabled() && !editor.cancelButton()->isEnabled());
        QCOMPARE(app.errors(QString()), 0);
        QCOMPARE(questions.asked().size(), 0);
    }

    void editorCommandsAndChecks()
    {
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, 1, QStringLiteral("Gw.Srv.ComDa.2"));
        int before = m_gateway.calls().size();
        editor.connectButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("Connect", before, "ns=1;s=Gw.Srv.ComDa.2").size(), 1);
        QCOMPARE(editor.statusEdit()->text(), QStringLiteral("Connected"));
        QVERIFY(!editor.connectButton()->isEnabled() && editor.disconnectButton()->isEnabled());
        // Live: the monitored item follows a change made on the gateway.
        editor.statusEdit()->setText(QStringLiteral("?"));
        editor.setActive(true, false);
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Connected"), 30000);
        // The change is made on the gateway and not with the editor's button, so the editor has to
        // learn of it through its monitored item.
        QVERIFY(m_gateway.call("Gw.Srv.ComDa.2", "Disconnect"));
        QTRY_COMPARE_WITH_TIMEOUT(editor.statusEdit()->text(), QStringLiteral("Disconnected"), 30000);
        QVERIFY(editor.connectButton()->isEnabled() && !editor.disconnectButton()->isEnabled());
        editor.setActive(false, false);
        // From here on the status is typed in by the test. The live status has to be fully stopped
        // first, or a late notification could replace the text between setting and checking it.
        editor.waitForWorker();

        // The status texts that allow Connect.
        for (const char* text : {"No License", "Disconnected"}) {
            editor.statusEdit()->setText(QLatin1String(text));
            QVERIFY2(editor.connectButton()->isEnabled() && !editor.disconnectButton()->isEnabled(), text);
        }
        // Any other text gives Disconnect instead. The comparison is exact: "no license" in lower
        // case does not count as "No License", and an empty status does not allow Connect either.
        for (const char* text : {"Connected", "", "no license"}) {
            editor.statusEdit()->setText(QLatin1String(text));
            QVERIFY2(!editor.connectButton()->isEnabled() && editor.disconnectButton()->isEnabled(), text);
        }

        // An emptied ProgId disables Apply again: an empty value is never sent.
        editor.hostNameEdit()->setText(QStringLiteral("host-y"));
        QVERIFY(editor.applyButton()->isEnabled());
        // The host name edit alone had enabled Apply. Clearing the ProgId turns it off, while
        // Cancel stays on because there is still something to take back.
        editor.progIdEdit()->clear();
        QVERIFY(!editor.applyButton()->isEnabled());
        QVERIFY(editor.cancelButton()->isEnabled());
        before = m_gateway.calls().size();
        // click() on a disabled button does nothing, so this press stands for a user who tries
        // anyway.
        editor.applyButton()->click();
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 0);
        QCOMPARE(editor.progIdEdit()->text(), QStringLiteral("Vendor.DA.2"));
        QVERIFY(!editor.cancelButton()->isEnabled());

        // Without a session nothing of the connection stays on screen.
        app.m_session = nullptr;
        editor.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QVERIFY(editor.nameEdit()->text().isEmpty());
        QVERIFY(editor.progIdEdit()->text().isEmpty());
        // An empty status text alone would leave Disconnect enabled, as the loop above shows.
        // Without a session both buttons have to be off.
        QVERIFY(!editor.connectButton()->isEnabled() && !editor.disconnectButton()->isEnabled());
    }

    // A required field emptied after another edit turns Apply off again, and Apply sends nothing.
    void emptiedRequiredFieldDisablesApply_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("field");
        QTest::newRow("COM DA host name") << 1 << "Gw.Srv.ComDa.2" << "host";
        QTest::newRow("XML-DA server URL") << 4 << "Gw.Srv.XmlDa.1" << "url";
    }
    void emptiedRequiredFieldDisablesApply()
    {
        QFETCH(int, kind);
        QFETCH(QString, object);
        QFETCH(QString, field);
        ServersAppInterface app;
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenComServerWidget editor(&app);
        showEditor(editor, kind, object);
        QVERIFY(editor.configurationShown());
        // This first edit enables Apply, so that the emptied field is what turns it off
        // afterwards. Without it Apply would be disabled from the start and the check would show
        // nothing.
        editor.watchdogTimeBox()->setValue(editor.watchdogTimeBox()->value() + 1);
        QVERIFY(editor.applyButton()->isEnabled());
        (field == QLatin1String("url") ? editor.serverUrlConfigEdit() : editor.hostNameEdit())->clear();
        QVERIFY(!editor.applyButton()->isEnabled());
        const int before = m_gateway.calls().size();
        editor.applyButton()->click();
        editor.cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(m_gateway.callsOf("UpdateConfiguration", before).size(), 0);
    }

    void documentPicksPagesByType_data()
    {
        // The first column is the object that the folder's first row stands for; the editor must
        // have it open after Edit is pressed.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("first");
        QTest::newRow("1002: COM DA") << "Gw.Srv.ComDa" << 1 << "Gw.Srv.ComDa.1";
        QTest::newRow("1013: COM AE") << "Gw.Srv.ComAe" << 2 << "Gw.Srv.ComAe.1";
        QTest::newRow("1021: COM HDA") << "Gw.Srv.ComHda" << 3 << "Gw.Srv.ComHda.1";
        QTest::newRow("1009: XML-DA") << "Gw.Srv.XmlDa" << 4 << "Gw.Srv.XmlDa.1";
    }

    // Follows the user's way through the document: choose a folder in the tree, get the list page
    // for its kind, press Edit on a row and get the editor for that server.
    void documentPicksPagesByType()
    {
        QFETCH(QString, folder);
        QFETCH(int, kind);
        QFETCH(QString, first);
        ServersAppInterface app;
        app.addServer(0, QStringLiteral("Gateway"));
        app.m_session = m_gateway.m_session.get();
        ScriptedQuestions questions;
        QzenDevicesTypeKinds kinds;
        // The document holds pointers to the app interface and to the type kinds; declared last,
        // it is destroyed before them.
        QzenDevicesDocument document(&app, &kinds);
        document.sessionStatusChanged(0, QzenConnected, NamespaceMap());
        document.currentServerChanged(0);
        QzenDevicesModel* model = document.model(0);
        QVERIFY(model);
        const QModelIndex deviceSet = model->index(0, 0);
        // The tree reads its nodes in the background, so the children of the first top row are
        // there only after this wait.
        QTRY_VERIFY_WITH_TIMEOUT(model->idle() && model->rowCount(deviceSet) > 0, 30000);
        QModelIndex index;
        // The folder is found by its node id, because its position among the children is not part
        // of what is tested.
        for (int row = 0; row < model->rowCount(deviceSet); ++row) {
            if (model->nodeId(model->index(row, 0, deviceSet)) == ServersFixture::node(folder.toUtf8().constData()))
                index = model->index(row, 0, deviceSet);
        }
        QVERIFY(index.isValid());
        // Selecting the row is enough: the document itself reacts by choosing and showing the page
        // that fits.
        document.treeView(0)->setCurrentIndex(index);
        QzenComServersWidget* list = document.comServersEditor(kind);
        QCOMPARE(list->kind(), kind);
        QCOMPARE(document.shownEditor(), static_cast<QWidget*>(list));
        QTRY_VERIFY_WITH_TIMEOUT(list->idle() && list->serversTree()->topLevelItemCount() > 0, 30000);
        list->serversTree()->setCurrentItem(list->serversTree()->topLevelItem(0));
        list->editButton()->click();
        QzenComServerWidget* editor = document.comServerEditor();
        // The page changes from the list to the editor after the button press has returned, hence
        // the wait.
        QTRY_COMPARE_WITH_TIMEOUT(document.shownEditor(), static_cast<QWidget*>(editor), 30000);
        QCOMPARE(editor->kind(), kind);
        QCOMPARE(editor->objectNode(), ServersFixture::node(first.toUtf8().constData()));
        QTRY_VERIFY_WITH_TIMEOUT(editor->idle() && editor->configurationShown(), 30000);
        // The base gateway's type cycle is logged by the tree; nothing about the servers.
        QCOMPARE(app.errors(QStringLiteral("Gw.Srv")), 0);
    }

    void addDialogValidation_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("progId");
        QTest::addColumn<bool>("complete");
        // A COM server needs a name and a ProgId, with the host optional; XML-DA needs a name and
        // a host, with the ProgId optional. Blanks count as a name, because the text is not
        // trimmed before the check.
        QTest::newRow("COM: name and ProgId") << 1 << "A" << "" << "P.1" << true;
        QTest::newRow("COM: no ProgId") << 2 << "A" << "host" << "" << false;
        QTest::newRow("COM: no name") << 3 << "" << "host" << "P.1" << false;
        QTest::newRow("COM: name of blanks") << 1 << "  " << "" << "P.1" << true;
        QTest::newRow("XML-DA: name and host, no ProgId") << 4 << "A" << "http://h/da" << "" << true;
        QTest::newRow("XML-DA: no host") << 4 << "A" << "" << "P.1" << false;
    }

    void addDialogValidation()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, host);
        QFETCH(QString, progId);
        QFETCH(bool, complete);
        // No session is set, so the checks of the dialog do not depend on the gateway.
        ServersAppInterface app;
        QzenAddComServerDialog dialog(kind, &app);
        QSignalSpy added(&dialog, &QzenAddComServerDialog::sigAddServer);
        dialog.nameEdit()->setText(name);
        dialog.hostNameEdit()->setText(host);
        dialog.progIdEdit()->setText(progId);
        QCOMPARE(dialog.addContinueButton()->isEnabled(), complete);
        QCOMPARE(dialog.addCloseButton()->isEnabled(), complete);
        // Rows with incomplete input end here: both Add buttons are disabled and there is no
        // setting to look at.
        if (!complete)
            return;
        // Twice without changes: two equal settings; the dialog stays open.
        dialog.addContinueButton()->click();
        dialog.addContinueButton()->click();
        QCOMPARE(added.size(), 2);
        // The signal carries one setting. The host field travels as the endpoint's URL and the
        // ProgId as the application name of its server description; code that receives the signal
        // has to read them from there.
        const auto first = added.at(0).at(0).value<QzenDiscoverySetting>();
        QVERIFY(first == added.at(1).at(0).value<QzenDiscoverySetting>());
        // The name arrives exactly as typed, which for the row with blanks means two spaces.
        QCOMPARE(first.displayName, name);
        QCOMPARE(QString::fromUtf8(UaString(first.endpoint().EndpointUrl).utf8Text()), host);
        QCOMPARE(QString::fromUtf8(UaString(first.endpoint().Server.ApplicationName.Text).utf8Text()), progId);
        // Add & Continue must not end the dialog, so no accepted result may be set after two adds.
        QVERIFY(dialog.result() != QDialog::Accepted);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// file has to be included below, after the class definition.
KESTROVA_GUI_TEST_MAIN(ComServersTest)
#include "comservers_test.moc"
