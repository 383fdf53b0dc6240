#include "qzenattributeplugin.h"

#include "constants.h"
#include "qzenattributemodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenjobpool.h>
#include <app/qzenpluginlog.h>
#include <app/qzensettingkeys.h>
#include <uabase/uaextensionobject.h>
#include <opcua_types.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmodeldelegate.h>

#include <QAction>
#include <QIcon>
#include <QCoreApplication>
#include <QDateTime>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMainWindow>
#include <QScrollBar>
#include <QSettings>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The width a typical value needs in the value column: a timestamp with the cell's margins.
int valueWidth(const QTreeView* view)
{
    const QFontMetrics metrics = view->fontMetrics();
    return metrics.horizontalAdvance(QDateTime::currentDateTime().toString(Qt::ISODateWithMs))
        + 4 * metrics.averageCharWidth();
}

// The dock's page asks for the width of an attribute's name beside a timestamp, so that the dock
// starts with both columns in view (a saved window layout still wins).
class AttributePage : public QWidget
{
public:
    explicit AttributePage(QTreeView* view) : m_view(view) { }

    QSize sizeHint() const override
    {
        const int name = m_view->fontMetrics().horizontalAdvance(QStringLiteral("MinimumSamplingInterval"));
        const int frame = 2 * m_view->frameWidth() + m_view->verticalScrollBar()->sizeHint().width();
        return {name + valueWidth(m_view) + frame, QWidget::sizeHint().height()};
    }

private:
    QTreeView* m_view;
};

// The name column as wide as its names, leaving the value column (the stretching last one) room
// for a timestamp when the view is shown.
void fitNameColumn(QTreeView* view)
{
    int width = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0);
    if (view->isVisible())
        width = qMin(width, view->viewport()->width() - valueWidth(view));
    view->setColumnWidth(0, qMax(width, view->header()->minimumSectionSize()));
}

const QString kSource = QStringLiteral("Attribute Plugin");

// The dock's tree; says whether an editor is open and calls back when the last one closed.
class AttributeView : public QTreeView
{
public:
    bool editing() const { return state() == QAbstractItemView::EditingState; }
    std::function<void()> editorClosed;

protected:
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        QTreeView::closeEditor(editor, hint);
        if (editorClosed && !editing())
            editorClosed();
    }
};

QString typedText(const UaNodeId& id)
{
    return QString::fromUtf8(id.fullText().utf8Text());
}

UaClientSdk::ServiceSettings serviceSettings(QzenApplicationInterface* app)
{
    UaClientSdk::ServiceSettings settings;
    settings.CallTimeout = OpcUa_UInt32(qzenCallTimeout(app));
    return settings;
}

// Reads every attribute of one node's class in one Read; the result reaches the model queued.
class ReadJob : public QzenJob
{
public:
    // Without a model only the class is read, for the plug-in to tell the others.
    ReadJob(QzenApplicationInterface* app, quint32 serverId, const UaNodeId& nodeId, int nodeClass,
        QzenAttributeModel* model, QzenAttributePlugin* plugin)
        : QzenJob(true), m_app(app), m_log(kSource, int(serverId)), m_serverId(serverId), m_nodeId(nodeId),
          m_nodeClass(nodeClass), m_model(model), m_clears(model ? model->clears() : 0),
          m_readMark(model ? model->readMark() : 0), m_plugin(plugin),
          m_classOnly(!model)
    {
    }

    void execute() override
    {
        UaClientSdk::UaSession* session = this->session();
        if (!session) {
            m_log.error(QObject::tr("Session not valid."));
            return;
        }
        UaClientSdk::ServiceSettings settings = serviceSettings(m_app);
        const double maxAge = m_app->setting(QLatin1String(QzenAttributePluginKey::MaxAge), 0.0).toDouble();
        if (m_nodeClass == 0)
            m_nodeClass = readNodeClass(session, settings);
        if (m_classOnly) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [plugin = m_plugin, serverId = m_serverId, nodeId = m_nodeId, nodeClass = m_nodeClass] {
                    if (plugin)
                        plugin->classLearned(serverId, nodeId, nodeClass);
                },
                Qt::QueuedConnection);
            return;
        }
        const QList<int> attributes = QzenAttributePlugin::attributesOf(m_nodeClass);
        UaReadValueIds toRead;
        if (OpcUa_IsBad(toRead.allocate(OpcUa_UInt32(attributes.size()))))
            return;
        for (int k = 0; k < attributes.size(); ++k) {
            m_nodeId.copyOut(&toRead[OpcUa_UInt32(k)].NodeId);
            toRead[OpcUa_UInt32(k)].AttributeId = OpcUa_UInt32(attributes[k]);
        }
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        const UaStatus status
            = session->read(settings, maxAge, OpcUa_TimestampsToReturn_Both, toRead, values, diagnostics);
        const QString statusText = m_app->statusCodeText(status.statusCode());
        if (status.isNotGood()) {
            m_log.error(
                QObject::tr("Read attributes of node '%1' failed [ret = %2].").arg(typedText(m_nodeId), statusText));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [plugin = m_plugin, serverId = m_serverId, nodeId = m_nodeId] {
                    if (plugin)
                        plugin->readFailed(serverId, nodeId);
                },
                Qt::QueuedConnection);
            return;
        }
        m_log.information(
            QObject::tr("Read attributes of node '%1' succeeded [ret = %2].").arg(typedText(m_nodeId), statusText));
        QList<UaDataValue> results;
        // The server's type cache goes with its node: not asked once the server was removed.
        const bool warm = !serverGone(m_app);
        for (OpcUa_UInt32 k = 0; k < values.length(); ++k) {
            results.append(UaDataValue(values[k]));
            if (!warm)
                continue;
            warmDefinitions(session, int(k) < attributes.size() ? attributes[int(k)] : 0, values[k].Value);
            warmNames(int(k) < attributes.size() ? attributes[int(k)] : 0, values[k].Value);
        }
        // Queued, not blocking: the GUI thread may be waiting for this worker (at clean-up). The model
        // is looked at on the GUI thread only: the main window may delete it while this job runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [model = m_model, plugin = m_plugin, clears = m_clears, mark = m_readMark, serverId = m_serverId,
                nodeId = m_nodeId, nodeClass = m_nodeClass, attributes, results] {
                // A read that ran while the session went shows nothing in the window emptied since.
                auto show = [=] {
                    if (model && model->clears() == clears)
                        model->setReadResult(serverId, nodeId, nodeClass, attributes, results, mark);
                };
                if (plugin)
                    plugin->readEnded(show);
                else
                    show();
                if (plugin)
                    plugin->classLearned(serverId, nodeId, nodeClass);
            },
            Qt::QueuedConnection);
    }

private:
    // The names the model shows for the DataType and for role ids may be read from the server when
    // first asked for; they are asked for here, on the worker.
    void warmNames(int attributeId, const OpcUa_Variant& value) const
    {
        if (attributeId == int(QzenAttribute::DataType) && value.Datatype == OpcUaType_NodeId
            && value.ArrayType == OpcUa_VariantArrayType_Scalar && value.Value.NodeId)
            m_app->nodeDisplayName(m_serverId, UaNodeId(*value.Value.NodeId), false);
        if ((attributeId != int(QzenAttribute::RolePermissions)
                && attributeId != int(QzenAttribute::UserRolePermissions))
            || value.Datatype != OpcUaType_ExtensionObject || value.ArrayType != OpcUa_VariantArrayType_Array
            || !value.Value.Array.Value.ExtensionObjectArray)
            return;
        for (OpcUa_Int32 i = 0; i < value.Value.Array.Length; ++i) {
            const OpcUa_ExtensionObject& object = value.Value.Array.Value.ExtensionObjectArray[i];
            if (object.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject
                || !object.Body.EncodeableObject.Object
                || object.Body.EncodeableObject.Type != &OpcUa_RolePermissionType_EncodeableType)
                continue;
            const UaNodeId role(
                static_cast<const OpcUa_RolePermissionType*>(object.Body.EncodeableObject.Object)->RoleId);
            if (role.nsIndex() != 0 || role.identifierKind() != OpcUa_IdentifierType_Numeric)
                m_app->nodeDisplayName(m_serverId, role, false);
        }
    }

    // Definitions may have to be read from the server when first asked for; they are asked for
    // here, on the worker, so that the model's lookups on the GUI thread find them known.
    void warmDefinitions(UaClientSdk::UaSession* session, int attributeId, const OpcUa_Variant& value) const
    {
        // A share of the cache, not the server node: the node may go while this job runs.
        const std::shared_ptr<QzenTypeCacheInterface> cache = m_app->typeCacheShare(m_serverId);
        UaDataTypeDictionary* types = cache ? static_cast<UaDataTypeDictionary*>(cache.get()) : session;
        if (attributeId == int(QzenAttribute::DataType) && value.Datatype == OpcUaType_NodeId
            && value.ArrayType == OpcUa_VariantArrayType_Scalar && value.Value.NodeId) {
            const UaNodeId dataType(*value.Value.NodeId);
            QzenTypeCacheInterface::readAhead(types, dataType);
        }
        // A Value whose data type does not tell (BaseDataType) may still hold node ids.
        if (attributeId == int(QzenAttribute::Value)
            && (value.Datatype == OpcUaType_NodeId || value.Datatype == OpcUaType_ExpandedNodeId))
            QzenTypeCacheInterface::readAhead(types, UaNodeId(OpcUa_UInt32(value.Datatype), 0));
        if (value.Datatype != OpcUaType_ExtensionObject
            || (value.ArrayType != OpcUa_VariantArrayType_Scalar && value.ArrayType != OpcUa_VariantArrayType_Array))
            return;
        const OpcUa_ExtensionObject* objects = value.ArrayType == OpcUa_VariantArrayType_Scalar
            ? value.Value.ExtensionObject
            : value.Value.Array.Value.ExtensionObjectArray;
        const OpcUa_Int32 count = value.ArrayType == OpcUa_VariantArrayType_Scalar ? 1 : value.Value.Array.Length;
        QList<UaNodeId> seen;
        for (OpcUa_Int32 i = 0; objects && i < count && seen.size() < 64; ++i) {
            // A body the stack decoded is shown through its binary form: its encoding id is looked up.
            UaExtensionObjectValue binary(objects[i]);
            if (objects[i].Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject
                && !binary.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isGood())
                continue;
            const OpcUa_ExtensionObject& raw = *static_cast<const OpcUa_ExtensionObject*>(binary);
            if (raw.Encoding != OpcUa_ExtensionObjectEncoding_Binary)
                continue;
            const UaNodeId typeId(raw.TypeId.NodeId);
            if (seen.contains(typeId))
                continue;
            seen.append(typeId);
            QzenTypeCacheInterface::readAhead(types, typeId);
        }
    }

    QzenApplicationInterface* m_app;
    QzenPluginLog m_log;
    quint32 m_serverId;
    UaNodeId m_nodeId;
    // A node named by hand comes without its class: asked for before the attributes it decides.
    int readNodeClass(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings)
    {
        UaReadValueIds ids;
        if (OpcUa_IsBad(ids.allocate(1)))
            return 0;
        m_nodeId.copyOut(&ids[0].NodeId);
        ids[0].AttributeId = QzenAttribute::NodeClass;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1 || OpcUa_IsBad(values[0].StatusCode) || values[0].Value.Datatype != OpcUaType_Int32)
            return 0;
        const int nodeClass = values[0].Value.Value.Int32;
        return nodeClass > 0 && nodeClass <= 128 ? nodeClass : 0;
    }

    int m_nodeClass;
    QPointer<QzenAttributeModel> m_model;
    quint64 m_clears;
    qint64 m_readMark;
    QPointer<QzenAttributePlugin> m_plugin;
    bool m_classOnly;
};

// Writes one attribute of a node, logs the outcome and asks for a new read of the node.
class WriteJob : public QzenJob
{
public:
    WriteJob(QzenApplicationInterface* app, quint32 serverId, const UaNodeId& nodeId, int nodeClass, int attributeId,
        const UaVariant& value, QzenAttributePlugin* plugin)
        : QzenJob(true), m_app(app), m_log(kSource, int(serverId)), m_serverId(serverId), m_nodeId(nodeId),
          m_nodeClass(nodeClass), m_attributeId(attributeId), m_value(value), m_plugin(plugin)
    {
    }

    // A write that never ran (the application ended, the server went, or the queue overflowed
    // behind a write the server did not answer) says so.
    ~WriteJob() override
    {
        if (!m_ended)
            tellEnd(false);
        if (!m_started)
            m_log.error(QObject::tr("Write of value '%1' to attribute %2 of node '%3' was not sent.")
                            .arg(QString::fromUtf8(m_value.displayText().utf8Text()),
                                QzenAttributeModel::attributeName(m_attributeId), typedText(m_nodeId)));
    }

    void execute() override
    {
        m_started = true;
        UaClientSdk::UaSession* session = this->session();
        if (!session) {
            m_log.error(QObject::tr("Session not valid."));
            return;
        }
        UaClientSdk::ServiceSettings settings = serviceSettings(m_app);
        UaWriteValues toWrite;
        if (OpcUa_IsBad(toWrite.allocate(1)))
            return;
        m_nodeId.copyOut(&toWrite[0].NodeId);
        toWrite[0].AttributeId = OpcUa_UInt32(m_attributeId);
        m_value.copyOut(&toWrite[0].Value.Value);
        UaStatusCodeArray results;
        UaDiagnosticInfos diagnostics;
        const UaStatus status = session->write(settings, toWrite, results, diagnostics);
        if (status.isNotGood() || results.length() != 1) {
            const OpcUa_StatusCode code = status.isNotGood() ? status.statusCode() : OpcUa_BadUnexpectedError;
            m_log.error(QObject::tr("Write failed [ret = %1].")
                            .arg(QString::fromUtf8(UaStatusCode::displayText(code).utf8Text())));
            return;
        }
        const OpcUa_StatusCode result = results[0];
        const QString resultText = QString::fromUtf8(UaStatusCode::displayText(result).utf8Text());
        if (OpcUa_IsGood(result))
            m_log.information(
                QObject::tr("Write to node '%1' succeeded [ret = %2].").arg(typedText(m_nodeId), resultText));
        else
            m_log.error(QObject::tr("Write to node '%1' failed [ret = %2].").arg(typedText(m_nodeId), resultText));
        tellEnd(true);
    }

private:
    // Every write ends once, with a new read of its node when it was answered.
    void tellEnd(bool reread)
    {
        m_ended = true;
        if (!QCoreApplication::instance())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [plugin = m_plugin, serverId = m_serverId, nodeId = m_nodeId, nodeClass = m_nodeClass, reread] {
                if (plugin)
                    plugin->writeEnded(serverId, nodeId, nodeClass, reread);
            },
            Qt::QueuedConnection);
    }

    QzenApplicationInterface* m_app;
    QzenPluginLog m_log;
    quint32 m_serverId;
    UaNodeId m_nodeId;
    int m_nodeClass;
    int m_attributeId;
    UaVariant m_value;
    QPointer<QzenAttributePlugin> m_plugin;
    bool m_started = false;
    bool m_ended = false;
};

} // namespace

static void initAttributeResources()
{
    Q_INIT_RESOURCE(attributes); // resources of a static library are linked only when named
}

// The On/Off action shows whether the window follows the selection.
static QIcon onOffIcon(bool on)
{
    return QIcon(on ? QStringLiteral(":/images/on.png") : QStringLiteral(":/images/off.png"));
}

QzenAttributePlugin::QzenAttributePlugin() = default;

QzenAttributePlugin::~QzenAttributePlugin()
{
    cleanup();
}

QList<int> QzenAttributePlugin::attributesOf(int nodeClass)
{
    using namespace QzenAttribute;
    QList<int> ids{NodeId, NodeClass, BrowseName, DisplayName, Description};
    switch (nodeClass) {
    case OpcUa_NodeClass_Object:
        ids << EventNotifier;
        break;
    case OpcUa_NodeClass_Variable:
        ids << Value << DataType << ValueRank << ArrayDimensions << AccessLevel << UserAccessLevel << AccessLevelEx
            << MinimumSamplingInterval << Historizing;
        break;
    case OpcUa_NodeClass_Method:
        ids << Executable << UserExecutable;
        break;
    case OpcUa_NodeClass_ObjectType:
        ids << IsAbstract;
        break;
    case OpcUa_NodeClass_VariableType:
        ids << Value << DataType << ValueRank << ArrayDimensions << IsAbstract;
        break;
    case OpcUa_NodeClass_ReferenceType:
        ids << IsAbstract << Symmetric << InverseName;
        break;
    case OpcUa_NodeClass_DataType:
        ids << IsAbstract << DataTypeDefinition;
        break;
    case OpcUa_NodeClass_View:
        ids << ContainsNoLoops << EventNotifier;
        break;
    default:
        break;
    }
    ids << WriteMask << UserWriteMask << RolePermissions << UserRolePermissions << AccessRestrictions;
    return ids;
}

QString QzenAttributePlugin::name() const
{
    return tr("Attribute Plugin");
}

void QzenAttributePlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    const QString maxAge = QLatin1String(QzenAttributePluginKey::MaxAge);
    m_app->setSetting(maxAge, m_app->setting(maxAge, 0.0).toDouble());
    // One worker and one waiting read: a newer selection replaces a read not yet started.
    m_readPool = new QzenJobPool(1, 1, m_app);
    // Room for 64 waiting writes; one that is dropped unsent (the oldest, on overflow) is logged.
    m_writePool = new QzenJobPool(1, 64, m_app);
    m_model = new QzenAttributeModel(m_app);

    QMainWindow* window = m_app->mainWindow();
    m_dock = new QDockWidget(tr("Attributes"), window);
    m_dock->setObjectName(QStringLiteral("Attributes Dock Widget"));
    m_model->setParent(m_dock);

    initAttributeResources();
    m_onOff = new QAction(onOffIcon(true), tr("On/Off"), m_dock);
    m_onOff->setCheckable(true);
    m_onOff->setChecked(true);
    m_refresh = new QAction(QIcon(QStringLiteral(":/images/refresh.png")), tr("Refresh"), m_dock);
    m_expandAll = new QAction(QIcon(QStringLiteral(":/images/expandall.png")), tr("Expand All"), this);
    m_showInAddressSpace = new QAction(QIcon(QStringLiteral(":/images/target.png")), tr("Show in Address Space"), this);
    m_setCustomNodeId = new QAction(QIcon(QStringLiteral(":/images/addtab.png")), tr("Set Custom NodeId"), this);

    auto* view = new AttributeView;
    // The result of a read that ended while an editor was open waits for it (after its commit).
    view->editorClosed = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!m_heldResult || (m_view && static_cast<AttributeView*>(m_view)->editing()))
                    return;
                const std::function<void()> show = std::move(m_heldResult);
                m_heldResult = nullptr;
                show();
            },
            Qt::QueuedConnection);
    };
    m_view = view;
    m_view->setModel(m_model);
    m_view->setRootIsDecorated(true);
    m_view->setAlternatingRowColors(true);
    m_view->setWhatsThis(tr("<b>Attributes</b><br>This window shows the attributes of the selected node. You can "
                            "change the selection in the address space window."));
    m_view->setItemDelegateForColumn(1, new QzenModelDelegate(m_view));

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    for (QAction* action : {m_refresh, m_onOff, m_expandAll, m_showInAddressSpace}) {
        auto* button = new QToolButton;
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        tools->addWidget(button);
    }
    tools->addStretch();
    auto* custom = new QToolButton;
    custom->setDefaultAction(m_setCustomNodeId);
    custom->setAutoRaise(true);
    tools->addWidget(custom);
    auto* container = new AttributePage(m_view);
    auto* layout = new QVBoxLayout(container);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(tools);
    layout->addWidget(m_view);
    m_dock->setWidget(container);
    if (window)
        window->addDockWidget(Qt::RightDockWidgetArea, m_dock);

    connect(m_model, &QAbstractItemModel::modelReset, this, &QzenAttributePlugin::sltModelReset);
    connect(m_model, &QzenAttributeModel::writeRequested, this, &QzenAttributePlugin::sltWriteRequested);
    connect(m_onOff, &QAction::toggled, this, &QzenAttributePlugin::sltOnOffToggled);
    connect(m_refresh, &QAction::triggered, this, &QzenAttributePlugin::sltRefreshTriggered);
    connect(m_expandAll, &QAction::triggered, this, &QzenAttributePlugin::sltExpandAllTriggered);
    connect(m_showInAddressSpace, &QAction::triggered, this, &QzenAttributePlugin::sltShowInAddressSpaceTriggered);
    connect(m_setCustomNodeId, &QAction::triggered, this, &QzenAttributePlugin::sltSetCustomNodeIdTriggered);
}

void QzenAttributePlugin::cleanup()
{
    // The pools wait for a running job, at most the call time-out; the jobs hand results back
    // queued, so nothing waits for us. A job still running then ends on its own with its session.
    delete m_readPool;
    m_readPool = nullptr;
    delete m_writePool;
    m_writePool = nullptr;
    delete m_dock;
    m_heldResult = nullptr;
    m_model = nullptr;
    m_view = nullptr;
}

void QzenAttributePlugin::queueRead()
{
    queueRead(m_serverId, m_nodeId, m_nodeClass);
}

void QzenAttributePlugin::queueRead(qint64 serverId, const UaNodeId& nodeId, int nodeClass)
{
    if (!m_readPool || !m_model || serverId < 0)
        return;
    m_shownServerId = serverId;
    m_shownNodeId = nodeId;
    auto* job = new ReadJob(m_app, quint32(serverId), nodeId, nodeClass, m_model, this);
    job->useSession(m_app, quint32(serverId));
    m_readPool->addJob(job);
}

void QzenAttributePlugin::currentNodeChanged(
    unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass, const UaNodeId&)
{
    // Our own word on the node just read: it is stored already and needs no new read.
    if (m_tellingClass)
        return;
    m_classToTell = false;
    m_serverId = projectServerId;
    m_nodeId = nodeId;
    m_nodeClass = nodeClass;
    if (m_onOff && m_onOff->isChecked())
        queueRead();
}

void QzenAttributePlugin::readEnded(const std::function<void()>& show)
{
    if (m_view && static_cast<AttributeView*>(m_view)->editing()) {
        m_heldResult = show;
        return;
    }
    m_heldResult = nullptr;
    show();
}

void QzenAttributePlugin::readFailed(unsigned int projectServerId, const UaNodeId& nodeId)
{
    // The window keeps the node it showed: a write of that node is read back again. A newer read
    // on its way keeps its node.
    if (qint64(projectServerId) != m_shownServerId || !(nodeId == m_shownNodeId) || !m_model
        || m_model->rowCount() == 0)
        return;
    m_shownServerId = m_model->serverId();
    m_shownNodeId = m_model->nodeId();
}

void QzenAttributePlugin::writeEnded(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass, bool reread)
{
    if (m_model)
        m_model->writeEnded();
    if (!reread)
        return;
    // The node the window shows is read again, also while it is switched off and the selection
    // moved on. A write of a node the window has left behind reads nothing: it stays with the newer one.
    if (qint64(projectServerId) == m_shownServerId && nodeId == m_shownNodeId)
        queueRead(projectServerId, nodeId, nodeClass);
}

void QzenAttributePlugin::forgetServer(unsigned int projectServerId)
{
    if (qint64(projectServerId) == m_serverId)
        m_serverId = -1;
    if (qint64(projectServerId) == m_shownServerId) {
        m_shownServerId = -1;
        if (m_model)
            m_model->clear();
    }
}

void QzenAttributePlugin::sessionStatusChanged(
    unsigned int projectServerId, QzenConnectionStatus status, const NamespaceMap&)
{
    if (status == QzenConnected || status == QzenNewSessionCreated)
        return;
    forgetServer(projectServerId);
}

void QzenAttributePlugin::serverRemoved(unsigned int projectServerId)
{
    // The pools stay. The server's waiting jobs go and a running one is waited for (bounded): it
    // asks the application about the server. One that outlasts the wait keeps its session.
    if (m_readPool)
        m_readPool->drain(projectServerId);
    if (m_writePool)
        m_writePool->drain(projectServerId);
    forgetServer(projectServerId);
}

void QzenAttributePlugin::saveProject(QSettings* settings)
{
    if (m_onOff)
        settings->setValue(QStringLiteral("Act_OnOff_Checked"), m_onOff->isChecked());
}

void QzenAttributePlugin::loadProject(QSettings* settings, const QMap<int, int>&)
{
    const QVariant checked = settings->value(QStringLiteral("Act_OnOff_Checked"), true);
    if (m_onOff && checked.isValid())
        m_onOff->setChecked(checked.toBool());
}

void QzenAttributePlugin::sltModelReset()
{
    m_view->expandToDepth(0);
    fitNameColumn(m_view);
}

void QzenAttributePlugin::sltOnOffToggled(bool checked)
{
    m_onOff->setIcon(onOffIcon(checked));
    if (checked)
        sltRefreshTriggered();
    m_app->setProjectModified();
}

void QzenAttributePlugin::sltRefreshTriggered()
{
    queueRead();
}

void QzenAttributePlugin::sltExpandAllTriggered()
{
    m_view->expandAll();
    fitNameColumn(m_view);
}

void QzenAttributePlugin::sltShowInAddressSpaceTriggered()
{
    // The node the tree shows; with nothing shown, the current one.
    if (m_shownServerId >= 0 && !m_shownNodeId.isNullId())
        m_app->selectNode(quint32(m_shownServerId), m_shownNodeId);
    else if (m_serverId >= 0 && !m_nodeId.isNullId())
        m_app->selectNode(quint32(m_serverId), m_nodeId);
}

void QzenAttributePlugin::sltSetCustomNodeIdTriggered()
{
    unsigned int serverId = m_serverId >= 0 ? unsigned(m_serverId) : 0;
    UaNodeId nodeId = m_nodeId;
    if (!m_app->askCustomNodeId(tr("Set Custom NodeId"), &serverId, &nodeId))
        return;
    // The class is read on the worker (with the attributes when the window is on); the other
    // windows hear of the node again once it is known.
    m_app->notifyCurrentNodeChanged(serverId, nodeId, 0);
    if (qint64(serverId) != m_serverId || !(nodeId == m_nodeId) || !m_readPool)
        return;
    m_classToTell = true;
    if (m_onOff && m_onOff->isChecked())
        return;
    auto* job = new ReadJob(m_app, serverId, nodeId, 0, nullptr, this);
    job->useSession(m_app, serverId);
    m_readPool->addJob(job);
}

void QzenAttributePlugin::classLearned(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass)
{
    if (!m_classToTell || nodeClass == 0 || qint64(projectServerId) != m_serverId || !(nodeId == m_nodeId))
        return;
    m_classToTell = false;
    m_nodeClass = nodeClass;
    m_tellingClass = true;
    m_app->notifyCurrentNodeChanged(projectServerId, nodeId, nodeClass);
    m_tellingClass = false;
}

void QzenAttributePlugin::sltWriteRequested(
    quint32 serverId, const UaNodeId& nodeId, int nodeClass, int attributeId, const UaVariant& value)
{
    if (!m_writePool) {
        if (m_model)
            m_model->writeEnded();
        return;
    }
    auto* job = new WriteJob(m_app, serverId, nodeId, nodeClass, attributeId, value, this);
    job->useSession(m_app, serverId);
    m_writePool->addJob(job);
}
