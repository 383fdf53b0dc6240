// Checks that the performance engine measures the server and not itself: the engine's Read test
// and a plain loop of the same Reads (same session, same 100 nodes, same request) run in turns
// against the test server. Prints the time per call each one found (they should agree within
// 20 %) and the client's CPU time per call of each, whose difference is what the engine adds
// (goal below 5 %).
//   bench_perftest [calls per round (1000)] [rounds (10)] [nodes per call (100)]
#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenperformancejob.h>

#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastacksetup.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaclientsettings.h>
#include <uaclient/uasession.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace UaClientSdk;

namespace {

class BenchApp : public kestrova::test::TestAppInterface
{
public:
    UaSession* session(unsigned int id) const override { return id == 0 ? m_session : nullptr; }
    UaSession* m_session = nullptr;
};

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1.0e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
    if (UaStackSetup::initialize() != 0)
    {
        std::fprintf(stderr, "bench_perftest: stack set-up failed\n");
        return 1;
    }
    std::string error;
    auto server = kestrova::test::TestServer::start({"--extension", KESTROVA_PERF_NODES}, &error);
    if (!server)
    {
        std::fprintf(stderr, "bench_perftest: test server: %s\n", error.c_str());
        return 1;
    }
    UaSession session;
    if (kestrova::test::connectPlainSession(session, server->endpointUrl(), "perftest-bench").isNotGood())
    {
        std::fprintf(stderr, "bench_perftest: connect failed\n");
        return 1;
    }
    BenchApp app;
    app.m_session = &session;
    app.m_settings.insert(QStringLiteral("PerformancePlugin.AllowDuplicates"), true);

    QVector<QzenPerformanceNode*> nodes;
    for (int i = 0; i < 150; ++i)
    {
        auto* node = new QzenPerformanceNode;
        node->nodeId = UaNodeId(UaString(QStringLiteral("Perf.%1").arg(i).toUtf8().constData()), 1);
        nodes.append(node);
    }

    // The same request the engine builds: node i modulo the list, Value, no timestamps.
    UaReadValueIds reads;
    reads.allocate(OpcUa_UInt32(count));
    for (int i = 0; i < count; ++i)
    {
        nodes.at(i % nodes.size())->nodeId.copyOut(&reads[OpcUa_UInt32(i)].NodeId);
        reads[OpcUa_UInt32(i)].AttributeId = 13;
    }

    std::vector<double> engineCall, bareCall, engineCpu, bareCpu, engineThread, bareThread;
    int failures = 0;
    auto runEngine = [&]() {
        // The engine's Read test on its own pool thread.
        {
            QzenPerformanceResults results;
            auto* job = new QzenPerformanceJob(&app, 0);
            job->setNodes(nodes);
            job->setNodeCounts({count});
            job->setActions(ActionRead);
            job->setCycles(calls);
            QObject::connect(job, &QzenPerformanceJob::sigTrace, [](QzenLogLevel level, const QString& text, uint) {
                if (level >= LogWarning)
                    std::fprintf(stderr, "  engine: %s\n", qPrintable(text));
            });
            QSemaphore finished;
            double threadStart = 0;
            double threadEnd = 0;
            // Both signals come from the pool thread: its CPU from the start of the measurement
            // to the delivery of the results.
            QObject::connect(job, &QzenPerformanceJob::sigSetCurrentTestName, [&threadStart](const QString&) {
                threadStart = threadCpuMs();
            });
            QObject::connect(job, &QzenPerformanceJob::sigFinished, [&results, &finished, &threadEnd](const QzenPerformanceResults& r) {
                threadEnd = threadCpuMs();
                results = r;
                finished.release();
            });
            const double cpu0 = cpuMs();
            {
                QzenJobPool pool(1, 1);
                pool.addJob(job);
                finished.acquire(); // blocks without spending CPU
            }
            const double cpu = cpuMs() - cpu0;
            const QList<QzenActionResult> list = results.value(ActionRead);
            if (list.size() != 1 || list.first().values.size() != calls)
            {
                ++failures;
                return;
            }
            double sum = 0;
            for (double v : list.first().values)
                sum += v;
            engineCall.push_back(sum / calls);
            engineCpu.push_back(cpu / calls);
            engineThread.push_back((threadEnd - threadStart) / calls);
        }
    };
    auto runPlainHere = [&]() {
        // The same Reads, timed over the whole loop.
        {
            ServiceSettings settings;
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            const double cpu0 = cpuMs();
            const double thread0 = threadCpuMs();
            QElapsedTimer wall;
            wall.start();
            for (int i = 0; i < calls; ++i)
            {
                if (session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, reads, values, diagnostics).isNotGood())
                    ++failures;
            }
            const double elapsed = double(wall.nsecsElapsed()) / 1.0e6;
            bareCall.push_back(elapsed / calls);
            bareThread.push_back((threadCpuMs() - thread0) / calls);
            bareCpu.push_back((cpuMs() - cpu0) / calls);
        }
    };
    // On a thread of its own, as the engine's pool thread is (not the thread that connected).
    auto runPlain = [&]() {
        std::thread worker(runPlainHere);
        worker.join();
    };
    // Alternating which one goes first, so that warm-up and drift of the server fall on both.
    for (int round = 0; round < rounds; ++round)
    {
        if (round % 2 == 0)
        {
            runEngine();
            runPlain();
        }
        else
        {
            runPlain();
            runEngine();
        }
    }
    ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    qDeleteAll(nodes);

    const double e = median(engineCall), b = median(bareCall), ec = median(engineCpu), bc = median(bareCpu);
    std::printf("bench_perftest: %d rounds of %d Reads of %d nodes, medians\n", rounds, calls, count);
    std::printf("  time per call, engine (its own records):   %.4f ms\n", e);
    std::printf("  time per call, plain UaSession::read loop: %.4f ms\n", b);
    std::printf("  engine / plain: %.3f (agreement goal: within 20%%)\n", b > 0 ? e / b : 0.0);
    std::printf("  client CPU per call, engine: %.4f ms, plain: %.4f ms, added by the engine: %.1f%% (goal < 5%%)\n", ec, bc,
                bc > 0 ? (ec - bc) / bc * 100.0 : 0.0);
    const double et = median(engineThread), bt = median(bareThread);
    std::printf("  CPU of the calling thread per call, engine: %.4f ms, plain: %.4f ms, added: %.1f%%\n", et, bt,
                bt > 0 ? (et - bt) / bt * 100.0 : 0.0);
    // The same figures as the median of each round's own pair, which cancels slow drift of the server.
    std::vector<double> timeRatio, cpuRatio;
    for (size_t i = 0; i < engineCall.size() && i < bareCall.size(); ++i)
    {
        if (bareCall[i] > 0 && bareCpu[i] > 0)
        {
            timeRatio.push_back(engineCall[i] / bareCall[i]);
            cpuRatio.push_back(engineCpu[i] / bareCpu[i]);
        }
    }
    std::printf("  paired per round: engine / plain time %.3f, CPU added %.1f%%\n", median(timeRatio),
                (median(cpuRatio) - 1.0) * 100.0);
    std::printf("  failed calls or runs: %d\n", failures);
    UaStackSetup::cleanup();
    return failures == 0 ? 0 : 1;
}
