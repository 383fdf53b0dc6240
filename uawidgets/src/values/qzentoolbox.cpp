/*
 * Shows a vertical stack of titled pages inside a scroll area, where pages open and close
 * independently. A page handed in is wrapped in a QzenToolBoxPage, whose toggle button hides or
 * shows it and reports this through visibilityChanged; the tool box answers by recomputing its
 * trailing stretch. m_pages and m_pageLayout run in parallel: layout item i is wrapper i, and the
 * optional stretch comes after the last wrapper. Titles live in m_itemTexts, which can be filled
 * before the pages exist, so its length may differ from the number of pages.
 */
#include <uawidgets/qzentoolbox.h>

#include <uawidgets/qzenbuttonkeys.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

// Must stay outside any namespace, since Q_INIT_RESOURCE cannot be used inside one. The static
// local makes the registration run once, however many pages are built.
static void initToolBoxResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(toolbox);
        return true;
    }();
    Q_UNUSED(done);
}

// ------------------------------------------------------------------ page wrapper

QzenToolBoxPage::QzenToolBoxPage(QWidget* page, QWidget* parent, Qt::WindowFlags f)
    : QWidget(parent, f), m_page(page)
{
    initToolBoxResources();
    m_title = new QLabel;
    // The label paints its Window brush only with this set; without it the grey title bar would
    // not appear.
    m_title->setAutoFillBackground(true);
    m_title->setMargin(2);
    m_title->setIndent(5);
    m_title->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    QPalette palette = m_title->palette();
    const QColor white(255, 255, 255), grey(128, 128, 128), disabledText(106, 104, 100);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    {
        palette.setBrush(group, QPalette::WindowText, QBrush(white));
        palette.setBrush(group, QPalette::Base, QBrush(white));
        palette.setBrush(group, QPalette::Window, QBrush(grey));
    }
    palette.setBrush(QPalette::Disabled, QPalette::WindowText, QBrush(disabledText));
    palette.setBrush(QPalette::Disabled, QPalette::Base, QBrush(grey));
    palette.setBrush(QPalette::Disabled, QPalette::Window, QBrush(grey));
    m_title->setPalette(palette);

    m_toggle = new QToolButton;
    m_toggle->setCheckable(true);
    // Set before the connection below, so the initial open state triggers no call of
    // toggleVisibility().
    m_toggle->setChecked(true);
    m_toggle->setAutoRaise(true);
    QIcon icon;
    icon.addFile(QStringLiteral(":/uawidgets/images/showGroup.png"), QSize(), QIcon::Normal, QIcon::Off);
    icon.addFile(QStringLiteral(":/uawidgets/images/hideGroup.png"), QSize(), QIcon::Normal, QIcon::On);
    m_toggle->setIcon(icon);
    // In a dialog Return would otherwise press the dialog's default button.
    Qzen::clickOnReturn(m_toggle);

    m_titleRow = new QHBoxLayout;
    m_titleRow->setContentsMargins(0, 0, 0, 0);
    m_titleRow->addWidget(m_title);
    m_titleRow->addWidget(m_toggle);

    m_mainLayout = new QVBoxLayout;
    m_mainLayout->setContentsMargins(0, 0, 0, 0);
    m_mainLayout->addLayout(m_titleRow);
    if (m_page)
        m_mainLayout->addWidget(m_page);
    setLayout(m_mainLayout);
    setContentsMargins(0, 0, 0, 0);
    connect(m_toggle, &QToolButton::toggled, this, &QzenToolBoxPage::toggleVisibility);
}

// Gives the page up without deleting it: afterwards it has no parent and belongs to the caller. A
// second call returns null, and toggling then only emits the signal.
QWidget* QzenToolBoxPage::takePage()
{
    QWidget* page = m_page;
    m_page = nullptr;
    if (page)
    {
        m_mainLayout->removeWidget(page);
        page->setParent(nullptr);
    }
    return page;
}

// The page is switched before the signal goes out, because updateStretch(), reached through that
// signal, reads the page's hidden state.
void QzenToolBoxPage::toggleVisibility(bool bVisible)
{
    if (m_page)
        m_page->setVisible(bVisible);
    emit visibilityChanged(bVisible);
}

// ------------------------------------------------------------------ tool box

namespace {
// The most a tool box asks of its window's width for its pages.
constexpr int MaxMinimumWidth = 480;
} // namespace

QzenToolBox::QzenToolBox(QWidget* parent) : QWidget(parent), m_currentIndex(0)
{
    m_pageLayout = new QVBoxLayout;
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLayout->setSpacing(6);
    auto* content = new QWidget;
    content->setLayout(m_pageLayout);
    content->installEventFilter(this);
    m_scrollArea = new QScrollArea;
    m_scrollArea->setWidget(content);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // QScrollArea::setWidget() turns this fill on, so it has to be switched off after that call.
    content->setAutoFillBackground(false);
    m_scrollArea->viewport()->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scrollArea);
}

QzenToolBox::~QzenToolBox() = default;

QSize QzenToolBox::sizeHint() const
{
    return QSize(200, 200);
}

// With a content hint of 300 and a bar of 15 the minimum width becomes 315; a hint of 600 is held
// at 480. Returning false lets the content handle its resize as well.
bool QzenToolBox::eventFilter(QObject* watched, QEvent* event)
{
    // Pages are shown whole in width up to a bound; a wider page scrolls sideways rather than
    // widening the window the tool box sits in. The bar's own width is not laid out until it is
    // first shown: its size hint is the width it will take.
    if (watched == m_scrollArea->widget() && event->type() == QEvent::Resize)
        m_scrollArea->setMinimumWidth(qMin(m_scrollArea->widget()->minimumSizeHint().width()
                                               + m_scrollArea->verticalScrollBar()->sizeHint().width(),
                                           MaxMinimumWidth));
    return false;
}

// Counts layout items, so the result is one more than the number of pages while the stretch is
// present.
int QzenToolBox::layoutItemCount() const
{
    return m_pageLayout->count();
}

QString QzenToolBox::currentItemText() const
{
    return m_currentIndex >= 0 ? m_itemTexts.value(m_currentIndex) : QString();
}

void QzenToolBox::setCurrentItemText(const QString& sText)
{
    if (m_currentIndex >= 0 && m_currentIndex < m_pages.size())
    {
        m_pages.at(m_currentIndex)->titleLabel()->setText(sText);
        if (m_currentIndex < m_itemTexts.size())
            m_itemTexts[m_currentIndex] = sText;
    }
    emit currentItemTextChanged(sText);
    emit itemTextsChanged(m_itemTexts);
}

// Empty parts are kept so that positions still match pages: "A||C" leaves the second title blank.
// With three pages and "A|B" the third is titled Page_3, while m_itemTexts holds just the two
// entries. Surplus texts stay in the list for pages inserted later.
void QzenToolBox::setItemTexts(const QString& sTexts)
{
    m_itemTexts = sTexts.split(QLatin1Char('|'), Qt::KeepEmptyParts);
    for (int i = 0; i < m_pages.size(); ++i)
        m_pages.at(i)->titleLabel()->setText(
            i < m_itemTexts.size() ? m_itemTexts.at(i) : tr("Page_%1").arg(i + 1));
    emit itemTextsChanged(m_itemTexts);
}

void QzenToolBox::addPage(QWidget* page)
{
    insertPage(count(), page);
}

void QzenToolBox::insertPage(int index, QWidget* page)
{
    index = qBound(0, index, count());
    auto* wrapper = new QzenToolBoxPage(page, this);
    m_pageLayout->insertWidget(index, wrapper);
    // A text already stored for this position titles the page. Otherwise a default is built from
    // the count before insertion, so the first page becomes Page_1, and that default is stored as
    // well.
    if (index < m_itemTexts.size())
    {
        wrapper->titleLabel()->setText(m_itemTexts.at(index));
    }
    else
    {
        const QString title = tr("Page_%1").arg(count() + 1);
        wrapper->titleLabel()->setText(title);
        m_itemTexts.insert(qMin(index, m_itemTexts.size()), title);
        emit itemTextsChanged(m_itemTexts);
    }
    // m_pages is updated before setCurrentIndex() can emit, so a listener already finds the new
    // wrapper. updateStretch() comes last because it compares the sizes of the layout and m_pages.
    m_pages.insert(index, wrapper);
    setCurrentIndex(index);
    connect(wrapper, &QzenToolBoxPage::visibilityChanged, this, &QzenToolBox::pageVisibilityChanged);
    updateStretch();
}

void QzenToolBox::removePage(int index)
{
    if (index < 0 || index >= m_pages.size())
        return;
    QzenToolBoxPage* wrapper = m_pages.takeAt(index);
    m_pageLayout->removeWidget(wrapper);
    // Detaches the page first; otherwise deleting the wrapper would destroy it as a child.
    wrapper->takePage();
    delete wrapper;
    if (index < m_itemTexts.size())
        m_itemTexts.removeAt(index);
    updateStretch();
    emit itemTextsChanged(m_itemTexts);
}

// Stores the index without a range check; setCurrentItemText() tests it against m_pages before
// use.
void QzenToolBox::setCurrentIndex(int index)
{
    if (index == m_currentIndex)
        return;
    m_currentIndex = index;
    emit currentIndexChanged(index);
}

void QzenToolBox::pageVisibilityChanged(bool)
{
    updateStretch();
}

// With no page open, a stretch takes up the spare height and keeps the title bars at the top; once
// a page is open the stretch goes, leaving that height to the pages. Three closed pages bring the
// layout count from 3 to 4, and opening one brings it back to 3. Comparing the counts prevents a
// second stretch.
void QzenToolBox::updateStretch()
{
    bool anyOpen = false;
    // isHidden() stays false for a page that is invisible only because an ancestor is, so a tool
    // box that is itself hidden does not count its pages as closed.
    for (const QzenToolBoxPage* wrapper : qAsConst(m_pages))
        if (wrapper->page() && !wrapper->page()->isHidden())
            anyOpen = true;
    if (!anyOpen)
    {
        if (m_pageLayout->count() == m_pages.size())
            m_pageLayout->addStretch();
    }
    else if (m_pageLayout->count() > m_pages.size())
    {
        // takeAt() hands over ownership of the item, so it is deleted here.
        delete m_pageLayout->takeAt(m_pageLayout->count() - 1);
    }
}
