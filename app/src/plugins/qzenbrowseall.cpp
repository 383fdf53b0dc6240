#include <app/qzenbrowseall.h>

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>

#include <uabase/uabytestring.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>

int qzenMaxBrowseNextCalls(const QzenApplicationInterface* app)
{
    if (!app)
        app = QzenApplicationInterface::processInterface();
    return app ? app->setting(QLatin1String(QzenSettingKey::MaxBrowseNextCalls), 1000).toInt() : 1000;
}

QzenBrowseAllResult qzenBrowseAll(UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    const UaNodeId& nodeId, const UaClientSdk::BrowseParameters& parameters,
    const std::function<bool(const UaReferenceDescriptions&)>& page, int maxBrowseNextCalls)
{
    QzenBrowseAllResult result;
    const int cap = maxBrowseNextCalls < 0 ? -1 : qMax(maxBrowseNextCalls, 1);
    UaByteString continuationPoint;
    UaReferenceDescriptions references;
    UaStatus status = session.browse(settings, nodeId, parameters, continuationPoint, references);
    if (status.isNotGood()) {
        result.status = status.statusCode();
        return result;
    }
    bool more = page(references);
    while (more && continuationPoint.length() > 0) {
        if (cap >= 0 && result.browseNextCalls >= cap) {
            result.truncated = true;
            break;
        }
        // A failed call forgets the point: keep it to release it.
        const UaByteString sent(continuationPoint);
        status = session.browseNext(settings, OpcUa_False, continuationPoint, references);
        ++result.browseNextCalls;
        if (status.isNotGood()) {
            result.status = status.statusCode();
            continuationPoint = sent;
            break;
        }
        more = page(references);
    }
    if (continuationPoint.length() > 0) {
        UaReferenceDescriptions released;
        session.browseNext(settings, OpcUa_True, continuationPoint, released);
    }
    return result;
}
