/*
 * Fills the value editors, their dialogs, the data type selector and the tool box with fixed
 * samples, without a server. Two small helpers supply an enumeration and byte strings; otherwise
 * each scene builds its widget, sets a value and returns it. The samples include ordinary values
 * as well as edge cases such as integer limits, an undefined enumeration value and a long text
 * without spaces.
 */
#include "scene.h"

#include <uawidgets/qzendatatypeselector.h>
#include <uawidgets/qzenspinbox.h>
#include <uawidgets/qzentoolbox.h>
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetstring.h>

#include <QFormLayout>
#include <QLabel>
#include <QTextEdit>
#include <QToolButton>

namespace {

// The position in the list is also the numeric value: Stopped is 0, Running 1 and Maintenance 2.
UaEnumDefinition pumpStates()
{
    UaEnumDefinition definition;
    const char* names[] = {"Stopped", "Running", "Maintenance"};
    for (int i = 0; i < 3; ++i)
    {
        UaEnumValue v;
        v.setName(UaString(names[i]));
        v.setValue(i);
        definition.addEnumValue(v);
    }
    return definition;
}

// The length comes from the array and not from a terminator, so zero bytes inside the data are
// kept. The cast only changes the signedness of the character type.
UaByteString bytesOf(const QByteArray& b)
{
    return UaByteString(b.size(), reinterpret_cast<const OpcUa_Byte*>(b.constData()));
}

} // namespace

// One editor of each kind, filled with typical values.
KESTROVA_SCENE(value_editors)
{
    auto* page = new QWidget;
    page->setWindowTitle(QStringLiteral("Value editors"));
    auto* form = new QFormLayout(page);

    auto* nodeId = new QzenWidgetNodeId(0);
    nodeId->setValue(UaVariant(UaNodeId(UaString("Pump1.Speed"), 2)));
    form->addRow(QStringLiteral("NodeId"), nodeId);

    auto* numericId = new QzenWidgetNodeId(0);
    numericId->setValue(UaVariant(UaNodeId(2258u, 0)));
    form->addRow(QStringLiteral("NodeId (numeric)"), numericId);

    auto* expanded = new QzenEditWidgetExpandedNodeId(0);
    expanded->setValue(UaVariant(UaNodeId(1001u, 3)));
    form->addRow(QStringLiteral("ExpandedNodeId"), expanded);

    auto* name = new QzenWidgetQualifiedName(0);
    name->setValue(UaVariant(UaQualifiedName(UaString("Temperature"), 2)));
    form->addRow(QStringLiteral("QualifiedName"), name);

    auto* text = new QzenWidgetLocalizedText(0);
    text->setValue(UaVariant(UaLocalizedText(UaString("en"), UaString("Inlet valve"))));
    form->addRow(QStringLiteral("LocalizedText"), text);

    auto* status = new QzenWidgetStatusCode(0);
    UaVariant code;
    // A status code is a plain 32-bit unsigned integer in the C types, so it is assigned
    // explicitly; otherwise the variant would hold a UInt32.
    code.assignStatusCode(0x800A0000u);
    status->setValue(code);
    form->addRow(QStringLiteral("StatusCode"), status);

    auto* guid = new QzenWidgetGuid(0);
    UaGuid g;
    // The text form includes the braces. The parsed Guid is then assigned to a variant, which is
    // what the editor accepts.
    g.parseText(UaString("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"));
    UaVariant gv;
    gv.assignGuid(g);
    guid->setValue(gv);
    form->addRow(QStringLiteral("Guid"), guid);

    auto* state = new QzenWidgetEnum(pumpStates(), 0);
    state->setValue(UaVariant(OpcUa_Int32(1)));
    form->addRow(QStringLiteral("Enumeration"), state);

    auto* unknownState = new QzenWidgetEnum(pumpStates(), 0);
    // The definition covers only 0 to 2, so 7 has no name and shows how the editor presents a
    // value outside its list.
    unknownState->setValue(UaVariant(OpcUa_Int32(7)));
    form->addRow(QStringLiteral("Enumeration (undefined)"), unknownState);

    auto* int64 = new QzenSpinBoxSigned(8);
    // The smallest 64-bit value cannot be written as one literal, because 9223372036854775808 is
    // already too large before the minus sign applies. One above the minimum, less 1, gives it.
    int64->setValue(-9223372036854775807LL - 1);
    form->addRow(QStringLiteral("Int64"), int64);

    auto* uint64 = new QzenSpinBoxUnsigned(9);
    // The largest unsigned 64-bit value, 2^64 - 1; it does not fit a signed type, so the ULL
    // suffix matters.
    uint64->setValue(18446744073709551615ULL);
    form->addRow(QStringLiteral("UInt64"), uint64);

    auto* bytes = new QzenWidgetByteString(0);
    // The hex text gives four bytes, 0a 0b ff 10. Both byte string editors receive the same value,
    // so their presentations can be compared.
    UaByteString b = bytesOf(QByteArray::fromHex("0a0bff10"));
    bytes->setValue(UaVariant(b, false));
    form->addRow(QStringLiteral("ByteString"), bytes);

    auto* bytesEdit = new QzenEditWidgetByteString(0u);
    bytesEdit->setValue(UaVariant(b, false));
    form->addRow(QStringLiteral("ByteString (edit)"), bytesEdit);

    auto* string = new QzenEditWidgetString(0);
    string->setValue(UaVariant("Hello, OPC UA"));
    form->addRow(QStringLiteral("String"), string);

    auto* xml = new QzenEditWidgetXmlElement(0);
    UaVariant xv;
    // The same element is reused for the inline editor below, which shows one value in both forms.
    xv.assignXmlElement(UaString("<Setpoint unit=\"bar\">4.5</Setpoint>"));
    xml->setValue(xv);
    form->addRow(QStringLiteral("XmlElement"), xml);

    auto* xmlInline = new QzenWidgetXmlElement(0);
    xmlInline->setValue(xv);
    form->addRow(QStringLiteral("XmlElement (inline)"), xmlInline);

    auto* readOnly = new QzenWidgetNodeId(3);
    // A node id made from bytes is an opaque identifier, the remaining kind beside the string and
    // numeric ids above and the Guid in the dialog scene.
    readOnly->setValue(UaVariant(UaNodeId(bytesOf(QByteArray::fromHex("0a12")), 1)));
    form->addRow(QStringLiteral("NodeId (read-only)"), readOnly);

    // The height is asked for after the last row has been added, so that it covers the whole form;
    // only the width is fixed.
    page->resize(620, page->sizeHint().height());
    return page;
}

KESTROVA_SCENE(value_dialog_nodeid)
{
    auto* dialog = new QzenDialogWidgetNodeId(0);
    UaGuid g;
    g.parseText(UaString("{72962B91-FA75-4AE6-8D28-B404DC7DAF63}"));
    // Wraps the Guid in a node id of namespace 4, so the dialog opens with a Guid identifier.
    dialog->setValue(UaVariant(UaNodeId(g, 4)));
    return dialog;
}

KESTROVA_SCENE(value_dialog_expandednodeid)
{
    auto* dialog = new QzenDialogWidgetExpandedNodeId(0);
    // Here the namespace is given by URI as well as by index, with server index 1, which a plain
    // node id could not carry.
    dialog->setExpandedNodeId(UaExpandedNodeId(UaNodeId(UaString("Line3"), 2), UaString("urn:demo:plant"), 1));
    return dialog;
}

KESTROVA_SCENE(value_display_dialog)
{
    auto* dialog = new QzenDisplayDialog(QzenDisplayDialog::WrapAnywhereFlag);
    // 120 equal bytes become 240 hex digits without a space. Wrapping at word boundaries would
    // find no place to break, so this text shows the effect of WrapAnywhereFlag.
    dialog->setText(QString::fromLatin1(QByteArray(120, '\x5a').toHex()));
    return dialog;
}

KESTROVA_SCENE(data_type_selector)
{
    // Left empty on purpose of the comparison with the next scene, which passes a list of two
    // entries.
    UaInt32Array fixed;
    auto* dialog = new QzenDataTypeSelector(true, UaNodeId(OpcUa_UInt32(11), 0), -2, fixed, 2, QStringLiteral("3,4"));
    return dialog;
}

KESTROVA_SCENE(data_type_selector_fixed)
{
    UaInt32Array fixed;
    // The length has to be set before the elements are written, as it creates the storage for both
    // entries.
    fixed.setLength(2);
    fixed[0] = 0;
    fixed[1] = 4;
    return new QzenDataTypeSelector(true, UaNodeId(OpcUa_UInt32(6), 0), 2, fixed, 2, QStringLiteral("3,4"));
}

KESTROVA_SCENE(tool_box)
{
    auto* box = new QzenToolBox;
    box->setCurrentIndex(0);
    for (const char* text : {"Server: opc.tcp://localhost:48010", "Filter on severity above 200", "Details"})
    {
        auto* page = new QLabel(QString::fromLatin1(text));
        page->setWordWrap(true);
        page->setMinimumHeight(60);
        box->addPage(page);
    }
    // One name per page, separated by bars and in the order the pages were added. A further page
    // needs a further name here.
    box->setItemTexts(QStringLiteral("Configuration|Events|Details"));
    // Index 1 is the second page, Events. Its button is switched off so that the picture shows a
    // page in that state beside the others; this is only possible once the page has been added.
    box->pageWrapper(1)->toggleButton()->setChecked(false);
    box->resize(300, 320);
    return box;
}
