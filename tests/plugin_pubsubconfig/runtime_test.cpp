// A configuration made and saved by the editor's layer runs in the PubSub runtime: the record is
// kept in a project entry, restored, its fixed layout checked, saved to a file; the runtime loads
// that file and its reader receives the published fields over loopback UDP.
#include "pubsubconfig_fixture.h"
#include "pubsubconfig_loopback.h"
#include "pubsubconfigproject.h"

#include <guitest.h>
#include <pubsub/pubsubresources.h>
#include <scriptedquestions.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenuastring.h>

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

using namespace PubSubBase;
using kestrova::test::feedUntilReceived;
using kestrova::test::RowCollector;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestOwner;

// One configuration passes through a chain of forms: a record in an editor project, an ini entry,
// a second record, a binary file, and a runtime that publishes to itself over loopback. The later
// stages work from what the previous one stored, not from the objects built at the start, so a
// setting lost in saving or restoring can surface as missing or wrong rows at the end.
class RuntimeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    void savedConfigurationPublishes_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("periodic fixed") << int(HeaderLayoutPeriodicFixed);
        QTest::newRow("dynamic") << int(HeaderLayoutDynamic);
    }

    void savedConfigurationPublishes()
    {
        QFETCH(int, layout);
        // The address is built from a port picked at run time, so the test does not depend on a
        // fixed number being unused; 0 counts as failure.
        const quint16 port = freeUnicastPort();
        QVERIFY(port != 0);
        const QByteArray url = "opc.udp://127.0.0.1:" + QByteArray::number(port);
        QTemporaryDir dir;
        ScriptedQuestions questions;
        TestOwner owner;

        {
            QzenPubSubConfigProject project(&owner);
            auto* record = new PubSubConfigurationData(&owner);
            record->setName(QStringLiteral("Loop"));
            record->setEnabled(true);
            record->setNamespaceArray(kestrova::test::stringList({"urn:kestrova:loop"}));
            PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*record, "Values", {"a", "b", "c"});
            PubSubConnection* connection = kestrova::test::addUdpConnection(
                *record, "Both", kestrova::test::publisherIdOf(OpcUaType_UInt16, 10), url.constData());
            WriterGroup* group = connection->addWriterGroup("Group", true, 100, 20.0, 1000.0, 0, 0, layout, 1472);
            QVERIFY(group);
            // A stale version for the reader to follow.
            UaUadpWriterGroupMessageValue message;
            // The settings are read, changed and written back as a whole, so that the group
            // version is the one value that differs.
            QVERIFY(group->getUadpMessageSettings(message).isGood());
            message.assignGroupVersion(1);
            QVERIFY(group->setUadpMessageSettings(message).isGood());
            DataSetWriter* writer = group->createDataSetWriter("Writer", true, 5, dataSet);
            QVERIFY(writer);
            ReaderGroup* readers = connection->addReaderGroup("Readers", true, 1472);
            // The ids come from the connection, group and writer themselves and the metadata from
            // the published data set, so the reader listens to exactly this writer.
            QVERIFY(readers->addDataSetReader("Reader", true, connection->publisherId(), group->entry(), writer->entry(),
                                              5000.0, 0, 0, dataSet->dataSetMetaData()));
            project.addConfiguration(record);
            // The editor's check brings the writer and its reader in line (new GroupVersion).
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader"));
            project.checkFixedLayout(group, writer, true);
            QCOMPARE(questions.pending(), 0);

            // The QSettings destructor writes its changes to project.ini, so this block ends
            // before the same path is opened for restoring.
            QSettings settings(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
            record->saveToProject(settings);
        }
        PubSubConfigurationData restored(&owner);
        {
            QSettings settings(dir.filePath(QStringLiteral("project.ini")), QSettings::IniFormat);
            restored.restoreFromProject(settings, {});
        }
        QCOMPARE(restored.connectionCount(), 1);
        const QString file = dir.filePath(QStringLiteral("loop.uabinary"));
        restored.saveToFile(file);
        QCOMPARE(restored.filePath(), file);

        PubSubConfiguration runtime;
        QVERIFY(runtime.loadConfiguration(Qzen::toUaString(file), true).isGood());
        PubSubConnection* connection = runtime.connectionAt(0);
        QVERIFY(connection);
        DataSetWriter* writer = connection->writerGroupAt(0)->dataSetWriterAt(0);
        DataSetReader* reader = connection->readerGroupAt(0)->dataSetReaderAt(0);
        RowCollector collector;
        // Hooked before the stack starts, so that rows received early are collected too.
        reader->setDataHook(&collector);
        QVERIFY(runtime.resources()->startStack().isGood());
        QCOMPARE(writer->fieldCount(), 3u);
        size_t received = 0;
        feedUntilReceived(writer, 3, collector, 10, &received);
        // A failed Qt Test check inside a helper returns from that helper alone, so the failure
        // has to be looked up here to end the test.
        if (QTest::currentTestFailed()) return;
        QVERIFY(runtime.resources()->stopStack().isGood());
        reader->setDataHook(nullptr);
        QVERIFY2(received >= 10, QByteArray::number(qulonglong(received)).constData());
        // Rows hold n, 2n and 3n: 4, 8, 12 passes, while 4, 8, 9 mixes two publishes and fails.
        // The check for a value above 0 matters because 0, 0, 0 would satisfy both multiples.
        for (const std::vector<int>& row : collector.rows)
            QVERIFY(row.size() == 3 && row[0] > 0 && row[1] == 2 * row[0] && row[2] == 3 * row[0]);
    }
};

KESTROVA_GUI_TEST_MAIN(RuntimeTest)
#include "runtime_test.moc"
