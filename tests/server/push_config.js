// Extension of server.js for the certificate push tests, loaded after server_objects.js (which
// serves the ServerConfiguration methods): records what each CreateSigningRequest and
// UpdateCertificate call carried, without key material, in s=Objects.CallLog:
//   "CSR request regenerate=<bool> nonce=<bytes>"
//   "Update request issuers=<n> format=<text> key=<bytes>"
"use strict";

const files = require("./file_objects");

// ServerConfiguration's own methods and those of its type.
const CREATE_SIGNING_REQUEST = [12737, 12731];
const UPDATE_CERTIFICATE = [13737, 12616];

function methodIs(nodeId, ids) {
    return nodeId && nodeId.namespace === 0 && ids.includes(nodeId.value);
}

function byteLength(variant) {
    const value = variant && variant.value;
    return value ? value.length : 0;
}

function install(server) {
    server.on("request", (request) => {
        if (request.constructor.name !== "CallRequest") return;
        for (const call of request.methodsToCall || []) {
            const inputs = call.inputArguments || [];
            if (methodIs(call.methodId, CREATE_SIGNING_REQUEST)) {
                files.log(`CSR request regenerate=${Boolean(inputs[3] && inputs[3].value)} nonce=${byteLength(inputs[4])}`);
            } else if (methodIs(call.methodId, UPDATE_CERTIFICATE)) {
                const issuers = inputs[3] && inputs[3].value ? inputs[3].value.length : 0;
                const format = inputs[4] && inputs[4].value ? inputs[4].value : "";
                files.log(`Update request issuers=${issuers} format=${format} key=${byteLength(inputs[5])}`);
            }
        }
    });
}

module.exports = { install };
