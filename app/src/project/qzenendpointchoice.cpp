/*
 * Picks, among the endpoints a server offers, the certificate and application names that belong to
 * a stored endpoint. Endpoints with another URL scheme are passed over; those with the wanted
 * policy and mode are compared by URL, and the first full match ends the search. The first
 * certificate seen with other security settings is kept as a fallback, so exactFound tells a
 * caller which of the two certificates applies.
 */
#include "qzenendpointchoice.h"

#include <uawidgets/qzenendpointurl.h>
#include <uawidgets/qzenuastring.h>
#include <uabase/uastructurecore.h>

#include <QRegularExpression>

namespace {
bool sameScheme(const QString& a, const QString& b)
{
    // The colon is part of each entry, so "http:" does not match an "https:" URL. A URL with none
    // of these schemes matches nothing, not even itself.
    for (const char* scheme : {"opc.tcp:", "https:", "http:"}) {
        if (a.startsWith(QLatin1String(scheme)) && b.startsWith(QLatin1String(scheme)))
            return true;
    }
    return false;
}
} // namespace

bool qzenEndpointUrlsMatch(const QString& configured, const QString& offered)
{
    Qzen::EndpointUrl a;
    Qzen::EndpointUrl b;
    if (!Qzen::parseEndpointUrl(configured, &a) || !Qzen::parseEndpointUrl(offered, &b) || a.port != b.port)
        return false;
    // An empty path and "/" count as equal, while "/a" and "/a/" stay different.
    static const QRegularExpression slashesOnly(QStringLiteral("^/*$"));
    if (slashesOnly.match(a.path).hasMatch() && slashesOnly.match(b.path).hasMatch())
        return true;
    return a.path == b.path;
}

QzenEndpointChoice qzenChooseEndpoint(const UaEndpointDescriptions& endpoints, const QString& url,
    const QString& securityPolicyUri, int securityMode)
{
    QzenEndpointChoice choice;
    bool firstTaken = false;
    for (OpcUa_UInt32 i = 0; i < endpoints.length(); ++i) {
        const OpcUa_EndpointDescription& endpoint = endpoints[i];
        const QString endpointUrl = Qzen::toQString(endpoint.EndpointUrl);
        if (!sameScheme(endpointUrl, url))
            continue;
        const bool hasCertificate = endpoint.ServerCertificate.Length > 0;
        if (Qzen::toQString(endpoint.SecurityPolicyUri) == securityPolicyUri && int(UaStructureCore::enumValue(endpoint.SecurityMode)) == securityMode) {
            choice.policyAndModeFound = true;
            choice.debugLines << QStringLiteral("Endpoint: '%1'").arg(endpointUrl)
                              << QStringLiteral("Security policy: '%1'").arg(Qzen::toQString(endpoint.SecurityPolicyUri));
            if (qzenEndpointUrlsMatch(url, endpointUrl)) {
                choice.exactFound = true;
                // Can be empty even though exactFound is true, since hasCertificate is asked for
                // the fallback only.
                choice.exactCertificate = UaByteString(endpoint.ServerCertificate);
                // Overwrites what an earlier fallback left here, so both names belong to the exact
                // endpoint.
                choice.applicationUri = Qzen::toQString(endpoint.Server.ApplicationUri);
                choice.applicationName = Qzen::toQString(endpoint.Server.ApplicationName.Text);
                break;
            }
        } else if (hasCertificate && !firstTaken) {
            // An endpoint with the wanted policy and mode but another port or path does not get
            // here: it never supplies the fallback.
            firstTaken = true;
            choice.firstCertificate = UaByteString(endpoint.ServerCertificate);
            choice.applicationUri = Qzen::toQString(endpoint.Server.ApplicationUri);
            choice.applicationName = Qzen::toQString(endpoint.Server.ApplicationName.Text);
        }
    }
    return choice;
}
