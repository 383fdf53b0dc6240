// The data type selector (array kinds by ValueRank, dimensions, data type list) and the tool box.
#include "guitest.h"

#include <uawidgets/qzendatatypeselector.h>
#include <uawidgets/qzentoolbox.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QToolButton>
#include <QFile>
#include <QtTest>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

namespace {

// The length is set before the loop because the elements are then written by index. dims({0, 4})
// gives length 2 with a[0] = 0 and a[1] = 4.
UaInt32Array dims(std::initializer_list<int> values)
{
    UaInt32Array a;
    a.setLength(static_cast<OpcUa_UInt32>(values.size()));
    int i = 0;
    for (int v : values)
        a[i++] = v;
    return a;
}

// Texts come in row order, so comparing the result with a list checks the order and the number of
// entries as well as their wording.
QStringList items(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Expects the dialog's top layout to be a QGridLayout. Cells holding a nested layout, a spacer or
// another kind of widget fail the cast and are skipped, so only label texts remain, in the order
// the items sit in the grid.
QStringList labels(const QDialog& dialog)
{
    QStringList texts;
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    for (int i = 0; i < grid->count(); ++i)
        if (auto* label = qobject_cast<QLabel*>(grid->itemAt(i)->widget()))
            texts << label->text();
    return texts;
}

// The 21 names are in the order of their numeric ids in namespace 0, so an id is the position here
// plus one: Int32 at index 5 is id 6, Double at index 10 is id 11. The order matters because whole
// lists are compared.
const QStringList builtIn = {"Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64",
    "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId", "ExpandedNodeId",
    "StatusCode", "QualifiedName", "LocalizedText"};

} // namespace

// Qt Test runs each private slot as a test of its own. A slot with a partner ending in _data runs
// once per row of that partner, and QFETCH must use the column names and types declared there. The
// first half tests the selector dialog, the second half the tool box.
class SelectorTest : public QObject
{
    Q_OBJECT
private slots:
    // The ranks are those of OPC UA: -3 scalar or one dimension, -2 any, -1 scalar, 0 one or more
    // dimensions, 1 one dimension, and from 2 up a fixed number of dimensions. -4 lies below the
    // defined values and must offer no kind at all; 5 shows that higher ranks behave like 2.
    void kindsByValueRank_data()
    {
        QTest::addColumn<int>("valueRank");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("-4") << -4 << QStringList();
        QTest::newRow("-3") << -3 << QStringList{"Scalar", "Array"};
        QTest::newRow("-2") << -2 << QStringList{"Scalar", "Array", "Matrix"};
        QTest::newRow("-1") << -1 << QStringList{"Scalar"};
        QTest::newRow("0") << 0 << QStringList{"Array", "Matrix"};
        QTest::newRow("1") << 1 << QStringList{"Array"};
        QTest::newRow("2") << 2 << QStringList{"Matrix"};
        QTest::newRow("5") << 5 << QStringList{"Matrix"};
    }
    void kindsByValueRank()
    {
        QFETCH(int, valueRank);
        QFETCH(QStringList, kinds);
        // The arguments are: whether a data type list is offered, the type to preselect, the value
        // rank, the fixed dimensions, the array kind to preselect (0 scalar, 1 array, 2 matrix)
        // and the dimensions text.
        QzenDataTypeSelector s(true, UaNodeId(6u, 0), valueRank, UaInt32Array(), 0, QString());
        QCOMPARE(items(s.arrayTypeBox()), kinds);
        // The kind is labelled only when there is a choice: rank 0 offers two kinds and gets the
        // label, rank 1 offers only Array and does not.
        QCOMPARE(labels(s).contains(QStringLiteral("Array Type")), kinds.size() > 1);
        // A dimensions row needs a kind that has dimensions, so ranks -1 and -4 go without it.
        const bool hasDimensions = kinds.contains(QStringLiteral("Array")) || kinds.contains(QStringLiteral("Matrix"));
        QCOMPARE(labels(s).contains(QStringLiteral("Dimensions")), hasDimensions);
        // "Null" while scalar is current, "Variant" for arrays and matrices.
        const bool scalarCurrent = s.arrayTypeBox()->currentText() == QLatin1String("Scalar");
        // One entry is added to the 21 names, at the front or at the end. With rank -4 the kind
        // box is empty, its current text is not "Scalar", and so Variant is expected there too.
        QStringList types = builtIn;
        if (scalarCurrent)
            types.prepend(QStringLiteral("Null"));
        else
            types.append(QStringLiteral("Variant"));
        QCOMPARE(items(s.dataTypeBox()), types);
        // With no kind to choose, the answer falls back to 0, the same number a scalar gives.
        if (kinds.isEmpty())
            QCOMPARE(s.arrayType(), 0);
    }

    // A scalar-only rank leaves a single row in the dialog. Comparing the whole label list proves
    // that neither the kind row nor the dimensions row was added.
    void scalarInt32()
    {
        QzenDataTypeSelector s(true, UaNodeId(6u, 0), -1, UaInt32Array(), 0, QString());
        QCOMPARE(labels(s), QStringList{QStringLiteral("Data Type")});
        QCOMPARE(s.dataTypeBox()->currentText(), QStringLiteral("Int32"));
        QCOMPARE(s.arrayType(), 0);
        QVERIFY(s.dataType() == UaNodeId(6u, 0));
        QCOMPARE(s.arrayDimensions(), QString());
    }

    // Walks one dialog from Array to Matrix to Scalar and back to Array. Rank -2 offers all three
    // kinds, so the box indexes 0, 1 and 2 stand for Scalar, Array and Matrix.
    void changingKindSwapsNullAndVariant()
    {
        QzenDataTypeSelector s(true, UaNodeId(11u, 0), -2, UaInt32Array(), 1, QStringLiteral("5"));
        QCOMPARE(s.arrayTypeBox()->currentText(), QStringLiteral("Array"));
        QCOMPARE(s.dimensionsEdit()->text(), QStringLiteral("5"));
        QCOMPARE(s.dataTypeBox()->itemText(0), QStringLiteral("Boolean"));
        QCOMPARE(s.dataTypeBox()->itemText(s.dataTypeBox()->count() - 1), QStringLiteral("Variant"));
        QCOMPARE(s.dataTypeBox()->currentText(), QStringLiteral("Double"));
        s.arrayTypeBox()->setCurrentIndex(2); // Matrix: 5 is valid dimensions text
        QCOMPARE(s.dimensionsEdit()->text(), QStringLiteral("5"));
        QCOMPARE(s.arrayDimensions(), QStringLiteral("5"));
        // 21 built-in names plus Variant. Going from Array to Matrix must not add a second
        // Variant.
        QCOMPARE(s.dataTypeBox()->count(), 22);
        s.arrayTypeBox()->setCurrentIndex(0); // Scalar
        QVERIFY(!s.dimensionsEdit()->isEnabled());
        // Scalar does more than disable the field: the 5 is dropped too, so no stale dimensions
        // can be read back.
        QCOMPARE(s.dimensionsEdit()->text(), QString());
        QCOMPARE(s.dataTypeBox()->itemText(0), QStringLiteral("Null"));
        QCOMPARE(s.dataTypeBox()->itemText(s.dataTypeBox()->count() - 1), QStringLiteral("LocalizedText"));
        // The selection follows the type and not the row: Double is at index 10 while Variant
        // stands last, and at index 11 once Null is put in front.
        QCOMPARE(s.dataTypeBox()->currentText(), QStringLiteral("Double"));
        s.arrayTypeBox()->setCurrentIndex(1);
        QVERIFY(s.dimensionsEdit()->isEnabled());
        QCOMPARE(s.dataTypeBox()->count(), 22);
    }

    // "text" goes into the constructor and "kept" is what survives the check for the given kind.
    // An unacceptable text is dropped whole, not trimmed: "2," becomes empty, not "2".
    void dimensionTextValidation_data()
    {
        QTest::addColumn<int>("valueRank");
        QTest::addColumn<int>("arrayType");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("switchTo"); // -1: no switch
        QTest::addColumn<QString>("afterSwitch");
        QTest::newRow("array length") << 1 << 1 << "12" << "12" << -1 << "";
        QTest::newRow("array refuses dims") << 1 << 1 << "2,3" << "" << -1 << "";
        QTest::newRow("array refuses text") << 1 << 1 << "x" << "" << -1 << "";
        QTest::newRow("array refuses sign") << 1 << 1 << "-1" << "" << -1 << "";
        // "2,3" fits a matrix but not an array, so switching to Array clears it. The last row is
        // the counterpart: "7" is valid for both kinds and survives the switch.
        QTest::newRow("matrix dims") << 0 << 2 << "2,3" << "2,3" << 1 << "";
        QTest::newRow("matrix trailing comma") << 0 << 2 << "2," << "" << -1 << "";
        QTest::newRow("matrix blanks") << 0 << 2 << "2, 3" << "" << -1 << "";
        // Without fixed dimensions the number of parts is not held against the rank: three parts
        // are kept although the rank is 2.
        QTest::newRow("rank 2 without fixed dims") << 2 << 2 << "3,4,5" << "3,4,5" << -1 << "";
        QTest::newRow("array to matrix keeps") << 0 << 1 << "7" << "7" << 2 << "7";
    }
    void dimensionTextValidation()
    {
        QFETCH(int, valueRank);
        QFETCH(int, arrayType);
        QFETCH(QString, text);
        QFETCH(QString, kept);
        QFETCH(int, switchTo);
        QFETCH(QString, afterSwitch);
        QzenDataTypeSelector s(false, UaNodeId(), valueRank, UaInt32Array(), arrayType, text);
        QVERIFY(s.dimensionsEdit());
        // Without fixed dimensions there is one free text field and no spin box.
        // fixedDimensionsGiveSpinBoxes covers the opposite case.
        QVERIFY(s.dimensionBoxes().isEmpty());
        QCOMPARE(s.dimensionsEdit()->text(), kept);
        QCOMPARE(s.arrayDimensions(), kept);
        QCOMPARE(s.arrayType(), arrayType);
        if (switchTo >= 0)
        {
            // The kind is looked up by its number because box indexes shift with the rank: rank 0
            // has no Scalar entry, so Array is at index 0 there, not 1.
            s.arrayTypeBox()->setCurrentIndex(s.arrayTypeBox()->findData(switchTo));
            QCOMPARE(s.arrayDimensions(), afterSwitch);
        }
        // With the first constructor argument false there is no data type box or label, and
        // dataType() answers with a null id.
        QVERIFY(!s.dataTypeBox());
        QVERIFY(s.dataType().isNullId());
        QVERIFY(!labels(s).contains(QStringLiteral("Data Type")));
    }

    // A dimensions text the user has not finished ("2,") is no answer: OK is offered only for a
    // whole text (or none), and Return in the field does not accept the dialog with it.
    void unfinishedDimensionsAreNotAccepted_data()
    {
        QTest::addColumn<int>("arrayType");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("matrix 2,3") << 2 << "2,3" << true;
        QTest::newRow("matrix 2,") << 2 << "2," << false;
        QTest::newRow("matrix empty") << 2 << "" << true;
        QTest::newRow("array 7") << 1 << "7" << true;
        QTest::newRow("array empty") << 1 << "" << true;
    }
    void unfinishedDimensionsAreNotAccepted()
    {
        QFETCH(int, arrayType);
        QFETCH(QString, text);
        QFETCH(bool, acceptable);
        // The dialog starts with an empty text and the keys are typed afterwards, because a "2,"
        // passed to the constructor would be dropped at once. Typing is the way to get an
        // unfinished text into the field.
        QzenDataTypeSelector s(false, UaNodeId(), 0, UaInt32Array(), arrayType, QString());
        QLineEdit* edit = s.dimensionsEdit();
        QVERIFY(edit);
        s.show();
        // The window has to be on screen before the field is given the focus and the keys are
        // sent.
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        edit->setFocus();
        QTest::keyClicks(edit, text);
        QCOMPARE(edit->text(), text);
        QPushButton* ok = s.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QCOMPARE(ok->isEnabled(), acceptable);
        QTest::keyClick(edit, Qt::Key_Return);
        // Accepting hides the dialog. If Return was refused, the dialog stays open and its result
        // is still the initial 0.
        QCOMPARE(s.isVisible(), !acceptable);
        QCOMPARE(s.result(), acceptable ? int(QDialog::Accepted) : 0);
        // Switching to a scalar clears the text: OK is offered again.
        s.arrayTypeBox()->setCurrentIndex(s.arrayTypeBox()->findData(0));
        QVERIFY(ok->isEnabled());
    }

    // The fixed dimensions in this test are {0, 4}: 0 leaves a part free for the user, 4 pins it.
    // "500,9" therefore gives "500,4", as the pinned part wins over the text. "3" has one part
    // where two are needed, so it is ignored and the free part stays 0.
    void fixedDimensionsGiveSpinBoxes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("both parts") << "3,4" << "3,4";
        QTest::newRow("one part") << "3" << "0,4";
        QTest::newRow("large") << "500,9" << "500,4";
        // A free part must not be clamped by a spin box maximum: 250000 has to come back
        // unchanged.
        QTest::newRow("beyond the usual bound") << "250000,4" << "250000,4";
    }
    void fixedDimensionsGiveSpinBoxes()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        QzenDataTypeSelector s(true, UaNodeId(6u, 0), 2, dims({0, 4}), 2, text);
        QCOMPARE(s.dimensionBoxes().size(), 2);
        QVERIFY(!s.dimensionsEdit());
        QVERIFY(!labels(s).contains(QStringLiteral("Array Type")));
        // The box of the free part can be edited, while the box of the pinned part only displays
        // its 4.
        QVERIFY(s.dimensionBoxes().at(0)->isEnabled());
        QVERIFY(!s.dimensionBoxes().at(1)->isEnabled());
        QCOMPARE(s.dimensionBoxes().at(0)->buttonSymbols(), QAbstractSpinBox::NoButtons);
        QCOMPARE(s.arrayDimensions(), result);
        QCOMPARE(s.arrayType(), 2);
    }

    void variantPreselectedForArrays()
    {
        // Id 24 in namespace 0 is the abstract base of all data types. The list shows it as
        // Variant, and choosing that entry gives id 24 back.
        QzenDataTypeSelector s(true, UaNodeId(24u, 0), 1, UaInt32Array(), 1, QString());
        QCOMPARE(s.dataTypeBox()->currentText(), QStringLiteral("Variant"));
        QzenDataTypeSelector any(true, UaNodeId(24u, 0), -2, UaInt32Array(), 1, QString());
        QCOMPARE(any.dataTypeBox()->currentText(), QStringLiteral("Variant"));
        QVERIFY(any.dataType() == UaNodeId(24u, 0));
        // A type the list lacks leaves the first item current.
        QzenDataTypeSelector structure(true, UaNodeId(884u, 0), -1, UaInt32Array(), 0, QString());
        QCOMPARE(structure.dataTypeBox()->currentIndex(), 0);
        // For a scalar the first row is Null, so falling back to it yields a null id and not 884.
        QVERIFY(structure.dataType().isNullId());
    }

    // ---------------------------------------------------------------- tool box

    void newToolBox()
    {
        QzenToolBox box;
        QCOMPARE(box.count(), 0);
        // The index is 0 even without a page, so an index of 0 does not prove that a page exists.
        // Check count() first.
        QCOMPARE(box.currentIndex(), 0);
        QCOMPARE(box.itemTexts(), QString());
        QCOMPARE(box.sizeHint(), QSize(200, 200));
        QCOMPARE(box.currentItemText(), QString());
    }

    // The title bar's palette, every colour group row by row, and the toggle's icon by check state.
    void toolBoxTitleColours()
    {
        QzenToolBox box;
        box.addPage(new QWidget);
        QLabel* title = box.pageWrapper(0)->titleLabel();
        QVERIFY(title->autoFillBackground());
        const QColor white(255, 255, 255), grey(128, 128, 128);
        // Disabled differs from the other two groups in its text colour and in its base, which is
        // grey instead of white. The window brush is grey throughout.
        const struct {
            QPalette::ColorGroup group;
            QColor windowText, base, window;
        } rows[] = {{QPalette::Active, white, white, grey}, {QPalette::Inactive, white, white, grey},
            {QPalette::Disabled, QColor(106, 104, 100), grey, grey}};
        const QPalette palette = title->palette();
        for (const auto& row : rows) {
            QCOMPARE(palette.brush(row.group, QPalette::WindowText), QBrush(row.windowText));
            QCOMPARE(palette.brush(row.group, QPalette::Base), QBrush(row.base));
            QCOMPARE(palette.brush(row.group, QPalette::Window), QBrush(row.window));
        }
        const QIcon icon = box.pageWrapper(0)->toggleButton()->icon();
        const auto image = [](const QString& path) { return QPixmap(path).toImage(); };
        // If a resource were missing, both sides of the image comparisons below could be null
        // images and compare equal. These two checks rule that out.
        QVERIFY(QFile::exists(QStringLiteral(":/uawidgets/images/showGroup.png")));
        QVERIFY(QFile::exists(QStringLiteral(":/uawidgets/images/hideGroup.png")));
        // Asking the icon for the picture's own size avoids scaling, which would spoil an exact
        // pixel comparison.
        const QSize natural = QPixmap(QStringLiteral(":/uawidgets/images/showGroup.png")).size();
        // Off means the page is collapsed and shows the showGroup picture, On means it is open and
        // shows hideGroup: the picture tells what a click will do.
        QCOMPARE(icon.pixmap(natural, QIcon::Normal, QIcon::Off).toImage(), image(QStringLiteral(":/uawidgets/images/showGroup.png")));
        QCOMPARE(icon.pixmap(natural, QIcon::Normal, QIcon::On).toImage(), image(QStringLiteral(":/uawidgets/images/hideGroup.png")));
    }

    // Past nine pages titles and texts stay in page order; a removed page takes its text along.
    void manyPagesKeepTheirOrder()
    {
        QzenToolBox box;
        QStringList names;
        // Twelve pages, because sorted as text "Page_10" comes before "Page_2". Any ordering by
        // name instead of position would show up here.
        for (int i = 0; i < 12; ++i)
        {
            box.addPage(new QWidget);
            names << QStringLiteral("Page_%1").arg(i + 1);
        }
        QCOMPARE(box.itemTexts(), names.join(QLatin1Char('|')));
        QCOMPARE(box.pageWrapper(11)->titleLabel()->text(), QStringLiteral("Page_12"));
        QCOMPARE(box.currentIndex(), 11);
        // Fetched before the removal, since index 10 belongs to the next page afterwards.
        // removePage does not delete the page widget, so the test does it at the end.
        QWidget* removed = box.pageWrapper(10)->page();
        box.removePage(10);
        names.removeAt(10);
        QCOMPARE(box.count(), 11);
        // The last page moves from index 11 to 10 and keeps its title; default titles are not
        // renumbered.
        QCOMPARE(box.pageWrapper(10)->titleLabel()->text(), QStringLiteral("Page_12"));
        QCOMPARE(box.itemTexts(), names.join(QLatin1Char('|')));
        delete removed;
    }

    void pagesAndTitles()
    {
        QzenToolBox box;
        QSignalSpy current(&box, &QzenToolBox::currentIndexChanged);
        QSignalSpy texts(&box, &QzenToolBox::itemTextsChanged);
        QWidget* a = new QWidget;
        QWidget* b = new QWidget;
        box.addPage(a);
        box.addPage(b);
        QCOMPARE(box.pageWrapper(0)->titleLabel()->text(), QStringLiteral("Page_1"));
        QCOMPARE(box.pageWrapper(1)->titleLabel()->text(), QStringLiteral("Page_2"));
        QCOMPARE(box.itemTexts(), QStringLiteral("Page_1|Page_2"));
        QCOMPARE(box.currentIndex(), 1);
        // An added page becomes current. The first lands on index 0, which is already the current
        // value, so only the step from 0 to 1 is signalled. The texts change with both pages,
        // hence two signals there.
        QCOMPARE(current.count(), 1);
        QCOMPARE(current.at(0).at(0).toInt(), 1);
        QCOMPARE(texts.count(), 2);

        box.setItemTexts(QStringLiteral("Settings|Filter"));
        QCOMPARE(box.pageWrapper(0)->titleLabel()->text(), QStringLiteral("Settings"));
        QCOMPARE(box.pageWrapper(1)->titleLabel()->text(), QStringLiteral("Filter"));
        QCOMPARE(box.currentItemText(), QStringLiteral("Filter"));
        // With fewer texts than pages, the second title falls back to its default, but the stored
        // string stays as given and is not padded. The current page, index 1, then has no text of
        // its own.
        box.setItemTexts(QStringLiteral("Only"));
        QCOMPARE(box.pageWrapper(1)->titleLabel()->text(), QStringLiteral("Page_2"));
        QCOMPARE(box.itemTexts(), QStringLiteral("Only"));
        QCOMPARE(box.currentItemText(), QString());
        box.setCurrentItemText(QStringLiteral("Renamed")); // no entry: the label only
        QCOMPARE(box.pageWrapper(1)->titleLabel()->text(), QStringLiteral("Renamed"));
        QCOMPARE(box.itemTexts(), QStringLiteral("Only"));
        // An empty entry counts as a title, unlike a missing one: the second page shows nothing
        // instead of "Page_2". The third entry has no page and is still kept.
        box.setItemTexts(QStringLiteral("A||B"));
        QCOMPARE(box.pageWrapper(1)->titleLabel()->text(), QString());
        QCOMPARE(box.property("itemTexts").toString(), QStringLiteral("A||B"));

        box.removePage(0);
        QCOMPARE(box.count(), 1);
        QCOMPARE(box.pageWrapper(0)->page(), b);
        // Entry 0, "A", leaves with its page; the empty entry and "B" remain, which join to "|B".
        QCOMPARE(box.itemTexts(), QStringLiteral("|B"));
        // The removed page has no parent any more, so the caller owns it and has to delete it.
        QVERIFY(a->parent() == nullptr);
        QCOMPARE(box.currentIndex(), 1); // not adjusted
        // Indexes outside the pages are ignored on removal, unlike in insertPage, which brings
        // them into range.
        box.removePage(5);
        box.removePage(-1);
        QCOMPARE(box.count(), 1);
        delete a;

        const int before = current.count();
        // Setting the index it already has emits nothing. An index of 9 with one page left is
        // stored and signalled all the same, so currentIndex() may point past the pages.
        box.setCurrentIndex(1);
        QCOMPARE(current.count(), before);
        box.setCurrentIndex(9);
        QCOMPARE(current.count(), before + 1);
        QCOMPARE(box.currentIndex(), 9);
    }

    void titlesSetBeforePages()
    {
        QzenToolBox box;
        // Texts may be set before there are pages. Each page picks up the entry at its position,
        // and entries without a page stay in the string instead of being cut off.
        box.setItemTexts(QStringLiteral("Configuration|Events|Details"));
        box.addPage(new QWidget);
        QCOMPARE(box.pageWrapper(0)->titleLabel()->text(), QStringLiteral("Configuration"));
        QCOMPARE(box.itemTexts(), QStringLiteral("Configuration|Events|Details"));
        // Indexes outside the pages are brought into range; pages and titles stay in step.
        box.insertPage(-5, new QWidget);
        box.insertPage(99, new QWidget);
        QCOMPARE(box.count(), 3);
        QCOMPARE(box.layoutItemCount(), 3);
    }

    // The layout holds one item per page, plus a stretch only while all pages are collapsed; the
    // stretch takes up the space left over. So 3 pages give 3 items with one open and 4 with none
    // open.
    void collapsingAddsOneTrailingStretch()
    {
        QzenToolBox box;
        for (int i = 0; i < 3; ++i)
            box.addPage(new QLabel(QStringLiteral("page")));
        box.show();
        QCOMPARE(box.layoutItemCount(), 3);
        // Repeated rounds would reveal a stretch that is added again without the old one being
        // removed, as the count would climb past 4.
        for (int round = 0; round < 3; ++round)
        {
            for (int i = 0; i < 3; ++i)
                box.pageWrapper(i)->toggleButton()->setChecked(false);
            QCOMPARE(box.layoutItemCount(), 4);
            QVERIFY(box.pageWrapper(0)->page()->isHidden());
            box.pageWrapper(1)->toggleButton()->setChecked(true);
            QCOMPARE(box.layoutItemCount(), 3);
            box.pageWrapper(1)->toggleButton()->setChecked(false);
            QCOMPARE(box.layoutItemCount(), 4);
            // click() takes the route of a user's mouse, while setChecked() changes the state
            // directly. Both must update the stretch.
            box.pageWrapper(2)->toggleButton()->click();
            QCOMPARE(box.layoutItemCount(), 3);
            box.pageWrapper(2)->toggleButton()->click();
            QCOMPARE(box.layoutItemCount(), 4);
        }
        // A new, open page removes the stretch; removing it brings the stretch back.
        box.addPage(new QLabel(QStringLiteral("open")));
        // Four items again, but now they are four pages and no stretch. After the removal below,
        // the four are three collapsed pages and the stretch.
        QCOMPARE(box.layoutItemCount(), 4);
        QWidget* taken = box.pageWrapper(3)->page();
        box.removePage(3);
        QCOMPARE(box.layoutItemCount(), 4);
        delete taken;
    }

    // A page widget deleted by its owner while in the tool box: its wrapper lets go of it, the
    // other pages still collapse and open, and removing its page hands back nothing.
    void pageDeletedByItsOwner()
    {
        QzenToolBox box;
        auto* gone = new QLabel(QStringLiteral("gone"));
        box.addPage(gone);
        box.addPage(new QLabel(QStringLiteral("kept")));
        box.show();
        delete gone;
        // The wrapper stays in the box with a null page, so callers of page() have to expect null.
        QCOMPARE(box.pageWrapper(0)->page(), nullptr);
        box.pageWrapper(1)->toggleButton()->setChecked(false);
        // Two wrappers and the stretch: a wrapper that lost its page does not count as open,
        // otherwise the stretch would be held back.
        QCOMPARE(box.layoutItemCount(), 3);
        box.pageWrapper(1)->toggleButton()->setChecked(true);
        QCOMPARE(box.layoutItemCount(), 2);
        box.removePage(0);
        QCOMPARE(box.count(), 1);
        QCOMPARE(box.itemTexts(), QStringLiteral("Page_2"));
    }

    // A tool box in a dialog with a default button: Tab reaches a page's show/hide button, and
    // Return, Enter and Space there collapse the page instead of ending the dialog; Escape still
    // ends it and leaves the page as it was.
    void keysOnTheToggleInADialog_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("collapses");
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
    }
    void keysOnTheToggleInADialog()
    {
        QFETCH(int, key);
        QFETCH(bool, collapses);
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* first = new QLineEdit;
        layout->addWidget(first);
        auto* box = new QzenToolBox;
        layout->addWidget(box);
        box->addPage(new QLabel(QStringLiteral("page")));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        buttons->button(QDialogButtonBox::Ok)->setDefault(true);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        // Key focus needs an active window; without one QApplication::focusWidget() may be null.
        QApplication::setActiveWindow(&dialog);
        first->setFocus();
        QToolButton* toggle = box->pageWrapper(0)->toggleButton();
        // Each Tab goes to whichever widget has the focus at that moment, as the focus moves on
        // with every press. The limit of 5 makes the loop end even if the button is never reached,
        // and the comparison below then fails.
        for (int i = 0; i < 5 && QApplication::focusWidget() != toggle; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(toggle));
        QTest::keyClick(toggle, Qt::Key(key));
        // isHidden() tells whether the page itself was hidden. It stays false when merely the
        // dialog around it closes, which is what the Escape row relies on; isVisible() would not
        // tell the two apart.
        QCOMPARE(box->pageWrapper(0)->page()->isHidden(), collapses);
        QCOMPARE(dialog.isVisible(), collapses);
        // If Return or Enter leaked through to the default OK button, the dialog would finish as
        // accepted. No finished signal proves that the toggle consumed the key.
        QCOMPARE(finished.count(), collapses ? 0 : 1);
        if (!collapses)
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }

    // The tool box is as wide as its pages need next to a vertical scroll bar, whether or not the
    // bar has been shown yet (a bar never laid out still has a widget's default width).
    void minimumWidthIsThePagesPlusTheScrollBar()
    {
        QzenToolBox box;
        box.addPage(new QLabel(QStringLiteral("a page of moderate width")));
        // The height leaves ample room for one short page, so no scroll bar is needed, which the
        // last check confirms.
        box.resize(400, 600);
        box.show();
        auto* area = box.findChild<QScrollArea*>();
        QVERIFY(area);
        // The bar's size hint is used because its actual width means nothing before it has been
        // laid out.
        const int bar = area->verticalScrollBar()->sizeHint().width();
        // Retried while events are processed, since the minimum width may settle only some time
        // after show().
        QTRY_COMPARE(area->minimumWidth(), area->widget()->minimumSizeHint().width() + bar);
        QVERIFY(!area->verticalScrollBar()->isVisible());
    }

    void toggleIconsAreLoaded()
    {
        QzenToolBox box;
        box.addPage(new QWidget);
        const QIcon icon = box.pageWrapper(0)->toggleButton()->icon();
        QVERIFY(!icon.pixmap(QSize(16, 16), QIcon::Normal, QIcon::On).isNull());
        QVERIFY(!icon.pixmap(QSize(16, 16), QIcon::Normal, QIcon::Off).isNull());
        // A new page starts open, so its toggle is checked from the beginning.
        QVERIFY(box.pageWrapper(0)->toggleButton()->isChecked());
    }
};

// A class with Q_OBJECT in a .cpp file needs its generated moc source included after the class
// definition; without it the meta-object code is not linked in.
KESTROVA_GUI_TEST_MAIN(SelectorTest)
#include "selector_test.moc"
