// The editor bases, the display dialog and the 64-bit spin boxes.
#include "guitest.h"

#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzenwidgetbase.h>

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextEdit>
#include <QScreen>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// Minimal dialog whose value() and setValue() carry no data, so a test that uses it sees only what
// the base does with the title, the buttons and the position. The inherited constructor takes the
// display flags: the tests pass 0 for an editable dialog and 1 for a read-only one.
class TextDialog : public QzenDialogWidgetBase
{
public:
    using QzenDialogWidgetBase::QzenDialogWidgetBase;
    UaVariant value(bool* ok) const override
    {
        // Callers may pass null when they don't care about success, so the pointer is tested
        // before it is written.
        if (ok)
            *ok = true;
        return UaVariant();
    }
    void setValue(const UaVariant&) override {}
};

// Runs validate() of either box.
QValidator::State validateText(QAbstractSpinBox* box, const QString& text)
{
    // validate() takes both arguments by non-const reference and may rewrite them, so it gets
    // local copies. Changes to the text or cursor are dropped and only the state is returned.
    QString input = text;
    int pos = 0;
    return box->validate(input, pos);
}

// A number written with ',' between groups of three digits (the C locale's group separator).
QString grouped(const char* number)
{
    QString text = QString::fromLatin1(number);
    // A leading minus is not a digit, so no separator may follow it directly. For "-128" the loop
    // would start at 1, which is not greater than 1, and the text stays as it is.
    const int firstDigit = text.startsWith(QLatin1Char('-')) ? 1 : 0;
    // Working from the right keeps the positions still to be visited valid after each insert.
    // "-32768" has size 6, so a comma goes in at 3, giving "-32,768", and the next position, 0,
    // ends the loop.
    for (int at = text.size() - 3; at > firstDigit; at -= 3)
        text.insert(at, QLatin1Char(','));
    return text;
}

std::unique_ptr<QzenSpinBoxBase> makeBox(int type)
{
    // Every type not listed here gets the signed box. That includes type 1, whose range in the
    // validation table is 0 to 99.
    if (type == 3 || type == 5 || type == 7 || type == 9)
        return std::make_unique<QzenSpinBoxUnsigned>(type);
    return std::make_unique<QzenSpinBoxSigned>(type);
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table for the slot of
// the same name, which then runs once per row; QFETCH finds a column by its name, so the names and
// types in the two slots must match.
class BaseTest : public QObject
{
    Q_OBJECT
private slots:
    void dialogFrameFollowsReadOnlyFlag()
    {
        TextDialog editable(0);
        QCOMPARE(editable.windowTitle(), QStringLiteral("Edit Value"));
        QCOMPARE(editable.buttonBox()->button(QDialogButtonBox::Ok)->text(), QStringLiteral("Write"));
        // isHidden() is used because the dialog is never shown: isVisible() would be false for
        // every button here, while isHidden() tells whether the button itself was hidden.
        QVERIFY(!editable.buttonBox()->button(QDialogButtonBox::Ok)->isHidden());
        TextDialog readOnly(1);
        QCOMPARE(readOnly.windowTitle(), QStringLiteral("Value"));
        QVERIFY(readOnly.buttonBox()->button(QDialogButtonBox::Ok)->isHidden());
        QCOMPARE(readOnly.buttonBox()->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Close"));
        QVERIFY(!(readOnly.windowFlags() & Qt::WindowContextHelpButtonHint));
    }

    void dialogIsMovedIntoTheScreen_data()
    {
        QTest::addColumn<QRect>("placed"); // relative to the available area's top-left
        QTest::addColumn<QPoint>("expected"); // -1: the area's right/bottom edge decides
        // An x of -1 in the placed rectangle is a marker, not a coordinate: the test then works
        // out a position that sticks out 40 pixels past the right edge.
        QTest::newRow("over the right edge by 40") << QRect(-1, 50, 200, 100) << QPoint(-1, 50);
        QTest::newRow("above the top") << QRect(30, -30, 200, 100) << QPoint(30, 0);
        QTest::newRow("left of the area") << QRect(-70, 20, 200, 100) << QPoint(0, 20);
        // Only the right and bottom edges are checked for this row. It is a real oversize case as
        // long as the available area is smaller than 5000 by 4000.
        QTest::newRow("larger than the area") << QRect(0, 0, 5000, 4000) << QPoint(-1, -1);
    }
    void dialogIsMovedIntoTheScreen()
    {
        QFETCH(QRect, placed);
        QFETCH(QPoint, expected);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        TextDialog dialog(0);
        dialog.setMinimumSize(placed.size());
        dialog.resize(placed.size());
        // QRect::right() is left + width - 1, hence the + 1. For an area from 0 to 1919 and a
        // width of 200, x is 1919 + 1 - 200 + 40 = 1760, so the dialog reaches 40 pixels beyond
        // the area.
        const int x = placed.x() == -1 ? area.right() + 1 - placed.width() + 40 : area.left() + placed.x();
        dialog.move(x, area.top() + placed.y());
        dialog.show();
        // Polls while events are processed, and fails only if the dialog is still not visible at
        // the timeout.
        QTRY_VERIFY(dialog.isVisible());
        // The window frame may add a few pixels; the rule is about the frame's edges.
        const QRect frame = dialog.frameGeometry();
        // Where the dialog has to be pushed against an edge the frame must match it exactly.
        // Elsewhere 8 pixels of slack are allowed: for an expected x of 30, frame offsets from 22
        // to 38 pass.
        if (expected.x() == -1)
            QCOMPARE(frame.right(), area.right());
        else if (expected.x() == 0)
            QCOMPARE(frame.left(), area.left());
        else
            QVERIFY(qAbs(frame.left() - area.left() - expected.x()) <= 8);
        // Same three cases for the vertical axis: -1 means flush with the bottom, 0 flush with the
        // top, anything else within 8 pixels.
        if (expected.y() == -1)
            QCOMPARE(frame.bottom(), area.bottom());
        else if (expected.y() == 0)
            QCOMPARE(frame.top(), area.top());
        else
            QVERIFY(qAbs(frame.top() - area.top() - expected.y()) <= 8);
        dialog.hide();
    }

    void complexShapesIgnoreSetValue()
    {
        // The local classes store whatever reaches setTypedValue(), so held shows whether a value
        // got through. They have no Q_OBJECT and therefore report the meta object of their nearest
        // base that has one.
        class ComplexDialog : public QzenDialogWidgetComplex
        {
        public:
            ComplexDialog() : QzenDialogWidgetComplex(0) {}
            UaVariant value(bool*) const override { return held; }
            void setTypedValue(const UaVariant& v, const UaNodeId&) override { held = v; }
            UaVariant held;
        };
        class ComplexEdit : public QzenEditWidgetComplex
        {
        public:
            ComplexEdit() : QzenEditWidgetComplex(0) {}
            UaVariant value(bool*) const override { return held; }
            void setTypedValue(const UaVariant& v, const UaNodeId&) override { held = v; }
            void sltShowDialogWidget() override {}
            UaVariant held;
        };
        ComplexDialog dialog;
        ComplexEdit edit;
        QzenDialogWidgetBase* asDialog = &dialog;
        QzenEditWidgetBase* asEdit = &edit;
        // The calls go through base pointers, as generic code would make them. If setValue()
        // passed its argument on to setTypedValue(), held would become the Int32 3 instead of
        // staying null.
        asDialog->setValue(UaVariant(OpcUa_Int32(3)));
        asEdit->setValue(UaVariant(OpcUa_Int32(3)));
        QVERIFY(dialog.held.isNullValue());
        QVERIFY(edit.held.isNullValue());
        QVERIFY(dialog.inherits("QzenDialogWidgetBase"));
        QVERIFY(qobject_cast<QzenEditWidgetComplex*>(asEdit));
    }

    void displayDialogShowsAnyValueAsPlainText()
    {
        QzenDisplayDialog dialog(0);
        dialog.setValue(UaVariant(OpcUa_Int32(42)));
        QCOMPARE(dialog.text(), QStringLiteral("42"));
        // Starts as false so that the check below proves value() set it.
        bool ok = false;
        const UaVariant v = dialog.value(&ok);
        QVERIFY(ok);
        // The type is not kept: an Int32 goes in, but value() returns the displayed text as a
        // String.
        QCOMPARE(v.builtInTypeId(), OpcUa_Byte(OpcUaType_String));
        QVERIFY(v == UaVariant("42"));
        // Markup in a value is text, never rendered away.
        dialog.setText(QStringLiteral("<b>bold</b>"));
        QCOMPARE(dialog.text(), QStringLiteral("<b>bold</b>"));
    }

    // Keys in a read-only dialog, whose OK button is hidden: Return in the field or on "Close",
    // Escape and Space on "Close" never accept it.
    void readOnlyDialogKeysNeverAccept_data()
    {
        QTest::addColumn<QString>("focus"); // "text" or "close"
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("closes");
        // With focus in the text, Return and Enter must do nothing to the dialog: it is neither
        // accepted nor closed. Escape and the Close button do end it, as a rejection.
        QTest::newRow("Return in the text") << "text" << int(Qt::Key_Return) << false;
        QTest::newRow("Enter in the text") << "text" << int(Qt::Key_Enter) << false;
        QTest::newRow("Escape in the text") << "text" << int(Qt::Key_Escape) << true;
        QTest::newRow("Return on Close") << "close" << int(Qt::Key_Return) << true;
        QTest::newRow("Space on Close") << "close" << int(Qt::Key_Space) << true;
    }
    void readOnlyDialogKeysNeverAccept()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, closes);
        QzenDisplayDialog dialog(QzenDialogWidgetBase::ReadOnlyFlag);
        dialog.setText(QStringLiteral("value"));
        // finished() is emitted however a dialog ends, accepted() only on acceptance. Together
        // they separate "still open" (0 and 0) from "closed without accepting" (finished 1,
        // accepted 0).
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        // A widget only receives the focus while its window is active, so the dialog is activated
        // before setFocus().
        QApplication::setActiveWindow(&dialog);
        // The two branches have different pointer types, so one is cast to QWidget* to give the
        // conditional expression a common type.
        QWidget* target = focus == QLatin1String("close") ? dialog.buttonBox()->button(QDialogButtonBox::Cancel)
                                                          : static_cast<QWidget*>(dialog.textEdit());
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(finished.count(), closes ? 1 : 0);
        // Rejected is also the result of a dialog that was never closed, so this holds for every
        // row; the finished() count is what tells the rows apart.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(dialog.text(), QStringLiteral("value"));
    }

    void displayDialogWrapFlags()
    {
        QzenDisplayDialog wrapping(QzenDisplayDialog::WrapAnywhereFlag | 1);
        QCOMPARE(wrapping.textEdit()->wordWrapMode(), QTextOption::WrapAnywhere);
        QVERIFY(wrapping.textEdit()->isReadOnly());
        // The wrap flag is consumed by this dialog and does not show up in displayFlags(); only
        // the read-only bit 1 is left.
        QCOMPARE(wrapping.displayFlags(), 1u);
        QzenDisplayDialog plain(0);
        QCOMPARE(plain.textEdit()->lineWrapMode(), QTextEdit::NoWrap);
        QVERIFY(!plain.textEdit()->isReadOnly());
    }

    // ---------------------------------------------------------------- spin boxes

    void spinBoxValidation_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        // The states are stored as int, so the column needs no metatype for QValidator::State.
        const int A = QValidator::Acceptable, I = QValidator::Intermediate, N = QValidator::Invalid;
        // The bounds are text because some of the numbers, such as 18446744073709551616, fit no
        // 64-bit integer. above is one past max; below is null where the minimum is 0, since the
        // "-5 unsigned" row covers that side.
        struct Range { int type; const char* min; const char* max; const char* above; const char* below; };
        const Range ranges[] = {
            {2, "-128", "127", "128", "-129"},
            {4, "-32768", "32767", "32768", "-32769"},
            {6, "-2147483648", "2147483647", "2147483648", "-2147483649"},
            {8, "-9223372036854775808", "9223372036854775807", "9223372036854775808", "-9223372036854775809"},
            {3, "0", "255", "256", nullptr},
            {5, "0", "65535", "65536", nullptr},
            {7, "0", "4294967295", "4294967296", nullptr},
            {9, "0", "18446744073709551615", "18446744073709551616", nullptr},
            {1, "0", "99", "100", nullptr},
        };
        for (const Range& r : ranges)
        {
            // Puts the type into the row name, as in "type2 min", so names stay distinct across
            // the ranges.
            auto row = [&](const char* what, const QString& text, int state) {
                QTest::addRow("type%d %s", r.type, what) << r.type << text << state;
            };
            row("min", QString::fromLatin1(r.min), A);
            row("max", QString::fromLatin1(r.max), A);
            row("max+1", QString::fromLatin1(r.above), N);
            if (r.below)
                row("min-1", QString::fromLatin1(r.below), N);
            // A lone minus is Intermediate for every type, even those whose minimum is 0, whereas
            // "-5" is Invalid for them. Blank text is also Intermediate, and blanks around a
            // number are ignored.
            row("minus", QStringLiteral("-"), I);
            row("empty", QStringLiteral("  "), I);
            row("blanks", QStringLiteral(" 12 "), A);
            row("letters", QStringLiteral("1a"), N);
            // Odd types are the ones with minimum 0. This takes in type 1, which makeBox() builds
            // as a signed box, so there the range has to reject the minus.
            if (r.type % 2 == 1)
                row("-5 unsigned", QStringLiteral("-5"), N);
            // Group separators are ignored, and do not hide a value out of range.
            auto groupedRow = [&](const char* what, const char* number, int state) {
                // Numbers of up to three digits come back unchanged and would only repeat an
                // earlier row, so types 1, 2 and 3 get no grouped rows at all.
                if (grouped(number) != QLatin1String(number))
                    row(what, grouped(number), state);
            };
            groupedRow("min grouped", r.min, A);
            groupedRow("max grouped", r.max, A);
            groupedRow("max+1 grouped", r.above, N);
        }
    }

    void spinBoxValidation()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(int, state);
        auto box = makeBox(type);
        // grouped() writes commas, so the box must not depend on the locale of the machine running
        // the test.
        box->setLocale(QLocale::c());
        QCOMPARE(int(validateText(box.get(), text)), state);
    }

    void groupSeparatorOfTheLocaleIsIgnored()
    {
        QzenSpinBoxUnsigned box(7);
        box.setLocale(QLocale(QLocale::German, QLocale::Germany)); // group separator "."
        QCOMPARE(validateText(&box, QStringLiteral("1.000")), QValidator::Acceptable);
        QSignalSpy numbers(&box, QOverload<quint64>::of(&QzenSpinBoxUnsigned::valueChanged));
        box.editField()->setText(QStringLiteral("1.000"));
        // QLineEdit::setText() does not emit textEdited(), so the signal is sent by hand to stand
        // for typing.
        emit box.editField()->textEdited(box.editField()->text());
        QCOMPARE(box.value(), quint64(1000));
        // Typed text updates value() at once, but valueChanged() is not emitted for it.
        QCOMPARE(numbers.count(), 0);
        // The separator must follow a later change of locale: the same box now has to accept a
        // comma.
        box.setLocale(QLocale::c());
        QCOMPARE(validateText(&box, QStringLiteral("1,000")), QValidator::Acceptable);
        QzenSpinBoxSigned signedBox(8);
        signedBox.setLocale(QLocale::c());
        QCOMPARE(validateText(&signedBox, QStringLiteral("-1,000")), QValidator::Acceptable);
    }

    void startsAtMinimumAndShowsIt()
    {
        QzenSpinBoxSigned s(6);
        QCOMPARE(s.value(), qint64(-2147483648LL));
        QCOMPARE(s.text(), QStringLiteral("-2147483648"));
        QzenSpinBoxUnsigned u(9);
        QCOMPARE(u.value(), quint64(0));
        QCOMPARE(u.text(), QStringLiteral("0"));
        QCOMPARE(u.maximum(), std::numeric_limits<quint64>::max());
    }

    void setValueOutsideRangeOrUnchangedIsIgnored()
    {
        QzenSpinBoxSigned box(2);
        QSignalSpy numbers(&box, QOverload<qint64>::of(&QzenSpinBoxSigned::valueChanged));
        QSignalSpy texts(&box, QOverload<const QString&>::of(&QzenSpinBoxSigned::valueChanged));
        // -128 is already the starting value and the next two numbers lie just outside the range
        // of type 2, so none of the three calls may change the box or emit.
        box.setValue(-128);
        box.setValue(128);
        box.setValue(-129);
        QCOMPARE(numbers.count(), 0);
        QCOMPARE(box.text(), QStringLiteral("-128"));
        box.setValue(5);
        QCOMPARE(numbers.count(), 1);
        QCOMPARE(texts.count(), 1);
        QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("5"));
        // Typed then set to the same number: nothing.
        box.editField()->setText(QStringLiteral("7"));
        emit box.editField()->textEdited(QStringLiteral("7"));
        QCOMPARE(box.value(), qint64(7));
        box.setValue(7);
        // The single emission is still the one from setValue(5). Neither typing 7 nor setting the
        // 7 that is already held added another.
        QCOMPARE(numbers.count(), 1);
        QzenSpinBoxUnsigned u(3);
        QSignalSpy unsignedNumbers(&u, QOverload<quint64>::of(&QzenSpinBoxUnsigned::valueChanged));
        u.setValue(256);
        QCOMPARE(unsignedNumbers.count(), 0);
        QCOMPARE(u.value(), quint64(0));
    }

    void stepAtTheBoundsNeverOverflows()
    {
        const qint64 smin = std::numeric_limits<qint64>::min(), smax = std::numeric_limits<qint64>::max();
        QzenSpinBoxSigned s(8);
        s.setValue(smax - 1);
        // Only one step of room is left, so the result stops at the maximum instead of wrapping to
        // a negative number.
        s.stepBy(10);
        QCOMPARE(s.value(), smax);
        s.stepBy(std::numeric_limits<int>::max());
        QCOMPARE(s.value(), smax);
        // With a step this large, step times count is far beyond 64 bits, so the box has to limit
        // the result without computing the plain product. One step up from the minimum only
        // reaches -1; the large count further down is what carries it to the maximum.
        s.setSingleStep(smax);
        s.stepBy(std::numeric_limits<int>::min());
        QCOMPARE(s.value(), smin);
        s.stepBy(-1);
        QCOMPARE(s.value(), smin);
        s.stepBy(std::numeric_limits<int>::max());
        QCOMPARE(s.value(), smax);
        s.setSingleStep(-3); // ignored
        QCOMPARE(s.singleStep(), smax);

        const quint64 umax = std::numeric_limits<quint64>::max();
        QzenSpinBoxUnsigned u(9);
        // The box starts at 0, where an unchecked unsigned subtraction would wrap to the maximum.
        u.stepBy(-1);
        QCOMPARE(u.value(), quint64(0));
        u.setValue(umax - 1);
        u.stepBy(10);
        QCOMPARE(u.value(), umax);
        u.setSingleStep(umax);
        // The lowest int has no positive counterpart in int: its size is 2147483648, one more than
        // the highest int. Negating the count as an int would overflow.
        u.stepBy(std::numeric_limits<int>::min());
        QCOMPARE(u.value(), quint64(0));
        u.stepBy(std::numeric_limits<int>::max());
        QCOMPARE(u.value(), umax);
        u.setSingleStep(1);
        u.stepBy(-3);
        QCOMPARE(u.value(), umax - 3);
    }

    void stepEnabledFollowsBoundsAndReadOnly()
    {
        class Probe : public QzenSpinBoxSigned
        {
        public:
            using QzenSpinBoxSigned::QzenSpinBoxSigned;
            // stepEnabled() is protected in QAbstractSpinBox, so the subclass opens it to the
            // test.
            StepEnabled enabled() const { return stepEnabled(); }
        };
        Probe box(2);
        // A single enumerator is wrapped in the flags type because QCOMPARE needs the same type on
        // both sides. The starting value is the minimum, so only stepping up is possible.
        QCOMPARE(box.enabled(), QAbstractSpinBox::StepEnabled(QAbstractSpinBox::StepUpEnabled));
        box.setValue(127);
        QCOMPARE(box.enabled(), QAbstractSpinBox::StepEnabled(QAbstractSpinBox::StepDownEnabled));
        box.setValue(0);
        QCOMPARE(box.enabled(), QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled);
        box.setReadOnly(true);
        // The value is still 0, where both directions were enabled, so the read-only state alone
        // turns stepping off.
        QCOMPARE(box.enabled(), QAbstractSpinBox::StepEnabled(QAbstractSpinBox::StepNone));
    }

    void unfinishedTextIsRestoredWhenEditingEnds()
    {
        QzenSpinBoxSigned box(6);
        box.setValue(12);
        box.editField()->setText(QStringLiteral("-"));
        emit box.editField()->textEdited(QStringLiteral("-"));
        // "-" could still become a number, so the last complete value is kept while it stands in
        // the field.
        QCOMPARE(box.value(), qint64(12));
        // Emitted by hand to stand for the user leaving the field; the box answers by writing its
        // value back as text.
        emit box.editingFinished();
        QCOMPARE(box.text(), QStringLiteral("12"));
    }

    void sizeHintFitsTheLongestBound()
    {
        QzenSpinBoxSigned wide(8);
        QzenSpinBoxSigned narrow(2);
        QVERIFY(wide.sizeHint().width() > narrow.sizeHint().width());
        // The text is the Int64 minimum without its last digit, which makes this a lower limit on
        // the width. The test below checks the full bounds in the laid-out field.
        QVERIFY(wide.sizeHint().width() >= wide.fontMetrics().horizontalAdvance(QStringLiteral("-922337203685477580")));
    }

    // A box at its size hint shows each bound whole: the sign of the Int64 minimum, the last digit
    // of the UInt64 maximum.
    void boundsShowWholeAtTheSizeHint_data()
    {
        QTest::addColumn<bool>("isSigned");
        QTest::addColumn<int>("type");
        for (int type : {2, 4, 6, 8})
            QTest::addRow("signed %d", type) << true << type;
        for (int type : {3, 5, 7, 9})
            QTest::addRow("unsigned %d", type) << false << type;
    }

    void boundsShowWholeAtTheSizeHint()
    {
        QFETCH(bool, isSigned);
        QFETCH(int, type);
        std::unique_ptr<QzenSpinBoxBase> box;
        QStringList bounds;
        if (isSigned) {
            // A typed pointer is needed first because the bounds are read from the concrete class
            // as qint64 or quint64. reset() then hands ownership to the base pointer.
            auto* s = new QzenSpinBoxSigned(type);
            bounds << QString::number(s->minimum()) << QString::number(s->maximum());
            box.reset(s);
        } else {
            auto* u = new QzenSpinBoxUnsigned(type);
            // The minimum is 0, which is never wider than the maximum, so only the maximum is
            // measured.
            bounds << QString::number(u->maximum());
            box.reset(u);
        }
        box->resize(box->sizeHint());
        box->show();
        // The field's width is only meaningful once the box has been shown and laid out, so the
        // measurement waits for the window to be exposed.
        QVERIFY(QTest::qWaitForWindowExposed(box.get()));
        QLineEdit* field = box->findChild<QLineEdit*>();
        QVERIFY(field);
        // QLineEdit keeps 2 pixels free on each side of its text.
        const int room = field->contentsRect().width() - 4;
        // The text is measured with the box's font, which assumes that the field uses the same
        // one.
        for (const QString& bound : bounds)
            QVERIFY2(box->fontMetrics().horizontalAdvance(bound) <= room,
                qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                               .arg(bound).arg(box->fontMetrics().horizontalAdvance(bound)).arg(room)));
    }
};

// The Q_OBJECT class is defined in a .cpp file, so moc's output for it is included at the end,
// where the class is already complete.
KESTROVA_GUI_TEST_MAIN(BaseTest)
#include "base_test.moc"
