#include "scene.h"

#include "plainsession.h"
#include "testappinterface.h"
#include "testserver.h"

#include <qzenalarmmodel.h>
#include <qzenconditiondialog.h>
#include <qzeneventmodel.h>
#include <qzeneventwidget.h>
#include <qzenmonitoreditemmodel.h>

#include <app/qzenworker.h>
#include <uabase/uastacksetup.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentoolbox.h>

#include <QApplication>

#include <functional>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTreeView>

#include <cstdio>
#include <memory>

namespace {

// The test server raising its test event five times a second, and one session to it.
class EventScene : public kestrova::test::TestAppInterface
{
public:
    UaClientSdk::UaSession* session(unsigned int id) const override { return id == 1 ? m_session.get() : nullptr; }
    // The event type names of the scene (the application reads them from the server).
    QString nodeDisplayName(unsigned int, const UaNodeId& nodeId, bool) const override
    {
        if (nodeId == UaNodeId(UaString("KestrovaTestEventType"), 1))
            return QStringLiteral("KestrovaTestEventType");
        if (nodeId == UaNodeId(2915, 0))
            return QStringLiteral("AlarmConditionType");
        return QString::fromUtf8(nodeId.xmlText().utf8Text());
    }

    bool start()
    {
        if (m_server)
            return true;
        UaStackSetup::initialize();
        std::string error;
        m_server = kestrova::test::TestServer::start(
            {"--extension", std::string(KESTROVA_SOURCE_DIR) + "/tests/server/event_objects.js", "--extension-arg",
             "events-per-second=5"},
            &error);
        if (!m_server)
        {
            std::fprintf(stderr, "events: test server: %s\n", error.c_str());
            return false;
        }
        m_session = std::make_unique<UaClientSdk::UaSession>();
        if (kestrova::test::connectPlainSession(*m_session, m_server->endpointUrl(), "screenshots").isNotGood())
            return false;
        addServer(1, QStringLiteral("Test Server"));
        m_settings.insert(QStringLiteral("EventsPlugin.PublishingInterval"), 100.0);
        m_settings.insert(QStringLiteral("EventsPlugin.MaxEventLogEntries"), 1000u);
        m_settings.insert(QStringLiteral("General.CallTimeout"), 10000);
        m_settings.insert(QStringLiteral("General.SessionTimeout"), 60000);
        m_settings.insert(QStringLiteral("General.PublishTimeout"), 30000);
        return true;
    }

private:
    std::unique_ptr<kestrova::test::TestServer> m_server;
    std::unique_ptr<UaClientSdk::UaSession> m_session;
};

EventScene* scene()
{
    static EventScene instance;
    return &instance;
}

void waitUntil(const std::function<bool()>& done, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// An Event View with a notifier on the Server object and live rows, on the given tab.
QWidget* eventView(int tab)
{
    if (!scene()->start())
        return nullptr;
    auto* view = new QzenEventWidget(scene(), false);
    view->resize(1000, 640);
    QzenMonitoredItemModel* model = view->monitoredItemModel();
    model->addNotifiers(1, {UaNodeId(2253, 0)});
    waitUntil([&] { return model->rowCount() == 1 && model->isIdle(); }, 20000);
    view->toolBox()->setCurrentIndex(1);
    view->tabWidget()->setCurrentIndex(tab);
    waitUntil([&] { return view->eventModel()->rowCount() >= 12 && view->alarmModel()->rowCount() >= 1; }, 20000);
    QTreeView* list = tab == 0 ? view->eventsView() : view->alarmsView();
    for (int column = 0; column < list->model()->columnCount(); ++column)
        list->resizeColumnToContents(column);
    list->setCurrentIndex(list->model()->index(tab == 0 ? 2 : 0, 0));
    return view;
}

} // namespace

// The event log with events of the test server arriving, one selected with its condition.
KESTROVA_SCENE(events_view_events)
{
    return eventView(0);
}

// The alarm list with the test server's active alarm.
KESTROVA_SCENE(events_view_alarms)
{
    return eventView(1);
}

// The dialog of a dialog condition as it opens: three options, the server's default "No" focused
// (Return presses the focused option).
KESTROVA_SCENE(events_condition_dialog)
{
    static QzenWorker worker(scene());
    auto* dialog = new QzenConditionDialog(1, scene(), &worker);
    dialog->setCondition(UaNodeId(UaString("Dialogs.Confirm"), 1), UaString("Confirm"));
    dialog->setPrompt(UaString("Start the pump now?"));
    // In the order the dialogs of the events view set them.
    dialog->setDefaultResponse(1);
    UaLocalizedTextArray options;
    options.allocate(3);
    const char* texts[] = {"Yes", "No", "Later"};
    for (OpcUa_UInt32 i = 0; i < 3; ++i)
        UaLocalizedText(UaString("en"), UaString(texts[i])).copyOut(&options[i]);
    dialog->setResponseOptions(options);
    return dialog;
}
