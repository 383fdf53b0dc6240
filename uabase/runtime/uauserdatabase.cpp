// UserDataBase.
#include <uabase/uauserdatabase.h>

UserDataBase::~UserDataBase() {}

// Gives 0 in each case; no member is read or changed.
int UserDataBase::defaultQuery()
{
    return 0;
}

void UserDataBase::defaultNotify() {}
