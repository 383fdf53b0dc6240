// Reads a server-side history of n values (s=History.Large, one value every 10 ms) into a trend
// view document and prints the values read per second, the curve points plotted and the time to
// plot them, the longest event of the GUI thread while the read ran (the window's responsiveness)
// and the peak resident memory.
//   bench_history [values (1000000)] [values per page (10000)]
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenhistoryplugin.h>
#include <qzentrenditemmodel.h>
#include <qzentrendviewdocument.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>

#include <qwt_plot.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

using namespace UaClientSdk;

namespace {

// Stands in for the client application around the plugin. Only server id 0 has a session, so main
// has to use 0 in addServer and in restoreItem; for another id session() gives null.
class BenchApp : public kestrova::test::TestAppInterface
{
public:
    // The pointer is borrowed: the session belongs to main, which declares it before this object,
    // so it outlives it.
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    UaSession* m_session = nullptr;
};

class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    // Times each event from its delivery until its handler returns. An event delivered from inside
    // another handler is timed on its own and also counts towards the outer one, so longest
    // reports the whole time for which the outer handler held the thread.
    bool notify(QObject* receiver, QEvent* event) override
    {
        // The flag is true only around the history read, so the later plotting rounds cannot raise
        // longest.
        if (!measuring)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        longest = std::max(longest, timer.nsecsElapsed());
        return result;
    }
    bool measuring = false;
    qint64 longest = 0;
};

double residentMb()
{
    // Both start at 0, so the result is 0 MB if the file cannot be read. The second field of statm
    // counts resident pages: 25600 pages of 4096 bytes give 100 MB.
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double peakMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux reports ru_maxrss in kB, so one division by 1024 gives MB. The figure is a high-water
    // mark and does not fall when memory is freed.
    return double(usage.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv)
{
    const int values = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int perPage = argc > 2 ? std::atoi(argv[2]) : 10000;
    // Qt reads this variable when the application object is constructed, so it has to be set
    // before that. A value that is already set and not empty is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TimedApplication application(argc, argv);
    if (UaStackSetup::initialize() != 0)
        return 1;
    std::string error;
    auto server = kestrova::test::TestServer::start(
        {"--extension", KESTROVA_HISTORY_NODES, "--extension-arg", "history-large=" + std::to_string(values)}, &error);
    if (!server)
    {
        std::fprintf(stderr, "server: %s\n", error.c_str());
        return 1;
    }
    UaSession session;
    if (!kestrova::test::connectPlainSession(session, server->endpointUrl(), "benchhistory").isGood())
        return 1;
    BenchApp app;
    app.m_session = &session;
    app.addServer(0, QStringLiteral("Bench"));
    app.m_settings.insert(QStringLiteral("General.CallTimeout"), 60000);
    // With the defaults, 1000000 values in pages of 10000 make 100 pages.
    app.m_settings.insert(QStringLiteral("HistoryPlugin.NumValuesPerNode"), perPage);
    app.m_settings.insert(QStringLiteral("HistoryPlugin.MaxHistoryNextCalls"), 0);
    QzenHistoryPlugin plugin;
    plugin.initialize(&app);
    // Taken after the connection and the plugin set-up but before the document exists, so the
    // growth printed at the end leaves those two out.
    const double before = residentMb();
    auto* document = static_cast<QzenTrendViewDocument*>(plugin.createDocument(QStringLiteral("History Trend View"), nullptr));
    document->resize(1200, 800);
    document->show();
    document->model()->restoreItem(0, QStringLiteral("Large"), UaNodeId(UaString("History.Large"), 1),
        QStringLiteral("blue"), false);
    const qint64 t0 = 1767225600000LL;
    QEventLoop loop;
    // Connected before the update is started, so that the signal finds its receiver; the loop
    // keeps the window's events running until then.
    QObject::connect(document, &QzenTrendViewDocument::updateFinished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    application.measuring = true;
    // The range spans 10 ms per value: 1000000 values cover 10000000 ms. The cast to qint64 comes
    // before the multiplication, which would overflow an int above 214748364 values.
    document->sltUpdateTrendData(true, QDateTime::fromMSecsSinceEpoch(t0, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(t0 + qint64(values) * 10, Qt::UTC));
    loop.exec();
    application.measuring = false;
    const double readSeconds = timer.elapsed() / 1000.0;
    const size_t samples = document->sampleCount(document->model()->item(0)->id);

    // Plotting alone: a zoom to half the range and back makes two reductions and replots.
    QElapsedTimer plotTimer;
    plotTimer.start();
    const int rounds = 20;
    for (int i = 0; i < rounds; i++)
    {
        // Even rounds end the axis at 5 ms per value, odd rounds at 10 ms. With 1000000 values
        // that is t0 + 5000000 and then t0 + 10000000, so the 20 rounds make ten zooms in and ten
        // back out, and each round changes the scale.
        document->plot()->setAxisScale(QwtPlot::xBottom, double(t0), double(t0 + qint64(values) * 5 * (i % 2 + 1)));
        document->plot()->replot();
        // Events that the replot has posted are handled here, inside the timed round.
        QCoreApplication::processEvents();
    }
    const double plotMs = plotTimer.elapsed() / double(rounds);

    std::printf("history trend, %d values in pages of %d:\n", values, perPage);
    std::printf("  read and shown: %.0f values/s (%.2f s, %zu samples)\n", samples / readSeconds, readSeconds, samples);
    std::printf("  curve points plotted: %zu (canvas %d px wide)\n", document->plottedPoints(),
        document->plot()->canvas()->width());
    std::printf("  reduce and replot: %.1f ms per zoom, %.0f values/s\n", plotMs, samples / (plotMs / 1000.0));
    std::printf("  longest GUI event during the read: %.1f ms\n", application.longest / 1e6);
    std::printf("  resident memory: %.0f MB before, %.0f MB after, peak %.0f MB\n", before, residentMb(), peakMb());
    // Deleted by hand while the plugin, the application object and the connected session still
    // exist.
    delete document;
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    // Success needs every requested value in the curve and a peak below 200 MB. A miss returns 2,
    // which sets it apart from the 1 of a failed set-up.
    return samples == size_t(values) && peakMb() < 200 ? 0 : 2;
}
