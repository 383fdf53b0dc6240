// Receiver of the trace's error, warning and info lines.
#ifndef UATRACEHOOK_H
#define UATRACEHOOK_H

class UaTraceHook
{
public:
    virtual ~UaTraceHook() {}
    // Called on the writing thread with the trace lock held; text is valid only during the call.
    virtual void traceOutput(int level, const char* text, unsigned int module) = 0;
};

#endif
