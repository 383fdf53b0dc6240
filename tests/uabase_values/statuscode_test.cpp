// UaStatusCode, UaStatus, the status names and the diagnostics records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include <opcua_statuscodes.h>
#include <uabase/uastatuscode.h>
#include "testpaths.h"

namespace
{

// The published status code list as the build's data file holds it: name -> code.
std::map<OpcUa_StatusCode, std::string> publishedCodes()
{
    // The code is the key, so two rows with the same code would collapse into one. A file that
    // cannot be opened gives an empty map, which the size check in the caller reports.
    std::map<OpcUa_StatusCode, std::string> codes;
    std::ifstream in(std::string(KESTROVA_SOURCE_DIR) + "/stack/schema/StatusCode.csv");
    std::string line;
    while (std::getline(in, line))
    {
        const size_t comma = line.find(',');
        // Rows without a comma or with an empty name carry no usable pair.
        if (comma == std::string::npos || comma == 0)
        {
            continue;
        }
        // The value ends at the second comma, or at the end of the line if there is none. For
        // "Bad,0x80000000,text" the commas are at 3 and 14, so 10 characters are taken from
        // position 4.
        const size_t second = line.find(',', comma + 1);
        const std::string value = line.substr(comma + 1, second == std::string::npos ? std::string::npos : second - comma - 1);
        // Base 16 accepts the 0x prefix. Text without hex digits would give 0, the key of Good.
        codes[(OpcUa_StatusCode)strtoul(value.c_str(), nullptr, 16)] = line.substr(0, comma);
    }
    return codes;
}

// The communication stack's own range.
const std::map<OpcUa_StatusCode, std::string> s_stackCodes = {
    {0xa0000000u, "StartOfStackStatusCodes"},
    {0xa0010000u, "BadSignatureInvalid"},
    {0xa0040000u, "BadExtensibleParameterInvalid"},
    {0xa0050000u, "BadExtensibleParameterUnsupported"},
    {0xa0060000u, "BadHostUnknown"},
    {0xa0070000u, "BadTooManyPosts"},
    {0xa0080000u, "BadSecurityConfig"},
    {0xa0090000u, "BadFileNotFound"},
    {0xa00a0000u, "BadContinue"},
    {0xa00b0000u, "BadHttpMethodNotAllowed"},
    {0xa00c0000u, "BadFileExists"},
    {0xa0120000u, "BadCryptoKeyTooShort"},
    {0xa0130000u, "BadCryptoKeyTooLong"},
    {0xa0140000u, "BadSignatureAlgorithmNotAllowed"},
};

OpcUa_String stackString(const char* text)
{
    return OpcUa_String_FromCString(text);
}

} // namespace

TEST(StatusNames, EveryCodeOfTheTablePrintsByItsName)
{
    std::map<OpcUa_StatusCode, std::string> expected = publishedCodes();
    ASSERT_EQ(expected.size(), 261u); // the three severities and 258 published codes
    // insert keeps existing keys, so reaching 261 + 14 = 275 proves that the two lists share no
    // code.
    expected.insert(s_stackCodes.begin(), s_stackCodes.end());
    ASSERT_EQ(expected.size(), 275u);
    EXPECT_EQ(expected[0x00000000u], "Good");
    EXPECT_EQ(expected[0x40000000u], "Uncertain");
    EXPECT_EQ(expected[0x80000000u], "Bad");

    for (const auto& row : expected)
    {
        EXPECT_EQ(std::string(UaStatusCode(row.first).displayText().utf8Text()), row.second)
            << std::hex << row.first;
        EXPECT_EQ(std::string(UaStatus(row.first).displayText().utf8Text()), row.second);
    }
    // the table the names come from holds exactly these rows
    ASSERT_EQ(OpcUa_StatusCode_g_TableSize, 275u);
    // With equal sizes checked above, each table row is looked up in the expected map.
    for (OpcUa_UInt32 i = 0; i < OpcUa_StatusCode_g_TableSize; ++i)
    {
        const OpcUa_StatusCodeInfo& info = OpcUa_StatusCode_g_Table[i];
        // The table holds base codes; the low 16 bits belong to a single status value and are
        // handled when it is printed.
        ASSERT_EQ(info.Code & 0xFFFFu, 0u);
        // This must come before the operator[] below, which would silently add an empty name for
        // an unknown code.
        ASSERT_EQ(expected.count(info.Code), 1u) << info.Name;
        EXPECT_EQ(expected[info.Code], info.Name);
    }
}

TEST(StatusNames, InfoBitsAndUnknownCodes)
{
    // The name is found by the upper 16 bits. Set low bits append the whole code, so 0x803c0001
    // prints as BadOutOfRange with the hex value behind it; an unknown base such as 0x8fff0000
    // prints as hex alone.
    struct Row
    {
        OpcUa_StatusCode code;
        const char* text;
    } rows[] = {
        {0x803c0000u, "BadOutOfRange"},
        {0x803c0001u, "BadOutOfRange (0x803c0001)"},
        {0x800a0400u, "BadTimeout (0x800a0400)"},
        {0x00000001u, "Good (0x00000001)"},
        {0x80ab0000u, "BadInvalidArgument"},
        {0x8fff0000u, "0x8fff0000"},
        {0x8fff00ffu, "0x8fff00ff"},
        {0xc0000000u, "0xc0000000"},
        {0xa0090000u, "BadFileNotFound"},
        {0xa00d0000u, "0xa00d0000"},
    };
    for (const Row& r : rows)
    {
        EXPECT_EQ(UaStatusCode(r.code).displayText(), UaString(r.text)) << std::hex << r.code;
    }
}

TEST(UaStatusCode, SeverityTests)
{
    // The top two bits decide: 00 is good, 01 uncertain, 10 and 11 bad. The rows sit on the edges,
    // for example 0x3FFFFFFF is still good and 0x40000000 is uncertain. Not good covers both
    // uncertain and bad.
    struct Row
    {
        OpcUa_StatusCode code;
        bool good, notGood, uncertain, bad;
    } rows[] = {
        {0x00000000u, true, false, false, false},
        {0x0000FFFFu, true, false, false, false},
        {0x3FFFFFFFu, true, false, false, false},
        {0x40000000u, false, true, true, false},
        {0x7FFFFFFFu, false, true, true, false},
        {0x80000000u, false, true, false, true},
        {0xC0000000u, false, true, false, true},
    };
    for (const Row& r : rows)
    {
        const UaStatusCode c(r.code);
        EXPECT_EQ(c.isGood(), r.good) << std::hex << r.code;
        EXPECT_EQ(c.isNotGood(), r.notGood) << std::hex << r.code;
        EXPECT_EQ(c.isUncertain(), r.uncertain) << std::hex << r.code;
        EXPECT_EQ(c.isBad(), r.bad) << std::hex << r.code;
        const UaStatus s(r.code);
        EXPECT_EQ(s.isGood(), r.good);
        EXPECT_EQ(s.isBad(), r.bad);
    }
    UaStatusCode a(0x80010000u);
    UaStatusCode b;
    b = a;
    EXPECT_EQ(a, b);
    b = 0x80020000u;
    EXPECT_NE(a, b);
    UaStatus status = OpcUa_BadTimeout;
    EXPECT_EQ(status, OpcUa_BadTimeout);
    EXPECT_EQ(status.statusCode(), OpcUa_BadTimeout);
}

TEST(UaStatus, DiagnosticsAreSharedByCopiesAndDroppedByCodeAssignment)
{
    UaStatusPrivate* record = new UaStatusPrivate();
    record->additionalInfo = UaString("details");
    UaStatus status(OpcUa_BadTimeout);
    // The status takes over the reference the record was created with; it does not add one, which
    // is why the first copy below brings the count to 2.
    status.setDiagnostics(record);
    {
        UaStatus copy(status);
        EXPECT_EQ(copy.diagnostics(), record);
        EXPECT_EQ(record->refCount(), 2);
        UaStatus assigned;
        assigned = status;
        EXPECT_EQ(record->refCount(), 3);
        // Self-assignment through a reference must neither gain nor lose a count.
        UaStatus& alias = assigned;
        assigned = alias;
        EXPECT_EQ(record->refCount(), 3);
        // A bare code has no diagnostics, so assigning it gives up this object's reference (3 to
        // 2) while the other holders keep the record.
        assigned = OpcUa_Good;
        EXPECT_EQ(assigned.diagnostics(), nullptr);
        EXPECT_EQ(record->refCount(), 2);
        assigned = UaStatusCode(OpcUa_BadInternalError);
        EXPECT_EQ(assigned.statusCode(), OpcUa_BadInternalError);
    }
    // copy gave up its reference at the end of the block, leaving status as the sole owner.
    EXPECT_EQ(record->refCount(), 1);
    EXPECT_EQ(status.diagnostics()->additionalInfo, UaString("details"));
    status.setDiagnostics(nullptr); // frees the record (LeakSanitizer would see a leak otherwise)
    EXPECT_EQ(status.diagnostics(), nullptr);
}

TEST(UaStatusPrivate, FromDiagnosticInfoRows)
{
    // The info fields are indexes into this table: 0 is the namespace, 1 the locale, 2 the text.
    OpcUa_String table[3] = {stackString("urn:ns"), stackString("en"), stackString("Too hot")};

    OpcUa_DiagnosticInfo info;
    OpcUa_DiagnosticInfo_Initialize(&info);
    // -1 means no string. Zero would not do, since it is a valid index and would pick "urn:ns".
    info.SymbolicId = info.NamespaceUri = info.Locale = info.LocalizedText = -1;

    // nothing in it: no record
    EXPECT_EQ(UaStatusPrivate::fromDiagnosticInfo(&info, 3, table), nullptr);

    // only an inner code: a record holding it
    info.InnerStatusCode = 0x80010000u;
    UaStatusPrivate* record = UaStatusPrivate::fromDiagnosticInfo(&info, 3, table);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->innerStatus.statusCode(), 0x80010000u);
    EXPECT_EQ(record->refCount(), 1);
    // The caller owns the one reference of the returned record and must release it before reusing
    // the pointer.
    record->decrementRefCount();
    // Cleared so that the next record comes from the string indexes alone.
    info.InnerStatusCode = 0;

    // a usable locale without a text leaves the localized text empty
    info.Locale = 1;
    info.NamespaceUri = 0;
    record = UaStatusPrivate::fromDiagnosticInfo(&info, 3, table);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->localizedText.isNull());
    EXPECT_EQ(record->namespaceUri, UaString("urn:ns"));
    record->decrementRefCount();

    // all fields, out-of-range indexes ignored
    info.LocalizedText = 2;
    // Index 7 lies beyond the 3 entries, so symbolicId stays null, while Locale 1 and NamespaceUri
    // 0 still apply from the previous case.
    info.SymbolicId = 7;
    record = UaStatusPrivate::fromDiagnosticInfo(&info, 3, table);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->localizedText.fullText(), UaString("en|Too hot"));
    EXPECT_TRUE(record->symbolicId.isNull());
    record->decrementRefCount();

    // a null table: accepted with count 0, refused with a count
    OpcUa_DiagnosticInfo_Initialize(&info);
    // With a count of 0 even index 0 is out of range, so the record exists because of the inner
    // code alone.
    info.SymbolicId = info.NamespaceUri = info.Locale = info.LocalizedText = 0;
    info.InnerStatusCode = 0x80020000u;
    record = UaStatusPrivate::fromDiagnosticInfo(&info, 0, nullptr);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->namespaceUri.isNull());
    record->decrementRefCount();
    // The inner code is still set here, yet a count without a table refuses the whole info.
    EXPECT_EQ(UaStatusPrivate::fromDiagnosticInfo(&info, 3, nullptr), nullptr);
    EXPECT_EQ(UaStatusPrivate::fromDiagnosticInfo(nullptr, 0, nullptr), nullptr);
}

TEST(UaStatusPrivate, NestedDiagnosticsFormAChainWithABoundedDepth)
{
    // a chain of 200 nested infos, as a faulty server might send
    const int depth = 200;
    OpcUa_DiagnosticInfo infos[depth];
    for (int i = 0; i < depth; ++i)
    {
        OpcUa_DiagnosticInfo_Initialize(&infos[i]);
        infos[i].SymbolicId = infos[i].NamespaceUri = infos[i].Locale = infos[i].LocalizedText = -1;
        // Each level gets its own code, from 0x80010000 at index 0 to 0x80C80000 at index 199, so
        // a skipped or repeated level shows up.
        infos[i].InnerStatusCode = 0x80000000u + (OpcUa_StatusCode)((i + 1) << 16);
        infos[i].InnerDiagnosticInfo = i + 1 < depth ? &infos[i + 1] : nullptr;
    }
    OpcUa_String additional = stackString("outer");
    // The additional text is stored in the info itself, so it needs no string table and survives
    // the call with count 0.
    infos[0].AdditionalInfo = additional;
    UaStatus status(OpcUa_BadTimeout);
    status.setDiagnostics(UaStatusPrivate::fromDiagnosticInfo(&infos[0], 0, nullptr));
    ASSERT_NE(status.diagnostics(), nullptr);
    EXPECT_EQ(status.diagnostics()->additionalInfo, UaString("outer"));
    int levels = 0;
    // Each record's inner status holds the next record, and the walk ends at the first one without
    // diagnostics.
    for (const UaStatusPrivate* p = status.diagnostics(); p; p = p->innerStatus.diagnostics())
    {
        EXPECT_EQ(p->innerStatus.statusCode(), 0x80000000u + (OpcUa_StatusCode)((levels + 1) << 16));
        ++levels;
    }
    // More than one level shows that nesting is followed; at most 65 shows that the 200 infos are
    // cut off.
    EXPECT_GT(levels, 1);
    EXPECT_LE(levels, 65);
}
