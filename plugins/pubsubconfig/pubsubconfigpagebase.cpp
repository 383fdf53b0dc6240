/*
 * Gives property pages their common behaviour and runs the dialog that applies several of them
 * together. A page keeps a modified flag, emits changed() when it sets or clears it, and shows bit
 * masks as combo boxes with checkable rows. The check states in the combo box's model hold the
 * mask, and the line edit text is derived from them. Pages and dialog both compare the project's
 * drop counts to notice that configuration objects may have gone.
 */
#include "pubsubconfigpagebase.h"

#include "pubsubconfigproject.h"

#include <uawidgets/qzenquestions.h>

#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QVBoxLayout>

QzenPubSubAbstractPage::QzenPubSubAbstractPage(int pageType, QWidget* parent)
    : QWidget(parent)
    , m_pageType(pageType)
{
}

void QzenPubSubAbstractPage::setApplicationInterface(QzenApplicationInterface* app)
{
    // m_scrollArea is null until createScrollArea() has run, and then no style is set, so build
    // the form first.
    setApplicationInterface(app, m_scrollArea);
}

void QzenPubSubAbstractPage::setApplicationInterface(QzenApplicationInterface* app, QScrollArea* scrollArea)
{
    m_app = app;
    if (scrollArea)
        scrollArea->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }\n"
                                                 "QScrollArea > QWidget > QWidget { background: transparent; }\n"
                                                 "QScrollArea > QWidget > QScrollBar { background: base; }"));
}

void QzenPubSubAbstractPage::loadItem(PubSubConfigurationData*, void*)
{
    loadFinished();
}

bool QzenPubSubAbstractPage::checkFixedLayout(PubSubBase::WriterGroup* group, PubSubBase::DataSetWriter* writer)
{
    // The result tells whether the drop count stayed the same, not whether the layout passed.
    // After false, group and writer may no longer exist.
    return keptThrough([this, group, writer] {
        if (m_project) m_project->checkFixedLayout(group, writer, false);
    });
}

bool QzenPubSubAbstractPage::nameTaken(const void* namesake, const UaString& name, const UaString& stored)
{
    // An unchanged name passes even if it has a namesake: stored "A" and entered "A" gives false,
    // entered "B" with a namesake gives true.
    return namesake != nullptr && !(name == stored);
}

bool QzenPubSubAbstractPage::keptThrough(const std::function<void()>& step)
{
    // The count must be read before the step runs, since only the difference shows a drop. Without
    // a project the step still runs and the result is true.
    const quint64 drops = m_project ? m_project->dropCount() : 0;
    step();
    return !m_project || m_project->dropCount() == drops;
}

void QzenPubSubAbstractPage::setModified()
{
    m_modified = true;
    emit changed();
}

void QzenPubSubAbstractPage::loadFinished()
{
    m_modified = false;
    emit changed();
}

QWidget* QzenPubSubAbstractPage::createScrollArea()
{
    // A repeated call returns the existing contents widget, because a widget can hold only one
    // top-level layout.
    if (m_scrollArea) return m_scrollArea->widget();
    resize(665, 456);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("scrollArea"));
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setWidgetResizable(true);
    auto* contents = new QWidget;
    contents->setObjectName(QStringLiteral("scrollAreaWidgetContents"));
    // The scroll area takes ownership of contents, which was created without a parent.
    m_scrollArea->setWidget(contents);
    layout->addWidget(m_scrollArea);
    return contents;
}

void QzenPubSubAbstractPage::initMaskComboBox(QComboBox* comboBox, const QList<QPair<QString, int>>& bits)
{
    // The combo box must be the model's parent: sltMaskComboBoxChanged() finds the box to refresh
    // through it.
    auto* model = new QStandardItemModel(comboBox);
    for (const auto& bit : bits)
    {
        auto* item = new QStandardItem(bit.first);
        item->setData(bit.second, Qt::UserRole);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        // Without a stored check state the view would draw no check box for the row.
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        model->appendRow(item);
    }
    comboBox->setModel(model);
    comboBox->setEditable(true);
    // Enter in the line edit must not add its text as an item.
    comboBox->setInsertPolicy(QComboBox::NoInsert);
    comboBox->lineEdit()->setReadOnly(true);
    comboBox->lineEdit()->setText(tr("None"));
    connect(model, &QStandardItemModel::dataChanged, this, &QzenPubSubAbstractPage::sltMaskComboBoxChanged);
    // Arrow keys and the wheel move the current item, which puts its text into the line edit.
    connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [comboBox]() { showMaskText(comboBox); });
}

void QzenPubSubAbstractPage::sltMaskComboBoxChanged()
{
    // sender() is set only during a signal delivery, so a direct call does nothing.
    auto* model = qobject_cast<QAbstractItemModel*>(sender());
    auto* comboBox = model ? qobject_cast<QComboBox*>(model->parent()) : nullptr;
    if (comboBox) showMaskText(comboBox);
}

void QzenPubSubAbstractPage::showMaskText(QComboBox* comboBox)
{
    const QAbstractItemModel* model = comboBox->model();
    if (!comboBox->lineEdit()) return;
    QStringList checked;
    for (int row = 0; row < model->rowCount(); ++row)
    {
        const QModelIndex index = model->index(row, 0);
        if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) checked << index.data(Qt::DisplayRole).toString();
    }
    const QString text = checked.isEmpty() ? tr("None") : checked.join(QStringLiteral(" | "));
    comboBox->lineEdit()->setText(text);
    comboBox->lineEdit()->setToolTip(text);
    comboBox->lineEdit()->setCursorPosition(0);
}

// Bits without a row are lost: with rows 1, 2 and 4, the value 13 checks 1 and 4, and maskValue()
// then returns 5. A caller that needs the 8 must keep it itself.
void QzenPubSubAbstractPage::setMaskValue(QComboBox* comboBox, quint32 value)
{
    QAbstractItemModel* model = comboBox->model();
    for (int row = 0; row < model->rowCount(); ++row)
    {
        const QModelIndex index = model->index(row, 0);
        const quint32 bit = index.data(Qt::UserRole).toUInt();
        // A row with several bits is checked only if all of them are set: row 3 stays unchecked
        // for the value 1. A row with the value 0 is never checked.
        model->setData(index, (bit && (value & bit) == bit) ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    }
}

quint32 QzenPubSubAbstractPage::maskValue(const QComboBox* comboBox)
{
    const QAbstractItemModel* model = comboBox->model();
    quint32 value = 0;
    for (int row = 0; row < model->rowCount(); ++row)
    {
        const QModelIndex index = model->index(row, 0);
        if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) value |= index.data(Qt::UserRole).toUInt();
    }
    return value;
}

void QzenPubSubPagesDialog::addPage(QzenPubSubAbstractPage* page)
{
    m_pages.append(page);
    connect(page, &QzenPubSubAbstractPage::modified, this, [this]() { m_applied = true; });
}

void QzenPubSubPagesDialog::setProject(QzenPubSubConfigProject* project,
                                       const PubSubBase::PubSubConfiguration* configuration)
{
    m_project = project;
    m_configuration = configuration;
    // This is the baseline for objectsDropped(), so a drop before this call goes unnoticed.
    // Project and configuration must be assigned first, because dropCount() reads them.
    m_drops = dropCount();
}

quint64 QzenPubSubPagesDialog::dropCount() const
{
    if (!m_project) return 0;
    return m_configuration ? m_project->dropCount(m_configuration) : m_project->dropCount();
}

bool QzenPubSubPagesDialog::objectsDropped() const
{
    return m_project && dropCount() != m_drops;
}

void QzenPubSubPagesDialog::accept()
{
    // The pages point at objects that went: their edits go with them, and the user is told so.
    if (objectsDropped())
    {
        const bool edited = std::any_of(m_pages.cbegin(), m_pages.cend(),
            [](const QPointer<QzenPubSubAbstractPage>& page) { return page && page->isModified(); });
        if (edited)
            Qzen::warning(this, windowTitle(),
                tr("The configuration was read again or removed while this dialog was open. "
                   "The changes made here were not applied."));
        // Closes without calling sltOk() on any page, so no stale pointer is written through.
        QDialog::reject();
        return;
    }
    for (const QPointer<QzenPubSubAbstractPage>& page : qAsConst(m_pages))
    {
        if (!page || !page->isModified()) continue;
        page->sltOk();
        // sltOk() returns nothing, so a page that is still modified counts as refused and the
        // dialog stays open. Pages before it remain applied: if A succeeds and B refuses, the next
        // attempt skips A unless it was edited again.
        if (page->isModified()) return;
    }
    QDialog::accept();
}
