// Connection status of a project server and the namespace index map sent after a reconnect.
#pragma once

#include <QMap>
#include <QMetaType>

enum QzenConnectionStatus : quint32 {
    QzenDisconnected = 0,
    QzenConnecting = 1,
    QzenConnected = 2,
    // The connect could not be started or a disconnect failed.
    QzenConnectionError = 3,
    QzenConnectionInterrupted = 4,
    QzenNewSessionCreated = 5
};

// Old namespace index -> new namespace index, after a reconnect that changed the server's table.
typedef QMap<quint16, quint16> NamespaceMap;

Q_DECLARE_METATYPE(QzenConnectionStatus)
