#include "qzengdsconfigplugin.h"

#include "constants.h"
#include "qzengdsconfigwidget.h"

#include <app/qzenapplicationinterface.h>

void QzenGDSConfigPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    if (!m_app)
        return;
    // Written back so that the keys, with their values, are listed among the user's settings.
    const QString ignore = QLatin1String(QzenGdsConfigKey::IgnoreExtension);
    m_app->setSetting(ignore, m_app->setting(ignore, false).toBool());
    const QString maxCalls = QLatin1String(QzenGdsConfigKey::MaxMethodCalls);
    m_app->setSetting(maxCalls, m_app->setting(maxCalls, 100).toUInt());
}

QWidget* QzenGDSConfigPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    if (documentType != tr("GDS Config View"))
        return nullptr;
    auto* widget = new QzenGDSConfigWidget(m_app, parent);
    m_documents.add(widget);
    return widget;
}

QString QzenGDSConfigPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("GDS Config View"))
        return QString();
    return tr("This document type allows configuring GDS servers.<br><b><font color=\"#FF0000\">Note: This feature is "
              "only available over encrypted connections while being authenticated as an administrative "
              "user.</font><br></b>");
}

void QzenGDSConfigPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                               const NamespaceMap& namespaces)
{
    m_documents.forEach([&](QzenGDSConfigWidget* document) {
        document->sessionStatusChanged(projectServerId, status, namespaces);
    });
}

void QzenGDSConfigPlugin::serverRemoved(unsigned int projectServerId)
{
    m_documents.forEach([&](QzenGDSConfigWidget* document) { document->serverRemoved(projectServerId); });
}

void QzenGDSConfigPlugin::serverModelChanged(unsigned int projectServerId, const UaNodeId& node, OpcUa_Byte change)
{
    m_documents.forEach(
        [&](QzenGDSConfigWidget* document) { document->serverModelChanged(projectServerId, node, change); });
}
