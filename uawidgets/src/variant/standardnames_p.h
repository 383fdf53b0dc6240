// The generated table of standard node names, sorted by identifier.
#ifndef QZENSTANDARDNAMES_P_H
#define QZENSTANDARDNAMES_P_H

struct QzenStandardName
{
    unsigned int identifier;
    const char* name;
};

extern const QzenStandardName qzenStandardNames[];
extern const int qzenStandardNameCount;

#endif
