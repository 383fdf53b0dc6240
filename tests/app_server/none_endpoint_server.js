// Test server extension: GetEndpoints answers as a server that has no certificate on its None
// endpoint: the secure endpoints come first (they keep the certificate), then the None endpoint
// with an empty ServerCertificate. Sessions and CreateSession are unchanged.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);
const { EndpointDescription, MessageSecurityMode } = require(require.resolve("node-opcua", { paths: [serverDir] }));

function install(server) {
    const answer = server._on_GetEndpointsRequest.bind(server);
    server._on_GetEndpointsRequest = (message, channel) => {
        const replying = {
            send_response: (type, response, request, callback) => {
                // The descriptions are the endpoints' own instances: change copies.
                const endpoints = (response.endpoints || []).map((endpoint) => {
                    const copy = new EndpointDescription(endpoint);
                    if (copy.securityMode === MessageSecurityMode.None) copy.serverCertificate = null;
                    return copy;
                });
                const isNone = (endpoint) => endpoint.securityMode === MessageSecurityMode.None;
                response.endpoints = [...endpoints.filter((e) => !isNone(e)), ...endpoints.filter(isNone)];
                channel.send_response(type, response, request, callback);
            },
        };
        answer(message, replying);
    };
}

module.exports = { install };
