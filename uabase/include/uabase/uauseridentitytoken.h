// The identity with which a session is activated: anonymous, user name and password, or a user
// certificate with its private key. Plain holders: the owner creates one with new, assigns the
// public fields directly and deletes it through the base pointer.
#ifndef UABASE_UAUSERIDENTITYTOKEN_H
#define UABASE_UAUSERIDENTITYTOKEN_H

#include <uabase/uabytestring.h>
#include <uabase/uastring.h>

class UaUserIdentityToken
{
public:
    UaUserIdentityToken() {}
    virtual ~UaUserIdentityToken();
    // The OPC UA UserTokenType: 0 anonymous, 1 user name, 2 certificate.
    virtual OpcUa_Int32 getTokenType() const = 0;
};

class UaUserIdentityTokenAnonymous : public UaUserIdentityToken
{
public:
    UaUserIdentityTokenAnonymous() {}
    ~UaUserIdentityTokenAnonymous() override;
    OpcUa_Int32 getTokenType() const override { return 0; }
};

class UaUserIdentityTokenUserPassword : public UaUserIdentityToken
{
public:
    UaUserIdentityTokenUserPassword() {}
    ~UaUserIdentityTokenUserPassword() override;
    OpcUa_Int32 getTokenType() const override { return 1; }

    UaString userName;
    UaString password;
};

class UaUserIdentityTokenCertificate : public UaUserIdentityToken
{
public:
    UaUserIdentityTokenCertificate() {}
    ~UaUserIdentityTokenCertificate() override;
    OpcUa_Int32 getTokenType() const override { return 2; }

    // The user's certificate and the private key that belongs to it.
    UaByteString userCertificate;
    UaByteString privateKey;
};

#endif
