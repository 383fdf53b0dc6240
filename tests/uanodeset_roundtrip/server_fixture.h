// node-opcua servers with the nodeset tests' extension, and sessions to them.
#ifndef UANODESET_SERVER_FIXTURE_H
#define UANODESET_SERVER_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include <uaclient/uasession.h>

#include "testserver.h"

namespace nodesettest {

// Starts the test server with roundtrip_server.js and the given extension arguments.
std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& extensionArgs,
                                                        const std::vector<std::string>& options = {});
std::unique_ptr<UaClientSdk::UaSession> connectSession(const std::string& url);
// Index of a namespace URI in the session's table, -1 when absent.
int namespaceIndex(UaClientSdk::UaSession& session, const char* uri);

} // namespace nodesettest

#endif
