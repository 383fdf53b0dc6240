// The property page of a DataSetReader: identity, the filters that tie it to its writer (PublisherId,
// WriterGroupId, DataSetWriterId), security, content masks, the UADP message or broker transport
// settings, and the subscribed data set through the hosted data set editor.
#pragma once

#include "pubsubconfigelementsupport.h"
#include "pubsubconfigpagebase.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QDoubleValidator;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;
class QzenSubDataSetEditorHook;

class QzenPubSubDataSetReaderPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubDataSetReaderPage(QWidget* parent = nullptr);
    ~QzenPubSubDataSetReaderPage() override;

    using QzenPubSubAbstractPage::setApplicationInterface;
    void setApplicationInterface(QzenApplicationInterface* app) override;
    // Hosts the subscribed data set editor (the page owns the hook; the widget joins the page).
    void setDataSetEditor(QzenSubDataSetEditorHook* editor);
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setDataSetReader(PubSubConfigurationData* configuration, PubSubBase::DataSetReader* reader);
    void setExpertMode(bool on) override;
    void clear();
    void hideDataSetGroup();
    void clearObjects() override;
    QString name() const override;

public slots:
    void refresh();
    void sltOk() override;
    void sltCancel() override;
    void sltDataSetReaderChanged();
    void sltDataSetReaderSecurityModeChanged(int mode);
    void sltDsrPublisherIdTypeChanged();
    void sltExpertModeToggled(bool on);

private:
    void buildForm();

    PubSubConfigurationData* m_configuration = nullptr;
    PubSubBase::DataSetReader* m_reader = nullptr;
    std::unique_ptr<QzenSubDataSetEditorHook> m_editor;
    QDoubleValidator* m_validator = nullptr;
    PubSubElementSupport::HeldNumbers m_kept;
    quint32 m_storedFieldMask = 0;
    quint32 m_storedNetworkMask = 0;
    quint32 m_storedMessageMask = 0;
    // The stored PublisherId has no type item: the page shows UInt16 "1" instead.
    bool m_publisherIdFallback = false;
    // The reader holds UADP message settings / broker transport settings the page can write.
    bool m_uadpBody = false;
    bool m_brokerBody = false;

    QLineEdit* lineEdit_name = nullptr;
    QCheckBox* checkBox_enabled = nullptr;
    QComboBox* comboBox_publisherId = nullptr;
    QLineEdit* lineEdit_publisherId = nullptr;
    QSpinBox* spinBox_wgId = nullptr;
    QSpinBox* spinBox_dswId = nullptr;
    QComboBox* comboBox_securityMode = nullptr;
    QLabel* label_securityGroupId = nullptr;
    QLineEdit* lineEdit_securityGroupId = nullptr;
    QLabel* label_dsfContentMask = nullptr;
    QComboBox* comboBox_dsfContentMask = nullptr;
    QDoubleSpinBox* doubleSpinBox_messageReceiveTimeout = nullptr;
    QLabel* label_keyFrameCount = nullptr;
    QSpinBox* spinBox_keyFrameCount = nullptr;
    QLabel* label_headerLayoutUri = nullptr;
    QLineEdit* lineEdit_headerLayoutUri = nullptr;
    QGroupBox* groupBox_uadp = nullptr;
    // The whole UInt32 range of a GroupVersion (a QSpinBox stops at 2^31 - 1).
    QDoubleSpinBox* spinBox_uadp_gv = nullptr;
    QSpinBox* spinBox_uadp_nmn = nullptr;
    QSpinBox* spinBox_uadp_dso = nullptr;
    QLineEdit* lineEdit_uadp_dscid = nullptr;
    QComboBox* comboBox_uadp_nmcm = nullptr;
    QComboBox* comboBox_uadp_dsmcm = nullptr;
    QDoubleSpinBox* doubleSpinBox_uadp_pi = nullptr;
    QDoubleSpinBox* doubleSpinBox_uadp_ro = nullptr;
    QDoubleSpinBox* doubleSpinBox_uadp_po = nullptr;
    QGroupBox* groupBox_json = nullptr;
    QComboBox* comboBox_json_nmcm = nullptr;
    QComboBox* comboBox_json_dsmcm = nullptr;
    QGroupBox* groupBox_broker = nullptr;
    QLineEdit* lineEdit_queueName = nullptr;
    QComboBox* comboBox_requestedDeliveryGuarantee = nullptr;
    QLineEdit* lineEdit_resourceUri = nullptr;
    QLineEdit* lineEdit_authProfileUri = nullptr;
    QLineEdit* lineEdit_metadataQueueName = nullptr;
    QGroupBox* groupBox_targetVariables = nullptr;
    QVBoxLayout* m_dataSetLayout = nullptr;
    QCheckBox* checkBox_expertMode = nullptr;
};
