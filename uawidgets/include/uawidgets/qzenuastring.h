// Text between Qt and the SDK: UTF-8 both ways, lengths kept (an embedded NUL survives).
#pragma once

#include <uabase/uastring.h>

#include <QByteArray>
#include <QString>

namespace Qzen {

inline QString toQString(const UaString& text)
{
    return QString::fromUtf8(text.utf8Text(), text.byteSize());
}

inline QString toQString(const OpcUa_String& text)
{
    return QString::fromUtf8(OpcUa_String_GetRawString(&text), int(OpcUa_String_StrLen(&text)));
}

inline UaString toUaString(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return UaString(bytes.constData(), bytes.size());
}

} // namespace Qzen
