/*
 * Lets the user edit one reader group in a small form whose widgets hold working copies of the
 * group's values. loadItem and setReaderGroup fill the widgets, their change signals mark the page
 * modified, sltOk checks the name and writes the values back, and sltCancel loads the group again.
 * The page holds bare pointers to the group and its configuration, so clearObjects has to run
 * before these go away; after it, OK and Cancel do nothing. Edits are noticed only once
 * setApplicationInterface has made the signal connections.
 */
#include "pubsubconfigpage_readergroup.h"

#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace PubSubBase;
using namespace PubSubElementSupport;

QzenPubSubReaderGroupPage::QzenPubSubReaderGroupPage(QWidget* parent)
    : QzenPubSubAbstractPage(3, parent)
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("QzenPubSubReaderGroupPage"));
    QWidget* contents = createScrollArea();
    resize(356, 456);
    auto* layout = new QVBoxLayout(contents);
    auto* general = new QGroupBox(tr("General"), contents);
    general->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(general);
    auto* label1 = new QLabel(tr("Name"), general);
    label1->setObjectName(QStringLiteral("label_1"));
    lineEdit_name = new QLineEdit(general);
    lineEdit_name->setObjectName(QStringLiteral("lineEdit_name"));
    lineEdit_name->setToolTip(tr("The name of the reader group"));
    auto* label2 = new QLabel(tr("Enabled"), general);
    label2->setObjectName(QStringLiteral("label_2"));
    checkBox_enabled = new QCheckBox(general);
    checkBox_enabled->setObjectName(QStringLiteral("checkBox_enabled"));
    checkBox_enabled->setToolTip(tr("The enabled state of the reader group"));
    auto* label = new QLabel(tr("Max Network Message Size"), general);
    label->setObjectName(QStringLiteral("label"));
    spinBox_maxSize = new QSpinBox(general);
    spinBox_maxSize->setObjectName(QStringLiteral("spinBox_maxSize"));
    // A value above 1000000 does not fit into this field, although the group stores the size as a
    // 32-bit number; load and save therefore both go through m_kept.
    spinBox_maxSize->setRange(0, 1000000);
    spinBox_maxSize->setValue(1500);
    spinBox_maxSize->setToolTip(tr("The maximum size in bytes for network messages received by the reader group.\n"
                                   "This does not include protocol headers like IP or UDP header."));
    grid->addWidget(label1, 0, 0);
    grid->addWidget(lineEdit_name, 0, 1);
    grid->addWidget(label2, 1, 0);
    grid->addWidget(checkBox_enabled, 1, 1);
    grid->addWidget(label, 2, 0);
    grid->addWidget(spinBox_maxSize, 2, 1);
    layout->addWidget(general);
    layout->addStretch();
}

void QzenPubSubReaderGroupPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    connect(lineEdit_name, &QLineEdit::textChanged, this, &QzenPubSubReaderGroupPage::sltReaderGroupChanged);
    connect(checkBox_enabled, &QCheckBox::toggled, this, &QzenPubSubReaderGroupPage::sltReaderGroupChanged);
    connect(spinBox_maxSize, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &QzenPubSubReaderGroupPage::sltReaderGroupChanged);
}

// The caller must pass a ReaderGroup (or null), because the cast from void* checks nothing.
void QzenPubSubReaderGroupPage::loadItem(PubSubConfigurationData* configuration, void* object)
{
    setReaderGroup(configuration, static_cast<ReaderGroup*>(object));
}

void QzenPubSubReaderGroupPage::setReaderGroup(PubSubConfigurationData* configuration, ReaderGroup* group)
{
    m_configuration = configuration;
    m_group = group;
    // Without a group the widgets keep their former content; only the pointers are reset.
    if (group == nullptr) return;
    lineEdit_name->setText(Qzen::toQString(group->name()));
    checkBox_enabled->setChecked(group->isEnabled());
    m_kept.load(spinBox_maxSize, double(group->maxNetworkMessageSize()));
    // Has to come last: filling the widgets above fires their change signals, which call
    // setModified.
    loadFinished();
}

void QzenPubSubReaderGroupPage::clearObjects()
{
    m_configuration = nullptr;
    m_group = nullptr;
}

QString QzenPubSubReaderGroupPage::name() const
{
    return lineEdit_name->text();
}

void QzenPubSubReaderGroupPage::sltReaderGroupChanged()
{
    setModified();
}

void QzenPubSubReaderGroupPage::sltOk()
{
    if (m_group == nullptr) return;
    if (blankNameRefused(m_group->name(), lineEdit_name->text(), tr("Invalid Reader Group Name"), tr("Reader Group")))
        return;
    // The result of keptText, not the raw text, goes into both the duplicate check and setName, so
    // what is checked is what is written.
    const UaString name = keptText(m_group->name(), lineEdit_name->text());
    ReaderGroup* other = readerGroupNamed(m_group->connection(), name);
    if (nameTaken(other, name, m_group->name()))
    {
        ask(QMessageBox::Warning, tr("Duplicate Reader Group Name"),
            tr("The Reader Group name '%1' is already in use in this Connection. Please use another one.")
                .arg(lineEdit_name->text()));
        // Both refusals leave before the first setter runs, so the group is untouched and the
        // user's input stays in the form.
        return;
    }
    m_group->setName(name);
    m_group->setEnabled(checkBox_enabled->isChecked());
    m_group->setMaxNetworkMessageSize(OpcUa_UInt32(m_kept.value(spinBox_maxSize)));
    // Loading the group again shows what it now holds and ends the modified state before listeners
    // get the signal.
    setReaderGroup(m_configuration, m_group);
    emit modified();
}

void QzenPubSubReaderGroupPage::sltCancel()
{
    if (m_group == nullptr) return;
    setReaderGroup(m_configuration, m_group);
}
