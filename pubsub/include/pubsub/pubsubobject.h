// Base of the PubSub object tree: every object stands for one entry of the configuration
// structure that the tree's PubSubResources own, and shares the resources' (re-entrant) mutex.
#ifndef PUBSUB_PUBSUBOBJECT_H
#define PUBSUB_PUBSUBOBJECT_H

#include <opcua_types.h>
#include <uabase/referencecounter.h>
#include <uabase/uatrace.h>
#include <uabase/uauserdatabase.h>

class UaMutex;

namespace PubSubBase {

class PubSubResources;

enum PubSubObjectType
{
    TypeConfiguration = 0,
    TypePublishedDataSet = 1,
    TypeConnection = 2,
    TypeWriterGroup = 3,
    TypeDataSetWriter = 4,
    TypeReaderGroup = 5,
    TypeDataSetReader = 6
};

enum PubSubObjectStatus
{
    StatusNone = 0,     // the configuration itself
    StatusRemoved = 1,  // waits for the next structure sync
    StatusLinked = 2,   // points into the shared structure
    StatusNew = 3,      // owns a structure of its own
    StatusModified = 4  // linked, changed since the last sync
};

enum PubSubTransportProfile
{
    TransportUdpUadp = 0x11,
    TransportEthUadp = 0x21,
    TransportAmqpUadp = 0x31,
    TransportMqttUadp = 0x41
};

// Header layouts of writer groups.
enum PubSubHeaderLayout
{
    HeaderLayoutOther = 0,
    HeaderLayoutPeriodicFixed = 1,
    HeaderLayoutDynamic = 2
};

extern const char* const ProfileUriUdpUadp;
extern const char* const ProfileUriEthUadp;
extern const char* const ProfileUriAmqpUadp;
extern const char* const ProfileUriMqttUadp;
extern const char* const HeaderLayoutUriPeriodicFixed;
extern const char* const HeaderLayoutUriDynamic;

// Binary encoding ids of the settings bodies the layer looks at.
enum PubSubEncodingId : OpcUa_UInt32
{
    EncodingNetworkAddressUrl = 21152,
    EncodingDatagramConnectionTransport = 17468,
    EncodingBrokerConnectionTransport = 15479,
    EncodingPublishedDataItems = 15679,
    EncodingDatagramWriterGroupTransport = 21155,
    EncodingBrokerWriterGroupTransport = 15727,
    EncodingUadpWriterGroupMessage = 15715,
    EncodingUadpDataSetWriterMessage = 15717,
    EncodingBrokerDataSetWriterTransport = 15729,
    EncodingBrokerDataSetReaderTransport = 15733,
    EncodingUadpDataSetReaderMessage = 15718,
    EncodingTargetVariables = 15712,
    EncodingSubscribedDataSetMirror = 15713
};

// Trace switch of the layer; off unless a program turns it on.
extern bool traceEnabled;
void traceError(OpcUa_Int32 module, const char* format, ...) UA_PRINTF_FORMAT(2, 3);
void traceCtorDtor(OpcUa_Int32 module, const char* format, ...) UA_PRINTF_FORMAT(2, 3);
void traceProgramFlow(OpcUa_Int32 module, const char* format, ...) UA_PRINTF_FORMAT(2, 3);
void traceData(OpcUa_Int32 module, const char* format, ...) UA_PRINTF_FORMAT(2, 3);

class PubSubObject : public ReferenceCounter
{
public:
    PubSubObject(PubSubResources* resources, OpcUa_Int32 transportProfile, OpcUa_Int32 status);
    ~PubSubObject() override;

    virtual PubSubObjectType type() const = 0;

    // Deletes the previous user data.
    void setUserData(UserDataBase* userData);
    UserDataBase* userData() const { return m_userData; }

    bool hasUadpTransportProfile() const;
    OpcUa_Int32 transportProfile() const { return m_transportProfile; }
    OpcUa_Int32 stackHandle() const { return m_stackHandle; }
    PubSubObjectStatus status() const { return static_cast<PubSubObjectStatus>(m_status); }
    PubSubResources* resources() const { return m_resources; }

    // Binary encoding id of a decoded body; 0 for no body or an undecoded one.
    static OpcUa_UInt32 extensionObjectEncodingId(const OpcUa_ExtensionObject* extensionObject);

protected:
    friend struct PubSubTreeAccess;
    UaMutex* mutex() const;
    // Linked objects become modified and make the structure dirty.
    void markModified();

    PubSubResources* m_resources;
    OpcUa_Int32 m_stackHandle;
    OpcUa_Int32 m_transportProfile;
    OpcUa_Int32 m_status;
    UserDataBase* m_userData;
};

class PubSubGroup : public PubSubObject
{
public:
    using PubSubObject::PubSubObject;
};

} // namespace PubSubBase

#endif
