// The owner's log, lent to a library widget.
#ifndef QZENTRACECBINTERFACE_H
#define QZENTRACECBINTERFACE_H

#include <QString>

class QzenTraceCBInterface
{
public:
    // kind: 0 information, 1 warning, 2 error.
    virtual void trace(int kind, const QString& text) = 0;

protected:
    ~QzenTraceCBInterface() = default;
};

#endif
