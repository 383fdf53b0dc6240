// Small event-type trees for the tests: a notifier with two event types that both list
// Severity, one with ActiveState/Id below it, and a mandatory field.
#pragma once

#include "qzeneventnode.h"

inline QzenEventNodeTypeTree* addType(QzenEventNode* parent, const char* name, OpcUa_UInt32 id)
{
    auto* item = new QzenEventNodeTypeTree(QzenEventNode::EventType, parent);
    item->name = QString::fromLatin1(name);
    item->nodeId = UaNodeId(id, 0);
    if (parent)
    {
        parent->children.append(item);
    }
    return item;
}

inline QzenEventNodeTypeTree* addField(QzenEventNode* parent, const char* name, quint16 ns = 0,
                                       int type = QzenEventNode::VariableField)
{
    auto* item = new QzenEventNodeTypeTree(type, parent);
    item->name = QString::fromLatin1(name);
    item->browseName = {ns, quint16(type == QzenEventNode::VariableField ? 2 : 1), QString::fromLatin1(name)};
    parent->children.append(item);
    return item;
}

// notifier
//   Base (type 2041): Severity, Message (mandatory, checked)
//     Alarm (type 2915): Severity, ActiveState [Id, 2:Extra]
struct EventTree
{
    QzenEventNodeMonitored notifier;
    QzenEventNodeTypeTree* base;
    QzenEventNodeTypeTree* baseSeverity;
    QzenEventNodeTypeTree* message;
    QzenEventNodeTypeTree* alarm;
    QzenEventNodeTypeTree* alarmSeverity;
    QzenEventNodeTypeTree* active;
    QzenEventNodeTypeTree* activeId;
    QzenEventNodeTypeTree* extra;

    EventTree()
    {
        base = addType(&notifier, "Base", 2041);
        baseSeverity = addField(base, "Severity");
        message = addField(base, "Message");
        message->mandatory = true;
        message->checkState = 2;
        alarm = addType(base, "Alarm", 2915);
        alarmSeverity = addField(alarm, "Severity");
        active = addField(alarm, "ActiveState");
        activeId = addField(active, "Id");
        extra = addField(active, "Extra", 2);
    }
};
