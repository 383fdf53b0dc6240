// The "History Trend View" document: the list of trend items with the time settings, and the plot
// with one curve per item plus a value table tab per item. History reads run on the document's
// worker (QzenWorker), one server after the other; each server's results are shown as they arrive, so
// a failing server leaves the other servers' curves alone. The curves hold a min/max reduction of
// the samples to the plot's width, recomputed when the time axis changes.
#pragma once

#include "qzenhistoryread.h"

#include <app/qzenconnectionstatus.h>
#include <app/qzendocumentwidgetinterface.h>
#include <app/qzenworker.h>
#include <app/qzenpluginlog.h>

#include <QDateTime>
#include <QItemEditorFactory>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimeEdit;
class QTreeView;
class QwtPlot;
class QwtPlotCurve;
class QzenApplicationInterface;
class QzenPlotPicker;
class QzenTrendItemModel;

class QzenTrendViewDocument : public QWidget, public QzenDocumentWidgetInterface
{
    Q_OBJECT
    Q_INTERFACES(QzenDocumentWidgetInterface)
public:
    explicit QzenTrendViewDocument(QWidget* parent = nullptr);
    ~QzenTrendViewDocument() override;

    void saveDocument(QSettings* settings) override;
    void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    void sessionStatusChanged(unsigned int serverId, QzenConnectionStatus status, const NamespaceMap& namespaces);
    // A running read of the server stops and is waited for (bounded); its items go.
    void serverRemoved(unsigned int serverId);

    QzenTrendItemModel* model() const { return m_model; }
    QwtPlot* plot() const { return m_plot; }
    QTabWidget* tabWidget() const { return m_tabs; }
    QzenPlotPicker* picker() const { return m_picker; }
    bool reading() const { return m_runActive; }
    bool demoCurvesShown() const { return m_demo[0] != nullptr; }
    // The samples read for an item (all of them; the curve holds a reduction).
    size_t sampleCount(int itemId) const;
    // Curve points, summed over all curves of the plot.
    size_t plottedPoints() const;
    int curveCount() const;

signals:
    void sigMarkerChanged();
    // A run ended (all servers answered, or it was cancelled).
    void updateFinished();

public slots:
    void sltUpdateTrendData(bool rebuild, QDateTime start, QDateTime end);
    void sltUpdateTrendData(bool rebuild, QDateTime start);
    void sltUpdateTrendData(bool rebuild);
    void sltUpdateTrendData();
    void sltSwitchUpdateCyclic(bool on);
    void sltUpdateCyclic();
    void sltSetCatchValues(bool on);
    void sltReadStartTime();
    void sltTrendItemsContextMenu(const QPoint& position);
    void sltRemoveTrendItem();
    void sltResetView();
    void sltModified();
    void sltCyclicTestToggled(bool on);
    void sltAddNode();

private:
    struct Series
    {
        std::vector<double> x;
        std::vector<double> y;
    };
    void buildForm();
    void createDemoCurves();
    void deleteDemoCurves();
    void applyServerResult(bool rebuild, const std::shared_ptr<QzenHistoryReadResult>& result);
    void finishRun(bool rebuild, bool waitCursor);
    void applyStartTimes(const std::shared_ptr<QList<QzenHistoryReadResult>>& results);
    void dropItemOutput(int itemId);
    void reduceCurves();
    // The servers removed since the document was made: a running read of one stops at its next call.
    struct RemovedServers {
        QMutex mutex;
        QSet<unsigned int> ids;
        bool contains(unsigned int id)
        {
            QMutexLocker lock(&mutex);
            return ids.contains(id);
        }
    };
    QList<QzenHistoryReadRequest> requests(const UaDateTime& start, const UaDateTime& end, bool firstPageOnly) const;

    QzenApplicationInterface* m_app;
    QzenTrendItemModel* m_model;
    QzenPluginLog m_log;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::shared_ptr<RemovedServers> m_removed;
    bool m_runActive = false;
    // A cyclic start came while the stopped update's read still ran: its read follows that one.
    bool m_cyclicStartPending = false;
    bool m_startTimeRun = false; // the run is the start time's read
    bool m_waitCursor = false; // an override cursor of ours is set
    QString m_updateText;
    QTimer m_cyclicTimer;
    QwtPlotCurve* m_demo[3] = {nullptr, nullptr, nullptr};
    std::map<int, Series> m_series; // item id -> samples
    std::map<int, QwtPlotCurve*> m_curves; // item id -> curve
    std::map<int, QTreeView*> m_tables;    // item id -> value table
    QItemEditorFactory m_editorFactory;

    QTreeView* m_items;
    QRadioButton* m_single;
    QRadioButton* m_cyclic;
    QDateTimeEdit* m_start;
    QDateTimeEdit* m_end;
    QPushButton* m_readStartTime;
    QPushButton* m_update;
    QTimeEdit* m_timespan;
    QTimeEdit* m_interval;
    QPushButton* m_cyclicButton;
    QTabWidget* m_tabs;
    QwtPlot* m_plot;
    QCheckBox* m_catchValues;
    QPushButton* m_resetView;
    QzenPlotPicker* m_picker;
    QMenu* m_menu;
    QAction* m_removeAction;
    QList<QWidget*> m_singleWidgets;
    QList<QWidget*> m_cyclicWidgets;
    // Last: its running work ends (bounded) before the rest of the document goes.
    QzenWorker m_worker;
};
