// libFuzzer entry for *.uabinary loading. Whatever loads saves back its own bytes; it is then walked
// through the object API, saved, loaded again and saved once more: both saves must give the same
// bytes. The same input is also loaded with a target namespace table, which remaps or refuses it.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <pubsub/pubsubgroups.h>
#include <pubsub/pubsubresources.h>
#include <uabase/uastacksetup.h>

using namespace PubSubBase;

namespace {

void walk(PubSubConfiguration& configuration)
{
    for (OpcUa_Int32 d = 0; d < configuration.dataSetCount(); ++d)
    {
        PublishedDataSet* dataSet = configuration.dataSetAt(d);
        (void)dataSet->name();
        (void)dataSet->publishedDataItems();
    }
    for (OpcUa_Int32 c = 0; c < configuration.connectionCount(); ++c)
    {
        PubSubConnection* connection = configuration.connectionAt(c);
        (void)connection->addressUrl();
        (void)connection->discoveryAddressUrl();
        for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
        {
            WriterGroup* group = connection->writerGroupAt(g);
            OpcUa_UInt32 size = 0;
            bool fixed = false;
            (void)group->networkMessageSize(size, fixed);
            for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
            {
                OpcUa_UInt16 number = 0;
                OpcUa_UInt16 offset = 0;
                (void)group->dataSetMessagePosition(group->dataSetWriterAt(w), number, offset);
            }
        }
        for (OpcUa_Int32 g = 0; g < connection->readerGroupCount(); ++g)
        {
            ReaderGroup* group = connection->readerGroupAt(g);
            for (OpcUa_Int32 r = 0; r < group->dataSetReaderCount(); ++r)
            {
                UaFieldTargetDataTypes targets;
                (void)group->dataSetReaderAt(r)->getTargetVariables(targets);
            }
        }
    }
    // A change that needs a sync: the first connection goes, a new one comes.
    if (configuration.connectionCount() > 0)
    {
        configuration.removeConnection(configuration.connectionAt(0));
    }
    configuration.addConnection(TransportUdpUadp);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool initialized = UaStackSetup::initialize() == 0;
    if (!initialized || size > 0x7FFFFFFF)
    {
        return 0;
    }
    OpcUa_ByteString blob;
    blob.Length = static_cast<OpcUa_Int32>(size);
    blob.Data = const_cast<OpcUa_Byte*>(data);

    PubSubConfiguration configuration;
    if (configuration.loadConfiguration(blob, false).isGood() && configuration.resources()->configuration() != nullptr)
    {
        UaByteString unchanged;
        if (configuration.saveConfiguration(unchanged).isGood() &&
            (unchanged.length() != blob.Length || memcmp(unchanged.data(), data, size) != 0))
        {
            abort(); // a file saved unchanged keeps its bytes
        }
        walk(configuration);
        UaByteString first;
        if (configuration.saveConfiguration(first).isGood())
        {
            PubSubConfiguration reloaded;
            if (reloaded.loadConfiguration(*static_cast<const OpcUa_ByteString*>(first), false).isBad())
            {
                abort(); // what we wrote must load
            }
            UaByteString second;
            if (reloaded.saveConfiguration(second).isBad() || !(first == second))
            {
                abort();
            }
        }
    }

    UaStringArray target;
    target.allocate(2);
    UaString("http://opcfoundation.org/UA/").copyOut(&target[0]);
    UaString("urn:kestrova:demo").copyOut(&target[1]);
    PubSubConfiguration mapped;
    if (mapped.loadConfiguration(blob, false, target).isGood() && mapped.resources()->configuration() != nullptr)
    {
        UaByteString unchanged;
        if (mapped.saveConfiguration(unchanged).isGood() &&
            (unchanged.length() != blob.Length || memcmp(unchanged.data(), data, size) != 0))
        {
            abort(); // mapped and mapped back unchanged: the file's own bytes
        }
    }
    return 0;
}
