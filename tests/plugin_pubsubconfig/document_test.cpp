// The editor document without a server: the apply/discard protocol of its pages, the "*" marks of
// modified configurations, the selection kept across the two views, a user's way from a new
// configuration to a saved file and a reopened project, and a project's restore in parts.
#include "document_fixture.h"
#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigpage_configurations.h"
#include "qzenpubsubconfigplugin.h"

#include <app/qzenini.h>
#include <guitest.h>
#include <scriptedquestions.h>
#include <uabase/uastacksetup.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

using namespace PubSubBase;
using namespace kestrova::test;

namespace {

QToolButton* toolButton(QTreeWidget* tree, QTreeWidgetItem* item, int type)
{
    for (int column = 1; column < tree->columnCount(); ++column)
    {
        auto* button = qobject_cast<QToolButton*>(tree->itemWidget(item, column));
        if (button && button->property("ButtonType").toInt() == type) return button;
    }
    return nullptr;
}

// A document with one configuration, its connection selected in the configuration view and its
// page's name edited to `edit` (unless empty); the question about the edits answered with `answer`
// (0: none expected), and the refusal of the name "bad" acknowledged.
struct EditedConnection
{
    EditedConnection(const QString& edit, int answer)
    {
        configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        tree = document.configurationTree();
        connection = findItem(tree, ConnectionItem);
        tree->setCurrentItem(connection);
        page = dynamic_cast<TestConnectionPage*>(document.currentPage());
        if (!page) return;
        if (!edit.isEmpty()) page->edit->setText(edit);
        if (answer) questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Changes not applied"));
        if (edit == QLatin1String("bad")) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid name"));
    }

    DocumentApp app;
    ScriptedQuestions questions;
    QzenPubSubConfigDocument document{&app, nullptr};
    PubSubConfigurationData* configuration = nullptr;
    QTreeWidget* tree = nullptr;
    QTreeWidgetItem* connection = nullptr;
    TestConnectionPage* page = nullptr;
};

} // namespace

class DocumentTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(UaStackSetup::initialize(), 0);
        setPubSubConfigPageHook(&testPages);
    }
    void cleanupTestCase()
    {
        setPubSubConfigPageHook(nullptr);
        UaStackSetup::cleanup();
    }
    void init() { QVERIFY(m_dir.isValid()); }

    // Discard, answered on the way to an item that another page (or none) shows, takes back the left
    // page's modified mark: its edits are gone, so nothing asks about them again.
    void discardClearsTheMark()
    {
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* first = findItem(tree, ConnectionItem, 0);
        QTreeWidgetItem* configurationItem = findItem(tree, ConfigurationItem);
        QVERIFY(first && configurationItem);
        tree->setCurrentItem(first);
        auto* page = dynamic_cast<TestConnectionPage*>(document.currentPage());
        QVERIFY(page);
        page->edit->setText(QStringLiteral("Edited"));
        QVERIFY(page->isModified());

        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Discard, QStringLiteral("Changes not applied"));
        tree->setCurrentItem(configurationItem);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(tree->currentItem(), configurationItem);
        QVERIFY(!page->isModified());
        QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->name()), QStringLiteral("Conn A"));
        QVERIFY(!configurationItem->text(0).endsWith(QLatin1Char('*')));
        QVERIFY(!document.project()->isModified(configuration));
    }

    // Leaving an edited page asks; each answer decides where the selection goes and what is kept.
    void leavingAnEditedPage_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("movesOn");
        QTest::addColumn<QString>("storedName");
        QTest::addColumn<QString>("itemText");
        QTest::addColumn<bool>("starred");
        QTest::newRow("apply") << "Edited" << int(QMessageBox::Apply) << true << "Edited" << "Edited" << true;
        QTest::newRow("discard") << "Edited" << int(QMessageBox::Discard) << true << "Conn A" << "Conn A" << false;
        QTest::newRow("cancel") << "Edited" << int(QMessageBox::Cancel) << false << "Conn A" << "Conn A" << false;
        // A refused apply keeps the item and its edits, instead of moving on and dropping them.
        QTest::newRow("refused apply") << "bad" << int(QMessageBox::Apply) << false << "Conn A" << "Conn A" << false;
    }
    void leavingAnEditedPage()
    {
        QFETCH(QString, edit);
        QFETCH(int, answer);
        QFETCH(bool, movesOn);
        QFETCH(QString, storedName);
        QFETCH(QString, itemText);
        QFETCH(bool, starred);

        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* first = findItem(tree, ConnectionItem, 0);
        QTreeWidgetItem* second = findItem(tree, ConnectionItem, 1);
        QTreeWidgetItem* configurationItem = findItem(tree, ConfigurationItem);
        QVERIFY(first && second && configurationItem);

        tree->setCurrentItem(first);
        auto* page = dynamic_cast<TestConnectionPage*>(document.currentPage());
        QVERIFY(page);
        QVERIFY(document.buttonBox()->isVisibleTo(&document));
        QVERIFY(!document.buttonBox()->isEnabled());
        page->edit->setText(edit);
        QVERIFY(document.buttonBox()->isEnabled());

        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Changes not applied"));
        if (edit == QLatin1String("bad")) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid name"));
        tree->setCurrentItem(second);
        QCOMPARE(questions.pending(), 0);

        QCOMPARE(tree->currentItem(), movesOn ? second : first);
        QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->name()), storedName);
        QCOMPARE(first->text(0), itemText);
        QCOMPARE(configurationItem->text(0).endsWith(QLatin1Char('*')), starred);
        QCOMPARE(document.project()->isModified(configuration), starred);
        // Staying keeps the edits and the enabled box; moving on shows the next element unedited.
        QCOMPARE(page->isModified(), !movesOn);
        QCOMPARE(document.buttonBox()->isEnabled(), !movesOn);
        QCOMPARE(page->edit->text(), movesOn ? QStringLiteral("Conn B") : edit);
        if (!movesOn)
        {
            // The deferred fix leaves the kept item as the only selected one.
            QTRY_COMPARE_WITH_TIMEOUT(tree->selectedItems(), QList<QTreeWidgetItem*>{first}, 30000);
        }
    }

    // Switching tabs with an edited page asks too; Cancel and a refused apply stay on the tab.
    void switchingTabsWithEdits_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("switched");
        QTest::addColumn<QString>("storedName");
        QTest::newRow("apply") << "Edited" << int(QMessageBox::Apply) << true << "Edited";
        QTest::newRow("discard") << "Edited" << int(QMessageBox::Discard) << true << "Conn A";
        QTest::newRow("cancel") << "Edited" << int(QMessageBox::Cancel) << false << "Conn A";
        QTest::newRow("refused apply") << "bad" << int(QMessageBox::Apply) << false << "Conn A";
    }
    void switchingTabsWithEdits()
    {
        QFETCH(QString, edit);
        QFETCH(int, answer);
        QFETCH(bool, switched);
        QFETCH(QString, storedName);
        EditedConnection f(edit, answer);
        QVERIFY(f.page);
        auto [questions, document, configuration, tree, connection, page] =
            std::tie(f.questions, f.document, f.configuration, f.tree, f.connection, f.page);
        document.tabWidget()->setCurrentIndex(0);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(document.tabWidget()->currentIndex(), switched ? 0 : 1);
        QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->name()), storedName);
        if (!switched)
        {
            // Nothing rebuilt: the same item with the page's edits.
            QCOMPARE(tree->currentItem(), connection);
            QVERIFY(page->isModified());
            QCOMPARE(page->edit->text(), edit);
        }
        else
        {
            QCOMPARE(PubSubTree::itemType(document.networkTree()->currentItem()), int(DomainItem));
        }
    }

    // The tree on view is built anew (a server's configuration arrived) while its page holds edits:
    // the question comes once, before anything goes, and the same element stays selected.
    void rebuildUnderEditedPage_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<int>("answer"); // 0: no question
        QTest::addColumn<bool>("rebuilt");
        QTest::addColumn<QString>("storedName");
        QTest::newRow("no edits") << QString() << 0 << true << "Conn A";
        QTest::newRow("apply") << "Edited" << int(QMessageBox::Apply) << true << "Edited";
        QTest::newRow("discard") << "Edited" << int(QMessageBox::Discard) << true << "Conn A";
        QTest::newRow("cancel") << "Edited" << int(QMessageBox::Cancel) << false << "Conn A";
        QTest::newRow("refused apply") << "bad" << int(QMessageBox::Apply) << false << "Conn A";
    }
    void rebuildUnderEditedPage()
    {
        QFETCH(QString, edit);
        QFETCH(int, answer);
        QFETCH(bool, rebuilt);
        QFETCH(QString, storedName);
        EditedConnection f(edit, answer);
        QVERIFY(f.page);
        auto [questions, document, configuration, tree, connection, page] =
            std::tie(f.questions, f.document, f.configuration, f.tree, f.connection, f.page);
        // What a connected server's configuration asks of the document.
        document.sltCurrentTabChanged(1);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), answer ? (edit == QLatin1String("bad") ? 2 : 1) : 0);
        QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->name()), storedName);
        QCOMPARE(PubSubTree::itemType(tree->currentItem()), int(ConnectionItem));
        QCOMPARE(PubSubTree::itemObject<PubSubConnection>(tree->currentItem()), configuration->connectionAt(0));
        QCOMPARE(document.currentPage(), page);
        if (rebuilt)
        {
            QVERIFY(!page->isModified());
            QCOMPARE(page->edit->text(), storedName);
        }
        else
        {
            QCOMPARE(tree->currentItem(), connection);
            QVERIFY(page->isModified());
            QCOMPARE(page->edit->text(), edit);
        }
    }

    // After configurations were read anew or removed (the configurations page's reloads and
    // transfers) the pages may point at objects that went: the tree is rebuilt, nothing asked.
    void replacedConfigurationsRebuildWithoutQuestion()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->setCurrentItem(findItem(tree, ConnectionItem));
        auto* page = dynamic_cast<TestConnectionPage*>(document.currentPage());
        QVERIFY(page);
        page->edit->setText(QStringLiteral("Edited"));
        document.rebuildTree();
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!page->isModified());
        QCOMPARE(PubSubTree::itemType(tree->currentItem()), PubSubTree::itemType(tree->topLevelItem(0)));
        QCOMPARE(tree->currentItem(), tree->topLevelItem(0));
    }

    // OK and Cancel of the box: enabled exactly while the page holds edits; one "*" however often.
    void buttonBoxAndMarks()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* connection = findItem(tree, ConnectionItem);
        tree->setCurrentItem(connection);
        auto* page = dynamic_cast<TestConnectionPage*>(document.currentPage());
        QVERIFY(page);
        QPushButton* ok = document.buttonBox()->button(QDialogButtonBox::Ok);
        QPushButton* cancel = document.buttonBox()->button(QDialogButtonBox::Cancel);

        page->edit->setText(QStringLiteral("Other"));
        QVERIFY(document.buttonBox()->isEnabled());
        cancel->click();
        QVERIFY(!document.buttonBox()->isEnabled());
        QCOMPARE(page->edit->text(), QStringLiteral("Conn A"));

        for (const char* name : {"First", "Second"})
        {
            page->edit->setText(QLatin1String(name));
            ok->click();
            QVERIFY(!document.buttonBox()->isEnabled());
            QCOMPARE(connection->text(0), QLatin1String(name));
            QCOMPARE(connection->toolTip(0), QLatin1String(name));
            QCOMPARE(findItem(tree, ConfigurationItem)->text(0), QStringLiteral("Plant*"));
        }

        // A refused OK keeps the box enabled.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid name"));
        page->edit->setText(QStringLiteral("bad"));
        ok->click();
        QVERIFY(document.buttonBox()->isEnabled());
        QCOMPARE(Qzen::toQString(configuration->connectionAt(0)->name()), QStringLiteral("Second"));

        // The configurations entry shows its page without the box.
        questions.answerMessage(QMessageBox::Discard, QStringLiteral("Changes not applied"));
        document.tabWidget()->setCurrentIndex(0);
        QTreeWidget* network = document.networkTree();
        network->setCurrentItem(network->topLevelItem(0));
        QCOMPARE(document.pageStack()->currentWidget(), static_cast<QWidget*>(document.configurationsPage()));
        QVERIFY(!document.buttonBox()->isVisibleTo(&document));
        QCOMPARE(document.configurationsPage()->tree()->topLevelItemCount(), 1);
        QCOMPARE(document.configurationsPage()->tree()->topLevelItem(0)->text(1), QStringLiteral("Plant*"));
    }

    // The "*" goes with a save that wrote the file and stays when the save or the write failed.
    void marksAfterSaveAndWrite_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("starred");
        QTest::newRow("saved") << "save" << false;
        QTest::newRow("save failed") << "save into missing folder" << true;
        QTest::newRow("write failed") << "write without server" << true;
    }
    void marksAfterSaveAndWrite()
    {
        QFETCH(QString, action);
        QFETCH(bool, starred);
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        tree->setCurrentItem(findItem(tree, ConfigurationItem));
        document.markItemModified(tree->currentItem());
        QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Plant*"));

        ScriptedQuestions questions;
        if (action == QLatin1String("save"))
        {
            questions.answerFiles(QzenQuestions::SaveFile, {m_dir.filePath(QStringLiteral("plant"))});
            document.sltSaveToFile();
            QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("plant.uabinary"))));
        }
        else if (action == QLatin1String("save into missing folder"))
        {
            questions.answerFiles(QzenQuestions::SaveFile, {m_dir.filePath(QStringLiteral("missing/plant.uabinary"))});
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            document.sltSaveToFile();
        }
        else
        {
            document.sltWriteToServer();
        }
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(document.project()->isModified(configuration), starred);
        QCOMPARE(tree->currentItem()->text(0), starred ? QStringLiteral("Plant*") : configuration->name());
        QCOMPARE(tree->currentItem()->text(0).endsWith(QLatin1Char('*')), starred);
    }

    // A project save whose file then could not be written: the configurations it took as saved get
    // their "*" back in both views, with their edits; one that was not changed stays unmarked, and
    // a later save that is written clears the marks.
    void projectSaveNotWrittenKeepsMarks()
    {
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* edited = addConfiguration(document, QStringLiteral("Plant"));
        PubSubConfigurationData* untouched = addConfiguration(document, QStringLiteral("Other"), 20);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        edited->connectionAt(1)->setName("Conn Edited");
        document.markItemModified(findItemByText(tree, QStringLiteral("Plant")));
        QVERIFY(findItemByText(tree, QStringLiteral("Plant*")));
        QSettings settings(m_dir.filePath(QStringLiteral("notwritten.ini")), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Document"));

        document.saveDocument(&settings);
        QVERIFY(!document.project()->isModified(edited));
        QVERIFY(findItemByText(tree, QStringLiteral("Plant")));
        const int projectModified = app.projectModified;
        document.projectNotSaved();
        QVERIFY(document.project()->isModified(edited));
        QVERIFY(!document.project()->isModified(untouched));
        QVERIFY(findItemByText(tree, QStringLiteral("Plant*")));
        QVERIFY(findItemByText(tree, QStringLiteral("Other")));
        QCOMPARE(Qzen::toQString(edited->connectionAt(1)->name()), QStringLiteral("Conn Edited"));
        // Told once: a second notice changes nothing.
        document.projectNotSaved();
        QCOMPARE(app.projectModified, projectModified);
        document.tabWidget()->setCurrentIndex(0);
        document.networkTree()->setCurrentItem(document.networkTree()->topLevelItem(0));
        QStringList entries;
        for (int i = 0; i < document.configurationsPage()->tree()->topLevelItemCount(); ++i)
            entries << document.configurationsPage()->tree()->topLevelItem(i)->text(1);
        QCOMPARE(entries, (QStringList{"Plant*", "Other"}));

        document.saveDocument(&settings);
        QVERIFY(!document.project()->isModified(edited));
        QVERIFY(questions.asked().isEmpty());
    }

    // Switching views selects the same element in the other view, for every item type.
    void tabSwitchKeepsSelection_data()
    {
        QTest::addColumn<int>("fromTab");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QString>("expectedText");
        QTest::newRow("configuration") << 1 << int(ConfigurationItem) << 0 << int(AppItem) << "Plant";
        QTest::newRow("connection") << 1 << int(ConnectionItem) << 1 << int(DomainItem) << "opc.udp://239.0.0.2:4840";
        QTest::newRow("reader group") << 1 << int(ReaderGroupItem) << 0 << int(DomainItem) << "opc.udp://239.0.0.1:4840";
        QTest::newRow("writer group") << 1 << int(WriterGroupItem) << 0 << int(DomainItem) << "opc.udp://239.0.0.1:4840";
        QTest::newRow("reader") << 1 << int(DataSetReaderItem) << 0 << int(SubDataSetItem) << "Reader";
        QTest::newRow("writer") << 1 << int(DataSetWriterItem) << 0 << int(PubDataSetItem) << "Writer";
        QTest::newRow("domain") << 0 << int(DomainItem) << 1 << int(ConnectionItem) << "Conn B";
        QTest::newRow("application") << 0 << int(AppItem) << 0 << int(ConfigurationItem) << "Plant";
        QTest::newRow("published") << 0 << int(PubDataSetItem) << 0 << int(DataSetWriterItem) << "Writer";
        QTest::newRow("subscribed") << 0 << int(SubDataSetItem) << 0 << int(DataSetReaderItem) << "Reader";
        // Nothing to find: the other view's first item.
        QTest::newRow("configurations entry") << 0 << int(ConfigurationsItem) << 0 << int(NoItem) << "Configurations";
    }
    void tabSwitchKeepsSelection()
    {
        QFETCH(int, fromTab);
        QFETCH(int, type);
        QFETCH(int, n);
        QFETCH(int, expectedType);
        QFETCH(QString, expectedText);
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        ScriptedQuestions questions;
        // A second configuration in the same domains, so that the lookups must tell them apart.
        addConfiguration(document, QStringLiteral("Other"), 20);
        addConfiguration(document, QStringLiteral("Plant"));
        document.tabWidget()->setCurrentIndex(fromTab);
        document.sltCurrentTabChanged(fromTab);
        QTreeWidget* from = fromTab == 0 ? document.networkTree() : document.configurationTree();
        QTreeWidget* to = fromTab == 0 ? document.configurationTree() : document.networkTree();
        // Items of the configuration "Plant" (the second one in each view).
        QList<QTreeWidgetItem*> candidates;
        for (QTreeWidgetItemIterator it(from); *it; ++it)
        {
            if (PubSubTree::itemType(*it) != type) continue;
            QTreeWidgetItem* owner = *it;
            bool plant = type == ConfigurationsItem || type == DomainItem;
            for (; owner && !plant; owner = owner->parent())
                plant = owner->text(0) == QLatin1String("Plant");
            if (plant) candidates << *it;
        }
        QVERIFY(candidates.size() > n);
        from->setCurrentItem(candidates.at(n));
        document.tabWidget()->setCurrentIndex(1 - fromTab);
        QTreeWidgetItem* current = to->currentItem();
        QVERIFY(current);
        QCOMPARE(PubSubTree::itemType(current), expectedType);
        QCOMPARE(current->text(0), expectedText);
        if (expectedType == AppItem || expectedType == ConfigurationItem || type == DataSetReaderItem ||
            type == DataSetWriterItem || type == PubDataSetItem || type == SubDataSetItem)
        {
            // The found element belongs to "Plant", not to "Other".
            bool plant = false;
            for (QTreeWidgetItem* owner = current; owner && !plant; owner = owner->parent())
                plant = owner->text(0) == QLatin1String("Plant");
            QVERIFY(plant);
        }
    }

    // The configuration page in the document: Enabled switched off (the flag's default) is stored,
    // marked, kept over a project save and reopen and written by the page's "Save to File..."; the
    // page's "Show Configuration.." shows the configuration and changes nothing.
    void configurationPageEnabledAndButtons()
    {
        const QString file = m_dir.filePath(QStringLiteral("plant.uabinary"));
        const QString projectFile = m_dir.filePath(QStringLiteral("enabled.ini"));
        {
            DocumentApp app;
            ScriptedQuestions questions;
            QzenPubSubConfigDocument document(&app, nullptr);
            PubSubConfigurationData* configuration = addConfiguration(document, QStringLiteral("Plant"));
            QVERIFY(configuration->isEnabled());
            document.tabWidget()->setCurrentIndex(1);
            QTreeWidget* tree = document.configurationTree();
            QTreeWidgetItem* item = findItem(tree, ConfigurationItem);
            tree->setCurrentItem(item);
            QzenPubSubAbstractPage* page = document.currentPage();
            QVERIFY(page);
            QVERIFY(qobject_cast<QzenPubSubConfigurationPage*>(page));
            auto* enabled = page->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"));
            QVERIFY(enabled && enabled->isChecked());
            enabled->setChecked(false);
            QVERIFY(document.buttonBox()->isEnabled());
            document.buttonBox()->button(QDialogButtonBox::Ok)->click();
            QVERIFY(!configuration->isEnabled());
            QVERIFY(!page->isModified());
            QVERIFY(!enabled->isChecked());
            QCOMPARE(item->text(0), QStringLiteral("Plant*"));

            // Shown, closed with its OK ("Update"): the configuration is as before, still marked.
            UaByteString before;
            QVERIFY(configuration->saveConfiguration(before).isGood());
            questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("PubSub Configuration"));
            page->findChild<QPushButton*>(QStringLiteral("pushButton_showConfig"))->click();
            QCOMPARE(questions.pending(), 0);
            UaByteString after;
            QVERIFY(configuration->saveConfiguration(after).isGood());
            QVERIFY(before == after);
            QCOMPARE(item->text(0), QStringLiteral("Plant*"));

            QSettings settings(projectFile, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Document"));
            document.saveDocument(&settings);

            questions.answerFiles(QzenQuestions::SaveFile, {file});
            // An earlier case may have left the file: it is replaced.
            if (QFileInfo::exists(file)) questions.answerMessage(QMessageBox::Yes, QStringLiteral("Save Configuration"));
            page->findChild<QPushButton*>(QStringLiteral("pushButton_saveToFile"))->click();
            QCOMPARE(questions.pending(), 0);
            QVERIFY(!document.project()->isModified(configuration));
            QCOMPARE(item->text(0), configuration->name());

            // The name typed without its extension is that file: asked before it is replaced; No
            // writes nothing and keeps the mark.
            enabled->setChecked(true);
            document.buttonBox()->button(QDialogButtonBox::Ok)->click();
            QVERIFY(document.project()->isModified(configuration));
            QFile saved(file);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const QByteArray bytes = saved.readAll();
            saved.close();
            questions.answerFiles(QzenQuestions::SaveFile, {m_dir.filePath(QStringLiteral("plant"))});
            questions.answerMessage(QMessageBox::No, QStringLiteral("Save Configuration"));
            page->findChild<QPushButton*>(QStringLiteral("pushButton_saveToFile"))->click();
            QCOMPARE(questions.pending(), 0);
            QVERIFY(questions.asked().last().text.contains(QLatin1String("plant.uabinary")));
            QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("plant"))));
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), bytes);
            QVERIFY(document.project()->isModified(configuration));
        }
        auto* loaded = new PubSubConfigurationData(nullptr);
        QVERIFY(loaded->loadFromFile(file).isGood());
        QVERIFY(!loaded->isEnabled());
        QCOMPARE(loaded->connectionCount(), 2);
        loaded->decrementRefCount();

        DocumentApp app;
        QzenPubSubConfigDocument reopened(&app, nullptr);
        QSettings settings(projectFile, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Document"));
        reopened.restoreDocument(&settings, {});
        QCOMPARE(reopened.project()->configurations().size(), 1);
        QVERIFY(!reopened.project()->configurations().first()->isEnabled());
        reopened.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = reopened.configurationTree();
        tree->setCurrentItem(findItem(tree, ConfigurationItem));
        QVERIFY(reopened.currentPage());
        QVERIFY(!reopened.currentPage()->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"))->isChecked());
        QVERIFY(!reopened.currentPage()->isModified());
    }

    // A user creates a configuration, adds a UDP domain, an application and a published data set,
    // saves the configuration into a file and reopens the project.
    void newConfigurationSavedAndReopened()
    {
        const QString file = m_dir.filePath(QStringLiteral("line.uabinary"));
        const QString projectFile = m_dir.filePath(QStringLiteral("project.ini"));
        {
            DocumentApp app;
            QzenPubSubConfigDocument document(&app, nullptr);
            ScriptedQuestions questions;
            document.tabWidget()->setCurrentIndex(1);
            QTreeWidget* configurations = document.configurationTree();
            QToolButton* add = toolButton(configurations, configurations->topLevelItem(0), 1);
            QVERIFY(add);
            add->click();
            QCOMPARE(document.project()->configurations().size(), 1);
            QCOMPARE(configurations->currentItem()->text(0), QStringLiteral("Configuration_1*"));

            document.tabWidget()->setCurrentIndex(0);
            QTreeWidget* network = document.networkTree();
            document.sltTreeDoubleClicked(findItemByText(network, QStringLiteral("< Add UDP Multicast Group >")));
            QTreeWidgetItem* domain = network->currentItem();
            QCOMPARE(PubSubTree::itemType(domain), int(DomainItem));
            QCOMPARE(domain->text(0), QStringLiteral("opc.udp://239.0.0.1:4840"));

            questions.answerItem(QStringLiteral("Configuration_1*"), true, QStringLiteral("Select server or configuration"));
            document.sltTreeDoubleClicked(domain->child(domain->childCount() - 1));
            QTreeWidgetItem* appItem = network->currentItem();
            QCOMPARE(PubSubTree::itemType(appItem), int(AppItem));
            QCOMPARE(appItem->parent(), domain);

            document.sltTreeDoubleClicked(findItemByText(network, QStringLiteral("< Add DataSet Writer >")));
            QTreeWidgetItem* pub = network->currentItem();
            QCOMPARE(PubSubTree::itemType(pub), int(PubDataSetItem));
            QCOMPARE(pub->parent(), appItem);
            QCOMPARE(appItem->indexOfChild(pub), 0);

            document.tabWidget()->setCurrentIndex(1);
            // The published data set was current: its writer is selected now.
            QTreeWidgetItem* writer = configurations->currentItem();
            QCOMPARE(PubSubTree::itemType(writer), int(DataSetWriterItem));
            configurations->setCurrentItem(PubSubTree::ancestor(writer, 4));
            QCOMPARE(PubSubTree::itemType(configurations->currentItem()), int(ConfigurationItem));
            questions.answerFiles(QzenQuestions::SaveFile, {file});
            document.sltSaveToFile();
            QCOMPARE(questions.pending(), 0);
            QVERIFY(QFile::exists(file));
            QVERIFY(document.project()->modifiedConfigurations().isEmpty());

            QSettings settings(projectFile, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Document"));
            document.saveDocument(&settings);
        }
        DocumentApp app;
        QzenPubSubConfigDocument reopened(&app, nullptr);
        QSettings settings(projectFile, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Document"));
        reopened.restoreDocument(&settings, {});
        QCOMPARE(reopened.project()->configurations().size(), 1);
        PubSubConfigurationData* configuration = reopened.project()->configurations().first();
        QCOMPARE(configuration->name(), QStringLiteral("line.uabinary"));
        QCOMPARE(configuration->connectionCount(), 1);
        PubSubConnection* connection = configuration->connectionAt(0);
        QCOMPARE(Qzen::toQString(connection->addressUrl()), QStringLiteral("opc.udp://239.0.0.1:4840"));
        QCOMPARE(connection->writerGroupCount(), 1);
        QCOMPARE(connection->writerGroupAt(0)->dataSetWriterCount(), 1);
        QVERIFY(connection->writerGroupAt(0)->dataSetWriterAt(0)->publishedDataSet());
        QTreeWidget* network = reopened.networkTree();
        QTreeWidgetItem* domain = findItem(network, DomainItem);
        QVERIFY(domain);
        QCOMPARE(domain->text(0), QStringLiteral("opc.udp://239.0.0.1:4840"));
        QCOMPARE(findItem(network, AppItem)->text(0), QStringLiteral("line.uabinary"));
        QVERIFY(findItem(network, PubDataSetItem));

        // The file holds the same configuration.
        auto* loaded = new PubSubConfigurationData(&reopened);
        QVERIFY(loaded->loadFromFile(file).isGood());
        QCOMPARE(loaded->connectionCount(), 1);
        QCOMPARE(loaded->connectionAt(0)->writerGroupAt(0)->dataSetWriterCount(), 1);
        loaded->decrementRefCount();
    }

    // A configuration that cannot be encoded (a name past the encoder's string limit) at a project
    // save: the error is logged, the project keeps what it held for it and its "*" stays; the other
    // configuration is saved as usual.
    void unencodableConfigurationKeepsStoredCopy()
    {
        const QString projectFile = m_dir.filePath(QStringLiteral("unencodable.ini"));
        QSettings settings(projectFile, QSettings::IniFormat);
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* plant = addConfiguration(document, QStringLiteral("Plant"));
        PubSubConfigurationData* cell = addConfiguration(document, QStringLiteral("Cell"), 20);
        document.saveDocument(&settings);
        const QString before = settings.value(QStringLiteral("Configurations/000/Data")).toString();
        QVERIFY(!before.isEmpty());
        QCOMPARE(document.unsavedParts(), QString());

        document.tabWidget()->setCurrentIndex(1);
        QTreeWidget* tree = document.configurationTree();
        QTreeWidgetItem* plantItem = findItem(tree, ConfigurationItem, 0);
        QTreeWidgetItem* cellItem = findItem(tree, ConfigurationItem, 1);
        // Set behind the tree's back: an item of that length would take the view seconds to lay out.
        plant->connectionAt(1)->setName(UaString(QByteArray(17 * 1024 * 1024, 'x').constData()));
        cell->connectionAt(1)->setName("Conn C");
        document.markItemModified(plantItem);
        document.markItemModified(cellItem);
        const auto logged = app.lines().size();
        document.saveDocument(&settings);

        QCOMPARE(settings.value(QStringLiteral("Configurations/000/Data")).toString(), before);
        QVERIFY(document.project()->isModified(plant));
        QCOMPARE(plantItem->text(0), QStringLiteral("Plant*"));
        QVERIFY(!document.project()->isModified(cell));
        QCOMPARE(cellItem->text(0), QStringLiteral("Cell"));
        const auto lines = app.lines().mid(logged);
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines.first().level, int(QzenLogError));
        QVERIFY2(lines.first().text.startsWith(QStringLiteral("Saving PubSub configuration Plant into the project failed")),
                 qPrintable(lines.first().text));
        // The main window is told, so that the project stays marked as changed.
        QCOMPARE(document.unsavedParts(), lines.first().text);

        DocumentApp other;
        QzenPubSubConfigDocument reopened(&other, nullptr);
        reopened.restoreDocument(&settings, {});
        QCOMPARE(reopened.project()->configurations().size(), 2);
        QCOMPARE(Qzen::toQString(reopened.project()->configurations().at(0)->connectionAt(1)->name()),
                 QStringLiteral("Conn B"));
        QCOMPARE(Qzen::toQString(reopened.project()->configurations().at(1)->connectionAt(1)->name()),
                 QStringLiteral("Conn C"));
    }

    // A configuration of a file, changed and saved with the project but not into its file: the
    // reopened project keeps the changes, marked "*" with the file's path, and says so; the file is
    // not touched. Once saved into its file, a reopen reads the file again.
    void unsavedFileChangesSurviveReopen()
    {
        const QString file = m_dir.filePath(QStringLiteral("cell.uabinary"));
        const QString projectFile = m_dir.filePath(QStringLiteral("cell.ini"));
        writeEditedFileProject(file, projectFile);
        const QByteArray fileBytes = readAll(file);
        const QDateTime fileTime = QFileInfo(file).lastModified();
        const QByteArray projectBytes = readAll(projectFile);
        {
            DocumentApp app;
            QzenPubSubConfigDocument reopened(&app, nullptr);
            QSettings settings(projectFile, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Document"));
            reopened.restoreDocument(&settings, {});
            QCOMPARE(reopened.project()->configurations().size(), 1);
            PubSubConfigurationData* configuration = reopened.project()->configurations().first();
            QCOMPARE(Qzen::toQString(configuration->connectionAt(1)->name()), QStringLiteral("Conn Edited"));
            QCOMPARE(configuration->configMode(), int(PubSubConfigurationData::ModeFile));
            QCOMPARE(configuration->filePath(), file);
            QVERIFY(reopened.project()->isModified(configuration));
            reopened.tabWidget()->setCurrentIndex(1);
            QTreeWidgetItem* item = findItem(reopened.configurationTree(), ConfigurationItem);
            QCOMPARE(item->text(0), QStringLiteral("cell.uabinary*"));
            QCOMPARE(item->toolTip(0), file);
            const auto said = linesContaining(app, QStringLiteral("was not up to date"));
            QCOMPARE(said.size(), 1);
            QCOMPARE(said.first().level, int(QzenLogWarning));
            QVERIFY2(said.first().text.contains(file), qPrintable(said.first().text));
            // A look writes nothing: neither the file nor the project, nor marks the project changed.
            QCOMPARE(app.projectModified, 0);
            settings.sync();
            QCOMPARE(readAll(file), fileBytes);
            QCOMPARE(QFileInfo(file).lastModified(), fileTime);
            QCOMPARE(readAll(projectFile), projectBytes);

            // Saved with the project again (the file still lacks the changes): still kept at the next reopen.
            reopened.saveDocument(&settings);
            QVERIFY(settings.value(QStringLiteral("Configurations/000/FileOutOfDate")).toBool());
            QVERIFY(reopened.project()->isModified(configuration));
            QCOMPARE(item->text(0), QStringLiteral("cell.uabinary*"));

            // Saved into its file: the next project save drops the note, and the "*" is gone.
            reopened.sltSaveToFile(item);
            QVERIFY(readAll(file) != fileBytes);
            reopened.saveDocument(&settings);
            QVERIFY(!settings.contains(QStringLiteral("Configurations/000/FileOutOfDate")));
            QVERIFY(!reopened.project()->isModified(configuration));
            QCOMPARE(item->text(0), QStringLiteral("cell.uabinary"));
        }
        DocumentApp app;
        QzenPubSubConfigDocument reopened(&app, nullptr);
        QSettings settings(projectFile, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Document"));
        reopened.restoreDocument(&settings, {});
        PubSubConfigurationData* configuration = reopened.project()->configurations().first();
        QCOMPARE(Qzen::toQString(configuration->connectionAt(1)->name()), QStringLiteral("Conn Edited"));
        QVERIFY(!reopened.project()->isModified(configuration));
        QVERIFY(linesContaining(app, QStringLiteral("was not up to date")).isEmpty());
    }

    // A file configuration's entry without the note (an older project, or a file saved since), or
    // with the note and a copy that does not decode: the file is read, as it always was; the
    // copy that could not be used is reported.
    void fileConfigurationReadFromItsFile_data()
    {
        QTest::addColumn<QVariant>("note");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("told");
        QTest::newRow("no note, edited copy") << QVariant() << QString() << QString();
        QTest::newRow("note off, edited copy") << QVariant(false) << QString() << QString();
        QTest::newRow("note, no hex") << QVariant(true) << QStringLiteral("Z1") << QStringLiteral("could not be read");
        QTest::newRow("note, odd length") << QVariant(true) << QStringLiteral("ABC") << QStringLiteral("could not be read");
        QTest::newRow("note, no configuration") << QVariant(true) << QStringLiteral("DEADBEEF")
                                                << QStringLiteral("could not be read");
        QTest::newRow("note, empty copy") << QVariant(true) << QStringLiteral("") << QStringLiteral("could not be read");
    }
    void fileConfigurationReadFromItsFile()
    {
        QFETCH(QVariant, note);
        QFETCH(QString, data);
        QFETCH(QString, told);
        const QString file = m_dir.filePath(QStringLiteral("line.uabinary"));
        const QString projectFile = m_dir.filePath(QStringLiteral("line.ini"));
        writeEditedFileProject(file, projectFile);
        const QByteArray fileBytes = readAll(file);
        {
            QSettings settings(projectFile, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Document/Configurations/000"));
            if (note.isValid())
                settings.setValue(QStringLiteral("FileOutOfDate"), note);
            else
                settings.remove(QStringLiteral("FileOutOfDate"));
            if (!told.isEmpty()) settings.setValue(QStringLiteral("Data"), data);
        }
        DocumentApp app;
        QzenPubSubConfigDocument reopened(&app, nullptr);
        QSettings settings(projectFile, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Document"));
        reopened.restoreDocument(&settings, {});
        QCOMPARE(reopened.project()->configurations().size(), 1);
        PubSubConfigurationData* configuration = reopened.project()->configurations().first();
        QCOMPARE(Qzen::toQString(configuration->connectionAt(1)->name()), QStringLiteral("Conn B"));
        QCOMPARE(configuration->configMode(), int(PubSubConfigurationData::ModeFile));
        QVERIFY(!reopened.project()->isModified(configuration));
        reopened.tabWidget()->setCurrentIndex(1);
        QCOMPARE(findItem(reopened.configurationTree(), ConfigurationItem)->text(0), QStringLiteral("line.uabinary"));
        QVERIFY(linesContaining(app, QStringLiteral("was not up to date")).isEmpty());
        const auto said = linesContaining(app, QStringLiteral("copy kept in the project"));
        QCOMPARE(said.size(), told.isEmpty() ? 0 : 1);
        if (!told.isEmpty())
        {
            QVERIFY2(said.first().text.contains(told) && said.first().text.contains(file), qPrintable(said.first().text));
            QCOMPARE(said.first().level, int(QzenLogWarning));
        }
        QCOMPARE(readAll(file), fileBytes);
        // Read from its file, it is no longer out of date with it.
        reopened.saveDocument(&settings);
        QVERIFY(!settings.contains(QStringLiteral("Configurations/000/FileOutOfDate")));
    }

    // A restore in parts met by a save, a removed server or a close: every configuration of the file
    // is kept (a save writes all of them, in the file's order), none comes back after its removal,
    // and no part runs after the close.
    void partedRestoreKeepsEveryConfiguration_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("kept");
        QTest::newRow("save") << QStringLiteral("save") << Configurations;
        QTest::newRow("server removed") << QStringLiteral("server removed") << Configurations - 1;
        QTest::newRow("save, then close") << QStringLiteral("save, then close") << Configurations;
        QTest::newRow("close") << QStringLiteral("close") << 0;
    }
    void partedRestoreKeepsEveryConfiguration()
    {
        QFETCH(QString, action);
        QFETCH(int, kept);
        const QString projectFile = m_dir.filePath(QStringLiteral("parted.ini"));
        const QStringList names = writeLargeProject(projectFile);
        QFile file(projectFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        QVariantMap keys;
        QVERIFY(QzenIni::parse(original, QzenIni::Foreign::RefuseFile, &keys));

        DocumentApp app;
        ScriptedQuestions questions;
        auto* document = new QzenPubSubConfigDocument(&app, nullptr);
        QPointer<QzenPubSubConfigDocument> alive(document);
        QSettings settings(projectFile, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Document"));
        document->restoreDocumentFromKeys(&settings, {keys, QStringLiteral("Document/")}, {{7, 70}});
        settings.endGroup();
        // In the middle: the last configurations (the decoded one, the server's) are not read yet.
        QVERIFY(document->isRestoring());
        QVERIFY(!document->isEnabled());
        QVERIFY(document->project()->configurations().size() < Configurations - 3);

        const QString savedFile = m_dir.filePath(QStringLiteral("saved.ini"));
        QFile::remove(savedFile);
        if (action.startsWith(QLatin1String("save")))
        {
            QSettings saved(savedFile, QzenIni::projectFormat());
            saved.beginGroup(QStringLiteral("Document"));
            document->saveDocument(&saved);
            QVERIFY(!document->isRestoring());
            QVERIFY(document->isEnabled());
        }
        else if (action == QLatin1String("server removed"))
        {
            document->onServerRemoved(70);
            QVERIFY(!document->isRestoring());
        }
        if (action.endsWith(QLatin1String("close")))
            delete document;
        // Whatever parts were queued have run (or were dropped with the document).
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        QCOMPARE(bool(alive), !action.endsWith(QLatin1String("close")));
        if (alive)
        {
            QVERIFY(!alive->isRestoring());
            QCOMPARE(int(alive->project()->configurations().size()), kept);
            const bool serverKept = alive->project()->configurations().last()->projectServerId() == 70;
            QCOMPARE(serverKept, action != QLatin1String("server removed"));
            delete alive.data();
        }
        // The project file is only read.
        QVERIFY(file.seek(0));
        QCOMPARE(file.readAll(), original);
        if (!action.startsWith(QLatin1String("save"))) return;

        // The saved project holds every configuration in the file's order, the decoded one whole and
        // the server's one bound to its server again.
        QzenPubSubConfigDocument reopened(&app, nullptr);
        QSettings saved(savedFile, QzenIni::projectFormat());
        saved.beginGroup(QStringLiteral("Document"));
        reopened.restoreDocument(&saved, {{70, 71}});
        QStringList reopenedNames;
        for (PubSubConfigurationData* configuration : reopened.project()->configurations())
            reopenedNames.append(configuration->name());
        QCOMPARE(reopenedNames, names);
        PubSubConfigurationData* decoded = reopened.project()->configurations().at(Configurations - 2);
        QCOMPARE(decoded->connectionCount(), 2);
        QCOMPARE(decoded->connectionAt(0)->writerGroupAt(0)->dataSetWriterCount(), 1);
        PubSubConfigurationData* server = reopened.project()->configurations().last();
        QCOMPARE(server->configMode(), int(PubSubConfigurationData::ModeServer));
        QCOMPARE(server->projectServerId(), 71u);
        QCOMPARE(questions.pending(), 0);
    }

    // Configurations restored with the same publisher ids in a domain: no question while the restore
    // runs; afterwards every duplicate is logged and the first ten are asked about.
    void duplicatePublisherIdsReportedAfterRestore()
    {
        const QString projectFile = m_dir.filePath(QStringLiteral("duplicates.ini"));
        QFile::remove(projectFile);
        const int plants = 12;
        {
            QSettings settings(projectFile, QzenIni::projectFormat());
            DocumentApp app;
            QzenPubSubConfigDocument scratch(&app, nullptr);
            // Two connections, in two domains, with the publisher ids 10 and 11 in each configuration.
            PubSubConfigurationData* plant = addConfiguration(scratch, QStringLiteral("Plant"));
            for (int i = 0; i < plants; ++i)
            {
                settings.beginGroup(QStringLiteral("Document/Configurations/%1").arg(i, 3, 10, QLatin1Char('0')));
                plant->saveToProject(settings);
                settings.setValue(QStringLiteral("Name"), QStringLiteral("Plant %1").arg(i));
                settings.endGroup();
            }
        }
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        QSettings settings(projectFile, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Document"));
        document.restoreDocument(&settings, {});
        QCOMPARE(int(document.project()->configurations().size()), plants);
        QVERIFY(questions.asked().isEmpty());
        for (int i = 0; i < 10; ++i) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate PublisherId in"));
        QTRY_COMPARE(questions.pending(), 0);
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        QCOMPARE(questions.asked().size(), 10);
        int logged = 0;
        for (const TestAppInterface::LogLine& line : app.lines())
            if (line.text.startsWith(QLatin1String("PublisherId '"))) ++logged;
        // Each configuration after the first meets the ids of those before it in both domains.
        QCOMPARE(logged, 2 * (plants - 1));
    }

    // The plug-in hands events to the documents still open.
    void pluginForwardsToOpenDocuments()
    {
        DocumentApp app;
        QzenPubSubConfigPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(plugin.documentTypes(), QStringList{QStringLiteral("PubSub Config View")});
        QVERIFY(!plugin.createDocument(QStringLiteral("Other View"), nullptr));
        QVERIFY(plugin.documentDescription(QStringLiteral("Other View")).isEmpty());
        QWidget* first = plugin.createDocument(QStringLiteral("PubSub Config View"), nullptr);
        QWidget* second = plugin.createDocument(QStringLiteral("PubSub Config View"), nullptr);
        QVERIFY(qobject_cast<QzenPubSubConfigDocument*>(first) && qobject_cast<QzenPubSubConfigDocument*>(second));
        QCOMPARE(plugin.documents().size(), 2);
        delete first;
        // Each of the three events passes over the closed document.
        plugin.serverRemoved(99);
        plugin.dockWidgetsToggled(true);
        plugin.sessionStatusChanged(1, QzenDisconnected, NamespaceMap());
        QCOMPARE(plugin.documents(), QList<QzenPubSubConfigDocument*>{qobject_cast<QzenPubSubConfigDocument*>(second)});
        // The configuration view tab follows the setting.
        app.m_settings.insert(QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"), false);
        QzenPubSubConfigDocument single(&app, &plugin);
        QCOMPARE(single.tabWidget()->count(), 1);
        QCOMPARE(single.tabWidget()->tabText(0), QStringLiteral("Network View"));
        delete second;
    }

    // A configuration whose file is a FIFO, a device or a folder: the restore neither opens nor
    // waits on it, says why, and keeps the project's copy.
    void fileThatIsNoRegularFileIsRefusedAtRestore_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("fifo") << QStringLiteral("fifo") << QStringLiteral("is a FIFO");
        QTest::newRow("device") << QStringLiteral("device") << QStringLiteral("is a device");
        QTest::newRow("folder") << QStringLiteral("folder") << QStringLiteral("is a folder");
    }
    void fileThatIsNoRegularFileIsRefusedAtRestore()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("config.uabinary"));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("device"))
            path = QStringLiteral("/dev/zero");
        else
            QVERIFY(QDir().mkpath(path));
        const QString projectFile = dir.filePath(QStringLiteral("project.ini"));
        {
            QSettings settings(projectFile, QzenIni::projectFormat());
            settings.setValue(QStringLiteral("Document/Configurations/000/Name"), QStringLiteral("Line"));
            settings.setValue(QStringLiteral("Document/Configurations/000/FilePath"), path);
            settings.setValue(QStringLiteral("Document/Configurations/000/ConfigMode"), int(PubSubConfigurationData::ModeFile));
        }
        // Should the restore wait in the FIFO's open, a writer's open releases it after a while;
        // the test then fails rather than hangs.
        std::atomic<bool> restored{false};
        std::atomic<bool> released{false};
        std::thread watchdog([&] {
            QElapsedTimer waited;
            waited.start();
            while (!restored) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (kind != QLatin1String("fifo") || waited.elapsed() < 15000)
                    continue;
                const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    released = true;
                    ::close(fd);
                }
            }
        });
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        QSettings settings(projectFile, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Document"));
        document.restoreDocument(&settings, {});
        restored = true;
        watchdog.join();
        QVERIFY2(!released, "the restore waited in the FIFO's open");
        QCOMPARE(document.project()->configurations().size(), 1);
        PubSubConfigurationData* configuration = document.project()->configurations().first();
        QCOMPARE(configuration->name(), QStringLiteral("Line"));
        QVERIFY(configuration->configMode() != int(PubSubConfigurationData::ModeFile));
        // The project keeps naming the file.
        QCOMPARE(configuration->filePath(), path);
        bool said = false;
        for (const TestAppInterface::LogLine& line : app.lines())
            said = said || (line.text.contains(path) && line.text.contains(reason));
        QVERIFY2(said, "no message names the file and why it is not read");
    }

private:
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QList<TestAppInterface::LogLine> linesContaining(const DocumentApp& app, const QString& text)
    {
        QList<TestAppInterface::LogLine> found;
        for (const auto& line : app.lines())
            if (line.text.contains(text)) found.append(line);
        return found;
    }
    // A configuration loaded from `file` (its second connection "Conn B"), renamed "Conn Edited" in
    // the document and saved with the project into `projectFile`, not into its file.
    static void writeEditedFileProject(const QString& file, const QString& projectFile)
    {
        QFile::remove(file);
        QFile::remove(projectFile);
        {
            DocumentApp app;
            QzenPubSubConfigDocument document(&app, nullptr);
            QVERIFY(addConfiguration(document, QStringLiteral("Cell"))->saveToFile(file).isGood());
        }
        DocumentApp app;
        ScriptedQuestions questions;
        QzenPubSubConfigDocument document(&app, nullptr);
        auto* configuration = new PubSubConfigurationData(&document);
        QVERIFY(configuration->loadFromFile(file).isGood());
        document.project()->addObject(ConfigurationItem, configuration);
        document.tabWidget()->setCurrentIndex(1);
        QTreeWidgetItem* item = findItem(document.configurationTree(), ConfigurationItem);
        QVERIFY(item);
        configuration->connectionAt(1)->setName("Conn Edited");
        document.markItemModified(item);
        QSettings settings(projectFile, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Document"));
        document.saveDocument(&settings);
        QCOMPARE(questions.pending(), 0);
        // The project holds the changes, the file does not: the "*" stays.
        QVERIFY(document.project()->isModified(configuration));
        QCOMPARE(item->text(0), QStringLiteral("%1*").arg(configuration->name()));
    }

    // Enough configurations that a restore takes many parts.
    static constexpr int Configurations = 20000;

    // A project file with a document group of Configurations configurations (names only), the
    // last but one a whole configuration, the last the configuration of the file's server 7.
    // Returns their names in order.
    QStringList writeLargeProject(const QString& path)
    {
        QFile::remove(path);
        QStringList names;
        QSettings settings(path, QzenIni::projectFormat());
        settings.beginGroup(QStringLiteral("Document/Configurations"));
        for (int i = 0; i < Configurations - 2; ++i)
        {
            names.append(QStringLiteral("Configuration %1").arg(i));
            settings.setValue(QStringLiteral("%1/Name").arg(i, 5, 10, QLatin1Char('0')), names.last());
        }
        DocumentApp app;
        QzenPubSubConfigDocument document(&app, nullptr);
        PubSubConfigurationData* whole = addConfiguration(document, QStringLiteral("Whole"));
        settings.beginGroup(QString::number(Configurations - 2));
        whole->saveToProject(settings);
        settings.endGroup();
        names.append(whole->name());
        settings.beginGroup(QString::number(Configurations - 1));
        settings.setValue(QStringLiteral("Name"), QStringLiteral("Server 7"));
        settings.setValue(QStringLiteral("IsServerSet"), true);
        settings.setValue(QStringLiteral("ProjectServerId"), 7);
        settings.setValue(QStringLiteral("ConfigMode"), int(PubSubConfigurationData::ModeServer));
        settings.endGroup();
        names.append(QStringLiteral("Server 7"));
        settings.endGroup();
        settings.sync();
        return names;
    }

    QTemporaryDir m_dir;
};

KESTROVA_GUI_TEST_MAIN(DocumentTest)
#include "document_test.moc"
