// The owner's settings, lent to a library widget. The widget uses it in one sequence: create,
// read or write keys, delete. Keys live inside the implementer's own group.
#ifndef QZENSETTINGSCBINTERFACE_H
#define QZENSETTINGSCBINTERFACE_H

#include <QString>
#include <QVariant>

class QSettings;

class QzenSettingsCBInterface
{
public:
    virtual QSettings* createSettings() = 0;
    virtual void deleteSettings(QSettings* settings) = 0;
    // An invalid QVariant when the key is absent or settings is null.
    virtual QVariant settingValue(QSettings* settings, const QString& key) = 0;
    // Does nothing for a null settings pointer.
    virtual void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) = 0;

protected:
    ~QzenSettingsCBInterface() = default;
};

#endif
