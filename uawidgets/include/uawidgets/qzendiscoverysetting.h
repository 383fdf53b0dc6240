// The stored connection settings of one server endpoint: the endpoint description as the server
// returned it plus what the user chose (display name, reverse connect, session name, user
// identity, certificate store). A plain value: deep copies, field-by-field comparison.
#pragma once

#include <opcua_types.h>
#include <uabase/uastructurecore.h>
#include <uabase/uastructures.h>

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class QSettings;
class QzenSettingsCBInterface;
class UaUserTokenPolicys;

class QzenDiscoverySetting
{
public:
    QzenDiscoverySetting() = default;
    bool operator==(const QzenDiscoverySetting& other) const;
    bool operator!=(const QzenDiscoverySetting& other) const { return !(*this == other); }

    const OpcUa_EndpointDescription& endpoint() const { return *static_cast<const OpcUa_EndpointDescription*>(m_endpoint); }
    // Deep copy of the description; the display name becomes the server's application name.
    void setEndpointDescription(const OpcUa_EndpointDescription& endpoint);
    UaUserTokenPolicys userTokenPolicies() const;
    void setUserTokenPolicies(const UaUserTokenPolicys& policies);
    // TokenType of every policy in the endpoint's order (duplicates kept).
    QList<OpcUa_UserTokenType> userTokenTypes() const;

    static QString securityModeText(OpcUa_Int32 mode);
    // "<policy> - <mode> (<transport>)", as the discovery tree shows the endpoint.
    QString endpointText() const;

    // The settings form. With a group name the keys go into that group ("/" escaped as "%2F"),
    // "PkiStoreIndex" too; a read also finds that key beside the group, where older files keep
    // it. The password is never written.
    void writeToSettings(QSettings* settings, const QString& group) const;
    static QzenDiscoverySetting readFromSettings(QSettings* settings, const QString& group);
    // The same, each key looked up by value(): keys of the group as "<group>/<key>".
    static QzenDiscoverySetting readFromValues(const std::function<QVariant(const QString&)>& value,
        const QString& group);
    // The same keys, each prefixed by keyPrefix, through the callback (no group, no escaping).
    void writeWithCallback(QzenSettingsCBInterface* callback, QSettings* settings, const QString& keyPrefix) const;
    static QzenDiscoverySetting readWithCallback(QzenSettingsCBInterface* callback, QSettings* settings,
        const QString& keyPrefix);

    static void setPersistPasswords(bool persist);
    static bool persistPasswords();

    QString discoveryHost;
    QString displayName;
    bool reverseConnect = false;
    QString clientEndpointUrl;
    OpcUa_UInt32 userTokenType = 0;  // OpcUa_UserTokenType value
    QString sessionName;
    QString userName;
    QString password;  // in memory only
    bool storePassword = false;
    QString certificateFile;
    QString privateKeyFile;
    OpcUa_Int32 pkiStoreIndex = -1;  // 0 own PKI, n >= 1 the n-th GDS-managed store, -1 never chosen

private:
    void copyEndpoint(const OpcUa_EndpointDescription& source);
    static void savePassword(const QString& serverUrl, const QString& user, const QString& password);
    static QString loadPassword(const QString& serverUrl, const QString& user);

    UaEndpointDescription m_endpoint;
};
