// Test server extension of the session tests (loaded with --extension):
//   --extension-arg short-activate-nonce=<n>
//                               the n-th ActivateSession answer from now on (1: the next one)
//                               carries an 8-byte server nonce instead of its own; the session on
//                               the server is activated as usual
//   --extension-arg revised-session-timeout=<ms>
//                               every CreateSession answer revises the session time-out to <ms>
//                               (the server keeps its own)
// The command "nonce [<argument>...]" (stdin, see server.js) replaces both settings with the given
// ones (a missing one is off) and counts the activations from there.
"use strict";

const settings = { shortAt: 0, revisedTimeout: 0, count: 0 };

function configure(args) {
    settings.shortAt = 0;
    settings.revisedTimeout = 0;
    settings.count = 0;
    for (const arg of args || []) {
        const match = /^short-activate-nonce=(\d+)$/.exec(arg);
        if (match) settings.shortAt = Number(match[1]);
        const timeout = /^revised-session-timeout=(\d+)$/.exec(arg);
        if (timeout) settings.revisedTimeout = Number(timeout[1]);
    }
}

// Changes the answer to `message` before it goes out.
function changeAnswer(channel, message, change) {
    const send = channel.send_response;
    channel.send_response = function (msgType, response, answered, callback) {
        if (answered === message) {
            channel.send_response = send;
            if (response) change(response);
        }
        return send.call(this, msgType, response, answered, callback);
    };
}

function install(server, args) {
    configure(args);
    const create = server._on_CreateSessionRequest.bind(server);
    server._on_CreateSessionRequest = (message, channel) => {
        const revised = settings.revisedTimeout;
        if (revised > 0) {
            changeAnswer(channel, message, (response) => {
                if (response.revisedSessionTimeout) response.revisedSessionTimeout = revised;
            });
        }
        return create(message, channel);
    };
    const activate = server._on_ActivateSessionRequest.bind(server);
    server._on_ActivateSessionRequest = (message, channel) => {
        settings.count++;
        if (settings.count === settings.shortAt) {
            changeAnswer(channel, message, (response) => {
                if (response.serverNonce) response.serverNonce = Buffer.alloc(8, 7);
            });
        }
        activate(message, channel);
    };
}

function command(_server, words) {
    if (words[0] !== "nonce") return false;
    configure(words.slice(1));
    return true;
}

module.exports = { install, command };
