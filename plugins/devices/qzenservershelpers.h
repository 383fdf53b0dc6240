// Service helpers of the gateway's server connection pages: browse paths below a configuration
// object, one method call, and the gateway's numbering of security policies. All run on a worker.
#pragma once

#include <app/qzenapplicationinterface.h>
#include <app/qzenworker.h>
#include <uabase/uanodeid.h>
#include <uabase/uavariant.h>

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QPushButton;
class QzenApplicationInterface;
namespace UaClientSdk {
class UaSession;
class UaSubscription;
struct ServiceSettings;
}

namespace QzenServers {

extern const char kDiUri[];
extern const char kConfigurationUri[];

// The index of uri in the namespace table; 65535 when it is missing.
quint16 namespaceIndex(const QStringList& namespaceUris, const char* uri);
// Service settings with the application's call time-out.
UaClientSdk::ServiceSettings callSettings(QzenApplicationInterface* application);

// One element of a browse path: forward, without subtypes.
struct PathElement {
    QString name;
    quint16 namespaceIndex;
    quint32 referenceType; // 47 HasComponent, 46 HasProperty
};
using Path = QVector<PathElement>;
// "MethodSet" or "ParameterSet" (DI) followed by name in ns.
Path setPath(const char* set, quint16 diIndex, const QString& name, quint16 ns);

struct Translation {
    quint32 status = 0;          // of the service
    QVector<quint32> results;    // one per path (empty when the service failed)
    QVector<int> targetCounts;   // one per path
    QVector<UaNodeId> targets;   // the first target of each path (null when none)
    // Good with exactly one target.
    bool resolved(int i) const { return i < results.size() && OpcUa_IsGood(results.at(i)) && targetCounts.at(i) == 1; }
};
Translation translate(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings, const UaNodeId& start,
                      const QVector<Path>& paths);

struct CallResult {
    quint32 service = 0;
    quint32 method = 0;
    QVector<quint32> inputs;
};
// `names` are the arguments' names as far as they matter to the trace (a "Password" is traced by
// its length only).
CallResult callMethod(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings, const UaNodeId& object,
                      const UaNodeId& method, const QVector<UaVariant>& arguments, const QStringList& names = {});

// The one status item of a page (client handle 0, the Value of node, sampled at
// "DevicesPlugin.SamplingInterval"): its id, or false when the call or the item failed (logged).
bool createStatusItem(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
                      QzenApplicationInterface* application, quint32 serverId, const UaNodeId& node, quint32* itemId);
// Deletes it; a failure is logged, with detail behind an item's refusal.
void deleteStatusItem(UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings,
                      quint32 serverId, quint32 itemId, const QString& detail = QString());

// The gateway's security policy numbers 0 (None) to 5 (Aes256_Sha256_RsaPss); -1 for another URI.
int securityPolicyIndex(const QString& uri);
// The URI of number 0 to 5; empty for another number.
QString securityPolicyUri(int index);

// A page's work on the worker: job, then read, for the page's target (a struct with serverId,
// session and settings; the last two are set to what the worker hands in). show gets the read on
// the GUI thread, or an empty one at once when the server has no session.
template <typename Target, typename Result>
void postTargetWork(QzenWorker* worker, QObject* receiver, QzenApplicationInterface* application, const Target& target,
    std::function<void(const Target&)> job, std::function<Result(const Target&)> read,
    std::function<void(const Result&)> show)
{
    if (!application || !application->session(target.serverId)) {
        show(Result());
        return;
    }
    worker->post(receiver, target.serverId,
        [job, read, show, target](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            Target bound = target;
            bound.session = &session;
            bound.settings = &settings;
            if (job)
                job(bound);
            const Result result = read(bound);
            return [show, result] { show(result); };
        });
}

// The form of a page whose read of the configuration it shows failed: shown again as it was. taken
// (the gateway took the form before the read) leaves nothing to apply; else edits not applied stay
// applicable when complete. The warning is logged under the server.
struct FormState {
    bool& shownBeforeRefresh;
    bool& configurationShown;
    bool& formEdited;
    QPushButton* apply;
    QPushButton* cancel;
};
void keepForm(const FormState& form, bool taken, bool complete, quint32 serverId, const QString& warning);

QString utf8(const UaString& text);
UaString toUa(const QString& text);

} // namespace QzenServers
