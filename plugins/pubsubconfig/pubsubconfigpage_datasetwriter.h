// The property page of a DataSetWriter: identity, content masks, key frame count, the UADP message
// or broker transport settings, and the published data set through the hosted data set editor.
#pragma once

#include "pubsubconfigelementsupport.h"
#include "pubsubconfigpagebase.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;
class QzenPubDataSetEditorHook;

class QzenPubSubDataSetWriterPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubDataSetWriterPage(QWidget* parent = nullptr);
    ~QzenPubSubDataSetWriterPage() override;

    using QzenPubSubAbstractPage::setApplicationInterface;
    void setApplicationInterface(QzenApplicationInterface* app) override;
    // Hosts the published data set editor (the page owns the hook; the widget joins the page).
    void setDataSetEditor(QzenPubDataSetEditorHook* editor);
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setDataSetWriter(PubSubConfigurationData* configuration, PubSubBase::DataSetWriter* writer);
    void setExpertMode(bool on) override;
    void clear();
    void hideDataSetGroup();
    void clearObjects() override;
    QString name() const override;

public slots:
    void refresh();
    void sltOk() override;
    void sltCancel() override;
    void sltDataSetWriterChanged();
    void sltExpertModeToggled(bool on);

private:
    void buildForm();
    // False (after telling the user) when the writer would refuse a changed content mask.
    bool masksAllowedByLayout(const PubSubBase::DataSetWriter* writer);
    QString dataSetName() const;

    PubSubConfigurationData* m_configuration = nullptr;
    PubSubBase::DataSetWriter* m_writer = nullptr;
    std::unique_ptr<QzenPubDataSetEditorHook> m_editor;
    PubSubElementSupport::HeldNumbers m_kept;
    quint32 m_storedFieldMask = 0;
    quint32 m_storedMessageMask = 0;
    // The writer's settings are a UADP message body, a broker transport body: only then shown.
    bool m_uadpBody = false;
    bool m_brokerBody = false;
    // JSON message settings: their mask is shown and written.
    bool m_jsonBody = false;
    quint32 m_storedJsonMask = 0;

    QLineEdit* lineEdit_name = nullptr;
    QCheckBox* checkBox_enabled = nullptr;
    QSpinBox* spinBox_dswId = nullptr;
    QLabel* label_dsfContentMask = nullptr;
    QComboBox* comboBox_dsfContentMask = nullptr;
    QLabel* label_keyFrameCount = nullptr;
    QSpinBox* spinBox_keyFrameCount = nullptr;
    QGroupBox* groupBox_uadp = nullptr;
    QComboBox* comboBox_uadp_dsmcm = nullptr;
    QSpinBox* spinBox_uadp_cs = nullptr;
    QSpinBox* spinBox_uadp_nmn = nullptr;
    QSpinBox* spinBox_uadp_dso = nullptr;
    QGroupBox* groupBox_json = nullptr;
    QComboBox* comboBox_json_dsmcm = nullptr;
    QGroupBox* groupBox_broker = nullptr;
    QLineEdit* lineEdit_queueName = nullptr;
    QComboBox* comboBox_requestedDeliveryGuarantee = nullptr;
    QLineEdit* lineEdit_resourceUri = nullptr;
    QLineEdit* lineEdit_authProfileUri = nullptr;
    QLineEdit* lineEdit_metadataQueueName = nullptr;
    QDoubleSpinBox* doubleSpinBox_metadataUpdateTime = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QVBoxLayout* m_dataSetLayout = nullptr;
    QCheckBox* checkBox_expertMode = nullptr;
};
