// Events of a hostile server (tests/server/hostile_nodes.js): a notifier selecting all 2,000 fields
// of an event type and events with a 100,000-character Message. The fields arrive in their
// selected order, the log shows the message and keeps no more rows than its maximum.
#include "liveevents_fixture.h"
#include "qzeneventmodel.h"

#include <uabase/uastacksetup.h>

using kestrova::test::LiveEventServer;
using kestrova::test::ServiceCallsOnGuiThreadAllowed;

namespace {
// The type must have exactly this many fields whose names start with F, as the test counts them
// while checking them. The last one, F2000, is also named in full further down.
constexpr int FieldCount = 2000;
constexpr int MessageLength = 100000;
constexpr int MaxLogRows = 3;
} // namespace

class HostileEventsTest : public QObject
{
    Q_OBJECT
public:
    // Only the hostile type's events (the server may raise others meanwhile).
    void receive(const QList<QzenEvent>& events)
    {
        // Runs for each batch that live delivers. An event without a usable F1 reads as 0xFFFFFFFF
        // in uintField, so it fails the comparison with 1 and is left out.
        for (const QzenEvent& event : events)
        {
            if (uintField(event, QStringLiteral("1:F1")) == 1u)
            {
                received.append(event);
            }
        }
    }

    QList<QzenEvent> received;

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }

    void manyFieldsAndLongMessage()
    {
        LiveEventServer live;
        std::string error;
        QVERIFY2(live.start(1, {"hostile_nodes.js"}, this, &HostileEventsTest::receive, &error), error.c_str());

        // The user checks every field of the hostile type besides the usual ones.
        QzenEventNodeTypeTree* type = findType(live.notifier->children, QStringLiteral("HostileEventType"));
        QVERIFY(type);
        // Taken before any box is checked, so the later count can be split into the usual fields
        // plus the 2,000 new ones.
        const int usual = live.notifier->selectedPaths.size();
        int checked = 0;
        for (QzenEventNode* child : type->children)
        {
            auto* field = static_cast<QzenEventNodeTypeTree*>(child);
            // Children can be subtypes as well as fields, and fields with other names stay as they
            // are.
            if (field->isField() && field->name.startsWith(QLatin1Char('F')))
            {
                field->checkState = Qt::Checked;
                ++checked;
            }
        }
        QCOMPARE(checked, FieldCount);
        {
            // The inner braces end this object's life right after modifyItems, so the rest of the
            // test runs without it.
            ServiceCallsOnGuiThreadAllowed direct;
            QVector<OpcUa_StatusCode> results;
            QVERIFY(live.subscription->modifyItems({live.notifier.get()}, QzenEventItemSettings(), &results).isGood());
            QVERIFY(OpcUa_IsGood(results.value(0)));
        }
        const int selected = live.notifier->selectedPaths.size();
        QCOMPARE(selected, usual + FieldCount);
        // Each selected path must yield one select clause, with none dropped or merged at this
        // size.
        QCOMPARE(buildEventFilter(live.notifier->selectedPaths).selectClauses().length(), OpcUa_UInt32(selected));

        kestrova::test::SessionAppInterface app;
        app.m_settings.insert(QStringLiteral("EventsPlugin.MaxEventLogEntries"), MaxLogRows);
        QzenEventModel model(&app, false);
        // Events that came in earlier would upset the exact count awaited below.
        received.clear();
        // Five events against a limit of three, so the log has to give up two rows.
        for (int i = 0; i < MaxLogRows + 2; ++i)
        {
            QVERIFY(raise(live.session.get()).isGood());
        }
        // Keeps the event loop running while it waits, for up to 30 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), MaxLogRows + 2, 30000);
        model.sltNewEvents(received);

        const QzenEvent& event = received.first();
        QCOMPARE(event.fields.size(), selected);
        // F1 holds 1 and F2000 holds 2000, so a shift in the order of values would show here.
        QCOMPARE(uintField(event, QStringLiteral("1:F2000")), 2000u);
        QCOMPARE(model.rowCount(), MaxLogRows);
        const QString message = model.data(model.index(0, 6)).toString();
        QCOMPARE(message.size(), MessageLength);
        QVERIFY(message.startsWith(QStringLiteral("xxxx")));
    }

private:
    static OpcUa_UInt32 uintField(const QzenEvent& event, const QString& path)
    {
        // The fallback differs from both values the test looks for, 1 and 2000, so a failed
        // conversion can't pass as a match.
        OpcUa_UInt32 value = 0;
        return OpcUa_IsGood(event.fields.value(path).value.convertToUInt32(value)) ? value : 0xFFFFFFFFu;
    }

    // Searches depth first and returns the first type with this name, or null if the tree has
    // none. A field of the same name is passed over, but its children are still searched.
    static QzenEventNodeTypeTree* findType(const QList<QzenEventNode*>& nodes, const QString& name)
    {
        for (QzenEventNode* node : nodes)
        {
            auto* item = static_cast<QzenEventNodeTypeTree*>(node);
            if (!item->isField() && item->name == name)
            {
                return item;
            }
            if (QzenEventNodeTypeTree* found = findType(item->children, name))
            {
                return found;
            }
        }
        return nullptr;
    }

    static UaStatus raise(UaClientSdk::UaSession* session)
    {
        ServiceCallsOnGuiThreadAllowed direct; // the test's own call, not the view's
        UaClientSdk::MethodCallInput input;
        input.objectId = UaNodeId(UaString("Hostile.Events"), 1);
        input.methodId = UaNodeId(UaString("Hostile.Events.Raise"), 1);
        UaClientSdk::MethodCallOutput output;
        UaClientSdk::ServiceSettings settings;
        settings.CallTimeout = 10000;
        const UaStatus status = session->call(settings, input, output);
        // The method's own status counts only once the service call itself has succeeded;
        // otherwise the call's error is returned.
        return status.isGood() ? output.status : status;
    }
};

KESTROVA_GUI_TEST_MAIN(HostileEventsTest)
#include "hostileevents_test.moc"
