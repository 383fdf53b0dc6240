/*
 * Turns the choices made in the add dialogs into the argument lists of the gateway's add methods,
 * for UA servers and for the four classic kinds. For UA servers the list read also looks up the
 * declared input arguments of AddServerEx, and readExtendedForm() derives from their number
 * whether the 12-argument form applies. A dialog's signal leads to sltAddServer(), which hands
 * queueAdd() a function that yields the arguments on the worker. That function holds copies of its
 * values and touches no widget, since the dialog may be gone by then.
 */
#include "qzenuaserverswidget.h"

#include "qzenaddserverdialogs.h"
#include "qzendeviceslog.h"

#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

using namespace QzenServers;

namespace {

QString text(const OpcUa_String& value)
{
    return QString::fromUtf8(UaString(value).utf8Text());
}

UaVariant string(const QString& value)
{
    return UaVariant(toUa(value));
}

} // namespace

// ---- UA servers ----

QzenUaServersWidget::QzenUaServersWidget(QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenServersListWidget(application, parent, worker)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("UaServersWidget"));
}

QStringList QzenUaServersWidget::lookupDetails() const
{
    return {tr("for AddServerEx"), tr("for RemoveServer"), tr("for AddServerEx/InputArguments")};
}

// This path follows the add and remove paths in the translation, so its target has index 2;
// readExtendedForm() and the third text of lookupDetails() rely on that position.
QVector<Path> QzenUaServersWidget::extraMethodPaths(quint16 diIndex) const
{
    Path inputs = setPath("MethodSet", diIndex, QStringLiteral("AddServerEx"), 1);
    inputs.append({QStringLiteral("InputArguments"), 0, 46});
    return {inputs};
}

QzenServersListWidget::MethodsHook QzenUaServersWidget::methodsHook() const
{
    // A static function, so the work item that carries it holds no pointer to the page.
    return &QzenUaServersWidget::readExtendedForm;
}

bool QzenUaServersWidget::readExtendedForm(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings,
                                           const Translation& translation, quint32 serverId, const UaNodeId& folder)
{
    // If one of the three paths did not resolve, the read still goes out with a null node id, and
    // the failure is logged through the status checks below.
    const bool resolved = OpcUa_IsGood(translation.status) && translation.resolved(0) && translation.resolved(1)
        && translation.resolved(2);
    UaReadValueIds ids;
    ids.allocate(1);
    (resolved ? translation.targets.at(2) : UaNodeId()).copyOut(&ids[0].NodeId);
    ids[0].AttributeId = QzenAttribute::Value;
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const quint32 status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).statusCode();
    // A good service result with any number of values other than one counts as a failure too and
    // is logged as BadUnexpectedError, because values[0] is used next.
    if (!OpcUa_IsGood(status) || values.length() != 1) {
        logDevicesServiceError(QStringLiteral("Read"), OpcUa_IsGood(status) ? quint32(OpcUa_BadUnexpectedError) : status,
                               serverId, folder);
        return false;
    }
    if (!OpcUa_IsGood(values[0].StatusCode)) {
        logDevicesServiceError(QStringLiteral("Read"), values[0].StatusCode, serverId, folder,
                               tr("for AddServerEx/InputArguments"));
        return false;
    }
    // The value is an array with one element per declared argument: 12 elements give true, 9 give
    // false. Index 11, the certificate, is the last one addServerArguments() fills.
    return UaVariant(values[0].Value).arrayElementCount() > 11;
}

QVector<UaVariant> QzenUaServersWidget::addServerArguments(const QzenDiscoverySetting& setting,
                                                           int namespacePrefixOption, bool extended)
{
    QVector<UaVariant> arguments(extended ? 12 : 9);
    const OpcUa_EndpointDescription& endpoint = setting.endpoint();
    arguments[0] = string(setting.displayName);
    arguments[1] = string(text(endpoint.EndpointUrl));
    const int policy = securityPolicyIndex(text(endpoint.SecurityPolicyUri));
    if (policy >= 0)
        arguments[2] = UaVariant(OpcUa_Int32(policy));
    // The endpoint counts its modes from 1, the gateway from 0: SignAndEncrypt, 3 in the endpoint,
    // is sent as 2. Mode 0 (invalid) leaves the argument null.
    const int mode = int(endpoint.SecurityMode);
    if (mode >= 1 && mode <= 3)
        arguments[3] = UaVariant(OpcUa_Int32(mode - 1));
    if (setting.userTokenType <= 1)
        arguments[4] = UaVariant(OpcUa_Int32(setting.userTokenType));
    // User name and password are sent with token type 1 alone; otherwise both stay null, even if
    // the setting still holds texts.
    if (setting.userTokenType == 1) {
        arguments[5] = string(setting.userName);
        arguments[6] = string(setting.password);
    }
    arguments[7] = UaVariant(OpcUa_Int32(namespacePrefixOption));
    arguments[8] = UaVariant(OpcUa_UInt32(0));
    if (extended) {
        arguments[9] = UaVariant(bool(setting.reverseConnect));
        arguments[10] = string(setting.clientEndpointUrl);
        UaByteString certificate(endpoint.ServerCertificate);
        arguments[11].assignByteString(certificate);
    }
    return arguments;
}

void QzenUaServersWidget::sltOpenAddServerDialog()
{
    QzenAddUaServerDialog dialog(m_application, this);
    // The flag comes from the last list read shown, so the reverse connect choice stays
    // unavailable until a read has found the extended form.
    dialog.setReverseConnectAvailable(m_extendedAdd);
    connect(&dialog, &QzenAddUaServerDialog::sigAddServer, this, &QzenUaServersWidget::sltAddServer);
    Qzen::exec(&dialog);
}

void QzenUaServersWidget::sltAddServer(const QzenDiscoverySetting& setting, int namespacePrefixOption)
{
    // The form of the arguments is chosen on the worker, after the method lookup.
    queueAdd([setting, namespacePrefixOption](bool extended) {
        return addServerArguments(setting, namespacePrefixOption, extended);
    });
}

// ---- COM and XML-DA servers ----

QzenComServersWidget::QzenComServersWidget(int kind, QzenApplicationInterface* application, QWidget* parent,
                                           QzenWorker* worker)
    : QzenServersListWidget(application, parent, worker), m_kind(kind)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("ComServersWidget"));
    resize(548, 628);
}

quint32 QzenComServersWidget::serverType(int kind)
{
    // The numbers are those the header documents for each kind; a kind outside 1 to 4 gives 0.
    switch (kind) {
    case 1: return 1006;
    case 2: return 1012;
    case 3: return 1020;
    case 4: return 1010;
    default: return 0;
    }
}

QString QzenComServersWidget::settingsGroup() const
{
    switch (m_kind) {
    case 1: return QStringLiteral("ComDaServersWidget");
    case 2: return QStringLiteral("ComAeServersWidget");
    case 3: return QStringLiteral("ComHdaServersWidget");
    case 4: return QStringLiteral("XmlDaServersWidget");
    default: return QString();
    }
}

QStringList QzenComServersWidget::lookupDetails() const
{
    // The order is add, then remove. The empty first text means that a failed AddServer path has
    // no detail to log.
    return {QString(), tr("for RemoveServer")};
}

QVector<UaVariant> QzenComServersWidget::addServerArguments(int kind, const QzenDiscoverySetting& setting)
{
    const OpcUa_EndpointDescription& endpoint = setting.endpoint();
    // XML-DA has no ProgId, so its list has two entries. For the COM kinds the discovery result
    // carries the ProgId in the application name and the host name in the endpoint URL.
    if (kind == 4)
        return {string(setting.displayName), string(text(endpoint.EndpointUrl))};
    return {string(setting.displayName), string(text(endpoint.Server.ApplicationName.Text)),
            string(text(endpoint.EndpointUrl))};
}

void QzenComServersWidget::sltOpenAddServerDialog()
{
    QzenAddComServerDialog dialog(m_kind, m_application, this);
    connect(&dialog, &QzenAddComServerDialog::sigAddServer, this, &QzenComServersWidget::sltAddServer);
    Qzen::exec(&dialog);
}

void QzenComServersWidget::sltAddServer(const QzenDiscoverySetting& setting)
{
    // AddServer has a single form per kind, so the list can be made here on the GUI thread and the
    // flag passed by the worker is ignored.
    const QVector<UaVariant> arguments = addServerArguments(m_kind, setting);
    queueAdd([arguments](bool) { return arguments; });
}
