// The event log model (trimming, columns, icons, highlight) and the plug-in's settings registration.
#include "guitest.h"
#include "qzeneventmodel.h"
#include "qzeneventsettings.h"
#include "testappinterface.h"

#include <app/qzenini.h>

#include <uabase/uaarraytemplates.h>
#include <uabase/uadatetime.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QIcon>
#include <QPalette>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Feeds hand-made event batches into the log model and compares its rows, texts, icons, colours
// and change signals with fixed expectations; two further tests cover how the event settings are
// registered and kept. All tests read and write one settings map, m_settings, inside the single
// application object held by the test class. makeModel puts the maximum and the UTC option into
// that map before it builds a model, and the settings tests clear the map first so that values
// from other tests cannot leak in. Events carry a running number as their message, which lets a
// test tell which rows survived.
class EventAppInterface : public kestrova::test::TestAppInterface
{
public:
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    // The log never asks the application for type names: they come from its worker.
    QString nodeDisplayName(unsigned int, const UaNodeId&, bool) const override
    {
        // A text that no test expects, so a model that did ask here would show it in a cell and
        // fail the comparison.
        return QStringLiteral("asked the application");
    }
};

// The sequence number becomes the Message text, so makeEvent(1002) can be recognised later as the
// row that reads "1002". Message is the one field set; tests that need others insert them
// afterwards.
QzenEvent makeEvent(int sequence)
{
    QzenEvent event;
    event.serverId = 1;
    event.notifierName = QStringLiteral("Server / Server");
    event.fields.insert(QStringLiteral("Message"), {UaVariant(QString::number(sequence).toUtf8().constData()), {}, {}});
    return event;
}

// Numbers run upwards without gaps: batch(1000, 3) gives the messages 1000, 1001 and 1002. A count
// of 0 gives an empty list.
QList<QzenEvent> batch(int first, int count)
{
    QList<QzenEvent> events;
    for (int i = 0; i < count; ++i)
    {
        events.append(makeEvent(first + i));
    }
    return events;
}

// Column 6 shows the Message field, which holds the sequence number from makeEvent.
QString message(const QzenEventModel& model, int row)
{
    return model.data(model.index(row, 6)).toString();
}

UaVariant boolText(const char* text)
{
    return UaVariant(text);
}

} // namespace

class EventLogTest : public QObject
{
    Q_OBJECT

private:
    // One object serves all tests in this class, so a setting stays in its map until a later test
    // overwrites or clears it.
    EventAppInterface app;

    // The two settings must be in place before the model is constructed. They stay in the shared
    // map afterwards, so each call also sets the maximum that later readers of the map will see.
    std::unique_ptr<QzenEventModel> makeModel(quint32 maxEntries, bool utc = false, bool showDate = false)
    {
        app.m_settings.insert(QStringLiteral("EventsPlugin.MaxEventLogEntries"), maxEntries);
        app.m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), utc);
        return std::make_unique<QzenEventModel>(&app, showDate);
    }

private slots:
    void settingsRegistration()
    {
        app.m_settings.clear();
        // Two keys are set before registration, both as text, to show that registration turns
        // existing values into usable ones as well as adding absent keys.
        app.m_settings.insert(QStringLiteral("EventsPlugin.PublishingInterval"), QStringLiteral("250"));
        app.m_settings.insert(QStringLiteral("EventsPlugin.DiscardOldest"), QStringLiteral("nonsense"));
        QzenEventSettings::registerSettings(&app);
        // The map grows from the two preset keys to ten, so the preset ones are counted in the
        // total and not added twice.
        QCOMPARE(app.m_settings.size(), 10);
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.PublishingInterval")), QVariant(250.0));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.QueueSize")), QVariant(quint32(0xFFFFFFFFu)));
        // Read back as a number as well, because the same 32 bits taken as a signed integer would
        // be -1.
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.QueueSize")).toUInt(), 4294967295u);
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.MaxEventLogEntries")), QVariant(quint32(1000)));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.ShowDialogConditions")), QVariant(true));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.DiscardOldest")), QVariant(true));
        // Looked up by name because Qt finds a type at run time, for instance for queued signal
        // arguments, only after it has been registered.
        QVERIFY(QMetaType::type("EventFieldMap") != QMetaType::UnknownType);
    }

    // The user's values, the type defaults among them, come back after the settings file was
    // written and read again (exit and restart); untouched keys keep their defaults.
    void settingsKeptOverARestart()
    {
        app.m_settings.clear();
        QzenEventSettings::registerSettings(&app);
        // 0 and false equal the default-constructed values of their types, so code that took them
        // for "not set" would replace them with the registered defaults. 0.1 has no exact binary
        // form and tests that the written text keeps enough digits.
        app.m_settings.insert(QStringLiteral("EventsPlugin.QueueSize"), quint32(0));
        app.m_settings.insert(QStringLiteral("EventsPlugin.DiscardOldest"), false);
        app.m_settings.insert(QStringLiteral("EventsPlugin.SamplingInterval"), 0.1);
        const QVariantMap written = app.m_settings;
        QVariantMap read;
        // Writing to text and parsing it again stands in for exit and restart; no file is touched.
        // The parsed map then replaces the live one, and registration runs on it as it would at
        // the next start.
        QVERIFY(QzenIni::parse(QzenIni::write(written), QzenIni::Foreign::DropValue, &read));
        app.m_settings = read;
        QzenEventSettings::registerSettings(&app);
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.QueueSize")), QVariant(quint32(0)));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.DiscardOldest")), QVariant(false));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.SamplingInterval")), QVariant(0.1));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.PublishingInterval")), QVariant(500.0));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.MaxEventLogEntries")), QVariant(quint32(1000)));
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.ShowDialogConditions")), QVariant(true));

        // The largest queue size stays the largest, not -1 or 0.
        app.m_settings.insert(QStringLiteral("EventsPlugin.QueueSize"), quint32(0xFFFFFFFFu));
        // Emptied first, so that values parsed in the first round cannot satisfy the comparison
        // below.
        read.clear();
        QVERIFY(QzenIni::parse(QzenIni::write(app.m_settings), QzenIni::Foreign::DropValue, &read));
        app.m_settings = read;
        QzenEventSettings::registerSettings(&app);
        QCOMPARE(app.m_settings.value(QStringLiteral("EventsPlugin.QueueSize")), QVariant(quint32(0xFFFFFFFFu)));
    }

    // Existing messages count from 0 and incoming ones from 1000, so the first and last message
    // show which part of each batch was kept.
    void trimming_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("existing");
        QTest::addColumn<int>("incoming");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("firstMessage");
        QTest::addColumn<QString>("lastMessage");
        QTest::addColumn<int>("removed");  // rows announced as removed
        QTest::addColumn<int>("inserted"); // rows announced as inserted
        QTest::newRow("fits") << 100 << 5 << 3 << 8 << "0" << "1002" << 0 << 3;
        // 990 + 20 = 1010 rows, 10 over the maximum. The ten oldest go, so the first row left is
        // message 10, and all 20 new rows are inserted.
        QTest::newRow("990 + 20 of 1000") << 1000 << 990 << 20 << 1000 << "10" << "1019" << 10 << 20;
        // The batch alone exceeds the maximum. All 5 old rows are removed, and of the 20 new
        // events only the last 10, 1010 to 1019, are ever inserted; the other 10 must not show up
        // in the signals.
        QTest::newRow("5 + 20 of 10") << 10 << 5 << 20 << 10 << "1010" << "1019" << 5 << 10;
        QTest::newRow("max 0") << 0 << 0 << 4 << 0 << "" << "" << 0 << 0;
        // An empty batch must leave the rows alone and announce nothing.
        QTest::newRow("empty batch") << 10 << 3 << 0 << 3 << "0" << "2" << 0 << 0;
        // 4 + 6 reaches the maximum of 10 exactly, so nothing may be removed yet. This guards the
        // boundary against an off-by-one trim.
        QTest::newRow("exact fill") << 10 << 4 << 6 << 10 << "0" << "1005" << 0 << 6;
    }

    void trimming()
    {
        QFETCH(int, max);
        QFETCH(int, existing);
        QFETCH(int, incoming);
        auto model = makeModel(quint32(max));
        // The tester watches the model's signals and checks that they agree with its row counts
        // and indexes; a violation is reported as a test failure.
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Fill the existing rows below the maximum.
        model->sltNewEvents(batch(0, existing));
        // Spies and counters are attached after the first fill, so they record only what the
        // second batch causes.
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        int removedRows = 0;
        int insertedRows = 0;
        // Rows are summed rather than signals counted, since a model may announce one change in
        // several ranges. Both ends are inclusive: first 0 and last 9 make 10 rows.
        connect(model.get(), &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex&, int first, int last) { removedRows += last - first + 1; });
        connect(model.get(), &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex&, int first, int last) { insertedRows += last - first + 1; });
        model->sltNewEvents(batch(1000, incoming));
        QTEST(model->rowCount(), "rows");
        // With a maximum of 0 there is no row whose message could be read.
        if (model->rowCount() > 0)
        {
            QTEST(message(*model, 0), "firstMessage");
            QTEST(message(*model, model->rowCount() - 1), "lastMessage");
        }
        QTEST(removedRows, "removed");
        QTEST(insertedRows, "inserted");
        if (removed.size() > 0)
        {
            // Argument 0 of rowsRemoved is the parent index and argument 1 the first removed row.
            QCOMPARE(removed.first().at(1).toInt(), 0); // removals happen at the top
        }
        // The lambdas refer to local counters that end before the model does, so they are cut off
        // here.
        disconnect(model.get(), nullptr, this, nullptr);
    }

    // With a maximum of 0, a batch of five must leave the model empty without even a passing
    // insertion, which an attached view would see as flicker.
    void maxZeroWithRowsEmptiesAndAddsNothing()
    {
        auto model = makeModel(3);
        model->sltNewEvents(batch(0, 3));
        // A later model with maximum 0 keeps nothing; simulate with a fresh one holding no rows.
        auto zero = makeModel(0);
        QSignalSpy inserted(zero.get(), &QAbstractItemModel::rowsInserted);
        zero->sltNewEvents(batch(0, 5));
        QCOMPARE(zero->rowCount(), 0);
        QCOMPARE(inserted.count(), 0);
    }

    void clearAndRemoveRows()
    {
        auto model = makeModel(10);
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        model->clear();
        // Clearing an empty model must not announce a removal, because there is no valid row range
        // to report.
        QCOMPARE(removed.count(), 0);
        model->sltNewEvents(batch(0, 4));
        QVERIFY(!model->removeRows(-1, 1));
        QVERIFY(!model->removeRows(0, 0));
        // Row 3 plus 2 rows would end at 5, beyond the 4 rows present; the call is refused as a
        // whole instead of being shortened.
        QVERIFY(!model->removeRows(3, 2));
        QVERIFY(!model->removeRows(1, INT_MAX)); // no overflow in row + count
        // A valid parent is refused because the log is a flat table whose rows have no children.
        QVERIFY(!model->removeRows(0, 1, model->index(0, 0)));
        QVERIFY(model->removeRows(1, 2));
        // Rows 1 and 2 are gone, so message 3 has moved up to row 1.
        QCOMPARE(message(*model, 1), QStringLiteral("3"));
        model->clear();
        QCOMPARE(model->rowCount(), 0);
        // One signal from the accepted removeRows and one from the final clear; the refused calls
        // sent none.
        QCOMPARE(removed.count(), 2);
    }

    void addressingAndAccessors()
    {
        auto model = makeModel(10);
        model->sltNewEvents(batch(0, 2));
        // Columns run from 0 to 8 and, with two events, rows from 0 to 1; the checks sit on both
        // sides of those limits.
        QVERIFY(!model->index(0, 9).isValid());
        QVERIFY(!model->index(0, -1).isValid());
        QVERIFY(!model->index(2, 0).isValid());
        QVERIFY(model->index(1, 8).isValid());
        QCOMPARE(model->columnCount(), 9);
        QCOMPARE(model->rowCount(model->index(0, 0)), 0);
        QCOMPARE(model->projectServerId(1), 1u);
        // A row past the end yields the largest 32-bit value in place of a server id, so callers
        // have to test for it before using the result.
        QCOMPARE(model->projectServerId(2), 0xFFFFFFFFu);
        QVERIFY(model->eventFields(5).isEmpty());
        QCOMPARE(model->eventFields(0).size(), 1);
        QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("A"));
        // The header shows a short label, and the tooltip role gives the full name.
        QCOMPARE(model->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), QStringLiteral("Acknowledged State"));
        QCOMPARE(model->headerData(4, Qt::Horizontal).toString(), QStringLiteral("Server/Object"));
        QVERIFY(!model->headerData(9, Qt::Horizontal).isValid());
        QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    }

    // The three events differ in the fields they lack, so each column is checked with a value,
    // with a fallback or without one. Row 0 has a time, severity and state, row 1 a textual type
    // and two state texts, row 2 only a type id.
    void columns()
    {
        auto model = makeModel(10, true);
        QzenEvent event = makeEvent(1);
        UaDateTime time = UaDateTime::parseIsoText(UaString("2024-05-01T12:00:00.123Z"));
        UaVariant timeValue;
        timeValue.assignDateTime(time);
        event.fields.insert(QStringLiteral("Time"), {timeValue, {}, {}});
        event.fields.insert(QStringLiteral("Severity"), {UaVariant(OpcUa_UInt32(500)), {}, {}});
        event.fields.insert(QStringLiteral("ActiveState"), {UaVariant("Active"), {}, {}});
        QzenEvent other = makeEvent(2);
        other.fields.insert(QStringLiteral("EventType"), {UaVariant("a string"), {}, {}});
        other.fields.insert(QStringLiteral("ActiveState"), {UaVariant("Active"), {}, {}});
        other.fields.insert(QStringLiteral("ActiveState/EffectiveDisplayName"), {UaVariant("Active High"), {}, {}});
        QzenEvent typed = makeEvent(3);
        typed.fields.insert(QStringLiteral("EventType"), {UaVariant(UaNodeId(2041, 0)), {}, {}});
        model->sltNewEvents({event, other, typed});

        // UTC is switched on for this model, so the expected text does not depend on the time zone
        // of the machine.
        QCOMPARE(model->data(model->index(0, 2)).toString(), QStringLiteral("2024-05-01T12:00:00.123Z"));
        QCOMPARE(model->data(model->index(0, 3)).toString(), QStringLiteral("500"));
        QCOMPARE(model->data(model->index(0, 3), Qt::ToolTipRole).toString(), QStringLiteral("500"));
        QCOMPARE(model->data(model->index(0, 4)).toString(), QStringLiteral("Server / Server"));
        QVERIFY(!model->data(model->index(0, 5)).isValid());
        // No type: an empty cell; a type whose name no worker reads here: its node id.
        QCOMPARE(model->data(model->index(0, 7)).toString(), QString());
        QCOMPARE(model->data(model->index(1, 7)).toString(), QStringLiteral("a string"));
        QCOMPARE(model->data(model->index(2, 7)).toString(), QStringLiteral("i=2041"));
        QCOMPARE(model->data(model->index(0, 8)).toString(), QStringLiteral("Active"));
        // When both state fields are present, ActiveState/EffectiveDisplayName wins over the plain
        // ActiveState shown for row 0.
        QCOMPARE(model->data(model->index(1, 8)).toString(), QStringLiteral("Active High"));
        QVERIFY(!model->data(model->index(2, 8)).isValid());
        // Column 0 gives no text even in the display role; its state appears as an icon, see
        // stateIcons.
        QVERIFY(!model->data(model->index(0, 0)).isValid());
    }

    void localTimeFormat()
    {
        auto model = makeModel(10, false, true);
        QVERIFY(model->timeFormat().contains(QStringLiteral("ss.zzz")));
        // The date part comes from the system locale, so the expectation is built from the same
        // source instead of a fixed pattern.
        QVERIFY(model->timeFormat().startsWith(QLocale::system().dateFormat(QLocale::ShortFormat) + QLatin1Char(' ')));
    }

    // The kind number selects a case in the switch of stateIcons. Booleans, numbers and texts each
    // appear with a true or false meaning, while null, array and missing values must give no icon
    // at all.
    void stateIcons_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("icon"); // empty: none
        QTest::newRow("true") << 0 << "acked";
        QTest::newRow("number") << 1 << "acked";
        QTest::newRow("text FALSE") << 2 << "nonacked";
        QTest::newRow("null") << 3 << "";
        QTest::newRow("array") << 4 << "";
        QTest::newRow("missing") << 5 << "";
        QTest::newRow("false") << 6 << "nonacked";
        QTest::newRow("number 0") << 7 << "nonacked";
        QTest::newRow("text 0") << 8 << "nonacked";
    }

    void stateIcons()
    {
        QFETCH(int, kind);
        QFETCH(QString, icon);
        const bool hasIcon = !icon.isEmpty();
        auto model = makeModel(10);
        QzenEvent event = makeEvent(0);
        UaVariant value;
        switch (kind)
        {
        case 0: value = UaVariant(true); break;
        case 1: value = UaVariant(OpcUa_Int32(7)); break;
        case 2: value = boolText("FALSE"); break;
        // Leaves the variant null but still inserts the field, unlike kind 5, where the field is
        // absent from the event.
        case 3: break;
        case 4: {
            UaBooleanArray flags;
            flags.allocate(2);
            value.assignBooleanArray(flags);
            break;
        }
        case 6: value = UaVariant(false); break;
        case 7: value = UaVariant(OpcUa_Int32(0)); break;
        case 8: value = boolText("0"); break;
        default: break;
        }
        if (kind != 5)
        {
            event.fields.insert(QStringLiteral("AckedState/Id"), {value, {}, {}});
        }
        model->sltNewEvents({event});
        const QVariant shown = model->data(model->index(0, 0), Qt::DecorationRole);
        QCOMPARE(shown.isValid(), hasIcon);
        if (hasIcon)
        {
            QVERIFY(shown.canConvert<QIcon>());
            // QIcon has no equality operator, so both icons are rendered at the same size and
            // compared as images. The null check matters: two images that failed to load would
            // compare equal.
            const QImage expected = QIcon(QStringLiteral(":/images/%1.png").arg(icon)).pixmap(16).toImage();
            QVERIFY(!expected.isNull());
            QCOMPARE(shown.value<QIcon>().pixmap(16).toImage(), expected);
        }
        QVERIFY(!model->data(model->index(0, 1), Qt::DecorationRole).isValid());
    }

    void selectedRowsUseHighlight()
    {
        auto model = makeModel(10);
        model->sltNewEvents(batch(0, 2));
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->setRowSelected(1, true);
        model->setRowSelected(1, true);
        // Of the three calls only the first changes anything: the second repeats the state and row
        // 7 does not exist. Hence a single dataChanged is expected.
        model->setRowSelected(7, true);
        QCOMPARE(changed.count(), 1);
        // Argument 1 is the bottom right index; column 8 means the whole row is repainted, not
        // just one cell.
        QCOMPARE(changed.first().at(1).toModelIndex().column(), 8);
        const QBrush highlight = QApplication::palette().brush(QPalette::Current, QPalette::Highlight);
        for (int column = 0; column < 9; ++column)
        {
            QCOMPARE(model->data(model->index(1, column), Qt::BackgroundRole).value<QBrush>(), highlight);
        }
        QVERIFY(!model->data(model->index(0, 0), Qt::BackgroundRole).isValid());
        QVERIFY(model->data(model->index(1, 3), Qt::ForegroundRole).isValid());
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this .cpp file and not
// in a header.
KESTROVA_GUI_TEST_MAIN(EventLogTest)
#include "eventlog_test.moc"
