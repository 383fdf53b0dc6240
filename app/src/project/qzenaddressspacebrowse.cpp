/*
 * Reads the forward references of one node page by page on a pool thread and turns each page into
 * plain rows for the model. A job first enters its channel, then runs Browse and repeats
 * BrowseNext while the server returns a continuation point, posting a batch after each successful
 * call and an end marker last. The channel's mutex guards both the model pointer and the count of
 * entered jobs, so closing it cuts off further batches and can wait for jobs in progress. Subtype
 * answers and type ids are remembered per job, across its pages.
 */
#include "qzenaddressspacebrowse_p.h"

#include "qzenprojectaccess_p.h"
#include "qzentypecache.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzenlog.h>

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QRunnable>
#include <QThreadPool>

#include <uabase/uabytestring.h>
#include <uabase/uastructurecore.h>
#include <uabase/uastructurearrays.h>
#include <opcua_identifiers.h>
#include <uaclient/uasession.h>

#include <atomic>

using namespace UaClientSdk;
using qzenproject::toQString;

namespace qzenaddressspace {

namespace {

// The pool is created on first use and not deleted, so no destructor waits at exit for a thread
// still in a service call. At most four browses run at once; further jobs queue.
QThreadPool* browsePool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return pool;
}

// Counts jobs inside run(), including ones the channel turns away; a job still queued in the pool
// is not counted.
std::atomic<int> g_running{0};

QString modelSource()
{
    return QzenAddressSpaceModel::tr("AddressSpaceModel");
}

// The pool deletes the job after run(), the QRunnable default. The job shares ownership of the
// channel, so the channel outlives a model that has gone.
class BrowseJob : public QRunnable
{
public:
    BrowseJob(const BrowseRequest& request, const QSharedPointer<BrowseChannel>& channel)
        : m_request(request), m_channel(channel)
    {
    }

    void run() override
    {
        ++g_running;
        if (m_channel->enter()) { // else the model went away while the job waited
            browse();
            m_channel->leave();
        }
        // What the request holds goes now, before the count says the job ended.
        m_request = BrowseRequest();
        --g_running;
    }

private:
    // A failed Browse posts Failed as its sole batch. Otherwise a first page is posted, even an
    // empty one, then further pages and Finished; a job that finds the channel closed in the loop
    // returns without Finished.
    void browse()
    {
        ServiceSettings settings;
        settings.CallTimeout = m_request.callTimeout;
        BrowseParameters parameters;
        parameters.maxReferencesToReturn = m_request.maxReferences;
        parameters.browseDirection = OpcUa_BrowseDirection_Forward;
        parameters.referenceTypeId = m_request.referenceTypeId;
        parameters.includeSubtypes = OpcUa_True;
        parameters.nodeClassMask = m_request.nodeClassMask;
        parameters.resultMask = m_request.resultMask;

        const QString nodeText = qzenproject::xmlText(m_request.nodeId);
        UaByteString continuationPoint;
        UaReferenceDescriptions references;
        UaStatus status = m_request.session
            ? m_request.session->browse(settings, m_request.nodeId, parameters, continuationPoint, references)
            : UaStatus(OpcUa_BadInvalidState);
        if (status.isNotGood()) {
            log(QzenLogError, QzenAddressSpaceModel::tr("Browse on node '%1' failed with error '%2'.")
                                  .arg(nodeText, qzenproject::statusText(status.statusCode())));
            post(BrowseBatch::Failed, false, {});
            return;
        }
        log(QzenLogInformation, QzenAddressSpaceModel::tr("Browse on node '%1' succeeded.").arg(nodeText));
        post(BrowseBatch::Page, true, convert(references));

        // Limits the BrowseNext calls; a negative value means no limit. With 2, the second call
        // brings it to 0, and a point still open is then released. With 0, one call is still made
        // before the check.
        int budget = m_request.maxBrowseNextCalls;
        // A session that is gone keeps the continuation point: stop after this many failures in a row.
        int failuresInRow = 0;
        while (continuationPoint.length() > 0) {
            if (m_channel->isClosed()) {
                // OpcUa_True asks the server to free the point instead of returning more
                // references. No Finished is needed, since a closed channel drops batches.
                m_request.session->browseNext(settings, OpcUa_True, continuationPoint, references);
                return;
            }
            // browseNext overwrites continuationPoint, so a copy is kept to release the point if a
            // failed call leaves it empty. If the failed call leaves the point set, the loop tries
            // it again.
            const UaByteString sent(continuationPoint);
            status = m_request.session->browseNext(settings, OpcUa_False, continuationPoint, references);
            if (status.isNotGood()) {
                log(QzenLogError, QzenAddressSpaceModel::tr("BrowseNext on node '%1' failed with error '%2'.")
                                      .arg(nodeText, qzenproject::statusText(status.statusCode())));
                ++failuresInRow;
                if (continuationPoint.length() == 0) {
                    // The call reached the server and forgot the point; the server may still hold it.
                    UaByteString open(sent);
                    m_request.session->browseNext(settings, OpcUa_True, open, references);
                }
            } else {
                failuresInRow = 0;
                log(QzenLogInformation, QzenAddressSpaceModel::tr("BrowseNext on node '%1' succeeded.").arg(nodeText));
                post(BrowseBatch::Page, false, convert(references));
            }
            if (budget >= 0) {
                --budget;
                if (budget <= 0 && continuationPoint.length() > 0) {
                    log(QzenLogError, QzenAddressSpaceModel::tr(
                        "Server returned more ContinuationPoints than accepted by setting "
                        "'General.MaxBrowseNextCalls'. Releasing current ContinuationPoint."));
                    m_request.session->browseNext(settings, OpcUa_True, continuationPoint, references);
                    break;
                }
            } else if (failuresInRow >= 3) {
                break;
            }
        }
        // Also reached after failed BrowseNext calls or a used-up budget, so Finished does not
        // mean that the list is complete.
        post(BrowseBatch::Finished, false, {});
    }

    QList<BrowsedReference> convert(const UaReferenceDescriptions& references)
    {
        QList<BrowsedReference> result;
        result.reserve(int(references.length()));
        for (OpcUa_UInt32 i = 0; i < references.length(); ++i) {
            const OpcUa_ReferenceDescription& r = references[i];
            BrowsedReference b;
            b.displayName = toQString(r.DisplayName.Text);
            b.browseName = toQString(r.BrowseName.Name);
            b.nodeId = UaNodeId(r.NodeId.NodeId);
            b.typeDefinitionId = shared(UaNodeId(r.TypeDefinition.NodeId));
            b.nodeClass = qint32(UaStructureCore::enumValue(r.NodeClass));
            const UaNodeId referenceType(r.ReferenceTypeId);
            // The class and type definition must be set before the flags, which are derived from
            // them.
            if (memoSubtype(m_ordered, referenceType, OpcUaId_HasOrderedComponent))
                b.flags |= QzenAddressSpaceNode::Ordered;
            if (b.nodeClass == OpcUa_NodeClass_Object && memoSubtype(m_folders, b.typeDefinitionId, OpcUaId_FolderType))
                b.flags |= QzenAddressSpaceNode::FolderType;
            if (b.nodeClass == OpcUa_NodeClass_Variable
                && memoSubtype(m_properties, b.typeDefinitionId, OpcUaId_PropertyType))
                b.flags |= QzenAddressSpaceNode::PropertyType;
            // The type cache learns the node here, off the GUI thread.
            if (m_request.types)
                m_request.types->addReferenceInfo(b.nodeId, quint32(b.nodeClass), b.displayName, b.browseName,
                    b.typeDefinitionId);
            if (m_request.retrieveIcons
                && (b.nodeClass == OpcUa_NodeClass_Object || b.nodeClass == OpcUa_NodeClass_ObjectType)) {
                if (m_request.types)
                    b.icon = m_request.types->iconImage(b.nodeId, b.typeDefinitionId);
            }
            result.append(b);
        }
        return result;
    }

    // One copy of each type definition id for all rows (the ids share their data).
    UaNodeId shared(const UaNodeId& id)
    {
        const auto known = m_typeIds.constFind(id);
        if (known != m_typeIds.constEnd())
            return known.value();
        m_typeIds.insert(id, id);
        return id;
    }

    // Answers of this job, so a page of 1000 alike references asks the shared table once.
    bool memoSubtype(QMap<UaNodeId, bool>& memo, const UaNodeId& type, OpcUa_UInt32 base)
    {
        // A null type is answered without a lookup. Without a type cache the answer is false, so
        // no subtype flags are set.
        if (type.isNullId())
            return false;
        const auto known = memo.constFind(type);
        if (known != memo.constEnd())
            return known.value();
        const bool result = m_request.types && m_request.types->isSubtypeOf(type, UaNodeId(base, 0));
        memo.insert(type, result);
        return result;
    }

    void post(BrowseBatch::Kind kind, bool first, const QList<BrowsedReference>& references)
    {
        BrowseBatch batch;
        batch.request = m_request.request;
        batch.kind = kind;
        batch.first = first;
        batch.references = references;
        m_channel->post(batch);
    }

    void log(int level, const QString& text) const
    {
        logMessage(level, text, modelSource(), m_request.projectServerId);
    }

    BrowseRequest m_request;
    QMap<UaNodeId, UaNodeId> m_typeIds;
    // These memos are keyed by type alone, not by base type, so each map must be used with one
    // base only; sharing a map would return answers for the wrong base.
    QMap<UaNodeId, bool> m_ordered;
    QMap<UaNodeId, bool> m_folders;
    QMap<UaNodeId, bool> m_properties;
    QSharedPointer<BrowseChannel> m_channel;
};

} // namespace

// The lock is held while the call is queued, so close() cannot clear the pointer between the check
// and its use. Batches of one job arrive in the order posted.
void BrowseChannel::post(const BrowseBatch& batch)
{
    QMutexLocker lock(&m_mutex);
    if (!m_model)
        return;
    QzenAddressSpaceModel* model = m_model;
    // Queued: runs on the model's thread; dropped with the model when it is deleted first.
    QMetaObject::invokeMethod(model, [model, batch] { model->applyBatch(batch); }, Qt::QueuedConnection);
}

bool BrowseChannel::isClosed()
{
    QMutexLocker lock(&m_mutex);
    return m_model == nullptr;
}

bool BrowseChannel::close(int timeoutMs)
{
    // Clearing the model first keeps new jobs from entering, so the count can only fall during the
    // wait. The wait releases the mutex, which leave() needs.
    QMutexLocker lock(&m_mutex);
    m_model = nullptr;
    // One deadline covers all wake-ups. The clamp matters because -1 would mean wait forever; a
    // negative timeout becomes 0 and does not wait.
    QDeadlineTimer deadline(qMax(0, timeoutMs));
    while (m_running > 0) {
        // The count is read again after a timeout, as the last job may have left just before the
        // mutex was retaken.
        if (!m_idle.wait(&m_mutex, deadline))
            return m_running == 0;
    }
    return true;
}

int runningBrowses()
{
    return g_running;
}

bool BrowseChannel::enter()
{
    // Check and increment share one lock: close() either sees this job counted or has already
    // turned it away. Each successful enter() needs one leave(), or close() waits out its whole
    // timeout.
    QMutexLocker lock(&m_mutex);
    if (!m_model)
        return false;
    ++m_running;
    return true;
}

void BrowseChannel::leave()
{
    QMutexLocker lock(&m_mutex);
    if (--m_running == 0)
        m_idle.wakeAll();
}

void startBrowse(const BrowseRequest& request, const QSharedPointer<BrowseChannel>& channel)
{
    // The job copies the request, so the session use and the type cache stay held while it waits
    // in the queue.
    browsePool()->start(new BrowseJob(request, channel));
}

} // namespace qzenaddressspace
