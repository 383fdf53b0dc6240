// A unit of work run once by UaThreadPool, which deletes it afterwards.
#ifndef UATHREADPOOLJOB_H
#define UATHREADPOOLJOB_H

class UaThreadPoolJob
{
public:
    virtual ~UaThreadPoolJob() {}
    virtual void execute() = 0;
};

#endif
