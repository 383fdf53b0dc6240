// One received event and its fields, keyed by the text of each field's browse path.
#pragma once

#include <uabase/uaenumdefinition.h>
#include <uabase/uaoptionsetdefinition.h>
#include <uabase/uavariant.h>

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

struct QzenEventField
{
    UaVariant value;
    UaEnumDefinition enumDefinition;
    UaOptionSetDefinition optionSetDefinition;
};

// The empty key holds the ConditionId (empty for events that are not conditions).
using EventFieldMap = QMap<QString, QzenEventField>;

struct QzenEvent
{
    quint32 serverId = 0;
    quint32 notifierId = 0; // 0 for events read from history
    QString notifierName;
    EventFieldMap fields;
    bool selected = false;
    bool stale = false;
};

Q_DECLARE_METATYPE(EventFieldMap)
Q_DECLARE_METATYPE(QzenEvent)
