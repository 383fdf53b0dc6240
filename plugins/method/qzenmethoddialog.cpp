/*
 * Lets a user enter the input arguments of an OPC UA method, call it and see its outputs. The
 * constructor sets up an empty frame and posts the reading of the arguments to a worker; the
 * closure that comes back builds one editor per argument and enables Call. sltCall turns the
 * editors' contents into a request and posts it the same way, and showResult then fills the output
 * editors or marks the rejected inputs. m_editors holds the input editors followed by the output
 * editors, and conversion and display both index it by that order.
 */
#include "qzenmethoddialog.h"

#include <app/qzenlayout.h>
#include <app/qzenapplicationinterface.h>
#include <app/qzenusersettings.h>
#include <app/qzenlog.h>
#include <uabase/uadatetime.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzeneditwidgetvariant.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>
#include <uawidgets/qzenwidgetbytestring.h>
#include <uawidgets/qzenwidgetnodeid.h>
#include <uawidgets/qzenwidgetscalars.h>
#include <uawidgets/qzenwidgetstring.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// T and the final Z are plain text in this pattern and convert nothing, so convert and showOutput
// have to treat the shown time as UTC themselves.
const char* kDateTimeFormat = "yyyy-MM-ddTHH:mm:ss.zzzZ";

// The text of an output value (Float and Double in the shortest form that reads back to the same
// number).
QString outputText(const UaVariant& value)
{
    return Qzen::toQString(value.displayText());
}

QLabel* sectionHeader(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::BrightText);
    label->setBackgroundRole(QPalette::Dark);
    // A label does not paint its background role unless it fills its own background.
    label->setAutoFillBackground(true);
    label->setMargin(3);
    return label;
}

} // namespace

QzenMethodDialog::QzenMethodDialog(quint32 serverId, const UaNodeId& objectId, const UaNodeId& methodId,
    QzenApplicationInterface* app, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent), m_app(app), m_serverId(serverId),
      m_typeCache(app ? app->typeCacheInterface(serverId) : nullptr), m_objectId(objectId), m_methodId(methodId),
      m_log(tr("Method Plugin"), int(serverId)), m_worker(app)
{
    // This name is also the prefix under which settingValue and setSettingValue store the editors'
    // settings, so changing it loses sight of stored values.
    setObjectName(QStringLiteral("QzenMethodDialog"));
    restoreWindowGeometry();

    m_grid = new QGridLayout;
    m_grid->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget;
    inner->setLayout(m_grid);
    auto* scroll = new QScrollArea(this);
    // The scroll area needs the layout to be in place on the inner widget before it takes that
    // widget over; otherwise the content may stay invisible.
    scroll->setWidget(inner);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_descriptionLabel = new QLabel(tr("Description"), this);
    m_descriptionLabel->setWordWrap(true);
    m_descriptionLabel->hide();
    // Row 0 belongs to the description, which is why buildRows counts from row 1.
    m_grid->addWidget(m_descriptionLabel, 0, 0, 1, 4);
    // Gets its place in the grid in buildRows, since its row depends on the number of arguments.
    m_resultLabel = new QLabel(this);
    m_resultLabel->setAutoFillBackground(true);
    m_resultLabel->setMargin(1);

    m_callButton = new QPushButton(tr("Call"), this);
    m_callButton->setDefault(true);
    // Stays disabled until the argument lists have arrived, as there is nothing to build a request
    // from before that.
    m_callButton->setEnabled(false);
    m_closeButton = new QPushButton(tr("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_callButton);
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(scroll);
    layout->addLayout(buttons);
    connect(m_callButton, &QPushButton::clicked, this, &QzenMethodDialog::sltCall);
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);

    // The rows follow once the argument lists are read.
    const UaNodeId method = m_methodId;
    // A share of the server's type cache, not the server itself: the server may be removed and
    // deleted while the read still runs (its drain gave up).
    const std::shared_ptr<QzenTypeCacheInterface> share = m_app ? m_app->typeCacheShare(m_serverId) : nullptr;
    // The closure works in two steps: the outer part runs with the session and uses just its
    // captured copies, and the part it returns touches the dialog's members and widgets. Holding
    // share in the capture keeps the type cache alive while types is in use; without a share,
    // types is the plain m_typeCache pointer.
    m_worker.post(this, m_serverId,
        [this, method, share, types = share ? share.get() : m_typeCache](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            // The result is shared so that it survives the end of the worker part and is still
            // there when the returned closure runs.
            auto arguments = std::make_shared<QzenMethodArguments>(
                QzenMethodArguments::read(&session, method, settings.CallTimeout));
            // The value editors look the argument types up on the GUI thread.
            for (const QList<QzenMethodArgument>* list : {&arguments->inputs, &arguments->outputs})
                for (const QzenMethodArgument& argument : *list)
                    QzenTypeCacheInterface::readAhead(types, argument.dataType);
            // Order matters: buildRows sets m_missingInput, which the lines after it use to decide
            // whether Call may be enabled, and argumentsReady is emitted once the dialog is
            // complete.
            return [this, arguments]() {
                for (const QzenMethodArguments::LogLine& line : arguments->log)
                    logMessage(line.level, line.text, m_log.source(), m_log.projectServerId());
                buildRows(*arguments);
                // The rows arrive after the dialog was sized for its headers alone.
                Qzen::growToContents(this);
                m_argumentsRead = true;
                if (m_missingInput >= 0)
                    m_log.error(tr("The method cannot be called: the description of input argument %1 is not valid")
                                    .arg(m_missingInput));
                m_callButton->setEnabled(m_missingInput < 0);
                emit argumentsReady();
            };
        });
}

QzenMethodDialog::~QzenMethodDialog()
{
    // Closed in the destructor body, while the members that posted closures reach through this
    // still exist.
    m_worker.close();
}

void QzenMethodDialog::setDescription(const QString& text)
{
    m_descriptionLabel->setText(text);
    // The label is hidden by the constructor, so a dialog without a description shows no empty
    // row.
    m_descriptionLabel->setVisible(true);
}

// Fills the grid from top to bottom and appends to m_editors in the same pass, inputs before
// outputs. It expects to run once per dialog, since it neither clears m_editors nor removes
// earlier rows.
void QzenMethodDialog::buildRows(const QzenMethodArguments& arguments)
{
    m_inputs = arguments.inputs;
    m_outputs = arguments.outputs;
    m_declaredOutputs = arguments.declaredOutputs;
    // Looks for the first input whose description was skipped, because a request with a gap would
    // shift the later values to the wrong arguments. With positions 0 and 2 the loop finds 2 at
    // index 1, so argument 1 is missing.
    m_missingInput = -1;
    for (int i = 0; i < m_inputs.size() && m_missingInput < 0; ++i)
        if (m_inputs[i].position != i)
            m_missingInput = i;
    // A skipped description at the end leaves no gap in the positions and shows only in the count:
    // three declared and two read, at 0 and 1, gives argument 2 as missing.
    if (m_missingInput < 0 && m_inputs.size() < arguments.declaredInputs)
        m_missingInput = m_inputs.size();
    auto columnHeaders = [this](int row) {
        const char* names[] = {"<b>Name</b>", "<b>Value</b>", "<b>DataType</b>", "<b>Description</b>"};
        for (int c = 0; c < 4; ++c)
            m_grid->addWidget(new QLabel(tr(names[c]), this), row, c);
    };
    auto addRow = [this](const QzenMethodArgument& argument, int row, QWidget* editor) {
        m_grid->addWidget(new QLabel(argument.name, this), row, 0);
        m_grid->addWidget(editor, row, 1);
        m_grid->addWidget(new QLabel(argument.dataTypeName, this), row, 2);
        auto* description = new QLabel(argument.description, this);
        description->setWordWrap(true);
        m_grid->addWidget(description, row, 3);
    };
    // Each section takes a header row, a row of column titles and one row per argument. Two inputs
    // and one output give: input header 1, titles 2, editors 3 and 4, output header 5, titles 6,
    // editor 7, result header 8, result text 9 and the spacer 10.
    int row = 1;
    if (!m_inputs.isEmpty()) {
        m_grid->addWidget(sectionHeader(tr("<b>Input Arguments</b>"), this), 1, 0, 1, 4);
        columnHeaders(2);
        for (int i = 0; i < m_inputs.size(); ++i) {
            QWidget* editor = createEditor(m_inputs[i], m_inputs[i].position, false);
            m_editors.append(editor);
            addRow(m_inputs[i], 3 + i, editor);
        }
        row = 3 + m_inputs.size();
    }
    if (!m_outputs.isEmpty()) {
        m_grid->addWidget(sectionHeader(tr("<b>Output Arguments</b>"), this), row, 0, 1, 4);
        columnHeaders(row + 1);
        for (int j = 0; j < m_outputs.size(); ++j) {
            // Goes behind the input editors in m_editors, so output j is found at m_inputs.size()
            // + j; showOutput depends on it.
            QWidget* editor = createEditor(m_outputs[j], m_outputs[j].position, true);
            m_editors.append(editor);
            addRow(m_outputs[j], row + 2 + j, editor);
        }
        row = row + 2 + m_outputs.size();
    }
    m_grid->addWidget(sectionHeader(tr("<b>Result</b>"), this), row, 0, 1, 4);
    m_grid->addWidget(m_resultLabel, row + 1, 0, 1, 4);
    // The spacer takes up spare height, so that the rows stay together at the top when the dialog
    // is enlarged.
    m_grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding), row + 2, 0, 1, 4);
    // Has to come after the last row, because it searches the focus chain for the editors that
    // exist by now.
    orderTabs();
}

void QzenMethodDialog::orderTabs()
{
    // The editors are made after the buttons: Tab goes through the editors first, then to Call and
    // Close, and the focus starts in the first editor (not on Call, where Return or Space would call
    // the method with inputs nobody entered).
    QWidget* rows = m_grid->parentWidget();
    QWidget* first = nullptr;
    QWidget* last = nullptr;
    // The focus chain is a ring, so the walk ends when it is back at the dialog. Widgets outside
    // the rows and those that Tab does not reach are passed over; what remains gives the first and
    // last stop, including the inner fields of composite editors.
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if (!rows->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        first = first ? first : w;
        last = w;
    }
    // Without a field that Tab can reach, first is null as well and the order stays as it was.
    if (!last)
        return;
    setTabOrder(last, m_callButton);
    setTabOrder(m_callButton, m_closeButton);
    // The new rows are shown by their layout's queued call: the focus follows after it.
    QMetaObject::invokeMethod(
        first,
        [this, rows, first] {
            // A user who has already put the focus somewhere in the rows by the time this queued
            // call runs keeps it there.
            if (!focusWidget() || !rows->isAncestorOf(focusWidget()))
                first->setFocus(Qt::TabFocusReason);
        },
        Qt::QueuedConnection);
}

// Chooses the widget by value rank first, then enumeration, then option set, and last by built-in
// type. convert and showOutput find out by qobject_cast what was created here, so a new kind of
// widget needs a matching branch in both. The dialog is the parent and owns the widget.
QWidget* QzenMethodDialog::createEditor(const QzenMethodArgument& argument, int index, bool output)
{
    const quint32 editFlags = output ? 1u : 0u;   // read-only in the edit-widget family
    const quint32 widgetFlags = output ? 2u : 0u; // read-only in the plain widget family
    // A value rank of -1 means a scalar. Other ranks go to the variant editor: below -1 with the
    // bare type, 0 and 1 as an array, 2 and above as a matrix.
    if (argument.valueRank != -1) {
        auto* editor = new QzenEditWidgetVariant(editFlags, m_typeCache, this);
        const int rank = argument.valueRank;
        if (output) {
            if (rank < -1)
                editor->setDataType(argument.dataType);
            else if (rank <= 1)
                editor->setDataTypeArray(argument.dataType, 0);
            else {
                // The sizes of an output matrix are not known before a value arrives, so the
                // editor starts without dimensions.
                UaInt32Array none;
                editor->setDataTypeMatrix(argument.dataType, none);
            }
            return editor;
        }
        UaInt32Array dimensions;
        // Declared lengths are unsigned and the editor takes signed ones, so a length above
        // 0x7fffffff is capped instead of turning negative. Missing dimensions are only logged;
        // the editor is created all the same.
        if (rank == 1) {
            dimensions.allocate(1);
            // A length of 0 declares an unknown length, as good as none.
            if (argument.arrayDimensions.length() == 1 && argument.arrayDimensions[0] > 0)
                dimensions[0] = OpcUa_Int32(qMin<OpcUa_UInt32>(argument.arrayDimensions[0], 0x7fffffffu));
            else
                m_log.error(tr("ArrayDimensions of input argument %1 not specified").arg(index));
        } else if (rank >= 2) {
            dimensions.allocate(OpcUa_UInt32(rank));
            // Dimensions are taken over only if there is one for each rank: rank 2 with {3, 4}
            // gives a 3 by 4 matrix, while rank 2 with {3} is treated as not specified.
            if (argument.arrayDimensions.length() == OpcUa_UInt32(rank)) {
                for (int d = 0; d < rank; ++d)
                    dimensions[OpcUa_UInt32(d)] = OpcUa_Int32(qMin<OpcUa_UInt32>(argument.arrayDimensions[OpcUa_UInt32(d)], 0x7fffffffu));
            } else {
                m_log.information(tr("ArrayDimensions of input argument %1 not specified").arg(index));
            }
        }
        // For rank 0 no dimensions were allocated above, so the array starts with length 0; for
        // rank 1 with a declared length of 5 it starts with 5.
        if (rank < -1)
            editor->setDataType(argument.dataType);
        else if (rank <= 1)
            editor->setDataTypeArray(argument.dataType, dimensions.length() > 0 ? quint32(qMax(0, dimensions[0])) : 0u);
        else
            editor->setDataTypeMatrix(argument.dataType, dimensions);
        editor->setValueRank(rank, dimensions);
        return editor;
    }
    // Has to be asked before the switch: enumeration values are encoded as Int32, which has no
    // case below and would end up as a plain text line.
    if (argument.hasEnum())
        return new QzenWidgetEnum(argument.enumDefinition, widgetFlags, this);
    // Asked before the switch for the same reason: the built-in type alone does not tell an option
    // set from the type it is encoded in.
    if (argument.hasOptionSet()) {
        auto* editor = new QzenEditWidgetVariant(editFlags, m_typeCache, this);
        editor->setDataType(argument.dataType);
        return editor;
    }
    switch (argument.builtInType) {
    case OpcUaType_Boolean: {
        auto* box = new QCheckBox(this);
        // A check box has no read-only mode, so an output box is disabled instead.
        box->setEnabled(!output);
        return box;
    }
    case OpcUaType_String: {
        auto* editor = new QzenEditWidgetString(editFlags, this);
        // The string, ByteString and XmlElement editors keep their settings through this dialog,
        // which implements the callback at the end of the class.
        editor->setSettingsCallback(this);
        return editor;
    }
    case OpcUaType_DateTime: {
        auto* editor = new QDateTimeEdit(this);
        editor->setDisplayFormat(QLatin1String(kDateTimeFormat));
        editor->setReadOnly(output);
        return editor;
    }
    case OpcUaType_Guid: {
        auto* editor = new QzenWidgetGuid(widgetFlags, this);
        editor->setGuid(UaGuid());
        return editor;
    }
    case OpcUaType_ByteString: {
        auto* editor = new QzenEditWidgetByteString(editFlags, this);
        editor->setSettingsCallback(this);
        return editor;
    }
    case OpcUaType_XmlElement: {
        auto* editor = new QzenEditWidgetXmlElement(editFlags, this);
        editor->setSettingsCallback(this);
        return editor;
    }
    case OpcUaType_NodeId:
        return new QzenWidgetNodeId(widgetFlags, this);
    case OpcUaType_ExpandedNodeId:
        return new QzenEditWidgetExpandedNodeId(editFlags, this);
    case OpcUaType_StatusCode: {
        auto* editor = new QzenWidgetStatusCode(widgetFlags, this);
        // Gives the editor a definite start value, so an untouched input is sent as Good.
        editor->setStatusCode(UaStatusCode(OpcUa_Good));
        return editor;
    }
    case OpcUaType_QualifiedName:
        return new QzenWidgetQualifiedName(widgetFlags, this);
    case OpcUaType_LocalizedText:
        return new QzenWidgetLocalizedText(widgetFlags, this);
    case OpcUaType_ExtensionObject: {
        auto* editor = new QzenEditWidgetVariant(editFlags, m_typeCache, this);
        editor->setDataType(argument.dataType);
        return editor;
    }
    // Takes the numeric types, BaseDataType and types whose built-in type is unknown (0). The text
    // is converted to the built-in type when the method is called.
    default: {
        auto* editor = new QLineEdit(this);
        editor->setReadOnly(output);
        return editor;
    }
    }
}

// Reads input number index from its editor into *value and returns whether that worked. The value
// is emptied first, so an early failure leaves an empty variant and not an old one. The branches
// follow the choice made in createEditor.
bool QzenMethodDialog::convert(int index, UaVariant* value)
{
    const QzenMethodArgument& argument = m_inputs[index];
    // The same index serves both lists because the inputs come first in m_editors. Out of range,
    // value() gives null, the casts below fail on it and the conversion is reported as failed.
    QWidget* editor = m_editors.value(index);
    value->makeEmpty();
    bool ok = false;
    const QString typeName = m_app ? m_app->builtInTypeName(argument.builtInType) : QString::number(argument.builtInType);
    if (argument.valueRank != -1 || argument.hasOptionSet() || argument.builtInType == OpcUaType_ExtensionObject) {
        // ok is still false if the cast fails, so an unexpected widget is handled like an invalid
        // entry.
        if (auto* variant = qobject_cast<QzenEditWidgetVariant*>(editor))
            *value = variant->value(&ok);
        if (!ok) {
            // For a scalar structure the message names the built-in type; for arrays and option
            // sets it names the data type shown in the row.
            const QString name = argument.valueRank != -1 || argument.hasOptionSet() ? argument.dataTypeName : typeName;
            m_log.error(tr("Could not convert argument %1 to %2").arg(index).arg(name));
        }
        return ok;
    }
    if (argument.hasEnum()) {
        if (auto* widget = qobject_cast<QzenWidgetBase*>(editor))
            *value = widget->value(&ok);
        if (!ok)
            m_log.error(tr("Could not convert argument %1 to %2").arg(index).arg(argument.dataTypeName));
        return ok;
    }
    if (auto* box = qobject_cast<QCheckBox*>(editor)) {
        *value = UaVariant(box->isChecked());
        return true;
    }
    if (auto* edit = qobject_cast<QDateTimeEdit*>(editor)) {
        // The shown date and time are taken as UTC.
        QDateTime shown = edit->dateTime();
        // Changes the label of the time without moving the clock: 12:00 in the editor is sent as
        // 12:00 UTC. Converting with toUTC instead would send 10:00 for a user two hours ahead of
        // UTC.
        shown.setTimeSpec(Qt::UTC);
        UaDateTime time;
        if (m_app && shown.isValid())
            m_app->toUaDateTime(shown, time);
        value->assignDateTime(time);
        return true;
    }
    if (auto* widget = qobject_cast<QzenWidgetBase*>(editor)) {
        *value = widget->value(&ok);
        if (!ok)
            m_log.error(tr("Could not convert argument %1 to %2").arg(index).arg(typeName));
        return ok;
    }
    // The value widgets come from two separate base classes, so each family needs its own cast;
    // String, ByteString, XmlElement and ExpandedNodeId editors arrive here.
    if (auto* widget = qobject_cast<QzenEditWidgetBase*>(editor)) {
        *value = widget->value(&ok);
        if (!ok)
            m_log.error(tr("Could not convert argument %1 to %2").arg(index).arg(typeName));
        return ok;
    }
    auto* line = qobject_cast<QLineEdit*>(editor);
    if (!line)
        return false;
    const QString text = line->text();
    // BaseDataType names no type to convert to, so the entry is sent as a String: 42 goes out as
    // the text "42". An empty line is sent as an empty variant.
    if (argument.builtInType == OpcUaType_Variant) {
        if (!text.isEmpty())
            *value = UaVariant(UaString(text.toUtf8().constData()));
        return true;
    }
    UaVariant converted(UaString(text.toUtf8().constData()));
    // Only 1 to 25 are built-in types; 0 stands for an unknown one and has to be refused before
    // the cast. The conversion starts from a String variant, so "12" becomes a number for an Int32
    // argument while "abc" fails.
    if (argument.builtInType <= 0 || argument.builtInType > 25
        || !OpcUa_IsGood(converted.convertInPlace(OpcUa_BuiltInType(argument.builtInType), false))) {
        m_log.error(tr("Could not convert argument %1 to variant type %2").arg(index).arg(argument.dataTypeName));
        return false;
    }
    *value = converted;
    return true;
}

void QzenMethodDialog::sltCall()
{
    // Checks again what the button's enabled state expresses, since a slot can also be reached
    // without the button. m_calling keeps a second call from being posted while one is running.
    if (!m_argumentsRead || m_calling || m_missingInput >= 0)
        return;
    // Shared with the worker closure, which still needs the request after this function has
    // returned.
    auto request = std::make_shared<UaClientSdk::MethodCallInput>();
    request->objectId = m_objectId;
    request->methodId = m_methodId;
    if (!m_inputs.isEmpty()) {
        for (int i = 0; i < m_inputs.size(); ++i) {
            // Removes the red border and tooltip that showResult may have left from a failed call.
            m_editors[i]->setToolTip(QString());
            m_editors[i]->setStyleSheet(QString());
        }
        request->inputArguments.allocate(OpcUa_UInt32(m_inputs.size()));
        // The declared names let the trace hide a password or key argument.
        request->inputArgumentNames.allocate(OpcUa_UInt32(m_inputs.size()));
        for (int i = 0; i < m_inputs.size(); ++i)
            UaString(m_inputs.at(i).name.toUtf8().constData()).copyOut(&request->inputArgumentNames[OpcUa_UInt32(i)]);
        bool failed = false;
        // Goes on after a failure, so that one attempt logs every invalid input and not just the
        // first.
        for (int i = 0; i < m_inputs.size(); ++i) {
            UaVariant value;
            if (!convert(i, &value))
                failed = true;
            value.copyOut(&request->inputArguments[OpcUa_UInt32(i)]);
        }
        if (failed) {
            Qzen::warning(this, tr("Method has not been called"),
                tr("The method was not called because of invalid input values. Please check the log window for details."),
                QMessageBox::Ok);
            return;
        }
    }
    // Has to be read before the button is disabled, because disabling it takes the focus away.
    const bool callFocused = m_callButton->hasFocus();
    m_callButton->setEnabled(false);
    // Disabled, Call hands its focus on (to Close): it takes it back with the answer unless the user
    // moved it meanwhile, so that the next Return calls again instead of closing.
    m_focusHandedTo = callFocused ? focusWidget() : nullptr;
    m_calling = true;
    // The request is complete at this point and the worker part reads nothing from the editors, so
    // changes the user makes during the call do not affect it.
    m_worker.post(this, m_serverId,
        [this, request](UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            settings.ReturnDiagnostics = 0xE7;
            auto result = std::make_shared<UaClientSdk::MethodCallOutput>();
            result->status = session.call(settings, *request, *result);
            // The diagnostic infos of the arguments hold indexes into this table, not texts. It is
            // copied because settings is only lent to the worker part, while the texts are looked
            // up later in showResult.
            const UaStringArray stringTable = settings.StringTable;
            return [this, result, stringTable]() {
                // Reset before callFinished is emitted, so that a slot connected to it can start
                // the next call at once.
                m_calling = false;
                m_callButton->setEnabled(true);
                // An unchanged focus means the user did not move on during the call.
                if (m_focusHandedTo && focusWidget() == m_focusHandedTo)
                    m_callButton->setFocus(Qt::OtherFocusReason);
                showResult(*result, stringTable);
                emit callFinished();
            };
        });
}

void QzenMethodDialog::setResultColour(const QColor& colour)
{
    QPalette palette = m_resultLabel->palette();
    // Each colour group is set, so the result keeps its colour when the window becomes inactive.
    // The text is fixed to black to stay readable on the bright background under a dark theme as
    // well.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setBrush(group, QPalette::Window, QBrush(colour));
        palette.setBrush(group, QPalette::WindowText, QBrush(Qt::black));
    }
    m_resultLabel->setPalette(palette);
}

// Shows the outcome of a call in three ways: a bad status marks the rejected inputs and returns,
// while good and uncertain ones differ in colour and text but both go on to the outputs.
void QzenMethodDialog::showResult(const UaClientSdk::MethodCallOutput& result, const UaStringArray& stringTable)
{
    const UaStatus& status = result.status;
    const QString statusText = m_app ? m_app->statusCodeText(status.statusCode()) : Qzen::toQString(status.displayText());
    if (status.isBad()) {
        m_log.error(tr("Call failed with status '%1'").arg(statusText));
        setResultColour(Qt::red);
        QString detail = statusText;
        // Diagnostics may be absent. Those present are appended after the status and empty parts
        // are left out, giving for example "status | symbolic id | additional info".
        if (const UaStatusPrivate* diagnostics = status.diagnostics()) {
            const QString parts[] = {Qzen::toQString(diagnostics->symbolicId),
                Qzen::toQString(diagnostics->localizedText.text()), Qzen::toQString(diagnostics->additionalInfo)};
            for (const QString& part : parts)
                if (!part.isEmpty())
                    detail = QStringLiteral("%1 | %2").arg(detail, part);
        }
        m_resultLabel->setText(tr("Failed with error '%1'").arg(detail));
        // The server decides how many results it sends. The smaller count protects both ends: it
        // stays within the results, and it does not run on into the output editors that follow the
        // inputs in m_editors.
        const OpcUa_UInt32 count = qMin<OpcUa_UInt32>(result.inputArgumentResults.length(), OpcUa_UInt32(m_inputs.size()));
        for (OpcUa_UInt32 i = 0; i < count; ++i) {
            const OpcUa_StatusCode code = result.inputArgumentResults[i];
            QWidget* editor = m_editors.value(int(i));
            // 0 is the code for Good, so only arguments the server complained about are marked.
            if (code == 0 || !editor)
                continue;
            editor->setStyleSheet(QStringLiteral("border: 2px solid red"));
            const QString codeText = m_app ? m_app->statusCodeText(code) : Qzen::toQString(UaStatusCode::displayText(code));
            // The diagnostic list may be shorter than the result list; an argument without an
            // entry gets a tooltip with its status alone.
            if (i < result.inputArgumentDiagnosticInfos.length()) {
                const OpcUa_DiagnosticInfo& info = result.inputArgumentDiagnosticInfos[i];
                QString tip = tr("Argument Result: %1\nDiagnostic Info").arg(codeText);
                bool added = false;
                for (OpcUa_Int32 entry : {info.SymbolicId, info.LocalizedText}) {
                    // A negative index means that no text was given. With a table of three
                    // strings, 0 to 2 are accepted and anything else is ignored.
                    if (entry >= 0 && OpcUa_UInt32(entry) < stringTable.length()) {
                        tip = QStringLiteral("%1 | %2").arg(tip, Qzen::toQString(stringTable[OpcUa_UInt32(entry)]));
                        added = true;
                    }
                }
                const QString additional = Qzen::toQString(info.AdditionalInfo);
                if (!additional.isEmpty()) {
                    tip = QStringLiteral("%1 | %2").arg(tip, additional);
                    added = true;
                }
                // Tells the user that the server sent no usable text, where the heading would
                // otherwise end in nothing.
                if (!added)
                    tip = QStringLiteral("%1 <not available>").arg(tip);
                editor->setToolTip(tip);
            } else {
                editor->setToolTip(tr("Argument Result: %1").arg(codeText));
            }
        }
        return;
    }
    if (status.isGood()) {
        m_log.information(tr("Call succeeded"));
        setResultColour(Qt::green);
        m_resultLabel->setText(tr("Succeeded"));
    } else {
        setResultColour(Qt::yellow);
        m_resultLabel->setText(tr("Uncertain reasult with code '%1'").arg(statusText));
    }
    const int received = int(result.outputArguments.length());
    // Compared with the declared count, not with the rows shown: with three declared outputs, one
    // of them skipped, two rows exist but three values are right. A mismatch is only logged, and
    // the outputs that did arrive are shown.
    if (received != m_declaredOutputs)
        m_log.error(tr(
            "The number of received output arguments (%1) does not matchthe number of specified output arguments (%2)")
                        .arg(received)
                        .arg(m_declaredOutputs));
    // Each output shows the value of its own place in the answer.
    for (int j = 0; j < m_outputs.size(); ++j) {
        // With rows for positions 0 and 2, row 1 shows the third value of the answer. A position
        // beyond what was received is left alone.
        const int position = m_outputs[j].position;
        if (position < received)
            showOutput(j, UaVariant(result.outputArguments[OpcUa_UInt32(position)]));
    }
}

// Puts one value into the editor of output row j. Arrays, option sets, enumerations and plain text
// lines are dealt with first; what is left are scalars with an editor of their own, for which the
// type that arrived has to match the declared one.
void QzenMethodDialog::showOutput(int j, const UaVariant& value)
{
    const QzenMethodArgument& argument = m_outputs[j];
    // Skips the input editors: with two inputs, output 1 is at index 3.
    QWidget* editor = m_editors.value(m_inputs.size() + j);
    if (argument.valueRank != -1 || argument.hasOptionSet()) {
        if (auto* variant = qobject_cast<QzenEditWidgetVariant*>(editor))
            variant->setTypedValue(value, argument.dataType);
        return;
    }
    if (argument.hasEnum()) {
        if (auto* widget = qobject_cast<QzenWidgetEnum*>(editor))
            widget->setValue(value);
        return;
    }
    // A plain line (a type without its own editor, BaseDataType among them) shows any type as text.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(outputText(value));
        return;
    }
    // A value of another type than the editor's is logged and shown as text where the editor takes
    // text; other editors are cleared, so the previous call's value never stays on show.
    if (value.builtInTypeId() != argument.builtInType) {
        const QString text = outputText(value);
        m_log.warning(tr("Output argument %1 returned a value of built-in type %2 instead of %3: %4")
                          .arg(argument.position)
                          .arg(value.builtInTypeId())
                          .arg(argument.dataTypeName, text));
        if (auto* string = qobject_cast<QzenEditWidgetString*>(editor)) {
            string->setValue(UaVariant(UaString(text.toUtf8().constData())));
        } else if (auto* box = qobject_cast<QCheckBox*>(editor)) {
            // Half checked stands for "no Boolean arrived", which neither plain state could
            // express. The next real Boolean switches the third state off again.
            box->setTristate(true);
            box->setCheckState(Qt::PartiallyChecked);
        } else if (argument.builtInType > OpcUaType_Null && argument.builtInType <= OpcUaType_DiagnosticInfo) {
            // Clears the editor by showing it the default value of its own type. The check that
            // follows ends the recursion: the second pass has matching types and does not enter
            // this branch again.
            const UaVariant cleared = UaVariant::defaultValue(OpcUa_BuiltInType(argument.builtInType), -1);
            if (cleared.builtInTypeId() == argument.builtInType)
                showOutput(j, cleared);
        }
        return;
    }
    // Scalars follow the type that arrived, not the declared one.
    switch (value.builtInTypeId()) {
    case OpcUaType_Boolean:
        if (auto* box = qobject_cast<QCheckBox*>(editor)) {
            OpcUa_Boolean b = OpcUa_False;
            value.convertToBoolean(b);
            box->setTristate(false);
            box->setChecked(b != OpcUa_False);
        }
        return;
    // These four were created from the edit-widget family, those from Guid to LocalizedText
    // further down from the plain one, hence the different casts.
    case OpcUaType_String:
    case OpcUaType_ByteString:
    case OpcUaType_XmlElement:
    case OpcUaType_ExpandedNodeId:
        if (auto* widget = qobject_cast<QzenEditWidgetBase*>(editor))
            widget->setValue(value);
        return;
    case OpcUaType_DateTime:
        if (auto* edit = qobject_cast<QDateTimeEdit*>(editor)) {
            UaDateTime time;
            value.convertToDateTime(time);
            QDateTime utc = m_app ? m_app->toQDateTime(time).toUTC() : QDateTime();
            // The counterpart of the step in convert: the clock stays as it is and only the label
            // changes, so 10:00 UTC is displayed as 10:00 and not shifted to the user's zone.
            utc.setTimeSpec(Qt::LocalTime);
            edit->setDateTime(utc);
        }
        return;
    case OpcUaType_Guid:
    case OpcUaType_NodeId:
    case OpcUaType_StatusCode:
    case OpcUaType_QualifiedName:
    case OpcUaType_LocalizedText:
        if (auto* widget = qobject_cast<QzenWidgetBase*>(editor))
            widget->setValue(value);
        return;
    case OpcUaType_ExtensionObject:
        if (auto* widget = qobject_cast<QzenEditWidgetComplex*>(editor))
            widget->setTypedValue(value, argument.dataType);
        return;
    default:
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setText(outputText(value));
        return;
    }
}

// The value editors' settings live in the user settings store: no settings object is needed.
QSettings* QzenMethodDialog::createSettings()
{
    return nullptr;
}

// There is nothing to free, because createSettings hands out null.
void QzenMethodDialog::deleteSettings(QSettings*) {}

QVariant QzenMethodDialog::settingValue(QSettings*, const QString& key)
{
    // The key is built from the object name, as in "QzenMethodDialog/" followed by the editor's
    // key. All method dialogs have the same name and therefore share these settings.
    return QzenSettings().value(objectName() + QLatin1Char('/') + key);
}

void QzenMethodDialog::setSettingValue(QSettings*, const QString& key, const QVariant& value)
{
    // Uses the same prefix as settingValue; the two have to stay alike for a stored value to be
    // found again.
    QzenSettings().setValue(objectName() + QLatin1Char('/') + key, value);
}
