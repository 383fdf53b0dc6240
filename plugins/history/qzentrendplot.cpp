/*
 * Turns the x values of the trend plot into text and snaps the picker's marker to curve points.
 * Scale draw and picker both send a value through qzenTrendTime(), which bounds it, and print it
 * as ISO UTC or in a locale format widened by qzenTrendFormat(). The UTC setting and the format
 * are read when an object is made, so a later change of the setting does not reach it. The
 * picker's text method also moves the marker and reports the move by markerChanged().
 */
#include "qzentrendplot.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_marker.h>
#include <qwt_symbol.h>

#include <QCursor>
#include <QLocale>
#include <QRegularExpression>
#include <uawidgets/qzenuastring.h>

namespace {

bool utcSetting()
{
    QzenApplicationInterface* app = QzenApplicationInterface::processInterface();
    return app && app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps), false).toBool();
}

} // namespace

QDateTime qzenTrendTime(double v)
{
    // The last time a server can send: 9999-12-31T23:59:59.999Z. Beyond it (a zoomed-out axis) the
    // conversion to an integer would overflow.
    constexpr qint64 lastMSecs = Q_INT64_C(253402300799999);
    // The negated comparison sends NaN, which fails every comparison, here with the negative
    // values, giving 1970. Written as v < 0, it would let NaN come out as the latest time.
    if (!(v >= 0))
        return QDateTime::fromMSecsSinceEpoch(0).toLocalTime();
    if (!(v <= double(lastMSecs)))
        return QDateTime::fromMSecsSinceEpoch(lastMSecs).toLocalTime();
    return QDateTime::fromMSecsSinceEpoch(qint64(v)).toLocalTime();
}

QString qzenTrendFormat(const QString& localeFormat)
{
    QString format = localeFormat;
    // The optional groups take in seconds and milliseconds already there, so they are not doubled:
    // "h:mm AP" becomes "h:mm:ss.zzz AP" and "HH:mm:ss" becomes "HH:mm:ss.zzz". A format whose
    // minutes do not follow a colon, such as "HH.mm", stays as it is.
    return format.replace(QRegularExpression(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
}

QzenTimeScaleDraw::QzenTimeScaleDraw()
    : m_utc(utcSetting()),
      m_format(QLocale::system().dateFormat(QLocale::ShortFormat) + QLatin1Char('\n')
          + qzenTrendFormat(QLocale::system().timeFormat(QLocale::ShortFormat)))
{
}

QString QzenTimeScaleDraw::text(double value) const
{
    const QDateTime time = qzenTrendTime(value);
    return m_utc ? time.toUTC().toString(Qt::ISODate) : time.toString(m_format);
}

QwtText QzenTimeScaleDraw::label(double value) const
{
    return QwtText(text(value));
}

QzenPlotPicker::QzenPlotPicker(int xAxis, int yAxis, RubberBand rubberBand, DisplayMode trackerMode, QWidget* canvas)
    : QwtPlotPicker(xAxis, yAxis, rubberBand, trackerMode, canvas), m_marker(new QwtPlotMarker()), m_utc(utcSetting()),
      m_format(qzenTrendFormat(QLocale::system().dateTimeFormat(QLocale::ShortFormat)))
{
    m_marker->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(Qt::white), QPen(Qt::black), QSize(8, 8)));
    if (plot())
        m_marker->attach(plot());
}

QString QzenPlotPicker::timeText(double x) const
{
    const QDateTime time = qzenTrendTime(x);
    return m_utc ? time.toUTC().toString(Qt::ISODate) : time.toString(m_format);
}

QwtText QzenPlotPicker::trackerText(const QPoint& position) const
{
    if (!m_catchValues)
    {
        if (m_marker->isVisible())
        {
            m_marker->hide();
            if (plot())
                const_cast<QwtPlot*>(plot())->replot();
        }
        const QPointF value = invTransform(position);
        return QwtText(QStringLiteral("<font style=\"background-color:#FFFFFF;\">&nbsp;%1&nbsp;<br>&nbsp;%2&nbsp;</font>")
                           .arg(timeText(value.x()))
                           .arg(value.y(), 0, 'g'));
    }
    if (!m_marker->isVisible())
        m_marker->show();
    const QPoint mouse = canvas()->mapFromGlobal(QCursor::pos());
    // closestPoint() measures in canvas pixels, so curves of different value ranges compete
    // evenly. With no curve to snap to, the point stays at the origin and the text has no title.
    double best = 1000000;
    QPointF point(0, 0);
    const QwtPlotCurve* found = nullptr;
    if (plot())
    {
        for (QwtPlotItem* item : plot()->itemList(QwtPlotItem::Rtti_PlotCurve))
        {
            const auto* curve = static_cast<const QwtPlotCurve*>(item);
            double distance = 0;
            const int index = curve->closestPoint(mouse, &distance);
            if (index >= 0 && distance < best)
            {
                best = distance;
                point = curve->sample(size_t(index));
                found = curve;
            }
        }
    }
    // The signal leads to a replot, so it is kept for a marker that moved; otherwise each call
    // would ask for one. With x near 1.7e12 the tolerance is finer than a double can resolve, so
    // there any change of x counts.
    if (std::abs(m_marker->xValue() - point.x()) > 1e-12 || std::abs(m_marker->yValue() - point.y()) > 1e-12)
    {
        m_marker->setValue(point);
        emit const_cast<QzenPlotPicker*>(this)->markerChanged();
    }
    const QColor color = found ? found->pen().color() : QColor(Qt::black);
    const QString title = found ? found->title().text() : QString();
    const auto hex = [](int component) { return QStringLiteral("%1").arg(component, 2, 16, QLatin1Char('0')); };
    // One arg() for all: a name holding "%1" is shown as it is.
    return QwtText(QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"#%1%2%3\">&nbsp;%4&nbsp;</font>"
                                  "<br>&nbsp;%5&nbsp;<br>&nbsp;%6&nbsp;</font>")
                       .arg(hex(color.red()), hex(color.green()), hex(color.blue()), title.toHtmlEscaped(),
                           timeText(point.x()),
                           found && m_floatCurves.contains(found) ? Qzen::floatText(float(point.y()))
                                                                  : Qzen::doubleText(point.y())));
}

// The set holds plain addresses. A curve must be taken out before it is deleted, or a new curve at
// the same address would be shown as Float.
void QzenPlotPicker::setFloatCurve(const QwtPlotItem* curve, bool isFloat)
{
    if (isFloat)
        m_floatCurves.insert(curve);
    else
        m_floatCurves.remove(curve);
}
