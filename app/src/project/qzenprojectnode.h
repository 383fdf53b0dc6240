// Nodes of the project tree: plain folders, server nodes (qzenprojectnodeserver.h) and documents.
// A node owns its children; the QObject parent is never used.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <QWidget>

class QzenProjectNode : public QObject
{
    Q_OBJECT
public:
    enum NodeType { PlainNode = 0, ServerNode = 1, DocumentNode = 2 };

    explicit QzenProjectNode(const QString& name);
    ~QzenProjectNode() override;

    virtual void setName(const QString& name);
    virtual QIcon icon() const;
    virtual int nodeType() const;
    virtual Qt::ItemFlags flags() const;
    virtual bool setData(const QVariant& value, int role);

    QString name() const { return m_name; }
    const QList<QzenProjectNode*>& childNodes() const { return m_children; }
    QzenProjectNode* parentNode() const { return m_parentNode; }
    // Position among the parent's children: -1 when absent there, 0 without parent.
    int row() const;

private:
    friend class QzenProjectModel;
    QString m_name;
    QList<QzenProjectNode*> m_children;
    QzenProjectNode* m_parentNode = nullptr;
};

// One open document; owns its page widget.
class QzenProjectNodeDocument : public QzenProjectNode
{
    Q_OBJECT
public:
    QzenProjectNodeDocument(const QString& name, const QString& documentType);
    ~QzenProjectNodeDocument() override;

    QString documentType() const { return m_documentType; }
    QWidget* documentWidget() const { return m_widget; }
    void setDocumentWidget(QWidget* widget) { m_widget = widget; }

    void setName(const QString& name) override;
    int nodeType() const override;
    Qt::ItemFlags flags() const override;
    // Renames on EditRole unless a sibling already has the name (then asks nothing but an error box).
    bool setData(const QVariant& value, int role) override;

signals:
    void documentNodeChanged(QzenProjectNode* node, QWidget* widget, const QString& name);

private:
    QWidget* m_widget = nullptr;
    QString m_documentType;
};
