// "Manage Certificates": one certificate manager page per store (the own store and the GDS-managed
// ones). Further pages (e.g. a server's trust list) are added with addPage.
#pragma once

#include <app/qzencertificatemanager.h>

#include <uawidgets/qzenbasewidget.h>

#include <QDialog>
#include <QList>

class QTabWidget;
class QzenApplicationInterface;

class QzenCertificateManagerDialog : public QzenBaseWidget<QDialog>, public QzenCertificateManagerCBInterface
{
    Q_OBJECT
public:
    // app (may be null) answers "General.MaxGdsServers".
    explicit QzenCertificateManagerDialog(
        QWidget* parent = nullptr, QzenApplicationInterface* app = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~QzenCertificateManagerDialog() override;

    // Restores the GDS-managed stores of the settings and adds stores up to "General.MaxGdsServers".
    // Each store is registered with the PKI store manager once, at its index.
    void initGdsStores();
    int gdsStoreCount() const { return m_gdsManagers.size(); }
    // The prefix of the GDS settings of the GDS-managed store with that index (1 and up).
    static QString gdsSettingsPrefix(int storeIndex);
    QzenCertificateManager* ownStoreManager() const { return m_ownStoreManager; }
    QzenCertificateManager* gdsManager(int storeIndex) const { return m_gdsManagers.value(storeIndex - 1); }
    // Adds a page below the store pages and returns its index.
    int addPage(QWidget* page, const QString& title);
    // Saves the geometry and reloads the own store of the PKI store manager.
    void saveAndReload();

    QVariant settingValue(const QString& key) override;
    void setSettingValue(const QString& key, const QVariant& value) override;

    // Store descriptions: 0 the own store, n > 0 the GDS-managed store n.
    QzenCertificateStoreInfo storeInfo(int storeIndex);

public slots:
    void addGdsServerClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QzenCertificateManager* addGdsPage(int storeIndex, bool restored);
    static void registerStore(int storeIndex);

    QzenCertificateManager* m_ownStoreManager = nullptr;
    QList<QzenCertificateManager*> m_gdsManagers;
    QString m_settingsDirectory;
    QTabWidget* m_tabs = nullptr;
    QzenApplicationInterface* m_app = nullptr;
};
