#include "qzengdsconfigplugin.h"

#include "constants.h"
#include "qzengdsconfigwidget.h"

#include <app/qzenapplicationinterface.h>

#include <limits>

namespace {

// A switch as stored: a bool, a number, or the texts true/false, 1/0; anything else is the default.
bool readSwitch(const QVariant& value, bool defaultValue)
{
    if (value.userType() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return defaultValue;
}

// An unsigned 32-bit count; a negative, a larger or an unreadable value is the default.
uint readCount(const QVariant& value, uint defaultValue)
{
    bool ok = false;
    const qlonglong number = value.toString().trimmed().toLongLong(&ok);
    if (!ok || number < 0 || number > qlonglong(std::numeric_limits<quint32>::max()))
        return defaultValue;
    return uint(number);
}

} // namespace

void QzenGDSConfigPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    if (!m_app)
        return;
    // Written back so that the keys, with their values, are listed among the user's settings.
    const QString ignore = QLatin1String(QzenGdsConfigKey::IgnoreExtension);
    // An unreadable value (a file edited by hand) is the default, not "no bound" on the list calls.
    m_app->setSetting(ignore, readSwitch(m_app->setting(ignore, false), false));
    const QString maxCalls = QLatin1String(QzenGdsConfigKey::MaxMethodCalls);
    m_app->setSetting(maxCalls, readCount(m_app->setting(maxCalls, 100), 100));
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
