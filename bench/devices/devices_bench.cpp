// Loads the DeviceSet of the DI gateway fixture with many devices into the devices tree and prints
// the time to the rows with a cold DI kind cache, with a warm one (a rebrowse), and the longest
// pause of the GUI thread while the rows arrive.
//   bench_devices [devices (5000)] [references per Browse page (1000)]
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzendeviceslog.h>
#include <qzendevicesmodel.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace UaClientSdk;

namespace {

class BenchApp : public kestrova::test::TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    UaSession* m_session = nullptr;
};

// Milliseconds until the model is idle, and the longest gap between 5 ms heartbeats meanwhile.
double load(QzenDevicesModel& model, double* longestPause)
{
    QElapsedTimer timer;
    QElapsedTimer beat;
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        longest = qMax(longest, double(beat.nsecsElapsed()) / 1e6);
        beat.restart();
    });
    timer.start();
    beat.start();
    heartbeat.start();
    model.browse(model.index(0, 0));
    while (!model.idle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    *longestPause = longest;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int devices = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int perPage = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (UaStackSetup::initialize() != 0)
        return 1;
    std::string error;
    const std::string arg = "di-devices=" + std::to_string(devices);
    auto server = kestrova::test::TestServer::start({"--extension", KESTROVA_DI_GATEWAY, "--extension-arg", arg}, &error);
    if (!server) {
        std::fprintf(stderr, "test server: %s\n", error.c_str());
        return 1;
    }
    UaSession session;
    if (kestrova::test::connectPlainSession(session, server->endpointUrl(), "devices-bench").isNotGood())
        return 1;
    quint16 di = 0;
    const UaStringArray table = session.namespaceTable();
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i) {
        if (QString::fromUtf8(UaString(table[i]).utf8Text()) == QLatin1String("http://opcfoundation.org/UA/DI/"))
            di = quint16(i);
    }
    BenchApp app;
    app.m_session = &session;
    app.m_settings.insert(QStringLiteral("General.MaxReferencesToReturn"), perPage);
    app.m_settings.insert(QStringLiteral("General.MaxBrowseNextCalls"), -1);
    QzenDevicesTypeKinds kinds;
    QzenDevicesModel model(&app, &kinds, 0, di, 65535);
    double pause = 0;
    const double cold = load(model, &pause);
    const int rows = model.rowCount(model.index(0, 0));
    std::printf("devices tree: %d devices, %d references per page\n", devices, perPage);
    std::printf("  cold kind cache: %.1f ms to %d rows, longest GUI pause %.1f ms\n", cold, rows, pause);
    const double warm = load(model, &pause);
    std::printf("  warm (rebrowse): %.1f ms to %d rows, longest GUI pause %.1f ms\n", warm,
                model.rowCount(model.index(0, 0)), pause);
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    server.reset();
    UaStackSetup::cleanup();
    return rows >= devices ? 0 : 1;
}
