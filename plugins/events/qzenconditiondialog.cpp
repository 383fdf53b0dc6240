/*
 * Turns dialog-condition events into windows and sends the operator's choice back to the server.
 * Each event in a batch is checked field by field, matched to a window by server and condition,
 * and then opens, refreshes or deletes that window. A pressed button posts one method call to the
 * worker; the closure it returns runs on the GUI thread and either accepts the dialog or enables
 * its buttons again. Accepting or dismissing a dialog emits finished, which removes it from the
 * map. The default response has to be set before the options, because the buttons are built from
 * it.
 */
#include "qzenconditiondialog.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>
#include <uabase/ualocalizedtext.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace {

// Identifier 9069 in namespace 0, the namespace of OPC UA itself, so one method id serves every
// server; the condition is named separately as the call's object.
const UaNodeId RespondMethod(9069, 0);
// The option index a response button answers with.
const char* const ResponseIndexProperty = "responseIndex";

// The exact built-in type is required before a conversion is tried, so a value of another type or
// an array is not turned into an answer. An empty variant has the null type and fails here too.
bool isScalar(const UaVariant& value, OpcUa_Byte type)
{
    return value.builtInTypeId() == type && !value.isArray() && !value.isMatrix();
}

// A missing field comes back as an empty variant, which the type checks of the caller reject in
// the same way as a wrong type. The empty path is a key of its own: it holds the condition's
// NodeId.
UaVariant field(const QzenEvent& event, const char* path)
{
    const auto it = event.fields.constFind(QString::fromLatin1(path));
    return it == event.fields.constEnd() ? UaVariant() : it->value;
}

} // namespace

// Only the prompt is laid out here; setResponseOptions adds the button row below it. The
// application and the worker are kept as plain pointers and are not owned.
QzenConditionDialog::QzenConditionDialog(unsigned projectServerId, QzenApplicationInterface* app,
                                         QzenWorker* worker, QWidget* parent)
    : QDialog(parent),
      m_projectServerId(projectServerId),
      m_app(app),
      m_worker(worker),
      m_layout(new QVBoxLayout(this)),
      m_promptLabel(new QLabel(this))
{
    // A prompt longer than the screen scrolls; the answers stay below it, in reach of the keys.
    auto* promptArea = new QScrollArea(this);
    promptArea->setFrameShape(QFrame::NoFrame);
    promptArea->setFocusPolicy(Qt::NoFocus);
    // The label follows the width of the viewport, which lets word wrap work; with a fixed label
    // size a long line would scroll sideways.
    promptArea->setWidgetResizable(true);
    m_promptLabel->setWordWrap(true);
    m_promptLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    promptArea->setWidget(m_promptLabel);
    m_layout->addWidget(promptArea);
}

// The id stored here is the object that sltRespond calls, so it must be set before a button can be
// pressed.
void QzenConditionDialog::setCondition(const UaNodeId& id, const UaString& name)
{
    m_conditionId = id;
    m_conditionName = name;
    // The two-argument form of arg fills both places in one pass, so a server name that contains
    // "%2" is shown as it is.
    setWindowTitle(tr("Condition Dialog - %1 - %2")
                       .arg(m_app->serverName(m_projectServerId), QString::fromUtf8(name.utf8Text())));
}

void QzenConditionDialog::setPrompt(const UaString& text)
{
    m_promptLabel->setText(QString::fromUtf8(text.utf8Text()));
}

QString QzenConditionDialog::prompt() const
{
    return m_promptLabel->text();
}

// Only stores the index; buttons that exist already do not change until setResponseOptions runs
// again. A negative index, or one past the last option, means no default.
void QzenConditionDialog::setDefaultResponse(int index)
{
    m_defaultResponse = index;
}

// Builds the row anew on each call, since the number, order and texts of the options may all
// differ from the last event.
void QzenConditionDialog::setResponseOptions(const UaLocalizedTextArray& options)
{
    m_responseTexts.clear();
    if (m_buttonRow)
    {
        // Neither removeItem nor takeAt deletes anything: the buttons, their layout items and the
        // row itself are deleted by hand, and the pointer is reset so that a later call does not
        // touch the old row.
        m_layout->removeItem(m_buttonRow);
        while (QLayoutItem* item = m_buttonRow->takeAt(0))
        {
            delete item->widget();
            delete item;
        }
        delete m_buttonRow;
        m_buttonRow = nullptr;
    }
    if (options.length() == 0)
    {
        return;
    }
    m_buttonRow = new QHBoxLayout;
    for (OpcUa_UInt32 i = 0; i < options.length(); ++i)
    {
        const QString text = QString::fromUtf8(UaLocalizedText(options[i]).text().utf8Text());
        auto* button = new QPushButton(text, this);
        // Return answers with the button that has the focus; the server's default answers it
        // while the focus is on no option.
        button->setAutoDefault(true);
        // An update of the question while a response is out does not offer a second one.
        button->setEnabled(!m_responding);
        // The sign is tested before the cast, as -1 would become 4294967295. With three options, a
        // default of 1 marks the second button and a default of 7 marks none.
        if (m_defaultResponse >= 0 && OpcUa_UInt32(m_defaultResponse) == i)
        {
            button->setDefault(true);
            button->setFocus(Qt::ActiveWindowFocusReason);
        }
        button->setProperty(ResponseIndexProperty, int(i));
        connect(button, &QPushButton::clicked, this, &QzenConditionDialog::sltRespond);
        m_buttonRow->addWidget(button);
        m_responseTexts.append(text);
    }
    m_layout->addLayout(m_buttonRow);
}

void QzenConditionDialog::setVisible(bool visible)
{
    // The index must hit an existing option: with two texts, 1 is named and 2 is not. Hiding, or
    // showing a dialog that is already visible, needs no special care.
    const bool named = m_defaultResponse >= 0 && m_defaultResponse < m_responseTexts.size();
    if (!visible || named || isVisible())
    {
        QDialog::setVisible(visible);
        return;
    }
    // QDialog makes the first auto-default button the default when it is shown without one.
    setAutoDefault(false);
    QDialog::setVisible(true);
    // Switched back on after the first show, so that Return still presses an option once the
    // operator moves the focus to it.
    setAutoDefault(true);
}

void QzenConditionDialog::setAutoDefault(bool autoDefault)
{
    for (QPushButton* button : findChildren<QPushButton*>())
    {
        button->setAutoDefault(autoDefault);
    }
}

// The state is kept in m_responding as well, because setResponseOptions may replace the buttons
// while a call is out and has to give the new ones the same state.
void QzenConditionDialog::setButtonsEnabled(bool enabled)
{
    m_responding = !enabled;
    for (QPushButton* button : findChildren<QPushButton*>())
    {
        button->setEnabled(enabled);
    }
}

void QzenConditionDialog::sltRespond()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    bool known = false;
    // The position of the pressed button: options may share a text.
    const int index = button ? button->property(ResponseIndexProperty).toInt(&known) : -1;
    // An object without the property yields known = false, so that nothing is sent for a sender
    // that is not an option button.
    if (!known || index < 0)
    {
        return;
    }
    const QzenPluginLog log {QLatin1String(QzenEventsLog::Source), int(m_projectServerId)};
    UaClientSdk::UaSession* session = m_app->session(m_projectServerId);
    if (!session || !session->isServerConnected())
    {
        // Nothing was sent: the question stays open for another answer.
        log.error(tr("Could not call 'Respond' with response #%1 (%2): the server is not connected")
                      .arg(index)
                      .arg(button->text()));
        return;
    }
    // Shared, because the closure is copied on its way to the worker and the input must live until
    // the call has run there.
    auto input = std::make_shared<UaClientSdk::MethodCallInput>();
    input->objectId = m_conditionId;
    input->methodId = RespondMethod;
    input->inputArguments.allocate(1);
    // The method takes one Int32, the position of the option: pressing the third button sends 2.
    UaVariant(OpcUa_Int32(index)).copyOut(&input->inputArguments[0]);
    QzenApplicationInterface* app = m_app;
    log.information(tr("Calling 'Respond' with response #%1 (%2)").arg(index).arg(button->text()));
    const QString failed = tr("Call failed with error %1");
    const QString succeeded = tr("Call succeeded");
    // The dialog waits for the answer with its buttons off: it closes once the server took the
    // response, and stays for another answer when the server refused it. The answer comes back to
    // the worker, which outlives the dialog.
    setButtonsEnabled(false);
    // Becomes null when an event or a lost connection deletes the dialog before the answer
    // arrives; the result is then logged and no window is touched.
    const QPointer<QzenConditionDialog> self(this);
    m_worker->post(m_worker, m_projectServerId,
        [app, input, log, failed, succeeded, self](UaClientSdk::UaSession& session,
            UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            UaClientSdk::MethodCallOutput output;
            const UaStatus called = session.call(settings, *input, output);
            // Two results are folded into one: the service call can succeed while the method
            // itself reports an error, so the method's status counts once the call got through.
            const quint32 status = called.isGood() ? output.status.statusCode() : called.statusCode();
            // Told on the GUI thread, where the application's texts are made.
            return [app, log, failed, succeeded, status, self] {
                // An uncertain status is not good either and takes the error branch.
                if (OpcUa_IsGood(status))
                {
                    log.information(succeeded);
                    if (self)
                    {
                        self->accept();
                    }
                }
                else
                {
                    // A refused answer is an error, not a note.
                    log.error(failed.arg(app->statusCodeText(status)));
                    if (self)
                    {
                        self->setButtonsEnabled(true);
                    }
                }
            };
        });
}

QzenConditionDialogs::QzenConditionDialogs(QzenApplicationInterface* app, QzenWorker* worker,
                                           QWidget* dialogParent, QObject* parent)
    : QObject(parent), m_app(app), m_worker(worker), m_dialogParent(dialogParent)
{
}

// The dialogs belong to the parent widget and would outlive this object. Those the parent has
// destroyed already read as null here, and deleting null does nothing.
QzenConditionDialogs::~QzenConditionDialogs()
{
    for (const QPointer<QzenConditionDialog>& dialog : qAsConst(m_dialogs))
    {
        delete dialog.data();
    }
}

QzenConditionDialog* QzenConditionDialogs::dialog(quint32 projectServerId, const UaNodeId& conditionId) const
{
    return m_dialogs.value(Key(projectServerId, conditionId));
}

void QzenConditionDialogs::sltNewEvents(const QList<QzenEvent>& events)
{
    if (!m_app->setting(QLatin1String(QzenEventsKey::ShowDialogConditions)).toBool())
    {
        return;
    }
    for (const QzenEvent& event : events)
    {
        const UaVariant conditionValue = field(event, "");
        UaNodeId id;
        // Events that carry no condition id are skipped before the map is consulted.
        if (!isScalar(conditionValue, OpcUaType_NodeId) || !OpcUa_IsGood(conditionValue.convertToNodeId(id)))
        {
            continue;
        }
        // Conditions of different servers may share a NodeId: each server has its own dialog.
        const Key key(event.serverId, id);
        QzenConditionDialog* dialog = m_dialogs.value(key);
        const UaVariant stateValue = field(event, "DialogState/Id");
        bool active = false;
        // Without a readable state the event says nothing about the question, so an open dialog
        // stays as it is.
        if (!isScalar(stateValue, OpcUaType_Boolean) || !OpcUa_IsGood(stateValue.convertToBoolean(active)))
        {
            continue;
        }
        // The question was settled, here or by another client. The entry goes first, so the map
        // does not keep a key for a deleted dialog.
        if (!active)
        {
            m_dialogs.remove(key);
            delete dialog;
            continue;
        }
        const UaVariant name = field(event, "ConditionName");
        const UaVariant prompt = field(event, "Prompt");
        const UaVariant options = field(event, "ResponseOptionSet");
        const UaVariant defaultResponse = field(event, "DefaultResponse");
        UaLocalizedTextArray texts;
        OpcUa_Int32 defaultIndex = -1;
        // All fields are checked before a dialog is created or changed, so an incomplete event
        // neither opens a half-filled window nor alters an open one.
        if (!isScalar(name, OpcUaType_String) || !isScalar(prompt, OpcUaType_LocalizedText) ||
            options.builtInTypeId() != OpcUaType_LocalizedText || !options.isArray() ||
            !OpcUa_IsGood(options.convertToLocalizedTextArray(texts)) || !isScalar(defaultResponse, OpcUaType_Int32) ||
            !OpcUa_IsGood(defaultResponse.convertToInt32(defaultIndex)))
        {
            continue;
        }
        if (!dialog)
        {
            dialog = new QzenConditionDialog(event.serverId, m_app, m_worker, m_dialogParent);
            // Covers both an accepted response and a window dismissed by the operator; a later
            // active event of the same condition then opens a new dialog.
            connect(dialog, &QDialog::finished, this, &QzenConditionDialogs::sltDialogFinished);
            m_dialogs.insert(key, dialog);
        }
        dialog->setCondition(id, name.displayText());
        dialog->setPrompt(prompt.displayText());
        // Must precede setResponseOptions, which picks the default button from this index.
        dialog->setDefaultResponse(defaultIndex);
        dialog->setResponseOptions(texts);
        dialog->show();
    }
}

void QzenConditionDialogs::sltDialogFinished()
{
    auto* dialog = qobject_cast<QzenConditionDialog*>(sender());
    if (!dialog)
    {
        return;
    }
    // The map is searched by pointer, as the signal does not carry the key.
    for (auto it = m_dialogs.begin(); it != m_dialogs.end(); ++it)
    {
        if (it.value() == dialog)
        {
            m_dialogs.erase(it);
            // The dialog is still emitting its signal, so it may only be deleted once control is
            // back in the event loop.
            dialog->deleteLater();
            return;
        }
    }
}

void QzenConditionDialogs::sessionStatusChanged(quint32 projectServerId, QzenConnectionStatus status)
{
    // Only that server's questions go: the other servers still wait for their answers.
    if (status != QzenConnected && status != QzenNewSessionCreated)
    {
        closeServer(projectServerId);
    }
}

// The entries vanish at once and the windows with the next turn of the event loop. A finished
// signal in between finds no entry and has no effect.
void QzenConditionDialogs::closeServer(quint32 projectServerId)
{
    for (auto it = m_dialogs.begin(); it != m_dialogs.end();)
    {
        if (it.key().first != projectServerId)
        {
            ++it;
            continue;
        }
        if (it.value())
        {
            it.value()->deleteLater();
        }
        // erase returns the following entry, which is why the loop header does not advance the
        // iterator.
        it = m_dialogs.erase(it);
    }
}
