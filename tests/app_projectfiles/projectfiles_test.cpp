// Project files and the user settings file of the main window: a round trip with a connected test
// server, older and damaged files, the save failure, recent projects, the settings migration, the
// window layout, and the configuration dialog with the command that applies it.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "notesplugin/notesplugin.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzenconfigurationdialog.h"
#include "shell/qzendocumentdialog.h"
#include "shell/qzenkestrova.h"

#include <app/kestrovaconstants.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenini.h>
#include <app/qzenprojectfile.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uadiscovery.h>
#include <opcua_proxystub.h>
#include <uawidgets/qzendiscoverysetting.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

// The plug-in is linked into this program as a static Qt plug-in, and this line registers its
// instance. As the window and the tests then run the same copy of its code,
// NotesPlugin::loadedMap() and loadedIds() show the tests what the window's plug-in received.
Q_IMPORT_PLUGIN(NotesPlugin)

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

// Builds a server entry that needs no peer: its URL points at port 1 of the local host, and the
// tests add it to the project without connecting it. The name is what the tests later use to
// recognise the server, since its id changes with each load.
QzenDiscoverySetting offlineSetting(const QString& name)
{
    QzenDiscoverySetting setting;
    OpcUa_EndpointDescription endpoint;
    OpcUa_EndpointDescription_Initialize(&endpoint);
    const QByteArray url = QByteArrayLiteral("opc.tcp://127.0.0.1:1/offline");
    OpcUa_String_AttachCopy(&endpoint.EndpointUrl, url.constData());
    setting.setEndpointDescription(endpoint);
    // Frees the URL text that OpcUa_String_AttachCopy allocated for the local structure. It has to
    // come after setEndpointDescription(), which reads the structure.
    OpcUa_EndpointDescription_Clear(&endpoint);
    setting.displayName = name;
    return setting;
}

// Lists the server nodes in tree order, so callers may compare positions. The cast drops child
// nodes of other types. The pointers belong to the project that is open now: take a new list after
// New, a load or a close.
QList<QzenProjectNodeServer*> servers(QzenKestrova& window)
{
    QList<QzenProjectNodeServer*> list;
    for (QzenProjectNode* node : window.projectModel()->serversNode()->childNodes())
        if (auto* server = qobject_cast<QzenProjectNodeServer*>(node))
            list << server;
    return list;
}

// Gives the names in the order of the project tree. The tab bar keeps an order of its own, so a
// test that cares about tabs has to compare their texts separately.
QStringList documentNames(QzenKestrova& window)
{
    QStringList names;
    for (QzenProjectNode* node : window.projectModel()->documentsNode()->childNodes())
        names << node->name();
    return names;
}

// Adds a document without the Add Document dialog: the plug-in makes the widget, which then goes
// into the tab widget and, through a node, into the project model. The type has to be one a loaded
// plug-in offers, since the interface found for it is used at once. For "Plain View" the result is
// null, because that widget is a QLabel and the cast fails; the document is added all the same.
NotesWidget* addNotes(QzenKestrova& window, const QString& name, const QString& type = QStringLiteral("Notes View"))
{
    QWidget* widget = window.pluginManager().documentInterface(type)->createDocument(type, window.documentTabWidget());
    window.documentTabWidget()->addTab(widget, name);
    auto* node = new QzenProjectNodeDocument(name, type);
    node->setDocumentWidget(widget);
    window.projectModel()->addDocument(node);
    // Done by hand because this path bypasses the window's own Add command; without it a later
    // close would have no change to ask about.
    window.setProjectModified();
    return qobject_cast<NotesWidget*>(widget);
}

// Null has two meanings here: no document has the name, or its widget is not a NotesWidget.
NotesWidget* notes(QzenKestrova& window, const QString& name)
{
    QzenProjectNodeDocument* document = window.projectModel()->findDocument(name);
    return document ? qobject_cast<NotesWidget*>(document->documentWidget()) : nullptr;
}

// Replaces the whole content. The file is flushed and closed when the local QFile goes out of
// scope, so a reader started after the call finds all bytes. A failed QVERIFY leaves just this
// helper; the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

// A file that cannot be opened gives the same empty array as an empty file. Tests that compare old
// and new content therefore first check that the old content is not empty or holds a known entry.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Depends on the dock's object name and on the tree view inside it, so a change of either in the
// main window has to be followed here.
QHeaderView* logHeader(QzenKestrova& window)
{
    return window.findChild<QDockWidget*>(QStringLiteral("Log Dock Widget"))->findChild<QTreeView*>()->header();
}

// Searches the rows the filter currently lets through, with the key in column 0 and its value in
// column 1. The result is an index of the proxy, not of the settings model, and it is invalid for
// an unknown key or one that is filtered out.
QModelIndex valueIndex(QzenConfigurationDlg& dialog, const QString& key)
{
    QSortFilterProxyModel* proxy = dialog.proxy();
    for (int row = 0; row < proxy->rowCount(); ++row)
        if (proxy->index(row, 0).data().toString() == key)
            return proxy->index(row, 1);
    return QModelIndex();
}

// Makes the key's value cell current, which opens its editor; returns the editor (null if none).
QWidget* openEditor(QzenConfigurationDlg& dialog, const QString& key)
{
    const QModelIndex index = valueIndex(dialog, key);
    // Setting the index that is already current changes nothing and so opens nothing. Clearing it
    // first makes a second call for the same key work, as when configurationDialog() asks for
    // Stack.ThreadPool_MaxThreads once locked and once unlocked.
    dialog.view()->setCurrentIndex(QModelIndex());
    dialog.view()->setCurrentIndex(index);
    // The view holds a container in the cell, not the editor itself; the editor is the first item
    // of the container's layout. The reset button lives in the same container. A cell without a
    // container, such as a locked stack row, gives null.
    QWidget* container = dialog.view()->indexWidget(index);
    return container && container->layout() ? container->layout()->itemAt(0)->widget() : nullptr;
}

// Asks the store at each call instead of keeping the path, because two tests call freshHome()
// before they use it.
QString userSettingsFile()
{
    return QzenUserSettings::shared()->path();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and a slot ending in _data
// supplies the rows of the one it is named after. Answers to dialogs are queued in
// ScriptedQuestions before the command that asks, and pending() == 0 afterwards proves that each
// one was used. The scripted object is declared before the window, so it is still there while the
// window is destroyed. User settings carry over between windows and tests, which some tests rely
// on and others reset.
class ProjectFilesTest : public QObject
{
    Q_OBJECT
private slots:
    // When a check fails here Qt Test runs none of the test functions, so they can use m_server
    // and m_files without checking them again.
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        std::string error;
        m_server = kestrova::test::startTrustedServer(&error);
        QVERIFY2(m_server, error.c_str());
        QVERIFY(m_files.isValid());
    }

    void cleanupTestCase() { kestrova::test::stopTrustedServer(m_server); }

    // Saves a project with one connected and one offline server, inspects the file, clears the
    // project with New and opens the file again. The ids differ after the load, so anything that
    // refers to a server by id has to have been translated on the way.
    void roundTripWithAConnectedServer()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QCOMPARE(documentNames(window), QStringList{"Data Access View"});
        // An argument that is a server URL adds that server and connects it.
        // commandLineOpensAProject() covers the other kind of argument, the path of a project
        // file.
        window.handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        QzenProjectNodeServer* live = servers(window).value(0);
        QVERIFY(live);
        // The connect runs in the background. It has to be finished before the namespace table is
        // read below and before the save, which is expected to write Connected=true.
        QTRY_VERIFY_WITH_TIMEOUT(live->connectionStatus() == QzenConnected, 60000);
        QzenProjectNodeServer* offline = window.projectModel()->addServer(offlineSetting(QStringLiteral("Off/line")));
        // The empty strings are gaps in the table. Indexes 0, 2 and 4 hold text, so the file
        // should get the keys 0, 2 and 4, and the load has to put the gaps back at 1 and 3.
        offline->setNamespaceTable({"http://opcfoundation.org/UA/", QString(), "urn:two", QString(), "urn:four"});
        NotesWidget* document = addNotes(window, QStringLiteral("Plant 1/Line 2"));
        document->setPlainText(QStringLiteral("remember"));
        // The document remembers the id of this run. After the load it should hold the offline
        // server's new id, which shows that restoreDocument() got the right map.
        document->serverId = int(offline->projectServerId());
        // A document without settings to save: it should be absent from the file's Documents group
        // and from the project once it is opened again.
        addNotes(window, QStringLiteral("Scratch"), QStringLiteral("Plain View"));
        const int liveId = int(live->projectServerId());
        const int offlineId = int(offline->projectServerId());
        const QStringList liveNamespaces = live->namespaceTable();
        QVERIFY(liveNamespaces.size() > 1);

        // Save asks for a name; the suffix is added.
        const QString file = m_files.filePath(QStringLiteral("roundtrip.uap"));
        scripted.answerFiles(QzenQuestions::SaveFile, {m_files.filePath(QStringLiteral("roundtrip"))}, "Save Project");
        // Starts as true so that a slot which never writes its result fails the check below. The
        // failing save in saveThatCannotWriteWarnsAndKeepsTheState() starts from false for the
        // same reason.
        bool cancelled = true;
        window.sltFileSave(&cancelled);
        QVERIFY(!cancelled);
        QVERIFY(window.windowTitle().endsWith(QStringLiteral(" - roundtrip[*]")));
        QVERIFY(!window.isWindowModified());
        QVERIFY(!window.action(QStringLiteral("fileSave"))->isEnabled());
        QVERIFY(window.action(QStringLiteral("fileSaveAs"))->isEnabled());
        QCOMPARE(window.currentProjectFile(), file);

        {
            // Read with Qt's plain INI format instead of the program's own project format, so the
            // keys are checked as any INI reader would see them. The surrounding block ends this
            // reader before the project is opened again.
            QSettings ini(file, QSettings::IniFormat);
            // The third group is the one the plug-in's saveProject() writes into: it sets the bare
            // key ServerIds, and the window supplies the group named after the plug-in.
            QCOMPARE(ini.childGroups(), (QStringList{"Documents", "Notes Plugin", "Servers"}));
            ini.beginGroup(QStringLiteral("Servers"));
            QCOMPARE(ini.childGroups().size(), 2);
            ini.beginGroup(QString::number(liveId));
            QCOMPARE(ini.value("Name").toString(), live->discoverySetting().displayName);
            QCOMPARE(ini.value("Connected").toBool(), true);
            QCOMPARE(ini.value("ProjectServerId").toInt(), liveId);
            QCOMPARE(ini.value("ServerUrl").toString(), QString::fromStdString(m_server->endpointUrl()));
            QVERIFY(ini.contains("SecurityPolicy"));
            QCOMPARE(ini.value("Namespaces/1").toString(), liveNamespaces.at(1));
            ini.endGroup();
            ini.beginGroup(QString::number(offlineId));
            QCOMPARE(ini.value("Name").toString(), QStringLiteral("Off/line"));
            QCOMPARE(ini.value("Connected").toBool(), false);
            ini.beginGroup(QStringLiteral("Namespaces"));
            QCOMPARE(ini.childKeys(), (QStringList{"0", "2", "4"}));
            ini.endGroup();
            ini.endGroup();
            ini.endGroup();
            // One group per document that keeps settings; "/" stays inside the group name.
            ini.beginGroup(QStringLiteral("Documents"));
            QCOMPARE(ini.childGroups(), (QStringList{"Data Access View", "Plant 1%2FLine 2"}));
            QCOMPARE(ini.value("Plant 1%2FLine 2/DocumentType").toString(), QStringLiteral("Notes View"));
            QCOMPARE(ini.value("Plant 1%2FLine 2/DocumentSettings/Text").toString(), QStringLiteral("remember"));
            ini.endGroup();
            QCOMPARE(ini.value("Notes Plugin/ServerIds").toStringList(),
                (QStringList{QString::number(liveId), QString::number(offlineId)}));
            QVERIFY(!ini.contains("test"));
        }

        // New replaces the project with the default document.
        window.setProjectModified();
        // Cancel has to leave both servers in place. The same command is then run again and
        // answered with No, which drops them without writing the file.
        scripted.answerMessage(QMessageBox::Cancel, QStringLiteral("Unsaved changes"));
        window.sltFileNew();
        QCOMPARE(servers(window).size(), 2);
        scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        window.sltFileNew();
        QVERIFY(servers(window).isEmpty());
        QCOMPARE(documentNames(window), QStringList{"Data Access View"});
        QVERIFY(window.windowTitle().endsWith(QStringLiteral(" - NewProject[*]")));
        QVERIFY(!window.action(QStringLiteral("fileSave"))->isEnabled());
        QVERIFY(!window.action(QStringLiteral("fileSaveAs"))->isEnabled());
        QVERIFY(window.currentProjectFile().isEmpty());

        // Open: new server ids, the map reaches the documents and the plug-in, the live server reconnects.
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
        window.sltFileOpen();
        QCOMPARE(scripted.pending(), 0);
        const QList<QzenProjectNodeServer*> loaded = servers(window);
        QCOMPARE(loaded.size(), 2);
        QzenProjectNodeServer* liveAgain = nullptr;
        QzenProjectNodeServer* offlineAgain = nullptr;
        // The conditional expression chooses which pointer is assigned, by the display name. Each
        // name has to turn up for both pointers to be set, so the check that follows also proves
        // that neither server was lost.
        for (QzenProjectNodeServer* server : loaded)
            (server->discoverySetting().displayName == QLatin1String("Off/line") ? offlineAgain : liveAgain) = server;
        QVERIFY(liveAgain && offlineAgain);
        // Without this check the map test below would also pass for a load that simply kept the
        // old ids. New ids make sure that a real translation took place.
        QVERIFY(int(liveAgain->projectServerId()) != liveId && int(offlineAgain->projectServerId()) != offlineId);
        const QMap<int, int> expected{{liveId, int(liveAgain->projectServerId())},
            {offlineId, int(offlineAgain->projectServerId())}};
        // The map leads from the id in the file to the id of this run. The same map goes to the
        // plug-in here and to each document's restoreDocument().
        QCOMPARE(NotesPlugin::loadedMap(), expected);
        QCOMPARE(NotesPlugin::loadedIds(),
            (QList<int>{int(liveAgain->projectServerId()), int(offlineAgain->projectServerId())}));
        QCOMPARE(offlineAgain->namespaceTable(),
            (QStringList{"http://opcfoundation.org/UA/", QString(), "urn:two", QString(), "urn:four"}));
        // The file holds Connected=false for this server, so the load must not start a connect.
        // The live server was stored with true and is waited for further down.
        QCOMPARE(offlineAgain->connectionStatus(), QzenDisconnected);
        QCOMPARE(documentNames(window), (QStringList{"Data Access View", "Plant 1/Line 2"}));
        NotesWidget* restored = notes(window, QStringLiteral("Plant 1/Line 2"));
        QVERIFY(restored);
        QCOMPARE(restored->toPlainText(), QStringLiteral("remember"));
        QCOMPARE(restored->serverId, int(offlineAgain->projectServerId()));
        QVERIFY(window.windowTitle().endsWith(QStringLiteral(" - roundtrip[*]")));
        QVERIFY(!window.isWindowModified());
        QTRY_VERIFY_WITH_TIMEOUT(liveAgain->connectionStatus() == QzenConnected, 60000);
        QCOMPARE(liveAgain->namespaceTable(), liveNamespaces);
        window.closeProject();
    }

    // An older file nests a server's endpoint entries in a group named after the server
    // ("1\Old%20Server\ServerUrl"), while entry 3 has them directly below its number. Both forms
    // have to load from the same file. Entry 2 has no name and is left out, the renamed document
    // type is mapped to its present name, and an unknown type is skipped.
    void olderFileLoadsTheSameServer()
    {
        const QString file = m_files.filePath(QStringLiteral("older.uap"));
        writeFile(file,
            "[Servers]\n"
            "1\\Connected=false\n"
            "1\\Name=Old Server\n"
            "1\\ProjectServerId=4\n"
            "1\\Old%20Server\\ServerUrl=opc.tcp://127.0.0.1:1/old\n"
            "1\\Old%20Server\\SessionName=old session\n"
            "1\\Namespaces\\0=http://opcfoundation.org/UA/\n"
            "1\\Namespaces\\10=urn:ten\n"
            "1\\Namespaces\\2=urn:two\n"
            "2\\ServerUrl=opc.tcp://127.0.0.1:1/nameless\n"
            "3\\Name=New Server\n"
            "3\\ServerUrl=opc.tcp://127.0.0.1:1/new\n"
            "[Documents]\n"
            "Classic\\DocumentType=Data Access Classic View\n"
            "Unknown\\DocumentType=No Such View\n");
        ScriptedQuestions scripted;
        QzenKestrova window;
        // Removes the default document a new window starts with, so that what is found afterwards
        // comes from the file.
        window.closeProject();
        window.loadProject(file);
        const QList<QzenProjectNodeServer*> loaded = servers(window);
        QCOMPARE(loaded.size(), 2);
        const QzenDiscoverySetting old = loaded.at(0)->discoverySetting();
        QCOMPARE(old.displayName, QStringLiteral("Old Server"));
        QCOMPARE(QString::fromUtf8(OpcUa_String_GetRawString(&old.endpoint().EndpointUrl)),
            QStringLiteral("opc.tcp://127.0.0.1:1/old"));
        QCOMPARE(old.sessionName, QStringLiteral("old session"));
        QStringList table;
        // Eleven places, because the highest index in the file is 10. As text, "10" sorts before
        // "2", so this also shows that the entries are placed by number and not in the order in
        // which the store lists them.
        for (int i = 0; i < 11; ++i)
            table << QString();
        table[0] = QStringLiteral("http://opcfoundation.org/UA/");
        table[2] = QStringLiteral("urn:two");
        table[10] = QStringLiteral("urn:ten");
        QCOMPARE(loaded.at(0)->namespaceTable(), table);
        QCOMPARE(loaded.at(1)->discoverySetting().displayName, QStringLiteral("New Server"));
        // The file gives an old id to the first server alone (4), so the map has a single entry.
        // The server without a ProjectServerId loads but leaves no trace in the map.
        QCOMPARE(NotesPlugin::loadedMap(), (QMap<int, int>{{4, int(loaded.at(0)->projectServerId())}}));
        QCOMPARE(documentNames(window), QStringList{"Classic"});
        QCOMPARE(window.projectModel()->findDocument(QStringLiteral("Classic"))->documentType(),
            QStringLiteral("Data Access View"));
    }

    // Opening a project (an older one with a document type no plug-in has) and closing the window
    // again asks nothing and leaves the file's bytes as they were; so does a change the user
    // answers No for at the close.
    void openedAndClosedProjectIsNotWritten_data()
    {
        QTest::addColumn<bool>("change");
        QTest::newRow("unchanged") << false;
        QTest::newRow("changed, No") << true;
    }

    void openedAndClosedProjectIsNotWritten()
    {
        QFETCH(bool, change);
        const QString file = m_files.filePath(QStringLiteral("looked-at.uap"));
        const QByteArray bytes = "[Servers]\n"
                                 "1\\Name=Old Server\n"
                                 "1\\Old%20Server\\ServerUrl=opc.tcp://127.0.0.1:1/old\n"
                                 "[Documents]\n"
                                 "Unknown\\DocumentType=No Such View\n";
        writeFile(file, bytes);
        // Comparing bytes would miss a rewrite with the same content; the modification time shows
        // it.
        const QDateTime written = QFileInfo(file).lastModified();
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.show();
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
        window.sltFileOpen();
        QCOMPARE(servers(window).size(), 1);
        QCOMPARE(window.currentProjectFile(), file);
        QVERIFY(!window.isWindowModified());
        if (change) {
            // The change stays in memory: the answer No at the close has to discard it, so the
            // file is expected to be the same for both rows.
            window.projectModel()->addServer(offlineSetting(QStringLiteral("Added")));
            window.setProjectModified();
            scripted.answerMessage(QMessageBox::No, QStringLiteral("Unsaved changes"));
        }
        // Taken after the open, so that questions from opening do not count. The close may add
        // none for the unchanged row and exactly one for the changed row.
        const int asked = scripted.asked().size();
        QVERIFY(window.close());
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), asked + (change ? 1 : 0));
        QCOMPARE(readFile(file), bytes);
        QCOMPARE(QFileInfo(file).lastModified(), written);
    }

    // The settings store sorts the document groups by name; the tabs come back as they were.
    void documentsComeBackInTheirTabOrder()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.closeProject();
        // Twelve: positions of two digits come after those of one.
        const QStringList order{"Zulu", "Alpha", "Mike", "Bravo", "Kilo", "Echo", "Yankee", "Delta", "X-ray", "Charlie",
            "Whiskey", "Foxtrot"};
        for (const QString& name : order)
            addNotes(window, name);
        const QString file = m_files.filePath(QStringLiteral("order.uap"));
        QVERIFY(window.saveProject(file));
        window.closeProject();
        window.loadProject(file);
        QCOMPARE(documentNames(window), order);
        // The tree and the tab bar are two lists that are filled separately, so the tab texts are
        // collected and compared on their own.
        QStringList tabs;
        for (int i = 0; i < window.documentTabWidget()->count(); ++i)
            tabs << window.documentTabWidget()->tabText(i);
        QCOMPARE(tabs, order);

        // Older files have no positions: the store's order, after any positioned documents.
        writeFile(file, "[Documents]\nb\\DocumentType=Notes View\na\\DocumentType=Notes View\n"
                        "z\\DocumentType=Notes View\nz\\Position=0\n");
        window.closeProject();
        window.loadProject(file);
        // Position 0 puts z first although its name sorts last. The other two have no position and
        // follow by name, a before b, even though b is written first in the file.
        QCOMPARE(documentNames(window), (QStringList{"z", "a", "b"}));
    }

    // A rename in the project tree is a change of the project: asked for at the close, saved with it.
    // A name the file cannot hold (empty) or a name taken by another document is refused and changes
    // nothing; the same name again is no change.
    void renamedDocumentIsAChangeOfTheProject()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.closeProject();
        addNotes(window, QStringLiteral("a"));
        addNotes(window, QStringLiteral("b"));
        const QString file = m_files.filePath(QStringLiteral("renamed.uap"));
        // Gives the project its file now, so the Yes at the close further down writes there and
        // needs no second answer for a name.
        scripted.answerFiles(QzenQuestions::SaveFile, {file}, "Save Project");
        window.sltFileSave();
        QVERIFY(!window.isWindowModified());
        QzenProjectModel* model = window.projectModel();
        // One index serves all the renames, since neither a refused nor an accepted rename moves
        // the document to another row.
        const QModelIndex b = model->nodeIndex(model->findDocument(QStringLiteral("b")));

        // "accepted" is the return value expected from setData(). Renaming b to "b" returns true
        // and still must not mark the project as changed, which is why the loop checks the
        // modified flag apart from the result.
        struct Case {
            const char* name;
            bool accepted;
        };
        const Case refused[] = {{"", false}, {"b", true}, {"a", false}};
        for (const Case& c : refused) {
            // Just the duplicate name brings up a message; the empty name is turned down silently.
            // The texts are wrapped for the comparison because comparing the bare char pointers
            // would compare addresses.
            if (QLatin1String(c.name) == QLatin1String("a"))
                scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Error while renaming a document"));
            QCOMPARE(model->setData(b, QString::fromLatin1(c.name), Qt::EditRole), c.accepted);
            QCOMPARE(documentNames(window), (QStringList{"a", "b"}));
            QVERIFY2(!window.isWindowModified(), c.name);
        }
        QCOMPARE(scripted.pending(), 0);

        QVERIFY(model->setData(b, QStringLiteral("c"), Qt::EditRole));
        // The rename reaches the tab through the model: the test changes nothing but the tree
        // item, and the second tab has to follow.
        QCOMPARE(window.documentTabWidget()->tabText(1), QStringLiteral("c"));
        QVERIFY(window.isWindowModified());
        QVERIFY(window.action(QStringLiteral("fileSave"))->isEnabled());

        // The close asks; the answer Yes writes the new name.
        scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Unsaved changes"));
        QVERIFY(window.close());
        QCOMPARE(scripted.pending(), 0);
        // The window lives on the stack, so close() hides it but does not destroy it. The same
        // object can load the file again to show what was written.
        window.closeProject();
        window.loadProject(file);
        QCOMPARE(documentNames(window), (QStringList{"a", "c"}));
    }

    // The server groups are numbers that the store sorts as text; the tree comes back as it was.
    void serversComeBackInTheirTreeOrder()
    {
        // Collects display names in tree order. Ids would be no use for the comparison, because a
        // load hands out new ones.
        const auto names = [](QzenKestrova& window) {
            QStringList list;
            for (QzenProjectNodeServer* server : servers(window))
                list << server->discoverySetting().displayName;
            return list;
        };
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.closeProject();
        QStringList order;
        // Eleven servers, so that ids which begin below 10 run on into two digits. There the two
        // orders differ: as text 10 comes before 9, as a number after it.
        for (int i = 1; i <= 11; ++i) {
            order << QStringLiteral("Server %1").arg(i);
            window.projectModel()->addServer(offlineSetting(order.last()));
        }
        const QString file = m_files.filePath(QStringLiteral("servers.uap"));
        QVERIFY(window.saveProject(file));
        window.closeProject();
        window.loadProject(file);
        QCOMPARE(names(window), order);

        // Whatever ids a file holds: numbers in their order, then other groups in the store's order.
        writeFile(file, "[Servers]\n10\\Name=ten\n2\\Name=two\nb\\Name=b\na\\Name=a\n1\\Name=one\n");
        window.closeProject();
        window.loadProject(file);
        // Sorted as text the groups would be 1, 10, 2, a, b, which gives one, ten, two. Numeric
        // groups have to be compared as numbers, and the others follow them.
        QCOMPARE(names(window), (QStringList{"one", "two", "ten", "a", "b"}));
    }

    // A server the project connects is still written as connected while its connect runs: just
    // opened (no answer yet), and refused, waiting for its next try.
    void serverStillConnectingIsSavedAsConnected()
    {
        const QString file = m_files.filePath(QStringLiteral("connecting.uap"));
        // freePort() supplies a port where no server is expected to listen, so the connect is
        // refused and the server goes over to retrying. The second %1 use in this test is
        // separate: here it stands for the port in the URL.
        writeFile(file, QStringLiteral("[Servers]\n1\\Name=Down\n1\\Connected=true\n1\\ProjectServerId=1\n"
                                       "1\\ServerUrl=opc.tcp://127.0.0.1:%1/down\n")
                            .arg(TestServer::freePort())
                            .toUtf8());
        ScriptedQuestions scripted;
        QzenKestrova window;
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
        window.sltFileOpen();
        QzenProjectNodeServer* server = servers(window).value(0);
        QVERIFY(server);
        QCOMPARE(server->connectionStatus(), QzenConnecting);
        // Saves the open project to a file of its own and returns the Connected entry as the text
        // that was written. The group is looked up by the id of this run, not by the 1 of the
        // original file. A failed save gives an empty string, which matches neither "true" nor
        // "false".
        const auto savedConnected = [&](const QString& name) {
            const QString saved = m_files.filePath(name);
            if (!window.saveProject(saved))
                return QString();
            return QSettings(saved, QSettings::IniFormat)
                .value(QStringLiteral("Servers/%1/Connected").arg(server->projectServerId()))
                .toString();
        };
        QCOMPARE(savedConnected(QStringLiteral("connecting-1.uap")), QStringLiteral("true"));
        // Waits for the second phase: the first try has been refused and the next one is
        // scheduled. The status still says connecting, so the saved entry has to stay true.
        QTRY_VERIFY_WITH_TIMEOUT(server->isRetryPending(), 30000);
        QCOMPARE(server->connectionStatus(), QzenConnecting);
        QCOMPARE(savedConnected(QStringLiteral("connecting-2.uap")), QStringLiteral("true"));
        // Disconnect ends the connect the user no longer wants.
        server->disconnectServer();
        // The disconnect is finished later, from the event loop, so the status is polled before
        // the third save is judged.
        QTRY_COMPARE_WITH_TIMEOUT(server->connectionStatus(), QzenDisconnected, 30000);
        QCOMPARE(savedConnected(QStringLiteral("connecting-3.uap")), QStringLiteral("false"));
        window.closeProject();
    }

    // Covers a failed write through the Save command and through saveProject() directly. After the
    // failure the title, the changed mark, the enabled Save action and the empty project file name
    // must be just as before, so the user can try again elsewhere.
    void saveThatCannotWriteWarnsAndKeepsTheState()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        // The folder is a file, so nothing can be written below it (even by an administrator).
        const QString blocker = m_files.filePath(QStringLiteral("blocker"));
        writeFile(blocker, "not a folder");
        const QString target = blocker + QStringLiteral("/project.uap");
        // A NotesWidget counts calls of projectNotSaved(), which lets the test see whether the
        // document hears of the failure.
        NotesWidget* note = addNotes(window, QStringLiteral("Told"));
        QVERIFY(note);
        window.setProjectModified();
        const QString title = window.windowTitle();
        scripted.answerFiles(QzenQuestions::SaveFile, {target}, "Save Project");
        // Queued second, as the warning appears after the name has been chosen. Both answers have
        // to be used up by the single call of the slot.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Save Project"));
        bool cancelled = false;
        window.sltFileSave(&cancelled);
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().last().text,
            QStringLiteral("Could not save the project; the file on disk is unchanged.\n%1 could not be written: Not a directory")
                .arg(target));
        QVERIFY(cancelled);
        QCOMPARE(window.windowTitle(), title);
        QVERIFY(window.isWindowModified());
        QVERIFY(window.action(QStringLiteral("fileSave"))->isEnabled());
        QVERIFY(window.currentProjectFile().isEmpty());
        // The document, which took its entries as saved, is told they were not.
        QCOMPARE(note->notSaved, 1);
        // Called directly, without a name dialog; the document still has to be told, so its
        // counter goes from 1 to 2.
        QVERIFY(!window.saveProject(target));
        QCOMPARE(note->notSaved, 2);
        // A save that works must leave the counter at 2. The bare saveProject() neither takes over
        // the file as the project's own nor clears the changed mark: the Save command below still
        // asks for a name, and the window is still marked as changed after it.
        QVERIFY(window.saveProject(m_files.filePath(QStringLiteral("told.uap"))));
        QCOMPARE(note->notSaved, 2);

        // No file chosen: nothing written, cancelled.
        scripted.answerFiles(QzenQuestions::SaveFile, {}, "Save Project");
        window.sltFileSave(&cancelled);
        QVERIFY(cancelled);
        QVERIFY(window.isWindowModified());
    }

    // Save over a project file where it cannot be written: the name is a folder, the disk is full,
    // the file system is read-only. The warning says why, the old file keeps its bytes, the project
    // stays changed under its old title.
    void saveRefusedByTheFileSystemKeepsTheOldFile_data()
    {
        // "kind" selects how the target is made unwritable; "reason" is the system's text for the
        // resulting error (EISDIR, ENOSPC, EROFS), which the warning has to pass on.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("Is a directory");
        QTest::newRow("full disk") << QStringLiteral("full") << QStringLiteral("No space left on device");
        QTest::newRow("read-only") << QStringLiteral("read-only") << QStringLiteral("Read-only file system");
    }

    void saveRefusedByTheFileSystemKeepsTheOldFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        // A folder of its own instead of m_files, because a file system is mounted over it and
        // then filled up or made read-only.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray mountPoint = QFile::encodeName(dir.path());
        // The folder case works with plain file operations, so it also runs where the process is
        // not allowed to mount.
        const bool mounted = kind != QLatin1String("folder");
        // Mounts a memory file system limited to 256 KiB, small enough to be filled quickly.
        // Mounting needs privileges: without them the row is skipped on a developer's machine but
        // fails in CI, where a skip could go unnoticed.
        if (mounted && ::mount("none", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0) {
            const QString why = QStringLiteral("cannot mount a small file system: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            if (qgetenv("CI") == "true")
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        // Unmounts on each way out of the function, including a failed check, which returns early.
        // It is declared after dir and therefore destroyed before it, so the temporary folder is
        // removed once the mount is gone. MNT_DETACH lets the unmount succeed even if something
        // below still has a file open.
        struct Unmount {
            QByteArray path;
            bool active;
            ~Unmount()
            {
                if (active)
                    ::umount2(path.constData(), MNT_DETACH);
            }
        } unmount {mountPoint, mounted};

        const QString file = dir.filePath(QStringLiteral("refused.uap"));
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.closeProject();
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Old")));
        QByteArray old;
        // The name is taken by a folder with a file in it. At the end that inner file has to be
        // there still, which shows that the save did not clear the folder away to make room.
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
            writeFile(file + QStringLiteral("/inside"), "kept");
        } else {
            // The old project has to be written while the file system still accepts it; filling
            // the disk or changing it to read-only comes afterwards.
            QVERIFY(window.saveProject(file));
            old = readFile(file);
            QVERIFY(!old.isEmpty());
        }
        if (kind == QLatin1String("full")) {
            QFile filler(dir.filePath(QStringLiteral("filler")));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // Writes blocks of 4 KiB until the file system refuses one; 256 KiB has room for at
            // most 64 of them. QFile buffers its writes, so the flush is needed to see the refusal
            // at the block that caused it. The filler file stays and keeps the space occupied.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        } else if (kind == QLatin1String("read-only")) {
            // Changes the mounted file system to read-only in place; the files on it stay, so the
            // old project can still be read and compared.
            QVERIFY2(::mount("none", mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0, strerror(errno));
        }
        window.projectModel()->addServer(offlineSetting(QStringLiteral("New")));
        window.setProjectModified();
        const QString title = window.windowTitle();
        scripted.answerFiles(QzenQuestions::SaveFile, {file}, "Save Project");
        // The dialog asks before it replaces a file (a folder of that name it opens instead).
        if (kind != QLatin1String("folder"))
            scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Save Project"));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Save Project"));
        // Save As, because the bare saveProject() above did not give the window a project file.
        // The queue now holds the name, for an existing file the Yes to replacing it, and the Ok
        // to the warning, in the order in which they come up.
        window.sltFileSaveAs();
        QCOMPARE(scripted.pending(), 0);
        const QString told = scripted.asked().last().text;
        QVERIFY2(told.startsWith(QStringLiteral("Could not save the project; the file on disk is unchanged.")), qPrintable(told));
        QVERIFY2(told.contains(reason), qPrintable(told));
        QVERIFY(window.isWindowModified());
        QCOMPARE(window.windowTitle(), title);
        if (kind == QLatin1String("folder"))
            QVERIFY(QFileInfo(file + QStringLiteral("/inside")).isFile());
        else
            QCOMPARE(readFile(file), old);
        window.closeProject();
    }

    // The project has a file that cannot be replaced (it is a mount point, which rename refuses): Yes
    // to "Unsaved changes" at Close, File New and Save tells why, keeps the window, the project and
    // its changes, and the old file keeps its bytes. Once the file can be replaced, Yes saves.
    void saveOverAnExistingFileThatFailsKeepsTheOldFile_data()
    {
        // Each row is a different way into the same save. Close and File New first ask about
        // unsaved changes, while the Save command goes straight to writing.
        QTest::addColumn<QString>("command");
        QTest::newRow("close") << QStringLiteral("close");
        QTest::newRow("file new") << QStringLiteral("new");
        QTest::newRow("file save") << QStringLiteral("save");
    }

    void saveOverAnExistingFileThatFailsKeepsTheOldFile()
    {
        QFETCH(QString, command);
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.closeProject();
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Old")));
        // The command is part of the name, so the three rows do not write to each other's file.
        const QString file = m_files.filePath(QStringLiteral("pinned-%1.uap").arg(command));
        scripted.answerFiles(QzenQuestions::SaveFile, {file}, "Save Project");
        // Save As makes this the project's own file. The saves that follow go to it without asking
        // for a name, so no file answer is queued for them.
        window.sltFileSaveAs();
        QCOMPARE(window.currentProjectFile(), file);
        const QByteArray old = readFile(file);
        QVERIFY(old.contains("Name=Old"));
        window.projectModel()->addServer(offlineSetting(QStringLiteral("New")));
        window.setProjectModified();
        const QString title = window.windowTitle();

        const QByteArray path = QFile::encodeName(file);
        // Binding the file onto itself leaves its content readable and unchanged but turns the
        // name into a mount point. On Linux a rename over a mount point fails with EBUSY, even for
        // root, which is the failure wanted here.
        if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0) {
            // Needs root; in CI a missing privilege is a failure, not a skip.
            const QString why = QStringLiteral("cannot bind-mount the project file: %1").arg(QString::fromLocal8Bit(strerror(errno)));
            if (qgetenv("CI") == "true")
                QFAIL(qPrintable(why));
            QSKIP(qPrintable(why));
        }
        // Runs the row's command. The result matters for close alone, where it says whether the
        // window agreed to close; the other two return false, so !closed holds for them in any
        // case. Save goes through its action, which does nothing when disabled, so the action's
        // enabled state is tested along with it.
        const auto run = [&] {
            if (command == QLatin1String("close"))
                return window.close();
            if (command == QLatin1String("new"))
                window.sltFileNew();
            else
                window.action(QStringLiteral("fileSave"))->trigger();
            return false;
        };
        if (command != QLatin1String("save"))
            scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Unsaved changes"));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Save Project"));
        const bool closed = run();
        // Unmounted before the first check, since a failed check would return and leave the mount
        // behind in the temporary folder. If the plain unmount finds the file busy, the second
        // call detaches it.
        const bool unmounted = ::umount2(path.constData(), 0) == 0 || ::umount2(path.constData(), MNT_DETACH) == 0;
        QVERIFY(unmounted);
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(scripted.asked().last().text.startsWith(
            QStringLiteral("Could not save the project; the file on disk is unchanged.\n")));
        QVERIFY(!closed);
        QCOMPARE(readFile(file), old);
        // Both servers are still open, so File New did not clear the project after its save had
        // failed.
        QCOMPARE(servers(window).size(), 2);
        QVERIFY(window.isWindowModified());
        QCOMPARE(window.windowTitle(), title);
        QCOMPARE(window.currentProjectFile(), file);

        // The file can be replaced again: the same command saves both servers.
        if (command != QLatin1String("save"))
            scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Unsaved changes"));
        // With the mount gone the same command has to work, which also shows that the failed try
        // left the window able to save.
        run();
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(readFile(file).contains("Name=New"));
        QVERIFY(!window.isWindowModified());
        window.closeProject();
    }

    // A document that could not save a part of it: the file is written with the rest, the user is
    // told which part, the project stays changed, and Yes to "Unsaved changes" at Close and File New
    // keeps the project open. Once the part can be saved, the same command saves all of it.
    void partlySavedProjectStaysChanged_data()
    {
        QTest::addColumn<QString>("command");
        QTest::newRow("close") << QStringLiteral("close");
        QTest::newRow("file new") << QStringLiteral("new");
        QTest::newRow("file save") << QStringLiteral("save");
    }

    void partlySavedProjectStaysChanged()
    {
        QFETCH(QString, command);
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.closeProject();
        NotesWidget* a = addNotes(window, QStringLiteral("a"));
        NotesWidget* b = addNotes(window, QStringLiteral("b"));
        // The first save is complete and gives the project its file. The test then starts from an
        // unmodified window, so a later changed mark can come from nothing but the second round.
        a->setPlainText(QStringLiteral("first a"));
        const QString file = m_files.filePath(QStringLiteral("partly-%1.uap").arg(command));
        scripted.answerFiles(QzenQuestions::SaveFile, {file}, "Save Project");
        window.sltFileSave();
        QVERIFY(!window.isWindowModified());

        // From here on saveDocument() leaves out the text of a, and unsavedParts() returns this
        // sentence. Document b has no failure and is expected in the file with its new text.
        a->failure = QStringLiteral("the text could not be encoded");
        a->setPlainText(QStringLiteral("second a"));
        b->setPlainText(QStringLiteral("second b"));
        window.setProjectModified();
        // partly: the save is expected to tell of the unsaved part.
        const auto run = [&](bool partly) {
            if (command != QLatin1String("save"))
                scripted.answerMessage(QMessageBox::Yes, QStringLiteral("Unsaved changes"));
            if (partly)
                scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Save Project"));
            if (command == QLatin1String("close"))
                return window.close();
            if (command == QLatin1String("new"))
                window.sltFileNew();
            else
                window.action(QStringLiteral("fileSave"))->trigger();
            return false;
        };
        // For close this is a real check: the user said Yes and the file was written, yet the
        // window has to stay open because a part is missing. For the other commands run() returns
        // false anyway, and the state checks below carry the test.
        QVERIFY(!run(true));
        QCOMPARE(scripted.pending(), 0);
        // Below the general sentence the message has one line per document, made of its name and
        // the text from unsavedParts(). Document b, which was saved whole, must not be listed.
        QCOMPARE(scripted.asked().last().text,
            QStringLiteral("The project was saved, but not all of it; it stays marked as changed. Not saved:\n"
                           "a: the text could not be encoded"));
        QVERIFY(window.isWindowModified());
        QVERIFY(window.action(QStringLiteral("fileSave"))->isEnabled());
        QCOMPARE(window.currentProjectFile(), file);
        QCOMPARE(documentNames(window), (QStringList{"a", "b"}));
        // Both halves of a partial save: the new text of b is in the file, and the new text of a
        // is not. The file was therefore written in spite of the failure.
        QVERIFY(readFile(file).contains("Text=second b"));
        QVERIFY(!readFile(file).contains("second a"));

        a->failure.clear();
        // The result is not checked, as it means something for close alone. What proves the
        // complete save is the new text in the file and the cleared changed mark.
        run(false);
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(readFile(file).contains("Text=second a"));
        QVERIFY(!window.isWindowModified());
        window.closeProject();
    }

    // A project opened and saved again unchanged gives the same file: the same lines, but for the
    // project server ids, which each run gives anew (the servers keep their order). Servers with
    // namespace tables that have gaps, documents whose names hold separators.
    void openedAndSavedUnchangedIsTheSameFile()
    {
        ScriptedQuestions scripted;
        const QString first = m_files.filePath(QStringLiteral("look-1.uap"));
        const QString second = m_files.filePath(QStringLiteral("look-2.uap"));
        {
            // The first window lives in a block of its own and is gone before the second one is
            // made. The second window then gives the servers new ids while it loads, which is what
            // the renaming below has to undo.
            QzenKestrova window;
            window.closeProject();
            for (int i = 0; i < 12; ++i) {
                QzenProjectNodeServer* server =
                    window.projectModel()->addServer(offlineSetting(QStringLiteral("Server %1/x").arg(i)));
                // The empty second entry is a gap at index 1, and the third differs from server to
                // server, so a mix-up between two servers' tables would show as a different line.
                server->setNamespaceTable({QStringLiteral("http://opcfoundation.org/UA/"), QString(),
                    QStringLiteral("urn:%1").arg(i)});
            }
            // A slash, a backslash, a percent sign and a plain name: the characters that group
            // names escape, with one name that needs no escaping beside them.
            for (const char* name : {"a/b", "c\\d", "50%", "Notes"})
                addNotes(window, QLatin1String(name));
            QVERIFY(window.saveProject(first));
            window.closeProject();
        }
        QzenKestrova window;
        window.closeProject();
        window.loadProject(first);
        QVERIFY(window.saveProject(second));
        window.closeProject();

        // The ids of the first file renamed to those of the second, in server order.
        const auto lines = [](const QString& file) { return QString::fromUtf8(readFile(file)).split(QLatin1Char('\n')); };
        // Picks the list of ids out of the line the test plug-in writes. "ServerIds=" is 10
        // characters long, so mid(10) leaves the list itself. If the line is missing, the split
        // gives one empty entry, and the size checks below fail instead of the comparison going
        // astray.
        const auto ids = [](const QStringList& text) {
            return text.filter(QRegularExpression(QStringLiteral("^ServerIds="))).value(0).mid(10).split(QStringLiteral(", "));
        };
        QStringList before = lines(first);
        QStringList after = lines(second);
        // The plug-in writes the ids in server order, so the entries at one position in both lists
        // belong to the same server.
        const QStringList oldIds = ids(before), newIds = ids(after);
        QCOMPARE(oldIds.size(), 12);
        QCOMPARE(newIds.size(), 12);
        // The first alternative matches a ProjectServerId line, which holds the id twice, as group
        // and as value; the second matches other lines of a numbered group. If 21 became 33,
        // "21\ProjectServerId=21" turns into "33\ProjectServerId=33" and "21\Name=x" into
        // "33\Name=x". The document named "50%" is not caught, because a percent sign and not a
        // backslash follows its digits.
        static const QRegularExpression idField(QStringLiteral("^(\\d+)(\\\\.*ProjectServerId=)(\\d+)$|^(\\d+)(\\\\.*)$"));
        for (QString& line : before) {
            const QRegularExpressionMatch m = idField.match(line);
            if (line.startsWith(QLatin1String("ServerIds=")))
                line = QStringLiteral("ServerIds=") + newIds.join(QStringLiteral(", "));
            else if (m.hasMatch() && !m.captured(1).isEmpty())
                line = newIds.value(oldIds.indexOf(m.captured(1))) + m.captured(2) + newIds.value(oldIds.indexOf(m.captured(3)));
            else if (m.hasMatch())
                line = newIds.value(oldIds.indexOf(m.captured(4))) + m.captured(5);
        }
        // The store sorts the groups as text, so renamed ids may belong at other places than the
        // old ones did. Sorting both lists takes the position out of the comparison but still
        // counts repeated lines.
        before.sort();
        after.sort();
        QCOMPARE(after, before);
    }

    // Saving never reads the old file: one Qt would refuse (or crash on) is simply replaced.
    void saveOverAFileHoldingASerialisedValueReplacesIt()
    {
        // The old content is one that damagedFilesKeepTheCurrentProject() shows to be refused when
        // opened. The save has to succeed all the same, and the load afterwards proves that
        // nothing of the old content was carried over.
        const QString file = m_files.filePath(QStringLiteral("serialised-target.uap"));
        writeFile(file, "[Documents]\nd\\DocumentType=@Variant\\x28\\0\\0\\0\\x7f\\0\\0\\0\\x1)\n");
        QzenKestrova window;
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Saved")));
        QString error;
        QVERIFY2(window.saveProject(file, &error), qPrintable(error));
        window.closeProject();
        window.loadProject(file);
        const QList<QzenProjectNodeServer*> now = ::servers(window);
        QCOMPARE(now.size(), 1);
        QCOMPARE(now.first()->discoverySetting().displayName, QStringLiteral("Saved"));
        window.closeProject();
    }

    void damagedFilesKeepTheCurrentProject_data()
    {
        // "opens" says whether the file is accepted. "servers" is the count expected after that
        // and is not looked at for a refused file, where the project from before has to remain.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<int>("servers");
        QByteArray junk;
        // A formula instead of random numbers gives the same bytes on each run. It starts with 13,
        // 252, 235 and, since 7919 is odd, goes through all 256 byte values, zero included, before
        // it repeats.
        for (int i = 0; i < 4096; ++i)
            junk.append(char((i * 7919 + 13) % 256));
        QTest::newRow("binary junk") << junk << false << 0;
        QTest::newRow("no key in the text") << QByteArray("just some words\nand more\n") << false << 0;
        // The file ends in the middle of a URL and without a line end. It is still valid INI text,
        // so it opens with its one server.
        QTest::newRow("truncated") << QByteArray("[Servers]\n1\\Name=Cut\n1\\ServerUrl=opc.tcp://127.0.0.1:1/cu") << true << 1;
        // The id is too large even for 64 bits, and the namespace indexes 4294967295 and 70000 lie
        // beyond 65535, the largest a 16-bit index can hold. Taking such an index as a table size
        // would allocate a huge list, so the check in the test limits the size of the table.
        QTest::newRow("huge values")
            << ("[Servers]\n1\\Name=" + QByteArray(200000, 'n') + "\n1\\ProjectServerId=99999999999999999999\n"
                   "1\\Namespaces\\4294967295=urn:huge\n1\\Namespaces\\70000=urn:over\n1\\Namespaces\\1=urn:one\n")
            << true << 1;
        // Each value has the wrong form for its key: a list as name, words where a flag or a
        // number belongs, an index that is no number, a negative count, and Namespaces both as a
        // group and as a plain value. The server still has to load.
        QTest::newRow("wrong types")
            << QByteArray("[Servers]\n1\\Name=a, b\n1\\Connected=maybe\n1\\ProjectServerId=seven\n"
                          "1\\Namespaces\\x=urn:x\n1\\Namespaces=flat\n1\\NoOfUserIdentityTokens=-5\n")
            << true << 1;
        // A serialised Qt value is refused: Qt would decode it with lengths taken from the file.
        // Every spelling of it: escaped, octal, quoted, across a continued line, as a list item.
        const char* const spellings[][2] = {
            {"serialised value", "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)"},
            {"serialised value, hex paren", "@Variant\\x28\\0\\0\\0\\x7f\\0\\0\\0\\x1)"},
            {"serialised value, octal paren", "@Variant\\050\\0\\0\\0\\x7f\\0\\0\\0\\x1)"},
            {"serialised value, hex at", "\\x40Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)"},
            {"serialised value, quoted", "\"@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)\""},
            {"serialised value, continued line", "@Var\\\niant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)"},
            {"serialised value, list item", "a, @Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)"},
        };
        // The serialised text goes into an otherwise valid project, so the refusal can come from
        // nothing else. Were the file accepted, it would replace the open project with the server
        // named "a".
        for (const auto& spelling : spellings)
            QTest::newRow(spelling[0]) << "[Servers]\n1\\Name=a\n[Documents]\nd\\DocumentType=" + QByteArray(spelling[1]) + "\n"
                                       << false << 1;
        // A file without content is a project without content: it opens and leaves no server,
        // unlike a text in which no key can be found.
        QTest::newRow("empty file") << QByteArray() << true << 0;
    }

    void damagedFilesKeepTheCurrentProject()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        QFETCH(int, servers);
        // Each row gets a file named after its tag, with spaces turned into dashes; "binary junk"
        // becomes damaged-binary-junk.uap.
        const QString file = m_files.filePath(QStringLiteral("damaged-%1.uap").arg(QTest::currentDataTag()).replace(' ', '-'));
        writeFile(file, content);
        ScriptedQuestions scripted;
        QzenKestrova window;
        // This server stands for the project that is open beforehand. A refused file has to leave
        // it there, and an accepted one has to replace it. The project is not marked as changed,
        // so no question about unsaved changes is scripted.
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Kept")));
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
        if (!opens)
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Open Project"));
        window.sltFileOpen();
        QCOMPARE(scripted.pending(), 0);
        // The row's column "servers" is a local int that hides the helper function, hence the
        // leading "::".
        const QList<QzenProjectNodeServer*> now = ::servers(window);
        if (opens) {
            QCOMPARE(now.size(), servers);
            QCOMPARE(window.currentProjectFile(), file);
            for (QzenProjectNodeServer* server : now)
                QVERIFY(server->namespaceTable().size() <= QzenProjectFile::MaxNamespaceIndex + 1);
        } else {
            QCOMPARE(now.size(), 1);
            QCOMPARE(now.first()->discoverySetting().displayName, QStringLiteral("Kept"));
            QVERIFY(window.currentProjectFile().isEmpty());
        }
        window.closeProject();
    }

    // A file with one server entry and one document that cannot be read opens with the rest, and
    // the log names what was left out.
    void entriesThatCannotBeReadAreTold()
    {
        // Entry 2 lacks a name and the second document has a type nobody offers. The other entries
        // are complete, so the file opens without a message box, and the log is the one place
        // where the user learns what is missing.
        const QString file = m_files.filePath(QStringLiteral("partly readable.uap"));
        writeFile(file,
            "[Servers]\n1\\Name=Good\n1\\ServerUrl=opc.tcp://127.0.0.1:1/good\n"
            "2\\ServerUrl=opc.tcp://127.0.0.1:1/nameless\n"
            "[Documents]\nKept\\DocumentType=Notes View\nKept\\Position=0\n"
            "Gone\\DocumentType=Vanished View\nGone\\Position=1\n");
        ScriptedQuestions scripted;
        QzenKestrova window;
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
        window.sltFileOpen();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(::servers(window).size(), 1);
        QCOMPARE(::servers(window).first()->discoverySetting().displayName, QStringLiteral("Good"));
        QCOMPARE(documentNames(window), QStringList {QStringLiteral("Kept")});
        QCOMPARE(window.currentProjectFile(), file);
        // Narrowed down to the lines about entries that were not loaded. Exactly one line for each
        // of the two is asked for, so neither silence nor a repeated report passes.
        const QStringList told = kestrova::test::logLines(window).filter(QStringLiteral("not loaded"));
        QCOMPARE(told.filter(QStringLiteral("server entry 2")).size(), 1);
        QCOMPARE(told.filter(QStringLiteral("Gone")).size(), 1);
        QVERIFY(told.filter(QStringLiteral("Vanished View")).size() == 1);
        window.closeProject();
    }

    // Two groups of a file that name one document ("a%2Fb" and "a%2fb") open as two documents with
    // names of their own, so that a save keeps both apart.
    void documentNamedTwiceKeepsBothThroughASave()
    {
        // Two levels of escaping are at work. The INI key a%252Fb is read as the group a%2Fb, and
        // the group name in turn stands for the document a/b. The second group differs just in the
        // lower-case f and leads to the same document name.
        const QString file = m_files.filePath(QStringLiteral("named twice.uap"));
        writeFile(file,
            "[Documents]\na%252Fb\\DocumentType=Notes View\na%252Fb\\Position=0\n"
            "a%252Fb\\DocumentSettings\\Text=first\n"
            "a%252fb\\DocumentType=Notes View\na%252fb\\Position=1\n");
        ScriptedQuestions scripted;
        QStringList before;
        {
            QzenKestrova window;
            scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
            window.sltFileOpen();
            before = documentNames(window);
            QCOMPARE(before.size(), 2);
            // removeDuplicates() returns how many entries it took out, so 0 means that the two
            // names differ. In that case the list is unchanged and can be compared again after the
            // second open.
            QCOMPARE(before.removeDuplicates(), 0);
            QCOMPARE(kestrova::test::logLines(window).filter(QStringLiteral("a/b twice")).size(), 1);
            QVERIFY(window.saveProject(file));
            window.closeProject();
        }
        QzenKestrova window;
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
        window.sltFileOpen();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(documentNames(window), before);
        // The first group alone has a text. Finding it in the first document and nothing in the
        // second shows that neither the load nor the save mixed up the two entries.
        QCOMPARE(notes(window, before.at(0))->toPlainText(), QStringLiteral("first"));
        QCOMPARE(notes(window, before.at(1))->toPlainText(), QString());
        window.closeProject();
    }

    // A document whose type no plug-in offers is told at the open and kept through a save: its
    // entry is written back as it was read; a project opened after it does not get it.
    void documentWithoutPluginKeepsItsEntryThroughASave()
    {
        // Besides the loadable document, the file has two of an unknown type. "Gone" carries
        // nested settings and an empty value, to see whether its entry survives unchanged. "Notes
        // View" has the very name the Add command would give to a new document of that type.
        const QString file = m_files.filePath(QStringLiteral("unloaded document.uap"));
        writeFile(file,
            "[Documents]\nKept\\DocumentType=Notes View\nKept\\Position=0\n"
            "Gone\\DocumentType=Vanished View\nGone\\Position=1\n"
            "Gone\\DocumentSettings\\Columns=3\nGone\\DocumentSettings\\Item\\1\\Name=a b\n"
            "Gone\\DocumentSettings\\Item\\1\\Empty=\n"
            "Notes%20View\\DocumentType=Vanished View\nNotes%20View\\Position=2\n");
        QVariantMap before;
        {
            QSettings read(file, QzenIni::projectFormat());
            for (const QString& key : read.allKeys())
                if (key.startsWith(QLatin1String("Documents/Gone/")))
                    before.insert(key, read.value(key));
        }
        // The type, the position, Columns, and Name and Empty below Item/1. The count guards the
        // comparison at the end, which would also succeed for two empty maps.
        QCOMPARE(before.size(), 5);
        ScriptedQuestions scripted;
        const QString other = m_files.filePath(QStringLiteral("other.uap"));
        {
            QzenKestrova window;
            scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
            window.sltFileOpen();
            QCOMPARE(documentNames(window), QStringList {QStringLiteral("Kept")});
            // Nor does a rename: the entry would be written over by the next save.
            QzenProjectModel* model = window.projectModel();
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Error while renaming a document"));
            // "Gone" is not in the tree, but its entry is still kept for the next save, so the
            // name counts as taken. setData() is called without a role and so uses Qt::EditRole,
            // the default.
            QVERIFY(!model->setData(model->nodeIndex(model->findDocument(QStringLiteral("Kept"))), QStringLiteral("Gone")));
            QCOMPARE(scripted.pending(), 0);
            QCOMPARE(scripted.asked().last().text, QStringLiteral("A document with the name 'Gone' already exists."));
            QCOMPARE(documentNames(window), QStringList {QStringLiteral("Kept")});
            // A document added now does not take the name of one that was not loaded.
            scripted.answerDialog([](QDialog* d) {
                auto* dialog = static_cast<QzenDocumentDialog*>(d);
                dialog->typeCombo()->setCurrentIndex(dialog->typeCombo()->findText(QStringLiteral("Notes View")));
                return int(QDialog::Accepted);
            }, QStringLiteral("Add Document"));
            window.sltDocumentAdd();
            QCOMPARE(documentNames(window), (QStringList {QStringLiteral("Kept"), QStringLiteral("Notes View-1")}));
            QStringList unsaved;
            // Kept entries do not count as unsaved parts: the list passed in has to stay empty
            // although two documents were never loaded.
            QVERIFY(window.saveProject(file, nullptr, &unsaved));
            QCOMPARE(unsaved, QStringList());
            // Twice: a second save of the same open project keeps it too.
            QVERIFY(window.saveProject(file, nullptr, &unsaved));
            window.closeProject();
            // Written after the close, to a different file. If the kept entries belonged to the
            // window and not to the project, "Gone" would turn up in there.
            QVERIFY(window.saveProject(other));
        }
        QSettings read(file, QzenIni::projectFormat());
        QVariantMap after;
        for (const QString& key : read.allKeys())
            if (key.startsWith(QLatin1String("Documents/Gone/")))
                after.insert(key, read.value(key));
        // Compares keys and values in both directions, so an entry that was lost, added or altered
        // fails, as does a position that was numbered anew.
        QCOMPARE(after, before);
        QCOMPARE(read.value(QStringLiteral("Documents/Kept/DocumentType")).toString(), QStringLiteral("Notes View"));
        QCOMPARE(read.value(QStringLiteral("Documents/Notes View/DocumentType")).toString(), QStringLiteral("Vanished View"));
        QCOMPARE(read.value(QStringLiteral("Documents/Notes View-1/DocumentType")).toString(), QStringLiteral("Notes View"));
        QSettings closed(other, QzenIni::projectFormat());
        QVERIFY(closed.allKeys().filter(QStringLiteral("Gone")).isEmpty());
    }

    // A FIFO, a device or a folder chosen at File > Open is refused with a message, never opened
    // (a FIFO's open would hold the GUI thread until a writer came); the open project stays.
    void projectThatIsNoRegularFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("is a FIFO");
        QTest::newRow("device") << QStringLiteral("device") << QStringLiteral("is a device");
        QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("is a folder");
    }
    void projectThatIsNoRegularFileIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString file = dir.filePath(QStringLiteral("project.uap"));
        // mkfifo() and mkpath() create their object below the temporary folder, while the device
        // row uses /dev/zero, which never reports an end: a read until end of file would not
        // return.
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        else if (kind == QLatin1String("device"))
            file = QStringLiteral("/dev/zero");
        else
            QVERIFY(QDir().mkpath(file));
        // Should the open wait in the FIFO, a writer's open releases it after a while: the test then
        // fails rather than hangs.
        std::atomic<bool> done{false};
        std::atomic<bool> released{false};
        // No check that can return may stand between here and the join: destroying a std::thread
        // that was not joined ends the program. The thread also reads local variables by
        // reference, so it has to be finished before they go away.
        std::thread watchdog([&] {
            QElapsedTimer waited;
            waited.start();
            while (!done) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (kind != QLatin1String("fifo") || waited.elapsed() < 15000)
                    continue;
                // With O_NONBLOCK, opening a FIFO for writing fails at once unless some reader has
                // it open. A valid descriptor therefore means that the GUI thread really was
                // waiting in its own open, which is now let go, and the test can report it.
                const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    released = true;
                    ::close(fd);
                }
            }
        });
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Kept")));
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, "Open Project");
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Open Project"));
        window.sltFileOpen();
        // The command line's way (and a recent project's) reads through the same check.
        window.loadProject(file);
        done = true;
        watchdog.join();
        QVERIFY2(!released, "File > Open waited in the FIFO's open");
        QCOMPARE(scripted.pending(), 0);
        QVERIFY(!scripted.asked().isEmpty());
        QVERIFY2(scripted.asked().last().text.contains(reason), qPrintable(scripted.asked().last().text));
        const QList<QzenProjectNodeServer*> now = ::servers(window);
        QCOMPARE(now.size(), 1);
        QCOMPARE(now.first()->discoverySetting().displayName, QStringLiteral("Kept"));
        QVERIFY(window.currentProjectFile().isEmpty());
        window.closeProject();
    }

    void groupNamesEscapeSeparators_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("group");
        QTest::newRow("plain") << "Data Access View" << "Data Access View";
        QTest::newRow("slash") << "a/b" << "a%2Fb";
        QTest::newRow("backslash") << "a\\b" << "a%5Cb";
        // The percent sign has to be escaped itself. If "100%2F" were used as it is, reading the
        // group back would turn %2F into a slash and give "100/".
        QTest::newRow("percent") << "100%2F" << "100%252F";
    }

    void groupNamesEscapeSeparators()
    {
        QFETCH(QString, name);
        QFETCH(QString, group);
        // Both directions are checked with the same row: the escaped form is what files contain,
        // and it has to lead back to exactly the name it came from.
        QCOMPARE(QzenProjectFile::groupName(name), group);
        QCOMPARE(QzenProjectFile::nameFromGroup(group), name);
    }

    void recentProjects()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QMenu* recentMenu = nullptr;
        // The menu is looked up by its title, ampersand included, so the test has to follow a
        // change of that text.
        for (QMenu* menu : window.findChildren<QMenu*>())
            if (menu->title() == QLatin1String("&Recent Projects"))
                recentMenu = menu;
        QVERIFY(recentMenu);
        const QList<QAction*> actions = recentMenu->actions();
        // The five entries exist from the start. The window shows, hides and relabels them, which
        // is why this list of actions stays usable through the whole test.
        QCOMPARE(actions.size(), 5);
        QStringList files;
        // Six files for five places. Opening is what enters a file into the list, newest first, so
        // in the end recent0 has dropped out and recent5 is on top.
        for (int i = 0; i < 6; ++i) {
            files << m_files.filePath(QStringLiteral("recent%1.uap").arg(i));
            QVERIFY(window.saveProject(files.last()));
            scripted.answerFiles(QzenQuestions::OpenFile, {files.last()}, "Open Project");
            window.sltFileOpen();
        }
        const auto stored = [] { return QzenSettings().value(QStringLiteral("QzenKestrova/RecentFiles")).toStringList(); };
        QCOMPARE(stored(), (QStringList{files[5], files[4], files[3], files[2], files[1]}));
        QVERIFY(recentMenu->isEnabled());
        // The "&1" makes the digit the entry's shortcut key. The action's data holds the bare
        // path, without number or shortening.
        QCOMPARE(actions[0]->text(), QStringLiteral("&1 %1").arg(files[5]));
        QCOMPARE(actions[0]->data().toString(), files[5]);
        for (QAction* action : actions)
            QVERIFY(action->isVisible());

        // Reopening the second entry moves it to the top.
        actions[1]->trigger();
        QCOMPARE(window.currentProjectFile(), files[4]);
        QCOMPARE(stored(), (QStringList{files[4], files[5], files[3], files[2], files[1]}));

        // A deleted file is removed from the list.
        QVERIFY(QFile::remove(files[3]));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("File not found"));
        actions[2]->trigger();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(stored(), (QStringList{files[4], files[5], files[2], files[1]}));
        // Four files are left, so the fifth entry has nothing to show and is hidden.
        QVERIFY(!actions[4]->isVisible());
        QCOMPARE(window.currentProjectFile(), files[4]);

        // A long path is elided for the menu only.
        const QString longPath = m_files.filePath(QString(300, QLatin1Char('x')) + QStringLiteral(".uap"));
        window.updateRecentFiles(longPath, false);
        // U+2026 is the ellipsis. A name of 300 characters has to be shortened in the text, while
        // the data keeps the whole path.
        QVERIFY(actions[0]->text().contains(QChar(0x2026)));
        QCOMPARE(actions[0]->data().toString(), longPath);
        // The user can still read it whole: the entry's tool tip and status tip hold the path.
        QVERIFY(recentMenu->toolTipsVisible());
        QCOMPARE(actions[0]->toolTip(), longPath);
        QCOMPARE(actions[0]->statusTip(), longPath);

        // An empty list disables the menu.
        QzenSettings().remove(QStringLiteral("QzenKestrova/RecentFiles"));
        // The key was removed behind the window's back, so the menu has to be told to read the
        // settings again.
        window.updateRecentFileActions();
        QVERIFY(!recentMenu->isEnabled());
        for (QAction* action : actions)
            QVERIFY(!action->isVisible());
        window.closeProject();
    }

    void olderDiscoverySettingsMoveOnce()
    {
        // Starts with settings of its own, so that servers and recent entries left by earlier
        // tests cannot change the counts checked below.
        kestrova::test::freshHome();
        kestrova::test::useApplicationSettings();
        // Appends the old groups to whatever the settings file already holds, so the rest of its
        // entries stay as they are. The reset afterwards is needed because the shared store would
        // otherwise go on with what it read before.
        writeFile(userSettingsFile(),
            QByteArray(readFile(userSettingsFile()))
                + "[ServerProperties]\nLastUsedNode=\"ns=0;i=85\"\nKeep=1\n"
                  "[DiscoveryModel]\nalpha=opc.tcp://a:4840\nbeta=opc.tcp://b:4840\ngamma=opc.tcp://c:4840\n"
                  "[QzenServerSettings]\n"
                  "First\\ServerUrl=opc.tcp://first:4840\nFirst\\SecurityPolicy=http://opcfoundation.org/UA/SecurityPolicy#None\n"
                  "First\\MessageSecurityMode=1\nFirst\\UserTokenType=0\nFirst\\UserName=\nFirst\\SessionName=s1\n"
                  "First\\SupportedUserTokenTypes\\0=0\nFirst\\SupportedUserTokenTypes\\1=1\n"
                  "Second\\ServerUrl=opc.tcp://second:4840\nSecond\\UserName=operator\n");
        // As at a new start of the program: the store reads the file again.
        QzenUserSettings::resetShared();
        {
            ScriptedQuestions scripted;
            // Creating the main window is enough to start the move. It is destroyed at once, and
            // the result is read from the settings.
            QzenKestrova window;
        }
        {
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("DiscoveryWidget"));
            QCOMPARE(settings.value("LastUsedNode").toString(), QStringLiteral("ns=0;i=85"));
            QVERIFY(!settings.contains("LocalDiscoveryUrl"));
            // The old entries had names as keys, the new ones are numbered: alpha, beta and gamma
            // become DiscoveryServer0 to DiscoveryServer2, with their count stored beside them.
            QCOMPARE(settings.value("NoOfDiscoveryServers").toInt(), 3);
            QCOMPARE(settings.value("DiscoveryServer0").toString(), QStringLiteral("opc.tcp://a:4840"));
            QCOMPARE(settings.value("DiscoveryServer2").toString(), QStringLiteral("opc.tcp://c:4840"));
            QCOMPARE(settings.value("NoOfRecentServers").toInt(), 2);
            // The old group name becomes the display name, and the server's entries move under the
            // prefix "RecentServer0.".
            QCOMPARE(settings.value("RecentServer0.DisplayName").toString(), QStringLiteral("First"));
            QCOMPARE(settings.value("RecentServer0.ServerUrl").toString(), QStringLiteral("opc.tcp://first:4840"));
            QCOMPARE(settings.value("RecentServer0.MessageSecurityMode").toInt(), 1);
            // The old list of token types had the keys 0 and 1, which gives a count of 2 and one
            // numbered token entry for each. The second server had no such list, so its count is
            // 0.
            QCOMPARE(settings.value("RecentServer0.NoOfUserIdentityTokens").toInt(), 2);
            QCOMPARE(settings.value("RecentServer0.UserIdentityToken1.TokenType").toInt(), 1);
            QCOMPARE(settings.value("RecentServer0.SessionName").toString(), QStringLiteral("s1"));
            QCOMPARE(settings.value("RecentServer1.DisplayName").toString(), QStringLiteral("Second"));
            QCOMPARE(settings.value("RecentServer1.UserName").toString(), QStringLiteral("operator"));
            QCOMPARE(settings.value("RecentServer1.NoOfUserIdentityTokens").toInt(), 0);
            settings.endGroup();
            QVERIFY(!settings.contains("ServerProperties/LastUsedNode"));
            // Just LastUsedNode is moved out of this group. Other keys in it are not part of the
            // move and have to survive, whereas the DiscoveryModel and QzenServerSettings groups
            // end up empty.
            QCOMPARE(settings.value("ServerProperties/Keep").toInt(), 1);
            QVERIFY(settings.allKeys().filter(QStringLiteral("DiscoveryModel/")).isEmpty());
            QVERIFY(settings.allKeys().filter(QStringLiteral("QzenServerSettings/")).isEmpty());
        }
        // A second start leaves the moved keys alone.
        QzenSettings().setValue(QStringLiteral("DiscoveryModel/late"), QStringLiteral("opc.tcp://late:4840"));
        {
            ScriptedQuestions scripted;
            QzenKestrova window;
        }
        QzenSettings settings;
        // Had the move run again, the late entry would have left its old place or changed the
        // count from 3.
        QCOMPARE(settings.value("DiscoveryWidget/NoOfDiscoveryServers").toInt(), 3);
        QCOMPARE(settings.value("DiscoveryModel/late").toString(), QStringLiteral("opc.tcp://late:4840"));
    }

    // A window stores its layout by the time it is destroyed, and the next one reads it when it is
    // created. Each stage therefore has a block of its own, so that one window is gone before the
    // following one starts.
    void windowLayout()
    {
        QHeaderView* header = nullptr;
        {
            ScriptedQuestions scripted;
            QzenKestrova window;
            window.resize(640, 480);
            header = logHeader(window);
            header->hideSection(1);
        }
        {
            ScriptedQuestions scripted;
            QzenKestrova window;
            QCOMPARE(window.size(), QSize(640, 480));
            QVERIFY(logHeader(window)->isSectionHidden(1));
            // A third size, unlike both the first one and the default. If the geometry were
            // restored in spite of the missing dock layout, the last window would have 700 x 500
            // and not 1024 x 768.
            window.resize(700, 500);
        }
        // Geometry without the dock layout: neither is restored, the log columns still are.
        QzenSettings().remove(QStringLiteral("QzenKestrova/windowState"));
        ScriptedQuestions scripted;
        QzenKestrova window;
        QCOMPARE(window.size(), QSize(1024, 768));
        QVERIFY(logHeader(window)->isSectionHidden(1));
    }

    // A settings save that fails is told to the user and logged; the changes stay for the next
    // sync, which writes them once the file can be written again.
    void failedSettingsSaveIsReported()
    {
        kestrova::test::freshHome();
        kestrova::test::useApplicationSettings();
        // Asked for after the switch to the fresh home. The remove is checked as well, so the test
        // depends on the settings file existing at this point.
        const QString path = userSettingsFile();
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(path)); // a folder where the file belongs: neither read nor replaced
        // Drops the store held in memory; the next use starts a new one, which then finds the
        // folder in the place of its file.
        QzenUserSettings::resetShared();
        // This changes the store in memory. Writing to disk is left to syncShared(), whose result
        // the test checks below.
        QzenSettings().setValue(QStringLiteral("Test/key"), QStringLiteral("value"));
        {
            ScriptedQuestions scripted;
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Settings"));
            QVERIFY(!QzenUserSettings::syncShared(nullptr));
            QCOMPARE(scripted.pending(), 0);
        }
        QVERIFY(QFileInfo(path).isDir());
        // rmdir() succeeds for an empty folder alone, so this also shows that the failed save left
        // nothing inside it.
        QVERIFY(QDir().rmdir(path));
        QVERIFY(QzenUserSettings::syncShared(nullptr));
        // Without the reset the value would come from memory and say nothing about the file.
        QzenUserSettings::resetShared();
        QCOMPARE(QzenSettings().value(QStringLiteral("Test/key")).toString(), QStringLiteral("value"));
    }

    void configurationDialog()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenSettingsModel* model = window.settingsModel();
        // Watches the model for the rest of the test and reports broken index, row or signal rules
        // as test failures, whichever step causes them.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QzenConfigurationDlg dialog(model, &window);
        dialog.show();
        QSortFilterProxyModel* proxy = dialog.proxy();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Configure Kestrova"));

        // The filter ignores case; clearing it shows every row in the model's order.
        QTest::keyClicks(dialog.filterEdit(), QStringLiteral("timeout"));
        int matching = 0;
        for (int row = 0; row < model->rowCount(); ++row)
            matching += model->index(row, 0).data().toString().contains(QLatin1String("Timeout"), Qt::CaseInsensitive);
        QVERIFY(matching > 1);
        QCOMPARE(proxy->rowCount(), matching);
        for (int row = 0; row < proxy->rowCount(); ++row)
            QVERIFY(proxy->index(row, 0).data().toString().contains(QLatin1String("Timeout"), Qt::CaseInsensitive));
        dialog.filterEdit()->selectAll();
        QTest::keyClick(dialog.filterEdit(), Qt::Key_Delete);
        QCOMPARE(proxy->rowCount(), model->rowCount());
        // Comparing row by row shows that the proxy keeps the model's order and does not sort the
        // keys by itself.
        for (int row = 0; row < model->rowCount(); ++row)
            QCOMPARE(proxy->index(row, 0).data(), model->index(row, 0).data());

        // Stack rows open no editor while they are locked.
        model->setStackSettingsEditable(false);
        // Checked twice, as an item flag and as the missing editor widget, because the dialog
        // places its editors itself when the current cell changes.
        QVERIFY(!(proxy->flags(valueIndex(dialog, "Stack.ThreadPool_MaxThreads")) & Qt::ItemIsEditable));
        QVERIFY(!openEditor(dialog, "Stack.ThreadPool_MaxThreads"));
        model->setStackSettingsEditable(true);
        QVERIFY(openEditor(dialog, "Stack.ThreadPool_MaxThreads"));

        // A value below its range is clamped when stored and reported as changed.
        auto* spin = qobject_cast<QSpinBox*>(openEditor(dialog, "General.WatchdogTime"));
        QVERIFY(spin);
        spin->setValue(999);
        // A stored level outside the list shows no item and is kept.
        model->setValue(QStringLiteral("General.LogLevel"), QStringLiteral("Warning"));
        auto* combo = qobject_cast<QComboBox*>(openEditor(dialog, "General.LogLevel"));
        QVERIFY(combo);
        QCOMPARE(combo->count(), 7);
        // "Warning" is not among the seven entries, so nothing is selected. When the dialog is
        // accepted, that empty selection must not be written over the stored text.
        QCOMPARE(combo->currentIndex(), -1);
        auto* sdkLevel = qobject_cast<QComboBox*>(openEditor(dialog, "Trace.SDKTraceLevel"));
        QVERIFY(sdkLevel);
        sdkLevel->setCurrentText(QStringLiteral("Data"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The value entered was 999; both the list of changes and the model show 1000, the lower
        // end of the range. What the dialog reports is thus the value stored, not the one typed.
        QCOMPARE(dialog.changedSettings().value("General.WatchdogTime").toInt(), 1000);
        QCOMPARE(model->value("General.WatchdogTime").toInt(), 1000);
        QCOMPARE(model->value("General.LogLevel").toString(), QStringLiteral("Warning"));
        QCOMPARE(model->value("Trace.SDKTraceLevel").toString(), QStringLiteral("Data"));

        // The reset button shows the default at once; Cancel keeps the stored value.
        QzenConfigurationDlg again(model, &window);
        again.show();
        spin = qobject_cast<QSpinBox*>(openEditor(again, "General.WatchdogTime"));
        QVERIFY(spin);
        QCOMPARE(spin->value(), 1000);
        // Button and editor share the container in the value cell, so the button is found through
        // the row it belongs to and not by its position in the dialog.
        auto* reset = again.view()->indexWidget(valueIndex(again, "General.WatchdogTime"))->findChild<QzenConfigurationButton*>();
        QVERIFY(reset);
        reset->click();
        // The click changes what the editor shows, 5000, while the model keeps 1000 until the
        // dialog is accepted. As it is rejected here, the default is never stored.
        QCOMPARE(spin->value(), 5000);
        again.reject();
        QCOMPARE(model->value("General.WatchdogTime").toInt(), 1000);
    }

    // Editors opened and left as they were give back every value bit for bit, though a spin box
    // ends at 2147483647 and a double one shows two decimals; the keys are not listed as changed.
    void editorsLeftAsTheyWereKeepTheValues()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenSettingsModel* model = window.settingsModel();
        // UINT_MAX is 4294967295 and would come back from an int spin box as 2147483647;
        // 1234567.891 would come back as 1234567.89. The last two fit their editors and show that
        // ordinary values are not listed as changed either.
        const struct {
            const char* key;
            QVariant value;
        } cases[] = {
            {"Stack.ThreadPool_Timeout", QVariant(uint(UINT_MAX))},
            {"General.SessionTimeout", QVariant(1234567.891)},
            {"General.WatchdogTime", QVariant(uint(7000))},
            {"General.RetrieveIcons", QVariant(true)},
        };
        for (const auto& c : cases)
            model->setValue(QLatin1String(c.key), c.value);
        model->setStackSettingsEditable(true);
        QzenConfigurationDlg dialog(model, &window);
        dialog.show();
        // Opening the editors is the point of the test: accept() has to tell an editor that was
        // merely shown from one in which the user changed something.
        for (const auto& c : cases)
            QVERIFY2(openEditor(dialog, QLatin1String(c.key)), c.key);
        dialog.accept();
        for (const auto& c : cases) {
            QVERIFY2(!dialog.changedSettings().contains(QLatin1String(c.key)), c.key);
            const QVariant stored = model->value(QLatin1String(c.key));
            // The type is compared separately because QVariant can treat equal numbers of
            // different numeric types as equal. A uint that comes back as an int would pass the
            // value check alone.
            QCOMPARE(stored.userType(), c.value.userType());
            QCOMPARE(stored, c.value);
        }
    }

    // A minimum lifetime set above the maximum: the lifetime takes the minimum, inside a range that
    // exists, and the user is told.
    void lifetimeMinimumAboveTheMaximumIsTold()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenSettingsModel* model = window.settingsModel();
        // Kept for the end of the test, where the limits are put back.
        const QVariant minimum = model->value("Stack.SecureConnection_MinRevisedSecureChannelLifetime");
        const int maximum = model->value("Stack.SecureConnection_MaxRevisedSecureChannelLifetime").toInt();
        // Stands in for the user: the handler runs while the dialog is open, sets the minimum to
        // 400000 above the maximum directly in the model and accepts.
        scripted.answerDialog([model, maximum](QDialog*) {
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->index(row, 0).data().toString() == QLatin1String("Stack.SecureConnection_MinRevisedSecureChannelLifetime"))
                    model->setData(model->index(row, 1), maximum + 400000);
            return int(QDialog::Accepted);
        }, QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(model->value("General.SecureChannelLifetime").toInt(), maximum + 400000);
        // Tries to leave the range from below. Since the range has closed up around the raised
        // minimum, even 1 becomes maximum + 400000.
        model->setValue(QStringLiteral("General.SecureChannelLifetime"), 1);
        QCOMPARE(model->value("General.SecureChannelLifetime").toInt(), maximum + 400000);
        // Polled, because the log line may reach the view after the command has returned.
        QTRY_VERIFY(!kestrova::test::logLines(window).filter(QStringLiteral("is used for both")).isEmpty());
        const QVariant lifetime = QzenSettings().value(QStringLiteral("Configuration/General.SecureChannelLifetime"));
        QCOMPARE(lifetime.toInt(), maximum + 400000);
        // The settings and the stack's limits outlive this window, so they are restored for the
        // tests that follow. The range has to be set before the value, since setValue() would
        // otherwise force the lifetime into the old, raised range.
        model->setValue(QStringLiteral("Stack.SecureConnection_MinRevisedSecureChannelLifetime"), minimum);
        model->setRange(QStringLiteral("General.SecureChannelLifetime"), minimum.toDouble(), maximum);
        model->setValue(QStringLiteral("General.SecureChannelLifetime"), maximum);
        UaStackSetup::setSecureChannelLifetimes(minimum.toInt(), maximum);
    }

    void configureAppliesTheChangedKeys()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenSettingsModel* model = window.settingsModel();
        // Makes a handler that plays a user who changes the given keys and presses OK. It finds
        // each key by going through the model's rows. The values are captured by copy, because the
        // handler runs later, inside the dialog, when the map passed in no longer exists.
        const auto edit = [model](const QMap<QString, QVariant>& values) {
            return [model, values](QDialog*) {
                for (auto it = values.begin(); it != values.end(); ++it)
                    for (int row = 0; row < model->rowCount(); ++row)
                        if (model->index(row, 0).data().toString() == it.key())
                            model->setData(model->index(row, 1), it.value());
                return int(QDialog::Accepted);
            };
        };
        // Reads what was really written to the user settings, where each key stands below
        // "Configuration/". The model alone would not show whether a change was saved.
        const auto stored = [](const char* key) {
            return QzenSettings().value(QStringLiteral("Configuration/") + QLatin1String(key));
        };

        // Cancel: nothing applied, nothing written.
        scripted.answerDialog([model](QDialog*) {
            model->setData(model->index(0, 1), model->index(0, 1).data());
            return int(QDialog::Rejected);
        }, QStringLiteral("Configure Kestrova"));
        // Empties the stored group first, so a key found after the cancelled dialog could have
        // come from nowhere but that dialog.
        QzenSettings().remove(QStringLiteral("Configuration"));
        window.sltSettingsConfigure();
        QVERIFY(!stored("General.WatchdogTime").isValid());

        // The session timeout sets the watchdog's range; the stack is not touched.
        const int maxThreads = UaStackSetup::configuration().iSecureListener_ThreadPool_MaxThreads;
        scripted.answerDialog(edit({{"General.SessionTimeout", 40000}}), QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        model->setValue(QStringLiteral("General.WatchdogTime"), 50000);
        // The watchdog may take at most half of the session timeout: with 40000 the limit is
        // 20000, and the 50000 just set is cut down to it.
        QCOMPARE(model->value("General.WatchdogTime").toInt(), 20000);
        QCOMPARE(stored("General.SessionTimeout").toInt(), 40000);
        // A shorter session timeout brings a watchdog past its new range inside it, and written so.
        const int watchdogType = model->value("General.WatchdogTime").userType();
        scripted.answerDialog(edit({{"General.SessionTimeout", 30000}}), QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        // Half of 30000 is 15000, below the 20000 in effect. The user did not touch this key, yet
        // it has to be adjusted and also written, or the next start would read a value outside the
        // range.
        QCOMPARE(model->value("General.WatchdogTime").toInt(), 15000);
        QCOMPARE(stored("General.WatchdogTime").toInt(), 15000);
        // Bringing a value into its range must not change its variant type.
        QCOMPARE(model->value("General.WatchdogTime").userType(), watchdogType);

        // A thread-pool key hands all of them to the stack.
        scripted.answerDialog(edit({{"Stack.ThreadPool_MaxThreads", maxThreads + 3}}), QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        // Read back from the stack's own configuration, which shows that the value went further
        // than the model. Adding 3 makes sure that it differs from what was set before.
        QCOMPARE(UaStackSetup::configuration().iSecureListener_ThreadPool_MaxThreads, maxThreads + 3);

        // A minimum lifetime above the current lifetime raises it.
        model->setValue(QStringLiteral("General.SecureChannelLifetime"), 400000);
        scripted.answerDialog(edit({{"Stack.SecureConnection_MinRevisedSecureChannelLifetime", 500000}}),
            QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        QCOMPARE(model->value("General.SecureChannelLifetime").toInt(), 500000);

        // With a server in the project the stack rows are locked.
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Locks")));
        bool locked = false;
        // The handler looks at the flags while the dialog is open, because the command decides
        // about the lock when it is run. It rejects the dialog, so nothing is changed.
        scripted.answerDialog([model, &locked](QDialog*) {
            for (int row = 0; row < model->rowCount(); ++row)
                if (model->index(row, 0).data().toString().startsWith(QLatin1String("Stack.")))
                    locked = !(model->flags(model->index(row, 1)) & Qt::ItemIsEditable);
            return int(QDialog::Rejected);
        }, QStringLiteral("Configure Kestrova"));
        window.sltSettingsConfigure();
        QVERIFY(locked);
        QCOMPARE(scripted.pending(), 0);
        model->setValue(QStringLiteral("Stack.ThreadPool_MaxThreads"), maxThreads);
        window.closeProject();
    }

    void addDocumentNamesAndDialog()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        // Makes a handler that chooses a type in the dialog and accepts it. The cast relies on the
        // title given to answerDialog(), which belongs to the Add Document dialog. The type is
        // captured by copy for the later call.
        const auto pick = [](const QString& type) {
            return [type](QDialog* d) {
                auto* dialog = static_cast<QzenDocumentDialog*>(d);
                dialog->typeCombo()->setCurrentIndex(dialog->typeCombo()->findText(type));
                return int(QDialog::Accepted);
            };
        };
        for (int i = 0; i < 3; ++i) {
            scripted.answerDialog(pick(QStringLiteral("Notes View")), QStringLiteral("Add Document"));
            window.sltDocumentAdd();
            // The new document's tab has to become the current one. The last name in the tree is
            // the one just added.
            QCOMPARE(window.documentTabWidget()->currentWidget(),
                window.projectModel()->findDocument(documentNames(window).last())->documentWidget());
        }
        // The default document comes first. A name that is still free is used without a number;
        // the next ones get -1 and -2.
        QCOMPARE(documentNames(window), (QStringList{"Data Access View", "Notes View", "Notes View-1", "Notes View-2"}));
        QVERIFY(window.isWindowModified());
        // A freed counter is taken again.
        window.projectView()->setCurrentIndex(
            window.projectModel()->nodeIndex(window.projectModel()->findDocument(QStringLiteral("Notes View-1"))));
        // The command removes the document that is current in the project tree, so the selection
        // above decides what goes.
        window.sltDocumentRemove();
        scripted.answerDialog(pick(QStringLiteral("Notes View")), QStringLiteral("Add Document"));
        window.sltDocumentAdd();
        // With "Notes View" and "Notes View-2" still open, the lowest free number is 1, so the new
        // document is not called "Notes View-3".
        QVERIFY(window.projectModel()->findDocument(QStringLiteral("Notes View-1")));
        // Add keeps the chosen row; Cancel adds nothing and keeps the row stored before.
        const int notesRow = QzenSettings().value(QStringLiteral("DocumentSettings/index")).toInt();
        // Chooses another row and then cancels. The stored row must stay at the one from the last
        // accepted dialog, which the new dialog below starts with.
        scripted.answerDialog([](QDialog* d) {
            static_cast<QzenDocumentDialog*>(d)->typeCombo()->setCurrentIndex(2);
            return int(QDialog::Rejected);
        }, QStringLiteral("Add Document"));
        window.sltDocumentAdd();
        QCOMPARE(documentNames(window).size(), 4);
        QCOMPARE(QzenSettings().value(QStringLiteral("DocumentSettings/index")).toInt(), notesRow);
        {
            QzenDocumentDialog dialog(&window.pluginManager(), nullptr);
            QCOMPARE(dialog.typeCombo()->currentText(), QStringLiteral("Notes View"));
            QCOMPARE(dialog.typeCombo()->count(), 3);
            QVERIFY(dialog.addButton()->isEnabled());
        }
        // A remembered row that no longer exists selects nothing and creates nothing.
        QzenSettings().setValue(QStringLiteral("DocumentSettings/index"), 7);
        QzenDocumentDialog dialog(&window.pluginManager(), nullptr);
        QCOMPARE(dialog.typeCombo()->currentIndex(), -1);
        QVERIFY(!dialog.createDocumentWidget());
        QVERIFY(dialog.description()->toPlainText().isEmpty());
        QCOMPARE(scripted.pending(), 0);
    }

    void commandLineOpensAProject()
    {
        ScriptedQuestions scripted;
        const QString file = m_files.filePath(QStringLiteral("command line.uap"));
        {
            // The first window just produces the file. Closing it before the second one starts
            // means that the server found there can have come from the file alone.
            QzenKestrova window;
            window.projectModel()->addServer(offlineSetting(QStringLiteral("From file")));
            QVERIFY(window.saveProject(file));
            window.closeProject();
        }
        QzenKestrova window;
        window.handleCommandLine({file});
        QCOMPARE(servers(window).size(), 1);
        QVERIFY(window.windowTitle().endsWith(QStringLiteral(" - command line[*]")));
        QVERIFY(!window.isWindowModified());
        QVERIFY(window.action(QStringLiteral("fileSaveAs"))->isEnabled());
        // A project from the command line goes to the top of the recent list, like one opened from
        // the menu.
        QCOMPARE(QzenSettings().value(QStringLiteral("QzenKestrova/RecentFiles")).toStringList().value(0), file);
        window.closeProject();
    }

    // A project named relative to the folder the program was started in is remembered by its whole
    // path: the recent entry opens the same file from any folder, and holds the file once.
    void commandLineProjectByRelativeName()
    {
        ScriptedQuestions scripted;
        const QString file = m_files.filePath(QStringLiteral("relative.uap"));
        {
            QzenKestrova window;
            window.projectModel()->addServer(offlineSetting(QStringLiteral("From file")));
            QVERIFY(window.saveProject(file));
            window.closeProject();
        }
        const QString started = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_files.path()));
        // The current folder belongs to the whole process. The guard restores it even if a check
        // fails in between, so later tests are not run from the temporary folder.
        const auto back = qScopeGuard([&started] { QDir::setCurrent(started); });
        QzenKestrova window;
        window.handleCommandLine({QStringLiteral("relative.uap")});
        QCOMPARE(servers(window).size(), 1);
        QCOMPARE(window.currentProjectFile(), file);
        // Leaves the folder before the save. A project remembered as plain "relative.uap" would
        // now be written to the starting folder, and the file opened at the end would still have
        // one server.
        QVERIFY(QDir::setCurrent(started));
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Added")));
        window.sltFileSave();
        QCOMPARE(scripted.pending(), 0);
        window.closeProject();
        QzenKestrova reopened;
        scripted.answerFiles(QzenQuestions::OpenFile, {file}, QStringLiteral("Open Project"));
        reopened.sltFileOpen();
        QCOMPARE(servers(reopened).size(), 2);
        const QStringList recent = QzenSettings().value(QStringLiteral("QzenKestrova/RecentFiles")).toStringList();
        QCOMPARE(recent.count(file), 1);
        // Looks for any spelling that contains the name. Together with the count above this
        // excludes a second, relative entry for the same file.
        QCOMPARE(recent.filter(QStringLiteral("relative.uap")).size(), 1);
        reopened.closeProject();
    }

    // A file named on the command line that is no project is refused as File > Open refuses it:
    // it does not become the project's file, so a later Save asks for a name instead of writing
    // over it, and it does not enter the recent projects.
    void commandLineRefusesADamagedProject()
    {
        ScriptedQuestions scripted;
        const QString file = m_files.filePath(QStringLiteral("not a project.uap"));
        // The same byte pattern as the row "binary junk" of the damaged files, here given on the
        // command line, where no file dialog is involved.
        QByteArray junk;
        for (int i = 0; i < 4096; ++i)
            junk.append(char((i * 7919 + 13) % 256));
        writeFile(file, junk);
        QzenKestrova window;
        window.handleCommandLine({file});
        QVERIFY(window.currentProjectFile().isEmpty());
        QVERIFY(!QzenSettings().value(QStringLiteral("QzenKestrova/RecentFiles")).toStringList().contains(file));
        window.projectModel()->addServer(offlineSetting(QStringLiteral("Added")));
        // An empty list stands for a user who cancels the name dialog. That the answer is used up
        // at all proves that Save asked for a name instead of writing to the refused file.
        scripted.answerFiles(QzenQuestions::SaveFile, {}, QStringLiteral("Save Project"));
        window.sltFileSave();
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(readFile(file), junk);
        window.closeProject();
    }

private:
    // Started once for the whole run because starting it takes time;
    // roundTripWithAConnectedServer() is the one test that connects to it.
    std::unique_ptr<TestServer> m_server;
    // Holds the files of the tests and is deleted with its content when the test object is
    // destroyed. Each test uses file names of its own, so the result of one does not depend on
    // what another left behind.
    QTemporaryDir m_files;
};

KESTROVA_GUI_TEST_MAIN(ProjectFilesTest)
#include "projectfiles_test.moc"
