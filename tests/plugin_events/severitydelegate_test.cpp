// The severity cell painted into an image: bar length and colour, frame, clamping at 1000,
// the row's own background, and cells that are not numbers.
#include "guitest.h"
#include "qzeneventdelegate.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QtTest>

namespace {

const int W = 205; // bar span W - 5 = 200 pixels
const int H = 20;

QImage paintCell(const QVariant& display, const QVariant& background = QVariant(),
                 const QVariant& foreground = QVariant(), bool alternate = false)
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), display);
    if (background.isValid())
    {
        model.setData(model.index(0, 0), background, Qt::BackgroundRole);
    }
    if (foreground.isValid())
    {
        model.setData(model.index(0, 0), foreground, Qt::ForegroundRole);
    }
    QImage image(W, H, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, W, H);
    option.palette.setColor(QPalette::Base, Qt::white);
    option.palette.setColor(QPalette::AlternateBase, QColor(240, 240, 200));
    option.palette.setColor(QPalette::Mid, QColor(60, 60, 60));
    option.palette.setColor(QPalette::Text, Qt::black);
    if (alternate)
    {
        option.features |= QStyleOptionViewItem::Alternate;
    }
    QzenEventDelegate delegate;
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

// Last column of the bar on the row just below the frame's top line (no text there).
int barEnd(const QImage& image)
{
    int end = -1;
    for (int x = 3; x < W; ++x)
    {
        const QColor c = image.pixelColor(x, 2);
        if (c.hsvSaturation() > 150) // gradient colours; frame, text and background are grey or light
        {
            end = x;
        }
    }
    return end;
}

} // namespace

class SeverityDelegateTest : public QObject
{
    Q_OBJECT

private slots:
    void barLength_data()
    {
        QTest::addColumn<uint>("severity");
        QTest::addColumn<int>("lastBarPixel"); // -1: no bar
        QTest::newRow("0") << 0u << -1;
        QTest::newRow("1") << 1u << -1; // 200 / 1000 truncates to 0
        QTest::newRow("500") << 500u << 2 + 100 - 1;
        // A full bar fills the frame; its last column lies under the frame's right line.
        QTest::newRow("1000") << 1000u << 2 + 200 - 2;
        QTest::newRow("1500 clamps") << 1500u << 2 + 200 - 2;
    }

    void barLength()
    {
        QFETCH(uint, severity);
        QFETCH(int, lastBarPixel);
        const QImage image = paintCell(severity);
        QCOMPARE(barEnd(image), lastBarPixel);
        // The frame runs the full length whatever the severity.
        QCOMPARE(image.pixelColor(2, 1), QColor(60, 60, 60));
        QCOMPARE(image.pixelColor(W - 4, 1), QColor(60, 60, 60));
        QCOMPARE(image.pixelColor(W - 4, H - 3), QColor(60, 60, 60));
        QCOMPARE(image.pixelColor(W - 1, 1), QColor(Qt::white)); // outside the frame: background
    }

    void gradientSpansTheCell()
    {
        const QImage full = paintCell(1000u);
        const QColor left = full.pixelColor(4, 2);
        const QColor right = full.pixelColor(W - 6, 2);
        QVERIFY2(left.green() > 100 && left.red() < 40, qPrintable(left.name()));
        QVERIFY2(right.red() > 200 && right.green() < 40, qPrintable(right.name()));
        // A short bar stays green.
        const QColor shortEnd = paintCell(100u).pixelColor(2 + 19, 2);
        QVERIFY2(shortEnd.green() > 100 && shortEnd.red() < 100, qPrintable(shortEnd.name()));
    }

    void numberIsNotClamped()
    {
        // Same bar, other text.
        const QImage a = paintCell(1000u);
        const QImage b = paintCell(1500u);
        QCOMPARE(barEnd(a), barEnd(b));
        QVERIFY(a != b);
        QVERIFY(paintCell(1500u) == paintCell(QStringLiteral("1500")));
    }

    void notANumberIsPaintedPlainly()
    {
        for (const QVariant& value : {QVariant(), QVariant(QStringLiteral("high"))})
        {
            const QImage image = paintCell(value);
            QVERIFY(image.pixelColor(2, 1) != QColor(60, 60, 60)); // no frame
            QCOMPARE(barEnd(image), -1);
        }
    }

    void rowBackgroundAndForeground()
    {
        const QImage image = paintCell(1000u, QBrush(QColor(QStringLiteral("lightgrey"))), QBrush(Qt::blue));
        QCOMPARE(image.pixelColor(W - 1, 1), QColor(QStringLiteral("lightgrey")));
        bool blueText = false;
        bool blackText = false;
        for (int x = 0; x < W; ++x)
        {
            for (int y = 3; y < H - 3; ++y)
            {
                const QColor c = image.pixelColor(x, y);
                blueText |= c.blue() > 150 && c.red() < 80 && c.green() < 80;
                blackText |= c.red() < 30 && c.green() < 30 && c.blue() < 30;
            }
        }
        QVERIFY(blueText);
        QVERIFY(!blackText);
        QCOMPARE(paintCell(0u, QVariant(), QVariant(), true).pixelColor(W - 1, 1), QColor(240, 240, 200));
    }
};

KESTROVA_GUI_TEST_MAIN(SeverityDelegateTest)
#include "severitydelegate_test.moc"
