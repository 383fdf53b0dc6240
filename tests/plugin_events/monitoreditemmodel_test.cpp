// The tree of notifiers: addressing, flags, check-state editing through setData and the status
// colours of notifier rows.
#include "eventtree_fixture.h"
#include "guitest.h"
#include "qzenmonitoreditemmodel.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Template roots like a server's: Base (2041) with Severity, Message (mandatory) and the subtype
// Alarm with Severity and ActiveState/Id.
QList<QzenEventNode*> templates()
{
    // Children are added in the order the tests address them by row: under Base, Severity is row
    // 0, Message row 1 and Alarm row 2; under Alarm, Severity is row 0 and ActiveState row 1, with
    // Id as its row 0. A field inserted in between shifts the hard-coded indexes of the tests
    // below.
    auto* base = addType(nullptr, "Base", 2041);
    addField(base, "Severity");
    auto* message = addField(base, "Message");
    message->mandatory = true;
    message->checkState = 2;
    auto* alarm = addType(base, "Alarm", 2915);
    addField(alarm, "Severity");
    auto* active = addField(alarm, "ActiveState");
    addField(active, "Id");
    // Message is checked (2) and Alarm is not (0), so Base above them starts partially checked
    // (1).
    base->checkState = 1;
    alarm->checkState = 0;
    return {base};
}

// Makes a heap notifier of server 1 that the caller must place: itemIcons keeps one in a
// unique_ptr, while those passed to appendNotifier are not deleted by the tests. The same template
// roots go into each notifier, and the tests count on check states edited in one notifier not
// showing in another.
QzenEventNodeMonitored* notifier(quint32 id, const QList<QzenEventNode*>& roots)
{
    auto* n = new QzenEventNodeMonitored;
    n->notifierId = id;
    n->serverId = 1;
    n->name = QStringLiteral("Server / N%1").arg(id);
    n->setEventTypeTrees(roots);
    return n;
}

} // namespace

// Each test builds its own model and notifiers, so the template roots are the one thing the tests
// share. Check states are compared as plain numbers: 0 unchecked, 1 partially checked, 2 checked.
class MonitoredItemModelTest : public QObject
{
    Q_OBJECT

private:
    // Built once before the first test and deleted after the last, so the roots outlive the
    // models, which are local to the test functions. A test that changed these nodes would alter
    // the starting state of the tests after it.
    QList<QzenEventNode*> roots;

private slots:
    void initTestCase() { roots = templates(); }
    void cleanupTestCase() { qDeleteAll(roots); }

    void addressingAndFlags()
    {
        QzenMonitoredItemModel model;
        // The tester is attached while the model is still empty, so the row insertions below are
        // checked for consistent signals too, and a violation fails the test.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.appendNotifier(notifier(1, roots));
        model.appendNotifier(notifier(2, roots));
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex n0 = model.index(0, 0);
        // The tree has a single column and, here, rows 0 and 1 at the top; the first index beyond
        // either limit must be invalid.
        QVERIFY(!model.index(0, 1).isValid());
        QVERIFY(!model.index(2, 0).isValid());
        QCOMPARE(model.columnCount(n0), 1);
        const QModelIndex base = model.index(0, 0, n0);
        const QModelIndex message = model.index(1, 0, base);
        QCOMPARE(model.parent(message), base);
        QCOMPARE(model.parent(base), n0);
        QCOMPARE(model.data(message).toString(), QStringLiteral("Message"));
        QCOMPARE(model.data(message, Qt::CheckStateRole).toInt(), 2);
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemIsDropEnabled);
        QCOMPARE(model.flags(n0), Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled);
        // Message is mandatory, so it is neither enabled nor user checkable: its box shows 2 but
        // the user cannot clear it.
        QCOMPARE(model.flags(message), Qt::ItemIsSelectable | Qt::ItemIsDropEnabled);
        QVERIFY(model.flags(base) & Qt::ItemIsUserCheckable);
        // A type can show the partial state, yet that state is only derived from the items below,
        // so the tristate flag stays off.
        QVERIFY(!(model.flags(base) & Qt::ItemIsTristate));
        // A notifier row returns no check state at all, which makes a view draw no box; a 0 would
        // draw an empty one.
        QVERIFY(!model.data(n0, Qt::CheckStateRole).isValid());
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Server/Object"));
        QCOMPARE(model.mimeTypes(), QStringList{QStringLiteral("application/UaNodeInformation")});
    }

    // A server that leaves the project takes its rows 0, 1 and 3, in two runs, each told to the
    // alarm list; the other server's row stays.
    void removingAServerTakesEachRunOfItsRows()
    {
        QzenMonitoredItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const quint32 servers[] = {1, 1, 2, 1};
        for (quint32 id = 0; id < 4; ++id) {
            QzenEventNodeMonitored* n = notifier(id, roots);
            n->serverId = servers[id];
            model.appendNotifier(n);
        }
        QList<quint32> removed;
        // The slot reads the id through the pointer, so the model has to emit itemRemoved while
        // the notifier still exists.
        connect(&model, &QzenMonitoredItemModel::itemRemoved, this,
            [&removed](QzenEventNodeMonitored* n) { removed.append(n->notifierId); });
        model.removeServer(1);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.notifiers().first()->notifierId, 2u);
        // Sorting leaves open in which order the runs are removed; only the set of ids counts.
        std::sort(removed.begin(), removed.end());
        QCOMPARE(removed, (QList<quint32>{0, 1, 3}));
        // An id that no row carries must leave the model as it is.
        model.removeServer(7);
        QCOMPARE(model.rowCount(), 1);
    }

    // Severity is listed under both Base and Alarm, and the two rows stand for one selected field.
    // Checking the one under Alarm therefore checks the one under Base as well, while Alarm
    // becomes only partially checked because ActiveState stays off.
    void checkingAFieldListedTwice()
    {
        QzenMonitoredItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.appendNotifier(notifier(1, roots));
        model.appendNotifier(notifier(2, roots));
        const QModelIndex base = model.index(0, 0, model.index(0, 0));
        const QModelIndex alarm = model.index(2, 0, base);
        const QModelIndex alarmSeverity = model.index(0, 0, alarm);
        const QModelIndex baseSeverity = model.index(0, 0, base);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy fields(&model, &QzenMonitoredItemModel::eventFieldsChanged);
        QVERIFY(model.setData(alarmSeverity, Qt::Checked, Qt::CheckStateRole));
        // Two boxes changed, but the edit is announced as one change of the field selection.
        QCOMPARE(fields.count(), 1);
        QCOMPARE(model.data(baseSeverity, Qt::CheckStateRole).toInt(), 2);
        QCOMPARE(model.data(alarm, Qt::CheckStateRole).toInt(), 1);
        QList<QModelIndex> changedIndexes;
        for (const QList<QVariant>& args : changed)
        {
            // Only the top-left index of each signal is collected, so the checks below pass only
            // if each Severity row starts a changed range of its own.
            changedIndexes.append(args.at(0).toModelIndex());
        }
        QVERIFY(changedIndexes.contains(alarmSeverity));
        QVERIFY(changedIndexes.contains(baseSeverity));
        // The other notifier of the same server keeps its states.
        const QModelIndex otherSeverity = model.index(0, 0, model.index(0, 0, model.index(1, 0)));
        QCOMPARE(model.data(otherSeverity, Qt::CheckStateRole).toInt(), 0);
    }

    // Goes through the edits setData must reject: a row without a box, a role other than the check
    // state, a mandatory field, a value that is no check state, and an invalid index. Each must
    // return false, with no signal sent and the mandatory field still at 2.
    void refusedEdits()
    {
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(1, roots));
        const QModelIndex n0 = model.index(0, 0);
        const QModelIndex base = model.index(0, 0, n0);
        const QModelIndex message = model.index(1, 0, base);
        QSignalSpy fields(&model, &QzenMonitoredItemModel::eventFieldsChanged);
        QVERIFY(!model.setData(n0, Qt::Checked, Qt::CheckStateRole));
        QVERIFY(!model.setData(base, Qt::Checked, Qt::DisplayRole));
        QVERIFY(!model.setData(message, Qt::Unchecked, Qt::CheckStateRole));
        QVERIFY(!model.setData(base, QStringLiteral("x"), Qt::CheckStateRole));
        QVERIFY(!model.setData(QModelIndex(), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(fields.count(), 0);
        QCOMPARE(model.data(message, Qt::CheckStateRole).toInt(), 2);
    }

    // A field's own box and its sub-fields' boxes: checking the field leaves its sub-field, a
    // checked sub-field keeps the unchecked field partially checked.
    void aFieldAndItsSubField()
    {
        QzenMonitoredItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.appendNotifier(notifier(1, roots));
        const QModelIndex alarm = model.index(2, 0, model.index(0, 0, model.index(0, 0)));
        const QModelIndex active = model.index(1, 0, alarm);
        const QModelIndex id = model.index(0, 0, active);
        QCOMPARE(model.data(id).toString(), QStringLiteral("Id"));
        // Reads both boxes afresh on each call, the field first and its sub-field second: {1, 2}
        // is a partially checked ActiveState with a checked Id.
        const auto states = [&] {
            return QList<int>{model.data(active, Qt::CheckStateRole).toInt(), model.data(id, Qt::CheckStateRole).toInt()};
        };
        QVERIFY(model.setData(active, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(states(), (QList<int>{2, 0}));
        QVERIFY(model.setData(id, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(states(), (QList<int>{2, 2}));
        // ActiveState's own box is cleared, but the checked Id below holds it at 1 instead of 0.
        QVERIFY(model.setData(active, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(states(), (QList<int>{1, 2}));
        // With its own box already off, ActiveState was at 1 only because of Id, so clearing Id
        // takes both to 0, and Alarm with them.
        QVERIFY(model.setData(id, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(states(), (QList<int>{0, 0}));
        QCOMPARE(model.data(alarm, Qt::CheckStateRole).toInt(), 0);
        // Checking Id alone does not select its parent: ActiveState and Alarm both go to 1, not 2.
        QVERIFY(model.setData(id, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(states(), (QList<int>{1, 2}));
        QCOMPARE(model.data(alarm, Qt::CheckStateRole).toInt(), 1);
    }

    // Checking Base takes it from 1 to 2. Unchecking it clears Severity to 0 but leaves the
    // mandatory Message at 2, so Base ends at 1 and never reaches 0 this way.
    void uncheckingATypeKeepsMandatoryFields()
    {
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(1, roots));
        const QModelIndex base = model.index(0, 0, model.index(0, 0));
        QVERIFY(model.setData(base, Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(model.data(base, Qt::CheckStateRole).toInt(), 2);
        QVERIFY(model.setData(base, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(model.data(base, Qt::CheckStateRole).toInt(), 1);
        QCOMPARE(model.data(model.index(1, 0, base), Qt::CheckStateRole).toInt(), 2);
        QCOMPARE(model.data(model.index(0, 0, base), Qt::CheckStateRole).toInt(), 0);
    }

    // The icon of each item type, and the model showing it for the event types and fields.
    void itemIcons_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("icon");
        QTest::newRow("notifier") << 0 << ":/images/view.png";
        QTest::newRow("event type") << 1 << ":/images/objecttype.png";
        QTest::newRow("Variable field") << 2 << ":/images/property.png";
        QTest::newRow("Object field") << 3 << ":/images/object.png";
    }

    void itemIcons()
    {
        QFETCH(int, type);
        QFETCH(QString, icon);
        // QIcon has no equality operator, so icons are compared as images rendered at 16 pixels.
        auto image = [](const QIcon& i) { return i.pixmap(16).toImage(); };
        // An icon made from a missing path renders to a null image, and two null images compare
        // equal. This check and the one on the expected image keep the comparisons from passing on
        // nothing.
        QVERIFY2(QFile::exists(icon), qPrintable(icon));
        const QImage expected = image(QIcon(icon));
        QVERIFY(!expected.isNull());
        // Type 0 is the notifier itself, a class of its own, so it is checked directly and not
        // searched for in the tree. It never enters a model here, hence the unique_ptr.
        if (type == 0) {
            std::unique_ptr<QzenEventNodeMonitored> n(notifier(1, roots));
            QCOMPARE(image(n->icon()), expected);
            return;
        }
        QzenEventNodeTypeTree item(type, nullptr);
        QCOMPARE(image(item.icon()), expected);
        QzenMonitoredItemModel model;
        model.appendNotifier(notifier(1, roots));
        // Depth first: the first item of the type below the notifier.
        std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) {
            for (int r = 0; r < model.rowCount(parent); ++r) {
                const QModelIndex child = model.index(r, 0, parent);
                // Relies on the model storing the node's own pointer in each index; if it stored
                // anything else, this cast would be invalid.
                if (static_cast<QzenEventNode*>(child.internalPointer())->type == type)
                    return child;
                const QModelIndex below = find(child);
                if (below.isValid())
                    return below;
            }
            return QModelIndex();
        };
        const QModelIndex shown = find(model.index(0, 0));
        // The template tree may hold no item of type 3, in which case only the icon of the
        // standalone item above is checked. The other types must be found in the tree.
        if (type != 3 || shown.isValid()) {
            QVERIFY(shown.isValid());
            QCOMPARE(image(model.data(shown, Qt::DecorationRole).value<QIcon>()), expected);
        }
    }

    void notifierColours_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind"); // 0 text colour, 1 dimmed, 2 red, 3 none
        QTest::newRow("connected") << 2 << 0;
        QTest::newRow("new session") << 5 << 0;
        QTest::newRow("disconnected") << 0 << 1;
        QTest::newRow("connecting") << 1 << 1;
        QTest::newRow("3") << 3 << 1;
        QTest::newRow("interrupted") << 4 << 2;
        // A status outside the handled values gives no colour, which leaves the choice to the
        // view.
        QTest::newRow("unknown") << 9 << 3;
    }

    void notifierColours()
    {
        QFETCH(int, status);
        QFETCH(int, kind);
        QzenMonitoredItemModel model;
        QzenEventNodeMonitored* n = notifier(1, roots);
        n->status = status;
        model.appendNotifier(n);
        const QVariant colour = model.data(model.index(0, 0), Qt::ForegroundRole);
        // Taken from the running application's palette, so the expected colours follow the desktop
        // theme instead of fixed values.
        QColor text = QApplication::palette().color(QPalette::Current, QPalette::Text);
        switch (kind)
        {
        case 0: QCOMPARE(colour.value<QColor>(), text); break;
        // Dimming lowers only the alpha, by 150: an opaque text colour goes from 255 to 105 and
        // keeps its hue.
        case 1: text.setAlpha(text.alpha() - 150); QCOMPARE(colour.value<QColor>(), text); break;
        case 2: QCOMPARE(colour.value<QColor>(), QColor(Qt::red)); break;
        default: QVERIFY(!colour.isValid()); break;
        }
    }
};

// The moc include after this line is needed because the Q_OBJECT class is declared in a .cpp file;
// without it the class's meta-object code is missing and the test does not link.
KESTROVA_GUI_TEST_MAIN(MonitoredItemModelTest)
#include "monitoreditemmodel_test.moc"
