// Browse paths, check states, selections, subscription parameters and the notifiers' layout in a
// project file.
#include "eventtree_fixture.h"
#include "qzeneventsettings.h"
#include "qzeneventsubscription.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// Follows ticked tree items into a saved project and back: check states in an event-type tree are
// collected into browse paths, the paths become text in an ini file, and the text is read back and
// applied to a tree again. Several tests run a table of inputs against expected values, with paths
// built by this helper, where node class 1 stands for an Object and 2 for a Variable. The tests
// share no state, and those working on a file get a directory each. Restored notifiers belong to
// the caller, so those tests end by deleting them.
QzenBrowsePathElement el(quint16 ns, quint16 nodeClass, const char* name)
{
    return {ns, nodeClass, QString::fromLatin1(name)};
}

TEST(BrowsePath, ParseTable)
{
    struct Case {
        const char* text;
        QzenBrowsePath expected;
    };
    // Empty pieces from leading, doubled or trailing slashes vanish. A prefix that is no number,
    // or one beyond the 16-bit range such as 70000, gives namespace 0 and keeps the name; plain
    // wrapping would have given 4464. A piece with two colons still yields one element, but
    // without its name.
    const Case cases[] = {
        {"/ActiveState//Id/", {el(0, 2, "ActiveState"), el(0, 2, "Id")}},
        {"2:Speed", {el(2, 2, "Speed")}},
        {"x:Speed", {el(0, 2, "Speed")}},
        {"70000:Speed", {el(0, 2, "Speed")}},
        {"", {}},
        {"::", {el(0, 1, "")}},
        {"a:b:c", {el(0, 0, "")}},
        {"3:Id/Time", {el(3, 2, "Id"), el(0, 2, "Time")}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(parseBrowsePath(QString::fromLatin1(c.text)), c.expected) << c.text;
    }
}

TEST(BrowsePath, TextTable)
{
    EXPECT_EQ(browsePathText({el(0, 2, "ActiveState"), el(0, 2, "Id")}), QStringLiteral("ActiveState/Id"));
    // The node class leaves no trace in the text: an Object ActiveState prints just like a
    // Variable one. Namespace 0 gets no prefix, any other is written as "3:".
    EXPECT_EQ(browsePathText({el(0, 1, "ActiveState"), el(3, 2, "Id")}), QStringLiteral("ActiveState/3:Id"));
    EXPECT_EQ(browsePathText({}), QString());
    // Text and parse round-trip for named Variable paths.
    const QzenBrowsePath path{el(1, 2, "Extra"), el(0, 2, "Id")};
    // Holds because both elements are Variables: the parser gives class 2 to each element it can
    // name, so an Object path would come back with another class.
    EXPECT_EQ(parseBrowsePath(browsePathText(path)), path);
}

TEST(BrowsePath, RequiredFieldsMatchWholePaths)
{
    EXPECT_TRUE(isRequiredEventField({el(0, 2, "Time")}));
    EXPECT_TRUE(isRequiredEventField({el(0, 2, "ActiveState"), el(0, 2, "Id")}));
    EXPECT_TRUE(isRequiredEventField({el(0, 2, "DialogState"), el(0, 2, "Id")}));
    // Both names occur in required paths, but not in this combination, so matching element by
    // element would wrongly accept it.
    EXPECT_FALSE(isRequiredEventField({el(0, 2, "ActiveState"), el(0, 2, "Time")}));
    EXPECT_FALSE(isRequiredEventField({el(0, 1, "Time")})); // an Object field does not match
    // The namespace takes part in the match: a vendor's own Time in namespace 1 is not the
    // standard field.
    EXPECT_FALSE(isRequiredEventField({el(1, 2, "Time")}));
    // Pins the size of both lists, so adding or removing a required field has to be a deliberate
    // change here too.
    EXPECT_EQ(requiredEventFields().size(), 14);
    EXPECT_EQ(requiredDialogConditionFields().size(), 4);
}

TEST(CheckState, UpdateFromChildrenTable)
{
    struct Case {
        const char* what;
        int typeState;
        QList<int> fieldStates; // states of two fields below the type
        int expected;
        bool changed;
    };
    // A type has no state of its own: it is derived from its children alone. All at 2 gives 2, all
    // at 0 gives 0, any mix or a partial child gives 1, and no children gives 0 even if the type
    // was checked before. The last column is the return value, which tells whether the state
    // moved, so 0 staying 0 is false.
    const Case cases[] = {
        {"one of two checked", 0, {2, 0}, 1, true},
        {"all checked", 0, {2, 2}, 2, true},
        {"none checked", 0, {0, 0}, 0, false},
        {"partial child", 0, {1, 0}, 1, true},
        {"checked type, none checked", 2, {0, 0}, 0, true},
        {"checked type without children", 2, {}, 0, true},
    };
    for (const Case& c : cases)
    {
        QzenEventNodeTypeTree type(QzenEventNode::EventType, nullptr);
        type.checkState = c.typeState;
        for (int i = 0; i < c.fieldStates.size(); ++i)
        {
            // Names the first child A and any later one B, which keeps them distinct for the two
            // fields a row has at most.
            addField(&type, i == 0 ? "A" : "B")->checkState = c.fieldStates.at(i);
        }
        EXPECT_EQ(type.updateCheckStateFromChildren(), c.changed) << c.what;
        EXPECT_EQ(type.checkState, c.expected) << c.what;
    }
}

// A field differs from a type in that it can be selected itself, so its own check mark carries
// meaning that its sub-fields must neither clear nor fake.
TEST(CheckState, FieldRules)
{
    EventTree tree;
    // A checked field keeps its state.
    tree.active->checkState = 2;
    // Both sub-fields are unchecked here; a type in the same position would fall from 2 to 0.
    EXPECT_FALSE(tree.active->updateCheckStateFromChildren());
    EXPECT_EQ(tree.active->checkState, 2);
    // An unchecked field whose sub-fields are all checked is partial, not checked.
    tree.active->checkState = 0;
    tree.activeId->checkState = 2;
    tree.extra->checkState = 2;
    // With Id and Extra both at 2 a type would become 2. A field stops at 1, because 2 would add a
    // select clause for ActiveState that nobody asked for.
    EXPECT_TRUE(tree.active->updateCheckStateFromChildren());
    EXPECT_EQ(tree.active->checkState, 1);
}

TEST(CheckState, FieldIsCheckedEverywhereBelowItsNotifier)
{
    EventTree tree;
    // Built from the same names and type ids, so a match that reached beyond the notifier would
    // show up in it.
    EventTree other; // another notifier of the same server
    QList<QzenEventNode*> changed;
    // Severity under Alarm and Severity under Base have the same browse path and end up as one
    // select clause, so ticking one has to tick the other. The callback must hear of both items,
    // not just the one the user touched.
    ASSERT_TRUE(QzenEventChecks::setUserCheckState(tree.alarmSeverity, 2,
                                                   [&](QzenEventNode* item) { changed.append(item); }));
    EXPECT_EQ(tree.alarmSeverity->checkState, 2);
    EXPECT_EQ(tree.baseSeverity->checkState, 2);
    EXPECT_TRUE(changed.contains(tree.alarmSeverity));
    EXPECT_TRUE(changed.contains(tree.baseSeverity));
    EXPECT_EQ(other.baseSeverity->checkState, 0);
    EXPECT_EQ(other.alarmSeverity->checkState, 0);
    // Checking a field leaves its sub-fields alone; unchecking it with a checked sub-field is partial.
    QzenEventChecks::setUserCheckState(tree.active, 2, {});
    EXPECT_EQ(tree.activeId->checkState, 0);
    QzenEventChecks::setUserCheckState(tree.activeId, 2, {});
    QzenEventChecks::setUserCheckState(tree.active, 0, {});
    // The user's 0 is accepted, but Id below is still checked, so the parent is recomputed from 0
    // to 1.
    EXPECT_EQ(tree.active->checkState, 1);
}

TEST(CheckState, MandatoryFieldsRefuseTheUserAndSurviveUnchecking)
{
    EventTree tree;
    // A refusal is reported as false and leaves the state as it was. The same holds below for a
    // value outside 0 to 2.
    EXPECT_FALSE(QzenEventChecks::setUserCheckState(tree.message, 0, {}));
    EXPECT_EQ(tree.message->checkState, 2);
    EXPECT_FALSE(QzenEventChecks::setUserCheckState(tree.baseSeverity, 7, {})); // not a check state
    EXPECT_EQ(tree.baseSeverity->checkState, 0);

    // Checking a type reaches down through nested types and sub-fields, unlike checking a field,
    // which stops at the field itself.
    QzenEventChecks::setUserCheckState(tree.base, 2, {});
    for (QzenEventNodeTypeTree* item : {tree.base, tree.baseSeverity, tree.alarm, tree.active, tree.activeId, tree.extra})
    {
        EXPECT_EQ(item->checkState, 2) << item->name.toStdString();
    }
    QzenEventChecks::setUserCheckState(tree.base, 0, {});
    EXPECT_EQ(tree.message->checkState, 2);
    // Message stays at 2 because it is mandatory while its siblings drop to 0, and that mix makes
    // the type partial instead of unchecked.
    EXPECT_EQ(tree.base->checkState, 1);
    for (QzenEventNodeTypeTree* item : {tree.baseSeverity, tree.alarm, tree.alarmSeverity, tree.active, tree.extra})
    {
        EXPECT_EQ(item->checkState, 0) << item->name.toStdString();
    }
}

TEST(Selection, CollectAndApply)
{
    EventTree tree;
    // Nothing checked but the mandatory field.
    tree.message->checkState = 0;
    tree.notifier.collectSelection();
    ASSERT_EQ(tree.notifier.selectedPaths.size(), 1);
    // The collected list ends with an empty path even if no field is checked, so its size is the
    // number of distinct fields plus one.
    EXPECT_TRUE(tree.notifier.selectedPaths.first().isEmpty());
    EXPECT_TRUE(tree.notifier.enumDefinitions.isEmpty());

    // A field under two types gives one clause; its enum definition sits at its clause index.
    UaEnumDefinition severityEnum;
    UaEnumValue one;
    one.setName("One");
    severityEnum.addEnumValue(one);
    // Set on Base's Severity alone; the copy under Alarm has none. The definition must still be
    // found under the one clause both share.
    tree.baseSeverity->enumDefinition = severityEnum;
    tree.message->checkState = 2;
    // States are set by hand from here on, so no parent is recomputed and both types have to be
    // marked themselves to count as selected.
    tree.baseSeverity->checkState = 2;
    tree.alarmSeverity->checkState = 2;
    tree.extra->checkState = 2;
    tree.base->checkState = 2;
    tree.alarm->checkState = 2;
    tree.notifier.collectSelection();
    // Order follows the tree: Severity and Message of Base come first, Alarm's Severity is already
    // listed and adds nothing, then Extra. A path starts below the event type, so Alarm is not
    // part of it, and ActiveState itself gives no clause because it is unchecked.
    const QList<QzenBrowsePath> expected{{el(0, 2, "Severity")},
                                         {el(0, 2, "Message")},
                                         {el(0, 2, "ActiveState"), el(2, 2, "Extra")},
                                         {}};
    EXPECT_EQ(tree.notifier.selectedPaths, expected);
    EXPECT_EQ(tree.notifier.selectedEventTypes, (QList<UaNodeId>{UaNodeId(2041, 0), UaNodeId(2915, 0)}));
    // Index 0 is the position of Severity in selectedPaths. Decoding by clause index would label
    // the wrong column if these keys and the path order drifted apart.
    EXPECT_EQ(tree.notifier.enumDefinitions.keys(), QList<int>{0});

    // Applying the selection to a fresh copy restores the check states, with partial parents.
    QzenEventNodeMonitored copy;
    copy.setEventTypeTrees({tree.base});
    // The trees have to be in place before the selection is applied, since the paths are looked up
    // in them. Message is left out on purpose.
    copy.selectedPaths = {{el(0, 2, "Severity")}, {el(0, 2, "ActiveState"), el(2, 2, "Extra")}, {}};
    int announced = 0;
    copy.applySelection([&](QzenEventNode*) { ++announced; });
    auto* base = static_cast<QzenEventNodeTypeTree*>(copy.children.at(0));
    // Child positions follow the fixture: Severity, Message, Alarm below Base, and Severity,
    // ActiveState below Alarm.
    auto* alarm = static_cast<QzenEventNodeTypeTree*>(base->children.at(2));
    auto* active = static_cast<QzenEventNodeTypeTree*>(alarm->children.at(1));
    // Required though absent from the selection (a project written without it): checked all the same.
    EXPECT_EQ(static_cast<QzenEventNodeTypeTree*>(base->children.at(1))->checkState, 2);
    // The single Severity path checks the field under both types.
    EXPECT_EQ(static_cast<QzenEventNodeTypeTree*>(alarm->children.at(0))->checkState, 2);
    // Partial states climb from the bottom: Extra is 2 and Id is 0, so ActiveState is 1, which
    // makes Alarm 1 and then Base 1.
    EXPECT_EQ(active->checkState, 1);
    EXPECT_EQ(alarm->checkState, 1);
    EXPECT_EQ(base->checkState, 1);
    EXPECT_GT(announced, 0);
}

// A selected Object field (a state machine) survives the text form of a saved project, which
// carries no node class: it is checked again and keeps its class for the select clause.
TEST(Selection, ObjectFieldSurvivesTheSavedText)
{
    EventTree tree;
    // Appended last below Alarm, which is how the copy's item is found again; the fixture gives an
    // ObjectField node class 1.
    QzenEventNodeTypeTree* shelving = addField(tree.alarm, "ShelvingState", 0, QzenEventNode::ObjectField);
    shelving->checkState = 2;
    tree.notifier.collectSelection();
    QList<QzenBrowsePath> read;
    for (const QzenBrowsePath& path : tree.notifier.selectedPaths)
    {
        // Puts each path through the text form without a file. ShelvingState comes back as class
        // 2, which is no longer the class it was collected with.
        read.append(parseBrowsePath(browsePathText(path)));
    }
    QzenEventNodeMonitored copy;
    copy.setEventTypeTrees({tree.base});
    copy.selectedPaths = read;
    copy.applySelection(nullptr);
    auto* alarm = static_cast<QzenEventNodeTypeTree*>(copy.children.at(0)->children.at(2));
    EXPECT_EQ(static_cast<QzenEventNodeTypeTree*>(alarm->children.last())->checkState, 2);
    // Applying replaces the guessed class in selectedPaths by that of the matching tree item. If
    // the 2 stayed, the stored path would disagree with the tree.
    EXPECT_TRUE(copy.selectedPaths.contains(QzenBrowsePath{el(0, 1, "ShelvingState")}));
    copy.collectSelection();
    // Collecting again from the restored check marks must give the same paths in the same order,
    // including the trailing empty one.
    EXPECT_EQ(copy.selectedPaths, tree.notifier.selectedPaths);
}

TEST(Selection, CopySkipsForeignChildrenAndKeepsOrder)
{
    EventTree tree;
    // The children list holds base-class pointers, so an item of another class can sit between
    // Severity and Message. Copying it as a type-tree item would be an invalid cast; the copy
    // leaves it out and closes the gap.
    tree.base->children.insert(1, new QzenEventNodeMonitored); // not a type-tree item
    QzenEventNodeTypeTree copy(*tree.base, nullptr);
    ASSERT_EQ(copy.children.size(), 3);
    EXPECT_EQ(copy.children.at(0)->name, QStringLiteral("Severity"));
    EXPECT_EQ(copy.children.at(1)->name, QStringLiteral("Message"));
    EXPECT_EQ(copy.children.at(2)->name, QStringLiteral("Alarm"));
    // The parent must be the copy. A pointer to the original would send state updates into the
    // wrong tree and dangle once that tree is gone.
    EXPECT_EQ(copy.children.at(1)->parent, &copy);
    EXPECT_TRUE(static_cast<QzenEventNodeTypeTree*>(copy.children.at(1))->mandatory);
}

// The server's EventFilterResult as it reaches the log; a refused select clause names its status.
TEST(FilterResult, LogLinesTable)
{
    // The result structures below point into these local arrays, so they must outlive the loop,
    // and no stack Clear function may run on them, as it would try to free the arrays.
    OpcUa_StatusCode selects[] = {OpcUa_Good, OpcUa_BadNodeIdUnknown};
    OpcUa_StatusCode operands[] = {OpcUa_Good, OpcUa_BadFilterOperandInvalid};
    OpcUa_ContentFilterElementResult elements[2];
    // Initializing sets the second element to Good with no operand codes, which is why its log
    // line has no operand heading below it.
    for (OpcUa_ContentFilterElementResult& element : elements)
    {
        OpcUa_ContentFilterElementResult_Initialize(&element);
    }
    elements[0].StatusCode = OpcUa_BadFilterOperandInvalid;
    elements[0].NoOfOperandStatusCodes = 2;
    elements[0].OperandStatusCodes = operands;
    OpcUa_EventFilterResult full;
    OpcUa_EventFilterResult_Initialize(&full);
    full.NoOfSelectClauseResults = 2;
    full.SelectClauseResults = selects;
    full.WhereClauseResult.NoOfElementResults = 2;
    full.WhereClauseResult.ElementResults = elements;
    OpcUa_EventFilterResult empty;
    OpcUa_EventFilterResult_Initialize(&empty);
    // A count without its array, as a hostile server could send it.
    OpcUa_EventFilterResult lying;
    OpcUa_EventFilterResult_Initialize(&lying);
    // The array pointer is still null after initializing, so a reader that relied on the count
    // alone would read through it 1000 times.
    lying.NoOfSelectClauseResults = 1000;

    // Wraps a result as a decoded extension object. The type is passed separately so that a row
    // can label a body as something it is not; the object is pointed to, not copied.
    const auto object = [](OpcUa_EventFilterResult* result, OpcUa_EncodeableType* type) {
        OpcUa_ExtensionObject extension;
        OpcUa_ExtensionObject_Initialize(&extension);
        extension.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
        extension.Body.EncodeableObject.Type = type;
        extension.Body.EncodeableObject.Object = result;
        return extension;
    };
    struct Case {
        const char* name;
        OpcUa_ExtensionObject filterResult;
        QStringList lines;
    };
    OpcUa_ExtensionObject none;
    OpcUa_ExtensionObject_Initialize(&none);
    // The select heading appears as soon as an event filter result is present, even an empty one,
    // while the where heading needs element results. A body labelled with another type gives no
    // lines, although the pointer leads to a full result: the label decides before the body is
    // read.
    const Case cases[] = {
        {"refused clause and where clause", object(&full, &OpcUa_EventFilterResult_EncodeableType),
         {"SelectClauseResult:", "    SelectClause [0]: Good", "    SelectClause [1]: BadNodeIdUnknown",
          "WhereClauseResult:", "    Element [0]: BadFilterOperandInvalid", "        OperandStatusCodes:",
          "           Operand [0]: Good", "           Operand [1]: BadFilterOperandInvalid",
          "    Element [1]: Good"}},
        {"no results", object(&empty, &OpcUa_EventFilterResult_EncodeableType), {"SelectClauseResult:"}},
        {"count without array", object(&lying, &OpcUa_EventFilterResult_EncodeableType), {"SelectClauseResult:"}},
        {"another type", object(&full, &OpcUa_ContentFilterResult_EncodeableType), {}},
        {"no filter result", none, {}},
    };
    // Knows just the three codes used in the table; any further code in a new row would print as
    // BadFilterOperandInvalid.
    const auto text = [](OpcUa_StatusCode code) {
        return code == OpcUa_Good ? QStringLiteral("Good")
               : code == OpcUa_BadNodeIdUnknown ? QStringLiteral("BadNodeIdUnknown")
                                                : QStringLiteral("BadFilterOperandInvalid");
    };
    for (const Case& c : cases)
    {
        QzenItemResult result;
        result.readFilterResult(c.filterResult);
        EXPECT_EQ(filterResultLogLines(result, text), c.lines) << c.name;
    }
}

TEST(SubscriptionParameters, FormulaTable)
{
    struct Case {
        double interval;
        qint64 sessionTimeout;
        qint64 publishTimeout;
        quint32 lifetime;
        quint32 keepAlive;
    };
    // The lifetime count is the session timeout divided by the interval, at least 3: 1200000 / 500
    // gives 2400. In the last row 4000000000 / 0.001 exceeds 32 bits and is held at 4294967295,
    // while the keep-alive count is 5000 / 0.001. Each row also keeps the lifetime at three times
    // the keep-alive count or more, as OPC UA demands.
    const Case cases[] = {
        {500, 1000, 600, 3, 1},            // 2 raised to 3; 200 / 500 truncates to 0, raised to 1
        {500, 1200000, 20000, 2400, 10},   // 5000 / 500
        {500, 1200000, 60000, 2400, 10},   // the keep-alive time is capped at 5000 ms
        {0, 1000, 600, 1200, 5},           // no interval: the fixed counts
        {-5, 1000, 600, 1200, 5},
        {1000, -1, -1, 3, 1},              // negative settings do not wrap
        {0.001, 4000000000LL, 60000, 4294967295u, 5000000},
    };
    for (const Case& c : cases)
    {
        const auto p = QzenEventSettings::subscriptionParameters(c.interval, c.sessionTimeout, c.publishTimeout);
        EXPECT_EQ(p.lifetimeCount, c.lifetime) << c.interval << " " << c.sessionTimeout;
        EXPECT_EQ(p.maxKeepAliveCount, c.keepAlive) << c.interval << " " << c.publishTimeout;
        EXPECT_EQ(p.priority, 0);
        // Zero means no limit on the notifications in one publish response.
        EXPECT_EQ(p.maxNotificationsPerPublish, 0u);
    }
}

class NotifierSettings : public ::testing::Test
{
protected:
    // Created anew for each test and removed with it, so no test sees keys written by another.
    QTemporaryDir dir;
    QString file() const { return dir.filePath(QStringLiteral("project.ini")); }
};

TEST_F(NotifierSettings, SaveAndRestoreRoundTrip)
{
    EventTree tree;
    tree.notifier.serverId = 3;
    tree.notifier.notifierId = 7;
    tree.notifier.name = QStringLiteral("Server / Boiler");
    tree.notifier.nodeId = UaNodeId(UaString("Boiler"), 2);
    tree.extra->checkState = 2;
    tree.alarm->checkState = 2;
    tree.notifier.collectSelection();
    QzenEventNodeMonitored bare; // selection never collected
    bare.serverId = 4;
    bare.notifierId = 9;
    bare.name = QStringLiteral("Other / Server");
    bare.nodeId = UaNodeId(2253, 0);
    {
        // The inner scope ends the writer, whose destructor stores pending changes, before a
        // second QSettings reads the file.
        QSettings settings(file(), QSettings::IniFormat);
        // Keys are written relative to the group the caller has open, followed by server id,
        // notifier id and the value's name.
        settings.beginGroup(QStringLiteral("Doc"));
        QzenEventSettings::saveNotifiers(&settings, {&tree.notifier, &bare});
    }
    QSettings settings(file(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("Doc/3/7/NodeId")).toString(), QStringLiteral("ns=2;s=Boiler"));
    EXPECT_EQ(settings.value(QStringLiteral("Doc/3/7/SelectClause/0")).toString(), QStringLiteral("Message"));
    EXPECT_EQ(settings.value(QStringLiteral("Doc/3/7/SelectClause/1")).toString(), QStringLiteral("ActiveState/2:Extra"));
    // This would also hold if the key were missing; the size check on the restored paths further
    // down is what proves that the empty path was saved.
    EXPECT_EQ(settings.value(QStringLiteral("Doc/3/7/SelectClause/2")).toString(), QString());
    EXPECT_EQ(settings.value(QStringLiteral("Doc/4/9/NodeId")).toString(), QStringLiteral("i=2253"));
    settings.beginGroup(QStringLiteral("Doc/4/9"));
    // A notifier without a selection leaves no SelectClause or EventTypes group behind.
    EXPECT_EQ(settings.childGroups(), QStringList());
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Doc"));
    // Maps saved server ids to the ids those servers have now, so 3 becomes 30. Notifier ids are
    // kept as saved.
    const auto restored = QzenEventSettings::restoreNotifiers(&settings, {{3, 30}, {4, 40}});
    ASSERT_EQ(restored.notifiers.size(), 2);
    const QzenEventNodeMonitored* first = restored.notifiers.at(0);
    EXPECT_EQ(first->serverId, 30u);
    EXPECT_EQ(first->notifierId, 7u);
    EXPECT_EQ(first->name, tree.notifier.name);
    EXPECT_EQ(first->nodeId, tree.notifier.nodeId);
    ASSERT_EQ(first->selectedPaths.size(), 3);
    EXPECT_EQ(browsePathText(first->selectedPaths.at(1)), QStringLiteral("ActiveState/2:Extra"));
    EXPECT_EQ(first->selectedEventTypes, QList<UaNodeId>{UaNodeId(2915, 0)});
    EXPECT_EQ(restored.notifiers.at(1)->serverId, 40u);
    // One above the highest id in use, here 9, so the next notifier gets a client handle nobody
    // holds.
    EXPECT_EQ(restored.nextNotifierId, 10u);
    qDeleteAll(restored.notifiers);
}

// Field names holding '/' or ':' (or empty) read back from a saved project as they were; paths that
// read back from their text keep only it, and a project saved before reads as before.
TEST_F(NotifierSettings, FieldPathsWithSeparatorsRoundTrip)
{
    // Each row harms the plain text differently: a colon in a name looks like a prefix,
    // "Valve/A/3:Open:1/2" falls into four pieces instead of two, and an empty first name vanishes
    // as a leading slash. The percent signs check that names which already look escaped are
    // neither decoded by mistake nor escaped once too often.
    const QList<QzenBrowsePath> paths = {
        {el(0, 2, "Message")},
        {el(2, 2, "Flow:Rate")},
        {el(0, 1, "Valve/A"), el(3, 2, "Open:1/2")},
        {el(0, 2, "100%"), el(4, 2, "%2F")},
        {el(0, 2, ""), el(0, 2, "Id")},
        {el(5, 2, "a:%3A:c")},
        {},
    };
    QzenEventNodeMonitored notifier;
    notifier.serverId = 1;
    notifier.notifierId = 2;
    notifier.selectedPaths = paths;
    {
        QSettings settings(file(), QSettings::IniFormat);
        QzenEventSettings::saveNotifiers(&settings, {&notifier});
    }
    QSettings settings(file(), QSettings::IniFormat);
    // The text form stays for readers that know only it.
    EXPECT_EQ(settings.value(QStringLiteral("1/2/SelectClause/1")).toString(), QStringLiteral("2:Flow:Rate"));
    settings.beginGroup(QStringLiteral("1/2/SelectClauseEscaped"));
    // Written just for paths whose text does not read back. Rows 0, 3 and 6 do, including the one
    // with percent signs, since the text form gives those no meaning.
    EXPECT_EQ(settings.childKeys(), QStringList({"1", "2", "4", "5"}));
    settings.endGroup();
    const auto restored = QzenEventSettings::restoreNotifiers(&settings, {{1, 1}});
    ASSERT_EQ(restored.notifiers.size(), 1);
    const QList<QzenBrowsePath>& read = restored.notifiers.first()->selectedPaths;
    ASSERT_EQ(read.size(), paths.size());
    for (int i = 0; i < paths.size(); ++i)
    {
        // Lengths must agree before the elements are compared by index.
        ASSERT_EQ(read.at(i).size(), paths.at(i).size()) << i;
        for (int j = 0; j < paths.at(i).size(); ++j)
        {
            // Namespace and name are compared singly because the node class is not saved: row 2
            // starts with an Object element.
            EXPECT_EQ(read.at(i).at(j).namespaceIndex, paths.at(i).at(j).namespaceIndex) << i << " " << j;
            EXPECT_EQ(read.at(i).at(j).name, paths.at(i).at(j).name) << i << " " << j;
        }
    }
    qDeleteAll(restored.notifiers);

    // Saved without the escaped form: the text form as it always read.
    {
        QSettings old(file(), QSettings::IniFormat);
        // Removing a group name takes all keys below it, which leaves the file as one without the
        // escaped form.
        old.remove(QStringLiteral("1/2/SelectClauseEscaped"));
    }
    QSettings old(file(), QSettings::IniFormat);
    const auto before = QzenEventSettings::restoreNotifiers(&old, {{1, 1}});
    ASSERT_EQ(before.notifiers.size(), 1);
    QList<QzenBrowsePath> expected;
    for (const QzenBrowsePath& path : paths)
        expected.append(parseBrowsePath(browsePathText(path)));
    // Expected values come from the parser itself, because what counts here is unchanged reading,
    // including the paths the text cannot carry.
    EXPECT_EQ(before.notifiers.first()->selectedPaths, expected);
    qDeleteAll(before.notifiers);
}

// Rows of several servers come back in the table's order (their ids grow with the rows), not
// server by server nor with "10" before "9".
TEST_F(NotifierSettings, RowsComeBackInTheirOrder)
{
    // Ids grow down the table while the servers alternate. Reading server by server would give 2,
    // 10, 1, 9, and sorting the keys as text would put 10 before 2.
    const struct
    {
        quint32 server;
        quint32 id;
    } rows[] = {{4, 1}, {3, 2}, {4, 9}, {3, 10}};
    // Owns the notifiers, while the list passed to saveNotifiers borrows plain pointers. Those
    // stay valid when the vector grows, since the objects themselves do not move.
    std::vector<std::unique_ptr<QzenEventNodeMonitored>> saved;
    QVector<QzenEventNodeMonitored*> list;
    for (const auto& row : rows)
    {
        saved.push_back(std::make_unique<QzenEventNodeMonitored>());
        saved.back()->serverId = row.server;
        saved.back()->notifierId = row.id;
        saved.back()->name = QString::number(row.id);
        list.append(saved.back().get());
    }
    {
        QSettings settings(file(), QSettings::IniFormat);
        QzenEventSettings::saveNotifiers(&settings, list);
    }
    QSettings settings(file(), QSettings::IniFormat);
    const auto restored = QzenEventSettings::restoreNotifiers(&settings, {{3, 3}, {4, 4}});
    QStringList names;
    for (const QzenEventNodeMonitored* n : restored.notifiers)
    {
        names.append(n->name);
    }
    EXPECT_EQ(names, QStringList({"1", "2", "9", "10"}));
    qDeleteAll(restored.notifiers);
}

TEST_F(NotifierSettings, HostileOrStaleContent)
{
    {
        QSettings settings(file(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("9/5/Name"), QStringLiteral("unknown server"));
        settings.setValue(QStringLiteral("4294967295/9/Name"), QStringLiteral("saved unassigned"));
        settings.setValue(QStringLiteral("1/5/Name"), QStringLiteral("same id again"));
        settings.setValue(QStringLiteral("1/5/NodeId"), QStringLiteral("not a node id"));
        settings.setValue(QStringLiteral("1/abc/Name"), QStringLiteral("not a number"));
        settings.setValue(QStringLiteral("x/1/Name"), QStringLiteral("not a server"));
        // Sorted as text, "10" would come before "2" and put B first. The gap between the keys
        // must not create empty clauses either.
        settings.setValue(QStringLiteral("1/6/SelectClause/10"), QStringLiteral("B"));
        settings.setValue(QStringLiteral("1/6/SelectClause/2"), QStringLiteral("A"));
        settings.setValue(QStringLiteral("1/6/EventTypes/0"), QStringLiteral("garbage"));
    }
    QSettings settings(file(), QSettings::IniFormat);
    // Server 1 is now server 0, so 0 is a real id here and cannot double as the value for an
    // unknown server.
    const auto restored = QzenEventSettings::restoreNotifiers(&settings, {{1, 0}});
    // The rows kept are 9/5, 4294967295/9, 1/5 and 1/6; the two with a key that is no number are
    // skipped.
    ASSERT_EQ(restored.notifiers.size(), 4);
    QMap<QString, const QzenEventNodeMonitored*> byName;
    for (const QzenEventNodeMonitored* n : restored.notifiers)
    {
        // The row 1/6 was saved without a name, so it is filed under its id. A name missing from
        // this map would give a null pointer in the lookups below.
        byName.insert(n->name.isEmpty() ? QStringLiteral("6") : n->name, n);
    }
    // A server the project no longer has is not mistaken for server 0.
    EXPECT_EQ(byName.value(QStringLiteral("unknown server"))->serverId, QzenEventNodeMonitored::NoServer);
    // Saved while unassigned, it stays unassigned and is not lost on the next load.
    EXPECT_EQ(byName.value(QStringLiteral("saved unassigned"))->serverId, QzenEventNodeMonitored::NoServer);
    EXPECT_EQ(byName.value(QStringLiteral("same id again"))->serverId, 0u);
    // An unreadable node id costs the row its node, not its place in the table.
    EXPECT_TRUE(byName.value(QStringLiteral("same id again"))->nodeId.isNullId());
    // Client handles stay unique.
    EXPECT_NE(byName.value(QStringLiteral("unknown server"))->notifierId,
              byName.value(QStringLiteral("same id again"))->notifierId);
    // Ids 5, 6 and 9 are taken. The second row with id 5 gets 10, the first free one above them,
    // which leaves 11 as next.
    EXPECT_EQ(restored.nextNotifierId, 11u);
    // Clauses in numeric key order; unreadable event types are dropped.
    const QzenEventNodeMonitored* six = byName.value(QStringLiteral("6"));
    ASSERT_EQ(six->selectedPaths.size(), 2);
    EXPECT_EQ(browsePathText(six->selectedPaths.at(0)), QStringLiteral("A"));
    EXPECT_TRUE(six->selectedEventTypes.isEmpty());
    qDeleteAll(restored.notifiers);
}

} // namespace
