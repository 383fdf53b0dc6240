/*
 * Checks a settings table model whose rows hold a key in column 0 and a value in column 1. The
 * tests follow a value through its stages: registration through value() with a default, clamping
 * on write, pending edits made with setData and shown by data(), and applyChanges, after which
 * value() returns them. Rows are addressed by number, in the order in which a test first uses its
 * keys, so a key added in the middle of a test shifts the indexes after it.
 */
#include "guitest.h"
#include "project/qzensettingsmodel.h"

#include <QAbstractItemModelTester>
#include <QFont>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cfloat>

// Qt Test runs the private slots as tests, and clamping_data supplies the rows for clamping
// through its name. As the class is declared in a .cpp, its moc output has to be included at the
// end of the file.
class SettingsModelTest : public QObject
{
    Q_OBJECT
private slots:
    void clamping_data();
    void clamping();
    void clampedTextIsTheShortestNumber();
    void registrationOfDefaults();
    void pendingEditsAndApply();
    void stackRowsLockedWhenNotEditable();
    void resetAndInsertRows();
    void otherThreadsNeverChangeTheModel();
};

// The stored value keeps the type that was written: the text 20000 becomes the text 30000, and
// unsigned 10 becomes unsigned 30000. Text that is no number and an invalid value pass through
// unchanged.
void SettingsModelTest::clamping_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("text below minimum") << QVariant(QString("20000")) << QVariant(QString("30000"));
    QTest::newRow("double at minimum") << QVariant(30000.0) << QVariant(30000.0);
    QTest::newRow("non-numeric text") << QVariant(QString("soon")) << QVariant(QString("soon"));
    QTest::newRow("unsigned below") << QVariant(10u) << QVariant(30000u);
    QTest::newRow("int inside") << QVariant(45000) << QVariant(45000);
    QTest::newRow("invalid") << QVariant() << QVariant();
}

void SettingsModelTest::clamping()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, stored);
    QzenSettingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRange("General.SessionTimeout", 30000, DBL_MAX);
    model.setValue("General.SessionTimeout", written);
    const QVariant v = model.data(model.index(0, 1));
    // The type is compared separately because QVariant treats equal numbers of different types as
    // equal, so an int 30000 would pass for 30000u.
    QCOMPARE(v.userType(), stored.userType());
    QCOMPARE(v, stored);

    // The same clamping applies to edits in the table.
    QVERIFY(model.setData(model.index(0, 1), written, Qt::EditRole));
    QCOMPARE(model.changedValues().value("General.SessionTimeout"), stored);
}

// A text clamped to a bound keeps the shortest text of the bound, not 17 digits.
void SettingsModelTest::clampedTextIsTheShortestNumber()
{
    QzenSettingsModel model;
    // 0.1 has no exact binary form; with 17 digits it would read 0.10000000000000001. The two
    // writes cross both bounds: 0.01 rises to 0.1, and 1e301 falls to 1e+300.
    model.setRange("Trend.Interval", 0.1, 1e300);
    model.setValue("Trend.Interval", QVariant(QString("0.01")));
    QCOMPARE(model.data(model.index(0, 1)), QVariant(QString("0.1")));
    model.setValue("Trend.Interval", QVariant(QString("1e301")));
    QCOMPARE(model.data(model.index(0, 1)), QVariant(QString("1e+300")));
}

void SettingsModelTest::registrationOfDefaults()
{
    QzenSettingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // Asking for an unknown key with a default registers it: one row appears with 5 as both value
    // and default, so it isn't bold.
    QCOMPARE(model.value("A.Key", 5), QVariant(5));
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(inserted.count(), 1);
    QVERIFY(!model.data(model.index(0, 1), Qt::FontRole).isValid());
    // A later default replaces the first but leaves the value: the row still holds 5, the default
    // is now 7, and the difference makes both cells bold.
    QCOMPARE(model.value("A.Key", 7), QVariant(5));
    QCOMPARE(model.rowCount(), 1);
    QVERIFY(model.data(model.index(0, 0), Qt::FontRole).value<QFont>().bold());
    QVERIFY(model.data(model.index(0, 1), Qt::FontRole).value<QFont>().bold());

    // Invalid default: row with invalid value and default, not bold.
    QVERIFY(!model.value("B.Key").isValid());
    QCOMPARE(model.rowCount(), 2);
    QVERIFY(!model.data(model.index(1, 1), Qt::FontRole).isValid());
    // Reading with an invalid default neither sets nor clears the default.
    model.value("A.Key");
    QVERIFY(model.data(model.index(0, 1), Qt::FontRole).isValid());

    // The default returned is the caller's, the stored one is clamped.
    model.setRange("C.Key", 0, 10);
    QCOMPARE(model.value("C.Key", 50), QVariant(50));
    QCOMPARE(model.data(model.index(2, 1)), QVariant(10));

    // A range set later leaves the stored value until the next write.
    model.setValue("D.Key", 100);
    model.setRange("D.Key", 0, 10);
    QCOMPARE(model.value("D.Key"), QVariant(100));
    model.setValue("D.Key", 99);
    QCOMPARE(model.value("D.Key"), QVariant(10));

    // An unsigned value equals an int default of the same number.
    model.value("E.Key", 10000);
    model.setValue("E.Key", 10000u);
    QVERIFY(!model.data(model.index(4, 1), Qt::FontRole).isValid());

    model.setDescription("A.Key", "What A does");
    QCOMPARE(model.data(model.index(0, 1), Qt::ToolTipRole), QVariant("What A does"));
    QVERIFY(!model.data(model.index(1, 0), Qt::ToolTipRole).isValid());
    QCOMPARE(model.headerData(0, Qt::Horizontal), QVariant("Parameter"));
    QCOMPARE(model.headerData(1, Qt::Horizontal), QVariant("Value"));
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
}

void SettingsModelTest::pendingEditsAndApply()
{
    QzenSettingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.value("General.One", 1);
    model.value("General.Two", 2);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    QVERIFY(!model.setData(model.index(0, 1), 9, Qt::DisplayRole));
    QVERIFY(model.changedValues().isEmpty());
    QVERIFY(model.setData(model.index(0, 1), 9, Qt::EditRole));
    QCOMPARE(model.data(model.index(0, 1)), QVariant(9));
    // data() shows the pending 9 while value() still returns the applied 1, so readers of the
    // settings don't see an edit before applyChanges.
    QCOMPARE(model.value("General.One"), QVariant(1));
    QVERIFY(model.data(model.index(0, 1), Qt::FontRole).isValid());
    // Edited back to the default: no longer bold although the row itself is unchanged.
    QVERIFY(model.setData(model.index(0, 1), 1, Qt::EditRole));
    QVERIFY(!model.data(model.index(0, 1), Qt::FontRole).isValid());
    QVERIFY(model.setData(model.index(0, 1), 9, Qt::EditRole));
    QVERIFY(model.setData(model.index(1, 1), 2, Qt::EditRole));  // the value it already has
    QCOMPARE(changed.count(), 0);

    const QMap<QString, QVariant> changes = model.changedValues();
    // Setting a cell to the value it already has still counts as a change, so General.Two is
    // listed with 2.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.value("General.One"), QVariant(9));
    QCOMPARE(changes.value("General.Two"), QVariant(2));
    model.applyChanges();
    QCOMPARE(model.value("General.One"), QVariant(9));
    // applyChanges copies the edits into the rows but keeps them pending, as the last checks of
    // resetAndInsertRows show, so discardChanges has to follow to empty the list. The applied 9
    // survives this.
    model.discardChanges();
    QVERIFY(model.changedValues().isEmpty());
    QCOMPARE(model.data(model.index(0, 1)), QVariant(9));

    // Discarded edits leave the rows as they were.
    QVERIFY(model.setData(model.index(1, 1), 22, Qt::EditRole));
    model.discardChanges();
    QCOMPARE(model.data(model.index(1, 1)), QVariant(2));
    QVERIFY(!model.setData(model.index(5, 1), 1, Qt::EditRole));
    QVERIFY(!model.setData(model.index(0, 2), 1, Qt::EditRole));
    QVERIFY(!model.data(model.index(7, 0)).isValid());
}

void SettingsModelTest::stackRowsLockedWhenNotEditable()
{
    QzenSettingsModel model;
    model.value("Stack.Threads", 4);
    model.value("General.Other", 1);
    const Qt::ItemFlags editable = Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    QCOMPARE(model.flags(model.index(0, 1)), editable);
    // Locking takes the enabled and editable flags from both columns of the Stack row and leaves
    // it selectable; the General row is untouched.
    model.setStackSettingsEditable(false);
    QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemFlags(Qt::ItemIsSelectable));
    QCOMPARE(model.flags(model.index(0, 1)), Qt::ItemFlags(Qt::ItemIsSelectable));
    QCOMPARE(model.flags(model.index(1, 1)), editable);
    model.setStackSettingsEditable(true);
    QCOMPARE(model.flags(model.index(0, 1)), editable);
}

void SettingsModelTest::resetAndInsertRows()
{
    QzenSettingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setRange("General.Timeout", 100, 1000);
    model.value("General.Timeout", 5000);  // default 5000, stored clamped to 1000
    model.value("General.Other", 3);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // A reset from the key column does nothing. From the value column it records the default as a
    // pending edit, clamped on the way: 5000 becomes 1000.
    model.sltResetValue(model.index(0, 0));
    QVERIFY(model.changedValues().isEmpty());
    model.sltResetValue(model.index(0, 1));
    QCOMPARE(model.changedValues().value("General.Timeout"), QVariant(1000));
    QCOMPARE(changed.count(), 1);
    // A key nobody registered (read from the file only) has no default to go back to: its value stays.
    model.setValue("Old.Key", QStringLiteral("kept"));
    model.sltResetValue(model.index(2, 1));
    QVERIFY(!model.changedValues().contains("Old.Key"));
    model.applyChanges();
    QCOMPARE(model.value("Old.Key"), QVariant(QStringLiteral("kept")));

    // Rows inserted in front keep the keys of later rows on their rows.
    QVERIFY(model.insertRows(0, 2));
    // The two blank rows move General.Timeout from 0 to 2, General.Other from 1 to 3 and Old.Key
    // from 2 to 4. Writes by key and pending edits must follow, or the 7 would land in the wrong
    // row.
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(model.data(model.index(2, 0)), QVariant("General.Timeout"));
    model.setValue("General.Other", 7);
    QCOMPARE(model.data(model.index(3, 1)), QVariant(7));
    QCOMPARE(model.changedValues().value("General.Timeout"), QVariant(1000));
    QVERIFY(model.data(model.index(0, 0)).toString().isEmpty());
}

void SettingsModelTest::otherThreadsNeverChangeTheModel()
{
    QzenSettingsModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.value("General.CallTimeout", 10000);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    QVariant known, unknown;
    QThread* worker = QThread::create([&] {
        for (int i = 0; i < 1000; ++i)
            known = model.value("General.CallTimeout");
        // An unknown key asked for off the GUI thread returns the caller's default at once; its
        // row is added later on the GUI thread.
        unknown = model.value("Plugin.NewKey", 42);
        model.setValue("General.CallTimeout", 20000);
    });
    worker->start();
    // The GUI thread keeps writing while the worker reads.
    for (int i = 0; i < 200; ++i)
        model.setValue("General.Other" + QString::number(i % 5), i);
    // wait() blocks the GUI thread without running its event loop, so nothing the worker queued
    // has arrived yet and the spy counts just General.Other0 to General.Other4. QTRY_COMPARE then
    // runs the loop until there are 7 rows: General.CallTimeout, those five and Plugin.NewKey.
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(known, QVariant(10000));
    QCOMPARE(unknown, QVariant(42));
    QCOMPARE(inserted.count(), 5);
    // The worker's registration and write arrive on the GUI thread.
    QTRY_COMPARE(model.rowCount(), 7);
    QCOMPARE(model.value("Plugin.NewKey"), QVariant(42));
    QCOMPARE(model.value("General.CallTimeout"), QVariant(20000));
}

KESTROVA_GUI_TEST_MAIN(SettingsModelTest)
#include "settingsmodel_test.moc"
