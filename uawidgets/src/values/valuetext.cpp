/*
 * Attaches a server value to the QLineEdit that shows it, so that an untouched line gives back the
 * exact value instead of one parsed from its text. The show functions store the value and the
 * shown text as dynamic properties of the line. The read functions go through heldOf, which drops
 * the value once the line's text differs. Two helpers at the end clean and decode typed hex
 * digits.
 */
#include "valuetext_p.h"

#include <uawidgets/qzenmetatypes.h>

#include <QLineEdit>
#include <QVariant>

#include <cstring>

namespace qzen {

namespace {
const char* const HeldProperty = "qzenHeldValue";
const char* const ShownProperty = "qzenShownText";

// The held value of a line that still shows the text it was given; invalid otherwise.
QVariant heldOf(const QLineEdit* line)
{
    const QVariant shown = line->property(ShownProperty);
    // Texts are compared rather than edits tracked, so typing the original text back makes the
    // held value count again.
    if (!shown.isValid() || line->text() != shown.toString())
        return QVariant();
    return line->property(HeldProperty);
}
} // namespace

void showHeldText(QLineEdit* line, const UaString& text)
{
    const QString shown = Qzen::toQString(text);
    line->setProperty(HeldProperty, QVariant::fromValue(text));
    line->setProperty(ShownProperty, shown);
    line->setText(shown);
}

UaString heldText(const QLineEdit* line)
{
    const QVariant held = heldOf(line);
    if (held.userType() == qMetaTypeId<UaString>())
        return held.value<UaString>();
    return Qzen::toUaString(line->text());
}

void showHeldIdentifier(QLineEdit* line, const UaNodeId& nodeId, const QString& text)
{
    line->setProperty(HeldProperty, QVariant::fromValue(nodeId));
    line->setProperty(ShownProperty, text);
    line->setText(text);
}

bool heldIdentifier(const QLineEdit* line, int identifierType, OpcUa_UInt16 namespaceIndex, UaNodeId* nodeId)
{
    const QVariant held = heldOf(line);
    if (held.userType() != qMetaTypeId<UaNodeId>())
        return false;
    UaNodeId id = held.value<UaNodeId>();
    if (id.identifierKind() != identifierType)
        return false;
    // Only the copy changes; the line still holds the node id with its own namespace.
    id.changeNamespaceIndex(namespaceIndex);
    *nodeId = id;
    return true;
}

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
    // QByteArray::fromHex skips characters that are no hex digits, so "1g" has to be refused here;
    // "1a" passes and gives the single byte 0x1a.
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
