#include <app/qzenpluginlog.h>

#include <opcua_builtintypes.h>

void QzenPluginLog::status(const QString& text, quint32 statusCode) const
{
    QString line = text;
    logStatusMessage(
        OpcUa_IsBad(statusCode) ? QzenLogError : QzenLogInformation, line, statusCode, m_source, m_projectServerId);
}
