// The choice of the server certificate among a server's endpoints for a stored endpoint.
#pragma once

#include <uabase/uabytestring.h>
#include <uabase/uastructurearrays.h>

#include <QString>
#include <QStringList>

struct QzenEndpointChoice {
    // Some endpoint of the URL's scheme has the wanted policy and mode.
    bool policyAndModeFound = false;
    // ...and also the URL's port and path (hosts are not compared).
    bool exactFound = false;
    UaByteString exactCertificate;
    // The first certificate of an endpoint with another policy or mode, the fallback.
    UaByteString firstCertificate;
    QString applicationUri;
    QString applicationName;
    // Debug log lines of the matching ("Endpoint: ...", "Security policy: ...").
    QStringList debugLines;
};

// Same port (4840 when none is named) and same path, where empty and slashes-only paths are equal.
bool qzenEndpointUrlsMatch(const QString& configured, const QString& offered);

QzenEndpointChoice qzenChooseEndpoint(const UaEndpointDescriptions& endpoints, const QString& url,
    const QString& securityPolicyUri, int securityMode);
