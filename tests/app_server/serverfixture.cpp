/*
 * Gives the server node tests their common ground: an initialised stack with an application
 * certificate, the settings a connect reads, endpoint settings and searches in the log.
 * startApplicationPki comes first in a test executable, then seedConnectSettings fills the
 * application stub. serverSetting asks the running server for its endpoints and turns the matching
 * one into a setting that a test hands to the project model. The log helpers read the lines the
 * stub has collected so far, so a count includes what earlier tests logged.
 */
#include "serverfixture.h"

#include "guitest.h"
#include "scriptedquestions.h"

#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uadiscovery.h>

#include <QHostInfo>

namespace kestrova::test {

const char* const PolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
const char* const PolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";

bool startApplicationPki()
{
    if (UaStackSetup::initialize() != 0)
        return false;
    ScriptedQuestions scripted;
    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Welcome"));
    scripted.answerDialog(
        [](QDialog* d) {
            // The cast is unchecked and relies on the title given below, which ties this answer to
            // the certificate dialog.
            auto* dialog = static_cast<QzenNewCertificateDlg*>(d);
            dialog->setOrganization(QStringLiteral("Kestrova Tests"));
            dialog->setDNSNames({QStringLiteral("localhost"), QHostInfo::localHostName()});
            dialog->setIPAddresses({QStringLiteral("127.0.0.1")});
            return int(QDialog::Accepted);
        },
        QStringLiteral("New Application Instance Certificate"));
    // With pending() at 0 both questions were really asked, so a start that finds an existing
    // certificate and asks nothing returns false.
    return QzenPkiStoreManager::startUp(nullptr) && scripted.pending() == 0;
}

void seedConnectSettings(TestAppInterface& app)
{
    // The suffixes matter: they fix the type each QVariant holds, such as 10000u for an unsigned
    // value and 1200000.0 for a double.
    const QList<QPair<const char*, QVariant>> values = {
        {"General.ConnectTimeout", 10000u},
        {"General.SessionTimeout", 1200000.0},
        {"General.PublishTimeout", 60000u},
        {"General.SecureChannelLifetime", 3600000u},
        {"General.CallTimeout", 10000},
        {"General.LocaleId", QStringLiteral("en-US")},
        {"General.SubscribeForModelChangeEvents", true},
        {"General.AutomaticReconnect", true},
        {"General.WatchdogTime", 1000u},
        {"General.WatchdogTimeout", 10000u},
        {"General.MaxOperationsPerServiceCall", 0u},
        {"General.RetrieveIcons", false},
        {"General.TypeDictionaryMode", QStringLiteral("Reconnect")},
        {"General.InternalServiceCallTimeout", 5000u},
        {"General.ForceSendClientCertificate", false},
        {"General.DisableError.CertificateHostNameInvalid", false},
        {"General.DisableError.CertificateUsage", false},
    };
    for (const auto& value : values)
        app.m_settings.insert(QString::fromLatin1(value.first), value.second);
}

QzenDiscoverySetting serverSetting(const std::string& serverUrl, const char* policy, OpcUa_MessageSecurityMode mode,
    const QString& url)
{
    QzenDiscoverySetting setting;
    UaEndpointDescriptions endpoints;
    UaClientSdk::UaDiscovery discovery;
    // The test's own setup, not the application's.
    kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
    // A server that cannot be reached gives the same empty setting as one without a matching
    // endpoint.
    if (!discovery.getEndpoints(UaString(serverUrl.c_str()), endpoints).isGood())
        return setting;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); ++i) {
        OpcUa_EndpointDescription& endpoint = endpoints[i];
        if (UaString(endpoint.SecurityPolicyUri) == UaString(policy) && endpoint.SecurityMode == mode) {
            if (!url.isEmpty()) {
                // The URL is replaced before the endpoint goes into the setting, so the setting
                // carries the given one.
                UaString(url.toUtf8().constData()).copyOut(&endpoint.EndpointUrl);
            }
            setting.setEndpointDescription(endpoint);
            setting.displayName = QStringLiteral("Test Server");
            setting.sessionName = QStringLiteral("Kestrova test session");
            break;
        }
    }
    return setting;
}

bool logged(const TestAppInterface& app, const QString& text, const QString& source)
{
    for (const auto& line : app.lines()) {
        // An empty source matches lines of any source; the text must match in full.
        if (line.text == text && (source.isEmpty() || line.source == source))
            return true;
    }
    return false;
}

int loggedCount(const TestAppInterface& app, const QString& text)
{
    int count = 0;
    for (const auto& line : app.lines())
        count += line.text == text ? 1 : 0;
    return count;
}

int loggedStartingWith(const TestAppInterface& app, const QString& prefix)
{
    int count = 0;
    for (const auto& line : app.lines())
        count += line.text.startsWith(prefix) ? 1 : 0;
    return count;
}

} // namespace kestrova::test
