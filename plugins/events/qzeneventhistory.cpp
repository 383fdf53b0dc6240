/*
 * Reads past events notifier by notifier and gathers them into one list. The blocking part, read,
 * takes only copied notifiers and settings, so it can run away from the GUI thread; it collects
 * call reports instead of logging, and tell turns those into log lines later. The reader class
 * groups the notifiers by server, posts one job for each server with a session and tracks the
 * outstanding ones in a Batch. Each answer passes through finishServer, which emits the joined
 * events once no server is left waiting.
 */
#include "qzeneventhistory.h"

#include "constants.h"
#include "qzeneventsubscription.h"
#include "qzenmonitoreditemmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenlog.h>
#include <app/qzenworker.h>
#include <uaclient/uasession.h>

#include <QCoreApplication>
#include <QMap>
#include <QSet>

#include <memory>

namespace QzenEventHistory {

namespace {

// The free functions here have no class of their own to translate in, so the context is named by
// hand; a changed context would no longer find the existing translations.
QString tr(const char* text)
{
    return QCoreApplication::translate("QzenMonitoredItemModel", text);
}

// Pairs values with paths by position, so notifier.paths must be the list the event filter was
// built from. Surplus values are ignored, missing ones leave their field out, and a negative count
// is taken as 0. Of two paths with the same text the later value wins.
EventFieldMap convertFields(const Notifier& notifier, const OpcUa_HistoryEventFieldList& list)
{
    EventFieldMap fields;
    const int count = qMin(notifier.paths.size(), qMax(0, int(list.NoOfEventFields)));
    for (int j = 0; j < count; ++j) {
        QzenEventField field;
        field.value = UaVariant(list.EventFields[j]);
        field.enumDefinition = notifier.enumDefinitions.value(j);
        field.optionSetDefinition = notifier.optionSetDefinitions.value(j);
        fields.insert(browsePathText(notifier.paths.at(j)), field);
    }
    return fields;
}

// Appends one report for each pass of the loop and the events of each good answer. When a later
// call fails, the events of the earlier ones stay in the list.
void readNotifier(UaClientSdk::UaSession* session, const Notifier& notifier, const Settings& settings,
    QList<CallReport>* reports, QList<QzenEvent>* events)
{
    UaClientSdk::HistoryReadEventParameters details;
    details.timestampsToReturn = OpcUa_TimestampsToReturn_Both;
    details.numValuesPerNode = settings.numValuesPerNode;
    details.startTime = settings.start;
    details.endTime = settings.end;
    details.eventFilter = buildEventFilter(notifier.paths);
    UaHistoryReadValueIds nodes;
    nodes.allocate(1);
    notifier.nodeId.copyOut(&nodes[0].NodeId);
    const QString nodeText = QString::fromUtf8(notifier.nodeId.fullText().utf8Text());
    // A limit of 0 still reads once: it bounds the calls, it does not forbid the read.
    const quint32 readingCalls = qMax<quint32>(settings.maxReadNextCalls, 1);

    // The loop ends only through the returns in its body. With a limit of 2, passes 0 and 1 read
    // data; if the second still yields a continuation point, pass 2 sends it back with the release
    // flag set and is the last.
    for (quint32 k = 0;; ++k) {
        details.releaseContinuationPoints = k >= readingCalls;
        UaClientSdk::ServiceSettings serviceSettings;
        serviceSettings.CallTimeout = settings.callTimeout;
        UaClientSdk::HistoryReadEventResults results;
        UaDiagnosticInfos diagnostics;
        quint32 status = session
            ? session->historyReadEvent(serviceSettings, details, nodes, results, diagnostics).statusCode()
            : quint32(OpcUa_BadSessionIdInvalid);
        if (session && !OpcUa_IsGood(status) && !details.releaseContinuationPoints
            && nodes[0].ContinuationPoint.Length > 0) {
            // The call failed as a whole: the point sent is still open with the server.
            details.releaseContinuationPoints = true;
            // This answer is thrown away: status keeps the error of the call that failed, and that
            // is what gets reported.
            UaClientSdk::HistoryReadEventResults ignored;
            session->historyReadEvent(serviceSettings, details, nodes, ignored, diagnostics);
        }
        // The point just sent is used up. Clearing frees its memory before a new one is copied in
        // below, and keeps an old point from being sent twice.
        OpcUa_ByteString_Clear(&nodes[0].ContinuationPoint);
        if (OpcUa_IsGood(status)) {
            // One node was asked for, so a good answer must hold one result. An answer to the
            // release call without one is reported as cancelled by the client, any other as a
            // missing structure; results[0] is thus read below only when it exists.
            if (results.length() != 1) {
                status
                    = details.releaseContinuationPoints ? OpcUa_BadRequestCancelledByClient : OpcUa_BadStructureMissing;
            } else {
                status = results[0].status.statusCode();
            }
        }
        // The two top bits carry the severity of a status code, so an uncertain result ends the
        // read just like a bad one, and its events are not taken.
        if ((status & 0xC0000000u) != 0) {
            reports->append({notifier.serverId, nodeText, status, -1});
            return;
        }
        const UaHistoryEventFieldLists& lists = results[0].events;
        reports->append({notifier.serverId, nodeText, status, int(lists.length())});
        for (OpcUa_UInt32 i = 0; i < lists.length(); ++i) {
            QzenEvent event;
            event.serverId = notifier.serverId;
            event.notifierName = notifier.name;
            event.fields = convertFields(notifier, lists[i]);
            events->append(event);
        }
        const UaByteString& point = results[0].continuationPoint;
        if (details.releaseContinuationPoints || point.length() <= 0) {
            return;
        }
        point.copyOut(&nodes[0].ContinuationPoint);
    }
}

} // namespace

Notifier fromNotifier(const QzenEventNodeMonitored& notifier)
{
    Notifier copy;
    copy.serverId = notifier.serverId;
    copy.nodeId = notifier.nodeId;
    copy.name = notifier.name;
    copy.paths = notifier.selectedPaths;
    copy.enumDefinitions = notifier.enumDefinitions;
    copy.optionSetDefinitions = notifier.optionSetDefinitions;
    return copy;
}

// Asks sessionOf once per server and hands the result to each of that server's notifiers. A null
// session is allowed: every notifier then yields a BadSessionIdInvalid report and no events.
QList<QzenEvent> read(const QList<Notifier>& notifiers,
    const std::function<UaClientSdk::UaSession*(quint32)>& sessionOf, const Settings& settings,
    QList<CallReport>* reports)
{
    // The map holds pointers into the caller's list, which must stay unchanged until the read
    // returns.
    QMap<quint32, QList<const Notifier*>> perServer;
    for (const Notifier& notifier : notifiers) {
        perServer[notifier.serverId].append(&notifier);
    }
    QList<QzenEvent> events;
    for (auto it = perServer.constBegin(); it != perServer.constEnd(); ++it) {
        UaClientSdk::UaSession* session = sessionOf(it.key());
        for (const Notifier* notifier : it.value()) {
            readNotifier(session, *notifier, settings, reports, &events);
        }
    }
    return events;
}

void tell(const QList<CallReport>& reports, const std::function<void(int, const QString&, quint32)>& log,
    const std::function<QString(quint32)>& statusText)
{
    for (const CallReport& report : reports) {
        if (report.events < 0) {
            log(QzenLogError,
                tr("HistoryReadEvent on node %1 returned error [%2]").arg(report.nodeText, statusText(report.status)),
                report.serverId);
        } else {
            log(QzenLogInformation,
                tr("HistoryReadEvent on node %1 returned %2 events [%3]")
                    .arg(report.nodeText, QString::number(report.events), statusText(report.status)),
                report.serverId);
        }
    }
}

} // namespace QzenEventHistory

QzenEventHistoryReader::QzenEventHistoryReader(QzenApplicationInterface* app, QzenWorker* worker, QObject* parent)
    : QObject(parent), m_app(app), m_worker(worker)
{
}

// Shared by the reader and the closures of its jobs, so it outlives the read for as long as a late
// answer still refers to it. Its address also tells that answer whether its read is still the
// current one.
struct QzenEventHistoryReader::Batch {
    // Servers whose read has not come back; events per server, handed on in server order.
    QSet<quint32> waiting;
    QMap<quint32, QList<QzenEvent>> events;
};

// Every read that gets past the first check ends in a single eventHistoryRead, also when the model
// has no notifiers or no server has a session; in those cases the signal comes before this method
// returns.
void QzenEventHistoryReader::readEventHistory(
    QzenMonitoredItemModel* model, const QDateTime& start, const QDateTime& end)
{
    if (m_reading || !model) {
        return;
    }
    QMap<quint32, QList<QzenEventHistory::Notifier>> perServer;
    for (const QzenEventNodeMonitored* notifier : model->notifiers()) {
        perServer[notifier->serverId].append(QzenEventHistory::fromNotifier(*notifier));
    }
    QzenEventHistory::Settings settings;
    settings.numValuesPerNode = m_app->setting(QLatin1String(QzenEventsKey::HistoryNumValuesPerNode)).toUInt();
    settings.maxReadNextCalls = m_app->setting(QLatin1String(QzenEventsKey::HistoryMaxReadNextCalls)).toUInt();
    m_app->toUaDateTime(start, settings.start);
    m_app->toUaDateTime(end, settings.end);

    QzenApplicationInterface* app = m_app;
    const QString source = QLatin1String(QzenEventsLog::Source);
    // Both closures hold what they need by value, because they are called again when the answers
    // come back, after this method has returned.
    const auto log = [source](int level, const QString& text, quint32 serverId) {
        logMessage(level, text, source, int(serverId));
    };
    const auto statusText = [app](quint32 status) { return app->statusCodeText(status); };
    auto batch = std::make_shared<Batch>();
    for (auto it = perServer.constBegin(); it != perServer.constEnd(); ++it) {
        if (m_app->session(it.key())) {
            batch->waiting.insert(it.key());
            continue;
        }
        // Without a session each notifier reports its failure; nothing is sent.
        QList<QzenEventHistory::CallReport> reports;
        batch->events.insert(it.key(),
            QzenEventHistory::read(
                it.value(), [](quint32) { return nullptr; }, settings, &reports));
        QzenEventHistory::tell(reports, log, statusText);
    }
    // Both members must be set before finishServer runs or a job is posted, since finishServer
    // drops any batch that is not m_batch.
    m_batch = batch;
    m_reading = true;
    if (batch->waiting.isEmpty()) {
        // Server 0 is only a placeholder: with nothing waiting, its removal fails, no stored entry
        // is overwritten, and the call goes straight on to the signal.
        finishServer(batch, 0, {});
        return;
    }
    for (quint32 serverId : QList<quint32>(perServer.keys())) {
        if (!batch->waiting.contains(serverId)) {
            continue;
        }
        const QList<QzenEventHistory::Notifier> notifiers = perServer.value(serverId);
        m_worker->post(this, serverId,
            [this, batch, serverId, notifiers, settings, log, statusText](
                UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& service) -> QzenWorker::Apply {
                QzenEventHistory::Settings withTimeout = settings;
                // The captured settings still hold the default timeout; the one the worker
                // supplies for this call takes its place.
                withTimeout.callTimeout = int(service.CallTimeout);
                QList<QzenEventHistory::CallReport> reports;
                const QList<QzenEvent> events = QzenEventHistory::read(
                    notifiers, [&session](quint32) { return &session; }, withTimeout, &reports);
                // The lines are told on the GUI thread, where the application makes its status texts.
                return [this, batch, serverId, events, reports, log, statusText] {
                    QzenEventHistory::tell(reports, log, statusText);
                    finishServer(batch, serverId, events);
                };
            });
    }
}

void QzenEventHistoryReader::serverRemoved(quint32 serverId)
{
    if (m_batch) {
        finishServer(m_batch, serverId, {});
    }
}

// Marks one server as done and completes the read with the last one. Events count only while their
// server is still waiting, so an answer that arrives after serverRemoved has ended that server's
// part is dropped, as is one from a read already completed.
void QzenEventHistoryReader::finishServer(
    const std::shared_ptr<Batch>& batch, quint32 serverId, const QList<QzenEvent>& events)
{
    if (batch != m_batch) {
        return;
    }
    if (batch->waiting.remove(serverId)) {
        batch->events.insert(serverId, events);
    }
    if (!batch->waiting.isEmpty()) {
        return;
    }
    QList<QzenEvent> all;
    for (const QList<QzenEvent>& list : qAsConst(batch->events)) {
        all += list;
    }
    // When serverRemoved is the caller, batch refers to m_batch itself and is null after this
    // line, so it must not be used below. The state is cleared before the signal so that a slot
    // connected to it can start the next read.
    m_batch.reset();
    m_reading = false;
    emit eventHistoryRead(all);
}
