// The configuration dialog over the default settings and the server properties edit form.
#include "scene.h"

#include "project/qzenserverproperties.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzenconfiguration.h"
#include "shell/qzenconfigurationdialog.h"

KESTROVA_SCENE(configuration_dialog)
{
    // The model has to exist before the dialog, which takes it in its constructor. It therefore
    // starts without a parent and is handed to the dialog afterwards, so that deleting the dialog
    // also deletes the model.
    auto* model = new QzenSettingsModel;
    QzenLastFiles files;
    loadConfiguration(*model, QStringLiteral("QzenKestrova"), files);
    auto* dialog = new QzenConfigurationDlg(model, nullptr);
    model->setParent(dialog);
    return dialog;
}

KESTROVA_SCENE(server_properties_edit)
{
    QzenDiscoverySetting setting;
    OpcUa_EndpointDescription endpoint;
    // Sets all members of the C structure to defined values, which both the partial filling below
    // and the later clear rely on.
    OpcUa_EndpointDescription_Initialize(&endpoint);
    OpcUa_String_AttachCopy(&endpoint.EndpointUrl, "opc.tcp://localhost:48010");
    OpcUa_String_AttachCopy(&endpoint.SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
    endpoint.SecurityMode = OpcUa_MessageSecurityMode_None;
    setting.setEndpointDescription(endpoint);
    // Frees the strings that AttachCopy allocated. It may only run after setEndpointDescription()
    // has read them.
    OpcUa_EndpointDescription_Clear(&endpoint);
    setting.displayName = QStringLiteral("Plant Server");
    setting.sessionName = QStringLiteral("Kestrova session");
    setting.pkiStoreIndex = 0;
    return new QzenServerProperties(setting, QzenServerProperties::Edit, nullptr);
}
