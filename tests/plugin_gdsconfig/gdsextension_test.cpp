// The GDS view against the mock GDS with its extension (gds_extension.js): the same scenario with
// the extension used and ignored, the certificate group page of every kind, renewal and
// invalidation, "Show Certificate...", the GDS model, the pending lists, and the view's reactions
// to model changes, servers added later and a failing QueryApplications.
#include "gdsmock.h"
#include "scriptedquestions.h"

#include <qzengdsconfigwidget.h>
#include <qzengdsconstants.h>
#include <qzengdsservice.h>

#include <uabase/uagdsrecord.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uagdsdirectoryobject.h>
#include <uapkicpp/uapkicertificate.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzenvariantmodel.h>

#include <QCheckBox>
#include <QComboBox>
#include <QScopeGuard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QFile>
#include <QtTest>

using namespace kestrova::test;
using namespace UaClientSdk;
using Qzen::toQString;
using Qzen::toUaString;

namespace {

// openView writes this key into the settings before it builds a view, on each call, so a view
// opened that way does not inherit the choice of the test before it. With true the view works
// through the standard GDS methods only.
const QString kIgnore = QStringLiteral("GdsConfigPlugin.IgnoreTessvaleExtensions");

// What the user sees of the GDS after opening the view.
struct Snapshot
{
    // Empty when the extension is ignored, which is the plainest difference between the two runs
    // of scenario().
    QStringList authorities;
    // Built by kindText, for example "Signing CA 3": the text of the tree item, a blank and the
    // number stored under GroupKindRole.
    QStringList groups;        // "name kind"
    // One entry for each application in tree order, for example "Press: DefaultApplicationGroup
    // 1". The groups of one application are joined by commas.
    QStringList applications;  // "name: group kind, ..."
    QStringList groupTypes;    // of the first application's first group
    QString applicationUri;    // of the first application's record page
    // Compares all five fields. A field added to the struct has to be added here and in describe()
    // too, otherwise two runs that differ only in it count as equal and the failure text does not
    // show it.
    bool operator==(const Snapshot& other) const
    {
        return authorities == other.authorities && groups == other.groups && applications == other.applications
            && groupTypes == other.groupTypes && applicationUri == other.applicationUri;
    }
};

// Puts the whole snapshot on one line for the failure messages of extensionOnAndOff. The five
// texts go into a single arg() call, which replaces all places in one pass, so a percent sign
// inside a name is not taken for a place of its own.
QString describe(const Snapshot& s)
{
    return QStringLiteral("CA[%1] G[%2] A[%3] T[%4] U[%5]")
        .arg(s.authorities.join(QLatin1Char(',')), s.groups.join(QLatin1Char(',')), s.applications.join(QLatin1Char('|')),
             s.groupTypes.join(QLatin1Char(',')), s.applicationUri);
}

// Reads the first column of the direct children only, in tree order; grandchildren, such as the
// groups below an application, are left out. The item is dereferenced unchecked, so the caller
// must pass an existing one.
QStringList childTexts(QTreeWidgetItem* item)
{
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

// Joins the name and the kind of a group item: "Root CA" with 2 under GroupKindRole becomes "Root
// CA 2". An item without a number under that role reads as 0, since toInt() of an empty variant is
// 0, and so looks like a standard group.
QString kindText(QTreeWidgetItem* item)
{
    return QStringLiteral("%1 %2").arg(item->text(0)).arg(item->data(0, QzenGDSConfigWidget::GroupKindRole).toInt());
}

// Returns the first direct child whose first column equals the text exactly, or nullptr. The
// parent must not be null. Tests pass the result on to select(), which checks it, or check it
// themselves before they use it.
QTreeWidgetItem* childNamed(QTreeWidgetItem* parent, const QString& text)
{
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == text)
            return parent->child(i);
    return nullptr;
}

QStringList listTexts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Joins the first two columns of each top-level row with a slash, for example "Pending
// Robot/urn:kestrova:pending:robot", so that one list comparison covers the number of rows, their
// order and both columns.
QStringList rows(QTreeWidget* tree)
{
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0) + QLatin1Char('/') + tree->topLevelItem(i)->text(1);
    return texts;
}

// Runs an action while the first question is open (as the event loop of a modal dialog would),
// then answers it from the script.
class ActingQuestions : public ScriptedQuestions
{
public:
    // Runs at most once, at the first question of any kind asked after it was set. Left empty, the
    // class behaves like plain ScriptedQuestions.
    std::function<void()> during;

    // The action runs before the scripted answer is returned. The code that asked therefore gets
    // its answer only after the view has changed underneath it, which is the order of events the
    // test needs. The other three overrides work in the same way.
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
        const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) override
    {
        act();
        return ScriptedQuestions::message(parent, icon, title, text, buttons, defaultButton);
    }
    QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
        bool editable, bool* ok) override
    {
        act();
        return ScriptedQuestions::item(parent, title, label, items, current, editable, ok);
    }
    QString text(QWidget* parent, const QString& title, const QString& label, QLineEdit::EchoMode mode,
        const QString& initial, bool* ok) override
    {
        act();
        return ScriptedQuestions::text(parent, title, label, mode, initial, ok);
    }
    int exec(QDialog* dialog) override
    {
        act();
        return ScriptedQuestions::exec(dialog);
    }

private:
    // Takes the action out of the member before running it. The action runs an event loop and may
    // itself lead to another question; with the member already empty, that question is simply
    // answered and does not start the action a second time.
    void act()
    {
        if (!during)
            return;
        const std::function<void()> action = std::move(during);
        // A moved-from std::function is valid but its content is unspecified, so it is emptied
        // explicitly; the test at the top of act() depends on that.
        during = nullptr;
        action();
    }
};

} // namespace

// All tests share one mock server and one application interface, while nearly every test opens a
// view of its own. Qt Test runs the slots in the order they are declared, and what a test changes
// in the mock outlasts it. That is why many tests end by switching models, modes or registrations
// back.
class GdsExtensionTest : public QObject
{
    Q_OBJECT

    GdsMock m_mock;
    // Stands in for the host application: it holds the settings the view reads, the sessions by
    // project server id and the log lines the tests check. The lines pile up over the tests, so a
    // test that looks for new ones remembers the count first.
    GdsAppInterface m_app;
    // Keeps the agent file of the views in a folder of the test run, removed with this object.
    QTemporaryDir m_dir;
    // Namespace indexes found by URI in initTestCase; -1 means not found yet. The node ids of the
    // CA groups are expected in the namespace after this one, hence the m_types + 1 in the tests.
    int m_types = -1;
    // Namespace index of the GDS itself, used for the ids of its directory object and its
    // Applications folder.
    int m_gds = -1;

    QString agentFile() const { return m_dir.filePath(QStringLiteral("gdsagent.ini")); }

    // Registers an application straight through the mock's session, without a view, so that a view
    // only learns of it by reading or by a model change. "Press" gets the URI
    // "urn:kestrova:ext:press". A failure returns from this helper only, so a caller that must not
    // go on has to ask QTest::currentTestFailed().
    void registerApplication(const QString& name, OpcUa_ApplicationType type)
    {
        // Has to live as long as the direct calls on the session in this function, which run on
        // the test's own thread; its scope is therefore the whole function.
        ServiceCallsOnGuiThreadAllowed direct;
        OpcUaGds::ApplicationRecordDataType record;
        record.assignApplicationUri(toUaString(QStringLiteral("urn:kestrova:ext:") + name.toLower()));
        record.assignApplicationType(type);
        UaLocalizedTextArray names;
        names.allocate(1);
        // copyOut makes the array element own a copy of its own, because the temporary it is
        // filled from is gone at the end of the statement.
        UaLocalizedText(UaString("en"), toUaString(name)).copyOut(&names[0]);
        record.assignApplicationNames(names);
        record.assignProductUri(UaString("urn:kestrova:product:ext"));
        UaCertificateDirectoryObject directory(m_mock.session.get());
        ServiceSettings settings;
        // The id given by the GDS is not kept. A test that wants to unregister the application
        // finds it again by its URI, as the model change test does with "Mixer".
        UaNodeId id;
        const UaStatus status = directory.registerApplication(settings, record, id);
        QVERIFY2(status.isGood(), qPrintable(toQString(status.displayText()) + m_mock.callLog().join(QLatin1Char('\n'))));
    }

    // A view of the mock's server 0 once its GDS is shown.
    std::unique_ptr<QzenGDSConfigWidget> openView(bool ignore)
    {
        // Written before the view exists, so the choice already holds for the view's first reading
        // of the GDS.
        m_app.m_settings.insert(kIgnore, ignore);
        auto view = std::make_unique<QzenGDSConfigWidget>(&m_app, nullptr, agentFile());
        // The QTRY macros contain a plain return, which does not compile in a function that
        // returns a value, so the wait sits in a lambda without a result. On a timeout the test is
        // marked as failed, but the view is returned all the same, possibly without a GDS. Waiting
        // for idle() too keeps leftover calls of the opening out of the counts a test takes next.
        [&]() { QTRY_VERIFY_WITH_TIMEOUT(view->hasGds() && view->service()->idle(), 60000); }();
        return view;
    }

    // Makes the item current and waits until the view reports its page as shown. The signal is
    // named by the SIGNAL() text because it differs by page: groupShown, applicationShown or
    // pendingShown. Choosing the item that is already current changes nothing in a QTreeWidget, so
    // a test that wants a page read again goes to another item first. A failure in here ends only
    // this helper, not the test that called it.
    void select(QzenGDSConfigWidget& view, QTreeWidgetItem* item, const char* shown)
    {
        QVERIFY(item);
        // Created before the item is made current, so that a signal sent during that call is
        // counted as well.
        QSignalSpy spy(&view, shown);
        view.form().treeWidget->setCurrentItem(item);
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 1, 60000);
    }

    QTreeWidgetItem* group(QzenGDSConfigWidget& view, const QString& name)
    {
        return childNamed(view.item(QStringLiteral("Certificate Groups")), name);
    }

    // Returns the first group below the application, and nullptr both when the application is not
    // listed and when it has no groups. select() turns the nullptr into a test failure.
    QTreeWidgetItem* applicationGroup(QzenGDSConfigWidget& view, const QString& application)
    {
        QTreeWidgetItem* item = childNamed(view.item(QStringLiteral("Registered Applications")), application);
        return item && item->childCount() > 0 ? item->child(0) : nullptr;
    }

    // Opens a view, collects the texts of the three branches, then visits the first group and the
    // record page of "Press". It leaves early with a partly filled snapshot when "Press" is
    // missing; the comparisons in the test then fail with what was found.
    Snapshot scenario(bool ignore)
    {
        Snapshot snapshot;
        std::unique_ptr<QzenGDSConfigWidget> view = openView(ignore);
        if (!view)
            return snapshot;
        // childTexts dereferences the item, so this folder has to exist in both runs; with the
        // extension ignored it just has no children.
        snapshot.authorities = childTexts(view->item(QStringLiteral("Certificate Authorities")));
        QTreeWidgetItem* groups = view->item(QStringLiteral("Certificate Groups"));
        for (int i = 0; i < groups->childCount(); ++i)
            snapshot.groups << kindText(groups->child(i));
        QTreeWidgetItem* applications = view->item(QStringLiteral("Registered Applications"));
        for (int i = 0; i < applications->childCount(); ++i) {
            QStringList children;
            for (int k = 0; k < applications->child(i)->childCount(); ++k)
                children << kindText(applications->child(i)->child(k));
            snapshot.applications << applications->child(i)->text(0) + QStringLiteral(": ") + children.join(QLatin1Char(','));
        }
        QTreeWidgetItem* press = childNamed(applications, QStringLiteral("Press"));
        if (!press)
            return snapshot;
        // child(0) is nullptr for an application without groups, which select() reports as a
        // failure instead of crashing.
        select(*view, press->child(0), SIGNAL(groupShown()));
        snapshot.groupTypes = listTexts(view->form().listWidget_cg_certTypes);
        // With the standard methods the record page is filled during the call that makes the item
        // current, so its text can be read at once. With the extension the record has to be
        // fetched from the server first, so the test waits for applicationShown.
        if (ignore) {
            view->form().treeWidget->setCurrentItem(press);
        } else {
            select(*view, press, SIGNAL(applicationShown()));
        }
        snapshot.applicationUri = view->form().lineEdit_reg_appUri->text();
        return snapshot;
    }

private slots:
    // The order matters: the stack has to be initialized before the mock's session is used, the
    // session gives the namespace table, and the applications are registered before any view
    // opens. A failure in here makes Qt Test skip all the other tests.
    void initTestCase()
    {
        QVERIFY(UaStackSetup::initialize() == 0);
        QVERIFY(m_dir.isValid());
        // start() returns the error as a text, and an empty text means success.
        const std::string error = m_mock.start(true);
        QVERIFY2(error.empty(), error.c_str());
        {
            ServiceCallsOnGuiThreadAllowed direct;
            const UaStringArray table = m_mock.session->namespaceTable();
            // A server hands out the namespace indexes, so they are looked up by URI instead of
            // being written into the tests.
            for (quint32 i = 0; i < table.length(); ++i) {
                if (toQString(table[i]) == QLatin1String(QzenGdsIds::TypesNamespaceUri))
                    m_types = int(i);
                if (toQString(table[i]) == QLatin1String(QzenGdsIds::GdsNamespaceUri))
                    m_gds = int(i);
            }
        }
        // Catches both -1, not found, and 0, which OPC UA reserves for its own namespace.
        QVERIFY(m_types > 0 && m_gds > 0);
        for (const auto& [name, type] : {std::make_pair("Press", OpcUa_ApplicationType_Server),
                                         std::make_pair("Robot", OpcUa_ApplicationType_Server),
                                         std::make_pair("Panel", OpcUa_ApplicationType_Client)}) {
            registerApplication(QLatin1String(name), type);
            // The QVERIFY2 inside registerApplication only leaves that function, so without this
            // check the loop would go on with a GDS that lacks an application.
            if (QTest::currentTestFailed())
                return;
        }
        const QStringList errors = m_mock.logSince(0, {QStringLiteral("GdsExt error")});
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        m_app.addServer(0, QStringLiteral("GDS"));
        // The interface gets a plain pointer and the mock stays the owner of the session, so no
        // view may be used after the mock is stopped.
        m_app.m_sessions.insert(0, m_mock.session.get());
        // Half of the 60000 the tests wait for: a call that is never answered ends with a timeout
        // status while the test is still waiting, and can then be seen in the log.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
    }

    // The reverse of the setup: the mock goes first, because its session needs the stack.
    void cleanupTestCase()
    {
        m_mock.stop();
        UaStackSetup::cleanup();
    }

    // Qt Test calls this before each test and before each data row. It clears the scripted answers
    // and the record overrides of the extension, so a test that stopped halfway does not hand its
    // refusals on. Other state, such as Gds.Script, the pending modes or the settings, is not
    // reset here and is up to the test that changes it.
    void init()
    {
        // A test's own interface, gone, took the process-wide log with it.
        QzenLogTarget::setProcessTarget(&m_app);
        QzenApplicationInterface::setProcessInterface(&m_app);
        m_mock.writeString("GdsExt.Script", QStringLiteral("clear"));
        m_mock.writeString("GdsExt.RecordApplicationType", QString());
        m_mock.writeString("GdsExt.RecordStatus", QString());
    }

    // One scenario, the extension used and ignored: the same applications and groups by name; the
    // extension adds the CA branch and the group kinds, and reads the record from the application object.
    void extensionOnAndOff()
    {
        // The snapshots come from two views opened one after the other on the same GDS, so a
        // difference between them can only come from the setting.
        const Snapshot on = scenario(false);
        const Snapshot off = scenario(true);
        QVERIFY2(!(on == off), qPrintable(describe(on)));
        QCOMPARE(on.authorities, (QStringList{QStringLiteral("Root CA"), QStringLiteral("Signing CA")}));
        QVERIFY(off.authorities.isEmpty());
        // The number at the end is the group kind: 0 for a standard group, 2 for a CA and 3 for a
        // signing CA. The order of the groups is not checked, only their number and that each one
        // is there.
        const QStringList groupsOn{QStringLiteral("DefaultApplicationGroup 0"), QStringLiteral("DefaultHttpsGroup 0"),
                                   QStringLiteral("DefaultUserTokenGroup 0"), QStringLiteral("Root CA 2"),
                                   QStringLiteral("Signing CA 3")};
        QVERIFY2(on.groups.size() == groupsOn.size(), qPrintable(describe(on)));
        for (const QString& group : groupsOn)
            QVERIFY2(on.groups.contains(group), qPrintable(describe(on)));
        QCOMPARE(off.groups.size(), on.groups.size());
        for (const QString& group : off.groups)
            QVERIFY2(group.endsWith(QLatin1String(" 0")), qPrintable(describe(off))); // every group standard
        // The place holds the kind, the only part that differs between the runs: "Press:
        // DefaultApplicationGroup 1" with the extension and "Press: DefaultApplicationGroup 0"
        // without it.
        const QStringList applications{QStringLiteral("Press: DefaultApplicationGroup %1"),
                                       QStringLiteral("Robot: DefaultApplicationGroup %1"),
                                       QStringLiteral("Panel: DefaultApplicationGroup %1")};
        // value(i) gives an empty string when the list is too short, so a missing application
        // shows up as a failed comparison and not as an index out of range. The applications are
        // expected in the order they were registered.
        for (int i = 0; i < applications.size(); ++i) {
            QCOMPARE(on.applications.value(i), applications.at(i).arg(1));
            QCOMPARE(off.applications.value(i), applications.at(i).arg(0));
        }
        const QStringList types{QStringLiteral("RsaSha256ApplicationCertificateType - update required")};
        QCOMPARE(on.groupTypes, types);
        QCOMPARE(off.groupTypes, types);
        QCOMPARE(on.applicationUri, QStringLiteral("urn:kestrova:ext:press"));
        QCOMPARE(off.applicationUri, on.applicationUri);
    }

    // The icon of each kind of item, row by row: CA items the sign, certificate groups (also those of
    // an application) the key, applications the server.
    void itemIcons()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QVERIFY(view);
        // A QIcon has no comparison of its own, so both sides are rendered at the same size and
        // compared as images.
        const auto image = [](const QIcon& icon) { return icon.pixmap(16).toImage(); };
        const auto resource = [](const char* path) {
            // A missing resource would render as an empty image, and that equals the image of an
            // item without an icon, so the test would pass for nothing. The check sits in a lambda
            // of its own because the outer one returns a value.
            [&] { QVERIFY2(QFile::exists(QLatin1String(path)), path); }();
            return QIcon(QLatin1String(path)).pixmap(16).toImage();
        };
        const struct {
            const char* folder;
            const char* icon;
        } rows[] = {{"Certificate Authorities", ":/images/sign.png"}, {"Certificate Groups", ":/images/key.png"},
            {"Registered Applications", ":/images/server.png"}};
        for (const auto& row : rows) {
            QTreeWidgetItem* folder = view->item(QLatin1String(row.folder));
            // An empty folder would skip the inner loop and pass without a single icon being
            // compared, so it counts as a failure.
            QVERIFY2(folder && folder->childCount() > 0, row.folder);
            for (int i = 0; i < folder->childCount(); ++i)
                QVERIFY2(image(folder->child(i)->icon(0)) == resource(row.icon), qPrintable(folder->child(i)->text(0)));
        }
        QTreeWidgetItem* application = view->item(QStringLiteral("Registered Applications"))->child(0);
        QVERIFY(application->childCount() > 0);
        QCOMPARE(image(application->child(0)->icon(0)), resource(":/images/key.png"));
    }

    // Each kind of group page: its visible controls and its values.
    void groupPageKinds_data()
    {
        // An empty application name stands for a group of the "Certificate Groups" branch;
        // otherwise the first group below the named application is opened.
        QTest::addColumn<QString>("application");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("visible");   // the controls shown, in a fixed order
        QTest::addColumn<QStringList>("values"); // signed with, renew CA, validity, renew start
        QTest::addColumn<QString>("renewText");
        const QString none;
        QTest::newRow("0 standard") << none << "DefaultApplicationGroup" << "" << QStringList{"", "", "", ""}
                                    << "Start Certificate Renew...";
        QTest::newRow("1 application") << "Press" << "DefaultApplicationGroup" << "showCert signedWith"
                                       << QStringList{"No signed certificate assigned", "", "", ""}
                                       << "Start Certificate Renew...";
        // The values are compared as the page writes them, so 2.592e+09 stands here with its
        // exponent. A change in the number format fails the row just like a wrong value.
        QTest::newRow("2 CA") << none << "Root CA" << "showCert renewCa forceSign invalidate"
                              << QStringList{"", "2.592e+09", "", ""} << "Start CA Certificate Renew...";
        // The only row in which all four settings of a CA page matter: the signing CA also has the
        // box for the certificates it signs, so validity and renew start are filled as well. The
        // renew start is written out in full, unlike the two values before it.
        QTest::newRow("3 signing CA") << none << "Signing CA" << "showCert renewCa forceSign invalidate signedSettings"
                                      << QStringList{"", "7.776e+09", "3.1536e+10", "1209600000"}
                                      << "Start CA Certificate Renew...";
    }
    void groupPageKinds()
    {
        QFETCH(QString, application);
        QFETCH(QString, name);
        QFETCH(QString, visible);
        QFETCH(QStringList, values);
        QFETCH(QString, renewText);
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QTreeWidgetItem* item = application.isEmpty() ? group(*view, name) : applicationGroup(*view, application);
        select(*view, item, SIGNAL(groupShown()));
        QzenGdsConfigForm& form = view->form();
        QWidget* page = form.page_cert_group;
        const struct { const char* name; QWidget* widget; } controls[] = {
            {"showCert", form.pushButton_cg_showCert}, {"signedWith", form.lineEdit_cg_signedWithCa},
            {"renewCa", form.lineEdit_cg_renewCa}, {"forceSign", form.lineEdit_cg_forceSign},
            {"invalidate", form.pushButton_cg_invalidateOldCa},
            {"signedSettings", view->findChild<QWidget*>(QStringLiteral("groupBox_cg_signedCertSettings"))}};
        QStringList shown;
        for (const auto& control : controls) {
            QVERIFY(control.widget);
            // The view is never put on the screen, so isVisible() would be false for each control.
            // isVisibleTo(page) tells whether a control would appear if the page were shown, which
            // is what the row describes.
            if (control.widget->isVisibleTo(page))
                shown << QLatin1String(control.name);
        }
        QCOMPARE(shown.join(QLatin1Char(' ')), visible);
        QCOMPARE(form.lineEdit_cg_groupName->text(), name);
        QCOMPARE((QStringList{form.lineEdit_cg_signedWithCa->text(), form.lineEdit_cg_renewCa->text(),
                              form.lineEdit_cg_signedValidity->text(), form.lineEdit_cg_renewStart->text()}),
                 values);
        QCOMPARE(form.pushButton_cg_startRenew->text(), renewText);
        // Renewing is possible for each group of an application and for both CAs, but not for the
        // standard group of the GDS itself. "DefaultApplicationGroup" is therefore expected
        // enabled in the "Press" row and disabled in the row without an application.
        QCOMPARE(form.pushButton_cg_startRenew->isEnabled(), !application.isEmpty() || name != QLatin1String("DefaultApplicationGroup"));
        QCOMPARE(listTexts(form.listWidget_cg_certTypes).size(), 1);
        // The trust list is read separately from the page. Waiting for it keeps the view from
        // being destroyed in the middle of that reading.
        QTRY_VERIFY_WITH_TIMEOUT(!form.trustListManager_cg->isBusy(), 60000);
    }

    // Renew and invalidate reach the mock with their arguments; refusals show the messages.
    void renewAndInvalidate()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        select(*view, group(*view, QStringLiteral("Signing CA")), SIGNAL(groupShown()));
        ScriptedQuestions questions;
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        // The size of the mock's log serves as a mark: logSince(logged, ...) later returns only
        // the entries added after this point that match the given names.
        const int logged = m_mock.callLog().size();
        const QString signing = QStringLiteral("ns=%1;s=CaGroup.Signing").arg(m_types + 1);
        QzenGdsConfigForm& form = view->form();
        // Runs one command and waits for its commandDone. The count is taken just before the call,
        // so the wait is about this command and not an earlier one.
        auto run = [&](void (QzenGDSConfigWidget::*slot)()) {
            // A command that succeeded shows its group again; the next one waits for the page.
            QTRY_VERIFY_WITH_TIMEOUT(form.pushButton_cg_startRenew->isEnabled(), 60000);
            const int before = done.count();
            (view.get()->*slot)();
            QTRY_VERIFY_WITH_TIMEOUT(done.count() > before, 60000);
        };
        // An answer is queued before the command runs, because the slot asks its question while it
        // is being called. The title ties the answer to the question it is meant for.
        questions.answerItem(QStringLiteral("RsaSha256ApplicationCertificateType"), true, QStringLiteral("Select Certificate Type"));
        run(&QzenGDSConfigWidget::sltStartRenewClicked);
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call StartCertificateRenew succeeded"));
        // The same CA is renewed a second time, which the mock answers with BadInvalidState. This
        // run therefore needs two answers: the certificate type and the box that tells of the
        // failure.
        questions.answerItem(QStringLiteral("RsaSha256ApplicationCertificateType"), true, QStringLiteral("Select Certificate Type"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Starting CA certificate renew failed"));
        run(&QzenGDSConfigWidget::sltStartRenewClicked);
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call StartCertificateRenew returned error BadInvalidState"));
        // Invalidating asks for no certificate type, so nothing is queued for the first run. The
        // second run finds no old certificate to invalidate and needs an answer for the failure
        // box only.
        run(&QzenGDSConfigWidget::sltInvalidateOldCaClicked);
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call InvalidateOldCaCertificateId succeeded"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalidating old CA certificate failed"));
        run(&QzenGDSConfigWidget::sltInvalidateOldCaClicked);
        // No answer left over means that each expected question and each failure box really
        // appeared.
        QCOMPARE(questions.pending(), 0);
        // The full list in order: two renewals, then two invalidations, each first Good and then
        // BadInvalidState. The node id i=12560 in the renewals is the certificate type chosen in
        // the question.
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt StartCertificateRenew"), QStringLiteral("GdsExt InvalidateOld")}),
                 (QStringList{QStringLiteral("GdsExt StartCertificateRenew %1 ns=0;i=12560 Good").arg(signing),
                              QStringLiteral("GdsExt StartCertificateRenew %1 ns=0;i=12560 BadInvalidState").arg(signing),
                              QStringLiteral("GdsExt InvalidateOldCaCertificateId %1 Good").arg(signing),
                              QStringLiteral("GdsExt InvalidateOldCaCertificateId %1 BadInvalidState").arg(signing)}));

        // An application group renews with its own method; a cancelled type choice sends nothing.
        select(*view, applicationGroup(*view, QStringLiteral("Robot")), SIGNAL(groupShown()));
        const int before = m_mock.callLog().size();
        // The false stands for the cancel button; the slot must then stop before it queues a call.
        questions.answerItem(QString(), false, QStringLiteral("Select Certificate Type"));
        view->sltStartRenewClicked();
        // Checked right after the slot returns, without running the event loop: a call that had
        // been queued would leave the service busy here.
        QVERIFY(view->service()->idle());
        questions.answerItem(QStringLiteral("RsaSha256ApplicationCertificateType"), true, QStringLiteral("Select Certificate Type"));
        run(&QzenGDSConfigWidget::sltStartRenewClicked);
        const QStringList renewed = m_mock.logSince(before, {QStringLiteral("GdsExt StartCertificateRenew")});
        // One entry for two commands: the cancelled one left nothing in the mock's log.
        QCOMPARE(renewed.size(), 1);
        // Only the end of the entry is compared, since the first part of the node id belongs to
        // the application and is not known here.
        QVERIFY2(renewed.first().endsWith(QLatin1String(".DefaultApplicationGroup ns=0;i=12560 Good")), qPrintable(renewed.first()));
        QCOMPARE(questions.pending(), 0);
    }

    // A second click on a group command before the first one's answer sends nothing and asks
    // nothing: no duplicate call, no false failure box for a renewal that did start.
    void groupCommandClickedTwice()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        select(*view, group(*view, QStringLiteral("Root CA")), SIGNAL(groupShown()));
        ScriptedQuestions questions;
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        QzenGdsConfigForm& form = view->form();
        const int logged = m_mock.callLog().size();
        const QString root = QStringLiteral("ns=%1;s=CaGroup.Root").arg(m_types + 1);
        // Calls the slot twice with no event loop in between, so the answer to the first call
        // cannot have arrived. The wait also asks for an idle service: a second call, had one been
        // sent, would be finished by then and show in the count.
        auto twice = [&](void (QzenGDSConfigWidget::*slot)(), QPushButton* button) {
            QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 60000);
            const int before = done.count();
            (view.get()->*slot)();
            (view.get()->*slot)();
            QTRY_VERIFY_WITH_TIMEOUT(done.count() > before && view->service()->idle(), 60000);
            QCOMPARE(done.count(), before + 1);
        };
        // One answer for two clicks: if the second click asked again, there would be no answer for
        // it.
        questions.answerItem(QStringLiteral("RsaSha256ApplicationCertificateType"), true, QStringLiteral("Select Certificate Type"));
        twice(&QzenGDSConfigWidget::sltStartRenewClicked, form.pushButton_cg_startRenew);
        twice(&QzenGDSConfigWidget::sltInvalidateOldCaClicked, form.pushButton_cg_invalidateOldCa);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt StartCertificateRenew"), QStringLiteral("GdsExt InvalidateOld")}),
                 (QStringList{QStringLiteral("GdsExt StartCertificateRenew %1 ns=0;i=12560 Good").arg(root),
                              QStringLiteral("GdsExt InvalidateOldCaCertificateId %1 Good").arg(root)}));
    }

    // A command's question open while the GDS is read again (a refresh, a new session): its answer
    // sends nothing, since what it was asked about is no longer shown, and the log says so.
    void questionOpenWhileRefilled_data()
    {
        // Each word picks both the preparation and the command in the test below; "renew" and
        // "show" share the last branch of the preparation.
        QTest::addColumn<QString>("command");
        QTest::newRow("renew") << "renew";
        QTest::newRow("show certificate") << "show";
        QTest::newRow("remove application") << "remove";
        QTest::newRow("gds model") << "model";
        QTest::newRow("update application") << "update";
        QTest::newRow("add server") << "add";
    }

    // Prepares the page and the scripted answers for one command, sets a refresh to run while its
    // first question is open, gives the command and checks that none of the calls that change or
    // look up something reached the mock.
    void questionOpenWhileRefilled()
    {
        QFETCH(QString, command);
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QStringList opened;
        view->setOpenFileHandler([&opened](const QString& path) { opened << path; });
        ActingQuestions questions;
        if (command == QLatin1String("remove")) {
            view->form().treeWidget->setCurrentItem(view->item(QStringLiteral("Registered Applications")));
            QListWidget* list = view->form().listWidget_reg_ov;
            // The list on the overview page is filled after the item is chosen, so the test waits
            // for the entry before it selects it.
            QTRY_VERIFY_WITH_TIMEOUT(!list->findItems(QStringLiteral("Robot"), Qt::MatchExactly).isEmpty(), 60000);
            list->setCurrentItem(list->findItems(QStringLiteral("Robot"), Qt::MatchExactly).first());
            questions.answerMessage(QMessageBox::Yes, QStringLiteral("Remove Application"));
        } else if (command == QLatin1String("add")) {
            // This command asks two questions, the model and the server. The refresh runs during
            // the first one, and the second is still asked and answered, as the check for
            // pending() == 0 requires.
            questions.answerItem(QStringLiteral("Only Server registration"), true, QStringLiteral("Push/Pull Model"));
            questions.answerText(QString::fromStdString(m_mock.server->endpointUrl()), true, QStringLiteral("Select Server"));
        } else if (command == QLatin1String("model") || command == QLatin1String("update")) {
            select(*view, childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Robot")),
                   SIGNAL(applicationShown()));
            // An edited record (update) or the push settings as they come (GDS model).
            questions.answerDialog([](QDialog* dialog) {
                // The same answer serves both dialogs. The record editor is a
                // QzenDialogWidgetVariant and gets its ProductUri changed, so that there is
                // something to send. For the push settings the cast gives nullptr, the loop does
                // not run, and the dialog is accepted as it is.
                auto* editor = qobject_cast<QzenDialogWidgetVariant*>(dialog);
                QzenVariantModel* model = editor ? editor->model() : nullptr;
                // The record is the first top-level row of the model and its fields are the
                // children: the name in column 0, the value in column 1. The field is found by
                // name, so the order of the fields does not matter.
                const QModelIndex record = model ? model->index(0, 0) : QModelIndex();
                for (int row = 0; model && row < model->rowCount(record); ++row) {
                    if (model->index(row, 0, record).data().toString() == QLatin1String("ProductUri"))
                        model->setData(model->index(row, 1, record), QStringLiteral("urn:kestrova:product:edited"));
                }
                return int(QDialog::Accepted);
            });
        } else {
            select(*view, group(*view, QStringLiteral("Root CA")), SIGNAL(groupShown()));
            QTRY_VERIFY_WITH_TIMEOUT(view->form().pushButton_cg_startRenew->isEnabled(), 60000);
            questions.answerItem(QStringLiteral("RsaSha256ApplicationCertificateType"), true,
                                 QStringLiteral("Select Certificate Type"));
        }
        // The wait runs the event loop inside the open question, so the GDS has been read again
        // completely before the answer is handed to the command.
        questions.during = [&view] {
            QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
            view->sltRefreshClicked();
            QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view->hasGds(), 60000);
        };
        QList<UaStatus> done;
        connect(view.get(), &QzenGDSConfigWidget::commandDone, this, [&done](const UaStatus& status) { done.append(status); });
        // The mark is taken before the command, so it also covers what the refresh calls. That
        // does no harm, because the names checked below do not include the calls of this reading.
        const int logged = m_mock.callLog().size();
        if (command == QLatin1String("renew"))
            view->sltStartRenewClicked();
        else if (command == QLatin1String("show"))
            view->sltShowCertClicked();
        else if (command == QLatin1String("remove"))
            view->sltRemoveAppClicked();
        else if (command == QLatin1String("add"))
            view->sltAddServerClicked();
        else if (command == QLatin1String("model"))
            view->form().radioButton_reg_gdsPush->click();
        else
            view->form().pushButton_reg_updateApp->click();
        QTRY_VERIFY_WITH_TIMEOUT(questions.pending() == 0 && view->service()->idle(), 60000);
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt StartCertificateRenew"),
                                          QStringLiteral("GdsExt ReadCaCertificate"),
                                          QStringLiteral("Gds UnregisterApplication"), QStringLiteral("GdsExt SetGdsModel"),
                                          QStringLiteral("UpdateApplication"), QStringLiteral("Gds UpdateApplication"),
                                          QStringLiteral("Gds RegisterApplication"), QStringLiteral("Gds FindApplications")}),
                 QStringList());
        // Whether a command reports an end at all is left open here; if it does, the status must
        // not be a good one.
        for (const UaStatus& status : done)
            QVERIFY(!status.isGood());
        QVERIFY(opened.isEmpty());
        QCOMPARE(m_app.lines().last().text,
                 QStringLiteral("The GDS was read again or left meanwhile; nothing was sent"));
        // Robot is still listed, which matters most for "remove", where the question was answered
        // with Yes.
        QVERIFY(childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Robot")));
    }

    // "Show Certificate..." writes the CA's certificate into the temporary folder and opens it; the
    // file goes with the view.
    void showCertificate()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        select(*view, group(*view, QStringLiteral("Root CA")), SIGNAL(groupShown()));
        QStringList opened;
        // Takes the place of opening the file, so the test learns the path and no other program is
        // started.
        view->setOpenFileHandler([&opened](const QString& path) { opened << path; });
        ScriptedQuestions questions;
        questions.answerItem(QStringLiteral("RsaSha256ApplicationCertificateType"), true, QStringLiteral("Select Certificate Type"));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        view->sltShowCertClicked();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        QCOMPARE(opened.size(), 1);
        // The file must lie below the view's own temporary path, since only there can the view
        // remove it again.
        QVERIFY(opened.first().startsWith(view->tempPath()) && opened.first().endsWith(QLatin1String(".der")));
        QVERIFY(!UaPkiCertificate::fromDERFile(toUaString(opened.first())).isNull());
        // The folder is the view's own: readable by the owner only, and gone with the view.
        const QString folder = QFileInfo(opened.first()).absolutePath();
        // Masks out the owner's rights and asks that none of the six group and other bits is left,
        // on the folder and not on the file.
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup
                                                      | QFile::WriteOther | QFile::ExeGroup | QFile::ExeOther),
                 QFile::Permissions());
        // Destroys the view now and not at the end of the test, so the cleanup of its destructor
        // can be checked.
        view.reset();
        QVERIFY(!QFile::exists(opened.first()));
        QVERIFY(!QFileInfo::exists(folder));
    }

    // A certificate the GDS refuses to give, or an empty one: nothing is written or opened, and a
    // refusal is told.
    void showCertificateRefused_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("told"); // the error line, empty: none
        QTest::newRow("refused") << QStringLiteral("ReadCaCertificate=BadUserAccessDenied")
                                 << QStringLiteral("Reading the certificate returned error BadUserAccessDenied");
    }

    // Follows the steps of showCertificate with a scripted refusal and checks the three places
    // where it could show: no file opened, one commandDone, and the expected error line.
    void showCertificateRefused()
    {
        QFETCH(QString, script);
        QFETCH(QString, told);
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        select(*view, group(*view, QStringLiteral("Root CA")), SIGNAL(groupShown()));
        QStringList opened;
        view->setOpenFileHandler([&opened](const QString& path) { opened << path; });
        ScriptedQuestions questions;
        questions.answerItem(QStringLiteral("RsaSha256ApplicationCertificateType"), true, QStringLiteral("Select Certificate Type"));
        // Written once the group page is shown, so the refusal meets the command and not the
        // reading of the page.
        QVERIFY(m_mock.writeString("GdsExt.Script", script));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        const int lines = m_app.lines().size();
        view->sltShowCertClicked();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        m_mock.writeString("GdsExt.Script", QStringLiteral("clear"));
        QCOMPARE(opened, QStringList());
        QStringList errors;
        // Looks only at lines written since the command started and keeps those of level 100;
        // lines of other levels do not count against the expectation.
        for (int i = lines; i < m_app.lines().size(); ++i)
            if (m_app.lines().at(i).level == 100)
                errors << m_app.lines().at(i).text;
        QCOMPARE(errors, told.isEmpty() ? QStringList() : QStringList{told});
    }

    // The pull and push buttons call SetGdsModel on the application object; a refusal puts them back.
    void gdsModel()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QTreeWidgetItem* robot = childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Robot"));
        QVERIFY(robot);
        QCOMPARE(robot->data(0, QzenGDSConfigWidget::PushModelRole).toBool(), false);
        select(*view, robot, SIGNAL(applicationShown()));
        QzenGdsConfigForm& form = view->form();
        QVERIFY(form.groupBox_reg_gdsModel->isEnabled());
        QVERIFY(form.radioButton_reg_gdsPull->isChecked());
        ScriptedQuestions questions;
        // Fills the first line edit, the user name, and leaves the other settings at their
        // defaults. The delay of 60000 expected in the call below is such a default.
        questions.answerDialog([](QDialog* dialog) {
            dialog->findChildren<QLineEdit*>().value(0)->setText(QStringLiteral("pusher"));
            dialog->accept();
            return int(QDialog::Accepted);
        }, QStringLiteral("Configure Push Settings"));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        const int logged = m_mock.callLog().size();
        // click() and not setChecked(), because only a click sends the clicked signal that a
        // user's choice would send.
        form.radioButton_reg_gdsPush->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call SetGdsModel succeeded"));
        const QString object = robot->data(0, QzenGDSConfigWidget::ApplicationIdRole).toString();
        // The entry names the application object, push as true, the kind of user token, the delay,
        // the type of the endpoint argument and the result. The object id comes from the tree
        // item, so the call must go to the application that is shown.
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt SetGdsModel")}),
                 QStringList{QStringLiteral("GdsExt SetGdsModel %1 true UserNameIdentityToken 60000 EndpointDescription Good").arg(object)});
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call SetGdsModel succeeded"));

        // Refused: the buttons show the model the GDS keeps.
        m_mock.writeString("GdsExt.Script", QStringLiteral("SetGdsModel=BadUserAccessDenied"));
        // No dialog is queued here: going back to pull asks nothing. The script holds a single
        // refusal, which this call uses up.
        form.radioButton_reg_gdsPull->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 60000);
        QVERIFY(form.radioButton_reg_gdsPush->isChecked());
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call SetGdsModel returned error BadUserAccessDenied"));

        // The application object is now of the push type.
        QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
        view->sltRefreshClicked();
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1, 60000);
        // Looked up again because the refresh fills the tree anew; the pointer from before must
        // not be used any more.
        robot = childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Robot"));
        QCOMPARE(robot->data(0, QzenGDSConfigWidget::PushModelRole).toBool(), true);
        select(*view, robot, SIGNAL(applicationShown()));
        QCOMPARE(form.lineEdit_reg_updateDuration->text(), QStringLiteral("60000"));
        QCOMPARE(form.radioButton_reg_gdsPush->isChecked(), true);
        QWidget* pushConfig = view->findChild<QWidget*>(QStringLiteral("groupBox_reg_pushConfig"));
        QVERIFY(pushConfig && pushConfig->isVisibleTo(form.page_registered));
        // A pull application shown next keeps nothing of the push one's model and settings.
        select(*view, childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Press")),
               SIGNAL(applicationShown()));
        QVERIFY(form.lineEdit_reg_updateDuration->text().isEmpty());
        QVERIFY(form.radioButton_reg_gdsPull->isChecked() && !form.radioButton_reg_gdsPush->isChecked());
        QVERIFY(!pushConfig->isVisibleTo(form.page_registered));
        select(*view, robot, SIGNAL(applicationShown()));
        // The mock keeps the model over the tests, and later ones expect the applications they
        // registered to be on pull.
        form.radioButton_reg_gdsPull->click(); // back for the other tests
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 3, 60000);
    }

    // The push settings are sent as entered, also at the ends of their ranges and when left empty;
    // cancelled, they send nothing and the buttons show the pull model again.
    void pushSettingsAsEntered_data()
    {
        // Used as the index in the first combo box of the dialog, so it depends on the order of
        // the entries there.
        QTest::addColumn<int>("token");       // 0 Anonymous, 1 user name
        QTest::addColumn<double>("duration");
        QTest::addColumn<QString>("sent");
        QTest::newRow("anonymous, no delay") << 0 << 0.0 << "AnonymousIdentityToken 0";
        // The upper end: index 1 with a delay of 86400000.0 has to arrive as
        // "UserNameIdentityToken 86400000", in whole digits without an exponent and without a user
        // name having been entered.
        QTest::newRow("empty user name, the longest delay") << 1 << 86400000.0 << "UserNameIdentityToken 86400000";
    }

    void pushSettingsAsEntered()
    {
        QFETCH(int, token);
        QFETCH(double, duration);
        QFETCH(QString, sent);
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QTreeWidgetItem* press = childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Press"));
        QVERIFY(press);
        select(*view, press, SIGNAL(applicationShown()));
        QzenGdsConfigForm& form = view->form();
        QVERIFY(form.radioButton_reg_gdsPull->isChecked());
        ScriptedQuestions questions;
        // Cancelled first: no call, the pull model shown again.
        questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("Configure Push Settings"));
        QSignalSpy cancelled(view.get(), &QzenGDSConfigWidget::commandDone);
        const int before = m_mock.callLog().size();
        form.radioButton_reg_gdsPush->click();
        QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 1, 60000);
        QVERIFY(form.radioButton_reg_gdsPull->isChecked() && !form.radioButton_reg_gdsPush->isChecked());
        QVERIFY(m_mock.logSince(before, {QStringLiteral("GdsExt SetGdsModel")}).isEmpty());
        // Sets the token kind and the delay in the dialog's own controls, so any limit or rounding
        // of the spin box would show in the call that is compared below.
        questions.answerDialog([token, duration](QDialog* dialog) {
            dialog->findChildren<QComboBox*>().value(0)->setCurrentIndex(token);
            dialog->findChildren<QDoubleSpinBox*>().value(0)->setValue(duration);
            return int(QDialog::Accepted);
        }, QStringLiteral("Configure Push Settings"));
        // A new spy that starts at zero, so the cancelled attempt does not count in the waits
        // below.
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        const int logged = m_mock.callLog().size();
        form.radioButton_reg_gdsPush->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        const QString object = press->data(0, QzenGDSConfigWidget::ApplicationIdRole).toString();
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt SetGdsModel")}),
                 QStringList{QStringLiteral("GdsExt SetGdsModel %1 true %2 EndpointDescription Good").arg(object, sent)});
        form.radioButton_reg_gdsPull->click(); // back for the other tests
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 60000);
    }

    // The record page by ApplicationType: its name (a value outside the enumeration named as such)
    // and the GDS model box for servers only.
    void applicationType_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("modelShown");
        // 0 to 3 are the values of the OPC UA enumeration ApplicationType. The model box is
        // expected for 0 and 2, the two that contain a server, but not for 3, the discovery
        // server.
        QTest::newRow("Server") << "0" << "Server" << true;
        QTest::newRow("Client") << "1" << "Client" << false;
        QTest::newRow("ClientAndServer") << "2" << "ClientAndServer" << true;
        QTest::newRow("DiscoveryServer") << "3" << "DiscoveryServer" << false;
        // A value above the range and, in the next row, one below it: both must give the text for
        // an invalid type and must not be used as an index into a list of names.
        QTest::newRow("outside the enumeration") << "7" << "Invalid ApplicationType" << false;
        QTest::newRow("negative") << "-1" << "Invalid ApplicationType" << false;
    }
    void applicationType()
    {
        QFETCH(QString, type);
        // Set before the view opens, so each reading of the record gives the changed type. init()
        // takes it back before the next row.
        QVERIFY(m_mock.writeString("GdsExt.RecordApplicationType", type));
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QTreeWidgetItem* robot = childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Robot"));
        select(*view, robot, SIGNAL(applicationShown()));
        QCOMPARE(view->form().lineEdit_reg_appUri->text(), QStringLiteral("urn:kestrova:ext:robot"));
        QTEST(view->form().lineEdit_reg_appType->text(), "text");
        // isHidden() is true only for a widget that was hidden itself, so the result does not
        // depend on the view never being on the screen.
        QTEST(!view->form().groupBox_reg_gdsModel->isHidden(), "modelShown");
    }

    // An application whose record cannot be read shows none and cannot be updated: the record of the
    // application shown before is neither kept on the page nor offered for editing and sending.
    void applicationWithoutRecordCannotBeUpdated()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QzenGdsConfigForm& form = view->form();
        QTreeWidgetItem* applications = view->item(QStringLiteral("Registered Applications"));
        QTreeWidgetItem* press = childNamed(applications, QStringLiteral("Press"));
        QTreeWidgetItem* robot = childNamed(applications, QStringLiteral("Robot"));
        // "Press" is shown first on purpose: the page then holds a record that could wrongly stay
        // when the one of "Robot" fails.
        select(*view, press, SIGNAL(applicationShown()));
        QCOMPARE(form.lineEdit_reg_appUri->text(), QStringLiteral("urn:kestrova:ext:press"));
        QVERIFY(form.pushButton_reg_updateApp->isEnabled());

        QVERIFY(m_mock.writeString("GdsExt.RecordStatus", QStringLiteral("BadUserAccessDenied")));
        select(*view, robot, SIGNAL(applicationShown()));
        QVERIFY(form.lineEdit_reg_appId->text().isEmpty());
        QVERIFY(form.lineEdit_reg_appUri->text().isEmpty());
        QVERIFY(!form.pushButton_reg_updateApp->isEnabled());
        ScriptedQuestions questions; // no dialog may open
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        const int logged = m_mock.callLog().size();
        // Calls the slot itself, since a click on the disabled button would do nothing. The slot
        // has to refuse on its own when no record is there.
        view->sltUpdateAppClicked();
        QVERIFY(view->service()->idle());
        QCOMPARE(done.count(), 0);
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("UpdateApplication")}), QStringList());

        // Read again, the record is there to be updated.
        QVERIFY(m_mock.writeString("GdsExt.RecordStatus", QString()));
        // "Robot" is still the current item and choosing it again would not read it, so the test
        // goes over "Press".
        select(*view, press, SIGNAL(applicationShown()));
        select(*view, robot, SIGNAL(applicationShown()));
        QCOMPARE(form.lineEdit_reg_appUri->text(), QStringLiteral("urn:kestrova:ext:robot"));
        QVERIFY(form.pushButton_reg_updateApp->isEnabled());
    }

    // "Add Server" with "Push Model - GDS manages updates": the server is registered, then switched to
    // the push model with SetGdsModel on its application object. A refused SetGdsModel is logged
    // against the GDS and leaves the server registered; a cancelled push settings dialog calls nothing.
    void addServerGdsPushModel()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        const QString endpoint = QString::fromStdString(m_mock.server->endpointUrl());
        ScriptedQuestions questions;
        // Queues the answers to the three questions of one run in the order they come: the model,
        // the server, the push settings. Only the last one is accepted or rejected.
        const auto answer = [&](bool accept) {
            questions.answerItem(QStringLiteral("Push Model - GDS manages updates"), true, QStringLiteral("Select Push/Pull Model"));
            questions.answerText(endpoint, true, QStringLiteral("Select Server to Register"));
            questions.answerDialog([accept](QDialog*) { return int(accept ? QDialog::Accepted : QDialog::Rejected); },
                                   QStringLiteral("Configure Push Settings"));
        };
        QSignalSpy finished(view.get(), &QzenGDSConfigWidget::flowFinished);
        int runs = 0;
        // Runs the whole flow once and returns its result. It waits with qWaitFor because a QTRY
        // macro cannot be used in a lambda that returns a value. On a timeout an empty result
        // comes back, and the comparison of finished.count() with runs after each call reports it.
        const auto run = [&](bool accept) -> QzenGdsPushResult {
            answer(accept);
            view->sltAddServerClicked();
            ++runs;
            (void)QTest::qWaitFor([&] { return finished.count() >= runs; }, 60000);
            return finished.count() == runs ? finished.last().first().value<QzenGdsPushResult>() : QzenGdsPushResult();
        };
        // Collects the error lines from the given index on, each with the server id in front, as
        // in "0 Set PUSH model on GDS failed". The id shows which server a message was logged for,
        // here the GDS with id 0.
        const auto errors = [this](int from) {
            QStringList texts;
            for (int i = from; i < m_app.lines().size(); ++i)
                if (m_app.lines().at(i).level == 100)
                    texts << QStringLiteral("%1 %2").arg(m_app.lines().at(i).projectServerId).arg(m_app.lines().at(i).text);
            return texts;
        };
        // The server being added is the mock itself, reached by its endpoint, so the URI it is
        // registered under is that of the session's server.
        const QString uri = toQString(m_mock.session->serverApplicationUri());

        // Push settings cancelled for a server not yet registered: the GDS is left as it was.
        const int beforeCancel = m_mock.callLog().size();
        const int linesBeforeCancel = m_app.lines().size();
        // The settings are asked for before anything is registered, so rejecting them leaves no
        // trace: the status says cancelled, newlyRegistered is false and the log shows neither a
        // registration nor an extension call.
        QzenGdsPushResult cancelled = run(false);
        QCOMPARE(finished.count(), runs);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(cancelled.status.statusCode(), OpcUa_StatusCode(OpcUa_BadRequestCancelledByRequest));
        QVERIFY(!cancelled.newlyRegistered);
        QCOMPARE(m_mock.logSince(beforeCancel, {QStringLiteral("RegisterApplication "), QStringLiteral("GdsExt ")}),
                 QStringList());
        QCOMPARE(errors(linesBeforeCancel), QStringList());

        // Refused by the GDS: registered anew, the push model not set.
        m_mock.writeString("GdsExt.Script", QStringLiteral("SetGdsModel=BadUserAccessDenied"));
        int logged = m_mock.callLog().size();
        int lines = m_app.lines().size();
        QzenGdsPushResult result = run(true);
        QCOMPARE(finished.count(), runs);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadUserAccessDenied));
        QVERIFY(result.newlyRegistered);
        const QString object = toQString(result.applicationId.xmlText());
        // The registration comes first, because SetGdsModel is called on the application object
        // that it creates.
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("RegisterApplication "), QStringLiteral("GdsExt SetGdsModel")}),
                 (QStringList{QStringLiteral("RegisterApplication %1").arg(uri),
                              QStringLiteral("GdsExt SetGdsModel %1 true UserNameIdentityToken 60000 EndpointDescription BadUserAccessDenied").arg(object)}));
        QCOMPARE(errors(lines), (QStringList{QStringLiteral("0 Call SetGdsModel returned error BadUserAccessDenied"),
                                             QStringLiteral("0 Set PUSH model on GDS failed")}));

        // Cancelled push settings: no call, no message.
        logged = m_mock.callLog().size();
        lines = m_app.lines().size();
        // The server is registered by now, unlike in the first cancelled run, and that must make
        // no difference: the same status and again no call.
        result = run(false);
        QCOMPARE(finished.count(), runs);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(result.status.statusCode(), OpcUa_StatusCode(OpcUa_BadRequestCancelledByRequest));
        QVERIFY(m_mock.logSince(logged, {QStringLiteral("GdsExt SetGdsModel")}).isEmpty());
        QCOMPARE(errors(lines), QStringList());

        // Taken: the registration found, the application object now of the push type.
        logged = m_mock.callLog().size();
        // The registration of the refused run is found and used again: no new RegisterApplication
        // entry, newlyRegistered false and the same application id as before.
        result = run(true);
        QCOMPARE(finished.count(), runs);
        QCOMPARE(questions.pending(), 0);
        QVERIFY2(result.status.isGood(), qPrintable(toQString(result.status.displayText())));
        QVERIFY(!result.newlyRegistered);
        QCOMPARE(toQString(result.applicationId.xmlText()), object);
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("RegisterApplication "), QStringLiteral("GdsExt SetGdsModel")}),
                 QStringList{QStringLiteral("GdsExt SetGdsModel %1 true UserNameIdentityToken 60000 EndpointDescription Good").arg(object)});
        QTRY_VERIFY_WITH_TIMEOUT(view->service()->idle(), 60000);
        QTreeWidgetItem* applications = view->item(QStringLiteral("Registered Applications"));
        QTreeWidgetItem* server = nullptr;
        // Found by its id and not by its name, because the test has no say in the name under which
        // the mock's server was registered.
        for (int i = 0; i < applications->childCount(); ++i)
            if (applications->child(i)->data(0, QzenGDSConfigWidget::ApplicationIdRole).toString() == object)
                server = applications->child(i);
        QVERIFY(server);
        QCOMPARE(server->data(0, QzenGDSConfigWidget::PushModelRole).toBool(), true);

        // Unregistered again: the other tests see the applications they registered.
        ServiceCallsOnGuiThreadAllowed direct;
        UaCertificateDirectoryObject directory(m_mock.session.get());
        ServiceSettings settings;
        QVERIFY(directory.unregisterApplication(settings, result.applicationId).isGood());
    }

    // The pending lists: headers, modes switched through the mock, both lists read, accept and reject.
    void pendingLists()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true); // the lists do not depend on the setting
        QzenGdsConfigForm& form = view->form();
        QCOMPARE(form.treeWidget_pend_app->headerItem()->text(0), QStringLiteral("Application"));
        QCOMPARE(form.treeWidget_pend_app->headerItem()->text(1), QStringLiteral("Application URI"));
        QCOMPARE(form.treeWidget_pend_req->headerItem()->text(0), QStringLiteral("Application"));
        QCOMPARE(form.treeWidget_pend_req->headerItem()->text(1), QStringLiteral("Certificate Group"));
        select(*view, view->item(QStringLiteral("Pending Requests")), SIGNAL(pendingShown()));
        // Both modes are expected off at this point, so the tests that run before this one must
        // not leave them on.
        QVERIFY(!form.checkBox_pend_app->isChecked() && !form.checkBox_pend_req->isChecked());

        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        const int logged = m_mock.callLog().size();
        // Both boxes are clicked without waiting in between. The two calls still have to arrive in
        // the order of the clicks, as the log comparison below checks.
        form.checkBox_pend_app->click();
        form.checkBox_pend_req->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 60000);
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call RequestPendingSetMode succeeded"));
        const QString directory = QStringLiteral("ns=%1;i=141").arg(m_gds);
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt ")}),
                 (QStringList{QStringLiteral("GdsExt ApplicationPendingSetMode %1 true Good").arg(directory),
                              QStringLiteral("GdsExt RequestPendingSetMode %1 true Good").arg(directory)}));

        // Starts after the page was first shown, so the counts below, 1 to 4, refer to the
        // readings made from here on.
        QSignalSpy shown(view.get(), &QzenGDSConfigWidget::pendingShown);
        int before = m_mock.callLog().size();
        view->showPendingLists();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        QVERIFY(form.checkBox_pend_app->isChecked() && form.checkBox_pend_req->isChecked());
        QCOMPARE(rows(form.treeWidget_pend_app), (QStringList{QStringLiteral("Pending Press/urn:kestrova:pending:press"),
                                                              QStringLiteral("Pending Robot/urn:kestrova:pending:robot")}));
        // The second request belongs to an application and a group the view has no names for, so
        // both columns fall back to the node ids. Both places in the text take the same namespace
        // index.
        QCOMPARE(rows(form.treeWidget_pend_req),
                 (QStringList{QStringLiteral("Pending Press/Default Certificate Group"),
                              QStringLiteral("ns=%1;s=Unknown.App/ns=%1;i=615").arg(m_gds)}));
        QCOMPARE(m_mock.logSince(before, {QStringLiteral("GdsExt ApplicationPendingGetList")}).size(), 2); // one record a page
        // Shown with both modes on: the boxes follow the GDS, and showing them sets no mode.
        QCOMPARE(m_mock.logSince(before, {QStringLiteral("GdsExt ApplicationPendingSetMode"), QStringLiteral("GdsExt RequestPendingSetMode")}),
                 QStringList());

        // Accept the first registration, reject the second request: one call each with the ids, then a refresh.
        before = m_mock.callLog().size();
        form.treeWidget_pend_app->topLevelItem(0)->setSelected(true);
        form.pushButton_app_accept->click();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 60000);
        // Row 1 is still the second request: accepting a registration changed the other list, not
        // this one.
        form.treeWidget_pend_req->topLevelItem(1)->setSelected(true);
        form.pushButton_req_reject->click();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 3, 60000);
        QCOMPARE(m_mock.logSince(before, {QStringLiteral("GdsExt ApplicationPendingAccept"), QStringLiteral("GdsExt RequestPendingReject")}),
                 (QStringList{QStringLiteral("GdsExt ApplicationPendingAccept %1 [ns=%2;s=Pending.App1] Good").arg(directory).arg(m_gds),
                              QStringLiteral("GdsExt RequestPendingReject %1 [ns=%2;s=Pending.Request2] Good").arg(directory).arg(m_gds)}));
        QCOMPARE(rows(form.treeWidget_pend_app), QStringList{QStringLiteral("Pending Robot/urn:kestrova:pending:robot")});
        QCOMPARE(rows(form.treeWidget_pend_req).size(), 1);

        // A mode the GDS refuses: the box shows the mode the GDS keeps.
        m_mock.writeString("GdsExt.Script", QStringLiteral("RequestPendingSetMode=BadUserAccessDenied"));
        form.checkBox_pend_req->click();
        // The fifth commandDone: two mode switches, one accept, one reject and this refused
        // switch. The next refusal makes it six.
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 5, 60000);
        QVERIFY(form.checkBox_pend_req->isChecked());
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call RequestPendingSetMode returned error BadUserAccessDenied"));
        m_mock.writeString("GdsExt.Script", QStringLiteral("ApplicationPendingSetMode=BadUserAccessDenied"));
        form.checkBox_pend_app->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 6, 60000);
        QVERIFY(form.checkBox_pend_app->isChecked() && form.checkBox_pend_app->isEnabled());
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call ApplicationPendingSetMode returned error BadUserAccessDenied"));
        // A GDS refusing GetMode: one error line, empty lists, boxes off.
        m_mock.writeString("GdsExt.Script", QStringLiteral("ApplicationPendingGetMode=BadNotSupported"));
        view->showPendingLists();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 4, 60000);
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call ApplicationPendingGetMode returned error BadNotSupported"));
        QVERIFY(!form.checkBox_pend_app->isChecked() && !form.checkBox_pend_req->isChecked());
        QCOMPARE(form.treeWidget_pend_app->topLevelItemCount(), 0);
    }

    // Accept clicked twice before the GDS's answer: one call (a second would send the entries the
    // first one took); the list is shown again once. The GDS refuses, so its lists stay as they are.
    void pendingAcceptClickedTwice()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QzenGdsConfigForm& form = view->form();
        select(*view, view->item(QStringLiteral("Pending Requests")), SIGNAL(pendingShown()));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        // Remembers only the boxes switched on here, so the end of the test turns off just those.
        // A list that was already on because of an earlier test stays on.
        QList<QCheckBox*> switched;
        for (QCheckBox* box : {form.checkBox_pend_app, form.checkBox_pend_req}) {
            if (!box->isChecked()) {
                box->click();
                switched << box;
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), switched.size(), 60000);
        QSignalSpy shown(view.get(), &QzenGDSConfigWidget::pendingShown);
        view->showPendingLists();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        QVERIFY(form.treeWidget_pend_req->topLevelItemCount() > 0);
        form.treeWidget_pend_req->topLevelItem(0)->setSelected(true);
        // The refusal is scripted twice: a wrongly sent second call would be refused as well and
        // leave the lists alone, and the test would fail on the counts below instead of upsetting
        // the tests after it.
        QVERIFY(m_mock.writeString("GdsExt.Script",
                                   QStringLiteral("RequestPendingAccept=BadUserAccessDenied;RequestPendingAccept=BadUserAccessDenied")));
        const int logged = m_mock.callLog().size();
        const int before = done.count();
        form.pushButton_req_accept->click();
        form.pushButton_req_accept->click();
        // Waits for the command, the list shown again and an idle service together, so a late
        // second call would already be in the counts compared next.
        QTRY_VERIFY_WITH_TIMEOUT(done.count() > before && shown.count() >= 2 && view->service()->idle(), 60000);
        m_mock.writeString("GdsExt.Script", QStringLiteral("clear"));
        QCOMPARE(done.count(), before + 1);
        QCOMPARE(shown.count(), 2);
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt RequestPendingAccept")}).size(), 1);
        const int after = done.count();
        for (QCheckBox* box : switched)
            box->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), after + switched.size(), 60000);
    }

    // A pending list switched off and on again before the GDS answered, both refused: the box, and
    // the list it enables, show the mode the GDS kept, not the opposite of the last click. A
    // single refusal does the same.
    void pendingModeRefusedTwice_data()
    {
        QTest::addColumn<bool>("registrations");
        QTest::addColumn<int>("clicks");
        QTest::newRow("registrations, one click") << true << 1;
        QTest::newRow("registrations, two clicks") << true << 2;
        QTest::newRow("requests, two clicks") << false << 2;
    }

    // Clicks a box once or twice while the mock refuses each switch, then checks the box, the
    // frame around its list and the last log line, and finally reads the page again to compare
    // with what the GDS holds.
    void pendingModeRefusedTwice()
    {
        QFETCH(bool, registrations);
        QFETCH(int, clicks);
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QzenGdsConfigForm& form = view->form();
        select(*view, view->item(QStringLiteral("Pending Requests")), SIGNAL(pendingShown()));
        QCheckBox* box = registrations ? form.checkBox_pend_app : form.checkBox_pend_req;
        // The two frames around the lists; each one is enabled exactly when its box is checked.
        QGroupBox* list = registrations ? form.groupBox_5 : form.groupBox_6;
        const QString method = registrations ? QStringLiteral("ApplicationPendingSetMode") : QStringLiteral("RequestPendingSetMode");
        // Taken from the page as it was just read. The test works from either mode, whatever
        // earlier tests left in the mock.
        const bool kept = box->isChecked();
        QCOMPARE(list->isEnabled(), kept);
        QVERIFY(m_mock.writeString("GdsExt.Script", QStringLiteral("%1=BadUserAccessDenied;%1=BadUserAccessDenied").arg(method)));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        const int logged = m_mock.callLog().size();
        // Example with the mode on: the first click asks for off, the second for on, and both are
        // refused. Undoing only the last click would end at off, while the GDS still has on. The
        // box therefore has to go back to the mode the GDS confirmed last.
        for (int i = 0; i < clicks; ++i)
            box->click(); // the second before the first one's answer
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), clicks, 60000);
        m_mock.writeString("GdsExt.Script", QStringLiteral("clear"));
        // Both clicks are sent: unlike accept, a second switch is not dropped while the first is
        // waiting for its answer.
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt ") + method}).size(), clicks);
        QCOMPARE(box->isChecked(), kept);
        QCOMPARE(list->isEnabled(), kept);
        QCOMPARE(m_app.lines().last().text, QStringLiteral("Call %1 returned error BadUserAccessDenied").arg(method));
        // What the GDS has: the page read again shows the same.
        QSignalSpy shown(view.get(), &QzenGDSConfigWidget::pendingShown);
        view->showPendingLists();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        QCOMPARE(box->isChecked(), kept);
    }

    // Push and then pull clicked before the GDS answered, both refused: the buttons show the model
    // the application object kept.
    void gdsModelRefusedTwice()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QTreeWidgetItem* press = childNamed(view->item(QStringLiteral("Registered Applications")), QStringLiteral("Press"));
        QVERIFY(press);
        QCOMPARE(press->data(0, QzenGDSConfigWidget::PushModelRole).toBool(), false);
        select(*view, press, SIGNAL(applicationShown()));
        QzenGdsConfigForm& form = view->form();
        QVERIFY(form.radioButton_reg_gdsPull->isChecked());
        ScriptedQuestions questions;
        // One dialog for two clicks, since only the push click asks for settings.
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("Configure Push Settings"));
        QVERIFY(m_mock.writeString("GdsExt.Script", QStringLiteral("SetGdsModel=BadUserAccessDenied;SetGdsModel=BadUserAccessDenied")));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        const int logged = m_mock.callLog().size();
        form.radioButton_reg_gdsPush->click();
        // After two refusals the kept model is pull. Undoing only the last click would show push,
        // the model chosen just before it.
        form.radioButton_reg_gdsPull->click(); // before the first one's answer
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 2, 60000);
        m_mock.writeString("GdsExt.Script", QStringLiteral("clear"));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("GdsExt SetGdsModel")}).size(), 2);
        QVERIFY(form.radioButton_reg_gdsPull->isChecked());
        QVERIFY(!form.radioButton_reg_gdsPush->isChecked());
        QCOMPARE(press->data(0, QzenGDSConfigWidget::PushModelRole).toBool(), false);
        QWidget* pushConfig = view->findChild<QWidget*>(QStringLiteral("groupBox_reg_pushConfig"));
        QVERIFY(pushConfig && !pushConfig->isVisibleTo(form.page_registered));
    }

    // The session is lost while the pending lists are read: their answer fills nothing, so no lists
    // of a GDS no longer shown stay on the page.
    void pendingAnswerAfterSessionLost()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QzenGdsConfigForm& form = view->form();
        select(*view, view->item(QStringLiteral("Pending Requests")), SIGNAL(pendingShown()));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        QList<QCheckBox*> switched;
        for (QCheckBox* box : {form.checkBox_pend_app, form.checkBox_pend_req}) {
            if (!box->isChecked()) {
                box->click();
                switched << box;
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), switched.size(), 60000);
        QSignalSpy shown(view.get(), &QzenGDSConfigWidget::pendingShown);
        view->showPendingLists();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        // The lists must hold something, otherwise the check that they are empty after the loss of
        // the session would prove nothing.
        QVERIFY(form.treeWidget_pend_req->topLevelItemCount() > 0);

        // Starts a reading and reports the session as lost before the event loop runs, so the
        // answer arrives when the view no longer has a GDS. pendingShown still comes, for the
        // second time, which gives the test something to wait for.
        view->showPendingLists();
        view->sessionStatusChanged(uint(view->currentServerId()), QzenDisconnected, NamespaceMap());
        QTRY_VERIFY_WITH_TIMEOUT(shown.count() == 2 && view->service()->idle(), 60000);
        QVERIFY(!view->hasGds());
        QCOMPARE(form.treeWidget_pend_app->topLevelItemCount(), 0);
        QCOMPARE(form.treeWidget_pend_req->topLevelItemCount(), 0);
        QVERIFY(!form.checkBox_pend_app->isChecked() && !form.checkBox_pend_req->isChecked());

        // The GDS back, its modes as they were for the tests after this one.
        QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
        view->sessionStatusChanged(uint(view->currentServerId()), QzenConnected, NamespaceMap());
        // Also waits for both boxes to be checked: the pending page is still the current one and
        // is read again after the connection. A click only flips a box, so clicking before that
        // would switch the modes on again, not off.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view->hasGds() && view->service()->idle()
                                     && form.checkBox_pend_app->isChecked() && form.checkBox_pend_req->isChecked(),
                                 60000);
        const int before = done.count();
        for (QCheckBox* box : switched)
            box->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), before + switched.size(), 60000);
    }

    // The pending registrations cannot be read: the failure is logged, and the certificate requests
    // are shown all the same (named by their application ids), not hidden with them.
    void pendingRequestsShownWhenRegistrationsFail()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(false);
        QzenGdsConfigForm& form = view->form();
        select(*view, view->item(QStringLiteral("Pending Requests")), SIGNAL(pendingShown()));
        QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
        QList<QCheckBox*> switched;
        for (QCheckBox* box : {form.checkBox_pend_app, form.checkBox_pend_req}) {
            if (!box->isChecked()) {
                box->click();
                switched << box;
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), switched.size(), 60000);
        QSignalSpy shown(view.get(), &QzenGDSConfigWidget::pendingShown);
        view->showPendingLists();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 60000);
        // Remembered from a good reading, so the failing one can be held to the same number of
        // requests.
        const int requests = form.treeWidget_pend_req->topLevelItemCount();
        QVERIFY(requests > 0);

        m_mock.writeString("GdsExt.Script", QStringLiteral("ApplicationPendingGetList=BadTimeout"));
        view->showPendingLists();
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 2, 60000);
        QVERIFY(form.checkBox_pend_app->isChecked() && form.checkBox_pend_req->isChecked());
        QCOMPARE(form.treeWidget_pend_app->topLevelItemCount(), 0);
        QCOMPARE(form.treeWidget_pend_req->topLevelItemCount(), requests);
        // A request carries only the id of its application; the name comes from the list of
        // registrations. Without that list each row has to start with the id, "ns=".
        for (int i = 0; i < requests; ++i)
            QVERIFY(form.treeWidget_pend_req->topLevelItem(i)->text(0).startsWith(QLatin1String("ns=")));
        bool logged = false;
        // Searches all the lines, because reading the requests goes on after the failure and the
        // message need not be the last one.
        for (const TestAppInterface::LogLine& line : m_app.lines())
            logged = logged || line.text == QLatin1String("Call ApplicationPendingGetList returned error BadTimeout");
        QVERIFY(logged);
        // The modes as they were for the tests after this one.
        m_mock.writeString("GdsExt.Script", QStringLiteral("clear"));
        const int before = done.count();
        for (QCheckBox* box : switched)
            box->click();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), before + switched.size(), 60000);
    }

    // The GDS resets its pending-list counter while the registrations are paged (two records, one a
    // page): the paging starts again, and a GDS that resets on every page ends the refresh within
    // the call limit, or within its own bound of restarts when the limit is 0, and says so.
    void pendingPagingAfterCounterResetsEnds()
    {
        const QString kRestart = QStringLiteral("lastCounterReset time changed, starting ApplicationPendingGetList again");
        const QString kStopped = QStringLiteral("lastCounterReset time kept changing, ApplicationPendingGetList stopped");
        // For each case: the resets the mock makes (-1 means on every page), the call limit, the
        // expected number of GetList calls, the names shown, the restart lines, and whether the
        // stop is logged.
        const struct {
            const char* resets;
            int maxCalls;
            int calls;
            QStringList rows;
            int restartLines;
            bool stopped;
        } cases[] = {
            // No limit: 100 restarts, each after one kept page.
            {"-1", 0, 200, {}, 100, true},
            {"1", 100, 4, {QStringLiteral("Pending Press"), QStringLiteral("Pending Robot")}, 1, false},
            // The limit reached after a kept page: that page is shown, no message.
            {"-1", 3, 3, {QStringLiteral("Pending Press")}, 1, false},
            // The limit reached by a restart: nothing current to show, and the stop is told.
            {"-1", 4, 4, {}, 2, true},
        };
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true);
        QzenGdsConfigForm& form = view->form();
        select(*view, view->item(QStringLiteral("Pending Requests")), SIGNAL(pendingShown()));
        // Only the list of registrations is paged here, so only its mode is needed. The box for
        // the requests is left as it is, and the last check of the loop allows for both states.
        if (!form.checkBox_pend_app->isChecked()) {
            QSignalSpy done(view.get(), &QzenGDSConfigWidget::commandDone);
            form.checkBox_pend_app->click();
            QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
        }
        QSignalSpy shown(view.get(), &QzenGDSConfigWidget::pendingShown);
        for (const auto& c : cases) {
            const QString name = QStringLiteral("resets %1, limit %2").arg(QLatin1String(c.resets)).arg(c.maxCalls);
            QVERIFY2(m_mock.writeString("GdsExt.PendingResets", QLatin1String(c.resets)), qPrintable(name));
            // Changed while the view is open, so the view has to read the limit anew for each
            // reading of the lists.
            m_app.m_settings.insert(QStringLiteral("GdsConfigPlugin.MaxMethodCalls"), c.maxCalls);
            const int before = m_mock.callLog().size();
            const int lines = m_app.lines().size();
            const int count = shown.count();
            view->showPendingLists();
            QTRY_VERIFY2_WITH_TIMEOUT(shown.count() == count + 1, qPrintable(name), 60000);
            // The case "1" with limit 100 takes 4 calls: page one, the reset, page one again, page
            // two. With resets on every page and limit 3, the third call is page one again and
            // "Pending Press" is shown; with limit 4 the fourth call is a reset, and nothing is
            // left to show.
            QCOMPARE(m_mock.logSince(before, {QStringLiteral("GdsExt ApplicationPendingGetList")}).size(), c.calls);
            QStringList names;
            for (int i = 0; i < form.treeWidget_pend_app->topLevelItemCount(); ++i)
                names << form.treeWidget_pend_app->topLevelItem(i)->text(0);
            QCOMPARE(names, c.rows);
            int restarts = 0;
            QStringList stops;
            const QList<TestAppInterface::LogLine> all = m_app.lines();
            for (int i = lines; i < all.size(); ++i) {
                restarts += all.at(i).text == kRestart ? 1 : 0;
                // Compared by its beginning, because the message ends with the number of calls,
                // for example " after 200 calls".
                if (all.at(i).text.startsWith(kStopped))
                    stops << all.at(i).text;
            }
            QCOMPARE(restarts, c.restartLines);
            QCOMPARE(stops, c.stopped ? QStringList{kStopped + QStringLiteral(" after %1 calls").arg(c.calls)}
                                      : QStringList());
            // The request list is read all the same.
            QCOMPARE(m_mock.logSince(before, {QStringLiteral("GdsExt RequestPendingGetList")}).size(),
                form.checkBox_pend_req->isChecked() ? 1 : 0);
        }
        // Neither this value nor the limit is reset by init(), so both are put back here.
        QVERIFY(m_mock.writeString("GdsExt.PendingResets", QStringLiteral("0")));
        m_app.m_settings.remove(QStringLiteral("GdsConfigPlugin.MaxMethodCalls"));
    }

    // The group of a registered application (standard path): its trust list comes from GetTrustList,
    // its update mark from GetCertificateStatus.
    void applicationGroupFromGdsMethods()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true);
        // Scripted before the group is chosen, because choosing it is what calls
        // GetCertificateStatus.
        m_mock.writeString("Gds.Script", QStringLiteral("GetCertificateStatus=no-update"));
        const int logged = m_mock.callLog().size();
        select(*view, applicationGroup(*view, QStringLiteral("Robot")), SIGNAL(groupShown()));
        // The whole list is compared, so the group page must call each of the two methods exactly
        // once and in this order.
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("Gds GetTrustList"), QStringLiteral("Gds GetCertificateStatus")}),
                 (QStringList{QStringLiteral("Gds GetTrustList Good"), QStringLiteral("Gds GetCertificateStatus Good")}));
        QCOMPARE(listTexts(view->form().listWidget_cg_certTypes), QStringList{QStringLiteral("RsaSha256ApplicationCertificateType")});
        QTRY_VERIFY_WITH_TIMEOUT(!view->form().trustListManager_cg->isBusy(), 60000);
        // The mark when the GDS asks for an update.
        m_mock.writeString("Gds.Script", QStringLiteral("GetCertificateStatus=update"));
        // Another application than before, so that the page is really read again with the new
        // answer.
        select(*view, applicationGroup(*view, QStringLiteral("Press")), SIGNAL(groupShown()));
        QListWidgetItem* type = view->form().listWidget_cg_certTypes->item(0);
        QCOMPARE(type->text(), QStringLiteral("RsaSha256ApplicationCertificateType - update required"));
        QCOMPARE(type->background().color(), QColor(QStringLiteral("orange")));
        QCOMPARE(type->toolTip(), QStringLiteral("The certificate needs to get updated"));
    }

    // A model change of the Applications folder refills only "Registered Applications"; other
    // changes do nothing. The page being read stays.
    void modelChangeRefillsApplicationsOnly()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true);
        QTreeWidgetItem* signing = group(*view, QStringLiteral("Signing CA"));
        select(*view, signing, SIGNAL(groupShown()));
        const int logged = m_mock.callLog().size();
        // Three changes that must not start a reading: another node, the right folder with 0x1 in
        // place of 0x4, and the right folder reported for server 1 while server 0 is shown.
        view->serverModelChanged(0, UaNodeId(85, 0), 0x1);
        view->serverModelChanged(0, UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(m_gds)), 0x1);
        view->serverModelChanged(1, UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(m_gds)), 0x4);
        QVERIFY(view->service()->idle());
        // Registered behind the back of the view, so "Mixer" can only appear in the tree through
        // the change reported below.
        registerApplication(QStringLiteral("Mixer"), OpcUa_ApplicationType_Server);
        QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
        view->serverModelChanged(0, UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(m_gds)), 0x4);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 60000);
        // Compares the pointer and not the text: the group item itself must survive the refill,
        // not be replaced by one of the same name.
        QCOMPARE(view->form().treeWidget->currentItem(), signing);
        QCOMPARE(view->form().stackedWidget->currentWidget(), view->form().page_cert_group);
        QVERIFY(childTexts(view->item(QStringLiteral("Registered Applications"))).contains(QStringLiteral("Mixer")));
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("Gds QueryApplications")}).size(), 1);
        {
            ServiceCallsOnGuiThreadAllowed direct;
            OpcUaGds::ApplicationRecordDataTypes found;
            ServiceSettings settings;
            UaCertificateDirectoryObject directory(m_mock.session.get());
            // The id was not kept at registration, so the application is found by its URI and then
            // removed, since later tests use the same GDS.
            QVERIFY(directory.findApplications(settings, UaString("urn:kestrova:ext:mixer"), found).isGood() && found.length() == 1);
            QVERIFY(directory.unregisterApplication(settings, OpcUaGds::ApplicationRecordDataType(found[0]).applicationId()).isGood());
        }
    }

    // A change below the Applications folder reported while the GDS is being read (after a session
    // came back): the reading may predate it, so the applications are read again after it is shown.
    void modelChangeWhileLoadingRefillsAfterwards_data()
    {
        QTest::addColumn<bool>("ignore");
        QTest::newRow("standard methods") << true;
        QTest::newRow("extension browse") << false;
    }
    void modelChangeWhileLoadingRefillsAfterwards()
    {
        QFETCH(bool, ignore);
        std::unique_ptr<QzenGDSConfigWidget> view = openView(ignore);
        // Takes the GDS away from the view, so that the next status starts a complete reading.
        view->sessionStatusChanged(0, QzenConnectionInterrupted, NamespaceMap());
        QVERIFY(!view->hasGds());
        const int logged = m_mock.callLog().size();
        QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
        // The server is held back so that the model change surely arrives during the reading;
        // otherwise the reading could be finished first and the test would check the plain refill
        // only.
        m_mock.server->pause();
        view->sessionStatusChanged(0, QzenConnected, NamespaceMap());
        view->serverModelChanged(0, UaNodeId(QzenGdsIds::ApplicationsFolder, OpcUa_UInt16(m_gds)), 0x4);
        m_mock.server->resume();
        // Waits for at least two loads and an idle service, then the next line asks for exactly
        // two: one for the reading and one for the applications read again.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 2 && view->service()->idle(), 60000);
        QCOMPARE(loaded.count(), 2);
        QVERIFY(view->hasGds());
        // The reading and the applications again (the extension browses, it calls nothing).
        QCOMPARE(m_mock.logSince(logged, {QStringLiteral("Gds QueryApplications")}).size(), ignore ? 2 : 0);
    }

    // Refresh, then another server chosen before the reading was answered; the reading of the
    // server before is refused: it is neither shown nor told under the server chosen.
    void refusedReadingOfTheServerBeforeIsNotTold()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true);
        const int applications = view->item(QStringLiteral("Registered Applications"))->childCount();
        // The same session under a second server id. Both entries lead to the same GDS, so the
        // number of applications must be the same after the switch.
        m_app.m_sessions.insert(1, m_mock.session.get());
        // Runs also when a check leaves the test early. The view is destroyed first, while the
        // session it may still use is listed under id 1.
        auto cleanup = qScopeGuard([this, &view] {
            view.reset();
            m_app.m_sessions.remove(1);
            m_mock.writeString("Gds.Script", QStringLiteral("clear"));
        });
        view->sessionStatusChanged(1, QzenConnected, NamespaceMap());
        QComboBox* servers = view->form().comboBox_serverName;
        QTRY_COMPARE_WITH_TIMEOUT(servers->count(), 2, 60000);
        // A single refusal, so it is used up by the first reading, the one of server 0, and cannot
        // touch the reading of the server chosen after it.
        QVERIFY(m_mock.writeString("Gds.Script", QStringLiteral("FindApplications=BadUserAccessDenied")));
        const int lines = m_app.lines().size();
        QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
        view->sltRefreshClicked();
        // Follows the refresh without the event loop in between, so the first reading is still
        // open when the server changes.
        servers->setCurrentIndex(servers->findData(1u));
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= 1 && view->service()->idle(), 60000);
        // One gdsLoaded for two readings: the abandoned one must end without the signal.
        QCOMPARE(loaded.count(), 1);
        QVERIFY(view->hasGds());
        QStringList warnings;
        for (const TestAppInterface::LogLine& line : m_app.lines().mid(lines)) {
            if (line.level >= QzenLogWarning)
                warnings << QString::number(line.projectServerId) + QLatin1Char(' ') + line.text;
        }
        // Each entry would start with the server id, so a failure shows which server the refusal
        // was wrongly told for.
        QCOMPARE(warnings, QStringList());
        // A refused FindApplications leaves one application out, so a smaller number here would
        // mean that the refusal had reached the new reading.
        QCOMPARE(view->item(QStringLiteral("Registered Applications"))->childCount(), applications);
    }

    // Refresh while the server answers nothing until the calls time out: what was shown stays, with
    // the page the user is on, and the failure is told.
    void refreshTimedOutKeepsTheTree_data()
    {
        QTest::addColumn<bool>("ignore");
        QTest::newRow("standard methods") << true;
        QTest::newRow("extension browse") << false;
    }
    void refreshTimedOutKeepsTheTree()
    {
        QFETCH(bool, ignore);
        std::unique_ptr<QzenGDSConfigWidget> view = openView(ignore);
        const QStringList groups = childTexts(view->item(QStringLiteral("Certificate Groups")));
        const QStringList applications = childTexts(view->item(QStringLiteral("Registered Applications")));
        QTreeWidgetItem* shown = group(*view, groups.value(0));
        select(*view, shown, SIGNAL(groupShown()));
        // Shortened so that the calls give up after a second; the wait of the test stays well
        // above it.
        m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        // Declared after the view and so run before the view is destroyed: whatever check fails,
        // the server answers again by then and the usual timeout is back for the next test.
        auto restore = qScopeGuard([this] {
            m_mock.server->resume();
            m_app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        });
        const int lines = m_app.lines().size();
        QSignalSpy loaded(view.get(), &QzenGDSConfigWidget::gdsLoaded);
        m_mock.server->pause();
        view->sltRefreshClicked();
        // gdsLoaded comes after a failed refresh too, so it means that the reading has ended, not
        // that it succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(loaded.count() == 1 && view->service()->idle(), 60000);
        m_mock.server->resume();
        QCOMPARE(childTexts(view->item(QStringLiteral("Certificate Groups"))), groups);
        QCOMPARE(childTexts(view->item(QStringLiteral("Registered Applications"))), applications);
        // The same item, not just the same text: the tree must not be emptied and filled again
        // when the reading fails.
        QCOMPARE(view->form().treeWidget->currentItem(), shown);
        QStringList told;
        for (const TestAppInterface::LogLine& line : m_app.lines().mid(lines)) {
            if (line.level >= QzenLogWarning)
                told << line.text;
        }
        // Exactly one message is allowed for the whole refresh, however many calls ran into the
        // timeout.
        QVERIFY2(told.size() == 1 && told.first().contains(QStringLiteral("BadTimeout")), qPrintable(told.join('\n')));
    }

    // A server added to the project after the view opened is listed and, as the first one, shown.
    void serverAddedLater()
    {
        // An interface of its own, without any server. It is declared before the view and so
        // outlives it; init() makes the shared one the process-wide interface again afterwards.
        GdsAppInterface app;
        app.m_settings.insert(QStringLiteral("General.CallTimeout"), 30000);
        QzenGDSConfigWidget view(&app, nullptr, agentFile());
        QCOMPARE(view.form().comboBox_serverName->count(), 0);
        app.addServer(7, QStringLiteral("Late GDS"));
        app.m_sessions.insert(7, m_mock.session.get());
        view.sessionStatusChanged(7, QzenConnected, NamespaceMap());
        // Compared without waiting: the entry has to be there when sessionStatusChanged returns,
        // while reading the GDS takes the event loop and is waited for below.
        QCOMPARE(view.form().comboBox_serverName->count(), 1);
        QCOMPARE(view.form().comboBox_serverName->currentText(), QStringLiteral("Late GDS"));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasGds(), 60000);
        QCOMPARE(view.currentServerId(), 7);
        // At least the three applications of initTestCase; the mock may hold more.
        QVERIFY(view.item(QStringLiteral("Registered Applications"))->childCount() >= 3);
    }

    // FindApplications or GetCertificateGroups refused for one application (standard methods): the
    // others are listed, and the refusal is told instead of an application or its groups missing unseen.
    void refusalPerApplicationIsTold_data()
    {
        QTest::addColumn<QString>("method");
        QTest::newRow("FindApplications") << "FindApplications";
        QTest::newRow("GetCertificateGroups") << "GetCertificateGroups";
    }

    void refusalPerApplicationIsTold()
    {
        QFETCH(QString, method);
        // A first view without any refusal gives the numbers of applications and groups to compare
        // with.
        std::unique_ptr<QzenGDSConfigWidget> all = openView(true);
        QTreeWidgetItem* listed = all->item(QStringLiteral("Registered Applications"));
        const int applications = listed->childCount();
        int groups = 0;
        for (int i = 0; i < applications; ++i)
            groups += listed->child(i)->childCount();
        QVERIFY(applications >= 3);
        // Closed before the refusal is scripted, so this view cannot use it up.
        all.reset();
        const int lines = m_app.lines().size();
        // Written before the second view opens, because the applications are read on opening. The
        // single entry refuses the call for one application only.
        QVERIFY(m_mock.writeString("Gds.Script", method + QStringLiteral("=BadUserAccessDenied")));
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true);
        m_mock.writeString("Gds.Script", QStringLiteral("clear"));
        listed = view->item(QStringLiteral("Registered Applications"));
        int shownGroups = 0;
        for (int i = 0; i < listed->childCount(); ++i)
            shownGroups += listed->child(i)->childCount();
        // A refused FindApplications loses the whole application. A refused GetCertificateGroups
        // keeps the application and loses only its groups, here the one group it has, so the total
        // falls by one.
        if (method == QLatin1String("FindApplications"))
            QCOMPARE(listed->childCount(), applications - 1);
        else
            QCOMPARE(shownGroups, groups - 1);
        QStringList warnings;
        for (const TestAppInterface::LogLine& line : m_app.lines().mid(lines)) {
            if (line.level >= QzenLogWarning)
                warnings << line.text;
        }
        // Exactly one line at warning level or above, with the same wording for both methods.
        QCOMPARE(warnings, QStringList(QStringLiteral("Listing the registered applications returned error BadUserAccessDenied")));
    }

    // The GDS refuses GetCertificateStatus for a group of an application: the types are listed
    // without a mark, and the log says that their state is unknown (not that they are up to date).
    void certificateStatusRefusedIsTold()
    {
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true);
        QTreeWidgetItem* press = applicationGroup(*view, QStringLiteral("Press"));
        QVERIFY(press);
        const int lines = m_app.lines().size();
        // Set between looking up the item and choosing it, so that the refusal meets the reading
        // of this group page.
        QVERIFY(m_mock.writeString("Gds.Script", QStringLiteral("GetCertificateStatus=BadUserAccessDenied")));
        select(*view, press, SIGNAL(groupShown()));
        m_mock.writeString("Gds.Script", QStringLiteral("clear"));
        // The plain name, without " - update required". This looks the same as an up-to-date
        // certificate, so only the warning checked next tells the two apart.
        QCOMPARE(listTexts(view->form().listWidget_cg_certTypes),
                 QStringList(QStringLiteral("RsaSha256ApplicationCertificateType")));
        QStringList warnings;
        for (const TestAppInterface::LogLine& line : m_app.lines().mid(lines)) {
            if (line.level >= QzenLogWarning)
                warnings << line.text;
        }
        QCOMPARE(warnings, QStringList(QStringLiteral(
            "GetCertificateStatus returned error BadUserAccessDenied: whether the certificates need an update is unknown")));
        QTRY_VERIFY_WITH_TIMEOUT(!view->form().trustListManager_cg->isBusy(), 60000);
    }

    // A QueryApplications that fails keeps the certificate groups already read.
    void failedQueryKeepsGroups()
    {
        // Has to be set before the view opens, since the query runs during the first reading. It
        // is taken back right after, as init() does not reset it.
        QVERIFY(m_mock.writeString("GdsAdmin.QueryPaging", QStringLiteral("fail")));
        std::unique_ptr<QzenGDSConfigWidget> view = openView(true);
        m_mock.writeString("GdsAdmin.QueryPaging", QString());
        QCOMPARE(view->item(QStringLiteral("Certificate Groups"))->childCount(), 5); // the GDS's three and both CAs
        QCOMPARE(view->item(QStringLiteral("Registered Applications"))->childCount(), 0);
    }
};

// Supplies the main function for the test class. The class with Q_OBJECT is defined in this source
// file and not in a header, so its generated moc code has to be included below, after the
// definition.
KESTROVA_GUI_TEST_MAIN(GdsExtensionTest)
#include "gdsextension_test.moc"
