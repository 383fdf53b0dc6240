/*
 * Keeps the check boxes of event-type trees in step with the fields and event types a notifier has
 * selected. A notifier holds its own deep copy of the trees; applySelection turns its lists of
 * paths and type ids into check states, clicks edit those states through QzenEventChecks, and
 * collectSelection turns them back into lists. Fields are identified by their browse path below
 * the event type, so one click reaches the same field wherever the notifier's trees list it.
 * Parent states are derived from descendants, so an edit is followed by a walk up the ancestors.
 */
#include "qzeneventnode.h"

#include <algorithm>

#include <QQueue>
#include <QStringList>

// Elements in namespace 0 are written as the bare name, so {0, ActiveState}, {2, Id} becomes
// "ActiveState/2:Id". Node classes are dropped, and '/' or ':' inside a name is not escaped here.
QString browsePathText(const QzenBrowsePath& path)
{
    QStringList parts;
    for (const QzenBrowsePathElement& element : path)
    {
        parts.append(element.namespaceIndex != 0 ? QStringLiteral("%1:%2").arg(element.namespaceIndex).arg(element.name)
                                                 : element.name);
    }
    return parts.join(QLatin1Char('/'));
}

// Reverses browsePathText as far as the text allows: "ActiveState/2:Id" gives namespaces 0 and 2.
// Empty text gives the empty path. A part of one or two pieces gets node class 2, because the text
// does not tell objects from variables.
QzenBrowsePath parseBrowsePath(const QString& text)
{
    QzenBrowsePath path;
    const QStringList parts = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts)
    {
        const QStringList pieces = part.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        QzenBrowsePathElement element;
        if (pieces.size() == 2)
        {
            bool ok = false;
            const uint ns = pieces.at(0).toUInt(&ok, 10);
            // An unreadable or too large namespace falls back to 0: "70000:Id" becomes Id in
            // namespace 0 instead of wrapping to 4464.
            element.namespaceIndex = ok && ns <= 0xFFFF ? quint16(ns) : 0;
            element.name = pieces.at(1);
            element.nodeClass = 2;
        }
        else if (pieces.size() == 1)
        {
            element.name = pieces.at(0);
            element.nodeClass = 2;
        }
        else if (pieces.isEmpty())
        {
            element.nodeClass = 1;
        }
        path.append(element);
    }
    return path;
}

QzenEventNode::~QzenEventNode()
{
    // Children are owned, so deleting a node deletes its subtree. The parent's list is not
    // touched: take a node out of it before deleting that node alone.
    qDeleteAll(children);
    children.clear();
}

// ------------------------------------------------------------------ event types and fields

QzenEventNodeTypeTree::QzenEventNodeTypeTree(const QzenEventNodeTypeTree& other, QzenEventNode* parent)
    : QzenEventNode(other.type, parent),
      checkState(other.checkState),
      mandatory(other.mandatory),
      browseName(other.browseName),
      enumDefinition(other.enumDefinition),
      optionSetDefinition(other.optionSetDefinition)
{
    name = other.name;
    nodeId = other.nodeId;
    for (QzenEventNode* child : other.children)
    {
        if (auto* tree = dynamic_cast<QzenEventNodeTypeTree*>(child))
        {
            // Passing this as the parent keeps later parent walks, such as browsePath, inside the
            // copy.
            children.append(new QzenEventNodeTypeTree(*tree, this));
        }
    }
}

QzenEventNodeTypeTree::~QzenEventNodeTypeTree() = default;

QIcon QzenEventNodeTypeTree::icon() const
{
    switch (type)
    {
    case EventType: return QIcon(QStringLiteral(":/images/objecttype.png"));
    case VariableField: return QIcon(QStringLiteral(":/images/property.png"));
    case ObjectField: return QIcon(QStringLiteral(":/images/object.png"));
    default: return QIcon();
    }
}

// Walks up and stops below the nearest event type, which is not part of the path. Id under
// ActiveState gives ActiveState/Id under whichever event type it is listed.
QzenBrowsePath QzenEventNodeTypeTree::browsePath() const
{
    QzenBrowsePath path;
    path.append(browseName);
    for (auto* up = dynamic_cast<QzenEventNodeTypeTree*>(parent); up && up->type != EventType;
         up = dynamic_cast<QzenEventNodeTypeTree*>(up->parent))
    {
        path.prepend(up->browseName);
    }
    return path;
}

// Sets some once a descendant is not unchecked and notAll once one is not fully checked. The flags
// are never reset here, so the caller must start both at false.
static void scanDescendants(const QzenEventNode* item, bool& some, bool& notAll)
{
    for (const QzenEventNode* child : item->children)
    {
        if (auto* tree = dynamic_cast<const QzenEventNodeTypeTree*>(child))
        {
            some = some || tree->checkState != 0;
            notAll = notAll || tree->checkState != 2;
        }
        scanDescendants(child, some, notAll);
    }
}

// Descendants at 2 and 0 give 1, descendants all at 2 give 2, and none at all or all at 0 give 0.
bool QzenEventNodeTypeTree::updateCheckStateFromChildren()
{
    // A field checked in its own right is requested by itself, so unchecked sub-fields must not
    // lower it.
    if (isField() && checkState == 2)
    {
        return false;
    }
    bool some = false;
    bool notAll = false;
    scanDescendants(this, some, notAll);
    int target = 0;
    if (some)
    {
        target = notAll ? 1 : 2;
    }
    if (target == checkState)
    {
        return false;
    }
    // A field's own box is not checked: fully checked sub-fields make it partial only.
    checkState = isField() && target == 2 ? 1 : target;
    return true;
}

// ------------------------------------------------------------------ notifier

QzenEventNodeMonitored::~QzenEventNodeMonitored() = default;

QIcon QzenEventNodeMonitored::icon() const
{
    return QIcon(QStringLiteral(":/images/view.png"));
}

// The old trees are deleted before the copies are made, so the roots must not be nodes of this
// notifier. Check states are copied from the roots; applySelection makes them match this
// notifier's selection.
void QzenEventNodeMonitored::setEventTypeTrees(const QList<QzenEventNode*>& roots)
{
    qDeleteAll(children);
    children.clear();
    for (QzenEventNode* root : roots)
    {
        if (auto* tree = dynamic_cast<QzenEventNodeTypeTree*>(root))
        {
            children.append(new QzenEventNodeTypeTree(*tree, this));
        }
    }
}

// Visits every type-tree item below start level by level, children in row order.
template <typename F>
static void breadthFirst(QzenEventNode* start, F&& visit)
{
    QQueue<QzenEventNode*> queue;
    for (QzenEventNode* child : start->children)
    {
        queue.enqueue(child);
    }
    while (!queue.isEmpty())
    {
        QzenEventNode* item = queue.dequeue();
        if (auto* tree = dynamic_cast<QzenEventNodeTypeTree*>(item))
        {
            visit(tree);
        }
        for (QzenEventNode* child : item->children)
        {
            queue.enqueue(child);
        }
    }
}

bool sameBrowseNames(const QzenBrowsePath& a, const QzenBrowsePath& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (int i = 0; i < a.size(); ++i)
    {
        if (a.at(i).namespaceIndex != b.at(i).namespaceIndex || a.at(i).name != b.at(i).name)
        {
            return false;
        }
    }
    return true;
}

// Works in two passes. The first sets items to 0 or 2 from the selection alone; the second lifts
// items left at 0 when something below them is checked. Parents are visited before their children,
// so a single pass would derive them from states not yet set.
void QzenEventNodeMonitored::applySelection(const QzenEventNodeChanged& changed)
{
    breadthFirst(this, [&](QzenEventNodeTypeTree* item) {
        int state = 0;
        if (item->isField())
        {
            // A required field is requested whatever the selection says: a project written
            // without it would otherwise leave it unchecked, greyed out and never sent.
            state = item->mandatory ? 2 : 0;
            const QzenBrowsePath own = item->browsePath();
            for (QzenBrowsePath& selected : selectedPaths)
            {
                // Compared by name because parsed paths carry assumed node classes. The loop goes
                // on after a match, so repeated entries are corrected too.
                if (!selected.isEmpty() && sameBrowseNames(selected, own))
                {
                    selected = own; // the tree knows the node classes
                    state = 2;
                }
            }
        }
        else if (item->type == EventType)
        {
            state = selectedEventTypes.contains(item->nodeId) ? 2 : 0;
        }
        if (state != item->checkState)
        {
            item->checkState = state;
            if (changed)
            {
                changed(item);
            }
        }
    });
    breadthFirst(this, [&](QzenEventNodeTypeTree* item) {
        // Items at 2 are skipped, so a selected event type stays checked even when fields below it
        // are not.
        if (item->checkState == 0 && item->updateCheckStateFromChildren() && changed)
        {
            changed(item);
        }
    });
}

// Goes depth first, parents before children. A path listed under several event types is taken at
// its first place, and its enum and option set definitions come from there.
static void collectFrom(QzenEventNode* item, QzenEventNodeMonitored* notifier)
{
    if (auto* tree = dynamic_cast<QzenEventNodeTypeTree*>(item))
    {
        if (tree->checkState == 2 && tree->isField())
        {
            const QzenBrowsePath path = tree->browsePath();
            if (!notifier->selectedPaths.contains(path))
            {
                // Definitions are keyed by the index the path is about to get, so this must come
                // before the append. With three paths collected, the next one gets key 3.
                const int n = notifier->selectedPaths.size();
                if (!tree->enumDefinition.isEmptyDefinition())
                {
                    notifier->enumDefinitions.insert(n, tree->enumDefinition);
                }
                if (!tree->optionSetDefinition.isEmptyDefinition())
                {
                    notifier->optionSetDefinitions.insert(n, tree->optionSetDefinition);
                }
                notifier->selectedPaths.append(path);
            }
        }
        else if (tree->checkState == 2 && tree->type == QzenEventNode::EventType)
        {
            notifier->selectedEventTypes.append(tree->nodeId);
        }
    }
    for (QzenEventNode* child : item->children)
    {
        collectFrom(child, notifier);
    }
}

// Checked tree items come first, then earlier selections the tree does not show, then the empty
// path. Appending behind the tree's paths keeps the definition keys set by collectFrom valid.
void QzenEventNodeMonitored::collectSelection()
{
    const QList<QzenBrowsePath> pathsBefore = selectedPaths;
    const QList<UaNodeId> typesBefore = selectedEventTypes;
    selectedPaths.clear();
    selectedEventTypes.clear();
    enumDefinitions.clear();
    optionSetDefinitions.clear();
    for (QzenEventNode* child : children)
    {
        collectFrom(child, this);
    }
    // What the tree does not show (its browse was cut short or failed) the user cannot have
    // unchecked: it stays selected.
    QList<QzenBrowsePath> treeFields;
    QList<UaNodeId> treeTypes;
    breadthFirst(this, [&](QzenEventNodeTypeTree* item) {
        if (item->isField())
        {
            treeFields.append(item->browsePath());
        }
        else if (item->type == EventType)
        {
            treeTypes.append(item->nodeId);
        }
    });
    // Compared by name, since a path read from text may differ from the tree's path in node class
    // alone.
    const auto known = [](const QList<QzenBrowsePath>& paths, const QzenBrowsePath& path) {
        return std::any_of(
            paths.begin(), paths.end(), [&](const QzenBrowsePath& p) { return sameBrowseNames(p, path); });
    };
    for (const QzenBrowsePath& path : pathsBefore)
    {
        // A field the tree shows unchecked is in treeFields and so is dropped. The old empty path
        // is skipped because a new one is added at the end.
        if (!path.isEmpty() && !known(treeFields, path) && !known(selectedPaths, path))
        {
            selectedPaths.append(path);
        }
    }
    for (const UaNodeId& type : typesBefore)
    {
        if (!treeTypes.contains(type) && !selectedEventTypes.contains(type))
        {
            selectedEventTypes.append(type);
        }
    }
    selectedPaths.append(QzenBrowsePath());
}

// ------------------------------------------------------------------ check-state editing

namespace {

void announce(const QzenEventNodeChanged& changed, QzenEventNode* item)
{
    if (changed)
    {
        changed(item);
    }
}

// Climbs on past items that did not change: a checked field keeps its state when a sub-field is
// unchecked, while the event type above it may still turn from full to partial.
void updateAncestors(QzenEventNode* item, const QzenEventNodeChanged& changed)
{
    for (auto* up = dynamic_cast<QzenEventNodeTypeTree*>(item->parent); up;
         up = dynamic_cast<QzenEventNodeTypeTree*>(up->parent))
    {
        if (up->updateCheckStateFromChildren())
        {
            announce(changed, up);
        }
    }
}

// Sets an item's state the way a click does: event types alone, fields wherever listed.
void setOwnState(QzenEventNodeTypeTree* item, int state, const QzenEventNodeChanged& changed)
{
    if (item->type == QzenEventNode::EventType)
    {
        item->checkState = state;
        updateAncestors(item, changed);
    }
    else
    {
        QzenEventChecks::setCheckStateForPath(item, state, item->browsePath(), changed);
    }
}

} // namespace

// Finds the notifier above the item and compares the type-tree items below it with the path, node
// classes included. With no notifier above the item nothing happens.
void QzenEventChecks::setCheckStateForPath(QzenEventNodeTypeTree* item, int state, const QzenBrowsePath& path,
                                           const QzenEventNodeChanged& changed)
{
    QzenEventNode* notifier = item;
    while (notifier && !dynamic_cast<QzenEventNodeMonitored*>(notifier))
    {
        notifier = notifier->parent;
    }
    if (!notifier)
    {
        return;
    }
    breadthFirst(notifier, [&](QzenEventNodeTypeTree* candidate) {
        if (candidate->browsePath() != path)
        {
            return;
        }
        candidate->checkState = state;
        if (state == 0)
        {
            // An unchecked field whose sub-field is still checked becomes partial rather than
            // empty.
            candidate->updateCheckStateFromChildren();
        }
        announce(changed, candidate);
        updateAncestors(candidate, changed);
    });
}

// Sets the item first, then its children. When unchecking, a mandatory item stays at 2 and returns
// false, which turns the non-mandatory items above it in the subtree to 1: clearing an event type
// with a mandatory EventId leaves the type partial. When checking, the result is always true.
bool QzenEventChecks::setCheckedRecursive(QzenEventNodeTypeTree* item, bool checked, const QzenEventNodeChanged& changed)
{
    bool itemChanged = false;
    bool result = true;
    if (checked)
    {
        if (item->checkState != 2)
        {
            setOwnState(item, 2, changed);
            itemChanged = true;
        }
    }
    else if (!item->mandatory)
    {
        if (item->checkState != 0)
        {
            setOwnState(item, 0, changed);
            itemChanged = true;
        }
    }
    else
    {
        if (item->checkState != 2)
        {
            item->checkState = 2;
            itemChanged = true;
        }
        result = false;
    }
    for (QzenEventNode* child : item->children)
    {
        auto* tree = dynamic_cast<QzenEventNodeTypeTree*>(child);
        // The recursive call must stand before the tests of checked and mandatory, because &&
        // would otherwise skip the subtree when checking.
        if (tree && !setCheckedRecursive(tree, checked, changed) && !checked && !item->mandatory)
        {
            item->checkState = 1;
            result = false;
        }
    }
    if (itemChanged)
    {
        announce(changed, item);
    }
    return result;
}

// Returns whether the click was accepted, not whether the whole subtree was cleared. For an event
// type state 2 checks the subtree, while 0 and 1 both clear it.
bool QzenEventChecks::setUserCheckState(QzenEventNodeTypeTree* item, int state, const QzenEventNodeChanged& changed)
{
    if (item->mandatory || state < 0 || state > 2)
    {
        return false;
    }
    if (item->type == QzenEventNode::EventType)
    {
        setCheckedRecursive(item, state == 2, changed);
        updateAncestors(item, changed);
    }
    else if (item->isField())
    {
        setCheckStateForPath(item, state, item->browsePath(), changed);
    }
    else
    {
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ always-requested fields

static QList<QzenBrowsePath> parseAll(std::initializer_list<const char*> texts)
{
    QList<QzenBrowsePath> paths;
    for (const char* text : texts)
    {
        paths.append(parseBrowsePath(QString::fromLatin1(text)));
    }
    return paths;
}

const QList<QzenBrowsePath>& requiredEventFields()
{
    static const QList<QzenBrowsePath> paths = parseAll(
        {"AckedState/Id", "ConfirmedState/Id", "EventId", "Time", "Severity", "SourceName", "Message", "EventType",
         "ActiveState", "ActiveState/Id", "ActiveState/EffectiveDisplayName", "ConditionName", "Retain", "BranchId"});
    return paths;
}

const QList<QzenBrowsePath>& requiredDialogConditionFields()
{
    static const QList<QzenBrowsePath> paths =
        parseAll({"DefaultResponse", "Prompt", "ResponseOptionSet", "DialogState/Id"});
    return paths;
}

// The comparison includes node classes, and the parsed lists have class 2 in each element. A path
// with the right names but an object element does not count as required.
bool isRequiredEventField(const QzenBrowsePath& path)
{
    return requiredEventFields().contains(path) || requiredDialogConditionFields().contains(path);
}
