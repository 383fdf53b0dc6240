// The choice of the server certificate among real endpoint lists of the test server (with its
// resource path and without one), and the questions a connect asks when there is no exact match.
#include "guitest.h"
#include "scriptedquestions.h"
#include "serverfixture.h"
#include "testpaths.h"

#include <app/qzenpkistoremanager.h>
#include <project/qzenendpointchoice.h>
#include <project/qzenprojectmodel.h>
#include <uaclient/uadiscovery.h>

#include <QtTest>

using namespace kestrova::test;

namespace {

const char* const PolicyAes256 = "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";

// Copies a stack byte string into a QByteArray so that QCOMPARE can compare and print it. A null
// value (length -1) and an empty one both become an empty array, which is what choice() compares
// with when no exact certificate is expected.
QByteArray bytes(const UaByteString& value)
{
    return value.length() > 0 ? QByteArray(reinterpret_cast<const char*>(value.data()), value.length()) : QByteArray();
}

} // namespace

// The servers are started and their endpoint lists read once, in initTestCase(). The rows of
// choice() only read these lists, so they can run in any order; urlMatch() needs no server, and
// questions() makes real connects to the servers that are still running.
class EndpointChoiceTest : public QObject
{
    Q_OBJECT

private:
    // Collects the application's log lines, which questions() searches after each connect.
    TestAppInterface m_app;
    std::unique_ptr<TestServer> m_withPath;
    std::unique_ptr<TestServer> m_rootPath;
    // Its secure endpoints come first; its None endpoint has no certificate.
    std::unique_ptr<TestServer> m_noneWithoutCertificate;
    // Both lists are filled in initTestCase() and not changed afterwards. The certificate of
    // element 0 is the reference for every certificate comparison in choice().
    UaEndpointDescriptions m_withPathEndpoints;
    UaEndpointDescriptions m_rootPathEndpoints;

    // %1: the server's port, %2: a port nobody uses.
    QString url(const QString& pattern, const TestServer& server) const
    {
        QString result = pattern;
        result.replace(QLatin1String("%1"), QString::number(server.port()));
        // A free port is asked for only when the pattern needs one, and anew on each call.
        // questions() builds its URL more than once and compares the texts, so its rows must keep
        // to %1.
        if (result.contains(QLatin1String("%2")))
            result.replace(QLatin1String("%2"), QString::number(TestServer::freePort()));
        return result;
    }

private slots:
    void initTestCase()
    {
        // The test's own sessions and server setup.
        kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
        // The application's certificates must be there before anything connects. If a check in
        // this function fails, Qt Test skips the test functions but still calls cleanupTestCase().
        QVERIFY(startApplicationPki());
        seedConnectSettings(m_app);
        std::string error;
        m_withPath = TestServer::start({}, &error);
        QVERIFY2(m_withPath, error.c_str());
        // The empty resource path gives endpoint URLs without a path, for the rows of choice()
        // that set rootPath.
        m_rootPath = TestServer::start({"--resource-path", ""}, &error);
        QVERIFY2(m_rootPath, error.c_str());
        m_noneWithoutCertificate = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/app_server/none_endpoint_server.js"}, &error);
        QVERIFY2(m_noneWithoutCertificate, error.c_str());
        UaClientSdk::UaDiscovery discovery;
        // The lists are fetched over a real connection, so the rows work on what a server really
        // reports and not on hand-made descriptions.
        QVERIFY(discovery.getEndpoints(UaString(m_withPath->endpointUrl().c_str()), m_withPathEndpoints).isGood());
        QVERIFY(discovery.getEndpoints(UaString(m_rootPath->endpointUrl().c_str()), m_rootPathEndpoints).isGood());
        // None, Basic256Sha256 Sign and SignAndEncrypt, each with the server's certificate.
        QCOMPARE(m_withPathEndpoints.length(), 3u);
        for (OpcUa_UInt32 i = 0; i < m_withPathEndpoints.length(); ++i)
            QVERIFY(m_withPathEndpoints[i].ServerCertificate.Length > 0);
        // The secure endpoints with the certificate, then None without it.
        UaEndpointDescriptions bare;
        QVERIFY(discovery.getEndpoints(UaString(m_noneWithoutCertificate->endpointUrl().c_str()), bare).isGood());
        // The length is checked first because a failed QCOMPARE leaves the function, which keeps
        // the accesses to elements 0 and 2 below within the list.
        QCOMPARE(bare.length(), 3u);
        QVERIFY(bare[0].ServerCertificate.Length > 0);
        QCOMPARE(int(bare[2].SecurityMode), int(OpcUa_MessageSecurityMode_None));
        // The length is signed and is -1 for a null byte string, so "no certificate" is tested as
        // zero or less.
        QVERIFY(bare[2].ServerCertificate.Length <= 0);
    }

    void cleanupTestCase()
    {
        // Also reached after a failed initTestCase(), when some of these pointers may still be
        // empty; resetting an empty one does nothing.
        m_withPath.reset();
        m_rootPath.reset();
        m_noneWithoutCertificate.reset();
        QzenPkiStoreManager::destroy();
    }

    void choice_data()
    {
        QTest::addColumn<bool>("rootPath");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("policyAndModeFound");
        QTest::addColumn<bool>("exact");
        // The certificate that is used: "exact", "first" (fallback with a question) or "" (none).
        QTest::addColumn<QString>("certificate");

        const QString none = QString::fromLatin1(PolicyNone);
        const QString basic = QString::fromLatin1(PolicyBasic256Sha256);
        const QString aes = QString::fromLatin1(PolicyAes256);
        // The URL that matches the default server in port and path. Rows that use it differ from
        // an offered endpoint at most in policy or mode.
        const QString own = QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova");
        QTest::newRow("None") << false << own << none << 1 << true << true << "exact";
        QTest::newRow("Sign") << false << own << basic << 2 << true << true << "exact";
        QTest::newRow("SignAndEncrypt") << false << own << basic << 3 << true << true << "exact";
        QTest::newRow("host not compared")
            << false << QStringLiteral("opc.tcp://localhost:%1/kestrova") << none << 1 << true << true << "exact";
        QTest::newRow("other path") << false << QStringLiteral("opc.tcp://127.0.0.1:%1/other") << none << 1 << true
                                    << false << "first";
        // Paths are compared with their letter case, so Kestrova does not match kestrova. Policy
        // and mode are still found, which leaves the first certificate as the fallback.
        QTest::newRow("path letter case") << false << QStringLiteral("opc.tcp://127.0.0.1:%1/Kestrova") << none << 1
                                          << true << false << "first";
        QTest::newRow("no path against a resource path")
            << false << QStringLiteral("opc.tcp://127.0.0.1:%1") << none << 1 << true << false << "first";
        QTest::newRow("another port") << false << QStringLiteral("opc.tcp://127.0.0.1:%2/kestrova") << none << 1
                                      << true << false << "first";
        // The server offers the policy None and, on another endpoint, the mode Sign (2), but not
        // the two together. Policy and mode must therefore be found in one and the same endpoint.
        QTest::newRow("Sign offered only with Basic256Sha256") << false << own << none << 2 << false << false << "first";
        QTest::newRow("policy not offered") << false << own << aes << 3 << false << false << "first";
        // The scheme filters endpoints before anything else counts: None with mode 1 is offered,
        // yet policyAndModeFound stays false and there is no fallback certificate either.
        QTest::newRow("https ignores opc.tcp endpoints")
            << false << QStringLiteral("https://127.0.0.1:%1/kestrova") << none << 1 << false << false << "";
        QTest::newRow("root path, none configured")
            << true << QStringLiteral("opc.tcp://127.0.0.1:%1") << none << 1 << true << true << "exact";
        QTest::newRow("root path, slash configured")
            << true << QStringLiteral("opc.tcp://127.0.0.1:%1/") << none << 1 << true << true << "exact";
        // A path of slashes alone counts as no path, however many there are. This does not extend
        // to a slash after a real path, see "paths differ" in urlMatch_data().
        QTest::newRow("root path, slashes configured")
            << true << QStringLiteral("opc.tcp://127.0.0.1:%1///") << none << 1 << true << true << "exact";
        QTest::newRow("root path, a path configured")
            << true << QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova") << none << 1 << true << false << "first";
    }

    void choice()
    {
        QFETCH(bool, rootPath);
        QFETCH(QString, url);
        QFETCH(QString, policy);
        QFETCH(int, mode);
        QFETCH(bool, policyAndModeFound);
        QFETCH(bool, exact);
        QFETCH(QString, certificate);
        const UaEndpointDescriptions& endpoints = rootPath ? m_rootPathEndpoints : m_withPathEndpoints;
        // The fetched variable url hides the member function of the same name, hence the explicit
        // this.
        const QString configured = this->url(url, rootPath ? *m_rootPath : *m_withPath);

        const QzenEndpointChoice choice = qzenChooseEndpoint(endpoints, configured, policy, mode);
        QCOMPARE(choice.policyAndModeFound, policyAndModeFound);
        QCOMPARE(choice.exactFound, exact);
        // One reference serves for both kinds of match because all endpoints of a server carry the
        // same certificate. With differing certificates the exact rows would need the one of their
        // own endpoint.
        const QByteArray serverCertificate(reinterpret_cast<const char*>(endpoints[0].ServerCertificate.Data),
            endpoints[0].ServerCertificate.Length);
        // Any row that is not "exact" must leave exactCertificate empty, so a fallback cannot pass
        // for a match. The first certificate is compared only where it would be used.
        QCOMPARE(bytes(choice.exactCertificate), certificate == "exact" ? serverCertificate : QByteArray());
        if (certificate == "first")
            QCOMPARE(bytes(choice.firstCertificate), serverCertificate);
        // The application URI has to be filled for the fallback as well as for the exact match;
        // only the https row, where no endpoint qualifies, leaves it unchecked.
        if (!certificate.isEmpty())
            QCOMPARE(choice.applicationUri, QString::fromLatin1(TestServer::kNamespaceUri));
        // An exact match stops at its endpoint: the wanted one is logged last.
        if (exact)
            QCOMPARE(choice.debugLines.last(), QStringLiteral("Security policy: '%1'").arg(policy));
    }

    void urlMatch_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("match");
        // Three rules in one row: the hosts differ, the missing port is read as 4840, and the
        // empty path equals the single slash.
        QTest::newRow("default port, empty and slash path")
            << "opc.tcp://plant" << "opc.tcp://other-host:4840/" << true;
        QTest::newRow("default port against another port") << "opc.tcp://plant" << "opc.tcp://plant:48010" << false;
        QTest::newRow("explicit default port") << "opc.tcp://plant:4840/a" << "opc.tcp://plant/a" << true;
        // A trailing slash counts as soon as there is a real path, so /a and /a/ are two different
        // paths.
        QTest::newRow("paths differ") << "opc.tcp://plant/a" << "opc.tcp://plant/a/" << false;
        QTest::newRow("invalid URL") << "opc.tcp://pl ant:x" << "opc.tcp://plant" << false;
        // Read as the stack reads them: what it would refuse never matches.
        QTest::newRow("user part") << "opc.tcp://user@plant" << "opc.tcp://plant" << false;
        QTest::newRow("query") << "opc.tcp://plant/a?x=1" << "opc.tcp://plant/a" << false;
        // 70000 - 65536 = 4464: a port cut down to 16 bits would make these two equal. The row
        // makes sure the range is checked before the value is narrowed.
        QTest::newRow("port out of range") << "opc.tcp://plant:70000" << "opc.tcp://plant:4464" << false;
        // The colons inside the brackets belong to the address and must not be taken for the start
        // of a port.
        QTest::newRow("IPv6 with default port") << "opc.tcp://[::1]/a" << "opc.tcp://[::1]:4840/a" << true;
        // Both texts are identical and still do not match, so equality of the strings is no
        // shortcut around the scheme check.
        QTest::newRow("unknown scheme") << "ftp://plant" << "ftp://plant" << false;
    }

    void urlMatch()
    {
        QFETCH(QString, configured);
        QFETCH(QString, offered);
        QFETCH(bool, match);
        QCOMPARE(qzenEndpointUrlsMatch(configured, offered), match);
    }

    // The questions of a connect without an exact match or without an exact certificate, answered
    // through the seam.
    void questions_data()
    {
        QTest::addColumn<bool>("noneWithoutCertificate");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("policy");
        QTest::addColumn<int>("mode");
        // The titles serve twice: they are the questions to be answered, in order, and the list of
        // what must have been asked. The answer column applies only to the "Unsupported Security
        // Policy" question.
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("status");
        const QString none = QString::fromLatin1(PolicyNone);
        QTest::newRow("URL not found, connected with the first certificate")
            << false << QStringLiteral("opc.tcp://127.0.0.1:%1/other") << none << 1
            << QStringList{"URL not found", "Untrusted Server Certificate"} << int(QMessageBox::Ok)
            << int(QzenConnected);
        // Ok accepts the refusal: the connect ends after this one question and no certificate is
        // asked about.
        QTest::newRow("unsupported policy, Ok")
            << false << QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova") << QString::fromLatin1(PolicyAes256) << 3
            << QStringList{"Unsupported Security Policy"} << int(QMessageBox::Ok) << int(QzenDisconnected);
        // Ignore carries the connect on through two more questions. It still ends disconnected,
        // since none of the server's endpoints offers this policy.
        QTest::newRow("unsupported policy, Ignore")
            << false << QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova") << QString::fromLatin1(PolicyAes256) << 3
            << QStringList{"Unsupported Security Policy", "Endpoint not found", "Untrusted Server Certificate"}
            << int(QMessageBox::Ignore) << int(QzenDisconnected);
        // The matching None endpoint has no certificate: the first one of a secure endpoint is used,
        // with its question and its check.
        QTest::newRow("exact match without a certificate")
            << true << QStringLiteral("opc.tcp://127.0.0.1:%1/kestrova") << none << 1
            << QStringList{"URL not found", "Untrusted Server Certificate"} << int(QMessageBox::Ok)
            << int(QzenConnected);
    }

    // Builds a server setting from the row, scripts the answers, connects for real and then checks
    // the final status, the questions asked and the log.
    void questions()
    {
        QFETCH(bool, noneWithoutCertificate);
        QFETCH(QString, url);
        QFETCH(QString, policy);
        QFETCH(int, mode);
        QFETCH(QStringList, titles);
        QFETCH(int, answer);
        QFETCH(int, status);
        const TestServer& server = noneWithoutCertificate ? *m_noneWithoutCertificate : *m_withPath;
        QzenDiscoverySetting setting =
            serverSetting(server.endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None, this->url(url, server));
        // The endpoint is edited in a copy, which has to be initialized before CopyTo() fills it
        // and cleared at the end to release its strings.
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        OpcUa_EndpointDescription_CopyTo(&setting.endpoint(), &endpoint);
        UaString(policy.toUtf8().constData()).copyOut(&endpoint.SecurityPolicyUri);
        endpoint.SecurityMode = OpcUa_MessageSecurityMode(mode);
        // The name is saved and put back around setEndpointDescription(), because the question
        // texts are compared with exactly this name below.
        const QString name = setting.displayName;
        setting.setEndpointDescription(endpoint);
        setting.displayName = name;
        OpcUa_EndpointDescription_Clear(&endpoint);

        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(setting);
        ScriptedQuestions scripted;
        // The answers must be queued before the connect starts. For the Ignore row they are
        // Ignore, Ok and Yes, each tied to the title it belongs to.
        for (const QString& title : titles)
            scripted.answerMessage(title.startsWith("Untrusted") ? QMessageBox::Yes
                    : title.startsWith("Unsupported")               ? QMessageBox::StandardButton(answer)
                                                                    : QMessageBox::Ok,
                title);
        const int linesBefore = m_app.lines().size();
        node->connectServer(false);
        // Waits for the end of connecting and not for the expected status, so a connect that ends
        // differently fails at the next line and not only after the time-out.
        QTRY_VERIFY_WITH_TIMEOUT(node->connectionStatus() != QzenConnecting, 30000);
        QCOMPARE(int(node->connectionStatus()), status);
        // Nothing may be left over: a scripted question that was never asked fails the row even
        // when the status is right.
        QCOMPARE(scripted.pending(), 0);
        // Several servers may ask at once: each endpoint question names its server.
        for (const ScriptedQuestions::Asked& asked : scripted.asked()) {
            if (!asked.title.startsWith(QLatin1String("Untrusted")))
                QVERIFY2(asked.text.endsWith(QStringLiteral("\n\nServer: %1 (%2)").arg(name, this->url(url, server))),
                    qPrintable(asked.text));
        }
        if (titles.first() == QLatin1String("Unsupported Security Policy"))
            QVERIFY(logged(m_app, QStringLiteral("The server does not support the configured security policy '%1'.").arg(policy)));
        // Every question above came with a certificate to check.
        for (const TestAppInterface::LogLine& line : m_app.lines().mid(linesBefore))
            QVERIFY2(line.text != QLatin1String("The server returned no certificate, all certificate checks will be skipped."),
                qPrintable(line.text));
        node->disconnectServer();
    }
};

// The class with Q_OBJECT is defined in this .cpp, so its moc output has to be included after it.
KESTROVA_GUI_TEST_MAIN(EndpointChoiceTest)
#include "endpointchoice_test.moc"
