// The alarm list fed with synthetic batches: Retain and branch rules, row identity per server,
// refresh brackets per notifier, removal by notifier and by server, and the row colours.
#include "guitest.h"
#include "qzenalarmmodel.h"
#include "qzeneventnode.h"
#include "testappinterface.h"

#include <uabase/uadatetime.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QIcon>
#include <QSignalSpy>
#include <QtTest>

namespace {

// These NodeIds sit in namespace 0, which OPC UA reserves for the standard, so they are the same
// on every server. The tests put them in EventType, where they decide whether an event opens a
// refresh, ends one or reports a condition.
const UaNodeId RefreshStart(2787, 0);
const UaNodeId RefreshEnd(2788, 0);
const UaNodeId AlarmType(2915, 0);

// The test cases fill this by position, as in {1, 9, "A", nullptr, true, true, "again"}, and leave
// trailing members to their defaults. Reordering the members or inserting one would silently
// change what those lists mean.
struct Cond
{
    quint32 server = 1;
    quint32 notifier = 1;
    const char* condition = "A";
    // Null means that the event carries no BranchId field at all, which differs from a BranchId
    // with a null NodeId.
    const char* branch = nullptr;
    bool retain = true;
    bool active = true;
    const char* message = "";
};

// Inserting under a key that is already there replaces its value, so a test can build a valid
// event and then overwrite one field.
void put(QzenEvent& event, const QString& key, const UaVariant& value)
{
    event.fields.insert(key, {value, {}, {}});
}

// The variant is typed Boolean, in contrast to the text "true" that malformedEventsChangeNothing
// stores in Retain.
UaVariant boolean(bool b)
{
    UaVariant value;
    value.assignBoolean(b);
    return value;
}

// One UaVariant is refilled for several fields. That works because put stores a copy, so a later
// assign does not touch the fields already inserted.
QzenEvent conditionEvent(const Cond& c)
{
    QzenEvent event;
    event.serverId = c.server;
    event.notifierId = c.notifier;
    // The name carries both ids, so a test can tell from the notifier column which event a row got
    // its notifier from.
    event.notifierName = QStringLiteral("Server %1 / Notifier %2").arg(c.server).arg(c.notifier);
    UaVariant value;
    value.assignNodeId(AlarmType);
    put(event, QStringLiteral("EventType"), value);
    value.assignNodeId(UaNodeId(UaString(c.condition), 2));
    // The condition's own NodeId travels under the empty key, and rowKeys reads it back from
    // there.
    put(event, QString(), value);
    if (c.branch)
    {
        value.assignNodeId(UaNodeId(UaString(c.branch), 2));
        put(event, QStringLiteral("BranchId"), value);
    }
    put(event, QStringLiteral("Retain"), boolean(c.retain));
    put(event, QStringLiteral("ActiveState/Id"), boolean(c.active));
    put(event, QStringLiteral("Message"), UaVariant(c.message));
    put(event, QStringLiteral("ConditionName"), UaVariant(c.condition));
    return event;
}

// A bracket has no condition id, no Retain and no message. Server and notifier id tell the model
// whose refresh it is.
QzenEvent bracket(const UaNodeId& type, quint32 server, quint32 notifier)
{
    QzenEvent event;
    event.serverId = server;
    event.notifierId = notifier;
    UaVariant value;
    value.assignNodeId(type);
    put(event, QStringLiteral("EventType"), value);
    return event;
}

// "server:condition[/branch]" per row, in row order.
QStringList rowKeys(const QzenAlarmModel& model)
{
    QStringList keys;
    for (int row = 0; row < model.rowCount(); ++row)
    {
        const EventFieldMap fields = model.eventFields(row);
        QString key = QStringLiteral("%1:%2").arg(model.projectServerId(row))
                          .arg(QString::fromUtf8(fields.value(QString()).value.displayText().utf8Text()));
        if (fields.contains(QStringLiteral("BranchId")))
        {
            key += QLatin1Char('/') + QString::fromUtf8(fields.value(QStringLiteral("BranchId")).value.displayText().utf8Text());
        }
        // This removes every occurrence, so both NodeIds are shortened: "1:ns=2;s=A/ns=2;s=b1"
        // becomes "1:A/b1".
        keys.append(key.remove(QStringLiteral("ns=2;s=")));
    }
    return keys;
}

} // namespace

// Each test feeds a model of its own and compares the resulting rows, mostly through rowKeys.
// Apart from the application interface the tests share no state, so they can be reordered.
class AlarmModelTest : public QObject
{
    Q_OBJECT

private:
    kestrova::test::TestAppInterface app;

    // The member order matters: the model must exist before the tester attaches to it, and it must
    // outlive the tester on destruction.
    struct Fixture
    {
        QzenAlarmModel model;
        QAbstractItemModelTester tester;
        // The tester listens from before the first event, and in QtTest mode a breach of the item
        // model contract, such as a wrong insert or remove signal, fails the running test.
        explicit Fixture(QzenApplicationInterface* app)
            : model(app, false), tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest) {}
        // This is a direct call, so the rows can be compared as soon as it returns, without
        // spinning the event loop.
        void feed(const QList<QzenEvent>& events) { model.sltNewEvents(events); }
    };

private slots:
    void retainRules_data()
    {
        QTest::addColumn<bool>("showRetainIfFalse");
        QTest::addColumn<QList<QzenEvent>>("events");
        QTest::addColumn<QStringList>("rows");
        const QzenEvent aKept = conditionEvent({});
        const QzenEvent aDropped = conditionEvent({1, 1, "A", nullptr, false});
        const QzenEvent bKept = conditionEvent({1, 1, "A", "b1"});
        const QzenEvent bDropped = conditionEvent({1, 1, "A", "b1", false});
        // Five event sequences run under both settings of the flag, giving ten data rows. The
        // suffix keeps their names distinct.
        for (bool show : {false, true})
        {
            const char* suffix = show ? " (show retain false)" : "";
            QTest::addRow("retain true adds%s", suffix) << show << QList<QzenEvent>{aKept} << QStringList{"1:A"};
            // The second event meets an existing row. With the flag on the row stays although
            // Retain is now false; with it off the row goes.
            QTest::addRow("retain false withdraws%s", suffix)
                << show << QList<QzenEvent>{aKept, aDropped} << (show ? QStringList{"1:A"} : QStringList{});
            // Here no row exists yet, so the flag alone decides whether a Retain false event may
            // add one.
            QTest::addRow("retain false alone%s", suffix)
                << show << QList<QzenEvent>{aDropped} << (show ? QStringList{"1:A"} : QStringList{});
            // A branch always leaves with Retain false, whatever the flag.
            QTest::addRow("branch withdrawn%s", suffix)
                << show << QList<QzenEvent>{aKept, bKept, bDropped} << QStringList{"1:A"};
            // Withdrawing a condition does not take its branches along: with the flag off, the
            // branch row is left without a parent row.
            QTest::addRow("condition withdrawn, branch stays%s", suffix)
                << show << QList<QzenEvent>{aKept, bKept, aDropped}
                << (show ? QStringList{"1:A", "1:A/ns=2;s=b1"} : QStringList{"1:A/ns=2;s=b1"});
        }
    }

    void retainRules()
    {
        QFETCH(bool, showRetainIfFalse);
        QFETCH(QList<QzenEvent>, events);
        QFETCH(QStringList, rows);
        Fixture f(&app);
        // The flag has to be set before the feed, because it decides how the Retain false events
        // are handled on arrival.
        f.model.sltShowRetainIfFalse(showRetainIfFalse);
        f.feed(events);
        // Expected keys may spell out the branch NodeId. They get the same shortening as in
        // rowKeys, so "1:A/ns=2;s=b1" compares as "1:A/b1".
        for (QString& row : rows)
        {
            row.remove(QStringLiteral("ns=2;s="));
        }
        QCOMPARE(rowKeys(f.model), rows);
    }

    // Switching the flag off deletes the Retain false rows rather than hiding them, so switching
    // it on again has nothing to bring back. A and C would need new events to return.
    void retainFilterRemovesAndRestoresNothing()
    {
        Fixture f(&app);
        f.model.sltShowRetainIfFalse(true);
        f.feed({conditionEvent({1, 1, "A", nullptr, false}), conditionEvent({1, 1, "B"}),
                conditionEvent({1, 1, "C", nullptr, false})});
        QCOMPARE(rowKeys(f.model), (QStringList{"1:A", "1:B", "1:C"}));
        f.model.sltShowRetainIfFalse(false);
        QCOMPARE(rowKeys(f.model), QStringList{"1:B"});
        f.model.sltShowRetainIfFalse(true);
        QCOMPARE(rowKeys(f.model), QStringList{"1:B"});
    }

    void rowIdentityAndPlacement()
    {
        Fixture f(&app);
        // The expected order follows from arrival: b1 goes below 1:A, then b2 goes directly below
        // 1:A and pushes b1 down. Z has no condition row, so its branch is appended.
        f.feed({conditionEvent({1, 1, "A"}), conditionEvent({2, 5, "A"}), conditionEvent({1, 1, "B"}),
                conditionEvent({1, 1, "A", "b1"}), conditionEvent({1, 1, "A", "b2"}),
                conditionEvent({1, 1, "Z", "orphan"})});
        // Branches directly below their condition, the newer one first; an orphan at the end;
        // the same ConditionId on two servers gives two rows.
        QCOMPARE(rowKeys(f.model),
                 (QStringList{"1:A", "1:A/b2", "1:A/b1", "2:A", "1:B", "1:Z/orphan"}));

        // The same condition through another notifier of the same server replaces the row in
        // place, keeping notifier and selection, and announces all columns.
        f.model.setRowSelected(0, true);
        // The spy starts after the row was selected, so the count below covers the event alone.
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        f.feed({conditionEvent({1, 9, "A", nullptr, true, true, "again"})});
        QCOMPARE(f.model.rowCount(), 6);
        QCOMPARE(f.model.data(f.model.index(0, 6)).toString(), QStringLiteral("again"));
        // The event came through notifier 9, yet the row still names notifier 1, which added it.
        QCOMPARE(f.model.data(f.model.index(0, 4)).toString(), QStringLiteral("Server 1 / Notifier 1"));
        QVERIFY(f.model.rows().at(0).selected);
        // A single signal has to span columns 0 to 8 of row 0; one signal per column would fail
        // here.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>(), f.model.index(0, 0));
        QCOMPARE(changed.at(0).at(1).value<QModelIndex>(), f.model.index(0, 8));
    }

    // Each event starts out valid and has one field removed or given the wrong type. All four name
    // the same condition, so a single accepted one would already make the row count 1.
    void malformedEventsChangeNothing()
    {
        Fixture f(&app);
        QzenEvent noType = conditionEvent({});
        noType.fields.remove(QStringLiteral("EventType"));
        QzenEvent plain = conditionEvent({});
        plain.fields.remove(QString());
        QzenEvent textRetain = conditionEvent({});
        // Text is not accepted for Retain, although coloursAndIcons shows that the text "false"
        // does convert for ConfirmedState.
        put(textRetain, QStringLiteral("Retain"), UaVariant("true"));
        QzenEvent textBranch = conditionEvent({});
        put(textBranch, QStringLiteral("BranchId"), UaVariant("b"));
        f.feed({noType, plain, textRetain, textBranch});
        QCOMPARE(f.model.rowCount(), 0);
    }

    // RefreshStart marks the notifier's rows stale, an event for a row clears its mark, and
    // RefreshEnd removes what is still marked.
    void refreshRemovesOnlyThatNotifiersStaleRows()
    {
        Fixture f(&app);
        f.feed({conditionEvent({1, 1, "A"}), conditionEvent({1, 1, "B"}), conditionEvent({1, 2, "C"}),
                conditionEvent({1, 1, "D"})});
        // A RefreshEnd without RefreshStart removes nothing.
        f.feed({bracket(RefreshEnd, 1, 1)});
        QCOMPARE(f.model.rowCount(), 4);
        // A and D are not reported again and stay stale, B is confirmed, and E is new. The end
        // bracket therefore takes A and D and leaves B, C and E.
        f.feed({bracket(RefreshStart, 1, 1), conditionEvent({1, 1, "B"}), conditionEvent({1, 1, "E"})});
        QVERIFY(f.model.rows().at(0).stale);
        QVERIFY(!f.model.rows().at(1).stale);
        QVERIFY(!f.model.rows().at(2).stale); // other notifier
        f.feed({bracket(RefreshEnd, 1, 1)});
        QCOMPARE(rowKeys(f.model), (QStringList{"1:B", "1:C", "1:E"}));

        // The same notifier id on another server is another notifier.
        f.feed({conditionEvent({2, 1, "F"}), bracket(RefreshStart, 2, 1), bracket(RefreshEnd, 2, 1)});
        // F was added before its own refresh and not reported in it, so it is gone. The rows of
        // server 1 with the same notifier id survive.
        QCOMPARE(rowKeys(f.model), (QStringList{"1:B", "1:C", "1:E"}));
    }

    // A refresh whose RefreshEnd never comes (lost with a broken connection or an overflowing
    // queue) leaves nothing the user sees stuck: the rows look as before, live events go on, and the
    // notifier's next refresh ends both brackets.
    void refreshWithoutItsEndIsEndedByTheNext()
    {
        Fixture f(&app);
        f.feed({conditionEvent({1, 1, "A"}), conditionEvent({1, 1, "B"})});
        // Takes every column of a row in the four roles that affect its look, so that a stale mark
        // showing up in text, icon or colour would be noticed.
        const auto shown = [&f](int row) {
            QVariantList cells;
            for (int column = 0; column < f.model.columnCount(); ++column)
            {
                for (int role : {Qt::DisplayRole, Qt::DecorationRole, Qt::BackgroundRole, Qt::ForegroundRole})
                {
                    cells.append(f.model.index(row, column).data(role));
                }
            }
            return cells;
        };
        // Row 1 is B, which the coming refresh does not report again, so it is the row that stays
        // stale.
        const QVariantList before = shown(1);
        f.feed({bracket(RefreshStart, 1, 1), conditionEvent({1, 1, "A"})}); // its end is lost
        QCOMPARE(rowKeys(f.model), (QStringList{"1:A", "1:B"}));
        QCOMPARE(shown(1), before);
        // The bracket is still open here: a new condition is added and Retain false removes A,
        // just as outside a refresh.
        f.feed({conditionEvent({1, 1, "C"}), conditionEvent({1, 1, "A", nullptr, false})});
        QCOMPARE(rowKeys(f.model), (QStringList{"1:B", "1:C"}));
        // The second start marks B and C, C is reported again, and the end removes B.
        f.feed({bracket(RefreshStart, 1, 1), conditionEvent({1, 1, "C"}), bracket(RefreshEnd, 1, 1)});
        QCOMPARE(rowKeys(f.model), (QStringList{"1:C"}));
        // Idle again: a RefreshEnd alone removes nothing.
        f.feed({conditionEvent({1, 1, "D"}), bracket(RefreshEnd, 1, 1)});
        QCOMPARE(rowKeys(f.model), (QStringList{"1:C", "1:D"}));
    }

    void removalByNotifierAndServer()
    {
        Fixture f(&app);
        f.feed({conditionEvent({1, 1, "A"}), conditionEvent({2, 1, "A"}), conditionEvent({1, 2, "B"}),
                conditionEvent({2, 1, "B"}), conditionEvent({1, 1, "C"})});
        // A status change to connected must leave the rows alone; the loss of the session is what
        // clears them.
        f.model.sessionStatusChanged(2, QzenConnected);
        QCOMPARE(f.model.rowCount(), 5);
        QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
        f.model.sessionStatusChanged(2, QzenDisconnected);
        QCOMPARE(rowKeys(f.model), (QStringList{"1:A", "1:B", "1:C"}));
        QCOMPARE(removed.size(), 2); // rows 1 and 3 are not adjacent
        // The model picks the rows by server and notifier id, so those two fields are enough. A
        // and C of server 1 match, while B came through notifier 2.
        QzenEventNodeMonitored notifier;
        notifier.serverId = 1;
        notifier.notifierId = 1;
        f.model.sltRemoveItem(&notifier);
        QCOMPARE(rowKeys(f.model), QStringList{"1:B"});
        f.model.clear();
        QCOMPARE(f.model.rowCount(), 0);
    }

    // Neighbouring rows have to leave as one range, with one rowsRemoved signal.
    void adjacentServerRowsLeaveInOneRemoval()
    {
        Fixture f(&app);
        f.feed({conditionEvent({1, 1, "A"}), conditionEvent({2, 1, "B"}), conditionEvent({2, 1, "C"}),
                conditionEvent({1, 1, "D"})});
        QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
        f.model.removeServerRows(2);
        QCOMPARE(removed.size(), 1);
        // Arguments 1 and 2 of rowsRemoved are the first and last row, both inclusive: B and C
        // were rows 1 and 2.
        QCOMPARE(removed.at(0).at(1).toInt(), 1);
        QCOMPARE(removed.at(0).at(2).toInt(), 2);
        QCOMPARE(rowKeys(f.model), (QStringList{"1:A", "1:D"}));
    }

    void coloursAndIcons()
    {
        Fixture f(&app);
        // Without this flag condition C, which has Retain false, would get no row and the grey
        // text could not be tested.
        f.model.sltShowRetainIfFalse(true);
        QzenEvent acked = conditionEvent({1, 1, "A"});
        put(acked, QStringLiteral("AckedState/Id"), boolean(true));
        put(acked, QStringLiteral("ConfirmedState/Id"), UaVariant("false"));
        // The rows become 0 for A, 1 for its branch, 2 for the inactive B and 3 for C with Retain
        // false.
        f.feed({acked, conditionEvent({1, 1, "A", "b"}), conditionEvent({1, 1, "B", nullptr, true, false}),
                conditionEvent({1, 1, "C", nullptr, false})});
        // An empty name stands for no brush set, which keeps "no colour" apart from a real one
        // such as black.
        const auto brushName = [&](int row, int role) {
            const QVariant value = f.model.data(f.model.index(row, 5), role);
            return value.isValid() ? value.value<QBrush>().color().name() : QString();
        };
        QCOMPARE(brushName(0, Qt::ForegroundRole), QColor(Qt::red).name());    // active, retained
        QCOMPARE(brushName(0, Qt::BackgroundRole), QString());
        QCOMPARE(brushName(1, Qt::BackgroundRole), QColor(QStringLiteral("lightgrey")).name()); // branch
        QCOMPARE(brushName(2, Qt::ForegroundRole), QString());                   // inactive, retained
        QCOMPARE(brushName(3, Qt::ForegroundRole), QColor(QStringLiteral("grey")).name()); // Retain false
        f.model.setRowSelected(1, true);
        // Row 1 is the branch that was light grey above, so this also shows that selection takes
        // precedence over the branch colour.
        QCOMPARE(f.model.data(f.model.index(1, 5), Qt::BackgroundRole).value<QBrush>(),
                 QApplication::palette().brush(QPalette::Current, QPalette::Highlight));

        // A null QIcon has cache key 0, so this demands a real icon and not merely a valid
        // variant.
        QVERIFY(f.model.data(f.model.index(0, 0), Qt::DecorationRole).value<QIcon>().cacheKey() != 0);
        QVERIFY(f.model.data(f.model.index(0, 1), Qt::DecorationRole).isValid()); // "false" converts
        QVERIFY(!f.model.data(f.model.index(2, 0), Qt::DecorationRole).isValid()); // no AckedState
        QCOMPARE(f.model.data(f.model.index(0, 7)).toString(), QStringLiteral("A"));
        // Columns run from 0 to 8, so 9 is the first one outside.
        QVERIFY(!f.model.headerData(9, Qt::Horizontal).isValid());
        QVERIFY(!f.model.headerData(0, Qt::Vertical).isValid());
        QCOMPARE(f.model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Acknowledged State"));
        QVERIFY(!f.model.index(0, 9).isValid());

        // With UTC timestamps the Time column shows ISO 8601 text.
        kestrova::test::TestAppInterface utcApp;
        // The setting goes into a separate interface, so the shared one keeps its defaults.
        utcApp.m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), true);
        QzenAlarmModel utc(&utcApp, false);
        QzenEvent timed = conditionEvent({});
        UaVariant time;
        time.assignDateTime(UaDateTime(UaDateTime::Year2000));
        put(timed, QStringLiteral("Time"), time);
        utc.sltNewEvents({timed});
        QCOMPARE(utc.data(utc.index(0, 2)).toString(), QStringLiteral("2000-01-01T00:00:00.000Z"));
        // A row past the end yields an all-ones server id and a null NodeId, so callers can tell
        // it from a real row.
        QCOMPARE(f.model.projectServerId(99), 0xFFFFFFFFu);
        QVERIFY(f.model.conditionId(99).isNullValue());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// below, after the complete class.
KESTROVA_GUI_TEST_MAIN(AlarmModelTest)
#include "alarmmodel_test.moc"
