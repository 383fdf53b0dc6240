#include "qzenmethodplugin.h"

#include "qzenmethoddialog.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenthreadentry.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QAction>
#include <QThread>

#include <memory>

namespace {

QzenMethodPlugin* g_plugin = nullptr;

QString hex(OpcUa_StatusCode code)
{
    return QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0'));
}

bool isGood(OpcUa_StatusCode code)
{
    return (code & 0xC0000000u) == 0;
}

// What the title and description of the dialog are made of.
struct Names
{
    UaStatus status;
    OpcUa_UInt32 count = 0;
    OpcUa_StatusCode codes[3] = {0, 0, 0};
    QString texts[3];
};

} // namespace

static void initResources()
{
    Q_INIT_RESOURCE(qzenmethodplugin);
}

QzenMethodPlugin::QzenMethodPlugin() = default;

QzenMethodPlugin::~QzenMethodPlugin()
{
    if (g_plugin == this)
        g_plugin = nullptr;
}

void QzenMethodPlugin::initialize(QzenApplicationInterface* app)
{
    initResources();
    setObjectName(QStringLiteral("QzenMethodPlugin"));
    m_app = app;
    m_serverId = 0xFFFFFFFFu;
    g_plugin = this;
    m_callAction = new QAction(QIcon(QStringLiteral(":/qzenmethodplugin/images/method.png")), tr("Call..."), this);
    connect(m_callAction, &QAction::triggered, this, &QzenMethodPlugin::sltMethodCall);
    m_app->addAddressSpaceAction(m_callAction);
}

QString QzenMethodPlugin::name() const
{
    return tr("Method Plugin");
}

void QzenMethodPlugin::cleanup()
{
    if (m_app)
        m_app->removeAddressSpaceAction(m_callAction);
    delete m_callAction;
    m_callAction = nullptr;
}

void QzenMethodPlugin::log(int level, const QString& text)
{
    if (m_app)
        m_app->log(level, text, int(m_serverId), tr("Method Plugin"));
}

void QzenMethodPlugin::currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
    const UaNodeId& parentNodeId)
{
    if (nodeClass != OpcUa_NodeClass_Method) {
        m_callAction->setVisible(false);
        return;
    }
    m_callAction->setVisible(true);
    m_serverId = projectServerId;
    m_methodId = nodeId;
    m_objectId = parentNodeId;
}

void QzenMethodPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
    const NamespaceMap& namespaces)
{
    if (projectServerId != m_serverId || status != QzenConnectionStatus(2) || namespaces.isEmpty())
        return;
    const auto method = namespaces.constFind(m_methodId.nsIndex());
    const auto object = namespaces.constFind(m_objectId.nsIndex());
    if (method == namespaces.constEnd() || object == namespaces.constEnd()) {
        m_callAction->setVisible(false);
        return;
    }
    m_methodId.changeNamespaceIndex(method.value());
    m_objectId.changeNamespaceIndex(object.value());
}

void QzenMethodPlugin::sltMethodCall()
{
    if (!m_app || m_dialog)
        return;
    UaClientSdk::UaSession* session = m_app->session(m_serverId);
    if (!session)
        return;
    QzenMethodDialog dialog(m_serverId, m_objectId, m_methodId, m_app,
        [](int level, const QString& text, quint32 serverId) {
            if (g_plugin && g_plugin->m_app)
                g_plugin->m_app->log(level, text, int(serverId), QzenMethodPlugin::tr("Method Plugin"));
        });
    m_dialog = &dialog;

    // The names are read on a worker; the dialog takes them when they come.
    auto names = std::make_shared<Names>();
    bool ok = false;
    const int timeout = m_app->setting(QStringLiteral("General.CallTimeout")).toInt(&ok);
    const UaNodeId ids[3] = {m_methodId, m_objectId, m_methodId};
    std::unique_ptr<QThread> reader(QThread::create(Qzen::guarded(QStringLiteral("Method"), [session, names, ids, timeout, ok]() {
        UaClientSdk::ServiceSettings settings;
        settings.CallTimeout = ok && timeout > 0 ? OpcUa_UInt32(timeout) : 10000u;
        UaReadValueIds toRead;
        toRead.allocate(3);
        const OpcUa_UInt32 attributes[3] = {4, 4, 5};  // DisplayName, DisplayName, Description
        for (OpcUa_UInt32 i = 0; i < 3; ++i) {
            ids[i].copyOut(&toRead[i].NodeId);
            toRead[i].AttributeId = attributes[i];
        }
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        names->status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
        names->count = values.length();
        for (OpcUa_UInt32 i = 0; i < 3 && i < values.length(); ++i) {
            names->codes[i] = values[i].StatusCode;
            names->texts[i] = Qzen::toQString(UaVariant(values[i].Value).displayText());
        }
    })));
    connect(reader.get(), &QThread::finished, &dialog, [this, names, &dialog]() {
        if (isGood(names->status.statusCode()) && names->count == 3) {
            if (isGood(names->codes[0]) && isGood(names->codes[1]))
                dialog.setWindowTitle(QStringLiteral("Call %1 on %2").arg(names->texts[0], names->texts[1]));
            else if (!isGood(names->codes[0]))
                log(100, tr("Read property DisplayName on node %1 returned status 0x%2")
                             .arg(Qzen::toQString(m_methodId.fullText()), hex(names->codes[0])));
            else
                log(100, tr("Read property DisplayName on node %1 returned status 0x%2")
                             .arg(Qzen::toQString(m_objectId.fullText()), hex(names->codes[1])));
            if (isGood(names->codes[2])) {
                if (!names->texts[2].isEmpty())
                    dialog.setDescription(names->texts[2]);
            }
            else if (names->codes[2] != OpcUa_BadAttributeIdInvalid)
                log(100, tr("Read property Description on node %1 returned status 0x%2")
                             .arg(Qzen::toQString(m_methodId.fullText()), hex(names->codes[2])));
        } else {
            log(100, tr("Read failed with status 0x%1").arg(hex(names->status.statusCode())));
        }
        emit dialogTitled();
    });
    reader->start();
    Qzen::exec(&dialog);
    reader->wait();
    m_dialog = nullptr;
}
