// Test extension: FindServers names one more discovery URL, on a loopback port nobody listens on
// (the extension argument "unreachable-discovery=<url>"), so that GetEndpoints of it fails.
"use strict";

function install(server, args) {
    const arg = (args || []).find((a) => a.startsWith("unreachable-discovery="));
    if (!arg)
        return;
    const url = arg.substring("unreachable-discovery=".length);
    const own = server.getDiscoveryUrls.bind(server);
    server.getDiscoveryUrls = () => [...own(), url];
}

module.exports = { install };
