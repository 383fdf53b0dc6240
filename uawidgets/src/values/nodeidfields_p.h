// The fields of a node id shared by the inline and the dialog editor.
#ifndef QZEN_NODEIDFIELDS_P_H
#define QZEN_NODEIDFIELDS_P_H

#include <QPointer>
#include <QString>

#include <functional>

#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

class QComboBox;
class QObject;
class QLineEdit;
class QSpinBox;
class QWidget;
class QzenSpinBoxUnsigned;

namespace qzen {

struct NodeIdFields
{
    QSpinBox* namespaceBox = nullptr;
    QComboBox* typeCombo = nullptr;
    QzenSpinBoxUnsigned* numericBox = nullptr;
    QLineEdit* identifierEdit = nullptr; // parentless until it first enters the layout

    // Creates the widgets; readOnly and frameless apply to every field.
    void create(QWidget* owner, bool readOnly, bool frameless);
    // Deletes the identifier text while it has no parent.
    ~NodeIdFields();
    // Resets the identifier field for a new identifier type (before it is placed).
    void prepareIdentifier(int index);
    UaNodeId nodeId(bool* ok) const;
    // The node id as a variant; the empty variant where it is invalid.
    UaVariant value(bool* ok) const;
    // Namespace, type and identifier; the type change runs before the identifier is set.
    void setNodeId(const UaNodeId& nodeId);
    // Calls typeChanged on a new identifier type, then changed on any edit of a field.
    void connectTo(QObject* receiver, const std::function<void(int)>& typeChanged,
        const std::function<void()>& changed);
};

// The node id of a scalar NodeId variant; false for any other value.
bool nodeIdOfVariant(const UaVariant& value, UaNodeId* nodeId);

// The identifier text of a node id of a non-numeric type, without cutting long opaque ids.
QString identifierEditText(const UaNodeId& nodeId);
// The opaque identifier from "0x" and hex digits; false for anything else.
bool parseOpaqueText(const QString& text, UaByteString* bytes);
// The width of the widest identifier text, a braced GUID.
int guidFieldWidth(const QWidget* widget);

} // namespace qzen

#endif
