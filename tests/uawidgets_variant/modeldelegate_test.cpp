// The model delegate: the editor per cell kind, what setModelData writes, the "..." button, the
// context menu commands; the variant edit widget; the standard node names.
#include "guitest.h"
#include "hardvalues.h"
#include "scriptedquestions.h"
#include "varianttypes.h"

#include <uawidgets/qzendatatypeselector.h>
#include <uawidgets/qzendialogwidgetvariant.h>
#include <uawidgets/qzeneditwidgetvariant.h>
#include <uawidgets/qzenmodeldelegate.h>
#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>

#include <uabase/uadatetime.h>
#include <uabase/uaguid.h>

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QtTest>
#include "testpaths.h"

using namespace varianttypes;
using kestrova::test::ScriptedQuestions;
using Roles = QzenVariantModel::Roles;

namespace {

// Scripted answers; while the integer question is open the model changes (an update that
// arrives from a server during the question).
class ChangingQuestions : public ScriptedQuestions
{
public:
    // Left empty by the matrix rows of arrayDialogsFollowTheirCell, which change the model from
    // inside their dialog callback instead. Only the integer question has this hook.
    std::function<void()> whileAsked;
    // The hook runs before the base class hands out the scripted answer, so the model has already
    // changed when the delegate gets its number back. That is the moment at which an index taken
    // before the question has gone stale.
    int integer(QWidget* parent, const QString& title, const QString& label, int value, int minimum, int maximum,
        int step, bool* ok) override
    {
        // Calling an empty std::function throws std::bad_function_call, so a test that sets no
        // hook depends on this check.
        if (whileAsked)
            whileAsked();
        return ScriptedQuestions::integer(parent, title, label, value, minimum, maximum, step, ok);
    }
};

// One cell whose roles the test sets; writes are recorded, not stored.
class RoleModel : public QStandardItemModel
{
public:
    // One setData call exactly as it arrived. The value stays a QVariant so that a test can check
    // its type as well as its content, for example a String "43" under the edit role against a
    // UaVariant under ValueRole.
    struct Write
    {
        int role;
        QVariant value;
    };

    // One row with two columns: (0,1) is the value cell under test, and (0,0) carries no roles, so
    // the tests also use it as a cell that must get no button.
    RoleModel() : QStandardItemModel(1, 2) {}
    QModelIndex cell() const { return index(0, 1); }
    // Calls the base class by name, which goes round the recording override below: preparing the
    // cell leaves no entry in writes.
    void set(int role, const QVariant& value) { QStandardItemModel::setData(cell(), value, role); }
    // Records the write and reports success without storing anything. The cell therefore keeps the
    // roles the test gave it, and a second editor opened after a write starts from the same value
    // again. An index other than the value cell is refused and not recorded.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (index != cell())
            return false;
        writes.append({role, value});
        return !refuse;
    }
    // Grows in the order of the calls and is not emptied by the model. A test with several steps
    // clears it between them or counts the total at the end.
    QList<Write> writes;
    bool refuse = false; // every write is recorded, then refused
};

// One fixed sample per built-in type; a type not listed gives an empty variant. The samples matter
// to other tests: setModelDataRoles enters 43 over the 42 here, 4 over the 3, false over true and
// 0.25 over 0.1, and would see no write if a sample equalled the value entered.
UaVariant scalar(int type)
{
    UaVariant v;
    switch (type)
    {
    case OpcUaType_Boolean: v.assignBoolean(true); break;
    case OpcUaType_SByte: v.assignSByte(-3); break;
    case OpcUaType_Byte: v.assignByte(3); break;
    case OpcUaType_Int32: v.assignInt32(42); break;
    case OpcUaType_UInt64: v.assignUInt64(7); break;
    case OpcUaType_Double: v.assignDouble(0.1); break;
    case OpcUaType_String: v.assignString(UaString("s")); break;
    // The added 1234 ticks of 100 ns are 123.4 microseconds, less than the millisecond that a
    // QDateTime can hold. An editor that wrote back its own time unasked would lose them, which is
    // what dateTimeRange checks for.
    case OpcUaType_DateTime: v.assignDateTime(UaDateTime(UaDateTime::Year2000 + 1234)); break;
    case OpcUaType_Guid: v.assignGuid(UaGuid()); break;
    case OpcUaType_ByteString: v.assignByteString(UaByteString(0, nullptr)); break;
    case OpcUaType_XmlElement: v.assignXmlElement(UaString("<a/>")); break;
    case OpcUaType_NodeId: v.assignNodeId(UaNodeId(5u, 1)); break;
    case OpcUaType_ExpandedNodeId: v.assignExpandedNodeId(UaExpandedNodeId(UaNodeId(5u, 1), UaString(), 0)); break;
    case OpcUaType_StatusCode: v.assignStatusCode(0); break;
    case OpcUaType_QualifiedName: v.assignQualifiedName(UaQualifiedName(UaString("q"), 1)); break;
    case OpcUaType_LocalizedText: v.assignLocalizedText(UaLocalizedText(UaString("en"), UaString("t"))); break;
    // Calls itself once for the Int32 sample, so the DataValue wraps 42; the Int32 case does not
    // recurse further.
    case OpcUaType_DataValue: v = dataValueWith(scalar(OpcUaType_Int32)); break;
    default: break;
    }
    return v;
}

} // namespace

// QtTest runs each private slot as a test and calls the slot with the same name plus _data first
// to fill its rows. The tests build their own views, delegates and models, so what they share is
// the type cache below and the application's clipboard.
class ModelDelegateTest : public QObject
{
    Q_OBJECT

private:
    // Handed out as a plain pointer to models, dialogs and edit widgets. It has to outlive them,
    // which holds because it is a member while they are locals of the test functions.
    TypeCache m_cache;

    // A RoleModel cell holding `value` of `dataType` with the edit text of a variant model cell.
    void fill(RoleModel& model, const UaVariant& value, const UaNodeId& dataType)
    {
        // Sets four roles and leaves the others as they are. A cell filled a second time thus
        // keeps, for example, its ReadOnlyRole or ArrayTypeRole from before, which readOnlyEditors
        // uses.
        model.set(Roles::ValueRole, QVariant::fromValue(value));
        model.set(Roles::DataTypeRole, QVariant::fromValue(dataType));
        // A QVariant records the static type of the pointer put into it. The cast makes that type
        // the QzenDataTypeSource interface; without it the variant would hold a TypeCache pointer,
        // which is a different type to whoever asks for the interface.
        model.set(Roles::TypeCacheRole, QVariant::fromValue(static_cast<QzenDataTypeSource*>(&m_cache)));
        model.set(Qt::EditRole, QString::fromUtf8(value.displayText().utf8Text()));
    }

private slots:
    // Each row gives a value, its data type, the announced array type and the class name of the
    // editor expected. An empty class name means that createEditor must return no editor at all.
    void editorPerCellKind_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaNodeId>("dataType");
        QTest::addColumn<int>("arrayType");
        QTest::addColumn<QString>("editorClass");
        // In namespace 0 the data type node of a built-in type has the built-in type's own number
        // as its identifier, so Int32, built-in type 6, becomes i=6. The cast picks the numeric
        // constructor of UaNodeId.
        const auto builtIn = [](int type) { return UaNodeId(static_cast<OpcUa_UInt32>(type), 0); };
        // The names are compared with QMetaObject::className() as text, so renaming one of these
        // classes compiles without a complaint here and shows up only as failing rows.
        const struct
        {
            int type;
            const char* editor;
        } scalars[] = {{OpcUaType_Boolean, "QCheckBox"},
                       {OpcUaType_SByte, "QzenSpinBoxSigned"},
                       {OpcUaType_Int32, "QzenSpinBoxSigned"},
                       {OpcUaType_Byte, "QzenSpinBoxUnsigned"},
                       {OpcUaType_UInt64, "QzenSpinBoxUnsigned"},
                       {OpcUaType_Double, "QLineEdit"},
                       {OpcUaType_String, "QLineEdit"},
                       {OpcUaType_DateTime, "QDateTimeEdit"},
                       {OpcUaType_Guid, "QzenWidgetGuid"},
                       {OpcUaType_ByteString, "QzenWidgetByteString"},
                       {OpcUaType_XmlElement, "QzenWidgetXmlElement"},
                       {OpcUaType_StatusCode, "QzenWidgetStatusCode"},
                       {OpcUaType_NodeId, "QzenDialogWidgetNodeId"},
                       {OpcUaType_ExpandedNodeId, "QzenDialogWidgetExpandedNodeId"},
                       {OpcUaType_QualifiedName, "QzenDialogWidgetQualifiedName"},
                       {OpcUaType_LocalizedText, "QzenDialogWidgetLocalizedText"},
                       {OpcUaType_DataValue, "QzenDialogWidgetVariant"}};
        // The type number goes into the row name because several types share an editor class:
        // "QzenSpinBoxSigned 2" is SByte and "QzenSpinBoxSigned 6" is Int32. With the class alone
        // the two rows would have the same name.
        for (const auto& s : scalars)
            QTest::newRow(s.editor + QByteArray(" ") + QByteArray::number(s.type))
                << scalar(s.type) << builtIn(s.type) << 0 << QString::fromLatin1(s.editor);
        QTest::newRow("structure") << point(1, 2) << pointType().getDataTypeId() << 0
                                   << QStringLiteral("QzenDialogWidgetVariant");
        QTest::newRow("array") << points(2) << pointType().getDataTypeId() << 1 << QStringLiteral("QzenDialogWidgetVariant");
        // There is no value to judge the shape by, so the announced array type decides: Int32 with
        // 1 opens the variant dialog, while the next row, the same but with 0, gets the spin box
        // of a plain Int32.
        QTest::newRow("empty value, announced as array")
            << UaVariant() << builtIn(OpcUaType_Int32) << 1 << QStringLiteral("QzenDialogWidgetVariant");
        QTest::newRow("empty value of a known type") << UaVariant() << builtIn(OpcUaType_Int32) << 0
                                                     << QStringLiteral("QzenSpinBoxSigned");
        // The value is the same Int32 42 that gets a spin box in the table above. Only the data
        // type differs, so the row shows that the declared type is looked at before the type of
        // the stored value.
        QTest::newRow("enumeration by data type") << scalar(OpcUaType_Int32) << modeType().getDataTypeId() << 0
                                                  << QStringLiteral("QzenWidgetEnum");
        QTest::newRow("option set") << flags(1) << flagsType().getDataTypeId() << 0
                                    << QStringLiteral("QzenDialogWidgetVariant");
        // Neither a value nor a data type: nothing tells which editor would fit, so none is
        // expected. The DiagnosticInfo row expects the same for a type that is known but has no
        // editor.
        QTest::newRow("null") << UaVariant() << UaNodeId() << 0 << QString();
        QTest::newRow("diagnostic info") << UaVariant() << builtIn(OpcUaType_DiagnosticInfo) << 0 << QString();
    }

    void editorPerCellKind()
    {
        QFETCH(UaVariant, value);
        QFETCH(UaNodeId, dataType);
        QFETCH(int, arrayType);
        QFETCH(QString, editorClass);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        fill(model, value, dataType);
        model.set(Roles::ArrayTypeRole, arrayType);
        // The viewport is the parent, as when a view opens an editor itself. The option is a
        // default one, so nothing in this test may depend on the cell's geometry.
        QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell());
        // A missing editor is turned into an empty string, which lets the rows without editor
        // share this one comparison. Comparing class names is stricter than qobject_cast, which
        // would also accept a subclass.
        QCOMPARE(editor ? QString::fromLatin1(editor->metaObject()->className()) : QString(), editorClass);
        delete editor;
    }

    void choiceCell()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        // The cell gets neither a value nor a data type: the list of choices alone has to lead to
        // the combo box.
        model.set(Roles::ChoicesRole, QStringList({"A", "B", "C"}));
        model.set(Qt::DisplayRole, QStringLiteral("B"));
        // Connected before the editor is created, so that a commit caused by filling the combo box
        // or selecting its first item would be counted too.
        QSignalSpy committed(&delegate, &QAbstractItemDelegate::commitData);
        int closed = 0;
        connect(&delegate, &QAbstractItemDelegate::closeEditor, this, [&closed] { ++closed; });
        auto combo = qobject_cast<QComboBox*>(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell()));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QStringLiteral("B"));
        QCOMPARE(committed.count(), 0); // the initial selection commits nothing
        // Choosing an item commits and closes the editor without another key or click, each
        // exactly once. A second commit would write the cell twice.
        combo->setCurrentIndex(2);
        QCOMPARE(committed.count(), 1);
        QCOMPARE(closed, 1);
        // The delegate is not installed in the view, so nobody answers its commitData signal. The
        // test plays the view's part and calls setModelData itself.
        delegate.setModelData(combo, &model, model.cell());
        QCOMPARE(model.writes.size(), 1);
        QCOMPARE(model.writes[0].role, int(Qt::EditRole));
        QCOMPARE(model.writes[0].value, QVariant(QStringLiteral("C")));
        delete combo;
        // Matching is case-sensitive.
        model.set(Qt::DisplayRole, QStringLiteral("b"));
        combo = qobject_cast<QComboBox*>(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell()));
        // "b" is none of "A", "B" and "C", so nothing is selected. Falling back to "B" or to the
        // first item would show the user a value that the cell does not have.
        QCOMPARE(combo->currentIndex(), -1);
        delete combo;
    }

    // Each editor is changed and written back; closing it unchanged writes nothing.
    void setModelDataRoles_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("written"); // text or the UaVariant's text
        // The editors fall into two groups. Spin boxes and the line edit write text under the edit
        // role; the check box, the date edit and the Guid editor write a typed UaVariant under
        // ValueRole. The column "written" is compared against whichever of the two arrives.
        QTest::newRow("Int32 spin box") << int(OpcUaType_Int32) << int(Qt::EditRole) << QStringLiteral("43");
        QTest::newRow("Byte spin box") << int(OpcUaType_Byte) << int(Qt::EditRole) << QStringLiteral("4");
        QTest::newRow("Boolean check box") << int(OpcUaType_Boolean) << int(Roles::ValueRole) << QStringLiteral("false");
        QTest::newRow("Double line edit") << int(OpcUaType_Double) << int(Qt::EditRole) << QStringLiteral("0.25");
        QTest::newRow("DateTime edit") << int(OpcUaType_DateTime) << int(Roles::ValueRole)
                                       << QStringLiteral("2000-01-01T00:00:01.000Z");
        QTest::newRow("Guid inline editor") << int(OpcUaType_Guid) << int(Roles::ValueRole)
                                            << QStringLiteral("{12345678-9ABC-DEF0-1234-56789ABCDEF0}");
    }

    // Runs setModelData twice on one editor: first untouched, expecting no write, then after a
    // change, expecting exactly one. The role and the kind of value written are checked after
    // that.
    void setModelDataRoles()
    {
        QFETCH(int, type);
        QFETCH(int, role);
        QFETCH(QString, written);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        fill(model, scalar(type), UaNodeId(static_cast<OpcUa_UInt32>(type), 0));
        QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell());
        QVERIFY(editor);
        // The editor still shows the cell's own value here. A write at this point would mean that
        // merely opening and leaving a cell changes it.
        delegate.setModelData(editor, &model, model.cell());
        QCOMPARE(model.writes.size(), 0);

        // Each branch enters the value that its row expects, so a new row for another editor class
        // needs a branch here. Without one the editor stays unchanged and the count of one write
        // below fails.
        if (auto box = qobject_cast<QzenSpinBoxSigned*>(editor))
            box->setValue(43);
        else if (auto ubox = qobject_cast<QzenSpinBoxUnsigned*>(editor))
            ubox->setValue(4);
        else if (auto check = qobject_cast<QCheckBox*>(editor))
            check->setChecked(false);
        else if (auto line = qobject_cast<QLineEdit*>(editor))
            line->setText(QStringLiteral("0.25"));
        else if (auto edit = qobject_cast<QDateTimeEdit*>(editor))
            edit->setDateTime(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1), Qt::UTC));
        else if (auto guid = qobject_cast<QzenWidgetGuid*>(editor))
        {
            UaVariant g;
            // The text form groups these fields as 4-2-2 bytes and then splits the last eight:
            // 0x12 and 0x34 form the group "1234", the other six "56789ABCDEF0". This gives the
            // text of the Guid row.
            OpcUa_Guid raw = {0x12345678u, 0x9abc, 0xdef0, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0}};
            g.assignGuid(UaGuid(raw));
            guid->setValue(g);
        }
        delegate.setModelData(editor, &model, model.cell());
        QCOMPARE(model.writes.size(), 1);
        QCOMPARE(model.writes[0].role, role);
        const QVariant value = model.writes[0].value;
        if (role == Qt::EditRole)
        {
            // The type is checked as well, because toString() would also turn a number 43 into
            // "43". The edit role has to carry text.
            QCOMPARE(value.type(), QVariant::String);
            QCOMPARE(value.toString(), written);
        }
        else
        {
            QVERIFY(value.canConvert<UaVariant>());
            // The built-in type must be that of the cell: a Boolean cell written with another type
            // could still show a matching text. The upper-casing below makes the comparison
            // independent of the case of hex digits.
            QCOMPARE(int(value.value<UaVariant>().builtInTypeId()), type);
            QCOMPARE(QString::fromUtf8(value.value<UaVariant>().displayText().utf8Text()).toUpper(), written.toUpper());
        }
        delete editor;
    }

    // A number typed with the group separators of the editor's locale is written as the number the
    // spin box accepted, in plain decimals: the model reads it.
    void spinBoxWritesTheNumberItAccepted()
    {
        // Both texts mean one thousand in their own language. Read with a decimal point instead,
        // the German "1.000" would be 1, so a wrong locale shows in the number and not only as an
        // error.
        const struct
        {
            QLocale::Language language;
            const char* typed;
        } rows[] = {{QLocale::English, "1,000"}, {QLocale::German, "1.000"}};
        for (const auto& row : rows)
        {
            QTreeView view;
            QzenModelDelegate delegate(&view);
            UaVariant start;
            start.assignInt32(42);
            // A real variant model is needed instead of a RoleModel: the point is that the text
            // written is parsed back into an Int32, and a RoleModel would only record it.
            QzenVariantModel tree(start, UaNodeId(OpcUaType_Int32, 0), &m_cache);
            // The scalar's editable cell is in column 1 of the first row below the top row, not in
            // the top row itself.
            const QModelIndex cell = tree.index(0, 1, tree.index(0, 0));
            auto box = qobject_cast<QzenSpinBoxSigned*>(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), cell));
            QVERIFY(box);
            // The locale is changed before the typing, because it decides how the keys are read.
            // Clearing the field then keeps the new digits from being added to the 42 that the
            // editor started with.
            box->setLocale(QLocale(row.language));
            box->editField()->clear();
            QTest::keyClicks(box->editField(), QLatin1String(row.typed));
            // Checks the box before anything is written. If this fails the typing was not
            // accepted; if only the last comparison fails, the fault lies in the text handed to
            // the model.
            QCOMPARE(box->value(), qint64(1000));
            delegate.setModelData(box, &tree, cell);
            delete box;
            QCOMPARE(tree.value(), UaVariant(OpcUa_Int32(1000)));
        }
    }

    // A node id cell's dialog with an edited field: Cancel writes nothing, OK writes the edit.
    void nodeIdDialogWritesOnlyWhenAccepted()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        fill(model, UaVariant(UaNodeId(UaString("abc"), 2)), UaNodeId(OpcUaType_NodeId, 0));
        // The cancelled round comes first and must add nothing, the accepted one must add one
        // write. One count after the loop covers both, and since the model stores nothing, both
        // dialogs start from namespace 2.
        for (const bool accepted : {false, true})
        {
            auto dialog = qobject_cast<QzenDialogWidgetNodeId*>(
                delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell()));
            QVERIFY(dialog);
            // Called after createEditor because a view does so too. The edit follows it, since
            // loading the cell again would overwrite the namespace typed in.
            delegate.setEditorData(dialog, model.cell());
            dialog->namespaceBox()->setValue(3);
            accepted ? dialog->accept() : dialog->reject();
            // setModelData is called in both rounds, also after reject(). It is therefore the
            // delegate that has to look at the dialog's result; it cannot count on being called
            // for accepted dialogs only.
            delegate.setModelData(dialog, &model, model.cell());
            delete dialog;
        }
        QCOMPARE(model.writes.size(), 1);
        // Only the namespace moved, from 2 to 3. The String identifier "abc" has to survive an
        // edit of the field next to it.
        QVERIFY(model.writes[0].value.value<UaVariant>() == UaVariant(UaNodeId(UaString("abc"), 3)));
    }

    // Write on a node id dialog whose identifier is no identifier of its type: the user is told
    // why, and nothing is written.
    void anInvalidNodeIdEntryIsTold_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("idType");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("told");
        // The column idType is the index in the dialog's type box, where 3 is opaque and 2 is
        // Guid. "0x0A0" has three hex digits, which is one and a half bytes, so no byte string can
        // be made of it.
        QTest::newRow("NodeId, odd opaque") << int(OpcUaType_NodeId) << 3 << QStringLiteral("0x0A0")
                                            << QStringLiteral("The NodeId entered was not valid!");
        QTest::newRow("NodeId, unfinished Guid") << int(OpcUaType_NodeId) << 2 << QStringLiteral("{1234")
                                                 << QStringLiteral("The NodeId entered was not valid!");
        QTest::newRow("ExpandedNodeId, odd opaque") << int(OpcUaType_ExpandedNodeId) << 3 << QStringLiteral("0x0A0")
                                                    << QStringLiteral("The ExpandedNodeId entered was not valid!");
    }
    void anInvalidNodeIdEntryIsTold()
    {
        QFETCH(int, type);
        QFETCH(int, idType);
        QFETCH(QString, typed);
        QFETCH(QString, told);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        // Stands in for the user: answers are queued in advance, pending() counts those not yet
        // used and asked() lists what was shown.
        ScriptedQuestions questions;
        RoleModel model;
        fill(model, scalar(type), UaNodeId(static_cast<OpcUa_UInt32>(type), 0));
        std::unique_ptr<QWidget> editor(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell()));
        QComboBox* typeCombo = nullptr;
        QLineEdit* identifier = nullptr;
        // The fields are reached through two separate casts because the node id and the expanded
        // node id dialog are separate classes here. After that the test goes on with the common
        // base class.
        if (auto nodeIdDialog = qobject_cast<QzenDialogWidgetNodeId*>(editor.get()))
        {
            typeCombo = nodeIdDialog->typeCombo();
            identifier = nodeIdDialog->identifierEdit();
        }
        else if (auto expandedDialog = qobject_cast<QzenDialogWidgetExpandedNodeId*>(editor.get()))
        {
            typeCombo = expandedDialog->typeCombo();
            identifier = expandedDialog->identifierEdit();
        }
        QVERIFY(typeCombo && identifier);
        // The type is chosen before the text is typed, so the text is judged as an identifier of
        // that type. The same text under the String type could be valid.
        typeCombo->setCurrentIndex(idType);
        identifier->setText(typed);
        auto dialog = qobject_cast<QzenDialogWidgetBase*>(editor.get());
        // Starts as true, so the check below passes only if value() really reports the bad entry.
        bool ok = true;
        dialog->value(&ok);
        QVERIFY(!ok);
        // Cancel on the same entry says nothing.
        dialog->reject();
        delegate.setModelData(dialog, &model, model.cell());
        QVERIFY(questions.asked().isEmpty());
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Conversion Error"));
        // The dialog rejected a moment ago is now accepted with the same entry. This works because
        // setModelData asks for the dialog's result at the time of the call.
        dialog->accept();
        delegate.setModelData(dialog, &model, model.cell());
        // No answer left means that the message came up; one question asked means that it came up
        // once. Together they rule out both silence and a repeated message.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 1);
        // Only the beginning is fixed by the row. The message goes on with further text, which is
        // not compared and can be reworded.
        QVERIFY2(questions.asked()[0].text.startsWith(told), qPrintable(questions.asked()[0].text));
        QCOMPARE(model.writes.size(), 0);
    }

    // The same in a view, through the dialog's Write button: told once, the cell keeps its value,
    // and a valid entry afterwards is written once.
    void anInvalidNodeIdEntryIsToldOnceInTheView()
    {
        ScriptedQuestions questions;
        QTreeView view;
        view.setItemDelegate(new QzenModelDelegate(&view));
        // A plain item model, since here the cell's content counts: it stores what is written and
        // reports each change through dataChanged, so the spy below counts the writes.
        QStandardItemModel model(1, 2);
        const QModelIndex cell = model.index(0, 1);
        const UaVariant start(UaNodeId(UaString("abc"), 2));
        model.setData(cell, QVariant::fromValue(start), Roles::ValueRole);
        model.setData(cell, QVariant::fromValue(UaNodeId(OpcUaType_NodeId, 0)), Roles::DataTypeRole);
        view.setModel(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Created after the cell was filled, otherwise the two setData calls above would be
        // counted as changes.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // Opens the editor through the view, so creating, loading, committing and closing all run
        // through the view's own machinery. It returns null for a dialog that exists but is not
        // shown.
        const auto openDialog = [&]() -> QzenDialogWidgetNodeId* {
            view.edit(cell);
            auto dialog = view.findChild<QzenDialogWidgetNodeId*>();
            return dialog && dialog->isVisible() ? dialog : nullptr;
        };
        QzenDialogWidgetNodeId* dialog = openDialog();
        QVERIFY(dialog);
        dialog->typeCombo()->setCurrentIndex(3);
        dialog->identifierEdit()->setText(QStringLiteral("0x0A0"));
        // Queued before the click, so that the answer is ready whenever the message comes up,
        // whether during the click or from an event handled later.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Conversion Error"));
        dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(questions.asked().size(), 1, 30000);
        // A view destroys its editors with deleteLater(), so the dialog vanishes only once events
        // are processed. Going on earlier, the next search for a dialog could find the old one.
        QTRY_VERIFY_WITH_TIMEOUT(!view.findChild<QzenDialogWidgetNodeId*>(), 30000);
        QCOMPARE(changed.count(), 0);
        QVERIFY(cell.data(Roles::ValueRole).value<UaVariant>() == start);

        // The second round shows that the refused entry has left the cell usable: the dialog opens
        // again from the stored value and a valid edit goes through.
        dialog = openDialog();
        QVERIFY(dialog);
        dialog->namespaceBox()->setValue(3);
        dialog->buttonBox()->button(QDialogButtonBox::Ok)->click();
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!view.findChild<QzenDialogWidgetNodeId*>(), 30000);
        QVERIFY(cell.data(Roles::ValueRole).value<UaVariant>() == UaVariant(UaNodeId(UaString("abc"), 3)));
        // Still the one question of the first round, so the valid entry brought up no message. The
        // changed count is compared again because a late second write would arrive after the first
        // wait had already been satisfied.
        QCOMPARE(questions.asked().size(), 1);
        QCOMPARE(changed.count(), 1);
    }

    void dialogEditorsWriteOnlyWhenAccepted()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        // An empty value announced as an array, the combination that opens the variant dialog even
        // though the element type Int32 has an inline editor.
        fill(model, UaVariant(), UaNodeId(OpcUaType_Int32, 0));
        model.set(Roles::ArrayTypeRole, 1);
        auto dialog = qobject_cast<QzenDialogWidgetVariant*>(
            delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell()));
        QVERIFY(dialog);
        // The dialog is created with the viewport as parent, yet it must be a window of its own
        // instead of being squeezed into the cell.
        QVERIFY(dialog->isWindow());
        // Resizes the array in the dialog's own model to two elements. The cell's model sees
        // nothing of this until setModelData runs.
        dialog->model()->setData(dialog->model()->index(0, 1), QStringLiteral("2"), Roles::ArrayDimensionsRole);
        dialog->reject();
        delegate.setModelData(dialog, &model, model.cell());
        QCOMPARE(model.writes.size(), 0);
        // Accepting the dialog that was just rejected writes the resize made before: rejecting
        // holds back the write but does not undo the edits inside the dialog.
        dialog->accept();
        delegate.setModelData(dialog, &model, model.cell());
        QCOMPARE(model.writes.size(), 1);
        QCOMPARE(model.writes[0].role, int(Roles::ValueRole));
        QCOMPARE(model.writes[0].value.value<UaVariant>().arrayElementCount(), 2);
        delete dialog;

        // The enumeration widget writes the integer under the edit role at its first change.
        RoleModel enumModel;
        fill(enumModel, scalar(OpcUaType_Int32), modeType().getDataTypeId());
        // The spy starts only now, so it counts the enumeration widget alone and nothing of the
        // dialog handled above by the same delegate.
        QSignalSpy committed(&delegate, &QAbstractItemDelegate::commitData);
        auto widget = qobject_cast<QzenWidgetEnum*>(
            delegate.createEditor(view.viewport(), QStyleOptionViewItem(), enumModel.cell()));
        QVERIFY(widget);
        widget->comboBox()->setCurrentIndex(1);
        QCOMPARE(committed.count(), 1);
        delegate.setModelData(widget, &enumModel, enumModel.cell());
        QCOMPARE(enumModel.writes.size(), 1);
        // An int and not the text "1". This differs from the spin boxes, which write text under
        // the same edit role.
        QCOMPARE(enumModel.writes[0].value, QVariant(1));
        delete widget;
    }

    // An enumeration editor opened and left without a new choice writes nothing: in a plain cell,
    // and on the IdentifierType of a node id, where a write would reset the identifier.
    void aLookAtAnEnumerationWritesNothing()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel plain;
        fill(plain, scalar(OpcUaType_Int32), modeType().getDataTypeId());
        // Replaces the 42 from scalar() by 1, the number that choosing item 1 of this enumeration
        // writes in the test before.
        plain.set(Roles::ValueRole, QVariant::fromValue(UaVariant(OpcUa_Int32(1))));
        QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), plain.cell());
        QVERIFY(qobject_cast<QzenWidgetEnum*>(editor));
        delegate.setModelData(editor, &plain, plain.cell());
        QCOMPARE(plain.writes.size(), 0);
        delete editor;

        // A type cache that knows the standard IdType enumeration, as a server's does.
        struct IdTypeCache : TypeCache
        {
            // Answers for the one id i=256 and passes the others on to the normal cache, so the
            // types that the other tests use stay known.
            UaEnumDefinition getEnumDefinition(const UaNodeId& id) override
            {
                if (!(id == UaNodeId(256u, 0)))
                    return TypeCache::getEnumDefinition(id);
                UaEnumDefinition idType;
                idType.setName(UaString("IdType"));
                idType.setDataTypeId(UaNodeId(256u, 0));
                const char* names[] = {"Numeric", "String", "Guid", "Opaque"};
                // The values are the positions in the list, 0 to 3, which is the numbering that
                // OPC UA gives the identifier types. The "1 (String)" expected below comes from
                // this.
                for (int i = 0; i < 4; ++i)
                {
                    UaEnumValue v;
                    v.setName(UaString(names[i]));
                    v.setValue(i);
                    idType.addEnumValue(v);
                }
                return idType;
            }
        } cache;
        UaVariant pump;
        pump.assignNodeId(UaNodeId(UaString("Pump"), 2));
        QzenVariantModel tree(pump, UaNodeId(OpcUaType_NodeId, 0), &cache);
        // Looks through all levels for the row by its label, so the test does not depend on where
        // the model puts it. The search stops at the first hit, hence the size of one when it is
        // found.
        const QModelIndexList found = tree.match(tree.index(0, 0), Qt::DisplayRole, QStringLiteral("IdentifierType"), 1,
            Qt::MatchExactly | Qt::MatchRecursive);
        QCOMPARE(found.size(), 1);
        // The match is in column 0, the name; the value to edit is its neighbour in column 1.
        const QModelIndex idType = found[0].sibling(found[0].row(), 1);
        QCOMPARE(idType.data().toString(), QStringLiteral("1 (String)"));
        editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), idType);
        QVERIFY(qobject_cast<QzenWidgetEnum*>(editor));
        delegate.setModelData(editor, &tree, idType);
        delete editor;
        // The whole node id is compared, not just the type: writing the type again is what could
        // lose the identifier "Pump" while the type still looked right.
        QVERIFY2(kestrova::test::sameBits(tree.value(), pump), tree.value().displayText().utf8Text());
        // The same type written by any other road keeps the identifier as well.
        QVERIFY(tree.setData(idType, 1, Qt::EditRole));
        QVERIFY2(kestrova::test::sameBits(tree.value(), pump), tree.value().displayText().utf8Text());
        // Another type still starts the identifier afresh.
        QVERIFY(tree.setData(idType, 0, Qt::EditRole));
        // Numeric instead of String: the old text cannot be an identifier of the new type, so it
        // starts as 0. The namespace 2 belongs to no type and stays.
        QVERIFY(tree.value() == UaVariant(UaNodeId(0u, 2)));
    }

    // An enumeration cell without a value opens with nothing chosen: a look writes nothing, and
    // the first value (the type's default) is written once the user chooses it.
    void anEnumerationCellWithoutValueStoresTheFirstChoice()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel plain;
        fill(plain, UaVariant(), modeType().getDataTypeId());
        auto* editor = qobject_cast<QzenWidgetEnum*>(
            delegate.createEditor(view.viewport(), QStyleOptionViewItem(), plain.cell()));
        QVERIFY(editor);
        // Nothing selected is more than a matter of looks. If item 0 were selected already,
        // choosing it would not change the index, the combo box would report no change and the
        // first value could not be entered at all.
        QCOMPARE(editor->comboBox()->currentIndex(), -1);
        delegate.setModelData(editor, &plain, plain.cell());
        QCOMPARE(plain.writes.size(), 0);
        editor->comboBox()->setCurrentIndex(0);
        delegate.setModelData(editor, &plain, plain.cell());
        QCOMPARE(plain.writes.size(), 1);
        QCOMPARE(plain.writes[0].role, int(Qt::EditRole));
        QCOMPARE(plain.writes[0].value.toInt(), 0);
        delete editor;
    }

    // A Boolean or integer cell without a value shows no value: a look writes nothing, and the
    // type's default (false, 0) is written once the user enters it.
    void aCellWithoutValueStoresTheDefaultEntered_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("written");
        // The roles are those of cells that do have a value: Boolean goes under ValueRole as a
        // UaVariant, the integers go under the edit role as text. A missing value changes when
        // something is written, not how.
        QTest::newRow("Boolean") << int(OpcUaType_Boolean) << int(Roles::ValueRole) << QStringLiteral("false");
        QTest::newRow("Int32") << int(OpcUaType_Int32) << int(Qt::EditRole) << QStringLiteral("0");
        QTest::newRow("SByte") << int(OpcUaType_SByte) << int(Qt::EditRole) << QStringLiteral("0");
        QTest::newRow("UInt64") << int(OpcUaType_UInt64) << int(Qt::EditRole) << QStringLiteral("0");
    }

    void aCellWithoutValueStoresTheDefaultEntered()
    {
        QFETCH(int, type);
        QFETCH(int, role);
        QFETCH(QString, written);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel plain;
        fill(plain, UaVariant(), UaNodeId(static_cast<OpcUa_UInt32>(type), 0));
        // fill() has put in whatever text an empty variant displays. The edit text is overwritten
        // here so that the spin box starts from an empty text.
        plain.set(Qt::EditRole, QString());
        std::unique_ptr<QWidget> editor(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), plain.cell()));
        QVERIFY(editor);
        auto* check = qobject_cast<QCheckBox*>(editor.get());
        // The common base class covers the signed and the unsigned spin box, so one branch serves
        // Int32, SByte and UInt64.
        auto* spin = qobject_cast<QzenSpinBoxBase*>(editor.get());
        QVERIFY(check || spin);
        // "No value" needs a look of its own in each editor: the third state of the check box, the
        // empty text of the spin box. Showing false or 0 instead would hide that nothing is
        // stored.
        if (check)
            QCOMPARE(check->checkState(), Qt::PartiallyChecked);
        else
            QCOMPARE(spin->text(), QString());
        delegate.setModelData(editor.get(), &plain, plain.cell());
        QCOMPARE(plain.writes.size(), 0);

        if (check) {
            // Two clicks are needed because a check box with three states goes from partially
            // checked to checked and only then to unchecked. One click would enter true.
            check->click();
            check->click();
            QCOMPARE(check->checkState(), Qt::Unchecked);
        } else {
            QTest::keyClicks(spin->editField(), QStringLiteral("0"));
        }
        // The second call must write although the value entered is the type's default. An editor
        // that compared its number with the default instead of noticing the entry would drop it
        // here.
        delegate.setModelData(editor.get(), &plain, plain.cell());
        QCOMPARE(plain.writes.size(), 1);
        QCOMPARE(plain.writes[0].role, role);
        const QVariant value = plain.writes[0].value;
        QCOMPARE(role == Qt::EditRole ? value.toString()
                                      : QString::fromUtf8(value.value<UaVariant>().displayText().utf8Text()),
            written);
    }

    // A String cell without a value: left untouched it writes nothing; the empty string is entered
    // with Backspace (or Delete) in the empty field, or by clearing a typed text, and is written.
    void aStringCellWithoutValueTakesTheEmptyString_data()
    {
        QTest::addColumn<QString>("keys"); // typed before the Backspaces
        QTest::addColumn<int>("backspaces");
        QTest::addColumn<QString>("written"); // "-" for no write
        QTest::newRow("untouched") << "" << 0 << "-";
        // The key removes nothing and the text does not change, so a text change signal cannot be
        // what marks the entry. The key press itself has to count.
        QTest::newRow("Backspace in the empty field") << "" << 1 << "";
        // Ends with the same empty field as the untouched row, but after an entry. What is written
        // thus depends on what happened in the field and not only on its final text.
        QTest::newRow("typed and cleared") << "ab" << 2 << "";
        QTest::newRow("typed") << "ab" << 0 << "ab";
    }

    void aStringCellWithoutValueTakesTheEmptyString()
    {
        QFETCH(QString, keys);
        QFETCH(int, backspaces);
        QFETCH(QString, written);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel plain;
        fill(plain, UaVariant(), UaNodeId(OpcUaType_String, 0));
        plain.set(Qt::EditRole, QString());
        std::unique_ptr<QWidget> editor(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), plain.cell()));
        auto* line = qobject_cast<QLineEdit*>(editor.get());
        QVERIFY(line);
        QTest::keyClicks(line, keys);
        for (int i = 0; i < backspaces; ++i)
            QTest::keyClick(line, Qt::Key_Backspace);
        delegate.setModelData(editor.get(), &plain, plain.cell());
        // The marker "-" stands for no write, because an empty column already means that the empty
        // string is expected to be written.
        if (written == QLatin1String("-")) {
            QCOMPARE(plain.writes.size(), 0);
            // "No value" is told apart from the empty text.
            QVERIFY(!line->placeholderText().isEmpty());
            return;
        }
        QCOMPARE(plain.writes.size(), 1);
        QCOMPARE(plain.writes[0].role, int(Qt::EditRole));
        QCOMPARE(plain.writes[0].value.toString(), written);
        // Once something was entered, even the empty string, the placeholder is gone. The user can
        // see the difference between "no value" and "empty text" before leaving the cell.
        QVERIFY(line->placeholderText().isEmpty());
    }

    // A String cell holding the empty string or a text keeps its old behaviour: unchanged, nothing
    // is written.
    void aStringCellWithValueWritesOnlyChanges()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel plain;
        // This String value exists and has no characters, unlike the UaVariant() of the test
        // before. Only the missing value may turn a Backspace in the empty field into a write.
        UaVariant empty;
        empty.assignString(UaString(""));
        fill(plain, empty, UaNodeId(OpcUaType_String, 0));
        std::unique_ptr<QWidget> editor(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), plain.cell()));
        auto* line = qobject_cast<QLineEdit*>(editor.get());
        QVERIFY(line);
        // The same key that enters the empty string into a cell without value. Here the cell holds
        // that string already, so nothing has changed and nothing is written.
        QTest::keyClick(line, Qt::Key_Backspace);
        delegate.setModelData(editor.get(), &plain, plain.cell());
        QCOMPARE(plain.writes.size(), 0);
    }

    void readOnlyEditors()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        fill(model, scalar(OpcUaType_Int32), UaNodeId(OpcUaType_Int32, 0));
        model.set(Roles::ReadOnlyRole, true);
        QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell());
        // An inline editor is disabled as a whole. The dialog further down takes the other way and
        // is switched to read-only.
        QVERIFY(!editor->isEnabled());
        delete editor;
        // Fills the cell again without touching ReadOnlyRole, so the flag set above still holds
        // for the node id dialog.
        fill(model, scalar(OpcUaType_NodeId), UaNodeId(OpcUaType_NodeId, 0));
        auto dialog = qobject_cast<QzenDialogWidgetBase*>(
            delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell()));
        QVERIFY(dialog && dialog->isReadOnly());
        delete dialog;
    }

    void dateTimeRange()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        fill(model, scalar(OpcUaType_DateTime), UaNodeId(OpcUaType_DateTime, 0));
        auto edit = qobject_cast<QDateTimeEdit*>(delegate.createEditor(view.viewport(), QStyleOptionViewItem(), model.cell()));
        QVERIFY(edit);
        // 1601-01-01 UTC is the zero point of the OPC UA DateTime. The limits are compared in UTC;
        // in local time they would shift with the time zone of the machine.
        QCOMPARE(edit->minimumDateTime(), QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC));
        QCOMPARE(edit->maximumDateTime(), QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
        // Sub-millisecond ticks survive an editor closed unchanged.
        delegate.setModelData(edit, &model, model.cell());
        QCOMPARE(model.writes.size(), 0);
        delete edit;
    }

    void buttonGeometry()
    {
        // The button is a square as high as the cell at its right edge: for 100 by 20 it starts at
        // 100 - 20 = 80. In the second cell the height 20 exceeds the width 15, so the button
        // takes the whole cell and does not stick out to the left.
        QCOMPARE(QzenModelDelegate::buttonRect(QRect(0, 0, 100, 20)), QRect(80, 0, 20, 20));
        QCOMPARE(QzenModelDelegate::buttonRect(QRect(10, 5, 15, 20)), QRect(10, 5, 15, 20));
        RoleModel model;
        model.set(Roles::ArrayTypeRole, 1);
        model.set(Roles::ArraySizeEditableRole, true);
        // Both the array type and the editable size are set on this cell. The neighbour in column
        // 0 has neither and gets no button, and read-only below takes the button away again.
        QVERIFY(QzenModelDelegate::showsButton(model.cell()));
        QVERIFY(!QzenModelDelegate::showsButton(model.index(0, 0)));
        model.set(Roles::ReadOnlyRole, true);
        QVERIFY(!QzenModelDelegate::showsButton(model.cell()));
    }

    void arrayButtonDialogs()
    {
        QTreeView view;
        QzenModelDelegate delegate(&view);
        ScriptedQuestions questions;
        RoleModel model;
        model.set(Roles::ArrayTypeRole, 1);
        model.set(Roles::ArraySizeEditableRole, true);
        model.set(Roles::ArrayDimensionsRole, QStringLiteral("5"));
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 100, 20);
        // Sends a mouse event straight to editorEvent, without a view. With the 100 by 20 cell
        // above, the button covers x from 80 to 99, so (90, 10) is on it and (10, 10) is beside
        // it.
        const auto click = [&](QPoint at, QEvent::Type type) {
            QMouseEvent event(type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            return delegate.editorEvent(&event, &model, option, model.cell());
        };
        // A press on the drawn button is taken; one on a cell without button is not.
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonPress));
        // Column 0 has no button, so the delegate must answer false here without reading the
        // event, which is null.
        QVERIFY(!delegate.editorEvent(nullptr, &model, option, model.index(0, 0)));
        {
            QMouseEvent press(QEvent::MouseButtonPress, QPoint(90, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QVERIFY(!delegate.editorEvent(&press, &model, option, model.index(0, 0)));
        }
        // The answer repeats the present size 5 and is confirmed with OK. An unchanged size must
        // not be written, just as an unchanged editor writes nothing.
        questions.answerInteger(5, true, QStringLiteral("Array Size"));
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonRelease));
        QCOMPARE(model.writes.size(), 0);
        questions.answerInteger(7, true, QStringLiteral("Array Size"));
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonRelease));
        QCOMPARE(model.writes.size(), 1);
        QCOMPARE(model.writes[0].role, int(Roles::ArrayDimensionsRole));
        QCOMPARE(model.writes[0].value, QVariant(QStringLiteral("7")));
        // A cancelled size question writes nothing.
        model.writes.clear();
        // The second argument false is the Cancel of the question. The 9 is delivered all the same
        // and must be ignored.
        questions.answerInteger(9, false, QStringLiteral("Array Size"));
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonRelease));
        QCOMPARE(model.writes.size(), 0);
        // A size the model refuses is told, not dropped in silence.
        model.writes.clear();
        model.refuse = true;
        // Two answers in the order needed: first the size, then the OK for the message that it was
        // refused. If no message came, the second answer would stay pending and the check below
        // would fail.
        questions.answerInteger(20000000, true, QStringLiteral("Array Size"));
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Array Size"));
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonRelease));
        // The refused write is recorded all the same, because RoleModel appends to its list before
        // it returns false. One entry shows that the delegate tried once and did not repeat the
        // attempt.
        QCOMPARE(model.writes.size(), 1);
        QCOMPARE(questions.pending(), 0);
        QVERIFY(questions.asked().last().text.contains(QStringLiteral("20000000")));
        model.refuse = false;
        // A release outside the button opens nothing.
        QVERIFY(!click(QPoint(10, 10), QEvent::MouseButtonRelease));

        // Matrix with a fixed second dimension.
        model.writes.clear();
        model.set(Roles::ArrayTypeRole, 2);
        model.set(Roles::ArrayDimensionsRole, QStringLiteral("2,3"));
        // Only the second length is given, as 3. The dialog's callback expects the matching spin
        // box to be locked at 3 and the first one, whose entry is not set here, to stay editable.
        UaInt32Array fixed;
        fixed.allocate(2);
        fixed[1] = 3;
        model.set(Roles::FixedDimensionsRole, QVariant::fromValue(fixed));
        // The callback rejects the dialog when the boxes are not as expected. Such a mismatch
        // therefore shows up below as a missing write and not as a failure at this place.
        questions.answerDialog(
            [](QDialog* dialog) {
                const QList<QSpinBox*> boxes = dialog->findChildren<QSpinBox*>();
                if (boxes.size() != 2 || boxes[0]->value() != 2 || !boxes[0]->isEnabled() || boxes[1]->value() != 3 ||
                    boxes[1]->isEnabled())
                    return int(QDialog::Rejected);
                boxes[0]->setValue(4);
                return int(QDialog::Accepted);
            },
            QStringLiteral("Matrix Dimensions"));
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonRelease));
        QCOMPARE(model.writes.size(), 1);
        // The dialog's boxes are joined into one text in their order: 4 from the edit and 3 from
        // the locked box give "4,3".
        QCOMPARE(model.writes[0].value, QVariant(QStringLiteral("4,3")));
        // Cancelled after a change: nothing written.
        model.writes.clear();
        questions.answerDialog(
            [](QDialog* dialog) {
                const QList<QSpinBox*> boxes = dialog->findChildren<QSpinBox*>();
                // The box is changed before the dialog is rejected, so that an edit exists which
                // could be written by mistake.
                if (!boxes.isEmpty())
                    boxes[0]->setValue(6);
                return int(QDialog::Rejected);
            },
            QStringLiteral("Matrix Dimensions"));
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonRelease));
        QCOMPARE(model.writes.size(), 0);
        // Without fixed dimensions a line edit holds the text.
        model.writes.clear();
        model.set(Roles::FixedDimensionsRole, QVariant());
        questions.answerDialog(
            [](QDialog* dialog) {
                auto line = dialog->findChild<QLineEdit*>();
                // A spin box has a line edit inside it as well, so finding a QLineEdit proves
                // little by itself. The text "2,3" shows that it is the one field with all the
                // lengths.
                if (!line || line->text() != QStringLiteral("2,3"))
                    return int(QDialog::Rejected);
                line->setText(QStringLiteral("3,3"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("Matrix Dimensions"));
        QVERIFY(click(QPoint(90, 10), QEvent::MouseButtonRelease));
        QCOMPARE(model.writes.size(), 1);
        QCOMPARE(model.writes[0].value, QVariant(QStringLiteral("3,3")));
        QCOMPARE(questions.pending(), 0);
    }

    // The ranks 0, -2 and -3 leave the shape open (one or more dimensions, any, scalar or one
    // dimension), so the command is offered even where the data type is fixed. With -1 or a
    // positive rank the shape is settled and DataTypeChangeableRole decides. Without a rank it is
    // not offered, even when changeable.
    void changeDataTypeOffered_data()
    {
        QTest::addColumn<QVariant>("rank");
        QTest::addColumn<bool>("changeable");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no rank") << QVariant() << true << false;
        QTest::newRow("rank 0") << QVariant(0) << false << true;
        QTest::newRow("rank -2") << QVariant(-2) << false << true;
        QTest::newRow("rank -3") << QVariant(-3) << false << true;
        QTest::newRow("rank -1 fixed") << QVariant(-1) << false << false;
        QTest::newRow("rank -1 changeable") << QVariant(-1) << true << true;
        QTest::newRow("rank 2 fixed") << QVariant(2) << false << false;
        QTest::newRow("rank 2 changeable") << QVariant(2) << true << true;
    }

    void changeDataTypeOffered()
    {
        QFETCH(QVariant, rank);
        QFETCH(bool, changeable);
        QFETCH(bool, offered);
        RoleModel model;
        model.set(Roles::ValueRankRole, rank);
        model.set(Roles::DataTypeChangeableRole, changeable);
        QCOMPARE(QzenModelDelegate::dataTypeChangeOffered(model.cell()), offered);
    }

    // The delegate in the variant dialog's tree: editing a cell, the context menu commands.
    void inTheTreeView()
    {
        QzenDialogWidgetVariant dialog(0, &m_cache);
        dialog.setExpandMode(false, -1);
        dialog.setTypedValue(record(true), recordType().getDataTypeId());
        QTreeView* tree = dialog.treeView();
        QzenVariantModel* model = dialog.model();
        // Watches the model for the rest of the test and reports inconsistent signals or indexes
        // as test failures. The model is its parent, so it is destroyed together with it.
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        auto delegate = qobject_cast<QzenModelDelegate*>(tree->itemDelegate());
        QVERIFY(delegate);
        dialog.show();
        // The test needs real row positions: visualRect() is useful only after the view has been
        // laid out on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Expand All from the value column opens the row and every descendant.
        const QModelIndex top = model->index(0, 0);
        tree->scrollTo(top);
        // The slots are called directly, without a click. The hidden menu is moved over the wanted
        // cell first, since its position then tells the command which row is meant. Here that is
        // the value column, although the tree expands at column 0.
        delegate->contextMenu()->move(tree->viewport()->mapToGlobal(tree->visualRect(top.siblingAtColumn(1)).center()));
        delegate->sltExpandAll();
        // Counted from the end of the record: "Points" is its fourth field from the last. The
        // label is checked next, so a change to the record type fails there and not in the
        // expansion checks.
        const QModelIndex points = model->index(recordType().getChildCount() - 4, 0, top);
        QCOMPARE(points.data().toString(), QStringLiteral("Points"));
        QVERIFY(tree->isExpanded(top));
        QVERIFY(tree->isExpanded(points));
        // One level deeper than the checks above: the second element of the array must be open
        // too, otherwise only the row and its direct children were expanded.
        QVERIFY(tree->isExpanded(model->index(1, 0, points)));
        delegate->sltCollapseAll();
        QVERIFY(!tree->isExpanded(points));

        // Copy Value puts the cell's edit text on the clipboard.
        delegate->sltExpandAll();
        const QModelIndex name = model->index(0, 1, top);
        delegate->contextMenu()->move(tree->viewport()->mapToGlobal(tree->visualRect(name).center()));
        delegate->sltCopyValue();
        QCOMPARE(QApplication::clipboard()->text(), name.data(Qt::EditRole).toString());

        // Editing a cell of the view writes through the delegate into the model.
        const QModelIndex count = model->index(1, 1, top);
        tree->edit(count);
        // Editors opened by a view are children of its viewport, which is why the search starts
        // there.
        auto spin = tree->viewport()->findChild<QzenSpinBoxSigned*>();
        QVERIFY(spin);
        spin->setValue(99);
        // Raises the delegate's own commitData signal, as an editor that is done would. The view
        // is connected to it and calls setModelData, so the whole way into the model is tested.
        QMetaObject::invokeMethod(delegate, "commitData", Q_ARG(QWidget*, spin));
        // Decodes the structure anew from the model's value. Field 1 is the row edited, so this
        // proves that the number reached the encoded value and not just the display.
        UaGenericStructureValue back(objectOf(model->value()), recordType());
        QCOMPARE(QString::fromUtf8(back.getFieldValue(1).displayText().utf8Text()), QStringLiteral("99"));
        dialog.hide();
    }

    // The model changes while the size or dimensions question is open: the answer goes to the
    // array asked about, and to nothing when that array is gone.
    void arrayDialogsFollowTheirCell_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("array, row inserted above") << 1 << false;
        QTest::newRow("array, row removed") << 1 << true;
        QTest::newRow("matrix, row inserted above") << 2 << false;
        QTest::newRow("matrix, row removed") << 2 << true;
    }
    void arrayDialogsFollowTheirCell()
    {
        QFETCH(int, kind);
        QFETCH(bool, removed);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        // Needs rows that can be inserted and removed under an open question, and that store what
        // is written, so that the test can see which row got the answer.
        QStandardItemModel model(1, 2);
        const QModelIndex cell = model.index(0, 1);
        // The row's kind is used directly as the array type, 1 for an array and 2 for a matrix. It
        // also decides which question the button opens.
        model.setData(cell, kind, Roles::ArrayTypeRole);
        model.setData(cell, true, Roles::ArraySizeEditableRole);
        model.setData(cell, kind == 1 ? QStringLiteral("5") : QStringLiteral("2,3"), Roles::ArrayDimensionsRole);
        // The label moves along with its row, so the row asked about can still be recognised after
        // the insertion.
        model.setData(model.index(0, 0), QStringLiteral("asked"));
        const auto change = [&] {
            if (removed)
                model.removeRow(0);
            else
                model.insertRow(0);
        };
        ChangingQuestions questions;
        if (kind == 1)
        {
            // The size question runs the change through the hook. The matrix dialog below has no
            // hook, so its callback makes the change itself before it fills in the text.
            questions.whileAsked = change;
            questions.answerInteger(7, true, QStringLiteral("Array Size"));
        }
        else
        {
            questions.answerDialog(
                [&](QDialog* dialog) {
                    change();
                    dialog->findChild<QLineEdit*>()->setText(QStringLiteral("4,4"));
                    return int(QDialog::Accepted);
                },
                QStringLiteral("Matrix Dimensions"));
        }
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 100, 20);
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(90, 10), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // The delegate gets a plain index, which the change makes stale while the question is
        // open. To pass this test it must find its cell again by something that follows the row,
        // such as a persistent index, or notice that the row is gone.
        QVERIFY(delegate.editorEvent(&release, &model, option, cell));
        QCOMPARE(questions.pending(), 0);
        const QString answer = kind == 1 ? QStringLiteral("7") : QStringLiteral("4,4");
        // Demands the answer in the labelled row and in no other. After the insertion row 0 is new
        // and must stay without it, while row 1 holds it. After the removal no row is left, and
        // what was tested is that the call returned and used up its answer.
        for (int row = 0; row < model.rowCount(); ++row)
        {
            const bool asked = model.index(row, 0).data().toString() == QLatin1String("asked");
            QCOMPARE(model.index(row, 1).data(Roles::ArrayDimensionsRole).toString() == answer, asked);
        }
    }

    // The menu key opens the context menu for the current cell: its commands act on that cell.
    void menuKeyOpensTheMenuForTheCurrentCell()
    {
        QzenDialogWidgetVariant dialog(0, &m_cache);
        dialog.setTypedValue(record(true), recordType().getDataTypeId());
        QTreeView* tree = dialog.treeView();
        QzenVariantModel* model = dialog.model();
        auto delegate = qobject_cast<QzenModelDelegate*>(tree->itemDelegate());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QModelIndex name = model->index(0, 1, model->index(0, 0));
        tree->setFocus();
        tree->setCurrentIndex(name);
        bool shown = false;
        QTimer answer; // ends with the test, also when no menu ran
        answer.setSingleShot(true);
        // The menu runs its own event loop inside the sendEvent call below. The timer fires in
        // that loop, which is the only chance to look at the menu while it is open.
        connect(&answer, &QTimer::timeout, [&] {
            QMenu* menu = delegate->contextMenu();
            shown = menu->isVisible();
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("Copy Value"))
                    action->trigger();
            // Ends the menu's event loop. Without it sendEvent would not return and the test would
            // hang.
            menu->close();
        });
        answer.start(0);
        // Emptied first, so that a text left over from another test cannot pass for the result of
        // this one.
        QApplication::clipboard()->clear();
        // The event reports the tree's corner and not the place of the cell. A delegate that went
        // by the position would act on another row than the current one.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), tree->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(tree, &key);
        QVERIFY(shown);
        QCOMPARE(QApplication::clipboard()->text(), name.data(Qt::EditRole).toString());
        dialog.hide();
    }

    // A right click near the bottom of the screen opens the menu above the cursor: its commands
    // still act on the row clicked, not on the row under the menu's corner.
    void menuOpenedAboveTheCursorActsOnTheRowClicked()
    {
        UaInt32Array elements;
        elements.allocate(40);
        // Forty different numbers, so the text copied tells which row the command acted on, and
        // more rows than fit into the view.
        for (OpcUa_UInt32 i = 0; i < 40; ++i)
            elements[i] = OpcUa_Int32(1000 + i);
        UaVariant array;
        array.assignInt32Array(elements);
        QzenVariantModel model(array, UaNodeId(OpcUaType_Int32, 0), &m_cache);
        QTreeView view;
        auto delegate = new QzenModelDelegate(&view);
        view.setItemDelegate(delegate);
        view.setModel(&model);
        view.expandAll();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The view is 180 high and starts 200 above the bottom of the screen, so it ends about 20
        // above it. A menu opened in its lowest rows has no room below and has to go up.
        view.setGeometry(screen.left() + 10, screen.bottom() - 200, 300, 180);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QModelIndex top = model.index(0, 0);
        QModelIndex clicked;
        // Searches from the last row upwards and takes the first cell that lies wholly inside the
        // viewport, which is the lowest one fully visible. If no cell fits, the check after the
        // loop stops the test.
        for (int row = model.rowCount(top) - 1; row >= 0 && !clicked.isValid(); --row)
        {
            const QModelIndex cell = model.index(row, 1, top);
            if (view.viewport()->rect().contains(view.visualRect(cell)))
                clicked = cell;
        }
        QVERIFY(clicked.isValid());
        // A quarter of the width to the left of the centre: still inside the cell, and well away
        // from its right edge.
        const QPoint point = view.visualRect(clicked).center() - QPoint(view.visualRect(clicked).width() / 4, 0);
        bool above = false;
        // Set up before the click, because the click returns only after the menu has closed. The
        // function runs inside the menu's event loop.
        QTimer::singleShot(0, [&] {
            QMenu* menu = delegate->contextMenu();
            above = menu->geometry().top() < view.viewport()->mapToGlobal(point).y();
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("Copy Value"))
                    action->trigger();
            menu->close();
        });
        QApplication::clipboard()->clear();
        QTest::mouseClick(view.viewport(), Qt::RightButton, Qt::NoModifier, point);
        // Makes sure that the case under test came about at all. With a menu below the cursor the
        // copied text would be right without proving anything.
        QVERIFY(above);
        QCOMPARE(QApplication::clipboard()->text(), clicked.data(Qt::EditRole).toString());
    }

    // Keys in the variant dialog: Return in a cell editor stores the cell and keeps the dialog,
    // Escape there drops the edit and keeps the dialog; Return or Space on a button presses that
    // button; Escape in the tree cancels.
    void variantDialogKeys_data()
    {
        QTest::addColumn<int>("editKey");   // 0: no cell edit
        QTest::addColumn<QString>("focus"); // tree, ok, cancel
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("stored");
        // The dialog starts with 7 and the cell editor types 42, so the last column tells whether
        // the cell edit was kept. In this row Return stores 42 and a second Return, now in the
        // tree, accepts the dialog.
        QTest::newRow("Return in the cell, Return in the tree") << int(Qt::Key_Return) << "tree" << int(Qt::Key_Return)
                                                                 << int(QDialog::Accepted) << 42;
        QTest::newRow("Escape in the cell, Return in the tree") << int(Qt::Key_Escape) << "tree" << int(Qt::Key_Return)
                                                                 << int(QDialog::Accepted) << 7;
        QTest::newRow("Escape in the tree") << 0 << "tree" << int(Qt::Key_Escape) << int(QDialog::Rejected) << 7;
        // The result is Rejected and yet 42 is expected: the cell edit had reached the dialog's
        // model before Cancel was pressed. Whoever uses the dialog has to look at its result and
        // not only at its value.
        QTest::newRow("Return on Cancel") << int(Qt::Key_Return) << "cancel" << int(Qt::Key_Return)
                                          << int(QDialog::Rejected) << 42;
        QTest::newRow("Space on Cancel") << 0 << "cancel" << int(Qt::Key_Space) << int(QDialog::Rejected) << 7;
        QTest::newRow("Space on OK") << int(Qt::Key_Return) << "ok" << int(Qt::Key_Space) << int(QDialog::Accepted)
                                     << 42;
    }
    void variantDialogKeys()
    {
        QFETCH(int, editKey);
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, result);
        QFETCH(int, stored);
        QzenDialogWidgetVariant dialog(0, &m_cache);
        dialog.setTypedValue(UaVariant(OpcUa_Int32(7)), UaNodeId(OpcUaType_Int32, 0));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTreeView* tree = dialog.treeView();
        const QModelIndex cell = dialog.model()->index(0, 1, dialog.model()->index(0, 0));
        tree->setFocus();
        tree->setCurrentIndex(cell);
        if (editKey)
        {
            tree->edit(cell);
            QWidget* editor = tree->viewport()->findChild<QAbstractSpinBox*>();
            QVERIFY(editor);
            editor->setFocus();
            // Selects the old 7 so that the typed digits replace it; otherwise they would be added
            // to it.
            QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(editor, QStringLiteral("42"));
            QTest::keyClick(editor, Qt::Key(editKey));
            // The key pressed in the cell editor must end the cell edit alone. A key that
            // travelled on to the dialog would have closed it by now.
            QVERIFY(dialog.isVisible());
        }
        QDialogButtonBox* box = dialog.findChild<QDialogButtonBox*>();
        QWidget* target = tree;
        if (focus == QLatin1String("ok"))
            target = box->button(QDialogButtonBox::Ok);
        else if (focus == QLatin1String("cancel"))
            target = box->button(QDialogButtonBox::Cancel);
        // The focus is moved explicitly because the key goes to a particular widget: the tree, or
        // the one button that has to react to it.
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), result);
        bool ok = false;
        // Read after the dialog has closed, in the rejected rows as well, where it shows what the
        // dialog's model still holds.
        QCOMPARE(QString::fromUtf8(dialog.value(&ok).displayText().utf8Text()).toInt(), stored);
    }

    // "Change Data Type..." on an element of a Variant array, answered through the selector.
    void changeDataTypeThroughSelector()
    {
        QzenDialogWidgetVariant dialog(0, &m_cache);
        dialog.setTypedValue(variantArrayWith(point(1, 2)), UaNodeId(OpcUaType_Variant, 0));
        QTreeView* tree = dialog.treeView();
        QzenVariantModel* model = dialog.model();
        new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, model);
        auto delegate = qobject_cast<QzenModelDelegate*>(tree->itemDelegate());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ScriptedQuestions questions;
        // Accepted untouched, the Point element (a type the list does not offer, so its first item
        // is current) keeps its type and value.
        const QModelIndex pointElement = model->index(0, 0, model->index(0, 0));
        // Checks the starting point: the element's own type is Point, although the array as a
        // whole was given the data type Variant.
        QCOMPARE(pointElement.siblingAtColumn(1).data(Roles::DataTypeRole).value<UaNodeId>(), pointType().getDataTypeId());
        delegate->contextMenu()->move(tree->viewport()->mapToGlobal(tree->visualRect(pointElement).center()));
        const UaVariant before = model->value();
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDataTypeSelector"));
        delegate->sltChangeDataType();
        QCOMPARE(questions.pending(), 0);
        // The selector has no entry for Point and shows its first item instead. Taking that item
        // as the user's choice would turn the element into another type, which the bitwise
        // comparison would reveal.
        QVERIFY(kestrova::test::sameBits(model->value(), before));

        const QModelIndex element = model->index(1, 0, model->index(0, 0));
        QVERIFY(QzenModelDelegate::dataTypeChangeOffered(element));
        delegate->contextMenu()->move(tree->viewport()->mapToGlobal(tree->visualRect(element).center()));
        // Another type chosen, then Cancel: nothing changes.
        questions.answerDialog(
            [](QDialog* dialog) {
                auto selector = qobject_cast<QzenDataTypeSelector*>(dialog);
                // A choice is made before Cancel, so there is something that could be applied by
                // mistake.
                if (selector && selector->dataTypeBox())
                    selector->dataTypeBox()->setCurrentIndex(selector->dataTypeBox()->findText(QStringLiteral("Int16")));
                return int(QDialog::Rejected);
            },
            QStringLiteral("QzenDataTypeSelector"));
        delegate->sltChangeDataType();
        QVERIFY(kestrova::test::sameBits(model->value(), before));

        questions.answerDialog(
            [](QDialog* dialog) {
                auto selector = qobject_cast<QzenDataTypeSelector*>(dialog);
                if (!selector)
                    return int(QDialog::Rejected);
                // An element of a Variant array is a scalar (value rank -1).
                const int int16 = selector->dataTypeBox()->findText(QStringLiteral("Int16"));
                // Rejects when Int16 is missing from the list or the shape offered is not a
                // scalar. The element then keeps its old type and the comparisons below report it.
                if (int16 < 0 || selector->arrayType() != 0)
                    return int(QDialog::Rejected);
                selector->dataTypeBox()->setCurrentIndex(int16);
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenDataTypeSelector"));
        delegate->sltChangeDataType();
        QCOMPARE(questions.pending(), 0);
        const UaVariant back = model->value();
        // Reaches into the raw array to see the stored type of the element itself. The reference
        // points into `back`, which therefore has to stay alive until the comparisons are done.
        const OpcUa_Variant& second = static_cast<const OpcUa_Variant*>(back)->Value.Array.Value.VariantArray[1];
        QCOMPARE(int(second.Datatype), int(OpcUaType_Int16));
        QCOMPARE(int(second.ArrayType), int(OpcUa_VariantArrayType_Scalar));
        // The new type begins with its own default and not with something converted from the old
        // value.
        QCOMPARE(int(second.Value.Int16), 0);
        dialog.hide();
    }

    // "Change Data Type..." accepted untouched on the value itself writes nothing, also where the
    // value rank given for the node does not fit the value (an array read from a node that
    // claims to hold a scalar, a matrix where one dimension is expected).
    void aLookThroughTheSelectorWritesNothing_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<int>("valueRank");
        QTest::addColumn<int>("fixedDimensions");
        OpcUa_Int32 numbers[] = {1, 2, 3, 4, 5, 6};
        UaVariant array;
        QCOMPARE(array.assignRawArray(OpcUaType_Int32, 3, numbers, false), OpcUa_StatusCode(OpcUa_Good));
        UaVariant matrix;
        // The matrix is the default value that an edit widget makes for Int32 with the lengths 2
        // and 3, so this set-up relies on setDataTypeMatrix working.
        QzenEditWidgetVariant editor(0, &m_cache);
        UaInt32Array dimensions;
        dimensions.allocate(2);
        dimensions[0] = 2;
        dimensions[1] = 3;
        editor.setDataTypeMatrix(UaNodeId(OpcUaType_Int32, 0), dimensions);
        matrix = editor.value(nullptr);
        QVERIFY(matrix.isMatrix());
        // The rank -4 is used by this test alone and means that setValueRank is not called, see
        // the condition in the test function. The last column says how many lengths are given as
        // fixed.
        QTest::newRow("array, rank from the value") << array << -4 << 0;
        QTest::newRow("array, any rank") << array << -2 << 0;
        QTest::newRow("array, one dimension fixed at 3") << array << 1 << 1;
        QTest::newRow("array, node says scalar") << array << -1 << 0;
        QTest::newRow("matrix, rank from the value") << matrix << -4 << 0;
        QTest::newRow("matrix, node says one dimension") << matrix << 1 << 0;
        QTest::newRow("matrix, node says scalar or array") << matrix << -3 << 0;
    }

    void aLookThroughTheSelectorWritesNothing()
    {
        QFETCH(UaVariant, value);
        QFETCH(int, valueRank);
        QFETCH(int, fixedDimensions);
        QzenDialogWidgetVariant dialog(0, &m_cache);
        dialog.setTypedValue(value, UaNodeId(OpcUaType_Int32, 0));
        // Called after the value was set, so the rank meets a value that it may contradict, such
        // as -1 for an array.
        if (valueRank != -4)
        {
            UaInt32Array fixed;
            if (fixedDimensions > 0)
            {
                // The fixed length 3 is the actual length of the array in that row. A rank of 1
                // with this length fits the value, unlike the rows where the node claims another
                // shape.
                fixed.allocate(OpcUa_UInt32(fixedDimensions));
                fixed[0] = 3;
            }
            dialog.setValueRank(valueRank, fixed);
        }
        QTreeView* tree = dialog.treeView();
        QzenVariantModel* model = dialog.model();
        auto delegate = qobject_cast<QzenModelDelegate*>(tree->itemDelegate());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QModelIndex root = model->index(0, 0);
        delegate->contextMenu()->move(tree->viewport()->mapToGlobal(tree->visualRect(root).center()));
        const UaVariant before = model->value();
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDataTypeSelector"));
        delegate->sltChangeDataType();
        QCOMPARE(questions.pending(), 0);
        QVERIFY2(kestrova::test::sameBits(model->value(), before), model->value().displayText().utf8Text());
        // Comparing the value is not enough: writing the same value again would leave it equal but
        // still report a change to the view.
        QCOMPARE(changed.count(), 0);
        dialog.hide();
    }

    // The view's model changes while "Change Data Type..." asks (a row inserted above by an
    // update): the choice is not written to the row that moved under the menu.
    void changeDataTypeFollowsItsRow()
    {
        QTreeView view;
        auto delegate = new QzenModelDelegate(&view);
        view.setItemDelegate(delegate);
        QStandardItemModel model(1, 2);
        const QModelIndex cell = model.index(0, 1);
        model.setData(model.index(0, 0), QStringLiteral("asked"));
        model.setData(cell, QStringLiteral("5"));
        model.setData(cell, QVariant::fromValue(UaVariant(OpcUa_Int32(5))), Roles::ValueRole);
        model.setData(cell, QVariant::fromValue(UaNodeId(OpcUaType_Int32, 0)), Roles::DataTypeRole);
        // Type changeable and rank -1: the combination for which the command is offered, see
        // changeDataTypeOffered_data. Without it the selector would not open and its answer would
        // stay pending.
        model.setData(cell, true, Roles::DataTypeChangeableRole);
        model.setData(cell, -1, Roles::ValueRankRole);
        model.setData(cell, 0, Roles::ArrayTypeRole);
        view.setModel(&model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        delegate->contextMenu()->move(view.viewport()->mapToGlobal(view.visualRect(cell).center()));
        ScriptedQuestions questions;
        questions.answerDialog(
            [&](QDialog* dialog) {
                auto selector = qobject_cast<QzenDataTypeSelector*>(dialog);
                selector->dataTypeBox()->setCurrentIndex(
                    selector->dataTypeBox()->findData(QVariant::fromValue(UaNodeId(OpcUaType_Double, 0))));
                // The insertion happens while the selector is still open. The row asked about
                // moves to row 1, and the new, empty row 0 comes to lie under the menu.
                model.insertRow(0);
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenDataTypeSelector"));
        // The choice is dropped, but not in silence: a message is expected after the selector, and
        // the pending count below would show if it did not come.
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Change Data Type"));
        delegate->sltChangeDataType();
        QCOMPARE(questions.pending(), 0);
        // The inserted row has no data type, so the choice was not written to it. The row asked
        // about keeps Int32 as well, which means that Double went nowhere.
        QVERIFY(model.index(0, 1).data(Roles::DataTypeRole).isNull());
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("asked"));
        QVERIFY(model.index(1, 1).data(Roles::DataTypeRole).value<UaNodeId>() == UaNodeId(OpcUaType_Int32, 0));
    }

    void tableViewGetsNoMenu()
    {
        QTableView view;
        QzenModelDelegate delegate(&view);
        RoleModel model;
        view.setModel(&model);
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(5, 5), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        // In a table view the delegate leaves the right click to others and returns false. A menu
        // opened here would also block the test in its event loop.
        QVERIFY(!delegate.editorEvent(&release, &model, QStyleOptionViewItem(), model.cell()));
    }

    // Lengths come from a server (an argument's ArrayDimensions): beyond the bound no structured
    // default is made and the editor keeps its value.
    void hugeStructuredDefaultsKeepTheValue_data()
    {
        QTest::addColumn<int>("kind"); // 0 structure, 1 union, 2 option set
        QTest::addColumn<QList<int>>("lengths"); // one length: an array; more: a matrix
        QTest::newRow("structure array 2^31-1") << 0 << QList<int>{2147483647};
        QTest::newRow("union array 2^31-1") << 1 << QList<int>{2147483647};
        QTest::newRow("option set array 2^31-1") << 2 << QList<int>{2147483647};
        QTest::newRow("structure array bound+1") << 0 << QList<int>{10000001};
        // 65536 times 65536 is 2^32, which becomes 0 when multiplied in 32 bits and would then
        // pass any limit. The next row stays within 32 bits: 5000 times 5000 is 25,000,000, too
        // many elements although each length is small.
        QTest::newRow("structure matrix 65536x65536") << 0 << QList<int>{65536, 65536};
        QTest::newRow("union matrix 5000x5000") << 1 << QList<int>{5000, 5000};
    }
    void hugeStructuredDefaultsKeepTheValue()
    {
        QFETCH(int, kind);
        QFETCH(QList<int>, lengths);
        const UaNodeId type = kind == 0 ? pointType().getDataTypeId()
                              : kind == 1 ? choiceType().getDataTypeId() : flagsType().getDataTypeId();
        QzenEditWidgetVariant editor(0, &m_cache);
        // Gives the editor a known value, Int32 0, which is what has to be left after the
        // oversized request.
        editor.setDataType(UaNodeId(OpcUaType_Int32, 0));
        const UaVariant before = editor.value(nullptr);
        if (lengths.size() == 1)
        {
            editor.setDataTypeArray(type, quint32(lengths.at(0)));
        }
        else
        {
            UaInt32Array dimensions;
            dimensions.allocate(OpcUa_UInt32(lengths.size()));
            for (int i = 0; i < lengths.size(); ++i) dimensions[OpcUa_UInt32(i)] = lengths.at(i);
            editor.setDataTypeMatrix(type, dimensions);
        }
        // Both the value and the line are checked, since an editor could refuse the default and
        // still have changed its text.
        QVERIFY(editor.value(nullptr) == before);
        QCOMPARE(editor.lineEdit()->text(), QStringLiteral("0"));
    }

    // A matrix of an option set stored as integers is a matrix of that integer type with no bit
    // set (never the previous value of another type), and a dialog accepted untouched keeps it.
    void optionSetMatrixDefault()
    {
        QzenEditWidgetVariant editor(0, &m_cache);
        // Starts with a String, so that a value left over from the previous type would be noticed
        // at once by its built-in type.
        editor.setDataType(UaNodeId(OpcUaType_String, 0));
        UaInt32Array dimensions;
        dimensions.allocate(2);
        dimensions[0] = 2;
        dimensions[1] = 3;
        editor.setDataTypeMatrix(flagsType().getDataTypeId(), dimensions);
        const UaVariant made = editor.value(nullptr);
        QCOMPARE(int(made.builtInTypeId()), int(OpcUaType_UInt32));
        QVERIFY(made.isMatrix());
        UaUInt32Array shape;
        made.arrayDimensions(shape);
        QCOMPARE(int(shape.length()), 2);
        // Packs both lengths into one number: 2 * 10 + 3 = 23. Swapped lengths would give 32.
        QCOMPARE(int(shape[0]) * 10 + int(shape[1]), 23);
        // The value is stored as UInt32, but the editor must go on reporting the option set as the
        // data type; otherwise the names of the bits would be lost for the dialog.
        QCOMPARE(editor.dataTypeId(), flagsType().getDataTypeId());
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDialogWidgetVariant"));
        editor.dialogButton()->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(kestrova::test::sameBits(editor.value(nullptr), made));
    }

    // The edit widget's line shows floating-point values in their shortest exact text, and each
    // type's default is stored, also after a value of another type.
    void editWidgetTextsAndDefaults()
    {
        QzenEditWidgetVariant editor(0, &m_cache);
        // Makes a variant of type Float; the 0.1 next to it in the table is a Double.
        const auto single = [](OpcUa_Float f) {
            UaVariant v;
            v.assignFloat(f);
            return v;
        };
        // A Float 0.1 widened to Double is about 0.10000000149, so the second row fails if the
        // text is made from the widened number. 16777216 is 2^24 and is shown in plain digits,
        // while 1e300 keeps its exponent.
        const struct { UaVariant value; const char* text; } shown[] = {
            {UaVariant(0.1), "0.1"}, {single(0.1f), "0.1"}, {UaVariant(1e300), "1e+300"},
            {single(16777216.0f), "16777216"}};
        for (const auto& row : shown)
        {
            editor.setTypedValue(row.value, UaNodeId(OpcUa_UInt32(row.value.builtInTypeId()), 0));
            QCOMPARE(editor.lineEdit()->text(), QString::fromLatin1(row.text));
        }
        editor.setTypedValue(UaVariant(OpcUa_Int32(5)), UaNodeId(OpcUaType_Int32, 0));
        editor.setDataType(UaNodeId(OpcUaType_Boolean, 0));
        QVERIFY(editor.value(nullptr) == UaVariant(false));
        editor.setDataType(UaNodeId(OpcUaType_String, 0));
        QCOMPARE(int(editor.value(nullptr).builtInTypeId()), int(OpcUaType_String));
        // An array of length 0 is still an array of its type: the value has to say Int32 with no
        // elements and must not become a value without type.
        editor.setDataTypeArray(UaNodeId(OpcUaType_Int32, 0), 0);
        QCOMPARE(int(editor.value(nullptr).builtInTypeId()), int(OpcUaType_Int32));
        QCOMPARE(editor.value(nullptr).arrayElementCount(), 0);
        QCOMPARE(editor.dataTypeId(), UaNodeId(OpcUaType_Int32, 0));
    }

    // The edit widget hands its read-only and fixed-length flags, and nothing else, to its dialog's
    // cells; a value rank given before any value does no harm.
    void editWidgetFlagsReachTheDialog_data()
    {
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("fixedLength");
        // Bit 1 is read-only and bit 2 is fixed length. The last row sets the six bits above them,
        // 0xfc, and expects a dialog as editable as with no flags.
        QTest::newRow("editable") << 0u << false << false;
        QTest::newRow("read-only") << 1u << true << false;
        QTest::newRow("fixed length") << 2u << false << true;
        QTest::newRow("other bits") << 0xfcu << false << false;
    }
    void editWidgetFlagsReachTheDialog()
    {
        QFETCH(quint32, flags);
        QFETCH(bool, readOnly);
        QFETCH(bool, fixedLength);
        // Has no value when the rank is set, and nothing is compared afterwards: the call just has
        // to come through.
        QzenDialogWidgetVariant empty(0, &m_cache);
        empty.setValueRank(1, UaInt32Array());
        QzenEditWidgetVariant editor(flags, &m_cache);
        // Two elements, so that the dialog has an element cell to examine besides the cell of the
        // array itself.
        editor.setDataTypeArray(UaNodeId(OpcUaType_Int32, 0), 2);
        const UaVariant before = editor.value(nullptr);
        ScriptedQuestions questions;
        bool edited = false, resized = false;
        // Used only to tell that the callback ran. The model belongs to the dialog, so the pointer
        // is not followed after the click.
        QzenVariantModel* seen = nullptr;
        questions.answerDialog(
            [&](QDialog* dialog) {
                QzenVariantModel* model = qobject_cast<QzenDialogWidgetVariant*>(dialog)->model();
                seen = model;
                const QModelIndex top = model->index(0, 1);
                // The array's own cell stands for resizing, an element's cell for editing. With
                // fixed length the first is read-only while the second stays editable, so the two
                // results have to be taken separately.
                resized = !model->data(top, QzenVariantModel::ReadOnlyRole).toBool();
                const QModelIndex element = model->index(0, 1, model->index(0, 0));
                edited = model->flags(element).testFlag(Qt::ItemIsEditable);
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenDialogWidgetVariant"));
        editor.dialogButton()->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(seen);
        QCOMPARE(edited, !readOnly);
        QCOMPARE(resized, !readOnly && !fixedLength);
        QVERIFY(kestrova::test::sameBits(editor.value(nullptr), before));
    }

    // More than 999 elements, and a matrix, come back from a dialog accepted untouched in their order.
    void dialogKeepsTheOrderOfManyElements()
    {
        UaInt32Array elements;
        elements.allocate(1001);
        // The numbers run down from 1000 to 0, so a sort by value shows up as well as one by row
        // label, where "1000" would come before "999".
        for (OpcUa_UInt32 i = 0; i < 1001; ++i)
            elements[i] = OpcUa_Int32(1000 - i);
        UaVariant array;
        array.assignInt32Array(elements);
        UaInt32Array dimensions;
        dimensions.allocate(2);
        // 7 times 143 is 1001, so the same elements fill the matrix exactly and both values can be
        // put through the same loop.
        dimensions[0] = 7;
        dimensions[1] = 143;
        UaVariant matrix;
        QCOMPARE(matrix.assignInt32Matrix(elements, dimensions), OpcUa_StatusCode(OpcUa_Good));
        for (const UaVariant& value : {array, matrix})
        {
            QzenEditWidgetVariant editor(0, &m_cache);
            editor.setTypedValue(value, UaNodeId(OpcUaType_Int32, 0));
            ScriptedQuestions questions;
            questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDialogWidgetVariant"));
            editor.dialogButton()->click();
            QCOMPARE(questions.pending(), 0);
            QVERIFY(kestrova::test::sameBits(editor.value(nullptr), value));
        }
    }

    // The line shows a text longer than a line edit's default limit whole; the dialog accepted
    // untouched gives back the long text and a time finer than a millisecond bit for bit.
    void editWidgetLongValueAndLook()
    {
        QzenEditWidgetVariant editor(0, &m_cache);
        // A QLineEdit takes 32767 characters unless told otherwise. With 40000 a text cut at that
        // limit would be shorter than the original.
        const QString text(40000, QLatin1Char('x'));
        UaVariant longText;
        longText.assignString(UaString(text.toUtf8().constData()));
        OpcUa_DateTime t;
        // The two words are the high and low half of a count of 100 ns ticks. The count is odd,
        // whereas a whole number of milliseconds is a multiple of 10000, so a passage through a
        // QDateTime could not give it back.
        t.dwLowDateTime = 0x12345677u;
        t.dwHighDateTime = 0x01d8a000u;
        UaVariant time;
        time.assignDateTime(UaDateTime(t));
        for (const UaVariant& value : {longText, time})
        {
            editor.setTypedValue(value, UaNodeId(OpcUa_UInt32(value.builtInTypeId()), 0));
            if (value.builtInTypeId() == OpcUaType_String)
                QCOMPARE(editor.lineEdit()->text().size(), text.size());
            QSignalSpy changed(&editor, &QzenEditWidgetVariant::valueChanged);
            ScriptedQuestions questions;
            questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDialogWidgetVariant"));
            editor.dialogButton()->click();
            QCOMPARE(questions.pending(), 0);
            QVERIFY(kestrova::test::sameBits(editor.value(nullptr), value));
        }
    }

    void editWidget()
    {
        QzenEditWidgetVariant editor(0, &m_cache);
        // Before any type is set there is nothing to show, and the line gives a prompt instead. A
        // ByteString, further down, gets the same prompt because its value is not shown in the
        // line.
        QCOMPARE(editor.displayText(), QStringLiteral("Click '...' to display value"));
        editor.setDataType(UaNodeId(OpcUaType_Int32, 0));
        QCOMPARE(editor.lineEdit()->text(), QStringLiteral("0"));
        editor.setDataType(UaNodeId(OpcUaType_ByteString, 0));
        QCOMPARE(editor.displayText(), QStringLiteral("Click '...' to display value"));
        bool ok = false;
        QCOMPARE(int(editor.value(&ok).builtInTypeId()), int(OpcUaType_ByteString));
        editor.setDataTypeArray(UaNodeId(OpcUaType_Double, 0), 3);
        QCOMPARE(editor.value(&ok).arrayElementCount(), 3);
        UaInt32Array dimensions;
        dimensions.allocate(2);
        dimensions[0] = 2;
        editor.setDataTypeMatrix(UaNodeId(OpcUaType_Int16, 0), dimensions);
        // The call takes the lengths over and leaves the caller's array empty-handed: the 2 set
        // above now reads as 0. An array of dimensions has to be filled again before it is used
        // for another call.
        QCOMPARE(dimensions[0], 0);
        QVERIFY(editor.value(&ok).isMatrix());
        // Structured types get their defaults; types without a default keep the value.
        editor.setDataType(pointType().getDataTypeId());
        QVERIFY(editor.value(&ok) == point(0, 0));
        editor.setDataTypeArray(flagsType().getDataTypeId(), 2);
        QCOMPARE(int(editor.value(&ok).builtInTypeId()), int(OpcUaType_UInt32));
        editor.setDataType(UaNodeId(OpcUaType_DataValue, 0));
        // A DataValue has no default, so the editor keeps what it had, the option set array stored
        // as UInt32.
        QCOMPARE(int(editor.value(&ok).builtInTypeId()), int(OpcUaType_UInt32));

        // The dialog: Cancel changes nothing, Write emits once with the dialog's value.
        editor.setTypedValue(record(false), recordType().getDataTypeId());
        // Started after the value was set, so only what the two dialogs cause is counted.
        QSignalSpy changed(&editor, &QzenEditWidgetVariant::valueChanged);
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Rejected); }, QStringLiteral("QzenDialogWidgetVariant"));
        editor.dialogButton()->click();
        QCOMPARE(changed.count(), 0);
        questions.answerDialog(
            [](QDialog* dialog) {
                auto variant = qobject_cast<QzenDialogWidgetVariant*>(dialog);
                QzenVariantModel* model = variant->model();
                const QModelIndex top = model->index(0, 0);
                // Writes the record's first field under the edit role, which is the default role
                // of setData.
                model->setData(model->index(0, 1, top), QStringLiteral("renamed"));
                return int(QDialog::Accepted);
            },
            QStringLiteral("QzenDialogWidgetVariant"));
        editor.dialogButton()->click();
        // One signal for the accepted dialog and none for the cancelled one before it.
        QCOMPARE(changed.count(), 1);
        UaGenericStructureValue back(objectOf(editor.value(&ok)), recordType());
        QCOMPARE(QString::fromUtf8(back.getFieldValue(0).displayText().utf8Text()), QStringLiteral("renamed"));
    }

    // Opening the editor of a cell and closing it without edits (a dialog accepted) writes
    // nothing: in a plain cell, in the variant dialog's own tree, and through the variant edit
    // widget's dialog; each gives the value back bit for bit.
    void aLookNeverWrites_data()
    {
        QTest::addColumn<UaVariant>("value");
        for (const kestrova::test::HardValue& hard : kestrova::test::hardValues())
            QTest::newRow(hard.name) << hard.value;
        // Negative zero equals zero in an ordinary comparison, so a lost sign can be seen only by
        // comparing bits.
        QTest::newRow("DataValue of Double -0.0") << dataValueWith(UaVariant(-0.0));
    }

    void aLookNeverWrites()
    {
        QFETCH(UaVariant, value);
        // These are built-in types, so the number of the value's type also names its data type
        // node in namespace 0.
        const UaNodeId dataType(static_cast<OpcUa_UInt32>(value.builtInTypeId()), 0);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        // One look: open, accept if it is a dialog, hand back, close. A dialog has to be accepted,
        // since after a reject it would be no surprise that nothing is written. A failing QVERIFY
        // in here leaves only this lambda; the failure is still recorded for the row.
        const auto look = [&](QAbstractItemModel* model, const QModelIndex& cell) {
            QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), cell);
            QVERIFY(editor);
            if (auto* dialog = qobject_cast<QDialog*>(editor))
                dialog->accept();
            delegate.setModelData(editor, model, cell);
            delete editor;
        };

        RoleModel plain;
        fill(plain, value, dataType);
        look(&plain, plain.cell());
        QCOMPARE(plain.writes.size(), 0);

        QzenDialogWidgetVariant dialog(0, &m_cache);
        dialog.setTypedValue(value, dataType);
        QzenVariantModel* tree = dialog.model();
        // Connected after setTypedValue, so filling the dialog's model is not counted. From here
        // on any dataChanged is a write caused by the look.
        QSignalSpy changed(tree, &QAbstractItemModel::dataChanged);
        look(tree, tree->index(0, 1));
        QCOMPARE(changed.count(), 0);
        dialog.accept();
        bool ok = false;
        UaVariant back = dialog.value(&ok);
        QVERIFY(ok);
        // The dialog's value is compared even though no cell was written, because it is read back
        // out of the tree and could lose something on that way alone.
        QVERIFY2(kestrova::test::sameBits(back, value), back.displayText().utf8Text());

        QzenEditWidgetVariant editWidget(0, &m_cache);
        editWidget.setTypedValue(value, dataType);
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDialogWidgetVariant"));
        editWidget.dialogButton()->click();
        back = editWidget.value(&ok);
        QVERIFY(ok);
        QVERIFY2(kestrova::test::sameBits(back, value), back.displayText().utf8Text());
    }

    // A structure the tree cannot show (a body that does not decode, a type the cache does not
    // know), opened in the edit widget's dialog and written untouched: the value stays as it was.
    void aLookAtAnUndecodableStructureKeepsIt_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaNodeId>("dataType");
        // A TypeId naming the DataType instead of its binary encoding does not decode.
        UaExtensionObjectValue object = objectOf(point(1, 2));
        // A reference into `object`, not a copy. Changing the id through it changes what the next
        // assignExtensionObject call puts into a row, so the order of the statements below
        // matters.
        OpcUa_NodeId& typeId = static_cast<OpcUa_ExtensionObject*>(object)->TypeId.NodeId;
        // Releases whatever the old id holds before the new one is copied over it; an identifier
        // kept on the heap would leak otherwise.
        OpcUa_NodeId_Clear(&typeId);
        pointType().getDataTypeId().copyOut(&typeId);
        UaVariant broken;
        broken.assignExtensionObject(object);
        QTest::newRow("body that does not decode") << broken << pointType().getDataTypeId();
        // Only the numeric identifier is replaced. The namespace stays that of the Point type, and
        // the row's data type is built with the same namespace, so the value and its declared type
        // agree on being unknown.
        typeId.Identifier.Numeric = 999;
        UaVariant unknown;
        unknown.assignExtensionObject(object);
        QTest::newRow("type not known") << unknown << UaNodeId(999u, typeId.NamespaceIndex);
    }

    void aLookAtAnUndecodableStructureKeepsIt()
    {
        QFETCH(UaVariant, value);
        QFETCH(UaNodeId, dataType);
        QzenEditWidgetVariant editWidget(0, &m_cache);
        editWidget.setTypedValue(value, dataType);
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDialogWidgetVariant"));
        editWidget.dialogButton()->click();
        QCOMPARE(questions.pending(), 0);
        bool ok = false;
        const UaVariant back = editWidget.value(&ok);
        // The value has to be reported as good although the tree could not show it; an editor that
        // failed here would keep the user from writing the original back.
        QVERIFY(ok);
        QVERIFY2(kestrova::test::sameBits(back, value), back.displayText().utf8Text());
    }

    // The same for option sets whose values hold bits their types do not name, and for a cell of
    // an option set type without value (its dialog opens with no bit set): nothing is written,
    // and the dialogs give the value back bit for bit.
    void aLookAtAnOptionSetNeverWrites_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaNodeId>("dataType");
        for (const kestrova::test::HardOptionSet& hard : kestrova::test::hardOptionSets())
            QTest::newRow(hard.name) << hard.value << hard.definition.getDataTypeId();
        // The type's name becomes part of the row name, so every option set type gets a row with
        // an empty value besides the rows that hold bits.
        for (const UaOptionSetDefinition& type : kestrova::test::hardOptionSetTypes())
            QTest::addRow("%s without value", type.getName().utf8Text()) << UaVariant() << type.getDataTypeId();
        // Not of the type's storage type: shown and given back as it is.
        QTest::newRow("Int32 under a UInt32 option set type")
            << UaVariant(OpcUa_Int32(-5)) << kestrova::test::hardOptionSetTypes()[0].getDataTypeId();
    }

    void aLookAtAnOptionSetNeverWrites()
    {
        QFETCH(UaVariant, value);
        QFETCH(UaNodeId, dataType);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        RoleModel plain;
        fill(plain, value, dataType);
        QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), plain.cell());
        auto* dialog = qobject_cast<QzenDialogWidgetVariant*>(editor);
        // An option set opens the variant dialog and not a spin box, even though it is stored as
        // an integer.
        QVERIFY(dialog);
        dialog->accept();
        delegate.setModelData(editor, &plain, plain.cell());
        delete editor;
        QCOMPARE(plain.writes.size(), 0);
        // Rows without a value end here: giving back the value bit for bit through the edit widget
        // is checked only where there is one.
        if (value.isNullValue())
            return;

        QzenEditWidgetVariant editWidget(0, &m_cache);
        editWidget.setTypedValue(value, dataType);
        ScriptedQuestions questions;
        questions.answerDialog([](QDialog*) { return int(QDialog::Accepted); }, QStringLiteral("QzenDialogWidgetVariant"));
        editWidget.dialogButton()->click();
        bool ok = false;
        const UaVariant back = editWidget.value(&ok);
        QVERIFY(ok);
        QVERIFY2(kestrova::test::sameBits(back, value), back.displayText().utf8Text());
    }

    // The same for an element: a hard value inside a typed array and inside a Variant array is
    // read back bit for bit, and a look at the element's cell writes nothing.
    void aLookAtAnElementNeverWrites_data()
    {
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaNodeId>("dataType");
        for (const kestrova::test::HardValue& hard : kestrova::test::hardValues())
        {
            // An array of one element, copied from the scalar's own storage.
            const OpcUa_Variant& raw = *static_cast<const OpcUa_Variant*>(hard.value);
            // Most scalars lie directly in the variant's value, so its address is that of the
            // element. The larger types listed in the switch are held there as a pointer, which
            // has to be taken itself; the address of the union would copy the pointer's bytes as
            // if they were the element.
            const void* element = &raw.Value;
            switch (raw.Datatype)
            {
            case OpcUaType_Guid: element = raw.Value.Guid; break;
            case OpcUaType_NodeId: element = raw.Value.NodeId; break;
            case OpcUaType_ExpandedNodeId: element = raw.Value.ExpandedNodeId; break;
            case OpcUaType_QualifiedName: element = raw.Value.QualifiedName; break;
            case OpcUaType_LocalizedText: element = raw.Value.LocalizedText; break;
            default: break;
            }
            UaVariant array;
            QCOMPARE(array.assignRawArray(static_cast<OpcUa_BuiltInType>(raw.Datatype), 1, const_cast<void*>(element), false),
                OpcUa_StatusCode(OpcUa_Good));
            // Each hard value gives two rows, one with the element type fixed by the array and one
            // where each element carries its own type.
            QTest::addRow("%s in an array", hard.name)
                << array << UaNodeId(static_cast<OpcUa_UInt32>(hard.value.builtInTypeId()), 0);
            QTest::addRow("%s in a Variant array", hard.name)
                << variantArrayWith(hard.value) << UaNodeId(OpcUaType_Variant, 0);
        }
    }

    void aLookAtAnElementNeverWrites()
    {
        QFETCH(UaVariant, value);
        QFETCH(UaNodeId, dataType);
        QTreeView view;
        QzenModelDelegate delegate(&view);
        QzenVariantModel tree(value, dataType, &m_cache);
        // Checked before any editor is opened, so a value damaged while the tree is built is not
        // blamed on the delegate.
        QVERIFY2(kestrova::test::sameBits(tree.value(), value), tree.value().displayText().utf8Text());
        const QModelIndex array = tree.index(0, 0);
        QVERIFY(tree.rowCount(array) > 0);
        QModelIndex element = tree.index(0, 1, array);
        // A Variant element is a value node above its scalar.
        if (tree.rowCount(element.siblingAtColumn(0)) > 0)
            element = tree.index(0, 1, element.siblingAtColumn(0));
        QSignalSpy changed(&tree, &QAbstractItemModel::dataChanged);
        QWidget* editor = delegate.createEditor(view.viewport(), QStyleOptionViewItem(), element);
        // Not every element needs to have an editor. Without one the row still tests that the tree
        // gives the value back unchanged.
        if (editor)
        {
            if (auto* dialog = qobject_cast<QDialog*>(editor))
                dialog->accept();
            delegate.setModelData(editor, &tree, element);
            delete editor;
        }
        QCOMPARE(changed.count(), 0);
        QVERIFY2(kestrova::test::sameBits(tree.value(), value), tree.value().displayText().utf8Text());
    }

    void standardNames()
    {
        const struct
        {
            quint32 id;
            // The last two ids, 0 and the largest 32-bit number, belong to no standard node. They
            // have to give an empty name and not a neighbouring entry.
            const char* name;
        } rows[] = {{1, "Boolean"},
                    {22, "Structure"},
                    {24, "BaseDataType"},
                    {45, "HasSubtype"},
                    {84, "RootFolder"},
                    {298, "Argument_Encoding_DefaultBinary"},
                    {2256, "Server_ServerStatus"},
                    {2258, "Server_ServerStatus_CurrentTime"},
                    {3062, "DefaultBinary"},
                    {15957, "OPCUANamespaceMetadata"},
                    {24244, "FileType_MaxByteStringLength"},
                    {0, ""},
                    {4294967295u, ""}};
        for (const auto& row : rows)
            QCOMPARE(standardDataTypeName(row.id), QString::fromLatin1(row.name));

        // Every row of the standard's list, and nothing else in its range.
        QFile csv(QString::fromStdString(KESTROVA_SOURCE_DIR + "/stack/schema/NodeIds.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly | QIODevice::Text));
        QSet<quint32> listed;
        while (!csv.atEnd())
        {
            const QStringList parts = QString::fromUtf8(csv.readLine()).trimmed().split(QLatin1Char(','));
            // Lines without a second column, such as an empty one at the end, are passed over.
            if (parts.size() < 2)
                continue;
            // Text that is no number becomes 0 here. As id 0 has an empty name, such a line fails
            // the comparison below instead of going unnoticed.
            const quint32 id = parts[1].toUInt();
            listed.insert(id);
            QCOMPARE(standardDataTypeName(id), parts[0]);
        }
        // Guards against a list that is cut short: with only a few lines read, the loop above
        // would have compared next to nothing and still passed.
        QVERIFY(listed.size() > 7000);
        // The check in the other direction: ids from 0 to 29999 that the list does not contain
        // must have no name. Listed ids above that range are covered by the loop over the list.
        for (quint32 id = 0; id < 30000; ++id)
            if (!listed.contains(id))
                QVERIFY2(standardDataTypeName(id).isEmpty(), qPrintable(QString::number(id)));
    }
};

// Supplies the main function that runs the slots of this class. The .moc file included after it is
// needed because a class with Q_OBJECT defined in a .cpp file gets its meta-object code only that
// way; without it the link fails.
KESTROVA_GUI_TEST_MAIN(ModelDelegateTest)
#include "modeldelegate_test.moc"
