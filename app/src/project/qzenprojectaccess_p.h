// Small helpers of the project layer: settings, status texts and OPC UA strings.
#pragma once

#include <app/qzenapplicationinterface.h>

#include <QString>
#include <QVariant>

#include <opcua_types.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uawidgets/qzenuastring.h>

namespace UaClientSdk {
class UaSession;
}

namespace qzenproject {

inline QzenApplicationInterface* application()
{
    return dynamic_cast<QzenApplicationInterface*>(QzenLogTarget::processTarget());
}

// A setting read with an invalid default; 'fallback' when no application is published or the key
// has no valid value.
inline QVariant setting(const char* key, const QVariant& fallback)
{
    if (QzenApplicationInterface* app = application()) {
        const QVariant value = app->setting(QString::fromLatin1(key), QVariant());
        if (value.isValid())
            return value;
    }
    return fallback;
}

inline QString statusText(quint32 statusCode)
{
    if (QzenApplicationInterface* app = application())
        return app->statusCodeText(statusCode);
    return QString::fromUtf8(UaStatusCode::displayText(statusCode).utf8Text());
}

using Qzen::toQString;

inline QString xmlText(const UaNodeId& nodeId)
{
    return toQString(nodeId.xmlText());
}

inline bool isGood(quint32 statusCode)
{
    return (statusCode & 0xC0000000u) == 0;
}

} // namespace qzenproject
