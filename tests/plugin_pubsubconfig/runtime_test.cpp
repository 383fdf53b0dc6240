// A configuration made and saved by the editor's layer runs in the PubSub runtime: the record is
// kept in a project entry, restored, its fixed layout checked, saved to a file; the runtime loads
// that file and its reader receives the published fields over loopback UDP.
#include "pubsubconfig_fixture.h"
#include "pubsubconfigproject.h"

#include <embeddedstack/pubsub.h>
#include <guitest.h>
#include <pubsub/pubsubresources.h>
#include <scriptedquestions.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenuastring.h>

#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <vector>

using namespace PubSubBase;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestOwner;

namespace {

// A UDP port on 127.0.0.2 held for this process, so that 127.0.0.1 keeps it free for the test.
quint16 heldPort()
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
    socklen_t length = sizeof(a);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    {
        if (s >= 0) close(s);
        return 0;
    }
    return ntohs(a.sin_port);
}

class Collector : public DataSetReaderHook
{
public:
    void dataSetMessageReceived(DataSetReader* reader, const pubsub_dsm_context&) override
    {
        std::vector<int> values;
        for (OpcUa_UInt32 i = 0; i < reader->fieldCount(); ++i)
        {
            ua_datavalue* value = pubsub_samplingitem_read(reader->fieldItem(i), nullptr);
            values.push_back(value && value->value.type == UA_VT_INT32 ? value->value.value.i32 : 0);
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (values.empty() || values[0] == 0) return; // sent before the first values were written
        rows.push_back(values);
        arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::vector<int>> rows;
};

} // namespace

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
        const quint16 port = heldPort();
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
            QVERIFY(group->getUadpMessageSettings(message).isGood());
            message.assignGroupVersion(1);
            QVERIFY(group->setUadpMessageSettings(message).isGood());
            DataSetWriter* writer = group->createDataSetWriter("Writer", true, 5, dataSet);
            QVERIFY(writer);
            ReaderGroup* readers = connection->addReaderGroup("Readers", true, 1472);
            QVERIFY(readers->addDataSetReader("Reader", true, connection->publisherId(), group->entry(), writer->entry(),
                                              5000.0, 0, 0, dataSet->dataSetMetaData()));
            project.addConfiguration(record);
            // The editor's check brings the writer and its reader in line (new GroupVersion).
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader"));
            project.checkFixedLayout(group, writer, true);
            QCOMPARE(questions.pending(), 0);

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
        Collector collector;
        reader->setDataHook(&collector);
        QVERIFY(runtime.resources()->startStack().isGood());
        QCOMPARE(writer->fieldCount(), 3u);
        const pubsub_handle handle = static_cast<pubsub_handle>(writer->stackHandle());
        QElapsedTimer timer;
        timer.start();
        size_t received = 0;
        for (int step = 1; timer.elapsed() < 30000 && received < 10; ++step)
        {
            QCOMPARE(pubsub_fields_lock(handle), 0);
            for (OpcUa_UInt32 i = 0; i < 3; ++i)
            {
                ua_datavalue* value = pubsub_samplingitem_begin_write(writer->fieldItem(i));
                ua_datavalue_clear(value);
                value->value.type = UA_VT_INT32;
                value->value.value.i32 = step * int32_t(i + 1);
                pubsub_samplingitem_commit(writer->fieldItem(i));
            }
            QCOMPARE(pubsub_fields_unlock(handle), 0);
            std::unique_lock<std::mutex> lock(collector.mutex);
            collector.arrived.wait_for(lock, std::chrono::milliseconds(5));
            received = collector.rows.size();
        }
        QVERIFY(runtime.resources()->stopStack().isGood());
        reader->setDataHook(nullptr);
        QVERIFY2(received >= 10, QByteArray::number(qulonglong(received)).constData());
        for (const std::vector<int>& row : collector.rows)
            QVERIFY(row.size() == 3 && row[0] > 0 && row[1] == 2 * row[0] && row[2] == 3 * row[0]);
    }
};

KESTROVA_GUI_TEST_MAIN(RuntimeTest)
#include "runtime_test.moc"
