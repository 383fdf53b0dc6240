#include "qzendatalogwriter.h"

#include <uabase/uadatetime.h>
#include <uabase/uavariant.h>
#include <uawidgets/qzensavefile.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace {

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
    return tr("PrimaryKey%1DataType%1Value%1StatusCode%1SourceTimeStamp%1ServerTimeStamp\n").arg(separator);
}

QString QzenDataLogWriter::field(const QString& text, const QString& separator)
{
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
    if (maxBackups < 1 || !QFileInfo::exists(fileName))
        return true;
    const QFileInfo info(fileName);
    const QString dir = info.canonicalPath();
    const QString base = info.baseName();
    const QString suffix = info.completeSuffix();
    auto backup = [&](qint64 k) { return dir + QLatin1Char('/') + base + tr("_%1.").arg(k) + suffix; };

    // The backups that exist, newest first, from one listing of the directory.
    const QRegularExpression pattern(QLatin1Char('^') + QRegularExpression::escape(base) + QStringLiteral("_(\\d{1,9})\\.")
        + QRegularExpression::escape(suffix) + QLatin1Char('$'));
    QList<qint64> numbers;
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
    std::sort(numbers.begin(), numbers.end(), std::greater<qint64>());
    if (!numbers.isEmpty() && numbers.first() == maxBackups)
    {
        if (!QFile::remove(backup(maxBackups)))
        {
            if (error)
                *error = tr("Could not remove backup file %1").arg(backup(maxBackups));
            return false;
        }
        numbers.removeFirst();
    }
    for (qint64 k : numbers)
    {
        if (!QFile::rename(backup(k), backup(k + 1)))
        {
            if (error)
                *error = tr("Could not rename backup file %1 to %2").arg(backup(k), backup(k + 1));
            return false;
        }
    }
    const QString current = dir + QLatin1Char('/') + info.fileName();
    const QString first = dir + QLatin1Char('/') + base + tr("_1.") + suffix;
    if (!QFile::rename(current, first))
    {
        if (error)
            *error = tr("Could not rename file %1 to %2").arg(current, first);
        return false;
    }
    return true;
}

bool QzenDataLogWriter::writeTagConfiguration(const QString& directory, const QList<UaNodeId>& nodes,
    int samplingInterval, QString* error)
{
    const QString dir = QFileInfo(fileName(directory)).canonicalPath();
    if (dir.isEmpty())
        return false;
    QString text = QStringLiteral("%1\n").arg(nodes.size() + 1, 8, 10, QLatin1Char('0'));
    for (int i = 0; i < nodes.size(); i++)
    {
        text += QStringLiteral("%1\t%2\t1\t0\t0\t0\t%3\n")
                    .arg(i + 1)
                    .arg(samplingInterval)
                    .arg(QString::fromUtf8(nodes[i].xmlText().utf8Text()));
    }
    // Replaced as a whole or not at all: a full disk leaves the old file.
    return QzenSaveFile::write(dir + QStringLiteral("/tagconfig.txt"), text.toUtf8(), error);
}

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
        if (m_failure.isEmpty())
            m_failure = m_file.errorString();
        m_file.resize(m_fileSize);
        m_file.seek(m_fileSize);
    }
    m_buffer.clear();
    m_bufferLines = 0;
}

void QzenDataLogWriter::closeFile()
{
    flushBuffer();
    m_file.close();
    m_open = false;
}

bool QzenDataLogWriter::start(const Config& config, QString* error)
{
    QMutexLocker lock(&m_mutex);
    closeFile();
    m_config = config;
    m_lost = 0;
    m_failure.clear();
    m_failureTaken = false;
    if (!rotate(fileName(config.directory), config.maxBackups, error))
        return false;
    if (!openFile(error))
        return false;
    QString reason;
    if (!writeTagConfiguration(config.directory, config.nodes, config.samplingInterval, &reason))
    {
        if (error)
            *error = tr("Tagconfig could not be written");
        if (!reason.isEmpty() && error)
            *error += QStringLiteral(" (%1)").arg(reason);
        closeFile();
        return false;
    }
    return true;
}

QzenDataLogWriter::Outcome QzenDataLogWriter::write(quint32 handle, const OpcUa_DataValue& value, QString* error)
{
    QMutexLocker lock(&m_mutex);
    if (!m_open)
        return NotOpen;
    m_buffer += line(handle, value, m_config.separator).toUtf8();
    m_bufferLines++;
    if (m_buffer.size() >= 64 * 1024)
        flushBuffer();
    if (++m_lines < m_config.maxLines)
        return Written;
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
    return m_lost;
}

bool QzenDataLogWriter::takeFailure(QString* text)
{
    QMutexLocker lock(&m_mutex);
    if (m_lost == 0 || m_failureTaken)
        return false;
    m_failureTaken = true;
    if (text)
        *text = tr("Writing to file '%1' failed (%2), %3 lines lost")
                    .arg(fileName(m_config.directory), m_failure).arg(m_lost);
    return true;
}

void QzenDataLogWriter::stop()
{
    QMutexLocker lock(&m_mutex);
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
    return m_lines;
}
