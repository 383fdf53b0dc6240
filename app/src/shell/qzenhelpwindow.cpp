/*
 * Shows the manual in a splitter and composes the bug report mail. The constructor routes the
 * contents tree and the index to sltLinkActivated, which loads the chosen page in the viewer; once
 * the help engine has built its contents, sltHelpInitialized opens the first page. The contents
 * pane is fitted both then and on show, since either event can change the width it needs.
 * Independent of the window, the QzenBugReport functions build one text: body joins a blank form
 * with the reformatted stack strings, and mailUrl packs it into a mailto link.
 */
#include "qzenhelpwindow.h"

#include "shell/qzenhelpviewer.h"

#include <app/kestrovaconstants.h>

#include <opcua_platform.h>
#include <opcua_proxystub.h>

#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

QzenHelpWindow::QzenHelpWindow(const QString& collectionFile) : QSplitter(nullptr)
{
    m_engine = new QHelpEngine(collectionFile, this);
    QHelpContentWidget* contents = m_engine->contentWidget();
    QHelpIndexWidget* index = m_engine->indexWidget();
    m_viewer = new QzenHelpViewer(m_engine, this);
    auto* indexPage = new QWidget(this);
    auto* indexLayout = new QVBoxLayout(indexPage);
    indexLayout->addWidget(index);
    m_filter = new QLineEdit(indexPage);
    indexLayout->addWidget(m_filter);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(contents, QStringLiteral("Contents"));
    m_tabs->addTab(indexPage, QStringLiteral("Index"));
    addWidget(m_tabs);
    addWidget(m_viewer);
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(tr("Kestrova Help"));
    setMinimumSize(800, 600);
    setStretchFactor(0, 2);
    setStretchFactor(1, 5);

    connect(contents, &QHelpContentWidget::clicked, this, &QzenHelpWindow::sltHelpContentCurrentChanged);
    connect(contents, &QHelpContentWidget::linkActivated, this, &QzenHelpWindow::sltLinkActivated);
    connect(index, &QHelpIndexWidget::documentActivated, this, [this](const QHelpLink& document, const QString&) {
        sltLinkActivated(document.url);
    });
    // With the index as context object the connection ends with the widget, so the lambda's
    // pointer is not used after it.
    connect(m_filter, &QLineEdit::textChanged, index, [index](const QString& text) { index->filterIndices(text); });
    connect(m_filter, &QLineEdit::returnPressed, index, &QHelpIndexWidget::activateCurrentItem);
    // Connected before setupData below, so that the signal for the first contents cannot be
    // missed.
    connect(m_engine->contentModel(), &QHelpContentModel::contentsCreated, this, &QzenHelpWindow::sltHelpInitialized);
    // Opening a collection that is not there would leave an empty file in its place.
    if (QFileInfo(collectionFile).isFile()) {
        m_engine->setupData();
        return;
    }
    // Escaping shows a path holding & or < as text instead of markup.
    m_viewer->setHtml(tr("<h3>The manual is not installed.</h3><p>Its file was not found: %1</p>")
                          .arg(collectionFile.toHtmlEscaped()));
}

QzenHelpWindow::~QzenHelpWindow() = default;

void QzenHelpWindow::showEvent(QShowEvent* event)
{
    QSplitter::showEvent(event);
    fitContentsPane();
}

void QzenHelpWindow::fitContentsPane()
{
    QHelpContentWidget* contents = m_engine->contentWidget();
    // The longest title plus all that surrounds it: frame, scroll bar, the tab widget's own
    // margins and 8 spare pixels. With a hint of 300, a frame of 1, a bar of 15, and tabs 260 wide
    // around contents of 250, that is 300 + 2 + 15 + 10 + 8 = 335. The cast is needed because the
    // tree view makes sizeHintForColumn protected, while the base class has it public.
    const int wanted = static_cast<QAbstractItemView*>(contents)->sizeHintForColumn(0) + 2 * contents->frameWidth()
        + contents->verticalScrollBar()->sizeHint().width() + m_tabs->width() - contents->width() + 8;
    const QList<int> now = sizes();
    // The pane only ever grows here; one the user has made wider is left alone.
    if (now.size() == 2 && now.at(0) < wanted) {
        // The page keeps its width: the window grows by what the contents lack.
        if (isVisible())
            resize(width() + wanted - now.at(0), height());
        setSizes({wanted, now.at(1)});
    }
}

void QzenHelpWindow::sltHelpInitialized()
{
    QHelpContentWidget* contents = m_engine->contentWidget();
    QAbstractItemModel* model = contents->model();
    if (!model)
        return;
    const QModelIndex top = model->index(0, 0);
    const QModelIndex first = model->index(0, 0, top);
    // Expanding comes before the fit, so that the titles of the children count towards the width.
    contents->expand(top);
    // Making an item current emits no click, so its page has to be loaded explicitly below. With
    // empty contents both indexes are invalid and nothing is loaded.
    contents->setCurrentIndex(first);
    fitContentsPane();
    if (first.isValid())
        if (QHelpContentItem* item = m_engine->contentModel()->contentItemAt(first))
            sltLinkActivated(item->url());
}

// Wired to clicks: moving through the tree by keyboard loads nothing until an item is activated,
// which arrives through linkActivated.
void QzenHelpWindow::sltHelpContentCurrentChanged(const QModelIndex& index)
{
    if (QHelpContentItem* item = m_engine->contentModel()->contentItemAt(index))
        sltLinkActivated(item->url());
}

void QzenHelpWindow::sltLinkActivated(const QUrl& url)
{
    m_viewer->load(url);
}

namespace QzenBugReport {

QString versionBlock(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('\\'));
    if (parts.size() < 6)
        return parts.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // One arg call with six values fills all places in a single pass, so a "%2" inside a part is
    // not taken for a place.
    QString block = QStringLiteral("   Version:%1\n   Source Timestamp:%2\n   Build Timestamp:%3\n   Vendor Name:%4\n"
                                   "   Vendor Info:%5\n   Compiler:%6\n\n")
                        .arg(parts.at(0), parts.at(1), parts.at(2), parts.at(3), parts.at(4), parts.at(5));
    return block + parts.mid(6).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// "A\B" becomes "A", then "   B" on its own line; the indent of the first piece comes from the
// heading that body puts before it.
QString configurationBlock(const QString& configuration)
{
    return QString(configuration).replace(QLatin1Char('\\'), QStringLiteral("\n   ")) + QStringLiteral("\n\n");
}

QString recipient()
{
    return QCoreApplication::translate("QzenBugReport", "Kestrova Support <kestrova-support@tessvale.example>");
}

QString body()
{
    // A null pointer reads as empty text, for which versionBlock gives a lone line break.
    const auto latin = [](const char* text) { return QString::fromLatin1(text ? text : ""); };
    QString system = QCoreApplication::translate("QzenBugReport", "Kestrova:\n   Version %1 %2\n\n")
                         .arg(Kestrova::applicationVersion(), Kestrova::buildNumber());
    system += QStringLiteral("Stack Version:\n") + versionBlock(latin(OpcUa_ProxyStub_GetVersion()));
    system += QStringLiteral("Stack Configuration:\n   ") + configurationBlock(latin(OpcUa_ProxyStub_GetStaticConfigString()));
    system += QStringLiteral("Platform Layer Version:\n") + versionBlock(latin(OpcUa_P_GetVersion()));
    system += QStringLiteral("Platform Layer Configuration:\n   ") + configurationBlock(latin(OpcUa_P_GetConfigString()));
    system += QStringLiteral("Operating System:\n   Linux\n");
    const QString insert = QStringLiteral("   (Insert Text here)\n\n");
    return QStringLiteral("Overview:\n") + insert + QStringLiteral("Steps to Reproduce:\n") + insert
        + QStringLiteral("Actual Results:\n") + insert + QStringLiteral("Expected Results:\n")
        + QStringLiteral("   (Insert Text here)\n\n\n\n\n\n") + system;
}

QUrl mailUrl()
{
    const QString subject = QCoreApplication::translate("QzenBugReport", "Bug in Kestrova");
    // The body is percent-encoded because its line breaks, & or # would otherwise cut the field
    // short. All three values go in by one arg call: in a chain, a later call would take an escape
    // such as %20 for a place to fill.
    const QString text = QCoreApplication::translate("QzenBugReport", "mailto:%1?subject=%2&body=%3")
                             .arg(recipient(), subject, QString::fromLatin1(QUrl::toPercentEncoding(body())));
    return QUrl::fromEncoded(text.toLocal8Bit());
}

} // namespace QzenBugReport
