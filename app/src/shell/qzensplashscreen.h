// The start-up picture with one status line; one splash screen at a time.
#pragma once

#include <QSplashScreen>

class QzenSplashScreen : public QSplashScreen
{
    Q_OBJECT
public:
    QzenSplashScreen(const QPixmap& pixmap, Qt::WindowFlags flags);

    // Stores the status line and repaints at once, so it shows while start-up blocks the event loop.
    void showStatus(const QString& text, int alignment, const QColor& color);
    // Closes the splash screen after the given number of seconds.
    void closeAfter(int seconds);

    static QString statusText();

protected:
    void drawContents(QPainter* painter) override;
    // While shown it stays on top of every window: it closes when a modal question opens, so the
    // question is not hidden under it.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
