// The link editor's models and live values against the DI gateway with link folders: the lazily
// browsed address space, the links table (loading, editing, drops, deletion) and the monitored
// link values.
#include "linkstestsupport.h"

#include <qzendeviceaddressspacemodel.h>
#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendeviceswidget.h>
#include <qzenlinksmodel.h>
#include <qzenlinkswidget.h>

#include <app/qzennodedragdata.h>
#include <uawidgets/qzenmetatypes.h>

#include <QAbstractItemDelegate>
#include <QAbstractItemModelTester>
#include <QColor>
#include <QIcon>
#include <QLineEdit>
#include <QPushButton>
#include <QMimeData>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QTreeView>

using namespace kestrova::test;

// The macro specialises a Qt template, so it has to stand at global scope, before the anonymous
// namespace opens.
Q_DECLARE_METATYPE(QList<UaNodeId>)

namespace {

// Builds the payload a view would hand over in a drag, so a test can call dropMimeData() without a
// mouse. All nodes carry the same text and the same number; just their ids and their order differ.
// The caller owns the result and has to keep it alive during the drop call.
std::unique_ptr<QMimeData> nodeDrag(int serverId, const QList<UaNodeId>& nodes)
{
    QList<QzenDraggedNode> dragged;
    for (const UaNodeId& node : nodes)
        dragged.append({node, QStringLiteral("node"), 2});
    auto data = std::make_unique<QMimeData>();
    data->setData(QLatin1String(QzenNodeInformationMimeType), encodeNodeInformation(serverId, dragged));
    return data;
}

// Looks through the rows that are loaded now and asks the server for nothing, so a node that is
// not browsed yet has no match. An invalid parent means the top level. The first match wins;
// without one the index is invalid, which callers check. The index is a plain QModelIndex, to be
// looked up again once the model has changed rows.
QModelIndex childNamed(const QAbstractItemModel& model, const QModelIndex& parent, const QString& name)
{
    for (int row = 0; row < model.rowCount(parent); ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        if (index.data().toString() == name)
            return index;
    }
    return QModelIndex();
}

// Counts with linkCount() because rowCount() is one higher: the row after the last link is the
// drop row, which has no link entry.
QStringList linkNames(const QzenLinksModel& model)
{
    QStringList names;
    for (int row = 0; row < model.linkCount(); ++row)
        names.append(model.linkAt(row)->name);
    return names;
}

} // namespace

// One gateway serves all the tests, while each test builds its own application interface and its
// own models. Qt Test runs the slots in the order they are declared, so what a test changes on the
// gateway is there for the ones after it. Tests therefore put values back, or, like
// browseNextLimit(), accept a signal that an earlier test may have added.
class DeviceLinksTest : public QObject
{
    Q_OBJECT
private:
    LinksGateway m_gateway;

    // sig("A") is the node Gw.Sig.A. The concatenated QByteArray is a temporary that lives until
    // the end of the full expression, so the pointer from constData() stays valid while own()
    // runs.
    UaNodeId sig(const char* name) const { return LinksGateway::own((QByteArray("Gw.Sig.") + name).constData()); }

    // A links model of "Links", loaded.
    std::unique_ptr<QzenLinksModel> loadedLinks()
    {
        // The 0 is the server id that drops are compared with: dropRules() has drags from server 0
        // accepted and those from server 7 refused.
        auto model = std::make_unique<QzenLinksModel>(0, m_gateway.config("Links"), m_gateway.link("Links.AddDaLink"),
                                                      m_gateway.namespaces, nullptr);
        // On failure the QTRY macros leave with a plain return, which does not compile in a
        // function that returns a value, so the check sits in a void lambda. A timeout is recorded
        // as a test failure, but it ends just the lambda: the model is still returned and the
        // caller carries on with it.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!model->loading(), 30000); }();
        return model;
    }

    // The address-space model with Objects browsed and Signals expanded.
    QModelIndex expandSignals(QzenDeviceAddressSpaceModel& model)
    {
        // The constructor starts the browse of Objects by itself, so this row exists at once and
        // its children come later. The wait asks for idle and for rows together, as a browse that
        // failed leaves the model idle with no rows.
        const QModelIndex root = model.index(0, 0);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(model.idle() && model.rowCount(root) > 0, 30000); }();
        const QModelIndex signalsFolder = childNamed(model, root, QStringLiteral("Signals"));
        if (!signalsFolder.isValid())
            return signalsFolder;
        // canFetchMore() is false for a node that is being browsed or has been browsed already, so
        // the helper can be used on a model in any of these states.
        if (model.canFetchMore(signalsFolder))
            model.fetchMore(signalsFolder);
        // Signals holds A to D, and E as well once modelChangeRebrowses() has run, hence at least
        // four instead of exactly four.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(model.idle() && model.rowCount(signalsFolder) >= 4, 30000); }();
        return signalsFolder;
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy stores signal arguments as QVariant, so the type has to be known to the
        // meta-type system before the first spy is set on a signal that carries node ids, such as
        // sigLinkCreated in dropRules().
        qRegisterMetaType<UaNodeId>();
        std::string error;
        // When initTestCase() fails, Qt Test runs none of the test functions, so a gateway that
        // does not start gives one failure with its reason instead of a timeout in every test.
        QVERIFY2(m_gateway.start(&error), error.c_str());
    }

    void cleanupTestCase() { m_gateway.stop(); }

    // A link folder in the device tree opens the link editor; other elements the generic editor.
    void documentOpensLinkEditor()
    {
        LinksAppInterface app;
        app.addServer(0, QStringLiteral("Gateway"));
        app.m_session = m_gateway.session();
        // Locals are destroyed in reverse order, so app and kinds, whose addresses the document
        // receives, outlive it.
        QzenDevicesTypeKinds kinds;
        QzenDevicesDocument document(&app, &kinds);
        QzenDevicesModel* devices = document.model(0);
        QVERIFY(devices);
        const QModelIndex deviceSet = devices->index(0, 0);
        // Device elements arrive by an asynchronous browse. The exact count also pins the set of
        // elements the gateway offers below this node.
        QTRY_VERIFY_WITH_TIMEOUT(devices->idle() && devices->rowCount(deviceSet) == 6, 30000);
        const QModelIndex links = childNamed(*devices, deviceSet, QStringLiteral("Links"));
        QVERIFY(links.isValid());
        QCOMPARE(devices->typeId(links), 1007);
        // The spy has to exist before the selection changes, because selecting the folder is what
        // starts the read. The editor itself is switched synchronously, which is why shownEditor()
        // is compared without waiting, while folderRead comes from the event loop.
        QSignalSpy read(document.linksEditor(), &QzenLinksWidget::folderRead);
        document.treeView(0)->setCurrentIndex(links);
        QCOMPARE(document.shownEditor(), static_cast<QWidget*>(document.linksEditor()));
        QVERIFY(read.wait(30000));
        QCOMPARE(document.linksEditor()->folderNodeId(), m_gateway.config("Links"));
        // Reading the folder and loading its links are separate steps: folderRead can arrive while
        // the table is still empty, so the count is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(document.linksEditor()->linksModel()->linkCount(), 3, 30000);
        // The document hands model changes to the editor shown.
        QzenDeviceAddressSpaceModel* addressSpace = document.linksEditor()->addressSpaceModel();
        // The row count taken next is the baseline for the model change below, so the browse of
        // Objects must be finished before it is read.
        QTRY_VERIFY_WITH_TIMEOUT(addressSpace->idle() && addressSpace->rowCount(addressSpace->index(0, 0)) > 0, 30000);
        const int objects = addressSpace->rowCount(addressSpace->index(0, 0));
        // Objects itself is never compared: its rows stay (a match would drop them at once). The
        // devices tree browses its current item again on the same worker, so idle() tells nothing here.
        document.serverModelChanged(0, UaNodeId(85, 0), 4);
        QCOMPARE(addressSpace->rowCount(addressSpace->index(0, 0)), objects);

        const QModelIndex pump = childNamed(*devices, deviceSet, QStringLiteral("Pump"));
        document.treeView(0)->setCurrentIndex(pump);
        QCOMPARE(document.shownEditor(), static_cast<QWidget*>(document.deviceEditor()));
        // Lets the worker finish its requests before the document, the editor and the application
        // interface go out of scope.
        document.linksEditor()->waitForWorker();
    }

    void addressSpaceTree()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        // The set lists the namespace indexes whose nodes the tree leaves out. Most tests hide 0,
        // DI and the link namespace, which leaves the gateway's own nodes to look at.
        QzenDeviceAddressSpaceModel model(0, {0, m_gateway.di, m_gateway.lnk}, 0);
        // Attached before the browse answers, so the rows inserted while the tree loads are
        // checked for consistent signals and indexes too. In its default mode a violation is
        // reported as a test failure.
        QAbstractItemModelTester tester(&model);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("Objects"));
        const QModelIndex signalsFolder = expandSignals(model);
        QVERIFY(signalsFolder.isValid());
        // Namespace 0 (Server) and the DI namespace (DeviceSet) are hidden.
        QVERIFY(!childNamed(model, model.index(0, 0), QStringLiteral("Server")).isValid());
        QVERIFY(!childNamed(model, model.index(0, 0), QStringLiteral("DeviceSet")).isValid());
        QStringList names;
        for (int row = 0; row < model.rowCount(signalsFolder); ++row)
            names.append(model.index(row, 0, signalsFolder).data().toString());
        // Compares the first four names alone, so a signal added behind them does not matter here.
        QCOMPARE(names.mid(0, 4), (QStringList{"A", "B", "C", "D"}));
        QCOMPARE(model.index(0, 1, signalsFolder).data().toString(), QStringLiteral("Double"));
        QCOMPARE(model.index(0, 2, signalsFolder).data().toString(), QStringLiteral("R/W"));
        QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("DataType"));
        // Nodes below Objects are dragged and dropped onto; Objects itself is neither.
        const Qt::ItemFlags dragDrop = Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
        // Masking with both drag and drop flags and comparing with the empty set makes either flag
        // alone a failure; the check for signal A further down needs both flags set.
        QCOMPARE(model.flags(model.index(0, 0)) & dragDrop, Qt::ItemFlags());
        QCOMPARE(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable, Qt::ItemFlags(Qt::ItemIsSelectable));
        QCOMPARE(model.flags(model.index(0, 0, signalsFolder)) & dragDrop, dragDrop);

        // Dragging two rows across three columns carries two nodes.
        const QModelIndexList selection{model.index(0, 0, signalsFolder), model.index(0, 1, signalsFolder),
                                        model.index(0, 2, signalsFolder), model.index(1, 0, signalsFolder),
                                        model.index(1, 1, signalsFolder), model.index(1, 2, signalsFolder)};
        // QAbstractItemModel::mimeData() hands a new object to its caller, so the test has to own
        // it. The six cells belong to two rows, and the row's node has to appear once per row: A
        // and B, in the order of the selection.
        std::unique_ptr<QMimeData> drag(model.mimeData(selection));
        // Starts at -1, so the 0 compared below can only have come from the decoder.
        int serverId = -1;
        QList<UaNodeId> nodes;
        QVERIFY(decodeNodeInformation(drag.get(), &serverId, &nodes, nullptr, nullptr));
        QCOMPARE(serverId, 0);
        QCOMPARE(nodes, (QList<UaNodeId>{sig("A"), sig("B")}));
    }

    // The DataType column names the built-in type a variable's values are encoded in, also for a
    // subtype (UtcTime), an enumeration (ServerState) and a structure, whose ids are above 255.
    void dataTypesAboveTheBuiltInIds()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        // Sets the type cache that the other tests do not set. Namespace 0 is also missing from
        // the hidden set in the next line, since the variables with subtypes sit below the Server
        // object, which addressSpaceTree() expects to be hidden.
        app.m_types.reset(QzenTypeCacheInterface::create(m_gateway.session(), 0));
        QzenDeviceAddressSpaceModel model(0, {m_gateway.di, m_gateway.lnk}, 0);
        const QModelIndex root = model.index(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle() && model.rowCount(root) > 0, 30000);
        const QModelIndex server = childNamed(model, root, QStringLiteral("Server"));
        QVERIFY(server.isValid());
        if (model.canFetchMore(server))
            model.fetchMore(server);
        // Waits for the child by name, as the next step needs this very row. The index is then
        // looked up again instead of being kept from before the fetch.
        QTRY_VERIFY_WITH_TIMEOUT(model.idle() && childNamed(model, server, QStringLiteral("ServerStatus")).isValid(), 30000);
        const QModelIndex status = childNamed(model, server, QStringLiteral("ServerStatus"));
        if (model.canFetchMore(status))
            model.fetchMore(status);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle() && childNamed(model, status, QStringLiteral("State")).isValid(), 30000);
        // Goes from the name cell to column 1 of the same row. A child that is missing gives an
        // invalid index, whose data converts to an empty string, so the comparison fails without a
        // crash.
        auto type = [&](const QModelIndex& parent, const char* name) {
            return childNamed(model, parent, QLatin1String(name)).siblingAtColumn(1).data().toString();
        };
        // Each expected name is the encoding, not the declared type: the status structure travels
        // as ExtensionObject, UtcTime as DateTime and the ServerState enumeration as Int32.
        QCOMPARE(type(server, "ServerStatus"), QStringLiteral("ExtensionObject"));
        QCOMPARE(type(server, "NamespaceArray"), QStringLiteral("String"));
        QCOMPARE(type(status, "StartTime"), QStringLiteral("DateTime"));
        QCOMPARE(type(status, "State"), QStringLiteral("Int32"));
    }

    // A browse whose result is dropped (the server's session changed before it arrived) leaves the
    // node to be fetched again, not marked as browsing for good.
    void droppedBrowseKeepsNodeFetchable()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        QzenDeviceAddressSpaceModel model(0, {0, m_gateway.di, m_gateway.lnk}, 0);
        const QModelIndex objects = model.index(0, 0);
        // A node under browse refuses a second fetch; without that, an expansion during the browse
        // could ask for the same children twice.
        QVERIFY(!model.canFetchMore(objects)); // the constructor's browse is in flight
        // The test processes no events between the check above and this line, so the answer is
        // still outstanding when the session disappears.
        app.m_session = nullptr; // its result is dropped
        // The model must become idle even though the answer is thrown away. The node then has no
        // rows but stays fetchable, unlike a node that was browsed and found empty, as in
        // hiddenNamespaces().
        QTRY_VERIFY_WITH_TIMEOUT(model.idle(), 30000);
        QCOMPARE(model.rowCount(objects), 0);
        app.m_session = m_gateway.session();
        QVERIFY(model.canFetchMore(objects));
        model.fetchMore(objects);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle() && model.rowCount(objects) > 0, 30000);
    }

    // A Browse that timed out while the gateway was paused: the node stays fetchable, and its late
    // answer adds nothing; the next expansion shows each child once.
    void lateBrowseAnswerAddsNothing()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        // The timeout has to be well below the 30000 ms the test waits for idle, so that the
        // browse gives up while the gateway is still paused.
        app.m_settings.insert(QStringLiteral("General.BrowseTimeout"), 1000);
        QzenDeviceAddressSpaceModel model(0, {0, m_gateway.di, m_gateway.lnk}, 0);
        const QModelIndex objects = model.index(0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle() && model.rowCount(objects) > 0, 30000);
        const QModelIndex signalsFolder = childNamed(model, objects, QStringLiteral("Signals"));
        QVERIFY(signalsFolder.isValid());
        QVERIFY(model.canFetchMore(signalsFolder));
        m_gateway.server()->pause();
        // A failing check returns from the test function at once. The guard resumes the gateway on
        // that path too; otherwise all later tests would talk to a paused server.
        auto resume = qScopeGuard([this] { m_gateway.server()->resume(); });
        model.fetchMore(signalsFolder);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle(), 30000);
        // From here on the test needs a running gateway, so it resumes by hand; dismissing the
        // guard first avoids a second resume at the end of the function.
        resume.dismiss();
        m_gateway.server()->resume();
        QVERIFY(app.logged(QStringLiteral("Browse failed with error")));
        // The failed browse added no rows, and the node did not count as fetched. The second fetch
        // below may then run while the answer to the first one is still on its way.
        QCOMPARE(model.rowCount(signalsFolder), 0);
        QVERIFY(model.canFetchMore(signalsFolder));
        model.fetchMore(signalsFolder);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle() && model.rowCount(signalsFolder) > 0, 30000);
        // A set drops repeated names, so equal sizes mean no child is shown twice. If the late
        // answer were added as well, A to D would give eight rows but four names.
        QSet<QString> names;
        for (int row = 0; row < model.rowCount(signalsFolder); ++row)
            names.insert(model.index(row, 0, signalsFolder).data().toString());
        QCOMPARE(names.size(), model.rowCount(signalsFolder));
        QVERIFY(!model.canFetchMore(signalsFolder));
    }

    // The BrowseNext limit: n calls fetch, then the point is released with a log line; 0 counts as 1.
    // Without a limit, a BrowseNext that fails ends the browse (its point released) with what came before.
    void browseNextLimit_data()
    {
        // The limit is the value of General.MaxBrowseNextCalls, children the rows expected below
        // Signals after the rebrowse, and requests the BrowseNext lines expected in the gateway's
        // log, in order.
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("failing"); // every BrowseNext that fetches fails
        QTest::addColumn<int>("children");
        QTest::addColumn<QStringList>("requests");
        const QString fetch = QStringLiteral("BrowseNext fetch");
        const QString release = QStringLiteral("BrowseNext release");
        // With one reference per page the Browse itself brings A. Limit 2 then fetches B and C and
        // releases the point: three children. Limit 0 is taken as 1 and stops after B. Without a
        // limit three fetches bring B, C and D. In the failing row the first fetch fails, so A is
        // the sole child and the point is still released.
        QTest::newRow("2") << 2 << false << 3 << QStringList{fetch, fetch, release};
        QTest::newRow("0") << 0 << false << 2 << QStringList{fetch, release};
        QTest::newRow("no limit") << -1 << false << 4 << QStringList{fetch, fetch, fetch};
        QTest::newRow("no limit, BrowseNext failing") << -1 << true << 1 << QStringList{fetch, release};
    }

    void browseNextLimit()
    {
        QFETCH(int, limit);
        QFETCH(bool, failing);
        QFETCH(int, children);
        QFETCH(QStringList, requests);
        // Set up before the write, so the gateway's failure switch goes back to 0 however the test
        // ends. The value -1 makes every fetching BrowseNext fail, and 0 none.
        const auto restore = qScopeGuard([this] { m_gateway.write(LinksGateway::own("Gw.FailBrowseNexts"), UaVariant(OpcUa_Int32(0))); });
        QVERIFY(m_gateway.write(LinksGateway::own("Gw.FailBrowseNexts"), UaVariant(OpcUa_Int32(failing ? -1 : 0))));
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        QzenDeviceAddressSpaceModel model(0, {0, m_gateway.di, m_gateway.lnk}, 0);
        // The folder is expanded before the settings are lowered, so this first browse is
        // complete. The paging settings are read again for each browse, so they affect just the
        // rebrowse below.
        const QModelIndex signalsFolder = expandSignals(model);
        QVERIFY(signalsFolder.isValid());
        // Signals has A to D (and E after modelChangeRebrowses); one reference per page.
        app.m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), 1);
        app.m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), limit);
        const QRegularExpression browseNext(QStringLiteral("^BrowseNext"));
        // The log keeps growing over all tests; remembering its length lets the check look at the
        // entries of this rebrowse alone.
        const int before = m_gateway.log("Gw.Log").size();
        // The rebrowse replaces the rows of the folder: with limit 2 the count goes from at least
        // four down to three, which would not happen if new rows were merged into the old ones.
        model.rebrowse(signalsFolder);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle(), 30000);
        // A limit or a failure fixes the number of rows, whatever the folder holds. The unlimited
        // browse shows all signals, and their number depends on whether E exists, so here four is
        // a lower bound.
        if (limit >= 0 || failing)
            QCOMPARE(model.rowCount(signalsFolder), children);
        else
            QVERIFY(model.rowCount(signalsFolder) >= children);
        QStringList sent = m_gateway.log("Gw.Log").mid(before).filter(browseNext);
        // With E present an unlimited browse sends a fourth fetch. The first three entries are the
        // same in both cases.
        if (limit < 0 && !failing)
            sent = sent.mid(0, 3);
        QCOMPARE(sent, requests);
        // The two log messages exclude each other: the limit message belongs to the rows with a
        // limit, including 0, and the error message to the row with the failing BrowseNext.
        QCOMPARE(app.logged(QStringLiteral("Server returned more ContinuationPoints")), limit >= 0);
        QCOMPARE(app.logged(QStringLiteral("Browse failed with error")), failing);
    }

    // A tree whose every reference points into hidden namespaces has no children and no expander.
    void hiddenNamespaces()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        QzenDeviceAddressSpaceModel model(0, {0, 1, m_gateway.di, m_gateway.lnk, m_gateway.cfg}, 0);
        QTRY_VERIFY_WITH_TIMEOUT(model.idle(), 30000);
        const QModelIndex root = model.index(0, 0);
        // An empty result counts as fetched. With no rows, hasChildren() and canFetchMore() must
        // both be false, or a view would go on drawing an expander that opens nothing.
        QCOMPARE(model.rowCount(root), 0);
        QVERIFY(!model.hasChildren(root));
        QVERIFY(!model.canFetchMore(root));
    }

    // A model change of ReferenceAdded (4) browses the node again; NodeAdded (1) alone does nothing.
    void modelChangeRebrowses()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        QzenLinksWidget editor(&app);
        QSignalSpy read(&editor, &QzenLinksWidget::folderRead);
        editor.setNode(m_gateway.config("Links"), 1, m_gateway.namespaces, 0);
        QVERIFY(read.wait(30000));
        // The first argument of folderRead tells whether the node is a link folder;
        // masterStatusGoesWithItsFolder() gets false for a pump.
        QVERIFY(read.at(0).at(0).toBool());
        QzenDeviceAddressSpaceModel& model = *editor.addressSpaceModel();
        const QModelIndex signalsFolder = expandSignals(model);
        QVERIFY(signalsFolder.isValid());
        const int before = model.rowCount(signalsFolder);
        // The signal stays on the gateway for the rest of the run, so later tests must not count
        // on exactly four signals.
        QVERIFY(m_gateway.control("Lk.AddSignal", {UaVariant("E")}));

        editor.serverModelChanged(sig("E"), 1);
        editor.serverModelChanged(LinksGateway::own("Gw.Sig"), 1);
        // A rebrowse makes the model busy at once, so checking idle() directly after the two calls
        // is enough to show that neither started one. The row count is still the old one although
        // E already exists on the server.
        QVERIFY(model.idle()); // nothing was asked of the server
        QCOMPARE(model.rowCount(signalsFolder), before);

        // The change names the folder that got the reference, not the new node, since the folder
        // is the one whose children have to be read again.
        editor.serverModelChanged(LinksGateway::own("Gw.Sig"), 4);
        QTRY_COMPARE_WITH_TIMEOUT(model.rowCount(signalsFolder), before + 1, 30000);
        QVERIFY(childNamed(model, signalsFolder, QStringLiteral("E")).isValid());
        QVERIFY(editor.browseView(1)->isExpanded(model.index(0, 0)));

        // A node dropped onto another in the browse views becomes a new link of the list.
        QTRY_VERIFY_WITH_TIMEOUT(!editor.linksModel()->loading(), 30000);
        // The new link must not be made while the list is still loading, hence the wait before
        // this drop.
        const std::unique_ptr<QMimeData> drag = nodeDrag(0, {sig("C")});
        // Row and column -1 together with a valid parent are Qt's way of saying "onto this item".
        // The dragged node becomes the source and the item under it the target: C dropped on E
        // gives a link from C to E.
        model.dropMimeData(drag.get(), Qt::CopyAction, -1, -1, childNamed(model, signalsFolder, QStringLiteral("E")));
        QCOMPARE(linkNames(*editor.linksModel()), (QStringList{"Link_1", "Link_2", "Link_3", "Link_4"}));
        QCOMPARE(editor.linksModel()->linkAt(3)->source, sig("C"));
        QCOMPARE(editor.linksModel()->linkAt(3)->target, sig("E"));
        // A dropped link counts as an unsaved change, so Apply becomes available without an edit
        // in the table.
        QVERIFY(editor.applyButton()->isEnabled());
        editor.waitForWorker();
    }

    void linksLoaded()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        auto model = loadedLinks();
        QAbstractItemModelTester tester(model.get());
        // The folder's other object is no link.
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_2", "Link_3"}));
        // Three links and the drop row, which stays the last row.
        QCOMPARE(model->rowCount(), 4);
        const LinkEntry* link = model->linkAt(0);
        QCOMPARE(link->source, sig("A"));
        QCOMPARE(link->target, sig("B"));
        QCOMPARE(link->samplingInterval, 500.0);
        QVERIFY(link->active);
        QCOMPARE(link->writeStatus, 0u);
        QCOMPARE(link->linkStatusNode, m_gateway.config("Lk1.LinkStatus"));
        QCOMPARE(link->modifyMethod, m_gateway.link("Lk1.Modify"));
        QCOMPARE(model->linkAt(1)->deadband, 0.5);
        QVERIFY(!model->linkAt(1)->active);
        // The properties of a link are child rows of its first column, with the value in column 1.
        // Row 0 shows the namespace URI that belongs to the ns=1 in the source id, and row 5 the
        // data type.
        const QModelIndex row0 = model->index(0, 0);
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("ns=1;s=Gw.Sig.A"));
        QCOMPARE(model->index(0, 1, row0).data().toString(), QStringLiteral("urn:kestrova:testserver"));
        QCOMPARE(model->index(5, 1, row0).data().toString(), QStringLiteral("OpcUaType_Double"));
        QCOMPARE(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(model->index(3, 2).data().toString(), QStringLiteral("< Drop nodes here >"));
        QCOMPARE(model->flags(model->index(3, 0)) & Qt::ItemIsSelectable, Qt::ItemFlags());
        // Checks the available sizes because a QIcon built from a file name is not null even when
        // the file cannot be read; it then just has no pixmap to offer.
        QVERIFY(!model->index(3, 5).data(Qt::DecorationRole).value<QIcon>().availableSizes().isEmpty());
        QVERIFY(!model->index(0, 5).data(Qt::DecorationRole).value<QIcon>().availableSizes().isEmpty());
        QCOMPARE(app.lines().size(), 0);
    }

    // A live source value longer than its column can still be read whole.
    void longSourceValueReadable()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        auto model = loadedLinks();
        // The text has 603 characters and ends differently from the rest, so a value cut short at
        // any length fails the comparison. The tooltip must give the whole text too, since the
        // column is too narrow for it.
        const QString longText = QString(600, QLatin1Char('x')) + QStringLiteral("end");
        QTRY_VERIFY_WITH_TIMEOUT(!model->refusesEdits(), 30000);
        QCOMPARE(model->linkCount(), 3);
        QVERIFY(model->setData(model->index(0, 1), longText, Qt::EditRole));
        QCOMPARE(model->index(0, 1).data().toString(), longText);
        QCOMPARE(model->index(0, 1).data(Qt::ToolTipRole).toString(), longText);
    }

    // In a link row column 0 holds name and check box, 1 the source value, 2 the source, 3 the
    // target and 4 the link status. Among the property rows 1 is the sampling interval, 2 the
    // actual one, 3 the deadband and 6 the write status. The column "marks" says whether the edit
    // counts as a change to be applied, and an empty "shown" means the text is not compared.
    void linkEdits_data()
    {
        QTest::addColumn<int>("propertyRow"); // -1: the link row
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("marks");
        QTest::addColumn<QString>("shown");
        QTest::newRow("uncheck") << -1 << 0 << int(Qt::CheckStateRole) << QVariant(0) << true << true << "Link_1";
        QTest::newRow("rename") << -1 << 0 << int(Qt::EditRole) << QVariant("Pump") << true << true << "Pump";
        QTest::newRow("target typed") << -1 << 3 << int(Qt::EditRole) << QVariant("ns=2;i=17") << true << true
                                      << "ns=2;i=17";
        // Typed text that does not parse as a node id is refused, and the cell keeps its previous
        // id instead of turning into a null id.
        QTest::newRow("target no node id refused") << -1 << 3 << int(Qt::EditRole) << QVariant("no node") << false
                                                   << false << "ns=1;s=Gw.Sig.B";
        QTest::newRow("source no node id refused") << -1 << 2 << int(Qt::EditRole) << QVariant("ns=x;i=") << false
                                                   << false << "";
        // Values from the server come in through setData() like typed edits. The model tells them
        // apart by the cell: source value, link status and write status are accepted but do not
        // mark the link as modified.
        QTest::newRow("source value from the server") << -1 << 1 << int(Qt::EditRole) << QVariant("7.25") << true
                                                       << false << "7.25";
        QTest::newRow("link status from the server") << -1 << 4 << int(Qt::EditRole) << QVariant(2u) << true << false
                                                     << "2";
        QTest::newRow("sampling interval") << 1 << 1 << int(Qt::EditRole) << QVariant(125.5) << true << true << "125.5";
        QTest::newRow("deadband") << 3 << 1 << int(Qt::EditRole) << QVariant(2.0) << true << true << "2";
        // The types' defaults are edits like any other.
        QTest::newRow("sampling interval 0") << 1 << 1 << int(Qt::EditRole) << QVariant(0.0) << true << true << "0";
        QTest::newRow("empty name") << -1 << 0 << int(Qt::EditRole) << QVariant(QString()) << true << true << "";
        QTest::newRow("write status from the server") << 6 << 1 << int(Qt::EditRole) << QVariant(0x80000000u) << true
                                                      << false << "";
        QTest::newRow("actual sampling interval read-only") << 2 << 1 << int(Qt::EditRole) << QVariant(1.0) << false
                                                            << false << "500";
    }

    void linkEdits()
    {
        QFETCH(int, propertyRow);
        QFETCH(int, column);
        QFETCH(int, role);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        QFETCH(bool, marks);
        QFETCH(QString, shown);
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        auto model = loadedLinks();
        QSignalSpy changed(model.get(), &QzenLinksModel::sigModelChanged);
        // Property rows need the link's own index as parent, so -1 selects the link row and any
        // other number a row below it.
        const QModelIndex index =
            propertyRow < 0 ? model->index(0, column) : model->index(propertyRow, column, model->index(0, 0));
        QCOMPARE(model->setData(index, value, role), accepted);
        // Three things have to agree for each edit: one change signal, the Modified flag and one
        // pending request, or none of the three.
        QCOMPARE(changed.size(), marks ? 1 : 0);
        QCOMPARE(bool(model->linkAt(0)->flags & LinkEntry::Modified), marks);
        if (!shown.isEmpty())
            QCOMPARE(index.data().toString(), shown);
        if (role == Qt::CheckStateRole)
            QVERIFY(!model->linkAt(0)->active);
        // Status updates are not sent at Apply; edits are.
        QCOMPARE(model->pendingRequests().size(), marks ? 1 : 0);
    }

    // While an Apply runs the model takes no edit, but the server's value and status updates still
    // show: a failed Apply keeps the model, and an update dropped meanwhile would never come again.
    void statusUpdatesWhileApplying()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        auto model = loadedLinks();
        QTRY_VERIFY_WITH_TIMEOUT(!model->refusesEdits(), 30000);
        // Puts the model in the state it has during an Apply, without sending one.
        model->setLocked(true);
        QSignalSpy changed(model.get(), &QzenLinksModel::sigModelChanged);
        const QModelIndex link = model->index(0, 0);
        QVERIFY(model->setData(model->index(0, 1), QStringLiteral("12.5"), Qt::EditRole));
        // The write status sits in a property row, yet it also colours the source value in the
        // link row, which is why the test expects red in column 1 of the link below.
        QVERIFY(model->setData(model->index(6, 1, link), 0x80000000u, Qt::EditRole));
        QVERIFY(model->setData(model->index(0, 4), 2u, Qt::EditRole));
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("12.5"));
        QCOMPARE(model->index(0, 1).data(Qt::BackgroundRole).value<QColor>(), QColor(QStringLiteral("red")));
        QCOMPARE(model->index(0, 4).data().toInt(), 2);
        // Edits stay refused.
        QVERIFY(!model->setData(link, QStringLiteral("Renamed"), Qt::EditRole));
        QVERIFY(!model->setData(link, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!model->setData(model->index(1, 1, link), 5.0, Qt::EditRole));
        QCOMPARE(changed.size(), 0);
        QVERIFY(!(model->linkAt(0)->flags & LinkEntry::Modified));
        model->setLocked(false);
        // Unlocking brings nothing to send: the accepted updates did not mark the link, and the
        // refused edits were not stored for later.
        QVERIFY(model->pendingRequests().isEmpty());
    }

    // An editor opened on a link cell and closed (by the view's own delegate) without edits sends
    // nothing; the numbers come back bit for bit, also where two decimals would round them; a
    // typed number is taken and a typed text that is none is refused.
    void editorsClosedUnchangedWriteNothing()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        auto model = loadedLinks();
        QTreeView view;
        view.setModel(model.get());
        // Uses the delegate that the view made itself, so the test covers what a user gets when
        // opening a cell, including the type of editor chosen for a number.
        QAbstractItemDelegate* delegate = view.itemDelegate();
        const QModelIndex link = model->index(0, 0);
        const QModelIndex interval = model->index(1, 1, link);
        const QModelIndex deadband = model->index(3, 1, link);
        // Follows the steps of a view: create the editor, fill it from the model, perhaps type,
        // write back. A null string means nothing is typed; an empty but non-null string would
        // clear the field.
        auto edit = [&](const QModelIndex& index, const QString& typed) {
            std::unique_ptr<QWidget> editor(delegate->createEditor(view.viewport(), QStyleOptionViewItem(), index));
            QVERIFY(editor);
            delegate->setEditorData(editor.get(), index);
            if (!typed.isNull()) {
                // The number cells must open a line edit as well. Qt's standard editor for a
                // double is a spin box with two decimals, which would round the value on the way
                // back.
                auto* line = qobject_cast<QLineEdit*>(editor.get());
                QVERIFY(line);
                line->setText(typed);
            }
            delegate->setModelData(editor.get(), model.get(), index);
        };
        QSignalSpy changed(model.get(), &QzenLinksModel::sigModelChanged);
        for (const QModelIndex& cell : {link, model->index(0, 2), model->index(0, 3), interval, deadband})
            edit(cell, QString());
        // Setting the state a link already has is accepted but is no change, so it neither emits
        // the signal nor marks the link.
        QVERIFY(model->setData(link, Qt::Checked, Qt::CheckStateRole)); // it is active already
        QCOMPARE(changed.size(), 0);
        QVERIFY(!(model->linkAt(0)->flags & LinkEntry::Modified));
        QVERIFY(model->pendingRequests().isEmpty());

        // Two values that suffer from rounding in different ways: 1/3 has no finite decimal form,
        // and 1e-7 would become 0 with two decimals.
        const double third = 1.0 / 3.0;
        const double tiny = 1e-7;
        QVERIFY(model->setData(interval, third));
        QVERIFY(model->setData(deadband, tiny));
        // Setting the two numbers was a real edit and emitted signals, so the spy is emptied
        // before the unchanged editors are counted.
        changed.clear();
        edit(interval, QString());
        edit(deadband, QString());
        QCOMPARE(changed.size(), 0);
        // Compares with == because QCOMPARE treats doubles that are nearly equal as equal and
        // would let a rounded number pass.
        QVERIFY(model->linkAt(0)->samplingInterval == third);
        QVERIFY(model->linkAt(0)->deadband == tiny);

        edit(interval, QStringLiteral("250.5"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(model->linkAt(0)->samplingInterval == 250.5);
        // The text is no number: no further signal comes, and the deadband keeps 1e-7 instead of
        // falling to 0.
        edit(deadband, QStringLiteral("fast"));
        QCOMPARE(changed.size(), 1);
        QVERIFY(model->linkAt(0)->deadband == tiny);
    }

    // The icon of each node class in the links editor's address space, row by row; class 0 (the
    // Objects root) shows the folder.
    void addressSpaceIcons_data()
    {
        // The type definition makes the difference within two classes: for objects FolderType (61)
        // against BaseObjectType (58), for variables PropertyType (68) against
        // BaseDataVariableType (63). The remaining classes are tested with a null id.
        QTest::addColumn<int>("nodeClass");
        QTest::addColumn<UaNodeId>("typeDefinition");
        QTest::addColumn<QString>("icon"); // empty: none
        const UaNodeId none;
        QTest::newRow("0, the root") << 0 << none << ":/images/treefolder.png";
        QTest::newRow("Object, folder") << 1 << UaNodeId(61, 0) << ":/images/treefolder.png";
        QTest::newRow("Object") << 1 << UaNodeId(58, 0) << ":/images/object.png";
        QTest::newRow("Variable, property") << 2 << UaNodeId(68, 0) << ":/images/property.png";
        QTest::newRow("Variable") << 2 << UaNodeId(63, 0) << ":/images/variable.png";
        QTest::newRow("Method") << 4 << none << ":/images/method.png";
        QTest::newRow("ObjectType") << 8 << none << ":/images/objecttype.png";
        QTest::newRow("VariableType") << 16 << none << ":/images/variabletype.png";
        QTest::newRow("ReferenceType") << 32 << none << ":/images/reftype.png";
        QTest::newRow("DataType") << 64 << none << ":/images/datatype.png";
        QTest::newRow("View") << 128 << none << ":/images/view.png";
        QTest::newRow("any other") << 256 << none << "";
    }

    void addressSpaceIcons()
    {
        QFETCH(int, nodeClass);
        QFETCH(UaNodeId, typeDefinition);
        QFETCH(QString, icon);
        QzenDeviceAddressSpaceNode node;
        node.nodeClass = nodeClass;
        node.typeDefinition = typeDefinition;
        // QIcon has no comparison operator, so both icons are rendered at the same size and their
        // images compared.
        const QImage shown = node.icon().pixmap(16).toImage();
        if (icon.isEmpty())
            QVERIFY(node.icon().isNull());
        else {
            // Without this check a missing resource would go unnoticed: both sides would give a
            // null image, and two null images are equal.
            QVERIFY2(QFile::exists(icon), qPrintable(icon));
            QCOMPARE(shown, QIcon(icon).pixmap(16).toImage());
        }
    }

    void statusColours_data()
    {
        QTest::addColumn<uint>("writeStatus");
        QTest::addColumn<uint>("linkStatus");
        QTest::addColumn<QString>("valueColour");
        QTest::addColumn<QString>("statusColour");
        QTest::newRow("good") << 0u << 0u << "" << "";
        // The top two bits of an OPC UA status code give its severity: 0x40000000 is uncertain,
        // 0x80000000 bad. 0x80320000 has the same top bits as the latter and must be red too, so
        // the model may not compare whole codes. For the link status 1 is yellow and 2 red, while
        // 0 and 3 get no colour.
        QTest::newRow("uncertain, warning") << 0x40000000u << 1u << "yellow" << "yellow";
        QTest::newRow("bad, error") << 0x80000000u << 2u << "red" << "red";
        QTest::newRow("bad with subcode") << 0x80320000u << 3u << "red" << "";
    }

    void statusColours()
    {
        QFETCH(uint, writeStatus);
        QFETCH(uint, linkStatus);
        QFETCH(QString, valueColour);
        QFETCH(QString, statusColour);
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        auto model = loadedLinks();
        QVERIFY(model->setData(model->index(6, 1, model->index(0, 0)), writeStatus));
        QVERIFY(model->setData(model->index(0, 4), linkStatus));
        // A cell without a background returns an invalid QVariant, which becomes an invalid
        // QColor, the same value that an empty colour name in the table stands for.
        const auto colour = [](const QVariant& v) { return v.isValid() ? v.value<QColor>() : QColor(); };
        const QColor value = valueColour.isEmpty() ? QColor() : QColor(valueColour);
        const QColor status = statusColour.isEmpty() ? QColor() : QColor(statusColour);
        // The write status colours two cells, the source value in the link row and its own
        // property row, while the link status colours column 4 alone.
        QCOMPARE(colour(model->index(0, 1).data(Qt::BackgroundRole)), value);
        QCOMPARE(colour(model->index(6, 1, model->index(0, 0)).data(Qt::BackgroundRole)), value);
        QCOMPARE(colour(model->index(0, 4).data(Qt::BackgroundRole)), status);
    }

    void nextLinkName_data()
    {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("next");
        // The number at the end of the name is raised by one and written without padding: Link_007
        // is read as 7 and gives Link_8. A name without digits gets _1 appended, and a name of
        // digits alone is counted on as it is.
        QTest::newRow("digits") << "Pump_9" << "Pump_10";
        QTest::newRow("leading zeros") << "Link_007" << "Link_8";
        QTest::newRow("no digits") << "Pump" << "Pump_1";
        QTest::newRow("only digits") << "41" << "42";
    }

    void nextLinkName()
    {
        QFETCH(QString, last);
        QFETCH(QString, next);
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        // An empty folder starts at Link_1.
        QzenLinksModel model(0, m_gateway.config("Empty"), m_gateway.link("Empty.AddDaLink"), m_gateway.namespaces, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 30000);
        QCOMPARE(model.rowCount(), 1);
        QSignalSpy changed(&model, &QzenLinksModel::sigModelChanged);
        // In an empty folder row 0 is the drop row, and a click in its column 5 adds a link. The
        // link starts with null source and target, to be filled in later.
        model.sltClicked(model.index(0, 5));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(linkNames(model), QStringList{"Link_1"});
        QVERIFY(model.linkAt(0)->source.isNullId() && model.linkAt(0)->target.isNullId());
        // The proposal continues from the name of the last link, so renaming the sole link sets
        // the starting point for the case under test.
        QVERIFY(model.setData(model.index(0, 0), last));
        QCOMPARE(model.nextLinkName(), next);
    }

    // A new link never takes a name that a link already has, also when the links are not in the
    // order of their numbers.
    void nextLinkNameIsFree()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        QzenLinksModel model(0, m_gateway.config("Empty"), m_gateway.link("Empty.AddDaLink"), m_gateway.namespaces, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 30000);
        // The drop row moves down with each link added, so its row is taken from linkCount() every
        // time.
        for (int i = 0; i < 3; ++i)
            model.sltClicked(model.index(model.linkCount(), 5));
        QCOMPARE(linkNames(model), (QStringList{"Link_1", "Link_2", "Link_3"}));
        // The list is now Link_1, Link_2, Link_1. Counting on from the last name gives Link_2,
        // which is taken, so the proposal goes on to Link_3.
        QVERIFY(model.setData(model.index(2, 0), QStringLiteral("Link_1")));
        QCOMPARE(model.nextLinkName(), QStringLiteral("Link_3"));
        // Now the names are Link_3, Link_2, Link_1. Counting on from Link_1 passes Link_2 and
        // Link_3, both taken, and ends at Link_4.
        QVERIFY(model.setData(model.index(0, 0), QStringLiteral("Link_3")));
        model.sltClicked(model.index(model.linkCount(), 5));
        QCOMPARE(linkNames(model), (QStringList{"Link_3", "Link_2", "Link_1", "Link_4"}));
    }

    // Drops onto either model, through the drag format.
    void dropRules_data()
    {
        QTest::addColumn<bool>("onTree");
        QTest::addColumn<int>("serverId");
        QTest::addColumn<QStringList>("nodes");   // signal names
        QTest::addColumn<int>("row");              // drop row and column (-1: onto an item)
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("parentRow");        // links: top-level row (3: the drop row); tree: signal index
        QTest::addColumn<int>("parentColumn");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("effect");   // tree: "source>target"; links: names after the drop

        // The texts are compared with the log as they stand here, so a change of the wording in
        // the models has to be repeated in this table.
        const QString sameServer = QStringLiteral("Only nodes of the same server may be dropped");
        const QString single = QStringLiteral("Only single nodes may be dropped onto the source/target field");
        const QString self = QStringLiteral("Nodes cannot be linked to themselves");
        const QString between = QStringLiteral("Nodes can only be dropped on other nodes");
        const QStringList unchanged{"Link_1", "Link_2", "Link_3"};
        // The parent row 0 below Signals is A, so dropping C there links C to A. The same target
        // makes the row that drops A a link of a node to itself.
        QTest::newRow("tree: link") << true << 0 << QStringList{"C"} << -1 << -1 << 0 << 0 << "" << QStringList{"C>A"};
        QTest::newRow("tree: another server") << true << 7 << QStringList{"C"} << -1 << -1 << 0 << 0 << sameServer
                                              << QStringList();
        QTest::newRow("tree: two nodes") << true << 0 << QStringList{"B", "C"} << -1 << -1 << 0 << 0 << single
                                         << QStringList();
        QTest::newRow("tree: onto itself") << true << 0 << QStringList{"A"} << -1 << -1 << 0 << 0 << self << QStringList();
        QTest::newRow("tree: between rows") << true << 0 << QStringList{"C"} << 1 << 0 << 0 << 0 << between
                                            << QStringList();
        QTest::newRow("links: source of a link") << false << 0 << QStringList{"C"} << -1 << -1 << 0 << 2 << ""
                                                 << unchanged;
        QTest::newRow("links: another server") << false << 7 << QStringList{"C"} << -1 << -1 << 0 << 2 << sameServer
                                               << unchanged;
        QTest::newRow("links: two nodes on Source") << false << 0 << QStringList{"B", "C"} << -1 << -1 << 0 << 2
                                                    << single << unchanged;
        // Link_1 runs from A to B, so B as its new source would link B to itself.
        QTest::newRow("links: the target onto Source") << false << 0 << QStringList{"B"} << -1 << -1 << 0 << 2 << self
                                                       << unchanged;
        QTest::newRow("links: between rows") << false << 0 << QStringList{"C"} << 1 << 0 << -1 << -1 << between
                                             << unchanged;
        // A Value cell takes no nodes. The drop is refused without a message, unlike the other
        // refused drops in this table.
        QTest::newRow("links: onto a Value cell") << false << 0 << QStringList{"C"} << -1 << -1 << 0 << 1 << ""
                                                  << unchanged;
        // On the drop row several nodes are allowed, one new link for each, while the Source cell
        // of an existing link takes a single node.
        QTest::newRow("links: three nodes on the drop row") << false << 0 << QStringList{"B", "C", "D"} << -1 << -1 << 3
                                                            << 3 << "" << QStringList{"Link_1", "Link_2", "Link_3",
                                                                                      "Link_4", "Link_5", "Link_6"};
    }

    void dropRules()
    {
        QFETCH(bool, onTree);
        QFETCH(int, serverId);
        QFETCH(QStringList, nodes);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, parentRow);
        QFETCH(int, parentColumn);
        QFETCH(QString, message);
        QFETCH(QStringList, effect);
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        QList<UaNodeId> dropped;
        for (const QString& name : nodes)
            dropped.append(sig(name.toLatin1().constData()));
        const std::unique_ptr<QMimeData> data = nodeDrag(serverId, dropped);

        if (onTree) {
            QzenDeviceAddressSpaceModel model(0, {0, m_gateway.di, m_gateway.lnk}, 0);
            const QModelIndex signalsFolder = expandSignals(model);
            QVERIFY(signalsFolder.isValid());
            QSignalSpy created(&model, &QzenDeviceAddressSpaceModel::sigLinkCreated);
            const QModelIndex parent = model.index(parentRow, parentColumn, signalsFolder);
            // The tree answers false even when the drop makes a link, so the return value says
            // nothing about success; the outcome is read from sigLinkCreated.
            QVERIFY(!model.dropMimeData(data.get(), Qt::CopyAction, row, column, parent));
            // Takes the part after the last dot, so Gw.Sig.C becomes C, and the pairs can be
            // written in the table as "C>A".
            const auto name = [](const QVariant& node) {
                return QString::fromUtf8(node.value<UaNodeId>().identifierText().utf8Text()).section('.', -1);
            };
            QStringList links;
            for (const QList<QVariant>& signal : created)
                links.append(name(signal.at(0)) + ">" + name(signal.at(1)));
            QCOMPARE(links, effect);
        } else {
            auto model = loadedLinks();
            QSignalSpy changed(model.get(), &QzenLinksModel::sigModelChanged);
            const QModelIndex parent = parentRow < 0 ? QModelIndex() : model->index(parentRow, parentColumn);
            const bool done = model->dropMimeData(data.get(), Qt::CopyAction, row, column, parent);
            QCOMPARE(linkNames(*model), effect);
            // Six names occur in the table just for the drop on the drop row. The new links must
            // follow the order of the dragged nodes, and column 3 makes each node a target while
            // the source stays null.
            if (effect.size() == 6) {
                QVERIFY(done);
                for (int i = 0; i < 3; ++i) {
                    QCOMPARE(model->linkAt(3 + i)->target, dropped.at(i));
                    QVERIFY(model->linkAt(3 + i)->source.isNullId());
                    QVERIFY(model->linkAt(3 + i)->flags & LinkEntry::New);
                }
            }
            // A missing message alone does not mean success, as the Value cell refuses silently;
            // the drop must also have hit column 2, the source.
            const bool sourceSet = message.isEmpty() && parentColumn == 2;
            QCOMPARE(done, sourceSet || effect.size() == 6);
            QCOMPARE(changed.size(), done ? 1 : 0);
            // A refused drop has to leave the first link's source at A, not just report false.
            QCOMPARE(model->linkAt(0)->source, sourceSet ? sig("C") : sig("A"));
        }
        if (message.isEmpty()) {
            // Each of the four refusal texts contains one of these two words, so this rules out
            // all of them at once.
            QVERIFY(!app.logged(QStringLiteral("dropped")) && !app.logged(QStringLiteral("linked")));
        } else {
            QVERIFY2(app.logged(message), qPrintable(message));
            for (const auto& line : app.lines()) {
                if (line.text == message)
                    QCOMPARE(line.level, 100);
            }
        }
    }

    void deletion()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        auto model = loadedLinks();
        // Two links that exist in the model but not on the server, so deletion has both kinds to
        // handle.
        model->sltCreateLink(sig("B"), sig("C"));
        model->sltCreateLink(sig("C"), sig("D"));
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_2", "Link_3", "Link_4", "Link_5"}));
        QSignalSpy changed(model.get(), &QzenLinksModel::sigModelChanged);
        QSignalSpy removed(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
        // Rows 1 and 3, a property row and the drop row: the latter two are no links.
        model->sltDeleteLinks({model->index(3, 0), model->index(1, 2), model->index(0, 0, model->index(0, 0)),
                               model->index(5, 0)});
        QCOMPARE(changed.size(), 1);
        // Rows go from the bottom up, 3 before 1. The other way round, removing row 1 would move
        // the link of row 3 to row 2, and the wrong one would be deleted next. The spy's second
        // argument is the first row removed.
        QCOMPARE(removed.size(), 2);
        QCOMPARE(removed.at(0).at(1).toInt(), 3);
        QCOMPARE(removed.at(1).at(1).toInt(), 1);
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_3", "Link_5"}));
        // The link from the server waits for removal; the new one leaves no trace.
        QCOMPARE(model->deletedLinks().size(), 1);
        QCOMPARE(model->deletedLinks().at(0)->name, QStringLiteral("Link_2"));
        QVERIFY(model->deletedLinks().at(0)->flags & LinkEntry::Deleted);
        // Clicking the delete icon of a link, and the add icon of the drop row.
        model->sltClicked(model->index(2, 5));
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_3"}));
        model->sltClicked(model->index(2, 5));
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_3", "Link_4"}));
        // One signal for the whole deletion of two links, and one for each click.
        QCOMPARE(changed.size(), 3);
    }

    // The master status shown is the folder's own: another element selected does not keep showing
    // the previous folder's number.
    void masterStatusGoesWithItsFolder()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        app.m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), 100.0);
        app.m_settings.insert(QStringLiteral("DevicesPlugin.SamplingInterval"), 50.0);
        QzenLinksWidget editor(&app);
        QSignalSpy read(&editor, &QzenLinksWidget::folderRead);
        editor.setNode(m_gateway.config("Links"), 1, m_gateway.namespaces, 0);
        editor.setActive(true, false);
        QVERIFY(read.wait(30000));
        // The master status belongs to the shared gateway, so it goes back to 0 even when a check
        // below fails.
        auto reset = qScopeGuard([this] { m_gateway.control("Lk.SetMasterStatus", {UaVariant(OpcUa_UInt32(0))}); });
        QVERIFY(m_gateway.control("Lk.SetMasterStatus", {UaVariant(OpcUa_UInt32(7))}));
        QLineEdit* master = editor.findChild<QLineEdit*>(QStringLiteral("lineEdit_masterStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(master->text(), QStringLiteral("7"), 30000);
        editor.setActive(false, false);
        // Emptied so that entry 0 read below belongs to the second node and not to the link
        // folder.
        read.clear();
        editor.setNode(LinksGateway::own("Gw.Pump1"), 1, m_gateway.namespaces, 0);
        QVERIFY(read.wait(30000));
        QVERIFY(!read.at(0).at(0).toBool());
        // The 7 has to be gone as soon as the other node is read, although no new master status
        // arrives for an element that is no link folder.
        QCOMPARE(master->text(), QStringLiteral("Good"));
        editor.waitForWorker();
    }

    // Monitored values: 3 items per stored link then MasterStatus; values land on the GUI thread.
    void monitoredLinkValues()
    {
        LinksAppInterface app;
        app.m_session = m_gateway.session();
        app.m_settings.insert(QStringLiteral("DevicesPlugin.PublishingInterval"), 100.0);
        app.m_settings.insert(QStringLiteral("DevicesPlugin.SamplingInterval"), 50.0);
        app.m_settings.insert(QStringLiteral("General.SessionTimeout"), 1200000);
        app.m_settings.insert(QStringLiteral("General.PublishTimeout"), 60000);
        const int before = m_gateway.log().size();
        QzenLinksWidget editor(&app);
        QSignalSpy read(&editor, &QzenLinksWidget::folderRead);
        editor.setNode(m_gateway.config("Links"), 1, m_gateway.namespaces, 0);
        // Monitoring runs while the editor is active; switching it off below removes the items
        // again.
        editor.setActive(true, false);
        QVERIFY(read.wait(30000));
        QzenLinksModel* model = editor.linksModel();
        QVERIFY(model);
        // A link made in the list is not monitored.
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading(), 30000);
        model->sltCreateLink(sig("B"), sig("C"));
        bool offGuiThread = false;
        // With a direct connection the lambda runs in the thread that emits the signal. The
        // default connection would queue a signal from another thread to this object's own thread,
        // and the check could then never fail.
        connect(model, &QAbstractItemModel::dataChanged, this,
                [&offGuiThread] { offGuiThread = offGuiThread || QThread::currentThread() != qApp->thread(); },
                Qt::DirectConnection);

        // The gateway logs the items of one request as a single entry, so the comparison covers
        // their order and shows that the link just created adds none.
        const QString expected = QStringLiteral(
            "Monitor Lk1.LinkStatus,Lk1.WriteStatus,Lk1.SourceValue,Lk2.LinkStatus,Lk2.WriteStatus,Lk2.SourceValue,"
            "Lk3.LinkStatus,Lk3.WriteStatus,Lk3.SourceValue,Links.MasterStatus");
        QTRY_VERIFY_WITH_TIMEOUT(m_gateway.log().mid(before).contains(expected), 30000);
        // Nine handles for three items on each of three stored links. The MasterStatus item is
        // requested with them but not counted here.
        QTRY_COMPARE_WITH_TIMEOUT(editor.linkClientHandles().size(), 9, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, 1).data().toString(), QStringLiteral("1.5"), 30000);

        // Sets Link_2's write status to a bad code and its link status to 2, so both cells of row
        // 1 turn red through values that come from the server.
        QVERIFY(m_gateway.control("Lk.SetLinkState", {UaVariant("Link_2"), UaVariant(OpcUa_UInt32(0x80000000u)),
                                                     UaVariant(OpcUa_Int32(2))}));
        QTRY_COMPARE_WITH_TIMEOUT(model->index(1, 1).data(Qt::BackgroundRole).value<QColor>(), QColor("red"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(model->index(1, 4).data().toInt(), 2, 30000);
        QCOMPARE(model->index(1, 4).data(Qt::BackgroundRole).value<QColor>(), QColor("red"));
        QCOMPARE(model->linkAt(1)->writeStatus, 0x80000000u);
        // Status updates change nothing that Apply would send.
        QCOMPARE(model->linkAt(1)->flags & LinkEntry::Modified, 0);

        // A is the source of Link_1, so the new value has to appear in row 0.
        QVERIFY(m_gateway.write(sig("A"), UaVariant(OpcUa_Double(9.25))));
        QTRY_COMPARE_WITH_TIMEOUT(model->index(0, 1).data().toString(), QStringLiteral("9.25"), 30000);
        QVERIFY(m_gateway.control("Lk.SetMasterStatus", {UaVariant(OpcUa_UInt32(7))}));
        QLineEdit* master = editor.findChild<QLineEdit*>(QStringLiteral("lineEdit_masterStatus"));
        QTRY_COMPARE_WITH_TIMEOUT(master->text(), QStringLiteral("7"), 30000);
        // Checked after value, status and master status updates have arrived, so their paths
        // through the table have been used by now.
        QVERIFY(!offGuiThread);

        // Restores the link state, the master status and the value of A on the shared gateway,
        // before monitoring ends.
        QVERIFY(m_gateway.control("Lk.SetLinkState",
                                  {UaVariant("Link_2"), UaVariant(OpcUa_UInt32(0)), UaVariant(OpcUa_Int32(0))}));
        QVERIFY(m_gateway.control("Lk.SetMasterStatus", {UaVariant(OpcUa_UInt32(0))}));
        QVERIFY(m_gateway.write(sig("A"), UaVariant(OpcUa_Double(1.5))));
        editor.setActive(false, false);
        editor.waitForWorker();
        // The items are removed by the worker, so the handles are gone only once its requests have
        // been waited for.
        QCOMPARE(editor.linkClientHandles().size(), 0);

        // A folder without links has the MasterStatus item alone.
        const int second = m_gateway.log().size();
        editor.setNode(m_gateway.config("Empty"), 1, m_gateway.namespaces, 0);
        editor.setActive(true, false);
        QTRY_VERIFY_WITH_TIMEOUT(m_gateway.log().mid(second).contains(QStringLiteral("Monitor Empty.MasterStatus")), 30000);
        editor.setActive(false, false);
        editor.waitForWorker();
    }
};

// The class is declared in a source file, so the moc output with its meta-object has to be
// included here, after the full class definition.
KESTROVA_GUI_TEST_MAIN(DeviceLinksTest)
#include "devicelinks_test.moc"
