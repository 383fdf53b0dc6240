// The GDS configuration view against the test server's certificate directory (gds_directory.js,
// whose calls gds_admin.js logs and pages) and its ServerConfiguration (server_objects.js): the
// GDS tree from the standard methods, the QueryApplications paging bound, the push flow end to end
// (the server's endpoint then presents a certificate of the GDS's CA), the FinishRequest repeats,
// and a removed server.
#include "fakeagent.h"
#include "filesizelimit.h"
#include "gdsmock.h"
#include "guitest.h"
#include "scriptedquestions.h"

#include <qzengdsagentfile.h>
#include <qzengdsconfigwidget.h>
#include <qzengdsservice.h>

#include <app/qzenini.h>
#include <app/qzenworker.h>
#include <uabase/uagdsrecord.h>
#include <uabase/uastacksetup.h>
#include <uabase/uavariant.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uadiscovery.h>
#include <uaclient/uagdsdirectoryobject.h>
#include <uaclient/uasession.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzenvariantmodel.h>

#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QHostInfo>
#include <uawidgets/qzentrustlistmanager.h>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

#include <cstring>

#include <memory>
#include "testpaths.h"

using namespace kestrova::test;
using namespace UaClientSdk;
using Qzen::toQString;
using Qzen::toUaString;

namespace {

int mode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QStringList childTexts(QTreeWidgetItem* item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

} // namespace

class GdsViewTest : public QObject
{
    Q_OBJECT

    GdsMock m_mock;
    GdsAppInterface m_app;
    QTemporaryDir m_agentDir;
    const QString m_certs = QString::fromStdString(KESTROVA_BINARY_DIR + "/tests/plugin_gdsconfig/certs");

    // The server's configuration over SignAndEncrypt as its administrator, with the test client's certificate.
    void secure(QzenGdsPushRequest* request) const
    {
        request->securityPolicyUri = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
        request->securityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
        request->clientPkiFolder = m_certs + QStringLiteral("/pki");
        request->clientCertificateFile = m_certs + QStringLiteral("/certs/client.der");
        request->clientKeyFile = m_certs + QStringLiteral("/keys/client.pem");
        request->userNameIdentity = true;
        request->user = QStringLiteral("admin");
        request->password = QStringLiteral("admin-password");
    }

    QString agentFile() const { return m_agentDir.filePath(QStringLiteral("agent/gdsagent.ini")); }

    void writeString(const char* id, const QString& text) { QVERIFY(m_mock.writeString(id, text)); }
    QStringList callLog() { return m_mock.callLog(); }
    QStringList logSince(int before, const QStringList& prefixes) { return m_mock.logSince(before, prefixes); }

    QzenGdsPushResult runFlow(QzenGDSConfigWidget& view, const QzenGdsPushRequest& request, bool push)
    {
        QzenGdsPushResult result;
        bool done = false;
        auto finished = [&](const QzenGdsPushResult& r) {
            result = r;
            done = true;
        };
        if (push)
            view.service()->pushServer(request, finished);
        else
            view.service()->registerOnly(request, finished);
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(done, 120000); }();
        return result;
    }

    QzenGdsPushRequest registration(const QString& uri, const QString& name)
    {
        QzenGdsPushRequest request;
        request.endpointUrl = QString::fromStdString(m_mock.server->endpointUrl());
        request.applicationUri = uri;
        request.applicationName = name;
        request.productUri = QStringLiteral("urn:kestrova:product:test");
        request.discoveryUrls = QStringList{request.endpointUrl};
        return request;
    }

    // The test server itself, described by its endpoints.
    QzenGdsPushRequest serverItself() const
    {
        QzenGdsPushRequest request;
        request.endpointUrl = QString::fromStdString(m_mock.server->endpointUrl());
        return request;
    }

    // Registers each application unless the GDS has it already, so that a test has what it reads
    // whatever ran before it. Returns the first error.
    QString registerAll(QzenGDSConfigWidget& view, const QList<QzenGdsPushRequest>& requests)
    {
        for (const QzenGdsPushRequest& request : requests) {
            const QzenGdsPushResult result = runFlow(view, request, false);
            if (QTest::currentTestFailed())
                return QStringLiteral("no answer registering %1").arg(request.applicationUri);
            if (!result.status.isGood())
                return toQString(result.status.displayText());
        }
        return QString();
    }

    QzenGdsPushRequest named(const QString& name)
    {
        return registration(QStringLiteral("urn:kestrova:test:%1").arg(name), name);
    }

    QzenGdsContents load(QzenGDSConfigWidget& view)
    {
        QzenGdsContents contents;
        bool done = false;
        view.service()->load(QzenGdsLoadOptions(), [&](const QzenGdsContents& c) {
            contents = c;
            done = true;
        });
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(done, 60000); }();
        return contents;
    }

    // The GDS's registered applications by id (as text); false when they could not be read.
    bool registeredApplications(QMap<QString, UaNodeId>* ids)
    {
        ServiceCallsOnGuiThreadAllowed direct; // the test reads the GDS itself
        UaCertificateDirectoryObject directory(m_mock.session.get());
        ServiceSettings settings;
        settings.CallTimeout = 60000;
        UaDateTime reset;
        OpcUa_UInt32 next = 0;
        UaApplicationDescriptions all;
        if (directory.queryApplications(settings, 0, 0, UaString(), UaString(), 0, UaString(), UaStringArray(), reset,
                                        next, all).isBad())
            return false;
        QSet<QString> uris;
        for (OpcUa_UInt32 i = 0; i < all.length(); ++i)
            uris.insert(toQString(UaString(&all[i].ApplicationUri)));
        for (const QString& uri : qAsConst(uris)) {
            OpcUaGds::ApplicationRecordDataTypes found;
            if (directory.findApplications(settings, toUaString(uri), found).isBad())
                return false;
            for (OpcUa_UInt32 i = 0; i < found.length(); ++i) {
                const UaNodeId id = OpcUaGds::ApplicationRecordDataType(found[i]).applicationId();
                ids->insert(toQString(id.xmlText()), id);
            }
        }
        return true;
    }

    // When it goes (also after a failed check), the GDS's script is cleared and the applications
    // registered since it was made are unregistered: later tests find the GDS as before.
    auto registrationsUndone()
    {
        QMap<QString, UaNodeId> before;
        const bool known = registeredApplications(&before);
        if (!known)
            QTest::qFail("the GDS's applications could not be read", __FILE__, __LINE__);
        return qScopeGuard([this, before, known] {
            m_mock.writeString("Gds.Script", QStringLiteral("clear"));
            QMap<QString, UaNodeId> now;
            if (!known || !registeredApplications(&now)) {
                qWarning("the GDS's applications could not be read: registrations may be left");
                return;
            }
            ServiceCallsOnGuiThreadAllowed direct;
            UaCertificateDirectoryObject directory(m_mock.session.get());
            ServiceSettings settings;
            settings.CallTimeout = 60000;
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                if (!before.contains(it.key()) && directory.unregisterApplication(settings, it.value()).isBad())
                    qWarning("application %s stays registered at the GDS", qPrintable(it.key()));
            }
        });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        QVERIFY(m_agentDir.isValid());
        // A test CA with the server's and the client's certificates; the server takes the CA as issuer.
        QCOMPARE(QProcess::execute(QStringLiteral("bash"), {QString::fromStdString(KESTROVA_SOURCE_DIR + "/tests/uaclient_objects/make_object_certs.sh"),
                                                            m_certs}), 0);
        const QString pki = m_agentDir.filePath(QStringLiteral("server-pki"));
        for (const char* sub : {"/issuers/certs", "/issuers/crl", "/trusted/certs", "/trusted/crl", "/rejected"})
            QVERIFY(QDir().mkpath(pki + QLatin1String(sub)));
        QVERIFY(QFile::copy(m_certs + QStringLiteral("/ca/ca.der"), pki + QStringLiteral("/issuers/certs/ca.der")));
        QVERIFY(QFile::copy(m_certs + QStringLiteral("/ca/ca.crl"), pki + QStringLiteral("/issuers/crl/ca.crl")));
        const std::string error = m_mock.start(false, {"--security-policies", "None,Basic256Sha256",
                                                       "--certificate", (m_certs + QStringLiteral("/certs/server.pem")).toStdString(),
                                                       "--private-key", (m_certs + QStringLiteral("/keys/server.pem")).toStdString(),
                                                       "--pki", pki.toStdString()});
        QVERIFY2(error.empty(), error.c_str());
        m_app.addServer(0, QStringLiteral("GDS"));
        m_app.m_sessions.insert(0, m_mock.session.get());
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
    }

    void cleanupTestCase()
    {
        m_mock.stop();
        UaStackSetup::cleanup();
    }

    // Groups and applications from the standard GDS methods, with the groups' display names.
    void treeFromStandardMethods()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        for (const char* name : {"Press", "Robot", "Panel"}) {
            const QzenGdsPushResult result = runFlow(
                view, registration(QStringLiteral("urn:kestrova:test:%1").arg(QLatin1String(name)), QLatin1String(name)),
                false);
            QVERIFY2(result.status.isGood(), qPrintable(toQString(result.status.displayText())));
            QVERIFY(result.newlyRegistered);
        }
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
        view.sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds(), 60000);
        // Every group of the standard type below the Directory's CertificateGroups folder.
        const QStringList groups = childTexts(view.item(QStringLiteral("Certificate Groups")));
        QVERIFY2(groups.contains(QStringLiteral("DefaultApplicationGroup")), qPrintable(groups.join(QLatin1Char(','))));
        QCOMPARE(view.item(QStringLiteral("Certificate Authorities"))->childCount(), 0);
        QTreeWidgetItem* applications = view.item(QStringLiteral("Registered Applications"));
        QCOMPARE(childTexts(applications), (QStringList{QStringLiteral("Press"), QStringLiteral("Robot"), QStringLiteral("Panel")}));
        QCOMPARE(childTexts(applications->child(1)), QStringList{QStringLiteral("DefaultApplicationGroup")});

        QTreeWidget* tree = view.form().treeWidget;
        tree->setCurrentItem(applications);
        QCOMPARE(view.form().listWidget_reg_ov->count(), 3);
        view.sltListProxyActivated(view.form().listWidget_reg_ov->item(1));
        QCOMPARE(view.form().stackedWidget->currentWidget(), view.form().page_registered);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), QStringLiteral("urn:kestrova:test:Robot"));
        QCOMPARE(view.form().lineEdit_reg_appType->text(), QStringLiteral("Server"));
        QCOMPARE(view.form().listWidget_reg_certGroups->count(), 1);
        QSignalSpy groupShown(&view, &QzenGDSConfigWidget::groupShown);
        view.sltCertGroupActivated(view.form().listWidget_reg_certGroups->item(0));
        QCOMPARE(view.form().stackedWidget->currentWidget(), view.form().page_cert_group);
        QTRY_COMPARE_WITH_TIMEOUT(groupShown.count(), 1, 60000);
        QCOMPARE(view.form().lineEdit_cg_groupName->text(), QStringLiteral("DefaultApplicationGroup"));
        QCOMPARE(view.form().listWidget_cg_certTypes->count(), 1);
        // The GDS has issued no certificate for the application yet: its GetCertificateStatus asks for one.
        QCOMPARE(view.form().listWidget_cg_certTypes->item(0)->text(),
                 QStringLiteral("RsaSha256ApplicationCertificateType - update required"));
        QTRY_VERIFY_WITH_TIMEOUT(!view.form().trustListManager_cg->isBusy(), 60000);

        // Cleared data leaves no list entry that points at a deleted item.
        tree->setCurrentItem(applications);
        view.clearGdsData();
        QCOMPARE(view.form().listWidget_reg_ov->count(), 0);
        QCOMPARE(view.form().listWidget_reg_certGroups->count(), 0);
        QCOMPARE(applications->childCount(), 0);
    }

    // Statuses again before the GDS of the first was read (a session that drops and comes back):
    // the groups and applications are listed once.
    void statusAgainWhileLoading_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::newRow("connected twice") << QList<int>{QzenConnected, QzenConnected};
        QTest::newRow("interrupted and back") << QList<int>{QzenConnected, QzenConnectionInterrupted, QzenConnected};
    }
    void statusAgainWhileLoading()
    {
        QFETCH(QList<int>, statuses);
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        const QzenGdsPushResult result = runFlow(
            view, registration(QStringLiteral("urn:kestrova:test:Again"), QStringLiteral("Again")), false);
        QVERIFY2(result.status.isGood(), qPrintable(toQString(result.status.displayText())));
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
        view.sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds() && view.service()->idle(), 60000);
        const QStringList groups = childTexts(view.item(QStringLiteral("Certificate Groups")));
        const QStringList applications = childTexts(view.item(QStringLiteral("Registered Applications")));
        QVERIFY(applications.contains(QStringLiteral("Again")));
        for (int status : statuses)
            view.sessionStatusChanged(0, QzenConnectionStatus(status), NamespaceMap());
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle() && view.hasGds(), 60000);
        QCOMPARE(childTexts(view.item(QStringLiteral("Certificate Groups"))), groups);
        QCOMPARE(childTexts(view.item(QStringLiteral("Registered Applications"))), applications);
    }

    // "Update Application...": the record shown is edited in the value dialog with its structure known
    // and written back with UpdateApplication, which the GDS takes; the page shows the record read
    // again. A cancelled dialog, or OK without edits, calls nothing.
    void updateApplication()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        const QString uri = QStringLiteral("urn:kestrova:test:Lathe");
        const QzenGdsPushResult registered = runFlow(view, registration(uri, QStringLiteral("Lathe")), false);
        QVERIFY2(registered.status.isGood(), qPrintable(toQString(registered.status.displayText())));
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
        view.sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds(), 60000);
        QTreeWidgetItem* applications = view.item(QStringLiteral("Registered Applications"));
        QTreeWidgetItem* lathe = nullptr;
        for (int i = 0; i < applications->childCount(); ++i)
            if (applications->child(i)->text(0) == QLatin1String("Lathe"))
                lathe = applications->child(i);
        QVERIFY(lathe);
        view.form().treeWidget->setCurrentItem(lathe);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), uri);
        QVERIFY(view.form().pushButton_reg_updateApp->isEnabled());

        // Another text per run: the server keeps the application, and with it an earlier run's edit.
        static int run = 0;
        const QString edited = QStringLiteral("urn:kestrova:product:edited%1").arg(++run);
        kestrova::test::ScriptedQuestions questions;
        QString title;
        QString error;
        questions.answerDialog([&](QDialog* dialog) {
            title = dialog->windowTitle();
            auto* editor = qobject_cast<QzenDialogWidgetVariant*>(dialog);
            QzenVariantModel* model = editor ? editor->model() : nullptr;
            if (!model)
                return QDialog::Rejected;
            const QModelIndex record = model->index(0, 0);
            for (int row = 0; row < model->rowCount(record); ++row) {
                if (model->index(row, 0, record).data().toString() == QLatin1String("ProductUri")
                    && model->setData(model->index(row, 1, record), edited))
                    return QDialog::Accepted;
            }
            error = QStringLiteral("no ProductUri field in the dialog (%1 rows)").arg(model->rowCount(record));
            return QDialog::Rejected;
        });
        const int logged = callLog().size();
        QList<UaStatus> done;
        connect(&view, &QzenGDSConfigWidget::commandDone, this, [&done](const UaStatus& status) { done.append(status); });
        QSignalSpy shown(&view, &QzenGDSConfigWidget::applicationShown);
        view.form().pushButton_reg_updateApp->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(title, QStringLiteral("Update Application"));
        QVERIFY2(done.first().isGood(), qPrintable(toQString(done.first().displayText())));
        QCOMPARE(logSince(logged, {QStringLiteral("UpdateApplication ")}),
                 QStringList{QStringLiteral("UpdateApplication %1 Lathe %2").arg(uri, edited)});
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1, 60000);
        QCOMPARE(view.form().lineEdit_reg_prodUri->text(), edited);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), uri);

        questions.answerDialog([](QDialog*) { return QDialog::Rejected; });
        const int before = callLog().size();
        view.form().pushButton_reg_updateApp->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 60000);
        QCOMPARE(done.last().statusCode(), OpcUa_StatusCode(OpcUa_BadRequestCancelledByClient));
        QVERIFY(logSince(before, {QStringLiteral("UpdateApplication "), QStringLiteral("Gds UpdateApplication")}).isEmpty());

        // OK without edits writes nothing.
        questions.answerDialog([](QDialog*) { return QDialog::Accepted; });
        const int unedited = callLog().size();
        view.form().pushButton_reg_updateApp->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 3, 60000);
        QVERIFY2(done.last().isGood(), qPrintable(toQString(done.last().displayText())));
        QVERIFY(logSince(unedited, {QStringLiteral("UpdateApplication "), QStringLiteral("Gds UpdateApplication")}).isEmpty());
        QCOMPARE(questions.pending(), 0);

        // Refused by the GDS: the page shows the record the GDS kept, and the refusal is told.
        const QString refusedUri = QStringLiteral("urn:kestrova:product:refused");
        questions.answerDialog([&](QDialog* dialog) {
            auto* editor = qobject_cast<QzenDialogWidgetVariant*>(dialog);
            QzenVariantModel* model = editor ? editor->model() : nullptr;
            const QModelIndex record = model ? model->index(0, 0) : QModelIndex();
            for (int row = 0; model && row < model->rowCount(record); ++row) {
                if (model->index(row, 0, record).data().toString() == QLatin1String("ProductUri")
                    && model->setData(model->index(row, 1, record), refusedUri))
                    return QDialog::Accepted;
            }
            return QDialog::Rejected;
        });
        writeString("Gds.Script", QStringLiteral("UpdateApplication=BadUserAccessDenied"));
        const int lines = m_app.lines().size();
        const int shownBefore = shown.count();
        view.form().pushButton_reg_updateApp->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 4, 60000);
        writeString("Gds.Script", QStringLiteral("clear"));
        QCOMPARE(done.last().statusCode(), OpcUa_StatusCode(OpcUa_BadUserAccessDenied));
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() > shownBefore, 60000);
        QCOMPARE(view.form().lineEdit_reg_prodUri->text(), edited);
        QStringList told;
        for (int i = lines; i < m_app.lines().size(); ++i)
            if (m_app.lines().at(i).level == 100)
                told << m_app.lines().at(i).text;
        QCOMPARE(told, QStringList{QStringLiteral("UpdateApplication returned error BadUserAccessDenied")});
        QCOMPARE(questions.pending(), 0);

        // Edited to the empty text: an edit like any other, sent and shown.
        questions.answerDialog([&](QDialog* dialog) {
            auto* editor = qobject_cast<QzenDialogWidgetVariant*>(dialog);
            QzenVariantModel* model = editor ? editor->model() : nullptr;
            const QModelIndex record = model ? model->index(0, 0) : QModelIndex();
            for (int row = 0; model && row < model->rowCount(record); ++row) {
                if (model->index(row, 0, record).data().toString() == QLatin1String("ProductUri")
                    && model->setData(model->index(row, 1, record), QString()))
                    return QDialog::Accepted;
            }
            return QDialog::Rejected;
        });
        const int emptied = callLog().size();
        const int shownBeforeEmpty = shown.count();
        view.form().pushButton_reg_updateApp->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 5, 60000);
        QVERIFY2(done.last().isGood(), qPrintable(toQString(done.last().displayText())));
        QCOMPARE(logSince(emptied, {QStringLiteral("UpdateApplication ")}).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() > shownBeforeEmpty, 60000);
        QCOMPARE(view.form().lineEdit_reg_prodUri->text(), QString());
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), uri);
        QCOMPARE(questions.pending(), 0);
    }

    // The user moves to another application while UpdateApplication runs (the server paused): when
    // the answer comes, the page of the application updated shows, when chosen again, the record
    // the GDS kept, never the one before the update (whose next edit would undo it).
    void updateAnsweredAfterAnotherApplicationWasChosen()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        const QString uri = QStringLiteral("urn:kestrova:test:Drill");
        for (const QString& name : {QStringLiteral("Drill"), QStringLiteral("Saw")}) {
            const QzenGdsPushResult registered = runFlow(view,
                registration(QStringLiteral("urn:kestrova:test:") + name, name), false);
            QVERIFY2(registered.status.isGood(), qPrintable(toQString(registered.status.displayText())));
        }
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
        view.sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds(), 60000);
        QTreeWidgetItem* applications = view.item(QStringLiteral("Registered Applications"));
        QTreeWidgetItem* drill = nullptr;
        QTreeWidgetItem* saw = nullptr;
        for (int i = 0; i < applications->childCount(); ++i) {
            if (applications->child(i)->text(0) == QLatin1String("Drill"))
                drill = applications->child(i);
            if (applications->child(i)->text(0) == QLatin1String("Saw"))
                saw = applications->child(i);
        }
        QVERIFY(drill && saw);
        view.form().treeWidget->setCurrentItem(drill);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), uri);

        static int run = 0;
        const QString edited = QStringLiteral("urn:kestrova:product:drill%1").arg(++run);
        kestrova::test::ScriptedQuestions questions;
        auto resume = qScopeGuard([this] { m_mock.server->resume(); });
        questions.answerDialog([&](QDialog* dialog) {
            auto* editor = qobject_cast<QzenDialogWidgetVariant*>(dialog);
            QzenVariantModel* model = editor ? editor->model() : nullptr;
            const QModelIndex record = model ? model->index(0, 0) : QModelIndex();
            for (int row = 0; model && row < model->rowCount(record); ++row) {
                if (model->index(row, 0, record).data().toString() == QLatin1String("ProductUri")
                    && model->setData(model->index(row, 1, record), edited)) {
                    m_mock.server->pause();
                    return QDialog::Accepted;
                }
            }
            return QDialog::Rejected;
        });
        QList<UaStatus> done;
        connect(&view, &QzenGDSConfigWidget::commandDone, this, [&done](const UaStatus& status) { done.append(status); });
        QSignalSpy shown(&view, &QzenGDSConfigWidget::applicationShown);
        view.form().pushButton_reg_updateApp->click();
        QTRY_COMPARE_WITH_TIMEOUT(questions.pending(), 0, 60000);
        view.form().treeWidget->setCurrentItem(saw);
        m_mock.server->resume();
        resume.dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        QVERIFY2(done.first().isGood(), qPrintable(toQString(done.first().displayText())));
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() >= 1 && view.service()->idle(), 60000);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), QStringLiteral("urn:kestrova:test:Saw"));

        view.form().treeWidget->setCurrentItem(drill);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), uri);
        QCOMPARE(view.form().lineEdit_reg_prodUri->text(), edited);
    }

    // "Update Application..." reads the record's type ahead on the GDS server's type cache. The
    // server goes, and with it the application's share of that cache, while the server holds the
    // read longer than the view's bounded waits: the read goes on on the cache it holds, never on
    // the one freed (shows under valgrind or a sanitizer).
    void updateReadingTypesPastTheServerUsesItsOwnTypeCache()
    {
        // A session of its own: one that read the record's type before (an earlier test) knows it
        // and asks the server nothing.
        UaClientSdk::UaSession session;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            QVERIFY(connectPlainSession(session, m_mock.server->endpointUrl(), "gdsview-types").isGood());
        }
        UaClientSdk::UaSession* const shared = m_app.m_sessions.value(0);
        m_app.m_sessions.insert(0, &session);
        const QMap<QString, QVariant> settings = m_app.m_settings;
        const auto restore = qScopeGuard([this, settings, shared, &session] {
            m_mock.server->resume();
            QzenWorker::waitForGivenUp(60000);
            m_app.m_settings = settings;
            m_app.m_types.clear();
            m_app.m_sessions.insert(0, shared);
            ServiceCallsOnGuiThreadAllowed direct;
            UaClientSdk::ServiceSettings service;
            session.disconnect(service, OpcUa_True);
        });
        m_app.m_types.insert(0, std::shared_ptr<QzenTypeCacheInterface>(QzenTypeCacheInterface::create(&session, 0)));
        auto view = std::make_unique<QzenGDSConfigWidget>(&m_app, nullptr, agentFile());
        const QString uri = QStringLiteral("urn:kestrova:test:Mill");
        const QzenGdsPushResult registered = runFlow(*view, registration(uri, QStringLiteral("Mill")), false);
        QVERIFY2(registered.status.isGood(), qPrintable(toQString(registered.status.displayText())));
        QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
        view->sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view->hasGds(), 60000);
        QTreeWidgetItem* applications = view->item(QStringLiteral("Registered Applications"));
        QTreeWidgetItem* mill = nullptr;
        for (int i = 0; i < applications->childCount(); ++i)
            if (applications->child(i)->text(0) == QLatin1String("Mill"))
                mill = applications->child(i);
        QVERIFY(mill);
        view->form().treeWidget->setCurrentItem(mill);
        QVERIFY(view->form().pushButton_reg_updateApp->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(view->service()->idle(), 60000);

        // No dialog comes: the read's result is dropped with the server.
        kestrova::test::ScriptedQuestions questions;
        // The read keeps the call time-out it was posted with; the view's waits take 1 s.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
        m_mock.server->pause();
        const int callsBefore = kestrova::test::serviceCallsOffGuiThread();
        view->form().pushButton_reg_updateApp->click();
        QVERIFY(QTest::qWaitFor(
            [callsBefore] { return kestrova::test::serviceCallsOffGuiThread() > callsBefore; }, 30000));
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        view->serverRemoved(0);
        m_app.m_types.clear();
        view.reset();
        // The view's worker gave up on the held read: it still runs.
        QVERIFY(!QzenWorker::waitForGivenUp(0));
        m_mock.server->resume();
        QVERIFY(QzenWorker::waitForGivenUp(60000));
        QCOMPARE(questions.pending(), 0);
    }

    // QueryApplications pages: a repeated or endless next record id ends the paging.
    void queryPaging_data()
    {
        QTest::addColumn<QString>("paging");
        QTest::addColumn<int>("requests");
        QTest::newRow("one record per page") << "page1" << 3;
        QTest::newRow("repeated next record id") << "repeat" << 2;
        QTest::newRow("endless next record ids") << "endless" << 21;
        QTest::newRow("all at once") << "" << 1;
    }
    void queryPaging()
    {
        QFETCH(QString, paging);
        QFETCH(int, requests);
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        const QString error = registerAll(view, {named(QStringLiteral("Press")), named(QStringLiteral("Robot")),
                                                 named(QStringLiteral("Panel"))});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QzenGdsContents before = load(view);
        QVERIFY(before.status.isGood());
        const int registered = before.applications.size();
        QVERIFY(registered >= 3);
        writeString("GdsAdmin.QueryPaging", paging);
        const int logged = callLog().size();
        const QzenGdsContents contents = load(view);
        writeString("GdsAdmin.QueryPaging", QString());
        QVERIFY(contents.status.isGood());
        const int expected = paging == QLatin1String("page1") ? registered : requests;
        QCOMPARE(contents.queryRequests, paging == QLatin1String("page1") ? registered : requests);
        QCOMPARE(logSince(logged, {QStringLiteral("Gds QueryApplications")}).size(), contents.queryRequests);
        if (paging != QLatin1String("repeat"))
            QCOMPARE(contents.applications.size(), paging.isEmpty() ? registered : expected);
    }

    // A GDS that keeps answering BadNothingToDo: ten repeats, then the new registration is removed.
    void finishRequestRepeats()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, m_agentDir.filePath(QStringLiteral("repeats/gdsagent.ini")));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000); // its own first load
        QStringList script;
        for (int i = 0; i < 11; ++i)
            script << QStringLiteral("FinishRequest=pending");
        writeString("Gds.Script", script.join(QLatin1Char(';')));
        const int logged = callLog().size();
        QzenGdsPushRequest request = registration(QStringLiteral("urn:kestrova:test:repeats"), QStringLiteral("Repeats"));
        secure(&request);
        request.repeatPauseMs = 20;
        request.agentSettingsFile = m_agentDir.filePath(QStringLiteral("repeats/gdsagent.ini"));
        request.agentPkiFolder = m_agentDir.filePath(QStringLiteral("repeats/PKI/"));
        const QzenGdsPushResult result = runFlow(view, request, true);
        writeString("Gds.Script", QStringLiteral("clear"));
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << line.text;
        QVERIFY2(result.status.statusCode() == OpcUa_BadNothingToDo, qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadNothingToDo));
        QCOMPARE(result.finishCalls, 11);
        QVERIFY(result.newlyRegistered);
        QVERIFY(result.unregistered);
        QStringList expected{QStringLiteral("Gds FindApplications Good"), QStringLiteral("Gds RegisterApplication Good"),
                             QStringLiteral("Gds StartSigningRequest Good")};
        for (int i = 0; i < 11; ++i)
            expected << QStringLiteral("Gds FinishRequest BadNothingToDo");
        expected << QStringLiteral("Gds UnregisterApplication Good");
        const QStringList gdsCalls = logSince(logged, {QStringLiteral("Gds ")});
        QVERIFY2(gdsCalls == expected, qPrintable(gdsCalls.join(QLatin1Char('|'))));
        QVERIFY(std::any_of(result.log.begin(), result.log.end(), [](const QzenGdsLogLine& line) {
            return line.level == 100 && line.text == QStringLiteral("FinishRequest returned error BadNothingToDo");
        }));
        // Nothing was written for the agent.
        QVERIFY(!QFile::exists(request.agentSettingsFile));
    }

    // A GDS that answers with a certificate that is not the server's: nothing goes into the server.
    void foreignCertificateNotPushed_data()
    {
        QTest::addColumn<QString>("answer"); // of gds_directory.js to FinishRequest
        QTest::newRow("no certificate") << "garbage";
        QTest::newRow("another key") << "wrong-key";
        QTest::newRow("another application URI") << "wrong-uri";
    }

    void foreignCertificateNotPushed()
    {
        QFETCH(QString, answer);
        const auto undone = registrationsUndone();
        const QString dir = m_agentDir.filePath(QStringLiteral("foreign-") + answer);
        QzenGDSConfigWidget view(&m_app, nullptr, dir + QStringLiteral("/gdsagent.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        QzenGdsPushRequest request = serverItself();
        secure(&request);
        request.agentSettingsFile = dir + QStringLiteral("/gdsagent.ini");
        request.agentPkiFolder = dir + QStringLiteral("/PKI/");
        writeString("Gds.Script", QStringLiteral("FinishRequest=") + answer);
        const int logged = callLog().size();
        const QzenGdsPushResult result = runFlow(view, request, true);
        writeString("Gds.Script", QStringLiteral("clear"));
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << line.text;
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadCertificateInvalid));
        QVERIFY2(lines.contains(QStringLiteral("FinishRequest returned a certificate that does not fit the server's signing request")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(logSince(logged, {QStringLiteral("UpdateCertificate"), QStringLiteral("Gds GetTrustList")}), QStringList());
        QVERIFY(!QFileInfo::exists(request.agentSettingsFile));
    }

    // The document closes while its push waits for the GDS's signature: the run ends at its next
    // step instead of running on, and its new registration is removed again.
    void closedWhilePushing()
    {
        const QString dir = m_agentDir.filePath(QStringLiteral("closed"));
        auto view = std::make_unique<QzenGDSConfigWidget>(&m_app, nullptr, dir + QStringLiteral("/gdsagent.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(view->hasGds() && view->service()->idle(), 60000);
        QStringList script;
        for (int i = 0; i < 11; ++i)
            script << QStringLiteral("FinishRequest=pending");
        writeString("Gds.Script", script.join(QLatin1Char(';')));
        const QString uri = QStringLiteral("urn:kestrova:test:closed");
        QzenGdsPushRequest request = registration(uri, QStringLiteral("Closed"));
        secure(&request);
        request.agentSettingsFile = dir + QStringLiteral("/gdsagent.ini");
        request.agentPkiFolder = dir + QStringLiteral("/PKI/");
        const int logged = callLog().size();
        bool finished = false;
        view->service()->pushServer(request, [&finished](const QzenGdsPushResult&) { finished = true; });
        QTRY_VERIFY_WITH_TIMEOUT(logSince(logged, {QStringLiteral("Gds FinishRequest")}).size() >= 1, 60000);
        view.reset();
        writeString("Gds.Script", QStringLiteral("clear"));
        QVERIFY(!finished);
        const QStringList calls = logSince(logged, {QStringLiteral("Gds FinishRequest"), QStringLiteral("Gds UnregisterApplication"),
                                                    QStringLiteral("Gds GetTrustList")});
        QVERIFY2(calls.count(QStringLiteral("Gds FinishRequest BadNothingToDo")) < 11, qPrintable(calls.join(QLatin1Char('|'))));
        QCOMPARE(calls.last(), QStringLiteral("Gds UnregisterApplication Good"));
        QVERIFY(!QFileInfo::exists(request.agentSettingsFile));
        ServiceCallsOnGuiThreadAllowed direct;
        UaCertificateDirectoryObject directory(m_mock.session.get());
        ServiceSettings settings;
        OpcUaGds::ApplicationRecordDataTypes found;
        QVERIFY(directory.findApplications(settings, toUaString(uri), found).isGood());
        QCOMPARE(int(found.length()), 0);
    }

    // The document's close gives up while the GDS holds a call of its push: the run that goes on
    // (its undo, the disconnect from the server it updates, whose session reports it) reaches
    // nothing of the gone document. Its memory is wiped when it is gone, so that any use fails.
    void closedWhileCallHeld()
    {
        const QString dir = m_agentDir.filePath(QStringLiteral("held"));
        void* memory = ::operator new(sizeof(QzenGDSConfigWidget));
        auto* view = new (memory) QzenGDSConfigWidget(&m_app, nullptr, dir + QStringLiteral("/gdsagent.ini"));
        bool destroyed = false;
        const auto cleanup = qScopeGuard([&] {
            writeString("Gds.Script", QStringLiteral("clear"));
            m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
            if (!destroyed)
                view->~QzenGDSConfigWidget();
            QzenWorker::waitForGivenUp(60000);
            ::operator delete(memory);
        });
        QTRY_VERIFY_WITH_TIMEOUT(view->hasGds() && view->service()->idle(), 60000);
        const QString uri = QStringLiteral("urn:kestrova:test:held");
        QzenGdsPushRequest request = registration(uri, QStringLiteral("Held"));
        secure(&request);
        writeString("Gds.Script", QStringLiteral("FinishRequest=hold"));
        const int logged = callLog().size();
        // As "Add Server" starts it: with the document's session callback and questions.
        view->runPush(request, true);
        QTRY_VERIFY_WITH_TIMEOUT(logSince(logged, {QStringLiteral("Gds FinishRequest")}).size() == 1, 60000);
        // The running call keeps the time-out it was posted with; the close waits only briefly.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        const int lines = m_app.lines().size();
        view->~QzenGDSConfigWidget();
        destroyed = true;
        std::memset(memory, 0, sizeof(QzenGDSConfigWidget));
        writeString("Gds.Script", QStringLiteral("release"));
        QVERIFY(QzenWorker::waitForGivenUp(60000));
        const QStringList calls = logSince(logged, {QStringLiteral("Gds FinishRequest"), QStringLiteral("Gds UnregisterApplication")});
        QCOMPARE(calls, QStringList({QStringLiteral("Gds FinishRequest held"), QStringLiteral("Gds FinishRequest BadNothingToDo"),
                                     QStringLiteral("Gds UnregisterApplication Good")}));
        // The server's session still reports its end, in the plug-in's log.
        QStringList texts;
        for (int i = lines; i < m_app.lines().size(); ++i)
            texts << m_app.lines().at(i).source + QLatin1Char(' ') + m_app.lines().at(i).text;
        QVERIFY2(texts.contains(QStringLiteral("GDS Config Plugin Connection status of server to register changed to 'Disconnected'")),
                 qPrintable(texts.join(QLatin1Char('\n'))));
    }

    // A step after a new registration fails: the registration is removed again and the log says
    // so; a GDS that refuses the removal leaves it, and the log says that instead.
    void newRegistrationUndone_data()
    {
        QTest::addColumn<QString>("unregister"); // the GDS's answer to UnregisterApplication
        QTest::addColumn<QString>("said");
        QTest::newRow("removed") << "" << "The new registration of '%1' at the GDS was removed again";
        QTest::newRow("removal refused")
            << "BadUserAccessDenied" << "UnregisterApplication returned error BadUserAccessDenied: '%1' stays registered at the GDS";
    }

    void newRegistrationUndone()
    {
        QFETCH(QString, unregister);
        QFETCH(QString, said);
        const QString dir = m_agentDir.filePath(QStringLiteral("undone"));
        QzenGDSConfigWidget view(&m_app, nullptr, dir + QStringLiteral("/gdsagent.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QString uri = QStringLiteral("urn:kestrova:test:undone");
        QzenGdsPushRequest request = registration(uri, QStringLiteral("Undone"));
        secure(&request);
        request.agentSettingsFile = dir + QStringLiteral("/gdsagent.ini");
        request.agentPkiFolder = dir + QStringLiteral("/PKI/");
        QString script = QStringLiteral("StartSigningRequest=BadUserAccessDenied");
        if (!unregister.isEmpty())
            script += QStringLiteral(";UnregisterApplication=") + unregister;
        writeString("Gds.Script", script);
        const QzenGdsPushResult result = runFlow(view, request, true);
        writeString("Gds.Script", QStringLiteral("clear"));
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << QStringLiteral("%1 %2 %3").arg(line.level).arg(int(line.gds)).arg(line.text);
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadUserAccessDenied));
        QVERIFY(result.newlyRegistered);
        QCOMPARE(result.unregistered, unregister.isEmpty());
        const QString line = QStringLiteral("%1 1 %2").arg(unregister.isEmpty() ? 30 : 100).arg(said.arg(uri));
        QVERIFY2(lines.size() >= 2 && lines.last() == line, qPrintable(lines.join(QLatin1Char('\n'))));
        // The GDS holds the registration exactly when its removal was refused.
        ServiceCallsOnGuiThreadAllowed direct;
        UaCertificateDirectoryObject directory(m_mock.session.get());
        ServiceSettings settings;
        OpcUaGds::ApplicationRecordDataTypes found;
        QVERIFY(directory.findApplications(settings, toUaString(uri), found).isGood());
        QCOMPARE(int(found.length()), unregister.isEmpty() ? 0 : 1);
        for (quint32 i = 0; i < found.length(); ++i)
            QVERIFY(directory.unregisterApplication(settings, OpcUaGds::ApplicationRecordDataType(found[i]).applicationId()).isGood());
    }

    // The server is registered, its new certificate signed by the GDS's CA and installed; the agent
    // is registered with its own PKI and both are recorded in the agent file.
    // An empty user name in the wizard means Anonymous: the session is activated without a user
    // name, so the server's configuration refuses it; nothing is registered and the agent file is
    // not touched.
    void anonymousPushIsRefusedByTheServerNotAtTheConnect()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const auto agentBytes = [this] {
            QFile file(agentFile());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
        };
        const QByteArray agentBefore = agentBytes();
        const int logged = callLog().size();
        QzenGdsPushRequest request;
        request.endpointUrl = QString::fromStdString(m_mock.server->endpointUrl());
        secure(&request);
        request.userNameIdentity = false;
        request.user.clear();
        request.password.clear();
        request.agentSettingsFile = agentFile();
        request.agentPkiFolder = view.agentPkiFolder();
        const QzenGdsPushResult result = runFlow(view, request, true);
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << line.text;
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadUserAccessDenied));
        // Connected (anonymously), then refused by the first configuration call.
        QVERIFY2(lines == QStringList{QStringLiteral("GetCertificateTypesForGroup returned error BadUserAccessDenied")},
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!result.newlyRegistered);
        QCOMPARE(logSince(logged, {QStringLiteral("Gds RegisterApplication")}), QStringList());
        QCOMPARE(agentBytes(), agentBefore);
    }

    void pushEndToEnd()
    {
        const auto undone = registrationsUndone();
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000); // its own first load
        const int logged = callLog().size();
        QzenGdsPushRequest request;
        request.endpointUrl = QString::fromStdString(m_mock.server->endpointUrl());
        secure(&request);
        request.agentSettingsFile = agentFile();
        request.agentPkiFolder = view.agentPkiFolder();
        request.repeatPauseMs = 50;
        const QzenGdsPushResult result = runFlow(view, request, true);
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << line.text;
        QVERIFY2(result.status.isGood(), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(result.newlyRegistered);
        QCOMPARE(result.pushServerEntry, QStringLiteral("PushServer1"));
        // One FinishRequest repeat: the directory answers BadNothingToDo once per request.
        QCOMPARE(result.finishCalls, 2);

        const QStringList calls = logSince(logged, {QStringLiteral("Gds "), QStringLiteral("CreateSigningRequest"),
                                                    QStringLiteral("UpdateCertificate"), QStringLiteral("ApplyChanges")});
        const QStringList expected{
            QStringLiteral("CreateSigningRequest false"), QStringLiteral("Gds FindApplications Good"),
            QStringLiteral("Gds RegisterApplication Good"), QStringLiteral("Gds StartSigningRequest Good"),
            QStringLiteral("Gds FinishRequest BadNothingToDo"), QStringLiteral("Gds FinishRequest Good"),
            QStringLiteral("Gds GetTrustList Good")};
        QVERIFY2(calls.mid(0, expected.size()) == expected, qPrintable(calls.join(QLatin1Char('|'))));
        const int update = calls.indexOf(QStringLiteral("UpdateCertificate"));
        QVERIFY2(update >= expected.size(), qPrintable(calls.join(QLatin1Char('|'))));
        QCOMPARE(calls.value(update + 1), QStringLiteral("ApplyChanges install"));

        // The endpoint's certificate is now issued by the GDS's CA (the trust list the agent got).
        UaEndpointDescriptions endpoints;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            UaDiscovery discovery;
            ServiceSettings settings;
            ChannelSecurityInfo security;
            QVERIFY(discovery.getEndpoints(settings, toUaString(request.endpointUrl), security, endpoints).isGood());
        }
        QVERIFY(endpoints.length() > 0);
        const UaByteString serverCertificate(endpoints[0].ServerCertificate);
        const QString serverFile = m_agentDir.filePath(QStringLiteral("server.der"));
        QVERIFY(UaPkiCertificate::fromDER(serverCertificate).toDERFile(toUaString(serverFile)) == 0);
        const QStringList cas = QDir(view.agentPkiFolder() + QStringLiteral("trusted/certs")).entryList({QStringLiteral("*.der")});
        QCOMPARE(cas.size(), 1);
        const QString caFile = view.agentPkiFolder() + QStringLiteral("trusted/certs/") + cas.first();
        QProcess openssl;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("OPENSSL_CONF"));
        openssl.setProcessEnvironment(environment);
        const QString caPem = m_agentDir.filePath(QStringLiteral("ca.pem"));
        const QString serverPem = m_agentDir.filePath(QStringLiteral("server.pem"));
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                                  QStringLiteral("-in"), caFile, QStringLiteral("-out"), caPem});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                                                  QStringLiteral("-in"), serverFile, QStringLiteral("-out"), serverPem});
        QVERIFY(openssl.waitForFinished(60000) && openssl.exitCode() == 0);
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("verify"), QStringLiteral("-CAfile"), caPem, serverPem});
        QVERIFY(openssl.waitForFinished(60000));
        QVERIFY2(openssl.exitCode() == 0, openssl.readAllStandardOutput() + openssl.readAllStandardError());

        // The agent file: the GDS entry, the server entry, the password only enciphered.
        QSettings agent(agentFile(), QzenIni::settingsFormat());
        const QString serverUri = agent.value(QStringLiteral("PushServers/PushServer1/ApplicationUri")).toString();
        QVERIFY(!serverUri.isEmpty());
        QCOMPARE(agent.value(QStringLiteral("PushServers/PushServer1/GDS")).toString(), QStringLiteral("GdsServer1"));
        QCOMPARE(agent.value(QStringLiteral("PushServers/PushServer1/GDSApplicationObjectId")).toString(),
                 toQString(result.applicationId.xmlText()));
        QCOMPARE(agent.value(QStringLiteral("PushServers/PushServer1/CertificateType")).toString(), QStringLiteral("i=12560"));
        QCOMPARE(agent.value(QStringLiteral("PushServers/PushServer1/User")).toString(), QStringLiteral("admin"));
        QCOMPARE(agent.value(QStringLiteral("PushServers/PushServer1/PasswordEnc")).toString().size(), 512);
        QVERIFY(!agent.value(QStringLiteral("PushServers/PushServer1/PasswordNonce")).toString().isEmpty());
        QCOMPARE(agent.value(QStringLiteral("GdsServers/GdsServer1/ApplicationUri")).toString(),
                 toQString(m_mock.session->serverApplicationUri()));
        QVERIFY(!agent.value(QStringLiteral("AgentGdsApplicationObjectId")).toString().isEmpty());
        QCOMPARE(agent.value(QStringLiteral("LockConfig")).toString(), QStringLiteral("false"));

        // No password or private key in the log, and none in a file others may read.
        view.runPush(request, true); // the document's own log of a second run (reusing the entry)
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 120000);
        for (const TestAppInterface::LogLine& line : m_app.lines()) {
            QVERIFY2(!line.text.contains(QStringLiteral("admin-password")), qPrintable(line.text));
            QVERIFY2(!line.text.contains(QStringLiteral("PRIVATE KEY")), qPrintable(line.text));
        }
        QSettings again(agentFile(), QzenIni::settingsFormat());
        again.beginGroup(QStringLiteral("PushServers"));
        QCOMPARE(again.childGroups(), QStringList{QStringLiteral("PushServer1")});
        QDirIterator it(m_agentDir.filePath(QStringLiteral("agent")), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile content(path);
            const bool isFile = QFileInfo(path).isFile();
            if (isFile && content.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = content.readAll();
                QVERIFY2(!bytes.contains("admin-password"), qPrintable(path));
                if (bytes.contains("PRIVATE KEY") || path.endsWith(QLatin1String(".ini")))
                    QVERIFY2((mode(path) & 077) == 0, qPrintable(path));
            }
            if (!isFile && path.contains(QLatin1String("private")))
                QCOMPARE(mode(path), 0700);
        }
        QCOMPARE(mode(m_agentDir.filePath(QStringLiteral("agent"))), 0700);
    }

    // A server whose default group names several certificate types: the user picks the one to be
    // signed; Cancel ends the run before any call to the GDS, without a message.
    void certificateTypeChosen_data()
    {
        QTest::addColumn<QString>("chosen"); // empty: Cancel
        QTest::newRow("the second type") << "RsaSha256ApplicationCertificateType";
        QTest::newRow("cancelled") << "";
    }

    void certificateTypeChosen()
    {
        QFETCH(QString, chosen);
        const QString dir = m_agentDir.filePath(QStringLiteral("types-%1").arg(QTest::currentDataTag()));
        const QString path = dir + QStringLiteral("/gdsagent.ini");
        // The agent's certificate for its passwords, as an agent registered by an earlier run has it
        // (a new registration replaces it).
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/PKI/own/certs")));
        {
            UaPkiRsaKey key(2048);
            UaPkiDistinguishedName subject;
            subject.commonName = "Agent Test";
            UaPkiExtensionInfo extensions;
            extensions.uri = "urn:test:agent";
            extensions.validTime = 3600;
            const UaPkiCertificate agent(extensions, subject, key, false, UaPkiCertificate::Signature_Sha256);
            QCOMPARE(agent.toDERFile(toUaString(dir + QStringLiteral("/PKI/own/certs/gdsagentselfsigned.der"))), 0);
        }
        QzenGDSConfigWidget view(&m_app, nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        writeString("Objects.DefaultGroupTypes", QStringLiteral("12559,12560"));
        ScriptedQuestions questions;
        questions.answerItem(chosen, !chosen.isEmpty(), QStringLiteral("Select Certificate Type"));
        QzenGdsPushRequest request = serverItself();
        secure(&request);
        request.repeatPauseMs = 50;
        QSignalSpy finished(&view, &QzenGDSConfigWidget::flowFinished);
        const int logged = callLog().size();
        const int lines = m_app.lines().size();
        view.runPush(request, true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
        writeString("Objects.DefaultGroupTypes", QString());
        const QzenGdsPushResult result = finished.first().first().value<QzenGdsPushResult>();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.asked().first().items,
                 (QStringList{QStringLiteral("RsaMinApplicationCertificateType"), QStringLiteral("RsaSha256ApplicationCertificateType")}));
        if (chosen.isEmpty()) {
            QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadRequestCancelledByRequest));
            // The view's reload after the run reads the GDS; nothing of the run reached it.
            QCOMPARE(logSince(logged, {QStringLiteral("CreateSigningRequest"), QStringLiteral("Gds RegisterApplication"),
                                       QStringLiteral("Gds StartSigningRequest"), QStringLiteral("UpdateCertificate")}),
                     QStringList());
            for (int i = lines; i < m_app.lines().size(); ++i)
                QVERIFY2(m_app.lines().at(i).level < 100, qPrintable(m_app.lines().at(i).text));
            QVERIFY(!QFileInfo::exists(path) || QSettings(path, QzenIni::settingsFormat()).childGroups().isEmpty());
        } else {
            QVERIFY2(result.status.isGood(), qPrintable(toQString(result.status.displayText())));
            QCOMPARE(QSettings(path, QzenIni::settingsFormat()).value(QStringLiteral("PushServers/PushServer1/CertificateType")).toString(),
                     QStringLiteral("i=12560"));
        }
    }

    // The server refuses its new certificate after its trust list was replaced by the GDS's: the
    // server's lists are written back as they were, and the run fails.
    void refusedCertificateRestoresTrustList()
    {
        const QString dir = m_agentDir.filePath(QStringLiteral("refused"));
        QzenGDSConfigWidget view(&m_app, nullptr, dir + QStringLiteral("/gdsagent.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        QzenGdsPushRequest request = serverItself();
        secure(&request);
        request.agentSettingsFile = dir + QStringLiteral("/gdsagent.ini");
        request.agentPkiFolder = dir + QStringLiteral("/PKI/");
        request.repeatPauseMs = 50;
        const int logged = callLog().size();
        writeString("Objects.RefuseUpdateCertificate", QStringLiteral("BadCertificateInvalid"));
        const QzenGdsPushResult result = runFlow(view, request, true);
        writeString("Objects.RefuseUpdateCertificate", QString());
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << QStringLiteral("%1 %2").arg(line.level).arg(line.text);
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadCertificateInvalid));
        // The lists before the run, the refusal, and the lists after the run.
        const QStringList changes = logSince(logged, {QStringLiteral("DefaultTrustList"), QStringLiteral("UpdateCertificate")});
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.at(1), QStringLiteral("UpdateCertificate BadCertificateInvalid"));
        QCOMPARE(changes.at(2), changes.at(0));
        QVERIFY2(lines.contains(QStringLiteral("30 The server's trust list was written back as it was")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/gdsagent.ini"))
                || QSettings(dir + QStringLiteral("/gdsagent.ini"), QzenIni::settingsFormat()).childGroups().isEmpty());
    }

    // The server takes the new certificate but refuses to apply it: the run goes on, but does not
    // report the certificate as updated; it says that the server does not present it yet.
    void unappliedCertificateIsNotReportedAsUpdated()
    {
        const QString dir = m_agentDir.filePath(QStringLiteral("unapplied"));
        QzenGDSConfigWidget view(&m_app, nullptr, dir + QStringLiteral("/gdsagent.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        QzenGdsPushRequest request = serverItself();
        secure(&request);
        request.agentSettingsFile = dir + QStringLiteral("/gdsagent.ini");
        request.agentPkiFolder = dir + QStringLiteral("/PKI/");
        request.repeatPauseMs = 50;
        const QString agentUri = QStringLiteral("urn:%1:Tessvale:Kestrova:GdsAgent").arg(QHostInfo::localHostName());
        bool agentBefore = false;
        {
            ServiceCallsOnGuiThreadAllowed direct;
            UaCertificateDirectoryObject directory(m_mock.session.get());
            ServiceSettings settings;
            OpcUaGds::ApplicationRecordDataTypes found;
            QVERIFY(directory.findApplications(settings, toUaString(agentUri), found).isGood());
            agentBefore = found.length() > 0;
        }
        const int logged = callLog().size();
        writeString("Objects.RefuseApplyChanges", QStringLiteral("BadInvalidState"));
        const QzenGdsPushResult result = runFlow(view, request, true);
        writeString("Objects.RefuseApplyChanges", QString());
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << QStringLiteral("%1 %2").arg(line.level).arg(line.text);
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(!logSince(logged, {QStringLiteral("ApplyChanges BadInvalidState")}).isEmpty(), qPrintable(all));
        QVERIFY2(lines.contains(QStringLiteral("100 ApplyChanges after UpdateCertificate returned error BadInvalidState")),
                 qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("Successfully updated certificate")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("holds its new certificate but has not applied it")), qPrintable(all));
        // What the run registered goes again, so that the tests after this one find the GDS as
        // they expect it.
        ServiceCallsOnGuiThreadAllowed direct;
        UaCertificateDirectoryObject directory(m_mock.session.get());
        ServiceSettings settings;
        if (result.newlyRegistered && !result.unregistered)
            QVERIFY(directory.unregisterApplication(settings, result.applicationId).isGood());
        if (!agentBefore) {
            OpcUaGds::ApplicationRecordDataTypes found;
            QVERIFY(directory.findApplications(settings, toUaString(agentUri), found).isGood());
            for (quint32 i = 0; i < found.length(); ++i)
                QVERIFY(directory.unregisterApplication(settings, OpcUaGds::ApplicationRecordDataType(found[i]).applicationId()).isGood());
        }
    }

    // The agent's certificates and keys are written together or not at all: a key file that cannot be
    // replaced fails the run (no Good), leaves no certificate of the run behind, and removes the
    // agent's new registration.
    // The agent's files cannot all be written: the registration is undone and the agent's folder
    // and its settings entry are as they were (an earlier agent's files are put back).
    void agentFilesWriteFailure_data()
    {
        QTest::addColumn<QString>("blocked");   // a folder in the place of this file of the PKI folder
        QTest::addColumn<QString>("logged");
        QTest::newRow("a key's place is a folder")
            << "own/private/gdsagentselfsigned.pem" << "The GDS agent's certificates and keys could not be written";
        QTest::newRow("the trust list cannot be stored") << "trusted/certs" << "SaveTrustListAsFiles returned error";
    }

    void agentFilesWriteFailure()
    {
        QFETCH(QString, blocked);
        QFETCH(QString, logged);
        const QString dir = m_agentDir.filePath(QStringLiteral("failing-") + blocked.section(QLatin1Char('/'), 0, 0));
        QzenGDSConfigWidget view(&m_app, nullptr, dir + QStringLiteral("/gdsagent.ini"));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        // The server is registered already, so that the run undoes the agent's registration only.
        const QString error = registerAll(view, {serverItself()});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // An agent registered earlier (the push test) goes, so that this run registers it anew.
        {
            ServiceCallsOnGuiThreadAllowed direct;
            UaCertificateDirectoryObject directory(m_mock.session.get());
            ServiceSettings settings;
            OpcUaGds::ApplicationRecordDataTypes found;
            const QString agentUri = QStringLiteral("urn:%1:Tessvale:Kestrova:GdsAgent").arg(QHostInfo::localHostName());
            QVERIFY(directory.findApplications(settings, toUaString(agentUri), found).isGood());
            for (quint32 i = 0; i < found.length(); ++i)
                QVERIFY(directory.unregisterApplication(settings, OpcUaGds::ApplicationRecordDataType(found[i]).applicationId()).isGood());
        }
        const QString pki = dir + QStringLiteral("/PKI/");
        // An earlier agent's certificate and key, and its registration in the settings file.
        for (const char* name : {"own/certs/gdsagent.der", "own/private/gdsagent.pem"}) {
            QVERIFY(QDir().mkpath(QFileInfo(pki + QLatin1String(name)).path()));
            QFile file(pki + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("earlier ") + name);
        }
        {
            QSettings agent(dir + QStringLiteral("/gdsagent.ini"), QzenIni::settingsFormat());
            agent.setValue(QStringLiteral("AgentGdsApplicationObjectId"), QStringLiteral("ns=2;i=777"));
        }
        if (blocked.startsWith(QLatin1String("trusted/"))) {
            // A file where the trusted certificates go.
            QVERIFY(QDir().mkpath(pki + QStringLiteral("trusted")));
            QFile file(pki + blocked);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QDir().mkpath(pki + blocked)); // a folder where a key goes
        }
        const auto pkiFiles = [&pki, &blocked] {
            QMap<QString, QByteArray> files;
            QDirIterator it(pki, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                // The store's folders may be made; no file changes (the blocking folder stays).
                if (it.fileInfo().isDir() && path != pki + blocked)
                    continue;
                QFile file(path);
                files.insert(path.mid(pki.size()), it.fileInfo().isDir() ? QByteArray("<folder>")
                        : file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
            }
            return files;
        };
        const QMap<QString, QByteArray> before = pkiFiles();
        QzenGdsPushRequest request;
        request.endpointUrl = QString::fromStdString(m_mock.server->endpointUrl());
        secure(&request);
        request.agentSettingsFile = dir + QStringLiteral("/gdsagent.ini");
        request.agentPkiFolder = pki;
        request.repeatPauseMs = 50;
        const int called = callLog().size();
        const QzenGdsPushResult result = runFlow(view, request, true);
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << line.text;
        QVERIFY2(result.status.isBad(), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(logged); }),
            qPrintable(lines.join(QLatin1Char('\n'))));
        QCOMPARE(pkiFiles(), before);
        QCOMPARE(logSince(called, {QStringLiteral("Gds UnregisterApplication")}).size(), 1);
        QVERIFY2(lines.contains(QStringLiteral("The agent's new registration at the GDS was removed again")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QSettings agent(request.agentSettingsFile, QzenIni::settingsFormat());
        QVERIFY(!agent.childGroups().contains(QStringLiteral("PushServers")));
        QCOMPARE(agent.value(QStringLiteral("AgentGdsApplicationObjectId")).toString(), QStringLiteral("ns=2;i=777"));
    }

    // The agent keeps its settings file locked past the time-out: the run fails, writes nothing into
    // the file and undoes the agent's registration it made.
    void agentKeepingItsLockGetsNothingWritten()
    {
        const QString dir = m_agentDir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/gdsagent.ini");
        QzenGDSConfigWidget view(&m_app, nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        {
            // No earlier agent registration: this run makes one.
            ServiceCallsOnGuiThreadAllowed direct;
            UaCertificateDirectoryObject directory(m_mock.session.get());
            ServiceSettings settings;
            OpcUaGds::ApplicationRecordDataTypes found;
            const QString agentUri = QStringLiteral("urn:%1:Tessvale:Kestrova:GdsAgent").arg(QHostInfo::localHostName());
            QVERIFY(directory.findApplications(settings, toUaString(agentUri), found).isGood());
            for (quint32 i = 0; i < found.length(); ++i)
                QVERIFY(directory.unregisterApplication(settings, OpcUaGds::ApplicationRecordDataType(found[i]).applicationId()).isGood());
        }
        FakeAgent agent(path, 0);
        QVERIFY(agent.waitFor("HOLDING"));
        // The test server itself: a certificate pushed to it keeps the URI it has (later cases connect to it).
        QzenGdsPushRequest request = serverItself();
        secure(&request);
        request.agentSettingsFile = path;
        request.agentPkiFolder = dir + QStringLiteral("/PKI/");
        request.lockTimeoutMs = 500;
        const int called = callLog().size();
        // Through the document, which tells the user how the server stands.
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Add Server"));
        QSignalSpy finished(&view, &QzenGDSConfigWidget::flowFinished);
        view.runPush(request, true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
        const QzenGdsPushResult result = finished.first().first().value<QzenGdsPushResult>();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        QVERIFY2(questions.asked().first().text.contains(QStringLiteral("keeps its new certificate")),
                 qPrintable(questions.asked().first().text));
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << line.text;
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadResourceUnavailable));
        QVERIFY2(lines.contains(QStringLiteral("The GDS agent keeps its settings file locked; nothing was written")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        // Only the handshake's own keys: no agent id, no push server entry.
        QStringList keys = QSettings(path, QzenIni::settingsFormat()).allKeys();
        keys.sort();
        QCOMPARE(keys, (QStringList{QStringLiteral("LockAgent"), QStringLiteral("LockConfig")}));
        // The agent's new registration is undone. The server took the certificate the GDS issued
        // for its registration, so that registration stays (the GDS still knows the certificate it
        // holds), and the run says in which state the server is.
        QCOMPARE(logSince(called, {QStringLiteral("RegisterApplication urn:") + QHostInfo::localHostName()}).size(), 1);
        QCOMPARE(logSince(called, {QStringLiteral("UnregisterApplication")}).size(), 1);
        QVERIFY2(lines.contains(QStringLiteral("The agent's new registration at the GDS was removed again")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(result.serverUpdated);
        QVERIFY2(lines.last().contains(QStringLiteral("keeps its new certificate")), qPrintable(lines.last()));
        {
            ServiceCallsOnGuiThreadAllowed direct;
            UaCertificateDirectoryObject directory(m_mock.session.get());
            ServiceSettings settings;
            UaNodeIdArray groups;
            QVERIFY(directory.getCertificateGroups(settings, result.applicationId, groups).isGood());
            // Gone again, so that the tests after this one find the GDS as they expect it.
            QVERIFY(directory.unregisterApplication(settings, result.applicationId).isGood());
        }
        QVERIFY(!QFileInfo::exists(request.agentPkiFolder + QStringLiteral("own/private/gdsagent.pem")));
    }

    // A push whose agent file cannot be written (a full disk): the run fails and says so, and the file
    // stays as it was, also after the next lock handshake on it (Qt keeps a failed change pending).
    void pushAgentFileNotWritten_data()
    {
        QTest::addColumn<int>("room");         // bytes the file may grow by; -1: it cannot be written at all
        QTest::addColumn<bool>("agentWritten"); // the agent's own registration was written
        QTest::newRow("at the agent's registration") << -1 << false;
        QTest::newRow("at the server's entry") << 256 << true;
    }

    void pushAgentFileNotWritten()
    {
        QFETCH(int, room);
        QFETCH(bool, agentWritten);
        const QString dir = m_agentDir.filePath(QStringLiteral("full%1").arg(room));
        const QString path = dir + QStringLiteral("/gdsagent.ini");
        QzenGDSConfigWidget view(&m_app, nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        // An earlier server whose entry is larger than any file of the agent's PKI: the limit below
        // lets the PKI be written but not the settings file.
        const int limit = 12 * 1024;
        {
            QSettings agent(path, QzenIni::settingsFormat());
            agent.setValue(QStringLiteral("LockConfig"), false);
            agent.setValue(QStringLiteral("PushServers/PushServer1/Name"), QStringLiteral("Press"));
            agent.setValue(QStringLiteral("PushServers/PushServer1/ApplicationUri"), QStringLiteral("urn:kestrova:test:Press"));
            agent.setValue(QStringLiteral("PushServers/PushServer1/LastError"), QString(limit, QLatin1Char('x')));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        QzenGdsPushRequest request;
        request.endpointUrl = QString::fromStdString(m_mock.server->endpointUrl());
        secure(&request);
        request.agentSettingsFile = path;
        request.agentPkiFolder = dir + QStringLiteral("/PKI/");
        request.repeatPauseMs = 50;
        QzenGdsPushResult result;
        {
            kestrova::test::FileSizeLimit full(room < 0 ? limit : before.size() + room);
            QVERIFY(full.isActive());
            result = runFlow(view, request, true);
        }
        QStringList lines;
        for (const QzenGdsLogLine& line : result.log)
            lines << line.text;
        QVERIFY2(result.status.isBad(), qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QLatin1String("The GDS agent's settings file could not be written"));
        }), qPrintable(lines.join(QLatin1Char('\n'))));
        {
            std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
            QVERIFY(settings);
            QzenGdsAgent::Lock lock(*settings, 100);
            QVERIFY(lock.acquired());
            QVERIFY(lock.release());
        }
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray after = file.readAll();
        const QRegularExpression agentId(QStringLiteral("^AgentGdsApplicationObjectId=.*\n"),
                                         QRegularExpression::MultilineOption);
        QCOMPARE(QString::fromUtf8(after).contains(agentId), agentWritten);
        QCOMPARE(QString::fromUtf8(after).remove(agentId).toUtf8(), before);
    }

    // The same registration asked a second time before the first has its answer (a second click
    // of "Add Server"): the GDS gets one RegisterApplication, the second finds the first's record.
    void registrationAskedTwiceRegistersOnce()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QzenGdsPushRequest request = named(QStringLiteral("twice"));
        const int logged = callLog().size();
        QList<QzenGdsPushResult> results;
        const auto finished = [&results](const QzenGdsPushResult& result) { results << result; };
        view.service()->registerOnly(request, finished);
        view.service()->registerOnly(request, finished);
        QTRY_COMPARE_WITH_TIMEOUT(results.size(), 2, 120000);
        QVERIFY(results.at(0).status.isGood() && results.at(1).status.isGood());
        QVERIFY(results.at(0).newlyRegistered);
        QVERIFY(!results.at(1).newlyRegistered);
        QVERIFY(results.at(0).applicationId == results.at(1).applicationId);
        QCOMPARE(logSince(logged, {QStringLiteral("Gds RegisterApplication")}),
                 QStringList{QStringLiteral("Gds RegisterApplication Good")});
    }

    // "Add Server" with registration only: the server's description comes from its endpoints.
    void addServerRegistersOnly()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QString error = registerAll(view, {serverItself()});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        ScriptedQuestions questions;
        questions.answerItem(QStringLiteral("Only Server registration"), true, QStringLiteral("Select Push/Pull Model"));
        questions.answerText(QString::fromStdString(m_mock.server->endpointUrl()), true, QStringLiteral("Select Server to Register"));
        QSignalSpy finished(&view, &QzenGDSConfigWidget::flowFinished);
        const int lines = m_app.lines().size();
        const int logged = callLog().size();
        view.sltAddServerClicked();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(questions.pending(), 0);
        // The server is registered already: found, not registered again.
        const QString uri = toQString(m_mock.session->serverApplicationUri());
        bool found = false;
        for (int i = lines; i < m_app.lines().size(); ++i)
            found = found || m_app.lines().at(i).text == QStringLiteral("Application '%1' is already registered").arg(uri);
        QVERIFY(found);
        QVERIFY(logSince(logged, {QStringLiteral("Gds RegisterApplication")}).isEmpty());
    }

    // "Add Server" for a server that cannot be reached: the log says why nothing was registered.
    void addServerUnreachable()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QString endpoint = QStringLiteral("opc.tcp://127.0.0.1:1/none");
        ScriptedQuestions questions;
        questions.answerItem(QStringLiteral("Only Server registration"), true, QStringLiteral("Select Push/Pull Model"));
        questions.answerText(endpoint, true, QStringLiteral("Select Server to Register"));
        QSignalSpy finished(&view, &QzenGDSConfigWidget::flowFinished);
        const int lines = m_app.lines().size();
        const int logged = callLog().size();
        view.sltAddServerClicked();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QVERIFY(finished.first().first().value<QzenGdsPushResult>().status.isBad());
        QStringList errors;
        for (int i = lines; i < m_app.lines().size(); ++i)
            if (m_app.lines().at(i).level == 100)
                errors << m_app.lines().at(i).text;
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.first().startsWith(QStringLiteral("The server '%1' could not be asked for its description: Bad").arg(endpoint)),
                 qPrintable(errors.first()));
        QCOMPARE(errors.last(), QStringLiteral("RegisterApplicationAtGDS failed"));
        QVERIFY(logSince(logged, {QStringLiteral("Gds RegisterApplication")}).isEmpty());
    }

    // "Add Server" clicked again while its questions are cancelled, or while its work runs: no
    // second question and no second run; once the run has ended the button works again.
    void addServerClickedAgainWhileItRuns()
    {
        QzenGDSConfigWidget view(&m_app, nullptr, agentFile());
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QString error = registerAll(view, {serverItself()});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString endpoint = QString::fromStdString(m_mock.server->endpointUrl());
        ScriptedQuestions questions;
        questions.answerItem(QString(), false, QStringLiteral("Select Push/Pull Model"));
        view.sltAddServerClicked(); // cancelled: the next click asks again
        QCOMPARE(questions.asked().size(), 1);
        QSignalSpy finished(&view, &QzenGDSConfigWidget::flowFinished);
        for (int run = 1; run <= 2; ++run) {
            questions.answerItem(QStringLiteral("Only Server registration"), true, QStringLiteral("Select Push/Pull Model"));
            questions.answerText(endpoint, true, QStringLiteral("Select Server to Register"));
            view.sltAddServerClicked();
            QCOMPARE(questions.pending(), 0);
            view.sltAddServerClicked(); // the run's work is still on the worker
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), run, 60000);
            QVERIFY(finished.last().first().value<QzenGdsPushResult>().status.isGood());
        }
        QCOMPARE(questions.asked().size(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QCOMPARE(finished.count(), 2);
    }

    // A question of "Add Server..." cancelled: no call, no flow, the agent's file as it was.
    void addServerCancelled_data()
    {
        QTest::addColumn<QStringList>("answers"); // model, URL, user, password; the last one is cancelled
        const QString agent = QStringLiteral("Push Model - local agent manages updates");
        const QString url = QStringLiteral("opc.tcp://localhost:4840");
        QTest::newRow("model") << QStringList{QString()};
        QTest::newRow("endpoint URL") << QStringList{agent, QString()};
        QTest::newRow("user name") << QStringList{agent, url, QString()};
        QTest::newRow("password") << QStringList{agent, url, QStringLiteral("admin"), QString()};
        QTest::newRow("GDS push settings") << QStringList{QStringLiteral("Push Model - GDS manages updates"), url};
    }

    void addServerCancelled()
    {
        QFETCH(QStringList, answers);
        const QString path = m_agentDir.filePath(QStringLiteral("cancel/gdsagent.ini"));
        QzenGDSConfigWidget view(&m_app, nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        auto contents = [&path]() {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
        };
        const QByteArray before = contents();
        ScriptedQuestions questions;
        for (int i = 0; i < answers.size(); ++i) {
            const bool last = i == answers.size() - 1 && answers.at(i).isEmpty();
            if (i == 0)
                questions.answerItem(answers.at(i), !last, QStringLiteral("Select Push/Pull Model"));
            else
                questions.answerText(answers.at(i), !last, QStringLiteral("Select Server to Register"));
        }
        // The GDS push model asks for its settings in a dialog of its own: cancelled.
        if (!answers.last().isEmpty())
            questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); });
        QSignalSpy finished(&view, &QzenGDSConfigWidget::flowFinished);
        const int logged = callLog().size();
        view.sltAddServerClicked();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(view.service()->idle());
        QVERIFY(finished.count() <= 1);
        QCOMPARE(callLog().size(), logged);
        QCOMPARE(contents(), before);
    }

    // "Remove Application" takes the agent's lock first: while the agent keeps it, the registration
    // stays; a GDS that refuses keeps the agent's entry; otherwise both go.
    void removeApplicationNeedsTheAgentFile()
    {
        const QString path = m_agentDir.filePath(QStringLiteral("remove/gdsagent.ini"));
        QzenGDSConfigWidget view(&m_app, nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QString error = registerAll(view, {named(QStringLiteral("Press"))});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        {
            QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
            view.sltRefreshClicked();
            QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds() && view.service()->idle(), 60000);
        }
        QTreeWidget* tree = view.form().treeWidget;
        tree->setCurrentItem(view.item(QStringLiteral("Registered Applications")));
        QListWidget* list = view.form().listWidget_reg_ov;
        const QList<QListWidgetItem*> press = list->findItems(QStringLiteral("Press"), Qt::MatchExactly);
        QCOMPARE(press.size(), 1);
        list->setCurrentItem(press.first());
        const QString applicationId = press.first()->data(QzenGDSConfigWidget::ApplicationIdRole).toString();
        {
            std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
            settings->setValue(QStringLiteral("PushServers/PushServer4/Name"), QStringLiteral("Press"));
            settings->setValue(QStringLiteral("PushServers/PushServer4/GDSApplicationObjectId"), applicationId);
        }
        ScriptedQuestions questions;
        // Answered No: no call, and the agent's file is not touched, not even by its lock.
        {
            const auto bytes = [&path] {
                QFile file(path);
                return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
            };
            const QByteArray before = bytes();
            const int called = callLog().size();
            questions.answerMessage(QMessageBox::No, QStringLiteral("Remove Application"));
            view.sltRemoveAppClicked();
            QCOMPARE(questions.pending(), 0);
            QVERIFY(view.service()->idle());
            QVERIFY(logSince(called, {QStringLiteral("Gds UnregisterApplication")}).isEmpty());
            QCOMPARE(bytes(), before);
        }
        FakeAgent agent(path, 0);
        QVERIFY(agent.waitFor("HOLDING"));
        int logged = callLog().size();
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Remove Application"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Remove Application"));
        view.sltRemoveAppClicked();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(view.service()->idle());
        QVERIFY(logSince(logged, {QStringLiteral("Gds UnregisterApplication")}).isEmpty());
        QVERIFY(QSettings(path, QzenIni::settingsFormat()).contains(QStringLiteral("PushServers/PushServer4/Name")));

        // The agent gone and its lock given back: the entry and the registration go together.
        agent.stop();
        {
            std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
            settings->setValue(QStringLiteral("LockAgent"), false);
        }
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);

        // The GDS refuses: the application stays registered, so its agent entry stays too, and
        // the agent's file is unlocked again.
        writeString("Gds.Script", QStringLiteral("UnregisterApplication=BadUserAccessDenied"));
        logged = callLog().size();
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Remove Application"));
        view.sltRemoveAppClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.service()->idle(), 60000);
        QCOMPARE(logSince(logged, {QStringLiteral("Gds UnregisterApplication")}),
                 QStringList{QStringLiteral("Gds UnregisterApplication BadUserAccessDenied")});
        {
            const QSettings file(path, QzenIni::settingsFormat());
            QCOMPARE(file.value(QStringLiteral("PushServers/PushServer4/Name")).toString(), QStringLiteral("Press"));
            QVERIFY(!file.value(QStringLiteral("LockConfig")).toBool());
        }
        QVERIFY(childTexts(view.item(QStringLiteral("Registered Applications"))).contains(QStringLiteral("Press")));
        writeString("Gds.Script", QStringLiteral("clear"));
        // The list was filled again with the tree.
        const QList<QListWidgetItem*> again = list->findItems(QStringLiteral("Press"), Qt::MatchExactly);
        QCOMPARE(again.size(), 1);
        list->setCurrentItem(again.first());

        logged = callLog().size();
        loaded.clear();
        // Clicked again while the first removal waits for the agent's lock: nothing more.
        // The agent lets go only after the second click, which so comes inside the wait however
        // slow the machine (a fixed hold could end first).
        FakeAgent busy(path, FakeAgent::UntilReleased);
        QVERIFY(busy.waitFor("HOLDING"));
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Remove Application"));
        bool clickedAgain = false;
        QTimer::singleShot(200, &view, [&] {
            clickedAgain = true;
            view.sltRemoveAppClicked();
            busy.release();
        });
        view.sltRemoveAppClicked();
        QVERIFY(clickedAgain);
        QCOMPARE(questions.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 60000);
        QCOMPARE(logSince(logged, {QStringLiteral("Gds UnregisterApplication")}),
                 QStringList{QStringLiteral("Gds UnregisterApplication Good")});
        QVERIFY(!QSettings(path, QzenIni::settingsFormat()).contains(QStringLiteral("PushServers/PushServer4/Name")));
        QVERIFY(!childTexts(view.item(QStringLiteral("Registered Applications"))).contains(QStringLiteral("Press")));
    }

    // The document closes while the GDS's answer to "Remove Application" is held: the agent's file
    // still follows that answer (the entry goes exactly when the GDS removed the application) and
    // is unlocked again, as soon as the answer came: no event loop runs after it (an exit), and the
    // answer is told. A file that cannot be written then (a full disk) keeps the entry, and the log
    // says so.
    void removeApplicationClosedWhileHeld_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("answer"); // the GDS's answer after the hold; empty: it removes
        QTest::addColumn<bool>("full");
        QTest::newRow("removed") << "Gone" << "" << false;
        QTest::newRow("refused") << "Kept" << "BadUserAccessDenied" << false;
        QTest::newRow("removed, disk full") << "Stuck" << "" << true;
    }

    void removeApplicationClosedWhileHeld()
    {
        QFETCH(QString, name);
        QFETCH(QString, answer);
        QFETCH(bool, full);
        const QString path = m_agentDir.filePath(QStringLiteral("closed%1/gdsagent.ini").arg(name));
        auto view = std::make_unique<QzenGDSConfigWidget>(&m_app, nullptr, path);
        const auto cleanup = qScopeGuard([&] {
            writeString("Gds.Script", QStringLiteral("clear"));
            m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
            view.reset();
            QzenWorker::waitForGivenUp(60000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(view->hasGds() && view->service()->idle(), 60000);
        const QString error = registerAll(*view, {named(name)});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        {
            QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
            view->sltRefreshClicked();
            QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view->hasGds() && view->service()->idle(), 60000);
        }
        view->form().treeWidget->setCurrentItem(view->item(QStringLiteral("Registered Applications")));
        QListWidget* list = view->form().listWidget_reg_ov;
        const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->setCurrentItem(found.first());
        const QString applicationId = found.first()->data(QzenGDSConfigWidget::ApplicationIdRole).toString();
        {
            std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
            settings->setValue(QStringLiteral("PushServers/PushServer7/Name"), name);
            settings->setValue(QStringLiteral("PushServers/PushServer7/GDSApplicationObjectId"), applicationId);
        }
        QString script = QStringLiteral("UnregisterApplication=hold");
        if (!answer.isEmpty())
            script += QStringLiteral(";UnregisterApplication=") + answer;
        writeString("Gds.Script", script);
        const int logged = callLog().size();
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Remove Application"));
        view->sltRemoveAppClicked();
        QCOMPARE(questions.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(logSince(logged, {QStringLiteral("Gds UnregisterApplication")}).size() == 1, 60000);
        QVERIFY(QSettings(path, QzenIni::settingsFormat()).value(QStringLiteral("LockConfig")).toBool());
        const auto bytes = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QByteArray locked = bytes();
        // The running call keeps its time-out; the close waits only briefly.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        view.reset();
        const int lines = m_app.lines().size();
        {
            std::unique_ptr<kestrova::test::FileSizeLimit> limit;
            if (full)
                limit = std::make_unique<kestrova::test::FileSizeLimit>(0);
            writeString("Gds.Script", QStringLiteral("release"));
            QVERIFY(QzenWorker::waitForGivenUp(60000));
        }
        QCOMPARE(logSince(logged, {QStringLiteral("Gds UnregisterApplication")}),
                 QStringList({QStringLiteral("Gds UnregisterApplication held"),
                              QStringLiteral("Gds UnregisterApplication ") + (answer.isEmpty() ? QStringLiteral("Good") : answer)}));
        QStringList errors;
        QStringList told;
        for (const TestAppInterface::LogLine& line : m_app.lines().mid(lines)) {
            if (line.level == QzenLogError)
                errors << line.text;
            else if (line.text.contains(QLatin1String("removed from the GDS")))
                told << line.text;
        }
        // The GDS's answer is told though the view that asked is gone.
        const QString outcome = answer.isEmpty() ? QStringLiteral("Application '%1' was removed from the GDS").arg(name)
                                                 : QStringLiteral("UnregisterApplication returned error %1").arg(answer);
        QVERIFY2((answer.isEmpty() ? told : errors).contains(outcome), qPrintable((told + errors).join(QLatin1Char('\n'))));
        errors.removeAll(outcome);
        if (full) {
            QCOMPARE(bytes(), locked);
            QCOMPARE(errors, QStringList(QStringLiteral(
                "The GDS agent's settings file could not be written; its entries for '%1' stay").arg(name)));
            return;
        }
        QCOMPARE(errors, QStringList());
        const QSettings file(path, QzenIni::settingsFormat());
        QVERIFY(!file.value(QStringLiteral("LockConfig")).toBool());
        QCOMPARE(file.contains(QStringLiteral("PushServers/PushServer7/Name")), !answer.isEmpty());
    }

    // The GDS's session is lost while "Remove Application" waits for the agent's lock: nothing is
    // sent to the GDS, the agent's entry stays and its file is unlocked again.
    void removeApplicationSessionLostWhileWaiting()
    {
        const QString path = m_agentDir.filePath(QStringLiteral("lost/gdsagent.ini"));
        QzenGDSConfigWidget view(&m_app, nullptr, path);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QString error = registerAll(view, {named(QStringLiteral("Waited"))});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        {
            QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
            view.sltRefreshClicked();
            QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds() && view.service()->idle(), 60000);
        }
        view.form().treeWidget->setCurrentItem(view.item(QStringLiteral("Registered Applications")));
        QListWidget* list = view.form().listWidget_reg_ov;
        const QList<QListWidgetItem*> found = list->findItems(QStringLiteral("Waited"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        list->setCurrentItem(found.first());
        {
            std::unique_ptr<QSettings> settings = QzenGdsAgent::openSettings(path);
            settings->setValue(QStringLiteral("PushServers/PushServer5/Name"), QStringLiteral("Waited"));
            settings->setValue(QStringLiteral("PushServers/PushServer5/GDSApplicationObjectId"),
                               found.first()->data(QzenGDSConfigWidget::ApplicationIdRole).toString());
        }
        // The agent lets go only after the loss, which so comes inside the wait.
        FakeAgent busy(path, FakeAgent::UntilReleased);
        QVERIFY(busy.waitFor("HOLDING"));
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Remove Application"));
        bool lost = false;
        QTimer::singleShot(200, &view, [&] {
            lost = true;
            view.sessionStatusChanged(uint(view.currentServerId()), QzenDisconnected, NamespaceMap());
            busy.release();
        });
        const int logged = callLog().size();
        view.sltRemoveAppClicked();
        QVERIFY(lost);
        QCOMPARE(questions.pending(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QCOMPARE(logSince(logged, {QStringLiteral("Gds UnregisterApplication")}), QStringList());
        const QSettings file(path, QzenIni::settingsFormat());
        QCOMPARE(file.value(QStringLiteral("PushServers/PushServer5/Name")).toString(), QStringLiteral("Waited"));
        QVERIFY(!file.value(QStringLiteral("LockConfig")).toBool());
        QCOMPARE(m_app.lines().last().text,
                 QStringLiteral("The GDS was read again or left meanwhile; nothing was sent"));
    }

    // Removed servers. One listed above the selected GDS leaves the GDS and the page being read as
    // they are (nothing is loaded again); the selected one takes its session and GDS data with it.
    // The test registers the application it reads itself.
    // A trust list change the GDS refuses while another server is chosen (the GDS paused until
    // then): the error names the GDS the call went to.
    void trustListAnswerLoggedUnderTheServerAsked()
    {
        GdsAppInterface app;
        app.addServer(5, QStringLiteral("GDS"));
        app.addServer(3, QStringLiteral("Other"));
        app.m_sessions.insert(5, m_mock.session.get());
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        QzenGDSConfigWidget view(&app, nullptr, agentFile());
        QComboBox* servers = view.form().comboBox_serverName;
        QCOMPARE(view.currentServerId(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QzenGdsPushResult registered
            = runFlow(view, registration(QStringLiteral("urn:kestrova:test:Traced"), QStringLiteral("Traced")), false);
        QVERIFY2(registered.status.isGood(), qPrintable(toQString(registered.status.displayText())));
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
        view.sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds() && view.service()->idle(), 60000);
        QTreeWidgetItem* applications = view.item(QStringLiteral("Registered Applications"));
        const int index = childTexts(applications).indexOf(QStringLiteral("Traced"));
        QVERIFY(index >= 0);
        QSignalSpy groupShown(&view, &QzenGDSConfigWidget::groupShown);
        view.form().treeWidget->setCurrentItem(applications->child(index)->child(0));
        QTRY_COMPARE_WITH_TIMEOUT(groupShown.count(), 1, 60000);
        QzenTrustListManager* trustList = view.form().trustListManager_cg;
        QTRY_VERIFY_WITH_TIMEOUT(!trustList->isBusy(), 60000);

        QTemporaryDir dir;
        const QString garbage = dir.filePath(QStringLiteral("garbage.der"));
        {
            QFile file(garbage);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not a certificate") > 0);
        }
        ScriptedQuestions questions;
        questions.answerFiles(QzenQuestions::OpenFile, {garbage}, QStringLiteral("Select Certificate"));
        const int lines = app.lines().size();
        m_mock.server->pause();
        auto resume = qScopeGuard([this] { m_mock.server->resume(); });
        trustList->sltAddTrusted();
        servers->setCurrentIndex(servers->findData(3u));
        QCOMPARE(view.currentServerId(), 3);
        m_mock.server->resume();
        resume.dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(!trustList->isBusy() && view.service()->idle(), 60000);
        QList<TestAppInterface::LogLine> errors;
        for (int i = lines; i < app.lines().size(); ++i)
            if (app.lines().at(i).level == 100)
                errors << app.lines().at(i);
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().text.startsWith(QStringLiteral("AddCertificate returned error BadCertificateInvalid")),
                 qPrintable(errors.first().text));
        QCOMPARE(errors.first().projectServerId, 5);
        QCOMPARE(questions.pending(), 0);
    }

    // An event of a server that is not shown (it has no session here) leaves the shown GDS, its
    // tree, the page shown and the page's fields as they are: nothing is read again.
    void anotherServersEventLeavesTheShownOne_data()
    {
        QTest::addColumn<bool>("listedBefore");
        QTest::addColumn<int>("event"); // a status, -1: model change of its Applications folder, -2: removed
        const QList<QPair<const char*, int>> events{{"disconnected", QzenDisconnected}, {"connecting", QzenConnecting},
            {"connected", QzenConnected}, {"connection error", QzenConnectionError},
            {"interrupted", QzenConnectionInterrupted}, {"new session", QzenNewSessionCreated},
            {"model change", -1}, {"removed", -2}};
        for (const bool before : {true, false}) {
            for (const auto& event : events) {
                QTest::newRow(qPrintable(QStringLiteral("%1, listed %2").arg(QLatin1String(event.first),
                                  before ? QStringLiteral("before") : QStringLiteral("after"))))
                    << before << event.second;
            }
        }
    }

    void anotherServersEventLeavesTheShownOne()
    {
        QFETCH(bool, listedBefore);
        QFETCH(int, event);
        GdsAppInterface app;
        if (listedBefore)
            app.addServer(3, QStringLiteral("Other"));
        app.addServer(5, QStringLiteral("GDS"));
        if (!listedBefore)
            app.addServer(3, QStringLiteral("Other"));
        app.m_sessions.insert(5, m_mock.session.get());
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        kestrova::test::ScriptedQuestions questions;
        QzenGDSConfigWidget view(&app, nullptr, agentFile());
        QComboBox* servers = view.form().comboBox_serverName;
        servers->setCurrentIndex(servers->findData(5u));
        QCOMPARE(view.currentServerId(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        QTreeWidgetItem* applications = view.item(QStringLiteral("Registered Applications"));
        QVERIFY(applications);
        view.form().treeWidget->setCurrentItem(applications);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QWidget* page = view.form().stackedWidget->currentWidget();
        const int rows = applications->childCount();
        QStringList fields;
        for (QLineEdit* edit : view.findChildren<QLineEdit*>())
            fields << edit->text();
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);

        if (event == -2) {
            view.serverRemoved(3);
        } else if (event == -1) {
            ServiceCallsOnGuiThreadAllowed direct; // the test reads the namespace table itself
            int gds = -1;
            const UaStringArray uris = m_mock.session->namespaceTable();
            for (OpcUa_UInt32 i = 0; i < uris.length(); ++i) {
                if (UaString(uris[i]) == UaString("http://opcfoundation.org/UA/GDS/"))
                    gds = int(i);
            }
            QVERIFY(gds > 0);
            view.serverModelChanged(3, UaNodeId(142, OpcUa_UInt16(gds)), 0x0C);
        } else {
            view.sessionStatusChanged(3, QzenConnectionStatus(event), NamespaceMap());
        }
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);

        QCOMPARE(view.currentServerId(), 5);
        QCOMPARE(servers->currentData().toUInt(), 5u);
        QCOMPARE(servers->count(), event == -2 ? 1 : 2);
        QVERIFY(view.hasGds());
        QCOMPARE(loaded.count(), 0);
        QCOMPARE(view.form().treeWidget->currentItem(), applications);
        QCOMPARE(applications->childCount(), rows);
        QCOMPARE(view.form().stackedWidget->currentWidget(), page);
        QStringList after;
        for (QLineEdit* edit : view.findChildren<QLineEdit*>())
            after << edit->text();
        QCOMPARE(after, fields);
        QCOMPARE(questions.asked().size(), 0);
    }

    // An answer that comes after the view moved to another server is not shown, and the log says
    // so under the GDS it came from.
    void answerAfterLeavingTheGdsIsLoggedUnderIt()
    {
        GdsAppInterface app;
        app.addServer(5, QStringLiteral("GDS"));
        app.addServer(3, QStringLiteral("Other"));
        app.m_sessions.insert(5, m_mock.session.get());
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        QzenGDSConfigWidget view(&app, nullptr, agentFile());
        QComboBox* servers = view.form().comboBox_serverName;
        QCOMPARE(view.currentServerId(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const int lines = app.lines().size();
        bool shown = false;
        m_mock.server->pause();
        auto resume = qScopeGuard([this] { m_mock.server->resume(); });
        view.service()->findApplications(QStringLiteral("urn:kestrova:test:Nobody"),
            [&shown](const UaStatus&, const QVector<OpcUaGds::ApplicationRecordDataType>&) { shown = true; });
        servers->setCurrentIndex(servers->findData(3u));
        QCOMPARE(view.currentServerId(), 3);
        m_mock.server->resume();
        resume.dismiss();
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QVERIFY(!shown);
        QList<TestAppInterface::LogLine> told;
        for (int i = lines; i < app.lines().size(); ++i)
            if (app.lines().at(i).text.contains(QStringLiteral("FindApplications")))
                told << app.lines().at(i);
        QCOMPARE(told.size(), 1);
        QCOMPARE(told.first().text, QStringLiteral("The answer to FindApplications came after the view had moved to "
                                                   "another server; it is not shown"));
        QCOMPARE(told.first().projectServerId, 5);
        QCOMPARE(told.first().source, QStringLiteral("GDS Config Plugin"));
    }

    void serverRemoved()
    {
        GdsAppInterface app;
        app.addServer(3, QStringLiteral("Other"));
        app.addServer(5, QStringLiteral("GDS"));
        app.m_sessions.insert(5, m_mock.session.get());
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        QzenGDSConfigWidget view(&app, nullptr, agentFile());
        QComboBox* servers = view.form().comboBox_serverName;
        QCOMPARE(servers->count(), 2);
        QCOMPARE(view.currentServerId(), 3);
        servers->setCurrentIndex(1);
        QCOMPARE(view.currentServerId(), 5);
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds() && view.service()->idle(), 60000);
        const QzenGdsPushResult registered
            = runFlow(view, registration(QStringLiteral("urn:kestrova:test:Removal"), QStringLiteral("Removal")), false);
        QVERIFY2(registered.status.isGood(), qPrintable(toQString(registered.status.displayText())));
        QSignalSpy loaded(&view, &QzenGDSConfigWidget::gdsLoaded);
        view.sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view.hasGds() && view.service()->idle(), 60000);
        QTreeWidgetItem* applications = view.item(QStringLiteral("Registered Applications"));
        const int index = childTexts(applications).indexOf(QStringLiteral("Removal"));
        QVERIFY(index >= 0);
        QTreeWidgetItem* removal = applications->child(index);
        view.form().treeWidget->setCurrentItem(removal);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), QStringLiteral("urn:kestrova:test:Removal"));

        loaded.clear();
        view.serverRemoved(3);
        QCOMPARE(servers->count(), 1);
        QCOMPARE(view.currentServerId(), 5);
        QVERIFY(view.hasGds());
        QVERIFY(view.service()->idle());
        QCOMPARE(view.form().treeWidget->currentItem(), removal);
        QCOMPARE(view.form().stackedWidget->currentWidget(), view.form().page_registered);
        QCOMPARE(view.form().lineEdit_reg_appUri->text(), QStringLiteral("urn:kestrova:test:Removal"));
        QCOMPARE(loaded.count(), 0);

        view.serverRemoved(5);
        QCOMPARE(view.currentServerId(), -1);
        QCOMPARE(view.service()->session(), nullptr);
        QVERIFY(!view.hasGds());
        QCOMPARE(applications->childCount(), 0);
        QCOMPARE(servers->count(), 0);
        QCOMPARE(view.form().treeWidget->currentItem(), applications);
        view.sltRefreshClicked(); // nothing of the GDS to refresh: only the agent file is read again
        QCOMPARE(view.service()->session(), nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(view.service()->idle(), 60000);
        QVERIFY(!view.hasGds());
    }
};

KESTROVA_GUI_TEST_MAIN(GdsViewTest)
#include "gdsview_test.moc"
