/*
 * Sends Acknowledge, Confirm and AddComment calls for alarm rows, either for the one selected row
 * or for all rows whose state is still open. Both ways ask for a comment first, then copy the
 * condition and event ids out of the model, as rows may change while the question is open. The
 * calls run on the worker with those copies, and the closure returned from there reports failures
 * on the GUI thread. The selected row reports in message boxes, the batch in the log, and finished
 * is emitted after the answers are handled.
 */
#include "qzenconditionmethods.h"

#include "constants.h"
#include "qzenalarmmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <app/qzenworker.h>
#include <uabase/ualocalizedtext.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

#include <opcua_memory.h>

#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QMap>
#include <QPair>
#include <QVector>

#include <memory>

namespace {

// The identifiers are in namespace 0, so they do not depend on the server. A value outside the
// three cases gives the null NodeId.
UaNodeId methodNodeId(QzenConditionMethods::Method method)
{
    switch (method) {
    case QzenConditionMethods::Acknowledge:
        return UaNodeId(9111, 0);
    case QzenConditionMethods::Confirm:
        return UaNodeId(9113, 0);
    case QzenConditionMethods::AddComment:
        return UaNodeId(9029, 0);
    }
    return UaNodeId();
}

// An empty ConditionId stands for the null NodeId; false when the value is something else.
bool toNodeId(const UaVariant& value, UaNodeId* id)
{
    if (value.isNullValue()) {
        *id = UaNodeId();
        return true;
    }
    return OpcUa_IsGood(value.convertToNodeId(*id));
}

// A row qualifies for the all-rows operations while its state field reads false.
bool needsCall(const QzenEvent& row, QzenConditionMethods::Method method)
{
    // Any method other than Acknowledge is judged by the confirmed state.
    const QString path = method == QzenConditionMethods::Acknowledge ? QStringLiteral("AckedState/Id")
                                                                     : QStringLiteral("ConfirmedState/Id");
    const auto it = row.fields.constFind(path);
    // A row without the state field, or with an empty one, does not qualify: a condition that does
    // not report the state is not called.
    if (it == row.fields.constEnd() || it->value.isNullValue()) {
        return false;
    }
    // Starts as true, so only a successful conversion that yields false makes the row qualify.
    bool state = true;
    return OpcUa_IsGood(it->value.convertToBoolean(state)) && !state;
}

// Copies of the two values a call needs from a row, so that the worker does not read the model,
// which changes on the GUI thread.
struct PreparedCall {
    UaNodeId objectId;
    UaVariant eventId;
};

// Fills one entry of a batch; everything is copied, so the entry owns its data and the sources can
// be shared by many requests.
void fillRequest(
    OpcUa_CallMethodRequest& request, const PreparedCall& call, const UaNodeId& method, const UaLocalizedText& comment)
{
    call.objectId.copyOut(&request.ObjectId);
    method.copyOut(&request.MethodId);
    request.NoOfInputArguments = 2;
    // Taken from the stack's own allocator, because the request array releases its arguments with
    // the matching free.
    request.InputArguments = static_cast<OpcUa_Variant*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_Variant)));
    // Fresh memory holds arbitrary bytes; both variants are made valid and empty before values are
    // copied in.
    OpcUa_Variant_Initialize(&request.InputArguments[0]);
    OpcUa_Variant_Initialize(&request.InputArguments[1]);
    // The order is fixed by the method's signature: the event id first, then the comment.
    call.eventId.copyOut(&request.InputArguments[0]);
    UaVariant(comment).copyOut(&request.InputArguments[1]);
}

} // namespace

QzenConditionMethods::QzenConditionMethods(
    QzenApplicationInterface* app, QzenAlarmModel* model, QzenWorker* worker, QWidget* dialogParent, QObject* parent)
    : QObject(parent), m_app(app), m_model(model), m_worker(worker), m_dialogParent(dialogParent),
      m_log(QLatin1String(QzenEventsLog::Source))
{
}

// While no selection model is set, callOnSelectedRow returns without doing anything.
void QzenConditionMethods::setSelectionModel(QItemSelectionModel* selection)
{
    m_selection = selection;
}

UaLocalizedText QzenConditionMethods::commentText(const QString& comment) const
{
    const QString locale = m_app->setting(QLatin1String(QzenSettingKey::LocaleId)).toString();
    // The byte arrays are temporaries that live until the end of this statement, long enough for
    // the strings to copy them.
    return UaLocalizedText(UaString(locale.toUtf8().constData()), UaString(comment.toUtf8().constData()));
}

// Returns false when the question is cancelled, and the callers then send nothing. An empty text
// that was confirmed is still a comment and goes out. Events are handled while the question is
// open, so row numbers taken before it may no longer hold.
bool QzenConditionMethods::askComment(Method method, QString* comment)
{
    QString title = tr("Comment Acknowledgement");
    QString label = tr("Please enter a comment");
    if (method == Confirm) {
        title = tr("Comment Confirming");
    } else if (method == AddComment) {
        title = tr("Add Comment");
        label = tr("Please enter the comment");
    }
    bool ok = false;
    *comment = QzenQuestions::instance()->text(m_dialogParent, title, label, QLineEdit::Normal, QString(), &ok);
    return ok;
}

void QzenConditionMethods::callOnSelectedRow(Method method)
{
    if (!m_selection) {
        return;
    }
    // One index per fully selected row, taken in column 0, so a row counts once however many
    // columns it has. Anything but exactly one row is ignored.
    const QModelIndexList rows = m_selection->selectedRows(0);
    if (rows.size() != 1) {
        return;
    }
    // Events that arrive while the comment is asked insert and remove rows: the selected condition
    // is followed to its row, and the call takes its fields as they are after the question.
    const QPersistentModelIndex selected(rows.first());
    // Read before the question and still right after it, since a row that only moves keeps its
    // server.
    const quint32 serverId = m_model->projectServerId(selected.row());
    // Nothing to ask about without a session.
    if (!m_app->session(serverId)) {
        return;
    }
    QString comment;
    if (!askComment(method, &comment)) {
        return;
    }
    // A persistent index turns invalid when its row is removed; reading the row number then would
    // give -1.
    if (!selected.isValid()) {
        // The condition's row went while the comment was asked: the comment is not lost silently.
        Qzen::warning(m_dialogParent, tr("Condition Not Found"),
            tr("The selected condition left the list while the comment was entered; nothing was sent"));
        emit finished();
        return;
    }
    // The present position, not the one that was selected: if row 4 was chosen and two rows were
    // inserted above it, this is 6.
    const int row = selected.row();
    auto input = std::make_shared<UaClientSdk::MethodCallInput>();
    if (!toNodeId(m_model->conditionId(row), &input->objectId)) {
        Qzen::warning(m_dialogParent, tr("Object NodeId Not Found"), tr("Could not get the event sender's NodeId"));
        return;
    }
    input->methodId = methodNodeId(method);
    input->inputArguments.allocate(2);
    // The event id names the very event the operator answers, so it is read together with the
    // condition id from the row as it is now.
    m_model->eventId(row).copyOut(&input->inputArguments[0]);
    const UaLocalizedText text = commentText(comment);
    UaVariant(text).copyOut(&input->inputArguments[1]);

    // On the worker only the session and the shared input are used; this is touched in the
    // returned closure alone, which opens message boxes and so has to run on the GUI thread.
    m_worker->post(this, serverId,
        [this, input, method](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            UaClientSdk::MethodCallOutput output;
            const UaStatus called = session.call(settings, *input, output);
            // If the service call failed, its own code is reported; otherwise the method's result
            // decides.
            const quint32 status = called.isGood() ? output.status.statusCode() : called.statusCode();
            return [this, status, method] {
                if (!OpcUa_IsGood(status)) {
                    const QString code = m_app->statusCodeText(status);
                    switch (method) {
                    case Acknowledge:
                        Qzen::warning(m_dialogParent, tr("Call Acknowledge Failed"),
                            tr("The call of the acknowledge method returned %1").arg(code));
                        break;
                    case Confirm:
                        Qzen::warning(m_dialogParent, tr("Call Confirm Failed"),
                            tr("The call of the confirm method returned %1").arg(code));
                        break;
                    case AddComment:
                        Qzen::warning(m_dialogParent, tr("Call AddComment Failed"),
                            tr("The call of the AddComment method returned %1").arg(code));
                        break;
                    }
                }
                // Emitted for success and failure alike, after the message box of a failure has
                // been closed.
                emit finished();
            };
        });
}

void QzenConditionMethods::callOnAllRows(Method method)
{
    // Run before the question, so that the operator is not asked for a comment that no row could
    // use.
    const auto anyQualifies = [&] {
        for (const QzenEvent& row : m_model->rows()) {
            if (needsCall(row, method)) {
                return true;
            }
        }
        return false;
    };
    if (!anyQualifies()) {
        m_log.error(method == Acknowledge ? tr("Nothing to acknowledge") : tr("Nothing to confirm"));
        emit finished();
        return;
    }
    QString comment;
    if (!askComment(method, &comment)) {
        return;
    }

    // The rows as they are after the question closed, per server in ascending id order.
    QMap<quint32, QVector<PreparedCall>> perServer;
    // The filter is applied again, because rows may have been acknowledged, removed or added
    // meanwhile. A branch has its own row, so a condition with one open branch can give two calls
    // with different event ids.
    for (const QzenEvent& row : m_model->rows()) {
        if (!needsCall(row, method)) {
            continue;
        }
        PreparedCall call;
        toNodeId(row.fields.value(QString()).value, &call.objectId); // a bad id goes out as the null NodeId
        call.eventId = row.fields.value(QStringLiteral("EventId")).value;
        // The first row of a server creates its list. Rows of servers 7, 3 and 7 end as one call
        // for 3 and two calls for 7.
        perServer[row.serverId].append(call);
    }
    // Servers without a session are told and left out; finished follows the last server's answers.
    QList<quint32> servers;
    for (auto it = perServer.constBegin(); it != perServer.constEnd(); ++it) {
        if (m_app->session(it.key())) {
            servers.append(it.key());
        } else {
            m_log.forServer(int(it.key()))
                .error((method == Acknowledge ? tr("Call Acknowledge not sent: no session for %1 condition(s)")
                                              : tr("Call Confirm not sent: no session for %1 condition(s)"))
                           .arg(it.value().size()));
        }
    }
    // With nothing posted no answer would ever come, so finished has to be emitted here.
    if (servers.isEmpty()) {
        emit finished();
        return;
    }
    const UaLocalizedText text = commentText(comment);
    const UaNodeId methodId = methodNodeId(method);
    QzenApplicationInterface* app = m_app;
    // The texts are translated once, before posting, and travel as copies in the closures.
    const QString failedAll
        = method == Acknowledge ? tr("Call Acknowledge returned %1") : tr("Call Confirm returned %1");
    const QString failedOne = method == Acknowledge ? tr("Call Acknowledge on Condition '%1' returned %2")
                                                    : tr("Call Confirm on Condition '%1' returned %2");
    // Counts the servers whose answers are outstanding and is shared by all closures. It is only
    // changed on the GUI thread, so a plain int is enough. With two servers it goes from 2 to 1 to
    // 0, and the last answer emits finished, whichever server it comes from.
    auto remaining = std::make_shared<int>(servers.size());
    for (quint32 serverId : servers) {
        // Each closure gets its own list, and the order of that list ties request, result and
        // condition together by index.
        const QVector<PreparedCall> calls = perServer.value(serverId);
        const QzenPluginLog log = m_log.forServer(int(serverId));
        m_worker->post(this, serverId,
            [this, calls, text, methodId, app, log, failedAll, failedOne, remaining](
                UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
                // All calls for a server go out in a single service request, and each condition
                // gets a result of its own.
                UaCallMethodRequests requests;
                requests.allocate(OpcUa_UInt32(calls.size()));
                for (int i = 0; i < calls.size(); ++i) {
                    fillRequest(requests[OpcUa_UInt32(i)], calls.at(i), methodId, text);
                }
                UaCallMethodResults results;
                UaDiagnosticInfos diagnostics;
                const UaStatus status = session.callList(settings, requests, results, diagnostics);
                // The failures are told on the GUI thread, where the application's texts are made.
                QVector<QPair<QString, quint32>> failed;
                // Runs only when the service call as a whole succeeded; otherwise one message for
                // the server replaces a line per condition. With five requests and three results,
                // indexes 3 and 4 are recorded with the substitute code.
                for (OpcUa_UInt32 i = 0; status.isGood() && i < requests.length(); ++i) {
                    // A request the answer left without a result failed as well.
                    const quint32 code = i < results.length() ? results[i].StatusCode : quint32(OpcUa_BadUnexpectedError);
                    if (!OpcUa_IsGood(code)) {
                        // The text is made here from the copied id, as the row may have left the
                        // model by the time the answer is told.
                        const QString object = QString::fromUtf8(calls.at(int(i)).objectId.fullText().utf8Text());
                        failed.append({object, code});
                    }
                }
                const quint32 callStatus = status.statusCode();
                return [this, app, log, failedAll, failedOne, callStatus, failed, remaining] {
                    if (!OpcUa_IsGood(callStatus)) {
                        log.error(failedAll.arg(app->statusCodeText(callStatus)));
                    }
                    for (const auto& one : failed) {
                        log.error(failedOne.arg(one.first, app->statusCodeText(one.second)));
                    }
                    // Counted down on failure too, after the server's errors are logged; a server
                    // left out of the count would keep finished from being emitted.
                    if (--*remaining == 0) {
                        emit finished();
                    }
                };
            });
    }
}
