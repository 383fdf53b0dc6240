// The one shared object behind a PubSub tree: the configuration structure, its namespace table
// and the parts of the binary file, the tree's re-entrant mutex and the sync flags.
#ifndef PUBSUB_PUBSUBRESOURCES_H
#define PUBSUB_PUBSUBRESOURCES_H

#include <vector>

#include <opcua_types.h>
#include <uabase/referencecounter.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytestring.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastring.h>

class UaMutex;

namespace PubSubBase {

class PubSubNetworkBackendInterface;

class PubSubResources : public ReferenceCounter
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
    // nothing; missingNamespaces() then names the URIs.
    UaStatus mapNamespaceTable(const UaStringArray& target);
    const UaStringArray& missingNamespaces() const { return m_missingNamespaces; }

    // Entry k is namespace index k+1; a leading standard namespace URI is dropped.
    void setNamespaceArray(const UaStringArray& namespaces);
    const UaStringArray& namespaceArray() const { return m_namespaces; }

    // Backend of a transport kind (0 udp, 1 eth, 2 mqtt, 3 amqp, 5 further); null when none.
    PubSubNetworkBackendInterface* networkBackend(OpcUa_UInt32 kind) const;

    OpcUa_PubSubConfigurationDataType* configuration() const { return m_configuration; }
    OpcUa_Int32 configurationHandle() const { return m_configurationHandle; }

    // The binary file form (see pubsubresources_file.cpp).
    UaStatus loadConfiguration(const UaByteString& content, bool initStack, const UaStringArray& targetNamespaces);
    UaStatus loadConfiguration(const UaString& filePath, bool initStack, const UaStringArray& targetNamespaces);
    UaStatus loadConfiguration(const UaString& filePath, bool initStack);
    UaStatus saveConfiguration(UaByteString& content);
    UaStatus saveConfiguration(const UaString& filePath);
    static UaStatus saveConfiguration(UaByteString& content, const OpcUa_PubSubConfigurationDataType& configuration,
                                      const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                                      const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                                      const UaString& schemaLocation, const UaKeyValuePairs& fileHeader);
    static UaStatus saveConfiguration(const UaString& filePath, const OpcUa_PubSubConfigurationDataType& configuration,
                                      const UaStringArray& namespaces, const UaStructureDescriptions& structures,
                                      const UaEnumDescriptions& enums, const UaSimpleTypeDescriptions& simpleTypes,
                                      const UaString& schemaLocation, const UaKeyValuePairs& fileHeader);

    const UaStructureDescriptions& structureDataTypes() const { return m_structureDataTypes; }
    const UaEnumDescriptions& enumDataTypes() const { return m_enumDataTypes; }
    const UaSimpleTypeDescriptions& simpleDataTypes() const { return m_simpleDataTypes; }
    const UaString& schemaLocation() const { return m_schemaLocation; }
    const UaKeyValuePairs& fileHeader() const { return m_fileHeader; }

    // Stack binding: not available in this build; the stack is never initialised.
    UaStatus intitializeStack();
    void setUserDataForHandle(OpcUa_UInt32 stackHandle, void* object);

    bool isInitialized = false;
    bool stackInitialized = false;
    bool stackStarted = false;
    bool structureDirty = false;

private:
    UaMutex* m_mutex;
    OpcUa_Int32 m_configurationHandle = -1;
    OpcUa_PubSubConfigurationDataType* m_configuration = nullptr;
    UaStringArray m_namespaces;
    UaStringArray m_missingNamespaces;
    UaStructureDescriptions m_structureDataTypes;
    UaEnumDescriptions m_enumDataTypes;
    UaSimpleTypeDescriptions m_simpleDataTypes;
    UaString m_schemaLocation;
    UaKeyValuePairs m_fileHeader;
    PubSubNetworkBackendInterface* m_backends[5] = {};
};

} // namespace PubSubBase

#endif
