// User identity tokens: types, defaults and deletion through the base class.
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include <uabase/uauseridentitytoken.h>

// Runs a table of factories, each making one kind of token, and compares the type number that the
// token reports through a base class pointer. Default-constructed tokens are then checked to hold
// null strings and null byte strings.
TEST(UserIdentityToken, TypesDefaultsAndDeletionThroughTheBase)
{
    struct Row
    {
        const char* name;
        std::function<UaUserIdentityToken*()> make;
        OpcUa_Int32 type;
    };
    const OpcUa_Byte der[] = {0x30, 0x82, 0x01, 0x0A};
    const Row rows[] = {
        {"anonymous", [] { return new UaUserIdentityTokenAnonymous; }, 0},
        {"user name, default", [] { return new UaUserIdentityTokenUserPassword; }, 1},
        {"user name, filled",
         [] {
             // The filled rows give the destructor real contents to release, while the default
             // rows cover null members.
             auto* token = new UaUserIdentityTokenUserPassword;
             token->userName = "operator";
             token->password = "secret";
             return token;
         },
         1},
        {"certificate, default", [] { return new UaUserIdentityTokenCertificate; }, 2},
        {"certificate, filled",
         [&der] {
             auto* token = new UaUserIdentityTokenCertificate;
             token->userCertificate = UaByteString(sizeof(der), der);
             // The length is passed apart from the array, so 3 takes only 0x30, 0x82 and 0x01, and
             // the key ends up one byte shorter than the certificate.
             token->privateKey = UaByteString(3, der);
             return token;
         },
         2},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::unique_ptr<UaUserIdentityToken> token(row.make()); // deleted through the base
        EXPECT_EQ(row.type, token->getTokenType());
    }

    UaUserIdentityTokenUserPassword user;
    EXPECT_TRUE(user.userName.isNull());
    EXPECT_TRUE(user.password.isNull());
    UaUserIdentityTokenCertificate certificate;
    EXPECT_TRUE(certificate.userCertificate.isNull());
    EXPECT_TRUE(certificate.privateKey.isNull());
}
