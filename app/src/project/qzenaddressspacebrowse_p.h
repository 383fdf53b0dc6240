// The worker side of the address-space model: Browse and BrowseNext of one node off the GUI thread,
// handing each page of references to the model as one batch.
#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <QPointer>
#include <QString>

#include <uabase/uanodeid.h>

class QzenAddressSpaceModel;
class QzenTypeCache;

namespace UaClientSdk {
class UaSession;
}

namespace qzenaddressspace {

struct BrowsedReference {
    QString displayName;
    QString browseName;
    UaNodeId nodeId;
    UaNodeId typeDefinitionId;
    qint32 nodeClass = 0;
    quint8 flags = 0; // QzenAddressSpaceNode::Flag: Ordered, FolderType, PropertyType
    QImage icon; // the server's icon of an object or object type, when asked for
};

struct BrowseBatch {
    enum Kind { Page, Finished, Failed };
    quint32 request = 0;
    Kind kind = Page;
    bool first = false; // the page of the Browse itself (the node is fetched from here on)
    QList<BrowsedReference> references;
};

// Hands batches from workers to a model that may be gone. The model closes it when it goes and
// waits for the jobs still in a service call, which use the session it was given.
class BrowseChannel
{
public:
    explicit BrowseChannel(QzenAddressSpaceModel* model) : m_model(model) {}
    void post(const BrowseBatch& batch);
    void close();
    bool isClosed();
    // A job enters before its first service call; false: closed, do nothing.
    bool enter();
    void leave();

private:
    QMutex m_mutex;
    QWaitCondition m_idle;
    QzenAddressSpaceModel* m_model;
    int m_running = 0;
};

struct BrowseRequest {
    quint32 request = 0;
    UaClientSdk::UaSession* session = nullptr;
    UaNodeId nodeId;
    UaNodeId referenceTypeId;
    quint32 nodeClassMask = 0;
    quint32 resultMask = 63;
    quint32 callTimeout = 10000;
    quint32 maxReferences = 100;
    int maxBrowseNextCalls = 1000;
    bool retrieveIcons = false;
    int projectServerId = -1;
    // The server's type cache (super types and icons), used only while the channel is entered.
    QzenTypeCache* types = nullptr;
};

// Queues the browse on the model's worker threads.
void startBrowse(const BrowseRequest& request, const QSharedPointer<BrowseChannel>& channel);

} // namespace qzenaddressspace
