#include "dialoggeometry_p.h"

#include <app/qzenlayout.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <uawidgets/qzenbasewidget.h>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

namespace kestrova {

namespace {

// Property set on a dialog once it was fitted: a dialog shown again keeps the size the user gave it.
const char FittedProperty[] = "kestrovaFitted";

class DialogFitting : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* dialog = qobject_cast<QDialog*>(watched);
            if (dialog && !dialog->property(FittedProperty).toBool()) {
                dialog->setProperty(FittedProperty, true);
                // A size the user chose (restored from the settings) is kept: at most the layout's minimum.
                if (dialog->property(Qzen::GeometryRestoredProperty).toBool())
                    fitToMinimum(dialog);
                else
                    fitToContents(dialog);
            }
        }
        return false;
    }
};

} // namespace

void restoreDialogGeometry(QWidget* dialog)
{
    QzenSettings settings;
    settings.beginGroup(dialog->objectName());
    const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty() && dialog->restoreGeometry(geometry))
        dialog->setProperty(Qzen::GeometryRestoredProperty, true);
}

void saveDialogGeometry(const QWidget* dialog)
{
    QzenSettings settings;
    settings.beginGroup(dialog->objectName());
    settings.setValue(QStringLiteral("geometry"), dialog->saveGeometry());
}

namespace {

void growTo(QWidget* window, QSize wanted)
{
    if (const QScreen* screen = window->screen())
        wanted = wanted.boundedTo(screen->availableGeometry().size());
    if (wanted != window->size())
        window->resize(wanted);
}

} // namespace

void fitToContents(QWidget* window)
{
    growTo(window, window->size().expandedTo(window->sizeHint()).expandedTo(window->minimumSizeHint()));
}

void fitToMinimum(QWidget* window)
{
    growTo(window, window->size().expandedTo(window->minimumSizeHint()));
}

void installDialogFitting()
{
    static QPointer<DialogFitting> fitting;
    if (!fitting && qApp) {
        fitting = new DialogFitting(qApp);
        qApp->installEventFilter(fitting);
    }
}

void widenToText(QLineEdit* edit)
{
    const auto widen = [edit] {
        const QFontMetrics metrics = edit->fontMetrics();
        const int text = qMin(metrics.horizontalAdvance(edit->text()), metrics.averageCharWidth() * 80);
        QStyleOptionFrame option;
        option.initFrom(edit);
        const QSize size = edit->style()->sizeFromContents(
            QStyle::CT_LineEdit, &option, QSize(text + 2 * metrics.averageCharWidth(), metrics.height()), edit);
        edit->setMinimumWidth(qMax(size.width(), edit->minimumSizeHint().width()));
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, widen);
    widen();
}

} // namespace kestrova

namespace {

// Widens a view's columns to their contents as rows and values arrive, at most once a second (a view
// whose values change all the time is measured no more often); a resize by the user's mouse on the
// header ends it. A fit measures one column per turn of the event loop, the next one on the next
// turn: a view of many columns never holds the GUI thread for all of them at once.
class ContentColumnFitter : public QObject
{
public:
    ContentColumnFitter(QAbstractItemView* view, QHeaderView* header, int cap)
        : QObject(view), m_view(view), m_header(header), m_cap(cap)
    {
        // A measure looks at the rows in sight and a few around them: Qt's default of 1,000 rows
        // held the GUI thread for a tenth of a second a fit in a view of many rows.
        if (header->resizeContentsPrecision() < 0 || header->resizeContentsPrecision() > MeasuredRows)
            header->setResizeContentsPrecision(MeasuredRows);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &ContentColumnFitter::fitNext);
        QAbstractItemModel* model = view->model();
        if (model) {
            const auto later = [this] { schedule(); };
            connect(model, &QAbstractItemModel::rowsInserted, this, later);
            connect(model, &QAbstractItemModel::modelReset, this, later);
            connect(model, &QAbstractItemModel::dataChanged, this, later);
            connect(model, &QAbstractItemModel::layoutChanged, this, later);
        }
        connect(header, &QHeaderView::sectionResized, this, [this] {
            if (m_pressed)
                deleteLater();
        });
        header->viewport()->installEventFilter(this);
        m_timer.start(50);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            m_pressed = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            m_pressed = false;
        return false;
    }

private:
    void schedule()
    {
        // A change while a fit is under way may be in a column it has measured already: one more fit.
        if (m_next > 0)
            m_again = true;
        if (m_timer.isActive())
            return;
        const qint64 since = m_sinceFit.isValid() ? m_sinceFit.elapsed() : FitInterval;
        m_timer.start(int(qMax<qint64>(50, FitInterval - since)));
    }

    // Whether the fit widens the section (the last one stretches on its own).
    bool fitted(int section) const
    {
        int last = m_header->count() - 1;
        while (last >= 0 && m_header->isSectionHidden(last))
            --last;
        return !m_header->isSectionHidden(section) && m_header->sectionResizeMode(section) == QHeaderView::Interactive
            && !(section == last && m_header->stretchLastSection());
    }

    int nextFitted(int section) const
    {
        while (section < m_header->count() && !fitted(section))
            ++section;
        return section;
    }

    // One column of the fit; the next one on the next turn of the event loop.
    void fitNext()
    {
        if (m_next == 0)
            m_sinceFit.start();
        if (!m_view->model()) {
            m_next = 0;
            return;
        }
        const int section = nextFitted(m_next);
        if (section < m_header->count())
            widen(section);
        m_next = nextFitted(section + 1);
        if (m_next < m_header->count()) {
            m_timer.start(0);
            return;
        }
        m_next = 0;
        if (m_again) {
            m_again = false;
            schedule();
        }
    }

    void widen(int section)
    {
        const int cap = m_cap * m_view->fontMetrics().averageCharWidth();
        const int contents = m_header->orientation() == Qt::Horizontal ? m_view->sizeHintForColumn(section)
                                                                       : m_view->sizeHintForRow(section);
        const int wanted = qMin(qMax(contents, m_header->sectionSizeHint(section)), cap);
        if (wanted > m_header->sectionSize(section))
            m_header->resizeSection(section, wanted);
    }

    QAbstractItemView* m_view;
    QHeaderView* m_header;
    const int m_cap;
    QTimer m_timer;
    QElapsedTimer m_sinceFit;
    // The section the fit under way measures next (0: none under way).
    int m_next = 0;
    bool m_again = false;
    bool m_pressed = false;
    static constexpr qint64 FitInterval = 1000;
    static constexpr int MeasuredRows = 100;
};

} // namespace

void Qzen::fitColumnsToContents(QAbstractItemView* view, int capCharacters)
{
    QHeaderView* header = nullptr;
    if (auto* tree = qobject_cast<QTreeView*>(view))
        header = tree->header();
    else if (auto* table = qobject_cast<QTableView*>(view))
        header = table->horizontalHeader();
    if (!header)
        return;
    // One fitter per view, on its current model.
    const QString name = QStringLiteral("kestrovaColumnFitter");
    qDeleteAll(view->findChildren<QObject*>(name, Qt::FindDirectChildrenOnly));
    (new ContentColumnFitter(view, header, capCharacters))->setObjectName(name);
}

void Qzen::growToContents(QWidget* window)
{
    if (window->property(Qzen::GeometryRestoredProperty).toBool())
        kestrova::fitToMinimum(window);
    else
        kestrova::fitToContents(window);
}
