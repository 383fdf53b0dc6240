/*
 * Turns OPC UA values, descriptions and certificates into tree rows with a label in column 0 and
 * text in column 1. showDataValue sends a Good value to showValue and anything else to
 * markUnreadable; showValue then picks enum, scalar or array display, and decoded structures go on
 * to the item builders. A failure is kept in the row itself, as the foreground colour and tooltip
 * of column 1, where isMarked finds it again. The builders return rows without a parent, so the
 * caller has to add them to a tree or delete them. The functions at the end derive endpoint icons
 * and texts, subscription counts and the reaction to a connection status.
 */
#include "qzendiagnosticrows.h"

#include <uabase/uadatavalue.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uapubsubstructures.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uastructures.h>
#include <uabase/uavariant.h>
#include <uapkicpp/uapkicertificate.h>
#include <uapkicpp/uapkiprovider.h>
#include <uawidgets/qzenmetatypes.h>
#include <uawidgets/qzenuastring.h>

#include <opcua_identifiers.h>
#include <opcua_types.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTreeWidgetItem>

#include <algorithm>

using Qzen::toQString;

namespace qzendiagnostic {

namespace {

// Free functions have no tr() of their own, so the context is given by hand. It has to stay equal
// to the context in the QT_TRANSLATE_NOOP entries of applicationDescriptionItems, or those
// tooltips are looked up in the wrong place and stay untranslated.
QString tr(const char* text) { return QCoreApplication::translate("QzenServerDiagnosticWidget", text); }

// The colour is also the failure flag: mark() writes it and isMarked() compares against it, so
// both must take it from here.
const QColor& markColor()
{
    static const QColor color("darkorange");
    return color;
}

// Leaves the text of column 1 alone; callers decide whether the old value stays beside the mark.
void mark(QTreeWidgetItem* row, const QString& toolTip)
{
    row->setData(1, Qt::ForegroundRole, markColor());
    row->setToolTip(1, toolTip);
}

void clearMark(QTreeWidgetItem* row)
{
    // An invalid QVariant unsets the role, so the view returns to its default text colour and
    // isMarked() reads an invalid QColor, which differs from the mark colour.
    row->setData(1, Qt::ForegroundRole, QVariant());
    row->setData(1, Qt::ToolTipRole, QVariant());
}

QTreeWidgetItem* newRow(const QString& label, const QString& value = QString())
{
    return new QTreeWidgetItem(QStringList{label, value});
}

// The decoded body's data type id in namespace 0, or 0 for another namespace or none.
quint32 decodedTypeId(const OpcUa_ExtensionObject& object)
{
    // Body is a union, so its EncodeableObject member may be looked at only after Encoding has
    // confirmed it. A result other than 0 therefore also promises that the object pointer is set,
    // which the callers rely on before they cast it.
    if (object.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject || !object.Body.EncodeableObject.Object
        || !object.Body.EncodeableObject.Type)
        return 0;
    const UaNodeId type = UaExtensionObjectValue(object).dataTypeId();
    // The OpcUaId constants are numeric ids of namespace 0. The same number in another namespace
    // names a different type, and accepting it would make the callers cast the body to the wrong
    // structure.
    return type.nsIndex() == 0 && type.identifierKind() == OpcUa_IdentifierType_Numeric ? type.numericIdentifier() : 0;
}

// first is the number that belongs to names[0]. With first = 1, value 2 gives index 1 and so the
// second name, while value 0 gives index -1 and an empty text. Numbers beyond the list also give
// an empty text instead of reading past it.
QString enumText(int value, std::initializer_list<const char*> names, int first = 0)
{
    const int index = value - first;
    return index >= 0 && index < int(names.size()) ? QString::fromLatin1(names.begin()[index]) : QString();
}

QString securityModeText(int mode) { return enumText(mode, {"Invalid", "None", "Sign", "SignAndEncrypt"}); }

// A null ExtensionObject (no body) is a valid value: an empty text, no complaint.
bool showEmptyStructure(QTreeWidgetItem* row, const OpcUa_ExtensionObject* object)
{
    // False means that object is not null and has some body, so callers may dereference it from
    // then on. A null pointer is treated like an object without a body.
    if (object && object->Encoding != OpcUa_ExtensionObjectEncoding_None)
        return false;
    // takeChildren() hands ownership to the caller, so the rows of an earlier value must be
    // deleted here.
    qDeleteAll(row->takeChildren());
    row->setText(1, QString());
    return true;
}

// Children of an array value from an ExtensionObject element.
void fillStructureElement(QTreeWidgetItem* child, const OpcUa_ExtensionObject& element)
{
    if (showEmptyStructure(child, &element))
        return;
    if (element.Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) {
        child->setText(1, tr("Unexpected ExtensionObject encoding %1").arg(int(element.Encoding)));
        return;
    }
    // Both the cast and the dereference of body depend on this id. When the type could not be
    // determined it is 0, matches neither branch, and the row reports type 0 without touching
    // body.
    const quint32 type = decodedTypeId(element);
    const void* body = element.Body.EncodeableObject.Object;
    if (type == OpcUaId_EndpointType)
        child->addChildren(endpointTypeItems(UaEndpointTypeValue(*static_cast<const OpcUa_EndpointType*>(body))));
    else if (type == OpcUaId_IdentityMappingRuleType)
        child->addChildren(identityMappingRuleItems(
            UaIdentityMappingRuleTypeValue(*static_cast<const OpcUa_IdentityMappingRuleType*>(body))));
    else
        child->setText(1, tr("Unexpected encodeable type %1").arg(type));
}

// Used for a row that is updated again and again, unlike fillStructureElement, which fills a row
// just created by showArray.
void showScalarStructure(QTreeWidgetItem* row, const OpcUa_ExtensionObject* object)
{
    if (showEmptyStructure(row, object))
        return;
    if (object->Encoding != OpcUa_ExtensionObjectEncoding_EncodeableObject) {
        row->setText(1, tr("Unexpected ExtensionObject encoding %1").arg(int(object->Encoding)));
        return;
    }
    const quint32 type = decodedTypeId(*object);
    const void* body = object->Body.EncodeableObject.Object;
    if (type == OpcUaId_ApplicationDescription) {
        // Without this, each new value would add another set of description rows below the
        // previous one.
        qDeleteAll(row->takeChildren());
        row->addChildren(applicationDescriptionItems(
            UaApplicationDescription(*static_cast<const OpcUa_ApplicationDescription*>(body))));
    } else if (type == OpcUaId_ServiceCounterDataType) {
        const auto* counter = static_cast<const OpcUa_ServiceCounterDataType*>(body);
        // Counters need no child rows: 120 calls with 3 errors read "Total 120 / Error 3".
        row->setText(1, tr("Total %1 / Error %2").arg(counter->TotalCount).arg(counter->ErrorCount));
    } else {
        row->setText(1, tr("Unexpected encodeable type %1").arg(type));
    }
}

constexpr int kMaxElementRows = 1000;

void showArray(QTreeWidgetItem* row, const OpcUa_Variant& value)
{
    // The array is rebuilt from scratch on every update, since both its length and its elements
    // may have changed.
    qDeleteAll(row->takeChildren());
    const OpcUa_VariantArrayValue& array = value.Value.Array;
    // A server's array is untrusted: a negative length or a missing buffer counts as empty.
    const int count = array.Length > 0 && array.Value.Array ? array.Length : 0;
    // The label gets the full element count, not the number of rows shown, and gets it even when
    // the data type is refused below.
    setSizeSuffix(row, count);
    // The first elements become rows, the rest one note: a row per element of a huge array would
    // hold the GUI thread and its memory.
    const int shown = qMin(count, kMaxElementRows);
    if (value.Datatype == OpcUaType_String) {
        for (int i = 0; i < shown; ++i)
            row->addChild(newRow(QStringLiteral("[%1]").arg(i), toQString(array.Value.StringArray[i])));
    } else if (value.Datatype == OpcUaType_ExtensionObject) {
        // Each element is judged on its own, so one with an unexpected type shows its complaint in
        // its own row and the others are still displayed.
        for (int i = 0; i < shown; ++i) {
            QTreeWidgetItem* child = newRow(QStringLiteral("[%1]").arg(i));
            row->addChild(child);
            fillStructureElement(child, array.Value.ExtensionObjectArray[i]);
        }
    } else {
        row->setText(1, tr("Unexpected data type %1").arg(int(value.Datatype)));
        return;
    }
    // An array of 2500 elements ends up as 1000 element rows and one row saying that 1500 more are
    // not shown. With exactly 1000 elements there is no note.
    if (shown < count)
        row->addChild(newRow(QStringLiteral("..."), tr("%1 more elements not shown").arg(count - shown)));
}

} // namespace

void showValue(QTreeWidgetItem* row, const OpcUa_Variant& value)
{
    // A value can arrive with a Good status and still be null, so this is checked here and not
    // only through the status in showDataValue.
    if (value.Datatype == OpcUaType_Null) {
        row->setText(1, QStringLiteral("N/A"));
        mark(row, tr("Value is NULL"));
        return;
    }
    // A good value replaces an earlier failure mark.
    clearMark(row);
    // A row may carry an enum definition in the user role of column 1. Checking the stored type
    // first lets rows without one pass on to the general display below.
    const QVariant definitionData = row->data(1, Qt::UserRole);
    if (definitionData.userType() == qMetaTypeId<UaEnumDefinition>()) {
        const UaEnumDefinition definition = definitionData.value<UaEnumDefinition>();
        OpcUa_Int32 number = 0;
        const UaVariant variant(value);
        // An empty definition has no names to offer, so the value falls through and is shown as a
        // plain number.
        if (!definition.isEmptyDefinition()) {
            // A value that is no integer is shown as it is, never as the name of 0.
            if (variant.convertToInt32(number) != OpcUa_Good)
                row->setText(1, toQString(variant.displayText()));
            else
                row->setText(1, toQString(definition.findEnumValue(number).getName()));
            return;
        }
    }
    // Reached by values without a usable enum definition. Only ExtensionObject scalars need their
    // own display; other scalars use the SDK's text.
    switch (value.ArrayType) {
    case OpcUa_VariantArrayType_Scalar:
        if (value.Datatype == OpcUaType_ExtensionObject)
            showScalarStructure(row, value.Value.ExtensionObject);
        else
            row->setText(1, toQString(UaVariant(value).displayText()));
        break;
    case OpcUa_VariantArrayType_Array:
        showArray(row, value);
        break;
    // Multi-dimensional values land here and are reported by the number of their array type
    // instead of being read through the wrong union member.
    default:
        row->setText(1, tr("Unexpected array type %1").arg(int(value.ArrayType)));
        break;
    }
}

// OpcUa_IsGood is false for Uncertain as well as Bad, so an Uncertain value is not displayed; its
// row shows N/A with the status in the tooltip.
void showDataValue(QTreeWidgetItem* row, const UaDataValue& value)
{
    if (OpcUa_IsGood(value.statusCode()))
        showValue(row, *value.value());
    else
        markUnreadable(row, value.statusCode());
}

void markMissing(QTreeWidgetItem* row)
{
    row->setText(1, QStringLiteral("N/A"));
    mark(row, tr("Node does not exist"));
}

void markNotSubscribed(QTreeWidgetItem* row, OpcUa_StatusCode code)
{
    // A value that was already read stays visible and only gets the mark, because a failed
    // subscription means it will not be updated, not that it was unreadable. Just an empty cell is
    // filled with N/A.
    if (row->text(1).isEmpty())
        row->setText(1, QStringLiteral("N/A"));
    mark(row, tr("Could not subscribe to item (%1)").arg(toQString(UaStatusCode::displayText(code))));
}

void markUnreadable(QTreeWidgetItem* row, OpcUa_StatusCode code)
{
    // Unlike markNotSubscribed, this overwrites the text, so an old value is not mistaken for the
    // result of the failed read.
    row->setText(1, QStringLiteral("N/A"));
    mark(row, tr("Node could not be read (%1)").arg(toQString(UaStatusCode::displayText(code))));
}

// A row whose foreground was never set or was cleared yields an invalid QColor, which is unequal
// to the mark colour.
bool isMarked(const QTreeWidgetItem* row) { return row->data(1, Qt::ForegroundRole).value<QColor>() == markColor(); }

void setSizeSuffix(QTreeWidgetItem* row, int count)
{
    // Anchored at the end so that only a trailing count is replaced. For a count of 5, "Urls[3]"
    // becomes "Urls[5]" and "Urls" also becomes "Urls[5]"; repeated updates therefore do not pile
    // up suffixes.
    static const QRegularExpression suffix(QStringLiteral("\\[\\d+\\]$"));
    QString label = row->text(0);
    const QString text = QStringLiteral("[%1]").arg(count);
    const QRegularExpressionMatch match = suffix.match(label);
    if (match.hasMatch())
        label.replace(match.capturedStart(), match.capturedLength(), text);
    else
        label += text;
    row->setText(0, label);
}

// Without other the rows are plain. With it, rows that differ from it are marked, but the values
// shown are still those of description.
QList<QTreeWidgetItem*> applicationDescriptionItems(const UaApplicationDescription& description,
                                                    const UaApplicationDescription* other)
{
    const UaLocalizedText name = description.applicationName();
    // The order of these six rows is shared with differs and tips below, which are matched to them
    // by index. A row inserted here needs an entry at the same position in both.
    QList<QTreeWidgetItem*> rows{
        newRow(QStringLiteral("ApplicationUri"), toQString(description.applicationUri())),
        newRow(QStringLiteral("ProductUri"), toQString(description.productUri())),
        newRow(QStringLiteral("ApplicationName"), toQString(name.text())),
        newRow(QStringLiteral("ApplicationType"),
               enumText(description.applicationType(), {"Server", "Client", "ClientAndServer", "DiscoveryServer"})),
        newRow(QStringLiteral("GatewayServerUri"), toQString(description.gatewayServerUri())),
        newRow(QStringLiteral("DiscoveryProfileUri"), toQString(description.discoveryProfileUri())),
    };
    UaStringArray urls;
    description.discoveryUrls(urls);
    QTreeWidgetItem* urlRow = newRow(QStringLiteral("DiscoveryUrls") + tr("[%1]").arg(urls.length()));
    for (quint32 i = 0; i < urls.length(); ++i)
        urlRow->addChild(newRow(QStringLiteral("[%1]").arg(i), toQString(urls[i])));
    rows.append(urlRow);
    if (!other)
        return rows;

    const UaLocalizedText otherName = other->applicationName();
    // The name is also compared by locale, although its row shows only the text, so a marked
    // ApplicationName can look the same on both sides.
    const bool differs[6] = {
        !(description.applicationUri() == other->applicationUri()),
        !(description.productUri() == other->productUri()),
        !(name.text() == otherName.text()) || !(name.locale() == otherName.locale()),
        description.applicationType() != other->applicationType(),
        !(description.gatewayServerUri() == other->gatewayServerUri()),
        !(description.discoveryProfileUri() == other->discoveryProfileUri()),
    };
    // The macro only makes the strings known to the translation tools; the lookup happens in
    // tr(tips[i]), in the language active at that moment.
    static const char* const tips[6] = {
        QT_TRANSLATE_NOOP("QzenServerDiagnosticWidget", "ApplicationUri of GetEndpoints differs from FindServers result"),
        QT_TRANSLATE_NOOP("QzenServerDiagnosticWidget", "ProductUri of GetEndpoints differs from FindServers result"),
        QT_TRANSLATE_NOOP("QzenServerDiagnosticWidget", "ApplicationName of GetEndpoints differs from FindServers result"),
        QT_TRANSLATE_NOOP("QzenServerDiagnosticWidget", "ApplicationType of GetEndpoints differs from FindServers result"),
        QT_TRANSLATE_NOOP("QzenServerDiagnosticWidget", "GatewayServerUri of GetEndpoints differs from FindServers result"),
        QT_TRANSLATE_NOOP("QzenServerDiagnosticWidget", "DiscoveryProfileUri of GetEndpoints differs from FindServers result"),
    };
    for (int i = 0; i < 6; ++i) {
        if (differs[i])
            mark(rows[i], tr(tips[i]));
    }
    UaStringArray otherUrls;
    other->discoveryUrls(otherUrls);
    // Comparing the lengths first keeps the index valid for both arrays in the loop. The
    // comparison goes by position, so the same URLs in another order count as a difference.
    bool urlsDiffer = urls.length() != otherUrls.length();
    for (quint32 i = 0; !urlsDiffer && i < urls.length(); ++i)
        urlsDiffer = !(UaString(&urls[i]) == UaString(&otherUrls[i]));
    if (urlsDiffer) {
        const QString tip = tr("DiscoveryUrls of GetEndpoints differ from FindServers result");
        // The difference is known only for the list as a whole, so the parent and all its URL rows
        // get the same mark.
        mark(urlRow, tip);
        for (int i = 0; i < urlRow->childCount(); ++i)
            mark(urlRow->child(i), tip);
    }
    return rows;
}

namespace {

QString bytesText(const UaByteString& bytes)
{
    // A null ByteString can report length -1, which is shown as 0. Two bytes 30 and 82 give
    // "len=2, 0x3082"; without bytes the text is "len=0, 0x" and data() is not used.
    const int length = std::max(0, int(bytes.length()));
    const QByteArray raw = length > 0 ? QByteArray(reinterpret_cast<const char*>(bytes.data()), length) : QByteArray();
    return tr("len=%1, 0x%2").arg(length).arg(QString::fromLatin1(raw.toHex().toUpper()));
}

QString nameText(const UaPkiDistinguishedName& name)
{
    // The entries point into name and are used only within this call. Their order is the order in
    // the text.
    const QPair<const char*, const UaString*> parts[] = {
        {"CN", &name.commonName}, {"O", &name.organization}, {"OU", &name.organizationUnit},
        {"L", &name.locality},    {"ST", &name.state},       {"C", &name.country},
        {"DC", &name.domainComponent},
    };
    QStringList texts;
    // Absent parts are left out, so a name with just a common name and a country reads "CN=...,
    // C=..." without empty entries or stray commas.
    for (const auto& part : parts)
        if (!part.second->isZeroLength())
            texts << QStringLiteral("%1=%2").arg(QLatin1String(part.first), toQString(*part.second));
    return texts.join(QStringLiteral(", "));
}

} // namespace

// An empty list stands for both no input and a chain that could not be split, so callers cannot
// tell the two apart.
QList<UaByteString> splitCertificateChain(const UaByteString& certificates)
{
    QList<UaByteString> chain;
    if (certificates.length() <= 0)
        return chain;
    UaPkiProviderOpenSSL provider{UaString(), UaString()};
    UaByteStringArray parts;
    if (provider.splitChain(certificates, parts).isBad())
        return chain;
    for (quint32 i = 0; i < parts.length(); ++i)
        chain << UaByteString(parts[i]);
    return chain;
}

// Data that does not parse as a certificate gives an empty list, which callers can pass to
// addChildren() without a check.
QList<QTreeWidgetItem*> certificateDetailItems(const UaByteString& der)
{
    const UaPkiCertificate certificate = UaPkiCertificate::fromDER(der);
    if (certificate.isNull())
        return {};
    // The thumbprint is the SHA-1 of exactly these bytes, so der has to hold a single certificate.
    // serverCertificateItem therefore calls this for each split part and not for the whole chain.
    const QByteArray raw(reinterpret_cast<const char*>(der.data()), std::max(0, int(der.length())));
    return {
        newRow(QStringLiteral("Subject"), nameText(certificate.subject())),
        newRow(QStringLiteral("Issuer"), nameText(certificate.issuer())),
        newRow(QStringLiteral("ValidFrom"), toQString(certificate.validFrom().isoText())),
        newRow(QStringLiteral("ValidTo"), toQString(certificate.validTo().isoText())),
        newRow(QStringLiteral("Thumbprint"),
               QString::fromLatin1(QCryptographicHash::hash(raw, QCryptographicHash::Sha1).toHex().toUpper())),
    };
}

QTreeWidgetItem* serverCertificateItem(const UaByteString& certificate)
{
    QTreeWidgetItem* row = newRow(QStringLiteral("ServerCertificate"), bytesText(certificate));
    // Keeps the complete bytes, chain included, with the row; the text in column 1 is only a hex
    // rendering.
    row->setData(0, Qt::UserRole, QVariant::fromValue(certificate));
    const QList<UaByteString> chain = splitCertificateChain(certificate);
    // A single certificate gets neither a size suffix nor children, and a failed split, with 0
    // parts, looks the same. Only from two certificates on are there child rows.
    if (chain.size() <= 1)
        return row;
    row->setText(0, row->text(0) + tr("[%1]").arg(chain.size()));
    for (int i = 0; i < chain.size(); ++i) {
        QTreeWidgetItem* child = newRow(tr("ChainCertificate[%1]").arg(i), bytesText(chain[i]));
        // Each certificate of the chain can be shown and saved on its own.
        child->setData(0, Qt::UserRole, QVariant::fromValue(chain[i]));
        // A part that cannot be parsed still has its row with length and hex bytes; only the
        // details below it are absent.
        child->addChildren(certificateDetailItems(chain[i]));
        row->addChild(child);
    }
    return row;
}

// record is the description the endpoint's own server entry is compared with. The tooltips call
// the endpoint side GetEndpoints and the record side FindServers, so the two must not be swapped.
QList<QTreeWidgetItem*> endpointDescriptionItems(const UaEndpointDescription& endpoint,
                                                 const UaApplicationDescription& record)
{
    QTreeWidgetItem* server = newRow(QStringLiteral("Server"));
    server->addChildren(applicationDescriptionItems(endpoint.server(), &record));
    QTreeWidgetItem* certificate = serverCertificateItem(endpoint.serverCertificate());
    UaUserTokenPolicys policies;
    endpoint.userIdentityTokens(policies);
    // The suffix is the number of policies, so an endpoint that offers none shows [0] and has no
    // child rows.
    QTreeWidgetItem* tokens = newRow(QStringLiteral("UserIdentityTokens") + tr("[%1]").arg(policies.length()));
    for (quint32 i = 0; i < policies.length(); ++i) {
        const UaUserTokenPolicyValue policy(policies[i]);
        QTreeWidgetItem* child = newRow(QStringLiteral("UserTokenPolicy[%1]").arg(i));
        child->addChildren({
            newRow(QStringLiteral("PolicyId"), toQString(policy.policyId())),
            newRow(QStringLiteral("TokenType"),
                   enumText(policy.tokenType(), {"Anonymous", "UserName", "Certificate", "IssuedToken"})),
            newRow(QStringLiteral("IssuedTokenType"), toQString(policy.issuedTokenType())),
            newRow(QStringLiteral("IssuerEndpointUrl"), toQString(policy.issuerEndpointUrl())),
            newRow(QStringLiteral("SecurityPolicyUri"), toQString(policy.securityPolicyUri())),
        });
        tokens->addChild(child);
    }
    // The list order is the order of display; server, certificate and tokens were built above
    // because they have children of their own.
    return {
        newRow(QStringLiteral("EndpointUrl"), toQString(endpoint.endpointUrl())),
        server,
        certificate,
        newRow(QStringLiteral("SecurityMode"), securityModeText(endpoint.securityMode())),
        newRow(QStringLiteral("SecurityPolicyUri"), toQString(endpoint.securityPolicyUri())),
        tokens,
        newRow(QStringLiteral("TransportProfileUri"), toQString(endpoint.transportProfileUri())),
        newRow(QStringLiteral("SecurityLevel"), QString::number(endpoint.securityLevel())),
    };
}

QString endpointIconPath(const QString& policy, int mode)
{
    // The policy None decides before the mode is looked at, so the modes below apply only to
    // endpoints with a real policy.
    if (policy == QLatin1String("http://opcfoundation.org/UA/SecurityPolicy#None"))
        return QStringLiteral(":/uawidgets/images/unencrypted.png");
    // These two policies are retired in OPC UA. The match is on the complete URI, so
    // Basic256Sha256 is not caught by the Basic256 entry.
    const bool deprecated = policy == QLatin1String("http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15")
                            || policy == QLatin1String("http://opcfoundation.org/UA/SecurityPolicy#Basic256");
    if (mode == 2)
        return deprecated ? QStringLiteral(":/uawidgets/images/signed_deprecated.png")
                          : QStringLiteral(":/uawidgets/images/signed.png");
    if (mode == 3)
        return deprecated ? QStringLiteral(":/uawidgets/images/encrypted_deprecated.png")
                          : QStringLiteral(":/uawidgets/images/encrypted.png");
    // Reached by mode 0, 1 or an unknown number combined with a policy other than None; an empty
    // path stands for no icon.
    return QString();
}

QString endpointRowText(const UaEndpointDescription& endpoint)
{
    static const QString prefix = QStringLiteral("http://opcfoundation.org/UA/SecurityPolicy#");
    QString policy = toQString(endpoint.securityPolicyUri());
    // Only the standard prefix is cut off. A vendor's own policy URI does not contain it and stays
    // complete in the text.
    policy.remove(prefix);
    QString mode;
    switch (endpoint.securityMode()) {
    case 1:
        mode = tr("None");
        break;
    case 2:
        mode = tr("Sign");
        break;
    case 3:
        mode = tr("Sign & Encrypt");
        break;
    default:
        mode = tr("Invalid");
        break;
    }
    const QString transport = toQString(endpoint.transportProfileUri());
    // Takes what follows the last slash of the transport profile. Without a slash lastIndexOf()
    // gives -1, so mid(0) keeps the whole text. A typical result is "Basic256Sha256 - Sign &
    // Encrypt (uatcp-uasc-uabinary)". Passing all three texts to one arg() call keeps a "%2"
    // within a server's text from being replaced.
    return tr("%1 - %2 (%3)").arg(policy, mode, transport.mid(transport.lastIndexOf(QLatin1Char('/')) + 1));
}

QList<QTreeWidgetItem*> endpointTypeItems(const UaEndpointTypeValue& endpoint)
{
    return {
        newRow(QStringLiteral("EndpointUrl"), toQString(endpoint.endpointUrl())),
        newRow(QStringLiteral("SecurityMode"), securityModeText(endpoint.securityMode())),
        newRow(QStringLiteral("SecurityPolicyUri"), toQString(endpoint.securityPolicyUri())),
        newRow(QStringLiteral("TransportProfileUri"), toQString(endpoint.transportProfileUri())),
    };
}

// Criteria types are numbered from 1, hence the offset passed to enumText: 1 is UserName and 6 is
// AuthenticatedUser. Type 0 or 7 leaves the text empty, while the criteria are still shown.
QList<QTreeWidgetItem*> identityMappingRuleItems(const UaIdentityMappingRuleTypeValue& rule)
{
    return {
        newRow(QStringLiteral("CriteriaType"),
               enumText(rule.criteriaType(),
                        {"UserName", "Thumbprint", "Role", "GroupId", "Anonymous", "AuthenticatedUser"}, 1)),
        newRow(QStringLiteral("Criteria"), toQString(rule.criteria())),
    };
}

quint32 lifetimeCount(qint32 sessionTimeoutMs, double publishingInterval)
{
    // The number of publishing intervals that fit into the session timeout, rounded down: 60000 ms
    // at 1000 ms gives 60, while 1000 ms at 500 ms gives 2 and is raised to 3.
    const double count = double(sessionTimeoutMs) / publishingInterval;
    // Written as a negated comparison so that NaN, as from 0 / 0, also ends up at 3; count < 3.0
    // would be false for it.
    if (!(count >= 3.0))
        return 3;
    // Converting a double beyond the range of quint32 is undefined, so large quotients, including
    // infinity, are capped before the cast.
    return count >= 4294967295.0 ? 0xFFFFFFFFu : quint32(count);
}

quint32 keepAliveCount(quint32 publishTimeoutMs, double publishingInterval)
{
    // Aims at a keep-alive after a third of the publish timeout, but after 5000 ms at the latest.
    // With an interval of 1000 ms, a timeout of 10000 ms gives 3333.3 / 1000, so 3, and 60000 ms
    // gives 5.
    const quint32 count = quint32(std::min(5000.0, double(publishTimeoutMs) / 3.0) / publishingInterval);
    // An interval longer than the wanted time rounds down to 0, for example 5000 / 10000, and is
    // raised to one interval.
    return count == 0 ? 1 : count;
}

// An interruption keeps what is there, whereas a connection asks for a rebuild. Any other status,
// including one added to the enum later, means Reset.
StatusAction statusAction(QzenConnectionStatus status)
{
    switch (status) {
    case QzenConnected:
        return StatusAction::Rebuild;
    case QzenConnectionInterrupted:
        return StatusAction::Keep;
    default:
        return StatusAction::Reset;
    }
}

} // namespace qzendiagnostic
