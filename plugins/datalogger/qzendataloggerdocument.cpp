/*
 * Logs the value changes of a list of OPC UA variables to files. Widgets are touched on the GUI
 * thread; service calls run as works posted to m_worker, each of which may return a function that
 * finishes the job on the GUI thread. A start goes from runSettings over the worker to
 * finishStart, a stop over stopOnWorker to finishStop. Notifications reach dataChange, which feeds
 * the writer and raises atomic counters that refreshCounters shows. Core holds what a work needs,
 * so that a work can outlast the document.
 */
#include "qzendataloggerdocument.h"
#include "constants.h"
#include "qzendataloggerplugin.h"
#include "qzendatalogwriter.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzennodedragdata.h>
#include <app/qzensettingkeys.h>
#include <app/qzensubscriptionproxy.h>
#include <app/qzentypecacheinterface.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uasession.h>
#include <uaclient/uasubscription.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentoolbox.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMutex>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>
#include <cmath>
#include <uawidgets/qzenuastring.h>

using namespace UaClientSdk;

namespace {

QString codeText(OpcUa_StatusCode code)
{
    return QString::fromUtf8(UaStatusCode::displayText(code).utf8Text());
}

QString nodeText(const UaNodeId& nodeId)
{
    return QString::fromUtf8(nodeId.fullText().utf8Text());
}

// The range has to be set before the value: a new QSpinBox ends at 99, so a value of 2400 set
// first would be cut to 99 and stay there.
QSpinBox* spinBox(const char* name, int minimum, int maximum, int value)
{
    auto* box = new QSpinBox;
    box->setObjectName(QLatin1String(name));
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

} // namespace

namespace {
// Both counters are atomic because a Core can end on the worker thread. The first only grows, as a
// kept callback is never deleted; the second falls again when a Core that was left running goes.
std::atomic_int keptCallbackCount{0};
std::atomic_int coresLeftRunningCount{0};
}

// The state the worker's work uses, and the steps it takes: the document owns a share and every
// work holds one, so that a work the document's close gave up on ends on it after the document
// went. It reaches the document only while the document lives.
struct QzenDataLoggerDocument::Core
{
    Core(QzenDataLoggerDocument* document, QzenSubscriptionProxy* proxy, const QzenPluginLog& pluginLog)
        : baseLog(pluginLog), callback(proxy), owner(document)
    {
    }
    // Runs on the thread that drops the last share. leftRunning can be a plain bool because the
    // document sets it before it gives up its own share, and this destructor comes after that.
    ~Core()
    {
        if (leftRunning)
            coresLeftRunningCount--;
    }

    // GUI thread, first thing of the document's destructor: nothing reaches the document after it.
    void detach()
    {
        // Set before the mutex is taken, so a work between two calls sees the close at once.
        // Taking the mutex then waits for an emission that is under way in setErrorStatus; once
        // detach returns, no thread is still using the owner.
        closed = true;
        QMutexLocker lock(&ownerMutex);
        owner = nullptr;
    }
    // Any thread: the document's error indication (queued from other threads), while it lives.
    void setErrorStatus(bool on)
    {
        errorShown = on;
        // The mutex is held during the emission, so that the document cannot go in the middle of
        // it. On the GUI thread the connected slot runs directly inside this lock, and the mutex
        // is not recursive: that slot must not call back into this method or detach.
        QMutexLocker lock(&ownerMutex);
        if (owner)
            emit owner->sigSetErrorStatus(on);
    }
    QzenPluginLog log(int serverId) const { return baseLog.forServer(serverId); }
    void reportLostLines(int serverId);
    // Worker side: the session is the one of run.serverId / serverId.
    bool canSubscribe(UaSession* session, const RunSettings& run);
    // A false return can leave a subscription behind, for example when the monitored items failed.
    // The caller has to follow up with removeSubscription, directly or by a stop.
    bool createSubscriptionAndItems(UaSession& session, ServiceSettings& settings, const RunSettings& run);
    bool removeSubscription(UaSession& session, ServiceSettings& settings, int serverId);
    // The subscription's end on the worker: removed, the file closed.
    void stopOnWorker(UaSession& session, ServiceSettings& settings, int serverId);

    const QzenPluginLog baseLog;
    // Owned by the document, which keeps it alive while a subscription may name it.
    QzenSubscriptionProxy* const callback;
    // A start calls prepare, then commit once the server has accepted the items, or abandon if
    // anything failed; a stop ends with stop. dataChange writes to it in between, possibly before
    // commit.
    QzenDataLogWriter writer;
    // The counters of a run, one per client handle; replaced by the worker before a subscription exists.
    std::shared_ptr<const std::vector<std::unique_ptr<Row>>> rowsShared
        = std::make_shared<std::vector<std::unique_ptr<Row>>>();
    UaSubscription* subscription = nullptr; // worker thread only (the GUI thread after a drain)
    // A session refused a deletion, or a call still ran at the close: a subscription may still name
    // the callback.
    std::atomic_bool callbackKept{false};
    // The document went: no new file is opened.
    std::atomic_bool closed{false};
    // The error indication was switched on (a bad value, a recreated subscription): the next Good
    // value switches it off.
    std::atomic_bool errorShown{false};
    // Counted in coresLeftRunning() until it goes.
    bool leftRunning = false;

private:
    // Guards owner and nothing else; the other shared members are atomic, are loaded and stored
    // atomically, or belong to one thread at a time.
    QMutex ownerMutex;
    QzenDataLoggerDocument* owner;
};

int QzenDataLoggerDocument::keptCallbacks()
{
    return keptCallbackCount.load();
}

int QzenDataLoggerDocument::coresLeftRunning()
{
    return coresLeftRunningCount.load();
}

// The proxy is what the session knows as its callback, and it is deleted by hand in the
// destructor, because a subscription may outlive the document. m_results is the object the works'
// results are posted for.
QzenDataLoggerDocument::QzenDataLoggerDocument(
    QzenApplicationInterface* app, QzenDataLoggerPlugin* plugin, QWidget* parent)
    : QWidget(parent), m_app(app), m_plugin(plugin), m_callback(new QzenSubscriptionProxy(this)),
      m_log(tr("Data Logger Plugin")), m_results(std::make_unique<QObject>()), m_worker(app)
{
    // Has to exist before the directory text is set below: the text change runs checkDirectory,
    // which asks stateText for the writer's lost lines through m_core.
    m_core = std::make_shared<Core>(this, m_callback, m_log);
    buildForm();
    // The connection is chosen by thread at each emission: called directly on the GUI thread,
    // queued from the worker or a callback. That lets other threads signal without touching a
    // widget.
    connect(this, &QzenDataLoggerDocument::sigSetErrorStatus, this, &QzenDataLoggerDocument::setErrorStatus);
    connect(this, &QzenDataLoggerDocument::sigNewDataChange, this, &QzenDataLoggerDocument::incrementDataChanges);
    connect(m_start, &QPushButton::clicked, this, &QzenDataLoggerDocument::startLogging);
    connect(m_stop, &QPushButton::clicked, this, &QzenDataLoggerDocument::stopLogging);
    connect(m_outputDirButton, &QToolButton::clicked, this, &QzenDataLoggerDocument::chooseOutputDir);
    for (QSpinBox* box :
        {m_samplingInterval, m_publishInterval, m_keepAliveCount, m_lifetimeCount, m_queueSize, m_maxLines, m_maxFiles})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &QzenDataLoggerDocument::setModified);
    // A new publish interval recomputes both counts and overwrites what was typed there.
    // restoreSettings depends on knowing this order.
    connect(m_publishInterval, QOverload<int>::of(&QSpinBox::valueChanged), this,
        &QzenDataLoggerDocument::calculateSubscriptionCounts);
    connect(m_discardOldest, &QCheckBox::toggled, this, &QzenDataLoggerDocument::setModified);
    connect(m_outputDir, &QLineEdit::textChanged, this, &QzenDataLoggerDocument::setModified);
    connect(m_outputDir, &QLineEdit::textChanged, this, &QzenDataLoggerDocument::checkDirectory);
    // Set after the connections, so the first directory goes through checkDirectory and is
    // recorded with the plug-in like one the user types.
    m_outputDir->setText(QDir::homePath());
    m_addCustomNode = new QAction(tr("Add custom node..."), this);
    connect(m_addCustomNode, &QAction::triggered, this, &QzenDataLoggerDocument::addNode);
    m_tree->addAction(m_addCustomNode);
    m_tree->setContextMenuPolicy(Qt::ActionsContextMenu);
}

QzenDataLoggerDocument::~QzenDataLoggerDocument()
{
    // Nothing reaches the document any more; the subscription goes (after what is posted before
    // it, all bounded by the call time-out), then the file closes.
    m_core->detach();
    m_callback->detach();
    m_results.reset();
    // The work captures copies of the core and the server id, never the document, as it may still
    // run after the document is gone. It returns an empty Apply because there is nothing left to
    // update.
    if (m_projectServerId >= 0) {
        const int serverId = m_projectServerId;
        const std::shared_ptr<Core> core = m_core;
        m_worker.post(m_results.get(), unsigned(serverId), [core, serverId](UaSession& session, ServiceSettings& settings) {
            core->removeSubscription(session, settings, serverId);
            return QzenWorker::Apply();
        });
    }
    m_worker.wait();
    if (!m_worker.close()) {
        // The call that still runs holds the core and ends on it; it may create or keep a
        // subscription.
        m_core->callbackKept = true;
        m_core->leftRunning = true;
        coresLeftRunningCount++;
    }
    // The lines written so far stay, complete; a work that still runs writes no more.
    m_core->writer.stop();
    // A subscription the session kept still names the callback: it stays, forwarding to nothing,
    // never freed under the session's feet.
    if (m_core->callbackKept)
        keptCallbackCount++;
    else
        delete m_callback;
}

// Runs before any signal is connected, so the initial values do not mark the project as modified.
// The ranges given here also limit restored settings, since those pass through setValue: a stored
// keep-alive count of 0 becomes 1, a lifetime count of 2 becomes 3.
void QzenDataLoggerDocument::buildForm()
{
    setObjectName(QStringLiteral("DataLoggerDocument"));
    setWindowTitle(QStringLiteral("DataLoggerDocument"));
    resize(671, 625);
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));
    layout->addWidget(m_toolBox);

    m_variablesPage = new QWidget;
    auto* variables = new QHBoxLayout(m_variablesPage);
    m_tree = new QTreeWidget;
    m_tree->setObjectName(QStringLiteral("treeWidget_variables"));
    m_tree->setHeaderLabels({tr("Node Id"), tr("# Received Values"), tr("# Bad Status"), tr("# Queue Overflows")});
    m_tree->setRootIsDecorated(false);
    m_tree->setItemsExpandable(false);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Every row is one line: the view need not measure each of them (long lists open fast).
    m_tree->setUniformRowHeights(true);
    m_tree->header()->setDefaultSectionSize(100);
    // The filter catches the Delete key in the list; see eventFilter.
    m_tree->installEventFilter(this);
    variables->addWidget(m_tree);
    auto* right = new QVBoxLayout;
    auto* subscription = new QGroupBox(tr("Subscription Settings"));
    auto* subscriptionForm = new QFormLayout(subscription);
    m_publishInterval = spinBox("spinBox_publishInterval", 0, 999999999, 500);
    m_keepAliveCount = spinBox("spinBox_keepAliveCount", 1, 99999, 10);
    m_lifetimeCount = spinBox("spinBox_lifetimeCount", 3, 99999, 2400);
    subscriptionForm->addRow(tr("Publish Interval:"), m_publishInterval);
    subscriptionForm->addRow(tr("Keep Alive Count:"), m_keepAliveCount);
    subscriptionForm->addRow(tr("Lifetime Count:"), m_lifetimeCount);
    auto* items = new QGroupBox(tr("Monitored Items Settings"));
    auto* itemsForm = new QFormLayout(items);
    m_samplingInterval = spinBox("spinBox_samplingInterval", -1, 999999999, 250);
    m_queueSize = spinBox("spinBox_queueSize", 0, 999999999, 10);
    m_discardOldest = new QCheckBox;
    m_discardOldest->setObjectName(QStringLiteral("checkBox_discardOldest"));
    m_discardOldest->setChecked(true);
    itemsForm->addRow(tr("Sampling Interval:"), m_samplingInterval);
    itemsForm->addRow(tr("Queue Size:"), m_queueSize);
    itemsForm->addRow(tr("Discard Oldest:"), m_discardOldest);
    right->addWidget(subscription);
    right->addWidget(items);
    right->addStretch();
    variables->addLayout(right);

    m_outputPage = new QWidget;
    auto* output = new QGridLayout(m_outputPage);
    m_outputDir = new QLineEdit;
    m_outputDir->setObjectName(QStringLiteral("lineEdit_outputDir"));
    m_outputDirButton = new QToolButton;
    m_outputDirButton->setObjectName(QStringLiteral("toolButton_outputDir"));
    m_outputDirButton->setText(QStringLiteral("..."));
    m_maxLines = spinBox("spinBox_maxLines", 10, 9999999, 100000);
    m_maxFiles = spinBox("spinBox_maxFiles", 0, 9999999, 10);
    output->addWidget(new QLabel(tr("Output Directory:")), 0, 0);
    output->addWidget(m_outputDir, 0, 1);
    output->addWidget(m_outputDirButton, 0, 2);
    output->addWidget(new QLabel(tr("Max Lines:")), 1, 0);
    output->addWidget(m_maxLines, 1, 1, 1, 2);
    output->addWidget(new QLabel(tr("Max Backup Files:")), 2, 0);
    output->addWidget(m_maxFiles, 2, 1, 1, 2);

    auto* runtimePage = new QWidget;
    auto* runtime = new QHBoxLayout(runtimePage);
    auto* counters = new QGridLayout;
    m_dataChangesBox = spinBox("spinBox_dataChanges", 0, 9999999, 0);
    m_keepAlivesBox = spinBox("spinBox_keepAlives", 0, 9999999, 0);
    // These boxes only display. A count above 9999999 stays at that maximum in the box, while the
    // atomic counter behind it goes on.
    for (QSpinBox* box : {m_dataChangesBox, m_keepAlivesBox}) {
        box->setEnabled(false);
        box->setReadOnly(true);
        box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    }
    counters->addWidget(new QLabel(tr("Data Changes:")), 0, 0);
    counters->addWidget(new QLabel(tr("KeepAlives:")), 0, 1);
    counters->addWidget(m_dataChangesBox, 1, 0);
    counters->addWidget(m_keepAlivesBox, 1, 1);
    runtime->addLayout(counters);
    auto* state = new QVBoxLayout;
    m_status = new QLabel(tr("Stopped"));
    m_status->setObjectName(QStringLiteral("label_status"));
    // The enabled state of this button is also read as a state: addNodes, the drop handlers and
    // the namespace change take a disabled Start as a start, a run or a stop being under way.
    // m_running cannot tell that alone, since it turns true only in finishStart.
    m_start = new QPushButton(tr("Start"));
    m_start->setObjectName(QStringLiteral("pushButton_start"));
    m_stop = new QPushButton(tr("Stop"));
    m_stop->setObjectName(QStringLiteral("pushButton_stop"));
    m_stop->setEnabled(false);
    // Outside a dialog a button takes Return only when auto-default.
    m_start->setAutoDefault(true);
    m_stop->setAutoDefault(true);
    auto* statusRow = new QHBoxLayout;
    statusRow->addStretch();
    statusRow->addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    state->addLayout(statusRow);
    state->addLayout(buttons);
    runtime->addLayout(state);

    m_toolBox->addPage(m_variablesPage);
    m_toolBox->addPage(m_outputPage);
    m_toolBox->addPage(runtimePage);
    // One text holds the names of the three pages, separated by bars and in the order the pages
    // were added. A translation has to keep both bars.
    m_toolBox->setItemTexts(tr("Logged Variables|Output Settings|Runtime"));
    m_toolBox->setCurrentIndex(0);
}

// The value -2 selects the server the view belongs to at this moment. Any other value is used as
// it is, including -1, so a caller can log for a server the view has already left.
QzenPluginLog QzenDataLoggerDocument::log(int serverId) const
{
    return m_log.forServer(serverId == -2 ? m_projectServerId : serverId);
}

QString QzenDataLoggerDocument::getFilename()
{
    return QzenDataLogWriter::fileName(m_outputDir->text());
}

// Runs at every change of the text and again at each start. A directory that does not exist is
// still recorded for this view, but one that another view uses is not, so the earlier record
// stays. The result also shows in the status label, where stateText puts the normal text back once
// the directory is accepted.
bool QzenDataLoggerDocument::checkDirectory()
{
    const QDir dir(m_outputDir->text());
    QPalette red = QApplication::palette();
    // Every colour group is set, so the text stays red when the field is disabled or the window is
    // inactive.
    for (int group = 0; group < QPalette::NColorGroups; group++)
        red.setColor(QPalette::ColorGroup(group), QPalette::Text, QColor(QStringLiteral("red")));
    if (!dir.exists()) {
        if (m_plugin)
            m_plugin->recordDirectory(this, dir);
        m_outputDir->setPalette(red);
        m_status->setText(tr("Output directory does not exist"));
        return false;
    }
    if (m_plugin && m_plugin->isDirectoryUsedByOther(this, dir)) {
        m_outputDir->setPalette(red);
        m_status->setText(tr("Directory is already used by another Data Logger View"));
        return false;
    }
    if (m_plugin)
        m_plugin->recordDirectory(this, dir);
    m_outputDir->setPalette(QApplication::palette());
    m_status->setText(stateText());
    return true;
}

void QzenDataLoggerDocument::setErrorStatus(bool on)
{
    // Lines lost to the disk keep the indication until the next start.
    on = on || m_core->writer.lostLines() > 0;
    m_errorStatus = on;
    if (!on) {
        m_status->setPalette(QApplication::palette());
        return;
    }
    QPalette red = QApplication::palette();
    for (int group = 0; group < QPalette::NColorGroups; group++)
        red.setColor(QPalette::ColorGroup(group), QPalette::WindowText, QColor(QStringLiteral("red")));
    m_status->setPalette(red);
}

// Derives both counts from the application's time-outs in units of the publish interval. With an
// interval of 500, a session time-out of 1200000 gives a lifetime of 2400, and a publish time-out
// of 15000 or more gives 5000 / 500 = 10 keep-alives. An interval of 0 would divide by zero, so it
// keeps the fixed values 2400 and 10.
void QzenDataLoggerDocument::calculateSubscriptionCounts()
{
    const double p = m_publishInterval->value();
    int lifetime = 2400;
    int keepAlive = 10;
    if (p > 0) {
        const qint32 t1 = m_app->setting(QLatin1String(QzenSettingKey::SessionTimeout)).toInt();
        const quint32 t2 = m_app->setting(QLatin1String(QzenSettingKey::PublishTimeout)).toUInt();
        const qint64 l = qint64(std::trunc(t1 / p));
        // An interval of 1 would give 1200000 in the same example and is cut to 99999, the upper
        // end of the box.
        lifetime = int(qBound<qint64>(3, l, 99999));
        const qint64 k = qint64(std::trunc(std::min(5000.0, t2 / 3.0) / p));
        // An interval of 10000 gives trunc(0.5) = 0, which is raised to 1.
        keepAlive = int(qBound<qint64>(1, k, 99999));
    }
    m_lifetimeCount->setValue(lifetime);
    m_keepAliveCount->setValue(keepAlive);
}

// Counts nothing itself: dataChange and keepAlive have already raised the atomic counters on their
// thread, and this slot only brings them to the screen.
void QzenDataLoggerDocument::incrementDataChanges()
{
    refreshCounters();
}

// Three lost lines in a run read as "Running - 3 lines lost". The count comes straight from the
// writer, so the text stays right across a stop.
QString QzenDataLoggerDocument::stateText() const
{
    const QString state = m_running ? tr("Running") : tr("Stopped");
    const qint64 lost = m_core->writer.lostLines();
    return lost > 0 ? tr("%1 - %2 lines lost").arg(state).arg(lost) : state;
}

// The per-row counters are taken as one shared pointer, so a start that replaces them on the
// worker cannot free them during the loop. The loop ends at the shorter of the two lists, because
// the list in the window and the last run's counters can differ in length, for instance after rows
// were added.
void QzenDataLoggerDocument::refreshCounters()
{
    if (m_core->writer.lostLines() > 0)
        m_status->setText(stateText());
    m_dataChangesBox->setValue(m_dataChanges.load());
    m_keepAlivesBox->setValue(m_keepAlives.load());
    const auto rows = std::atomic_load(&m_core->rowsShared);
    for (int i = 0; i < m_tree->topLevelItemCount() && i < int(rows->size()); i++) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        const Row& row = *(*rows)[size_t(i)];
        item->setData(1, Qt::DisplayRole, row.received.load());
        item->setData(2, Qt::DisplayRole, row.bad.load());
        item->setData(3, Qt::DisplayRole, row.overflows.load());
    }
}

void QzenDataLoggerDocument::setModified()
{
    m_app->setProjectModified();
}

// Sets the final state of a start or a stop. The disabled controls during a run keep the row order
// fixed, which the client handles depend on.
void QzenDataLoggerDocument::setControlsRunning(bool running)
{
    m_running = running;
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    m_variablesPage->setEnabled(!running);
    m_outputPage->setEnabled(!running);
    m_tree->setEnabled(!running);
    m_status->setText(stateText());
    emit sigStateChanged(running);
}

// Copies everything the worker needs out of the widgets, on the GUI thread, since a work must not
// read them. nodes and nodeTexts have the same order, so index i in both belongs to client handle
// i + 1.
QzenDataLoggerDocument::RunSettings QzenDataLoggerDocument::runSettings() const
{
    finishPendingRows();
    RunSettings run;
    run.serverId = m_projectServerId;
    run.publishInterval = m_publishInterval->value();
    run.keepAlive = quint32(m_keepAliveCount->value());
    run.lifetime = quint32(m_lifetimeCount->value());
    run.sampling = m_samplingInterval->value();
    run.queueSize = quint32(m_queueSize->value());
    run.discardOldest = m_discardOldest->isChecked();
    run.nodes = nodes();
    for (int i = 0; i < m_tree->topLevelItemCount(); i++)
        run.nodeTexts.append(m_tree->topLevelItem(i)->text(0));
    return run;
}

// Checks and copies on the GUI thread, then leaves the service calls to the worker. Start stays
// disabled until finishStart, or the stop it calls, has run; a second click or a drop meanwhile
// has no effect.
void QzenDataLoggerDocument::startLogging()
{
    if (!checkDirectory()) {
        log().error(tr("Directory '%1' cannot be used").arg(m_outputDir->text()));
        return;
    }
    const RunSettings run = runSettings();
    QzenDataLogWriter::Config config;
    config.directory = m_outputDir->text();
    config.separator
        = QzenDataLogWriter::separatorFromSetting(m_app->setting(QLatin1String(QzenDataLoggerKey::Separator)).toString());
    config.maxLines = m_maxLines->value();
    config.maxBackups = m_maxFiles->value();
    config.samplingInterval = m_samplingInterval->value();
    config.nodes = run.nodes;
    // The totals restart here, the counters of the rows in the work below, before its subscription
    // is made. The two stop flags are cleared as well: a leftover m_stopAsked would keep a bad
    // subscription from being recreated, a leftover m_stopQueued would swallow the stop after a
    // failed rotation.
    m_dataChanges = 0;
    m_keepAlives = 0;
    m_stopQueued = false;
    m_stopAsked = false;
    // The controls stay locked until the worker is done; the counters restart now.
    m_start->setEnabled(false);
    m_variablesPage->setEnabled(false);
    m_outputPage->setEnabled(false);
    m_tree->setEnabled(false);
    UaSession* session = run.serverId >= 0 ? m_app->session(unsigned(run.serverId)) : nullptr;
    if (!session) {
        // Nothing to subscribe on: the checks report why, the controls come back.
        m_core->canSubscribe(nullptr, run);
        finishStart(run.serverId, false);
        return;
    }
    const std::shared_ptr<Core> core = m_core;
    // Although this is captured, the work itself uses only core, run and config; the document is
    // touched in the returned function, on the GUI thread.
    m_worker.post(m_results.get(), unsigned(run.serverId), [this, core, run, config](UaSession& session, ServiceSettings& settings) {
        // Nothing of an earlier run is alive here: the worker did its stop first.
        auto rows = std::make_shared<std::vector<std::unique_ptr<Row>>>();
        for (int i = 0; i < run.nodes.size(); i++)
            rows->push_back(std::make_unique<Row>());
        // Published before the subscription exists, so the first notification already finds a
        // counter for each handle from 1 to the number of nodes.
        std::atomic_store(&core->rowsShared, std::shared_ptr<const std::vector<std::unique_ptr<Row>>>(rows));
        // The files are touched only once the server took the subscription: a refused start
        // leaves them as they were. Values that come before the file is in place wait in the writer.
        bool ok = core->canSubscribe(&session, run) && !core->closed;
        if (ok) {
            // Publishing is on from the moment the subscription is created, so values can arrive
            // before commit. prepare has to come first for the writer to take them.
            core->writer.prepare(config);
            ok = core->createSubscriptionAndItems(session, settings, run) && !core->closed;
        }
        QString error;
        if (ok && !core->writer.commit(&error)) {
            core->log(run.serverId).error(error);
            ok = false;
        }
        if (!ok || core->closed) {
            // Refused, or the document went while the calls ran: the subscription goes again, and
            // the values it brought meanwhile were never written.
            core->writer.abandon();
            core->removeSubscription(session, settings, run.serverId);
            // Fresh counters replace those that early values may have raised, so a refused start
            // shows zeros in each row.
            auto unused = std::make_shared<std::vector<std::unique_ptr<Row>>>();
            for (int i = 0; i < run.nodes.size(); i++)
                unused->push_back(std::make_unique<Row>());
            std::atomic_store(&core->rowsShared, std::shared_ptr<const std::vector<std::unique_ptr<Row>>>(unused));
            ok = false;
        }
        if (ok)
            core->log(run.serverId).information(tr("Logging started"));
        return [this, serverId = run.serverId, ok] {
            finishStart(serverId, ok);
        };
    });
}

// A refused start goes through stopLogging, so that both outcomes leave by the same path: the
// subscription is already gone there, the writer is stopped and finishStop unlocks the controls.
void QzenDataLoggerDocument::finishStart(int serverId, bool ok)
{
    // A start for a server the view no longer shows (it was removed) changes nothing.
    if (serverId != m_projectServerId)
        return;
    refreshCounters();
    if (!ok) {
        stopLogging();
        return;
    }
    setControlsRunning(true);
}

// Asks for the end of a run; with a session the run ends later, in finishStop, after the worker
// has deleted the subscription. m_running stays true until then.
void QzenDataLoggerDocument::stopLogging()
{
    const int serverId = m_projectServerId;
    // Set at once, because a recreation may already wait in the event queue. It checks this flag
    // and gives up, otherwise it would make a new subscription behind the stop.
    m_stopAsked = true;
    m_stop->setEnabled(false);
    if (serverId < 0 || !m_app->session(unsigned(serverId))) {
        // No session: its subscription went with it; only the file closes.
        log(serverId).debug(tr("Logging stopped"));
        emit sigSetErrorStatus(false);
        m_core->writer.stop();
        reportLostLines();
        finishStop();
        return;
    }
    const std::shared_ptr<Core> core = m_core;
    m_worker.post(m_results.get(), unsigned(serverId), [this, core, serverId](UaSession& session, ServiceSettings& settings) {
        core->stopOnWorker(session, settings, serverId);
        return [this] {
            finishStop();
        };
    });
}

// The order matters: the subscription goes first, so that its callbacks have ended or been waited
// for before the writer stops. The error indication is cleared before lost lines are reported, so
// that a loss can switch it on again.
void QzenDataLoggerDocument::Core::stopOnWorker(UaSession& session, ServiceSettings& settings, int serverId)
{
    removeSubscription(session, settings, serverId);
    log(serverId).debug(tr("Logging stopped"));
    setErrorStatus(false);
    writer.stop();
    reportLostLines(serverId);
}

// The last step of each stop, on the GUI thread. The loop goes from the bottom up, since taking a
// row out moves the ones below it.
void QzenDataLoggerDocument::finishStop()
{
    refreshCounters();
    setControlsRunning(false);
    // Rows whose namespace went while the run had them.
    for (int row = m_tree->topLevelItemCount() - 1; row >= 0; row--) {
        if (m_tree->topLevelItem(row)->data(0, kVanishedRole).toBool())
            delete m_tree->takeTopLevelItem(row);
    }
}

// Counts each kind of waiting or running work, so a type check after a drop makes the view busy
// just as a start does.
bool QzenDataLoggerDocument::idle() const
{
    return m_worker.pending() == 0;
}

// A null session passes over the connection check, is still tested for an empty node list and ends
// as false. It is asked twice in a start: before the writer is prepared and again when the
// subscription is created.
bool QzenDataLoggerDocument::Core::canSubscribe(UaSession* session, const RunSettings& run)
{
    if (session && !session->isServerConnected()) {
        log(run.serverId).error(tr("The session is not connected"));
        return false;
    }
    if (run.nodes.isEmpty()) {
        log(run.serverId).error(tr("Invalid configuration, no variables defined"));
        return false;
    }
    return session != nullptr;
}

// Creates the subscription and one monitored item for each node in the run's order. It succeeds
// when at least one item was created: with five nodes of which two are refused, the run logs three
// and reports the other two.
bool QzenDataLoggerDocument::Core::createSubscriptionAndItems(
    UaSession& session, ServiceSettings& settings, const RunSettings& run)
{
    if (!canSubscribe(&session, run))
        return false;
    const int n = run.nodes.size();
    SubscriptionParameters parameters;
    parameters.publishingInterval = run.publishInterval;
    parameters.lifetimeCount = run.lifetime;
    parameters.maxKeepAliveCount = run.keepAlive;
    parameters.maxNotificationsPerPublish = 0;
    parameters.priority = 0;
    UaStatus status = session.createSubscription(settings, callback, 0, parameters, OpcUa_True, &subscription);
    if (!status.isGood()) {
        log(run.serverId).error(tr("Create subscription failed (%1)").arg(codeText(status.statusCode())));
        return false;
    }
    log(run.serverId)
        .information(
            tr("Subscription created. Revised PublishingInterval: %1").arg(Qzen::doubleText(parameters.publishingInterval)));
    UaMonitoredItemCreateRequests requests;
    requests.allocate(OpcUa_UInt32(n));
    for (int i = 0; i < n; i++) {
        OpcUa_MonitoredItemCreateRequest& item = requests[OpcUa_UInt32(i)];
        run.nodes[i].copyOut(&item.ItemToMonitor.NodeId);
        item.ItemToMonitor.AttributeId = QzenAttribute::Value;
        item.MonitoringMode = OpcUa_MonitoringMode_Reporting;
        // Handles start at 1, so dataChange can reject 0 and finds the row at handle - 1: the
        // third node has handle 3 and counter 2. The handle is also the line key passed to the
        // writer.
        item.RequestedParameters.ClientHandle = OpcUa_UInt32(i + 1);
        item.RequestedParameters.SamplingInterval = run.sampling;
        item.RequestedParameters.QueueSize = run.queueSize;
        item.RequestedParameters.DiscardOldest = run.discardOldest;
    }
    UaMonitoredItemCreateResults results;
    status = subscription->createMonitoredItems(settings, OpcUa_TimestampsToReturn_Both, requests, results);
    if (!status.isGood()) {
        log(run.serverId).error(tr("Create monitored items failed (%1)").arg(codeText(status.statusCode())));
        return false;
    }
    // The loop below reads one result for each node, so any other number of results ends the
    // attempt before an index can run past the end.
    if (int(results.length()) != n)
        return false;
    int created = 0;
    for (int j = 0; j < n; j++) {
        const OpcUa_MonitoredItemCreateResult& result = results[OpcUa_UInt32(j)];
        created += OpcUa_IsGood(result.StatusCode) ? 1 : 0;
        if (OpcUa_IsGood(result.StatusCode))
            log(run.serverId)
                .information(tr("Monitored item %1 created. Revised values: SamplingInterval:%2, QueueSize:%3")
                                 .arg(run.nodeTexts.value(j), Qzen::doubleText(result.RevisedSamplingInterval),
                                     QString::number(result.RevisedQueueSize)));
        else
            log(run.serverId)
                .error(tr("Monitored item %1 failed: %2").arg(run.nodeTexts.value(j), codeText(result.StatusCode)));
    }
    // Items that failed stay out; with none left there is nothing to log.
    if (created == 0) {
        log(run.serverId).error(tr("No monitored item could be created"));
        return false;
    }
    // Clears a bad state left from before. When a subscription is recreated, the caller switches
    // the indication on again after this returns.
    setErrorStatus(false);
    return true;
}

// Returns true only for a completed deletion; false means that there was nothing to delete or that
// the session did not do it in full. Either way subscription is null afterwards, so a second call
// does nothing, and the stop after a refused start can call it again.
bool QzenDataLoggerDocument::Core::removeSubscription(UaSession& session, ServiceSettings& settings, int serverId)
{
    if (!subscription)
        return false;
    // Never inside a callback of this subscription, so waiting (bounded) for its callbacks is safe.
    const UaStatus status = session.deleteSubscription(settings, &subscription, 5000);
    // A refused deletion (a session that is not connected) leaves the subscription with the
    // session, which frees it on its own; one deleted later still calls until its callbacks end.
    if (subscription || status.statusCode() == OpcUa_GoodCompletesAsynchronously)
        callbackKept = true;
    subscription = nullptr;
    if (!status.isGood()) {
        log(serverId).error(tr("Delete subscription failed (%1)").arg(codeText(status.statusCode())));
        return false;
    }
    return true;
}

// Handles a bad subscription in three steps: this callback only queues a function, that function
// copies the settings on the GUI thread, and a work deletes the old subscription and creates a new
// one. The writer stays open and the counters stay in place, so the log goes on in the same run.
void QzenDataLoggerDocument::subscriptionStatusChanged(OpcUa_UInt32, const UaStatus& status)
{
    if (status.isGood())
        return;
    log().error(
        tr("Subscription status is bad (%1), trying to recreate subscription").arg(codeText(status.statusCode())));
    // Recreated on the worker, outside this callback (the delete waits for running callbacks).
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A stop asked meanwhile ends the run: no subscription is made after it.
            if (!m_running || m_stopAsked || m_projectServerId < 0)
                return;
            // Rows cannot have moved since the start, so each node gets the same client handle as
            // before and its values keep their line key.
            const RunSettings run = runSettings();
            const std::shared_ptr<Core> core = m_core;
            m_worker.post(m_results.get(), unsigned(run.serverId), [this, core, run](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
                core->removeSubscription(session, settings, run.serverId);
                bool ok = !core->closed && core->createSubscriptionAndItems(session, settings, run);
                if (core->closed) {
                    // The document went while the calls ran: nothing deletes the new one later.
                    core->removeSubscription(session, settings, run.serverId);
                    return QzenWorker::Apply();
                }
                if (!ok)
                    core->log(run.serverId).error(tr("Recreating subscription failed, logging will be stopped"));
                // Red until the next Good value.
                core->setErrorStatus(true);
                return [this, ok] {
                    if (!ok)
                        stopLogging();
                };
            });
        },
        Qt::QueuedConnection);
}

// A keep-alive raises its own counter only. It uses the data change signal because that signal's
// slot refreshes all counters.
void QzenDataLoggerDocument::keepAlive(OpcUa_UInt32)
{
    log().information(tr("KeepAlive received"));
    m_keepAlives++;
    emit sigNewDataChange();
}

// Takes one notification with any number of values. For each it finds the row by handle, counts a
// bad value without writing it, and passes a Good one to the writer. Widgets are not touched here;
// a signal at the end asks the GUI thread to show the counters.
void QzenDataLoggerDocument::dataChange(
    OpcUa_UInt32, const UaMonitoredItemNotifications& notifications, const UaDiagnosticInfos&)
{
    const auto rows = std::atomic_load(&m_core->rowsShared);
    const quint32 r = quint32(rows->size());
    // Counts notifications and not values: one call with 20 values adds 1 here, while the rows
    // together gain up to 20.
    m_dataChanges++;
    for (OpcUa_UInt32 i = 0; i < notifications.length(); i++) {
        const OpcUa_MonitoredItemNotification& notification = notifications[i];
        const quint32 h = notification.ClientHandle;
        if (h == 0 || h > r) {
            log().error(tr("Received unexpected ClientHandle %1").arg(h));
            continue;
        }
        Row& row = *(*rows)[h - 1];
        const OpcUa_StatusCode s = notification.Value.StatusCode;
        if (!OpcUa_IsGood(s)) {
            log().error(tr("Received bad status for item %1 (%2)").arg(h).arg(codeText(s)));
            row.bad++;
            m_core->setErrorStatus(true);
            continue;
        }
        // exchange makes the signal go out only for the first Good value after an error, not for
        // each value. Within one notification the last value decides: bad then Good ends without
        // the indication, Good then bad ends with it.
        if (m_core->errorShown.exchange(false))
            emit sigSetErrorStatus(false);
        QString error;
        const QzenDataLogWriter::Outcome outcome = m_core->writer.write(h, notification.Value, &error);
        // A value the writer did not take because it is not open counts as neither received nor
        // overflowed.
        if (outcome == QzenDataLogWriter::NotOpen)
            continue;
        row.received++;
        // The bit can be set in a Good status, so such a value counts twice over: status 0x480
        // raises both received and overflows.
        if (s & 0x80u)
            row.overflows++;
        if (outcome == QzenDataLogWriter::RotationFailed) {
            log().error(error);
            // The stop deletes this subscription, so it runs outside this callback.
            if (!m_stopQueued.exchange(true))
                QMetaObject::invokeMethod(this, "stopLogging", Qt::QueuedConnection);
            break;
        }
    }
    // One flush for the whole notification instead of one for each value. It also runs after a
    // failed rotation, since the loop is left by break.
    m_core->writer.flush();
    reportLostLines();
    emit sigNewDataChange();
}

void QzenDataLoggerDocument::reportLostLines()
{
    m_core->reportLostLines(m_projectServerId);
}

// Silent when the writer has no failure to hand over, so it can be called after each notification.
void QzenDataLoggerDocument::Core::reportLostLines(int serverId)
{
    QString text;
    if (!writer.takeFailure(&text))
        return;
    log(serverId).error(text);
    setErrorStatus(true);
}

// Delete removes the current row when no run is on; the key is consumed in either case. When the
// last row goes, the view gives up its server, so the next node may come from a different one.
bool QzenDataLoggerDocument::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tree && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        const QModelIndex current = m_tree->currentIndex();
        if (current.isValid() && !current.parent().isValid() && !m_running) {
            delete m_tree->takeTopLevelItem(current.row());
            if (m_tree->topLevelItemCount() == 0)
                m_projectServerId = -1;
            // The list is part of the project: a removed row must reach the next save.
            setModified();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QzenDataLoggerDocument::dragEnterEvent(QDragEnterEvent* event)
{
    if (m_start->isEnabled() && event->mimeData()->hasFormat(QLatin1String(QzenNodeInformationMimeType)))
        event->acceptProposedAction();
}

// The drop is accepted when addNodes has taken it for checking. Rows appear later, and only for
// nodes that turn out to be numeric.
void QzenDataLoggerDocument::dropEvent(QDropEvent* event)
{
    if (!m_start->isEnabled() || !event->mimeData()->hasFormat(QLatin1String(QzenNodeInformationMimeType)))
        return;
    int serverId = -1;
    QList<UaNodeId> nodeIds;
    m_app->decodeNodeInformation(event->mimeData(), &serverId, &nodeIds, nullptr, nullptr);
    if (addNodes(serverId, nodeIds))
        event->acceptProposedAction();
}

// The list holds weak pointers and the works hold the tickets. When the worker drops a work, its
// ticket expires and the places it had reserved are free again without further bookkeeping.
int QzenDataLoggerDocument::pendingAddCount()
{
    int count = 0;
    m_pendingAdds.erase(std::remove_if(m_pendingAdds.begin(), m_pendingAdds.end(),
                            [](const std::weak_ptr<const PendingAdd>& add) { return add.expired(); }),
        m_pendingAdds.end());
    for (const std::weak_ptr<const PendingAdd>& add : m_pendingAdds) {
        if (const auto pending = add.lock())
            count += pending->count;
    }
    return count;
}

// Lets an empty view know its future server: while a drop from server 1 is still being checked,
// one from server 2 is already refused.
int QzenDataLoggerDocument::pendingAddServer()
{
    for (const std::weak_ptr<const PendingAdd>& add : m_pendingAdds) {
        if (const auto pending = add.lock())
            return pending->serverId;
    }
    return -1;
}

// First half of adding nodes: checks what is known now, then has the worker read the data types.
// True means the check was started, not that rows exist; applyAddedNodes does the second half.
bool QzenDataLoggerDocument::addNodes(int serverId, const QList<UaNodeId>& nodeIds)
{
    finishPendingRows();
    // Not while a run starts, runs or stops.
    if (nodeIds.isEmpty() || m_running || !m_start->isEnabled())
        return false;
    // Drops still being checked count as if their rows were there.
    const int pending = pendingAddCount();
    const int listServer = m_projectServerId != -1 ? m_projectServerId : pendingAddServer();
    if (listServer != -1 && listServer != serverId) {
        log().error(tr("Only items of the same server can be added to data logger view"));
        return false;
    }
    const uint maximum = m_app->setting(QLatin1String(QzenDataLoggerKey::MaxNodes)).toUInt();
    // Existing rows, rows being checked and new nodes count together: with a maximum of 100, 90
    // rows, 8 pending and 5 dropped make 103 and the whole drop is refused.
    if (maximum < uint(m_tree->topLevelItemCount() + pending + nodeIds.size())) {
        log().error(tr("Only a maximum of %1 nodes allowed per data logger view").arg(maximum));
        return false;
    }
    UaSession* session = m_app->session(unsigned(serverId));
    if (!session || !session->isServerConnected())
        return false;
    // The data types are read on the worker; the rows follow on the GUI thread. The work holds its
    // own share of the type cache: the application is not touched off the GUI thread.
    const std::shared_ptr<QzenTypeCacheInterface> types = m_app->typeCacheShare(unsigned(serverId));
    const QzenPluginLog serverLog = log(serverId);
    // The ticket reserves the places and collects namespace changes that happen during the read.
    // Both the work and its returned function hold it, so it lives until the rows are added.
    const auto ticket = std::make_shared<const PendingAdd>(PendingAdd{serverId, int(nodeIds.size()), {}});
    m_pendingAdds.push_back(ticket);
    m_worker.post(m_results.get(), unsigned(serverId),
        [this, types, serverLog, serverId, nodeIds, ticket](UaSession& session, ServiceSettings& settings) {
            QList<UaNodeId> kept;
            UaReadValueIds ids;
            ids.allocate(OpcUa_UInt32(nodeIds.size()));
            for (int i = 0; i < nodeIds.size(); i++) {
                nodeIds[i].copyOut(&ids[OpcUa_UInt32(i)].NodeId);
                ids[OpcUa_UInt32(i)].AttributeId = QzenAttribute::DataType;
            }
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            // A failed read, or one with another number of results, discards each node with a
            // message instead of pairing values with the wrong nodes.
            const bool read
                = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics).isGood()
                && values.length() == ids.length();
            for (int i = 0; i < nodeIds.size(); i++) {
                bool numeric = false;
                const OpcUa_DataValue* value = read ? &values[OpcUa_UInt32(i)] : nullptr;
                // The variant is checked for type, shape and a pointer before it is followed,
                // since a server may answer with an empty or different value.
                if (value && OpcUa_IsGood(value->StatusCode) && value->Value.Datatype == OpcUaType_NodeId
                    && value->Value.ArrayType == OpcUa_VariantArrayType_Scalar && value->Value.Value.NodeId) {
                    const UaNodeId dataType(*value->Value.Value.NodeId);
                    const bool ns0Numeric
                        = dataType.nsIndex() == 0 && dataType.identifierKind() == OpcUa_IdentifierType_Numeric;
                    // Type ids 1 to 25 of namespace 0 are taken as built-in directly, others are
                    // resolved by the type cache. Id 11 gives 11 and is kept, id 12 gives 12 and
                    // is discarded. Id 27 is kept by the first range even without a cache, while a
                    // type from another namespace needs the cache to be accepted.
                    const quint32 id = ns0Numeric ? dataType.numericIdentifier() : 0;
                    int builtIn = 0;
                    if (ns0Numeric && id >= 1 && id <= 25)
                        builtIn = int(id);
                    else if (types)
                        builtIn = types->builtInType(dataType);
                    numeric = (id >= 26 && id <= 29) || (builtIn >= 1 && builtIn <= 11) || builtIn == 19;
                }
                if (numeric)
                    kept.append(nodeIds[i]);
                else
                    serverLog.error(tr("Only numeric variables can be added to data logger view, discarding node '%1'")
                                        .arg(nodeText(nodeIds[i])));
            }
            return [this, serverId, kept, ticket] {
                applyAddedNodes(ticket.get(), serverId, kept);
            };
        });
    return true;
}

// Second half of adding nodes. The ticket leaves the list first, or its places would count a
// second time once the rows exist. It is compared by address and still valid here, because the
// function that calls this holds a share.
void QzenDataLoggerDocument::applyAddedNodes(const PendingAdd* ticket, int serverId, const QList<UaNodeId>& kept)
{
    // What the drop checked may have changed while the types were read: checked again, and
    // every node not added is told.
    m_pendingAdds.erase(std::remove_if(m_pendingAdds.begin(), m_pendingAdds.end(),
                            [ticket](const std::weak_ptr<const PendingAdd>& add) {
                                return add.expired() || add.lock().get() == ticket;
                            }),
        m_pendingAdds.end());
    // Node ids of the drop are in the namespace table of their time: changed as the rows were.
    QList<UaNodeId> remapped;
    for (UaNodeId nodeId : kept) {
        bool found = true;
        // The maps are applied in the order they came: index 3 with a first map 3 to 4 and a
        // second 4 to 2 ends as 2. An index missing from one of them means the namespace is gone,
        // and the node is left out.
        for (const NamespaceMap& namespaces : ticket->remaps) {
            const auto to = namespaces.constFind(nodeId.nsIndex());
            if (to == namespaces.constEnd()) {
                found = false;
                break;
            }
            nodeId.changeNamespaceIndex(to.value());
        }
        if (found)
            remapped.append(nodeId);
    }
    addCheckedNodes(serverId, remapped);
}

// Adds either all nodes or none. The limit is tested against the rows that exist now, without the
// other pending drops, each of which is tested again when its own turn comes.
void QzenDataLoggerDocument::addCheckedNodes(int serverId, const QList<UaNodeId>& kept)
{
    if (kept.isEmpty())
        return;
    finishPendingRows();
    if (m_running || !m_start->isEnabled()) {
        for (const UaNodeId& nodeId : kept)
            log(serverId).error(
                tr("Nodes cannot be added while logging, discarding node '%1'").arg(nodeText(nodeId)));
        return;
    }
    if (m_projectServerId != -1 && m_projectServerId != serverId) {
        log().error(tr("Only items of the same server can be added to data logger view"));
        return;
    }
    const uint maximum = m_app->setting(QLatin1String(QzenDataLoggerKey::MaxNodes)).toUInt();
    if (maximum < uint(m_tree->topLevelItemCount() + kept.size())) {
        log().error(tr("Only a maximum of %1 nodes allowed per data logger view").arg(maximum));
        return;
    }
    for (const UaNodeId& nodeId : kept)
        appendRow(nodeId);
    for (int column = 0; column < 4; column++)
        m_tree->resizeColumnToContents(column);
    // The first rows bind the view to their server; from here on nodes of another server are
    // refused until the list is emptied.
    m_projectServerId = serverId;
    m_start->setEnabled(true);
    setModified();
}

void QzenDataLoggerDocument::addNode()
{
    if (m_app->projectServerIds().isEmpty()) {
        m_log.warning(tr("No server configured, cannot add custom node"));
        return;
    }
    const uint maximum = m_app->setting(QLatin1String(QzenDataLoggerKey::MaxNodes)).toUInt();
    // Compares with >= because one more node is about to be added: with a maximum of 100, 99
    // places in use still open the question and 100 do not.
    if (uint(m_tree->topLevelItemCount() + pendingAddCount()) >= maximum) {
        log().error(tr("Only a maximum of %1 nodes allowed per data logger view").arg(maximum));
        return;
    }
    unsigned int serverId = m_projectServerId >= 0 ? unsigned(m_projectServerId) : m_app->projectServerIds().first();
    UaNodeId nodeId;
    // The question starts from the selected node, or from the first one, so that a similar node id
    // needs little typing.
    QTreeWidgetItem* preset = m_tree->currentItem() ? m_tree->currentItem() : m_tree->topLevelItem(0);
    if (m_projectServerId >= 0 && preset)
        nodeId = preset->data(0, Qt::UserRole).value<UaNodeId>();
    // The state is tested after the question as well, since it may have changed while the question
    // was open. The server can also have been changed in it, which the next check covers.
    if (!m_app->askCustomNodeId(tr("Add custom node..."), &serverId, &nodeId) || !m_start->isEnabled())
        return;
    if (m_projectServerId != -1 && m_projectServerId != int(serverId)) {
        log().error(tr("Only items of the same server can be added to data logger view"));
        return;
    }
    addNodes(int(serverId), {nodeId});
}

// The node id itself is kept under Qt::UserRole and is what nodes and saveDocument read back; the
// text in column 0 is only its display form. The two have to be changed together, as the namespace
// change does.
QTreeWidgetItem* QzenDataLoggerDocument::newRow(const UaNodeId& nodeId)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, nodeText(nodeId));
    item->setData(0, Qt::UserRole, QVariant::fromValue(nodeId));
    for (int column = 1; column < 4; column++)
        item->setData(column, Qt::DisplayRole, 0);
    return item;
}

void QzenDataLoggerDocument::appendRow(const UaNodeId& nodeId)
{
    m_tree->addTopLevelItem(newRow(nodeId));
}

QList<UaNodeId> QzenDataLoggerDocument::nodes() const
{
    finishPendingRows();
    QList<UaNodeId> list;
    for (int i = 0; i < m_tree->topLevelItemCount(); i++)
        list.append(m_tree->topLevelItem(i)->data(0, Qt::UserRole).value<UaNodeId>());
    return list;
}

// Returns what the list shows, in its row order, as received, bad and overflows. It can lag behind
// the atomic counters until the next refresh.
QList<QList<int>> QzenDataLoggerDocument::counters() const
{
    finishPendingRows();
    QList<QList<int>> list;
    for (int i = 0; i < m_tree->topLevelItemCount(); i++) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        list.append({item->data(1, Qt::DisplayRole).toInt(), item->data(2, Qt::DisplayRole).toInt(),
            item->data(3, Qt::DisplayRole).toInt()});
    }
    return list;
}

int QzenDataLoggerDocument::dataChanges() const
{
    return m_dataChangesBox->value();
}

int QzenDataLoggerDocument::keepAlives() const
{
    return m_keepAlivesBox->value();
}

QString QzenDataLoggerDocument::statusText() const
{
    return m_status->text();
}

// Pending rows go first, or a queued batch would fill the list again. The stop has to be asked
// before the server id is reset, because stopLogging finds its session by that id.
void QzenDataLoggerDocument::clearNodes()
{
    m_pendingRows.clear();
    m_pendingNext = 0;
    if (m_running)
        stopLogging();
    m_start->setEnabled(true);
    m_tree->clear();
    m_projectServerId = -1;
}

// Ends what the view had with a server that goes away. Nothing is posted to the worker here, as
// there is no session left to work on; the writer is stopped and the controls are unlocked
// directly. finishStop runs before clearNodes, so that clearNodes finds no run to stop.
void QzenDataLoggerDocument::handleServerRemoved(unsigned int serverId)
{
    // Before anything else: the server's work still waiting goes, its running call ends.
    const bool drained = m_worker.drain(serverId);
    if (int(serverId) != m_projectServerId)
        return;
    // The subscription went with the session.
    if (drained) {
        // The session takes its subscription along; until then it may still name the callback.
        if (m_core->subscription)
            m_core->callbackKept = true;
        m_core->subscription = nullptr;
    }
    // A disabled Start covers a start or a stop whose finishing function was dropped by the drain;
    // without this the controls would stay locked.
    if (m_running || !m_start->isEnabled()) {
        log(int(serverId)).debug(tr("Logging stopped"));
        emit sigSetErrorStatus(false);
        m_core->writer.stop();
        reportLostLines();
        finishStop();
    }
    clearNodes();
}

// Moves the stored node ids to the server's new namespace indexes. With a map from 2 to 3, a row
// of namespace 2 becomes one of namespace 3. An index the map lacks counts as vanished, so the map
// has to list unchanged indexes too.
void QzenDataLoggerDocument::handleSessionStatusChanged(
    unsigned int serverId, QzenConnectionStatus status, const NamespaceMap& namespaces)
{
    if (status != 2 || namespaces.isEmpty())
        return;
    // Done before the comparison with the view's server, because an empty view has no server yet
    // while its first drop is being checked.
    for (const std::weak_ptr<const PendingAdd>& add : m_pendingAdds) {
        if (const auto ticket = add.lock(); ticket && ticket->serverId == int(serverId))
            ticket->remaps.push_back(namespaces);
    }
    if (int(serverId) != m_projectServerId)
        return;
    finishPendingRows();
    // The step is inside the loop: after a removal the next row has moved to the same index.
    for (int row = 0; row < m_tree->topLevelItemCount();) {
        QTreeWidgetItem* item = m_tree->topLevelItem(row);
        UaNodeId nodeId = item->data(0, Qt::UserRole).value<UaNodeId>();
        const auto found = namespaces.constFind(nodeId.nsIndex());
        if (found == namespaces.constEnd() && !m_start->isEnabled()) {
            // A run's rows keep their places: each row's client handle is its line key in the file
            // and in tagconfig.txt. The row is no longer monitored and goes when the run ends.
            item->setData(0, Qt::UserRole, QVariant::fromValue(UaNodeId()));
            item->setData(0, kVanishedRole, true);
            row++;
            continue;
        }
        if (found == namespaces.constEnd()) {
            delete m_tree->takeTopLevelItem(row);
            continue;
        }
        nodeId.changeNamespaceIndex(found.value());
        item->setText(0, nodeText(nodeId));
        item->setData(0, Qt::UserRole, QVariant::fromValue(nodeId));
        row++;
    }
}

// Setting the text is enough to use the new directory, as the change marks the project and runs
// checkDirectory. An empty answer, from a cancelled question, leaves the old one.
void QzenDataLoggerDocument::chooseOutputDir()
{
    // Through the question seam, as every modal question of the application.
    const QString dir
        = QzenQuestions::instance()->existingDirectory(this, tr("Select Output Directory"), m_outputDir->text());
    if (!dir.isEmpty())
        m_outputDir->setText(dir);
}

void QzenDataLoggerDocument::saveDocument(QSettings* settings)
{
    // A view without a server stores -1 as 4294967295. restoreSettings reads it as a 64-bit number
    // and narrows it to int, which gives -1 again.
    settings->setValue(QStringLiteral("ProjectServerId"), quint32(m_projectServerId));
    settings->setValue(QStringLiteral("SamplingInterval"), m_samplingInterval->value());
    settings->setValue(QStringLiteral("PublishInterval"), m_publishInterval->value());
    settings->setValue(QStringLiteral("KeepAliveCount"), m_keepAliveCount->value());
    settings->setValue(QStringLiteral("LifetimeCount"), m_lifetimeCount->value());
    settings->setValue(QStringLiteral("QueueSize"), m_queueSize->value());
    settings->setValue(QStringLiteral("OutputDir"), m_outputDir->text());
    settings->setValue(QStringLiteral("MaxLines"), m_maxLines->value());
    settings->setValue(QStringLiteral("MaxFiles"), m_maxFiles->value());
    settings->setValue(QStringLiteral("DiscardOldest"), m_discardOldest->isChecked());
    // Rows whose namespace left the server during the run are not part of the project any more.
    finishPendingRows();
    // The nodes are collected before writing, because the array needs its size in advance and
    // skipped rows must not leave gaps in its numbering.
    QList<UaNodeId> list;
    for (int i = 0; i < m_tree->topLevelItemCount(); i++) {
        if (!m_tree->topLevelItem(i)->data(0, kVanishedRole).toBool())
            list.append(m_tree->topLevelItem(i)->data(0, Qt::UserRole).value<UaNodeId>());
    }
    settings->beginWriteArray(QStringLiteral("Nodes"), list.size());
    for (int i = 0; i < list.size(); i++) {
        settings->setArrayIndex(i);
        settings->setValue(QStringLiteral("NodeId"), QString::fromUtf8(list[i].xmlText().utf8Text()));
    }
    settings->endArray();
}

void QzenDataLoggerDocument::restoreSettings(QSettings* settings, const QMap<int, int>& serverMap)
{
    const int saved = int(settings->value(QStringLiteral("ProjectServerId"), -1).toLongLong());
    // A server the map does not know leaves the view without a server.
    m_projectServerId = serverMap.value(saved, -1);
    m_samplingInterval->setValue(settings->value(QStringLiteral("SamplingInterval"), 250).toInt());
    // Has to come before the two counts: a changed interval recomputes them through
    // calculateSubscriptionCounts. With a stored interval of 1000 and 20 keep-alives, the computed
    // count appears first and the stored 20 then replaces it.
    m_publishInterval->setValue(settings->value(QStringLiteral("PublishInterval"), 500).toInt());
    m_keepAliveCount->setValue(settings->value(QStringLiteral("KeepAliveCount"), 800).toInt());
    m_lifetimeCount->setValue(settings->value(QStringLiteral("LifetimeCount"), 2400).toInt());
    m_queueSize->setValue(settings->value(QStringLiteral("QueueSize"), 10).toInt());
    m_outputDir->setText(settings->value(QStringLiteral("OutputDir"), QDir::homePath()).toString());
    m_maxLines->setValue(settings->value(QStringLiteral("MaxLines"), 100000).toInt());
    m_maxFiles->setValue(settings->value(QStringLiteral("MaxFiles"), 10).toInt());
    // Projects saved before the box was stored have no key: checked, as it was then.
    m_discardOldest->setChecked(settings->value(QStringLiteral("DiscardOldest"), true).toBool());
}

void QzenDataLoggerDocument::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    // The same reading as from a file's keys: the group's keys taken from the settings.
    QVariantMap keys;
    for (const QString& key : settings->allKeys())
        keys.insert(key, settings->value(key));
    restoreDocumentFromKeys(settings, {keys, QString()}, serverMap);
}

// The plain settings are read from settings, the node list from keys. The server is set first, so
// the rows join a view that already knows where they belong.
void QzenDataLoggerDocument::restoreDocumentFromKeys(QSettings* settings, const QzenDocumentKeys& keys,
    const QMap<int, int>& serverMap)
{
    restoreSettings(settings, serverMap);
    showRestoredRows(savedNodeIds(keys));
}

// Picks the node ids out of the stored keys below the prefix. Entries with a number outside 1 to
// the declared size are ignored: with a size of 3, entry 4 is left out, and without a size there
// are no rows.
QStringList QzenDataLoggerDocument::savedNodeIds(const QzenDocumentKeys& keys)
{
    // Only the entries the file holds, in array order: a size key alone adds no rows.
    const QString prefix = keys.prefix + QStringLiteral("Nodes/");
    const int declared = keys.file.value(prefix + QStringLiteral("size")).toInt();
    std::vector<std::pair<int, QString>> present;
    // The map is sorted by key, so the walk starts at the first key with the prefix and ends at
    // the first one without it.
    for (auto it = keys.file.lowerBound(prefix); it != keys.file.cend() && it.key().startsWith(prefix); ++it) {
        const QStringRef rest = it.key().midRef(prefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        if (slash < 0 || rest.mid(slash + 1) != QLatin1String("NodeId"))
            continue;
        const QStringRef group = rest.left(slash);
        bool ok = false;
        const int number = group.toInt(&ok);
        // Comparing the text with the number written back rejects forms such as 01 or +1, so no
        // number can appear twice.
        if (ok && number >= 1 && number <= declared && group == QString::number(number))
            present.emplace_back(number, it.value().toString());
    }
    // Keys sort as text, which puts Nodes/10 before Nodes/2; sorting by number restores the row
    // order of the saved list.
    std::sort(present.begin(), present.end(),
        [](const std::pair<int, QString>& a, const std::pair<int, QString>& b) { return a.first < b.first; });
    QStringList rows;
    rows.reserve(int(present.size()));
    for (const auto& entry : present)
        rows.append(entry.second);
    return rows;
}

// Shows the first batch at once and leaves the rest to later events. The column widths are fitted
// to that first batch.
void QzenDataLoggerDocument::showRestoredRows(const QStringList& rows)
{
    m_pendingRows = rows;
    m_pendingNext = 0;
    if (!m_pendingRows.isEmpty())
        m_start->setEnabled(true);
    addPendingRows(kRowsPerEvent);
    m_tree->resizeColumnToContents(0);
    m_tree->resizeColumnToContents(1);
}

// Turns the next count saved ids into rows and queues itself while some are left. When the last
// one is done the list is emptied, which is how finishPendingRows knows there is nothing more to
// do.
void QzenDataLoggerDocument::addPendingRows(int count)
{
    // The sum is made in 64 bits because finishPendingRows passes INT_MAX: with 200 rows already
    // added, an int would overflow.
    const int end = int(qMin<qint64>(m_pendingRows.size(), qint64(m_pendingNext) + count));
    QList<QTreeWidgetItem*> items;
    items.reserve(end - m_pendingNext);
    for (; m_pendingNext < end; m_pendingNext++)
        items.append(newRow(UaNodeId::parseXmlText(UaString(m_pendingRows.at(m_pendingNext).toUtf8().constData()))));
    m_tree->addTopLevelItems(items);
    if (m_pendingNext >= m_pendingRows.size()) {
        m_pendingRows.clear();
        m_pendingNext = 0;
        return;
    }
    // The rest follows in later events, so that the window stays responsive.
    if (!m_pendingQueued) {
        // Keeps a single timer waiting at a time. If finishPendingRows adds all rows before it
        // fires, the timer finds an empty list and adds nothing.
        m_pendingQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_pendingQueued = false;
            addPendingRows(kRowsPerEvent);
        });
    }
}

// Has to be called before the rows are read or changed as a whole, otherwise a run or a save would
// miss those not yet shown. It is const because readers such as nodes and counters need it; the
// cast is for the rows that were only waiting to be created.
void QzenDataLoggerDocument::finishPendingRows() const
{
    if (!m_pendingRows.isEmpty())
        const_cast<QzenDataLoggerDocument*>(this)->addPendingRows(INT_MAX);
}
