// Acknowledge, Confirm and AddComment on the test server's alarm, for one row and for all rows
// of two servers, with the comment and the warnings answered through the question seam.
#include "liveevents_fixture.h"
#include "qzenalarmmodel.h"
#include "qzenconditionmethods.h"
#include <app/qzenworker.h>
#include "scriptedquestions.h"

#include <uabase/uabytestring.h>
#include <uabase/uastacksetup.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSignalSpy>

#include <functional>

using kestrova::test::LiveEventServer;
using kestrova::test::ScriptedQuestions;

namespace {

const UaNodeId TestAlarm(UaString("TestAlarm"), 1);

int alarmRow(const QzenAlarmModel& model, quint32 serverId)
{
    for (int row = 0; row < model.rowCount(); ++row)
    {
        UaNodeId id;
        UaNodeId branch;
        model.conditionId(row).convertToNodeId(id);
        model.eventFields(row).value(QStringLiteral("BranchId")).value.convertToNodeId(branch);
        if (model.projectServerId(row) == serverId && id == TestAlarm && branch.isNullId())
        {
            return row;
        }
    }
    return -1;
}

// -1 when the row or the field is missing.
int state(const QzenAlarmModel& model, quint32 serverId, const char* path)
{
    const int row = alarmRow(model, serverId);
    if (row < 0)
    {
        return -1;
    }
    const UaVariant value = model.eventFields(row).value(QString::fromLatin1(path)).value;
    bool b = false;
    return value.isNullValue() || !OpcUa_IsGood(value.convertToBoolean(b)) ? -1 : int(b);
}

// Runs whileAsked once, while the next text question is open (as events arrive under a real dialog).
class QuestionsWithHook : public ScriptedQuestions
{
public:
    std::function<void()> whileAsked;
    QString text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
                 const QString& initial, bool* ok) override
    {
        if (whileAsked)
        {
            const std::function<void()> hook = std::move(whileAsked);
            whileAsked = nullptr;
            hook();
        }
        return ScriptedQuestions::text(parent, title, label, mode, initial, ok);
    }
};

} // namespace

class ConditionMethodsTest : public QObject
{
    Q_OBJECT

private:
    kestrova::test::SessionAppInterface app;
    std::unique_ptr<QzenAlarmModel> model;
    std::unique_ptr<LiveEventServer> servers[3];

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        model = std::make_unique<QzenAlarmModel>(&app, false);
        // The test server drops Retain once an active alarm is acknowledged and confirmed; the
        // rows stay to show it.
        model->sltShowRetainIfFalse(true);
        for (quint32 i = 0; i < 3; ++i)
        {
            servers[i] = std::make_unique<LiveEventServer>();
            std::string error;
            QVERIFY2(servers[i]->start(i + 1, {"event_objects.js"}, model.get(), &QzenAlarmModel::sltNewEvents, &error),
                     error.c_str());
            app.m_sessions.insert(i + 1, servers[i]->session.get());
            QVERIFY(servers[i]->refresh().isGood());
        }
        QTRY_VERIFY_WITH_TIMEOUT(alarmRow(*model, 1) >= 0 && alarmRow(*model, 2) >= 0 && alarmRow(*model, 3) >= 0,
                                 20000);
        QCOMPARE(state(*model, 1, "AckedState/Id"), 0);
    }

    void cleanupTestCase()
    {
        model.reset();
        for (auto& server : servers)
        {
            server.reset();
        }
        UaStackSetup::cleanup();
    }

    // Server 3 serves the single-row operations.
    void singleRow()
    {
        QzenWorker worker(&app);
        QzenConditionMethods methods(&app, model.get(), &worker, nullptr);
        QItemSelectionModel selection(model.get());
        methods.setSelectionModel(&selection);
        QSignalSpy finished(&methods, &QzenConditionMethods::finished);
        QuestionsWithHook questions;

        // Nothing selected, then two rows selected: nothing happens.
        methods.sltAcknowledge();
        selection.select(model->index(alarmRow(*model, 1), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection.select(model->index(alarmRow(*model, 3), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        methods.sltAcknowledge();
        QCOMPARE(questions.asked().size(), 0);
        const auto selectAlarm = [&] {
            selection.select(model->index(alarmRow(*model, 3), 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };

        // A cancelled comment sends nothing.
        selectAlarm();
        questions.answerText(QString(), false, QStringLiteral("Comment Acknowledgement"));
        methods.sltAcknowledge();
        QCOMPARE(finished.size(), 0);

        // A wrong EventId: the server refuses and the warning goes through the question seam.
        QzenEvent wrong = model->rows().at(alarmRow(*model, 3));
        OpcUa_Byte bytes[] = {1, 2, 3};
        UaByteString id(3, bytes);
        wrong.fields[QStringLiteral("EventId")].value = UaVariant(id, false);
        model->sltNewEvents({wrong});
        questions.answerText(QStringLiteral("no such event"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Call Acknowledge Failed"));
        methods.sltAcknowledge();
        QVERIFY(finished.wait(20000));
        QCOMPARE(questions.pending(), 0);
        QVERIFY2(questions.asked().last().text.startsWith(QStringLiteral("The call of the acknowledge method returned ")),
                 qPrintable(questions.asked().last().text));
        QCOMPARE(state(*model, 3, "AckedState/Id"), 0);

        // The right EventId again (a refresh re-sends the condition), then Acknowledge: the next
        // event shows it acknowledged.
        QVERIFY(servers[2]->refresh().isGood());
        QTRY_VERIFY_WITH_TIMEOUT(model->eventId(alarmRow(*model, 3)).displayText() != UaVariant(id, false).displayText(),
                                 20000);
        // A branch of server 1's alarm arrives while the comment is asked and moves the selected row
        // down: the call still goes to the selected condition, not to the row now at its old index.
        selectAlarm();
        QzenEvent branch = model->rows().at(alarmRow(*model, 1));
        branch.fields[QStringLiteral("BranchId")].value = UaVariant(UaNodeId(UaString("MovedBranch"), 1));
        questions.whileAsked = [&] { model->sltNewEvents({branch}); };
        questions.answerText(QStringLiteral("seen"));
        methods.sltAcknowledge();
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(state(*model, 3, "AckedState/Id"), 1, 20000);
        QCOMPARE(state(*model, 1, "AckedState/Id"), 0);
        branch.fields[QStringLiteral("Retain")].value = UaVariant(false);
        model->sltNewEvents({branch}); // the branch row goes again
        const int before = questions.asked().size();

        // Confirm, then AddComment: both succeed without a warning.
        selectAlarm();
        questions.answerText(QStringLiteral("done"), true, QStringLiteral("Comment Confirming"));
        methods.sltConfirm();
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(state(*model, 3, "ConfirmedState/Id"), 1, 20000);
        selectAlarm();
        questions.answerText(QString(), true, QStringLiteral("Add Comment"));
        methods.sltAddComment();
        QVERIFY(finished.wait(20000));
        QCOMPARE(questions.asked().size(), before + 2); // the two comments, no warning
        QCOMPARE(questions.pending(), 0);

        // Acknowledging again is refused by the server.
        selectAlarm();
        questions.answerText(QStringLiteral("again"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Call Acknowledge Failed"));
        methods.sltAcknowledge();
        QVERIFY(finished.wait(20000));
        QCOMPARE(questions.pending(), 0);
    }

    // Server 2 serves these. The same call twice before the first answer: both go, in order; the
    // second names the EventId the first one's comment replaced, and its refusal is told. Then a
    // server that does not answer (paused): the call ends with the call time-out and the warning
    // tells it; the row stays as it was until the server, running again, carries the held call out.
    void repeatedAndUnansweredCallsAreTold()
    {
        QzenWorker worker(&app);
        QzenConditionMethods methods(&app, model.get(), &worker, nullptr);
        QItemSelectionModel selection(model.get());
        methods.setSelectionModel(&selection);
        QSignalSpy finished(&methods, &QzenConditionMethods::finished);
        ScriptedQuestions questions;
        const auto selectAlarm = [&] {
            selection.select(model->index(alarmRow(*model, 2), 0),
                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        };
        const auto eventId = [&] {
            return QString::fromUtf8(model->eventId(alarmRow(*model, 2)).displayText().utf8Text());
        };

        selectAlarm();
        QString before = eventId();
        questions.answerText(QStringLiteral("first"), true, QStringLiteral("Add Comment"));
        questions.answerText(QStringLiteral("second"), true, QStringLiteral("Add Comment"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Call AddComment Failed"));
        methods.sltAddComment();
        methods.sltAddComment();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 20000);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().last().text,
                 QStringLiteral("The call of the AddComment method returned BadEventIdUnknown"));
        // The first comment's event arrives.
        QTRY_VERIFY_WITH_TIMEOUT(eventId() != before, 20000);

        selectAlarm();
        before = eventId();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        servers[1]->server->pause();
        questions.answerText(QStringLiteral("held"), true, QStringLiteral("Add Comment"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Call AddComment Failed"));
        methods.sltAddComment();
        const bool answered = finished.wait(20000);
        const QString whileHeld = eventId();
        servers[1]->server->resume();
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QVERIFY(answered);
        QCOMPARE(questions.pending(), 0);
        QVERIFY2(questions.asked().last().text.startsWith(QStringLiteral("The call of the AddComment method returned Bad")),
                 qPrintable(questions.asked().last().text));
        QCOMPARE(whileHeld, before);
        // The server reads the held request once it runs again and adds the comment: the client,
        // told of the time-out, cannot know. Its event arrives before the next test uses the row.
        QTRY_VERIFY_WITH_TIMEOUT(eventId() != before, 20000);
    }

    // Servers 1 and 2 (and 3 when run alone, its alarm not yet acknowledged): one callList each,
    // after one comment.
    void allRowsOfTwoServers()
    {
        QzenWorker worker(&app);
        QzenConditionMethods methods(&app, model.get(), &worker, nullptr);
        QSignalSpy finished(&methods, &QzenConditionMethods::finished);
        ScriptedQuestions questions;
        QCOMPARE(state(*model, 1, "AckedState/Id"), 0);
        QCOMPARE(state(*model, 2, "AckedState/Id"), 0);
        const auto allInState = [&](const char* path) {
            return state(*model, 1, path) == 1 && state(*model, 2, path) == 1 && state(*model, 3, path) == 1;
        };

        questions.answerText(QStringLiteral("all of them"), true, QStringLiteral("Comment Acknowledgement"));
        methods.sltAcknowledgeAll();
        QVERIFY(finished.wait(20000));
        // Run alone, server 3's alarm is still unacknowledged and goes with the others: the wait
        // covers every server called, or Confirm would take server 3's EventId from before its
        // acknowledge event.
        QTRY_VERIFY_WITH_TIMEOUT(allInState("AckedState/Id"), 20000);
        QCOMPARE(questions.asked().size(), 1);

        questions.answerText(QStringLiteral("confirmed"), true, QStringLiteral("Comment Confirming"));
        methods.sltConfirmAll();
        QVERIFY(finished.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(allInState("ConfirmedState/Id"), 20000);
        for (const auto& line : app.lines())
        {
            QVERIFY2(line.level < 100, qPrintable(line.text));
        }

        // Nothing left: an error line without server and no question.
        methods.sltAcknowledgeAll();
        QCOMPARE(finished.size(), 3);
        QCOMPARE(questions.asked().size(), 2);
        QCOMPARE(app.lines().last().text, QStringLiteral("Nothing to acknowledge"));
        QCOMPARE(app.lines().last().level, 100);
        QCOMPARE(app.lines().last().projectServerId, -1);
    }

    // A qualifying row whose condition the server does not know: one log line for that request,
    // its status text made on the GUI thread.
    void allRowsBadResultIsLogged()
    {
        QzenWorker worker(&app);
        QzenConditionMethods methods(&app, model.get(), &worker, nullptr);
        QSignalSpy finished(&methods, &QzenConditionMethods::finished);
        ScriptedQuestions questions;
        QzenEvent ghost = model->rows().at(alarmRow(*model, 1));
        UaVariant ghostId;
        ghostId.assignNodeId(UaNodeId(UaString("NoSuchCondition"), 1));
        ghost.fields[QString()].value = ghostId;
        ghost.fields[QStringLiteral("AckedState/Id")].value = UaVariant("false");
        model->sltNewEvents({ghost});
        questions.answerText(QStringLiteral("x"));
        methods.sltAcknowledgeAll();
        QVERIFY(finished.wait(20000));
        const auto line = app.lines().last();
        QCOMPARE(line.level, 100);
        QCOMPARE(line.projectServerId, 1);
        QVERIFY2(line.text.startsWith(QStringLiteral("Call Acknowledge on Condition 'NS1|String|NoSuchCondition' returned BadNodeIdUnknown")),
                 qPrintable(line.text));
        QCOMPARE(int(app.m_textsOffGuiThread), 0);
        model->removeServerRows(1);
        QCOMPARE(alarmRow(*model, 1), -1);
    }

    // Servers whose sessions are not connected: each call list fails as a whole, one line per
    // server, the lower server id first whatever the row order.
    void allRowsFailedCallListIsLoggedPerServer()
    {
        QzenWorker worker(&app);
        QzenConditionMethods methods(&app, model.get(), &worker, nullptr);
        QSignalSpy finished(&methods, &QzenConditionMethods::finished);
        ScriptedQuestions questions;
        UaClientSdk::UaSession offline8;
        UaClientSdk::UaSession offline9;
        app.m_sessions.insert(8, &offline8);
        app.m_sessions.insert(9, &offline9);
        for (quint32 server : {9u, 8u})
        {
            QzenEvent lost = model->rows().at(alarmRow(*model, 3));
            lost.serverId = server;
            lost.fields[QStringLiteral("AckedState/Id")].value = UaVariant("false");
            model->sltNewEvents({lost});
        }
        const int before = app.lines().size();
        questions.answerText(QStringLiteral("x"));
        methods.sltAcknowledgeAll();
        QVERIFY(finished.wait(20000));
        app.m_sessions.remove(8);
        app.m_sessions.remove(9);
        const auto lines = app.lines().mid(before);
        QCOMPARE(lines.size(), 2);
        for (int i = 0; i < 2; ++i)
        {
            QCOMPARE(lines.at(i).level, 100);
            QCOMPARE(lines.at(i).projectServerId, 8 + i);
            QVERIFY2(lines.at(i).text.startsWith(QStringLiteral("Call Acknowledge returned Bad")),
                     qPrintable(lines.at(i).text));
        }
        QCOMPARE(int(app.m_textsOffGuiThread), 0);
    }

    // Steps that cannot be carried out are told, not dropped: the selected condition leaving the
    // list while its comment is asked, and rows of a server without a session in the all-rows call.
    // A model of its own keeps the shared rows as they were.
    void unsentCallsAreTold()
    {
        QzenAlarmModel own(&app, false);
        QzenWorker worker(&app);
        QzenConditionMethods methods(&app, &own, &worker, nullptr);
        QItemSelectionModel selection(&own);
        methods.setSelectionModel(&selection);
        QSignalSpy finished(&methods, &QzenConditionMethods::finished);
        QuestionsWithHook questions;

        const int shared = alarmRow(*model, 2);
        QVERIFY(shared >= 0);
        // Retained, whatever earlier calls left on the server's alarm.
        QzenEvent copy = model->rows().at(shared);
        copy.fields[QStringLiteral("Retain")].value = UaVariant(true);
        own.sltNewEvents({copy});
        QCOMPARE(own.rowCount(), 1);
        selection.select(own.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        questions.whileAsked = [&] { own.removeServerRows(2); };
        questions.answerText(QStringLiteral("too late"), true, QStringLiteral("Comment Acknowledgement"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Condition Not Found"));
        methods.sltAcknowledge();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(finished.size(), 1);

        QzenEvent orphan = copy;
        orphan.serverId = 6; // no session
        orphan.fields[QStringLiteral("AckedState/Id")].value = UaVariant(false);
        own.sltNewEvents({orphan});
        const int before = app.lines().size();
        questions.answerText(QStringLiteral("x"), true, QStringLiteral("Comment Acknowledgement"));
        methods.sltAcknowledgeAll();
        QCOMPARE(finished.size(), 2);
        QCOMPARE(questions.pending(), 0);
        QTRY_COMPARE(app.lines().size(), before + 1);
        QCOMPARE(app.lines().last().level, 100);
        QCOMPARE(app.lines().last().projectServerId, 6);
        QCOMPARE(app.lines().last().text, QStringLiteral("Call Acknowledge not sent: no session for 1 condition(s)"));
    }

    // A server of its own with a model of its own: a condition refresh asked twice keeps the
    // alarm's one row, a disconnect told twice removes the server's rows once, and a Confirm the
    // server refuses is told and changes nothing.
    void refreshTwiceDisconnectTwiceAndRefusedConfirm()
    {
        QzenAlarmModel own(&app, false);
        QAbstractItemModelTester tester(&own, QAbstractItemModelTester::FailureReportingMode::QtTest);
        LiveEventServer server;
        std::string error;
        QVERIFY2(server.start(4, {"event_objects.js"}, &own, &QzenAlarmModel::sltNewEvents, &error), error.c_str());
        app.m_sessions.insert(4, server.session.get());
        // Counts the brackets delivered after the model's own connection has handled them.
        int refreshEnds = 0;
        connect(server.subscription.get(), &QzenEventSubscription::eventsReceived, this,
                [&refreshEnds](const QList<QzenEvent>& events) {
                    for (const QzenEvent& event : events)
                    {
                        UaNodeId type;
                        event.fields.value(QStringLiteral("EventType")).value.convertToNodeId(type);
                        refreshEnds += type == UaNodeId(2788, 0) ? 1 : 0;
                    }
                });
        QVERIFY(server.refresh().isGood());
        QTRY_VERIFY_WITH_TIMEOUT(refreshEnds == 1, 20000);
        QCOMPARE(alarmRow(own, 4), 0);
        QCOMPARE(own.rowCount(), 1);

        QVERIFY(server.refresh().isGood());
        QVERIFY(server.refresh().isGood());
        QTRY_VERIFY_WITH_TIMEOUT(refreshEnds == 3, 20000);
        QCOMPARE(own.rowCount(), 1);
        QVERIFY(!own.rows().at(0).stale);

        QSignalSpy removed(&own, &QAbstractItemModel::rowsRemoved);
        own.sessionStatusChanged(4, QzenDisconnected);
        own.sessionStatusChanged(4, QzenDisconnected);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(own.rowCount(), 0);
        own.sessionStatusChanged(4, QzenConnected);
        QVERIFY(server.refresh().isGood());
        QTRY_VERIFY_WITH_TIMEOUT(refreshEnds == 4, 20000);
        QCOMPARE(alarmRow(own, 4), 0);

        // Confirm with an EventId the server never issued: refused, told, the row as it was.
        QzenWorker worker(&app);
        QzenConditionMethods methods(&app, &own, &worker, nullptr);
        QItemSelectionModel selection(&own);
        methods.setSelectionModel(&selection);
        QSignalSpy finished(&methods, &QzenConditionMethods::finished);
        ScriptedQuestions questions;
        QzenEvent wrong = own.rows().at(0);
        OpcUa_Byte bytes[] = {9, 9, 9};
        UaByteString unknownId(3, bytes);
        wrong.fields[QStringLiteral("EventId")].value = UaVariant(unknownId, false);
        own.sltNewEvents({wrong});
        const EventFieldMap before = own.eventFields(0);
        selection.select(own.index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        questions.answerText(QStringLiteral("refused"), true, QStringLiteral("Comment Confirming"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Call Confirm Failed"));
        methods.sltConfirm();
        QVERIFY(finished.wait(20000));
        QCOMPARE(questions.pending(), 0);
        QVERIFY2(questions.asked().last().text.startsWith(QStringLiteral("The call of the confirm method returned Bad")),
                 qPrintable(questions.asked().last().text));
        QCOMPARE(own.rowCount(), 1);
        const auto confirmed = [](const EventFieldMap& fields) {
            return QString::fromUtf8(fields.value(QStringLiteral("ConfirmedState/Id")).value.displayText().utf8Text());
        };
        QCOMPARE(confirmed(own.eventFields(0)), confirmed(before));
        app.m_sessions.remove(4);
    }
};

KESTROVA_GUI_TEST_MAIN(ConditionMethodsTest)
#include "conditionmethods_test.moc"
