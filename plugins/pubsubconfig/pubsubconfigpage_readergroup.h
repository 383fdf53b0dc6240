// The property page of a reader group: name, Enabled and the maximum network message size.
#pragma once

#include "pubsubconfigelementsupport.h"
#include "pubsubconfigpagebase.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

// Form for one reader group, which it refers to but does not own. Changes stay in the widgets
// until sltOk; sltCancel drops them.
class QzenPubSubReaderGroupPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubReaderGroupPage(QWidget* parent = nullptr);

    using QzenPubSubAbstractPage::setApplicationInterface;
    void setApplicationInterface(QzenApplicationInterface* app) override;
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setReaderGroup(PubSubConfigurationData* configuration, PubSubBase::ReaderGroup* group);
    void clearObjects() override;
    QString name() const override;

public slots:
    void sltOk() override;
    void sltCancel() override;
    void sltReaderGroupChanged();

private:
    PubSubConfigurationData* m_configuration = nullptr;
    // Null until a group is set and after clearObjects; sltOk and sltCancel then return at once.
    PubSubBase::ReaderGroup* m_group = nullptr;
    // Filled on load and asked on OK, with the spin box as the key.
    PubSubElementSupport::HeldNumbers m_kept;

    QLineEdit* lineEdit_name = nullptr;
    QCheckBox* checkBox_enabled = nullptr;
    QSpinBox* spinBox_maxSize = nullptr;
};
