// Timed run: the nodeset export view against a test server with 100,000 extra variables (first
// argument to change). Exports the namespace of those variables as the user does (Export under the
// progress dialog), then starts the export again and cancels it. Prints the time, nodes per second,
// the file size, the time from Cancel to the end, and the longest stall of the window's event loop.
#include "plainsession.h"
#include "testserver.h"

#include "qzenxmlnodesetexportplugin.h"
#include "qzenxmlnodesetexportwidget.h"

#include <app/qzenapplicationinterface.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The least an application has to offer the export plugin: a settings map, one server and its
// session. Icons are empty and log messages are dropped, so they do not mix with the printed
// figures.
class App : public QzenApplicationInterface
{
public:
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        // A key that main has not inserted yields the caller's own default, so the plugin runs
        // with its normal settings except where main overrides them.
        return m_settings.value(key, defaultValue);
    }
    void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
    QString serverName(quint32) const override { return QStringLiteral("Test Server"); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    // This id must agree with the one that session() accepts; a listed id without a session would
    // give the view a null pointer.
    QList<quint32> projectServerIds() const override { return {1}; }
    void log(int, const QString&, int, const QString&) override {}
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session : nullptr; }
    UaClientSdk::UaSession* m_session = nullptr;
    QMap<QString, QVariant> m_settings;
};

// Answers the question for a file name without opening a dialog, which nobody could close in an
// unattended run.
class SaveAnswer : public QzenWidgetQuestions
{
public:
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&, QString*, QFileDialog::Options,
        const QString&, SuffixRule) override
    {
        // Each call gives the same path, so the second export would meet the first one's file if
        // main did not remove it in between.
        return m_dir.filePath(QStringLiteral("bulk.xml"));
    }
    // The directory and what is left in it are deleted when this object is destroyed at the end of
    // main.
    QTemporaryDir m_dir;
};

// The longest gap between two ticks of a 5 ms timer of the GUI thread.
class StallMeter
{
public:
    // The timer can only tick when the event loop gets its turn, so a handler that holds the
    // thread shows up as a long gap. Ticks at 0, 5, 130 and 135 ms give gaps of 5, 125 and 5, and
    // 125 is kept. The normal 5 ms interval is part of each gap.
    StallMeter()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this]() {
            // The first tick has no predecessor and only starts the clock. After that, restart()
            // returns the gap and begins the next one in a single call.
            if (m_last.isValid())
                m_longest = std::max(m_longest, m_last.restart());
            else
                m_last.start();
        });
    }
    void start()
    {
        m_longest = 0;
        // Without this, the pause between two measurements would count as the first gap of the
        // second one.
        m_last.invalidate();
        m_timer.start();
    }
    qint64 stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_last;
    qint64 m_longest = 0;
};

// Keeps the window alive while it waits, since the export and its progress dialog need the event
// loop. Returns true once the export has ended and false if the limit came first.
bool waitWhileExporting(QzenXmlNodesetExportWidget* document, qint64 limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (document->isExporting() && timer.elapsed() < limitMs)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // Asks the document and not the clock, so an export that ends just at the limit still counts
    // as ended.
    return !document->isExporting();
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before the application object, which picks its platform when it is constructed.
    // A value set by the user wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Line buffering lets each result appear at once even when the output goes to a pipe or a
    // file. It has to be set before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long bulk = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string error;
    auto server = kestrova::test::TestServer::start(
        {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/uanodeset_roundtrip/roundtrip_server.js",
         "--extension-arg", "bulk=" + std::to_string(bulk)},
        &error);
    if (!server) {
        std::fprintf(stderr, "test server did not start: %s\n", error.c_str());
        return 1;
    }
    UaStackSetup::initialize();
    UaClientSdk::UaSession session;
    const UaStatus status = kestrova::test::connectPlainSession(session, server->endpointUrl(), "nodesetexport-view-bench");
    if (status.isNotGood()) {
        std::fprintf(stderr, "connect failed: %s\n", status.displayText().utf8Text());
        return 1;
    }
    App app;
    app.m_session = &session;
    QzenXmlNodesetExportPlugin plugin;
    plugin.initialize(&app);
    app.m_settings.insert(QStringLiteral("XmlNodesetExportPlugin.MaxTotalNodes"), 500000u);
    SaveAnswer answers;
    // Installed before the export button is clicked, because the export asks for its file name
    // through this object.
    QzenQuestions::install(&answers);
    {
        // Owned by this block, so the view is gone before the answers are uninstalled and the
        // session is disconnected.
        std::unique_ptr<QWidget> widget(plugin.createDocument(QStringLiteral("XML Nodeset Export View"), nullptr));
        auto* document = static_cast<QzenXmlNodesetExportWidget*>(widget.get());
        widget->show();
        auto* list = document->findChild<QListWidget*>(QStringLiteral("listWidget_namespaces"));
        document->findChild<QRadioButton*>(QStringLiteral("radioButton_exportSelected"))->setChecked(true);
        // The text is searched for the URI rather than compared with it, so an entry that shows
        // more than the URI still matches.
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().contains(QStringLiteral("urn:kestrova:roundtrip")))
                list->item(i)->setCheckState(Qt::Checked);
        auto* exportButton = document->findChild<QPushButton*>(QStringLiteral("pushButton_export"));
        // The enabled button is the sign that the namespace was found and checked. click() does
        // nothing on a disabled button, and the wait below would then return at once as if an
        // export had ended.
        if (!exportButton->isEnabled()) {
            std::fprintf(stderr, "the namespace urn:kestrova:roundtrip was not offered\n");
            return 1;
        }

        StallMeter stall;
        stall.start();
        QElapsedTimer clock;
        clock.start();
        exportButton->click();
        if (!waitWhileExporting(document, 600000)) {
            std::fprintf(stderr, "the export did not end within 10 minutes\n");
            return 1;
        }
        const qint64 exportMs = clock.elapsed();
        const qint64 exportStall = stall.stop();
        auto* table = document->findChild<QTableWidget*>(QStringLiteral("tableWidget_result"));
        // One namespace was selected, so success means exactly one result row, with the path of
        // the written file in column 12. Column 1 holds the number of nodes.
        if (table->rowCount() != 1 || !table->item(0, 12)) {
            std::fprintf(stderr, "the export failed\n");
            return 1;
        }
        const long nodes = table->item(0, 1)->text().toLong();
        const qint64 bytes = QFileInfo(table->item(0, 12)->text()).size();
        std::printf("extra variables:          %ld\n", bulk);
        // The time is in whole milliseconds and can be 0, hence the test before the division. As
        // an example, 100000 nodes in 8000 ms give 12500 nodes/s.
        std::printf("export of one namespace:  %ld nodes in %.2f s, %.0f nodes/s, file %.1f MB\n", nodes,
                    exportMs / 1000.0, exportMs > 0 ? nodes * 1000.0 / exportMs : 0.0, bytes / 1.0e6);
        std::printf("longest event-loop stall: %lld ms (export)\n", static_cast<long long>(exportStall));

        // Again, cancelled once the import is under way.
        QFile::remove(table->item(0, 12)->text());
        stall.start();
        exportButton->click();
        QElapsedTimer running;
        running.start();
        // Lets the second export run for up to 2 s so that the cancel meets work in progress. The
        // loop ends early if the export does, which can happen with a small number of variables.
        while (document->isExporting() && running.elapsed() < 2000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Looked up while the export is running, and null if the view has no such dialog; the
        // check below covers that and a missing button.
        auto* progress = document->findChild<QProgressDialog*>(QStringLiteral("exportProgress"));
        QPushButton* cancel = progress ? progress->findChild<QPushButton*>() : nullptr;
        if (!document->isExporting() || !cancel) {
            std::fprintf(stderr, "the second export ended before it could be cancelled\n");
            return 1;
        }
        // Started before the click, so that work done inside the click handler counts as part of
        // the cancelling.
        QElapsedTimer cancelClock;
        cancelClock.start();
        cancel->click(); // as the user does
        if (!waitWhileExporting(document, 600000)) {
            std::fprintf(stderr, "the cancelled export did not end\n");
            return 1;
        }
        const qint64 cancelMs = cancelClock.elapsed();
        // The clock named running covers the whole second export, so taking off the cancel time
        // leaves the part before the click: 2350 ms in all with 340 ms of cancelling prints 2010
        // ms.
        std::printf("cancel to end:            %lld ms (after %lld ms of import)\n", static_cast<long long>(cancelMs),
                    static_cast<long long>(running.elapsed() - cancelMs));
        std::printf("longest event-loop stall: %lld ms (cancelled export)\n", static_cast<long long>(stall.stop()));
    }
    // Taken out before the answer object goes out of scope, so that no pointer to it stays
    // installed.
    QzenQuestions::install(nullptr);
    UaClientSdk::ServiceSettings settings;
    session.disconnect(settings, OpcUa_True);
    UaStackSetup::cleanup();
    // Reaching this point means that the first export gave a result and the cancelled one ended.
    // The measured times are only printed and do not affect the exit code.
    return 0;
}
