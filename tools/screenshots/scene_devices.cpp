#include "scene.h"

#include "plainsession.h"
#include "testserver.h"

#include <qzendevicesdocument.h>
#include <qzendevicesmodel.h>
#include <qzendevicesplugin.h>
#include <qzendeviceswidget.h>
#include <qzenparametersmodel.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// One gateway with a session, for the devices view.
class Gateway : public QzenApplicationInterface
{
public:
    QVariant setting(const QString&, const QVariant& defaultValue) const override { return defaultValue; }
    QString serverName(quint32) const override { return QStringLiteral("Line 1 Gateway"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {1}; }
    void log(int, const QString&, int, const QString&) override {}
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session.get() : nullptr; }
    QStringList namespaceTable(unsigned int id) const override
    {
        QStringList table;
        if (id != 1 || !m_session)
            return table;
        const UaStringArray uris = m_session->namespaceTable();
        for (OpcUa_UInt32 i = 0; i < uris.length(); ++i)
            table.append(QString::fromUtf8(UaString(uris[i]).utf8Text()));
        return table;
    }
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

bool settleUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 30000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace

// The devices view of a gateway with a device selected: its properties, parameters and methods.
KESTROVA_SCENE(devices_view)
{
    static Gateway app;
    static QzenDevicesPlugin plugin;
    if (UaStackSetup::initialize() != 0)
        return nullptr;
    std::string error;
    app.m_server = kestrova::test::TestServer::start({"--extension", KESTROVA_DI_GATEWAY}, &error);
    if (!app.m_server) {
        std::fprintf(stderr, "devices_view: test server: %s\n", error.c_str());
        return nullptr;
    }
    app.m_session = std::make_unique<UaClientSdk::UaSession>();
    if (kestrova::test::connectPlainSession(*app.m_session, app.m_server->endpointUrl(), "devices-shot").isNotGood())
        return nullptr;
    plugin.initialize(&app);
    auto* document = static_cast<QzenDevicesDocument*>(plugin.createDocument(QStringLiteral("Devices View"), nullptr));
    document->resize(900, 560);
    QzenDevicesModel* model = document->model(1);
    if (!model)
        return nullptr;
    const QModelIndex deviceSet = model->index(0, 0);
    if (!settleUntil([&] { return model->idle() && model->rowCount(deviceSet) == 4; }))
        return nullptr;
    QTreeView* view = document->treeView(1);
    view->expand(model->index(1, 0, deviceSet));
    settleUntil([&] { return model->idle(); });
    const QModelIndex pump = model->index(2, 0, deviceSet);
    view->setCurrentIndex(pump);
    QzenDevicesWidget* editor = document->deviceEditor();
    settleUntil([&] {
        return editor->idle() && editor->parametersModel() && editor->parametersModel()->idle()
            && editor->parametersModel()->rowCount() > 0;
    });
    view->resizeColumnToContents(0);
    return document;
}
