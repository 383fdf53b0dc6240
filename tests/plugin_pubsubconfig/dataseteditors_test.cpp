// The data set editors without a server: field names made unique when rows are added and when the
// table is applied, the configuration version rules, field values kept in the field's type, the
// override handling through the table's delegate, and the subscribed data set written as target
// variables or as a mirror (checked in the saved configuration).
#include "pubsubconfig_fixture.h"
#include "pubsubconfigdatasetpages.h"
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigdatasetvalue.h"
#include "pubsubconfigpage_datasethooks.h"
#include "pubsubconfigpage_datasetwriter.h"
#include "pubsubconfigproject.h"
#include "pubsubconfigtree.h"

#include <guitest.h>
#include <scriptedquestions.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uadatetime.h>
#include <uabase/uaguid.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include <QAbstractButton>
#include <QApplication>
#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleOptionViewItem>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

#include <opcua_memory.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using namespace PubSubBase;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestOwner;

namespace {

// The type is one of the OpcUaType_ codes. Setup narrows it to a single byte when it builds the
// data set, so the value has to stay a built-in type code and cannot be an arbitrary data type id.
struct FieldSpec {
    QString name;
    int type;
};

// A configuration with one data set of the given fields, published by one writer and received by
// one reader (which has no target variables yet).
struct Setup
{
    // Builds the configuration from the bottom up, because each later call needs a pointer from an
    // earlier one: the writer takes the data set, and the reader takes the entries of the group
    // and the writer. A field "a" is published from the variable ns=1;s=a with the scalar rank -1,
    // and the tests compare against exactly these node ids.
    explicit Setup(const QList<FieldSpec>& fields)
    {
        record = std::make_unique<PubSubConfigurationData>(&owner);
        record->setName(QStringLiteral("Editors"));
        UaStringArray names = kestrova::test::stringList([&] {
            QStringList list;
            for (const FieldSpec& f : fields) list << f.name;
            return list;
        }());
        // The four lists are parallel: index i in names, ids, types and ranks describes the same
        // field. An empty field list gives arrays of length zero, which several tests use to start
        // with a data set that has no rows.
        UaNodeIdArray ids;
        UaInt32Array ranks;
        ids.allocate(OpcUa_UInt32(fields.size()));
        ranks.allocate(OpcUa_UInt32(fields.size()));
        QByteArray types;
        for (int i = 0; i < fields.size(); ++i)
        {
            UaNodeId(Qzen::toUaString(fields.at(i).name), 1).copyOut(&ids[OpcUa_UInt32(i)]);
            ranks[OpcUa_UInt32(i)] = -1;
            types.append(char(fields.at(i).type));
        }
        // The types travel as raw bytes, one per field, so the buffer is built from the pointer
        // and the size of the byte array. That array has to stay alive until the call has
        // returned, which it does as a local of the constructor.
        dataSet = record->addDataSet("Values", names, ids,
                                     UaByteBuffer(reinterpret_cast<const OpcUa_Byte*>(types.constData()), types.size()),
                                     ranks);
        // The reader below is created with this connection's own publisher id, so the two match
        // without the id being written down twice. A change of the number here needs no change at
        // the reader.
        connection = kestrova::test::addUdpConnection(*record, "Conn", kestrova::test::publisherIdOf(OpcUaType_UInt16, 3),
                                                      "opc.udp://239.0.0.1:4840");
        // The group starts with the dynamic header layout. The test that changes the layout in the
        // details dialog relies on this start value to see a difference afterwards.
        group = connection->addWriterGroup("Group", true, 1, 100.0, 1000.0, -1, -1, HeaderLayoutDynamic, 1400);
        writer = group->createDataSetWriter("Writer", true, 1, dataSet);
        readers = connection->addReaderGroup("Readers", true, 1400);
        // The reader is given the meta data of the published data set. Its own copy of the field
        // ids, read through the reader, is what the target entries are matched against later.
        reader = readers->addDataSetReader("Reader", true, connection->publisherId(), group->entry(), writer->entry(),
                                           1000.0, 0, 0, dataSet->dataSetMetaData());
    }

    // Gives the reader targets ns=1;s=T.<field> for the fields at the indices.
    void setTargets(const QList<int>& fields, int handling = 0, const UaVariant& value = UaVariant())
    {
        // The field ids come from the reader's meta data, since a target is tied to its field by
        // id and not by position. The entries are stored in the order of the given indices: {10,
        // 2, 7} gives three entries for f10, f2 and f7 in that order, which lets tests store lists
        // that are out of field order.
        const OpcUa_DataSetMetaDataType* meta = reader->dataSetMetaData();
        UaFieldTargetDataTypes targets;
        targets.allocate(OpcUa_UInt32(fields.size()));
        for (int k = 0; k < fields.size(); ++k)
        {
            OpcUa_FieldTargetDataType& target = targets[OpcUa_UInt32(k)];
            target.DataSetFieldId = meta->Fields[fields.at(k)].DataSetFieldId;
            UaNodeId(Qzen::toUaString(QStringLiteral("T.") + Qzen::toQString(meta->Fields[fields.at(k)].Name)), 1)
                .copyOut(&target.TargetNodeId);
            // 13 is the id of the Value attribute in OPC UA. The test of the subscribed kinds
            // checks that this number is still in the entries after the widget has written them.
            target.AttributeId = 13;
            // The handling is cast from a plain int, so a test can also store a number that none
            // of the dialog's items stands for, such as 7.
            target.OverrideValueHandling = OpcUa_OverrideValueHandling(handling);
            // All targets of one call share the same override value. Without the argument it is a
            // null variant, which means an entry that has a handling but no value of its own.
            value.copyOut(&target.OverrideValue);
        }
        reader->setTargetVariables(targets, true);
    }

    // The configuration as saved.
    QByteArray blob() const
    {
        // A failed save gives an empty array. Tests that compare two blobs therefore check first
        // that the earlier one is not empty, as two failed saves would otherwise compare as equal.
        UaByteString saved;
        if (record->saveConfiguration(saved).isNotGood()) return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(saved.data()), saved.length());
    }

    // The configuration as saved and loaded again.
    std::unique_ptr<PubSubConfiguration> reloaded()
    {
        // Saves and loads through a second configuration object, so a test sees what the file
        // would hold and not what the live objects hold. A failure in either step gives null,
        // which callers check before they use the result.
        UaByteString blob;
        if (record->saveConfiguration(blob).isNotGood()) return nullptr;
        auto copy = std::make_unique<PubSubConfiguration>();
        if (copy->loadConfiguration(*static_cast<const OpcUa_ByteString*>(blob), false).isNotGood()) return nullptr;
        return copy;
    }

    // The owner is declared before the record that is constructed with its address. Members are
    // destroyed in reverse order, so the record goes first and its owner is still there at that
    // moment.
    TestOwner owner;
    std::unique_ptr<PubSubConfigurationData> record;
    // These pointers are borrowed from the objects built under the record. Setup deletes none of
    // them, and they must not be used once the record is gone.
    PublishedDataSet* dataSet = nullptr;
    PubSubConnection* connection = nullptr;
    WriterGroup* group = nullptr;
    DataSetWriter* writer = nullptr;
    ReaderGroup* readers = nullptr;
    DataSetReader* reader = nullptr;
};

// Gives the names in field order, so a comparison also checks the order of the fields. A name
// cleared to null reads as an empty string, which the test of blank field names expects.
QStringList fieldNames(const OpcUa_DataSetMetaDataType* meta)
{
    QStringList names;
    for (OpcUa_Int32 i = 0; i < meta->NoOfFields; ++i) names << Qzen::toQString(meta->Fields[i].Name);
    return names;
}

// Most tests care about names and order and not about types, so Int32 scalars serve as filler. An
// empty name list gives a data set without fields.
QList<FieldSpec> int32Fields(const QStringList& names)
{
    QList<FieldSpec> fields;
    for (const QString& name : names) fields.append({name, OpcUaType_Int32});
    return fields;
}

// Answers the "Add Variable to Published DataSet" dialog with a name, value rank index and type.
void answerAddDialog(ScriptedQuestions& questions, const QString& name, int rankIndex = 0,
                     int builtInType = OpcUaType_Int32)
{
    // The answer is queued before the slot that opens the dialog is called, because the slot
    // blocks until the dialog closes. The callback runs after this function has returned, so it
    // captures its arguments by value.
    questions.answerDialog(
        [=](QDialog* dialog) {
            // The fields are found by object name. Renaming one in the dialog's form makes
            // findChild return null here, so the names belong to what these tests depend on.
            dialog->findChild<QLineEdit*>(QStringLiteral("fieldName"))->setText(name);
            dialog->findChild<QComboBox*>(QStringLiteral("valueRank"))->setCurrentIndex(rankIndex);
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("dataType"));
            // The data type is looked up by the type code kept with the item and not by its text,
            // so the order and wording of the list may change. The rank goes by position: index 0
            // is a scalar and index 1 an array, as the test of the added array field shows.
            types->setCurrentIndex(types->findData(builtInType));
            return int(QDialog::Accepted);
        },
        QStringLiteral("Add Variable to Published DataSet"));
}

// Despite the name it takes any value rank; -1 is the scalar default. The data type node id is the
// type code in namespace 0, as OPC UA numbers its built-in types, so Double (11) becomes i=11. The
// returned structure holds memory of the stack, so the caller has to clear it once with
// OpcUa_FieldMetaData_Clear.
OpcUa_FieldMetaData scalarField(int type, OpcUa_Int32 valueRank = -1)
{
    OpcUa_FieldMetaData field;
    OpcUa_FieldMetaData_Initialize(&field);
    field.BuiltInType = OpcUa_Byte(type);
    UaNodeId(OpcUa_UInt32(type), 0).copyOut(&field.DataType);
    field.ValueRank = valueRank;
    return field;
}

// Opens the cell's value dialog through the table's delegate, lets `edit` work on it (when given),
// presses OK and commits the dialog as the view does; the questions the OK asked.
template <class Dialog>
int okOnValueCell(QTreeWidget* tree, int column, const std::function<void(Dialog*)>& edit = {})
{
    // Follows the calls a view makes on its delegate, but without opening a window: create the
    // editor, fill it from the model, accept it, and hand it back to the model. It works on row 0,
    // so callers set up the value they care about in the first field.
    auto* delegate = tree->itemDelegateForColumn(column);
    const QModelIndex index = tree->model()->index(0, column);
    std::unique_ptr<QWidget> editor(delegate->createEditor(tree->viewport(), QStyleOptionViewItem(), index));
    // Returns -1 when the cell gave no editor or one of another class. Callers compare the result
    // with 1 or 0, so an unexpected editor fails the test there.
    auto* dialog = qobject_cast<Dialog*>(editor.get());
    if (!dialog) return -1;
    delegate->setEditorData(dialog, index);
    if (edit) edit(dialog);
    dialog->accept();
    // The model is written also after the dialog refused its entry. That is on purpose for the
    // callers: a refused dialog must leave the cell alone even when the view commits it, and they
    // check this on the saved configuration.
    delegate->setModelData(dialog, tree->model(), index);
    // A dialog that refuses in accept() keeps the result Rejected, so 0 tells a refused OK apart
    // from an accepted one.
    return dialog->result() == QDialog::Accepted ? 1 : 0;
}

// Values no text form of the editors keeps as they are, one per built-in type the fields take.
void hardValueRows()
{
    // One variant is reused for the rows, each assign call replacing what it held before. The type
    // column is the field's built-in type and is kept apart from the value, since the last rows
    // pair a type with a null value.
    QTest::addColumn<int>("type");
    QTest::addColumn<UaVariant>("value");
    auto row = [](const char* name, int type, const UaVariant& value) { QTest::newRow(name) << type << value; };
    UaVariant v;
    v.assignBoolean(true); row("Boolean", OpcUaType_Boolean, v);
    // The integer rows take the ends of each range, where a detour through a narrower or signed
    // type would show. UInt64 max, for example, does not fit an Int64, and Int64 min has no
    // positive counterpart.
    v.assignSByte(-128); row("SByte min", OpcUaType_SByte, v);
    v.assignByte(255); row("Byte max", OpcUaType_Byte, v);
    v.assignInt16(-32768); row("Int16 min", OpcUaType_Int16, v);
    v.assignUInt16(65535); row("UInt16 max", OpcUaType_UInt16, v);
    v.assignInt32(std::numeric_limits<OpcUa_Int32>::min()); row("Int32 min", OpcUaType_Int32, v);
    v.assignUInt32(std::numeric_limits<OpcUa_UInt32>::max()); row("UInt32 max", OpcUaType_UInt32, v);
    v.assignInt64(std::numeric_limits<OpcUa_Int64>::min()); row("Int64 min", OpcUaType_Int64, v);
    v.assignInt64(std::numeric_limits<OpcUa_Int64>::max()); row("Int64 max", OpcUaType_Int64, v);
    v.assignUInt64(std::numeric_limits<OpcUa_UInt64>::max()); row("UInt64 max", OpcUaType_UInt64, v);
    // These floats need more care than a six-digit text gives: 1234567 would become 1.23457e+06
    // and read back as 1234570. At 2^24 = 16777216 a float stops telling neighbouring whole
    // numbers apart.
    v.assignFloat(1234567.0f); row("Float 1234567", OpcUaType_Float, v);
    v.assignFloat(16777216.0f); row("Float 2^24", OpcUaType_Float, v);
    v.assignFloat(3.14159265358979f); row("Float pi", OpcUaType_Float, v);
    // Negative zero compares equal to zero, so a lost sign shows only in a comparison of the
    // stored bytes. The same goes for NaN, which is not even equal to itself.
    v.assignFloat(-0.0f); row("Float -0", OpcUaType_Float, v);
    v.assignFloat(std::numeric_limits<float>::denorm_min()); row("Float denormal", OpcUaType_Float, v);
    v.assignFloat(std::numeric_limits<float>::quiet_NaN()); row("Float NaN", OpcUaType_Float, v);
    // The sum is 0.30000000000000004, which needs 17 significant digits to read back to the same
    // bits; 15 digits would give 0.3.
    v.assignDouble(0.1 + 0.2); row("Double 0.1+0.2", OpcUaType_Double, v);
    // This number lies below the smallest normal double of about 2.2e-308, so it is kept with
    // fewer significant bits, and some number parsers report an underflow for it.
    v.assignDouble(1e-310); row("Double 1e-310", OpcUaType_Double, v);
    v.assignDouble(3.141592653589793); row("Double pi", OpcUaType_Double, v);
    v.assignDouble(-0.0); row("Double -0", OpcUaType_Double, v);
    v.assignDouble(std::numeric_limits<double>::max()); row("Double max", OpcUaType_Double, v);
    v.assignDouble(-std::numeric_limits<double>::infinity()); row("Double -inf", OpcUaType_Double, v);
    {
        // A NaN with a payload of its own.
        double nan = 0;
        // The exponent bits are all set and so is the top bit of the fraction, which makes a quiet
        // NaN; the low bits carry 0xABCD. A text such as "nan" has no place for those low bits, so
        // this row passes only if the stored value itself is kept.
        const quint64 bits = 0x7FF800000000ABCDULL;
        std::memcpy(&nan, &bits, sizeof(nan));
        v.assignDouble(nan); row("Double NaN payload", OpcUaType_Double, v);
    }
    // A line edit holds a single line, so the line breaks and the tab cannot be expected to come
    // back from its text unchanged.
    v.assignString(UaString("first line\nsecond\r\nthird\t")); row("String multi-line", OpcUaType_String, v);
    // The byte 0xE9 followed by a blank is not valid UTF-8, and 0xFF and 0xFE never occur in it.
    // Turning such bytes into a QString replaces them, and the original cannot be recovered from
    // the text.
    v.assignString(UaString("caf\xE9 \xFF\xFE")); row("String not UTF-8", OpcUaType_String, v);
    // An empty string is a value, unlike the null variant of the row "String null" further down.
    // The two must not turn into each other.
    v.assignString(UaString("")); row("String empty", OpcUaType_String, v);
    // The time counts steps of 100 ns, and the editor shows milliseconds of 10000 steps each. The
    // last four digits, 4567, are therefore 0.4567 ms that the editor cannot show.
    v.assignDateTime(UaDateTime(OpcUa_Int64(133500000001234567LL))); row("DateTime ticks", OpcUaType_DateTime, v);
    v.assignDateTime(UaDateTime(OpcUa_Int64(1))); row("DateTime 1601 + 100 ns", OpcUaType_DateTime, v);
    UaGuid guid;
    guid.parseText("12345678-9ABC-DEF0-1234-56789ABCDEF0");
    v.assignGuid(guid); row("Guid", OpcUaType_Guid, v);
    // The zero byte in front would end a C string at once, and 0xFF and 0x80 are no ASCII
    // characters, so the value has to be carried with its length and as bytes.
    const OpcUa_Byte bytes[] = {0x00, 0xFF, 0x0A, 0x80};
    v.assignByteString(UaByteString(4, bytes)); row("ByteString", OpcUaType_ByteString, v);
    v.assignXmlElement(UaString("<a>\n  <b>\xFF</b>\n</a>")); row("XmlElement multi-line, not UTF-8", OpcUaType_XmlElement, v);
    v.assignNodeId(UaNodeId(UaString("Line.Speed"), 3)); row("NodeId string ns=3", OpcUaType_NodeId, v);
    v.assignNodeId(UaNodeId(guid, 7)); row("NodeId guid ns=7", OpcUaType_NodeId, v);
    v.assignStatusCode(0x80AB0000); row("StatusCode", OpcUaType_StatusCode, v);
    v.assignQualifiedName(UaQualifiedName("Name\nTwo", 4)); row("QualifiedName ns=4", OpcUaType_QualifiedName, v);
    v.assignLocalizedText(UaLocalizedText("de-DE", "Gr\xC3\xBC\xC3\x9F dich\nZeile")); row("LocalizedText de-DE", OpcUaType_LocalizedText, v);
    // Here nothing is stored at all, although the type still selects an editor that shows some
    // default. OK without an edit must not turn that shown default into a stored value.
    row("Double null", OpcUaType_Double, UaVariant());
    row("String null", OpcUaType_String, UaVariant());
    row("DateTime null", OpcUaType_DateTime, UaVariant());
}

// Works on a value editor as a user does, step by step: "=text" selects all and types the text,
// "+text" types it at the cursor, "bs" is a backspace, "up" and "down" step, "click" clicks.
void enter(QWidget* editor, const QStringList& steps)
{
    // Typed characters and the arrow keys may have different receivers. For a spin box the text
    // goes to its inner edit field, while up and down go to the spin box itself; for the other
    // editors both are the same widget.
    QWidget* typed = editor;
    if (auto* spin = qobject_cast<QzenSpinBoxBase*>(editor)) typed = spin->editField();
    for (const QString& step : steps)
    {
        if (step == QLatin1String("click"))
            static_cast<QAbstractButton*>(editor)->click();
        else if (step == QLatin1String("up"))
            QTest::keyClick(editor, Qt::Key_Up);
        else if (step == QLatin1String("down"))
            QTest::keyClick(editor, Qt::Key_Down);
        else if (step == QLatin1String("bs"))
            QTest::keyClick(typed, Qt::Key_Backspace);
        else
        {
            // Selecting the old text first makes the typed keys replace it. A typed widget that is
            // no line edit is not selected, so there the keys go to wherever its cursor stands.
            if (step.startsWith(QLatin1Char('=')))
                if (auto* line = qobject_cast<QLineEdit*>(typed)) line->selectAll();
            // The first character is the step's mark and is dropped: "=-1" types "-1" and "+a"
            // types "a". Real key events are used, and not setText, so that the editor notices the
            // entry as one of the user.
            QTest::keyClicks(typed, step.mid(1));
        }
    }
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name with
// _data. The class has no data members, so the tests share nothing through it: each builds its own
// configuration and widgets, and the order of the tests does not matter. Just the stack setup
// brackets the whole run.
class DataSetEditorsTest : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test runs none of the test functions, so no test works with an
    // uninitialized stack.
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // A row added through the dialog takes the first free name of "name", "name_1", "name_2" ...
    void addedFieldNames_data()
    {
        // The search for a free name starts with the wished name itself and then counts up from 1,
        // so an existing "Temp_1" alone does not stand in the way of "Temp".
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << QStringList{"Level"} << "Temp" << "Temp";
        QTest::newRow("taken") << QStringList{"Temp"} << "Temp" << "Temp_1";
        QTest::newRow("next taken") << QStringList{"Temp", "Temp_1"} << "Temp" << "Temp_2";
        QTest::newRow("only suffix taken") << QStringList{"Temp_1"} << "Temp" << "Temp";
        // The first free number is taken, not the one after the highest: with "Temp" and "Temp_2"
        // present, "Temp_1" is still free and is used.
        QTest::newRow("gap") << QStringList{"Temp", "Temp_2"} << "Temp" << "Temp_1";
        // The name holds a place marker of QString::arg. If it were put into a pattern first and
        // the number after it, the second arg call would replace the %1 inside the name instead of
        // the marker meant for the number.
        QTest::newRow("taken, name holds %1") << QStringList{"T%1"} << "T%1" << "T%1_1";
    }
    void addedFieldNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, added);
        QFETCH(QString, expected);
        Setup setup(int32Fields(existing));
        QzenPubDatasetWidget widget;
        // The widget works on what it was loaded with: the writer gives the data set and its
        // fields, the record the configuration, and the last argument the application. The slots
        // and the apply come after the load.
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        ScriptedQuestions questions;
        answerAddDialog(questions, added);
        widget.sltAddSourceVariable();
        // No answer left over means that the dialog really opened; without this check a slot that
        // does nothing would leave the queue untouched and the next comparison would give a less
        // clear failure.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget.fieldCount(), existing.size() + 1);
        // New rows go to the end, so the index of the added one equals the number of fields that
        // were there before.
        QTreeWidgetItem* row = widget.fieldItem(existing.size());
        QCOMPARE(row->text(QzenPubDatasetWidget::ColName), expected);
        // The row has no field id yet. The id is given when the table is applied, which the test
        // of the added array field checks on the written meta data.
        QVERIFY(row->text(QzenPubDatasetWidget::ColFieldId).isEmpty());
    }

    // Names typed into the table are made unique again when it is applied.
    void appliedFieldNames_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("three equal") << QStringList{"Temp", "Temp", "Temp"} << QStringList{"Temp", "Temp_1", "Temp_2"};
        // Traced row by row: "Temp_1" stays, the first "Temp" is still free and stays, the next
        // finds "Temp" and "Temp_1" taken and becomes "Temp_2", and the last becomes "Temp_3".
        QTest::newRow("suffix first") << QStringList{"Temp_1", "Temp", "Temp", "Temp"}
                                      << QStringList{"Temp_1", "Temp", "Temp_2", "Temp_3"};
        QTest::newRow("distinct") << QStringList{"a", "b"} << QStringList{"a", "b"};
        QTest::newRow("equal, name holds %1") << QStringList{"T%1", "T%1"} << QStringList{"T%1", "T%1_1"};
        // Twelve equal names give T, T_1 and so on up to T_11, which takes the counter past one
        // digit.
        QStringList twelve;
        QStringList numbered{"T"};
        for (int i = 0; i < 12; ++i) twelve << QStringLiteral("T");
        for (int i = 1; i < 12; ++i) numbered << QStringLiteral("T_%1").arg(i);
        QTest::newRow("twelve equal") << twelve << numbered;
    }
    void appliedFieldNames()
    {
        QFETCH(QStringList, typed);
        QFETCH(QStringList, written);
        QStringList initial;
        // The data set starts with the distinct names f0, f1 and so on, so that the equal names
        // come in through the table alone.
        for (int i = 0; i < typed.size(); ++i) initial << QStringLiteral("f%1").arg(i);
        Setup setup(int32Fields(initial));
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        // The text is set straight on the items. This goes past the checks a cell editor could
        // make, so the apply alone has to make the names unique.
        for (int i = 0; i < typed.size(); ++i) widget.fieldItem(i)->setText(QzenPubDatasetWidget::ColName, typed.at(i));
        // The second argument turns on the raw encoding checks. With false, no question about
        // lengths or types can come up in this test.
        widget.apply(setup.writer, false);
        QCOMPARE(fieldNames(setup.dataSet->dataSetMetaData()), written);
        // The names are checked in the live object and again after a save and load, since the two
        // could differ if the apply changed just one of the structures behind them.
        const std::unique_ptr<PubSubConfiguration> saved = setup.reloaded();
        QVERIFY(saved);
        QCOMPARE(fieldNames(saved->dataSetAt(0)->dataSetMetaData()), written);
    }

    // Removing a field changes Major and Minor version, adding only Minor, renaming neither; a
    // change differs from the stored version also within the second of that version.
    void versionRules_data()
    {
        // The last column stores the version of the current second before the edit. A new version
        // taken plainly from the clock could then equal the stored one, and a subscriber would see
        // no change, so these rows demand a value that differs.
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("majorChanges");
        QTest::addColumn<bool>("minorChanges");
        QTest::addColumn<bool>("storedNow");
        QTest::newRow("remove") << "remove" << true << true << false;
        QTest::newRow("add") << "add" << false << true << false;
        QTest::newRow("rename") << "rename" << false << false << false;
        QTest::newRow("node id") << "nodeid" << false << false << false;
        QTest::newRow("add and remove") << "add+remove" << true << true << false;
        QTest::newRow("remove, versions of this second") << "remove" << true << true << true;
        QTest::newRow("add, versions of this second") << "add" << false << true << true;
    }
    void versionRules()
    {
        QFETCH(QString, edit);
        QFETCH(bool, majorChanges);
        QFETCH(bool, minorChanges);
        QFETCH(bool, storedNow);
        Setup setup(int32Fields({"a", "b", "c"}));
        OpcUa_DataSetMetaDataType* meta = setup.dataSet->dataSetMetaData();
        // The small numbers 7 and 8 are far older than any current version time, and they differ
        // from each other so that a mix-up of Major and Minor would show.
        const OpcUa_UInt32 storedMajor = storedNow ? UaVersionTimeValue::currentVersionTime() : 7;
        const OpcUa_UInt32 storedMinor = storedNow ? storedMajor : 8;
        meta->ConfigurationVersion.MajorVersion = storedMajor;
        meta->ConfigurationVersion.MinorVersion = storedMinor;
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        ScriptedQuestions questions;
        // The edit is found by substring, so "add+remove" runs both branches, the add first. The
        // exact comparisons below them apply to the single edits.
        if (edit.contains(QLatin1String("add")))
        {
            answerAddDialog(questions, QStringLiteral("d"));
            widget.sltAddSourceVariable();
        }
        // Row 1 is the field "b" in the middle, so the removal also shifts a field that stays.
        if (edit.contains(QLatin1String("remove"))) widget.sltRemoveItem(widget.fieldItem(1));
        if (edit == QLatin1String("rename")) widget.fieldItem(0)->setText(QzenPubDatasetWidget::ColName, "renamed");
        if (edit == QLatin1String("nodeid")) widget.fieldItem(0)->setText(QzenPubDatasetWidget::ColNodeId, "ns=1;s=x");
        // The time is taken right before the apply. A version written by the apply cannot be older
        // than this, whereas the stored 7 and 8 are.
        const OpcUa_UInt32 before = UaVersionTimeValue::currentVersionTime();
        widget.apply(setup.writer, false);
        // The meta data is fetched again after the apply instead of relying on the pointer from
        // before, since the apply writes the data set's description.
        meta = setup.dataSet->dataSetMetaData();
        // A version counts as changed only when it differs from the stored one and is not older
        // than the moment before the apply. This rules out a change to some unrelated number.
        QCOMPARE(meta->ConfigurationVersion.MajorVersion != storedMajor && meta->ConfigurationVersion.MajorVersion >= before,
                 majorChanges);
        QCOMPARE(meta->ConfigurationVersion.MinorVersion != storedMinor && meta->ConfigurationVersion.MinorVersion >= before,
                 minorChanges);
        // Where no change is expected, the exact stored number has to be there. The combined
        // condition above would also be false for a version that was changed to an older value.
        if (!majorChanges) QCOMPARE(meta->ConfigurationVersion.MajorVersion, storedMajor);
        if (!minorChanges) QCOMPARE(meta->ConfigurationVersion.MinorVersion, storedMinor);
        // A second apply of the reloaded table changes nothing more.
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        // The version is copied as a structure before the second apply, so the later comparison is
        // not made against the memory that this apply may write.
        const OpcUa_ConfigurationVersionDataType version = meta->ConfigurationVersion;
        widget.apply(setup.writer, false);
        QCOMPARE(setup.dataSet->dataSetMetaData()->ConfigurationVersion.MajorVersion, version.MajorVersion);
        QCOMPARE(setup.dataSet->dataSetMetaData()->ConfigurationVersion.MinorVersion, version.MinorVersion);
    }

    // Removed rows leave the data set, the others keep their variables and substitute values.
    void removedRowLeavesDataSet()
    {
        Setup setup(int32Fields({"a", "b", "c"}));
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        // The first row is removed so that both remaining fields move to another index. The
        // published variables are in a list of their own, parallel to the fields, and have to move
        // along: index 0 must then hold ns=1;s=b.
        widget.sltRemoveItem(widget.fieldItem(0));
        widget.apply(setup.writer, false);
        const std::unique_ptr<PubSubConfiguration> saved = setup.reloaded();
        QVERIFY(saved);
        PublishedDataSet* dataSet = saved->dataSetAt(0);
        QCOMPARE(fieldNames(dataSet->dataSetMetaData()), (QStringList{"b", "c"}));
        OpcUa_PublishedDataItemsDataType* items = dataSet->publishedDataItems();
        QVERIFY(items);
        QCOMPARE(items->NoOfPublishedData, 2);
        QCOMPARE(Qzen::toQString(UaNodeId(items->PublishedData[0].PublishedVariable).xmlText()), QStringLiteral("ns=1;s=b"));
        QCOMPARE(Qzen::toQString(UaNodeId(items->PublishedData[1].PublishedVariable).xmlText()), QStringLiteral("ns=1;s=c"));
    }

    // The dialog's "Array" of "Double" gives a field without dimensions shown with " [ ]".
    void addedArrayField()
    {
        Setup setup(int32Fields({}));
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        ScriptedQuestions questions;
        // Index 1 of the rank box is the array. It becomes value rank 1, one dimension, and the
        // number of stored dimension lengths stays 0 because the dialog gives no length.
        answerAddDialog(questions, QStringLiteral("Series"), 1, OpcUaType_Double);
        widget.sltAddSourceVariable();
        QCOMPARE(widget.fieldItem(0)->text(QzenPubDatasetWidget::ColDataType), QStringLiteral("Double [ ]"));
        widget.apply(setup.writer, false);
        const OpcUa_DataSetMetaDataType* meta = setup.dataSet->dataSetMetaData();
        QCOMPARE(meta->NoOfFields, 1);
        QCOMPARE(int(meta->Fields[0].BuiltInType), int(OpcUaType_Double));
        // The data type is checked beside the built-in type because the two are separate members
        // of the field. For Double they have the same number, 11.
        QCOMPARE(UaNodeId(meta->Fields[0].DataType), UaNodeId(OpcUa_UInt32(11), 0));
        QCOMPARE(meta->Fields[0].ValueRank, 1);
        QCOMPARE(meta->Fields[0].NoOfArrayDimensions, 0);
        // The id is missing in the added row and must exist after the apply, since readers tie
        // their targets to fields by it.
        QVERIFY(!UaGuid(meta->Fields[0].DataSetFieldId).isNull());
    }

    // The add dialog cancelled adds nothing and tells nothing; accepted as it opens (no field name)
    // it is refused with its reason and adds nothing; with a name only it adds a scalar UInt32 field
    // of the null node id.
    void addDialogCancelledOrUntouched()
    {
        Setup setup(int32Fields({}));
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        QSignalSpy changed(&widget, &QzenPubDatasetWidget::dataSetChanged);
        ScriptedQuestions questions;
        // The first of three passes on the same widget. Each one queues its answers and then runs
        // the slot, and the signal spy goes on counting over all of them, so its count has to stay
        // 0 until the third pass.
        questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); },
                               QStringLiteral("Add Variable to Published DataSet"));
        widget.sltAddSourceVariable();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget.fieldCount(), 0);
        QCOMPARE(changed.count(), 0);

        // The dialog is accepted just as it opened. The message answer is queued behind the dialog
        // answer because the refusal follows the OK; both have to be used up afterwards.
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); },
                               QStringLiteral("Add Variable to Published DataSet"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Field Name"));
        widget.sltAddSourceVariable();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget.fieldCount(), 0);
        QCOMPARE(changed.count(), 0);

        questions.answerDialog(
            [](QDialog* dialog) {
                dialog->findChild<QLineEdit*>(QStringLiteral("fieldName"))->setText(QStringLiteral("Level"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("Add Variable to Published DataSet"));
        widget.sltAddSourceVariable();
        QCOMPARE(widget.fieldCount(), 1);
        // Only a lower bound is checked: adding a row fills several cells, and how often that is
        // announced does not matter here.
        QVERIFY(changed.count() > 0);
        QTreeWidgetItem* row = widget.fieldItem(0);
        QCOMPARE(row->text(QzenPubDatasetWidget::ColName), QStringLiteral("Level"));
        QCOMPARE(row->text(QzenPubDatasetWidget::ColDataType), QStringLiteral("UInt32"));
        // The expected text is made from a null node id and not written out, so the test does not
        // depend on the text form of that node id.
        QCOMPARE(row->text(QzenPubDatasetWidget::ColNodeId), Qzen::toQString(UaNodeId().xmlText()));
        QCOMPARE(row->text(QzenPubDatasetWidget::ColNumber), QStringLiteral("0"));
    }

    // The add dialog by keyboard: Return in a field or on OK adds the row, Return or Space on
    // Cancel and Escape anywhere add nothing.
    void addDialogKeys_data()
    {
        // The row "OK" or "Cancel" means a button of the button box, "identifier" the text field
        // inside the node id widget, and any other word the object name of a widget in the dialog.
        QTest::addColumn<QString>("focus"); // a field's object name, or a button
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("added");
        QTest::newRow("Return in the name") << "fieldName" << int(Qt::Key_Return) << 1;
        QTest::newRow("Return in the node id") << "identifier" << int(Qt::Key_Return) << 1;
        QTest::newRow("Return on the data type") << "dataType" << int(Qt::Key_Return) << 1;
        QTest::newRow("Return on OK") << "OK" << int(Qt::Key_Return) << 1;
        QTest::newRow("Space on OK") << "OK" << int(Qt::Key_Space) << 1;
        QTest::newRow("Return on Cancel") << "Cancel" << int(Qt::Key_Return) << 0;
        QTest::newRow("Space on Cancel") << "Cancel" << int(Qt::Key_Space) << 0;
        QTest::newRow("Escape in the name") << "fieldName" << int(Qt::Key_Escape) << 0;
        QTest::newRow("Escape on OK") << "OK" << int(Qt::Key_Escape) << 0;
    }
    void addDialogKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, added);
        Setup setup(int32Fields({}));
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        ScriptedQuestions questions;
        // Problems found inside the callback are collected in a string. QVERIFY contains a bare
        // return and cannot be used in a lambda that returns the dialog's result, so the check is
        // made after the slot has returned.
        QString problem;
        questions.answerDialog(
            [&](QDialog* dialog) {
                // Focus and key events need a window that is shown and active, so the dialog is
                // brought up here and the test waits for it before it presses anything.
                dialog->show();
                dialog->activateWindow();
                if (!QTest::qWaitForWindowActive(dialog)) problem = QStringLiteral("not active");
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fieldName"));
                name->setText(QStringLiteral("Level"));
                // The node id is filled in before the key is pressed: namespace 1, the String kind
                // at index 1 of the type box, and an identifier. An accepted dialog then has to
                // show ns=1;s=Plant.Level in the new row.
                auto* node = dialog->findChild<QzenWidgetNodeId*>(QStringLiteral("nodeId"));
                node->namespaceBox()->setValue(1);
                node->typeCombo()->setCurrentIndex(1);
                node->identifierEdit()->setText(QStringLiteral("Plant.Level"));
                QWidget* target = nullptr;
                if (focus == QLatin1String("OK") || focus == QLatin1String("Cancel"))
                    target = dialog->findChild<QDialogButtonBox*>()->button(
                        focus == QLatin1String("OK") ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
                else if (focus == QLatin1String("identifier"))
                    target = node->identifierEdit();
                else
                    target = dialog->findChild<QWidget*>(focus);
                // The focus starts in the name field and moves by Tab, up to 20 times, instead of
                // being set on the target. This proves that a user can reach the widget by
                // keyboard. When the target is the name field itself, the loop does not run.
                name->setFocus();
                for (int i = 0; i < 20 && QApplication::focusWidget() != target; ++i)
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                if (QApplication::focusWidget() != target) problem = QStringLiteral("not reached by Tab: ") + focus;
                // The key alone decides how the dialog ends: the callback returns the dialog's own
                // result and does not accept or reject by itself.
                QTest::keyClick(target, Qt::Key(key));
                return dialog->result();
            },
            QStringLiteral("Add Variable to Published DataSet"));
        widget.sltAddSourceVariable();
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget.fieldCount(), added);
        if (added) QCOMPARE(widget.fieldItem(0)->text(QzenPubDatasetWidget::ColNodeId), QStringLiteral("ns=1;s=Plant.Level"));
    }

    // A source node id that is no node id (a Guid identifier that is no GUID) is refused at OK
    // with its reason, and nothing is added; a valid one is taken as entered.
    void addDialogRefusesInvalidNodeId()
    {
        Setup setup(int32Fields({}));
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        ScriptedQuestions questions;
        // The helper is used twice and so captures the text by value for the callback, which runs
        // later, when the slot opens the dialog.
        const auto answer = [&questions](const QString& guid) {
            questions.answerDialog(
                [guid](QDialog* dialog) {
                    dialog->findChild<QLineEdit*>(QStringLiteral("fieldName"))->setText(QStringLiteral("Level"));
                    auto* node = dialog->findChild<QzenWidgetNodeId*>(QStringLiteral("nodeId"));
                    node->namespaceBox()->setValue(1);
                    // Index 2 is the Guid kind. The identifier field takes free text, so a text
                    // like "xyz" gets as far as OK and has to be refused there.
                    node->typeCombo()->setCurrentIndex(2);
                    node->identifierEdit()->setText(guid);
                    return int(QDialog::Accepted);
                },
                QStringLiteral("Add Variable to Published DataSet"));
        };
        answer(QStringLiteral("xyz"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Conversion Error"));
        widget.sltAddSourceVariable();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget.fieldCount(), 0);

        const QString guid = QStringLiteral("72962b91-fa75-4ae6-8d28-b404dc7daf63");
        answer(guid);
        widget.sltAddSourceVariable();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(widget.fieldCount(), 1);
        // The cell's text is parsed back, and the kind and the namespace are compared. Comparing
        // the text itself would depend on how the digits of the GUID are written, in upper or
        // lower case.
        const UaNodeId shown = UaNodeId::parseXmlText(Qzen::toUaString(widget.fieldItem(0)->text(QzenPubDatasetWidget::ColNodeId)));
        QCOMPARE(shown.nsIndex(), OpcUa_UInt16(1));
        QCOMPARE(int(shown.identifierKind()), int(OpcUa_IdentifierType_Guid));
    }

    // With the raw encoding checks a String field asks for its maximum length and a Variant field
    // is reported; both are written.
    void rawEncodingChecks()
    {
        Setup setup({{"s", OpcUaType_String}, {"v", OpcUaType_Variant}, {"i", OpcUaType_Int32}});
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        ScriptedQuestions questions;
        // The questions are queued in field order: the length for "s", then the report for "v".
        // The Int32 field "i" has a fixed size and must not ask anything, which the check for
        // leftover and unexpected questions covers.
        questions.answerInteger(24, true, QStringLiteral("Maximum String Length"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Field DataType"));
        widget.apply(setup.writer, true);
        QCOMPARE(questions.pending(), 0);
        // Entry 0 is the question for the length, so entry 1 is the report. Its text has to name
        // the field, because the table may hold several of the same type.
        QCOMPARE(questions.asked().at(1).text, QStringLiteral("Invalid raw encoding data type for field v"));
        const OpcUa_DataSetMetaDataType* meta = setup.dataSet->dataSetMetaData();
        // The reported field is still written. The check informs the user and does not drop the
        // field or stop the apply.
        QCOMPARE(meta->NoOfFields, 3);
        QCOMPARE(meta->Fields[0].MaxStringLength, 24u);
    }

    // A value rank far beyond any real one (from a file or a server) is shown by its number and
    // reported by the raw encoding checks, not given a dimension array; the field is written as it was.
    void rawEncodingChecksRefuseUnholdableRank()
    {
        Setup setup({{"m", OpcUaType_Int32}});
        // 0x40000001 is 1073741825. An array of that many 32-bit dimension lengths would need
        // 0x100000004 bytes, which is cut to 4 in 32-bit arithmetic, so a size computed from this
        // rank is useless and the array must not be created.
        setup.dataSet->dataSetMetaData()->Fields[0].ValueRank = 0x40000001;
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        QVERIFY(widget.fieldItem(0)->text(QzenPubDatasetWidget::ColDataType).endsWith(QStringLiteral(" [rank 1073741825]")));
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Field ValueRank"));
        widget.apply(setup.writer, true);
        QCOMPARE(questions.pending(), 0);
        // A single question may come up. The field is an Int32, which raises no question of its
        // own in these checks, so another entry would mean that the rank was reported twice or
        // that a length was asked for.
        QCOMPARE(questions.asked().size(), 1);
        const OpcUa_DataSetMetaDataType* meta = setup.dataSet->dataSetMetaData();
        QCOMPARE(meta->NoOfFields, 1);
        QCOMPARE(meta->Fields[0].ValueRank, 0x40000001);
        QCOMPARE(meta->Fields[0].NoOfArrayDimensions, 0);
    }

    // A field value reads back in the field's built-in type.
    void fieldValueKeepsType_data()
    {
        // The integer values are chosen so that they do not fit the other type of the same width
        // or the next smaller one: 200 is too large for an SByte, 60000 for an Int16 and
        // 4000000000 for an Int32. An editor that used the wrong type would change them.
        QTest::addColumn<int>("type");
        QTest::addColumn<UaVariant>("value");
        auto row = [](const char* name, int type, const UaVariant& value) {
            QTest::newRow(name) << type << value;
        };
        UaVariant v;
        v.assignBoolean(true); row("Boolean", OpcUaType_Boolean, v);
        v.assignSByte(-5); row("SByte", OpcUaType_SByte, v);
        v.assignByte(200); row("Byte", OpcUaType_Byte, v);
        v.assignInt16(-300); row("Int16", OpcUaType_Int16, v);
        v.assignUInt16(60000); row("UInt16", OpcUaType_UInt16, v);
        v.assignInt32(-70000); row("Int32", OpcUaType_Int32, v);
        v.assignUInt32(4000000000u); row("UInt32", OpcUaType_UInt32, v);
        v.assignInt64(-5000000000LL); row("Int64", OpcUaType_Int64, v);
        v.assignUInt64(9000000000ULL); row("UInt64", OpcUaType_UInt64, v);
        v.assignFloat(1.5f); row("Float", OpcUaType_Float, v);
        v.assignDouble(3.5); row("Double", OpcUaType_Double, v);
        v.assignString("abc"); row("String", OpcUaType_String, v);
        // The time has whole milliseconds, which is the finest step the editor shows, so it can
        // make the round trip through the editor. Finer times are covered by the rows of hard
        // values.
        v.assignDateTime(UaDateTime::parseIsoText("2024-05-06T07:08:09.123Z")); row("DateTime", OpcUaType_DateTime, v);
        UaGuid guid;
        guid.parseText("12345678-9ABC-DEF0-1234-56789ABCDEF0");
        v.assignGuid(guid); row("Guid", OpcUaType_Guid, v);
        v.assignNodeId(UaNodeId("Pump", 2)); row("NodeId", OpcUaType_NodeId, v);
        v.assignStatusCode(0x80340000); row("StatusCode", OpcUaType_StatusCode, v);
        v.assignQualifiedName(UaQualifiedName("Name", 3)); row("QualifiedName", OpcUaType_QualifiedName, v);
        v.assignLocalizedText(UaLocalizedText("en", "Hello")); row("LocalizedText", OpcUaType_LocalizedText, v);
    }
    void fieldValueKeepsType()
    {
        QFETCH(int, type);
        QFETCH(UaVariant, value);
        OpcUa_FieldMetaData field = scalarField(type);
        {
            // The widget gets a pointer to the field, so it stands in a block of its own and is
            // gone before the field is cleared.
            QzenWidgetFieldMetaData widget(&field, nullptr);
            QVERIFY(widget.editor());
            widget.setValue(value);
            const UaVariant read = widget.value();
            // The type is compared before the value, so that a number that came back in another
            // type is reported as such and not just as an unequal value.
            QCOMPARE(int(read.builtInTypeId()), type);
            QVERIFY2(read == value, read.displayText().utf8Text());
        }
        OpcUa_FieldMetaData_Clear(&field);
    }

    // A DateTime beyond the editor's range (the largest time, ticks of Int64 max) shows the
    // editor's last instant, not its first; OK without edits keeps the value bit for bit.
    void dateTimeBeyondEditor()
    {
        OpcUa_FieldMetaData field = scalarField(OpcUaType_DateTime);
        {
            QzenWidgetFieldMetaData widget(&field, nullptr);
            auto* edit = qobject_cast<QDateTimeEdit*>(widget.editor());
            QVERIFY(edit);
            UaVariant latest;
            // The largest count of 100 ns steps lies more than 29000 years after 1601, far past
            // the last year the editor can show.
            latest.assignDateTime(UaDateTime(std::numeric_limits<OpcUa_Int64>::max()));
            widget.setValue(latest);
            QCOMPARE(edit->text(), QStringLiteral("9999-12-31T23:59:59.999Z"));
            // Setting the value from code must not count as an edit. As long as nothing was
            // edited, value() gives back the stored value and not the shown instant, which is what
            // keeps the ticks.
            QVERIFY(!widget.isEdited());
            QCOMPARE(widget.value(), latest);
        }
        OpcUa_FieldMetaData_Clear(&field);
    }

    // One editor per built-in type and value rank; ranks -2, -3 and below, Null, ExpandedNodeId and
    // DiagnosticInfo get none.
    void fieldEditorKinds_data()
    {
        // The last column is the class name of the expected editor, and an empty one stands for no
        // editor. In OPC UA, rank -1 is a scalar, 0 an array of one or more dimensions, 1 an array
        // of one dimension, -2 any rank and -3 a scalar or an array of one dimension.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rank");
        QTest::addColumn<QString>("editor");
        const auto row = [](const char* name, int type, int rank, const char* editor) {
            QTest::newRow(name) << type << rank << QString::fromLatin1(editor);
        };
        row("Null", OpcUaType_Null, -1, "");
        row("Boolean", OpcUaType_Boolean, -1, "QCheckBox");
        row("SByte", OpcUaType_SByte, -1, "QzenSpinBoxSigned");
        row("UInt64", OpcUaType_UInt64, -1, "QzenSpinBoxUnsigned");
        row("Float", OpcUaType_Float, -1, "QLineEdit");
        row("String", OpcUaType_String, -1, "QLineEdit");
        row("DateTime", OpcUaType_DateTime, -1, "QDateTimeEdit");
        row("Guid", OpcUaType_Guid, -1, "QzenWidgetGuid");
        row("ExpandedNodeId", OpcUaType_ExpandedNodeId, -1, "");
        row("LocalizedText", OpcUaType_LocalizedText, -1, "QzenWidgetLocalizedText");
        row("Variant", OpcUaType_Variant, -1, "QzenEditWidgetVariant");
        row("DiagnosticInfo", OpcUaType_DiagnosticInfo, -1, "");
        // The rank outweighs the type: an Int32 array does not get the spin box of an Int32 but
        // the general variant editor. Where the rank leaves open whether there is an array at all,
        // no editor is offered.
        row("Int32 array", OpcUaType_Int32, 1, "QzenEditWidgetVariant");
        row("Int32 rank 0", OpcUaType_Int32, 0, "QzenEditWidgetVariant");
        row("Int32 any rank", OpcUaType_Int32, -2, "");
        row("Int32 rank -3", OpcUaType_Int32, -3, "");
        row("Int32 rank -4", OpcUaType_Int32, -4, "");
    }
    void fieldEditorKinds()
    {
        QFETCH(int, type);
        QFETCH(int, rank);
        QFETCH(QString, editor);
        OpcUa_FieldMetaData field = scalarField(type, rank);
        {
            QzenWidgetFieldMetaData widget(&field, nullptr);
            // The class name from the meta object is that of the object really created, so a base
            // class pointer returned by editor() does not hide the difference.
            QCOMPARE(widget.editor() ? QString::fromLatin1(widget.editor()->metaObject()->className()) : QString(), editor);
            if (!widget.editor()) QVERIFY(widget.value().isNullValue());
        }
        OpcUa_FieldMetaData_Clear(&field);
        // A widget without any field description has to work as well. It offers no editor and
        // reads as null instead of reaching through the null pointer.
        QzenWidgetFieldMetaData none(nullptr, nullptr);
        QVERIFY(!none.editor());
        QVERIFY(none.value().isNullValue());
    }

    // The date-time editor's range is 1601-01-01 00:00:00.000 to 9999-12-31 23:59:59.999 UTC; an array
    // field keeps its elements and type through the variant editor.
    void fieldDateRangeAndArrays()
    {
        OpcUa_FieldMetaData dateField = scalarField(OpcUaType_DateTime);
        OpcUa_FieldMetaData arrayField = scalarField(OpcUaType_Int32, 1);
        {
            QzenWidgetFieldMetaData date(&dateField, nullptr);
            auto* edit = qobject_cast<QDateTimeEdit*>(date.editor());
            QVERIFY(edit);
            QCOMPARE(edit->minimumDateTime(), QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC));
            QCOMPARE(edit->maximumDateTime(), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
            // A date before the range is set from code and ends at the first instant, so the lower
            // limit holds for set values and is not just a number that can be read.
            edit->setDateTime(QDateTime(QDate(1500, 6, 1), QTime(12, 0), Qt::UTC));
            QCOMPARE(edit->dateTime(), edit->minimumDateTime());
            // A null value has no time, so the editor shows the start of its range. The text also
            // fixes the format: UTC with milliseconds and a Z.
            date.setValue(UaVariant());
            QCOMPARE(edit->text(), QStringLiteral("1601-01-01T00:00:00.000Z"));

            QzenWidgetFieldMetaData array(&arrayField, nullptr);
            UaInt32Array numbers;
            numbers.allocate(3);
            // The elements are -1, 0 and 1, so that a lost sign or a changed order would be seen.
            for (OpcUa_UInt32 i = 0; i < 3; ++i) numbers[i] = OpcUa_Int32(i) - 1;
            UaVariant value;
            value.assignInt32Array(numbers);
            array.setValue(value);
            QCOMPARE(array.value(), value);
        }
        OpcUa_FieldMetaData_Clear(&dateField);
        OpcUa_FieldMetaData_Clear(&arrayField);
    }

    // A null value shows the type's default; ranks without an editor read as null.
    void fieldValueEdges()
    {
        // The four fields cover a number, a Boolean, a rank without editor and a field edited as
        // text. They are cleared together at the end, after the widgets that point to them are
        // gone.
        OpcUa_FieldMetaData uint16 = scalarField(OpcUaType_UInt16);
        OpcUa_FieldMetaData boolean = scalarField(OpcUaType_Boolean);
        OpcUa_FieldMetaData anyRank = scalarField(OpcUaType_Int32, -2);
        OpcUa_FieldMetaData doubleField = scalarField(OpcUaType_Double);
        {
            QzenWidgetFieldMetaData numbers(&uint16, nullptr);
            UaVariant v;
            v.assignUInt16(5);
            numbers.setValue(v);
            // The null follows a real value on purpose: the editor must go back to the default and
            // not keep showing the 5 from before.
            numbers.setValue(UaVariant());
            QCOMPARE(numbers.value(), UaVariant::defaultValue(OpcUaType_UInt16, -1));
            QzenWidgetFieldMetaData flag(&boolean, nullptr);
            v.assignBoolean(true);
            flag.setValue(v);
            flag.setValue(UaVariant());
            QCOMPARE(flag.value(), UaVariant::defaultValue(OpcUaType_Boolean, -1));
            QzenWidgetFieldMetaData none(&anyRank, nullptr);
            QVERIFY(!none.editor());
            // Setting a value on a widget without an editor is allowed and has no effect, so
            // reading it afterwards still gives null.
            none.setValue(v);
            QVERIFY(none.value().isNullValue());
            // A typed text that is no number does not become a String in a Double field.
            QzenWidgetFieldMetaData number(&doubleField, nullptr);
            // The text is set past any check, as it stands while a user is typing. Reading it has
            // to give a Double in any case, since a String would not match the field's type.
            static_cast<QLineEdit*>(number.editor())->setText(QStringLiteral("warm"));
            QCOMPARE(int(number.value().builtInTypeId()), int(OpcUaType_Double));
            // 2.25 has an exact binary form, so the comparison with the expected value needs no
            // tolerance.
            static_cast<QLineEdit*>(number.editor())->setText(QStringLiteral("2.25"));
            UaVariant expected;
            expected.assignDouble(2.25);
            QCOMPARE(number.value(), expected);
        }
        for (OpcUa_FieldMetaData* f : {&uint16, &boolean, &anyRank, &doubleField}) OpcUa_FieldMetaData_Clear(f);
    }

    // OK in the substitute and override value dialogs without edits leaves the saved configuration
    // bit for bit, for each built-in type with values no text form keeps.
    void okWithoutEditsKeepsValues_data() { hardValueRows(); }
    // Each value goes through both dialogs in turn, first as substitute value of the published
    // field and then as override value of the reader's target. The whole saved configuration is
    // compared at the end, so damage to a neighbouring member would be found too.
    void okWithoutEditsKeepsValues()
    {
        QFETCH(int, type);
        QFETCH(UaVariant, value);
        Setup setup({{"Value", type}});
        OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QVERIFY(items && items->NoOfPublishedData == 1);
        value.copyOut(&items->PublishedData[0].SubstituteValue);
        // Handling 2 is the one that uses the override value, so the dialog opens with its value
        // editor in use and not disabled.
        setup.setTargets({0}, 2, value);
        // The reference is taken after both values are stored and before any widget has loaded
        // them, so whatever a load changes counts as a difference as well.
        const QByteArray before = setup.blob();
        QVERIFY(!before.isEmpty());
        ScriptedQuestions questions;
        {
            QzenPubDatasetWidget widget;
            widget.load(setup.writer, setup.record.get(), &setup.owner.app);
            QSignalSpy changed(&widget, &QzenPubDatasetWidget::dataSetChanged);
            QCOMPARE(okOnValueCell<QzenDialogWidgetSubstituteValue>(widget.treeWidget(), QzenPubDatasetWidget::ColSubstitute), 1);
            // The page offers its OK because of this signal, so a look into the dialog must not
            // raise it.
            QCOMPARE(changed.count(), 0);
            widget.apply(setup.writer, false);
        }
        {
            QzenSubDatasetWidget widget;
            widget.load(setup.reader, setup.record.get(), &setup.owner.app);
            QCOMPARE(okOnValueCell<QzenDialogWidgetOverrideValue>(widget.treeWidget(), QzenSubDatasetWidget::ColOverride), 1);
            widget.apply(setup.reader);
        }
        // No message may come up for values the editor cannot show exactly, because the user has
        // entered nothing that could be refused.
        QVERIFY(questions.asked().isEmpty());
        // The bytes are compared as hex text so that a failing test prints something readable.
        QCOMPARE(setup.blob().toHex(), before.toHex());
    }

    // A stored value the field's editor cannot hold (300 in a Byte field, a text in an Int32 field)
    // is told beside the editor, not shown as 0; OK without edits keeps it in the saved configuration,
    // and an entry over it, even of the 0 the editor showed, is stored.
    void valueOutsideFieldType_data()
    {
        // The last column is the part of the note that has to appear beside the editor: the value
        // and, in brackets, its stored type. Empty means that the value fits and is shown without
        // a note.
        QTest::addColumn<int>("type");
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<QString>("told");
        auto row = [](const char* name, int type, const UaVariant& value, const char* told) {
            QTest::newRow(name) << type << value << QString::fromUtf8(told);
        };
        UaVariant v;
        v.assignUInt16(300); row("UInt16 300 in Byte", OpcUaType_Byte, v, "300 (UInt16)");
        v.assignInt32(-1); row("Int32 -1 in UInt32", OpcUaType_UInt32, v, "-1 (Int32)");
        // 200 does not fit because an SByte ends at 127. What counts is the value and not its
        // stored type, as the last row shows: an Int32 of 5 lies within the 0 to 255 of a Byte and
        // is shown as usual.
        v.assignInt32(200); row("Int32 200 in SByte", OpcUaType_SByte, v, "200 (Int32)");
        v.assignString("warm"); row("String in Int32", OpcUaType_Int32, v, "warm (String)");
        v.assignDouble(2.5); row("Double 2.5 in Int16", OpcUaType_Int16, v, "2.5 (Double)");
        v.assignInt32(7); row("Int32 7 in Boolean", OpcUaType_Boolean, v, "7 (Int32)");
        v.assignInt32(5); row("Int32 5 in Byte is shown", OpcUaType_Byte, v, "");
    }
    void valueOutsideFieldType()
    {
        QFETCH(int, type);
        QFETCH(UaVariant, value);
        QFETCH(QString, told);
        OpcUa_FieldMetaData field = scalarField(type);
        {
            QzenWidgetFieldMetaData widget(&field, nullptr);
            widget.setValue(value);
            if (told.isEmpty())
                QVERIFY2(widget.note().isEmpty(), qPrintable(widget.note()));
            else
                QVERIFY2(widget.note().contains(told), qPrintable(widget.note()));
            QVERIFY(!widget.isEdited());
            // Asked without an edit (the override handling changed alone), the stored value comes back.
            if (!told.isEmpty()) QCOMPARE(widget.value(), value);
            // An entry of what the editor shows is the user's value, not a look.
            if (!told.isEmpty() && type != OpcUaType_Boolean)
            {
                // The editor already shows 0, and 0 is typed over it. The text is the same before
                // and after, so an edit has to be recognized from the typing and not from a
                // difference between two texts. Boolean is left out because a click would change
                // the shown state.
                enter(widget.editor(), {QStringLiteral("=0")});
                QVERIFY(widget.isEdited());
                QCOMPARE(widget.value(), UaVariant::defaultValue(OpcUa_BuiltInType(type), -1));
            }
        }
        OpcUa_FieldMetaData_Clear(&field);

        // The second half repeats the look through the real tables and dialogs. Here the last row
        // matters too: the Int32 5 in the Byte field must stay an Int32 in the file, even though
        // the editor could have shown it as a Byte.
        Setup setup({{"Value", type}});
        OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QVERIFY(items && items->NoOfPublishedData == 1);
        value.copyOut(&items->PublishedData[0].SubstituteValue);
        setup.setTargets({0}, 2, value);
        const QByteArray before = setup.blob();
        QVERIFY(!before.isEmpty());
        {
            QzenPubDatasetWidget widget;
            widget.load(setup.writer, setup.record.get(), &setup.owner.app);
            QCOMPARE(okOnValueCell<QzenDialogWidgetSubstituteValue>(widget.treeWidget(), QzenPubDatasetWidget::ColSubstitute), 1);
            widget.apply(setup.writer, false);
        }
        {
            QzenSubDatasetWidget widget;
            widget.load(setup.reader, setup.record.get(), &setup.owner.app);
            QCOMPARE(okOnValueCell<QzenDialogWidgetOverrideValue>(widget.treeWidget(), QzenSubDatasetWidget::ColOverride), 1);
            widget.apply(setup.reader);
        }
        QCOMPARE(setup.blob().toHex(), before.toHex());
    }

    // The Delete key removes the current row only without modifiers, and only in a widget bound to
    // a writer, a configuration and an application; the apply then drops that field.
    void deleteKeyRemovesRow()
    {
        Setup setup(int32Fields({"a", "b", "c"}));
        QzenPubDatasetWidget widget;
        // The application pointer is null, which the widget takes as not being bound. The key
        // press has to be ignored then, although a row is current.
        widget.load(setup.writer, setup.record.get(), nullptr);
        widget.treeWidget()->setCurrentItem(widget.fieldItem(1));
        QTest::keyClick(widget.treeWidget(), Qt::Key_Delete);
        QCOMPARE(widget.fieldCount(), 3);

        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.treeWidget()->setCurrentItem(widget.fieldItem(1));
        // Each modifier is tried alone, and the count is checked after each one, so that a failure
        // shows which combination removed a row.
        for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier})
        {
            QTest::keyClick(widget.treeWidget(), Qt::Key_Delete, modifier);
            QCOMPARE(widget.fieldCount(), 3);
        }
        QTest::keyClick(widget.treeWidget(), Qt::Key_Delete);
        QCOMPARE(widget.fieldCount(), 2);
        widget.apply(setup.writer, false);
        const OpcUa_DataSetMetaDataType* meta = setup.dataSet->dataSetMetaData();
        // Checking the names and not only the count shows that the current row "b" went, and not
        // the first or the last one.
        QCOMPARE(meta->NoOfFields, 2);
        QCOMPARE(Qzen::toQString(UaString(&meta->Fields[0].Name)), QStringLiteral("a"));
        QCOMPARE(Qzen::toQString(UaString(&meta->Fields[1].Name)), QStringLiteral("c"));
    }

    // An apply without edits keeps every published variable bit for bit, also node ids whose text
    // form needs care.
    void applyWithoutEditsKeepsNodeIds_data()
    {
        QTest::addColumn<UaNodeId>("node");
        QTest::newRow("numeric, namespace 0") << UaNodeId(2258, 0);
        // Both parts are at their upper end: 4294967295 is the largest UInt32 and 65535 the
        // largest namespace index. Parsing either part as a signed number would fail here.
        QTest::newRow("numeric, largest") << UaNodeId(4294967295u, 65535);
        // The separators of the text form appear inside the identifier. Its text is ns=1;s=a;b=c,
        // and a parser that splits at each semicolon would cut the identifier short.
        QTest::newRow("string with ;") << UaNodeId(UaString("a;b=c"), 1);
        QTest::newRow("string, blanks around") << UaNodeId(UaString(" T "), 2);
        // The identifier is the string "i=5" and not the number 5. Its text is ns=1;s=i=5, which
        // has to stay a string id when it is read.
        QTest::newRow("string that reads as a number") << UaNodeId(UaString("i=5"), 1);
        QTest::newRow("string, line break") << UaNodeId(UaString("a\nb"), 1);
        // An empty string identifier in namespace 1 is not the null node id, although both have
        // little to show in a cell.
        QTest::newRow("empty string") << UaNodeId(UaString(""), 1);
        UaGuid guid;
        QVERIFY(OpcUa_IsGood(guid.parseText(UaString("72962B91-FA75-4AE6-8D28-B404DC7DAF63"))));
        QTest::newRow("guid") << UaNodeId(guid, 3);
        const OpcUa_Byte bytes[] = {1, 0, 255};
        QTest::newRow("opaque") << UaNodeId(UaByteString(3, bytes), 1);
        QTest::newRow("null") << UaNodeId();
    }
    void applyWithoutEditsKeepsNodeIds()
    {
        QFETCH(UaNodeId, node);
        Setup setup({{"Value", OpcUaType_Int32}});
        OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QVERIFY(items && items->NoOfPublishedData == 1);
        // Setup has already stored a string node id here. Clearing releases it before the new one
        // is written over the structure.
        OpcUa_NodeId_Clear(&items->PublishedData[0].PublishedVariable);
        node.copyOut(&items->PublishedData[0].PublishedVariable);
        const QByteArray before = setup.blob();
        QVERIFY(!before.isEmpty());
        ScriptedQuestions questions;
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.apply(setup.writer, false);
        QVERIFY(questions.asked().isEmpty());
        // The text form is compared first because its failure message can be read. The comparison
        // of the whole blob then covers what two equal texts could hide.
        QCOMPARE(Qzen::toQString(UaNodeId(items->PublishedData[0].PublishedVariable).xmlText()),
                 Qzen::toQString(node.xmlText()));
        QCOMPARE(setup.blob().toHex(), before.toHex());
    }

    // A field without a value shows its type's default. An entry of exactly that default (typed
    // over and back, clicked twice, stepped up and down, typed and erased) is stored in the field's
    // type, in the substitute and in the override dialog; OK after a look stores nothing.
    void defaultValueEntered_data()
    {
        // The lambda makes two rows out of each line, one for the substitute dialog and one for
        // the override dialog, so both go through the same entries.
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("steps"); // none: a look
        QTest::addColumn<bool>("override");
        auto row = [](const char* name, int type, const QStringList& steps) {
            QTest::newRow(qPrintable(QStringLiteral("substitute ") + QLatin1String(name))) << type << steps << false;
            QTest::newRow(qPrintable(QStringLiteral("override ") + QLatin1String(name))) << type << steps << true;
        };
        row("Int32 5 then 0", OpcUaType_Int32, {"=5", "=0"});
        row("Int32 look", OpcUaType_Int32, {});
        // Going through -1 also shows that a minus sign can be typed into the signed editor before
        // the default is entered again.
        row("SByte -1 then 0", OpcUaType_SByte, {"=-1", "=0"});
        row("Int64 5 then 0", OpcUaType_Int64, {"=5", "=0"});
        row("Byte up and down", OpcUaType_Byte, {"up", "down"});
        row("UInt16 7 then 0", OpcUaType_UInt16, {"=7", "=0"});
        row("UInt64 look", OpcUaType_UInt64, {});
        row("Boolean clicked twice", OpcUaType_Boolean, {"click", "click"});
        row("Boolean look", OpcUaType_Boolean, {});
        // After the letter and the backspace the field is empty again, just as it was at the
        // start. An empty string has to be stored nevertheless, while the look beside it has to
        // leave null.
        row("String typed and erased", OpcUaType_String, {"+a", "bs"});
        row("String look", OpcUaType_String, {});
        row("Double 5 then 0", OpcUaType_Double, {"=5", "=0"});
        row("Double look", OpcUaType_Double, {});
        row("Float 2.5 then 0", OpcUaType_Float, {"=2.5", "=0"});
        row("DateTime up and down", OpcUaType_DateTime, {"up", "down"});
    }
    void defaultValueEntered()
    {
        QFETCH(int, type);
        QFETCH(QStringList, steps);
        QFETCH(bool, override);
        Setup setup({{"Value", type}});
        OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QVERIFY(items && items->NoOfPublishedData == 1);
        // Both stored values are null at the start, so anything found afterwards comes from the
        // entry. The handling is 2 so that the value editor of the override dialog is enabled.
        OpcUa_Variant_Clear(&items->PublishedData[0].SubstituteValue);
        setup.setTargets({0}, 2, UaVariant());
        const QByteArray before = setup.blob();
        ScriptedQuestions questions;
        const auto edit = [&steps](QzenWidgetFieldMetaData* value) { enter(value->editor(), steps); };
        UaVariant written;
        // The signals are counted right after the dialog and before the apply, so that a signal
        // raised by the apply cannot stand in for the missing one of the entry.
        int announced = 0;
        if (override)
        {
            QzenSubDatasetWidget widget;
            widget.load(setup.reader, setup.record.get(), &setup.owner.app);
            QSignalSpy changed(&widget, &QzenSubDatasetWidget::dataSetChanged);
            QCOMPARE(okOnValueCell<QzenDialogWidgetOverrideValue>(
                         widget.treeWidget(), QzenSubDatasetWidget::ColOverride,
                         [&edit](QzenDialogWidgetOverrideValue* dialog) { edit(dialog->valueWidget()); }),
                     1);
            announced = changed.count();
            widget.apply(setup.reader);
            const OpcUa_TargetVariablesDataType* targets = setup.reader->targetVariables();
            QVERIFY(targets && targets->NoOfTargetVariables == 1);
            // The handling must stay 2 in each row, also after a look: OK writes back the handling
            // that the dialog was opened with.
            QCOMPARE(int(targets->TargetVariables[0].OverrideValueHandling), 2);
            written = UaVariant(targets->TargetVariables[0].OverrideValue);
        }
        else
        {
            QzenPubDatasetWidget widget;
            widget.load(setup.writer, setup.record.get(), &setup.owner.app);
            QSignalSpy changed(&widget, &QzenPubDatasetWidget::dataSetChanged);
            QCOMPARE(okOnValueCell<QzenDialogWidgetSubstituteValue>(
                         widget.treeWidget(), QzenPubDatasetWidget::ColSubstitute,
                         [&edit](QzenDialogWidgetSubstituteValue* dialog) { edit(dialog->valueWidget()); }),
                     1);
            announced = changed.count();
            widget.apply(setup.writer, false);
            written = UaVariant(setup.dataSet->publishedDataItems()->PublishedData[0].SubstituteValue);
        }
        QVERIFY(questions.asked().isEmpty());
        // The page learns of a stored entry (so that its OK is offered), and of nothing after a look.
        QCOMPARE(announced > 0, !steps.isEmpty());
        // After a look the value is still null, and the blob shows that nothing else was touched.
        // The checks that follow apply to rows with an entry.
        if (steps.isEmpty())
        {
            QVERIFY(written.isNullValue());
            QCOMPARE(setup.blob().toHex(), before.toHex());
            return;
        }
        QVERIFY2(!written.isNullValue(), "the entry was not stored");
        // The type matters as much as the value: 0 typed into a Double field has to be stored as a
        // Double and not as an integer that happens to be equal.
        QCOMPARE(int(written.builtInTypeId()), type);
        QVERIFY2(written == UaVariant::defaultValue(OpcUa_BuiltInType(type), -1), written.displayText().utf8Text());
    }

    // A text that is no number of the field's type is refused with a message and stores nothing;
    // a number in the C locale is stored exactly, and the cell shows its shortest text.
    void typedNumbers_data()
    {
        // A null in the "stored" column marks a row whose text is refused. The test derives
        // everything else from it: the queued message, the expected result of the dialog and the
        // unchanged file.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<UaVariant>("stored"); // null: refused
        QTest::addColumn<QString>("shown");
        auto refused = [](const char* name, int type, const char* text) {
            QTest::newRow(name) << type << QString::fromUtf8(text) << UaVariant() << QString();
        };
        // Numbers are read in the C locale, so the comma is no decimal sign whatever the user's
        // locale says. Reading "1,5" as 15 or as 1 would store something that was not meant.
        refused("decimal comma", OpcUaType_Double, "1,5");
        refused("empty", OpcUaType_Double, "");
        refused("word", OpcUaType_Float, "warm");
        refused("trailing text", OpcUaType_Double, "2.5 m");
        refused("two signs", OpcUaType_Double, "+-1");
        // The largest double is about 1.8e308 and the largest float about 3.4e38. Both texts are
        // well-formed numbers that are merely too large, and they are refused instead of being
        // stored as infinity; infinity has to be typed as such.
        refused("Double overflow", OpcUaType_Double, "1e400");
        refused("Float overflow", OpcUaType_Float, "1e39");
        refused("Arabic digits", OpcUaType_Double, "\xD9\xA1");
        UaVariant v;
        v.assignDouble(0.30000000000000004);
        QTest::newRow("Double 17 digits") << int(OpcUaType_Double) << "0.30000000000000004" << v << "0.30000000000000004";
        // Blanks around the number and a leading plus are accepted, and the cell then shows the
        // plain 1.5 and not the text as it was typed.
        v.assignDouble(1.5); QTest::newRow("blanks and plus") << int(OpcUaType_Double) << " +1.5 " << v << "1.5";
        v.assignDouble(-2e-3); QTest::newRow("exponent") << int(OpcUaType_Double) << "-2e-3" << v << "-0.002";
        // 16777217 is 2^24 + 1 and has no float of its own. It lies halfway between two floats and
        // is rounded to the even one, 16777216, which is also what the cell shows. The rounding of
        // a float entry is accepted, in contrast to an overflow.
        v.assignFloat(16777216.0f); QTest::newRow("Float 16777217") << int(OpcUaType_Float) << "16777217" << v << "16777216";
        // The nearest float to 0.1 is about 0.10000000149. The cell shows the shortest text that
        // leads back to the same float, which is 0.1.
        v.assignFloat(0.1f); QTest::newRow("Float 0.1") << int(OpcUaType_Float) << "0.1" << v << "0.1";
        v.assignDouble(std::numeric_limits<double>::infinity());
        QTest::newRow("inf") << int(OpcUaType_Double) << "inf" << v << "INF";
    }
    void typedNumbers()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(UaVariant, stored);
        QFETCH(QString, shown);
        Setup setup({{"Value", type}});
        // The stored value is an Int32 0 and not null. A refused entry has to leave exactly this
        // behind, so both a cleared value and a changed type would be noticed.
        UaVariant(OpcUa_Int32(0)).copyOut(&setup.dataSet->publishedDataItems()->PublishedData[0].SubstituteValue);
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        const QByteArray before = setup.blob();
        ScriptedQuestions questions;
        // The message is queued only for refused texts. For accepted ones an unexpected message
        // has no answer waiting, and the list of asked questions is checked to be empty.
        if (stored.isNullValue()) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Edit Substitute Value"));
        const int accepted = okOnValueCell<QzenDialogWidgetSubstituteValue>(
            widget.treeWidget(), QzenPubDatasetWidget::ColSubstitute, [&text](QzenDialogWidgetSubstituteValue* dialog) {
                static_cast<QLineEdit*>(dialog->valueWidget()->editor())->setText(text);
            });
        // The table is applied after a refusal as well, which shows that the refused text did not
        // stay in the row to be written later.
        widget.apply(setup.writer, false);
        QCOMPARE(questions.pending(), 0);
        if (stored.isNullValue())
        {
            QCOMPARE(accepted, 0);
            QCOMPARE(questions.asked().size(), 1);
            // The message has to quote the text as it was entered, also the empty one, which then
            // appears as two quotes with nothing between them.
            QVERIFY2(questions.asked().at(0).text.contains(QStringLiteral("'%1'").arg(text)),
                     qPrintable(questions.asked().at(0).text));
            QCOMPARE(setup.blob().toHex(), before.toHex());
            return;
        }
        QCOMPARE(accepted, 1);
        QVERIFY(questions.asked().isEmpty());
        const UaVariant written(setup.dataSet->publishedDataItems()->PublishedData[0].SubstituteValue);
        QCOMPARE(int(written.builtInTypeId()), type);
        QVERIFY2(written == stored, written.displayText().utf8Text());
        QCOMPARE(widget.treeWidget()->topLevelItem(0)->text(QzenPubDatasetWidget::ColSubstitute), shown);
    }

    // The override cell's dialog writes handling and value into the row, which apply stores. A
    // handling other than "Override value" keeps the stored value of the field's type, instead of
    // storing the handling's name as a String.
    void overrideHandlingRoundTrip_data()
    {
        QTest::addColumn<int>("given");
        QTest::addColumn<int>("handling");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("cell");
        QTest::addColumn<int>("storedHandling");
        QTest::addColumn<double>("storedValue");
        // The stored value is 1.25 in each row. Changing the handling to 0 or 1 keeps it in the
        // file although the cell then shows the handling's name, so switching back later finds the
        // value again.
        QTest::newRow("disabled") << 1 << 0 << true << "Disabled" << 0 << 1.25;
        QTest::newRow("last usable") << 0 << 1 << true << "Last usable value" << 1 << 1.25;
        QTest::newRow("last usable after override") << 2 << 1 << true << "Last usable value" << 1 << 1.25;
        QTest::newRow("override") << 1 << 2 << true << "3.5" << 2 << 3.5;
        // The dialog is set to 2 and 3.5 is typed before it is cancelled. Handling and value both
        // have to be as before, even though the delegate is asked to write the dialog into the
        // row.
        QTest::newRow("cancelled") << 1 << 2 << false << "Last usable value" << 1 << 1.25;
    }
    void overrideHandlingRoundTrip()
    {
        QFETCH(int, given);
        QFETCH(int, handling);
        QFETCH(bool, accept);
        QFETCH(QString, cell);
        QFETCH(int, storedHandling);
        QFETCH(double, storedValue);
        // The second field gets no target and exists for the check that its override cell opens no
        // editor, since there is no entry that could take a value.
        Setup setup({{"Level", OpcUaType_Double}, {"Other", OpcUaType_Double}});
        setup.setTargets({0}, given, UaVariant(1.25));
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QTreeWidget* tree = widget.treeWidget();
        // The cell text by stored handling: 0 and 1 show their names, and 2 shows the value
        // itself. The given handling is the index.
        const char* shown[] = {"Disabled", "Last usable value", "1.25"};
        QCOMPARE(tree->topLevelItem(0)->text(QzenSubDatasetWidget::ColOverride), QLatin1String(shown[given]));
        auto* delegate = tree->itemDelegateForColumn(QzenSubDatasetWidget::ColOverride);
        // A row without target opens no editor.
        QStyleOptionViewItem option;
        QVERIFY(!delegate->createEditor(tree->viewport(), option, tree->model()->index(1, QzenSubDatasetWidget::ColOverride)));

        const QModelIndex index = tree->model()->index(0, QzenSubDatasetWidget::ColOverride);
        std::unique_ptr<QWidget> editor(delegate->createEditor(tree->viewport(), option, index));
        auto* dialog = qobject_cast<QzenDialogWidgetOverrideValue*>(editor.get());
        QVERIFY(dialog);
        delegate->setEditorData(dialog, index);
        QCOMPARE(dialog->overrideValueHandling(), given);
        // The value editor is enabled for handling 2 alone. The check is made right after opening
        // and again after the choice, so both the initial state and the change are covered.
        QCOMPARE(dialog->valueWidget()->isEnabled(), given == 2);
        // The index in the box equals the handling number for the three items, so the test uses
        // the number directly.
        dialog->handlingComboBox()->setCurrentIndex(handling);
        QCOMPARE(dialog->valueWidget()->isEnabled(), handling == 2);
        if (handling == 2) static_cast<QLineEdit*>(dialog->valueWidget()->editor())->setText(QStringLiteral("3.5"));
        if (accept) dialog->accept();
        else dialog->reject();
        // Called after a cancel as well, as the delegate and not the caller has to look at the
        // result of the dialog.
        delegate->setModelData(dialog, tree->model(), index);
        QCOMPARE(tree->topLevelItem(0)->text(QzenSubDatasetWidget::ColOverride), cell);

        widget.apply(setup.reader);
        const std::unique_ptr<PubSubConfiguration> saved = setup.reloaded();
        QVERIFY(saved);
        DataSetReader* reader = saved->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0);
        const OpcUa_TargetVariablesDataType* targets = reader->targetVariables();
        QVERIFY(targets);
        QCOMPARE(targets->NoOfTargetVariables, 1);
        QCOMPARE(int(targets->TargetVariables[0].OverrideValueHandling), storedHandling);
        const UaVariant stored(targets->TargetVariables[0].OverrideValue);
        // The type is checked on its own, because a handling's name stored as a String would be an
        // unfitting value for a Double field.
        QCOMPARE(int(stored.builtInTypeId()), int(OpcUaType_Double));
        QCOMPARE(stored, UaVariant(storedValue));
        // Reloaded, the cell shows what was stored.
        widget.load(reader, setup.record.get(), &setup.owner.app);
        QCOMPARE(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColOverride), cell);
    }

    // The override dialog opened by the table as a user opens it and answered from the keyboard:
    // Return or Space on a button does that button, Return elsewhere is OK, Escape cancels; the
    // dialog's edit is stored exactly when it was accepted. A value the dialog refuses keeps it open
    // with the user's entry, however OK was given.
    void valueDialogKeys_data()
    {
        // A row gives the place of the focus, the key, the handling chosen before and the text
        // typed into the value field. An empty text leaves the field as it is. For handling 1 the
        // value is not used, so those rows cover the keys and not the check of the number.
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("handling");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("cell");
        const QString kept = QStringLiteral("Disabled");
        const QString last = QStringLiteral("Last usable value");
        QTest::newRow("Return on OK") << "OK" << int(Qt::Key_Return) << 1 << "" << false << last;
        QTest::newRow("Enter on OK") << "OK" << int(Qt::Key_Enter) << 1 << "" << false << last;
        QTest::newRow("Space on OK") << "OK" << int(Qt::Key_Space) << 1 << "" << false << last;
        QTest::newRow("Return on Cancel") << "Cancel" << int(Qt::Key_Return) << 1 << "" << false << kept;
        QTest::newRow("Space on Cancel") << "Cancel" << int(Qt::Key_Space) << 1 << "" << false << kept;
        QTest::newRow("Escape on OK") << "OK" << int(Qt::Key_Escape) << 1 << "" << false << kept;
        QTest::newRow("Return on the handling box") << "box" << int(Qt::Key_Return) << 1 << "" << false << last;
        QTest::newRow("Escape on the handling box") << "box" << int(Qt::Key_Escape) << 1 << "" << false << kept;
        // Return in the value field is the usual end of typing. It has to act as OK of the dialog
        // and must not merely end the editing in the field.
        QTest::newRow("Return in the value field") << "value" << int(Qt::Key_Return) << 2 << "3.5" << false << "3.5";
        QTest::newRow("Return in the value field, no number") << "value" << int(Qt::Key_Return) << 2 << "abc" << true << kept;
        QTest::newRow("Enter on the handling box, no number") << "box" << int(Qt::Key_Enter) << 2 << "abc" << true << kept;
        QTest::newRow("Return on OK, no number") << "OK" << int(Qt::Key_Return) << 2 << "abc" << true << kept;
    }
    void valueDialogKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, handling);
        QFETCH(QString, entered);
        QFETCH(bool, refused);
        QFETCH(QString, cell);
        Setup setup({{"Level", OpcUaType_Double}});
        setup.setTargets({0}, 0, UaVariant(1.25));
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        // This test lets the view open and close the dialog itself, with real windows, focus and
        // key events. The helper for value cells calls the delegate directly and would miss what
        // happens between the view and the dialog.
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTreeWidget* tree = widget.treeWidget();
        const QModelIndex index = tree->model()->index(0, QzenSubDatasetWidget::ColOverride);
        // The row carries a pointer to the target entry it edits. The test reads this entry
        // directly, because the dialog writes into it before any apply.
        auto* target = index.data(RoleFieldTarget).value<OpcUa_FieldTargetDataType*>();
        QVERIFY(target);
        tree->setCurrentIndex(index);
        tree->edit(index);
        // The view makes the editor a child of its viewport, where it is found by class. The
        // QPointer turns null when the view deletes the dialog, which is how the test sees that it
        // was closed.
        QPointer<QzenDialogWidgetOverrideValue> dialog = tree->viewport()->findChild<QzenDialogWidgetOverrideValue*>();
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        dialog->handlingComboBox()->setCurrentIndex(handling);
        auto* valueEdit = qobject_cast<QLineEdit*>(dialog->valueWidget()->editor());
        QVERIFY(valueEdit);
        if (!entered.isEmpty()) valueEdit->setText(entered);
        QWidget* start = focus == QLatin1String("value") ? static_cast<QWidget*>(valueEdit) : dialog->handlingComboBox();
        start->setFocus();
        // The focus change may need a turn of the event loop, so the check repeats for a while
        // instead of looking once.
        QTRY_COMPARE(QApplication::focusWidget(), start);
        if (focus == QLatin1String("OK") || focus == QLatin1String("Cancel"))
        {
            // The button is reached by Tab, in at most ten steps, so the test also covers the tab
            // order. The button box gives its buttons by role, independent of their text.
            auto* box = dialog->findChild<QDialogButtonBox*>();
            QWidget* button = box->button(focus == QLatin1String("OK") ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            // Tab from the handling box to the button.
            for (int i = 0; i < 10 && QApplication::focusWidget() != button; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), button);
        }
        ScriptedQuestions questions;
        if (refused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Edit Override Value Handling"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(questions.pending(), 0);
        if (refused)
        {
            // Whatever the key left queued has run: the dialog is still open with the entry.
            QCoreApplication::processEvents();
            // Objects given to deleteLater are not removed by processEvents, so their events are
            // sent explicitly. Without this a dialog that was already marked for deletion would
            // still look open.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            QCOMPARE(valueEdit->text(), entered);
            // The entry is untouched while the dialog is still open: neither the new handling nor
            // the refused text may reach it.
            QCOMPARE(int(target->OverrideValueHandling), 0);
            // Escape closes the dialog so that the common checks at the end hold for the refused
            // rows too. The row has to show its old content then.
            QTest::keyClick(valueEdit, Qt::Key_Escape);
        }
        QTRY_VERIFY(!dialog);
        // The expected handling is taken from the cell text: "Disabled" is the state at the start,
        // and any other text means that the chosen handling was accepted.
        QCOMPARE(int(target->OverrideValueHandling), cell == QLatin1String("Disabled") ? 0 : handling);
        QCOMPARE(tree->topLevelItem(0)->text(QzenSubDatasetWidget::ColOverride), cell);
        if (cell == QLatin1String("3.5")) QCOMPARE(UaVariant(target->OverrideValue), UaVariant(3.5));
    }

    // The substitute dialog opened by the table: Return in the value field accepts a number and
    // keeps the dialog open with the entry after refusing a text; Escape cancels.
    void substituteDialogKeys_data()
    {
        // The value is a Double with 1.25 stored, so a cell that shows 3.5 afterwards proves the
        // entry was taken, and 1.25 proves it was not.
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("button"); // tabbed to from the value field; none: the key goes to the field
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("stored");
        QTest::newRow("Return, a number") << "3.5" << "" << int(Qt::Key_Return) << false << true;
        QTest::newRow("Enter, no number") << "abc" << "" << int(Qt::Key_Enter) << true << false;
        QTest::newRow("Escape, a number") << "3.5" << "" << int(Qt::Key_Escape) << false << false;
        QTest::newRow("Return on OK") << "3.5" << "OK" << int(Qt::Key_Return) << false << true;
        QTest::newRow("Space on OK") << "3.5" << "OK" << int(Qt::Key_Space) << false << true;
        QTest::newRow("Return on Cancel") << "3.5" << "Cancel" << int(Qt::Key_Return) << false << false;
        QTest::newRow("Space on Cancel") << "3.5" << "Cancel" << int(Qt::Key_Space) << false << false;
        QTest::newRow("Escape on OK") << "3.5" << "OK" << int(Qt::Key_Escape) << false << false;
    }
    void substituteDialogKeys()
    {
        QFETCH(QString, entered);
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(bool, refused);
        QFETCH(bool, stored);
        Setup setup({{"Level", OpcUaType_Double}});
        OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QVERIFY(items && items->NoOfPublishedData == 1);
        UaVariant(1.25).copyOut(&items->PublishedData[0].SubstituteValue);
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        // As with the override dialog, the view opens the editor itself, so the whole way from the
        // key to the closed editor is covered.
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTreeWidget* tree = widget.treeWidget();
        const QModelIndex index = tree->model()->index(0, QzenPubDatasetWidget::ColSubstitute);
        QCOMPARE(index.data().toString(), QStringLiteral("1.25"));
        tree->setCurrentIndex(index);
        tree->edit(index);
        QPointer<QzenDialogWidgetSubstituteValue> dialog = tree->viewport()->findChild<QzenDialogWidgetSubstituteValue*>();
        QVERIFY(dialog);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto* valueEdit = qobject_cast<QLineEdit*>(dialog->valueWidget()->editor());
        QVERIFY(valueEdit);
        valueEdit->setText(entered);
        valueEdit->setFocus();
        // QCOMPARE needs both sides to have the same type, hence the cast from the line edit to a
        // plain widget pointer.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(valueEdit));
        if (!button.isEmpty())
        {
            auto* box = dialog->findChild<QDialogButtonBox*>();
            QWidget* target = box->button(button == QLatin1String("OK") ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            for (int i = 0; i < 10 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), target);
        }
        ScriptedQuestions questions;
        if (refused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Edit Substitute Value"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(questions.pending(), 0);
        // Both steps are needed before the dialog can be said to have stayed open: the queued
        // events, and the deferred deletions that processEvents leaves alone.
        if (refused)
        {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            QCOMPARE(valueEdit->text(), entered);
            QTest::keyClick(valueEdit, Qt::Key_Escape);
        }
        QTRY_VERIFY(!dialog);
        // The cell is read through the index taken before the dialog opened. It stays usable
        // because editing a value neither adds nor removes rows.
        QCOMPARE(index.data().toString(), stored ? QStringLiteral("3.5") : QStringLiteral("1.25"));
    }

    // The focus leaving a value dialog's editors for the table closes the dialog as a Cancel: its
    // typed value is not written, and no dialog stays open apart from its cell.
    void valueDialogClosedWhenTheFocusLeavesIt()
    {
        Setup setup({{"Level", OpcUaType_Double}});
        OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QVERIFY(items && items->NoOfPublishedData == 1);
        UaVariant(1.25).copyOut(&items->PublishedData[0].SubstituteValue);
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTreeWidget* tree = widget.treeWidget();
        const QModelIndex index = tree->model()->index(0, QzenPubDatasetWidget::ColSubstitute);
        tree->setCurrentIndex(index);
        tree->edit(index);
        QPointer<QzenDialogWidgetSubstituteValue> dialog = tree->viewport()->findChild<QzenDialogWidgetSubstituteValue*>();
        QVERIFY(dialog);
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        auto* valueEdit = qobject_cast<QLineEdit*>(dialog->valueWidget()->editor());
        QVERIFY(valueEdit);
        // The focus has to be inside the dialog first. Otherwise there would be no loss of focus
        // to react to, and the test would pass or fail for another reason.
        valueEdit->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(valueEdit));
        valueEdit->setText(QStringLiteral("3.5"));
        // The main window is activated before the table takes the focus, because setFocus on a
        // widget of an inactive window would not move the real focus.
        widget.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&widget));
        tree->setFocus();
        // The dialog is deleted through the event loop, so the test waits for it. The old 1.25
        // then shows that it closed as a cancel although a valid 3.5 stood in it.
        QTRY_VERIFY(!dialog);
        QCOMPARE(index.data().toString(), QStringLiteral("1.25"));
    }

    // An open value dialog goes with the rows it edits when the table loads again (a Cancel of the
    // page): nothing of it is written, neither then nor by a later apply.
    void valueDialogGoesWithItsRows()
    {
        Setup setup({{"Level", OpcUaType_Double}});
        setup.setTargets({0}, 0, UaVariant(1.25));
        const QByteArray before = setup.blob();
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTreeWidget* tree = widget.treeWidget();
        const QModelIndex index = tree->model()->index(0, QzenSubDatasetWidget::ColOverride);
        tree->setCurrentIndex(index);
        tree->edit(index);
        QPointer<QzenDialogWidgetOverrideValue> dialog = tree->viewport()->findChild<QzenDialogWidgetOverrideValue*>();
        QVERIFY(dialog);
        // The dialog holds a complete and valid edit, but it is neither accepted nor rejected when
        // the rows go away.
        dialog->handlingComboBox()->setCurrentIndex(2);
        static_cast<QLineEdit*>(dialog->valueWidget()->editor())->setText(QStringLiteral("3.5"));
        // Loading replaces the rows while the dialog is still open on one of them. A commit at
        // this moment would go to a row that no longer stands for the same entry.
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QTRY_VERIFY(!dialog);
        QCOMPARE(tree->topLevelItem(0)->text(QzenSubDatasetWidget::ColOverride), QStringLiteral("Disabled"));
        // The later apply shows that the edit did not survive in some other place, such as the
        // widget's own copy of the targets.
        widget.apply(setup.reader);
        QCOMPARE(setup.blob().toHex(), before.toHex());
    }

    // A handling no item of the dialog stands for (a file's) is kept by OK without edits.
    void overrideLookKeepsUnknownHandling()
    {
        Setup setup({{"Level", OpcUaType_Double}});
        // The dialog has items for 0, 1 and 2. With 7 stored no item fits, and the dialog must
        // remember the number and not fall back to the item it shows.
        setup.setTargets({0}, 7, UaVariant(1.25));
        const QByteArray before = setup.blob();
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QCOMPARE(okOnValueCell<QzenDialogWidgetOverrideValue>(widget.treeWidget(), QzenSubDatasetWidget::ColOverride), 1);
        widget.apply(setup.reader);
        QCOMPARE(setup.blob().toHex(), before.toHex());
    }

    // Targets stored in another order than the fields (twelve fields), and an entry that names no
    // field: the rows show each field's own target in field order; apply after a look keeps the
    // stored list byte for byte; a removed target is written without it.
    void targetLookKeepsStoredList_data()
    {
        QTest::addColumn<QList<int>>("targets"); // field indices, in stored order
        QTest::addColumn<bool>("orphan"); // the last entry names no field
        QTest::addColumn<int>("removed"); // the row whose target is removed before apply; -1: a look
        QTest::newRow("reversed") << QList<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0} << false << -1;
        // The third column stays -1 here. The second entry of {1, 0} gets an id that belongs to no
        // field, so row 1 shows its target, row 0 shows none, and the stray entry still has to be
        // in the file afterwards.
        QTest::newRow("three, unordered") << QList<int>{10, 2, 7} << false << -1;
        QTest::newRow("an entry of no field") << QList<int>{1, 0} << true << -1;
        QTest::newRow("reversed, one removed") << QList<int>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0} << false << 3;
    }
    void targetLookKeepsStoredList()
    {
        QFETCH(QList<int>, targets);
        QFETCH(bool, orphan);
        QFETCH(int, removed);
        QStringList names;
        // With twelve fields the numbers reach two digits. As texts "10" and "11" sort before "2",
        // so an order taken from texts would differ from the field order.
        for (int i = 0; i < 12; ++i) names << QStringLiteral("f%1").arg(i);
        Setup setup(int32Fields(names));
        setup.setTargets(targets);
        if (orphan)
            UaGuid::generate().copyOut(
                &setup.reader->targetVariables()->TargetVariables[targets.size() - 1].DataSetFieldId);
        const QByteArray before = setup.blob();
        QVERIFY(!before.isEmpty());
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QCOMPARE(widget.fieldCount(), 12);
        for (int i = 0; i < 12; ++i)
        {
            QTreeWidgetItem* row = widget.fieldItem(i);
            QCOMPARE(row->text(QzenSubDatasetWidget::ColNumber), QString::number(i));
            QCOMPARE(row->text(QzenSubDatasetWidget::ColName), names.at(i));
            // A row shows a target when its index is in the list, except for the last one in the
            // stray case, whose entry no longer names that field.
            const bool shown = targets.contains(i) && !(orphan && i == targets.last());
            QCOMPARE(row->text(QzenSubDatasetWidget::ColNodeId),
                     shown ? QStringLiteral("ns=1;s=T.") + names.at(i) : QString());
        }
        if (removed >= 0) widget.sltRemoveItem(widget.fieldItem(removed));
        // Without an edit the stored list has to be left alone. Writing it anew from the rows
        // would put it into field order and lose the stray entry, and both would change the file.
        widget.apply(setup.reader);
        if (removed < 0)
        {
            QCOMPARE(setup.blob().toHex(), before.toHex());
            return;
        }
        const OpcUa_TargetVariablesDataType* written = setup.reader->targetVariables();
        QVERIFY(written);
        QStringList nodes;
        for (OpcUa_Int32 k = 0; k < written->NoOfTargetVariables; ++k)
            nodes << Qzen::toQString(UaNodeId(written->TargetVariables[k].TargetNodeId).xmlText());
        QStringList expected;
        // After a real edit the list is written from the rows and is then in field order. For the
        // reversed list without row 3 this gives f0, f1, f2, f4 and so on up to f11.
        for (int i = 0; i < 12; ++i)
            if (i != removed && targets.contains(i)) expected << QStringLiteral("ns=1;s=T.") + names.at(i);
        QCOMPARE(nodes, expected);
    }

    // An apply after another row's target was removed writes the untouched targets' node ids bit for
    // bit, also those whose text form needs care; Delete with a modifier, or without a current
    // row, removes nothing.
    void targetNodeIdsKeptByOtherEdit_data()
    {
        // The same kinds of node id as in the test for published variables, but here another row
        // is edited. The list is therefore written anew, and the untouched entry cannot be kept by
        // simply skipping the write.
        QTest::addColumn<UaNodeId>("node");
        QTest::newRow("numeric, largest") << UaNodeId(4294967295u, 65535);
        QTest::newRow("string with ;") << UaNodeId(UaString("a;b=c"), 1);
        QTest::newRow("string, blanks around") << UaNodeId(UaString(" T "), 2);
        QTest::newRow("string that reads as a number") << UaNodeId(UaString("i=5"), 1);
        QTest::newRow("string, line break") << UaNodeId(UaString("a\nb"), 1);
        QTest::newRow("empty string") << UaNodeId(UaString(""), 1);
        const OpcUa_Byte bytes[] = {1, 0, 255};
        QTest::newRow("opaque") << UaNodeId(UaByteString(3, bytes), 1);
        QTest::newRow("null") << UaNodeId();
    }
    void targetNodeIdsKeptByOtherEdit()
    {
        QFETCH(UaNodeId, node);
        Setup setup(int32Fields({"a", "b"}));
        setup.setTargets({0, 1});
        // The entry is changed in the reader before the widget loads it. The old node id is
        // cleared first, since it holds the string that the setup stored.
        OpcUa_FieldTargetDataType& first = setup.reader->targetVariables()->TargetVariables[0];
        OpcUa_NodeId_Clear(&first.TargetNodeId);
        node.copyOut(&first.TargetNodeId);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.show();
        QTreeWidget* tree = widget.treeWidget();
        // Selection and current row are both taken away, because a tree may have a current row
        // that is not selected. The Delete key then has nothing to work on.
        tree->clearSelection();
        tree->setCurrentItem(nullptr);
        QTest::keyClick(tree, Qt::Key_Delete);
        tree->setCurrentItem(widget.fieldItem(1));
        for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::ShiftModifier, Qt::AltModifier})
            QTest::keyClick(tree, Qt::Key_Delete, modifier);
        // Both rows still show a node id after the presses without a current row and with a
        // modifier. For the null node id this also means that its cell is not empty, which keeps
        // it apart from a row without a target.
        for (int row = 0; row < 2; ++row)
            QVERIFY(!widget.fieldItem(row)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        // On the subscribed side Delete takes the target away and leaves the row, because the
        // fields are given by the publisher. The cell becomes empty and the row stays in the
        // table.
        QTest::keyClick(tree, Qt::Key_Delete);
        QVERIFY(widget.fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        widget.apply(setup.reader);
        const OpcUa_TargetVariablesDataType* written = setup.reader->targetVariables();
        QVERIFY(written);
        QCOMPARE(written->NoOfTargetVariables, 1);
        // The node ids are compared as values, and the text form is used just for the failure
        // message.
        QVERIFY2(UaNodeId(written->TargetVariables[0].TargetNodeId) == node,
                 UaNodeId(written->TargetVariables[0].TargetNodeId).xmlText().utf8Text());
    }

    // "Remove" of the context menu opened by a right click on a row takes that row's target, not the
    // one of the row current before; over no row no menu opens.
    void contextMenuRemovesClickedRow()
    {
        Setup setup(int32Fields({"a", "b", "c"}));
        setup.setTargets({0, 1, 2});
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.resize(600, 400);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
        QTreeWidget* tree = widget.treeWidget();
        // Row 0 is current and row 2 is clicked, so the two can be told apart in the result.
        tree->setCurrentItem(widget.fieldItem(0));
        QStringList offered;
        bool menuShown = false;
        // Triggers "Remove" of the menu once it is open.
        auto chooseRemove = [&]() {
            // The menu runs an event loop of its own and blocks the call that opens it. The timer
            // is queued before and fires inside that loop, which is the place where the test can
            // look at the open menu.
            QTimer::singleShot(0, [&]() {
                QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                // If no menu opened, the timer fires later and finds no popup. It then leaves the
                // flag as it is, which is how the second half of the test sees that nothing was
                // shown.
                if (!menu) return;
                menuShown = true;
                // The texts are collected before an action is triggered, since the action could
                // change or close the menu.
                for (QAction* action : menu->actions()) offered << action->text();
                for (QAction* action : menu->actions())
                    if (action->text() == QLatin1String("Remove")) action->trigger();
                // Closing ends the menu's event loop. Without it the call that sent the event
                // might not return.
                menu->close();
            });
        };
        const QPoint point = tree->visualItemRect(widget.fieldItem(2)).center();
        QTest::mousePress(tree->viewport(), Qt::RightButton, Qt::NoModifier, point);
        QTest::mouseRelease(tree->viewport(), Qt::RightButton, Qt::NoModifier, point);
        // The timer has to be started before the event is sent, because sending the event does not
        // return until the menu is closed.
        chooseRemove();
        // The test sends the context menu event itself, after the press and release that a user's
        // click also brings. The position is given both in the viewport and on the screen, as the
        // row is found with the first and the menu is placed with the second.
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, tree->viewport()->mapToGlobal(point));
        QCoreApplication::sendEvent(tree->viewport(), &event);
        QVERIFY(menuShown);
        QCOMPARE(offered, QStringList{QStringLiteral("Remove")});
        QVERIFY(widget.fieldItem(2)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        QVERIFY(!widget.fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        QVERIFY(!widget.fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());

        menuShown = false;
        // Three rows do not fill the height of 400, so a point just above the lower edge lies
        // below the last row. The check that follows makes sure of it before the event is sent.
        const QPoint below(point.x(), tree->viewport()->height() - 2);
        QVERIFY(!tree->itemAt(below));
        chooseRemove();
        QContextMenuEvent outside(QContextMenuEvent::Mouse, below, tree->viewport()->mapToGlobal(below));
        QCoreApplication::sendEvent(tree->viewport(), &outside);
        // This runs the timer that no menu has used up. It must happen here, since its function
        // refers to local variables of this test.
        QCoreApplication::processEvents();
        QVERIFY(!menuShown);
        widget.apply(setup.reader);
        QCOMPARE(setup.reader->targetVariables()->NoOfTargetVariables, 2);
    }

    // A mirror's RolePermissions, which the widget does not show, survive an apply without edits and
    // a new ParentNodeName.
    void mirrorKeepsRolePermissions_data()
    {
        QTest::addColumn<QString>("parentName");
        QTest::newRow("unchanged") << "Line";
        QTest::newRow("renamed") << "Plant";
    }
    void mirrorKeepsRolePermissions()
    {
        QFETCH(QString, parentName);
        Setup setup(int32Fields({"a"}));
        setup.reader->setSubscribedDataSetMirror("Line");
        OpcUa_SubscribedDataSetMirrorDataType* mirror = setup.reader->subscribedDataSetMirror();
        QVERIFY(mirror);
        // The array is freed by the stack when the mirror structure is cleared, so it has to come
        // from the stack's own allocator and not from new. It is initialized before the count says
        // that there is an element.
        mirror->RolePermissions = static_cast<OpcUa_RolePermissionType*>(OpcUa_Memory_Alloc(sizeof(OpcUa_RolePermissionType)));
        OpcUa_RolePermissionType_Initialize(mirror->RolePermissions);
        mirror->NoOfRolePermissions = 1;
        UaNodeId(15680, 0).copyOut(&mirror->RolePermissions[0].RoleId);
        mirror->RolePermissions[0].Permissions = static_cast<OpcUa_PermissionType>(0x1234);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QVERIFY(widget.isMirror());
        // For the row "unchanged" the same text is set again, so nothing differs. For "Plant" the
        // mirror has to be written, and this is where permissions that the widget does not know
        // could get lost.
        widget.parentNodeNameEdit()->setText(parentName);
        widget.apply(setup.reader);
        const std::unique_ptr<PubSubConfiguration> saved = setup.reloaded();
        QVERIFY(saved);
        const OpcUa_SubscribedDataSetMirrorDataType* written =
            saved->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0)->subscribedDataSetMirror();
        QVERIFY(written);
        // The new name and the old permissions are checked together in the reloaded file, so
        // neither of them may replace the whole structure.
        QCOMPARE(Qzen::toQString(written->ParentNodeName), parentName);
        QCOMPARE(written->NoOfRolePermissions, 1);
        QCOMPARE(UaNodeId(written->RolePermissions[0].RoleId), UaNodeId(15680, 0));
        QCOMPARE(int(written->RolePermissions[0].Permissions), 0x1234);
    }

    // Target variables or mirror, as the saved configuration holds them after apply.
    void subscribedKinds_data()
    {
        // The edit column is a list of steps separated by commas, carried out in order. A
        // non-empty parent name says that a mirror is expected at the end, and an empty one that
        // target variables are expected.
        QTest::addColumn<bool>("startMirror");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QStringList>("targets");
        QTest::newRow("unchanged targets") << false << "" << "" << QStringList{"ns=1;s=T.a", "ns=1;s=T.b"};
        QTest::newRow("remove a target") << false << "remove" << "" << QStringList{"ns=1;s=T.b"};
        QTest::newRow("edit a node id") << false << "nodeid" << "" << QStringList{"ns=1;s=New", "ns=1;s=T.b"};
        // No name is typed here, and the mirror still gets one: "Mirror" is the name expected when
        // the user gives none.
        QTest::newRow("to mirror") << false << "mirror" << "Mirror" << QStringList{};
        QTest::newRow("to named mirror") << false << "mirror:Plant" << "Plant" << QStringList{};
        QTest::newRow("mirror kept") << true << "" << "Line" << QStringList{};
        // A reader that was a mirror has no targets to go back to. The result is an empty list of
        // targets, which is not the same as having no target variables structure at all.
        QTest::newRow("mirror to targets") << true << "targets" << "" << QStringList{};
        QTest::newRow("there and back") << false << "mirror,targets" << "" << QStringList{"ns=1;s=T.a", "ns=1;s=T.b"};
        // The table's edits outlive a look at the other kind.
        QTest::newRow("node id edited, there and back")
            << false << "nodeid,mirror,targets" << "" << QStringList{"ns=1;s=New", "ns=1;s=T.b"};
        QTest::newRow("target removed, there and back") << false << "remove,mirror,targets" << "" << QStringList{"ns=1;s=T.b"};
    }
    void subscribedKinds()
    {
        QFETCH(bool, startMirror);
        QFETCH(QString, edit);
        QFETCH(QString, parentName);
        QFETCH(QStringList, targets);
        Setup setup(int32Fields({"a", "b", "c"}));
        if (startMirror) setup.reader->setSubscribedDataSetMirror("Line");
        else setup.setTargets({0, 1});
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QCOMPARE(widget.isMirror(), startMirror);
        // The table is usable for target variables only. For a mirror it still lists the three
        // fields, but it is disabled.
        QCOMPARE(widget.treeWidget()->isEnabled(), !startMirror);
        QCOMPARE(widget.fieldCount(), 3);
        if (!startMirror)
        {
            // The field without target is listed without node id.
            QVERIFY(widget.fieldItem(2)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
            QVERIFY(!widget.fieldItem(2)->data(QzenSubDatasetWidget::ColOverride, RoleOverrideEditable).toBool());
        }
        // An empty text gives no step at all because empty parts are skipped, so the rows without
        // an edit go straight to the apply.
        for (const QString& step : edit.split(QLatin1Char(','), Qt::SkipEmptyParts))
        {
            if (step == QLatin1String("remove")) widget.sltRemoveItem(widget.fieldItem(0));
            if (step == QLatin1String("nodeid")) widget.fieldItem(0)->setText(QzenSubDatasetWidget::ColNodeId, "ns=1;s=New");
            if (step.startsWith(QLatin1String("mirror")))
            {
                // Index 0 of the box is the target variables and index 1 the mirror. The column
                // with the node ids is hidden for a mirror, yet the texts in it are kept for the
                // way back.
                widget.typeComboBox()->setCurrentIndex(1);
                QVERIFY(!widget.treeWidget()->isEnabled());
                QVERIFY(widget.treeWidget()->isColumnHidden(QzenSubDatasetWidget::ColNodeId));
                // The part after the colon is the parent name, so "mirror:Plant" types "Plant".
                // Without a colon the name field is left as the switch filled it.
                if (step.contains(QLatin1Char(':'))) widget.parentNodeNameEdit()->setText(step.section(QLatin1Char(':'), 1));
            }
            if (step == QLatin1String("targets")) widget.typeComboBox()->setCurrentIndex(0);
        }
        widget.apply(setup.reader);
        const std::unique_ptr<PubSubConfiguration> saved = setup.reloaded();
        QVERIFY(saved);
        DataSetReader* reader = saved->connectionAt(0)->readerGroupAt(0)->dataSetReaderAt(0);
        if (!parentName.isEmpty())
        {
            QVERIFY(!reader->targetVariables());
            QVERIFY(reader->subscribedDataSetMirror());
            QCOMPARE(Qzen::toQString(reader->subscribedDataSetMirror()->ParentNodeName), parentName);
            return;
        }
        // A reader holds one kind at a time. After the apply the other one has to be gone, which
        // is checked in both directions.
        QVERIFY(!reader->subscribedDataSetMirror());
        const OpcUa_TargetVariablesDataType* written = reader->targetVariables();
        QVERIFY(written);
        QStringList nodes;
        for (OpcUa_Int32 k = 0; k < written->NoOfTargetVariables; ++k)
        {
            nodes << Qzen::toQString(UaNodeId(written->TargetVariables[k].TargetNodeId).xmlText());
            QCOMPARE(written->TargetVariables[k].AttributeId, 13u);
        }
        QCOMPARE(nodes, targets);
        // Each entry names the field it targets.
        const OpcUa_DataSetMetaDataType* meta = reader->dataSetMetaData();
        for (OpcUa_Int32 k = 0; k < written->NoOfTargetVariables; ++k)
        {
            // The field is found from the node id: ns=1;s=T.b gives "b" as the part after the dot,
            // and the edited ns=1;s=New belongs to "a", the row it was typed into.
            const QString field = nodes.at(k) == QLatin1String("ns=1;s=New") ? QStringLiteral("a")
                                                                             : nodes.at(k).section(QLatin1Char('.'), 1);
            // The field is looked up by name, and then its id is compared with the one in the
            // entry. An entry with the right node id but the id of another field would send the
            // values to the wrong variable.
            bool found = false;
            for (OpcUa_Int32 i = 0; i < meta->NoOfFields; ++i)
                if (Qzen::toQString(meta->Fields[i].Name) == field)
                    found = UaGuid(meta->Fields[i].DataSetFieldId) == written->TargetVariables[k].DataSetFieldId;
            QVERIFY2(found, qPrintable(field));
        }
    }

    // The details dialogs show the group's and the writer's (reader's) own pages; OK applies both.
    void detailsDialogs()
    {
        Setup setup(int32Fields({"a"}));
        ScriptedQuestions questions;
        // Renames in the two pages of the dialog, then presses its OK button.
        const auto renameInTabs = [](QStringList* tabs, const QStringList& names) {
            // Returns a callback for the dialog. It takes the names by value, since it runs later,
            // and writes the tab titles through the pointer, so the caller's list has to live
            // until the slot has returned.
            return [tabs, names](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                for (int i = 0; i < tabWidget->count(); ++i)
                {
                    *tabs << tabWidget->tabText(i);
                    tabWidget->widget(i)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(names.at(i));
                }
                // The real button is clicked, because the pages are applied by the dialog's
                // handling of OK. Returning Accepted alone would not write the names.
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                return int(QDialog::Accepted);
            };
        };
        {
            QzenPubDatasetWidget widget;
            // The details button is switched on before the load, in the order that the other tests
            // of the dialog use too.
            widget.showDetailsButton();
            widget.load(setup.writer, setup.record.get(), &setup.owner.app);
            QSignalSpy modified(&widget, &QzenPubDatasetWidget::modified);
            QStringList tabs;
            // The names are given in the order of the tabs. The writer dialog has the group first,
            // while the reader dialog has the reader first and its group second.
            questions.answerDialog(renameInTabs(&tabs, {"Group 2", "Writer 2"}), QStringLiteral("DataSet Writer Settings"));
            widget.sltShowDetails(false);
            QCOMPARE(tabs, (QStringList{"Writer Group", "DataSet Writer"}));
            // Two pages were applied, but one signal is expected: it stands for the dialog as a
            // whole.
            QCOMPARE(modified.count(), 1);
            QCOMPARE(Qzen::toQString(setup.group->name()), QStringLiteral("Group 2"));
            QCOMPARE(Qzen::toQString(setup.writer->name()), QStringLiteral("Writer 2"));
        }
        {
            QzenSubDatasetWidget widget;
            widget.showDetailsButton();
            widget.load(setup.reader, setup.record.get(), &setup.owner.app);
            QSignalSpy modified(&widget, &QzenSubDatasetWidget::modified);
            QStringList tabs;
            questions.answerDialog(renameInTabs(&tabs, {"Reader 2", "Readers 2"}), QStringLiteral("DataSet Reader Settings"));
            widget.sltShowDetails();
            QCOMPARE(tabs, (QStringList{"DataSet Reader", "Reader Group"}));
            QCOMPARE(modified.count(), 1);
            QCOMPARE(Qzen::toQString(setup.reader->name()), QStringLiteral("Reader 2"));
            QCOMPARE(Qzen::toQString(setup.readers->name()), QStringLiteral("Readers 2"));
        }
        QCOMPARE(questions.pending(), 0);
    }

    // OK in a details dialog without edits writes nothing and reports nothing applied (no "*"); a
    // name the group page refuses keeps the dialog open, and the DataSet page after it is not applied.
    void detailsDialogsApplyOnlyEdits()
    {
        Setup setup(int32Fields({"a"}));
        const auto blob = [&setup]() {
            UaByteString bytes;
            setup.record->saveConfiguration(bytes);
            return QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length());
        };
        const QByteArray before = blob();
        QVERIFY(!before.isEmpty());
        ScriptedQuestions questions;
        // The result is read from the dialog after the click. If a page refuses, the dialog stays
        // open with the result Rejected, and this is then reported and not an acceptance.
        const auto pressOk = [](QDialog* dialog) {
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            return dialog->result();
        };
        {
            QzenPubDatasetWidget widget;
            widget.showDetailsButton();
            widget.load(setup.writer, setup.record.get(), &setup.owner.app);
            // The group is set explicitly, so that the list of the widget has a selection. The spy
            // for a group change can then tell a real change from a first choice.
            widget.setWriterGroup(setup.group);
            QSignalSpy modified(&widget, &QzenPubDatasetWidget::modified);
            QSignalSpy moved(&widget, &QzenPubDatasetWidget::writerGroupChanged);
            questions.answerDialog(pressOk, QStringLiteral("DataSet Writer Settings"));
            widget.sltShowDetails(false);
            QCOMPARE(modified.count(), 0);
            QCOMPARE(moved.count(), 0);
        }
        {
            QzenSubDatasetWidget widget;
            widget.showDetailsButton();
            widget.load(setup.reader, setup.record.get(), &setup.owner.app);
            QSignalSpy modified(&widget, &QzenSubDatasetWidget::modified);
            questions.answerDialog(pressOk, QStringLiteral("DataSet Reader Settings"));
            widget.sltShowDetails();
            QCOMPARE(modified.count(), 0);
        }
        QCOMPARE(questions.pending(), 0);
        // The signals alone would not show a silent write, so the saved bytes are compared as
        // well.
        QCOMPARE(blob(), before);

        // A second reader group is added so that its name "Other" is taken. Typing it into the
        // group page leads to a refusal.
        setup.connection->addReaderGroup("Other", true, 1400);
        QzenSubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QSignalSpy modified(&widget, &QzenSubDatasetWidget::modified);
        int closedAs = -1;
        questions.answerDialog(
            [&closedAs](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                // Both pages get an edit, the reader a valid one and the group a refused one. The
                // group page is applied first although it is the second tab, so its refusal has to
                // keep the reader's new name from being written.
                tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Reader 3"));
                tabWidget->widget(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Other"));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                // The result is taken after the click and before the callback ends. Rejected here
                // means that OK did not close the dialog.
                closedAs = dialog->result();
                return int(QDialog::Rejected);
            },
            QStringLiteral("DataSet Reader Settings"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate Reader Group Name"));
        widget.sltShowDetails();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(closedAs, int(QDialog::Rejected));
        QCOMPARE(modified.count(), 0);
        QCOMPARE(Qzen::toQString(setup.reader->name()), QStringLiteral("Reader"));
        QCOMPARE(Qzen::toQString(setup.readers->name()), QStringLiteral("Readers"));

        // A group added in the writer dialog goes again when the dialog is cancelled: no change.
        QzenPubDatasetWidget pubWidget;
        pubWidget.showDetailsButton();
        pubWidget.load(setup.writer, setup.record.get(), &setup.owner.app);
        pubWidget.setWriterGroup(setup.group);
        QSignalSpy pubModified(&pubWidget, &QzenPubDatasetWidget::modified);
        questions.answerDialog(
            [](QDialog* dialog) {
                // The button has no fixed role in a button box, so it is found by its text among
                // all push buttons of the dialog.
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    if (button->text() == QLatin1String("Add new Group")) button->click();
                return int(QDialog::Rejected);
            },
            QStringLiteral("DataSet Writer Settings"));
        pubWidget.sltShowDetails(false);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(setup.connection->writerGroupCount(), 1);
        // The count alone would also fit if the wrong group had been removed, so the remaining one
        // is compared with the original.
        QCOMPARE(setup.connection->writerGroupAt(0), setup.group);
        QCOMPARE(pubModified.count(), 0);
        // "Add new Writer Group ..." opens the dialog with the group added: Cancel takes it back too,
        // OK keeps it.
        for (int answer : {int(QDialog::Rejected), int(QDialog::Accepted)})
        {
            // Cancel comes first and has to lead back to one group, so that the OK after it starts
            // from the same state and ends with two.
            questions.answerDialog([answer](QDialog*) { return answer; }, QStringLiteral("DataSet Writer Settings"));
            pubWidget.sltShowDetails(true);
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(setup.connection->writerGroupCount(), answer == QDialog::Accepted ? 2 : 1);
            // The spy goes on counting from the cancelled dialog before, so 0 covers both
            // cancelled cases and 1 is the accepted one alone.
            QCOMPARE(pubModified.count(), answer == QDialog::Accepted ? 1 : 0);
        }
    }

    // Keys in the writer details dialog: Return runs the focused button (Tab reaches it), Return in
    // a field or the list accepts, Escape cancels. A group added by a key goes again on Cancel.
    void detailsDialogKeys_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        // The number of groups while the dialog is still open tells whether the key ran "Add new
        // Group". The two rows with 2 are closed afterwards by Escape, which is why their result
        // is Rejected.
        QTest::addColumn<int>("groupsWhileOpen");
        QTest::newRow("Return on Add new Group") << "Add new Group" << int(Qt::Key_Return) << int(QDialog::Rejected) << 2;
        QTest::newRow("Space on Add new Group") << "Add new Group" << int(Qt::Key_Space) << int(QDialog::Rejected) << 2;
        QTest::newRow("Return on Cancel") << "Cancel" << int(Qt::Key_Return) << int(QDialog::Rejected) << 1;
        QTest::newRow("Return on OK") << "OK" << int(Qt::Key_Return) << int(QDialog::Accepted) << 1;
        QTest::newRow("Return in the list") << "list" << int(Qt::Key_Return) << int(QDialog::Accepted) << 1;
        QTest::newRow("Return in the group name") << "name" << int(Qt::Key_Return) << int(QDialog::Accepted) << 1;
        QTest::newRow("Escape in the group name") << "name" << int(Qt::Key_Escape) << int(QDialog::Rejected) << 1;
    }

    void detailsDialogKeys()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, result);
        QFETCH(int, groupsWhileOpen);
        Setup setup(int32Fields({"a"}));
        QzenPubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.setWriterGroup(setup.group);
        ScriptedQuestions questions;
        // The start values cannot come from a successful run. If the callback gives up early, for
        // example because the window does not become active, they remain and the comparisons at
        // the end fail.
        int closedAs = -1;
        int groupsSeen = -1;
        bool stillOpen = false;
        questions.answerDialog(
            [&](QDialog* dialog) {
                dialog->show();
                dialog->activateWindow();
                if (!QTest::qWaitForWindowActive(dialog)) return int(QDialog::Rejected);
                auto* box = dialog->findChild<QDialogButtonBox*>();
                QWidget* target = nullptr;
                if (focus == QLatin1String("OK")) target = box->button(QDialogButtonBox::Ok);
                if (focus == QLatin1String("Cancel")) target = box->button(QDialogButtonBox::Cancel);
                if (focus == QLatin1String("list"))
                    target = dialog->findChild<QComboBox*>(QStringLiteral("availableGroups_comboBox"));
                if (focus == QLatin1String("name"))
                    target = dialog->findChild<QTabWidget*>()->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
                // Finds "Add new Group" by its text. For the other rows the target has already
                // been set by role or by object name.
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    if (button->text() == focus) target = button;
                if (!target) return int(QDialog::Rejected);
                if (qobject_cast<QAbstractButton*>(target))
                {
                    // Tab from the first field to the button.
                    dialog->findChild<QComboBox*>(QStringLiteral("availableGroups_comboBox"))->setFocus();
                    // The dialog has many fields on its pages, so up to 60 steps are allowed on
                    // the way from the list to the button.
                    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i)
                        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                }
                else
                {
                    target->setFocus();
                }
                if (QApplication::focusWidget() != target) return int(QDialog::Rejected);
                QTest::keyClick(target, Qt::Key(key));
                // The groups are counted right after the key and before the dialog is closed,
                // because a group added in it is taken back on Cancel.
                groupsSeen = setup.connection->writerGroupCount();
                stillOpen = dialog->isVisible();
                // Still being open is expected for the add button alone. Escape then ends the
                // dialog, and -2 would show that even this did not close it.
                if (stillOpen) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
                closedAs = dialog->isVisible() ? -2 : dialog->result();
                return closedAs;
            },
            QStringLiteral("DataSet Writer Settings"));
        widget.sltShowDetails(false);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(groupsSeen, groupsWhileOpen);
        QCOMPARE(stillOpen, groupsWhileOpen == 2);
        QCOMPARE(closedAs, result);
        // In the end there is one group in all rows: either none was added, or the added one was
        // taken back. The writer has to be in its original group as well.
        QCOMPARE(setup.connection->writerGroupCount(), 1);
        QCOMPARE(setup.writer->writerGroup(), setup.group);
    }

    // "Add new Group" twice in one dialog: two groups of their own names and ids; Cancel takes both
    // back, OK keeps both and the list of the widget selects the second.
    void detailsAddGroupTwice()
    {
        Setup setup(int32Fields({"a"}));
        QzenPubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.setWriterGroup(setup.group);
        ScriptedQuestions questions;
        for (int answer : {int(QDialog::Rejected), int(QDialog::Accepted)})
        {
            QStringList names;
            QList<int> ids;
            questions.answerDialog(
                [&](QDialog* dialog) {
                    // The same button is clicked twice without anything between the clicks. The
                    // second group must see the first one when it picks its name and id, although
                    // the dialog has not been confirmed yet.
                    for (QPushButton* button : dialog->findChildren<QPushButton*>())
                        if (button->text() == QLatin1String("Add new Group"))
                        {
                            button->click();
                            button->click();
                        }
                    // Names and ids are read while the dialog is open, so that they can be checked
                    // for the cancelled dialog too, whose groups are gone afterwards.
                    for (OpcUa_Int32 i = 0; i < setup.connection->writerGroupCount(); ++i)
                    {
                        names << Qzen::toQString(setup.connection->writerGroupAt(i)->name());
                        ids << setup.connection->writerGroupAt(i)->writerGroupId();
                    }
                    // Both ways use the dialog's own handling, since taking back or keeping the
                    // groups is tied to how the dialog is closed.
                    if (answer == QDialog::Accepted)
                        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                    else
                        dialog->reject();
                    return dialog->result();
                },
                QStringLiteral("DataSet Writer Settings"));
            widget.sltShowDetails(false);
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(names.size(), 3);
            // A set drops equal entries, so three names and three ids in the sets mean that none
            // occurs twice.
            QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 3);
            QCOMPARE(QSet<int>(ids.begin(), ids.end()).size(), 3);
            QCOMPARE(setup.connection->writerGroupCount(), answer == QDialog::Accepted ? 3 : 1);
        }
        // Index 0 is the original group, 1 the first added and 2 the second. The list has to
        // follow the last group added and not go back to the writer's own.
        QCOMPARE(widget.currentWriterGroup(), setup.connection->writerGroupAt(2));
    }

    // Float and Double override values show the shortest text that reads back to the same bits,
    // at load and after the dialog's OK.
    void overrideNumbersShown_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<UaVariant>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<UaVariant>("written");
        QTest::addColumn<QString>("shown");
        UaVariant f1; f1.assignFloat(0.1f);
        UaVariant f2; f2.assignFloat(16777216.0f);
        UaVariant d1; d1.assignDouble(0.1);
        UaVariant d2; d2.assignDouble(0.30000000000000004);
        // The stored value differs from the typed one, so the second half is a real change: from
        // 16777216 to 0.1 for the Float, and from 0.1 to 0.30000000000000004 for the Double. Shown
        // with fewer digits, the latter would read 0.3.
        QTest::newRow("Float") << int(OpcUaType_Float) << f2 << "0.1" << f1 << "0.1";
        QTest::newRow("Double") << int(OpcUaType_Double) << d1 << "0.30000000000000004" << d2 << "0.30000000000000004";
    }
    void overrideNumbersShown()
    {
        QFETCH(int, type);
        QFETCH(UaVariant, stored);
        QFETCH(QString, typed);
        QFETCH(UaVariant, written);
        QFETCH(QString, shown);
        Setup setup({{"Value", type}});
        // The value to be written later is stored first, to check what the cell shows after a
        // plain load. Then the other value is stored and replaced through the dialog, and the cell
        // has to show the same text.
        setup.setTargets({0}, 2, written);
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QCOMPARE(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColOverride), shown);
        setup.setTargets({0}, 2, stored);
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QCOMPARE(okOnValueCell<QzenDialogWidgetOverrideValue>(
                     widget.treeWidget(), QzenSubDatasetWidget::ColOverride,
                     [&typed](QzenDialogWidgetOverrideValue* dialog) {
                         static_cast<QLineEdit*>(dialog->valueWidget()->editor())->setText(typed);
                     }),
                 1);
        QCOMPARE(widget.fieldItem(0)->text(QzenSubDatasetWidget::ColOverride), shown);
        widget.apply(setup.reader);
        const OpcUa_TargetVariablesDataType* targets = setup.reader->targetVariables();
        QVERIFY(targets && targets->NoOfTargetVariables == 1);
        const UaVariant value(targets->TargetVariables[0].OverrideValue);
        QCOMPARE(int(value.builtInTypeId()), type);
        QVERIFY2(value == written, value.displayText().utf8Text());
    }

    // Past 9, 99 and 999 fields: each row shows its own field's target, rows keep field order, a
    // look writes nothing, and a removal writes the rest in table order with their field ids.
    void manyTargetFields()
    {
        QStringList names;
        // 1005 fields give row numbers of one to four digits, so an order by text or a number
        // field of fixed width would put rows in the wrong place.
        for (int i = 0; i < 1005; ++i) names << QStringLiteral("f%1").arg(i);
        Setup setup(int32Fields(names));
        const QList<int> targeted{1001, 100, 9, 11, 99, 10};
        setup.setTargets(targeted);
        const QByteArray before = setup.blob();
        QzenSubDatasetWidget widget;
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QCOMPARE(widget.fieldCount(), 1005);
        // Only rows at the changes of digit count are looked at, plus the first, the last and the
        // targeted ones. 101, 999 and 1000 have no target and must show none.
        for (int row : {0, 9, 10, 11, 99, 100, 101, 999, 1000, 1001, 1004})
        {
            QTreeWidgetItem* item = widget.fieldItem(row);
            QCOMPARE(item->text(QzenSubDatasetWidget::ColNumber), QString::number(row));
            QCOMPARE(item->text(QzenSubDatasetWidget::ColName), names.at(row));
            QCOMPARE(item->text(QzenSubDatasetWidget::ColNodeId),
                     targeted.contains(row) ? QStringLiteral("ns=1;s=T.f%1").arg(row) : QString());
        }
        widget.apply(setup.reader);
        QCOMPARE(setup.blob().toHex(), before.toHex());

        // The table is loaded again so that the removal starts from the stored list, which is not
        // in field order.
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        widget.sltRemoveItem(widget.fieldItem(99));
        widget.apply(setup.reader);
        const OpcUa_TargetVariablesDataType* written = setup.reader->targetVariables();
        QVERIFY(written);
        // The stored order was 1001, 100, 9, 11, 99, 10. Without 99 and written in table order
        // this becomes 9, 10, 11, 100, 1001.
        const QList<int> expected{9, 10, 11, 100, 1001};
        QCOMPARE(written->NoOfTargetVariables, expected.size());
        const OpcUa_DataSetMetaDataType* meta = setup.reader->dataSetMetaData();
        for (int k = 0; k < expected.size(); ++k)
        {
            QCOMPARE(Qzen::toQString(UaNodeId(written->TargetVariables[k].TargetNodeId).xmlText()),
                     QStringLiteral("ns=1;s=T.f%1").arg(expected.at(k)));
            // The node id alone would not show a target that was tied to a neighbouring field, so
            // the field id is compared with the one in the meta data.
            QVERIFY(UaGuid(written->TargetVariables[k].DataSetFieldId) == meta->Fields[expected.at(k)].DataSetFieldId);
        }
    }

    // Edits in the subscribed data set page, not applied yet, outlive the details dialog's OK: the
    // page still shows them and stays modified, and shows what the dialog wrote elsewhere.
    void subscribedEditsOutliveDetails_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("no edit") << "";
        QTest::newRow("target removed") << "remove";
        QTest::newRow("name typed") << "name";
        QTest::newRow("switch clicked") << "switch";
        QTest::newRow("mirror chosen") << "mirror";
        QTest::newRow("override handling") << "override";
    }
    void subscribedEditsOutliveDetails()
    {
        QFETCH(QString, edit);
        Setup setup(int32Fields({"a", "b"}));
        setup.setTargets({0, 1}, 0, UaVariant(OpcUa_Int32(4)));
        // The application record and the data set record are locals whose addresses the page is
        // given, so they are declared before it and outlive it.
        PubSubApp app(nullptr, setup.record.get());
        SubDataSet sub;
        sub.app = &app;
        sub.reader = setup.reader;
        QzenSubDataSetPage page;
        page.setApplicationInterface(&setup.owner.app);
        page.setDataSet(&sub);
        QzenSubDatasetWidget* widget = page.datasetWidget();
        // The name field and the switch are private to the widget's form and are reached by their
        // object names.
        auto* name = widget->findChild<QLineEdit*>(QStringLiteral("name_lineEdit"));
        auto* enabled = widget->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"));
        if (edit == QLatin1String("remove")) widget->sltRemoveItem(widget->fieldItem(1));
        if (edit == QLatin1String("name")) name->setText(QStringLiteral("Typed"));
        if (edit == QLatin1String("switch")) enabled->click();
        if (edit == QLatin1String("mirror")) widget->typeComboBox()->setCurrentIndex(1);
        if (edit == QLatin1String("override"))
        {
            // The override is changed through the delegate on row 1, with the dialog accepted but
            // nothing applied, so the new handling is an open edit like the others.
            const QModelIndex index = widget->treeWidget()->model()->index(1, QzenSubDatasetWidget::ColOverride);
            QStyleOptionViewItem option;
            auto* delegate = widget->treeWidget()->itemDelegateForColumn(QzenSubDatasetWidget::ColOverride);
            std::unique_ptr<QWidget> editor(delegate->createEditor(widget->treeWidget()->viewport(), option, index));
            auto* dialog = qobject_cast<QzenDialogWidgetOverrideValue*>(editor.get());
            QVERIFY(dialog);
            delegate->setEditorData(dialog, index);
            dialog->handlingComboBox()->setCurrentIndex(1);
            dialog->accept();
            delegate->setModelData(dialog, widget->treeWidget()->model(), index);
            QCOMPARE(widget->fieldItem(1)->text(QzenSubDatasetWidget::ColOverride), QStringLiteral("Last usable value"));
        }
        // Any edit makes the page modified, and loading alone does not. The same is asked again
        // after the dialog, where the answer must not have changed.
        QCOMPARE(page.isModified(), !edit.isEmpty());
        ScriptedQuestions questions;
        questions.answerDialog(
            [](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                // The dialog writes the names of the reader and its group at once, while the page
                // still holds its own open edits. One of them, the typed name, is about the very
                // same member.
                tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Reader 2"));
                tabWidget->widget(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Readers 2"));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                return dialog->result();
            },
            QStringLiteral("DataSet Reader Settings"));
        QSignalSpy applied(&page, &QzenPubSubAbstractPage::modified);
        widget->sltShowDetails();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(applied.count(), 1);
        QCOMPARE(Qzen::toQString(setup.readers->name()), QStringLiteral("Readers 2"));
        QCOMPARE(Qzen::toQString(setup.reader->name()), QStringLiteral("Reader 2"));
        QCOMPARE(page.isModified(), !edit.isEmpty());
        // The page's edit wins over what the dialog wrote: the field keeps "Typed", although the
        // reader is already called "Reader 2". Without an edit of the name the field shows the new
        // name.
        QCOMPARE(name->text(), edit == QLatin1String("name") ? QStringLiteral("Typed") : QStringLiteral("Reader 2"));
        // The reader starts enabled, so one click switches it off, and that state has to be kept
        // through the reload.
        QCOMPARE(enabled->isChecked(), edit != QLatin1String("switch"));
        QCOMPARE(widget->isMirror(), edit == QLatin1String("mirror"));
        // The mirror's rows keep their targets (hidden) for a switch back.
        const bool removed = edit == QLatin1String("remove");
        QCOMPARE(widget->fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId).isEmpty(), removed);
        QCOMPARE(widget->fieldItem(1)->data(QzenSubDatasetWidget::ColOverride, RoleOverrideEditable).toBool(), !removed);

        // The page's OK writes the edits that were kept. This is the proof that they were not just
        // on view but still known to the page as changes.
        page.sltOk();
        QVERIFY(!page.isModified());
        // The order of the writes decides here: the dialog wrote "Reader 2" first, and the page's
        // typed name replaces it.
        QCOMPARE(Qzen::toQString(setup.reader->name()), edit == QLatin1String("name") ? QStringLiteral("Typed") : QStringLiteral("Reader 2"));
        QCOMPARE(setup.reader->isEnabled(), edit != QLatin1String("switch"));
        if (edit == QLatin1String("mirror"))
        {
            QVERIFY(setup.reader->subscribedDataSetMirror());
            return;
        }
        const OpcUa_TargetVariablesDataType* targets = setup.reader->targetVariables();
        QVERIFY(targets);
        QCOMPARE(targets->NoOfTargetVariables, removed ? 1 : 2);
        // Entry 1 belongs to the field "b", whose handling was changed to 1. In the other rows it
        // must still be the 0 from the setup.
        if (!removed)
            QCOMPARE(int(targets->TargetVariables[1].OverrideValueHandling), edit == QLatin1String("override") ? 1 : 0);
    }

    // Edits in the published data set page, not applied yet, outlive the details dialog's OK: the
    // page still shows them and stays modified, shows what the dialog wrote where nothing was
    // edited, and its OK then writes them.
    void publishedEditsOutliveDetails_data()
    {
        QTest::addColumn<QString>("edit");
        // The dialog also clears Enabled, which the page did not edit.
        QTest::addColumn<bool>("dialogDisables");
        QTest::newRow("no edit") << "" << false;
        QTest::newRow("row removed") << "remove" << false;
        QTest::newRow("row added") << "add" << false;
        QTest::newRow("name typed") << "name" << false;
        QTest::newRow("switch clicked") << "switch" << false;
        QTest::newRow("field renamed") << "rename" << false;
        QTest::newRow("node id typed") << "nodeid" << false;
        QTest::newRow("substitute value") << "substitute" << false;
        QTest::newRow("added and removed") << "add remove" << false;
        QTest::newRow("row removed, dialog disables") << "remove" << true;
    }
    void publishedEditsOutliveDetails()
    {
        QFETCH(QString, edit);
        QFETCH(bool, dialogDisables);
        // The switch is off at the end for two different reasons: the page's own click, or the
        // dialog clearing Enabled. The page has to show the second although it did not make that
        // edit.
        const bool enabled = edit != QLatin1String("switch") && !dialogDisables;
        Setup setup(int32Fields({"a", "b"}));
        // The first field gets a substitute value and the second none, so the expected lines end
        // in "0" for "a" and in nothing for "b". This keeps a null apart from a stored zero.
        UaVariant(OpcUa_Int32(0)).copyOut(&setup.dataSet->publishedDataItems()->PublishedData[0].SubstituteValue);
        PubSubApp app(nullptr, setup.record.get());
        PubDataSet pub;
        pub.app = &app;
        pub.writer = setup.writer;
        QzenPubDataSetPage page;
        page.setApplicationInterface(&setup.owner.app);
        page.setDataSet(&pub);
        QzenPubDatasetWidget* widget = page.datasetWidget();
        // The tester watches the table's model during the whole test and reports inconsistent
        // signals about rows. The reloads that put open edits back are the risky part, as they
        // insert and remove rows.
        QAbstractItemModelTester tester(widget->treeWidget()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        auto* name = widget->findChild<QLineEdit*>(QStringLiteral("name_lineEdit"));
        ScriptedQuestions questions;
        if (edit.contains(QLatin1String("add")))
        {
            // The added row has no field id yet, so after a reload it cannot be found again by its
            // id. Its node id is changed as well, to have an edit inside a new row.
            answerAddDialog(questions, QStringLiteral("c"));
            widget->sltAddSourceVariable();
            widget->fieldItem(2)->setText(QzenPubDatasetWidget::ColNodeId, QStringLiteral("ns=1;s=c2"));
        }
        // Row 0 is removed after the add, so in the row with both edits the table is "b" and "c"
        // when the dialog opens.
        if (edit.contains(QLatin1String("remove"))) widget->sltRemoveItem(widget->fieldItem(0));
        if (edit == QLatin1String("name")) name->setText(QStringLiteral("Typed"));
        if (edit == QLatin1String("switch")) widget->enabledButton()->click();
        if (edit == QLatin1String("rename"))
            widget->fieldItem(1)->setText(QzenPubDatasetWidget::ColName, QStringLiteral("renamed"));
        if (edit == QLatin1String("nodeid"))
            widget->fieldItem(1)->setText(QzenPubDatasetWidget::ColNodeId, QStringLiteral("ns=1;s=x"));
        if (edit == QLatin1String("substitute"))
            QCOMPARE(okOnValueCell<QzenDialogWidgetSubstituteValue>(
                         widget->treeWidget(), QzenPubDatasetWidget::ColSubstitute,
                         [](QzenDialogWidgetSubstituteValue* dialog) {
                             enter(dialog->valueWidget()->editor(), {QStringLiteral("=7")});
                         }),
                     1);
        QCOMPARE(page.isModified(), !edit.isEmpty());
        // Joins the visible cells of each row into one text, so a single comparison covers the
        // number, order and content of the rows.
        const auto shown = [widget] {
            QStringList rows;
            for (int i = 0; i < widget->fieldCount(); ++i)
            {
                QStringList cells;
                for (int column = 0; column <= QzenPubDatasetWidget::ColSubstitute; ++column)
                    cells << widget->fieldItem(i)->text(column);
                rows << cells.join(QLatin1Char('|'));
            }
            return rows;
        };
        const QStringList before = shown();
        // Twice: the edits kept over the first reload are kept over the next.
        QSignalSpy applied(&page, &QzenPubSubAbstractPage::modified);
        // The number of the round is part of the names the dialog types, so that the second round
        // writes something new and is not a dialog without edits.
        for (const QString& round : {QStringLiteral("2"), QStringLiteral("3")})
        {
            questions.answerDialog(
                [round, dialogDisables](QDialog* dialog) {
                    auto* tabWidget = dialog->findChild<QTabWidget*>();
                    tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText("Group " + round);
                    tabWidget->widget(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText("Writer " + round);
                    if (dialogDisables)
                        tabWidget->widget(1)->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"))->setChecked(false);
                    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                    return dialog->result();
                },
                QStringLiteral("DataSet Writer Settings"));
            widget->sltShowDetails(false);
            QCOMPARE(questions.pending(), 0);
            QCOMPARE(Qzen::toQString(setup.group->name()), "Group " + round);
            QCOMPARE(Qzen::toQString(setup.writer->name()), "Writer " + round);
            QCOMPARE(page.isModified(), !edit.isEmpty());
            // The name field follows the dialog in each round unless it has an open edit. The
            // writer itself has the dialog's name already, as the line before checks.
            QCOMPARE(name->text(), edit == QLatin1String("name") ? QStringLiteral("Typed") : "Writer " + round);
            QCOMPARE(setup.writer->isEnabled(), !dialogDisables);
            QCOMPARE(widget->enabledButton()->isChecked(), enabled);
            QCOMPARE(widget->currentWriterGroup(), setup.group);
            // The list shows more than the name of the group. The first two words are cut out,
            // since "Group 2" itself contains a blank.
            QCOMPARE(widget->groupComboBox()->currentText().section(QLatin1Char(' '), 0, 1), "Group " + round);
            // The rows are the same as before the dialog, edited or not, because the dialog
            // changed nothing that is shown in the table.
            QCOMPARE(shown(), before);
        }
        // One announcement is expected for each round, and none for putting the open edits back.
        QCOMPARE(applied.count(), 2);

        page.sltOk();
        QVERIFY(!page.isModified());
        QCOMPARE(Qzen::toQString(setup.writer->name()), edit == QLatin1String("name") ? QStringLiteral("Typed") : QStringLiteral("Writer 3"));
        QCOMPARE(setup.writer->isEnabled(), enabled);
        const OpcUa_DataSetMetaDataType* meta = setup.dataSet->dataSetMetaData();
        const OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QStringList stored;
        // Reads the stored fields in the same form as the expected lines: name, published variable
        // and substitute value. Both lists have the same index, so a row removed from just one of
        // them would give pairs that do not belong together.
        for (OpcUa_Int32 i = 0; i < meta->NoOfFields; ++i)
            stored << Qzen::toQString(meta->Fields[i].Name) + QLatin1Char('|')
                          + Qzen::toQString(UaNodeId(items->PublishedData[i].PublishedVariable).xmlText()) + QLatin1Char('|')
                          + Qzen::toQString(UaVariant(items->PublishedData[i].SubstituteValue).displayText());
        // The expected lines are built from the untouched state, changed by the edit of the row.
        // The order matters: "c" is appended before "a" is removed, so "add remove" leaves "b" and
        // "c".
        QStringList expected{QStringLiteral("a|ns=1;s=a|0"), QStringLiteral("b|ns=1;s=b|")};
        if (edit.contains(QLatin1String("add"))) expected << QStringLiteral("c|ns=1;s=c2|");
        if (edit.contains(QLatin1String("remove"))) expected.removeFirst();
        if (edit == QLatin1String("rename")) expected[1] = QStringLiteral("renamed|ns=1;s=b|");
        if (edit == QLatin1String("nodeid")) expected[1] = QStringLiteral("b|ns=1;s=x|");
        if (edit == QLatin1String("substitute")) expected[0] = QStringLiteral("a|ns=1;s=a|7");
        QCOMPARE(stored, expected);
    }

    // Another writer group chosen on the published data set page, not applied yet, outlives a
    // details dialog that wrote into a group and was then cancelled; Cancel on the page takes it back.
    void publishedGroupChoiceOutlivesDetails()
    {
        Setup setup(int32Fields({"a"}));
        WriterGroup* other = setup.connection->addWriterGroup("Other", true, 2, 100.0, 1000.0, -1, -1,
                                                              HeaderLayoutDynamic, 1400);
        QVERIFY(other);
        PubSubApp app(nullptr, setup.record.get());
        PubDataSet pub;
        pub.app = &app;
        pub.writer = setup.writer;
        QzenPubDataSetPage page;
        page.setApplicationInterface(&setup.owner.app);
        page.setDataSet(&pub);
        QzenPubDatasetWidget* widget = page.datasetWidget();
        QComboBox* groups = widget->groupComboBox();
        // The items of the list carry the group pointers as data. Selecting by pointer does not
        // depend on the text, which changes when the group is renamed.
        groups->setCurrentIndex(groups->findData(QVariant::fromValue(other)));
        QVERIFY(page.isModified());
        ScriptedQuestions questions;
        questions.answerDialog(
            [&setup](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                // The group page shows the chosen group "Other", so this rename is an open edit of
                // it. Choosing the writer's own group in the list then makes the dialog ask about
                // the edit.
                tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Other 2"));
                auto* list = dialog->findChild<QComboBox*>(QStringLiteral("availableGroups_comboBox"));
                list->setCurrentIndex(list->findData(QVariant::fromValue(setup.group)));
                return int(QDialog::Rejected);
            },
            QStringLiteral("DataSet Writer Settings"));
        // Apply answers the question raised by the change in the list. The rename is written at
        // that moment, before the dialog is cancelled, and this is the write that has to be
        // announced.
        questions.answerMessage(QMessageBox::Apply, QStringLiteral("Changes not applied"));
        QSignalSpy applied(&page, &QzenPubSubAbstractPage::modified);
        widget->sltShowDetails(false);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(applied.count(), 1);
        QCOMPARE(Qzen::toQString(other->name()), QStringLiteral("Other 2"));
        QVERIFY(page.isModified());
        // The dialog's list stood on the writer's own group when it was cancelled. This choice
        // must not carry over: the page keeps the group that was chosen there before.
        QCOMPARE(widget->currentWriterGroup(), other);
        // The list has to show the new name of the group, followed by its separator, so the text
        // was refreshed and not only the selection kept.
        QVERIFY(groups->currentText().startsWith(QLatin1String("Other 2 |")));
        page.sltCancel();
        QVERIFY(!page.isModified());
        // The cancel goes back to the writer's own group. The writer itself was never moved,
        // because a choice on the page takes effect with its OK.
        QCOMPARE(widget->currentWriterGroup(), setup.group);
        QCOMPARE(setup.writer->writerGroup(), setup.group);
    }

    // A removed target on the subscribed data set page outlives a details dialog that wrote only in
    // part (its DataSet Reader page refused a duplicate name, then the dialog was cancelled) or that
    // cleared Enabled, which the page did not edit: the page shows what the dialog wrote beside it.
    void subscribedEditOutlivesPartialDetails_data()
    {
        QTest::addColumn<bool>("refused");
        QTest::newRow("reader page refused") << true;
        QTest::newRow("reader disabled") << false;
    }
    void subscribedEditOutlivesPartialDetails()
    {
        QFETCH(bool, refused);
        Setup setup(int32Fields({"a", "b"}));
        setup.setTargets({0, 1});
        // A second reader in the same group takes the name "Second", so that the first one cannot
        // be renamed to it.
        QVERIFY(setup.readers->addDataSetReader("Second", true, setup.connection->publisherId(), setup.group->entry(),
                                                setup.writer->entry(), 1000.0, 0, 0, setup.dataSet->dataSetMetaData()));
        PubSubApp app(nullptr, setup.record.get());
        SubDataSet sub;
        sub.app = &app;
        sub.reader = setup.reader;
        QzenSubDataSetPage page;
        page.setApplicationInterface(&setup.owner.app);
        page.setDataSet(&sub);
        QzenSubDatasetWidget* widget = page.datasetWidget();
        auto* enabled = widget->findChild<QToolButton*>(QStringLiteral("enabled_toolButton"));
        widget->sltRemoveItem(widget->fieldItem(0));
        QVERIFY(page.isModified());
        ScriptedQuestions questions;
        questions.answerDialog(
            [refused](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                QWidget* readerPage = tabWidget->widget(0);
                // The group gets a valid new name in both rows. It is applied before the reader
                // page, so it is written even when the reader page refuses.
                tabWidget->widget(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Readers 2"));
                if (refused)
                    readerPage->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Second"));
                else
                    readerPage->findChild<QCheckBox*>(QStringLiteral("checkBox_enabled"))->setChecked(false);
                // After a refusal the dialog is still open with the result Rejected, and the
                // Cancel button then closes it. In the other row OK has closed it, and the second
                // click is skipped.
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                if (dialog->result() != QDialog::Accepted)
                    dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
                return dialog->result();
            },
            QStringLiteral("DataSet Reader Settings"));
        if (refused) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate DataSet Reader Name"));
        widget->sltShowDetails();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(Qzen::toQString(setup.readers->name()), QStringLiteral("Readers 2"));
        QCOMPARE(Qzen::toQString(setup.reader->name()), QStringLiteral("Reader"));
        // In the refused row Enabled was not touched, so the reader is still enabled. In the other
        // row the dialog has cleared it. The flag therefore serves as the expected value in both.
        QCOMPARE(setup.reader->isEnabled(), refused);
        QVERIFY(page.isModified());
        QCOMPARE(enabled->isChecked(), refused);
        // The removal on the page was not applied, yet it is still on view after the reload, and
        // the neighbour's target is as well.
        QVERIFY(widget->fieldItem(0)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        QVERIFY(!widget->fieldItem(1)->text(QzenSubDatasetWidget::ColNodeId).isEmpty());
        page.sltOk();
        QVERIFY(!page.isModified());
        QCOMPARE(setup.reader->isEnabled(), refused);
        QVERIFY(setup.reader->targetVariables());
        // The OK of the page writes the removal and leaves what the dialog wrote: one target
        // remains, and the enabled state is the one the dialog stored.
        QCOMPARE(setup.reader->targetVariables()->NoOfTargetVariables, 1);
    }

    // The reader details dialog: the group page applies, the DataSet Reader page refuses a duplicate
    // name. The dialog stays open; cancelled then, the applied group is announced and the reader
    // keeps its name.
    void readerDetailsPartlyApplied()
    {
        Setup setup(int32Fields({"a"}));
        QVERIFY(setup.readers->addDataSetReader("Second", true, setup.connection->publisherId(), setup.group->entry(),
                                                setup.writer->entry(), 1000.0, 0, 0, setup.dataSet->dataSetMetaData()));
        QzenSubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.reader, setup.record.get(), &setup.owner.app);
        QSignalSpy modified(&widget, &QzenSubDatasetWidget::modified);
        ScriptedQuestions questions;
        int resultAfterOk = -1;
        bool visibleAfterOk = false;
        questions.answerDialog(
            [&](QDialog* dialog) {
                // The dialog is shown so that its visibility after OK says something; a dialog
                // that was never shown would be invisible in any case.
                dialog->show();
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Second"));
                tabWidget->widget(1)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"))->setText(QStringLiteral("Readers 2"));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                // Both are taken between the OK and the Cancel. Afterwards they would describe the
                // cancelled dialog and no longer the refused OK.
                resultAfterOk = dialog->result();
                visibleAfterOk = dialog->isVisible();
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
                return dialog->result();
            },
            QStringLiteral("DataSet Reader Settings"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate DataSet Reader Name"));
        widget.sltShowDetails();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(visibleAfterOk);
        QCOMPARE(resultAfterOk, int(QDialog::Rejected));
        QCOMPARE(Qzen::toQString(setup.readers->name()), QStringLiteral("Readers 2"));
        QCOMPARE(Qzen::toQString(setup.reader->name()), QStringLiteral("Reader"));
        // The dialog was cancelled, but the renamed group is already in the configuration, so one
        // announcement has to follow.
        QCOMPARE(modified.count(), 1);
    }

    // A header layout change that the writer details dialog's group page applies at once (after its
    // question) is announced also when the dialog is then cancelled: the owner reloads and the
    // configuration is marked (it changed unmarked).
    void writerDetailsLayoutAppliedThenCancelled()
    {
        Setup setup(int32Fields({"a"}));
        QzenPubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.setWriterGroup(setup.group);
        QSignalSpy modified(&widget, &QzenPubDatasetWidget::modified);
        ScriptedQuestions questions;
        questions.answerDialog(
            [](QDialog* dialog) {
                // Choosing another layout raises the question at once, while the dialog is open
                // and without OK. The change is therefore already written when the callback
                // returns Rejected.
                dialog->findChild<QComboBox*>(QStringLiteral("comboBox_headerLayoutUri"))->setCurrentIndex(1);
                return int(QDialog::Rejected);
            },
            QStringLiteral("DataSet Writer Settings"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Update DataSetWriters"));
        widget.sltShowDetails(false);
        QCOMPARE(questions.pending(), 0);
        // Index 1 of the box is the fixed periodic layout. It stays in the group after the cancel,
        // which is why the signal is needed.
        QCOMPARE(setup.group->headerLayout(), OpcUa_Int32(HeaderLayoutPeriodicFixed));
        QCOMPARE(modified.count(), 1);
    }

    // The writer details dialog opened while another group is chosen for the writer: its group page
    // shows the group the dialog's list selects, and its edits go into that group (they went into
    // the writer's own group, which the list did not show).
    void writerDetailsShowChosenGroup()
    {
        Setup setup(int32Fields({"a"}));
        WriterGroup* other = setup.connection->addWriterGroup("Other", true, 2, 100.0, 1000.0, -1, -1,
                                                              HeaderLayoutDynamic, 1400);
        QVERIFY(other);
        QzenPubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.setWriterGroup(setup.group);
        QComboBox* groups = widget.groupComboBox();
        // The group is chosen in the widget and not applied, so the writer still belongs to
        // "Group" while the list stands on "Other".
        groups->setCurrentIndex(groups->findData(QVariant::fromValue(other)));
        QCOMPARE(widget.currentWriterGroup(), other);
        ScriptedQuestions questions;
        QString shown;
        questions.answerDialog(
            [&shown](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                auto* name = tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
                // The name is read before it is changed, to see which group the page was opened
                // for.
                shown = name->text();
                name->setText(QStringLiteral("Other 2"));
                dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                return dialog->result();
            },
            QStringLiteral("DataSet Writer Settings"));
        widget.sltShowDetails(false);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(shown, QStringLiteral("Other"));
        QCOMPARE(Qzen::toQString(other->name()), QStringLiteral("Other 2"));
        // The writer's own group keeps its name, so the edit went to the chosen group alone.
        QCOMPARE(Qzen::toQString(setup.group->name()), QStringLiteral("Group"));
        QCOMPARE(widget.currentWriterGroup(), other);
    }

    // Another group chosen in the writer details dialog's list while the group page has edits asks
    // about them: Apply writes them into the group left, Discard drops them, Cancel keeps the group
    // and its edits on view (the edits were dropped unasked).
    void writerDetailsGroupSwitchAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::newRow("apply") << int(QMessageBox::Apply);
        QTest::newRow("discard") << int(QMessageBox::Discard);
        QTest::newRow("cancel") << int(QMessageBox::Cancel);
    }
    void writerDetailsGroupSwitchAsks()
    {
        QFETCH(int, answer);
        Setup setup(int32Fields({"a"}));
        WriterGroup* other = setup.connection->addWriterGroup("Other", true, 2, 100.0, 1000.0, -1, -1,
                                                              HeaderLayoutDynamic, 1400);
        QVERIFY(other);
        QzenPubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.setWriterGroup(setup.group);
        QSignalSpy modified(&widget, &QzenPubDatasetWidget::modified);
        ScriptedQuestions questions;
        QString shown;
        int selected = -1;
        questions.answerDialog(
            [&](QDialog* dialog) {
                auto* tabWidget = dialog->findChild<QTabWidget*>();
                auto* name = tabWidget->widget(0)->findChild<QLineEdit*>(QStringLiteral("lineEdit_name"));
                // The edit makes the group page modified, which is the condition for the question
                // when the list is changed.
                name->setText(QStringLiteral("Edited"));
                auto* list = dialog->findChild<QComboBox*>(QStringLiteral("availableGroups_comboBox"));
                // The question is asked and answered within this call, so the two values read
                // after it show the state that the answer led to.
                list->setCurrentIndex(list->findData(QVariant::fromValue(other)));
                shown = name->text();
                selected = list->currentIndex();
                return int(QDialog::Rejected);
            },
            QStringLiteral("DataSet Writer Settings"));
        questions.answerMessage(QMessageBox::StandardButton(answer), QStringLiteral("Changes not applied"));
        widget.sltShowDetails(false);
        QCOMPARE(questions.pending(), 0);
        const bool moves = answer != QMessageBox::Cancel;
        QCOMPARE(shown, moves ? QStringLiteral("Other") : QStringLiteral("Edited"));
        // The list holds "Group" at 0 and "Other" at 1. After Cancel the selection has to be back
        // at 0, so that it matches the group whose edits are on view.
        QCOMPARE(selected, moves ? 1 : 0);
        // The callback rejects the dialog in the end, so only an answered Apply can have written
        // the name. After Cancel the edit is dropped with the dialog.
        QCOMPARE(Qzen::toQString(setup.group->name()),
                 answer == QMessageBox::Apply ? QStringLiteral("Edited") : QStringLiteral("Group"));
        QCOMPARE(Qzen::toQString(other->name()), QStringLiteral("Other"));
        QCOMPARE(modified.count(), answer == QMessageBox::Apply ? 1 : 0);
    }

    // The writer details dialog whose editor let go of its writer, or took another one, while it was
    // open: its OK chooses no group for a writer it was not opened for (it went on with the writer
    // the editor then held, or with none, and crashed).
    void writerDetailsAfterWriterChanged_data()
    {
        QTest::addColumn<bool>("another");
        QTest::newRow("writer let go") << false;
        QTest::newRow("another writer") << true;
    }
    void writerDetailsAfterWriterChanged()
    {
        QFETCH(bool, another);
        Setup setup(int32Fields({"a"}));
        // The second writer is in the same group. It has to stay there, and nothing of the dialog
        // that was opened for the first writer may reach it.
        DataSetWriter* second = setup.group->createDataSetWriter("Writer 2", true, 2, setup.dataSet);
        QVERIFY(second);
        QzenPubDatasetWidget widget;
        widget.showDetailsButton();
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        widget.setWriterGroup(setup.group);
        QSignalSpy groupChanged(&widget, &QzenPubDatasetWidget::writerGroupChanged);
        ScriptedQuestions questions;
        questions.answerDialog(
            [&](QDialog* dialog) {
                for (QPushButton* button : dialog->findChildren<QPushButton*>())
                    if (button->text() == QLatin1String("Add new Group")) button->click();
                // The widget is loaded again while its dialog is open, as happens when the tree
                // selects something else. With null it has no writer at all when the OK arrives.
                widget.load(another ? second : nullptr, setup.record.get(), &setup.owner.app);
                // The added group is the one the dialog has selected, so an OK for the first
                // writer would normally lead to a change of group.
                return int(QDialog::Accepted);
            },
            QStringLiteral("DataSet Writer Settings"));
        widget.sltShowDetails(false);
        QCOMPARE(questions.pending(), 0);
        // No group change is announced, and both writers are still in the group they started in.
        QCOMPARE(groupChanged.count(), 0);
        QCOMPARE(second->writerGroup(), setup.group);
        QCOMPARE(setup.writer->writerGroup(), setup.group);
    }

    // The node id cell opens its dialog on the cell's node id and writes the chosen one back.
    void nodeIdCell()
    {
        Setup setup(int32Fields({"a"}));
        QzenPubDatasetWidget widget;
        widget.load(setup.writer, setup.record.get(), &setup.owner.app);
        QTreeWidget* tree = widget.treeWidget();
        tree->topLevelItem(0)->setText(QzenPubDatasetWidget::ColNodeId, QStringLiteral("ns=2;s=Pump.Speed"));
        auto* delegate = tree->itemDelegateForColumn(QzenPubDatasetWidget::ColNodeId);
        const QModelIndex index = tree->model()->index(0, QzenPubDatasetWidget::ColNodeId);
        QStyleOptionViewItem option;
        // The cancelled pass comes first, because the accepted one changes the cell and the first
        // pass needs the original text for its check.
        for (bool accept : {false, true})
        {
            std::unique_ptr<QWidget> editor(delegate->createEditor(tree->viewport(), option, index));
            auto* dialog = qobject_cast<QzenDialogWidgetNodeId*>(editor.get());
            QVERIFY(dialog);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Edit Published Variable NodeId"));
            delegate->setEditorData(dialog, index);
            // The dialog has to start with the cell's node id, read from its text, and not with
            // the one stored in the configuration, which is still ns=1;s=a.
            QCOMPARE(dialog->nodeId(nullptr), UaNodeId(UaString("Pump.Speed"), 2));
            dialog->setNodeId(UaNodeId(OpcUa_UInt32(85), 0));
            if (accept) dialog->accept();
            else dialog->reject();
            delegate->setModelData(dialog, tree->model(), index);
            QCOMPARE(tree->topLevelItem(0)->text(QzenPubDatasetWidget::ColNodeId),
                     accept ? QStringLiteral("i=85") : QStringLiteral("ns=2;s=Pump.Speed"));
        }
        widget.apply(setup.writer, false);
        const OpcUa_PublishedDataItemsDataType* items = setup.dataSet->publishedDataItems();
        QCOMPARE(UaNodeId(items->PublishedData[0].PublishedVariable), UaNodeId(OpcUa_UInt32(85), 0));
    }

    // OK on a node id cell's dialog without a choice writes nothing: neither after a look (also on a
    // row without target, whose empty cell the dialog shows as the null node id) nor with an entry
    // that is no node id (which would replace the variable with the null node id); that one is told.
    void nodeIdCellWritesOnlyAChosenNodeId_data()
    {
        // The combination of the first two columns decides the text of the cell at the start: the
        // published variable, the target's node id, or an empty cell for a field without a target.
        QTest::addColumn<bool>("subscribed");
        QTest::addColumn<bool>("withTarget");
        QTest::addColumn<int>("idType");  // -1: no edit
        QTest::addColumn<QString>("typed");
        QTest::newRow("published, a look") << false << false << -1 << QString();
        // The type index 2 is the Guid and 3 the Opaque kind. The first text is a GUID that breaks
        // off, and the second has three hex digits after the prefix, which do not make up whole
        // bytes.
        QTest::newRow("published, unfinished Guid") << false << false << 2 << QStringLiteral("{1234");
        QTest::newRow("target, a look") << true << true << -1 << QString();
        QTest::newRow("target, odd Opaque") << true << true << 3 << QStringLiteral("0x0A0");
        QTest::newRow("no target, a look") << true << false << -1 << QString();
    }
    void nodeIdCellWritesOnlyAChosenNodeId()
    {
        QFETCH(bool, subscribed);
        QFETCH(bool, withTarget);
        QFETCH(int, idType);
        QFETCH(QString, typed);
        Setup setup(int32Fields({"a"}));
        if (withTarget) setup.setTargets({0});
        const QByteArray before = setup.blob();
        QVERIFY(!before.isEmpty());
        // The entry is made in the dialog, and the check on nodeId confirms that the dialog sees
        // it as invalid. The check ends just this lambda on failure; Qt Test still records the
        // failure for the test.
        const auto edit = [&](QzenDialogWidgetNodeId* dialog) {
            if (idType < 0) return;
            dialog->typeCombo()->setCurrentIndex(idType);
            dialog->identifierEdit()->setText(typed);
            bool ok = true;
            dialog->nodeId(&ok);
            QVERIFY(!ok);
        };
        QzenPubDatasetWidget published;
        QzenSubDatasetWidget received;
        QTreeWidget* tree = nullptr;
        // The spy is created after the load, so signals raised while the rows are filled are not
        // counted.
        std::unique_ptr<QSignalSpy> changed;
        if (subscribed)
        {
            received.load(setup.reader, setup.record.get(), &setup.owner.app);
            tree = received.treeWidget();
            changed = std::make_unique<QSignalSpy>(&received, &QzenSubDatasetWidget::dataSetChanged);
        }
        else
        {
            published.load(setup.writer, setup.record.get(), &setup.owner.app);
            tree = published.treeWidget();
            changed = std::make_unique<QSignalSpy>(&published, &QzenPubDatasetWidget::dataSetChanged);
        }
        const int column = subscribed ? int(QzenSubDatasetWidget::ColNodeId) : int(QzenPubDatasetWidget::ColNodeId);
        const QString cell = tree->topLevelItem(0)->text(column);
        QCOMPARE(cell, subscribed && !withTarget ? QString() : subscribed ? QStringLiteral("ns=1;s=T.a")
                                                                          : QStringLiteral("ns=1;s=a"));
        ScriptedQuestions questions;
        if (idType >= 0) questions.answerMessage(QMessageBox::Ok, QStringLiteral("Conversion Error"));
        // The dialog itself is accepted, so the helper returns 1 also for the invalid entry. It is
        // the delegate that refuses to write and tells the reason.
        QCOMPARE(okOnValueCell<QzenDialogWidgetNodeId>(tree, column, edit), 1);
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), idType >= 0 ? 1 : 0);
        if (idType >= 0)
            QVERIFY2(questions.asked().first().text.contains(QStringLiteral("keeps its value")),
                     qPrintable(questions.asked().first().text));
        // The cell keeps its text. For the row without a target this means that it stays empty and
        // does not take the text of the null node id, which would create a target.
        QCOMPARE(tree->topLevelItem(0)->text(column), cell);
        QCOMPARE(changed->count(), 0);
        if (subscribed) received.apply(setup.reader);
        else published.apply(setup.writer, false);
        QCOMPARE(setup.blob().toHex(), before.toHex());
    }

    // A field name made blank in the table is refused at the page's OK with its reason, on the
    // published data set page and the DataSet Writer page: nothing is written. A blank name the
    // data set already had is kept.
    void blankFieldNameRefused_data()
    {
        QTest::addColumn<bool>("writerPage");
        QTest::newRow("published data set page") << false;
        QTest::newRow("DataSet Writer page") << true;
    }
    void blankFieldNameRefused()
    {
        QFETCH(bool, writerPage);
        Setup setup(int32Fields({"a", "b"}));
        QzenPubSubConfigProject project(&setup.owner);
        PubSubApp app(nullptr, setup.record.get());
        PubDataSet pub;
        pub.app = &app;
        pub.writer = setup.writer;
        std::unique_ptr<QzenPubSubAbstractPage> page;
        QzenPubDatasetWidget* widget = nullptr;
        // Both branches end with a loaded page and a pointer to the table widget in it, so the
        // rest of the test is the same for the two pages.
        if (writerPage)
        {
            auto p = std::make_unique<QzenPubSubDataSetWriterPage>();
            p->setApplicationInterface(&setup.owner.app);
            widget = new QzenPubDatasetWidget;
            // The writer page does not know the table's class and gets it wrapped in an adapter.
            // The editor is set before the writer, so that it is there when the writer's data set
            // is loaded. The test deletes neither the widget nor the adapter.
            p->setDataSetEditor(new QzenPubDataSetEditorAdapter<QzenPubDatasetWidget>(widget));
            p->setDataSetWriter(setup.record.get(), setup.writer);
            page = std::move(p);
        }
        else
        {
            auto p = std::make_unique<QzenPubDataSetPage>();
            p->setApplicationInterface(&setup.owner.app);
            p->setDataSet(&pub);
            widget = p->datasetWidget();
            page = std::move(p);
        }
        QVERIFY(!page->isModified());
        // A single blank and not an empty text, so the check has to look at the trimmed name.
        widget->fieldItem(1)->setText(QzenPubDatasetWidget::ColName, QStringLiteral(" "));
        QVERIFY(page->isModified());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid Field Name"));
        QSignalSpy applied(page.get(), &QzenPubSubAbstractPage::modified);
        page->sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(applied.count(), 0);
        // The page stays modified after the refusal, so the user can correct the name and press OK
        // again.
        QVERIFY(page->isModified());
        QCOMPARE(fieldNames(setup.dataSet->dataSetMetaData()), (QStringList{"a", "b"}));

        // Stored blank: kept through an OK of another edit.
        OpcUa_String_Clear(&setup.dataSet->dataSetMetaData()->Fields[1].Name);
        page->sltCancel();
        QVERIFY(!page->isModified());
        QCOMPARE(widget->fieldItem(1)->text(QzenPubDatasetWidget::ColName), QString());
        // Another field is renamed, so the apply really runs and comes across the stored blank
        // name on its way.
        widget->fieldItem(0)->setText(QzenPubDatasetWidget::ColName, QStringLiteral("c"));
        page->sltOk();
        // Still the one question from the first half: a blank name that was there before is not
        // asked about again.
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(fieldNames(setup.dataSet->dataSetMetaData()), (QStringList{"c", ""}));
    }

    // The data set pages refuse a blank writer or reader name with its reason; nothing is written.
    void pageBlankName()
    {
        Setup setup(int32Fields({"a"}));
        QzenPubSubConfigProject project(&setup.owner);
        PubSubApp app(nullptr, setup.record.get());
        PubDataSet pub;
        pub.app = &app;
        pub.writer = setup.writer;
        QzenPubDataSetPage page;
        page.setApplicationInterface(&setup.owner.app);
        page.setDataSet(&pub);
        // The writer name is a single blank and the reader name further down is empty. Both have
        // to count as blank.
        page.datasetWidget()->setName(QStringLiteral(" "));
        QVERIFY(page.isModified());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid DataSet Writer Name"));
        QSignalSpy applied(&page, &QzenPubSubAbstractPage::modified);
        page.sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(applied.count(), 0);
        QCOMPARE(Qzen::toQString(setup.writer->name()), QStringLiteral("Writer"));
        // The refused name stays on the page as an open edit, and the writer keeps its stored
        // name.
        QVERIFY(page.isModified());

        SubDataSet sub;
        sub.app = &app;
        sub.reader = setup.reader;
        QzenSubDataSetPage subPage;
        subPage.setApplicationInterface(&setup.owner.app);
        subPage.setDataSet(&sub);
        subPage.datasetWidget()->setName(QString());
        QVERIFY(subPage.isModified());
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Invalid DataSet Reader Name"));
        subPage.sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(Qzen::toQString(setup.reader->name()), QStringLiteral("Reader"));
        QVERIFY(subPage.isModified());
    }

    // The data set pages refuse a name another live writer or reader of the group has.
    void pageNameChecks()
    {
        Setup setup(int32Fields({"a"}));
        // Two writers in one group, so that the name of the second is taken for the first.
        DataSetWriter* other = setup.group->createDataSetWriter("Other", true, 2, setup.dataSet);
        QVERIFY(other);
        QzenPubSubConfigProject project(&setup.owner);
        PubSubApp app(nullptr, setup.record.get());
        PubDataSet pub;
        pub.app = &app;
        pub.writer = setup.writer;
        QzenPubDataSetPage page;
        page.setApplicationInterface(&setup.owner.app);
        page.setDataSet(&pub);
        QVERIFY(!page.isModified());
        page.datasetWidget()->setName(QStringLiteral("Other"));
        QVERIFY(page.isModified());
        ScriptedQuestions questions;
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate DataSet Writer Name"));
        page.sltOk();
        QCOMPARE(questions.pending(), 0);
        // The message names the writer and the group, since the same writer name may be used in
        // another group.
        QCOMPARE(questions.asked().at(0).text,
                 QStringLiteral("The DataSet Writer name 'Other' is already in use in WriterGroup 'Group'. Please use another one."));
        QCOMPARE(Qzen::toQString(setup.writer->name()), QStringLiteral("Writer"));
        QVERIFY(page.isModified());
        // Once the other writer is removed its name is free; the own name is always accepted.
        QVERIFY(setup.group->removeDataSetWriter(other).isGood());
        QSignalSpy applied(&page, &QzenPubSubAbstractPage::modified);
        page.sltOk();
        QCOMPARE(applied.count(), 1);
        QCOMPARE(Qzen::toQString(setup.writer->name()), QStringLiteral("Other"));
        QVERIFY(!page.isModified());
        // A second OK without an edit. The writer now finds its own name in the group, which must
        // not count as a duplicate, and the OK is announced once more.
        page.sltOk();
        QCOMPARE(applied.count(), 2);

        SubDataSet sub;
        sub.app = &app;
        sub.reader = setup.reader;
        QVERIFY(setup.readers->addDataSetReader("Second", true, setup.connection->publisherId(), setup.group->entry(),
                                                setup.writer->entry(), 1000.0, 0, 0, setup.dataSet->dataSetMetaData()));
        QzenSubDataSetPage subPage;
        subPage.setApplicationInterface(&setup.owner.app);
        subPage.setDataSet(&sub);
        // Without a project the page cannot find the writer it receives from, so the title is the
        // general one.
        QCOMPARE(subPage.groupBox()->title(), QStringLiteral("Subscribed DataSet"));
        subPage.datasetWidget()->setName(QStringLiteral("Second"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate DataSet Reader Name"));
        subPage.sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(Qzen::toQString(setup.reader->name()), QStringLiteral("Reader"));
    }

    // The published data set page with another writer group chosen: a name that a live writer of
    // the chosen group has is refused with that group's name and nothing moves; another name moves
    // the writer, and the record and the page follow it. The subscribed page is titled after the
    // writer it receives from.
    void pageGroupMoveAndTitle()
    {
        ScriptedQuestions questions;
        TestOwner owner;
        QzenPubSubConfigProject project(&owner);
        // The configuration is created with new and handed to the project below; the test does not
        // delete it.
        auto* configuration = new PubSubConfigurationData(&owner);
        configuration->setName(QStringLiteral("Cell"));
        PubSubConnection* connection = kestrova::test::addUdpConnection(
            *configuration, "P", kestrova::test::publisherIdOf(OpcUaType_UInt16, 1), "opc.udp://239.0.0.1:4840");
        WriterGroup* group = connection->addWriterGroup("G", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        // Two groups on one connection, so the writer can move between them. "Taken" is used in
        // the second group and free in the first, which decides the two answers below.
        WriterGroup* second = connection->addWriterGroup("G2", true, 2, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(*configuration, "DS", {"A"});
        PublishedDataSet* otherSet = kestrova::test::addInt32DataSet(*configuration, "DS2", {"B"});
        DataSetWriter* writer = group->createDataSetWriter("W", true, 1, dataSet);
        DataSetWriter* taken = second->createDataSetWriter("Taken", true, 2, otherSet);
        ReaderGroup* readers = connection->addReaderGroup("R", true, 1472);
        // The reader is built from the entries of the connection, the group and the writer. This
        // lets the project find the writer it receives from, and it makes the reader follow when
        // the writer is renamed or moved.
        DataSetReader* reader = readers->addDataSetReader("Rd", true, connection->publisherId(), group->entry(),
                                                         writer->entry(), 1000, 0, 0, dataSet->dataSetMetaData());
        QVERIFY(writer && taken && reader);
        QVERIFY(project.addConfiguration(configuration).isGood());
        PubSubApp* app = project.appOfConnection(connection);
        QVERIFY(app);
        PubDataSet* pub = nullptr;
        // There is a record for each of the two writers, so the right one is searched by its
        // writer pointer and not taken by position.
        for (PubDataSet* record : app->pubDataSets)
            if (record->writer == writer) pub = record;
        QVERIFY(pub && app->subDataSets.size() == 1);

        QzenSubDataSetPage subPage;
        subPage.setProject(&project);
        subPage.setApplicationInterface(&owner.app);
        subPage.setDataSet(app->subDataSets.first());
        // With the project the title names the configuration and the writer, "Cell" and "W", in
        // place of the general text.
        QCOMPARE(subPage.groupBox()->title(), QStringLiteral("DataSet subscribed from [ Cell ] [ W ]"));

        QzenPubDataSetPage page;
        page.setProject(&project);
        page.setApplicationInterface(&owner.app);
        page.setDataSet(pub);
        QzenPubDatasetWidget* widget = page.datasetWidget();
        QComboBox* groups = widget->groupComboBox();
        // The group and the name are both changed before OK. The name has to be checked against
        // the chosen group, because it is free in the group the writer is still in.
        groups->setCurrentIndex(groups->findData(QVariant::fromValue(second)));
        widget->setName(QStringLiteral("Taken"));
        QVERIFY(page.isModified());
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Duplicate DataSet Writer Name"));
        QSignalSpy applied(&page, &QzenPubSubAbstractPage::modified);
        page.sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().last().text,
                 QStringLiteral("The DataSet Writer name 'Taken' is already in use in WriterGroup 'G2'. Please use another one."));
        QCOMPARE(applied.count(), 0);
        QVERIFY(page.isModified());
        // Nothing may be half done after the refusal: the record, the writer's group, its name and
        // the number of writers in the chosen group are all as before.
        QCOMPARE(pub->writer, writer);
        QCOMPARE(writer->writerGroup(), group);
        QCOMPARE(Qzen::toQString(writer->name()), QStringLiteral("W"));
        QCOMPARE(second->dataSetWriterCount(), 1);

        // "Taken" is free in the writer's own group; the reader follows the renamed writer.
        groups->setCurrentIndex(groups->findData(QVariant::fromValue(group)));
        // The reader refers to the writer, so renaming or moving the writer changes the reader as
        // well. The page tells this with a message, which has to be answered in both of the
        // following steps.
        const QString readerUpdated = QStringLiteral("Updated DataSet Reader after DataSet Writer change");
        questions.answerMessage(QMessageBox::Ok, readerUpdated);
        page.sltOk();
        QCOMPARE(applied.count(), 1);
        QCOMPARE(Qzen::toQString(writer->name()), QStringLiteral("Taken"));
        QVERIFY(!page.isModified());

        widget->setName(QStringLiteral("Moved"));
        groups->setCurrentIndex(groups->findData(QVariant::fromValue(second)));
        questions.answerMessage(QMessageBox::Ok, readerUpdated);
        page.sltOk();
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(applied.count(), 2);
        QVERIFY(!page.isModified());
        // The move gives the record a new writer object. The old pointer is used here for the
        // comparison alone and must not be followed after this point.
        QVERIFY(pub->writer && pub->writer != writer);
        QCOMPARE(pub->writer->writerGroup(), second);
        QCOMPARE(Qzen::toQString(pub->writer->name()), QStringLiteral("Moved"));
        // The page shows the new group and name without being loaded again by the test, so it
        // followed the record to the new writer.
        QCOMPARE(widget->currentWriterGroup(), second);
        QCOMPARE(widget->name(), QStringLiteral("Moved"));
    }
};

// The class with Q_OBJECT stands in a source file and not in a header, so the generated moc file
// has to be included at the end, after the class is complete.
KESTROVA_GUI_TEST_MAIN(DataSetEditorsTest)
#include "dataseteditors_test.moc"
