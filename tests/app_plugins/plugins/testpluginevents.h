// What the test plug-ins were asked to do, in order ("initialize Zulu", "cleanup Alpha", ...).
#pragma once

#include <QStringList>

inline QStringList& testPluginEvents()
{
    static QStringList events;
    return events;
}
