// One contract over every value editor: round trips, refused foreign values, the order of the two
// change signals and the display flags; then the text rows each editor must judge.
#include "guitest.h"
#include "hardvalues.h"
#include "scriptedquestions.h"

#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenwidgetbase.h>
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetstring.h>

#include <QApplication>
#include <QComboBox>
#include <QPointer>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>
#include <QtTest>

#include <uabase/uaguid.h>

#include <functional>
#include <memory>

namespace {

// Values 2 Stopped and 1 Running, added out of order.
UaEnumDefinition pumpStates()
{
    // Stopped goes in before Running so that a list sorted by value differs from one in insertion
    // order. The enumeration tests rely on it: the first item must be Running with value 1, not
    // the first one added.
    UaEnumDefinition definition;
    UaEnumValue stopped;
    stopped.setName(UaString("Stopped"));
    stopped.setValue(2);
    definition.addEnumValue(stopped);
    UaEnumValue running;
    running.setName(UaString("Running"));
    running.setValue(1);
    definition.addEnumValue(running);
    return definition;
}

// One kind of editor: how to make it and the names of its typed signal and change slot.
struct EditorKind
{
    // The name is the key that data rows use to find a kind, and displayFlags_data reads its
    // prefix to decide which meaning of the flags applies. Renaming a kind therefore means
    // changing the rows and keeping its prefix.
    const char* name;
    // Gives a new widget without a parent, so the caller owns it. The tests put it straight into a
    // unique_ptr.
    std::function<QWidget*(quint32 flags)> make;
    // The text is handed to the string-based connect at run time, so it has to match the signal's
    // signature as moc records it.
    const char* typedSignal; // normalised signature
    // Written with its parentheses. roundTrip cuts them off, because QMetaObject::invokeMethod
    // expects the bare method name.
    const char* changeSlot;
};

// The table is built on first use and lives until the program ends, which is why kind() can hand
// out references into it.
const QVector<EditorKind>& editorKinds()
{
    static const QVector<EditorKind> kinds = {
        {"WidgetNodeId", [](quint32 f) -> QWidget* { return new QzenWidgetNodeId(f); }, "nodeIdChanged(UaNodeId)",
            "sltNodeIdChanged()"},
        {"DialogWidgetNodeId", [](quint32 f) -> QWidget* { return new QzenDialogWidgetNodeId(f); },
            "nodeIdChanged(UaNodeId)", "sltNodeIdChanged()"},
        {"WidgetByteString", [](quint32 f) -> QWidget* { return new QzenWidgetByteString(f); },
            "byteStringChanged(UaByteString)", "sltByteStringChanged()"},
        {"EditWidgetByteString", [](quint32 f) -> QWidget* { return new QzenEditWidgetByteString(f); },
            "byteStringChanged(UaByteString)", "sltByteStringChanged()"},
        {"DialogWidgetExpandedNodeId", [](quint32 f) -> QWidget* { return new QzenDialogWidgetExpandedNodeId(f); },
            "expandedNodeIdChanged(UaExpandedNodeId)", "sltExpandedNodeIdChanged()"},
        {"EditWidgetExpandedNodeId", [](quint32 f) -> QWidget* { return new QzenEditWidgetExpandedNodeId(f); },
            "expandedNodeIdChanged(UaExpandedNodeId)", "sltExpandedNodeIdChanged()"},
        {"WidgetQualifiedName", [](quint32 f) -> QWidget* { return new QzenWidgetQualifiedName(f); },
            "qualifiedNameChanged(UaQualifiedName)", "sltQualifiedNameChanged()"},
        {"DialogWidgetQualifiedName", [](quint32 f) -> QWidget* { return new QzenDialogWidgetQualifiedName(f); },
            "qualifiedNameChanged(UaQualifiedName)", "sltQualifiedNameChanged()"},
        {"WidgetLocalizedText", [](quint32 f) -> QWidget* { return new QzenWidgetLocalizedText(f); },
            "localizedTextChanged(UaLocalizedText)", "sltLocalizedTextChanged()"},
        {"DialogWidgetLocalizedText", [](quint32 f) -> QWidget* { return new QzenDialogWidgetLocalizedText(f); },
            "localizedTextChanged(UaLocalizedText)", "sltLocalizedTextChanged()"},
        {"WidgetStatusCode", [](quint32 f) -> QWidget* { return new QzenWidgetStatusCode(f); },
            "statusCodeChanged(UaStatusCode)", "sltStatusCodeChanged()"},
        {"WidgetGuid", [](quint32 f) -> QWidget* { return new QzenWidgetGuid(f); }, "guidChanged(UaGuid)",
            "sltGuidChanged()"},
        {"WidgetEnum", [](quint32 f) -> QWidget* { return new QzenWidgetEnum(pumpStates(), f); },
            "enumValueChanged(OpcUa_Int32)", "sltEnumValueChanged()"},
        {"EditWidgetString", [](quint32 f) -> QWidget* { return new QzenEditWidgetString(f); },
            "stringChanged(UaString)", "sltStringChanged()"},
        {"EditWidgetXmlElement", [](quint32 f) -> QWidget* { return new QzenEditWidgetXmlElement(f); },
            "xmlElementChanged(UaByteString)", "sltXmlElementChanged()"},
        {"WidgetXmlElement", [](quint32 f) -> QWidget* { return new QzenWidgetXmlElement(f); },
            "xmlElementChanged(UaByteString)", "sltXmlElementChanged()"},
    };
    return kinds;
}

// Searches the table in order. An unknown name stops the whole run through qFatal, so a mistyped
// editor name in a data row cannot pass unnoticed, and no return is needed after it.
const EditorKind& kind(const QString& name)
{
    for (const EditorKind& k : editorKinds())
        if (name == QLatin1String(k.name))
            return k;
    qFatal("no editor kind %s", qPrintable(name));
}

// The three editor families have separate base classes, each with its own value(), so the cast is
// tried for one after the other. The flag pointer is passed on unchanged, and textRows also calls
// this with nullptr.
UaVariant valueOf(QWidget* w, bool* ok)
{
    if (auto* b = qobject_cast<QzenWidgetBase*>(w))
        return b->value(ok);
    if (auto* b = qobject_cast<QzenEditWidgetBase*>(w))
        return b->value(ok);
    if (auto* b = qobject_cast<QzenDialogWidgetBase*>(w))
        return b->value(ok);
    qFatal("not a value editor");
}

// The counterpart of valueOf. Each return hands back a void call, so the first base class that
// matches ends the function and qFatal is reached only by a widget of none of the three families.
void setValueOf(QWidget* w, const UaVariant& v)
{
    if (auto* b = qobject_cast<QzenWidgetBase*>(w))
        return b->setValue(v);
    if (auto* b = qobject_cast<QzenEditWidgetBase*>(w))
        return b->setValue(v);
    if (auto* b = qobject_cast<QzenDialogWidgetBase*>(w))
        return b->setValue(v);
    qFatal("not a value editor");
}

// Records the order of the two change signals.
class SignalLog : public QObject
{
    Q_OBJECT
public:
    // Build the log before the step under test, since it records nothing that was emitted earlier.
    // Tests that want to ignore the signals of a setup step construct it after that step or clear
    // the text.
    SignalLog(QObject* editor, const char* typedSignal)
    {
        QVERIFY(connect(editor, SIGNAL(valueChanged(UaVariant)), this, SLOT(onValue())));
        // The signature is known only as a string here, so the SIGNAL macro cannot be used. The
        // macro's effect is to put the code "2" in front of the signature, and the same is done by
        // hand.
        QVERIFY(connect(editor, QByteArray("2") + typedSignal, this, SLOT(onTyped())));
    }
    // One letter per signal in order of arrival: V for valueChanged, T for the typed signal.
    // Setting a value once in an editor that reports it once gives "VT".
    QString log;
public slots:
    void onValue() { log += QLatin1Char('V'); }
    void onTyped() { log += QLatin1Char('T'); }
};

// Takes any number of complete pairs, including none: "" and "VTVT" pass, "VTV" fails on its
// length and "VVTT" fails on its first pair. A test that needs an exact number of signals compares
// the log itself instead.
bool pairsInOrder(const QString& log)
{
    if (log.size() % 2 != 0)
        return false;
    for (int i = 0; i < log.size(); i += 2)
        if (log.mid(i, 2) != QLatin1String("VT"))
            return false;
    return true;
}

UaVariant nodeIdValue(const UaNodeId& id)
{
    return UaVariant(id);
}

// With the default arguments the result has an empty namespace URI and server index 0, which is
// also what a plain NodeId is expected to become when an editor widens it.
UaVariant expandedValue(const UaNodeId& id, const char* uri = "", OpcUa_UInt32 serverIndex = 0)
{
    UaVariant v;
    v.assignExpandedNodeId(UaExpandedNodeId(id, UaString(uri), serverIndex));
    return v;
}

// The length comes from the QByteArray. A plain literal converted to one ends at its first zero
// byte, so a value that contains zeros has to be passed as QByteArray(text, length).
UaVariant byteStringValue(const QByteArray& b)
{
    UaByteString s(b.size(), reinterpret_cast<const OpcUa_Byte*>(b.constData()));
    return UaVariant(s, true);
}

// Holds the same bytes as byteStringValue would, but under the XmlElement type. That makes the two
// helpers useful as foreign values for each other's editors: equal content, different type.
UaVariant xmlValue(const QByteArray& b)
{
    UaByteString s(b.size(), reinterpret_cast<const OpcUa_Byte*>(b.constData()));
    UaVariant v;
    v.assignXmlElement(s, true);
    return v;
}

// Assigned through assignStatusCode so that the variant carries the StatusCode type. A UInt32 with
// the same number is a different value, and a row of roundTrip depends on that difference.
UaVariant statusValue(OpcUa_StatusCode code)
{
    UaVariant v;
    v.assignStatusCode(code);
    return v;
}

UaVariant guidValue(const char* text)
{
    UaGuid g;
    g.parseText(UaString(text));
    UaVariant v;
    v.assignGuid(g);
    return v;
}

// The assign call fixes the type as UInt16. The enumeration rows need that type to show that a
// narrower integer is accepted and comes back as Int32.
UaVariant uint16Value(OpcUa_UInt16 n)
{
    UaVariant v;
    v.assignUInt16(n);
    return v;
}

// Returns the bare GUID for building node ids, where guidValue wraps it in a variant for the GUID
// editor.
UaGuid guidFrom(const char* text)
{
    UaGuid g;
    g.parseText(UaString(text));
    return g;
}

UaByteString bytes(const QByteArray& b)
{
    return UaByteString(b.size(), reinterpret_cast<const OpcUa_Byte*>(b.constData()));
}

using Action = std::function<void(QWidget*)>;

// Turns a function on a concrete editor into an Action on a plain QWidget, so that rows for
// different editors fit into one test column. The row's editor name must belong to the class
// Editor, since the cast gives null for any other widget.
template <class Editor>
Action onNodeIdEditor(std::function<void(Editor*)> act)
{
    return [act](QWidget* w) { act(qobject_cast<Editor*>(w)); };
}

// Chooses an identifier type and types a text into the identifier field, as a user would.
template <class Editor>
Action typeIdentifier(int type, const QString& text)
{
    return onNodeIdEditor<Editor>([type, text](Editor* e) {
        // The type is chosen before any text is entered, because switching it resets the
        // identifier field to that type's default, for example an all-zero GUID or an empty
        // string. Index 0 is numeric, 1 string, 2 GUID and 3 opaque.
        e->typeCombo()->setCurrentIndex(type);
        // A null text means that the default content of the chosen type stays in the field. The
        // "default" rows use it to judge what an editor answers right after the type was switched.
        if (text.isNull())
            return;
        if (type == 3)
        {
            // Typed, so that the field's validator judges every key.
            e->identifierEdit()->selectAll();
            // The field was selected first, so the first accepted key replaces the default text.
            // Refused keys simply do not arrive: "0x0Z1" leaves "0x01", which is the single byte
            // 01.
            QTest::keyClicks(e->identifierEdit(), text);
        }
        else
        {
            // setText does not ask a validator, so an unfinished identifier such as "{1234" can be
            // put into the field and the editor has to judge it when it is read.
            e->identifierEdit()->setText(text);
        }
    });
}

// Types a text key by key into a line of the editor, so that its validator or mask judges it.
template <class Editor>
Action keys(QLineEdit* (Editor::*field)() const, const QString& text)
{
    // The pointer to a getter lets one helper serve the line of any editor class. Both it and the
    // text are captured by value, because the action runs long after the data function has
    // returned.
    return [field, text](QWidget* w) {
        QLineEdit* line = (qobject_cast<Editor*>(w)->*field)();
        // Selecting everything makes the typed text replace the old one. With an empty text no key
        // is sent, so the field keeps what the editor put there.
        line->selectAll();
        QTest::keyClicks(line, text);
    };
}

// Unlike keys(), this puts the text in at once and past any validator, for rows about contents
// that are half finished or that need no judgement key by key.
template <class Editor>
Action setText(QLineEdit* (Editor::*field)() const, const QString& text)
{
    return [field, text](QWidget* w) { (qobject_cast<Editor*>(w)->*field)()->setText(text); };
}

} // namespace

// Lets QTest store an Action in a test data column and QFETCH take it out again, both of which go
// through QVariant. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(Action)

class ContractTest : public QObject
{
    Q_OBJECT
private slots:
    // Each row has the value to set, the value that must come back, and a foreign value the editor
    // must refuse. Value and expected differ only where an editor converts what it is given.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaVariant>("expected");
        QTest::addColumn<UaVariant>("foreign");
        const UaVariant foreignInt(OpcUa_Int32(5));
        const UaVariant foreignString("text");
        // Covers the usual case in which the value comes back as it was set, so v fills two
        // columns. Rows with a conversion are added by hand through addRow.
        auto row = [](const char* e, const char* what, const UaVariant& v, const UaVariant& foreign) {
            QTest::addRow("%s %s", e, what) << e << v << v << foreign;
        };
        for (const char* e : {"WidgetNodeId", "DialogWidgetNodeId"})
        {
            // Both numbers are the largest of their types, UInt32 for the identifier and UInt16
            // for the namespace. A field limited to signed 32 bits could not hold 4294967295.
            row(e, "numeric", nodeIdValue(UaNodeId(4294967295u, 65535)), foreignInt);
            row(e, "string", nodeIdValue(UaNodeId(UaString("abc"), 2)), foreignInt);
            row(e, "empty string", nodeIdValue(UaNodeId(UaString(""), 1)), UaVariant());
            row(e, "guid", nodeIdValue(UaNodeId(guidFrom("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), 3)), foreignInt);
            row(e, "opaque", nodeIdValue(UaNodeId(bytes(QByteArray("\x0a\x0b\xff", 3)), 4)), foreignInt);
            // 300 bytes become 600 hex digits in the identifier field, which must keep them all.
            row(e, "long opaque", nodeIdValue(UaNodeId(bytes(QByteArray(300, '\x5a')), 4)), foreignInt);
        }
        for (const char* e : {"WidgetByteString", "EditWidgetByteString"})
        {
            // The value ends in a zero byte, hence the explicit length of 3. The foreign value is
            // an XmlElement, which holds bytes as well and differs in its type.
            row(e, "bytes", byteStringValue(QByteArray("\x01\xff\0", 3)), xmlValue("<a/>"));
            row(e, "empty", byteStringValue(QByteArray("")), foreignInt);
            row(e, "long", byteStringValue(QByteArray(5000, '\x7f')), UaVariant());
        }
        for (const char* e : {"DialogWidgetExpandedNodeId", "EditWidgetExpandedNodeId"})
        {
            row(e, "full", expandedValue(UaNodeId(UaString("Line3"), 2), "urn:demo", 7), foreignInt);
            row(e, "numeric max", expandedValue(UaNodeId(4294967295u, 0)), foreignInt);
            // The server index is 2147483647, the largest number a signed 32-bit integer can hold.
            row(e, "opaque", expandedValue(UaNodeId(bytes("\x0a\x0b"), 1), "urn:x", 2147483647u), foreignString);
            row(e, "guid", expandedValue(UaNodeId(guidFrom("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), 9)),
                foreignInt);
        }
        // A plain NodeId is accepted by this editor and comes back as an ExpandedNodeId with the
        // same identifier and namespace, an empty URI and server index 0.
        QTest::addRow("EditWidgetExpandedNodeId widens a NodeId")
            << "EditWidgetExpandedNodeId" << nodeIdValue(UaNodeId(12u, 3)) << expandedValue(UaNodeId(12u, 3))
            << foreignInt;
        for (const char* e : {"WidgetQualifiedName", "DialogWidgetQualifiedName"})
        {
            row(e, "name", UaVariant(UaQualifiedName(UaString("Temperature"), 65535)), foreignString);
            row(e, "empty", UaVariant(UaQualifiedName(UaString(""), 0)), UaVariant());
        }
        for (const char* e : {"WidgetLocalizedText", "DialogWidgetLocalizedText"})
        {
            row(e, "text", UaVariant(UaLocalizedText(UaString("de"), UaString("Wert"))), foreignString);
            row(e, "no locale", UaVariant(UaLocalizedText(UaString(""), UaString("x|y"))), foreignInt);
        }
        // The foreign value is a UInt32 with the very same number as the status code, so the
        // editor has to look at the type and not at the number.
        row("WidgetStatusCode", "bad", statusValue(0x800A0000u), UaVariant(OpcUa_UInt32(0x800A0000u)));
        row("WidgetStatusCode", "good", statusValue(0), foreignInt);
        row("WidgetStatusCode", "max", statusValue(0xFFFFFFFFu), foreignInt);
        row("WidgetGuid", "guid", guidValue("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), foreignString);
        row("WidgetGuid", "null", guidValue("{00000000-0000-0000-0000-000000000000}"), foreignInt);
        row("WidgetEnum", "defined", UaVariant(OpcUa_Int32(2)), foreignString);
        // 7 is not among the pump states, yet it must come back unchanged: an enumeration editor
        // may not replace a value its definition lacks.
        row("WidgetEnum", "missing from the definition", UaVariant(OpcUa_Int32(7)), foreignString);
        // The foreign UInt32 1 equals a defined state by number and must still be refused. The
        // next row shows the other side: a UInt16 1 is accepted and returned as Int32 1.
        row("WidgetEnum", "negative missing", UaVariant(OpcUa_Int32(-3)), UaVariant(OpcUa_UInt32(1)));
        QTest::addRow("WidgetEnum UInt16") << "WidgetEnum" << uint16Value(1) << UaVariant(OpcUa_Int32(1))
                                           << UaVariant(OpcUa_Int64(2));
        row("EditWidgetString", "text", UaVariant("caf\xc3\xa9"), UaVariant());
        row("EditWidgetString", "lines", UaVariant("one\ntwo"), UaVariant());
        // 40000 characters exceed QLineEdit's default limit of 32767, so an editor that keeps that
        // limit would cut the text.
        row("EditWidgetString", "long", UaVariant(UaString(QByteArray(40000, 'w').constData())), UaVariant());
        // The number 42 goes in and the text "42" comes out. The foreign column of this editor's
        // rows is not used, since roundTrip skips the refusal part for it.
        QTest::addRow("EditWidgetString shows any value as text")
            << "EditWidgetString" << UaVariant(OpcUa_Int32(42)) << UaVariant("42") << UaVariant();
        row("EditWidgetXmlElement", "element", xmlValue("<a b=\"1\">\xc3\xa9</a>"), byteStringValue("<a/>"));
        row("EditWidgetXmlElement", "not UTF-8", xmlValue("<a>\xff\0</a>"), foreignInt);
        row("WidgetXmlElement", "element", xmlValue("<a b=\"1\">\xc3\xa9</a>"), byteStringValue("<a/>"));
        row("WidgetXmlElement", "empty", xmlValue(""), foreignInt);
        // The types' defaults: the null node ids, enumeration value 0, empty texts.
        for (const char* e : {"WidgetNodeId", "DialogWidgetNodeId"})
            row(e, "null", nodeIdValue(UaNodeId(0u, 0)), foreignInt);
        for (const char* e : {"DialogWidgetExpandedNodeId", "EditWidgetExpandedNodeId"})
            row(e, "null", expandedValue(UaNodeId(0u, 0)), foreignInt);
        // 0 is not one of the pump states either, so the default enumeration value also takes the
        // way of a missing one.
        row("WidgetEnum", "zero", UaVariant(OpcUa_Int32(0)), foreignString);
        row("EditWidgetString", "empty", UaVariant(""), UaVariant(OpcUa_Int32(1)));
        for (const char* e : {"WidgetLocalizedText", "DialogWidgetLocalizedText"})
            row(e, "empty", UaVariant(UaLocalizedText(UaString(""), UaString(""))), foreignInt);
        // A leading byte order mark is part of the value and must not be dropped on the way.
        const char* bom = "\xEF\xBB\xBFtext";
        for (const char* e : {"WidgetNodeId", "DialogWidgetNodeId"})
            row(e, "string with leading BOM", nodeIdValue(UaNodeId(UaString(bom), 2)), foreignInt);
        // The mark stands at the start of both the string identifier and the namespace URI, so
        // each of the two fields has to keep its own.
        for (const char* e : {"DialogWidgetExpandedNodeId", "EditWidgetExpandedNodeId"})
            row(e, "leading BOMs", expandedValue(UaNodeId(UaString(bom), 2), bom, 1), foreignInt);
        for (const char* e : {"WidgetQualifiedName", "DialogWidgetQualifiedName"})
            row(e, "leading BOM", UaVariant(UaQualifiedName(UaString(bom), 1)), foreignString);
        for (const char* e : {"WidgetLocalizedText", "DialogWidgetLocalizedText"})
            row(e, "leading BOM", UaVariant(UaLocalizedText(UaString("de"), UaString(bom))), foreignString);
        row("EditWidgetString", "leading BOM", UaVariant(bom), UaVariant());
        row("EditWidgetXmlElement", "leading BOM", xmlValue("\xEF\xBB\xBF<a/>"), foreignInt);
        row("WidgetXmlElement", "leading BOM", xmlValue("\xEF\xBB\xBF<a/>"), foreignInt);
    }

    // setValue(v) then value(&ok) gives v; a foreign value leaves the fields; signals come in pairs.
    void roundTrip()
    {
        // Four steps on one widget: set and read back, check the signals, offer values that must
        // be refused, then call the change slot directly. Later steps rely on the widget still
        // holding the expected value.
        QFETCH(QString, editor);
        QFETCH(UaVariant, value);
        QFETCH(UaVariant, expected);
        QFETCH(UaVariant, foreign);
        const EditorKind& k = kind(editor);
        std::unique_ptr<QWidget> w(k.make(0));
        SignalLog signalLog(w.get(), k.typedSignal);
        setValueOf(w.get(), value);
        // Starts as false so that the check below passes only if value() itself reports success.
        bool ok = false;
        const UaVariant back = valueOf(w.get(), &ok);
        QVERIFY(ok);
        QVERIFY2(back == expected, back.displayText().utf8Text());
        QVERIFY2(pairsInOrder(signalLog.log), qPrintable(signalLog.log));

        // Another type, an empty variant and an array of the same type are refused. The string
        // edit widget is the one editor that shows any value as text.
        if (editor != QLatin1String("EditWidgetString"))
        {
            signalLog.log.clear();
            setValueOf(w.get(), foreign);
            // The empty variant is not offered to the expanded node id edit widget, so no
            // expectation about it is expressed here. The foreign value and the array are offered
            // to it like to the others.
            if (editor != QLatin1String("EditWidgetExpandedNodeId"))
                setValueOf(w.get(), UaVariant());
            UaVariant array;
            // An array of length 0 with the built-in type of the row's own value. Its type id
            // matches, so an editor that compares nothing but the type id would take it.
            array.assignRawArray(static_cast<OpcUa_BuiltInType>(value.builtInTypeId()), 0, nullptr, false);
            setValueOf(w.get(), array);
            // Compared with expected and not with value, because a converting editor holds the
            // converted value, such as Int32 1 after UInt16 1.
            QVERIFY(valueOf(w.get(), &ok) == expected);
            QVERIFY(ok);
            // The log was cleared before the refused values were offered, so an empty log means
            // that a refusal is silent.
            QCOMPARE(signalLog.log, QString());
        }

        // The change slot emits valueChanged first, then the typed signal.
        signalLog.log.clear();
        // Invoked by name, which allows one line for all kinds. "sltGuidChanged()" becomes
        // "sltGuidChanged" first, and a name that does not exist makes invokeMethod return false.
        QVERIFY(QMetaObject::invokeMethod(w.get(), QByteArray(k.changeSlot).replace("()", "").constData()));
        // Exactly one pair is required here, where the check after setValue accepts any number of
        // them.
        QCOMPARE(signalLog.log, QStringLiteral("VT"));
    }

    // Every editor of a type, given a value and read back untouched (a dialog accepted without
    // edits), gives the value bit for bit: a look at a value must never change it.
    void aLookKeepsEveryBit_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<UaVariant>("value");
        // Maps a built-in type to the editors for it. The table is kept by hand next to
        // editorKinds(), so a new kind of editor gets no hard values until it is entered here too.
        const struct
        {
            int type;
            const char* editor;
        } editors[] = {{OpcUaType_NodeId, "WidgetNodeId"}, {OpcUaType_NodeId, "DialogWidgetNodeId"},
            {OpcUaType_ByteString, "WidgetByteString"}, {OpcUaType_ByteString, "EditWidgetByteString"},
            {OpcUaType_ExpandedNodeId, "DialogWidgetExpandedNodeId"},
            {OpcUaType_ExpandedNodeId, "EditWidgetExpandedNodeId"}, {OpcUaType_QualifiedName, "WidgetQualifiedName"},
            {OpcUaType_QualifiedName, "DialogWidgetQualifiedName"}, {OpcUaType_LocalizedText, "WidgetLocalizedText"},
            {OpcUaType_LocalizedText, "DialogWidgetLocalizedText"}, {OpcUaType_StatusCode, "WidgetStatusCode"},
            {OpcUaType_Guid, "WidgetGuid"}, {OpcUaType_Int32, "WidgetEnum"}, {OpcUaType_String, "EditWidgetString"},
            {OpcUaType_XmlElement, "EditWidgetXmlElement"}, {OpcUaType_XmlElement, "WidgetXmlElement"}};
        int rows = 0;
        // Crosses the shared list of hard values with the table: a NodeId value yields two rows,
        // one for the inline editor and one for the dialog. Values of a type without an editor
        // yield none.
        for (const kestrova::test::HardValue& hard : kestrova::test::hardValues())
            for (const auto& e : editors)
                if (hard.value.builtInTypeId() == e.type)
                {
                    QTest::addRow("%s %s", e.editor, hard.name) << QString::fromLatin1(e.editor) << hard.value;
                    ++rows;
                }
        // A lower bound that fails the test if the list or the type matching shrinks so far that
        // hardly anything is checked.
        QVERIFY(rows >= 20);
    }

    void aLookKeepsEveryBit()
    {
        QFETCH(QString, editor);
        QFETCH(UaVariant, value);
        std::unique_ptr<QWidget> w(kind(editor).make(0));
        setValueOf(w.get(), value);
        // Inline and edit widgets are read directly. A dialog is accepted first, as if the user
        // had pressed OK without an edit, because accepting must not alter the value either.
        if (auto* dialog = qobject_cast<QDialog*>(w.get()))
            dialog->accept();
        bool ok = false;
        const UaVariant back = valueOf(w.get(), &ok);
        QVERIFY(ok);
        // Compares through sameBits where roundTrip uses the variant's own ==. On failure the
        // message shows the display text of what came back and of what was set.
        QVERIFY2(kestrova::test::sameBits(back, value),
            qPrintable(QStringLiteral("%1 came back as %2")
                           .arg(QString::fromUtf8(value.displayText().utf8Text()),
                               QString::fromUtf8(back.displayText().utf8Text()))));
    }

    // Each row names an editor, an action that edits it like a user, whether the result counts as
    // valid, and the value to expect. Invalid rows expect the empty variant.
    void textRows_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<Action>("edit");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<UaVariant>("expected");
        const UaVariant none;
        // typeIt builds the action for a type index and a text. Passing it in lets the inline and
        // the dialog editor, which are different classes, share the same rows.
        auto nodeRows = [&](const char* e, auto typeIt) {
            // No edit at all: a new editor stands for numeric identifier 0 in namespace 0 and
            // counts as valid.
            QTest::addRow("%s new", e) << e << Action([](QWidget*) {}) << true << nodeIdValue(UaNodeId(0u, 0));
            // The prefix without digits is a complete input and means an opaque identifier of zero
            // bytes.
            QTest::addRow("%s opaque 0x", e)
                << e << typeIt(3, QStringLiteral("0x")) << true << nodeIdValue(UaNodeId(bytes(QByteArray("")), 0));
            // Switching to opaque leaves "0x0" in the field. That is one hex digit, half a byte,
            // so the editor reports invalid until the user completes it.
            QTest::addRow("%s opaque default 0x0", e) << e << typeIt(3, QString()) << false << none;
            // The prefix may be written with a capital X and the digits in lower case: 0a and 0b
            // give the two bytes 0A 0B.
            QTest::addRow("%s opaque 0X0a0b", e)
                << e << typeIt(3, QStringLiteral("0X0a0b")) << true << nodeIdValue(UaNodeId(bytes("\x0a\x0b"), 0));
            // Three digits after the prefix make one and a half bytes, which must be reported as
            // invalid and not rounded to a whole number of bytes.
            QTest::addRow("%s opaque odd", e) << e << typeIt(3, QStringLiteral("0x0A0")) << false << none;
            QTest::addRow("%s opaque refuses non-hex", e)
                << e << typeIt(3, QStringLiteral("0x0Z1")) << true << nodeIdValue(UaNodeId(bytes("\x01"), 0));
            QTest::addRow("%s guid braced", e)
                << e << typeIt(2, QStringLiteral("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}")) << true
                << nodeIdValue(UaNodeId(guidFrom("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), 0));
            // In contrast to the opaque default, the GUID that appears on switching is complete.
            // It is all zeros and equals a default UaGuid.
            QTest::addRow("%s guid default", e)
                << e << typeIt(2, QString()) << true << nodeIdValue(UaNodeId(UaGuid(), 0));
            QTest::addRow("%s guid unfinished", e)
                << e << typeIt(2, QStringLiteral("{1234")) << false << none;
            QTest::addRow("%s string empty", e) << e << typeIt(1, QString()) << true
                                                << nodeIdValue(UaNodeId(UaString(""), 0));
        };
        nodeRows("WidgetNodeId", [](int t, const QString& s) { return typeIdentifier<QzenWidgetNodeId>(t, s); });
        nodeRows("DialogWidgetNodeId",
            [](int t, const QString& s) { return typeIdentifier<QzenDialogWidgetNodeId>(t, s); });
        QTest::addRow("WidgetNodeId typed number")
            << "WidgetNodeId" << onNodeIdEditor<QzenWidgetNodeId>([](QzenWidgetNodeId* e) {
                   // The namespace goes in through the spin box's setter while the number is
                   // typed, so the row covers key handling of the numeric box up to the largest
                   // UInt32.
                   e->namespaceBox()->setValue(7);
                   // Without the selection the digits would be added to the number already in the
                   // box.
                   e->numericBox()->editField()->selectAll();
                   QTest::keyClicks(e->numericBox(), QStringLiteral("4294967295"));
               })
            << true << nodeIdValue(UaNodeId(4294967295u, 7));
    }

    // The columns must carry the same names and types as those of textRows_data, because
    // moreTextRows runs the body of textRows, which fetches them by name.
    void moreTextRows_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<Action>("edit");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<UaVariant>("expected");
        const UaVariant none;
        using B = QzenWidgetByteString;
        // The prefix is optional on input in this editor. Rows with 0x, with 0X and without any
        // prefix all occur here, and the prefix is not part of the value.
        QTest::newRow("ByteString 0x0A0b") << "WidgetByteString" << keys(&B::lineEdit, "0x0A0b") << true
                                           << byteStringValue("\x0a\x0b");
        QTest::newRow("ByteString 0X0a0b") << "WidgetByteString" << keys(&B::lineEdit, "0X0a0b") << true
                                           << byteStringValue("\x0a\x0b");
        QTest::newRow("ByteString odd") << "WidgetByteString" << keys(&B::lineEdit, "0A0") << false << none;
        QTest::newRow("ByteString empty") << "WidgetByteString" << keys(&B::lineEdit, "") << true
                                          << byteStringValue("");
        QTest::newRow("ByteString 0x") << "WidgetByteString" << keys(&B::lineEdit, "0x") << true
                                       << byteStringValue("");
        // The blank and the z must not reach the value: what counts from "0a 0bz" is 0a0b, two
        // bytes.
        QTest::newRow("ByteString refuses blanks and letters")
            << "WidgetByteString" << keys(&B::lineEdit, "0a 0bz") << true << byteStringValue("\x0a\x0b");
        using E = QzenDialogWidgetExpandedNodeId;
        // Like typeIdentifier, but it also sets namespace 3, and each row says whether its text is
        // typed key by key or set at once.
        auto expanded = [](int type, const QString& text, bool typed) -> Action {
            // Everything is captured by copy, since the returned action outlives this call and the
            // local variables of the data function.
            return [=](QWidget* w) {
                auto* e = qobject_cast<E*>(w);
                e->namespaceBox()->setValue(3);
                e->typeCombo()->setCurrentIndex(type);
                // Null and empty differ here. QString() keeps the default of the chosen type,
                // whereas "" goes on and really clears the field, as the "numeric empty" row
                // needs.
                if (text.isNull())
                    return;
                if (typed)
                {
                    e->identifierEdit()->selectAll();
                    QTest::keyClicks(e->identifierEdit(), text);
                }
                else
                {
                    e->identifierEdit()->setText(text);
                }
            };
        };
        const char* X = "DialogWidgetExpandedNodeId";
        // The action does nothing, not even set the namespace, so this row expects namespace 0
        // where the ones built by expanded() expect 3.
        QTest::newRow("Expanded new") << X << Action([](QWidget*) {}) << true << expandedValue(UaNodeId(0u, 0));
        QTest::newRow("Expanded opaque 0x") << X << expanded(3, "0x", true) << true
                                            << expandedValue(UaNodeId(bytes(""), 3));
        QTest::newRow("Expanded opaque default 0x0") << X << expanded(3, QString(), true) << false << none;
        QTest::newRow("Expanded opaque 0X0a0b") << X << expanded(3, "0X0a0b", true) << true
                                                << expandedValue(UaNodeId(bytes("\x0a\x0b"), 3));
        QTest::newRow("Expanded opaque odd") << X << expanded(3, "0x0A0", true) << false << none;
        QTest::newRow("Expanded guid braced") << X << expanded(2, "{72962B91-FA75-4AE6-8D28-B404DC7DAF63}", false)
                                              << true
                                              << expandedValue(UaNodeId(guidFrom("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), 3));
        QTest::newRow("Expanded numeric max typed") << X << expanded(0, "4294967295", true) << true
                                                    << expandedValue(UaNodeId(4294967295u, 3));
        // The minus sign is refused as a key and the 5 after it is accepted, so the outcome is
        // identifier 5 and a valid editor.
        QTest::newRow("Expanded numeric sign refused") << X << expanded(0, "-5", true) << true
                                                       << expandedValue(UaNodeId(5u, 3));
        // One more than the largest UInt32. The editor has to report it as invalid, not wrap it
        // round to 0.
        QTest::newRow("Expanded numeric too big") << X << expanded(0, "4294967296", true) << false << none;
        QTest::newRow("Expanded numeric empty") << X << expanded(0, "", false) << false << none;
        QTest::newRow("Expanded string empty") << X << expanded(1, QString(), false) << true
                                               << expandedValue(UaNodeId(UaString(""), 3));
        using S = QzenWidgetStatusCode;
        // Only the eight digits are typed, without the prefix, and they must replace the initial
        // zeros completely.
        QTest::newRow("StatusCode typed") << "WidgetStatusCode" << keys(&S::lineEdit, "800A0000") << true
                                          << statusValue(0x800A0000u);
        QTest::newRow("StatusCode no digit") << "WidgetStatusCode" << setText(&S::lineEdit, "0x") << false << none;
        // Two of eight digits. Reading them as the number 0x00000080 would give a plausible but
        // unintended code, so the editor must say invalid.
        QTest::newRow("StatusCode half typed") << "WidgetStatusCode" << setText(&S::lineEdit, "0x80") << false
                                               << none;
        using G = QzenWidgetGuid;
        // Lower-case digits are accepted and give the same GUID as the upper-case text.
        QTest::newRow("Guid braced") << "WidgetGuid" << setText(&G::lineEdit, "{72962b91-fa75-4ae6-8d28-b404dc7daf63}")
                                     << true << guidValue("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}");
        QTest::newRow("Guid unfinished") << "WidgetGuid" << setText(&G::lineEdit, "{1234") << false << none;
        // Untouched, the editor answers with the first item of its list. The list is sorted by
        // value, so that is 1 and not the 2 that was added first.
        QTest::newRow("Enum first selected") << "WidgetEnum" << Action([](QWidget*) {}) << true
                                             << UaVariant(OpcUa_Int32(1));
        using L = QzenWidgetLocalizedText;
        QTest::newRow("LocalizedText typed") << "WidgetLocalizedText" << setText(&L::textEdit, "Wert") << true
                                             << UaVariant(UaLocalizedText(UaString(""), UaString("Wert")));
        using XI = QzenWidgetXmlElement;
        QTest::newRow("XmlElement typed") << "WidgetXmlElement" << setText(&XI::lineEdit, "<x>\u00e9</x>") << true
                                          << xmlValue("<x>\xc3\xa9</x>");
    }
    // Runs the same body on the rows of moreTextRows_data, since QFETCH reads from the test
    // function that is currently running.
    void moreTextRows() { textRows(); }

    void textRows()
    {
        QFETCH(QString, editor);
        QFETCH(Action, edit);
        QFETCH(bool, valid);
        QFETCH(UaVariant, expected);
        const EditorKind& k = kind(editor);
        std::unique_ptr<QWidget> w(k.make(0));
        SignalLog signalLog(w.get(), k.typedSignal);
        edit(w.get());
        // Preset to the opposite of what is expected, so an editor that forgets to write the flag
        // fails in both directions.
        bool ok = !valid;
        const UaVariant v = valueOf(w.get(), &ok);
        QCOMPARE(ok, valid);
        // For an invalid row expected is the empty variant, so the editor must give back nothing
        // at all, not its best reading of the text.
        QVERIFY2(v == expected, v.displayText().utf8Text());
        // The action may have caused signals or none. Whatever came must consist of whole pairs
        // with valueChanged first.
        QVERIFY2(pairsInOrder(signalLog.log), qPrintable(signalLog.log));
        // Without the flag an editor still answers, but never with a valid-looking wrong value.
        if (valid)
            QVERIFY(valueOf(w.get(), nullptr) == expected);
    }

    // ---------------------------------------------------------------- display flags

    void displayFlags_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("frameless");
        for (const EditorKind& k : editorKinds())
        {
            const bool dialog = QByteArray(k.name).startsWith("Dialog");
            // The prefix decides what the flags mean. "DialogWidget..." and "EditWidget..." names
            // do not start with "Widget" and take the other branch.
            const bool inlineEditor = QByteArray(k.name).startsWith("Widget");
            if (inlineEditor)
            {
                // For inline editors bit 1 takes the frame away and bit 2 makes the editor
                // read-only. Read-only wins: with 3 the frame is expected to stay, just as with 2.
                QTest::addRow("%s 0", k.name) << k.name << 0u << false << false;
                QTest::addRow("%s 1", k.name) << k.name << 1u << false << true;
                QTest::addRow("%s 3", k.name) << k.name << 3u << true << false;
                QTest::addRow("%s 2", k.name) << k.name << 2u << true << false;
            }
            else
            {
                // Dialogs and edit widgets read flag 1 as read-only, the same number that means
                // frameless for an inline editor. They have no frameless variant here.
                QTest::addRow("%s 0", k.name) << k.name << 0u << false << false;
                QTest::addRow("%s 1", k.name) << k.name << 1u << true << false;
            }
            Q_UNUSED(dialog);
        }
    }

    void displayFlags()
    {
        QFETCH(QString, editor);
        QFETCH(quint32, flags);
        QFETCH(bool, readOnly);
        QFETCH(bool, frameless);
        std::unique_ptr<QWidget> w(kind(editor).make(flags));
        // Edit widgets are checked on their own and leave the function early, because their line
        // is a summary that stays read-only whatever the flags say, apart from that of the string
        // editor.
        if (auto* edit = qobject_cast<QzenEditWidgetBase*>(w.get()))
        {
            // An edit widget: a read-only summary (the string's own line follows the flag), "...",
            // and "Save as..." instead of a checkable "Load file..." when read-only.
            auto* line = edit->findChild<QLineEdit*>();
            QCOMPARE(line->isReadOnly(), editor == QLatin1String("EditWidgetString") ? readOnly : true);
            QStringList buttons;
            for (QToolButton* b : edit->findChildren<QToolButton*>())
            {
                buttons << b->text();
                // Every button other than "..." deals with files. It is checkable while the editor
                // may be changed and a plain button when it is read-only.
                if (b->text() != QLatin1String("..."))
                    QCOMPARE(b->isCheckable(), !readOnly);
            }
            QVERIFY(buttons.contains(QStringLiteral("...")));
            // An edit widget may have "..." as its single button, so the text of the file button
            // is checked only where there is a second one.
            if (buttons.size() > 1)
                QVERIFY(buttons.contains(readOnly ? QStringLiteral("Save as...") : QStringLiteral("Load file...")));
            return;
        }
        int fields = 0;
        for (QLineEdit* line : w->findChildren<QLineEdit*>())
        {
            // Spin boxes and editable combo boxes contain a line edit of their own. Those are
            // skipped here, as the loops below check the owning box itself.
            if (qobject_cast<QAbstractSpinBox*>(line->parent()) || qobject_cast<QComboBox*>(line->parent()))
                continue;
            ++fields;
            QCOMPARE(line->isReadOnly(), readOnly);
            QCOMPARE(line->hasFrame(), !frameless);
        }
        for (QAbstractSpinBox* box : w->findChildren<QAbstractSpinBox*>())
        {
            ++fields;
            QCOMPARE(box->isReadOnly(), readOnly);
            QCOMPARE(box->hasFrame(), !frameless);
        }
        for (QComboBox* combo : w->findChildren<QComboBox*>())
        {
            ++fields;
            // QComboBox has no read-only mode, so a read-only editor is expected to disable it.
            QCOMPARE(combo->isEnabled(), !readOnly);
            QCOMPARE(combo->hasFrame(), !frameless);
        }
        // Without this count an editor in which no field is found would pass, because the loops
        // above would have nothing to check.
        QVERIFY(fields > 0);
        if (auto* dialog = qobject_cast<QzenDialogWidgetBase*>(w.get()))
            QCOMPARE(dialog->windowTitle(), readOnly ? QStringLiteral("Value") : QStringLiteral("Edit Value"));
    }

    // ---------------------------------------------------------------- what the fields show

    void statusCodeShowsLowerCaseHex()
    {
        // The text has eight digits even for 0 and uses lower case although typed input may be in
        // upper case. What the editor shows must also satisfy the field's own input check.
        QzenWidgetStatusCode e(0);
        QCOMPARE(e.lineEdit()->text(), QStringLiteral("0x00000000"));
        e.setValue(statusValue(0x800A0000u));
        QCOMPARE(e.lineEdit()->text(), QStringLiteral("0x800a0000"));
        QVERIFY(e.lineEdit()->hasAcceptableInput());
    }

    void fieldsShowTheValue()
    {
        QzenWidgetByteString bytesEditor(0);
        SignalLog signalLog(&bytesEditor, "byteStringChanged(UaByteString)");
        bytesEditor.setValue(byteStringValue("\x01\xff"));
        // Shown without the 0x prefix, which this editor accepts on input but does not write.
        QCOMPARE(bytesEditor.lineEdit()->text(), QStringLiteral("01ff"));
        // One setValue gives exactly one pair of signals, a stricter check than the one roundTrip
        // makes.
        QCOMPARE(signalLog.log, QStringLiteral("VT"));

        QzenWidgetLocalizedText text(0);
        text.setValue(UaVariant(UaLocalizedText(UaString("de"), UaString("Wert"))));
        QCOMPARE(text.localeEdit()->text(), QStringLiteral("de"));
        QCOMPARE(text.textEdit()->text(), QStringLiteral("Wert"));
        QVERIFY(text.localeEdit()->maximumWidth() <= 40);

        QzenWidgetXmlElement xml(0);
        xml.setValue(xmlValue("<a/>"));
        xml.setValue(xmlValue("<a>\n</a>")); // the line holds both lines, in full
        QCOMPARE(xml.lineEdit()->text(), QStringLiteral("<a>\n</a>"));
        // Bytes that are not UTF-8 show as replacement characters but stay the value's.
        xml.setValue(xmlValue("<a>\xff</a>"));
        QCOMPARE(xml.lineEdit()->text(), QStringLiteral("<a>\uFFFD</a>"));
        // The field shows a replacement character, and rebuilding the value from that text would
        // turn the byte FF into three others. The value therefore has to come from the original
        // bytes as long as the line is not edited.
        QVERIFY(xml.value(nullptr) == xmlValue("<a>\xff</a>"));
        // Typed text is taken as UTF-8.
        xml.lineEdit()->setText(QStringLiteral("<b>\u00e9</b>"));
        QVERIFY(xml.value(nullptr) == xmlValue("<b>\xc3\xa9</b>"));

        QzenWidgetGuid guid(0);
        guid.setValue(guidValue("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"));
        QCOMPARE(guid.lineEdit()->text(), QStringLiteral("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"));
    }

    // Numbers of values are written the same in every locale.
    void valueTextIgnoresTheLocale()
    {
        // A default-constructed QLocale is a copy of the current default, kept here to be put back
        // at the end.
        const QLocale before;
        // Egyptian Arabic writes numbers with other digits and separators than the expected texts.
        // The default is changed before the editors are built, since widgets take their locale
        // from it, and the inner block destroys them before it is restored.
        QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
        {
            QzenWidgetNodeId e(0);
            e.setValue(nodeIdValue(UaNodeId(4000000000u, 12345)));
            QCOMPARE(e.namespaceBox()->text(), QStringLiteral("12345"));
            QCOMPARE(e.numericBox()->text(), QStringLiteral("4000000000"));
            QzenDialogWidgetExpandedNodeId x(0);
            // A server index of 1000000 is large enough for group separators, so the test sees
            // those as well as foreign digits.
            x.setValue(expandedValue(UaNodeId(7u, 300), "urn:a", 1000000));
            QCOMPARE(x.serverIndexBox()->text(), QStringLiteral("1000000"));
            QCOMPARE(x.identifierEdit()->text(), QStringLiteral("7"));
            QzenSpinBoxSigned s(8);
            s.setValue(-1234567);
            QCOMPARE(s.text(), QStringLiteral("-1234567"));
            QzenWidgetQualifiedName q(0);
            q.setValue(UaVariant(UaQualifiedName(UaString("n"), 4321)));
            QCOMPARE(q.namespaceBox()->text(), QStringLiteral("4321"));
        }
        QLocale::setDefault(before);
    }

    void enumListsByValueAndMarksAMissingOne()
    {
        // Flag 1 makes the inline editor frameless, which is checked below along with the sorting.
        // Items read "number (name)".
        QzenWidgetEnum e(pumpStates(), 1);
        QCOMPARE(e.comboBox()->count(), 2);
        QCOMPARE(e.comboBox()->itemText(0), QStringLiteral("1 (Running)"));
        QCOMPARE(e.comboBox()->itemText(1), QStringLiteral("2 (Stopped)"));
        QCOMPARE(e.comboBox()->currentIndex(), 0);
        QVERIFY(!e.comboBox()->hasFrame());
        QSignalSpy numbers(&e, SIGNAL(enumValueChanged(OpcUa_Int32)));
        // 7 is missing from the definition, so the editor adds an item marked as not defined,
        // selects it and gives it a tool tip. The typed signal reports the number itself.
        e.setValue(UaVariant(OpcUa_Int32(7)));
        QCOMPARE(e.comboBox()->currentText(), QStringLiteral("7 (not defined)"));
        QVERIFY(!e.comboBox()->itemData(e.comboBox()->currentIndex(), Qt::ToolTipRole).toString().isEmpty());
        QCOMPARE(numbers.count(), 1);
        QCOMPARE(numbers.at(0).at(0).toInt(), 7);
        e.setValue(UaVariant(OpcUa_Int32(-3)));
        // Two defined items plus one marked item. The entry for -3 takes the place of the one for
        // 7 instead of joining it.
        QCOMPARE(e.comboBox()->count(), 3); // one marked item at most
        QCOMPARE(numbers.count(), 2);       // and no detour over another value
        QCOMPARE(numbers.at(1).at(0).toInt(), -3);
        QCOMPARE(e.comboBox()->toolTip(), QStringLiteral("The value -3 is not part of the enumeration"));
        // Going back to a defined value, here given as UInt16, must also clear the tool tip that
        // spoke of the missing one.
        e.setValue(uint16Value(2));
        QCOMPARE(e.comboBox()->currentText(), QStringLiteral("2 (Stopped)"));
        QCOMPARE(e.comboBox()->toolTip(), QString());
        // A definition without values leaves nothing to select. The editor then gives the empty
        // variant and reports failure, and enumValue falls back to 0 when called without a flag.
        QzenWidgetEnum empty(UaEnumDefinition(), 0);
        bool ok = true;
        QVERIFY(empty.value(&ok).isNullValue());
        QVERIFY(!ok);
        QCOMPARE(empty.enumValue(nullptr), 0);
    }

    // Values that sort apart as texts are listed by number.
    void enumListsManyValuesByNumber()
    {
        UaEnumDefinition definition;
        // Sorted as text, 10, 100 and 1000 would stand before 2. The input order is mixed too, so
        // neither text order nor insertion order can produce the expected list.
        for (int v : {100, 2, 10, -1, 1000, 0, 9, 11})
        {
            UaEnumValue value;
            value.setName(UaString(QByteArray("V").append(QByteArray::number(v)).constData()));
            value.setValue(v);
            definition.addEnumValue(value);
        }
        QzenWidgetEnum e(definition, 0);
        QStringList items;
        for (int i = 0; i < e.comboBox()->count(); ++i)
            items << e.comboBox()->itemText(i);
        QCOMPARE(items, (QStringList{"-1 (V-1)", "0 (V0)", "2 (V2)", "9 (V9)", "10 (V10)", "11 (V11)", "100 (V100)",
                            "1000 (V1000)"}));
        // 1000 is the eighth item and 0 the second, so the number read back must come from the
        // item itself and not from its position.
        e.setValue(UaVariant(OpcUa_Int32(1000)));
        QCOMPARE(e.enumValue(nullptr), 1000);
        e.setValue(UaVariant(OpcUa_Int32(0)));
        bool ok = false;
        QCOMPARE(e.enumValue(&ok), 0);
        QVERIFY(ok);
    }

    void expandedEditWidgetRefusesAnInvalidDialog()
    {
        QzenEditWidgetExpandedNodeId w(0);
        // A plain NodeId is set on purpose: the editor widens it, and its summary line names
        // namespace, identifier type and identifier.
        w.setValue(nodeIdValue(UaNodeId(5u, 1)));
        QCOMPARE(w.lineEdit()->text(), QStringLiteral("NS1|Numeric|5"));
        // The answers are queued before any click, because click() returns only after the modal
        // dialog is closed. They are used in order: the first click takes the dialog and the
        // message, the second click takes the last dialog.
        kestrova::test::ScriptedQuestions questions;
        questions.answerDialog([](QDialog* d) {
            auto* dialog = static_cast<QzenDialogWidgetExpandedNodeId*>(d);
            dialog->typeCombo()->setCurrentIndex(3);
            // Three hex digits are one and a half bytes. The dialog is accepted with an identifier
            // it cannot convert, which has to lead to the error message.
            dialog->identifierEdit()->setText(QStringLiteral("0x123"));
            return int(QDialog::Accepted);
        });
        questions.answerMessage(QMessageBox::Ok, QStringLiteral("Conversion Error"));
        questions.answerDialog([](QDialog* d) {
            static_cast<QzenDialogWidgetExpandedNodeId*>(d)->uriEdit()->setText(QStringLiteral("urn:a"));
            return int(QDialog::Accepted);
        });
        // Created after the first setValue, so the log starts empty and covers the two clicks
        // only.
        SignalLog signalLog(&w, "expandedNodeIdChanged(UaExpandedNodeId)");
        w.dialogButton()->click();
        // After the refused dialog the old value is still there and no signal was sent.
        QVERIFY(w.value(nullptr) == expandedValue(UaNodeId(5u, 1)));
        QCOMPARE(signalLog.log, QString());
        w.dialogButton()->click();
        // The second dialog changes just the URI. Identifier 5 and namespace 1 must have been
        // carried into it from the editor and back.
        QVERIFY(w.value(nullptr) == expandedValue(UaNodeId(5u, 1), "urn:a"));
        QCOMPARE(signalLog.log, QStringLiteral("VT"));
        QCOMPARE(questions.pending(), 0);
        // Index 1 is the message box, as index 0 is the first dialog.
        QVERIFY(questions.asked().at(1).text.contains(QStringLiteral("The ExpandedNodeId entered was not valid!")));
    }

    // The dialog of an edit widget lives only while it is open, whatever its answer.
    void editWidgetDialogsEndWithTheirQuestion_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("answer");
        const char* names[] = {"byte string", "string", "xml element", "expanded node id"};
        // Four edit widgets times two answers give eight rows. Rejected is 0, so the answer can be
        // used directly as the condition for the row's name.
        for (int kind = 0; kind < 4; ++kind)
            for (int answer : {int(QDialog::Rejected), int(QDialog::Accepted)})
                QTest::addRow("%s %s", names[kind], answer ? "accepted" : "cancelled") << kind << answer;
    }
    void editWidgetDialogsEndWithTheirQuestion()
    {
        QFETCH(int, kind);
        QFETCH(int, answer);
        std::unique_ptr<QzenEditWidgetBase> w;
        // Taken from the concrete class in each case below, while the widget itself is kept
        // through its base class.
        QToolButton* button = nullptr;
        switch (kind)
        {
        case 0: { auto* e = new QzenEditWidgetByteString(0u); button = e->dialogButton(); w.reset(e); break; }
        case 1: { auto* e = new QzenEditWidgetString(0); button = e->dialogButton(); w.reset(e); break; }
        case 2: { auto* e = new QzenEditWidgetXmlElement(0); button = e->dialogButton(); w.reset(e); break; }
        default: { auto* e = new QzenEditWidgetExpandedNodeId(0); button = e->dialogButton(); w.reset(e); break; }
        }
        // Taken after the editor was built, so the editor is part of both counts and a difference
        // at the end can come only from the click.
        const QList<QWidget*> before = QApplication::topLevelWidgets();
        QPointer<QDialog> asked;
        // The guarded pointer is null both when no dialog appeared and when it appeared and was
        // destroyed. The flag tells the two apart.
        bool seen = false;
        kestrova::test::ScriptedQuestions questions;
        questions.answerDialog([&](QDialog* d) {
            asked = d;
            seen = true;
            return answer;
        });
        button->click();
        QCOMPARE(questions.pending(), 0);
        QVERIFY(seen);
        // An object released with deleteLater is destroyed only when its deferred delete event is
        // handled. No event loop runs at this point, so these events are delivered by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!asked);
        // The dialog may be left neither as a child of the editor nor as a window of its own, so
        // both places are checked.
        QCOMPARE(w->findChildren<QDialog*>().size(), 0);
        QCOMPARE(QApplication::topLevelWidgets().size(), before.size());
    }

    void readOnlyEditWidgetOpensACloseOnlyDialog()
    {
        // For an edit widget flag 1 means read-only, and the dialog it opens has to follow: the
        // title without "Edit" and no OK button.
        QzenEditWidgetExpandedNodeId w(1);
        kestrova::test::ScriptedQuestions questions;
        QString title;
        bool okHidden = false;
        // The findings are stored and compared after the click. QCOMPARE leaves its function with
        // a plain return, which is not possible in a callback that has to return the dialog's
        // answer.
        questions.answerDialog([&](QDialog* d) {
            auto* dialog = static_cast<QzenDialogWidgetBase*>(d);
            title = dialog->windowTitle();
            okHidden = dialog->buttonBox()->button(QDialogButtonBox::Ok)->isHidden();
            return int(QDialog::Rejected);
        });
        w.dialogButton()->click();
        QCOMPARE(title, QStringLiteral("Value"));
        QVERIFY(okHidden);
    }

    // ---------------------------------------------------------------- node id specifics

    void nodeIdSwitchesKeepOneIdentifierField()
    {
        QzenWidgetNodeId e(0);
        // isVisible() is true only once the window itself is shown, so without this call every
        // visibility check below would see false.
        e.show();
        QVERIFY(e.numericBox()->isVisible());
        e.typeCombo()->setCurrentIndex(2);
        QCOMPARE(e.identifierEdit()->text(), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
        QVERIFY(!e.identifierEdit()->inputMask().isEmpty());
        QVERIFY(e.identifierEdit()->isVisible());
        QVERIFY(!e.numericBox()->isVisible());
        // Leaving the GUID type must remove both its text and its input mask, or a string
        // identifier would be forced into the GUID pattern.
        e.typeCombo()->setCurrentIndex(1);
        QCOMPARE(e.identifierEdit()->text(), QString());
        QVERIFY(e.identifierEdit()->inputMask().isEmpty());
        e.typeCombo()->setCurrentIndex(0);
        QVERIFY(e.numericBox()->isVisible());
        QVERIFY(!e.identifierEdit()->isVisible());
        // A string node id longer than a line edit's default limit survives.
        const QByteArray longText(40000, 'q');
        // The 40000 characters pass QLineEdit's default limit of 32767, so the identifier field
        // needs a higher one to give the value back whole.
        e.setValue(UaVariant(UaNodeId(UaString(longText.constData()), 1)));
        bool ok = false;
        QVERIFY(e.value(&ok) == UaVariant(UaNodeId(UaString(longText.constData()), 1)));
        QVERIFY(ok);
    }

    // One editor given node ids of every identifier type in turn shows and gives back each.
    void nodeIdEditorsFollowSuccessiveValues_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::newRow("inline") << "WidgetNodeId";
        QTest::newRow("dialog") << "DialogWidgetNodeId";
    }
    void nodeIdEditorsFollowSuccessiveValues()
    {
        QFETCH(QString, editor);
        std::unique_ptr<QWidget> w(editor == QLatin1String("WidgetNodeId")
                ? static_cast<QWidget*>(new QzenWidgetNodeId(0))
                : static_cast<QWidget*>(new QzenDialogWidgetNodeId(0)));
        // Exactly one of the two pointers is set, depending on the row, and the loop below uses
        // whichever it is.
        auto* e = dynamic_cast<QzenWidgetBase*>(w.get());
        auto* d = dynamic_cast<QzenDialogWidgetBase*>(w.get());
        // The order makes leftovers visible. "not hex {}" follows an opaque id and would suffer
        // from a hex check that stayed behind, the texts after GUIDs from a leftover mask, and the
        // empty and null ids from old content.
        const UaNodeId ids[] = {UaNodeId(guidFrom("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), 3),
            UaNodeId(guidFrom("{00000000-0000-0000-0000-00000000000A}"), 3), UaNodeId(UaString("x y;z"), 2),
            UaNodeId(bytes("\x0a\x0b"), 4), UaNodeId(UaString("not hex {}"), 5), UaNodeId(bytes(""), 6),
            UaNodeId(UaGuid(), 0), UaNodeId(0u, 0), UaNodeId(UaString(""), 65535), UaNodeId(17u, 1)};
        for (const UaNodeId& id : ids)
        {
            if (e)
                e->setValue(UaVariant(id));
            else
                d->setValue(UaVariant(id));
            bool ok = false;
            const UaVariant back = e ? e->value(&ok) : d->value(&ok);
            QVERIFY2(ok, id.fullText().utf8Text());
            QVERIFY2(back == UaVariant(id), id.fullText().utf8Text());
        }
    }

    void nodeIdTypingEmitsNothingButIsRead()
    {
        // Typing alone sends neither signal, yet value() reads the field as it stands, so a reader
        // does not have to wait for a change signal.
        QzenDialogWidgetNodeId e(0);
        SignalLog signalLog(&e, "nodeIdChanged(UaNodeId)");
        e.numericBox()->editField()->selectAll();
        QTest::keyClicks(e.numericBox(), QStringLiteral("42"));
        QCOMPARE(signalLog.log, QString());
        QVERIFY(e.value(nullptr) == UaVariant(UaNodeId(42u, 0)));
    }

    void inlineFocusOutReachesTheEditor()
    {
        // A single-field editor forwards its field's focus-out; a node id editor has several fields.
        class FocusProbe : public QzenWidgetBase
        {
        public:
            explicit FocusProbe() : QzenWidgetBase(1)
            {
                line = new QLineEdit(this);
                // The call under test: it must forward the field's focus-out event to the editor
                // and make the field the editor's focus proxy.
                adoptSingleField(line);
            }
            // The probe carries no value. These two overrides do nothing and exist because the
            // class is used for its focus handling alone.
            UaVariant value(bool*) const override { return UaVariant(); }
            void setValue(const UaVariant&) override {}
            // Counts how often the editor's own handler runs. Exactly one call is expected per
            // event of the field.
            int focusOuts = 0;
            QLineEdit* line;

        protected:
            void focusOutEvent(QFocusEvent*) override { ++focusOuts; }
        };
        FocusProbe probe;
        // The event is built and sent by hand, so the test needs neither a visible window nor real
        // keyboard focus.
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(probe.line, &out);
        QCOMPARE(probe.focusOuts, 1);
        QCOMPARE(probe.focusProxy(), static_cast<QWidget*>(probe.line));
    }
};

// The generated moc file is included after this point because SignalLog and ContractTest are
// defined in this source file and its code needs their definitions.
KESTROVA_GUI_TEST_MAIN(ContractTest)
#include "contract_test.moc"
