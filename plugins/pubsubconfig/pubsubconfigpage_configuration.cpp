/*
 * Keeps a form with one check box in step with the configuration it points at. setConfiguration
 * fills the box from the object, sltOk writes the box back and then emits modified(), and
 * sltCancel drops an edit by filling the box again from the unchanged object. The buttons do no
 * work of their own: their clicks are passed on as signals of the page.
 */
#include "pubsubconfigpage_configuration.h"

#include "pubsubconfigurationdata.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QzenPubSubConfigurationPage::QzenPubSubConfigurationPage(QWidget* parent)
    : QzenPubSubAbstractPage(1, parent)
{
    setObjectName(QStringLiteral("QzenPubSubConfigurationPage"));
    QWidget* contents = createScrollArea();
    auto* layout = new QVBoxLayout(contents);
    auto* group = new QGroupBox(tr("General"), contents);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    auto* label = new QLabel(tr("Enabled"), group);
    label->setObjectName(QStringLiteral("label"));
    m_enabled = new QCheckBox(group);
    m_enabled->setObjectName(QStringLiteral("checkBox_enabled"));
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_enabled, 0, 1, 1, 2);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    m_saveToFile = new QPushButton(tr("Save to File..."), contents);
    m_saveToFile->setObjectName(QStringLiteral("pushButton_saveToFile"));
    m_writeToServer = new QPushButton(tr("Write to Server..."), contents);
    m_writeToServer->setObjectName(QStringLiteral("pushButton_writeToServer"));
    m_showConfig = new QPushButton(tr("Show Configuration.."), contents);
    m_showConfig->setObjectName(QStringLiteral("pushButton_showConfig"));
    buttons->addWidget(m_saveToFile);
    buttons->addWidget(m_writeToServer);
    buttons->addWidget(m_showConfig);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
}

void QzenPubSubConfigurationPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    // Signals are connected to signals here, so a click is simply emitted again. Call this once
    // per page, since a second call would add the connections again and emit twice per click.
    connect(m_saveToFile, &QPushButton::clicked, this, &QzenPubSubConfigurationPage::saveToFile);
    connect(m_writeToServer, &QPushButton::clicked, this, &QzenPubSubConfigurationPage::writeToServer);
    connect(m_showConfig, &QPushButton::clicked, this, &QzenPubSubConfigurationPage::showConfiguration);
    connect(m_enabled, &QCheckBox::toggled, this, &QzenPubSubConfigurationPage::sltConfigChanged);
}

void QzenPubSubConfigurationPage::loadItem(PubSubConfigurationData* configuration, void*)
{
    setConfiguration(configuration);
}

void QzenPubSubConfigurationPage::setConfiguration(PubSubBase::PubSubConfiguration* configuration)
{
    m_configuration = configuration;
    if (!m_configuration) return;
    // setChecked emits toggled when the state differs, which runs sltConfigChanged and so
    // setModified; loadFinished is called after that.
    m_enabled->setChecked(m_configuration->isEnabled());
    loadFinished();
}

void QzenPubSubConfigurationPage::sltOk()
{
    if (!m_configuration) return;
    m_configuration->setEnabled(m_enabled->isChecked());
    // Loads the page again from the object, so that loadFinished has run before listeners hear
    // modified().
    setConfiguration(m_configuration);
    emit modified();
}

void QzenPubSubConfigurationPage::sltCancel()
{
    setConfiguration(m_configuration);
}

void QzenPubSubConfigurationPage::sltConfigChanged()
{
    setModified();
}
