// What the test plug-ins were asked to do, in order ("initialize Zulu", "cleanup Alpha", ...).
#pragma once

#include <app/qzenplugininterface.h>

#include <QSettings>
#include <QStringList>

inline QStringList& testPluginEvents()
{
    static QStringList events;
    return events;
}

// The tag of a plug-in that opens a group of its own at save and load and leaves it open.
inline QString& testPluginLeavesGroupOpen()
{
    static QString tag;
    return tag;
}

// Application events recorded as "<tag> <event> <arguments>"; the two events with a default are
// left alone, as a plug-in may.
class RecordingAppEvents : public QzenAppEventInterface
{
public:
    explicit RecordingAppEvents(const char* tag) : m_tag(QLatin1String(tag)) {}
    void currentServerChanged(unsigned int id) override { record(QStringLiteral("server %1").arg(id)); }
    void currentNodeChanged(unsigned int id, const UaNodeId&, int nodeClass, const UaNodeId&) override
    {
        record(QStringLiteral("node %1 %2").arg(id).arg(nodeClass));
    }
    void sessionStatusChanged(unsigned int id, QzenConnectionStatus status, const NamespaceMap& map) override
    {
        record(QStringLiteral("status %1 %2 %3").arg(id).arg(int(status)).arg(map.size()));
    }
    void serverRemoved(unsigned int id) override { record(QStringLiteral("removed %1").arg(id)); }
    void saveProject(QSettings* settings) override
    {
        settings->setValue(QStringLiteral("Tag"), m_tag);
        record(QStringLiteral("save %1").arg(settings->group()));
        leaveGroupOpen(settings);
    }
    void loadProject(QSettings* settings, const QMap<int, int>& map) override
    {
        record(QStringLiteral("load %1 %2 %3").arg(settings->group(), settings->value(QStringLiteral("Tag")).toString()).arg(map.value(1)));
        leaveGroupOpen(settings);
    }
    void serverModelChanged(unsigned int id, const UaNodeId&, OpcUa_Byte verb) override
    {
        record(QStringLiteral("model %1 %2").arg(id).arg(int(verb)));
    }

private:
    void leaveGroupOpen(QSettings* settings) const
    {
        if (testPluginLeavesGroupOpen() == m_tag)
            settings->beginGroup(QStringLiteral("Open"));
    }
    void record(const QString& what) { testPluginEvents().append(m_tag + QLatin1Char(' ') + what); }
    QString m_tag;
};
