// The certificate push plug-in and its document without a server: document type, description,
// forwarding of application events to the open documents, and the server list of a document.
#include "guitest.h"
#include "scriptedquestions.h"
#include "testappinterface.h"

#include "qzengdspushplugin.h"
#include "qzengdspushwidget.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestAppInterface;

class CertPushPluginTest : public QObject
{
    Q_OBJECT
private slots:
    void documentTypes();
    void eventsReachOpenDocumentsInOrder();
    void serverListFollowsTheProject();
};

void CertPushPluginTest::documentTypes()
{
    TestAppInterface app;
    QzenGDSPushPlugin plugin;
    plugin.initialize(&app);
    QCOMPARE(plugin.documentTypes(), QStringList{QStringLiteral("GDS Push View")});
    QVERIFY(plugin.documentDescription(QStringLiteral("GDS Push View"))
                .endsWith(QStringLiteral("<p style=\"font-weight:bold\">Note: This feature is only available over "
                                         "encrypted connections while being authenticated as an administrative "
                                         "user.</p>")));
    for (const QString& other : {QString(), QStringLiteral("gds push view"), QStringLiteral("GDS Config View")}) {
        QVERIFY(!plugin.createDocument(other, nullptr));
        QVERIFY(plugin.documentDescription(other).isEmpty());
    }
    QVERIFY(plugin.documents().isEmpty());
}

void CertPushPluginTest::eventsReachOpenDocumentsInOrder()
{
    TestAppInterface app;
    QzenGDSPushPlugin plugin;
    plugin.initialize(&app);
    QStringList order;
    auto make = [&](const QString& name) {
        auto* document = qobject_cast<QzenGDSPushWidget*>(plugin.createDocument(QStringLiteral("GDS Push View"), nullptr));
        connect(document, &QzenGDSPushWidget::sigSessionStatusChanged, this, [&order, name] { order << name; });
        return document;
    };
    QzenGDSPushWidget* older = make(QStringLiteral("older"));
    QzenGDSPushWidget* closed = make(QStringLiteral("closed"));
    QzenGDSPushWidget* newer = make(QStringLiteral("newer"));
    plugin.sessionStatusChanged(7, QzenConnecting, NamespaceMap());
    QCOMPARE(order, (QStringList{"older", "closed", "newer"}));

    delete closed;
    order.clear();
    plugin.sessionStatusChanged(7, QzenConnecting, NamespaceMap());
    QCOMPARE(order, (QStringList{"older", "newer"}));
    QCOMPARE(plugin.documents(), (QList<QzenGDSPushWidget*>{older, newer}));
    delete older;
    delete newer;
}

void CertPushPluginTest::serverListFollowsTheProject()
{
    // Servers without a session: the documents make no server call and keep both pages disabled.
    TestAppInterface app;
    app.addServer(3, QStringLiteral("First"));
    app.addServer(5, QStringLiteral("Second"));
    ScriptedQuestions scripted;
    QzenGDSPushWidget document(&app);
    auto* servers = document.findChild<QComboBox*>(QStringLiteral("comboBox_serverName"));
    QCOMPARE(servers->count(), 2);
    QCOMPARE(document.currentServerId(), 3u);
    QCOMPARE(servers->itemData(1).toUInt(), 5u);
    for (const char* name : {"page_serverCertificate", "page_serverCertificateGroups", "pushButton_applyChanges"})
        QVERIFY2(!document.findChild<QWidget*>(QLatin1String(name))->isEnabled(), name);

    // A server added later comes with its first status event, at the end, and is not selected.
    app.addServer(9, QStringLiteral("Later"));
    document.sessionStatusChanged(9, QzenConnecting, NamespaceMap());
    QCOMPARE(servers->count(), 3);
    QCOMPARE(servers->itemText(2), QStringLiteral("Later"));
    QCOMPARE(document.currentServerId(), 3u);

    // Removing the selected server selects the one that takes its place; unknown ids change nothing.
    document.serverRemoved(42);
    QCOMPARE(servers->count(), 3);
    document.serverRemoved(3);
    QCOMPARE(servers->count(), 2);
    QCOMPARE(document.currentServerId(), 5u);
    document.serverRemoved(5);
    document.serverRemoved(9);
    QCOMPARE(document.currentServerId(), 0xFFFFFFFFu);
    QVERIFY(!document.isBusy());
    QCOMPARE(scripted.asked().size(), 0);

    // A project without servers: an empty list.
    TestAppInterface empty;
    QzenGDSPushWidget bare(&empty);
    QCOMPARE(bare.findChild<QComboBox*>(QStringLiteral("comboBox_serverName"))->count(), 0);
    QCOMPARE(bare.currentServerId(), 0xFFFFFFFFu);
}

KESTROVA_GUI_TEST_MAIN(CertPushPluginTest)
#include "certpush_plugin_test.moc"
