// The worker side of the address-space model: Browse and BrowseNext of one node off the GUI thread,
// handing each page of references to the model as one batch.
#pragma once

#include <QImage>
#include <QList>
#include <QMutex>
#include <QWaitCondition>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

#include <uabase/uanodeid.h>

#include <memory>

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
// waits a while for the jobs still in a service call; a job it gave up on ends on its own later on
// what its request holds (a use of the session, a share of the type cache).
class BrowseChannel
{
public:
    explicit BrowseChannel(QzenAddressSpaceModel* model) : m_model(model) {}
    void post(const BrowseBatch& batch);
    // No batch reaches the model after it returns; waits at most timeoutMs for the running jobs
    // (false when some still run).
    bool close(int timeoutMs);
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
    // Keeps the session from being deleted while the job runs.
    std::shared_ptr<void> sessionUse;
    UaNodeId nodeId;
    UaNodeId referenceTypeId;
    quint32 nodeClassMask = 0;
    quint32 resultMask = 63;
    quint32 callTimeout = 10000;
    quint32 maxReferences = 100;
    int maxBrowseNextCalls = 1000;
    bool retrieveIcons = false;
    int projectServerId = -1;
    // The server's type cache (super types and icons), shared with the job while it runs.
    std::shared_ptr<QzenTypeCache> types;
};

// Jobs of all models that are still running (for tests that wait for work a model gave up on).
int runningBrowses();

// Queues the browse on the model's worker threads.
void startBrowse(const BrowseRequest& request, const QSharedPointer<BrowseChannel>& channel);

} // namespace qzenaddressspace
