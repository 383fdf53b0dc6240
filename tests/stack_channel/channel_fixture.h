// Helpers of the channel and client API tests: stack set-up, a connected channel, sessions,
// node ids and request headers.
#pragma once

#include <opcua.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testserver.h"

namespace chantest {

// Initialises the platform layer and the proxy stub once per process.
void initStack();

// Non-owning string over a C string (requests are shallow: nothing is freed).
inline OpcUa_String str(const char* s) { return OpcUa_String_FromCString(s); }
std::string toStd(const OpcUa_String& s);

OpcUa_NodeId numericId(OpcUa_UInt16 ns, OpcUa_UInt32 id);
// The string identifier refers to the given text (not owned).
OpcUa_NodeId stringId(OpcUa_UInt16 ns, const char* id);

// Records every state event of a channel.
struct EventLog {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<OpcUa_Channel_Event, OpcUa_StatusCode>> events;
    std::vector<OpcUa_UInt32> tokenIds;
    int count(OpcUa_Channel_Event e);
    // Waits until at least n events of kind e arrived or timeoutMs passed.
    bool waitFor(OpcUa_Channel_Event e, int n, int timeoutMs);
    static OpcUa_StatusCode callback(OpcUa_Channel, OpcUa_Void* data, OpcUa_Channel_Event event, OpcUa_StatusCode status,
                                     OpcUa_Channel_SecurityToken* token);
};

// A channel handle deleted at the end of scope.
struct Channel {
    OpcUa_Channel handle = nullptr;
    EventLog log;
    Channel();
    ~Channel();
    OpcUa_StatusCode connect(const std::string& url, OpcUa_Int32 lifetime = 600000, OpcUa_UInt32 networkTimeout = 10000,
                             OpcUa_Channel_SecurityToken** token = nullptr);
    operator OpcUa_Channel() const { return handle; }
};

// A session on a channel, activated anonymously; closed at the end of scope.
struct Session {
    OpcUa_Channel channel = nullptr;
    OpcUa_NodeId sessionId;
    OpcUa_NodeId authToken;
    std::string anonymousPolicyId;
    OpcUa_Double revisedTimeout = 0;
    Session();
    ~Session();
    // CreateSession only (Good or the failing status).
    OpcUa_StatusCode create(OpcUa_Channel ch, const std::string& url);
    OpcUa_StatusCode activateAnonymous();
    OpcUa_StatusCode open(OpcUa_Channel ch, const std::string& url);  // create + activate
    OpcUa_StatusCode close(bool deleteSubscriptions = true);
    // Request header with this session's token (shallow) and the given time-out.
    OpcUa_RequestHeader header(OpcUa_UInt32 timeoutHint = 10000) const;
};

// Index of a namespace URI on the server (reads the NamespaceArray), -1 when missing.
int namespaceIndex(Session& session, const char* uri);

// Reads one attribute value of a node; Good and the value, or the failing status.
OpcUa_StatusCode readValue(Session& session, const OpcUa_NodeId& node, OpcUa_DataValue* value,
                           OpcUa_UInt32 timeoutHint = 10000);

// Frees an array returned by the client API.
template <typename T>
void freeArray(T*& array, OpcUa_Int32& count, void (*clear)(T*))
{
    for (OpcUa_Int32 i = 0; i < count; ++i)
        clear(&array[i]);
    OpcUa_Memory_Free(array);
    array = nullptr;
    count = 0;
}

// The shared test server of a test binary (started on first use).
kestrova::test::TestServer& sharedServer();

// Deterministic content of the server's 5 MB ByteString variable.
std::vector<OpcUa_Byte> bigByteStringContent();

}  // namespace chantest
