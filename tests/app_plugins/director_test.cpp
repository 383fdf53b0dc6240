// The director hands application events to the test plug-ins in ascending key order and gives each
// plug-in its own group of the project file.
#include "guitest.h"
#include "plugins/testpluginevents.h"
#include "testappinterface.h"

#include "plugins/qzendirector.h"
#include "plugins/qzenpluginmanager.h"

#include <uabase/uanodeid.h>

#include <QTemporaryDir>
#include <QtPlugin>
#include <QtTest>

// Registration order differs from key order on purpose.
Q_IMPORT_PLUGIN(ZuluPlugin)
Q_IMPORT_PLUGIN(MikeTwinPlugin)
Q_IMPORT_PLUGIN(AlphaPlugin)

using kestrova::test::TestAppInterface;

// Loads Zulu, the Mike twin and Alpha, sends events through a QzenDirector and compares what the
// plug-ins appended to the shared testPluginEvents() list. Only the twin and Zulu record
// application events, so an event shows up as two lines, the twin's first. Loading also writes to
// that list, so the tests clear it after loadPlugins() and just before the director calls they
// check.
class DirectorTest : public QObject
{
    Q_OBJECT
private slots:
    // Both values are function statics that outlive a test. Without the reset, the tag set by
    // aGroupLeftOpenStaysWithItsPlugin() would still make the twin leave a group open in whatever
    // runs next.
    void init()
    {
        testPluginEvents().clear();
        testPluginLeavesGroupOpen().clear();
    }

    void withoutPluginsNothingHappens()
    {
        // loadPlugins() is not called, so the manager stays empty even though three plug-ins are
        // linked into the test.
        QzenPluginManager manager;
        QzenDirector director(&manager);
        director.currentServerChanged(1);
        director.serverAddressSpaceChanged(1);
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("p.uap")), QSettings::IniFormat);
        director.saveProject(&settings);
        QVERIFY(testPluginEvents().isEmpty());
        // An empty key list shows that the director writes nothing of its own when there is no
        // plug-in to save.
        QVERIFY(settings.allKeys().isEmpty());
    }

    void eventsReachThePluginsInKeyOrder()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        // Drops the three "initialize" lines from loading, which would otherwise stand in front of
        // the expected events.
        testPluginEvents().clear();
        QzenDirector director(&manager);

        director.currentServerChanged(3);
        director.currentNodeChanged(3, UaNodeId(85, 0), 1, UaNodeId());
        // The recorder writes the map's size, not its content: server 3, status value 2 and one
        // namespace entry give "status 3 2 1".
        director.sessionStatusChanged(3, QzenConnected, NamespaceMap{{2, 3}});
        director.serverModelChanged(3, UaNodeId(85, 0), 4);
        director.serverRemoved(3);
        // Left at their defaults by the test plug-ins: no effect, no crash.
        director.serverAddressSpaceChanged(3);
        director.dockWidgetsToggled(false);

        // "Alpha" takes no application events; "Mike" is the twin, "Zulu" comes last.
        QCOMPARE(testPluginEvents(),
            (QStringList{"miketwin server 3", "zulu server 3", "miketwin node 3 1", "zulu node 3 1",
                "miketwin status 3 2 1", "zulu status 3 2 1", "miketwin model 3 4", "zulu model 3 4",
                "miketwin removed 3", "zulu removed 3"}));
        manager.unloadPlugins();
    }

    void projectDataLiesInOneGroupPerPlugin()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        QzenDirector director(&manager);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("p.uap"));
        {
            // The inner scope destroys this QSettings, which writes the pending values to the file
            // before the second object reads them.
            QSettings settings(file, QSettings::IniFormat);
            testPluginEvents().clear();
            director.saveProject(&settings);
            QCOMPARE(testPluginEvents(), (QStringList{"miketwin save Mike", "zulu save Zulu"}));
            QCOMPARE(settings.group(), QString());
        }
        QSettings settings(file, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Mike/Tag")).toString(), QStringLiteral("miketwin"));
        QCOMPARE(settings.value(QStringLiteral("Zulu/Tag")).toString(), QStringLiteral("zulu"));
        testPluginEvents().clear();
        // The recorder looks up key 1 in the map, so "zulu load Zulu zulu 7" reads as tag, event,
        // current group, stored Tag value and mapped id.
        director.loadProject(&settings, QMap<int, int>{{1, 7}});
        QCOMPARE(testPluginEvents(), (QStringList{"miketwin load Mike miketwin 7", "zulu load Zulu zulu 7"}));
        manager.unloadPlugins();
    }

    // A plug-in that leaves a group of its own open does not move the next plug-in's data nor
    // the caller's own group.
    void aGroupLeftOpenStaysWithItsPlugin()
    {
        TestAppInterface app;
        QzenPluginManager manager;
        manager.loadPlugins(&app);
        QzenDirector director(&manager);
        // The twin comes before Zulu in key order, so if its "Open" group stayed in force it would
        // show in Zulu's path.
        testPluginLeavesGroupOpen() = QStringLiteral("miketwin");
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("p.uap"));
        {
            QSettings settings(file, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Plugins"));
            testPluginEvents().clear();
            director.saveProject(&settings);
            QCOMPARE(testPluginEvents(), (QStringList{"miketwin save Plugins/Mike", "zulu save Plugins/Zulu"}));
            QCOMPARE(settings.group(), QStringLiteral("Plugins"));
            settings.endGroup();
            // One endGroup() leads back to the root, so exactly the caller's own level was open
            // after the save.
            QCOMPARE(settings.group(), QString());
        }
        QSettings settings(file, QSettings::IniFormat);
        QCOMPARE(settings.value(QStringLiteral("Plugins/Zulu/Tag")).toString(), QStringLiteral("zulu"));
        settings.beginGroup(QStringLiteral("Plugins"));
        testPluginEvents().clear();
        director.loadProject(&settings, QMap<int, int>{{1, 7}});
        QCOMPARE(testPluginEvents(), (QStringList{"miketwin load Plugins/Mike miketwin 7", "zulu load Plugins/Zulu zulu 7"}));
        QCOMPARE(settings.group(), QStringLiteral("Plugins"));
        manager.unloadPlugins();
    }
};

KESTROVA_GUI_TEST_MAIN(DirectorTest)
#include "director_test.moc"
