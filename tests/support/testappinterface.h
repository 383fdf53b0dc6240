// An application interface for tests of the shell: a fixed list of servers, recorded log lines.
// While it lives it is the process-wide log target and application interface.
#pragma once

#include <app/qzenapplicationinterface.h>

#include <QMap>
#include <QMutex>
#include <QMutexLocker>

namespace kestrova::test {

// The id list keeps the order in which servers were added, while names and URLs are looked up by
// id. Only the log lines are guarded by the mutex; servers, settings and the counter are not, so
// change those from one thread.
class TestAppInterface : public QzenApplicationInterface
{
public:
    struct LogLine {
        int level;
        QString text;
        int projectServerId;
        QString source;
    };

    TestAppInterface()
    {
        QzenLogTarget::setProcessTarget(this);
        QzenApplicationInterface::setProcessInterface(this);
    }
    ~TestAppInterface() override
    {
        // Resets to null rather than to an earlier object, so two instances must not overlap. The
        // members still exist while this body runs.
        QzenApplicationInterface::setProcessInterface(nullptr);
        QzenLogTarget::setProcessTarget(nullptr);
    }

    void addServer(quint32 id, const QString& name, const QString& url = QString())
    {
        // Adding an id twice lists it twice but keeps just the latest name and URL; removeServer()
        // drops both entries.
        m_ids.append(id);
        m_names.insert(id, name);
        m_urls.insert(id, url);
    }
    void removeServer(quint32 id) override
    {
        m_ids.removeAll(id);
        m_names.remove(id);
        m_urls.remove(id);
    }

    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        // Tests fill m_settings directly; a missing key yields the caller's default.
        return m_settings.value(key, defaultValue);
    }
    QList<quint32> projectServerIds() const override { return m_ids; }
    QString serverName(quint32 id) const override { return m_names.value(id, QStringLiteral("Unknown Server")); }
    QString serverUrl(quint32 id) const override { return m_urls.value(id); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    void log(int level, const QString& text, int projectServerId, const QString& source) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append({level, text, projectServerId, source});
    }
    void setProjectModified() override { ++m_projectModifiedCalls; }
    void clearLines()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }
    // Returns a copy taken under the lock, so a test can walk through it while other threads go on
    // logging.
    QList<LogLine> lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

    QMap<QString, QVariant> m_settings;
    int m_projectModifiedCalls = 0;

private:
    QList<quint32> m_ids;
    QMap<quint32, QString> m_names;
    QMap<quint32, QString> m_urls;
    mutable QMutex m_mutex;
    QList<LogLine> m_lines;
};

} // namespace kestrova::test
