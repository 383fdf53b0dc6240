// UaByteString: one OpcUa_ByteString held inline and copied deeply; Base64 helpers.
#ifndef UABASE_UABYTESTRING_H
#define UABASE_UABYTESTRING_H

#include <opcua_builtintypes.h>
#include <opcua_platformdefs.h>

class UaString;
class UaByteBuffer;

class UaByteString
{
public:
    // Null (length -1).
    UaByteString() { OpcUa_ByteString_Initialize(&m_value); }
    // length > 0: a copy of the bytes; 0: empty, not null; below 0: null.
    UaByteString(OpcUa_Int32 length, const OpcUa_Byte* data);
    explicit UaByteString(const UaByteBuffer& buffer);
    UaByteString(const OpcUa_ByteString& other);
    UaByteString(const UaByteString& other);
    UaByteString(UaByteString&& other) noexcept : m_value(other.m_value) { OpcUa_ByteString_Initialize(&other.m_value); }
    ~UaByteString() { OpcUa_ByteString_Clear(&m_value); }

    UaByteString& operator=(const UaByteString& other);
    UaByteString& operator=(UaByteString&& other) noexcept;
    UaByteString& operator=(const OpcUa_ByteString& other);

    void clear() { OpcUa_ByteString_Clear(&m_value); }
    // Clear, then a copy of 'length' bytes (a length of 0 gives an empty byte string).
    void assignBytes(OpcUa_Int32 length, const OpcUa_Byte* data);
    // Below 1 clears; otherwise grows or shrinks the bytes (new bytes are not initialised).
    // Unchanged when the stack cannot allocate.
    void resize(OpcUa_Int32 length);
    // Appends the other's bytes.
    void append(const UaByteString& other);

    OpcUa_Int32 length() const { return m_value.Length; }
    const OpcUa_Byte* data() const { return m_value.Data; }
    OpcUa_Byte* data() { return m_value.Data; }
    bool isNull() const { return m_value.Length < 0; }

    bool operator==(const UaByteString& other) const;
    bool operator!=(const UaByteString& other) const { return !(*this == other); }

    operator const OpcUa_ByteString*() const { return &m_value; }
    // Deep copy into the target (initialised first, its old content is not freed).
    void copyOut(OpcUa_ByteString* target) const;
    // Takes the caller's length and bytes over without copying; the caller's structure is left
    // null. A null pointer only clears.
    void adoptRaw(OpcUa_ByteString* raw);
    // Forgets the bytes without freeing them, after they were handed to another owner.
    void forgetContent()
    {
        m_value.Length = -1;
        m_value.Data = nullptr;
    }

    UaString hexText(bool spaced = false) const;
    static UaByteString fromHexText(const UaString& text);

    // Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks) in a new zero-terminated
    // array that the caller releases with delete[]; a count below 1 gives "".
    static char* base64Encode(OpcUa_Int32 count, const OpcUa_Byte* data);
    // Length of the Base64 text of 'count' bytes.
    static OpcUa_UInt32 base64EncodedLength(OpcUa_UInt32 count);
    // Writes the Base64 text of 'count' bytes to 'out' (base64EncodedLength bytes, no terminator).
    static void base64EncodeTo(OpcUa_UInt32 count, const OpcUa_Byte* data, char* out);
    // Decodes 'length' bytes of text (-1: up to the terminating zero). Line breaks (CR, LF) are
    // skipped. Good, or BadInvalidArgument for a malformed text (the target is then untouched).
    static OpcUa_StatusCode base64Decode(const char* text, UaByteString& target, OpcUa_Int32 length = -1);

private:
    OpcUa_ByteString m_value;
};

#endif
