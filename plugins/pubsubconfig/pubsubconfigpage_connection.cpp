/*
 * Shows one PubSub connection in a form and writes the edits back on OK. The constructor builds
 * the widgets; setApplicationInterface then fills the type lists and connects the change signals,
 * so it has to run before the first setConnection. setConnection copies the connection into the
 * widgets, and from then on edits only mark the page as modified. sltOk checks the input, writes
 * it through the object's setters and writeTransportSettings, reloads the page and emits modified,
 * while sltCancel just reloads. The page keeps plain pointers to the configuration and the
 * connection, which clearObjects drops.
 */
#include "pubsubconfigpage_connection.h"

#include "pubsubconfigelementsupport.h"
#include "pubsubconfigurationdata.h"
#include "constants.h"

#include <opcua_encodeableobject.h>
#include <pubsub/pubsubgroups.h>
#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace PubSubBase;
using namespace PubSubElementSupport;

namespace {

// Puts the label in column 0 and lets the edit span columns 1 and 2, so that it lines up with the
// Publisher ID row, where the type list and the value take one column each. labelOut is for
// callers that later show or hide the label together with its edit.
QLineEdit* addRow(QGridLayout* grid, int row, const QString& label, const char* labelName, const char* name,
                  QWidget* parent, QLabel** labelOut = nullptr)
{
    auto* text = new QLabel(label, parent);
    text->setObjectName(QLatin1String(labelName));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    grid->addWidget(text, row, 0);
    grid->addWidget(edit, row, 1, 1, 2);
    if (labelOut) *labelOut = text;
    return edit;
}

// The body of the extension object when it holds a decoded body of the type, a new body when it
// holds nothing at all, and null when it holds anything else (another type, undecoded bytes).
void* bodyToWrite(OpcUa_ExtensionObject& field, OpcUa_EncodeableType& type)
{
    // An empty field gets a new body that belongs to the field, so callers write through the
    // returned pointer and do not free it. Since this changes the record, callers first check that
    // there is something to write.
    if (field.Encoding == OpcUa_ExtensionObjectEncoding_None)
    {
        void* body = nullptr;
        OpcUa_ExtensionObject_Clear(&field);
        if (OpcUa_IsBad(OpcUa_EncodeableObject_CreateExtension(&type, &field, &body)))
        {
            // After a failed creation the field is set back to a plain empty extension object, so
            // the record does not keep a partly filled one.
            OpcUa_ExtensionObject_Initialize(&field);
            return nullptr;
        }
        return body;
    }
    // The cast that callers apply to the returned pointer is only valid for this exact type, hence
    // the comparison of encoding ids before the body is handed out.
    if (PubSubObject::extensionObjectEncodingId(&field) == type.BinaryEncodingTypeId)
        return field.Body.EncodeableObject.Object;
    return nullptr;
}

} // namespace

QzenPubSubConnectionPage::QzenPubSubConnectionPage(QWidget* parent)
    : QzenPubSubAbstractPage(2, parent)
{
    buildForm();
}

// Only creates and places widgets; no signal is connected and no list is filled yet. The two
// transport groups carry the same title because a connection uses at most one of them, and
// setConnection picks which.
void QzenPubSubConnectionPage::buildForm()
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("QzenPubSubConnectionPage"));
    QWidget* contents = createScrollArea();
    resize(437, 456);
    auto* layout = new QVBoxLayout(contents);

    auto* general = new QGroupBox(tr("General"), contents);
    general->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(general);
    lineEdit_name = addRow(grid, 0, tr("Name"), "label", "lineEdit_name", general);
    lineEdit_name->setToolTip(tr("Name of the PubSub connection.\nThe name must be unique in the configuration."));
    auto* enabledLabel = new QLabel(tr("Enabled"), general);
    enabledLabel->setObjectName(QStringLiteral("label_2"));
    checkBox_enabled = new QCheckBox(general);
    checkBox_enabled->setObjectName(QStringLiteral("checkBox_enabled"));
    checkBox_enabled->setToolTip(tr("Enabled state of the PubSub connection"));
    grid->addWidget(enabledLabel, 1, 0);
    grid->addWidget(checkBox_enabled, 1, 1, 1, 2);
    auto* idLabel = new QLabel(tr("Publisher ID"), general);
    idLabel->setObjectName(QStringLiteral("label_3"));
    comboBox_publisherId = new QComboBox(general);
    comboBox_publisherId->setObjectName(QStringLiteral("comboBox_publisherId"));
    lineEdit_publisherId = new QLineEdit(general);
    lineEdit_publisherId->setObjectName(QStringLiteral("lineEdit_publisherId"));
    lineEdit_publisherId->setToolTip(
        tr("<p>Unique identifier for the Publisher within the address context e.g. UDP multicast address.</p>"
           "<p>The Publisher ID can be a unsigned integer or a string. The ID is typically included in PubSub "
           "network messages and can be used for filtering in the Subscriber.</p>"));
    grid->addWidget(idLabel, 2, 0);
    grid->addWidget(comboBox_publisherId, 2, 1);
    grid->addWidget(lineEdit_publisherId, 2, 2);
    auto* facetLabel = new QLabel(tr("Transport Facet"), general);
    facetLabel->setObjectName(QStringLiteral("label_7"));
    comboBox_transportFacet = new QComboBox(general);
    comboBox_transportFacet->setObjectName(QStringLiteral("comboBox_transportFacet"));
    // The transport is shown but cannot be chosen here: the list stays disabled and sltOk does not
    // write it. The branches that depend on the transport read it from the connection instead of
    // from this list.
    comboBox_transportFacet->setEnabled(false);
    comboBox_transportFacet->setToolTip(tr("The type of transport and message mapping used for the PubSub connection."));
    grid->addWidget(facetLabel, 3, 0);
    grid->addWidget(comboBox_transportFacet, 3, 1, 1, 2);
    lineEdit_address = addRow(grid, 5, tr("Address"), "label_4", "lineEdit_address", general);
    lineEdit_addressInterface = addRow(grid, 6, tr("Address Network Interface"), "label_addressInterface",
                                       "lineEdit_addressInterface", general, &label_addressInterface);
    lineEdit_addressInterface->setToolTip(tr("<p>The network interface used for the connection.</p>"
                                             "<p>This could be the IP address or the name of the interface.</p>"));
    layout->addWidget(general);

    groupBox_datagram = new QGroupBox(tr("Transport Settings"), contents);
    groupBox_datagram->setObjectName(QStringLiteral("groupBox_datagram"));
    auto* datagram = new QGridLayout(groupBox_datagram);
    lineEdit_discoveryAddress = addRow(datagram, 0, tr("Discovery Address"), "label_discoveryAddress",
                                       "lineEdit_discoveryAddress", groupBox_datagram);
    lineEdit_discoveryAddress->setToolTip(tr("Address used for discovery messages"));
    lineEdit_discoveryInterface = addRow(datagram, 1, tr("Discovery Address Network Interface"),
                                         "label_discoveryInterface", "lineEdit_discoveryInterface", groupBox_datagram);
    lineEdit_discoveryInterface->setToolTip(tr("<p>The network interface used for the discovery messages.</p>"
                                               "<p>This could be the IP address or the name of the interface.</p>"));
    layout->addWidget(groupBox_datagram);

    groupBox_broker = new QGroupBox(tr("Transport Settings"), contents);
    groupBox_broker->setObjectName(QStringLiteral("groupBox_broker"));
    auto* broker = new QGridLayout(groupBox_broker);
    lineEdit_resourceUri = addRow(broker, 0, tr("Resource URI"), "label_resourceUri", "lineEdit_resourceUri",
                                  groupBox_broker);
    lineEdit_resourceUri->setToolTip(
        tr("The URI is used to look up the configured key for authenticating access to the Broker for the connection.\n"
           "The key is managed in the KeyCredentialConfiguration and identified with this URI."));
    lineEdit_authProfileUri = addRow(broker, 1, tr("Authentication Profile URI"), "label_authProfileUri",
                                     "lineEdit_authProfileUri", groupBox_broker);
    lineEdit_authProfileUri->setToolTip(tr("URI for the selection of the authentication protocol used by the transport"));
    layout->addWidget(groupBox_broker);

    checkBox_expertMode = addExpertModeRow(contents, layout, tr("Expert Mode"));
}

// The lists are filled before the signals are connected, because the first item added to an empty
// combo box changes its current index and would otherwise count as an edit. Items and connections
// are added on each call, so a second call would double them.
void QzenPubSubConnectionPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    comboBox_transportFacet->addItem(tr("None"), 0);
    comboBox_transportFacet->addItem(tr("UDP / UADP"), int(TransportUdpUadp));
    comboBox_transportFacet->addItem(tr("ETH / UADP"), int(TransportEthUadp));
    comboBox_transportFacet->addItem(tr("AMQP / UADP"), int(TransportAmqpUadp));
    comboBox_transportFacet->addItem(tr("MQTT / UADP"), int(TransportMqttUadp));
    fillPublisherIdTypes(comboBox_publisherId);

    connect(lineEdit_name, &QLineEdit::textChanged, this, &QzenPubSubConnectionPage::sltConnectionChanged);
    connect(checkBox_enabled, &QCheckBox::toggled, this, &QzenPubSubConnectionPage::sltConnectionChanged);
    connect(comboBox_publisherId, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubConnectionPage::sltConnectionChanged);
    connect(lineEdit_publisherId, &QLineEdit::textChanged, this, &QzenPubSubConnectionPage::sltConnectionChanged);
    connect(comboBox_transportFacet, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubConnectionPage::sltConnectionChanged);
    for (QLineEdit* edit : {lineEdit_address, lineEdit_addressInterface, lineEdit_discoveryAddress,
                            lineEdit_discoveryInterface, lineEdit_resourceUri, lineEdit_authProfileUri})
        connect(edit, &QLineEdit::textChanged, this, &QzenPubSubConnectionPage::sltConnectionChanged);
    // Created before the type handler is connected, since that handler passes it on. Standard
    // notation keeps exponent forms such as 1e5 from being accepted as a number.
    m_validator = new QDoubleValidator(this);
    m_validator->setNotation(QDoubleValidator::StandardNotation);
    connect(comboBox_publisherId, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubConnectionPage::sltConnPublisherIdTypeChanged);
    connect(checkBox_expertMode, &QCheckBox::toggled, this, &QzenPubSubConnectionPage::sltExpertModeToggled);
}

// The pointer comes untyped from the caller and is cast without a check, so it has to point to a
// PubSubConnection.
void QzenPubSubConnectionPage::loadItem(PubSubConfigurationData* configuration, void* object)
{
    setConnection(configuration, static_cast<PubSubConnection*>(object));
}

// Fills the page from the connection, which stays the owner of the data. With a null connection
// the pointers are stored and the widgets keep their last content; sltOk, sltCancel and the expert
// switch then do nothing with it. Both transport groups are hidden first, so a transport that is
// neither datagram nor broker shows none.
void QzenPubSubConnectionPage::setConnection(PubSubConfigurationData* configuration, PubSubConnection* connection)
{
    m_configuration = configuration;
    m_connection = connection;
    if (connection == nullptr) return;
    groupBox_datagram->hide();
    groupBox_broker->hide();

    lineEdit_name->setText(Qzen::toQString(connection->name()));
    checkBox_enabled->setChecked(connection->isEnabled());
    // Worked out from the stored id before the widgets may receive the default. With the flag set
    // and the page left at UInt16 "1", sltOk skips setPublisherId and the stored id survives;
    // after typing 2 the text differs and the new id is written.
    m_publisherIdFallback = publisherIdTypeIndex(comboBox_publisherId, connection->publisherId()) < 0;
    showPublisherId(comboBox_publisherId, lineEdit_publisherId, connection->publisherId(), applicationInterface(),
                    tr("PubSubConnection: invalid PublisherId type, defaulting to UInt16"));

    const OpcUa_Int32 transport = connection->transportProfile();
    // Finds the item by its data, not by its position. A transport that has no item gives -1,
    // which leaves the list without a selection.
    comboBox_transportFacet->setCurrentIndex(comboBox_transportFacet->findData(int(transport)));
    lineEdit_address->setText(Qzen::toQString(connection->addressUrl()));
    lineEdit_addressInterface->setText(Qzen::toQString(connection->networkInterface()));
    // Expert mode decides only what is visible. The transport fields are filled even while hidden,
    // because writeTransportSettings reads them regardless of visibility; unfilled, they would
    // carry the text of the connection shown before into this one.
    const bool expert = checkBox_expertMode->isChecked();
    if (isDatagramTransport(transport))
    {
        groupBox_datagram->setVisible(expert);
        label_addressInterface->show();
        lineEdit_addressInterface->show();
        lineEdit_discoveryAddress->setText(Qzen::toQString(connection->discoveryAddressUrl()));
        lineEdit_discoveryInterface->setText(Qzen::toQString(connection->discoveryNetworkInterface()));
    }
    else if (isBrokerTransport(transport))
    {
        groupBox_broker->setVisible(expert);
        label_addressInterface->setVisible(expert);
        lineEdit_addressInterface->setVisible(expert);
        UaBrokerConnectionTransportValue broker;
        connection->getBrokerTransportSettings(broker);
        lineEdit_resourceUri->setText(Qzen::toQString(broker.resourceUri()));
        lineEdit_authProfileUri->setText(Qzen::toQString(broker.authenticationProfileUri()));
    }
    const QString tip = addressToolTip(transport, QStringLiteral("QzenPubSubConnectionPage"),
                                       QStringLiteral("the connection"));
    if (!tip.isEmpty()) lineEdit_address->setToolTip(tip);
    // Stays last: setting the widgets above fires the connected change signals, and through
    // sltConnectionChanged these call setModified.
    loadFinished();
}

// Goes through the check box, whose toggled signal runs sltExpertModeToggled. Setting the state it
// already has emits nothing and so changes nothing.
void QzenPubSubConnectionPage::setExpertMode(bool on)
{
    checkBox_expertMode->setChecked(on);
}

void QzenPubSubConnectionPage::setAddressEditable(bool editable)
{
    lineEdit_address->setEnabled(editable);
}

void QzenPubSubConnectionPage::clear()
{
    groupBox_datagram->hide();
    groupBox_broker->hide();
}

// To be called before the connection or configuration is deleted, as the page does not own them
// and would go on using the old pointers. The widgets keep their text.
void QzenPubSubConnectionPage::clearObjects()
{
    m_configuration = nullptr;
    m_connection = nullptr;
}

QString QzenPubSubConnectionPage::name() const
{
    return lineEdit_name->text();
}

void QzenPubSubConnectionPage::sltConnectionChanged()
{
    // An invalid PublisherId shows red but the edit still counts: OK refuses it with its reason, and
    // leaving the page asks, so the page's other edits are never dropped without a word.
    checkPublisherIdEdit(comboBox_publisherId, lineEdit_publisherId, this);
    setModified();
}

void QzenPubSubConnectionPage::sltConnPublisherIdTypeChanged()
{
    publisherIdTypeChanged(comboBox_publisherId, lineEdit_publisherId, m_validator, applicationInterface(),
                           tr("PubSubConnection: invalid PublisherId type selected"));
}

// Without a connection, switching on shows nothing, as the transport that selects the group is
// unknown. Switching off hides both groups without asking for it.
void QzenPubSubConnectionPage::sltExpertModeToggled(bool on)
{
    if (!on)
    {
        groupBox_datagram->hide();
        groupBox_broker->hide();
        return;
    }
    if (m_connection == nullptr) return;
    const OpcUa_Int32 transport = m_connection->transportProfile();
    if (isDatagramTransport(transport))
    {
        groupBox_datagram->show();
        label_addressInterface->show();
        lineEdit_addressInterface->show();
    }
    else if (isBrokerTransport(transport))
    {
        groupBox_broker->show();
        label_addressInterface->hide();
        lineEdit_addressInterface->hide();
    }
}

// All checks come before the first setter, so a refused OK leaves the connection as it was and the
// edits on the page. The configuration is needed as well, because the name is looked up among its
// connections.
void QzenPubSubConnectionPage::sltOk()
{
    if (m_connection == nullptr || m_configuration == nullptr) return;
    const int type = acceptedPublisherIdType(comboBox_publisherId, lineEdit_publisherId, applicationInterface(),
                                             tr("PubSubConnection: invalid PublisherId type selected"), "QzenPubSubConnectionPage");
    if (type < 0) return;
    if (blankNameRefused(m_connection->name(), lineEdit_name->text(), tr("Invalid Connection Name"), tr("Connection")))
        return;
    // The same converted value is used for the lookup and for setName. The lookup has to come
    // before setName, while name() still returns the stored name that nameTaken compares with.
    const UaString name = keptText(m_connection->name(), lineEdit_name->text());
    PubSubConnection* other = connectionNamed(m_configuration, name);
    if (nameTaken(other, name, m_connection->name()))
    {
        ask(QMessageBox::Warning, tr("Duplicate Connection Name"),
            tr("The Connection name '%1' is already in use in this Configuration. Please use another one.")
                .arg(lineEdit_name->text()));
        return;
    }
    m_connection->setName(name);
    m_connection->setEnabled(checkBox_enabled->isChecked());
    // An id the page cannot show stays while the page shows the UInt16 "1" put in its place.
    if (!m_publisherIdFallback || type != OpcUaType_UInt16 || lineEdit_publisherId->text() != QLatin1String("1"))
        m_connection->setPublisherId(keptPublisherId(m_connection->publisherId(), type, lineEdit_publisherId->text()));
    m_connection->setAddressUrl(keptText(m_connection->addressUrl(), lineEdit_address->text()));
    m_connection->setNetworkInterface(keptText(m_connection->networkInterface(), lineEdit_addressInterface->text()));
    writeTransportSettings();
    // Reads everything back, so the page shows what was really stored and m_publisherIdFallback is
    // worked out anew for the id now in place. modified is emitted after that, when listeners find
    // both object and page up to date.
    setConnection(m_configuration, m_connection);
    emit modified();
}

void QzenPubSubConnectionPage::writeTransportSettings()
{
    // The object layer has no setters for these; the setters above marked the connection modified.
    auto* record = const_cast<OpcUa_PubSubConnectionDataType*>(m_connection->entry());
    if (record == nullptr) return;
    const OpcUa_Int32 transport = m_connection->transportProfile();
    // Remembered before bodyToWrite is called, which turns an empty field into a filled one.
    const bool empty = record->TransportSettings.Encoding == OpcUa_ExtensionObjectEncoding_None;
    if (isDatagramTransport(transport))
    {
        // No record is made for settings that stay empty (an apply without edits changes nothing).
        if (empty && lineEdit_discoveryAddress->text().isEmpty() && lineEdit_discoveryInterface->text().isEmpty())
            return;
        auto* datagram = static_cast<OpcUa_DatagramConnectionTransportDataType*>(
            bodyToWrite(record->TransportSettings, OpcUa_DatagramConnectionTransportDataType_EncodeableType));
        // With both fields empty this point is reached only if a settings body existed already, so
        // returning here leaves no newly made body behind. It keeps an existing datagram body from
        // gaining an empty discovery address.
        if (datagram != nullptr && datagram->DiscoveryAddress.Encoding == OpcUa_ExtensionObjectEncoding_None &&
            lineEdit_discoveryAddress->text().isEmpty() && lineEdit_discoveryInterface->text().isEmpty())
            return;
        // The address is an extension object nested in the datagram body, so the same rule applies
        // twice. For a record without settings and a typed discovery address, the first call
        // creates the datagram body and this one the address inside it. A foreign type at either
        // level ends in the warning below, with neither text written.
        auto* address = datagram ? static_cast<OpcUa_NetworkAddressUrlDataType*>(
                                       bodyToWrite(datagram->DiscoveryAddress, OpcUa_NetworkAddressUrlDataType_EncodeableType))
                                 : nullptr;
        if (address == nullptr)
        {
            if (applicationInterface())
                QzenPluginLog(QLatin1String(QzenPubSubConfigKey::LogSource)).warning(
                    tr("PubSubConnection: the transport settings are of another type and were left unchanged"));
            return;
        }
        assignText(address->Url, lineEdit_discoveryAddress->text());
        assignText(address->NetworkInterface, lineEdit_discoveryInterface->text());
    }
    else if (isBrokerTransport(transport))
    {
        // Same rule as for datagrams: empty settings with empty fields stay empty. If a broker
        // body exists, cleared fields are written, so a stored URI can be removed.
        if (empty && lineEdit_resourceUri->text().isEmpty() && lineEdit_authProfileUri->text().isEmpty()) return;
        auto* broker = static_cast<OpcUa_BrokerConnectionTransportDataType*>(
            bodyToWrite(record->TransportSettings, OpcUa_BrokerConnectionTransportDataType_EncodeableType));
        if (broker == nullptr)
        {
            if (applicationInterface())
                QzenPluginLog(QLatin1String(QzenPubSubConfigKey::LogSource)).warning(
                    tr("PubSubConnection: the transport settings are of another type and were left unchanged"));
            return;
        }
        assignText(broker->ResourceUri, lineEdit_resourceUri->text());
        assignText(broker->AuthenticationProfileUri, lineEdit_authProfileUri->text());
    }
}

// Edits live only in the widgets until sltOk, so loading the connection again is enough to discard
// them.
void QzenPubSubConnectionPage::sltCancel()
{
    if (m_connection == nullptr) return;
    setConnection(m_configuration, m_connection);
}
