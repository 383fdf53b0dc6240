// The file side of the data logger: "DataLogger.csv" with its header, one line per Good value,
// rotation into numbered backups after a number of lines, and "tagconfig.txt" (replaced atomically).
// Every write to the file is checked: lines that did not reach it (a full disk) are counted as
// lost and the file is cut back to its last complete line. Thread-safe: the subscription's
// callback threads write while the GUI thread starts and stops.
#pragma once

#include <uabase/uanodeid.h>

#include <opcua_builtintypes.h>

#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QMutex>
#include <QString>

class QzenDataLogWriter
{
public:
    struct Config
    {
        QString directory;
        QString separator = QStringLiteral(",");
        int maxLines = 100000;
        int maxBackups = 10;
        int samplingInterval = 250;
        QList<UaNodeId> nodes;
    };
    enum Outcome { Written, NotOpen, RotationFailed };

    QzenDataLogWriter() = default;
    ~QzenDataLogWriter();

    // Rotates an existing file away, opens a new one with its header and writes tagconfig.txt.
    // False with *error set (the text to log) when a step fails; the writer is then closed and the
    // files are as they were.
    bool start(const Config& config, QString* error);
    // start() in two steps: prepare() touches no file and keeps the values written meanwhile in
    // memory; commit() does the file work and writes them; abandon() drops them.
    void prepare(const Config& config);
    bool commit(QString* error);
    void abandon();
    // One data line; after maxLines lines the file is rotated and a new one begun. Values that
    // come while the writer is closed are dropped (NotOpen). RotationFailed closes the writer.
    Outcome write(quint32 handle, const OpcUa_DataValue& value, QString* error);
    void flush();
    // Lines handed to write() since start() that never reached the file.
    qint64 lostLines() const;
    // The first failed write of this run, once: true with *text the message for the log.
    bool takeFailure(QString* text);
    // Flushes and closes; later writes are dropped.
    void stop();
    bool isOpen() const;
    int lineCount() const;

    // "<directory>/DataLogger.csv", cleaned.
    static QString fileName(const QString& directory);
    static QString header(const QString& separator);
    static QString line(quint32 handle, const OpcUa_DataValue& value, const QString& separator);
    // A field quoted (quotes doubled) when it holds the separator, a quote or a line break.
    static QString field(const QString& text, const QString& separator);
    // Renames file -> _1, _k -> _k+1 up to maxBackups, the oldest removed. Lists the directory
    // once, so the work grows with the backups that exist, not with maxBackups.
    // A failed rotation undoes the renames it made.
    static bool rotate(const QString& fileName, int maxBackups, QString* error);
    static QByteArray tagConfiguration(const QList<UaNodeId>& nodes, int samplingInterval);
    static bool writeTagConfiguration(const QString& directory, const QList<UaNodeId>& nodes, int samplingInterval,
        QString* error = nullptr);
    // The separator setting: the two characters "\t" stand for a TAB.
    static QString separatorFromSetting(const QString& setting);

private:
    // The renames of a rotation, and the files it moved out of the chain (removed on commit).
    struct Rotation
    {
        QList<QPair<QString, QString>> renames;
        QStringList aside;
        void undo();
        void commit();
    };
    // moveAlone: with no backups the file itself is put aside too (it is about to be replaced).
    static bool rotateStaged(
        const QString& fileName, int maxBackups, bool moveAlone, Rotation* rotation, QString* error);
    // The start's file work: new file and tagconfig.txt staged, the chain rotated, then put in place.
    bool openReplacing(QString* error);
    Outcome appendLine(const QByteArray& text, QString* error);
    bool openFile(QString* error);
    void closeFile();
    // Writes the buffered lines; counts those that did not reach the file as lost.
    void flushBuffer();

    mutable QMutex m_mutex;
    Config m_config;
    QFile m_file;
    // Complete lines not yet written, and how many they are.
    QByteArray m_buffer;
    int m_bufferLines = 0;
    // Bytes of complete lines in the file.
    qint64 m_fileSize = 0;
    int m_lines = 0;
    bool m_open = false;
    qint64 m_lost = 0;
    QString m_failure;
    bool m_failureTaken = false;
    // Between prepare() and commit(): the lines that came meanwhile.
    static constexpr int kMaxPendingLines = 100000;
    bool m_preparing = false;
    QList<QByteArray> m_pending;
};
