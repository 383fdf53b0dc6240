// The settings dialogs of the data access view: monitored item parameters and monitoring mode of
// the selected rows, subscription settings and publishing mode of the document. A dialog shows
// values and hands back the user's choice; the document applies it through the model after OK.
#pragma once

#include "qzendamodel.h"

#include <uawidgets/qzenbasewidget.h>

#include <QDialog>
#include <QModelIndexList>
#include <QSpinBox>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QRadioButton;
class QzenApplicationInterface;

class QzenItemDialog : public QzenBaseWidget<QDialog>
{
    Q_OBJECT
public:
    QzenItemDialog(QzenApplicationInterface* app, const QzenDaModel* model, const QList<int>& rows, QWidget* parent = nullptr);
    // Sampling interval, queue size, discard policy and filter (the other fields stay default).
    QzenDaItem monitoringParameters() const;
    // The parameters for one of the rows: the fields the user edited, the row's own for the fields
    // left as they were shown (a look changes no row).
    QzenDaItem parametersFor(const QzenDaItem& row) const;

private:
    QDoubleSpinBox* m_sampling;
    QSpinBox* m_queue;
    QCheckBox* m_discard;
    QGroupBox* m_filter;
    QComboBox* m_trigger;
    QComboBox* m_deadbandType;
    QDoubleSpinBox* m_deadbandValue;
    // The first row's sampling interval and deadband value and what the fields showed of them
    // (rounded to their decimals): a field left as shown gives the row's own value back.
    double m_givenSampling = 0;
    double m_shownSampling = 0;
    double m_givenDeadband = 0;
    double m_shownDeadband = 0;
    bool m_samplingGiven = false;
    bool m_deadbandGiven = false;
    // What the fields showed when the dialog opened.
    int m_shownQueue = 0;
    Qt::CheckState m_shownDiscard = Qt::Unchecked;
    bool m_shownFilter = false;
    int m_shownTrigger = 1;
    int m_shownDeadbandType = 0;
};

// A duration in milliseconds shown as "hh:mm:ss.zzz"; the hours go past 24 instead of wrapping.
class QzenDurationEdit : public QSpinBox
{
    Q_OBJECT
public:
    explicit QzenDurationEdit(QWidget* parent = nullptr);
    static QString durationText(int milliseconds);
    // -1 when the text is no duration.
    static int milliseconds(const QString& text);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& position) const override;
};

// Count mode (first) shows the lifetime and keep-alive counts; time mode shows them as durations of
// the publishing interval. In both modes the counts are the result, and the publishing interval
// only recomputes the durations: a count is changed only by the user's own edit.
class QzenSubscriptionDialog : public QzenBaseWidget<QDialog>
{
    Q_OBJECT
public:
    QzenSubscriptionDialog(QzenApplicationInterface* app, const UaClientSdk::SubscriptionParameters& settings,
                           QWidget* parent = nullptr);
    UaClientSdk::SubscriptionParameters subscriptionSettings() const;
    // A note above the buttons (what servers run other settings than those shown).
    void setNote(const QString& note);
    bool timeMode() const { return m_timeMode; }
    void setTimeMode(bool timeMode);

private:
    int toMilliseconds(int count) const;
    void updateDurations();

    QGridLayout* m_grid;
    QDoubleSpinBox* m_interval;
    QSpinBox* m_lifetime;
    QSpinBox* m_keepAlive;
    QzenDurationEdit* m_lifetimeMs;
    QzenDurationEdit* m_keepAliveMs;
    QRadioButton* m_countsButton;
    QRadioButton* m_timesButton;
    QSpinBox* m_maxNotifications;
    QSpinBox* m_priority;
    QWidget* m_buttons = nullptr;
    bool m_timeMode = false;
    // The given publishing interval and what the field showed of it (whole milliseconds): a field
    // left as shown gives the given interval back.
    double m_givenInterval = 0;
    double m_shownInterval = 0;
    bool m_intervalGiven = false;
    // The counts as given and as first shown: an untouched field gives back what it was given.
    UaClientSdk::SubscriptionParameters m_given;
    int m_shownLifetime = 0;
    int m_shownKeepAlive = 0;
    int m_shownNotifications = 0;
    // Durations being set from the counts: they must not set the counts back.
    bool m_updating = false;
};

class QzenMonitoringModeDialog : public QzenBaseWidget<QDialog>
{
    Q_OBJECT
public:
    QzenMonitoringModeDialog(const QzenDaModel* model, const QList<int>& rows, QWidget* parent = nullptr);
    // 0 Disabled, 1 Sampling, 2 Reporting; -1 when none is checked (rows of different modes, left so).
    int monitoringMode() const;

private:
    QButtonGroup* m_modes;
};

class QzenPublishingModeDialog : public QzenBaseWidget<QDialog>
{
    Q_OBJECT
public:
    explicit QzenPublishingModeDialog(bool enabled, QWidget* parent = nullptr);
    bool publishingEnabled() const;
    // The servers differ: the check box starts partially checked (accepted so, nothing changes) and
    // the note says what each server does.
    void setMixed(const QString& note);
    Qt::CheckState publishingState() const;

private:
    QCheckBox* m_enabled;
    QGridLayout* m_grid;
    QWidget* m_buttons;
};
