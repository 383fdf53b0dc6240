/*
 * Builds a form in which the user picks a project server and enters a node id, and hands both back
 * through getters. The constructor fills the server list once from the application interface and
 * stores the project server id as the data of its entry, so later selection works by id and not by
 * label. A change in either input reruns one check, which enables OK only while both are usable.
 */
#include "qzencustomnodeiddialog.h"

#include <app/qzenapplicationinterface.h>
#include <uawidgets/qzenwidgetnodeid.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QzenCustomNodeIdDialog::QzenCustomNodeIdDialog(QzenApplicationInterface* app, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    // Without an application interface the list stays empty, which leads to the same disabled form
    // as a project without servers.
    const QList<quint32> ids = app ? app->projectServerIds() : QList<quint32>();

    auto* layout = new QVBoxLayout(this);
    auto* serverLabel = new QLabel(tr("Server:"), this);
    layout->addWidget(serverLabel);
    m_servers = new QComboBox(this);
    layout->addWidget(m_servers);
    auto* nodeIdLabel = new QLabel(tr("NodeId:"), this);
    layout->addWidget(nodeIdLabel);
    m_nodeId = new QzenWidgetNodeId(0, this);
    layout->addWidget(m_nodeId);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    layout->addWidget(m_buttons);

    // All names are collected first because the loop below counts duplicates over the whole list.
    // With the names A, B, A the first and third entries get their URL appended and B stays bare;
    // an empty URL also leaves the bare name.
    QStringList names;
    for (quint32 id : ids)
        names << app->serverName(id);
    for (int i = 0; i < ids.size(); ++i) {
        // Servers of one name are told apart by their URLs.
        const QString url = names.count(names.at(i)) > 1 ? app->serverUrl(ids.at(i)) : QString();
        m_servers->addItem(QIcon(), url.isEmpty() ? names.at(i) : QStringLiteral("%1 (%2)").arg(names.at(i), url),
            QVariant::fromValue<quint32>(ids.at(i)));
    }

    setWindowTitle(tr("Add Custom Node"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    if (ids.isEmpty()) {
        serverLabel->setEnabled(false);
        m_servers->setEnabled(false);
        nodeIdLabel->setEnabled(false);
        m_nodeId->setEnabled(false);
    }
    // OK only with a server chosen (a preset id the project does not have chooses none) and a node
    // id the fields can give.
    auto updateOk = [this] {
        m_buttons->button(QDialogButtonBox::Ok)->setEnabled(hasSelectedServer() && hasValidNodeId());
    };
    connect(m_servers, QOverload<int>::of(&QComboBox::currentIndexChanged), this, updateOk);
    connect(m_nodeId, &QzenWidgetNodeId::nodeIdChanged, this, updateOk);
    // The list was filled before the signals were connected, so the first state of OK has to be
    // set by hand.
    updateOk();
}

bool QzenCustomNodeIdDialog::hasValidNodeId() const
{
    bool ok = false;
    m_nodeId->nodeId(&ok);
    return ok;
}

bool QzenCustomNodeIdDialog::hasSelectedServer() const
{
    return m_servers->currentIndex() >= 0;
}

unsigned int QzenCustomNodeIdDialog::selectedServerId() const
{
    if (m_servers->currentIndex() < 0)
        return 0;
    return m_servers->currentData(Qt::UserRole).value<quint32>();
}

void QzenCustomNodeIdDialog::selectServerId(unsigned int projectServerId)
{
    // The search value is a quint32 like the stored entry data. An unknown id makes findData
    // return -1, which clears the selection and so disables OK.
    m_servers->setCurrentIndex(m_servers->findData(QVariant::fromValue<quint32>(projectServerId), Qt::UserRole,
        Qt::MatchExactly));
}

UaNodeId QzenCustomNodeIdDialog::nodeId() const
{
    return m_nodeId->nodeId(nullptr);
}

void QzenCustomNodeIdDialog::setNodeId(const UaNodeId& nodeId)
{
    m_nodeId->setNodeId(nodeId);
}
