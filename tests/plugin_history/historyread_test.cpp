// Raw history reads against the test server's stored histories: paging along continuation
// points, the limit of continuation calls and cancel (both release what is open on the server),
// curve samples, value tables, bounds without data; the trend item model's checks, palette and
// namespace handling; the value table model's texts and colours.
#include "guitest.h"
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenhistoryread.h>
#include <qzennonnumericmodel.h>
#include <qzentrenditemmodel.h>

#include <app/qzennodedragdata.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uabase/uavariant.h>

#include <QAbstractItemModelTester>
#include <QColor>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;

namespace {

// The samples that the tests expect start here: value k of History.Double is stamped kT0 + k *
// 1000, so its 20 values end 19 seconds later.
const qint64 kT0 = 1767225600000LL; // 2026-01-01T00:00:00Z in ms since 1970

// UaDateTime counts 100 ns ticks from 1601-01-01 UTC, so one millisecond is 10000 ticks and the
// added constant is the distance from 1601 to 1970. For kT0 that gives 17672256000000000 +
// 116444736000000000 = 134116992000000000.
UaDateTime at(qint64 msSince1970)
{
    return UaDateTime(OpcUa_Int64(msSince1970 * 10000 + 116444736000000000LL));
}

// Stands in for the application: it hands out sessions by server id, counts the calls that mark
// the project as modified, and lets a test look for a log line by its exact text.
class HistoryAppInterface : public TestAppInterface
{
public:
    // An id without an entry gives a null session, which is how the tests reach the refusal of an
    // unknown server.
    UaSession* session(unsigned int id) const override { return m_sessions.value(id, nullptr); }
    QString nodeDisplayName(unsigned int, const UaNodeId& nodeId, bool) const override
    {
        return QString::fromUtf8(nodeId.identifierText().utf8Text());
    }
    void setProjectModified() override { ++modified; }
    bool has(const QString& text) const
    {
        for (const LogLine& line : lines())
            if (line.text == text)
                return true;
        return false;
    }
    int modified = 0;
    // The pointers are borrowed. A test that inserts a session of its own must take it out again
    // before that session goes out of scope.
    QMap<unsigned int, UaSession*> m_sessions;
};

} // namespace

// One server and one connected session serve all test functions, while the application interface
// is new for each of them. Logs and the modified count therefore start empty in every test, but
// whatever a test leaves open in the session on the server is still there for the next one.
class HistoryReadTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    // Created in init() and deleted in cleanup(), so it exists before a test builds its first
    // model and outlives the models that are local to the test.
    HistoryAppInterface* m_app = nullptr;

    static UaNodeId node(const char* id) { return UaNodeId(UaString(id), 1); }

    // Builds a request over the first 60 seconds from kT0, which covers all 20 one-second samples.
    // The keys are the positions in ids, matching the way the tests index result.nodes. A perNode
    // of 0 sets no page size, and a maxNext of 0 sets no limit on continuation calls.
    QzenHistoryReadRequest request(const QList<const char*>& ids, quint32 perNode, int maxNext = 0)
    {
        QzenHistoryReadRequest r;
        r.serverId = 0;
        for (int i = 0; i < ids.size(); i++)
        {
            r.keys.append(i);
            r.nodeIds.append(node(ids[i]));
        }
        r.start = at(kT0);
        r.end = at(kT0 + 60000);
        r.numValuesPerNode = perNode;
        r.maxNextCalls = maxNext;
        return r;
    }

    // The cancel flag is fixed before the read starts. Even when it is already set, the first page
    // is still read and kept; the cancel row of limitAndCancelReleaseTheOpenPoints counts on that
    // with one call and two values per node.
    QzenHistoryReadResult read(const QzenHistoryReadRequest& r, bool cancelled = false)
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        std::atomic_bool cancel{cancelled};
        return qzenReadServerHistory(m_session.get(), r, cancel);
    }

    // Asks the server itself how many continuation points it still holds, through a variable that
    // the test extension offers. This checks a release from the server's side instead of relying
    // on the released flag in the result.
    quint32 openContinuationPoints()
    {
        ServiceCallsOnGuiThreadAllowed allowed;
        ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node("History.OpenContinuationPoints").copyOut(&ids[0].NodeId);
        // Attribute 13 is Value in OPC UA.
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        // A failed read must not look like "none open", so it returns a number that no test
        // expects and the comparison with 0 fails.
        if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return 9999;
        return values[0].Value.Value.UInt32;
    }

    bool hasMessage(const QzenHistoryReadResult& result, const QString& prefix)
    {
        for (const QzenHistoryMessage& m : result.messages)
            if (m.text.startsWith(prefix))
                return true;
        return false;
    }

private slots:
    // The stack has to be initialised before the first session is made, and the server has to run
    // before its endpoint can be used. The QVERIFY2 on the server shows the start error as the
    // reason of the failure.
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/server/history_nodes.js",
                                         "--extension", KESTROVA_SOURCE_DIR + "/tests/server/hostile_nodes.js",
                                         "--extension", KESTROVA_SOURCE_DIR + "/tests/plugin_history/nosource_history.js"},
                                        &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        QVERIFY(connectPlainSession(*m_session, m_server->endpointUrl(), "historyread").isGood());
    }

    void init()
    {
        m_app = new HistoryAppInterface;
        m_app->addServer(0, QStringLiteral("First"));
        m_app->m_sessions.insert(0, m_session.get());
    }

    void cleanup() { delete m_app; }

    // The session goes first, while the server it is connected to is still running.
    void cleanupTestCase()
    {
        m_session.reset();
        m_server.reset();
    }

    void pagesAreFollowedAndSamplesAreTheGoodValues()
    {
        const QzenHistoryReadResult result = read(request({"History.Double"}, 3));
        QVERIFY(result.good);
        // Six full pages make 18 values and the seventh call brings the last two. The first read
        // counts as a call, so this is one read and six continuations.
        QCOMPARE(result.readCalls, 7); // 20 values, 3 a page
        // A read that reaches the end has no continuation point left, so there is nothing to
        // release.
        QVERIFY(!result.released);
        const QzenHistoryNodeData& data = result.nodes[0];
        QCOMPARE(data.kind, QzenHistoryNodeData::Numeric);
        // The total counts every value received, Bad ones included: 20 here, against the 18 points
        // built below without samples 5 and 12.
        QCOMPARE(data.total, quint64(20));
        std::vector<double> x, y;
        for (int k = 0; k < 20; k++)
        {
            if (k == 5 || k == 12)
                continue; // Bad values never become points
            x.push_back(double(kT0 + k * 1000));
            y.push_back(k + 0.25);
        }
        QCOMPARE(data.x, x);
        QCOMPARE(data.y, y);
        QCOMPARE(openContinuationPoints(), 0u);
    }

    // A Good value without a source timestamp has no place on the time axis: it is no point (placed
    // at the null time it stretched the axis over four centuries), the others are.
    void valuesWithoutASourceTimestampAreNoPoints()
    {
        const QzenHistoryReadResult result = read(request({"History.NoSource"}, 0));
        QVERIFY(result.good);
        const QzenHistoryNodeData& data = result.nodes[0];
        QCOMPARE(data.kind, QzenHistoryNodeData::Numeric);
        // The value without a source timestamp still counts in the total; it is missing only from
        // the points.
        QCOMPARE(data.total, quint64(4));
        QCOMPARE(data.x, (std::vector<double>{double(kT0 + 1000), double(kT0 + 2000), double(kT0 + 3000)}));
        QCOMPARE(data.y, (std::vector<double>{1, 2, 3}));
    }

    // The limit counts continuation calls, not the first read: 3 allowed continuations make 4
    // calls, and at 2 values a page each node ends with 8. The cancelled read stops after its
    // first call with 2 values per node.
    void limitAndCancelReleaseTheOpenPoints_data()
    {
        QTest::addColumn<int>("maxNext");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<int>("calls");
        QTest::addColumn<QString>("message");
        QTest::newRow("limit") << 3 << false << 4
                               << "Server returned more ContinuationPoints than accepted by setting "
                                  "'HistoryPlugin.MaxHistoryNextCalls'. Releasing current ContinuationPoints.";
        QTest::newRow("cancel") << 0 << true << 1 << "HistoryRead was cancelled. Releasing current ContinuationPoints.";
    }

    // Stopping short is no error: the result stays good, keeps the pages read so far and says
    // through a message why it ended. The count on the server must then be back at 0 for both
    // nodes.
    void limitAndCancelReleaseTheOpenPoints()
    {
        QFETCH(int, maxNext);
        QFETCH(bool, cancel);
        QFETCH(int, calls);
        QFETCH(QString, message);
        // Two nodes page along together; Double and Int32 hold 20 values each.
        const QzenHistoryReadResult result = read(request({"History.Double", "History.Int32"}, 2, maxNext), cancel);
        QCOMPARE(result.readCalls, calls);
        QVERIFY(result.released);
        QVERIFY(result.good);
        QVERIFY(hasMessage(result, message));
        QCOMPARE(result.nodes[0].total, quint64(2 * calls));
        QCOMPARE(result.nodes[1].total, quint64(2 * calls));
        QCOMPARE(openContinuationPoints(), 0u);
    }

    // Against a server keeping 3 history continuation points per session, every way of stopping
    // short is taken more often than that; a full read still gets its values.
    void stoppingShortUnderTheServerLimit()
    {
        // This test calls qzenReadServerHistory directly and not through read(), so it needs the
        // guard itself, for its whole length.
        ServiceCallsOnGuiThreadAllowed allowed;
        std::string error;
        auto server = TestServer::start({"--max-history-continuation-points", "3", "--extension",
                                            KESTROVA_SOURCE_DIR + "/tests/server/history_nodes.js"},
            &error);
        QVERIFY2(server, error.c_str());
        // Declared after the server, so it is destroyed before it.
        UaSession session;
        QVERIFY(connectPlainSession(session, server->endpointUrl(), "historyread-limit").isGood());
        struct Case {
            const char* name;
            int maxNext;
            bool firstPageOnly;
            bool cancel;
        };
        // Each read opens one point for each of its two nodes. If a round left its points open,
        // the second round would already need 4 where the server keeps 3. Four rounds of each of
        // the three cases make 12 reads that all have to give their points back.
        const Case cases[] = {{"first page", 0, true, false}, {"limit", 1, false, false}, {"cancel", 0, false, true}};
        for (const Case& c : cases) {
            for (int round = 0; round < 4; ++round) {
                QzenHistoryReadRequest r = request({"History.Double", "History.Int32"}, 2, c.maxNext);
                r.firstPageOnly = c.firstPageOnly;
                std::atomic_bool cancel{c.cancel};
                const QzenHistoryReadResult result = qzenReadServerHistory(&session, r, cancel);
                QVERIFY2(result.released, c.name);
                QVERIFY2(result.nodes[0].total > 0 && result.nodes[1].total > 0, c.name);
            }
        }
        // A full read after all the shortened ones needs a continuation point for six further
        // pages, so it reaches 20 values only if the server still has room for one.
        std::atomic_bool cancel{false};
        const QzenHistoryReadResult full = qzenReadServerHistory(&session, request({"History.Double"}, 3), cancel);
        QVERIFY(full.good);
        QCOMPARE(full.nodes[0].total, quint64(20));
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }

    // The nodes end at different times. Boolean's 10 values are complete after three pages (4, 4,
    // 2), while Double needs five, so the later calls must go on with Double alone and leave
    // Boolean's total as it is. Booleans are numeric and become 0 and 1 on the value axis.
    void noLimitReadsToTheEnd()
    {
        const QzenHistoryReadResult result = read(request({"History.Double", "History.Boolean"}, 4, 0));
        QCOMPARE(result.readCalls, 5);
        QCOMPARE(result.nodes[0].total, quint64(20));
        QCOMPARE(result.nodes[1].total, quint64(10));
        QCOMPARE(result.nodes[1].kind, QzenHistoryNodeData::Numeric);
        QCOMPARE(result.nodes[1].y, std::vector<double>({0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
    }

    // Without a limit of calls ("HistoryPlugin.MaxHistoryNextCalls" 0) a server whose continuation
    // points never end is given up by itself, well before a cancel 60 s later would stop it.
    void endlessContinuationPointsEndWithoutCancel_data()
    {
        QTest::addColumn<QString>("node");
        QTest::addColumn<int>("maxCalls");
        // 101 is the first read plus the 100 continuations without new values after which the
        // reader gives up. The bound for random points is only a loose cap, since that read is not
        // expected to stop at an exact number of calls.
        QTest::newRow("same page forever") << "Hostile.History.Endless" << 101;
        QTest::newRow("random points") << "Hostile.History.Random" << 100000;
    }

    // The read runs in its own thread so that the test can still end it after 60 seconds if it
    // does not stop by itself. The test thread touches result only after join(), so result needs
    // no lock.
    void endlessContinuationPointsEndWithoutCancel()
    {
        QFETCH(QString, node);
        QFETCH(int, maxCalls);
        // request() takes plain char pointers, so the UTF-8 bytes need a named owner that lives
        // through the call.
        const QByteArray id = node.toUtf8();
        const QzenHistoryReadRequest r = request({id.constData()}, 5, 0);
        std::atomic_bool cancel{false};
        std::atomic_bool finished{false};
        QzenHistoryReadResult result;
        std::thread reader([&] {
            result = qzenReadServerHistory(m_session.get(), r, cancel);
            finished = true;
        });
        QDeadlineTimer deadline(60000);
        while (!finished && !deadline.hasExpired())
            QThread::msleep(20);
        // Set in either case: it frees a reader that is still running and comes too late to matter
        // for one that has finished. result.cancelled then tells the two apart.
        cancel = true;
        reader.join();
        QVERIFY2(!result.cancelled, "the read ran until it was cancelled");
        QVERIFY(result.limitReached);
        QVERIFY(result.released);
        QVERIFY(result.readCalls <= maxCalls);
        QVERIFY(hasMessage(result, QStringLiteral("The server returned 100 ContinuationPoints in a row without new "
                                                  "history values. Releasing current ContinuationPoints.")));
        QVERIFY(result.nodes[0].total <= quint64(5 * maxCalls)); // at most five values a page
    }

    // Strings cannot be drawn as a curve, so the pages are kept whole and no points are made. Six
    // values at 4 a page arrive as two pages, and the model joins them into rows 0 to 5. An empty
    // list of pages clears the table, and the model tester watches the row changes of both steps.
    void stringHistoryGoesToTheValueTable()
    {
        const QzenHistoryReadResult result = read(request({"History.String"}, 4));
        const QzenHistoryNodeData& data = result.nodes[0];
        QCOMPARE(data.kind, QzenHistoryNodeData::Table);
        QVERIFY(data.x.empty());
        QzenNonNumericModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setValues(data.pagesKept);
        QCOMPARE(model.rowCount(), 6);
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("text 0"));
        QCOMPARE(model.index(5, 2).data().toString(), QStringLiteral("text 5"));
        QCOMPARE(model.index(5, 3).data().toString(), QStringLiteral("Good (0x00000000)"));
        model.setValues(std::vector<UaDataValues>());
        QCOMPARE(model.rowCount(), 0);
    }

    // The range begins 100 seconds after kT0, well past the last sample at 19 seconds. With bounds
    // asked for, an empty history still returns two values, both Bad, so a total above 0 does not
    // mean that there is data; qzenHistoryHasNoValues covers this case.
    void rangeWithoutDataGivesOnlyTheBadBounds()
    {
        QzenHistoryReadRequest r = request({"History.Empty", "History.Double"}, 0);
        r.start = at(kT0 + 100000);
        r.end = at(kT0 + 200000);
        r.returnBounds = true;
        const QzenHistoryReadResult result = read(r);
        QVERIFY(result.nodes[0].onlyBadBounds);
        QCOMPARE(result.nodes[0].total, quint64(2));
        QVERIFY(result.nodes[0].x.empty());
        QVERIFY(qzenHistoryHasNoValues(result.nodes[0]));
        // Double's last value lies before the range: a Good start bound and a Bad end bound.
        QVERIFY(!result.nodes[1].onlyBadBounds);
        QVERIFY(!qzenHistoryHasNoValues(result.nodes[1]));
        QCOMPARE(result.nodes[1].y, std::vector<double>({19.25}));
    }

    // The two top bits of a status code give its severity: 0x80340000 is Bad and shown in red,
    // 0x40000000 is Uncertain and orange, and 0 is Good and leaves the view's own colour. Texts
    // longer than 256 characters are cut there and get three dots, as the 300 letters show.
    void valueTableTextsAndColours()
    {
        UaDataValues values;
        values.allocate(3);
        const OpcUa_StatusCode codes[] = {0x80340000u, 0x40000000u, 0};
        for (OpcUa_UInt32 i = 0; i < 3; i++)
        {
            values[i].StatusCode = codes[i];
            values[i].SourceTimestamp = at(kT0);
        }
        UaVariant(UaString(QString(300, QLatin1Char('x')).toUtf8().constData())).copyOut(&values[2].Value);
        // With UTC the expected timestamp text is the same in any time zone the test runs in.
        m_app->m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), true);
        QzenNonNumericModel model;
        // The same block is passed twice, so its three values fill rows 0 to 2 and again 3 to 5.
        // Row 6 is the first one past the end.
        model.setValues(QList<const UaDataValues*>{&values, &values});
        QCOMPARE(model.rowCount(), 6);
        QVERIFY(model.index(0, 3).data().toString().endsWith(QStringLiteral("(0x80340000)")));
        QCOMPARE(model.index(0, 1).data(Qt::ForegroundRole).value<QColor>(), QColor(QStringLiteral("red")));
        QCOMPARE(model.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(QStringLiteral("orange")));
        QVERIFY(!model.index(2, 0).data(Qt::ForegroundRole).isValid());
        QCOMPARE(model.index(2, 2).data().toString(), QString(256, QLatin1Char('x')) + QStringLiteral("..."));
        QVERIFY(model.index(0, 0).data().toString().startsWith(QStringLiteral("2026-01-01T00:00:00")));
        QVERIFY(!model.index(6, 0).isValid());
        QVERIFY(!(model.flags(model.index(0, 2)) & Qt::ItemIsEditable));

        // A code with info bits, or without a name, shows its number once.
        UaDataValues coded;
        // The low 16 bits of 0x00000480 carry extra information and leave the code's name at Good,
        // with the full number in brackets. 0x81230000 has no name to show, so the number stands
        // alone and is not repeated in brackets.
        coded.allocate(2);
        coded[0].StatusCode = 0x00000480u;
        coded[1].StatusCode = 0x81230000u;
        model.setValues(QList<const UaDataValues*>{&coded});
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("Good (0x00000480)"));
        QCOMPARE(model.index(1, 3).data().toString(), QStringLiteral("0x81230000"));
    }

    // Reals read back to the same bits from their text; a null server timestamp (none asked for)
    // shows the time of the stack's epoch in local time.
    void valueTableNumbersAndNullTimestamps()
    {
        // The values are picked for their text form. 0.1f widened to double would print as
        // 0.10000000149011612, so a float has to be formatted as a float. One third needs far more
        // than six digits to read back unchanged, and 16777216 with six digits would come back as
        // 16777200.
        UaDataValues values;
        values.allocate(4);
        UaVariant real;
        real.assignFloat(0.1f);
        real.copyOut(&values[0].Value);
        UaVariant(OpcUa_Double(0.1)).copyOut(&values[1].Value);
        UaVariant(OpcUa_Double(1.0 / 3.0)).copyOut(&values[2].Value);
        real.assignFloat(16777216.0f);
        real.copyOut(&values[3].Value);
        for (OpcUa_UInt32 i = 0; i < 4; i++)
            values[i].SourceTimestamp = at(kT0);
        m_app->m_settings.insert(QStringLiteral("General.ShowUTCTimestamps"), false);
        QzenNonNumericModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setValues(QList<const UaDataValues*>{&values});
        QCOMPARE(model.index(0, 2).data().toString(), QStringLiteral("0.1"));
        QCOMPARE(model.index(1, 2).data().toString(), QStringLiteral("0.1"));
        QCOMPARE(model.index(2, 2).data().toString().toDouble(), 1.0 / 3.0);
        QCOMPARE(model.index(3, 2).data().toString().toFloat(), 16777216.0f);
        // The expected texts go through the same conversion to local time, so the test holds in
        // any time zone.
        const QString epoch = QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC)
                                  .toLocalTime()
                                  .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        QCOMPARE(model.index(0, 1).data().toString(), epoch);
        QCOMPARE(model.index(0, 0).data().toString(),
            QDateTime::fromMSecsSinceEpoch(kT0, Qt::UTC).toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
        QCOMPARE(model.index(0, 3).data().toString(), QStringLiteral("Good (0x00000000)"));
        QVERIFY(!model.index(0, 3).data(Qt::ForegroundRole).isValid());
    }

    // Two single samples stick out of a million that otherwise run from 0 to 99. Taking every
    // 1250th sample would miss both, so the reduction has to keep the lowest and highest values of
    // each stretch. The result may hold up to four points for each of the 800 asked for plus four
    // more, 3204 in all, in ascending x with both ends kept.
    void downsamplingKeepsExtremesInBoundedPoints()
    {
        std::vector<double> x, y;
        for (int i = 0; i < 1000000; i++)
        {
            x.push_back(i);
            y.push_back(i == 123457 ? 5000.0 : i == 765432 ? -5000.0 : double(i % 100));
        }
        std::vector<double> ox, oy;
        qzenDownsample(x, y, 0, 999999, 800, ox, oy);
        QVERIFY(ox.size() <= 800 * 4 + 4);
        QVERIFY(ox.size() > 800);
        QCOMPARE(*std::max_element(oy.begin(), oy.end()), 5000.0);
        QCOMPARE(*std::min_element(oy.begin(), oy.end()), -5000.0);
        QVERIFY(std::is_sorted(ox.begin(), ox.end()));
        QCOMPARE(ox.front(), 0.0);
        QCOMPARE(ox.back(), 999999.0);
        // A zoomed range keeps one point beyond each edge.
        qzenDownsample(x, y, 1000.5, 1010.5, 800, ox, oy);
        QCOMPARE(ox.front(), 1000.0);
        QCOMPARE(ox.back(), 1011.0);
    }

    // A missing historical configuration does not stop a node from being added; it is then drawn
    // sloped. Missing history access, an object and an unknown node are each refused.
    void addNodeChecksAccessAndSteppedConfiguration_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("added");
        QTest::addColumn<bool>("stepped");
        QTest::newRow("stepped") << "History.Int32" << true << true;
        QTest::newRow("sloped") << "History.Double" << true << false;
        QTest::newRow("no configuration") << "History.NoConfig" << true << false;
        QTest::newRow("no user history access") << "History.NoAccess" << false << false;
        QTest::newRow("object") << "History" << false << false;
        QTest::newRow("unknown node") << "History.Missing" << false << false;
    }

    void addNodeChecksAccessAndSteppedConfiguration()
    {
        QFETCH(QString, id);
        QFETCH(bool, added);
        QFETCH(bool, stepped);
        QzenTrendItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // addNode() answers later through addFinished, so the spy has to exist before the call.
        // The signal comes for a refusal as well, with false as its argument.
        QSignalSpy finished(&model, &QzenTrendItemModel::addFinished);
        model.addNode(0, UaNodeId(UaString(id.toUtf8().constData()), 1));
        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.at(0).at(0).toBool(), added);
        QCOMPARE(model.rowCount(), added ? 1 : 0);
        // The message must appear exactly when the node is refused, so an accepted node that logs
        // it fails here too.
        QCOMPARE(m_app->has(QStringLiteral("Added item does not support historizing.")), !added);
        if (added)
        {
            QCOMPARE(model.item(0)->stepped, stepped);
            QCOMPARE(model.item(0)->displayName, id.section(QLatin1Char('.'), 1)); // the browse name here
            QCOMPARE(model.item(0)->status, 2);
            QCOMPARE(m_app->modified, 1);
        }
        for (const TestAppInterface::LogLine& line : m_app->lines())
        {
            // Neither a missing configuration nor an object's access level is an error.
            QVERIFY2(line.level < 100 || id == QLatin1String("History.Missing"), qPrintable(line.text));
            QCOMPARE(line.source, QStringLiteral("History Plugin"));
        }
    }

    // Covers three refusals. The second add of the same node comes while the first is still being
    // checked, so the row that makes it a duplicate does not exist yet when it is called; it still
    // ends with its own addFinished. A restored duplicate is dropped, and an add for a server
    // without a session fails.
    void duplicatesAndMissingSessionsAreRefused()
    {
        QzenTrendItemModel model;
        QSignalSpy finished(&model, &QzenTrendItemModel::addFinished);
        model.addNode(0, node("History.Double"));
        model.addNode(0, node("History.Double")); // while the first check runs
        QVERIFY(finished.wait(20000));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
        QCOMPARE(model.rowCount(), 1);
        QVERIFY(m_app->has(QStringLiteral("Added item already showing in current HistoryTrendView.")));
        model.restoreItem(0, QStringLiteral("again"), node("History.Double"), QStringLiteral("red"), false);
        QCOMPARE(model.rowCount(), 1);
        model.addNode(7, node("History.Double"));
        // Checked without waiting: a missing session is refused inside addNode(), before any
        // service call.
        QVERIFY(m_app->has(QStringLiteral("Session object invalid.")));
        QCOMPARE(model.rowCount(), 1);
    }

    // A session that is not connected: both services fail, nothing is added and no colour is taken.
    void addNodeRefusedWhenTheServicesFail()
    {
        UaSession unconnected;
        m_app->m_sessions.insert(3, &unconnected);
        QzenTrendItemModel model;
        // A copy, although usedColors() returns a reference; otherwise the comparison at the end
        // would compare the map with itself.
        const QMap<QString, bool> palette = QzenTrendItemModel::usedColors();
        QSignalSpy finished(&model, &QzenTrendItemModel::addFinished);
        model.addNode(3, node("History.Double"));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(m_app->modified, 0);
        QCOMPARE(QzenTrendItemModel::usedColors(), palette);
        QStringList texts;
        // Only the first two words of each line are kept, because the rest of a failure text may
        // vary. The joined string also fixes the order: both service failures come before the
        // refusal.
        for (const TestAppInterface::LogLine& line : m_app->lines())
            texts << line.text.section(QLatin1Char(' '), 0, 1);
        QCOMPARE(texts.join(QLatin1Char('|')), QStringLiteral("Read failed|TranslateBrowsePathsToNodeIds failed|Added item"));
        m_app->m_sessions.remove(3);
    }

    // The server goes while its check runs: the add ends once, unanswered; nothing of it comes later.
    void serverRemovedWhileItsCheckRuns()
    {
        QzenTrendItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy finished(&model, &QzenTrendItemModel::addFinished);
        model.addNode(0, node("History.Double"));
        model.serverRemoved(0);
        // No event loop has run since the add, so this signal must come from serverRemoved()
        // itself. A late answer to the dropped check would raise the count to 3 or bring in a row
        // for History.Double further down.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(model.pendingChecks(), 0);
        // The next check's answer comes after any left of the first.
        model.addNode(0, node("History.Int32"));
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.count(), 2);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.item(0)->nodeId, node("History.Int32"));
    }

    // Items of servers the project no longer has all come back, also when their nodes are equal
    // (two such servers may have had the same node); a known server's duplicate is still refused.
    void restoredItemsOfMissingServersAreAllKept()
    {
        QzenTrendItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const UaNodeId same = node("History.Double");
        model.restoreItem(QzenTrendItemModel::NoServer, QStringLiteral("a"), same, QStringLiteral("red"), false);
        model.restoreItem(QzenTrendItemModel::NoServer, QStringLiteral("b"), same, QStringLiteral("blue"), true);
        model.restoreItem(0, QStringLiteral("c"), same, QStringLiteral("green"), false);
        model.restoreItem(0, QStringLiteral("d"), same, QStringLiteral("cyan"), false);
        // Four restores give three rows: "a" and "b" share a node but have no server, "c" is the
        // first on server 0, and "d" repeats it and is dropped. The empty log below shows that a
        // restore refuses without a message.
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.item(0)->displayName, QStringLiteral("a"));
        QCOMPARE(model.item(1)->displayName, QStringLiteral("b"));
        QCOMPARE(model.item(2)->displayName, QStringLiteral("c"));
        QVERIFY(m_app->lines().isEmpty());
    }

    // Data without the node format is accepted but starts no check. With two nodes, the refusal of
    // the first must not stop the second, so addFinished comes twice and one row remains.
    void droppedNodesAreCheckedOneByOne()
    {
        QzenTrendItemModel model;
        QSignalSpy finished(&model, &QzenTrendItemModel::addFinished);
        QMimeData empty;
        QVERIFY(model.dropMimeData(&empty, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(finished.count(), 0);
        QMimeData data;
        data.setData(QLatin1String(QzenNodeInformationMimeType),
            encodeNodeInformation(0, {{node("History.NoAccess"), QStringLiteral("n"), 2},
                                      {node("History.Boolean"), QStringLiteral("b"), 2}}));
        QVERIFY(model.mimeTypes().contains(QLatin1String(QzenNodeInformationMimeType)));
        QVERIFY(model.dropMimeData(&data, Qt::CopyAction, -1, -1, QModelIndex()));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.item(0)->nodeId, node("History.Boolean"));
    }

    // The table of used colours is shared by all models, so two models filled in turn draw from
    // one sequence.
    void paletteOrderRunsAcrossModels()
    {
        // This is the shared map itself, not a copy. Clearing its marks makes the result
        // independent of the tests that ran before.
        QMap<QString, bool>& colors = QzenTrendItemModel::usedColors();
        for (auto it = colors.begin(); it != colors.end(); ++it)
            it.value() = false;
        QzenTrendItemModel first;
        QzenTrendItemModel second;
        const char* ids[] = {"History.Double", "History.Int32", "History.Boolean", "History.String", "History.NoConfig"};
        QStringList got;
        for (int i = 0; i < 10; i++)
        {
            // Even steps add to the first model and odd ones to the second, while i / 2 picks the
            // node. Each model thus gets all five nodes once and none is refused as a duplicate.
            QzenTrendItemModel& model = (i % 2) ? second : first;
            QSignalSpy finished(&model, &QzenTrendItemModel::addFinished);
            model.addNode(0, node(ids[i / 2]));
            QVERIFY(finished.wait(20000));
            got.append(model.item(model.rowCount() - 1)->color);
        }
        // The nine colours are handed out in the map's key order, which is alphabetical. The tenth
        // add finds them all taken and starts again at blue.
        QCOMPARE(got, QStringList({"blue", "cyan", "darkorange", "darkslategrey", "green", "greenyellow", "magenta",
                                   "red", "yellow", "blue"}));
    }

    // With the map 2 to 5, node A moves to namespace 5. B sits in namespace 3, which has no entry,
    // so its row is removed and the signal comes once. C has the same namespace but belongs to
    // server 1 and stays.
    void namespaceRemapAndRemoval()
    {
        QzenTrendItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.restoreItem(0, QStringLiteral("a"), UaNodeId(UaString("A"), 2), QStringLiteral("purple"), false);
        model.restoreItem(0, QStringLiteral("b"), UaNodeId(UaString("B"), 3), QStringLiteral("red"), true);
        model.restoreItem(1, QStringLiteral("c"), UaNodeId(UaString("C"), 3), QStringLiteral("red"), false);
        // Restoring an item marks its colour as used, even one outside the nine that are handed
        // out to new items.
        QVERIFY(QzenTrendItemModel::usedColors().value(QStringLiteral("purple")));
        QSignalSpy removed(&model, &QzenTrendItemModel::itemsAboutToBeRemoved);
        model.sessionStatusChanged(0, 2, NamespaceMap{{2, 5}});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.item(0)->nodeId, UaNodeId(UaString("A"), 5));
        QCOMPARE(model.item(1)->nodeId, UaNodeId(UaString("C"), 3)); // other server untouched
        QCOMPARE(removed.count(), 1);
        // With this status the map is not applied: C's namespace 3 is missing from it, as B's was
        // before, yet the row and its node id stay.
        model.sessionStatusChanged(1, 4, NamespaceMap{{7, 8}});
        QCOMPARE(model.item(1)->status, 4);
        QCOMPARE(model.index(1, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
        QCOMPARE(model.item(1)->nodeId, UaNodeId(UaString("C"), 3));
        model.serverRemoved(0);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.item(0)->serverId, 1);
    }

    // Node texts come from the server (string ids): a "%1" or "%2" in them stays as it is.
    void valueCountLineKeepsTheNodeText_data()
    {
        // The rows matter because chained QString::arg calls search the text inserted before them.
        // "Tank %1" put in first would have its own %1 replaced by the count, giving "Tank 42" and
        // leaving the real place for the count unfilled.
        QTest::addColumn<QString>("nodeText");
        QTest::newRow("plain") << QStringLiteral("ns=2;s=History.Double");
        QTest::newRow("%1") << QStringLiteral("ns=2;s=Tank %1");
        QTest::newRow("%2 first") << QStringLiteral("ns=2;s=%2 level");
        QTest::newRow("%1%2") << QStringLiteral("ns=2;s=%1%2");
    }
    void valueCountLineKeepsTheNodeText()
    {
        QFETCH(QString, nodeText);
        // The expected text is joined with + and not with arg(), so it cannot suffer the same
        // replacement.
        QCOMPARE(qzenHistoryValueCountText(nodeText, 42),
            QStringLiteral("HistoryReadDataResults of node '") + nodeText + QStringLiteral("' contains 42 values"));
    }
};

// The test class is defined in a .cpp file, so the code that moc generates for its Q_OBJECT has to
// be included here, after the class.
KESTROVA_GUI_TEST_MAIN(HistoryReadTest)
#include "historyread_test.moc"
