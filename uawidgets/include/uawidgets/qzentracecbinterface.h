// The owner's trace, lent to a library widget.
#ifndef QZENTRACECBINTERFACE_H
#define QZENTRACECBINTERFACE_H

#include <QString>

class QzenTraceCBInterface
{
public:
    // kind: 2 error, 1 warning, any other information.
    virtual void trace(int kind, const QString& text) = 0;

protected:
    ~QzenTraceCBInterface() = default;
};

#endif
