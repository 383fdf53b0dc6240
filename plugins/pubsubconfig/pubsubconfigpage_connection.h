// The property page of a PubSub connection: name, Enabled, PublisherId with its type, address and
// interface, and the datagram or broker transport settings of its (fixed) transport.
#pragma once

#include "pubsubconfigpagebase.h"

class QCheckBox;
class QComboBox;
class QDoubleValidator;
class QGroupBox;
class QLabel;
class QLineEdit;
namespace PubSubBase {
class PubSubConnection;
}

class QzenPubSubConnectionPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubConnectionPage(QWidget* parent = nullptr);

    using QzenPubSubAbstractPage::setApplicationInterface;
    void setApplicationInterface(QzenApplicationInterface* app) override;
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    void setConnection(PubSubConfigurationData* configuration, PubSubBase::PubSubConnection* connection);
    void setExpertMode(bool on) override;
    void setAddressEditable(bool editable);
    void clear();
    void clearObjects() override;
    QString name() const override;

public slots:
    void sltOk() override;
    void sltCancel() override;
    void sltConnectionChanged();
    void sltConnPublisherIdTypeChanged();
    void sltExpertModeToggled(bool on);

private:
    void buildForm();
    // Writes the transport settings into the connection's record; never into a body of another type.
    void writeTransportSettings();

    PubSubConfigurationData* m_configuration = nullptr;
    PubSubBase::PubSubConnection* m_connection = nullptr;
    // The stored PublisherId has no type item: the page shows UInt16 "1" instead.
    bool m_publisherIdFallback = false;
    QDoubleValidator* m_validator = nullptr;

    QLineEdit* lineEdit_name = nullptr;
    QCheckBox* checkBox_enabled = nullptr;
    QComboBox* comboBox_publisherId = nullptr;
    QLineEdit* lineEdit_publisherId = nullptr;
    QComboBox* comboBox_transportFacet = nullptr;
    QLineEdit* lineEdit_address = nullptr;
    QLabel* label_addressInterface = nullptr;
    QLineEdit* lineEdit_addressInterface = nullptr;
    QGroupBox* groupBox_datagram = nullptr;
    QLineEdit* lineEdit_discoveryAddress = nullptr;
    QLineEdit* lineEdit_discoveryInterface = nullptr;
    QGroupBox* groupBox_broker = nullptr;
    QLineEdit* lineEdit_resourceUri = nullptr;
    QLineEdit* lineEdit_authProfileUri = nullptr;
    QCheckBox* checkBox_expertMode = nullptr;
};
