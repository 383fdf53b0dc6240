// Helpers of the discovery widget tests: settings in an INI file behind the settings callback, a
// log that records the trace lines of the jobs, the stack set-up and the test servers.
#pragma once

#include <uawidgets/qzendiscoverymodel.h>
#include <uawidgets/qzensettingscbinterface.h>
#include <uawidgets/qzentracecbinterface.h>

#include <QMutex>
#include <QSettings>
#include <QStringList>
#include <QTcpServer>

#include <memory>
#include <string>
#include <vector>

#include "testserver.h"

namespace discoverytest {

// The keys of one group of an INI file.
class IniSettings : public QzenSettingsCBInterface
{
public:
    explicit IniSettings(const QString& file, const QString& group = "DiscoveryWidget") : m_file(file), m_group(group) {}
    QSettings* createSettings() override { return new QSettings(m_file, QSettings::IniFormat); }
    void deleteSettings(QSettings* settings) override { delete settings; }
    QVariant settingValue(QSettings* settings, const QString& key) override
    {
        return settings ? settings->value(m_group + "/" + key) : QVariant();
    }
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override
    {
        if (settings)
            settings->setValue(m_group + "/" + key, value);
    }

private:
    QString m_file;
    QString m_group;
};

// Trace lines as "<kind> <text>", written from any thread.
class TraceLog : public QzenTraceCBInterface
{
public:
    void trace(int kind, const QString& text) override
    {
        QMutexLocker lock(&m_mutex);
        m_lines << QString("%1 %2").arg(kind).arg(text);
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines that contain the text.
    QStringList matching(const QString& text) const { return lines().filter(text); }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// A loopback port that takes connections and never answers.
class SilentPort
{
public:
    SilentPort() { m_server.listen(QHostAddress::LocalHost); }
    QString url() const { return QString("opc.tcp://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
};

void initStack();
std::unique_ptr<kestrova::test::TestServer> startServer(const std::vector<std::string>& options = {});
// Initialises the stack and starts the suite's test server; its URL, empty when it did not start.
QString startSuiteServer(std::unique_ptr<kestrova::test::TestServer>& server);
// tests/server/gds_mock.js; fault "count" or "type" makes its methods answer wrongly.
std::unique_ptr<kestrova::test::TestServer> startGdsMock(const std::string& fault = {});
// tests/server/lds.js: a local discovery server with two servers registered.
std::unique_ptr<kestrova::test::TestServer> startDiscoveryServer(bool unreachableHost = false);
QString closedPortUrl();

QzenDiscoveryNode* childWithText(QzenDiscoveryNode* parent, const QString& startsWith);
// Fetches the node unless it was fetched already and waits until its job has answered.
bool fetchAndWait(QzenDiscoveryModel* model, QzenDiscoveryNode* node, int timeoutMs = 120000);
// A custom discovery node for the URL, fetched; null when it cannot be added or did not answer.
QzenDiscoveryNode* addCustomAndFetch(QzenDiscoveryModel* model, const QString& url);

} // namespace discoverytest
