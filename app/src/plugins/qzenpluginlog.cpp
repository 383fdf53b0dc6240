/*
 * Maps status codes and numeric trace kinds to log severities.
 */
#include <app/qzenpluginlog.h>

#include <opcua_builtintypes.h>

// Only a bad code logs as an error; an uncertain one counts as information.
void QzenPluginLog::status(const QString& text, quint32 statusCode) const
{
    QString line = text;
    logStatusMessage(
        OpcUa_IsBad(statusCode) ? QzenLogError : QzenLogInformation, line, statusCode, m_source, m_projectServerId);
}

// Kinds other than 1 and 2 fall through to information.
void QzenPluginLog::trace(int kind, const QString& text) const
{
    if (kind == 2)
        error(text);
    else if (kind == 1)
        warning(text);
    else
        information(text);
}
