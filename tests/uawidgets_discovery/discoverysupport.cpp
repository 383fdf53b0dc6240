/*
 * Starts the stack and the servers that the discovery tests talk to, and drives the discovery
 * model until a node has its answer. The special servers differ from the plain one only in the
 * options handed to startServer(), whose result owns the server and is null when it did not start.
 * The waiting helpers run the event loop, so they belong in the thread of the model.
 */
#include "discoverysupport.h"

#include <uabase/uastacksetup.h>

#include <QElapsedTimer>
#include <QTest>
#include "testpaths.h"

namespace discoverytest {

void initStack()
{
    // The static makes the set-up run once per process; later calls check the stored result. A
    // failing QVERIFY leaves this function but not its caller.
    static const bool done = UaStackSetup::initialize() == 0;
    QVERIFY(done);
}

std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& options)
{
    std::string error;
    auto server = kestrova::test::TestServer::start(options, &error);
    if (!server)
        qWarning("test server did not start: %s", error.c_str());
    return server;
}

QString startSuiteServer(std::unique_ptr<kestrova::test::TestServer>& server)
{
    initStack();
    server = startServer();
    return server ? QString::fromStdString(server->endpointUrl()) : QString();
}

std::unique_ptr<kestrova::test::TestServer> startGdsMock(const std::string& fault)
{
    // node runs the first script it is given: the mock, which ignores the path of server.js.
    std::vector<std::string> options{"--node-option", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/gds_mock.js"};
    if (!fault.empty())
        options.insert(options.end(), {"--fault", fault});
    return startServer(options);
}

std::unique_ptr<kestrova::test::TestServer> startDiscoveryServer(bool unreachableHost)
{
    std::vector<std::string> options{"--node-option", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/lds.js"};
    if (unreachableHost)
        options.push_back("--unreachable-host");
    return startServer(options);
}

QString closedPortUrl()
{
    return QString("opc.tcp://127.0.0.1:%1").arg(kestrova::test::TestServer::freePort());
}

QzenDiscoveryNode* childWithText(QzenDiscoveryNode* parent, const QString& startsWith)
{
    if (!parent)
        return nullptr;
    for (QzenDiscoveryNode* child : parent->children)
    {
        if (child->text.startsWith(startsWith))
            return child;
    }
    return nullptr;
}

bool fetchAndWait(QzenDiscoveryModel* model, QzenDiscoveryNode* node, int timeoutMs)
{
    const QModelIndex index = model->indexForNode(node);
    // A node that cannot be fetched now is only waited for, which also covers a job that is
    // already running.
    if (model->canFetchMore(index))
        model->fetchMore(index);
    QElapsedTimer timer;
    timer.start();
    while (node->busy && timer.elapsed() < timeoutMs)
        QTest::qWait(20);
    return !node->busy;
}

QzenDiscoveryNode* addCustomAndFetch(QzenDiscoveryModel* model, const QString& url)
{
    if (!model->addDiscoveryServer(url))
        return nullptr;
    // A new server is appended, so it is the last child.
    QzenDiscoveryNode* node = model->customRoot()->children.last();
    return fetchAndWait(model, node) ? node : nullptr;
}

} // namespace discoverytest
