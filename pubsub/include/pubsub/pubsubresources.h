// The one shared object behind a PubSub tree: the configuration structure, its namespace table
// and the parts of the binary file, the tree's re-entrant mutex and the sync flags.
#ifndef PUBSUB_PUBSUBRESOURCES_H
#define PUBSUB_PUBSUBRESOURCES_H

#include <map>
#include <vector>

#include <opcua_types.h>
#include <uabase/referencecounter.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>
#include <uabase/uathread.h>

class UaMutex;
struct pubsub_api;

namespace PubSubBase {

class PubSubNetworkBackendInterface;
class PubSubObject;

class PubSubNetworkBackendUdp;

// What a loaded file held as null arrays (count -1) rather than empty ones, and whether its
// SchemaLocation was an empty text rather than null: while they stay empty, a save writes them
// back the same way.
struct PubSubFileNulls
{
    bool namespaces = false;
    bool structureDataTypes = false;
    bool enumDataTypes = false;
    bool simpleDataTypes = false;
    bool fileHeader = false;
    bool emptySchemaLocation = false;
};

// The thread part runs the embedded stack's communication loop once the stack is started.
class PubSubResources : public ReferenceCounter, public UaThread
{
public:
    PubSubResources();
    ~PubSubResources() override;

    UaMutex* mutex() const { return m_mutex; }

    // Creates an empty structure; BadInvalidState when one exists.
    UaStatus init();
    // Releases the structure and the namespace table.
    void clear();

    // Compaction of the configuration's two arrays to the given counts; the removed index lists
    // are ascending.
    UaStatus reallocStructures(OpcUa_UInt32 connectionCount, const std::vector<OpcUa_Int32>& removedConnections,
                               OpcUa_UInt32 dataSetCount, const std::vector<OpcUa_Int32>& removedDataSets);

    // Renumbers the namespace indices of the published variables, their metadata properties and
    // the readers' target variables to the target table (which may start with the standard
    // namespace URI). A used index whose URI the target lacks fails with BadNotFound and changes
    // nothing; missingNamespaces() then names the URIs. The namespace table stays the file's: a
    // save numbers those places back to it (adding the URIs it lacks).
    UaStatus mapNamespaceTable(const UaStringArray& target);
    const UaStringArray& missingNamespaces() const { return m_missingNamespaces; }

    // Entry k is namespace index k+1; a leading standard namespace URI is dropped.
    void setNamespaceArray(const UaStringArray& namespaces);
    const UaStringArray& namespaceArray() const { return m_namespaces; }

    // Backend of a transport kind (0 udp, 1 eth, 2 mqtt, 3 amqp, 5 further); null when none.
    PubSubNetworkBackendInterface* networkBackend(OpcUa_UInt32 kind) const;

    OpcUa_PubSubConfigurationDataType* configuration() const { return m_configuration; }
    OpcUa_Int32 configurationHandle() const { return m_configurationHandle; }

    using FileNulls = PubSubFileNulls;
    const FileNulls& fileNulls() const { return m_fileNulls; }

    // The binary file form (see pubsubresources_file.cpp).
    UaStatus loadConfiguration(const UaByteString& content, bool initStack, const UaStringArray& targetNamespaces);
    UaStatus loadConfiguration(const UaString& filePath, bool initStack, const UaStringArray& targetNamespaces);
    UaStatus loadConfiguration(const UaString& filePath, bool initStack);
    UaStatus saveConfiguration(UaByteString& content);
    UaStatus saveConfiguration(const UaString& filePath);
    static UaStatus saveConfiguration(UaByteString& content, const OpcUa_PubSubConfigurationDataType& configuration,
                                      const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                                      const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                                      const UaString& schemaLocation, const UaKeyValuePairs& fileHeader,
                                      const FileNulls& nulls = FileNulls());
    static UaStatus saveConfiguration(const UaString& filePath, const OpcUa_PubSubConfigurationDataType& configuration,
                                      const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                                      const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                                      const UaString& schemaLocation, const UaKeyValuePairs& fileHeader,
                                      const FileNulls& nulls = FileNulls());

    const UaStructureDescriptions& structureDataTypes() const { return m_structureDataTypes; }
    const UaEnumDescriptions& enumDataTypes() const { return m_enumDataTypes; }
    const UaSimpleTypeDescriptions& simpleDataTypes() const { return m_simpleDataTypes; }
    const UaString& schemaLocation() const { return m_schemaLocation; }
    const UaKeyValuePairs& fileHeader() const { return m_fileHeader; }

    // Stack binding: loads and initialises the embedded stack and registers the UDP backend.
    UaStatus intitializeStack();
    // Hands the encoded configuration (after `headerSize` bytes) to the stack and applies it.
    UaStatus configureStack(const UaByteString& content, OpcUa_UInt32 headerSize);
    // Starts the applied configuration and runs its communication loop on the thread part;
    // stopStack shuts it down and waits for the loop to end.
    UaStatus startStack();
    UaStatus stopStack();
    // The stack calls the object back until it is released: the binding holds a reference.
    void setUserDataForHandle(OpcUa_UInt32 stackHandle, PubSubObject* object);
    // Handle of the stack's child of `type` (a PubSubObjectType) under `parent` for the entry at
    // `index` of its parent's array, whose name is `name`; -1 without a stack or match. Siblings
    // of the same name each find their own element.
    OpcUa_Int32 lookupStackHandle(OpcUa_Int32 type, OpcUa_Int32 parent, const OpcUa_String& name,
                                  OpcUa_Int32 index) const;
    // The stack's callback resolver: reaches the objects through the handles' user data.
    static OpcUa_Int32 resolveCallback(OpcUa_UInt32 handle, OpcUa_Int32 kind, void (**function)(void), void** context);

    bool isInitialized = false;
    bool stackInitialized = false;
    bool stackStarted = false;
    bool structureDirty = false;

protected:
    void run() override;

private:
    // Stops and cleans up an initialised stack.
    void releaseStack();
    // A copy of the structure numbered for the file's namespace table after a mapping, and that
    // table with the URIs it lacked appended; false without a mapping.
    bool mappedBack(OpcUa_PubSubConfigurationDataType& copy, UaStringArray& namespaces) const;

    UaMutex* m_mutex;
    pubsub_api* m_api = nullptr;
    bool m_loopRunning = false;
    OpcUa_Int32 m_configurationHandle = -1;
    // The objects stored as user data of the stack's handles, given back when a stopped or refused
    // start has the configuration applied again.
    std::map<OpcUa_UInt32, PubSubObject*> m_userData;
    OpcUa_PubSubConfigurationDataType* m_configuration = nullptr;
    UaStringArray m_namespaces;
    UaStringArray m_missingNamespaces;
    // The target table of the last mapping that renumbered indices.
    UaStringArray m_mappedTarget;
    UaStructureDescriptions m_structureDataTypes;
    UaEnumDescriptions m_enumDataTypes;
    UaSimpleTypeDescriptions m_simpleDataTypes;
    UaString m_schemaLocation;
    UaKeyValuePairs m_fileHeader;
    FileNulls m_fileNulls;
    // The loaded bytes and our own encoding of them, when the two differ.
    UaByteString m_loadedContent;
    UaByteString m_loadedForm;
    // Our encoding of the tree as mapped at the load (target numbering), when it was mapped.
    UaByteString m_mappedLoadForm;
    PubSubNetworkBackendInterface* m_backends[5] = {};
};

} // namespace PubSubBase

#endif
