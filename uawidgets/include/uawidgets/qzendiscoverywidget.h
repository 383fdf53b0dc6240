// The discovery tree with its endpoint filter, context menu, URL input dialogs and the signals that
// carry the chosen endpoint.
#ifndef QZENDISCOVERYWIDGET_H
#define QZENDISCOVERYWIDGET_H

#include <uawidgets/qzendiscoverymodel.h>

#include <QModelIndex>
#include <QWidget>

class QAction;
class QComboBox;
class QLabel;
class QSortFilterProxyModel;
class QTreeView;

class QzenDiscoveryWidget : public QWidget
{
    Q_OBJECT
public:
    QzenDiscoveryWidget(QzenSettingsCBInterface* settingsCallback, QzenTraceCBInterface* traceCallback, int timeout,
        const QString& defaultSessionName, QWidget* parent, QzenDiscoveryModel::RootFlags rootFlags,
        const QList<OpcUa_MessageSecurityMode>& securityModes,
        const QVector<QzenGdsStore>& gdsStores = QVector<QzenGdsStore>());
    ~QzenDiscoveryWidget() override;

    // The setting of the current entry when it is an endpoint, else an empty one.
    QzenDiscoverySetting currentServerConfig() const;
    bool addRecentServerConfig(const QzenDiscoverySetting& setting);
    void setEndpointFilter(int index, bool enabled, bool visible);
    void loadSettings();
    void saveSettings();
    // The entry made current since the settings were read is not remembered (a cancelled dialog).
    void keepLastUsedNode() { m_keepLastUsed = true; }

    QzenDiscoveryModel* model() const { return m_model; }
    QSortFilterProxyModel* proxy() const { return m_proxy; }
    QTreeView* treeView() const { return m_treeView; }
    QComboBox* filterComboBox() const { return m_filter; }
    // The context menu's actions for an entry (model index), in menu order; empty for no menu.
    QList<QAction*> contextActions(const QModelIndex& sourceIndex) const;

signals:
    void endpointSelected(const QzenDiscoverySetting& setting);
    void endpointActivated(const QzenDiscoverySetting& setting);

public slots:
    void sltRowsInserted();
    void sltContextMenu(const QPoint& position);
    void sltEditUrl();
    void sltRebrowse();
    void sltRemove();
    void sltCurrentChanged(const QModelIndex& index);
    void sltDoubleClicked(const QModelIndex& index);
    void sltCurrentFilterChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QModelIndex currentSource() const;
    // Asks for a URL until the model takes it or the user cancels.
    void urlInputLoop(QzenDiscoveryNode* node, bool edit, const QModelIndex& sourceIndex);

    QComboBox* m_filter;
    QLabel* m_filterLabel;
    QTreeView* m_treeView;
    QzenSettingsCBInterface* m_settingsCallback;
    // The two settings as read, so that a look writes nothing.
    QString m_loadedLastUsed;
    int m_loadedFilter = 0;
    bool m_keepLastUsed = false;
    QzenTraceCBInterface* m_traceCallback;
    QzenDiscoveryModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QAction* m_rebrowse;
    QAction* m_remove;
    QAction* m_editUrl;
};

Q_DECLARE_METATYPE(QzenDiscoverySetting)

#endif
