/*
 * Holds the connection settings of one endpoint and moves them to and from a keyed store. Endpoint
 * data enters through copyEndpoint, which brings empty values into one form so that comparison
 * works. One pair of functions writes the keys and a matching pair reads them; they reach the
 * store through a small put or get function, so QSettings, a plain value function and the settings
 * callback share the same key names. On reading, the endpoint is rebuilt in a raw structure,
 * copied into the setting and then released.
 */
#include <uawidgets/qzendiscoverysetting.h>
#include <uawidgets/qzenuastring.h>
#include <uabase/uastructurecore.h>
#include <uawidgets/qzensettingscbinterface.h>

#include <uabase/uastructurearrays.h>

#include <opcua_memory.h>

#include <QRegularExpression>
#include <QSettings>

#include <atomic>
#include <functional>

namespace {

std::atomic<bool> g_persistPasswords{false};

// Stored counts above this are not plausible for one endpoint: such entries are not read.
constexpr int kMaxStoredCount = 1024;

// Empty text gives a null string.
void setText(OpcUa_String& s, const QString& value)
{
    // The old text is released first, so the string must already be initialized. The UTF-8 buffer
    // lives only until the end of the statement below, which is why the text is copied.
    OpcUa_String_Clear(&s);
    if (!value.isEmpty())
        OpcUa_String_AttachCopy(&s, value.toUtf8().constData());
}

void nullIfEmpty(OpcUa_String& s)
{
    if (!OpcUa_String_IsNull(&s) && OpcUa_String_StrSize(&s) == 0)
        OpcUa_String_Clear(&s);
}

using Put = std::function<void(const QString&, const QVariant&)>;
using Get = std::function<QVariant(const QString&)>;

// Keys 1 to 24 (everything before the password hook).
void writeEndpointKeys(const QzenDiscoverySetting& s, const Put& put)
{
    // Names and formats must match readEndpointKeys; a key changed on one side alone is read back
    // as empty or 0. Keys left from a longer list are not removed: after a change from three URLs
    // to two, Server.DiscoveryUrl2 may remain, but the reader stops at the stored count.
    const OpcUa_EndpointDescription& e = s.endpoint();
    put("ServerUrl", Qzen::toQString(e.EndpointUrl));
    put("Server.ApplicationUri", Qzen::toQString(e.Server.ApplicationUri));
    put("Server.ProductUri", Qzen::toQString(e.Server.ProductUri));
    put("Server.ApplicationNameLocale", Qzen::toQString(e.Server.ApplicationName.Locale));
    put("Server.ApplicationNameText", Qzen::toQString(e.Server.ApplicationName.Text));
    put("Server.ApplicationType", int(UaStructureCore::enumValue(e.Server.ApplicationType)));
    put("Server.GatewayServerUri", Qzen::toQString(e.Server.GatewayServerUri));
    put("Server.DiscoveryProfileUri", Qzen::toQString(e.Server.DiscoveryProfileUri));
    // A null array can carry the length -1 in OPC UA; it is stored as 0 so that the loop and the
    // reader see an empty list.
    const int urls = std::max(0, int(e.Server.NoOfDiscoveryUrls));
    put("Server.NoOfDiscoveryUrls", urls);
    for (int i = 0; i < urls; ++i)
        put(QString("Server.DiscoveryUrl%1").arg(i), Qzen::toQString(e.Server.DiscoveryUrls[i]));
    const OpcUa_ByteString& cert = e.ServerCertificate;
    // The certificate is stored as raw DER bytes would be, with its length taken from the
    // structure, because the data may contain zero bytes.
    put("ServerCertificate",
        cert.Length > 0 ? QByteArray(reinterpret_cast<const char*>(cert.Data), cert.Length) : QByteArray());
    put("MessageSecurityMode", int(UaStructureCore::enumValue(e.SecurityMode)));
    put("SecurityPolicy", Qzen::toQString(e.SecurityPolicyUri));
    const int tokens = std::max(0, int(e.NoOfUserIdentityTokens));
    put("NoOfUserIdentityTokens", tokens);
    for (int i = 0; i < tokens; ++i) {
        const OpcUa_UserTokenPolicy& p = e.UserIdentityTokens[i];
        const QString prefix = QString("UserIdentityToken%1.").arg(i);
        put(prefix + "PolicyId", Qzen::toQString(p.PolicyId));
        put(prefix + "TokenType", int(UaStructureCore::enumValue(p.TokenType)));
        put(prefix + "IssuedTokenType", Qzen::toQString(p.IssuedTokenType));
        put(prefix + "IssuerEndpointUrl", Qzen::toQString(p.IssuerEndpointUrl));
        put(prefix + "SecurityPolicyUri", Qzen::toQString(p.SecurityPolicyUri));
    }
    put("TransportProfileUri", Qzen::toQString(e.TransportProfileUri));
    put("SecurityLevel", int(e.SecurityLevel));
    put("DisplayName", s.displayName);
    put("ReverseConnect", s.reverseConnect);
    put("ClientEndpointUrl", s.clientEndpointUrl);
    put("UserTokenType", int(s.userTokenType));
    put("SessionName", s.sessionName);
    put("DiscoveryHost", s.discoveryHost);
    put("UserName", s.userName);
}

void writeIdentityKeys(const QzenDiscoverySetting& s, const Put& put)
{
    // The store index is not among these keys: the callers handle it, since readFromValues has a
    // second place to look for it.
    put("StorePassword", s.storePassword);
    put("CertificateFile", s.certificateFile);
    put("PrivateKeyFile", s.privateKeyFile);
}

int storedCount(const QVariant& v)
{
    // A missing or non-numeric value gives 0. The limit itself is accepted: 1024 stays 1024, while
    // 1025 and -1 both become 0, so a damaged count cannot cause a huge allocation.
    const int n = v.toInt();
    return n < 0 || n > kMaxStoredCount ? 0 : n;
}

}  // namespace

void QzenDiscoverySetting::copyEndpoint(const OpcUa_EndpointDescription& source)
{
    // Empty and absent strings read the same: stored as absent, so that equal settings compare equal.
    OpcUa_EndpointDescription copy;
    // The work is done on a private copy, as the source is const. m_endpoint is replaced after
    // that copy exists, so the source may even be part of the current value.
    OpcUa_EndpointDescription_Initialize(&copy);
    // A failed copy leaves an empty endpoint rather than the old one or half of the new one. What
    // was already copied is released first.
    if (OpcUa_IsBad(OpcUa_EndpointDescription_CopyTo(&source, &copy))) {
        OpcUa_EndpointDescription_Clear(&copy);
        m_endpoint = UaEndpointDescription();
        return;
    }
    // An empty certificate is stored as none as well.
    if (copy.ServerCertificate.Length == 0)
        OpcUa_ByteString_Clear(&copy.ServerCertificate);
    // Just these optional fields are normalized. Other strings, such as EndpointUrl, keep the
    // difference between null and empty if the source has one.
    nullIfEmpty(copy.Server.GatewayServerUri);
    nullIfEmpty(copy.Server.DiscoveryProfileUri);
    for (OpcUa_Int32 i = 0; i < copy.NoOfUserIdentityTokens; ++i) {
        nullIfEmpty(copy.UserIdentityTokens[i].IssuedTokenType);
        nullIfEmpty(copy.UserIdentityTokens[i].IssuerEndpointUrl);
        nullIfEmpty(copy.UserIdentityTokens[i].SecurityPolicyUri);
    }
    m_endpoint = UaEndpointDescription(copy);
    OpcUa_EndpointDescription_Clear(&copy);
}

bool QzenDiscoverySetting::operator==(const QzenDiscoverySetting& o) const
{
    // Two settings are equal when the endpoint and the fields beside it match, password and store
    // index included. This relies on copyEndpoint: without it, a server that sends an empty
    // GatewayServerUri would differ from the same endpoint read back from the store, where setText
    // leaves null. A new field has to be added here as well.
    return OpcUa_EndpointDescription_Compare(&endpoint(), &o.endpoint()) == 0 && displayName == o.displayName
        && reverseConnect == o.reverseConnect && clientEndpointUrl == o.clientEndpointUrl
        && userTokenType == o.userTokenType && sessionName == o.sessionName && discoveryHost == o.discoveryHost
        && userName == o.userName && password == o.password && storePassword == o.storePassword
        && certificateFile == o.certificateFile && privateKeyFile == o.privateKeyFile
        && pkiStoreIndex == o.pkiStoreIndex;
}

void QzenDiscoverySetting::setEndpointDescription(const OpcUa_EndpointDescription& endpoint)
{
    // Passing the setting's own endpoint changes nothing, so a display name chosen by the user
    // survives. With another endpoint the name is replaced by the application name; a caller with
    // its own name must assign it afterwards, as readEndpointKeys does.
    if (&endpoint == &this->endpoint())
        return;
    copyEndpoint(endpoint);
    displayName = Qzen::toQString(this->endpoint().Server.ApplicationName.Text);
}

UaUserTokenPolicys QzenDiscoverySetting::userTokenPolicies() const
{
    return UaUserTokenPolicys(endpoint().NoOfUserIdentityTokens, endpoint().UserIdentityTokens);
}

void QzenDiscoverySetting::setUserTokenPolicies(const UaUserTokenPolicys& policies)
{
    // The shared value is read-only: the change goes through a copy of the structure.
    OpcUa_EndpointDescription changed;
    // If the copy fails, the setting keeps its old policies.
    if (OpcUa_IsBad(m_endpoint.copyOut(&changed)))
        return;
    // releaseRaw() gives the array away, so it is called on a copy and the caller's list stays
    // intact.
    UaUserTokenPolicys copy(policies);
    // The old policies are cleared one by one before their array is freed, because the strings
    // inside them are separate allocations that could not be reached afterwards.
    for (OpcUa_Int32 i = 0; i < changed.NoOfUserIdentityTokens; ++i)
        OpcUa_UserTokenPolicy_Clear(&changed.UserIdentityTokens[i]);
    OpcUa_Memory_Free(changed.UserIdentityTokens);
    // The length is read before the array leaves the copy. From then on changed owns the array,
    // and the Clear at the end releases it.
    changed.NoOfUserIdentityTokens = OpcUa_Int32(copy.length());
    changed.UserIdentityTokens = copy.releaseRaw();
    // copyEndpoint is used instead of setEndpointDescription, so displayName is not reset by a
    // change of policies.
    copyEndpoint(changed);
    OpcUa_EndpointDescription_Clear(&changed);
}

QList<OpcUa_UserTokenType> QzenDiscoverySetting::userTokenTypes() const
{
    // The result keeps the order of the policies and their duplicates: two user name policies give
    // that type twice. The list can therefore be shorter than the policy list, and its positions
    // must not be used as policy indexes.
    QList<OpcUa_UserTokenType> types;
    // Types outside the enumeration are left out.
    for (OpcUa_Int32 i = 0; i < endpoint().NoOfUserIdentityTokens; ++i) {
        const OpcUa_Int32 type = UaStructureCore::enumValue(endpoint().UserIdentityTokens[i].TokenType);
        if (type >= OpcUa_UserTokenType_Anonymous && type <= OpcUa_UserTokenType_IssuedToken)
            types.append(OpcUa_UserTokenType(type));
    }
    return types;
}

QString QzenDiscoverySetting::securityModeText(OpcUa_Int32 mode)
{
    // The raw number is taken instead of the enumeration, so a value outside 0 to 3 from a server
    // or a store still gets a text.
    switch (mode) {
    case 0:
        return QStringLiteral("Invalid");
    case 1:
        return QStringLiteral("None");
    case 2:
        return QStringLiteral("Sign");
    case 3:
        return QStringLiteral("Sign & Encrypt");
    default:
        return QStringLiteral("Unknown MessageSecurityMode");
    }
}

QString QzenDiscoverySetting::endpointText() const
{
    QString policy = Qzen::toQString(endpoint().SecurityPolicyUri);
    // The pattern is greedy and removes everything up to the last '#'; a policy without '#' stays
    // whole. A URI ending in "#Basic256Sha256", mode 3 and a transport profile ending in
    // "/uatcp-uasc-uabinary" give "Basic256Sha256 - Sign & Encrypt (uatcp-uasc-uabinary)".
    policy.remove(QRegularExpression(".*#"));
    const QString transport = Qzen::toQString(endpoint().TransportProfileUri).section('/', -1);
    return QString("%1 - %2").arg(policy, securityModeText(UaStructureCore::enumValue(endpoint().SecurityMode)))
        + QString(" (%1)").arg(transport);
}

namespace {

// Keys 1 to 24 read into a fresh record.
void readEndpointKeys(QzenDiscoverySetting& s, const Get& get)
{
    OpcUa_EndpointDescription e;
    // Initializing makes the later Clear valid whichever of the fields get filled, and setText
    // needs it too, as it clears before it writes.
    OpcUa_EndpointDescription_Initialize(&e);
    setText(e.EndpointUrl, get("ServerUrl").toString());
    setText(e.Server.ApplicationUri, get("Server.ApplicationUri").toString());
    setText(e.Server.ProductUri, get("Server.ProductUri").toString());
    setText(e.Server.ApplicationName.Locale, get("Server.ApplicationNameLocale").toString());
    setText(e.Server.ApplicationName.Text, get("Server.ApplicationNameText").toString());
    UaStructureCore::setEnumValue(e.Server.ApplicationType, OpcUa_Int32(get("Server.ApplicationType").toInt()));
    setText(e.Server.GatewayServerUri, get("Server.GatewayServerUri").toString());
    setText(e.Server.DiscoveryProfileUri, get("Server.DiscoveryProfileUri").toString());
    const int urls = storedCount(get("Server.NoOfDiscoveryUrls"));
    if (urls > 0) {
        // The array comes from the stack's allocator because OpcUa_EndpointDescription_Clear frees
        // it with the matching call.
        auto* list = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(sizeof(OpcUa_String) * OpcUa_UInt32(urls)));
        if (list) {
            for (int i = 0; i < urls; ++i) {
                // Fresh memory holds no valid string, so each entry is initialized before setText
                // clears it.
                OpcUa_String_Initialize(&list[i]);
                setText(list[i], get(QString("Server.DiscoveryUrl%1").arg(i)).toString());
            }
            // Pointer and count are set together. If the allocation fails, both keep their initial
            // values and the list is empty, never a count without data.
            e.Server.DiscoveryUrls = list;
            e.Server.NoOfDiscoveryUrls = urls;
        }
    }
    const QByteArray cert = get("ServerCertificate").toByteArray();
    if (!cert.isEmpty()) {
        e.ServerCertificate.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(OpcUa_UInt32(cert.size())));
        // The length is set after the bytes are in place, so a failed allocation leaves no
        // certificate.
        if (e.ServerCertificate.Data) {
            memcpy(e.ServerCertificate.Data, cert.constData(), size_t(cert.size()));
            e.ServerCertificate.Length = cert.size();
        }
    }
    UaStructureCore::setEnumValue(e.SecurityMode, OpcUa_Int32(get("MessageSecurityMode").toInt()));
    setText(e.SecurityPolicyUri, get("SecurityPolicy").toString());
    const int tokens = storedCount(get("NoOfUserIdentityTokens"));
    if (tokens > 0) {
        auto* list = static_cast<OpcUa_UserTokenPolicy*>(
            OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy) * OpcUa_UInt32(tokens)));
        if (list) {
            // As with the URLs, a policy is initialized before it is filled, and the finished
            // array is attached to the structure after the loop.
            for (int i = 0; i < tokens; ++i) {
                OpcUa_UserTokenPolicy& p = list[i];
                OpcUa_UserTokenPolicy_Initialize(&p);
                const QString prefix = QString("UserIdentityToken%1.").arg(i);
                setText(p.PolicyId, get(prefix + "PolicyId").toString());
                UaStructureCore::setEnumValue(p.TokenType, OpcUa_Int32(get(prefix + "TokenType").toInt()));
                setText(p.IssuedTokenType, get(prefix + "IssuedTokenType").toString());
                setText(p.IssuerEndpointUrl, get(prefix + "IssuerEndpointUrl").toString());
                setText(p.SecurityPolicyUri, get(prefix + "SecurityPolicyUri").toString());
            }
            e.UserIdentityTokens = list;
            e.NoOfUserIdentityTokens = tokens;
        }
    }
    setText(e.TransportProfileUri, get("TransportProfileUri").toString());
    // The level is one byte, so a larger stored number is cut to its low eight bits: 300 becomes
    // 44.
    e.SecurityLevel = OpcUa_Byte(get("SecurityLevel").toUInt() & 0xFF);
    const QString name = get("DisplayName").toString();
    // This call sets displayName to the application name, so the stored name is assigned after it.
    // A missing name therefore ends up empty, which readFromValues relies on for its fallback.
    s.setEndpointDescription(e);
    OpcUa_EndpointDescription_Clear(&e);
    s.displayName = name;
    s.reverseConnect = get("ReverseConnect").toBool();
    s.clientEndpointUrl = get("ClientEndpointUrl").toString();
    s.userTokenType = OpcUa_UInt32(get("UserTokenType").toInt());
    s.sessionName = get("SessionName").toString();
    s.discoveryHost = get("DiscoveryHost").toString();
    s.userName = get("UserName").toString();
}

void readIdentityKeys(QzenDiscoverySetting& s, const Get& get)
{
    s.storePassword = get("StorePassword").toBool();
    s.certificateFile = get("CertificateFile").toString();
    s.privateKeyFile = get("PrivateKeyFile").toString();
}

}  // namespace

void QzenDiscoverySetting::writeToSettings(QSettings* settings, const QString& group) const
{
    if (!settings)
        return;
    const Put put = [settings](const QString& key, const QVariant& v) { settings->setValue(key, v); };
    // QSettings takes "/" as a separator between groups. A name such as "Hall 1/Press" is stored
    // as "Hall 1%2FPress" and so remains one group.
    if (!group.isEmpty())
        settings->beginGroup(QString(group).replace("/", "%2F"));
    writeEndpointKeys(*this, put);
    if (!userName.isEmpty())
        savePassword(Qzen::toQString(endpoint().EndpointUrl), userName, password);
    writeIdentityKeys(*this, put);
    settings->setValue("PkiStoreIndex", pkiStoreIndex);
    // The condition must mirror the one at beginGroup. An unmatched call would leave later keys of
    // this QSettings object in the wrong group.
    if (!group.isEmpty())
        settings->endGroup();
}

QzenDiscoverySetting QzenDiscoverySetting::readFromSettings(QSettings* settings, const QString& group)
{
    if (!settings)
        return QzenDiscoverySetting();
    // The group is used as it stands, so it must be the escaped name that writeToSettings stored,
    // with "%2F" for "/". Keys are looked up relative to the group currently open in settings.
    return readFromValues([settings](const QString& key) { return settings->value(key); }, group);
}

QzenDiscoverySetting QzenDiscoverySetting::readFromValues(const std::function<QVariant(const QString&)>& value,
    const QString& group)
{
    QzenDiscoverySetting s;
    // With the group "Hall 1%2FPress" the first key read is "Hall 1%2FPress/ServerUrl"; without a
    // group the bare key is used.
    const QString prefix = group.isEmpty() ? QString() : group + QLatin1Char('/');
    const Get get = [&value, &prefix](const QString& key) { return value(prefix + key); };
    readEndpointKeys(s, get);
    if (!s.userName.isEmpty())
        s.password = loadPassword(Qzen::toQString(s.endpoint().EndpointUrl), s.userName);
    readIdentityKeys(s, get);
    // A nameless entry is shown under its group name, unescaped: "Hall 1%2FPress" becomes "Hall
    // 1/Press".
    if (s.displayName.isEmpty())
        s.displayName = QString(group).replace("%2F", "/");
    // Older files keep the store index beside the group.
    QVariant store = get(QStringLiteral("PkiStoreIndex"));
    // Without a prefix both places are the same key, so a second lookup is pointless. If neither
    // has a value, the index becomes 0.
    if (!store.isValid() && !prefix.isEmpty())
        store = value(QStringLiteral("PkiStoreIndex"));
    s.pkiStoreIndex = store.toInt();
    return s;
}

void QzenDiscoverySetting::writeWithCallback(QzenSettingsCBInterface* callback, QSettings* settings,
    const QString& keyPrefix) const
{
    if (!callback)
        return;
    // The prefix is joined without a separator: a caller that wants a group must end it with "/".
    // settings goes to the callback as given, and just the callback is checked for null.
    const Put put = [&](const QString& key, const QVariant& v) {
        callback->setSettingValue(settings, keyPrefix + key, v);
    };
    writeEndpointKeys(*this, put);
    if (!userName.isEmpty())
        savePassword(Qzen::toQString(endpoint().EndpointUrl), userName, password);
    writeIdentityKeys(*this, put);
    put("PkiStoreIndex", pkiStoreIndex);
}

QzenDiscoverySetting QzenDiscoverySetting::readWithCallback(QzenSettingsCBInterface* callback, QSettings* settings,
    const QString& keyPrefix)
{
    QzenDiscoverySetting s;
    if (!callback)
        return s;
    // The same prefix as in writeWithCallback is needed to find the values again. Unlike
    // readFromValues, this way has no fallback for an empty display name or a missing store index.
    const Get get = [&](const QString& key) { return callback->settingValue(settings, keyPrefix + key); };
    readEndpointKeys(s, get);
    if (!s.userName.isEmpty())
        s.password = loadPassword(Qzen::toQString(s.endpoint().EndpointUrl), s.userName);
    readIdentityKeys(s, get);
    s.pkiStoreIndex = get("PkiStoreIndex").toInt();
    return s;
}

void QzenDiscoverySetting::setPersistPasswords(bool persist)
{
    g_persistPasswords.store(persist);
}

bool QzenDiscoverySetting::persistPasswords()
{
    return g_persistPasswords.load();
}

void QzenDiscoverySetting::savePassword(const QString&, const QString&, const QString&)
{
}

QString QzenDiscoverySetting::loadPassword(const QString&, const QString&)
{
    return QString();
}
