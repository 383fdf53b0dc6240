// The performance document's plot items: curves that carry the test mode and the statistics of the
// result they show, and pickers that snap a marker to the nearest point of such a curve and show its
// values as a tracker label.
#pragma once

#include <qwt_plot_curve.h>
#include <qwt_plot_picker.h>
#include <qwt_text.h>

#include <QVector>

class QwtPlotMarker;

class QzenPlotCurve : public QwtPlotCurve
{
public:
    enum { Rtti = QwtPlotItem::Rtti_PlotUserItem };
    // mode: 0 cycles, 1 duration.
    QzenPlotCurve(const QString& title, int mode);
    int rtti() const override { return Rtti; }
    // Three points at x = nodeCount: min, avg, max (one vertical stroke).
    void setValues(int nodeCount, double min, double avg, double max);

    int mode() const { return m_mode; }
    int nodeCount() const { return m_nodeCount; }
    double minimum() const { return m_min; }
    double average() const { return m_avg; }
    double maximum() const { return m_max; }

private:
    int m_mode;
    int m_nodeCount = 0;
    double m_min = 0;
    double m_avg = 0;
    double m_max = 0;
};

class QzenPlotCurveSubscribe : public QzenPlotCurve
{
public:
    enum { Rtti = QwtPlotItem::Rtti_PlotUserItem + 1 };
    QzenPlotCurveSubscribe(const QString& title, int mode) : QzenPlotCurve(title, mode) {}
    int rtti() const override { return Rtti; }
    // One count per sample, in sample order.
    void setNotificationCounts(const QVector<double>& counts) { m_notifications = counts; }
    const QVector<double>& notificationCounts() const { return m_notifications; }

private:
    QVector<double> m_notifications;
};

// Common part of both pickers: the pick of the nearest curve point and the marker on it.
class QzenPlotPickerBase : public QwtPlotPicker
{
    Q_OBJECT
public:
    QzenPlotPickerBase(int xAxis, int yAxis, RubberBand rubberBand, DisplayMode displayMode, QWidget* canvas);
    QwtPlotMarker* marker() const { return m_pMarker; }

signals:
    void sigMarkerChanged();

protected:
    struct Pick {
        const QzenPlotCurve* curve = nullptr;
        int index = -1;
        QPointF point;
    };
    // Picks the point nearest to pos (canvas coordinates) and moves the marker onto it.
    Pick pick(const QPoint& pos) const;
    static QString colorText(const QzenPlotCurve* curve);

private:
    QwtPlotMarker* m_pMarker;
};

// The "Cumulative" plot's picker: min/avg/max strokes (cycles) and average curves (duration).
class QzenPlotPickerCumulative : public QzenPlotPickerBase
{
    Q_OBJECT
public:
    using QzenPlotPickerBase::QzenPlotPickerBase;
    QwtText trackerText(const QPoint& pos) const override;
};

// The per-test plots' picker: per-cycle curves (cycles) and per-node-count curves (duration).
class QzenPlotPickerService : public QzenPlotPickerBase
{
    Q_OBJECT
public:
    using QzenPlotPickerBase::QzenPlotPickerBase;
    QwtText trackerText(const QPoint& pos) const override;
};
