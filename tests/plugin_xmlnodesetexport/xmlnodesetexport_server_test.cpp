// The nodeset export against a server of the test's own that goes away or stops answering while an
// export runs. Each case starts its own server and shares nothing with the others.
#include "guitest.h"
#include "scriptedquestions.h"
#include "export_fixture.h"

#include "qzenxmlnodesetexportrun.h"

#include <uabase/uastacksetup.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using kestrova::test::OwnServer;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

class XmlNodesetExportServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // The server goes away while the import runs: the export ends with the red "Import failed" row,
    // the files present stay as they were, and Export can be pressed again.
    void serverLostWhileExporting()
    {
        OwnServer own("nodesetexport-lost");
        QVERIFY2(own.connected(), own.problem().c_str());
        TestServer* server = own.server.get();
        UaClientSdk::UaSession* session = own.session.get();
        kestrova::test::ExportDocument fixture(session, {{"XmlNodesetExportPlugin.Browse.MaxStartingNodes", 1u}});
        QzenXmlNodesetExportWidget* document = fixture.document;
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        QTemporaryDir dir;
        const QString present = qzenNamespaceFileName(dir.filePath("a.xml"), 0);
        {
            QFile file(present);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("previous content");
        }
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        questions.answerMessage(QMessageBox::YesToAll, QStringLiteral("File Already Exists"));
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        exportButton->click();
        auto* progress = document->findChild<QProgressDialog*>("exportProgress");
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->labelText().contains(QStringLiteral(" found)")) || !document->isExporting(),
                                 45000);
        QVERIFY2(document->isExporting(), "the import ended before the server could be stopped");
        server->kill();
        QVERIFY(finished.wait(45000));
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("Import failed"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(present).fileName()});
        QFile file(present);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("previous content"));
        QVERIFY(exportButton->isEnabled());
        QVERIFY(!document->isExporting());
        QCOMPARE(questions.pending(), 0);
    }

    // Cancel while the server answers nothing: the export ends once the pending call gives up (its
    // time-out), writes nothing and leaves Export usable.
    void cancelWhileTheServerHangs()
    {
        OwnServer own("nodesetexport-hang");
        QVERIFY2(own.connected(), own.problem().c_str());
        TestServer* server = own.server.get();
        UaClientSdk::UaSession* session = own.session.get();
        // The held call has to time out for the export to end, but the browses before the pause took
        // more than 2 s on a loaded machine.
        kestrova::test::ExportDocument fixture(session, {{"XmlNodesetExportPlugin.Browse.MaxStartingNodes", 1u},
                                                               {"General.BrowseTimeout", 8000}, {"General.CallTimeout", 8000}});
        QzenXmlNodesetExportWidget* document = fixture.document;
        auto* table = document->findChild<QTableWidget*>("tableWidget_result");
        auto* exportButton = document->findChild<QPushButton*>("pushButton_export");
        QTemporaryDir dir;
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::SaveFile, {dir.filePath("a.xml")});
        QSignalSpy finished(document, &QzenXmlNodesetExportWidget::exportFinished);
        exportButton->click();
        auto* progress = document->findChild<QProgressDialog*>("exportProgress");
        QVERIFY(progress);
        QTRY_VERIFY_WITH_TIMEOUT(progress->labelText().contains(QStringLiteral(" found)")) || !document->isExporting(),
                                 45000);
        QVERIFY2(document->isExporting(), "the import ended before the server could be paused");
        server->pause();
        QPushButton* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel);
        cancel->click();
        QVERIFY(finished.wait(45000));
        server->resume();
        QCOMPARE(table->rowCount(), 0);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        QVERIFY(exportButton->isEnabled());
        QVERIFY(!document->isExporting());
        QCOMPARE(questions.pending(), 0);
    }
};

KESTROVA_GUI_TEST_MAIN(XmlNodesetExportServerTest)
#include "xmlnodesetexport_server_test.moc"
