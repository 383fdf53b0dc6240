// Shared helpers of the configuration editor tests: an owner over the test application interface
// and a small configuration built through the object API.
#pragma once

#include "pubsubconfigurationdata.h"

#include <app/qzenworker.h>
#include <pubsub/pubsubgroups.h>
#include <testappinterface.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uabytebuffer.h>

#include <QWidget>

namespace kestrova::test {

// Gives the tests a record owner without a window and builds small configurations through the
// object API. TestOwner lends out its own app and a worker built over it, so app is declared
// first: it is constructed before the worker and destroyed after it. The free functions feed one
// another: addInt32DataSet turns field names into an array with stringList, and addUdpConnection
// takes the variant that publisherIdOf makes.
class TestOwner : public QzenPubSubConfigOwner
{
public:
    QWidget* ownerWidget() const override { return nullptr; }
    QzenApplicationInterface* application() const override { return const_cast<TestAppInterface*>(&app); }
    QzenWorker* worker() const override { return &m_worker; }
    TestAppInterface app;
    mutable QzenWorker m_worker{&app};
};

inline UaStringArray stringList(const QStringList& values)
{
    UaStringArray array;
    array.allocate(OpcUa_UInt32(values.size()));
    // The UTF-8 bytes and the UaString are temporaries of this statement, so copyOut gives the
    // array element its own copy.
    for (int i = 0; i < values.size(); ++i)
        UaString(values.at(i).toUtf8().constData()).copyOut(&array[OpcUa_UInt32(i)]);
    return array;
}

// The type sets the width the value is cut to: 300 as Byte becomes 44. A type without a case of
// its own ends up as UInt64.
inline UaVariant publisherIdOf(OpcUa_BuiltInType type, quint64 value)
{
    UaVariant variant;
    switch (type)
    {
    case OpcUaType_Byte: variant.assignByte(OpcUa_Byte(value)); break;
    case OpcUaType_UInt16: variant.assignUInt16(OpcUa_UInt16(value)); break;
    case OpcUaType_UInt32: variant.assignUInt32(OpcUa_UInt32(value)); break;
    default: variant.assignUInt64(value); break;
    }
    return variant;
}

// A data set of Int32 fields over variables ns=1;s=<field>.
inline PubSubBase::PublishedDataSet* addInt32DataSet(PubSubBase::PubSubConfiguration& configuration,
                                                     const char* name, const QStringList& fields)
{
    UaNodeIdArray ids;
    UaInt32Array ranks;
    ids.allocate(OpcUa_UInt32(fields.size()));
    ranks.allocate(OpcUa_UInt32(fields.size()));
    // One byte a field with its built-in type, parallel by index to ids and ranks.
    QByteArray types(fields.size(), char(OpcUaType_Int32));
    for (int i = 0; i < fields.size(); ++i)
    {
        UaNodeId(UaString(fields.at(i).toUtf8().constData()), 1).copyOut(&ids[OpcUa_UInt32(i)]);
        // Value rank -1 marks a scalar.
        ranks[OpcUa_UInt32(i)] = -1;
    }
    return configuration.addDataSet(name, stringList(fields), ids,
                                    UaByteBuffer(reinterpret_cast<const OpcUa_Byte*>(types.constData()), types.size()),
                                    ranks);
}

inline PubSubBase::PubSubConnection* addUdpConnection(PubSubBase::PubSubConfiguration& configuration,
                                                      const char* name, const UaVariant& publisherId,
                                                      const char* url)
{
    PubSubBase::PubSubConnection* connection = configuration.addConnection(PubSubBase::TransportUdpUadp);
    connection->setName(name);
    connection->setEnabled(true);
    connection->setPublisherId(publisherId);
    connection->setAddressUrl(url);
    connection->setNetworkInterface("127.0.0.1");
    return connection;
}

} // namespace kestrova::test
