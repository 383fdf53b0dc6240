// Single-structure value classes: descriptions, trust lists and the definition records.
#include <gtest/gtest.h>

#include <uabase/uadatavalue.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uastructures.h>
#include <uabase/uavariant.h>
#include "structures_test_util.h"

using st::Raw;
using st::setText;
using st::text;

// Exercises the single-structure value classes from raw input or constructor arguments through
// getters, setters and copyOut. Helper functions build a trust list and two field arrays with
// known contents, and tests call them again where they need a fresh expected value. The definition
// classes also travel through extension objects, variants and a binary round trip, and are
// compared with the starting value. A final test makes allocations fail and checks that an array
// setter then leaves the old contents in place.
TEST(ApplicationDescription, DefaultValuesShareTheEmptyRecordUntilChanged)
{
    UaApplicationDescription a;
    UaApplicationDescription b;
    EXPECT_TRUE(a.sharesWith(b));
    EXPECT_EQ(OpcUa_Good, a.assignApplicationUri("urn:a"));
    EXPECT_FALSE(a.sharesWith(b));
    EXPECT_EQ(UaString("urn:a"), a.applicationUri());
    EXPECT_TRUE(b.applicationUri().isNull());
    EXPECT_TRUE(UaApplicationDescription().applicationUri().isNull());

    // Self-assignment must not give up the record before taking it again, or the text read next
    // would be gone.
    a = a;
    EXPECT_EQ(UaString("urn:a"), a.applicationUri());

    // The copy shares the record with a until its first setter detaches it; the setters after that
    // work on the copy's own record.
    UaApplicationDescription c(a);
    EXPECT_EQ(OpcUa_Good, c.assignApplicationName(UaLocalizedText("en", "Pump")));
    EXPECT_EQ(OpcUa_Good, c.assignApplicationType(OpcUa_ApplicationType_Client));
    EXPECT_EQ(OpcUa_Good, c.assignProductUri("urn:p"));
    EXPECT_EQ(UaLocalizedText("en", "Pump"), c.applicationName());
    EXPECT_EQ(OpcUa_ApplicationType_Client, c.applicationType());
    EXPECT_EQ(UaString("urn:a"), c.applicationUri());
    EXPECT_TRUE(a.applicationName().isNull());
    EXPECT_TRUE(a.productUri().isNull());
    // The type was not assigned on a, so this is what the empty record holds; the Client set on
    // the copy must not appear here.
    EXPECT_EQ(OpcUa_ApplicationType_Server, a.applicationType());
}

TEST(ApplicationDescription, GettersAndCopyOut)
{
    Raw raw(&OpcUa_ApplicationDescription_EncodeableType);
    OpcUa_ApplicationDescription& r = *static_cast<OpcUa_ApplicationDescription*>(raw.get());
    setText(r.ApplicationUri, "urn:app");
    setText(r.ProductUri, "urn:product");
    setText(r.ApplicationName.Text, "App");
    r.ApplicationType = OpcUa_ApplicationType_DiscoveryServer;
    setText(r.GatewayServerUri, "urn:gw");
    setText(r.DiscoveryProfileUri, "urn:profile");
    // The structure's Clear function releases this array and its strings, so the memory comes from
    // the stack's allocator.
    r.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String)));
    r.NoOfDiscoveryUrls = 2;
    // The new memory does not contain valid strings yet. Both are initialized before setText works
    // on them.
    OpcUa_String_Initialize(&r.DiscoveryUrls[0]);
    OpcUa_String_Initialize(&r.DiscoveryUrls[1]);
    setText(r.DiscoveryUrls[0], "opc.tcp://a");
    setText(r.DiscoveryUrls[1], "opc.tcp://b");

    UaApplicationDescription value(r);
    EXPECT_EQ(UaString("urn:app"), value.applicationUri());
    EXPECT_EQ(UaString("urn:product"), value.productUri());
    EXPECT_EQ(UaString("App"), value.applicationName().text());
    EXPECT_EQ(OpcUa_ApplicationType_DiscoveryServer, value.applicationType());
    EXPECT_EQ(UaString("urn:gw"), value.gatewayServerUri());
    EXPECT_EQ(UaString("urn:profile"), value.discoveryProfileUri());
    UaStringArray urls;
    value.discoveryUrls(urls);
    ASSERT_EQ(2u, urls.length());
    EXPECT_EQ("opc.tcp://b", text(urls[1]));

    // The value holds its own copy.
    setText(r.ApplicationUri, "urn:changed");
    EXPECT_EQ(UaString("urn:app"), value.applicationUri());

    OpcUa_ApplicationDescription out;
    ASSERT_EQ(OpcUa_Good, value.copyOut(&out));
    EXPECT_EQ("urn:app", text(out.ApplicationUri));
    EXPECT_EQ(2, out.NoOfDiscoveryUrls);
    // The output is a deep copy owned by the caller, so its strings and the URL array are released
    // here.
    OpcUa_ApplicationDescription_Clear(&out);
    EXPECT_EQ(OpcUa_BadInvalidArgument, value.copyOut(nullptr));

    // An array getter empties its output even when there is nothing to copy.
    UaApplicationDescription empty;
    empty.discoveryUrls(urls);
    EXPECT_EQ(0u, urls.length());
    EXPECT_EQ(nullptr, urls.rawData());
}

TEST(EndpointDescription, GettersCopyTheNestedValues)
{
    Raw raw(&OpcUa_EndpointDescription_EncodeableType);
    // Filling the whole structure gives the nested server and policy array contents as well; the
    // expected values are then read from the structure itself.
    st::fill(raw, 11);
    const OpcUa_EndpointDescription& r = *static_cast<OpcUa_EndpointDescription*>(raw.get());
    UaEndpointDescription value(r);
    EXPECT_EQ(UaString(&r.EndpointUrl), value.endpointUrl());
    EXPECT_EQ(UaString(&r.SecurityPolicyUri), value.securityPolicyUri());
    EXPECT_EQ(UaString(&r.TransportProfileUri), value.transportProfileUri());
    EXPECT_EQ(r.SecurityMode, value.securityMode());
    EXPECT_EQ(r.SecurityLevel, value.securityLevel());
    EXPECT_EQ(UaByteString(r.ServerCertificate), value.serverCertificate());
    // The nested description comes back as a value of its own class, so it is compared as a
    // structure and not by address.
    UaApplicationDescription server = value.server();
    EXPECT_TRUE(st::same(OpcUa_ApplicationDescription_EncodeableType, &r.Server,
                         static_cast<const OpcUa_ApplicationDescription*>(server)));
    UaUserTokenPolicys policies;
    value.userIdentityTokens(policies);
    EXPECT_EQ(UaUserTokenPolicys(r.NoOfUserIdentityTokens, r.UserIdentityTokens), policies);

    UaEndpointDescription copy;
    copy = value;
    EXPECT_TRUE(copy.sharesWith(value));
}

TEST(UserTokenPolicyValue, Getters)
{
    Raw raw(&OpcUa_UserTokenPolicy_EncodeableType);
    OpcUa_UserTokenPolicy& r = *static_cast<OpcUa_UserTokenPolicy*>(raw.get());
    // Each string is different, so a getter that reads the wrong member cannot pass.
    setText(r.PolicyId, "user");
    r.TokenType = OpcUa_UserTokenType_UserName;
    setText(r.IssuedTokenType, "issued");
    setText(r.IssuerEndpointUrl, "opc.tcp://issuer");
    setText(r.SecurityPolicyUri, "urn:policy");
    UaUserTokenPolicyValue value(r);
    EXPECT_EQ(UaString("user"), value.policyId());
    EXPECT_EQ(OpcUa_UserTokenType_UserName, value.tokenType());
    EXPECT_EQ(UaString("issued"), value.issuedTokenType());
    EXPECT_EQ(UaString("opc.tcp://issuer"), value.issuerEndpointUrl());
    EXPECT_EQ(UaString("urn:policy"), value.securityPolicyUri());
}

namespace {
// A trust list with `count` certificates in every list, each byte string holding `tag` and its index.
void fillTrustList(OpcUa_TrustListDataType& list, OpcUa_Int32 count, OpcUa_Byte tag)
{
    OpcUa_TrustListDataType_Initialize(&list);
    list.SpecifiedLists = 15;
    // The two tables list the members in the same order, so index l picks a list together with its
    // count. A different order in one of them would attach a count to the wrong list.
    OpcUa_ByteString** lists[] = {&list.TrustedCertificates, &list.TrustedCrls, &list.IssuerCertificates, &list.IssuerCrls};
    OpcUa_Int32* counts[] = {&list.NoOfTrustedCertificates, &list.NoOfTrustedCrls, &list.NoOfIssuerCertificates,
                             &list.NoOfIssuerCrls};
    for (int l = 0; l < 4; ++l)
    {
        *lists[l] = static_cast<OpcUa_ByteString*>(OpcUa_Memory_Alloc(count * sizeof(OpcUa_ByteString)));
        *counts[l] = count;
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            OpcUa_ByteString& b = (*lists[l])[i];
            b.Length = 2;
            b.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(2));
            b.Data[0] = tag;
            // The second byte encodes list and position: list 2, element 1 gives 2 * 16 + 1 = 33,
            // or 0x21. Positions stay distinct between lists for counts up to 16.
            b.Data[1] = static_cast<OpcUa_Byte>(l * 16 + i);
        }
    }
}
} // namespace

TEST(TrustListValue, AdoptRawOnASharedValueLeavesTheCopyUnchanged)
{
    OpcUa_TrustListDataType first;
    fillTrustList(first, 2, 0xA1);
    UaTrustListValue value;
    value.adoptRaw(&first);
    OpcUa_TrustListDataType_Initialize(&first); // the value owns the lists now
    // The copy keeps the first lists in use, so the next adoptRaw has to leave the shared record
    // alone.
    UaTrustListValue copy(value);

    OpcUa_TrustListDataType second;
    fillTrustList(second, 3, 0xB2);
    // Here the value gives up its share and takes the second lists, while the copy remains the
    // holder of the first.
    value.adoptRaw(&second);
    OpcUa_TrustListDataType_Initialize(&second);

    UaByteStringArray out;
    value.issuerCrls(out);
    ASSERT_EQ(3u, out.length());
    EXPECT_EQ(0xB2, out[2].Data[0]);
    EXPECT_EQ(15u, value.specifiedLists());
    copy.trustedCertificates(out);
    ASSERT_EQ(2u, out.length());
    EXPECT_EQ(0xA1, out[0].Data[0]);
    copy.trustedCrls(out);
    EXPECT_EQ(2u, out.length());
    copy.issuerCertificates(out);
    // Issuer certificates are list 2 in fillTrustList, so element 1 carries 0x21. This also shows
    // that the getter did not return one of the other lists.
    EXPECT_EQ(0x21, out[1].Data[1]);

    // Adopting as the only owner replaces the lists in place; makeEmpty shares the empty value.
    OpcUa_TrustListDataType third;
    fillTrustList(third, 1, 0xC3);
    // The value left the shared record at the previous adoption, so it is now the only owner of
    // what gets replaced.
    value.adoptRaw(&third);
    OpcUa_TrustListDataType_Initialize(&third);
    value.trustedCertificates(out);
    ASSERT_EQ(1u, out.length());
    EXPECT_EQ(0xC3, out[0].Data[0]);
    // A null argument changes nothing: the list of one certificate adopted just before is still
    // there.
    value.adoptRaw(nullptr);
    value.trustedCertificates(out);
    EXPECT_EQ(1u, out.length());
    value.makeEmpty();
    // The comparison is with a new default value, which proves that the empty record itself is
    // used and not just an empty copy.
    EXPECT_TRUE(value.sharesWith(UaTrustListValue()));
    value.trustedCertificates(out);
    EXPECT_EQ(0u, out.length());

    UaExtensionObjectValue eo;
    // The copy still has the first lists, two entries each, so the round trip carries real data
    // although the value is already empty.
    ASSERT_EQ(OpcUa_Good, copy.toExtensionObject(eo));
    const void* decoded = st::binaryRoundTrip(eo, OpcUa_TrustListDataType_EncodeableType);
    ASSERT_NE(nullptr, decoded);
    EXPECT_TRUE(st::same(OpcUa_TrustListDataType_EncodeableType, decoded, static_cast<const OpcUa_TrustListDataType*>(copy)));
}

namespace {
UaEnumFields enumFields()
{
    UaEnumFields fields;
    fields.allocate(3);
    const char* names[] = {"Off", "On", "Auto"};
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
    {
        // The values are i * 10 - 5, which gives -5, 5 and 15, so the later binary round trip
        // includes a negative number.
        UaEnumFieldValue field(static_cast<OpcUa_Int64>(i) * 10 - 5, UaLocalizedText("en", names[i]),
                               UaLocalizedText("", "state"), names[i]);
        // copyOut writes a deep copy into the array element. The local field may therefore go away
        // at the end of each pass.
        EXPECT_EQ(OpcUa_Good, field.copyOut(&fields[i]));
    }
    return fields;
}

UaStructureFieldDataTypes structureFields()
{
    UaStructureFieldDataTypes fields;
    fields.allocate(2);
    UaUInt32Array dims;
    dims.allocate(2);
    dims[0] = 3;
    dims[1] = 4;
    // The two fields are opposites: this one is a scalar with value rank -1 and no dimensions, the
    // other an optional matrix of rank 2 with dimensions 3 and 4 and a string limit of 16.
    UaStructureFieldValue a("Count", UaLocalizedText("en", "how many"), UaNodeId(7, 0), -1, UaUInt32Array(), 0, OpcUa_False);
    UaStructureFieldValue b("Matrix", UaLocalizedText(), UaNodeId("T", 2), 2, dims, 16, OpcUa_True);
    EXPECT_EQ(OpcUa_Good, a.copyOut(&fields[0]));
    EXPECT_EQ(OpcUa_Good, b.copyOut(&fields[1]));
    return fields;
}
} // namespace

TEST(EnumFieldValue, ConstructorAndSetters)
{
    UaEnumFieldValue field(-3, UaLocalizedText("en", "Low"), UaLocalizedText("en", "low level"), "Low");
    EXPECT_EQ(-3, field.value());
    EXPECT_EQ(UaLocalizedText("en", "Low"), field.displayName());
    EXPECT_EQ(UaLocalizedText("en", "low level"), field.description());
    EXPECT_EQ(UaString("Low"), field.name());
    UaEnumFieldValue copy(field);
    // The copy shares the record with field, so this first setter must detach it; field has to
    // keep -3 and "Low".
    EXPECT_EQ(OpcUa_Good, copy.assignValue(9));
    EXPECT_EQ(OpcUa_Good, copy.assignName("High"));
    EXPECT_EQ(-3, field.value());
    EXPECT_EQ(UaString("Low"), field.name());
    EXPECT_EQ(9, copy.value());
}

TEST(EnumDefinitionValue, ThroughExtensionObjectAndBinaryBackEqual)
{
    UaEnumDefinitionValue definition(enumFields());
    UaEnumFields out;
    definition.fields(out);
    // The helper builds a second, independent array, so equality here means equal content and not
    // the same buffer.
    EXPECT_EQ(enumFields(), out);

    UaExtensionObjectValue eo;
    ASSERT_EQ(OpcUa_Good, definition.toExtensionObject(eo));
    // The body is still in decoded form here, and its type is recognised by the address of the
    // type descriptor.
    ASSERT_EQ(&OpcUa_EnumDefinition_EncodeableType, eo.decodedType());
    EXPECT_TRUE(st::same(OpcUa_EnumDefinition_EncodeableType, eo.decodedObject(),
                         static_cast<const OpcUa_EnumDefinition*>(definition)));
    const void* decoded = st::binaryRoundTrip(eo, OpcUa_EnumDefinition_EncodeableType);
    ASSERT_NE(nullptr, decoded);
    EXPECT_TRUE(st::same(OpcUa_EnumDefinition_EncodeableType, decoded, static_cast<const OpcUa_EnumDefinition*>(definition)));

    // The stack cannot create the body: the extension object is left cleared.
    {
        // With 0 allocations allowed to succeed, the first one fails. The block limits the failure
        // to this single call, so that the checks after it can allocate again.
        st::AllocationFailure failure(0);
        EXPECT_TRUE(OpcUa_IsBad(definition.toExtensionObject(eo)));
    }
    // The extension object held the body of the earlier successful call, so this shows that a
    // failed call clears its target and does not keep old content.
    EXPECT_EQ(OpcUa_ExtensionObjectEncoding_None, eo.encoding());

    // Replacing the fields; an empty array leaves none.
    UaEnumDefinitionValue shared(definition);
    EXPECT_EQ(OpcUa_Good, definition.assignFields(UaEnumFields()));
    definition.fields(out);
    EXPECT_EQ(0u, out.length());
    // The second holder was taken before the fields were replaced and must still have all three.
    shared.fields(out);
    EXPECT_EQ(3u, out.length());
}

TEST(StructureDefinitionValue, ThroughVariantDataValueAndBinaryBackEqual)
{
    UaStructureDefinitionValue definition(UaNodeId(5001, 2), UaNodeId(22, 0), OpcUa_StructureType_StructureWithOptionalFields,
                                          structureFields());
    EXPECT_EQ(UaNodeId(5001, 2), definition.defaultEncodingId());
    EXPECT_EQ(UaNodeId(22, 0), definition.baseDataType());
    EXPECT_EQ(OpcUa_StructureType_StructureWithOptionalFields, definition.structureType());
    UaStructureFieldDataTypes fields;
    definition.fields(fields);
    EXPECT_EQ(structureFields(), fields);

    UaVariant variant;
    ASSERT_EQ(OpcUa_Good, definition.toVariant(variant));
    // The raw view shows how the definition is stored: one extension object as a scalar, not an
    // array.
    const OpcUa_Variant* v = variant;
    EXPECT_EQ(OpcUaType_ExtensionObject, v->Datatype);
    EXPECT_EQ(OpcUa_VariantArrayType_Scalar, v->ArrayType);
    UaExtensionObjectValue eo;
    ASSERT_EQ(OpcUa_Good, variant.convertToExtensionObject(eo));
    const void* decoded = st::binaryRoundTrip(eo, OpcUa_StructureDefinition_EncodeableType);
    ASSERT_NE(nullptr, decoded);
    EXPECT_TRUE(st::same(OpcUa_StructureDefinition_EncodeableType, decoded,
                         static_cast<const OpcUa_StructureDefinition*>(definition)));

    UaDataValue dataValue;
    ASSERT_EQ(OpcUa_Good, definition.toDataValue(dataValue, OpcUa_True));
    EXPECT_EQ(OpcUa_Good, dataValue.statusCode());
    // The source timestamp is a 64-bit count of 100 ns steps since 1601. Its upper half is 0 only
    // for about the first seven minutes of that range, so a nonzero upper half means that a time
    // was set.
    EXPECT_NE(0u, dataValue.sourceTimestamp().dwHighDateTime);
    EXPECT_TRUE(UaVariant(*dataValue.value()) == variant);

    UaStructureDefinitionValue empty;
    EXPECT_TRUE(empty.sharesWith(UaStructureDefinitionValue()));
    // The assignment leaves both values with one record, so the setter that follows must not turn
    // the definition into a union.
    empty = definition;
    EXPECT_EQ(OpcUa_Good, empty.assignStructureType(OpcUa_StructureType_Union));
    EXPECT_EQ(OpcUa_StructureType_StructureWithOptionalFields, definition.structureType());
}

TEST(StructureFieldValue, ArrayDimensions)
{
    UaUInt32Array dims;
    dims.allocate(3);
    dims[0] = 1;
    dims[1] = 2;
    dims[2] = 3;
    UaStructureFieldValue field("F", UaLocalizedText(), UaNodeId(6, 0), 3, dims, 0, OpcUa_False);
    UaUInt32Array out;
    field.arrayDimensions(out);
    EXPECT_EQ(dims, out);
    EXPECT_EQ(UaNodeId(6, 0), field.dataType());
    EXPECT_EQ(3, field.valueRank());

    // Taken before the dimensions are removed, so that the old ones can still be read from this
    // holder afterwards.
    UaStructureFieldValue shared(field);
    EXPECT_EQ(OpcUa_Good, field.assignArrayDimensions(UaUInt32Array()));
    const OpcUa_StructureField* raw = field;
    // Count and pointer are checked on the raw structure, because the getter's empty array would
    // not show a pointer left behind with a count of 0.
    EXPECT_EQ(0, raw->NoOfArrayDimensions);
    EXPECT_EQ(nullptr, raw->ArrayDimensions);
    shared.arrayDimensions(out);
    EXPECT_EQ(dims, out);

    EXPECT_EQ(OpcUa_Good, field.assignMaxStringLength(40));
    EXPECT_EQ(OpcUa_Good, field.assignIsOptional(OpcUa_True));
    EXPECT_EQ(OpcUa_Good, field.assignDescription(UaLocalizedText("en", "d")));
    EXPECT_EQ(40u, field.maxStringLength());
    EXPECT_EQ(OpcUa_True, field.isOptional());
    EXPECT_EQ(UaLocalizedText("en", "d"), field.description());
    EXPECT_EQ(UaString("F"), field.name());
    // The shared holder detached from field at the first setter, so none of the later changes may
    // reach it.
    EXPECT_EQ(0u, shared.maxStringLength());
}

TEST(StructureValues, ArraySettersWithoutMemoryLeaveTheValueAsItWas)
{
    UaStructureFieldDataTypes before = structureFields();
    // Cut down to one field, so the old content and the two-field replacement cannot be confused.
    ASSERT_EQ(OpcUa_Good, before.setLength(1));
    UaStructureDefinitionValue definition(UaNodeId(), UaNodeId(), OpcUa_StructureType_Structure, before);
    const UaStructureFieldDataTypes fields = structureFields();
    bool done = false;
    // Each pass lets one more allocation succeed before the failure, so the failure moves through
    // the setter's allocations one after the other until the call completes. The limit of 50 ends
    // the loop if it never does.
    for (int successes = 0; successes < 50 && !done; ++successes)
    {
        SCOPED_TRACE(successes);
        OpcUa_StatusCode status;
        {
            // The failure is confined to this block because reading the fields back below needs
            // memory itself.
            st::AllocationFailure failure(successes);
            status = definition.assignFields(fields);
        }
        UaStructureFieldDataTypes out;
        definition.fields(out);
        if (OpcUa_IsGood(status))
        {
            EXPECT_EQ(fields, out);
            done = true;
        }
        else
        {
            EXPECT_EQ(OpcUa_BadOutOfMemory, status);
            // Checked after each failed pass, so a setter that dropped the old fields before it
            // had the new ones would be caught at whichever allocation failed.
            EXPECT_EQ(before, out);
        }
    }
    // Without this check the test could pass although every attempt failed and the success branch
    // was never reached.
    EXPECT_TRUE(done);

    // The same for a field's dimensions and a description's URLs.
    UaUInt32Array dims;
    dims.allocate(2);
    dims[0] = 2;
    dims[1] = 5;
    UaStructureFieldValue field("F", UaLocalizedText(), UaNodeId(6, 0), 2, dims, 0, OpcUa_False);
    UaUInt32Array moreDims;
    // Three dimensions against the two already set: a count changed before the allocation failed
    // would show in the comparison.
    moreDims.allocate(3);
    {
        st::AllocationFailure failure(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, field.assignArrayDimensions(moreDims));
    }
    UaUInt32Array outDims;
    field.arrayDimensions(outDims);
    EXPECT_EQ(dims, outDims);
    UaApplicationDescription description;
    UaStringArray urls;
    urls.allocate(1);
    // AttachCopy gives the array element its own copy of the literal, so the array can free it
    // like its other contents.
    OpcUa_String_AttachCopy(&urls[0], "opc.tcp://host:4840");
    ASSERT_EQ(OpcUa_Good, description.assignDiscoveryUrls(urls));
    UaStringArray moreUrls;
    moreUrls.allocate(2);
    {
        st::AllocationFailure failure(0);
        EXPECT_EQ(OpcUa_BadOutOfMemory, description.assignDiscoveryUrls(moreUrls));
    }
    UaStringArray outUrls;
    description.discoveryUrls(outUrls);
    // The description still has the single URL, although the rejected array had two elements.
    EXPECT_EQ(urls, outUrls);
}
