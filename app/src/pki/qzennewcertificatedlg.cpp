/*
 * Builds a form for the subject, network names, key and lifetime of an application certificate,
 * and makes an RSA key and a certificate from it when the dialog is accepted. Input can be typed
 * or set through the setters; both change the same widgets, whose signals lead to slots that
 * redraw a status icon and end in validateSettings. That method decides whether Ok is enabled, so
 * creation relies on input already checked there. The password fields feed it through the shared
 * flag m_passwordOk. Key and certificate stay owned by the dialog.
 */
#include <app/qzennewcertificatedlg.h>

#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkikey.h>
#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

// Stays outside the unnamed namespace below, because Q_INIT_RESOURCE declares an external function
// and must not be expanded inside a namespace.
static void initCertificateResources()
{
    Q_INIT_RESOURCE(certificates);
}

namespace {

// Position of "5 Years" in ValidityChoices, counted from 0. It is both the default selection and
// the limit above which sltTimeChanged warns, so inserting or removing an entry before it means
// changing this number too.
const int ValidityDefaultIndex = 8;
// A year of 365 days, 365 * 86400, the same measure the year entries of ValidityChoices use.
// setValidityYears finds an entry by exact product, so the two must agree. The 64-bit type keeps
// the multiplication from overflowing an int.
const OpcUa_Int64 SecondsPerYear = 31536000;

// One combo box entry: the text shown, and the number kept as item data, which is what the dialog
// later reads or searches for.
struct Choice {
    const char* text;
    int value;
};

// Lifetimes in seconds; a month counts as 31 days (31 * 86400 = 2678400). The order carries
// meaning: entries rise in length, the year entries begin at index 4, and setValidityYears and
// sltTimeChanged both work with these positions.
const Choice ValidityChoices[] = {
    {"1 Hour", 3600}, {"1 Day", 86400}, {"1 Week", 604800}, {"1 Month", 2678400}, {"1 Year", 31536000},
    {"2 Years", 63072000}, {"3 Years", 94608000}, {"4 Years", 126144000}, {"5 Years", 157680000},
    {"10 Years", 315360000}, {"20 Years", 630720000},
};
const Choice KeyChoices[] = {{"1024 bits", 1024}, {"2048 bits", 2048}, {"3072 bits", 3072}, {"4096 bits", 4096}};
// The numbers are cast directly to UaPkiCertificate::SignatureAlgorithm in sltCreateCertificate
// and compared with a certificate's own code in prefillFrom, so they must stay equal to that
// enumeration's values.
const Choice AlgorithmChoices[] = {{"Sha1", 1}, {"Sha224", 2}, {"Sha256", 3}, {"Sha384", 4}, {"Sha512", 5}};

// Taking the array by reference lets the compiler deduce its length N, so a table can grow without
// a separate count to maintain.
template <size_t N>
void fillChoices(QComboBox* box, const Choice (&choices)[N])
{
    for (const Choice& choice : choices)
        box->addItem(QString::fromLatin1(choice.text), choice.value);
}

// The entry whose data equals value, else the fallback entry.
void selectData(QComboBox* box, int value, int fallback)
{
    int index = box->findData(value);
    // findData gives -1 for an unknown value. With a key size of 1536 and a fallback of 2048, the
    // second search picks "2048 bits". The fallback itself must be in the box, or the index stays
    // -1 and nothing is selected.
    if (index < 0)
        index = box->findData(fallback);
    box->setCurrentIndex(index);
}

// The fixed size matches the 16 by 16 status pixmaps, so swapping one picture for the other never
// moves the layout.
QLabel* statusLabel(const QString& name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(16, 16);
    return label;
}

QLineEdit* lineEdit(const QString& name, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

QToolButton* toolButton(const QString& name, const QString& icon, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(QStringLiteral("..."));
    button->setIcon(QIcon(icon));
    Qzen::clickOnReturn(button);
    return button;
}

// Returns the machine's name in the local 8-bit encoding, or a null string if the system call
// fails.
QString localHostName()
{
    char name[256];
    if (gethostname(name, sizeof(name) - 1) != 0)
        return QString();
    // gethostname need not terminate a name it had to cut. The call is given 255 of the 256 bytes,
    // and the last one is set to zero here, so the conversion below always finds an end.
    name[sizeof(name) - 1] = '\0';
    return QString::fromLocal8Bit(name);
}

QStringList listTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}


// Replaces the array's content with copies of the texts, in the same order. The length is set
// first because copyOut writes into slots that must already exist; an empty list leaves an array
// of length 0.
void fillArray(UaStringArray& array, const QStringList& texts)
{
    array.setLength((OpcUa_UInt32)texts.size());
    for (int i = 0; i < texts.size(); ++i)
        Qzen::toUaString(texts.at(i)).copyOut(&array[(OpcUa_UInt32)i]);
}

} // namespace

// Works in a fixed order: create the widgets, choose defaults, load the status pictures, connect
// the signals, then insert the first data. The slots use the button box, the labels and both
// pixmaps, so a signal connected before these exist would reach unset pointers.
QzenNewCertificateDlg::QzenNewCertificateDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    // Registers the compiled-in resources before the first ":/" path is used below, since an
    // unregistered resource cannot be found by its path.
    initCertificateResources();
    setObjectName(QStringLiteral("NewCertificateDialog"));
    resize(565, 692);
    setWindowTitle(tr("New Application Instance Certificate"));
    auto* layout = new QVBoxLayout(this);

    // Subject.
    auto* subject = new QGroupBox(tr("Subject:"), this);
    subject->setObjectName(QStringLiteral("groupBox_2"));
    auto* subjectGrid = new QGridLayout(subject);
    // Describes one subject line. The double pointers refer to the dialog's member variables, so
    // the loop below can create each widget and store it in its member at once.
    struct Row {
        const char* label;
        QLineEdit** field;
        const char* fieldName;
        QLabel** status;
        const char* statusName;
    };
    // QT_TR_NOOP only marks the labels for the translation tools; the translation itself happens
    // in the tr(r.label) call inside the loop.
    const Row rows[] = {
        {QT_TR_NOOP("Common Name:"), &txtCommonName, "txtCommonName", &lblStatCN, "lblStatCN"},
        {QT_TR_NOOP("Organization:"), &txtOrganization, "txtOrganization", &lblStatO, "lblStatO"},
        {QT_TR_NOOP("Organization Unit:"), &txtOrganizationUnit, "txtOrganizationUnit", &lblStatOU, "lblStatOU"},
        {QT_TR_NOOP("Locality:"), &txtLocality, "txtLocality", &lblStatL, "lblStatL"},
        {QT_TR_NOOP("State:"), &txtState, "txtState", &lblStatS, "lblStatS"},
        {QT_TR_NOOP("Country:"), &txtCountry, "txtCountry", &lblStatC, "lblStatC"},
    };
    int row = 0;
    for (const Row& r : rows) {
        subjectGrid->addWidget(new QLabel(tr(r.label), subject), row, 0);
        *r.field = lineEdit(QString::fromLatin1(r.fieldName), subject);
        subjectGrid->addWidget(*r.field, row, 1);
        *r.status = statusLabel(QString::fromLatin1(r.statusName), subject);
        subjectGrid->addWidget(*r.status, row, 2);
        ++row;
    }
    // The limit holds for setText as well as for typing, so the country field contains 0, 1 or 2
    // characters. That leaves one character as the sole bad length for validateSettings to refuse.
    txtCountry->setMaxLength(2);
    // The longest name parts a certificate can hold.
    for (QLineEdit* edit : {txtCommonName, txtOrganization, txtOrganizationUnit})
        edit->setMaxLength(64);
    for (QLineEdit* edit : {txtLocality, txtState})
        edit->setMaxLength(128);
    // After the loop row is 6, one past the country line, so the hint lands directly below the
    // country field.
    subjectGrid->addWidget(new QLabel(tr("(Two letter code, e.g. DE, US, ...)"), subject), row, 1);
    layout->addWidget(subject);

    // OPC UA information.
    auto* information = new QGroupBox(tr("OPC UA Information"), this);
    information->setObjectName(QStringLiteral("opcUAInformation_groupBox"));
    auto* infoGrid = new QGridLayout(information);
    infoGrid->addWidget(new QLabel(tr("Application URI:"), information), 0, 0);
    txtURI = lineEdit(QStringLiteral("txtURI"), information);
    infoGrid->addWidget(txtURI, 0, 1, 1, 2);
    lblStatURI = statusLabel(QStringLiteral("lblStatURI"), information);
    infoGrid->addWidget(lblStatURI, 0, 3);
    infoGrid->addWidget(new QLabel(tr("Domain Names:"), information), 1, 0, Qt::AlignTop);
    lstDNS = new QListWidget(information);
    lstDNS->setObjectName(QStringLiteral("lstDNS"));
    infoGrid->addWidget(lstDNS, 1, 1, 2, 1);
    btnAddDNS = toolButton(QStringLiteral("btnAddDNS"), QStringLiteral(":/uawidgets/images/add.png"), information);
    btnRemoveDNS =
        toolButton(QStringLiteral("btnRemoveDNS"), QStringLiteral(":/uawidgets/images/remove.png"), information);
    infoGrid->addWidget(btnAddDNS, 1, 2);
    infoGrid->addWidget(btnRemoveDNS, 2, 2, Qt::AlignTop);
    lblStatDNS = statusLabel(QStringLiteral("lblStatDNS"), information);
    infoGrid->addWidget(lblStatDNS, 1, 3, 2, 1);
    infoGrid->addWidget(new QLabel(tr("IP Addresses:"), information), 3, 0, Qt::AlignTop);
    lstIP = new QListWidget(information);
    lstIP->setObjectName(QStringLiteral("lstIP"));
    infoGrid->addWidget(lstIP, 3, 1, 2, 1);
    btnAddIP = toolButton(QStringLiteral("btnAddIP"), QStringLiteral(":/uawidgets/images/add.png"), information);
    btnRemoveIP =
        toolButton(QStringLiteral("btnRemoveIP"), QStringLiteral(":/uawidgets/images/remove.png"), information);
    infoGrid->addWidget(btnAddIP, 3, 2);
    infoGrid->addWidget(btnRemoveIP, 4, 2, Qt::AlignTop);
    lblStatIP = statusLabel(QStringLiteral("lblStatIP"), information);
    infoGrid->addWidget(lblStatIP, 3, 3, 2, 1);
    // Neither list has a current row yet. The currentRowChanged slots enable these buttons once a
    // row is selected.
    btnRemoveDNS->setEnabled(false);
    btnRemoveIP->setEnabled(false);
    layout->addWidget(information);

    // Certificate settings.
    auto* settings = new QGroupBox(tr("Certificate Settings"), this);
    settings->setObjectName(QStringLiteral("groupBox_CertSettings"));
    auto* settingsLayout = new QVBoxLayout(settings);
    auto* choices = new QHBoxLayout;
    cmbRSAKeyStrength = new QComboBox(settings);
    cmbRSAKeyStrength->setObjectName(QStringLiteral("cmbRSAKeyStrength"));
    fillChoices(cmbRSAKeyStrength, KeyChoices);
    cmbSigAlg = new QComboBox(settings);
    cmbSigAlg->setObjectName(QStringLiteral("cmbSigAlg"));
    fillChoices(cmbSigAlg, AlgorithmChoices);
    cmbTime = new QComboBox(settings);
    cmbTime->setObjectName(QStringLiteral("cmbTime"));
    fillChoices(cmbTime, ValidityChoices);
    choices->addWidget(new QLabel(tr("RSA Key Strength:"), settings));
    choices->addWidget(cmbRSAKeyStrength);
    choices->addWidget(new QLabel(tr("Signature Algorithm:"), settings));
    choices->addWidget(cmbSigAlg);
    choices->addWidget(new QLabel(tr("Certificate Validity:"), settings));
    choices->addWidget(cmbTime);
    choices->addStretch();
    settingsLayout->addLayout(choices);
    chkPassword = new QCheckBox(tr("Password protect private key"), settings);
    chkPassword->setObjectName(QStringLiteral("chkPassword"));
    chkPassword->setWhatsThis(tr("You can protect the access to your private key with a password. Enabling this "
                                 "causes the uawidgets to prompt you with a password dialog at startup."));
    settingsLayout->addWidget(chkPassword);
    auto* passwordGrid = new QGridLayout;
    lblPassword = new QLabel(tr("Password:"), settings);
    txtPassword = lineEdit(QStringLiteral("txtPassword"), settings);
    txtPassword->setEchoMode(QLineEdit::Password);
    lblStatPassword = statusLabel(QStringLiteral("lblStatPassword"), settings);
    lblPasswordRepeat = new QLabel(tr("Password (repeat):"), settings);
    txtPasswordRepeat = lineEdit(QStringLiteral("txtPasswordRepeat"), settings);
    txtPasswordRepeat->setEchoMode(QLineEdit::Password);
    lblStatPasswordRepeat = statusLabel(QStringLiteral("lblStatPasswordRepeat"), settings);
    passwordGrid->addWidget(lblPassword, 0, 0);
    passwordGrid->addWidget(txtPassword, 0, 1);
    passwordGrid->addWidget(lblStatPassword, 0, 2);
    passwordGrid->addWidget(lblPasswordRepeat, 1, 0);
    passwordGrid->addWidget(txtPasswordRepeat, 1, 1);
    passwordGrid->addWidget(lblStatPasswordRepeat, 1, 2);
    settingsLayout->addLayout(passwordGrid);
    layout->addWidget(settings);
    layout->addStretch();

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);

    selectData(cmbRSAKeyStrength, 2048, 2048);
    selectData(cmbSigAlg, 3, 3);
    cmbTime->setCurrentIndex(ValidityDefaultIndex);

    // Both pictures are scaled once and kept, as setStatus switches between them at each change of
    // input.
    m_ok = QPixmap(QStringLiteral(":/uawidgets/images/on.png")).scaled(16, 16);
    m_notOk = QPixmap(QStringLiteral(":/uawidgets/images/clearlog.png")).scaled(16, 16);
    for (QLabel* label : {lblStatCN, lblStatO, lblStatOU, lblStatL, lblStatS, lblStatC, lblStatURI, lblStatDNS,
                          lblStatIP, lblStatPassword, lblStatPasswordRepeat})
        label->setPixmap(m_notOk);
    // These four fields may stay empty, so their "not ok" icon starts greyed out: a disabled label
    // shows that nothing is demanded, while an enabled one shows a real gap.
    for (QLabel* label : {lblStatOU, lblStatL, lblStatS, lblStatC})
        label->setEnabled(false);

    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // accept() emits accepted while it closes the dialog, and this direct connection runs the slot
    // at once. A caller using exec() therefore finds key and certificate already made when exec()
    // returns.
    connect(this, &QDialog::accepted, this, &QzenNewCertificateDlg::sltCreateCertificate);
    connect(txtCommonName, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltCNChanged);
    connect(txtOrganization, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltOChanged);
    connect(txtOrganizationUnit, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltOUChanged);
    connect(txtLocality, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltLChanged);
    connect(txtState, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltSChanged);
    connect(txtCountry, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltCChanged);
    connect(txtURI, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltURIChanged);
    // The two lists are watched through their models as well, because itemChanged reports an
    // edited item but not an added or removed one. rowsRemoved arrives after the removal, so
    // count() is already the new number in the slot.
    connect(lstDNS, &QListWidget::itemChanged, this, &QzenNewCertificateDlg::sltDNSChanged);
    connect(lstDNS->model(), &QAbstractItemModel::rowsInserted, this, &QzenNewCertificateDlg::sltDNSChanged);
    connect(lstDNS->model(), &QAbstractItemModel::rowsRemoved, this, &QzenNewCertificateDlg::sltDNSChanged);
    connect(lstIP, &QListWidget::itemChanged, this, &QzenNewCertificateDlg::sltIPChanged);
    connect(lstIP->model(), &QAbstractItemModel::rowsInserted, this, &QzenNewCertificateDlg::sltIPChanged);
    connect(lstIP->model(), &QAbstractItemModel::rowsRemoved, this, &QzenNewCertificateDlg::sltIPChanged);
    connect(lstDNS, &QListWidget::currentRowChanged, this, &QzenNewCertificateDlg::sltCurrentDNSChanged);
    connect(lstIP, &QListWidget::currentRowChanged, this, &QzenNewCertificateDlg::sltCurrentIPChanged);
    connect(btnAddDNS, &QToolButton::clicked, this, &QzenNewCertificateDlg::sltAddDNS);
    connect(btnRemoveDNS, &QToolButton::clicked, this, &QzenNewCertificateDlg::sltRemoveDNS);
    connect(btnAddIP, &QToolButton::clicked, this, &QzenNewCertificateDlg::sltAddIP);
    connect(btnRemoveIP, &QToolButton::clicked, this, &QzenNewCertificateDlg::sltRemoveIP);
    connect(chkPassword, &QCheckBox::stateChanged, this, &QzenNewCertificateDlg::sltPasswordEnabled);
    connect(txtPassword, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltPasswordChanged);
    connect(txtPasswordRepeat, &QLineEdit::textChanged, this, &QzenNewCertificateDlg::sltPasswordChanged);
    connect(cmbTime, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenNewCertificateDlg::sltTimeChanged);

    // Added after the connections on purpose: the insertion runs sltDNSChanged, which marks the
    // DNS list as filled and greys the icon of the empty IP list.
    lstDNS->addItem(localHostName());
    txtOrganization->setFocus();
    // Called by hand because the check box starts unchecked and sends no stateChanged. It disables
    // the password fields and sets m_passwordOk, without which Ok could not be enabled.
    sltPasswordEnabled(Qt::Unchecked);
    // The URI is read-only for the user until setUriEditable(true); setApplicationUri still works
    // on the disabled field.
    txtURI->setEnabled(false);
}

// The widgets have Qt parents and are deleted with them, so just the two objects made by
// sltCreateCertificate are released here. Pointers to them must not be used after the dialog is
// gone.
QzenNewCertificateDlg::~QzenNewCertificateDlg()
{
    delete m_certificate;
    delete m_key;
}

// Gives a null string while the check box is off, even if text is left in the field. This matches
// sltPasswordChanged, which does not judge the fields in that state.
QString QzenNewCertificateDlg::password() const
{
    return chkPassword->isChecked() ? txtPassword->text() : QString();
}

// This setter and those below go through setText, so a changed text emits textChanged and updates
// icon and Ok button just as typing does.
void QzenNewCertificateDlg::setCommonName(const QString& text) { txtCommonName->setText(text); }
void QzenNewCertificateDlg::setOrganization(const QString& text) { txtOrganization->setText(text); }
void QzenNewCertificateDlg::setOrganizationUnit(const QString& text) { txtOrganizationUnit->setText(text); }
void QzenNewCertificateDlg::setLocality(const QString& text) { txtLocality->setText(text); }
void QzenNewCertificateDlg::setState(const QString& text) { txtState->setText(text); }
void QzenNewCertificateDlg::setCountry(const QString& text) { txtCountry->setText(text); }
void QzenNewCertificateDlg::setApplicationUri(const QString& text) { txtURI->setText(text); }

void QzenNewCertificateDlg::setDNSNames(const QStringList& names)
{
    // clear() resets the model and sends no rowsRemoved, so the slot would not run by itself. With
    // a non-empty list, each addItem below triggers it.
    lstDNS->clear();
    // A replacement by an empty list is judged at once (not only at the next change).
    if (names.isEmpty())
        sltDNSChanged();
    for (const QString& name : names)
        lstDNS->addItem(name);
}

void QzenNewCertificateDlg::setIPAddresses(const QStringList& addresses)
{
    lstIP->clear();
    if (addresses.isEmpty())
        sltIPChanged();
    for (const QString& address : addresses)
        lstIP->addItem(address);
}

// A size not offered selects 2048 bits, and an unknown algorithm code in the next setter selects
// Sha256 (code 3).
void QzenNewCertificateDlg::setKeyStrength(int bits) { selectData(cmbRSAKeyStrength, bits, 2048); }
void QzenNewCertificateDlg::setSignatureAlgorithm(int code) { selectData(cmbSigAlg, code, 3); }

// Copies subject, addresses, names, key size and algorithm of an existing certificate into the
// form, using the public setters so that the checks run too. The application URI and the lifetime
// are not taken over; a caller sets them separately.
void QzenNewCertificateDlg::prefillFrom(const UaPkiCertificate& certificate)
{
    auto text = [](const UaString& value) { return QString::fromUtf8(value.utf8Text()); };
    auto texts = [&text](const UaStringArray& values) {
        QStringList list;
        for (OpcUa_UInt32 i = 0; i < values.length(); ++i)
            list << text(UaString(&values[i]));
        return list;
    };
    // The certificate's own names: a CA-signed one's issuer names the CA.
    const UaPkiDistinguishedName subject = certificate.subject();
    const UaPkiExtensionInfo info = certificate.extensionInfo();
    setCommonName(text(certificate.commonName()));
    setOrganization(text(subject.organization));
    setOrganizationUnit(text(subject.organizationUnit));
    setLocality(text(subject.locality));
    setState(text(subject.state));
    setCountry(text(subject.country));
    setIPAddresses(texts(info.ipAddresses));
    setDNSNames(texts(info.dnsNames));
    setKeyStrength(certificate.publicKey().keySize());
    setSignatureAlgorithm(certificate.signatureAlgorithm());
}

// Selects a lifetime by whole years. 3 gives 94608000 seconds and index 6; 6 gives 189216000,
// which no entry has, so the 5 year default is used. Choosing 10 or 20 changes the index beyond
// the default and so also brings up the warning of sltTimeChanged.
void QzenNewCertificateDlg::setValidityYears(int years)
{
    int index = cmbTime->findData(QVariant((int)(years * SecondsPerYear)));
    // The range test also covers products too large for the int cast above, whose cut-off value
    // could match an entry by chance. The test against 4 catches the -1 of a failed search and
    // keeps out entries shorter than a year.
    if (years <= 0 || years > 20 || index < 4)
        index = ValidityDefaultIndex;
    cmbTime->setCurrentIndex(index);
}

void QzenNewCertificateDlg::setUriEditable(bool editable) { txtURI->setEnabled(editable); }

void QzenNewCertificateDlg::setPasswordOptionVisible(bool visible)
{
    // Hiding must also switch the option off. Otherwise a checked box with a short or unrepeated
    // password would keep Ok disabled with no visible cause. Unchecking runs sltPasswordEnabled,
    // which sets m_passwordOk again.
    if (!visible) {
        chkPassword->setChecked(false);
        txtPassword->clear();
        txtPasswordRepeat->clear();
    }
    for (QWidget* widget : std::initializer_list<QWidget*>{chkPassword, lblPassword, lblPasswordRepeat, txtPassword,
                                                           txtPasswordRepeat, lblStatPassword, lblStatPasswordRepeat})
        widget->setVisible(visible);
}

// Accepts labels of 1 to 63 ASCII letters, digits or hyphens, joined by dots, with an optional dot
// at the end; the lookahead limits the whole to 255 characters. A label must begin and end with a
// letter or digit: "my-host.local" passes, "-host" and "a..b" do not.
bool QzenNewCertificateDlg::isValidDnsName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(?=.{1,255}$)[0-9A-Za-z](?:(?:[0-9A-Za-z]|-){0,61}[0-9A-Za-z])?"
        "(?:\\.[0-9A-Za-z](?:(?:[0-9A-Za-z]|-){0,61}[0-9A-Za-z])?)*\\.?$"));
    return !name.isEmpty() && pattern.match(name).hasMatch();
}

// Returns the bare address, or a null string if the text is none. "[fe80::1%eth0]" loses its
// brackets, then the zone, and comes back as "fe80::1".
QString QzenNewCertificateDlg::normalizedIpAddress(const QString& text)
{
    QString stripped = text;
    stripped.remove(QRegularExpression(QStringLiteral("^\\[")));
    stripped.remove(QRegularExpression(QStringLiteral("\\]$")));
    // A zone index, by number or by interface name, is no part of an address in a certificate.
    stripped.remove(QRegularExpression(QStringLiteral("%[^%]*$")));
    QHostAddress address;
    if (stripped.isEmpty() || !address.setAddress(stripped))
        return QString();
    // A certificate takes IPv4 only as four dotted numbers ("127.1" is refused, not widened).
    static const QRegularExpression dottedQuad(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !dottedQuad.match(stripped).hasMatch())
        return QString();
    // The caller gets its own spelling back, not the form QHostAddress would print, so the case
    // and grouping of an IPv6 address are kept.
    return stripped;
}

// Runs on accepted and turns the form into a new key and certificate. A second run replaces both,
// so pointers kept from an earlier run become invalid.
void QzenNewCertificateDlg::sltCreateCertificate()
{
    UaPkiDistinguishedName name;
    name.organization = Qzen::toUaString(txtOrganization->text());
    name.organizationUnit = Qzen::toUaString(txtOrganizationUnit->text());
    name.locality = Qzen::toUaString(txtLocality->text());
    name.state = Qzen::toUaString(txtState->text());
    name.country = Qzen::toUaString(txtCountry->text());
    name.commonName = Qzen::toUaString(txtCommonName->text());

    UaPkiExtensionInfo info;
    info.uri = Qzen::toUaString(txtURI->text());
    fillArray(info.ipAddresses, listTexts(lstIP));
    fillArray(info.dnsNames, listTexts(lstDNS));
    // The item data is the lifetime in seconds, for example 157680000 for "5 Years".
    info.validTime = cmbTime->currentData().toLongLong();
    info.serialNumber = 0;
    info.validFromOffset = 0;

    const int bits = cmbRSAKeyStrength->currentData().toInt();
    const int algorithm = cmbSigAlg->currentData().toInt();
    delete m_key;
    // The key has to exist before the certificate, whose constructor below takes it by reference.
    m_key = new UaPkiRsaKey(bits);
    delete m_certificate;
    m_certificate =
        new UaPkiCertificate(info, name, *m_key, false, static_cast<UaPkiCertificate::SignatureAlgorithm>(algorithm));
}

void QzenNewCertificateDlg::setStatus(QLabel* label, bool ok)
{
    label->setPixmap(ok ? m_ok : m_notOk);
}

// Shared by the optional subject fields. An empty one gets a greyed icon instead of an active "not
// ok", and validateSettings does not ask for it.
void QzenNewCertificateDlg::optionalChanged(QLabel* label, const QString& text)
{
    setStatus(label, !text.isEmpty());
    label->setEnabled(!text.isEmpty());
    validateSettings();
}

void QzenNewCertificateDlg::sltCNChanged(const QString& text)
{
    setStatus(lblStatCN, !text.isEmpty());
    validateSettings();
}

void QzenNewCertificateDlg::sltOChanged(const QString& text)
{
    setStatus(lblStatO, !text.isEmpty());
    validateSettings();
}

void QzenNewCertificateDlg::sltOUChanged(const QString& text) { optionalChanged(lblStatOU, text); }
void QzenNewCertificateDlg::sltLChanged(const QString& text) { optionalChanged(lblStatL, text); }
void QzenNewCertificateDlg::sltSChanged(const QString& text) { optionalChanged(lblStatS, text); }

// An empty country is allowed and greys the icon. "D" shows an active "not ok" and blocks Ok; "DE"
// is accepted.
void QzenNewCertificateDlg::sltCChanged(const QString& text)
{
    setStatus(lblStatC, text.size() == 2);
    lblStatC->setEnabled(!text.isEmpty());
    validateSettings();
}

void QzenNewCertificateDlg::sltURIChanged(const QString& text)
{
    setStatus(lblStatURI, !text.isEmpty());
    validateSettings();
}

// Updates the icons of both lists after one of them changed, since a single entry in either is
// enough. The icon of an empty list is greyed while the other has entries; if both are empty, both
// icons are active and show "not ok".
void QzenNewCertificateDlg::listChanged(QListWidget* list, QLabel* status, QListWidget* other, QLabel* otherStatus,
                                        QToolButton* remove)
{
    if (list->count() > 0) {
        status->setEnabled(true);
        setStatus(status, true);
        otherStatus->setEnabled(other->count() > 0);
    } else {
        // The other list now either carries the requirement alone or is empty too; in both cases
        // its icon matters and must not stay grey.
        otherStatus->setEnabled(true);
        setStatus(status, false);
        status->setEnabled(other->count() == 0);
        remove->setEnabled(false);
    }
    validateSettings();
}

void QzenNewCertificateDlg::sltDNSChanged() { listChanged(lstDNS, lblStatDNS, lstIP, lblStatIP, btnRemoveDNS); }
void QzenNewCertificateDlg::sltIPChanged() { listChanged(lstIP, lblStatIP, lstDNS, lblStatDNS, btnRemoveIP); }
void QzenNewCertificateDlg::sltCurrentDNSChanged() { btnRemoveDNS->setEnabled(lstDNS->currentRow() >= 0); }
void QzenNewCertificateDlg::sltCurrentIPChanged() { btnRemoveIP->setEnabled(lstIP->currentRow() >= 0); }

// Asks until the name is valid or the user gives up. A valid name is added, and the insertion
// itself triggers sltDNSChanged; an invalid one brings the question back with a changed prompt.
void QzenNewCertificateDlg::sltAddDNS()
{
    QString prompt = tr("Enter the DNS name to add:");
    for (;;) {
        bool ok = false;
        const QString text = QzenQuestions::instance()->text(this, tr("Add DNS Name"), prompt, QLineEdit::Normal,
                                                             QString(), &ok);
        // Cancelling is treated like an empty answer, so the one test at the end of the loop
        // leaves in both cases without changing the list.
        const QString name = ok ? text : QString();
        if (isValidDnsName(name)) {
            lstDNS->addItem(name);
            return;
        }
        prompt = tr("Please ensure to enter a valid DNS name!\nEnter the DNS name to add:");
        if (name.isEmpty())
            return;
    }
}

void QzenNewCertificateDlg::sltRemoveDNS()
{
    // takeItem detaches the item and hands its ownership to the caller, so it is deleted here. The
    // removal emits rowsRemoved, which updates icons and Ok.
    if (lstDNS->currentRow() >= 0)
        delete lstDNS->takeItem(lstDNS->currentRow());
}

void QzenNewCertificateDlg::sltAddIP()
{
    QString prompt = tr("Enter the IP address to add:");
    for (;;) {
        bool ok = false;
        const QString text = QzenQuestions::instance()->text(this, tr("Add IP Address"), prompt, QLineEdit::Normal,
                                                             QString(), &ok);
        QString stripped = ok ? text : QString();
        // Stripped here as well so that the emptiness test below sees what is really left: "[]" or
        // "%eth0" becomes empty and ends the question, while a wrong address such as "1.2.3" is
        // asked for again.
        stripped.remove(QRegularExpression(QStringLiteral("^\\[")));
        stripped.remove(QRegularExpression(QStringLiteral("\\]$")));
        stripped.remove(QRegularExpression(QStringLiteral("%[^%]*$")));
        const QString address = normalizedIpAddress(stripped);
        if (!address.isEmpty()) {
            lstIP->addItem(address);
            return;
        }
        prompt = tr("Please ensure to enter a valid IPv4 or IPv6 address!\nEnter the IP address to add:");
        if (stripped.isEmpty())
            return;
    }
}

void QzenNewCertificateDlg::sltRemoveIP()
{
    if (lstIP->currentRow() >= 0)
        delete lstIP->takeItem(lstIP->currentRow());
}

// The single place that switches Ok. It reads the widgets afresh each time, so slots may call it
// in any order; the password result is the exception and must be stored in m_passwordOk before the
// call.
void QzenNewCertificateDlg::validateSettings()
{
    const QString country = txtCountry->text();
    const bool ok = !txtCommonName->text().isEmpty() && !txtOrganization->text().isEmpty() &&
                    (country.isEmpty() || country.size() == 2) && !txtURI->text().isEmpty() &&
                    (lstDNS->count() > 0 || lstIP->count() > 0) && m_passwordOk;
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(ok);
}

// Switching off disables the fields but keeps their text, so switching on again has to judge that
// text anew.
void QzenNewCertificateDlg::sltPasswordEnabled(int state)
{
    const bool enabled = state == Qt::Checked;
    for (QWidget* widget :
         std::initializer_list<QWidget*>{txtPassword, txtPasswordRepeat, lblStatPassword, lblStatPasswordRepeat})
        widget->setEnabled(enabled);
    if (enabled) {
        sltPasswordChanged(QString());
    } else {
        m_passwordOk = true;
        validateSettings();
    }
}

// Serves both password fields, so it ignores its argument and reads the two texts itself. "abcd"
// with "abc" passes the length test but fails the comparison; two empty fields match but are too
// short.
void QzenNewCertificateDlg::sltPasswordChanged(const QString&)
{
    m_passwordOk = true;
    const QString password = txtPassword->text();
    const bool longEnough = password.size() >= 4;
    setStatus(lblStatPassword, longEnough);
    const bool repeated = txtPasswordRepeat->text() == password;
    setStatus(lblStatPasswordRepeat, repeated);
    m_passwordOk = longEnough && repeated;
    // Typed while the check box is off, the fields do not count.
    if (!chkPassword->isChecked())
        m_passwordOk = true;
    validateSettings();
}

// Warns for the entries at index 9 and 10, "10 Years" and "20 Years", but leaves the selection as
// it is; Ok is not affected.
void QzenNewCertificateDlg::sltTimeChanged(int index)
{
    if (index > ValidityDefaultIndex)
        Qzen::warning(this, tr("Security Warning"),
                      tr("It is not recommended to use certificates with a lifetime greater than 5 years."));
}
