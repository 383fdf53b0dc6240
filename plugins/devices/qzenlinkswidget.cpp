/*
 * Builds and runs the editor of one link folder: a form with the group settings, two browse trees,
 * the link list and the method buttons. Service calls are posted to a worker as functions, which
 * hand back a second function that shows the result in the widgets. A folder is read first, its
 * nodes before its settings, and then the links model loads the links and asks for their monitored
 * items. Edits are collected as change flags until Apply sends them between BeginEditMode and
 * EndEditMode. A generation counter ties each folder read, and the answers that depend on it, to
 * the folder shown. Live values arrive on an SDK thread and find their link through the client
 * handles in the shared, mutex-guarded item tables.
 */
#include "qzenlinkswidget.h"

#include "qzendeviceaddressspacemodel.h"
#include "qzendeviceslog.h"
#include "qzenlinksmodel.h"
#include "qzenservershelpers.h"
#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <uabase/uaqualifiedname.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentoolbox.h>

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QTreeView>
#include <QVBoxLayout>

#include <memory>

using QzenServers::callSettings;

namespace {

// Looked up in the server's namespace list for the index that the browse names ParameterSet and
// MethodSet are asked with.
const char kDiUri[] = "http://opcfoundation.org/UA/DI/";

// One HasComponent step per path from each start node to its target name.
bool translate(QzenApplicationInterface* app, UaClientSdk::UaSession* session, const QVector<UaNodeId>& starts,
    const QVector<UaQualifiedName>& names, UaBrowsePathResults* results, UaStatus* status)
{
    UaClientSdk::ServiceSettings settings = callSettings(app);
    UaBrowsePaths paths;
    paths.allocate(OpcUa_UInt32(starts.size()));
    for (int i = 0; i < starts.size(); ++i) {
        starts.at(i).copyOut(&paths[OpcUa_UInt32(i)].StartingNode);
        UaRelativePathElements elements;
        elements.allocate(1);
        // Numeric id 47 of namespace 0 is HasComponent. Subtypes are left out below, so a node
        // attached by a more specific reference is not found.
        UaNodeId(47, 0).copyOut(&elements[0].ReferenceTypeId);
        elements[0].IsInverse = OpcUa_False;
        elements[0].IncludeSubtypes = OpcUa_False;
        names.at(i).copyOut(&elements[0].TargetName);
        // The path takes the raw element array over from the wrapper, so its count has to be set
        // by hand and must match the one element allocated above.
        paths[OpcUa_UInt32(i)].RelativePath.NoOfElements = 1;
        paths[OpcUa_UInt32(i)].RelativePath.Elements = elements.releaseRaw();
    }
    UaDiagnosticInfos diagnostics;
    *status = session->translateBrowsePathsToNodeIds(settings, paths, *results, diagnostics);
    // Tells only whether the service call went through. Each path has a status of its own in the
    // results, which the caller still has to check together with the number of results.
    return !OpcUa_IsNotGood(status->statusCode());
}

// Worker: the folder's parameter, method and edit-mode nodes.
QzenLinksWidget::FolderContent readFolderNodes(QzenApplicationInterface* app, UaClientSdk::UaSession* session,
    quint32 serverId, const UaNodeId& folder, const QStringList& namespaces)
{
    // The ok flag is set at the very end, so an early return hands back a content that showFolder
    // and readFolder take as a failed read.
    QzenLinksWidget::FolderContent content;
    // Turns a namespace URI into its index on this server. The third URI of the list gives 2; one
    // that is missing gives 65535 and not 0, so its names are not looked for in the OPC UA base
    // namespace.
    const auto nsIndex = [&namespaces](const char* uri) {
        const int index = namespaces.indexOf(QLatin1String(uri));
        return index < 0 ? quint16(65535) : quint16(index);
    };
    const quint16 di = nsIndex(kDiUri);
    const quint16 configuration = nsIndex(QzenLinksModel::configurationNamespaceUri);
    const quint16 link = nsIndex(QzenLinksModel::linkNamespaceUri);

    // Two rounds are needed: the three nodes found here are the start nodes of the second round,
    // whose paths are one step long as well.
    UaBrowsePathResults results;
    UaStatus status;
    if (!translate(app, session, {folder, folder, folder},
            {UaQualifiedName("ParameterSet", di), UaQualifiedName("MethodSet", di), UaQualifiedName("EditMode", link)},
            &results, &status)) {
        logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"), status.statusCode(), serverId, folder);
        return content;
    }
    static const char* const firstNames[3] = {"for ParameterSet", "for MethodSet", "for EditMode"};
    // All three nodes are required, since everything else hangs below them: the first that failed
    // or has no target gives up the folder. The bound of 3 also keeps the index inside firstNames.
    for (OpcUa_UInt32 i = 0; i < results.length() && i < 3; ++i) {
        if (OpcUa_IsNotGood(results[i].StatusCode) || results[i].NoOfTargets < 1 || !results[i].Targets) {
            logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"),
                OpcUa_IsNotGood(results[i].StatusCode) ? results[i].StatusCode : quint32(OpcUa_BadNotFound), serverId,
                folder, QObject::tr(firstNames[i]));
            return content;
        }
    }
    // The loop above accepts fewer results than asked for. Without this check the next lines would
    // read past the end of the array.
    if (results.length() != 3)
        return content;
    const UaNodeId parameterSet(results[0].Targets[0].TargetId.NodeId);
    const UaNodeId methodSet(results[1].Targets[0].TargetId.NodeId);
    const UaNodeId editMode(results[2].Targets[0].TargetId.NodeId);

    // Starts and names run in parallel, and the position alone says which node a result is: 0 to 3
    // are parameters, 4 to 9 methods and 10 to 12 edit mode methods, 13 in all. A name added or
    // moved here shifts the numbers used in the loop below and in the slots.
    QVector<UaNodeId> starts;
    QVector<UaQualifiedName> names;
    // The order is relied on elsewhere: readSettings reads the first three as active, deadband and
    // sampling interval, and readFolder takes the fourth as the MasterStatus node to monitor.
    for (const char* name : {"AddLinksActive", "DefaultDeadband", "DefaultSamplingInterval", "MasterStatus"}) {
        starts.append(parameterSet);
        names.append(UaQualifiedName(name, configuration));
    }
    // The slots pick methods by these positions: 0 is AddDaLink for the links model, 1
    // AddLinkFolder, 4 Modify and 5 Remove.
    for (const char* name : {"AddDaLink", "AddLinkFolder", "CSVExport", "CSVImport", "Modify", "Remove"}) {
        starts.append(methodSet);
        names.append(UaQualifiedName(name, link));
    }
    // callEditModeMethod is given these by position: 0 begins, 1 aborts and 2 ends the edit mode.
    for (const char* name : {"BeginEditMode", "AbortEditMode", "EndEditMode"}) {
        starts.append(editMode);
        names.append(UaQualifiedName(name, link));
    }
    UaBrowsePathResults second;
    // The number of results must be that of the paths, because the loop below uses one index for
    // both.
    if (!translate(app, session, starts, names, &second, &status) || second.length() != OpcUa_UInt32(starts.size())) {
        logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : quint32(OpcUa_BadUnexpectedError), serverId,
            UaNodeId());
        return content;
    }
    for (int i = 0; i < starts.size(); ++i) {
        const OpcUa_BrowsePathResult& result = second[OpcUa_UInt32(i)];
        // A single missing node does not fail the folder. It is logged and its slot stays a null
        // node id, while the nodes around it are still taken. Unlike in the first round, more than
        // one target counts as not found.
        if (OpcUa_IsNotGood(result.StatusCode) || result.NoOfTargets != 1 || !result.Targets) {
            logDevicesServiceError(QStringLiteral("TranslateBrowsePathsToNodeIds"),
                OpcUa_IsNotGood(result.StatusCode) ? result.StatusCode : quint32(OpcUa_BadNotFound), serverId,
                UaNodeId());
            continue;
        }
        const UaNodeId found(result.Targets[0].TargetId.NodeId);
        // The position is split into the three arrays. Modify, for example, is position 8 and
        // lands in methodNodeIds[4]; EndEditMode is position 12 and lands in
        // editModeMethodNodeIds[2].
        if (i < 4)
            content.parameterNodeIds[i] = found;
        else if (i < 10)
            content.methodNodeIds[i - 4] = found;
        else
            content.editModeMethodNodeIds[i - 10] = found;
    }
    // The fifth parameter slot holds the EditMode object itself, not a parameter. The slots fetch
    // it with value(4) as the object the edit mode methods are called on.
    content.parameterNodeIds[4] = editMode;
    content.ok = true;
    return content;
}

// Worker: the folder's name and group settings.
QzenLinksWidget::GroupSettings readSettings(QzenApplicationInterface* app, UaClientSdk::UaSession* session,
    quint32 serverId, const UaNodeId& folder, const UaNodeId parameters[3])
{
    // Each value that was read sets its own have flag, so a partial answer is usable:
    // showGroupSettings leaves a field alone when its flag is not set.
    QzenLinksWidget::GroupSettings result;
    UaClientSdk::ServiceSettings settings = callSettings(app);
    // The position in this array decides how a value is treated below: 0 the folder's name, 1
    // active, 2 deadband, 3 sampling interval.
    const UaNodeId nodes[4] = {folder, parameters[0], parameters[1], parameters[2]};
    UaReadValueIds ids;
    ids.allocate(4);
    for (OpcUa_UInt32 i = 0; i < 4; ++i) {
        nodes[i].copyOut(&ids[i].NodeId);
        // By the OPC UA attribute ids, 4 is the DisplayName, read from the folder node, and 13 the
        // Value, read from the three parameter variables.
        ids[i].AttributeId = i == 0 ? 4 : 13;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    // A maximum age of 0 asks the server for current values instead of cached ones, which matters
    // right after an Apply has changed them.
    const UaStatus status = session->read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    if (OpcUa_IsNotGood(status.statusCode()) || values.length() != 4) {
        logDevicesServiceError(QStringLiteral("Read"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : quint32(OpcUa_BadUnexpectedError), serverId,
            UaNodeId());
        return result;
    }
    for (OpcUa_UInt32 i = 0; i < 4; ++i) {
        // One unreadable value is logged and skipped; the others are still converted and shown.
        if (OpcUa_IsNotGood(values[i].StatusCode)) {
            logDevicesServiceError(QStringLiteral("Read"), values[i].StatusCode, serverId, nodes[i]);
            continue;
        }
        const UaVariant value(values[i].Value);
        OpcUa_StatusCode converted = OpcUa_Good;
        switch (i) {
        case 0:
            result.name = QString::fromUtf8(value.displayText().utf8Text());
            result.haveName = true;
            break;
        case 1:
            converted = value.convertToBoolean(result.addLinksActive);
            result.haveActive = !OpcUa_IsNotGood(converted);
            if (OpcUa_IsNotGood(converted))
                logDevicesServiceError(QObject::tr("Conversion to Bool failed"), converted, serverId, nodes[i]);
            break;
        // Positions 2 and 3 are both numbers and share the conversion to Double; the position then
        // picks the field. A value that cannot be converted is logged and leaves its have flag
        // unset.
        default: {
            double number = 0;
            converted = value.convertToDouble(number);
            if (OpcUa_IsNotGood(converted)) {
                logDevicesServiceError(QObject::tr("Conversion to Double failed"), converted, serverId, nodes[i]);
            } else if (i == 2) {
                result.deadband = number;
                result.haveDeadband = true;
            } else {
                result.samplingInterval = number;
                result.haveSampling = true;
            }
            break;
        }
        }
    }
    return result;
}

// Worker: one method call; returns the call's outcome, logging a failure with the detail given.
bool callMethod(QzenApplicationInterface* app, UaClientSdk::UaSession* session, quint32 serverId,
    const UaNodeId& object, const UaNodeId& method, const UaVariantArray& inputs, const QString& detail,
    bool argumentsMatter)
{
    UaClientSdk::ServiceSettings settings = callSettings(app);
    UaClientSdk::MethodCallInput request;
    request.objectId = object;
    request.methodId = method;
    request.inputArguments = inputs;
    UaClientSdk::MethodCallOutput output;
    const UaStatus status = session->call(settings, request, output);
    // The method's own status is looked at before that of the service call, so a method that
    // failed is logged with its object and the given detail.
    const quint32 result = output.status.statusCode();
    if (OpcUa_IsNotGood(result)) {
        logDevicesServiceError(QStringLiteral("Call"), result, serverId, object, detail);
        return false;
    }
    if (OpcUa_IsNotGood(status.statusCode())) {
        logDevicesServiceError(
            QStringLiteral("Call"), status.statusCode(), serverId, argumentsMatter ? UaNodeId() : object);
        return false;
    }
    bool ok = true;
    // A call with a good status can still carry a bad result for a single argument. With
    // argumentsMatter each of them is logged and one is enough to fail the call. Only bad codes
    // count here, so an uncertain one passes.
    if (argumentsMatter) {
        for (OpcUa_UInt32 i = 0; i < output.inputArgumentResults.length(); ++i) {
            if (OpcUa_IsBad(output.inputArgumentResults[i])) {
                logDevicesServiceError(
                    QStringLiteral("Call"), output.inputArgumentResults[i], serverId, object, detail);
                ok = false;
            }
        }
    }
    return ok;
}

// How a call of the gateway ended.
enum class CallOutcome { Done, Refused, Unanswered };

// Worker: BeginEditMode (0), AbortEditMode (1) or EndEditMode (2); failures are logged.
CallOutcome callEditModeMethod(QzenApplicationInterface* app, UaClientSdk::UaSession* session, quint32 serverId,
    const UaNodeId& folder, const UaNodeId& editMode, const UaNodeId& method)
{
    UaClientSdk::ServiceSettings settings = callSettings(app);
    UaClientSdk::MethodCallInput request;
    // The method is called on the EditMode object, but failures are logged with the folder, which
    // is the node the user knows from the editor.
    request.objectId = editMode;
    request.methodId = method;
    UaClientSdk::MethodCallOutput output;
    const UaStatus status = session->call(settings, request, output);
    // The order of the two checks decides the outcome. A method status that is not good means
    // Refused; only when that one is good does a failed service status mean Unanswered.
    // enterEditMode and sltApply treat the two differently, so they must not be merged.
    if (OpcUa_IsNotGood(output.status.statusCode())) {
        logDevicesServiceError(QStringLiteral("Call"), output.status.statusCode(), serverId, folder);
        return CallOutcome::Refused;
    }
    if (OpcUa_IsNotGood(status.statusCode())) {
        logDevicesServiceError(QStringLiteral("Call"), status.statusCode(), serverId, folder);
        return CallOutcome::Unanswered;
    }
    return CallOutcome::Done;
}

// Worker: enters the edit mode. A refused one is not ours (another client's, or one left open):
// nothing is sent in it and it is not left. One without an answer may be ours: it is aborted.
bool enterEditMode(QzenApplicationInterface* app, UaClientSdk::UaSession* session, quint32 serverId,
    const UaNodeId& folder, const UaNodeId& editMode, const QVector<UaNodeId>& editMethods)
{
    // The methods are picked with at(), which does not tolerate a short list. The slots therefore
    // check for exactly three nodes before they post a job that comes here.
    const CallOutcome outcome = callEditModeMethod(app, session, serverId, folder, editMode, editMethods.at(0));
    if (outcome == CallOutcome::Unanswered)
        callEditModeMethod(app, session, serverId, folder, editMode, editMethods.at(1));
    // An unanswered begin gives false even if the gateway did enter the edit mode: it was aborted
    // just above, so the caller must send no changes.
    return outcome == CallOutcome::Done;
}

// Worker: leaves the edit mode after its changes (changed: all of them were taken). A refused
// EndEditMode took none of them; one without an answer may have taken them all. Both abort the
// edit mode.
CallOutcome leaveEditMode(QzenApplicationInterface* app, UaClientSdk::UaSession* session, quint32 serverId,
    const UaNodeId& folder, const UaNodeId& editMode, const QVector<UaNodeId>& editMethods, bool changed)
{
    // Starting from Refused covers changes that failed: EndEditMode is then skipped, the abort
    // below runs, and the caller sees a failure.
    CallOutcome outcome = CallOutcome::Refused;
    if (changed)
        outcome = callEditModeMethod(app, session, serverId, folder, editMode, editMethods.at(2));
    if (outcome != CallOutcome::Done)
        callEditModeMethod(app, session, serverId, folder, editMode, editMethods.at(1));
    // The outcome is that of EndEditMode. What the abort itself gave is only logged, so an
    // Unanswered still reaches sltApply, which then reads the folder again.
    return outcome;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// The context menu of such a view is made of the actions added to the view, which the constructor
// does for all three trees. Extended selection lets the link actions work on many rows at once.
QTreeView* treeView(QWidget* parent, const char* name)
{
    auto* view = new QTreeView(parent);
    view->setObjectName(QLatin1String(name));
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    return view;
}

} // namespace

// The item tables are held by a shared pointer because jobs posted to the worker copy it. Tables
// and mutex thus last as long as the last job that uses them, whatever happens to the widget.
QzenLinksWidget::QzenLinksWidget(QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenDevicesWidgetSubscription(application, parent, worker), m_items(std::make_shared<LinkItems>(application))
{
    Q_INIT_RESOURCE(qzendeviceslinks); // resources of a static library are linked only when named
    setObjectName(QStringLiteral("LinksWidget"));
    setWindowTitle(tr("Form"));
    resize(548, 628);
    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));
    m_toolBox->setItemTexts(tr("Group Settings|Browsing|Link List|Methods"));

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    page->setWindowTitle(tr("Group Settings"));
    auto* grid = new QGridLayout(page);
    grid->setObjectName(QStringLiteral("gridLayout_2"));
    auto* label = new QLabel(tr("Group Name"), page);
    label->setObjectName(QStringLiteral("label"));
    grid->addWidget(label, 0, 0);
    m_lineEditGroupName = new QLineEdit(page);
    m_lineEditGroupName->setObjectName(QStringLiteral("lineEdit_groupName"));
    // The name is never sent, so it is not offered for editing.
    m_lineEditGroupName->setReadOnly(true);
    grid->addWidget(m_lineEditGroupName, 0, 1);
    m_checkBoxAddLinksActive = new QCheckBox(tr("Add Links Active"), page);
    m_checkBoxAddLinksActive->setObjectName(QStringLiteral("checkBox_addLinksActive"));
    // The start value is set before stateChanged is connected at the end of the constructor, so it
    // does not count as an edit and Apply stays off.
    m_checkBoxAddLinksActive->setChecked(true);
    grid->addWidget(m_checkBoxAddLinksActive, 0, 2, 1, 2);
    auto* label5 = new QLabel(tr("Default Sampling Interval"), page);
    label5->setObjectName(QStringLiteral("label_5"));
    grid->addWidget(label5, 1, 0);
    m_spinBoxDefaultSamplingInterval = new QDoubleSpinBox(page);
    m_spinBoxDefaultSamplingInterval->setObjectName(QStringLiteral("spinBox_defaultSamplingInterval"));
    m_spinBoxDefaultSamplingInterval->setSuffix(tr(" ms"));
    // A QDoubleSpinBox stops at 99.99 unless told otherwise, so without this an interval of 1000
    // ms from the server would be cut to 99.99. The deadband box below needs the same.
    m_spinBoxDefaultSamplingInterval->setMaximum(100000000);
    grid->addWidget(m_spinBoxDefaultSamplingInterval, 1, 1);
    auto* label3 = new QLabel(tr("Master Status"), page);
    label3->setObjectName(QStringLiteral("label_3"));
    grid->addWidget(label3, 1, 2);
    // This text stands until applyDataChange puts the first number received in its place;
    // readFolder brings it back when another folder is opened.
    m_lineEditMasterStatus = new QLineEdit(tr("Good"), page);
    m_lineEditMasterStatus->setObjectName(QStringLiteral("lineEdit_masterStatus"));
    m_lineEditMasterStatus->setReadOnly(true);
    grid->addWidget(m_lineEditMasterStatus, 1, 3);
    auto* label4 = new QLabel(tr("Default Deadband"), page);
    label4->setObjectName(QStringLiteral("label_4"));
    grid->addWidget(label4, 2, 0);
    m_spinBoxDefaultDeadband = new QDoubleSpinBox(page);
    m_spinBoxDefaultDeadband->setObjectName(QStringLiteral("spinBox_defaultDeadband"));
    m_spinBoxDefaultDeadband->setMaximum(100000000);
    grid->addWidget(m_spinBoxDefaultDeadband, 2, 1);

    auto* browsing = new QWidget;
    browsing->setObjectName(QStringLiteral("Seite"));
    browsing->setWindowTitle(tr("Browsing"));
    auto* horizontal6 = new QHBoxLayout(browsing);
    horizontal6->setObjectName(QStringLiteral("horizontalLayout_6"));
    m_treeView1 = treeView(browsing, "treeView_1");
    m_treeView1->setDragEnabled(true);
    m_treeView1->setDragDropMode(QAbstractItemView::DragDrop);
    m_treeView2 = treeView(browsing, "treeView_2");
    m_treeView2->setAcceptDrops(true);
    m_treeView2->setDragEnabled(true);
    m_treeView2->setDragDropMode(QAbstractItemView::DragDrop);
    horizontal6->addWidget(m_treeView1);
    horizontal6->addWidget(m_treeView2);

    auto* linkList = new QWidget;
    linkList->setObjectName(QStringLiteral("Seite_2"));
    linkList->setWindowTitle(tr("Link List"));
    auto* vertical3 = new QVBoxLayout(linkList);
    vertical3->setObjectName(QStringLiteral("verticalLayout_3"));
    m_treeViewLinkList = treeView(linkList, "treeView_linkList");
    // Nodes can be dropped on the list to make links, but no row can be dragged out of it.
    m_treeViewLinkList->setDragDropMode(QAbstractItemView::DropOnly);
    m_treeViewLinkList->setAlternatingRowColors(true);
    // selectedLinkRows depends on whole rows being selected: selectedRows leaves out a row of
    // which only some cells are selected, and the link actions would then do nothing.
    m_treeViewLinkList->setSelectionBehavior(QAbstractItemView::SelectRows);
    vertical3->addWidget(m_treeViewLinkList);

    auto* methods = new QWidget;
    methods->setObjectName(QStringLiteral("Seite_3"));
    methods->setWindowTitle(tr("Methods"));
    auto* horizontal2 = new QHBoxLayout(methods);
    horizontal2->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_btnCSVImport = button(methods, "pushButton_CSVImport", tr("CSV Import"));
    m_btnCSVExport = button(methods, "pushButton_CSVExport", tr("CSV Export"));
    m_btnAddLinkFolder = button(methods, "pushButton_addLinkFolder", tr("Add Child Folder"));
    m_btnRemove = button(methods, "pushButton_remove", tr("Remove this folder"));
    m_btnApply = button(methods, "pushButton_apply", tr("Apply"));
    m_btnCancel = button(methods, "pushButton_cancel", tr("Cancel"));
    // The CSV methods take arguments nobody has defined: their buttons do nothing, so they are off.
    m_btnCSVImport->setEnabled(false);
    m_btnCSVExport->setEnabled(false);
    horizontal2->addWidget(m_btnCSVImport);
    horizontal2->addWidget(m_btnCSVExport);
    horizontal2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontal2->addWidget(m_btnAddLinkFolder);
    horizontal2->addWidget(m_btnRemove);
    horizontal2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    horizontal2->addWidget(m_btnApply);
    horizontal2->addWidget(m_btnCancel);
    // Nothing has been changed yet. From here on updateButtons decides the state of both buttons.
    m_btnApply->setEnabled(false);
    m_btnCancel->setEnabled(false);

    m_toolBox->addPage(page);
    m_toolBox->addPage(browsing);
    m_toolBox->addPage(linkList);
    m_toolBox->addPage(methods);
    m_toolBox->setCurrentIndex(0);
    verticalLayout->addWidget(m_toolBox);

    const QIcon rebrowse(QStringLiteral(":/qzendevicesplugin/images/rebrowse.png"));
    // Makes an action that belongs to the editor, shows in the view's context menu and runs the
    // given slot. It is returned so that setApplying can switch the link actions off while changes
    // are sent.
    const auto action = [this](const QIcon& icon, const QString& text, QWidget* view, void (QzenLinksWidget::*slot)()) {
        auto* a = new QAction(icon, text, this);
        view->addAction(a);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    m_actionRebrowse1 = action(rebrowse, tr("Rebrowse"), m_treeView1, &QzenLinksWidget::sltRebrowseAddressSpace1);
    m_actionRebrowse2 = action(rebrowse, tr("Rebrowse"), m_treeView2, &QzenLinksWidget::sltRebrowseAddressSpace2);
    m_actionSetActive = action(QIcon(), tr("Set Active"), m_treeViewLinkList, &QzenLinksWidget::sltSetActive);
    m_actionSetInactive = action(QIcon(), tr("Set Inactive"), m_treeViewLinkList, &QzenLinksWidget::sltSetInactive);
    m_actionSetSamplingInterval
        = action(QIcon(), tr("Set SamplingInterval"), m_treeViewLinkList, &QzenLinksWidget::sltSetSamplingInterval);
    m_actionSetDeadband = action(QIcon(), tr("Set Deadband"), m_treeViewLinkList, &QzenLinksWidget::sltSetDeadband);
    m_actionDeleteLinks = action(QIcon(), tr("Delete Link(s)"), m_treeViewLinkList, &QzenLinksWidget::sltDeleteLinks);
    // Lets eventFilter see the Delete key before the tree view handles it.
    m_treeViewLinkList->installEventFilter(this);

    connect(m_btnApply, &QPushButton::clicked, this, &QzenLinksWidget::sltApply);
    connect(m_btnCancel, &QPushButton::clicked, this, &QzenLinksWidget::sltCancel);
    connect(m_btnCSVImport, &QPushButton::clicked, this, &QzenLinksWidget::sltCSVImport);
    connect(m_btnCSVExport, &QPushButton::clicked, this, &QzenLinksWidget::sltCSVExport);
    connect(m_btnAddLinkFolder, &QPushButton::clicked, this, &QzenLinksWidget::sltAddLinkFolder);
    connect(m_btnRemove, &QPushButton::clicked, this, &QzenLinksWidget::sltRemove);
    // The three edit signals are connected last, after limits and start values are set, so that
    // only later changes reach sltSettingsChanged.
    connect(m_spinBoxDefaultSamplingInterval, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
        &QzenLinksWidget::sltSettingsChanged);
    connect(m_spinBoxDefaultDeadband, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
        &QzenLinksWidget::sltSettingsChanged);
    connect(m_checkBoxAddLinksActive, &QCheckBox::stateChanged, this, &QzenLinksWidget::sltSettingsChanged);
}

QzenLinksWidget::~QzenLinksWidget()
{
    // Called here and not left to a base class destructor: by then the members of this class,
    // which posted jobs reach through this, would already be destroyed.
    stopWork();
}

double QzenLinksWidget::defaultSamplingInterval() const
{
    // Asks m_keptSettings, which showGroupSettings loads with the value read, and not the spin box
    // directly, whose default of two decimals rounds what it holds.
    return m_keptSettings.value(m_spinBoxDefaultSamplingInterval);
}

double QzenLinksWidget::defaultDeadband() const
{
    return m_keptSettings.value(m_spinBoxDefaultDeadband);
}

bool QzenLinksWidget::defaultActive() const
{
    // Gives what the box shows now, whether it has been applied or not. Both sltApply and the
    // defaults of new links rest on it.
    return m_checkBoxAddLinksActive->isChecked();
}

QVector<quint32> QzenLinksWidget::linkClientHandles() const
{
    // The worker fills and clears this table, so the handles are copied under the mutex. The item
    // of the master status is not among them.
    QMutexLocker lock(&m_items->mutex);
    return m_items->linkItemIds.keys().toVector();
}

void QzenLinksWidget::setNode(const UaNodeId& nodeId, int, const QStringList& namespaceUris, quint32 projectServerId)
{
    m_folderNodeId = nodeId;
    m_namespaceUris = namespaceUris;
    // Compared before m_serverId is overwritten. Only a change of server rebuilds the address
    // space trees; another folder on the same server keeps them, along with what the user has
    // opened there.
    const bool rebuild = projectServerId != m_serverId;
    m_serverId = projectServerId;
    readFolder(rebuild);
}

// Reads the same folder once more. If it is already shown, it stays visible with its edits until
// the new content has arrived.
void QzenLinksWidget::refresh()
{
    readFolder(false);
}

void QzenLinksWidget::setActive(bool active, bool forget)
{
    // Remembered here as well because linksReloaded asks it whether the links just loaded should
    // get monitored items.
    m_active = active;
    QzenDevicesWidgetSubscription::setActive(active, forget);
}

// Takes the links model, and on request the address space model, out of the editor. Local link
// edits are lost with the model, which is why the change flags are cleared too. showFolder sets up
// new models without deleting old ones, so this has to run before it.
void QzenLinksWidget::releaseModels(bool rebuildAddressSpace)
{
    // An Apply still running is for the folder shown before; its answer is not shown.
    setApplying(false);
    if (m_linksModel) {
        // The connections are cut and the view is emptied before the delete, so that nothing the
        // deletion sets off reaches the editor or a view that still shows the model.
        disconnect(m_linksModel, nullptr, this, nullptr);
        if (m_addressSpaceModel)
            disconnect(m_addressSpaceModel, nullptr, m_linksModel, nullptr);
        disconnect(m_treeViewLinkList, nullptr, m_linksModel, nullptr);
        m_treeViewLinkList->setModel(nullptr);
        delete m_linksModel;
        m_linksModel = nullptr;
    }
    if (rebuildAddressSpace && m_addressSpaceModel) {
        // Both trees show this one model, so both must let go of it before it is deleted.
        m_treeView1->setModel(nullptr);
        m_treeView2->setModel(nullptr);
        delete m_addressSpaceModel;
        m_addressSpaceModel = nullptr;
    }
    m_changeFlags = 0;
    updateButtons();
}

// Goes one of two ways. For another folder or server, or while an Apply runs, the editor is
// emptied at once and filled when the answer comes. For the folder already shown, nothing is
// touched until the read has succeeded, so a failed one costs the user nothing.
void QzenLinksWidget::readFolder(bool rebuildAddressSpace)
{
    QzenApplicationInterface* app = m_application;
    UaClientSdk::UaSession* session = app ? app->session(m_serverId) : nullptr;
    // The folder shown stays until it is read again: a failed read keeps it, edits too.
    const bool again = session && !rebuildAddressSpace && !m_applying && m_shown && m_shownServer == m_serverId
        && m_shownFolder == m_folderNodeId;
    // Each read takes a new number and makes older answers void. If one read starts with number 5
    // and a second with 6 before the first is answered, the answer carrying 5 finds 6 and returns
    // without showing anything.
    const quint64 generation = ++m_items->generation;
    if (!again) {
        m_shown = false;
        releaseModels(rebuildAddressSpace);
        // The nodes found are the previous folder's until this one is read: nothing calls them.
        m_parameterNodeIds.clear();
        m_methodNodeIds.clear();
        m_editModeMethodNodeIds.clear();
        QMutexLocker lock(&m_items->mutex);
        m_items->monitoredLinks.clear();
        m_items->monitoredLinksKnown = false;
        m_items->masterStatusNode = UaNodeId();
        // The mutex guards the item tables only, so it is released before the widget is touched.
        lock.unlock();
        // The number shown was the previous folder's.
        m_lineEditMasterStatus->setText(tr("Good"));
    }
    if (!session) {
        // Without a session the editor stays empty.
        devicesLog(m_serverId).error(tr("Session invalid."));
        emit folderRead(false);
        return;
    }
    const quint32 serverId = m_serverId;
    const UaNodeId folder = m_folderNodeId;
    const QStringList namespaces = m_namespaceUris;
    // The first function runs on the worker and uses only what it captured by value. The function
    // it returns touches widgets and models and therefore belongs to the GUI thread.
    worker()->post(this, serverId,
        [this, items = m_items, app, serverId, folder, namespaces, generation, rebuildAddressSpace, again](
            UaClientSdk::UaSession& workerSession, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
            UaClientSdk::UaSession* session = &workerSession;
            FolderContent content;
            GroupSettings settings;
            content = readFolderNodes(app, session, serverId, folder, namespaces);
            // The settings can be read only with the nodes just found; without them the default
            // content goes back and counts as a failure.
            if (content.ok) {
                settings = readSettings(app, session, serverId, folder, content.parameterNodeIds);
                // The monitored items created next on this worker need the MasterStatus node now.
                QMutexLocker lock(&items->mutex);
                if (generation == items->generation)
                    items->masterStatusNode = content.parameterNodeIds[3];
            }
            return [this, content, settings, generation, rebuildAddressSpace, again] {
                if (generation != m_items->generation)
                    return;
                // The folder shown could not be read again. Its models, nodes and edits are still
                // in place, because nothing was released for this kind of read.
                if (again && !content.ok) {
                    devicesLog(m_serverId)
                        .warning(tr("The link folder %1 could not be read again; the editor keeps what it showed.")
                                     .arg(QString::fromUtf8(m_folderNodeId.fullText().utf8Text())));
                    emit folderRead(false);
                    return;
                }
                // Only now, with the new content at hand, are the old links and the edits in them
                // given up. The address space trees stay as they are.
                if (again)
                    releaseModels(false);
                showFolder(content, settings, rebuildAddressSpace);
            };
        });
}

// Fills the emptied editor from a finished read. The models must have been released before, as a
// new links model simply takes the member over. A failed read leaves the editor empty and only
// reports it.
void QzenLinksWidget::showFolder(const FolderContent& content, const GroupSettings& settings, bool rebuildAddressSpace)
{
    if (!content.ok) {
        emit folderRead(false);
        return;
    }
    m_shown = true;
    m_shownServer = m_serverId;
    m_shownFolder = m_folderNodeId;
    // These vectors are empty while no folder is shown. The slots test their size to learn whether
    // there is anything to call.
    m_parameterNodeIds = QVector<UaNodeId>(std::begin(content.parameterNodeIds), std::end(content.parameterNodeIds));
    m_methodNodeIds = QVector<UaNodeId>(std::begin(content.methodNodeIds), std::end(content.methodNodeIds));
    m_editModeMethodNodeIds
        = QVector<UaNodeId>(std::begin(content.editModeMethodNodeIds), std::end(content.editModeMethodNodeIds));
    showGroupSettings(settings);

    // The model begins to load the links by itself. Position 0 of the methods is AddDaLink, which
    // the model needs for links that do not exist on the gateway yet.
    m_linksModel = new QzenLinksModel(m_serverId, m_folderNodeId, m_methodNodeIds.at(0), m_namespaceUris, this, this);
    m_treeViewLinkList->setModel(m_linksModel);
    for (int column : {2, 3, 5})
        m_treeViewLinkList->resizeColumnToContents(column);
    connect(m_linksModel, &QzenLinksModel::reloaded, this, &QzenLinksWidget::linksReloaded);

    // The address space belongs to the server and not to the folder, so an existing model is used
    // again unless a rebuild was asked for.
    if (rebuildAddressSpace || !m_addressSpaceModel) {
        const auto index = [this](const char* uri) {
            const int i = m_namespaceUris.indexOf(QLatin1String(uri));
            return i < 0 ? quint32(65535) : quint32(i);
        };
        m_addressSpaceModel = new QzenDeviceAddressSpaceModel(
            m_serverId, {0, index(kDiUri), index(QzenLinksModel::linkNamespaceUri)}, 0, this, m_application, worker());
        for (QTreeView* view : {m_treeView1, m_treeView2}) {
            view->setModel(m_addressSpaceModel);
            // Objects opens once, when its children first arrive; later the user decides.
            auto opened = std::make_shared<bool>(false);
            // The lambda below keeps the model it is connected to; the member may point to another
            // one, or to none, later on.
            QzenDeviceAddressSpaceModel* model = m_addressSpaceModel;
            // Each view has a flag of its own. It sits behind a shared pointer so that the lambda,
            // which is called many times and holds its captures as constants, can still change it.
            // Browses that end before the first row has children do not use the flag up.
            connect(model, &QzenDeviceAddressSpaceModel::browseFinished, view, [view, model, opened] {
                if (!*opened && model->rowCount(model->index(0, 0)) > 0) {
                    *opened = true;
                    // The flag is already set at this point, so if expanding leads to another
                    // finished browse, the row is not expanded a second time.
                    view->expand(model->index(0, 0));
                }
                for (int column = 0; column < 3; ++column)
                    view->resizeColumnToContents(column);
            });
        }
    }
    // Connected for every folder shown, since the links model is new each time while the address
    // space model may have served the folder before. releaseModels cuts the connection to the old
    // links model.
    connect(m_addressSpaceModel, &QzenDeviceAddressSpaceModel::sigLinkCreated, m_linksModel,
        &QzenLinksModel::sltCreateLink);
    connect(m_treeViewLinkList, &QTreeView::clicked, m_linksModel, &QzenLinksModel::sltClicked);
    connect(m_linksModel, &QzenLinksModel::sigModelChanged, this, &QzenLinksWidget::sltLinkModelChanged);
    m_changeFlags = 0;
    updateButtons();
    emit folderRead(true);
}

void QzenLinksWidget::showGroupSettings(const GroupSettings& settings)
{
    // Showing the server's values is no change of the user's.
    const QSignalBlocker b1(m_checkBoxAddLinksActive);
    const QSignalBlocker b2(m_spinBoxDefaultDeadband);
    const QSignalBlocker b3(m_spinBoxDefaultSamplingInterval);
    // A value that could not be read leaves its field as it is instead of showing a default as if
    // it came from the server.
    if (settings.haveName)
        m_lineEditGroupName->setText(settings.name);
    if (settings.haveActive)
        m_checkBoxAddLinksActive->setChecked(settings.addLinksActive);
    if (settings.haveDeadband)
        m_keptSettings.load(m_spinBoxDefaultDeadband, settings.deadband);
    if (settings.haveSampling)
        m_keptSettings.load(m_spinBoxDefaultSamplingInterval, settings.samplingInterval);
    emit settingsShown();
}

// Puts the server's values back into the form after a Cancel. The size check covers the three
// nodes picked below, which are missing while no folder is shown.
void QzenLinksWidget::readGroupSettings()
{
    QzenApplicationInterface* app = m_application;
    if (!app || !app->session(m_serverId) || m_parameterNodeIds.size() < 3)
        return;
    const quint32 serverId = m_serverId;
    const UaNodeId folder = m_folderNodeId;
    const UaNodeId parameters[3] = {m_parameterNodeIds.at(0), m_parameterNodeIds.at(1), m_parameterNodeIds.at(2)};
    const quint64 generation = m_items->generation;
    // Counts edits and not just changes of folder. If this is 7 when the read is posted and the
    // user then turns a spin box, the counter is 8 when the answer arrives, and the answer is
    // dropped instead of overwriting the new input.
    const quint64 edits = m_settingsEdits;
    worker()->post(this, serverId,
        [this, app, serverId, folder, parameters, generation, edits](
            UaClientSdk::UaSession& workerSession, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
            UaClientSdk::UaSession* session = &workerSession;
            const GroupSettings settings = readSettings(app, session, serverId, folder, parameters);
            return [this, settings, generation, edits] {
                // The user edited the settings since: the form shows what Apply would send.
                if (generation == m_items->generation && edits == m_settingsEdits)
                    showGroupSettings(settings);
            };
        });
}

// Both buttons follow the same rule: there is a change, and no Apply is running. Code that alters
// m_changeFlags or m_applying has to call this afterwards.
void QzenLinksWidget::updateButtons()
{
    m_btnApply->setEnabled(m_changeFlags != 0 && !m_applying);
    m_btnCancel->setEnabled(m_changeFlags != 0 && !m_applying);
}

// Locks or frees all that can be edited. An Apply sends copies taken at its start and then loads
// settings and links again, so an edit made in between would be neither sent nor kept.
void QzenLinksWidget::setApplying(bool applying)
{
    m_applying = applying;
    if (m_linksModel)
        m_linksModel->setLocked(applying);
    for (QWidget* field : {static_cast<QWidget*>(m_checkBoxAddLinksActive),
             static_cast<QWidget*>(m_spinBoxDefaultDeadband), static_cast<QWidget*>(m_spinBoxDefaultSamplingInterval)})
        field->setEnabled(!applying);
    for (QAction* action : {m_actionSetActive, m_actionSetInactive, m_actionSetSamplingInterval, m_actionSetDeadband,
             m_actionDeleteLinks})
        action->setEnabled(!applying);
    updateButtons();
}

// Runs when the model has finished loading. It tells the item tables which nodes to watch and, if
// the editor is active, replaces the monitored items on the worker.
void QzenLinksWidget::linksReloaded()
{
    QVector<MonitoredLink> links;
    for (int row = 0; row < m_linksModel->linkCount(); ++row) {
        const LinkEntry* link = m_linksModel->linkAt(row);
        // A new link exists only in the model, so it has no nodes on the gateway that could be
        // monitored.
        if (link->flags & LinkEntry::New)
            continue;
        // The order of the three nodes is a contract: the position 0, 1 or 2 is stored with each
        // item and is what applyDataChange switches on to choose the cell.
        links.append({link->linkNode, {link->linkStatusNode, link->writeStatusNode, link->sourceValueNode}});
    }
    {
        QMutexLocker lock(&m_items->mutex);
        m_items->monitoredLinks = links;
        // Set even when the folder has no links. An empty list that is known lets create watch the
        // master status, while an unknown one makes it wait.
        m_items->monitoredLinksKnown = true;
    }
    // The reloaded links get their live values.
    if (m_active) {
        worker()->post(this, m_serverId,
            [items = m_items, subscription = liveSubscription(), serverId = m_serverId](
                UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
                // Old items go first, as create only adds: without the removal the links would be
                // watched twice.
                items->remove(session, subscription->current(), settings, serverId);
                items->create(subscription->current(), settings, serverId);
                return {};
            });
    }
}

// Sends the pending changes in one edit mode session. Everything needed is copied from the widgets
// and the model here, because the worker must not touch them. Settings are sent before links, a
// failed step skips those after it, and only a successful EndEditMode counts as success.
void QzenLinksWidget::sltApply()
{
    QzenApplicationInterface* app = m_application;
    if (!app || !app->session(m_serverId) || m_editModeMethodNodeIds.size() != 3 || m_changeFlags == 0
        || m_applying)
        return;
    const quint8 flags = m_changeFlags;
    // Without link changes the list stays empty, and the job below tests the same flag before it
    // sends anything.
    const QVector<QzenLinksModel::ApplyRequest> requests = (flags & LinksChanged) && m_linksModel
        ? m_linksModel->pendingRequests()
        : QVector<QzenLinksModel::ApplyRequest>();
    const double sampling = defaultSamplingInterval();
    const double deadband = defaultDeadband();
    const bool active = defaultActive();
    const quint32 serverId = m_serverId;
    const UaNodeId folder = m_folderNodeId;
    const UaNodeId editMode = m_parameterNodeIds.value(4);
    const UaNodeId modify = m_methodNodeIds.value(4);
    const QVector<UaNodeId> editMethods = m_editModeMethodNodeIds;
    // Three edit mode nodes, checked above, mean that showFolder has filled the other vectors as
    // well, so these positions exist.
    const UaNodeId parameters[3] = {m_parameterNodeIds.at(0), m_parameterNodeIds.at(1), m_parameterNodeIds.at(2)};
    const quint64 generation = m_items->generation;
    setApplying(true);
    worker()->post(this, serverId,
        [this, items = m_items, subscription = liveSubscription(), app, flags, requests, sampling, deadband, active,
            serverId, folder, editMode, modify, editMethods, parameters, generation](
            UaClientSdk::UaSession& workerSession, UaClientSdk::ServiceSettings& serviceSettings) -> QzenWorker::Apply {
            // The items are taken away before the edit mode starts. Each way out has to bring them
            // back: after success or a missing answer through the reloaded links, after a failure
            // through the create call below.
            items->remove(workerSession, subscription->current(), serviceSettings, serverId);
            UaClientSdk::UaSession* session = &workerSession;
            GroupSettings settings;
            const bool entered = enterEditMode(app, session, serverId, folder, editMode, editMethods);
            bool ok = entered;
            if (ok && (flags & SettingsChanged)) {
                // Modify takes its arguments by position: sampling interval, deadband, active.
                // This is not the order of the parameter nodes.
                UaVariantArray inputs;
                inputs.allocate(3);
                UaVariant(OpcUa_Double(sampling)).copyOut(&inputs[0]);
                UaVariant(OpcUa_Double(deadband)).copyOut(&inputs[1]);
                UaVariant(active).copyOut(&inputs[2]);
                ok = callMethod(app, session, serverId, folder, modify, inputs, tr("calling Modify"), true);
            }
            if (ok && (flags & LinksChanged))
                ok = QzenLinksModel::applyChanges(app, session, serverId, requests);
            // An edit mode that was not entered must not be left either, since it may be another
            // client's. Refused then stands for the failure.
            const CallOutcome outcome = entered
                ? leaveEditMode(app, session, serverId, folder, editMode, editMethods, ok)
                : CallOutcome::Refused;
            // From here on ok means that the gateway took the changes, no longer just that the
            // calls went through.
            ok = outcome == CallOutcome::Done;
            // Without an answer the changes may be on the gateway or not: the folder is read again.
            const bool unknown = outcome == CallOutcome::Unanswered;
            if (ok || unknown) {
                settings = readSettings(app, session, serverId, folder, parameters);
                // The items come back with the reloaded links.
                QMutexLocker lock(&items->mutex);
                // Until the reloaded links arrive, any create call returns without doing anything,
                // so no items are made for links that may be gone or changed.
                items->monitoredLinksKnown = false;
            }
            // Nothing was taken, so the links listed before are still right and get their items
            // back at once.
            if (!ok && !unknown)
                items->create(subscription->current(), serviceSettings, serverId);
            return [this, ok, unknown, settings, generation] {
                // Another folder was opened, or this one read again, since the Apply began.
                // releaseModels has already unlocked the editor in that case, and the result no
                // longer concerns what is shown.
                if (generation != m_items->generation)
                    return;
                setApplying(false);
                if (ok || unknown) {
                    showGroupSettings(settings);
                    if (m_linksModel)
                        m_linksModel->reload();
                    // Cleared only when the folder is loaded again. After a refusal the flags and
                    // the edits stay, so the user can correct them and apply once more.
                    m_changeFlags = 0;
                }
                if (unknown) {
                    Qzen::information(this, tr("Apply Changes Failed"),
                        tr("The gateway did not answer whether it took the changes.\nThe link folder is read "
                           "again; see the log window for more information."));
                } else if (!ok) {
                    Qzen::information(this, tr("Apply Changes Failed"),
                        tr("Applying the changes failed.\nSee the log window for more information."));
                }
                updateButtons();
                emit applyFinished(ok);
            };
        });
}

void QzenLinksWidget::sltCancel()
{
    if (m_applying)
        return;
    // The settings have no local copy to return to, so they are read from the server; the links
    // model drops its changes by loading the folder again.
    if (m_changeFlags & SettingsChanged)
        readGroupSettings();
    if ((m_changeFlags & LinksChanged) && m_linksModel)
        m_linksModel->reload();
    // Cleared before the answers are in. An edit made meanwhile sets its flag again, and the edit
    // counter in readGroupSettings keeps the late answer from replacing it.
    m_changeFlags = 0;
    updateButtons();
}

void QzenLinksWidget::sltCSVImport()
{
}

void QzenLinksWidget::sltCSVExport()
{
}

void QzenLinksWidget::sltAddLinkFolder()
{
    if (m_editModeMethodNodeIds.size() != 3)
        return;
    bool ok = false;
    const QString name = QzenQuestions::instance()->text(this, tr("Add Child Folder"),
        tr("Enter the name of the new child folder to create:"), QLineEdit::Normal, QString(), &ok);
    // The folder or the session can change while the dialog is open, so the conditions are checked
    // again. The nodes are copied only after this, so they belong to the folder shown now.
    if (!ok || m_editModeMethodNodeIds.size() != 3 || !m_application || !m_application->session(m_serverId))
        return;
    UaVariantArray inputs;
    inputs.allocate(1);
    UaVariant(UaString(name.toUtf8().constData())).copyOut(&inputs[0]);
    const UaNodeId method = m_methodNodeIds.value(1);
    QzenApplicationInterface* app = m_application;
    const quint32 serverId = m_serverId;
    const UaNodeId folder = m_folderNodeId;
    const UaNodeId editMode = m_parameterNodeIds.value(4);
    const QVector<UaNodeId> editMethods = m_editModeMethodNodeIds;
    worker()->post(this, serverId,
        [this, app, serverId, folder, editMode, editMethods, method, inputs](
            UaClientSdk::UaSession& workerSession, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
            UaClientSdk::UaSession* session = &workerSession;
            bool ok = false;
            if (enterEditMode(app, session, serverId, folder, editMode, editMethods)) {
                // The argument results are not looked at for this call; its own status decides.
                ok = callMethod(app, session, serverId, folder, method, inputs, tr("calling AddLinkFolder"), false);
                // A failed call also passes through here: with ok false the edit mode is aborted,
                // Refused comes back, and ok stays false.
                ok = leaveEditMode(app, session, serverId, folder, editMode, editMethods, ok) == CallOutcome::Done;
            }
            // The editor does not read anything again by itself; whoever listens to
            // folderMethodFinished learns the result and can react.
            return [this, ok] {
                emit folderMethodFinished(ok);
            };
        });
}

void QzenLinksWidget::sltRemove()
{
    if (m_editModeMethodNodeIds.size() != 3)
        return;
    // No is the default button, so pressing Enter does not remove the folder.
    if (Qzen::question(this, tr("Remove Link Folder"), tr("Are you sure you want to remove this link folder?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    // Checked once more for the same reason as in sltAddLinkFolder: the question may have been
    // open while the editor moved on.
    if (m_editModeMethodNodeIds.size() != 3 || !m_application || !m_application->session(m_serverId))
        return;
    const UaNodeId method = m_methodNodeIds.value(5);
    QzenApplicationInterface* app = m_application;
    const quint32 serverId = m_serverId;
    const UaNodeId folder = m_folderNodeId;
    const UaNodeId editMode = m_parameterNodeIds.value(4);
    const QVector<UaNodeId> editMethods = m_editModeMethodNodeIds;
    worker()->post(this, serverId,
        [this, app, serverId, folder, editMode, editMethods, method](
            UaClientSdk::UaSession& workerSession, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
            UaClientSdk::UaSession* session = &workerSession;
            bool ok = false;
            if (enterEditMode(app, session, serverId, folder, editMode, editMethods)) {
                // Remove acts on the folder it is called on and takes no arguments. The result
                // counts only once EndEditMode has succeeded too.
                ok = callMethod(app, session, serverId, folder, method, UaVariantArray(), tr("calling Remove"), false);
                ok = leaveEditMode(app, session, serverId, folder, editMode, editMethods, ok) == CallOutcome::Done;
            }
            return [this, ok] {
                emit folderMethodFinished(ok);
            };
        });
}

void QzenLinksWidget::sltSettingsChanged()
{
    // The flag says that there is something to apply; the counter says whether an edit happened
    // since a certain moment, which a flag that is already set cannot show.
    ++m_settingsEdits;
    m_changeFlags |= SettingsChanged;
    updateButtons();
}

void QzenLinksWidget::sltLinkModelChanged()
{
    m_changeFlags |= LinksChanged;
    updateButtons();
}

// Each tree has a slot of its own because the model is shared but the current row is not.
void QzenLinksWidget::sltRebrowseAddressSpace1()
{
    if (m_addressSpaceModel)
        m_addressSpaceModel->rebrowse(m_treeView1->currentIndex());
}

void QzenLinksWidget::sltRebrowseAddressSpace2()
{
    if (m_addressSpaceModel)
        m_addressSpaceModel->rebrowse(m_treeView2->currentIndex());
}

// Gives the column 0 index of each selected row. Property rows and the last row can be among them,
// so callers must not take every index for a link. Before a model is set the view has no selection
// model, hence the check.
QModelIndexList QzenLinksWidget::selectedLinkRows() const
{
    if (!m_linksModel || !m_treeViewLinkList->selectionModel())
        return {};
    return m_treeViewLinkList->selectionModel()->selectedRows(0);
}

void QzenLinksWidget::sltSetActive()
{
    if (!m_linksModel)
        return;
    // The value 2 is Qt::Checked and goes to column 0 of the row. The change stays in the model
    // until Apply.
    for (const QModelIndex& index : selectedLinkRows())
        m_linksModel->setData(index, 2, Qt::CheckStateRole);
}

void QzenLinksWidget::sltSetInactive()
{
    if (!m_linksModel)
        return;
    // The value 0 is Qt::Unchecked, the counterpart of the 2 in sltSetActive.
    for (const QModelIndex& index : selectedLinkRows())
        m_linksModel->setData(index, 0, Qt::CheckStateRole);
}

// Asks for one number and writes it to the same property row of each selected link. Cancelling the
// dialog changes nothing.
void QzenLinksWidget::setPropertyOfSelected(int propertyRow, const QString& title, const QString& label, double minimum)
{
    if (!m_linksModel)
        return;
    QInputDialog dialog(this);
    dialog.setInputMode(QInputDialog::DoubleInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setDoubleDecimals(2);
    dialog.setDoubleRange(minimum, 2147483647);
    dialog.setDoubleValue(0);
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return;
    const double value = dialog.doubleValue();
    // The selection is read after the dialog has closed. Had the links model gone meanwhile,
    // selectedLinkRows gives an empty list and the loop does not touch the null pointer.
    for (const QModelIndex& index : selectedLinkRows()) {
        // A link is told by its seven property rows; selected property rows and the row for
        // dropped nodes are passed over. The value of a property is in column 1.
        if (m_linksModel->rowCount(index) == 7)
            m_linksModel->setData(m_linksModel->index(propertyRow, 1, index), value, Qt::EditRole);
    }
}

void QzenLinksWidget::sltSetSamplingInterval()
{
    // Property row 1 is the sampling interval, and the dialog accepts values down to -1. The
    // deadband in the next slot is row 3 and starts at 0.
    setPropertyOfSelected(
        1, tr("Set SamplingInterval"), tr("Enter the SamplingInterval to apply to all selected links:"), -1);
}

void QzenLinksWidget::sltSetDeadband()
{
    setPropertyOfSelected(3, tr("Set Deadband"), tr("Enter the Deadband to apply to all selected links:"), 0);
}

void QzenLinksWidget::sltDeleteLinks()
{
    // The whole selection is handed over in one call, because plain model indexes do not stay
    // valid once rows are removed one after the other.
    if (m_linksModel)
        m_linksModel->sltDeleteLinks(selectedLinkRows());
}

bool QzenLinksWidget::eventFilter(QObject* watched, QEvent* event)
{
    // Only the Delete key in the link list is taken, and true keeps the view from handling it as
    // well. The key does not pass through the action that setApplying disables, so during an Apply
    // it is the locked model that refuses.
    if (watched == m_treeViewLinkList && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        sltDeleteLinks();
        return true;
    }
    return false;
}

void QzenLinksWidget::serverModelChanged(const UaNodeId& nodeId, uchar verb)
{
    if (m_addressSpaceModel)
        m_addressSpaceModel->serverModelChanged(nodeId, verb);
}

// Creates the monitored items for the links last listed: three per link and one for the master
// status if its node is known. Lists are copied under the mutex and the service call is made
// without it, so the GUI thread is not held up by the network. Call remove first if items may
// exist.
void QzenLinksWidget::LinkItems::create(
    UaClientSdk::UaSubscription* subscription, UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    if (!subscription || !application)
        return;
    QVector<MonitoredLink> links;
    UaNodeId master;
    {
        QMutexLocker lock(&mutex);
        if (!monitoredLinksKnown)
            return; // the links arrive later and bring the items with them
        links = monitoredLinks;
        master = masterStatusNode;
    }
    // With two links and a master status this is 2 * 3 + 1 = 7. Positions 0 to 5 belong to the
    // links and 6 to the master status; position 4, for example, is node 1 of link 1.
    const int count = links.size() * 3 + (master.isNullId() ? 0 : 1);
    if (count == 0)
        return;
    const double sampling = devicesSetting(application, QzenDevicesSetting::SamplingInterval);
    UaMonitoredItemCreateRequests items;
    items.allocate(OpcUa_UInt32(count));
    QVector<quint32> handles;
    {
        QMutexLocker lock(&mutex);
        for (int i = 0; i < count; ++i) {
            const UaNodeId& node = i < links.size() * 3 ? links.at(i / 3).nodes[i % 3] : master;
            OpcUa_MonitoredItemCreateRequest& item = items[OpcUa_UInt32(i)];
            node.copyOut(&item.ItemToMonitor.NodeId);
            item.ItemToMonitor.AttributeId = QzenAttribute::Value;
            item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
            // The numbers run on from call to call, so a late value for an item already removed
            // does not match one created after it.
            item.RequestedParameters.ClientHandle = nextClientHandle++;
            item.RequestedParameters.SamplingInterval = sampling;
            // A queue of one that discards the oldest keeps just the latest value, which is all
            // the editor shows.
            item.RequestedParameters.QueueSize = 1;
            item.RequestedParameters.DiscardOldest = OpcUa_True;
            handles.append(item.RequestedParameters.ClientHandle);
        }
    }
    UaMonitoredItemCreateResults results;
    const UaStatus status
        = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Server, items, results);
    // Requests, handles and results are matched by position alone, so a different count makes the
    // answer unusable and nothing is recorded.
    if (OpcUa_IsNotGood(status.statusCode()) || results.length() != items.length()) {
        logDevicesServiceError(QStringLiteral("CreateMonitoredItems"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : quint32(OpcUa_BadUnexpectedError),
            projectServerId, UaNodeId());
        return;
    }
    QMutexLocker lock(&mutex);
    for (int i = 0; i < count; ++i) {
        const OpcUa_MonitoredItemCreateResult& result = results[OpcUa_UInt32(i)];
        const bool isLink = i < links.size() * 3;
        // A single refused item is logged and gets no entry, while the rest stay in use. Uncertain
        // codes are accepted here.
        if (OpcUa_IsBad(result.StatusCode)) {
            logDevicesServiceError(QStringLiteral("CreateMonitoredItems"), result.StatusCode, projectServerId,
                isLink ? links.at(i / 3).nodes[i % 3] : master);
            continue;
        }
        if (isLink) {
            // Two tables share the handle as key: one gives the server's item id for deleting, the
            // other the link node and value position for showing a change.
            linkItemIds.insert(handles.at(i), result.MonitoredItemId);
            linkItemTargets.insert(handles.at(i), qMakePair(links.at(i / 3).linkNode, i % 3));
        } else {
            masterStatusClientHandle = handles.at(i);
            masterStatusMonitoredItemId = result.MonitoredItemId;
            masterStatusCreated = true;
        }
    }
}

// Forgets all items and then deletes them on the server. The tables are emptied first and in one
// locked step, so values still on their way find no target from that moment on.
void QzenLinksWidget::LinkItems::remove(UaClientSdk::UaSession& session, UaClientSdk::UaSubscription* subscription,
    UaClientSdk::ServiceSettings& settings, quint32 projectServerId)
{
    QVector<quint32> ids;
    {
        QMutexLocker lock(&mutex);
        ids = linkItemIds.values().toVector();
        // Only an item that exists is deleted.
        if (masterStatusCreated)
            ids.append(masterStatusMonitoredItemId);
        linkItemIds.clear();
        linkItemTargets.clear();
        masterStatusCreated = false;
    }
    // Without a subscription or connection there is nothing to call, but the tables are already
    // cleared and a later create starts afresh.
    if (!subscription || !session.isServerConnected() || ids.isEmpty())
        return;
    UaUInt32Array itemIds;
    itemIds.allocate(OpcUa_UInt32(ids.size()));
    for (int i = 0; i < ids.size(); ++i)
        itemIds[OpcUa_UInt32(i)] = ids.at(i);
    UaStatusCodeArray results;
    const UaStatus status = subscription->deleteMonitoredItems(settings, itemIds, results);
    if (OpcUa_IsNotGood(status.statusCode())) {
        logDevicesServiceError(
            QStringLiteral("DeleteMonitoredItems"), status.statusCode(), projectServerId, UaNodeId());
        return;
    }
    // A failed deletion is only logged; the item has already left the tables, so its values would
    // be ignored.
    for (OpcUa_UInt32 i = 0; i < results.length(); ++i) {
        if (OpcUa_IsBad(results[i]))
            logDevicesServiceError(QStringLiteral("DeleteMonitoredItems"), results[i], projectServerId, UaNodeId());
    }
}

void QzenLinksWidget::dataChange(
    OpcUa_UInt32 clientSubscriptionHandle, const UaMonitoredItemNotifications& dataNotifications, const UaDiagnosticInfos&)
{
    // SDK thread: the values go to the GUI thread, which owns the form and the models.
    const quint32 server = subscriptionServer(clientSubscriptionHandle);
    for (OpcUa_UInt32 i = 0; i < dataNotifications.length(); ++i) {
        const quint32 handle = dataNotifications[i].ClientHandle;
        // The value is captured as a copy of its own, because the queued function runs after this
        // call has returned and the notifications are no longer there.
        const UaVariant value(dataNotifications[i].Value.Value);
        const quint32 status = dataNotifications[i].Value.StatusCode;
        QMetaObject::invokeMethod(
            this,
            [this, server, handle, value, status] {
                // Another server's items may have the same handles and link nodes.
                if (server == m_serverId)
                    applyDataChange(handle, value, status);
            },
            Qt::QueuedConnection);
    }
}

void QzenLinksWidget::applyDataChange(quint32 handle, const UaVariant& value, quint32 status)
{
    QPair<UaNodeId, int> target;
    bool isMaster = false;
    bool isLink = false;
    {
        // The handle is looked up now, on the GUI thread, and not when the value arrived: an item
        // removed while the call was queued is no longer found, and its value is dropped.
        QMutexLocker lock(&m_items->mutex);
        isMaster = m_items->masterStatusCreated && handle == m_items->masterStatusClientHandle;
        auto it = m_items->linkItemTargets.constFind(handle);
        if (it != m_items->linkItemTargets.constEnd()) {
            target = it.value();
            isLink = true;
        }
    }
    if (isMaster) {
        OpcUa_UInt32 number = 0;
        // A value that is not good or not a number leaves the last good number standing.
        if (!OpcUa_IsNotGood(value.convertToUInt32(number)) && !OpcUa_IsNotGood(status)) {
            m_lineEditMasterStatus->setText(QString::number(number));
            emit masterStatusShown();
        }
        return;
    }
    if (!isLink || !m_linksModel)
        return;
    // The row is searched by link node for each value, since rows shift when links are added or
    // deleted. A link no longer in the list gives -1 and the value is ignored.
    const int row = m_linksModel->rowOfLinkNode(target.first);
    if (row < 0)
        return;
    // Two of the values go into columns of the link's own row; the write status goes into a
    // property row below it and needs this index as parent.
    const QModelIndex linkRow = m_linksModel->index(row, 0);
    switch (target.second) {
    case SourceValue:
        m_linksModel->setData(
            m_linksModel->index(row, 1), QString::fromUtf8(value.displayText().utf8Text()), Qt::EditRole);
        break;
    case WriteStatus: {
        OpcUa_StatusCode code = 0;
        // Only a real StatusCode is taken. A plain number with the same bits is ignored, and the
        // cell in property row 6 keeps what it showed.
        if (value.builtInTypeId() == OpcUaType_StatusCode && !OpcUa_IsNotGood(value.convertToStatusCode(code)))
            m_linksModel->setData(m_linksModel->index(6, 1, linkRow), uint(code), Qt::EditRole);
        break;
    }
    case LinkStatus: {
        OpcUa_UInt32 number = 0;
        if (!OpcUa_IsNotGood(value.convertToUInt32(number)))
            m_linksModel->setData(m_linksModel->index(row, 4), uint(number), Qt::EditRole);
        break;
    }
    default:
        break;
    }
}
