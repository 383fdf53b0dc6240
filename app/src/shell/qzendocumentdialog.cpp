/*
 * Lets the user choose one of the document types that the loaded plug-ins offer and then creates a
 * widget of that type. The combo box is the shared state: each entry holds the type name as its
 * text and the plug-in that offers it as its data, and both the description and the new widget are
 * obtained by looking up that plug-in again. The chosen row is remembered in the settings when the
 * dialog is accepted and selected again the next time.
 */
#include "qzendocumentdialog.h"

#include "plugins/qzenpluginmanager.h"

#include <app/qzenplugininterface.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QTextBrowser>
#include <QVBoxLayout>

QzenDocumentDialog::QzenDocumentDialog(QzenPluginManager* plugins, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent), m_plugins(plugins)
{
    setObjectName(QStringLiteral("DocumentDialog"));
    resize(353, 362);
    setWindowTitle(tr("Add Document"));
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));

    const QString typeHelp = tr("<b>Document Type</b><br>All available document types can be selected here.");
    auto* typeBlock = new QVBoxLayout;
    typeBlock->setObjectName(QStringLiteral("vboxLayout"));
    typeBlock->setSpacing(6);
    typeBlock->setContentsMargins(0, 0, 0, 0);
    auto* typeLabel = new QLabel(tr("Document Type:"), this);
    typeLabel->setObjectName(QStringLiteral("label_DocumentType"));
    typeLabel->setWhatsThis(typeHelp);
    m_types = new QComboBox(this);
    m_types->setObjectName(QStringLiteral("comboBox_DocumentTypes"));
    m_types->setWhatsThis(typeHelp);
    typeBlock->addWidget(typeLabel);
    typeBlock->addWidget(m_types);
    outer->addLayout(typeBlock);

    const QString descriptionHelp = tr("<b>Description</b><br>Shows a description of the selected document type.");
    auto* descriptionBlock = new QVBoxLayout;
    descriptionBlock->setObjectName(QStringLiteral("vboxLayout1"));
    descriptionBlock->setSpacing(6);
    descriptionBlock->setContentsMargins(0, 0, 0, 0);
    auto* descriptionLabel = new QLabel(tr("Description:"), this);
    descriptionLabel->setObjectName(QStringLiteral("label_Description"));
    descriptionLabel->setWhatsThis(descriptionHelp);
    m_description = new QTextBrowser(this);
    m_description->setObjectName(QStringLiteral("textBrowser_Description"));
    // The descriptions are HTML from the plug-ins; external links in them open in the desktop's
    // handler instead of replacing the description here.
    m_description->setOpenExternalLinks(true);
    m_description->setWhatsThis(descriptionHelp);
    descriptionBlock->addWidget(descriptionLabel);
    descriptionBlock->addWidget(m_description);
    outer->addLayout(descriptionBlock, 2);

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName(QStringLiteral("hboxLayout"));
    buttons->setSpacing(6);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->addStretch();
    m_add = new QPushButton(tr("Add"), this);
    m_add->setObjectName(QStringLiteral("pushButton_Add"));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("pushButton_Cancel"));
    buttons->addWidget(m_add);
    buttons->addWidget(m_cancel);
    outer->addLayout(buttons);

    initialize();
    QzenSettings settings;
    // A missing setting reads as 0, so the first use preselects the first entry.
    m_selected = settings.value(QStringLiteral("DocumentSettings/index")).toInt();
    setObjectName(QStringLiteral("QzenDocumentDialog"));
    restoreWindowGeometry();
    // QDialog::accept is virtual, so the click reaches the override below, which stores the choice
    // before the dialog closes.
    connect(m_add, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_types, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenDocumentDialog::listSelectionChanged);
    const int selected = m_selected;
    m_types->setCurrentIndex(selected >= 0 && selected < m_types->count() ? selected : -1);
    // The explicit call is needed because filling the list already made row 0 current: selecting
    // row 0 again emits no signal, and the description would stay empty. For a remembered row
    // outside the list it returns at once.
    listSelectionChanged(selected);
    // A remembered entry that no longer exists selects none: Add waits for the user's choice.
    const auto updateAdd = [this] { m_add->setEnabled(m_types->currentIndex() >= 0); };
    connect(m_types, QOverload<int>::of(&QComboBox::currentIndexChanged), this, updateAdd);
    // The selection above was made before updateAdd was connected, so the button gets its first
    // state here.
    updateAdd();
}

QzenDocumentDialog::~QzenDocumentDialog() = default;

void QzenDocumentDialog::accept()
{
    if (m_types->currentIndex() < 0)
        return; // no type chosen: nothing to add
    QzenSettings settings;
    // The row is stored, not the type name. listSelectionChanged keeps m_selected in step with the
    // combo box; the check above keeps a remembered row that no longer exists from being stored
    // again.
    settings.setValue(QStringLiteral("DocumentSettings/index"), m_selected);
    QDialog::accept();
}

void QzenDocumentDialog::initialize()
{
    QStringList keys = m_plugins ? m_plugins->pluginKeys() : QStringList();
    // Sorting makes the row order independent of the order in which the manager lists its keys,
    // which matters because the remembered choice is a row number.
    keys.sort();
    for (const QString& key : qAsConst(keys)) {
        QObject* plugin = m_plugins->plugin(key);
        auto* documents = qobject_cast<QzenDocumentInterface*>(plugin);
        if (!documents)
            continue;
        // A plug-in adds one entry for each of its types. If the first offers X and Y and the
        // second Z, the rows are X, Y, Z, and rows 0 and 1 hold the same plug-in. The entries keep
        // plain pointers, so the plug-ins must stay loaded while the dialog is in use.
        for (const QString& type : documents->documentTypes())
            m_types->addItem(type, QVariant::fromValue(plugin));
    }
    m_add->setEnabled(m_types->count() > 0);
}

void QzenDocumentDialog::listSelectionChanged(int row)
{
    // Clearing the selection reports row -1; the last description and m_selected then stay as they
    // are.
    if (row < 0 || row >= m_types->count())
        return;
    auto* documents = qobject_cast<QzenDocumentInterface*>(m_types->itemData(row).value<QObject*>());
    m_description->setHtml(documents ? documents->documentDescription(m_types->itemText(row)) : QString());
    m_selected = row;
}

QString QzenDocumentDialog::documentType() const
{
    return m_types->currentText();
}

QWidget* QzenDocumentDialog::createDocumentWidget() const
{
    const int row = m_types->currentIndex();
    if (row < 0)
        return nullptr;
    auto* documents = qobject_cast<QzenDocumentInterface*>(m_types->itemData(row).value<QObject*>());
    // The plug-in may offer several types, so it is told which one by the entry's text.
    return documents ? documents->createDocument(documentType(), nullptr) : nullptr;
}
