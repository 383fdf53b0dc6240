/*
 * Shows the data access view with live values, and the dialogs that belong to it. The view scene
 * starts two test servers, connects a session to each, lets the plugin create the document, adds
 * four items per server and runs the event loop until all eight values are good. The dialog scenes
 * need no server, and those that read settings share one settings object. Whatever a returned
 * widget still uses is static, because main shows it after the scene function has ended.
 */
#include "scene.h"

#include "plainsession.h"
#include "testserver.h"

#include <qzendadialogs.h>
#include <qzendadocument.h>
#include <qzendamodel.h>
#include <qzendaplugin.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMap>

#include <cstdio>
#include <memory>

namespace {

// The data access view's settings with their shipped values.
class DaSettings : public QzenApplicationInterface
{
public:
    // A key in the table wins over the caller's default: the default queue size is 1 whatever the
    // caller passes. Only keys missing from the table fall back to defaultValue.
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        static const QMap<QString, QVariant> values = {
            {QStringLiteral("DaPlugin.PublishingInterval.Minimum"), 0.0},
            {QStringLiteral("DaPlugin.PublishingInterval.Maximum"), 50000.0},
            {QStringLiteral("DaPlugin.SamplingInterval.Minimum"), -1.0},
            {QStringLiteral("DaPlugin.SamplingInterval.Maximum"), 50000.0},
            {QStringLiteral("DaPlugin.SamplingInterval.Default"), 250.0},
            {QStringLiteral("DaPlugin.QueueSize.Maximum"), 100},
            {QStringLiteral("DaPlugin.QueueSize.Default"), 1},
        };
        return values.value(key, defaultValue);
    }
    QString serverName(quint32) const override { return QStringLiteral("Unknown Server"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {}; }
    void log(int, const QString&, int, const QString&) override {}
};

// The dialogs are given this pointer and outlive the scene function, so the object is static.
DaSettings* settings()
{
    static DaSettings instance;
    return &instance;
}

// Two test servers, each with a session, for the view.
class TwoServers : public DaSettings
{
public:
    QString serverName(quint32 id) const override
    {
        return id == 1 ? QStringLiteral("Line 1 Server") : QStringLiteral("Line 2 Server");
    }
    QList<quint32> projectServerIds() const override { return {1, 2}; }
    // Server ids start at 1 and the array at 0, so id 2 gives sessions[1]. The range check turns
    // ids such as 0 or 3 into null instead of reading outside the array.
    UaClientSdk::UaSession* session(unsigned int id) const override
    {
        return id >= 1 && id <= 2 ? sessions[id - 1].get() : nullptr;
    }
    // Members are destroyed in reverse order, so declaring the servers first lets the sessions go
    // while their servers still exist.
    std::unique_ptr<kestrova::test::TestServer> servers[2];
    std::unique_ptr<UaClientSdk::UaSession> sessions[2];
};

} // namespace

// The view with items of two servers, their values updating every 100 ms.
KESTROVA_SCENE(da_view_two_servers)
{
    static TwoServers app;
    // Declared after app and so destroyed before it, as the plugin is initialised with a pointer
    // to app.
    static QzenDaPlugin plugin;
    if (UaStackSetup::initialize() != 0)
        return nullptr;
    for (int i = 0; i < 2; ++i)
    {
        std::string error;
        // The node count passed here has to cover the items added below, which use Da.0 to Da.3.
        app.servers[i] = kestrova::test::TestServer::start(
            {"--extension", KESTROVA_DA_NODES, "--extension-arg", "da-nodes=4"}, &error);
        if (!app.servers[i])
        {
            std::fprintf(stderr, "da_view_two_servers: test server: %s\n", error.c_str());
            return nullptr;
        }
        app.sessions[i] = std::make_unique<UaClientSdk::UaSession>();
        const std::string name = "daview-shot" + std::to_string(i + 1);
        if (kestrova::test::connectPlainSession(*app.sessions[i], app.servers[i]->endpointUrl(), name.c_str()).isNotGood())
            return nullptr;
    }
    // Both sessions are connected by now, so the plugin never sees an application with only one of
    // its servers ready.
    plugin.initialize(&app);
    auto* view = static_cast<QzenDaDocument*>(plugin.createDocument(QStringLiteral("Data Access View"), nullptr));
    auto* model = static_cast<QzenDaModel*>(view->model());
    for (quint32 server = 1; server <= 2; ++server)
    {
        QList<QzenDaItem> items;
        for (int i = 0; i < 4; ++i)
        {
            // Starting from the model's default item keeps its other settings; only the interval,
            // node and name are replaced.
            QzenDaItem item = model->defaultItem();
            item.samplingInterval = 100;
            item.nodeId = UaNodeId(UaString(QStringLiteral("Da.%1").arg(i).toUtf8().constData()), 1);
            item.displayName = QStringLiteral("V%1").arg(i);
            items.append(item);
        }
        model->addItems(server, items);
    }
    QElapsedTimer timer;
    timer.start();
    // An empty model passes the loop without a single check, so the final comparison is what
    // rejects it. Two servers with four items each make 8 rows; changing either number means
    // changing this one too.
    auto allGood = [model] {
        for (int row = 0; row < model->rowCount(); ++row)
        {
            if (model->item(row).value.statusCode() != OpcUa_Good)
                return false;
        }
        return model->rowCount() == 8;
    };
    // Rows are inspected only once the model is idle. If a value stays bad, the loop ends after 30
    // seconds and the view is shown as it is.
    while (!(model->idle() && allGood()) && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    view->resize(1100, 260);
    // The widths come from the cell contents, so this has to follow the wait for the values.
    for (int column = 0; column < model->columnCount(); ++column)
        view->resizeColumnToContents(column);
    view->setWindowTitle(QStringLiteral("Data Access View"));
    return view;
}

// The subscription settings with the counts shown as durations.
KESTROVA_SCENE(da_subscription_dialog_time_mode)
{
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = 500;
    parameters.lifetimeCount = 2400;
    parameters.maxKeepAliveCount = 10;
    auto* dialog = new QzenSubscriptionDialog(settings(), parameters);
    // Counts are multiples of the publishing interval: 2400 times 500 ms is a lifetime of 20
    // minutes, and 10 times 500 ms is a keep-alive time of 5 seconds.
    dialog->setTimeMode(true);
    return dialog;
}

// Monitored item settings with the configured defaults.
KESTROVA_SCENE(da_item_dialog)
{
    return new QzenItemDialog(settings(), nullptr, {});
}

// Uses the same parameters as the time mode scene, so the two pictures differ only in how the
// counts are shown. When changing them, keep the lifetime count at three times the keep-alive
// count or more, as OPC UA requires.
KESTROVA_SCENE(da_subscription_dialog)
{
    UaClientSdk::SubscriptionParameters parameters;
    parameters.publishingInterval = 500;
    parameters.lifetimeCount = 2400;
    parameters.maxKeepAliveCount = 10;
    return new QzenSubscriptionDialog(settings(), parameters);
}

KESTROVA_SCENE(da_monitoring_mode_dialog)
{
    return new QzenMonitoringModeDialog(nullptr, {});
}

KESTROVA_SCENE(da_publishing_mode_dialog)
{
    return new QzenPublishingModeDialog(true);
}
