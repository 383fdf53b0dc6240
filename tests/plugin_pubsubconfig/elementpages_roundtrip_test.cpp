// A configuration read from a server (the node-opcua test server with pubsubconfig_server.js) or from
// a file another tool wrote, shown in every element page and applied with OK without edits, is written
// back byte for byte: no value is lost to a field's range, decimals, a default or a target mapping.
#include "elementpages_fixture.h"
#include "pubsubconfig_fileserver.h"
#include "pubsubconfigdatasetpages.h"
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigpage_datasethooks.h"
#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigpage_connection.h"
#include "pubsubconfigpage_datasetreader.h"
#include "pubsubconfigpage_datasetwriter.h"
#include "pubsubconfigpage_domain.h"
#include "pubsubconfigpage_readergroup.h"
#include "pubsubconfigpage_writergroup.h"
#include "pubsubconfigproject.h"

#include <guitest.h>
#include <scriptedquestions.h>
#include <uabase/uastacksetup.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTreeWidgetItem>

#include <QtTest>

#include <cstring>
#include <memory>

using namespace PubSubBase;
using kestrova::test::ScriptedQuestions;

namespace {

using Owner = kestrova::test::SessionOwner;

std::unique_ptr<kestrova::test::ConfigFileServer> startServer(const QString& file)
{
    return kestrova::test::startConfigFileServer(file, QString(), "elementpages-test");
}

// The status a transfer ended with, once it ended.
class Result
{
public:
    // The returned function keeps a pointer to this Result, so the object must stay alive until
    // the transfer has ended. The status is stored before the flag, so it is final by the time
    // wait() succeeds.
    PubSubConfigurationData::Done callback()
    {
        return [this](const UaStatus& status) {
            m_status = status;
            m_done = true;
        };
    }
    // Runs the event loop until the callback has fired, for at most 30 seconds, and returns false
    // on a timeout. A callback that fired before the call is not missed, because the flag stays
    // set.
    bool wait() { return QTest::qWaitFor([this]() { return m_done; }, 30000); }
    UaStatus status() const { return m_status; }

private:
    bool m_done = false;
    UaStatus m_status;
};

// An unreadable file and an empty one both give an empty array. The tests therefore check that the
// original bytes are not empty, or two failed reads would compare as equal.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sets the page up with project, application interface and mode before anything is loaded into it.
// The page has no parent widget, so the returned pointer alone owns it.
template <class Page>
std::unique_ptr<Page> newPage(Owner& owner, QzenPubSubConfigProject* project, bool expert)
{
    auto page = std::make_unique<Page>();
    page->setProject(project);
    page->setApplicationInterface(owner.application());
    page->setExpertMode(expert);
    return page;
}

// Loads the page with each object in turn (one page for all, as in the document) and presses OK; the
// number of applies, or -1 when a load left the page modified.
template <class Page, class Object>
int applyAll(Page* page, PubSubConfigurationData* configuration, const QList<Object*>& objects)
{
    int applied = 0;
    for (Object* object : objects)
    {
        page->loadItem(configuration, object);
        // Loading must not count as an edit. The -1 can never equal a list size, so the caller's
        // comparison fails.
        if (page->isModified()) return -1;
        // The spy is created after the load, so signals sent while the fields are being filled are
        // not counted. OK is expected to signal once per object although nothing was edited; three
        // writer groups must give 3.
        QSignalSpy spy(page, &QzenPubSubAbstractPage::modified);
        page->sltOk();
        applied += spy.count();
    }
    return applied;
}

// The objects of one configuration, flattened into one list per kind. The pointers are borrowed
// from the configuration and are valid only as long as it keeps these objects.
struct Objects
{
    QList<PubSubConnection*> connections;
    QList<WriterGroup*> writerGroups;
    QList<ReaderGroup*> readerGroups;
    QList<DataSetWriter*> writers;
    QList<DataSetReader*> readers;
};

// Walks the tree depth first, so each list follows the order of the configuration and tests can
// use fixed indexes. For the rich configuration the writer groups come out as Fixed, Custom,
// Broker and the writers as W1, W2, W3.
Objects objectsOf(PubSubConfigurationData* configuration)
{
    Objects objects;
    for (OpcUa_Int32 c = 0; c < configuration->connectionCount(); ++c)
    {
        PubSubConnection* connection = configuration->connectionAt(c);
        objects.connections << connection;
        for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
        {
            objects.writerGroups << connection->writerGroupAt(g);
            for (OpcUa_Int32 w = 0; w < objects.writerGroups.last()->dataSetWriterCount(); ++w)
                objects.writers << objects.writerGroups.last()->dataSetWriterAt(w);
        }
        for (OpcUa_Int32 g = 0; g < connection->readerGroupCount(); ++g)
        {
            objects.readerGroups << connection->readerGroupAt(g);
            for (OpcUa_Int32 r = 0; r < objects.readerGroups.last()->dataSetReaderCount(); ++r)
                objects.readers << objects.readerGroups.last()->dataSetReaderAt(r);
        }
    }
    return objects;
}

// Every element page of the document loaded with each of its objects and applied with OK.
Objects applyEveryPage(Owner& owner, QzenPubSubConfigProject& project, PubSubConfigurationData* configuration,
                       bool expert)
{
    // Collected once before any page is applied; the same pointers feed all pages and are returned
    // for the caller's own checks.
    const Objects objects = objectsOf(configuration);
    QList<PubSubDomain*> domains = project.domains().values();
    QList<PubSubApp*> apps;
    QList<PubDataSet*> published;
    QList<SubDataSet*> subscribed;
    for (PubSubConnection* connection : objects.connections)
    {
        // A missing app is still appended as null, so that the check below reports it; the
        // continue only avoids reading data sets through the null pointer.
        apps << project.appOfConnection(connection);
        if (!apps.last()) continue;
        published << apps.last()->pubDataSets;
        subscribed << apps.last()->subDataSets;
    }
    // QVERIFY and QCOMPARE leave the enclosing function with a plain return, which a function
    // returning Objects does not allow, so they run in a void lambda. A failure ends only this
    // lambda, and callers have to ask QTest::currentTestFailed() afterwards.
    [&]() {
        QVERIFY(!domains.isEmpty());
        QVERIFY(!apps.contains(nullptr));
        // The project must offer one published data set per writer and one subscribed data set per
        // reader; the rich configuration gives 3 and 2. Fewer would mean that some were never
        // shown in a page below.
        QCOMPARE(published.size(), objects.writers.size());
        QCOMPARE(subscribed.size(), objects.readers.size());
        auto connectionPage = newPage<QzenPubSubConnectionPage>(owner, &project, expert);
        auto readerGroupPage = newPage<QzenPubSubReaderGroupPage>(owner, &project, expert);
        auto writerGroupPage = newPage<QzenPubSubWriterGroupPage>(owner, &project, expert);
        auto writerPage = newPage<QzenPubSubDataSetWriterPage>(owner, &project, expert);
        auto readerPage = newPage<QzenPubSubDataSetReaderPage>(owner, &project, expert);
        // With the data set editors the document's pages host.
        writerPage->setDataSetEditor(new QzenPubDataSetEditorAdapter<QzenPubDatasetWidget>(new QzenPubDatasetWidget));
        readerPage->setDataSetEditor(new QzenSubDataSetEditorAdapter<QzenSubDatasetWidget>(new QzenSubDatasetWidget));
        auto domainPage = newPage<QzenPubSubDomainPage>(owner, &project, expert);
        auto appPage = newPage<QzenPubSubAppPage>(owner, &project, expert);
        // All pages work on the same configuration one after the other, so a value lost by any of
        // them remains visible in the bytes saved at the end.
        QCOMPARE(applyAll(connectionPage.get(), configuration, objects.connections), objects.connections.size());
        QCOMPARE(applyAll(writerGroupPage.get(), configuration, objects.writerGroups), objects.writerGroups.size());
        QCOMPARE(applyAll(readerGroupPage.get(), configuration, objects.readerGroups), objects.readerGroups.size());
        QCOMPARE(applyAll(writerPage.get(), configuration, objects.writers), objects.writers.size());
        QCOMPARE(applyAll(readerPage.get(), configuration, objects.readers), objects.readers.size());
        // Domains and apps are taken from the project and not from one configuration, so these two
        // pages are loaded with a null configuration.
        QCOMPARE(applyAll(domainPage.get(), nullptr, domains), domains.size());
        QCOMPARE(applyAll(appPage.get(), nullptr, apps), apps.size());
        auto configurationPage = newPage<QzenPubSubConfigurationPage>(owner, &project, expert);
        QCOMPARE(applyAll(configurationPage.get(), configuration, QList<PubSubConfigurationData*>{configuration}), 1);
        auto pubPage = newPage<QzenPubDataSetPage>(owner, &project, expert);
        QCOMPARE(applyAll(pubPage.get(), configuration, published), published.size());
        auto subPage = newPage<QzenSubDataSetPage>(owner, &project, expert);
        QCOMPARE(applyAll(subPage.get(), configuration, subscribed), subscribed.size());
    }();
    return objects;
}

// Gives `reader` the targets ns=1;s=T.<field>, one per field in field order, with override handlings
// 1, 0, 2 (value 7), 1, ...
void setTargets(DataSetReader* reader)
{
    // The targets are built from the reader's own metadata, so their number and order always match
    // its fields, and each takes over its field's id at first.
    const OpcUa_DataSetMetaDataType* meta = reader->dataSetMetaData();
    UaFieldTargetDataTypes targets;
    targets.allocate(OpcUa_UInt32(meta->NoOfFields));
    for (OpcUa_Int32 k = 0; k < meta->NoOfFields; ++k)
    {
        OpcUa_FieldTargetDataType& target = targets[OpcUa_UInt32(k)];
        target.DataSetFieldId = meta->Fields[k].DataSetFieldId;
        UaNodeId(Qzen::toUaString(QStringLiteral("T.") + Qzen::toQString(meta->Fields[k].Name)), 1)
            .copyOut(&target.TargetNodeId);
        target.AttributeId = 13;
        // With three fields the handlings are 1, 0, 2, which the data set widget is expected to
        // show as "Last usable value", "Disabled" and the value itself, "7". A reader with two
        // fields, such as R1, gets no override value at all.
        target.OverrideValueHandling = OpcUa_OverrideValueHandling(k % 3 == 1 ? 0 : k % 3 == 0 ? 1 : 2);
        if (k % 3 == 2) UaVariant(OpcUa_Int32(7)).copyOut(&target.OverrideValue);
    }
    reader->setTargetVariables(targets, true);
}

// The rich configuration with a third reader (three fields) and targets for every field of R1 and R3,
// written as another tool writes it: every DataSetFieldId of the data sets, the readers' metadata and
// the targets is `id` (null, or one id for all), so only the order ties a target to its field.
bool writeForeignFile(Owner* owner, const QString& path, const UaGuid& id)
{
    // Everything is built and linked with ordinary ids first; only then are the ids overwritten,
    // just before the save.
    PubSubConfigurationData* configuration = kestrova::test::richConfiguration(owner);
    PubSubConnection* udp = configuration->connectionAt(0);
    WriterGroup* custom = udp->writerGroupAt(1);
    PublishedDataSet* press = kestrova::test::addInt32DataSet(*configuration, "Press", {"Force", "Stroke", "Heat"});
    DataSetWriter* w4 = custom->createDataSetWriter("W4", true, 14, press);
    // R3 is added to the same reader group as R1, so the readers are listed as R1, R3, R2 in the
    // file.
    DataSetReader* r3 = udp->readerGroupAt(0)->addDataSetReader("R3", true, udp->publisherId(), custom->entry(),
                                                                  w4->entry(), 500, 0, 0, press->dataSetMetaData());
    DataSetReader* r1 = udp->readerGroupAt(0)->dataSetReaderAt(0);
    setTargets(r1);
    setTargets(r3);
    const auto setIds = [&id](OpcUa_DataSetMetaDataType* meta) {
        // A GUID owns no memory, so the new id can be copied over the old one without clearing it.
        for (OpcUa_Int32 k = 0; k < meta->NoOfFields; ++k) id.copyOut(&meta->Fields[k].DataSetFieldId);
    };
    // The ids are replaced in the data sets, in the readers' metadata and in the targets alike. If
    // one place kept its old ids, the file would no longer be the case under test, where an id
    // cannot tell the fields apart.
    for (OpcUa_Int32 d = 0; d < configuration->dataSetCount(); ++d) setIds(configuration->dataSetAt(d)->dataSetMetaData());
    for (DataSetReader* reader : objectsOf(configuration).readers)
    {
        setIds(reader->dataSetMetaData());
        // Readers without target variables are skipped; R2 is given none here.
        if (OpcUa_TargetVariablesDataType* targets = reader->targetVariables())
            for (OpcUa_Int32 k = 0; k < targets->NoOfTargetVariables; ++k)
                id.copyOut(&targets->TargetVariables[k].DataSetFieldId);
    }
    const bool saved = configuration->saveConfiguration(Qzen::toUaString(path)).isGood();
    // The save result is kept in a variable because the configuration is released before the
    // function returns.
    configuration->decrementRefCount();
    return saved;
}

} // namespace

// Each test writes a file, loads it into a fresh configuration, sends all its objects through the
// pages and compares the saved bytes with the original ones. Comparing whole files also catches
// losses in settings that no single check names.
class ElementPagesRoundTripTest : public QObject
{
    Q_OBJECT

private slots:
    // The UA stack has to be running before the tests create any UA objects; initialize returns 0
    // on success.
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // Outside expert mode a page hides some settings. OK must keep those as well, so the same
    // steps run in both modes.
    void okWithoutEditsKeepsEveryByte_data()
    {
        QTest::addColumn<bool>("expert");
        QTest::newRow("expert mode") << true;
        QTest::newRow("hidden settings") << false;
    }
    void okWithoutEditsKeepsEveryByte()
    {
        QFETCH(bool, expert);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("server.uabinary"));
        Owner owner;
        {
            // The source only serves to produce the file and is released at once; the
            // configuration under test is a separate object filled by the transfer.
            PubSubConfigurationData* source = kestrova::test::richConfiguration(&owner);
            QVERIFY(source->saveConfiguration(Qzen::toUaString(path)).isGood());
            source->decrementRefCount();
        }
        // Read before the server starts, since the write at the end of the test goes to this same
        // path.
        const QByteArray original = fileBytes(path);
        QVERIFY(!original.isEmpty());
        auto server = startServer(path);
        QVERIFY(server);
        owner.app.addServer(5, QStringLiteral("Press"));
        // The id 5 ties the parts together: the server entry, its session and both transfers below
        // use it.
        owner.app.sessions.insert(5, server->session.get());
        // Records the questions the pages would ask the user. OK without edits must not raise one,
        // which is checked after the pages have run.
        ScriptedQuestions questions;

        auto* configuration = new PubSubConfigurationData(&owner);
        Result read;
        configuration->loadFromServer(5, read.callback());
        QVERIFY(read.wait());
        QVERIFY2(read.status().isGood(), read.status().displayText().utf8Text());
        // Loading and saving alone must already give the same bytes. With that settled, a
        // difference found after the pages comes from the pages.
        QCOMPARE(kestrova::test::blobOf(*configuration), original);
        QzenPubSubConfigProject project(&owner);
        project.addConfiguration(configuration);

        const Objects objects = applyEveryPage(owner, project, configuration, expert);
        // The checks inside applyEveryPage cannot stop this function, so their failure is picked
        // up here before the lists are indexed.
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(objects.connections.size(), 2);
        QCOMPARE(objects.writerGroups.size(), 3);
        QCOMPARE(objects.writers.size(), 3);
        QCOMPARE(objects.readers.size(), 2);
        QVERIFY(questions.asked().isEmpty());
        const QList<PubSubConnection*>& connections = objects.connections;
        const QList<WriterGroup*>& writerGroups = objects.writerGroups;
        const QList<ReaderGroup*>& readerGroups = objects.readerGroups;
        const QList<DataSetWriter*>& writers = objects.writers;
        QCOMPARE(project.domains().size(), 2);

        // The values a field cannot show as they are, named for a readable failure.
        WriterGroup* fixed = writerGroups.at(0);
        QCOMPARE(kestrova::test::groupMessage(fixed).groupVersion(), 0xF1234567u);
        QCOMPARE(fixed->publishingInterval(), 100.125);
        QCOMPARE(writerGroups.at(1)->maxNetworkMessageSize(), 3000000u);
        QCOMPARE(Qzen::toQString(writerGroups.at(1)->headerLayoutUri()), QStringLiteral("http://kestrova.test/layouts/custom"));
        QCOMPARE(writers.at(0)->keyFrameCount(), 3000000000u);
        QCOMPARE(readerGroups.at(0)->maxNetworkMessageSize(), 2000000u);
        QCOMPARE(Qzen::toQString(connections.at(0)->publisherId().displayText()), QStringLiteral("18446744073709551615"));
        // Compared once more before the write, so that damage done by a page is told apart from
        // damage done by the transfer.
        QCOMPARE(kestrova::test::blobOf(*configuration), original);

        Result write;
        configuration->writeToServer(false, write.callback());
        QVERIFY(write.wait());
        QVERIFY2(write.status().isGood(), write.status().displayText().utf8Text());
        QCOMPARE(fileBytes(path), original);
    }
    // A file whose DataSetFieldIds name no field maps its targets by position: every page shows each
    // field's own target, and OK on every page followed by a save gives the file back byte for byte.
    void foreignFileKeepsTargetsByPosition_data()
    {
        QTest::addColumn<bool>("repeated");
        QTest::addColumn<bool>("expert");
        QTest::newRow("null ids") << false << true;
        QTest::newRow("null ids, hidden settings") << false << false;
        QTest::newRow("one id for all") << true << true;
    }
    void foreignFileKeepsTargetsByPosition()
    {
        QFETCH(bool, repeated);
        QFETCH(bool, expert);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("foreign.uabinary"));
        Owner owner;
        // A default UaGuid is the null id; otherwise one generated id is shared by all fields.
        // Either way a lookup by id cannot single out a field.
        QVERIFY(writeForeignFile(&owner, path, repeated ? UaGuid::generate() : UaGuid()));
        const QByteArray original = fileBytes(path);
        QVERIFY(!original.isEmpty());
        ScriptedQuestions questions;

        auto* configuration = new PubSubConfigurationData(&owner);
        QVERIFY(configuration->loadFromFile(path).isGood());
        QzenPubSubConfigProject project(&owner);
        project.addConfiguration(configuration);
        const Objects objects = objectsOf(configuration);
        QCOMPARE(objects.readers.size(), 3);

        DataSetReader* r3 = nullptr;
        // R3 is looked up by name, so this check does not depend on its place among the readers.
        // It is the reader with three fields and thus shows all three override handlings.
        for (DataSetReader* reader : objects.readers)
            if (Qzen::toQString(reader->name()) == QStringLiteral("R3")) r3 = reader;
        QVERIFY(r3);
        QzenSubDatasetWidget shown;
        // The mapping is checked as displayed before any page is applied. Row 1, for example, must
        // read "Stroke", "ns=1;s=T.Stroke" and "Disabled"; with a lookup by id all rows could end
        // up with the same target.
        shown.load(r3, configuration, owner.application());
        QCOMPARE(shown.fieldCount(), 3);
        const QStringList fields{"Force", "Stroke", "Heat"};
        const QStringList overrides{"Last usable value", "Disabled", "7"};
        for (int row = 0; row < 3; ++row)
        {
            QCOMPARE(shown.fieldItem(row)->text(QzenSubDatasetWidget::ColName), fields.at(row));
            QCOMPARE(shown.fieldItem(row)->text(QzenSubDatasetWidget::ColNodeId), QStringLiteral("ns=1;s=T.") + fields.at(row));
            QCOMPARE(shown.fieldItem(row)->text(QzenSubDatasetWidget::ColOverride), overrides.at(row));
        }

        applyEveryPage(owner, project, configuration, expert);
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(questions.asked().isEmpty());
        // Saved under a second name, so the bytes compared come from this save and not from the
        // file that was loaded.
        const QString saved = dir.filePath(QStringLiteral("saved.uabinary"));
        QVERIFY(configuration->saveToFile(saved).isGood());
        QCOMPARE(fileBytes(saved), original);
    }

    // Numbers the page fields cannot show (decimals, range, -0, NaN) come back bit for bit from OK
    // on every page.
    void hardNumbersKeepTheirBits_data()
    {
        QTest::addColumn<double>("interval");
        QTest::addColumn<double>("keepAlive");
        QTest::addColumn<double>("timeout");
        double payloadNaN = 0;
        const quint64 bits = 0x7FF800000000ABCDULL;
        // Copying the bits gives a NaN with a chosen payload, 0xABCD in its low bits. A page that
        // replaced it with a standard NaN would change the file.
        std::memcpy(&payloadNaN, &bits, sizeof(payloadNaN));
        // 1000.0000000000001 is stored as the next double above 1000, and 1e-310 is a subnormal
        // number, below the smallest normal double of about 2.2e-308.
        QTest::newRow("no short decimals") << 100.1 + 0.2 << 1000.0000000000001 << 1e-310;
        // Comparing values cannot judge these two: -0.0 equals 0.0, and a NaN differs even from
        // itself. Only the saved bytes show whether they survived.
        QTest::newRow("-0 and NaN") << 250.0 << payloadNaN << -0.0;
        // 59999.999999999993 is the last double below 60000, so a field with three decimals would
        // show it as 60000.000. Writing back the shown number would change the value.
        QTest::newRow("beyond the fields") << 59999.999999999993 << 1e300 << 1e308;
    }
    void hardNumbersKeepTheirBits()
    {
        QFETCH(double, interval);
        QFETCH(double, keepAlive);
        QFETCH(double, timeout);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hard.uabinary"));
        Owner owner;
        {
            PubSubConfigurationData* source = kestrova::test::richConfiguration(&owner);
            const Objects objects = objectsOf(source);
            for (WriterGroup* group : objects.writerGroups)
            {
                // The same numbers go into every writer group and every reader, so both the UDP
                // and the MQTT branch carry them.
                group->setPublishingInterval(interval);
                group->setKeepAliveTime(keepAlive);
            }
            for (DataSetReader* reader : objects.readers) reader->setMessageReceiveTimeout(timeout);
            QVERIFY(source->saveConfiguration(Qzen::toUaString(path)).isGood());
            source->decrementRefCount();
        }
        const QByteArray original = fileBytes(path);
        QVERIFY(!original.isEmpty());
        ScriptedQuestions questions;
        auto* configuration = new PubSubConfigurationData(&owner);
        QVERIFY(configuration->loadFromFile(path).isGood());
        QzenPubSubConfigProject project(&owner);
        project.addConfiguration(configuration);
        // Both modes run on the same configuration, the second pass starting from the result of
        // the first. The single comparison at the end therefore covers both, and also that
        // applying twice does not make values drift.
        for (bool expert : {true, false})
        {
            applyEveryPage(owner, project, configuration, expert);
            QVERIFY(!QTest::currentTestFailed());
        }
        QVERIFY(questions.asked().isEmpty());
        const QString saved = dir.filePath(QStringLiteral("saved.uabinary"));
        QVERIFY(configuration->saveToFile(saved).isGood());
        QCOMPARE(fileBytes(saved).toHex(), original.toHex());
    }
};

KESTROVA_GUI_TEST_MAIN(ElementPagesRoundTripTest)
#include "elementpages_roundtrip_test.moc"
