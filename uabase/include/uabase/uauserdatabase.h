// UserDataBase: the base of data that the application attaches to objects of the nodeset model
// and of the PubSub configuration. The object holding the data owns it and deletes it through the
// virtual destructor.
#ifndef UABASE_UAUSERDATABASE_H
#define UABASE_UAUSERDATABASE_H

class UserDataBase
{
public:
    UserDataBase() {}
    virtual ~UserDataBase();
    // 0 unless a subclass answers otherwise.
    virtual int defaultQuery();
    // Nothing unless a subclass reacts.
    virtual void defaultNotify();
};

#endif
