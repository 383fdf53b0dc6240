// Storing a trust list as files, and the proxies on sessions that are not connected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <uaclient/uafileobject.h>
#include <uaclient/uagdsdirectoryobject.h>
#include <uaclient/uaserverconfigurationobject.h>
#include <uaclient/uatrustlistobject.h>
#include "objects_fixture.h"

using namespace objectstest;

namespace {

// Gives each test its own sandbox directory and the four folder paths of a certificate store
// inside it. A test builds a trust list value, stores it through save() and then compares the
// complete file list below the sandbox, so a file too many fails as surely as one missing.
class TrustListFilesTest : public ::testing::Test
{
protected:
    // Only the path strings are set here. A test that needs a folder beforehand makes it with
    // mkdir -p; in the others the save itself has to create the whole chain below the sandbox.
    void SetUp() override
    {
        initStack();
        sandbox = makeTempDir("kestrova-trustfiles");
        trustedCerts = sandbox + "/store/trusted/certs";
        trustedCrls = sandbox + "/store/trusted/crl";
        issuerCerts = sandbox + "/store/issuers/certs";
        issuerCrls = sandbox + "/store/issuers/crl";
    }
    // Whatever a test writes must lie below the sandbox to be removed here. The path stands in
    // single quotes for the shell, so it must not contain one itself.
    void TearDown() override { std::system(("rm -rf '" + sandbox + "'").c_str()); }

    // Mind the argument order of saveTrustListAsFiles: in each pair the CRL folder comes before
    // the certificate folder. All four are UaString, so a swap would compile and merely put files
    // in the wrong place. By default the folders of the specified lists are emptied first.
    UaStatus save(const UaTrustListValue& value, bool keepExisting = false)
    {
        return UaTrustListObject::saveTrustListAsFiles(UaString(trustedCrls.c_str()), UaString(trustedCerts.c_str()),
                                                      UaString(issuerCrls.c_str()), UaString(issuerCerts.c_str()),
                                                      value, keepExisting ? OpcUa_True : OpcUa_False);
    }

    // The root to which the paths returned by filesBelow are relative in the expectations.
    std::string sandbox;
    std::string trustedCerts;
    std::string trustedCrls;
    std::string issuerCerts;
    std::string issuerCrls;
};

TEST_F(TrustListFilesTest, EachListGoesToItsFolderNamedByThumbprintAndCommonName)
{
    UaByteString trusted = makeCertificate("Trusted App");
    UaByteString issuer = makeCertificate("Issuer CA");
    UaByteString trustedCrl = makeCrl("Trusted CRL Issuer");
    UaByteString issuerCrl = makeCrl("Issuer CRL Issuer");
    // The mask adds up 1 for trusted certificates, 2 for trusted CRLs, 4 for issuer certificates
    // and 8 for issuer CRLs, so 15 selects all four. The lists follow in the same order.
    ASSERT_TRUE(save(makeTrustList(15, {trusted}, {trustedCrl}, {issuer}, {issuerCrl})).isGood());

    // The expected names are in sorted order, issuers before trusted and certs before crl, because
    // the vectors are compared element by element. The hash covers the whole encoded entry, which
    // keeps two entries with the same common name apart.
    EXPECT_EQ(std::vector<std::string>({
                  "store/issuers/certs/" + sha1Hex(issuer) + "_Issuer CA.der",
                  "store/issuers/crl/" + sha1Hex(issuerCrl) + "_Issuer CRL Issuer.crl",
                  "store/trusted/certs/" + sha1Hex(trusted) + "_Trusted App.der",
                  "store/trusted/crl/" + sha1Hex(trustedCrl) + "_Trusted CRL Issuer.crl",
              }),
              filesBelow(sandbox));
    // The files hold the entry's bytes unaltered, not a re-encoded form.
    EXPECT_EQ(bytesOf(trusted), readText(trustedCerts + "/" + sha1Hex(trusted) + "_Trusted App.der"));
    EXPECT_EQ(bytesOf(issuerCrl), readText(issuerCrls + "/" + sha1Hex(issuerCrl) + "_Issuer CRL Issuer.crl"));
}

// Common names come from a server or a GDS: none of them may place a file outside its folder.
TEST_F(TrustListFilesTest, HostileCommonNamesStayInTheirFolder)
{
    struct Case
    {
        // A std::string and not a char pointer, because one of the names contains a zero byte.
        std::string commonName;
        std::string expectedName; // the name part of the file
    };
    const std::string longName(300, 'L');
    // Separators, control characters and the characters : * ? " < > | turn into one underscore
    // each, while dots and UTF-8 sequences stay. Dots do no harm once the separators are gone:
    // ".." ends up as "<hash>_...der", a plain file name. The zero-byte case passes its length of
    // 12 because the constructor would otherwise stop after "nul". The long name is cut from 300
    // to 200 bytes, which gives 40 + 1 + 200 + 4 = 245 bytes with hash, underscore and extension,
    // below the 255 that common Linux file systems allow.
    const std::vector<Case> cases = {
        {"../../x", ".._.._x"},
        {"/etc/passwd", "_etc_passwd"},
        {"..\\..\\evil", ".._.._evil"},
        {std::string("nul\0/../../y", 12), "nul__.._.._y"},
        {"..", ".."},
        {"line\nbreak\ttab\x7f", "line_break_tab_"},
        {"a:b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
        {"M\xc3\xbcller \xe2\x82\xac", "M\xc3\xbcller \xe2\x82\xac"},
        {longName, std::string(200, 'L')},
    };
    std::vector<UaByteString> certificates;
    std::vector<std::string> expected;
    for (const Case& c : cases)
    {
        // The certificate has to exist before its expected name can be written down, since the
        // name starts with its hash.
        certificates.push_back(makeCertificate(c.commonName));
        expected.push_back("store/trusted/certs/" + sha1Hex(certificates.back()) + "_" + c.expectedName + ".der");
    }
    // The same names as CRL issuers.
    std::vector<UaByteString> crls;
    for (const Case& c : cases)
    {
        crls.push_back(makeCrl(c.commonName));
        expected.push_back("store/trusted/crl/" + sha1Hex(crls.back()) + "_" + c.expectedName + ".crl");
    }
    ASSERT_TRUE(save(makeTrustList(3, certificates, crls, {}, {})).isGood());

    // The hashes decide the order of the names, so it cannot be written down in advance as in the
    // test with fixed folders.
    std::sort(expected.begin(), expected.end());
    // Comparing everything below the sandbox also reveals a file that left its folder but landed
    // elsewhere in the store.
    EXPECT_EQ(expected, filesBelow(sandbox));
    // certificates[i] was made from cases[i]. Reading each file back shows that the right bytes
    // stand under the right name, which the list of names alone does not tell.
    for (size_t i = 0; i < cases.size(); i++)
    {
        EXPECT_EQ(bytesOf(certificates[i]), readText(sandbox + "/" + "store/trusted/certs/" + sha1Hex(certificates[i]) +
                                                     "_" + cases[i].expectedName + ".der"))
            << i;
    }
}

// The mask decides which lists are stored, not whether a list has entries: mask 1 covers the
// trusted certificates, so the CRL and the issuer certificate carried by the same value are passed
// over.
TEST_F(TrustListFilesTest, OnlyListsOfSpecifiedListsAreTouched)
{
    std::system(("mkdir -p '" + trustedCerts + "' '" + issuerCerts + "'").c_str());
    // The length leaves out the terminating zero of the literal, so the file holds exactly three
    // bytes.
    writeFile(trustedCerts + "/old.der", UaByteString(3, (const OpcUa_Byte*)"old"));
    writeFile(issuerCerts + "/keep.der", UaByteString(4, (const OpcUa_Byte*)"keep"));
    UaByteString certificate = makeCertificate("Only Trusted");

    ASSERT_TRUE(save(makeTrustList(1, {certificate}, {makeCrl("ignored")}, {makeCertificate("ignored")}, {})).isGood());

    // The trusted folder was emptied and filled; the others were neither emptied nor created.
    EXPECT_EQ(std::vector<std::string>({"store/issuers/certs/keep.der",
                                        "store/trusted/certs/" + sha1Hex(certificate) + "_Only Trusted.der"}),
              filesBelow(sandbox));
}

TEST_F(TrustListFilesTest, KeepExistingFilesAddsToTheFolder)
{
    // The subfolder shows how far the emptying reaches in the second half of the test.
    std::system(("mkdir -p '" + trustedCerts + "/sub'").c_str());
    writeFile(trustedCerts + "/old.der", UaByteString(3, (const OpcUa_Byte*)"old"));
    writeFile(trustedCerts + "/sub/nested.der", UaByteString(3, (const OpcUa_Byte*)"sub"));
    UaByteString certificate = makeCertificate("New");

    ASSERT_TRUE(save(makeTrustList(1, {certificate}, {}, {}, {}), true).isGood());
    // The new file sorts first because hex digits go no further than f, which comes before the o
    // of old.der and the s of sub.
    EXPECT_EQ(std::vector<std::string>({"store/trusted/certs/" + sha1Hex(certificate) + "_New.der",
                                        "store/trusted/certs/old.der", "store/trusted/certs/sub/nested.der"}),
              filesBelow(sandbox));

    // Without keeping, plain files go but subfolders are not entered.
    ASSERT_TRUE(save(makeTrustList(1, {certificate}, {}, {}, {})).isGood());
    EXPECT_EQ(std::vector<std::string>({"store/trusted/certs/" + sha1Hex(certificate) + "_New.der",
                                        "store/trusted/certs/sub/nested.der"}),
              filesBelow(sandbox));
}

TEST_F(TrustListFilesTest, NamelessEntriesAndBackslashes)
{
    // Without a common name the part after the underscore stays empty, giving "<hash>_.der"; such
    // an entry is stored and not refused.
    UaByteString nameless = makeCertificate("", false);
    UaByteString good = makeCertificate("Good");
    // In a folder path given by the caller a backslash is a separator, so this becomes win/certs
    // below the sandbox. In a common name the same character turns into an underscore.
    const std::string backslashed = sandbox + "\\win\\certs";
    UaStatus status = UaTrustListObject::saveTrustListAsFiles(
        UaString(trustedCrls.c_str()), UaString(backslashed.c_str()), UaString(issuerCrls.c_str()),
        UaString(issuerCerts.c_str()), makeTrustList(1, {nameless, good}, {}, {}, {}), OpcUa_False);

    EXPECT_TRUE(status.isGood());
    std::vector<std::string> expected = {"win/certs/" + sha1Hex(good) + "_Good.der",
                                         "win/certs/" + sha1Hex(nameless) + "_.der"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, filesBelow(sandbox));
}

// One entry that is no certificate (no CRL) refuses the whole save: no folder made, no file written
// and none removed, in any list.
TEST_F(TrustListFilesTest, ABrokenEntryLeavesEveryFileAsItWas)
{
    const UaByteString good = makeCertificate("Good");
    const UaByteString crl = makeCrl("Good CRL");
    const UaByteString junk(5, (const OpcUa_Byte*)"junk!");
    const UaByteString empty;
    struct Case
    {
        const char* name;
        UaTrustListValue value;
    };
    // The broken entry follows a good one in its list or stands in a later list, so a save that
    // writes as it goes would leave traces. Two cases use well-formed data of the wrong kind: a
    // certificate among CRLs and a CRL among certificates. Mask 5 is 1 + 4, trusted and issuer
    // certificates.
    const std::vector<Case> cases = {
        {"junk between good certificates", makeTrustList(1, {good, junk, makeCertificate("Other")}, {}, {}, {})},
        {"empty certificate", makeTrustList(1, {good, empty}, {}, {}, {})},
        {"certificate in a CRL list", makeTrustList(3, {good}, {crl, good}, {}, {})},
        {"broken entry in the last list", makeTrustList(15, {good}, {crl}, {good}, {junk})},
        {"CRL in a certificate list", makeTrustList(5, {good}, {}, {crl}, {})},
    };
    std::system(("mkdir -p '" + trustedCerts + "' '" + trustedCrls + "'").c_str());
    writeFile(trustedCerts + "/old.der", UaByteString(3, (const OpcUa_Byte*)"old"));
    writeFile(trustedCrls + "/old.crl", UaByteString(3, (const OpcUa_Byte*)"crl"));
    const std::vector<std::string> before = filesBelow(sandbox);
    for (const Case& c : cases)
    {
        // The two modes could go wrong differently: without keeping, the old files could be lost;
        // with keeping, new files could be added.
        for (const bool keepExisting : {false, true})
        {
            // A broken CRL is reported with the same certificate status as a broken certificate.
            EXPECT_EQ(OpcUa_BadCertificateInvalid, save(c.value, keepExisting).statusCode()) << c.name;
            EXPECT_EQ(before, filesBelow(sandbox)) << c.name << " keep " << keepExisting;
            EXPECT_EQ("old", readText(trustedCerts + "/old.der")) << c.name;
        }
    }
    // filesBelow lists files only, so an empty folder left behind would not show in the
    // comparisons above. The command returns 0 only if both issuer folders are absent.
    EXPECT_EQ(0, std::system(("test ! -e '" + issuerCerts + "' && test ! -e '" + issuerCrls + "'").c_str()));
}

TEST_F(TrustListFilesTest, FolderThatCannotBeMadeIsABadStatus)
{
    // A plain file stands where the parent folder is needed, so "file/certs" cannot be created.
    // The final list shows that nothing else was written either.
    writeFile(sandbox + "/file", UaByteString(1, (const OpcUa_Byte*)"x"));
    UaStatus status = UaTrustListObject::saveTrustListAsFiles(
        UaString(), UaString((sandbox + "/file/certs").c_str()), UaString(), UaString(),
        makeTrustList(3, {makeCertificate("a")}, {makeCrl("b")}, {}, {}), OpcUa_False);
    EXPECT_TRUE(status.isBad());
    EXPECT_EQ(std::vector<std::string>({"file"}), filesBelow(sandbox));
}

// Every proxy answers BadConnectionClosed without a connected session and sends nothing.
TEST(ObjectProxiesWithoutServer, EveryOperationReportsBadConnectionClosed)
{
    initStack();
    UaSession unconnected;
    // The cast gives both elements the type UaSession*; with a bare nullptr the loop's list would
    // have no single element type. A missing session and one that was never connected must behave
    // alike.
    for (UaSession* session : {static_cast<UaSession*>(nullptr), &unconnected})
    {
        ServiceSettings settings;
        UaNodeId node(1, 0);
        UaByteString bytes(3, (const OpcUa_Byte*)"abc");

        UaFileObject file(session);
        EXPECT_EQ(OpcUa_BadConnectionClosed, file.open(settings, node, 1).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed, file.close(settings).statusCode());
        // The buffer starts with known content so that a failed read which clears or fills it
        // would be noticed. The file was never opened here either, so the missing connection takes
        // precedence over the missing handle.
        UaByteString data(2, (const OpcUa_Byte*)"xy");
        EXPECT_EQ(OpcUa_BadConnectionClosed, file.read(settings, 10, data).statusCode());
        EXPECT_EQ("xy", bytesOf(data));
        EXPECT_EQ(OpcUa_BadConnectionClosed, file.write(settings, bytes).statusCode());
        // Attaching needs no server; the file then counts as open but still cannot be used.
        file.attachToOpenFile(node, 7);
        EXPECT_EQ(7u, file.fileHandle());
        EXPECT_TRUE(file.fileNodeId() == node);
        EXPECT_EQ(OpcUa_BadConnectionClosed, file.read(settings, 10, data).statusCode());

        UaTrustListObject trustList(session);
        // Mask 1 serves as a marker: the failed read must leave it as it is, although 15 is asked
        // for. The three bytes are no certificate, which does not matter because nothing is
        // decoded.
        UaTrustListValue value = makeTrustList(1, {bytes}, {}, {}, {});
        EXPECT_EQ(OpcUa_BadConnectionClosed, trustList.readTrustList(settings, node, 15, value).statusCode());
        EXPECT_EQ(1u, value.specifiedLists());
        // Starts as true so that the failed write can be seen to leave it alone. The output is set
        // to false only in a later stage, as the test with a failing Write against the server
        // shows.
        OpcUa_Boolean apply = OpcUa_True;
        EXPECT_EQ(OpcUa_BadConnectionClosed, trustList.writeTrustList(settings, node, value, 0, apply).statusCode());
        EXPECT_EQ(OpcUa_True, apply);
        EXPECT_EQ(OpcUa_BadConnectionClosed, trustList.addCertificate(settings, node, bytes, OpcUa_True).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed, trustList.removeCertificate(settings, node, "AB", OpcUa_True).statusCode());
        // Works one level below readTrustList and writeTrustList, where opening and closing are
        // separate calls. closeAndUpdate has had no successful open before it and still reports
        // the connection.
        UaClientSdk::InternalTrustList internal(session);
        EXPECT_EQ(OpcUa_BadConnectionClosed, internal.openWithMasks(settings, node, 15).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed, internal.closeAndUpdate(settings, apply).statusCode());

        UaServerConfigurationObject configuration(session);
        UaStringArray formats;
        EXPECT_EQ(OpcUa_BadConnectionClosed, configuration.getSupportedPrivateKeyFormats(formats).statusCode());
        UaReferenceDescriptions groups;
        EXPECT_EQ(OpcUa_BadConnectionClosed, configuration.getCertificateGroups(groups).statusCode());
        UaNodeIdArray types;
        EXPECT_EQ(OpcUa_BadConnectionClosed, configuration.getSupportedCertificateTypes(UaNodeId(), types).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed, configuration.applyChanges(settings).statusCode());
        UaByteStringArray certificates;
        EXPECT_EQ(OpcUa_BadConnectionClosed, configuration.getRejectedList(settings, certificates).statusCode());
        UaByteString request;
        EXPECT_EQ(OpcUa_BadConnectionClosed,
                  configuration.createSigningRequest(settings, UaNodeId(), UaNodeId(), "", OpcUa_False, bytes, request)
                      .statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed,
                  configuration
                      .updateCertificate(settings, UaNodeId(), UaNodeId(), bytes, certificates, "", bytes, apply)
                      .statusCode());
        // The default group's trust list is known without asking; others need the server.
        EXPECT_TRUE(configuration.getTrustListObjectNodeId(UaNodeId()) == UaNodeId(12642, 0));
        EXPECT_TRUE(configuration.getTrustListObjectNodeId(UaNodeId(14156, 0)) == UaNodeId(12642, 0));
        EXPECT_TRUE(configuration.getTrustListObjectNodeId(UaNodeId(5000, 2)).isNullId());

        UaCertificateDirectoryObject directory(session);
        OpcUaGds::ApplicationRecordDataTypes records;
        EXPECT_EQ(OpcUa_BadConnectionClosed, directory.findApplications(settings, "urn:x", records).statusCode());
        UaDateTime resetTime;
        OpcUa_UInt32 next = 0;
        UaApplicationDescriptions descriptions;
        EXPECT_EQ(OpcUa_BadConnectionClosed,
                  directory.queryApplications(settings, 0, 0, "", "", 0, "", UaStringArray(), resetTime, next,
                                              descriptions)
                      .statusCode());
        OpcUaGds::ApplicationRecordDataType record;
        // Reused as the output of several calls below; only their status is checked, not what they
        // leave in it.
        UaNodeId id;
        EXPECT_EQ(OpcUa_BadConnectionClosed, directory.registerApplication(settings, record, id).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed, directory.unregisterApplication(settings, node).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed,
                  directory.startSigningRequest(settings, node, node, node, bytes, id).statusCode());
        UaByteString certificate;
        UaByteString key;
        UaByteStringArray issuers;
        EXPECT_EQ(OpcUa_BadConnectionClosed,
                  directory.finishRequest(settings, node, node, certificate, key, issuers).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed,
                  directory.getCertificateStatus(settings, node, node, node, apply).statusCode());
        EXPECT_EQ(OpcUa_BadConnectionClosed, directory.getTrustList(settings, node, node, id).statusCode());
        UaNodeIdArray groupIds;
        EXPECT_EQ(OpcUa_BadConnectionClosed, directory.getCertificateGroups(settings, node, groupIds).statusCode());
    }
}

} // namespace
