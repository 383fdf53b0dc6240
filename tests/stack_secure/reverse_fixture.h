// A channel waiting for a reverse connection, with its ReverseHello callback recorded and
// answered as the test says.
#pragma once

#include <opcua.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "secure_fixture.h"

namespace sectest {

struct Acceptor {
    OpcUa_Channel handle = nullptr;
    chantest::EventLog log;         // events before a hand-over
    chantest::EventLog sessionLog;  // events after it

    // What the ReverseHello callback does.
    OpcUa_StatusCode answer = OpcUa_BadContinue;
    bool redirect = true;                  // send later events to sessionLog
    std::unique_ptr<Security> security;    // set these parameters (null: keep those of BeginAccept)
    bool deleteInCallback = false;
    bool disconnectInCallback = false;

    std::mutex mutex;
    std::condition_variable cond;
    std::vector<std::pair<std::string, std::string>> hellos;  // ServerUri, EndpointUrl
    OpcUa_StatusCode setParametersResult = OpcUa_Good;
    OpcUa_StatusCode disconnectResult = OpcUa_Good;

    Acceptor();
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

    // BeginAccept with policy None.
    OpcUa_StatusCode begin(const std::string& listenUrl, OpcUa_UInt32 networkTimeout = 10000);
    bool waitHellos(size_t n, int timeoutMs);
    size_t helloCount();

    static OpcUa_StatusCode onHello(OpcUa_Channel channel, OpcUa_Void* data, const OpcUa_String* serverUri,
                                    const OpcUa_String* endpointUrl);
    static OpcUa_StatusCode onState(OpcUa_Channel channel, OpcUa_Void* data, OpcUa_Channel_Event event,
                                    OpcUa_StatusCode status, OpcUa_Channel_SecurityToken* token);
};

std::string listenUrl(int port);

}  // namespace sectest
