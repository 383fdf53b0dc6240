// Small helpers shared by the performance tests: a named child widget, node ids to fill the node list,
// and the count of log lines with a prefix.
#pragma once

#include "testappinterface.h"

#include <uabase/uanodeid.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace kestrova::test {

// The child of that object name; the test process stops when there is none.
template <class T>
T* child(QObject* parent, const char* name)
{
    T* found = parent->findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// String node ids "<prefix>0" .. "<prefix><count - 1>" in the namespace.
inline QList<UaNodeId> numberedNodes(const QString& prefix, OpcUa_UInt16 namespaceIndex, int count)
{
    QList<UaNodeId> ids;
    for (int i = 0; i < count; ++i)
        ids.append(UaNodeId(UaString((prefix + QString::number(i)).toUtf8().constData()), namespaceIndex));
    return ids;
}

// How many of the application's log lines start with the prefix.
inline int loggedCount(const TestAppInterface& app, const QString& prefix)
{
    int n = 0;
    for (const auto& line : app.lines())
        n += line.text.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace kestrova::test
