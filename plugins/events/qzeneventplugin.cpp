#include "qzeneventplugin.h"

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
    QzenEventSettings::registerSettings(app);
}

void QzenEventPlugin::logMessage(int level, const QString& text, unsigned int projectServerId, const QString& source)
{
    // The application publishes its interface for the whole process; documents of tests or
    // several windows all log there.
    if (QzenApplicationInterface* app = QzenApplicationInterface::processInterface())
    {
        app->log(level, text, int(projectServerId), source);
    }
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
    const bool showDate = m_app->setting(QStringLiteral("EventsPlugin.ShowDateWithTimestamps"), QVariant()).toBool();
    auto* document = new QzenEventWidget(m_app, showDate, parent);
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
    for (QzenEventWidget* document : documents())
    {
        document->sessionStatusChanged(projectServerId, status, namespaces);
    }
}

void QzenEventPlugin::serverRemoved(unsigned int projectServerId)
{
    for (QzenEventWidget* document : documents())
    {
        document->serverRemoved(projectServerId);
    }
}
