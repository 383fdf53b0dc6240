// The plug-in manager over test plug-ins registered with Qt's static plug-in mechanism, and the
// plug-in information dialog that lists them.
#include "guitest.h"
#include "plugins/testpluginevents.h"
#include "testappinterface.h"

#include "plugins/qzenplugindialog.h"
#include "plugins/qzenpluginmanager.h"
#include "shell/qzendocumentdialog.h"

#include <app/qzenplugininterface.h>
#include <app/qzenusersettings.h>

#include <QComboBox>
#include <QPluginLoader>
#include <QPushButton>
#include <QTreeWidget>
#include <QtPlugin>
#include <QtTest>

// Registration order on purpose differs from key order ("Alpha", "Mike", "Zulu").
Q_IMPORT_PLUGIN(ZuluPlugin)
Q_IMPORT_PLUGIN(RefusedPlugin)
Q_IMPORT_PLUGIN(MikePlugin)
Q_IMPORT_PLUGIN(AlphaPlugin)
Q_IMPORT_PLUGIN(MikeTwinPlugin)

using kestrova::test::TestAppInterface;

namespace {

// Asking Qt for its static instances creates every plug-in that is not alive, so the refused one is
// looked up once, while the others are registered.
QPointer<QObject> g_refused;

// The QPointer keeps the object found by the first call, so later calls do not ask Qt again. It
// turns null if the object is deleted, which lets the tests see whether the manager deleted it.
QObject* refusedInstance()
{
    if (!g_refused)
        for (QObject* object : QPluginLoader::staticInstances())
            if (QByteArray(object->metaObject()->className()) == "RefusedPlugin")
                g_refused = object;
    return g_refused.data();
}

// Walks depth first, a parent before its children, with two spaces per level. The item passed in
// is not listed itself, so the invisible root yields the plug-ins at depth 0, their interfaces at
// depth 1 and document types at depth 2, indented by four spaces.
QStringList treeLines(const QTreeWidgetItem* item, int depth = 0)
{
    QStringList lines;
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        lines << QString(depth * 2, QLatin1Char(' ')) + child->text(0);
        lines << treeLines(child, depth + 1);
    }
    return lines;
}

} // namespace

// Loads the registered plug-ins into a fresh manager per test and checks the outcome through the
// shared event list, the lines logged to TestAppInterface and two dialogs. unloadPlugins() deletes
// the accepted plug-ins, and Qt creates new ones when the next test asks for its static instances.
// Dialogs sit in inner scopes so that they are gone before the plug-ins they list. The refused
// object survives loading and unloading and is freed in cleanupTestCase().
class PluginManagerTest : public QObject
{
    Q_OBJECT
private slots:
    // The list is shared by the whole process, so the cleanup and delete lines of the previous
    // test would otherwise precede this one's.
    void init() { testPluginEvents().clear(); }

    void loadsInKeyOrderAndReplacesDuplicates()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);

        // Initialised in registration order; the twin displaced "Mike (Static Plugin)" and the
        // displaced plug-in was cleaned up and deleted at once.
        QCOMPARE(testPluginEvents(), QStringList({"initialize zulu", "initialize mike", "initialize alpha",
                                         "initialize miketwin", "cleanup mike", "delete mike"}));
        // Five objects were registered but three keys remain: one was refused, and both Mike
        // plug-ins return the name "Mike" and so share a key.
        QCOMPARE(manager.pluginKeys(),
            QStringList({"Alpha (Static Plugin)", "Mike (Static Plugin)", "Zulu (Static Plugin)"}));
        // The keys cannot tell the two Mikes apart. The class names show that the later registered
        // twin holds the shared key.
        QStringList classes;
        for (QObject* object : manager.plugins())
            classes << QString::fromLatin1(object->metaObject()->className());
        QCOMPARE(classes, QStringList({"AlphaPlugin", "MikeTwinPlugin", "ZuluPlugin"}));
        QCOMPARE(manager.plugin(QStringLiteral("Zulu (Static Plugin)"))->metaObject()->className(), "ZuluPlugin");
        // Keys are compared with case, so a lower-case "zulu" finds nothing.
        QVERIFY(!manager.plugin(QStringLiteral("zulu (Static Plugin)")));

        // The refused object: logged (and written to the debug output), neither registered nor deleted.
        QObject* refused = refusedInstance();
        QVERIFY(refused);
        QCOMPARE(refused->objectName(), QStringLiteral("refused"));
        QStringList logged;
        // Each line carries the application's source name and -1 as server id, since loading
        // belongs to no project server. The level goes in front of the text, 30 for a loaded
        // plug-in and 100 for the refusal.
        for (const auto& line : app.lines()) {
            QCOMPARE(line.source, QStringLiteral("Kestrova"));
            QCOMPARE(line.projectServerId, -1);
            logged << QString::number(line.level) + QLatin1Char(' ') + line.text;
        }
        QCOMPARE(logged, QStringList({"30 Loaded Zulu (Static Plugin)",
                             "100 Could not load RefusedPlugin: QzenPluginInterface is not supported by the plugin",
                             "30 Loaded Mike (Static Plugin)", "30 Loaded Alpha (Static Plugin)",
                             "30 Loaded Mike (Static Plugin)"}));

        // Unload walks in key order and deletes every registered plug-in once.
        testPluginEvents().clear();
        manager.unloadPlugins();
        QCOMPARE(testPluginEvents(), QStringList({"cleanup alpha", "delete alpha", "cleanup miketwin",
                                         "delete miketwin", "cleanup zulu", "delete zulu"}));
        QVERIFY(manager.pluginKeys().isEmpty());
        // The QPointer would be null had unloading deleted the refused object.
        QCOMPARE(g_refused.data(), refused);
    }

    void documentLookup_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("plugin");
        // An empty plugin column stands for a null result. Alpha wins here although Zulu was
        // registered before it, because the lookup goes by key order.
        QTest::newRow("offered by two: first key wins") << "Event View..." << "AlphaPlugin";
        QTest::newRow("exact case") << "Data Access View" << "ZuluPlugin";
        QTest::newRow("other case") << "data access view" << "AlphaPlugin";
        // Alpha offers "data access view" and Zulu "Data Access View". The match is exact, so this
        // third spelling finds neither.
        QTest::newRow("mixed case offered by none") << "Data access view" << "";
        QTest::newRow("unknown") << "History View" << "";
    }
    void documentLookup()
    {
        QFETCH(QString, type);
        QFETCH(QString, plugin);
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        QzenDocumentInterface* document = manager.documentInterface(type);
        QString found;
        // The lookup returns the document interface, so dynamic_cast crosses over to the QObject
        // base of the same plug-in to reach its class name.
        if (document)
            found = QString::fromLatin1(dynamic_cast<QObject*>(document)->metaObject()->className());
        // Unloading deletes the plug-in behind document, so its class name was copied first. The
        // comparison follows the unload because a failing QCOMPARE returns from the function and
        // would leave the plug-ins loaded.
        manager.unloadPlugins();
        QCOMPARE(found, plugin);
    }

    void emptyAndNullInputs()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        // The explicit empty list keeps the registered static plug-ins out of this manager.
        manager.loadPlugins(QObjectList(), &app);
        // A null object is skipped silently: it yields neither a key nor a log line.
        manager.loadPlugin(nullptr, &app, true, QString());
        QVERIFY(manager.pluginKeys().isEmpty());
        QVERIFY(app.lines().isEmpty());
        QVERIFY(!manager.documentInterface(QStringLiteral("Data Access View")));
        QzenPluginDialog dialog(&manager);
        QCOMPARE(dialog.tree()->topLevelItemCount(), 0);
    }

    void refusedFileObjectIsDeleted()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        // A plain QObject lacks the plug-in interface. The QPointer becomes null when the manager
        // deletes it, unlike the refused static instance, which stays alive.
        QPointer<QObject> object = new QObject;
        manager.loadPlugin(object, &app, false, QStringLiteral("/plugins/libplain.so"));
        QVERIFY(object.isNull());
        QVERIFY(manager.pluginKeys().isEmpty());
        QCOMPARE(app.lines().size(), 1);
        QCOMPARE(app.lines().first().text,
            QStringLiteral("Could not load QObject: QzenPluginInterface is not supported by the plugin"));
    }

    void informationDialogListsThePlugins()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        {
            QzenPluginDialog dialog(&manager);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Plugin Information"));
            QTreeWidget* tree = dialog.tree();
            QVERIFY(tree->isHeaderHidden());
            QCOMPARE(tree->selectionMode(), QAbstractItemView::NoSelection);
            // Interfaces are listed in a fixed order below each plug-in, and document types below
            // DocumentInterface. The trailing dots of a type are dropped, so "Event View..."
            // appears as "Event View", while upper and lower case stay as the plug-in gave them.
            QCOMPARE(treeLines(tree->invisibleRootItem()),
                QStringList({"Alpha (Static Plugin)", "  PluginInterface", "  DocumentInterface",
                    "    data access view", "    Event View", "Mike (Static Plugin)", "  PluginInterface",
                    "  ApplicationEventInterface", "Zulu (Static Plugin)", "  PluginInterface",
                    "  ApplicationEventInterface", "  DocumentInterface", "    Data Access View", "    Event View"}));
            QVERIFY(tree->topLevelItem(0)->isExpanded());
            QCOMPARE(tree->topLevelItem(0)->font(0).weight(), 75);
        }
        manager.unloadPlugins();
    }

    // In a window narrower than its lines, each line can still be read whole (by scrolling).
    void informationDialogLinesAreReadableWhole()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        {
            QzenPluginDialog dialog(&manager);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            QTreeWidget* tree = dialog.tree();
            tree->setFixedWidth(90); // as a plug-in name longer than the window is wide
            // Establishes the precondition: the lines must be wider than the viewport, or the
            // check below would prove nothing. It is retried because the new width reaches the
            // viewport through layout events. The cast is needed because sizeHintForColumn() is
            // public in QAbstractItemView but protected in the tree view.
            QTRY_VERIFY(tree->viewport()->width() < static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0));
            // A column at least as wide as its longest line, in a narrower viewport, gives a
            // horizontal scroll range that reaches the end of the text.
            QVERIFY2(tree->columnWidth(0) >= static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0),
                qPrintable(QStringLiteral("column %1, lines need %2")
                               .arg(tree->columnWidth(0))
                               .arg(static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0))));
        }
        manager.unloadPlugins();
    }

    // Keys: from the tree, Return presses the default OK; Tab reaches OK, where Return and Space
    // press it; Escape closes without it.
    void informationDialogByKeys_data()
    {
        QTest::addColumn<bool>("tabToOk");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("okPressed");
        QTest::newRow("return in the tree") << false << int(Qt::Key_Return) << true;
        QTest::newRow("return on ok") << true << int(Qt::Key_Return) << true;
        QTest::newRow("space on ok") << true << int(Qt::Key_Space) << true;
        QTest::newRow("escape") << false << int(Qt::Key_Escape) << false;
    }
    void informationDialogByKeys()
    {
        QFETCH(bool, tabToOk);
        QFETCH(int, key);
        QFETCH(bool, okPressed);
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        {
            QzenPluginDialog dialog(&manager);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            dialog.activateWindow();
            // Widgets get keyboard focus only in an active window, so the focus checks and the key
            // clicks below depend on this wait.
            QTRY_VERIFY(dialog.isActiveWindow());
            auto* ok = dialog.findChild<QPushButton*>();
            QVERIFY(ok);
            dialog.tree()->setFocus();
            QTRY_VERIFY(dialog.tree()->hasFocus());
            if (tabToOk) {
                // Stops as soon as OK has the focus. The limit of five Tabs turns an unreachable
                // button into a failure instead of an endless loop.
                for (int i = 0; i < 5 && !ok->hasFocus(); ++i)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                QVERIFY(ok->hasFocus());
            }
            // Created after the Tab steps, so it counts only clicks caused by the key under test.
            QSignalSpy clicked(ok, &QPushButton::clicked);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            QCOMPARE(clicked.count(), okPressed ? 1 : 0);
            // Holds for Escape too: the dialog closes for each of the tested keys, and only the
            // click count differs.
            QTRY_VERIFY(!dialog.isVisible());
        }
        manager.unloadPlugins();
    }

    // The document dialog over the same plug-ins: entries grouped per plug-in in key order; a
    // remembered entry that no longer exists (fewer types than when it was stored) selects none,
    // and Add waits for the user's choice instead of closing on nothing.
    void documentDialogRemembersAnEntryThatExists_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("current");
        // The invalid QVariant means that no index is written, and the dialog then starts on entry
        // 0. Later rows write the key and this test does not remove it, so it matters that this
        // row runs first.
        QTest::newRow("none stored") << QVariant() << 0;
        QTest::newRow("last entry") << QVariant(3) << 3;
        // The four entries have indexes 0 to 3, so 3 is the last one that can be restored, while 9
        // and -2 select nothing.
        QTest::newRow("past the entries") << QVariant(9) << -1;
        QTest::newRow("negative") << QVariant(-2) << -1;
    }
    void documentDialogRemembersAnEntryThatExists()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, current);
        // Must happen before the dialog is built, as the current index is checked right after
        // construction.
        if (stored.isValid()) {
            QzenSettings settings;
            settings.setValue(QStringLiteral("DocumentSettings/index"), stored);
        }
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        {
            QzenDocumentDialog dialog(&manager, nullptr);
            QComboBox* types = dialog.typeCombo();
            QStringList entries;
            for (int i = 0; i < types->count(); ++i)
                entries << types->itemText(i);
            // Types offered by two plug-ins are not merged: "Event View..." appears once for Alpha
            // and once for Zulu.
            QCOMPARE(entries, QStringList({"data access view", "Event View...", "Data Access View", "Event View..."}));
            QCOMPARE(types->currentIndex(), current);
            QCOMPARE(dialog.addButton()->isEnabled(), current >= 0);
            if (current < 0) {
                QVERIFY(dialog.documentType().isEmpty());
                QVERIFY(!dialog.createDocumentWidget());
                // Calls accept() directly, past the disabled button. With no entry selected the
                // dialog must not finish as accepted, and the remembered index must keep its old
                // value.
                dialog.accept();
                QCOMPARE(dialog.result(), int(QDialog::Rejected));
                QCOMPARE(QzenSettings().value(QStringLiteral("DocumentSettings/index")), stored);
                // The user's choice makes Add usable.
                types->setCurrentIndex(2);
                QVERIFY(dialog.addButton()->isEnabled());
                QCOMPARE(dialog.documentType(), QStringLiteral("Data Access View"));
            }
        }
        manager.unloadPlugins();
    }

    // Runs once after the last test. If refusedInstance() was not called, for example when a
    // single test is selected, the pointer is null and the delete does nothing.
    void cleanupTestCase()
    {
        // Qt keeps its static instances until exit and never deletes them; the refused one is ours to free.
        delete g_refused.data();
    }
};

KESTROVA_GUI_TEST_MAIN(PluginManagerTest)
#include "pluginmanager_test.moc"
