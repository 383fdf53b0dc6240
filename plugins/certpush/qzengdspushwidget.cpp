/*
 * Drives a server's certificate configuration from a form: it lists the certificate groups, hands
 * the chosen group's trust list to the manager widget, and sends signing requests, certificate
 * updates and ApplyChanges. Selecting a connected server loads its groups; the first group added
 * to the box becomes current and so starts the read of its trust list, types and key formats.
 * Server calls go through callServer as a function for the worker that returns a second one for
 * the GUI. The selection can move meanwhile, so the reads compare counters before showing a result
 * and the other calls carry their server's id.
 */
#include "qzengdspushwidget.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzennewcertificatedlg.h>
#include <app/qzensettingkeys.h>
#include <app/qzenusersettings.h>
#include <uabase/uastructurearrays.h>
#include <uaclient/uaserverconfigurationobject.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzensavefile.h>
#include <uawidgets/qzentoolbox.h>
#include <uawidgets/qzentracecbinterface.h>
#include <uawidgets/qzentrustlistmanager.h>
#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <openssl/err.h>
#include <openssl/rand.h>

using namespace UaClientSdk;
using Qzen::toQString;

namespace {

using QzenGdsPushKey::LastOpenPath;
using QzenGdsPushKey::LastSavePath;
using QzenGdsPushKey::SettingsGroup;
// Upper bound of a certificate, key or issuer file read for a download.
const qint64 kMaxFileSize = 16 * 1024 * 1024;
// Bytes of randomness sent along when the server is asked to make a new key pair.
const int kNonceLength = 32;

QString statusText(const UaStatus& status)
{
    return toQString(status.displayText());
}

// Copies the bytes, so the result outlives the SDK string. A null or empty string gives an empty
// array, which sltCreateCSR takes as "no request returned".
QByteArray toBytes(const UaByteString& bytes)
{
    return bytes.length() > 0 ? QByteArray(reinterpret_cast<const char*>(bytes.data()), bytes.length()) : QByteArray();
}

// An empty array becomes a string of length 0; that is how a download without a private key
// reaches updateCertificate.
UaByteString toByteString(const QByteArray& bytes)
{
    return UaByteString(bytes.size(), reinterpret_cast<const OpcUa_Byte*>(bytes.constData()));
}

// A combo box whose entries (server and node names of any length) never widen the form.
QComboBox* comboBox(const char* name, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    // The size hint comes from the 12 characters set below instead of the longest entry, so a long
    // name is cut in the closed box rather than stretching the form.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(12);
    return box;
}

QFrame* horizontalLine(const char* name, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QLatin1String(name));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Lines of the trust list manager go to the document's log, errors also to its status line.
class TrustListLog : public QObject, public QzenTraceCBInterface
{
public:
    // The parent owns the object. The callback may therefore use the document it captures, as long
    // as that document is the parent.
    TrustListLog(QObject* parent, std::function<void(bool, const QString&)> log)
        : QObject(parent), m_log(std::move(log))
    {
    }
    // Kind 2 is passed on as an error; other kinds go to the log as debug lines.
    void trace(int kind, const QString& text) override { m_log(kind == 2, text); }

private:
    // error, text
    std::function<void(bool, const QString&)> m_log;
};

} // namespace

// The form is built first, since the connections need its widgets. The servers come last: the
// first entry added becomes the current one, and the connected sltCurrentServerChanged then
// selects it and loads its groups if it is connected.
QzenGDSPushWidget::QzenGDSPushWidget(QzenApplicationInterface* app, QWidget* parent)
    : QWidget(parent), m_app(app), m_log(tr("GDS Push Plugin")), m_worker(app, this)
{
    // Qt can queue a signal's arguments only if their types are registered under the names used in
    // the signal. Without this a status change emitted from another thread would not arrive.
    qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
    qRegisterMetaType<NamespaceMap>("NamespaceMap");
    buildForm();

    connect(comboBox_serverName, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenGDSPushWidget::sltCurrentServerChanged);
    connect(comboBox_certificateGroup, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
        &QzenGDSPushWidget::sltReloadCertificateGroup);
    // The default connection type calls the slot directly when the signal is emitted on the
    // document's thread and queues it otherwise, so the slot can touch the widgets in both cases.
    connect(this, &QzenGDSPushWidget::sigSessionStatusChanged, this, &QzenGDSPushWidget::sltSessionStatusChanged);
    connect(pushButton_createNewCertificate, &QPushButton::clicked, this, &QzenGDSPushWidget::sltCreateNewCertificate);
    connect(pushButton_createCSR, &QPushButton::clicked, this, &QzenGDSPushWidget::sltCreateCSR);
    connect(toolButton_certificate, &QToolButton::clicked, this, &QzenGDSPushWidget::sltSelectCertificate);
    connect(toolButton_privateKey, &QToolButton::clicked, this, &QzenGDSPushWidget::sltSelectPrivateKey);
    connect(checkBox_privateKey, &QCheckBox::toggled, this, &QzenGDSPushWidget::sltIncludePrivateKeyToggled);
    connect(pushButton_download, &QPushButton::clicked, this, &QzenGDSPushWidget::sltDownloadCertificate);
    connect(toolButton_refresh, &QToolButton::clicked, this, &QzenGDSPushWidget::sltReloadCertificateGroups);
    connect(pushButton_applyChanges, &QPushButton::clicked, this, &QzenGDSPushWidget::sltApplyChanges);

    page_serverCertificate->setEnabled(false);
    page_serverCertificateGroups->setEnabled(false);
    // Has to be off before the first server is added. A new button is enabled, and
    // askOutstandingChanges reads an enabled button as changes waiting, so the user would be asked
    // about changes nobody made.
    pushButton_applyChanges->setEnabled(false);

    // Without an application interface the box stays empty and no server is ever selected here;
    // the form then shows with its pages disabled.
    if (m_app) {
        for (quint32 id : m_app->serverIds())
            comboBox_serverName->addItem(m_app->serverName(id), QVariant::fromValue<uint>(id));
    }
}

// The worker is closed in the body, while the child widgets and members that the queued functions
// use through their captured this still exist.
QzenGDSPushWidget::~QzenGDSPushWidget()
{
    // Queued calls and their results go with the document; a running one is waited for at most
    // the call time-out.
    m_worker.close();
}

void QzenGDSPushWidget::buildForm()
{
    // The same text names the settings group in lastPath and storeFolder, so changing the constant
    // also loses the remembered folders.
    setObjectName(QLatin1String(SettingsGroup));
    resize(633, 749);
    setWindowTitle(tr("Manage Certificates"));
    setWhatsThis(tr("<b>Manage Certificates</b><br/>Displays information about all certificates in the Applications "
                    "certificate store. Trust, reject, view and delete certificates by using the context menu."));

    auto* verticalLayout_4 = new QVBoxLayout(this);
    verticalLayout_4->setObjectName(QStringLiteral("verticalLayout_4"));

    auto* gridLayout_2 = new QGridLayout;
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    auto* label = new QLabel(tr("Current Server:"), this);
    label->setObjectName(QStringLiteral("label"));
    gridLayout_2->addWidget(label, 0, 0, 1, 1);
    comboBox_serverName = comboBox("comboBox_serverName", this);
    comboBox_serverName->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    gridLayout_2->addWidget(comboBox_serverName, 0, 1, 1, 2);
    auto* label_2 = new QLabel(tr("Certificate Group:"), this);
    label_2->setObjectName(QStringLiteral("label_2"));
    gridLayout_2->addWidget(label_2, 1, 0, 1, 1);
    comboBox_certificateGroup = comboBox("comboBox_certificateGroup", this);
    comboBox_certificateGroup->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    gridLayout_2->addWidget(comboBox_certificateGroup, 1, 1, 1, 1);
    toolButton_refresh = new QToolButton(this);
    toolButton_refresh->setObjectName(QStringLiteral("toolButton_refresh"));
    toolButton_refresh->setText(QStringLiteral("..."));
    toolButton_refresh->setToolTip(tr("Refresh"));
    toolButton_refresh->setIcon(QIcon(QStringLiteral(":/images/refresh.png")));
    gridLayout_2->addWidget(toolButton_refresh, 1, 2, 1, 1);
    verticalLayout_4->addLayout(gridLayout_2);

    qzentoolbox_3 = new QzenToolBox(this);
    qzentoolbox_3->setObjectName(QStringLiteral("qzentoolbox_3"));

    page_serverCertificate = new QWidget;
    page_serverCertificate->setObjectName(QStringLiteral("page_serverCertificate"));
    auto* verticalLayout_2 = new QVBoxLayout(page_serverCertificate);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    auto* verticalLayout_12 = new QVBoxLayout;
    verticalLayout_12->setObjectName(QStringLiteral("verticalLayout_12"));
    auto* gridLayout = new QGridLayout;
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    QWidget* page = page_serverCertificate;
    auto* label_7 = new QLabel(tr("Certificate Type"), page);
    label_7->setObjectName(QStringLiteral("label_7"));
    gridLayout->addWidget(label_7, 0, 0, 1, 1);
    comboBox_certificateType = comboBox("comboBox_certificateType", page);
    gridLayout->addWidget(comboBox_certificateType, 0, 1, 1, 3);
    gridLayout->addWidget(horizontalLine("line_2", page), 1, 0, 1, 4);
    auto* label_3 = new QLabel(tr("Create new self-signed certificate for download to server:"), page);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setWordWrap(true);
    gridLayout->addWidget(label_3, 2, 0, 1, 2);
    pushButton_createNewCertificate = new QPushButton(tr("Create Certificate..."), page);
    pushButton_createNewCertificate->setObjectName(QStringLiteral("pushButton_createNewCertificate"));
    gridLayout->addWidget(pushButton_createNewCertificate, 2, 2, 1, 2);
    auto* label_4 = new QLabel(tr("Request a certificate signing request from the server:"), page);
    label_4->setObjectName(QStringLiteral("label_4"));
    label_4->setWordWrap(true);
    gridLayout->addWidget(label_4, 3, 0, 1, 2);
    pushButton_createCSR = new QPushButton(tr("Create CSR..."), page);
    pushButton_createCSR->setObjectName(QStringLiteral("pushButton_createCSR"));
    gridLayout->addWidget(pushButton_createCSR, 3, 2, 1, 2);
    gridLayout->addWidget(horizontalLine("line", page), 4, 0, 1, 4);
    auto* label_5 = new QLabel(tr("Download certificate to server:"), page);
    label_5->setObjectName(QStringLiteral("label_5"));
    label_5->setWordWrap(true);
    gridLayout->addWidget(label_5, 5, 0, 1, 2);
    auto* label_6 = new QLabel(tr("Certificate"), page);
    label_6->setObjectName(QStringLiteral("label_6"));
    gridLayout->addWidget(label_6, 7, 0, 1, 1);
    lineEdit_certificate = new QLineEdit(page);
    lineEdit_certificate->setObjectName(QStringLiteral("lineEdit_certificate"));
    gridLayout->addWidget(lineEdit_certificate, 7, 1, 1, 2);
    toolButton_certificate = new QToolButton(page);
    toolButton_certificate->setObjectName(QStringLiteral("toolButton_certificate"));
    toolButton_certificate->setText(QStringLiteral("..."));
    gridLayout->addWidget(toolButton_certificate, 7, 3, 1, 1);
    checkBox_privateKey = new QCheckBox(tr("Include Private Key"), page);
    checkBox_privateKey->setObjectName(QStringLiteral("checkBox_privateKey"));
    gridLayout->addWidget(checkBox_privateKey, 8, 0, 1, 1);
    lineEdit_privateKey = new QLineEdit(page);
    lineEdit_privateKey->setObjectName(QStringLiteral("lineEdit_privateKey"));
    // toggled is emitted only on a change, so the state that goes with the unchecked box has to be
    // set by hand here and on the button below.
    lineEdit_privateKey->setEnabled(false);
    gridLayout->addWidget(lineEdit_privateKey, 8, 1, 1, 2);
    toolButton_privateKey = new QToolButton(page);
    toolButton_privateKey->setObjectName(QStringLiteral("toolButton_privateKey"));
    toolButton_privateKey->setText(QStringLiteral("..."));
    toolButton_privateKey->setEnabled(false);
    gridLayout->addWidget(toolButton_privateKey, 8, 3, 1, 1);
    pushButton_download = new QPushButton(tr("Download"), page);
    pushButton_download->setObjectName(QStringLiteral("pushButton_download"));
    gridLayout->addWidget(pushButton_download, 9, 2, 1, 2);
    verticalLayout_12->addLayout(gridLayout);
    verticalLayout_12->addItem(new QSpacerItem(1, 1, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
    verticalLayout_2->addLayout(verticalLayout_12);
    qzentoolbox_3->addPage(page_serverCertificate);

    page_serverCertificateGroups = new QWidget;
    page_serverCertificateGroups->setObjectName(QStringLiteral("page_serverCertificateGroups"));
    auto* verticalLayout_6 = new QVBoxLayout(page_serverCertificateGroups);
    verticalLayout_6->setObjectName(QStringLiteral("verticalLayout_6"));
    verticalLayout_6->setContentsMargins(0, 0, 0, 0);
    auto* verticalLayout_5 = new QVBoxLayout;
    verticalLayout_5->setObjectName(QStringLiteral("verticalLayout_5"));
    trustListManager = new QzenTrustListManager(page_serverCertificateGroups);
    trustListManager->setObjectName(QStringLiteral("trustListManager"));
    // The trace context is the server id stored as an int. With no server selected, 0xFFFFFFFF is
    // stored as -1, and the cast to uint in the callback turns it back into 0xFFFFFFFF.
    trustListManager->setTraceCallback(new TrustListLog(this, [this](bool error, const QString& text) {
        // About the server the trust list call went to. An error shows on the status line like the
        // document's other errors.
        const uint serverId = uint(trustListManager->traceContext());
        if (error)
            reportError(text, serverId);
        else
            m_log.forServer(int(serverId)).debug(text);
    }));
    verticalLayout_5->addWidget(trustListManager);
    verticalLayout_6->addLayout(verticalLayout_5);
    qzentoolbox_3->addPage(page_serverCertificateGroups);
    // Both titles are one translated string parted by '|', in the order the pages were added. A
    // translation has to keep the bar and that order.
    qzentoolbox_3->setItemTexts(tr("Server Certificate|Server Certificate Groups"));
    qzentoolbox_3->setCurrentIndex(1);
    verticalLayout_4->addWidget(qzentoolbox_3);

    auto* horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    label_status = new QLabel(this);
    label_status->setObjectName(QStringLiteral("label_status"));
    horizontalLayout_2->addWidget(label_status);
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButton_applyChanges = new QPushButton(tr("Apply Changes"), this);
    pushButton_applyChanges->setObjectName(QStringLiteral("pushButton_applyChanges"));
    horizontalLayout_2->addWidget(pushButton_applyChanges);
    verticalLayout_4->addLayout(horizontalLayout_2);

    // The key path and its button follow the check box.
    connect(checkBox_privateKey, &QCheckBox::toggled, lineEdit_privateKey, &QWidget::setEnabled);
    // These two connections are made before the constructor connects sltIncludePrivateKeyToggled,
    // and Qt calls slots in the order of connection. The fields are switched first and the
    // generated state is left afterwards.
    connect(checkBox_privateKey, &QCheckBox::toggled, toolButton_privateKey, &QWidget::setEnabled);
}

// ------------------------------------------------------------------------------------- helpers

void QzenGDSPushWidget::callServer(QzenWorker::Work work)
{
    // The call is bound to the server selected now. work runs on the worker and must not touch
    // widgets; what it returns runs later on the document's thread. work should capture copies of
    // the selection, because the user can change it before either part runs.
    m_worker.post(this, m_currentServerId,
        [this, work = std::move(work)](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            QzenWorker::Apply apply = work(session, settings);
            // Wrapped so that serverCallFinished follows the result even when work returned an
            // empty function. It is emitted last, when the widgets already show the outcome.
            return [this, apply = std::move(apply)] {
                if (apply)
                    apply();
                emit serverCallFinished();
            };
        });
}

// Null when there is no application interface, no server is selected (id 0xFFFFFFFF) or the
// application has no session for it. The pointer is asked for anew at each use, since a session
// can go while a dialog is open or a call runs.
UaSession* QzenGDSPushWidget::session() const
{
    return m_app && m_currentServerId != 0xFFFFFFFFu ? m_app->session(m_currentServerId) : nullptr;
}

void QzenGDSPushWidget::showErrorText(const QString& text)
{
    // The label renders rich text, so the message is escaped: a '<' in a server's text or a file
    // name would otherwise be read as markup and vanish from the display.
    label_status->setText(QStringLiteral("<b><font color=\"#FF0000\">%1</font></b>").arg(text.toHtmlEscaped()));
}

void QzenGDSPushWidget::reportError(const QString& message)
{
    reportError(message, m_currentServerId);
}

// The status line gets a general hint and the log the full message. Functions that run after a
// call pass the id they captured, because m_currentServerId may name another server by then and
// the line would be logged under the wrong one.
void QzenGDSPushWidget::reportError(const QString& message, uint serverId)
{
    showErrorText(tr("An error occured, see log window for details"));
    m_log.forServer(int(serverId)).error(message);
}

void QzenGDSPushWidget::clearStatus()
{
    label_status->clear();
}

// Empty when nothing was stored under the key yet. Callers that derive a neighbouring folder from
// it check for that first.
QString QzenGDSPushWidget::lastPath(const char* key) const
{
    QzenSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    return settings.value(QLatin1String(key)).toString();
}

// Keeps the folder and not the file: "/pki/certs/a.der" is stored as "/pki/certs". The sync writes
// it out at once, so another document reads the new value.
void QzenGDSPushWidget::storeFolder(const char* key, const QString& file)
{
    QzenSettings settings;
    settings.beginGroup(QLatin1String(SettingsGroup));
    settings.setValue(QLatin1String(key), QFileInfo(file).absolutePath());
    settings.sync();
}

// For display only. The angle brackets mark it as no path, and isGenerated does not look at the
// text.
QString QzenGDSPushWidget::generatedText() const
{
    return tr("<Generated by '%1'>").arg(pushButton_createNewCertificate->text());
}

// There is no separate flag for a generated pair: the certificate line being switched off on its
// own is the flag. Disabling that line for another reason would make sltDownloadCertificate send
// the generated pair instead of the file.
bool QzenGDSPushWidget::isGenerated() const
{
    // Disabled by itself, not with its page (a page is disabled while its server is away).
    return lineEdit_certificate->testAttribute(Qt::WA_ForceDisabled);
}

// Does nothing outside the generated state, so paths the user typed are kept. Otherwise both lines
// are emptied, because the placeholder text is no file name. The generated objects stay in memory
// but are not used again, as the download asks isGenerated first. keyEnabled should be the state
// of the check box.
void QzenGDSPushWidget::leaveGeneratedState(bool keyEnabled)
{
    if (!isGenerated())
        return;
    lineEdit_certificate->setEnabled(true);
    lineEdit_privateKey->setEnabled(keyEnabled);
    lineEdit_certificate->clear();
    lineEdit_privateKey->clear();
}

UaNodeId QzenGDSPushWidget::currentGroup() const
{
    // An empty box yields an invalid QVariant, which cannot be converted; the result is then a
    // null node id. The index is tested as well, so an entry that is not selected is never
    // returned.
    const QVariant data = comboBox_certificateGroup->currentData();
    return data.canConvert<UaNodeId>() && comboBox_certificateGroup->currentIndex() >= 0 ? data.value<UaNodeId>()
                                                                                         : UaNodeId();
}

UaNodeId QzenGDSPushWidget::currentCertificateType() const
{
    const QVariant data = comboBox_certificateType->currentData();
    return data.canConvert<UaNodeId>() && comboBox_certificateType->currentIndex() >= 0 ? data.value<UaNodeId>()
                                                                                        : UaNodeId();
}

// The enabled Apply button is the record that changes are waiting. Call this before the selection
// or the button is changed: sltApplyChanges works on m_currentServerId, and once the button is off
// the question is no longer asked. After a No the button stays on, and the callers switch it off
// themselves.
void QzenGDSPushWidget::askOutstandingChanges()
{
    if (!pushButton_applyChanges->isEnabled())
        return;
    if (Qzen::question(this, tr("Outstanding Changes"),
            tr("There are outstanding changes that have not been applied yet.\nApply them now?"),
            QMessageBox::Yes | QMessageBox::No)
        == QMessageBox::Yes)
        sltApplyChanges();
}

void QzenGDSPushWidget::resetPages()
{
    // Group lists still on their way belong to the server that was selected.
    ++m_groupsGeneration;
    page_serverCertificate->setEnabled(false);
    page_serverCertificateGroups->setEnabled(false);
    // Switched off before the group box is cleared. The clear runs sltReloadCertificateGroup(-1),
    // which would otherwise ask a second time about the changes sltCurrentServerChanged has just
    // asked about.
    pushButton_applyChanges->setEnabled(false);
    comboBox_certificateGroup->clear();
    comboBox_certificateType->clear();
}

// ------------------------------------------------------------------------------------- servers

void QzenGDSPushWidget::sessionStatusChanged(
    uint projectServerId, QzenConnectionStatus status, const NamespaceMap& namespaces)
{
    emit sigSessionStatusChanged(projectServerId, status, namespaces);
}

void QzenGDSPushWidget::serverRemoved(uint projectServerId)
{
    // The server's session is deleted after this returns: its calls end first (bounded by the call
    // time-out); those of another server go on.
    m_worker.drain(projectServerId);
    // The id leaves the box below, so an ApplyChanges still owed to this server can no longer be
    // offered.
    m_applyPending.remove(projectServerId);
    // The trust list works on the shown server only.
    if (projectServerId == m_currentServerId)
        trustListManager->waitForCalls();
    const int index = comboBox_serverName->findData(QVariant::fromValue<uint>(projectServerId));
    if (index < 0)
        return;
    {
        // An entry above the shown one moves the current index only: the shown server stays.
        const QSignalBlocker blocker(comboBox_serverName);
        comboBox_serverName->removeItem(index);
    }
    // The signal was blocked during the removal, so the switch is made by hand. The box has
    // already moved to a neighbouring entry, or to -1 when the last server went, and the slot
    // handles both.
    if (projectServerId == m_currentServerId)
        sltCurrentServerChanged(comboBox_serverName->currentIndex());
}

// The order matters. The question comes first, while m_currentServerId still names the server the
// changes belong to. Then the old server's groups, types and lists are cleared, and only after
// that is the new id set, so nothing of the old server is shown under the new one.
void QzenGDSPushWidget::sltCurrentServerChanged(int index)
{
    askOutstandingChanges();
    resetPages();
    trustListManager->clearLists();
    // A generated certificate carries the shown server's names: it is never offered to another one.
    if (isGenerated()) {
        leaveGeneratedState(checkBox_privateKey->isChecked());
        // The certificate and its private key are dropped together, so neither stays behind when
        // the server they were made for is left.
        m_generatedCertificate = UaPkiCertificate();
        m_generatedKey = UaPkiRsaKey();
    }
    m_currentServerId = 0xFFFFFFFFu;
    // Log lines between the two servers, and those after the last one was removed, are not put
    // down to the old server.
    trustListManager->setTraceContext(int(m_currentServerId));
    if (index < 0)
        return;
    const uint id = comboBox_serverName->itemData(index).toUInt();
    if (id == 0xFFFFFFFFu)
        return;
    m_currentServerId = id;
    trustListManager->setTraceContext(int(id));
    UaSession* current = session();
    // A server that is not connected stays selected with empty, disabled pages;
    // sltSessionStatusChanged loads its groups once it connects.
    if (current && current->isServerConnected())
        sltReloadCertificateGroups();
}

void QzenGDSPushWidget::sltSessionStatusChanged(uint projectServerId, QzenConnectionStatus status, const NamespaceMap&)
{
    const int index = comboBox_serverName->findData(QVariant::fromValue<uint>(projectServerId));
    if (index < 0) {
        // A server added to the project after the document was made.
        comboBox_serverName->addItem(
            m_app ? m_app->serverName(projectServerId) : QString(), QVariant::fromValue<uint>(projectServerId));
        // Nothing more to do: if the box was empty, the new entry became current and addItem has
        // already run sltCurrentServerChanged, which loads the groups of a connected server.
        // Otherwise another server is shown.
        return;
    }
    if (projectServerId != m_currentServerId)
        return;
    // Only this status loads the groups. Any other one, also a passing state between two
    // connections, empties the pages further down.
    if (status == QzenConnected) {
        // Results for a session before this connect are dropped by the worker.
        sltReloadCertificateGroups();
        return;
    }
    // Clearing the groups asks about changes that still wait for ApplyChanges.
    ++m_groupsGeneration;
    page_serverCertificate->setEnabled(false);
    page_serverCertificateGroups->setEnabled(false);
    comboBox_certificateGroup->clear();
    comboBox_certificateType->clear();
    // Switched off only after the group box was cleared, the reverse of resetPages. The clear
    // reaches askOutstandingChanges, which needs to find the button still on to ask its question.
    pushButton_applyChanges->setEnabled(false);
    trustListManager->clearLists();
}

// ------------------------------------------------------------------------------------- groups

void QzenGDSPushWidget::sltReloadCertificateGroups()
{
    // Raised before the session is tested, so that a list already on its way is dropped even when
    // this call returns early.
    ++m_groupsGeneration;
    // If a group was selected, this runs sltReloadCertificateGroup(-1) at once: it asks about
    // waiting changes, drops a group read on its way and disables both pages. A press on Refresh
    // goes through the same steps.
    comboBox_certificateGroup->clear();
    UaSession* current = session();
    if (!current || !current->isServerConnected())
        return;
    m_log.forServer(int(m_currentServerId)).debug(tr("Read server CertificateGroups"));
    const quint64 generation = m_groupsGeneration;
    const uint serverId = m_currentServerId;
    callServer([this, generation, serverId](UaSession& session, ServiceSettings&) -> QzenWorker::Apply {
        UaServerConfigurationObject proxy(&session);
        UaReferenceDescriptions references;
        const UaStatus status = proxy.getCertificateGroups(references);
        QList<QPair<QString, UaNodeId>> groups;
        // Names and node ids are copied into Qt containers here, because references ends with the
        // worker function while the list is shown later.
        for (OpcUa_UInt32 i = 0; status.isGood() && i < references.length(); ++i)
            groups.append({toQString(references[i].DisplayName.Text), UaNodeId(references[i].NodeId.NodeId)});
        return [this, generation, serverId, status, groups] {
            // Two quick refreshes may number their reads 5 and 6. When the first result arrives
            // the counter stands at 6, so it is dropped; without the test the groups of both
            // answers would be added to the box.
            if (generation != m_groupsGeneration)
                return;
            if (!status.isGood()) {
                const QString message
                    = tr("Reading the server CertificateGroups returned error %1").arg(statusText(status));
                m_log.forServer(int(serverId)).error(message);
                // Shows the message itself and not the general hint of reportError, since a failed
                // read leaves nothing else on the form to explain the empty group box.
                showErrorText(message);
                return;
            }
            clearStatus();
            // The first entry added to the empty box becomes current and starts
            // sltReloadCertificateGroup(0), so the read of the first group needs no call here.
            // Without any group the pages stay disabled.
            for (const auto& group : groups)
                comboBox_certificateGroup->addItem(group.first, QVariant::fromValue(group.second));
        };
    });
}

void QzenGDSPushWidget::sltReloadCertificateGroup(int index)
{
    askOutstandingChanges();
    // Raised after the question. An ApplyChanges started by a Yes has noted the old number, so its
    // failure is reported but does not switch the button on for the newly chosen group.
    ++m_groupGeneration;
    page_serverCertificate->setEnabled(false);
    page_serverCertificateGroups->setEnabled(false);
    comboBox_certificateType->clear();
    pushButton_applyChanges->setEnabled(false);
    // Index -1 comes from clearing the group box. It ends here, with the pages disabled and older
    // reads made invalid by the raised counter.
    if (index < 0 || !session())
        return;
    m_log.forServer(int(m_currentServerId)).debug(tr("Read server TrustList"));
    const QVariant data = comboBox_certificateGroup->itemData(index);
    const UaNodeId group = data.canConvert<UaNodeId>() ? data.value<UaNodeId>() : UaNodeId();
    const quint64 generation = m_groupGeneration;
    const uint serverId = m_currentServerId;
    QzenApplicationInterface* app = m_app;
    callServer([this, group, generation, serverId, app](UaSession& session, ServiceSettings&) -> QzenWorker::Apply {
        UaServerConfigurationObject proxy(&session);
        // The trust list id, the types and the key formats are read in one job, so the pages are
        // filled from one result. A failure of one read does not stop the next; each status is
        // kept for the GUI part.
        const UaNodeId trustList = proxy.getTrustListObjectNodeId(group);
        UaNodeIdArray types;
        const UaStatus typesStatus = proxy.getSupportedCertificateTypes(group, types);
        QList<QPair<QString, UaNodeId>> typeEntries;
        for (OpcUa_UInt32 i = 0; typesStatus.isGood() && i < types.length(); ++i) {
            const UaNodeId type(types[i]);
            // Off the GUI thread the name of an unknown node is read at once.
            QString name = app ? app->nodeDisplayName(serverId, type, false) : QString();
            // A type without a readable name is listed by the text of its node id, so it can still
            // be chosen.
            if (name.isEmpty())
                name = toQString(type.fullText());
            typeEntries.append({name, type});
        }
        UaStringArray formats;
        const UaStatus formatsStatus = proxy.getSupportedPrivateKeyFormats(formats);
        QStringList formatList;
        for (OpcUa_UInt32 i = 0; formatsStatus.isGood() && i < formats.length(); ++i)
            formatList << toQString(formats[i]);
        return [this, generation, serverId, trustList, typesStatus, typeEntries, formatsStatus, formatList] {
            // The session is looked up again, because the one the worker used may be gone by now.
            // The this-> is needed, as plain session would name the parameter of the enclosing
            // lambda.
            UaSession* current = this->session();
            if (generation != m_groupGeneration || !current || serverId != m_currentServerId)
                return;
            // Time-out and trace context are set before the list is handed over, so that calls and
            // log lines that follow from it already go by this server.
            trustListManager->setCallTimeout(qzenCallTimeout(m_app));
            trustListManager->setTraceContext(int(serverId));
            trustListManager->setTrustList(current, trustList, true);
            const QzenPluginLog log = m_log.forServer(int(serverId));
            // The first failure stays on the status line, as a failed read of the groups does.
            QString failure;
            if (!typesStatus.isGood()) {
                failure = tr("Reading the supported CertificateTypes returned error %1").arg(statusText(typesStatus));
                log.error(failure);
            }
            if (!formatsStatus.isGood()) {
                const QString message
                    = tr("Reading the supported PrivateKeyFormats returned error %1").arg(statusText(formatsStatus));
                log.error(message);
                // Both failures are logged, but the status line has room for one: if types and
                // formats both fail, the message about the types is shown.
                if (failure.isEmpty())
                    failure = message;
            }
            // Without a type there is nothing to request or download a certificate for, so the
            // page stays disabled. The groups page below is enabled regardless, because the trust
            // list does not depend on the types.
            if (!typeEntries.isEmpty()) {
                page_serverCertificate->setEnabled(true);
                // With no key format listed, creating a pair and adding a private key are switched
                // off. A certificate on its own can still be downloaded.
                const bool keys = !formatList.isEmpty();
                pushButton_createNewCertificate->setEnabled(keys);
                toolButton_privateKey->setEnabled(keys);
                checkBox_privateKey->setEnabled(keys);
            }
            if (failure.isEmpty())
                clearStatus();
            else
                showErrorText(failure);
            page_serverCertificateGroups->setEnabled(true);
            // The entry was left by a download that ended while another server was shown. remove
            // is true only if there was one, and from here the enabled button alone keeps the
            // changes on record.
            if (m_applyPending.remove(serverId))
                pushButton_applyChanges->setEnabled(true);
            for (const auto& type : typeEntries)
                comboBox_certificateType->addItem(type.first, QVariant::fromValue(type.second));
            // Kept for sltSelectPrivateKey, which builds its file filters from this list and
            // relies on its order.
            m_privateKeyFormats = formatList;
        };
    });
}

// Applies what waits on the whole server; no group is passed with the call. The group counter is
// noted only to decide whether a failure may switch the button on again.
void QzenGDSPushWidget::sltApplyChanges()
{
    if (!session())
        return;
    m_log.forServer(int(m_currentServerId)).debug(tr("ApplyChanges to server config"));
    const uint serverId = m_currentServerId;
    const quint64 group = m_groupGeneration;
    // The changes are on their way: no second ApplyChanges and no question about them meanwhile.
    pushButton_applyChanges->setEnabled(false);
    callServer([this, serverId, group](UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        const UaStatus status = UaServerConfigurationObject(&session).applyChanges(settings);
        return [this, serverId, group, status] {
            if (status.isGood())
                return;
            reportError(tr("ApplyChanges returned error %1").arg(statusText(status)), serverId);
            // Still waiting on the server: offered again unless the user left that group meanwhile.
            if (serverId == m_currentServerId && group == m_groupGeneration)
                pushButton_applyChanges->setEnabled(true);
        };
    });
}

// ------------------------------------------------------------------------------------- certificate flows

void QzenGDSPushWidget::sltIncludePrivateKeyToggled(bool checked)
{
    // A generated pair always includes its key, so changing the check box gives the pair up and
    // empties both lines. With files chosen by hand nothing is cleared.
    leaveGeneratedState(checked);
}

void QzenGDSPushWidget::sltCreateNewCertificate()
{
    QzenNewCertificateDlg dialog(this);
    if (UaSession* current = session()) {
        const UaByteString der = current->serverCertificate();
        const UaPkiCertificate server = UaPkiCertificate::fromDER(der);
        // When the server's certificate is missing or cannot be parsed, the dialog keeps its own
        // initial values.
        if (!server.isNull()) {
            dialog.prefillFrom(server);
            dialog.setApplicationUri(toQString(server.extensionInfo().uri));
            // 31536000 is 365 days in seconds, and the division drops the rest. A certificate
            // valid for 1826 days, 157766400 seconds, is offered as 5 years.
            const OpcUa_Int64 seconds = server.validFrom().secondsTo(server.validTo());
            dialog.setValidityYears(int(seconds / 31536000));
        }
    }
    // The key pair is made without a password; the application URI may be edited.
    dialog.setPasswordOptionVisible(false);
    dialog.setUriEditable(true);
    if (Qzen::exec(&dialog) != QDialog::Accepted || !dialog.certificate() || !dialog.rsaKey())
        return;
    // Has to come first. If this changes the box, the connected slots enable the key line and
    // leave an earlier generated state, clearing both texts. Done after the lines below, it would
    // undo them.
    checkBox_privateKey->setChecked(true);
    lineEdit_certificate->setEnabled(false);
    lineEdit_certificate->setText(generatedText());
    lineEdit_privateKey->setEnabled(false);
    lineEdit_privateKey->setText(generatedText());
    // Copied, because the dialog and what its pointers refer to end with this function, while the
    // pair is needed at the download.
    m_generatedCertificate = *dialog.certificate();
    m_generatedKey = *dialog.rsaKey();
    // sltDownloadCertificate takes the generated key from pemBytes. A format left over from a key
    // file chosen earlier would describe the key wrongly to the server.
    m_privateKeyFormat = QStringLiteral("PEM");
}

void QzenGDSPushWidget::sltSelectCertificate()
{
    QString start = lastPath(LastOpenPath);
    // Certificates and keys share the key LastOpenPath, so the last folder may hold the other
    // kind. After a key from "/pki/own/private", the dialog starts in "/pki/own/certs" if that
    // folder exists; sltSelectPrivateKey does the reverse.
    const QString certs = start + QStringLiteral("/../certs");
    if (!start.isEmpty() && QDir(certs).exists())
        start = QDir::cleanPath(QDir(certs).absolutePath());
    const QString path = QzenQuestions::instance()->openFileName(
        this, tr("Select Certificate"), start, tr("Certificate Files (*.der);;All Files (*)"), nullptr);
    if (path.isEmpty())
        return;
    // Before the new path is set, since leaving the generated state empties both lines. The
    // placeholder of the generated key goes too, so a key file has to be chosen anew if one is to
    // be included.
    leaveGeneratedState(checkBox_privateKey->isChecked());
    lineEdit_certificate->setText(path);
    storeFolder(LastOpenPath, path);
}

void QzenGDSPushWidget::sltSelectPrivateKey()
{
    QString filter;
    // One filter for each format, in list order, with the filter for all files last. For PEM and
    // PFX the text is "PEM Private Key (*.pem);;PFX Private Key (*.pfx);;All Files (*)", so a
    // filter's position is also the position of its format.
    for (const QString& format : m_privateKeyFormats)
        filter += tr("%1 Private Key (*.%2);;").arg(format.toUpper(), format.toLower());
    filter += tr("All Files (*)");
    QString start = lastPath(LastOpenPath);
    const QString keys = start + QStringLiteral("/../private");
    if (!start.isEmpty() && QDir(keys).exists())
        start = QDir::cleanPath(QDir(keys).absolutePath());
    const QStringList filters = filter.split(QStringLiteral(";;"));
    QString selected = filters.first();
    const QString path
        = QzenQuestions::instance()->openFileName(this, tr("Select Private Key"), start, filter, &selected);
    if (path.isEmpty())
        return;
    // With the formats PEM and PFX, position 1 means PFX and position 2, the last one, means all
    // files, where the user is asked for the format. If the returned filter is not in the list,
    // the position is -1 and the format stays as it was.
    const int position = filters.indexOf(selected);
    if (position >= 0 && position < m_privateKeyFormats.size()) {
        m_privateKeyFormat = m_privateKeyFormats.at(position);
    } else if (position >= 0 && position == filters.size() - 1) {
        bool ok = false;
        const QString format = QzenQuestions::instance()->item(this, tr("Select Private Key Format"),
            tr("Please select the file format of the chosen private key\n'%1':").arg(path), m_privateKeyFormats, 0,
            true, &ok);
        // Nothing on the form has been changed up to here, so cancelling keeps the previous key,
        // format and generated state.
        if (!ok)
            return;
        m_privateKeyFormat = format;
    }
    // The certificate line is emptied as well when a generated pair was shown, because its
    // certificate would not belong to the chosen key.
    leaveGeneratedState(checkBox_privateKey->isChecked());
    lineEdit_privateKey->setText(path);
    storeFolder(LastOpenPath, path);
}

void QzenGDSPushWidget::sltCreateCSR()
{
    const int answer = Qzen::question(this, tr("Create CSR"), tr("Do you want the server to create a new key pair?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Cancel is tested by what it is not, so a question closed without a choice also ends here.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    const bool regenerate = answer == QMessageBox::Yes;
    // The file is chosen before the call: a new key pair made by the server replaces the key its next
    // certificate is for, so a cancelled save must not reach the server.
    const QString path = QzenQuestions::instance()->saveFileName(
        this, tr("Save CSR"), lastPath(LastSavePath), tr("CSR Files (*.csr)"), nullptr);
    if (path.isEmpty())
        return;
    UaByteString nonce;
    if (regenerate) {
        unsigned char bytes[kNonceLength];
        if (RAND_bytes(bytes, kNonceLength) == 1) {
            nonce = UaByteString(kNonceLength, bytes);
        } else {
            const unsigned long error = ERR_get_error();
            char text[256] = {0};
            ERR_error_string_n(error, text, sizeof(text));
            reportError(tr("Create CSR: generating the nonce failed (%1)").arg(QString::fromLatin1(text)));
        }
        // Wipes the stack copy of the random bytes. A plain memset on a buffer that is about to go
        // could be dropped by the optimizer.
        OPENSSL_cleanse(bytes, sizeof(bytes));
    }
    // Tested after the dialogs, because the server can disconnect or be removed while they are
    // open.
    if (!session()) {
        reportError(tr("CreateSigningRequest returned error %1").arg(statusText(UaStatus(OpcUa_BadConnectionClosed))));
        return;
    }
    // Group, type and server id are read now and captured by value, so a later change of selection
    // does not redirect the request.
    const UaNodeId group = currentGroup();
    const UaNodeId type = currentCertificateType();
    const uint serverId = m_currentServerId;
    callServer([this, group, type, regenerate, nonce, path, serverId](
                   UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        UaByteString request;
        const UaStatus status = UaServerConfigurationObject(&session).createSigningRequest(
            settings, group, type, UaString(), regenerate ? OpcUa_True : OpcUa_False, nonce, request);
        // Converted on the worker, since request ends with this function and the file is written
        // later in the GUI part.
        const QByteArray bytes = toBytes(request);
        return [this, status, bytes, path, serverId] {
            if (!status.isGood()) {
                reportError(tr("CreateSigningRequest returned error %1").arg(statusText(status)), serverId);
                return;
            }
            // A Good answer without a request is a faulty server: nothing to save.
            if (bytes.isEmpty()) {
                reportError(tr("CreateSigningRequest returned no signing request; no file was written"), serverId);
                return;
            }
            QString reason;
            // The status line points to the log, which gets the path first and then the reason
            // given by the writer.
            if (!QzenSaveFile::write(path, bytes, &reason)) {
                reportError(tr("Could not open '%1' for writing").arg(path), serverId);
                m_log.forServer(int(serverId)).error(reason);
                return;
            }
            // Remembered only after the file was written, so a folder that cannot be written to
            // does not become the next suggestion.
            storeFolder(LastSavePath, path);
        };
    });
}

void QzenGDSPushWidget::sltDownloadCertificate()
{
    QByteArray certificate;
    QByteArray privateKey;
    // The generated state decides the source. The lines hold only a placeholder then, and the pair
    // comes from memory: the certificate as DER, the key as PEM without a password.
    if (isGenerated()) {
        const UaByteString der = m_generatedCertificate.derByteString();
        certificate = toBytes(der);
        const UaByteBuffer pem = m_generatedKey.pemBytes(nullptr);
        privateKey = QByteArray(reinterpret_cast<const char*>(pem.data()), pem.size());
    } else {
        const QString certificatePath = lineEdit_certificate->text();
        if (certificatePath.isEmpty() || !QzenSaveFile::readRegular(certificatePath, kMaxFileSize, &certificate)) {
            reportError(tr("Could not load certificate from file '%1'").arg(certificatePath));
            return;
        }
        // With the box unchecked privateKey stays empty, which sendCertificate takes as "no key",
        // even if a path is still written in the disabled line.
        if (checkBox_privateKey->isChecked()) {
            const QString keyPath = lineEdit_privateKey->text();
            if (keyPath.isEmpty() || !QzenSaveFile::readRegular(keyPath, kMaxFileSize, &privateKey)) {
                reportError(tr("Could not load private key from file '%1'").arg(keyPath));
                return;
            }
        }
    }
    sendCertificate(certificate, privateKey);
}

// Asks for issuer certificates, reads them and sends everything in one updateCertificate call. An
// empty privateKey means the certificate goes alone. Each failure or cancel before callServer
// leaves the server untouched.
void QzenGDSPushWidget::sendCertificate(const QByteArray& certificate, const QByteArray& privateKey)
{
    UaSession* current = session();
    // Tested before the first question, so the user does not pick issuer files in vain. A key with
    // no session at all is turned down here too; a certificate without a key passes, whatever the
    // security mode.
    if (!privateKey.isEmpty()
        && (!current || current->securityInfo().MessageSecurityMode != OpcUa_MessageSecurityMode_SignAndEncrypt)) {
        reportError(tr("UpdateCertificate: a private key is sent only over an encrypted connection (SignAndEncrypt)"));
        return;
    }
    QList<QByteArray> issuers;
    QString issuerFolder; // stored once every issuer file was read
    const int answer = Qzen::question(this, tr("Download Certificate"),
        tr("Do you want to specify issuer certificates?"), QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // A No goes on with an empty issuer list; Cancel or a closed question ends the download.
    if (answer != QMessageBox::Yes && answer != QMessageBox::No)
        return;
    if (answer == QMessageBox::Yes) {
        const QStringList files = QzenQuestions::instance()->openFileNames(this, tr("Load Issuer Certificates"),
            lastPath(LastOpenPath), tr("Certificate Files (*.der);;All Files (*)"), nullptr);
        // Cancelled: the download ends, nothing is sent.
        if (files.isEmpty())
            return;
        for (const QString& file : files) {
            QByteArray issuer;
            // One unreadable or empty file stops the whole download, so the server is not sent an
            // incomplete set of issuers.
            if (!QzenSaveFile::readRegular(file, kMaxFileSize, &issuer) || issuer.isEmpty()) {
                reportError(tr("Could not load issuer certificate from file '%1'").arg(file));
                return;
            }
            issuers.append(issuer);
            issuerFolder = file;
        }
    }
    // Looked up again instead of using current, because the session may have gone while the
    // dialogs were open.
    if (!session()) {
        reportError(tr("UpdateCertificate returned error %1").arg(statusText(UaStatus(OpcUa_BadConnectionClosed))));
        return;
    }
    if (!issuerFolder.isEmpty())
        storeFolder(LastOpenPath, issuerFolder);
    const UaNodeId group = currentGroup();
    const UaNodeId type = currentCertificateType();
    // Copied with the rest of the selection: choosing another key file while the call waits must
    // not change the format sent with this key.
    const QString format = m_privateKeyFormat;
    const uint serverId = m_currentServerId;
    callServer([this, serverId, group, type, certificate, issuers, format, privateKey](
                   UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
        // The array is sized first and then filled by index. copyOut gives each element its own
        // bytes, since the temporary made by toByteString ends with the statement.
        UaByteStringArray issuerArray;
        issuerArray.allocate(OpcUa_UInt32(issuers.size()));
        for (int i = 0; i < issuers.size() && OpcUa_UInt32(i) < issuerArray.length(); ++i)
            toByteString(issuers.at(i)).copyOut(&issuerArray[OpcUa_UInt32(i)]);
        UaByteString key = toByteString(privateKey);
        OpcUa_Boolean applyRequired = OpcUa_False;
        const UaStatus status = UaServerConfigurationObject(&session).updateCertificate(settings, group, type,
            toByteString(certificate), issuerArray, UaString(format.toUtf8().constData()), key, applyRequired);
        // The key has its own variable in order to be wiped here, after the call and whatever its
        // status. With no key sent there is nothing to wipe.
        if (key.length() > 0)
            OPENSSL_cleanse(key.data(), size_t(key.length()));
        return [this, serverId, status, applyRequired] {
            if (!status.isGood()) {
                reportError(tr("UpdateCertificate returned error %1").arg(statusText(status)), serverId);
                return;
            }
            // The server reported that nothing has to be applied, so neither the button nor a
            // message is needed.
            if (!applyRequired)
                return;
            // The button stands for the shown server. If the user moved from server 1 to server 2
            // during the call, enabling it would send ApplyChanges to server 2.
            if (serverId != m_currentServerId) {
                // The server waits all the same: told now, and offered when it is shown again.
                m_applyPending.insert(serverId);
                // Without an application interface the id stands in for the name.
                const QString name = m_app ? m_app->serverName(serverId) : QString::number(serverId);
                const QString text = tr("Server '%1' needs Apply Changes for the downloaded certificate: "
                                        "select it and press the 'Apply Changes' button.")
                                         .arg(name);
                m_log.forServer(int(serverId)).information(text);
                Qzen::information(this, tr("Apply Changes Required"), text, QMessageBox::Ok);
                return;
            }
            // Enabled before the message opens, so the waiting changes are already on record while
            // it is shown, and leaving the server or group from then on brings up the question
            // about them.
            pushButton_applyChanges->setEnabled(true);
            Qzen::information(this, tr("Apply Changes Required"),
                tr("Press the 'Apply Changes' button to apply the downloaded certificate."), QMessageBox::Ok);
        };
    });
}
