// The log of a plug-in: one source name and, where it has one, the project server the entries
// are about. Named levels only; any thread.
#pragma once

#include <app/qzenlog.h>

#include <QString>

class QzenPluginLog
{
public:
    explicit QzenPluginLog(const QString& source, int projectServerId = -1)
        : m_source(source), m_projectServerId(projectServerId)
    {
    }

    // The same source about another server.
    QzenPluginLog forServer(int projectServerId) const { return QzenPluginLog(m_source, projectServerId); }

    void debug(const QString& text) const { logMessage(QzenLogDebug, text, m_source, m_projectServerId); }
    void information(const QString& text) const { logMessage(QzenLogInformation, text, m_source, m_projectServerId); }
    void warning(const QString& text) const { logMessage(QzenLogWarning, text, m_source, m_projectServerId); }
    void error(const QString& text) const { logMessage(QzenLogError, text, m_source, m_projectServerId); }
    // text followed by the status code's text: an error when the code is bad, information otherwise.
    void status(const QString& text, quint32 statusCode) const;
    // A line a library widget traces (QzenTraceCBInterface): kind 2 an error, 1 a warning, any other
    // information.
    void trace(int kind, const QString& text) const;

    const QString& source() const { return m_source; }
    int projectServerId() const { return m_projectServerId; }

private:
    QString m_source;
    int m_projectServerId;
};
