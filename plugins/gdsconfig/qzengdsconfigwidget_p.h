// What the GDS configuration widget's source files share: argument builders, texts, icons and the
// session callback of a registering flow.
#pragma once

#include "qzengdsconfigwidget.h"

#include "constants.h"
#include "qzengdsagentfile.h"
#include "qzengdsagentlist.h"
#include "qzengdsconstants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenini.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzentypecacheinterface.h>
#include <app/qzenusersettings.h>
#include <app/qzenworker.h>
#include <uabase/uadatetime.h>
#include <uabase/uaextensionobject.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzenuastring.h>

#include <opcua_encodeableobject.h>
#include <opcua_memory.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QScopedValueRollback>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>


namespace QzenGdsConfigPrivate {

// Two values hold the same structure: ExtensionObjects are compared by their binary bodies, so a
// decoded body and the same record encoded count as equal.
inline bool sameStructure(const UaVariant& a, const UaVariant& b)
{
    const OpcUa_Variant& x = *static_cast<const OpcUa_Variant*>(a);
    const OpcUa_Variant& y = *static_cast<const OpcUa_Variant*>(b);
    if (x.Datatype != OpcUaType_ExtensionObject || y.Datatype != OpcUaType_ExtensionObject
        || x.ArrayType != OpcUa_VariantArrayType_Scalar || y.ArrayType != OpcUa_VariantArrayType_Scalar
        || !x.Value.ExtensionObject || !y.Value.ExtensionObject)
        return a == b;
    UaExtensionObjectValue first(*x.Value.ExtensionObject);
    UaExtensionObjectValue second(*y.Value.ExtensionObject);
    if (first.changeEncoding(1).isNotGood() || second.changeEncoding(1).isNotGood())
        return a == b;
    // The bodies decide: the dialog names the type in the server's namespace, the record in its own.
    return OpcUa_ByteString_Compare(first.binaryBody(), second.binaryBody()) == 0;
}

const char* const kSource = QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "GDS Config Plugin");

inline QString serviceTypeText(UaClientSdk::UaClient::ConnectServiceType service)
{
    switch (service) {
    case UaClientSdk::UaClient::CertificateValidation:
        return QStringLiteral("Certificate Validation");
    case UaClientSdk::UaClient::OpenSecureChannel:
        return QStringLiteral("OpenSecureChannel");
    case UaClientSdk::UaClient::CreateSession:
        return QStringLiteral("CreateSession");
    case UaClientSdk::UaClient::ActivateSession:
        return QStringLiteral("ActivateSession");
    }
    return QStringLiteral("Invalid ServiceType");
}

inline QString serverStatusName(int status)
{
    static const char* const names[] = {"Disconnected", "Connected", "ConnectionWarningWatchdogTimeout",
        "ConnectionErrorApiReconnect", "ServerShutdown", "NewSessionCreated"};
    return status >= 0 && status < 6 ? QLatin1String(names[status]) : QStringLiteral("Invalid");
}

inline QString applicationTypeText(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("Server");
    case 1:
        return QStringLiteral("Client");
    case 2:
        return QStringLiteral("ClientAndServer");
    case 3:
        return QStringLiteral("DiscoveryServer");
    }
    return QStringLiteral("Invalid ApplicationType");
}

inline void takeChildren(QTreeWidgetItem* parent)
{
    qDeleteAll(parent->takeChildren());
}

const char* const kKeyIcon = ":/images/key.png";
const char* const kServerIcon = ":/images/server.png";
const char* const kSignIcon = ":/images/sign.png";
// Push server items added per event-loop pass.
const int kPushServerBatch = 2000;
// Overview list entries added per event-loop pass.
const int kOverviewBatch = 2000;

inline UaVariant booleanArgument(bool value)
{
    UaVariant variant;
    variant.assignBoolean(value);
    return variant;
}

inline UaNodeId nodeIdOf(const QVariant& value)
{
    return UaNodeId::parseXmlText(Qzen::toUaString(value.toString()));
}

// An ExtensionObject argument: an identity token of the kind, or one without a body.
inline UaVariant extensionArgument(OpcUa_EncodeableType* type, const std::function<void(void*)>& fill = {})
{
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    raw.Datatype = OpcUaType_ExtensionObject;
    raw.Value.ExtensionObject = static_cast<OpcUa_ExtensionObject*>(OpcUa_Memory_Alloc(sizeof(OpcUa_ExtensionObject)));
    if (raw.Value.ExtensionObject) {
        OpcUa_ExtensionObject_Initialize(raw.Value.ExtensionObject);
        void* body = nullptr;
        if (type && OpcUa_IsGood(OpcUa_EncodeableObject_CreateExtension(type, raw.Value.ExtensionObject, &body))
            && fill)
            fill(body);
    }
    UaVariant value(&raw);
    OpcUa_Variant_Clear(&raw);
    return value;
}

// The session callback of the server a flow registers. A flow may outlast its document (a close
// that gave up waiting): it keeps its own log and reaches the document only on the GUI thread,
// while it lives.
class PushSessionCallback : public UaClientSdk::UaSessionCallback
{
public:
    PushSessionCallback(const QzenPluginLog& log, QWidget* view) : m_log(log), m_view(view) { }

    void connectionStatusChanged(OpcUa_UInt32, UaClientSdk::UaClient::ServerStatus status) override
    {
        m_log.information(QCoreApplication::translate(
            "QzenGDSConfigWidget", "Connection status of server to register changed to '%1'")
                              .arg(serverStatusName(int(status))));
    }

    bool connectError(OpcUa_UInt32, UaClientSdk::UaClient::ConnectServiceType service, const UaStatus& error,
        bool clientSideError) override
    {
        const QString status = Qzen::toQString(error.displayText());
        const QString serviceText = serviceTypeText(service);
        m_log.error(
            QCoreApplication::translate("QzenGDSConfigWidget", "Connect error %1 during %2 to server to register")
                .arg(status, serviceText));
        if (!clientSideError)
            return false;
        const QString text = QCoreApplication::translate("QzenGDSConfigWidget",
            "Error '%1' was returned during %2, press 'Ignore' to suppress the error and "
            "continue connecting.")
                                 .arg(status, serviceText);
        // From the worker the GUI thread asks; the document closing answers Abort.
        return QzenWorker::ask(
                   [view = m_view, text] {
                       return view
                           && QzenQuestions::instance()->message(view, QMessageBox::Warning,
                                  QCoreApplication::translate("QzenGDSConfigWidget", "Connect Error"), text,
                                  QMessageBox::Abort | QMessageBox::Ignore, QMessageBox::NoButton)
                           == QMessageBox::Ignore;
                   },
                   0)
            != 0;
    }

private:
    const QzenPluginLog m_log;
    const QPointer<QWidget> m_view; // dereferenced on the GUI thread only
};

} // namespace QzenGdsConfigPrivate
