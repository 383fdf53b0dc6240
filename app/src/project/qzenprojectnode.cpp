/*
 * Gives the tree's nodes their default behaviour, that of a fixed folder, and the documents
 * theirs, which can be renamed. An edit reaches a document through setData(), which checks the new
 * name; setName() then stores and announces it without any check.
 */
#include "qzenprojectnode.h"

#include <uawidgets/qzenquestions.h>

#include <QWidget>

QzenProjectNode::QzenProjectNode(const QString& name)
    : m_name(name)
{
    // Resources of a static library are linked only when named.
    static const bool resources = [] {
        Q_INIT_RESOURCE(projecttree);
        return true;
    }();
    Q_UNUSED(resources);
}

QzenProjectNode::~QzenProjectNode()
{
    // Deletes the whole subtree but does not unlink this node from its parent, so a listed node
    // must be taken out of the tree first.
    qDeleteAll(m_children);
}

void QzenProjectNode::setName(const QString& name)
{
    m_name = name;
}

QIcon QzenProjectNode::icon() const
{
    return QIcon(QStringLiteral(":/images/folder.png"));
}

int QzenProjectNode::nodeType() const
{
    return PlainNode;
}

Qt::ItemFlags QzenProjectNode::flags() const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool QzenProjectNode::setData(const QVariant&, int)
{
    return false;
}

int QzenProjectNode::row() const
{
    return m_parentNode ? m_parentNode->m_children.indexOf(const_cast<QzenProjectNode*>(this)) : 0;
}

QzenProjectNodeDocument::QzenProjectNodeDocument(const QString& name, const QString& documentType)
    : QzenProjectNode(name)
    , m_documentType(documentType)
{
}

QzenProjectNodeDocument::~QzenProjectNodeDocument()
{
    // Whoever deletes the page earlier must set the pointer to null first, or it is deleted twice.
    delete m_widget;
}

void QzenProjectNodeDocument::setName(const QString& name)
{
    QzenProjectNode::setName(name);
    // Sent after the name is stored, so receivers that call name() get the new one.
    emit documentNodeChanged(this, m_widget, name);
}

int QzenProjectNodeDocument::nodeType() const
{
    return DocumentNode;
}

Qt::ItemFlags QzenProjectNodeDocument::flags() const
{
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

bool QzenProjectNodeDocument::setData(const QVariant& value, int role)
{
    if (role != Qt::EditRole)
        return false;
    const QString newName = value.toString();
    // An empty name has no group in the project file: the document would be lost at the next save.
    if (newName.isEmpty())
        return false;
    // An unchanged name counts as success but sends no signal.
    if (newName == name())
        return true;
    if (parentNode()) {
        for (const QzenProjectNode* sibling : parentNode()->childNodes()) {
            // Case matters: "Data" and "data" can stand side by side.
            if (sibling != this && sibling->name() == newName) {
                Qzen::critical(nullptr, tr("Error while renaming a document"),
                    tr("A document with the name '%1' already exists.").arg(newName));
                return false;
            }
        }
    }
    setName(newName);
    return true;
}
