// The editors against the DI gateway: the subscription's counts and the order of subscription and
// monitored-item requests as editors are activated and deactivated; the generic editor's pages for
// a device and a functional group, and Apply through its buttons.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzendeviceslog.h>
#include <qzendeviceswidget.h>
#include <qzendeviceswidgetbase.h>
#include <qzenmethoddialog.h>
#include <qzenmethodplugin.h>
#include <qzenparametersmodel.h>

#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>

#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QScopeGuard>
#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>
#include <thread>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

// Runs the device editors against a live test server and checks what they ask of it and what they
// show. A small application object hands the editors a session, settings and plug-ins. The tests
// then drive an editor through setNode and setActive, wait for its worker or its signals, and
// compare the server's own request log, the widgets and the application's log lines with what is
// expected. Most tests share one server and one session, so they compare the request log from a
// remembered length and put changed values back where a later test could trip over them.
class EditorAppInterface : public TestAppInterface
{
public:
    // Project server 0 is the one server this application knows. With any other id the editor gets
    // a null session, which the tests use (id 7) to move an editor to a server where no request
    // can be made.
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    QList<QObject*> pluginObjects() const override { return m_plugins; }
    // Not owned. Left null it stands for a project without a connection, as in
    // withoutSessionNothingIsCalled.
    UaSession* m_session = nullptr;
    // Not owned either: the plug-ins live in the test function and have to stay alive as long as
    // an editor may look them up here.
    QList<QObject*> m_plugins;
};

// The monitored item of one watched value.
class WatchedItem : public QzenDevicesItems
{
public:
    explicit WatchedItem(const UaNodeId& watched) : m_watched(watched) { }
    // Each call adds one item and keeps the id the server gave it. Ids from an earlier call stay
    // in the list, so two activations leave two ids for one remove() to delete.
    void create(UaSubscription* subscription, ServiceSettings& settings, quint32) override
    {
        // Without a subscription there is nothing to attach an item to. Returning here keeps
        // count() at 0, which is what the tests for refused and timed-out subscriptions look at.
        if (!subscription)
            return;
        UaMonitoredItemCreateRequests items;
        items.allocate(1);
        // copyOut fills the request structure with its own copy of the id, so m_watched stays
        // usable for the next activation.
        m_watched.copyOut(&items[0].ItemToMonitor.NodeId);
        // Attribute 13 is Value in OPC UA. The item reports changes of the node's value, not of
        // its name or another attribute.
        items[0].ItemToMonitor.AttributeId = 13;
        items[0].MonitoringMode = OpcUa_MonitoringMode_Reporting;
        items[0].RequestedParameters.ClientHandle = 1;
        items[0].RequestedParameters.SamplingInterval = 100;
        items[0].RequestedParameters.QueueSize = 1;
        UaMonitoredItemCreateResults created;
        // The id is read from the answer only if the service succeeded and brought exactly one
        // result. After a failed call the result array may be empty, and created[0] would reach
        // past its end.
        if (subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created).isGood()
            && created.length() == 1)
            m_ids.append(created[0].MonitoredItemId);
    }
    // Deletes everything create() has gathered with one request. After two activations that
    // request carries two ids, which the server logs as "DeleteMonitoredItems 2".
    void remove(UaSession&, UaSubscription* subscription, ServiceSettings& settings, quint32) override
    {
        // With no ids no request goes out. That keeps a second deactivation out of the server's
        // log, where activationOrder would find it as an extra entry.
        if (!subscription || m_ids.isEmpty())
            return;
        UaUInt32Array ids;
        ids.allocate(OpcUa_UInt32(m_ids.size()));
        for (int i = 0; i < m_ids.size(); ++i)
            ids[OpcUa_UInt32(i)] = m_ids.at(i);
        UaStatusCodeArray results;
        subscription->deleteMonitoredItems(settings, ids, results);
        // Forgotten whatever the outcome of the call, so that a later remove() does not send the
        // same ids again.
        m_ids.clear();
    }

    // m_ids has no lock. The tests ask for the count after waitForWorker() has returned or idle()
    // has turned true, when no create() or remove() is under way.
    int count() const { return m_ids.size(); }

private:
    UaNodeId m_watched;
    QVector<OpcUa_UInt32> m_ids;
};

// An editor watching one value.
class WatchingEditor : public QzenDevicesWidgetSubscription
{
public:
    WatchingEditor(QzenApplicationInterface* app, const UaNodeId& watched)
        : QzenDevicesWidgetSubscription(app), m_item(std::make_shared<WatchedItem>(watched))
    {
    }
    // The work has to end in this destructor, not in the base class's. By the time the base
    // destructor runs, m_item is already destroyed and a virtual call of items() no longer reaches
    // the override below.
    ~WatchingEditor() override { stopWork(); }
    // Takes over the server id alone. The node is ignored, which is why many tests pass a null
    // UaNodeId: what is watched was fixed in the constructor.
    void setNode(const UaNodeId&, int, const QStringList&, quint32 projectServerId) override
    {
        m_serverId = projectServerId;
    }
    void refresh() override { }
    void serverModelChanged(const UaNodeId&, uchar) override { }
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override { }

    int itemCount() const { return m_item->count(); }

protected:
    // Hands out shared ownership, so whoever holds the result keeps the item alive even if the
    // editor goes first.
    std::shared_ptr<QzenDevicesItems> items() const override { return m_item; }

private:
    std::shared_ptr<WatchedItem> m_item;
};

// Counts the data changes of a subscription that the test makes itself.
class CountingCallback : public UaSubscriptionCallback
{
public:
    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus&) override { }
    // One notification may carry several values, so the number of values is added rather than one
    // per call.
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications& data, const UaDiagnosticInfos&) override
    {
        m_changes += int(data.length());
    }
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override { }
    // Atomic because the client library calls dataChange on a thread of its own while the test
    // polls the counter on the GUI thread.
    std::atomic_int m_changes{0};
};

} // namespace

// The test functions run one after another on the server and session made in initTestCase. A test
// that pauses the server must resume it on every way out, and one that needs special server
// options or drops subscriptions makes a server or session of its own.
class DevicesEditorTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;

    // Reads the fixture's log of the service requests it has received, one text per request. Tests
    // remember its size first and later look at mid(size), so they depend on new entries being
    // added at the end. The log is read with the same session the editors use, which is why
    // callers filter for the kinds of request they mean.
    QStringList requestLog()
    {
        ServiceCallsOnGuiThreadAllowed direct; // the test reads the fixture itself
        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        UaNodeId(UaString("Gw.Log"), 1).copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        QStringList entries;
        // A failed read gives a list of one telling text, not an empty one. An empty list could
        // pass for "no requests were made" in the tests that expect just that.
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return {QStringLiteral("read failed")};
        const UaVariant log(values[0].Value);
        for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
            entries.append(QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text()));
        return entries;
    }

    // The session's namespace URIs in table order, so a URI's place in the list is its namespace
    // index. The generic editor is given this list along with the node.
    QStringList namespaces()
    {
        QStringList uris;
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            uris.append(QString::fromUtf8(UaString(table[i]).utf8Text()));
        return uris;
    }

    // Sets the watched value straight from the test, past the editors. The value is sent as a
    // Double, and the result is true only if the service call and the single write in it were both
    // accepted: a good service result alone can still hide a refused item.
    bool writeSpeed(double speed)
    {
        ServiceCallsOnGuiThreadAllowed direct;
        ServiceSettings settings;
        UaWriteValues values;
        values.allocate(1);
        UaNodeId(UaString("Gw.Pump1.Speed"), 1).copyOut(&values[0].NodeId);
        values[0].AttributeId = 13;
        UaVariant(speed).copyOut(&values[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        return m_session->write(settings, values, results, diagnostics).isGood() && results.length() == 1
            && results[0] == OpcUa_Good;
    }

private slots:
    void initTestCase()
    {
        // The stack comes first, since sessions are built on it, and cleanupTestCase takes it down
        // last.
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        // The extension script gives the server the Gw nodes and the request log that the tests
        // rely on.
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "deviceseditor").isGood());
    }

    void cleanupTestCase()
    {
        // Qt runs this function also when initTestCase has failed. If the server did not start, no
        // session was made and there is nothing to disconnect.
        if (m_session) {
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        // Session before server, and both before the stack cleanup: a session must not outlive the
        // stack it works with.
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }

    // Expected counts for one publishing interval per row. At 250 ms the lifetime is 1200000 / 250
    // = 4800 intervals, so it spans the session time-out, and 20 keep-alive intervals are 20 * 250
    // = 5000 ms.
    void subscriptionCounts_data()
    {
        QTest::addColumn<double>("publishingInterval");
        QTest::addColumn<uint>("lifetime");
        QTest::addColumn<uint>("keepAlive");
        // Session time-out 1200000 ms, publish time-out 60000 ms.
        QTest::newRow("250") << 250.0 << 4800u << 20u;
        // 1200000 / 100000 = 12 intervals of lifetime. One interval is already longer than the
        // 5000 ms between keep-alives of the first row, so the count stops at 1 instead of falling
        // to 0.
        QTest::newRow("100000: keep-alive at least 1") << 100000.0 << 12u << 1u;
        // The division gives 1200000 / 600000 = 2, but OPC UA wants the lifetime to be at least
        // three times the keep-alive count. With a keep-alive of 1 that makes 3.
        QTest::newRow("600000: lifetime at least 3") << 600000.0 << 3u << 1u;
        // 1200 and 5 are the counts that an interval of 1000 ms would give: 1200000 / 1000 and
        // 5000 / 1000. Zero can't be used as a divisor, so it needs a case of its own.
        QTest::newRow("0: the defaults") << 0.0 << 1200u << 5u;
        QTest::newRow("negative: the defaults") << -5.0 << 1200u << 5u;
        // At 1 ms the keep-alive count reaches 5000, which is again 5000 ms, while the lifetime
        // grows to the full 1200000 intervals.
        QTest::newRow("1: keep-alive capped") << 1.0 << 1200000u << 5000u;
    }

    void subscriptionCounts()
    {
        QFETCH(double, publishingInterval);
        QFETCH(uint, lifetime);
        QFETCH(uint, keepAlive);
        const SubscriptionParameters p =
            QzenDevicesWidgetSubscription::subscriptionParameters(publishingInterval, 1200000, 60000);
        // The interval itself comes back untouched, also when it is 0 or negative; only the counts
        // are worked out as if it were another one.
        QCOMPARE(p.publishingInterval, publishingInterval);
        QCOMPARE(uint(p.lifetimeCount), lifetime);
        QCOMPARE(uint(p.maxKeepAliveCount), keepAlive);
    }

    // Checks the exact sequence of requests for a repeated activation and deactivation. Items have
    // to be deleted before their subscription, and the second call of each pair must not create or
    // delete a subscription again.
    void activationOrder()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        app.m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), 250.0);
        app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
        WatchingEditor editor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        // The log already holds the requests of earlier tests, so only what follows this length is
        // compared.
        const int before = requestLog().size();
        // As the document drives a selection, then activation twice, deactivation twice.
        editor.setActive(false, false);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, QStringList(), 0);
        editor.setActive(true, false);
        editor.setActive(true, false); // no second subscription, the items again
        editor.setActive(false, false);
        editor.setActive(false, false); // nothing left to delete
        // setActive hands the requests to a worker and returns. Without this wait the log could be
        // read before the last request has arrived.
        editor.waitForWorker();
        const QStringList log = requestLog().mid(before);
        QStringList relevant;
        // Other entries may stand between those of the editor, so they are dropped before the
        // order is compared.
        for (const QString& entry : log) {
            if (entry.contains(QLatin1String("Subscription")) || entry.contains(QLatin1String("MonitoredItems")))
                relevant.append(entry);
        }
        // The trailing numbers follow from the steps above: 4800 and 20 are the counts for 250 ms,
        // and the one "DeleteMonitoredItems 2" covers the items of both activations.
        QCOMPARE(relevant, (QStringList{"CreateSubscription 4800 20", "CreateMonitoredItems 1", "CreateMonitoredItems 1",
                                        "DeleteMonitoredItems 2", "DeleteSubscriptions 1"}));
        QCOMPARE(app.lines().size(), 0);
    }

    // A publishing interval edited by hand into no number (kept, and warned about at start):
    // the editors subscribe at the default 250 ms, not at 0 (as fast as the server allows).
    void publishingIntervalNotANumberUsesTheDefault()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        app.m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), QStringLiteral("fast"));
        app.m_settings.insert(QStringLiteral("DevicesPlugin.SamplingInterval"), QStringLiteral("slow"));
        app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
        // Text that is no number reads as -1 for the sampling interval, a value that can't be
        // mistaken for a time somebody has set.
        QCOMPARE(devicesSetting(&app, "DevicesPlugin.SamplingInterval"), -1.0);
        WatchingEditor editor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        const int before = requestLog().size();
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, QStringList(), 0);
        editor.setActive(true, false);
        editor.setActive(false, false);
        editor.waitForWorker();
        // 1200000 / 250 = 4800 shows that the interval used was 250 ms. An interval taken as 0
        // would give the counts 1200 and 5 of the table test.
        QVERIFY2(requestLog().mid(before).contains(QStringLiteral("CreateSubscription 4800 20")),
                 qPrintable(requestLog().mid(before).join(QLatin1Char('\n'))));
        // The editor falls back for its own use and leaves the stored setting as the user typed
        // it.
        QCOMPARE(app.m_settings.value(QStringLiteral("DevicesPlugin.PublishingInterval")), QVariant(QStringLiteral("fast")));
    }

    // Follows the editor through its life with a device: form shown, parameters loaded, an edit
    // applied and read back, then a move to a functional group in the same editor.
    void genericEditorShowsDevice()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        QStringList namespaces;
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            namespaces.append(QString::fromUtf8(UaString(table[i]).utf8Text()));
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces, 0);
        // The form arrives in two steps. shown says that properties, buttons and the model exist;
        // the parameter rows come later with the model's loaded signal. The spy on the model can
        // therefore be made only here, and it depends on loaded not being emitted before this wait
        // returns.
        QVERIFY(shown.wait(10000));
        QzenParametersModel* parameters = editor.parametersModel();
        QVERIFY(parameters);
        QSignalSpy loaded(parameters, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(parameters->rowCount(), 6);
        QStringList properties;
        for (QLineEdit* edit : editor.findChildren<QLineEdit*>())
            properties.append(edit->text());
        // Sorted because the order in which findChildren returns the widgets is not what is tested
        // here.
        properties.sort();
        QCOMPARE(properties, (QStringList{"Kestrova Pumps", "P-0001"}));
        QCOMPARE(editor.methodButtons().size(), 1);
        QCOMPARE(editor.methodButtons().at(0)->text(), QStringLiteral("Start"));

        // An edit enables Apply and Cancel; Apply writes and reads again.
        QVERIFY(!editor.applyButton()->isEnabled());
        // Column 1 holds the value. Typed text is accepted here and becomes a pending edit;
        // nothing is sent until Apply.
        QVERIFY(parameters->setData(parameters->index(1, 1), QStringLiteral("2")));
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
        QSignalSpy applied(parameters, &QzenParametersModel::applyFinished);
        editor.applyButton()->click();
        QVERIFY(applied.wait(10000));
        // The first argument of applyFinished tells whether the writing succeeded, so a signal
        // alone would not be enough.
        QVERIFY(applied.at(0).at(0).toBool());
        // After writing, the model reads the parameters again. The 2 compared below therefore
        // comes from the server and not from the edit kept in the model.
        QVERIFY(loaded.wait(10000));
        QCOMPARE(parameters->data(parameters->index(1, 1)).toString(), QStringLiteral("2"));
        QVERIFY(!editor.applyButton()->isEnabled());

        // A functional group shows its own parameters and no properties or methods.
        editor.setNode(UaNodeId(UaString("Gw.Pump1.Group"), 1), 2, namespaces, 0);
        QVERIFY(shown.wait(10000));
        QVERIFY(editor.parametersModel());
        // The model is asked for anew instead of using the earlier pointer, which belongs to the
        // device's form and may no longer be the current one.
        QSignalSpy groupLoaded(editor.parametersModel(), &QzenParametersModel::loaded);
        QVERIFY(groupLoaded.wait(10000));
        QCOMPARE(editor.parametersModel()->rowCount(), 1);
        QCOMPARE(editor.findChildren<QLineEdit*>().size(), 0);
        QCOMPARE(editor.methodButtons().size(), 0);
        QCOMPARE(app.lines().size(), 1); // the success line of Apply
    }

    // A method button opens the method plug-in's call dialog (reached through the application) for
    // the method on the object above it, titled with the method's and the device's names and with
    // the method's description and arguments. A second press while the first one's names are read
    // opens no second dialog, nor does another editor's button while the dialog runs (logged);
    // without a plug-in that calls methods the press is logged.
    void methodButtonOpensTheCallDialog()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QzenMethodPlugin methods;
        methods.initialize(&app);
        // The editor finds the dialog through pluginObjects(), so this list is the whole link
        // between the two. The plug-in is declared before the editors and is thus destroyed after
        // them.
        app.m_plugins = {&methods};
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces(), 0);
        QVERIFY(shown.wait(10000));
        QCOMPARE(editor.methodButtons().size(), 1);
        QzenDevicesWidget other(&app);
        QSignalSpy otherShown(&other, &QzenDevicesWidget::shown);
        other.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces(), 0);
        QVERIFY(otherShown.wait(10000));
        QSignalSpy otherFinished(&other, &QzenDevicesWidget::methodCallFinished);

        ScriptedQuestions questions;
        QString title, description, result;
        QStringList inputs;
        // The script works on local variables by reference. That holds because the dialog opens
        // and closes during finished.wait() below, while they still exist. The values are compared
        // after the dialog is gone, since a failing QCOMPARE in here could not simply return from
        // the test.
        questions.answerDialog([&](QDialog* dialog) {
            auto* call = qobject_cast<QzenMethodDialog*>(dialog);
            if (!call)
                return int(QDialog::Rejected);
            title = call->windowTitle();
            // isVisibleTo asks whether the label would be shown together with the dialog, so the
            // answer does not depend on the dialog being on the screen yet. A hidden label counts
            // as no description.
            description = call->descriptionLabel()->isVisibleTo(call) ? call->descriptionLabel()->text() : QString();
            QSignalSpy ready(call, &QzenMethodDialog::argumentsReady);
            // The arguments may have arrived before the spy was made. Waiting without asking first
            // would then wait for a signal that has already passed.
            if (!call->argumentsRead() && !ready.wait(10000))
                return int(QDialog::Rejected);
            for (const QzenMethodArgument& argument : call->inputArguments())
                inputs.append(argument.name + QLatin1Char(':') + argument.dataTypeName);
            // The call goes to the object above the method: the server accepts it.
            if (auto* delay = qobject_cast<QLineEdit*>(call->editors().value(0)))
                delay->setText(QStringLiteral("5"));
            QSignalSpy called(call, &QzenMethodDialog::callFinished);
            call->callButton()->click();
            if (called.wait(10000))
                result = call->resultLabel()->text();
            // The dialog is still open at this point. The other editor's press has to end at once
            // with its own methodCallFinished, which must not wait for this dialog to close.
            other.methodButtons().value(0)->click();
            otherFinished.wait(10000);
            return int(QDialog::Rejected);
        });
        QSignalSpy finished(&editor, &QzenDevicesWidget::methodCallFinished);
        editor.methodButtons().at(0)->click();
        // Both clicks come in the same turn of the event loop, so no answer for the first can have
        // been handled in between. The second is dropped without a signal, as the count of 1 below
        // shows.
        editor.methodButtons().at(0)->click(); // before the names came: no second dialog
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.size(), 1);
        // True although the script returned Rejected: the flag tells that the dialog was opened
        // and run, not how the user left it.
        QVERIFY(finished.at(0).at(0).toBool());
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(title, QStringLiteral("Call Start on Pump"));
        QCOMPARE(description, QStringLiteral("Starts the pump after a delay"));
        QCOMPARE(inputs, QStringList{QStringLiteral("delay:Int32")});
        QCOMPARE(result, QStringLiteral("Succeeded"));
        QVERIFY(!methods.dialog());
        QCOMPARE(otherFinished.size(), 1);
        QVERIFY(!otherFinished.at(0).at(0).toBool());
        // Counts log lines by level. Up to here none has level 100 and one has level 50; the press
        // without a plug-in further down adds the first one of level 100.
        const auto count = [&app](int level) {
            int n = 0;
            for (const auto& line : app.lines())
                n += line.level == level ? 1 : 0;
            return n;
        };
        const auto errors = [&count] { return count(100); };
        QCOMPARE(errors(), 0);
        QCOMPARE(count(50), 1);

        // No plug-in offers the dialog: nothing opens, the press is logged.
        app.m_plugins.clear();
        editor.methodButtons().at(0)->click();
        QVERIFY(finished.wait(20000));
        QVERIFY(!finished.last().at(0).toBool());
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(errors(), 1);
        methods.cleanup();
    }

    // A method button pressed, then the element read again, while the server is paused and both
    // time out: the form stays, and the button works again once the server answers.
    void methodButtonWorksAfterARefreshThatFailed()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        // One second each, so that the requests to the paused server fail soon enough for the
        // waits below.
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        app.m_settings.insert(QStringLiteral("General.BrowseTimeout"), 1000);
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces(), 0);
        QVERIFY(shown.wait(10000));
        QCOMPARE(editor.methodButtons().size(), 1);
        QSignalSpy finished(&editor, &QzenDevicesWidget::methodCallFinished);
        m_server->pause();
        // A failing QVERIFY returns from the function at once. Without this guard the shared
        // server would stay paused and the tests after this one would fail as well. It is
        // dismissed after the regular resume so that the server is not resumed twice.
        auto resume = qScopeGuard([this] { m_server->resume(); });
        // The press and the refresh are both under way before either can be answered, so the
        // refresh meets a button whose call has not ended.
        editor.methodButtons().at(0)->click();
        editor.refresh();
        // shown comes for the failed reading too. The second wait is for the editor's remaining
        // work, which may end later than the signal.
        QVERIFY(shown.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 20000);
        m_server->resume();
        resume.dismiss();
        QCOMPARE(editor.methodButtons().size(), 1);
        // Whether the press made during the pause has already reported its end is left open.
        // Counting from here makes sure that the next signal belongs to the new press.
        const int before = finished.size();
        editor.methodButtons().at(0)->click(); // no dialog plug-in: the press ends logged
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() > before, 20000);
        QVERIFY(!finished.last().at(0).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 10000);
    }

    // Apply pressed again (or an edit made) while the Write runs: one Write goes out, the values
    // take no edit that the reading after it would drop, and Apply is off until the outcome came.
    void secondApplyWhileWritingIsIgnored()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces(), 0);
        QVERIFY(shown.wait(10000));
        QzenParametersModel* parameters = editor.parametersModel();
        QVERIFY(parameters);
        QSignalSpy loaded(parameters, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        int mode = -1;
        // The row is looked up by name, so the test does not depend on the order in which the
        // server lists the parameters.
        for (int row = 0; row < parameters->rowCount(); ++row) {
            if (parameters->data(parameters->index(row, 0)).toString() == QLatin1String("Mode"))
                mode = row;
        }
        QVERIFY(mode >= 0);
        // Counted after the form is loaded and before the edit, so that writes of earlier tests
        // don't enter the comparison.
        const int writesBefore = requestLog().filter(QStringLiteral("Write")).size();
        QVERIFY(parameters->setData(parameters->index(mode, 1), QStringLiteral("7")));
        QSignalSpy applied(parameters, &QzenParametersModel::applyFinished);
        editor.applyButton()->click();
        QVERIFY(!editor.applyButton()->isEnabled());
        // Called on the model directly because the button is already disabled, and click() does
        // nothing on a disabled button. The model has to refuse by itself.
        parameters->applyChanges(); // the second press
        // Refused both ways: setData returns false for code that writes to the model, and the
        // missing flag keeps a view from opening an editor at all.
        QVERIFY(!parameters->setData(parameters->index(mode, 1), QStringLiteral("8")));
        QVERIFY(!(parameters->flags(parameters->index(mode, 1)) & Qt::ItemIsEditable));
        QVERIFY(applied.wait(10000));
        QVERIFY(applied.at(0).at(0).toBool());
        // applyFinished comes before the parameters have been read again. The value and the flags
        // below are settled once that reading is done too.
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 10000);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(requestLog().filter(QStringLiteral("Write")).size(), writesBefore + 1);
        QCOMPARE(parameters->data(parameters->index(mode, 1)).toString(), QStringLiteral("7"));
        QVERIFY(parameters->flags(parameters->index(mode, 1)) & Qt::ItemIsEditable);
        // Writes 1 so that the 7 does not stay on the shared server. It also shows that editing
        // and Apply work again after the first round.
        QVERIFY(parameters->setData(parameters->index(mode, 1), QStringLiteral("1")));
        QVERIFY(editor.applyButton()->isEnabled());
        editor.applyButton()->click();
        QVERIFY(applied.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 10000);
    }

    // Cancel reads the parameters again while the server is paused: an edit typed before that answer
    // is refused rather than silently replaced by the rows the answer brings.
    void editWhileCancelReadsIsRefused()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces(), 0);
        QVERIFY(shown.wait(10000));
        QzenParametersModel* parameters = editor.parametersModel();
        QVERIFY(parameters);
        QSignalSpy loaded(parameters, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        int mode = -1;
        for (int row = 0; row < parameters->rowCount(); ++row) {
            if (parameters->data(parameters->index(row, 0)).toString() == QLatin1String("Mode"))
                mode = row;
        }
        QVERIFY(mode >= 0);
        const QString serverValue = parameters->data(parameters->index(mode, 1)).toString();
        QVERIFY(parameters->setData(parameters->index(mode, 1), QStringLiteral("7")));
        QVERIFY(editor.cancelButton()->isEnabled());
        // Paused before Cancel is pressed, so the answer can't arrive before the edit below is
        // tried.
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        editor.cancelButton()->click();
        // If this edit were accepted, the rows brought by the answer would replace it without a
        // word, and the user would believe it was still pending.
        QVERIFY(!parameters->setData(parameters->index(mode, 1), QStringLiteral("9")));
        QVERIFY(!(parameters->flags(parameters->index(mode, 1)) & Qt::ItemIsEditable));
        m_server->resume();
        resume.dismiss();
        QVERIFY(loaded.wait(10000));
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 10000);
        // The rows are back at the server's value: the 7 typed earlier was given up by Cancel and
        // was not written.
        QCOMPARE(parameters->data(parameters->index(mode, 1)).toString(), serverValue);
        QVERIFY(!parameters->hasChanges());
        QVERIFY(parameters->flags(parameters->index(mode, 1)) & Qt::ItemIsEditable);
        // Left unapplied on purpose of the check: a pending edit alone must enable Apply, and the
        // server's value stays as it was.
        QVERIFY(parameters->setData(parameters->index(mode, 1), QStringLiteral("9")));
        QVERIFY(editor.applyButton()->isEnabled());
    }

    // A read-only parameter opens no editor: a value or description longer than its column is still
    // readable whole in the tool tip.
    void longParameterTextsReadable()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces(), 0);
        QVERIFY(shown.wait(10000));
        QzenParametersModel* parameters = editor.parametersModel();
        QVERIFY(parameters);
        QSignalSpy loaded(parameters, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        int serial = -1;
        for (int row = 0; row < parameters->rowCount(); ++row) {
            if (parameters->data(parameters->index(row, 0)).toString() == QLatin1String("Serial"))
                serial = row;
        }
        QVERIFY(serial >= 0);
        // Not editable means that a view can't open an editor in which the user could scroll
        // through the text, so the tool tip has to show it.
        QVERIFY(!(parameters->flags(parameters->index(serial, 1)) & Qt::ItemIsEditable));
        // 503 characters, with an ending of its own, so a tool tip cut anywhere fails the
        // comparison.
        const QString longText = QString(500, QLatin1Char('s')) + QStringLiteral("end");
        // Qt::UserRole takes the value as a UaVariant in place of typed text. The read-only flag
        // holds back views, not this call, so the long value can be put in without a server that
        // has one.
        QVERIFY(parameters->setData(parameters->index(serial, 1),
            QVariant::fromValue(UaVariant(UaString(longText.toUtf8().constData()))), Qt::UserRole));
        QCOMPARE(parameters->data(parameters->index(serial, 1), Qt::ToolTipRole).toString(), longText);
        for (int column = 0; column < 3; ++column)
            QCOMPARE(parameters->data(parameters->index(serial, column), Qt::ToolTipRole),
                parameters->data(parameters->index(serial, column)));
    }

    // A property whose value cannot be read leaves a gap: the ones after it keep their places in the
    // grid of two per row, and the failure is logged once.
    void unreadablePropertyLeavesAGap()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        QStringList namespaces;
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            namespaces.append(QString::fromUtf8(UaString(table[i]).utf8Text()));
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump2"), 1), 1, namespaces, 0);
        QVERIFY(shown.wait(10000));
        auto* grid = qobject_cast<QGridLayout*>(editor.findChild<QWidget*>(QStringLiteral("m_pBoxProperties"))->layout());
        QVERIFY(grid);
        // The text is the key, so this works as long as no two cells read the same.
        QMap<QString, QPair<int, int>> cells; // text -> row, column
        for (int i = 0; i < grid->count(); ++i) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(i, &row, &column, &rows, &columns);
            QWidget* widget = grid->itemAt(i)->widget();
            // A grid item without a widget gives a null pointer here; both casts then give null
            // and the item is skipped.
            if (auto* label = qobject_cast<QLabel*>(widget))
                cells.insert(label->text(), {row, column});
            else if (auto* edit = qobject_cast<QLineEdit*>(widget))
                cells.insert(edit->text(), {row, column});
        }
        // Each property takes two columns, label and value. The first sits in row 0, columns 0 and
        // 1; the unreadable second would have had columns 2 and 3 of that row; the third starts
        // row 1. Closing the gap would put "Gamma: " at row 0, column 2.
        const QMap<QString, QPair<int, int>> expected{{"Alpha: ", {0, 0}}, {"a", {0, 1}}, {"Gamma: ", {1, 0}},
            {"c", {1, 1}}};
        QCOMPARE(cells, expected);
        QCOMPARE(app.lines().size(), 1);
        QVERIFY2(app.lines().at(0).text.startsWith(QStringLiteral("Read on NodeId ")), qPrintable(app.lines().at(0).text));
        QVERIFY2(app.lines().at(0).text.endsWith(QStringLiteral("for property Value")), qPrintable(app.lines().at(0).text));
    }

    // Two properties of one display name each have their line with their own value.
    void propertiesOfOneNameAreAllShown()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        QStringList namespaces;
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            namespaces.append(QString::fromUtf8(UaString(table[i]).utf8Text()));
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Module.A"), 1), 1, namespaces, 0);
        QVERIFY(shown.wait(10000));
        QWidget* box = editor.findChild<QWidget*>(QStringLiteral("m_pBoxProperties"));
        QVERIFY(box);
        QStringList labels;
        for (QLabel* label : box->findChildren<QLabel*>())
            labels.append(label->text());
        QStringList values;
        for (QLineEdit* edit : box->findChildren<QLineEdit*>())
            values.append(edit->text());
        values.sort();
        // Had the editor kept its properties by display name, the second would have replaced the
        // first and one label would be left. The labels need no sorting since they are equal.
        QCOMPARE(labels, (QStringList{"Vendor: ", "Vendor: "}));
        QCOMPARE(values, (QStringList{"V1", "V2"}));
        QCOMPARE(app.lines().size(), 0);
    }

    // A property holding a node id names its namespace and identifier type (i=85 and s=85 differ).
    void nodeIdPropertyNamesItsIdentifierType()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Values"), 1), 1, namespaces(), 0);
        QVERIFY(shown.wait(10000));
        QWidget* box = editor.findChild<QWidget*>(QStringLiteral("m_pBoxProperties"));
        QVERIFY(box);
        QStringList values;
        for (QLineEdit* edit : box->findChildren<QLineEdit*>())
            values.append(edit->text());
        // Compared as a whole list, so the node must show exactly this one property.
        QCOMPARE(values, QStringList{"NS1|Numeric|85"});
        QCOMPARE(app.lines().size(), 0);
    }

    // An editor that hands back the value it showed is no edit: Apply stays off and nothing is written,
    // also for values that compare equal to others (-0 and 0, NaN) or have no short text.
    void unchangedValuesAreNoEdit_data()
    {
        QTest::addColumn<double>("speed");
        QTest::newRow("0.1+0.2") << 0.1 + 0.2;
        QTest::newRow("1e-310") << 1e-310;
        QTest::newRow("-0") << -0.0;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN();
    }
    void unchangedValuesAreNoEdit()
    {
        QFETCH(double, speed);
        // Written before the editor reads the node, so the value under test is the one it loads.
        QVERIFY(writeSpeed(speed));
        EditorAppInterface app;
        app.m_session = m_session.get();
        QStringList namespaces;
        const UaStringArray table = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < table.length(); ++i)
            namespaces.append(QString::fromUtf8(UaString(table[i]).utf8Text()));
        QzenDevicesWidget editor(&app);
        QSignalSpy shown(&editor, &QzenDevicesWidget::shown);
        editor.setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, namespaces, 0);
        QVERIFY(shown.wait(10000));
        QzenParametersModel* parameters = editor.parametersModel();
        QVERIFY(parameters);
        QSignalSpy loaded(parameters, &QzenParametersModel::loaded);
        QVERIFY(loaded.wait(10000));
        // Taken after writeSpeed, so the test's own write can't be counted as one of the editor's.
        const int writesBefore = requestLog().filter(QStringLiteral("Write")).size();
        for (int row = 0; row < parameters->rowCount(); ++row) {
            const QModelIndex index = parameters->index(row, 1);
            // Gives every editable row back its own value in the role that carries the UaVariant,
            // the way a view's editor does when it is closed without typing.
            if (parameters->flags(index) & Qt::ItemIsEditable)
                parameters->setData(index, parameters->data(index, Qt::UserRole), Qt::UserRole);
        }
        QVERIFY(!parameters->hasChanges());
        QVERIFY(!editor.applyButton()->isEnabled());
        // Called on the model because the disabled button would not pass the press on. With no
        // changes it must not send even an empty Write.
        parameters->applyChanges();
        QCOMPARE(requestLog().filter(QStringLiteral("Write")).size(), writesBefore);
        // Back to 12.5, so that the odd value does not stay on the shared server.
        QVERIFY(writeSpeed(12.5));
    }

    // Destroyed while its activation still runs: the subscription is made and deleted on the
    // server before the destructor returns, and nothing else of the event loop runs inside it (an
    // object deleted later before stays until the loop comes round).
    void destroyedWhileItsWorkRuns()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        app.m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), 250.0);
        app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        const int before = requestLog().size();
        auto* editor = new WatchingEditor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        editor->setNode(UaNodeId(UaString("Gw.Pump1"), 1), 1, QStringList(), 0);
        auto* later = new QObject;
        QPointer<QObject> laterGuard(later);
        // Only posts the deletion; the object goes when the event loop handles it. It serves as a
        // probe: if the editor's destructor ran the loop to wait for its worker, the object could
        // vanish there.
        later->deleteLater();
        editor->setActive(true, false);
        // No wait between activation and destruction, so the destructor itself has to see the work
        // through.
        delete editor;
        QVERIFY(laterGuard);
        QStringList relevant;
        for (const QString& entry : requestLog().mid(before)) {
            // Entries about monitored items are left out, because the test does not fix whether
            // the item was still made before the editor was stopped.
            if (entry.contains(QLatin1String("Subscription")))
                relevant.append(entry);
        }
        QCOMPARE(relevant, (QStringList{"CreateSubscription 4800 20", "DeleteSubscriptions 1"}));
        // The probe has to go once the loop runs again, which shows that its deletion was really
        // pending and that the check above meant something.
        QTRY_VERIFY_WITH_TIMEOUT(laterGuard.isNull(), 60000);
    }

    // A server at its subscription limit refuses the editor's: logged, no items; the editor makes
    // one at its next activation once the server has room again.
    void refusedSubscriptionIsMadeAtTheNextActivation()
    {
        std::string error;
        // A server of its own, since the limit of one subscription would get in the way of the
        // other tests.
        auto server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/di_gateway.js",
                                            "--max-subscriptions", "1"},
            &error);
        QVERIFY2(server, error.c_str());
        UaSession session;
        UaSession holderSession;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            QVERIFY(connectPlainSession(session, server->endpointUrl(), "deviceseditor-limit").isGood());
            QVERIFY(connectPlainSession(holderSession, server->endpointUrl(), "deviceseditor-holder").isGood());
        }
        EditorAppInterface holderApp;
        holderApp.m_session = &holderSession;
        EditorAppInterface app; // made last: the log's target
        app.m_session = &session;
        const UaNodeId speed(UaString("Gw.Pump1.Speed"), 1);
        WatchingEditor holder(&holderApp, speed);
        // The null node is fine for this editor, which keeps the server id alone. What matters is
        // that the holder now takes the only place the server has.
        holder.setNode(UaNodeId(), 1, QStringList(), 0);
        holder.setActive(true, false);
        QVERIFY(holder.waitForWorker());
        QCOMPARE(holder.itemCount(), 1);

        WatchingEditor editor(&app, speed);
        editor.setNode(UaNodeId(), 1, QStringList(), 0);
        editor.setActive(true, false);
        QVERIFY(editor.waitForWorker());
        QCOMPARE(editor.itemCount(), 0);
        QCOMPARE(app.lines().size(), 1);
        QVERIFY(app.lines().at(0).text.startsWith(QStringLiteral("CreateSubscription failed")));

        holder.setActive(false, false);
        QVERIFY(holder.waitForWorker());
        // A subscription is asked for when an editor is activated, so the editor has to go through
        // a deactivation and a new activation to try again after the refusal.
        editor.setActive(false, false);
        editor.setActive(true, false);
        QVERIFY(editor.waitForWorker());
        QCOMPARE(editor.itemCount(), 1);
        // Still the one line of the refusal: neither the deactivation without a subscription nor
        // the successful retry logs anything.
        QCOMPARE(app.lines().size(), 1);
        editor.setActive(false, false);
        QVERIFY(editor.waitForWorker());
        QCOMPARE(editor.itemCount(), 0);
        ServiceCallsOnGuiThreadAllowed direct;
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
        holderSession.disconnect(settings, OpcUa_True);
    }

    // Subscription status changes arrive on a thread of the client, not the GUI's: a Bad one about
    // the editor's subscription makes it forget it, so the next activation makes a new one; a Good
    // one, or one about another handle, changes nothing.
    void subscriptionStatusFromAnotherThread()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        WatchingEditor editor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        editor.setNode(UaNodeId(), 1, QStringList(), 0);
        const int before = requestLog().size();
        editor.setActive(true, false);
        QVERIFY(editor.waitForWorker());
        // Makes the call from a real second thread, which has no event loop, as the client library
        // would. join() ends the thread before the next step, so the steps stay in order.
        auto fromClientThread = [&editor](OpcUa_UInt32 handle, OpcUa_StatusCode status) {
            std::thread client([&editor, handle, status] { editor.subscriptionStatusChanged(handle, UaStatus(status)); });
            client.join();
        };
        auto created = [&] { return requestLog().mid(before).filter(QStringLiteral("CreateSubscription ")).size(); };
        fromClientThread(2, OpcUa_BadTimeout); // the first subscription has handle 1
        fromClientThread(1, OpcUa_Good);
        editor.setActive(true, false);
        QVERIFY(editor.waitForWorker());
        // Neither status touched the editor's subscription, so the second activation went on with
        // the first one.
        QCOMPARE(created(), 1);
        fromClientThread(1, OpcUa_BadTimeout);
        editor.setActive(true, false);
        QVERIFY(editor.waitForWorker());
        QCOMPARE(created(), 2);
        editor.setActive(false, false);
        QVERIFY(editor.waitForWorker());
        // One deletion for two creations: the editor deletes the subscription it still knows and
        // sends nothing for the one it has forgotten.
        QCOMPARE(requestLog().mid(before).filter(QStringLiteral("DeleteSubscriptions ")), QStringList{"DeleteSubscriptions 1"});
    }

    // The editor moved to another server's node while its subscription is still being deleted (the
    // server paused): a status change of that subscription names the server it was made on.
    void subscriptionStatusNamesItsServer()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        WatchingEditor editor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        editor.setNode(UaNodeId(), 1, QStringList(), 0);
        editor.setActive(true, false);
        QVERIFY(editor.waitForWorker());
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        editor.setActive(false, false);
        // Server 7 has no session here. The deletion is still waiting for the paused server, so
        // the editor's current server and the one its subscription belongs to now differ.
        editor.setNode(UaNodeId(), 1, QStringList(), 7);
        const int from = app.lines().size();
        std::thread client([&editor] { editor.subscriptionStatusChanged(1, UaStatus(OpcUa_BadTimeout)); });
        client.join();
        m_server->resume();
        resume.dismiss();
        QVERIFY(editor.waitForWorker());
        const auto lines = app.lines().mid(from);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.first().text.startsWith(QStringLiteral("Status of Subscription 1 changed to ")),
                 qPrintable(lines.first().text));
        // The line carries 0, the server of the subscription. Taking the editor's current id at
        // the time of the message would give 7.
        QCOMPARE(lines.first().projectServerId, 0);
    }

    // A subscription the editor forgot on a Bad status may still live in its session and deliver:
    // what it calls must outlive the editor (it went to freed memory and crashed).
    void forgottenSubscriptionOutlivesTheEditor()
    {
        UaSession session;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            QVERIFY(connectPlainSession(session, m_server->endpointUrl(), "deviceseditor-forgotten").isGood());
        }
        EditorAppInterface app;
        app.m_session = &session;
        // A short interval, so that the forgotten subscription gets to deliver soon after each new
        // value.
        app.m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), 50.0);
        const UaNodeId speed(UaString("Gw.Pump1.Speed"), 1);
        auto* editor = new WatchingEditor(&app, speed);
        editor->setNode(UaNodeId(), 1, QStringList(), 0);
        editor->setActive(true, false);
        QVERIFY(editor->waitForWorker());
        QCOMPARE(editor->itemCount(), 1);
        // After this the editor no longer counts the subscription as its own, so its destructor
        // does not delete it. The subscription stays in the session, with the editor gone.
        std::thread client([editor] { editor->subscriptionStatusChanged(1, UaStatus(OpcUa_BadTimeout)); });
        client.join();
        delete editor;

        // A watcher of the same value in the same session: once it has seen each new value, the
        // forgotten subscription has had its chance to deliver it too.
        CountingCallback watcher;
        UaSubscription* watching = nullptr;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            ServiceSettings settings;
            SubscriptionParameters parameters;
            parameters.publishingInterval = 50;
            QVERIFY(session.createSubscription(settings, &watcher, 7, parameters, OpcUa_True, &watching).isGood());
            UaMonitoredItemCreateRequests items;
            items.allocate(1);
            speed.copyOut(&items[0].ItemToMonitor.NodeId);
            items[0].ItemToMonitor.AttributeId = 13;
            items[0].MonitoringMode = OpcUa_MonitoringMode_Reporting;
            items[0].RequestedParameters.ClientHandle = 1;
            items[0].RequestedParameters.SamplingInterval = 0;
            items[0].RequestedParameters.QueueSize = 1;
            UaMonitoredItemCreateResults created;
            QVERIFY(watching->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, items, created).isGood());
        }
        QTRY_VERIFY_WITH_TIMEOUT(watcher.m_changes >= 1, 30000);
        // Three different values, because writing the same one again would be no change and bring
        // no notification. Waiting for each before writing the next matters with a queue of one,
        // where a newer value would replace one not yet sent.
        for (double value : {21.5, 22.5, 23.5}) {
            const int seen = watcher.m_changes;
            QVERIFY(writeSpeed(value));
            QTRY_VERIFY_WITH_TIMEOUT(watcher.m_changes > seen, 30000);
        }
        ServiceCallsOnGuiThreadAllowed direct;
        ServiceSettings settings;
        session.deleteSubscription(settings, &watching);
        // Closing the session with its subscriptions also ends the forgotten one, which nobody
        // else would delete.
        session.disconnect(settings, OpcUa_True);
        QVERIFY(writeSpeed(12.5));
    }

    // CreateSubscription times out (the server paused) and the server makes it late: logged once,
    // no items; the next activation works, and deactivating leaves nothing of the editor's.
    void subscriptionTimedOut()
    {
        UaSession session;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            QVERIFY(connectPlainSession(session, m_server->endpointUrl(), "deviceseditor-timeout").isGood());
        }
        // Declared before the application and the editor and so run after their destructors: the
        // editor can still finish its work in an open session, also when a check fails halfway.
        auto closeSession = qScopeGuard([&session] {
            ServiceCallsOnGuiThreadAllowed direct;
            ServiceSettings settings;
            session.disconnect(settings, OpcUa_True);
        });
        EditorAppInterface app;
        app.m_session = &session;
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1500);
        WatchingEditor editor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        editor.setNode(UaNodeId(), 1, QStringList(), 0);
        // Read before the pause, since the log comes from the same server and a paused one would
        // not answer.
        const int before = requestLog().size();
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        editor.setActive(true, false);
        // The worker's own wait is as long as the call's time-out: waited for here until it is idle.
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        m_server->resume();
        resume.dismiss();
        QCOMPARE(editor.itemCount(), 0);
        QCOMPARE(app.lines().size(), 1);
        QVERIFY2(app.lines().at(0).text.startsWith(QStringLiteral("CreateSubscription failed")),
                 qPrintable(app.lines().at(0).text));
        // The deactivation comes first so that the next call is a new activation, as when the user
        // leaves the editor and comes back.
        editor.setActive(false, false);
        editor.setActive(true, false);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(editor.itemCount(), 1);
        editor.setActive(false, false);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QCOMPARE(editor.itemCount(), 0);
        const QStringList log = requestLog().mid(before);
        // Two requests reached the server: the one it handled late, after the client had given up
        // on it, and the one of the second activation.
        QCOMPARE(log.filter(QStringLiteral("CreateSubscription ")).size(), 2);
        // At least one, because the second subscription has to be deleted. Whether the late first
        // one is deleted with a request of its own is left open.
        QVERIFY2(log.filter(QStringLiteral("DeleteSubscriptions ")).size() >= 1, qPrintable(log.join('\n')));
    }

    // Deactivated (and moved to another server's node) before the server answered the activation:
    // what the activation made on the first server is deleted there, in order.
    void deactivatedBeforeTheAnswer()
    {
        EditorAppInterface app;
        app.m_session = m_session.get();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        WatchingEditor editor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        editor.setNode(UaNodeId(), 1, QStringList(), 0);
        const int before = requestLog().size();
        m_server->pause();
        auto resume = qScopeGuard([this] { m_server->resume(); });
        // All four calls are made while the server is paused. They have to be worked off in this
        // order, each with the server id that held when it was made, or the deletions would go to
        // server 7 and leave the first subscription behind.
        editor.setActive(true, false);
        editor.setActive(false, false);
        editor.setNode(UaNodeId(), 1, QStringList(), 7); // no session: nothing is called there
        editor.setActive(true, false);
        m_server->resume();
        resume.dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
        QStringList relevant;
        for (const QString& entry : requestLog().mid(before)) {
            if (entry.contains(QLatin1String("Subscription")) || entry.contains(QLatin1String("MonitoredItems")))
                relevant.append(entry);
        }
        // This test sets no session or publish time-out, and the counts expected are 3 and 1, the
        // same lower limits the table test reaches at 600000 ms.
        QCOMPARE(relevant, (QStringList{"CreateSubscription 3 1", "CreateMonitoredItems 1", "DeleteMonitoredItems 1",
                                        "DeleteSubscriptions 1"}));
        QCOMPARE(editor.itemCount(), 0);
        // The editor is still active on server 7, so it is deactivated and left to come to rest
        // before it is destroyed.
        editor.setActive(false, false);
        QTRY_VERIFY_WITH_TIMEOUT(editor.idle(), 30000);
    }

    // With a null session the editor has to go through activation and deactivation without a
    // request and without a crash. The log is read over the test's own session, which is separate
    // from the application's.
    void withoutSessionNothingIsCalled()
    {
        EditorAppInterface app; // no session
        WatchingEditor editor(&app, UaNodeId(UaString("Gw.Pump1.Speed"), 1));
        const int before = requestLog().size();
        editor.setNode(UaNodeId(), 1, QStringList(), 0);
        editor.setActive(true, false);
        editor.setActive(false, false);
        editor.waitForWorker();
        QCOMPARE(requestLog().mid(before).filter(QStringLiteral("Subscription")).size(), 0);
    }
};

// Supplies the program's main for this test class. The include after it is needed because a class
// with Q_OBJECT is declared in this source file and not in a header, so its generated code has to
// be compiled here.
KESTROVA_GUI_TEST_MAIN(DevicesEditorTest)
#include "deviceseditor_test.moc"
