/*
 * Asks the user whether and how often to check for updates, and stores the answer.
 * askAutomaticUpdate is the entry: it shows the dialog only while no answer is stored, then reads
 * the check box and the interval from it and writes both settings. The dialog itself neither loads
 * nor saves these settings; it starts with checking on and seven days.
 */
#include "qzenupdatedialog.h"

#include "dialoggeometry_p.h"

#include <uawidgets/qzenquestions.h>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

QzenUpdateDialog::QzenUpdateDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("QzenUpdateDialog"));
    setWindowTitle(tr("Automatic Update Settings"));
    resize(479, 181);

    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(this);
    text->setWordWrap(true);
    text->setTextFormat(Qt::RichText);
    text->setText(tr("<html><body style=\"font-size:8pt\">"
                     "<p>If desired, Kestrova can check for updates in regular intervals. Below you can configure "
                     "if and when Kestrova should check if updates are available. These settings can be modified "
                     "later at 'Settings -&gt; Configure Kestrova...'.</p><p></p>"
                     "<p>Kestrova will <b>NEVER</b> send or collect any information about your usage.</p><p></p>"
                     "<p>You can also check for updates manually by clicking 'Help -&gt; Check for Updates...'.</p>"
                     "</body></html>"));
    // A word-wrapped label gets no height for its width from the layout: reserve it.
    text->setMinimumHeight(text->heightForWidth(455));
    layout->addWidget(text);

    m_check = new QCheckBox(tr("Automatically check for Updates"), this);
    m_check->setChecked(true);
    layout->addWidget(m_check);

    auto* row = new QHBoxLayout;
    row->addSpacerItem(new QSpacerItem(20, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    m_intervalLabel = new QLabel(tr("Update Interval:"), this);
    row->addWidget(m_intervalLabel);
    m_interval = new QSpinBox(this);
    m_interval->setRange(1, 365);
    m_interval->setValue(7);
    m_interval->setSuffix(tr(" days"));
    row->addWidget(m_interval);
    row->addStretch(1);
    layout->addLayout(row);
    // toggled is emitted only on a change, so the label and spin box must start out in the state
    // that fits the box: checked and enabled.
    connect(m_check, &QCheckBox::toggled, m_intervalLabel, &QWidget::setEnabled);
    connect(m_check, &QCheckBox::toggled, m_interval, &QWidget::setEnabled);

    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(tr("Ok"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(ok);
    layout->addLayout(buttons);

    // Comes after the resize above, so that a restored geometry is not overwritten by the default
    // size.
    kestrova::restoreDialogGeometry(this);
}

QzenUpdateDialog::~QzenUpdateDialog()
{
    // In the destructor, so it runs however the dialog was closed.
    kestrova::saveDialogGeometry(this);
}

bool QzenUpdateDialog::checkForUpdates() const
{
    return m_check->isChecked();
}

int QzenUpdateDialog::updateInterval() const
{
    return m_interval->value();
}

// Returns true if the question was put, false if an answer was already stored.
bool askAutomaticUpdate(QzenSettingsStore* settings, QWidget* parent)
{
    const QString checkKey = QStringLiteral("AutomaticUpdate.CheckForUpdates");
    // Tests for the presence of a value, not its content: a stored false is valid too, so a user
    // who declined is not asked again.
    if (settings->value(checkKey, QVariant()).isValid())
        return false;
    QzenUpdateDialog dialog(parent);
    // The result is not looked at. Closing the dialog without Ok also stores what it shows, by
    // default true and 7, and so counts as an answer.
    Qzen::exec(&dialog);
    settings->setValue(checkKey, dialog.checkForUpdates());
    settings->setValue(QStringLiteral("AutomaticUpdate.UpdateInterval"), dialog.updateInterval());
    return true;
}
