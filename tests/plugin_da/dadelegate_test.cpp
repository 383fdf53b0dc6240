// The data access table's delegate: every cell drawn pixel for pixel as the shared value delegate
// draws it, and a long text cut to what the cell can show before the style sees it.
#include "guitest.h"
#include "testappinterface.h"

#include <qzendadelegate.h>
#include <qzendaplugin.h>

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest>

#include <memory>

using namespace kestrova::test;

namespace {

// The inherited constructors let a test build the delegate over a view, and the second
// using-declaration makes the protected initStyleOption() public, so longTextCutBeforeTheStyle()
// can look at the option as it would reach the style, without painting anything.
class ExposedDelegate : public QzenDaDelegate
{
public:
    using QzenDaDelegate::QzenDaDelegate;
    using QzenDaDelegate::initStyleOption;
};

// Joins `times` copies of `part`; zero or a negative count gives an empty string. The Hebrew
// phrase has 10 characters, so 25 copies make 250, far more than a cell of 150 pixels has room
// for.
QString repeated(const QString& part, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// A value as the view shows it: a reading padded with dots to 80 characters, an array of doubles.
QString reading()
{
    const QString text = QStringLiteral("line 1234 reading 567");
    // The text has 21 characters, so 59 dots follow. A text longer than 80 would give QString a
    // negative count, so keep the literal below that length.
    return text + QString(80 - text.size(), QLatin1Char('.'));
}

QString words()
{
    return repeated(QStringLiteral("Feed water temperature at the second stage inlet "), 6);
}

QString array()
{
    QStringList numbers;
    // Steps of 0.125 are exact in a double and 14 significant digits hold them: k = 1 gives
    // "1234500000.125", while k = 0 gives "1234500000" because the 'g' format drops trailing
    // zeros.
    for (int k = 0; k < 20; ++k)
        numbers << QString::number(1234500000.0 + k * 0.125, 'g', 14);
    return QLatin1Char('{') + numbers.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// One cell of a table and the option a view hands its delegate for a cell `width` pixels wide and
// one line high.
struct OneCell
{
    OneCell(const QString& text, int width, Qt::TextElideMode elide)
    {
        model.setData(model.index(0, 0), text);
        view.setModel(&model);
        // initFrom() fills the rectangle with the view's own, so the cell's rectangle has to be
        // set after it. The font is no part of what initFrom() copies and is taken over by hand,
        // or the text would be measured in another font than the view's.
        option.initFrom(&view);
        option.font = view.font();
        option.rect = QRect(0, 0, width, view.fontMetrics().height());
        option.textElideMode = elide;
    }
    QModelIndex index() const { return model.index(0, 0); }

    // The model is declared before the view and so is destroyed after it; the view does not own
    // it. One row and one column are what make index() valid.
    QStandardItemModel model{1, 1};
    QTableView view;
    QStyleOptionViewItem option;
};

} // namespace

// One application interface and one plug-in serve all tests of the class; each test makes its own
// views and models. The pixel test compares whole images of two documents, the other two call the
// delegate directly on a single cell.
class DaDelegateTest : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<TestAppInterface> m_app;
    std::unique_ptr<QzenDaPlugin> m_plugin;

    // A document of the plug-in as the user gets it, showing `model`.
    std::unique_ptr<QTableView> document(QAbstractItemModel* model)
    {
        // A document that is no table view leaves the pointer null, which the caller has to check.
        // setModel() replaces the model the document came with and does not take ownership of the
        // new one, so the caller's model must outlive the view.
        std::unique_ptr<QTableView> view(
            qobject_cast<QTableView*>(m_plugin->createDocument(QStringLiteral("Data Access View"), nullptr)));
        if (view)
            view->setModel(model);
        return view;
    }

private slots:
    void initTestCase()
    {
        m_app = std::make_unique<TestAppInterface>();
        m_plugin = std::make_unique<QzenDaPlugin>();
        m_plugin->initialize(m_app.get());
    }

    void cleanupTestCase()
    {
        // The plug-in was initialized with the raw pointer of m_app, so it goes first; the other
        // order would leave it pointing at a destroyed object.
        m_plugin.reset();
        m_app.reset();
    }

    void drawsAsTheValueDelegate_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("elide");
        // The cell's height in text lines: 1.5 with a font 17 pixels high becomes a row of
        // qRound(25.5) = 26 pixels. The higher cells matter because text may wrap there, so a
        // prefix filling one line would not be enough.
        QTest::addColumn<qreal>("lines");
        const int ltr = Qt::LeftToRight;
        const int right = Qt::ElideRight;
        // The local variable hides the function of the same name from here on, its own initializer
        // included, so the call needs the leading colons.
        const QString words = ::words();
        QTest::newRow("short") << QStringLiteral("42.5") << 120 << false << ltr << right << 1.0;
        QTest::newRow("empty") << QString() << 120 << false << ltr << right << 1.0;
        QTest::newRow("reading, narrow cell") << reading() << 90 << false << ltr << right << 1.0;
        QTest::newRow("reading, wide cell") << reading() << 260 << false << ltr << right << 1.0;
        QTest::newRow("reading, wider than its text") << reading() << 900 << false << ltr << right << 1.0;
        QTest::newRow("array") << array() << 200 << false << ltr << right << 1.0;
        QTest::newRow("words") << words << 150 << false << ltr << right << 1.0;
        QTest::newRow("one long word") << QString(256, QLatin1Char('W')) << 150 << false << ltr << right << 1.0;
        QTest::newRow("narrow characters") << QString(256, QLatin1Char('i')) << 150 << false << ltr << right << 1.0;
        QTest::newRow("dots") << QString(256, QLatin1Char('.')) << 150 << false << ltr << right << 1.0;
        QTest::newRow("line break") << QStringLiteral("first line\n") + words << 150 << false << ltr << right << 1.0;
        QTest::newRow("hebrew")
            << repeated(QString::fromUtf8("שלום עולם "), 25) << 150 << false << ltr << right << 1.0;
        QTest::newRow("arabic")
            << repeated(QString::fromUtf8("مرحبا بالعالم "), 18) << 150 << false << ltr << right << 1.0;
        QTest::newRow("mixed directions")
            << repeated(QString::fromUtf8("value שלום 12.5 "), 15) << 150 << false << ltr << right << 1.0;
        QTest::newRow("bidi override")
            << QStringLiteral("abc") + QChar(0x202E) + words << 150 << false << ltr << right << 1.0;
        QTest::newRow("combining marks") << QString(256, QChar(0x0301)) << 150 << false << ltr << right << 1.0;
        QTest::newRow("letters with marks") << repeated(QString::fromUtf8("e\u0301\u0323"), 85) << 150 << false << ltr
                                            << right << 1.0;
        // Both characters lie above U+FFFF and take two QChars each, so 64 copies make 256 QChars.
        // A cut at an arbitrary index could fall between the two halves of one character and draw
        // a replacement glyph.
        QTest::newRow("surrogate pairs") << repeated(QString::fromUtf8("\U0001D400\U0001F600"), 64) << 150 << false
                                         << ltr << right << 1.0;
        QTest::newRow("selected") << words << 150 << true << ltr << right << 1.0;
        QTest::newRow("right-to-left view") << words << 150 << false << int(Qt::RightToLeft) << right << 1.0;
        QTest::newRow("right-to-left view, hebrew")
            << repeated(QString::fromUtf8("שלום עולם "), 25) << 150 << true << int(Qt::RightToLeft) << right
            << 1.0;
        QTest::newRow("elided left") << words << 150 << false << ltr << int(Qt::ElideLeft) << 1.0;
        QTest::newRow("elided in the middle") << words << 150 << false << ltr << int(Qt::ElideMiddle) << 1.0;
        QTest::newRow("words, one and a half lines high") << words << 150 << false << ltr << right << 1.5;
        QTest::newRow("words, three lines high") << words << 150 << false << ltr << right << 3.0;
        QTest::newRow("one long word, three lines high") << QString(256, QLatin1Char('W')) << 150 << false << ltr
                                                         << right << 3.0;
    }

    // Two documents over one model, one with the shared value delegate the table had before: the
    // same pixels in both, with the text in the first row and in a row of a shorter cell.
    void drawsAsTheValueDelegate()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(bool, selected);
        QFETCH(int, direction);
        QFETCH(int, elide);
        QFETCH(qreal, lines);
        QStandardItemModel model(3, 2);
        for (int row = 0; row < 3; ++row)
        {
            model.setData(model.index(row, 0), text);
            // Row 1 holds half the text in a column half as wide, for example 147 of the 294
            // characters of `words` in 75 pixels, so two cut lengths occur in one painting. The
            // other rows hold a text that fits.
            model.setData(model.index(row, 1), row == 1 ? text.left(text.size() / 2) : QStringLiteral("x"));
        }
        std::unique_ptr<QTableView> reference = document(&model);
        std::unique_ptr<QTableView> tested = document(&model);
        QVERIFY(reference && tested);
        // Without this check two documents that both used the shared delegate would compare equal
        // and the test would prove nothing.
        QVERIFY(qobject_cast<QzenDaDelegate*>(tested->itemDelegate()));
        // A view does not own its delegate, so the parent is what deletes this one.
        reference->setItemDelegate(new QzenModelDelegate(reference.get()));
        QImage images[2];
        int i = 0;
        for (QTableView* view : {reference.get(), tested.get()})
        {
            view->setLayoutDirection(Qt::LayoutDirection(direction));
            view->setTextElideMode(Qt::TextElideMode(elide));
            view->resize(width + 120, 100);
            view->setColumnWidth(0, width);
            view->setColumnWidth(1, width / 2);
            view->verticalHeader()->setDefaultSectionSize(qRound(lines * view->fontMetrics().height()));
            if (selected)
                view->selectRow(0);
            // grab() renders the viewport into a pixmap without the window being shown. The
            // reference comes first in the list, so images[0] is what images[1] is measured
            // against.
            images[i++] = view->viewport()->grab().toImage();
        }
        QVERIFY(!images[0].isNull());
        QCOMPARE(images[1].size(), images[0].size());
        QVERIFY2(images[1] == images[0], qPrintable(QStringLiteral("cell drawn differently: %1").arg(text.left(40))));
    }

    void longTextCutBeforeTheStyle_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("elide");
        // True expects a real prefix of the text, false the whole of it. Text elided on the left
        // shows its end, so a prefix would lose the very part that is drawn.
        QTest::addColumn<bool>("cut");
        const int right = Qt::ElideRight;
        const QString words = ::words();
        QTest::newRow("words") << words << right << true;
        QTest::newRow("array") << array() << right << true;
        QTest::newRow("narrow characters") << QString(256, QLatin1Char('i')) << right << true;
        QTest::newRow("short") << QStringLiteral("42.5") << right << false;
        QTest::newRow("line break") << QStringLiteral("first line\n") + words << right << false;
        QTest::newRow("combining marks") << QString(256, QChar(0x0301)) << right << false;
        QTest::newRow("elided left") << words << int(Qt::ElideLeft) << false;
    }

    // What the style gets for a cell 100 pixels wide: a prefix wider than the cell, or the whole text.
    void longTextCutBeforeTheStyle()
    {
        QFETCH(QString, text);
        QFETCH(int, elide);
        QFETCH(bool, cut);
        OneCell cell(text, 100, Qt::TextElideMode(elide));
        QStyleOptionViewItem& option = cell.option;
        ExposedDelegate(&cell.view).initStyleOption(&option, cell.index());
        QVERIFY(option.features & QStyleOptionViewItem::HasDisplay);
        if (!cut)
        {
            // The sizes are compared and not the texts, since a line feed reaches the style as
            // another single character. One replaced by one keeps the count.
            QCOMPARE(option.text.size(), text.size()); // line breaks as the view shows them
            return;
        }
        // Half the text is a loose bound: `words` has 294 characters, so fewer than 147 may be
        // left for a cell of 100 pixels.
        QVERIFY2(option.text.size() < text.size() / 2, qPrintable(QString::number(option.text.size())));
        QVERIFY(text.startsWith(option.text));
        // The prefix must stay wider than the cell. If it fitted, the style would see nothing to
        // elide and draw the cut text without its ellipsis, as if it were complete.
        QVERIFY(QFontMetricsF(option.font).horizontalAdvance(option.text) > option.rect.width());
    }

    // A column fitted to its contents is as wide as before, whatever the view's size.
    void measuresTheWholeText()
    {
        OneCell cell(words(), 120, Qt::ElideRight);
        // Both delegates get the same option, 120 pixels wide, while the text needs much more. A
        // size hint taken from the cut text would come out smaller than the shared delegate's and
        // leave a fitted column too narrow.
        const QSize before = QzenModelDelegate(&cell.view).sizeHint(cell.option, cell.index());
        QCOMPARE(QzenDaDelegate(&cell.view).sizeHint(cell.option, cell.index()), before);
    }
};

KESTROVA_GUI_TEST_MAIN(DaDelegateTest)
#include "dadelegate_test.moc"
