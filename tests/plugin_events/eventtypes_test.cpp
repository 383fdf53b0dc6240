// Event type discovery against the test server: the three roots, the place of the alarm types,
// mandatory fields, enumeration definitions and the BrowseNext limit.
#include "missing_tool.h"
#include "plainsession.h"
#include "qzeneventtypes.h"
#include "testserver.h"

#include <uabase/uastacksetup.h>

#include <gtest/gtest.h>

#include <memory>
#include "testpaths.h"

namespace {

using kestrova::test::TestServer;

// Browses the event types of a live test server and checks the trees and warnings that come back.
// One server, loaded with the two scripts named here, and one session are set up for the whole
// suite, so a test that pauses the server or makes it refuse a service must undo that before its
// first fatal check. Each test browses through the fixture, which gathers trees and warnings in
// one object that frees the trees, and small helpers search the trees or flatten them for
// comparison.
std::vector<std::string> eventServerOptions()
{
    return {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js", "--extension",
            std::string(KESTROVA_SOURCE_DIR) + "/tests/plugin_performance/refusing_server.js"};
}

class EventTypeDiscovery : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The client stack has to be up before the first session is created, and teardown shuts it
        // down after the session is deleted.
        UaStackSetup::initialize();
        std::string error;
        // Ownership passes to the static pointer here, so TearDownTestSuite has to delete it.
        server = TestServer::start(eventServerOptions(), &error).release();
        if (server)
        {
            session = new UaClientSdk::UaSession;
            // Kept instead of asserted, so that SetUp can report a failed connection in each test.
            connectStatus = kestrova::test::connectPlainSession(*session, server->endpointUrl(), "eventtypes");
        }
        else
        {
            startError = error;
        }
    }
    static void TearDownTestSuite()
    {
        // The session goes first, while its server still runs. Both pointers may be null if the
        // start failed, which delete allows.
        delete session;
        session = nullptr;
        delete server;
        server = nullptr;
        UaStackSetup::cleanup();
    }
    void SetUp() override
    {
        if (!server)
        {
            KESTROVA_SKIP_MISSING_TOOL("test server not started: " << startError);
        }
        ASSERT_TRUE(connectStatus.isGood()) << connectStatus.displayText().utf8Text();
    }

    struct Browsed {
        QList<QzenEventNode*> roots;
        QStringList warnings;
        // Owns the trees, so a copy would delete them twice; browse therefore hands the object out
        // in a unique_ptr.
        ~Browsed() { qDeleteAll(roots); }
    };
    // Passing 0 references leaves the page size to the server, and -1 calls sets no limit on
    // BrowseNext. The timeout is in milliseconds.
    std::unique_ptr<Browsed> browse(int maxReferences, int maxBrowseNextCalls, int browseTimeout = 10000)
    {
        auto result = std::make_unique<Browsed>();
        QzenEventTypeBrowseSettings settings;
        settings.maxReferencesToReturn = maxReferences;
        settings.maxBrowseNextCalls = maxBrowseNextCalls;
        settings.browseTimeout = browseTimeout;
        // The callback needs a plain pointer because the unique_ptr stays with this function; the
        // object it points to outlives the browse call.
        Browsed* out = result.get();
        result->roots = browseEventTypes(session, settings, [out](int level, const QString& text) {
            // Messages below level 50 are dropped, so an empty warnings list means no message of
            // that level or above, not silence.
            if (level >= 50)
            {
                out->warnings.append(text);
            }
        });
        return result;
    }

    static inline TestServer* server = nullptr;
    static inline UaClientSdk::UaSession* session = nullptr;
    static inline UaStatus connectStatus;
    static inline std::string startError;
};

QzenEventNodeTypeTree* child(QzenEventNode* parent, const QString& name)
{
    // Passing null through lets a failed lookup surface at the caller's next check instead of
    // crashing here.
    if (!parent)
    {
        return nullptr;
    }
    for (QzenEventNode* item : parent->children)
    {
        if (item->name == name)
        {
            return static_cast<QzenEventNodeTypeTree*>(item);
        }
    }
    return nullptr;
}

// Searches the subtree for an event type of that name.
QzenEventNodeTypeTree* findType(QzenEventNode* start, const QString& name)
{
    for (QzenEventNode* item : start->children)
    {
        if (item->type == QzenEventNode::EventType)
        {
            if (item->name == name)
            {
                return static_cast<QzenEventNodeTypeTree*>(item);
            }
            // Descends depth first through event types and skips fields, so a field of the same
            // name cannot be mistaken for a type. The start item itself is not compared.
            if (QzenEventNodeTypeTree* found = findType(item, name))
            {
                return found;
            }
        }
    }
    return nullptr;
}

void flatten(const QzenEventNode* item, int depth, QStringList& out, int& widest)
{
    // Both outputs accumulate over calls, so passing the same ones for each root gives one list
    // and the largest child count of all trees. The indentation carries the depth: equal lists
    // mean equal names at equal places.
    widest = qMax(widest, int(item->children.size()));
    for (const QzenEventNode* c : item->children)
    {
        out.append(QString(depth, QLatin1Char(' ')) + c->name);
        flatten(c, depth + 1, out, widest);
    }
}

TEST_F(EventTypeDiscovery, RootsTypesAndMandatoryFields)
{
    auto browsed = browse(0, -1);
    ASSERT_EQ(browsed->roots.size(), 3);
    QzenEventNode* simple = browsed->roots.at(0);
    QzenEventNode* condition = browsed->roots.at(1);
    QzenEventNode* audit = browsed->roots.at(2);
    EXPECT_EQ(simple->name, QStringLiteral("SimpleEvents"));
    EXPECT_EQ(simple->nodeId, UaNodeId(2041, 0));
    EXPECT_EQ(condition->name, QStringLiteral("ConditionType"));
    EXPECT_EQ(audit->name, QStringLiteral("AuditEventType"));
    EXPECT_TRUE(browsed->warnings.isEmpty()) << browsed->warnings.join(QLatin1Char('\n')).toStdString();

    // AlarmConditionType sits below ConditionType through AcknowledgeableConditionType only.
    QzenEventNodeTypeTree* acknowledgeable = child(condition, QStringLiteral("AcknowledgeableConditionType"));
    ASSERT_NE(acknowledgeable, nullptr);
    QzenEventNodeTypeTree* alarm = child(acknowledgeable, QStringLiteral("AlarmConditionType"));
    ASSERT_NE(alarm, nullptr);
    // The standard derives conditions and audit events from BaseEventType, the type behind
    // SimpleEvents, so a plain walk would list them twice. They must appear under their own roots
    // alone.
    EXPECT_EQ(findType(simple, QStringLiteral("AlarmConditionType")), nullptr);
    EXPECT_EQ(findType(simple, QStringLiteral("ConditionType")), nullptr);
    EXPECT_EQ(findType(simple, QStringLiteral("AuditEventType")), nullptr);

    // Required fields are mandatory and checked; their event types show partially checked.
    for (const char* name : {"EventId", "Time", "Severity", "Message", "SourceName", "EventType"})
    {
        QzenEventNodeTypeTree* field = child(simple, QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        EXPECT_TRUE(field->mandatory) << name;
        EXPECT_EQ(field->checkState, 2) << name;
        EXPECT_FALSE(QzenEventChecks::setUserCheckState(field, 0, {})) << name;
        EXPECT_EQ(field->checkState, 2) << name;
    }
    // A standard field that is not required, as a counterpart: it is listed, but neither mandatory
    // nor checked.
    QzenEventNodeTypeTree* receiveTime = child(simple, QStringLiteral("ReceiveTime"));
    ASSERT_NE(receiveTime, nullptr);
    EXPECT_FALSE(receiveTime->mandatory);
    EXPECT_EQ(receiveTime->checkState, 0);
    QzenEventNodeTypeTree* activeState = child(alarm, QStringLiteral("ActiveState"));
    ASSERT_NE(activeState, nullptr);
    QzenEventNodeTypeTree* activeId = child(activeState, QStringLiteral("Id"));
    ASSERT_NE(activeId, nullptr);
    EXPECT_TRUE(activeState->mandatory);
    EXPECT_TRUE(activeId->mandatory);
    EXPECT_EQ(activeId->checkState, 2);
    EXPECT_EQ(browsePathText(activeId->browsePath()), QStringLiteral("ActiveState/Id"));
    // The checked mandatory fields sit beside unchecked optional ones, which makes the type
    // partial.
    EXPECT_EQ(alarm->checkState, 1);
    EXPECT_EQ(simple->children.isEmpty(), false);
    EXPECT_EQ(static_cast<QzenEventNodeTypeTree*>(simple)->checkState, 1);

    // The custom event type: own fields only, one of them an enumeration with its definition.
    QzenEventNodeTypeTree* custom = child(simple, QStringLiteral("KestrovaTestEventType"));
    ASSERT_NE(custom, nullptr);
    // Inherited fields such as Severity are not repeated below a subtype; they are found under the
    // base type.
    EXPECT_EQ(custom->children.size(), 2);
    QzenEventNodeTypeTree* sequence = child(custom, QStringLiteral("Sequence"));
    QzenEventNodeTypeTree* state = child(custom, QStringLiteral("State"));
    ASSERT_NE(sequence, nullptr);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(browsePathText(sequence->browsePath()), QStringLiteral("1:Sequence"));
    EXPECT_TRUE(sequence->enumDefinition.isEmptyDefinition());
    EXPECT_FALSE(state->enumDefinition.isEmptyDefinition());
    EXPECT_EQ(QString::fromUtf8(state->enumDefinition.findEnumValue(0).getName().utf8Text()), QStringLiteral("Running"));
    // A field's type is either an enumeration or an option set, so the second definition has to
    // stay empty.
    EXPECT_TRUE(state->optionSetDefinition.isEmptyDefinition());
}

TEST_F(EventTypeDiscovery, MaxBrowseNextCallsTable)
{
    auto full = browse(0, -1);
    QStringList reference;
    int widest = 0;
    for (QzenEventNode* root : full->roots)
    {
        flatten(root, 0, reference, widest);
    }
    // Without this the limited runs could fetch everything, and the checks for a shortened tree
    // would prove nothing.
    ASSERT_GT(widest, 6); // BaseEventType declares more fields than the limited runs can fetch

    struct Case {
        int maxBrowseNextCalls;
        int widestAllowed; // MaxReferencesToReturn 2: the first Browse and the allowed BrowseNext calls
        bool complete;
    };
    // With two references a page, a width of 6 is three pages: the first Browse and two BrowseNext
    // calls. A limit of 0 corresponds to a width of 4, and -1 to no bound in practice.
    const Case cases[] = {{-1, 1 << 30, true}, {0, 4, false}, {2, 6, false}};
    for (const Case& c : cases)
    {
        auto limited = browse(2, c.maxBrowseNextCalls);
        QStringList names;
        int limitedWidest = 0;
        for (QzenEventNode* root : limited->roots)
        {
            flatten(root, 0, names, limitedWidest);
        }
        ASSERT_EQ(limited->roots.size(), 3) << c.maxBrowseNextCalls;
        EXPECT_LE(limitedWidest, c.widestAllowed) << c.maxBrowseNextCalls;
        if (c.complete)
        {
            EXPECT_EQ(names, reference);
            EXPECT_TRUE(limited->warnings.isEmpty());
        }
        else
        {
            // The bound must be reached exactly; a browse that gave up too early would pass the
            // check above it.
            EXPECT_EQ(limitedWidest, c.widestAllowed) << c.maxBrowseNextCalls;
            EXPECT_LT(names.size(), reference.size()) << c.maxBrowseNextCalls;
            EXPECT_FALSE(limited->warnings.isEmpty()) << c.maxBrowseNextCalls;
            // The warning names the setting, so that the user knows which value shortened the
            // tree.
            EXPECT_TRUE(limited->warnings.first().contains(QStringLiteral("General.MaxBrowseNextCalls")));
        }
    }
}

// A server that does not answer: the three roots stand without types, and the log says why
// instead of leaving the user with empty trees.
TEST_F(EventTypeDiscovery, AServerThatDoesNotAnswerIsTold)
{
    server->pause();
    // The short timeout of 300 ms keeps the test quick, as the paused server lets the browse run
    // into it.
    auto browsed = browse(0, -1, 300);
    // Resumed before the first assertion, because a fatal failure leaves the test at once and
    // would hand a paused server to the next one.
    server->resume();
    ASSERT_EQ(browsed->roots.size(), 3);
    for (QzenEventNode* root : browsed->roots)
    {
        EXPECT_TRUE(root->children.isEmpty()) << root->name.toStdString();
    }
    // One warning for each root, in the order of the roots, which the loop below relies on.
    ASSERT_EQ(browsed->warnings.size(), 3) << browsed->warnings.join(QLatin1Char('\n')).toStdString();
    int i = 0;
    for (const char* root : {"SimpleEvents", "ConditionType", "AuditEventType"})
    {
        // Stops at "(Bad" so that any bad status will do; the exact code of a timeout is not part
        // of the check.
        EXPECT_TRUE(browsed->warnings.at(i).startsWith(QStringLiteral("Browsing the event types of '%1' failed (Bad")
                                                           .arg(QLatin1String(root))))
            << browsed->warnings.at(i).toStdString();
        ++i;
    }
    // Answering again, the server gives the whole trees.
    auto again = browse(0, -1);
    EXPECT_TRUE(again->warnings.isEmpty()) << again->warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(again->roots.at(1)->children.isEmpty());
}

// The server refuses every BrowseNext: the trees are as far as the first pages reached, and the log
// says that they are short.
TEST_F(EventTypeDiscovery, ARefusedBrowseNextIsTold)
{
    ASSERT_TRUE(server->command("refuse BrowseNext:1"));
    auto browsed = browse(2, -1);
    // Lifted before the trees are checked, for the same reason as the resume above.
    ASSERT_TRUE(server->command("refuse none"));
    ASSERT_EQ(browsed->roots.size(), 3);
    int widest = 0;
    QStringList names;
    for (QzenEventNode* root : browsed->roots)
    {
        flatten(root, 0, names, widest);
    }
    // Only the first page of two references can arrive when BrowseNext is refused.
    EXPECT_LE(widest, 2);
    ASSERT_FALSE(browsed->warnings.isEmpty());
    EXPECT_TRUE(browsed->warnings.first().contains(QStringLiteral("BadOutOfService")))
        << browsed->warnings.first().toStdString();
}

// Uses no fixture, so it runs without a test server; a null session gives an empty list, not three
// empty roots.
TEST(EventTypeDiscoveryOffline, NoSessionGivesNoRoots)
{
    EXPECT_TRUE(browseEventTypes(nullptr, QzenEventTypeBrowseSettings()).isEmpty());
}

} // namespace
