// Connects a session to a test server without security and as anonymous user.
#pragma once

#include <string>

#include <uaclient/uasession.h>

namespace kestrova::test {

// `name` makes the application URI "urn:kestrova:<name>" and is the application and session name;
// `callback` hears the session's status reports (e.g. a SessionStatusLog).
inline UaStatus connectPlainSession(UaClientSdk::UaSession& session, const std::string& url, const char* name,
                                    UaClientSdk::UaSessionCallback* callback = nullptr)
{
    const UaString uri((std::string("urn:kestrova:") + name).c_str());
    UaClientSdk::SessionConnectInfo info;
    info.ApplicationUri = uri;
    info.ApplicationName = UaString(name);
    info.ProductUri = uri;
    info.SessionName = UaString(name);
    info.ConnectTimeout = 60000;
    info.InternalServiceCallTimeout = 60000;
    UaClientSdk::SessionSecurityInfo security;
    return session.connect(UaString(url.c_str()), info, security, callback);
}

} // namespace kestrova::test
