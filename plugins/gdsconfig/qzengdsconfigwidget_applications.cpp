// The GDS configuration widget's application commands: remove, add, register for push, update and
// edit a record.
#include "qzengdsconfigwidget_p.h"

using namespace QzenGdsConfigPrivate;
using Qzen::toQString;

qulonglong QzenGDSConfigWidget::itemKey(QTreeWidgetItem* item)
{
    qulonglong key = item->data(0, KeyRole).toULongLong();
    if (key == 0) {
        key = ++m_lastItemKey;
        item->setData(0, KeyRole, key);
    }
    return key;
}

void QzenGDSConfigWidget::sltCertGroupActivated(QListWidgetItem* entry)
{
    activateEntry(entry);
}

void QzenGDSConfigWidget::sltListProxyActivated(QListWidgetItem* entry)
{
    activateEntry(entry);
}

void QzenGDSConfigWidget::sltPendAppSelectionChanged()
{
    const bool selected = !m_form.treeWidget_pend_app->selectedItems().isEmpty();
    m_form.pushButton_app_accept->setEnabled(selected);
    m_form.pushButton_app_reject->setEnabled(selected);
}

void QzenGDSConfigWidget::sltPendReqSelectionChanged()
{
    const bool selected = !m_form.treeWidget_pend_req->selectedItems().isEmpty();
    m_form.pushButton_req_accept->setEnabled(selected);
    m_form.pushButton_req_reject->setEnabled(selected);
}

void QzenGDSConfigWidget::sltRemoveAppClicked()
{
    QListWidgetItem* entry = m_form.listWidget_reg_ov->currentItem();
    if (!entry || !m_gdsShown || !m_removal.expired())
        return;
    const QString applicationId = entry->data(ApplicationIdRole).toString();
    const QString name = entry->text();
    const quint64 generation = m_gdsGeneration;
    if (Qzen::question(this, tr("Remove Application"),
            tr("Do you really want to remove the application '%1' from the GDS?").arg(name))
            != QMessageBox::Yes
        || !stillShown(generation) || !m_removal.expired())
        return;
    // The agent's entries and the registration go together: the agent's file stays locked until the
    // GDS answers, and its entries go only when the GDS removed the application.
    // Set before the wait for the lock: a click handled meanwhile starts no second removal.
    auto removal = std::make_shared<QzenGdsAgent::PendingRemoval>(m_agentSettingsFile, applicationId);
    m_removal = removal;
    if (removal->begin(10000) != QzenGdsAgent::ChangeResult::Done) {
        m_log.forServer(m_currentServerId)
            .error(tr("The application '%1' was not removed: the GDS agent's settings file could not be changed")
                       .arg(name));
        Qzen::warning(this, tr("Remove Application"),
            tr("The GDS agent's settings file could not be changed; the application stays registered."));
        return;
    }
    // The wait for the agent's lock ran events: the GDS may have been read again or left meanwhile.
    // The removal then goes here, and with it the lock, the file as it was.
    if (!stillShown(generation))
        return;
    // The agent's file follows the GDS's answer on the worker, as soon as it came: also when this
    // document is closed or the application ends meanwhile. A failed write is logged there too.
    const QzenPluginLog log = m_log.forServer(m_currentServerId);
    m_service.unregisterApplication(
        UaNodeId::parseXmlText(Qzen::toUaString(applicationId)),
        [removal, log, name](const UaStatus& status) {
            // Told here, under the GDS asked: the view may show another server by now, or be gone.
            if (status.isGood())
                log.information(tr("Application '%1' was removed from the GDS").arg(name));
            else
                log.error(tr("UnregisterApplication returned error %1").arg(toQString(status.displayText())));
            if (removal->commit(status.isGood()) == QzenGdsAgent::ChangeResult::WriteFailed)
                log.error(tr("The GDS agent's settings file could not be written; its entries for '%1' stay")
                              .arg(name));
        },
        [this, removal](const UaStatus& status) {
            const QzenGdsAgent::ChangeResult agent = removal->commit(status.isGood());
            if (agent == QzenGdsAgent::ChangeResult::Done)
                fillPushServers();
            refreshGds();
        });
}

void QzenGDSConfigWidget::sltRemovePushAppClicked()
{
    QListWidgetItem* entry = m_form.listWidget_agent_push_ov->currentItem();
    if (!entry || m_removingPushServer)
        return;
    // The wait for the agent's lock runs events: a click meanwhile starts no second removal.
    const QScopedValueRollback<bool> removing(m_removingPushServer, true);
    // Copied: the list may be rebuilt while the agent's lock is awaited.
    const QString key = entry->data(GroupKeyRole).toString();
    const QString name = entry->text();
    // Only the agent's entry goes; the removal follows however the box is closed.
    Qzen::information(
        this, tr("Remove Application"), tr("Please note that the application will not get unregistered from the GDS."));
    const QzenGdsAgent::ChangeResult result = QzenGdsAgent::removePushServer(m_agentSettingsFile, key, 10000);
    if (result == QzenGdsAgent::ChangeResult::Locked) {
        m_log.error(tr("The GDS agent keeps its settings file locked; '%1' was not removed").arg(name));
        Qzen::warning(
            this, tr("Remove Application"), tr("The GDS agent keeps its settings file locked; nothing was changed."));
        fillPushServers();
        return;
    }
    if (result == QzenGdsAgent::ChangeResult::WriteFailed) {
        m_log.error(tr("The GDS agent's settings file could not be written; '%1' was not removed").arg(name));
        Qzen::warning(this, tr("Remove Application"),
            tr("The GDS agent's settings file could not be written; nothing was changed."));
    }
    fillPushServers();
}

void QzenGDSConfigWidget::sltAddServerClicked()
{
    if (!m_gdsShown || !m_service.session() || m_addingServer)
        return;
    // Until the run's work has ended; a question cancelled ends it at once.
    QScopedValueRollback<bool> asking(m_addingServer, true);
    const quint64 generation = m_gdsGeneration;
    const QString gdsPush = tr("Push Model - GDS manages updates");
    const QString localAgent = tr("Push Model - local agent manages updates");
    const QString registration = tr("Only Server registration");
    bool ok = false;
    const QString model = QzenQuestions::instance()->item(this, tr("Select Push/Pull Model for Server"),
        tr("Select the Push/Pull model to be used for the server:"), {gdsPush, localAgent, registration}, 0, false,
        &ok);
    if (!ok || model.isEmpty())
        return;
    QzenGdsPushRequest request;
    request.endpointUrl = QzenQuestions::instance()
                              ->text(this, tr("Select Server to Register"), tr("Endpoint URL:"), QLineEdit::Normal,
                                  QStringLiteral("opc.tcp://"), &ok)
                              .trimmed();
    if (!ok || request.endpointUrl.isEmpty())
        return;
    const bool agent = model == localAgent;
    if (agent) {
        request.user = QzenQuestions::instance()->text(this, tr("Select Server to Register"),
            tr("User name (empty: anonymous):"), QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return;
        request.userNameIdentity = !request.user.isEmpty();
        if (request.userNameIdentity) {
            request.password = QzenQuestions::instance()->text(
                this, tr("Select Server to Register"), tr("Password:"), QLineEdit::Password, QString(), &ok);
            if (!ok)
                return;
        }
    }
    if (!stillShown(generation))
        return;
    if (model == gdsPush)
        registerForGdsPush(request);
    else
        runPush(request, agent);
    asking.commit(); // the flow's end (flowFinished) clears it
}

void QzenGDSConfigWidget::registerForGdsPush(const QzenGdsPushRequest& request)
{
    // The push settings first: a cancel must not leave a new registration behind. A cancelled
    // dialog is the user's choice: no message.
    QVector<UaVariant> inputs;
    const quint64 generation = m_gdsGeneration;
    if (!gdsModelInputs(true, &inputs) || !stillShown(generation)) {
        QzenGdsPushResult cancelled;
        cancelled.status = UaStatus(OpcUa_BadRequestCancelledByRequest);
        endFlow(cancelled);
        return;
    }
    // Registered (or found registered), then switched to the push model at the GDS.
    m_service.registerOnly(completedRequest(request), [this, inputs](const QzenGdsPushResult& registered) {
        logFlow(registered.log);
        if (!registered.status.isGood()) {
            refreshGds();
            endFlow(registered);
            return;
        }
        callSetGdsModel(registered.applicationId, inputs, [this, registered](const UaStatus& status) {
            QzenGdsPushResult result = registered;
            result.log.clear();
            result.status = status;
            if (!status.isGood())
                m_log.forServer(m_currentServerId).error(tr("Set PUSH model on GDS failed"));
            refreshGds();
            endFlow(result);
        });
    });
}

void QzenGDSConfigWidget::endFlow(const QzenGdsPushResult& result)
{
    m_addingServer = false;
    emit flowFinished(result);
}

QzenGdsPushRequest QzenGDSConfigWidget::completedRequest(const QzenGdsPushRequest& base) const
{
    QzenGdsPushRequest request = base;
    request.agentSettingsFile = m_agentSettingsFile;
    request.agentPkiFolder = agentPkiFolder();
    request.sessionCallback = m_sessionCallback;
    // The flow may outlast the document: the question reaches it on the GUI thread while it lives.
    const QPointer<QWidget> view(const_cast<QzenGDSConfigWidget*>(this));
    request.chooseCertificateType = [view](const QStringList& names) {
        // From the worker the GUI thread asks; the document closing cancels.
        return QzenWorker::ask(
            [view, names] {
                if (!view)
                    return -1;
                bool ok = false;
                const QString chosen = QzenQuestions::instance()->item(view, tr("Select Certificate Type"),
                    tr("Please select the certificate type to be signed by the CA:"), names, 0, false, &ok);
                return ok ? names.indexOf(chosen) : -1;
            },
            -1);
    };
    if (request.clientPkiFolder.isEmpty()) {
        request.clientPkiFolder = applicationSettingsDirectory() + QStringLiteral("/PKI");
        request.clientCertificateFile = request.clientPkiFolder + QStringLiteral("/own/certs/kestrova.der");
        request.clientKeyFile = request.clientPkiFolder + QStringLiteral("/own/private/kestrova_key.pem");
    }
    return request;
}

void QzenGDSConfigWidget::runPush(const QzenGdsPushRequest& base, bool localAgent)
{
    QzenGdsPushRequest request = completedRequest(base);
    if (localAgent && request.securityPolicyUri.isEmpty()) {
        // The server's configuration is reached over SignAndEncrypt with the client's own certificate.
        request.securityPolicyUri = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
        request.securityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
    }
    auto finished = [this](const QzenGdsPushResult& result) {
        logFlow(result.log);
        fillPushServers();
        refreshGds();
        if (!result.status.isGood() && result.serverUpdated) {
            // The server was changed although the run failed: the log's last error says how it stands.
            QString state;
            for (const QzenGdsLogLine& line : result.log)
                if (line.level >= QzenLogError)
                    state = line.text;
            Qzen::warning(this, tr("Add Server"),
                tr("The server's certificate was updated, but the push model could not be completed.\n\n%1")
                    .arg(state));
        }
        endFlow(result);
    };
    if (localAgent)
        m_service.pushServer(request, finished);
    else
        m_service.registerOnly(request, finished);
}

QTreeWidgetItem* QzenGDSConfigWidget::itemByKey(qulonglong key) const
{
    for (QTreeWidgetItemIterator it(m_form.treeWidget); key != 0 && *it; ++it) {
        if ((*it)->data(0, KeyRole).toULongLong() == key)
            return *it;
    }
    return nullptr;
}

bool QzenGDSConfigWidget::selectCertificateType(UaNodeId* type)
{
    // Copied: the page may be filled again while the question is open.
    const QVector<UaNodeId> types = m_groupTypes;
    if (types.isEmpty())
        return true;
    QStringList names;
    for (int i = 0; i < m_form.listWidget_cg_certTypes->count() && i < types.size(); ++i)
        names << m_form.listWidget_cg_certTypes->item(i)->text().remove(tr(" - update required"));
    bool ok = false;
    const QString chosen = QzenQuestions::instance()->item(
        this, tr("Select Certificate Type"), tr("Select the certificate type to read:"), names, 0, false, &ok);
    if (!ok)
        return false;
    const int index = names.indexOf(chosen);
    if (index >= 0)
        *type = types.at(index);
    return true;
}

bool QzenGDSConfigWidget::stillShown(quint64 generation)
{
    if (generation == m_gdsGeneration && m_gdsShown)
        return true;
    m_log.forServer(m_currentServerId)
        .warning(tr("The GDS was read again or left meanwhile; nothing was sent"));
    return false;
}

void QzenGDSConfigWidget::callExtension(const UaNodeId& object, unsigned method, const QVector<UaVariant>& inputs,
    std::function<void(const QzenGdsCallResult&)> done)
{
    m_service.call(object, UaNodeId(method, OpcUa_UInt16(m_nsTypes)), inputs, std::move(done));
}

void QzenGDSConfigWidget::sltUpdateAppClicked()
{
    if (!m_gdsShown || m_updatingApplication || m_nsGds < 0 || !m_recordShown)
        return;
    m_updatingApplication = true;
    const UaNodeId dataType(OpcUaGdsId_ApplicationRecordDataType, OpcUa_UInt16(m_nsGds));
    QzenTypeCacheInterface* types = recordTypes();
    // Read ahead on a share of the cache: the server (whose cache the project's is) may be removed
    // and deleted while the read still runs (its drain gave up).
    std::shared_ptr<QzenTypeCacheInterface> held = m_ownTypes;
    if (types != m_ownTypes.get())
        held = m_app ? m_app->typeCacheShare(quint32(m_currentServerId)) : nullptr;
    // The record of the page clicked on, also when another page is shown by the time the types are read.
    const quint64 generation = m_gdsGeneration;
    m_service.readTypeAhead(held ? held.get() : types, dataType,
        [this, types, dataType, held, shown = m_shownRecord, generation]() {
            editApplicationRecord(types, dataType, shown, generation);
        });
}

QzenTypeCacheInterface* QzenGDSConfigWidget::recordTypes()
{
    if (QzenTypeCacheInterface* project = m_app ? m_app->typeCacheInterface(quint32(m_currentServerId)) : nullptr)
        return project;
    // Replaced with the session; a read under way holds the one before.
    if (!m_ownTypes || m_ownTypesSession != m_service.session()) {
        m_ownTypes.reset(QzenTypeCacheInterface::create(m_service.session(), 0));
        m_ownTypesSession = m_service.session();
    }
    return m_ownTypes.get();
}

void QzenGDSConfigWidget::editApplicationRecord(QzenTypeCacheInterface* types, const UaNodeId& dataType,
    const OpcUaGds::ApplicationRecordDataType& shown, quint64 generation)
{
    if (generation != m_gdsGeneration) {
        // The page asked on is gone already.
        m_updatingApplication = false;
        emit commandDone(UaStatus(OpcUa_BadRequestCancelledByClient));
        return;
    }
    QzenDialogWidgetVariant dialog(0, types);
    dialog.setWindowTitle(tr("Update Application"));
    dialog.setOkButtonText(tr("OK"));
    dialog.setCancelButtonText(tr("Cancel"));
    OpcUaGds::ApplicationRecordDataType record(shown);
    UaVariant value;
    record.toVariant(value);
    dialog.setTypedValue(value, dataType);
    bool ok = false;
    UaVariant edited;
    if (Qzen::exec(&dialog) == QDialog::Accepted && stillShown(generation))
        edited = dialog.value(&ok);
    if (!ok) {
        m_updatingApplication = false;
        emit commandDone(UaStatus(OpcUa_BadRequestCancelledByClient));
        return;
    }
    if (sameStructure(edited, value)) {
        // OK without edits: there is nothing to write.
        m_updatingApplication = false;
        emit commandDone(UaStatus());
        return;
    }
    m_service.call(UaNodeId(QzenGdsIds::Directory, OpcUa_UInt16(m_nsGds)),
        UaNodeId(QzenGdsIds::UpdateApplication, OpcUa_UInt16(m_nsGds)), {edited},
        [this, updated = shown.applicationId()](const QzenGdsCallResult& result) {
            m_updatingApplication = false;
            // The page shows the record the GDS kept; the user is told that the edits did not go.
            if (!result.status.isGood())
                trace(2, tr("UpdateApplication returned error %1").arg(toQString(result.status.displayText())));
            reshowApplication(updated);
            emit commandDone(result.status);
        });
}

void QzenGDSConfigWidget::reshowApplication(const UaNodeId& updated)
{
    QTreeWidgetItem* item = m_form.treeWidget->currentItem();
    const bool pageShown = item && item->data(0, PageRole).value<void*>() == m_form.page_registered;
    // The extension's application object is read again by the page itself.
    if (pageShown && item->data(0, PushModelRole).isValid()) {
        showApplication(item);
        return;
    }
    // The record kept is that of the application updated, also when another one is shown meanwhile.
    int index = -1;
    for (int i = 0; i < m_applications.size() && index < 0; ++i) {
        if (m_applications.at(i).applicationId == updated)
            index = i;
    }
    if (index < 0) {
        if (pageShown)
            showApplication(item);
        return;
    }
    const QString uri = toQString(m_applications.at(index).record.applicationUri());
    m_service.findApplications(uri,
        [this, index, updated](const UaStatus& status, const QVector<OpcUaGds::ApplicationRecordDataType>& records) {
            const bool same = index < m_applications.size() && m_applications.at(index).applicationId == updated;
            for (const OpcUaGds::ApplicationRecordDataType& record : records) {
                if (status.isGood() && same && record.applicationId() == updated) {
                    m_applications[index].record = record;
                    m_applications[index].hasRecord = true;
                }
            }
            QTreeWidgetItem* current = m_form.treeWidget->currentItem();
            if (same && current && current->data(0, PageRole).value<void*>() == m_form.page_registered
                && !current->data(0, PushModelRole).isValid() && current->data(0, GroupKeyRole).toInt() == index)
                showApplication(current);
            emit applicationShown();
        });
}
