/*
 * Writes logged values as lines of a CSV file and moves full files into a chain of numbered
 * backups. A run begins with prepare(), after which write() queues its lines in memory, and
 * commit(), which puts the new files in place through openReplacing() and then appends the queue.
 * From then on write() goes through appendLine(), which collects lines in m_buffer, has
 * flushBuffer() write them out in blocks, and rotates once the file holds maxLines lines. The
 * public methods that use the state take m_mutex; the private ones expect it to be held already,
 * since locking it twice in one thread would deadlock.
 */
#include "qzendatalogwriter.h"

#include <uabase/uadatetime.h>
#include <uabase/uavariant.h>
#include <uawidgets/qzensavefile.h>

#include <opcua_file.h>
#include <opcua_statuscodes.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Looks the texts up in the translation context of the document class, so the translations must be
// kept under that name.
QString tr(const char* text)
{
    return QCoreApplication::translate("QzenDataLoggerDocument", text);
}

QString isoText(const OpcUa_DateTime& time)
{
    return QString::fromUtf8(UaDateTime(time).isoText().utf8Text());
}

} // namespace

QzenDataLogWriter::~QzenDataLogWriter()
{
    // Lines still in m_buffer are unknown to QFile and would vanish without this flush.
    stop();
}

QString QzenDataLogWriter::fileName(const QString& directory)
{
    return QDir::cleanPath(directory + QStringLiteral("/DataLogger.csv"));
}

QString QzenDataLogWriter::separatorFromSetting(const QString& setting)
{
    QString separator = setting;
    return separator.replace(QStringLiteral("\\t"), QStringLiteral("\t"));
}

QString QzenDataLogWriter::header(const QString& separator)
{
    // One arg() call fills all the %1 places. The columns must stay in the order in which line()
    // writes them.
    return tr("PrimaryKey%1DataType%1Value%1StatusCode%1SourceTimeStamp%1ServerTimeStamp\n").arg(separator);
}

QString QzenDataLogWriter::field(const QString& text, const QString& separator)
{
    // The test for an empty separator is needed because contains() is true for an empty string,
    // which would quote every field. With a comma as separator, 1,5 becomes "1,5" and a"b becomes
    // "a""b".
    const bool needsQuotes = (!separator.isEmpty() && text.contains(separator)) || text.contains(QLatin1Char('"'))
        || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
    if (!needsQuotes)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString QzenDataLogWriter::line(quint32 handle, const OpcUa_DataValue& value, const QString& separator)
{
    // Only the value can hold arbitrary text, so it alone goes through field(). With handle 7,
    // data type 11 and status 0, the line begins 7,0x000b, and its status column reads 0x00000000.
    const QString valueText = QString::fromUtf8(UaVariant(value.Value).displayText().utf8Text());
    QString text;
    text.reserve(128);
    text += QString::number(handle);
    text += separator;
    text += QStringLiteral("0x") + QString::number(value.Value.Datatype, 16).rightJustified(4, QLatin1Char('0'));
    text += separator;
    text += field(valueText, separator);
    text += separator;
    text += QStringLiteral("0x") + QString::number(value.StatusCode, 16).rightJustified(8, QLatin1Char('0'));
    text += separator;
    text += isoText(value.SourceTimestamp);
    text += separator;
    text += isoText(value.ServerTimestamp);
    text += QLatin1Char('\n');
    return text;
}

bool QzenDataLogWriter::rotate(const QString& fileName, int maxBackups, QString* error)
{
    Rotation rotation;
    // With moveAlone false and no backups wanted, the file stays where it is, and openFile() then
    // truncates it.
    if (!rotateStaged(fileName, maxBackups, false, &rotation, error))
        return false;
    rotation.commit();
    return true;
}

void QzenDataLogWriter::Rotation::undo()
{
    // Undone last to first, because QFile::rename() does not overwrite. After _1 -> _2 and file ->
    // _1, the file must leave _1 before _2 can go back there.
    for (int i = renames.size() - 1; i >= 0; i--)
        QFile::rename(renames[i].second, renames[i].first);
    renames.clear();
    aside.clear();
}

void QzenDataLogWriter::Rotation::commit()
{
    // From here the rotation is final: the files put aside are deleted, and with both lists empty
    // a later undo() does nothing.
    for (const QString& name : aside)
        QFile::remove(name);
    renames.clear();
    aside.clear();
}

bool QzenDataLogWriter::rotateStaged(
    const QString& fileName, int maxBackups, bool moveAlone, Rotation* rotation, QString* error)
{
    // Without a current file there is nothing to make room for, so the existing backups keep their
    // numbers.
    if (!QFileInfo::exists(fileName))
        return true;
    const QFileInfo info(fileName);
    const QString dir = info.canonicalPath();
    // The name is split at its first dot, so DataLogger.csv gives DataLogger_1.csv,
    // DataLogger_2.csv and so on.
    const QString base = info.baseName();
    const QString suffix = info.completeSuffix();
    auto backup = [&](qint64 k) { return dir + QLatin1Char('/') + base + tr("_%1.").arg(k) + suffix; };
    // A file that leaves the chain waits under a hidden name until the whole rotation succeeded.
    auto putAside = [&](const QString& name) {
        QString hidden;
        // DataLogger_10.csv becomes .DataLogger_10.csv.old0, or .old1 if that name is taken.
        for (int n = 0; hidden.isEmpty() || QFileInfo::exists(hidden); n++)
            hidden = dir + QStringLiteral("/.") + QFileInfo(name).fileName() + QStringLiteral(".old%1").arg(n);
        if (!QFile::rename(name, hidden))
            return false;
        // Entered in both lists: undo() brings the file back through renames, commit() deletes it
        // through aside.
        rotation->renames.append({name, hidden});
        rotation->aside.append(hidden);
        return true;
    };
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        rotation->undo();
        return false;
    };
    const QString current = dir + QLatin1Char('/') + info.fileName();
    if (maxBackups < 1)
    {
        // No backups: the file is replaced by the next one (put aside until that succeeded).
        if (moveAlone && !putAside(current))
            return fail(tr("Could not rename file %1 to %2").arg(current, current));
        return true;
    }

    // The backups that exist, newest first, from one listing of the directory.
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(base) + QStringLiteral("_(\\d{1,9})\\.")
        + QRegularExpression::escape(suffix) + QLatin1Char('$'));
    QList<qint64> numbers;
    // Folders, hidden and system entries are listed too, since anything bearing a backup's name
    // would block a rename.
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QString& name : names)
    {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const qint64 k = match.captured(1).toLongLong();
        // Only the names the chain itself makes ("_07" is a stranger's file).
        if (k >= 1 && k <= maxBackups && QString::number(k) == match.captured(1))
            numbers.append(k);
    }
    // The highest number moves first, so each target name is free: with 1, 2 and 3 present, _3
    // becomes _4, then _2 becomes _3, then _1 becomes _2. Backups numbered above maxBackups, left
    // from a larger limit, were not collected and stay untouched.
    std::sort(numbers.begin(), numbers.end(), std::greater<qint64>());
    if (!numbers.isEmpty() && numbers.first() == maxBackups)
    {
        // Only a file is removed; a folder in its place fails the rotation.
        const QFileInfo oldest(backup(maxBackups));
        if ((oldest.isDir() && !oldest.isSymLink()) || !putAside(backup(maxBackups)))
            return fail(tr("Could not remove backup file %1").arg(backup(maxBackups)));
        // The oldest is already out of the way and must not be renamed again in the loop below.
        numbers.removeFirst();
    }
    for (qint64 k : numbers)
    {
        if (!QFile::rename(backup(k), backup(k + 1)))
            return fail(tr("Could not rename backup file %1 to %2").arg(backup(k), backup(k + 1)));
        rotation->renames.append({backup(k), backup(k + 1)});
    }
    const QString first = dir + QLatin1Char('/') + base + tr("_1.") + suffix;
    // _1 is free now, as an existing one has just moved to _2.
    if (!QFile::rename(current, first))
        return fail(tr("Could not rename file %1 to %2").arg(current, first));
    rotation->renames.append({current, first});
    return true;
}

QByteArray QzenDataLogWriter::tagConfiguration(const QList<UaNodeId>& nodes, int samplingInterval)
{
    // The first line is the number of nodes plus one, padded to eight digits: two nodes give
    // 00000003.
    QString text = QStringLiteral("%1\n").arg(nodes.size() + 1, 8, 10, QLatin1Char('0'));
    for (int i = 0; i < nodes.size(); i++)
    {
        // The node's text goes in last, so a percent sign and digit inside it are not taken for a
        // placeholder by a later arg().
        text += QStringLiteral("%1\t%2\t1\t0\t0\t0\t%3\n")
                    .arg(i + 1)
                    .arg(samplingInterval)
                    .arg(QString::fromUtf8(nodes[i].xmlText().utf8Text()));
    }
    return text.toUtf8();
}

bool QzenDataLogWriter::writeTagConfiguration(const QString& directory, const QList<UaNodeId>& nodes,
    int samplingInterval, QString* error)
{
    // The canonical path is empty when the directory does not exist.
    const QString dir = QFileInfo(fileName(directory)).canonicalPath();
    if (dir.isEmpty())
        return false;
    // Replaced as a whole or not at all: a full disk leaves the old file.
    return QzenSaveFile::write(dir + QStringLiteral("/tagconfig.txt"), tagConfiguration(nodes, samplingInterval), error);
}

// Begins the next file in the middle of a run, after appendLine() has closed and rotated the full
// one. It truncates whatever is still there, whereas openReplacing() stages its files first so
// that a failed start can be undone.
bool QzenDataLogWriter::openFile(QString* error)
{
    m_file.setFileName(fileName(m_config.directory));
    // Unbuffered: the writer buffers whole lines itself and sees what each write did.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text | QIODevice::Unbuffered))
    {
        if (error)
            *error = tr("File '%1' could not be opened for writing (%2)").arg(m_file.fileName(), m_file.errorString());
        return false;
    }
    const QByteArray head = header(m_config.separator).toUtf8();
    // A header written only in part counts as a failure, so no data follows a broken first line.
    if (m_file.write(head) != head.size())
    {
        if (error)
            *error = tr("File '%1' could not be written (%2)").arg(m_file.fileName(), m_file.errorString());
        m_file.close();
        return false;
    }
    m_fileSize = head.size();
    m_buffer.clear();
    m_bufferLines = 0;
    m_lines = 0;
    m_open = true;
    return true;
}

void QzenDataLogWriter::flushBuffer()
{
    if (!m_open || m_buffer.isEmpty())
        return;
    // A short write is followed by one more, which then fails with the reason.
    qint64 written = 0;
    while (written < m_buffer.size())
    {
        const qint64 n = m_file.write(m_buffer.constData() + written, m_buffer.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written == m_buffer.size())
    {
        m_fileSize += written;
    }
    else
    {
        // Keep the complete lines that made it; a partial one is cut off again.
        const QByteArray done = m_buffer.left(int(written));
        const int complete = done.count('\n');
        m_fileSize += complete > 0 ? done.lastIndexOf('\n') + 1 : 0;
        m_lost += m_bufferLines - complete;
        // The first reason is kept, since takeFailure() reports a run's failure only once.
        if (m_failure.isEmpty())
            m_failure = m_file.errorString();
        // Cuts the torn line off and puts the position at the new end, so the next block starts on
        // a fresh line.
        m_file.resize(m_fileSize);
        m_file.seek(m_fileSize);
    }
    m_buffer.clear();
    m_bufferLines = 0;
}

void QzenDataLogWriter::closeFile()
{
    // Must come before m_open is cleared, because flushBuffer() does nothing on a closed writer.
    flushBuffer();
    m_file.close();
    m_open = false;
}

void QzenDataLogWriter::prepare(const Config& config)
{
    QMutexLocker lock(&m_mutex);
    // The previous run's lines are flushed under its own configuration and before the counters are
    // reset, so its losses are not charged to the new run.
    closeFile();
    m_config = config;
    m_lost = 0;
    m_failure.clear();
    m_failureTaken = false;
    m_pending.clear();
    m_preparing = true;
}

void QzenDataLogWriter::abandon()
{
    QMutexLocker lock(&m_mutex);
    // prepare() has closed the file, so later values get NotOpen until the next start.
    m_preparing = false;
    m_pending.clear();
}

bool QzenDataLogWriter::commit(QString* error)
{
    QMutexLocker lock(&m_mutex);
    // Reached when stop() or abandon() came after prepare(); the start must not reopen the file
    // then.
    if (!m_preparing)
    {
        if (error)
            *error = tr("File '%1' could not be opened for writing (%2)")
                         .arg(fileName(m_config.directory), tr("the logger was stopped"));
        return false;
    }
    m_preparing = false;
    // Taken out before the file work, so if opening fails the queued lines are discarded and later
    // values get NotOpen.
    const QList<QByteArray> pending = std::move(m_pending);
    m_pending.clear();
    if (!openReplacing(error))
        return false;
    // Queued lines count towards maxLines like others: 250 of them with a limit of 100 cause two
    // rotations and leave 50 in the third file.
    for (const QByteArray& line : pending)
    {
        if (appendLine(line, error) == RotationFailed)
            return false;
    }
    return true;
}

bool QzenDataLogWriter::start(const Config& config, QString* error)
{
    // The lock is free between the two calls, so values from other threads can queue up there and
    // a stop() can still cancel the start.
    prepare(config);
    return commit(error);
}

namespace {

// A new file's content in a temporary beside it: removed unless committed.
struct StagedFile
{
    QByteArray path;
    char* temporary = nullptr;
    int code = 0;
    explicit StagedFile(const QString& target) : path(QFile::encodeName(target)) { }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile()
    {
        OpcUa_P_File_Discard(temporary);
        std::free(temporary);
    }
    bool stage(const QByteArray& content)
    {
        const void* parts[] = {content.constData()};
        const size_t lengths[] = {size_t(content.size())};
        return !OpcUa_IsBad(
            OpcUa_P_File_Stage(path.constData(), parts, lengths, 1, OPCUA_P_FILE_MODE_KEEP, &temporary, &code));
    }
    bool commit()
    {
        const bool done = !OpcUa_IsBad(OpcUa_P_File_Commit(temporary, path.constData(), &code));
        if (done)
        {
            // Once the file is in place the name is forgotten, so the destructor does not discard
            // it. After a failed commit it is kept and the destructor clears the temporary away.
            std::free(temporary);
            temporary = nullptr;
        }
        return done;
    }
    // An error code of 0 would read as success, so a general I/O error is named instead.
    QString reason() const { return QString::fromLocal8Bit(std::strerror(code ? code : EIO)); }
};

} // namespace

bool QzenDataLogWriter::openReplacing(QString* error)
{
    // Everything that can fail on its own (the directory, a full disk) is done before the first
    // existing file is touched; what follows are renames, undone should one of them fail.
    const QString name = fileName(m_config.directory);
    const QString dir = QDir(QFileInfo(name).absolutePath()).canonicalPath();
    const QString csv = dir + QLatin1Char('/') + QFileInfo(name).fileName();
    auto cannotOpen = [&](const QString& reason) {
        if (error)
            *error = tr("File '%1' could not be opened for writing (%2)").arg(name, reason);
        return false;
    };
    auto noTagConfiguration = [&](const QString& reason) {
        if (error)
            *error = tr("Tagconfig could not be written") + QStringLiteral(" (%1)").arg(reason);
        return false;
    };
    // An empty canonical path means that the directory does not exist.
    if (dir.isEmpty())
        return cannotOpen(QString::fromLocal8Bit(std::strerror(ENOENT)));
    const QByteArray head = header(m_config.separator).toUtf8();
    StagedFile newCsv(csv);
    if (!newCsv.stage(head))
        return cannotOpen(newCsv.reason());
    StagedFile newTags(dir + QStringLiteral("/tagconfig.txt"));
    if (!newTags.stage(tagConfiguration(m_config.nodes, m_config.samplingInterval)))
        return noTagConfiguration(newTags.reason());

    Rotation rotation;
    // moveAlone is true here, so even without backups the old file is only put aside and can be
    // brought back by undo().
    if (!rotateStaged(csv, m_config.maxBackups, true, &rotation, error))
        return false;
    if (!newCsv.commit())
    {
        rotation.undo();
        return cannotOpen(newCsv.reason());
    }
    m_file.setFileName(csv);
    // Unbuffered: the writer buffers whole lines itself and sees what each write did.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text | QIODevice::Unbuffered))
    {
        const QString reason = m_file.errorString();
        // The new file has to go first, or its name would block the rename that brings the old one
        // back.
        QFile::remove(csv);
        rotation.undo();
        return cannotOpen(reason);
    }
    // Replacing tagconfig.txt is the one step undo() cannot reverse, so it comes last, when
    // nothing after it can fail the start.
    if (!newTags.commit())
    {
        m_file.close();
        QFile::remove(csv);
        rotation.undo();
        return noTagConfiguration(newTags.reason());
    }
    // Only now are the old files that left the chain deleted.
    rotation.commit();
    m_fileSize = head.size();
    m_buffer.clear();
    m_bufferLines = 0;
    m_lines = 0;
    m_open = true;
    return true;
}

QzenDataLogWriter::Outcome QzenDataLogWriter::write(quint32 handle, const OpcUa_DataValue& value, QString* error)
{
    QMutexLocker lock(&m_mutex);
    if (m_preparing)
    {
        // Values of a start not yet committed wait for its file (within bounds).
        if (m_pending.size() < kMaxPendingLines)
            m_pending.append(line(handle, value, m_config.separator).toUtf8());
        else if (m_lost++ == 0)
            m_failure = tr("more values than kept before the file was open");
        // Also returned for a value beyond the queue's limit; that loss shows only in lostLines()
        // and takeFailure().
        return Written;
    }
    if (!m_open)
        return NotOpen;
    return appendLine(line(handle, value, m_config.separator).toUtf8(), error);
}

QzenDataLogWriter::Outcome QzenDataLogWriter::appendLine(const QByteArray& text, QString* error)
{
    m_buffer += text;
    m_bufferLines++;
    // Lines reach the file in blocks of at least 65536 bytes, or earlier through flush() or
    // closing.
    if (m_buffer.size() >= 64 * 1024)
        flushBuffer();
    // The line that reaches the limit triggers the rotation itself: with maxLines 3, the third
    // line closes the file and leaves a new one holding just the header.
    if (++m_lines < m_config.maxLines)
        return Written;
    // Closing first sends the remaining lines to the old file before it is renamed. The current
    // line went there too, so RotationFailed does not mean that this line was dropped.
    closeFile();
    if (!rotate(fileName(m_config.directory), m_config.maxBackups, error) || !openFile(error))
    {
        closeFile();
        return RotationFailed;
    }
    return Written;
}

void QzenDataLogWriter::flush()
{
    QMutexLocker lock(&m_mutex);
    flushBuffer();
}

qint64 QzenDataLogWriter::lostLines() const
{
    QMutexLocker lock(&m_mutex);
    // Counts failed writes and queue overflow. Values refused with NotOpen, and queued ones
    // discarded by stop(), abandon() or a failed start, are not included.
    return m_lost;
}

bool QzenDataLogWriter::takeFailure(QString* text)
{
    QMutexLocker lock(&m_mutex);
    if (m_lost == 0 || m_failureTaken)
        return false;
    // Set until the next prepare(). The number in the message is the count at this moment; later
    // losses appear only in lostLines().
    m_failureTaken = true;
    if (text)
        *text = tr("Writing to file '%1' failed (%2), %3 lines lost")
                    .arg(fileName(m_config.directory), m_failure, QString::number(m_lost));
    return true;
}

void QzenDataLogWriter::stop()
{
    QMutexLocker lock(&m_mutex);
    // Clearing this makes a commit() still to come fail instead of opening the file after the
    // stop.
    m_preparing = false;
    m_pending.clear();
    closeFile();
}

bool QzenDataLogWriter::isOpen() const
{
    QMutexLocker lock(&m_mutex);
    return m_open;
}

int QzenDataLogWriter::lineCount() const
{
    QMutexLocker lock(&m_mutex);
    // Lines in the current file, buffered ones included. It returns to 0 with each new file and
    // keeps its last value after stop().
    return m_lines;
}
