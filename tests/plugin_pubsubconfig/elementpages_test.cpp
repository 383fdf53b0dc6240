// The element pages: the writer group's header layout rules (at load, on a layout change, with the
// writers), the checks of the apply (PublisherId per type, duplicate ids and names, removed elements),
// transport settings that are never written into a body of another type, and the relation trees.
#include "elementpages_fixture.h"
#include "pubsubconfigpage_connection.h"
#include "pubsubconfigpage_datasethooks.h"
#include "pubsubconfigpage_datasetreader.h"
#include "pubsubconfigpage_datasetwriter.h"
#include "pubsubconfigpage_domain.h"
#include "pubsubconfigpage_readergroup.h"
#include "pubsubconfigpage_writergroup.h"
#include "pubsubconfigproject.h"

#include <guitest.h>
#include <scriptedquestions.h>
#include <uabase/uadatetime.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenmetatypes.h>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QSpinBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QToolButton>
#include <QTreeWidget>

#include <QtTest>

#include <functional>
#include <memory>

using namespace PubSubBase;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestOwner;
using kestrova::test::addUdpConnection;
using kestrova::test::child;
using kestrova::test::groupMessage;
using kestrova::test::publisherIdOf;
using kestrova::test::stringId;
using kestrova::test::writerMessage;

namespace {

const char* const Address = "opc.udp://239.0.0.1:4840";
// Title of the question asked while a group is loaded whose stored mask or ordering does not fit
// its header layout. headerLayoutAtLoad() and loadCorrectionAfterAnEqualGroup() name it in their
// scripted answers, so the text has to be the dialog's title letter by letter.
const QString Mismatch = QStringLiteral("Header configuration missmatch");

// Makes a page that has no element yet. Project, application interface and expert mode are set
// first, so the caller's set call (setWriterGroup(), setConnection() and so on) is the only load
// and meets a page already set up. A null project is accepted, and the tests that need no lookups
// across configurations use that. Expert mode is on by default because outside it a good part of
// the fields is hidden or disabled.
template <class Page>
std::unique_ptr<Page> newPage(TestOwner& owner, QzenPubSubConfigProject* project = nullptr, bool expert = true)
{
    auto page = std::make_unique<Page>();
    page->setProject(project);
    page->setApplicationInterface(owner.application());
    page->setExpertMode(expert);
    return page;
}

// The name "Cell" and the enabled state are the starting point that applicationPageBlankName()
// compares with after a refused apply. The tests that do not hand the configuration to a project
// give it back with decrementRefCount() as their last step, after the last read of its groups,
// writers or readers.
PubSubConfigurationData* newConfiguration(TestOwner& owner)
{
    auto* configuration = new PubSubConfigurationData(&owner);
    configuration->setName(QStringLiteral("Cell"));
    configuration->setEnabled(true);
    return configuration;
}

// A UDP connection with one writer group of the layout and `writers` writers.
WriterGroup* groupWithWriters(PubSubConfigurationData* configuration, int layout, int writers, const char* name = "G",
                              OpcUa_UInt16 id = 1)
{
    // The first connection is reused when there is one. Two calls for one configuration therefore
    // put both groups into the same connection, which the duplicate checks need as their scope,
    // and a test that adds its own connection first (publisherId() with id 9) keeps that
    // connection's PublisherId. Only an empty configuration gets the connection "C" with UInt16 1.
    PubSubConnection* connection = configuration->connectionCount() > 0
        ? configuration->connectionAt(0)
        : addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), Address);
    // The 100 is the publishing interval in ms and the 1472 the maximum message size.
    // groupPagesCancelAndDefaults() relies on both: it expects 1472 back after Cancel, and 100 as
    // the lowest keep-alive time.
    WriterGroup* group = connection->addWriterGroup(name, true, id, 100, 1000, 0, 0, layout, 1472);
    // Names and ids follow from the group, and the tables below spell them out. Group "G" with id
    // 1 gets the writers WG1 and WG2 with the ids 11 and 12 on the data sets DSG1 and DSG2; group
    // "G2" with id 2 gets WG21 with id 21. Ids of neighbouring groups stay apart for up to ten
    // writers, since the eleventh of group 1 would be 1 * 10 + 10 + 1 = 21.
    for (int i = 0; i < writers; ++i)
    {
        const QByteArray n = QByteArray(name) + QByteArray::number(i + 1);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, ("DS" + n).constData(), {"A" + n});
        group->createDataSetWriter(("W" + n).constData(), true, OpcUa_UInt16(id * 10 + i + 1), dataSet);
    }
    return group;
}

// The published data set editor reduced to its name field.
class NameEdit : public QLineEdit
{
    Q_OBJECT
public:
    // Passes textChanged on as a signal without an argument. textChanged is sent for setText() as
    // well as for typing, so a test that sets the text reaches the listeners of nameChanged() just
    // as a user would; textEdited would stay silent there.
    NameEdit() { connect(this, &QLineEdit::textChanged, this, &NameEdit::nameChanged); }
signals:
    void nameChanged();
};

// Stands in for the data set editor on the writer page and counts its applies in an int of the
// test. The counter is held by pointer, so it has to be declared before the page and so outlive
// it, as the tests do. A count of 0 after OK shows that the page refused before it reached the
// data set.
class NameOnlyEditor : public QzenPubDataSetEditorHook
{
public:
    explicit NameOnlyEditor(int* applies) : m_applies(applies) {}
    // The tests find this field on the page as "datasetWidget", a name that is not set here.
    // blankNameRefused() takes the pointer directly and casts it to QLineEdit, which holds only
    // while the returned widget is a line edit.
    QWidget* widget() override { return &m_edit; }
    void clear() override {}
    void setExpertMode(bool) override {}
    QString name() const override { return m_edit.text(); }
    void setName(const QString& name) override { m_edit.setText(name); }
    // Loads nothing, so the name that duplicates() expects in the field after setDataSetWriter()
    // ("DSG1") can arrive only through setName().
    void load(DataSetWriter*, PubSubConfigurationData*, QzenApplicationInterface*) override {}
    // Counts the call and writes nothing. A test can so tell a refused apply (0) from one that
    // went on to the data set, without looking at the data set's content.
    void apply(DataSetWriter*) override { ++*m_applies; }

private:
    NameEdit m_edit;
    int* m_applies;
};

// The mask as the items of the combo box show it, which is not always the stored one: a bit
// without an item is missing here. In writerMasks() a stored 0x17F is shown as 0x3F.
quint32 shownMask(QWidget* page, const char* name)
{
    return QzenPubSubAbstractPage::maskValue(child<QComboBox>(page, name));
}

} // namespace

// The tests here share one course: build a configuration, load a page, edit its named widgets,
// queue the answers to the expected questions, then call sltOk() or sltCancel() and compare page
// and stored element. Answers are queued before the step that asks, because the question comes up
// inside that call. pending() at 0 shows that the expected questions came, the size of asked()
// that no others did. isModified() means edits not yet applied, while the signal modified()
// reports an apply that was carried out.
class ElementPagesTest : public QObject
{
    Q_OBJECT

private slots:
    // The stack has to be up before the first OPC UA value is built, and QTest runs this slot
    // ahead of the others. If the comparison fails here, QTest skips the test functions, so they
    // do not run on a stack that did not start.
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // The load-time check: the questions asked, what the page shows and whether it stays modified;
    // the group itself is never written by a load.
    void headerLayoutAtLoad_data()
    {
        // layout, mask and ordering are what the group holds before the load, and answers are the
        // buttons pressed in turn. The other columns describe the page afterwards and are read by
        // name in the QTEST lines, so a renamed column has to be renamed there too.
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("ordering");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<int>("shownMask");
        QTest::addColumn<int>("shownOrdering");
        QTest::addColumn<bool>("maskEditable");
        QTest::addColumn<bool>("modified");

        const int ok = QMessageBox::Ok;
        const int abort = QMessageBox::Abort;
        // A group that follows its layout (mask 0x3F with ordering 1 for periodic-fixed) loads
        // without a question. The mask is locked because the layout dictates it.
        QTest::newRow("periodic-fixed matching") << int(HeaderLayoutPeriodicFixed) << 0x3F << 1 << QList<int>{} << 0x3F
                                                 << 1 << false << false;
        // The stored 0x01 is not the 0x41 that the dynamic layout asks for. After OK the page
        // shows 0x41 and is modified, since the group still holds 0x01 until the page is applied.
        QTest::newRow("dynamic wrong mask, OK") << int(HeaderLayoutDynamic) << 0x01 << 0 << QList<int>{ok} << 0x41 << 0
                                                << false << true;
        // Abort leaves the stored 0x01 on the page and opens the mask for editing. The page shows
        // just what the group holds, so it is not modified.
        QTest::newRow("dynamic wrong mask, Abort") << int(HeaderLayoutDynamic) << 0x01 << 0 << QList<int>{abort} << 0x01
                                                   << 0 << true << false;
        // The ordering the user agreed to correct waits for OK (the page stays modified), as a corrected mask does.
        QTest::newRow("periodic-fixed Undefined, OK") << int(HeaderLayoutPeriodicFixed) << 0x3F << 0 << QList<int>{ok}
                                                      << 0x3F << 1 << false << true;
        // Here only the ordering is off. Abort keeps it at 0, but the mask fits the layout and
        // therefore stays locked, unlike in the row where Abort was given for a wrong mask.
        QTest::newRow("periodic-fixed Undefined, Abort") << int(HeaderLayoutPeriodicFixed) << 0x3F << 0
                                                         << QList<int>{abort} << 0x3F << 0 << false << false;
        // OK on the mask also corrects the ordering, without a second question.
        QTest::newRow("periodic-fixed wrong mask and Undefined") << int(HeaderLayoutPeriodicFixed) << 0x41 << 0
                                                                 << QList<int>{ok} << 0x3F << 1 << false << true;
        // The custom layout has no rule for the mask, so the same 0x01 that is questioned for a
        // dynamic group passes without a question and can be edited.
        QTest::newRow("custom") << int(HeaderLayoutOther) << 0x01 << 0 << QList<int>{} << 0x01 << 0 << true << false;
    }
    void headerLayoutAtLoad()
    {
        // The group gets no writers, which leaves its own mask and ordering as the only things a
        // load could question.
        QFETCH(int, layout);
        QFETCH(int, mask);
        QFETCH(int, ordering);
        QFETCH(QList<int>, answers);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, layout, 0);
        // Puts the pair into the group after it was made, as a file could hold it. The table needs
        // this for the pairs that do not fit the layout.
        kestrova::test::setGroupMessage(group, quint32(mask), ordering);
        ScriptedQuestions questions;
        // The answers are queued before setWriterGroup(), since the load asks inside that call.
        // Their order is the order of the questions, and a row without answers expects silence.
        for (int answer : answers) questions.answerMessage(QMessageBox::StandardButton(answer), Mismatch);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        page->setWriterGroup(configuration, group);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), answers.size());

        // QTEST compares with the column of the given name in the current row, so these four
        // values need no QFETCH of their own.
        QTEST(int(shownMask(page.get(), "comboBox_uadp_nmcm")), "shownMask");
        QTEST(child<QComboBox>(page.get(), "comboBox_uadp_dso")->currentData().toInt(), "shownOrdering");
        QTEST(child<QComboBox>(page.get(), "comboBox_uadp_nmcm")->isEnabled(), "maskEditable");
        QTEST(page->isModified(), "modified");
        // Whatever was answered, the group still holds the mask and ordering it had before. A
        // correction agreed to lives on the page until OK.
        QCOMPARE(int(groupMessage(group).networkMessageContentMask()), mask);
        QCOMPARE(groupMessage(group).dataSetOrdering(), ordering);
        configuration->decrementRefCount();
    }

    // A correction agreed to at load marks the page modified (and says so) also when the page showed
    // the same values for the group before (no field changes then).
    void loadCorrectionAfterAnEqualGroup_data()
    {
        // The rows break one value each: 0x3F with ordering 0 has the right mask only, and 0x41
        // with ordering 1 the right ordering only. Both are to end at 0x3F and 1.
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("ordering");
        QTest::newRow("ordering") << 0x3F << 0;
        QTest::newRow("mask") << 0x41 << 1;
    }
    void loadCorrectionAfterAnEqualGroup()
    {
        // The first group already holds what the second will show once it is corrected (0x3F and
        // 1). When the page moves from one to the other, no field takes a new value, so no field
        // signal can mark the page modified; the load itself has to do it.
        QFETCH(int, mask);
        QFETCH(int, ordering);
        TestOwner owner;
        PubSubConfigurationData* first = newConfiguration(owner);
        PubSubConfigurationData* second = newConfiguration(owner);
        WriterGroup* shown = groupWithWriters(first, HeaderLayoutPeriodicFixed, 0);
        WriterGroup* group = groupWithWriters(second, HeaderLayoutPeriodicFixed, 0);
        kestrova::test::setGroupMessage(shown, 0x3F, 1);
        kestrova::test::setGroupMessage(group, quint32(mask), ordering);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        ScriptedQuestions questions;
        page->setWriterGroup(first, shown);
        // The first load fits its layout, so the page starts unmodified. The answer is queued only
        // after it, which ties the question to the second load.
        QVERIFY(!page->isModified());
        questions.answerMessage(QMessageBox::Ok, Mismatch);
        // Watches from here on, so that signals sent by the first load are not counted.
        QSignalSpy changed(page.get(), &QzenPubSubAbstractPage::changed);
        page->setWriterGroup(second, group);
        QCOMPARE(questions.pending(), 0);
        QVERIFY(page->isModified());
        QVERIFY(changed.count() > 0);
        // OK has to write the correction although no field was touched. Both values are compared
        // afterwards, as each row corrects a different one of them.
        page->sltOk();
        QCOMPARE(groupMessage(group).dataSetOrdering(), 1);
        QCOMPARE(int(groupMessage(group).networkMessageContentMask()), 0x3F);
        first->decrementRefCount();
        second->decrementRefCount();
    }

    // A layout chosen on the page: the group mask and ordering, the writers' masks and positions.
    void headerLayoutChange_data()
    {
        // stored is the layout of the group, chosen the index in the layout box (0 dynamic, 1
        // periodic-fixed, 2 custom), and answer the button for the question about the writers,
        // with 0 for no question. The three masks are those expected in the group and its writers
        // afterwards, whether they were changed or kept.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("groupMask");
        QTest::addColumn<int>("writerMask");
        QTest::addColumn<int>("fieldMask");
        // Seconds by which the stored GroupVersion is ahead of the clock.
        QTest::addColumn<quint32>("ahead");

        // The dynamic layout gives the writers the message mask 53, which is 1 + 4 + 16 + 32 for
        // Timestamp, Status, MinorVersion and SequenceNumber, and no field mask bit. These are the
        // names that writerMaskRefusedByLayout_data() quotes from the page's refusal.
        QTest::newRow("to dynamic") << int(HeaderLayoutPeriodicFixed) << 0 << int(QMessageBox::Ok) << 0x41 << 53 << 0
                                    << 0u;
        // Periodic-fixed allows less: the message mask 36 is 4 + 32 for Status and SequenceNumber,
        // and the field mask 32 is RawDataEncoding alone.
        QTest::newRow("to periodic-fixed") << int(HeaderLayoutDynamic) << 1 << int(QMessageBox::Ok) << 0x3F << 36 << 32
                                           << 0u;
        // The new version is later than the stored one also when that is ahead of the clock.
        QTest::newRow("to dynamic, version ahead") << int(HeaderLayoutPeriodicFixed) << 0 << int(QMessageBox::Ok)
                                                   << 0x41 << 53 << 0 << 3600u;
        QTest::newRow("to periodic-fixed, version ahead") << int(HeaderLayoutDynamic) << 1 << int(QMessageBox::Ok)
                                                          << 0x3F << 36 << 32 << 3600u;
        // Abort: nothing is written, neither the group nor its writers.
        QTest::newRow("to dynamic, Abort") << int(HeaderLayoutPeriodicFixed) << 0 << int(QMessageBox::Abort) << 0x3F
                                           << 36 << 32 << 3600u;
        // Custom asks nothing and writes nothing at once. The group and its writers keep the
        // dynamic masks 0x41, 53 and 0.
        QTest::newRow("to custom") << int(HeaderLayoutDynamic) << 2 << 0 << 0x41 << 53 << 0 << 3600u;
    }
    void headerLayoutChange()
    {
        QFETCH(int, stored);
        QFETCH(int, chosen);
        QFETCH(int, answer);
        QFETCH(int, groupMask);
        QFETCH(int, writerMask);
        QFETCH(int, fieldMask);
        QFETCH(quint32, ahead);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, stored, 2);
        // With ahead at 3600 the stored version lies an hour after the clock. A new version taken
        // from the clock alone would then be smaller than the stored one, and a reader comparing
        // the two could not see the change as a later one.
        const quint32 version = UaVersionTimeValue::currentVersionTime() + ahead;
        UaUadpWriterGroupMessageValue settings = groupMessage(group);
        settings.assignGroupVersion(version);
        // The settings are edited in a local value, so the version counts only once they are set
        // on the group again. This happens before the load, because the page takes the version it
        // shows from the group.
        QVERIFY(group->setUadpMessageSettings(settings).isGood());
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner, &project);
        page->setWriterGroup(configuration, group);
        // A dynamic group with ordering Undefined: choosing periodic-fixed selects AscendingWriterId first.
        QCOMPARE(child<QComboBox>(page.get(), "comboBox_uadp_dso")->currentData().toInt(),
                 stored == HeaderLayoutDynamic ? 0 : 1);

        ScriptedQuestions questions;
        if (answer) questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Update DataSetWriters"));
        // The fixed-layout check then places the writers.
        const bool placed = answer == QMessageBox::Ok && chosen == 1;
        // Only the change to periodic-fixed that was agreed to gives the writers a place in the
        // message, hence a second question in those rows. It is queued after the first, in the
        // order in which the two come up.
        if (placed) questions.answerMessage(QMessageBox::YesToAll, QStringLiteral("Update Fixed Layout Settings?"));
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        // Choosing the layout does the whole work here, and no OK follows. The question, the write
        // to group and writers and the placing of the writers all happen before setCurrentIndex()
        // returns.
        child<QComboBox>(page.get(), "comboBox_headerLayoutUri")->setCurrentIndex(chosen);
        QCOMPARE(questions.pending(), 0);
        // Two questions for an agreed change to periodic-fixed, one for a change to dynamic or an
        // Abort, and none for custom.
        QCOMPARE(questions.asked().size(), (answer ? 1 : 0) + (placed ? 1 : 0));

        const bool written = answer == QMessageBox::Ok;
        // One modified() for the whole change, although the group and both writers were written.
        // Abort and custom send none.
        QCOMPARE(applied.count(), written ? 1 : 0);
        QCOMPARE(int(groupMessage(group).networkMessageContentMask()), groupMask);
        QCOMPARE(group->headerLayout(), written ? (chosen == 0 ? int(HeaderLayoutDynamic) : int(HeaderLayoutPeriodicFixed))
                                                : stored);
        // The dynamic group started with ordering 0, which periodic-fixed does not allow. The
        // change has to store 1 along with the layout.
        if (written && chosen == 1) QCOMPARE(groupMessage(group).dataSetOrdering(), 1);
        // A new layout shows a later GroupVersion (the readers tell the change by it); written only
        // with the layout.
        const quint32 shown = quint32(child<QDoubleSpinBox>(page.get(), "spinBox_uadp_gv")->value());
        QVERIFY2(chosen == 2 ? shown == version : shown > version,
                 qPrintable(QStringLiteral("%1 after %2").arg(shown).arg(version)));
        // The stored version moves only with a written layout. After Abort the page may show a
        // later version, as the check above expects, while the group keeps exactly the old one.
        QVERIFY(written ? groupMessage(group).groupVersion() > version : groupMessage(group).groupVersion() == version);
        for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
        {
            // Both writers are checked, since the change is meant for the whole group. After Abort
            // or custom the expected masks are those of the old layout, which proves that no
            // writer was changed halfway.
            DataSetWriter* writer = group->dataSetWriterAt(i);
            QCOMPARE(int(writerMessage(writer).dataSetMessageContentMask()), writerMask);
            QCOMPARE(int(writer->dataSetFieldContentMask()), fieldMask);
            // The position stays 0/0 unless the group is periodic-fixed. In that layout the group
            // works out message number and offset for the writer, and the writer must hold the
            // same pair, so the test needs no offsets of its own that would change with the size
            // of the fields.
            OpcUa_UInt16 number = 0;
            OpcUa_UInt16 offset = 0;
            if (group->headerLayout() == HeaderLayoutPeriodicFixed)
                QVERIFY(group->dataSetMessagePosition(writer, number, offset).isGood());
            QCOMPARE(writerMessage(writer).networkMessageNumber(), number);
            QCOMPARE(writerMessage(writer).dataSetOffset(), offset);
        }
        // The page shows what the layout asks for, written or not.
        QCOMPARE(int(shownMask(page.get(), "comboBox_uadp_nmcm")), chosen == 2 ? 0x41 : (chosen == 0 ? 0x41 : 0x3F));
        // The mask can be edited only under custom. After Abort it is still locked, because the
        // page goes by the layout chosen on it and not by the stored one.
        QCOMPARE(child<QComboBox>(page.get(), "comboBox_uadp_nmcm")->isEnabled(), chosen == 2);
    }

    // "Undefined" chosen as the data set ordering warns only for a group stored as periodic-fixed
    // (not for one merely chosen so on the page); the choice stays as made and nothing is written.
    void orderingWarning_data()
    {
        // stored is the group's own layout and decides about the warning. The last row shows it:
        // choosing periodic-fixed on the page for a dynamic group, without applying it, does not
        // bring the warning.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("chosenLayout"); // index chosen on the page first; -1: none
        QTest::addColumn<int>("ordering");
        QTest::addColumn<bool>("warned");
        QTest::newRow("periodic-fixed, Undefined") << int(HeaderLayoutPeriodicFixed) << -1 << 0 << true;
        QTest::newRow("periodic-fixed, another ordering") << int(HeaderLayoutPeriodicFixed) << -1 << 2 << false;
        QTest::newRow("dynamic, Undefined") << int(HeaderLayoutDynamic) << -1 << 0 << false;
        QTest::newRow("dynamic chosen periodic-fixed, Undefined") << int(HeaderLayoutDynamic) << 1 << 0 << false;
    }
    void orderingWarning()
    {
        QFETCH(int, stored);
        QFETCH(int, chosenLayout);
        QFETCH(int, ordering);
        QFETCH(bool, warned);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Without writers the layout choice further down asks nothing, so the ordering warning is
        // the only question that can come.
        WriterGroup* group = groupWithWriters(configuration, stored, 0);
        // Mask and ordering fit the layout, so the load asks nothing. Ordering 1 also makes the
        // later choice of 0 or 2 a real change of the combo box, which would send no signal if the
        // value were already selected.
        kestrova::test::setGroupMessage(group, stored == HeaderLayoutPeriodicFixed ? 0x3F : 0x41, 1);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        ScriptedQuestions questions;
        page->setWriterGroup(configuration, group);
        QVERIFY(questions.asked().isEmpty());
        // The layout is chosen before the ordering, because choosing periodic-fixed may itself set
        // the ordering. The other way round it could overwrite the choice under test.
        if (chosenLayout >= 0) child<QComboBox>(page.get(), "comboBox_headerLayoutUri")->setCurrentIndex(chosenLayout);
        if (warned) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid DataSet Ordering"));
        auto* orderings = child<QComboBox>(page.get(), "comboBox_uadp_dso");
        // Looked up by the item's data, since the position of an item in the list need not equal
        // the ordering value it stands for.
        orderings->setCurrentIndex(orderings->findData(ordering));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), warned ? 1 : 0);
        if (warned)
        {
            // The full text is compared, line break included, because it names the layout and
            // tells the user what to do.
            QCOMPARE(questions.asked().first().text, QStringLiteral("The setting Undefined is invalid for Header Layout "
                                                                   "UADP-Periodic-Fixed\nPlease select a valid option"));
        }
        // The warning does not take the choice back. The page keeps "Undefined" as an edit, while
        // the group still has ordering 1 and its old layout, as the lines below check.
        QCOMPARE(orderings->currentData().toInt(), ordering);
        QVERIFY(page->isModified());
        QCOMPARE(groupMessage(group).dataSetOrdering(), 1);
        QCOMPARE(group->headerLayout(), stored);
        configuration->decrementRefCount();
    }

    // Back from "Custom" to the layout the group has: the mask is the layout's again and can no
    // longer be edited apart from it; nothing is asked or written.
    void backToStoredLayoutLocksMask_data()
    {
        // index is the place of the stored layout in the layout box: 1 for periodic-fixed, 0 for
        // dynamic.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("index");
        QTest::newRow("periodic-fixed") << int(HeaderLayoutPeriodicFixed) << 1;
        QTest::newRow("dynamic") << int(HeaderLayoutDynamic) << 0;
    }
    void backToStoredLayoutLocksMask()
    {
        QFETCH(int, stored);
        QFETCH(int, index);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Two writers are there on purpose: a change to another layout would ask about them, so
        // the silence below shows that returning to the stored layout does not count as such a
        // change.
        WriterGroup* group = groupWithWriters(configuration, stored, 2);
        const int mask = stored == HeaderLayoutPeriodicFixed ? 0x3F : 0x41;
        // Gives the group the mask of its layout and ordering 1, so that the load finds nothing to
        // correct and the mask starts locked.
        kestrova::test::setGroupMessage(group, quint32(mask), 1);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        ScriptedQuestions questions;
        page->setWriterGroup(configuration, group);
        auto* layouts = child<QComboBox>(page.get(), "comboBox_headerLayoutUri");
        auto* masks = child<QComboBox>(page.get(), "comboBox_uadp_nmcm");
        QCOMPARE(layouts->currentIndex(), index);
        QVERIFY(!masks->isEnabled());
        // Custom is the only choice that opens the mask. The step back has to close it again, or
        // the mask could be edited away from the layout that is shown.
        layouts->setCurrentIndex(2);
        QVERIFY(masks->isEnabled());
        layouts->setCurrentIndex(index);
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!masks->isEnabled());
        QCOMPARE(int(shownMask(page.get(), "comboBox_uadp_nmcm")), mask);
        QCOMPARE(int(groupMessage(group).networkMessageContentMask()), mask);
        QCOMPARE(group->headerLayout(), stored);
        configuration->decrementRefCount();
    }

    // Another layout chosen and not written (no writers to ask about, or Abort), then the group's own
    // layout chosen again: the page shows the group's mask again, and OK stores a group whose mask
    // still fits its layout.
    void backToStoredLayoutFromAnother_data()
    {
        // The two ways to leave a chosen layout unwritten are told apart by the number of writers:
        // with 0 the page has nothing to ask, with 2 it asks and the test answers Abort.
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("writers");
        QTest::newRow("periodic-fixed, no writers") << int(HeaderLayoutPeriodicFixed) << 0;
        QTest::newRow("periodic-fixed, Abort") << int(HeaderLayoutPeriodicFixed) << 2;
        QTest::newRow("dynamic, no writers") << int(HeaderLayoutDynamic) << 0;
        QTest::newRow("dynamic, Abort") << int(HeaderLayoutDynamic) << 2;
    }
    void backToStoredLayoutFromAnother()
    {
        QFETCH(int, stored);
        QFETCH(int, writers);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, stored, writers);
        // Periodic-fixed has index 1 and the mask 0x3F, dynamic has index 0 and 0x41. The test
        // works with these two pairs and expects the page to swap between them.
        const bool fixed = stored == HeaderLayoutPeriodicFixed;
        const int mask = fixed ? 0x3F : 0x41;
        kestrova::test::setGroupMessage(group, quint32(mask), 1);
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner, &project);
        ScriptedQuestions questions;
        page->setWriterGroup(configuration, group);
        auto* layouts = child<QComboBox>(page.get(), "comboBox_headerLayoutUri");
        auto* masks = child<QComboBox>(page.get(), "comboBox_uadp_nmcm");
        const int index = fixed ? 1 : 0;
        // Queued only when there are writers. Without them no question comes, and an unused answer
        // would fail the check of pending().
        if (writers > 0) questions.answerMessage(QMessageBox::Abort, QStringLiteral("Update DataSetWriters"));
        // 1 - index is the other one of the two layouts: from 1 it gives 0 and from 0 it gives 1.
        layouts->setCurrentIndex(1 - index);
        QCOMPARE(int(shownMask(page.get(), "comboBox_uadp_nmcm")), fixed ? 0x41 : 0x3F);
        layouts->setCurrentIndex(index);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(int(shownMask(page.get(), "comboBox_uadp_nmcm")), mask);
        QVERIFY(!masks->isEnabled());
        // The detour had given the page a later version for the other layout. Back on the stored
        // layout the field has to show the group's version again, otherwise OK would store a new
        // version without a change of layout.
        const quint32 version = groupMessage(group).groupVersion();
        QCOMPARE(quint32(child<QDoubleSpinBox>(page.get(), "spinBox_uadp_gv")->value()), version);
        // Nothing changed: OK asks nothing (not even to place the writers again) and keeps the group.
        page->sltOk();
        // The Abort of the detour is still the only question. OK has no layout change left to
        // write, so it asks neither about the writers' masks nor about their places.
        QCOMPARE(questions.asked().size(), writers > 0 ? 1 : 0);
        QCOMPARE(group->headerLayout(), stored);
        QCOMPARE(groupMessage(group).groupVersion(), version);
        QCOMPARE(int(groupMessage(group).networkMessageContentMask()), mask);
        configuration->decrementRefCount();
    }

    // A writer with JSON message settings in a group changed to UADP-Dynamic: the UADP writer takes
    // the layout's masks, the JSON writer keeps its message settings and takes the field mask only.
    void layoutChangeWithAJsonWriter()
    {
        // A group can mix message settings of two kinds. The layout change may write UADP masks
        // only into a UADP body, while the field mask belongs to the writer itself and is set for
        // both writers.
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutPeriodicFixed, 2);
        kestrova::test::setGroupMessage(group, 0x3F, 1);
        DataSetWriter* jsonWriter = group->dataSetWriterAt(1);
        // The field mask starts at 32 so that the 0 expected at the end is a visible change on
        // this writer too.
        jsonWriter->setDataSetFieldContentMask(32);
        // The body is replaced directly in the record, past the writer's own setters, to get the
        // state that a file could bring along. The const_cast is needed because entry() gives only
        // a const pointer.
        auto* entry = const_cast<OpcUa_DataSetWriterDataType*>(jsonWriter->entry());
        auto* json = kestrova::test::newBody<OpcUa_JsonDataSetWriterMessageDataType>(
            entry->MessageSettings, OpcUa_JsonDataSetWriterMessageDataType_EncodeableType);
        // 0x1D serves as a mark. If it is still there after the change, the body was neither
        // rewritten nor replaced by a new one.
        json->DataSetMessageContentMask = static_cast<OpcUa_JsonDataSetMessageContentMask>(0x1D);
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner, &project);
        ScriptedQuestions questions;
        page->setWriterGroup(configuration, group);
        // One question covers both writers. The target is dynamic, so no question about placing
        // them follows.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Update DataSetWriters"));
        child<QComboBox>(page.get(), "comboBox_headerLayoutUri")->setCurrentIndex(0);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(group->headerLayout(), int(HeaderLayoutDynamic));
        DataSetWriter* uadpWriter = group->dataSetWriterAt(0);
        // The first writer shows that the change went through: it has the dynamic mask 53, no
        // field mask, and message number and offset 0, as a dynamic group gives its writers no
        // fixed place.
        QCOMPARE(int(writerMessage(uadpWriter).dataSetMessageContentMask()), 53);
        QCOMPARE(int(writerMessage(uadpWriter).dataSetOffset()), 0);
        QCOMPARE(int(writerMessage(uadpWriter).networkMessageNumber()), 0);
        QCOMPARE(int(uadpWriter->dataSetFieldContentMask()), 0);
        // The entry is fetched from the group again and not taken from the pointer used above, as
        // a write may relink the records.
        const OpcUa_DataSetWriterDataType* kept = group->dataSetWriterAt(1)->entry();
        // The type of the body is checked before it is cast. Reading the mask through the JSON
        // type would be meaningless on a body of another type.
        QCOMPARE(PubSubObject::extensionObjectEncodingId(&kept->MessageSettings),
                 OpcUa_JsonDataSetWriterMessageDataType_EncodeableType.BinaryEncodingTypeId);
        QCOMPARE(int(static_cast<OpcUa_JsonDataSetWriterMessageDataType*>(kept->MessageSettings.Body.EncodeableObject.Object)
                         ->DataSetMessageContentMask),
                 0x1D);
        QCOMPARE(int(group->dataSetWriterAt(1)->dataSetFieldContentMask()), 0);
        configuration->decrementRefCount();
    }

    // Two layout changes in a row, each written: the second works on what the first stored.
    void layoutChangedTwice()
    {
        // The group goes from periodic-fixed to dynamic and back on one page without a new load.
        // If the page still worked with the state from its load, the second choice would look like
        // a return to the stored layout, and nothing would be asked or written.
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutPeriodicFixed, 2);
        kestrova::test::setGroupMessage(group, 0x3F, 1);
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner, &project);
        ScriptedQuestions questions;
        page->setWriterGroup(configuration, group);
        auto* layouts = child<QComboBox>(page.get(), "comboBox_headerLayoutUri");
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Update DataSetWriters"));
        layouts->setCurrentIndex(0);
        QCOMPARE(group->headerLayout(), int(HeaderLayoutDynamic));
        QCOMPARE(int(groupMessage(group).networkMessageContentMask()), 0x41);
        // The way back needs two answers, first for the writers' masks and then for their places.
        // Their queue order has to follow the order of the questions.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Update DataSetWriters"));
        questions.answerMessage(QMessageBox::YesToAll, QStringLiteral("Update Fixed Layout Settings?"));
        layouts->setCurrentIndex(1);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(group->headerLayout(), int(HeaderLayoutPeriodicFixed));
        QCOMPARE(int(groupMessage(group).networkMessageContentMask()), 0x3F);
        // Each change was written as it was chosen, so the page holds no open edit, and the mask
        // is locked by the layout now stored.
        QVERIFY(!page->isModified());
        QVERIFY(!child<QComboBox>(page.get(), "comboBox_uadp_nmcm")->isEnabled());
        for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
        {
            // The values are those of a group that was periodic-fixed from the start: masks 36 and
            // 32 and the place worked out by the group. The 53, 0 and 0/0 that the first change
            // stored must not be left over.
            DataSetWriter* writer = group->dataSetWriterAt(i);
            QCOMPARE(int(writerMessage(writer).dataSetMessageContentMask()), 36);
            QCOMPARE(int(writer->dataSetFieldContentMask()), 32);
            OpcUa_UInt16 number = 0;
            OpcUa_UInt16 offset = 0;
            QVERIFY(group->dataSetMessagePosition(writer, number, offset).isGood());
            QCOMPARE(writerMessage(writer).networkMessageNumber(), number);
            QCOMPARE(writerMessage(writer).dataSetOffset(), offset);
        }
        configuration->decrementRefCount();
    }

    // A layout change is written at once only when there are writers to ask about. Without them it
    // stays an edit like any other: the page shows the mask 0x3F and is modified, while the group
    // is still dynamic until OK.
    void layoutChangeWithoutWritersAsksNothing()
    {
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 0);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        page->setWriterGroup(configuration, group);
        ScriptedQuestions questions;
        child<QComboBox>(page.get(), "comboBox_headerLayoutUri")->setCurrentIndex(1);
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(page->isModified());
        QCOMPARE(group->headerLayout(), int(HeaderLayoutDynamic));
        QCOMPARE(int(shownMask(page.get(), "comboBox_uadp_nmcm")), 0x3F);
        configuration->decrementRefCount();
    }

    // A duplicate group name refuses the apply before any writer is touched.
    void duplicateNameStopsWriterUpdate()
    {
        // The layout choice applies the whole page, so an edit made earlier takes part in it. The
        // name typed here is taken by another group of the same connection, and the check for it
        // has to come before the writers are changed.
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Both groups land in one connection, because the second call reuses the first one. Group
        // names are compared within it.
        groupWithWriters(configuration, HeaderLayoutDynamic, 0, "A", 1);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 2, "B", 2);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        page->setWriterGroup(configuration, group);
        child<QLineEdit>(page.get(), "lineEdit_name")->setText(QStringLiteral("A"));
        ScriptedQuestions questions;
        // The user first agrees to the update of the writers and is then told about the name.
        // Agreeing alone must not have changed a writer yet, since there is no step that would
        // take it back.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Update DataSetWriters"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate Writer Group Name"));
        child<QComboBox>(page.get(), "comboBox_headerLayoutUri")->setCurrentIndex(1);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(Qzen::toQString(group->name()), QStringLiteral("B"));
        QCOMPARE(group->headerLayout(), int(HeaderLayoutDynamic));
        // Both writers still have the dynamic masks 53 and 0. With 36 or 32 in either of them the
        // group would be left between two layouts.
        for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
        {
            QCOMPARE(int(writerMessage(group->dataSetWriterAt(i)).dataSetMessageContentMask()), 53);
            QCOMPARE(int(group->dataSetWriterAt(i)->dataSetFieldContentMask()), 0);
        }
        QVERIFY(page->isModified());
        configuration->decrementRefCount();
    }

    // PublisherId text per type on the connection and the reader page: every edit marks the page
    // modified (so leaving it asks and its other edits are not dropped); unacceptable input shows red
    // and is refused at OK with the field named.
    void publisherId_data()
    {
        // type is the text of an item in the type box and text what is typed. stored is the
        // display text expected after OK and is read only for acceptable input, so it is left
        // empty in the refused rows.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::addColumn<QString>("stored");

        // The same nine rows run on both pages, and the prefix keeps their names distinct.
        for (const QString& page : {QStringLiteral("connection"), QStringLiteral("reader")})
        {
            const QByteArray p = page.toLatin1() + ": ";
            // The numeric rows sit on the limits of the types: 255 is the last Byte and 256 one
            // too many, 65536 is one above UInt16. The UInt64 maximum 18446744073709551615 also
            // fails any way through a signed 64-bit number or a double, and the next number has to
            // be refused rather than wrap to 0.
            QTest::newRow(p + "Byte 255") << page << "Byte" << "255" << true << "255";
            QTest::newRow(p + "Byte 256") << page << "Byte" << "256" << false << "";
            QTest::newRow(p + "Byte text") << page << "Byte" << "x1" << false << "";
            QTest::newRow(p + "UInt16 empty") << page << "UInt16" << "" << false << "";
            QTest::newRow(p + "UInt16 65536") << page << "UInt16" << "65536" << false << "";
            QTest::newRow(p + "UInt32 max") << page << "UInt32" << "4294967295" << true << "4294967295";
            QTest::newRow(p + "UInt64 max") << page << "UInt64" << "18446744073709551615" << true
                                            << "18446744073709551615";
            QTest::newRow(p + "UInt64 2^64") << page << "UInt64" << "18446744073709551616" << false << "";
            // An empty text is a valid String id, while the UInt16 row above refuses it: a number
            // needs at least one digit.
            QTest::newRow(p + "String empty") << page << "String" << "" << true << "";
        }
    }
    void publisherId()
    {
        QFETCH(QString, page);
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        QFETCH(QString, stored);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Made before groupWithWriters(), which then reuses this connection. The stored id is so
        // UInt16 9 on the connection and on the reader, and the refused rows can expect the same
        // "9" on both pages.
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 9), Address);
        ReaderGroup* group = connection->addReaderGroup("RG", true, 1472);
        WriterGroup* writers = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetReader* reader = group->addDataSetReader("R", true, publisherIdOf(OpcUaType_UInt16, 9), writers->entry(),
                                                        writers->dataSetWriterAt(0)->entry(), 1000, 0, 0,
                                                        writers->dataSetWriterAt(0)->publishedDataSet()->dataSetMetaData());
        QVERIFY(reader);
        // From here on both pages are handled through their base class. That works because the two
        // use the same object names for the type box and the id field.
        std::unique_ptr<QzenPubSubAbstractPage> widget;
        if (page == QLatin1String("connection"))
        {
            auto connectionPage = newPage<QzenPubSubConnectionPage>(owner);
            connectionPage->setConnection(configuration, connection);
            widget = std::move(connectionPage);
        }
        else
        {
            auto readerPage = newPage<QzenPubSubDataSetReaderPage>(owner);
            readerPage->setDataSetReader(configuration, reader);
            widget = std::move(readerPage);
        }
        // Reads the id from the element and not from the page. It is a lambda because the value is
        // needed again after OK.
        auto stored_ = [&] { return page == QLatin1String("connection") ? connection->publisherId() : reader->publisherId(); };
        QVERIFY(!widget->isModified());
        auto* combo = child<QComboBox>(widget.get(), "comboBox_publisherId");
        auto* edit = child<QLineEdit>(widget.get(), "lineEdit_publisherId");
        // The UInt16 rows do not change the type, as the pages start on UInt16. The check that a
        // new type empties the field is therefore skipped for them.
        const int before = combo->currentIndex();
        combo->setCurrentIndex(combo->findText(type));
        // A new type empties the field.
        if (combo->currentIndex() != before) QVERIFY(edit->text().isEmpty());
        // The "1" in between makes the next line a change in each row. After a new type the field
        // is already empty, and setting an empty text on it would send no signal.
        edit->setText(QStringLiteral("1"));
        edit->setText(text);
        QVERIFY(widget->isModified());
        // The comparison works both ways: red for input the type cannot hold, and any other colour
        // for acceptable input.
        QCOMPARE(edit->palette().color(QPalette::Text) == QColor(Qt::red), !acceptable);

        ScriptedQuestions questions;
        if (!acceptable) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Publisher ID"));
        QSignalSpy applied(widget.get(), &QzenPubSubAbstractPage::modified);
        widget->sltOk();
        QCOMPARE(questions.pending(), 0);
        // A refused OK must not send modified(), or listeners would take the element for changed.
        QCOMPARE(applied.count(), acceptable ? 1 : 0);
        if (acceptable)
        {
            // The data of the type item is the built-in type id, so the type is checked along with
            // the value. A UInt32 stored as UInt64 would show the same text.
            QCOMPARE(int(stored_().builtInTypeId()), combo->currentData().toInt());
            QCOMPARE(Qzen::toQString(stored_().displayText()), stored);
        }
        else
        {
            // Refused: the stored id is untouched and the input stays on the page.
            QCOMPARE(int(stored_().builtInTypeId()), int(OpcUaType_UInt16));
            QCOMPARE(Qzen::toQString(stored_().displayText()), QStringLiteral("9"));
            // The refused text stays as typed, and the page stays modified, so the user can
            // correct it and leaving the page still asks.
            QCOMPARE(edit->text(), text);
            QVERIFY(widget->isModified());
            QCOMPARE(questions.asked().first().text,
                     QStringLiteral("The Publisher ID '%1' is not a valid %2 value. Please enter another one.").arg(text, type));
        }
        configuration->decrementRefCount();
    }

    // Duplicate ids and names per scope; elements in the removed state count as free.
    void duplicates_data()
    {
        // change is a small command that the test splits at its blanks: the kind of element, for
        // some kinds the word "name", and the new value. refusal is the title of the expected
        // message, and an empty one means that OK goes through.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("refusal");

        // Group G has id 1 and G2 in the same connection id 2. The 5 of the next row is used in
        // the connection "Other" only, which shows that WriterGroupIds are compared within one
        // connection.
        QTest::newRow("WriterGroupId of another group") << "wgid 2" << "Duplicate Writer Group ID";
        QTest::newRow("WriterGroupId of another connection") << "wgid 5" << "";
        // Here both groups have id 1 already and the page leaves it alone. An id that was not
        // edited is not checked, so such a file can still be edited in its other fields.
        QTest::newRow("own WriterGroupId beside a duplicate") << "wgid keep" << "";
        // 21 is the writer of G2, which is another group but the same connection, and is refused.
        // 51 belongs to a writer of another connection and is free.
        QTest::newRow("DataSetWriterId in another group") << "dswid 21" << "Duplicate DataSet Writer ID";
        QTest::newRow("DataSetWriterId in another connection") << "dswid 51" << "";
        QTest::newRow("writer group name") << "wg name G2" << "Duplicate Writer Group Name";
        QTest::newRow("name of a removed writer group") << "wg name Gone" << "";
        QTest::newRow("writer name") << "dsw name WG2" << "Duplicate DataSet Writer Name";
        QTest::newRow("name of a removed writer") << "dsw name WG3" << "";
        QTest::newRow("connection name") << "connection name Other" << "Duplicate Connection Name";
        QTest::newRow("name of a removed connection") << "connection name Old" << "";
        QTest::newRow("reader group name") << "rg name RG2" << "Duplicate Reader Group Name";
        QTest::newRow("reader name") << "dsr name R2" << "Duplicate DataSet Reader Name";
        QTest::newRow("name of a removed reader") << "dsr name R3" << "";
        // Refused before anything of the writer is stored.
        QTest::newRow("published data set name") << "pds DSG2" << "Duplicate PublishedDataSet Name";
        QTest::newRow("name of a removed data set") << "pds DSG3" << "";
    }
    void duplicates()
    {
        QFETCH(QString, change);
        QFETCH(QString, refusal);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Three groups in one connection: G with the writers WG1 to WG3 (11 to 13), G2 with WG21
        // (21), and Gone, which is removed below so that its name becomes free.
        WriterGroup* g1 = groupWithWriters(configuration, HeaderLayoutDynamic, 3, "G", 1);
        WriterGroup* g2 = groupWithWriters(configuration, HeaderLayoutDynamic, 1, "G2", 2);
        WriterGroup* gone = groupWithWriters(configuration, HeaderLayoutDynamic, 0, "Gone", 3);
        PubSubConnection* connection = g1->connection();
        // A second connection with a group of WriterGroupId 5 and a writer of id 51; a third one removed.
        PubSubConnection* other = addUdpConnection(*configuration, "Other", publisherIdOf(OpcUaType_UInt16, 2), Address);
        WriterGroup* otherGroup = other->addWriterGroup("O", true, 5, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        // The writer shares DSG1 with the first group. Only its id 51 matters here, as the one
        // used in another connection.
        otherGroup->createDataSetWriter("OW", true, 51, configuration->dataSetAt(0));
        PubSubConnection* old = addUdpConnection(*configuration, "Old", publisherIdOf(OpcUaType_UInt16, 3), Address);
        ReaderGroup* readers = connection->addReaderGroup("RG", true, 1472);
        connection->addReaderGroup("RG2", true, 1472);
        DataSetWriter* source = g1->dataSetWriterAt(0);
        QList<DataSetReader*> list;
        for (const char* name : {"R1", "R2", "R3"})
            list << readers->addDataSetReader(name, true, publisherIdOf(OpcUaType_UInt16, 1), g1->entry(), source->entry(),
                                              1000, 0, 0, source->publishedDataSet()->dataSetMetaData());
        // Elements removed but not yet saved away.
        QVERIFY(readers->removeDataSetReader(list.at(2)).isGood());
        // The third writer goes first and its data set DSG3 after it, so no writer refers to the
        // data set when it is removed.
        QVERIFY(g1->removeDataSetWriter(g1->dataSetWriterAt(2)).isGood());
        QVERIFY(connection->removeWriterGroup(gone).isGood());
        QVERIFY(configuration->removeConnection(old).isGood());

        // The data set of the removed writer goes too.
        QVERIFY(configuration->removeDataSet(configuration->findDataSet("DSG3")).isGood());
        int editorApplies = 0;
        // "wg name G2" gives the kind "wg" and the value at 2, while "wgid 2" and "pds DSG2" have
        // their value at 1. The branches below read the index that fits their kind.
        const QStringList words = change.split(QLatin1Char(' '));
        const QString kind = words.at(0);
        std::unique_ptr<QzenPubSubAbstractPage> page;
        if (kind == QLatin1String("wgid") || kind == QLatin1String("wg"))
        {
            auto wg = newPage<QzenPubSubWriterGroupPage>(owner);
            // The clash is made before the load, so the page loads id 1 as the stored one and has
            // no edit of it.
            if (words.at(1) == QLatin1String("keep")) g2->setWriterGroupId(1); // both groups now have id 1
            wg->setWriterGroup(configuration, g1);
            if (kind == QLatin1String("wgid"))
            {
                if (words.at(1) != QLatin1String("keep")) child<QSpinBox>(wg.get(), "spinBox_id")->setValue(words.at(1).toInt());
            }
            else
                child<QLineEdit>(wg.get(), "lineEdit_name")->setText(words.at(2));
            page = std::move(wg);
        }
        else if (kind == QLatin1String("dswid") || kind == QLatin1String("dsw") || kind == QLatin1String("pds"))
        {
            auto dsw = newPage<QzenPubSubDataSetWriterPage>(owner);
            // The editor is set before the writer is loaded, because the load fills the name of
            // the data set into it. The next check but one proves that it arrived.
            dsw->setDataSetEditor(new NameOnlyEditor(&editorApplies));
            dsw->setDataSetWriter(configuration, source);
            QCOMPARE(child<QLineEdit>(dsw.get(), "datasetWidget")->text(), QStringLiteral("DSG1"));
            // The three kinds edit the same page but different fields: the writer's id, its name,
            // or the name of its data set in the editor's field.
            if (kind == QLatin1String("dswid"))
                child<QSpinBox>(dsw.get(), "spinBox_dswId")->setValue(words.at(1).toInt());
            else if (kind == QLatin1String("dsw"))
                child<QLineEdit>(dsw.get(), "lineEdit_name")->setText(words.at(2));
            else
                child<QLineEdit>(dsw.get(), "datasetWidget")->setText(words.at(1));
            page = std::move(dsw);
        }
        else if (kind == QLatin1String("connection"))
        {
            auto cp = newPage<QzenPubSubConnectionPage>(owner);
            cp->setConnection(configuration, connection);
            child<QLineEdit>(cp.get(), "lineEdit_name")->setText(words.at(2));
            page = std::move(cp);
        }
        else if (kind == QLatin1String("rg"))
        {
            auto rp = newPage<QzenPubSubReaderGroupPage>(owner);
            rp->setReaderGroup(configuration, readers);
            child<QLineEdit>(rp.get(), "lineEdit_name")->setText(words.at(2));
            page = std::move(rp);
        }
        else
        {
            auto rp = newPage<QzenPubSubDataSetReaderPage>(owner);
            rp->setDataSetReader(configuration, list.at(0));
            child<QLineEdit>(rp.get(), "lineEdit_name")->setText(words.at(2));
            page = std::move(rp);
        }

        ScriptedQuestions questions;
        if (!refusal.isEmpty()) questions.answerMessage(QMessageBox::Ok, refusal);
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltOk();
        QCOMPARE(questions.pending(), 0);
        // Exactly one message for a refusal. A second one would mean that the apply went on after
        // the first clash.
        QCOMPARE(questions.asked().size(), refusal.isEmpty() ? 0 : 1);
        QCOMPARE(applied.count(), refusal.isEmpty() ? 1 : 0);
        if (!refusal.isEmpty())
        {
            // Nothing was written: the element keeps its name and ids.
            QCOMPARE(g1->writerGroupId(), OpcUa_UInt16(1));
            QCOMPARE(Qzen::toQString(g1->name()), QStringLiteral("G"));
            QCOMPARE(source->dataSetWriterId(), OpcUa_UInt16(11));
            QCOMPARE(Qzen::toQString(source->name()), QStringLiteral("WG1"));
            QCOMPARE(Qzen::toQString(connection->name()), QStringLiteral("C"));
            QCOMPARE(Qzen::toQString(readers->name()), QStringLiteral("RG"));
            QCOMPARE(Qzen::toQString(list.at(0)->name()), QStringLiteral("R1"));
            QCOMPARE(Qzen::toQString(source->publishedDataSet()->name()), QStringLiteral("DSG1"));
            // The data set is written through the editor. A count of 0 proves that the refusal
            // came before that step, also where it was the data set's own name that clashed.
            QCOMPARE(editorApplies, 0);
            QVERIFY(page->isModified());
        }
        configuration->decrementRefCount();
    }

    // A file may hold two elements of one name: the later one keeps its name through an apply (only a
    // new name is checked), and taking the name of the earlier one is still refused.
    void unchangedNameBesideNamesake_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("refusal");
        // kinds and refusals are read with one index, so both lists have to keep the same order.
        const QStringList kinds = {QStringLiteral("connection"), QStringLiteral("wg"), QStringLiteral("rg"),
                                   QStringLiteral("dsw"), QStringLiteral("dsr"), QStringLiteral("pds")};
        const QStringList refusals = {QStringLiteral("Duplicate Connection Name"), QStringLiteral("Duplicate Writer Group Name"),
                                      QStringLiteral("Duplicate Reader Group Name"), QStringLiteral("Duplicate DataSet Writer Name"),
                                      QStringLiteral("Duplicate DataSet Reader Name"),
                                      QStringLiteral("Duplicate PublishedDataSet Name")};
        // Three rows for each of the six kinds: the shared name kept, a free name typed, and the
        // name of the third element typed. An empty typed means that the field is left alone.
        for (int i = 0; i < kinds.size(); ++i)
        {
            const QByteArray kind = kinds.at(i).toLatin1();
            QTest::newRow(kind + ", kept") << kinds.at(i) << QString() << QString();
            QTest::newRow(kind + ", another name") << kinds.at(i) << QStringLiteral("Fresh") << QString();
            QTest::newRow(kind + ", a taken name") << kinds.at(i) << QStringLiteral("Taken") << refusals.at(i);
        }
    }
    void unchangedNameBesideNamesake()
    {
        QFETCH(QString, kind);
        QFETCH(QString, typed);
        QFETCH(QString, refusal);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Two of each element; the second gets the first one's name as a file can hold it, a third
        // element holds the name "Taken".
        WriterGroup* g1 = groupWithWriters(configuration, HeaderLayoutDynamic, 3, "G", 1);
        // The second group has no writers, so it adds no data sets. The data sets at 0 to 2 are
        // then those of G, which the renaming below counts on.
        WriterGroup* g2 = groupWithWriters(configuration, HeaderLayoutDynamic, 0, "G2", 2);
        groupWithWriters(configuration, HeaderLayoutDynamic, 0, "Taken", 3);
        PubSubConnection* c1 = g1->connection();
        PubSubConnection* c2 = addUdpConnection(*configuration, "C2", publisherIdOf(OpcUaType_UInt16, 2), Address);
        addUdpConnection(*configuration, "Taken", publisherIdOf(OpcUaType_UInt16, 3), Address);
        ReaderGroup* rg1 = c1->addReaderGroup("RG", true, 1472);
        ReaderGroup* rg2 = c1->addReaderGroup("RG2", true, 1472);
        c1->addReaderGroup("Taken", true, 1472);
        DataSetWriter* source = g1->dataSetWriterAt(0);
        QList<DataSetReader*> readers;
        for (const char* name : {"R1", "R2", "Taken"})
            readers << rg1->addDataSetReader(name, true, publisherIdOf(OpcUaType_UInt16, 1), g1->entry(), source->entry(),
                                             1000, 0, 0, source->publishedDataSet()->dataSetMetaData());
        DataSetWriter* w2 = g1->dataSetWriterAt(1);
        // The elements are renamed behind the pages, which would refuse a taken name. The third
        // writer and the third data set become the ones that hold "Taken".
        g1->dataSetWriterAt(2)->setName("Taken");
        configuration->dataSetAt(2)->setName("Taken");
        // In each pair the later element takes the name of the earlier one. A lookup by name finds
        // the earlier one first, so a page that checked the unchanged name would take its own
        // element for a duplicate of it.
        c2->setName(c1->name());
        g2->setName(g1->name());
        rg2->setName(rg1->name());
        w2->setName(source->name());
        readers.at(1)->setName(readers.at(0)->name());
        w2->publishedDataSet()->setName(source->publishedDataSet()->name());

        int editorApplies = 0;
        std::unique_ptr<QzenPubSubAbstractPage> page;
        QLineEdit* name = nullptr;
        // Reads the name back from the element that the chosen page edits. The lambdas capture
        // plain pointers by value, so they stay usable after the block that made them.
        std::function<QString()> stored;
        if (kind == QLatin1String("connection"))
        {
            auto p = newPage<QzenPubSubConnectionPage>(owner);
            p->setConnection(configuration, c2);
            stored = [c2] { return Qzen::toQString(c2->name()); };
            page = std::move(p);
        }
        else if (kind == QLatin1String("wg"))
        {
            auto p = newPage<QzenPubSubWriterGroupPage>(owner);
            p->setWriterGroup(configuration, g2);
            stored = [g2] { return Qzen::toQString(g2->name()); };
            page = std::move(p);
        }
        else if (kind == QLatin1String("rg"))
        {
            auto p = newPage<QzenPubSubReaderGroupPage>(owner);
            p->setReaderGroup(configuration, rg2);
            stored = [rg2] { return Qzen::toQString(rg2->name()); };
            page = std::move(p);
        }
        else if (kind == QLatin1String("dsr"))
        {
            auto p = newPage<QzenPubSubDataSetReaderPage>(owner);
            p->setDataSetReader(configuration, readers.at(1));
            DataSetReader* reader = readers.at(1);
            stored = [reader] { return Qzen::toQString(reader->name()); };
            page = std::move(p);
        }
        else
        {
            // Two kinds share the writer page. "pds" takes the editor's field and the data set's
            // name, "dsw" falls back to the page's own name field further down.
            auto p = newPage<QzenPubSubDataSetWriterPage>(owner);
            p->setDataSetEditor(new NameOnlyEditor(&editorApplies));
            p->setDataSetWriter(configuration, w2);
            if (kind == QLatin1String("pds"))
            {
                name = child<QLineEdit>(p.get(), "datasetWidget");
                stored = [w2] { return Qzen::toQString(w2->publishedDataSet()->name()); };
            }
            else
                stored = [w2] { return Qzen::toQString(w2->name()); };
            page = std::move(p);
        }
        if (name == nullptr) name = child<QLineEdit>(page.get(), "lineEdit_name");
        const QString before = stored();
        // Confirms that field and lambda look at the same element before anything is typed.
        QCOMPARE(name->text(), before);
        if (!typed.isEmpty()) name->setText(typed);

        ScriptedQuestions questions;
        if (!refusal.isEmpty()) questions.answerMessage(QMessageBox::Ok, refusal);
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), refusal.isEmpty() ? 0 : 1);
        QCOMPARE(applied.count(), refusal.isEmpty() ? 1 : 0);
        // The name changes only in the rows with a free name. A kept name and a refused one both
        // leave what was there.
        QCOMPARE(stored(), refusal.isEmpty() && !typed.isEmpty() ? typed : before);
        configuration->decrementRefCount();
    }

    // A number the field cannot show (out of its range, more decimals) is told in the field's tool
    // tip beside its own text, and kept by OK; the next element's load gives the own tip back.
    void heldNumberTold_data()
    {
        // stored is a double so that one column can carry both whole numbers and fractions. told
        // is the same number as the tool tip has to write it.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("stored");
        QTest::addColumn<QString>("told");
        QTest::newRow("reader group size") << "rg" << "spinBox_maxSize" << 2000000.0 << "2000000";
        // 4000000000 and the 3000000000 further down fit an unsigned 32-bit number but not the int
        // that a QSpinBox works with, whose largest value is 2147483647. Such a field cannot show
        // them whatever range it is given.
        QTest::newRow("writer group size") << "wg" << "spinBox_maxSize" << 4000000000.0 << "4000000000";
        QTest::newRow("writer group id 0") << "wg" << "spinBox_id" << 0.0 << "0";
        // 0.125 and 1000.0625 are sums of powers of two, so a double holds them exactly. A value
        // that comes back different was rounded by the page and not by the number format.
        QTest::newRow("publishing interval") << "wg" << "doubleSpinBox_publishingInterval" << 0.125 << "0.125";
        QTest::newRow("writer key frame count") << "dsw" << "spinBox_keyFrameCount" << 3000000000.0 << "3000000000";
        QTest::newRow("reader receive timeout") << "dsr" << "doubleSpinBox_messageReceiveTimeout" << 1000.0625 << "1000.0625";
    }
    void heldNumberTold()
    {
        QFETCH(QString, page);
        QFETCH(QString, field);
        QFETCH(double, stored);
        QFETCH(QString, told);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 2);
        // The plain group, like the second reader group and the second reader below, holds
        // ordinary numbers. It is loaded before and after the other element to see the field's own
        // tool tip.
        WriterGroup* plainGroup = groupWithWriters(configuration, HeaderLayoutDynamic, 0, "G2", 2);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        ReaderGroup* readers = group->connection()->addReaderGroup("RG", true, 1472);
        ReaderGroup* plainReaders = group->connection()->addReaderGroup("RG2", true, 1472);
        QList<DataSetReader*> dataSetReaders;
        for (const char* name : {"R1", "R2"})
            dataSetReaders << readers->addDataSetReader(name, true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(),
                                                        writer->entry(), 1000, 0, 0,
                                                        writer->publishedDataSet()->dataSetMetaData());
        std::unique_ptr<QzenPubSubAbstractPage> p;
        // value reads the number under test from the element and load puts one of the two elements
        // on the page. With these two the checks after the branches are the same for the four
        // pages.
        std::function<double()> value;
        std::function<void(bool)> load; // the element with the held number, or a plain one
        if (page == QLatin1String("rg"))
        {
            readers->setMaxNetworkMessageSize(OpcUa_UInt32(stored));
            auto rg = newPage<QzenPubSubReaderGroupPage>(owner);
            // The lambda needs the page after the unique_ptr has moved into p. The move leaves the
            // page where it is, so the raw pointer stays valid as long as p lives.
            auto* raw = rg.get();
            load = [=](bool held) { raw->setReaderGroup(configuration, held ? readers : plainReaders); };
            value = [=] { return double(readers->maxNetworkMessageSize()); };
            p = std::move(rg);
        }
        else if (page == QLatin1String("wg"))
        {
            // Only the field under test gets its odd value. The others stay ordinary, so no other
            // message can come up at OK.
            if (field == QLatin1String("spinBox_maxSize")) group->setMaxNetworkMessageSize(OpcUa_UInt32(stored));
            if (field == QLatin1String("spinBox_id")) group->setWriterGroupId(OpcUa_UInt16(stored));
            if (field == QLatin1String("doubleSpinBox_publishingInterval")) group->setPublishingInterval(stored);
            auto wg = newPage<QzenPubSubWriterGroupPage>(owner);
            auto* raw = wg.get();
            load = [=](bool held) { raw->setWriterGroup(configuration, held ? group : plainGroup); };
            value = [=] {
                return field == QLatin1String("spinBox_maxSize") ? double(group->maxNetworkMessageSize())
                    : field == QLatin1String("spinBox_id")       ? double(group->writerGroupId())
                                                                 : group->publishingInterval();
            };
            p = std::move(wg);
        }
        else if (page == QLatin1String("dsw"))
        {
            writer->setKeyFrameCount(OpcUa_UInt32(stored));
            auto dsw = newPage<QzenPubSubDataSetWriterPage>(owner);
            auto* raw = dsw.get();
            load = [=](bool held) { raw->setDataSetWriter(configuration, held ? writer : group->dataSetWriterAt(1)); };
            value = [=] { return double(writer->keyFrameCount()); };
            p = std::move(dsw);
        }
        else
        {
            dataSetReaders.at(0)->setMessageReceiveTimeout(stored);
            auto dsr = newPage<QzenPubSubDataSetReaderPage>(owner);
            auto* raw = dsr.get();
            DataSetReader* held = dataSetReaders.at(0);
            DataSetReader* plain = dataSetReaders.at(1);
            load = [=](bool h) { raw->setDataSetReader(configuration, h ? held : plain); };
            value = [=] { return held->messageReceiveTimeout(); };
            p = std::move(dsr);
        }
        auto* spinBox = child<QAbstractSpinBox>(p.get(), field.toLatin1().constData());
        // The plain element is loaded first, which gives the tool tip without an addition for the
        // comparison.
        load(false);
        const QString own = spinBox->toolTip();
        load(true);
        const QString tip = spinBox->toolTip();
        QVERIFY2(tip.contains(QStringLiteral("The stored value is %1;").arg(told)), qPrintable(tip));
        // The stored value is added after the field's own text, which must not be lost.
        QVERIFY2(tip.startsWith(own), qPrintable(tip));
        ScriptedQuestions questions;
        // 0.125 ms lies below the 1 ms from which an interval is accepted without a word, so OK
        // warns here. It is a warning only, and the apply goes on.
        if (field == QLatin1String("doubleSpinBox_publishingInterval"))
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Publishing Interval potentially invalid"));
        p->sltOk();
        QCOMPARE(questions.pending(), 0);
        // The field could show only another number, yet OK without an edit has to keep the stored
        // one to the last digit.
        QCOMPARE(value(), stored);
        load(false);
        QCOMPARE(spinBox->toolTip(), own);
        configuration->decrementRefCount();
    }

    // The transport settings of the connection page go only into a body of the transport's own type;
    // a body of another type (or undecoded) stays as it was, and no body is made for empty fields.
    void connectionTransportSettings_data()
    {
        // body is the kind of transport settings before the load and after the kind expected once
        // OK is done. first and second are typed into the two fields of the transport: address and
        // interface for UDP, the two URIs for MQTT.
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("after");

        const int udp = TransportUdpUadp;
        const int mqtt = TransportMqttUadp;
        // Only a body of the transport's own kind takes the typed values. In the rows with a body
        // of another kind the marks "keep" have to be found again.
        QTest::newRow("udp, own body") << udp << "datagram" << "opc.udp://224.0.0.5:4840" << "lo" << "datagram";
        QTest::newRow("udp, broker body") << udp << "broker" << "opc.udp://224.0.0.5:4840" << "lo" << "broker";
        QTest::newRow("udp, foreign discovery body") << udp << "datagram/foreign" << "opc.udp://224.0.0.5:4840" << "lo"
                                                     << "datagram/foreign";
        // The two rows without a body differ only in the typed address. Empty fields must not
        // create a body, while one filled field is enough to create it.
        QTest::newRow("udp, no body, nothing entered") << udp << "none" << "" << "" << "none";
        QTest::newRow("udp, no body, address entered") << udp << "none" << "opc.udp://224.0.0.5:4840" << "" << "datagram";
        QTest::newRow("mqtt, own body") << mqtt << "broker" << "urn:res" << "urn:auth" << "broker";
        QTest::newRow("mqtt, datagram body") << mqtt << "datagram" << "urn:res" << "urn:auth" << "datagram";
    }
    void connectionTransportSettings()
    {
        QFETCH(int, transport);
        QFETCH(QString, body);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, after);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Made directly and not through addUdpConnection(), as the transport comes from the table.
        PubSubConnection* connection = configuration->addConnection(transport);
        connection->setName("C");
        connection->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        OpcUa_ExtensionObject& settings = kestrova::test::record(connection)->TransportSettings;
        if (body.startsWith(QLatin1String("datagram")))
        {
            // Gives the datagram body recognisable values, so a kept body can be told from one
            // written anew.
            kestrova::test::setDiscovery(connection, "opc.udp://keep", "keep");
            if (body.endsWith(QLatin1String("foreign")))
            {
                // For the foreign row the body of the outer settings stays a datagram, but the
                // discovery address inside it is replaced by a body that holds no address at all.
                // The page must notice this one level deeper.
                auto* datagram = static_cast<OpcUa_DatagramConnectionTransportDataType*>(settings.Body.EncodeableObject.Object);
                auto* foreign = kestrova::test::newBody<OpcUa_BrokerConnectionTransportDataType>(
                    datagram->DiscoveryAddress, OpcUa_BrokerConnectionTransportDataType_EncodeableType);
                kestrova::test::setString(foreign->ResourceUri, "urn:keep");
            }
        }
        else if (body == QLatin1String("broker"))
        {
            auto* broker = kestrova::test::newBody<OpcUa_BrokerConnectionTransportDataType>(
                settings, OpcUa_BrokerConnectionTransportDataType_EncodeableType);
            kestrova::test::setString(broker->ResourceUri, "urn:keep");
        }
        else
        {
            // Clearing releases the body that addConnection() may have made and leaves the
            // encoding at none, which is the state expected again if nothing is typed.
            OpcUa_ExtensionObject_Clear(&settings);
        }
        const QByteArray before = kestrova::test::blobOf(*configuration);
        auto page = newPage<QzenPubSubConnectionPage>(owner);
        page->setConnection(configuration, connection);
        // The transport decides which fields are edited and not the body. This lets the test type
        // into fields whose values have no place in the body that is there.
        const bool datagramFields = transport == TransportUdpUadp;
        auto* firstEdit = child<QLineEdit>(page.get(), datagramFields ? "lineEdit_discoveryAddress" : "lineEdit_resourceUri");
        auto* secondEdit = child<QLineEdit>(page.get(), datagramFields ? "lineEdit_discoveryInterface" : "lineEdit_authProfileUri");
        firstEdit->setText(first);
        secondEdit->setText(second);
        // OK is called without a check for questions: settings that have no fitting body are left
        // alone and not refused.
        page->sltOk();

        // Saving relinks the records: the connection's record is looked up again.
        OpcUa_ExtensionObject& now = kestrova::test::record(connection)->TransportSettings;
        const OpcUa_UInt32 encoding = PubSubObject::extensionObjectEncodingId(&now);
        if (after == QLatin1String("none"))
        {
            QCOMPARE(now.Encoding, OpcUa_ExtensionObjectEncoding_None);
            // Compares the whole configuration as bytes, so not even an empty body or another
            // encoding could slip in.
            QCOMPARE(kestrova::test::blobOf(*configuration), before);
        }
        else if (after == QLatin1String("broker"))
        {
            QCOMPARE(encoding, OpcUa_UInt32(EncodingBrokerConnectionTransport));
            auto* broker = static_cast<OpcUa_BrokerConnectionTransportDataType*>(now.Body.EncodeableObject.Object);
            // For MQTT the typed URI replaces the mark "urn:keep". On a UDP connection the mark
            // has to survive, since its fields do not belong to a broker body.
            QCOMPARE(Qzen::toQString(broker->ResourceUri), transport == TransportMqttUadp ? first : QStringLiteral("urn:keep"));
            if (transport == TransportMqttUadp) QCOMPARE(Qzen::toQString(broker->AuthenticationProfileUri), second);
        }
        else
        {
            QCOMPARE(encoding, OpcUa_UInt32(EncodingDatagramConnectionTransport));
            auto* datagram = static_cast<OpcUa_DatagramConnectionTransportDataType*>(now.Body.EncodeableObject.Object);
            if (after.endsWith(QLatin1String("foreign")))
            {
                auto* foreign = static_cast<OpcUa_BrokerConnectionTransportDataType*>(
                    datagram->DiscoveryAddress.Body.EncodeableObject.Object);
                // The encoding of the inner body shows that the discovery address was not turned
                // into an address of the usual kind.
                QCOMPARE(PubSubObject::extensionObjectEncodingId(&datagram->DiscoveryAddress),
                         OpcUa_UInt32(EncodingBrokerConnectionTransport));
                QCOMPARE(Qzen::toQString(foreign->ResourceUri), QStringLiteral("urn:keep"));
            }
            else
            {
                // On UDP the typed values are expected, also an empty interface in the row that
                // entered only the address. On MQTT the datagram body keeps both marks.
                const bool own = transport == TransportUdpUadp;
                QCOMPARE(Qzen::toQString(connection->discoveryAddressUrl()), own ? first : QStringLiteral("opc.udp://keep"));
                QCOMPARE(Qzen::toQString(connection->discoveryNetworkInterface()), own ? second : QStringLiteral("keep"));
            }
        }
        configuration->decrementRefCount();
    }

    // The type's defaults entered on the connection page are stored: Enabled off, PublisherId 0,
    // an empty address and interface; Cancel before OK keeps what was stored.
    void connectionDefaultsStored()
    {
        // Defaults are easily lost if a page takes an empty or zero field for "not set". Each of
        // them therefore replaces a value that differs from it.
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 9), Address);
        // Gives the interface a value, so that clearing the field is a change that can be checked.
        connection->setNetworkInterface("eth0");
        auto page = newPage<QzenPubSubConnectionPage>(owner);
        // Without a loaded connection OK and Cancel do nothing.
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        // Called in two states: before a first load and after a load of a null connection. Both
        // have to pass without a crash and without a modified().
        page->sltOk();
        page->sltCancel();
        page->setConnection(configuration, nullptr);
        page->sltOk();
        QCOMPARE(applied.count(), 0);
        page->setConnection(configuration, connection);
        auto* combo = child<QComboBox>(page.get(), "comboBox_publisherId");
        auto* id = child<QLineEdit>(page.get(), "lineEdit_publisherId");
        // Used twice, once to be cancelled and once to be applied. The type is set before the id,
        // because a new type empties the id field.
        const auto enterDefaults = [&] {
            child<QCheckBox>(page.get(), "checkBox_enabled")->setChecked(false);
            combo->setCurrentIndex(combo->findText(QStringLiteral("Byte")));
            id->setText(QStringLiteral("0"));
            child<QLineEdit>(page.get(), "lineEdit_address")->clear();
            child<QLineEdit>(page.get(), "lineEdit_addressInterface")->clear();
        };
        const QByteArray before = kestrova::test::blobOf(*configuration);
        enterDefaults();
        QVERIFY(page->isModified());
        page->sltCancel();
        QVERIFY(!page->isModified());
        // Cancel puts the stored values back on the page and leaves the configuration byte for
        // byte as it was. The id "9" shows that the type was restored first and did not empty the
        // field afterwards.
        QCOMPARE(kestrova::test::blobOf(*configuration), before);
        QCOMPARE(id->text(), QStringLiteral("9"));

        ScriptedQuestions questions;
        enterDefaults();
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!connection->isEnabled());
        QCOMPARE(int(connection->publisherId().builtInTypeId()), int(OpcUaType_Byte));
        QCOMPARE(Qzen::toQString(connection->publisherId().displayText()), QStringLiteral("0"));
        QCOMPARE(Qzen::toQString(connection->addressUrl()), QString());
        QCOMPARE(Qzen::toQString(connection->networkInterface()), QString());
        QVERIFY(!page->isModified());
        // The spy has watched since before the first sltOk(), so the single apply also shows that
        // the empty calls and the Cancel sent nothing.
        QCOMPARE(applied.count(), 1);
        configuration->decrementRefCount();
    }

    // Expert mode and the broker rows: hidden after a load with expert mode off; switching it on shows
    // the broker settings and hides the address interface; switching it off hides the settings again.
    void connectionBrokerRows()
    {
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = configuration->addConnection(TransportMqttUadp);
        connection->setName("M");
        connection->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        // Expert mode is off during this first load, unlike in most of this file's pages made with
        // newPage()'s default.
        auto page = newPage<QzenPubSubConnectionPage>(owner, nullptr, false);
        page->show();
        page->setConnection(configuration, connection);
        auto* broker = child<QGroupBox>(page.get(), "groupBox_broker");
        auto* datagram = child<QGroupBox>(page.get(), "groupBox_datagram");
        auto* addressInterface = child<QLineEdit>(page.get(), "lineEdit_addressInterface");
        // isHidden() tells whether the widget itself was hidden, whatever its parents do.
        // isVisible() would also be false if only a parent were hidden.
        QVERIFY(broker->isHidden() && datagram->isHidden() && addressInterface->isHidden());
        // The transport is shown but cannot be changed here, in the first load with expert mode
        // off.
        QVERIFY(!child<QComboBox>(page.get(), "comboBox_transportFacet")->isEnabled());
        QCOMPARE(child<QComboBox>(page.get(), "comboBox_transportFacet")->currentText(), QStringLiteral("MQTT / UADP"));
        page->setExpertMode(true);
        // Switching the mode does not do quite the same as a load in that mode. The broker box
        // appears at once, but the address interface stays hidden.
        QVERIFY(!broker->isHidden() && datagram->isHidden() && addressInterface->isHidden());
        page->setExpertMode(false);
        QVERIFY(broker->isHidden() && addressInterface->isHidden());
        page->setExpertMode(true);
        // Loaded again with expert mode already on, the page shows the address interface as well.
        // This is the one place where the two ways differ.
        page->setConnection(configuration, connection);
        QVERIFY(!broker->isHidden() && !addressInterface->isHidden());
        QVERIFY(child<QLineEdit>(page.get(), "lineEdit_address")->toolTip().contains(QStringLiteral("mqtts://")));
        configuration->decrementRefCount();
    }

    // A writer group whose message settings are a JSON body (a file may have one on any transport): the
    // page shows no UADP settings that it could not write and asks nothing about them; OK, with or
    // without edits, keeps the body and its mask, also through the configuration's file form.
    void jsonMessageSettingsKept_data()
    {
        // An empty name stands for a look: load and OK without an edit. The dynamic row adds a
        // layout that has rules for UADP masks, which must not be questioned on a JSON body.
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("layout");
        QTest::addColumn<QString>("name");
        QTest::newRow("udp, a look") << int(TransportUdpUadp) << int(HeaderLayoutOther) << QString();
        QTest::newRow("udp, renamed") << int(TransportUdpUadp) << int(HeaderLayoutOther) << QStringLiteral("Renamed");
        QTest::newRow("mqtt, renamed") << int(TransportMqttUadp) << int(HeaderLayoutOther) << QStringLiteral("Renamed");
        QTest::newRow("udp dynamic, a look") << int(TransportUdpUadp) << int(HeaderLayoutDynamic) << QString();
    }
    void jsonMessageSettingsKept()
    {
        QFETCH(int, transport);
        QFETCH(int, layout);
        QFETCH(QString, name);
        TestOwner owner;
        PubSubConfigurationData* stored = newConfiguration(owner);
        PubSubConnection* connection = stored->addConnection(transport);
        connection->setName("C");
        connection->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        WriterGroup* storedGroup = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, layout, 1472);
        // Replaces the message settings made by addWriterGroup() directly in the record, as a page
        // would not create a JSON body in this group.
        auto* json = kestrova::test::newBody<OpcUa_JsonWriterGroupMessageDataType>(
            const_cast<OpcUa_WriterGroupDataType*>(storedGroup->entry())->MessageSettings,
            OpcUa_JsonWriterGroupMessageDataType_EncodeableType);
        json->NetworkMessageContentMask = static_cast<OpcUa_JsonNetworkMessageContentMask>(0x1D);
        // The configuration is turned into its file form and dropped. The page then works on one
        // that was read from those bytes, as it would after opening a file.
        const QByteArray file = kestrova::test::blobOf(*stored);
        QVERIFY(!file.isEmpty());
        stored->decrementRefCount();

        PubSubConfigurationData* configuration = newConfiguration(owner);
        // Used for the configuration under test and again to read the result. The bytes are
        // wrapped in a UaByteString, which has its own length, so zero bytes inside them do not
        // end them.
        auto load = [](PubSubConfigurationData* target, const QByteArray& bytes) {
            const UaByteString blob(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
            return target->loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false).isGood();
        };
        QVERIFY(load(configuration, file));
        QCOMPARE(configuration->connectionCount(), 1);
        WriterGroup* group = configuration->connectionAt(0)->writerGroupAt(0);
        QVERIFY(group);
        ScriptedQuestions questions;
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        page->setWriterGroup(configuration, group);
        QVERIFY(!page->isModified());
        auto* uadp = child<QWidget>(page.get(), "groupBox_uadp");
        // isVisibleTo() tells whether the box would be seen if the page were shown, so the test
        // does not have to open a window.
        QVERIFY(!uadp->isVisibleTo(page.get()));
        QVERIFY(!child<QWidget>(page.get(), "groupBox_json")->isVisibleTo(page.get()));
        // Switching expert mode sets the visibility of the boxes again. The UADP box must not come
        // back through this when expert mode returns.
        page->setExpertMode(false);
        page->setExpertMode(true);
        QVERIFY(!uadp->isVisibleTo(page.get()));
        if (!name.isEmpty()) child<QLineEdit>(page.get(), "lineEdit_name")->setText(name);
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());

        const QByteArray after = kestrova::test::blobOf(*configuration);
        // After a look the bytes must be equal. With a new name they differ, so the result is read
        // into a further configuration and its name and JSON body are compared.
        if (name.isEmpty()) QCOMPARE(after, file);
        PubSubConfigurationData* reread = newConfiguration(owner);
        QVERIFY(load(reread, after));
        const WriterGroup* result = reread->connectionAt(0)->writerGroupAt(0);
        QCOMPARE(Qzen::toQString(result->name()), name.isEmpty() ? QStringLiteral("G") : name);
        const OpcUa_ExtensionObject& settings = result->entry()->MessageSettings;
        // The encoding is compared before the cast, so the mask is read only from a body that is
        // still JSON.
        QCOMPARE(PubSubObject::extensionObjectEncodingId(&settings),
                 OpcUa_JsonWriterGroupMessageDataType_EncodeableType.BinaryEncodingTypeId);
        QCOMPARE(int(static_cast<const OpcUa_JsonWriterGroupMessageDataType*>(settings.Body.EncodeableObject.Object)
                         ->NetworkMessageContentMask),
                 0x1D);
        reread->decrementRefCount();
        configuration->decrementRefCount();
    }

    // A DataSet reader whose message settings are a JSON body, or a broker reader without broker
    // transport settings (a file may have them): the page shows no UADP or broker fields that OK
    // could not write, also after expert mode is switched; OK, with or without edits, keeps them.
    void readerSettingsOfOtherKindKept_data()
    {
        // The UDP rows have a JSON body and keep their transport settings. The MQTT rows have the
        // JSON body too and lose the transport settings in addition, which leaves the broker
        // fields without a place to be stored.
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("name");
        QTest::newRow("udp, a look") << int(TransportUdpUadp) << QString();
        QTest::newRow("udp, renamed") << int(TransportUdpUadp) << QStringLiteral("Renamed");
        QTest::newRow("mqtt, no broker settings, a look") << int(TransportMqttUadp) << QString();
        QTest::newRow("mqtt, no broker settings, renamed") << int(TransportMqttUadp) << QStringLiteral("Renamed");
    }
    void readerSettingsOfOtherKindKept()
    {
        QFETCH(int, transport);
        QFETCH(QString, name);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = configuration->addConnection(transport);
        connection->setName("C");
        connection->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 2, dataSet);
        // The reader is made from a real writer, so its ids and meta data fit and the message
        // settings are the only odd part.
        DataSetReader* reader = connection->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(), writer->entry(), 1000, 0, 0,
            dataSet->dataSetMetaData());
        QVERIFY(reader);
        auto* entry = const_cast<OpcUa_DataSetReaderDataType*>(reader->entry());
        auto* json = kestrova::test::newBody<OpcUa_JsonDataSetReaderMessageDataType>(
            entry->MessageSettings, OpcUa_JsonDataSetReaderMessageDataType_EncodeableType);
        json->NetworkMessageContentMask = static_cast<OpcUa_JsonNetworkMessageContentMask>(0x1D);
        const bool broker = transport == TransportMqttUadp;
        // Removes the broker settings after the connection has given the reader its own. From here
        // on the encoding is none, and OK must not create a body again.
        if (broker) OpcUa_ExtensionObject_Clear(&entry->TransportSettings);
        const QByteArray before = kestrova::test::blobOf(*configuration);
        QVERIFY(!before.isEmpty());

        ScriptedQuestions questions;
        auto page = newPage<QzenPubSubDataSetReaderPage>(owner);
        page->setDataSetReader(configuration, reader);
        QVERIFY(!page->isModified());
        // The mode goes on, off and on again, since each switch decides anew what is shown. Ending
        // in expert mode leaves the page in the state with the most fields when OK is called.
        for (bool expert : {true, false, true})
        {
            page->setExpertMode(expert);
            for (const char* group : {"groupBox_uadp", "groupBox_broker", "groupBox_json"})
                QVERIFY2(!child<QWidget>(page.get(), group)->isVisibleTo(page.get()), group);
        }
        if (!name.isEmpty()) child<QLineEdit>(page.get(), "lineEdit_name")->setText(name);
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!page->isModified());
        // Compared as hex, so a failure prints digits instead of raw bytes. After a look the whole
        // configuration has to be the same, not just the two settings.
        if (name.isEmpty()) QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
        QCOMPARE(Qzen::toQString(reader->name()), name.isEmpty() ? QStringLiteral("R") : name);
        QCOMPARE(PubSubObject::extensionObjectEncodingId(&reader->entry()->MessageSettings),
                 OpcUa_JsonDataSetReaderMessageDataType_EncodeableType.BinaryEncodingTypeId);
        QCOMPARE(int(static_cast<const OpcUa_JsonDataSetReaderMessageDataType*>(
                         reader->entry()->MessageSettings.Body.EncodeableObject.Object)
                         ->NetworkMessageContentMask),
                 0x1D);
        if (broker) QCOMPARE(int(reader->entry()->TransportSettings.Encoding), int(OpcUa_ExtensionObjectEncoding_None));
        configuration->decrementRefCount();
    }

    // The DataSet Writer page's masks: a look keeps every bit (also bits no item carries, and masks
    // the layout's rules would refuse), with and without expert mode; all items unchecked stores 0.
    void writerMasks_data()
    {
        // The boxes have items for the six lowest bits only, together 0x3F. The field mask 0x17F
        // holds 0x40 and 0x100 on top of them, and the message mask 0xBF holds 0x80.
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("fieldMask");
        QTest::addColumn<int>("messageMask");
        QTest::addColumn<bool>("expert");
        QTest::addColumn<bool>("uncheck");
        QTest::newRow("custom, unknown bits, a look") << int(HeaderLayoutOther) << 0x17F << 0xBF << true << false;
        QTest::newRow("custom, a look, no expert") << int(HeaderLayoutOther) << 0x05 << 0x21 << false << false;
        // 0x05 and 0x01 are not what the dynamic layout allows. A look has to keep them all the
        // same, as the user has not changed them.
        QTest::newRow("dynamic, off-rule, a look") << int(HeaderLayoutDynamic) << 0x05 << 0x01 << true << false;
        QTest::newRow("fixed, a look") << int(HeaderLayoutPeriodicFixed) << 0x20 << 0x24 << true << false;
        QTest::newRow("custom, all unchecked") << int(HeaderLayoutOther) << 0x3F << 0x3F << true << true;
        // Unchecking acts on the items that are there: 0x13F leaves 0x100 and 0xBF leaves 0x80. In
        // the row above there are no further bits, so 0 is stored.
        QTest::newRow("custom, unknown bits, all unchecked") << int(HeaderLayoutOther) << 0x13F << 0xBF << true << true;
    }
    void writerMasks()
    {
        QFETCH(int, layout);
        QFETCH(int, fieldMask);
        QFETCH(int, messageMask);
        QFETCH(bool, expert);
        QFETCH(bool, uncheck);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, layout, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        // The masks are put straight into the record, since the table also needs values that the
        // layout's rules refuse. The cast further down holds because a writer made by
        // groupWithWriters() has UADP message settings.
        auto* entry = const_cast<OpcUa_DataSetWriterDataType*>(writer->entry());
        entry->DataSetFieldContentMask = static_cast<OpcUa_DataSetFieldContentMask>(fieldMask);
        static_cast<OpcUa_UadpDataSetWriterMessageDataType*>(entry->MessageSettings.Body.EncodeableObject.Object)
            ->DataSetMessageContentMask = static_cast<OpcUa_UadpDataSetMessageContentMask>(messageMask);
        const QByteArray before = kestrova::test::blobOf(*configuration);
        QVERIFY(!before.isEmpty());
        QzenPubSubConfigProject project(&owner);
        ScriptedQuestions questions;
        auto page = newPage<QzenPubSubDataSetWriterPage>(owner, &project, expert);
        page->setDataSetWriter(configuration, writer);
        QVERIFY(!page->isModified());
        // Shown are only the bits that have an item. The page has to remember the others by
        // itself, or OK would drop them.
        QCOMPARE(int(shownMask(page.get(), "comboBox_dsfContentMask")), fieldMask & 0x3F);
        QCOMPARE(int(shownMask(page.get(), "comboBox_uadp_dsmcm")), messageMask & 0x3F);
        if (uncheck)
        {
            // Sets the check marks of the items, as a user would by unchecking each of them.
            QzenPubSubAbstractPage::setMaskValue(child<QComboBox>(page.get(), "comboBox_dsfContentMask"), 0);
            QzenPubSubAbstractPage::setMaskValue(child<QComboBox>(page.get(), "comboBox_uadp_dsmcm"), 0);
            QVERIFY(page->isModified());
        }
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!page->isModified());
        if (!uncheck)
        {
            QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
        }
        else
        {
            // & ~0x3F removes the bits with items and leaves the rest: for 0x13F this is 0x100,
            // for 0x3F it is 0.
            QCOMPARE(int(writer->dataSetFieldContentMask()), fieldMask & ~0x3F);
            QCOMPARE(int(writerMessage(writer).dataSetMessageContentMask()), messageMask & ~0x3F);
        }
        configuration->decrementRefCount();
    }

    // A content mask edit the group's header layout does not allow (the writer would refuse it) is
    // told before anything is written; the page keeps every edit. A mask off the rule that the user
    // left as it was stays, and the other edits are stored.
    void writerMaskRefusedByLayout_data()
    {
        // edit names one field and its new value, with an empty one for no further edit.
        // storedMessageMask is in the writer before the load, and refusal is the full text of the
        // message, or empty if OK goes through.
        QTest::addColumn<int>("layout");
        QTest::addColumn<int>("storedMessageMask");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("refusal");
        const QString fixedField = QStringLiteral(
            "The header layout UADP-Periodic-Fixed of the writer group allows only the DataSet Field Content Mask "
            "RawDataEncoding. Please change the mask.");
        const QString fixedMessage = QStringLiteral(
            "The header layout UADP-Periodic-Fixed of the writer group allows only the DataSet Message Content Mask "
            "Status, SequenceNumber. Please change the mask.");
        const QString dynamicMessage = QStringLiteral(
            "The header layout UADP-Dynamic of the writer group allows only the DataSet Message Content Mask "
            "Timestamp, Status, MinorVersion, SequenceNumber. Please change the mask.");
        // Each refused mask is the allowed one with one more bit: 33 is 32 + 1 (StatusCode), 37 is
        // 36 + 1 (Timestamp), and 55 is 53 + 2 (PicoSeconds).
        QTest::newRow("fixed, field mask StatusCode") << int(HeaderLayoutPeriodicFixed) << 0x24 << "field 33" << fixedField;
        QTest::newRow("fixed, message mask Timestamp") << int(HeaderLayoutPeriodicFixed) << 0x24 << "message 37" << fixedMessage;
        // The configured size sits in the same message settings as the mask. If the stored mask
        // follows the rule, the size can be changed without a question.
        QTest::newRow("fixed, configured size") << int(HeaderLayoutPeriodicFixed) << 0x24 << "size 40" << "";
        QTest::newRow("dynamic, message mask PicoSeconds") << int(HeaderLayoutDynamic) << 0x35 << "message 55" << dynamicMessage;
        QTest::newRow("dynamic, configured size") << int(HeaderLayoutDynamic) << 0x35 << "size 40" << "";
        // The same edit is refused when the stored mask is off the rule, because storing the size
        // would write the message settings with the 0x01 in them. With only the name edited, as in
        // the next row, the message settings need no write, and the 0x01 stays.
        QTest::newRow("dynamic off the rule, configured size") << int(HeaderLayoutDynamic) << 0x01 << "size 40" << dynamicMessage;
        QTest::newRow("dynamic off the rule, name only") << int(HeaderLayoutDynamic) << 0x01 << "" << "";
        QTest::newRow("custom, any masks") << int(HeaderLayoutOther) << 0x01 << "field 3" << "";
    }
    void writerMaskRefusedByLayout()
    {
        QFETCH(int, layout);
        QFETCH(int, storedMessageMask);
        QFETCH(QString, edit);
        QFETCH(QString, refusal);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, layout, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        auto* entry = const_cast<OpcUa_DataSetWriterDataType*>(writer->entry());
        static_cast<OpcUa_UadpDataSetWriterMessageDataType*>(entry->MessageSettings.Body.EncodeableObject.Object)
            ->DataSetMessageContentMask = static_cast<OpcUa_UadpDataSetMessageContentMask>(storedMessageMask);
        // Taken before the edits. The accepted rows without a field mask edit expect exactly this
        // value again.
        const int storedFieldMask = int(writer->dataSetFieldContentMask());
        const QByteArray before = kestrova::test::blobOf(*configuration);
        int editorApplies = 0;
        auto page = newPage<QzenPubSubDataSetWriterPage>(owner);
        page->setDataSetEditor(new NameOnlyEditor(&editorApplies));
        page->setDataSetWriter(configuration, writer);
        // The name is edited in each row. It is an edit that nothing speaks against, so it shows
        // whether a refused apply was stopped before its first write.
        child<QLineEdit>(page.get(), "lineEdit_name")->setText(QStringLiteral("Renamed"));
        // Splitting an empty text gives a list with one empty word, so words.at(0) is valid in the
        // row without a further edit too.
        const QStringList words = edit.split(QLatin1Char(' '));
        if (words.at(0) == QLatin1String("field"))
            QzenPubSubAbstractPage::setMaskValue(child<QComboBox>(page.get(), "comboBox_dsfContentMask"), words.at(1).toUInt());
        else if (words.at(0) == QLatin1String("message"))
            QzenPubSubAbstractPage::setMaskValue(child<QComboBox>(page.get(), "comboBox_uadp_dsmcm"), words.at(1).toUInt());
        else if (words.at(0) == QLatin1String("size"))
            child<QSpinBox>(page.get(), "spinBox_uadp_cs")->setValue(words.at(1).toInt());
        ScriptedQuestions questions;
        if (!refusal.isEmpty()) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Content Mask"));
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), refusal.isEmpty() ? 0 : 1);
        if (!refusal.isEmpty())
        {
            // The text has to name the layout and the allowed bits, since the user cannot see from
            // the boxes alone which ones are wrong.
            QCOMPARE(questions.asked().first().text, refusal);
            QCOMPARE(applied.count(), 0);
            QVERIFY(page->isModified());
            QCOMPARE(child<QLineEdit>(page.get(), "lineEdit_name")->text(), QStringLiteral("Renamed"));
            // Nothing of the writer was written, not even the new name, and the data set editor
            // was not asked to apply either.
            QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
            QCOMPARE(editorApplies, 0);
        }
        else
        {
            QCOMPARE(applied.count(), 1);
            QCOMPARE(Qzen::toQString(writer->name()), QStringLiteral("Renamed"));
            // None of the accepted rows edits the message mask, so it has to be the stored one in
            // each of them, including the 0x01 that is off the rule.
            QCOMPARE(int(writerMessage(writer).dataSetMessageContentMask()), storedMessageMask);
            QCOMPARE(int(writer->dataSetFieldContentMask()), words.at(0) == QLatin1String("field") ? words.at(1).toInt()
                                                                                                    : storedFieldMask);
            if (words.at(0) == QLatin1String("size")) QCOMPARE(int(writerMessage(writer).configuredSize()), words.at(1).toInt());
        }
        configuration->decrementRefCount();
    }

    // A writer group without transport settings (a file may lack them): the page shows no datagram or
    // broker fields that OK could not write, also after expert mode is switched; OK, with or without
    // edits, writes none.
    void writerGroupWithoutTransportSettings_data()
    {
        // The transport decides which box would normally be shown: datagram for UDP, broker for
        // MQTT. Without settings neither may appear.
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("name");
        QTest::newRow("udp, a look") << int(TransportUdpUadp) << QString();
        QTest::newRow("udp, renamed") << int(TransportUdpUadp) << QStringLiteral("Renamed");
        QTest::newRow("mqtt, a look") << int(TransportMqttUadp) << QString();
        QTest::newRow("mqtt, renamed") << int(TransportMqttUadp) << QStringLiteral("Renamed");
    }
    void writerGroupWithoutTransportSettings()
    {
        QFETCH(int, transport);
        QFETCH(QString, name);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = configuration->addConnection(transport);
        connection->setName("C");
        connection->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        QVERIFY(group);
        // Clears the settings that came with the new group. The encoding is none from here on, and
        // it is the value compared at the end.
        OpcUa_ExtensionObject_Clear(&const_cast<OpcUa_WriterGroupDataType*>(group->entry())->TransportSettings);
        const QByteArray before = kestrova::test::blobOf(*configuration);
        QVERIFY(!before.isEmpty());

        ScriptedQuestions questions;
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        page->setWriterGroup(configuration, group);
        QVERIFY(!page->isModified());
        // Tested on a page that has no edits yet, so a switch of the mode that showed a box would
        // be caught before OK could write its empty fields.
        for (bool expert : {true, false, true})
        {
            page->setExpertMode(expert);
            for (const char* box : {"groupBox_datagram", "groupBox_broker"})
                QVERIFY2(!child<QWidget>(page.get(), box)->isVisibleTo(page.get()), box);
        }
        if (!name.isEmpty()) child<QLineEdit>(page.get(), "lineEdit_name")->setText(name);
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!page->isModified());
        if (name.isEmpty()) QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
        QCOMPARE(Qzen::toQString(group->name()), name.isEmpty() ? QStringLiteral("G") : name);
        // OK must not make up settings, not even empty ones, because the configuration would then
        // differ from the file without an edit by the user.
        QCOMPARE(int(group->entry()->TransportSettings.Encoding), int(OpcUa_ExtensionObjectEncoding_None));
        configuration->decrementRefCount();
    }

    // A DataSet writer whose message settings are a JSON body, or a broker writer without broker
    // transport settings (a file may have them): the page shows no UADP or broker fields that OK
    // could not write, also after expert mode is switched; OK, with or without edits, keeps them.
    // The JSON body's mask is shown in expert mode and OK stores its edit (0 too).
    void writerSettingsOfOtherKindKept_data()
    {
        // jsonMask is the mask to be set on the page, and -1 stands for no edit. 0 cannot be used
        // for that, as emptying the mask is one of the cases.
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("jsonMask");
        QTest::newRow("udp, a look") << int(TransportUdpUadp) << QString() << -1;
        QTest::newRow("udp, renamed") << int(TransportUdpUadp) << QStringLiteral("Renamed") << -1;
        QTest::newRow("udp, json mask edited") << int(TransportUdpUadp) << QString() << 0x03;
        QTest::newRow("udp, json mask emptied") << int(TransportUdpUadp) << QString() << 0;
        QTest::newRow("mqtt, no broker settings, a look") << int(TransportMqttUadp) << QString() << -1;
        QTest::newRow("mqtt, no broker settings, renamed") << int(TransportMqttUadp) << QStringLiteral("Renamed") << -1;
    }
    void writerSettingsOfOtherKindKept()
    {
        QFETCH(int, transport);
        QFETCH(QString, name);
        QFETCH(int, jsonMask);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = configuration->addConnection(transport);
        connection->setName("C");
        connection->setPublisherId(publisherIdOf(OpcUaType_UInt16, 1));
        // The layout is custom, so no layout rule can refuse a mask here and each question would
        // be an unexpected one.
        WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutOther, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 2, dataSet);
        QVERIFY(writer);
        auto* entry = const_cast<OpcUa_DataSetWriterDataType*>(writer->entry());
        // Unlike a JSON body in a group or reader, the one of a writer has fields on this page.
        // The mask 0x1D is both the mark of a kept body and the value expected in the box.
        auto* json = kestrova::test::newBody<OpcUa_JsonDataSetWriterMessageDataType>(
            entry->MessageSettings, OpcUa_JsonDataSetWriterMessageDataType_EncodeableType);
        json->DataSetMessageContentMask = static_cast<OpcUa_JsonDataSetMessageContentMask>(0x1D);
        const bool broker = transport == TransportMqttUadp;
        if (broker) OpcUa_ExtensionObject_Clear(&entry->TransportSettings);
        const QByteArray before = kestrova::test::blobOf(*configuration);
        QVERIFY(!before.isEmpty());

        ScriptedQuestions questions;
        auto page = newPage<QzenPubSubDataSetWriterPage>(owner);
        page->setDataSetWriter(configuration, writer);
        QVERIFY(!page->isModified());
        for (bool expert : {true, false, true})
        {
            page->setExpertMode(expert);
            for (const char* box : {"groupBox_uadp", "groupBox_broker"})
                QVERIFY2(!child<QWidget>(page.get(), box)->isVisibleTo(page.get()), box);
            // The JSON box follows expert mode, while the other two stay hidden in each of the
            // three rounds.
            QCOMPARE(child<QWidget>(page.get(), "groupBox_json")->isVisibleTo(page.get()), expert);
        }
        // The box has to show the stored mask after the mode was switched, and the switching
        // itself must not count as an edit.
        QCOMPARE(int(shownMask(page.get(), "comboBox_json_dsmcm")), 0x1D);
        QVERIFY(!page->isModified());
        if (!name.isEmpty()) child<QLineEdit>(page.get(), "lineEdit_name")->setText(name);
        if (jsonMask >= 0)
        {
            // A value of 0 unchecks each item. It has to be stored as 0 and must not be taken for
            // a mask that was not set.
            QzenPubSubAbstractPage::setMaskValue(child<QComboBox>(page.get(), "comboBox_json_dsmcm"), quint32(jsonMask));
            QVERIFY(page->isModified());
        }
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!page->isModified());
        // Only a row without any edit can expect equal bytes. An edited mask or name changes the
        // configuration by intention.
        if (name.isEmpty() && jsonMask < 0) QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
        QCOMPARE(Qzen::toQString(writer->name()), name.isEmpty() ? QStringLiteral("W") : name);
        QCOMPARE(PubSubObject::extensionObjectEncodingId(&writer->entry()->MessageSettings),
                 OpcUa_JsonDataSetWriterMessageDataType_EncodeableType.BinaryEncodingTypeId);
        QCOMPARE(int(static_cast<const OpcUa_JsonDataSetWriterMessageDataType*>(
                         writer->entry()->MessageSettings.Body.EncodeableObject.Object)
                         ->DataSetMessageContentMask),
                 jsonMask >= 0 ? jsonMask : 0x1D);
        QCOMPARE(int(shownMask(page.get(), "comboBox_json_dsmcm")), jsonMask >= 0 ? jsonMask : 0x1D);
        // The broker rows had their transport settings cleared, and OK must not have put new ones
        // in their place, renamed or not.
        if (broker) QCOMPARE(int(writer->entry()->TransportSettings.Encoding), int(OpcUa_ExtensionObjectEncoding_None));
        configuration->decrementRefCount();
    }

    // A DataSet ClassId typed in part is refused at OK with its reason: the page keeps the edit and
    // the stored class id stays; the complete id is stored.
    void readerClassIdInPart()
    {
        // Typing an id passes through many incomplete texts, so the page cannot refuse while the
        // user types. It takes the edit, shows itself modified, and checks the text at OK.
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        DataSetReader* reader = group->connection()->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(), writer->entry(), 1000, 0, 0,
            writer->publishedDataSet()->dataSetMetaData());
        // Copies the bytes of the id out of a local value, since the pointer into the settings is
        // valid only as long as they live. Comparing bytes spares the test a conversion to text.
        auto classId = [reader] {
            UaUadpDataSetReaderMessageValue settings;
            reader->getUadpMessageSettings(settings);
            const OpcUa_UadpDataSetReaderMessageDataType* raw = settings;
            return QByteArray(reinterpret_cast<const char*>(&raw->DataSetClassId), int(sizeof(OpcUa_Guid)));
        };
        {
            // Gives the reader an id that is not all zero, so "stays as it was" can be told from
            // "was emptied". copyOut() fills a plain C structure, which has to be cleared by hand
            // once the settings are set.
            UaUadpDataSetReaderMessageValue settings;
            reader->getUadpMessageSettings(settings);
            OpcUa_UadpDataSetReaderMessageDataType raw;
            settings.copyOut(&raw);
            raw.DataSetClassId.Data1 = 0xCAFE0001u;
            QVERIFY(reader->setUadpMessageSettings(UaUadpDataSetReaderMessageValue(raw)).isGood());
            OpcUa_UadpDataSetReaderMessageDataType_Clear(&raw);
        }
        const QByteArray stored = classId();
        auto page = newPage<QzenPubSubDataSetReaderPage>(owner);
        page->setDataSetReader(configuration, reader);
        auto* edit = child<QLineEdit>(page.get(), "lineEdit_uadp_dscid");
        // The opening brace and the first two groups only. It is the start of the complete id
        // entered below and so looks right as far as it goes.
        edit->setText(QStringLiteral("{12345678-ABCD"));
        QVERIFY(page->isModified());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid DataSet ClassId"));
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(applied.count(), 0);
        QVERIFY(page->isModified());
        // Neither a part of the typed text nor an empty id was stored in place of the old one.
        QCOMPARE(classId(), stored);

        edit->setText(QStringLiteral("{12345678-abcd-ef01-2345-6789abcdef01}"));
        page->sltOk();
        QCOMPARE(applied.count(), 1);
        // Still the one question from the first OK, so the complete id went through without a
        // further message.
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(edit->text().toLower(), QStringLiteral("{12345678-abcd-ef01-2345-6789abcdef01}"));
        QVERIFY(classId() != stored);
        configuration->decrementRefCount();
    }

    // Editing only the security group marks the page modified, and OK stores it.
    void securityGroupEdit()
    {
        // The writer group page and the reader page both have a field for the security group. It
        // is edited alone here, so no other edit can be what marks the page modified.
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        group->setSecurityGroupId("old");
        // Sign rather than None, because with None the field for the security group is hidden, as
        // readerExpertMode() checks.
        group->setSecurityMode(OpcUa_MessageSecurityMode_Sign);
        ReaderGroup* readers = group->connection()->addReaderGroup("RG", true, 1472);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        DataSetReader* reader = readers->addDataSetReader("R", true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(),
                                                         writer->entry(), 1000, 0, 0,
                                                         writer->publishedDataSet()->dataSetMetaData());
        reader->setSecurityGroupId("old");
        reader->setSecurityMode(OpcUa_MessageSecurityMode_Sign);

        auto groupPage = newPage<QzenPubSubWriterGroupPage>(owner);
        groupPage->setWriterGroup(configuration, group);
        auto readerPage = newPage<QzenPubSubDataSetReaderPage>(owner);
        readerPage->setDataSetReader(configuration, reader);
        // The casts bring the two pages to one type, which a braced list in a range-based for
        // needs in order to deduce its element type.
        for (QzenPubSubAbstractPage* page : {static_cast<QzenPubSubAbstractPage*>(groupPage.get()),
                                             static_cast<QzenPubSubAbstractPage*>(readerPage.get())})
        {
            QVERIFY(!page->isModified());
            auto* edit = child<QLineEdit>(page, "lineEdit_securityGroupId");
            QCOMPARE(edit->text(), QStringLiteral("old"));
            // The text is typed key by key and not set. End puts the cursor behind "old" first, so
            // "-2" is added there and the result does not depend on where the cursor was.
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClicks(edit, QStringLiteral("-2"));
            QVERIFY(page->isModified());
            page->sltOk();
        }
        QCOMPARE(Qzen::toQString(group->securityGroupId()), QStringLiteral("old-2"));
        QCOMPARE(Qzen::toQString(reader->securityGroupId()), QStringLiteral("old-2"));
        configuration->decrementRefCount();
    }

    // Who receives from whom: one tree item per partner application, none for an application that
    // only receives from itself; the application page's trees pair readers with writers.
    void relations()
    {
        // Three applications in one domain, told apart by the PublisherIds 1 to 3. App0 and App1
        // read each other, App2 reads only itself.
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        QList<PubSubConfigurationData*> configurations;
        QList<PubSubConnection*> connections;
        for (int i = 0; i < 3; ++i)
        {
            PubSubConfigurationData* configuration = newConfiguration(owner);
            configuration->setName(QStringLiteral("App%1").arg(i));
            configurations << configuration;
            connections << addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, quint64(i + 1)), Address);
        }
        // App0 publishes two writers, both read by App1; App1 publishes one read by App0; App2 reads itself.
        auto addWriter = [&](int app, const char* name, OpcUa_UInt16 id) {
            // The first writer of an application makes the group and later ones join it. Each
            // writer gets a data set of its own with the same name, by which the trees can be
            // read.
            PubSubConnection* connection = connections.at(app);
            WriterGroup* group = connection->writerGroupCount() ? connection->writerGroupAt(0)
                                                                : connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0,
                                                                                             HeaderLayoutDynamic, 1472);
            PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configurations.at(app), name, {"V"});
            return group->createDataSetWriter(name, true, id, dataSet);
        };
        auto addReader = [&](int app, const char* name, DataSetWriter* writer) {
            PubSubConnection* connection = connections.at(app);
            ReaderGroup* group = connection->readerGroupCount() ? connection->readerGroupAt(0)
                                                                : connection->addReaderGroup("RG", true, 1472);
            // The ids of the reader are taken from the writer it is to receive, so the pair is
            // related by construction. PublisherId is needed among them, since A1, B1 and C1 all
            // have the writer id 1.
            return group->addDataSetReader(name, true, writer->writerGroup()->connection()->publisherId(),
                                           writer->writerGroup()->entry(), writer->entry(), 1000, 0, 0,
                                           writer->publishedDataSet()->dataSetMetaData());
        };
        DataSetWriter* a1 = addWriter(0, "A1", 1);
        DataSetWriter* a2 = addWriter(0, "A2", 2);
        DataSetWriter* b1 = addWriter(1, "B1", 1);
        DataSetWriter* c1 = addWriter(2, "C1", 1);
        QVERIFY(addReader(1, "ReadA1", a1) && addReader(1, "ReadA2", a2) && addReader(0, "ReadB1", b1) &&
                addReader(2, "ReadC1", c1));
        // The configurations are complete before they join the project, so their writers and
        // readers are there when the project sorts them into domains.
        for (PubSubConfigurationData* configuration : configurations) project.addConfiguration(configuration);
        PubSubDomain* domain = project.domain(QString::fromLatin1(Address));
        QVERIFY(domain);
        QCOMPARE(domain->apps.size(), 3);

        auto domainPage = newPage<QzenPubSubDomainPage>(owner, &project);
        domainPage->setDomain(domain);
        QVERIFY(!domainPage->isModified());
        // Both trees list the three applications at the top and the partners below. As App0 and
        // App1 read each other, the expected partners are the same in both directions.
        for (const char* name : {"out_treeWidget", "in_treeWidget"})
        {
            QTreeWidget* tree = child<QTreeWidget>(domainPage.get(), name);
            QCOMPARE(tree->topLevelItemCount(), 3);
            QMap<QString, QStringList> partners;
            for (int i = 0; i < 3; ++i)
            {
                QTreeWidgetItem* item = tree->topLevelItem(i);
                // Collects the partners by application name, which keeps the checks free of the
                // order of the top items. The order has its own test in relationOrder().
                for (int c = 0; c < item->childCount(); ++c) partners[item->text(0)] << item->child(c)->text(0);
            }
            // App1 reads two writers of App0 but appears once, since the domain page lists
            // applications and not pairs.
            QCOMPARE(partners.value(QStringLiteral("App0")), QStringList{QStringLiteral("App1")});
            QCOMPARE(partners.value(QStringLiteral("App1")), QStringList{QStringLiteral("App0")});
            QVERIFY(!partners.contains(QStringLiteral("App2")));
        }

        auto appPage = newPage<QzenPubSubAppPage>(owner, &project);
        appPage->setApp(project.appOfConnection(connections.at(0)));
        QTreeWidget* out = child<QTreeWidget>(appPage.get(), "out_treeWidget");
        QCOMPARE(out->topLevelItemCount(), 1);
        QCOMPARE(out->topLevelItem(0)->text(0), QStringLiteral("App1"));
        // The application page does list the pairs: both readers of App1 are under the one item
        // for App1.
        QCOMPARE(out->topLevelItem(0)->childCount(), 2);
        QCOMPARE(out->topLevelItem(0)->child(0)->text(0), QStringLiteral("ReadA1"));
        // In the tree for sending, the reader is in the first column and the writer in the second.
        // In the other tree it is the other way round, so the partner's element comes first in
        // both.
        QCOMPARE(out->topLevelItem(0)->child(0)->text(1), QStringLiteral("A1"));
        QCOMPARE(out->topLevelItem(0)->child(1)->text(0), QStringLiteral("ReadA2"));
        QTreeWidget* in = child<QTreeWidget>(appPage.get(), "in_treeWidget");
        QCOMPARE(in->topLevelItemCount(), 1);
        QCOMPARE(in->topLevelItem(0)->child(0)->text(0), QStringLiteral("B1"));
        QCOMPARE(in->topLevelItem(0)->child(0)->text(1), QStringLiteral("ReadB1"));
        // A name longer than its column can still be read whole: each relation item's tool tips.
        for (QTreeWidget* tree : {out, in, child<QTreeWidget>(domainPage.get(), "out_treeWidget"),
                                  child<QTreeWidget>(domainPage.get(), "in_treeWidget")})
            for (QTreeWidgetItemIterator it(tree); *it; ++it)
                for (int column = 0; column < tree->columnCount(); ++column)
                    QCOMPARE((*it)->toolTip(column), (*it)->text(column));

        // The domain's address, also an empty one, is stored on OK and marked as changed.
        child<QLineEdit>(domainPage.get(), "address_lineEdit")->clear();
        QVERIFY(domainPage->isModified());
        // An empty address passes without a question. The flag beside the address marks it as
        // changed, which the empty text alone could not tell.
        domainPage->sltOk();
        QCOMPARE(Qzen::toQString(domain->address), QString());
        QVERIFY(domain->addressChanged);
    }

    // A reader receives a writer exactly when its DataSetWriterId and PublisherId (type and value) are
    // the writer's and both applications are in one domain: both pages show the pair only then.
    void relationFilter_data()
    {
        // publisherId is set on the writer's connection and readerPublisherId on the reader. The
        // writer has id 7, and readerWriterId is the one the reader looks for. related says
        // whether the pages are to show the pair.
        QTest::addColumn<UaVariant>("publisherId");
        QTest::addColumn<UaVariant>("readerPublisherId");
        QTest::addColumn<int>("readerWriterId");
        QTest::addColumn<bool>("sameDomain");
        QTest::addColumn<bool>("related");
        const UaVariant one = publisherIdOf(OpcUaType_UInt16, 1);
        QTest::newRow("the writer's ids") << one << one << 7 << true << true;
        // The first row fits in each point, and the rows after it change one point at a time, so a
        // check that was left out would fail in exactly one kind of row.
        QTest::newRow("another writer id") << one << one << 8 << true << false;
        QTest::newRow("another PublisherId") << one << publisherIdOf(OpcUaType_UInt16, 2) << 7 << true << false;
        // The number is the same and only the type differs. A comparison by number or by display
        // text would wrongly find a match here.
        QTest::newRow("the PublisherId as Byte") << one << publisherIdOf(OpcUaType_Byte, 1) << 7 << true << false;
        QTest::newRow("the PublisherId as UInt64") << one << publisherIdOf(OpcUaType_UInt64, 1) << 7 << true << false;
        QTest::newRow("String ids") << stringId("Line") << stringId("Line") << 7 << true << true;
        // "Line" and "line" are different ids, so text is compared with regard to case.
        QTest::newRow("another String id") << stringId("Line") << stringId("line") << 7 << true << false;
        QTest::newRow("UInt64 ids") << publisherIdOf(OpcUaType_UInt64, 1) << publisherIdOf(OpcUaType_UInt64, 1) << 7 << true
                                    << true;
        QTest::newRow("reader in another domain") << one << one << 7 << false << false;
    }
    void relationFilter()
    {
        QFETCH(UaVariant, publisherId);
        QFETCH(UaVariant, readerPublisherId);
        QFETCH(int, readerWriterId);
        QFETCH(bool, sameDomain);
        QFETCH(bool, related);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* publisher = newConfiguration(owner);
        publisher->setName(QStringLiteral("Pub"));
        PubSubConfigurationData* subscriber = newConfiguration(owner);
        subscriber->setName(QStringLiteral("Sub"));
        PubSubConnection* pubConnection = addUdpConnection(*publisher, "C", publisherId, Address);
        // The subscriber's own PublisherId differs from every reader filter of the table.
        PubSubConnection* subConnection = addUdpConnection(*subscriber, "C", publisherIdOf(OpcUaType_UInt32, 9),
                                                           sameDomain ? Address : "opc.udp://239.0.0.2:4840");
        WriterGroup* group = pubConnection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*publisher, "DS", {"V"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 7, dataSet);
        // The reader is made from the writer's entry and gets the writer's id with it. The id of
        // the table is set afterwards and may differ.
        DataSetReader* reader = subConnection->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, readerPublisherId, group->entry(), writer->entry(), 1000, 0, 0, dataSet->dataSetMetaData());
        QVERIFY(reader);
        reader->setDataSetWriterId(OpcUa_UInt16(readerWriterId));
        project.addConfiguration(publisher);
        project.addConfiguration(subscriber);
        PubSubApp* pubApp = project.appOfConnection(pubConnection);
        PubSubApp* subApp = project.appOfConnection(subConnection);
        // Stops the test if the project did not take one of the connections, because the pages
        // below use both applications directly.
        QVERIFY(pubApp && subApp);

        // Domain page: the publisher's item lists the subscriber, and the subscriber's the publisher.
        auto domainPage = newPage<QzenPubSubDomainPage>(owner, &project);
        domainPage->setDomain(pubApp->domain);
        // Gives the children under one application's item. An application that is not in the tree
        // gives an empty list, just like one without partners.
        auto partners = [&](const char* treeName, const QString& app) {
            QStringList names;
            QTreeWidget* tree = child<QTreeWidget>(domainPage.get(), treeName);
            for (int i = 0; i < tree->topLevelItemCount(); ++i)
                if (tree->topLevelItem(i)->text(0) == app)
                    for (int c = 0; c < tree->topLevelItem(i)->childCount(); ++c)
                        names << tree->topLevelItem(i)->child(c)->text(0);
            return names;
        };
        QCOMPARE(partners("out_treeWidget", pubApp->displayName()), related ? QStringList{QStringLiteral("Sub")} : QStringList());
        // With different addresses the subscriber is not in this domain's tree at all, so there is
        // no item of it to compare.
        if (sameDomain)
            QCOMPARE(partners("in_treeWidget", subApp->displayName()), related ? QStringList{QStringLiteral("Pub")} : QStringList());

        // Application pages: the pair of reader and writer under the other application.
        auto appPage = newPage<QzenPubSubAppPage>(owner, &project);
        // One page is used for both applications in turn, which also shows that a second setApp()
        // does not leave items of the first in the trees.
        appPage->setApp(pubApp);
        QTreeWidget* out = child<QTreeWidget>(appPage.get(), "out_treeWidget");
        QCOMPARE(out->topLevelItemCount(), related ? 1 : 0);
        if (related)
        {
            QCOMPARE(out->topLevelItem(0)->text(0), QStringLiteral("Sub"));
            // Sending tree: reader first, writer second. The receiving tree below expects the two
            // in the opposite columns.
            QCOMPARE(out->topLevelItem(0)->child(0)->text(0), QStringLiteral("R"));
            QCOMPARE(out->topLevelItem(0)->child(0)->text(1), QStringLiteral("W"));
        }
        appPage->setApp(subApp);
        QTreeWidget* in = child<QTreeWidget>(appPage.get(), "in_treeWidget");
        QCOMPARE(in->topLevelItemCount(), related ? 1 : 0);
        if (related)
        {
            QCOMPARE(in->topLevelItem(0)->text(0), QStringLiteral("Pub"));
            QCOMPARE(in->topLevelItem(0)->child(0)->text(0), QStringLiteral("W"));
            QCOMPARE(in->topLevelItem(0)->child(0)->text(1), QStringLiteral("R"));
        }
        // The project's own lookups agree with the pages.
        QCOMPARE(project.subscribedDataSetsOf(pubApp->pubDataSets.value(0)).size(), related ? 1 : 0);
        // The lookup in the other direction has to agree as well: the reader's data set finds the
        // writer's exactly when the first lookup finds the reader's.
        QCOMPARE(project.publishedDataSetsOf(subApp->subDataSets.value(0)).size(), related ? 1 : 0);
    }

    // More than nine applications, each reading the next: the domain page lists them in the domain's
    // order (App10 after App9), and the application page lists the readers of one writer in order.
    void relationOrder()
    {
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        // More than ten, so that sorting by text would be noticed: it would put App10 and App11
        // between App1 and App2.
        const int count = 12;
        QList<PubSubConfigurationData*> configurations;
        QList<PubSubConnection*> connections;
        QList<DataSetWriter*> writers;
        for (int i = 0; i < count; ++i)
        {
            PubSubConfigurationData* configuration = newConfiguration(owner);
            configurations << configuration;
            configuration->setName(QStringLiteral("App%1").arg(i));
            PubSubConnection* connection =
                addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, quint64(i + 1)), Address);
            WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
            writers << group->createDataSetWriter("W", true, 1, kestrova::test::addInt32DataSet(*configuration, "DS", {"V"}));
            connections << connection;
        }
        // App i reads App i+1; App0 also has readers R0..R10 of App1's writer.
        for (int i = 0; i < count; ++i)
        {
            // The remainder closes the ring: App11 reads App0.
            DataSetWriter* source = writers.at((i + 1) % count);
            ReaderGroup* readers = connections.at(i)->addReaderGroup("RG", true, 1472);
            // App0 alone gets eleven readers, all of App1's writer. R10 is the one that would move
            // ahead of R2 if the readers were sorted by text.
            const int readerCount = i == 0 ? 11 : 1;
            for (int r = 0; r < readerCount; ++r)
                QVERIFY(readers->addDataSetReader(QStringLiteral("R%1").arg(r).toUtf8().constData(), true,
                                                  source->writerGroup()->connection()->publisherId(),
                                                  source->writerGroup()->entry(), source->entry(), 1000, 0, 0,
                                                  source->publishedDataSet()->dataSetMetaData()));
        }
        // Added in the order App0 to App11. The expected order is still taken from the domain
        // itself, so the test does not lay down how a domain sorts its applications.
        for (PubSubConfigurationData* configuration : configurations) project.addConfiguration(configuration);
        PubSubDomain* domain = project.domain(QString::fromLatin1(Address));
        QVERIFY(domain);
        QCOMPARE(domain->apps.size(), count);
        auto domainPage = newPage<QzenPubSubDomainPage>(owner, &project);
        domainPage->setDomain(domain);
        QTreeWidget* out = child<QTreeWidget>(domainPage.get(), "out_treeWidget");
        QCOMPARE(out->topLevelItemCount(), count);
        for (int i = 0; i < count; ++i)
        {
            QCOMPARE(out->topLevelItem(i)->text(0), domain->apps.at(i)->displayName());
            // One partner each, also for App1, which is read by eleven readers of the same
            // application.
            QCOMPARE(out->topLevelItem(i)->childCount(), 1);
            // App i is read by the one before it. Adding count keeps the number from going below
            // zero: for i = 0 this is (0 + 12 - 1) % 12 = 11.
            QCOMPARE(out->topLevelItem(i)->child(0)->text(0), QStringLiteral("App%1").arg((i + count - 1) % count));
        }
        auto appPage = newPage<QzenPubSubAppPage>(owner, &project);
        // App1 is the application whose writer has the eleven readers, so they are in its sending
        // tree below the single item App0.
        appPage->setApp(project.appOfConnection(connections.at(1)));
        QTreeWidget* appOut = child<QTreeWidget>(appPage.get(), "out_treeWidget");
        QCOMPARE(appOut->topLevelItemCount(), 1);
        QCOMPARE(appOut->topLevelItem(0)->text(0), QStringLiteral("App0"));
        QCOMPARE(appOut->topLevelItem(0)->childCount(), 11);
        // Compares by position, so R2 has to come before R10.
        for (int r = 0; r < 11; ++r) QCOMPARE(appOut->topLevelItem(0)->child(r)->text(0), QStringLiteral("R%1").arg(r));
    }

    // A blank configuration name is refused on the application page: the page keeps the edit and
    // writes nothing, also not the switch toggled with it.
    void applicationPageBlankName_data()
    {
        // Blank means empty or made of spaces only. The second row fails if the page checks for an
        // empty text without trimming it.
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces") << QStringLiteral("   ");
    }
    void applicationPageBlankName()
    {
        QFETCH(QString, name);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), Address);
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubAppPage>(owner, &project);
        page->setApp(project.appOfConnection(connection));
        // The switch is a second edit that would be valid by itself. It shows whether the page
        // checks the name before it writes anything.
        child<QToolButton>(page.get(), "enabled_toolButton")->click();
        child<QLineEdit>(page.get(), "name_lineEdit")->setText(name);
        QVERIFY(page->isModified());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Configuration Name"));
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(applied.count(), 0);
        QVERIFY(page->isModified());
        QCOMPARE(configuration->name(), QStringLiteral("Cell"));
        // The connection is still enabled, so the switch waits with the name until both can be
        // applied.
        QVERIFY(connection->isEnabled());
        // The text is left as typed, spaces included, and not put back to the stored name.
        QCOMPARE(child<QLineEdit>(page.get(), "name_lineEdit")->text(), name);
    }

    // A blank name is refused at OK with its reason, on every page that names an element: nothing
    // is written and the page keeps the edit.
    void blankNameRefused_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        // Each kind of blank runs through the six names. The writer page appears twice, as it
        // holds the writer's name and the name of its data set.
        for (const char* blank : {"", "  "})
        {
            const QString name = QString::fromLatin1(blank);
            // An empty C string starts with its end mark, so *blank is false for "" and true for
            // the spaces.
            const char* kind = *blank ? "spaces" : "empty";
            QTest::addRow("connection, %s", kind) << "connection" << name << "Invalid Connection Name";
            QTest::addRow("writer group, %s", kind) << "writergroup" << name << "Invalid Writer Group Name";
            QTest::addRow("reader group, %s", kind) << "readergroup" << name << "Invalid Reader Group Name";
            QTest::addRow("writer, %s", kind) << "writer" << name << "Invalid DataSet Writer Name";
            QTest::addRow("writer's data set, %s", kind) << "dataset" << name << "Invalid PublishedDataSet Name";
            QTest::addRow("reader, %s", kind) << "reader" << name << "Invalid DataSet Reader Name";
        }
    }
    void blankNameRefused()
    {
        QFETCH(QString, page);
        QFETCH(QString, name);
        QFETCH(QString, title);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        PubSubConnection* connection = group->connection();
        ReaderGroup* readers = connection->addReaderGroup("RG", true, 1472);
        DataSetReader* reader = readers->addDataSetReader("R", true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(),
                                                          writer->entry(), 1000, 0, 0,
                                                          writer->publishedDataSet()->dataSetMetaData());
        QVERIFY(reader);
        const QByteArray before = kestrova::test::blobOf(*configuration);
        QVERIFY(!before.isEmpty());

        // Has to stay 0 in the rows on the writer page: also a blank name of the writer itself
        // must stop the apply before the data set is written.
        int applies = 0;
        std::unique_ptr<QzenPubSubAbstractPage> shown;
        QLineEdit* edit = nullptr;
        if (page == "connection")
        {
            auto p = newPage<QzenPubSubConnectionPage>(owner);
            p->setConnection(configuration, connection);
            shown = std::move(p);
        }
        else if (page == "writergroup")
        {
            auto p = newPage<QzenPubSubWriterGroupPage>(owner);
            p->setWriterGroup(configuration, group);
            shown = std::move(p);
        }
        else if (page == "readergroup")
        {
            auto p = newPage<QzenPubSubReaderGroupPage>(owner);
            p->setReaderGroup(configuration, readers);
            shown = std::move(p);
        }
        else if (page == "writer" || page == "dataset")
        {
            auto p = newPage<QzenPubSubDataSetWriterPage>(owner);
            auto* editor = new NameOnlyEditor(&applies);
            p->setDataSetEditor(editor);
            p->setDataSetWriter(configuration, writer);
            // The field is taken from the editor, because the page's own name field belongs to the
            // writer. The editor pointer is valid here, as the page it was given to is still
            // alive.
            if (page == "dataset") edit = static_cast<QLineEdit*>(editor->widget());
            shown = std::move(p);
        }
        else
        {
            auto p = newPage<QzenPubSubDataSetReaderPage>(owner);
            p->setDataSetReader(configuration, reader);
            shown = std::move(p);
        }
        // Found after the branches for the five cases where the page's own name field is edited.
        if (!edit) edit = child<QLineEdit>(shown.get(), "lineEdit_name");
        QVERIFY(!shown->isModified());
        edit->setText(name);
        QVERIFY(shown->isModified());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, title);
        QSignalSpy applied(shown.get(), &QzenPubSubAbstractPage::modified);
        shown->sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        // Only a part of the text is compared, since the rest names the kind of element and
        // differs from page to page.
        QVERIFY2(questions.asked().at(0).text.contains(QStringLiteral("needs a name")),
                 qPrintable(questions.asked().at(0).text));
        QCOMPARE(applied.count(), 0);
        QCOMPARE(applies, 0);
        QVERIFY(shown->isModified());
        QCOMPARE(edit->text(), name);
        // The bytes of the whole configuration are compared, so a write to any element would be
        // found and not just one to the name.
        QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
        configuration->decrementRefCount();
    }

    // The application page: the connection's Enabled flag changes on OK only; the name of a
    // configuration that did not start in the document cannot be edited.
    void applicationPage()
    {
        // One page and one connection are used from beginning to end, and each part starts from
        // what the one before left. The counts of modified() therefore go on: 1 after the first
        // OK, 2 after the accepted dialog, and 3 after the last one.
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), Address);
        project.addConfiguration(configuration);
        PubSubApp* app = project.appOfConnection(connection);
        QVERIFY(app);
        auto page = newPage<QzenPubSubAppPage>(owner, &project);
        page->setApp(app);
        auto* button = child<QToolButton>(page.get(), "enabled_toolButton");
        auto* name = child<QLineEdit>(page.get(), "name_lineEdit");
        QVERIFY(button->isChecked());
        QVERIFY(name->isEnabled());
        // The click changes the button and marks the page, but the connection is still enabled.
        // Cancel then only has to show the stored state again.
        button->click();
        QVERIFY(page->isModified());
        QVERIFY(connection->isEnabled());
        page->sltCancel();
        QVERIFY(button->isChecked());
        QVERIFY(!page->isModified());
        // The same edit again, this time with a new name, so one OK has to write to the connection
        // and to the configuration.
        button->click();
        name->setText(QStringLiteral("Renamed"));
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltOk();
        QCOMPARE(applied.count(), 1);
        QVERIFY(!connection->isEnabled());
        QCOMPARE(configuration->name(), QStringLiteral("Renamed"));
        // The page's own name follows the new one after the apply.
        QCOMPARE(page->name(), QStringLiteral("Renamed"));

        // The connection settings dialog: accepted, it applies the connection page and reloads.
        ScriptedQuestions questions;
        // The function is called with the open dialog, and its return value is used as the
        // dialog's result. It is queued before the click, since the click comes back only after
        // the dialog has closed.
        questions.answerDialog(
            [](QDialog* dialog) {
                auto* inner = dialog->findChild<QzenPubSubConnectionPage*>();
                // In this dialog the address cannot be edited. If the connection page is not found
                // or the address is enabled, the function cancels, and the comparisons after the
                // click fail.
                if (!inner || inner->findChild<QLineEdit*>(QStringLiteral("lineEdit_address"))->isEnabled())
                    return int(QDialog::Rejected);
                inner->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Renamed C"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("Connection settings"));
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        // The second modified() comes from the dialog: its apply is reported through the
        // application page.
        QCOMPARE(applied.count(), 2);
        QCOMPARE(Qzen::toQString(connection->name()), QStringLiteral("Renamed C"));

        // Accepted without edits, the dialog applies nothing: no modified(), so no "*" in the tree.
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("Connection settings"));
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        // Still 2. OK in the dialog without an edit must not mark the element as changed.
        QCOMPARE(applied.count(), 2);
        QVERIFY(!page->isModified());

        // A name the connection page refuses keeps the dialog open with the edit; nothing is applied.
        addUdpConnection(*configuration, "D", publisherIdOf(OpcUaType_UInt16, 2), Address);
        // Set inside the dialog and checked after it has closed, because the state while the
        // dialog is open can be seen only in the function.
        bool stayedOpen = false;
        questions.answerDialog(
            [&stayedOpen](QDialog* dialog) {
                auto* inner = dialog->findChild<QzenPubSubConnectionPage*>();
                inner->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("D"));
                // accept() goes the way of the OK button with its checks. The return value of the
                // function alone would not show whether the dialog refuses to close.
                dialog->accept();
                stayedOpen = dialog->result() != QDialog::Accepted && inner->isModified();
                return int(QDialog::Rejected);
            },
            QStringLiteral("Connection settings"));
        // Queued after the dialog's own answer, as it comes up while that dialog is open. The
        // function then returns Rejected to close the dialog that stayed open.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate Connection Name"));
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(stayedOpen);
        QCOMPARE(applied.count(), 2);
        QCOMPARE(Qzen::toQString(connection->name()), QStringLiteral("Renamed C"));

        // A rename beside a PublisherId the type cannot hold: OK names the field and keeps the dialog
        // open with both edits; once the id is corrected, OK applies the rename too.
        QStringList closings;
        questions.answerDialog(
            [&closings](QDialog* dialog) {
                auto* inner = dialog->findChild<QzenPubSubConnectionPage*>();
                auto* type = inner->findChild<QComboBox*>(QStringLiteral("comboBox_publisherId"));
                auto* id = inner->findChild<QLineEdit*>(QStringLiteral("lineEdit_publisherId"));
                inner->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Line 7"));
                // The type first, since a new type empties the id field.
                type->setCurrentIndex(type->findText(QStringLiteral("Byte")));
                id->setText(QStringLiteral("256"));
                // Refused because of the 256. The dialog result is still 0 and the page inside
                // still modified, which gives "0m". With 25 the second accept() closes the dialog
                // and gives "1".
                dialog->accept();
                closings << QString::number(dialog->result()) + (inner->isModified() ? "m" : "");
                id->setText(QStringLiteral("25"));
                dialog->accept();
                closings << QString::number(dialog->result());
                return dialog->result();
            },
            QStringLiteral("Connection settings"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Publisher ID"));
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        QString refusal;
        // asked() holds the questions of the earlier dialogs too, so the one wanted is searched by
        // its title.
        for (const ScriptedQuestions::Asked& asked : questions.asked())
            if (asked.title == QLatin1String("Invalid Publisher ID")) refusal = asked.text;
        QCOMPARE(refusal, QStringLiteral("The Publisher ID '256' is not a valid Byte value. Please enter another one."));
        QCOMPARE(closings, (QStringList{QStringLiteral("0m"), QStringLiteral("1")}));
        // One apply for the rename and the new id together. The refused attempt before it added
        // none.
        QCOMPARE(applied.count(), 3);
        QCOMPARE(Qzen::toQString(connection->name()), QStringLiteral("Line 7"));
        QCOMPARE(int(connection->publisherId().builtInTypeId()), int(OpcUaType_Byte));
        QCOMPARE(Qzen::toQString(connection->publisherId().displayText()), QStringLiteral("25"));
    }

    // The keys of the connection settings dialog: Return or Space on a button does that button (reached
    // with Tab), Return elsewhere is OK, Escape cancels; a name the page refuses keeps the dialog open.
    void applicationPageDialogKeys_data()
    {
        // focus names the widget that has the focus when the key is pressed, and applied tells
        // whether the typed name is in the connection afterwards.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("applied");
        QTest::newRow("Return in the name field") << "name" << int(Qt::Key_Return) << "Line 1" << true;
        QTest::newRow("Enter in the name field") << "name" << int(Qt::Key_Enter) << "Line 1" << true;
        // A check box reacts to Space but not to Return, so Return goes on to the dialog and
        // counts as OK.
        QTest::newRow("Return on the Enabled box") << "enabled" << int(Qt::Key_Return) << "Line 1" << true;
        QTest::newRow("Return on OK") << "OK" << int(Qt::Key_Return) << "Line 1" << true;
        QTest::newRow("Space on OK") << "OK" << int(Qt::Key_Space) << "Line 1" << true;
        // Return on Cancel has to cancel. If OK took Return as the default button of the dialog
        // whatever had the focus, this row would apply the edit.
        QTest::newRow("Return on Cancel") << "Cancel" << int(Qt::Key_Return) << "Line 1" << false;
        QTest::newRow("Space on Cancel") << "Cancel" << int(Qt::Key_Space) << "Line 1" << false;
        QTest::newRow("Escape in the name field") << "name" << int(Qt::Key_Escape) << "Line 1" << false;
        QTest::newRow("Escape on OK") << "OK" << int(Qt::Key_Escape) << "Line 1" << false;
        // "D" is the name of the second connection. applied is false as in the rows that cancel,
        // but here the dialog must also stay open, which the test takes from the name.
        QTest::newRow("Return in the name field, a taken name") << "name" << int(Qt::Key_Return) << "D" << false;
        QTest::newRow("Return on OK, a taken name") << "OK" << int(Qt::Key_Return) << "D" << false;
    }
    void applicationPageDialogKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(QString, typed);
        QFETCH(bool, applied);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), Address);
        // The second connection only holds the name "D" for the rows with a taken name.
        addUdpConnection(*configuration, "D", publisherIdOf(OpcUaType_UInt16, 2), Address);
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubAppPage>(owner, &project);
        page->setApp(project.appOfConnection(connection));
        const bool refused = typed == QLatin1String("D");
        ScriptedQuestions questions;
        bool stayedOpen = false;
        // Tells a dialog that was really driven by the key from one that was given up early.
        // Without it the rows expecting no apply would also pass if the focus had not been
        // reached.
        bool reached = false;
        questions.answerDialog(
            [&](QDialog* dialog) {
                // Keys go to the widget with the focus, and that exists only in an active window.
                // The dialog is therefore shown and activated by hand, and the test gives up if
                // the window does not become active.
                dialog->show();
                dialog->activateWindow();
                if (!QTest::qWaitForWindowActive(dialog)) return int(QDialog::Rejected);
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
                name->setText(typed);
                // The walk with Tab starts at the name field. In the rows for "name" it is already
                // the target, and no Tab is sent.
                name->setFocus();
                QWidget* target = name;
                if (focus == QLatin1String("enabled")) target = dialog->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"));
                auto* box = dialog->findChild<QDialogButtonBox*>();
                if (focus == QLatin1String("OK")) target = box->button(QDialogButtonBox::Ok);
                if (focus == QLatin1String("Cancel")) target = box->button(QDialogButtonBox::Cancel);
                // Tab from the name field to the target.
                for (int i = 0; i < 30 && QApplication::focusWidget() != target; ++i)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                // After at most 30 steps the target should have the focus. If it has not, it
                // cannot be reached with Tab, and the test fails at reached.
                if (QApplication::focusWidget() != target) return int(QDialog::Rejected);
                reached = true;
                QTest::keyClick(target, Qt::Key(key));
                // Taken before hide(), which would make each dialog look closed.
                stayedOpen = dialog->isVisible();
                // A dialog that is still open has no result of its own yet, so Rejected is
                // returned for it. A closed one returns what the key brought about.
                const int result = dialog->isVisible() ? int(QDialog::Rejected) : dialog->result();
                dialog->hide();
                return result;
            },
            QStringLiteral("Connection settings"));
        if (refused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate Connection Name"));
        QSignalSpy modified(page.get(), &QzenPubSubAbstractPage::modified);
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(reached);
        // Only a taken name keeps the dialog open. Cancel and Escape have to close it just as a
        // successful OK does.
        QCOMPARE(stayedOpen, refused);
        QCOMPARE(modified.count(), applied ? 1 : 0);
        QCOMPARE(Qzen::toQString(connection->name()), applied ? typed : QStringLiteral("C"));
    }

    // Another configuration leaving the project while the connection settings dialog is open (its
    // server removed, or read again after a write) leaves the dialog's edits to be applied by OK.
    void applicationPageDialogOutlivesOtherConfiguration_data()
    {
        // With the same address the other configuration is a part of the domain of the page's own
        // application, so removing it also changes that domain. With another address the domain is
        // not touched.
        QTest::addColumn<bool>("sameDomain");
        QTest::newRow("other configuration in the same domain") << true;
        QTest::newRow("other configuration in another domain") << false;
    }
    void applicationPageDialogOutlivesOtherConfiguration()
    {
        QFETCH(bool, sameDomain);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), Address);
        PubSubConfigurationData* other = newConfiguration(owner);
        other->setName(QStringLiteral("Other"));
        // The other configuration has no readers or writers. It matters only by being in the
        // project and then leaving it.
        addUdpConnection(*other, "O", publisherIdOf(OpcUaType_UInt16, 2), sameDomain ? Address : "opc.udp://239.0.0.2:4840");
        project.addConfiguration(configuration);
        project.addConfiguration(other);
        auto page = newPage<QzenPubSubAppPage>(owner, &project);
        page->setApp(project.appOfConnection(connection));
        ScriptedQuestions questions;
        questions.answerDialog(
            [&](QDialog* dialog) {
                dialog->findChild<QzenPubSubConnectionPage*>()->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))
                    ->setText(QStringLiteral("Typed"));
                // Removed while the dialog is open and after the text was typed. The page behind
                // the dialog learns of the removal, but the connection it shows is still there, so
                // the edit has to survive.
                project.removeConfiguration(other);
                return int(QDialog::Accepted);
            },
            QStringLiteral("Connection settings"));
        QSignalSpy modified(page.get(), &QzenPubSubAbstractPage::modified);
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        // The removal did take place during the dialog, and only the page's own configuration is
        // left.
        QCOMPARE(project.configurations(), QList<PubSubConfigurationData*>{configuration});
        QCOMPARE(Qzen::toQString(connection->name()), QStringLiteral("Typed"));
        QCOMPARE(modified.count(), 1);
        QCOMPARE(child<QTreeWidget>(page.get(), "out_treeWidget")->topLevelItemCount(), 0);
    }

    // Its own configuration leaving the project while the dialog is open takes the dialog's edits:
    // OK closes it as cancelled and says so (an untouched dialog closes without a word).
    void applicationPageDialogTellsItsEditsLost_data()
    {
        // Edited or not decides about the message: there is something to tell only when typed text
        // is lost.
        QTest::addColumn<bool>("edited");
        QTest::newRow("edited") << true;
        QTest::newRow("untouched") << false;
    }
    void applicationPageDialogTellsItsEditsLost()
    {
        QFETCH(bool, edited);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), Address);
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubAppPage>(owner, &project);
        page->setApp(project.appOfConnection(connection));
        ScriptedQuestions questions;
        // -1 is none of the dialog's results (0 rejected, 1 accepted), so a function that did not
        // run would show.
        int result = -1;
        questions.answerDialog(
            [&](QDialog* dialog) {
                if (edited)
                    dialog->findChild<QzenPubSubConnectionPage*>()
                        ->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))
                        ->setText(QStringLiteral("Typed"));
                // Takes away the configuration that the dialog edits. The accept() after it has
                // nothing to write to, so it must end as Rejected although OK was pressed. The
                // test does not read the connection after this point.
                project.removeConfiguration(configuration);
                dialog->accept();
                result = dialog->result();
                return result;
            },
            QStringLiteral("Connection settings"));
        // The message has the same title as the dialog. It is queued only for the edited row,
        // because the untouched dialog has to close without a word.
        if (edited) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Connection settings"));
        QSignalSpy modified(page.get(), &QzenPubSubAbstractPage::modified);
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(modified.count(), 0);
        if (edited) QVERIFY(questions.asked().last().text.contains(QStringLiteral("not applied")));
    }

    // Edits of the application page not yet applied (a name, the switch) outlive the connection
    // settings dialog that was accepted with its own edit; the page stays marked for them.
    void applicationPageEditsOutliveDetails_data()
    {
        // The last row has no edit on the page, as the counterpart: then the page must not stay
        // modified after the dialog.
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("toggle");
        QTest::newRow("name") << true << false;
        QTest::newRow("switch") << false << true;
        QTest::newRow("both") << true << true;
        QTest::newRow("none") << false << false;
    }
    void applicationPageEditsOutliveDetails()
    {
        QFETCH(bool, rename);
        QFETCH(bool, toggle);
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        PubSubConfigurationData* configuration = newConfiguration(owner);
        PubSubConnection* connection = addUdpConnection(*configuration, "C", publisherIdOf(OpcUaType_UInt16, 1), Address);
        project.addConfiguration(configuration);
        auto page = newPage<QzenPubSubAppPage>(owner, &project);
        page->setApp(project.appOfConnection(connection));
        auto* button = child<QToolButton>(page.get(), "enabled_toolButton");
        auto* name = child<QLineEdit>(page.get(), "name_lineEdit");
        // Kept as text before anything is typed. It is compared before and after the last OK.
        const QString stored = configuration->name();
        // Both edits are made before the dialog opens and are not applied. The reload after an
        // accepted dialog would overwrite them if the page did not put them back.
        if (rename) name->setText(QStringLiteral("Typed"));
        if (toggle) button->click();
        ScriptedQuestions questions;
        questions.answerDialog(
            [](QDialog* dialog) {
                dialog->findChild<QzenPubSubConnectionPage*>()->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))
                    ->setText(QStringLiteral("Renamed C"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("Connection settings"));
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        child<QToolButton>(page.get(), "details_toolButton")->click();
        QCOMPARE(questions.pending(), 0);
        // Only the dialog's own apply. The page's edits are not written along with it.
        QCOMPARE(applied.count(), 1);
        QCOMPARE(Qzen::toQString(connection->name()), QStringLiteral("Renamed C"));
        QCOMPARE(name->text(), rename ? QStringLiteral("Typed") : stored);
        // The connection starts enabled, so the button is checked unless it was clicked once.
        QCOMPARE(button->isChecked(), !toggle);
        // In the last row nothing is left to apply, and the page must not stay modified because of
        // the dialog alone.
        QCOMPARE(page->isModified(), rename || toggle);
        // Still unapplied: the configuration and the connection keep theirs until OK.
        QCOMPARE(configuration->name(), stored);
        QVERIFY(connection->isEnabled());
        // Now the page's edits are written as well, so they were kept as real edits and not just
        // as text in the fields.
        page->sltOk();
        QCOMPARE(configuration->name(), rename ? QStringLiteral("Typed") : stored);
        QCOMPARE(connection->isEnabled(), !toggle);
    }

    // An unusual publishing interval warns and the apply goes on; 1 ms and 60 s do not warn.
    void publishingIntervalWarning_data()
    {
        // warning is the beginning of the expected text, and an empty one expects no message.
        // stored equals the interval in each row, since a warning does not stop or change it.
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("warning");
        QTest::addColumn<double>("stored");
        // 0 has a text of its own, because it is valid in some cases only, while 0.5 and 60000.5
        // just name the value. The limits 1 and 60000 themselves are accepted without a word.
        QTest::newRow("0") << "0" << "The PublishingInterval is set to 0. The value is only valid" << 0.0;
        QTest::newRow("below 1 ms") << "0.5" << "The PublishingInterval is set to 0.5ms." << 0.5;
        QTest::newRow("1 ms") << "1" << "" << 1.0;
        QTest::newRow("60 s") << "60000" << "" << 60000.0;
        QTest::newRow("above 60 s") << "60000.5" << "The PublishingInterval is set to 60000.5ms." << 60000.5;
    }
    void publishingIntervalWarning()
    {
        QFETCH(QString, interval);
        QFETCH(QString, warning);
        QFETCH(double, stored);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 0);
        // The keep-alive time is set above the largest interval of the table. It is not to go
        // below the interval, so with a smaller one the row with 60000.5 would change it too, and
        // the last check could not expect it untouched.
        group->setKeepAliveTime(100000);
        auto page = newPage<QzenPubSubWriterGroupPage>(owner);
        page->setWriterGroup(configuration, group);
        child<QDoubleSpinBox>(page.get(), "doubleSpinBox_publishingInterval")->setValue(interval.toDouble());
        ScriptedQuestions questions;
        if (!warning.isEmpty()) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Publishing Interval potentially invalid"));
        page->sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), warning.isEmpty() ? 0 : 1);
        // Only the beginning is compared. The failure message prints the full text, so a
        // difference can be read from it.
        if (!warning.isEmpty()) QVERIFY2(questions.asked().at(0).text.startsWith(warning), qPrintable(questions.asked().at(0).text));
        QCOMPARE(group->publishingInterval(), stored);
        QCOMPARE(group->keepAliveTime(), 100000.0);
        configuration->decrementRefCount();
    }

    // A PublisherId of a type without an item loads as UInt16 "1" with one error in the log; the
    // element keeps its id until the user applies.
    void publisherIdOfOtherType()
    {
        // The type box has no item for a Boolean, so neither page can show such an id. What they
        // show instead must not find its way into the element unless the user enters an id.
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        UaVariant boolean;
        boolean.assignBoolean(true);
        // Made before groupWithWriters(), which then puts its group into this connection and
        // leaves the Boolean id alone.
        PubSubConnection* connection = addUdpConnection(*configuration, "C", boolean, Address);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        DataSetReader* reader = connection->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, boolean, group->entry(), writer->entry(), 1000, 0, 0, writer->publishedDataSet()->dataSetMetaData());
        QVERIFY(reader);
        auto connectionPage = newPage<QzenPubSubConnectionPage>(owner);
        auto readerPage = newPage<QzenPubSubDataSetReaderPage>(owner);
        // The log may already hold lines from the preparation. Only those after this count belong
        // to the two loads.
        const int before = owner.app.lines().size();
        connectionPage->setConnection(configuration, connection);
        readerPage->setDataSetReader(configuration, reader);
        const QList<kestrova::test::TestAppInterface::LogLine> lines = owner.app.lines().mid(before);
        // One line from each page, in the order of the loads. A second line from one page would be
        // a repeated report of the same id.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0).text, QStringLiteral("PubSubConnection: invalid PublisherId type, defaulting to UInt16"));
        QCOMPARE(lines.at(1).text, QStringLiteral("DataSetReader: invalid PublisherId type, defaulting to UInt16"));
        for (const auto& line : lines) QCOMPARE(line.level, 100);
        for (QzenPubSubAbstractPage* page : {static_cast<QzenPubSubAbstractPage*>(connectionPage.get()),
                                             static_cast<QzenPubSubAbstractPage*>(readerPage.get())})
        {
            QCOMPARE(child<QComboBox>(page, "comboBox_publisherId")->currentText(), QStringLiteral("UInt16"));
            QCOMPARE(child<QLineEdit>(page, "lineEdit_publisherId")->text(), QStringLiteral("1"));
            // Showing another id is not an edit. A page modified here would ask the user to save
            // something he has not changed.
            QVERIFY(!page->isModified());
        }
        QCOMPARE(int(connection->publisherId().builtInTypeId()), int(OpcUaType_Boolean));
        // OK without an edit of the id keeps the element's (see readerPublisherIdNotShown).
        readerPage->sltOk();
        QCOMPARE(int(reader->publisherId().builtInTypeId()), int(OpcUaType_Boolean));
        // The connection page has to keep the Boolean in the same way as the reader page: OK
        // compares with what was shown after the load and not with the stored id.
        connectionPage->sltOk();
        QCOMPARE(int(connection->publisherId().builtInTypeId()), int(OpcUaType_Boolean));
        // An id entered is stored.
        child<QLineEdit>(connectionPage.get(), "lineEdit_publisherId")->setText(QStringLiteral("5"));
        connectionPage->sltOk();
        QCOMPARE(Qzen::toQString(connection->publisherId().displayText()), QStringLiteral("5"));
        // The id typed has the type that the box shows, which is UInt16, so type and value are
        // replaced together.
        QCOMPARE(int(connection->publisherId().builtInTypeId()), int(OpcUaType_UInt16));
        configuration->decrementRefCount();
    }

    // A reader's null PublisherId (it takes the messages of every publisher) shows as UInt16 "1";
    // OK keeps it null while the page shows that, also with other edits; an id entered is stored.
    void readerPublisherIdNotShown_data()
    {
        // An empty column means that this field is not edited, and an empty stored that the id has
        // to be null afterwards.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("stored"); // empty: null
        QTest::newRow("a look") << QString() << QString() << QString() << QString();
        QTest::newRow("renamed") << QStringLiteral("Renamed") << QString() << QString() << QString();
        QTest::newRow("id entered") << QString() << QString() << QStringLiteral("7") << QStringLiteral("7");
        // The text "1" is the same as the one shown for the null id, but the type is another. The
        // page has to see this as an entered id, so a comparison of the text alone is not enough.
        QTest::newRow("String 1") << QString() << QStringLiteral("String") << QStringLiteral("1") << QStringLiteral("1");
    }
    void readerPublisherIdNotShown()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, id);
        QFETCH(QString, stored);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        // The empty UaVariant is the null id. The check after the call makes sure that the reader
        // did not take the id of the connection in its place.
        DataSetReader* reader = group->connection()->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, UaVariant(), group->entry(), writer->entry(), 1000, 0, 0,
            writer->publishedDataSet()->dataSetMetaData());
        QVERIFY(reader);
        QVERIFY(reader->publisherId().isNullValue());
        const QByteArray before = kestrova::test::blobOf(*configuration);
        auto page = newPage<QzenPubSubDataSetReaderPage>(owner);
        page->setDataSetReader(configuration, reader);
        auto* types = child<QComboBox>(page.get(), "comboBox_publisherId");
        auto* text = child<QLineEdit>(page.get(), "lineEdit_publisherId");
        QCOMPARE(types->currentText(), QStringLiteral("UInt16"));
        QCOMPARE(text->text(), QStringLiteral("1"));
        if (!name.isEmpty()) child<QLineEdit>(page.get(), "lineEdit_name")->setText(name);
        // The type before the id, as a new type empties the field.
        if (!type.isEmpty()) types->setCurrentIndex(types->findText(type));
        if (!id.isEmpty()) text->setText(id);
        ScriptedQuestions questions;
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());
        // A look keeps the bytes of the whole configuration, so the null id was not replaced by a
        // value that merely reads the same.
        if (name.isEmpty() && stored.isEmpty()) QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
        if (stored.isEmpty())
            QVERIFY(reader->publisherId().isNullValue());
        else
            QCOMPARE(Qzen::toQString(reader->publisherId().displayText()), stored);
        // The display text "1" would be the same for a number, so the type is checked on its own.
        if (!type.isEmpty()) QCOMPARE(int(reader->publisherId().builtInTypeId()), int(OpcUaType_String));
        configuration->decrementRefCount();
    }

    // Outside expert mode the reader's filters and security are shown disabled and the rarely needed
    // rows hidden; the Group Version's tool tip is the date its value means.
    void readerExpertMode()
    {
        // Hidden and disabled are checked separately: the ids and the security mode can still be
        // read outside expert mode but not changed, while the rows needed rarely are gone.
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        DataSetReader* reader = group->connection()->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(), writer->entry(), 1000, 0, 0,
            writer->publishedDataSet()->dataSetMetaData());
        auto page = newPage<QzenPubSubDataSetReaderPage>(owner, nullptr, false);
        page->setDataSetReader(configuration, reader);
        // The page has to be shown for this test, because isVisible() is false for each child of a
        // window that is not open. The checks for hidden fields would then pass without saying
        // anything.
        page->show();
        for (const char* name : {"comboBox_publisherId", "lineEdit_publisherId", "spinBox_wgId", "spinBox_dswId",
                                 "comboBox_securityMode"})
            QVERIFY2(!child<QWidget>(page.get(), name)->isEnabled(), name);
        for (const char* name : {"comboBox_dsfContentMask", "spinBox_keyFrameCount", "lineEdit_headerLayoutUri",
                                 "groupBox_uadp", "groupBox_broker", "groupBox_json"})
            QVERIFY2(!child<QWidget>(page.get(), name)->isVisible(), name);
        page->setExpertMode(true);
        QVERIFY(child<QWidget>(page.get(), "spinBox_wgId")->isEnabled());
        QVERIFY(child<QWidget>(page.get(), "groupBox_uadp")->isVisible());
        // This is a UDP connection, so the broker box stays away in expert mode too.
        QVERIFY(!child<QWidget>(page.get(), "groupBox_broker")->isVisible());
        // Security mode None hides the security group; Sign shows it.
        QVERIFY(!child<QWidget>(page.get(), "lineEdit_securityGroupId")->isVisible());
        // Index 2 is Sign. The security mode was None after the load, which is why the security
        // group was hidden before this line.
        child<QComboBox>(page.get(), "comboBox_securityMode")->setCurrentIndex(2);
        QVERIFY(child<QWidget>(page.get(), "lineEdit_securityGroupId")->isVisible());
        // The version counts seconds from the start of the year 2000, so 1 has to be shown as one
        // second after midnight. Only the beginning is compared.
        child<QDoubleSpinBox>(page.get(), "spinBox_uadp_gv")->setValue(1);
        QVERIFY2(child<QWidget>(page.get(), "spinBox_uadp_gv")->toolTip().startsWith(QStringLiteral("2000-01-01T00:00:01")),
                 qPrintable(child<QWidget>(page.get(), "spinBox_uadp_gv")->toolTip()));
        configuration->decrementRefCount();
    }

    // The DataSet Reader page stores each field's default (0, false, empty, no bit) entered in
    // expert mode; Cancel before restores the stored values.
    void readerDefaultsStored()
    {
        // The reader starts with a value other than the default in each field that is edited
        // below. Setting the default is then a change, and a field that was not written keeps its
        // old value and shows up.
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        DataSetReader* reader = group->connection()->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(), writer->entry(), 1000, 0, 0,
            writer->publishedDataSet()->dataSetMetaData());
        reader->setKeyFrameCount(5);
        reader->setHeaderLayoutUri("urn:layout");
        reader->setDataSetFieldContentMask(3);
        {
            // The UADP settings are changed through a plain C copy: read, copied out, edited and
            // set again. The copy belongs to the test and is cleared at the end of the block.
            UaUadpDataSetReaderMessageValue settings;
            reader->getUadpMessageSettings(settings);
            OpcUa_UadpDataSetReaderMessageDataType raw;
            settings.copyOut(&raw);
            raw.GroupVersion = 9;
            raw.NetworkMessageNumber = 3;
            raw.DataSetOffset = 20;
            raw.NetworkMessageContentMask = OpcUa_UadpNetworkMessageContentMask(1);
            raw.DataSetMessageContentMask = OpcUa_UadpDataSetMessageContentMask(1);
            raw.PublishingInterval = 100;
            raw.ReceiveOffset = 5;
            raw.ProcessingOffset = 7;
            QVERIFY(reader->setUadpMessageSettings(UaUadpDataSetReaderMessageValue(raw)).isGood());
            OpcUa_UadpDataSetReaderMessageDataType_Clear(&raw);
        }
        const QByteArray before = kestrova::test::blobOf(*configuration);
        auto page = newPage<QzenPubSubDataSetReaderPage>(owner);
        page->setDataSetReader(configuration, reader);
        page->setExpertMode(true);
        // Unchecks the items one by one through the model, as clicks would do. Each change goes
        // through the model's own signals, so the page notices it as it would notice the user.
        auto uncheck = [&page](const char* name) {
            QAbstractItemModel* model = child<QComboBox>(page.get(), name)->model();
            for (int row = 0; row < model->rowCount(); ++row)
                model->setData(model->index(row, 0), Qt::Unchecked, Qt::CheckStateRole);
        };
        // Used twice: the first round is cancelled and the second applied. Since Cancel restores
        // the stored values, the second round changes each field again.
        auto edit = [&] {
            child<QCheckBox>(page.get(), "checkBox_enabled")->setChecked(false);
            child<QDoubleSpinBox>(page.get(), "doubleSpinBox_messageReceiveTimeout")->setValue(0);
            child<QSpinBox>(page.get(), "spinBox_keyFrameCount")->setValue(0);
            child<QLineEdit>(page.get(), "lineEdit_headerLayoutUri")->clear();
            uncheck("comboBox_dsfContentMask");
            child<QDoubleSpinBox>(page.get(), "spinBox_uadp_gv")->setValue(0);
            child<QSpinBox>(page.get(), "spinBox_uadp_nmn")->setValue(0);
            child<QSpinBox>(page.get(), "spinBox_uadp_dso")->setValue(0);
            uncheck("comboBox_uadp_nmcm");
            uncheck("comboBox_uadp_dsmcm");
            for (const char* name : {"doubleSpinBox_uadp_pi", "doubleSpinBox_uadp_ro", "doubleSpinBox_uadp_po"})
                child<QDoubleSpinBox>(page.get(), name)->setValue(0);
        };
        edit();
        QVERIFY(page->isModified());
        page->sltCancel();
        QVERIFY(!page->isModified());
        // Cancel wrote nothing, and the key frame count 5 below shows that the page loaded the
        // stored values again.
        QCOMPARE(kestrova::test::blobOf(*configuration).toHex(), before.toHex());
        QCOMPARE(child<QSpinBox>(page.get(), "spinBox_keyFrameCount")->value(), 5);

        edit();
        ScriptedQuestions questions;
        page->sltOk();
        QVERIFY(questions.asked().isEmpty());
        QVERIFY(!page->isModified());
        QVERIFY(!reader->isEnabled());
        QCOMPARE(reader->messageReceiveTimeout(), 0.0);
        QCOMPARE(int(reader->keyFrameCount()), 0);
        QCOMPARE(Qzen::toQString(reader->headerLayoutUri()), QString());
        QCOMPARE(int(reader->dataSetFieldContentMask()), 0);
        UaUadpDataSetReaderMessageValue settings;
        // The settings are read anew after OK. If they could not be read, the values compared
        // below would be those of an empty structure, all 0, and the test would pass without
        // reason.
        QVERIFY(reader->getUadpMessageSettings(settings).isGood());
        const OpcUa_UadpDataSetReaderMessageDataType* raw = settings;
        QCOMPARE(int(raw->GroupVersion), 0);
        QCOMPARE(int(raw->NetworkMessageNumber), 0);
        QCOMPARE(int(raw->DataSetOffset), 0);
        QCOMPARE(int(raw->NetworkMessageContentMask), 0);
        QCOMPARE(int(raw->DataSetMessageContentMask), 0);
        QCOMPARE(raw->PublishingInterval, 0.0);
        QCOMPARE(raw->ReceiveOffset, 0.0);
        QCOMPARE(raw->ProcessingOffset, 0.0);
        configuration->decrementRefCount();
    }

    // Cancel after edits to each field's default (empty, false, 0) reloads the stored values and
    // writes nothing; the same edits applied are stored, defaults included; a second OK without
    // edits keeps them.
    void groupPagesCancelAndDefaults_data()
    {
        // The two group pages share the names of their common fields, so one test serves both.
        // Only the keep-alive time is particular to the writer group.
        QTest::addColumn<bool>("writerGroup");
        QTest::newRow("reader group") << false;
        QTest::newRow("writer group") << true;
    }
    void groupPagesCancelAndDefaults()
    {
        QFETCH(bool, writerGroup);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* wg = groupWithWriters(configuration, HeaderLayoutDynamic, 0);
        // 500 lies above the publishing interval of 100, so entering 0 is a change and the lowest
        // value it ends at can be told from the old one.
        wg->setKeepAliveTime(500);
        ReaderGroup* rg = wg->connection()->addReaderGroup("RG", true, 1472);
        std::unique_ptr<QzenPubSubAbstractPage> page;
        if (writerGroup)
        {
            auto p = newPage<QzenPubSubWriterGroupPage>(owner);
            p->setWriterGroup(configuration, wg);
            page = std::move(p);
        }
        else
        {
            auto p = newPage<QzenPubSubReaderGroupPage>(owner);
            p->setReaderGroup(configuration, rg);
            page = std::move(p);
        }
        // An empty name is fine for the round that is cancelled. The round that is applied
        // replaces it afterwards, because OK would refuse it.
        auto edit = [&] {
            child<QLineEdit>(page.get(), "lineEdit_name")->clear();
            child<QCheckBox>(page.get(), "checkBox_enabled")->setChecked(false);
            child<QSpinBox>(page.get(), "spinBox_maxSize")->setValue(0);
            if (writerGroup) child<QDoubleSpinBox>(page.get(), "doubleSpinBox_keepAliveTime")->setValue(0);
        };
        // Reads the fields under test from the element as texts, so one comparison covers them all
        // and a failure shows which one differs.
        auto stored = [&] {
            return writerGroup ? QStringList{Qzen::toQString(wg->name()), QString::number(wg->isEnabled()),
                                             QString::number(wg->maxNetworkMessageSize()),
                                             QString::number(wg->keepAliveTime())}
                               : QStringList{Qzen::toQString(rg->name()), QString::number(rg->isEnabled()),
                                             QString::number(rg->maxNetworkMessageSize())};
        };
        const QStringList before = stored();
        edit();
        QVERIFY(page->isModified());
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltCancel();
        QVERIFY(!page->isModified());
        // Cancel reloads the page but applies nothing, so it must not send modified().
        QCOMPARE(applied.count(), 0);
        QCOMPARE(stored(), before);
        QCOMPARE(child<QLineEdit>(page.get(), "lineEdit_name")->text(), before.at(0));
        QVERIFY(child<QCheckBox>(page.get(), "checkBox_enabled")->isChecked());
        // 1472 is the size given when the groups were made, for both kinds.
        QCOMPARE(child<QSpinBox>(page.get(), "spinBox_maxSize")->value(), 1472);

        edit();
        // A blank name is refused (blankNameRefused); the numbers and the flag take their defaults.
        child<QLineEdit>(page.get(), "lineEdit_name")->setText(QStringLiteral("Renamed"));
        ScriptedQuestions questions;
        page->sltOk();
        QCOMPARE(questions.asked().size(), 0);
        QCOMPARE(applied.count(), 1);
        // The keep-alive time goes no lower than the publishing interval (100 ms).
        const QStringList defaults =
            writerGroup ? QStringList{"Renamed", "0", "0", "100"} : QStringList{"Renamed", "0", "0"};
        QCOMPARE(stored(), defaults);
        QVERIFY(!page->isModified());
        // The second OK has no edits. It is still carried out and reported, so the count goes to
        // 2, but the stored values must be the same. A 0 must not be filled with another default
        // on the way.
        page->sltOk();
        QCOMPARE(applied.count(), 2);
        QCOMPARE(stored(), defaults);
        configuration->decrementRefCount();
    }

    // A PublisherId of another type, taken back by Cancel on the connection and reader pages,
    // shows the stored type and id again and writes nothing.
    void publisherIdTypeCancelled_data()
    {
        // Both pages have the same pair of fields for the PublisherId, and the test handles them
        // through their names.
        QTest::addColumn<bool>("reader");
        QTest::newRow("connection") << false;
        QTest::newRow("DataSet reader") << true;
    }
    void publisherIdTypeCancelled()
    {
        QFETCH(bool, reader);
        TestOwner owner;
        PubSubConfigurationData* configuration = newConfiguration(owner);
        WriterGroup* group = groupWithWriters(configuration, HeaderLayoutDynamic, 1);
        DataSetWriter* writer = group->dataSetWriterAt(0);
        PubSubConnection* connection = group->connection();
        DataSetReader* dsr = connection->addReaderGroup("RG", true, 1472)->addDataSetReader(
            "R", true, publisherIdOf(OpcUaType_UInt16, 1), group->entry(), writer->entry(), 1000, 0, 0,
            writer->publishedDataSet()->dataSetMetaData());
        std::unique_ptr<QzenPubSubAbstractPage> page;
        if (reader)
        {
            auto p = newPage<QzenPubSubDataSetReaderPage>(owner);
            p->setDataSetReader(configuration, dsr);
            page = std::move(p);
        }
        else
        {
            auto p = newPage<QzenPubSubConnectionPage>(owner);
            p->setConnection(configuration, connection);
            page = std::move(p);
        }
        const QByteArray before = kestrova::test::blobOf(*configuration);
        auto* type = child<QComboBox>(page.get(), "comboBox_publisherId");
        auto* id = child<QLineEdit>(page.get(), "lineEdit_publisherId");
        // Taken from the page after the load and not written out, so the same lines serve both
        // pages.
        const QString typeText = type->currentText();
        const QString idText = id->text();
        // Cancel has to restore two fields that depend on each other. If the type came back after
        // the id, the id field would be emptied by the change of type.
        type->setCurrentIndex(type->findText(QStringLiteral("String")));
        id->setText(QStringLiteral("Line"));
        QVERIFY(page->isModified());
        page->sltCancel();
        QVERIFY(!page->isModified());
        QCOMPARE(type->currentText(), typeText);
        QCOMPARE(id->text(), idText);
        QCOMPARE(kestrova::test::blobOf(*configuration), before);
        configuration->decrementRefCount();
    }
};

// Makes the program's entry point for this class. The include after it is needed because NameEdit
// and ElementPagesTest carry Q_OBJECT in a .cpp file: the code that moc makes for them has to be
// compiled together with their definitions.
KESTROVA_GUI_TEST_MAIN(ElementPagesTest)
#include "elementpages_test.moc"
