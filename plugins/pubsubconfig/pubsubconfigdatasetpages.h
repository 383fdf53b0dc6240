// The pages of the published and subscribed data sets of an application: a frame around the data
// set widget that adds the writer's or reader's name with its duplicate check and the writer's move
// to another writer group.
#pragma once

#include "pubsubconfigpagebase.h"

class PubDataSet;
class QGroupBox;
class QzenPubDatasetWidget;
class QzenSubDatasetWidget;
class SubDataSet;

class QzenPubDataSetPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubDataSetPage(QWidget* parent = nullptr);

    void setApplicationInterface(QzenApplicationInterface* app) override;
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setDataSet(PubDataSet* dataSet);
    QString name() const override;
    void setExpertMode(bool expert) override;
    void clearObjects() override;
    QzenPubDatasetWidget* datasetWidget() const { return m_widget; }

public slots:
    void refresh();
    void sltOk() override;
    void sltCancel() override;
    void sltDataSetChanged();
    // The details dialog of the widget wrote into the configuration: reloaded, keeping the edits.
    void sltDetailsApplied();

private:
    QGroupBox* m_groupBox;
    QzenPubDatasetWidget* m_widget;
    PubDataSet* m_dataSet = nullptr;
};

class QzenSubDataSetPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenSubDataSetPage(QWidget* parent = nullptr);

    void setApplicationInterface(QzenApplicationInterface* app) override;
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setDataSet(SubDataSet* dataSet);
    QString name() const override;
    void setExpertMode(bool expert) override;
    void clearObjects() override;
    QzenSubDatasetWidget* datasetWidget() const { return m_widget; }
    QGroupBox* groupBox() const { return m_groupBox; }

public slots:
    void refresh();
    void sltOk() override;
    void sltCancel() override;
    void sltDataSetChanged();
    // The details dialog of the widget wrote into the configuration: reloaded, keeping the edits.
    void sltDetailsApplied();

private:
    QGroupBox* m_groupBox;
    QzenSubDatasetWidget* m_widget;
    SubDataSet* m_dataSet = nullptr;
};
