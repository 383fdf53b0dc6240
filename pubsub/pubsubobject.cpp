// PubSubObject, the trace helpers and the shared helpers of pubsub_p.h.
#include <cstdarg>

#include <opcua_encodeableobject.h>
#include <opcua_string.h>

#include "pubsub_p.h"

namespace PubSubBase {

// These URIs are identifiers defined by OPC UA and are compared as text, so each character counts.
// The four profiles differ in the transport and share the UADP message mapping.
const char* const ProfileUriUdpUadp = "http://opcfoundation.org/UA-Profile/Transport/pubsub-udp-uadp";
const char* const ProfileUriEthUadp = "http://opcfoundation.org/UA-Profile/Transport/pubsub-eth-uadp";
const char* const ProfileUriAmqpUadp = "http://opcfoundation.org/UA-Profile/Transport/pubsub-amqp-uadp";
const char* const ProfileUriMqttUadp = "http://opcfoundation.org/UA-Profile/Transport/pubsub-mqtt-uadp";
const char* const HeaderLayoutUriPeriodicFixed = "http://opcfoundation.org/UA/PubSub-Layouts/UADP-Periodic-Fixed";
const char* const HeaderLayoutUriDynamic = "http://opcfoundation.org/UA/PubSub-Layouts/UADP-Dynamic";

// Main switch for the trace helpers below. While it is false they return before looking at the
// active level.
bool traceEnabled = false;

namespace {

// Formats and writes one line while holding the trace mutex, so the lock covers both steps. Text
// beyond the buffer is cut off.
void traceLine(int level, OpcUa_Int32 module, const char* format, va_list args)
{
    char text[1900];
    UaMutexGuard guard(UaTraceLog::traceMutex());
    OpcUa_StringA_vsnprintf(text, sizeof(text), format, args);
    // Ends the text in any case, also when the formatted message filled the whole buffer.
    text[sizeof(text) - 1] = '\0';
    UaTraceLog::writeLine(level, text, static_cast<unsigned int>(module), false);
}

} // namespace

// Generates one variadic helper per trace level. The checks come before va_start, so a suppressed
// message costs no formatting, though its arguments have been evaluated by the caller. With an
// active level of 6, traceProgramFlow writes and traceData, which needs 7, does not.
#define PUBSUB_TRACE_HELPER(Name, Level, MinActive)              \
    void Name(OpcUa_Int32 module, const char* format, ...)       \
    {                                                            \
        if (!traceEnabled || UaTraceLog::activeLevel() < (MinActive)) \
        {                                                        \
            return;                                              \
        }                                                        \
        va_list args;                                            \
        va_start(args, format);                                  \
        traceLine(Level, module, format, args);                  \
        va_end(args);                                            \
    }

PUBSUB_TRACE_HELPER(traceError, 1, 1)
PUBSUB_TRACE_HELPER(traceCtorDtor, 5, 5)
PUBSUB_TRACE_HELPER(traceProgramFlow, 6, 6)
PUBSUB_TRACE_HELPER(traceData, 7, 7)

PubSubObject::PubSubObject(PubSubResources* resources, OpcUa_Int32 transportProfile, OpcUa_Int32 status)
    : m_resources(resources), m_stackHandle(-1), m_transportProfile(transportProfile), m_status(status),
      m_userData(nullptr)
{
    // Each object holds one reference on the shared resources, given back in the destructor. The
    // pointer must not be null.
    m_resources->incrementRefCount();
}

PubSubObject::~PubSubObject()
{
    delete m_userData;
    // Kept last, since the object must not use the resources once its reference is gone.
    m_resources->decrementRefCount();
}

// Takes ownership of userData, and passing null just deletes the old object. The comparison keeps
// a repeated call with the same pointer from deleting the object that is stored again right after.
void PubSubObject::setUserData(UserDataBase* userData)
{
    if (userData != m_userData)
    {
        delete m_userData;
    }
    m_userData = userData;
}

bool PubSubObject::hasUadpTransportProfile() const
{
    return m_transportProfile == TransportUdpUadp || m_transportProfile == TransportEthUadp ||
           m_transportProfile == TransportAmqpUadp || m_transportProfile == TransportMqttUadp;
}

// Returns 0 for null, for an empty object and for a body that is still in encoded form, so callers
// see a type id only when a decoded structure is present.
OpcUa_UInt32 PubSubObject::extensionObjectEncodingId(const OpcUa_ExtensionObject* extensionObject)
{
    if (extensionObject == nullptr || extensionObject->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject ||
        extensionObject->Body.EncodeableObject.Object == nullptr || extensionObject->Body.EncodeableObject.Type == nullptr)
    {
        return 0;
    }
    return extensionObject->Body.EncodeableObject.Type->BinaryEncodingTypeId;
}

// One mutex from the resources serves all objects of the tree.
UaMutex* PubSubObject::mutex() const
{
    return m_resources->mutex();
}

// Only a linked object changes its status. A new one stays StatusNew, on which the ownership of
// its structure depends, and a removed one stays removed.
void PubSubObject::markModified()
{
    if (m_status == StatusLinked)
    {
        m_status = StatusModified;
        m_resources->structureDirty = true;
    }
}

// Drops the removed elements, closes the gaps and resizes to newCount. The indices in removed
// refer to the old array and must be ascending, as they are matched in one pass. Example: count 4,
// removed {1}, newCount 5: slot 1 is cleared, 2 and 3 move to 1 and 2, slot 3 is emptied, and the
// block grows by an empty slot 4.
bool compactArray(void*& array, OpcUa_Int32& count, const OpcUa_EncodeableType& type, OpcUa_UInt32 newCount,
                  const std::vector<OpcUa_Int32>& removed)
{
    const size_t size = type.AllocationSize;
    char* bytes = static_cast<char*>(array);
    // Captures bytes by reference, so it addresses the new block once bytes is reassigned below.
    auto slot = [&](OpcUa_Int32 i) { return bytes + size * static_cast<size_t>(i); };
    if (count < 1 || bytes == nullptr)
    {
        if (newCount == 0)
        {
            return true;
        }
        bytes = static_cast<char*>(OpcUa_Memory_Alloc(static_cast<OpcUa_UInt32>(size * newCount)));
        if (bytes == nullptr)
        {
            return false;
        }
        array = bytes;
        count = static_cast<OpcUa_Int32>(newCount);
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            type.Initialize(slot(i));
        }
        return true;
    }
    if (!removed.empty())
    {
        size_t next = 0;
        OpcUa_Int32 j = 0;
        for (OpcUa_Int32 k = 0; k < count; ++k)
        {
            if (next < removed.size() && removed[next] == k)
            {
                type.Clear(slot(k));
                ++next;
                continue;
            }
            if (k != j)
            {
                std::memcpy(slot(j), slot(k), size);
                // The bytes were moved together with the pointers they contain. Without resetting
                // the source, two slots would own the same strings and arrays, and clearing both
                // would free them twice.
                type.Initialize(slot(k));
            }
            ++j;
        }
    }
    const OpcUa_Int32 n = static_cast<OpcUa_Int32>(newCount);
    if (n == count)
    {
        return true;
    }
    if (n == 0)
    {
        for (OpcUa_Int32 i = 0; i < count; ++i)
        {
            type.Clear(slot(i));
        }
        OpcUa_Memory_Free(bytes);
        array = nullptr;
        count = 0;
        return true;
    }
    if (n < count)
    {
        // Elements beyond the new size must release their content first; shrinking the block would
        // lose those pointers.
        for (OpcUa_Int32 i = n; i < count; ++i)
        {
            type.Clear(slot(i));
        }
    }
    char* grown = static_cast<char*>(OpcUa_Memory_ReAlloc(bytes, static_cast<OpcUa_UInt32>(size * newCount)));
    // A failed reallocation leaves the old block valid, and array still points to it. Shrinking
    // then counts as success, while growing keeps the old count and returns false.
    if (grown == nullptr)
    {
        if (n < count)
        {
            count = n; // the tail is cleared; the block stays larger
        }
        return count == n;
    }
    bytes = grown;
    for (OpcUa_Int32 i = count; i < n; ++i)
    {
        type.Initialize(slot(i));
    }
    array = bytes;
    count = n;
    return true;
}

void* newStructure(const OpcUa_EncodeableType& type)
{
    void* structure = OpcUa_Memory_Alloc(type.AllocationSize);
    if (structure != nullptr)
    {
        type.Initialize(structure);
    }
    return structure;
}

// Counterpart of newStructure(): Clear releases the members, then the block itself is freed. It
// must not be given an array element, which is no allocation of its own.
void deleteStructure(const OpcUa_EncodeableType& type, void* structure)
{
    if (structure != nullptr)
    {
        type.Clear(structure);
        OpcUa_Memory_Free(structure);
    }
}

// The returned pointer stays owned by the extension object. Although that is passed as const, the
// body can be changed through the result.
void* decodedBody(const OpcUa_ExtensionObject& extensionObject, OpcUa_UInt32 encodingId)
{
    if (PubSubObject::extensionObjectEncodingId(&extensionObject) != encodingId)
    {
        return nullptr;
    }
    return extensionObject.Body.EncodeableObject.Object;
}

// Discards the former content and attaches an empty body of the given type. The extension object
// owns the body; after a failure it is left empty.
void* createBody(OpcUa_ExtensionObject& extensionObject, OpcUa_EncodeableType& type)
{
    OpcUa_ExtensionObject_Clear(&extensionObject);
    void* body = nullptr;
    if (OpcUa_IsBad(OpcUa_EncodeableObject_CreateExtension(&type, &extensionObject, &body)))
    {
        OpcUa_ExtensionObject_Initialize(&extensionObject);
        return nullptr;
    }
    return body;
}

bool sameString(const OpcUa_String& a, const char* text)
{
    return UaString(&a) == UaString(text);
}

void assignString(OpcUa_String& target, const UaString& value)
{
    // The old text has to be released first, because copyOut() overwrites the target.
    OpcUa_String_Clear(&target);
    value.copyOut(&target);
}

} // namespace PubSubBase
