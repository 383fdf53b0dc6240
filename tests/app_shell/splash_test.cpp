#include "guitest.h"
#include "shell/qzensplashscreen.h"

#include <QDialog>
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

    // A status line aligned to the bottom is painted whole, inside the picture.
    void bottomAlignedStatusLineIsPaintedWhole()
    {
        const auto lightPixels = [](const QImage& image) {
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += image.pixelColor(x, y).lightness() > 100 ? 1 : 0;
            return count;
        };
        const QString text = QStringLiteral("Loading gjpqy...");
        QPixmap picture(300, 60);
        picture.fill(Qt::black);
        QzenSplashScreen splash(picture, Qt::WindowStaysOnTopHint);
        splash.show();
        splash.showStatus(text, Qt::AlignLeft | Qt::AlignBottom, Qt::white);
        const QImage shown = splash.grab().toImage();

        // The same line at the top, where it has room.
        splash.showStatus(text, Qt::AlignLeft | Qt::AlignTop, Qt::white);
        const QImage whole = splash.grab().toImage();
        QVERIFY(lightPixels(whole) > 0);
        QCOMPARE(lightPixels(shown), lightPixels(whole));
        splash.showStatus(QString(), Qt::AlignLeft, Qt::white);
    }

    // The picture stays on top of other windows: a question that comes while it is still up (the
    // first-start update question, one of the command line's connect) is not hidden under it.
    // A window that asks nothing leaves it up.
    void aQuestionIsNotHiddenUnderIt()
    {
        QzenSplashScreen splash(QPixmap(100, 100), Qt::WindowStaysOnTopHint);
        splash.show();
        QWidget window;
        window.show();
        QCoreApplication::processEvents();
        QVERIFY(splash.isVisible());
        QDialog question(&window);
        question.setModal(true);
        question.show();
        QVERIFY(!splash.isVisible());
        question.hide();
        // Shown again (as the certificate start-up does after its questions), it closes for the next.
        splash.show();
        QDialog next;
        next.setWindowModality(Qt::ApplicationModal);
        next.show();
        QVERIFY(!splash.isVisible());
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
