/*
 * Lets the user set up a performance run against one OPC UA server, starts and stops it on a
 * worker thread, and plots and logs what it measured. A start takes two steps: sltStart checks the
 * form and builds the job, then the node list reads its values, and the end of that read either
 * queues the job or drops it. The job answers through queued signals, and sltJobFinished hands the
 * results to showResults, which rebuilds the plots and tabs. m_pJob is set from the start until
 * the results arrive and blocks a second start and removals by the user, while the job itself is
 * called only through withJob, whose handle knows when the job may no longer be touched. Curves
 * belong to their plots and are deleted when the next results are shown.
 */
#include "qzenperformancedocument.h"

#include "constants.h"
#include "qzennodemodel.h"
#include "qzenperformancejob.h"
#include "qzenperformanceplots.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenjobpool.h>
#include <app/qzenpluginlog.h>
#include <app/qzensettingkeys.h>
#include <uawidgets/qzentoolbox.h>
#include <uawidgets/qzenwait.h>

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>
#include <qwt_symbol.h>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <limits>
#include <uawidgets/qzenuastring.h>

namespace {

// The palette nextCurveColor walks through. Its wrap-around is written for exactly these 20
// entries (index 0 to 19), so a longer or shorter list needs that limit changed too.
const char* const CurveColors[] = {"aqua", "black", "crimson", "blueviolet", "tomato", "chartreuse", "blue",
                                   "cyan", "sandybrown", "darkgreen", "deeppink", "gold", "gray", "limegreen",
                                   "navy", "red", "darkgoldenrod", "brown", "slateblue", "violet"};
// Extra keys for m_actionColors: creating and deleting monitored items come from one action but
// are drawn in two colours. They share the map with the QzenPerformanceAction values, so they must
// differ from all of them.
constexpr quint32 ColorCreateMonitored = 4096;
constexpr quint32 ColorDeleteMonitored = 8192;

QString source() { return QCoreApplication::translate("QzenPerformancePlugin", "Performance Plugin"); }

QString number(double value) { return Qzen::doubleText(value); }

QwtText richTitle(const QString& text) { return QwtText(text, QwtText::RichText); }

// Removes the result curves and deletes them, since the second argument asks Qwt to free what it
// detaches. Each call matches one item type only, which is why the two own curve classes need
// calls of their own. The grid has another type and stays.
void detachCurves(QwtPlot* plot)
{
    plot->detachItems(QwtPlotItem::Rtti_PlotCurve, true);
    plot->detachItems(QzenPlotCurve::Rtti, true);
    plot->detachItems(QzenPlotCurveSubscribe::Rtti, true);
}

// Turns a series into plot points whose x is the cycle number counted from 1: the values 2.5 and
// 3.0 become (1, 2.5) and (2, 3.0).
QVector<QPointF> cycleSamples(const QVector<double>& values)
{
    QVector<QPointF> samples;
    samples.reserve(values.size());
    for (int i = 0; i < values.size(); ++i)
        samples.append(QPointF(i + 1, values.at(i)));
    return samples;
}

} // namespace

// Minimum, maximum and average of the values from index first on; earlier ones are left out of all
// three. For the values 100, 98, 104 and first = 1 the result is min 98, max 104 and avg 202 / 2 =
// 101. An empty series or a first outside it returns the record just as it was constructed.
QzenSeriesStatistics qzenSeriesStatistics(const QVector<double>& values, int first)
{
    QzenSeriesStatistics s;
    if (first < 0 || first >= values.size())
        return s;
    double sum = 0;
    s.min = s.max = values.at(first);
    for (int i = first; i < values.size(); ++i)
    {
        const double v = values.at(i);
        sum += v;
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
    }
    // The check at the top ensures that at least one value was summed, so the divisor is 1 or
    // more.
    s.avg = sum / double(values.size() - first);
    return s;
}

// Groups neighbouring rows into runs, as a map from the first row of a run to its last. Rows 2, 3,
// 4, 7 give 2 to 4 and 7 to 7. A run grows only when a row directly follows the one before it in
// the list, so descending rows each form their own run. No rows give an empty map.
QMap<int, int> qzenRowRuns(const QList<int>& rows)
{
    QMap<int, int> runs;
    int first = -1;
    int previous = -2;
    for (int row : rows)
    {
        // first stays -1 until a row has been seen, so the first row opens a run whatever its
        // number.
        if (first >= 0 && row == previous + 1)
            runs[first] = row;
        else
        {
            first = row;
            runs[first] = row;
        }
        previous = row;
    }
    return runs;
}

// Builds the form, then the plots, and connects the change signals last. The widgets get their
// defaults before sltCheckStartConditions is connected, because that slot marks the project as
// modified. Start therefore stays disabled until something in the form or the node list changes.
QzenPerformanceDocument::QzenPerformanceDocument(QzenApplicationInterface* application, QWidget* parent)
    : QWidget(parent),
      m_pApplication(application),
      m_pNodeModel(new QzenNodeModel(application, this)),
      m_pJobPool(new QzenJobPool(1, 1, application))
{
    setupUi();

    // The setting is read once here, so a change to it takes effect for documents opened later.
    m_subscribeEnabled = m_pApplication->setting(QLatin1String(QzenPerformanceKey::EnableSubscribeTest)).toBool();
    if (!m_subscribeEnabled)
    {
        // Hiding does not untick the box: a restored project can still tick it. The code that
        // reads the box for a run or for the start conditions therefore tests m_subscribeEnabled
        // as well.
        for (QWidget* w : std::initializer_list<QWidget*>{m_pCheckBox_Subscribe, m_pLabel_PublishingInterval,
                                                          m_pSpinBox_PublishingInterval, m_pLabel_SamplingInterval,
                                                          m_pSpinBox_SamplingInterval, m_pLabel_QueueSize, m_pSpinBox_QueueSize})
            w->hide();
    }

    m_pActionRemove = new QAction(tr("Remove selected nodes"), this);
    m_pActionAddCustomNode = new QAction(tr("Add custom node..."), this);
    m_pTreeView_Nodes->setModel(m_pNodeModel);
    // Brings the Delete key to eventFilter, which removes the selected rows.
    m_pTreeView_Nodes->installEventFilter(this);
    m_pTreeView_Nodes->addAction(m_pActionRemove);
    m_pTreeView_Nodes->addAction(m_pActionAddCustomNode);
    m_pTreeView_Nodes->setContextMenuPolicy(Qt::ActionsContextMenu);

    // Keeps the text to digits and commas. Entries such as 0, a number beyond int or an empty part
    // between two commas still pass, and sltStart deals with those.
    m_pLineEdit_NodeCounts->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\d,]*")), m_pLineEdit_NodeCounts));
    m_pTimeEdit_Time->setDisplayFormat(QStringLiteral("HH:mm:ss"));

    connect(m_pPushButton_Start, &QPushButton::clicked, this, &QzenPerformanceDocument::sltStart);
    connect(m_pPushButton_Stop, &QPushButton::clicked, this, &QzenPerformanceDocument::sltStop);
    connect(m_pNodeModel, &QzenNodeModel::sigNodeCountChanged, this, &QzenPerformanceDocument::sltNodeCountChanged);
    connect(m_pPushButton_RefreshValues, &QPushButton::clicked, m_pNodeModel, &QzenNodeModel::sltRefreshValues);
    connect(m_pActionRemove, &QAction::triggered, this, &QzenPerformanceDocument::sltRemove);
    connect(m_pActionAddCustomNode, &QAction::triggered, this, &QzenPerformanceDocument::sltAddCustomNode);
    // The second half of a start. sltStart notes the number its own refresh will have and this
    // compares against it: with 4 as the last refresh the start waits for 5, so the end of 4 is
    // ignored and the end of 5 queues the job or gives up.
    connect(m_pNodeModel, &QzenNodeModel::sigRefreshFinished, this, [this]() {
        // Only the start's own read: one begun earlier (Refresh Values) misses nodes added since.
        if (!m_waitingForValues || m_pNodeModel->finishedRefresh() < m_startRefresh)
            return;
        if (OpcUa_IsGood(m_pNodeModel->finishedRefreshStatus()))
            queueJob();
        else
            abandonStart(m_pNodeModel->finishedRefreshStatus());
    });

    // Queued signals look up their argument types by name at run time. The results map is
    // therefore registered under its expanded, normalised spelling as well as under its alias, so
    // that either spelling in a signal is found.
    const QByteArray resultsType =
        QMetaObject::normalizedType("QMap <QzenPerformanceAction, QList<QzenActionResult> >");
    qRegisterMetaType<QzenPerformanceResults>(resultsType.constData());
    qRegisterMetaType<QzenPerformanceResults>();
    // sigTrace carries the log level across threads, so this type needs a name too.
    qRegisterMetaType<QzenLogLevel>("QzenLogLevel");

    // The plots that show one test each. They share axis titles and are emptied together, and the
    // list must be filled before initServicePlots walks it. The cumulative plot is left out
    // because its axes are different.
    m_servicePlots = {m_pPlot_Read, m_pPlot_Write, m_pPlot_ReadReg, m_pPlot_WriteReg,
                      m_pPlot_CreateMonitored, m_pPlot_DeleteMonitored, m_pPlot_Subscribe};
    m_actionColors.insert(ActionRead, QColor("blue"));
    m_actionColors.insert(ActionWrite, QColor("green"));
    m_actionColors.insert(ActionReadRegistered, QColor("red"));
    m_actionColors.insert(ActionWriteRegistered, QColor("orange"));
    m_actionColors.insert(ActionSubscribe, QColor("chocolate"));
    m_actionColors.insert(ColorCreateMonitored, QColor("lightseagreen"));
    m_actionColors.insert(ColorDeleteMonitored, QColor("darkviolet"));

    initCumulativePlot();
    initServicePlots();

    // From here on user changes reach the slots. Every control that influences whether a run may
    // start, or that is saved with the project, is connected to sltCheckStartConditions.
    connect(m_pCheckBox_Subscribe, &QCheckBox::toggled, this, &QzenPerformanceDocument::sltSubscriptionTestToggled);
    connect(m_pNodeModel, &QzenNodeModel::sigNodeCountChanged, this, &QzenPerformanceDocument::sltCheckStartConditions);
    for (QCheckBox* box : {m_pCheckBox_All, m_pCheckBox_Read, m_pCheckBox_Write, m_pCheckBox_ReadReg,
                           m_pCheckBox_WriteReg, m_pCheckBox_Monitored, m_pCheckBox_Subscribe})
        connect(box, &QCheckBox::toggled, this, &QzenPerformanceDocument::sltCheckStartConditions);
    for (QSpinBox* box : {m_pSpinBox_SamplingInterval, m_pSpinBox_PublishingInterval, m_pSpinBox_QueueSize, m_pSpinBox_Cycles})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &QzenPerformanceDocument::sltCheckStartConditions);
    connect(m_pLineEdit_NodeCounts, &QLineEdit::textChanged, this, &QzenPerformanceDocument::sltCheckStartConditions);
    connect(m_pRadioButton_Cycles, &QRadioButton::toggled, this, &QzenPerformanceDocument::sltCheckStartConditions);
    connect(m_pRadioButton_Duration, &QRadioButton::toggled, this, &QzenPerformanceDocument::sltCheckStartConditions);
    connect(m_pTimeEdit_Time, &QTimeEdit::timeChanged, this, &QzenPerformanceDocument::sltCheckStartConditions);
}

// State shared between the document and the signal handlers attached to one job. Both sides hold
// it by shared pointer, so it outlives whichever of them goes first. It marks two different
// moments: job becomes null when the job may no longer be called, and alive becomes 0 when the
// object has been destroyed.
struct QzenPerformanceDocument::JobHandle {
    // Guards job, and is held for the whole of a call made through withJob. alive is atomic and is
    // read without it.
    QMutex mutex;
    QzenPerformanceJob* job = nullptr; // until it hands its results over
    QAtomicInt alive{1}; // until the job object is gone
};

// Calls f with the job while holding the handle's mutex, and returns false without calling f when
// there is no job or it is already handing over its results. The job's finish handler takes the
// same mutex, so the job cannot get past that point while f runs. f must not call withJob again
// nor delete the job: both would lock the mutex a second time on the same thread and hang.
bool QzenPerformanceDocument::withJob(const std::function<void(QzenPerformanceJob*)>& f)
{
    if (!m_jobHandle)
        return false;
    QMutexLocker lock(&m_jobHandle->mutex);
    if (!m_jobHandle->job)
        return false;
    f(m_jobHandle->job);
    return true;
}

// Ends a run still in progress before the members go. A job that was never queued belongs to this
// document and is deleted directly; a queued one is told to stop and waited for.
QzenPerformanceDocument::~QzenPerformanceDocument()
{
    bool ended = true;
    if (m_pJob) {
        if (m_waitingForValues)
            deleteUnqueuedJob();
        else
        {
            withJob([this](QzenPerformanceJob* job) {
                // The disconnect stops the job's signals from reaching a document being destroyed.
                // The two handlers that update the handle do not have this document as their
                // receiver, so they stay connected and the wait below can still see the end.
                job->stop();
                disconnect(job, nullptr, this, nullptr);
            });
            // A copy of the shared pointer is captured, so the handle stays valid for the
            // condition throughout the wait. The condition watches alive rather than m_pJob,
            // because sltJobFinished has just been cut off and would never clear that pointer.
            const std::shared_ptr<JobHandle> handle = m_jobHandle;
            ended = waitForJobEnd([handle] { return !handle->alive.loadAcquire(); });
        }
        m_pJob = nullptr;
    }
    if (!ended) {
        // Still running after the wait (a server that does not answer): the job keeps its pool (its
        // deletion would wait once more) and its own copies of the node records.
        QzenPluginLog(source(), m_pNodeModel->serverId())
            .warning(tr("The performance test did not end when its view closed; it ends on its own."));
        delete m_pNodeModel;
        return;
    }
    delete m_pJobPool;
    delete m_pNodeModel;
}

// Waits until ended returns true, for at most twice the call time-out, and returns false when that
// time runs out. Posted calls are answered meanwhile, so other methods of this document can run
// inside the wait. m_waiting lets serverRemoved notice that and refuse.
bool QzenPerformanceDocument::waitForJobEnd(const std::function<bool()>& ended)
{
    m_waiting = true;
    const bool done = Qzen::waitAnsweringCalls(ended, this, 2 * qzenCallTimeout(m_pApplication));
    m_waiting = false;
    return done;
}

// ---- The form ----

QWidget* QzenPerformanceDocument::addPlotTab(QWidget*& tab, QwtPlot*& plot, QPushButton*& reset, const char* name,
                                             const char* plotName, const char* resetName)
{
    // Creates one result page with a plot and a reset button, and returns them through the
    // reference parameters. The tab text stays empty until retranslateUi, which assigns titles by
    // position, so the order of these calls has to match its list.
    tab = new QWidget;
    tab->setObjectName(QLatin1String(name));
    auto* outer = new QVBoxLayout(tab);
    auto* inner = new QVBoxLayout;
    outer->addLayout(inner);
    plot = new QwtPlot(tab);
    plot->setObjectName(QLatin1String(plotName));
    plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    inner->addWidget(plot);
    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    reset = new QPushButton(tab);
    reset->setObjectName(QLatin1String(resetName));
    buttons->addWidget(reset);
    inner->addLayout(buttons);
    m_pTabWidget->addTab(tab, QString());
    return tab;
}

// Builds the three tool box pages (configuration, nodes, results) and leaves the texts to
// retranslateUi at the end. The constructor calls this first, since everything after it uses these
// widgets.
void QzenPerformanceDocument::setupUi()
{
    setObjectName(QStringLiteral("PerformanceDocument"));
    resize(613, 743);
    verticalLayout_19 = new QVBoxLayout(this);
    qzentoolbox = new QzenToolBox(this);
    qzentoolbox->setObjectName(QStringLiteral("qzentoolbox"));
    verticalLayout_19->addWidget(qzentoolbox);

    // Configuration
    m_pFrame_Configuration = new QFrame;
    m_pFrame_Configuration->setObjectName(QStringLiteral("m_pFrame_Configuration"));
    auto* gridLayout_3 = new QGridLayout(m_pFrame_Configuration);
    gridLayout_3->setContentsMargins(0, 0, 0, 0);
    m_pFrame_Actions = new QFrame(m_pFrame_Configuration);
    m_pFrame_Actions->setObjectName(QStringLiteral("m_pFrame_Actions"));
    m_pFrame_Actions->setFrameShape(QFrame::NoFrame);
    m_pFrame_Actions->setFrameShadow(QFrame::Plain);
    m_pFrame_Actions->setLineWidth(0);
    auto* gridLayout_2 = new QGridLayout(m_pFrame_Actions);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);
    auto checkBox = [this](const char* name) {
        auto* box = new QCheckBox(m_pFrame_Actions);
        box->setObjectName(QLatin1String(name));
        return box;
    };
    // The number fields made here belong to the subscribe test, so they start disabled and
    // sltSubscriptionTestToggled enables them with the Subscribe box.
    auto spinBox = [this](const char* name, int min, int max, int step, int value) {
        auto* box = new QSpinBox(m_pFrame_Actions);
        box->setObjectName(QLatin1String(name));
        box->setRange(min, max);
        box->setSingleStep(step);
        box->setValue(value);
        box->setEnabled(false);
        return box;
    };
    auto label = [this](const char* name) {
        auto* l = new QLabel(m_pFrame_Actions);
        l->setObjectName(QLatin1String(name));
        l->setIndent(18);
        l->setEnabled(false);
        return l;
    };
    m_pCheckBox_Read = checkBox("m_pCheckBox_Read");
    gridLayout_2->addWidget(m_pCheckBox_Read, 0, 0);
    m_pCheckBox_Monitored = checkBox("m_pCheckBox_Monitored");
    gridLayout_2->addWidget(m_pCheckBox_Monitored, 0, 1, 1, 2);
    m_pCheckBox_Write = checkBox("m_pCheckBox_Write");
    gridLayout_2->addWidget(m_pCheckBox_Write, 1, 0);
    m_pCheckBox_Subscribe = checkBox("m_pCheckBox_Subscribe");
    gridLayout_2->addWidget(m_pCheckBox_Subscribe, 1, 1);
    m_pCheckBox_ReadReg = checkBox("m_pCheckBox_ReadReg");
    gridLayout_2->addWidget(m_pCheckBox_ReadReg, 2, 0);
    m_pLabel_SamplingInterval = label("m_pLabel_SamplingInterval");
    gridLayout_2->addWidget(m_pLabel_SamplingInterval, 2, 1);
    // The range starts at -1 because OPC UA gives that sampling interval a meaning of its own: the
    // server then samples at the publishing interval.
    m_pSpinBox_SamplingInterval = spinBox("m_pSpinBox_SamplingInterval", -1, 999999, 100, 50);
    gridLayout_2->addWidget(m_pSpinBox_SamplingInterval, 2, 2);
    m_pCheckBox_WriteReg = checkBox("m_pCheckBox_WriteReg");
    gridLayout_2->addWidget(m_pCheckBox_WriteReg, 3, 0);
    m_pLabel_PublishingInterval = label("m_pLabel_PublishingInterval");
    gridLayout_2->addWidget(m_pLabel_PublishingInterval, 3, 1);
    m_pSpinBox_PublishingInterval = spinBox("m_pSpinBox_PublishingInterval", 0, 999999, 100, 100);
    gridLayout_2->addWidget(m_pSpinBox_PublishingInterval, 3, 2);
    m_pCheckBox_All = checkBox("m_pCheckBox_All");
    gridLayout_2->addWidget(m_pCheckBox_All, 4, 0);
    m_pLabel_QueueSize = label("m_pLabel_QueueSize");
    gridLayout_2->addWidget(m_pLabel_QueueSize, 4, 1);
    m_pSpinBox_QueueSize = spinBox("m_pSpinBox_QueueSize", 0, 999999, 1, 0);
    gridLayout_2->addWidget(m_pSpinBox_QueueSize, 4, 2);
    // The actions above the run settings, so that the page fits a document beside the docks.
    gridLayout_3->addWidget(m_pFrame_Actions, 0, 0);

    line = new QFrame(m_pFrame_Configuration);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gridLayout_3->addWidget(line, 1, 0);

    m_pFrame_Config = new QFrame(m_pFrame_Configuration);
    m_pFrame_Config->setObjectName(QStringLiteral("m_pFrame_Config"));
    m_pFrame_Config->setFrameShape(QFrame::NoFrame);
    m_pFrame_Config->setFrameShadow(QFrame::Plain);
    m_pFrame_Config->setLineWidth(0);
    auto* gridLayout = new QGridLayout(m_pFrame_Config);
    label_2 = new QLabel(m_pFrame_Config);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout->addWidget(label_2, 0, 0);
    m_pLineEdit_NodeCounts = new QLineEdit(m_pFrame_Config);
    m_pLineEdit_NodeCounts->setObjectName(QStringLiteral("m_pLineEdit_NodeCounts"));
    gridLayout->addWidget(m_pLineEdit_NodeCounts, 0, 1);
    m_pRadioButton_Cycles = new QRadioButton(m_pFrame_Config);
    m_pRadioButton_Cycles->setObjectName(QStringLiteral("m_pRadioButton_Cycles"));
    // Cycles is the default mode. The two radio buttons share a parent, so Qt lets only one of
    // them be checked, and the code elsewhere treats "not cycles" as duration mode.
    m_pRadioButton_Cycles->setChecked(true);
    gridLayout->addWidget(m_pRadioButton_Cycles, 1, 0);
    m_pSpinBox_Cycles = new QSpinBox(m_pFrame_Config);
    m_pSpinBox_Cycles->setObjectName(QStringLiteral("m_pSpinBox_Cycles"));
    m_pSpinBox_Cycles->setRange(1, 999999);
    m_pSpinBox_Cycles->setSingleStep(100);
    m_pSpinBox_Cycles->setValue(100);
    gridLayout->addWidget(m_pSpinBox_Cycles, 1, 1);
    m_pRadioButton_Duration = new QRadioButton(m_pFrame_Config);
    m_pRadioButton_Duration->setObjectName(QStringLiteral("m_pRadioButton_Duration"));
    gridLayout->addWidget(m_pRadioButton_Duration, 2, 0);
    m_pTimeEdit_Time = new QTimeEdit(m_pFrame_Config);
    m_pTimeEdit_Time->setObjectName(QStringLiteral("m_pTimeEdit_Time"));
    // A duration of zero cannot be entered: one second is the shortest run.
    m_pTimeEdit_Time->setMinimumTime(QTime(0, 0, 1));
    m_pTimeEdit_Time->setTime(QTime(0, 0, 10));
    m_pTimeEdit_Time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    // Matches the unchecked Duration button; the connection made at the end of this method
    // switches the field from then on.
    m_pTimeEdit_Time->setEnabled(false);
    gridLayout->addWidget(m_pTimeEdit_Time, 2, 1);
    gridLayout_3->addWidget(m_pFrame_Config, 2, 0);

    auto* horizontalLayout = new QHBoxLayout;
    horizontalLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pPushButton_Start = new QPushButton(m_pFrame_Configuration);
    m_pPushButton_Start->setObjectName(QStringLiteral("m_pPushButton_Start"));
    // sltCheckStartConditions enables the button once the form and the node list allow a run.
    m_pPushButton_Start->setEnabled(false);
    horizontalLayout->addWidget(m_pPushButton_Start);
    m_pPushButton_Stop = new QPushButton(m_pFrame_Configuration);
    m_pPushButton_Stop->setObjectName(QStringLiteral("m_pPushButton_Stop"));
    m_pPushButton_Stop->setEnabled(false);
    horizontalLayout->addWidget(m_pPushButton_Stop);
    gridLayout_3->addLayout(horizontalLayout, 3, 0);
    qzentoolbox->addPage(m_pFrame_Configuration);

    // Nodes
    m_pFrame_Nodes = new QFrame;
    m_pFrame_Nodes->setObjectName(QStringLiteral("m_pFrame_Nodes"));
    auto* verticalLayout_4 = new QVBoxLayout(m_pFrame_Nodes);
    verticalLayout_4->setContentsMargins(0, 0, 0, 0);
    m_pTreeView_Nodes = new QTreeView(m_pFrame_Nodes);
    m_pTreeView_Nodes->setObjectName(QStringLiteral("m_pTreeView_Nodes"));
    // The list takes drops but gives out no drags; whether the model accepts nodes at the moment
    // is set in setControlsEnabled.
    m_pTreeView_Nodes->setDragDropMode(QAbstractItemView::DropOnly);
    m_pTreeView_Nodes->setAlternatingRowColors(true);
    m_pTreeView_Nodes->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pTreeView_Nodes->setRootIsDecorated(false);
    m_pTreeView_Nodes->setItemsExpandable(false);
    m_pTreeView_Nodes->setAllColumnsShowFocus(true);
    verticalLayout_4->addWidget(m_pTreeView_Nodes);
    auto* horizontalLayout_3 = new QHBoxLayout;
    m_pLabel_NodeCount = new QLabel(m_pFrame_Nodes);
    m_pLabel_NodeCount->setObjectName(QStringLiteral("m_pLabel_NodeCount"));
    horizontalLayout_3->addWidget(m_pLabel_NodeCount);
    horizontalLayout_3->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_pPushButton_RefreshValues = new QPushButton(m_pFrame_Nodes);
    m_pPushButton_RefreshValues->setObjectName(QStringLiteral("m_pPushButton_RefreshValues"));
    horizontalLayout_3->addWidget(m_pPushButton_RefreshValues);
    verticalLayout_4->addLayout(horizontalLayout_3);
    qzentoolbox->addPage(m_pFrame_Nodes);

    // Results
    m_pFrame_Results = new QFrame;
    m_pFrame_Results->setObjectName(QStringLiteral("m_pFrame_Results"));
    auto* verticalLayout = new QVBoxLayout(m_pFrame_Results);
    verticalLayout->setContentsMargins(0, 0, 0, 0);
    m_pTabWidget = new QTabWidget(m_pFrame_Results);
    m_pTabWidget->setObjectName(QStringLiteral("m_pTabWidget"));
    // Eight tabs scroll in their bar rather than widening the page.
    m_pTabWidget->setUsesScrollButtons(true);
    // The tabs are added in the order in which retranslateUi names them. All but this first one
    // are taken out again by initServicePlots and return only with results.
    addPlotTab(m_pTab_Cumulative, m_pPlot_Cumulative, m_pPushButton_resetCumulative, "m_pTab_Cumulative",
               "m_pPlot_Cumulative", "m_pPushButton_resetCumulative");
    addPlotTab(m_pTab_Read, m_pPlot_Read, m_pPushButton_resetRead, "m_pTab_Read", "m_pPlot_Read", "m_pPushButton_resetRead");
    addPlotTab(m_pTab_Write, m_pPlot_Write, m_pPushButton_resetWrite, "m_pTab_Write", "m_pPlot_Write",
               "m_pPushButton_resetWrite");
    addPlotTab(m_pTab_ReadReg, m_pPlot_ReadReg, m_pPushButton_resetReadReg, "m_pTab_ReadReg", "m_pPlot_ReadReg",
               "m_pPushButton_resetReadReg");
    addPlotTab(m_pTab_WriteReg, m_pPlot_WriteReg, m_pPushButton_resetWriteReg, "m_pTab_WriteReg", "m_pPlot_WriteReg",
               "m_pPushButton_resetWriteReg");
    addPlotTab(m_pTab_CreateMonitored, m_pPlot_CreateMonitored, m_pPushButton_resetCreateMonitored,
               "m_pTab_CreateMonitored", "m_pPlot_CreateMonitored", "m_pPushButton_resetCreateMonitored");
    addPlotTab(m_pTab_DeleteMonitored, m_pPlot_DeleteMonitored, m_pPushButton_resetDeleteMonitored,
               "m_pTab_DeleteMonitored", "m_pPlot_DeleteMonitored", "m_pPushButton_resetDeleteMonitored");
    addPlotTab(m_pTab_Subscribe, m_pPlot_Subscribe, m_pPushButton_resetSubscribe, "m_pTab_Subscribe",
               "m_pPlot_Subscribe", "m_pPushButton_resetSubscribe");
    m_pTabWidget->setCurrentIndex(1);
    verticalLayout->addWidget(m_pTabWidget);
    auto* horizontalLayout_2 = new QHBoxLayout;
    label_status = new QLabel(m_pFrame_Results);
    label_status->setObjectName(QStringLiteral("label_status"));
    label_status->setMinimumWidth(250);
    label_status->setIndent(10);
    horizontalLayout_2->addWidget(label_status);
    m_pProgressBar = new QProgressBar(m_pFrame_Results);
    m_pProgressBar->setObjectName(QStringLiteral("m_pProgressBar"));
    m_pProgressBar->setValue(0);
    m_pProgressBar->setTextVisible(false);
    horizontalLayout_2->addWidget(m_pProgressBar);
    verticalLayout->addLayout(horizontalLayout_2);
    qzentoolbox->addPage(m_pFrame_Results);

    // Each mode enables only its own field. These connections sit here, ahead of the other signal
    // set-up, because they change the look of the form and not the project.
    connect(m_pRadioButton_Cycles, &QRadioButton::toggled, m_pSpinBox_Cycles, &QSpinBox::setEnabled);
    connect(m_pRadioButton_Duration, &QRadioButton::toggled, m_pTimeEdit_Time, &QTimeEdit::setEnabled);
    retranslateUi();
}

// Sets every visible text of the form. It also writes the default node counts, a node count of 0
// and the status "Ready", so calling it on a form in use would overwrite what is shown there.
void QzenPerformanceDocument::retranslateUi()
{
    // The translations are looked up in the context "PerformanceDocument", not in the class name
    // that tr() would use, so a new text here must go through t.
    auto t = [](const char* text) { return QCoreApplication::translate("PerformanceDocument", text); };
    auto small = [](const QString& text) {
        return QStringLiteral("<html><head/><body><p><span style=\" font-size:8pt;\">%1</span></p></body></html>").arg(text);
    };
    setWindowTitle(t("Form"));
    m_pCheckBox_Read->setText(t("Read"));
    m_pCheckBox_Read->setToolTip(t("Test the Read service."));
    m_pCheckBox_Monitored->setText(t("Create / Delete Monitored Items"));
    m_pCheckBox_Monitored->setToolTip(t("Test the Create- and DeleteMonitoredItems services."));
    m_pCheckBox_Write->setText(t("Write"));
    m_pCheckBox_Write->setToolTip(t("Test the Write service."));
    m_pCheckBox_Subscribe->setText(t("Subscribe"));
    m_pCheckBox_Subscribe->setToolTip(t("Test subscriptions measuring the intervals between Publish responses."));
    m_pCheckBox_ReadReg->setText(t("Read Registered"));
    m_pCheckBox_ReadReg->setToolTip(
        t("Test the Read service with registered nodes. The time to register the nodes is not measured."));
    m_pLabel_SamplingInterval->setText(t("Sampling Interval:"));
    m_pSpinBox_SamplingInterval->setToolTip(t("The sampling interval to use for the Subscribe test."));
    m_pCheckBox_WriteReg->setText(t("Write Registered"));
    m_pCheckBox_WriteReg->setToolTip(
        t("Test the Write service with registered nodes. The time to register the nodes is not measured."));
    m_pLabel_PublishingInterval->setText(t("Publish Interval:"));
    m_pSpinBox_PublishingInterval->setToolTip(t("The publishing interval to use for the Subscribe test."));
    m_pCheckBox_All->setText(t("All"));
    m_pLabel_QueueSize->setText(t("Queue Size:"));
    label_2->setText(t("Node Counts:"));
    m_pLineEdit_NodeCounts->setText(t("100,250,500,1000"));
    m_pLineEdit_NodeCounts->setToolTip(
        small(t("Comma separated list of node counts to test with, e.g. '100,500,1000,5000'")));
    m_pRadioButton_Cycles->setText(t("Cycles"));
    m_pSpinBox_Cycles->setToolTip(small(t("For each node count the service is called this often")));
    m_pRadioButton_Duration->setText(t("Duration"));
    m_pTimeEdit_Time->setToolTip(small(t("For each node count the service is called as often as possible in this time")));
    m_pPushButton_Start->setText(t("Start Test"));
    m_pPushButton_Stop->setText(t("Stop Test"));
    m_pTreeView_Nodes->setToolTip(
        t("Drop nodes here from the Address Space window. Only nodes of type Variable are accepted."));
    // sltNodeCountChanged replaces the digits inside this text, so every translation has to keep a
    // number in it.
    m_pLabel_NodeCount->setText(t("Nodes in List: 0"));
    m_pPushButton_RefreshValues->setText(t("Refresh Values"));
    const char* titles[] = {"Cumulative", "Read", "Write", "Read Registered", "Write Registered",
                            "Create Monitored Items", "Delete Monitored Items", "Subscribe Jitter"};
    // Titles are matched by position. The count is compared with 8 as well, so that the loop never
    // reads beyond the list.
    for (int i = 0; i < m_pTabWidget->count() && i < 8; ++i)
        m_pTabWidget->setTabText(i, t(titles[i]));
    for (QPushButton* reset : {m_pPushButton_resetCumulative, m_pPushButton_resetRead, m_pPushButton_resetWrite,
                               m_pPushButton_resetReadReg, m_pPushButton_resetWriteReg, m_pPushButton_resetCreateMonitored,
                               m_pPushButton_resetDeleteMonitored, m_pPushButton_resetSubscribe})
        reset->setText(t("Reset View"));
    label_status->setText(t("Ready"));
    // One string holds all the item texts, parted by vertical bars and in the order in which the
    // pages were added.
    qzentoolbox->setItemTexts(t("Configuration|Nodes|Results"));
    m_pFrame_Configuration->setWindowTitle(t("Configuration"));
    m_pFrame_Nodes->setWindowTitle(t("Nodes"));
    m_pFrame_Results->setWindowTitle(t("Results"));
}

// ---- Plot set-up ----

void QzenPerformanceDocument::initPlot(QwtPlot* plot, bool cumulative)
{
    // These titles fit a run by cycles. For a run by duration showResults replaces those of the
    // service plots, while the cumulative plot keeps its own in both modes.
    plot->setAxisTitle(QwtPlot::xBottom, richTitle(cumulative ? tr("<b>Node Count</b>") : tr("<b>Cycle #</b>")));
    plot->setAxisTitle(QwtPlot::yLeft, richTitle(cumulative ? tr("<b>Average Time per Call (ms)</b>")
                                                            : tr("<b>Time per Call (ms)</b>")));
    plot->setAxisMaxMajor(QwtPlot::yLeft, 3);
    plot->setAxisMaxMinor(QwtPlot::yLeft, 5);
    plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    plot->axisWidget(QwtPlot::yLeft)->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    // The left title runs along its axis: the plot is high enough for the whole title.
    const int titleLength = plot->axisTitle(QwtPlot::yLeft).textSize(plot->axisWidget(QwtPlot::yLeft)->font()).toSize().width();
    // The minimum is the length of the title plus six text lines for what lies above and below the
    // axis. A title 150 pixels long in a font 15 pixels high gives 150 + 90 = 240.
    plot->setMinimumHeight(titleLength + 6 * plot->fontMetrics().height());
    plot->setCanvasBackground(QBrush(QColor("white")));
    plot->insertLegend(new QwtLegend, QwtPlot::BottomLegend);
    // Magnifier, panner and picker are children of the canvas and are deleted with it, so no
    // pointer to them is kept.
    auto* magnifier = new QwtPlotMagnifier(plot->canvas());
    magnifier->setWheelFactor(-0.9);
    new QwtPlotPanner(plot->canvas());
    auto* grid = new QwtPlotGrid;
    grid->enableXMin(true);
    grid->enableYMin(true);
    grid->setMajorPen(QPen(Qt::gray, 1.0, Qt::SolidLine));
    grid->setMinorPen(QPen(Qt::lightGray, 0.5, Qt::DotLine));
    // Attaching hands the grid to the plot, which deletes it at its own end.
    grid->attach(plot);
    // The two kinds of plot need different pickers, and the common base class provides the signal
    // connected below.
    QzenPlotPickerBase* picker = nullptr;
    if (cumulative)
        picker = new QzenPlotPickerCumulative(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                              QwtPicker::AlwaysOn, plot->canvas());
    else
        picker = new QzenPlotPickerService(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand,
                                           QwtPicker::AlwaysOn, plot->canvas());
    // Queued, so the redraw runs from the event loop after the picker has finished its own
    // handling, not in the middle of it.
    connect(picker, &QzenPlotPickerBase::sigMarkerChanged, plot, &QwtPlot::replot, Qt::QueuedConnection);
    // eventFilter sees only the widget a wheel event went to. The map leads from that widget back
    // to its axis and plot, so each axis can be zoomed by itself.
    for (int axis : {int(QwtPlot::xBottom), int(QwtPlot::yLeft)})
    {
        QwtScaleWidget* widget = plot->axisWidget(axis);
        widget->installEventFilter(this);
        m_axisWidgets.insert(widget, qMakePair(axis, plot));
    }
}

void QzenPerformanceDocument::initCumulativePlot()
{
    initPlot(m_pPlot_Cumulative, true);
    connect(m_pPushButton_resetCumulative, &QPushButton::clicked, this, &QzenPerformanceDocument::sltResetView);
}

void QzenPerformanceDocument::initServicePlots()
{
    // Takes out every tab but the cumulative one. removeTab does not delete the page, so the
    // m_pTab_ pointers stay valid and showResults adds back the pages of the tests that ran.
    while (m_pTabWidget->count() > 1)
        m_pTabWidget->removeTab(1);
    for (QwtPlot* plot : qAsConst(m_servicePlots))
        initPlot(plot, false);
    for (QPushButton* reset : {m_pPushButton_resetRead, m_pPushButton_resetWrite, m_pPushButton_resetReadReg,
                               m_pPushButton_resetWriteReg, m_pPushButton_resetCreateMonitored,
                               m_pPushButton_resetDeleteMonitored, m_pPushButton_resetSubscribe})
        connect(reset, &QPushButton::clicked, this, &QzenPerformanceDocument::sltResetView);
}

// ---- Project file ----

void QzenPerformanceDocument::saveDocument(QSettings* settings)
{
    // The keys have to stay the same as those in restoreDocument. The Subscribe box is saved even
    // while its test is switched off and hidden, so its state is not lost.
    settings->setValue(QStringLiteral("CyclesEnabled"), m_pRadioButton_Cycles->isChecked());
    settings->setValue(QStringLiteral("DurationEnabled"), m_pRadioButton_Duration->isChecked());
    settings->setValue(QStringLiteral("AllEnabled"), m_pCheckBox_All->isChecked());
    settings->setValue(QStringLiteral("ReadEnabled"), m_pCheckBox_Read->isChecked());
    settings->setValue(QStringLiteral("WriteEnabled"), m_pCheckBox_Write->isChecked());
    settings->setValue(QStringLiteral("ReadRegEnabled"), m_pCheckBox_ReadReg->isChecked());
    settings->setValue(QStringLiteral("WriteRegEnabled"), m_pCheckBox_WriteReg->isChecked());
    settings->setValue(QStringLiteral("MonitoredEnabled"), m_pCheckBox_Monitored->isChecked());
    settings->setValue(QStringLiteral("SubscribeEnabled"), m_pCheckBox_Subscribe->isChecked());
    settings->setValue(QStringLiteral("SamplingInterval"), m_pSpinBox_SamplingInterval->value());
    settings->setValue(QStringLiteral("PublishingInterval"), m_pSpinBox_PublishingInterval->value());
    settings->setValue(QStringLiteral("QueueSize"), m_pSpinBox_QueueSize->value());
    settings->setValue(QStringLiteral("Cycles"), m_pSpinBox_Cycles->value());
    settings->setValue(QStringLiteral("Duration"), m_pTimeEdit_Time->time());
    settings->setValue(QStringLiteral("NodeCounts"), m_pLineEdit_NodeCounts->text());
    // The node list writes into a group of its own, which keeps its keys apart from the ones
    // above.
    settings->beginGroup(QStringLiteral("NodeModel"));
    m_pNodeModel->saveNodes(settings);
    settings->endGroup();
}

// Puts a saved form back. serverMap translates the server ids of the saved project into the
// present ones. A key that is not there leaves its control as it is, so projects with fewer
// entries load too.
void QzenPerformanceDocument::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    auto check = [settings](const char* key, QAbstractButton* button) {
        if (settings->contains(QLatin1String(key)))
            button->setChecked(settings->value(QLatin1String(key)).toBool());
    };
    auto spin = [settings](const char* key, QSpinBox* box) {
        if (settings->contains(QLatin1String(key)))
            box->setValue(settings->value(QLatin1String(key)).toInt());
    };
    check("CyclesEnabled", m_pRadioButton_Cycles);
    check("DurationEnabled", m_pRadioButton_Duration);
    // The All box comes before the single tests because toggling it sets all of them through
    // sltCheckStartConditions, and their own saved states must win. With All saved as true and
    // Subscribe as false, All ticks Subscribe, the later line unticks it, and that in turn unticks
    // All.
    check("AllEnabled", m_pCheckBox_All);
    check("ReadEnabled", m_pCheckBox_Read);
    check("WriteEnabled", m_pCheckBox_Write);
    check("ReadRegEnabled", m_pCheckBox_ReadReg);
    check("WriteRegEnabled", m_pCheckBox_WriteReg);
    check("MonitoredEnabled", m_pCheckBox_Monitored);
    check("SubscribeEnabled", m_pCheckBox_Subscribe);
    spin("SamplingInterval", m_pSpinBox_SamplingInterval);
    spin("PublishingInterval", m_pSpinBox_PublishingInterval);
    spin("QueueSize", m_pSpinBox_QueueSize);
    spin("Cycles", m_pSpinBox_Cycles);
    if (settings->contains(QStringLiteral("Duration")))
        m_pTimeEdit_Time->setTime(settings->value(QStringLiteral("Duration")).toTime());
    if (settings->contains(QStringLiteral("NodeCounts")))
    {
        // The field takes only what can be typed into it: an edited file's letters would run as
        // node count 0.
        QString counts = settings->value(QStringLiteral("NodeCounts")).toString();
        // validate takes both arguments by non-const reference, hence the local copies. An empty
        // text counts as acceptable here; Start then stays disabled because the field holds no
        // digit.
        int position = 0;
        if (m_pLineEdit_NodeCounts->validator()->validate(counts, position) == QValidator::Acceptable)
            m_pLineEdit_NodeCounts->setText(counts);
        else
            QzenPluginLog(source())
                .warning(tr("The saved node counts '%1' are not a comma separated list of numbers; the node "
                            "counts stay '%2'")
                             .arg(counts, m_pLineEdit_NodeCounts->text()));
    }
    QMap<quint32, quint32> servers;
    // Negative ids are skipped, since the conversion to unsigned would turn -1 into 4294967295, a
    // server id that nobody meant.
    for (auto it = serverMap.cbegin(); it != serverMap.cend(); ++it)
        if (it.key() >= 0 && it.value() >= 0)
            servers.insert(quint32(it.key()), quint32(it.value()));
    settings->beginGroup(QStringLiteral("NodeModel"));
    m_pNodeModel->restoreNodes(settings, servers);
    settings->endGroup();
}

// ---- Small slots of the form ----

void QzenPerformanceDocument::sltNodeCountChanged(int count)
{
    // Replaces only the digits and leaves the translated words alone: with 12 nodes "Nodes in
    // List: 0" becomes "Nodes in List: 12".
    m_pLabel_NodeCount->setText(m_pLabel_NodeCount->text().replace(QRegularExpression(QStringLiteral("\\d+")),
                                                                   QString::number(count)));
}

// The sampling, publishing and queue fields apply to the subscribe test alone and follow its box.
void QzenPerformanceDocument::sltSubscriptionTestToggled()
{
    const bool on = m_pCheckBox_Subscribe->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_pLabel_SamplingInterval, m_pLabel_PublishingInterval,
                                                      m_pLabel_QueueSize, m_pSpinBox_SamplingInterval,
                                                      m_pSpinBox_PublishingInterval, m_pSpinBox_QueueSize})
        w->setEnabled(on);
}

// Finds the page and plot that belong to a reset button. A sender that is not in the table, or
// null, gives a pair of null pointers.
QPair<QWidget*, QwtPlot*> QzenPerformanceDocument::tabOfButton(QObject* button) const
{
    const QPair<QPushButton*, QPair<QWidget*, QwtPlot*>> tabs[] = {
        {m_pPushButton_resetCumulative, {m_pTab_Cumulative, m_pPlot_Cumulative}},
        {m_pPushButton_resetRead, {m_pTab_Read, m_pPlot_Read}},
        {m_pPushButton_resetWrite, {m_pTab_Write, m_pPlot_Write}},
        {m_pPushButton_resetReadReg, {m_pTab_ReadReg, m_pPlot_ReadReg}},
        {m_pPushButton_resetWriteReg, {m_pTab_WriteReg, m_pPlot_WriteReg}},
        {m_pPushButton_resetCreateMonitored, {m_pTab_CreateMonitored, m_pPlot_CreateMonitored}},
        {m_pPushButton_resetDeleteMonitored, {m_pTab_DeleteMonitored, m_pPlot_DeleteMonitored}},
        {m_pPushButton_resetSubscribe, {m_pTab_Subscribe, m_pPlot_Subscribe}}};
    for (const auto& tab : tabs)
        if (tab.first == button)
            return tab.second;
    return {nullptr, nullptr};
}

// One slot serves all the reset buttons and tells them apart by sender(), so it works only as a
// slot; a direct call finds no plot and returns.
void QzenPerformanceDocument::sltResetView()
{
    QwtPlot* plot = tabOfButton(sender()).second;
    if (!plot)
        return;
    // Zooming and panning leave an axis with a fixed scale. Auto scaling takes it back to the
    // range of the curves, and the new range is computed by the replot.
    plot->setAxisAutoScale(QwtPlot::xBottom, true);
    plot->setAxisAutoScale(QwtPlot::yLeft, true);
    plot->replot();
}

// ---- Test control ----

void QzenPerformanceDocument::sltCheckStartConditions()
{
    // Each call marks the project as modified, whatever the outcome below. The slot then does two
    // things: it keeps the All box and the single tests in step, and it decides whether Start is
    // enabled.
    m_pApplication->setProjectModified();
    QObject* from = sender();
    const QList<QCheckBox*> tests = {m_pCheckBox_Read, m_pCheckBox_Write, m_pCheckBox_ReadReg, m_pCheckBox_WriteReg,
                                     m_pCheckBox_Monitored};
    // Linking needs to know which box changed, so a call without a sender skips it. m_linking
    // stops the recursion: setChecked emits toggled, which enters this slot again, and the nested
    // call then only works out the state of Start.
    if (from && !m_linking)
    {
        m_linking = true;
        if (from == m_pCheckBox_All)
        {
            const bool all = m_pCheckBox_All->isChecked();
            for (QCheckBox* box : tests)
                box->setChecked(all);
            // A switched-off subscribe test is hidden, so All leaves its box alone.
            if (m_subscribeEnabled)
                m_pCheckBox_Subscribe->setChecked(all);
        }
        else if (tests.contains(qobject_cast<QCheckBox*>(from)) || from == m_pCheckBox_Subscribe)
        {
            // All is ticked exactly when every available test is. Unticking Read alone therefore
            // clears All but leaves the other tests ticked, because the nested call does no
            // linking.
            bool all = std::all_of(tests.cbegin(), tests.cend(), [](QCheckBox* box) { return box->isChecked(); });
            if (m_subscribeEnabled)
                all = all && m_pCheckBox_Subscribe->isChecked();
            m_pCheckBox_All->setChecked(all);
        }
        m_linking = false;
    }

    // While a job exists Start stays disabled, whatever else changes in the form.
    bool ok = !m_pJob;
    // Only the field of the chosen mode counts; the other one may hold anything.
    if (m_pRadioButton_Cycles->isChecked() && m_pSpinBox_Cycles->value() < 1)
        ok = false;
    if (m_pRadioButton_Duration->isChecked() && !m_pTimeEdit_Time->time().isValid())
        ok = false;
    // One digit anywhere is enough at this point, so that typing is not judged too early. "0"
    // passes here and is refused with a warning by sltStart.
    if (!m_pLineEdit_NodeCounts->text().contains(QRegularExpression(QStringLiteral("\\d+"))))
        ok = false;
    // Nodes whose server the project no longer has (a restored list) belong to no server to run on.
    if (m_pNodeModel->rowCount() == 0 || m_pNodeModel->serverId() < 0)
        ok = false;
    bool anyTest = std::any_of(tests.cbegin(), tests.cend(), [](QCheckBox* box) { return box->isChecked(); });
    // A Subscribe box restored as checked while the subscribe test is switched off does not count.
    anyTest = anyTest || (m_subscribeEnabled && m_pCheckBox_Subscribe->isChecked());
    m_pPushButton_Start->setEnabled(ok && anyTest);
}

// Freezes the form during a run and frees it afterwards, with Stop the opposite of the rest. Start
// follows idle alone here; the full conditions are applied again when sltCheckStartConditions next
// runs.
void QzenPerformanceDocument::setControlsEnabled(bool idle)
{
    m_pNodeModel->setAcceptingNodes(idle);
    m_pPushButton_Start->setEnabled(idle);
    m_pFrame_Nodes->setEnabled(idle);
    m_pFrame_Actions->setEnabled(idle);
    m_pFrame_Config->setEnabled(idle);
    m_pPushButton_Stop->setEnabled(!idle);
}

// Prepares a run but does not queue it. After the checks it freezes the form, creates the job with
// its handle, copies the settings into it, connects the signals and asks for fresh node values.
// The sigRefreshFinished handler in the constructor carries on from there.
void QzenPerformanceDocument::sltStart()
{
    if (m_pJob || m_pNodeModel->serverId() < 0)
        return;
    // Every count is checked before anything changes: 0 or one beyond int would run as 0 nodes.
    QList<int> counts;
    // Empty parts are dropped, so "100,,250," gives the two counts 100 and 250.
    const QStringList parts = m_pLineEdit_NodeCounts->text().split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& part : parts)
    {
        bool ok = false;
        // toInt clears ok for a number beyond int, such as 3000000000, so that is refused along
        // with 0. One bad entry stops the whole start while the form is still untouched.
        const int count = part.toInt(&ok);
        if (!ok || count < 1)
        {
            QzenPluginLog(source(), m_pNodeModel->serverId())
                .warning(tr("The node counts '%1' hold '%2', which is not a node count from 1 to %3; the test is "
                            "not started")
                             .arg(m_pLineEdit_NodeCounts->text(), part,
                                  QString::number(std::numeric_limits<int>::max())));
            return;
        }
        counts.append(count);
    }
    // From here on the form is frozen, and it has to be freed on each way out: sltJobFinished does
    // so after a run, dropUnstartedRun for a start that came to nothing.
    setControlsEnabled(false);
    m_pJob = new QzenPerformanceJob(m_pApplication, quint32(m_pNodeModel->serverId()));
    // Each run gets a new handle. Handlers of an earlier job that is still ending keep their own,
    // so they cannot change the state of this one.
    m_jobHandle = std::make_shared<JobHandle>();
    m_jobHandle->job = m_pJob;
    const std::shared_ptr<JobHandle> handle = m_jobHandle;
    // On the job's thread, in its destruction: from here on it is not to be called.
    connect(
        m_pJob, &QzenPerformanceJob::sigFinished, m_pJob,
        [handle]() {
            // Waits for a withJob call in progress to return before the pointer is cleared. The
            // connection is direct because a queued one would clear it too late, when the job
            // might already be gone.
            QMutexLocker lock(&handle->mutex);
            handle->job = nullptr;
        },
        Qt::DirectConnection);
    // No receiver is named, so this works even after the document has gone, and the handle is
    // captured by value for the same reason. The store pairs with the loadAcquire in the
    // destructor's wait.
    connect(m_pJob, &QObject::destroyed, [handle]() { handle->alive.storeRelease(0); });
    const bool cycles = m_pRadioButton_Cycles->isChecked();
    if (cycles)
        m_pJob->setCycles(m_pSpinBox_Cycles->value());
    else if (m_pRadioButton_Duration->isChecked())
        m_pJob->setDuration(m_pTimeEdit_Time->time());
    const QPair<QCheckBox*, QzenPerformanceAction> bits[] = {
        {m_pCheckBox_Read, ActionRead}, {m_pCheckBox_Write, ActionWrite},
        {m_pCheckBox_ReadReg, ActionReadRegistered}, {m_pCheckBox_WriteReg, ActionWriteRegistered},
        {m_pCheckBox_Monitored, ActionMonitoredItems}, {m_pCheckBox_Subscribe, ActionSubscribe}};
    // The chosen tests travel to the job as one number made by OR-ing the action values, so each
    // action needs a bit of its own. tests counts them for the progress bar.
    quint32 mask = 0;
    int tests = 0;
    for (const auto& bit : bits)
    {
        // Leaves out a Subscribe box that is ticked but whose test is switched off.
        if (!bit.first->isChecked() || (bit.second == ActionSubscribe && !m_subscribeEnabled))
            continue;
        mask |= bit.second;
        ++tests;
    }
    m_pJob->setActions(mask);
    m_pJob->setNodeCounts(counts);
    m_pJob->setSamplingInterval(m_pSpinBox_SamplingInterval->value());
    m_pJob->setPublishingInterval(m_pSpinBox_PublishingInterval->value());
    m_pJob->setQueueSize(m_pSpinBox_QueueSize->value());

    // The bar counts one step for each test and node count: 3 tests with 4 counts give 12. In
    // sequential mode it counts cycles instead, or seconds in a run by duration, so 00:01:30 gives
    // 90.
    int maximum = tests * counts.size();
    if (m_pApplication->setting(QLatin1String(QzenPerformanceKey::SequentialMode)).toBool())
        maximum = cycles ? m_pSpinBox_Cycles->value() : QTime(0, 0).secsTo(m_pTimeEdit_Time->time());
    // Kept so that dropUnstartedRun can show the bar as it was before this start.
    m_idleProgress = {m_pProgressBar->maximum(), m_pProgressBar->value()};
    // At least 1, because a QProgressBar whose minimum and maximum are both 0 shows a busy
    // animation instead of a value.
    m_pProgressBar->setMaximum(std::max(maximum, 1));
    m_pProgressBar->setValue(0);

    // These slots touch widgets, so they are queued to run on the document's thread. The direct
    // handler above was connected first, so the handle has already let go of the job when
    // sltJobFinished arrives.
    connect(
        m_pJob, &QzenPerformanceJob::sigFinished, this, &QzenPerformanceDocument::sltJobFinished, Qt::QueuedConnection);
    connect(m_pJob, &QzenPerformanceJob::sigTrace, this, &QzenPerformanceDocument::sltTrace, Qt::QueuedConnection);
    connect(m_pJob, &QzenPerformanceJob::sigProgress, this, &QzenPerformanceDocument::sltProgress, Qt::QueuedConnection);
    connect(m_pJob, &QzenPerformanceJob::sigSetCurrentTestName, this, &QzenPerformanceDocument::sltSetCurrentTestName,
            Qt::QueuedConnection);

    // The values and access levels are read on the node list's worker; the job is queued when they
    // are in (nodes that cannot be read have left the list by then).
    m_waitingForValues = true;
    // Both values are set before the refresh is requested, so that its end is recognised however
    // soon it comes.
    m_startRefresh = m_pNodeModel->lastRefresh() + 1;
    m_pNodeModel->sltRefreshValues();
}

// Second step of a start, called when the node values have been read. Until now the document owned
// the job; after addJob the pool runs it and the document no longer deletes it.
void QzenPerformanceDocument::queueJob()
{
    m_waitingForValues = false;
    if (!m_pJob)
        return;
    // The run shares the records; a namespace change waits until it has ended.
    m_pNodeModel->setLocked(true);
    // The nodes are handed over only now, because the refresh may have shortened the list. The
    // lock set just before is released in sltJobFinished.
    m_pJob->setNodes(m_pNodeModel->nodes());
    m_pJobPool->addJob(m_pJob);
}

// Deletes a job that has not been given to the pool; it must not be used after queueJob. Does
// nothing beyond clearing the handle when there is no job.
void QzenPerformanceDocument::deleteUnqueuedJob()
{
    // The handle goes first: a later status change or Stop must not reach the deleted job.
    m_jobHandle.reset();
    QzenPerformanceJob* job = m_pJob;
    m_pJob = nullptr;
    if (!job)
        return;
    // Destroying the job also emits sigFinished. Without this disconnect a queued sltJobFinished
    // would follow and replace the results on show with empty ones.
    disconnect(job, nullptr, this, nullptr);
    delete job;
}

// Ends a start whose node values could not be read: the user gets a warning with the status text,
// and the form returns to its idle state.
void QzenPerformanceDocument::abandonStart(quint32 status)
{
    QzenPluginLog(source(), m_pNodeModel->serverId())
        .warning(tr("The node values could not be read (%1); the test is not started")
                     .arg(m_pApplication->statusCodeText(status)));
    dropUnstartedRun();
}

void QzenPerformanceDocument::dropUnstartedRun()
{
    // The run never began: the form, and the results of the run before, stay as they were.
    m_waitingForValues = false;
    // The node list needs no unlocking here, because only queueJob locks it and that has not run.
    deleteUnqueuedJob();
    m_pProgressBar->setMaximum(m_idleProgress.first);
    m_pProgressBar->setValue(m_idleProgress.second);
    setControlsEnabled(true);
}

// Only asks the job to stop. The form stays frozen until sltJobFinished arrives. While the node
// values are still being read the request already reaches the job, which is then queued all the
// same.
void QzenPerformanceDocument::sltStop()
{
    withJob([](QzenPerformanceJob* job) { job->stop(); });
}

void QzenPerformanceDocument::sltTrace(QzenLogLevel level, QString text, uint projectServerId)
{
    logMessage(level, text, source(), int(projectServerId));
}

// Each signal is one step, capped at the maximum so that extra steps do no harm.
void QzenPerformanceDocument::sltProgress()
{
    m_pProgressBar->setValue(std::min(m_pProgressBar->value() + 1, m_pProgressBar->maximum()));
}

void QzenPerformanceDocument::sltSetCurrentTestName(const QString& name)
{
    label_status->setText(name);
}

// Removes the selected rows run by run and from the bottom up, because taking out rows changes the
// numbers of those below them. Runs 2 to 4 and 7 to 7 become removeRows(7, 1) and then
// removeRows(2, 3). The row numbers are copied out first, since the model indexes change with each
// removal.
void QzenPerformanceDocument::removeSelectedRows()
{
    QList<int> rows;
    for (const QModelIndex& index : m_pTreeView_Nodes->selectionModel()->selectedRows(0))
        rows.append(index.row());
    const QMap<int, int> runs = qzenRowRuns(rows);
    // QMap is sorted by key, so walking it backwards gives the highest run first.
    for (auto it = runs.constEnd(); it != runs.constBegin();)
    {
        --it;
        m_pNodeModel->removeRows(it.key(), it.value() - it.key() + 1);
    }
}

void QzenPerformanceDocument::sltRemove()
{
    // The list must not change while a job exists, because the run shares its records. The window
    // and selection checks keep the action from working on a list the user is not in.
    if (!m_pTreeView_Nodes->isActiveWindow() || !m_pTreeView_Nodes->selectionModel()->hasSelection() || m_pJob)
        return;
    removeSelectedRows();
}

void QzenPerformanceDocument::sltAddCustomNode()
{
    if (m_pApplication->serverIds().isEmpty())
    {
        QzenPluginLog(source()).warning(tr("No server configured, cannot add custom node"));
        return;
    }
    // Suggests the server the list already belongs to, or 0 when it has none. The dialog can
    // change both values through the pointers, so serverId is read again after it returns.
    unsigned int serverId = m_pNodeModel->serverId() >= 0 ? unsigned(m_pNodeModel->serverId()) : 0;
    UaNodeId nodeId;
    if (m_pApplication->askCustomNodeId(tr("Add custom node"), &serverId, &nodeId))
        m_pNodeModel->addNodes(int(serverId), {nodeId});
}

int QzenPerformanceDocument::serverId() const
{
    return m_pNodeModel->serverId();
}

// Passes a change of connection on to a running job, and to the node list when the server's
// namespaces have moved. The job hears of it first. An empty map means there is nothing to
// renumber.
void QzenPerformanceDocument::sessionStatusChanged(QzenConnectionStatus status, const NamespaceMap& map)
{
    withJob([status](QzenPerformanceJob* job) { job->sessionStatusChanged(status); });
    if (status == QzenConnected && !map.isEmpty())
        m_pNodeModel->remapNamespaces(map);
}

// Ends what runs on the server being removed and empties the node list. Returns false, with
// nothing changed, when called from inside a wait of this document: the outer call is still on the
// stack and relies on the present state.
bool QzenPerformanceDocument::serverRemoved()
{
    if (m_waiting)
        return false;
    // Read before anything is dropped, as the warning further down still needs the id.
    const int serverId = m_pNodeModel->serverId();
    if (serverId >= 0)
        m_pNodeModel->drain(unsigned(serverId));
    if (m_pJob && m_waitingForValues) {
        // Never queued: the values it waited for were dropped with the server's work.
        dropUnstartedRun();
    } else if (m_pJob) {
        // Unlike the destructor this stays connected and waits for m_pJob to become null, which
        // means that sltJobFinished has run and the form is idle again.
        withJob([](QzenPerformanceJob* job) { job->sessionRemoved(); });
        // Its end is a call posted to this document, answered by the wait.
        if (!waitForJobEnd([this] { return !m_pJob; }))
            QzenPluginLog(source(), serverId)
                .warning(tr("The performance test did not end before its server was removed."));
    }
    if (m_pNodeModel->rowCount() > 0)
        m_pNodeModel->removeRows(0, m_pNodeModel->rowCount());
    return true;
}

// ---- Results ----

QColor QzenPerformanceDocument::nextCurveColor()
{
    // Moves on before it reads, so two curves in a row differ. After 19 the index becomes 20 and
    // wraps to 0. It is not reset between runs.
    m_curveColorIndex = quint8(m_curveColorIndex + 1);
    if (m_curveColorIndex > 19)
        m_curveColorIndex = 0;
    return QColor(QLatin1String(CurveColors[m_curveColorIndex]));
}

// Takes over the results on the document's thread. m_pJob is cleared first, as it marks the run as
// over for the other methods and ends the wait in serverRemoved. The job is not deleted here.
void QzenPerformanceDocument::sltJobFinished(QzenPerformanceResults results)
{
    m_pJob = nullptr;
    m_waitingForValues = false;
    label_status->setText(tr("Ready"));
    setControlsEnabled(true);
    // The run no longer uses the node records, so a namespace change held back during the run can
    // go ahead.
    m_pNodeModel->setLocked(false);
    showResults(results);
    // The bar is filled even when a stop kept some steps from being counted.
    m_pProgressBar->setValue(m_pProgressBar->maximum());
}

void QzenPerformanceDocument::setCycleAxisTitles()
{
    for (QwtPlot* plot : qAsConst(m_servicePlots))
    {
        plot->setAxisTitle(QwtPlot::xBottom, richTitle(tr("<b>Cycle #</b>")));
        plot->setAxisTitle(QwtPlot::yLeft, richTitle(tr("<b>Time per Call (ms)</b>")));
    }
}

// In a run by duration each node count yields one number, the calls made in the given time, so the
// node count moves to the x axis.
void QzenPerformanceDocument::setDurationAxisTitles()
{
    for (QwtPlot* plot : qAsConst(m_servicePlots))
    {
        plot->setAxisTitle(QwtPlot::xBottom, richTitle(tr("<b>Node Count</b>")));
        plot->setAxisTitle(QwtPlot::yLeft, richTitle(tr("<b>Number of Calls</b>")));
    }
}

// Replaces everything shown from the run before. The mode is read from the form, which still holds
// that of the run because its controls were frozen until just now.
void QzenPerformanceDocument::showResults(const QzenPerformanceResults& results)
{
    detachCurves(m_pPlot_Cumulative);
    for (QwtPlot* plot : qAsConst(m_servicePlots))
        detachCurves(plot);
    // The cumulative tab at index 0 stays; the show methods below add a tab for each kind of
    // result present, in the order of the map's keys.
    while (m_pTabWidget->count() > 1)
        m_pTabWidget->removeTab(1);
    if (m_pRadioButton_Cycles->isChecked())
        setCycleAxisTitles();
    else
        setDurationAxisTitles();
    for (auto it = results.cbegin(); it != results.cend(); ++it)
    {
        if (it.key() == ActionMonitoredItems)
            showMonitoredItemsResults(it.value());
        else if (it.key() == ActionSubscribe)
            showSubscribeResults(it.value());
        else
            showServiceResults(it.key(), it.value());
    }
    m_pPlot_Cumulative->setAxisAutoScale(QwtPlot::xBottom, true);
    m_pPlot_Cumulative->setAxisAutoScale(QwtPlot::yLeft, true);
    m_pPlot_Cumulative->replot();
}

// Shows one node count of a run by cycles. The test's own plot gets a curve over the cycles, and
// the cumulative plot a stroke from minimum to maximum. The average is appended to averages, from
// which the caller draws its line. Values 2, 4, 3 at 100 nodes give the point (100, 3) and a
// stroke from 2 to 4.
QzenSeriesStatistics QzenPerformanceDocument::addCycleRecord(const QString& name, quint32 colorKey, QwtPlot* plot,
                                                             const QzenActionResult& record, QVector<QPointF>* averages)
{
    auto* curve = new QzenPlotCurve(tr("%1 (%2 Nodes)").arg(name, QString::number(record.nodeCount)), 0);
    curve->setSamples(cycleSamples(record.values));
    curve->setPen(QPen(nextCurveColor(), 0, Qt::SolidLine));
    curve->attach(plot);
    const QzenSeriesStatistics s = qzenSeriesStatistics(record.values);
    QzenPluginLog(source(), m_pNodeModel->serverId())
        .information(tr("%1 (NodeCount=%2, Cycles=%3): Avg=%4 Min=%5 Max=%6")
                         .arg(name, QString::number(record.nodeCount), QString::number(record.cycleCount),
                             number(s.avg), number(s.min), number(s.max)));
    // A record without values is still logged but adds no point, since it has no average to show.
    if (!record.values.isEmpty())
    {
        averages->append(QPointF(record.nodeCount, s.avg));
        const QColor color = m_actionColors.value(colorKey);
        auto* stroke = new QzenPlotCurve(name, 0);
        stroke->setValues(record.nodeCount, s.min, s.avg, s.max);
        stroke->setPen(QPen(color, 1.0, Qt::DotLine));
        stroke->setSymbol(new QwtSymbol(QwtSymbol::Cross, QBrush(), QPen(color), QSize(5, 5)));
        // The caller's average curve already carries this name in the legend; one entry for each
        // stroke would repeat it.
        stroke->setItemAttribute(QwtPlotItem::Legend, false);
        stroke->attach(m_pPlot_Cumulative);
    }
    return s;
}

// Shows one node count of a run by duration. Here values holds a single number, the calls made,
// and an empty list counts as none. The time per call is the duration divided by the calls: 10 s
// with 4000 calls give 10000 / 4000 = 2.5 ms.
void QzenPerformanceDocument::addDurationRecord(const QString& name, const QzenActionResult& record,
                                                QVector<QPointF>* cumulative, QVector<QPointF>* perTest)
{
    const double calls = record.values.isEmpty() ? 0 : record.values.first();
    // Zero calls give no average time per call: no point on the cumulative plot.
    if (calls > 0)
        cumulative->append(QPointF(record.nodeCount, double(durationMs(record.duration)) / calls));
    QzenPluginLog(source(), m_pNodeModel->serverId())
        .information(tr("%1 (NodeCount=%2, Time=%3): Service Calls=%4")
                         .arg(name, QString::number(record.nodeCount),
                             record.duration.toString(QStringLiteral("hh:mm:ss.zzz")), QString::number(qint64(calls))));
    // Zero calls are a valid result on this plot, so the point is added in any case.
    perTest->append(QPointF(record.nodeCount, calls));
}

namespace {

// Returns a plot to automatic scaling, so a zoom from the run before does not hide the new curves.
// Call it after the curves are attached, as the replot computes the range from them.
void finishPlot(QwtPlot* plot, QWidget* page)
{
    plot->setAxisAutoScale(QwtPlot::xBottom, true);
    plot->setAxisAutoScale(QwtPlot::yLeft, true);
    plot->replot();
    page->adjustSize();
}

// The curve takes ownership of its symbol, so each curve needs a new one and it must not be
// shared.
void styleDurationCurve(QwtPlotCurve* curve, const QColor& color)
{
    curve->setPen(QPen(color, 0, Qt::SolidLine));
    curve->setSymbol(new QwtSymbol(QwtSymbol::Cross, QBrush(), QPen(color), QSize(5, 5)));
}

} // namespace

// Shows the results of the read and write tests, plain and registered. The key selects name, page
// and plot; the steps after that are the same for all four.
void QzenPerformanceDocument::showServiceResults(QzenPerformanceAction key, const QList<QzenActionResult>& list)
{
    QString name;
    QWidget* page = nullptr;
    QwtPlot* plot = nullptr;
    switch (key)
    {
    case ActionRead:
        name = tr("Read");
        page = m_pTab_Read;
        plot = m_pPlot_Read;
        break;
    case ActionWrite:
        name = tr("Write");
        page = m_pTab_Write;
        plot = m_pPlot_Write;
        break;
    case ActionReadRegistered:
        name = tr("Read Registered");
        page = m_pTab_ReadReg;
        plot = m_pPlot_ReadReg;
        break;
    case ActionWriteRegistered:
        name = tr("Write Registered");
        page = m_pTab_WriteReg;
        plot = m_pPlot_WriteReg;
        break;
    // Monitored items and subscriptions have their own methods, and any other key adds neither tab
    // nor curve.
    default:
        return;
    }
    m_pTabWidget->addTab(page, name);
    const QColor color = m_actionColors.value(key);
    if (m_pRadioButton_Cycles->isChecked())
    {
        // A plain curve through the averages, one point for each node count. It carries the legend
        // entry, and its colour is the one used for the strokes.
        auto* average = new QwtPlotCurve(name);
        QVector<QPointF> points;
        for (const QzenActionResult& record : list)
            addCycleRecord(name, key, plot, record, &points);
        average->setSamples(points);
        average->setPen(QPen(color, 0, Qt::SolidLine));
        average->attach(m_pPlot_Cumulative);
    }
    else
    {
        // Two curves from the same records: average time per call for the cumulative plot, number
        // of calls for the test's own. Each needs its own object, since an item belongs to one
        // plot only.
        auto* cumulative = new QzenPlotCurve(name, 1);
        auto* perTest = new QzenPlotCurve(name, 1);
        QVector<QPointF> cumulativePoints;
        QVector<QPointF> perTestPoints;
        for (const QzenActionResult& record : list)
            addDurationRecord(name, record, &cumulativePoints, &perTestPoints);
        cumulative->setSamples(cumulativePoints);
        perTest->setSamples(perTestPoints);
        styleDurationCurve(cumulative, color);
        styleDurationCurve(perTest, color);
        cumulative->attach(m_pPlot_Cumulative);
        perTest->attach(plot);
    }
    finishPlot(plot, page);
}

// The list alternates between a create record and a delete record. Node counts 100 and 250 give
// create 100, delete 100, create 250, delete 250, so even positions are creates and odd ones
// deletes.
void QzenPerformanceDocument::showMonitoredItemsResults(const QList<QzenActionResult>& list)
{
    if (m_pRadioButton_Cycles->isChecked())
    {
        const QString createName = tr("Create Monitored Items");
        const QString deleteName = tr("Delete Monitored Items");
        m_pTabWidget->addTab(m_pTab_CreateMonitored, createName);
        m_pTabWidget->addTab(m_pTab_DeleteMonitored, deleteName);
        auto* createAverage = new QwtPlotCurve(createName);
        auto* deleteAverage = new QwtPlotCurve(deleteName);
        QVector<QPointF> createPoints;
        QVector<QPointF> deletePoints;
        for (int i = 0; i < list.size(); ++i)
        {
            if (i % 2 == 0)
                addCycleRecord(createName, ColorCreateMonitored, m_pPlot_CreateMonitored, list.at(i), &createPoints);
            else
                addCycleRecord(deleteName, ColorDeleteMonitored, m_pPlot_DeleteMonitored, list.at(i), &deletePoints);
        }
        createAverage->setSamples(createPoints);
        createAverage->setPen(QPen(m_actionColors.value(ColorCreateMonitored), 0, Qt::SolidLine));
        createAverage->attach(m_pPlot_Cumulative);
        deleteAverage->setSamples(deletePoints);
        deleteAverage->setPen(QPen(m_actionColors.value(ColorDeleteMonitored), 0, Qt::SolidLine));
        deleteAverage->attach(m_pPlot_Cumulative);
    }
    else
    {
        // By duration the two services are shown as one result under a joint name, on the page and
        // in the colour of the create test. The delete page is not added.
        const QString name = tr("Create + Delete Monitored Items");
        m_pTabWidget->addTab(m_pTab_CreateMonitored, name);
        auto* cumulative = new QzenPlotCurve(name, 1);
        auto* perTest = new QzenPlotCurve(name, 1);
        QVector<QPointF> cumulativePoints;
        QVector<QPointF> perTestPoints;
        // Steps by two and so reads only the first record of each pair.
        for (int i = 0; i < list.size(); i += 2)
            addDurationRecord(name, list.at(i), &cumulativePoints, &perTestPoints);
        cumulative->setSamples(cumulativePoints);
        perTest->setSamples(perTestPoints);
        styleDurationCurve(cumulative, m_actionColors.value(ColorCreateMonitored));
        styleDurationCurve(perTest, m_actionColors.value(ColorCreateMonitored));
        cumulative->attach(m_pPlot_Cumulative);
        perTest->attach(m_pPlot_CreateMonitored);
    }
    finishPlot(m_pPlot_CreateMonitored, m_pTab_CreateMonitored);
    finishPlot(m_pPlot_DeleteMonitored, m_pTab_DeleteMonitored);
}

// Records come in pairs for each node count: the intervals between data changes, then the number
// of values each brought. This method does not ask for the mode and draws the same curves for
// cycles and duration.
void QzenPerformanceDocument::showSubscribeResults(const QList<QzenActionResult>& list)
{
    const QString name = tr("Subscribe");
    m_pTabWidget->addTab(m_pTab_Subscribe, name);
    auto* average = new QwtPlotCurve(name);
    QVector<QPointF> points;
    const QColor color = m_actionColors.value(ActionSubscribe);
    // The condition needs both halves of a pair, so a last record standing alone is left out.
    for (int i = 0; i + 1 < list.size(); i += 2)
    {
        const QzenActionResult& intervals = list.at(i);
        const QzenActionResult& notifications = list.at(i + 1);
        auto* curve = new QzenPlotCurveSubscribe(tr("%1 (%2 Nodes)").arg(name, QString::number(intervals.nodeCount)), 0);
        curve->setSamples(cycleSamples(intervals.values));
        curve->setPen(QPen(nextCurveColor(), 0, Qt::SolidLine));
        // The counts go to the curve along with the intervals, so that both are available for the
        // same cycle.
        curve->setNotificationCounts(notifications.values);
        curve->attach(m_pPlot_Subscribe);
        quint32 total = 0;
        for (double v : notifications.values)
            total += quint32(v);
        // The first interval is the revised publishing interval, not a measured one.
        const QzenSeriesStatistics s = qzenSeriesStatistics(intervals.values, 1);
        QzenPluginLog(source(), m_pNodeModel->serverId())
            .information(tr("%1 (NodeCount=%2, Cycles=%3, Total Values=%7): Avg=%4 Min=%5 Max=%6")
                             .arg(name, QString::number(notifications.nodeCount),
                                 QString::number(notifications.cycleCount), number(s.avg), number(s.min), number(s.max),
                                 QString::number(total)));
        // With only the revised interval in the list nothing was measured, so there is no average
        // to put on the cumulative plot. The curve and the log line above are still made.
        if (intervals.values.size() < 2)
            continue;
        points.append(QPointF(intervals.nodeCount, s.avg));
        auto* stroke = new QzenPlotCurve(name, 0);
        stroke->setValues(intervals.nodeCount, s.min, s.avg, s.max);
        stroke->setPen(QPen(color, 1.0, Qt::DotLine));
        stroke->setSymbol(new QwtSymbol(QwtSymbol::Cross, QBrush(), QPen(color), QSize(5, 5)));
        stroke->setItemAttribute(QwtPlotItem::Legend, false);
        stroke->attach(m_pPlot_Cumulative);
    }
    average->setSamples(points);
    average->setPen(QPen(color, 0, Qt::SolidLine));
    average->attach(m_pPlot_Cumulative);
    finishPlot(m_pPlot_Subscribe, m_pTab_Subscribe);
}

// ---- Events ----

bool QzenPerformanceDocument::eventFilter(QObject* watched, QEvent* event)
{
    // Serves two kinds of widget: the Delete key for the node list, and the wheel for the plot
    // axes. Returning false lets the widget handle the event as usual, true ends it here.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete)
    {
        if (!m_pTreeView_Nodes->isActiveWindow() || !m_pTreeView_Nodes->selectionModel()->hasSelection() || m_pJob)
            return false;
        removeSelectedRows();
        event->accept();
        return true;
    }
    if (event->type() == QEvent::Wheel)
    {
        // Wheel events also come from the node list, which is not in the map and so scrolls
        // normally.
        const auto it = m_axisWidgets.constFind(watched);
        if (it == m_axisWidgets.constEnd() || it.value().first == -1 || !it.value().second)
            return false;
        const int axis = it.value().first;
        QwtPlot* plot = it.value().second;
        // One notch of 120 scales by a tenth; a fast spin sent as one event zooms in to a tenth of
        // the range at most, never past zero (which would collapse or turn the axis over).
        const double f = std::max(0.1, static_cast<QWheelEvent*>(event)->angleDelta().y() / 1200.0 + 1.0);
        const QwtScaleDiv& div = plot->axisScaleDiv(axis);
        const double range = div.upperBound() - div.lowerBound();
        // The range is scaled around its centre. On an axis from 0 to 50 one notch forward gives f
        // = 1.1, so centre 25 and half 27.5 make -2.5 to 52.5; one notch back gives 0.9 and 2.5 to
        // 47.5.
        const double centre = div.lowerBound() + range / 2;
        const double half = range / 2 * f;
        // Sets a fixed scale, which also switches off auto scaling for this axis until the view is
        // reset or new results are shown.
        plot->setAxisScale(axis, centre - half, centre + half);
        plot->replot();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
