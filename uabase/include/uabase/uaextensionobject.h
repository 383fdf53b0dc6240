// UaExtensionObjectValue: one ExtensionObject (a structure value with the type id of its
// encoding), held inline and copied deeply. Its body can be turned between the binary form and
// the decoded structure through the stack's table of encodeable types.
#ifndef UABASE_UAEXTENSIONOBJECT_H
#define UABASE_UAEXTENSIONOBJECT_H

#include <opcua_builtintypes.h>
#include <uabase/uanodeid.h>
#include <uabase/uastatuscode.h>

class UaExtensionObjectValue
{
public:
    // No body (encoding 0).
    UaExtensionObjectValue() { OpcUa_ExtensionObject_Initialize(&m_value); }
    UaExtensionObjectValue(const OpcUa_ExtensionObject& other);
    UaExtensionObjectValue(const UaExtensionObjectValue& other);
    UaExtensionObjectValue(UaExtensionObjectValue&& other) noexcept;
    ~UaExtensionObjectValue() { OpcUa_ExtensionObject_Clear(&m_value); }

    UaExtensionObjectValue& operator=(const UaExtensionObjectValue& other);
    UaExtensionObjectValue& operator=(UaExtensionObjectValue&& other) noexcept;
    // Deep copy; safe when `other` is this object's own structure.
    UaExtensionObjectValue& operator=(const OpcUa_ExtensionObject& other);

    // Frees the body and the type id; no body afterwards.
    void clear() { OpcUa_ExtensionObject_Clear(&m_value); }

    // The held structure, for the stack's writers and for filling it in place.
    operator OpcUa_ExtensionObject*() { return &m_value; }
    operator const OpcUa_ExtensionObject*() const { return &m_value; }

    // Deep copy into the target, which is initialised (not cleared) first; nothing for a null
    // target (BadInvalidArgument). On failure the target is left initialised.
    OpcUa_StatusCode copyOut(OpcUa_ExtensionObject& target) const;
    OpcUa_StatusCode copyOut(OpcUa_ExtensionObject* target) const;
    // A deep copy in a block from OpcUa_Memory_Alloc, owned by the caller; null on failure.
    OpcUa_ExtensionObject* clone() const;
    // Takes the source structure over byte for byte; its owner must forget it afterwards (for
    // example by re-initialising it). A null source leaves this object empty.
    void adoptRaw(OpcUa_ExtensionObject* source);
    // Re-initialises the held structure without freeing anything: its content went to another
    // owner by a byte copy.
    void forgetContent() { OpcUa_ExtensionObject_Initialize(&m_value); }

    // 0 no body, 1 binary, 2 XML, 3 decoded.
    OpcUa_ExtensionObjectEncoding encoding() const { return m_value.Encoding; }

    // Converts the body: 1 encodes a decoded body into binary, 3 decodes a binary body through
    // the stack's table of known types. Good when the body already has that form.
    // BadNotSupported for other targets and other bodies (none, XML); BadNotFound when the binary
    // body's type is not known (the bytes stay as they were); else the coder's status. A failed
    // conversion leaves the object as it was.
    UaStatus changeEncoding(OpcUa_Int32 targetEncoding);

    // The node id part of the type id (for a binary body: its encoding id).
    UaNodeId encodingTypeId() const;
    // For a decoded body: its DataType id (namespace 0 for types without a namespace URI, else in
    // the namespace index of the type id; null when the type id is null). Else the null node id.
    UaNodeId dataTypeId() const;
    // The decoded structure and its type (encoding 3), else null.
    OpcUa_Void* decodedObject() const;
    const OpcUa_EncodeableType* decodedType() const;
    // The binary body (encoding 1), else null.
    OpcUa_ByteString* binaryBody();
    const OpcUa_ByteString* binaryBody() const;

    // OpcUa_ExtensionObject_Compare.
    bool operator==(const UaExtensionObjectValue& other) const;
    bool operator!=(const UaExtensionObjectValue& other) const { return !(*this == other); }

private:
    OpcUa_ExtensionObject m_value;
};

#endif
