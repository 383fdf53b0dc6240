// Time semantics of the trend plot: x values are milliseconds since 1970 UTC. The scale draw
// labels them with date and time; the picker shows the time and value under the mouse or, when
// catching values, snaps a marker to the nearest curve point.
#pragma once

#include <qwt_plot_item.h>
#include <qwt_plot_picker.h>
#include <qwt_scale_draw.h>

#include <QDateTime>
#include <QSet>

class QwtPlotMarker;

QDateTime qzenTrendTime(double msSince1970);
// The locale's short format with minutes extended to ":mm:ss.zzz".
QString qzenTrendFormat(const QString& localeFormat);

class QzenTimeScaleDraw : public QwtScaleDraw
{
public:
    QzenTimeScaleDraw();
    QwtText label(double value) const override;
    QString text(double value) const;

private:
    bool m_utc;
    QString m_format;
};

class QzenPlotPicker : public QwtPlotPicker
{
    Q_OBJECT
public:
    QzenPlotPicker(int xAxis, int yAxis, RubberBand rubberBand, DisplayMode trackerMode, QWidget* canvas);
    void setCatchValues(bool on) { m_catchValues = on; }
    bool catchValues() const { return m_catchValues; }
    QwtPlotMarker* marker() const { return m_marker; }
    QwtText trackerText(const QPoint& position) const override;
    // A curve whose samples are Float values: their texts are those of the Float.
    void setFloatCurve(const QwtPlotItem* curve, bool isFloat);

signals:
    void markerChanged();

private:
    QString timeText(double x) const;
    QwtPlotMarker* m_marker;
    bool m_catchValues = true;
    bool m_utc;
    QString m_format;
    QSet<const QwtPlotItem*> m_floatCurves;
};
