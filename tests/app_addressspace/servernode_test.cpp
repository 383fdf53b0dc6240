// The address-space model over a connected server node: the namespace highlight box, the type cache
// fed by browsing, and a node added by the server appearing after its model change event.
#include "guitest.h"
#include "serverfixture.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzenpkistoremanager.h>
#include <project/qzenprojectmodel.h>
#include <project/qzentypecache.h>
#include <uaclient/uasession.h>

#include <QComboBox>
#include <QSignalSpy>
#include <QtTest>

#include <opcua_identifiers.h>

using namespace kestrova::test;

namespace {

QModelIndex childNamed(const QAbstractItemModel& model, const QModelIndex& parent, const QString& name)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        if (model.index(row, 0, parent).data().toString() == name)
            return model.index(row, 0, parent);
    }
    return QModelIndex();
}

} // namespace

// No item model tester here: on a model of the whole server it would fetch every node it sees
// (the tester runs with the models of addressspacemodel_test.cpp).
class AddressSpaceServerNodeTest : public QObject
{
    Q_OBJECT

private:
    TestAppInterface m_app;
    TrustingCertificateCheck m_trusting;
    std::unique_ptr<TestServer> m_server;
    QzenProjectModel* m_project = nullptr;
    QzenProjectNodeServer* m_node = nullptr;

    UaNodeId modelChangeNode(const char* name = nullptr) const
    {
        const int ns = m_node->namespaceIndex(QString::fromLatin1(TestServer::kNamespaceUri));
        const QByteArray id = name ? QByteArray("ModelChange.") + name : QByteArray("ModelChange");
        return UaNodeId(UaString(id.constData()), OpcUa_UInt16(ns));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startApplicationPki());
        seedConnectSettings(m_app);
        QzenServerCertificateCheck::install(&m_trusting);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_MODELCHANGE_EXTENSION}, &error);
        QVERIFY2(m_server, error.c_str());
        m_project = new QzenProjectModel(this);
        m_node = m_project->addServer(serverSetting(m_server->endpointUrl(), PolicyNone, OpcUa_MessageSecurityMode_None));
        m_node->connectServer(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_node->connectionStatus(), QzenConnected, 30000);
    }

    void cleanupTestCase()
    {
        if (m_node)
            m_node->disconnectServer();
        QzenServerCertificateCheck::install(nullptr);
        m_server.reset();
        QzenPkiStoreManager::destroy();
    }

    void highlightBoxFollowsTheServer()
    {
        QComboBox combo;
        QzenAddressSpaceModel model(m_node, &combo);
        const QStringList table = m_node->namespaceTable();
        QVERIFY(table.size() >= 2);
        QCOMPARE(combo.count(), table.size() + 1);
        QCOMPARE(combo.itemText(0), QStringLiteral("No Highlight"));
        for (int i = 0; i < table.size(); ++i) {
            QCOMPARE(combo.itemText(i + 1), QStringLiteral("%1: %2").arg(i).arg(table.at(i)));
            QCOMPARE(combo.itemData(i + 1, Qt::ToolTipRole).toString(), combo.itemText(i + 1));
        }
        QCOMPARE(combo.currentIndex(), 0);
        const QModelIndex root = model.index(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(root), 3, 30000);
        combo.setCurrentIndex(1); // namespace 0: the standard folders in bold
        QCOMPARE(model.highlightNamespace(), 0);
        QVERIFY(model.index(0, 0, root).data(Qt::FontRole).value<QFont>().bold());

        // Connected again with the same table (a renamed server, a changed user): the highlight stays.
        const QzenDiscoverySetting setting = m_node->discoverySetting();
        QzenDiscoverySetting renamed = setting;
        renamed.displayName = QStringLiteral("Renamed");
        m_node->setDiscoverySetting(renamed);
        m_node->setDiscoverySetting(setting);
        QCOMPARE(combo.count(), table.size() + 1);
        QCOMPARE(combo.currentIndex(), 1);
        QCOMPARE(model.highlightNamespace(), 0);
        QVERIFY(model.index(0, 0, root).data(Qt::FontRole).value<QFont>().bold());

        // Another status than connected leaves only "No Highlight".
        emit m_node->serverNodeChanged(m_node, nullptr, QzenConnectionInterrupted, m_node->projectServerId());
        QCOMPARE(combo.count(), 1);
        QCOMPARE(model.highlightNamespace(), -1);
        QVERIFY(!model.index(0, 0, root).data(Qt::FontRole).isValid());
    }

    void browsingFeedsTheTypeCache()
    {
        QzenAddressSpaceModel model(m_node, nullptr);
        const QModelIndex root = model.index(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(root), 3, 30000);
        const QzenTypeCache::Entry objects = m_node->typeCache()->entry(UaNodeId(OpcUaId_ObjectsFolder, 0));
        QVERIFY(objects);
        QCOMPARE(objects->displayName, QStringLiteral("Objects"));
        QVERIFY(objects->typeDefinitionId == UaNodeId(OpcUaId_FolderType, 0));
        QVERIFY(!objects->complete);
    }

    // The model of a data type selection: DataType nodes below BaseDataType, root named by the cache.
    void subtreeModelOfDataTypes()
    {
        m_node->typeCache()->clear();
        QzenAddressSpaceModel model(m_node, UaNodeId(OpcUaId_BaseDataType, 0),
            UaNodeId(OpcUaId_HierarchicalReferences, 0), OpcUa_NodeClass_DataType, 63, nullptr, m_node->typeCache());
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        const QModelIndex root = model.index(0, 0);
        // Not yet known: the node id stands in, and the row is filled when the cache's worker read it.
        QCOMPARE(root.data().toString(), QStringLiteral("i=24"));
        QTRY_COMPARE_WITH_TIMEOUT(root.data().toString(), QStringLiteral("BaseDataType"), 30000);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), root);
        QCOMPARE(model.nodeFromIndex(root)->nodeClass, int(OpcUa_NodeClass_DataType));
        QTRY_VERIFY_WITH_TIMEOUT(!model.isBrowsing(), 30000);
        QVERIFY(childNamed(model, root, QStringLiteral("Number")).isValid());
        for (int row = 0; row < model.rowCount(root); ++row)
            QCOMPARE(model.nodeFromIndex(model.index(row, 0, root))->nodeClass, int(OpcUa_NodeClass_DataType));
    }

    // The server adds a variable and announces it; the node's signal reaches the model queued, as
    // the main window forwards it, and the folder is browsed again.
    void nodeAddedByTheServerAppears()
    {
        QzenAddressSpaceModel model(m_node, nullptr);
        connect(m_node, &QzenProjectNodeServer::serverModelChanged, &model,
            [&model](unsigned int, const UaNodeId& affected, OpcUa_Byte verb) { model.handleModelChange(affected, verb); },
            Qt::QueuedConnection);
        const QModelIndex folder = model.indexForNodeId(modelChangeNode());
        QVERIFY(folder.isValid());
        if (model.canFetchMore(folder))
            model.fetchMore(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!model.isBrowsing(), 30000);
        QVERIFY(!childNamed(model, folder, QStringLiteral("Fresh")).isValid());

        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput input;
        input.objectId = modelChangeNode();
        input.methodId = modelChangeNode("Add");
        input.inputArguments.allocate(1);
        UaVariant(UaString("Fresh")).copyOut(&input.inputArguments[0]);
        UaClientSdk::MethodCallOutput output;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed serverSide;
            QVERIFY(m_node->session()->call(settings, input, output).isGood());
        }
        QTRY_VERIFY_WITH_TIMEOUT(childNamed(model, folder, QStringLiteral("Fresh")).isValid(), 30000);
    }
};

KESTROVA_GUI_TEST_MAIN(AddressSpaceServerNodeTest)
#include "servernode_test.moc"
