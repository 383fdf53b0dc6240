// Unattended start (KESTROVA_UNATTENDED=1, used by the test of scripts/run.sh): every question is
// answered as if the user pressed the default or affirmative button, each answer is written to
// stderr, and each change of a server's connection status is written to stdout as one line:
//   kestrova: status <project server id> <Connected|Connecting|...> <server name>
#pragma once

class QzenKestrova;

namespace QzenUnattended {
// True when KESTROVA_UNATTENDED is set to a non-empty value other than "0".
bool requested();
// Installs the answering question seam for the life of the process.
void installQuestions();
// Reports the status lines of the window's server nodes; call after the window is shown.
void watch(QzenKestrova* window);
} // namespace QzenUnattended
