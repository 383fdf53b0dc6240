// The modal dialog in which the user picks a server endpoint that takes a user-name login over
// opc.tcp and, when asked for, enters the user name and password.
#ifndef QZENDISCOVERYDIALOG_H
#define QZENDISCOVERYDIALOG_H

#include <uawidgets/qzendiscoverymodel.h>

#include <QDialog>

class QDialogButtonBox;
class QzenDiscoveryWidget;
class QzenEndpointSettingsWidget;

class QzenDiscoveryDialog : public QDialog
{
    Q_OBJECT
public:
    // settingsCallback must stay valid for the life of the dialog.
    QzenDiscoveryDialog(QzenSettingsCBInterface* settingsCallback, QzenTraceCBInterface* traceCallback,
        const QzenDiscoveryModel::RootFlags& rootFlags, const QList<OpcUa_MessageSecurityMode>& securityModes,
        bool showEndpointSettings);
    ~QzenDiscoveryDialog() override;

    QzenDiscoveryWidget* discoveryWidget;
    QzenEndpointSettingsWidget* endpointSettingsWidget;
    QDialogButtonBox* buttonBox;

public slots:
    void accept() override;
    void reject() override;
    void sltEndpointSelected(const QzenDiscoverySetting& setting);
    void sltServerConfigChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QzenSettingsCBInterface* m_settingsCallback;
    // The geometry as stored, and whether the dialog was ever shown: a look writes nothing.
    QByteArray m_storedGeometry;
    bool m_shown = false;
    QzenTraceCBInterface* m_traceCallback;
    bool m_showEndpointSettings;
};

#endif
