// Binding of a PubSub tree to the embedded PubSub stack: initialisation, the UDP backend, the
// configuration handed over and applied, the communication loop and the callback resolver.
#include <embeddedstack/pubsub.h>
#include <pubsub/pubsubnetworkbackend.h>

#include "pubsub_p.h"

namespace PubSubBase {

namespace {

// The operation record of the process's one embedded stack, for the callback bridge.
pubsub_api* s_api = nullptr;

// Lengths are compared before bytes, and a length of 0 skips memcmp, whose pointers could be null
// then. A null stack name matches nothing, not even an empty name.
bool sameName(const ua_string* stackName, const OpcUa_String& name)
{
    const UaString ours(&name);
    const OpcUa_Int32 length = ours.byteSize();
    return stackName != nullptr && static_cast<OpcUa_Int32>(ua_string_length(stackName)) == length &&
           (length == 0 || std::memcmp(ua_string_data(stackName), ours.utf8Text(), static_cast<size_t>(length)) == 0);
}

// Of `count` handles, walked with `next`, the one whose configuration entry has the name, passing
// over the first `occurrence` of them (siblings of the same name bind in order).
template <class Entry>
OpcUa_Int32 findByName(int32_t count, pubsub_handle handle, pubsub_handle (*next)(pubsub_handle),
                       const Entry* (*entryOf)(pubsub_handle), const OpcUa_String& name, OpcUa_Int32 occurrence)
{
    // `occurrence` counts down on name matches alone, because it is the last operand of the
    // condition. With the names A, B, A and occurrence 1, the first A lowers it to 0, B is passed
    // over and the second A is returned.
    for (int32_t i = 0; i < count && handle != PUBSUB_HANDLE_NONE; ++i, handle = next(handle))
    {
        const Entry* entry = entryOf(handle);
        if (entry != nullptr && sameName(&entry->name, name) && occurrence-- == 0)
        {
            return static_cast<OpcUa_Int32>(handle);
        }
    }
    return -1;
}

// Of `count` handles, walked with `next`, the one whose configuration entry is `slot` (the entry of
// the same position in the stack's copy of the structure) and has the name.
template <class Entry>
OpcUa_Int32 findAt(int32_t count, pubsub_handle handle, pubsub_handle (*next)(pubsub_handle),
                   const Entry* (*entryOf)(pubsub_handle), const OpcUa_String& name, const Entry* slot)
{
    // Entries are compared by address, which works because `slot` points into the same stack copy
    // that entryOf returns. The name check catches a tree whose order no longer matches that copy:
    // the result is then -1 and not a sibling's handle. A null slot ends the search at once.
    for (int32_t i = 0; slot != nullptr && i < count && handle != PUBSUB_HANDLE_NONE; ++i, handle = next(handle))
    {
        if (entryOf(handle) == slot && sameName(&slot->name, name))
        {
            return static_cast<OpcUa_Int32>(handle);
        }
    }
    return -1;
}

// The context has to be the PubSubFieldHandles pointer that resolveCallback stored, since a void
// pointer can be cast back only to the type it came from.
int32_t bindQueue(pubsub_sampling_item* queue, uint32_t count, void* context)
{
    static_cast<PubSubFieldHandles*>(context)->bindFields(queue, count);
    return 0;
}

int32_t unbindQueue(pubsub_sampling_item*, void* context)
{
    static_cast<PubSubFieldHandles*>(context)->unbindFields();
    return 0;
}

void readerNotify(pubsub_dsm_context* header, void* context)
{
    auto* reader = static_cast<DataSetReader*>(context);
    DataSetReaderHook* hook = reader->dataHook(); // read once: it may change meanwhile
    // A message not marked as valid, or one for a reader without a hook, is dropped silently.
    if (header != nullptr && header->valid != 0 && hook != nullptr)
    {
        hook->dataSetMessageReceived(reader, *header);
    }
}

int32_t publishHook(void*)
{
    return 0; // no application flag: the group publishes cyclically
}

} // namespace

// The items are appended, so a second queue adds to the first. What is stored are addresses inside
// the stack's array, not copies, so they hold only as long as that queue does. A null `first` adds
// nothing.
void PubSubFieldHandles::bindFields(pubsub_sampling_item* first, OpcUa_UInt32 count)
{
    m_items.reserve(m_items.size() + count);
    for (OpcUa_UInt32 i = 0; first != nullptr && i < count; ++i)
    {
        m_items.push_back(first + i);
    }
}

// The order is fixed: load the operation record, initialise the stack, then register the backends.
// The two refusals at the start leave the state of this object and of the stack untouched.
UaStatus PubSubResources::intitializeStack()
{
    UaMutexGuard guard(m_mutex);
    traceProgramFlow(10, "--> PubSubResources::intitializeStack");
    if (stackInitialized)
    {
        traceError(10, "<-- PubSubResources::intitializeStack - stack already initialized [ret=BadInvalidState]");
        return OpcUa_BadInvalidState;
    }
    // One embedded stack per process: a second initialisation would tear down the holder's.
    if (s_api != nullptr || pubsub_state() != PUBSUB_STATE_UNINITIALIZED)
    {
        traceError(10, "<-- PubSubResources::intitializeStack - stack in use by another configuration [ret=BadInvalidState]");
        return OpcUa_BadInvalidState;
    }
    int32_t result = pubsub_api_load(&m_api);
    if (result != 0)
    {
        // Other methods take a null m_api as the sign that there is no stack, so a failed load
        // must not leave a value in it.
        m_api = nullptr;
        traceError(10, "<-- PubSubResources::intitializeStack - loading stack API failed %d [ret=BadInternalError]", result);
        return OpcUa_BadInternalError;
    }
    // From here on, the check above refuses an initialisation by another object in this process.
    s_api = m_api;
    result = m_api->init();
    if (result != 0)
    {
        // This path cleans up by itself: stackInitialized is still false, so releaseStack would
        // return without freeing anything.
        m_api->cleanup();
        pubsub_api_free(m_api);
        m_api = nullptr;
        s_api = nullptr;
        traceError(10, "<-- PubSubResources::intitializeStack - initialize stack API failed %d [ret=BadInvalidState]", result);
        return OpcUa_BadInternalError;
    }
    // The flag is set before the backends are registered, so that releaseStack does its work if a
    // registration fails.
    stackInitialized = true;
    // A backend already present in slot 0 is kept; the UDP one is created only for an empty slot.
    if (m_backends[0] == nullptr)
    {
        m_backends[0] = new PubSubNetworkBackendUdp();
    }
    for (PubSubNetworkBackendInterface* backend : {m_backends[0], m_backends[4]})
    {
        if (backend == nullptr)
        {
            continue;
        }
        pubsub_backend_descriptor* descriptor = backend->backendDescriptor();
        // The descriptor goes into the registration with both callbacks null, whatever it held
        // before.
        descriptor->send_complete = nullptr;
        descriptor->recv_cb = nullptr;
        result = m_api->register_backend(descriptor);
        if (result != 0)
        {
            guard.unlock();
            clear();
            traceError(10, "<-- PubSubResources::intitializeStack - register_backend failed %d [ret=BadInvalidState]", result);
            return OpcUa_BadInternalError;
        }
    }
    traceProgramFlow(10, "<-- PubSubResources::intitializeStack");
    return OpcUa_Good;
}

// The order matters: the loop is stopped, the stack is cleaned up, its operation record is freed,
// and the references to the bound objects are dropped last, when the stack can no longer reach
// them.
void PubSubResources::releaseStack()
{
    if (!stackInitialized || m_api == nullptr)
    {
        return;
    }
    // The loop thread works through m_api, so it has to be stopped and joined before the record is
    // freed.
    if (stackStarted)
    {
        stopStack();
    }
    if (m_api->cleanup() != 0)
    {
        traceError(10, "Error PubSubResources::clear - PubSubStack shutdown failed");
    }
    // This gives up the process's one stack, so that another object can initialise it.
    if (s_api == m_api)
    {
        s_api = nullptr;
    }
    pubsub_api_free(m_api);
    m_api = nullptr;
    // Objects removed from the tree while the stack ran go with their last reference here.
    std::map<OpcUa_UInt32, PubSubObject*> bound;
    // The member is emptied before the references are dropped, so the loop walks a map that
    // nothing else can reach or change.
    bound.swap(m_userData);
    for (const auto& entry : bound)
    {
        if (entry.second != nullptr)
        {
            // This balances the increment in setUserDataForHandle. Null entries exist where a
            // handle was unbound by passing a null object.
            entry.second->decrementRefCount();
        }
    }
}

UaStatus PubSubResources::configureStack(const UaByteString& content, OpcUa_UInt32 headerSize)
{
    if (m_api == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // The stack takes one configuration after its initialisation; a second would put it in error.
    if (pubsub_state() != PUBSUB_STATE_INITIALIZED)
    {
        traceError(10, "Error PubSubResources::configureStack - the stack holds a configuration already");
        return OpcUa_BadInvalidState;
    }
    // The resolver is registered before the configuration is handed over, so it is in place when
    // the configuration is applied.
    m_api->register_callback(&PubSubResources::resolveCallback);
    // The stack takes the body without the ExtensionObject header: of 109 bytes with a 9-byte
    // header it gets the last 100.
    const OpcUa_Int32 length = content.length() - static_cast<OpcUa_Int32>(headerSize);
    if (length < 1)
    {
        traceError(10, "Error PubSubResources::configureStack - configuration data is empty %d", 0);
        return OpcUa_BadInvalidArgument;
    }
    m_configurationHandle = m_api->set_configuration_binary(static_cast<uint32_t>(length), content.data() + headerSize);
    if (m_configurationHandle == -1 || m_configurationHandle < 0)
    {
        traceError(10, "Error PubSubResources::configureStack - set config to stack API failed %d", 0);
        // Negative results are brought to the one value -1, and startStack refuses to run with a
        // negative handle.
        m_configurationHandle = -1;
        return OpcUa_BadInternalError;
    }
    const int32_t result = m_api->apply_configuration(static_cast<pubsub_handle>(m_configurationHandle));
    if (result != 0)
    {
        traceError(10, "Error PubSubResources::configureStack - apply config to stack API failed %d", result);
        return OpcUa_BadNotSupported;
    }
    return OpcUa_Good;
}

// A start needs an initialised stack and the handle that configureStack obtained; a second start
// without a stop is refused.
UaStatus PubSubResources::startStack()
{
    UaMutexGuard guard(m_mutex);
    if (!stackInitialized || m_api == nullptr || m_configurationHandle < 0 || stackStarted)
    {
        return OpcUa_BadInvalidState;
    }
    const pubsub_handle handle = static_cast<pubsub_handle>(m_configurationHandle);
    if (pubsub_state() == PUBSUB_STATE_CONFIGURED)
    {
        // Stopped or refused before: applied again (the same handles), the objects' user data restored.
        const int32_t applied = m_api->apply_configuration(handle);
        if (applied != 0)
        {
            traceError(10, "Error PubSubResources::startStack - apply config to stack API failed %d", applied);
            return OpcUa_BadInvalidState;
        }
        // The user data goes straight to the stack here. Calling setUserDataForHandle would also
        // change the reference counts and write to the map this loop walks.
        for (const auto& entry : m_userData)
        {
            m_api->set_userdata(entry.first, entry.second);
        }
    }
    const int32_t result = m_api->startup(handle);
    if (result != 0)
    {
        traceError(10, "Error PubSubResources::startStack - startup failed %d", result);
        // A refused startup is shut down again, so that a later call can apply the configuration
        // and try once more.
        m_api->shutdown(handle);
        return OpcUa_BadInvalidState;
    }
    stackStarted = true;
    // A shutdown before the loop has entered makes do_com refuse; stopStack still joins it.
    m_loopRunning = start() == OpcUa_Good;
    return OpcUa_Good;
}

UaStatus PubSubResources::stopStack()
{
    UaMutexGuard guard(m_mutex);
    if (!stackStarted || m_api == nullptr)
    {
        return OpcUa_BadInvalidState;
    }
    // The shutdown makes do_com return, which ends run(); joining first would wait for a loop that
    // nobody has told to stop.
    const int32_t result = m_api->shutdown(static_cast<pubsub_handle>(m_configurationHandle));
    stackStarted = false;
    // This guard lets go of the lock before the wait, since a callback on the loop thread may need
    // m_mutex and the two would block each other.
    guard.unlock();
    if (m_loopRunning)
    {
        // The largest 32-bit timeout is used because releaseStack frees m_api afterwards, and the
        // thread must have left it by then.
        joinWithTimeout(0xFFFFFFFFu);
        m_loopRunning = false;
    }
    // A failed shutdown is reported only after the join; stackStarted is false by then in both
    // cases.
    return result == 0 ? OpcUa_Good : OpcUa_BadInvalidState;
}

// This is the body of the thread that startStack starts. It takes no lock, because do_com stays
// inside the communication loop and stopStack needs m_mutex to end it.
void PubSubResources::run()
{
    traceProgramFlow(10, "--> PubSubResources::run");
    if (m_api != nullptr)
    {
        m_api->do_com(static_cast<pubsub_handle>(m_configurationHandle));
    }
    traceProgramFlow(10, "<-- PubSubResources::run");
}

void PubSubResources::setUserDataForHandle(OpcUa_UInt32 stackHandle, PubSubObject* object)
{
    if (m_api == nullptr)
    {
        return;
    }
    m_api->set_userdata(stackHandle, object);
    // The new reference is taken before the old one is dropped. Binding an object with count 1 to
    // its own handle again goes 1, 2, 1; the other order would reach 0 and could destroy it.
    if (object != nullptr)
    {
        object->incrementRefCount();
    }
    // A handle not seen before gets a null entry here, so nothing is dropped for it.
    PubSubObject*& bound = m_userData[stackHandle];
    if (bound != nullptr)
    {
        bound->decrementRefCount();
    }
    bound = object;
}

OpcUa_Int32 PubSubResources::lookupStackHandle(OpcUa_Int32 type, OpcUa_Int32 parent, const OpcUa_String& name,
                                               OpcUa_Int32 index) const
{
    // A parent of -1 is an object without a stack handle, and its children then have none either.
    if (!stackInitialized || m_api == nullptr || parent == -1 || index < 0)
    {
        return -1;
    }
    const pubsub_handle p = static_cast<pubsub_handle>(parent);
    switch (type)
    {
    case TypeConnection: {
        // The stack holds the enabled connections in array order: the n-th enabled one of a name
        // is the n-th of that name there.
        OpcUa_Int32 occurrence = 0;
        // Example: for three connections named A, of which the second is disabled, index 2 gives
        // occurrence 1, and findByName returns the stack's second A.
        for (OpcUa_Int32 k = 0; m_configuration != nullptr && k < index && k < m_configuration->NoOfConnections; ++k)
        {
            const OpcUa_PubSubConnectionDataType& before = m_configuration->Connections[k];
            occurrence += before.Enabled != OpcUa_False && UaString(&before.Name) == UaString(&name) ? 1 : 0;
        }
        return findByName(m_api->connection_count(0), m_api->connection_first(p), m_api->connection_next,
                          m_api->connection_config, name, occurrence);
    }
    // The position is looked up in the parent's entry of the stack's own copy. An index beyond its
    // array, such as that of a group added after the configuration was handed over, gives a null
    // slot and so -1. The three cases below work alike.
    case TypeWriterGroup: {
        const ua_pubsubconnectiondatatype* owner = m_api->connection_config(p);
        return findAt(m_api->writergroup_count(p), m_api->writergroup_first(p), m_api->writergroup_next,
                      m_api->writergroup_config, name,
                      owner != nullptr && index < owner->no_of_writer_groups ? owner->writer_groups + index : nullptr);
    }
    case TypeReaderGroup: {
        const ua_pubsubconnectiondatatype* owner = m_api->connection_config(p);
        return findAt(m_api->readergroup_count(p), m_api->readergroup_first(p), m_api->readergroup_next,
                      m_api->readergroup_config, name,
                      owner != nullptr && index < owner->no_of_reader_groups ? owner->reader_groups + index : nullptr);
    }
    case TypeDataSetWriter: {
        const ua_writergroupdatatype* owner = m_api->writergroup_config(p);
        return findAt(m_api->writer_count(p), m_api->writer_first(p), m_api->writer_next, m_api->writer_config, name,
                      owner != nullptr && index < owner->no_of_data_set_writers ? owner->data_set_writers + index : nullptr);
    }
    case TypeDataSetReader: {
        const ua_readergroupdatatype* owner = m_api->readergroup_config(p);
        return findAt(m_api->reader_count(p), m_api->reader_first(p), m_api->reader_next, m_api->reader_config, name,
                      owner != nullptr && index < owner->no_of_data_set_readers ? owner->data_set_readers + index : nullptr);
    }
    default: return -1;
    }
}

// The stack calls this without an object, so the way back goes through s_api and the user data of
// the handle. A result of 1 means that both outputs are set; with 0 they are left untouched.
OpcUa_Int32 PubSubResources::resolveCallback(OpcUa_UInt32 handle, OpcUa_Int32 kind, void (**function)(void), void** context)
{
    if (s_api == nullptr || function == nullptr || context == nullptr)
    {
        return 0;
    }
    // setUserDataForHandle stored a PubSubObject pointer, so the void pointer is cast back to
    // exactly that type first.
    auto* object = static_cast<PubSubObject*>(s_api->get_userdata(handle));
    if (object == nullptr)
    {
        return 0;
    }
    const PubSubObjectType type = object->type();
    // The conversion goes through the concrete class, because the PubSubFieldHandles part can lie
    // at another address than the PubSubObject part. Other object types leave it null.
    PubSubFieldHandles* fields = nullptr;
    if (type == TypeDataSetWriter)
    {
        fields = static_cast<DataSetWriter*>(object);
    }
    else if (type == TypeDataSetReader)
    {
        fields = static_cast<DataSetReader*>(object);
    }
    switch (kind)
    {
    case PUBSUB_CB_WRITERGROUP_PUBLISH_HOOK:
        if (type != TypeWriterGroup)
        {
            return 0;
        }
        *function = reinterpret_cast<void (*)(void)>(&publishHook);
        *context = object;
        return 1;
    case PUBSUB_CB_READER_NOTIFY:
        if (type != TypeDataSetReader)
        {
            return 0;
        }
        *function = reinterpret_cast<void (*)(void)>(&readerNotify);
        *context = object;
        return 1;
    case PUBSUB_CB_QUEUE_ANNOUNCE:
    case PUBSUB_CB_QUEUE_WITHDRAW:
        // Queues belong to writers and readers alone. The context is `fields` and not `object`,
        // since bindQueue and unbindQueue cast it back to PubSubFieldHandles.
        if (fields == nullptr)
        {
            return 0;
        }
        *function = kind == PUBSUB_CB_QUEUE_ANNOUNCE ? reinterpret_cast<void (*)(void)>(&bindQueue)
                                                     : reinterpret_cast<void (*)(void)>(&unbindQueue);
        *context = fields;
        return 1;
    default: return 0;
    }
}

} // namespace PubSubBase
