// The dialog that edits every configuration key of the settings model: a filter line, a table of
// keys and values with pending edits, OK and Cancel.
#pragma once

#include <uawidgets/qzenbasewidget.h>

#include <QDialog>
#include <QMap>
#include <QModelIndex>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVariant>

class QAbstractProxyModel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;
class QzenSettingsModel;

class QzenConfigurationDlg : public QzenBaseWidget<QDialog>
{
    Q_OBJECT
public:
    QzenConfigurationDlg(QzenSettingsModel* model, QWidget* parent);
    ~QzenConfigurationDlg() override;

    // The edited keys and their values, after the dialog was accepted.
    const QMap<QString, QVariant>& changedSettings() const { return m_changedSettings; }

    QTableView* view() const { return m_view; }
    QLineEdit* filterEdit() const { return m_filter; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }

public slots:
    void accept() override;
    void reject() override;

private:
    QzenSettingsModel* m_model;
    QTableView* m_view = nullptr;
    QLineEdit* m_filter = nullptr;
    QSortFilterProxyModel* m_proxy = nullptr;
    QMap<QString, QVariant> m_changedSettings;
};

class QzenConfigurationDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit QzenConfigurationDelegate(QObject* parent = nullptr);

    // The allowed values of a key with a choice list; empty for other keys.
    static QStringList choices(const QString& key);

    QString displayText(const QVariant& value, const QLocale& locale) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

class QzenConfigurationButton : public QToolButton
{
    Q_OBJECT
public:
    QzenConfigurationButton(const QModelIndex& index, QAbstractProxyModel* proxy, QWidget* parent);

signals:
    void indexClicked(const QModelIndex& index);

public slots:
    void sltClicked();

private:
    QPersistentModelIndex m_index;
    QAbstractProxyModel* m_proxy;
};
