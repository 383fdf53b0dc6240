// The free log functions: what reaches the process-wide target, the status text appended to the
// caller's string, and entries dropped while no target is published.
#include <app/qzenlog.h>

#include <uabase/uastatuscode.h>

#include <QStringList>

#include <gtest/gtest.h>

#include <QSemaphore>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

struct RecordingTarget : QzenLogTarget {
    std::mutex mutex;
    QStringList lines;
    void log(int level, const QString& text, int projectServerId, const QString& source) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines << QStringLiteral("%1|%2|%3|%4").arg(level).arg(projectServerId).arg(source, text);
    }
};

// Publishes a target for one test and always takes it down again.
struct PublishedTarget {
    RecordingTarget target;
    PublishedTarget() { QzenLogTarget::setProcessTarget(&target); }
    ~PublishedTarget() { resetLogMessageTarget(); }
};

} // namespace

TEST(LogFunctions, EntriesReachThePublishedTargetOnly)
{
    resetLogMessageTarget();
    logMessage(QzenLogError, QStringLiteral("before"), QStringLiteral("Kestrova"));
    {
        PublishedTarget published;
        logMessage(QzenLogInformation, QStringLiteral("no server"), QStringLiteral("Kestrova"));
        logMessage(QzenLogWarning, QStringLiteral("server 4"), QStringLiteral("Server Node"), 4);
        EXPECT_EQ(published.target.lines,
            QStringList({"30|-1|Kestrova|no server", "50|4|Server Node|server 4"}));
        resetLogMessageTarget();
        logMessage(QzenLogError, QStringLiteral("after reset"), QStringLiteral("Kestrova"));
        EXPECT_EQ(published.target.lines.size(), 2);
    }
    EXPECT_EQ(QzenLogTarget::processTarget(), nullptr);
}

TEST(LogFunctions, StatusMessageAppendsTheStatusTextToTheCallersString)
{
    const quint32 codes[] = {0x80020000u, 0x800A0000u, 0u, 0xDEAD0000u};
    for (quint32 code : codes) {
        SCOPED_TRACE(code);
        const QString statusText = QString::fromUtf8(UaStatusCode::displayText(code).utf8Text());
        ASSERT_FALSE(statusText.isEmpty());
        PublishedTarget published;
        QString text = QStringLiteral("Could not connect to server: ");
        logStatusMessage(QzenLogError, text, code, QStringLiteral("Server Node"), 2);
        EXPECT_EQ(text, QStringLiteral("Could not connect to server: ") + statusText);
        EXPECT_EQ(published.target.lines, QStringList{QStringLiteral("100|2|Server Node|") + text});
    }
    // Without a target the caller's string is still completed, and nothing else happens.
    QString text = QStringLiteral("x: ");
    logStatusMessage(QzenLogError, text, 0x80020000u, QStringLiteral("Server Node"));
    EXPECT_EQ(text, QStringLiteral("x: ") + QString::fromUtf8(UaStatusCode::displayText(0x80020000u).utf8Text()));
}

// A worker may be inside the target's log when the main window takes the target down on its way
// out: the window is deleted right after, so taking it down waits for that call to return.
TEST(LogFunctions, TakingTheTargetDownWaitsForACallInProgress)
{
    struct BlockingTarget : QzenLogTarget {
        QSemaphore entered;
        QSemaphore release;
        std::atomic<bool> inside{false};
        void log(int, const QString&, int, const QString&) override
        {
            inside = true;
            entered.release();
            release.acquire();
            inside = false;
        }
    } target;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QzenLogTarget::setProcessTarget(&target);
        std::thread worker([] { logMessage(QzenLogInformation, QStringLiteral("from a worker"), QStringLiteral("Test")); });
        target.entered.acquire();
        QSemaphore closing;
        std::atomic<bool> insideAfterTakeDown{true};
        std::thread closer([&] {
            closing.release();
            QzenLogTarget::setProcessTarget(nullptr);
            insideAfterTakeDown = target.inside.load();
        });
        closing.acquire();
        target.release.release();
        closer.join();
        worker.join();
        EXPECT_FALSE(insideAfterTakeDown);
        EXPECT_EQ(QzenLogTarget::processTarget(), nullptr);
    }
}
