// Test server extension of the session tests (loaded with --extension):
//   --extension-arg short-activate-nonce=<n>
//                               the n-th ActivateSession answer of the server's life (1: the
//                               first) carries an 8-byte server nonce instead of its own; the
//                               session on the server is activated as usual
//   --extension-arg revised-session-timeout=<ms>
//                               every CreateSession answer revises the session time-out to <ms>
//                               (the server keeps its own)
"use strict";

function install(server, args) {
    let shortAt = 0;
    let revisedTimeout = 0;
    for (const arg of args || []) {
        const match = /^short-activate-nonce=(\d+)$/.exec(arg);
        if (match) shortAt = Number(match[1]);
        const timeout = /^revised-session-timeout=(\d+)$/.exec(arg);
        if (timeout) revisedTimeout = Number(timeout[1]);
    }
    if (revisedTimeout > 0) {
        const create = server._on_CreateSessionRequest.bind(server);
        server._on_CreateSessionRequest = (message, channel) => {
            const send = channel.send_response;
            channel.send_response = function (msgType, response, answered, callback) {
                if (answered === message) {
                    channel.send_response = send;
                    if (response && response.revisedSessionTimeout) response.revisedSessionTimeout = revisedTimeout;
                }
                return send.call(this, msgType, response, answered, callback);
            };
            return create(message, channel);
        };
    }
    let count = 0;
    const original = server._on_ActivateSessionRequest.bind(server);
    server._on_ActivateSessionRequest = (message, channel) => {
        count++;
        if (count === shortAt) {
            const send = channel.send_response;
            channel.send_response = function (msgType, response, answered, callback) {
                if (answered === message) {
                    channel.send_response = send;
                    if (response && response.serverNonce) response.serverNonce = Buffer.alloc(8, 7);
                }
                return send.call(this, msgType, response, answered, callback);
            };
        }
        original(message, channel);
    };
}

module.exports = { install };
