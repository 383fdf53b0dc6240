/*
 * Builds the two tree models behind a certificate view: one holds the chain from the topmost
 * issuer down to the server certificate, the other the detail rows of one chosen certificate. A
 * refresh rebuilds the chain with OpenSSL, fills each node's rows, then runs the verification,
 * whose callbacks add error rows and settle the status. Issues found on rows raise the severity of
 * their chain node, which picks its icon and colour. The chain model owns nodes and rows; the
 * details model only borrows the row pointers, so it has to be emptied before the chain is
 * refreshed.
 */
#include <app/qzencertificatechainmodel.h>

#include <uawidgets/qzencertificatemodel.h>

#include <opcua_pki.h>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QFont>
#include <QIcon>
#include <QSet>
#include <QUrl>

using QzenCertificateText::utf8;

namespace {

// SHA-1 over the DER bytes, as 40 upper-case hex digits without separators. The trust lists are
// compared as plain strings, so each thumbprint put into them or looked up has to have this form.
QString hexThumbprint(const unsigned char* data, int length)
{
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data, size_t(length), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH).toHex().toUpper());
}

QString thumbprintOf(X509* certificate)
{
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the buffer itself, hence the OPENSSL_free
    // below. A length of zero or less means that encoding failed, and the result is an empty
    // string.
    const int length = i2d_X509(certificate, &der);
    if (length <= 0)
        return QString();
    const QString text = hexThumbprint(der, length);
    OPENSSL_free(der);
    return text;
}

// Adds the certificates of the folder to the store as the session's certificate store reads them;
// their thumbprints go to 'list'.
void loadFolder(X509_STORE* store, const char* folder, QStringList* list)
{
    // The folder reader takes a plain callback, to which only a lambda without captures converts.
    // Store and list therefore travel through the context pointer. The struct lives on this stack
    // frame, so it serves only while ReadFolder is running.
    struct Target
    {
        X509_STORE* store;
        QStringList* list;
    } target{store, list};
    const auto add = [](const OpcUa_Byte* der, OpcUa_UInt32 length, OpcUa_Void* context) -> int {
        auto* t = static_cast<Target*>(context);
        const unsigned char* p = der;
        X509* certificate = d2i_X509(nullptr, &p, long(length));
        // A file that does not parse is skipped: it reaches neither the store nor the list.
        if (!certificate)
            return 0;
        // The store takes its own reference, so the local one is released below.
        X509_STORE_add_cert(t->store, certificate);
        t->list->append(thumbprintOf(certificate));
        X509_free(certificate);
        return 1;
    };
    OpcUa_PKIProvider_ReadFolder(folder, OpcUa_False, add, &target);
    // Failed parses leave entries in OpenSSL's error queue for this thread. They are dropped so
    // that a later call does not report them as its own.
    ERR_clear_error();
}

// Upper case to match hexThumbprint(), whose results fill the lists this text is looked up in.
QString certificateThumbprint(const UaPkiCertificate& certificate)
{
    return utf8(certificate.thumbPrint().hexText()).toUpper();
}

// Looks for the digest anywhere in the text, because the text of an AuthorityKeyIdentifier can
// hold more than the key identifier alone. The digests are written with colons, so text without
// them does not match.
bool containsEmptyDigest(const QString& text)
{
    return text.contains(QLatin1String("DA:39:A3:EE:5E:6B:4B:0D:32:55:BF:EF:95:60:18:90:AF:D8:07:09"), Qt::CaseInsensitive)
        || text.contains(QLatin1String("E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:"
                                       "99:1B:78:52:B8:55"),
               Qt::CaseInsensitive);
}

QStringList listOf(const UaStringArray& array)
{
    QStringList list;
    for (OpcUa_UInt32 i = 0; i < array.length(); ++i)
        list.append(QString::fromUtf8(UaString(&array[i]).utf8Text()));
    return list;
}

// Severity 1 is a warning and 2 an error. Any other value gives an invalid QVariant, which leaves
// the colour to the view.
QVariant severityColour(int severity)
{
    if (severity == 1)
        return QColor(QStringLiteral("darkorange"));
    if (severity == 2)
        return QColor(QStringLiteral("red"));
    return QVariant();
}

// The static local makes the registration run once, however many models are created.
// CertificateRole hands certificates out inside a QVariant.
void registerMetaType()
{
    static const int id = qRegisterMetaType<UaPkiCertificate>("UaPkiCertificate");
    Q_UNUSED(id);
}

} // namespace

// Stands outside the anonymous namespace because Q_INIT_RESOURCE declares an external function and
// cannot be used inside a namespace.
static void initDialogResources()
{
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(certdialogs);
        done = true;
    }
}

// ------------------------------------------------------------------------------------------------
// Nodes

QzenCertificateDetailsNode::QzenCertificateDetailsNode(const QString& rowName) : isGroup(true), name(rowName) {}

// The new row hangs itself into its parent, which then owns it; that is why fillDetails() can drop
// the result of new. The parent must not be null, and its chainNode must already be set, since the
// row copies it here and uses it later to report its severity.
QzenCertificateDetailsNode::QzenCertificateDetailsNode(
    const QString& rowName, const QString& rowValue, QzenCertificateDetailsNode* parent)
    : chainNode(parent->chainNode), parentRow(parent), name(rowName), value(rowValue), toolTip(rowValue)
{
    parent->children.append(this);
}

// Deletes the whole subtree below this row. The parent's list is not touched, so deleting a single
// child on its own would leave a dangling pointer there.
QzenCertificateDetailsNode::~QzenCertificateDetailsNode()
{
    qDeleteAll(children);
}

// Marks this row and passes the severity up to the certificate it belongs to. The row takes the
// latest value, while the certificate keeps the highest: issues of 1, 2 and 1 on three rows leave
// it at 2.
void QzenCertificateDetailsNode::setIssue(const QString& text, int issueSeverity)
{
    // The value follows the message: one longer than its cell can still be read whole.
    toolTip = value.isEmpty() || value == text ? text : text + QLatin1Char('\n') + value;
    severity = issueSeverity;
    if (chainNode && chainNode->severity < issueSeverity)
        chainNode->severity = issueSeverity;
}

// Ownership runs downwards, from issuer to issued certificate, so deleting the topmost node frees
// the chain with all its rows. The parent pointer is only a back link.
QzenCertificateChainNode::~QzenCertificateChainNode()
{
    delete child;
    qDeleteAll(rows);
}

// Sets chainNode before the group is handed out, because rows added to the group copy it from
// there.
QzenCertificateDetailsNode* QzenCertificateChainNode::addGroup(const QString& name)
{
    auto* group = new QzenCertificateDetailsNode(name);
    group->chainNode = this;
    rows.append(group);
    return group;
}

// Returns the existing group or creates it in first place, so several errors of one certificate
// share one group above the other details. Only the first row is checked, which is enough as
// groups from addGroup() are appended behind it.
QzenCertificateDetailsNode* QzenCertificateChainNode::errorGroup()
{
    const QString name = QzenCertificateChainModel::tr("Errors");
    if (!rows.isEmpty() && rows.first()->isGroup && rows.first()->name == name)
        return rows.first();
    auto* group = new QzenCertificateDetailsNode(name);
    group->chainNode = this;
    rows.prepend(group);
    return group;
}

// ------------------------------------------------------------------------------------------------
// QzenCertificateChainModel

QzenCertificateChainModel::QzenCertificateChainModel(
    const UaByteString& certificate, const UaStatusCode& status, QObject* parent)
    : QAbstractItemModel(parent), m_certificate(certificate), m_status(status), m_single(true)
{
    // In this mode the status comes from the caller and stays as given; refresh() only rebuilds
    // the node.
    registerMetaType();
    initDialogResources();
}

QzenCertificateChainModel::QzenCertificateChainModel(const QString& endpointUrl, const QString& applicationUri,
    const UaByteString& certificate, UaClientSdk::SessionSecurityInfo* securityInfo, QObject* parent)
    : QAbstractItemModel(parent),
      m_certificate(certificate),
      m_securityInfo(securityInfo),
      m_status(OpcUa_Good),
      m_endpointUrl(endpointUrl),
      m_applicationUri(applicationUri)
{
    registerMetaType();
    initDialogResources();
    // verifyServerCertificate() is called without a certificate, so the one to check is placed in
    // the security info beforehand.
    if (m_securityInfo)
        m_securityInfo->ServerCertificate = certificate;
}

QzenCertificateChainModel::~QzenCertificateChainModel() = default;

// The root is a member and outlives each chain, so its pointers are reset after the delete. The
// server node pointed into the deleted tree and has to go with it.
void QzenCertificateChainModel::clearChain()
{
    delete m_root.child;
    m_root.child = nullptr;
    qDeleteAll(m_root.rows);
    m_root.rows.clear();
    m_serverNode = nullptr;
    m_validationSeverity = 0;
}

// Model indexes carry raw node pointers, and all nodes are replaced here. The reset tells views to
// drop their indexes; indexes kept by a caller from before are dangling afterwards.
void QzenCertificateChainModel::refresh()
{
    beginResetModel();
    clearChain();
    if (m_single) {
        buildSingle();
    } else {
        m_status = buildChain();
        if (m_status.isGood() && m_securityInfo) {
            // Reports each problem through certificateVerificationError() on this object. That
            // method walks up from the server node, so the chain must be complete before this
            // call.
            const UaStatus verified = m_securityInfo->verifyServerCertificate(this);
            // A status set by the callback is more specific and stays. The returned one counts
            // only while no callback has changed the status.
            if (m_status.isGood())
                m_status = verified.statusCode();
        }
        // Anything but good counts as an error, an uncertain status included. In single mode the
        // severity stays 0 whatever status was passed in.
        if (!m_status.isGood())
            m_validationSeverity = 2;
    }
    endResetModel();
}

void QzenCertificateChainModel::buildSingle()
{
    // Data that does not parse leaves the tree empty and the server index invalid.
    UaPkiCertificate certificate = UaPkiCertificate::fromDER(m_certificate);
    if (certificate.isNull())
        return;
    auto* node = new QzenCertificateChainNode;
    node->certificate = certificate;
    // No certificate store is consulted in this mode, so nothing could show the certificate as
    // trusted.
    node->trustStatus = QzenCertificateChainNode::Untrusted;
    node->parent = &m_root;
    fillDetails(node, false);
    m_root.child = node;
    m_serverNode = node;
}

// Cuts the received bytes into certificates, gathers possible issuers in an OpenSSL store and
// links nodes from the server certificate upwards. Nodes are created only after every part has
// parsed, so a failure leaves the model without a chain. Trust is only looked up here; the
// validation itself follows in refresh().
UaStatusCode QzenCertificateChainModel::buildChain()
{
    if (!m_securityInfo)
        return OpcUa_BadInvalidState;
    UaByteStringArray parts;
    const UaStatus split = m_securityInfo->splitCertificateChain(m_certificate, parts);
    // Bytes the store cannot cut into certificates are a decoding error of what the server sent.
    if (!split.isGood())
        return split.statusCode() == OpcUa_BadInvalidState ? OpcUa_BadInvalidState : OpcUa_BadDecodingError;
    if (parts.length() == 0)
        return OpcUa_BadDecodingError;

    X509_STORE* store = X509_STORE_new();
    if (!store)
        return OpcUa_BadOutOfMemory;
    // Thumbprints by origin: trust folder, issuer folder, and sent by the server. They decide the
    // trust status of each node below.
    QStringList trusted;
    QStringList issuers;
    QStringList chain;
    const OpcUa_CertificateStoreConfiguration* config = m_securityInfo->pkiConfiguration();
    // Without a configuration both folder lists stay empty, and issuers can come only from what
    // the server sent.
    if (config) {
        loadFolder(store, config->TrustedCertificateFolder, &trusted);
        loadFolder(store, config->IssuerCertificateFolder, &issuers);
    }

    X509* leaf = nullptr;
    UaStatusCode result = OpcUa_Good;
    for (OpcUa_UInt32 i = 0; i < parts.length(); ++i) {
        const OpcUa_ByteString& part = parts[i];
        const unsigned char* p = part.Data;
        X509* certificate = part.Length > 0 ? d2i_X509(nullptr, &p, part.Length) : nullptr;
        // d2i_X509 moves p behind the bytes it has read, and a part must be used up exactly. If a
        // part has 1000 bytes and its certificate ends after 990, the ten left over make the whole
        // chain a decoding error. X509_free accepts null, so both failures share this branch.
        if (!certificate || p != part.Data + part.Length) {
            X509_free(certificate);
            result = OpcUa_BadDecodingError;
            break;
        }
        chain.append(hexThumbprint(part.Data, part.Length));
        // The first part is the server's own certificate and is kept for the walk. The others only
        // become issuer candidates: of three parts, one is the leaf and two go to the store.
        if (i == 0) {
            leaf = certificate;
        } else {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
    X509_STORE_CTX* ctx = result.isGood() ? X509_STORE_CTX_new() : nullptr;
    if (result.isGood() && (!ctx || !X509_STORE_CTX_init(ctx, store, leaf, nullptr)))
        result = OpcUa_BadOutOfMemory;
    // One exit for every failure so far. The OpenSSL free functions accept null, so it does not
    // matter how far the setup came.
    if (!result.isGood()) {
        X509_STORE_CTX_free(ctx);
        X509_free(leaf);
        X509_STORE_free(store);
        return result;
    }

    auto* node = new QzenCertificateChainNode;
    // The node's certificate has to stay valid after the local leaf is freed at the end of this
    // method.
    node->certificate = UaPkiCertificate(leaf);
    const QString leafThumbprint = certificateThumbprint(node->certificate);
    // The trust folder is asked first, so a certificate lying in both folders counts as trusted.
    node->trustStatus = trusted.contains(leafThumbprint) ? QzenCertificateChainNode::Trusted
        : issuers.contains(leafThumbprint)               ? QzenCertificateChainNode::KnownIssuer
                                                         : QzenCertificateChainNode::Untrusted;
    // Only the server certificate gets the extension checks: its URI and host names are compared
    // with the server, which makes no sense for an issuer.
    fillDetails(node, true);
    m_serverNode = node;

    // Walk up to a self-issued certificate; a loop or an overlong chain ends the walk.
    const X509_STORE_CTX_check_issued_fn checkIssued = X509_STORE_CTX_get_check_issued(ctx);
    // Issuers are looked up with the functions of the store context itself, so the search follows
    // OpenSSL's own rules for matching issuer and certificate.
    const X509_STORE_CTX_get_issuer_fn getIssuer = X509_STORE_CTX_get_get_issuer(ctx);
    // Two authorities that have signed each other would lead in circles. With leaf L and issuers A
    // and B, the walk L, A, B stops when A turns up again.
    QSet<QString> seen{leafThumbprint};
    X509* current = leaf;
    for (int depth = 0; depth < MaxChainDepth && checkIssued && getIssuer; ++depth) {
        // A certificate that issued itself is the root, so there is nothing above it.
        if (checkIssued(ctx, current, current) == 1)
            break;
        X509* issuer = nullptr;
        // An issuer that cannot be found ends the walk without an error. The chain is then shown
        // as far as it is known.
        if (getIssuer(&issuer, ctx, current) != 1 || !issuer)
            break;
        const QString thumbprint = thumbprintOf(issuer);
        if (seen.contains(thumbprint)) {
            X509_free(issuer);
            break;
        }
        seen.insert(thumbprint);
        auto* above = new QzenCertificateChainNode;
        above->certificate = UaPkiCertificate(issuer);
        X509_free(issuer);
        // First match wins: trust folder, issuer folder, then sent by the server, which alone
        // gives no trust. A certificate in none of the lists takes the status of the one below it,
        // so this must run before node moves up.
        above->trustStatus = trusted.contains(thumbprint) ? QzenCertificateChainNode::Trusted
            : issuers.contains(thumbprint)                ? QzenCertificateChainNode::KnownIssuer
            : chain.contains(thumbprint)                  ? QzenCertificateChainNode::Untrusted
                                                          : node->trustStatus;
        fillDetails(above, false);
        // The issuer becomes the parent of what it issued, so the tree shows the topmost authority
        // first and the server certificate deepest.
        above->child = node;
        node->parent = above;
        node = above;
        // A borrowed pointer that lives as long as the new node's certificate. The reference
        // returned by the lookup has already been released above.
        current = above->certificate.x509();
    }
    // Having the root as parent marks the top of the chain. indexOf() and the error callback both
    // stop on it.
    node->parent = &m_root;
    m_root.child = node;

    X509_STORE_CTX_free(ctx);
    X509_free(leaf);
    X509_STORE_free(store);
    return OpcUa_Good;
}

// Called during verifyServerCertificate(), once for each reported problem. It answers true
// whatever the error is; the outcome is kept in the rows and in m_status.
bool QzenCertificateChainModel::certificateVerificationError(const UaClientSdk::SessionSecurityInfo& info,
    OpcUa_Void* verifyContext, const UaByteString&, OpcUa_StatusCode error, OpcUa_UInt32 depth)
{
    QzenCertificateChainNode* node = m_serverNode;
    // Depth 0 is the server certificate, 1 its issuer, and so on. In a chain of two nodes, depth 2
    // runs past the top and gives null: no row is added then, but the status is still set below.
    for (OpcUa_UInt32 i = 0; i < depth && node; ++i)
        node = node->parent == &m_root ? nullptr : node->parent;

    OpcUa_Int32 number = 0;
    UaString text;
    UaClientSdk::SessionSecurityInfo::verifyErrorDetails(verifyContext, number, text);
    // A self-signed certificate outside the trust list: its trust column already says so, so it
    // gets no error row, but it still decides the status.
    if (node && number != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
        const QString line = QStringLiteral("%1 [%2]").arg(utf8(text), utf8(UaStatusCode::displayText(error)));
        auto* row = new QzenCertificateDetailsNode(tr("Error"), line, node->errorGroup());
        row->setIssue(line, 2);
    }
    // The first error that is not disabled decides the status, and later ones only add rows. The
    // mask removes the low 16 bits, so 0x80130400 is looked up as 0x80130000. A disabled error
    // still shows its row but leaves the status alone.
    if (m_status.isGood() && !info.isCertificateErrorDisabled(error & 0xCFFF0000))
        m_status = error;
    return true;
}

// Adds the groups in display order and judges the values on the way. Severity 1 marks a warning
// and 2 an error; these affect colours and icons, not m_status.
void QzenCertificateChainModel::fillDetails(QzenCertificateChainNode* node, bool withExtensions)
{
    const UaPkiCertificate& certificate = node->certificate;
    // Each name part gets a row even when it is empty, so the subject and issuer groups have the
    // same layout for every certificate.
    auto addName = [&](const QString& title, const UaPkiDistinguishedName& name) {
        QzenCertificateDetailsNode* group = node->addGroup(title);
        new QzenCertificateDetailsNode(tr("Common Name"), utf8(name.commonName), group);
        new QzenCertificateDetailsNode(tr("Organization"), utf8(name.organization), group);
        new QzenCertificateDetailsNode(tr("OrganizationUnit"), utf8(name.organizationUnit), group);
        new QzenCertificateDetailsNode(tr("Locality"), utf8(name.locality), group);
        new QzenCertificateDetailsNode(tr("State"), utf8(name.state), group);
        new QzenCertificateDetailsNode(tr("Country"), utf8(name.country), group);
        new QzenCertificateDetailsNode(tr("DomainComponent"), utf8(name.domainComponent), group);
    };
    addName(tr("Subject"), certificate.subject());
    addName(tr("Issuer"), certificate.issuer());

    QzenCertificateDetailsNode* validity = node->addGroup(tr("Validity"));
    // QDateTime compares points in time, so a UTC value can be set against local ones. The limits
    // themselves count as valid.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime from = QzenCertificateText::localDateTime(certificate.validFrom());
    const QDateTime to = QzenCertificateText::localDateTime(certificate.validTo());
    auto* fromRow = new QzenCertificateDetailsNode(tr("Valid From"), from.toString(), validity);
    if (now < from)
        fromRow->setIssue(tr("The certificate is not yet valid"), 1);
    auto* toRow = new QzenCertificateDetailsNode(tr("Valid To"), to.toString(), validity);
    if (to < now)
        toRow->setIssue(tr("The certificate has expired"), 1);

    QzenCertificateDetailsNode* info = node->addGroup(tr("Info"));
    new QzenCertificateDetailsNode(tr("Serial Number"), utf8(certificate.serialNumberText()), info);
    auto* signature =
        new QzenCertificateDetailsNode(tr("Signature Algorithm"), utf8(certificate.signatureAlgorithmText()), info);
    // An algorithm that is not recognised cannot be judged and counts as an error; SHA-1 is only a
    // warning.
    if (certificate.signatureAlgorithm() == UaPkiCertificate::Signature_Unknown)
        signature->setIssue(tr("Unknown signature algorithm"), 2);
    else if (certificate.signatureAlgorithm() == UaPkiCertificate::Signature_Sha1)
        signature->setIssue(tr("Weak SignatureAlgorithm, SHA256 recommended"), 1);
    const UaPkiPublicKey key = certificate.publicKey();
    const int bits = key.keySize();
    if (key.keyType() == UaPkiPublicKey::KeyType_Rsa || key.keyType() == UaPkiPublicKey::KeyType_Dsa) {
        const QString pattern = key.keyType() == UaPkiPublicKey::KeyType_Rsa ? tr("RSA (%1 bit)") : tr("DSA (%1 bit)");
        auto* strength = new QzenCertificateDetailsNode(tr("Cipher Strength"), pattern.arg(bits), info);
        // 2047 bits still gets the warning, 2048 does not.
        if (bits <= 2047)
            strength->setIssue(tr("Weak Cipher Strength, at least 2048 recommended"), 1);
    } else {
        auto* strength = new QzenCertificateDetailsNode(tr("Cipher Strength"), tr("Unknown"), info);
        strength->setIssue(tr("Unknown key type"), 2);
    }
    new QzenCertificateDetailsNode(tr("Thumbprint (SHA1)"), certificateThumbprint(certificate), info);

    if (!withExtensions)
        return;
    if (certificate.hasExtension(NID_subject_alt_name)) {
        const UaPkiExtensionInfo ext = certificate.extensionInfo();
        QzenCertificateDetailsNode* ua = node->addGroup(tr("UA Extensions"));
        auto* uri = new QzenCertificateDetailsNode(tr("URI"), utf8(ext.uri), ua);
        // Compared byte for byte, so a difference in upper and lower case alone already gives the
        // warning.
        if (utf8(ext.uri).toUtf8() != m_applicationUri.toUtf8()) {
            uri->setIssue(
                tr("The URI returned in the certificate does not match the Application URI of the server (%1).")
                    .arg(m_applicationUri),
                1);
        }
        const QStringList ips = listOf(ext.ipAddresses);
        const QStringList dns = listOf(ext.dnsNames);
        auto* ipRow = new QzenCertificateDetailsNode(tr("IPAddresses"), ips.join(QLatin1Char('\n')), ua);
        auto* dnsRow = new QzenCertificateDetailsNode(tr("DNSNames"), dns.join(QLatin1Char('\n')), ua);
        const QString host = QUrl(m_endpointUrl).host();
        // One match in either list is enough. For a host plc1 that is in neither, both rows are
        // marked, as either could have held it. A URL without a host skips the check.
        if (!host.isEmpty() && !ips.contains(host, Qt::CaseInsensitive) && !dns.contains(host, Qt::CaseInsensitive)) {
            const QString text =
                tr("The host of the server's URL ('%1') cannot be found in the list of IP addresses or DNS names")
                    .arg(host);
            ipRow->setIssue(text, 1);
            dnsRow->setIssue(text, 1);
        }
    } else {
        const QString text = tr("SubjectAltName is missing - this extension is mandatory according to the UA specification");
        // There is no row to mark for an extension that does not exist, so the message goes to the
        // error group at the top.
        auto* row = new QzenCertificateDetailsNode(tr("Error"), text, node->errorGroup());
        row->setIssue(text, 2);
    }

    QzenCertificateDetailsNode* extensions = node->addGroup(tr("Extensions"));
    // The row shows "(null)" for an empty text, while the caller gets the unchanged text in its
    // variable. The checks below read that variable, which each call overwrites.
    auto extensionRow = [&](const QString& name, int nid, QString* text) {
        *text = utf8(certificate.extensionText(nid));
        return new QzenCertificateDetailsNode(
            name, text->isEmpty() ? QStringLiteral("(null)") : *text, extensions);
    };
    QString text;
    QzenCertificateDetailsNode* row = extensionRow(tr("BasicConstraints"), NID_basic_constraints, &text);
    row = extensionRow(tr("SubjectKeyIdentifier"), NID_subject_key_identifier, &text);
    if (certificate.hasExtension(NID_subject_key_identifier) && containsEmptyDigest(text)) {
        row->setIssue(tr("SubjectKeyIdentifier is the hash of an empty string, this might lead to problems "
                         "validating the server's certificate"),
            1);
    }
    row = extensionRow(tr("AuthorityKeyIdentifier"), NID_authority_key_identifier, &text);
    if (certificate.hasExtension(NID_authority_key_identifier)) {
        if (containsEmptyDigest(text)) {
            row->setIssue(tr("AuthorityKeyIdentifier contains the hash of an empty string, this might lead to "
                             "problems validating the server's certificate"),
                1);
        }
    } else if (certificate.isSelfSigned()) {
        // Only a warning for a self-signed certificate, which has no separate authority to name.
        // The branch below treats the same gap as an error for a certificate signed by another.
        row->setIssue(tr("AuthorityKeyIdentifier is missing - this can lead to validation problems\nIf you keep "
                         "getting this warning, delete all old certificates of the server in the certificate trust "
                         "list"),
            1);
    } else {
        row->setIssue(tr("AuthorityKeyIdentifier is missing - this extension is mandatory for CA-signed "
                         "certificates according to the UA specification"),
            2);
    }
    row = extensionRow(tr("KeyUsage"), NID_key_usage, &text);
    if (certificate.hasExtension(NID_key_usage)) {
        static const char* const usages[] = {
            "Digital Signature", "Non Repudiation", "Key Encipherment", "Data Encipherment"};
        // All four usages must appear. The message names the whole set, so the loop stops at the
        // first one missing.
        for (const char* usage : usages) {
            if (!text.contains(QLatin1String(usage), Qt::CaseInsensitive)) {
                row->setIssue(tr("KeyUsage: Shall include Digital Signature, Non Repudiation, Key Encipherment and "
                                 "Data Encipherment"),
                    1);
                break;
            }
        }
    } else {
        row->setIssue(tr("KeyUsage is missing - this extension is mandatory according to the UA specification"), 1);
    }
    row = extensionRow(tr("ExtendedKeyUsage"), NID_ext_key_usage, &text);
    if (certificate.hasExtension(NID_ext_key_usage)) {
        // One of the two purposes is enough; the warning appears only when both are missing.
        if (!text.contains(QLatin1String("TLS Web Server Authentication"), Qt::CaseInsensitive)
            && !text.contains(QLatin1String("TLS Web Client Authentication"), Qt::CaseInsensitive)) {
            row->setIssue(tr("ExtendedKeyUsage: Shall specify TLS Web Server Authentication and/or TLS Web Client "
                             "Authentication"),
                1);
        }
    } else {
        row->setIssue(
            tr("ExtendedKeyUsage is missing - this extension is mandatory according to the UA specification"), 1);
    }
}

// An invalid index stands for the invisible root, as usual in Qt models. The cast is needed
// because the root is a member and this method is const.
QzenCertificateChainNode* QzenCertificateChainModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<QzenCertificateChainNode*>(index.internalPointer())
                           : const_cast<QzenCertificateChainNode*>(&m_root);
}

// A node has at most one child, so its row is 0 at every level. The root must map to an invalid
// index, or views would show it as an entry.
QModelIndex QzenCertificateChainModel::indexOf(QzenCertificateChainNode* node, int column) const
{
    return node && node != &m_root ? createIndex(0, column, node) : QModelIndex();
}

QModelIndex QzenCertificateChainModel::serverCertificateIndex() const
{
    return indexOf(m_serverNode, 0);
}

// Only column 0 has children, and row 0 is the only one there can be.
QModelIndex QzenCertificateChainModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row != 0 || column < 0 || column > 1 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    QzenCertificateChainNode* node = nodeOf(parent);
    return node->child ? createIndex(0, column, node->child) : QModelIndex();
}

QModelIndex QzenCertificateChainModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    // For the topmost certificate the parent is the root, which indexOf() turns into an invalid
    // index.
    return indexOf(nodeOf(index)->parent, 0);
}

int QzenCertificateChainModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return nodeOf(parent)->child ? 1 : 0;
}

int QzenCertificateChainModel::columnCount(const QModelIndex&) const
{
    return 2;
}

bool QzenCertificateChainModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant QzenCertificateChainModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const QzenCertificateChainNode* node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        if (index.column() == 0)
            return utf8(node->certificate.subject().commonName);
        switch (node->trustStatus) {
        case QzenCertificateChainNode::Trusted: return tr("Trusted");
        case QzenCertificateChainNode::KnownIssuer: return tr("Known Issuer");
        default: return tr("Untrusted");
        }
    case Qt::DecorationRole:
        if (index.column() != 0)
            return QVariant();
        // Shows the worst issue found on this certificate's own rows. It is independent of the
        // trust status, so an untrusted certificate can still carry the good icon.
        return QIcon(node->severity <= 0 ? QStringLiteral(":/images/good.png")
                : node->severity == 1    ? QStringLiteral(":/images/warning.png")
                                         : QStringLiteral(":/images/error.png"));
    case Qt::ForegroundRole:
        return severityColour(node->severity);
    case CertificateRole:
        return QVariant::fromValue(node->certificate);
    case TrustStatusRole:
        return node->trustStatus;
    default:
        return QVariant();
    }
}

QVariant QzenCertificateChainModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Name");
    if (section == 1)
        return tr("Trust Status");
    return QVariant();
}

Qt::ItemFlags QzenCertificateChainModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// ------------------------------------------------------------------------------------------------
// QzenCertificateDetailsModel

QzenCertificateDetailsModel::QzenCertificateDetailsModel(QObject* parent) : QAbstractItemModel(parent) {}

// Copies the pointers, not the rows. They stay owned by the chain node, so this list has to be
// replaced or cleared before that node is deleted.
void QzenCertificateDetailsModel::setRows(const QList<QzenCertificateDetailsNode*>& rows)
{
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

void QzenCertificateDetailsModel::clear()
{
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

// Groups have no parent row, so their siblings are the top-level list.
const QList<QzenCertificateDetailsNode*>& QzenCertificateDetailsModel::siblings(
    const QzenCertificateDetailsNode* node) const
{
    return node && node->parentRow ? node->parentRow->children : m_rows;
}

QModelIndex QzenCertificateDetailsModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column < 0 || column > 1 || (parent.isValid() && parent.column() != 0))
        return QModelIndex();
    const QList<QzenCertificateDetailsNode*>& list =
        parent.isValid() ? static_cast<QzenCertificateDetailsNode*>(parent.internalPointer())->children : m_rows;
    if (row < 0 || row >= list.size())
        return QModelIndex();
    return createIndex(row, column, list[row]);
}

QModelIndex QzenCertificateDetailsModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
        return QModelIndex();
    QzenCertificateDetailsNode* up = static_cast<QzenCertificateDetailsNode*>(index.internalPointer())->parentRow;
    if (!up)
        return QModelIndex();
    // The row number is not stored but searched among the siblings. For a group at the third place
    // of the top-level list this gives row 2.
    return createIndex(siblings(up).indexOf(up), 0, up);
}

int QzenCertificateDetailsModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return m_rows.size();
    if (parent.column() != 0)
        return 0;
    return static_cast<QzenCertificateDetailsNode*>(parent.internalPointer())->children.size();
}

int QzenCertificateDetailsModel::columnCount(const QModelIndex&) const
{
    return 2;
}

bool QzenCertificateDetailsModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant QzenCertificateDetailsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const auto* node = static_cast<QzenCertificateDetailsNode*>(index.internalPointer());
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == 0)
            return node->name;
        // A group is only a heading, so its value cell stays empty.
        return node->isGroup ? QVariant() : QVariant(node->value);
    case Qt::ToolTipRole:
        return node->isGroup ? QVariant() : QVariant(node->toolTip);
    case Qt::FontRole:
        if (node->isGroup) {
            QFont font = QApplication::font();
            font.setWeight(75);
            return font;
        }
        return QVariant();
    case Qt::BackgroundRole:
        return node->isGroup ? QVariant(QColor(QStringLiteral("dimgray"))) : QVariant();
    case Qt::ForegroundRole:
        // A heading keeps its white text on the grey background whatever its severity is; the
        // colour for an issue appears on the row concerned.
        return node->isGroup ? QVariant(QColor(QStringLiteral("white"))) : severityColour(node->severity);
    default:
        return QVariant();
    }
}

QVariant QzenCertificateDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Name");
    if (section == 1)
        return tr("Value");
    return QVariant();
}

Qt::ItemFlags QzenCertificateDetailsModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}
