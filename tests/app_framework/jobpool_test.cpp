// The job pool: FIFO, overflow, zero workers, queue lengths 0 and 1, destruction under a running job.
// Jobs wait on latches the test opens; nothing sleeps.
#include <app/qzenjobpool.h>

#include <gtest/gtest.h>

#include <QMutex>
#include <QStringList>
#include <QWaitCondition>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QDeadlineTimer>
#include <QThread>

namespace {

// A gate the test opens; waits are bounded so a fault fails the test instead of hanging it.
class Latch
{
public:
    void open()
    {
        QMutexLocker lock(&m_mutex);
        m_open = true;
        m_cond.wakeAll();
    }
    bool wait(int ms = 30000)
    {
        QMutexLocker lock(&m_mutex);
        QDeadlineTimer deadline(ms);
        while (!m_open)
            if (!m_cond.wait(&m_mutex, deadline))
                return m_open;
        return true;
    }

private:
    QMutex m_mutex;
    QWaitCondition m_cond;
    bool m_open = false;
};

// What happened to the jobs of one scenario, in order.
struct Journal {
    QMutex mutex;
    QWaitCondition changed;
    QStringList ran;
    QStringList deleted;

    void add(QStringList& list, const QString& name)
    {
        QMutexLocker lock(&mutex);
        list << name;
        changed.wakeAll();
    }
    bool waitRan(int count, int ms = 30000)
    {
        QMutexLocker lock(&mutex);
        QDeadlineTimer deadline(ms);
        while (ran.size() < count)
            if (!changed.wait(&mutex, deadline))
                return ran.size() >= count;
        return true;
    }
    QStringList ranNow()
    {
        QMutexLocker lock(&mutex);
        return ran;
    }
};

class TestJob : public QzenJob
{
public:
    TestJob(Journal* journal, const QString& name, Latch* started = nullptr, Latch* release = nullptr,
        bool autoDelete = true)
        : QzenJob(autoDelete), m_journal(journal), m_name(name), m_started(started), m_release(release)
    {
    }
    ~TestJob() override { m_journal->add(m_journal->deleted, m_name); }
    void execute() override
    {
        m_journal->add(m_journal->ran, m_name);
        if (m_started)
            m_started->open();
        if (m_release)
            m_release->wait();
    }

private:
    Journal* m_journal;
    QString m_name;
    Latch* m_started;
    Latch* m_release;
};

} // namespace

TEST(JobPool, OneWorkerQueueOfOneKeepsOnlyTheNewestWaitingJob)
{
    Journal journal;
    Latch started;
    Latch release;
    {
        QzenJobPool pool(1, 1);
        pool.addJob(new TestJob(&journal, QStringLiteral("busy"), &started, &release));
        ASSERT_TRUE(started.wait());
        pool.addJob(new TestJob(&journal, QStringLiteral("A")));
        pool.addJob(new TestJob(&journal, QStringLiteral("B")));
        EXPECT_EQ(journal.deleted, QStringList({"A"})); // dropped unrun, at once
        release.open();
        ASSERT_TRUE(journal.waitRan(2));
    }
    EXPECT_EQ(journal.ran, QStringList({"busy", "B"}));
    EXPECT_EQ(journal.deleted, QStringList({"A", "busy", "B"}));
}

// Job i waits until job i-1 has started. Taken in queue order, every predecessor is already on a
// worker and the chain completes; taken out of order, the workers would sit on successors whose
// predecessors no worker can take, and the chain would time out.
class ChainJob : public TestJob
{
public:
    ChainJob(Journal* journal, int index, bool* inOrder)
        : TestJob(journal, QString::number(index)), m_index(index), m_inOrder(inOrder), m_log(journal)
    {
    }
    void execute() override
    {
        if (m_index > 0) {
            QMutexLocker lock(&m_log->mutex);
            QDeadlineTimer deadline(30000);
            const QString previous = QString::number(m_index - 1);
            while (!m_log->ran.contains(previous))
                if (!m_log->changed.wait(&m_log->mutex, deadline)) {
                    *m_inOrder = false;
                    break;
                }
        }
        TestJob::execute();
    }

private:
    int m_index;
    bool* m_inOrder;
    Journal* m_log;
};

TEST(JobPool, SeveralWorkersStartJobsInQueueOrder)
{
    Journal journal;
    Latch blockAll;
    Latch started[3];
    bool inOrder = true;
    {
        QzenJobPool pool(3, 100);
        // Occupy every worker, queue twelve, then let them all go.
        for (int i = 0; i < 3; ++i)
            pool.addJob(new TestJob(&journal, QStringLiteral("hold%1").arg(i), &started[i], &blockAll));
        for (auto& latch : started)
            ASSERT_TRUE(latch.wait());
        for (int i = 0; i < 12; ++i)
            pool.addJob(new ChainJob(&journal, i, &inOrder));
        blockAll.open();
        ASSERT_TRUE(journal.waitRan(15));
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(journal.deleted.size(), 15);
}

TEST(JobPool, SingleWorkerRunsStrictlyFirstInFirstOut)
{
    Journal journal;
    Latch started;
    Latch release;
    {
        QzenJobPool pool(1, 5);
        pool.addJob(new TestJob(&journal, QStringLiteral("busy"), &started, &release));
        ASSERT_TRUE(started.wait());
        for (int i = 0; i < 7; ++i)
            pool.addJob(new TestJob(&journal, QString::number(i)));
        EXPECT_EQ(journal.deleted, QStringList({"0", "1"})); // the two oldest waiting ones overflowed
        release.open();
        ASSERT_TRUE(journal.waitRan(6));
    }
    EXPECT_EQ(journal.ran, QStringList({"busy", "2", "3", "4", "5", "6"}));
}

struct QueueCase {
    const char* name;
    int threads;
    int maxQueue;
    int jobs;
    int deletedAtOnce; // deleted by addJob before the pool is destroyed
};

class JobPoolQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(JobPoolQueue, JobsThatNeverRunAreDeletedExactlyOnce)
{
    const QueueCase c = GetParam();
    Journal journal;
    {
        QzenJobPool pool(c.threads, c.maxQueue);
        for (int i = 0; i < c.jobs; ++i)
            pool.addJob(new TestJob(&journal, QString::number(i)));
        EXPECT_EQ(journal.deleted.size(), c.deletedAtOnce);
    }
    EXPECT_TRUE(journal.ran.isEmpty());
    EXPECT_EQ(journal.deleted.size(), c.jobs);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobPoolQueue,
    ::testing::Values(QueueCase{"zero_workers", 0, 10, 4, 0}, QueueCase{"zero_workers_overflow", 0, 2, 5, 3},
        QueueCase{"max_queue_0", 0, 0, 3, 3}, QueueCase{"max_queue_1", 0, 1, 3, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JobPool, MaxQueueZeroWithWorkersRunsNothing)
{
    Journal journal;
    {
        QzenJobPool pool(2, 0);
        for (int i = 0; i < 3; ++i)
            pool.addJob(new TestJob(&journal, QString::number(i)));
        EXPECT_EQ(journal.deleted.size(), 3);
    }
    EXPECT_TRUE(journal.ran.isEmpty());
}

TEST(JobPool, DestructorJoinsTheRunningJobAndDeletesTheQueuedOnes)
{
    Journal journal;
    Latch started;
    Latch release;
    auto pool = std::make_unique<QzenJobPool>(1, 10);
    pool->addJob(new TestJob(&journal, QStringLiteral("running"), &started, &release));
    ASSERT_TRUE(started.wait());
    pool->addJob(new TestJob(&journal, QStringLiteral("q1")));
    pool->addJob(new TestJob(&journal, QStringLiteral("q2")));
    // Open the gate only once the destructor is under way: a helper thread waits for the stop.
    QzenJobPool* raw = pool.get();
    bool sawStop = false;
    std::unique_ptr<QThread> opener(QThread::create([&] {
        QDeadlineTimer deadline(30000);
        while (!raw->isStopping() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        sawStop = raw->isStopping();
        release.open();
    }));
    opener->start();
    pool.reset();
    opener->wait();
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(journal.ran, QStringList({"running"}));
    EXPECT_EQ(journal.deleted.size(), 3);
    EXPECT_TRUE(journal.deleted.contains("q1") && journal.deleted.contains("q2"));
}

TEST(JobPool, ProcessRefusesARunningJobAndLeavesNonAutoDeleteJobsToTheirCreator)
{
    Journal journal;
    Latch started;
    Latch release;
    TestJob job(&journal, QStringLiteral("own"), &started, &release, false);
    {
        QzenJobPool pool(1, 1);
        pool.addJob(&job);
        ASSERT_TRUE(started.wait());
        EXPECT_TRUE(job.isRunning());
        EXPECT_EQ(job.process(), -1);
        release.open();
        ASSERT_TRUE(journal.waitRan(1));
    }
    EXPECT_FALSE(job.isRunning());
    EXPECT_TRUE(journal.deleted.isEmpty());
    EXPECT_EQ(job.process(), 0); // runs again on this thread (release is open)
    EXPECT_EQ(journal.ran, QStringList({"own", "own"}));
}
