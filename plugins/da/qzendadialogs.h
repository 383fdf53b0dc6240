// The settings dialogs of the data access view: monitored item parameters and monitoring mode of
// the selected rows, subscription settings and publishing mode of the document. A dialog shows
// values and hands back the user's choice; the document applies it through the model after OK.
#pragma once

#include "qzendamodel.h"

#include <QDialog>
#include <QModelIndexList>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QSpinBox;
class QzenApplicationInterface;

class QzenItemDialog : public QDialog
{
    Q_OBJECT
public:
    QzenItemDialog(QzenApplicationInterface* app, const QzenDaModel* model, const QList<int>& rows, QWidget* parent = nullptr);
    // Sampling interval, queue size, discard policy and filter (the other fields stay default).
    QzenDaItem monitoringParameters() const;

private:
    QDoubleSpinBox* m_sampling;
    QSpinBox* m_queue;
    QCheckBox* m_discard;
    QGroupBox* m_filter;
    QComboBox* m_trigger;
    QComboBox* m_deadbandType;
    QDoubleSpinBox* m_deadbandValue;
};

class QzenSubscriptionDialog : public QDialog
{
    Q_OBJECT
public:
    QzenSubscriptionDialog(QzenApplicationInterface* app, const UaClientSdk::SubscriptionParameters& settings,
                           QWidget* parent = nullptr);
    UaClientSdk::SubscriptionParameters subscriptionSettings() const;

private:
    QDoubleSpinBox* m_interval;
    QSpinBox* m_lifetime;
    QSpinBox* m_keepAlive;
    QSpinBox* m_maxNotifications;
    QSpinBox* m_priority;
};

class QzenMonitoringModeDialog : public QDialog
{
    Q_OBJECT
public:
    QzenMonitoringModeDialog(const QzenDaModel* model, const QList<int>& rows, QWidget* parent = nullptr);
    int monitoringMode() const;

private:
    QButtonGroup* m_modes;
};

class QzenPublishingModeDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QzenPublishingModeDialog(bool enabled, QWidget* parent = nullptr);
    bool publishingEnabled() const;

private:
    QCheckBox* m_enabled;
};
