// The property page of a writer group: identity, security, timing, header layout, the UADP message
// settings and the datagram or broker transport settings. The header layout keeps the group's
// network message mask and ordering and its writers' masks in line (see the rules in the .cpp).
#pragma once

#include "pubsubconfigelementsupport.h"
#include "pubsubconfigpagebase.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class UaUadpWriterGroupMessageValue;

class QzenPubSubWriterGroupPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubWriterGroupPage(QWidget* parent = nullptr);

    using QzenPubSubAbstractPage::setApplicationInterface;
    void setApplicationInterface(QzenApplicationInterface* app) override;
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setWriterGroup(PubSubConfigurationData* configuration, PubSubBase::WriterGroup* group);
    PubSubBase::WriterGroup* writerGroup() const { return m_group; }
    void setExpertMode(bool on) override;
    void disableGroupVersion();
    void clear();
    void clearObjects() override;
    QString name() const override;
    // Checks and writes the page into the group; false when a check refused it (nothing written).
    bool applyChanges(bool recalculateFixedLayout);

public slots:
    void sltOk() override;
    void sltCancel() override;
    void sltWriterGroupChanged();
    void sltWriterGroupSecurityModeChanged(int index);
    void sltWriterGroupHeaderLayoutChanged(int index);
    void sltWriterGroupDataSetOrderingChanged(int index);
    void sltExpertModeToggled(bool on);

private:
    void buildForm();
    // The load-time header layout check on the copy of the settings; true when the page stays
    // modified after the load.
    bool checkHeaderLayout(OpcUa_Int32 layout, UaUadpWriterGroupMessageValue& settings);
    void setUadpMaskCombo(quint32 mask);
    // The broker fields only expert mode shows.
    void setBrokerExpertFieldsVisible(bool visible);

    PubSubConfigurationData* m_configuration = nullptr;
    PubSubBase::WriterGroup* m_group = nullptr;
    PubSubElementSupport::HeldNumbers m_kept;
    bool m_loading = false;
    quint32 m_storedNetworkMask = 0;
    // The mask, its stored value, its editability and the GroupVersion as the load left them, and
    // whether a change of the layout has replaced them since.
    struct LoadedMask
    {
        quint32 shown = 0;
        quint32 stored = 0;
        bool editable = false;
        double groupVersion = 0;
        bool replaced = false;
    } m_loadedMask;
    // The group's message settings are a UADP body: only then are the UADP fields shown and written.
    bool m_uadpBody = false;
    // The group's transport settings are a datagram or a broker body: only then are their fields shown.
    bool m_datagramBody = false;
    bool m_brokerBody = false;

    QLineEdit* lineEdit_name = nullptr;
    QCheckBox* checkBox_enabled = nullptr;
    QComboBox* comboBox_securityMode = nullptr;
    QLabel* label_securityGroupId = nullptr;
    QLineEdit* lineEdit_securityGroupId = nullptr;
    QSpinBox* spinBox_maxSize = nullptr;
    QSpinBox* spinBox_id = nullptr;
    QDoubleSpinBox* doubleSpinBox_publishingInterval = nullptr;
    QDoubleSpinBox* doubleSpinBox_keepAliveTime = nullptr;
    QComboBox* comboBox_headerLayoutUri = nullptr;
    QGroupBox* groupBox_uadp = nullptr;
    // The whole UInt32 range of a GroupVersion (a QSpinBox stops at 2^31 - 1).
    QDoubleSpinBox* spinBox_uadp_gv = nullptr;
    QComboBox* comboBox_uadp_dso = nullptr;
    QComboBox* comboBox_uadp_nmcm = nullptr;
    QDoubleSpinBox* doubleSpinBox_uadp_so = nullptr;
    QDoubleSpinBox* doubleSpinBox_uadp_po = nullptr;
    QGroupBox* groupBox_json = nullptr;
    QComboBox* comboBox_json_nmcm = nullptr;
    QGroupBox* groupBox_datagram = nullptr;
    QSpinBox* spinBox_messageRepeatCount = nullptr;
    QDoubleSpinBox* doubleSpinBox_messageRepeatDelay = nullptr;
    QGroupBox* groupBox_broker = nullptr;
    QLineEdit* lineEdit_queueName = nullptr;
    QLabel* label_requestedDeliveryGuarantee = nullptr;
    QComboBox* comboBox_requestedDeliveryGuarantee = nullptr;
    QLabel* label_resourceUri = nullptr;
    QLineEdit* lineEdit_resourceUri = nullptr;
    QLabel* label_authProfileUri = nullptr;
    QLineEdit* lineEdit_authProfileUri = nullptr;
    QCheckBox* checkBox_expertMode = nullptr;
};
