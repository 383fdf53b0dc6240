// The owner's trace, lent to a library widget: kind 2 error, 1 warning, any other information.
#ifndef QZENTRACECBINTERFACE_H
#define QZENTRACECBINTERFACE_H

#include <QString>

class QzenTraceCBInterface
{
public:
    virtual void trace(int kind, const QString& text) = 0;

protected:
    ~QzenTraceCBInterface() = default;
};

#endif
