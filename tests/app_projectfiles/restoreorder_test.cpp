// Every numbered group a project, the user settings file or a plug-in's file stores comes back in
// its order with every value, also past a thousand entries, where padded or plain numbers no longer
// sort as text ("1000" before "996", "10" before "9"). Each row saves through the owner's own code
// where it has one, restores into a fresh owner and reads what came back.
#include "guitest.h"
#include "testappinterface.h"

#include "pubsubconfigdocument.h"
#include "pubsubconfigproject.h"
#include "qzendadocument.h"
#include "qzendamodel.h"
#include "qzendaplugin.h"
#include "qzendataloggerdocument.h"
#include "qzendataloggerplugin.h"
#include "qzeneventnode.h"
#include "qzeneventsettings.h"
#include "qzengdsagentlist.h"
#include "qzenhistoryplugin.h"
#include "qzennodemodel.h"
#include "qzentrenditemmodel.h"
#include "qzentrendviewdocument.h"

#include <app/qzenini.h>
#include <app/qzenprojectfile.h>
#include <app/qzenusersettings.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastring.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace kestrova::test;

namespace {

// Past 999, where three-digit padding stops sorting as numbers.
constexpr int Entries = 1010;

// Stands in for the running application. session() returns null for any server id, so the owners
// have to save and restore without a connection, and setSetting() puts its values into the
// inherited m_settings map.
class RestoreApp : public TestAppInterface
{
public:
    // Set in the constructor so that the value is in place before a case hands this object to a
    // plug-in, model or document.
    RestoreApp() { m_settings.insert(QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"), true); }
    UaClientSdk::UaSession* session(unsigned int) const override { return nullptr; }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    void setProjectModified() override {}
};

// Text form of a node id, used both to write the input and to build the expected rows, so that the
// two sides compare as plain strings.
QString xml(const UaNodeId& id)
{
    return QString::fromUtf8(id.xmlText().utf8Text());
}

// Gives each entry a string identifier in namespace 1 that carries its index: entry 7 becomes
// "Entry.7". A misplaced entry is therefore visible in its node id as well as in its name.
UaNodeId nodeOf(int i)
{
    return UaNodeId(UaString(QStringLiteral("Entry.%1").arg(i).toUtf8().constData()), 1);
}

// Reads a project file into one flat map with full paths as keys, such as "Doc/...", for the
// restores that take keys as well as a QSettings. A file that cannot be opened or parsed causes a
// warning here and no test failure; the check on the number of rows has to catch that.
QVariantMap fileKeys(const QString& path)
{
    QFile file(path);
    QVariantMap keys;
    if (!file.open(QIODevice::ReadOnly) || !QzenIni::parse(file.readAll(), QzenIni::Foreign::RefuseFile, &keys))
        qWarning() << "cannot read" << path;
    return keys;
}

// One row: what entry i must read as, and the restored entries (in their restored order) after
// the owner's save and restore in the folder given.
struct Case
{
    // Called with the original index i, and must produce exactly the text that roundTrip gives for
    // the same entry.
    std::function<QString(int)> expected;
    // A case that fails on the way returns early with an empty list, which the test then reports
    // as a wrong size.
    std::function<QStringList(const QTemporaryDir&, RestoreApp&)> roundTrip;
};

// Data access view: rows restored, saved with their handles padded to three digits, restored again.
QStringList daItems(const QTemporaryDir& dir, RestoreApp& app)
{
    // Declared before the widgets it creates, so it is destroyed after them. It needs the
    // application interface before it is asked for a document.
    QzenDaPlugin plugin;
    plugin.initialize(&app);
    // Waits for the restore to end, then turns each row into one line of text. Items without a
    // filter show -1 as their deadband, so a filter that is lost or wrongly added changes the
    // text.
    const auto read = [](QzenDaDocument& document) {
        auto* model = qobject_cast<QzenDaModel*>(document.model());
        QStringList rows;
        // qWaitFor keeps the event loop running, which lets a restore that works in steps finish.
        // After two minutes it gives up and the empty list fails the size check.
        if (!QTest::qWaitFor([model] { return !model->isRestoring(); }, 120000))
            return rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QzenDaItem& item = model->item(row);
            rows.append(QStringLiteral("%1 %2 q%3 s%4 m%5 d%6").arg(item.displayName, xml(item.nodeId)).arg(item.queueSize)
                            .arg(item.samplingInterval).arg(item.monitoringMode).arg(item.hasFilter ? item.deadbandValue : -1));
        }
        return rows;
    };
    QVariantMap keys;
    for (int i = 0; i < Entries; ++i) {
        // Padding to three digits gives "001" to "999" and then "1000" to "1010". QVariantMap
        // sorts its keys as text, so "1000" comes between "100" and "101"; a restore that followed
        // the map order would put entry 999 right after entry 99.
        const QString item = QStringLiteral("Doc/Items/000/%1/").arg(i + 1, 3, 10, QLatin1Char('0'));
        keys.insert(item + QStringLiteral("DisplayName"), QStringLiteral("Entry %1").arg(i));
        keys.insert(item + QStringLiteral("NodeId"), xml(nodeOf(i)));
        // The values run through different cycles (three modes, seven queue sizes, an interval
        // that grows with i), so settings swapped between neighbouring entries show up.
        keys.insert(item + QStringLiteral("MonitoringMode"), i % 3);
        keys.insert(item + QStringLiteral("MonitoringParameters/QueueSize"), i % 7 + 1);
        keys.insert(item + QStringLiteral("MonitoringParameters/SamplingInterval"), i * 10);
        // Odd entries alone get a filter, so the even ones check that its absence survives too.
        // Quarters are exact in binary and print the same on both sides.
        if (i % 2)
            keys.insert(item + QStringLiteral("Filter/DeadbandValue"), i / 4.0);
    }
    const QString saved = dir.filePath(QStringLiteral("da.uap"));
    {
        // The inner scope ends the first document and its QSettings before the second restore. The
        // QSettings destructor writes the file, which fileKeys() then reads directly from disk.
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Data Access View"), nullptr));
        auto* document = qobject_cast<QzenDaDocument*>(widget.get());
        // The first restore takes its values from the map built above; this object refers to a
        // file without any entries.
        QSettings unused(dir.filePath(QStringLiteral("da-first.uap")), QzenIni::projectFormat());
        document->restoreDocumentFromKeys(&unused, {keys, QStringLiteral("Doc/")}, {});
        // read() also waits for the restore to end, so the save below starts from the full set of
        // rows.
        if (read(*document).size() != Entries)
            return {};
        QSettings settings(saved, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Doc"));
        document->saveDocument(&settings);
    }
    std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Data Access View"), nullptr));
    auto* document = qobject_cast<QzenDaDocument*>(widget.get());
    QSettings settings(saved, QzenIni::projectFormat());
    settings.beginGroup(QStringLiteral("Doc"));
    // The map holds paths from the root of the file and so needs the "Doc/" prefix, whereas the
    // QSettings already stands inside that group.
    document->restoreDocumentFromKeys(&settings, {fileKeys(saved), QStringLiteral("Doc/")}, {});
    return read(*document);
}

// Repeats the formulas used for the input in the format of read(). Entry 5 gives queue size 6,
// interval 50, mode 2 and deadband 1.25; entry 4 has no filter and ends in d-1.
QString daExpected(int i)
{
    return QStringLiteral("Entry %1 %2 q%3 s%4 m%5 d%6").arg(i).arg(xml(nodeOf(i))).arg(i % 7 + 1).arg(i * 10).arg(i % 3)
        .arg(i % 2 ? i / 4.0 : -1);
}

// Performance node list: plain numbers as keys.
QStringList performanceNodes(const QTemporaryDir& dir, RestoreApp& app)
{
    // The input is written straight to the file under "First", restored into one model, saved by
    // that model under "Saved" and restored into a second one. Read as text, key "10" would come
    // before "2".
    const QString path = dir.filePath(QStringLiteral("performance.uap"));
    {
        QSettings settings(path, QzenIni::projectFormat());
        settings.setValue(QStringLiteral("First/Server"), 3);
        for (int i = 0; i < Entries; ++i)
            settings.setValue(QStringLiteral("First/Nodes/%1").arg(i), xml(nodeOf(i)));
    }
    QSettings settings(path, QzenIni::projectFormat());
    {
        QzenNodeModel first(&app);
        settings.beginGroup(QStringLiteral("First"));
        // The pair has to cover server 3, which is stored above as the server of this group.
        first.restoreNodes(&settings, {{3, 3}});
        // Without closing "First" here, "Saved" would be nested inside it and the second restore
        // would look in the wrong place.
        settings.endGroup();
        settings.beginGroup(QStringLiteral("Saved"));
        first.saveNodes(&settings);
        settings.endGroup();
    }
    // A second, empty model, so the rows can come from the saved group alone. The same QSettings
    // object also returns values it has not yet written to disk.
    QzenNodeModel restored(&app);
    settings.beginGroup(QStringLiteral("Saved"));
    restored.restoreNodes(&settings, {{3, 3}});
    QStringList rows;
    for (const QzenPerformanceNode* node : restored.nodes())
        rows.append(xml(node->nodeId));
    return rows;
}

// Event view notifiers of two servers ("10" sorts before "2" as text), each with numbered ids.
QStringList eventNotifiers(const QTemporaryDir& dir, RestoreApp&)
{
    const QString path = dir.filePath(QStringLiteral("events.uap"));
    {
        // This vector owns the notifiers, while the list passed to saveNotifiers() holds plain
        // pointers to them. Both live until the save is done.
        std::vector<std::unique_ptr<QzenEventNodeMonitored>> notifiers;
        QVector<QzenEventNodeMonitored*> list;
        for (int i = 0; i < Entries; ++i) {
            notifiers.push_back(std::make_unique<QzenEventNodeMonitored>());
            QzenEventNodeMonitored* notifier = notifiers.back().get();
            // Entries 0 to 504 belong to server 2 and 505 to 1009 to server 10. If the server
            // groups were read in text order, entry 505 would come back first.
            notifier->serverId = i < Entries / 2 ? 2 : 10;
            notifier->notifierId = quint32(i + 1);
            notifier->name = QStringLiteral("Entry %1").arg(i);
            notifier->nodeId = nodeOf(i);
            list.append(notifier);
        }
        QSettings settings(path, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Doc"));
        QzenEventSettings::saveNotifiers(&settings, list);
    }
    QSettings settings(path, QzenIni::projectFormat());
    settings.beginGroup(QStringLiteral("Doc"));
    const QzenEventSettings::RestoredNotifiers restored = QzenEventSettings::restoreNotifiers(&settings, {{2, 2}, {10, 10}});
    QStringList rows;
    for (QzenEventNodeMonitored* notifier : restored.notifiers) {
        rows.append(QStringLiteral("%1 %2 #%3 @%4").arg(notifier->name, xml(notifier->nodeId)).arg(notifier->notifierId)
                        .arg(notifier->serverId));
        // The restored notifiers come back as plain pointers, so each is deleted here once its
        // text has been taken.
        delete notifier;
    }
    return rows;
}

// Entry 505, the first on the second server, must read as notifier 506 on server 10.
QString eventExpected(int i)
{
    return QStringLiteral("Entry %1 %2 #%3 @%4").arg(i).arg(xml(nodeOf(i))).arg(i + 1).arg(i < Entries / 2 ? 2 : 10);
}

// History trend items: grouped by server, each under its row number over all servers.
QStringList trendItems(const QTemporaryDir& dir, RestoreApp& app)
{
    QzenHistoryPlugin plugin;
    plugin.initialize(&app);
    const QString path = dir.filePath(QStringLiteral("history.uap"));
    const QStringList colors = {QStringLiteral("blue"), QStringLiteral("red"), QStringLiteral("green")};
    {
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("History Trend View"), nullptr));
        auto* document = qobject_cast<QzenTrendViewDocument*>(widget.get());
        // The servers alternate 1, 0, 0, 1, 0, 0 and so on, so items saved by server must be
        // merged again by row number. Reading one server's group after the other would put entry 3
        // directly behind entry 0.
        for (int i = 0; i < Entries; ++i)
            document->model()->restoreItem(i % 3 == 0 ? 1 : 0, QStringLiteral("Entry %1").arg(i), nodeOf(i), colors.at(i % 3), i % 2);
        QSettings settings(path, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Doc"));
        document->saveDocument(&settings);
    }
    // A new document restores from the file that the first one's QSettings wrote when the scope
    // above ended.
    std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("History Trend View"), nullptr));
    auto* document = qobject_cast<QzenTrendViewDocument*>(widget.get());
    QSettings settings(path, QzenIni::projectFormat());
    settings.beginGroup(QStringLiteral("Doc"));
    document->restoreDocument(&settings, {{0, 0}, {1, 1}});
    QStringList rows;
    for (int row = 0; row < document->model()->rowCount(); ++row) {
        const QzenTrendItem* item = document->model()->item(row);
        rows.append(QStringLiteral("%1 %2 @%3 %4 %5").arg(item->displayName, xml(item->nodeId)).arg(item->serverId)
                        .arg(item->color).arg(item->stepped));
    }
    return rows;
}

// The colours must be listed in the same order as in trendItems(), since both pick by i % 3. Entry
// 3 gives server 1, blue and stepped 1; the boolean prints as 1 or 0.
QString trendExpected(int i)
{
    static const QStringList colors = {QStringLiteral("blue"), QStringLiteral("red"), QStringLiteral("green")};
    return QStringLiteral("Entry %1 %2 @%3 %4 %5").arg(i).arg(xml(nodeOf(i))).arg(i % 3 == 0 ? 1 : 0).arg(colors.at(i % 3))
        .arg(i % 2 != 0);
}

// Data logger nodes: an array, numbered from one.
QStringList loggerNodes(const QTemporaryDir& dir, RestoreApp& app)
{
    QzenDataLoggerPlugin plugin;
    plugin.initialize(&app);
    const QString first = dir.filePath(QStringLiteral("logger-first.uap"));
    const QString saved = dir.filePath(QStringLiteral("logger.uap"));
    {
        QSettings settings(first, QzenIni::projectFormat());
        // QSettings stores array index i as group i + 1, so entry 9 is under "10", which sorts
        // before "2" as text.
        settings.beginWriteArray(QStringLiteral("Doc/Nodes"), Entries);
        for (int i = 0; i < Entries; ++i) {
            settings.setArrayIndex(i);
            settings.setValue(QStringLiteral("NodeId"), xml(nodeOf(i)));
        }
        settings.endArray();
    }
    // Builds a new document for each file and returns it with ownership. The QSettings ends with
    // the call, so the nodes have to be in the document by then.
    const auto restore = [&plugin](const QString& path) {
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("Data Logger View"), nullptr));
        QSettings settings(path, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Doc"));
        qobject_cast<QzenDataLoggerDocument*>(widget.get())->restoreDocumentFromKeys(&settings, {fileKeys(path), QStringLiteral("Doc/")}, {});
        return widget;
    };
    {
        // The first document writes the file the second one reads; the scope makes sure that the
        // file is on disk before restore(saved) parses it.
        std::unique_ptr<QWidget> document = restore(first);
        QSettings settings(saved, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Doc"));
        qobject_cast<QzenDataLoggerDocument*>(document.get())->saveDocument(&settings);
    }
    std::unique_ptr<QWidget> document = restore(saved);
    QStringList rows;
    for (const UaNodeId& id : qobject_cast<QzenDataLoggerDocument*>(document.get())->nodes())
        rows.append(xml(id));
    return rows;
}

// PubSub configurations, numbered groups (three digits, more as needed).
QStringList pubSubConfigurations(const QTemporaryDir& dir, RestoreApp& app)
{
    const QString first = dir.filePath(QStringLiteral("pubsub-first.uap"));
    const QString saved = dir.filePath(QStringLiteral("pubsub.uap"));
    {
        // As older versions wrote them: three digits whatever the count.
        QSettings settings(first, QzenIni::projectFormat());
        for (int i = 0; i < Entries; ++i) {
            // Entry 1000 gets the group "1000", which as text falls between "100" and "101", so
            // the restore has to compare these names as numbers.
            const QString group = QStringLiteral("Doc/Configurations/%1/").arg(i, 3, 10, QLatin1Char('0'));
            settings.setValue(group + QStringLiteral("Name"), QStringLiteral("Entry %1").arg(i));
            // The test does not create these files. Name and path must survive the round trip
            // although there is no configuration to load from them.
            settings.setValue(group + QStringLiteral("FilePath"), QStringLiteral("/nowhere/%1.uabinary").arg(i));
        }
    }
    const auto restore = [&app](const QString& path, QzenPubSubConfigDocument& document) {
        QSettings settings(path, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Doc"));
        document.restoreDocumentFromKeys(&settings, {fileKeys(path), QStringLiteral("Doc/")}, {});
        Q_UNUSED(app)
    };
    {
        QzenPubSubConfigDocument document(&app, nullptr);
        restore(first, document);
        QSettings settings(saved, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Doc"));
        document.saveDocument(&settings);
    }
    QzenPubSubConfigDocument document(&app, nullptr);
    restore(saved, document);
    QStringList rows;
    // The configurations are read after the project has stopped loading. On a timeout the list
    // stays empty and the size check fails.
    if (!QTest::qWaitFor([&document] { return !document.project()->isLoading(); }, 120000))
        return rows;
    for (PubSubConfigurationData* configuration : document.project()->configurations())
        rows.append(configuration->name() + QLatin1Char(' ') + configuration->filePath());
    return rows;
}

// The GDS agent's push servers ("PushServer<n>", as the agent numbers them).
QStringList agentPushServers(const QTemporaryDir& dir, RestoreApp&)
{
    // The groups are written directly here and read through the agent's own reader. As text,
    // "PushServer10" would come before "PushServer2".
    const QString path = dir.filePath(QStringLiteral("gdsagent.ini"));
    {
        QSettings settings(path, QzenIni::settingsFormat());
        for (int i = 0; i < Entries; ++i)
            settings.setValue(QStringLiteral("PushServers/PushServer%1/Name").arg(i + 1), QStringLiteral("Entry %1").arg(i));
    }
    QStringList rows;
    // The group name is part of the row, so an entry must keep its own number as well as its
    // position: the first one reads "PushServer1 Entry 0".
    for (const QzenGdsAgent::PushServerEntry& entry : QzenGdsAgent::readPushServers(path))
        rows.append(entry.group + QLatin1Char(' ') + entry.name);
    return rows;
}

// The user settings file: numbered groups and numbered keys as the store lists them.
QStringList userSettings(const QTemporaryDir& dir, RestoreApp&)
{
    const QString path = dir.filePath(QStringLiteral("user.ini"));
    {
        QzenUserSettings store(path);
        // Covers both ways of numbering: plain numbers for the groups, three-digit padding for the
        // keys.
        for (int i = 0; i < Entries; ++i) {
            store.setValue(QStringLiteral("Groups/%1/Name").arg(i), QStringLiteral("Entry %1").arg(i));
            store.setValue(QStringLiteral("Keys/%1").arg(i, 3, 10, QLatin1Char('0')), xml(nodeOf(i)));
        }
        if (!store.sync())
            return {};
    }
    // A second store on the same path, so that the values come from the file written by sync().
    QzenUserSettings store(path);
    const QStringList groups = store.childGroups(QStringLiteral("Groups"));
    const QStringList keys = store.childKeys(QStringLiteral("Keys"));
    QStringList rows;
    // Groups and keys are listed separately and paired by position, so a wrong order in either one
    // spoils the row. With groups in text order, the third row would join "Entry 10" with the node
    // id of entry 2. If one list is shorter, the row count falls short.
    for (int i = 0; i < groups.size() && i < keys.size(); ++i)
        rows.append(store.value(QStringLiteral("Groups/") + groups.at(i) + QStringLiteral("/Name")).toString() + QLatin1Char(' ')
            + store.value(QStringLiteral("Keys/") + keys.at(i)).toString());
    return rows;
}

// The project file's servers (by id) and documents of older files (no position: by name).
QStringList projectServersAndDocuments(const QTemporaryDir&, RestoreApp&)
{
    // The keys go directly to readKeys() with no file in between. The document names carry their
    // number at the end, so "Sheet 2" has to come before "Sheet 10".
    QVariantMap keys;
    for (int i = 0; i < Entries; ++i) {
        keys.insert(QStringLiteral("Servers/%1/Name").arg(i), QStringLiteral("Entry %1").arg(i));
        keys.insert(QStringLiteral("Documents/Sheet %1/DocumentType").arg(i), QStringLiteral("Data Access View"));
    }
    QzenProjectFileContents contents;
    QzenProjectFile::readKeys(keys, &contents);
    QStringList rows;
    // Row i joins server i with document i, so both lists must be complete and in numeric order
    // for the row to match.
    for (int i = 0; i < contents.servers.size() && i < contents.documents.size(); ++i)
        rows.append(contents.servers.at(i).name + QLatin1Char(' ') + contents.documents.at(i).name);
    return rows;
}

} // namespace

// Runs one test function once per numbered group, with the stack set up before the first row and
// cleaned up after the last.
class RestoreOrderTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    void everyNumberedGroupKeepsOrderAndValues_data()
    {
        QTest::addColumn<int>("row");
        // The position in this list is the index into the cases array of the test function. A new
        // case needs an entry at the same position in both, because the index is used there
        // without a range check.
        const char* const names[] = {"data access view items", "performance nodes", "event notifiers", "trend items",
            "data logger nodes", "pubsub configurations", "gds agent push servers", "user settings",
            "project servers and documents"};
        for (int i = 0; i < int(sizeof(names) / sizeof(names[0])); ++i)
            QTest::newRow(names[i]) << i;
    }

    void everyNumberedGroupKeepsOrderAndValues()
    {
        QFETCH(int, row);
        const auto entry = [](int i) { return QStringLiteral("Entry %1").arg(i); };
        const auto node = [](int i) { return xml(nodeOf(i)); };
        // Each entry pairs the expected text with its round trip, in the order of the names above.
        // Performance and logger nodes store a bare node id and so share one expectation.
        const Case cases[] = {
            {daExpected, daItems},
            {node, performanceNodes},
            {eventExpected, eventNotifiers},
            {trendExpected, trendItems},
            {node, loggerNodes},
            {[entry](int i) { return entry(i) + QStringLiteral(" /nowhere/%1.uabinary").arg(i); }, pubSubConfigurations},
            {[entry](int i) { return QStringLiteral("PushServer%1 ").arg(i + 1) + entry(i); }, agentPushServers},
            {[entry, node](int i) { return entry(i) + QLatin1Char(' ') + node(i); }, userSettings},
            {[entry](int i) { return entry(i) + QStringLiteral(" Sheet %1").arg(i); }, projectServersAndDocuments},
        };
        // A new folder and application object for each row keep one case's files and settings out
        // of the next.
        QTemporaryDir dir;
        RestoreApp app;
        const Case& c = cases[row];
        const QStringList restored = c.roundTrip(dir, app);
        // Comes before the loop because QCOMPARE leaves the function on failure, which keeps at(i)
        // within the list when a case returned too few rows.
        QCOMPARE(restored.size(), Entries);
        for (int i = 0; i < Entries; ++i)
            QCOMPARE(restored.at(i), c.expected(i));
    }
};

KESTROVA_GUI_TEST_MAIN(RestoreOrderTest)
#include "restoreorder_test.moc"
