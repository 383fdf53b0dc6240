/*
 * Draws a splash picture with a status line over it and closes when a modal window appears. The
 * status line is one function-local static shared by all instances, which lets statusText answer
 * without an object. Showing the screen installs it as an event filter on the application and
 * hiding removes it, so the filter works only in between.
 */
#include "qzensplashscreen.h"

#include <QCoreApplication>
#include <QPainter>
#include <QTimer>

namespace {

struct StatusLine
{
    QString text;
    int alignment = Qt::AlignLeft;
    QColor color = Qt::white;
};

StatusLine& statusLine()
{
    static StatusLine line;
    return line;
}

} // namespace

QzenSplashScreen::QzenSplashScreen(const QPixmap& pixmap, Qt::WindowFlags flags) : QSplashScreen(pixmap, flags)
{
}

void QzenSplashScreen::showStatus(const QString& text, int alignment, const QColor& color)
{
    statusLine() = {text, alignment, color};
    repaint();
}

void QzenSplashScreen::closeAfter(int seconds)
{
    QTimer::singleShot(seconds * 1000, this, &QWidget::close);
}

QString QzenSplashScreen::statusText()
{
    return statusLine().text;
}

void QzenSplashScreen::drawContents(QPainter* painter)
{
    const StatusLine& line = statusLine();
    painter->save();
    painter->setPen(line.color);
    // 20 pixels above the text, 10 below it: a line aligned to the bottom stays inside the picture.
    painter->drawText(QRect(5, 20, width() - 10, height() - 30), line.alignment, line.text);
    painter->restore();
}

bool QzenSplashScreen::eventFilter(QObject* watched, QEvent* event)
{
    // The filter also receives this screen's own show event, hence the comparison with this.
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()) {
        const auto* widget = static_cast<QWidget*>(watched);
        // Closing hides the screen, and hideEvent then removes the filter.
        if (widget->isWindow() && widget->isModal())
            close();
    }
    return QSplashScreen::eventFilter(watched, event);
}

void QzenSplashScreen::showEvent(QShowEvent* event)
{
    QSplashScreen::showEvent(event);
    QCoreApplication::instance()->installEventFilter(this);
}

void QzenSplashScreen::hideEvent(QHideEvent* event)
{
    QCoreApplication::instance()->removeEventFilter(this);
    QSplashScreen::hideEvent(event);
}
