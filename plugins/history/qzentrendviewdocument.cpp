/*
 * Shows the history of the model's items as curves and tables and runs the reads behind them. A
 * run turns the items into one request per server, posts these to the worker, applies each result
 * on the GUI thread and ends with a local work item that resets the buttons and flags. m_runActive
 * admits one run at a time; m_cancel and m_removed are shared with the posted work and tell a
 * running read to stop. Curves, tables and full series are kept by item id, while the plot draws
 * reduced copies of the series, made anew when the axis or the data changes.
 */
#include "qzentrendviewdocument.h"
#include "constants.h"
#include "qzennonnumericmodel.h"
#include "qzentrendplot.h"
#include "qzentrenditemmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzentoolbox.h>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_magnifier.h>
#include <qwt_plot_panner.h>
#include <qwt_scale_div.h>
#include <qwt_scale_widget.h>
#include <qwt_symbol.h>

#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <vector>
#include <functional>

namespace {

QString fullText(const UaNodeId& nodeId)
{
    return QString::fromUtf8(nodeId.fullText().utf8Text());
}

} // namespace

QzenTrendViewDocument::QzenTrendViewDocument(QWidget* parent)
    : QWidget(parent), m_app(QzenApplicationInterface::processInterface()), m_log(tr("History Plugin")),
      m_cancel(std::make_shared<std::atomic_bool>(false)), m_removed(std::make_shared<RemovedServers>()),
      m_worker(m_app)
{
    // The model must exist before buildForm(), which sets it on the tree view, and the demo curves
    // come last because they attach to the plot made there.
    m_model = new QzenTrendItemModel(this);
    buildForm();
    connect(m_model, &QzenTrendItemModel::itemsAboutToBeRemoved, this, [this](const QList<int>& ids) {
        for (int id : ids)
            dropItemOutput(id);
    });
    createDemoCurves();
}

QzenTrendViewDocument::~QzenTrendViewDocument()
{
    // A running read stops at its next call and is waited for (bounded); what it hands back is
    // dropped with the worker.
    m_cancel->store(true);
    m_worker.close();
    // The override cursor belongs to the whole application. A run cut off here never reaches the
    // step that restores it, so the busy cursor would outlive the document.
    if (m_waitCursor)
        QApplication::restoreOverrideCursor();
}

// Builds the configuration page and the data page, then connects them. The connections to
// sltModified() come after the default values are set, so that building the form does not mark the
// project as modified.
void QzenTrendViewDocument::buildForm()
{
    setObjectName(QStringLiteral("HistoryWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(692, 872);
    auto* layout = new QVBoxLayout(this);
    auto* toolBox = new QzenToolBox(this);
    toolBox->setObjectName(QStringLiteral("qzentoolbox"));
    layout->addWidget(toolBox);

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page"));
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_items = new QTreeView;
    m_items->setObjectName(QStringLiteral("tvTrends"));
    m_items->setAcceptDrops(true);
    m_items->setDragDropMode(QAbstractItemView::DropOnly);
    m_items->setRootIsDecorated(false);
    m_items->setToolTip(tr("Drop nodes here from the Address Space window. Only nodes of type Variable that are History "
                           "Readable are accepted."));
    m_items->setModel(m_model);
    // String cells get the colour box as their editor. The factory owns the creator, but the
    // delegate does not own the factory, which is therefore a member and has to live as long as
    // the delegate is used.
    m_editorFactory.registerEditor(QVariant::String, new QStandardItemEditorCreator<QzenColorListEditor>());
    auto* delegate = new QStyledItemDelegate(m_items);
    delegate->setItemEditorFactory(&m_editorFactory);
    m_items->setItemDelegate(delegate);
    // Two filters, because key presses arrive at the view itself and mouse presses at its
    // viewport; eventFilter() tells them apart by the watched object.
    m_items->installEventFilter(this);
    m_items->viewport()->installEventFilter(this);
    m_items->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_items, &QTreeView::customContextMenuRequested, this, &QzenTrendViewDocument::sltTrendItemsContextMenu);
    pageLayout->addWidget(m_items, 1);

    auto* grid = new QGridLayout;
    m_single = new QRadioButton(tr("Single Update"));
    m_single->setObjectName(QStringLiteral("rbtnSingle"));
    m_single->setChecked(true);
    m_cyclic = new QRadioButton(tr("Cyclic Update"));
    m_cyclic->setObjectName(QStringLiteral("rbtnCyclic"));
    grid->addWidget(m_single, 0, 0, 1, 2);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 0, 2, 2, 1);
    grid->addWidget(m_cyclic, 0, 3, 1, 2);
    auto* singleColumn = new QVBoxLayout;
    auto* startLabel = new QLabel(tr("Start Time:"));
    startLabel->setObjectName(QStringLiteral("label"));
    // Today from 08:00 to 20:00, local time; shown in UTC when the application shows UTC times.
    m_start = new QDateTimeEdit(QDateTime(QDate::currentDate(), QTime(8, 0)));
    m_start->setObjectName(QStringLiteral("dateTimeStart"));
    auto* endLabel = new QLabel(tr("End Time:"));
    endLabel->setObjectName(QStringLiteral("label_2"));
    m_end = new QDateTimeEdit(QDateTime(QDate::currentDate(), QTime(20, 0)));
    m_end->setObjectName(QStringLiteral("dateTimeEnd"));
    const bool utc = m_app && m_app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps)).toBool();
    for (QDateTimeEdit* edit : {m_start, m_end})
    {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yy HH:mm:ss.zzz"));
        if (utc)
        {
            edit->setTimeSpec(Qt::UTC); // the same instant
            edit->setDisplayFormat(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
        }
    }
    m_readStartTime = new QPushButton(tr("Get Start Time"));
    m_readStartTime->setObjectName(QStringLiteral("btnReadStartTime"));
    m_readStartTime->setToolTip(tr("Retrieves the timestamp of the first value in history from the UA Server."));
    m_update = new QPushButton(tr("Update"));
    m_update->setObjectName(QStringLiteral("btnUpdate"));
    m_update->setToolTip(tr("Updates trendview with the currently configured time range."));
    auto* singleButtons = new QHBoxLayout;
    singleButtons->addStretch();
    singleButtons->addWidget(m_readStartTime);
    singleButtons->addWidget(m_update);
    for (QWidget* w : {static_cast<QWidget*>(startLabel), static_cast<QWidget*>(m_start), static_cast<QWidget*>(endLabel),
             static_cast<QWidget*>(m_end)})
        singleColumn->addWidget(w);
    singleColumn->addLayout(singleButtons);
    singleColumn->addStretch();
    auto* cyclicColumn = new QVBoxLayout;
    auto* spanLabel = new QLabel(tr("Timespan:"));
    spanLabel->setObjectName(QStringLiteral("label_5"));
    // Timespan and interval are held as times of day, so both stay below 24 hours. QTime(0,
    // 0).msecsTo() turns them into a length: 00:01:00 gives 60000 ms.
    m_timespan = new QTimeEdit(QTime(0, 1, 0));
    m_timespan->setObjectName(QStringLiteral("timeTimespan"));
    m_timespan->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_timespan->setToolTip(tr("The timespan beginning from now backwards\nto get the history values from."));
    auto* intervalLabel = new QLabel(tr("Update Interval:"));
    intervalLabel->setObjectName(QStringLiteral("label_6"));
    m_interval = new QTimeEdit(QTime(0, 0, 1));
    m_interval->setObjectName(QStringLiteral("timeUpdateInterval"));
    m_interval->setMinimumTime(QTime(0, 0, 1));
    m_interval->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_interval->setToolTip(tr("The history values will be refreshed in this interval."));
    m_cyclicButton = new QPushButton(tr("Start"));
    m_cyclicButton->setObjectName(QStringLiteral("btnCyclic"));
    m_cyclicButton->setCheckable(true);
    auto* cyclicButtons = new QHBoxLayout;
    cyclicButtons->addStretch();
    cyclicButtons->addWidget(m_cyclicButton);
    for (QWidget* w : {static_cast<QWidget*>(spanLabel), static_cast<QWidget*>(m_timespan),
             static_cast<QWidget*>(intervalLabel), static_cast<QWidget*>(m_interval)})
        cyclicColumn->addWidget(w);
    cyclicColumn->addLayout(cyclicButtons);
    cyclicColumn->addStretch();
    grid->addLayout(singleColumn, 1, 1);
    grid->addLayout(cyclicColumn, 1, 4);
    pageLayout->addLayout(grid);
    m_singleWidgets = {startLabel, m_start, endLabel, m_end, m_readStartTime, m_update};
    m_cyclicWidgets = {spanLabel, m_timespan, intervalLabel, m_interval, m_cyclicButton};
    // Matches the initial choice of Single Update. From then on each group of widgets follows the
    // toggled() signal of its own radio button.
    for (QWidget* w : m_cyclicWidgets)
        w->setEnabled(false);
    for (QWidget* w : m_singleWidgets)
        connect(m_single, &QRadioButton::toggled, w, &QWidget::setEnabled);
    for (QWidget* w : m_cyclicWidgets)
        connect(m_cyclic, &QRadioButton::toggled, w, &QWidget::setEnabled);
    // Back in single mode while a read runs: the buttons show the read until it ends.
    connect(m_single, &QRadioButton::toggled, this, [this](bool on) {
        // Slots run in the order they were connected. The loop above has just enabled the
        // single-mode widgets, so this slot has to be connected after it to disable Get Start Time
        // again.
        if (!on || !m_runActive)
            return;
        m_readStartTime->setEnabled(false);
        // The text test keeps "Cancel" itself from being stored as the text to go back to, which
        // would leave the button labelled so after the run.
        if (!m_startTimeRun && m_update->text() != tr("Cancel"))
        {
            m_updateText = m_update->text();
            m_update->setText(tr("Cancel"));
        }
    });

    auto* dataPage = new QWidget;
    dataPage->setObjectName(QStringLiteral("Seite"));
    auto* dataLayout = new QVBoxLayout(dataPage);
    dataLayout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget;
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("tab"));
    auto* tabLayout = new QVBoxLayout(tab);
    m_plot = new QwtPlot;
    m_plot->setObjectName(QStringLiteral("pPlot"));
    m_plot->setFrameShape(QFrame::NoFrame);
    m_plot->setLineWidth(0);
    m_plot->setAxisScaleDraw(QwtPlot::xBottom, new QzenTimeScaleDraw);
    m_plot->setAxisLabelRotation(QwtPlot::xBottom, -50.0);
    m_plot->setAxisLabelAlignment(QwtPlot::xBottom, Qt::AlignLeft | Qt::AlignBottom);
    m_plot->setAxisMaxMajor(QwtPlot::yLeft, 3);
    m_plot->setAxisMaxMinor(QwtPlot::yLeft, 5);
    m_plot->setCanvasBackground(Qt::white);
    (new QwtPlotMagnifier(m_plot->canvas()))->setWheelFactor(0.9);
    auto* gridItem = new QwtPlotGrid;
    gridItem->enableXMin(true);
    gridItem->enableYMin(true);
    gridItem->setMajorPen(QPen(QBrush(Qt::gray), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    gridItem->setMinorPen(QPen(QBrush(Qt::lightGray), 0.5, Qt::DotLine));
    gridItem->attach(m_plot);
    new QwtPlotPanner(m_plot->canvas());
    m_picker = new QzenPlotPicker(QwtPlot::xBottom, QwtPlot::yLeft, QwtPicker::CrossRubberBand, QwtPicker::AlwaysOn,
        m_plot->canvas());
    connect(m_picker, &QzenPlotPicker::markerChanged, this, &QzenTrendViewDocument::sigMarkerChanged);
    // Queued, because markerChanged() is emitted from inside trackerText(), while the picker is
    // working out its display. The replot then runs from the event loop and not within that call.
    connect(this, &QzenTrendViewDocument::sigMarkerChanged, m_plot, &QwtPlot::replot, Qt::QueuedConnection);
    m_plot->axisWidget(QwtPlot::xBottom)->installEventFilter(this);
    m_plot->axisWidget(QwtPlot::yLeft)->installEventFilter(this);
    // Zooming, panning or resizing changes the part of the time axis that is shown, and the curves
    // hold points reduced for the old part. The queued call refills them once the scale change is
    // complete.
    connect(m_plot->axisWidget(QwtPlot::xBottom), &QwtScaleWidget::scaleDivChanged, this,
        &QzenTrendViewDocument::reduceCurves, Qt::QueuedConnection);
    // The time axis would ask for room for all of its labels: the plot takes the width it gets.
    m_plot->setMinimumSize(240, 160);
    tabLayout->addWidget(m_plot, 1);
    auto* plotRow = new QHBoxLayout;
    m_catchValues = new QCheckBox(tr("Catch Values"));
    m_catchValues->setObjectName(QStringLiteral("checkBox_CatchValues"));
    m_catchValues->setChecked(true);
    m_resetView = new QPushButton(tr("Reset View"));
    m_resetView->setObjectName(QStringLiteral("btnResetView"));
    plotRow->addWidget(m_catchValues);
    plotRow->addStretch();
    plotRow->addWidget(m_resetView);
    tabLayout->addLayout(plotRow);
    m_tabs->addTab(tab, tr("Numeric Values"));
    dataLayout->addWidget(m_tabs);

    toolBox->addPage(page);
    toolBox->addPage(dataPage);
    toolBox->setItemTexts(tr("Configuration|History Data"));

    m_menu = new QMenu(this);
    m_removeAction = m_menu->addAction(tr("Remove Trend Item"), this, &QzenTrendViewDocument::sltRemoveTrendItem);
    m_menu->addAction(tr("Add custom node..."), this, &QzenTrendViewDocument::sltAddNode);

    // The lambda drops the checked argument of clicked(). Passed on, it would select the overload
    // with a bool and arrive there as rebuild = false.
    connect(m_update, &QPushButton::clicked, this, [this] { sltUpdateTrendData(); });
    connect(m_readStartTime, &QPushButton::clicked, this, &QzenTrendViewDocument::sltReadStartTime);
    connect(m_cyclicButton, &QPushButton::toggled, this, &QzenTrendViewDocument::sltSwitchUpdateCyclic);
    connect(m_catchValues, &QCheckBox::toggled, this, &QzenTrendViewDocument::sltSetCatchValues);
    connect(m_resetView, &QPushButton::clicked, this, &QzenTrendViewDocument::sltResetView);
    connect(m_cyclic, &QRadioButton::toggled, this, &QzenTrendViewDocument::sltCyclicTestToggled);
    connect(m_single, &QRadioButton::toggled, this, &QzenTrendViewDocument::sltModified);
    connect(m_cyclic, &QRadioButton::toggled, this, &QzenTrendViewDocument::sltModified);
    connect(m_start, &QDateTimeEdit::dateTimeChanged, this, &QzenTrendViewDocument::sltModified);
    connect(m_end, &QDateTimeEdit::dateTimeChanged, this, &QzenTrendViewDocument::sltModified);
    connect(m_timespan, &QTimeEdit::timeChanged, this, &QzenTrendViewDocument::sltModified);
    connect(m_interval, &QTimeEdit::timeChanged, this, &QzenTrendViewDocument::sltModified);
    connect(m_cyclicButton, &QPushButton::toggled, this, &QzenTrendViewDocument::sltModified);
    // Not single-shot: the timer keeps firing while a read runs, and sltUpdateCyclic() passes over
    // such ticks.
    connect(&m_cyclicTimer, &QTimer::timeout, this, &QzenTrendViewDocument::sltUpdateCyclic);
}

// Fills the empty plot until the first update. The 200 points of each curve lie 1 ms apart from
// now on; 0.0628 * 199 is about 12.5, so the first two curves show nearly two full cosine periods.
void QzenTrendViewDocument::createDemoCurves()
{
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    const char* names[] = {"Value1", "Value2", "Value3"};
    const Qt::GlobalColor colors[] = {Qt::red, Qt::green, Qt::blue};
    for (int c = 0; c < 3; c++)
    {
        QVector<double> x(200), y(200);
        for (int i = 0; i < 200; i++)
        {
            const double a = 0.0628 * i;
            x[i] = now + i;
            y[i] = c == 0 ? std::cos(a) : c == 1 ? 2 * std::cos(a) : std::sin(10 * a + 5 * std::cos(a));
        }
        m_demo[c] = new QwtPlotCurve(QLatin1String(names[c]));
        m_demo[c]->setPen(QPen(QColor(colors[c]), 0, Qt::SolidLine));
        m_demo[c]->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(colors[c]), QPen(colors[c]), QSize(5, 5)));
        m_demo[c]->setSamples(x, y);
        m_demo[c]->attach(m_plot);
    }
    m_plot->replot();
}

// Called at the start of every update. The pointers are set to null, so that from the second call
// on the deletes do nothing.
void QzenTrendViewDocument::deleteDemoCurves()
{
    for (QwtPlotCurve*& curve : m_demo)
    {
        delete curve; // detaches itself
        curve = nullptr;
    }
}

// Groups the readable items by server. Keys and node ids are appended in step, so that equal
// positions belong to the same item, and the key lets a result find its item again after rows have
// moved. The map makes the list ascend by server id. An empty list means that there is nothing to
// read, and callers must not start a run with it.
QList<QzenHistoryReadRequest> QzenTrendViewDocument::requests(const UaDateTime& start, const UaDateTime& end,
    bool firstPageOnly) const
{
    QMap<int, QzenHistoryReadRequest> byServer;
    for (int row = 0; row < m_model->rowCount(); row++)
    {
        const QzenTrendItem* item = m_model->item(row);
        // An item with another status is left out. If this holds for all items of a server, no
        // request is created for it, since operator[] below is not reached.
        if (item->status != 2)
            continue;
        QzenHistoryReadRequest& request = byServer[item->serverId];
        request.serverId = unsigned(item->serverId);
        request.keys.append(item->id);
        request.nodeIds.append(item->nodeId);
    }
    QList<QzenHistoryReadRequest> list;
    for (QzenHistoryReadRequest request : byServer)
    {
        auto setting = [this](const char* key) { return m_app->setting(QLatin1String(key)); };
        request.start = start;
        request.end = end;
        request.callTimeout = qzenCallTimeout(m_app);
        request.firstPageOnly = firstPageOnly;
        // For the start time one value per node is enough. Bounds are switched off so that this
        // single value is a stored one; the settings for full reads are not looked up and keep the
        // defaults of the request.
        if (firstPageOnly)
        {
            request.numValuesPerNode = 1;
            request.returnBounds = false;
        }
        else
        {
            request.serverTimestamps = setting(QzenHistoryKey::RequestServerTimestamp).toBool();
            request.readModified = setting(QzenHistoryKey::ReadModified).toBool();
            request.returnBounds = setting(QzenHistoryKey::ReturnBounds).toBool();
            request.numValuesPerNode = setting(QzenHistoryKey::NumValuesPerNode).toUInt();
            request.maxNextCalls = setting(QzenHistoryKey::MaxHistoryNextCalls).toInt();
        }
        list.append(request);
    }
    return list;
}

// The short overloads pass null times, which stand for the times in the edit fields. rebuild =
// true makes new curves and tables and returns the axes to auto scale; false fills the existing
// ones and leaves the zoom alone.
void QzenTrendViewDocument::sltUpdateTrendData()
{
    sltUpdateTrendData(true, QDateTime(), QDateTime());
}

void QzenTrendViewDocument::sltUpdateTrendData(bool rebuild)
{
    sltUpdateTrendData(rebuild, QDateTime(), QDateTime());
}

void QzenTrendViewDocument::sltUpdateTrendData(bool rebuild, QDateTime start)
{
    sltUpdateTrendData(rebuild, start, QDateTime());
}

// Starts a run, or asks the running one to stop. The demo curves go first, whether or not a read
// follows. The method returns as soon as the work is posted; results come in later through
// applyServerResult() and finishRun().
void QzenTrendViewDocument::sltUpdateTrendData(bool rebuild, QDateTime start, QDateTime end)
{
    deleteDemoCurves();
    if (m_model->rowCount() == 0 || !m_app)
        return;
    if (m_runActive)
    {
        // The "Cancel" click of a running read; a cyclic tick meanwhile is skipped, and so is a
        // click while the start time is read (that read has no pages to cancel).
        if (m_single->isChecked() && !m_startTimeRun)
            m_cancel->store(true);
        return;
    }
    // Cyclic reads pass both times, so they run without the busy cursor, which would otherwise
    // flicker at each interval.
    const bool fromButton = start.isNull() && end.isNull();
    UaDateTime from, to;
    m_app->toUaDateTime(start.isNull() ? m_start->dateTime() : start, from);
    m_app->toUaDateTime(end.isNull() ? m_end->dateTime() : end, to);
    const QList<QzenHistoryReadRequest> list = requests(from, to, false);
    if (list.isEmpty())
        return;
    // From here on finishRun() has to be reached, as it clears this flag for an update run. That
    // is why the early returns stand above this line and the closing work item is posted below
    // without a condition.
    m_runActive = true;
    if (m_single->isChecked())
    {
        m_readStartTime->setEnabled(false);
        // finishRun() puts this text back. It is stored before the change, because the button's
        // own text is the only source for it.
        m_updateText = m_update->text();
        m_update->setText(tr("Cancel"));
    }
    if (fromButton)
    {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // Records that one override cursor is due to be restored. The cursors form a stack, so
        // each set needs exactly one restore, be it in finishRun() or in the destructor.
        m_waitCursor = true;
    }
    // One work per server, in order; each shows its server's result as it arrives. The messages are
    // logged on the worker: a result whose server went meanwhile is not shown.
    for (const QzenHistoryReadRequest& request : list)
    {
        // The work holds its own shared pointers to the stop flags and its own copy of the log
        // source. It can thus go on reading them on the worker thread without touching members of
        // the document.
        m_worker.post(this, request.serverId,
            // this only goes on to the apply, which runs on the GUI thread while this lives.
            [this, rebuild, request, cancel = m_cancel, removed = m_removed, source = m_log.source()](
                UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
                // The result is held by a shared pointer, so handing the apply function from the
                // worker to the GUI thread does not copy the values read.
                auto result = std::make_shared<QzenHistoryReadResult>(qzenReadServerHistory(&session, request,
                    [&] { return cancel->load() || removed->contains(request.serverId); }));
                for (const QzenHistoryMessage& message : result->messages)
                    logMessage(message.level, message.text, source, int(request.serverId));
                return [this, rebuild, result] { applyServerResult(rebuild, result); };
            });
    }
    // Has no work of its own on the worker. Posted last, it brings its apply function behind those
    // of the servers, so finishRun() sees the complete run, even when every read has failed.
    m_worker.postLocal(this, [this, rebuild, fromButton]() -> QzenWorker::Apply {
        return [this, rebuild, fromButton] { finishRun(rebuild, fromButton); };
    });
}

// Puts one server's values into curves and tables. With rebuild, or for an item that has no output
// yet, both are made anew; otherwise they are reused, which keeps the tabs and the zoom steady
// during cyclic updates.
void QzenTrendViewDocument::applyServerResult(bool rebuild, const std::shared_ptr<QzenHistoryReadResult>& result)
{
    const int serverId = int(result->serverId);
    if (!result->sessionFound || !result->good)
        return; // this server's curves stay as they were
    const bool serverTimestamps = m_app->setting(QLatin1String(QzenHistoryKey::RequestServerTimestamp)).toBool();
    for (QzenHistoryNodeData& node : result->nodes)
    {
        QzenTrendItem* item = m_model->itemById(node.key);
        if (!item)
            continue; // removed while the read ran
        // The model index needs a row, while the result carries an id. Rows may have shifted since
        // the request was made, so the row is looked up now.
        const int row = [&] {
            for (int r = 0; r < m_model->rowCount(); r++)
                if (m_model->item(r) == item)
                    return r;
            return -1;
        }();
        const QModelIndex index = m_model->index(row, 0);
        const QColor color(item->color);
        // count() is asked first because operator[] alone would insert a null entry, and the tab
        // position below counts the entries of m_tables.
        QwtPlotCurve* curve = m_curves.count(item->id) ? m_curves[item->id] : nullptr;
        QTreeView* table = m_tables.count(item->id) ? m_tables[item->id] : nullptr;
        if (rebuild || !curve || !table)
        {
            // Clears what is left of a half or older output, including its series, so that the new
            // curve does not start with samples of an earlier run.
            dropItemOutput(item->id);
            curve = new QwtPlotCurve(QString());
            curve->attach(m_plot);
            table = new QTreeView;
            table->setRootIsDecorated(false);
            table->setAlternatingRowColors(true);
            table->setExpandsOnDoubleClick(false);
            table->setModel(new QzenNonNumericModel(table));
            QPixmap swatch(32, 32);
            swatch.fill(color);
            // Servers answer one after the other: the tab goes behind those of the rows above it.
            int position = 1;
            // Tab 0 holds the plot, so counting starts at 1. For row 2, with a table for row 0 and
            // none yet for row 1, the position is 1 + 1 + 0 = 2; when row 1 gets its table later,
            // it is inserted at 2 and moves this one to 3.
            for (int r = 0; r < row; r++)
                position += m_tables.count(m_model->item(r)->id) ? 1 : 0;
            m_tabs->insertTab(position, table, QIcon(swatch), fullText(item->nodeId));
            m_curves[item->id] = curve;
            m_tables[item->id] = table;
            // Gives the model the new pointers in place of those that dropItemOutput() has just
            // deleted.
            m_model->setData(index, QVariant::fromValue(curve), Qt::UserRole);
            m_model->setData(index, QVariant::fromValue(table), Qt::UserRole + 1);
        }
        const QString nodeText = fullText(item->nodeId);
        // The item is passed over with its output in place: after a rebuild the curve is empty, in
        // a cyclic update it keeps the samples of the run before.
        if (qzenHistoryHasNoValues(node))
        {
            m_log.forServer(serverId).error(tr("No history values received for node '%1'").arg(nodeText));
            continue;
        }
        m_log.forServer(serverId).information(qzenHistoryValueCountText(nodeText, node.total));
        if (node.kind == QzenHistoryNodeData::Numeric)
        {
            curve->setTitle(nodeText);
            if (item->stepped)
            {
                curve->setStyle(QwtPlotCurve::Steps);
                curve->setCurveAttribute(QwtPlotCurve::Inverted, true);
            }
            curve->setPen(QPen(color, 0, Qt::SolidLine));
            curve->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(color), QPen(color), QSize(5, 5)));
            // Set or cleared on each result, because a reused curve may have held another type
            // before. The picker then writes a Float with the digits of a Float and not with those
            // of the double it is stored in.
            m_picker->setFloatCurve(curve, node.builtInType == OpcUaType_Float);
            Series& series = m_series[item->id];
            // The vectors are moved, not copied. This result is applied once, and the code below
            // uses nothing more of node.x and node.y.
            series.x = std::move(node.x);
            series.y = std::move(node.y);
            // A range read backwards (end before start) comes newest first.
            qzenSortByTime(series.x, series.y);
        }
        else if (node.kind == QzenHistoryNodeData::Unplottable)
        {
            m_log.forServer(serverId).error(
                tr("The type of the history values of node '%1' can not be displayed").arg(nodeText));
        }
        else
        {
            // Values that are no curve go to the item's own table. Its second column is shown only
            // when server timestamps were requested by the setting.
            static_cast<QzenNonNumericModel*>(table->model())->setValues(node.pagesKept);
            table->resizeColumnToContents(0);
            table->resizeColumnToContents(1);
            table->setColumnHidden(1, !serverTimestamps);
        }
    }
    reduceCurves();
    m_plot->replot();
}

// Ends an update run after the last server's result. The order matters: buttons, cancel flag and
// m_runActive are reset before updateFinished() is emitted, so that a receiver, or the pending
// start below, can begin a new run at once.
void QzenTrendViewDocument::finishRun(bool rebuild, bool waitCursor)
{
    if (rebuild)
    {
        // Auto scale comes back only with a rebuild; a cyclic update would otherwise undo the
        // user's zoom at every interval. The curves are reduced again because their range depends
        // on the scale mode.
        m_plot->setAxisAutoScale(QwtPlot::xBottom);
        m_plot->setAxisAutoScale(QwtPlot::yLeft);
        reduceCurves();
    }
    m_plot->replot();
    if (waitCursor && m_waitCursor)
    {
        QApplication::restoreOverrideCursor();
        m_waitCursor = false;
    }
    // The mode may have changed during the run. If the button still says "Cancel" after a switch
    // to cyclic mode, its text is put back all the same, while Get Start Time stays disabled.
    if (m_single->isChecked() || m_update->text() == tr("Cancel"))
    {
        m_readStartTime->setEnabled(m_single->isChecked());
        if (!m_updateText.isEmpty())
            m_update->setText(m_updateText);
    }
    m_cancel->store(false);
    m_runActive = false;
    emit updateFinished();
    // The cyclic update was started while this run was still going on. The button is tested again,
    // as it may have been released since, and the time range is taken from now, not from the
    // moment of the click.
    if (m_cyclicStartPending)
    {
        m_cyclicStartPending = false;
        if (m_cyclicButton->isChecked())
        {
            const qint64 span = QTime(0, 0).msecsTo(m_timespan->time());
            const QDateTime now = QDateTime::currentDateTime();
            sltUpdateTrendData(true, now.addMSecs(-span), now);
        }
    }
}

// Gives each curve the points needed for the visible width, taken from its full series, which
// stays untouched. Needed after any change of data, scale or width; the caller does the replot.
void QzenTrendViewDocument::reduceCurves()
{
    const bool autoScale = m_plot->axisAutoScale(QwtPlot::xBottom);
    const QwtInterval shown = m_plot->axisInterval(QwtPlot::xBottom);
    // The lower limit of 200 columns keeps a usable curve while the canvas is very narrow, for
    // example before its first layout.
    const int columns = std::max(200, m_plot->canvas()->width());
    std::vector<double> ox, oy;
    for (auto& entry : m_series)
    {
        auto curve = m_curves.find(entry.first);
        if (curve == m_curves.end())
            continue;
        const Series& series = entry.second;
        double x0 = shown.minValue(), x1 = shown.maxValue();
        // Under auto scale the axis interval still stems from the points plotted before, so the
        // range is taken from the series itself. front() and back() are its ends only because the
        // samples were sorted by time when they were stored.
        if (autoScale && !series.x.empty())
        {
            x0 = series.x.front();
            x1 = series.x.back();
        }
        qzenDownsample(series.x, series.y, x0, x1, columns, ox, oy);
        // setSamples() copies the points, which lets the next curve reuse the same two buffers.
        curve->second->setSamples(ox.data(), oy.data(), int(ox.size()));
    }
}

// Removes curve, table and series of one item. An id without output is accepted and changes
// nothing, so the call also fits items that were never read.
void QzenTrendViewDocument::dropItemOutput(int itemId)
{
    auto curve = m_curves.find(itemId);
    if (curve != m_curves.end())
    {
        // Must come before the delete: the picker remembers the curve by its address, and a later
        // curve could be given the same one.
        m_picker->setFloatCurve(curve->second, false);
        delete curve->second;
        m_curves.erase(curve);
    }
    auto table = m_tables.find(itemId);
    if (table != m_tables.end())
    {
        // removeTab() takes the page out of the tab widget but does not delete it, hence the
        // delete that follows.
        m_tabs->removeTab(m_tabs->indexOf(table->second));
        delete table->second;
        m_tables.erase(table);
    }
    m_series.erase(itemId);
}

// Counts the full series as read, not the reduced points on the plot; 0 for an item without
// numeric values.
size_t QzenTrendViewDocument::sampleCount(int itemId) const
{
    auto series = m_series.find(itemId);
    return series == m_series.end() ? 0 : series->second.x.size();
}

// Sums the reduced points of the attached curves, so the figure changes with zoom and width. The
// demo curves count as well until the first update.
size_t QzenTrendViewDocument::plottedPoints() const
{
    size_t total = 0;
    for (QwtPlotItem* item : m_plot->itemList(QwtPlotItem::Rtti_PlotCurve))
        total += static_cast<QwtPlotCurve*>(item)->dataSize();
    return total;
}

int QzenTrendViewDocument::curveCount() const
{
    return m_plot->itemList(QwtPlotItem::Rtti_PlotCurve).size();
}

// Looks for the oldest value of all readable items. It uses the same flags as an update run, so
// the two exclude each other, but m_startTimeRun marks it so that a click on Update does not
// cancel it.
void QzenTrendViewDocument::sltReadStartTime()
{
    if (m_runActive || !m_app)
        return;
    // A start in the year 2000, an open end and one value per node ask each server for its first
    // value from then on. Older values are not found.
    const QList<QzenHistoryReadRequest> list =
        requests(UaDateTime::parseIsoText(UaString("2000-01-01T00:00:00Z")), UaDateTime(), true);
    if (list.isEmpty())
        return;
    m_runActive = true;
    m_startTimeRun = true;
    m_readStartTime->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    m_waitCursor = true;
    // Each server's work adds its result; the last item, after all of them, shows what they found.
    auto results = std::make_shared<QList<QzenHistoryReadResult>>();
    for (const QzenHistoryReadRequest& request : list)
    {
        m_worker.post(this, request.serverId,
            [request, results, cancel = m_cancel, removed = m_removed](
                UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
                // The list has no lock: it is filled by the works one after the other and read in
                // the apply function of the item posted after them. The stop check is needed here
                // too, as closing the document or removing a server must not wait for the whole
                // read.
                results->append(qzenReadServerHistory(&session, request,
                    [&] { return cancel->load() || removed->contains(request.serverId); }));
                return {};
            });
    }
    m_worker.postLocal(this, [this, results]() -> QzenWorker::Apply {
        return [this, results] { applyStartTimes(results); };
    });
}

// Takes the earliest source time over all servers and nodes and ends the run. Servers without a
// session or with a failed call are passed over, so one of them does not spoil the result of the
// others.
void QzenTrendViewDocument::applyStartTimes(const std::shared_ptr<QList<QzenHistoryReadResult>>& results)
{
    UaDateTime found;
    for (const QzenHistoryReadResult& result : *results)
    {
        const int serverId = int(result.serverId);
        if (!result.sessionFound)
            continue;
        // The failed call and the Bad results of single nodes.
        for (const QzenHistoryMessage& message : result.messages)
            if (message.level >= QzenLogError)
                logMessage(message.level, message.text, m_log.source(), serverId);
        if (!result.good)
            continue;
        for (size_t j = 0; j < result.nodes.size(); j++)
        {
            const QzenHistoryNodeData& node = result.nodes[j];
            if (!node.received)
                continue;
            if (node.total == 0)
                m_log.forServer(serverId).error(tr("HistoryReadDataResults[%1] contains no values").arg(j));
            else if (!node.firstSourceTime.isNull()) // a first value without a source timestamp tells no time
            {
                m_log.forServer(serverId).debug(
                    tr("SourceTimestamp: %1").arg(m_app->toQDateTime(node.firstSourceTime).toString(Qt::TextDate)));
                // The null test lets the first time in; after that an earlier one replaces it.
                // With 2021, 2019 and 2020 arriving in this order, 2019 remains.
                if (found.isNull() || node.firstSourceTime < found)
                    found = node.firstSourceTime;
            }
        }
    }
    if (found.isNull())
        m_log.error(tr("No start time was found"));
    else
    {
        // A changed start time also reaches sltModified() through dateTimeChanged(), so a
        // successful search marks the project as modified.
        m_start->setDateTime(m_app->toQDateTime(found));
        m_log.information(tr("Found start time: %1").arg(m_app->toQDateTime(found).toString(Qt::TextDate)));
    }
    if (m_waitCursor)
        QApplication::restoreOverrideCursor();
    m_waitCursor = false;
    // The mode may have been switched to cyclic during the read; the button then stays disabled
    // with the rest of its group.
    m_readStartTime->setEnabled(m_single->isChecked());
    // A cancel asked meanwhile was for this read: the next run starts uncancelled.
    m_cancel->store(false);
    m_startTimeRun = false;
    m_runActive = false;
    emit updateFinished();
}

// Follows the Start/Stop button. Starting reads at once with a rebuild and lets the timer refresh
// from then on; stopping also cancels a read that is still running.
void QzenTrendViewDocument::sltSwitchUpdateCyclic(bool on)
{
    if (on)
    {
        m_cyclicButton->setText(tr("Stop"));
        // An interval of 00:00:05 gives 5000 ms. The lower limit of 1000 ms holds even if the
        // field should yield less.
        m_cyclicTimer.setInterval(std::max(1000, QTime(0, 0).msecsTo(m_interval->time())));
        // The read of a stopped update still runs: this start reads once it has ended.
        m_cyclicStartPending = m_runActive;
        if (!m_runActive)
        {
            const qint64 span = QTime(0, 0).msecsTo(m_timespan->time());
            const QDateTime now = QDateTime::currentDateTime();
            sltUpdateTrendData(true, now.addMSecs(-span), now);
        }
        m_cyclicTimer.start();
        return;
    }
    m_cyclicStartPending = false;
    // Sets the flag only while a run is active, since the end of that run clears it. Set without
    // one, it would stay and cancel the next run before it had read anything.
    m_cancel->store(m_runActive);
    m_cyclicTimer.stop();
    m_cyclicButton->setText(tr("Start"));
}

void QzenTrendViewDocument::sltUpdateCyclic()
{
    if (m_runActive)
        return; // the previous read still runs: this tick is skipped
    // The window moves along with the clock: with a timespan of 00:01:00, a tick at 12:00:30 reads
    // from 11:59:30 to 12:00:30.
    const qint64 span = QTime(0, 0).msecsTo(m_timespan->time());
    const QDateTime now = QDateTime::currentDateTime();
    sltUpdateTrendData(false, now.addMSecs(-span), now);
}

void QzenTrendViewDocument::sltSetCatchValues(bool on)
{
    m_picker->setCatchValues(on);
}

void QzenTrendViewDocument::sltTrendItemsContextMenu(const QPoint& position)
{
    // Both actions in one menu: removal only over a row.
    m_removeAction->setEnabled(m_items->indexAt(position).isValid());
    m_menu->popup(m_items->viewport()->mapToGlobal(position));
}

void QzenTrendViewDocument::sltRemoveTrendItem()
{
    const QModelIndex current = m_items->currentIndex();
    // Clearing the selection leaves the current index where it was. Without the second test, the
    // Delete key would remove a row that is no longer marked.
    if (!current.isValid() || !m_items->selectionModel()->isSelected(current))
        return;
    m_model->removeRows(current.row(), 1); // its curve and table go with it
    m_plot->replot();
    if (m_app)
        m_app->setProjectModified();
}

void QzenTrendViewDocument::sltResetView()
{
    m_plot->setAxisAutoScale(QwtPlot::xBottom);
    m_plot->setAxisAutoScale(QwtPlot::yLeft);
    // Has to come before the replot: while zoomed in, the curves hold points for the visible part
    // alone, and auto scale would fit the axes to those instead of the whole series.
    reduceCurves();
    m_plot->replot();
}

void QzenTrendViewDocument::sltModified()
{
    if (m_app)
        m_app->setProjectModified();
}

void QzenTrendViewDocument::sltCyclicTestToggled(bool on)
{
    // Releasing the button leads to sltSwitchUpdateCyclic(false), which stops the timer and
    // cancels the running read. Leaving cyclic mode thus needs no stop code of its own.
    if (!on && m_cyclicButton->isChecked())
        m_cyclicButton->setChecked(false);
}

void QzenTrendViewDocument::sltAddNode()
{
    if (!m_app)
        return;
    if (m_app->projectServerIds().isEmpty())
    {
        m_log.warning(tr("No server configured, cannot add custom node"));
        return;
    }
    // The first server is the preset of the dialog, which receives the address of the id and can
    // replace it. The row does not appear here but after the model's checks of the node.
    unsigned int serverId = m_app->projectServerIds().first();
    UaNodeId nodeId;
    if (m_app->askCustomNodeId(tr("Add custom node..."), &serverId, &nodeId))
        m_model->addNode(int(serverId), nodeId);
}

bool QzenTrendViewDocument::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel zooms over an axis; over the item list it scrolls the list as usual.
    if (event->type() == QEvent::Wheel && (watched == m_plot->axisWidget(QwtPlot::xBottom)
                                              || watched == m_plot->axisWidget(QwtPlot::yLeft)))
    {
        const int axis = watched == m_plot->axisWidget(QwtPlot::xBottom) ? QwtPlot::xBottom : QwtPlot::yLeft;
        const QwtInterval interval = m_plot->axisInterval(axis);
        const double range = interval.maxValue() - interval.minValue();
        // Each notch widens or narrows by 10 %; several notches in one event compound, so the
        // range never reaches zero or turns over.
        const double notches = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120.0;
        // One notch up on an axis from 0 to 100 gives f = 1.1 and the range -5 to 105; one notch
        // down gives 5 to 95. Two notches down in one event give 0.9 * 0.9 = 0.81 and so 9.5 to
        // 90.5. Fine wheels send parts of a notch, which work as fractional powers.
        const double f = std::pow(notches < 0 ? 0.9 : 1.1, std::abs(notches));
        const double centre = interval.minValue() + range / 2;
        const double half = range / 2 * f;
        // A fixed scale ends auto scale for this axis, so reduceCurves() then goes by the interval
        // shown. Centring on the middle keeps the zoom independent of the mouse position.
        m_plot->setAxisScale(axis, centre - half, centre + half);
        m_plot->replot();
        return true;
    }
    if (watched == m_items && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete)
    {
        sltRemoveTrendItem();
        return true;
    }
    // The press is not consumed. The view handles it next and selects the row under the mouse, so
    // a press beside the rows leaves nothing selected.
    if (watched == m_items->viewport() && event->type() == QEvent::MouseButtonPress)
        m_items->clearSelection();
    return QWidget::eventFilter(watched, event);
}

void QzenTrendViewDocument::sessionStatusChanged(unsigned int serverId, QzenConnectionStatus status,
    const NamespaceMap& namespaces)
{
    // The model decides what happens to its items; those it gives up come back through
    // itemsAboutToBeRemoved, which removes their curves and tables.
    m_model->sessionStatusChanged(int(serverId), int(status), namespaces);
}

void QzenTrendViewDocument::serverRemoved(unsigned int serverId)
{
    // Before anything else: the server's read stops and is waited for; its waiting work goes.
    {
        // The braces release the mutex before drain() waits for the running read, whose stop check
        // consults the same set.
        QMutexLocker lock(&m_removed->mutex);
        m_removed->ids.insert(serverId);
    }
    m_worker.drain(serverId);
    // Comes after drain(), so no read for this server is running any more when its items and their
    // output go.
    m_model->serverRemoved(int(serverId));
    m_plot->replot();
}

// Items are stored by server id and then by row: row 2, on server 1, has its name under
// Items/1/2/DisplayName. The row number is the one over all servers, which lets the common order
// be rebuilt from the separate groups.
void QzenTrendViewDocument::saveDocument(QSettings* settings)
{
    settings->beginGroup(QStringLiteral("Items"));
    for (int row = 0; row < m_model->rowCount(); row++)
    {
        const QzenTrendItem* item = m_model->item(row);
        settings->beginGroup(QString::number(item->serverId));
        settings->beginGroup(QString::number(row));
        settings->setValue(QStringLiteral("DisplayName"), item->displayName);
        settings->setValue(QStringLiteral("NodeId"), QString::fromUtf8(item->nodeId.xmlText().utf8Text()));
        settings->setValue(QStringLiteral("Color"), item->color);
        settings->setValue(QStringLiteral("Stepped"), item->stepped);
        settings->endGroup();
        settings->endGroup();
    }
    settings->endGroup();
    settings->setValue(QStringLiteral("SingleUpdate"), m_single->isChecked());
    settings->setValue(QStringLiteral("StartTime"), m_start->dateTime());
    settings->setValue(QStringLiteral("EndTime"), m_end->dateTime());
    settings->setValue(QStringLiteral("CyclicUpdate"), m_cyclic->isChecked());
    settings->setValue(QStringLiteral("Timespan"), m_timespan->time());
    settings->setValue(QStringLiteral("UpdateInterval"), m_interval->time());
    settings->setValue(QStringLiteral("CyclicUpdateRunning"), m_cyclicButton->isChecked());
}

// A key that is missing leaves the default of the form in place. The order of the steps matters at
// the end: mode, times and items have to be there before the cyclic update is started.
void QzenTrendViewDocument::restoreDocument(QSettings* settings, const QMap<int, int>& serverMap)
{
    auto has = [settings](const char* key) { return settings->contains(QLatin1String(key)); };
    if (has("SingleUpdate"))
        (settings->value(QStringLiteral("SingleUpdate")).toBool() ? m_single : m_cyclic)->setChecked(true);
    // Converts to the time spec of the edit field and keeps the instant: 10:00 saved as local time
    // at UTC+2 appears as 08:00 in a field that shows UTC.
    if (has("StartTime"))
        m_start->setDateTime(settings->value(QStringLiteral("StartTime")).toDateTime().toTimeSpec(m_start->timeSpec()));
    if (has("EndTime"))
        m_end->setDateTime(settings->value(QStringLiteral("EndTime")).toDateTime().toTimeSpec(m_end->timeSpec()));
    // Read after SingleUpdate, so this key decides if the two should disagree.
    if (has("CyclicUpdate"))
        (settings->value(QStringLiteral("CyclicUpdate")).toBool() ? m_cyclic : m_single)->setChecked(true);
    if (has("Timespan"))
        m_timespan->setTime(settings->value(QStringLiteral("Timespan")).toTime());
    if (has("UpdateInterval"))
        m_interval->setTime(settings->value(QStringLiteral("UpdateInterval")).toTime());
    m_model->restoreItems(settings, serverMap);
    // Checking the button starts the first read immediately, which returns without reading when
    // the model has no rows. The items are therefore restored before this.
    if (has("CyclicUpdateRunning"))
        m_cyclicButton->setChecked(settings->value(QStringLiteral("CyclicUpdateRunning")).toBool());
}
