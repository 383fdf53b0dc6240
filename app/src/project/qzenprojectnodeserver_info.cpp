// A server of the project: information about its nodes.
#include "qzenprojectnodeserver_p.h"

using namespace QzenProjectNodeServerPrivate;

// The node keeps no type information of its own here: this query and the ones below are answered
// by m_typeCache. The core's ownModelChangeEvent asks the same cache directly from the worker.
bool QzenProjectNodeServer::isSubtypeOf(const UaNodeId& typeId, const UaNodeId& baseTypeId)
{
    return m_typeCache->isSubtypeOf(typeId, baseTypeId);
}

QString QzenProjectNodeServer::nodeDisplayName(const UaNodeId& nodeId, bool inverseName)
{
    return m_typeCache->displayName(nodeId, inverseName);
}

UaNodeId QzenProjectNodeServer::nodeTypeDefinition(const UaNodeId& nodeId)
{
    return m_typeCache->typeDefinition(nodeId);
}

// The results come back through the pointers, which go to the type cache as they are, so its
// nodeAttributes decides which of them may be null.
void QzenProjectNodeServer::nodeAttributes(const UaNodeId& nodeId, UaNodeId* dataType, OpcUa_Int32* valueRank,
    UaUInt32Array* arrayDimensions, QString* browseName, UaLocalizedText* description, OpcUa_UInt32* nodeClass,
    OpcUa_UInt32* accessLevel)
{
    m_typeCache->nodeAttributes(
        nodeId, dataType, valueRank, arrayDimensions, browseName, description, nodeClass, accessLevel);
}

void QzenProjectNodeServer::preloadNodeInfos(const QList<UaNodeId>& nodeIds)
{
    m_typeCache->preloadNodeInfos(nodeIds);
}

// With icon retrieval off the cache is not asked at all, and the answer agrees with nodeIcon,
// which then returns a null pixmap.
bool QzenProjectNodeServer::hasNodeIcon(const UaNodeId& nodeId)
{
    return m_retrieveIcons && m_typeCache->hasIcon(nodeId);
}

QPixmap QzenProjectNodeServer::nodeIcon(const UaNodeId& nodeId)
{
    return m_retrieveIcons ? m_typeCache->iconPixmap(nodeId) : QPixmap();
}

void QzenProjectNodeServer::addReferenceInfo(const _OpcUa_ReferenceDescription& reference)
{
    m_typeCache->addReferenceInfo(reference);
}

int QzenProjectNodeServer::getDefinitionKind(const UaNodeId& dataTypeId)
{
    return m_typeCache->getDefinitionKind(dataTypeId);
}

UaEnumDefinition QzenProjectNodeServer::getEnumDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getEnumDefinition(dataTypeId);
}

UaOptionSetDefinition QzenProjectNodeServer::getOptionSetDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getOptionSetDefinition(dataTypeId);
}

UaStructureDefinition QzenProjectNodeServer::getStructureDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getStructureDefinition(dataTypeId);
}

UaSimpleDefinition QzenProjectNodeServer::getSimpleDefinition(const UaNodeId& dataTypeId)
{
    return m_typeCache->getSimpleDefinition(dataTypeId);
}

int QzenProjectNodeServer::builtInType(const UaNodeId& dataTypeId)
{
    return m_typeCache->builtInType(dataTypeId);
}

// Runs a modal dialog and returns the chosen data type. A null id stands for cancelled, for
// closed, and for OK with nothing selected, so callers need only test for null.
UaNodeId QzenProjectNodeServer::selectDataType(const UaNodeId& startTypeId)
{
    QDialog dialog(m_widget);
    auto* layout = new QVBoxLayout(&dialog);
    auto* view = new QTreeView(&dialog);
    // The tree starts at startTypeId, follows hierarchical references and shows DataType nodes; it
    // shares this server's type cache.
    auto* model = new QzenAddressSpaceModel(this, startTypeId, UaNodeId(OpcUaId_HierarchicalReferences, 0),
        OpcUa_NodeClass_DataType, 63, view, m_typeCache);
    view->setModel(model);
    // Top-level items get no expand arrow this way, so the first one has to be expanded by code.
    view->setRootIsDecorated(false);
    view->setColumnHidden(0, false);
    view->setHeaderHidden(true);
    view->setDragEnabled(false);
    view->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Rows arrive after the browse: expand the first top-level item once it is there.
    auto expandFirst = [view, model] {
        if (model->rowCount() > 0)
            view->expand(model->index(0, 0));
    };
    // Covers a model that has its rows already; the connection below covers rows that come later.
    expandFirst();
    // Only an insertion at the top level that begins at row 0 expands. Children arriving under an
    // item have a valid parent and leave the view as it is.
    connect(model, &QAbstractItemModel::rowsInserted, view, [expandFirst](const QModelIndex& parent, int first) {
        if (!parent.isValid() && first == 0)
            expandFirst();
    });
    layout->addWidget(view);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(tr("OK"), &dialog);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* cancel = new QPushButton(tr("Cancel"), &dialog);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    dialog.setWindowTitle(tr("Select Data Type"));
    dialog.resize(300, 500);
    if (Qzen::exec(&dialog) != QDialog::Accepted)
        return UaNodeId();
    // The view and its selection are children of the dialog, which is still alive here, as it
    // lives on the stack until the method returns.
    const QModelIndexList selected = view->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return UaNodeId();
    const QzenAddressSpaceNode* node = model->nodeFromIndex(selected.first());
    // The id is returned by value, so the result does not depend on the model's node.
    return node ? node->nodeId : UaNodeId();
}
