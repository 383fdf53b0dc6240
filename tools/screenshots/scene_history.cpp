/*
 * Pictures the history trend and data logger documents as their plug-ins create them, fed by a
 * test server with stored histories. The first scene to run starts the server and connects one
 * session, which the others share through a small application object. Both trend scenes read the
 * same three variables over the same time span and differ in what they bring to the front
 * afterwards. The data logger scene restores its document from settings written on the spot. A
 * scene returns null if the server or the session could not be had.
 */
#include "scene.h"

#include <qzendataloggerdocument.h>
#include <qzendataloggerplugin.h>
#include <qzenhistoryplugin.h>
#include <qzentrenditemmodel.h>
#include <qzentrendviewdocument.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include "testserver.h"

#include <qwt_plot.h>

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

const qint64 kT0 = 1767225600000LL; // where the test server's histories begin

// Settings live in a map in memory, so what a document stores is there for the next one but is
// gone when the process ends. Server id 0 is the one with a session.
class SceneApp : public QzenApplicationInterface
{
public:
    // Registers the object for the whole process, which is why app() makes a single instance and
    // does not delete it.
    SceneApp() { QzenApplicationInterface::setProcessInterface(this); }
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        return m_settings.value(key, defaultValue);
    }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QString serverName(quint32) const override { return QStringLiteral("Test Server"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {0}; }
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 0 ? m_session.get() : nullptr; }
    void log(int, const QString&, int, const QString&) override {}
    QMap<QString, QVariant> m_settings;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

// One test server with the stored histories and a session to it, for all history scenes.
SceneApp* app()
{
    static SceneApp* instance = nullptr;
    static std::unique_ptr<kestrova::test::TestServer> server;
    // The instance exists even when the first attempt failed. A missing session then tells later
    // scenes to give up at once, without starting the server again.
    if (instance)
        return instance->m_session ? instance : nullptr;
    instance = new SceneApp;
    UaStackSetup::initialize();
    std::string error;
    server = kestrova::test::TestServer::start({"--extension", KESTROVA_HISTORY_NODES}, &error);
    if (!server)
    {
        std::fprintf(stderr, "history scenes: test server: %s\n", error.c_str());
        return nullptr;
    }
    // Held locally until the connection is up, so that a non-null m_session means the connect
    // succeeded.
    auto session = std::make_unique<UaClientSdk::UaSession>();
    UaClientSdk::SessionConnectInfo info;
    info.ApplicationUri = UaString("urn:kestrova:screenshots");
    info.ApplicationName = UaString("screenshots");
    info.SessionName = UaString("screenshots");
    UaClientSdk::SessionSecurityInfo security;
    if (!session->connect(UaString(server->endpointUrl().c_str()), info, security, nullptr).isGood())
        return nullptr;
    instance->m_session = std::move(session);
    return instance;
}

// Creates a trend document with three variables, starts the read and returns once it has finished,
// or after 30 s with whatever has arrived. Null means there is no session.
QzenTrendViewDocument* readTrend()
{
    SceneApp* a = app();
    if (!a)
        return nullptr;
    // Static, because the document that is returned outlives this call and still needs its
    // plug-in.
    static QzenHistoryPlugin plugin;
    plugin.initialize(a);
    auto* document = static_cast<QzenTrendViewDocument*>(plugin.createDocument(QStringLiteral("History Trend View"), nullptr));
    document->resize(900, 800);
    QzenTrendItemModel* model = document->model();
    model->restoreItem(0, QStringLiteral("Double"), UaNodeId(UaString("History.Double"), 1), QStringLiteral("blue"), false);
    model->restoreItem(0, QStringLiteral("Int32"), UaNodeId(UaString("History.Int32"), 1), QStringLiteral("darkorange"), true);
    model->restoreItem(0, QStringLiteral("String"), UaNodeId(UaString("History.String"), 1), QStringLiteral("green"), false);
    QEventLoop loop;
    // Connected before the update is started, so the signal cannot go by while nothing listens.
    QObject::connect(document, &QzenTrendViewDocument::updateFinished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    // The span is fixed in UTC and covers the first 20 s of the histories (20000 ms), so the
    // picture does not depend on the local time zone or the current time.
    document->sltUpdateTrendData(true, QDateTime::fromMSecsSinceEpoch(kT0, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(kT0 + 20000, Qt::UTC));
    loop.exec();
    return document;
}

} // namespace

// A trend of two variables (one stepped) with the tracker caught on a point.
KESTROVA_SCENE(history_trend)
{
    QzenTrendViewDocument* document = readTrend();
    if (!document)
        return nullptr;
    // Shown first so that the layout has given the canvas its size, from which the point is worked
    // out: a canvas of 600 by 300 gives (300, 100).
    document->show();
    QWidget* canvas = document->plot()->canvas();
    const QPoint point(canvas->width() / 2, canvas->height() / 3);
    QCursor::setPos(canvas->mapToGlobal(point));
    // Moving the cursor does not ensure a mouse event on each platform, so the move is also sent
    // to the canvas directly for the tracker to react to.
    QMouseEvent enter(QEvent::MouseMove, point, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &enter);
    return document;
}

// The value table of the String variable.
KESTROVA_SCENE(history_value_table)
{
    QzenTrendViewDocument* document = readTrend();
    if (!document)
        return nullptr;
    // Tab 3 holds the table of String, the third variable that readTrend() restores.
    document->tabWidget()->setCurrentIndex(3);
    return document;
}

// A data logger view with three variables of the test server.
KESTROVA_SCENE(datalogger_document)
{
    SceneApp* a = app();
    if (!a)
        return nullptr;
    static QzenDataLoggerPlugin plugin;
    plugin.initialize(a);
    auto* document = static_cast<QzenDataLoggerDocument*>(plugin.createDocument(QStringLiteral("Data Logger View"), nullptr));
    // The directory is also the logger's output directory, so it has to stay after the scene
    // function has returned.
    static QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("scene.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ProjectServerId"), 0);
    settings.setValue(QStringLiteral("OutputDir"), dir.path());
    settings.setValue(QStringLiteral("MaxLines"), 1000);
    settings.setValue(QStringLiteral("MaxFiles"), 5);
    settings.beginWriteArray(QStringLiteral("Nodes"), 3);
    for (int i = 0; i < 3; i++)
    {
        // Array indexes start at 0 while the node names start at 1: i = 0 writes ns=1;s=Logger.1,
        // and i = 2 writes ns=1;s=Logger.3.
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("NodeId"), QStringLiteral("ns=1;s=Logger.%1").arg(i + 1));
    }
    settings.endArray();
    // The document reads from the same QSettings object that was just filled, so nothing has to be
    // written to disk first. Server id 0 is the id SceneApp has its session under.
    document->restoreDocument(&settings, {{0, 0}});
    document->resize(760, 640);
    return document;
}
