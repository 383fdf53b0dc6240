/*
 * Shows one DataSetReader in a form, together with a hosted editor for its subscribed data set,
 * and writes the edits back on OK. setApplicationInterface fills the lists and connects the
 * signals, so it comes before the first setDataSetReader, which loads the widgets and remembers
 * the stored masks and numbers. Edits only mark the page as modified. sltOk checks the input, lets
 * the hosted editor apply its part, writes the page's own fields and ends in refresh, which
 * reloads the page and emits modified. Which message and transport fields take part depends on the
 * settings the reader really holds.
 */
#include "pubsubconfigpage_datasetreader.h"

#include "pubsubconfigpage_datasethooks.h"
#include "pubsubconfigurationdata.h"

#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QUuid>
#include <QVBoxLayout>

using namespace PubSubBase;
using namespace PubSubElementSupport;

namespace {

// Returns the label, so that fields which are hidden at times, such as the security group, can
// hide their label with them.
QLabel* addRow(QGridLayout* grid, int row, const QString& text, const char* labelName, QWidget* field,
               const char* fieldName, const QString& toolTip)
{
    return addFieldRow(grid, row, text, labelName, field, fieldName, toolTip, 2);
}

// Gives the braced lower-case form that the input mask of the class id field expects. For Data1
// 0x12345678, Data2 0x9abc, Data3 0xdef0 and the Data4 bytes 1 to 8 the result is
// {12345678-9abc-def0-0102-030405060708}.
QString guidText(const OpcUa_Guid& guid)
{
    return QUuid(guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                 guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7])
        .toString();
}

// The reverse of guidText. QUuid turns text it cannot parse into the null id without reporting an
// error, so the caller has to make sure that the text is complete.
OpcUa_Guid guidOfText(const QString& text)
{
    const QUuid uuid(text);
    OpcUa_Guid guid;
    guid.Data1 = uuid.data1;
    guid.Data2 = uuid.data2;
    guid.Data3 = uuid.data3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = uuid.data4[i];
    return guid;
}

} // namespace

QzenPubSubDataSetReaderPage::QzenPubSubDataSetReaderPage(QWidget* parent)
    : QzenPubSubAbstractPage(5, parent)
{
    buildForm();
}

// Defined here, where the included hook header makes the editor's type complete, so that m_editor
// can delete it.
QzenPubSubDataSetReaderPage::~QzenPubSubDataSetReaderPage() = default;

// Builds the widgets without filling lists or connecting signals. The message and transport groups
// get their visibility later from setDataSetReader and the expert switch; the data set group
// depends on setDataSetEditor.
void QzenPubSubDataSetReaderPage::buildForm()
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("QzenPubSubDataSetReaderPage"));
    QWidget* contents = createScrollArea();
    resize(445, 836);
    auto* layout = new QVBoxLayout(contents);

    auto* general = new QGroupBox(tr("General"), contents);
    general->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(general);
    lineEdit_name = new QLineEdit(general);
    addRow(grid, 0, tr("Name"), "label_18", lineEdit_name, "lineEdit_name", tr("The name of the DataSet reader"));
    checkBox_enabled = new QCheckBox(general);
    addRow(grid, 1, tr("Enabled"), "label_19", checkBox_enabled, "checkBox_enabled",
           tr("The enabled state of the DataSet reader"));
    auto* idLabel = new QLabel(tr("Publisher ID"), general);
    idLabel->setObjectName(QStringLiteral("label_20"));
    comboBox_publisherId = new QComboBox(general);
    comboBox_publisherId->setObjectName(QStringLiteral("comboBox_publisherId"));
    lineEdit_publisherId = new QLineEdit(general);
    lineEdit_publisherId->setObjectName(QStringLiteral("lineEdit_publisherId"));
    lineEdit_publisherId->setToolTip(
        tr("<p>Unique identifier of the related Publisher within the address context, e.g. the UDP multicast "
           "address.</p><p>It is an unsigned integer or a string, typically included in the network messages and "
           "usable for filtering in the Subscriber.</p>"));
    grid->addWidget(idLabel, 2, 0);
    grid->addWidget(comboBox_publisherId, 2, 1);
    grid->addWidget(lineEdit_publisherId, 2, 2);
    // The boxes start at 1, so a stored id of 0 cannot be shown as it is. That is one reason why
    // these numbers are loaded and read back through m_kept instead of straight from the box.
    spinBox_wgId = rangedSpinBox(general, 1, 65535);
    addRow(grid, 3, tr("WriterGroup ID"), "label_23", spinBox_wgId, "spinBox_wgId",
           tr("Identifier for the writer group of the related DataSet writer. It must be unique across all writer "
              "groups for a PublisherId"));
    spinBox_dswId = rangedSpinBox(general, 1, 65535);
    addRow(grid, 4, tr("DataSet Writer ID"), "label_24", spinBox_dswId, "spinBox_dswId",
           tr("<p>The ID of the DataSet writer related to this reader identifies the DataSet in a network message.</p>"
              "<p>It must be unique in the context of a PublisherId.</p>"));
    comboBox_securityMode = new QComboBox(general);
    addRow(grid, 5, tr("Security Mode"), "label_59", comboBox_securityMode, "comboBox_securityMode",
           tr("The level of security applied to the network messages received by the DataSet reader"));
    lineEdit_securityGroupId = new QLineEdit(general);
    label_securityGroupId = addRow(grid, 6, tr("Security Group ID"), "label_securityGroupId", lineEdit_securityGroupId,
                                   "lineEdit_securityGroupId",
                                   tr("String identifier for a SecurityGroup in the Security Key Server used by the "
                                      "DataSet reader"));
    comboBox_dsfContentMask = new QComboBox(general);
    label_dsfContentMask = addRow(grid, 7, tr("DataSet Field Content Mask"), "label_dsfContentMask",
                                  comboBox_dsfContentMask, "comboBox_dsfContentMask",
                                  tr("Flags indicating how the DataSet field values are encoded and which related "
                                     "information like status and timestamp are included in the DataSet message."));
    doubleSpinBox_messageReceiveTimeout = rangedDoubleSpinBox(general, 0, 3600000);
    addRow(grid, 9, tr("Message Receive Timeout"), "label_messageReceiveTimeout", doubleSpinBox_messageReceiveTimeout,
           "doubleSpinBox_messageReceiveTimeout",
           tr("The maximum acceptable time between two DataSet messages before the DataSet reader state changes to "
              "error."));
    spinBox_keyFrameCount = rangedSpinBox(general, 0, 2147483647);
    label_keyFrameCount = addRow(grid, 10, tr("Key Frame Count"), "label_keyFrameCount", spinBox_keyFrameCount,
                                 "spinBox_keyFrameCount",
                                 tr("<p>The number of PublishingIntervals until a key frame with all published values "
                                    "is sent; in between only changed values are sent.</p><p>At least 1 for cyclic "
                                    "sending (default 1), 0 for event based sources.</p>"));
    lineEdit_headerLayoutUri = new QLineEdit(general);
    label_headerLayoutUri = addRow(grid, 11, tr("Header Layout URI"), "label_headerLayoutUri", lineEdit_headerLayoutUri,
                                   "lineEdit_headerLayoutUri",
                                   tr("The OPC UA header layout used; it defines the values of the settings that affect "
                                      "the header and message layouts.\nThe Custom option does not restrict the "
                                      "possible settings."));
    layout->addWidget(general);

    groupBox_uadp = new QGroupBox(tr("Message Settings"), contents);
    groupBox_uadp->setObjectName(QStringLiteral("groupBox_uadp"));
    auto* uadp = new QGridLayout(groupBox_uadp);
    // A double box without decimals, because the version is an unsigned 32-bit number up to
    // 4294967295 while QSpinBox ends at 2147483647. A double holds each whole number of this range
    // exactly.
    spinBox_uadp_gv = new QDoubleSpinBox(groupBox_uadp);
    spinBox_uadp_gv->setDecimals(0);
    spinBox_uadp_gv->setRange(0, 4294967295.0);
    spinBox_uadp_gv->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addRow(uadp, 0, tr("Group Version"), "label_39", spinBox_uadp_gv, "spinBox_uadp_gv",
           tr("The time of the last layout change of the content of the network messages published by the related "
              "writer group"));
    spinBox_uadp_nmn = rangedSpinBox(groupBox_uadp, 0, 65535);
    addRow(uadp, 1, tr("Network Message Number"), "label_40", spinBox_uadp_nmn, "spinBox_uadp_nmn",
           tr("The NetworkMessage of the publishing cycle that carries the DataSetMessage in fixed layouts.\n"
              "The default 0 means that the position is not fixed.\n"
              "Calculated automatically for the header layout UADP-Periodic-Fixed."));
    spinBox_uadp_dso = rangedSpinBox(groupBox_uadp, 0, 65535);
    addRow(uadp, 2, tr("DataSet Offset"), "label_43", spinBox_uadp_dso, "spinBox_uadp_dso",
           tr("<p>The byte offset of the DataSetMessage inside the NetworkMessage in fixed layouts.</p>"
              "<p>The default 0 means that the position is not fixed.</p>"
              "<p>Calculated automatically for the header layout UADP-Periodic-Fixed.</p>"));
    lineEdit_uadp_dscid = new QLineEdit(groupBox_uadp);
    // The braces are escaped because they are reserved in Qt input masks. H demands a hexadecimal
    // digit, so hasAcceptableInput stays false until all 32 are present, which sltOk relies on;
    // the part after the semicolon makes open positions show as underscores.
    lineEdit_uadp_dscid->setInputMask(QStringLiteral("\\{HHHHHHHH-HHHH-HHHH-HHHH-HHHHHHHHHHHH\\};_"));
    lineEdit_uadp_dscid->setText(QStringLiteral("{00000000-0000-0000-0000-000000000000}"));
    addRow(uadp, 3, tr("DataSet ClassId"), "label_44", lineEdit_uadp_dscid, "lineEdit_uadp_dscid",
           tr("Optinal filter for DataSet class ID"));
    comboBox_uadp_nmcm = new QComboBox(groupBox_uadp);
    addRow(uadp, 4, tr("Network Message Content Mask"), "label_45", comboBox_uadp_nmcm, "comboBox_uadp_nmcm",
           tr("The selection of optional header fields to be included in the network messages received by this "
              "DataSet reader"));
    comboBox_uadp_dsmcm = new QComboBox(groupBox_uadp);
    addRow(uadp, 5, tr("DataSet Message Content Mask"), "label_46", comboBox_uadp_dsmcm, "comboBox_uadp_dsmcm",
           tr("Flags indicating the selection of header information included in the DataSetMessage."));
    doubleSpinBox_uadp_pi = rangedDoubleSpinBox(groupBox_uadp, 0, 3600000);
    addRow(uadp, 6, tr("Publishing Interval"), "label_47", doubleSpinBox_uadp_pi, "doubleSpinBox_uadp_pi",
           tr("Interval in milliseconds network messages are publised for the DataSet reader"));
    doubleSpinBox_uadp_ro = rangedDoubleSpinBox(groupBox_uadp, 0, 3600000);
    addRow(uadp, 7, tr("Receive Offset"), "label_48", doubleSpinBox_uadp_ro, "doubleSpinBox_uadp_ro",
           tr("Expected offset in the PublishingInterval cycle to receive the NetworkMessage from the network"));
    doubleSpinBox_uadp_po = rangedDoubleSpinBox(groupBox_uadp, 0, 3600000);
    addRow(uadp, 8, tr("Processing Offset"), "label_49", doubleSpinBox_uadp_po, "doubleSpinBox_uadp_po",
           tr("Offset in the PublishingInterval cycle when the received DataSet need to be processed by the "
              "application in the Subscriber"));
    layout->addWidget(groupBox_uadp);

    groupBox_json = new QGroupBox(tr("Message Settings"), contents);
    groupBox_json->setObjectName(QStringLiteral("groupBox_json"));
    auto* json = new QGridLayout(groupBox_json);
    // The JSON lists borrow their tool tips from the UADP lists, which therefore have to be built
    // first.
    comboBox_json_nmcm = new QComboBox(groupBox_json);
    addRow(json, 0, tr("Network Message Content Mask"), "label_41", comboBox_json_nmcm, "comboBox_json_nmcm",
           comboBox_uadp_nmcm->toolTip());
    comboBox_json_dsmcm = new QComboBox(groupBox_json);
    addRow(json, 1, tr("DataSet Message Content Mask"), "label_42", comboBox_json_dsmcm, "comboBox_json_dsmcm",
           comboBox_uadp_dsmcm->toolTip());
    layout->addWidget(groupBox_json);

    groupBox_broker = new QGroupBox(tr("Transport Settings"), contents);
    groupBox_broker->setObjectName(QStringLiteral("groupBox_broker"));
    groupBox_broker->setMinimumSize(0, 0);
    auto* broker = new QGridLayout(groupBox_broker);
    lineEdit_queueName = new QLineEdit(groupBox_broker);
    addRow(broker, 0, tr("Queue Name"), "label_37", lineEdit_queueName, "lineEdit_queueName",
           tr("The queue in the broker that receives network messages sent by the related publisher"));
    comboBox_requestedDeliveryGuarantee = new QComboBox(groupBox_broker);
    comboBox_requestedDeliveryGuarantee->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addRow(broker, 1, tr("Requested Delivery Guarantee"), "label_requestedDeliveryGuarantee",
           comboBox_requestedDeliveryGuarantee, "comboBox_requestedDeliveryGuarantee",
           tr("Delivery guarantees applie to network messages received by the DataSet reader"));
    lineEdit_resourceUri = new QLineEdit(groupBox_broker);
    addRow(broker, 2, tr("Resource URI"), "label_resourceUri", lineEdit_resourceUri, "lineEdit_resourceUri",
           tr("Overrides the ResourceUri of the PubSubConnection. Uri used to look up the configured key for "
              "authenticating access to the specified queue"));
    lineEdit_authProfileUri = new QLineEdit(groupBox_broker);
    addRow(broker, 3, tr("Authentication Profile URI"), "label_authProfileUri", lineEdit_authProfileUri,
           "lineEdit_authProfileUri",
           tr("Overrides the related URI of the PubSubConnection. Authentication protocol used for authenticating "
              "access to the specified queue"));
    lineEdit_metadataQueueName = new QLineEdit(groupBox_broker);
    addRow(broker, 4, tr("MetaData Queue Name"), "label_38", lineEdit_metadataQueueName, "lineEdit_metadataQueueName",
           tr("The broker queue that receives messages with DataSetMetaData of interest for this DataSet reader"));
    layout->addWidget(groupBox_broker);

    groupBox_targetVariables = new QGroupBox(tr("Subscribed DataSet"), contents);
    groupBox_targetVariables->setObjectName(QStringLiteral("groupBox_targetVariables"));
    groupBox_targetVariables->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Holds just a stretch row for now; setDataSetEditor inserts the editor's widget at index 0,
    // above it.
    m_dataSetLayout = new QVBoxLayout(groupBox_targetVariables);
    auto* spacerRow = new QHBoxLayout;
    spacerRow->addStretch();
    m_dataSetLayout->addLayout(spacerRow);
    // Shown once a data set editor is installed.
    groupBox_targetVariables->hide();
    layout->addWidget(groupBox_targetVariables);

    checkBox_expertMode = addExpertModeRow(contents, layout, tr("Expert Mode"));
}

// Meant to run once for a page: each call creates another validator and connects the signals
// again. The lists are filled before the general change handler is connected, so filling them does
// not count as an edit.
void QzenPubSubDataSetReaderPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    fillPublisherIdTypes(comboBox_publisherId);
    m_validator = new QDoubleValidator(this);
    m_validator->setNotation(QDoubleValidator::StandardNotation);
    // Connected before the general change handler below. Qt calls slots in the order of
    // connection, so the value field is adapted to the new type first and checked afterwards.
    connect(comboBox_publisherId, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubDataSetReaderPage::sltDsrPublisherIdTypeChanged);
    fillSecurityMode(comboBox_securityMode, "QzenPubSubDataSetReaderPage", true);
    initMaskComboBox(comboBox_dsfContentMask, dataSetFieldContentMaskBits());
    initMaskComboBox(comboBox_uadp_nmcm, uadpNetworkMessageContentMaskBits());
    initMaskComboBox(comboBox_uadp_dsmcm, uadpDataSetMessageContentMaskBits());
    initMaskComboBox(comboBox_json_nmcm, jsonNetworkMessageContentMaskBits());
    initMaskComboBox(comboBox_json_dsmcm, jsonDataSetMessageContentMaskBits());
    fillDeliveryGuarantee(comboBox_requestedDeliveryGuarantee, "QzenPubSubDataSetReaderPage");

    // One slot without arguments serves all the fields, whatever their signals pass. It also runs
    // while setDataSetReader fills the widgets.
    auto changed = [this] { sltDataSetReaderChanged(); };
    connect(lineEdit_name, &QLineEdit::textChanged, this, changed);
    connect(checkBox_enabled, &QCheckBox::toggled, this, changed);
    connect(comboBox_publisherId, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    connect(lineEdit_publisherId, &QLineEdit::textChanged, this, changed);
    connect(spinBox_wgId, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(spinBox_dswId, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(comboBox_securityMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    connect(comboBox_securityMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenPubSubDataSetReaderPage::sltDataSetReaderSecurityModeChanged);
    // Security group edits count as edits (else they were lost with the next selection).
    connect(lineEdit_securityGroupId, &QLineEdit::textEdited, this, changed);
    // In the mask lists the user ticks items, which changes the model's data and not the current
    // index, so the model is watched. The model is taken at this moment; one set on the combo box
    // later would go unheard.
    connect(comboBox_dsfContentMask->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(doubleSpinBox_messageReceiveTimeout, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(spinBox_keyFrameCount, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(lineEdit_headerLayoutUri, &QLineEdit::textChanged, this, changed);
    connect(spinBox_uadp_gv, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(spinBox_uadp_nmn, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(spinBox_uadp_dso, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(lineEdit_uadp_dscid, &QLineEdit::textChanged, this, changed);
    connect(comboBox_uadp_nmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(comboBox_uadp_dsmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    for (QDoubleSpinBox* box : {doubleSpinBox_uadp_pi, doubleSpinBox_uadp_ro, doubleSpinBox_uadp_po})
        connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    connect(comboBox_json_nmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(comboBox_json_dsmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(lineEdit_queueName, &QLineEdit::textChanged, this, changed);
    connect(comboBox_requestedDeliveryGuarantee, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    for (QLineEdit* edit : {lineEdit_resourceUri, lineEdit_authProfileUri, lineEdit_metadataQueueName})
        connect(edit, &QLineEdit::textChanged, this, changed);
    connect(checkBox_expertMode, &QCheckBox::toggled, this, &QzenPubSubDataSetReaderPage::sltExpertModeToggled);
}

// Takes over the hook: m_editor deletes it with the page or when another one is installed. The
// widget itself goes to the group's layout, which gives it a new parent. A null editor hides the
// group, and the other methods then skip the data set part.
void QzenPubSubDataSetReaderPage::setDataSetEditor(QzenSubDataSetEditorHook* editor)
{
    m_editor.reset(editor);
    groupBox_targetVariables->setVisible(editor != nullptr);
    if (!editor) return;
    QWidget* widget = editor->widget();
    widget->setObjectName(QStringLiteral("datasetWidget"));
    m_dataSetLayout->insertWidget(0, widget);
    // The page knows the editor only as a QWidget, so signals are looked up and connected by their
    // text; the lookup avoids Qt's runtime warning for a widget that lacks one. Renaming a signal
    // or one of the two slots still compiles but silently ends the connection.
    const QMetaObject* meta = widget->metaObject();
    if (meta->indexOfSignal("dataSetChanged()") >= 0)
        connect(widget, SIGNAL(dataSetChanged()), this, SLOT(sltDataSetReaderChanged()));
    if (meta->indexOfSignal("modified()") >= 0) connect(widget, SIGNAL(modified()), this, SLOT(refresh()));
    // A newly installed editor takes the current mode here, because later it hears only of
    // changes.
    editor->setExpertMode(checkBox_expertMode->isChecked());
}

// The untyped pointer is cast without a check, so the caller has to pass a DataSetReader.
void QzenPubSubDataSetReaderPage::loadItem(PubSubConfigurationData* configuration, void* object)
{
    setDataSetReader(configuration, static_cast<DataSetReader*>(object));
}

// Loads the page from the reader, which stays the owner of the data. A null reader is stored and
// the widgets are left alone; sltOk and sltCancel then return at once. Otherwise the message and
// transport groups are hidden and the editor is emptied first, so that nothing of the previous
// reader remains visible if this one lacks those settings.
void QzenPubSubDataSetReaderPage::setDataSetReader(PubSubConfigurationData* configuration, DataSetReader* reader)
{
    m_configuration = configuration;
    m_reader = reader;
    if (reader == nullptr) return;
    clear();
    // Numbers remembered for the previous reader must not reach this one, so they go before the
    // first load.
    m_kept.clear();
    lineEdit_name->setText(Qzen::toQString(reader->name()));
    checkBox_enabled->setChecked(reader->isEnabled());
    // Decided by the stored id, not by what the widgets show after the next call. sltOk uses it to
    // tell the default put in by the page from an id the user entered.
    m_publisherIdFallback = publisherIdTypeIndex(comboBox_publisherId, reader->publisherId()) < 0;
    showPublisherId(comboBox_publisherId, lineEdit_publisherId, reader->publisherId(), applicationInterface(),
                    tr("DataSetReader: invalid PublisherId type, defaulting to UInt16"));
    // A box may clamp or round what it is given: a stored id of 0 shows as 1 here, and writing the
    // box's value back would change the reader without an edit. Hence m_kept gets the stored
    // number along with the box.
    m_kept.load(spinBox_wgId, double(reader->writerGroupId()));
    m_kept.load(spinBox_dswId, double(reader->dataSetWriterId()));
    // The list has items only for the bits it was filled with, so the full stored mask is kept
    // beside it. sltOk passes both to maskKeepingUnknownBits.
    m_storedFieldMask = reader->dataSetFieldContentMask();
    setMaskValue(comboBox_dsfContentMask, m_storedFieldMask);
    m_kept.load(doubleSpinBox_messageReceiveTimeout, reader->messageReceiveTimeout());
    m_kept.load(spinBox_keyFrameCount, double(reader->keyFrameCount()));
    lineEdit_headerLayoutUri->setText(Qzen::toQString(reader->headerLayoutUri()));
    const OpcUa_Int32 mode = reader->securityMode();
    // The index in the list is used as the mode's value, here and in sltOk. A value outside 0 to 3
    // selects nothing, and sltOk then writes no mode.
    comboBox_securityMode->setCurrentIndex(mode >= 0 && mode <= 3 ? mode : -1);
    // Set here as well as in sltDataSetReaderSecurityModeChanged, because that slot runs only when
    // the index changes; two readers in a row with the same mode would not trigger it.
    const bool groupShown = mode > 1;
    lineEdit_securityGroupId->setVisible(groupShown);
    label_securityGroupId->setVisible(groupShown);
    lineEdit_securityGroupId->setText(groupShown ? Qzen::toQString(reader->securityGroupId()) : QString());

    const bool expert = checkBox_expertMode->isChecked();
    const OpcUa_Int32 transport = reader->transportProfile();
    // Settings of another mapping (JSON), or none: no fields whose edits OK could not write.
    UaUadpDataSetReaderMessageValue message;
    // Both flags need a fitting transport and settings that can be read. They also tell
    // sltExpertModeToggled which groups it may show and sltOk whether the class id has to be
    // checked.
    m_uadpBody = isUadpTransport(transport) && reader->getUadpMessageSettings(message).isGood();
    UaBrokerDataSetReaderTransportValue broker;
    m_brokerBody = isBrokerTransport(transport) && reader->getBrokerTransportSettings(broker).isGood();
    if (m_uadpBody)
    {
        // Outside expert mode the group stays hidden but is filled all the same, since sltOk
        // writes these fields whether they are visible or not.
        groupBox_uadp->setVisible(expert);
        // Gives access to the plain structure, whose class id guidText can read. It is used while
        // message still exists.
        const OpcUa_UadpDataSetReaderMessageDataType* raw = message;
        spinBox_uadp_gv->setValue(double(message.groupVersion()));
        spinBox_uadp_nmn->setValue(message.networkMessageNumber());
        spinBox_uadp_dso->setValue(message.dataSetOffset());
        lineEdit_uadp_dscid->setText(guidText(raw->DataSetClassId));
        m_storedNetworkMask = message.networkMessageContentMask();
        m_storedMessageMask = message.dataSetMessageContentMask();
        setMaskValue(comboBox_uadp_nmcm, m_storedNetworkMask);
        setMaskValue(comboBox_uadp_dsmcm, m_storedMessageMask);
        m_kept.load(doubleSpinBox_uadp_pi, message.publishingInterval());
        m_kept.load(doubleSpinBox_uadp_ro, message.receiveOffset());
        m_kept.load(doubleSpinBox_uadp_po, message.processingOffset());
    }
    if (m_brokerBody)
    {
        groupBox_broker->setVisible(expert);
        lineEdit_queueName->setText(Qzen::toQString(broker.queueName()));
        // The enum value serves as the index in the list; sltOk casts the index back in the same
        // way.
        comboBox_requestedDeliveryGuarantee->setCurrentIndex(broker.requestedDeliveryGuarantee());
        lineEdit_resourceUri->setText(Qzen::toQString(broker.resourceUri()));
        lineEdit_authProfileUri->setText(Qzen::toQString(broker.authenticationProfileUri()));
        lineEdit_metadataQueueName->setText(Qzen::toQString(broker.metaDataQueueName()));
    }
    // The hosted editor gets the same reader and configuration, so page and editor always show one
    // object. loadFinished follows after the widgets and the editor are filled, as their change
    // signals lead to setModified.
    if (m_editor) m_editor->load(reader, configuration, applicationInterface());
    loadFinished();
}

void QzenPubSubDataSetReaderPage::setExpertMode(bool on)
{
    checkBox_expertMode->setChecked(on);
}

// Hides the setting groups and empties the editor, but leaves the text in the page's own fields.
// Both reader pointers stay, so this alone does not detach the page; clearObjects does that.
void QzenPubSubDataSetReaderPage::clear()
{
    groupBox_uadp->hide();
    groupBox_json->hide();
    groupBox_broker->hide();
    if (m_editor) m_editor->clear();
}

// Hides the group only; an installed editor is still loaded and applied. Installing an editor
// afterwards shows the group again.
void QzenPubSubDataSetReaderPage::hideDataSetGroup()
{
    groupBox_targetVariables->hide();
}

// Needed before the reader is deleted, because the page does not own it. The hosted editor is not
// told.
void QzenPubSubDataSetReaderPage::clearObjects()
{
    m_configuration = nullptr;
    m_reader = nullptr;
}

// Returns the text in the field, which may be an edit that is not yet stored in the reader.
QString QzenPubSubDataSetReaderPage::name() const
{
    return lineEdit_name->text();
}

// Reloads the page from the reader and then reports the change; sltOk ends here, and so does the
// hosted widget's modified signal. Edits not yet written are lost in the reload. Since this loads
// the editor too, its widget must not emit modified while loading, or the two would call each
// other without end.
void QzenPubSubDataSetReaderPage::refresh()
{
    setDataSetReader(m_configuration, m_reader);
    emit modified();
}

// Like refresh, but without the signal, because the reader has not changed. The hosted editor is
// reloaded as well and drops its edits.
void QzenPubSubDataSetReaderPage::sltCancel()
{
    if (m_reader == nullptr) return;
    setDataSetReader(m_configuration, m_reader);
}

void QzenPubSubDataSetReaderPage::sltDsrPublisherIdTypeChanged()
{
    publisherIdTypeChanged(comboBox_publisherId, lineEdit_publisherId, m_validator, applicationInterface(),
                           tr("DataSetReader: invalid PublisherId type selected"));
}

// Runs for user edits and for each widget that changes during a load, so it must not write to the
// reader. The group version's tool tip is renewed here because it spells out the number as a time.
void QzenPubSubDataSetReaderPage::sltDataSetReaderChanged()
{
    spinBox_uadp_gv->setToolTip(versionTimeText(quint32(spinBox_uadp_gv->value())));
    // An invalid PublisherId shows red but the edit still counts (refused at OK with its reason).
    checkPublisherIdEdit(comboBox_publisherId, lineEdit_publisherId, this);
    setModified();
}

// Changes the visibility only. Text typed for the security group stays in the hidden field, so it
// is back when the user returns to a mode above 1.
void QzenPubSubDataSetReaderPage::sltDataSetReaderSecurityModeChanged(int mode)
{
    lineEdit_securityGroupId->setVisible(mode > 1);
    label_securityGroupId->setVisible(mode > 1);
}

// Treats two sets of fields differently: the ids and security settings stay readable and are
// merely locked, while content mask, key frame count and header layout disappear with their
// labels.
void QzenPubSubDataSetReaderPage::sltExpertModeToggled(bool on)
{
    for (QWidget* widget : {static_cast<QWidget*>(comboBox_publisherId), static_cast<QWidget*>(lineEdit_publisherId),
                            static_cast<QWidget*>(spinBox_wgId), static_cast<QWidget*>(spinBox_dswId),
                            static_cast<QWidget*>(comboBox_securityMode),
                            static_cast<QWidget*>(lineEdit_securityGroupId)})
        widget->setEnabled(on);
    for (QWidget* widget : {static_cast<QWidget*>(label_dsfContentMask), static_cast<QWidget*>(comboBox_dsfContentMask),
                            static_cast<QWidget*>(label_keyFrameCount), static_cast<QWidget*>(spinBox_keyFrameCount),
                            static_cast<QWidget*>(label_headerLayoutUri),
                            static_cast<QWidget*>(lineEdit_headerLayoutUri)})
        widget->setVisible(on);
    if (m_editor) m_editor->setExpertMode(on);
    // Switching on needs a reader, as the flags below describe the one loaded last. Switching off
    // goes on in any case and hides the groups.
    if (on && m_reader == nullptr) return;
    groupBox_uadp->setVisible(on && m_uadpBody);
    groupBox_broker->setVisible(on && m_brokerBody);
    if (!on) groupBox_json->hide();
}

// The checks for id, class id, blank name and duplicate name all come before the first write, so a
// refused OK changes neither the reader nor the edits. A check added later belongs above the call
// to m_editor->apply.
void QzenPubSubDataSetReaderPage::sltOk()
{
    if (m_reader == nullptr) return;
    DataSetReader* reader = m_reader;
    const int type = acceptedPublisherIdType(comboBox_publisherId, lineEdit_publisherId, applicationInterface(),
                                             tr("DataSetReader: invalid PublisherId type selected"), "QzenPubSubDataSetReaderPage");
    if (type < 0) return;
    // A class id typed in part would be stored as the null GUID.
    if (m_uadpBody && !lineEdit_uadp_dscid->hasAcceptableInput())
    {
        ask(QMessageBox::Warning, tr("Invalid DataSet ClassId"),
            tr("The DataSet ClassId '%1' is not complete. Please enter all 32 hexadecimal digits.")
                .arg(lineEdit_uadp_dscid->text()));
        return;
    }
    if (blankNameRefused(reader->name(), lineEdit_name->text(), tr("Invalid DataSet Reader Name"),
                         tr("DataSet Reader")))
        return;
    const UaString name = keptText(reader->name(), lineEdit_name->text());
    // Names are compared within the reader's own group, so the same name may occur in another
    // group. The lookup runs before setName, while the reader still has its stored name for
    // nameTaken.
    DataSetReader* other = dataSetReaderNamed(reader->readerGroup(), name);
    if (nameTaken(other, name, reader->name()))
    {
        ask(QMessageBox::Warning, tr("Duplicate DataSet Reader Name"),
            tr("The DataSet Reader name '%1' is already in use in this ReaderGroup. Please use another one.")
                .arg(lineEdit_name->text()));
        return;
    }
    // The box and the hosted editor's switch both edit Enabled: a change of the switch alone
    // stays, the box's value is written only when the box was changed.
    const bool storedEnabled = reader->isEnabled();
    // Comes before the page's own setters. The editor's widget must not emit modified from here,
    // because refresh would reload the fields below from the reader before their edits are
    // written.
    if (m_editor) m_editor->apply(reader);
    reader->setName(name);
    // Say Enabled is stored as true. If the editor's switch was turned off, apply wrote false; the
    // box still shows true, equals the stored value and does not overwrite it. If the box was
    // cleared instead, false differs from true and is written.
    if (checkBox_enabled->isChecked() != storedEnabled) reader->setEnabled(checkBox_enabled->isChecked());
    // An id the page cannot show (null: the reader takes every publisher's messages) stays while the
    // page shows the UInt16 "1" put in its place.
    if (!m_publisherIdFallback || type != OpcUaType_UInt16 || lineEdit_publisherId->text() != QLatin1String("1"))
        reader->setPublisherId(keptPublisherId(reader->publisherId(), type, lineEdit_publisherId->text()));
    // The casts do not cut anything off an edited id, as the boxes end at 65535.
    reader->setWriterGroupId(OpcUa_UInt16(m_kept.value(spinBox_wgId)));
    reader->setDataSetWriterId(OpcUa_UInt16(m_kept.value(spinBox_dswId)));
    reader->setDataSetFieldContentMask(maskKeepingUnknownBits(comboBox_dsfContentMask, m_storedFieldMask));
    reader->setMessageReceiveTimeout(m_kept.value(doubleSpinBox_messageReceiveTimeout));
    reader->setKeyFrameCount(OpcUa_UInt32(m_kept.value(spinBox_keyFrameCount)));
    reader->setHeaderLayoutUri(keptText(reader->headerLayoutUri(), lineEdit_headerLayoutUri->text()));
    // An unchanged mode keeps its security group as stored (the field is hidden and empty for None).
    const int mode = comboBox_securityMode->currentIndex();
    // With stored mode 1 changed to 2 and "g1" typed, group and mode are both written here. With
    // mode 2 left alone, only the group is updated in the branch below. With mode 1 left alone
    // neither branch runs, so the empty field cannot erase a stored group.
    if (mode >= 0 && mode != reader->securityMode())
    {
        reader->setSecurityGroupId(Qzen::toUaString(lineEdit_securityGroupId->text()));
        reader->setSecurityMode(mode);
    }
    else if (mode > 1)
    {
        reader->setSecurityGroupId(keptText(reader->securityGroupId(), lineEdit_securityGroupId->text()));
    }
    // Read from the reader again rather than remembered from the load, and the settings below
    // likewise, so that the edits are applied to what the reader holds after the editor's apply.
    const OpcUa_Int32 transport = reader->transportProfile();
    if (isUadpTransport(transport))
    {
        // A reader without UADP message settings keeps what it has.
        UaUadpDataSetReaderMessageValue message;
        if (reader->getUadpMessageSettings(message).isGood())
        {
            const double version = spinBox_uadp_gv->value();
            const int number = spinBox_uadp_nmn->value();
            const int offset = spinBox_uadp_dso->value();
            const QString classId = lineEdit_uadp_dscid->text();
            // Combines the ticks in the list with the mask remembered at load time, so both have
            // to belong to the same reader; setDataSetReader sets them together.
            const quint32 networkMask = maskKeepingUnknownBits(comboBox_uadp_nmcm, m_storedNetworkMask);
            const quint32 messageMask = maskKeepingUnknownBits(comboBox_uadp_dsmcm, m_storedMessageMask);
            const double interval = m_kept.value(doubleSpinBox_uadp_pi);
            const double receive = m_kept.value(doubleSpinBox_uadp_ro);
            const double processing = m_kept.value(doubleSpinBox_uadp_po);
            reader->setUadpMessageSettings(editedCopy(
                message, &OpcUa_UadpDataSetReaderMessageDataType_Clear,
                [&](OpcUa_UadpDataSetReaderMessageDataType& raw) {
                    // The box allows 0 to 4294967295 without decimals, so the conversion from
                    // double stays in range and loses nothing.
                    raw.GroupVersion = OpcUa_UInt32(version);
                    raw.NetworkMessageNumber = OpcUa_UInt16(number);
                    raw.DataSetOffset = OpcUa_UInt16(offset);
                    // The stored id is formatted in lower case while the user may type capitals; a
                    // difference in case alone is the same id and leaves the structure untouched.
                    if (guidText(raw.DataSetClassId).compare(classId, Qt::CaseInsensitive) != 0)
                        raw.DataSetClassId = guidOfText(classId);
                    raw.NetworkMessageContentMask = static_cast<OpcUa_UadpNetworkMessageContentMask>(networkMask);
                    raw.DataSetMessageContentMask = static_cast<OpcUa_UadpDataSetMessageContentMask>(messageMask);
                    raw.PublishingInterval = interval;
                    raw.ReceiveOffset = receive;
                    raw.ProcessingOffset = processing;
                }));
        }
    }
    if (isBrokerTransport(transport))
    {
        UaBrokerDataSetReaderTransportValue broker;
        // Like the UADP settings, broker settings are only edited, never created: a reader without
        // them keeps none.
        if (reader->getBrokerTransportSettings(broker).isGood())
        {
            const int guarantee = comboBox_requestedDeliveryGuarantee->currentIndex();
            reader->setBrokerTransportSettings(editedCopy(
                broker, &OpcUa_BrokerDataSetReaderTransportDataType_Clear,
                [&](OpcUa_BrokerDataSetReaderTransportDataType& raw) {
                    assignText(raw.QueueName, lineEdit_queueName->text());
                    // With no item selected, as after a stored value the list does not know, the
                    // index is -1 and the stored guarantee stays.
                    if (guarantee >= 0)
                        raw.RequestedDeliveryGuarantee = static_cast<OpcUa_BrokerTransportQualityOfService>(guarantee);
                    assignText(raw.ResourceUri, lineEdit_resourceUri->text());
                    assignText(raw.AuthenticationProfileUri, lineEdit_authProfileUri->text());
                    assignText(raw.MetaDataQueueName, lineEdit_metadataQueueName->text());
                }));
        }
    }
    // Brings the stored state back into the page, with new kept numbers and masks for the next OK,
    // and tells listeners of the change.
    refresh();
}
