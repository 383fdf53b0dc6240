#include "guitest.h"
#include "shell/qzensplashscreen.h"

#include <QSignalSpy>
#include <QTest>

class SplashTest : public QObject
{
    Q_OBJECT
private slots:
    void statusLineIsPaintedAndClearedByAnEmptyText()
    {
        QPixmap picture(200, 100);
        picture.fill(Qt::black);
        QzenSplashScreen splash(picture, Qt::WindowStaysOnTopHint);
        splash.show();

        splash.showStatus(QStringLiteral("Loading platform layer..."), Qt::AlignLeft, Qt::white);
        QCOMPARE(QzenSplashScreen::statusText(), QStringLiteral("Loading platform layer..."));
        const QImage withText = splash.grab().toImage();
        bool white = false;
        for (int y = 0; y < withText.height() && !white; ++y)
            for (int x = 0; x < withText.width() && !white; ++x)
                white = withText.pixelColor(x, y).lightness() > 200;
        QVERIFY(white);

        splash.showStatus(QString(), Qt::AlignLeft, Qt::white);
        QCOMPARE(splash.grab().toImage(), picture.toImage().convertToFormat(withText.format()));
    }

    void closesItselfAfterTheDelay()
    {
        QzenSplashScreen splash(QPixmap(10, 10), Qt::WindowStaysOnTopHint);
        splash.show();
        splash.closeAfter(0);
        QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 10000);
    }
};

KESTROVA_GUI_TEST_MAIN(SplashTest)
#include "splash_test.moc"
