// The nodeset export document on an address space of 100,000 extra variables: the import runs on
// the document's worker under a progress dialog, the window keeps handling events, and Cancel stops
// it without writing a file.
#include "guitest.h"
#include "plainsession.h"
#include "scriptedquestions.h"
#include "export_fixture.h"
#include "testserver.h"


#include <uabase/uastacksetup.h>

#include <QDir>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;

namespace {

// The import of all nodes is not cut short.
const QVariantMap kAllNodes{{QStringLiteral("XmlNodesetExportPlugin.MaxTotalNodes"), 500000u}};

} // namespace

class XmlNodesetExportBulkTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/uanodeset_roundtrip/roundtrip_server.js",
                                      "--extension-arg", "bulk=100000"},
                                     &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaClientSdk::UaSession>();
        const UaStatus status = connectPlainSession(*m_session, m_server->endpointUrl(), "nodesetexport-bulk");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
    }

    void cancelDuringTheImport()
    {
        ExportDocument fixture(m_session.get(), kAllNodes);
        QzenXmlNodesetExportWidget* document = fixture.document;
        QVERIFY(document);
        document->show();
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath(QStringLiteral("bulk.xml"))});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);

        // The window handles its events while the import runs: a timer of this thread keeps firing.
        int ticks = 0;
        QTimer ticker;
        ticker.setInterval(10);
        connect(&ticker, &QTimer::timeout, this, [&]() { ticks += document->isExporting() ? 1 : 0; });
        ticker.start();

        document->findChild<QPushButton*>(QStringLiteral("pushButton_export"))->click();
        // The click returned with the import under way.
        QVERIFY(document->isExporting());
        auto* progress = document->findChild<QProgressDialog*>(QStringLiteral("exportProgress"));
        QVERIFY(progress);
        // The dialog counts the nodes found so far.
        QTRY_VERIFY_WITH_TIMEOUT(progress->labelText().contains(QStringLiteral(" found)")) || !document->isExporting(),
                                 60000);
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 20 || !document->isExporting(), 60000);
        QVERIFY2(document->isExporting(), "the import of 100,000 nodes ended before it could be cancelled");
        QPushButton* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancel->click();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY(!document->isExporting());
        QCOMPARE(document->findChild<QTableWidget*>(QStringLiteral("tableWidget_result"))->rowCount(), 0);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        bool logged = false;
        for (const auto& line : fixture.app.lines())
            logged = logged || line.text == QStringLiteral("Export cancelled");
        QVERIFY(logged);
        QVERIFY(document->findChild<QPushButton*>(QStringLiteral("pushButton_export"))->isEnabled());
        QCOMPARE(questions.pending(), 0);
    }

    // Removing the server while its export imports: the export is cancelled and its worker has ended
    // when serverRemoved returns, before the application deletes the session.
    void serverRemovedDuringTheImport()
    {
        auto session = std::make_unique<UaClientSdk::UaSession>();
        {
            ServiceCallsOnGuiThreadAllowed allowed; // the test's own session
            const UaStatus status = connectPlainSession(*session, m_server->endpointUrl(), "nodesetexport-removed");
            QVERIFY2(status.isGood(), status.displayText().utf8Text());
        }
        ExportDocument fixture(session.get(), kAllNodes);
        QzenXmlNodesetExportWidget* document = fixture.document;
        QVERIFY(document);
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath(QStringLiteral("bulk.xml"))});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        document->findChild<QPushButton*>(QStringLiteral("pushButton_export"))->click();
        auto* progress = document->findChild<QProgressDialog*>(QStringLiteral("exportProgress"));
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->labelText().contains(QStringLiteral(" found)")) || !document->isExporting(),
                                 60000);
        QVERIFY2(document->isExporting(), "the import of 100,000 nodes ended before the server could be removed");

        fixture.plugin.serverRemoved(1);
        // The worker has ended: its outcome is already posted and arrives without waiting.
        QCoreApplication::sendPostedEvents(document);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!document->isExporting());
        {
            ServiceCallsOnGuiThreadAllowed allowed;
            UaClientSdk::ServiceSettings settings;
            session->disconnect(settings, OpcUa_True);
            session.reset();
        }
        QCOMPARE(document->currentServerId(), 0xFFFFFFFFu);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QCOMPARE(questions.pending(), 0);
    }

    void cleanupTestCase()
    {
        if (m_session) {
            UaClientSdk::ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_server.reset();
        UaStackSetup::cleanup();
    }
};

KESTROVA_GUI_TEST_MAIN(XmlNodesetExportBulkTest)
#include "xmlnodesetexport_bulk_test.moc"
