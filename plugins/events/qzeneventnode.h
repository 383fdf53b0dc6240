// Items of the event-type trees below each event notifier, field browse paths and the
// conversions between check states and a notifier's selection.
#pragma once

#include <uabase/uaenumdefinition.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>

#include <QIcon>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

struct QzenBrowsePathElement
{
    quint16 namespaceIndex = 0;
    quint16 nodeClass = 0; // 1 Object, 2 Variable, 0 otherwise
    QString name;

    bool operator==(const QzenBrowsePathElement& other) const
    {
        return namespaceIndex == other.namespaceIndex && nodeClass == other.nodeClass && name == other.name;
    }
    bool operator!=(const QzenBrowsePathElement& other) const { return !(*this == other); }
};

// Path of an event field from the field directly below its event type down to the field.
// The empty path stands for the condition itself (its ConditionId).
using QzenBrowsePath = QList<QzenBrowsePathElement>;

QString browsePathText(const QzenBrowsePath& path);
QzenBrowsePath parseBrowsePath(const QString& text);
// Whether two paths have the same names, whatever their node classes (the text form carries none).
bool sameBrowseNames(const QzenBrowsePath& a, const QzenBrowsePath& b);

class QzenEventNode
{
public:
    enum Type { Notifier = 0, EventType = 1, VariableField = 2, ObjectField = 3 };

    QzenEventNode(int type, QzenEventNode* parent) : type(type), parent(parent) {}
    virtual ~QzenEventNode();
    virtual QIcon icon() const = 0;

    int type;
    QString name;
    UaNodeId nodeId;
    QzenEventNode* parent;
    QList<QzenEventNode*> children; // owned

    QzenEventNode(const QzenEventNode&) = delete;
    QzenEventNode& operator=(const QzenEventNode&) = delete;
};

// Event types (type 1) and event fields (types 2 and 3).
class QzenEventNodeTypeTree : public QzenEventNode
{
public:
    QzenEventNodeTypeTree(int type, QzenEventNode* parent) : QzenEventNode(type, parent) {}
    // Deep copy of the other item below a new parent; children of other classes are skipped.
    QzenEventNodeTypeTree(const QzenEventNodeTypeTree& other, QzenEventNode* parent);
    ~QzenEventNodeTypeTree() override;
    QIcon icon() const override;

    bool isField() const { return type == VariableField || type == ObjectField; }
    QzenBrowsePath browsePath() const;
    // Derives the state from all descendants; returns whether it changed.
    bool updateCheckStateFromChildren();

    int checkState = 0; // Qt::CheckState values
    bool mandatory = false;
    QzenBrowsePathElement browseName;
    UaEnumDefinition enumDefinition;
    UaOptionSetDefinition optionSetDefinition;
};

// Announces an item whose check state changed (the item model turns it into dataChanged).
using QzenEventNodeChanged = std::function<void(QzenEventNode*)>;

// A monitored event notifier: a root row with its own copy of its server's event-type trees.
class QzenEventNodeMonitored : public QzenEventNode
{
public:
    QzenEventNodeMonitored() : QzenEventNode(Notifier, nullptr) {}
    ~QzenEventNodeMonitored() override;
    QIcon icon() const override;

    // Replaces the children by copies of the given roots.
    void setEventTypeTrees(const QList<QzenEventNode*>& roots);
    // Rebuilds the selection from the check states; the paths end with the empty path.
    void collectSelection();
    // Sets the check states from the selection; required fields stay checked.
    void applySelection(const QzenEventNodeChanged& changed = QzenEventNodeChanged());

    static constexpr quint32 NoServer = 0xFFFFFFFFu;

    quint32 serverId = NoServer;
    quint32 notifierId = 0;
    int status = 0;
    quint32 monitoredItemId = 0;
    bool hasMonitoredItem = false;
    QList<QzenBrowsePath> selectedPaths;
    QList<UaNodeId> selectedEventTypes;
    QMap<int, UaEnumDefinition> enumDefinitions;
    QMap<int, UaOptionSetDefinition> optionSetDefinitions;
};

// Check-state editing of a notifier's tree (the user's clicks).
namespace QzenEventChecks {
// Sets the state on every item below the same notifier whose path equals path, and
// recomputes their ancestors.
void setCheckStateForPath(QzenEventNodeTypeTree* item, int state, const QzenBrowsePath& path,
                          const QzenEventNodeChanged& changed);
// Checks or unchecks an item and its subtree; mandatory fields stay checked. Returns whether the
// item and its whole subtree reached the requested state.
bool setCheckedRecursive(QzenEventNodeTypeTree* item, bool checked, const QzenEventNodeChanged& changed);
// A user's click on an item's box (event type: whole subtree; field: wherever it is listed).
bool setUserCheckState(QzenEventNodeTypeTree* item, int state, const QzenEventNodeChanged& changed);
} // namespace QzenEventChecks

// Fields every event filter requests.
const QList<QzenBrowsePath>& requiredEventFields();
const QList<QzenBrowsePath>& requiredDialogConditionFields();
bool isRequiredEventField(const QzenBrowsePath& path);
