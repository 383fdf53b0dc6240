// The GDS configuration widget's pages: the chosen record, application, certificate group, the
// overviews and the push servers' pages.
#include "qzengdsconfigwidget_p.h"

using namespace QzenGdsConfigPrivate;
using Qzen::toQString;

// Every selection in the tree ends here, and the page stored on the item decides what is loaded.
// The methods below follow one pattern: reset the fields at once, ask the service or worker for
// the data, and drop an answer that the selection or a newer load has overtaken. Long lists arrive
// in batches through the event loop. Tree items are named across such waits by their key, since a
// rebuild may delete them meanwhile.
void QzenGDSConfigWidget::sltCurrentItemChanged(QTreeWidgetItem* current)
{
    // An item without a stored page yields null, as does no item at all; both end on the empty
    // page.
    QWidget* page = current ? static_cast<QWidget*>(current->data(0, PageRole).value<void*>()) : nullptr;
    m_form.stackedWidget->setCurrentWidget(page ? page : m_form.page_empty);
    if (!current)
        return;
    // The push server pages come from the agent's settings file and not from the GDS, so they are
    // handled before the check for a shown GDS.
    if (current == m_itemServerPush)
        fillPushServerOverview();
    else if (page == m_form.page_agent_push)
        showPushServerPage(current);
    // Below this point the pages need a shown GDS; without one the page is switched but its fields
    // are not reloaded.
    if (!m_gdsShown)
        return;
    if (current == m_itemRegisteredApplications)
        fillRegisteredOverview();
    else if (current == m_itemPendingRequests)
        showPendingLists();
    else if (page == m_form.page_registered)
        showApplication(current);
    else if (page == m_form.page_cert_group)
        showCertificateGroup(current);
}

// Fills the page from a record, either the one kept in m_applications or one the service has read.
// It appends to the three lists without clearing them, so it relies on showApplication having
// emptied them first.
void QzenGDSConfigWidget::showRecord(const OpcUaGds::ApplicationRecordDataType& record)
{
    // The record is kept together with its flag, and the update button is enabled with them;
    // showApplication takes all three back.
    m_shownRecord = record;
    m_recordShown = true;
    m_form.pushButton_reg_updateApp->setEnabled(true);
    m_form.lineEdit_reg_appId->setText(toQString(record.applicationId().xmlText()));
    m_form.lineEdit_reg_appUri->setText(toQString(record.applicationUri()));
    m_form.lineEdit_reg_appType->setText(applicationTypeText(record.applicationType()));
    m_form.lineEdit_reg_prodUri->setText(toQString(record.productUri()));
    UaLocalizedTextArray names;
    record.applicationNames(names);
    for (quint32 i = 0; i < names.length(); ++i)
        m_form.listWidget_reg_appNames->addItem(toQString(names[i].Text));
    UaStringArray urls;
    record.discoveryUrls(urls);
    for (quint32 i = 0; i < urls.length(); ++i)
        m_form.listWidget_reg_discUrls->addItem(toQString(urls[i]));
    UaStringArray capabilities;
    record.serverCapabilities(capabilities);
    for (quint32 i = 0; i < capabilities.length(); ++i)
        m_form.listWidget_reg_capabilities->addItem(toQString(capabilities[i]));
    const int type = record.applicationType();
    // The push and pull choice concerns applications with a server part: types 0 (Server) and 2
    // (ClientAndServer) show the box, while 1 (Client) and 3 (DiscoveryServer) hide it.
    m_form.groupBox_reg_gdsModel->setVisible(type == 0 || type == 2);
}

// Sets the buttons to a known model without asking the GDS for a change.
void QzenGDSConfigWidget::showPushModel(bool push)
{
    // Both buttons are silenced until the method returns, because checking one can also uncheck
    // the other; a handler would otherwise take the update for the user's choice.
    const QSignalBlocker pull(m_form.radioButton_reg_gdsPull);
    const QSignalBlocker pushed(m_form.radioButton_reg_gdsPush);
    m_form.radioButton_reg_gdsPull->setChecked(!push);
    m_form.radioButton_reg_gdsPush->setChecked(push);
}

// Resets the page, lists the item's certificate groups from its children, then takes one of two
// ways: an item without a GDS model is shown from the record already in memory, one with a model
// is completed by an answer from the service.
void QzenGDSConfigWidget::showApplication(QTreeWidgetItem* item)
{
    // Fields are reset for every application, so that nothing of the previous one stays; the
    // previous record is not to be edited and sent as this one's.
    m_shownRecord = OpcUaGds::ApplicationRecordDataType();
    m_recordShown = false;
    m_form.pushButton_reg_updateApp->setEnabled(false);
    for (QLineEdit* edit : {m_form.lineEdit_reg_appId, m_form.lineEdit_reg_appUri, m_form.lineEdit_reg_appType,
             m_form.lineEdit_reg_prodUri, m_form.lineEdit_reg_regDate, m_form.lineEdit_reg_updateDuration})
        edit->clear();
    for (QListWidget* list : {m_form.listWidget_reg_appNames, m_form.listWidget_reg_discUrls,
             m_form.listWidget_reg_capabilities, m_form.listWidget_reg_certGroups})
        list->clear();
    for (int i = 0; i < item->childCount(); ++i) {
        auto* entry = new QListWidgetItem(QIcon(QLatin1String(kKeyIcon)), item->child(i)->text(0));
        // The entry carries the key of its tree item, which activateEntry uses to jump to that
        // group.
        entry->setData(ItemRole, itemKey(item->child(i)));
        m_form.listWidget_reg_certGroups->addItem(entry);
    }
    // The GDS model is switched through the extension only.
    const QVariant pushModel = item->data(0, PushModelRole);
    // An item without the role gives an invalid value, which reads as false: the page then shows
    // pull with the whole box disabled.
    const bool push = pushModel.toBool();
    m_form.groupBox_reg_gdsModel->setEnabled(pushModel.isValid());
    showPushModel(push);
    setPushConfigVisible(push);
    if (!pushModel.isValid()) {
        // For these items GroupKeyRole holds an index into m_applications, whereas push server
        // items keep their entry's group name there. The range check keeps an index that does not
        // fit the list from reading outside it.
        const int index = item->data(0, GroupKeyRole).toInt();
        if (index >= 0 && index < m_applications.size() && m_applications.at(index).hasRecord)
            showRecord(m_applications.at(index).record);
        return;
    }
    // The key is captured instead of the item pointer, because the tree may be rebuilt before the
    // answer arrives.
    const qulonglong key = itemKey(item);
    m_service.applicationDetails(nodeIdOf(item->data(0, ApplicationIdRole)), m_nsTypes, push,
        [this, key](const QzenGdsApplicationDetails& details) {
            QTreeWidgetItem* current = m_form.treeWidget->currentItem();
            // An answer for an item that is no longer current is dropped without a signal; filling
            // the fields now would mix two applications.
            if (!current || current->data(0, KeyRole).toULongLong() != key)
                return;
            // Without a record the fields stay empty and the update button stays disabled, as the
            // reset left them.
            if (details.hasRecord)
                showRecord(details.record);
            m_form.lineEdit_reg_updateDuration->setText(details.updateDuration);
            emit applicationShown();
        });
}

// Works in three steps: clear what the previous group left, show or hide widgets by the group's
// kind, then lock the commands and ask the service for the details. The answer unlocks them and
// fills the fields.
void QzenGDSConfigWidget::showCertificateGroup(QTreeWidgetItem* item)
{
    const int kind = item->data(0, GroupKindRole).toInt();
    m_form.lineEdit_cg_groupName->setText(item->text(0));
    for (QLineEdit* edit : {m_form.lineEdit_cg_signedWithCa, m_form.lineEdit_cg_renewCa, m_form.lineEdit_cg_forceSign,
             m_form.lineEdit_cg_signedValidity, m_form.lineEdit_cg_renewStart, m_form.lineEdit_cg_certComment})
        edit->clear();
    m_form.lineEdit_cg_signedWithCa->setStyleSheet(QString());
    m_form.listWidget_cg_certTypes->clear();
    m_form.trustListManager_cg->clearLists();
    m_groupTypes.clear();
    // Kept apart from the list itself, so that an empty m_groupTypes can be told from types that
    // were not read.
    m_groupTypesRead = false;

    // What each kind shows: a standard group has no certificate to show and no renewal method.
    const bool ca = kind == GdsGroupCa || kind == GdsGroupSigningCa;
    // These widgets are looked up by object name, and a name that is not found gives null; hence
    // the check before each use.
    auto label = [this](const char* name) { return findChild<QWidget*>(QLatin1String(name)); };
    m_form.pushButton_cg_showCert->setVisible(kind != GdsGroupStandard);
    m_form.pushButton_cg_showCert->setEnabled(true);
    // The signing certificate's row belongs to application groups alone; the two CA kinds get the
    // renewal and invalidation widgets below instead.
    for (QWidget* widget : {label("label_cg_signedWithCa"), static_cast<QWidget*>(m_form.lineEdit_cg_signedWithCa)})
        if (widget)
            widget->setVisible(kind == GdsGroupApplication);
    for (QWidget* widget : {label("label_cg_renewCa"), static_cast<QWidget*>(m_form.lineEdit_cg_renewCa),
             label("label_cg_forceSign"), static_cast<QWidget*>(m_form.lineEdit_cg_forceSign),
             static_cast<QWidget*>(m_form.pushButton_cg_invalidateOldCa)})
        if (widget)
            widget->setVisible(ca);
    // Narrower than the CA widgets above: a plain CA group does not show these settings, a signing
    // CA group does.
    if (QWidget* signedSettings = label("groupBox_cg_signedCertSettings"))
        signedSettings->setVisible(kind == GdsGroupSigningCa);
    m_form.pushButton_cg_startRenew->setText(
        ca ? tr("Start CA Certificate Renew...") : tr("Start Certificate Renew..."));
    m_form.pushButton_cg_startRenew->setEnabled(kind != GdsGroupStandard);

    const UaNodeId group = nodeIdOf(item->data(0, CertificateGroupRole));
    // A load for the previous group may still be under way. Its answer will be dropped by the key
    // check and would not reset the flag, so it is reset here.
    m_groupLoading = false;
    // With no GDS shown or no group id there is nothing to read, so the buttons keep the state set
    // above and no answer follows.
    if (!m_gdsShown || group.isNullId())
        return;
    // The group's commands wait for its certificate types: a renew started now would go without one.
    m_groupLoading = true;
    for (QPushButton* button :
        {m_form.pushButton_cg_startRenew, m_form.pushButton_cg_invalidateOldCa, m_form.pushButton_cg_showCert})
        button->setEnabled(false);
    const UaNodeId application = nodeIdOf(item->data(0, ApplicationIdRole));
    const qulonglong key = itemKey(item);
    m_service.groupDetails(
        application, group, kind, m_nsGds, m_nsTypes, [this, key, kind](const QzenGdsGroupDetails& details) {
            // Shown only while its group is still the current item.
            QTreeWidgetItem* current = m_form.treeWidget->currentItem();
            // A late answer must not touch m_groupLoading or the buttons either, as they now
            // belong to the group selected since.
            if (!current || current->data(0, KeyRole).toULongLong() != key)
                return;
            m_groupLoading = false;
            // Unlocks the commands whatever the status of the read; a standard group still gets no
            // renewal.
            m_form.pushButton_cg_startRenew->setEnabled(kind != GdsGroupStandard);
            m_form.pushButton_cg_invalidateOldCa->setEnabled(true);
            m_form.pushButton_cg_showCert->setEnabled(true);
            const QString mark = tr("The certificate needs to get updated");
            // Adds one row, marked in orange with a tooltip when the type needs an update. The
            // lambda refers to the local text and is used only within this callback.
            auto addType = [this, &mark](const QString& name, bool update) {
                auto* entry = new QListWidgetItem(update ? name + tr(" - update required") : name);
                if (update) {
                    entry->setBackground(QColor(QStringLiteral("orange")));
                    entry->setToolTip(mark);
                }
                m_form.listWidget_cg_certTypes->addItem(entry);
            };
            for (const QzenGdsCertificateType& type : details.types) {
                addType(type.name, type.updateRequired);
                // Ids are appended in the same order as the rows, so row 2 of the list belongs to
                // the id at index 2. The "None" row below has no id.
                m_groupTypes.append(type.id);
            }
            m_groupTypesRead = details.typesRead;
            // A group without types can still need an update, so the placeholder row carries that
            // mark itself.
            if (details.types.isEmpty())
                addType(tr("None"), details.noTypeUpdateRequired);
            if (details.status.isBad())
                m_log.forServer(m_currentServerId)
                    .warning(tr("The certificate group could not be read (%1)")
                                 .arg(toQString(details.status.displayText())));
            // Looser than the check above: an uncertain status is reported here too, because the
            // update marks cannot be relied on unless the call was good.
            if (!details.certificateStatus.isGood())
                m_log.forServer(m_currentServerId)
                    .warning(tr("GetCertificateStatus returned error %1: whether the certificates need an update "
                                "is unknown")
                                 .arg(toQString(details.certificateStatus.displayText())));
            // An empty name means "no certificate" only if the value was really read; if the read
            // failed, the field stays blank instead of claiming that none is assigned.
            if (kind == GdsGroupApplication && details.signedWithRead) {
                const bool none = details.signedWith.isEmpty();
                m_form.lineEdit_cg_signedWithCa->setText(
                    none ? tr("No signed certificate assigned") : details.signedWith);
                m_form.lineEdit_cg_signedWithCa->setStyleSheet(
                    none ? QStringLiteral("background-color: orange") : QStringLiteral("background-color: white"));
                // Takes back the enabling above when there is no signed certificate to show.
                m_form.pushButton_cg_showCert->setEnabled(!none);
            }
            m_form.lineEdit_cg_signedValidity->setText(details.signedValidity);
            m_form.lineEdit_cg_renewCa->setText(details.renewCa);
            m_form.lineEdit_cg_renewStart->setText(details.renewStart);
            UaClientSdk::UaSession* session = m_service.session();
            // The session is fetched at the time of the answer and checked, as it may have ended
            // since the request was sent.
            if (!details.trustList.isNullId() && session) {
                m_form.trustListManager_cg->setTraceCallback(this);
                m_form.trustListManager_cg->setTraceContext(m_currentServerId);
                m_form.trustListManager_cg->setTrustList(session, details.trustList, false);
            }
            emit groupShown();
        });
}

// Copies the application id into each entry besides its text and key. The result is the number of
// applications in the tree, not of the entries added so far.
int QzenGDSConfigWidget::fillRegisteredOverview()
{
    return fillOverview(m_form.listWidget_reg_ov, m_itemRegisteredApplications, ApplicationIdRole);
}

// Same fill for the push servers, with the settings file's group name as the copied value.
int QzenGDSConfigWidget::fillPushServerOverview()
{
    return fillOverview(m_form.listWidget_agent_push_ov, m_itemServerPush, GroupKeyRole);
}

void QzenGDSConfigWidget::clearOverview(QListWidget* list)
{
    // Each fill remembers the number it started with, so raising it makes every older batch return
    // at its first check. A list not seen before starts from 0 and gets 1.
    ++m_overviewFills[list]; // a fill still under way stops
    list->clear();
}

// Mirrors the children of a branch in a list, at most kOverviewBatch entries per pass. It returns
// the child count straight away, while overviewFilled tells when the entries are complete.
int QzenGDSConfigWidget::fillOverview(QListWidget* list, QTreeWidgetItem* branch, int copiedRole)
{
    // Must come before the number is read below: clearing raises it, and a fill holding the older
    // number would stop at once.
    clearOverview(list);
    // Lets the view measure one entry instead of all of them, which matters for lists of many
    // thousands.
    list->setUniformItemSizes(true);
    const quint64 fill = m_overviewFills[list];
    // In batches across turns of the event loop: a long list never holds the GUI thread in one event.
    // Every rebuild of the branch clears the list first, which ends this fill.
    auto addBatch = std::make_shared<std::function<void(int)>>();
    // The function refers to itself weakly; a strong reference would form a cycle and it would not
    // be freed. The local variable holds it during the first batch, the pending timer during later
    // ones, so the lock below succeeds.
    std::weak_ptr<std::function<void(int)>> weak = addBatch;
    *addBatch = [this, list, branch, copiedRole, fill, weak](int from) {
        // True when the list was cleared or filled anew since; the batch then adds nothing and
        // schedules no successor.
        if (m_overviewFills.value(list) != fill)
            return;
        // With 4500 children the batches cover 0 to 1999, 2000 to 3999 and 4000 to 4499. The count
        // is read anew in each pass.
        const int to = std::min(branch->childCount(), from + kOverviewBatch);
        const QIcon icon{QLatin1String(kServerIcon)};
        // Painting is held back while the batch is added, so the view does not redraw for single
        // entries.
        list->setUpdatesEnabled(false);
        for (int i = from; i < to; ++i) {
            QTreeWidgetItem* child = branch->child(i);
            auto* entry = new QListWidgetItem(icon, child->text(0));
            entry->setData(ItemRole, itemKey(child));
            entry->setData(copiedRole, child->data(0, copiedRole));
            list->addItem(entry);
        }
        list->setUpdatesEnabled(true);
        // The timer's context ends the fill with the document.
        if (to < branch->childCount())
            QTimer::singleShot(0, this, [next = weak.lock(), to]() { (*next)(to); });
        else
            emit overviewFilled(list);
    };
    (*addBatch)(0);
    // The first batch has run by now, so up to 2000 children are all listed and overviewFilled has
    // already been emitted; a longer list goes on after the return.
    return branch->childCount();
}

// Rebuilds the push server branch from the agent's settings file: the old items go first, the
// worker reads the file, and the GUI thread adds new items in batches. pushServersChanged marks
// the end.
void QzenGDSConfigWidget::fillPushServers()
{
    // The overview list points at the items rebuilt here.
    clearOverview(m_form.listWidget_agent_push_ov);
    QTreeWidgetItem* current = m_form.treeWidget->currentItem();
    // The selection moves up to the branch before its children are deleted, so the current item is
    // not one of those about to go.
    if (current && current->parent() == m_itemServerPush)
        m_form.treeWidget->setCurrentItem(m_itemServerPush);
    takeChildren(m_itemServerPush);
    // Read on the worker (a large or odd file never holds the GUI thread); the items come in batches.
    const quint64 load = ++m_pushServerLoad;
    // Copied here so that the worker does not read the member while the GUI thread may change it.
    const QString file = m_agentSettingsFile;
    // The result is shown only while the document lives (the worker drops it with the service).
    m_service.runLocal([this, load, file]() -> std::function<void()> {
        // This part reads the file using the copied name alone; widgets are touched only in the
        // function it returns.
        auto entries = std::make_shared<QVector<QzenGdsAgent::PushServerEntry>>(QzenGdsAgent::readPushServers(file));
        return [this, load, entries]() {
            // A newer load has been started since, and its result will fill the branch; adding
            // these entries too would list the servers twice.
            if (load != m_pushServerLoad)
                return;
            auto addBatch = std::make_shared<std::function<void(int)>>();
            // The pending timer holds the batch function; it refers to itself weakly.
            std::weak_ptr<std::function<void(int)>> weak = addBatch;
            *addBatch = [this, load, entries, weak](int from) {
                // Checked again in each batch, because a refresh can come between two of them and
                // has then already emptied the branch.
                if (load != m_pushServerLoad)
                    return;
                const int to = std::min(entries->size(), from + kPushServerBatch);
                // The items are collected first and added in one call, which spares the tree an
                // insertion per item.
                QList<QTreeWidgetItem*> items;
                items.reserve(to - from);
                const QIcon icon{QLatin1String(kServerIcon)};
                for (int i = from; i < to; ++i) {
                    auto* item = new QTreeWidgetItem;
                    const QzenGdsAgent::PushServerEntry& entry = entries->at(i);
                    // An entry without a name is shown under its group name, which also identifies
                    // it in the file.
                    item->setText(0, entry.name.isEmpty() ? entry.group : entry.name);
                    item->setIcon(0, icon);
                    item->setData(0, PageRole, QVariant::fromValue(static_cast<void*>(m_form.page_agent_push)));
                    item->setData(0, GroupKeyRole, entry.group);
                    item->setData(0, KeyRole, ++m_lastItemKey); // before it is in the tree: no change signal
                    items.append(item);
                }
                m_itemServerPush->addChildren(items);
                if (to < entries->size()) {
                    QTimer::singleShot(0, this, [next = weak.lock(), to]() { (*next)(to); });
                    return;
                }
                // If the branch is the current item, its overview was filled before these children
                // existed, so it is filled again now.
                if (m_form.treeWidget->currentItem() == m_itemServerPush)
                    fillPushServerOverview();
                // Reached once the last batch is in, and also for a file without entries: the
                // first batch is then empty and nothing is scheduled.
                emit pushServersChanged();
            };
            (*addBatch)(0);
        };
    });
}

// Shows one push server by reading its entry anew from the settings file, so the tree needs to
// keep only the group name.
void QzenGDSConfigWidget::showPushServerPage(QTreeWidgetItem* item)
{
    const QString entry = item->data(0, GroupKeyRole).toString();
    // Clears every line edit on the page, so that values of the server shown before do not stand
    // there while the file is read.
    for (QLineEdit* edit : m_form.page_agent_push->findChildren<QLineEdit*>())
        edit->clear();
    // Read on the worker: the file may hold many entries, or not be a regular file at all.
    const quint64 load = ++m_pushPageLoad;
    const QString file = m_agentSettingsFile;
    m_service.runLocal([this, load, file, entry]() -> std::function<void()> {
        auto details = std::make_shared<QzenGdsAgent::PushServerDetails>(QzenGdsAgent::readPushServer(file, entry));
        return [this, load, details]() {
            // When the selection moves quickly from one server to another, both reads may finish;
            // only the latest request may fill the page.
            if (load == m_pushPageLoad)
                showPushServerDetails(*details);
        };
    });
}

QString QzenGDSConfigWidget::agentTimeText(const QString& isoText) const
{
    // The locale's short form, always with seconds and milliseconds.
    QString format = QLocale::system().dateTimeFormat(QLocale::ShortFormat);
    // The expression matches the minutes with optional seconds and fraction: "HH:mm" becomes
    // "HH:mm:ss.zzz", and "h:mm:ss AP" becomes "h:mm:ss.zzz AP". What stands before and after is
    // kept.
    format.replace(QRegularExpression(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
    const UaDateTime time = UaDateTime::parseIsoText(Qzen::toUaString(isoText));
    // Without the application interface the time is converted here: OPC UA counts ticks of 100
    // nanoseconds from 1 January 1601 UTC, so the ticks are reduced to milliseconds, added to that
    // date and turned into local time.
    const QDateTime local = m_app ? m_app->toQDateTime(time)
                                  : QDateTime(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC)
                                        .addMSecs(time.asInt64() / UaDateTime::TicksPerMillisecond)
                                        .toLocalTime();
    return local.toString(format);
}

// Fills the page from two sets of keys, one for the server itself and one for the agent's
// connection to the GDS. They share key names such as ApplicationUri and LastError, so each field
// must read from the right map.
void QzenGDSConfigWidget::showPushServerDetails(const QzenGdsAgent::PushServerDetails& details)
{
    const auto time = [this](QLineEdit* field, const QString& isoText) {
        // An empty text means that no time was recorded; formatting it would show a date that
        // nobody wrote.
        if (isoText.isEmpty())
            field->clear();
        else
            field->setText(agentTimeText(isoText));
    };
    // The error rows are shown only while the agent has recorded an error time.
    const auto error = [this, &time](const QMap<QString, QString>& keys, QLineEdit* timeField, QLineEdit* textField,
                           const char* timeLabel, const char* textLabel) {
        // A missing key reads as an empty string and so counts as no error, just like a key
        // without a value.
        const QString errorTime = keys.value(QStringLiteral("LastErrorTime"));
        const bool shown = !errorTime.isEmpty();
        for (QWidget* widget : {static_cast<QWidget*>(timeField), static_cast<QWidget*>(textField),
                 static_cast<QWidget*>(m_form.page_agent_push->findChild<QLabel*>(QLatin1String(timeLabel))),
                 static_cast<QWidget*>(m_form.page_agent_push->findChild<QLabel*>(QLatin1String(textLabel)))}) {
            if (widget)
                widget->setVisible(shown);
        }
        time(timeField, errorTime);
        // The time decides: an error text left without its time stays hidden and its field is
        // emptied.
        textField->setText(shown ? keys.value(QStringLiteral("LastError")) : QString());
    };
    const QMap<QString, QString>& server = details.server;
    const QMap<QString, QString>& gds = details.gds;
    m_form.lineEdit_agent_push_name->setText(server.value(QStringLiteral("Name")));
    m_form.lineEdit_agent_push_appUri->setText(server.value(QStringLiteral("ApplicationUri")));
    m_form.lineEdit_agent_push_url->setText(server.value(QStringLiteral("Url")));
    m_form.lineEdit_agent_push_user->setText(server.value(QStringLiteral("User")));
    m_form.lineEdit_agent_push_appObjId->setText(server.value(QStringLiteral("GDSApplicationObjectId")));
    time(m_form.lineEdit_agent_push_lastUpdateTime, server.value(QStringLiteral("LastUpdateTime")));
    error(server, m_form.lineEdit_agent_push_lastErrorTime, m_form.lineEdit_agent_push_lastError,
        "label_agent_push_lastErrorTime", "label_agent_push_lastError");
    m_form.lineEdit_agent_push_appUri_gds->setText(gds.value(QStringLiteral("ApplicationUri")));
    m_form.lineEdit_agent_push_url_gds->setText(gds.value(QStringLiteral("Url")));
    m_form.lineEdit_agent_push_user_gds->setText(gds.value(QStringLiteral("User")));
    time(m_form.lineEdit_agent_push_lastConnectTime_gds, gds.value(QStringLiteral("LastConnectTime")));
    error(gds, m_form.lineEdit_agent_push_lastErrorTime_gds, m_form.lineEdit_agent_push_lastError_gds,
        "label_agent_push_lastErrorTime_gds", "label_agent_push_lastError_gds");
    emit pushServerShown();
}

void QzenGDSConfigWidget::sltRefreshClicked()
{
    // The push servers have their own source, the settings file, so they are reloaded besides the
    // GDS content.
    fillPushServers();
    refreshGds();
}

void QzenGDSConfigWidget::sltGotoPendingClicked()
{
    // Changing the current item is enough; sltCurrentItemChanged picks the page and loads the
    // lists.
    m_form.treeWidget->setCurrentItem(m_itemPendingRequests);
}

void QzenGDSConfigWidget::sltGotoConfigClicked()
{
    // Goes to the first certificate authority, or to the branch itself while it has none.
    m_form.treeWidget->setCurrentItem(m_itemCertificateAuthorities->childCount() > 0
            ? m_itemCertificateAuthorities->child(0)
            : m_itemCertificateAuthorities);
}

// Follows an overview or certificate group entry to its tree item.
void QzenGDSConfigWidget::activateEntry(QListWidgetItem* entry)
{
    if (!entry)
        return;
    // Entries name their item by its key, never by its address: an item rebuilt since (perhaps at
    // the same address) is not followed.
    bool ok = false;
    const qulonglong key = entry->data(ItemRole).toULongLong(&ok);
    // Items without a key read as 0, so a search for 0 would stop at the first of them instead of
    // finding a match.
    if (!ok || key == 0)
        return;
    // Walks the whole tree, as the entry may stand for an item at any depth. If the key is gone,
    // the selection stays as it is.
    for (QTreeWidgetItemIterator it(m_form.treeWidget); *it; ++it) {
        if ((*it)->data(0, KeyRole).toULongLong() == key) {
            m_form.treeWidget->setCurrentItem(*it);
            return;
        }
    }
}
