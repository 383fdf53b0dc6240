// Test-server extension: reports what the server holds for its clients, so that a test can tell
// that nothing was left behind. The command "expect <what>=<n> ..." (stdin, see server.js) fails,
// naming every count, unless each named count is n:
//   sessions             sessions of all clients
//   subscriptions        subscriptions of all sessions
//   monitored-items      monitored items of all subscriptions
//   continuation-points  browse continuation points of all sessions
//   file-handles         open handles of the file objects of file_objects.js
//   file-closes          Close calls those file objects answered (their call log, emptied by "reset")
//   anonymous-sessions   activated sessions of no user
//   user:<name>          activated sessions of the user <name>, "X509:<subject CN>" for a certificate
//                        (as s=Inspect.WhoAmI names them; a name no session has counts 0)
// Nothing is built at start-up.
"use strict";

const path = require("path");
const serverDir = path.dirname(require.main.filename);

// undefined for a session not activated yet
function userOf(token) {
    if (!token) return undefined;
    if (token.userName !== undefined) return token.userName;
    if (token.certificateData) {
        try {
            const { exploreCertificate } = require("node-opcua-crypto");
            return `X509:${exploreCertificate(token.certificateData).tbsCertificate.subject.commonName || "?"}`;
        } catch (err) {
            return "X509:?";
        }
    }
    return "";
}

function counts(server) {
    const engine = server.engine;
    const result = { sessions: 0, subscriptions: 0, "monitored-items": 0, "continuation-points": 0, "file-handles": 0,
        "file-closes": 0, "anonymous-sessions": 0 };
    for (const session of engine.getSessions()) {
        result.sessions++;
        const user = userOf(session.userIdentityToken);
        if (user === "") result["anonymous-sessions"]++;
        else if (user !== undefined) result[`user:${user}`] = (result[`user:${user}`] || 0) + 1;
        for (const subscription of session.publishEngine ? session.publishEngine.subscriptions : []) {
            result.subscriptions++;
            result["monitored-items"] += subscription.monitoredItemCount;
        }
        const manager = session.continuationPointManager;
        if (manager && manager._map) result["continuation-points"] += manager._map.size;
    }
    // loaded only when a file extension is: its handles are then the ones in use
    const filesPath = require.resolve(path.join(serverDir, "file_objects"));
    if (require.cache[filesPath]) {
        const files = require(filesPath);
        result["file-handles"] = files.openHandleCount();
        result["file-closes"] = files.callLog.filter((line) => line.startsWith("Close ")).length;
    }
    return result;
}

function command(server, words) {
    if (words[0] !== "expect") return false;
    const actual = counts(server);
    let ok = true;
    for (const word of words.slice(1)) {
        const eq = word.indexOf("=");
        const key = word.slice(0, eq);
        if (eq < 0 || !(key in actual || key.startsWith("user:"))) throw new Error(`unknown count "${word}"`);
        if ((actual[key] || 0) !== Number(word.slice(eq + 1))) ok = false;
    }
    if (!ok) throw new Error(Object.entries(actual).map(([k, v]) => `${k}=${v}`).join(" "));
    return true;
}

module.exports = { command };
