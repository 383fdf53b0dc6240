// The Local node of the discovery tree against a server on the standard discovery port, as
// scripts/run.sh starts its demo server. Needs port 4840 to itself (ctest: RESOURCE_LOCK).
#include "discoverysupport.h"
#include "guitest.h"
#include "scriptedquestions.h"

#include <uawidgets/qzendiscoverymodel.h>
#include <uawidgets/qzendiscoverynode.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include "testpaths.h"

using namespace discoverytest;
using kestrova::test::ScriptedQuestions;

namespace {

// Joins the texts of the direct children with '|' for the messages of failing checks; a parent
// without children gives an empty string.
QString texts(QzenDiscoveryNode* parent)
{
    QStringList result;
    for (QzenDiscoveryNode* child : parent->children)
        result << child->text;
    return result.join('|');
}

} // namespace

class DiscoveryLocalTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initStack(); }

    // The Local node, at its default URL, lists the server and its endpoints.
    void localNodeListsServerOnDiscoveryPort()
    {
        {
            // Listening for a moment shows whether the port is free, and leaving the scope
            // releases it for the server. Without this check the test could end up talking to some
            // other program on the port.
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, 4840),
                "port 4840 is taken by another program; this test needs it to itself");
        }
        QProcess server;
        // Error output joins the normal output, so the failure message below also shows why the
        // server did not come up.
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start("node", {QString::fromStdString(KESTROVA_SOURCE_DIR + "/tests/server/server.js"), "--port", "4840"});
        QVERIFY2(server.waitForStarted(30000), "node did not start");
        QByteArray output;
        QElapsedTimer started;
        started.start();
        // Waits in slices of 100 ms, so the loop notices within that time that the process has
        // ended or that the five minutes are over, and not just new output.
        while (!output.contains("READY ") && server.state() == QProcess::Running && started.elapsed() < 300000)
        {
            server.waitForReadyRead(100);
            output += server.readAll();
        }
        QVERIFY2(output.contains("READY opc.tcp://127.0.0.1:4840/kestrova"), output.constData());
        // Runs on each way out of the function, failed checks included. It closes the server's
        // input, allows ten seconds for an exit, then kills, and waits again so that the process
        // object is not destroyed while its process runs. The model is declared later and
        // therefore goes before the server is stopped.
        auto stop = qScopeGuard([&server] {
            server.closeWriteChannel();
            if (!server.waitForFinished(10000))
                server.kill();
            server.waitForFinished(5000);
        });

        ScriptedQuestions questions;
        QTemporaryDir dir;
        IniSettings settings(dir.filePath("settings.ini"));
        TraceLog log;
        auto model = std::make_unique<QzenDiscoveryModel>(
            &settings, &log, 20000, "Session", QzenDiscoveryModel::ShowLocal, QList<OpcUa_MessageSecurityMode>{});
        QAbstractItemModelTester tester(model.get());
        QzenDiscoveryNode* local = model->localRoot();
        // The cast relies on the Local root being a discovery node with a URL.
        QCOMPARE(static_cast<QzenDiscoveryNodeDiscovery*>(local)->url, QString("opc.tcp://localhost:4840"));
        QVERIFY(fetchAndWait(model.get(), local));
        if (!childWithText(local, "Kestrova Test Server"))
        {
            // The first look at Local waits only briefly; a loaded machine may need a second one.
            model->fetchMore(model->indexForNode(local));
            QVERIFY(fetchAndWait(model.get(), local));
        }
        QzenDiscoveryNode* found = childWithText(local, "Kestrova Test Server");
        // On failure, the message lists what Local did show.
        QVERIFY2(found, qPrintable(texts(local)));
        QCOMPARE(found->kind(), int(QzenDiscoveryNode::Server));
        QVERIFY(fetchAndWait(model.get(), found));
        QVERIFY2(!found->children.isEmpty(), qPrintable(texts(found)));
        // Endpoints with another port would come from a different server than the one started
        // above.
        for (QzenDiscoveryNode* endpoint : found->children)
        {
            QCOMPARE(endpoint->kind(), int(QzenDiscoveryNode::Endpoint));
            const auto& description = static_cast<QzenDiscoveryNodeEndpoint*>(endpoint)->setting.endpoint();
            const QString url = QString::fromUtf8(UaString(&description.EndpointUrl).utf8Text());
            QVERIFY2(url.contains(":4840/"), qPrintable(url));
        }
    }
};

KESTROVA_GUI_TEST_MAIN(DiscoveryLocalTest)
#include "discoverylocal_test.moc"
