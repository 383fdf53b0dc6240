// Item delegate of every view in which OPC UA values are edited in place. It picks, fills and
// writes back an editor from the item-data roles of the cell (QzenVariantModel::Roles), draws the
// "..." button of array cells and offers a context menu (expand, collapse, change data type, copy).
#ifndef QZENMODELDELEGATE_H
#define QZENMODELDELEGATE_H

#include <QStyledItemDelegate>

class QAbstractItemView;
class QAction;
class QMenu;

class QzenModelDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit QzenModelDelegate(QAbstractItemView* view);
    ~QzenModelDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // Editors show the value they were given in createEditor.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Writes only what changed: an editor closed with its start value writes nothing.
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

    // The square of the "..." button in a cell: flush right, as high as the cell.
    static QRect buttonRect(const QRect& cell);
    // Whether the cell draws the "..." button.
    static bool showsButton(const QModelIndex& index);
    // Whether "Change Data Type..." is offered for the cell.
    static bool dataTypeChangeOffered(const QModelIndex& index);

    QMenu* contextMenu() const { return m_menu; }
    // The menu key opens the context menu for the view's current cell.
    bool eventFilter(QObject* watched, QEvent* event) override;
    QAction* changeDataTypeAction() const { return m_changeDataType; }

public slots:
    void sltExpandAll();
    void sltCollapseAll();
    void sltChangeDataType();
    void sltCopyValue();

private:
    // The item clicked while the context menu runs, else the one under the menu's top-left corner.
    QModelIndex menuIndex() const;
    void runMenu(const QModelIndex& index, const QPoint& global);
    void expandTree(bool expand);
    // The "..." dialogs; true when they were shown.
    bool editArrayLength(QAbstractItemModel* model, const QModelIndex& index) const;
    bool editMatrixDimensions(QAbstractItemModel* model, const QModelIndex& index) const;
    void commitAndClose(QWidget* editor) const;
    // Says why an accepted dialog of the built-in type wrote nothing.
    void tellNotValid(int type) const;

    QAbstractItemView* m_view;
    QMenu* m_menu;
    // Where the running context menu was asked for (global); the menu may open elsewhere.
    QPoint m_menuPoint;
    bool m_menuRunning = false;
    QAction* m_changeDataType;
};

// The standard symbolic name of the namespace-0 node with the numeric identifier; empty when the
// identifier is no standard node.
QString standardDataTypeName(quint32 identifier);

#endif
