// Text between Qt and the SDK: UTF-8 both ways, lengths kept (an embedded NUL survives) and a
// leading byte order mark kept (QString::fromUtf8 alone drops the first one), so a text makes the
// round trip unchanged. Float and Double texts as UaNumberText writes them.
#pragma once

#include <uabase/uanumbertext.h>
#include <uabase/uastring.h>

#include <QByteArray>
#include <QString>

#include <cstring>

namespace Qzen {

inline QString fromUtf8(const char* data, int size)
{
    QString text;
    while (data && size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        text += QChar(0xFEFF);
        data += 3;
        size -= 3;
    }
    return text + QString::fromUtf8(data, size);
}

inline QString fromUtf8(const QByteArray& bytes)
{
    return fromUtf8(bytes.constData(), bytes.size());
}

inline QString toQString(const UaString& text)
{
    return fromUtf8(text.utf8Text(), text.byteSize());
}

inline QString toQString(const OpcUa_String& text)
{
    return fromUtf8(OpcUa_String_GetRawString(&text), int(OpcUa_String_StrLen(&text)));
}

inline UaString toUaString(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return UaString(bytes.constData(), bytes.size());
}

// The shortest text that reads back to the same Float or Double (UaNumberText).
inline QString floatText(OpcUa_Float value)
{
    return QString::fromStdString(UaNumberText::floatText(value));
}

inline QString doubleText(OpcUa_Double value)
{
    return QString::fromStdString(UaNumberText::doubleText(value));
}

} // namespace Qzen
