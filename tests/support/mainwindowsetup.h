// Shared set-up of tests that build the main window: the application's settings names with the
// update question answered, the log lines shown, and the PKI with a trusted test server.
#pragma once

#include "guitest.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include "project/qzenlogmodel.h"
#include "shell/qzenkestrova.h"

#include <app/kestrovaconstants.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenusersettings.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastring.h>
#include <uaclient/uadiscovery.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>

namespace kestrova::test {

// Names as the executable sets them; the automatic update question counts as answered (no checks).
inline void useApplicationSettings()
{
    QCoreApplication::setOrganizationName(QLatin1String(Kestrova::OrganizationName));
    QCoreApplication::setApplicationName(QLatin1String(Kestrova::ApplicationName));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // The settings store reads the (fresh) HOME's file; the answers are saved into it.
    QzenUserSettings::resetShared();
    QzenSettings settings;
    settings.setValue(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"), false);
    settings.setValue(QStringLiteral("Configuration/AutomaticUpdate.UpdateInterval"), 7);
    settings.sync();
}

inline QStringList logLines(QzenKestrova& window)
{
    window.logModel()->internalAddLog();
    QStringList lines;
    for (int row = 0; row < window.logModel()->rowCount(); ++row)
        lines << window.logModel()->index(row, 3).data().toString();
    return lines;
}

// Starts the PKI with a new own certificate (the first-start questions answered); false on failure.
inline bool startPki()
{
    ScriptedQuestions scripted;
    scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Welcome"));
    scripted.answerDialog(
        [](QDialog* d) {
            static_cast<QzenNewCertificateDlg*>(d)->setOrganization(QStringLiteral("Kestrova Tests"));
            return int(QDialog::Accepted);
        },
        QStringLiteral("New Application Instance Certificate"));
    return QzenPkiStoreManager::startUp(nullptr) && scripted.pending() == 0;
}

// Puts the server's certificate into the trusted store; false when it cannot be fetched or written.
inline bool trustServer(const std::string& endpointUrl)
{
    UaEndpointDescriptions endpoints;
    UaClientSdk::UaDiscovery discovery;
    ServiceCallsOnGuiThreadAllowed setup;
    if (!discovery.getEndpoints(UaString(endpointUrl.c_str()), endpoints).isGood() || endpoints.length() == 0)
        return false;
    const OpcUa_ByteString& der = endpoints[0].ServerCertificate;
    QFile trusted(QzenPkiStoreManager::instance()->pkiPath() + QStringLiteral("/trusted/certs/testserver.der"));
    return trusted.open(QIODevice::WriteOnly) && trusted.write(reinterpret_cast<const char*>(der.Data), der.Length) == der.Length;
}

// The stack and the PKI started, the test server running with its certificate trusted; null, with
// error set, when any step fails.
inline std::unique_ptr<TestServer> startTrustedServer(std::string* error)
{
    if (UaStackSetup::initialize() != 0 || !startPki()) {
        *error = "stack or PKI start failed";
        return nullptr;
    }
    std::unique_ptr<TestServer> server = TestServer::start({}, error);
    if (server && !trustServer(server->endpointUrl())) {
        *error = "the server's certificate could not be trusted";
        server.reset();
    }
    return server;
}

inline void stopTrustedServer(std::unique_ptr<TestServer>& server)
{
    server.reset();
    QzenPkiStoreManager::destroy();
    UaStackSetup::cleanup();
}

} // namespace kestrova::test
