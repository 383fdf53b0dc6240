// Reading and replacing files from Qt code: regular files only; the stack's atomic write (temporary file beside the target,
// synced, renamed over it), with its failure as a sentence for the user.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace QzenSaveFile {

// Permission bits: those of the replaced file (0644 for a new one), or owner-only for secrets.
enum class Mode { Keep, Private, Public };

// Writes data to path. False, with error set to the reason, when the file was not replaced; the old
// file is then as it was and no temporary file is left.
bool write(const QString& path, const QByteArray& data, QString* error = nullptr, Mode mode = Mode::Keep);

struct File
{
    QString path;
    QByteArray data;
    Mode mode = Mode::Keep;
};

// Replaces all files or none (a certificate with its key): every new file is written completely
// before the first one is put in place; should putting one in place fail, those already replaced
// get their old content back (or are removed when they did not exist).
bool writeAll(const QList<File>& files, QString* error = nullptr);

// The content of a regular file of at most maxSize bytes; false (with a warning logged) for a FIFO,
// socket, device or folder, which is never opened in a way that could block.
bool readRegular(const QString& path, qint64 maxSize, QByteArray* data);

// Why a document cannot take path as its file without waiting on it: empty for a regular file
// (symbolic links followed); otherwise a sentence for the user naming the file (missing, a folder,
// a FIFO, a device or socket). Checked by stat alone: nothing is opened. Every file a document
// opens at restore, and the project itself, is checked by this first.
QString regularFileProblem(const QString& path);

} // namespace QzenSaveFile
