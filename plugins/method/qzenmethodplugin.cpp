/*
 * Tracks the selected Method node and its parent, and runs one modal call dialog at a time for
 * them or for ids that another plug-in passes in. Selecting a node stores the ids, a namespace
 * change rewrites them, and the menu action copies them into a dialog. For the menu path a worker
 * reads the names while the dialog is already running, and a second step puts them into the
 * window. The pointer to the open dialog doubles as the guard against a second one, so it is set
 * before the modal loop and cleared after it.
 */
#include "qzenmethodplugin.h"

#include "qzenmethoddialog.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenworker.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QAction>

#include <memory>

namespace {

QString hex(OpcUa_StatusCode code)
{
    // Pads to eight hexadecimal digits, so status 0 gives "00000000" and 0x80350000 gives
    // "80350000".
    return QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0'));
}

// What the title and description of the dialog are made of.
struct Names
{
    // The status is that of the whole read, while the codes and texts belong to the single
    // attributes, in the order of the ids. The count is kept apart because the arrays have three
    // places even when fewer results came back.
    UaStatus status;
    OpcUa_UInt32 count = 0;
    OpcUa_StatusCode codes[3] = {0, 0, 0};
    QString texts[3];
};

// ids: the method, its object, the method.
void showNames(QzenMethodDialog& dialog, const UaNodeId (&ids)[3], const Names& names, const QzenPluginLog& log)
{
    // The codes default to 0, which counts as Good, so a short answer has to be turned away here
    // before they are looked at.
    if (!names.status.isGood() || names.count != 3) {
        log.error(QzenMethodPlugin::tr("Read failed with status 0x%1").arg(hex(names.status.statusCode())));
        return;
    }
    // The title needs both names. When both reads failed, just the first failure is logged.
    if (OpcUa_IsGood(names.codes[0]) && OpcUa_IsGood(names.codes[1]))
        dialog.setWindowTitle(QStringLiteral("Call %1 on %2").arg(names.texts[0], names.texts[1]));
    else if (!OpcUa_IsGood(names.codes[0]))
        log.error(QzenMethodPlugin::tr("Read property DisplayName on node %1 returned status 0x%2")
                      .arg(Qzen::toQString(ids[0].fullText()), hex(names.codes[0])));
    else
        log.error(QzenMethodPlugin::tr("Read property DisplayName on node %1 returned status 0x%2")
                      .arg(Qzen::toQString(ids[1].fullText()), hex(names.codes[1])));
    // The description is judged apart from the title, so either can be set without the other.
    // Description is an optional attribute in OPC UA: BadAttributeIdInvalid means the node has
    // none and is not logged.
    if (OpcUa_IsGood(names.codes[2])) {
        if (!names.texts[2].isEmpty())
            dialog.setDescription(names.texts[2]);
    } else if (names.codes[2] != OpcUa_BadAttributeIdInvalid) {
        log.error(QzenMethodPlugin::tr("Read property Description on node %1 returned status 0x%2")
                      .arg(Qzen::toQString(ids[0].fullText()), hex(names.codes[2])));
    }
}

} // namespace

static void initResources()
{
    // This macro cannot be used inside a namespace, hence the separate function at global scope.
    Q_INIT_RESOURCE(qzenmethodplugin);
}

QzenMethodPlugin::QzenMethodPlugin() : m_log(tr("Method Plugin"))
{
}

QzenMethodPlugin::~QzenMethodPlugin() = default;

void QzenMethodPlugin::initialize(QzenApplicationInterface* app)
{
    initResources();
    setObjectName(QStringLiteral("QzenMethodPlugin"));
    m_app = app;
    m_serverId = 0xFFFFFFFFu;
    m_worker = std::make_unique<QzenWorker>(app);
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
    // The action is taken out of the application's menu before it is deleted, so that the
    // application does not keep a dangling pointer.
    if (m_app)
        m_app->removeAddressSpaceAction(m_callAction);
    delete m_callAction;
    m_callAction = nullptr;
    if (m_worker)
        m_worker->close();
}

void QzenMethodPlugin::serverRemoved(unsigned int projectServerId)
{
    // This worker is drained even when no dialog is open. The dialog has a worker of its own,
    // drained next, and just then is it rejected if it belongs to the server. Rejecting ends the
    // modal loop, and the method that opened the dialog does the clean-up.
    if (m_worker)
        m_worker->drain(projectServerId);
    if (!m_dialog)
        return;
    m_dialog->worker().drain(projectServerId);
    if (projectServerId == m_dialogServerId)
        m_dialog->reject();
}

bool QzenMethodPlugin::openMethodCall(quint32 projectServerId, const UaNodeId& objectId, const UaNodeId& methodId,
    const QString& title, const QString& description, QWidget* parent)
{
    // False means that no dialog was shown: not initialized, another dialog open, or no session.
    // True comes after the dialog has closed and says nothing about the outcome of a call.
    if (!m_app || m_dialog || !m_app->session(projectServerId))
        return false;
    // On the heap: the parent may go while the dialog runs and takes it along.
    QPointer<QzenMethodDialog> dialog = new QzenMethodDialog(projectServerId, objectId, methodId, m_app, parent);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    if (!description.isEmpty())
        dialog->setDescription(description);
    // Set before the modal loop, because serverRemoved() and further open requests can arrive
    // while it runs.
    m_dialog = dialog;
    m_dialogServerId = projectServerId;
    Qzen::exec(dialog);
    m_dialog = nullptr;
    // If the parent has already destroyed the dialog, the guarded pointer is null and the delete
    // does nothing.
    delete dialog.data();
    return true;
}

void QzenMethodPlugin::currentNodeChanged(unsigned int projectServerId, const UaNodeId& nodeId, int nodeClass,
    const UaNodeId& parentNodeId)
{
    // For other node classes the action is hidden and the ids of the last method stay stored.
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
    // The map leads from old to new namespace indexes: with 2 mapped to 3, a method in namespace 2
    // moves to 3. Both ids are looked up before either is changed, so they are never left half
    // converted.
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
    if (!m_app || m_dialog || !m_worker || !m_app->session(m_serverId))
        return;
    QzenMethodDialog dialog(m_serverId, m_objectId, m_methodId, m_app);
    m_dialog = &dialog;
    m_dialogServerId = m_serverId;

    // The names are read on the worker; the dialog takes them when they come. The selection may
    // move on meanwhile: the dialog's own server is kept for the log.
    const UaNodeId ids[3] = {m_methodId, m_objectId, m_methodId};
    const unsigned int serverId = m_serverId;
    // The outer function makes the service call and fills just the shared names; the function it
    // returns does the work on the dialog. The ids are captured as copies, so a new selection does
    // not alter a read under way.
    m_worker->post(&dialog, serverId,
        [this, ids, serverId, &dialog](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            UaReadValueIds toRead;
            toRead.allocate(3);
            const OpcUa_UInt32 attributes[3]
                = {QzenAttribute::DisplayName, QzenAttribute::DisplayName, QzenAttribute::Description};
            for (OpcUa_UInt32 i = 0; i < 3; ++i) {
                ids[i].copyOut(&toRead[i].NodeId);
                toRead[i].AttributeId = attributes[i];
            }
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            auto names = std::make_shared<Names>();
            names->status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
            names->count = values.length();
            // Bounded by both the arrays and the answer; places without a result keep their
            // defaults.
            for (OpcUa_UInt32 i = 0; i < 3 && i < values.length(); ++i) {
                names->codes[i] = values[i].StatusCode;
                names->texts[i] = Qzen::toQString(UaVariant(values[i].Value).displayText());
            }
            return [this, names, ids, serverId, &dialog]() {
                showNames(dialog, ids, *names, m_log.forServer(int(serverId)));
                emit dialogTitled();
            };
        });
    Qzen::exec(&dialog);
    m_dialog = nullptr;
}
