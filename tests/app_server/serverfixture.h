// Shared set-up of the server node tests: stack and PKI start-up, the settings a connect reads, a
// discovery setting for an endpoint of the test server, waits on the node's log.
#pragma once

#include "testappinterface.h"
#include "testserver.h"

#include <project/qzenprojectnodeserver.h>
#include <uawidgets/qzendiscoverysetting.h>

#include <QString>

namespace kestrova::test {

// UaStackSetup and the application's own certificate (answering the first-start questions).
// Call once per test executable, from initTestCase.
bool startApplicationPki();

// The connect keys with their default values, the watchdog shortened for quick outage detection.
void seedConnectSettings(TestAppInterface& app);

// A setting for the server's endpoint with that policy and mode, endpoint URL replaced by `url`
// when given. Empty endpoint URL when the server has no such endpoint.
QzenDiscoverySetting serverSetting(const std::string& serverUrl, const char* policy, OpcUa_MessageSecurityMode mode,
    const QString& url = QString());

extern const char* const PolicyNone;
extern const char* const PolicyBasic256Sha256;

// Whether a line with this text (and source, when given) was logged.
bool logged(const TestAppInterface& app, const QString& text, const QString& source = QString());
int loggedCount(const TestAppInterface& app, const QString& text);
int loggedStartingWith(const TestAppInterface& app, const QString& prefix);

// Accepts every server certificate, for tests about something else.
class TrustingCertificateCheck : public QzenServerCertificateCheck
{
public:
    Answer check(const QzenServerCertificateQuestion&) override { return Trusted; }
};

} // namespace kestrova::test
