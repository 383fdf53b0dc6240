/*
 * Builds a tree of three levels: plug-in, interface, feature. The constructor lays out the window,
 * prepares the icons and then calls addPlugin for each object the manager returns; addPlugin tests
 * the object for the known interfaces by cast and calls addInterface for each hit. The tree is
 * filled once, so plug-ins loaded while the dialog is open do not appear.
 */
#include "qzenplugindialog.h"

#include "qzenpluginmanager.h"
#include "../shell/dialoggeometry_p.h"

#include <app/qzenplugininterface.h>

#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

QzenPluginDialog::QzenPluginDialog(QzenPluginManager* manager, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("QzenPluginDialog"));
    setWhatsThis(tr("<b>Plugin Information</b><br>Shows all loaded plugins and the interfaces they implement."));
    setWindowTitle(tr("Plugin Information"));

    // Columns 0 and 2 stretch equally, which keeps the OK button in column 1 centred.
    auto* layout = new QGridLayout(this);
    layout->setColumnStretch(0, 1);
    layout->setColumnStretch(2, 1);
    auto* label = new QLabel(tr("Kestrova found the following plugins:"), this);
    layout->addWidget(label, 0, 0, 1, 3);
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(1);
    m_tree->header()->hide();
    // A line longer than the window is scrolled to, not cut.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tree->setAlternatingRowColors(false);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(m_tree, 1, 0, 1, 3);
    auto* ok = new QPushButton(tr("OK"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(ok, 2, 1);

    // The icons must be ready before addPlugin runs, because the items take their own copies. An
    // expanded item is drawn with the On pixmap, a collapsed one with Off.
    m_interfaceIcon.addPixmap(style()->standardPixmap(QStyle::SP_DirOpenIcon), QIcon::Normal, QIcon::On);
    m_interfaceIcon.addPixmap(style()->standardPixmap(QStyle::SP_DirClosedIcon), QIcon::Normal, QIcon::Off);
    m_featureIcon.addPixmap(style()->standardPixmap(QStyle::SP_ArrowRight), QIcon::Normal, QIcon::Off);

    // Without a manager the tree stays empty.
    if (manager)
        for (QObject* object : manager->plugins())
            addPlugin(object, tr("Static Plugin"));

    kestrova::restoreDialogGeometry(this);
}

// Saving on destruction covers each way of closing the dialog.
QzenPluginDialog::~QzenPluginDialog()
{
    kestrova::saveDialogGeometry(this);
}

// An object without QzenPluginInterface keeps the plain text as its label.
void QzenPluginDialog::addPlugin(QObject* object, const QString& text)
{
    auto* item = new QTreeWidgetItem(m_tree, QStringList(text));
    item->setExpanded(true);
    QFont font = item->font(0);
    font.setWeight(75);
    item->setFont(0, font);
    if (auto* plugin = qobject_cast<QzenPluginInterface*>(object)) {
        // Both values go into one arg call, so a "%2" inside a plug-in name stays as it is. A
        // plug-in "Trend" is shown as "Trend (Static Plugin)".
        item->setText(0, QStringLiteral("%1 (%2)").arg(plugin->name(), text));
        addInterface(item, QStringLiteral("PluginInterface"), QStringList());
    }
    if (qobject_cast<QzenAppEventInterface*>(object))
        addInterface(item, QStringLiteral("ApplicationEventInterface"), QStringList());
    if (auto* document = qobject_cast<QzenDocumentInterface*>(object))
        addInterface(item, QStringLiteral("DocumentInterface"), document->documentTypes());
}

void QzenPluginDialog::addInterface(QTreeWidgetItem* pluginItem, const QString& name, const QStringList& features)
{
    auto* interfaceItem = new QTreeWidgetItem(pluginItem, QStringList(name));
    interfaceItem->setIcon(0, m_interfaceIcon);
    // Each feature is a copy, so cutting the trailing dots, "Trend View..." to "Trend View",
    // leaves the caller's list unchanged.
    for (QString feature : features) {
        if (feature.endsWith(QLatin1String("...")))
            feature.chop(3);
        auto* featureItem = new QTreeWidgetItem(interfaceItem, QStringList(feature));
        featureItem->setIcon(0, m_featureIcon);
    }
    interfaceItem->setExpanded(true);
}
