/*
 * Lets the user edit monitored item settings, subscription settings, the monitoring mode and the
 * publishing state. The dialogs call no server: their constructors fill the fields from the model
 * or the given settings, and the caller reads the result back through const getters. Spin boxes
 * round and clamp what they are given, so the item and subscription dialogs remember both the
 * given value and what the field then showed, and compare the two when read. In the subscription
 * dialog the counts are the data; the durations are a second view of them that is converted
 * through the publishing interval.
 */
#include "qzendadialogs.h"
#include "constants.h"

#include <app/qzenapplicationinterface.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>

#include <cmath>

#include <limits>

namespace {

// Puts the label in column 0 and the field in column 1. Both get the help text, so "What's This"
// answers on either of them.
void addRow(QGridLayout* grid, int row, const QString& label, QWidget* field, const QString& help)
{
    auto* text = new QLabel(label);
    text->setWhatsThis(help);
    field->setWhatsThis(help);
    grid->addWidget(text, row, 0);
    grid->addWidget(field, row, 1);
}

// The box spans both columns and is returned because addNote() may have to move it down later.
QDialogButtonBox* addButtons(QDialog* dialog, QGridLayout* grid, int row)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    grid->addWidget(buttons, row, 0, 1, 2);
    return buttons;
}

// A note at `row`, with the buttons moved below it.
void addNote(QGridLayout* grid, int row, QWidget* buttons, const QString& note)
{
    auto* label = new QLabel(note);
    label->setObjectName(QStringLiteral("note"));
    label->setWordWrap(true);
    // Plain text keeps characters such as < and & in a note literal instead of letting the label
    // read them as markup.
    label->setTextFormat(Qt::PlainText);
    // The buttons give up their cell first, since the note takes over exactly that row.
    grid->removeWidget(buttons);
    grid->addWidget(label, row, 0, 1, 2);
    grid->addWidget(buttons, row + 1, 0, 1, 2);
}

// The range has to be set before the value: a new QSpinBox ends at 99, so a value of 1000 set
// first would be cut to 99. Typed numbers out of range go to the nearer bound.
QSpinBox* countBox(int minimum, int maximum, int value)
{
    auto* box = new QSpinBox;
    box->setRange(minimum, maximum);
    box->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    box->setValue(value);
    return box;
}

// Counts above the spin box's range show as its maximum.
int clampedCount(quint32 count)
{
    // The comparison is made unsigned, before the cast: 4294967295 becomes 2147483647 here, where
    // a plain cast would give -1.
    return count > quint32(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(count);
}

} // namespace

// Starts from the settings' defaults and then, if the first of the rows exists in the model, shows
// that row's requested values. A null model, an empty list or a first index out of range leaves
// the defaults in place.
QzenItemDialog::QzenItemDialog(QzenApplicationInterface* app, const QzenDaModel* model, const QList<int>& rows, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent)
{
    setObjectName(QStringLiteral("QzenItemDialog"));
    setWindowTitle(tr("Monitored Item Settings"));
    auto* grid = new QGridLayout(this);
    m_sampling = new QDoubleSpinBox;
    m_sampling->setDecimals(2);
    m_sampling->setSingleStep(100);
    // Decimals and range come before the value, because the box rounds and clamps at the moment a
    // value is set.
    m_sampling->setRange(app->setting(QLatin1String(QzenDaKey::SamplingIntervalMinimum)).toDouble(),
                         app->setting(QLatin1String(QzenDaKey::SamplingIntervalMaximum)).toDouble());
    m_sampling->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    m_sampling->setSuffix(tr(" ms"));
    m_sampling->setValue(app->setting(QLatin1String(QzenDaKey::SamplingIntervalDefault)).toDouble());
    addRow(grid, 0, tr("Sampling Interval:"), m_sampling,
           tr("The interval that defines the fastest rate at which the MonitoredItem(s) should be accessed and evaluated.\n"
              "The interval is in milliseconds.\n0 asks the server for its fastest practical rate.\n"
              "-1 takes the default sampling interval given by the subscription's publishing interval.\n"
              "The server assigns the items to a sampling interval it supports."));
    m_queue = countBox(0, app->setting(QLatin1String(QzenDaKey::QueueSizeMaximum)).toInt(),
                       app->setting(QLatin1String(QzenDaKey::QueueSizeDefault)).toInt());
    addRow(grid, 1, tr("Queue Size:"), m_queue, tr("The requested size of the MonitoredItem queue."));
    m_discard = new QCheckBox;
    addRow(grid, 2, tr("Discard Oldest:"), m_discard,
           tr("A boolean parameter that specifies the discard policy when the queue is full and a new Notification is "
              "to be enqueued.<br><b>TRUE</b> the oldest notification is discarded and the new one added to the end."
              "<br><b>FALSE</b> the new notification is discarded; the queue is unchanged."));
    m_filter = new QGroupBox(tr("Data Change Filter"));
    // The check mark of the group stands for "has a filter"; while it is off, Qt disables the
    // fields inside.
    m_filter->setCheckable(true);
    m_filter->setChecked(false);
    auto* filterGrid = new QGridLayout(m_filter);
    m_trigger = new QComboBox;
    // The position of an entry is the number stored in filterTrigger (0, 1, 2), so the order must
    // not change.
    m_trigger->addItems({tr("Status"), tr("Status/Value"), tr("Status/Value/Timestamp")});
    m_trigger->setCurrentIndex(1);
    addRow(filterGrid, 0, tr("Data Change Trigger:"), m_trigger,
           tr("Specifies the conditions under which a data change notification should be reported.<br><b>Status</b> "
              "only a change of the status code.<br><b>Status/Value</b> also a change of the value (the deadband may "
              "apply); the default without a filter.<br><b>Status/Value/Timestamp</b> also a change of the source "
              "timestamp."));
    m_deadbandType = new QComboBox;
    // As with the trigger, the index itself is stored as deadbandType.
    m_deadbandType->addItems({tr("None"), tr("Absolute"), tr("Percent")});
    addRow(filterGrid, 1, tr("Deadband Type:"), m_deadbandType,
           tr("A value that defines the Deadband type and behaviour. It has the following values:<br><b>None</b> No "
              "Deadband calculation should be applied.<br><b>Absolute</b> AbsoluteDeadband<br><b>Percent</b> PercentDeadband"));
    m_deadbandValue = new QDoubleSpinBox;
    m_deadbandValue->setDecimals(2);
    m_deadbandValue->setRange(0, std::numeric_limits<double>::max());
    addRow(filterGrid, 2, tr("Deadband Value:"), m_deadbandValue,
           tr("The Deadband is applied only if the trigger includes value changes and a deadband type is set; a status "
              "change ignores it. An absolute deadband is the change of the value that causes a notification; a percent "
              "deadband is a percentage of the EURange and applies only to analog items with an EURange property."));
    grid->addWidget(m_filter, 3, 0, 1, 2);
    // Rows 4 to 6 stay empty; a note about differing rows takes row 7 and pushes the buttons to
    // row 8.
    QWidget* buttons = addButtons(this, grid, 7);

    if (model && !rows.isEmpty() && rows.first() >= 0 && rows.first() < model->rowCount())
    {
        const QzenDaItem first = model->requestedItem(rows.first());
        m_sampling->setValue(first.samplingInterval); // clamped into the range
        // True if the row's value lies within the range, so that the field differs from it by
        // rounding at most. monitoringParameters() then returns the exact value: 33.333 shows as
        // 33.33 but is read back as 33.333. A clamped value is read back as shown.
        m_samplingGiven = first.samplingInterval >= m_sampling->minimum() && first.samplingInterval <= m_sampling->maximum();
        m_givenSampling = first.samplingInterval;
        m_shownSampling = m_sampling->value();
        m_queue->setValue(clampedCount(first.queueSize));
        m_discard->setChecked(first.discardOldest);
        if (first.hasFilter)
        {
            m_filter->setChecked(true);
            // Numbers without an entry in the list fall back to Status/Value for the trigger and
            // to None for the deadband type.
            m_trigger->setCurrentIndex(first.filterTrigger <= 2 ? int(first.filterTrigger) : 1);
            m_deadbandType->setCurrentIndex(first.deadbandType <= 2 ? int(first.deadbandType) : 0);
            m_deadbandValue->setValue(first.deadbandValue);
            // Same rule as for the sampling interval: a negative deadband shows as 0 and is not
            // restored by monitoringParameters().
            m_deadbandGiven = first.deadbandValue >= m_deadbandValue->minimum() && first.deadbandValue <= m_deadbandValue->maximum();
            m_givenDeadband = first.deadbandValue;
            m_shownDeadband = m_deadbandValue->value();
        }
        // One row with a different flag is enough for the partially checked state. It is recorded
        // below as the shown state, so parametersFor() leaves the rows' own flags alone until the
        // user clicks the box.
        for (int row : rows)
        {
            if (row >= 0 && row < model->rowCount() && model->requestedItem(row).discardOldest != first.discardOldest)
            {
                m_discard->setTristate(true);
                m_discard->setCheckState(Qt::PartiallyChecked);
                break;
            }
        }
        // The fields show the first row: the others' differences are named (rows of servers that
        // revised or refused a change differ).
        bool sampling = false;
        bool queue = false;
        bool filter = false;
        for (int row : rows)
        {
            // Indexes outside the model are skipped, so they neither count as a difference nor
            // reach requestedItem().
            if (row < 0 || row >= model->rowCount())
                continue;
            const QzenDaItem other = model->requestedItem(row);
            sampling = sampling || other.samplingInterval != first.samplingInterval;
            queue = queue || other.queueSize != first.queueSize;
            // Trigger and deadband are compared only if the first row has a filter. Two rows
            // without one count as equal, whatever their other filter fields hold.
            filter = filter || other.hasFilter != first.hasFilter
                || (first.hasFilter
                    && (other.filterTrigger != first.filterTrigger || other.deadbandType != first.deadbandType
                        || other.deadbandValue != first.deadbandValue));
        }
        // A differing discard flag is not listed here; its partially checked box already shows it.
        QStringList differ;
        if (sampling)
            differ << tr("Sampling Interval");
        if (queue)
            differ << tr("Queue Size");
        if (filter)
            differ << tr("Data Change Filter");
        if (!differ.isEmpty())
            addNote(grid, 7, buttons,
                tr("The selected rows differ in: %1. The fields show the first row; a field left as shown keeps each "
                   "row's own value.")
                    .arg(differ.join(QStringLiteral(", "))));
    }
    // The reference for "untouched", taken after all the filling above. Taken earlier, values
    // loaded from the first row would look like edits and parametersFor() would write them to the
    // other rows.
    m_shownSampling = m_sampling->value();
    m_shownQueue = m_queue->value();
    m_shownDiscard = m_discard->checkState();
    m_shownFilter = m_filter->isChecked();
    m_shownTrigger = m_trigger->currentIndex();
    m_shownDeadbandType = m_deadbandType->currentIndex();
    m_shownDeadband = m_deadbandValue->value();
    restoreWindowGeometry();
}

// Merges the dialog into one row: a field that differs from what was first shown gives its new
// value, the others keep the row's. With rows sampling at 100 and 500 and the queue size changed
// to 10, the results are 100/10 and 500/10. A field changed and then set back counts as untouched.
// Only the parameters assigned here are filled in; the rest of the returned item keeps its
// defaults.
QzenDaItem QzenItemDialog::parametersFor(const QzenDaItem& row) const
{
    const QzenDaItem edited = monitoringParameters();
    QzenDaItem parameters;
    // Comparing doubles with != works here because both sides were read from the same spin box,
    // after its rounding.
    parameters.samplingInterval = m_sampling->value() != m_shownSampling ? edited.samplingInterval : row.samplingInterval;
    parameters.queueSize = m_queue->value() != m_shownQueue ? edited.queueSize : row.queueSize;
    parameters.discardOldest = m_discard->checkState() != m_shownDiscard ? edited.discardOldest : row.discardOldest;
    // The filter is replaced as a whole: if only the trigger is changed, the row also gets the
    // dialog's deadband type and value. The parts count only while the group is checked, as they
    // have no effect without a filter.
    const bool filterEdited = m_filter->isChecked() != m_shownFilter
        || (m_filter->isChecked()
            && (m_trigger->currentIndex() != m_shownTrigger || m_deadbandType->currentIndex() != m_shownDeadbandType
                || m_deadbandValue->value() != m_shownDeadband));
    const QzenDaItem& filter = filterEdited ? edited : row;
    parameters.hasFilter = filter.hasFilter;
    parameters.filterTrigger = filter.filterTrigger;
    parameters.deadbandType = filter.deadbandType;
    parameters.deadbandValue = filter.deadbandValue;
    return parameters;
}

// The fields as one set of parameters, without regard to what single rows had. parametersFor()
// takes its edited values from here.
QzenDaItem QzenItemDialog::monitoringParameters() const
{
    QzenDaItem parameters;
    parameters.samplingInterval = m_sampling->value();
    // Still the value first shown: hand back the given one, with the decimals the field rounded
    // away.
    if (m_samplingGiven && parameters.samplingInterval == m_shownSampling)
        parameters.samplingInterval = m_givenSampling;
    parameters.queueSize = quint32(m_queue->value());
    // Partially checked counts as true. parametersFor() does not use this value while the box is
    // still in the state first shown.
    parameters.discardOldest = m_discard->checkState() != Qt::Unchecked;
    parameters.hasFilter = m_filter->isChecked();
    // Without a filter the trigger and deadband fields stay at the defaults of QzenDaItem.
    if (parameters.hasFilter)
    {
        parameters.filterTrigger = quint32(m_trigger->currentIndex());
        parameters.deadbandType = quint32(m_deadbandType->currentIndex());
        parameters.deadbandValue = m_deadbandValue->value();
        if (m_deadbandGiven && parameters.deadbandValue == m_shownDeadband)
            parameters.deadbandValue = m_givenDeadband;
    }
    return parameters;
}

// Fills the fields from the settings, then connects them. The order matters: the handlers raise
// minimums and convert between counts and times, which must not happen while the given values are
// being loaded.
QzenSubscriptionDialog::QzenSubscriptionDialog(QzenApplicationInterface* app, const UaClientSdk::SubscriptionParameters& settings,
                                               QWidget* parent)
    : QzenBaseWidget<QDialog>(parent)
{
    setObjectName(QStringLiteral("QzenSubscriptionDialog"));
    setWindowTitle(tr("Subscription Settings"));
    auto* grid = new QGridLayout(this);
    m_interval = new QDoubleSpinBox;
    m_interval->setDecimals(0);
    m_interval->setSingleStep(100);
    m_interval->setRange(app->setting(QLatin1String(QzenDaKey::PublishingIntervalMinimum)).toDouble(),
                         app->setting(QLatin1String(QzenDaKey::PublishingIntervalMaximum)).toDouble());
    m_interval->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    m_interval->setSuffix(tr(" ms"));
    m_interval->setValue(settings.publishingInterval);
    // The field has no decimals: a given 100.4 shows as 100. subscriptionSettings() returns 100.4
    // again if the value was within the range and the field still shows 100.
    m_givenInterval = settings.publishingInterval;
    m_shownInterval = m_interval->value();
    m_intervalGiven = settings.publishingInterval >= m_interval->minimum() && settings.publishingInterval <= m_interval->maximum();
    addRow(grid, 0, tr("Publishing Interval:"), m_interval,
           tr("This interval defines the cylic rate that the <i>Subscription</i> is being requested to return "
              "<i>Notifications</i> to the <i>Client</i>.<br>The interval is expressed in milliseconds.<br>"
              "This interval is represented by the publishing timer in the <i>Subscription</i> state table.<br>"
              "The negotiated value for this parameter returned in the response is used as the default sampling "
              "interval for <i>MonitoredItems</i> assigned to this <i>Subscription</i>.<br>The value 0 is invalid."));
    // The lower end of 3 is three times the smallest keep-alive count, 1. The minimum moves up
    // once the keep-alive count changes.
    m_lifetime = countBox(3, std::numeric_limits<int>::max(), clampedCount(settings.lifetimeCount));
    addRow(grid, 1, tr("Life Time Count:"), m_lifetime,
           tr("Requested lifetime count. The lifetime count shall be a minumum of three times the keep-alive count. "
              "The server deletes the subscription when the publishing timer has expired this many times without a "
              "Publish request available."));
    m_keepAlive = countBox(1, std::numeric_limits<int>::max(), clampedCount(settings.maxKeepAliveCount));
    addRow(grid, 2, tr("Max Keep Alive Count:"), m_keepAlive,
           tr("Requested maximum keep-alive count. The subscription sends a keep-alive message after the publishing "
              "timer has expired this many times without a notification to send. The value 0 is invalid."));
    m_maxNotifications = countBox(0, std::numeric_limits<int>::max(), clampedCount(settings.maxNotificationsPerPublish));
    m_maxNotifications->setObjectName(QStringLiteral("maxNotificationsPerPublish"));
    addRow(grid, 3, tr("Max Notifications Per Publish:"), m_maxNotifications,
           tr("The maximum number of notifications that the Client wishes to receive in a single <i>Publish</i> "
              "response.<br>A value of zero indicates that there is no limit."));
    // The range is that of a byte, so the cast in subscriptionSettings() loses nothing.
    m_priority = countBox(0, 255, settings.priority);
    addRow(grid, 4, tr("Priority:"), m_priority,
           tr("Indicates the relative priority of the <i>Subscription</i>.<br>When more than one <i>Subscription</i> "
              "needs to send <i>Notifications</i>, the <i>Server</i> should dequeue a <i>Publish</i> request to the "
              "<i>Subscription</i> with the highest priority number.<br><i>Subscriptions</i> with equal priority are "
              "served in turn (round-robin).<br>Keep-alive messages are sent before everything else.<br>A "
              "<i>Client</i> that does not require special priority settings should set this value to zero."));
    // Durations of the two counts, shown instead of them in time mode.
    m_interval->setObjectName(QStringLiteral("publishingInterval"));
    m_lifetime->setObjectName(QStringLiteral("lifetimeCount"));
    m_keepAlive->setObjectName(QStringLiteral("maxKeepAliveCount"));
    // The time editors are children of the dialog but not yet in the grid. They stay hidden until
    // setTimeMode() gives them a cell; visible without one, they would lie over the other widgets.
    m_lifetimeMs = new QzenDurationEdit(this);
    m_lifetimeMs->setObjectName(QStringLiteral("lifetimeTime"));
    m_lifetimeMs->setWhatsThis(m_lifetime->whatsThis());
    m_lifetimeMs->setMinimum(3);
    m_lifetimeMs->hide();
    m_keepAliveMs = new QzenDurationEdit(this);
    m_keepAliveMs->setObjectName(QStringLiteral("maxKeepAliveTime"));
    m_keepAliveMs->setWhatsThis(m_keepAlive->whatsThis());
    m_keepAliveMs->setMinimum(1);
    m_keepAliveMs->hide();
    m_countsButton = new QRadioButton(tr("Show count values"));
    m_timesButton = new QRadioButton(tr("Show counts as ms"));
    m_countsButton->setChecked(true);
    m_grid = grid;
    grid->addWidget(m_countsButton, 5, 0);
    grid->addWidget(m_timesButton, 5, 1);
    // The three-times rule holds from the first change of the keep-alive on: a record that breaks it
    // comes back unchanged when the dialog is accepted untouched.
    updateDurations();
    // Kept for subscriptionSettings(), which needs the given counts where the fields could only
    // show their maximum.
    m_given = settings;
    m_shownLifetime = m_lifetime->value();
    m_shownKeepAlive = m_keepAlive->value();
    m_shownNotifications = m_maxNotifications->value();

    connect(m_keepAlive, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int keepAlive) {
        // Raising the minimum also lifts a lifetime below it: keep-alive 20 with lifetime 30 makes
        // the lifetime 60. A smaller keep-alive lowers the minimum but leaves the lifetime. Above
        // 715827882 the product would overflow int, so the minimum is then the largest int.
        m_lifetime->setMinimum(keepAlive > std::numeric_limits<int>::max() / 3 ? std::numeric_limits<int>::max() : 3 * keepAlive);
        // In time mode the typed time stands: 2500 ms at an interval of 1000 ms is count 2, and
        // converting back would turn the user's entry into 2000 ms.
        if (!m_timeMode)
            updateDurations();
    });
    connect(m_lifetime, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        if (!m_timeMode)
            updateDurations();
    });
    // A new interval keeps the counts and changes the times, in both modes: count 2 goes from 2000
    // ms to 1000 ms when the interval drops from 1000 to 500.
    connect(m_interval, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this] { updateDurations(); });
    connect(m_keepAliveMs, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int ms) {
        // The three-times rule for the times. It is applied during updateDurations() too, which
        // relies on it being in place before the lifetime is set.
        m_lifetimeMs->setMinimum(ms > std::numeric_limits<int>::max() / 3 ? std::numeric_limits<int>::max() : 3 * ms);
        // Only an entry by the user in time mode goes back to the count, rounded down to whole
        // intervals. An interval of 0 is left out because of the division. 500 ms at 1000 ms gives
        // 0, which the count field raises to its minimum of 1.
        if (m_timeMode && !m_updating && m_interval->value() > 0)
            m_keepAlive->setValue(int(std::min(double(std::numeric_limits<int>::max()), std::floor(ms / m_interval->value()))));
    });
    connect(m_lifetimeMs, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int ms) {
        // Rounding down cannot break the three-times rule: a keep-alive of 2500 ms at 1000 ms is
        // count 2, and its shortest lifetime of 7500 ms is count 7, above the required 6.
        if (m_timeMode && !m_updating && m_interval->value() > 0)
            m_lifetime->setValue(int(std::min(double(std::numeric_limits<int>::max()), std::floor(ms / m_interval->value()))));
    });
    // One connection serves both directions, since the two radio buttons exclude each other and
    // checking one unchecks the other.
    connect(m_timesButton, &QRadioButton::toggled, this, [this](bool checked) { setTimeMode(checked); });
    m_buttons = addButtons(this, grid, 6);
    restoreWindowGeometry();
}

// Puts the note in row 6 and the buttons in row 7. Call it once at most: each call adds a label of
// its own to that row.
void QzenSubscriptionDialog::setNote(const QString& note)
{
    addNote(m_grid, 6, m_buttons, note);
}

int QzenSubscriptionDialog::toMilliseconds(int count) const
{
    // Durations beyond the editor's range show as its maximum; the count itself stays.
    const double ms = std::floor(double(count) * m_interval->value());
    // The limit is tested before the cast, because converting a double outside the range of int is
    // undefined.
    return ms >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : int(ms);
}

// Sets both times from the counts. The flag stops the time fields' handlers from writing back: in
// time mode 3000000 intervals of 1000 ms show as the maximum of 2147483647 ms, which would come
// back as count 2147483.
void QzenSubscriptionDialog::updateDurations()
{
    m_updating = true;
    // The keep-alive goes first because its handler sets the lifetime's minimum. The other way
    // round, a lifetime that shrinks together with the keep-alive would be held up by the old
    // minimum.
    m_keepAliveMs->setValue(toMilliseconds(m_keepAlive->value()));
    m_lifetimeMs->setValue(toMilliseconds(m_lifetime->value()));
    m_updating = false;
}

// Swaps the editors of rows 1 and 2 between counts and times. Works from the radio button as well
// as from a direct call.
void QzenSubscriptionDialog::setTimeMode(bool timeMode)
{
    if (timeMode == m_timeMode)
        return;
    // Set before the button is checked: that fires toggled(), which calls this method again, and
    // the test above then ends the inner call.
    m_timeMode = timeMode;
    (timeMode ? m_timesButton : m_countsButton)->setChecked(true);
    // Index 0 belongs to grid row 1 (lifetime) and index 1 to row 2 (keep-alive), so both arrays
    // must keep the same order.
    QWidget* shown[] = {m_lifetime, m_keepAlive};
    QWidget* hidden[] = {m_lifetimeMs, m_keepAliveMs};
    if (timeMode)
        std::swap(shown, hidden);
    for (int i = 0; i < 2; ++i)
    {
        m_grid->removeWidget(hidden[i]);
        // Leaving the grid does not hide a widget; it would stay visible at its old place.
        hidden[i]->hide();
        m_grid->addWidget(shown[i], 1 + i, 1);
        shown[i]->show();
    }
    if (timeMode)
        updateDurations();
}

// Reads the count fields in both modes, as an entry in a time field has already been written to
// its count.
UaClientSdk::SubscriptionParameters QzenSubscriptionDialog::subscriptionSettings() const
{
    UaClientSdk::SubscriptionParameters settings;
    settings.publishingInterval = m_interval->value();
    if (m_intervalGiven && settings.publishingInterval == m_shownInterval)
        settings.publishingInterval = m_givenInterval;
    // A count the field cannot show (above its range) stays as given while the field is untouched.
    const auto count = [](const QSpinBox* box, int shown, quint32 given) {
        return box->value() == shown && given > quint32(std::numeric_limits<int>::max()) ? given : quint32(box->value());
    };
    settings.lifetimeCount = count(m_lifetime, m_shownLifetime, m_given.lifetimeCount);
    settings.maxKeepAliveCount = count(m_keepAlive, m_shownKeepAlive, m_given.maxKeepAliveCount);
    settings.maxNotificationsPerPublish = count(m_maxNotifications, m_shownNotifications, m_given.maxNotificationsPerPublish);
    settings.priority = OpcUa_Byte(m_priority->value());
    return settings;
}

// A spin box whose value is an int of milliseconds, shown and typed as
// hours:minutes:seconds.milliseconds. One step is a second.
QzenDurationEdit::QzenDurationEdit(QWidget* parent) : QSpinBox(parent)
{
    setRange(0, std::numeric_limits<int>::max());
    setSingleStep(1000);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

// 3661001 gives "01:01:01.001". Negative values give zero. The hours grow beyond two digits where
// needed: the largest int gives "596:31:23.647".
QString QzenDurationEdit::durationText(int milliseconds)
{
    const qint64 ms = std::max(0, milliseconds);
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000, 2, 10, QLatin1Char('0'))
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// The reverse of durationText(), with the fraction optional: "1:02:03.5" gives 3723500. Returns -1
// for text of another form, for minutes or seconds above 59 and for durations that do not fit an
// int.
int QzenDurationEdit::milliseconds(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d{1,6}):(\\d{1,2}):(\\d{1,2})(?:\\.(\\d{1,3}))?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return -1;
    const int minutes = match.captured(2).toInt();
    const int seconds = match.captured(3).toInt();
    if (minutes > 59 || seconds > 59)
        return -1;
    const QString fraction = match.captured(4);
    // Computed in 64 bits, since six digits of hours exceed an int by far. The fraction is padded
    // on the right, so ".5" means 500 ms and not 5.
    const qint64 ms = match.captured(1).toLongLong() * 3600000 + minutes * 60000 + seconds * 1000
                      + (fraction.isEmpty() ? 0 : QString(fraction).leftJustified(3, QLatin1Char('0')).toInt());
    return ms > std::numeric_limits<int>::max() ? -1 : int(ms);
}

QString QzenDurationEdit::textFromValue(int value) const
{
    return durationText(value);
}

// Text that is not a complete duration leaves the current value as it is.
int QzenDurationEdit::valueFromText(const QString& input) const
{
    const int ms = milliseconds(input);
    return ms < 0 ? value() : ms;
}

// Refuses characters that cannot occur in a duration. Incomplete text such as "01:0" is
// Intermediate, so that typing can go on.
QValidator::State QzenDurationEdit::validate(QString& input, int&) const
{
    for (const QChar c : input)
    {
        if (!c.isDigit() && c != QLatin1Char(':') && c != QLatin1Char('.') && !c.isSpace())
            return QValidator::Invalid;
    }
    const int ms = milliseconds(input);
    if (ms < 0)
        return QValidator::Intermediate;
    // A complete duration outside the range is Intermediate as well: on the way to a longer time
    // the text may pass through values below the minimum.
    return ms >= minimum() && ms <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

// Offers the three modes as radio buttons and checks the one the rows share. Without a usable
// first row, Reporting is checked.
QzenMonitoringModeDialog::QzenMonitoringModeDialog(const QzenDaModel* model, const QList<int>& rows, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent)
{
    setObjectName(QStringLiteral("QzenMonitoringModeDialog"));
    setWindowTitle(tr("Monitoring Mode"));
    auto* grid = new QGridLayout(this);
    const QString help = tr("The monitoring mode to be set for the MonitoredItems.");
    m_modes = new QButtonGroup(this);
    const QStringList names = {tr("Disabled"), tr("Sampling"), tr("Reporting")};
    for (int mode = 0; mode < 3; ++mode)
    {
        auto* button = new QRadioButton(names.at(mode));
        button->setWhatsThis(help);
        // The button's id is the mode's number, which monitoringMode() returns directly; the order
        // of the names must match it.
        m_modes->addButton(button, mode);
        grid->addWidget(button, mode, 1);
    }
    auto* label = new QLabel(tr("Monitoring Mode:"));
    label->setWhatsThis(help);
    grid->addWidget(label, 0, 0);
    int mode = 2;
    bool mixed = false;
    if (model && !rows.isEmpty() && rows.first() >= 0 && rows.first() < model->rowCount())
    {
        // A mode asked for and not yet answered is shown as the row's.
        mode = model->requestedItem(rows.first()).monitoringMode;
        // Compares the rows with the first one; indexes outside the model are ignored.
        for (int row : rows)
            mixed = mixed || (row >= 0 && row < model->rowCount() && model->requestedItem(row).monitoringMode != mode);
    }
    // Rows in different modes show none checked: accepted so, no row changes.
    if (!mixed)
        m_modes->button(mode >= 0 && mode <= 2 ? mode : 2)->setChecked(true);
    addButtons(this, grid, 3);
    restoreWindowGeometry();
}

// Returns -1 while no button is checked, as for rows in different modes; callers must take that as
// "no change".
int QzenMonitoringModeDialog::monitoringMode() const
{
    return m_modes->checkedId();
}

QzenPublishingModeDialog::QzenPublishingModeDialog(bool enabled, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent)
{
    setObjectName(QStringLiteral("QzenPublishingModeDialog"));
    setWindowTitle(tr("Publishing Mode"));
    auto* grid = new QGridLayout(this);
    m_enabled = new QCheckBox;
    m_enabled->setChecked(enabled);
    addRow(grid, 0, tr("Publishing Enabled:"), m_enabled, tr("Enables or disables publishing for the subscription."));
    // Grid and buttons are kept for setMixed(), which inserts its note in the buttons' row.
    m_grid = grid;
    m_buttons = addButtons(this, grid, 1);
    restoreWindowGeometry();
}

// For subscriptions in different states: the box starts partially checked and the note goes above
// the buttons. Left that way, publishingState() still reports PartiallyChecked.
void QzenPublishingModeDialog::setMixed(const QString& note)
{
    m_enabled->setTristate(true);
    m_enabled->setCheckState(Qt::PartiallyChecked);
    // Once the user chose, the box has two states again.
    connect(m_enabled, &QCheckBox::stateChanged, this, [this](int state) {
        if (state != Qt::PartiallyChecked)
            m_enabled->setTristate(false);
    });
    addNote(m_grid, 1, m_buttons, note);
}

// Partially checked reads as false here. After setMixed(), use publishingState() to tell "disable"
// from "not chosen".
bool QzenPublishingModeDialog::publishingEnabled() const
{
    return m_enabled->checkState() == Qt::Checked;
}

Qt::CheckState QzenPublishingModeDialog::publishingState() const
{
    return m_enabled->checkState();
}
