/*
 * Lets the user edit one writer group in a form and writes it back on request. setWriterGroup
 * copies the group into the widgets and shows the boxes that fit its message and transport
 * settings; edits mark the page modified; applyChanges validates, writes and loads the group
 * afresh. Choosing a header layout goes further: it adjusts mask, ordering and version in the form
 * and, if the user agrees, applies the group at once and adapts its writers. The document can
 * change while a question is open, so two questions run inside keptThrough, which tells whether
 * the group is still there. setApplicationInterface must run before the first load, since it fills
 * the combo boxes.
 */
#include "pubsubconfigpage_writergroup.h"

#include "pubsubconfigproject.h"
#include "pubsubconfigurationdata.h"

#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cmath>

using namespace PubSubBase;
using namespace PubSubElementSupport;

// Header layout rules. Index of comboBox_headerLayoutUri: 0 dynamic, 1 periodic-fixed, 2 custom.
// Dynamic: group mask 0x41, writers' data set message mask 0x35 (53), field mask 0, number and
// offset 0. Periodic-fixed: group mask 0x3F, ordering not Undefined, writers' mask 0x24 (36), field
// mask RawData (32), numbers and offsets from the fixed-layout check. Custom leaves all as they are.
namespace {

// 0x41 is bits 0 and 6, 0x3F is bits 0 to 5. The two layouts share bit 0 only, so a mask that fits
// one of them never fits the other.
constexpr quint32 DynamicGroupMask = 0x41;
constexpr quint32 FixedGroupMask = 0x3F;
constexpr quint32 DynamicWriterMask = 0x35;
constexpr quint32 FixedWriterMask = 0x24;
constexpr quint32 FixedFieldMask = 0x20;

// Any index other than 0 and 1 counts as custom, also the -1 of a combo box without a selection.
int layoutOfIndex(int index)
{
    return index == 0 ? HeaderLayoutDynamic : index == 1 ? HeaderLayoutPeriodicFixed : HeaderLayoutOther;
}

// Reverse of layoutOfIndex. A layout value that is neither of the two known ones becomes 2, so the
// combo box has a selection for every group.
int indexOfLayout(OpcUa_Int32 layout)
{
    return layout == HeaderLayoutDynamic ? 0 : layout == HeaderLayoutPeriodicFixed ? 1 : 2;
}

// The field must already have its parent, because the label is created in the same one. The label
// is returned for callers that hide it together with its field later or give it a tooltip of its
// own.
QLabel* addRow(QGridLayout* grid, int row, const QString& text, const char* labelName, QWidget* field,
               const char* fieldName, const QString& toolTip)
{
    auto* label = new QLabel(text, field->parentWidget());
    label->setObjectName(QLatin1String(labelName));
    field->setObjectName(QLatin1String(fieldName));
    field->setToolTip(toolTip);
    label->setToolTip(toolTip);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    return label;
}

} // namespace

QzenPubSubWriterGroupPage::QzenPubSubWriterGroupPage(QWidget* parent)
    : QzenPubSubAbstractPage(4, parent)
{
    buildForm();
}

// Creates the widgets only: the combo boxes stay empty and no signal is connected until
// setApplicationInterface. The datagram and broker boxes carry the same title, which is no
// conflict, as setWriterGroup shows at most one of them.
void QzenPubSubWriterGroupPage::buildForm()
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("QzenPubSubWriterGroupPage"));
    QWidget* contents = createScrollArea();
    resize(456, 544);
    auto* layout = new QVBoxLayout(contents);

    auto* general = new QGroupBox(tr("General"), contents);
    general->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(general);
    lineEdit_name = new QLineEdit(general);
    addRow(grid, 0, tr("Name"), "label_1", lineEdit_name, "lineEdit_name", tr("The name of the writer group"));
    checkBox_enabled = new QCheckBox(general);
    addRow(grid, 1, tr("Enabled"), "label_2", checkBox_enabled, "checkBox_enabled",
           tr("The enabled state of the writer group"));
    comboBox_securityMode = new QComboBox(general);
    addRow(grid, 2, tr("Security Mode"), "label_7", comboBox_securityMode, "comboBox_securityMode",
           tr("The level of security applied to the network messages published by the writer group"));
    lineEdit_securityGroupId = new QLineEdit(general);
    label_securityGroupId = addRow(grid, 3, tr("Security Group ID"), "label_securityGroupId", lineEdit_securityGroupId,
                                   "lineEdit_securityGroupId",
                                   tr("String identifier for a SecurityGroup in the Security Key Server used by the writer group"));
    spinBox_maxSize = new QSpinBox(general);
    spinBox_maxSize->setRange(0, 1000000);
    spinBox_maxSize->setValue(1500);
    addRow(grid, 4, tr("Max Network Message Size"), "label_3", spinBox_maxSize, "spinBox_maxSize",
           tr("The maximum size in bytes for network messages created by the writer group.\n"
              "This does not include protocol headers like IP or UDP header."));
    spinBox_id = new QSpinBox(general);
    // The limits match the 16-bit ID of the group, so the cast to OpcUa_UInt16 in applyChanges
    // loses nothing that was entered here; 0 cannot be entered.
    spinBox_id->setRange(1, 65535);
    addRow(grid, 5, tr("Writer Group ID"), "label_4", spinBox_id, "spinBox_id",
           tr("Identifier for the writer group. It must be unique across all writer groups for a PublisherId"));
    doubleSpinBox_publishingInterval = rangedDoubleSpinBox(general, 0, 3600000);
    addRow(grid, 6, tr("Publishing Interval"), "label_9", doubleSpinBox_publishingInterval,
           "doubleSpinBox_publishingInterval",
           tr("Interval in milliseconds for publishing network messages from the writer group"));
    doubleSpinBox_keepAliveTime = rangedDoubleSpinBox(general, 0, 3600000);
    QLabel* keepAliveLabel = addRow(grid, 7, tr("Keep Alive Time"), "label", doubleSpinBox_keepAliveTime,
                                    "doubleSpinBox_keepAliveTime", QString());
    // addRow was given an empty tooltip, so only the label explains this field.
    keepAliveLabel->setToolTip(tr("The time in milliseconds until the writer group sends a keep alive DataSet message in "
                                  "the case where no DataSet message was sent in this period by a DataSet writer"));
    comboBox_headerLayoutUri = new QComboBox(general);
    addRow(grid, 8, tr("Header Layout"), "label_6", comboBox_headerLayoutUri, "comboBox_headerLayoutUri",
           tr("Selection of an OPC UA header layout that defines the values for settings affecting the header and "
              "message layouts.\nThe Custom option does not restrict the possible settings."));
    layout->addWidget(general);

    groupBox_uadp = new QGroupBox(tr("Message Settings"), contents);
    groupBox_uadp->setObjectName(QStringLiteral("groupBox_uadp"));
    auto* uadp = new QGridLayout(groupBox_uadp);
    // The version is an unsigned 32-bit number up to 4294967295, while a QSpinBox ends at
    // 2147483647. A double holds each of these integers exactly, and with 0 decimals the field
    // behaves like an integer one.
    spinBox_uadp_gv = new QDoubleSpinBox(groupBox_uadp);
    spinBox_uadp_gv->setDecimals(0);
    spinBox_uadp_gv->setRange(0, 4294967295.0);
    addRow(uadp, 0, tr("Group Version"), "label_15", spinBox_uadp_gv, "spinBox_uadp_gv",
           tr("The time of the last layout change of the content of the network messages published by the writer group"));
    comboBox_uadp_dso = new QComboBox(groupBox_uadp);
    addRow(uadp, 1, tr("DataSet Ordering"), "label_12", comboBox_uadp_dso, "comboBox_uadp_dso",
           tr("The ordering of the DataSet messages in the network messages"));
    comboBox_uadp_nmcm = new QComboBox(groupBox_uadp);
    addRow(uadp, 2, tr("Network Message Content Mask"), "label_14", comboBox_uadp_nmcm, "comboBox_uadp_nmcm",
           tr("The selection of optional header fields to be included in the network messages produced by the writer group"));
    // The minimum of -1 leaves room for a negative value, which means that the offset is not set;
    // 0 is a real offset.
    doubleSpinBox_uadp_so = rangedDoubleSpinBox(groupBox_uadp, -1, 3600000);
    addRow(uadp, 3, tr("Sampling Offset"), "label_16", doubleSpinBox_uadp_so, "doubleSpinBox_uadp_so",
           tr("Time in milliseconds for the offset of creating the network message in the PublishingInterval cycle.\n"
              "A negative value indicates that the optional parameter is not set."));
    doubleSpinBox_uadp_po = rangedDoubleSpinBox(groupBox_uadp, -1, 3600000);
    addRow(uadp, 4, tr("Publishing Offset"), "label_17", doubleSpinBox_uadp_po, "doubleSpinBox_uadp_po",
           tr("Time in milliseconds for the offset of sending the network message in the PublishingInterval cycle.\n"
              "A negative value indicates that the optional parameter is not set."));
    layout->addWidget(groupBox_uadp);

    groupBox_json = new QGroupBox(tr("Message Settings"), contents);
    groupBox_json->setObjectName(QStringLiteral("groupBox_json"));
    auto* json = new QGridLayout(groupBox_json);
    comboBox_json_nmcm = new QComboBox(groupBox_json);
    // Takes its tooltip from the UADP mask field, which therefore has to be built first.
    addRow(json, 0, tr("Network Message Content Mask"), "label_13", comboBox_json_nmcm, "comboBox_json_nmcm",
           comboBox_uadp_nmcm->toolTip());
    layout->addWidget(groupBox_json);

    groupBox_datagram = new QGroupBox(tr("Transport Settings"), contents);
    groupBox_datagram->setObjectName(QStringLiteral("groupBox_datagram"));
    auto* datagram = new QGridLayout(groupBox_datagram);
    spinBox_messageRepeatCount = new QSpinBox(groupBox_datagram);
    // The upper limit stays within the single byte that applyChanges casts the count to.
    spinBox_messageRepeatCount->setRange(0, 125);
    addRow(datagram, 0, tr("Message Repeat Count"), "label_5", spinBox_messageRepeatCount, "spinBox_messageRepeatCount",
           tr("Defines how many times every network message is repeated.\n"
              "The default value is 0 and disables the repeating."));
    doubleSpinBox_messageRepeatDelay = rangedDoubleSpinBox(groupBox_datagram, 0, 999.99);
    addRow(datagram, 1, tr("Message Repeat Delay"), "label_11", doubleSpinBox_messageRepeatDelay,
           "doubleSpinBox_messageRepeatDelay", tr("Time between network message repeats in milliseconds"));
    layout->addWidget(groupBox_datagram);

    groupBox_broker = new QGroupBox(tr("Transport Settings"), contents);
    groupBox_broker->setObjectName(QStringLiteral("groupBox_broker"));
    auto* broker = new QGridLayout(groupBox_broker);
    lineEdit_queueName = new QLineEdit(groupBox_broker);
    addRow(broker, 0, tr("Queue Name"), "label_10", lineEdit_queueName, "lineEdit_queueName",
           tr("The queue in the broker that receives network messages sent by the publisher"));
    comboBox_requestedDeliveryGuarantee = new QComboBox(groupBox_broker);
    label_requestedDeliveryGuarantee = addRow(
        broker, 1, tr("Requested Delivery Guarantee"), "label_requestedDeliveryGuarantee",
        comboBox_requestedDeliveryGuarantee, "comboBox_requestedDeliveryGuarantee",
        tr("Delivery guarantees that shall apply to all network messages sent by the writer group"));
    lineEdit_resourceUri = new QLineEdit(groupBox_broker);
    label_resourceUri = addRow(broker, 2, tr("Resource URI"), "label_resourceUri", lineEdit_resourceUri,
                               "lineEdit_resourceUri",
                               tr("Overrides the ResourceUri of the PubSubConnection. Uri used to look up the configured "
                                  "key for authenticating access to the specified queue"));
    // addRow gave label and field the same text. The label now gets one without the remark about
    // overriding the connection; the field keeps the longer one.
    label_resourceUri->setToolTip(
        tr("ResourceUri used to look up the configured key for authenticating access to the specified queue"));
    lineEdit_authProfileUri = new QLineEdit(groupBox_broker);
    label_authProfileUri = addRow(broker, 3, tr("Authentication Profile URI"), "label_authProfileUri",
                                  lineEdit_authProfileUri, "lineEdit_authProfileUri",
                                  tr("Overrides the related URI of the PubSubConnection. Authentication protocol used "
                                     "for authenticating access to the specified queue"));
    label_authProfileUri->setToolTip(tr("Authentication protocol used for authenticating access to the specified queue"));
    layout->addWidget(groupBox_broker);

    checkBox_expertMode = addExpertModeRow(contents, layout, tr("Expert Mode"));
    checkBox_expertMode->setToolTip(tr("Enable access to all configuration parameters"));
}

// Fills the combo boxes first and connects the signals afterwards. The first entry added to an
// empty combo box becomes the current one and emits currentIndexChanged, which would otherwise
// reach the slots before any group is loaded. A second call would add the entries and the
// connections again.
void QzenPubSubWriterGroupPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    fillSecurityMode(comboBox_securityMode, "QzenPubSubWriterGroupPage", false);
    // The order of these three entries is fixed by layoutOfIndex and indexOfLayout, which work
    // with the index and not with the item data.
    comboBox_headerLayoutUri->addItem(tr("UADP-Dynamic"), int(HeaderLayoutDynamic));
    comboBox_headerLayoutUri->addItem(tr("UADP-Periodic-Fixed"), int(HeaderLayoutPeriodicFixed));
    comboBox_headerLayoutUri->addItem(tr("Custom"), int(HeaderLayoutOther));
    // Here the item data counts: loading looks the ordering up with findData, and applyChanges
    // writes currentData.
    comboBox_uadp_dso->addItem(tr("Undefined"), 0);
    comboBox_uadp_dso->addItem(tr("AscendingWriterId"), 1);
    comboBox_uadp_dso->addItem(tr("AscendingWriterIdSingle"), 2);
    fillDeliveryGuarantee(comboBox_requestedDeliveryGuarantee, "QzenPubSubWriterGroupPage");
    initMaskComboBox(comboBox_uadp_nmcm, uadpNetworkMessageContentMaskBits());
    initMaskComboBox(comboBox_json_nmcm, jsonNetworkMessageContentMaskBits());

    // Without parameters the lambda fits signals of different argument types, so one slot serves
    // them all.
    auto changed = [this] { sltWriterGroupChanged(); };
    connect(lineEdit_name, &QLineEdit::textChanged, this, changed);
    connect(checkBox_enabled, &QCheckBox::toggled, this, changed);
    connect(spinBox_maxSize, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(spinBox_id, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(doubleSpinBox_publishingInterval, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(doubleSpinBox_keepAliveTime, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(comboBox_securityMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    // Slots run in the order of their connection: the page is marked modified first, then the
    // security group field is shown or hidden.
    connect(comboBox_securityMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubWriterGroupPage::sltWriterGroupSecurityModeChanged);
    // Security group edits count as edits (else they were lost with the next selection).
    connect(lineEdit_securityGroupId, &QLineEdit::textEdited, this, changed);
    connect(comboBox_headerLayoutUri, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    connect(comboBox_headerLayoutUri, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubWriterGroupPage::sltWriterGroupHeaderLayoutChanged);
    connect(spinBox_uadp_gv, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(comboBox_uadp_dso, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    connect(comboBox_uadp_dso, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubWriterGroupPage::sltWriterGroupDataSetOrderingChanged);
    // Mask fields are watched at their model, because a change to an entry is reported by
    // dataChanged and not by currentIndexChanged.
    connect(comboBox_uadp_nmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(doubleSpinBox_uadp_so, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(doubleSpinBox_uadp_po, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(comboBox_json_nmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(lineEdit_queueName, &QLineEdit::textChanged, this, changed);
    connect(comboBox_requestedDeliveryGuarantee, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    connect(lineEdit_resourceUri, &QLineEdit::textChanged, this, changed);
    connect(lineEdit_authProfileUri, &QLineEdit::textChanged, this, changed);
    connect(spinBox_messageRepeatCount, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(doubleSpinBox_messageRepeatDelay, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    // Not connected to changed: showing or hiding the expert fields is no edit of the group.
    connect(checkBox_expertMode, &QCheckBox::toggled, this, &QzenPubSubWriterGroupPage::sltExpertModeToggled);
}

void QzenPubSubWriterGroupPage::loadItem(PubSubConfigurationData* configuration, void* object)
{
    setWriterGroup(configuration, static_cast<WriterGroup*>(object));
}

// Loads a group into the form; also used after an apply and by Cancel to return to the stored
// values. The boxes are hidden first, and only those whose settings the group really has are shown
// again. checkHeaderLayout may ask the user questions in the middle of the load.
void QzenPubSubWriterGroupPage::setWriterGroup(PubSubConfigurationData* configuration, WriterGroup* group)
{
    m_configuration = configuration;
    // Must be set before the widgets are filled. Selecting the layout further down calls
    // sltWriterGroupHeaderLayoutChanged, which compares it with the layout of m_group; with the
    // former group still in place, the load could be taken for a change made by the user.
    m_group = group;
    // Without a group the widgets and boxes stay as they are.
    if (group == nullptr) return;
    // Keeps sltWriterGroupDataSetOrderingChanged from warning about a selection that the load
    // makes and not the user.
    m_loading = true;
    clear();
    m_kept.clear();
    const OpcUa_Int32 layout = group->headerLayout();
    const OpcUa_Int32 mode = group->securityMode();
    lineEdit_name->setText(Qzen::toQString(group->name()));
    checkBox_enabled->setChecked(group->isEnabled());
    // A mode outside 0 to 3 leaves the combo box without a selection. With a stored 5, for
    // example, applyChanges reads -1 and leaves mode and security group as they are.
    comboBox_securityMode->setCurrentIndex(mode >= 0 && mode <= 3 ? mode : -1);
    // The same rule as in sltWriterGroupSecurityModeChanged, repeated because that slot does not
    // run when the new group has the same index as the former one.
    if (mode <= 1)
    {
        lineEdit_securityGroupId->hide();
        label_securityGroupId->hide();
        lineEdit_securityGroupId->clear();
    }
    else
    {
        lineEdit_securityGroupId->show();
        label_securityGroupId->show();
        lineEdit_securityGroupId->setText(Qzen::toQString(group->securityGroupId()));
    }
    m_kept.load(spinBox_maxSize, double(group->maxNetworkMessageSize()));
    m_kept.load(spinBox_id, double(group->writerGroupId()));
    // The interval goes before the keep-alive time, because its change signal sets the minimum of
    // the keep-alive field through sltWriterGroupChanged. In the reverse order the keep-alive time
    // would be limited by the interval of the former group.
    m_kept.load(doubleSpinBox_publishingInterval, group->publishingInterval());
    m_kept.load(doubleSpinBox_keepAliveTime, group->keepAliveTime());
    comboBox_headerLayoutUri->setCurrentIndex(indexOfLayout(layout));

    bool staysModified = false;
    const OpcUa_Int32 transport = group->transportProfile();
    const bool expert = checkBox_expertMode->isChecked();
    // Message settings of another mapping (JSON) or none: no UADP fields whose edits the apply drops.
    m_uadpBody = group->hasUadpTransportProfile() &&
        PubSubObject::extensionObjectEncodingId(&group->entry()->MessageSettings) == EncodingUadpWriterGroupMessage;
    // m_uadpBody is remembered because sltExpertModeToggled and applyChanges need the same answer
    // later.
    if (m_uadpBody)
    {
        groupBox_uadp->setVisible(expert);
        UaUadpWriterGroupMessageValue settings;
        group->getUadpMessageSettings(settings);
        // Set before checkHeaderLayout, which may replace both this mask and the one in settings.
        // The fields below are then filled from settings, so they show a correction the user has
        // just agreed to while the group itself still holds the old values.
        m_storedNetworkMask = settings.networkMessageContentMask();
        staysModified = checkHeaderLayout(layout, settings);
        spinBox_uadp_gv->setValue(double(settings.groupVersion()));
        // findData gives -1 for an ordering that is not in the list. Nothing is selected then, and
        // applyChanges leaves the stored ordering alone.
        comboBox_uadp_dso->setCurrentIndex(comboBox_uadp_dso->findData(int(settings.dataSetOrdering())));
        setUadpMaskCombo(settings.networkMessageContentMask());
        // Snapshot for the way back when the user picks another layout and then returns without
        // applying. It has to be taken after mask, version and the enabled state have their final
        // values.
        m_loadedMask = {settings.networkMessageContentMask(), m_storedNetworkMask, comboBox_uadp_nmcm->isEnabled(),
                        spinBox_uadp_gv->value(), false};
        m_kept.load(doubleSpinBox_uadp_so, settings.samplingOffset());
        UaDoubleArray offsets;
        settings.publishingOffset(offsets);
        // The form can show one offset only. With none or, say, three of them the field is
        // disabled and shows 0, and applyChanges does not touch the array.
        doubleSpinBox_uadp_po->setEnabled(offsets.length() == 1);
        if (offsets.length() == 1)
            m_kept.load(doubleSpinBox_uadp_po, offsets[0]);
        else
            doubleSpinBox_uadp_po->setValue(0);
    }
    // Transport settings missing (a file may lack them): no fields whose edits the apply drops.
    UaDatagramWriterGroupTransportValue datagram;
    m_datagramBody = isDatagramTransport(transport) && group->getDatagramTransportSettings(datagram).isGood();
    UaBrokerWriterGroupTransportValue broker;
    m_brokerBody = isBrokerTransport(transport) && group->getBrokerTransportSettings(broker).isGood();
    if (m_datagramBody)
    {
        groupBox_datagram->setVisible(expert);
        m_kept.load(spinBox_messageRepeatCount, double(datagram.messageRepeatCount()));
        m_kept.load(doubleSpinBox_messageRepeatDelay, datagram.messageRepeatDelay());
    }
    else if (m_brokerBody)
    {
        // The queue name is available without expert mode, so the box itself is shown and only its
        // other rows follow the check box.
        groupBox_broker->show();
        setBrokerExpertFieldsVisible(expert);
        lineEdit_queueName->setText(Qzen::toQString(broker.queueName()));
        comboBox_requestedDeliveryGuarantee->setCurrentIndex(broker.requestedDeliveryGuarantee());
        lineEdit_resourceUri->setText(Qzen::toQString(broker.resourceUri()));
        lineEdit_authProfileUri->setText(Qzen::toQString(broker.authenticationProfileUri()));
    }
    m_loading = false;
    // A correction the user agreed to waits for OK, also when no field showed a change.
    if (staysModified)
        setModified();
    else
        loadFinished();
}

void QzenPubSubWriterGroupPage::setUadpMaskCombo(quint32 mask)
{
    setMaskValue(comboBox_uadp_nmcm, mask);
}

// Compares mask and ordering with what the layout demands and offers to correct them. Corrections
// go into the caller's settings and m_storedNetworkMask, not into the group; the return value
// tells that one was accepted and waits for OK. Example: a periodic-fixed group with mask 0x41 is
// expected to have 0x3F. Ok puts 0x3F into settings, locks the mask field and returns true; Abort
// leaves 0x41 and makes the field editable.
bool QzenPubSubWriterGroupPage::checkHeaderLayout(OpcUa_Int32 layout, UaUadpWriterGroupMessageValue& settings)
{
    if (layout == HeaderLayoutOther)
    {
        // A custom layout demands no particular mask, so there is nothing to compare.
        comboBox_uadp_nmcm->setEnabled(true);
        return false;
    }
    bool staysModified = false;
    const quint32 expected = layout == HeaderLayoutPeriodicFixed ? FixedGroupMask : DynamicGroupMask;
    if (settings.networkMessageContentMask() == expected)
    {
        // The mask follows from the layout here; it can be edited again once Custom is chosen.
        comboBox_uadp_nmcm->setEnabled(false);
    }
    else if (ask(QMessageBox::Warning, tr("Header configuration missmatch"),
                 tr("The Network Message Content Mask does not match the Header Layout setting"),
                 tr("Do you want to update the Network Message Content Mask?"), QMessageBox::Ok | QMessageBox::Abort,
                 QMessageBox::Ok) == QMessageBox::Abort)
    {
        // The user keeps a mask that does not fit, so it must stay editable.
        comboBox_uadp_nmcm->setEnabled(true);
    }
    else
    {
        settings.assignNetworkMessageContentMask(static_cast<OpcUa_UadpNetworkMessageContentMask>(expected));
        // applyChanges passes this value to maskKeepingUnknownBits, so it has to follow the
        // correction rather than keep the old mask.
        m_storedNetworkMask = expected;
        comboBox_uadp_nmcm->setEnabled(false);
        staysModified = true;
    }
    // Consent to the mask correction covers the ordering as well: staysModified is tested first,
    // and the second question is then skipped. It is asked only if the mask already fitted or its
    // correction was declined.
    if (layout == HeaderLayoutPeriodicFixed && settings.dataSetOrdering() == OpcUa_DataSetOrderingType_Undefined)
    {
        // A correction the user agreed to keeps the page modified, so that OK can store it.
        if (staysModified ||
            ask(QMessageBox::Warning, tr("Header configuration missmatch"),
                tr("The DataSet Ordering does not match the Header Layout setting"),
                tr("Do you want to update the DataSet Ordering?"), QMessageBox::Ok | QMessageBox::Abort,
                QMessageBox::Ok) == QMessageBox::Ok)
        {
            settings.assignDataSetOrdering(OpcUa_DataSetOrderingType_AscendingWriterId);
            staysModified = true;
        }
    }
    return staysModified;
}

// Works through the check box, whose toggled signal updates the boxes; if the state is already the
// wanted one, no signal comes and nothing changes.
void QzenPubSubWriterGroupPage::setExpertMode(bool on)
{
    checkBox_expertMode->setChecked(on);
}

// Blocks typing only. The version is still loaded, renewed on a change of layout and written by
// applyChanges.
void QzenPubSubWriterGroupPage::disableGroupVersion()
{
    spinBox_uadp_gv->setEnabled(false);
}

// Hides the four settings boxes so that none is left over from the former group; the values in
// their fields are not reset.
void QzenPubSubWriterGroupPage::clear()
{
    groupBox_uadp->hide();
    groupBox_json->hide();
    groupBox_datagram->hide();
    groupBox_broker->hide();
}

// To be called before the group or the configuration is deleted. The slots for OK, Cancel, header
// layout, ordering and expert mode return early while m_group is null.
void QzenPubSubWriterGroupPage::clearObjects()
{
    m_configuration = nullptr;
    m_group = nullptr;
}

// Gives the text as typed, which may differ from the stored name until OK.
QString QzenPubSubWriterGroupPage::name() const
{
    return lineEdit_name->text();
}

// Runs for edits and during a load alike.
void QzenPubSubWriterGroupPage::sltWriterGroupChanged()
{
    // The keep-alive time may not be shorter than the interval. If the interval goes from 500 to
    // 2000 while the keep-alive time is 1000, the new minimum lifts it to 2000. That change calls
    // this slot once more, and the call ends there because the minimum is already set.
    doubleSpinBox_keepAliveTime->setMinimum(doubleSpinBox_publishingInterval->value());
    spinBox_uadp_gv->setToolTip(versionTimeText(quint32(spinBox_uadp_gv->value())));
    setModified();
}

// Applies to the indexes above 1 only. The text is kept while hidden, so it is there again when
// the user switches back.
void QzenPubSubWriterGroupPage::sltWriterGroupSecurityModeChanged(int index)
{
    lineEdit_securityGroupId->setVisible(index > 1);
    label_securityGroupId->setVisible(index > 1);
}

// Custom only unlocks the mask. The layout the group already has brings back the loaded values.
// Any other choice sets the values of the new layout in the form and, if the group has writers,
// offers to apply group and writers together.
void QzenPubSubWriterGroupPage::sltWriterGroupHeaderLayoutChanged(int index)
{
    if (m_group == nullptr) return;
    if (index == 2)
    {
        comboBox_uadp_nmcm->setEnabled(true);
        return;
    }
    const OpcUa_Int32 layout = layoutOfIndex(index);
    // Loading a group with one of the two fixed-mask layouts also ends up here, since the layout
    // selected then is the group's own.
    if (m_group->headerLayout() == layout)
    {
        // Back from another layout that was not written: the group's own mask and version again.
        if (m_loadedMask.replaced)
        {
            setUadpMaskCombo(m_loadedMask.shown);
            m_storedNetworkMask = m_loadedMask.stored;
            comboBox_uadp_nmcm->setEnabled(m_loadedMask.editable);
            spinBox_uadp_gv->setValue(m_loadedMask.groupVersion);
            m_loadedMask.replaced = false;
            return;
        }
        // Back from Custom: a mask that is the layout's own is not editable apart from it again.
        if (maskValue(comboBox_uadp_nmcm) == (index == 1 ? FixedGroupMask : DynamicGroupMask))
            comboBox_uadp_nmcm->setEnabled(false);
        return;
    }
    // Periodic-fixed needs an ordering other than Undefined, so AscendingWriterId is chosen. An
    // empty selection counts too, because toInt of an invalid QVariant gives 0.
    if (index == 1 && comboBox_uadp_dso->currentData().toInt() == 0)
        comboBox_uadp_dso->setCurrentIndex(comboBox_uadp_dso->findData(1));
    const bool fixed = index == 1;
    comboBox_uadp_nmcm->setEnabled(false);
    setUadpMaskCombo(fixed ? FixedGroupMask : DynamicGroupMask);
    // The mask of the new layout stands alone, so no bits of the former one are handed on to
    // maskKeepingUnknownBits.
    m_storedNetworkMask = 0;
    // Tells a later return to the group's own layout that the snapshot in m_loadedMask has to be
    // put back.
    m_loadedMask.replaced = true;
    // Later than the stored version, also within its second: the readers tell the new layout by it.
    UaUadpWriterGroupMessageValue stored;
    // Starts from the version in the group and not from the field, so switching back and forth
    // does not build on versions that were never stored.
    m_group->getUadpMessageSettings(stored);
    spinBox_uadp_gv->setValue(double(QzenPubSubConfigProject::renewedVersion(stored.groupVersion())));
    const OpcUa_Int32 count = m_group->dataSetWriterCount();
    // Without writers nothing has to be kept consistent at once, and the change simply waits for
    // OK.
    if (count == 0) return;
    // Filled by the lambda through its reference. After Abort the new layout stays in the form as
    // a pending edit, and the writers are left alone.
    QMessageBox::StandardButton answer = QMessageBox::Abort;
    // A reload or a removal during the question took the group: the document has rebuilt its trees.
    if (!keptThrough([&answer] {
            answer = ask(QMessageBox::Warning, tr("Update DataSetWriters"),
                         tr("The change of the Header Layout affects the configured DataSetWriters"),
                         tr("Do you want accept the change and update all DataSetWriters?"),
                         QMessageBox::Ok | QMessageBox::Abort, QMessageBox::Ok);
        }) ||
        answer == QMessageBox::Abort)
        return;
    // The writers follow only a group that took the new layout (else the configuration is inconsistent).
    WriterGroup* group = m_group;
    // Passes false because the writers still have the settings of the old layout at this point;
    // the fixed-layout check follows after the loop. A refusal, such as a duplicate name, ends the
    // change before any writer is touched.
    if (!applyChanges(false)) return;
    for (OpcUa_Int32 i = 0; i < count; ++i)
    {
        DataSetWriter* writer = group->dataSetWriterAt(i);
        if (writer == nullptr) continue;
        UaUadpDataSetWriterMessageValue message;
        // A writer without UADP settings skips this part but still gets the field mask below.
        if (writer->getUadpMessageSettings(message).isGood())
        {
            // The message settings were read from the writer first, so whatever is not assigned
            // here goes back unchanged.
            message.assignDataSetMessageContentMask(
                static_cast<OpcUa_UadpDataSetMessageContentMask>(fixed ? FixedWriterMask : DynamicWriterMask));
            // Only the dynamic layout resets the two values here; for periodic-fixed they are left
            // to the check after the loop.
            if (!fixed)
            {
                message.assignDataSetOffset(0);
                message.assignNetworkMessageNumber(0);
            }
            writer->setUadpMessageSettings(message);
        }
        writer->setDataSetFieldContentMask(fixed ? FixedFieldMask : 0);
    }
    // Must wait until every writer has its new masks, as the check works on the group as a whole.
    if (fixed && project() != nullptr) project()->checkFixedLayout(group, nullptr, false);
}

// Only informs; the selection is not changed back. Undefined is entry 0, and the layout looked at
// is the one stored in the group, not the one selected in the form.
void QzenPubSubWriterGroupPage::sltWriterGroupDataSetOrderingChanged(int index)
{
    if (m_loading || m_group == nullptr || m_group->headerLayout() != HeaderLayoutPeriodicFixed || index != 0) return;
    ask(QMessageBox::Warning, tr("Invalid DataSet Ordering"),
        tr("The setting Undefined is invalid for Header Layout UADP-Periodic-Fixed"), tr("Please select a valid option"),
        QMessageBox::Ok, QMessageBox::Ok);
}

// A box needs both expert mode and settings that were found during the load, otherwise fields
// would appear whose edits applyChanges drops. The broker box depends on its settings alone, and
// only its expert rows follow the switch.
void QzenPubSubWriterGroupPage::sltExpertModeToggled(bool on)
{
    if (m_group == nullptr) return;
    const OpcUa_Int32 transport = m_group->transportProfile();
    if (isDatagramTransport(transport))
    {
        groupBox_uadp->setVisible(on && m_uadpBody);
        groupBox_datagram->setVisible(on && m_datagramBody);
    }
    else if (isBrokerTransport(transport))
    {
        groupBox_uadp->setVisible(on && m_uadpBody);
        groupBox_broker->setVisible(m_brokerBody);
        setBrokerExpertFieldsVisible(on);
    }
}

void QzenPubSubWriterGroupPage::setBrokerExpertFieldsVisible(bool visible)
{
    // The casts give the list one common element type; labels, line edits and the combo box would
    // not form an initializer list otherwise.
    for (QWidget* widget : {static_cast<QWidget*>(label_requestedDeliveryGuarantee),
                            static_cast<QWidget*>(comboBox_requestedDeliveryGuarantee),
                            static_cast<QWidget*>(label_resourceUri), static_cast<QWidget*>(lineEdit_resourceUri),
                            static_cast<QWidget*>(label_authProfileUri), static_cast<QWidget*>(lineEdit_authProfileUri)})
        widget->setVisible(visible);
}

// The result is not needed here: after a refusal the page simply keeps the edits.
void QzenPubSubWriterGroupPage::sltOk()
{
    applyChanges(true);
}

// Checks the input, writes it into the group, and loads the form again. The checks before the
// first setter leave the group untouched when they return false. The fixed-layout check at the end
// comes after the writing; if it returns false, the reload and the modified signal are left out.
// recalculateFixedLayout is false when the caller adapts the writers itself and checks afterwards.
bool QzenPubSubWriterGroupPage::applyChanges(bool recalculateFixedLayout)
{
    if (m_group == nullptr) return false;
    WriterGroup* group = m_group;
    const auto id = OpcUa_UInt16(m_kept.value(spinBox_id));
    // Only a changed ID is compared with the others, so a duplicate that was already stored does
    // not block unrelated edits.
    if (id != group->writerGroupId() && writerGroupIdTaken(group->connection(), id, group))
    {
        ask(QMessageBox::Warning, tr("Duplicate Writer Group ID"),
            tr("The Writer Group ID %1 is already in use in this connection. Please use another one.").arg(id));
        return false;
    }
    // Blank names are handled before the search for another group of the same name.
    if (blankNameRefused(group->name(), lineEdit_name->text(), tr("Invalid Writer Group Name"), tr("Writer Group")))
        return false;
    const UaString name = keptText(group->name(), lineEdit_name->text());
    WriterGroup* other = writerGroupNamed(group->connection(), name);
    if (nameTaken(other, name, group->name()))
    {
        ask(QMessageBox::Warning, tr("Duplicate Writer Group Name"),
            tr("The Writer Group name '%1' is already in use in this Connection. Please use another one.")
                .arg(lineEdit_name->text()));
        return false;
    }
    const double interval = m_kept.value(doubleSpinBox_publishingInterval);
    // An unusual interval is reported but still accepted. From 1 to 60000 ms nothing is asked; 0.5
    // or 120000 brings up the message with the value, and 0 the one about KeyFrameCounts.
    if (interval < 1.0 || interval > 60000.0)
    {
        // Tests for a tiny magnitude instead of comparing with 0 directly, so a value that is
        // practically zero gets the first text as well.
        const QString text = std::fabs(interval) < 1.1754943508222875e-38
            ? tr("The PublishingInterval is set to 0. The value is only valid under very special conditions e.g all "
                 "KeyFrameCounts in the group are also 0. Please change the value if this is not the case.")
            : tr("The PublishingInterval is set to %1ms. Please check if this is the intended the value and change it "
                 "if this is not the case.")
                  .arg(Qzen::doubleText(interval));
        // The group went during the question (a reload or a removal): nothing to write into.
        if (!keptThrough([&text] { ask(QMessageBox::Warning, tr("Publishing Interval potentially invalid"), text); }))
            return false;
    }

    // The fixed-layout check (which renews the GroupVersion) runs only when the apply changed the group.
    const auto before = PUBSUB_RECORD_SNAPSHOT(WriterGroupDataType, group->entry());
    // First change to the group; the snapshot above has to be taken earlier, or before.changed
    // would miss it.
    group->setName(name);
    group->setEnabled(checkBox_enabled->isChecked());
    // An unchanged mode keeps its security group as stored (the field is hidden and empty for None).
    const int mode = comboBox_securityMode->currentIndex();
    // A new mode takes the security group from the field along with it. The -1 of a mode the list
    // does not contain fails both conditions, so neither value is written.
    if (mode >= 0 && mode != group->securityMode())
    {
        group->setSecurityGroupId(Qzen::toUaString(lineEdit_securityGroupId->text()));
        group->setSecurityMode(mode);
    }
    else if (mode > 1)
    {
        group->setSecurityGroupId(keptText(group->securityGroupId(), lineEdit_securityGroupId->text()));
    }
    group->setMaxNetworkMessageSize(OpcUa_UInt32(m_kept.value(spinBox_maxSize)));
    group->setWriterGroupId(id);
    group->setPublishingInterval(interval);
    group->setKeepAliveTime(m_kept.value(doubleSpinBox_keepAliveTime));
    // The stored URI stays when its layout is still the chosen one (a custom URI is kept).
    const int layoutIndex = comboBox_headerLayoutUri->currentIndex();
    if (layoutOfIndex(layoutIndex) != group->headerLayout())
        group->setHeaderLayoutUri(layoutIndex == 0 ? UaString(HeaderLayoutUriDynamic)
                                  : layoutIndex == 1 ? UaString(HeaderLayoutUriPeriodicFixed)
                                                     : UaString(""));

    const OpcUa_Int32 transport = group->transportProfile();
    if (m_uadpBody)
    {
        // Written into the record as the page shows it (the setter refuses a mask that does not fit the
        // layout, which the user may have kept on purpose); groups without such settings keep theirs.
        auto* record = const_cast<OpcUa_WriterGroupDataType*>(group->entry());
        // The body is only a pointer to an object of some type. Its encoding ID is tested directly
        // before the cast, because the cast is valid for this one type alone.
        if (record && PubSubObject::extensionObjectEncodingId(&record->MessageSettings) == EncodingUadpWriterGroupMessage)
        {
            auto* raw = static_cast<OpcUa_UadpWriterGroupMessageDataType*>(record->MessageSettings.Body.EncodeableObject.Object);
            raw->GroupVersion = OpcUa_UInt32(spinBox_uadp_gv->value());
            const QVariant ordering = comboBox_uadp_dso->currentData();
            // currentData is invalid without a selection; the stored ordering then stays.
            if (ordering.isValid()) raw->DataSetOrdering = static_cast<OpcUa_DataSetOrderingType>(ordering.toInt());
            // Combines the entries of the field with m_storedNetworkMask, which is the loaded or
            // corrected mask, or 0 after a switch of layout.
            raw->NetworkMessageContentMask = static_cast<OpcUa_UadpNetworkMessageContentMask>(
                maskKeepingUnknownBits(comboBox_uadp_nmcm, m_storedNetworkMask));
            raw->SamplingOffset = m_kept.value(doubleSpinBox_uadp_so);
            // Mirrors the load: the single offset is overwritten in place, and an array of any
            // other length is left as it is.
            if (doubleSpinBox_uadp_po->isEnabled() && raw->NoOfPublishingOffset == 1 && raw->PublishingOffset)
                raw->PublishingOffset[0] = m_kept.value(doubleSpinBox_uadp_po);
        }
    }
    if (isDatagramTransport(transport))
    {
        UaDatagramWriterGroupTransportValue datagram;
        // Settings the group lacks are not created here; the fields for them were hidden during
        // the load.
        if (group->getDatagramTransportSettings(datagram).isGood())
        {
            const auto count = OpcUa_Byte(m_kept.value(spinBox_messageRepeatCount));
            const double delay = m_kept.value(doubleSpinBox_messageRepeatDelay);
            // The value is replaced as a whole: editedCopy works on a raw copy in which just these
            // two members change, and the result goes back through the setter.
            group->setDatagramTransportSettings(editedCopy(
                datagram, &OpcUa_DatagramWriterGroupTransportDataType_Clear,
                [&](OpcUa_DatagramWriterGroupTransportDataType& raw) {
                    raw.MessageRepeatCount = count;
                    raw.MessageRepeatDelay = delay;
                }));
        }
    }
    else if (isBrokerTransport(transport))
    {
        UaBrokerWriterGroupTransportValue broker;
        if (group->getBrokerTransportSettings(broker).isGood())
        {
            const int guarantee = comboBox_requestedDeliveryGuarantee->currentIndex();
            group->setBrokerTransportSettings(editedCopy(
                broker, &OpcUa_BrokerWriterGroupTransportDataType_Clear, [&](OpcUa_BrokerWriterGroupTransportDataType& raw) {
                    assignText(raw.QueueName, lineEdit_queueName->text());
                    // Without a selection the index is -1, which is no valid guarantee, so the
                    // stored one is kept.
                    if (guarantee >= 0)
                        raw.RequestedDeliveryGuarantee = static_cast<OpcUa_BrokerTransportQualityOfService>(guarantee);
                    assignText(raw.ResourceUri, lineEdit_resourceUri->text());
                    assignText(raw.AuthenticationProfileUri, lineEdit_authProfileUri->text());
                }));
        }
    }
    // The conditions are tested from left to right, so checkFixedLayout runs only for a
    // periodic-fixed group whose record differs from the snapshot. Pressing OK without a change
    // therefore does not renew the version.
    if (recalculateFixedLayout && group->headerLayout() == HeaderLayoutPeriodicFixed && project() != nullptr &&
        before.changed(group->entry()) && !checkFixedLayout(group, nullptr))
        return false;
    // Brings the stored values into the form and takes a new snapshot for the header layout, so
    // the layout just written now counts as the group's own. Listeners are told afterwards and
    // find the page up to date.
    setWriterGroup(m_configuration, group);
    emit modified();
    return true;
}

// Discards the edits by loading the group again. As this is a full load, checkHeaderLayout runs
// too and asks again about a mismatch that is still in the group.
void QzenPubSubWriterGroupPage::sltCancel()
{
    if (m_group == nullptr) return;
    setWriterGroup(m_configuration, m_group);
}
