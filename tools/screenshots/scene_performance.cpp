/*
 * Performs a real measurement of Read and Write calls against a test server and returns the
 * performance view with its results. The application object holds the server, the session and the
 * settings, and also turns node ids into short display names. The scene fills the node list and
 * the option widgets first, because the click on the start button begins the run with them. It
 * then turns the event loop until the document reports that it is idle, or until the limit is
 * reached, and switches to the results page.
 */
#include "scene.h"

#include "plainsession.h"
#include "testserver.h"

#include <qzennodemodel.h>
#include <qzenperformancedocument.h>
#include <qzenperformanceplugin.h>

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentoolbox.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <cstdio>
#include <memory>

namespace {

// One connected server with the performance nodes.
class PerformanceServer : public QzenApplicationInterface
{
public:
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        return m_settings.value(key, defaultValue);
    }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QString serverName(quint32) const override { return QStringLiteral("Test Server"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {1}; }
    void log(int, const QString&, int, const QString&) override {}
    // The browse names of the performance nodes (s=Perf.<i> is P<i>).
    QString nodeDisplayName(unsigned int, const UaNodeId& nodeId, bool) const override
    {
        // Takes the text after the last dot: an id ending in Perf.7 becomes P7. An id without a
        // dot is returned whole.
        const QString id = QString::fromUtf8(nodeId.fullText().utf8Text());
        const int dot = id.lastIndexOf(QLatin1Char('.'));
        return dot < 0 ? id : QStringLiteral("P") + id.mid(dot + 1);
    }
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session.get() : nullptr; }
    // Reverse destruction order closes the session before the server goes away.
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
    QMap<QString, QVariant> m_settings;
};

} // namespace

// The performance view after a Read and Write run over 10, 50 and 100 nodes: the cumulative plot.
KESTROVA_SCENE(performance)
{
    // Static because the returned document keeps working with both after the function returns.
    static PerformanceServer app;
    static QzenPerformancePlugin plugin;
    if (UaStackSetup::initialize() != 0)
        return nullptr;
    std::string error;
    // The extension script adds the Perf nodes to the server's address space; its path is built
    // from the source directory, so the scene needs the source tree at run time.
    app.m_server = kestrova::test::TestServer::start({"--extension", KESTROVA_SOURCE_DIR "/tests/server/perf_nodes.js"}, &error);
    if (!app.m_server) {
        std::fprintf(stderr, "performance: test server: %s\n", error.c_str());
        return nullptr;
    }
    app.m_session = std::make_unique<UaClientSdk::UaSession>();
    if (kestrova::test::connectPlainSession(*app.m_session, app.m_server->endpointUrl(), "performance-shot").isNotGood())
        return nullptr;
    plugin.initialize(&app);
    auto* document = static_cast<QzenPerformanceDocument*>(plugin.createDocument(QStringLiteral("Performance View"), nullptr));
    QList<UaNodeId> nodes;
    // Creates the ids Perf.0 to Perf.99. These 100 nodes are just enough for the largest count
    // entered below, 100; raising that count means adding nodes here too. The namespace index is
    // fixed at 1 and not looked up.
    for (int i = 0; i < 100; ++i)
        nodes.append(UaNodeId(UaString(QStringLiteral("Perf.%1").arg(i).toUtf8().constData()), 1));
    document->nodeModel()->addNodes(1, nodes);
    // The option widgets are reached by object name, and a renamed widget gives a null pointer
    // here. Three node counts with both services ticked make six combinations of service and
    // count, with the cycle count set to 20.
    document->findChild<QLineEdit*>(QStringLiteral("m_pLineEdit_NodeCounts"))->setText(QStringLiteral("10,50,100"));
    document->findChild<QSpinBox*>(QStringLiteral("m_pSpinBox_Cycles"))->setValue(20);
    document->findChild<QCheckBox*>(QStringLiteral("m_pCheckBox_Read"))->setChecked(true);
    document->findChild<QCheckBox*>(QStringLiteral("m_pCheckBox_Write"))->setChecked(true);
    document->resize(1000, 900);
    document->findChild<QPushButton*>(QStringLiteral("m_pPushButton_Start"))->click();
    QElapsedTimer timer;
    timer.start();
    // The run proceeds through the event loop, so it has to be kept turning here. The limit of 120
    // seconds is generous since the run covers many calls; when it is reached, the results page is
    // shown with what has been measured so far.
    while (document->isRunning() && timer.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    document->findChild<QzenToolBox*>(QStringLiteral("qzentoolbox"))->setCurrentItemText(QStringLiteral("Results"));
    return document;
}
