// The adoption of the server's namespace table and limits from hand-made read answers: every
// limit with a value of its own, 0, a value above the start value, a wrong type and a Bad
// status; the namespace table with empty and null URIs, a wrong type and a Bad status.
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <opcua_memory.h>
#include "session_fixture.h"
#include <uabase/uasdktrace.h>
#include "uasession_p.h"
#include <uabase/uastacksetup.h>
#include <uabase/uatrace.h>

using namespace sessiontest;

namespace {

// Holds a UaSessionPrivate without a UaSession around it, so that the tests can hand it read
// answers without a connection. The object is reference counted: the destructor gives the
// reference back with decrementRefCount instead of deleting it.
struct PrivatePart
{
    PrivatePart() : d(new UaSessionPrivate()) {}
    ~PrivatePart() { d->decrementRefCount(); }
    UaSessionPrivate* operator->() { return d; }
    UaSessionPrivate* d;
};

// The outcomes tried for one limit. setAnswer builds the server's answer for each of them and
// remarkOf gives the text the trace must show for it, so a new outcome needs a branch in both.
enum class Answer
{
    Own,        // a value below the start value: taken
    Zero,       // no limit: the start value
    Above,      // above the start value: the start value
    WrongType,  // the start value
    BadStatus,  // the start value
};

// Zero and Above share a remark because 0 means that the server sets no limit: in both cases the
// client's own start value is the lower of the two and stays in force.
const char* remarkOf(Answer answer)
{
    switch (answer)
    {
    case Answer::Own: return "";
    case Answer::Zero:
    case Answer::Above: return " (using default - lower than server limit)";
    case Answer::WrongType: return " (using default - invalid value from server)";
    case Answer::BadStatus: return " (using default - not provided by server)";
    }
    // The five answers return inside the switch; this line only gives the function a result for a
    // value outside the enumeration.
    return "";
}

// Makes `value` the server's answer for a limit whose start value is `start`. With a start of 100,
// Own gives 50, Zero gives 0 and Above gives 101. The start must be at least 2, or half of it
// would be 0 and mean no limit.
void setAnswer(OpcUa_DataValue& value, OpcUa_Byte type, Answer answer, OpcUa_UInt32 start)
{
    // Clear releases what the value held and Initialize sets it back to an empty value with a Good
    // status, so an entry can be filled more than once.
    OpcUa_DataValue_Clear(&value);
    OpcUa_DataValue_Initialize(&value);
    // Above needs a start below the largest UInt32: start + 1 would otherwise wrap to 0 and turn
    // the case into Zero.
    OpcUa_UInt32 number = answer == Answer::Own ? start / 2 : answer == Answer::Zero ? 0 : start + 1;
    if (answer == Answer::BadStatus)
    {
        // The value itself stays empty here; the status alone tells that the server did not
        // provide the limit.
        value.StatusCode = OpcUa_BadNotReadable;
        return;
    }
    if (answer == Answer::WrongType)
    {
        // 5 would pass as a small limit if only the number were looked at, so it is the type that
        // must get this answer refused.
        value.Value.Datatype = OpcUaType_Int32;
        value.Value.Value.Int32 = 5;
        return;
    }
    value.Value.Datatype = type;
    if (type == OpcUaType_UInt16)
    {
        // The member written must be the one Datatype names, as the values share a union. The cast
        // loses nothing: the UInt16 limits start from 100, so the largest number here is 101.
        value.Value.Value.UInt16 = (OpcUa_UInt16)number;
    }
    else
    {
        value.Value.Value.UInt32 = number;
    }
}

// "  <name padded to 31> = <value><remark>"
std::string traceLine(const char* name, OpcUa_UInt32 value, Answer answer)
{
    char line[160];
    // The padding does not cut longer names: MaxNodesPerTranslateBrowsePathsToNodeIds has 40
    // characters and just moves the equals sign to the right. Even that line, with a ten-digit
    // number and the longest remark, takes about 100 of the 160 characters.
    std::snprintf(line, sizeof(line), "  %-31s = %u%s\n", name, value, remarkOf(answer));
    return line;
}

// One row of the table below: the name as it stands in the trace, the place of the answer in the
// reads and the way to the adopted value.
struct Limit
{
    const char* name;
    int index; // in the second read; -1 and -2: MaxArrayLength and MaxNodesPerRead of the first
    OpcUa_Byte type;
    // A function instead of a member pointer, because the fields differ in width; the shorter ones
    // are widened so that one comparison serves all rows.
    std::function<OpcUa_UInt32(UaSessionPrivate&)> field;
};

// An enumeration cannot be walked in a loop, so its values are repeated here; an answer missing
// from this list is not tested.
const Answer kAnswers[] = {Answer::Own, Answer::Zero, Answer::Above, Answer::WrongType, Answer::BadStatus};

// Runs 18 limits with 5 answers each, 90 rounds. In a round only the limit under test gets the
// answer in question, so a wrong result points to one limit and one rule.
TEST(ServerLimits, EachLimitIsAdoptedByTheRule)
{
    initStack();
    const Limit limits[] = {
        {"MaxArrayLength", -1, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxArrayLength; }},
        {"MaxNodesPerRead", -2, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerRead; }},
        {"MaxBrowseContinuationPoints", 1, OpcUaType_UInt16, [](UaSessionPrivate& d) { return (OpcUa_UInt32)d.maxBrowseContinuationPoints; }},
        {"MaxByteStringLength", 2, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxByteStringLength; }},
        {"MaxHistoryContinuationPoints", 3, OpcUaType_UInt16, [](UaSessionPrivate& d) { return (OpcUa_UInt32)d.maxHistoryContinuationPoints; }},
        {"MaxQueryContinuationPoints", 4, OpcUaType_UInt16, [](UaSessionPrivate& d) { return (OpcUa_UInt32)d.maxQueryContinuationPoints; }},
        {"MaxStringLength", 5, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxStringLength; }},
        {"MaxMonitoredItemsPerCall", 7, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxMonitoredItemsPerCall; }},
        {"MaxNodesPerBrowse", 8, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerBrowse; }},
        {"MaxNodesPerHistoryReadData", 9, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerHistoryReadData; }},
        {"MaxNodesPerHistoryReadEvents", 10, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerHistoryReadEvents; }},
        {"MaxNodesPerHistoryUpdateData", 11, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerHistoryUpdateData; }},
        {"MaxNodesPerHistoryUpdateEvents", 12, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerHistoryUpdateEvents; }},
        {"MaxNodesPerMethodCall", 13, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerMethodCall; }},
        {"MaxNodesPerNodeManagement", 14, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerNodeManagement; }},
        {"MaxNodesPerRegisterNodes", 15, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerRegisterNodes; }},
        {"MaxNodesPerTranslateBrowsePathsToNodeIds", 16, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerTranslateBrowsePathsToNodeIds; }},
        {"MaxNodesPerWrite", 17, OpcUaType_UInt32, [](UaSessionPrivate& d) { return d.maxNodesPerWrite; }},
    };
    // Every other answer is Good and of its type, at the start value's half (taken).
    for (const Limit& limit : limits)
    {
        for (Answer answer : kAnswers)
        {
            SCOPED_TRACE(std::string(limit.name) + " answer " + std::to_string((int)answer));
            // A new object for each round keeps the limits adopted in one round from becoming the
            // start values of the next.
            PrivatePart d;
            d->maxArrayLength = 1000; // what an earlier read left: the start of the per-service limits
            // Asked from the stack rather than written as a number, so the expectations follow
            // whatever initStack configured.
            const OpcUa_UInt32 arrayStart = UaStackSetup::maxArrayLength();
            UaDataValues first;
            first.allocate(2);
            setAnswer(first[0], OpcUaType_UInt32, limit.index == -1 ? answer : Answer::Own, arrayStart);
            // The array length the first read leaves behind. MaxNodesPerRead starts from it and
            // not from the stack's value: with an arrayStart of 8000, an Own array length becomes
            // 4000 and an Own MaxNodesPerRead 2000.
            const OpcUa_UInt32 arrayLength = limit.index == -1 && answer != Answer::Own ? arrayStart : arrayStart / 2;
            setAnswer(first[1], OpcUaType_UInt32, limit.index == -2 ? answer : Answer::Own, arrayLength);

            // The per-service limits start from the array length in force: the first read's
            // when it runs, else what an earlier read left.
            const OpcUa_UInt32 perServiceStart = limit.index < 0 ? arrayLength : 1000;
            UaDataValues second;
            // Entry 0 is the namespace table, 18 the server state, and the limits lie between
            // them. Entries 0, 6 and 18 stay empty in this test.
            second.allocate(19);
            for (int i = 1; i <= 17; i++)
            {
                // These start values must repeat the rule adoptServerValues follows: 100 for the
                // three UInt16 limits, the stack's own lengths for entries 2 and 5, the array
                // length for the rest. If they drift apart, Own and Above no longer lie on the
                // intended sides of the start value.
                const bool shortType = i == 1 || i == 3 || i == 4;
                const OpcUa_UInt32 start = shortType ? 100u
                                           : i == 2  ? UaStackSetup::maxByteStringLength()
                                           : i == 5  ? UaStackSetup::maxStringLength()
                                                     : perServiceStart;
                if (i != 6)
                {
                    setAnswer(second[(OpcUa_UInt32)i], shortType ? OpcUaType_UInt16 : OpcUaType_UInt32,
                              limit.index == i ? answer : Answer::Own, start);
                }
            }

            // Has to exist before the adoption and be read after it, since the lines looked for
            // below are written by the two adopt calls.
            TraceFile trace;
            if (limit.index < 0)
            {
                // Left out for the limits of the second read, so that maxArrayLength keeps the
                // 1000 set above and a limit taken from the stack's array length instead would
                // show.
                d->adoptReadLimits(first);
            }
            d->adoptServerValues(second);
            const std::string text = trace.text();

            OpcUa_UInt32 start;
            // The start value of the limit under test. The default branch covers entries 7 to 17,
            // for which the first read is not adopted and 1000 is still in force.
            switch (limit.index)
            {
            case -1: start = arrayStart; break;
            case -2: start = arrayLength; break;
            case 1:
            case 3:
            case 4: start = 100; break;
            case 2: start = UaStackSetup::maxByteStringLength(); break;
            case 5: start = UaStackSetup::maxStringLength(); break;
            default: start = 1000; break;
            }
            // Only Own changes the limit. For MaxNodesPerWrite, Own answers 500 and gives 500,
            // while Above answers 1001 and WrongType 5, and both give 1000.
            const OpcUa_UInt32 expected = answer == Answer::Own ? start / 2 : start;
            EXPECT_EQ(expected, limit.field(*d.d));
            // The searched line ends with a line break, so for Own the number must be followed by
            // nothing: a remark added by mistake fails the test too.
            EXPECT_NE(std::string::npos, text.find(traceLine(limit.name, expected, answer))) << text;
        }
    }
}

// Adopts the second read alone, with numbers chosen apart from the start value: the last argument
// of setAnswer is just twice the number the server is to answer.
TEST(ServerLimits, PerServiceLimitsStartFromTheArrayLengthInForce)
{
    initStack();
    PrivatePart d;
    d->maxArrayLength = 1000;
    UaDataValues second;
    second.allocate(19);
    setAnswer(second[8], OpcUaType_UInt32, Answer::Own, 800);   // 400: taken
    setAnswer(second[13], OpcUaType_UInt32, Answer::Own, 4000); // 2000: above 1000
    d->adoptServerValues(second);
    EXPECT_EQ(400u, d->maxNodesPerBrowse);
    EXPECT_EQ(1000u, d->maxNodesPerMethodCall);
    EXPECT_EQ(1000u, d->maxNodesPerWrite); // an empty value: the start value
}

TEST(ServerLimits, NamespaceTableAndServerState)
{
    initStack();
    struct Case
    {
        // `table` is what must be in force afterwards, `traced` a piece of text the trace must
        // contain, and `before` defaults to empty so that rows without an earlier table can leave
        // it out.
        const char* name;
        std::function<void(OpcUa_DataValue&)> answer;
        std::vector<std::string> table;
        const char* traced;
        std::vector<std::string> before = {}; // the table read before
    };
    const auto twoUris = [](OpcUa_DataValue& v) {
        v.Value.Datatype = OpcUaType_String;
        v.Value.ArrayType = OpcUa_VariantArrayType_Array;
        v.Value.Value.Array.Length = 2;
        // The array must come from the stack's allocator, because clearing the data value releases
        // it with the stack's own free function.
        v.Value.Value.Array.Value.StringArray = (OpcUa_String*)OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String));
        OpcUa_String* uris = v.Value.Value.Array.Value.StringArray;
        OpcUa_String_Initialize(&uris[0]);
        OpcUa_String_Initialize(&uris[1]);
        OpcUa_String_AttachCopy(&uris[0], "http://opcfoundation.org/UA/");
        OpcUa_String_AttachCopy(&uris[1], "urn:new");
    };
    const Case cases[] = {
        {"URIs with an empty and a null one",
         [](OpcUa_DataValue& v) {
             v.Value.Datatype = OpcUaType_String;
             v.Value.ArrayType = OpcUa_VariantArrayType_Array;
             v.Value.Value.Array.Length = 3;
             v.Value.Value.Array.Value.StringArray = (OpcUa_String*)OpcUa_Memory_Alloc(3 * sizeof(OpcUa_String));
             OpcUa_String* uris = v.Value.Value.Array.Value.StringArray;
             // All three strings are initialised, as fresh memory holds no valid strings, but only
             // the first two get a text; the third stays null.
             for (int i = 0; i < 3; i++)
             {
                 OpcUa_String_Initialize(&uris[i]);
             }
             OpcUa_String_AttachCopy(&uris[0], "http://opcfoundation.org/UA/");
             OpcUa_String_AttachCopy(&uris[1], "");
         },
         {"http://opcfoundation.org/UA/", "", ""},
         "  Namespace [1] NULL\n"},
        {"a single URI, not an array",
         [](OpcUa_DataValue& v) {
             // The data type is right and only the array type, left at its initial scalar, is not:
             // checking Datatype alone would treat a single string as an array.
             v.Value.Datatype = OpcUaType_String;
             OpcUa_String_AttachCopy(&v.Value.Value.String, "http://opcfoundation.org/UA/");
         },
         {},
         "Namespace table has unexpected data type"},
        {"an empty array",
         [](OpcUa_DataValue& v) {
             // The length stays 0 and there is no array behind it. The answer is refused like a
             // wrong type and does not count as a table without entries.
             v.Value.Datatype = OpcUaType_String;
             v.Value.ArrayType = OpcUa_VariantArrayType_Array;
         },
         {},
         "Namespace table has unexpected data type"},
        {"Bad status", [](OpcUa_DataValue& v) { v.StatusCode = OpcUa_BadNotReadable; }, {},
         "Reading the namespace table returned status"},
        // A table that cannot be read leaves the one read before; a new one replaces it.
        {"Bad status after a table was read", [](OpcUa_DataValue& v) { v.StatusCode = OpcUa_BadNotReadable; },
         {"http://opcfoundation.org/UA/", "urn:before"}, "Reading the namespace table returned status",
         {"http://opcfoundation.org/UA/", "urn:before"}},
        {"an empty array after a table was read",
         [](OpcUa_DataValue& v) {
             v.Value.Datatype = OpcUaType_String;
             v.Value.ArrayType = OpcUa_VariantArrayType_Array;
         },
         {"http://opcfoundation.org/UA/", "urn:before"}, "Namespace table has unexpected data type",
         {"http://opcfoundation.org/UA/", "urn:before"}},
        {"a new table after a table was read", twoUris, {"http://opcfoundation.org/UA/", "urn:new"}, "  Namespace [1] urn:new",
         {"http://opcfoundation.org/UA/", "urn:before"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        PrivatePart d;
        // Differs from the 0 answered below, so that a 0 afterwards shows that the state was
        // really adopted.
        d->serverState = 7;
        if (!c.before.empty())
        {
            d->namespaceTable.allocate((OpcUa_UInt32)c.before.size());
            for (size_t i = 0; i < c.before.size(); i++)
                OpcUa_String_AttachCopy(&d->namespaceTable[(OpcUa_UInt32)i], c.before[i].c_str());
        }
        UaDataValues second;
        second.allocate(19);
        c.answer(second[0]);
        second[18].Value.Datatype = OpcUaType_Int32;
        second[18].Value.Value.Int32 = 0;
        TraceFile trace;
        d->adoptServerValues(second);
        const std::string text = trace.text();
        // Must stop the test on a mismatch, since the loop below indexes the table by the expected
        // size.
        ASSERT_EQ(c.table.size(), (size_t)d->namespaceTable.length());
        for (size_t i = 0; i < c.table.size(); i++)
        {
            const UaString uri(&d->namespaceTable[(OpcUa_UInt32)i]);
            // utf8Text may give a null pointer, from which a std::string must not be built; a null
            // URI is therefore compared as an empty text.
            EXPECT_EQ(c.table[i], std::string(uri.utf8Text() ? uri.utf8Text() : ""));
        }
        EXPECT_NE(std::string::npos, text.find(c.traced)) << text;
        // Holds for the rows with an unusable table as well: a refused table does not stop the
        // adoption of the state in the same answer.
        EXPECT_EQ(0, d->serverState);
    }

    // A state of another type is left as it was.
    PrivatePart d;
    d->serverState = 7;
    UaDataValues second;
    second.allocate(19);
    // The number is 0 as in the cases above and only the type differs, so 7 can remain only if the
    // type is checked.
    second[18].Value.Datatype = OpcUaType_UInt32;
    second[18].Value.Value.UInt32 = 0;
    d->adoptServerValues(second);
    EXPECT_EQ(7, d->serverState);
}

} // namespace
