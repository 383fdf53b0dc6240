// The property pages of the network view: a domain (its address, with read-only trees of who
// receives from whom) and an application (its connection's Enabled flag, the name of a new
// configuration, the connection settings in a dialog, and its publisher and subscriber relations).
#pragma once

#include "pubsubconfigpagebase.h"

class QLineEdit;
class QToolButton;
class QTreeWidget;
class PubDataSet;
class PubSubApp;
class PubSubDomain;
class SubDataSet;

// True when the subscribed data set receives from the published one: same DataSetWriterId and the
// reader's PublisherId equals that of the writer's connection.
bool pubSubReceivesFrom(const SubDataSet* sub, const PubDataSet* pub);

class QzenPubSubDomainPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubDomainPage(QWidget* parent = nullptr);

    using QzenPubSubAbstractPage::setApplicationInterface;
    void setApplicationInterface(QzenApplicationInterface* app) override;
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setDomain(PubSubDomain* domain);
    void clearObjects() override;
    QString address() const;
    QString name() const override { return address(); }

public slots:
    void sltOk() override;
    void sltCancel() override;
    void sltDomainChanged();

private:
    PubSubDomain* m_domain = nullptr;
    QLineEdit* address_lineEdit = nullptr;
    QTreeWidget* out_treeWidget = nullptr;
    QTreeWidget* in_treeWidget = nullptr;
};

class QzenPubSubAppPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubAppPage(QWidget* parent = nullptr);

    using QzenPubSubAbstractPage::setApplicationInterface;
    void setApplicationInterface(QzenApplicationInterface* app) override;
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setApp(PubSubApp* app);
    void clearObjects() override;
    QString name() const override;

public slots:
    void sltOk() override;
    void sltCancel() override;
    void sltAppChanged();
    void sltShowDetails();

private:
    void updateEnabledIcon();

    PubSubApp* m_app = nullptr;
    QToolButton* enabled_toolButton = nullptr;
    QLineEdit* name_lineEdit = nullptr;
    QToolButton* details_toolButton = nullptr;
    QTreeWidget* out_treeWidget = nullptr;
    QTreeWidget* in_treeWidget = nullptr;
};
