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
#include <opcua_encodeableobject.h>
#include <opcua_identifiers.h>
#include <opcua_memory.h>
#include <opcua_types.h>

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

// An identity token in any method's arguments (a GDS's push settings carry one) is not traced: its
// password would otherwise reach the trace as soon as structures are shown field by field.
TEST(KeyMaterialTrace, IdentityTokenArgumentIsNotTraced)
{
    initStack();
    ServerSetup setup{{"server_objects.js"}, {}, "", {}};
    std::unique_ptr<kestrova::test::TestServer> server = startServer(setup);
    ASSERT_TRUE(server);
    std::unique_ptr<UaSession> session = connectPlain(server->endpointUrl());
    ASSERT_TRUE(session->isServerConnected());
    const std::string marker = "KESTROVA-IDENTITY-PASSWORD";
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    raw.Datatype = OpcUaType_ExtensionObject;
    raw.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
    ASSERT_NE(nullptr, raw.Value.ExtensionObject);
    OpcUa_ExtensionObject_Initialize(raw.Value.ExtensionObject);
    void* body = nullptr;
    ASSERT_EQ(OpcUa_Good, OpcUa_EncodeableObject_CreateExtension(&OpcUa_UserNameIdentityToken_EncodeableType,
                                                                 raw.Value.ExtensionObject, &body));
    auto* identity = static_cast<OpcUa_UserNameIdentityToken*>(body);
    UaString("operator").copyOut(&identity->UserName);
    UaByteString((OpcUa_Int32)marker.size(), (const OpcUa_Byte*)marker.data()).copyOut(&identity->Password);
    MethodCallInput input;
    input.objectId = UaNodeId(OpcUaId_Server, 0);
    input.methodId = UaNodeId(OpcUaId_Server_GetMonitoredItems, 0);
    input.inputArguments.allocate(1);
    OpcUa_Variant_CopyTo(&raw, &input.inputArguments[0]);
    OpcUa_Variant_Clear(&raw);
    {
        DataTrace trace;
        ASSERT_TRUE(trace.opened);
        ServiceSettings settings;
        MethodCallOutput output;
        // The server refuses the argument's type, after the arguments were traced.
        session->call(settings, input, output);
        trace.stop();
        const std::string text = trace.text();
        EXPECT_NE(std::string::npos, text.find("Argument[0] = ExtensionObject (not traced)")) << text;
        EXPECT_FALSE(traceHolds(text, marker));
    }
    disconnect(*session);
    std::system(("rm -rf '" + setup.pkiDir + "'").c_str());
}
