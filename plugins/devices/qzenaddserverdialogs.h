// The dialogs that describe a server for the gateway to connect to: an OPC UA server (discovery tree
// and endpoint form) or a COM DA / AE / HDA or XML-DA server (name, host and ProgId). Each add
// button emits sigAddServer; the opening list page makes the gateway call.
#pragma once

#include <app/qzendocumentwidgetinterface.h>
#include <uawidgets/qzenbasewidget.h>
#include <uawidgets/qzendiscoverysetting.h>

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QzenApplicationInterface;
class QzenDiscoveryWidget;
class QzenEndpointSettingsWidget;

class QzenAddUaServerDialog : public QzenBaseWidget<QDialog>, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    QzenAddUaServerDialog(QzenApplicationInterface* application, QWidget* parent = nullptr);
    ~QzenAddUaServerDialog() override;

    void saveDocument(QSettings*) override {}
    void restoreDocument(QSettings*, const QMap<int, int>&) override {}

    // Offers the reverse connect controls (display flags 87) or not (23).
    void setReverseConnectAvailable(bool available);

    // "opc\.tcp://\S+" found in the URL, and a name.
    static bool inputComplete(const QString& endpointUrl, const QString& name);

    QzenDiscoveryWidget* discoveryWidget() const { return m_discovery; }
    QzenEndpointSettingsWidget* endpointSettings() const { return m_endpoint; }
    QLineEdit* nameEdit() const { return m_name; }
    QComboBox* prefixCombo() const { return m_prefix; }
    QPushButton* addContinueButton() const { return m_btnAddContinue; }
    QPushButton* addCloseButton() const { return m_btnAddClose; }

    // Close (and Escape): the entry browsed to is not remembered; one that was added is.
    void reject() override;

signals:
    void sigAddServer(const QzenDiscoverySetting& setting, int namespacePrefixOption);

public slots:
    void sltEndpointSelected(const QzenDiscoverySetting& setting);
    void sltEndpointActivated(const QzenDiscoverySetting&) {}
    void sltServerConfigChanged();
    void sltAddClose();
    void sltAddContinue();

private:
    bool add();

    QzenDiscoveryWidget* m_discovery = nullptr;
    QzenEndpointSettingsWidget* m_endpoint;
    QLineEdit* m_name;
    QComboBox* m_prefix;
    QPushButton* m_btnAddContinue;
    QPushButton* m_btnAddClose;
    QPushButton* m_btnClose;
};

class QzenAddComServerDialog : public QzenBaseWidget<QDialog>, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    // kind: 1 COM DA, 2 COM AE, 3 COM HDA, 4 XML-DA.
    QzenAddComServerDialog(int kind, QzenApplicationInterface* application, QWidget* parent = nullptr);

    void saveDocument(QSettings*) override {}
    void restoreDocument(QSettings*, const QMap<int, int>&) override {}

    // A name, and the host name (kind 4) or the ProgId (other kinds).
    static bool inputComplete(int kind, const QString& name, const QString& hostName, const QString& progId);

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* hostNameEdit() const { return m_nodeName; }
    QLineEdit* progIdEdit() const { return m_progId; }
    QPushButton* addContinueButton() const { return m_btnAddContinue; }
    QPushButton* addCloseButton() const { return m_btnAddClose; }

signals:
    void sigAddServer(const QzenDiscoverySetting& setting);

public slots:
    void sltComServerSelected(const QzenDiscoverySetting& setting);
    void sltComServerActivated(const QzenDiscoverySetting&) {}
    void sltServerConfigChanged();
    void sltAddClose();
    void sltAddContinue();

private:
    QzenDiscoverySetting setting() const;

    int m_kind;
    QLineEdit* m_name;
    QLineEdit* m_nodeName;
    QLineEdit* m_progId;
    QPushButton* m_btnAddContinue;
    QPushButton* m_btnAddClose;
    QPushButton* m_btnClose;
};
