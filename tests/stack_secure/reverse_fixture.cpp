/*
 * Holds a channel open for reverse connections and lets a test script what happens when a
 * ReverseHello arrives. A test constructs an Acceptor, sets its switches, calls begin and blocks
 * in waitHellos. The stack then calls onHello, which applies the switches and records the two
 * URIs, while state events go through onState into log until a redirect sends them to sessionLog.
 * The mutex guards the hellos list, and the object's address is the callback data.
 */
#include "reverse_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sectest {

std::string listenUrl(int port)
{
    return "opc.tcp://127.0.0.1:" + std::to_string(port);
}

Acceptor::Acceptor()
{
    chantest::initStack();
    EXPECT_EQ(OpcUa_Channel_Create(&handle, OpcUa_Channel_SerializerType_Binary), OpcUa_Good);
}

Acceptor::~Acceptor()
{
    OpcUa_Channel_Delete(&handle);
}

OpcUa_StatusCode Acceptor::begin(const std::string& url, OpcUa_UInt32 networkTimeout)
{
    OpcUa_String policy = chantest::str(OpcUa_SecurityPolicy_None);
    OpcUa_String audit = chantest::str("");
    return OpcUa_Channel_BeginAccept(handle, url.c_str(), OpcUa_TransportProfile_UaTcp, nullptr, nullptr, nullptr, nullptr,
                                     &policy, 3600000, OpcUa_MessageSecurityMode_None, &audit, networkTimeout, &onHello,
                                     &onState, this);
}

bool Acceptor::waitHellos(size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // n counts hellos since construction, so one that came before this call counts too. On
    // time-out the result is the predicate's last value.
    return cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return hellos.size() >= n; });
}

size_t Acceptor::helloCount()
{
    std::lock_guard<std::mutex> lock(mutex);
    return hellos.size();
}

OpcUa_StatusCode Acceptor::onHello(OpcUa_Channel channel, OpcUa_Void* data, const OpcUa_String* serverUri,
                                   const OpcUa_String* endpointUrl)
{
    auto* self = static_cast<Acceptor*>(data);
    if (self->redirect)
        OpcUa_Channel_ChangeCallbackInformation(channel, &chantest::EventLog::callback, &self->sessionLog);
    if (self->security) {
        // The views below point into these locals, which therefore have to live until the call
        // returns.
        Credentials client = credentials(self->security->client);
        Credentials server = credentials(self->security->server);
        OpcUa_ByteString clientCertificate = client.certificateView();
        OpcUa_Key key = client.keyView();
        OpcUa_ByteString serverCertificate = server.certificateView();
        std::string uri = policyUri(self->security->policy);
        OpcUa_String policy = chantest::str(uri.c_str());
        self->setParametersResult = OpcUa_Channel_SetEndpointSecurityParameters(
            channel, &clientCertificate, &key, &serverCertificate, nullptr, &policy, 600000, self->security->mode);
    }
    OpcUa_StatusCode answer = self->answer;
    if (self->disconnectInCallback)
        self->disconnectResult = OpcUa_Channel_Disconnect(channel);
    if (self->deleteInCallback)
        OpcUa_Channel_Delete(&self->handle);
    // notified under the lock: the test may destroy this object as soon as it saw the hello
    std::lock_guard<std::mutex> lock(self->mutex);
    // Recorded last, so setParametersResult and disconnectResult are already filled in when
    // waitHellos returns true.
    self->hellos.emplace_back(chantest::toStd(*serverUri), chantest::toStd(*endpointUrl));
    self->cond.notify_all();
    return answer;
}

OpcUa_StatusCode Acceptor::onState(OpcUa_Channel channel, OpcUa_Void* data, OpcUa_Channel_Event event,
                                   OpcUa_StatusCode status, OpcUa_Channel_SecurityToken* token)
{
    // Only the callback data is swapped, from the Acceptor to its log; the event itself passes
    // through unchanged.
    return chantest::EventLog::callback(channel, &static_cast<Acceptor*>(data)->log, event, status, token);
}

}  // namespace sectest
