/*
 * Sets up and serves the table view that shows live values. initialize has to run first: it keeps
 * the application pointer and writes each listed setting back in a fixed type, which
 * createDocument then reads without a fallback. createDocument joins view, model and delegate and
 * enters the model in m_models, and through that list the later session changes and server
 * removals reach it.
 */
#include "qzendaplugin.h"
#include "constants.h"
#include "qzendadelegate.h"
#include "qzendadocument.h"
#include "qzendamodel.h"

#include <app/qzenapplicationinterface.h>

#include <QHeaderView>

void QzenDaPlugin::initialize(QzenApplicationInterface* app)
{
    m_app = app;
    // Registered so that a queued signal or call can carry a QModelIndex as an argument.
    qRegisterMetaType<QModelIndex>("QModelIndex");
    struct Key
    {
        const char* key;
        QVariant fallback;
    };
    // The type of each fallback decides the type its setting is stored in: 0.0 gives a double, 100
    // an int, 0u an unsigned int and true a bool. Changing a literal here therefore changes the
    // stored type too.
    const Key keys[] = {
        {QzenDaKey::PublishingIntervalMinimum, 0.0},
        {QzenDaKey::PublishingIntervalMaximum, 50000.0},
        {QzenDaKey::PublishingIntervalDefault, 500.0},
        {QzenDaKey::SamplingIntervalMinimum, -1.0},
        {QzenDaKey::SamplingIntervalMaximum, 50000.0},
        {QzenDaKey::SamplingIntervalDefault, 250.0},
        {QzenDaKey::QueueSizeMaximum, 100},
        {QzenDaKey::QueueSizeDefault, 1},
        {QzenDaKey::DiscardPolicyDefault, true},
        {QzenDaKey::ShowDateWithTimestamps, false},
        {QzenDaKey::PublishingEnabledDefault, true},
        {QzenDaKey::MonitoringModeDefault, QStringLiteral("Reporting")},
        {QzenDaKey::MaxNotificationsPerPublishDefault, 0u},
    };
    for (const Key& key : keys)
    {
        // Stored back in the key's own type, so a text that is no number becomes 0.
        QVariant value = m_app->setting(QLatin1String(key.key), key.fallback);
        const int type = key.fallback.userType();
        // A value that cannot be converted gets the default of the type and not the fallback: the
        // text abc for QueueSizeDefault is stored as 0, not as 1.
        if (!value.convert(type))
            value = QVariant(QVariant::Type(type));
        m_app->setSetting(QLatin1String(key.key), value);
    }
}

QString QzenDaPlugin::name() const
{
    return tr("Data Access Plugin");
}

QStringList QzenDaPlugin::documentTypes() const
{
    return {QStringLiteral("Data Access View")};
}

QWidget* QzenDaPlugin::createDocument(const QString& documentType, QWidget* parent)
{
    if (documentType != tr("Data Access View"))
        return nullptr;
    const bool showDate = m_app->setting(QLatin1String(QzenDaKey::ShowDateWithTimestamps)).toBool();
    auto* view = new QzenDaDocument(m_app, parent);
    view->setAcceptDrops(true);
    view->setDropIndicatorShown(true);
    view->setDragDropMode(QAbstractItemView::DropOnly);
    view->setShowGrid(false);
    view->verticalHeader()->hide();
    // The header is hidden but still decides the row height, here one line of the view's font.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height());
    view->setAlternatingRowColors(true);
    auto* model = new QzenDaModel(m_app, showDate, view);
    view->setModel(model);
    view->setItemDelegate(new QzenDaDelegate(view));
    view->resizeColumnToContents(0);
    m_models.add(model);
    return view;
}

QString QzenDaPlugin::documentDescription(const QString& documentType) const
{
    if (documentType != tr("Data Access View"))
        return QString();
    return tr("This document type offers a table view which automatically updates its values on data changes. It uses "
              "the UA publish/subscribe mechanism for updating the data.");
}

QList<QzenDaModel*> QzenDaPlugin::models()
{
    return m_models.living();
}

void QzenDaPlugin::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                        const NamespaceMap& namespaces)
{
    m_models.forEach([&](QzenDaModel* model) { model->sessionStatusChanged(projectServerId, status, namespaces); });
}

void QzenDaPlugin::serverRemoved(unsigned int projectServerId)
{
    m_models.forEach([&](QzenDaModel* model) { model->serverRemoved(projectServerId); });
}
