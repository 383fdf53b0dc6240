// The link folder editor against the DI gateway: the link list's actions, and what Apply, Cancel
// and the folder's methods send, read from the gateway's call log. Apply tests change the gateway
// and run last.
#include "linkstestsupport.h"
#include "scriptedquestions.h"

#include <qzenlinksmodel.h>
#include <qzenlinkswidget.h>

#include <uawidgets/qzentoolbox.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QInputDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTreeView>

#include <limits>

using namespace kestrova::test;

namespace {

QStringList linkNames(const QzenLinksModel& model)
{
    QStringList names;
    for (int row = 0; row < model.linkCount(); ++row)
        names.append(model.linkAt(row)->name);
    return names;
}

QStringList calls(const QStringList& log)
{
    QStringList result;
    for (const QString& entry : log) {
        if (entry.startsWith(QLatin1String("Call ")))
            result.append(entry);
    }
    return result;
}

} // namespace

class DeviceLinksApplyTest : public QObject
{
    Q_OBJECT
private:
    LinksGateway m_gateway;
    std::unique_ptr<LinksAppInterface> m_app;

    UaNodeId sig(const char* name) const { return LinksGateway::own((QByteArray("Gw.Sig.") + name).constData()); }

    // An editor showing the folder with its links loaded.
    std::unique_ptr<QzenLinksWidget> openFolder(const char* folder)
    {
        auto editor = std::make_unique<QzenLinksWidget>(m_app.get());
        QSignalSpy read(editor.get(), &QzenLinksWidget::folderRead);
        editor->setNode(m_gateway.config(folder), 1, m_gateway.namespaces, 0);
        [&] {
            QVERIFY(read.wait(30000));
            QVERIFY(read.at(0).at(0).toBool());
            QVERIFY(editor->linksModel());
            QTRY_VERIFY_WITH_TIMEOUT(!editor->linksModel()->loading(), 30000);
        }();
        return editor;
    }

    // Link_1 changed, Link_4 new, Link_3 deleted with the Delete key of the link list.
    void makeChanges(QzenLinksWidget& editor)
    {
        QzenLinksModel* model = editor.linksModel();
        QVERIFY(model->setData(model->index(3, 1, model->index(0, 0)), 3.0));
        model->sltCreateLink(sig("B"), sig("C"));
        QTreeView* list = editor.linkListView();
        list->selectionModel()->select(model->index(2, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_2", "Link_4"}));
        QCOMPARE(model->deletedLinks().size(), 1);
        QCOMPARE(editor.changeFlags(), quint8(QzenLinksWidget::LinksChanged));
        QVERIFY(editor.applyButton()->isEnabled() && editor.cancelButton()->isEnabled());
    }

    QStringList serverLinks(const char* folder, QList<double>* deadbands = nullptr)
    {
        QzenLinksModel model(0, m_gateway.config(folder), UaNodeId(), m_gateway.namespaces, nullptr);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!model.loading(), 30000); }();
        if (deadbands) {
            for (int row = 0; row < model.linkCount(); ++row)
                deadbands->append(model.linkAt(row)->deadband);
        }
        return linkNames(model);
    }

private slots:
    void initTestCase()
    {
        std::string error;
        QVERIFY2(m_gateway.start(&error), error.c_str());
    }

    void init()
    {
        m_app = std::make_unique<LinksAppInterface>();
        m_app->m_session = m_gateway.session();
    }

    void cleanup() { m_app.reset(); }

    void cleanupTestCase() { m_gateway.stop(); }

    void form()
    {
        auto editor = openFolder("Links");
        QCOMPARE(editor->objectName(), QStringLiteral("LinksWidget"));
        QCOMPARE(editor->toolBox()->itemTexts(), QStringLiteral("Group Settings|Browsing|Link List|Methods"));
        QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("lineEdit_groupName"))->text(), QStringLiteral("Links"));
        // The gateway takes no name through Modify, so the name is not offered for editing.
        QVERIFY(editor->findChild<QLineEdit*>(QStringLiteral("lineEdit_groupName"))->isReadOnly());
        QCOMPARE(editor->findChild<QDoubleSpinBox*>(QStringLiteral("spinBox_defaultSamplingInterval"))->value(), 1000.0);
        QVERIFY(editor->defaultActive());
        QStringList actions;
        for (QAction* action : editor->linkListView()->actions())
            actions.append(action->text());
        QCOMPARE(actions, (QStringList{"Set Active", "Set Inactive", "Set SamplingInterval", "Set Deadband",
                                       "Delete Link(s)"}));
        // Reading the folder is no change.
        QCOMPARE(editor->changeFlags(), quint8(0));
        QVERIFY(!editor->applyButton()->isEnabled());
        for (const auto& line : m_app->lines())
            QVERIFY2(line.level < 100, qPrintable(line.text));
    }

    // A node without the folder's EditMode is not read; without a session nothing is.
    void unreadableFolders()
    {
        QzenLinksWidget editor(m_app.get());
        QSignalSpy read(&editor, &QzenLinksWidget::folderRead);
        editor.setNode(LinksGateway::own("Gw.Pump1"), 1, m_gateway.namespaces, 0);
        QVERIFY(read.wait(30000));
        QVERIFY(!read.at(0).at(0).toBool());
        QVERIFY2(m_app->logged(QStringLiteral("for EditMode")), qPrintable(m_app->allLines()));
        QVERIFY(!editor.linksModel());
        QVERIFY(!editor.addressSpaceModel());

        LinksAppInterface lost; // no session
        QzenLinksWidget orphan(&lost);
        QSignalSpy orphanRead(&orphan, &QzenLinksWidget::folderRead);
        orphan.setNode(m_gateway.config("Links"), 1, m_gateway.namespaces, 0);
        orphan.setActive(true, false);
        QCOMPARE(orphanRead.size(), 1);
        QVERIFY(!orphanRead.at(0).at(0).toBool());
        QVERIFY(lost.logged(QStringLiteral("Session invalid.")));
        orphan.sltApply();
        orphan.setActive(false, false);
        orphan.waitForWorker();
        QVERIFY(orphan.idle());
        editor.waitForWorker();
    }

    void linkListActions()
    {
        auto editor = openFolder("Links");
        QzenLinksModel* model = editor->linksModel();
        QItemSelectionModel* selection = editor->linkListView()->selectionModel();
        const QModelIndex link0 = model->index(0, 0);
        selection->select(link0, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->select(model->index(1, 0, link0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection->select(model->index(model->linkCount(), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

        ScriptedQuestions questions;
        double minimum = 0, maximum = 0;
        questions.answerDialog(
            [&](QDialog* dialog) {
                auto* input = qobject_cast<QInputDialog*>(dialog);
                minimum = input->doubleMinimum();
                maximum = input->doubleMaximum();
                input->setDoubleValue(-1);
                return int(QDialog::Accepted);
            },
            QStringLiteral("Set SamplingInterval"));
        editor->sltSetSamplingInterval();
        QCOMPARE(minimum, -1.0);
        QCOMPARE(maximum, 2147483647.0);
        QCOMPARE(model->linkAt(0)->samplingInterval, -1.0);
        QCOMPARE(model->linkAt(1)->samplingInterval, 250.0);
        questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("Set Deadband"));
        editor->sltSetDeadband();
        QCOMPARE(model->linkAt(0)->deadband, 0.0);
        editor->sltSetInactive();
        QVERIFY(!model->linkAt(0)->active);
        QVERIFY(model->linkAt(0)->flags & LinkEntry::Modified);
        QCOMPARE(editor->changeFlags(), quint8(QzenLinksWidget::LinksChanged));

        // The Delete key of a browse view deletes nothing.
        QTest::keyClick(editor->browseView(1), Qt::Key_Delete);
        QCOMPARE(model->linkCount(), 3);
        // Cancel reads the links again.
        editor->cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading() && model->linkCount() == 3, 30000);
        QCOMPARE(model->linkAt(0)->samplingInterval, 500.0);
        QVERIFY(!editor->applyButton()->isEnabled());
        editor->waitForWorker();
    }

    // Between Cancel and the links read again, a new link would be dropped unseen by the reading's
    // rows while Apply stayed on: the model takes none until the links are shown.
    void noNewLinkWhileTheLinksAreRead()
    {
        auto editor = openFolder("Links");
        QzenLinksModel* model = editor->linksModel();
        QVERIFY(model->setData(model->index(3, 1, model->index(0, 0)), 4.0));
        QSignalSpy reloaded(model, &QzenLinksModel::reloaded);
        editor->cancelButton()->click();
        model->sltCreateLink(sig("B"), sig("C"));
        QVERIFY(reloaded.wait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading(), 30000);
        QVERIFY(model->pendingRequests().isEmpty());
        QCOMPARE(editor->changeFlags(), quint8(0));
        QVERIFY(!editor->applyButton()->isEnabled());
        // Once shown, the links take new ones again.
        model->sltCreateLink(sig("B"), sig("C"));
        QCOMPARE(model->pendingRequests().size(), 1);
        QVERIFY(editor->applyButton()->isEnabled());
        editor->waitForWorker();
    }

    // Another folder chosen and not read yet: the folder's buttons have nothing of it to call (the
    // methods known are the previous folder's) and send nothing.
    void folderMethodsWaitForTheFolderRead()
    {
        auto editor = openFolder("Empty");
        const int before = m_gateway.log().size();
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Yes, QStringLiteral("Remove Link Folder"));
        questions.answerText(QStringLiteral("Sub"), true, QStringLiteral("Add Child Folder"));
        QSignalSpy read(editor.get(), &QzenLinksWidget::folderRead);
        editor->setNode(m_gateway.config("Links"), 1, m_gateway.namespaces, 0);
        editor->sltRemove();
        editor->sltAddLinkFolder();
        QVERIFY(read.wait(30000));
        editor->waitForWorker();
        QCOMPARE(calls(m_gateway.log().mid(before)), QStringList());
        QCOMPARE(serverLinks("Links"), (QStringList{"Link_1", "Link_2", "Link_3"}));
    }

    void folderMethods_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("failure"); // Lk.FailNext for the call
        const QStringList add{"Call BeginEditMode", "Call AddLinkFolder", "Call EndEditMode"};
        QTest::newRow("add child folder") << "add" << true << "Sub" << add << "";
        QTest::newRow("add child folder, empty name") << "add" << true << "" << add << "";
        QTest::newRow("add child folder cancelled") << "add" << false << "Sub" << QStringList() << "";
        // A refused EndEditMode took nothing: the edit mode is aborted and the call failed.
        QTest::newRow("add child folder, EndEditMode refused")
            << "add" << true << "Sub" << (add + QStringList{"Call AbortEditMode"}) << "EndEditMode";
        // A refused BeginEditMode is not ours: nothing is sent in it, nothing leaves it.
        QTest::newRow("add child folder, BeginEditMode refused")
            << "add" << true << "Sub" << QStringList{"Call BeginEditMode"} << "BeginEditMode";
        QTest::newRow("remove answered No") << "remove" << false << "" << QStringList() << "";
        // Last: it removes the folder.
        QTest::newRow("remove") << "remove" << true << ""
                                << QStringList{"Call BeginEditMode", "Call Remove", "Call EndEditMode"} << "";
    }

    void folderMethods()
    {
        QFETCH(QString, method);
        QFETCH(bool, answer);
        QFETCH(QString, name);
        QFETCH(QStringList, sent);
        QFETCH(QString, failure);
        auto editor = openFolder("Empty");
        if (!failure.isEmpty())
            QVERIFY(m_gateway.write(LinksGateway::own("Lk.FailNext"), UaVariant(failure.toUtf8().constData())));
        const int before = m_gateway.log().size();
        ScriptedQuestions questions;
        QSignalSpy finished(editor.get(), &QzenLinksWidget::folderMethodFinished);
        if (method == QLatin1String("add")) {
            questions.answerText(name, answer, QStringLiteral("Add Child Folder"));
            editor->sltAddLinkFolder();
        } else {
            questions.answerMessage(answer ? QMessageBox::Yes : QMessageBox::No, QStringLiteral("Remove Link Folder"));
            editor->sltRemove();
        }
        QCOMPARE(questions.pending(), 0);
        if (sent.isEmpty()) {
            QVERIFY(editor->idle()); // nothing was queued for the server
        } else {
            QVERIFY(finished.wait(30000));
            QCOMPARE(finished.at(0).at(0).toBool(), failure.isEmpty());
        }
        QCOMPARE(calls(m_gateway.log().mid(before)), sent);
        editor->waitForWorker();
    }

    void groupSettings()
    {
        auto editor = openFolder("Links");
        auto* sampling = editor->findChild<QDoubleSpinBox*>(QStringLiteral("spinBox_defaultSamplingInterval"));
        auto* active = editor->findChild<QCheckBox*>(QStringLiteral("checkBox_addLinksActive"));
        // Cancel shows the server's values again.
        active->setChecked(false);
        QCOMPARE(editor->changeFlags(), quint8(QzenLinksWidget::SettingsChanged));
        QSignalSpy shown(editor.get(), &QzenLinksWidget::settingsShown);
        editor->cancelButton()->click();
        QVERIFY(shown.wait(30000));
        QVERIFY(active->isChecked());
        QVERIFY(!editor->applyButton()->isEnabled());

        // New links take the form's defaults.
        sampling->setValue(750);
        editor->linksModel()->sltCreateLink(sig("C"), sig("B"));
        QCOMPARE(editor->linksModel()->linkAt(3)->samplingInterval, 750.0);
        editor->linksModel()->sltDeleteLink(editor->linksModel()->index(3, 0));
        QCOMPARE(editor->linksModel()->deletedLinks().size(), 0);

        // Only settings changed and the new link gone: Modify of the folder, no CallList.
        const int before = m_gateway.log().size();
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();
        QVERIFY(applied.wait(30000));
        QVERIFY(applied.at(0).at(0).toBool());
        QCOMPARE(calls(m_gateway.log().mid(before)), (QStringList{"Call BeginEditMode", "Call Modify", "Call EndEditMode"}));
        auto fresh = openFolder("Links");
        QCOMPARE(fresh->findChild<QDoubleSpinBox*>(QStringLiteral("spinBox_defaultSamplingInterval"))->value(), 750.0);
        editor->waitForWorker();
    }

    // The user edits a setting again while Cancel's read waits for a paused gateway: the late answer
    // does not overwrite the new edit, and what the form shows is what Apply would send.
    void editAfterCancelBeforeItsAnswer()
    {
        auto editor = openFolder("Links");
        auto* sampling = editor->findChild<QDoubleSpinBox*>(QStringLiteral("spinBox_defaultSamplingInterval"));
        auto* deadband = editor->findChild<QDoubleSpinBox*>(QStringLiteral("spinBox_defaultDeadband"));
        const double serverSampling = sampling->value();
        deadband->setValue(deadband->value() + 5);
        QSignalSpy shown(editor.get(), &QzenLinksWidget::settingsShown);
        m_gateway.server()->pause();
        auto resume = qScopeGuard([this] { m_gateway.server()->resume(); });
        editor->cancelButton()->click();
        sampling->setValue(serverSampling + 321);
        QCOMPARE(editor->changeFlags(), quint8(QzenLinksWidget::SettingsChanged));
        m_gateway.server()->resume();
        QTRY_VERIFY_WITH_TIMEOUT(editor->idle(), 30000);
        QCOMPARE(sampling->value(), serverSampling + 321);
        QCOMPARE(editor->defaultSamplingInterval(), serverSampling + 321);
        QCOMPARE(editor->changeFlags(), quint8(QzenLinksWidget::SettingsChanged));
        QVERIFY(editor->applyButton()->isEnabled());
        editor->waitForWorker();
    }

    // A failed Apply aborts the edit mode, reports it and keeps every pending change; the gateway
    // keeps its links.
    void applyFailureKeepsChanges_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("sent");
        const QStringList aborted{"Call BeginEditMode", "Call Modify,AddDaLink,Remove", "Call AbortEditMode"};
        QTest::newRow("Remove fails")
            << "Remove" << "Call NS{lnk}|String|Lk3.Remove on NodeId NS{cfg}|String|Lk3 failed with status code BadInternalError"
            << aborted;
        QTest::newRow("second argument of AddDaLink Bad") << "AddDaLink#1" << "for input argument 1" << aborted;
        // The gateway took none of the changes: the edit mode is aborted, nothing is reported as
        // applied and nothing is reloaded over the user's changes.
        QTest::newRow("EndEditMode refused")
            << "EndEditMode" << "Call on NodeId NS{cfg}|String|Links failed with status code BadInternalError"
            << QStringList{"Call BeginEditMode", "Call Modify,AddDaLink,Remove", "Call EndEditMode", "Call AbortEditMode"};
    }

    void applyFailureKeepsChanges()
    {
        QFETCH(QString, failure);
        QFETCH(QString, logged);
        QFETCH(QStringList, sent);
        logged.replace(QLatin1String("{lnk}"), QString::number(m_gateway.lnk))
            .replace(QLatin1String("{cfg}"), QString::number(m_gateway.cfg));
        auto editor = openFolder("Links");
        makeChanges(*editor);
        QVERIFY(m_gateway.write(LinksGateway::own("Lk.FailNext"), UaVariant(failure.toUtf8().constData())));
        const int before = m_gateway.log().size();
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Apply Changes Failed"));
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();
        QVERIFY(applied.wait(30000));
        QVERIFY(!applied.at(0).at(0).toBool());
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(questions.asked().at(0).text,
                 QStringLiteral("Applying the changes failed.\nSee the log window for more information."));
        QCOMPARE(calls(m_gateway.log().mid(before)), sent);
        QVERIFY2(m_app->logged(logged), qPrintable(m_app->allLines()));
        QzenLinksModel* model = editor->linksModel();
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_2", "Link_4"}));
        QCOMPARE(model->deletedLinks().size(), 1);
        QCOMPARE(model->pendingRequests().size(), 3);
        QVERIFY(editor->applyButton()->isEnabled());
        QList<double> deadbands;
        QCOMPARE(serverLinks("Links", &deadbands), (QStringList{"Link_1", "Link_2", "Link_3"}));
        QCOMPARE(deadbands.at(0), 0.0);
        editor->waitForWorker();
    }

    // An Uncertain call result counts as success.
    void applySendsOneCallList()
    {
        auto editor = openFolder("Links");
        makeChanges(*editor);
        QVERIFY(m_gateway.write(LinksGateway::own("Lk.FailNext"), UaVariant("Remove?")));
        const int before = m_gateway.log().size();
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();
        QVERIFY(applied.wait(30000));
        QVERIFY(applied.at(0).at(0).toBool());
        QCOMPARE(calls(m_gateway.log().mid(before)),
                 (QStringList{"Call BeginEditMode", "Call Modify,AddDaLink,Remove", "Call EndEditMode"}));
        QCOMPARE(m_gateway.value(LinksGateway::own("Lk.FailNext")), QString()); // the Uncertain answer was given
        // The model is read again from the gateway.
        QzenLinksModel* model = editor->linksModel();
        QTRY_VERIFY_WITH_TIMEOUT(
            !model->loading() && model->linkCount() == 3 && !model->linkAt(2)->linkNode.isNullId(), 30000);
        QCOMPARE(linkNames(*model), (QStringList{"Link_1", "Link_2", "Link_4"}));
        QCOMPARE(model->linkAt(0)->deadband, 3.0);
        QCOMPARE(model->linkAt(2)->source, sig("B"));
        QCOMPARE(model->deletedLinks().size(), 0);
        QVERIFY(!editor->applyButton()->isEnabled());
        QCOMPARE(editor->changeFlags(), quint8(0));
        editor->waitForWorker();
    }

    // Numbers the spin boxes cannot show (decimals, range) go back bit for bit when only another
    // setting was edited.
    void untouchedSettingsKeepTheirBits_data()
    {
        QTest::addColumn<double>("sampling");
        QTest::addColumn<double>("deadband");
        QTest::newRow("0.1+0.2, 1e-310") << 0.1 + 0.2 << 1e-310;
        QTest::newRow("-1, -0") << -1.0 << -0.0;
        QTest::newRow("beyond the range, NaN") << 1e12 << std::numeric_limits<double>::quiet_NaN();
    }
    void untouchedSettingsKeepTheirBits()
    {
        QFETCH(double, sampling);
        QFETCH(double, deadband);
        QVERIFY(modifyFolder("Links", sampling, deadband, true));
        auto editor = openFolder("Links");
        editor->findChild<QCheckBox*>(QStringLiteral("checkBox_addLinksActive"))->setChecked(false);
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();
        QVERIFY(applied.wait(30000));
        QVERIFY(applied.at(0).at(0).toBool());
        editor->waitForWorker();
        const UaVariant storedSampling = rawValue(m_gateway.config("Links.DefaultSamplingInterval"));
        const UaVariant storedDeadband = rawValue(m_gateway.config("Links.DefaultDeadband"));
        QCOMPARE(int(storedSampling.builtInTypeId()), int(OpcUaType_Double));
        QCOMPARE(int(storedDeadband.builtInTypeId()), int(OpcUaType_Double));
        QCOMPARE(bitsOf(storedSampling), bitsOf(UaVariant(sampling)));
        QCOMPARE(bitsOf(storedDeadband), bitsOf(UaVariant(deadband)));
        QCOMPARE(m_gateway.value(m_gateway.config("Links.AddLinksActive")), QStringLiteral("false"));
        QVERIFY(modifyFolder("Links", 1000, 0, true));
    }

    // While an Apply runs the editor takes no edit and no second Apply: a second one would send
    // the first one's calls again, and the reload after the first would drop the edit unseen.
    void editsWhileApplying()
    {
        auto editor = openFolder("Links");
        QzenLinksModel* model = editor->linksModel();
        QVERIFY(model->setData(model->index(3, 1, model->index(0, 0)), 7.0));
        model->sltCreateLink(sig("A"), sig("C"));
        const int links = model->linkCount();
        const int before = m_gateway.log().size();
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();

        // The Apply's answer has not been handled yet: the editor is still applying.
        QVERIFY(!model->setData(model->index(3, 1, model->index(1, 0)), 9.0));
        model->sltCreateLink(sig("B"), sig("D"));
        QVERIFY2(m_app->logged(QStringLiteral("The links take no new link while they are applied or read")),
                 qPrintable(m_app->allLines()));
        model->sltDeleteLinks({model->index(1, 0)});
        QCOMPARE(model->linkCount(), links);
        QVERIFY(model->deletedLinks().isEmpty());
        auto* deadband = editor->findChild<QDoubleSpinBox*>(QStringLiteral("spinBox_defaultDeadband"));
        QVERIFY(deadband && !deadband->isEnabled());
        for (QAction* action : editor->linkListView()->actions())
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        QVERIFY(!editor->applyButton()->isEnabled() && !editor->cancelButton()->isEnabled());
        editor->sltApply();
        editor->sltCancel();

        QVERIFY(applied.wait(30000));
        QVERIFY(applied.at(0).at(0).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(editor->idle(), 30000);
        QCOMPARE(applied.size(), 1);
        QCOMPARE(calls(m_gateway.log().mid(before)),
                 (QStringList{"Call BeginEditMode", "Call Modify,AddDaLink", "Call EndEditMode"}));
        QVERIFY(deadband->isEnabled());
        for (QAction* action : editor->linkListView()->actions())
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));
        // Edits are taken again.
        QVERIFY(model->setData(model->index(3, 1, model->index(1, 0)), 9.0));
        QVERIFY(editor->applyButton()->isEnabled());
        editor->waitForWorker();
    }

    // The editor closes while its Apply waits for a paused gateway: the close is bounded, nothing
    // calls the editor afterwards, and the gateway is not left in edit mode.
    void closedWhileApplying()
    {
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        auto editor = openFolder("Links");
        auto* active = editor->findChild<QCheckBox*>(QStringLiteral("checkBox_addLinksActive"));
        const bool wasActive = active->isChecked();
        active->setChecked(!wasActive);
        ScriptedQuestions questions;
        m_gateway.server()->pause();
        auto resume = qScopeGuard([this] { m_gateway.server()->resume(); });
        editor->applyButton()->click();
        editor.reset();
        m_gateway.server()->resume();
        QCOMPARE(questions.asked().size(), 0);
        // The gateway takes a new edit mode: the one of the closed editor's Apply ended.
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(modifyFolder("Links", 1000, 0, wasActive), 30000);
    }

    // Another client holds the folder's edit mode, so BeginEditMode is refused: nothing of the
    // Apply is sent into that edit mode (its EndEditMode would have made the other client's
    // staged changes with ours), the Apply fails and keeps its change, the other edit mode stays.
    void refusedBeginEditModeSendsNothing()
    {
        auto editor = openFolder("Links");
        auto* active = editor->findChild<QCheckBox*>(QStringLiteral("checkBox_addLinksActive"));
        active->setChecked(!active->isChecked());
        const UaNodeId editMode = m_gateway.link("Links.EditMode");
        QVERIFY(call(editMode, "Links.BeginEditMode"));
        auto release = qScopeGuard([&] { call(editMode, "Links.AbortEditMode"); });
        const int before = m_gateway.log().size();
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Apply Changes Failed"));
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();
        QVERIFY(applied.wait(30000));
        QVERIFY(!applied.at(0).at(0).toBool());
        QCOMPARE(calls(m_gateway.log().mid(before)), QStringList{"Call BeginEditMode"});
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(editor->changeFlags(), quint8(QzenLinksWidget::SettingsChanged));
        QVERIFY(editor->applyButton()->isEnabled());
        // The other client's edit mode is still open: a second BeginEditMode is refused.
        QVERIFY(!call(editMode, "Links.BeginEditMode"));
        editor->waitForWorker();
    }

    // EndEditMode answered past the call time-out: the gateway may hold the changes or not. The
    // Apply is reported as not confirmed and the folder is read again, so that it shows what the
    // gateway holds (here: the changes, taken after all) and no pending change is sent twice.
    void unansweredEndEditModeReadsTheFolderAgain()
    {
        auto editor = openFolder("Links");
        QzenLinksModel* model = editor->linksModel();
        const double deadband = model->linkAt(0)->deadband + 1;
        QVERIFY(model->setData(model->index(3, 1, model->index(0, 0)), deadband));
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 1000);
        QVERIFY(m_gateway.write(LinksGateway::own("Lk.FailNext"), UaVariant("EndEditMode~")));
        const int before = m_gateway.log().size();
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Apply Changes Failed"));
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();
        QVERIFY(applied.wait(30000));
        QVERIFY(!applied.at(0).at(0).toBool());
        QCOMPARE(questions.asked().size(), 1);
        QVERIFY(questions.asked().at(0).text.startsWith(
            QStringLiteral("The gateway did not answer whether it took the changes.")));
        QVERIFY2(m_app->logged(QStringLiteral("BadTimeout")), qPrintable(m_app->allLines()));
        QCOMPARE(editor->changeFlags(), quint8(0));
        QVERIFY(!editor->applyButton()->isEnabled());
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!model->loading() && model->pendingRequests().isEmpty()
                && model->linkAt(0)->deadband == deadband, 30000);
        QCOMPARE(calls(m_gateway.log().mid(before)).mid(0, 4),
                 (QStringList{"Call BeginEditMode", "Call Modify", "Call EndEditMode", "Call AbortEditMode"}));
        editor->waitForWorker();
    }

    // Refresh or the same folder selected again, with edits not applied, while the gateway does not
    // answer (paused past the call time-out) or the folder's paths do not resolve (a namespace table
    // without the link namespace): the settings, the links and their edits stay, to be applied.
    void failedReadKeepsTheFolder_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("paused");
        QTest::newRow("refresh, gateway paused") << "refresh" << true;
        QTest::newRow("reselect, gateway paused") << "reselect" << true;
        QTest::newRow("reselect, paths refused") << "reselect" << false;
    }
    void failedReadKeepsTheFolder()
    {
        QFETCH(QString, action);
        QFETCH(bool, paused);
        auto editor = openFolder("Links");
        auto* sampling = editor->findChild<QDoubleSpinBox*>(QStringLiteral("spinBox_defaultSamplingInterval"));
        const double oldSampling = sampling->value();
        sampling->setValue(oldSampling + 7);
        QzenLinksModel* model = editor->linksModel();
        const double deadband = model->linkAt(0)->deadband + 1;
        QVERIFY(model->setData(model->index(3, 1, model->index(0, 0)), deadband));
        const quint8 flags = editor->changeFlags();
        QCOMPARE(flags, quint8(QzenLinksWidget::SettingsChanged | QzenLinksWidget::LinksChanged));

        auto resume = qScopeGuard([this] { m_gateway.server()->resume(); });
        QStringList namespaces = m_gateway.namespaces;
        if (paused) {
            m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 300);
            m_gateway.server()->pause();
        } else {
            namespaces.removeAll(QLatin1String(QzenLinksModel::linkNamespaceUri));
        }
        QSignalSpy read(editor.get(), &QzenLinksWidget::folderRead);
        if (action == QLatin1String("refresh"))
            editor->refresh();
        else
            editor->setNode(m_gateway.config("Links"), 1, namespaces, 0);
        QVERIFY(read.wait(30000));
        QVERIFY(!read.at(0).at(0).toBool());
        m_gateway.server()->resume();
        m_app->m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        QCOMPARE(editor->linksModel(), model);
        QCOMPARE(model->linkAt(0)->deadband, deadband);
        QCOMPARE(sampling->value(), oldSampling + 7);
        QCOMPARE(editor->changeFlags(), flags);
        QVERIFY(editor->applyButton()->isEnabled() && editor->cancelButton()->isEnabled());
        QVERIFY2(m_app->logged(paused ? QStringLiteral("BadTimeout") : QStringLiteral("TranslateBrowsePathsToNodeIds")),
            qPrintable(m_app->allLines()));
        QVERIFY2(m_app->logged(QStringLiteral("could not be read again")), qPrintable(m_app->allLines()));

        // The gateway answers again: the edits are applied.
        QSignalSpy applied(editor.get(), &QzenLinksWidget::applyFinished);
        editor->applyButton()->click();
        QVERIFY(applied.wait(30000));
        QVERIFY(applied.at(0).at(0).toBool());
        QList<double> deadbands;
        serverLinks("Links", &deadbands);
        QCOMPARE(deadbands.value(0), deadband);
        QVERIFY(modifyFolder("Links", oldSampling, editor->defaultDeadband(), editor->defaultActive()));
        editor->waitForWorker();
    }

private:
    // A method of the gateway called by the test itself.
    bool call(const UaNodeId& object, const QByteArray& method, const QList<UaVariant>& inputs = {})
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaClientSdk::MethodCallInput request;
        request.objectId = object;
        request.methodId = m_gateway.link(method.constData());
        request.inputArguments.allocate(OpcUa_UInt32(inputs.size()));
        for (int i = 0; i < inputs.size(); ++i)
            inputs.at(i).copyOut(&request.inputArguments[OpcUa_UInt32(i)]);
        UaClientSdk::MethodCallOutput output;
        return m_gateway.session()->call(settings, request, output).isGood() && output.status.isGood();
    }

    // Modify of a link folder inside its edit mode, called by the test itself.
    bool modifyFolder(const char* folder, double sampling, double deadband, bool active)
    {
        const QByteArray id(folder);
        const UaNodeId editMode = m_gateway.link((id + ".EditMode").constData());
        return call(editMode, id + ".BeginEditMode", {})
            && call(m_gateway.config(folder), id + ".Modify", {UaVariant(sampling), UaVariant(deadband), UaVariant(active)})
            && call(editMode, id + ".EndEditMode", {});
    }

    UaVariant rawValue(const UaNodeId& node)
    {
        ServiceCallsOnGuiThreadAllowed direct;
        UaClientSdk::ServiceSettings settings;
        UaReadValueIds ids;
        ids.allocate(1);
        node.copyOut(&ids[0].NodeId);
        ids[0].AttributeId = 13;
        UaDataValues values;
        UaDiagnosticInfos diagnostics;
        if (!m_gateway.session()->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
            || values.length() != 1)
            return UaVariant();
        return UaVariant(values[0].Value);
    }

    static QByteArray bitsOf(const UaVariant& value)
    {
        const OpcUa_Variant& raw = *static_cast<const OpcUa_Variant*>(value);
        return QByteArray(reinterpret_cast<const char*>(&raw.Value.Double), sizeof(double)).toHex();
    }
};

KESTROVA_GUI_TEST_MAIN(DeviceLinksApplyTest)
#include "devicelinksapply_test.moc"
