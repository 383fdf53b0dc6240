// Two servers in the main window, the event on the one not shown: the address-space page, the
// project selection, the node every plug-in is told about and what the attribute and reference
// windows show stay with the server shown.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include "../app_plugins/plugins/testpluginevents.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "shell/qzenkestrova.h"

#include <app/qzenaddressspacemodel.h>
#include <uabase/uastring.h>
#include <uawidgets/qzendiscoverysetting.h>

#include <QDockWidget>
#include <QStackedWidget>
#include <QTest>
#include <QTreeView>
#include <QtPlugin>

#include <memory>

Q_IMPORT_PLUGIN(ZuluPlugin)
Q_IMPORT_PLUGIN(QzenAttributePlugin)
Q_IMPORT_PLUGIN(QzenReferencePlugin)

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

QzenDiscoverySetting settingFor(const std::string& url, const QString& name)
{
    QzenDiscoverySetting setting;
    OpcUa_EndpointDescription endpoint;
    OpcUa_EndpointDescription_Initialize(&endpoint);
    UaString(url.c_str()).copyOut(&endpoint.EndpointUrl);
    endpoint.SecurityMode = OpcUa_MessageSecurityMode_None;
    UaString("http://opcfoundation.org/UA/SecurityPolicy#None").copyOut(&endpoint.SecurityPolicyUri);
    setting.setEndpointDescription(endpoint);
    OpcUa_EndpointDescription_Clear(&endpoint);
    setting.displayName = name;
    return setting;
}

QTreeView* treeOf(QzenProjectNodeServer* server)
{
    return server->widget() ? server->widget()->findChild<QTreeView*>() : nullptr;
}

QModelIndex childNamed(QAbstractItemModel* model, const QModelIndex& parent, const QString& name)
{
    for (int row = 0; row < model->rowCount(parent); ++row)
        if (model->index(row, 0, parent).data().toString() == name)
            return model->index(row, 0, parent);
    return QModelIndex();
}

// The first child of Objects in the server's tree, fetched if need be.
QModelIndex firstObjectChild(QTreeView* view)
{
    QAbstractItemModel* model = view->model();
    const QModelIndex root = model->index(0, 0);
    if (!QTest::qWaitFor([&] { return childNamed(model, root, QStringLiteral("Objects")).isValid(); }, 30000))
        return QModelIndex();
    const QModelIndex objects = childNamed(model, root, QStringLiteral("Objects"));
    view->expand(objects);
    if (model->canFetchMore(objects))
        model->fetchMore(objects);
    if (!QTest::qWaitFor([&] { return model->rowCount(objects) > 0; }, 30000))
        return QModelIndex();
    return model->index(0, 0, objects);
}

// What the plug-ins heard about a server.
QStringList heardAbout(unsigned int serverId)
{
    QStringList heard;
    for (const QString& event : testPluginEvents())
        if (event.startsWith(QStringLiteral("zulu node %1 ").arg(serverId))
            || event == QStringLiteral("zulu server %1").arg(serverId))
            heard << event;
    return heard;
}

// The texts of a dock window's tree, two levels deep.
QStringList dockTexts(QzenKestrova& window, const char* dockName)
{
    auto* dock = window.findChild<QDockWidget*>(QLatin1String(dockName));
    QTreeView* view = dock ? dock->findChild<QTreeView*>() : nullptr;
    QStringList texts;
    if (!view || !view->model())
        return texts;
    QAbstractItemModel* model = view->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex top = model->index(row, 0);
        for (int column = 0; column < model->columnCount(); ++column)
            texts << model->index(row, column).data().toString();
        for (int child = 0; child < model->rowCount(top); ++child)
            texts << model->index(child, 0, top).data().toString();
    }
    return texts;
}

} // namespace

class OtherServerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        std::string error;
        m_server = kestrova::test::startTrustedServer(&error);
        QVERIFY2(m_server, error.c_str());
    }

    void cleanupTestCase() { kestrova::test::stopTrustedServer(m_server); }

    // Each row: the window's slot, the event on the server not shown.
    void eventOfTheServerNotShown_data()
    {
        QTest::addColumn<QString>("event");
        // Each event reaches QzenAttributePlugin and QzenReferencePlugin through the director too
        // (sessionStatusChanged, serverModelChanged, serverRemoved).
        QTest::newRow("QzenKestrova::sltServerNodeChanged, first connect") << QStringLiteral("connect");
        QTest::newRow("QzenKestrova::sltServerNodeChanged, interrupted") << QStringLiteral("interrupted");
        QTest::newRow("QzenKestrova::sltServerNodeChanged, connected again") << QStringLiteral("reconnect");
        QTest::newRow("QzenKestrova::sltSessionStatusChanged, namespace change") << QStringLiteral("namespaces");
        QTest::newRow("QzenKestrova::sltServerModelChanged, model change") << QStringLiteral("model change");
        QTest::newRow("QzenKestrova::sltServerRemove, removed") << QStringLiteral("removed");
    }
    void eventOfTheServerNotShown()
    {
        QFETCH(QString, event);
        ScriptedQuestions scripted;
        auto* window = new QzenKestrova;
        window->show();
        QzenProjectModel* model = window->projectModel();
        QzenProjectNodeServer* other = model->addServer(settingFor(m_server->endpointUrl(), QStringLiteral("Other")));
        QVERIFY(other);
        if (event != QLatin1String("connect")) {
            other->connectServer(false);
            QTRY_VERIFY_WITH_TIMEOUT(other->connectionStatus() == QzenConnected && treeOf(other), 60000);
            // A node selected in the other server's tree before the user went on to the shown one.
            QTreeView* otherTree = treeOf(other);
            const QModelIndex selected = firstObjectChild(otherTree);
            QVERIFY(selected.isValid());
            window->projectView()->setCurrentIndex(model->nodeIndex(other));
            otherTree->setCurrentIndex(selected);
        }
        window->handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        QzenProjectNodeServer* shown = model->findServer(window->projectServerIds().last());
        QVERIFY(shown && shown != other);
        QTRY_VERIFY_WITH_TIMEOUT(shown->connectionStatus() == QzenConnected && treeOf(shown), 60000);
        QTreeView* shownTree = treeOf(shown);
        const QModelIndex shownNode = firstObjectChild(shownTree);
        QVERIFY(shownNode.isValid());
        shownTree->setCurrentIndex(shownNode);
        const QString shownName = shownNode.data().toString();
        QCOMPARE(window->addressSpaceStack()->currentWidget(), shown->widget());
        // The attribute and reference windows show the node of the shown server.
        QTRY_VERIFY_WITH_TIMEOUT(dockTexts(*window, "Attributes Dock Widget").join(QLatin1Char('\n')).contains(shownName), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!dockTexts(*window, "References Dock Widget").isEmpty(), 30000);
        const QStringList attributes = dockTexts(*window, "Attributes Dock Widget");
        const QStringList references = dockTexts(*window, "References Dock Widget");
        const unsigned int otherId = other->projectServerId();
        testPluginEvents().clear();

        if (event == QLatin1String("connect")) {
            other->connectServer(false);
            QTRY_VERIFY_WITH_TIMEOUT(other->connectionStatus() == QzenConnected && treeOf(other), 60000);
            QVERIFY(firstObjectChild(treeOf(other)).isValid());
        } else if (event == QLatin1String("interrupted") || event == QLatin1String("reconnect")) {
            other->sltConnectionStatusChanged(0, UaClientSdk::UaClient::ConnectionWarningWatchdogTimeout);
            QCOMPARE(other->connectionStatus(), QzenConnectionInterrupted);
            if (event == QLatin1String("reconnect")) {
                other->sltConnectionStatusChanged(0, UaClientSdk::UaClient::Connected);
                QCOMPARE(other->connectionStatus(), QzenConnected);
            }
        } else if (event == QLatin1String("namespaces")) {
            // The other server's namespaces moved after a reconnect.
            NamespaceMap moved;
            moved.insert(2, 3);
            emit other->serverNodeChanged(other, other->widget(), QzenConnected, otherId, moved);
            QVERIFY(testPluginEvents().contains(QStringLiteral("zulu status %1 %2 1").arg(otherId).arg(int(QzenConnected))));
        } else if (event == QLatin1String("model change")) {
            // A reference deleted below Objects: the other tree browses Objects again.
            emit other->serverModelChanged(otherId, UaNodeId(85, 0), 0x08);
            QVERIFY(firstObjectChild(treeOf(other)).isValid());
        } else if (event == QLatin1String("removed")) {
            window->removeServer(otherId);
        }
        QCoreApplication::processEvents();

        QCOMPARE(window->addressSpaceStack()->currentWidget(), shown->widget());
        QCOMPARE(window->projectView()->currentIndex(), model->nodeIndex(shown));
        QVERIFY(shown->widget()->isEnabled());
        QCOMPARE(shownTree->currentIndex().data().toString(), shownName);
        QCOMPARE(heardAbout(otherId), QStringList());
        QCOMPARE(dockTexts(*window, "Attributes Dock Widget"), attributes);
        QCOMPARE(dockTexts(*window, "References Dock Widget"), references);

        window->setWindowModified(false);
        QVERIFY(window->close());
        delete window;
    }

private:
    std::unique_ptr<TestServer> m_server;
};

KESTROVA_GUI_TEST_MAIN(OtherServerTest)
#include "otherserver_test.moc"
