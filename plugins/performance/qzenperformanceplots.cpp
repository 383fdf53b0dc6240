/*
 * Plots measured times as Qwt curves and describes the sample nearest the mouse in a small HTML
 * label. Both pickers work the same way: trackerText calls pick, which searches the curves of the
 * plot, moves the marker and tells listeners, and the label is then built from the curve's mode
 * and the picked sample. A curve therefore carries its mode, node count and statistics itself,
 * since the picker has no other source for them.
 */
#include "qzenperformanceplots.h"

#include <qwt_plot.h>
#include <qwt_plot_marker.h>
#include <qwt_symbol.h>

#include <cmath>
#include <uawidgets/qzenuastring.h>

QzenPlotCurve::QzenPlotCurve(const QString& title, int mode) : QwtPlotCurve(title), m_mode(mode) {}

// The statistics are stored next to the samples because a pick yields a single point, while the
// cumulative label lists all three values whichever point was hit.
void QzenPlotCurve::setValues(int nodeCount, double min, double avg, double max)
{
    setSamples(QVector<QPointF>{QPointF(nodeCount, min), QPointF(nodeCount, avg), QPointF(nodeCount, max)});
    m_nodeCount = nodeCount;
    m_min = min;
    m_avg = avg;
    m_max = max;
}

QzenPlotPickerBase::QzenPlotPickerBase(int xAxis, int yAxis, RubberBand rubberBand, DisplayMode displayMode,
                                       QWidget* canvas)
    : QwtPlotPicker(xAxis, yAxis, rubberBand, displayMode, canvas), m_pMarker(new QwtPlotMarker)
{
    // A pure symbol without lines, so that only the dot on the picked sample shows.
    m_pMarker->setLineStyle(QwtPlotMarker::NoLine);
    m_pMarker->setSymbol(new QwtSymbol(QwtSymbol::Ellipse, QBrush(QColor("white")), QPen(QColor("black")), QSize(8, 8)));
    // From here the plot owns the marker, as Qwt plots delete their attached items by default; the
    // picker only keeps a pointer to it.
    m_pMarker->attach(plot());
}

// Linear search over the attached curves for the smallest pixel distance. It runs for each label
// text, so its cost grows with the number of samples shown.
QzenPlotPickerBase::Pick QzenPlotPickerBase::pick(const QPoint& pos) const
{
    Pick best;
    double bestDistance = 1000000.0;
    if (const QwtPlot* owner = plot())
    {
        for (const QwtPlotItem* item : owner->itemList())
        {
            // This test is what makes the static_cast below valid. The item list also holds other
            // items, among them the picker's own marker. The subscribe curve reports its own Rtti
            // value, so both values have to be accepted.
            if (item->rtti() != QzenPlotCurve::Rtti && item->rtti() != QzenPlotCurveSubscribe::Rtti)
                continue;
            const auto* curve = static_cast<const QzenPlotCurve*>(item);
            double distance = 0;
            const int index = curve->closestPoint(pos, &distance);
            // A curve without samples gives index -1. With equal distances the curve met first
            // wins, because only a smaller distance replaces the best one.
            if (index < 0 || !(distance < bestDistance))
                continue;
            bestDistance = distance;
            best.curve = curve;
            best.index = index;
            best.point = curve->sample(size_t(index));
        }
    }
    const QPointF now = m_pMarker->value();
    // The signal goes out only when the marker really moves to another point, not on each mouse
    // move near the same sample. Without a hit the point is still (0, 0), and the marker goes
    // there.
    if (std::fabs(now.x() - best.point.x()) > 1e-12 || std::fabs(now.y() - best.point.y()) > 1e-12)
    {
        m_pMarker->setValue(best.point);
        emit const_cast<QzenPlotPickerBase*>(this)->sigMarkerChanged();
    }
    return best;
}

// Each channel is padded to two hex digits, so red 255, green 128, blue 0 gives #ff8000; without
// the padding the 0 would shorten the code.
QString QzenPlotPickerBase::colorText(const QzenPlotCurve* curve)
{
    const QColor color = curve->pen().color();
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'));
}

namespace {

// Leaves the outer font element open: the title passed in closes the inner one, and the caller
// appends the last closing tag after its own lines.
QString header(const QString& color, const QString& title)
{
    return QStringLiteral("<font style=\"background-color:#FFFFFF;\"><font color=\"%1\">&nbsp;%2").arg(color, title);
}

QString ms(double value) { return Qzen::doubleText(value); }

} // namespace

QwtText QzenPlotPickerCumulative::trackerText(const QPoint& pos) const
{
    const Pick p = pick(pos);
    if (!p.curve)
        return QwtText(QString(), QwtText::AutoText);
    const QString title = p.curve->title().text();
    QString text;
    if (p.curve->mode() == 0)
    {
        text = header(colorText(p.curve), tr("%1 (%2 Nodes)&nbsp;</font>").arg(title, QString::number(p.curve->nodeCount())));
        auto line = [&p](const char* source, double value) {
            // Exact comparison works here because setValues put the same doubles into the samples
            // and the statistics. With 2, 3 and 9 ms a hit on the top point makes only the Max
            // line bold; equal statistics turn bold together.
            const bool bold = p.point.y() == value;
            return tr(source).arg(ms(value), bold ? QStringLiteral("<b>") : QString(), bold ? QStringLiteral("</b>") : QString());
        };
        text += line("<br>%2&nbsp;Max: %1 ms&nbsp;%3", p.curve->maximum());
        text += line("<br>%2&nbsp;Avg: %1 ms&nbsp;%3", p.curve->average());
        text += line("<br>%2&nbsp;Min: %1 ms&nbsp;%3", p.curve->minimum());
        text += QStringLiteral("</font>");
    }
    else if (p.curve->mode() == 1)
    {
        // In duration mode x of the sample is the node count, so it is read from the point and not
        // from the curve, whose own count belongs to setValues.
        text = header(colorText(p.curve), tr("%1 (%2 Nodes)&nbsp;</font>").arg(title, QString::number(int(p.point.x()))));
        text += tr("<br><b>&nbsp;Avg.: %1 ms&nbsp;</b>").arg(ms(p.point.y()));
        text += QStringLiteral("</font>");
    }
    return QwtText(text, QwtText::AutoText);
}

QwtText QzenPlotPickerService::trackerText(const QPoint& pos) const
{
    const Pick p = pick(pos);
    if (!p.curve)
        return QwtText(QString(), QwtText::AutoText);
    const QString title = p.curve->title().text();
    bool hasCount = false;
    int count = 0;
    if (p.curve->rtti() == QzenPlotCurveSubscribe::Rtti)
    {
        // Only the subscribe curve has this list, hence the rtti check before the cast. A sample
        // beyond the end of the list is shown without a notification line.
        const QVector<double>& counts = static_cast<const QzenPlotCurveSubscribe*>(p.curve)->notificationCounts();
        if (p.index < counts.size())
        {
            hasCount = true;
            count = int(counts.at(p.index));
        }
    }
    const QString notifications = hasCount ? tr("<br>&nbsp;%1 Notifications&nbsp;").arg(count) : QString();
    QString text;
    if (p.curve->mode() == 0)
    {
        // In cycle mode x is the cycle number and y the time; in the other branch x is the node
        // count and y the number of calls.
        text = header(colorText(p.curve), tr("%1&nbsp;</font><br>&nbsp;Cycle #%2&nbsp;").arg(title, QString::number(int(p.point.x()))));
        text += notifications;
        // The first sample of a subscribe curve is the revised publishing interval, not a measured one.
        if (!(hasCount && p.index == 0))
            text += tr("<br><b>&nbsp;Time: %1 ms&nbsp;</b>").arg(ms(p.point.y()));
    }
    else
    {
        text = header(colorText(p.curve), tr("%1 (%2 Nodes)&nbsp;</font>").arg(title, QString::number(int(p.point.x()))));
        text += notifications;
        text += tr("<br><b>&nbsp;Calls: %1&nbsp;</b>").arg(ms(p.point.y()));
    }
    text += QStringLiteral("</font>");
    return QwtText(text, QwtText::AutoText);
}
