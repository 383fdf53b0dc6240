// Replacing a file from Qt code: the stack's atomic write (temporary file beside the target,
// synced, renamed over it), with its failure as a sentence for the user.
#pragma once

#include <QByteArray>
#include <QString>

namespace QzenSaveFile {

// Permission bits: those of the replaced file (0644 for a new one), or owner-only for secrets.
enum class Mode { Keep, Private, Public };

// Writes data to path. False, with error set to the reason, when the file was not replaced; the old
// file is then as it was and no temporary file is left.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, Mode mode = Mode::Keep);

} // namespace QzenSaveFile
