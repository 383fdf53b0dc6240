/*
 * Stores a notes document's text and server id in the project file and offers the plug-in's
 * document types. On load, stored server ids pass through serverMap to the ids of the current run,
 * and an id the map lacks becomes -1. The map and translated ids go into function statics, which a
 * test reads without the plug-in object.
 */
#include "notesplugin.h"

#include <app/qzenapplicationinterface.h>

#include <QLabel>
#include <QSettings>

void NotesWidget::saveDocument(QSettings* settings)
{
    // With failure set the Text key is left out, while the server id is still written.
    if (failure.isEmpty())
        settings->setValue(QStringLiteral("Text"), toPlainText());
    settings->setValue(QStringLiteral("Server"), serverId);
}

void NotesWidget::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    setPlainText(settings->value(QStringLiteral("Text")).toString());
    serverId = serverMap.value(settings->value(QStringLiteral("Server"), -1).toInt(), -1);
}

QStringList NotesPlugin::documentTypes() const
{
    return {QStringLiteral("Data Access View"), QStringLiteral("Notes View"), QStringLiteral("Plain View")};
}

QWidget* NotesPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    if (documentType == QLatin1String("Plain View"))
        return new QLabel(documentType, parent);
    return documentTypes().contains(documentType) ? new NotesWidget(parent) : nullptr;
}

void NotesPlugin::saveProject(QSettings* settings)
{
    QStringList ids;
    for (quint32 id : m_app->projectServerIds())
        ids << QString::number(id);
    settings->setValue(QStringLiteral("ServerIds"), ids);
}

void NotesPlugin::loadProject(QSettings* settings, const QMap<int, int>& serverMap)
{
    loadedMap() = serverMap;
    // Cleared first, as the list outlives each load.
    loadedIds().clear();
    for (const QString& id : settings->value(QStringLiteral("ServerIds")).toStringList())
        loadedIds() << serverMap.value(id.toInt(), -1);
}

QMap<int, int>& NotesPlugin::loadedMap()
{
    static QMap<int, int> map;
    return map;
}

QList<int>& NotesPlugin::loadedIds()
{
    static QList<int> ids;
    return ids;
}
