// The element pages inside the editor document: the road of an edit from the page through OK to the
// tree item, the "*" mark and the domains, and a refused PublisherId that leaves everything as stored.
#include "document_fixture.h"
#include "elementpages_fixture.h"
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigpage_connection.h"
#include "pubsubconfigpage_domain.h"
#include "pubsubconfigpage_writergroup.h"
#include "pubsubconfigproject.h"

#include <guitest.h>
#include <scriptedquestions.h>
#include <uabase/uastacksetup.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

using namespace PubSubBase;
using namespace kestrova::test;

// Drives the editor document the way a user would and checks what reaches the stored
// configuration. Each test builds its own application object, scripted answers and document, fills
// in a configuration and selects a tree item, which makes the matching page current. The tests
// then change widgets found by object name, usually press OK or Cancel in the document's button
// box, and compare the model, the tree texts and the project's list of modified configurations.
// Answers to message boxes and dialogs have to be scripted before the step that opens them,
// because that step returns only after they have been answered. Tab 0 holds the network tree and
// tab 1 the configuration tree.
class ElementPagesDocumentTest : public QObject
{
    Q_OBJECT

private slots:
    // A failed check here makes Qt Test skip all the test functions, so none of them runs without
    // an initialized stack.
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    void connectionEditReachesTreeAndDomains()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        // The document is declared after the application object it points to, so it is destroyed
        // first. Keep this order in new tests.
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        PubSubConnection* connection = configuration->connectionAt(0);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* item = findItem(tree, ConnectionItem);
        tree->setCurrentItem(item);
        auto* page = qobject_cast<QzenPubSubConnectionPage*>(document.currentPage());
        // QVERIFY returns from the test when it fails, so a missing page or one of another type
        // ends the test before the pointer is used.
        QVERIFY(page);
        QPushButton* ok = document.buttonBox()->button(QDialogButtonBox::Ok);
        // Loading a page is not an edit, so the box starts out disabled.
        QVERIFY(!document.buttonBox()->isEnabled());

        page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Line 1"));
        page->findChild<QLineEdit*>(QStringLiteral("lineEdit_address"))->setText(QStringLiteral("opc.udp://239.0.0.9:4840"));
        // This check also gives the click its meaning: click() on a disabled button does nothing,
        // and the failure would only show up later as a wrong name.
        QVERIFY(document.buttonBox()->isEnabled());
        ok->click();
        QVERIFY(!document.buttonBox()->isEnabled());
        QCOMPARE(item->text(0), QStringLiteral("Line 1"));
        // The mark sits on the configuration, although the edit was made on the connection below
        // it.
        QCOMPARE(findItem(tree, ConfigurationItem)->text(0), QStringLiteral("Plant*"));
        QCOMPARE(Qzen::toQString(connection->addressUrl()), QStringLiteral("opc.udp://239.0.0.9:4840"));
        PubSubDomain* moved = document.project()->domain(QStringLiteral("opc.udp://239.0.0.9:4840"));
        QVERIFY(moved);
        // Compares pointers: the application that owns the connection must hang on the very domain
        // object found under the new address, not merely on one with an equal address.
        QCOMPARE(document.project()->appOfConnection(connection)->domain, moved);

        // A Byte PublisherId of 256 turns red, and OK refuses it: the stored id stays.
        auto* type = page->findChild<QComboBox*>(QStringLiteral("comboBox_publisherId"));
        auto* id = page->findChild<QLineEdit*>(QStringLiteral("lineEdit_publisherId"));
        // The type is looked up by its text, so the test does not depend on the order of the
        // entries in the combo box.
        type->setCurrentIndex(type->findText(QStringLiteral("Byte")));
        id->setText(QStringLiteral("25"));
        QVERIFY(document.buttonBox()->isEnabled());
        // A Byte ends at 255, so 256 is the first value too large, while the 25 typed before it
        // fits. The type was already changed to Byte in the page, which makes this one refused
        // edit of two widgets.
        id->setText(QStringLiteral("256"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Publisher ID"));
        ok->click();
        // Nothing pending means that the refusal message really appeared and used up its answer.
        QCOMPARE(questions.pending(), 0);
        // Type and value are checked separately, because a partial write could change one and keep
        // the other. The stored id is still a UInt16 of 10, although the page shows a Byte of 256.
        QCOMPARE(int(connection->publisherId().builtInTypeId()), int(OpcUaType_UInt16));
        QCOMPARE(Qzen::toQString(connection->publisherId().displayText()), QStringLiteral("10"));
        QCOMPARE(id->text(), QStringLiteral("256"));

        // A rename beside the refused id is an edit: leaving the page asks, and Apply is refused
        // again, so the user stays on the page with both edits.
        page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Line 2"));
        // The two answers are used in this order: Apply to the question about leaving, then Ok to
        // the refusal that Apply runs into.
        questions.answerMessage(QMessageBox::Apply, QStringLiteral("Changes not applied"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Publisher ID"));
        // Selecting another item triggers the whole exchange within this call. Because Apply
        // fails, the selection has to return to the connection item, which the check on
        // currentItem() confirms.
        tree->setCurrentItem(findItem(tree, ConfigurationItem));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(tree->currentItem(), item);
        QCOMPARE(page->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->text(), QStringLiteral("Line 2"));
        QCOMPARE(id->text(), QStringLiteral("256"));
        QVERIFY(document.buttonBox()->isEnabled());
        // The refusal covers the whole page: the valid new name is not stored either, as long as
        // the id beside it is invalid.
        QCOMPARE(Qzen::toQString(connection->name()), QStringLiteral("Line 1"));
        // Drops both edits, so no changed page is left when the document is destroyed at the end
        // of the scope.
        page->sltCancel();
    }

    // A domain address is shared by the connections of several configurations. The test edits it
    // on the domain page three times, once with Cancel and twice with OK, and checks the
    // connections of both configurations after each.
    void domainAddressReachesConnections()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* first = addConfiguration(document, QStringLiteral("Plant"), 10);
        PubSubConfigurationData* second = addConfiguration(document, QStringLiteral("Press"), 20);
        document.tabWidget()->setCurrentIndex(0);
        // QTabWidget emits no change signal when the index set is already the current one, so the
        // slot is called directly to make sure that the network view is brought up to date.
        document.sltCurrentTabChanged(0);
        QTreeWidget* network = document.networkTree();
        QTreeWidgetItem* domainItem = nullptr;
        // findItem returns null once n runs past the last domain item, which ends the loop. The
        // search is by address because the tree may hold more than one domain item.
        for (int n = 0; QTreeWidgetItem* item = findItem(network, DomainItem, n); ++n)
            if (item->text(0).contains(QStringLiteral("239.0.0.1"))) domainItem = item;
        QVERIFY(domainItem);
        network->setCurrentItem(domainItem);
        auto* page = qobject_cast<QzenPubSubDomainPage*>(document.currentPage());
        QVERIFY(page);
        // Both applications read their own writer only: no relations between them.
        auto* out = page->findChild<QTreeWidget*>(QStringLiteral("out_treeWidget"));
        QCOMPARE(out->topLevelItemCount(), 2);
        // Child counts cannot be negative, so a sum of 0 proves that neither application has a
        // relation below it.
        QCOMPARE(out->topLevelItem(0)->childCount() + out->topLevelItem(1)->childCount(), 0);

        // Cancel takes the edit back: the item, the connections and the marks stay.
        auto* address = page->findChild<QLineEdit*>(QStringLiteral("address_lineEdit"));
        address->setText(QStringLiteral("opc.udp://239.0.0.9:4840"));
        document.buttonBox()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(address->text(), QStringLiteral("opc.udp://239.0.0.1:4840"));
        QVERIFY(!page->isModified());
        QCOMPARE(domainItem->text(0), QStringLiteral("opc.udp://239.0.0.1:4840"));
        // Checks both configurations, since an edit that slipped through could have reached only
        // one of them.
        for (PubSubConfigurationData* configuration : {first, second})
            QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->addressUrl()), QStringLiteral("opc.udp://239.0.0.1:4840"));
        QVERIFY(document.project()->modifiedConfigurations().isEmpty());

        address->setText(QStringLiteral("opc.udp://239.0.0.7:4840"));
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(domainItem->text(0), QStringLiteral("opc.udp://239.0.0.7:4840"));
        for (PubSubConfigurationData* configuration : {first, second})
            QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->addressUrl()), QStringLiteral("opc.udp://239.0.0.7:4840"));
        // The project looks domains up by address, so the lookup has to follow the edit as well as
        // the item text and the connections.
        QVERIFY(document.project()->domain(QStringLiteral("opc.udp://239.0.0.7:4840")));

        // A second address edit of the same domain reaches the connections again.
        network->setCurrentItem(domainItem);
        page = qobject_cast<QzenPubSubDomainPage*>(document.currentPage());
        QVERIFY(page);
        address = page->findChild<QLineEdit*>(QStringLiteral("address_lineEdit"));
        QCOMPARE(address->text(), QStringLiteral("opc.udp://239.0.0.7:4840"));
        address->setText(QStringLiteral("opc.udp://239.0.0.8:4840"));
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(domainItem->text(0), QStringLiteral("opc.udp://239.0.0.8:4840"));
        for (PubSubConfigurationData* configuration : {first, second})
            QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->addressUrl()), QStringLiteral("opc.udp://239.0.0.8:4840"));
        QVERIFY(document.project()->domain(QStringLiteral("opc.udp://239.0.0.8:4840")));
        // The domain was moved and not copied: after the change from .7 to .8 the old address must
        // find nothing.
        QVERIFY(!document.project()->domain(QStringLiteral("opc.udp://239.0.0.7:4840")));
    }

    // An address emptied and then set again: the domain is found under its new address, and the
    // empty one names no domain any more.
    void domainAddressThroughEmpty()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"), 10);
        document.tabWidget()->setCurrentIndex(0);
        document.sltCurrentTabChanged(0);
        QTreeWidget* network = document.networkTree();
        QTreeWidgetItem* domainItem = findItem(network, DomainItem);
        QVERIFY(domainItem);
        // The item text is the address and so serves as the lookup key. The pointer is kept to
        // prove later that the same domain object survives both edits.
        PubSubDomain* domain = document.project()->domain(domainItem->text(0));
        QVERIFY(domain);
        // The first round clears the address, the second sets a new one. Each text differs from
        // the one stored before it, which the check for an enabled button box relies on.
        for (const QString& text : {QString(), QStringLiteral("opc.udp://239.0.0.5:4840")})
        {
            network->setCurrentItem(domainItem);
            auto* page = qobject_cast<QzenPubSubDomainPage*>(document.currentPage());
            QVERIFY(page);
            auto* address = page->findChild<QLineEdit*>(QStringLiteral("address_lineEdit"));
            address->setText(text);
            QVERIFY(document.buttonBox()->isEnabled());
            document.buttonBox()->button(QDialogButtonBox::Ok)->click();
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(domainItem->text(0), text);
            QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->addressUrl()), text);
            // An empty address is a valid key for the moment: the domain must be found under it as
            // well, or the next edit would have lost its object.
            QCOMPARE(document.project()->domain(text), domain);
        }
        // After the second round the entry under the empty address must be gone, otherwise one
        // domain would be reachable under two keys.
        QVERIFY(!document.project()->domain(QString()));
    }

    // The Enabled flag of the configuration page and of the application page, applied,
    // saved in the project file and restored.
    void enabledFlagsSurviveRestart()
    {
        // Declared before the QSettings that writes into it. Locals are destroyed in reverse
        // order, so the settings object is gone before the directory is removed.
        QTemporaryDir dir;
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"), 10);
        // The start values are read and later inverted, so the test holds whatever the fixture
        // sets, and setChecked(!was) is certain to be a change.
        const bool was = configuration->isEnabled();
        const bool connectionWas = configuration->connectionAt(0)->isEnabled();
        document.tabWidget()->setCurrentIndex(1);
        document.configurationTree()->setCurrentItem(findItem(document.configurationTree(), ConfigurationItem));
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        page->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"))->setChecked(!was);
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(configuration->isEnabled(), !was);
        document.tabWidget()->setCurrentIndex(0);
        document.sltCurrentTabChanged(0);
        document.networkTree()->expandAll();
        document.networkTree()->setCurrentItem(findItem(document.networkTree(), AppItem));
        page = document.currentPage();
        QVERIFY(page);
        // The switch on the application page acts on the connection, not on the configuration:
        // click() toggles it, and connectionAt(0) must then show the inverse of connectionWas. The
        // configuration's own flag keeps the value set on the page before.
        page->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"))->click();
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(configuration->connectionAt(0)->isEnabled(), !connectionWas);
        QVERIFY(document.project()->modifiedConfigurations().contains(configuration));
        QSettings settings(dir.filePath(QStringLiteral("p.ini")), QSettings::IniFormat);
        document.saveDocument(&settings);
        // Writes the pending values out to p.ini before the second document reads the settings.
        settings.sync();
        // The second document gets its own application object, so what it shows can only come from
        // the settings and not from state kept in the first one.
        DocumentApp other;
        QzenPubSubConfigDocument reopened(&other, nullptr);
        reopened.restoreDocument(&settings, {});
        // Must come before first(), which may not be called on an empty list.
        QCOMPARE(reopened.project()->configurations().size(), 1);
        PubSubConfigurationData* back = reopened.project()->configurations().first();
        QCOMPARE(back->isEnabled(), !was);
        QCOMPARE(back->connectionAt(0)->isEnabled(), !connectionWas);
    }

    // A layout change on the writer group page, answered OK, rewrites the writer in the document.
    // Selecting every item of both views in turn, with expert mode on or off, loads every page and
    // the details of none of them: no prompt, no "*", the project file not marked, the content the same.
    void browsingEveryItemChangesNothing_data()
    {
        // QFETCH finds the column by this name and type, so both have to match the fetch in the
        // test function.
        QTest::addColumn<bool>("expert");
        QTest::newRow("expert mode") << true;
        QTest::newRow("hidden settings") << false;
    }
    // Records the state, selects every item of both trees, and compares afterwards. The checks
    // inside the loop name the item at fault, while those at the end catch changes that no single
    // page shows.
    void browsingEveryItemChangesNothing()
    {
        QFETCH(bool, expert);
        struct ExpertApp : DocumentApp
        {
            // The setting is inserted in the constructor, so it is already there when the document
            // is built and first reads it.
            explicit ExpertApp(bool on) { m_settings.insert(QStringLiteral("PubSubConfigPlugin.ExpertMode"), on); }
        } app(expert);
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = richConfiguration(&document);
        document.project()->addObject(ConfigurationItem, configuration);
        document.sltReload();
        // The snapshot is taken after addObject and sltReload, so only changes made by the
        // browsing count as differences.
        const QByteArray before = blobOf(*configuration);
        // Two empty blobs would compare equal and prove nothing.
        QVERIFY(!before.isEmpty());
        // Adding the configuration may already have touched this value, so it is compared with its
        // state here and not with zero.
        const int projectModified = app.projectModified;
        for (int tab : {0, 1})
        {
            document.tabWidget()->setCurrentIndex(tab);
            QTreeWidget* tree = tab == 0 ? document.networkTree() : document.configurationTree();
            tree->expandAll();
            // The items are collected before the first selection, so the walk does not depend on
            // what a selection does to the tree. The pointers have to stay valid during the loop,
            // so selecting an item must not rebuild the tree.
            QList<QTreeWidgetItem*> items;
            for (QTreeWidgetItemIterator it(tree); *it; ++it) items << *it;
            // Guards against an empty or collapsed model, with which the loops below would pass
            // without testing anything.
            QVERIFY(items.size() > 10);
            for (QTreeWidgetItem* item : items)
            {
                tree->setCurrentItem(item);
                // A hidden box is as good as a disabled one. isVisibleTo tells whether the box
                // would be visible if the document were shown, so the check works without showing
                // a window, where isVisible() would be false.
                QVERIFY2(!document.buttonBox()->isVisibleTo(&document) || !document.buttonBox()->isEnabled(),
                         qPrintable(item->text(0)));
                if (document.currentPage()) QVERIFY2(!document.currentPage()->isModified(), qPrintable(item->text(0)));
            }
            // A second walk over the whole tree, because a mark may land on another item than the
            // selected one: an edit of a connection, for example, marks its configuration.
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                QVERIFY2(!(*it)->text(0).endsWith(QLatin1Char('*')), qPrintable((*it)->text(0)));
        }
        // asked() records what was shown, while pending() counts the answers not yet used. With
        // nothing scripted, only asked() can tell that no prompt appeared.
        QVERIFY(questions.asked().isEmpty());
        QCOMPARE(app.projectModified, projectModified);
        QVERIFY(document.project()->modifiedConfigurations().isEmpty());
        QCOMPARE(blobOf(*configuration), before);
    }

    // Changing the header layout sets off a chain of three questions inside the combo box change
    // itself. The new layout reaches the group, then its writer, then the reader of that writer,
    // and the configuration is marked without a click on OK in the button box.
    void writerGroupLayoutInDocument()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        WriterGroup* group = configuration->connectionAt(0)->writerGroupAt(0);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->setCurrentItem(findItem(tree, WriterGroupItem));
        auto* page = qobject_cast<QzenPubSubWriterGroupPage*>(document.currentPage());
        QVERIFY(page);
        // The three answers are queued in the order in which the questions appear.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Update DataSetWriters"));
        // The fixed-layout check places the writer.
        questions.answerMessage(QMessageBox::YesToAll, QStringLiteral("Update Fixed Layout Settings?"));
        // ... and the reader of that writer follows it.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        page->findChild<QComboBox*>(QStringLiteral("comboBox_headerLayoutUri"))->setCurrentIndex(1);
        QCOMPARE(group->headerLayout(), int(HeaderLayoutPeriodicFixed));
        UaUadpDataSetWriterMessageValue message;
        // The settings are returned through the argument, so the masks below mean something only
        // if the call reports a good status.
        QVERIFY(group->dataSetWriterAt(0)->getUadpMessageSettings(message).isGood());
        // 36 is 32 + 4, so exactly two bits are set in the message mask, while the field mask
        // below has one. The casts give both sides the same type, which QCOMPARE requires.
        QCOMPARE(int(message.dataSetMessageContentMask()), 36);
        QCOMPARE(int(group->dataSetWriterAt(0)->dataSetFieldContentMask()), 32);
        QCOMPARE(findItem(tree, ConfigurationItem)->text(0), QStringLiteral("Plant*"));
    }

    // A configuration renamed on the page of one of its applications: its application in the other
    // domain shows the new name with the "*" at once, and both lose the "*" when the mark is cleared.
    void applicationRenameReachesOtherApplication()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        auto* configuration = new PubSubConfigurationData(&document);
        configuration->setEnabled(true);
        configuration->setName(QStringLiteral("Plant"));
        PublishedDataSet* dataSet = addInt32DataSet(*configuration, "DataSet 1", {"A"});
        // One configuration with a connection on each of two addresses gives two applications in
        // the network tree, one per domain. Both stand for the same configuration, which is why
        // they have to share its name and mark.
        for (const char* address : {"opc.udp://239.0.0.1:4840", "opc.udp://239.0.0.2:4840"})
        {
            PubSubConnection* connection = addUdpConnection(*configuration, address, publisherIdOf(OpcUaType_UInt16, 1), address);
            connection->addWriterGroup("WG", true, 1, 100, 1000, -1, -1, HeaderLayoutDynamic, 1400)
                ->createDataSetWriter("Writer", true, 1, dataSet);
        }
        document.project()->addObject(ConfigurationItem, configuration);
        // Going to tab 1 and back makes the tab change signal fire even if tab 0 was current
        // before, so the network tree is built with the new configuration.
        document.tabWidget()->setCurrentIndex(1);
        document.tabWidget()->setCurrentIndex(0);
        QTreeWidget* network = document.networkTree();
        QTreeWidgetItem* first = findItem(network, AppItem, 0);
        QTreeWidgetItem* second = findItem(network, AppItem, 1);
        // A second application item must exist, otherwise the test would have nothing to compare
        // the first one with.
        QVERIFY(first && second);
        QCOMPARE(second->text(0), QStringLiteral("Plant"));
        network->setCurrentItem(first);
        QVERIFY(document.currentPage());
        document.currentPage()->findChild<QLineEdit*>(QStringLiteral("name_lineEdit"))->setText(QStringLiteral("Renamed"));
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(configuration->name(), QStringLiteral("Renamed"));
        QCOMPARE(first->text(0), QStringLiteral("Renamed*"));
        QCOMPARE(second->text(0), QStringLiteral("Renamed*"));
        // The tooltip carries the plain name, without the mark that is appended to the item text.
        QCOMPARE(second->toolTip(0), QStringLiteral("Renamed"));
        // The mark is cleared in the project alone. Both items have to follow by themselves, with
        // no reload or new selection.
        document.project()->clearModified(configuration);
        QCOMPARE(first->text(0), QStringLiteral("Renamed"));
        QCOMPARE(second->text(0), QStringLiteral("Renamed"));
        QCOMPARE(questions.asked().size(), 0);
    }

    // The writer page hosts the published data set editor: a removed field taken back by Cancel
    // leaves the data set as it was, bit for bit; applied, the field goes.
    void writerFieldRemovalCancelled()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->expandAll();
        QTreeWidgetItem* item = findItem(tree, DataSetWriterItem);
        QVERIFY(item);
        tree->setCurrentItem(item);
        QVERIFY(document.currentPage());
        auto* widget = document.currentPage()->findChild<QzenPubDatasetWidget*>();
        QVERIFY(widget);
        // The data set starts with two fields, so removing one still leaves a data set with
        // content, and Cancel has to bring the count back from 1 to 2.
        QCOMPARE(widget->fieldCount(), 2);
        const QByteArray before = blobOf(*configuration);
        widget->sltRemoveItem(widget->fieldItem(0));
        QCOMPARE(widget->fieldCount(), 1);
        QVERIFY(document.buttonBox()->isEnabled());
        document.buttonBox()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(widget->fieldCount(), 2);
        QVERIFY(!document.buttonBox()->isEnabled());
        // The blob covers the whole configuration, so it also shows side effects outside the data
        // set, such as a changed version.
        QCOMPARE(blobOf(*configuration), before);
        QVERIFY(document.project()->modifiedConfigurations().isEmpty());
        QVERIFY(!item->text(0).endsWith(QLatin1Char('*')));

        // Applied, the field goes and the writer's reader follows.
        widget->sltRemoveItem(widget->fieldItem(0));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget->fieldCount(), 1);
        QCOMPARE(configuration->dataSetAt(0)->dataSetMetaData()->NoOfFields, 1);
        // The reader keeps its own metadata, so its field count has to drop to 1 along with that
        // of the published data set.
        QCOMPARE(configuration->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0)->dataSetMetaData()->NoOfFields, 1);
        QVERIFY(!document.project()->modifiedConfigurations().isEmpty());
    }

    // The reader page hosts the subscribed data set editor. The reader has no subscribed data set:
    // a change of its kind taken back by Cancel shows the kind again that keeps none, so a later
    // rename alone creates no mirror; a mirror chosen and applied is made.
    void readerKindCancelled()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->expandAll();
        QTreeWidgetItem* item = findItem(tree, DataSetReaderItem);
        QVERIFY(item);
        tree->setCurrentItem(item);
        QVERIFY(document.currentPage());
        auto* widget = document.currentPage()->findChild<QzenSubDatasetWidget*>();
        QVERIFY(widget);
        const QByteArray before = blobOf(*configuration);
        // The kind shown at the start stands for a reader without a subscribed data set. It is
        // remembered here to compare with the one shown after Cancel.
        const int kind = widget->typeComboBox()->currentIndex();
        // Index 1 is the mirror, as isMirror() confirms further down.
        widget->typeComboBox()->setCurrentIndex(1);
        QVERIFY(document.buttonBox()->isEnabled());
        document.buttonBox()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(widget->typeComboBox()->currentIndex(), kind);
        QVERIFY(!document.buttonBox()->isEnabled());
        QCOMPARE(blobOf(*configuration), before);
        QVERIFY(document.project()->modifiedConfigurations().isEmpty());

        DataSetReader* reader = configuration->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0);
        QVERIFY(!reader->subscribedDataSetMirror());
        // The rename is the only edit now. OK stores the whole page, so a kind left over from the
        // cancelled change would create a mirror here.
        document.currentPage()->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Renamed"));
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(Qzen::toQString(reader->name()), QStringLiteral("Renamed"));
        QVERIFY(!reader->subscribedDataSetMirror());
        // Neither form of subscribed data set may appear: no mirror and no target variables.
        QVERIFY(!reader->targetVariables());

        widget->typeComboBox()->setCurrentIndex(1);
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(widget->isMirror());
        QVERIFY(reader->subscribedDataSetMirror());
        QVERIFY(blobOf(*configuration) != before);
        QVERIFY(!document.project()->modifiedConfigurations().isEmpty());
    }

    // The writer and reader pages show Enabled twice: in their own box and in the hosted editor's
    // switch. Either one changed alone and applied is stored.
    void enabledSwitchOrBox_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::addColumn<bool>("box");
        QTest::newRow("writer, editor switch") << int(DataSetWriterItem) << false;
        QTest::newRow("writer, box") << int(DataSetWriterItem) << true;
        QTest::newRow("reader, editor switch") << int(DataSetReaderItem) << false;
        QTest::newRow("reader, box") << int(DataSetReaderItem) << true;
    }
    // Changes one of the two controls, applies, and then checks the model and both controls. A
    // page that stored only its own box would overwrite a change made in the editor's switch with
    // the old value, and the other way round.
    void enabledSwitchOrBox()
    {
        QFETCH(int, itemType);
        QFETCH(bool, box);
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        WriterGroup* group = configuration->connectionAt(0)->writerGroupAt(0);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        DataSetReader* reader = configuration->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->expandAll();
        tree->setCurrentItem(findItem(tree, itemType));
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        // The two branches have different pointer types. The cast of the first gives the
        // conditional expression the common type QWidget*, to which the second converts by itself.
        QWidget* editor = itemType == DataSetWriterItem ? static_cast<QWidget*>(page->findChild<QzenPubDatasetWidget*>())
                                                        : page->findChild<QzenSubDatasetWidget*>();
        QVERIFY(editor);
        // Both controls start switched on: setChecked(false) is an edit only then, and click()
        // would otherwise turn the switch on instead of off.
        if (box)
            page->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"))->setChecked(false);
        else
            editor->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"))->click();
        QVERIFY(document.buttonBox()->isEnabled());
        // The changed writer gets a new GroupVersion, which its reader follows.
        if (itemType == DataSetWriterItem)
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        document.buttonBox()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(!(itemType == DataSetWriterItem ? writer->isEnabled() : reader->isEnabled()));
        // The control that was not touched must follow too, so both show the stored value after
        // OK.
        QVERIFY(!page->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"))->isChecked());
        QVERIFY(!editor->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"))->isChecked());
    }

    // The data set pages of the network view: an edit in the hosted editor taken back by Cancel
    // leaves the configuration bit for bit and marks nothing.
    void dataSetPagesCancelled_data()
    {
        QTest::addColumn<int>("itemType");
        QTest::newRow("published, field removed") << int(PubDataSetItem);
        QTest::newRow("subscribed, kind changed") << int(SubDataSetItem);
    }
    // Both rows share the setup and the final checks. Only the edit and the proof that the widget
    // itself went back differ: the field count returns to 2, or the kind to index 0.
    void dataSetPagesCancelled()
    {
        QFETCH(int, itemType);
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(0);
        document.sltCurrentTabChanged(0);
        QTreeWidget* tree = document.networkTree();
        tree->expandAll();
        QTreeWidgetItem* item = findItem(tree, itemType);
        QVERIFY(item);
        tree->setCurrentItem(item);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        // Taken once the page is loaded and before the edit, so a difference at the end can come
        // only from the edit or its Cancel.
        const QByteArray before = blobOf(*configuration);
        if (itemType == PubDataSetItem)
        {
            auto* widget = page->findChild<QzenPubDatasetWidget*>();
            QVERIFY(widget);
            widget->sltRemoveItem(widget->fieldItem(0));
            QVERIFY(document.buttonBox()->isEnabled());
            document.buttonBox()->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(widget->fieldCount(), 2);
        }
        else
        {
            auto* widget = page->findChild<QzenSubDatasetWidget*>();
            QVERIFY(widget);
            widget->typeComboBox()->setCurrentIndex(1);
            QVERIFY(document.buttonBox()->isEnabled());
            document.buttonBox()->button(QDialogButtonBox::Cancel)->click();
            QCOMPARE(widget->typeComboBox()->currentIndex(), 0);
        }
        QVERIFY(!document.buttonBox()->isEnabled());
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(blobOf(*configuration), before);
        QVERIFY(document.project()->modifiedConfigurations().isEmpty());
    }

    // In the document, an edit of the subscribed data set page outlives the details dialog's OK:
    // the configuration is marked for what the dialog wrote, the page stays modified with its OK
    // and Cancel enabled, and Cancel then takes the edit back.
    void subscribedEditOutlivesDetails()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(0);
        document.sltCurrentTabChanged(0);
        QTreeWidget* tree = document.networkTree();
        tree->expandAll();
        QTreeWidgetItem* item = findItem(tree, SubDataSetItem);
        QVERIFY(item);
        tree->setCurrentItem(item);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        auto* widget = page->findChild<QzenSubDatasetWidget*>();
        QVERIFY(widget);
        ReaderGroup* group = configuration->connectionAt(0)->readerGroupAt(0);
        // This edit stays unapplied while the details dialog opens, writes its own change and
        // closes.
        widget->typeComboBox()->setCurrentIndex(1);
        QVERIFY(document.buttonBox()->isEnabled());
        // The function is queued here and runs when the dialog opens. It presses the dialog's own
        // OK, so the result it returns is the one a user would have caused.
        questions.answerDialog(
            [](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                // Several tabs may hold a lineEdit_name, so the search starts at one tab. In this
                // dialog the reader group is on tab 1, as the check of the group's name shows,
                // whereas in the writer dialog the group is on tab 0.
                tabWidget->widget(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Readers 2"));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                return dialog->result();
            },
            QStringLiteral("DataSet Reader Settings"));
        widget->findChild<QToolButton*>(QStringLiteral("details_toolButton"))->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(Qzen::toQString(group->name()), QStringLiteral("Readers 2"));
        QVERIFY(!document.project()->modifiedConfigurations().isEmpty());
        // The page must be the same object. Replacing it after the dialog would throw away the
        // unapplied edit.
        QCOMPARE(document.currentPage(), page);
        QVERIFY(widget->isMirror());
        QVERIFY(page->isModified());
        QVERIFY(document.buttonBox()->isEnabled());
        document.buttonBox()->button(QDialogButtonBox::Cancel)->click();
        QVERIFY(!widget->isMirror());
        QVERIFY(!document.buttonBox()->isEnabled());
        // The mirror existed only in the page: neither the dialog's OK nor the Cancel may have
        // written it to the reader.
        QVERIFY(!group->dataSetReaderAt(0)->subscribedDataSetMirror());
    }

    // In the document, edits of the published data set page outlive the details dialog's OK: the
    // item shows the name the dialog wrote, the configuration is marked, the page stays modified
    // with its OK and Cancel enabled, and Cancel then takes the edits back.
    void publishedEditsOutliveDetails()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(0);
        document.sltCurrentTabChanged(0);
        QTreeWidget* tree = document.networkTree();
        tree->expandAll();
        QTreeWidgetItem* item = findItem(tree, PubDataSetItem);
        QVERIFY(item);
        tree->setCurrentItem(item);
        QzenPubSubAbstractPage* page = document.currentPage();
        QVERIFY(page);
        auto* widget = page->findChild<QzenPubDatasetWidget*>();
        QVERIFY(widget);
        WriterGroup* group = configuration->connectionAt(0)->writerGroupAt(0);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        // Two edits are left open in the page, a removed field and a typed name. The name matters
        // most, because the dialog then writes the same writer's name to the model.
        widget->sltRemoveItem(widget->fieldItem(0));
        widget->findChild<QLineEdit*>(QStringLiteral("name_lineEdit"))->setText(QStringLiteral("Typed"));
        QVERIFY(document.buttonBox()->isEnabled());
        questions.answerDialog(
            [](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                // Tab 0 renames the writer group and tab 1 the writer, both stored by one OK.
                tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("WG 2"));
                tabWidget->widget(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Writer 2"));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                return dialog->result();
            },
            QStringLiteral("DataSet Writer Settings"));
        // The renamed writer gets a new GroupVersion, which its reader follows.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Updated DataSet Reader after DataSet Writer change"));
        widget->findChild<QToolButton*>(QStringLiteral("details_toolButton"))->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(Qzen::toQString(group->name()), QStringLiteral("WG 2"));
        QCOMPARE(Qzen::toQString(writer->name()), QStringLiteral("Writer 2"));
        // The item shows the stored name, while the page's own field still reads "Typed" further
        // down. The two may differ as long as the page is modified.
        QCOMPARE(item->text(0), QStringLiteral("Writer 2"));
        QVERIFY(!document.project()->modifiedConfigurations().isEmpty());
        QCOMPARE(document.currentPage(), page);
        QCOMPARE(widget->fieldCount(), 1);
        QCOMPARE(widget->name(), QStringLiteral("Typed"));
        QVERIFY(page->isModified());
        QVERIFY(document.buttonBox()->isEnabled());
        document.buttonBox()->button(QDialogButtonBox::Cancel)->click();
        QCOMPARE(widget->fieldCount(), 2);
        // Cancel goes back to what is stored now and not to the state when the page was opened.
        // The name is therefore "Writer 2" from the dialog, neither "Typed" nor the name before
        // it.
        QCOMPARE(widget->name(), QStringLiteral("Writer 2"));
        QVERIFY(!document.buttonBox()->isEnabled());
        // The stored data set still has both fields, so the dialog's OK did not carry the page's
        // open removal into the model.
        QCOMPARE(writer->publishedDataSet()->dataSetMetaData()->NoOfFields, 2);
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included below, after the definition.
KESTROVA_GUI_TEST_MAIN(ElementPagesDocumentTest)
#include "elementpages_document_test.moc"
