/*
 * Presents OPC UA discovery as a one-column Qt tree whose nodes are filled on demand by jobs on a
 * thread pool. fetchMore empties a node, gives the fetch an id and queues a job; sltAddChildren
 * receives the result, looks the id up and attaches the new nodes only if that job is still the
 * latest one for its node. The two maps behind this, m_busyNodes and m_latestJob, are used under
 * m_mutex. The constructor builds the root folders and fills them from the settings, and the
 * destructor writes the settings back if they changed, then takes down questions, pool and tree in
 * an order that avoids a deadlock.
 */
#include <uawidgets/qzendiscoverymodel.h>
#include <uawidgets/qzenuastring.h>
#include <uabase/uastructurecore.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzentracecbinterface.h>

#include "qzendiscoveryjob_p.h"

#include <uabase/uathreadpool.h>
#include <uapkicpp/uapkicertificate.h>

#include <opcua_crypto.h>

#include <QDataStream>
#include <QGuiApplication>
#include <QMimeData>
#include <QPalette>
#include <QPointer>
#include <QSettings>
#include <QUrl>

// Marks a drag of one row; the payload is a single qint32 row number, written by mimeData and read
// back by dropMimeData.
const char* const QzenDiscoveryModel::MimeType = "application/QzenDiscoveryModel/Rows";

namespace {

// Start value for both "Local" and "ServersOnNetwork"; loadSettings replaces it for each when a
// URL is stored.
const char* const kLocalUrl = "opc.tcp://localhost:4840";

// Tests only the start of the text and is case-sensitive, so callers trim first: a leading space
// would already make the test fail.
bool hasServerScheme(const QString& url)
{
    return url.startsWith("opc.tcp:") || url.startsWith("https:") || url.startsWith("http:");
}

// Every key of the settings goes through one settings object, released at the end.
class SettingsScope
{
public:
    // Without a callback the scope does nothing: value() gives invalid variants, which
    // loadSettings takes as counts of 0 and empty URLs, and setValue() is ignored.
    explicit SettingsScope(QzenSettingsCBInterface* callback)
        : m_callback(callback), m_settings(callback ? callback->createSettings() : nullptr)
    {
    }
    ~SettingsScope()
    {
        if (m_callback)
            m_callback->deleteSettings(m_settings);
    }
    QVariant value(const QString& key) const
    {
        return m_callback ? m_callback->settingValue(m_settings, key) : QVariant();
    }
    void setValue(const QString& key, const QVariant& value)
    {
        if (m_callback)
            m_callback->setSettingValue(m_settings, key, value);
    }
    QzenSettingsCBInterface* callback() const { return m_callback; }
    QSettings* settings() const { return m_settings; }

private:
    QzenSettingsCBInterface* m_callback;
    QSettings* m_settings;
};

// The node is marked as fetched, so canFetchMore is false and a view starts no job for it. The
// parent must not be null. No row signals are sent, which is fine only while the model is being
// constructed and no view is attached.
QzenDiscoveryNode* folder(const QString& text, QzenDiscoveryModel* model, QzenDiscoveryNode* parent)
{
    auto node = new QzenDiscoveryNode(text, model);
    node->fetched = true;
    node->parent = parent;
    parent->children.append(node);
    return node;
}

// Only links the two nodes. Once a view may be attached, the call has to stand between
// beginInsertRows and endInsertRows, as in appendChildren.
void attach(QzenDiscoveryNode* node, QzenDiscoveryNode* parent)
{
    node->parent = parent;
    parent->children.append(node);
}

} // namespace

// Stands outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside one. The
// static local runs the lambda once, however many models are made.
static void initDiscoveryResources()
{
    // Resources of a static library are linked only when named.
    static const bool done = [] {
        Q_INIT_RESOURCE(discovery);
        return true;
    }();
    Q_UNUSED(done);
}

// Each root exists only if its flag is set, so the other methods test a root pointer before using
// it. The roots have to be built before loadSettings, which appends the stored entries below them.
QzenDiscoveryModel::QzenDiscoveryModel(QzenSettingsCBInterface* settingsCallback, QzenTraceCBInterface* traceCallback,
    int timeout, const QString& defaultSessionName, RootFlags rootFlags,
    const QList<OpcUa_MessageSecurityMode>& securityModes, QObject* parent, const QVector<QzenGdsStore>& gdsStores)
    : QAbstractItemModel(parent), m_rootNode(new QzenDiscoveryNode(QString(), this)), m_timeout(timeout),
      m_settingsCallback(settingsCallback), m_traceCallback(traceCallback), m_defaultSessionName(defaultSessionName),
      m_securityModes(securityModes), m_gdsStores(gdsStores)
{
    initDiscoveryResources();
    // Queued connections need their argument types registered by name; without this a list of
    // nodes could not travel from a pool thread to the model's thread.
    qRegisterMetaType<QzenDiscoveryNode*>("QzenDiscoveryNode*");
    qRegisterMetaType<QList<QzenDiscoveryNode*>>("QList<QzenDiscoveryNode*>");
    if (rootFlags & ShowLocal)
    {
        auto local = new QzenDiscoveryNodeDiscovery(tr("Local"), kLocalUrl, this);
        attach(local, m_rootNode);
        m_localRoot = local;
    }
    if (rootFlags & ShowServersOnNetwork)
    {
        auto son = new QzenDiscoveryNodeDiscovery(tr("ServersOnNetwork"), kLocalUrl, this);
        son->useFindServersOnNetwork = true;
        attach(son, m_rootNode);
        m_serversOnNetworkRoot = son;
    }
    if (rootFlags & ShowLocalNetwork)
    {
        m_localNetworkRoot = new QzenDiscoveryNodeNetwork(tr("Local Network"), 3, this);
        attach(m_localNetworkRoot, m_rootNode);
    }
    if (rootFlags & ShowGds)
    {
        m_gdsRoot = folder(tr("Global Discovery Server"), this, m_rootNode);
        m_addGdsPlaceholder = folder("< Double click to Add GDS Server... >", this, m_gdsRoot);
        for (const QzenGdsStore& store : m_gdsStores)
        {
            if (!store.hasCertificate)
                continue;
            auto gds = new QzenDiscoveryNodeGds(store.gdsName.isEmpty() ? store.gdsUrl : store.gdsName, store.gdsUrl, this);
            // Keeps settingsValues from storing this entry. Otherwise the next start would show it
            // twice, once from the stores and once from the settings.
            gds->fromCertificateManager = true;
            gds->pkiStoreIndex = store.pkiStoreIndex;
            attach(gds, m_gdsRoot);
        }
    }
    if (rootFlags & ShowReverseDiscovery)
    {
        m_reverseRoot = folder(tr("Reverse Discovery"), this, m_rootNode);
        // The placeholder must stay the first child here and under "Custom Discovery":
        // settingsValues starts at index 1 in both folders and stores size() - 1 as the count.
        m_addReversePlaceholder = folder("< Double click to Add Reverse Discovery... >", this, m_reverseRoot);
    }
    if (rootFlags & ShowCustomDiscovery)
    {
        m_customRoot = folder(tr("Custom Discovery"), this, m_rootNode);
        m_addServerPlaceholder = folder("< Double click to Add Server... >", this, m_customRoot);
    }
    if (rootFlags & ShowRecentlyUsed)
        m_recentRoot = folder(tr("Recently Used"), this, m_rootNode);
    m_threadPool = new UaThreadPool(10, 30);
    loadSettings();
    // Taken after loading, so that a session without changes compares equal in saveSettings and
    // writes nothing.
    m_loadedValues = settingsValues();
}

QzenDiscoveryModel::~QzenDiscoveryModel()
{
    // Reads the nodes, so it has to run before anything is taken down.
    saveSettings();
    // Jobs waiting for the host-name question get No; results still to come are dropped.
    {
        QMutexLocker lock(&m_mutex);
        // From here on sltAddChildren and sltAddChild delete what they are given instead of
        // attaching it.
        m_closing = true;
    }
    // Must come before the pool is deleted: a job waiting for an answer needs this thread, and
    // this thread is about to wait for that job.
    m_questions.close();
    delete m_threadPool;  // waits for running jobs
    m_threadPool = nullptr;
    // These jobs were never accepted by the pool, as startJob removes a job from the list once it
    // is, so they are still owned here.
    qDeleteAll(m_pendingJobs);
    m_pendingJobs.clear();
    // Reverse listeners stop with the tree; results and servers handed over meanwhile are deleted.
    delete m_rootNode;
    // A late sltAddChild tests this pointer, so it has to be null before the posted calls are
    // delivered below.
    m_rootNode = nullptr;
    // Delivers the calls still queued for this object, so that the nodes they carry reach the
    // slots and are deleted there. With m_closing set none of them is attached.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Fetches that never reported back have each left one override cursor on the application's
    // stack; those are taken off here.
    for (; m_cursors > 0; m_cursors--)
        QGuiApplication::restoreOverrideCursor();
}

// Gives null for an invalid index, which in Qt stands for the hidden root. Callers that mean the
// root have to put m_rootNode in themselves.
QzenDiscoveryNode* QzenDiscoveryModel::nodeForIndex(const QModelIndex& index) const
{
    if (!index.isValid())
        return nullptr;
    return static_cast<QzenDiscoveryNode*>(index.internalPointer());
}

QModelIndex QzenDiscoveryModel::index(int row, int column, const QModelIndex& parent) const
{
    QzenDiscoveryNode* node = parent.isValid() ? nodeForIndex(parent) : m_rootNode;
    if (!node || column != 0 || row < 0 || row >= node->children.size())
        return QModelIndex();
    return createIndex(row, 0, node->children.at(row));
}

QModelIndex QzenDiscoveryModel::parent(const QModelIndex& index) const
{
    QzenDiscoveryNode* node = nodeForIndex(index);
    // Top-level rows hang below m_rootNode, which has no index of its own, so their parent is the
    // invalid index.
    if (!node || !node->parent || node->parent == m_rootNode)
        return QModelIndex();
    return indexForNode(node->parent);
}

int QzenDiscoveryModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    QzenDiscoveryNode* node = parent.isValid() ? nodeForIndex(parent) : m_rootNode;
    return node ? node->children.size() : 0;
}

int QzenDiscoveryModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool QzenDiscoveryModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return true;
    QzenDiscoveryNode* node = nodeForIndex(parent);
    // An unfetched node claims to have children so that a view offers to expand it, which leads to
    // fetchMore. Once fetched, the node answers by its real children, and the expander goes away
    // if there are none.
    return !node->fetched || !node->children.isEmpty();
}

bool QzenDiscoveryModel::canFetchMore(const QModelIndex& parent) const
{
    QzenDiscoveryNode* node = nodeForIndex(parent);
    return node && !node->fetched;
}

// Serves as first fetch and as refresh: editUrl calls it for nodes that were fetched before, so
// existing children are removed first. It returns at once; the results arrive in sltAddChildren.
void QzenDiscoveryModel::fetchMore(const QModelIndex& index)
{
    QzenDiscoveryNode* node = nodeForIndex(index);
    if (!node)
        return;
    if (!node->children.isEmpty())
    {
        // The last row is inclusive: 3 children are removed as rows 0 to 2.
        beginRemoveRows(index, 0, node->children.size() - 1);
        QList<QzenDiscoveryNode*> old;
        // The list is emptied before the nodes are deleted, so node->children holds no dangling
        // pointers while their destructors run.
        old.swap(node->children);
        qDeleteAll(old);
        endRemoveRows();
    }
    // The first fetch of "Local" gets the short timeout of 500, a later refresh the configured
    // one. The line reads node->fetched and so has to stay above the assignment that follows.
    const int timeout = (node == m_localRoot && !node->fetched) ? 500 : m_timeout;
    // Set when the fetch starts, not when it ends, so that canFetchMore turns false and a view
    // does not ask again while the job runs.
    node->fetched = true;
    node->busy = true;
    emit dataChanged(index, index);
    const quint64 id = m_nextJobId++;
    {
        QMutexLocker lock(&m_mutex);
        m_busyNodes.insert(id, node);
        // Overwrites the id of an earlier fetch of the same node and so makes that one stale. If a
        // node is fetched as job 7 and refreshed as job 8, the result of 7 is dropped whenever it
        // arrives, and only that of 8 is attached.
        m_latestJob.insert(node, id);
    }
    // Override cursors are stacked, so each fetch pushes one and counts it. sltAddChildren takes
    // one off per result, and the destructor takes off the rest.
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    m_cursors++;
    startJob(new QzenDiscoveryJob(this, m_traceCallback, id, QzenDiscoveryJob::targetOf(node), &m_networkBrowser,
        timeout, m_defaultSessionName, m_securityModes));
}

// Jobs go to the pool in the order they came, and the loop stops at the first one refused.
// sltAddChildren calls this with null after each result, which moves waiting jobs on once the pool
// has room again.
void QzenDiscoveryModel::startJob(QzenDiscoveryJob* job)
{
    // The GUI thread never waits for the pool: what it cannot take now waits here.
    if (job)
        m_pendingJobs.append(job);
    while (!m_pendingJobs.isEmpty() && m_threadPool &&
           m_threadPool->addJob(m_pendingJobs.first(), false, true) == OpcUa_Good)
        m_pendingJobs.removeFirst();
}

// Counts fetches whose result is still outstanding. That includes jobs still waiting in
// m_pendingJobs and jobs overtaken by a refresh of the same node.
int QzenDiscoveryModel::runningJobs() const
{
    QMutexLocker lock(&m_mutex);
    return m_busyNodes.size();
}

// Makes the model forget a node, so that a result arriving later finds no node for its id and is
// dropped. The map is keyed by job id and a node refreshed while busy has several entries, so the
// whole map is searched.
void QzenDiscoveryModel::removeBusyNode(QzenDiscoveryNode* node)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = m_busyNodes.begin(); it != m_busyNodes.end();)
    {
        if (it.value() == node)
            it = m_busyNodes.erase(it);
        else
            ++it;
    }
    m_latestJob.remove(node);
}

// Gives the calling job the user's answer. The No at the end is what a job gets when the
// destructor closes the questions.
int QzenDiscoveryModel::askReplaceHostName(const QString& url, const QString& retryUrl)
{
    return m_questions.ask(
        [this, url, retryUrl] {
            int answer = QMessageBox::No;
            sltReplaceHostNameReq(url, retryUrl, answer);
            return answer;
        },
        QMessageBox::No);
}

void QzenDiscoveryModel::sltReplaceHostNameReq(const QString& url, const QString& retryUrl, int& answer)
{
    answer = Qzen::question(nullptr, tr("Replace Hostname"),
        tr("GetEndpoints failed using the discovery URL %1 returned from FindServers. Do you want to try the URL %2 "
           "with the hostname used to call FindServers?")
            .arg(url, retryUrl),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
}

// Takes over the nodes as children of parent and announces them as one insertion at the end.
void QzenDiscoveryModel::appendChildren(QzenDiscoveryNode* parent, const QList<QzenDiscoveryNode*>& nodes)
{
    // Without this return the row range would end before it starts, which beginInsertRows does not
    // allow.
    if (nodes.isEmpty())
        return;
    const int n = parent->children.size();
    // Both ends are inclusive: with 2 children present and 3 new nodes, rows 2 to 4 are inserted.
    // The hidden root has to be given as the invalid index.
    beginInsertRows(parent == m_rootNode ? QModelIndex() : indexForNode(parent), n, n + nodes.size() - 1);
    for (QzenDiscoveryNode* node : nodes)
        attach(node, parent);
    endInsertRows();
}

// Offers to put the host that worked for GetEndpoints into the endpoint URLs as well. It is called
// before the children join the tree, so changing them needs no dataChanged.
void QzenDiscoveryModel::replaceHostNames(QzenDiscoveryNode* server, const QList<QzenDiscoveryNode*>& children)
{
    QString host;
    for (QzenDiscoveryNode* child : children)
    {
        auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(child);
        if (endpoint && !endpoint->setting.discoveryHost.isEmpty())
        {
            // The first endpoint with a host serves only for the wording of the question; each
            // endpoint later gets its own discoveryHost.
            host = endpoint->setting.discoveryHost;
            break;
        }
    }
    if (host.isEmpty())
        return;
    const QString serverHost = QUrl(static_cast<QzenDiscoveryNodeServer*>(server)->discoveryUrl).host();
    // The dialog runs an event loop, in which the server node may be deleted. Nothing after this
    // point may use server; the children are still outside the tree and remain valid.
    const auto answer = Qzen::question(nullptr, tr("Replaced Hostname"),
        tr("The hostname of the discovery URL used to call GetEndpoints (%1) was replaced by the hostname used to call "
           "FindServers (%2).\nDo you also want to replace the hostnames of the EndpointURLs with this hostname?")
            .arg(serverHost, host),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes)
        return;
    for (QzenDiscoveryNode* child : children)
    {
        auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(child);
        if (!endpoint || endpoint->setting.discoveryHost.isEmpty())
            continue;
        QzenDiscoverySetting& setting = endpoint->setting;
        QUrl url(Qzen::toQString(UaString(&setting.endpoint().EndpointUrl)));
        url.setHost(setting.discoveryHost);
        OpcUa_EndpointDescription copy;
        OpcUa_EndpointDescription_Initialize(&copy);
        // Works on a deep copy of the description, which OpcUa_EndpointDescription_Clear frees at
        // the end of the loop body.
        UaEndpointDescription(setting.endpoint()).copyOut(&copy);
        // Frees the old URL first; attaching a new string over it would leak its buffer.
        OpcUa_String_Clear(&copy.EndpointUrl);
        OpcUa_String_AttachCopy(&copy.EndpointUrl, url.toString().toUtf8().constData());
        // Kept across setEndpointDescription, so that the entry's name stays as it was whatever
        // that call does to it.
        const QString name = setting.displayName;
        setting.setEndpointDescription(copy);
        setting.displayName = name;
        OpcUa_EndpointDescription_Clear(&copy);
        endpoint->text = setting.displayName;
    }
}

// The slot owns the nodes it receives: every path through it either attaches them to the tree or
// deletes them.
void QzenDiscoveryModel::sltAddChildren(quint64 jobId, const QList<QzenDiscoveryNode*>& children)
{
    QzenDiscoveryNode* node = nullptr;
    bool latest = false;
    {
        QMutexLocker lock(&m_mutex);
        // Takes the id out even if the result turns out to be stale, so runningJobs counts each
        // fetch until its result arrives and no longer.
        node = m_busyNodes.take(jobId);
        if (node && m_latestJob.value(node) == jobId)
        {
            latest = true;
            m_latestJob.remove(node);
        }
    }
    // Done before any return, since a dropped result has its cursor on the stack just like one
    // that is used.
    if (m_cursors > 0)
    {
        m_cursors--;
        QGuiApplication::restoreOverrideCursor();
    }
    // A job has just ended, so the pool may now take one that was refused before.
    startJob(nullptr);
    // The node is gone, was re-browsed since, or the model is closing: the results are dropped.
    if (!node || !latest || m_closing)
    {
        qDeleteAll(children);
        return;
    }
    // replaceHostNames may show a dialog, during which the user can remove the node. The guard
    // then turns null and the results are deleted instead of being attached to a dead parent.
    QPointer<QzenDiscoveryNode> guard(node);
    if (!children.isEmpty() && node->kind() == QzenDiscoveryNode::Server)
        replaceHostNames(node, children);
    if (!guard)
    {
        qDeleteAll(children);
        return;
    }
    appendChildren(node, children);
    // Cleared for an empty result too; otherwise the node would keep its hourglass icon.
    node->busy = false;
    const QModelIndex index = indexForNode(node);
    emit dataChanged(index, index);
}

// The listener is named by id, not by pointer, so a server handed over after its listener was
// removed simply finds no match and is deleted.
void QzenDiscoveryModel::sltAddChild(quint64 reverseId, QzenDiscoveryNode* child)
{
    QzenDiscoveryNode* listener = nullptr;
    // The destructor does not reset m_reverseRoot when it deletes the tree. The other two tests
    // keep a late call from following it.
    if (m_reverseRoot && m_rootNode && !m_closing)
    {
        for (QzenDiscoveryNode* node : m_reverseRoot->children)
        {
            auto reverse = qobject_cast<QzenDiscoveryNodeReverse*>(node);
            if (reverse && reverse->id() == reverseId)
                listener = reverse;
        }
    }
    if (!listener)
    {
        delete child;
        return;
    }
    appendChildren(listener, {child});
}

// Searches the parent's list for the row. The hidden root would get a valid index with row 0, so
// callers must not pass it where Qt expects the invalid index.
QModelIndex QzenDiscoveryModel::indexForNode(QzenDiscoveryNode* node) const
{
    if (!node)
        return QModelIndex();
    const int row = node->parent ? node->parent->children.indexOf(node) : 0;
    return createIndex(row, 0, node);
}

QVariant QzenDiscoveryModel::data(const QModelIndex& index, int role) const
{
    QzenDiscoveryNode* node = nodeForIndex(index);
    if (!node)
        return QVariant();
    auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(node);
    const bool placeholder =
        node == m_addServerPlaceholder || node == m_addReversePlaceholder || node == m_addGdsPlaceholder;
    switch (role)
    {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // An endpoint under "Recently Used" shows the name it was saved with; anywhere else its
        // text is made from the endpoint description.
        if (endpoint && node->parent != m_recentRoot)
            return endpoint->setting.endpointText();
        return node->text;
    case Qt::DecorationRole:
        // Tested first, so that a running fetch shows on every kind of node, including the root
        // folders.
        if (node->busy)
            return QIcon(":/images/sandglass.png");
        if (node == m_customRoot || node == m_gdsRoot || node == m_reverseRoot || node == m_localNetworkRoot)
            return QIcon(":/images/globe.png");
        if (placeholder)
            return QIcon(":/images/serveradd.png");
        if (node == m_recentRoot)
            return QIcon(":/images/clock.png");
        return node->icon();
    case Qt::ToolTipRole:
    {
        if (auto gds = qobject_cast<QzenDiscoveryNodeGds*>(node))
            return gds->url.isEmpty() ? gds->text : gds->url;
        if (auto server = qobject_cast<QzenDiscoveryNodeServer*>(node))
        {
            // The server's texts are escaped: they are shown, never taken for markup.
            QString tip("<p style='white-space:pre'>");
            if (server->hasDescription)
            {
                tip += tr("Application Name: <b>%1</b><br>").arg(Qzen::toQString(server->description.applicationName().text()).toHtmlEscaped());
                tip += tr("Application URI: <b>%1</b><br>").arg(Qzen::toQString(server->description.applicationUri()).toHtmlEscaped());
                tip += tr("Product URI: <b>%1</b><br>").arg(Qzen::toQString(server->description.productUri()).toHtmlEscaped());
            }
            tip += tr("Discovery URL: <b>%1</b>").arg(server->discoveryUrl.toHtmlEscaped());
            if (!server->capabilities.isEmpty())
                tip += tr("<br>Capabilities: <b>%1</b>").arg(server->capabilities.join(", ").toHtmlEscaped());
            return tip + "</p>";
        }
        if (endpoint)
        {
            const OpcUa_EndpointDescription& e = endpoint->setting.endpoint();
            QString policy = Qzen::toQString(UaString(&e.SecurityPolicyUri));
            // Compares the whole URI, so it has to run before the prefix is cut off, and
            // Basic256Sha256 is not mistaken for Basic256. A URI ending in #Basic256 is shown as
            // "Basic256 (Deprecated)".
            const bool deprecated = policy == QLatin1String(OpcUa_SecurityPolicy_Basic128Rsa15) ||
                                    policy == QLatin1String(OpcUa_SecurityPolicy_Basic256);
            const QString prefix("http://opcfoundation.org/UA/SecurityPolicy#");
            if (policy.startsWith(prefix))
                policy = policy.mid(prefix.size());
            if (deprecated)
                policy += " (Deprecated)";
            QString tip("<p style='white-space:pre'>");
            tip += tr("Endpoint URL: <b>%1</b><br>").arg(Qzen::toQString(UaString(&e.EndpointUrl)).toHtmlEscaped());
            tip += tr("Security Policy: <b>%1</b><br>").arg(policy.toHtmlEscaped());
            tip += tr("Message Security Mode: <b>%1</b><br>").arg(QzenDiscoverySetting::securityModeText(UaStructureCore::enumValue(e.SecurityMode)));
            tip += tr("Security Level: <b>%1</b><br>").arg(e.SecurityLevel);
            if (e.ServerCertificate.Length > 0)
            {
                UaPkiCertificate certificate = UaPkiCertificate::fromDER(UaByteString(e.ServerCertificate));
                // A certificate that cannot be parsed only costs the key-size line; the rest of
                // the tooltip is still shown.
                if (!certificate.isNull())
                    tip += tr("Certificate Key Size: <b>%1bit</b>").arg(certificate.publicKey().keySize());
            }
            return tip + "</p>";
        }
        return node->text;
    }
    case Qt::ForegroundRole:
        if (placeholder)
            return QGuiApplication::palette().brush(QPalette::Current, QPalette::Link);
        return QVariant();
    case Qt::UserRole:
        if (endpoint)
        {
            const QString url = Qzen::toQString(UaString(&endpoint->setting.endpoint().EndpointUrl));
            const int at = url.indexOf("://");
            return at < 0 ? url : url.left(at);
        }
        return QVariant();
    default:
        return QVariant();
    }
}

bool QzenDiscoveryModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    QzenDiscoveryNode* node = nodeForIndex(index);
    return node ? node->setData(value, role) : false;
}

QVariant QzenDiscoveryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return tr("Item");
    return QVariant();
}

Qt::ItemFlags QzenDiscoveryModel::flags(const QModelIndex& index) const
{
    QzenDiscoveryNode* node = nodeForIndex(index);
    if (!node)
        return Qt::NoItemFlags;
    Qt::ItemFlags result = node->flags();
    // Only entries of "Recently Used" can be dragged and only that folder takes drops, so dragging
    // does no more than reorder this list.
    if (m_recentRoot && node->parent == m_recentRoot)
        result |= Qt::ItemIsDragEnabled;
    if (m_recentRoot && node == m_recentRoot)
        result |= Qt::ItemIsDropEnabled;
    return result;
}

QStringList QzenDiscoveryModel::mimeTypes() const
{
    return {MimeType};
}

Qt::DropActions QzenDiscoveryModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

QMimeData* QzenDiscoveryModel::mimeData(const QModelIndexList& indexes) const
{
    auto data = new QMimeData;
    // With any other number of rows the object carries no payload, which dropMimeData treats as
    // nothing to do.
    if (indexes.size() == 1)
    {
        QByteArray payload;
        if (indexes.first().isValid())
        {
            QDataStream stream(&payload, QIODevice::WriteOnly);
            stream << qint32(indexes.first().row());
        }
        data->setData(MimeType, payload);
    }
    return data;
}

bool QzenDiscoveryModel::dropMimeData(
    const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent)
{
    // Qt passes row -1 for a drop on the folder itself rather than between two rows; there is no
    // target position then.
    if (!data || !m_recentRoot || nodeForIndex(parent) != m_recentRoot || row == -1 || action != Qt::MoveAction)
        return false;
    const QByteArray payload = data->data(MimeType);
    if (payload.isEmpty())
        return true;
    QDataStream stream(payload);
    qint32 source = -1;
    stream >> source;
    const int count = m_recentRoot->children.size();
    // A row outside the list (a foreign drag) is refused.
    if (stream.status() != QDataStream::Ok || source < 0 || source >= count || row > count)
        return false;
    // Dropping a row just before or just after itself changes nothing, and beginMoveRows would
    // refuse such a move.
    if (row == source || row == source + 1)
        return true;
    beginMoveRows(parent, source, source, parent, row);
    // beginMoveRows counts the target before the row is taken out, QList::move after it. Moving
    // row 1 to position 3 is therefore move(1, 2), while moving row 3 to position 1 is move(3, 1).
    m_recentRoot->children.move(source, source < row ? row - 1 : row);
    endMoveRows();
    return true;
}

bool QzenDiscoveryModel::addDiscoveryServer(const QString& url)
{
    const QString trimmed = url.trimmed();
    if (!m_customRoot || !hasServerScheme(trimmed))
        return false;
    // The new node is not fetched yet; its job starts when a view expands it.
    appendChildren(m_customRoot, {new QzenDiscoveryNodeDiscovery(trimmed, trimmed, this)});
    return true;
}

bool QzenDiscoveryModel::addReverseDiscovery(const QString& url)
{
    const QString trimmed = url.trimmed();
    if (!m_reverseRoot || !trimmed.startsWith("opc.tcp:"))
        return false;
    appendChildren(m_reverseRoot, {new QzenDiscoveryNodeReverse(trimmed, this)});
    return true;
}

bool QzenDiscoveryModel::addGdsServer(const QString& url)
{
    const QString trimmed = url.trimmed();
    if (!m_gdsRoot || !trimmed.startsWith("opc.tcp:"))
        return false;
    appendChildren(m_gdsRoot, {new QzenDiscoveryNodeGds(trimmed, trimmed, this)});
    return true;
}

// Each kind of node checks the URL by its own rule, and a refused URL leaves the node untouched.
// Nodes of other kinds have no URL to edit here and give false.
bool QzenDiscoveryModel::editUrl(const QModelIndex& index, const QString& url)
{
    QzenDiscoveryNode* node = nodeForIndex(index);
    if (!node)
        return false;
    const QString trimmed = url.trimmed();
    if (auto discovery = qobject_cast<QzenDiscoveryNodeDiscovery*>(node))
    {
        if (!hasServerScheme(trimmed))
            return false;
        // The two fixed roots keep their captions; other discovery nodes use their URL as caption,
        // so both change together.
        if (node != m_localRoot && node != m_serversOnNetworkRoot)
            node->text = trimmed;
        discovery->url = trimmed;
    }
    else if (auto reverse = qobject_cast<QzenDiscoveryNodeReverse*>(node))
    {
        if (!trimmed.startsWith("opc.tcp:"))
            return false;
        reverse->changeUrl(trimmed);
    }
    else if (auto gds = qobject_cast<QzenDiscoveryNodeGds*>(node))
    {
        if (!hasServerScheme(trimmed))
            return false;
        gds->text = trimmed;
        gds->url = trimmed;
    }
    else
        return false;
    emit dataChanged(index, index);
    // The children came from the old URL, so the node is emptied and browsed again. A job still
    // running for the old URL becomes stale this way.
    fetchMore(index);
    return true;
}

// Deletes a row the user may take out. "Local" always stays, and an endpoint can be removed only
// from "Recently Used", not from below the server that listed it.
void QzenDiscoveryModel::removeNode(const QModelIndex& index)
{
    QzenDiscoveryNode* node = nodeForIndex(index);
    if (!node || !node->parent || node == m_localRoot)
        return;
    const int kind = node->kind();
    const bool removable = kind == QzenDiscoveryNode::Discovery || kind == QzenDiscoveryNode::Reverse ||
                           kind == QzenDiscoveryNode::Gds ||
                           (kind == QzenDiscoveryNode::Endpoint && node->parent == m_recentRoot);
    if (!removable)
        return;
    QzenDiscoveryNode* parent = node->parent;
    const int row = parent->children.indexOf(node);
    beginRemoveRows(index.parent(), row, row);
    parent->children.removeAt(row);
    // settingsValues and editUrl still use this pointer later, so it must not outlive the node.
    if (node == m_serversOnNetworkRoot)
        m_serversOnNetworkRoot = nullptr;
    delete node;
    endRemoveRows();
}

// If current is itself an entry of "Recently Used", that entry is updated and may be renamed.
// Otherwise the name decides: an entry with the same name is overwritten, after a question if it
// differs, and a new name is appended.
QModelIndex QzenDiscoveryModel::addRecentServer(
    const QzenDiscoverySetting& setting, const QModelIndex& current, bool& saved)
{
    // Stays true when there is no "Recently Used" folder, although the index returned is invalid.
    // To learn of a refusal, callers have to look at saved, not at the index.
    saved = true;
    if (!m_recentRoot)
        return QModelIndex();
    const QString name = setting.displayName;
    QzenDiscoveryNode* currentNode = nodeForIndex(current);
    if (currentNode && currentNode->kind() == QzenDiscoveryNode::Endpoint && currentNode->parent == m_recentRoot)
    {
        for (QzenDiscoveryNode* other : m_recentRoot->children)
        {
            // The entry's own name is no clash, so saving it again under the same name works.
            if (other != currentNode && other->text == name)
            {
                Qzen::warning(nullptr, tr("Configuration already existing"),
                    tr("The 'Recently Used' list already contains a server configuration with this name, the current "
                       "configuration will not be saved."));
                saved = false;
                return QModelIndex();
            }
        }
        static_cast<QzenDiscoveryNodeEndpoint*>(currentNode)->setting = setting;
        currentNode->text = name;
        const QModelIndex index = indexForNode(currentNode);
        emit dataChanged(index, index);
        return index;
    }
    for (QzenDiscoveryNode* other : m_recentRoot->children)
    {
        if (other->text != name)
            continue;
        auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(other);
        // The password is never stored with an entry: it is no difference of the configuration.
        QzenDiscoverySetting stored = endpoint ? endpoint->setting : QzenDiscoverySetting();
        stored.password = setting.password;
        // An equal configuration is saved again without a question.
        if (endpoint && stored != setting)
        {
            const auto answer = Qzen::question(nullptr, tr("Configuration already existing"),
                tr("The 'Recently Used' list already contains a server configuration with this name that differs from "
                   "the current one. Press OK to overwrite it, press Cancel to return for changing the configuration "
                   "name."),
                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
            if (answer != QMessageBox::Ok)
            {
                saved = false;
                return QModelIndex();
            }
        }
        if (endpoint)
            endpoint->setting = setting;
        other->text = name;
        const QModelIndex index = indexForNode(other);
        emit dataChanged(index, index);
        return index;
    }
    auto node = new QzenDiscoveryNodeEndpoint(name, this);
    node->setting = setting;
    appendChildren(m_recentRoot, {node});
    return indexForNode(node);
}

void QzenDiscoveryModel::loadSettings()
{
    SettingsScope s(m_settingsCallback);
    // A stored count is trusted only as far as its entries exist: a damaged or hand-edited count
    // gives neither empty rows nor an endless read.
    const int recent = s.value("NoOfRecentServers").toInt();
    if (m_recentRoot && recent > 0)
    {
        QList<QzenDiscoveryNode*> nodes;
        for (int i = 0; i < recent; i++)
        {
            const QString prefix = QString("RecentServer%1.").arg(i);
            if (!s.value(prefix + "ServerUrl").isValid())
                break;
            QzenDiscoverySetting setting = QzenDiscoverySetting::readWithCallback(s.callback(), s.settings(), prefix);
            auto node = new QzenDiscoveryNodeEndpoint(setting.displayName, this);
            node->setting = setting;
            nodes.append(node);
        }
        appendChildren(m_recentRoot, nodes);
    }
    // Reads numbered keys such as DiscoveryServer0 and DiscoveryServer1 up to the stored count or
    // the first gap: a count of 5 with only keys 0 to 2 present gives 3 URLs.
    auto urls = [&](const char* countKey, const char* key) {
        QStringList result;
        const int count = s.value(countKey).toInt();
        for (int i = 0; i < count; i++)
        {
            const QVariant url = s.value(QString("%1%2").arg(QLatin1String(key)).arg(i));
            if (!url.isValid())
                break;
            result << url.toString();
        }
        return result;
    };
    if (m_customRoot)
    {
        QList<QzenDiscoveryNode*> nodes;
        for (const QString& url : urls("NoOfDiscoveryServers", "DiscoveryServer"))
            nodes.append(new QzenDiscoveryNodeDiscovery(url, url, this));
        appendChildren(m_customRoot, nodes);
    }
    if (m_gdsRoot)
    {
        QList<QzenDiscoveryNode*> nodes;
        for (const QString& url : urls("NoOfGdsDiscoveries", "GdsDiscovery"))
            nodes.append(new QzenDiscoveryNodeGds(url, url, this));
        appendChildren(m_gdsRoot, nodes);
    }
    if (m_reverseRoot)
    {
        QList<QzenDiscoveryNode*> nodes;
        for (const QString& url : urls("NoOfReverseDiscoveries", "ReverseDiscovery"))
            nodes.append(new QzenDiscoveryNodeReverse(url, this));
        appendChildren(m_reverseRoot, nodes);
    }
    const QString localUrl = s.value("LocalDiscoveryUrl").toString();
    if (!localUrl.isEmpty() && m_localRoot)
        static_cast<QzenDiscoveryNodeDiscovery*>(m_localRoot)->url = localUrl;
    // "ServersOnNetwork" offers Edit URL as well: its URL is kept beside that of "Local".
    const QString onNetworkUrl = s.value("ServersOnNetworkUrl").toString();
    if (!onNetworkUrl.isEmpty() && m_serversOnNetworkRoot)
        static_cast<QzenDiscoveryNodeDiscovery*>(m_serversOnNetworkRoot)->url = onNetworkUrl;
}

namespace {

// Collects the keys a setting writes instead of writing them.
class RecordingSettings : public QzenSettingsCBInterface
{
public:
    // There is no settings object behind this class. The pointer is null and ignored by every
    // method, and the values go to the map alone.
    QSettings* createSettings() override { return nullptr; }
    void deleteSettings(QSettings*) override {}
    QVariant settingValue(QSettings*, const QString& key) override { return values.value(key); }
    void setSettingValue(QSettings*, const QString& key, const QVariant& value) override { values.insert(key, value); }
    QMap<QString, QVariant> values;
};

} // namespace

// Builds the key and value pairs that saveSettings compares and writes; the keys must match those
// loadSettings reads. A folder that is not shown adds no keys, so what is stored for it is left
// alone.
QMap<QString, QVariant> QzenDiscoveryModel::settingsValues() const
{
    RecordingSettings s;
    if (m_recentRoot)
    {
        s.values.insert("NoOfRecentServers", m_recentRoot->children.size());
        for (int i = 0; i < m_recentRoot->children.size(); i++)
        {
            if (auto endpoint = qobject_cast<QzenDiscoveryNodeEndpoint*>(m_recentRoot->children.at(i)))
                endpoint->setting.writeWithCallback(&s, nullptr, QString("RecentServer%1.").arg(i));
        }
    }
    if (m_customRoot)
    {
        // The placeholder at index 0 is not counted: with it and 2 servers the folder has 3
        // children, the count is 2 and the keys end in 0 and 1.
        s.values.insert("NoOfDiscoveryServers", m_customRoot->children.size() - 1);
        for (int i = 1; i < m_customRoot->children.size(); i++)
        {
            if (auto d = qobject_cast<QzenDiscoveryNodeDiscovery*>(m_customRoot->children.at(i)))
                s.values.insert(QString("DiscoveryServer%1").arg(i - 1), d->url);
        }
    }
    if (m_gdsRoot)
    {
        // Counts as it goes, because the placeholder and the certificate manager's entries stand
        // in the same list. With one manager entry and two added by the user, the keys end in 0
        // and 1 and the count is 2.
        int count = 0;
        for (QzenDiscoveryNode* child : m_gdsRoot->children)
        {
            auto gds = qobject_cast<QzenDiscoveryNodeGds*>(child);
            if (gds && !gds->fromCertificateManager)
                s.values.insert(QString("GdsDiscovery%1").arg(count++), gds->url);
        }
        s.values.insert("NoOfGdsDiscoveries", count);
    }
    if (m_reverseRoot)
    {
        s.values.insert("NoOfReverseDiscoveries", m_reverseRoot->children.size() - 1);
        for (int i = 1; i < m_reverseRoot->children.size(); i++)
        {
            if (auto r = qobject_cast<QzenDiscoveryNodeReverse*>(m_reverseRoot->children.at(i)))
            {
                // A listener that could not start holds no URL: the one the user gave is kept.
                const QString url = r->reverseUrl();
                s.values.insert(QString("ReverseDiscovery%1").arg(i - 1), url.isEmpty() ? r->text : url);
            }
        }
    }
    if (m_localRoot)
        s.values.insert("LocalDiscoveryUrl", static_cast<QzenDiscoveryNodeDiscovery*>(m_localRoot)->url);
    if (m_serversOnNetworkRoot)
        s.values.insert("ServersOnNetworkUrl", static_cast<QzenDiscoveryNodeDiscovery*>(m_serversOnNetworkRoot)->url);
    return s.values;
}

void QzenDiscoveryModel::saveSettings()
{
    // A look writes nothing; after a change every key is written, so that stored counts are true.
    const QMap<QString, QVariant> values = settingsValues();
    if (values == m_loadedValues)
        return;
    SettingsScope s(m_settingsCallback);
    // Keys of entries that were removed are not erased; the lower count keeps loadSettings from
    // reading them.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        s.setValue(it.key(), it.value());
    // The new state becomes the base for comparison, so a second call without changes writes
    // nothing.
    m_loadedValues = values;
}
