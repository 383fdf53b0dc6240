// The main window at 1280x1000 with every built-in plug-in, as a user meets it: each document type
// added keeps the window's size and the docks' widths, and the views start with columns that show
// their content whole.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"
#include "testserver.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "shell/qzendocumentdialog.h"
#include "shell/qzenkestrova.h"

#include <app/qzenaddressspacemodel.h>
#include <app/qzenlayout.h>
#include <app/qzennodedragdata.h>

#include <qwt_plot.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <QComboBox>
#include <QDockWidget>
#include <QHeaderView>
#include <QMimeData>
#include <QMap>
#include <QScrollArea>
#include <QSet>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeView>

#include <app/kestrovabuiltinplugins.h>

using kestrova::test::ScriptedQuestions;
using kestrova::test::TestServer;

namespace {

const QSize WindowSize(1280, 1000);

const QStringList& documentTypes()
{
    static const QStringList types{"Data Access View", "Data Logger View", "Devices View", "Event View",
        "GDS Config View", "GDS Push View", "History Trend View", "Image Viewer", "Performance View",
        "PubSub Config View", "Server Diagnostics View", "XML Nodeset Export View"};
    return types;
}

// Runs the posted layout requests (bounded rounds, no sleep).
void settle()
{
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QWidget* addDocument(QzenKestrova& window, ScriptedQuestions& scripted, const QString& type)
{
    scripted.answerDialog(
        [type](QDialog* d) {
            auto* dialog = static_cast<QzenDocumentDialog*>(d);
            dialog->typeCombo()->setCurrentIndex(dialog->typeCombo()->findText(type));
            return int(QDialog::Accepted);
        },
        QStringLiteral("Add Document"));
    window.sltDocumentAdd();
    return window.documentTabWidget()->currentWidget();
}

// How much of a cell's text must be seen: not elided (a wide table may scroll sideways), or all of it
// within the viewport (a dock's two columns, not to be scrolled sideways).
enum class Seen { NotElided, InViewport };

// The cells of the rows in view whose text is not seen whole ("row/column: text"), over the top rows
// and their expanded children.
QStringList cutCells(QAbstractItemView* view, Seen whole, const QModelIndex& parent = QModelIndex(), int depth = 0)
{
    QStringList cut;
    QAbstractItemModel* model = view->model();
    auto* tree = qobject_cast<QTreeView*>(view);
    for (int row = 0; row < qMin(model->rowCount(parent), 40); ++row) {
        for (int column = 0; column < model->columnCount(parent); ++column) {
            const QModelIndex index = model->index(row, column, parent);
            const QString text = index.data().toString();
            const QRect cell = view->visualRect(index);
            const QRect seen = view->viewport()->rect();
            if (text.isEmpty() || !cell.isValid() || cell.bottom() < seen.top() || cell.top() > seen.bottom())
                continue;
            const int shown = whole == Seen::InViewport ? cell.intersected(seen).width() : cell.width();
            const int needed = view->sizeHintForIndex(index).width();
            if (needed > shown + 1)
                cut << QStringLiteral("%1/%2 (%3 of %4 px): %5").arg(row).arg(column).arg(shown).arg(needed).arg(text);
        }
        const QModelIndex first = model->index(row, 0, parent);
        if (tree && depth < 3 && tree->isExpanded(first))
            cut << cutCells(view, whole, first, depth + 1);
    }
    return cut;
}

// A table that notes, for every column it measures, the timer event it measures it in.
class MeasuredTable : public QTableView
{
public:
    int sizeHintForColumn(int column) const override
    {
        measured.append({column, timerEvents});
        return QTableView::sizeHintForColumn(column);
    }
    // The measure, not noted.
    int contentWidth(int column) const { return QTableView::sizeHintForColumn(column); }
    mutable QVector<QPair<int, int>> measured;
    int timerEvents = 0;
};

class TimerEventCounter : public QObject
{
public:
    explicit TimerEventCounter(int* count) : m_count(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            ++*m_count;
        return false;
    }

private:
    int* m_count;
};

} // namespace

class LayoutTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        std::string error;
        m_server = kestrova::test::startTrustedServer(&error);
        QVERIFY2(m_server, error.c_str());
    }

    void cleanupTestCase() { kestrova::test::stopTrustedServer(m_server); }

    // The list below is every document type the plug-ins offer (a new one is not left out).
    void everyDocumentTypeIsListed()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        QStringList offered;
        for (const QString& type : documentTypes())
            if (window.pluginManager().documentInterface(type))
                offered << type;
        QCOMPARE(offered, documentTypes());
    }

    void documentFitsTheWindow_data()
    {
        QTest::addColumn<QString>("type");
        for (const QString& type : documentTypes())
            QTest::newRow(qPrintable(type)) << type;
    }

    // Added to a window of 1280x1000, a document leaves the window at its size and the docks at
    // their widths; the document gets the central area and fits into it.
    void documentFitsTheWindow()
    {
        QFETCH(QString, type);
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.resize(WindowSize);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        settle();
        QCOMPARE(window.size(), WindowSize);
        QMap<QDockWidget*, int> widths;
        for (QDockWidget* dock : window.findChildren<QDockWidget*>())
            if (dock->isVisible() && !dock->isFloating())
                widths.insert(dock, dock->width());
        QVERIFY(!widths.isEmpty());
        // The docks' first widths fit the window together.
        for (auto it = widths.constBegin(); it != widths.constEnd(); ++it)
            QVERIFY2(it.value() >= it.key()->minimumSizeHint().width(), qPrintable(it.key()->windowTitle()));

        QWidget* document = addDocument(window, scripted, type);
        QVERIFY(document);
        settle();
        QCOMPARE(window.size(), WindowSize);
        for (auto it = widths.constBegin(); it != widths.constEnd(); ++it) {
            QDockWidget* dock = it.key();
            QVERIFY2(dock->width() >= qMax(it.value() - 2, dock->minimumSizeHint().width()),
                qPrintable(QStringLiteral("%1: %2 px, was %3 px").arg(dock->windowTitle()).arg(dock->width()).arg(it.value())));
        }
        QVERIFY2(document->minimumSizeHint().width() <= window.documentTabWidget()->width(),
            qPrintable(QStringLiteral("needs %1 px of %2").arg(document->minimumSizeHint().width())
                           .arg(window.documentTabWidget()->width())));
        QVERIFY(document->width() <= window.documentTabWidget()->width());
        // Scroll areas (a tool box's pages) show their forms whole in width, without scrolling sideways.
        for (QScrollArea* area : document->findChildren<QScrollArea*>()) {
            if (!area->isVisible() || !area->widget())
                continue;
            QVERIFY2(area->widget()->minimumSizeHint().width() <= area->viewport()->width(),
                qPrintable(QStringLiteral("%1: the form needs %2 px of %3").arg(area->widget()->objectName())
                               .arg(area->widget()->minimumSizeHint().width()).arg(area->viewport()->width())));
        }
        // A plot's left axis title runs along the axis and is shown whole.
        for (QwtPlot* plot : document->findChildren<QwtPlot*>()) {
            const QwtText title = plot->axisTitle(QwtPlot::yLeft);
            QwtScaleWidget* axis = plot->axisWidget(QwtPlot::yLeft);
            if (!plot->isVisible() || title.isEmpty() || !axis)
                continue;
            const int length = title.textSize(axis->font()).toSize().width();
            QVERIFY2(axis->height() >= length, qPrintable(QStringLiteral("%1: the title needs %2 px, the axis has %3")
                                                          .arg(title.text()).arg(length).arg(axis->height())));
        }
    }

    // Columns grow to their content as rows and values arrive, up to the cap; a column the user
    // resized stays as he left it.
    void columnsGrowToTheirContent()
    {
        QStandardItemModel model(0, 3);
        QTableView view;
        view.setModel(&model);
        view.horizontalHeader()->setStretchLastSection(true);
        view.resize(1000, 300);
        view.show();
        Qzen::fitColumnsToContents(&view, 60);
        const QString url = QStringLiteral("opc.tcp://plant-server.example:48010/line/3");
        model.appendRow({new QStandardItem(url), new QStandardItem(QString(200, QLatin1Char('x'))),
            new QStandardItem(QStringLiteral("last"))});
        QTRY_VERIFY(view.columnWidth(0) >= static_cast<QAbstractItemView&>(view).sizeHintForColumn(0));
        const int cap = 60 * view.fontMetrics().averageCharWidth();
        QTRY_COMPARE(view.columnWidth(1), cap);
        // A longer value widens again; a shorter one never narrows.
        model.item(0, 0)->setText(url + QStringLiteral("/and/further"));
        QTRY_VERIFY(view.columnWidth(0) >= static_cast<QAbstractItemView&>(view).sizeHintForColumn(0));
        const int wide = view.columnWidth(0);
        model.item(0, 0)->setText(QStringLiteral("x"));
        QTest::qWait(120);
        QCOMPARE(view.columnWidth(0), wide);
        // The user's own width holds.
        QWidget* handles = view.horizontalHeader()->viewport();
        QTest::mousePress(handles, Qt::LeftButton, {}, QPoint(5, 5));
        view.horizontalHeader()->resizeSection(0, 40);
        QTest::mouseRelease(handles, Qt::LeftButton, {}, QPoint(5, 5));
        model.item(0, 0)->setText(url + QStringLiteral("/again"));
        QTest::qWait(120);
        QCOMPARE(view.columnWidth(0), 40);
    }

    // A fit of many columns measures one column per turn of the event loop and reaches the widths a
    // measure of all at once gives: each column its content's width, up to the cap.
    void aFitOfManyColumnsIsSpreadOverTurns()
    {
        constexpr int kColumns = 8;
        QStandardItemModel model(0, kColumns);
        MeasuredTable view;
        view.setModel(&model);
        view.horizontalHeader()->setStretchLastSection(true);
        view.resize(600, 300);
        view.show();
        TimerEventCounter counter(&view.timerEvents);
        qApp->installEventFilter(&counter);
        Qzen::fitColumnsToContents(&view, 60);
        for (int row = 0; row < 3; ++row) {
            QList<QStandardItem*> items;
            for (int column = 0; column < kColumns; ++column)
                items << new QStandardItem(QString((column * 13 + row * 5) % 90 + 1, QLatin1Char('a' + column)));
            model.appendRow(items);
        }
        const int cap = 60 * view.fontMetrics().averageCharWidth();
        const auto wanted = [&](int column) {
            return qMin(qMax(view.contentWidth(column), view.horizontalHeader()->sectionSizeHint(column)), cap);
        };
        // Every column but the stretched last one gets its width.
        for (int column = 0; column < kColumns - 1; ++column)
            QTRY_COMPARE(view.columnWidth(column), wanted(column));
        qApp->removeEventFilter(&counter);
        QSet<int> columns;
        QMap<int, QSet<int>> columnsByEvent;
        for (const auto& measure : qAsConst(view.measured)) {
            columns.insert(measure.first);
            columnsByEvent[measure.second].insert(measure.first);
        }
        QCOMPARE(columns.size(), kColumns - 1);
        for (auto it = columnsByEvent.cbegin(); it != columnsByEvent.cend(); ++it)
            QVERIFY2(it->size() == 1, qPrintable(QStringLiteral("%1 columns measured in one event").arg(it->size())));
    }

    // Connected to the demo server, the data access view's items and the attributes of a variable
    // are shown whole at the first column widths.
    void viewsShowTheirContentWhole()
    {
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.resize(WindowSize);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.handleCommandLine({QString::fromStdString(m_server->endpointUrl())});
        QzenProjectNodeServer* server = window.projectModel()->findServer(window.projectServerIds().value(0));
        QVERIFY(server);
        QTRY_VERIFY_WITH_TIMEOUT(server->connectionStatus() == QzenConnected && server->widget(), 30000);

        // The data access view (the default document) with a Double, a String and a changing value.
        auto* da = qobject_cast<QTableView*>(window.documentTabWidget()->widget(0));
        QVERIFY(da);
        QList<QzenDraggedNode> nodes;
        for (const char* id : {"ns=1;s=Scalar.Double", "ns=1;s=Scalar.String", "ns=1;s=Dynamic.Sine"}) {
            QzenDraggedNode node;
            node.nodeId = UaNodeId::parseXmlText(UaString(id));
            node.displayName = QString::fromLatin1(id).section(QLatin1Char('='), 2);
            node.nodeClass = OpcUa_NodeClass_Variable;
            nodes << node;
        }
        QMimeData mime;
        mime.setData(QLatin1String(QzenNodeInformationMimeType),
            encodeNodeInformation(int(server->projectServerId()), nodes));
        QVERIFY(da->model()->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
        QCOMPARE(da->model()->rowCount(), 3);
        const auto valuesShown = [da] {
            for (int row = 0; row < 3; ++row)
                if (da->model()->index(row, 4).data().toString().isEmpty())
                    return false;
            return true;
        };
        QTRY_VERIFY_WITH_TIMEOUT(valuesShown(), 30000);
        settle();
        QTRY_VERIFY2_WITH_TIMEOUT(cutCells(da, Seen::NotElided).isEmpty(),
            qPrintable(cutCells(da, Seen::NotElided).join(QLatin1String("\n"))), 10000);

        // The attributes of the Double variable in their dock.
        auto* addressSpace = server->widget()->findChild<QTreeView*>();
        auto* model = addressSpace ? qobject_cast<QzenAddressSpaceModel*>(addressSpace->model()) : nullptr;
        QVERIFY(model);
        auto* attributes = window.findChild<QDockWidget*>(QStringLiteral("Attributes Dock Widget"));
        QVERIFY(attributes);
        auto* attributeTree = attributes->findChild<QTreeView*>();
        QVERIFY(attributeTree);
        QModelIndex node = model->index(0, 0);
        for (const char* name : {"Objects", "Kestrova", "Dynamic", "Sine"}) {
            addressSpace->expand(node);
            QModelIndex child;
            const auto found = [&] {
                for (int row = 0; row < model->rowCount(node); ++row)
                    if (model->index(row, 0, node).data().toString() == QLatin1String(name))
                        child = model->index(row, 0, node);
                return child.isValid();
            };
            QTRY_VERIFY2_WITH_TIMEOUT(found(), name, 30000);
            node = child;
        }
        addressSpace->setCurrentIndex(node);
        QTRY_VERIFY_WITH_TIMEOUT(attributeTree->model()->rowCount() > 5, 30000);
        settle();
        QTRY_VERIFY2_WITH_TIMEOUT(cutCells(attributeTree, Seen::InViewport).isEmpty(),
            qPrintable(cutCells(attributeTree, Seen::InViewport).join(QLatin1String("\n"))), 10000);

        // Connected, the documents that show server data still fit the window.
        for (const char* type : {"Server Diagnostics View", "History Trend View", "Performance View"}) {
            QVERIFY(addDocument(window, scripted, QLatin1String(type)));
            settle();
            QCOMPARE(window.size(), WindowSize);
        }
        window.setWindowModified(false);
    }

private:
    std::unique_ptr<TestServer> m_server;
};

KESTROVA_GUI_TEST_MAIN(LayoutTest)
#include "layout_test.moc"
