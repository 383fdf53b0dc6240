// Timed run: a GDS view opened on an agent settings file of 100,000 push servers (first argument
// to change), without a project server. Prints the GUI thread's time from the view's construction
// until the "Server Push" items are all there (wall and CPU), the longest single event the GUI
// thread handled meanwhile, the constructor's own time, and the time to fill the overview list
// when "Server Push" is selected (wall, CPU, the selection's own event and the longest one).
#include "qzengdsconfigwidget.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenini.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Stands in for the main program with no project behind it: each setting is the caller's default,
// there are no project servers, and names and icons are empty.
class App : public QzenApplicationInterface
{
public:
    QVariant setting(const QString&, const QVariant& defaultValue) const override { return defaultValue; }
    void setSetting(const QString&, const QVariant&) override {}
    QString serverName(quint32) const override { return QString(); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {}; }
    void log(int, const QString&, int, const QString&) override {}
};

// Counts only the calling thread's CPU time, so it has to be called on the GUI thread to measure
// that thread; work done by workers does not show. 2 s and 500,000 ns give 2000.5 ms.
double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Times every event the GUI thread handles (the outermost notify of each).
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    // Events sent while another is being handled come through here again. Only the outermost call
    // starts and reads the clocks; otherwise an inner event would restart the timer and its time
    // would be counted twice.
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ == 0) {
            m_timer.start();
            m_cpu = threadCpuMs();
        }
        const bool result = QApplication::notify(receiver, event);
        if (--m_depth == 0) {
            const qint64 ns = m_timer.nsecsElapsed();
            m_longest = std::max(m_longest, ns);
            m_total += ns;
            const double cpu = threadCpuMs() - m_cpu;
            m_cpuTotal += cpu;
            // The longest wall time and the longest CPU time are kept apart and may come from two
            // different events.
            m_longestCpu = std::max(m_longestCpu, cpu);
        }
        return result;
    }
    // Clears the figures between the measured phases. The depth is left alone, since it belongs to
    // the events being handled and not to the statistics.
    void reset()
    {
        m_longest = m_total = 0;
        m_cpuTotal = m_longestCpu = 0;
    }
    qint64 m_longest = 0;
    qint64 m_total = 0;
    double m_cpuTotal = 0;
    double m_cpu = 0;
    double m_longestCpu = 0;

private:
    // Number of notify() calls now on the stack; 0 means that no event is being handled.
    int m_depth = 0;
    QElapsedTimer m_timer;
};

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application is constructed, because the platform plugin is chosen
    // there. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 100000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gdsagent.ini"));
    {
        // The block closes the file, and so writes out its buffer, before the view opens it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        QByteArray text("LockConfig=false\nLockAgent=false\n\n[GdsServers]\nGdsServer1\\ApplicationUri=urn:gds\n"
                        "GdsServer1\\Url=opc.tcp://gds:4840\n\n[PushServers]\n");
        // Each push server is seven keys under PushServer<n>, and all of them refer to GdsServer1,
        // the one GDS written above.
        for (long i = 1; i <= count; ++i) {
            const QByteArray n = QByteArray::number(qlonglong(i));
            text += "PushServer" + n + "\\Name=Server " + n + "\nPushServer" + n + "\\ApplicationUri=urn:server:" + n
                + "\nPushServer" + n + "\\Url=opc.tcp://server" + n + ":4840\nPushServer" + n
                + "\\CertificateType=i=12560\nPushServer" + n + "\\User=admin\nPushServer" + n + "\\GDS=GdsServer1\n"
                + "PushServer" + n + "\\GDSApplicationObjectId=ns=2;i=" + n + "\n";
        }
        file.write(text);
    }

    App app;
    application.reset();
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    auto* view = new QzenGDSConfigWidget(&app, nullptr, path);
    // The constructor is called directly and not through notify(), so its time is missing from the
    // event total and is added when the figures are printed.
    const double constructorMs = wall.nsecsElapsed() / 1e6;
    // The signal and the ten-minute timer end the same loop; this flag tells a finished listing
    // from a timeout.
    bool done = false;
    QEventLoop loop;
    QObject::connect(view, &QzenGDSConfigWidget::pushServersChanged, [&done, &loop]() {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    view->show();
    QTreeWidgetItem* push = view->item(QStringLiteral("Server Push"));
    loop.exec();
    const double wallMs = wall.nsecsElapsed() / 1e6;
    const double cpuMs = threadCpuMs() - cpuStart;
    // Copied now because the application's figures are reset before each later phase.
    const qint64 longest = application.m_longest;
    const qint64 events = application.m_total;
    const double cpuInEvents = application.m_cpuTotal;
    const double longestCpu = application.m_longestCpu;
    if (!done || push->childCount() != count) {
        std::fprintf(stderr, "the push servers were not listed (%d of %ld)\n", push->childCount(), count);
        return 1;
    }

    // Selecting "Server Push" fills its overview list, in batches until overviewFilled().
    application.reset();
    QElapsedTimer overview;
    overview.start();
    const double overviewCpuStart = threadCpuMs();
    QEventLoop overviewLoop;
    QObject::connect(view, &QzenGDSConfigWidget::overviewFilled, &overviewLoop, &QEventLoop::quit);
    QTimer::singleShot(600000, &overviewLoop, &QEventLoop::quit);
    view->form().treeWidget->setCurrentItem(push);
    // setCurrentItem() is a direct call, so the application does not time it as an event. It is
    // measured here and compared with the longest event afterwards.
    const double selectMs = overview.nsecsElapsed() / 1e6;
    // The list may already be full when setCurrentItem() returns. The signal would then have gone
    // by, and the loop would wait for the ten-minute timer.
    if (view->form().listWidget_agent_push_ov->count() < count)
        overviewLoop.exec();
    const double overviewMs = overview.nsecsElapsed() / 1e6;
    const double overviewCpuMs = threadCpuMs() - overviewCpuStart;
    const double overviewLongest = std::max(application.m_longest / 1e6, selectMs);
    const int listed = view->form().listWidget_agent_push_ov->count();
    if (listed != count) {
        std::fprintf(stderr, "the overview list was not filled (%d of %ld)\n", listed, count);
        return 1;
    }

    // One push server's page: the file is read on the worker, the GUI thread only fills the fields.
    application.reset();
    QElapsedTimer page;
    page.start();
    // Picks the last push server, the one furthest down in the file.
    view->form().treeWidget->setCurrentItem(push->child(push->childCount() - 1));
    const double pageSelectMs = page.nsecsElapsed() / 1e6;
    QEventLoop pageLoop;
    QTimer poll;
    // The page is found to be filled by looking at its name field about once a millisecond, so the
    // page time is only as fine as this poll. After ten minutes the loop ends in any case.
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (!view->form().lineEdit_agent_push_name->text().isEmpty() || page.elapsed() > 600000)
            pageLoop.quit();
    });
    poll.start(1);
    pageLoop.exec();
    const double pageMs = page.nsecsElapsed() / 1e6;
    const double pageLongest = std::max(application.m_longest / 1e6, pageSelectMs);

    std::printf("push servers:                       %ld\n", count);
    std::printf("constructor:                        %.1f ms\n", constructorMs);
    std::printf("until listed (wall):                %.1f ms\n", wallMs);
    std::printf("GUI thread CPU until listed:        %.1f ms\n", cpuMs);
    std::printf("GUI thread in events + constructor: %.1f ms\n", events / 1e6 + constructorMs);
    std::printf("GUI thread CPU in events:           %.1f ms\n", cpuInEvents);
    std::printf("longest single GUI event:           %.1f ms (CPU %.1f ms)\n", longest / 1e6, longestCpu);
    std::printf("overview list filled (%d):      %.1f ms wall, %.1f ms GUI thread CPU\n", listed, overviewMs, overviewCpuMs);
    std::printf("overview: selection event:          %.1f ms\n", selectMs);
    std::printf("overview: longest single GUI event: %.1f ms\n", overviewLongest);
    std::printf("push server page shown:             %.1f ms wall, longest GUI event %.1f ms\n", pageMs, pageLongest);
    // The view has no parent to delete it, and it must go before the App object it was given.
    delete view;
    return 0;
}
