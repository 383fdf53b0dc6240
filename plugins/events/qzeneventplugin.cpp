/*
 * Connects the event documents to the application: it sets up resources and settings, builds event
 * widgets and passes session and server changes on to them. initialize must run before
 * createDocument, which reads a setting through the stored application pointer. Created widgets
 * are kept in a document list, and both notifications go through that list.
 */
#include "qzeneventplugin.h"

#include "constants.h"
#include "qzeneventsettings.h"
#include "qzeneventwidget.h"

#include <app/qzenapplicationinterface.h>

static void initEventResources()
{
    Q_INIT_RESOURCE(events); // resources of a static library are linked only when named
}

QzenEventPlugin::~QzenEventPlugin() = default;

void QzenEventPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    initEventResources();
    // Stores defaults for settings that have no value yet, so createDocument can read one without
    // giving a default.
    QzenEventSettings::registerSettings(app);
}

QString QzenEventPlugin::name() const
{
    return tr("Events Plugin");
}

QStringList QzenEventPlugin::documentTypes() const
{
    return {QStringLiteral("Event View")};
}

QWidget* QzenEventPlugin::createDocument(const QString&, QWidget* parent)
{
    const bool showDate = m_app->setting(QLatin1String(QzenEventsKey::ShowDateWithTimestamps), QVariant()).toBool();
    auto* document = new QzenEventWidget(m_app, showDate, parent);
    // Session changes and removed servers reach a widget through this list, so a document left out
    // would not hear of them.
    m_documents.add(document);
    return document;
}

QString QzenEventPlugin::documentDescription(const QString&) const
{
    return tr("This document type can be used to subscribe to events and alarms of the UA server. It supports the "
              "selection of event fields and can acknowledge and confirm alarms. It also supports reading of "
              "historical event data for a given time period.");
}

QList<QzenEventWidget*> QzenEventPlugin::documents()
{
    return m_documents.living();
}

void QzenEventPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                           const NamespaceMap& namespaces)
{
    m_documents.forEach([&](QzenEventWidget* document) {
        document->sessionStatusChanged(projectServerId, status, namespaces);
    });
}

void QzenEventPlugin::serverRemoved(unsigned int projectServerId)
{
    m_documents.forEach([&](QzenEventWidget* document) { document->serverRemoved(projectServerId); });
}
