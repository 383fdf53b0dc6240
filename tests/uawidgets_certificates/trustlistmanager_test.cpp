// The trust list manager against the test server's TrustList and ServerConfiguration objects
// (server_objects.js, open access): the default application group's trust list starts with the
// files of the server's PKI folder, GetRejectedList returns <pki>/rejected.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include <memory>

#include <uabase/uastacksetup.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uasession.h>
#include <uaclient/uatrustlistobject.h>
#include <uawidgets/qzentracecbinterface.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzencertificatemodel.h>

#include "guitest.h"
#include "scriptedquestions.h"
#include "testserver.h"
#include "testpaths.h"

using namespace UaClientSdk;
using kestrova::test::ScriptedQuestions;

namespace {

// Keeps each report as one string, the kind first and then the text, so a failure reads like "2
// AddCertificate returned error ...". Tests compare the whole list: an empty one means the manager
// reported nothing, and its size shows how many reports came.
struct Trace : QzenTraceCBInterface
{
    void trace(int kind, const QString& text) override { lines << QString("%1 %2").arg(kind).arg(text); }
    QStringList lines;
};

// Receives the files handed to the desktop's viewer.
class Viewer : public QObject
{
    Q_OBJECT
public:
    // In the order of the calls, so the test can match each entry to the slot that caused it.
    QList<QUrl> urls;
public slots:
    // Found by name: QDesktopServices::setUrlHandler gets the string "open" and invokes it through
    // the meta-object. It has to stay a slot that takes one QUrl, and renaming it here alone
    // breaks the hand-over only at run time.
    void open(const QUrl& url) { urls << url; }
};

// A file that cannot be opened gives an empty array and no test failure here; the comparison at
// the caller has to notice it.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// SHA-1 over the DER bytes as 40 upper-case hex digits. This is the form the certificate model
// returns for column 0 under Qt::UserRole + 2. The tests compare the two as plain strings, so the
// upper case matters.
QString thumbprint(const QByteArray& der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().toUpper());
}

} // namespace

// One server and one session serve all tests, while each test makes its own manager. Qt Test runs
// the private slots in the order declared, and several tests compare against the exact rows of the
// start. A test that changes the server's trust list therefore has to put it back before it ends.
class TrustListManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void unboundManagerDoesNothing();
    void readsTheFourListsAndTheRejectedCertificates();
    void contextMenusFollowTheRowAndTheList();
    void trustingARejectedCertificateAddsItToTheTrustedList();
    void addFromFileThenRemoveByThumbprint();
    void aChangeAskedAgainWhileItRunsIsSentOnce();
    void listsClearedWhileAReadRunsStayEmpty();
    void serverErrorsGoToTheTraceCallback();
    void withoutServerConfigurationNoRejectedRowsAndNoTrust();
    void openWritesPrivateCopiesRemovedWithTheManager();
    void aFailedRejectedListStillShowsTheTrustList();
    void aReloadThatTimesOutKeepsTheRows();
    void waitsWhileACallHangsAreBounded();

private:
    QTreeView* view(QzenTrustListManager& manager, const char* name);
    // Selects the first row of the view whose column shows the text; false when none does.
    bool selectRow(QTreeView* view, int column, const QString& text, int role = Qt::DisplayRole);
    // Gives the texts sorted, whatever order the view shows them in.
    QStringList column(QTreeView* view, int column, int role = Qt::DisplayRole);
    void bind(QzenTrustListManager& manager, bool withServerConfiguration);
    // Returns false when the manager is still busy after the time limit, so callers wrap it in
    // QVERIFY.
    static bool idle(QzenTrustListManager& manager);
    // The server's log of the requests it received (false when the read fails).
    bool readRequestLog(QStringList& entries);

    // Holds the certificates, the PKI folders and the client store. Declared before the server and
    // the session, so it is destroyed after them and the folder outlasts the process that uses it.
    QTemporaryDir m_dir;
    QString m_certs;
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaSession> m_session;
};

// Builds the state every test starts from: generated certificates, a PKI folder filled with some
// of them, a server on that folder, one refused connection that leaves a rejected certificate, and
// last the session the managers use. The steps depend on each other in this order.
void TrustListManagerTest::initTestCase()
{
    // The test's own sessions and server setup.
    kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
    QVERIFY(m_dir.isValid());
    QCOMPARE(UaStackSetup::initialize(), 0);
    m_certs = m_dir.path() + "/certs";
    const QString script = QString::fromStdString(KESTROVA_SOURCE_DIR) + "/tests/uawidgets_certificates/make_trustlist_certs.sh";
    // The script has to end with 0, otherwise no later copy would find its source. The single
    // quotes keep paths with spaces in one argument.
    QCOMPARE(std::system(QString("bash '%1' '%2'").arg(script, m_certs).toUtf8().constData()), 0);

    // The folders have to exist before the copies below, because QFile::copy does not create
    // missing directories.
    const QString pki = m_dir.path() + "/pki";
    for (const char* sub : {"/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl", "/rejected"})
    {
        QVERIFY(QDir().mkpath(pki + sub));
    }
    // These five files fix the rows the tests expect: two trusted certificates, one trusted CRL,
    // one issuer certificate and one issuer CRL. Adding a file here changes the expected lists in
    // many tests.
    QVERIFY(QFile::copy(m_certs + "/TrustedCA.der", pki + "/trusted/certs/TrustedCA.der"));
    QVERIFY(QFile::copy(m_certs + "/TrustedClient.der", pki + "/trusted/certs/TrustedClient.der"));
    QVERIFY(QFile::copy(m_certs + "/TrustedCA.crl", pki + "/trusted/crl/TrustedCA.crl"));
    QVERIFY(QFile::copy(m_certs + "/IssuerCA.der", pki + "/issuers/certs/IssuerCA.der"));
    QVERIFY(QFile::copy(m_certs + "/IssuerCA.crl", pki + "/issuers/crl/IssuerCA.crl"));
    const std::string serverDir = std::string(KESTROVA_SOURCE_DIR) + "/tests/server/";
    std::string error;
    m_server = kestrova::test::TestServer::start({"--pki", pki.toStdString(), "--reject-unknown-certificates",
                                                  "--extension", serverDir + "server_objects.js", "--extension-arg",
                                                  "config-access=open", "--inspect"},
                                                 &error);
    QVERIFY2(m_server, error.c_str());

    // A client with an unknown certificate is refused; the server keeps its certificate as rejected.
    UaDiscovery discovery;
    UaEndpointDescriptions endpoints;
    QVERIFY(discovery.getEndpoints(m_server->endpointUrl().c_str(), endpoints).isGood());
    UaByteString serverCertificate;
    // Takes the certificate from an endpoint with SignAndEncrypt, the mode the refused client uses
    // below. With several such endpoints the last one wins; with none the string stays empty and
    // the length check that follows fails.
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); ++i)
    {
        if (endpoints[i].SecurityMode == OpcUa_MessageSecurityMode_SignAndEncrypt)
        {
            serverCertificate = UaByteString(endpoints[i].ServerCertificate);
        }
    }
    QVERIFY(serverCertificate.length() > 0);
    // The client's store is a fresh, empty folder, so the server's certificate does not validate
    // there. Returning true for that one step lets the connection go on until the server sees the
    // client's certificate; errors of any other step still end the attempt.
    struct AcceptServer : UaSessionCallback
    {
        void connectionStatusChanged(OpcUa_UInt32, UaClient::ServerStatus) override {}
        bool connectError(OpcUa_UInt32, UaClient::ConnectServiceType type, const UaStatus&, bool) override
        {
            return type == UaClient::CertificateValidation;
        }
    } accept;
    const QString store = m_dir.path() + "/client";
    QVERIFY(QDir().mkpath(store));
    SessionSecurityInfo refused;
    refused.setupOpenSslCertificateStore(store.toUtf8().constData(), store.toUtf8().constData(), "", "");
    QVERIFY(refused
                .readClientCertificateFiles((m_certs + "/RejectedClient.der").toUtf8().constData(),
                                            (m_certs + "/RejectedClient.key").toUtf8().constData(), UaString())
                .isGood());
    refused.SecurityPolicy = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    refused.MessageSecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    refused.ServerCertificate = serverCertificate;
    SessionConnectInfo refusedInfo;
    refusedInfo.ApplicationUri = "urn:kestrova:RejectedClient";
    refusedInfo.ConnectTimeout = 20000;
    UaSession refusedSession;
    // The connect has to fail. Were it accepted, the server would have no reason to put the
    // certificate into its rejected folder.
    QVERIFY(refusedSession.connect(m_server->endpointUrl().c_str(), refusedInfo, refused, &accept).isBad());
    // The server writes the file in its own process and its own time, so the folder is polled for
    // up to 30 seconds instead of being looked at once.
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(pki + "/rejected").entryList(QDir::Files).isEmpty(), 30000);

    m_session.reset(new UaSession());
    SessionConnectInfo info;
    info.ApplicationUri = "urn:kestrova:trustlisttest";
    info.ConnectTimeout = 20000;
    info.InternalServiceCallTimeout = 20000;
    SessionSecurityInfo security;
    // The session for all tests connects with default security settings, so it needs no client
    // certificate and adds nothing to the rejected folder.
    QVERIFY(m_session->connect(m_server->endpointUrl().c_str(), info, security, nullptr).isGood());
}

// Runs even when initTestCase stopped halfway, which is why the session is checked for null. The
// session disconnects and goes first, while the server is still there to answer it.
void TrustListManagerTest::cleanupTestCase()
{
    // The test's own sessions and server setup.
    kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
    if (m_session)
    {
        ServiceSettings settings;
        m_session->disconnect(settings, OpcUa_True);
    }
    m_session.reset();
    m_server.reset();
}

// Finds a view by its object name and ends the whole run when there is none. QVERIFY is no option
// here, since it returns without a value and this method has to return a pointer; the callers use
// the result unchecked.
QTreeView* TrustListManagerTest::view(QzenTrustListManager& manager, const char* name)
{
    QTreeView* found = manager.findChild<QTreeView*>(name);
    if (!found)
    {
        qFatal("no view %s", name);
    }
    return found;
}

// Sorting makes the result independent of the view's sort order, so the expected lists have to be
// written sorted as well: RejectedClient, TrustedCA, TrustedClient, with the capital A before the
// small l. Duplicates stay, so a row listed twice shows up in the comparison.
QStringList TrustListManagerTest::column(QTreeView* view, int column, int role)
{
    QStringList texts;
    for (int row = 0; row < view->model()->rowCount(); ++row)
    {
        texts << view->model()->index(row, column).data(role).toString();
    }
    texts.sort();
    return texts;
}

// The text is looked up in the given column, but the current index is set in column 1 of that row.
// The first match wins, and the current row stays as it was when nothing matches. The delete,
// trust and open slots then act on this current row.
bool TrustListManagerTest::selectRow(QTreeView* view, int column, const QString& text, int role)
{
    for (int row = 0; row < view->model()->rowCount(); ++row)
    {
        if (view->model()->index(row, column).data(role).toString() == text)
        {
            view->setCurrentIndex(view->model()->index(row, 1));
            return true;
        }
    }
    return false;
}

// Binds and waits for the first read to finish. A failing QVERIFY in here only leaves this helper:
// the test is marked as failed, but the caller goes on. Tests that need to act while the read
// still runs call setTrustList themselves.
void TrustListManagerTest::bind(QzenTrustListManager& manager, bool withServerConfiguration)
{
    // The default application group's trust list.
    manager.setTrustList(m_session.get(), UaNodeId(12642, 0), withServerConfiguration);
    QVERIFY(idle(manager));
}

// The manager's server calls run on its worker: waits until their results are shown.
bool TrustListManagerTest::idle(QzenTrustListManager& manager)
{
    // qWaitFor keeps processing events, which the GUI thread needs to take in the worker's
    // results; a plain sleep would block them. It returns at once when the manager is already idle
    // and false after 30 seconds.
    return QTest::qWaitFor([&manager] { return !manager.isBusy(); }, 30000);
}

void TrustListManagerTest::unboundManagerDoesNothing()
{
    ScriptedQuestions questions;
    QzenTrustListManager manager;
    QCOMPARE(manager.objectName(), QString("QzenTrustListManager"));
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    // Sent straight to the view, so the key arrives before the next line and needs neither a
    // visible window nor the focus.
    QVERIFY(QCoreApplication::sendEvent(trusted, &f5));
    manager.sltAddTrusted();
    QVERIFY(idle(manager));
    manager.sltTrustCertificate();
    QVERIFY(idle(manager));
    // Without a trust list the add slot returns before it asks for a file, so no question was put
    // at all.
    QCOMPARE(questions.asked().size(), 0);
    for (const char* name : {"treeView_trustedCerts", "treeView_trustedCRLs", "treeView_issuerCerts",
                             "treeView_issuerCRLs"})
    {
        QCOMPARE(view(manager, name)->model()->rowCount(), 0);
    }
    // The revocation lists sort by the model's sort role: their numbers by value, of any size.
    for (const char* name : {"treeView_trustedCRLs", "treeView_issuerCRLs"})
    {
        auto* proxy = qobject_cast<QSortFilterProxyModel*>(view(manager, name)->model());
        QVERIFY(proxy);
        // Sorted by their text, the numbers 9 and 10 would come out as 10, 9. The check on the
        // proxy's sort role catches a fall-back to the display text.
        QCOMPARE(proxy->sortRole(), int(QzenCRLModel::SortRole));
    }
}

void TrustListManagerTest::readsTheFourListsAndTheRejectedCertificates()
{
    QzenTrustListManager manager;
    QList<std::shared_ptr<QAbstractItemModelTester>> testers;
    for (const char* name : {"treeView_trustedCerts", "treeView_trustedCRLs", "treeView_issuerCerts",
                             "treeView_issuerCRLs"})
    {
        // Attached before the lists are bound, so the testers watch the models while they are
        // filled and filled again, and not just their final state.
        testers << std::make_shared<QAbstractItemModelTester>(view(manager, name)->model());
    }
    bind(manager, true);
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    // The two trusted files of the PKI folder and the one certificate the server refused share
    // this view; column 0 tells them apart.
    QCOMPARE(column(trusted, 1), (QStringList{"RejectedClient", "TrustedCA", "TrustedClient"}));
    QVERIFY(selectRow(trusted, 1, "RejectedClient"));
    const QModelIndex rejected = trusted->currentIndex();
    QCOMPARE(trusted->model()->index(rejected.row(), 0).data().toString(), QString("Untrusted"));
    // Qt::UserRole in column 0 is the state as a number: 0 for a rejected row, 1 for a trusted
    // one. Later tests pick rows by it, because the name and the thumbprint can be the same in
    // both.
    QCOMPARE(trusted->model()->index(rejected.row(), 0).data(Qt::UserRole).toInt(), 0);
    QCOMPARE(trusted->model()->index(rejected.row(), 0).data(Qt::UserRole + 2).toString(),
             thumbprint(readBytes(m_certs + "/RejectedClient.der")));
    QVERIFY(selectRow(trusted, 1, "TrustedClient"));
    QCOMPARE(trusted->model()->index(trusted->currentIndex().row(), 0).data().toString(), QString("Trusted"));
    QVERIFY(trusted->isColumnHidden(12));
    // Dates with the whole year (the delegate is tested with the store widget's views).
    QVERIFY(qobject_cast<QzenCertificateDateDelegate*>(trusted->itemDelegate()));

    QTreeView* issuers = view(manager, "treeView_issuerCerts");
    QCOMPARE(column(issuers, 1), QStringList{"IssuerCA"});
    QCOMPARE(column(issuers, 0), QStringList{"Known Issuer"});
    QCOMPARE(view(manager, "treeView_trustedCRLs")->model()->rowCount(), 1);
    // Column 8 carries the whole encoded CRL under Qt::UserRole. Comparing it with the file shows
    // that the bytes came through the server and the model unchanged.
    QCOMPARE(view(manager, "treeView_trustedCRLs")->model()->index(0, 8).data(Qt::UserRole).toByteArray(),
             readBytes(m_certs + "/TrustedCA.crl"));
    QCOMPARE(view(manager, "treeView_issuerCRLs")->model()->index(0, 8).data(Qt::UserRole).toByteArray(),
             readBytes(m_certs + "/IssuerCA.crl"));
    QCOMPARE(column(view(manager, "treeView_issuerCRLs"), 3), QStringList{"Kestrova"});
    // Read again (F5, or the reload after a change) while the user is at a row: it stays current.
    QVERIFY(selectRow(trusted, 1, "TrustedClient"));
    QTreeView* trustedCrls = view(manager, "treeView_trustedCRLs");
    trustedCrls->setCurrentIndex(trustedCrls->model()->index(0, 1));
    manager.sltReload();
    QVERIFY(idle(manager));
    // The row is looked up again through the current index, since the reload may have moved it to
    // another number. The check after it is separate because a view can have a current row that is
    // not selected.
    QCOMPARE(trusted->model()->index(trusted->currentIndex().row(), 1).data().toString(), QString("TrustedClient"));
    QVERIFY(trusted->selectionModel()->isRowSelected(trusted->currentIndex().row(), QModelIndex()));
    QVERIFY(trustedCrls->currentIndex().isValid());
    // Every column shown is as wide as what it holds once the lists are read.
    for (const char* name : {"treeView_trustedCerts", "treeView_trustedCRLs", "treeView_issuerCerts",
                             "treeView_issuerCRLs"})
    {
        QTreeView* tree = view(manager, name);
        QAbstractItemView* shown = tree; // sizeHintForColumn is public here
        // The last column is left out: a tree view stretches it by default, so its width follows
        // the view and not its content.
        for (int c = 0; c < shown->model()->columnCount() - 1; ++c)
        {
            QVERIFY2(tree->columnWidth(c) >= shown->sizeHintForColumn(c),
                     qPrintable(QString("%1 column %2: %3 < %4").arg(name).arg(c).arg(tree->columnWidth(c))
                                    .arg(shown->sizeHintForColumn(c))));
        }
    }
}

void TrustListManagerTest::contextMenusFollowTheRowAndTheList()
{
    QzenTrustListManager manager;
    // Gives the views enough height that the point near the lower edge, used below as the empty
    // area, lies under the last row.
    manager.resize(800, 600);
    bind(manager, true);
    // Turns the offered actions into their object names in menu order and marks the disabled ones,
    // so one comparison covers presence, order and state. A disabled delete reads
    // "actionDeleteTrusted(off)".
    auto names = [](const QList<QAction*>& actions) {
        QStringList list;
        for (QAction* action : actions)
        {
            list << action->objectName() + (action->isEnabled() ? "" : "(off)");
        }
        return list;
    };
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    const QPoint empty(5, trusted->viewport()->height() - 5);
    // The same point serves for both rows below. The position only decides whether the row entries
    // are offered; whether they are enabled follows the current row, which selectRow sets.
    const QPoint firstRow = trusted->visualRect(trusted->model()->index(0, 1)).center();

    // A rejected row: trusted, not deleted (no TrustList method removes it).
    QVERIFY(selectRow(trusted, 1, "RejectedClient"));
    QCOMPARE(names(manager.contextMenuActions(trusted, firstRow)),
             (QStringList{"actionTrust", "actionDeleteTrusted(off)", "actionOpenTrusted", "actionAddTrusted"}));
    QVERIFY(selectRow(trusted, 1, "TrustedClient"));
    QCOMPARE(names(manager.contextMenuActions(trusted, firstRow)),
             (QStringList{"actionTrust(off)", "actionDeleteTrusted", "actionOpenTrusted", "actionAddTrusted"}));
    // TrustedClient is still the current row here, yet a click below the rows offers only the
    // entry that needs no row.
    QCOMPARE(names(manager.contextMenuActions(trusted, empty)), QStringList{"actionAddTrusted"});

    QTreeView* issuers = view(manager, "treeView_issuerCerts");
    issuers->setCurrentIndex(issuers->model()->index(0, 1));
    QCOMPARE(names(manager.contextMenuActions(issuers, empty)), QStringList{"actionAddIssuer"});
    QCOMPARE(names(manager.contextMenuActions(issuers, issuers->visualRect(issuers->model()->index(0, 1)).center())),
             (QStringList{"actionDeleteIssuer", "actionOpenIssuer", "actionAddIssuer"}));

    QTreeView* crls = view(manager, "treeView_issuerCRLs");
    // A CRL list has no entry for adding, so nothing is left to offer on its empty area.
    QCOMPARE(names(manager.contextMenuActions(crls, empty)), QStringList());
    QCOMPARE(names(manager.contextMenuActions(crls, crls->visualRect(crls->model()->index(0, 1)).center())),
             (QStringList{"actionDeleteIssuerCRL(off)", "actionOpenIssuerCRL"}));
    // Nothing can delete a CRL of a server's trust list: the entry is off, not an entry that does nothing.
    QTreeView* trustedCrls = view(manager, "treeView_trustedCRLs");
    QCOMPARE(names(manager.contextMenuActions(trustedCrls, trustedCrls->visualRect(trustedCrls->model()->index(0, 1)).center())),
             (QStringList{"actionDeleteTrustedCRL(off)", "actionOpenTrustedCRL"}));
}

void TrustListManagerTest::trustingARejectedCertificateAddsItToTheTrustedList()
{
    QzenTrustListManager manager;
    bind(manager, true);
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    QAbstractItemModelTester tester(trusted->model());
    // Identifies the certificate from here on. Once it is trusted, two rows bear the name
    // RejectedClient, and a search by name could hit either.
    const QString rejected = thumbprint(readBytes(m_certs + "/RejectedClient.der"));
    QVERIFY(selectRow(trusted, 1, "RejectedClient"));
    manager.sltTrustCertificate();
    QVERIFY(idle(manager));
    // Listed as trusted now; the server still reports it among the rejected ones as well.
    QStringList states;
    for (int row = 0; row < trusted->model()->rowCount(); ++row)
    {
        if (trusted->model()->index(row, 0).data(Qt::UserRole + 2).toString() == rejected)
        {
            states << trusted->model()->index(row, 0).data().toString();
        }
    }
    states.sort();
    // Two rows with the same thumbprint, one per state. Only "Trusted" would mean the rejected row
    // was dropped, only "Untrusted" that the certificate was not added.
    QCOMPARE(states, (QStringList{"Trusted", "Untrusted"}));

    // The rejected row is the server's record of a refused connection: no TrustList method removes it,
    // and RemoveCertificate with its thumbprint would remove the trusted copy the user did not pick.
    auto selectRejected = [&] {
        for (int row = 0; row < trusted->model()->rowCount(); ++row)
        {
            const QModelIndex first = trusted->model()->index(row, 0);
            if (first.data(Qt::UserRole + 2).toString() == rejected && first.data(Qt::UserRole).toInt() == 0)
            {
                trusted->setCurrentIndex(trusted->model()->index(row, 1));
            }
        }
    };
    selectRejected();
    const QPoint at = trusted->visualRect(trusted->currentIndex()).center();
    QStringList offered;
    for (QAction* action : manager.contextMenuActions(trusted, at))
    {
        offered << action->objectName() + (action->isEnabled() ? "" : "(off)");
    }
    QCOMPARE(offered, (QStringList{"actionTrust", "actionDeleteTrusted(off)", "actionOpenTrusted", "actionAddTrusted"}));
    // Calls the slot directly, past the disabled menu entry, and the Delete key below is another
    // way to it. Both have to leave the rejected row and its trusted copy alone, which the states
    // collected afterwards show.
    manager.sltDeleteCertificateTrusted();
    QVERIFY(idle(manager));
    selectRejected();
    trusted->window()->activateWindow();
    QTest::keyClick(trusted, Qt::Key_Delete);
    QVERIFY(idle(manager));
    states.clear();
    for (int row = 0; row < trusted->model()->rowCount(); ++row)
    {
        if (trusted->model()->index(row, 0).data(Qt::UserRole + 2).toString() == rejected)
        {
            states << trusted->model()->index(row, 0).data().toString();
        }
    }
    states.sort();
    QCOMPARE(states, (QStringList{"Trusted", "Untrusted"}));

    // Back to the start for the other tests.
    for (int row = 0; row < trusted->model()->rowCount(); ++row)
    {
        // Now the trusted copy is wanted, so state 1 has to match along with the thumbprint.
        // Deleting it brings the server back to the two trusted certificates it started with.
        if (trusted->model()->index(row, 0).data(Qt::UserRole + 2).toString() == rejected &&
            trusted->model()->index(row, 0).data(Qt::UserRole).toInt() == 1)
        {
            trusted->setCurrentIndex(trusted->model()->index(row, 1));
        }
    }
    manager.sltDeleteCertificateTrusted();
    QVERIFY(idle(manager));
    QCOMPARE(column(trusted, 1), (QStringList{"RejectedClient", "TrustedCA", "TrustedClient"}));
}

void TrustListManagerTest::addFromFileThenRemoveByThumbprint()
{
    ScriptedQuestions questions;
    QzenTrustListManager manager;
    Trace trace;
    manager.setTraceCallback(&trace);
    bind(manager, true);
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    QTreeView* issuers = view(manager, "treeView_issuerCerts");
    QAbstractItemModelTester trustedTester(trusted->model());
    QAbstractItemModelTester issuerTester(issuers->model());

    // The same steps run for both lists; the flag chooses the matching add and delete slots, and
    // the view is where the result has to appear.
    const struct
    {
        bool trustedList;
        QTreeView* view;
    } cases[] = {{true, trusted}, {false, issuers}};
    for (const auto& c : cases)
    {
        const int before = c.view->model()->rowCount();
        // The answer has to be queued before the slot runs, since the slot asks for the file while
        // it is being called.
        questions.answerFiles(QzenQuestions::OpenFile, {m_certs + "/ExtraClient.der"}, "Select Certificate");
        c.trustedList ? manager.sltAddTrusted() : manager.sltAddIssuer();
        QVERIFY(idle(manager));
        QCOMPARE(c.view->model()->rowCount(), before + 1);
        const QString added = thumbprint(readBytes(m_certs + "/ExtraClient.der"));
        // Besides finding the new row this makes it the current one, and that is the row the
        // delete slot below acts on.
        QVERIFY(selectRow(c.view, 0, added, Qt::UserRole + 2));
        QCOMPARE(c.view->model()->index(c.view->currentIndex().row(), 1).data().toString(), QString("ExtraClient"));

        // Removed by its thumbprint, without a question.
        c.trustedList ? manager.sltDeleteCertificateTrusted() : manager.sltDeleteCertificateIssuer();
        QVERIFY(idle(manager));
        // Back to the count of the start: the trusted list goes from 3 rows to 4 and back to 3,
        // the issuer list from 1 to 2 and back to 1.
        QCOMPARE(c.view->model()->rowCount(), before);
        QVERIFY(!selectRow(c.view, 0, added, Qt::UserRole + 2));
    }
    QCOMPARE(questions.pending(), 0);
    // Two questions in all, one file choice for each of the two lists. A question before a removal
    // would raise the number.
    QCOMPARE(questions.asked().size(), 2);
    QCOMPARE(trace.lines, QStringList());
}

// Delete pressed again on the same row before the server answered the first: one call, no false
// error for the second.
void TrustListManagerTest::aChangeAskedAgainWhileItRunsIsSentOnce()
{
    ScriptedQuestions questions;
    QzenTrustListManager manager;
    Trace trace;
    manager.setTraceCallback(&trace);
    bind(manager, true);
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    const QString added = thumbprint(readBytes(m_certs + "/ExtraClient.der"));

    questions.answerFiles(QzenQuestions::OpenFile, {m_certs + "/ExtraClient.der"}, "Select Certificate");
    manager.sltAddTrusted();
    QVERIFY(idle(manager));
    QVERIFY(selectRow(trusted, 0, added, Qt::UserRole + 2));
    manager.sltDeleteCertificateTrusted();
    // No events are processed between the two calls, so the second one meets the first still
    // running. Sent to the server as well, it would name a thumbprint that is already gone, and
    // the error would appear in the trace checked below.
    manager.sltDeleteCertificateTrusted();
    QVERIFY(idle(manager));
    QVERIFY(!selectRow(trusted, 0, added, Qt::UserRole + 2));
    QCOMPARE(trace.lines, QStringList());
    QCOMPARE(questions.pending(), 0);
}

// The selection moved on (clearLists) while the last trust list was still being read: its answer
// no longer fills the lists.
void TrustListManagerTest::listsClearedWhileAReadRunsStayEmpty()
{
    QzenTrustListManager manager;
    Trace trace;
    manager.setTraceCallback(&trace);
    // Not done through bind, which would wait for the read to finish; here clearLists has to come
    // while it runs.
    manager.setTrustList(m_session.get(), UaNodeId(12642, 0), true);
    manager.clearLists();
    // Waits until the read that was started has ended. Only then do empty lists prove that its
    // answer was dropped and not merely late.
    QVERIFY(idle(manager));
    for (const char* name : {"treeView_trustedCerts", "treeView_trustedCRLs", "treeView_issuerCerts",
                             "treeView_issuerCRLs"})
    {
        QCOMPARE(view(manager, name)->model()->rowCount(), 0);
    }
    QCOMPARE(trace.lines, QStringList());
    // A reload afterwards reads them again.
    manager.sltReload();
    QVERIFY(idle(manager));
    QVERIFY(view(manager, "treeView_trustedCerts")->model()->rowCount() > 0);
}

// Provokes three failures one after the other: a file the server refuses, a file that cannot be
// read, and a removal of a certificate the server no longer has. Each has to give exactly one
// trace line, in this order, and leave the rows as they were.
void TrustListManagerTest::serverErrorsGoToTheTraceCallback()
{
    ScriptedQuestions questions;
    QzenTrustListManager manager;
    Trace trace;
    manager.setTraceCallback(&trace);
    bind(manager, true);
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    const QStringList before = column(trusted, 1);

    // Bytes that are no certificate go to the server unchanged; it refuses them.
    const QString garbage = m_dir.path() + "/garbage.der";
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a certificate");
    // Closing writes out the buffered bytes, so the manager reads the full content and not an
    // empty file.
    file.close();
    questions.answerFiles(QzenQuestions::OpenFile, {garbage});
    manager.sltAddTrusted();
    QVERIFY(idle(manager));
    // A file that cannot be read sends nothing.
    const QString missing = m_dir.path() + "/missing.der";
    questions.answerFiles(QzenQuestions::OpenFile, {missing});
    manager.sltAddTrusted();
    QVERIFY(idle(manager));
    // A row the server no longer holds (removed by another client): its thumbprint is unknown.
    QVERIFY(selectRow(trusted, 1, "TrustedClient"));
    // Read from the row while it is still there; the removal behind the manager's back needs the
    // same thumbprint the manager will send.
    const QString stale = trusted->model()->index(trusted->currentIndex().row(), 0).data(Qt::UserRole + 2).toString();
    {
        // Plays the other client with a direct call on the same session. The guard ends with this
        // block, so the manager's own removal after it runs without it.
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        UaTrustListObject other(m_session.get());
        ServiceSettings settings;
        QVERIFY(other.removeCertificate(settings, UaNodeId(12642, 0), UaString(stale.toUtf8().constData()), OpcUa_True)
                    .isGood());
    }
    manager.sltDeleteCertificateTrusted();
    QVERIFY(idle(manager));
    {
        kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
        UaTrustListObject other(m_session.get());
        ServiceSettings settings;
        // Puts TrustedClient back on the server, because the tests that follow expect it in the
        // list.
        const QByteArray der = readBytes(m_certs + "/TrustedClient.der");
        QVERIFY(other.addCertificate(settings, UaNodeId(12642, 0),
                                     UaByteString(der.size(), (const OpcUa_Byte*)der.constData()), OpcUa_True)
                    .isGood());
    }

    QCOMPARE(trace.lines.size(), 3);
    QVERIFY2(trace.lines[0].startsWith("2 AddCertificate returned error BadCertificateInvalid"), qPrintable(trace.lines[0]));
    QCOMPARE(trace.lines[1], QString("2 Could not load certificate from file '%1'").arg(missing));
    QVERIFY2(trace.lines[2].startsWith("2 RemoveCertificate returned error BadInvalidArgument"), qPrintable(trace.lines[2]));
    // The rows equal those from before the failures. The failed removal did not read the lists
    // again: at that moment the server lacked TrustedClient, and a new read would have shown two
    // rows instead of three.
    QCOMPARE(column(trusted, 1), before);
}

void TrustListManagerTest::withoutServerConfigurationNoRejectedRowsAndNoTrust()
{
    QzenTrustListManager manager;
    bind(manager, false);
    QTreeView* trusted = view(manager, "treeView_trustedCerts");
    QCOMPARE(column(trusted, 1), (QStringList{"TrustedCA", "TrustedClient"}));
    QAction* trust = manager.findChild<QAction*>("actionTrust");
    QVERIFY(trust && !trust->isEnabled());
    // Binding again with it replaces the objects and shows the rejected certificate.
    bind(manager, true);
    QCOMPARE(column(trusted, 1), (QStringList{"RejectedClient", "TrustedCA", "TrustedClient"}));
    QVERIFY(trust->isEnabled());
}

// GetRejectedList fails (a server that lacks it): the trust list read before it is shown, the
// failure goes to the trace.
void TrustListManagerTest::aFailedRejectedListStillShowsTheTrustList()
{
    // A PKI folder and a server of its own, because the shared server has to keep offering its
    // rejected list to the other tests.
    const QString pki = m_dir.path() + "/pki-norejected";
    for (const char* sub : {"/trusted/certs", "/trusted/crl", "/issuers/certs", "/issuers/crl", "/rejected"})
    {
        QVERIFY(QDir().mkpath(pki + sub));
    }
    QVERIFY(QFile::copy(m_certs + "/TrustedCA.der", pki + "/trusted/certs/TrustedCA.der"));
    QVERIFY(QFile::copy(m_certs + "/TrustedClient.der", pki + "/trusted/certs/TrustedClient.der"));
    // There is a rejected certificate that could be shown. Its absence from the view below then
    // comes from the failed call and not from an empty folder.
    QVERIFY(QFile::copy(m_certs + "/RejectedClient.der", pki + "/rejected/RejectedClient.der"));
    const std::string serverDir = std::string(KESTROVA_SOURCE_DIR) + "/tests/server/";
    std::string error;
    std::unique_ptr<kestrova::test::TestServer> server = kestrova::test::TestServer::start(
        {"--pki", pki.toStdString(), "--extension", serverDir + "server_objects.js", "--extension-arg",
         "config-access=open", "--extension-arg", "rejected-list=none"},
        &error);
    QVERIFY2(server, error.c_str());
    UaSession session;
    {
        kestrova::test::ServiceCallsOnGuiThreadAllowed setup;
        SessionConnectInfo info;
        info.ApplicationUri = "urn:kestrova:trustlisttest";
        info.ConnectTimeout = 20000;
        info.InternalServiceCallTimeout = 20000;
        SessionSecurityInfo security;
        QVERIFY(session.connect(server->endpointUrl().c_str(), info, security, nullptr).isGood());
    }

    {
        // The manager lives in its own block, so it is gone before the session it was given
        // disconnects.
        QzenTrustListManager manager;
        Trace trace;
        manager.setTraceCallback(&trace);
        manager.setTrustList(&session, UaNodeId(12642, 0), true);
        QVERIFY(idle(manager));
        QCOMPARE(column(view(manager, "treeView_trustedCerts"), 1), (QStringList{"TrustedCA", "TrustedClient"}));
        // Just one line: reading the trust list itself succeeded and only the call for the
        // rejected list was reported.
        QCOMPARE(trace.lines.size(), 1);
        QVERIFY2(trace.lines[0].startsWith("2 GetRejectedList returned error BadNotImplemented"),
                 qPrintable(trace.lines[0]));
    }
    kestrova::test::ServiceCallsOnGuiThreadAllowed teardown;
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
}

void TrustListManagerTest::openWritesPrivateCopiesRemovedWithTheManager()
{
    Viewer viewer;
    // Takes over the file scheme, so opening a certificate ends in the Viewer object and starts no
    // program on the desktop.
    QDesktopServices::setUrlHandler("file", &viewer, "open");
    QStringList files;
    {
        QzenTrustListManager manager;
        bind(manager, true);
        QTreeView* trusted = view(manager, "treeView_trustedCerts");
        QVERIFY(selectRow(trusted, 1, "TrustedClient"));
        manager.sltOpenCertificateTrusted();
        // The same row is opened twice on purpose: each time has to write a new file, which the
        // comparison of the first two paths checks.
        manager.sltOpenCertificateTrusted();
        QTreeView* crls = view(manager, "treeView_issuerCRLs");
        crls->setCurrentIndex(crls->model()->index(0, 1));
        manager.sltOpenCRLIssuer();
        // Checked without waiting: the three slots write the file and hand over its address before
        // they return.
        QCOMPARE(viewer.urls.size(), 3);
        for (const QUrl& url : viewer.urls)
        {
            QVERIFY(url.isLocalFile());
            files << url.toLocalFile();
        }
        QVERIFY(files[0] != files[1]);
        QVERIFY(files[0].endsWith(".der") && files[2].endsWith(".crl"));
        QCOMPARE(readBytes(files[0]), readBytes(m_certs + "/TrustedClient.der"));
        QCOMPARE(readBytes(files[2]), readBytes(m_certs + "/IssuerCA.crl"));
        // Looks at the folder that holds the copy. Masked with read and write for others, its
        // permissions have to leave nothing, so other users can neither list the folder nor put
        // files into it.
        QCOMPARE(QFileInfo(QFileInfo(files[0]).path()).permissions() & (QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());
    }
    // The handler points to the local Viewer, so it is taken back while that object still exists.
    QDesktopServices::unsetUrlHandler("file");
    for (const QString& file : files)
    {
        QVERIFY2(!QFile::exists(file), qPrintable(file));
    }
}

// Reads the log through the shared session, so the read itself can show up in a later log and
// callers have to leave it out. The entries are replaced only after a good read; on failure the
// caller's list stays as it was.
bool TrustListManagerTest::readRequestLog(QStringList& entries)
{
    kestrova::test::ServiceCallsOnGuiThreadAllowed direct;
    ServiceSettings settings;
    UaReadValueIds ids;
    ids.allocate(1);
    UaNodeId::parseXmlText(UaString("ns=1;s=Inspect.RequestLog")).copyOut(&ids[0].NodeId);
    ids[0].AttributeId = 13; // Value
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // A good result of the call is not enough, since the status of the single value is reported
    // separately and can be bad on its own.
    if (!m_session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
        || values.length() != 1 || OpcUa_IsBad(values[0].StatusCode))
        return false;
    const UaVariant log(values[0].Value);
    entries.clear();
    for (OpcUa_Int32 i = 0; i < log.arrayElementCount(); ++i)
        entries.append(QString::fromUtf8(log.arrayElement(OpcUa_UInt32(i)).displayText().utf8Text()));
    return true;
}

// F5 on a server that does not answer: the rows read before stay (also while the read runs), the
// failure is told; a reload once the server answers again reads the lists as usual.
void TrustListManagerTest::aReloadThatTimesOutKeepsTheRows()
{
    QzenTrustListManager manager;
    Trace trace;
    manager.setTraceCallback(&trace);
    bind(manager, true);
    const char* const names[] = {"treeView_trustedCerts", "treeView_trustedCRLs", "treeView_issuerCerts",
                                 "treeView_issuerCRLs"};
    // One string for each view, such as "treeView_trustedCerts:
    // RejectedClient,TrustedCA,TrustedClient", so a single comparison covers all four lists and a
    // failure names the view.
    auto rows = [&] {
        QStringList all;
        for (const char* name : names)
        {
            all << QString::fromLatin1(name) + ": " + column(view(manager, name), 1).join(QLatin1Char(','));
        }
        return all;
    };
    const QStringList before = rows();
    QVERIFY(view(manager, "treeView_trustedCerts")->model()->rowCount() > 0);

    // Two seconds keep the hanging read well below the 30 seconds idle waits for, so the time-out
    // is what ends it.
    manager.setCallTimeout(2000);
    m_server->pause();
    QKeyEvent f5(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
    QVERIFY(QCoreApplication::sendEvent(view(manager, "treeView_trustedCerts"), &f5));
    // Taken right after the key event with no event loop in between, so the read is still under
    // way. Rows cleared at the start of a reload would be missing here.
    const QStringList whileRead = rows();
    QVERIFY(idle(manager));
    // Comes before the comparisons, because a failing one leaves the test at once and the shared
    // server would stay paused for the tests that follow.
    m_server->resume();
    QCOMPARE(whileRead, before);
    QCOMPARE(rows(), before);
    QCOMPARE(trace.lines.size(), 1);
    QVERIFY2(trace.lines[0].startsWith("2 Reading the trust list returned error Bad"), qPrintable(trace.lines[0]));

    // The session may have to come back first: bounded tries until a read succeeds.
    manager.setCallTimeout(10000);
    // Each try clears the trace first, so an empty trace afterwards belongs to this reload alone.
    // A failed try leaves a line there, and the next one starts until the 60 seconds are used up.
    QVERIFY(QTest::qWaitFor([&] {
        trace.lines.clear();
        manager.sltReload();
        return idle(manager) && trace.lines.isEmpty();
    }, 60000));
    QCOMPARE(rows(), before);
}

// The server stops answering with three reads queued: the wait before the session goes drops the
// queued ones and gives up on the hanging one after the call time-out, and so does the removal of
// the manager's owner; waiting for every queued read sent each of them in a row. Last: the server
// is paused and the session's calls time out.
void TrustListManagerTest::waitsWhileACallHangsAreBounded()
{
    // The manager is a child of this widget and is deleted with it, so resetting the owner later
    // tests the removal through the parent and not a direct delete.
    auto owner = std::make_unique<QWidget>();
    auto* manager = new QzenTrustListManager(owner.get());
    // Generous for the first read; the short one only for the reloads the paused server holds.
    manager->setCallTimeout(60000);
    bind(*manager, true);
    QVERIFY(QTest::qWaitFor([manager] { return idle(*manager); }, 60000));
    QStringList before;
    // The length of the log before the pause marks where the requests of this test begin.
    QVERIFY(readRequestLog(before));
    manager->setCallTimeout(2000);
    m_server->pause();
    for (int i = 0; i < 3; ++i)
    {
        manager->sltReload();
    }
    manager->waitForCalls();
    // After waitForCalls returns, the manager may still count as busy until its last result is
    // processed as an event. That gets ten seconds at most.
    QVERIFY(!manager->isBusy() || QTest::qWaitFor([manager] { return !manager->isBusy(); }, 10000));
    // Happens while the server is still paused, so the destructor cannot count on an answer and
    // has to return all the same.
    owner.reset();
    m_server->resume();
    // Runs what is still posted after the deletion, so a late result that used the deleted manager
    // would show here and not in some later test.
    QCoreApplication::sendPostedEvents();
    // At most the first reload reached the server (its first call, held until it timed out; it
    // is lost when the session's watchdog gave the channel up meanwhile): the queued ones were
    // dropped. The session's own reads (its watchdog) and publishes don't count.
    QStringList after;
    // Tried repeatedly, since the session may need a while to recover from the pause before a read
    // succeeds.
    QVERIFY(QTest::qWaitFor([&] { return readRequestLog(after); }, 30000));
    QStringList sent;
    // Only the entries added since the first reading count: with 40 before and 47 after, those at
    // positions 40 to 46 are looked at.
    for (int i = before.size(); i < after.size(); ++i)
    {
        const QString& entry = after.at(i);
        if (!entry.startsWith(QLatin1String("Publish")) && !entry.startsWith(QLatin1String("Read 1 ns=0;i=2259"))
            && !entry.contains(QLatin1String("Inspect.RequestLog")))
            sent << entry;
    }
    QVERIFY2(sent.size() <= 1, qPrintable(sent.join(QLatin1String(" | "))));
}

// Both this class and Viewer declare Q_OBJECT in a source file and not in a header, so the moc
// output has to be included at the end, after their definitions.
KESTROVA_GUI_TEST_MAIN(TrustListManagerTest)
#include "trustlistmanager_test.moc"
