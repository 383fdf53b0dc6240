// Key material never reaches the trace: the SDK trace at its most detailed level lists method
// arguments, but those of a certificate update and of a GDS FinishRequest only by length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "objects_fixture.h"
#include <uaclient/uagdsdirectoryobject.h>
#include <uabase/uasdktrace.h>
#include <uaclient/uaserverconfigurationobject.h>
#include <uabase/uatrace.h>

using namespace objectstest;

namespace {

// The marker as text and as the trace writes bytes (upper-case hex pairs with blanks).
bool traceHolds(const std::string& trace, const std::string& marker)
{
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : marker)
    {
        if (!hex.empty())
        {
            hex += ' ';
        }
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return trace.find(marker) != std::string::npos || trace.find(hex) != std::string::npos;
}

// Runs the calls with the SDK trace at data level into a fresh file; its text and mode.
class DataTrace
{
public:
    DataTrace()
    {
        folder = makeTempDir("kestrova-keytrace");
        file = folder + "/trace.log";
        opened = UaTraceLog::openTrace(UaTraceLog::Data, 100000, 0, UaString(file.c_str()), "keytrace") == 0;
        UaSdkTrace::setSdkTraceEnabled(true);
    }
    ~DataTrace()
    {
        stop();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    void stop()
    {
        UaSdkTrace::setSdkTraceEnabled(false);
        UaTraceLog::closeTrace();
    }
    std::string text() const
    {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    unsigned mode() const
    {
        struct stat info;
        return ::stat(file.c_str(), &info) == 0 ? (info.st_mode & 07777u) : 0u;
    }
    std::string folder;
    std::string file;
    bool opened = false;
};

TEST(KeyMaterialTrace, UpdateCertificatesPrivateKeyIsTracedByLengthOnly)
{
    initStack();
    ServerSetup setup{{"server_objects.js"}, {}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    std::unique_ptr<UaSession> admin = connectSecure(server->endpointUrl(), "admin", "admin-password");
    ASSERT_TRUE(admin->isServerConnected());
    ServiceSettings settings;
    const std::string marker = "KESTROVA-UPDATE-KEY-MATERIAL";
    const std::string pem = "-----BEGIN PRIVATE KEY-----\n" + marker + "\n-----END PRIVATE KEY-----\n";
    const UaByteString certificate = makeCertificate("Key Trace");
    {
        DataTrace trace;
        ASSERT_TRUE(trace.opened);
        UaServerConfigurationObject configuration(admin.get());
        OpcUa_Boolean apply = OpcUa_False;
        // The key does not fit the certificate: the server refuses, after the arguments were traced.
        UaStatus status = configuration.updateCertificate(settings, UaNodeId(), UaNodeId(12560, 0), certificate,
                                                          UaByteStringArray(), "PEM",
                                                          UaByteString((OpcUa_Int32)pem.size(),
                                                                       (const OpcUa_Byte*)pem.data()),
                                                          apply);
        EXPECT_TRUE(status.isBad());
        trace.stop();
        const std::string text = trace.text();
        EXPECT_NE(std::string::npos, text.find("Argument[5] = ByteString, " + std::to_string(pem.size()) +
                                               " bytes (not traced)"))
            << text;
        EXPECT_FALSE(traceHolds(text, marker));
        EXPECT_EQ(0600u, trace.mode());
    }
    disconnect(*admin);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

TEST(KeyMaterialTrace, KeyReturnedByFinishRequestIsTracedByLengthOnly)
{
    initStack();
    ServerSetup setup{{"server_objects.js", "gds_directory.js"}, {"gds-fault=finish-key", "finish-pending=0"}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
    ASSERT_TRUE(session->isServerConnected());
    ServiceSettings settings;
    UaCertificateDirectoryObject directory(session.get());
    OpcUaGds::ApplicationRecordDataType application;
    application.assignApplicationUri("urn:kestrova:gdstest:keytrace");
    application.assignApplicationType(OpcUa_ApplicationType_Client);
    UaLocalizedTextArray names;
    names.allocate(1);
    UaLocalizedText("en", "Key Trace").copyOut(&names[0]);
    application.assignApplicationNames(names);
    UaNodeId id;
    ASSERT_TRUE(directory.registerApplication(settings, application, id).isGood());
    UaNodeId requestId;
    ASSERT_TRUE(
        directory.startSigningRequest(settings, id, UaNodeId(), UaNodeId(), makeSigningRequest("Key Trace"), requestId)
            .isGood());
    {
        DataTrace trace;
        ASSERT_TRUE(trace.opened);
        UaByteString certificate;
        UaByteString key;
        UaByteStringArray issuers;
        ASSERT_TRUE(directory.finishRequest(settings, id, requestId, certificate, key, issuers).isGood());
        trace.stop();
        // The caller gets the key; the trace only its length.
        const std::string keyText = bytesOf(key);
        EXPECT_NE(std::string::npos, keyText.find("KESTROVA-GDS-KEY-MATERIAL"));
        const std::string text = trace.text();
        EXPECT_NE(std::string::npos,
                  text.find("OutputArguments[1] = ByteString, " + std::to_string(keyText.size()) + " bytes (not traced)"))
            << text;
        EXPECT_FALSE(traceHolds(text, "KESTROVA-GDS-KEY-MATERIAL"));
    }
    disconnect(*session);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}

} // namespace
