// The property page of a whole configuration: its Enabled flag and the buttons that hand the
// configuration to the document's save, write and show actions.
#pragma once

#include "pubsubconfigpagebase.h"

class QCheckBox;
class QPushButton;
namespace PubSubBase {
class PubSubConfiguration;
}

class QzenPubSubConfigurationPage : public QzenPubSubAbstractPage
{
    Q_OBJECT
public:
    explicit QzenPubSubConfigurationPage(QWidget* parent = nullptr);

    void setApplicationInterface(QzenApplicationInterface* app) override;
    void setConfiguration(PubSubBase::PubSubConfiguration* configuration);
    void loadItem(PubSubConfigurationData* configuration, void* object) override;
    PubSubBase::PubSubConfiguration* configuration() const { return m_configuration; }

signals:
    void saveToFile();
    void writeToServer();
    void showConfiguration();

public slots:
    void sltOk() override;
    void sltCancel() override;
    void sltConfigChanged();

private:
    PubSubBase::PubSubConfiguration* m_configuration = nullptr;
    QCheckBox* m_enabled;
    QPushButton* m_saveToFile;
    QPushButton* m_writeToServer;
    QPushButton* m_showConfig;
};
