// The "Performance View" document: a list of nodes of one server, the configuration of a test run,
// the run on the document's own job pool, and its results as plots and log lines.
#pragma once

#include "qzenperformancetypes.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>

#include <QColor>
#include <QMap>
#include <QPair>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QTreeView;
class QVBoxLayout;
class QwtPlot;
class QzenApplicationInterface;
class QzenJobPool;
class QzenNodeModel;
class QzenPerformanceJob;
class QzenToolBox;

// Average, minimum and maximum of a series of times.
struct QzenSeriesStatistics {
    double avg = 0;
    double min = 0;
    double max = 0;
};
// Statistics over values[first..]; all 0 when that part is empty.
QzenSeriesStatistics qzenSeriesStatistics(const QVector<double>& values, int first = 0);
// The rows of a selection grouped into runs of consecutive rows: first row -> last row.
QMap<int, int> qzenRowRuns(const QList<int>& rowsInSelectionOrder);

class QzenPerformanceDocument : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)

public:
    QzenPerformanceDocument(QzenApplicationInterface* application, QWidget* parent = nullptr);
    ~QzenPerformanceDocument() override;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;

    int serverId() const;
    void sessionStatusChanged(QzenConnectionStatus status, const NamespaceMap& map);
    // Returns when a running test has ended (at most twice the call time-out); then empties the
    // node list. A call while it waits (from a call it answers) returns at once: false.
    bool serverRemoved();
    // A bounded wait of serverRemoved() or the destructor is under way.
    bool isWaiting() const { return m_waiting; }
    void setControlsEnabled(bool idle);
    bool isRunning() const { return m_pJob != nullptr; }
    QzenPerformanceJob* job() const { return m_pJob; }
    QzenNodeModel* nodeModel() const { return m_pNodeModel; }

public slots:
    void sltCheckStartConditions();
    void sltStart();
    void sltStop();
    void sltNodeCountChanged(int count);
    void sltJobFinished(QzenPerformanceResults results);
    void sltTrace(QzenLogLevel level, QString text, uint projectServerId);
    void sltProgress();
    void sltSetCurrentTestName(const QString& name);
    void sltRemove();
    void sltAddCustomNode();
    void sltSubscriptionTestToggled();
    void sltResetView();

private:
    void setupUi();
    void retranslateUi();
    QWidget* addPlotTab(QWidget*& tab, QwtPlot*& plot, QPushButton*& reset, const char* name, const char* plotName,
                        const char* resetName);
    void initPlot(QwtPlot* plot, bool cumulative);
    void initCumulativePlot();
    void initServicePlots();
    void queueJob();
    // The start's read of the node values failed: the job is dropped unqueued, the form is idle again.
    void abandonStart(quint32 status);
    // Drops the job of a Start whose values were not in yet; the form is idle as before the Start.
    void dropUnstartedRun();
    // Deletes a job that was never queued (it waited for the node values) and its handle.
    void deleteUnqueuedJob();
    void removeSelectedRows();
    void showResults(const QzenPerformanceResults& results);
    void showServiceResults(QzenPerformanceAction key, const QList<QzenActionResult>& list);
    void showMonitoredItemsResults(const QList<QzenActionResult>& list);
    void showSubscribeResults(const QList<QzenActionResult>& list);
    void setCycleAxisTitles();
    void setDurationAxisTitles();
    QColor nextCurveColor();
    // The stroke of one result on the cumulative plot, and its log line (cycles mode).
    QzenSeriesStatistics addCycleRecord(const QString& name, quint32 colorKey, QwtPlot* plot,
                                        const QzenActionResult& record, QVector<QPointF>* averages);
    void addDurationRecord(
        const QString& name, const QzenActionResult& record, QVector<QPointF>* cumulative, QVector<QPointF>* perTest);
    QPair<QWidget*, QwtPlot*> tabOfButton(QObject* button) const;
    // Waits for the job's end while answering the calls posted to the document; false when the time
    // ran out first.
    bool waitForJobEnd(const std::function<bool()>& ended);

    QzenApplicationInterface* m_pApplication;
    QzenNodeModel* m_pNodeModel;
    QzenJobPool* m_pJobPool;
    QzenPerformanceJob* m_pJob = nullptr;
    QMap<quint32, QColor> m_actionColors;

    // The form
    QVBoxLayout* verticalLayout_19 = nullptr;
    QzenToolBox* qzentoolbox = nullptr;
    QFrame* m_pFrame_Configuration = nullptr;
    QFrame* m_pFrame_Actions = nullptr;
    QCheckBox* m_pCheckBox_Read = nullptr;
    QCheckBox* m_pCheckBox_Monitored = nullptr;
    QCheckBox* m_pCheckBox_Write = nullptr;
    QCheckBox* m_pCheckBox_Subscribe = nullptr;
    QCheckBox* m_pCheckBox_ReadReg = nullptr;
    QLabel* m_pLabel_SamplingInterval = nullptr;
    QSpinBox* m_pSpinBox_SamplingInterval = nullptr;
    QCheckBox* m_pCheckBox_WriteReg = nullptr;
    QLabel* m_pLabel_PublishingInterval = nullptr;
    QSpinBox* m_pSpinBox_PublishingInterval = nullptr;
    QCheckBox* m_pCheckBox_All = nullptr;
    QLabel* m_pLabel_QueueSize = nullptr;
    QSpinBox* m_pSpinBox_QueueSize = nullptr;
    QFrame* line = nullptr;
    QFrame* m_pFrame_Config = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* m_pLineEdit_NodeCounts = nullptr;
    QRadioButton* m_pRadioButton_Cycles = nullptr;
    QSpinBox* m_pSpinBox_Cycles = nullptr;
    QRadioButton* m_pRadioButton_Duration = nullptr;
    QTimeEdit* m_pTimeEdit_Time = nullptr;
    QPushButton* m_pPushButton_Start = nullptr;
    QPushButton* m_pPushButton_Stop = nullptr;
    QFrame* m_pFrame_Nodes = nullptr;
    QTreeView* m_pTreeView_Nodes = nullptr;
    QLabel* m_pLabel_NodeCount = nullptr;
    QPushButton* m_pPushButton_RefreshValues = nullptr;
    QFrame* m_pFrame_Results = nullptr;
    QTabWidget* m_pTabWidget = nullptr;
    QLabel* label_status = nullptr;
    QProgressBar* m_pProgressBar = nullptr;
    QWidget* m_pTab_Cumulative = nullptr;
    QWidget* m_pTab_Read = nullptr;
    QWidget* m_pTab_Write = nullptr;
    QWidget* m_pTab_ReadReg = nullptr;
    QWidget* m_pTab_WriteReg = nullptr;
    QWidget* m_pTab_CreateMonitored = nullptr;
    QWidget* m_pTab_DeleteMonitored = nullptr;
    QWidget* m_pTab_Subscribe = nullptr;
    QwtPlot* m_pPlot_Cumulative = nullptr;
    QwtPlot* m_pPlot_Read = nullptr;
    QwtPlot* m_pPlot_Write = nullptr;
    QwtPlot* m_pPlot_ReadReg = nullptr;
    QwtPlot* m_pPlot_WriteReg = nullptr;
    QwtPlot* m_pPlot_CreateMonitored = nullptr;
    QwtPlot* m_pPlot_DeleteMonitored = nullptr;
    QwtPlot* m_pPlot_Subscribe = nullptr;
    QPushButton* m_pPushButton_resetCumulative = nullptr;
    QPushButton* m_pPushButton_resetRead = nullptr;
    QPushButton* m_pPushButton_resetWrite = nullptr;
    QPushButton* m_pPushButton_resetReadReg = nullptr;
    QPushButton* m_pPushButton_resetWriteReg = nullptr;
    QPushButton* m_pPushButton_resetCreateMonitored = nullptr;
    QPushButton* m_pPushButton_resetDeleteMonitored = nullptr;
    QPushButton* m_pPushButton_resetSubscribe = nullptr;

    quint8 m_curveColorIndex = 0;
    QAction* m_pActionRemove = nullptr;
    QAction* m_pActionAddCustomNode = nullptr;
    QList<QwtPlot*> m_servicePlots;
    QMap<QObject*, QPair<int, QwtPlot*>> m_axisWidgets;

    bool m_subscribeEnabled = false;
    bool m_linking = false;         // the check-box linkage is setting boxes
    bool m_waitingForValues = false; // a start waits for the node values before it queues the job
    quint64 m_startRefresh = 0;      // the node model's refresh that start waits for
    QPair<int, int> m_idleProgress;  // maximum and value of the progress bar before that start
    bool m_waiting = false; // waitForJobEnd() runs
    // The running job as the GUI thread may reach it: the job deletes itself on the worker once it
    // has handed its results over (queued), so every call on it goes through the handle.
    struct JobHandle;
    std::shared_ptr<JobHandle> m_jobHandle;
    // Calls f with the job while it has not handed its results over; false when it has.
    bool withJob(const std::function<void(QzenPerformanceJob*)>& f);
};
