// The session as a dictionary of its server's data types: types read on demand, load modes,
// values decoded through the session.
#include <atomic>
#include <thread>

#include <opcua_identifiers.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericstructurevalue.h>
#include "dictionary_fixture.h"
#include "missing_tool.h"

using namespace dictionarytest;

namespace {

// One server serves the whole suite, but each test connects its own session, because the known
// types and the load mode belong to the session. The server's counters run on across tests, so
// loads and requests are compared with a count taken inside the test.
class SessionDictionaryTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        initStack();
        server_ = startServer().release();
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override
    {
        // A static pointer left null by a failed start skips each test here, so url() and
        // connect() can use it without a check.
        if (!server_)
        {
            KESTROVA_SKIP_MISSING_TOOL("test server not running");
        }
    }
    static std::string url() { return server_->endpointUrl(); }
    static std::unique_ptr<UaSession> connect(SessionConnectInfo::DictionaryMode mode) { return connectSession(url(), mode); }

    static kestrova::test::TestServer* server_;
};

kestrova::test::TestServer* SessionDictionaryTest::server_ = nullptr;

// A failed step is reported with the field's index and the test goes on with 0. The status starts
// as Good and is therefore checked right after the call that may change it.
double doubleField(const UaGenericStructureValue& value, int index)
{
    OpcUa_StatusCode status = OpcUa_Good;
    UaVariant field = value.getFieldValue(index, &status);
    EXPECT_EQ(OpcUa_Good, status) << "field " << index;
    OpcUa_Double d = 0;
    EXPECT_EQ(OpcUa_Good, field.convertToDouble(d)) << "field " << index;
    return d;
}

// Converts to Int64 so that one helper covers fields of different widths: enumerations travel as
// Int32, the option set of the reading as UInt32.
OpcUa_Int64 integerField(const UaGenericStructureValue& value, int index)
{
    OpcUa_StatusCode status = OpcUa_Good;
    UaVariant field = value.getFieldValue(index, &status);
    EXPECT_EQ(OpcUa_Good, status) << "field " << index;
    OpcUa_Int64 i = 0;
    EXPECT_EQ(OpcUa_Good, field.convertToInt64(i)) << "field " << index;
    return i;
}

std::string stringField(const UaGenericStructureValue& value, int index)
{
    OpcUa_StatusCode status = OpcUa_Good;
    UaVariant field = value.getFieldValue(index, &status);
    EXPECT_EQ(OpcUa_Good, status) << "field " << index;
    EXPECT_EQ(OpcUaType_String, field.builtInTypeId()) << "field " << index;
    // A null String has no content pointer. It is returned as "", because building a std::string
    // from a null pointer is not allowed.
    return ((const OpcUa_Variant*)field)->Value.String.strContent ? ((const OpcUa_Variant*)field)->Value.String.strContent : "";
}

// Reads the variable's ExtensionObject and decodes it with the definition the session gives for
// the object's encoding id.
UaGenericStructureValue decodeThroughSession(UaSession& session, const UaNodeId& variable)
{
    UaExtensionObjectValue object;
    EXPECT_EQ(OpcUa_Good, readExtensionObject(session, variable, object).statusCode());
    // An object that the stack has already decoded is identified by its DataType, one that is
    // still in encoded form by its encoding. The session has to find the same definition with
    // either id.
    const UaNodeId typeId = object.encoding() == OpcUa_ExtensionObjectEncoding_EncodeableObject ? object.dataTypeId()
                                                                                             : object.encodingTypeId();
    // In FirstUse mode this can be the lookup that starts the load, which makes the helper a test
    // of the load as well.
    EXPECT_EQ(DefinitionKind_Structure, session.getDefinitionKind(typeId)) << typeId.xmlText().utf8Text();
    const UaStructureDefinition definition = session.getStructureDefinition(typeId);
    EXPECT_FALSE(definition.isEmptyDefinition()) << typeId.xmlText().utf8Text();
    UaGenericStructureValue value;
    EXPECT_EQ(OpcUa_Good, value.setGenericValue(object, definition)) << typeId.xmlText().utf8Text();
    return value;
}

// ------------------------------------------------------------------------------------------------
// Types read on demand

TEST_F(SessionDictionaryTest, ServerTypesAreFoundByDataTypeIdAndEncodingId)
{
    // Manual mode without a load: every type comes from its DataTypeDefinition.
    std::unique_ptr<UaSession> session = connect(SessionConnectInfo::TypeDictionaryMode_Manual);
    ASSERT_TRUE(session);
    struct Case
    {
        OpcUa_UInt32 id;
        int kind;
    };
    // The order of the entries is part of the test. Once ReadingId had been looked up, its
    // encoding could be answered from what the session already knows, so the encoding has to be
    // asked for first.
    const Case cases[] = {
        {ReadingEncodingId, DefinitionKind_Structure}, // the encoding before its DataType
        {ReadingId, DefinitionKind_Structure},
        {ColorId, DefinitionKind_Enumeration},
        {AccessId, DefinitionKind_OptionSet},
        {TemperatureId, DefinitionKind_Simple},
        {LanguageId, DefinitionKind_Simple},
        {FeaturesId, DefinitionKind_OptionSet},
        {FeaturesEncodingId, DefinitionKind_OptionSet},
        {TreeEncodingId, DefinitionKind_Structure},
        {VectorId, DefinitionKind_Structure},
        {VectorEncodingId, DefinitionKind_Structure},
        {UnencodedFeaturesId, DefinitionKind_Unknown}, // an OptionSet subtype without encoding
        {OddEnumId, DefinitionKind_Unknown},           // an EnumDefinition on an Int32 subtype
        {9999, DefinitionKind_Unknown},      // no such node
    };
    for (const Case& c : cases)
    {
        // Unknown is an ordinary answer here: a type that cannot be used, or a node that does not
        // exist, must not throw or disturb the lookups after it.
        EXPECT_EQ(c.kind, session->getDefinitionKind(typeNode(*session, c.id))) << "type " << c.id;
    }

    // Known types are asked for again without a request.
    const OpcUa_UInt32 before = typeRequests(*session);
    for (const Case& c : cases)
    {
        // Types without a usable definition are left out: the test makes no promise that asking
        // for them again is free of requests.
        if (c.kind != DefinitionKind_Unknown)
        {
            EXPECT_EQ(c.kind, session->getDefinitionKind(typeNode(*session, c.id))) << "type " << c.id;
        }
    }
    EXPECT_EQ(before, typeRequests(*session));

    // A definition of another kind is empty.
    EXPECT_TRUE(session->getEnumDefinition(typeNode(*session, ReadingId)).isEmptyDefinition());
    EXPECT_TRUE(session->getStructureDefinition(typeNode(*session, ColorId)).isEmptyDefinition());
    EXPECT_TRUE(session->getOptionSetDefinition(typeNode(*session, TemperatureId)).isEmptyDefinition());
    EXPECT_TRUE(session->getSimpleDefinition(typeNode(*session, AccessId)).isEmptyDefinition());
    // A null id is answered in the same way as an unknown type.
    EXPECT_TRUE(session->getStructureDefinition(UaNodeId()).isEmptyDefinition());
}

TEST_F(SessionDictionaryTest, OnDemandDefinitionsCarryTheServersTypes)
{
    std::unique_ptr<UaSession> session = connect(SessionConnectInfo::TypeDictionaryMode_Manual);
    ASSERT_TRUE(session);
    const UaString uri(kDictionaryUri);

    // A structure with optional fields, asked for by its encoding id: its fields' types were read
    // with it.
    const UaStructureDefinition reading = session->getStructureDefinition(typeNode(*session, ReadingEncodingId));
    // Stops the test if the fields are not all there, since the checks below go up to index 6.
    ASSERT_EQ(7, reading.getChildCount());
    EXPECT_EQ(UaString("KestrovaReading"), reading.getName());
    EXPECT_EQ(typeNode(*session, ReadingId), reading.getDataTypeId());
    // The definition carries both ids, whichever of them was used to ask for it.
    EXPECT_EQ(typeNode(*session, ReadingEncodingId), reading.getBinaryEncodingId());
    EXPECT_EQ(uri, reading.getNamespaceUri());
    EXPECT_TRUE(reading.hasOptionalFields());
    EXPECT_FALSE(reading.isUnion());
    // The checks on the fields follow one pattern: the built-in type says how the field is
    // encoded, while the nested definition says what the value means.
    EXPECT_EQ(OpcUaType_Double, reading.getField(0).getBuiltInType());
    EXPECT_EQ(OpcUaType_Double, reading.getField(1).getBuiltInType()); // KestrovaTemperature
    EXPECT_EQ(OpcUaType_Int32, reading.getField(2).getBuiltInType());
    // The field is encoded as a plain Int32, but the enumeration has to be attached, or its values
    // could not be given names.
    EXPECT_EQ(3, reading.getField(2).getEnumDefinition().getChildCount());
    EXPECT_EQ(OpcUaType_UInt32, reading.getField(3).getBuiltInType());
    EXPECT_EQ(UaOptionSetDefinition::BaseType_UInt32, reading.getField(3).getOptionSetDefinition().getBaseTypeCode());
    EXPECT_TRUE(reading.getField(4).isOptional());
    EXPECT_EQ(OpcUaType_String, reading.getField(4).getBuiltInType());
    EXPECT_TRUE(reading.getField(5).isOptional());
    EXPECT_EQ(UaString("KestrovaPoint"), reading.getField(5).getStructureDefinition().getName());
    // An optional field can be absent from a value, so code that decodes this type has to ask
    // hasFieldData first.
    EXPECT_TRUE(reading.getField(6).isOptional());
    // A value rank of 1 means an array with one dimension.
    EXPECT_EQ(1, reading.getField(6).getValueRank());
    // Both ids have to lead to equal definitions.
    EXPECT_EQ(reading, session->getStructureDefinition(typeNode(*session, ReadingId)));

    const UaEnumDefinition color = session->getEnumDefinition(typeNode(*session, ColorId));
    EXPECT_EQ(UaString("KestrovaColor"), color.getName());
    EXPECT_EQ(uri, color.getNamespaceUri());
    ASSERT_EQ(3, color.getChildCount());
    // The values 1, 5 and 7 have gaps, so these lookups succeed only if they go by value and not
    // by position.
    EXPECT_EQ(UaString("Red"), color.findEnumValue(1).getName());
    EXPECT_EQ(UaString("Green"), color.findEnumValue(5).getName());
    EXPECT_EQ(UaString("Blue"), color.findEnumValue(7).getName());

    const UaOptionSetDefinition access = session->getOptionSetDefinition(typeNode(*session, AccessId));
    EXPECT_EQ(UaString("KestrovaAccess"), access.getName());
    EXPECT_EQ(UaOptionSetDefinition::BaseType_UInt32, access.getBaseTypeCode());
    ASSERT_EQ(3, access.getChildCount());
    EXPECT_EQ(UaString("Read"), access.getOptionBit(0).getName());
    EXPECT_EQ(0, access.getOptionBit(0).getValue());
    EXPECT_EQ(UaString("Execute"), access.getOptionBit(2).getName());
    // getOptionBit takes a position in the list, while getValue gives the number of the bit. The
    // third option is at position 2 but stands for bit 3, because bit 2 has no name. Using the
    // position as the bit would test the wrong flag.
    EXPECT_EQ(3, access.getOptionBit(2).getValue());

    // The structure form of an option set: its encoding was looked up under "Default Binary".
    const UaOptionSetDefinition features = session->getOptionSetDefinition(typeNode(*session, FeaturesId));
    // The base type tells the two forms apart: Access is a bare UInt32, Features a structure with
    // an encoding of its own, which is why it alone is checked for an encoding id.
    EXPECT_EQ(UaOptionSetDefinition::BaseType_OptionSet, features.getBaseTypeCode());
    EXPECT_EQ(typeNode(*session, FeaturesEncodingId), features.getBinaryEncodingId());
    EXPECT_EQ(2, features.getChildCount());
    EXPECT_EQ(features, session->getOptionSetDefinition(typeNode(*session, FeaturesEncodingId)));

    const UaSimpleDefinition temperature = session->getSimpleDefinition(typeNode(*session, TemperatureId));
    EXPECT_EQ(UaString("KestrovaTemperature"), temperature.getName());
    EXPECT_EQ(OpcUaType_Double, temperature.getBuiltInType());
    // The base type is the direct parent. For the temperature it happens to be the built-in type
    // too; the language below shows the case where the two differ.
    EXPECT_EQ(UaNodeId(OpcUaId_Double, 0), temperature.getBaseType());
    // A subtype of LocaleId, itself a String subtype, travels as a String.
    const UaSimpleDefinition language = session->getSimpleDefinition(typeNode(*session, LanguageId));
    EXPECT_EQ(OpcUaType_String, language.getBuiltInType());
    EXPECT_EQ(UaNodeId(OpcUaId_LocaleId, 0), language.getBaseType());

    // A structure that contains itself refers to its own definition.
    const UaStructureDefinition tree = session->getStructureDefinition(typeNode(*session, TreeId));
    ASSERT_EQ(2, tree.getChildCount());
    EXPECT_EQ(1, tree.getField(1).getValueRank());
    // Without this link a decoder would know the first level of a tree and stop at its children.
    // Building the definition must also come to an end although the type refers to itself.
    EXPECT_EQ(tree, tree.getField(1).getStructureDefinition());
}

// ------------------------------------------------------------------------------------------------
// Values decoded through the session

TEST_F(SessionDictionaryTest, CustomStructureValuesDecodeIntoTheirFields)
{
    // The values have to decode alike whether the types are read one by one or come from a load,
    // so the same checks run in both modes.
    for (SessionConnectInfo::DictionaryMode mode :
         {SessionConnectInfo::TypeDictionaryMode_Manual, SessionConnectInfo::TypeDictionaryMode_FirstUse})
    {
        SCOPED_TRACE(mode);
        std::unique_ptr<UaSession> session = connect(mode);
        ASSERT_TRUE(session);

        const UaGenericStructureValue reading = decodeThroughSession(*session, testNode(*session, "Reading"));
        ASSERT_EQ(7, reading.fieldCount());
        EXPECT_DOUBLE_EQ(21.5, doubleField(reading, 0));
        EXPECT_DOUBLE_EQ(293.15, doubleField(reading, 1));
        // 5 is the number of Green in KestrovaColor; the raw number is returned, not the name.
        EXPECT_EQ(5, integerField(reading, 2));
        // Bit 0 gives 1 and bit 3 gives 8, together 9.
        EXPECT_EQ(9, integerField(reading, 3)); // Read | Execute (bit 2 is not named)
        EXPECT_EQ("K", stringField(reading, 4));
        // Starts as Bad, so a Good seen afterwards must have been set by the call.
        OpcUa_StatusCode status = OpcUa_Bad;
        const UaGenericStructureValue position = reading.getGenericValue(5, &status);
        EXPECT_EQ(OpcUa_Good, status);
        EXPECT_DOUBLE_EQ(3.0, doubleField(position, 0));
        EXPECT_DOUBLE_EQ(4.0, doubleField(position, 1));
        EXPECT_EQ("p", stringField(position, 2));
        UaDoubleArray samples;
        // The optional array is read as a whole; its length is asserted before samples[1] is used.
        EXPECT_EQ(OpcUa_Good, reading.getFieldValue(6).convertToDoubleArray(samples));
        ASSERT_EQ(3u, samples.length());
        EXPECT_DOUBLE_EQ(2.5, samples[1]);

        const UaGenericStructureValue minimal = decodeThroughSession(*session, testNode(*session, "ReadingMinimal"));
        // The same type with its optional fields left out. The mandatory fields keep their
        // indexes, so field 2 is still the color.
        EXPECT_DOUBLE_EQ(-1.0, doubleField(minimal, 0));
        EXPECT_EQ(1, integerField(minimal, 2));
        for (int optional = 4; optional < 7; ++optional)
        {
            // Absent is a state of its own, to be told apart from a field that is present with an
            // empty or zero value.
            EXPECT_FALSE(minimal.hasFieldData(optional)) << optional;
        }

        // The test server's own structure, in the namespace of its types.
        const int typesNs = namespaceIndex(*session, kestrova::test::TestServer::kNamespaceUri);
        // Index 0 would be the standard's namespace and -1 a missing one; both would make the node
        // id below point at the wrong node.
        ASSERT_GT(typesNs, 0);
        const UaGenericStructureValue point = decodeThroughSession(*session, UaNodeId(UaString("Point"), (OpcUa_UInt16)typesNs));
        EXPECT_DOUBLE_EQ(1.25, doubleField(point, 0));
        EXPECT_DOUBLE_EQ(-2.5, doubleField(point, 1));
        EXPECT_EQ("origin+", stringField(point, 2));
        EXPECT_EQ(7, integerField(point, 3));

        // Nested arrays of the structure itself.
        const UaGenericStructureValue tree = decodeThroughSession(*session, testNode(*session, "Tree"));
        EXPECT_EQ("root", stringField(tree, 0));
        const UaGenericStructureValues children = tree.getGenericValueArray(1, &status);
        EXPECT_EQ(OpcUa_Good, status);
        // ASSERT guards the index: children[1] exists only if both children were decoded.
        ASSERT_EQ(2u, children.length());
        EXPECT_EQ("b", stringField(children[1], 0));
        // The second level comes from the same definition as the first, so this shows that the
        // type's reference to itself works for real values.
        const UaGenericStructureValues grandChildren = children[1].getGenericValueArray(1, &status);
        ASSERT_EQ(1u, grandChildren.length());
        EXPECT_EQ("b1", stringField(grandChildren[0], 0));
    }
}

TEST_F(SessionDictionaryTest, StandardStructureValueDecodesThroughTheSession)
{
    // From the standard types of a load, and read from the server when nothing was loaded.
    for (SessionConnectInfo::DictionaryMode mode :
         {SessionConnectInfo::TypeDictionaryMode_FirstUse, SessionConnectInfo::TypeDictionaryMode_Manual})
    {
        SCOPED_TRACE(mode);
        std::unique_ptr<UaSession> session = connect(mode);
        ASSERT_TRUE(session);
        // ServerStatusDataType: StartTime, CurrentTime, State, BuildInfo, SecondsTillShutdown, ShutdownReason.
        const UaGenericStructureValue status = decodeThroughSession(*session, UaNodeId(OpcUaId_Server_ServerStatus, 0));
        // Asserted before the fields are used, since the checks go by position in the order given
        // above.
        ASSERT_EQ(6, status.fieldCount());
        EXPECT_EQ(OpcUaType_DateTime, status.getFieldValue(0).builtInTypeId());
        EXPECT_EQ(0, integerField(status, 2)); // Running
        OpcUa_StatusCode fieldStatus = OpcUa_Bad;
        // A structure inside a structure: its type is found along with the outer one, without a
        // separate lookup by the test.
        const UaGenericStructureValue buildInfo = status.getGenericValue(3, &fieldStatus);
        ASSERT_EQ(OpcUa_Good, fieldStatus);
        EXPECT_EQ("Kestrova", stringField(buildInfo, 1));             // ManufacturerName
        EXPECT_EQ("Kestrova Test Server", stringField(buildInfo, 2)); // ProductName
        EXPECT_EQ(UaString("ServerStatusDataType"),
                  session->getStructureDefinition(UaNodeId(OpcUaId_ServerStatusDataType, 0)).getName());
    }
}

// ------------------------------------------------------------------------------------------------
// Load modes

TEST_F(SessionDictionaryTest, FirstUseLoadsOnceWithTheFirstLookup)
{
    std::unique_ptr<UaSession> session = connect(SessionConnectInfo::TypeDictionaryMode_FirstUse);
    ASSERT_TRUE(session);
    // Reading the counter is no type lookup, so it does not set off the load that the next lines
    // wait for.
    const int loads = dictionaryLoads(*session);

    EXPECT_EQ(DefinitionKind_Enumeration, session->getDefinitionKind(typeNode(*session, ColorId)));
    // Exactly one more: the lookup has loaded before it answered, not merely scheduled a load.
    EXPECT_EQ(loads + 1, dictionaryLoads(*session));

    // The load brought the enumerations and option sets of the address space and the structures
    // of the server's dictionary: no request for them.
    const OpcUa_UInt32 requests = typeRequests(*session);
    EXPECT_EQ(DefinitionKind_OptionSet, session->getDefinitionKind(typeNode(*session, AccessId)));
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(typeNode(*session, VectorId)));
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(typeNode(*session, VectorEncodingId)));
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(UaNodeId(OpcUaId_ServerStatusDataType, 0)));
    // Ids of DataTypes, of encodings and of a standard type are all answered from what the load
    // brought.
    EXPECT_EQ(requests, typeRequests(*session));
    EXPECT_EQ(3, session->getStructureDefinition(typeNode(*session, VectorId)).getChildCount());

    // Other types are still read on demand, without a second load.
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(typeNode(*session, ReadingId)));
    EXPECT_EQ(DefinitionKind_Simple, session->getDefinitionKind(typeNode(*session, TemperatureId)));
    EXPECT_EQ(loads + 1, dictionaryLoads(*session));
}

TEST_F(SessionDictionaryTest, FirstUseLoadWaitsForAConnection)
{
    initStack();
    UaSession session;
    // Lookups on a session that was never connected. They come back empty and must not use up the
    // single load that FirstUse allows, or the session would stay without types after connecting.
    EXPECT_EQ(DefinitionKind_Unknown, session.getDefinitionKind(UaNodeId(OpcUaId_ServerStatusDataType, 0)));
    EXPECT_TRUE(session.getStructureDefinition(UaNodeId(OpcUaId_ServerStatusDataType, 0)).isEmptyDefinition());

    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:dictionarytest";
    info.ApplicationName = "Kestrova dictionary test";
    info.TypeDictionaryMode = SessionConnectInfo::TypeDictionaryMode_FirstUse;
    SessionSecurityInfo security;
    ASSERT_TRUE(session.connect(UaString(url().c_str()), info, security, nullptr).isGood());
    const int loads = dictionaryLoads(session);
    EXPECT_EQ(DefinitionKind_Structure, session.getDefinitionKind(UaNodeId(OpcUaId_ServerStatusDataType, 0)));
    // The load happens with the first lookup that has a connection, not with the first lookup of
    // all.
    EXPECT_EQ(loads + 1, dictionaryLoads(session));
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
}

TEST_F(SessionDictionaryTest, DisconnectForgetsTheServersTypes)
{
    initStack();
    UaSession session;
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:dictionarytest";
    info.ApplicationName = "Kestrova dictionary test";
    info.TypeDictionaryMode = SessionConnectInfo::TypeDictionaryMode_FirstUse;
    SessionSecurityInfo security;
    ServiceSettings settings;
    ASSERT_TRUE(session.connect(UaString(url().c_str()), info, security, nullptr).isGood());
    // Made while connected, because typeNode needs the server's namespace table. The same id is
    // then asked for again after the disconnect.
    const UaNodeId color = typeNode(session, ColorId);
    EXPECT_EQ(DefinitionKind_Enumeration, session.getDefinitionKind(color));
    session.disconnect(settings, OpcUa_True);

    // Another server may give the same node id to another type (or none).
    EXPECT_EQ(DefinitionKind_Unknown, session.getDefinitionKind(color));

    // Connected again, the first lookup loads again.
    ASSERT_TRUE(session.connect(UaString(url().c_str()), info, security, nullptr).isGood());
    // Counted after the second connect and before the first lookup, so the difference below is
    // that lookup's load and not something done by connecting.
    const int loads = dictionaryLoads(session);
    // The id is built anew, since namespace indexes are valid for the namespace table of one
    // connection.
    EXPECT_EQ(DefinitionKind_Enumeration, session.getDefinitionKind(typeNode(session, ColorId)));
    EXPECT_EQ(loads + 1, dictionaryLoads(session));
    session.disconnect(settings, OpcUa_True);
}

TEST_F(SessionDictionaryTest, ManualModeLoadsOnlyWhenAsked)
{
    std::unique_ptr<UaSession> session = connect(SessionConnectInfo::TypeDictionaryMode_Manual);
    ASSERT_TRUE(session);
    const int loads = dictionaryLoads(*session);
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(typeNode(*session, ReadingId)));
    EXPECT_EQ(DefinitionKind_Enumeration, session->getDefinitionKind(typeNode(*session, ColorId)));
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(UaNodeId(OpcUaId_ServerStatusDataType, 0)));
    // Three lookups, among them one of a standard type, and none of them may start a load in this
    // mode.
    EXPECT_EQ(loads, dictionaryLoads(*session));

    session->loadDataTypeDictionaries();
    EXPECT_EQ(loads + 1, dictionaryLoads(*session));
    // A load starts afresh: the types read on demand before are read again when asked for.
    const OpcUa_UInt32 requests = typeRequests(*session);
    // Reading was read on demand before and is not part of a load, so it costs requests again. The
    // test asks for more requests, not for a certain number.
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(typeNode(*session, ReadingId)));
    EXPECT_LT(requests, typeRequests(*session));
    session->loadDataTypeDictionaries();
    // An explicit load runs each time it is asked for, even directly after another one.
    EXPECT_EQ(loads + 2, dictionaryLoads(*session));
}

TEST_F(SessionDictionaryTest, ConnectModeLoadsWithTheConnect)
{
    initStack();
    // A second session, used as the observer. It has to exist before the session under test
    // connects, since that connect is what the test measures. Manual mode keeps it from adding
    // loads of its own.
    std::unique_ptr<UaSession> probe = connect(SessionConnectInfo::TypeDictionaryMode_Manual);
    ASSERT_TRUE(probe);
    const int loads = dictionaryLoads(*probe);
    std::unique_ptr<UaSession> session = connect(SessionConnectInfo::TypeDictionaryMode_Connect);
    ASSERT_TRUE(session);
    // Checked before the new session is asked for any type, so the load can only belong to its
    // connect.
    EXPECT_EQ(loads + 1, dictionaryLoads(*probe));
    const OpcUa_UInt32 requests = typeRequests(*probe);
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(typeNode(*session, VectorId)));
    EXPECT_EQ(DefinitionKind_Enumeration, session->getDefinitionKind(typeNode(*session, ColorId)));
    // The lookups of the other session would show up here too, because the server counts requests
    // for its sessions together.
    EXPECT_EQ(requests, typeRequests(*probe));
    EXPECT_EQ(loads + 1, dictionaryLoads(*probe));
}

TEST(SessionDictionaryReconnect, ReconnectModeLoadsAgainAfterAReconnect)
{
    initStack();
    // A server of its own, because the test pauses it; a shared one would take the suite's other
    // sessions down with it.
    std::unique_ptr<kestrova::test::TestServer> server = startServer();
    ASSERT_TRUE(server);
    // Declared before the sessions that report to them. Locals are destroyed in reverse order, so
    // the recorders are still there while the sessions end.
    StatusRecorder reconnectStatus;
    StatusRecorder connectStatus;
    // The quick watchdog lets the loss of the server be noticed within seconds; the two sessions
    // differ in their load mode alone.
    std::unique_ptr<UaSession> reconnecting =
        connectSession(server->endpointUrl(), SessionConnectInfo::TypeDictionaryMode_Reconnect, &reconnectStatus, true);
    std::unique_ptr<UaSession> connecting =
        connectSession(server->endpointUrl(), SessionConnectInfo::TypeDictionaryMode_Connect, &connectStatus, true);
    ASSERT_TRUE(reconnecting && connecting);
    const int loads = dictionaryLoads(*connecting);
    // The server is new, so the total can be checked and not just a difference.
    EXPECT_EQ(2, loads); // one per connect

    // The watchdog gives the server up; once it answers again, both sessions come back.
    const size_t reconnectSeen = reconnectStatus.count();
    const size_t connectSeen = connectStatus.count();
    server->pause();
    // The server must not answer again before both sessions have noticed the loss, or a session
    // might carry on without a reconnect and there would be nothing to test.
    EXPECT_TRUE(reconnectStatus.waitFor(UaClient::ConnectionErrorApiReconnect, 10000, reconnectSeen));
    EXPECT_TRUE(connectStatus.waitFor(UaClient::ConnectionErrorApiReconnect, 10000, connectSeen));
    server->resume();
    ASSERT_TRUE(reconnectStatus.waitFor(UaClient::Connected, 20000, reconnectSeen));
    ASSERT_TRUE(connectStatus.waitFor(UaClient::Connected, 20000, connectSeen));
    // The Reconnect mode loaded before it reported Connected; the Connect mode did not.
    EXPECT_EQ(loads + 1, dictionaryLoads(*connecting));
    EXPECT_EQ(DefinitionKind_Structure, reconnecting->getDefinitionKind(typeNode(*reconnecting, VectorId)));
}

TEST(SessionDictionaryReconnect, ConnectModeLoadsWhenARetriedFirstConnectSucceeds)
{
    // The first connect fails (nobody listens yet) and the session thread connects later.
    initStack();
    // The port has to be known before there is a server, as the session needs its URL for the
    // attempt that fails.
    const int port = kestrova::test::TestServer::freePort();
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port) + "/kestrova";
    StatusRecorder status;
    UaSession session;
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:dictionarytest";
    info.ApplicationName = "Kestrova dictionary test";
    info.TypeDictionaryMode = SessionConnectInfo::TypeDictionaryMode_Connect;
    // Makes the failed first attempt go on in the background: connect returns
    // GoodCompletesAsynchronously instead of an error.
    info.RetryInitialConnect = true;
    info.WatchdogTime = 1000;
    info.ConnectTimeout = 2000;
    SessionSecurityInfo security;
    EXPECT_EQ(OpcUa_GoodCompletesAsynchronously,
              session.connect(UaString(url.c_str()), info, security, &status).statusCode());
    // The server starts after this point, so a Connected cannot have been recorded yet, and the
    // wait below catches the first one.
    const size_t seen = status.count();
    std::unique_ptr<kestrova::test::TestServer> server = startServer({}, {"--port", std::to_string(port)});
    ASSERT_TRUE(server);
    ASSERT_TRUE(status.waitFor(UaClient::Connected, 30000, seen));
    // The new server has seen this one session, so the total must be 1, and it must be reached by
    // the time Connected is reported.
    EXPECT_EQ(1, dictionaryLoads(session));
    ServiceSettings settings;
    // The server object was created after the session and is destroyed before it, so the session
    // is closed here while the server can still answer.
    session.disconnect(settings, OpcUa_True);
}

// A load that the server does not answer keeps the types of the load before: the session goes on
// decoding the server's values as it did.
TEST(SessionDictionaryRefusal, AnUnansweredLoadKeepsTheTypesLoadedBefore)
{
    initStack();
    std::unique_ptr<kestrova::test::TestServer> server = startServer();
    ASSERT_TRUE(server);
    std::unique_ptr<UaSession> session =
        connectSession(server->endpointUrl(), SessionConnectInfo::TypeDictionaryMode_Connect, nullptr, false, 1000);
    ASSERT_TRUE(session);
    // The ids are prepared before the pause, so the checks made during it depend on the types the
    // session kept and nothing else.
    const UaNodeId vector = typeNode(*session, VectorId);
    const UaNodeId vectorEncoding = typeNode(*session, VectorEncodingId);
    const UaNodeId color = typeNode(*session, ColorId);
    ASSERT_EQ(DefinitionKind_Structure, session->getDefinitionKind(vector));

    // The server keeps its connection but answers nothing: the first call of the load times out.
    server->pause();
    // Returns once its call has timed out. The new types may replace the old ones only when a load
    // has succeeded; clearing them at the start would leave the session without types here.
    session->loadDataTypeDictionaries();
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(vector));
    EXPECT_EQ(DefinitionKind_Structure, session->getDefinitionKind(vectorEncoding));
    EXPECT_EQ(DefinitionKind_Enumeration, session->getDefinitionKind(color));
    // The full definition is still there, not just the kind of the type.
    EXPECT_EQ(3, session->getStructureDefinition(vector).getChildCount());
    // The server answers again before the session and then the server are taken down at the end of
    // the test.
    server->resume();
}

TEST_F(SessionDictionaryTest, LookupsFromManyThreadsAgree)
{
    std::unique_ptr<UaSession> session = connect(SessionConnectInfo::TypeDictionaryMode_FirstUse);
    ASSERT_TRUE(session);
    struct Case
    {
        UaNodeId id;
        int kind;
    };
    // The ids are built before the threads start. This looks up no types, so the first load is
    // left to the threads, which race for it.
    const std::vector<Case> cases = {
        {typeNode(*session, ReadingEncodingId), DefinitionKind_Structure},
        {typeNode(*session, TreeId), DefinitionKind_Structure},
        {typeNode(*session, ColorId), DefinitionKind_Enumeration},
        {typeNode(*session, AccessId), DefinitionKind_OptionSet},
        {typeNode(*session, FeaturesEncodingId), DefinitionKind_OptionSet},
        {typeNode(*session, LanguageId), DefinitionKind_Simple},
        {UaNodeId(OpcUaId_ServerStatusDataType, 0), DefinitionKind_Structure},
    };
    // Mismatches are counted in the threads and judged once by the test's own thread after the
    // join.
    std::atomic<int> wrong(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
    {
        // t is copied because the loop changes it while the thread runs. The rest is taken by
        // reference and stays valid, since the threads are joined before the locals go out of
        // scope.
        threads.emplace_back([&, t] {
            // Two times 7 cases makes 14 rounds: the first pass meets types not yet known, the
            // second mostly known ones.
            for (size_t round = 0; round < 2 * cases.size(); ++round)
            {
                // Each thread starts one case further on: thread 0 with ReadingEncodingId, thread
                // 5 with LanguageId. Different types are thus asked for at the same moment, and
                // each thread still covers all cases twice.
                const Case& c = cases[(round + (size_t)t) % cases.size()];
                if (session->getDefinitionKind(c.id) != c.kind)
                    wrong++;
                // The kind and the definition are two separate calls, and a load may replace the
                // types between them. A structure without fields would mean that the lookup saw a
                // half-filled or emptied state.
                if (c.kind == DefinitionKind_Structure && session->getStructureDefinition(c.id).getChildCount() == 0)
                    wrong++;
                // One thread alone reloads, in its fourth round, when the others are likely to be
                // in the middle of their lookups.
                if (t == 0 && round == 3)
                    session->loadDataTypeDictionaries(); // a load while the others look up
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}

} // namespace
