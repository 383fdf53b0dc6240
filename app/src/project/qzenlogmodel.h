// The table of log lines behind the log window. Lines may be logged from any thread; they are
// queued and a 100 ms timer on the GUI thread moves them into the table in one batch. The table
// keeps at most "General.LogMaxEntries" rows (at least 1), the oldest give way.
#pragma once

#include <app/qzenlog.h>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QLocale>
#include <QMutex>
#include <QTimer>
#include <QVector>

#include <functional>

class QTextStream;
class QzenSettingsModel;

struct QzenLogEntry
{
    QDateTime timestamp;
    int level = QzenLogInformation;
    QString message;
    QString source;
    QString server;
    int projectServerId = -1;  // resolved to a server name on the GUI thread when >= 0
};

class QzenLogModel : public QAbstractTableModel, public QzenLogTarget
{
    Q_OBJECT
public:
    // Reads its settings from 'settings' (writing the two log keys back); null gives the defaults.
    explicit QzenLogModel(QzenSettingsModel* settings, QObject* parent = nullptr);
    ~QzenLogModel() override;

    // Any thread: queues the line.
    void addLog(const QDateTime& timestamp, int level, const QString& message, const QString& source,
        const QString& server);
    // QzenLogTarget, any thread: a line of now; the project server id is named at the next flush.
    void log(int level, const QString& text, int projectServerId, const QString& source) override;
    // GUI thread: how project server ids become server names (called at flush, on the GUI thread).
    void setServerNameResolver(std::function<QString(int)> resolver);

    // The display format of the timestamp column in a locale: its short time with seconds and
    // milliseconds, after its short date when 'showDate'.
    static QString timestampFormat(const QLocale& locale, bool showDate);

    void writeLog(QTextStream& out) const;
    quint32 rowLimit() const { return m_limit; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

public slots:
    void sltClear();
    // The flush: moves the queued lines into the table.
    void internalAddLog();

private:
    void queue(QzenLogEntry* entry);

    QVector<QzenLogEntry*> m_rows;
    QTimer m_timer;
    QMutex m_queueMutex;
    QVector<QzenLogEntry*> m_pending;
    bool m_utc = false;
    QString m_timestampFormat;
    quint32 m_limit = 1000;
    std::function<QString(int)> m_serverName;
};
