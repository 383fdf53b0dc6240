// The "Event View" document and its plug-in object: opening it in the main window, its first
// state, selection publishing, the Delete key, project save and restore against the test server,
// and the plug-in's forwarding to the documents still open.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "plainsession.h"
#include "qzenalarmmodel.h"
#include "qzenconditiondialog.h"
#include "qzendetailsmodel.h"
#include "qzeneventhistory.h"
#include "qzeneventmodel.h"
#include "qzeneventplugin.h"
#include "qzeneventwidget.h"
#include "qzenmonitoreditemmodel.h"
#include "scriptedquestions.h"
#include "testappinterface.h"
#include "testserver.h"

#include "shell/qzendocumentdialog.h"
#include "shell/qzenkestrova.h"

#include <app/qzenusersettings.h>
#include <app/qzenworker.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentoolbox.h>

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <future>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>
#include "testpaths.h"

// Links the statically built plug-in into this test program and registers it with Qt. The cases on
// a bare document make their own QzenEventPlugin in initTestCase; the main window cases make none
// themselves and still expect "Event View" in the Add Document dialog.
Q_IMPORT_PLUGIN(QzenEventPlugin)

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// Stands in for the application around the plug-in: it hands out the sessions the test put in and
// counts changes to the project. Settings land in the inherited m_settings, which the cases also
// write directly to set up a document before it is made.
class DocumentApp : public kestrova::test::TestAppInterface
{
public:
    // An id without an entry gives a null pointer, and the lookup adds nothing to the map. Server
    // 2, which some cases name in events, has no session here.
    UaClientSdk::UaSession* session(unsigned int id) const override { return m_sessions.value(id); }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    void setProjectModified() override { ++m_modified; }
    // The pointers are borrowed. The test object owns the session, so this map has to go before
    // the session does.
    QMap<unsigned int, UaClientSdk::UaSession*> m_sessions;
    // A counter instead of a flag, so that a case can note the value before one step and see that
    // exactly this step raised it, whatever marked the project earlier.
    int m_modified = 0;
};

// Builds an event as the models receive it, with the four fields the cases depend on. Two events
// belong to the same condition when both serverId and the condition id match: makeEvent(1, "A",
// 100) and makeEvent(1, "A", 300) do, makeEvent(2, "A", 200) does not.
QzenEvent makeEvent(quint32 serverId, const char* condition, quint16 severity)
{
    QzenEvent e;
    e.serverId = serverId;
    e.notifierId = 1;
    e.notifierName = QStringLiteral("S / N");
    e.fields.insert(QStringLiteral("EventType"), {UaVariant(UaNodeId(2041, 0)), {}, {}});
    e.fields.insert(QStringLiteral("Severity"), {UaVariant(OpcUa_UInt16(severity)), {}, {}});
    e.fields.insert(QStringLiteral("Retain"), {UaVariant(true), {}, {}});
    // The condition's node id is kept under the empty field name. With a null condition the key is
    // still there but holds an empty variant, which stands for an event that belongs to no
    // condition.
    e.fields.insert(QString(), {condition ? UaVariant(UaNodeId(UaString(condition), 1)) : UaVariant(), {}, {}});
    return e;
}

// Waits until the model has no request running, and returns false when that takes longer than 20
// seconds in one of the rounds. Cases call it before they look at rows, because notifiers are
// added and removed by asynchronous requests.
bool waitIdle(QzenMonitoredItemModel* model)
{
    // One idle moment is not enough: an answer still queued in the event loop can start the next
    // request. So the model has to be idle, stay with a running event loop for 20 ms, and be idle
    // again.
    for (int i = 0; i < 2; ++i)
    {
        if (!QTest::qWaitFor([&] { return model->isIdle(); }, 20000))
        {
            return false;
        }
        QTest::qWait(20);
    }
    return model->isIdle();
}

} // namespace

// All cases share one server, one session under server id 1, one application object and one
// plug-in, while each case makes its own document. A case that changes a shared setting or pauses
// the server therefore has to put it back, or the cases after it run under other conditions.
class EventWidgetTest : public QObject
{
    Q_OBJECT

private:
    // The members depend on each other in the order they are declared: the session needs the
    // server, the application holds a pointer to the session, and the plug-in holds on to the
    // application. They are taken down in the reverse order.
    std::unique_ptr<TestServer> server;
    std::unique_ptr<UaClientSdk::UaSession> session;
    std::unique_ptr<DocumentApp> app;
    std::unique_ptr<QzenEventPlugin> plugin;
    QTemporaryDir dir;

    // The document has no parent, so the caller owns it and usually puts it into a unique_ptr. The
    // cast gives null if the plug-in returned some other widget.
    QzenEventWidget* newDocument()
    {
        return qobject_cast<QzenEventWidget*>(plugin->createDocument(QStringLiteral("Event View"), nullptr));
    }

private slots:
    // Brings up the shared fixture step by step. When a check in here fails, Qt Test runs none of
    // the cases, so they may use server, session, app and plugin without testing them for null.
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        QVERIFY(dir.isValid());
        std::string error;
        // The scripts extend the test server with the nodes the cases use by name, such as
        // EventSource, HistoryNotifier and DialogSource.
        server = TestServer::start({"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js",
                                    "--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_history.js",
                                    "--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/condition_dialog.js"},
                                   &error);
        QVERIFY2(server, error.c_str());
        session = std::make_unique<UaClientSdk::UaSession>();
        QVERIFY(kestrova::test::connectPlainSession(*session, server->endpointUrl(), "eventwidget").isGood());
        app = std::make_unique<DocumentApp>();
        app->addServer(1, QStringLiteral("Test Server"));
        app->m_sessions.insert(1, session.get());
        // These values go in before the plug-in is initialized and before a document exists. The
        // call timeout of 10000 is the normal value that eventTypeNameIsAskedAgainAfterAFailedRead
        // returns to after lowering it.
        app->m_settings.insert(QStringLiteral("EventsPlugin.PublishingInterval"), 100.0);
        app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        app->m_settings.insert(QStringLiteral("General.SessionTimeout"), 60000);
        app->m_settings.insert(QStringLiteral("General.PublishTimeout"), 30000);
        plugin = std::make_unique<QzenEventPlugin>();
        // Comes last because the plug-in gets the application object here and adds the defaults of
        // its own settings to it, which pluginRegistersItsSettingsAndAnyTypeGivesAnEventView
        // checks.
        plugin->initialize(app.get());
    }

    // Each row of the document's action table: text, tool tip, icon picture, check state.
    void actionTable()
    {
        // The actions are looked up by object name, so renaming one in the document breaks this
        // table. Two rows share the text "Refresh" and the same picture; only name and tool tip
        // tell the refresh of the conditions from the one of the history.
        std::unique_ptr<QzenEventWidget> document(newDocument());
        const struct {
            const char* name;
            const char* text;
            const char* toolTip;
            const char* icon;
            const char* state; // "plain", "checked", "unchecked"
        } rows[] = {
            {"action_Refresh", "Refresh", "Call Refresh", ":/images/refresh.png", "plain"},
            {"actionEvents_Clear", "Clear", "Clear", ":/images/clear.png", "plain"},
            {"actionEvents_Autoscroll", "Autoscroll", "Switch Autoscrolling on/off", ":/images/autoscroll.png", "checked"},
            {"actionAlarms_ShowRetain", "ShowRetain", "Show Conditions with Retain == false", ":/images/shownotretain.png",
                "unchecked"},
            {"actionAlarms_AckAll", "AckAll", "Acknowledge All", ":/images/ackall.png", "plain"},
            {"actionAlarms_ConfirmAll", "ConfirmAll", "Confirm All", ":/images/confirmall.png", "plain"},
            {"action_RefreshHistory", "Refresh", "Read Event History", ":/images/refresh.png", "plain"},
        };
        for (const auto& row : rows) {
            auto* a = document->findChild<QAction*>(QLatin1String(row.name));
            QVERIFY2(a, row.name);
            QCOMPARE(a->text(), QLatin1String(row.text));
            QCOMPARE(a->toolTip(), QLatin1String(row.toolTip));
            // Has to be checked by itself: a QIcon made from a path that does not exist reports no
            // error and draws nothing, so two wrong paths would compare as equal pictures in the
            // next check.
            QVERIFY2(QFile::exists(QLatin1String(row.icon)), row.icon);
            // QIcon has no comparison of its own, so both icons are drawn at 16 pixels and the
            // images are compared.
            QVERIFY2(a->icon().pixmap(16).toImage() == QIcon(QLatin1String(row.icon)).pixmap(16).toImage(), row.name);
            const QString state = QLatin1String(row.state);
            // "plain" means not checkable, and such an action must also report unchecked.
            // "checked" and "unchecked" are both checkable and differ in their first state only.
            QCOMPARE(a->isCheckable(), state != QLatin1String("plain"));
            QCOMPARE(a->isChecked(), state == QLatin1String("checked"));
        }
    }
    void cleanupTestCase()
    {
        // The plug-in goes first because it works with the application object, then that object
        // with its session pointer, then the session while its server still runs. The stack is
        // cleaned up last, when nothing that uses it is left.
        plugin.reset();
        app.reset();
        session.reset();
        server.reset();
        UaStackSetup::cleanup();
    }

    void pluginRegistersItsSettingsAndAnyTypeGivesAnEventView()
    {
        // initTestCase sets neither of these two settings, so the values can only come from the
        // defaults. The queue size is the largest 32-bit unsigned number.
        QCOMPARE(app->m_settings.value(QStringLiteral("EventsPlugin.QueueSize")).toUInt(), 4294967295u);
        QCOMPARE(app->m_settings.value(QStringLiteral("EventsPlugin.MaxEventLogEntries")).toUInt(), 1000u);
        QCOMPARE(plugin->documentTypes(), QStringList{QStringLiteral("Event View")});
        // The plug-in does not turn down a type name it does not list: it gives an event view for
        // it too.
        std::unique_ptr<QWidget> other(plugin->createDocument(QStringLiteral("Something Else"), nullptr));
        QVERIFY(qobject_cast<QzenEventWidget*>(other.get()));
        // The cast to the interface works only if the widget declares it to Qt's meta-object
        // system, which a plain C++ base class would not do.
        QVERIFY(qobject_cast<QzenDocumentWidgetInterface*>(other.get()));
    }

    // The user adds the document through the main window's Add Document dialog.
    void documentOpensInTheMainWindow()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        // The answer has to be in place before sltDocumentAdd runs, because that call does not
        // return until the dialog is closed. The title ties the answer to this dialog.
        scripted.answerDialog(
            [](QDialog* d) {
                auto* dialog = static_cast<QzenDocumentDialog*>(d);
                const int index = dialog->typeCombo()->findText(QStringLiteral("Event View"));
                // Without the type in the list the dialog is still closed, by rejecting it. The
                // case then fails at the check for the document and does not hang in an open
                // dialog.
                if (index < 0)
                {
                    return int(QDialog::Rejected);
                }
                dialog->typeCombo()->setCurrentIndex(index);
                return int(QDialog::Accepted);
            },
            QStringLiteral("Add Document"));
        window.sltDocumentAdd();
        // Nothing pending means the prepared answer was used, so the dialog really opened.
        QCOMPARE(scripted.pending(), 0);
        auto* document = qobject_cast<QzenEventWidget*>(window.documentTabWidget()->currentWidget());
        QVERIFY(document);
        // A fresh document.
        QCOMPARE(document->toolBox()->currentIndex(), 0);
        QCOMPARE(document->tabWidget()->currentIndex(), 0);
        QCOMPARE(document->tabWidget()->tabText(2), QStringLiteral("Event History"));
        QVERIFY(document->autoscrollAction()->isChecked());
        QVERIFY(!document->showRetainAction()->isChecked());
        QVERIFY(!document->applyButton()->isEnabled());
        // The history range starts as 8:00 to 20:00 of the current day in local time.
        QCOMPARE(document->startTimeEdit()->dateTime(), QDateTime(QDate::currentDate(), QTime(8, 0)));
        QCOMPARE(document->endTimeEdit()->dateTime(), QDateTime(QDate::currentDate(), QTime(20, 0)));
        QCOMPARE(document->startTimeEdit()->displayFormat(), QStringLiteral("dd.MM.yy HH:mm:ss.zzz"));
        window.closeProject();
    }

    void utcTimestampsShowTheSameInstantsInUtc()
    {
        // The setting counts at the moment the document is made. It is taken out again right after
        // that, so that later cases get documents with local times.
        app->m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), true);
        std::unique_ptr<QzenEventWidget> document(newDocument());
        app->m_settings.remove(QStringLiteral("General.ShowUTCTimestamps"));
        QCOMPARE(document->startTimeEdit()->displayFormat(), QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
        QCOMPARE(document->startTimeEdit()->timeSpec(), Qt::UTC);
        // Compares instants and not clock readings: the default start is 8:00 local time, so in a
        // zone two hours ahead of UTC the field shows 06:00:00Z for the same moment.
        QCOMPARE(document->startTimeEdit()->dateTime().toMSecsSinceEpoch(),
                 QDateTime(QDate::currentDate(), QTime(8, 0)).toMSecsSinceEpoch());
        // A saved local time is restored as the same instant in UTC.
        const QDateTime saved(QDate(2026, 6, 1), QTime(12, 0));
        QSettings settings(dir.filePath(QStringLiteral("utc.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("StartTime"), saved);
        // The map of server ids may be empty because the settings hold only a start time and no
        // notifiers.
        document->restoreDocument(&settings, {});
        QCOMPARE(document->startTimeEdit()->dateTime().timeSpec(), Qt::UTC);
        QCOMPARE(document->startTimeEdit()->dateTime().toMSecsSinceEpoch(), saved.toMSecsSinceEpoch());
    }

    // Selecting a logged event publishes it and highlights every event of its condition; empty
    // space publishes nothing.
    void selectionPublishesTheEventAndItsCondition()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        // The view needs a size and has to be shown, since this case clicks at a position in it
        // further down.
        document->resize(800, 600);
        document->show();
        QSignalSpy selected(document.get(), &QzenEventWidget::eventSelected);
        // Rows 0 and 2 share condition A, row 1 has condition B and row 3 has none. That covers a
        // condition with several events, another condition, and an event without one.
        document->eventModel()->sltNewEvents(
            {makeEvent(1, "A", 100), makeEvent(1, "B", 200), makeEvent(1, "A", 300), makeEvent(1, nullptr, 400)});
        QCOMPARE(document->eventModel()->rowCount(), 4);
        QTreeView* view = document->eventsView();

        view->setCurrentIndex(view->model()->index(0, 0));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.last().at(1).toUInt(), 1u);
        // The highlight is read as a valid background colour. With row 0 selected, rows 0 and 2
        // have one, because both are events of condition A.
        const QList<bool> byCondition{true, false, true, false};
        for (int row = 0; row < 4; ++row)
        {
            QCOMPARE(document->eventModel()->data(document->eventModel()->index(row, 0), Qt::BackgroundRole).isValid(),
                     byCondition.at(row));
        }
        // An empty condition id must not count as a condition shared by all events without one, so
        // only the selected row itself is marked.
        view->setCurrentIndex(view->model()->index(3, 0)); // no condition: only itself
        for (int row = 0; row < 4; ++row)
        {
            QCOMPARE(document->eventModel()->data(document->eventModel()->index(row, 0), Qt::BackgroundRole).isValid(),
                     row == 3);
        }
        // A click into empty space.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(5, view->viewport()->height() - 3));
        // The largest 32-bit number takes the place of the server id when no event is selected,
        // together with an empty field map. A receiver has to test for it before it looks up a
        // server.
        QCOMPARE(selected.last().at(1).toUInt(), 0xFFFFFFFFu);
        QVERIFY(selected.last().at(0).value<EventFieldMap>().isEmpty());
        for (int row = 0; row < 4; ++row)
        {
            QVERIFY(!document->eventModel()->data(document->eventModel()->index(row, 0), Qt::BackgroundRole).isValid());
        }
        // The history tab leaves the details as they are; back on Events, nothing is selected.
        const int before = selected.count();
        // Changing to the history tab emits nothing, so the details stay filled. Coming back to
        // tab 0 emits exactly one signal, and it is the one for no selection, as the click into
        // empty space had cleared it.
        document->tabWidget()->setCurrentIndex(2);
        QCOMPARE(selected.count(), before);
        document->tabWidget()->setCurrentIndex(0);
        QCOMPARE(selected.count(), before + 1);
        QCOMPARE(selected.last().at(1).toUInt(), 0xFFFFFFFFu);
    }

    // The same condition id from another server names another condition: selecting an event
    // highlights the events of its own server's condition only, in the log and in the history.
    void conditionOfAnotherServerIsNotHighlighted()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        document->resize(800, 600);
        document->show();
        // Rows 0, 1 and 2 all carry the condition id A, but row 1 comes from server 2. Comparing
        // the id alone would mark it as well.
        const QList<QzenEvent> events{makeEvent(1, "A", 100), makeEvent(2, "A", 200), makeEvent(1, "A", 300),
                                      makeEvent(2, "B", 400)};
        const QList<bool> byCondition{true, false, true, false};
        // Log and history are models of the same class, each with its own view, so one loop puts
        // both through the same steps.
        const std::pair<QzenEventModel*, QTreeView*> lists[] = {
            {document->eventModel(), document->eventsView()},
            {document->historyModel(), document->findChild<QTreeView*>(QStringLiteral("tvEventsHistory"))}};
        for (const auto& list : lists)
        {
            QVERIFY(list.second);
            list.first->sltNewEvents(events);
            // The index comes straight from the event model, and a view accepts only indexes of
            // the model it shows. A sorting or filtering model put in between would need its own
            // index here.
            list.second->setCurrentIndex(list.first->index(0, 0));
            for (int row = 0; row < events.size(); ++row)
            {
                QCOMPARE(list.first->data(list.first->index(row, 0), Qt::BackgroundRole).isValid(), byCondition.at(row));
            }
        }
    }

    // Clear empties the live log only: the history stays, and the details of the cleared event go.
    void clearEmptiesTheLogOnly()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        document->resize(800, 600);
        document->show();
        document->eventModel()->sltNewEvents({makeEvent(1, "A", 100), makeEvent(1, "B", 200)});
        // One history row of the same condition as a log row, so that clearing by condition and
        // not by list would show up as a missing row.
        document->historyModel()->sltNewEvents({makeEvent(1, "A", 300)});
        QSignalSpy selected(document.get(), &QzenEventWidget::eventSelected);
        document->eventsView()->setCurrentIndex(document->eventsView()->model()->index(1, 0));
        QCOMPARE(selected.count(), 1);
        auto* clear = document->findChild<QAction*>(QStringLiteral("actionEvents_Clear"));
        QVERIFY(clear);
        // The selected row goes away with the others, so the document has to publish the empty
        // selection. Otherwise the details would go on showing an event that is no longer in the
        // log.
        clear->trigger();
        QCOMPARE(document->eventModel()->rowCount(), 0);
        QCOMPARE(document->historyModel()->rowCount(), 1);
        QVERIFY(!selected.isEmpty());
        QCOMPARE(selected.last().at(1).toUInt(), 0xFFFFFFFFu);
        auto* details = document->findChild<QTreeView*>(QStringLiteral("tvDetails"));
        QVERIFY(details);
        QCOMPARE(details->model()->rowCount(), 0);
    }

    // The type column shows a type's name once the document's worker read it, redrawing the cells
    // of that type then; a type the server does not know shows its node id. No call on the GUI
    // thread (the harness fails one). Events of a type asked for already, or known, need no
    // second read.
    void eventTypeNamesArriveAndRedrawTheirCells()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        QzenEventModel* model = document->eventModel();
        // Replaces the EventType that makeEvent put in, since inserting under an existing key
        // overwrites the value.
        const auto withType = [](const UaNodeId& type) {
            QzenEvent event = makeEvent(1, nullptr, 100);
            event.fields.insert(QStringLiteral("EventType"), {UaVariant(type), {}, {}});
            return event;
        };
        const UaNodeId custom(UaString("KestrovaTestEventType"), 1);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // Four events with three different types: one the test server adds, a standard one, and
        // one the server does not know. The first and the last share a type, so a single answer
        // has to fill both rows.
        model->sltNewEvents({withType(custom), withType(UaNodeId(2041, 0)),
            withType(UaNodeId(UaString("NoSuchEventType"), 1)), withType(custom)});
        // The name cannot be there yet, because the answer arrives through the event loop and that
        // has not run since the events were added. Until then the cell is empty and does not show
        // the node id.
        QCOMPARE(model->data(model->index(0, 7)).toString(), QString());
        model->sltNewEvents({withType(UaNodeId(2041, 0))}); // before the names came
        QVERIFY(changed.wait(10000));
        // A single signal covers all names at once. It spans rows 0 to 4 in column 7, from the
        // first row with a newly named type to the last, which includes the event added while the
        // read was running.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), model->index(0, 7));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), model->index(4, 7));
        // No read is waiting, so the event added in between did not ask for its type a second
        // time.
        QCOMPARE(document->worker()->pending(), 0);
        const QStringList expected{QStringLiteral("KestrovaTestEventType"), QStringLiteral("BaseEventType"),
            QStringLiteral("ns=1;s=NoSuchEventType"), QStringLiteral("KestrovaTestEventType"),
            QStringLiteral("BaseEventType")};
        for (int row = 0; row < expected.size(); ++row)
        {
            QCOMPARE(model->data(model->index(row, 7)).toString(), expected.at(row));
        }
        model->sltNewEvents({withType(custom)});
        // Row 5 shows its name at once, without the event loop running, because the type is known
        // by now. The worker still has nothing to do.
        QCOMPARE(model->data(model->index(5, 7)).toString(), QStringLiteral("KestrovaTestEventType"));
        QCOMPARE(document->worker()->pending(), 0);
    }

    // A name read that fails (here: the server answers too late) shows the type's node id, in the
    // log and in the history, which no later event fills again; the next event of that type asks
    // again.
    void eventTypeNameIsAskedAgainAfterAFailedRead()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        // Each round makes the read of one model fail. The second round asks for the same type as
        // the first, so it also shows that a failure is not kept as an answer.
        for (QzenEventModel* failed : {document->historyModel(), document->eventModel()})
        {
            QSignalSpy changed(failed, &QAbstractItemModel::dataChanged);
            // The short timeout makes the read give up soon while the server is paused. The normal
            // value is back right after the read was asked for, so that nothing later runs with
            // the short one.
            app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
            server->pause();
            failed->sltNewEvents({makeEvent(1, nullptr, 100)});
            QCOMPARE(failed->data(failed->index(0, 7)).toString(), QString());
            app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
            // The result is kept and checked only after the server was resumed. A failing QVERIFY
            // leaves the function at once, and the paused server would then make the following
            // cases fail too.
            const bool ended = QTest::qWaitFor([&] { return document->worker()->pending() == 0; }, 20000);
            server->resume();
            QVERIFY(ended);
            QCOMPARE(changed.size(), 1);
            QCOMPARE(changed.last().at(0).toModelIndex(), failed->index(0, 7));
            // A failed read still ends in one redraw, which replaces the empty cell by the node
            // id. Without it the cell would stay empty for good.
            QCOMPARE(failed->data(failed->index(0, 7)).toString(), QStringLiteral("i=2041"));
        }
        QzenEventModel* model = document->eventModel();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // The log already has row 0 from the failed round. The new event asks again, and the
        // answer redraws rows 0 and 1, so the older row changes from "i=2041" to the name as well.
        model->sltNewEvents({makeEvent(1, nullptr, 200)});
        QVERIFY(changed.wait(10000));
        QCOMPARE(changed.last().at(0).toModelIndex(), model->index(0, 7));
        QCOMPARE(changed.last().at(1).toModelIndex(), model->index(1, 7));
        QCOMPARE(model->data(model->index(0, 7)).toString(), QStringLiteral("BaseEventType"));
        QCOMPARE(model->data(model->index(1, 7)).toString(), QStringLiteral("BaseEventType"));
    }

    // After a reconnect that changed the server's namespace table a type id may name another type:
    // the events after it have their type names read again, in the log and in the history; the
    // rows before keep the names they had.
    void eventTypeNamesAreReadAgainAfterANamespaceChange()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        const UaNodeId custom(UaString("KestrovaTestEventType"), 1);
        QzenEvent event = makeEvent(1, nullptr, 100);
        event.fields.insert(QStringLiteral("EventType"), {UaVariant(custom), {}, {}});
        // Fills both models first, so that each has a row with a known name before the namespace
        // table changes.
        for (QzenEventModel* model : {document->eventModel(), document->historyModel()})
        {
            QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
            model->sltNewEvents({event});
            QVERIFY(changed.wait(10000));
        }
        // The status comes with a map that takes namespace index 1 to 2. A map that comes along
        // with the connected status is what makes the document forget the type names it knows.
        document->sessionStatusChanged(1, QzenConnected, NamespaceMap{{0, 0}, {1, 2}});
        for (QzenEventModel* model : {document->eventModel(), document->historyModel()})
        {
            QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
            model->sltNewEvents({event});
            // The new row is empty although the same type was named a moment ago, which shows that
            // the known name was dropped. Row 0 keeps its text, because at the time of that event
            // the name was right.
            QCOMPARE(model->data(model->index(1, 7)).toString(), QString());
            QCOMPARE(model->data(model->index(0, 7)).toString(), QStringLiteral("KestrovaTestEventType"));
            // The test server's table did not really change: the same name comes back.
            QVERIFY(changed.wait(10000));
            // First and last index are both row 1: the redraw leaves out the older row, even
            // though its type id is the same.
            QCOMPARE(changed.last().at(0).toModelIndex(), model->index(1, 7));
            QCOMPARE(changed.last().at(1).toModelIndex(), model->index(1, 7));
            QCOMPARE(model->data(model->index(1, 7)).toString(), QStringLiteral("KestrovaTestEventType"));
        }
        // A read that was asked before a change comes back after it: its names are dropped.
        QzenEventModel* model = document->eventModel();
        QzenEvent other = event;
        other.fields[QStringLiteral("EventType")].value = UaVariant(UaNodeId(2041, 0));
        model->sltNewEvents({other});
        // The event loop has not run since the event was added, so the change comes before the
        // answer to its read. The map takes each index to itself and the names are dropped all the
        // same.
        document->sessionStatusChanged(1, QzenConnected, NamespaceMap{{0, 0}, {1, 1}});
        QVERIFY(QTest::qWaitFor([&] { return document->worker()->pending() == 0; }, 20000));
        // The server does know this type, as the cases before show. The node id appears because
        // the answer belongs to the time before the change and must not be used.
        QCOMPARE(model->data(model->index(2, 7)).toString(), QStringLiteral("i=2041"));
    }

    // A selected event's details open two levels: a field and its elements, not the elements'
    // own parts (here the bits of each option set of an array).
    void detailsOpenTwoLevels()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        document->resize(800, 600);
        document->show();
        QzenEvent e = makeEvent(1, "A", 100);
        // An array field whose elements are option sets gives three levels in the details: the
        // field, its elements, and the bits of each element.
        QzenEventField access;
        for (const char* bit : {"Read", "Write"})
        {
            UaEnumValue v;
            v.setName(UaString(bit));
            // The number of options added so far serves as the value of the next one, so Read gets
            // 0 and Write gets 1.
            v.setValue(access.optionSetDefinition.getChildCount());
            access.optionSetDefinition.addOptionBit(v);
        }
        access.optionSetDefinition.setName(UaString("Access"));
        access.optionSetDefinition.setBaseTypeCode(UaOptionSetDefinition::BaseType_UInt32);
        UaUInt32Array bits;
        bits.allocate(2);
        // Two elements, one with the value 1 and one with 2, so that a different bit is set in
        // each.
        bits[0] = 1;
        bits[1] = 2;
        access.value.assignUInt32Array(bits);
        e.fields.insert(QStringLiteral("Access"), access);
        document->eventModel()->sltNewEvents({e});
        document->eventsView()->setCurrentIndex(document->eventsView()->model()->index(0, 0));

        auto* details = document->findChild<QTreeView*>(QStringLiteral("tvDetails"));
        QVERIFY(details);
        QAbstractItemModel* model = details->model();
        QModelIndex field;
        // The row is searched by its text, so the case does not depend on the order in which the
        // details list the fields.
        for (int row = 0; row < model->rowCount(); ++row)
        {
            if (model->index(row, 0).data().toString() == QStringLiteral("Access"))
                field = model->index(row, 0);
        }
        QVERIFY(field.isValid());
        QCOMPARE(model->rowCount(field), 2);
        const QModelIndex element = model->index(0, 0, field);
        // Each element has one row for each option of the definition, Read and Write, whether or
        // not the bit is set.
        QCOMPARE(model->rowCount(element), 2);
        QVERIFY(details->isExpanded(field));
        QVERIFY(details->isExpanded(element));
        QVERIFY(details->isExpanded(model->index(1, 0, field)));
    }

    // The alarm menu follows the row's states; the details follow the selected alarm's changes
    // only while the Alarms tab is shown.
    void alarmSelectionAndMenu_data()
    {
        QTest::addColumn<QVariant>("acked");
        QTest::addColumn<QVariant>("confirmed");
        QTest::addColumn<bool>("acknowledge");
        QTest::addColumn<bool>("confirm");
        // Only a state that is there and is the boolean false enables its action. An alarm that is
        // acknowledged but not confirmed can still be confirmed, while a state that is missing or
        // of another type enables nothing.
        QTest::newRow("both false") << QVariant(false) << QVariant(false) << true << true;
        QTest::newRow("acked") << QVariant(true) << QVariant(false) << false << true;
        QTest::newRow("both true") << QVariant(true) << QVariant(true) << false << false;
        // An invalid QVariant makes the test leave the field out of the event, which is different
        // from a field with an empty value.
        QTest::newRow("missing") << QVariant() << QVariant() << false << false;
        QTest::newRow("not boolean") << QVariant(QStringLiteral("no")) << QVariant(7) << false << false;
    }

    void alarmSelectionAndMenu()
    {
        QFETCH(QVariant, acked);
        QFETCH(QVariant, confirmed);
        QFETCH(bool, acknowledge);
        QFETCH(bool, confirm);
        // Turns the table's value into one of the same kind for the event: boolean, string or
        // 32-bit integer. The string "no" and the number 7 must arrive as such and not be
        // converted to a boolean on the way.
        auto toUa = [](const QVariant& v) {
            if (v.type() == QVariant::Bool)
                return UaVariant(v.toBool());
            if (v.type() == QVariant::String)
                return UaVariant(v.toString().toUtf8().constData());
            return v.isValid() ? UaVariant(OpcUa_Int32(v.toInt())) : UaVariant();
        };
        std::unique_ptr<QzenEventWidget> document(newDocument());
        document->resize(900, 600);
        document->show();
        // Page 1 and tab 1 bring up the alarms. This has to come before the selection further
        // down, because the details follow an alarm's changes only while its tab is shown.
        document->toolBox()->setCurrentIndex(1);
        document->tabWidget()->setCurrentIndex(1);
        QzenEvent alarm = makeEvent(1, "A", 700);
        if (acked.isValid())
            alarm.fields.insert(QStringLiteral("AckedState/Id"), {toUa(acked), {}, {}});
        if (confirmed.isValid())
            alarm.fields.insert(QStringLiteral("ConfirmedState/Id"), {toUa(confirmed), {}, {}});
        document->alarmModel()->sltNewEvents({alarm, makeEvent(1, "B", 300)});
        QCOMPARE(document->alarmModel()->rowCount(), 2);
        QTreeView* view = document->alarmsView();
        // The position of a row is reliable only once the window is on the screen and the view has
        // laid out its items.
        QVERIFY(QTest::qWaitForWindowExposed(document.get()));
        const QRect first = view->visualRect(view->model()->index(0, 0));
        // Takes a position in the view, sets the actions for the alarm found there, and returns
        // whether there is one. The caller shows the menu only on true, so the test can look at
        // the actions without a menu opening.
        QVERIFY(document->prepareAlarmMenu(first.center()));
        const QList<QAction*> actions = document->alarmMenu()->actions();
        QCOMPARE(actions.at(0)->isEnabled(), acknowledge);
        QCOMPARE(actions.at(1)->isEnabled(), confirm);
        // The third action is enabled in every row of the table, so it does not depend on the two
        // states.
        QVERIFY(actions.at(2)->isEnabled());
        // Below the last row there is no alarm, so there is no menu to show.
        QVERIFY(!document->prepareAlarmMenu(QPoint(5, view->viewport()->height() - 3)));

        QSignalSpy selected(document.get(), &QzenEventWidget::eventSelected);
        view->setCurrentIndex(view->model()->index(0, 0));
        QCOMPARE(selected.count(), 1);
        // A change of the selected condition publishes it again, a change of another does not.
        QzenEvent changed = makeEvent(1, "A", 800);
        document->alarmModel()->sltNewEvents({changed});
        // At least two: the selection and the change. How often one change publishes is left open,
        // and the severity shows that the last signal carries the new event, 800 in place of 700.
        QVERIFY(selected.count() >= 2);
        QCOMPARE(QString::fromUtf8(selected.last().at(0).value<EventFieldMap>().value(QStringLiteral("Severity")).value.displayText().utf8Text()),
                 QStringLiteral("800"));

        const int before = selected.count();
        document->alarmModel()->sltNewEvents({makeEvent(1, "B", 350)});
        QCOMPARE(selected.count(), before);
        // A disconnect of the server empties its alarms and publishes nothing more for them.
        document->sessionStatusChanged(1, QzenConnectionStatus(0), {});
        QCOMPARE(document->alarmModel()->rowCount(), 0);
    }

    // A notifier dropped while the server is held, its subscription then ended by a disconnect or
    // renewed by a reconnect with a namespace map: the notifier is not shown, and that is told.
    void notifierAddedWhileTheSubscriptionEnds_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("disconnect") << false;
        QTest::newRow("reconnect with a namespace map") << true;
    }
    // The answer for the second notifier comes when the subscription it was meant for is gone. The
    // model must then not show a row for it, and has to tell the user why it is missing.
    void notifierAddedWhileTheSubscriptionEnds()
    {
        QFETCH(bool, reconnect);
        std::unique_ptr<QzenEventWidget> document(newDocument());
        QzenMonitoredItemModel* model = document->monitoredItemModel();
        // The first notifier is complete before the server is paused, so the subscription exists
        // and has something to keep.
        model->addNotifiers(1, {UaNodeId(2253, 0)});
        QVERIFY(waitIdle(model));
        QCOMPARE(model->rowCount(), 1);
        DocumentApp logs; // the process interface, which takes the log lines, while it lives
        {
            // The guard lets the server go on when the block ends. That has to happen before
            // waitIdle below, as the held request could not finish otherwise.
            const auto resume = qScopeGuard([this] { server->resume(); });
            server->pause();
            // The paused server does not answer this request, so the status change below is sure
            // to come while the notifier is still being created.
            model->addNotifiers(1, {UaNodeId(UaString("EventSource"), 1)});
            if (reconnect)
                document->sessionStatusChanged(1, QzenConnected, NamespaceMap{{0, 0}, {1, 1}});
            else
                document->sessionStatusChanged(1, QzenConnectionStatus(0), {});
        }
        QVERIFY(waitIdle(model));
        // The first notifier stays through both the disconnect and the reconnect; only the one in
        // the making is given up.
        QCOMPARE(model->rowCount(), 1);
        // Counts the lines that name EventSource and have the expected start and end. The message
        // has to come exactly once, and on a failure the whole log is printed to show what came in
        // its place.
        int told = 0;
        QStringList logged;
        for (const auto& line : logs.lines()) {
            logged << line.text;
            told += line.text.startsWith(QStringLiteral("Notifier '")) && line.text.contains(QStringLiteral("EventSource"))
                && line.text.endsWith(QStringLiteral("was not added: the server's subscription ended while its item was created"));
        }
        QVERIFY2(told == 1, qPrintable(logged.join(QLatin1Char('\n'))));
    }

    // Notifiers against the test server: Delete removes a top-level row only; the project keeps
    // the view options and the notifiers, and a restored document connects them again.
    void saveRestoreRoundTripAndDeleteKey()
    {
        const QString file = dir.filePath(QStringLiteral("project.ini"));
        {
            std::unique_ptr<QzenEventWidget> document(newDocument());
            QzenMonitoredItemModel* model = document->monitoredItemModel();
            model->addNotifiers(1, {UaNodeId(2253, 0), UaNodeId(UaString("EventSource"), 1)});
            QVERIFY(waitIdle(model));
            QCOMPARE(model->rowCount(), 2);
            // Every option gets a value that differs from the one a new document has. Otherwise
            // the restored document would pass the checks without having read anything.
            document->autoscrollAction()->setChecked(false);
            document->showRetainAction()->setChecked(true);
            const QDateTime start(QDate(2026, 3, 1), QTime(6, 30, 15, 250));
            document->startTimeEdit()->setDateTime(start);

            // Delete on a field row does nothing (and is consumed); on a notifier it removes it.
            QTreeView* view = document->monitoredItemsView();
            // The first field below the second notifier. Fields are children of their notifier's
            // row, so the key handler has to tell the two levels apart.
            const QModelIndex field = model->index(0, 0, model->index(1, 0));
            view->setCurrentIndex(field);
            QTest::keyClick(view, Qt::Key_Delete);
            QCOMPARE(model->rowCount(), 2);
            const int modifiedBefore = app->m_modified;
            view->setCurrentIndex(model->index(1, 0));
            QTest::keyClick(view, Qt::Key_Delete);
            QCOMPARE(model->rowCount(), 1);
            // Removing a notifier changes what is saved, so the project has to be marked as
            // modified.
            QVERIFY(app->m_modified > modifiedBefore);
            // The removal also involves the server; the document is saved only when that is
            // finished.
            QVERIFY(waitIdle(model));

            // Leaving this block destroys the settings object, which writes the file. The blocks
            // below open the file anew and so read what was really stored.
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            document->saveDocument(&settings);
        }
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("DocumentSettings"));
            QCOMPARE(settings.value(QStringLiteral("Autoscroll")).toBool(), false);
            // The keys are grouped by server id, here 1. The entry is the Server object, as the
            // Delete key removed the other notifier before the save.
            QCOMPARE(settings.value(QStringLiteral("1/0/NodeId")).toString(), QStringLiteral("i=2253"));
            QCOMPARE(settings.value(QStringLiteral("1/0/Name")).toString(), QStringLiteral("Test Server / Server"));
        }
        std::unique_ptr<QzenEventWidget> restored(newDocument());
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("DocumentSettings"));
        // The map takes the server ids of the saved project to those of the open one. Here both
        // are 1; a project whose servers get new ids on opening would pass different pairs.
        restored->restoreDocument(&settings, {{1, 1}});
        QVERIFY(!restored->autoscrollAction()->isChecked());
        QVERIFY(restored->showRetainAction()->isChecked());
        // The 250 milliseconds have to come back too, since the range of a history read depends on
        // the exact time.
        QCOMPARE(restored->startTimeEdit()->dateTime(), QDateTime(QDate(2026, 3, 1), QTime(6, 30, 15, 250)));
        QCOMPARE(restored->endTimeEdit()->dateTime(), QDateTime(QDate::currentDate(), QTime(20, 0))); // not saved over
        QzenMonitoredItemModel* model = restored->monitoredItemModel();
        QVERIFY(waitIdle(model));
        QCOMPARE(model->rowCount(), 1);
        QCOMPARE(model->notifiers().first()->status, 2);
        QCOMPARE(model->notifiers().first()->name, QStringLiteral("Test Server / Server"));

        // A group without the keys keeps the initial state.
        std::unique_ptr<QzenEventWidget> empty(newDocument());
        QSettings none(dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        empty->restoreDocument(&none, {});
        QVERIFY(empty->autoscrollAction()->isChecked());
        QCOMPARE(empty->startTimeEdit()->dateTime(), QDateTime(QDate::currentDate(), QTime(8, 0)));
    }

    // Through the main window as the user meets it: the view's options and notifiers saved with the
    // project, the application ended and started again, the project opened. Everything set comes
    // back; looking at every page and tab marks nothing modified, asks nothing at the exit and
    // writes neither the project nor the settings file.
    void projectStateSurvivesTheExitAndALookWritesNothing()
    {
        kestrova::test::useApplicationSettings();
        const QString project = dir.filePath(QStringLiteral("look.uap"));
        const QDateTime start(QDate(2026, 3, 1), QTime(6, 30, 15, 250));
        const QDateTime end(QDate(2026, 3, 2), QTime(0, 0));
        // Three kinds of select clause: a plain name, one with a namespace index, and the empty
        // path. All three have to come back in this order, and the empty one must not get lost
        // when it is written as text.
        const QStringList clauses{QStringLiteral("Message"), QStringLiteral("1:Sequence"), QString()};
        ScriptedQuestions scripted;
        // Goes through the tabs because an opened project can have other documents beside the
        // event view. Returns null if there is none.
        const auto eventView = [](QzenKestrova* window) -> QzenEventWidget* {
            for (int i = 0; i < window->documentTabWidget()->count(); ++i)
            {
                if (auto* view = qobject_cast<QzenEventWidget*>(window->documentTabWidget()->widget(i)))
                {
                    return view;
                }
            }
            return nullptr;
        };
        // As main ends it: closed, shut down, deleted.
        const auto exit = [&scripted](QzenKestrova* window) {
            QVERIFY(window->close());
            window->shutDown();
            QVERIFY(QzenWorker::waitForGivenUp(30000));
            delete window;
            QCOMPARE(scripted.pending(), 0);
        };
        // A new process reads the settings file anew.
        const auto startApplication = [] {
            // Drops the settings held in memory. Without this the second start would see the
            // values of the first, and the test would not show that they reached the file.
            QzenUserSettings::resetShared();
            auto* window = new QzenKestrova;
            window->show();
            return window;
        };
        // The first start stores the window's place, which later starts take.
        exit(startApplication());
        {
            QzenKestrova* window = startApplication();
            scripted.answerDialog(
                [](QDialog* d) {
                    auto* dialog = static_cast<QzenDocumentDialog*>(d);
                    dialog->typeCombo()->setCurrentIndex(dialog->typeCombo()->findText(QStringLiteral("Event View")));
                    return int(QDialog::Accepted);
                },
                QStringLiteral("Add Document"));
            window->sltDocumentAdd();
            QzenEventWidget* document = eventView(window);
            QVERIFY(document);
            document->autoscrollAction()->setChecked(false);
            document->showRetainAction()->setChecked(true);
            document->startTimeEdit()->setDateTime(start);
            document->endTimeEdit()->setDateTime(end);
            // A notifier of a server the project no longer has: kept, unassigned, with its selection.
            auto* notifier = new QzenEventNodeMonitored;
            // Without a server this notifier cannot be connected, so the case needs no session in
            // the main window. It still has to be saved with its id, name, node and selection.
            notifier->serverId = QzenEventNodeMonitored::NoServer;
            notifier->notifierId = 4;
            notifier->name = QStringLiteral("Gone / Server");
            notifier->nodeId = UaNodeId(2253, 0);
            for (const QString& clause : clauses)
            {
                notifier->selectedPaths.append(parseBrowsePath(clause));
            }
            notifier->selectedEventTypes = {UaNodeId(UaString("KestrovaTestEventType"), 1)};
            document->monitoredItemModel()->appendNotifier(notifier);
            scripted.answerFiles(QzenQuestions::SaveFile, {project}, QStringLiteral("Save Project"));
            window->sltFileSaveAs();
            // Saving clears the mark, so that the exit that follows has nothing to ask.
            QVERIFY(!window->isWindowModified());
            exit(window);
        }
        const QString settingsFile = QzenUserSettings::shared()->path();
        // Returns the content of a file with its inode number. The content alone would not notice
        // a save that writes the same bytes again. When the file cannot be read both parts are
        // empty or 0, which the checks on the content below catch.
        const auto snapshot = [](const QString& path) {
            QFile file(path);
            struct stat info {};
            const bool ok = file.open(QIODevice::ReadOnly) && ::stat(QFile::encodeName(path).constData(), &info) == 0;
            return std::make_pair(ok ? file.readAll() : QByteArray(), ok ? quint64(info.st_ino) : quint64(0));
        };
        const auto projectBefore = snapshot(project);
        const auto settingsBefore = snapshot(settingsFile);
        QVERIFY(!projectBefore.first.isEmpty());
        QVERIFY(!settingsBefore.first.isEmpty());
        // A second name keeps each inode in use: a save puts a new one under the path.
        const QString projectHeld = dir.filePath(QStringLiteral("look-held.uap"));
        const QString settingsHeld = dir.filePath(QStringLiteral("settings-held.ini"));
        // link fails when the new name already exists, so leftovers are removed first.
        QFile::remove(projectHeld);
        QFile::remove(settingsHeld);
        // If a save replaced the file while nothing else held the old inode, the file system could
        // give the same number to the new file, and the comparison would miss the write.
        QCOMPARE(::link(QFile::encodeName(project).constData(), QFile::encodeName(projectHeld).constData()), 0);
        QCOMPARE(::link(QFile::encodeName(settingsFile).constData(), QFile::encodeName(settingsHeld).constData()), 0);
        {
            QzenKestrova* window = startApplication();
            scripted.answerFiles(QzenQuestions::OpenFile, {project}, QStringLiteral("Open Project"));
            window->sltFileOpen();
            QzenEventWidget* document = eventView(window);
            QVERIFY(document);
            QVERIFY(!document->autoscrollAction()->isChecked());
            QVERIFY(document->showRetainAction()->isChecked());
            QCOMPARE(document->startTimeEdit()->dateTime(), start);
            QCOMPARE(document->endTimeEdit()->dateTime(), end);
            QzenMonitoredItemModel* model = document->monitoredItemModel();
            QCOMPARE(model->rowCount(), 1);
            const QzenEventNodeMonitored* restored = model->notifiers().first();
            QCOMPARE(restored->serverId, QzenEventNodeMonitored::NoServer);
            QCOMPARE(restored->notifierId, 4u);
            QCOMPARE(restored->name, QStringLiteral("Gone / Server"));
            QCOMPARE(restored->nodeId, UaNodeId(2253, 0));
            QStringList restoredClauses;
            for (const QzenBrowsePath& path : restored->selectedPaths)
            {
                restoredClauses.append(browsePathText(path));
            }
            QCOMPARE(restoredClauses, clauses);
            QCOMPARE(restored->selectedEventTypes, QList<UaNodeId>{UaNodeId(UaString("KestrovaTestEventType"), 1)});
            // A look at every page and tab.
            for (int page : {1, 2, 0})
            {
                document->toolBox()->setCurrentIndex(page);
            }
            for (int tab : {1, 2, 0})
            {
                document->tabWidget()->setCurrentIndex(tab);
            }
            QVERIFY(waitIdle(model));
            // Showing the pages fills their widgets, and the signals of that filling must not
            // count as input by the user.
            QVERIFY(!document->applyButton()->isEnabled());
            QVERIFY(!window->isWindowModified());
            exit(window);
        }
        const auto projectAfter = snapshot(project);
        const auto settingsAfter = snapshot(settingsFile);
        const auto projectKept = snapshot(projectHeld);
        const auto settingsKept = snapshot(settingsHeld);
        // Removed before the comparisons, because a failing check leaves the function and would
        // leave the second names behind.
        QFile::remove(projectHeld);
        QFile::remove(settingsHeld);
        QCOMPARE(projectAfter.first, projectBefore.first);
        // The path still has the inode that the second name holds, so no new file was put in its
        // place.
        QVERIFY2(projectAfter.second == projectKept.second, "the project file was written");
        QCOMPARE(settingsAfter.first, settingsBefore.first);
        QVERIFY2(settingsAfter.second == settingsKept.second, "the settings file was written");
    }

    // The history tab reads the notifiers' stored events on the worker; selecting one fills the
    // details.
    void historyTabReadsStoredEventsAndShowsTheirDetails()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        document->resize(900, 700);
        document->show();
        QzenMonitoredItemModel* model = document->monitoredItemModel();
        model->addNotifiers(1, {UaNodeId(UaString("HistoryNotifier"), 1)});
        QVERIFY(waitIdle(model));
        QCOMPARE(model->rowCount(), 1);
        // The range reaches from the start of 31 December 2025 to the start of 2 January 2026. The
        // seven stored events of the notifier lie within it.
        document->startTimeEdit()->setDateTime(QDateTime(QDate(2025, 12, 31), QTime(0, 0)));
        document->endTimeEdit()->setDateTime(QDateTime(QDate(2026, 1, 2), QTime(0, 0)));
        document->tabWidget()->setCurrentIndex(2);
        QToolButton* refresh = document->findChild<QToolButton*>(QStringLiteral("tbEventHistory_Refresh"));
        // The button has to be enabled at this point, since a click on a disabled one does nothing
        // and the wait below would end in a timeout.
        QVERIFY(refresh && refresh->isEnabled());
        refresh->click();
        // The read runs on the worker, so the rows appear later; the check is repeated for up to
        // 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(document->historyModel()->rowCount(), 7, 20000);
        for (int row = 0; row < 7; ++row)
        {
            OpcUa_UInt16 severity = 0;
            QVERIFY(OpcUa_IsGood(
                document->historyModel()->eventFields(row).value(QStringLiteral("Severity")).value.convertToUInt16(severity)));
            // The severities number the stored events, 101 in row 0 to 107 in row 6, so this
            // checks the order as well as the content.
            QCOMPARE(int(severity), 101 + row);
        }
        // Reading the history selects nothing by itself, so the details are empty until a row is
        // chosen.
        QVERIFY(document->detailsModel()->rowCount() == 0);
        document->historyView()->setCurrentIndex(document->historyModel()->index(3, 0));
        QVERIFY(document->detailsModel()->rowCount() > 0);
    }

    // Read history asked again, with another range, while the first read runs: the table ends with
    // the events of the range asked last, not with the first read's.
    void historyAskedAgainWhileReadingShowsTheLastRange()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        QzenMonitoredItemModel* model = document->monitoredItemModel();
        model->addNotifiers(1, {UaNodeId(UaString("HistoryNotifier"), 1)});
        QVERIFY(waitIdle(model));
        auto* reader = document->findChild<QzenEventHistoryReader*>();
        QVERIFY(reader);
        // Counts the finished reads. The number of rows cannot show when the second read is done,
        // because the table is expected to be empty at the end.
        QSignalSpy read(reader, &QzenEventHistoryReader::eventHistoryRead);
        document->startTimeEdit()->setDateTime(QDateTime(QDate(2025, 12, 31), QTime(0, 0)));
        document->endTimeEdit()->setDateTime(QDateTime(QDate(2026, 1, 2), QTime(0, 0)));
        document->sltReadEventHistory();
        // A range without events, asked before the first read came back.
        document->startTimeEdit()->setDateTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
        document->endTimeEdit()->setDateTime(QDateTime(QDate(2020, 1, 2), QTime(0, 0)));
        // Called directly after the first read without running the event loop in between, so the
        // first answer cannot have been handled yet.
        document->sltReadEventHistory();
        // Both reads have to be back before the table is checked. Looking earlier would find an
        // empty table even if the first read's events were still to come.
        QTRY_COMPARE_WITH_TIMEOUT(read.count(), 2, 20000);
        QCOMPARE(document->historyModel()->rowCount(), 0);
        // Asked once more with the first range: its events.
        document->startTimeEdit()->setDateTime(QDateTime(QDate(2025, 12, 31), QTime(0, 0)));
        document->endTimeEdit()->setDateTime(QDateTime(QDate(2026, 1, 2), QTime(0, 0)));
        // Shows that the reader still works after the overlap: the dropped answer does not block
        // later reads.
        document->sltReadEventHistory();
        QTRY_COMPARE_WITH_TIMEOUT(document->historyModel()->rowCount(), 7, 20000);
    }

    // A dialog condition of the server opens its dialog; a lost connection closes it.
    void lostConnectionClosesConditionDialogs()
    {
        std::unique_ptr<QzenEventWidget> document(newDocument());
        QzenMonitoredItemModel* model = document->monitoredItemModel();
        model->addNotifiers(1, {UaNodeId(2253, 0)});
        QVERIFY(waitIdle(model));
        UaClientSdk::UaSession* s = session.get();
        // The call runs on a thread of its own because the harness fails a server call made on the
        // GUI thread. get() waits for the end of the call, so the raw session pointer stays valid
        // throughout.
        const UaStatus shown = std::async(std::launch::async, [s] {
                                   UaClientSdk::MethodCallInput input;
                                   input.objectId = UaNodeId(UaString("DialogSource"), 1);
                                   input.methodId = UaNodeId(UaString("DialogSource.ShowDialog"), 1);
                                   UaClientSdk::MethodCallOutput output;
                                   UaClientSdk::ServiceSettings settings;
                                   settings.CallTimeout = 10000;
                                   const UaStatus status = s->call(settings, input, output);
                                   // The service can succeed while the method itself fails, so a
                                   // good service status is followed by the method's own status.
                                   return status.isGood() ? output.status : status;
                               }).get();
        QVERIFY2(shown.isGood(), shown.displayText().utf8Text());
        // The condition reaches the document as an event of the notifier's subscription, some time
        // after the method has returned.
        QTRY_COMPARE_WITH_TIMEOUT(document->conditionDialogs()->count(), 1, 20000);
        // This status leaves the dialog open, unlike the last one below, so not every change of
        // status closes a question.
        document->sessionStatusChanged(1, QzenConnectionStatus(2), {});
        QCOMPARE(document->conditionDialogs()->count(), 1);
        // Another server's lost session leaves this server's question open.
        document->sessionStatusChanged(2, QzenConnectionStatus(4), {});
        QCOMPARE(document->conditionDialogs()->count(), 1);
        // The same status that did nothing when it came for server 2 closes the dialog when it
        // comes for the server that asked.
        document->sessionStatusChanged(1, QzenConnectionStatus(4), {});
        QCOMPARE(document->conditionDialogs()->count(), 0);
        QVERIFY(waitIdle(model));
    }

    // A server that leaves the project takes its open questions along.
    void removedServerClosesItsConditionDialogs()
    {
        // No notifier: the test server's own dialog, left active by earlier cases, would come in too.
        std::unique_ptr<QzenEventWidget> document(newDocument());
        // Builds by hand the event of an active dialog condition and passes it straight to the
        // dialogs, so no server takes part.
        QzenEvent event;
        event.serverId = 1;
        const auto put = [&event](const char* key, const UaVariant& value) {
            event.fields.insert(QString::fromLatin1(key), {value, {}, {}});
        };
        UaVariant value;
        value.assignNodeId(UaNodeId(UaString("Question"), 1));
        put("", value);
        value.assignBoolean(true);
        put("DialogState/Id", value);
        put("ConditionName", UaVariant("Question"));
        put("Prompt", UaVariant(UaLocalizedText(UaString("en"), UaString("Go on?"))));
        UaLocalizedTextArray texts;
        texts.allocate(1);
        // The array has plain stack structures as elements, so the text is copied into the element
        // and does not depend on the temporary object.
        UaLocalizedText(UaString("en"), UaString("Yes")).copyOut(&texts[0]);
        value.assignLocalizedTextArray(texts);
        put("ResponseOptionSet", value);
        put("DefaultResponse", UaVariant(OpcUa_Int32(0)));
        document->conditionDialogs()->sltNewEvents({event});
        QCOMPARE(document->conditionDialogs()->count(), 1);
        // No status change comes before this: removing the server is enough to close its dialogs.
        document->serverRemoved(1);
        QCOMPARE(document->conditionDialogs()->count(), 0);
    }

    // Without a server in the project, "Add custom node..." only warns.
    void customNodeWithoutServerOnlyWarns()
    {
        // This object has no servers added, which is the state under test, and it collects the log
        // line that the checks below read.
        DocumentApp empty; // the process interface while it lives
        QzenEventWidget document(&empty, false);
        ScriptedQuestions scripted; // any dialog would fail the test
        document.sltAddCustomNode();
        QCOMPARE(empty.lines().size(), 1);
        QCOMPARE(empty.lines().first().level, 50);
        QCOMPARE(empty.lines().first().text, QStringLiteral("No server configured, cannot add custom node"));
        // No server is concerned, so the message carries -1 in place of a project server id.
        QCOMPARE(empty.lines().first().projectServerId, -1);
        QCOMPARE(empty.lines().first().source, QStringLiteral("Event Plugin"));
        QCOMPARE(document.monitoredItemModel()->rowCount(), 0);
    }

    // The plug-in forwards to the documents still open and forgets closed ones.
    // "EventsPlugin.ShowDateWithTimestamps" is read when a document is made: changed later, it
    // affects only the documents made afterwards.
    void showDateOnlyForLaterDocuments()
    {
        // Set, used for one document, changed, used for the next: both documents exist at the same
        // time and must keep the format they were made with.
        app->m_settings.insert(QStringLiteral("EventsPlugin.ShowDateWithTimestamps"), true);
        std::unique_ptr<QzenEventWidget> withDate(newDocument());
        app->m_settings.insert(QStringLiteral("EventsPlugin.ShowDateWithTimestamps"), false);
        std::unique_ptr<QzenEventWidget> withoutDate(newDocument());
        app->m_settings.remove(QStringLiteral("EventsPlugin.ShowDateWithTimestamps"));
        QzenEventField field;
        // 123456789 ms after the start of 2000 is 1 day, 10 hours, 17 minutes and 36.789 seconds.
        // A time with milliseconds and a day other than the first makes the two formats clearly
        // different.
        field.value.assignDateTime(UaDateTime(UaDateTime::Year2000 + 123456789 * UaDateTime::TicksPerMillisecond));
        const auto shown = [&field](QzenEventWidget* document) {
            QzenDetailsModel* model = document->detailsModel();
            model->sltSetEvent({{QStringLiteral("Time"), field}}, 1);
            return model->data(model->index(0, 1)).toString();
        };
        const QString dated = shown(withDate.get());
        const QString undated = shown(withoutDate.get());
        // The text with the date has to end with the text without it: the date comes in front and
        // the time is shown the same way in both.
        QVERIFY2(dated.size() > undated.size() && dated.endsWith(undated), qPrintable(dated + " / " + undated));
        // Every string ends with the empty string, so the check above would also pass if the
        // second document showed nothing.
        QVERIFY(!undated.isEmpty());
    }

    void pluginForwardsToLiveDocumentsOnly()
    {
        std::unique_ptr<QzenEventWidget> kept(newDocument());
        QzenEventWidget* closed = newDocument();
        // Compared with the count before the deletion, so the result does not depend on documents
        // from elsewhere in the test.
        const int before = plugin->documents().size();
        // Nobody tells the plug-in about the deletion; it has to notice by itself. A pointer left
        // in its list would be used by the calls below.
        delete closed;
        QCOMPARE(plugin->documents().size(), before - 1);
        kept->alarmModel()->sltNewEvents({makeEvent(1, "A", 700)});
        const int rows = kept->alarmModel()->rowCount();
        QCOMPARE(rows, 1);
        plugin->serverRemoved(5); // another server: nothing of server 1 goes
        QCOMPARE(kept->alarmModel()->rowCount(), rows);
        plugin->serverRemoved(1);
        QCOMPARE(kept->alarmModel()->rowCount(), 0);
        // Forwarded once more to the one document still open, now without alarms, to show that a
        // status change for a removed server does no harm.
        plugin->sessionStatusChanged(1, QzenConnectionStatus(0), {});
    }
};

// The class is declared in a source file, so the generated moc code has to be included below,
// after the class definition.
KESTROVA_GUI_TEST_MAIN(EventWidgetTest)
#include "eventwidget_test.moc"
