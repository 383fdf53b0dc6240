// The address-space model and the type cache against the node-opcua test server (with the
// extension addressspace_server.js), over a session connected directly.
#include "guitest.h"
#include "plainsession.h"
#include "sessionstatuslog.h"
#include "testappinterface.h"
#include "testserver.h"

#include "project/qzentypecache.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzennodedragdata.h>

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPersistentModelIndex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QFile>
#include <QtTest>

#include <algorithm>

#include <atomic>
#include <future>
#include <vector>
#include <memory>
#include <QFont>

#include <opcua_identifiers.h>
#include <uabase/uabytestring.h>
#include <uabase/uaguid.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include "testpaths.h"

using namespace UaClientSdk;
using kestrova::test::TestAppInterface;
using kestrova::test::TestServer;

namespace {

UaNodeId ns1(const char* id)
{
    return UaNodeId(UaString(id), 1);
}

QStringList childNames(const QAbstractItemModel& model, const QModelIndex& parent)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(parent); ++row)
        names.append(model.index(row, 0, parent).data().toString());
    return names;
}

int countLines(const TestAppInterface& app, const QString& text)
{
    int count = 0;
    for (const auto& line : app.lines())
        count += line.text == text ? 1 : 0;
    return count;
}

} // namespace

class AddressSpaceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
    std::unique_ptr<TestAppInterface> m_app;

    // Counts insertions whose rows are not where the new children ended up (rows outside the
    // announced range must keep their order).
    int m_misplaced = 0;

    void checkInsertions(QzenAddressSpaceModel* model)
    {
        auto before = std::make_shared<QStringList>();
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [model, before](const QModelIndex& parent, int, int) { *before = childNames(*model, parent); });
        connect(model, &QAbstractItemModel::rowsInserted, this,
            [this, model, before](const QModelIndex& parent, int first, int last) {
                const QStringList after = childNames(*model, parent);
                const bool ok = after.size() == before->size() + last - first + 1 && after.mid(0, first) == before->mid(0, first)
                    && after.mid(last + 1) == before->mid(first);
                if (!ok) {
                    ++m_misplaced;
                    qWarning() << "misplaced insertion" << first << last << *before << after;
                }
            });
    }

    // A model of the subtree below the start node; with the tester, which fetches every node it sees.
    std::unique_ptr<QzenAddressSpaceModel> makeModel(const UaNodeId& start, bool tester = true)
    {
        auto model = std::make_unique<QzenAddressSpaceModel>(m_session.get(), 7, start);
        checkInsertions(model.get());
        if (tester)
            new QAbstractItemModelTester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest, model.get());
        return model;
    }

    std::unique_ptr<QzenAddressSpaceModel> newModel(const UaNodeId& start = ns1("AS"), bool tester = true)
    {
        auto model = makeModel(start, tester);
        waitIdle(*model);
        return model;
    }

    // Runs the calls on another thread (where the cache reads a miss at once) and waits for them.
    static void onWorker(const std::function<void()>& calls)
    {
        std::async(std::launch::async, calls).get();
    }

    static void waitIdle(const QzenAddressSpaceModel& model)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!model.isBrowsing(), 60000);
    }

    static QModelIndex child(const QAbstractItemModel& model, const QModelIndex& parent, const QString& name)
    {
        for (int row = 0; row < model.rowCount(parent); ++row) {
            if (model.index(row, 0, parent).data().toString() == name)
                return model.index(row, 0, parent);
        }
        qWarning() << "no child" << name << "among" << childNames(model, parent);
        return QModelIndex();
    }

    // Expands the path of display names from the root and returns the last index.
    static QModelIndex expand(QzenAddressSpaceModel& model, const QStringList& names)
    {
        QModelIndex index = model.index(0, 0);
        for (const QString& name : names) {
            if (model.canFetchMore(index))
                model.fetchMore(index);
            waitIdle(model);
            index = child(model, index, name);
            if (!index.isValid())
                return index;
        }
        if (model.canFetchMore(index))
            model.fetchMore(index);
        waitIdle(model);
        return index;
    }

    void setBrowseLimits(const QVariant& maxReferences, const QVariant& maxBrowseNext)
    {
        m_app->m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), maxReferences);
        m_app->m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), maxBrowseNext);
    }

private slots:
    void initTestCase()
    {
        // The test's own sessions and server setup.
        kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
        QCOMPARE(UaStackSetup::initialize(), 0);
        std::string error;
        m_server = TestServer::start({"--extension", KESTROVA_SOURCE_DIR + "/tests/app_addressspace/addressspace_server.js"}, &error);
        QVERIFY2(m_server, error.c_str());
        m_session = std::make_unique<UaSession>();
        const UaStatus status =
            kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "addressspace-test");
        QVERIFY2(status.isGood(), status.displayText().utf8Text());
        m_app = std::make_unique<TestAppInterface>();
    }

    void init()
    {
        m_app->m_settings.clear();
        m_misplaced = 0;
    }

    void cleanup()
    {
        QCOMPARE(m_misplaced, 0);
    }

    void cleanupTestCase()
    {
        // The test's own sessions and server setup.
        kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
        if (m_session) {
            ServiceSettings settings;
            m_session->disconnect(settings, OpcUa_True);
        }
        m_session.reset();
        m_app.reset();
        m_server.reset();
    }

    void rootHoldsTheStandardFolders()
    {
        // The tester goes on through the whole server; the root's rows are enough here.
        auto model = makeModel(UaNodeId(OpcUaId_RootFolder, 0));
        QCOMPARE(model->rowCount(QModelIndex()), 1);
        const QModelIndex root = model->index(0, 0);
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(root), 3, 60000);
        QCOMPARE(root.data().toString(), QStringLiteral("Root"));
        QCOMPARE(childNames(*model, root), (QStringList{"Objects", "Types", "Views"}));
        QVERIFY(!model->index(0, 1).isValid());
        QVERIFY(!model->parent(root).isValid());
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Item"));
        QCOMPARE(int(model->flags(root)), 37);
        QCOMPARE(int(model->flags(QModelIndex())), 0);
        QCOMPARE(model->nodeFromIndex(model->index(0, 0, root))->iconResource(), QStringLiteral(":/images/treefolder.png"));
        QCOMPARE(model->index(0, 0, root).data(Qt::DecorationRole).value<QIcon>().availableSizes(), QList<QSize>{QSize(16, 16)});
    }

    // Ordered children in server order first, the others sorted; a second reference to a target adds
    // no row. One reference per page: every page is a batch, inserted at its final rows (the
    // insertion check of every model), ordered ones in the middle too.
    void orderedFirstThenSortedAtRealPositions()
    {
        setBrowseLimits(1, -1);
        auto model = newModel();
        const QModelIndex order = expand(*model, {"Order"});
        QCOMPARE(childNames(*model, order), (QStringList{"Z2", "Z1", "Y", "B", "a", "m"}));
        QCOMPARE(model->nodeFromIndex(model->index(2, 0, order))->flags & QzenAddressSpaceNode::Ordered,
            int(QzenAddressSpaceNode::Ordered));
        QCOMPARE(model->nodeFromIndex(model->index(3, 0, order))->flags & QzenAddressSpaceNode::Ordered, 0);
    }

    void propertiesHaveNoExpander()
    {
        auto model = makeModel(ns1("AS.Props"));
        QStringList browsed;
        connect(model.get(), &QzenAddressSpaceModel::browseFinished, this,
            [&browsed](QzenAddressSpaceNode* node, bool) { browsed.append(node->displayName); });
        waitIdle(*model);
        const QModelIndex props = model->index(0, 0);
        QCOMPARE(childNames(*model, props), (QStringList{"P1", "Sub1", "V1"}));
        struct Case {
            int row;
            bool browsed; // a PropertyType variable is fetched from the start: never browsed
            const char* icon;
        };
        const Case cases[] = {
            {0, false, ":/images/property.png"},
            {1, true, ":/images/property.png"}, // a subtype of PropertyType may have children
            {2, true, ":/images/variable.png"},
        };
        for (const Case& c : cases) {
            const QModelIndex index = model->index(c.row, 0, props);
            QCOMPARE(browsed.contains(index.data().toString()), c.browsed);
            QCOMPARE(model->nodeFromIndex(index)->iconResource(), QString::fromLatin1(c.icon));
            // Browsed without references: fetched, no expander.
            QVERIFY(!model->hasChildren(index));
            QVERIFY(!model->canFetchMore(index));
        }
    }

    // The icon of each node class, row by row.
    void iconsByNodeClass_data()
    {
        QTest::addColumn<int>("nodeClass");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("icon"); // empty: none
        QTest::newRow("0") << 0 << 0 << ":/images/clearlog.png";
        QTest::newRow("Object, folder") << 1 << int(QzenAddressSpaceNode::FolderType) << ":/images/treefolder.png";
        QTest::newRow("Object") << 1 << 0 << ":/images/object.png";
        QTest::newRow("Variable, property") << 2 << int(QzenAddressSpaceNode::PropertyType) << ":/images/property.png";
        QTest::newRow("Variable") << 2 << 0 << ":/images/variable.png";
        QTest::newRow("Method") << 4 << 0 << ":/images/method.png";
        QTest::newRow("ObjectType") << 8 << 0 << ":/images/objecttype.png";
        QTest::newRow("VariableType") << 16 << 0 << ":/images/variabletype.png";
        QTest::newRow("ReferenceType") << 32 << 0 << ":/images/reftype.png";
        QTest::newRow("DataType") << 64 << 0 << ":/images/datatype.png";
        QTest::newRow("View") << 128 << 0 << ":/images/view.png";
        QTest::newRow("any other") << 256 << 0 << "";
    }

    void iconsByNodeClass()
    {
        QFETCH(int, nodeClass);
        QFETCH(int, flags);
        QFETCH(QString, icon);
        auto model = makeModel(ns1("AS.Props")); // registers the icons
        QzenAddressSpaceNode node;
        node.nodeClass = nodeClass;
        node.flags = quint8(flags);
        QCOMPARE(node.iconResource(), icon);
        if (icon.isEmpty()) {
            QVERIFY(node.icon().isNull());
        } else {
            QVERIFY2(QFile::exists(icon), qPrintable(icon));
            QCOMPARE(node.icon().pixmap(16).toImage(), QIcon(icon).pixmap(16).toImage());
        }
    }

    // A failed Browse is logged and leaves the node unfetched, so a later expansion tries again.
    void failedBrowseCanBeRetried()
    {
        // Without the tester: it fetches again by itself when the start node's name arrives.
        auto model = newModel(ns1("NoSuchNode"), false);
        const QModelIndex root = model->index(0, 0);
        QCOMPARE(model->rowCount(root), 0);
        QVERIFY(model->canFetchMore(root));
        QVERIFY(model->hasChildren(root));
        const QString line = QStringLiteral("Browse on node 'ns=1;s=NoSuchNode' failed with error '%1'.")
                                 .arg(m_app->statusCodeText(OpcUa_BadNodeIdUnknown));
        QCOMPARE(countLines(*m_app, line), 1);
        QSignalSpy finished(model.get(), &QzenAddressSpaceModel::browseFinished);
        model->fetchMore(root);
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.at(0).at(1).toBool(), false);
        QCOMPARE(countLines(*m_app, line), 2);
    }

    void browseNextWithinLimits_data()
    {
        QTest::addColumn<int>("maxBrowseNext");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("released");
        QTest::newRow("0 allows one") << 0 << 4 << true;
        QTest::newRow("1 allows one") << 1 << 4 << true;
        QTest::newRow("2") << 2 << 6 << true;
        QTest::newRow("5 reads all") << 5 << 12 << false;
        QTest::newRow("-1 no limit") << -1 << 12 << false;
    }

    void browseNextWithinLimits()
    {
        QFETCH(int, maxBrowseNext);
        QFETCH(int, rows);
        QFETCH(bool, released);
        setBrowseLimits(2, maxBrowseNext);
        const QString releaseLine = QStringLiteral("Server returned more ContinuationPoints than accepted by setting "
                                                   "'General.MaxBrowseNextCalls'. Releasing current ContinuationPoint.");
        const int releasesBefore = countLines(*m_app, releaseLine);
        auto model = newModel(ns1("AS.Many"));
        const QModelIndex many = model->index(0, 0);
        QCOMPARE(model->rowCount(many), rows);
        QStringList expected;
        for (int i = 0; i < rows; ++i)
            expected.append(QStringLiteral("N%1").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(childNames(*model, many), expected);
        QCOMPARE(countLines(*m_app, releaseLine) > releasesBefore, released);
    }

    // Pages whose rows fall into many gaps are sorted into place by a layout change: the rows end
    // sorted, and indexes held on the first rows follow them.
    void pagesIntoManyGapsKeepOrderAndIndexes()
    {
        setBrowseLimits(7, -1);
        auto model = makeModel(ns1("Interleaved"));
        const QModelIndex folder = model->index(0, 0);
        int layouts = 0;
        connect(model.get(), &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
        QList<QPersistentModelIndex> held;
        QStringList heldNames;
        connect(model.get(), &QAbstractItemModel::rowsInserted, this, [&](const QModelIndex& parent, int, int) {
            if (!held.isEmpty() || parent != folder)
                return;
            for (int row = 0; row < model->rowCount(folder); ++row) {
                held.append(QPersistentModelIndex(model->index(row, 0, folder)));
                heldNames.append(held.last().data().toString());
            }
        });
        waitIdle(*model);
        QStringList expected;
        for (int i = 0; i < 60; ++i)
            expected.append(QStringLiteral("I%1").arg(i, 2, 10, QLatin1Char('0')));
        QCOMPARE(childNames(*model, folder), expected);
        QVERIFY(layouts >= 1);
        QCOMPARE(held.size(), 7); // the first page comes alone
        for (int i = 0; i < held.size(); ++i) {
            QVERIFY(held.at(i).isValid());
            QCOMPARE(held.at(i).data().toString(), heldNames.at(i));
            QCOMPARE(held.at(i).row(), expected.indexOf(heldNames.at(i)));
        }
    }

    // Past 999 children, paged: the ordered ones in the server's order, then all others by name
    // as text (L10 before L9), every row announced where it is.
    void overAThousandChildrenInOrder()
    {
        setBrowseLimits(100, -1);
        auto model = makeModel(ns1("Large"));
        waitIdle(*model);
        const QModelIndex folder = model->index(0, 0);
        QStringList sorted;
        for (int i = 0; i < 1005; ++i)
            sorted << QStringLiteral("L%1").arg(i);
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(childNames(*model, folder), QStringList({"O1000", "O9", "O10"}) + sorted);
        QCOMPARE(model->rowCount(folder), 1008);
    }

    void dragDataRoundTrips()
    {
        auto model = newModel();
        const QModelIndex many = expand(*model, {"Many"});
        const QModelIndexList indexes{many, model->index(3, 0, many), model->index(0, 0)};
        std::unique_ptr<QMimeData> data(model->mimeData(indexes));
        int serverId = 0;
        QList<UaNodeId> ids;
        QStringList names;
        QList<int> classes;
        QVERIFY(decodeNodeInformation(data.get(), &serverId, &ids, &names, &classes));
        QCOMPARE(serverId, 7);
        QCOMPARE(ids.size(), 3);
        QVERIFY(ids.at(0) == ns1("AS.Many"));
        QVERIFY(ids.at(1) == ns1("AS.Many.N03"));
        QVERIFY(ids.at(2) == ns1("AS"));
        QCOMPARE(names, (QStringList{"Many", "N03", "AS"}));
        QCOMPARE(classes, (QList<int>{1, 2, 1}));
    }

    // Every identifier type survives the drag encoding.
    void dragDataOfEveryIdentifierType()
    {
        auto model = newModel(ns1("AS.Ids"));
        const QModelIndex root = model->index(0, 0);
        QCOMPARE(childNames(*model, root), (QStringList{"Guid", "Numeric", "Opaque", "String"}));
        QModelIndexList indexes;
        QList<UaNodeId> expected;
        for (int row = 0; row < model->rowCount(root); ++row) {
            indexes.append(model->index(row, 0, root));
            expected.append(model->nodeFromIndex(indexes.last())->nodeId);
        }
        UaGuid guid;
        QCOMPARE(guid.parseText(UaString("72962B91-FA75-4AE6-8D28-B404DC7DAF63")), OpcUa_Good);
        const OpcUa_Byte opaque[] = {1, 2, 3};
        QVERIFY(expected.at(0) == UaNodeId(guid, 1));
        QVERIFY(expected.at(1) == UaNodeId(4711, 1));
        QVERIFY(expected.at(2) == UaNodeId(UaByteString(3, opaque), 1));
        QVERIFY(expected.at(3) == ns1("Str"));
        std::unique_ptr<QMimeData> data(model->mimeData(indexes));
        int serverId = 0;
        QList<UaNodeId> ids;
        QStringList names;
        QVERIFY(decodeNodeInformation(data.get(), &serverId, &ids, &names, nullptr));
        QCOMPARE(names, childNames(*model, root));
        QCOMPARE(ids.size(), expected.size());
        for (int i = 0; i < ids.size(); ++i)
            QVERIFY2(ids.at(i) == expected.at(i), qPrintable(names.at(i)));
    }

    void highlightEmitsForTheNamespaceOnly()
    {
        auto model = newModel(ns1("AS.Props"));
        const QModelIndex as = model->index(0, 0);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        model->sltSetHighlightNamespace(1); // namespace 0: nothing of the tree
        QCOMPARE(changed.count(), 0);
        model->sltSetHighlightNamespace(2); // namespace 1: the root and its three children
        QCOMPARE(changed.count(), 4);
        for (const auto& args : changed) {
            const QModelIndex index = args.at(0).toModelIndex();
            QCOMPARE(index.data(Qt::FontRole).value<QFont>().bold(), true);
        }
        changed.clear();
        model->sltSetHighlightNamespace(2);
        QCOMPARE(changed.count(), 0);
        model->sltSetHighlightNamespace(0);
        QVERIFY(!as.data(Qt::FontRole).isValid());
    }

    // The server adds a node in a model change transaction; the change of its folder re-browses it.
    void modelChangeShowsTheAddedNode()
    {
        auto model = newModel();
        const QModelIndex changing = expand(*model, {"Changing"});
        QVERIFY(!model->hasChildren(changing));
        ServiceSettings settings;
        MethodCallInput request;
        request.objectId = ns1("AS");
        request.methodId = ns1("AS.AddChild");
        MethodCallOutput result;
        // The test's own calls to the server's method, on its own session.
        kestrova::test::ServiceCallsOnGuiThreadAllowed serverSide;
        QVERIFY(m_session->call(settings, request, result).isGood());

        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
        model->handleModelChange(ns1("AS.Changing"), 0x01); // NodeAdded alone: nothing to re-browse
        QVERIFY(!model->isBrowsing());
        model->handleModelChange(ns1("AS.Changing"), 0x04); // ReferenceAdded
        waitIdle(*model);
        QVERIFY(childNames(*model, changing).first().startsWith(QLatin1String("Added")));
        QCOMPARE(removed.count(), 0);

        // Known children are removed and browsed again.
        QVERIFY(m_session->call(settings, request, result).isGood());
        model->handleModelChange(ns1("AS.Changing"), 0x08);
        waitIdle(*model);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(model->rowCount(changing), 2);
    }

    // A reference added to the model's own start node (a tree below a folder, or the RootFolder of the
    // dock) is shown too: the root is compared like every other loaded node.
    void modelChangeOfTheRootShowsTheAddedNode()
    {
        auto model = newModel(ns1("AS.Changing"));
        const QModelIndex root = model->index(0, 0);
        const int before = model->rowCount(root);
        ServiceSettings settings;
        MethodCallInput request;
        request.objectId = ns1("AS");
        request.methodId = ns1("AS.AddChild");
        MethodCallOutput result;
        {
            // The test's own call to the server's method, on its own session.
            kestrova::test::ServiceCallsOnGuiThreadAllowed serverSide;
            QVERIFY(m_session->call(settings, request, result).isGood());
        }
        model->handleModelChange(ns1("AS.Changing"), 0x04); // ReferenceAdded
        waitIdle(*model);
        QCOMPARE(model->rowCount(root), before + 1);
        QVERIFY(model->index(0, 0).isValid());
        QCOMPARE(model->index(0, 0), root);
    }

    void indexForNodeIdLoadedAndAlongThePath()
    {
        QCOMPARE(newModel()->indexForNodeId(UaNodeId(OpcUaId_RootFolder, 0)).row(), 0);
        // Without the tester, which would load everything: the walk up is needed.
        auto model = newModel(UaNodeId(OpcUaId_RootFolder, 0), false);
        QCOMPARE(model->indexForNodeId(UaNodeId(OpcUaId_RootFolder, 0)), model->index(0, 0));
        const QModelIndex objects = model->indexForNodeId(UaNodeId(OpcUaId_ObjectsFolder, 0));
        QCOMPARE(objects.data().toString(), QStringLiteral("Objects"));

        // Not loaded: up over the inverse references, then down through the tree.
        const QModelIndex deep = model->indexForNodeId(ns1("AS.Deep.L3B"));
        QVERIFY(deep.isValid());
        QCOMPARE(deep.data().toString(), QStringLiteral("L3B"));
        QStringList path;
        for (QModelIndex i = deep; i.isValid(); i = i.parent())
            path.prepend(i.data().toString());
        QCOMPARE(path, (QStringList{"Root", "Objects", "AS", "Deep", "L1", "L2", "L3", "L3B"}));
        QCOMPARE(model->indexForNodeId(ns1("AS.Deep.L3B")), deep);

        QVERIFY(!model->indexForNodeId(ns1("NoSuchNode")).isValid());
    }

    // Against a server keeping 3 continuation points per session, each path that stops short of a
    // point's end is taken more often than that, and browsing still works: a point left open would
    // turn every later Browse into BadNoContinuationPoints.
    void continuationPointsNotFollowedAreReleased()
    {
        std::unique_ptr<TestServer> server;
        // Closed by the test itself, also when a check fails early.
        const auto close = [](UaSession* s) {
            kestrova::test::ServiceCallsOnGuiThreadAllowed teardown;
            ServiceSettings settings;
            s->disconnect(settings, OpcUa_True);
            delete s;
        };
        std::unique_ptr<UaSession, decltype(close)> owned(new UaSession, close);
        UaSession& session = *owned;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
            std::string error;
            server = TestServer::start({"--max-browse-continuation-points", "3", "--extension",
                                           KESTROVA_SOURCE_DIR + "/tests/app_addressspace/addressspace_server.js"},
                &error);
            QVERIFY2(server, error.c_str());
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "addressspace-limit").isGood());
        }
        const auto model = [&session](const UaNodeId& start) {
            auto m = std::make_unique<QzenAddressSpaceModel>(&session, 7, start);
            waitIdle(*m);
            return m;
        };
        for (int round = 0; round < 5; ++round) {
            // "a" has two parents: the walk up gets a continuation point with its first step.
            auto lookup = model(UaNodeId(OpcUaId_RootFolder, 0));
            const QModelIndex a = lookup->indexForNodeId(ns1("AS.Order.a"));
            QVERIFY2(a.isValid(), qPrintable(QStringLiteral("round %1").arg(round)));
            QCOMPARE(a.data().toString(), QStringLiteral("a"));

            // Pages of one reference, given up after one BrowseNext.
            setBrowseLimits(1, 1);
            auto paged = model(ns1("AS.Many"));
            QCOMPARE(paged->rowCount(paged->index(0, 0)), 2);
            m_app->m_settings.clear();
        }
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        ServiceSettings settings;
        BrowseParameters parameters;
        UaByteString continuationPoint;
        UaReferenceDescriptions references;
        QVERIFY(session.browse(settings, ns1("AS"), parameters, continuationPoint, references).isGood());
        QVERIFY(references.length() > 0);
    }

    // Browses that time out while the server is paused get their answers late, each with a
    // continuation point; once the server runs again those points are released, so a server keeping
    // two points per session still pages through a folder afterwards.
    void lateBrowseAnswersReleaseTheirContinuationPoints()
    {
        std::unique_ptr<TestServer> server;
        const auto close = [](UaSession* s) {
            kestrova::test::ServiceCallsOnGuiThreadAllowed teardown;
            ServiceSettings settings;
            s->disconnect(settings, OpcUa_True);
            delete s;
        };
        std::unique_ptr<UaSession, decltype(close)> owned(new UaSession, close);
        UaSession& session = *owned;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
            std::string error;
            server = TestServer::start({"--max-browse-continuation-points", "2", "--extension",
                                           KESTROVA_SOURCE_DIR + "/tests/app_addressspace/addressspace_server.js"},
                &error);
            QVERIFY2(server, error.c_str());
            QVERIFY(kestrova::test::connectPlainSession(session, server->endpointUrl(), "addressspace-late").isGood());
        }
        setBrowseLimits(1, -1);
        m_app->m_settings.insert(QStringLiteral("General.BrowseTimeout"), 1000);
        const QString failed = QStringLiteral("Browse on node 'ns=1;s=AS.Many' failed with error '%1'.")
                                   .arg(m_app->statusCodeText(OpcUa_BadTimeout));
        const int failedBefore = countLines(*m_app, failed);
        for (int round = 0; round < 3; ++round) {
            server->pause();
            auto model = std::make_unique<QzenAddressSpaceModel>(&session, 7, ns1("AS.Many"));
            waitIdle(*model);
            server->resume();
            QCOMPARE(model->rowCount(model->index(0, 0)), 0);
        }
        QCOMPARE(countLines(*m_app, failed) - failedBefore, 3);

        // The late answers' points are given back as they arrive: a new point can be had again.
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        const auto pointAvailable = [&session] {
            ServiceSettings settings;
            BrowseParameters parameters;
            parameters.maxReferencesToReturn = 1;
            UaByteString continuationPoint;
            UaReferenceDescriptions references;
            const bool good = session.browse(settings, ns1("AS.Many"), parameters, continuationPoint, references).isGood()
                && continuationPoint.length() > 0;
            if (continuationPoint.length() > 0)
                session.browseNext(settings, OpcUa_True, continuationPoint, references);
            return good;
        };
        QTRY_VERIFY_WITH_TIMEOUT(pointAvailable(), 30000);
        auto paged = std::make_unique<QzenAddressSpaceModel>(&session, 7, ns1("AS.Many"));
        waitIdle(*paged);
        QCOMPARE(paged->rowCount(paged->index(0, 0)), 12);
    }

    void indexForNodeIdWithoutUpwardSteps()
    {
        m_app->m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), 0);
        auto model = newModel(UaNodeId(OpcUaId_RootFolder, 0), false);
        const QString line = QStringLiteral("Browse inverse did not lead to root folder, cannot locate node in address space.");
        const int before = countLines(*m_app, line);
        QVERIFY(!model->indexForNodeId(ns1("AS.Deep.L1")).isValid());
        QCOMPARE(countLines(*m_app, line), before + 1);
    }

    void collectChildNodes_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");
        const QString matching = QStringLiteral(
            "Maximum number of matching child nodes reached (setting 'General.MaxRecursiveChildNodes')");
        const QString browsed = QStringLiteral(
            "Maximum number of browsed child nodes reached (setting 'General.MaxRecursiveChildNodes')");
        QTest::newRow("variables of all levels")
            << "AS.Deep" << 2 << 1000 << QStringList{"L1A", "L1B", "L2A", "L2B", "L3A", "L3B"} << QString();
        QTest::newRow("no limit") << "AS.Deep" << 2 << 0 << QStringList{"L1A", "L1B", "L2A", "L2B", "L3A", "L3B"}
                                  << QString();
        // Folders that organize each other: each one's children are read once, and the walk ends.
        QTest::newRow("hierarchical cycle, no limit") << "AS.Ring" << 2 << 0 << QStringList{"VA", "VB"} << QString();
        QTest::newRow("objects") << "AS.Deep" << 1 << 1000 << QStringList{"L1", "L2", "L3"} << QString();
        QTest::newRow("matching limit")
            << "AS.Many" << 2 << 5 << QStringList{"N00", "N01", "N02", "N03", "N04"} << matching;
        // 12 non-matching children are not below the budget 12: nothing below them is browsed.
        QTest::newRow("browsed limit") << "AS.Many" << 1 << 12 << QStringList{} << browsed;
    }

    void collectChildNodes()
    {
        QFETCH(QString, start);
        QFETCH(int, mask);
        QFETCH(int, limit);
        QFETCH(QStringList, names);
        QFETCH(QString, message);
        m_app->m_settings.insert(QStringLiteral("General.MaxRecursiveChildNodes"), limit);
        auto model = newModel();
        const int before = message.isEmpty() ? 0 : countLines(*m_app, message);
        QList<UaNodeId> ids{UaNodeId(1, 0)};
        QStringList displayNames{QStringLiteral("stale")};
        model->collectChildNodes(ns1(start.toUtf8().constData()), mask, ids, displayNames);
        QCOMPARE(displayNames, names);
        QCOMPARE(ids.size(), names.size());
        for (int i = 0; i < ids.size(); ++i)
            QVERIFY(ids.at(i) == ns1((start + QLatin1Char('.') + names.at(i)).toUtf8().constData())
                || QString::fromUtf8(ids.at(i).xmlText().utf8Text()).endsWith(names.at(i)));
        if (!message.isEmpty())
            QCOMPARE(countLines(*m_app, message), before + 1);
    }

    // The tree is refreshed (a model change of the start node) while the collection waits for a
    // browse below it: the nodes gathered so far are gone, and the collection starts again on the
    // new tree instead of handing back what it had at that moment.
    void collectChildNodesAcrossARefresh()
    {
        auto model = newModel(ns1("AS"), false);
        bool refreshed = false;
        connect(model.get(), &QzenAddressSpaceModel::browseFinished, this,
            [&](QzenAddressSpaceNode* node, bool) {
                if (!refreshed && node->nodeId == ns1("AS.Deep.L1")) {
                    refreshed = true;
                    model->handleModelChange(ns1("AS.Deep"), 0x04);
                }
            });
        QList<UaNodeId> ids;
        QStringList names;
        model->collectChildNodes(ns1("AS.Deep"), 2, ids, names);
        QVERIFY(refreshed);
        QCOMPARE(names, (QStringList{"L1A", "L1B", "L2A", "L2B", "L3A", "L3B"}));
        QCOMPARE(ids.size(), names.size());
    }

    // The same for a lookup: a refresh on its way down through the tree does not lose the node.
    void indexForNodeIdAcrossARefresh()
    {
        auto model = newModel(UaNodeId(OpcUaId_RootFolder, 0), false);
        bool refreshed = false;
        connect(model.get(), &QzenAddressSpaceModel::browseFinished, this,
            [&](QzenAddressSpaceNode* node, bool) {
                if (!refreshed && node->nodeId == ns1("AS.Deep.L1")) {
                    refreshed = true;
                    model->handleModelChange(ns1("AS.Deep"), 0x04);
                }
            });
        const QModelIndex found = model->indexForNodeId(ns1("AS.Deep.L3B"));
        QVERIFY(refreshed);
        QVERIFY(found.isValid());
        QCOMPARE(found.data().toString(), QStringLiteral("L3B"));
    }

    // A start node that cannot be located is collected through a node outside the tree.
    void collectChildNodesOfAnUnlocatedNode()
    {
        m_app->m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), 0);
        auto model = newModel(UaNodeId(OpcUaId_RootFolder, 0), false);
        QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
        QList<UaNodeId> ids;
        QStringList names;
        model->collectChildNodes(ns1("AS.Deep.L2"), 2, ids, names);
        QCOMPARE(names, (QStringList{"L2A", "L2B", "L3A", "L3B"}));
        QCOMPARE(inserted.count(), 0);
    }

    // Off the GUI thread a miss is read at once, on the calling thread.
    void typeCacheAttributes()
    {
        QzenTypeCache cache(7, m_session.get());
        // A browsed entry answers its display name without a Read.
        cache.addReferenceInfo(ns1("AS.Analog"), 2, QStringLiteral("FromBrowse"), QStringLiteral("Analog"), UaNodeId(63, 0));
        QCOMPARE(cache.displayName(ns1("AS.Analog"), false), QStringLiteral("FromBrowse"));
        QVERIFY(!cache.entry(ns1("AS.Analog"))->complete);

        UaNodeId dataType;
        int valueRank = 0;
        QString browseName;
        quint32 nodeClass = 0;
        quint32 accessLevel = 0;
        onWorker([&] {
            cache.nodeAttributes(ns1("AS.Analog"), &dataType, &valueRank, nullptr, &browseName, nullptr, &nodeClass, &accessLevel);
        });
        QVERIFY(dataType == UaNodeId(OpcUaId_Double, 0));
        QCOMPARE(valueRank, -1);
        QCOMPARE(browseName, QStringLiteral("Analog"));
        QCOMPARE(nodeClass, 2u);
        QCOMPARE(accessLevel & 3u, 3u);
        QVERIFY(cache.entry(ns1("AS.Analog"))->complete);
        // A variable has no InverseName: its inverse name is its display name.
        QCOMPARE(cache.displayName(ns1("AS.Analog"), true), QStringLiteral("FromBrowse"));

        onWorker([&] {
            QCOMPARE(cache.displayName(UaNodeId(OpcUaId_HasComponent, 0), true), QStringLiteral("ComponentOf"));
            QCOMPARE(cache.displayName(UaNodeId(OpcUaId_References, 0), true),
                cache.displayName(UaNodeId(OpcUaId_References, 0), false));
            QVERIFY(cache.superType(ns1("AS.SubPropertyType")) == UaNodeId(OpcUaId_PropertyType, 0));
            QVERIFY(cache.isSubtypeOf(ns1("AS.SubPropertyType"), UaNodeId(OpcUaId_BaseVariableType, 0)));
            QVERIFY(!cache.isSubtypeOf(ns1("AS.SubPropertyType"), UaNodeId(OpcUaId_FolderType, 0)));
            QVERIFY(cache.typeDefinition(ns1("AS.Typed")) == ns1("AS.IconType"));
            QCOMPARE(cache.nodeClass(ns1("AS.Typed")), 1u);
        });
    }

    // On the GUI thread a miss answers "not yet known" without a service call; the cache's worker
    // reads it (the super types of a type as well) and announces it.
    void typeCacheMissOnTheGuiThreadIsReadByTheWorker()
    {
        QzenTypeCache cache(7, m_session.get());
        QSignalSpy known(&cache, &QzenTypeCache::known);
        QCOMPARE(cache.displayName(UaNodeId(OpcUaId_HasComponent, 0), true), QString());
        QVERIFY(!cache.isSubtypeOf(ns1("AS.SubPropertyType"), UaNodeId(OpcUaId_BaseVariableType, 0)));
        QCOMPARE(cache.getDefinitionKind(UaNodeId(OpcUaId_EnumValueType, 0)), 0);
        QTRY_VERIFY_WITH_TIMEOUT(cache.isIdle() && known.count() > 0, 30000);
        QCOMPARE(cache.displayName(UaNodeId(OpcUaId_HasComponent, 0), true), QStringLiteral("ComponentOf"));
        QVERIFY(cache.isSubtypeOf(ns1("AS.SubPropertyType"), UaNodeId(OpcUaId_BaseVariableType, 0)));
        QCOMPARE(cache.getDefinitionKind(UaNodeId(OpcUaId_EnumValueType, 0)), int(DefinitionKind_Structure));
        QVERIFY(!cache.getStructureDefinition(UaNodeId(OpcUaId_EnumValueType, 0)).isEmptyDefinition());
        QList<UaNodeId> announced;
        for (const QList<QVariant>& arguments : qAsConst(known))
            announced += arguments.at(0).value<QList<UaNodeId>>();
        QVERIFY(announced.contains(UaNodeId(OpcUaId_HasComponent, 0)));
        QVERIFY(announced.contains(UaNodeId(OpcUaId_EnumValueType, 0)));
        // A clear forgets; the GUI thread again gets "not yet known".
        cache.clear();
        QCOMPARE(cache.displayName(UaNodeId(OpcUaId_HasComponent, 0), true), QString());
        QTRY_VERIFY_WITH_TIMEOUT(cache.isIdle(), 30000);
    }

    // A clear (a new session, a changed address space) while an icon is read: the answer read before
    // it is handed to its caller but not kept, so the next question reads the icon again.
    void typeCacheIconReadAcrossAClearIsNotKept()
    {
        QzenTypeCache cache(7, m_session.get());
        // Clears the cache once the server's answer is in, before the cache files it.
        struct ClearingApp : TestAppInterface {
            QzenTypeCache* cache = nullptr;
            bool cleared = false;
            void log(int level, const QString& text, int projectServerId, const QString& source) override
            {
                if (!cleared && text.startsWith(QLatin1String("Translate returned error"))) {
                    cleared = true;
                    cache->clear();
                }
                TestAppInterface::log(level, text, projectServerId, source);
            }
        };
        const UaNodeId unknown = ns1("AS.NoSuchIconNode");
        const QString line = QStringLiteral("Translate returned error %1 for BrowsePath 'Icon' on NodeId %2")
                                 .arg(m_app->statusCodeText(OpcUa_BadNodeIdUnknown), QString::fromUtf8(unknown.fullText().utf8Text()));
        int translates = 0;
        {
            ClearingApp app;
            app.cache = &cache;
            onWorker([&] {
                QVERIFY(cache.iconImage(unknown, UaNodeId()).isNull());
                QVERIFY(cache.iconImage(unknown, UaNodeId()).isNull());
            });
            QVERIFY(app.cleared);
            translates = countLines(app, line);
        }
        QzenApplicationInterface::setProcessInterface(m_app.get());
        QzenLogTarget::setProcessTarget(m_app.get());
        QCOMPARE(translates, 2);
    }

    // A server whose types form a HasSubtype cycle: every walk up the super types ends, off the
    // GUI thread at once and on it through the cache's worker.
    void typeCacheWithASubtypeCycle()
    {
        QzenTypeCache cache(7, m_session.get());
        QVERIFY(!cache.isSubtypeOf(ns1("AS.LoopTypeA"), UaNodeId(OpcUaId_FolderType, 0)));
        QTRY_VERIFY_WITH_TIMEOUT(cache.isIdle(), 30000);
        QVERIFY(!cache.isSubtypeOf(ns1("AS.LoopTypeA"), UaNodeId(OpcUaId_BaseObjectType, 0)));
        QVERIFY(cache.isSubtypeOf(ns1("AS.LoopTypeA"), ns1("AS.LoopTypeB")));
        QzenTypeCache fresh(7, m_session.get());
        onWorker([&] {
            QVERIFY(!fresh.isSubtypeOf(ns1("AS.LoopTypeB"), UaNodeId(OpcUaId_BaseObjectType, 0)));
            QVERIFY(fresh.isSubtypeOf(ns1("AS.LoopTypeB"), ns1("AS.LoopTypeA")));
        });
        // The walk for a built-in type ends at the cycle as well, with no type found.
        QzenTypeCache third(7, m_session.get());
        int builtIn = -1;
        onWorker([&] { builtIn = third.builtInType(ns1("AS.LoopTypeA")); });
        QCOMPARE(builtIn, 0);
    }

    void typeCacheUnknownNode()
    {
        QzenTypeCache cache(7, m_session.get());
        const int linesBefore = m_app->lines().size();
        int valueRank = 0;
        quint32 nodeClass = 9;
        onWorker([&] { cache.nodeAttributes(ns1("NoSuchNode"), nullptr, &valueRank, nullptr, nullptr, nullptr, &nodeClass, nullptr); });
        QCOMPARE(valueRank, -1);
        QCOMPARE(nodeClass, 0u);
        QStringList logged;
        for (const auto& line : m_app->lines().mid(linesBefore))
            logged.append(line.text.section(QLatin1Char(' '), 0, 0));
        QCOMPARE(logged, (QStringList{"NodeClass", "BrowseName", "DisplayName"}));
        // Complete now: no second Read, no new lines.
        onWorker([&] { cache.nodeAttributes(ns1("NoSuchNode"), nullptr, &valueRank, nullptr, nullptr, nullptr, nullptr, nullptr); });
        QCOMPARE(m_app->lines().size(), linesBefore + 3);
    }

    void typeCacheIcons()
    {
        QzenTypeCache cache(7, m_session.get());
        const int linesBefore = m_app->lines().size();
        onWorker([&] {
            QCOMPARE(cache.iconImage(ns1("AS.Icon"), UaNodeId()).size(), QSize(1, 1));
            QCOMPARE(cache.iconImage(ns1("AS.Typed"), UaNodeId()).size(), QSize(1, 1)); // from its type definition
            QVERIFY(cache.iconImage(ns1("AS.NoIcon"), UaNodeId()).isNull());
        });
        QCOMPARE(m_app->lines().size(), linesBefore); // BadNoMatch is no error
        // The GUI thread takes what the workers read, and reads nothing itself.
        QVERIFY(cache.hasIcon(ns1("AS.Icon")));
        QCOMPARE(cache.iconPixmap(ns1("AS.Icon")).size(), QSize(1, 1));
        QVERIFY(!cache.hasIcon(ns1("AS.NoIcon")));
        cache.clear();
        QVERIFY(!cache.hasIcon(ns1("AS.Icon")));
    }

    // Readers on several threads (one of them the GUI thread), writers and clears at once: every
    // answer is a whole entry of the node asked for, and a read never lands after a clear it
    // overlapped. With raw entry pointers a clear freed entries under the readers.
    void typeCacheUnderConcurrentReadersAndWriters()
    {
        QzenTypeCache cache(7, m_session.get());
        const QList<UaNodeId> served{ns1("AS.Analog"), ns1("AS.Typed"), ns1("AS.SubPropertyType"), ns1("AS.Icon")};
        const QStringList servedNames{"Analog", "Typed", "SubPropertyType", "Icon"};
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        std::atomic<int> answered{0};
        auto browsedId = [](int i) { return UaNodeId(QStringLiteral("Browsed.%1").arg(i % 500).toUtf8().constData(), 1); };
        auto checkBrowsed = [&](int i) {
            const QzenTypeCache::Entry entry = cache.entry(browsedId(i));
            if (entry && entry->displayName != QStringLiteral("B%1").arg(i % 500))
                ++wrong;
        };
        std::vector<std::future<void>> threads;
        for (int t = 0; t < 3; ++t) {
            threads.push_back(std::async(std::launch::async, [&, t] {
                for (int i = 0; !stop; ++i) {
                    const int k = (i + t) % served.size();
                    UaNodeId dataType;
                    QString browseName;
                    cache.nodeAttributes(served.at(k), &dataType, nullptr, nullptr, &browseName);
                    if (!browseName.isEmpty() && browseName != servedNames.at(k))
                        ++wrong;
                    ++answered;
                    checkBrowsed(i * 7 + t);
                }
            }));
        }
        for (int t = 0; t < 2; ++t) {
            threads.push_back(std::async(std::launch::async, [&, t] {
                for (int i = 0; !stop; ++i) {
                    const int n = i * 2 + t;
                    cache.addReferenceInfo(browsedId(n), 1, QStringLiteral("B%1").arg(n % 500),
                        QStringLiteral("B%1").arg(n % 500), UaNodeId());
                    if (n % 997 == 0)
                        cache.clear();
                }
            }));
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; timer.elapsed() < 1500 || answered < 200; ++i) {
            checkBrowsed(i);
            const QzenTypeCache::Entry analog = cache.entry(ns1("AS.Analog"));
            if (analog && analog->complete && !(analog->dataTypeId == UaNodeId(OpcUaId_Double, 0)))
                ++wrong;
            cache.displayName(served.at(i % served.size()), false); // never reads here
            if (i % 64 == 0)
                QCoreApplication::processEvents();
            QVERIFY(timer.elapsed() < 60000);
        }
        stop = true;
        for (auto& thread : threads)
            thread.get();
        QTRY_VERIFY_WITH_TIMEOUT(cache.isIdle(), 30000);
        QCOMPARE(wrong.load(), 0);
        // After the storm the cache still answers and reads.
        onWorker([&] { QCOMPARE(cache.nodeClass(ns1("AS.Typed")), 1u); });
    }

    // The access level a server gives with AccessLevelEx (the non-atomic bits too) or, without
    // AccessLevelEx, with AccessLevel; a browsed entry whose inverse name is asked for is read
    // first; a Read that fails (a server that does not answer) leaves the reset values, stores
    // nothing, and the next call reads again.
    void typeCacheEdgeCases()
    {
        struct Access
        {
            const char* node;
            quint32 accessLevel;
        };
        for (const Access& row : {Access{"AS.Access.Ex", 0x303u}, Access{"AS.Access.NoEx", 1u}}) {
            QzenTypeCache cache(7, m_session.get());
            quint32 accessLevel = 0;
            onWorker([&] { cache.nodeAttributes(ns1(row.node), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &accessLevel); });
            QVERIFY2(accessLevel == row.accessLevel, row.node);
        }

        {
            QzenTypeCache cache(7, m_session.get());
            cache.addReferenceInfo(ns1("AS.Deep.L1"), 1, QStringLiteral("FromBrowse"), QStringLiteral("L1"), UaNodeId(58, 0));
            QCOMPARE(cache.displayName(ns1("AS.Deep.L1"), false), QStringLiteral("FromBrowse"));
            QVERIFY(!cache.entry(ns1("AS.Deep.L1"))->complete);
            QString inverse;
            onWorker([&] { inverse = cache.displayName(ns1("AS.Deep.L1"), true); });
            QCOMPARE(inverse, QStringLiteral("FromBrowse"));
            QVERIFY(cache.entry(ns1("AS.Deep.L1"))->complete);
        }

        {
            // After a clear the icon is read again (off the GUI thread, where reads are made).
            QzenTypeCache cache(7, m_session.get());
            bool before = false, after = false;
            onWorker([&] { before = cache.hasIcon(ns1("AS.Icon")); });
            cache.clear();
            QVERIFY(!cache.hasIcon(ns1("AS.Icon")));
            onWorker([&] { after = cache.hasIcon(ns1("AS.Icon")); });
            QVERIFY(before);
            QVERIFY(after);
            QVERIFY(cache.hasIcon(ns1("AS.Icon")));
        }

        // A server of its own, paused while the cache reads; no watchdog reads meanwhile, so the
        // session stays Connected (it reports every change to the log).
        kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
        std::string error;
        auto server = TestServer::start(
            {"--extension", KESTROVA_SOURCE_DIR + "/tests/app_addressspace/addressspace_server.js"}, &error);
        QVERIFY2(server, error.c_str());
        kestrova::test::SessionStatusLog statuses;
        UaSession session;
        SessionConnectInfo info;
        info.ApplicationUri = "urn:kestrova:typecache-pause";
        info.ApplicationName = "typecache-pause";
        info.ProductUri = "urn:kestrova:typecache-pause";
        info.SessionName = "typecache-pause";
        info.WatchdogTime = 600000;
        SessionSecurityInfo security;
        QVERIFY(session.connect(UaString(server->endpointUrl().c_str()), info, security, &statuses).isGood());
        const size_t connected = statuses.mark();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        QzenTypeCache cache(7, &session);
        const int linesBefore = m_app->lines().size();
        int valueRank = 0;
        quint32 nodeClass = 9;
        server->pause();
        onWorker([&] { cache.nodeAttributes(ns1("AS.Analog"), nullptr, &valueRank, nullptr, nullptr, nullptr, &nodeClass); });
        server->resume();
        QCOMPARE(valueRank, -2);
        QCOMPARE(nodeClass, 0u);
        QVERIFY(!cache.entry(ns1("AS.Analog")));
        QCOMPARE(m_app->lines().size(), linesBefore + 1);
        QVERIFY(m_app->lines().last().text.startsWith(QStringLiteral("Reading type info failed")));
        QCOMPARE(statuses.mark(), connected);
        onWorker([&] { cache.nodeAttributes(ns1("AS.Analog"), nullptr, &valueRank, nullptr, nullptr, nullptr, &nodeClass); });
        QCOMPARE(valueRank, -1);
        QCOMPARE(nodeClass, 2u);
        QVERIFY(cache.entry(ns1("AS.Analog"))->complete);
        ServiceSettings settings;
        session.disconnect(settings, OpcUa_True);
    }

    // Where a node is found: under the parent met first breadth-first when it is loaded under two;
    // not at all, when it is not loaded and the model's root is not the RootFolder.
    void nodeLookupEdgeCases()
    {
        auto model = newModel(ns1("AS"), false);
        // RA is loaded under Ring and, deeper, under RB (which RA organizes).
        const QModelIndex deeper = expand(*model, {"Ring", "RA", "RB", "RA"});
        QVERIFY(deeper.isValid());
        const QModelIndex found = model->indexForNodeId(ns1("AS.Ring.RA"));
        QStringList path;
        for (QModelIndex i = found; i.isValid(); i = i.parent())
            path.prepend(i.data().toString());
        QCOMPARE(path, (QStringList{"AS", "Ring", "RA"}));

        auto fresh = newModel(ns1("AS"), false);
        QVERIFY(!fresh->indexForNodeId(ns1("AS.Deep.L3B")).isValid());
    }

    // No session: answers from the entries present, or empty values; nothing is logged.
    void typeCacheWithoutSession()
    {
        QzenTypeCache cache(12345);
        const int linesBefore = m_app->lines().size();
        cache.addReferenceInfo(ns1("X"), 1, QStringLiteral("X"), QStringLiteral("X"), UaNodeId());
        QCOMPARE(cache.displayName(ns1("X"), false), QStringLiteral("X"));
        QCOMPARE(cache.displayName(ns1("X"), true), QString());
        QVERIFY(!cache.hasIcon(ns1("X")));
        int valueRank = 0;
        onWorker([&] { cache.nodeAttributes(ns1("Y"), nullptr, &valueRank); });
        QCOMPARE(valueRank, -2);
        QTRY_VERIFY(cache.isIdle());
        QCOMPARE(m_app->lines().size(), linesBefore);
    }

    // With "General.RetrieveIcons" the model shows the server's icons, read off the GUI thread.
    void serverIconsInTheModel()
    {
        m_app->m_settings.insert(QStringLiteral("General.RetrieveIcons"), true);
        auto model = newModel();
        const QModelIndex as = model->index(0, 0);
        QMap<QString, QList<QSize>> sizes;
        for (int row = 0; row < model->rowCount(as); ++row) {
            const QModelIndex index = model->index(row, 0, as);
            sizes.insert(index.data().toString(), index.data(Qt::DecorationRole).value<QIcon>().availableSizes());
        }
        QCOMPARE(sizes.value(QStringLiteral("Icon")), QList<QSize>{QSize(1, 1)});
        QCOMPARE(sizes.value(QStringLiteral("Typed")), QList<QSize>{QSize(1, 1)});
        QVERIFY(!sizes.value(QStringLiteral("NoIcon")).contains(QSize(1, 1)));
    }

    // Model changes of a folder and of the start node arrive before the folder's browse was
    // answered (server paused). The tester reads and fetches the rows announced for removal: a
    // browse it starts for a row about to go is dropped with the row, never applied to it.
    void modelChangesBeforeTheAnswer()
    {
        auto model = newModel();
        const QModelIndex changing = expand(*model, {"Changing"});
        const int before = model->rowCount(changing);
        ServiceSettings settings;
        MethodCallInput request;
        request.objectId = ns1("AS");
        request.methodId = ns1("AS.AddChild");
        MethodCallOutput result;
        {
            kestrova::test::ServiceCallsOnGuiThreadAllowed serverSide;
            QVERIFY(m_session->call(settings, request, result).isGood());
        }
        QList<QzenAddressSpaceNode*> finished;
        connect(model.get(), &QzenAddressSpaceModel::browseFinished, this,
            [&finished](QzenAddressSpaceNode* node) { finished.append(node); });
        m_server->pause();
        auto resume = qScopeGuard([this] {
            if (m_server->paused())
                m_server->resume();
        });
        model->handleModelChange(ns1("AS.Changing"), 0x04);
        model->handleModelChange(ns1("AS.Changing"), 0x04);
        model->handleModelChange(ns1("AS"), 0x04);
        m_server->resume();
        waitIdle(*model);
        // Every browse that ended belongs to a node of the tree.
        for (QzenAddressSpaceNode* node : qAsConst(finished))
            QVERIFY(model->indexFromNode(node).isValid());
        const QModelIndex again = child(*model, model->index(0, 0), "Changing");
        QVERIFY(again.isValid());
        if (model->canFetchMore(again))
            model->fetchMore(again);
        waitIdle(*model);
        QStringList names = childNames(*model, again);
        QCOMPARE(names.size(), before + 1);
        names.removeDuplicates();
        QCOMPARE(names.size(), before + 1);
    }

};

KESTROVA_GUI_TEST_MAIN(AddressSpaceTest)
#include "addressspacemodel_test.moc"
