/*
 * Shows which applications of a PubSub domain send to and receive from each other, on one page for
 * the whole domain and one for a single application. The relations are not stored: each load works
 * them out by testing pairs of published and subscribed data sets with pubSubReceivesFrom(), and
 * fills one tree for each direction. Both pages follow the same cycle, in which a set method loads
 * the object, edits mark the page as modified, and sltOk() writes them, reloads and emits
 * modified(). The application page can also open its connection in a dialog and carries its own
 * unapplied edits across that.
 */
#include "pubsubconfigpage_domain.h"

#include "pubsubconfigelementsupport.h"
#include "pubsubconfigpage_connection.h"
#include "pubsubconfigproject.h"
#include "pubsubconfigurationdata.h"

#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace PubSubBase;

// A reader is matched to a writer by the writer id together with the publisher id, as writer ids
// can repeat between publishers. A reader set to publisher 10 and writer 5 receives from writer 5
// of publisher 10, but not from writer 5 of publisher 11. An absent link in the chain counts as no
// relation.
bool pubSubReceivesFrom(const SubDataSet* sub, const PubDataSet* pub)
{
    if (!sub || !pub || !sub->reader || !pub->writer || !pub->writer->writerGroup()) return false;
    const PubSubConnection* connection = pub->writer->writerGroup()->connection();
    return connection && sub->reader->dataSetWriterId() == pub->writer->dataSetWriterId() &&
           sub->reader->publisherId() == connection->publisherId();
}

namespace {

// The login icon marks partners that receive and the logout icon partners that send.
const char* const LoginIcon = ":/images/baseline_login_black_24dp.png";
const char* const LogoutIcon = ":/images/baseline_logout_black_24dp.png";

// The number of headers sets the number of columns: one on the domain page, two on the application
// page.
QTreeWidget* relationTree(QWidget* parent, const char* name, const QStringList& headers)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QLatin1String(name));
    tree->setColumnCount(headers.size());
    tree->setHeaderLabels(headers);
    tree->setAlternatingRowColors(true);
    return tree;
}

// The form of both pages: a top row and a splitter with the two relation trees.
QHBoxLayout* buildRelationForm(QWidget* contents, QTreeWidget* outTree, QTreeWidget* inTree)
{
    auto* layout = new QVBoxLayout(contents);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    auto* splitter = new QSplitter(Qt::Vertical, contents);
    splitter->setObjectName(QStringLiteral("splitter"));
    // The splitter becomes the parent of both trees, in place of the widget they were created
    // with.
    splitter->addWidget(outTree);
    splitter->addWidget(inTree);
    layout->addWidget(splitter);
    // The row is still empty; each page puts its own fields into it.
    return row;
}

// A name longer than its column shows cut: the item's tool tips give it whole.
void withToolTips(QTreeWidgetItem* item)
{
    // Copies the texts as they are now, so it has to be called after the columns are filled.
    for (int column = 0; column < item->columnCount(); ++column) item->setToolTip(column, item->text(column));
}

QString configurationName(const PubSubApp* app)
{
    return app && app->configuration ? app->configuration->name() : QString();
}

// The applications that receive from (or send to) each data set of the application, once each,
// without the application itself.
QList<PubSubApp*> partnersOf(const PubSubApp* app, const PubSubDomain* domain, bool sending)
{
    // Partners come in the order of the domain's applications. If application A publishes two data
    // sets and B reads both, B is found twice and listed once.
    QList<PubSubApp*> partners;
    if (!domain) return partners;
    // The loops below also visit the application itself; this is where it is dropped, along with
    // repeated and null partners.
    auto add = [&](PubSubApp* partner) {
        if (partner && partner != app && !partners.contains(partner)) partners.append(partner);
    };
    for (PubSubApp* other : domain->apps)
    {
        if (sending)
        {
            for (PubDataSet* pub : app->pubDataSets)
                for (SubDataSet* sub : other->subDataSets)
                    if (pubSubReceivesFrom(sub, pub)) add(sub->app);
        }
        else
        {
            for (SubDataSet* sub : app->subDataSets)
                for (PubDataSet* pub : other->pubDataSets)
                    if (pubSubReceivesFrom(sub, pub)) add(pub->app);
        }
    }
    return partners;
}

// The domain must not be null; setDomain() returns early in that case. Each application becomes a
// top item, even one without partners.
void fillDomainTree(QTreeWidget* tree, const PubSubDomain* domain, bool sending, QzenPubSubConfigProject* project)
{
    tree->clear();
    for (PubSubApp* app : domain->apps)
    {
        // An application item as the project tree makes it.
        QTreeWidgetItem* item = project ? project->createAppItem(nullptr, app)
                                        : new QTreeWidgetItem(QStringList(app->displayName()));
        // createAppItem() was given no parent, so the item is put into the tree here, which then
        // owns it and its children.
        tree->addTopLevelItem(item);
        for (PubSubApp* partner : partnersOf(app, domain, sending))
        {
            auto* child = new QTreeWidgetItem(item, QStringList(configurationName(partner)));
            child->setIcon(0, QIcon(QLatin1String(sending ? LoginIcon : LogoutIcon)));
            withToolTips(child);
        }
    }
    tree->expandToDepth(1);
}

QString writerName(const PubDataSet* pub)
{
    return pub && pub->writer ? Qzen::toQString(pub->writer->name()) : QString();
}

QString readerName(const SubDataSet* sub)
{
    return sub && sub->reader ? Qzen::toQString(sub->reader->name()) : QString();
}

// Lists partners as top items and below each the matching reader and writer pairs. Column 0 names
// the partner's side and column 1 this application's side. The application must not be null, its
// domain may be.
void fillAppTree(QTreeWidget* tree, const PubSubApp* app, bool sending)
{
    tree->clear();
    const PubSubDomain* domain = app->domain;
    // Partner application -> (column 0, column 1) in the order found.
    QList<PubSubApp*> partners;
    // A QHash keeps no order, so the separate list of partners holds the order in which they were
    // found.
    QHash<PubSubApp*, QList<QStringList>> rows;
    // Unlike partnersOf(), this keeps each match. If B's readers R1 and R2 receive from this
    // application's writers W1 and W2, there is one item for B with the rows R1, W1 and R2, W2.
    auto file = [&](PubSubApp* partner, const QString& first, const QString& second) {
        if (!partner || partner == app) return;
        if (!partners.contains(partner)) partners.append(partner);
        rows[partner].append({first, second});
    };
    if (domain)
    {
        if (sending)
        {
            // This application's own data sets form the outer loop, so the rows of a partner
            // follow their order.
            for (PubDataSet* pub : app->pubDataSets)
                for (PubSubApp* other : domain->apps)
                    for (SubDataSet* sub : other->subDataSets)
                        if (pubSubReceivesFrom(sub, pub)) file(sub->app, readerName(sub), writerName(pub));
        }
        else
        {
            for (SubDataSet* sub : app->subDataSets)
                for (PubSubApp* other : domain->apps)
                    for (PubDataSet* pub : other->pubDataSets)
                        if (pubSubReceivesFrom(sub, pub)) file(pub->app, writerName(pub), readerName(sub));
        }
    }
    for (PubSubApp* partner : partners)
    {
        auto* item = new QTreeWidgetItem(tree, QStringList(configurationName(partner)));
        item->setIcon(0, QIcon(QLatin1String(sending ? LoginIcon : LogoutIcon)));
        withToolTips(item);
        for (const QStringList& columns : rows.value(partner)) withToolTips(new QTreeWidgetItem(item, columns));
    }
    tree->expandToDepth(1);
    // Leaves out the last column: of two columns only column 0 is handled.
    for (int column = 0; column + 1 < tree->columnCount(); ++column) tree->resizeColumnToContents(column);
}

} // namespace

// ------------------------------------------------------------------------------------------ domain

QzenPubSubDomainPage::QzenPubSubDomainPage(QWidget* parent)
    : QzenPubSubAbstractPage(9, parent)
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("QzenPubSubDomainPage"));
    QWidget* contents = createScrollArea();
    address_lineEdit = new QLineEdit(contents);
    address_lineEdit->setObjectName(QStringLiteral("address_lineEdit"));
    out_treeWidget = relationTree(contents, "out_treeWidget", {tr("Publisher to Subscriber relations")});
    in_treeWidget = relationTree(contents, "in_treeWidget", {tr("Subscriber to Publisher relations")});
    QHBoxLayout* row = buildRelationForm(contents, out_treeWidget, in_treeWidget);
    row->addWidget(address_lineEdit);
    row->addStretch();
}

// The address field is connected here and not in the constructor, so the page reports no edits
// before it has its application interface.
void QzenPubSubDomainPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    connect(address_lineEdit, &QLineEdit::textChanged, this, &QzenPubSubDomainPage::sltDomainChanged);
}

// The configuration is not used, since each application in the domain brings its own. The object
// must be a PubSubDomain, as the cast is unchecked.
void QzenPubSubDomainPage::loadItem(PubSubConfigurationData*, void* object)
{
    setDomain(static_cast<PubSubDomain*>(object));
}

// Loads the page and also serves as its reload. Null only drops the pointer and leaves the last
// content visible.
void QzenPubSubDomainPage::setDomain(PubSubDomain* domain)
{
    m_domain = domain;
    if (domain == nullptr) return;
    address_lineEdit->setText(Qzen::toQString(domain->address));
    const QString tip = PubSubElementSupport::addressToolTip(domain->transportProfile, QStringLiteral("QzenPubSubDomainPage"),
                                                             QStringLiteral("the connections"));
    if (!tip.isEmpty()) address_lineEdit->setToolTip(tip);
    fillDomainTree(out_treeWidget, domain, true, project());
    fillDomainTree(in_treeWidget, domain, false, project());
    // Comes after setText(), whose textChanged signal has just marked the page as modified.
    loadFinished();
}

// The page does not own the domain. Once the pointer is dropped, Ok and Cancel have no effect.
void QzenPubSubDomainPage::clearObjects()
{
    m_domain = nullptr;
}

// Gives the text as typed, which differs from the domain's address until sltOk() has run.
QString QzenPubSubDomainPage::address() const
{
    return address_lineEdit->text();
}

void QzenPubSubDomainPage::sltDomainChanged()
{
    setModified();
}

void QzenPubSubDomainPage::sltOk()
{
    if (m_domain == nullptr) return;
    const QString text = address_lineEdit->text();
    // addressChanged is set only for a real difference, so pressing Ok on an untouched address
    // does not flag it. modified() is emitted below in either case.
    if (Qzen::toQString(m_domain->address) != text)
    {
        m_domain->address = Qzen::toUaString(text);
        m_domain->addressChanged = true;
    }
    setDomain(m_domain);
    emit modified();
}

void QzenPubSubDomainPage::sltCancel()
{
    if (m_domain) setDomain(m_domain);
}

// ------------------------------------------------------------------------------------- application

QzenPubSubAppPage::QzenPubSubAppPage(QWidget* parent)
    : QzenPubSubAbstractPage(9, parent)
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("QzenPubSubAppPage"));
    QWidget* contents = createScrollArea();
    enabled_toolButton = new QToolButton(contents);
    enabled_toolButton->setObjectName(QStringLiteral("enabled_toolButton"));
    enabled_toolButton->setText(QStringLiteral("..."));
    enabled_toolButton->setToolTip(tr("Enable/Disable"));
    enabled_toolButton->setCheckable(true);
    enabled_toolButton->setChecked(true);
    name_lineEdit = new QLineEdit(contents);
    name_lineEdit->setObjectName(QStringLiteral("name_lineEdit"));
    name_lineEdit->setToolTip(tr("PubSub Configuration Name"));
    // Locked until setApp() finds a configuration whose mode allows renaming.
    name_lineEdit->setEnabled(false);
    details_toolButton = new QToolButton(contents);
    details_toolButton->setObjectName(QStringLiteral("details_toolButton"));
    details_toolButton->setText(QStringLiteral("..."));
    details_toolButton->setToolTip(tr("PubSub Connection Properties..."));
    details_toolButton->setIcon(QIcon(QStringLiteral(":/images/serverproperties.png")));
    out_treeWidget = relationTree(contents, "out_treeWidget",
                                  {tr("Subscribers receiving from this application"), tr("DataSet Writer")});
    in_treeWidget = relationTree(contents, "in_treeWidget",
                                 {tr("Publishers sending to this application"), tr("DataSet Reader")});
    // Column 0 takes the spare width and column 1 just fits its names. Stretching of the last
    // section is turned off so that it does not claim that width for column 1.
    for (QTreeWidget* tree : {out_treeWidget, in_treeWidget})
    {
        tree->header()->setStretchLastSection(false);
        tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
        tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    }
    QHBoxLayout* row = buildRelationForm(contents, out_treeWidget, in_treeWidget);
    row->addWidget(enabled_toolButton);
    row->addWidget(name_lineEdit);
    row->addWidget(details_toolButton);
    row->addStretch();
    // No click has happened yet, so the icon is matched to the initial checked state by hand.
    updateEnabledIcon();
    connect(name_lineEdit, &QLineEdit::textChanged, this, &QzenPubSubAppPage::sltAppChanged);
    // Uses clicked and not toggled: setChecked() in setApp() does not emit clicked, so a load does
    // not look like an edit. Code that sets the button on the user's behalf must call
    // sltAppChanged() itself, as sltShowDetails() does.
    connect(enabled_toolButton, &QToolButton::clicked, this, &QzenPubSubAppPage::sltAppChanged);
    connect(details_toolButton, &QToolButton::clicked, this, &QzenPubSubAppPage::sltShowDetails);
}

void QzenPubSubAppPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    name_lineEdit->setEnabled(false);
}

void QzenPubSubAppPage::loadItem(PubSubConfigurationData*, void* object)
{
    setApp(static_cast<PubSubApp*>(object));
}

// Reads the state from the button, so it has to follow each setChecked() call.
void QzenPubSubAppPage::updateEnabledIcon()
{
    enabled_toolButton->setIcon(QIcon(enabled_toolButton->isChecked() ? QStringLiteral(":/images/on.png")
                                                                      : QStringLiteral(":/images/clearlog.png")));
}

// Used for loading, for Cancel and after an apply. Null only drops the pointer.
void QzenPubSubAppPage::setApp(PubSubApp* app)
{
    m_app = app;
    if (app == nullptr) return;
    // Without a connection there is nothing to switch or show in the dialog.
    details_toolButton->setEnabled(app->connection != nullptr);
    enabled_toolButton->setEnabled(app->connection != nullptr);
    // Without a connection the button shows off, and it was disabled above so that it cannot be
    // switched.
    enabled_toolButton->setChecked(app->connection != nullptr && app->connection->isEnabled());
    updateEnabledIcon();
    PubSubConfigurationData* configuration = app->configuration;
    name_lineEdit->setText(configuration ? configuration->name() : QString());
    // The same condition decides in sltOk() whether the name is written; the two must stay in
    // step, or a name could be typed that is never stored.
    name_lineEdit->setEnabled(configuration && configuration->configMode() == PubSubConfigurationData::ModeNew);
    fillAppTree(out_treeWidget, app, true);
    fillAppTree(in_treeWidget, app, false);
    loadFinished();
}

void QzenPubSubAppPage::clearObjects()
{
    m_app = nullptr;
}

QString QzenPubSubAppPage::name() const
{
    return name_lineEdit->text();
}

void QzenPubSubAppPage::sltAppChanged()
{
    updateEnabledIcon();
    setModified();
}

void QzenPubSubAppPage::sltOk()
{
    if (m_app == nullptr) return;
    PubSubConfigurationData* configuration = m_app->configuration;
    // True when the configuration may be renamed, whether or not the text differs. In other modes
    // the name is neither checked nor written.
    const bool renamed = configuration && configuration->configMode() == PubSubConfigurationData::ModeNew;
    // A blank name shows as an empty item in the trees and in the lists the user chooses from.
    if (renamed && name_lineEdit->text().trimmed().isEmpty())
    {
        PubSubElementSupport::ask(QMessageBox::Warning, tr("Invalid Configuration Name"),
                                  tr("The PubSub configuration needs a name. Please enter one."));
        return;
    }
    if (renamed) configuration->assignName(name_lineEdit->text());
    // Touches the connection only if the state differs, so an Ok for the name alone leaves it as
    // it was.
    if (m_app->connection && m_app->connection->isEnabled() != enabled_toolButton->isChecked())
        m_app->connection->setEnabled(enabled_toolButton->isChecked());
    setApp(m_app);
    emit modified();
}

void QzenPubSubAppPage::sltCancel()
{
    if (m_app) setApp(m_app);
}

// Edits the connection in a modal dialog with a page of its own. If the dialog applied something
// this page is reloaded, and the name and the switch as the user had left them are put back as
// unapplied edits.
void QzenPubSubAppPage::sltShowDetails()
{
    if (m_app == nullptr || m_app->connection == nullptr) return;
    QzenPubSubPagesDialog dialog;
    dialog.setWindowTitle(tr("Connection settings"));
    auto* layout = new QVBoxLayout(&dialog);
    // Created without a parent; adding it to the layout makes the dialog its parent, which deletes
    // it when this method returns.
    auto* page = new QzenPubSubConnectionPage;
    // The project, the interface and the modes are set first, because setConnection() is the call
    // that loads the page.
    page->setProject(project());
    page->setApplicationInterface(applicationInterface());
    page->setExpertMode(false);
    page->setAddressEditable(false);
    page->setConnection(m_app->configuration, m_app->connection);
    layout->addWidget(page);
    dialog.addPage(page);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Edits of this page not yet applied outlive the reload after the dialog.
    const QString typed = name_lineEdit->text();
    // Saved before the dialog runs, while the stored name is still the old one. Stored A and typed
    // B gives true: setApp() puts A back into the field, and B is restored after it.
    const bool nameEdited = isModified() && m_app->configuration && typed != m_app->configuration->name();
    const bool checked = enabled_toolButton->isChecked();
    // Compared with the connection before the dialog, which may itself change the enabled state.
    const bool toggled = isModified() && checked != m_app->connection->isEnabled();
    dialog.setProject(project(), m_app->configuration);
    Qzen::exec(&dialog);
    // A reload or a removal while the dialog was open took the application and its connection.
    if (dialog.objectsDropped()) return;
    // If nothing was applied the page is not reloaded, and the user's edits are still in the
    // widgets.
    if (dialog.applied())
    {
        setApp(m_app);
        emit modified();
        // Receivers of modified() can have called clearObjects() on this page, so the pointer is
        // tested again.
        if (!m_app) return;
        if (nameEdited) name_lineEdit->setText(typed);
        if (toggled) enabled_toolButton->setChecked(checked);
        // setChecked() emits no clicked signal, so the icon and the modified mark that the reload
        // reset are brought up to date here.
        if (nameEdited || toggled) sltAppChanged();
    }
}
