// The project model and its nodes, the server node's status reports and namespace maps, and the
// application interface's own conversions.
#include "guitest.h"
#include "scriptedquestions.h"
#include "serverfixture.h"

#include <project/qzenprojectmodel.h>
#include <uabase/uadatetime.h>
#include <uabase/uastatuscode.h>

#include <limits>
#include <QAbstractItemModelTester>
#include <QPointer>
#include <QSignalSpy>
#include <QTextDocument>
#include <QtTest>

using namespace kestrova::test;
using UaClientSdk::UaClient;

namespace {

// Builds the server settings the tests hand to the model. The endpoint URL is fixed because the
// tooltip tests expect that exact text; name, policy and security mode are left to the caller,
// with no security as the default.
QzenDiscoverySetting setting(const QString& name, const char* policy = "http://opcfoundation.org/UA/SecurityPolicy#None",
    OpcUa_MessageSecurityMode mode = OpcUa_MessageSecurityMode_None)
{
    OpcUa_EndpointDescription endpoint;
    // The endpoint is a plain C structure, so it has to be initialized before copyOut writes
    // strings into it and before the clear below walks over its members.
    OpcUa_EndpointDescription_Initialize(&endpoint);
    UaString("opc.tcp://plant:4840/ua").copyOut(&endpoint.EndpointUrl);
    UaString(policy).copyOut(&endpoint.SecurityPolicyUri);
    endpoint.SecurityMode = mode;
    QzenDiscoverySetting result;
    result.setEndpointDescription(endpoint);
    // Frees the strings copied in above. The setting is still read long after this point, for
    // instance by the tooltips, so it has to hold its own copy of the endpoint by now.
    OpcUa_EndpointDescription_Clear(&endpoint);
    result.displayName = name;
    return result;
}

// A document node without behaviour of its own: the tests need one that is made from just a name
// and a type text.
class Document : public QzenProjectNodeDocument
{
public:
    using QzenProjectNodeDocument::QzenProjectNodeDocument;
};

} // namespace

class ProjectModelTest : public QObject
{
    Q_OBJECT

private:
    // Shared by all test functions and data rows, so settings and log lines carry over from one to
    // the next. A test that changes a setting writes its own value first, and one that counts log
    // lines notes the count beforehand.
    TestAppInterface m_app;

private slots:
    // Qt Test runs this once before the first test function, so the settings made here hold for
    // the whole run.
    void initTestCase()
    {
        seedConnectSettings(m_app);
        // Status reports of a node that never connected must not touch a server.
        m_app.m_settings.insert(QStringLiteral("General.SubscribeForModelChangeEvents"), false);
    }

    void layoutAndFlags()
    {
        // Walks the fixed tree first (one root holding the two folders), then fills both folders
        // and takes one server out again. The index of the servers folder is used throughout, as
        // the folders themselves never move.
        QzenProjectModel model;
        // Attached while the model is still empty, so it checks the model's consistency on each
        // later insertion and removal and turns a violation into a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.rowCount(), 1);
        const QModelIndex root = model.index(0, 0);
        QCOMPARE(root.data().toString(), QStringLiteral("Project"));
        QCOMPARE(model.rowCount(root), 2);
        const QModelIndex servers = model.index(0, 0, root);
        const QModelIndex documents = model.index(1, 0, root);
        QCOMPARE(servers.data().toString(), QStringLiteral("Servers"));
        QCOMPARE(documents.data().toString(), QStringLiteral("Documents"));
        QCOMPARE(model.rowCount(servers), 0);
        QCOMPARE(model.flags(servers), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Item"));
        QVERIFY(!model.index(1, 0).isValid());
        QVERIFY(!model.index(0, 1, root).isValid());

        QzenProjectNodeServer* a = model.addServer(setting(QStringLiteral("A")));
        QzenProjectNodeServer* b = model.addServer(setting(QStringLiteral("B")));
        auto* doc = new Document(QStringLiteral("Doc"), QStringLiteral("Data Access View"));
        model.addDocument(doc);
        QCOMPARE(model.rowCount(servers), 2);
        // The row counts within the servers folder only: A has row 0 and B row 1, and the document
        // does not count.
        QCOMPARE(model.nodeIndex(b).row(), 1);
        QCOMPARE(model.nodeIndex(b).parent(), servers);
        QCOMPARE(model.flags(model.nodeIndex(a)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QCOMPARE(model.flags(model.nodeIndex(doc)), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        QCOMPARE(a->nodeType(), int(QzenProjectNode::ServerNode));
        QCOMPARE(doc->nodeType(), int(QzenProjectNode::DocumentNode));
        // Ids count up across the process.
        QCOMPARE(b->projectServerId(), a->projectServerId() + 1);
        // Looked up by id, not by row. As ids count up and B has the latest one here, an id 100
        // higher belongs to no node.
        QCOMPARE(model.findServer(b->projectServerId()), b);
        QCOMPARE(model.findServer(b->projectServerId() + 100), nullptr);
        QCOMPARE(model.findDocument(QStringLiteral("Doc")), doc);
        // The lookup is case-sensitive, which is also why a rename to a name differing only in
        // case is allowed further down.
        QCOMPARE(model.findDocument(QStringLiteral("doc")), nullptr);
        // Only documents can be renamed.
        QVERIFY(!model.setData(model.nodeIndex(a), QStringLiteral("X")));
        QCOMPARE(a->name(), QStringLiteral("A"));

        // Removing leaves the node to the caller.
        QPointer<QzenProjectNodeServer> removed(a);
        // The node is taken out of the tree but not destroyed. The QPointer would turn null on
        // deletion, so the check below proves that the node is still alive.
        model.removeServer(a);
        QCOMPARE(model.rowCount(servers), 1);
        QVERIFY(removed);
        // The rows close up after a removal: B moves from row 1 to row 0, so a row number must not
        // be kept as a lasting reference to a server.
        QCOMPARE(model.nodeIndex(b).row(), 0);
        // After the removal the model no longer deletes this node, so the test has to.
        delete a;
    }

    // Past 9, 99 and 999 entries the rows stay in the order added, also names that sort
    // differently from their numbers; a removal in the middle closes the gap.
    void manyEntriesKeepTheirOrder()
    {
        // The server names count down while the rows count up: row 0 is named "1004" and row 1004
        // is named "0". Any sorting by name, as text or as number, would therefore show up as a
        // wrong row.
        QzenProjectModel model;
        QList<QzenProjectNodeServer*> servers;
        for (int i = 0; i < 1005; ++i) {
            servers << model.addServer(setting(QString::number(1004 - i)));
            model.addDocument(new Document(QStringLiteral("Doc %1").arg(i), QStringLiteral("Type")));
        }
        const QModelIndex folder = model.nodeIndex(model.serversNode());
        const QModelIndex documents = model.nodeIndex(model.documentsNode());
        QCOMPARE(model.rowCount(folder), 1005);
        // The rows sit on both sides of each step in the number of digits, where an order by text
        // would go wrong: "10" sorts before "9".
        for (int row : {0, 9, 10, 99, 100, 999, 1000, 1004}) {
            QCOMPARE(model.index(row, 0, folder).data().toString(), QString::number(1004 - row));
            QCOMPARE(model.index(row, 0, documents).data().toString(), QStringLiteral("Doc %1").arg(row));
            QCOMPARE(model.findServer(servers.at(row)->projectServerId()), servers.at(row));
            QCOMPARE(model.nodeIndex(servers.at(row)).row(), row);
        }
        QzenProjectNodeServer* middle = servers.at(500);
        // The node outlives its removal, so its id can still be read to show that the lookup no
        // longer finds it. Only then is it deleted.
        model.removeServer(middle);
        QCOMPARE(model.findServer(middle->projectServerId()), nullptr);
        delete middle;
        // The server added at position 501 has moved up to row 500 and keeps its name, 1004 - 501
        // = "503". Likewise the last one goes from row 1004 to 1003.
        QCOMPARE(model.index(500, 0, folder).data().toString(), QString::number(1004 - 501));
        QCOMPARE(model.nodeIndex(servers.at(1004)).row(), 1003);
    }

    void deletingTheModelDeletesNodesAndWidgets()
    {
        // Created on the heap so that the test can end the model's life itself and look at the
        // nodes afterwards.
        auto* model = new QzenProjectModel();
        QPointer<QzenProjectNodeServer> server(model->addServer(setting(QStringLiteral("A"))));
        auto* doc = new Document(QStringLiteral("Doc"), QStringLiteral("Type"));
        // The widget has no parent, so nothing but the document node or the model can delete it.
        // The QPointers turn null when their objects go.
        QPointer<QWidget> widget(new QWidget());
        doc->setDocumentWidget(widget);
        model->addDocument(doc);
        delete model;
        QVERIFY(!server);
        QVERIFY(!widget);
    }

    void renameDocument_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<int>("role");
        // What setData returns. It is kept apart from "renames" because setting the current name
        // again succeeds without changing anything or sending a signal.
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("renames"); // the node is renamed and tells it
        QTest::addColumn<bool>("errorBox");
        QTest::newRow("new name") << "Trend" << int(Qt::EditRole) << true << true << false;
        // The same name again is no change (the project is not marked modified by it).
        QTest::newRow("own name") << "First" << int(Qt::EditRole) << true << false << false;
        // The only case that brings up a message box; the other refusals are silent.
        QTest::newRow("name of another document") << "Second" << int(Qt::EditRole) << false << false << true;
        // "second" is not the "Second" that exists, since names are compared with case, so this is
        // an ordinary rename.
        QTest::newRow("differs only in case") << "second" << int(Qt::EditRole) << true << true << false;
        // Only the edit role writes a name; a write with any other role is refused even if the
        // name itself would do.
        QTest::newRow("display role") << "Trend" << int(Qt::DisplayRole) << false << false << false;
        // A nameless document would be lost by the next project save: the old name stays.
        QTest::newRow("empty name") << "" << int(Qt::EditRole) << false << false << false;
    }

    void renameDocument()
    {
        QFETCH(QString, newName);
        QFETCH(int, role);
        QFETCH(bool, accepted);
        QFETCH(bool, renames);
        QFETCH(bool, errorBox);
        QzenProjectModel model;
        auto* first = new Document(QStringLiteral("First"), QStringLiteral("Type"));
        model.addDocument(first);
        // The second document is there only to provide the name that the clashing row asks for.
        model.addDocument(new Document(QStringLiteral("Second"), QStringLiteral("Type")));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The spies start after both documents were added, so they count only what the rename
        // itself sends.
        QSignalSpy renamed(&model, &QzenProjectModel::documentNodeChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        ScriptedQuestions scripted;
        // An answer is queued only if a box is expected. The check that none is pending afterwards
        // then proves that the box did appear.
        if (errorBox)
            scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Error while renaming a document"));
        QCOMPARE(model.setData(model.nodeIndex(first), newName, role), accepted);
        QCOMPARE(first->name(), accepted ? newName : QStringLiteral("First"));
        // Both signals go together: the model's own one for the project and dataChanged for the
        // views. A refused or needless rename sends neither.
        QCOMPARE(renamed.count(), renames ? 1 : 0);
        QCOMPARE(changed.count(), renames ? 1 : 0);
        QCOMPARE(scripted.pending(), 0);
        if (errorBox)
            QCOMPARE(scripted.asked().first().text, QStringLiteral("A document with the name 'Second' already exists."));
    }

    void serverToolTip_data()
    {
        QTest::addColumn<QByteArray>("policy");
        // A plain int, so that the rows can also pass modes outside the valid range, such as 0 and
        // 7.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("policyText");
        QTest::addColumn<QString>("modeText");
        QTest::newRow("None") << QByteArray(PolicyNone) << 1 << "None" << "None";
        QTest::newRow("Sign") << QByteArray(PolicyBasic256Sha256) << 2 << "Basic256Sha256" << "Sign";
        QTest::newRow("SignAndEncrypt") << QByteArray(PolicyBasic256Sha256) << 3 << "Basic256Sha256" << "Sign & Encrypt";
        QTest::newRow("invalid mode") << QByteArray(PolicyNone) << 0 << "None" << "Invalid";
        // A policy that is not known is shown with its full URI, while a known one is cut down to
        // its short name. An unknown mode gets a fixed text instead of its number.
        QTest::newRow("unknown mode") << QByteArray("urn:own-policy") << 7 << "urn:own-policy"
                                      << "Unknown MessageSecurityMode";
    }

    void serverToolTip()
    {
        QFETCH(QByteArray, policy);
        QFETCH(int, mode);
        QFETCH(QString, policyText);
        QFETCH(QString, modeText);
        QzenProjectModel model;
        QzenProjectNodeServer* node =
            model.addServer(setting(QStringLiteral("Plant"), policy.constData(), OpcUa_MessageSecurityMode(mode)));
        QCOMPARE(model.data(model.nodeIndex(node), Qt::ToolTipRole).toString(),
            QStringLiteral("<p style='white-space:pre'><b>Plant</b><br>Endpoint Url: <b>opc.tcp://plant:4840/ua</b><br>"
                           "Security Policy: <b>%1</b><br>Message Security Mode: <b>%2</b></p>")
                .arg(policyText, modeText));
        // The root node has no endpoint to describe, so its tooltip is just its name.
        QCOMPARE(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), QStringLiteral("Project"));
    }

    // A tooltip may be rich text: a name, URL or policy holding "<", ">" or "&" shows as typed, not as markup.
    void toolTipsShowTextsAsTyped()
    {
        QzenProjectModel model;
        QzenDiscoverySetting typed = setting(QString(), "urn:a<b>&c");
        OpcUa_EndpointDescription endpoint;
        OpcUa_EndpointDescription_Initialize(&endpoint);
        // Works on a deep copy of the endpoint, because only the URL is to be replaced while
        // policy and mode stay as they were built.
        OpcUa_EndpointDescription_CopyTo(&typed.endpoint(), &endpoint);
        // AttachCopy overwrites the string without freeing what it held, so the copied URL has to
        // be released first or it would leak.
        OpcUa_String_Clear(&endpoint.EndpointUrl);
        OpcUa_String_AttachCopy(&endpoint.EndpointUrl, "opc.tcp://plant:4840/a?x=1&y=<2>");
        typed.setEndpointDescription(endpoint);
        OpcUa_EndpointDescription_Clear(&endpoint);
        typed.displayName = QStringLiteral("Line <b>2</b> & Tank");
        QzenProjectNodeServer* node = model.addServer(typed);
        // As a tooltip shows it: rich text when it looks like it, else plain.
        const auto shown = [&model](QzenProjectNode* item) {
            // Follows the way Qt treats a tooltip: the text is tested for markup and, if it has
            // some, rendered. Rendering turns each line break tag into a newline and each escaped
            // character back into the typed one, so the result is what a user would read.
            const QString tip = model.data(model.nodeIndex(item), Qt::ToolTipRole).toString();
            if (!Qt::mightBeRichText(tip))
                return tip;
            QTextDocument html;
            html.setHtml(tip);
            return html.toPlainText();
        };
        // Returned unescaped, this name would pass for rich text and show as a bold "Trend"
        // without its tags.
        auto* document = new Document(QStringLiteral("<b>Trend</b>"), QStringLiteral("Type"));
        model.addDocument(document);
        QCOMPARE(shown(document), QStringLiteral("<b>Trend</b>"));
        QCOMPARE(shown(node),
            QStringLiteral("Line <b>2</b> & Tank\nEndpoint Url: opc.tcp://plant:4840/a?x=1&y=<2>\n"
                           "Security Policy: urn:a<b>&c\nMessage Security Mode: None"));
    }

    // Status reports of the session, in order, and the statuses they leave (0: no signal).
    void statusReports_data()
    {
        // Numbers in place of the enum, so that a row can also report a value the client library
        // does not define.
        QTest::addColumn<QList<int>>("reports");
        QTest::addColumn<QList<int>>("emitted");
        // A report that leaves the status as it was sends no signal, so two reports of "connected"
        // give one.
        QTest::newRow("connected twice") << QList<int>{1, 1} << QList<int>{QzenConnected};
        // Reports 2 and 3 both lead to the interrupted status. The second of them changes nothing,
        // so four reports give three signals.
        QTest::newRow("watchdog then reconnect error")
            << QList<int>{1, 2, 3, 1} << QList<int>{QzenConnected, QzenConnectionInterrupted, QzenConnected};
        QTest::newRow("shutdown") << QList<int>{1, 4, 4} << QList<int>{QzenConnected, QzenConnectionInterrupted};
        // A new session counts as a status of its own, so the report of 1 after it is a change
        // again and is signalled.
        QTest::newRow("new session") << QList<int>{1, 5, 1} << QList<int>{QzenConnected, QzenNewSessionCreated, QzenConnected};
        QTest::newRow("disconnected") << QList<int>{1, 0, 0} << QList<int>{QzenConnected, QzenDisconnected};
        QTest::newRow("unknown report") << QList<int>{6} << QList<int>{};
    }

    void statusReports()
    {
        QFETCH(QList<int>, reports);
        QFETCH(QList<int>, emitted);
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(setting(QStringLiteral("Plant")));
        // Listens only after the server was added, so everything recorded stems from the reports
        // below.
        QSignalSpy spy(node, &QzenProjectNodeServer::serverNodeChanged);
        for (int report : reports)
            node->sltConnectionStatusChanged(0, UaClient::ServerStatus(report));
        QList<int> got;
        // The third argument carries the new status. The first and last must name this node, since
        // receivers use them to tell which server changed.
        for (const QList<QVariant>& args : spy) {
            got << int(args.at(2).value<QzenConnectionStatus>());
            QCOMPARE(args.at(0).value<QzenProjectNode*>(), node);
            QCOMPARE(args.at(3).toUInt(), node->projectServerId());
        }
        QCOMPARE(got, emitted);
        // The unknown report sends no signal but is still logged, with an empty text in place of
        // the status.
        if (reports.contains(6))
            QVERIFY(logged(m_app, QStringLiteral("Connection status of server 'Plant' changed to ''.")));
        // Status 3 and 4 show the plain server icon with an overlay, the others their own icons.
        QVERIFY(!node->icon().isNull());
    }

    void statusIcons()
    {
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(setting(QStringLiteral("Plant")));
        // Draws the icon at a fixed size, because QIcon has no comparison of its own while images
        // compare pixel by pixel.
        auto image = [node] { return node->icon().pixmap(16, 16).toImage(); };
        // Taken before any report came in: a new node starts out disconnected.
        const QImage disconnected = image();
        node->sltConnectionStatusChanged(0, UaClient::Connected);
        const QImage connected = image();
        node->sltConnectionStatusChanged(0, UaClient::ConnectionWarningWatchdogTimeout);
        const QImage interrupted = image();
        node->sltConnectionStatusChanged(0, UaClient::NewSessionCreated);
        const QImage newSession = image();
        QVERIFY(!connected.isNull());
        QVERIFY(connected != disconnected);
        QVERIFY(interrupted != disconnected && interrupted != connected);
        // A new session has a status of its own but no picture of its own; it looks like
        // connected.
        QCOMPARE(newSession, connected);
        QCOMPARE(model.data(model.nodeIndex(node), Qt::DecorationRole).value<QIcon>().pixmap(16, 16).toImage(), connected);
    }

    // Errors of a connect: client-side ones are asked (Ignore goes on), server-side ones logged.
    void connectErrors_data()
    {
        QTest::addColumn<int>("service");
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("clientSide");
        QTest::addColumn<bool>("hostNameErrorOff");
        QTest::addColumn<int>("answer"); // NoButton: no question expected
        QTest::addColumn<bool>("goOn");
        // The switch lets the connect go on without a question, but only for this error and only
        // while the session is created. The third row shows the same error being asked in another
        // service although the switch is on.
        QTest::newRow("host name, error switched off")
            << int(UaClient::CreateSession) << uint(OpcUa_BadCertificateHostNameInvalid) << true << true
            << int(QMessageBox::NoButton) << true;
        QTest::newRow("host name, asked, ignored")
            << int(UaClient::CreateSession) << uint(OpcUa_BadCertificateHostNameInvalid) << true << false
            << int(QMessageBox::Ignore) << true;
        QTest::newRow("host name in another service is asked")
            << int(UaClient::OpenSecureChannel) << uint(OpcUa_BadCertificateHostNameInvalid) << true << true
            << int(QMessageBox::Abort) << false;
        QTest::newRow("untrusted, aborted") << int(UaClient::CertificateValidation) << uint(OpcUa_BadCertificateUntrusted)
                                            << true << false << int(QMessageBox::Abort) << false;
        // An error from the server cannot be ignored: it is logged and the connect ends without a
        // question.
        QTest::newRow("server side") << int(UaClient::ActivateSession) << uint(OpcUa_BadUserAccessDenied) << false
                                     << false << int(QMessageBox::NoButton) << false;
    }

    void connectErrors()
    {
        QFETCH(int, service);
        QFETCH(uint, code);
        QFETCH(bool, clientSide);
        QFETCH(bool, hostNameErrorOff);
        QFETCH(int, answer);
        QFETCH(bool, goOn);
        // Written in every row, whatever its value, because the settings are shared and a value of
        // the row before would otherwise still apply.
        m_app.m_settings.insert(QStringLiteral("General.DisableError.CertificateHostNameInvalid"), hostNameErrorOff);
        QzenProjectModel model;
        QzenDiscoverySetting plant = setting(QStringLiteral("Plant"));
        plant.password = QStringLiteral("kept");
        QzenProjectNodeServer* node = model.addServer(plant);
        ScriptedQuestions scripted;
        if (answer != QMessageBox::NoButton)
            scripted.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Connect Error"));
        const QString serviceText = QString::fromUtf8(UaClient::connectServiceTypeText(UaClient::ConnectServiceType(service)).utf8Text());
        const QString errorText = QString::fromUtf8(UaStatusCode::displayText(code).utf8Text());
        // The log is shared and keeps growing, so only the lines after this count belong to the
        // call below.
        const int before = m_app.lines().size();
        // Starts with the opposite of what is expected, so the check fails if the slot leaves the
        // result untouched.
        bool result = !goOn;
        // Called directly in place of a running connect, so no server is needed to raise the
        // error.
        node->sltConnectError(0, UaClient::ConnectServiceType(service), UaStatus(code), clientSide, &result);
        QCOMPARE(result, goOn);
        QCOMPARE(scripted.pending(), 0);
        if (answer != QMessageBox::NoButton) {
            QCOMPARE(scripted.asked().first().text,
                QStringLiteral("Error '%1' was returned during %2, press 'Ignore' to suppress the error and continue "
                               "connecting.").arg(errorText, serviceText));
            // Return alone aborts: ignoring the error takes a choice of its own.
            QCOMPARE(scripted.asked().first().defaultButton, QMessageBox::Abort);
        }
        const auto lines = m_app.lines().mid(before);
        // Client-side errors leave no line in the log, not even the one passed over silently
        // because of the switch.
        QCOMPARE(lines.size(), clientSide ? 0 : 1);
        if (!clientSide)
            QCOMPARE(lines.first().text, QStringLiteral("Error '%1' was returned during %2").arg(errorText, serviceText));
        // Only an automatic connect forgets a refused password.
        QCOMPARE(node->discoverySetting().password, QStringLiteral("kept"));
        m_app.m_settings.insert(QStringLiteral("General.DisableError.CertificateHostNameInvalid"), false);
    }

    void namespaceMap_data()
    {
        QTest::addColumn<QStringList>("oldTable");
        QTest::addColumn<QStringList>("newTable");
        QTest::addColumn<bool>("changed");
        // The map stays empty as long as every old index keeps its meaning. Appending "C" to "A",
        // "B" moves nothing, so it counts as unchanged.
        QTest::addColumn<QList<int>>("map"); // old, new, old, new, ...
        QTest::newRow("extended") << QStringList{"A", "B"} << QStringList{"A", "B", "C"} << false << QList<int>{};
        QTest::newRow("same") << QStringList{"A", "B"} << QStringList{"A", "B"} << false << QList<int>{};
        QTest::newRow("swapped") << QStringList{"A", "B"} << QStringList{"B", "A"} << true << QList<int>{0, 1, 1, 0};
        // "X" had index 2 and is gone, so it gets no entry, while the unmoved 0 and 1 are listed
        // all the same once anything has changed.
        QTest::newRow("one vanished") << QStringList{"A", "B", "X"} << QStringList{"A", "B"} << true
                                      << QList<int>{0, 0, 1, 1};
        // Changed, yet with an empty map, as no old namespace survives. The flag is what tells
        // this apart from a table that did not change.
        QTest::newRow("all replaced") << QStringList{"X"} << QStringList{"Y"} << true << QList<int>{};
        QTest::newRow("first connect") << QStringList{} << QStringList{"A"} << false << QList<int>{};
        // "B" is found at 0 and 1 in the new table and the first place wins, so old index 1 maps
        // to 0. "A" moves from 0 to 2.
        QTest::newRow("duplicate in new table") << QStringList{"A", "B"} << QStringList{"B", "B", "A"} << true
                                                << QList<int>{0, 2, 1, 0};
    }

    void namespaceMap()
    {
        QFETCH(QStringList, oldTable);
        QFETCH(QStringList, newTable);
        QFETCH(bool, changed);
        QFETCH(QList<int>, map);
        bool wasChanged = false;
        const NamespaceMap got = QzenProjectNodeServer::namespaceMap(oldTable, newTable, &wasChanged);
        QCOMPARE(wasChanged, changed);
        QList<int> flat;
        // Flattens the map into pairs of old and new index. The expected lists are written in
        // ascending order of the old index and rely on the map being walked that way.
        for (auto it = got.cbegin(); it != got.cend(); ++it)
            flat << it.key() << it.value();
        QCOMPARE(flat, map);
    }

    void disconnectWithoutConnect()
    {
        QzenProjectModel model;
        QzenProjectNodeServer* node = model.addServer(setting(QStringLiteral("Plant")));
        QSignalSpy spy(node, &QzenProjectNodeServer::serverNodeChanged);
        // Nothing was connected, so the call reports false and sends no signal, as the status
        // stays the same.
        QVERIFY(!node->disconnectServer());
        QCOMPARE(spy.count(), 0);
        QzenDiscoverySetting renamed = setting(QStringLiteral("Renamed"));
        // Replacing the setting also renames the node and signals it once; the model then shows
        // the new name without being told separately.
        node->setDiscoverySetting(renamed);
        QCOMPARE(node->name(), QStringLiteral("Renamed"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(model.data(model.nodeIndex(node)).toString(), QString("Renamed"));
        // Not connected: no change of user.
        QVERIFY(!node->changeUser(renamed));
    }

    void builtInTypeName_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "OpcUaType_Null";
        QTest::newRow("12") << 12 << "OpcUaType_String";
        // The last number that has a name; 26 and -1 lie just outside the range on either side.
        QTest::newRow("25") << 25 << "OpcUaType_DiagnosticInfo";
        QTest::newRow("26") << 26 << "Invalid DataType";
        QTest::newRow("-1") << -1 << "Invalid DataType";
    }

    void builtInTypeName()
    {
        QFETCH(int, id);
        QFETCH(QString, name);
        QCOMPARE(m_app.builtInTypeName(id), name);
    }

    void dateTimes_data()
    {
        // Ticks are steps of 100 nanoseconds since the start of 1601 in UTC.
        QTest::addColumn<qint64>("ticks");
        QTest::addColumn<QDateTime>("utc");
        QTest::newRow("epoch") << qint64(0) << QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
        // A day is 86400 s times 10,000,000 ticks = 864,000,000,000, and a millisecond is 10,000
        // ticks.
        QTest::newRow("one day and a millisecond")
            << qint64(864000000000LL + 10000) << QDateTime(QDate(1601, 1, 2), QTime(0, 0, 0, 1), Qt::UTC);
        QTest::newRow("unix epoch") << qint64(116444736000000000LL) << QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC);
    }

    void dateTimes()
    {
        QFETCH(qint64, ticks);
        QFETCH(QDateTime, utc);
        // The result is in local time, so it is turned back to UTC before comparing. That keeps
        // the test independent of the time zone it runs in.
        const QDateTime local = m_app.toQDateTime(UaDateTime(ticks));
        QCOMPARE(local.timeSpec(), Qt::LocalTime);
        QCOMPARE(local.toUTC(), utc);
        UaDateTime back;
        // Handed over as local time on purpose: the conversion has to go back to UTC itself, or
        // the ticks would be off by the zone's offset.
        m_app.toUaDateTime(utc.toLocalTime(), back);
        QCOMPARE(back.asInt64(), ticks);
        // Sub-millisecond ticks are lost.
        QCOMPARE(m_app.toQDateTime(UaDateTime(ticks + 9999)).toUTC(), utc);
    }

    // A date past what 64 bits of ticks hold takes the nearest end instead of wrapping round.
    void datesPastTheTickRangeTakeTheNearestEnd_data()
    {
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<qint64>("ticks");
        QTest::newRow("year 50000") << QDateTime(QDate(50000, 1, 1), QTime(0, 0), Qt::UTC)
                                    << std::numeric_limits<qint64>::max();
        // The largest tick value falls on this very day, at about 02:48 UTC. The late time is
        // therefore already past the end, which a check of the date alone would miss.
        QTest::newRow("last day of the range, late") << QDateTime(QDate(30828, 9, 14), QTime(23, 59, 59, 999), Qt::UTC)
                                                     << std::numeric_limits<qint64>::max();
        QTest::newRow("year -50000") << QDateTime(QDate(-50000, 1, 1), QTime(0, 0), Qt::UTC)
                                     << std::numeric_limits<qint64>::min();
    }
    void datesPastTheTickRangeTakeTheNearestEnd()
    {
        QFETCH(QDateTime, utc);
        QFETCH(qint64, ticks);
        UaDateTime result;
        // Takes the date in UTC here, where the test above passed local time; both have to work.
        m_app.toUaDateTime(utc, result);
        QCOMPARE(result.asInt64(), ticks);
    }

    void unknownServer()
    {
        // No server with this id was ever added, so each query has to answer with its own
        // "nothing" value instead of failing.
        QCOMPARE(m_app.session(12345), nullptr);
        QCOMPARE(m_app.typeCacheInterface(12345), nullptr);
        // -1 and not 0, because 0 is a valid namespace index.
        QCOMPARE(m_app.namespaceIndex(12345, QStringLiteral("urn:x")), -1);
        QVERIFY(m_app.namespaceTable(12345).isEmpty());
        QCOMPARE(m_app.serverName(12345), QStringLiteral("Unknown Server"));
        QCOMPARE(m_app.nodeDisplayName(12345, UaNodeId(85, 0), false), QStringLiteral("Unknown Server"));
    }
};

// The test class is declared in a source file and uses Q_OBJECT, so its moc output has to be
// included here, after the class.
KESTROVA_GUI_TEST_MAIN(ProjectModelTest)
#include "projectmodel_test.moc"
