#include <uabase/uauseridentitytoken.h>

// Out of line so that the classes' virtual tables live in one object file.
UaUserIdentityToken::~UaUserIdentityToken() {}
UaUserIdentityTokenAnonymous::~UaUserIdentityTokenAnonymous() {}
UaUserIdentityTokenUserPassword::~UaUserIdentityTokenUserPassword() {}
UaUserIdentityTokenCertificate::~UaUserIdentityTokenCertificate() {}
