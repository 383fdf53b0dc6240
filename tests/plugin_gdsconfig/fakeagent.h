// Runs tests/plugin_gdsconfig/fake_agent.js, a stand-in for the local GDS push agent that holds the
// "LockAgent" key of a settings file.
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include "testpaths.h"

namespace kestrova::test {

// The fake agent process of tests/plugin_gdsconfig/fake_agent.js, holding the lock of a file.
class FakeAgent
{
public:
    // holdMs 0: never lets go; UntilReleased: lets go once release() was called.
    static constexpr int UntilReleased = -1;
    FakeAgent(const QString& file, int holdMs)
    {
        m_process.setProgram(QStringLiteral("node"));
        m_process.setArguments({QString::fromStdString(KESTROVA_SOURCE_DIR + "/tests/plugin_gdsconfig/fake_agent.js"), file,
                                QString::number(holdMs)});
        m_process.start();
    }
    ~FakeAgent() { stop(); }
    // Ends the agent at once (its lock stays in the file).
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(30000);
        }
    }
    // An agent started with UntilReleased gives the file back once the client asked for it.
    void release()
    {
        m_process.write("RELEASE\n");
        m_process.waitForBytesWritten(10000);
    }
    bool waitFor(const QByteArray& line)
    {
        QElapsedTimer timer;
        timer.start();
        while (!m_output.contains(line) && timer.elapsed() < 60000) {
            m_process.waitForReadyRead(200);
            m_output += m_process.readAllStandardOutput();
        }
        return m_output.contains(line);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace kestrova::test
