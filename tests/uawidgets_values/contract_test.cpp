// One contract over every value editor: round trips, refused foreign values, the order of the two
// change signals and the display flags; then the text rows each editor must judge.
#include "guitest.h"

#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenwidgetbase.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

#include <uabase/uaguid.h>

#include <functional>
#include <memory>

namespace {

// One kind of editor: how to make it and the names of its typed signal and change slot.
struct EditorKind
{
    const char* name;
    std::function<QWidget*(quint32 flags)> make;
    const char* typedSignal; // normalised signature
    const char* changeSlot;
};

const QVector<EditorKind>& editorKinds()
{
    static const QVector<EditorKind> kinds = {
        {"WidgetNodeId", [](quint32 f) -> QWidget* { return new QzenWidgetNodeId(f); }, "nodeIdChanged(UaNodeId)",
            "sltNodeIdChanged()"},
        {"DialogWidgetNodeId", [](quint32 f) -> QWidget* { return new QzenDialogWidgetNodeId(f); },
            "nodeIdChanged(UaNodeId)", "sltNodeIdChanged()"},
    };
    return kinds;
}

const EditorKind& kind(const QString& name)
{
    for (const EditorKind& k : editorKinds())
        if (name == QLatin1String(k.name))
            return k;
    qFatal("no editor kind %s", qPrintable(name));
}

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
    SignalLog(QObject* editor, const char* typedSignal)
    {
        QVERIFY(connect(editor, SIGNAL(valueChanged(UaVariant)), this, SLOT(onValue())));
        QVERIFY(connect(editor, QByteArray("2") + typedSignal, this, SLOT(onTyped())));
    }
    QString log;
public slots:
    void onValue() { log += QLatin1Char('V'); }
    void onTyped() { log += QLatin1Char('T'); }
};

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
        e->typeCombo()->setCurrentIndex(type);
        if (text.isNull())
            return;
        if (type == 3)
        {
            // Typed, so that the field's validator judges every key.
            e->identifierEdit()->selectAll();
            QTest::keyClicks(e->identifierEdit(), text);
        }
        else
        {
            e->identifierEdit()->setText(text);
        }
    });
}

} // namespace

Q_DECLARE_METATYPE(Action)

class ContractTest : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<UaVariant>("value");
        QTest::addColumn<UaVariant>("foreign");
        const UaVariant foreignInt(OpcUa_Int32(5));
        for (const char* e : {"WidgetNodeId", "DialogWidgetNodeId"})
        {
            QTest::addRow("%s numeric", e) << e << nodeIdValue(UaNodeId(4294967295u, 65535)) << foreignInt;
            QTest::addRow("%s string", e) << e << nodeIdValue(UaNodeId(UaString("abc"), 2)) << foreignInt;
            QTest::addRow("%s empty string", e) << e << nodeIdValue(UaNodeId(UaString(""), 1)) << UaVariant();
            QTest::addRow("%s guid", e)
                << e << nodeIdValue(UaNodeId(guidFrom("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), 3)) << foreignInt;
            QTest::addRow("%s opaque", e) << e << nodeIdValue(UaNodeId(bytes(QByteArray("\x0a\x0b\xff", 3)), 4))
                                          << foreignInt;
            QTest::addRow("%s long opaque", e)
                << e << nodeIdValue(UaNodeId(bytes(QByteArray(300, '\x5a')), 4)) << foreignInt;
        }
    }

    // setValue(v) then value(&ok) gives v; a foreign value leaves the fields; signals come in pairs.
    void roundTrip()
    {
        QFETCH(QString, editor);
        QFETCH(UaVariant, value);
        QFETCH(UaVariant, foreign);
        const EditorKind& k = kind(editor);
        std::unique_ptr<QWidget> w(k.make(0));
        SignalLog signalLog(w.get(), k.typedSignal);
        setValueOf(w.get(), value);
        bool ok = false;
        const UaVariant back = valueOf(w.get(), &ok);
        QVERIFY(ok);
        QVERIFY2(back == value, back.displayText().utf8Text());
        QVERIFY2(pairsInOrder(signalLog.log), qPrintable(signalLog.log));

        // Another type, an empty variant and an array of the same type are all refused.
        signalLog.log.clear();
        setValueOf(w.get(), foreign);
        UaVariant array;
        array.assignRawArray(static_cast<OpcUa_BuiltInType>(value.builtInTypeId()), 0, nullptr, false);
        setValueOf(w.get(), array);
        QVERIFY(valueOf(w.get(), &ok) == value);
        QVERIFY(ok);
        QCOMPARE(signalLog.log, QString());

        // The change slot emits valueChanged first, then the typed signal.
        QVERIFY(QMetaObject::invokeMethod(w.get(), QByteArray(k.changeSlot).replace("()", "").constData()));
        QCOMPARE(signalLog.log, QStringLiteral("VT"));
    }

    void textRows_data()
    {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<Action>("edit");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<UaVariant>("expected");
        const UaVariant none;
        auto nodeRows = [&](const char* e, auto typeIt) {
            QTest::addRow("%s new", e) << e << Action([](QWidget*) {}) << true << nodeIdValue(UaNodeId(0u, 0));
            QTest::addRow("%s opaque 0x", e)
                << e << typeIt(3, QStringLiteral("0x")) << true << nodeIdValue(UaNodeId(bytes(QByteArray("")), 0));
            QTest::addRow("%s opaque default 0x0", e) << e << typeIt(3, QString()) << false << none;
            QTest::addRow("%s opaque 0X0a0b", e)
                << e << typeIt(3, QStringLiteral("0X0a0b")) << true << nodeIdValue(UaNodeId(bytes("\x0a\x0b"), 0));
            QTest::addRow("%s opaque odd", e) << e << typeIt(3, QStringLiteral("0x0A0")) << false << none;
            QTest::addRow("%s opaque refuses non-hex", e)
                << e << typeIt(3, QStringLiteral("0x0Z1")) << true << nodeIdValue(UaNodeId(bytes("\x01"), 0));
            QTest::addRow("%s guid braced", e)
                << e << typeIt(2, QStringLiteral("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}")) << true
                << nodeIdValue(UaNodeId(guidFrom("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"), 0));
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
                   e->namespaceBox()->setValue(7);
                   e->numericBox()->editField()->selectAll();
                   QTest::keyClicks(e->numericBox(), QStringLiteral("4294967295"));
               })
            << true << nodeIdValue(UaNodeId(4294967295u, 7));
    }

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
        bool ok = !valid;
        const UaVariant v = valueOf(w.get(), &ok);
        QCOMPARE(ok, valid);
        QVERIFY2(v == expected, v.displayText().utf8Text());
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
            const bool inlineEditor = QByteArray(k.name).startsWith("Widget");
            if (inlineEditor)
            {
                QTest::addRow("%s 0", k.name) << k.name << 0u << false << false;
                QTest::addRow("%s 1", k.name) << k.name << 1u << false << true;
                QTest::addRow("%s 3", k.name) << k.name << 3u << true << false;
                QTest::addRow("%s 2", k.name) << k.name << 2u << true << false;
            }
            else
            {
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
        int fields = 0;
        for (QLineEdit* line : w->findChildren<QLineEdit*>())
        {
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
            QCOMPARE(combo->isEnabled(), !readOnly);
            QCOMPARE(combo->hasFrame(), !frameless);
        }
        QVERIFY(fields > 0);
        if (auto* dialog = qobject_cast<QzenDialogWidgetBase*>(w.get()))
            QCOMPARE(dialog->windowTitle(), readOnly ? QStringLiteral("Value") : QStringLiteral("Edit Value"));
    }

    // ---------------------------------------------------------------- node id specifics

    void nodeIdSwitchesKeepOneIdentifierField()
    {
        QzenWidgetNodeId e(0);
        e.show();
        QVERIFY(e.numericBox()->isVisible());
        e.typeCombo()->setCurrentIndex(2);
        QCOMPARE(e.identifierEdit()->text(), QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
        QVERIFY(!e.identifierEdit()->inputMask().isEmpty());
        QVERIFY(e.identifierEdit()->isVisible());
        QVERIFY(!e.numericBox()->isVisible());
        e.typeCombo()->setCurrentIndex(1);
        QCOMPARE(e.identifierEdit()->text(), QString());
        QVERIFY(e.identifierEdit()->inputMask().isEmpty());
        e.typeCombo()->setCurrentIndex(0);
        QVERIFY(e.numericBox()->isVisible());
        QVERIFY(!e.identifierEdit()->isVisible());
        // A string node id longer than a line edit's default limit survives.
        const QByteArray longText(40000, 'q');
        e.setValue(UaVariant(UaNodeId(UaString(longText.constData()), 1)));
        bool ok = false;
        QVERIFY(e.value(&ok) == UaVariant(UaNodeId(UaString(longText.constData()), 1)));
        QVERIFY(ok);
    }

    void nodeIdTypingEmitsNothingButIsRead()
    {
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
                adoptSingleField(line);
            }
            UaVariant value(bool*) const override { return UaVariant(); }
            void setValue(const UaVariant&) override {}
            int focusOuts = 0;
            QLineEdit* line;

        protected:
            void focusOutEvent(QFocusEvent*) override { ++focusOuts; }
        };
        FocusProbe probe;
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(probe.line, &out);
        QCOMPARE(probe.focusOuts, 1);
        QCOMPARE(probe.focusProxy(), static_cast<QWidget*>(probe.line));
    }
};

KESTROVA_GUI_TEST_MAIN(ContractTest)
#include "contract_test.moc"
