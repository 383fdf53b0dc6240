// A stand-in for the local GDS push agent: takes "LockAgent" in its settings file, prints HOLDING,
// and after <hold-ms> (never when 0), once the client has asked for the file ("LockConfig=true"),
// gives it back and prints RELEASED. It changes only that key and writes the file whole (temporary
// file and rename), as an INI writer would. Releasing only after the client's request keeps the two
// writers apart: a release written while the client writes its request would be lost. A negative
// <hold-ms> holds until a line RELEASE arrives on its standard input.
//
//   node fake_agent.js <gdsagent.ini> <hold-ms>
"use strict";

const fs = require("fs");

const [file, holdText] = process.argv.slice(2);
const hold = Number(holdText);

function setLockAgent(value) {
    let text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
    const lines = text.split("\n");
    let general = lines.findIndex((l) => l.trim() === "[General]");
    if (general < 0) {
        lines.unshift("[General]", "");
        general = 0;
    }
    let end = lines.findIndex((l, i) => i > general && /^\[.*\]$/.test(l.trim()));
    if (end < 0) end = lines.length;
    const at = lines.findIndex((l, i) => i > general && i < end && l.startsWith("LockAgent="));
    if (at >= 0) lines[at] = `LockAgent=${value}`;
    else lines.splice(general + 1, 0, `LockAgent=${value}`);
    text = lines.join("\n");
    const temporary = `${file}.agent`;
    fs.writeFileSync(temporary, text, { mode: 0o600 });
    fs.renameSync(temporary, file);
}

setLockAgent(true);
process.stdout.write("HOLDING\n");
function asked() {
    const text = fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "";
    return text.split("\n").some((l) => l.trim() === "LockConfig=true");
}

function release() {
    if (!asked()) {
        setTimeout(release, 20);
        return;
    }
    setLockAgent(false);
    process.stdout.write("RELEASED\n");
    process.exit(0);
}

if (hold > 0) {
    setTimeout(release, hold);
} else if (hold < 0) {
    let input = "";
    process.stdin.setEncoding("utf8");
    process.stdin.on("data", (chunk) => {
        input += chunk;
        if (input.split("\n").some((l) => l.trim() === "RELEASE"))
            release();
    });
} else {
    setInterval(() => {}, 1000);
}
