#include "valuetext_p.h"

#include <cstring>

namespace qzen {

QString stripHexPrefix(const QString& text)
{
    QString rest = text.trimmed();
    if (rest.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        rest.remove(0, 2);
    return rest;
}

bool decodeHex(const QString& digits, QByteArray* out)
{
    if (digits.size() % 2 != 0)
        return false;
    for (const QChar c : digits)
    {
        const ushort u = c.unicode();
        const bool hex = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        if (!hex)
            return false;
    }
    if (out)
        *out = QByteArray::fromHex(digits.toLatin1());
    return true;
}

} // namespace qzen
