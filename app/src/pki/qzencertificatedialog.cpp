/*
 * Shows a certificate chain with its details and lets the user trust, temporarily accept or save a
 * certificate. One constructor serves OPC UA server certificates, the other TLS certificates,
 * which always appear as failed. Both build the form, create the chain model and then run
 * updateValidation(), which sets texts, icon, selection and buttons from the model's result.
 * Writing a certificate to disk leads back to the same method for a server certificate, so the
 * dialog follows the new state of the store. A small class at the end remembers temporary
 * acceptances by endpoint and certificate.
 */
#include <app/qzencertificatedialog.h>

#include <app/qzencertificatechainmodel.h>
#include <uawidgets/qzencertificatemodel.h>
#include <uawidgets/qzenquestions.h>

#include <uaclient/uaclientsettings.h>

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

using QzenCertificateText::utf8;

QzenCertificateDialog::QzenCertificateDialog(const QString& endpointUrl, const QString& serverName,
    const QString& applicationUri, const UaByteString& certificate, UaClientSdk::SessionSecurityInfo* securityInfo,
    QWidget* parent)
    : QzenBaseWidget<QDialog>(parent),
      m_endpointUrl(endpointUrl),
      m_serverName(serverName),
      m_applicationUri(applicationUri),
      m_securityInfo(securityInfo)
{
    // The form comes first, because okButton() reads the button box created there.
    buildForm();
    okButton()->setEnabled(false);
    okButton()->setText(tr("Continue"));
    m_chainModel = new QzenCertificateChainModel(endpointUrl, applicationUri, certificate, securityInfo, this);
    setUpViews();
    // Lets the user continue despite a bad status. updateValidation() applies the same rule after
    // each new validation.
    connect(m_override, &QCheckBox::toggled, okButton(), &QPushButton::setEnabled);
    connect(m_trustButton, &QPushButton::clicked, this, &QzenCertificateDialog::sltTrustServerCert);
    updateValidation();
    // Opens at the size the user gave it last (the base stores it when the dialog goes).
    restoreWindowGeometry();
}

QzenCertificateDialog::QzenCertificateDialog(
    const QString& serverName, const UaByteString& certificate, const UaStatusCode& status, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent), m_serverName(serverName), m_tls(true)
{
    buildForm();
    okButton()->setText(tr("Trust TLS Certificate"));
    m_chainModel = new QzenCertificateChainModel(certificate, status, this);
    setUpViews();
    // Neither temporary acceptance nor the trust folder applies here: the OK button itself is the
    // decision to trust.
    m_override->hide();
    m_trustButton->hide();
    updateValidation();
    restoreWindowGeometry();
}

QzenCertificateDialog::~QzenCertificateDialog() = default;

void QzenCertificateDialog::buildForm()
{
    setObjectName(QStringLiteral("CertificateDialog"));
    resize(600, 700);
    setWindowTitle(tr("Certificate Validation"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("label_icon"));
    m_icon->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    top->addWidget(m_icon);
    auto* column = new QVBoxLayout;
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("label_caption"));
    m_caption->setWordWrap(true);
    column->addWidget(m_caption);
    m_errorFrame = new QFrame(this);
    m_errorFrame->setObjectName(QStringLiteral("frame_validationError"));
    m_errorFrame->setFrameShape(QFrame::StyledPanel);
    m_errorFrame->setFrameShadow(QFrame::Sunken);
    auto* frameLayout = new QVBoxLayout(m_errorFrame);
    // Only the side margins are kept, so the frame fits closely around its text above and below.
    frameLayout->setContentsMargins(frameLayout->contentsMargins().left(), 0, frameLayout->contentsMargins().right(), 0);
    m_validationError = new QLabel(m_errorFrame);
    m_validationError->setObjectName(QStringLiteral("label_validationError"));
    m_validationError->setWordWrap(true);
    m_validationError->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    frameLayout->addWidget(m_validationError);
    column->addWidget(m_errorFrame);
    top->addLayout(column);
    layout->addLayout(top, 0);

    auto* chainGroup = new QGroupBox(tr("Certificate Chain"), this);
    chainGroup->setObjectName(QStringLiteral("groupBox_2"));
    auto* chainLayout = new QVBoxLayout(chainGroup);
    m_chainView = new QTreeView(chainGroup);
    m_chainView->setObjectName(QStringLiteral("treeView_certificateChain"));
    m_chainView->setExpandsOnDoubleClick(false);
    chainLayout->addWidget(m_chainView);
    layout->addWidget(chainGroup, 1);

    auto* detailsGroup = new QGroupBox(tr("Certificate Details"), this);
    detailsGroup->setObjectName(QStringLiteral("groupBox_3"));
    auto* detailsLayout = new QVBoxLayout(detailsGroup);
    m_detailsView = new QTreeView(detailsGroup);
    m_detailsView->setObjectName(QStringLiteral("treeView_certificateDetails"));
    m_detailsView->setAlternatingRowColors(true);
    m_detailsView->setRootIsDecorated(false);
    m_detailsView->setWordWrap(true);
    m_detailsView->setExpandsOnDoubleClick(false);
    m_detailsView->header()->hide();
    detailsLayout->addWidget(m_detailsView);
    auto* trustRow = new QHBoxLayout;
    trustRow->addStretch();
    m_trustButton = new QPushButton(tr("Trust Server Certificate"), detailsGroup);
    m_trustButton->setObjectName(QStringLiteral("pushButton_trustServerCertificate"));
    trustRow->addWidget(m_trustButton);
    detailsLayout->addLayout(trustRow);
    // With a stretch of 4 against 1 for the chain, the details get four fifths of the height that
    // is left to share.
    layout->addWidget(detailsGroup, 4);

    auto* bottom = new QHBoxLayout;
    m_override = new QCheckBox(tr("Accept the server certificate temporarily for this session"), this);
    m_override->setObjectName(QStringLiteral("checkBox_override"));
    bottom->addWidget(m_override);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    bottom->addWidget(m_buttons);
    layout->addLayout(bottom, 0);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void QzenCertificateDialog::setUpViews()
{
    m_chainView->setModel(m_chainModel);
    m_chainView->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse events go to the viewport and not to the view itself, so the filter has to sit there.
    m_chainView->viewport()->installEventFilter(this);
    m_detailsModel = new QzenCertificateDetailsModel(this);
    m_detailsView->setModel(m_detailsModel);
    m_detailsView->viewport()->installEventFilter(this);
    m_saveAction = new QAction(tr("Save as..."), this);
    // setModel() gives the view a new selection model, so this connection must come after it.
    connect(m_chainView->selectionModel(), &QItemSelectionModel::currentChanged, this,
        &QzenCertificateDialog::sltCurrentCertChanged);
    connect(m_chainView, &QWidget::customContextMenuRequested, this, &QzenCertificateDialog::sltCertContextMenu);
    connect(m_saveAction, &QAction::triggered, this, &QzenCertificateDialog::sltSaveChainCert);
}

QPushButton* QzenCertificateDialog::okButton() const
{
    return m_buttons->button(QDialogButtonBox::Ok);
}

int QzenCertificateDialog::validationSeverity() const
{
    return m_chainModel->validationSeverity();
}

bool QzenCertificateDialog::isTemporarilyAccepted() const
{
    return m_override->isChecked();
}

void QzenCertificateDialog::updateValidation()
{
    // The details model points at rows owned by the chain nodes, and refresh() deletes those
    // nodes. Emptied afterwards, it would hold dangling pointers in between.
    m_detailsModel->clear();
    m_chainModel->refresh();
    const UaStatusCode status = m_chainModel->status();
    const QString statusText = utf8(status.displayText()).toHtmlEscaped();
    // The labels show rich text, so the name is escaped; otherwise markup characters in it would
    // be taken as formatting.
    const QString server = m_serverName.toHtmlEscaped();
    // A TLS certificate takes this branch whatever its status is.
    if (m_tls || !status.isGood()) {
        m_caption->setText(m_tls
                ? tr("Validating the TLS certificate of server '<b>%1</b>' returned an error:").arg(server)
                : tr("Validating the certificate of server '<b>%1</b>' returned an error:").arg(server));
        m_validationError->setText(QStringLiteral("<b><span style=\"color:#ff0000;\">%1</span></b>").arg(statusText));
        m_validationError->setToolTip(statusDescription(status.code()));
    } else {
        m_caption->setText(tr("The certificate of server '<b>%1</b>' was validated successfully.").arg(server));
        m_validationError->setText(QStringLiteral("<b><span style=\"color:#00aa00;\">%1</span></b>").arg(statusText));
        m_validationError->setToolTip(QString());
    }
    const bool error = m_tls || m_chainModel->validationSeverity() == 2;
    m_icon->setPixmap(QPixmap(error ? QStringLiteral(":/images/error.png") : QStringLiteral(":/images/good.png")));

    const QModelIndex server0 = m_chainModel->serverCertificateIndex();
    // Kept as the certificate that sltTrustServerCert() writes, whichever entry the user selects
    // later.
    m_serverCertificate = server0.isValid()
        ? server0.data(QzenCertificateChainModel::CertificateRole).value<UaPkiCertificate>()
        : UaPkiCertificate();
    // The reset has collapsed the tree. The server certificate is the deepest entry and would be
    // hidden without this.
    m_chainView->expandAll();
    m_chainView->resizeColumnToContents(0);
    // Making it current calls sltCurrentCertChanged(), which fills the details again.
    if (server0.isValid())
        m_chainView->setCurrentIndex(server0);
    if (!m_tls) {
        // Only a bad status blocks the button, and a ticked override lifts that block. Once the
        // certificate is trusted and the status turns good, the button is enabled and the override
        // box is switched off as pointless. An uncertain status lets the user continue although
        // the caption reports an error.
        okButton()->setEnabled(!status.isBad() || m_override->isChecked());
        m_override->setEnabled(status.isBad());
        m_trustButton->setEnabled(trustButtonApplies());
    }
}

bool QzenCertificateDialog::trustButtonApplies() const
{
    const QModelIndex server0 = m_chainModel->serverCertificateIndex();
    return server0.isValid() && server0.data(QzenCertificateChainModel::TrustStatusRole).toInt() != 0
        && m_chainModel->status().isBad();
}

// Also runs with an invalid index, when a click into empty space or a model reset clears the
// current entry. The details are emptied first in either case.
void QzenCertificateDialog::sltCurrentCertChanged(const QModelIndex& current)
{
    m_detailsModel->clear();
    if (!current.isValid()) {
        m_trustButton->setEnabled(false);
        return;
    }
    // The chain model puts the node itself into its indexes, so the cast holds for indexes of that
    // model only.
    auto* node = static_cast<QzenCertificateChainNode*>(current.internalPointer());
    m_detailsModel->setRows(node->rows);
    m_detailsView->expandAll();
    m_detailsView->resizeColumnToContents(0);
    m_trustButton->setEnabled(!m_tls && trustButtonApplies());
}

void QzenCertificateDialog::sltCertContextMenu(const QPoint& position)
{
    // A right click on empty space has already cleared the current entry in eventFilter(), so no
    // menu appears there.
    if (!m_chainView->currentIndex().isValid())
        return;
    QMenu menu(this);
    menu.addAction(m_saveAction);
    menu.exec(m_chainView->viewport()->mapToGlobal(position));
}

// Empty when there is no security info, no configuration or no folder in it. Trusting then does
// nothing, and saving suggests a bare file name.
QString QzenCertificateDialog::trustedFolder() const
{
    const OpcUa_CertificateStoreConfiguration* config = m_securityInfo ? m_securityInfo->pkiConfiguration() : nullptr;
    return config && config->TrustedCertificateFolder ? QString::fromUtf8(config->TrustedCertificateFolder)
                                                       : QString();
}

// Replaces characters one for one, so the length stays the same: "a/b:c" becomes "a_b_c" and ".."
// becomes "__".
QString QzenCertificateDialog::sanitizeFileName(const QString& name)
{
    QString text = name;
    for (QChar& c : text) {
        if (QStringLiteral("\"*/:<>?\\|").contains(c) || c.unicode() < 0x20)
            c = QLatin1Char('_');
    }
    // Never a name that walks out of the folder.
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        text.fill(QLatin1Char('_'));
    return text;
}

QString QzenCertificateDialog::certificateFileName(
    const QString& folder, const UaPkiCertificate& certificate, const QString& extension)
{
    // The common name is cut where the name would pass what a file system takes (255 bytes); the
    // thumbprint keeps the name unique.
    const int maxBytes = 255;
    // With a 40-digit thumbprint and "der" the suffix takes 47 bytes, which leaves 208 for the
    // common name.
    const QString suffix =
        QStringLiteral(" [%1].%2").arg(utf8(certificate.thumbPrint().hexText()).toUpper(), extension);
    QString commonName = sanitizeFileName(utf8(certificate.commonName()));
    // Measured in UTF-8 bytes, as one character can take several. A surrogate pair is removed as a
    // whole, since half of one is not a valid character.
    while (!commonName.isEmpty() && (commonName + suffix).toUtf8().size() > maxBytes)
        commonName.chop(commonName.size() >= 2 && QChar(commonName.back()).isLowSurrogate() ? 2 : 1);
    const QString name = commonName + suffix;
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

void QzenCertificateDialog::sltSaveChainCert()
{
    const QModelIndex current = m_chainView->currentIndex();
    if (!current.isValid())
        return;
    const UaPkiCertificate certificate =
        current.data(QzenCertificateChainModel::CertificateRole).value<UaPkiCertificate>();
    if (certificate.isNull())
        return;
    const QString fileName = QzenQuestions::instance()->saveFileName(this, tr("Save Certificate"),
        certificateFileName(trustedFolder(), certificate), QStringLiteral("*.der"), nullptr, {},
        QStringLiteral("der"));
    // An empty name means that no file was chosen.
    if (fileName.isEmpty())
        return;
    if (certificate.toDERFile(fileName.toUtf8().constData()) != 0) {
        Qzen::warning(this, tr("Save Certificate"),
            tr("The certificate could not be written to '%1'.").arg(QDir::toNativeSeparators(fileName)));
        return;
    }
    // The suggested place is the trust folder, so saving there can change the result of the
    // validation.
    if (!m_tls)
        updateValidation();
}

void QzenCertificateDialog::sltTrustServerCert()
{
    const QString folder = trustedFolder();
    // Without a certificate or a folder there is nothing to write, and the dialog stays as it is.
    if (m_serverCertificate.isNull() || folder.isEmpty())
        return;
    const QString fileName = certificateFileName(folder, m_serverCertificate);
    if (m_serverCertificate.toDERFile(fileName.toUtf8().constData()) != 0) {
        Qzen::warning(this, tr("Trust Server Certificate"),
            tr("The certificate could not be written to '%1'.").arg(QDir::toNativeSeparators(fileName)));
    }
    // Runs after a failed write too. The dialog shows what the store holds now, not what the click
    // was meant to achieve.
    updateValidation();
}

QString QzenCertificateDialog::statusDescription(OpcUa_StatusCode status)
{
    // The whole code is compared, so one with additional info bits set falls to the default text.
    switch (status) {
    case OpcUa_Good: return tr("Everything is as expected");
    case OpcUa_BadCertificateInvalid: return tr("The certificate provided as a parameter is not valid");
    case OpcUa_BadSecurityChecksFailed: return tr("An error occurred verifying security");
    case OpcUa_BadCertificateTimeInvalid: return tr("The Certificate has expired or is not yet valid");
    case OpcUa_BadCertificateUntrusted: return tr("The Certificate is not trusted");
    case OpcUa_BadCertificateRevoked: return tr("The Certificate has been revoked");
    default: return tr("No description available");
    }
}

// Clears the current entry before the view handles the press, and then passes the event on. A
// press on an entry selects it again, even the same one, and so reloads its details; a press on
// empty space leaves nothing selected.
bool QzenCertificateDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (QTreeView* view : {m_chainView, m_detailsView}) {
            if (watched == view->viewport()) {
                view->clearSelection();
                view->setCurrentIndex(QModelIndex());
            }
        }
    }
    return QzenBaseWidget<QDialog>::eventFilter(watched, event);
}

void QzenCertificateDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The height is known only once the dialog is laid out, so it is read here. It is taken a
    // single time: a frame of 30 gets a minimum of 60 and does not double again at the next show.
    if (m_errorFrameMinimum == 0)
        m_errorFrameMinimum = m_errorFrame->height() * 2;
    m_errorFrame->setMinimumHeight(m_errorFrameMinimum);
}

// ------------------------------------------------------------------------------------------------
// QzenTemporaryCertificateAcceptance

QString QzenTemporaryCertificateAcceptance::key(const QString& endpointUrl, const UaByteString& certificate)
{
    // The key joins the endpoint and the certificate's thumbprint, so accepting a certificate at
    // one endpoint says nothing about another, and a new certificate at the same endpoint has to
    // be accepted anew. Data that does not parse gives an empty key.
    const UaPkiCertificate leaf = UaPkiCertificate::fromDER(certificate);
    if (leaf.isNull())
        return QString();
    return endpointUrl + QLatin1Char('\n') + utf8(leaf.thumbPrint().hexText());
}

void QzenTemporaryCertificateAcceptance::accept(const QString& endpointUrl, const UaByteString& certificate)
{
    const QString k = key(endpointUrl, certificate);
    // An unreadable certificate is not recorded, since all such certificates would share the empty
    // key.
    if (!k.isEmpty())
        m_accepted.insert(k);
}

bool QzenTemporaryCertificateAcceptance::isAccepted(const QString& endpointUrl, const UaByteString& certificate) const
{
    const QString k = key(endpointUrl, certificate);
    // The empty key is refused here as well, so an unreadable certificate never counts as
    // accepted.
    return !k.isEmpty() && m_accepted.contains(k);
}
