// A configuration read from a server (the node-opcua test server with pubsubconfig_server.js), shown
// in every element page and applied with OK without edits, is written back to the server byte for
// byte: no value is lost to a field's range, decimals or a default.
#include "elementpages_fixture.h"
#include "pubsubconfig_fileserver.h"
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigpage_datasethooks.h"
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

#include <QtTest>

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
    PubSubConfigurationData::Done callback()
    {
        return [this](const UaStatus& status) {
            m_status = status;
            m_done = true;
        };
    }
    bool wait() { return QTest::qWaitFor([this]() { return m_done; }, 30000); }
    UaStatus status() const { return m_status; }

private:
    bool m_done = false;
    UaStatus m_status;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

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
        if (page->isModified()) return -1;
        QSignalSpy spy(page, &QzenPubSubAbstractPage::modified);
        page->sltOk();
        applied += spy.count();
    }
    return applied;
}

} // namespace

class ElementPagesRoundTripTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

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
            PubSubConfigurationData* source = kestrova::test::richConfiguration(&owner);
            QVERIFY(source->saveConfiguration(Qzen::toUaString(path)).isGood());
            source->decrementRefCount();
        }
        const QByteArray original = fileBytes(path);
        QVERIFY(!original.isEmpty());
        auto server = startServer(path);
        QVERIFY(server);
        owner.app.addServer(5, QStringLiteral("Press"));
        owner.app.sessions.insert(5, server->session.get());
        ScriptedQuestions questions;

        auto* configuration = new PubSubConfigurationData(&owner);
        Result read;
        configuration->loadFromServer(5, read.callback());
        QVERIFY(read.wait());
        QVERIFY2(read.status().isGood(), read.status().displayText().utf8Text());
        QCOMPARE(kestrova::test::blobOf(*configuration), original);
        QzenPubSubConfigProject project(&owner);
        project.addConfiguration(configuration);

        QList<PubSubConnection*> connections;
        QList<WriterGroup*> writerGroups;
        QList<ReaderGroup*> readerGroups;
        QList<DataSetWriter*> writers;
        QList<DataSetReader*> readers;
        for (OpcUa_Int32 c = 0; c < configuration->connectionCount(); ++c)
        {
            PubSubConnection* connection = configuration->connectionAt(c);
            connections << connection;
            for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
            {
                writerGroups << connection->writerGroupAt(g);
                for (OpcUa_Int32 w = 0; w < writerGroups.last()->dataSetWriterCount(); ++w)
                    writers << writerGroups.last()->dataSetWriterAt(w);
            }
            for (OpcUa_Int32 g = 0; g < connection->readerGroupCount(); ++g)
            {
                readerGroups << connection->readerGroupAt(g);
                for (OpcUa_Int32 r = 0; r < readerGroups.last()->dataSetReaderCount(); ++r)
                    readers << readerGroups.last()->dataSetReaderAt(r);
            }
        }
        QCOMPARE(connections.size(), 2);
        QCOMPARE(writerGroups.size(), 3);
        QCOMPARE(writers.size(), 3);
        QCOMPARE(readers.size(), 2);
        QList<PubSubDomain*> domains = project.domains().values();
        QList<PubSubApp*> apps;
        for (PubSubConnection* connection : connections) apps << project.appOfConnection(connection);
        QCOMPARE(domains.size(), 2);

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
        QCOMPARE(applyAll(connectionPage.get(), configuration, connections), connections.size());
        QCOMPARE(applyAll(writerGroupPage.get(), configuration, writerGroups), writerGroups.size());
        QCOMPARE(applyAll(readerGroupPage.get(), configuration, readerGroups), readerGroups.size());
        QCOMPARE(applyAll(writerPage.get(), configuration, writers), writers.size());
        QCOMPARE(applyAll(readerPage.get(), configuration, readers), readers.size());
        QCOMPARE(applyAll(domainPage.get(), nullptr, domains), domains.size());
        QCOMPARE(applyAll(appPage.get(), nullptr, apps), apps.size());
        QVERIFY(questions.asked().isEmpty());

        // The values a field cannot show as they are, named for a readable failure.
        WriterGroup* fixed = writerGroups.at(0);
        QCOMPARE(kestrova::test::groupMessage(fixed).groupVersion(), 0xF1234567u);
        QCOMPARE(fixed->publishingInterval(), 100.125);
        QCOMPARE(writerGroups.at(1)->maxNetworkMessageSize(), 3000000u);
        QCOMPARE(Qzen::toQString(writerGroups.at(1)->headerLayoutUri()), QStringLiteral("http://kestrova.test/layouts/custom"));
        QCOMPARE(writers.at(0)->keyFrameCount(), 3000000000u);
        QCOMPARE(readerGroups.at(0)->maxNetworkMessageSize(), 2000000u);
        QCOMPARE(Qzen::toQString(connections.at(0)->publisherId().displayText()), QStringLiteral("18446744073709551615"));
        QCOMPARE(kestrova::test::blobOf(*configuration), original);

        Result write;
        configuration->writeToServer(false, write.callback());
        QVERIFY(write.wait());
        QVERIFY2(write.status().isGood(), write.status().displayText().utf8Text());
        QCOMPARE(fileBytes(path), original);
    }
};

QTEST_MAIN(ElementPagesRoundTripTest)
#include "elementpages_roundtrip_test.moc"
