// The GDS configuration widget's GDS model switch and its pending applications and requests.
#include "qzengdsconfigwidget_p.h"

using namespace QzenGdsConfigPrivate;
using Qzen::toQString;

// Switches an application between pull and push. The inputs are gathered first, for push through a
// dialog, then sent as one method call whose answer reaches the caller through done. A cancelled
// dialog also ends in done, with a bad status, so the caller can restore its buttons in one place.
// The pending lists further below use the same scheme of an asynchronous call, a log line and a
// commandDone signal.
void QzenGDSConfigWidget::setGdsModel(
    bool push, const UaNodeId& applicationObject, std::function<void(const UaStatus&)> done)
{
    QVector<UaVariant> inputs;
    // Taken before the dialog opens: it runs its own event loop, in which the GDS may be read
    // again or its session lost. The comparison afterwards then stops the call.
    const quint64 generation = m_gdsGeneration;
    if (!gdsModelInputs(push, &inputs) || !stillShown(generation)) {
        done(UaStatus(OpcUa_BadRequestCancelledByRequest));
        return;
    }
    callSetGdsModel(applicationObject, inputs, std::move(done));
}

// Builds the four arguments in the order of the call: push flag, identity token, update duration,
// endpoint description. Pull sends false, an empty token, 60000 and an empty endpoint. If it
// returns false, the vector holds the flag alone and must not be sent.
bool QzenGDSConfigWidget::gdsModelInputs(bool push, QVector<UaVariant>* result)
{
    QVector<UaVariant>& inputs = *result;
    inputs << booleanArgument(push);
    // Also the value sent for pull, where no dialog asks for one.
    double updateDuration = 60000;
    if (push) {
        QDialog dialog(this);
        dialog.setWindowTitle(tr("Configure Push Settings"));
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(
            new QLabel(tr("Please enter the settings to be used by the GDS to push to the selected server:")));
        auto* form = new QFormLayout;
        auto* token = new QComboBox;
        token->addItems({tr("Anonymous"), tr("User Name")});
        // User Name is preselected; the index refers to the order of the items added above.
        token->setCurrentIndex(1);
        auto* user = new QLineEdit;
        auto* password = new QLineEdit;
        password->setEchoMode(QLineEdit::Password);
        auto* duration = new QDoubleSpinBox;
        // The range and the zero decimals limit the input to whole numbers from 0 to 86400000,
        // although the argument is sent as a double.
        duration->setRange(0, 86400000);
        duration->setDecimals(0);
        duration->setValue(60000);
        form->addRow(tr("User Token"), token);
        form->addRow(tr("User Name"), user);
        form->addRow(tr("Password"), password);
        layout->addLayout(form);
        auto* general = new QGroupBox(tr("General Settings"));
        auto* generalForm = new QFormLayout(general);
        generalForm->addRow(tr("Update Duration"), duration);
        layout->addWidget(general);
        layout->addStretch();
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        if (Qzen::exec(&dialog) != QDialog::Accepted)
            return false;
        // Index 0 is Anonymous: its token needs no content, so the body is created and left as
        // initialised.
        if (token->currentIndex() == 0) {
            inputs << extensionArgument(&OpcUa_AnonymousIdentityToken_EncodeableType);
        } else {
            const UaString name = Qzen::toUaString(user->text());
            const QByteArray secret = password->text().toUtf8();
            // The function runs before extensionArgument returns, so capturing the local name and
            // secret by reference is sound. copyOut gives the body its own copies, which outlive
            // these locals.
            inputs << extensionArgument(&OpcUa_UserNameIdentityToken_EncodeableType, [&](void* body) {
                auto* identity = static_cast<OpcUa_UserNameIdentityToken*>(body);
                name.copyOut(&identity->UserName);
                UaByteString(OpcUa_Int32(secret.size()), reinterpret_cast<const OpcUa_Byte*>(secret.constData()))
                    .copyOut(&identity->Password);
            });
        }
        updateDuration = duration->value();
    } else {
        // A null type gives an ExtensionObject without a body, which keeps the argument's place in
        // the list.
        inputs << extensionArgument(nullptr);
    }
    inputs << UaVariant(OpcUa_Double(updateDuration));
    // For push the endpoint description has a body of the right type but no fields set; for pull
    // there is no body.
    inputs << (push ? extensionArgument(&OpcUa_EndpointDescription_EncodeableType) : extensionArgument(nullptr));
    return true;
}

// Sends the prepared inputs, logs the outcome and then passes the status on, good or bad.
void QzenGDSConfigWidget::callSetGdsModel(
    const UaNodeId& applicationObject, const QVector<UaVariant>& inputs, std::function<void(const UaStatus&)> done)
{
    callExtension(applicationObject, QzenGdsIds::SetGdsModel, inputs, [this, done](const QzenGdsCallResult& result) {
        if (result.status.isGood())
            trace(0, tr("Call SetGdsModel succeeded"));
        else
            trace(2, tr("Call SetGdsModel returned error %1").arg(toQString(result.status.displayText())));
        done(result.status);
    });
}

// Handles both radio buttons: the sender tells which model was chosen, and the tree's current item
// tells for which application.
void QzenGDSConfigWidget::sltGDSModelClicked(bool checked)
{
    // The button that loses its check is of no interest; reacting to it as well would send a
    // second, opposite request.
    if (!checked)
        return;
    const bool push = sender() == m_form.radioButton_reg_gdsPush;
    if (!push && sender() != m_form.radioButton_reg_gdsPull)
        return;
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    if (!item)
        return;
    const UaNodeId application = nodeIdOf(item->data(0, ApplicationIdRole));
    // Items without an application id cannot be switched, so nothing is called for them.
    if (application.isNullId())
        return;
    // The dialog and the call take time in which the tree may be rebuilt, so the item is looked up
    // again by its key.
    const qulonglong key = itemKey(item);
    setGdsModel(push, application, [this, push, key](const UaStatus& status) {
        QTreeWidgetItem* again = itemByKey(key);
        // Covers a cancelled dialog as well as a refused call, since setGdsModel reports both as a
        // bad status.
        if (status.isBad()) {
            // The model the application object has: the buttons may have been clicked again meanwhile.
            if (again && again == m_form.treeWidget->currentItem())
                showPushModel(again->data(0, PushModelRole).toBool());
        } else if (again && status.isGood()) {
            // Stored on the item even if another one is current by now, because showApplication
            // reads the model from here at the next visit; the visible page changes only if it
            // still shows this item.
            again->setData(0, PushModelRole, push);
            if (again == m_form.treeWidget->currentItem())
                setPushConfigVisible(push);
        }
        emit commandDone(status);
    });
}

// Empties both lists and boxes at once, then asks the GDS for the modes and rows. It also serves
// as the reload after an accept or reject.
void QzenGDSConfigWidget::showPendingLists()
{
    m_form.treeWidget_pend_app->clear();
    m_form.treeWidget_pend_req->clear();
    m_form.checkBox_pend_app->setChecked(false);
    m_form.checkBox_pend_req->setChecked(false);
    if (!m_gdsShown)
        return;
    // The default of 100 applies both when the setting is absent and when there is no application
    // interface.
    const quint32 maxCalls
        = m_app ? m_app->setting(QLatin1String(QzenGdsConfigKey::MaxMethodCalls), 100).toUInt() : 100;
    const quint64 generation = m_gdsGeneration;
    m_service.pendingLists(m_nsGds, m_nsTypes, maxCalls, [this, generation](const QzenGdsPending& pending) {
        // Written before the check below, so the log keeps what the flow reported even if its
        // lists are dropped.
        logFlow(pending.log);
        // Lists of a GDS no longer shown (read again, session lost) stay away.
        if (generation != m_gdsGeneration) {
            // The signal is emitted here too, so that a listener waiting for the request to end is
            // not left waiting.
            emit pendingShown();
            return;
        }
        // The modes are remembered besides being shown: setPendingMode goes back to them when the
        // GDS refuses a change.
        m_gdsApplicationPendingMode = pending.applicationMode;
        m_gdsRequestPendingMode = pending.requestMode;
        m_form.checkBox_pend_app->setChecked(pending.applicationMode);
        m_form.checkBox_pend_req->setChecked(pending.requestMode);
        const auto fill = [](QTreeWidget* tree, const QVector<QzenGdsPendingRow>& rows) {
            // Cleared again because two requests of the same generation may be answered one after
            // the other; the second then replaces the rows instead of doubling them.
            tree->clear();
            QList<QTreeWidgetItem*> items;
            for (const QzenGdsPendingRow& row : rows) {
                auto* item = new QTreeWidgetItem(QStringList{row.name, row.second});
                // The id is kept as XML text, the form that nodeIdOf parses back in pendingAction.
                item->setData(0, Qt::UserRole, toQString(row.id.xmlText()));
                items.append(item);
            }
            tree->addTopLevelItems(items);
            for (int column = 0; column < tree->columnCount(); ++column)
                tree->resizeColumnToContents(column);
        };
        fill(m_form.treeWidget_pend_app, pending.applications);
        fill(m_form.treeWidget_pend_req, pending.requests);
        emit pendingShown();
    });
}

// Shared by both boxes. The box and the mode pointer are used when the answer arrives, long after
// this method has returned, so they must point to something that lives as long as the widget; the
// callers pass members.
void QzenGDSConfigWidget::setPendingMode(
    QCheckBox* box, bool* gdsMode, unsigned method, const QString& methodName, bool checked)
{
    // The method is called on the GDS Directory object, whose namespace index differs between
    // servers and is therefore taken from m_nsGds.
    callExtension(UaNodeId(QzenGdsIds::Directory, OpcUa_UInt16(m_nsGds)), method, {booleanArgument(checked)},
        [this, box, gdsMode, methodName, checked](const QzenGdsCallResult& result) {
            // The remembered mode changes only on a good answer, so it stays the one last known to
            // be in force.
            if (result.status.isGood()) {
                *gdsMode = checked;
                trace(0, tr("Call %1 succeeded").arg(methodName));
            } else {
                trace(2, tr("Call %1 returned error %2").arg(methodName, toQString(result.status.displayText())));
                // The GDS did not take the mode: the box, and the list it enables, show the one it has
                // (not the opposite of this click: the box may have been clicked again meanwhile).
                // Setting the box sends no click, so nothing is called again.
                box->setChecked(*gdsMode);
            }
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::sltPendAppClicked(bool checked)
{
    setPendingMode(m_form.checkBox_pend_app, &m_gdsApplicationPendingMode, QzenGdsIds::ApplicationPendingSetMode,
        QStringLiteral("ApplicationPendingSetMode"), checked);
}

void QzenGDSConfigWidget::sltPendReqClicked(bool checked)
{
    setPendingMode(m_form.checkBox_pend_req, &m_gdsRequestPendingMode, QzenGdsIds::RequestPendingSetMode,
        QStringLiteral("RequestPendingSetMode"), checked);
}

// Sends the selected rows in one call to accept or reject them: three selected rows become one
// array of three node ids.
void QzenGDSConfigWidget::pendingAction(QTreeWidget* tree, unsigned method, const char* name)
{
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    // One at a time: a second click before the answer would send the same entries again.
    if (selected.isEmpty() || !m_gdsShown || m_pendingActionRunning)
        return;
    // Set before the call and reset in its answer for success and failure alike, so a failed call
    // does not lock the four buttons' actions.
    m_pendingActionRunning = true;
    UaNodeIdArray ids;
    ids.allocate(OpcUa_UInt32(selected.size()));
    // Each id is parsed from the text stored by showPendingLists and copied into its place in the
    // array, which was allocated to the size of the selection.
    for (int i = 0; i < selected.size(); ++i)
        nodeIdOf(selected.at(i)->data(0, Qt::UserRole)).copyOut(&ids[OpcUa_UInt32(i)]);
    UaVariant argument;
    argument.assignNodeIdArray(ids);
    const QString method_ = QLatin1String(name);
    callExtension(UaNodeId(QzenGdsIds::Directory, OpcUa_UInt16(m_nsGds)), method, {argument},
        [this, method_](const QzenGdsCallResult& result) {
            m_pendingActionRunning = false;
            if (result.status.isGood())
                trace(0, tr("Call %1 succeeded").arg(method_));
            else
                trace(2, tr("Call %1 returned error %2").arg(method_, toQString(result.status.displayText())));
            // The lists are read again after a failure too, so that they show what the GDS holds
            // and not what was selected before the call.
            showPendingLists();
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::sltAppAcceptClicked()
{
    // The four slots differ in list, method id and the name used in the log; the list must match
    // the method, because the ids are taken from its rows.
    pendingAction(m_form.treeWidget_pend_app, QzenGdsIds::ApplicationPendingAccept, "ApplicationPendingAccept");
}

void QzenGDSConfigWidget::sltAppRejectClicked()
{
    pendingAction(m_form.treeWidget_pend_app, QzenGdsIds::ApplicationPendingReject, "ApplicationPendingReject");
}

void QzenGDSConfigWidget::sltReqAcceptClicked()
{
    // Certificate requests go through the same path and share the running flag with the
    // applications, so one action blocks the other until it is answered.
    pendingAction(m_form.treeWidget_pend_req, QzenGdsIds::RequestPendingAccept, "RequestPendingAccept");
}

void QzenGDSConfigWidget::sltReqRejectClicked()
{
    pendingAction(m_form.treeWidget_pend_req, QzenGdsIds::RequestPendingReject, "RequestPendingReject");
}
