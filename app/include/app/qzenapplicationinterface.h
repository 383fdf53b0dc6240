// What the main window offers plug-ins and dialogs.
#pragma once

#include <app/qzenlog.h>

#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QVariant>

class QMimeData;
class UaNodeId;

class QzenApplicationInterface : public QzenLogTarget
{
public:
    ~QzenApplicationInterface() override = default;

    // A configuration value; an invalid default gives the stored value unchanged.
    virtual QVariant setting(const QString& key, const QVariant& defaultValue = QVariant()) const = 0;
    // Project server ids of all server nodes, in project order.
    virtual QList<quint32> projectServerIds() const = 0;
    // The server node's name, "Unknown Server" for an id without node.
    virtual QString serverName(quint32 projectServerId) const = 0;
    virtual QString statusCodeText(quint32 statusCode) const;
    // The icon the server node holds for the node; a null pixmap when no server node has this id.
    virtual QPixmap nodeIcon(int projectServerId, const UaNodeId& nodeId) const = 0;
    // Decodes a node drag (see qzennodedragdata.h); the lists may be null except the node ids.
    virtual void decodeNodeInformation(const QMimeData* data, int* projectServerId, QList<UaNodeId>* nodeIds,
        QStringList* displayNames, QList<int>* nodeClasses) const;
};
