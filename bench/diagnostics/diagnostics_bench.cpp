// The server diagnostics view while 50 more sessions (each with a subscription) are open on the
// test server: the session list and the subscription list are rebuilt 20 times each, as a change
// of CurrentSessionCount or CurrentSubscriptionCount does. Printed per rebuild: wall time, the
// GUI thread's busy time and its longest single event (a stall of the view).
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenserverdiagnosticwidget.h>

#include <uabase/uastacksetup.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include <uawidgets/qzenwait.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTreeWidget>

#include <cstdio>
#include <memory>
#include <vector>

using namespace UaClientSdk;

namespace {

// Hands the view under test one session out of this program, in place of a full application.
class BenchApp : public kestrova::test::TestAppInterface
{
public:
    // The id 0 matches the one main passes to addServer; every other id gives null.
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    // Borrowed, not owned: main sets it before the view is built and keeps the session alive past
    // the view's end.
    UaSession* m_session = nullptr;
};

// The handlers are empty, so notifications for the extra subscriptions add next to no work here.
// One instance serves all of these subscriptions, and main declares it before the sessions so that
// it is destroyed after them.
class NoCallback : public UaSubscriptionCallback
{
public:
    void subscriptionStatusChanged(OpcUa_UInt32, const UaStatus&) override {}
    void dataChange(OpcUa_UInt32, const UaMonitoredItemNotifications&, const UaDiagnosticInfos&) override {}
    void newEvents(OpcUa_UInt32, UaEventFieldLists&) override {}
};

// Times every event the GUI thread handles while measuring.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        // Outside a measured round events pass straight through, so start-up and the waits between
        // measurements leave the figures alone.
        if (!measuring)
            return QApplication::notify(receiver, event);
        QElapsedTimer timer;
        timer.start();
        const bool result = QApplication::notify(receiver, event);
        // The timer spans the dispatch of one event. Time the event loop spends asleep lies
        // between calls of notify and is not counted.
        const qint64 spent = timer.nsecsElapsed();
        busy += spent;
        if (spent > longest)
            longest = spent;
        return result;
    }
    // Switched on and off by measure around each round. The two figures below are in nanoseconds
    // and start from 0 in every round.
    bool measuring = false;
    qint64 busy = 0;
    qint64 longest = 0;
};

// Sleeps between events (processEvents with a time limit would spin and count as busy time).
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    return Qzen::waitUntil(done, timeoutMs);
}

// While measure runs, wallMs and busyMs hold sums over the rounds, and at its end they become
// means. longestMs is the maximum over all rounds.
struct Figures
{
    double wallMs = 0;
    double busyMs = 0;
    double longestMs = 0;
};

// Runs `rebuild` `rounds` times, each until `listed` was emitted.
template <typename Signal>
Figures measure(TimedApplication& app, QzenServerDiagnosticWidget& view, Signal listed,
                const std::function<void()>& rebuild, int rounds)
{
    Figures figures;
    int done = 0;
    // The lambda holds a reference to the local counter, so the connection must be cut before this
    // function returns; a later signal would write to a dead variable.
    const QMetaObject::Connection connection = QObject::connect(&view, listed, [&done]() { ++done; });
    for (int i = 0; i < rounds; ++i) {
        // Comparing with the count from before the rebuild also covers a signal emitted inside
        // rebuild() itself: with before = 3 the counter is then already 4 and the condition holds
        // when the wait starts.
        const int before = done;
        app.busy = 0;
        app.longest = 0;
        app.measuring = true;
        QElapsedTimer timer;
        timer.start();
        // This is a direct call, so its own run time goes into wallMs; busyMs grows through the
        // events that pass through notify.
        rebuild();
        waitFor([&]() { return done > before; }, 60000);
        figures.wallMs += double(timer.nsecsElapsed()) / 1e6;
        app.measuring = false;
        figures.busyMs += double(app.busy) / 1e6;
        // The maximum is kept because a mean would hide a single stall: one event of 40 ms in 20
        // rounds would average out to 2 ms.
        figures.longestMs = std::max(figures.longestMs, double(app.longest) / 1e6);
    }
    QObject::disconnect(connection);
    // rounds must be above 0, since 0 would divide zero by zero and give NaN.
    figures.wallMs /= rounds;
    figures.busyMs /= rounds;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before the application object exists, because Qt picks its platform plugin
    // during construction. A platform chosen by the caller is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TimedApplication app(argc, argv);
    if (UaStackSetup::initialize() != 0) {
        std::fprintf(stderr, "bench_diagnostics: stack set-up failed\n");
        return 1;
    }
    const int extraSessions = 50;
    const int rounds = 20;
    std::string error;
    // The limit of 200 leaves room for the 51 sessions opened below.
    auto server = kestrova::test::TestServer::start({"--extension", KESTROVA_DIAGNOSTICS_NODES, "--max-sessions", "200"}, &error);
    if (!server) {
        std::fprintf(stderr, "bench_diagnostics: test server: %s\n", error.c_str());
        return 1;
    }
    // The view works through this session; the others just fill the server's lists.
    auto own = std::make_unique<UaSession>();
    if (!kestrova::test::connectPlainSession(*own, server->endpointUrl(), "diagbench").isGood()) {
        std::fprintf(stderr, "bench_diagnostics: connect failed\n");
        return 1;
    }
    NoCallback callback;
    std::vector<std::unique_ptr<UaSession>> others;
    std::vector<UaSubscription*> subscriptions;
    for (int i = 0; i < extraSessions; ++i) {
        auto session = std::make_unique<UaSession>();
        const std::string name = "diagbench" + std::to_string(i);
        if (!kestrova::test::connectPlainSession(*session, server->endpointUrl(), name.c_str()).isGood()) {
            std::fprintf(stderr, "bench_diagnostics: session %d failed\n", i);
            return 1;
        }
        ServiceSettings settings;
        SubscriptionParameters parameters;
        UaSubscription* subscription = nullptr;
        // All subscriptions can share the client handle 1, as the callback ignores the handle it
        // is given.
        session->createSubscription(settings, &callback, 1, parameters, OpcUa_True, &subscription);
        subscriptions.push_back(subscription);
        others.push_back(std::move(session));
    }

    BenchApp appInterface;
    appInterface.addServer(0, QStringLiteral("Test Server"));
    appInterface.m_session = own.get();
    // The interface is filled in completely before the view is constructed with it.
    appInterface.m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
    {
        // The enclosing block destroys the view while its session is still connected and the
        // interface still exists.
        QzenServerDiagnosticWidget view(&appInterface);
        QTreeWidget* sessions = view.tree(QStringLiteral("treeWidget_sessions"));
        QTreeWidget* subscriptionList = view.tree(QStringLiteral("treeWidget_subscriptions"));
        // The extra 1 is the view's own session, so at least 51 rows are needed. With fewer after
        // 60 seconds the run ends as failed.
        if (!waitFor([&]() { return sessions->topLevelItemCount() >= extraSessions + 1; }, 60000)) {
            std::fprintf(stderr, "bench_diagnostics: only %d sessions listed\n", sessions->topLevelItemCount());
            return 1;
        }
        // Lets calls left over from the first fill finish, so that they are not charged to the
        // first measured round.
        waitFor([&]() { return view.service()->idle(); }, 60000);
        const Figures sessionList = measure(app, view, &QzenServerDiagnosticWidget::sessionsListed,
                                            [&view]() { view.sltGetSessions(); }, rounds);
        const Figures subscriptionListFigures = measure(app, view, &QzenServerDiagnosticWidget::subscriptionsListed,
                                                        [&view]() { view.sltGetSubscriptions(); }, rounds);
        // Subscriptions are the child rows of the top-level items, so the children are summed
        // instead of counting the top level.
        int subscriptionRows = 0;
        for (int i = 0; i < subscriptionList->topLevelItemCount(); ++i)
            subscriptionRows += subscriptionList->topLevelItem(i)->childCount();
        std::printf("bench_diagnostics: %d sessions listed, %d subscriptions listed, %d rebuilds each\n",
                    sessions->topLevelItemCount(), subscriptionRows, rounds);
        std::printf("  session list:      %.2f ms per rebuild, GUI thread busy %.3f ms per rebuild, longest event %.3f ms\n",
                    sessionList.wallMs, sessionList.busyMs, sessionList.longestMs);
        std::printf("  subscription list: %.2f ms per rebuild, GUI thread busy %.3f ms per rebuild, longest event %.3f ms\n",
                    subscriptionListFigures.wallMs, subscriptionListFigures.busyMs, subscriptionListFigures.longestMs);
        // Gives outstanding calls time to finish before the view goes away at the end of this
        // block.
        waitFor([&]() { return view.service()->idle(); }, 60000);
    }
    // Teardown runs from the users down: the sessions disconnect, deleting their subscriptions,
    // while the server still answers; then the server goes, and the stack last.
    for (auto& session : others) {
        ServiceSettings settings;
        session->disconnect(settings, OpcUa_True);
    }
    ServiceSettings settings;
    own->disconnect(settings, OpcUa_True);
    server.reset();
    UaStackSetup::cleanup();
    return 0;
}
