// The first-start question whether and how often to check for updates.
#pragma once

#include <QDialog>
#include <QVariant>

class QCheckBox;
class QLabel;
class QSpinBox;

class QzenUpdateDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QzenUpdateDialog(QWidget* parent = nullptr);
    ~QzenUpdateDialog() override;

    bool checkForUpdates() const;
    int updateInterval() const;
    QCheckBox* checkBox() const { return m_check; }
    QSpinBox* spinBox() const { return m_interval; }
    QLabel* intervalLabel() const { return m_intervalLabel; }

private:
    QCheckBox* m_check;
    QLabel* m_intervalLabel;
    QSpinBox* m_interval;
};

// Asks once: when "AutomaticUpdate.CheckForUpdates" has no value in 'settings', runs the dialog and
// stores both answers however it was closed. Returns true when it asked.
class QzenSettingsStore
{
public:
    virtual ~QzenSettingsStore() = default;
    virtual QVariant value(const QString& key, const QVariant& defaultValue) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
};
bool askAutomaticUpdate(QzenSettingsStore* settings, QWidget* parent);
