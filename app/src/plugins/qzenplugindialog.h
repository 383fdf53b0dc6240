// Lists the loaded plug-ins with the interfaces each implements and the document types they offer.
#pragma once

#include <QDialog>
#include <QIcon>

class QTreeWidget;
class QTreeWidgetItem;
class QzenPluginManager;

class QzenPluginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QzenPluginDialog(QzenPluginManager* manager, QWidget* parent = nullptr);
    ~QzenPluginDialog() override;

    QTreeWidget* tree() const { return m_tree; }

private:
    void addPlugin(QObject* object, const QString& text);
    void addInterface(QTreeWidgetItem* pluginItem, const QString& name, const QStringList& features);

    QTreeWidget* m_tree;
    QIcon m_interfaceIcon;
    QIcon m_featureIcon;
};
