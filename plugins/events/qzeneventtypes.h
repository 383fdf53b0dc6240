// Browses a server's event types and their fields into the three template trees that every
// notifier of the server copies.
#pragma once

#include "qzeneventnode.h"

namespace UaClientSdk {
class UaSession;
}

struct QzenEventTypeBrowseSettings
{
    int maxReferencesToReturn = 0; // QzenSettingKey::MaxReferencesToReturn
    int maxBrowseNextCalls = -1;   // QzenSettingKey::MaxBrowseNextCalls, as qzenBrowseAll takes it
    int browseTimeout = 10000;     // QzenSettingKey::BrowseTimeout
};

using QzenEventLogFunction = std::function<void(int level, const QString& text)>;

// Returns the roots "SimpleEvents" (BaseEventType), "ConditionType" and "AuditEventType"; the
// caller owns them. Without a session the list is empty. The fields every filter requests are
// marked mandatory and checked. Blocking (one Browse and one Read per node): run it off the GUI
// thread.
QList<QzenEventNode*> browseEventTypes(UaClientSdk::UaSession* session, const QzenEventTypeBrowseSettings& settings,
                                       const QzenEventLogFunction& log = QzenEventLogFunction());
