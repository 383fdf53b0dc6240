// The performance node list: one server per list, duplicates, removal, namespace remapping and
// the project round trip.
#include "guitest.h"
#include "performance_testsupport.h"
#include "scriptedquestions.h"
#include "testappinterface.h"

#include <qzennodemodel.h>

#include <app/qzennodedragdata.h>

#include <QAbstractItemModelTester>
#include <QMimeData>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kestrova::test;

namespace {

// Ids default to namespace 2, so node("a") shows up in the table as "NS2|String|a".
UaNodeId node(const char* id, OpcUa_UInt16 ns = 2) { return UaNodeId(UaString(id), ns); }

// Reads the display role. An invalid variant also turns into an empty string, so a test that must
// tell "no value" from "empty text" has to ask the model directly.
QString cell(const QAbstractItemModel& model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

} // namespace

// Qt Test runs init() and cleanup() around each slot and each data row, so settings and logged
// messages start fresh every time. The models are locals of the slots and are gone before
// cleanup() destroys the application object they were given.
class NodeModelTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestAppInterface> m_app;

    int logged(const QString& prefix) const { return loggedCount(*m_app, prefix); }

private slots:
    void init() { m_app = std::make_unique<TestAppInterface>(); }
    void cleanup() { m_app.reset(); }

    // A server id of -1 means that the list has no server.
    void sameServerRule_data()
    {
        QTest::addColumn<int>("firstServer");
        QTest::addColumn<int>("firstNodes");
        QTest::addColumn<bool>("emptyFirst"); // the first list is emptied again before the second add
        QTest::addColumn<int>("secondServer");
        QTest::addColumn<int>("secondNodes");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("serverId");
        QTest::addColumn<int>("warnings");
        // A0 and A1 of server 1 stay, B0 of server 2 is turned away: two rows, still server 1, one
        // warning.
        QTest::newRow("other server refused") << 1 << 2 << false << 2 << 1 << 2 << 1 << 1;
        // Emptying the list does not reset its server id, yet the next add may bring another
        // server: B0 is the single row and the id becomes 2.
        QTest::newRow("other server on emptied list") << 1 << 2 << true << 2 << 1 << 1 << 2 << 0;
        // The server is compared even when there is nothing to add, so an empty list of nodes
        // still warns.
        QTest::newRow("empty drop of other server") << 1 << 2 << false << 2 << 0 << 2 << 1 << 1;
        QTest::newRow("empty drop of own server") << 1 << 2 << false << 1 << 0 << 2 << 1 << 0;
        // An add without nodes must not give a new list its server: the id stays -1 and the call
        // is logged.
        QTest::newRow("empty drop on a new list") << -1 << 0 << false << 3 << 0 << 0 << -1 << 1;
    }

    void sameServerRule()
    {
        QFETCH(int, firstServer);
        QFETCH(int, firstNodes);
        QFETCH(bool, emptyFirst);
        QFETCH(int, secondServer);
        QFETCH(int, secondNodes);
        QFETCH(int, rows);
        QFETCH(int, serverId);
        QFETCH(int, warnings);
        QzenNodeModel model(m_app.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QList<UaNodeId> first;
        // The temporary QByteArray lives until the end of the whole expression, so the pointer
        // stays valid while node() builds the id.
        for (int i = 0; i < firstNodes; ++i)
            first << node(QByteArray("A").append(QByteArray::number(i)).constData());
        // Without first nodes the model stays untouched, so the last row meets a list that never
        // had a server.
        if (firstNodes > 0)
            model.addNodes(firstServer, first);
        if (emptyFirst)
            QVERIFY(model.removeRows(0, model.rowCount()));
        QList<UaNodeId> second;
        for (int i = 0; i < secondNodes; ++i)
            second << node(QByteArray("B").append(QByteArray::number(i)).constData());
        model.addNodes(secondServer, second);
        QCOMPARE(model.rowCount(), rows);
        QCOMPARE(model.serverId(), serverId);
        // The count is exact, so rows expecting 0 also prove that an accepted add does not warn.
        QCOMPARE(logged(QStringLiteral("QzenNodeModel::addNodes: Only items of the same server can be added to performance view")),
                 warnings);
    }

    void duplicates()
    {
        QzenNodeModel model(m_app.get());
        QSignalSpy counts(&model, &QzenNodeModel::sigNodeCountChanged);
        model.addNodes(1, {node("a")});
        // A duplicate drops only itself, not the whole add: "a" is skipped while "b" and "c" are
        // appended, giving 1 + 2 = 3 rows.
        model.addNodes(1, {node("b"), node("a"), node("c")});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(logged(QStringLiteral("QzenNodeModel::addNodes: Node NS2|String|a already in list, ignoring it!")), 1);
        // The same id twice in one add is taken twice: only the earlier rows are compared.
        model.addNodes(1, {node("d"), node("d")});
        QCOMPARE(model.rowCount(), 5);
        // Set after the model was built and used, so the model has to pick up the setting later
        // than its construction.
        m_app->m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), true);
        model.addNodes(1, {node("a")});
        QCOMPARE(model.rowCount(), 6);
        // One signal per add, not per node, carrying the new total: 1, 3, 5, 6.
        QCOMPARE(counts.size(), 4);
        QCOMPARE(counts.last().first().toInt(), 6);
        QCOMPARE(cell(model, 1, 1), QStringLiteral("NS2|String|b"));
    }

    void removeRows()
    {
        QzenNodeModel model(m_app.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addNodes(1, {node("a"), node("b"), node("c")});
        // Created after the add, so it counts removals only. The refused calls below must not
        // emit, or the final count of 2 would be exceeded.
        QSignalSpy counts(&model, &QzenNodeModel::sigNodeCountChanged);
        QVERIFY(!model.removeRows(0, 0));
        // Rows 2 and 3 are asked for but the last row is 2. The range is refused as a whole rather
        // than cut to fit.
        QVERIFY(!model.removeRows(2, 2));
        QVERIFY(!model.removeRows(-1, 1));
        QVERIFY(model.removeRows(1, 1));
        QCOMPARE(cell(model, 1, 1), QStringLiteral("NS2|String|c"));
        QVERIFY(model.removeRows(0, 2));
        QCOMPARE(counts.size(), 2);
        QCOMPARE(counts.last().first().toInt(), 0);
        QCOMPARE(model.serverId(), 1); // kept for an empty list
    }

    void remapNamespaces()
    {
        QzenNodeModel model(m_app.get());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.addNodes(1, {node("a", 2), node("b", 3), node("c", 2), node("d", 0)});
        QSignalSpy counts(&model, &QzenNodeModel::sigNodeCountChanged);
        // The map goes from old to new index, and a namespace absent from it loses its nodes: "b"
        // in 3 disappears. "d" survives only because 0 is listed as mapping to itself.
        model.remapNamespaces({{2, 5}, {0, 0}});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(cell(model, 0, 1), QStringLiteral("NS5|String|a"));
        QCOMPARE(cell(model, 1, 1), QStringLiteral("NS5|String|c"));
        QCOMPARE(cell(model, 2, 1), QStringLiteral("NS0|String|d"));
        QCOMPARE(counts.size(), 1);
        QCOMPARE(counts.first().first().toInt(), 3);
        // The records handed to a run are the model's own.
        QCOMPARE(model.nodes().first()->nodeId, node("a", 5));
    }

    // A run holds the records: namespace changes during it wait until the list is unlocked, and
    // two changes apply in their order.
    void remapWaitsForTheRun()
    {
        QzenNodeModel model(m_app.get());
        model.addNodes(1, {node("a", 2), node("b", 3)});
        // A raw pointer to the model's own record, as a run would hold it. It is valid only while
        // the list is locked, because the unlock below removes "b".
        const QzenPerformanceNode* held = model.nodes().at(1);
        model.setLocked(true);
        model.remapNamespaces({{2, 4}});
        // Applied in order, "a" goes 2 to 4 to 6. The first map already drops "b" since it lacks
        // 3, so the later entry for 3 cannot bring it back. Using only the last map would lose "a"
        // as well.
        model.remapNamespaces({{4, 6}, {3, 3}});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(held->nodeId, node("b", 3));
        model.setLocked(false);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(cell(model, 0, 1), QStringLiteral("NS6|String|a"));
    }

    // Twelve nodes come back in row order, not in the text order of their keys; a broken entry
    // is skipped; a saved server the project lacks leaves the list without a server.
    void saveAndRestore()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("p.ini"));
        {
            // Leaving this scope destroys the writing QSettings, which flushes the file before the
            // second one opens it.
            QzenNodeModel model(m_app.get());
            QList<UaNodeId> ids;
            // At least eleven entries are needed to expose text ordering, where "10" sorts before
            // "2".
            for (int i = 0; i < 12; ++i)
                ids << UaNodeId(OpcUa_UInt32(100 + i), 2);
            model.addNodes(7, ids);
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("NodeModel"));
            model.saveNodes(&settings);
            settings.setValue(QStringLiteral("Nodes/12"), QStringLiteral("not a node id"));
            settings.endGroup();
            QCOMPARE(settings.value(QStringLiteral("NodeModel/Nodes/0")).toString(), QStringLiteral("ns=2;i=100"));
        }
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("NodeModel"));
        QzenNodeModel restored(m_app.get());
        QSignalSpy counts(&restored, &QzenNodeModel::sigNodeCountChanged);
        // Maps saved server ids to current ones: the list was saved with 7 and comes back with 3.
        restored.restoreNodes(&settings, {{7u, 3u}});
        QCOMPARE(restored.serverId(), 3);
        QCOMPARE(restored.rowCount(), 12);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(restored.nodes().at(i)->nodeId, UaNodeId(OpcUa_UInt32(100 + i), 2));
        QCOMPARE(cell(restored, 0, 0), QString());
        QCOMPARE(counts.size(), 1);
        QzenNodeModel unknown(m_app.get());
        // The saved server 7 has no entry in this map.
        unknown.restoreNodes(&settings, {{8u, 3u}});
        QCOMPARE(unknown.serverId(), -1);
    }

    // Only a drop of exactly one object asks about its children (an unexpected question fails).
    void dropWithoutQuestion()
    {
        QzenNodeModel model(m_app.get());
        ScriptedQuestions questions;
        QMimeData mime;
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType), encodeNodeInformation(4, {{node("v"), QStringLiteral("v"), 2}}));
        // Row and column -1 with an invalid parent is how Qt reports a drop on the empty area of a
        // view.
        QVERIFY(model.dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        // Setting the same MIME type again replaces the first payload, so this drop adds two nodes
        // to the one already there.
        mime.setData(QString::fromLatin1(QzenNodeInformationMimeType),
                     encodeNodeInformation(4, {{node("o1"), QStringLiteral("o1"), 1}, {node("o2"), QStringLiteral("o2"), 1}}));
        QVERIFY(model.dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(questions.asked().size(), 0);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.serverId(), 4);
    }

    void cells()
    {
        QzenNodeModel model(m_app.get());
        model.addNodes(1, {node("a"), node("b")});
        // Written straight into the record, without a model signal; the cells below must read the
        // record when asked.
        model.nodes().at(0)->value = UaVariant(OpcUa_Double(2.5));
        // 3 combines the read bit 1 and the write bit 2, hence both words in the cell.
        model.nodes().at(0)->userAccessLevel = 3;
        QCOMPARE(model.columnCount(), 7);
        QCOMPARE(model.headerData(4, Qt::Horizontal).toString(), QStringLiteral("User Access Level"));
        QCOMPARE(cell(model, 0, 2), QStringLiteral("2.5"));
        QCOMPARE(cell(model, 0, 3), QStringLiteral("OpcUaType_Double"));
        QCOMPARE(cell(model, 0, 4), QStringLiteral("Readable, Writeable"));
        QCOMPARE(cell(model, 0, 5), QStringLiteral("Scalar"));
        QCOMPARE(cell(model, 1, 3), QStringLiteral("OpcUaType_Null"));
        // Without a value the type column still has text, but this one has no data at all; cell()
        // would hide that difference.
        QVERIFY(!model.data(model.index(1, 5)).isValid());
        // Texts of the server's, of any length, read whole in their tool tips.
        const QString whole = QStringLiteral("begin ") + QString(500, QLatin1Char('v')) + QStringLiteral(" end");
        // 6 + 500 + 4 = 510 characters, long enough to show any shortening in the cell or its tool
        // tip.
        model.nodes().at(1)->value = UaVariant(UaString(whole.toUtf8().constData()));
        QCOMPARE(cell(model, 1, 2), whole);
        QCOMPARE(model.data(model.index(1, 2), Qt::ToolTipRole).toString(), whole);
        QCOMPARE(model.data(model.index(1, 1), Qt::ToolTipRole).toString(), cell(model, 1, 1));
        QCOMPARE(model.data(model.index(1, 0), Qt::ToolTipRole).toString(), cell(model, 1, 0));
        QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
        // The invalid index stands for the area outside the rows, which must accept drops or an
        // empty list could not be filled by dragging.
        QVERIFY(model.flags(QModelIndex()) & Qt::ItemIsDropEnabled);
    }
};

KESTROVA_GUI_TEST_MAIN(NodeModelTest)
#include "nodemodel_test.moc"
