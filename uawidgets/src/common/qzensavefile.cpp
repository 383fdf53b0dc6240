/*
 * Saves files through temporary copies and reads regular files under a size limit. write()
 * replaces one file; writeAll() treats several as a set, staging every new content and a backup of
 * every existing file before the first replacement, and putting the earlier ones back if a later
 * one fails. Each Staged owns one temporary file and drops it when it goes out of scope, which
 * cleans up on every early return.
 */
#include <uawidgets/qzensavefile.h>

#include <opcua_file.h>
#include <opcua_statuscodes.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint modeBits(QzenSaveFile::Mode mode)
{
    // Private gives the owner alone read and write access, Public lets everyone read, and any
    // other mode keeps the file's own.
    return mode == QzenSaveFile::Mode::Private ? 0600u
        : mode == QzenSaveFile::Mode::Public   ? 0644u
                                               : OPCUA_P_FILE_MODE_KEEP;
}

// The file a save of path writes: the end of its chain of symbolic links (which may not exist yet).
QString replacedFile(const QString& path)
{
    QString file = path;
    // The limit ends the walk when links point at each other in a circle.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(file);
        if (!info.isSymLink())
            break;
        file = info.symLinkTarget();
    }
    return file;
}

QString failure(const QString& path, int code)
{
    // A code of 0 would read as success in the message, so EIO takes its place.
    return QCoreApplication::translate("QzenSaveFile", "%1 could not be written: %2")
        .arg(path, QString::fromLocal8Bit(std::strerror(code ? code : EIO)));
}

// A staged temporary file: removed unless committed.
struct Staged
{
    QByteArray path;
    // Allocated by the stage call and released with free(). Copying is deleted because two owners
    // would discard and free the same pointer.
    char* temporary = nullptr;
    Staged() = default;
    Staged(const Staged&) = delete;
    Staged& operator=(const Staged&) = delete;
    ~Staged()
    {
        OpcUa_P_File_Discard(temporary);
        std::free(temporary);
    }
    bool stage(const QByteArray& content, uint mode, int* code)
    {
        const void* parts[] = {content.constData()};
        const size_t lengths[] = {size_t(content.size())};
        return !OpcUa_IsBad(OpcUa_P_File_Stage(path.constData(), parts, lengths, 1, mode, &temporary, code));
    }
    bool commit(int* code)
    {
        const bool done = !OpcUa_IsBad(OpcUa_P_File_Commit(temporary, path.constData(), code));
        std::free(temporary);
        // Cleared after success and failure alike, so the destructor does not free it again; one
        // Staged commits at most once.
        temporary = nullptr;
        return done;
    }
};

} // namespace

namespace QzenSaveFile {

bool write(const QString& path, const QByteArray& data, QString* error, Mode mode)
{
    int code = 0;
    const OpcUa_StatusCode status = OpcUa_P_File_WriteAtomic(
        QFile::encodeName(path).constData(), data.constData(), size_t(data.size()), modeBits(mode), &code);
    if (!OpcUa_IsBad(status))
        return true;
    if (error)
        *error = failure(path, code);
    return false;
}

bool writeAll(const QList<File>& files, QString* error)
{
    const int n = files.size();
    const size_t count = size_t(n);
    // Sized once and never grown, since a Staged can be neither copied nor moved.
    std::vector<Staged> fresh(count);
    std::vector<Staged> backup(count);
    std::vector<bool> existed(count, false);
    int code = 0;
    // Everything is written before anything is replaced: the new files and copies of the old ones.
    for (int i = 0; i < n; ++i) {
        fresh[size_t(i)].path = backup[size_t(i)].path = QFile::encodeName(files.at(i).path);
        if (!fresh[size_t(i)].stage(files.at(i).data, modeBits(files.at(i).mode), &code)) {
            if (error)
                *error = failure(files.at(i).path, code);
            return false;
        }
        QFile old(files.at(i).path);
        // Through links: a link to a file not there yet has nothing to keep.
        existed[size_t(i)] = QFileInfo::exists(files.at(i).path);
        // An existing file that cannot be read or copied stops the whole save here, because it
        // could not be put back later.
        if (existed[size_t(i)] && (!old.open(QIODevice::ReadOnly) || !backup[size_t(i)].stage(old.readAll(), OPCUA_P_FILE_MODE_KEEP, &code))) {
            // open() does not set code, so a 0 here is reported as EACCES.
            if (error)
                *error = failure(files.at(i).path, code ? code : EACCES);
            return false;
        }
    }
    for (int i = 0; i < n; ++i) {
        if (fresh[size_t(i)].commit(&code))
            continue;
        // Only the files before i have been replaced. If the third of three fails, the first two
        // are restored from their backups, or removed if they did not exist before.
        for (int j = 0; j < i; ++j) {
            if (existed[size_t(j)])
                backup[size_t(j)].commit(nullptr);
            else
                QFile::remove(replacedFile(files.at(j).path)); // a link stays
        }
        if (error)
            *error = failure(files.at(i).path, code);
        return false;
    }
    return true;
}

bool readRegular(const QString& path, qint64 maxSize, QByteArray* data)
{
    // Cleared first, so a failed read leaves no old content behind.
    data->clear();
    OpcUa_Byte* bytes = nullptr;
    size_t length = 0;
    // A negative limit becomes 0; converted to size_t as it is, it would turn into a huge one.
    const OpcUa_StatusCode status = OpcUa_P_File_ReadRegular(
        QFile::encodeName(path).constData(), size_t(qMax<qint64>(0, maxSize)), &bytes, &length, nullptr);
    if (status == OpcUa_BadNotSupported)
        qWarning().noquote() << QCoreApplication::translate("QzenSaveFile", "%1 is not a regular file, skipped").arg(path);
    if (OpcUa_IsBad(status))
        return false;
    *data = QByteArray(reinterpret_cast<const char*>(bytes), int(length));
    // The QByteArray above made its own copy, so the buffer can go.
    std::free(bytes);
    return true;
}

// Returns an empty string for a regular file, otherwise a sentence for the user. It asks stat()
// and opens nothing, since opening a FIFO can block. stat() follows links, so a link to a regular
// file passes.
QString regularFileProblem(const QString& path)
{
    const auto text = [&path](const char* sentence) { return QCoreApplication::translate("QzenSaveFile", sentence).arg(path); };
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return text("%1 does not exist.");
    if (S_ISREG(info.st_mode))
        return QString();
    if (S_ISDIR(info.st_mode))
        return text("%1 is a folder, not a file.");
    if (S_ISFIFO(info.st_mode))
        return text("%1 is a FIFO, not a regular file: it is not opened.");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return text("%1 is a device, not a regular file: it is not opened.");
    // Left for the remaining kinds, such as sockets.
    return text("%1 is not a regular file: it is not opened.");
}

} // namespace QzenSaveFile
