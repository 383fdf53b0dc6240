// Conversions between the kit's value classes and Qt texts shared by the value editors.
#ifndef QZEN_VALUETEXT_P_H
#define QZEN_VALUETEXT_P_H

#include <QByteArray>
#include <QString>

#include <uabase/uabytestring.h>
#include <uabase/uastring.h>
#include <uawidgets/qzenuastring.h>

class QLineEdit;
class UaNodeId;

namespace qzen {

inline QByteArray toQByteArray(const UaByteString& bytes)
{
    if (bytes.length() <= 0)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

// An empty array gives an empty (length 0), not a null, byte string.
inline UaByteString toUaByteString(const QByteArray& bytes)
{
    return UaByteString(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
}

// Two lower-case hex digits per byte, no separators.
inline QString hexText(const UaByteString& bytes)
{
    return QString::fromLatin1(toQByteArray(bytes).toHex());
}

// A line that shows a text of the server: the text goes back as it came (null or empty, bytes
// that are not UTF-8, line breaks) for as long as the line still shows it unchanged.
void showHeldText(QLineEdit* line, const UaString& text);
UaString heldText(const QLineEdit* line);

// The identifier field of a node id shown as text: while it shows that text and the identifier
// type is still the node id's, the node id's own identifier stands (a null opaque id, a string
// id that is not UTF-8), in the namespace given.
void showHeldIdentifier(QLineEdit* line, const UaNodeId& nodeId, const QString& text);
bool heldIdentifier(const QLineEdit* line, int identifierType, OpcUa_UInt16 namespaceIndex, UaNodeId* nodeId);

// Removes blanks around the text and one leading "0x" (any case).
QString stripHexPrefix(const QString& text);
// Decodes an even number of hex digits (none included); false for anything else.
bool decodeHex(const QString& digits, QByteArray* out);

} // namespace qzen

#endif
