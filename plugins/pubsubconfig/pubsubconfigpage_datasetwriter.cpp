/*
 * Shows one DataSetWriter in a form and writes the user's edits back to it. The constructor builds
 * the widgets, setApplicationInterface() fills the mask and delivery lists and connects the change
 * signals, and setDataSetWriter() then copies the writer into the widgets. That load also
 * remembers the stored masks and which kinds of settings the writer has, which the expert mode
 * switch and sltOk() rely on later. sltOk() first runs its name, id, field and mask checks, then
 * writes the hosted editor's part followed by the page's own fields, and ends with refresh(),
 * which reloads the page and emits modified().
 */
#include "pubsubconfigpage_datasetwriter.h"

#include "pubsubconfigpage_datasethooks.h"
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

using namespace PubSubBase;
using namespace PubSubElementSupport;

namespace {

// The writer's JSON message settings body; null for settings of another kind or none.
const OpcUa_JsonDataSetWriterMessageDataType* jsonBody(const DataSetWriter* writer)
{
    // An extension object can carry a body of another type, so the encoding id is compared before
    // the body is cast.
    const OpcUa_ExtensionObject& settings = writer->entry()->MessageSettings;
    if (PubSubObject::extensionObjectEncodingId(&settings) !=
        OpcUa_JsonDataSetWriterMessageDataType_EncodeableType.BinaryEncodingTypeId)
        return nullptr;
    // The result points into the writer's own settings and is no copy: sltOk() changes the mask
    // through it, and it must not be held beyond a change of those settings.
    return static_cast<const OpcUa_JsonDataSetWriterMessageDataType*>(settings.Body.EncodeableObject.Object);
}

// Returns the label of the row. Callers keep it just for the two rows that expert mode shows and
// hides together with their field.
QLabel* addRow(QGridLayout* grid, int row, const QString& text, const char* labelName, QWidget* field,
               const char* fieldName, const QString& toolTip)
{
    return addFieldRow(grid, row, text, labelName, field, fieldName, toolTip, 1);
}

} // namespace

// Builds widgets only. The mask boxes get their bit lists in setApplicationInterface(), so that
// call has to come before a writer is loaded.
QzenPubSubDataSetWriterPage::QzenPubSubDataSetWriterPage(QWidget* parent)
    : QzenPubSubAbstractPage(6, parent)
{
    buildForm();
}

// Defaulted here and not in the header, because the unique_ptr to the editor hook needs the
// complete hook type to delete it and the header only declares that class.
QzenPubSubDataSetWriterPage::~QzenPubSubDataSetWriterPage() = default;

// Creates the UADP, JSON and broker groups for every writer, whatever its settings are. clear()
// hides the three, and setDataSetWriter() shows those that fit the writer.
void QzenPubSubDataSetWriterPage::buildForm()
{
    if (objectName().isEmpty()) setObjectName(QStringLiteral("QzenPubSubDataSetWriterPage"));
    QWidget* contents = createScrollArea();
    resize(376, 483);
    auto* layout = new QVBoxLayout(contents);

    auto* general = new QGroupBox(tr("General"), contents);
    general->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(general);
    lineEdit_name = new QLineEdit(general);
    addRow(grid, 0, tr("Name"), "label_21", lineEdit_name, "lineEdit_name", tr("The name of the DataSet writer"));
    checkBox_enabled = new QCheckBox(general);
    addRow(grid, 1, tr("Enabled"), "label_22", checkBox_enabled, "checkBox_enabled",
           tr("The enabled state of the DataSet writer"));
    // A spin box clamps what it is given, so a stored id of 0 would show as 1. The id therefore
    // goes in and comes back out through m_kept instead of directly.
    spinBox_dswId = rangedSpinBox(general, 1, 65535);
    addRow(grid, 2, tr("DataSet Writer ID"), "label_25", spinBox_dswId, "spinBox_dswId",
           tr("<p>The ID of the DataSet writer identifies the DataSet in a network message.</p>"
              "<p>It must be unique in the context of a PublisherId.</p>"));
    comboBox_dsfContentMask = new QComboBox(general);
    label_dsfContentMask = addRow(grid, 3, tr("DataSet Field Content Mask"), "label_dsfContentMask",
                                  comboBox_dsfContentMask, "comboBox_dsfContentMask",
                                  tr("Flags indicating how a DataSet field value is encoded and which related information "
                                     "like status and timestamp is included in the DataSet message."));
    // The upper end is the largest int a QSpinBox can hold, while the count is a UInt32: a stored
    // 3000000000 cannot be displayed, which is why this box also goes through m_kept.
    spinBox_keyFrameCount = rangedSpinBox(general, 0, 2147483647);
    label_keyFrameCount = addRow(grid, 4, tr("Key Frame Count"), "label_keyFrameCount", spinBox_keyFrameCount,
                                 "spinBox_keyFrameCount",
                                 tr("<p>The number of PublishingIntervals until a key frame with all published values is "
                                    "sent; in between only changed values are sent.</p><p>At least 1 for cyclic sending "
                                    "(default 1), 0 for event based sources.</p>"));
    layout->addWidget(general);

    groupBox_uadp = new QGroupBox(tr("Message Settings"), contents);
    groupBox_uadp->setObjectName(QStringLiteral("groupBox_uadp"));
    auto* uadp = new QGridLayout(groupBox_uadp);
    comboBox_uadp_dsmcm = new QComboBox(groupBox_uadp);
    comboBox_uadp_dsmcm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addRow(uadp, 0, tr("DataSet Message Content Mask"), "label_32", comboBox_uadp_dsmcm, "comboBox_uadp_dsmcm",
           tr("Flags indicating the selection of header information to be included in the DataSetMessage."));
    // 0 to 65535 is the full range of a UInt16. This box and the next two can show each stored
    // value, so they are loaded and read without m_kept.
    spinBox_uadp_cs = rangedSpinBox(groupBox_uadp, 0, 65535);
    addRow(uadp, 1, tr("Configured Size"), "label_31", spinBox_uadp_cs, "spinBox_uadp_cs",
           tr("Defines the fixed size in bytes a DataSetMessage uses inside a NetworkMessage. The default value is 0 "
              "and it indicates a dynamic length."));
    spinBox_uadp_nmn = rangedSpinBox(groupBox_uadp, 0, 65535);
    addRow(uadp, 2, tr("Network Message Number"), "label_35", spinBox_uadp_nmn, "spinBox_uadp_nmn",
           tr("The NetworkMessage of the publishing cycle that carries the DataSetMessage in fixed layouts.\n"
              "The default 0 means that the position is not fixed.\n"
              "Calculated automatically for the header layout UADP-Periodic-Fixed."));
    spinBox_uadp_dso = rangedSpinBox(groupBox_uadp, 0, 65535);
    addRow(uadp, 3, tr("DataSet Offset"), "label_36", spinBox_uadp_dso, "spinBox_uadp_dso",
           tr("<p>The byte offset of the DataSetMessage inside the NetworkMessage in fixed layouts.</p>"
              "<p>The default 0 means that the position is not fixed.</p>"
              "<p>Calculated automatically for the header layout UADP-Periodic-Fixed.</p>"));
    layout->addWidget(groupBox_uadp);

    groupBox_json = new QGroupBox(tr("Message Settings"), contents);
    groupBox_json->setObjectName(QStringLiteral("groupBox_json"));
    auto* json = new QGridLayout(groupBox_json);
    comboBox_json_dsmcm = new QComboBox(groupBox_json);
    comboBox_json_dsmcm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addRow(json, 0, tr("DataSet Message Content Mask"), "label_34", comboBox_json_dsmcm, "comboBox_json_dsmcm",
           QString());
    layout->addWidget(groupBox_json);

    groupBox_broker = new QGroupBox(tr("Transport Settings"), contents);
    groupBox_broker->setObjectName(QStringLiteral("groupBox_broker"));
    groupBox_broker->setMinimumSize(0, 0);
    auto* broker = new QGridLayout(groupBox_broker);
    lineEdit_queueName = new QLineEdit(groupBox_broker);
    addRow(broker, 0, tr("Queue Name"), "label_55", lineEdit_queueName, "lineEdit_queueName",
           tr("Overrides the queue name of the writer group if set. The queue in the broker that receives network "
              "messages sent by the DataSet reader"));
    comboBox_requestedDeliveryGuarantee = new QComboBox(groupBox_broker);
    comboBox_requestedDeliveryGuarantee->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    addRow(broker, 1, tr("Requested Delivery Guarantee"), "label_requestedDeliveryGuarantee",
           comboBox_requestedDeliveryGuarantee, "comboBox_requestedDeliveryGuarantee",
           tr("Delivery guarantees that shall apply to all network messages sent by the DataSet writer"));
    lineEdit_resourceUri = new QLineEdit(groupBox_broker);
    addRow(broker, 2, tr("Resource URI"), "label_resourceUri", lineEdit_resourceUri, "lineEdit_resourceUri",
           tr("Overrides the ResourceUri of the writer group. Uri used to look up the configured key for "
              "authenticating access to the specified queue"));
    lineEdit_authProfileUri = new QLineEdit(groupBox_broker);
    addRow(broker, 3, tr("Authentication Profile URI"), "label_authProfileUri", lineEdit_authProfileUri,
           "lineEdit_authProfileUri",
           tr("Overrides the related URI of the writer group. Authentication protocol used for authenticating access "
              "to the specified queue"));
    lineEdit_metadataQueueName = new QLineEdit(groupBox_broker);
    addRow(broker, 4, tr("MetaData Queue Name"), "label_54", lineEdit_metadataQueueName, "lineEdit_metadataQueueName",
           tr("The broker queue that receives messages with DataSetMetaData sent for this DataSet writer"));
    // Two decimals and a maximum of 1000000 are narrower than a stored double: 1500000 would show
    // as 1000000 and 0.125 would be rounded. m_kept carries this value as well.
    doubleSpinBox_metadataUpdateTime = new QDoubleSpinBox(groupBox_broker);
    doubleSpinBox_metadataUpdateTime->setDecimals(2);
    doubleSpinBox_metadataUpdateTime->setRange(0, 1000000);
    doubleSpinBox_metadataUpdateTime->setSingleStep(1000);
    addRow(broker, 5, tr("MetaData Update Time"), "label_57", doubleSpinBox_metadataUpdateTime,
           "doubleSpinBox_metadataUpdateTime",
           tr("Duration in millisecond at which the Publisher shall send the DataSetMetaData to the MetaDataQueueName. "
              "0 indicates that it is only sent at change."));
    layout->addWidget(groupBox_broker);

    groupBox_2 = new QGroupBox(tr("Published DataSet"), contents);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    groupBox_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // Stays empty until setDataSetEditor() adds the editor's widget to it.
    m_dataSetLayout = new QVBoxLayout(groupBox_2);
    // Shown once a data set editor is installed.
    groupBox_2->hide();
    layout->addWidget(groupBox_2);

    checkBox_expertMode = addExpertModeRow(contents, layout, tr("Expert Mode"));
}

// Fills the lists before it connects anything, so that filling them does not mark the page as
// modified. Meant to run once per page, as a second call would connect each signal again.
void QzenPubSubDataSetWriterPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    initMaskComboBox(comboBox_dsfContentMask, dataSetFieldContentMaskBits());
    initMaskComboBox(comboBox_uadp_dsmcm, uadpDataSetMessageContentMaskBits());
    initMaskComboBox(comboBox_json_dsmcm, jsonDataSetMessageContentMaskBits());
    fillDeliveryGuarantee(comboBox_requestedDeliveryGuarantee, "QzenPubSubDataSetWriterPage");

    // One handler serves signals with different arguments. Loading a writer fires them too, since
    // setText() and setValue() do not tell code from user; setDataSetWriter() therefore calls
    // loadFinished() after its last widget change.
    auto changed = [this] { sltDataSetWriterChanged(); };
    connect(lineEdit_name, &QLineEdit::textChanged, this, changed);
    connect(checkBox_enabled, &QCheckBox::toggled, this, changed);
    connect(spinBox_dswId, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    // Ticking a bit alters an item of the box and not its current index, so the model is watched.
    // The two message mask boxes below are connected the same way.
    connect(comboBox_dsfContentMask->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(spinBox_keyFrameCount, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(comboBox_uadp_dsmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    for (QSpinBox* box : {spinBox_uadp_cs, spinBox_uadp_nmn, spinBox_uadp_dso})
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, changed);
    connect(comboBox_json_dsmcm->model(), &QAbstractItemModel::dataChanged, this, changed);
    connect(lineEdit_queueName, &QLineEdit::textChanged, this, changed);
    connect(comboBox_requestedDeliveryGuarantee, QOverload<int>::of(&QComboBox::currentIndexChanged), this, changed);
    for (QLineEdit* edit : {lineEdit_resourceUri, lineEdit_authProfileUri, lineEdit_metadataQueueName})
        connect(edit, &QLineEdit::textChanged, this, changed);
    connect(doubleSpinBox_metadataUpdateTime, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, changed);
    // Kept apart from the change handler: expert mode alters what is visible, not the writer, and
    // must not mark the page as modified.
    connect(checkBox_expertMode, &QCheckBox::toggled, this, &QzenPubSubDataSetWriterPage::sltExpertModeToggled);
}

// Takes ownership of the hook. Null removes the present editor and hides its group; the page then
// works without one, as each use of m_editor tests it first.
void QzenPubSubDataSetWriterPage::setDataSetEditor(QzenPubDataSetEditorHook* editor)
{
    // Deletes the hook that was installed before, so pointers to it held elsewhere end here.
    m_editor.reset(editor);
    groupBox_2->setVisible(editor != nullptr);
    if (!editor) return;
    QWidget* widget = editor->widget();
    widget->setObjectName(QStringLiteral("datasetWidget"));
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    m_dataSetLayout->addWidget(widget);
    // The widget is known only as a QWidget, so its signals are looked up by name at run time.
    // Connecting to one it does not have would fail with a warning from Qt.
    const QMetaObject* meta = widget->metaObject();
    if (meta->indexOfSignal("nameChanged()") >= 0)
        connect(widget, SIGNAL(nameChanged()), this, SLOT(sltDataSetWriterChanged()));
    if (meta->indexOfSignal("dataSetChanged()") >= 0)
        connect(widget, SIGNAL(dataSetChanged()), this, SLOT(sltDataSetWriterChanged()));
    // This one leads to refresh(), which reloads the page from the writer and passes modified()
    // on. The two signals above only mark the page as edited.
    if (meta->indexOfSignal("modified()") >= 0) connect(widget, SIGNAL(modified()), this, SLOT(refresh()));
    // The check box reports later changes only, so the editor is given the present state once by
    // hand.
    editor->setExpertMode(checkBox_expertMode->isChecked());
}

// The cast from void* is unchecked: the caller must pass a DataSetWriter and no other element.
void QzenPubSubDataSetWriterPage::loadItem(PubSubConfigurationData* configuration, void* object)
{
    setDataSetWriter(configuration, static_cast<DataSetWriter*>(object));
}

// Also serves as the reload for refresh() and sltCancel(). With a null writer the pointers are
// replaced but the widgets keep their last content; sltOk() and sltCancel() then do nothing.
void QzenPubSubDataSetWriterPage::setDataSetWriter(PubSubConfigurationData* configuration, DataSetWriter* writer)
{
    m_configuration = configuration;
    m_writer = writer;
    if (writer == nullptr) return;
    // Hides the three settings groups first, so that one shown for the previous writer does not
    // stay for a writer without such settings.
    clear();
    m_kept.clear();
    lineEdit_name->setText(Qzen::toQString(writer->name()));
    checkBox_enabled->setChecked(writer->isEnabled());
    // A double holds each UInt16 and UInt32 exactly, so nothing is lost on the way into m_kept.
    m_kept.load(spinBox_dswId, double(writer->dataSetWriterId()));
    // Remembered for maskKeepingUnknownBits(): the box can only show the bits in its list, and the
    // others have to survive an apply.
    m_storedFieldMask = writer->dataSetFieldContentMask();
    setMaskValue(comboBox_dsfContentMask, m_storedFieldMask);
    m_kept.load(spinBox_keyFrameCount, double(writer->keyFrameCount()));
    const bool expert = checkBox_expertMode->isChecked();
    const OpcUa_Int32 transport = writer->transportProfile();
    // Settings of another mapping (JSON), or none: no fields whose edits OK could not write.
    UaUadpDataSetWriterMessageValue message;
    // The flag needs both a UADP transport and a readable UADP body. The broker test below is
    // separate, so a writer can have both groups.
    m_uadpBody = isUadpTransport(transport) && writer->getUadpMessageSettings(message).isGood();
    UaBrokerDataSetWriterTransportValue broker;
    m_brokerBody = isBrokerTransport(transport) && writer->getBrokerTransportSettings(broker).isGood();
    const OpcUa_JsonDataSetWriterMessageDataType* json = jsonBody(writer);
    // The flag says what the writer has, not what is visible. sltExpertModeToggled() combines it
    // with the switch later, and sltOk() writes the mask even while the group is hidden.
    m_jsonBody = json != nullptr;
    if (json)
    {
        groupBox_json->setVisible(expert);
        m_storedJsonMask = quint32(json->DataSetMessageContentMask);
        setMaskValue(comboBox_json_dsmcm, m_storedJsonMask);
    }
    if (m_uadpBody)
    {
        groupBox_uadp->setVisible(expert);
        m_storedMessageMask = message.dataSetMessageContentMask();
        setMaskValue(comboBox_uadp_dsmcm, m_storedMessageMask);
        spinBox_uadp_cs->setValue(message.configuredSize());
        spinBox_uadp_nmn->setValue(message.networkMessageNumber());
        spinBox_uadp_dso->setValue(message.dataSetOffset());
    }
    if (m_brokerBody)
    {
        groupBox_broker->setVisible(expert);
        lineEdit_queueName->setText(Qzen::toQString(broker.queueName()));
        // The enum value is used as the list index, so the entries must stay in enum order;
        // sltOk() casts the index back. A value beyond the list leaves the box at index -1, which
        // sltOk() does not write.
        comboBox_requestedDeliveryGuarantee->setCurrentIndex(broker.requestedDeliveryGuarantee());
        lineEdit_resourceUri->setText(Qzen::toQString(broker.resourceUri()));
        lineEdit_authProfileUri->setText(Qzen::toQString(broker.authenticationProfileUri()));
        lineEdit_metadataQueueName->setText(Qzen::toQString(broker.metaDataQueueName()));
        m_kept.load(doubleSpinBox_metadataUpdateTime, broker.metaDataUpdateTime());
    }
    // A writer without a data set ends its load like the others (the page is clean).
    PublishedDataSet* dataSet = writer->publishedDataSet();
    // Without a data set the editor stays as clear() left it.
    if (dataSet != nullptr && m_editor)
    {
        m_editor->setName(Qzen::toQString(dataSet->name()));
        m_editor->load(writer, configuration, applicationInterface());
    }
    // Has to be last: the setters above fire the change handler, and this call ends the load with
    // a page that counts as unmodified.
    loadFinished();
}

// Works through the check box, whose toggled signal does the rest. If the box already has this
// state no signal comes and nothing happens.
void QzenPubSubDataSetWriterPage::setExpertMode(bool on)
{
    checkBox_expertMode->setChecked(on);
}

// Empties the hosted editor and hides the settings groups, but leaves the texts and numbers of the
// page and the writer pointer alone.
void QzenPubSubDataSetWriterPage::clear()
{
    groupBox_uadp->hide();
    groupBox_json->hide();
    groupBox_broker->hide();
    if (m_editor) m_editor->clear();
}

// Hides the widget as well as its group, so the widget stays hidden even if the group is shown
// again. The editor remains installed and still takes part in loading and in sltOk().
void QzenPubSubDataSetWriterPage::hideDataSetGroup()
{
    if (m_editor) m_editor->widget()->hide();
    groupBox_2->hide();
}

// Forgets the objects without deleting them. To be called when they go away, because the page uses
// both pointers without any other check that they still exist.
void QzenPubSubDataSetWriterPage::clearObjects()
{
    m_configuration = nullptr;
    m_writer = nullptr;
}

QString QzenPubSubDataSetWriterPage::name() const
{
    return lineEdit_name->text();
}

// With an editor this is the name as typed, perhaps not yet applied. Without one it is the stored
// name, so sltOk() finds no new name to write.
QString QzenPubSubDataSetWriterPage::dataSetName() const
{
    if (m_editor) return m_editor->name();
    PublishedDataSet* dataSet = m_writer ? m_writer->publishedDataSet() : nullptr;
    return dataSet ? Qzen::toQString(dataSet->name()) : QString();
}

// Reloads before it emits, so that receivers of modified() find a page that already matches the
// writer.
void QzenPubSubDataSetWriterPage::refresh()
{
    setDataSetWriter(m_configuration, m_writer);
    emit modified();
}

// Discards edits by loading the writer again; nothing is emitted, as the writer itself has not
// changed.
void QzenPubSubDataSetWriterPage::sltCancel()
{
    if (m_writer == nullptr) return;
    setDataSetWriter(m_configuration, m_writer);
}

// Has to remain a slot with this exact signature, because setDataSetEditor() connects to it by its
// text.
void QzenPubSubDataSetWriterPage::sltDataSetWriterChanged()
{
    setModified();
}

// Name, enabled state and id stay visible in both modes. The settings groups need the switch and
// the flag from the last load: a writer with UADP and broker settings gets two groups, and
// switching off hides both.
void QzenPubSubDataSetWriterPage::sltExpertModeToggled(bool on)
{
    label_dsfContentMask->setVisible(on);
    comboBox_dsfContentMask->setVisible(on);
    label_keyFrameCount->setVisible(on);
    spinBox_keyFrameCount->setVisible(on);
    if (m_editor) m_editor->setExpertMode(on);
    // With no writer the flags may still be those of an earlier one, so no group is shown from
    // them. Switching off goes on, since hiding needs no writer.
    if (on && m_writer == nullptr) return;
    groupBox_uadp->setVisible(on && m_uadpBody);
    groupBox_broker->setVisible(on && m_brokerBody);
    groupBox_json->setVisible(on && m_jsonBody);
}

// Compares what sltOk() would write with the layout's rule and with what is stored, and changes
// nothing. It must run while the writer still has its old values, or each edit would look
// unchanged.
bool QzenPubSubDataSetWriterPage::masksAllowedByLayout(const DataSetWriter* writer)
{
    // The writer refuses, without a word, content masks its group's header layout does not allow: a
    // changed value it would refuse is told here, before anything is written. A mask off the rule
    // that the user left as it was stays as it is.
    const WriterGroup* group = writer->writerGroup();
    // A writer outside a group has no layout to obey and passes like one with another layout.
    const OpcUa_Int32 layout = group ? group->headerLayout() : HeaderLayoutOther;
    if (layout != HeaderLayoutPeriodicFixed && layout != HeaderLayoutDynamic) return true;
    const QString layoutName =
        layout == HeaderLayoutPeriodicFixed ? QStringLiteral("UADP-Periodic-Fixed") : QStringLiteral("UADP-Dynamic");
    // Returns false so that a failed check can tell the user and leave in one statement.
    auto refuse = [&layoutName](const QString& mask, const QString& allowed) {
        ask(QMessageBox::Warning, tr("Invalid Content Mask"),
            tr("The header layout %1 of the writer group allows only the %2 %3. Please change the mask.")
                .arg(layoutName, mask, allowed));
        return false;
    };
    // Built just as sltOk() builds it, hidden bits included, so the value judged is the value
    // written. With the periodic layout a stored 0 left at 0 passes, 0 changed to 32 passes, and 0
    // changed to 1 is refused.
    const quint32 fieldMask = maskKeepingUnknownBits(comboBox_dsfContentMask, m_storedFieldMask);
    if (layout == HeaderLayoutPeriodicFixed && fieldMask != 32 && fieldMask != quint32(writer->dataSetFieldContentMask()))
        return refuse(tr("DataSet Field Content Mask"), QStringLiteral("RawDataEncoding"));
    UaUadpDataSetWriterMessageValue stored;
    // Without readable UADP settings sltOk() writes no message mask, so only the field mask above
    // had to be checked.
    if (!isUadpTransport(writer->transportProfile()) || writer->getUadpMessageSettings(stored).isBad()) return true;
    // 36 is 32 + 4 and 53 is 32 + 16 + 4 + 1. The mask must equal the sum exactly; an additional
    // bit fails as much as an absent one.
    const quint32 rule = layout == HeaderLayoutPeriodicFixed ? 36 : 53;
    const quint32 mask = maskKeepingUnknownBits(comboBox_uadp_dsmcm, m_storedMessageMask);
    // The mask and the three numbers are written as one message, so a change to any of them
    // counts. With the periodic layout, a stored mask of 4 and the size changed from 0 to 100, the
    // user is asked to correct the mask first.
    const bool edited = mask != quint32(stored.dataSetMessageContentMask()) ||
        spinBox_uadp_cs->value() != int(stored.configuredSize()) ||
        spinBox_uadp_nmn->value() != int(stored.networkMessageNumber()) ||
        spinBox_uadp_dso->value() != int(stored.dataSetOffset());
    if (mask == rule || !edited) return true;
    QStringList names;
    // Turns the rule back into the names shown in the box: for 36 it picks the entries whose
    // values are 4 and 32.
    for (const QPair<QString, int>& bit : uadpDataSetMessageContentMaskBits())
        if (rule & quint32(bit.second)) names << bit.first;
    return refuse(tr("DataSet Message Content Mask"), names.join(QStringLiteral(", ")));
}

// Each check that fails returns before the first write, so a refused Ok leaves the writer
// unchanged and the user's input in the page. New checks belong above the snapshots.
void QzenPubSubDataSetWriterPage::sltOk()
{
    if (m_writer == nullptr || m_configuration == nullptr) return;
    DataSetWriter* writer = m_writer;
    WriterGroup* group = writer->writerGroup();
    const auto id = OpcUa_UInt16(m_kept.value(spinBox_dswId));
    // Looks for duplicates only if the id was changed, so a configuration loaded with a duplicate
    // can still be edited elsewhere. The search covers the connection and not just the writer's
    // group.
    if (id != writer->dataSetWriterId() && dataSetWriterIdTaken(group ? group->connection() : nullptr, id, writer))
    {
        ask(QMessageBox::Warning, tr("Duplicate DataSet Writer ID"),
            tr("The DataSet Writer ID %1 is already in use in this connection. Please use another one.").arg(id));
        return;
    }
    if (blankNameRefused(writer->name(), lineEdit_name->text(), tr("Invalid DataSet Writer Name"),
                         tr("DataSet Writer")))
        return;
    const UaString name = keptText(writer->name(), lineEdit_name->text());
    // Writer names are compared within the group, while the data set name below is compared across
    // the whole configuration.
    DataSetWriter* other = dataSetWriterNamed(group, name);
    if (nameTaken(other, name, writer->name()))
    {
        ask(QMessageBox::Warning, tr("Duplicate DataSet Writer Name"),
            tr("The DataSet Writer name '%1' is already in use in this WriterGroup. Please use another one.")
                .arg(lineEdit_name->text()));
        return;
    }
    // The data set name is checked with the others, before anything is written.
    PublishedDataSet* dataSet = writer->publishedDataSet();
    const QString newDataSetName = dataSetName();
    UaString dataSetUaName;
    if (dataSet != nullptr)
    {
        if (blankNameRefused(dataSet->name(), newDataSetName, tr("Invalid PublishedDataSet Name"),
                             tr("Published DataSet")))
            return;
        dataSetUaName = keptText(dataSet->name(), newDataSetName);
        PublishedDataSet* namesake = publishedDataSetNamed(m_configuration, dataSetUaName);
        if (nameTaken(namesake, dataSetUaName, dataSet->name()))
        {
            ask(QMessageBox::Warning, tr("Duplicate PublishedDataSet Name"),
                tr("The Published DataSet name '%1' is already in use in this configuration. Please use another one.")
                    .arg(newDataSetName));
            return;
        }
    }
    // A negative row means that no field lacks a name; any other number goes into the message as
    // it is.
    if (m_editor && m_editor->blankFieldRow() >= 0)
    {
        ask(QMessageBox::Warning, tr("Invalid Field Name"),
            tr("The field in row %1 needs a name. Please enter one.").arg(m_editor->blankFieldRow()));
        return;
    }
    if (!masksAllowedByLayout(writer)) return;
    // Both snapshots must precede the first write, including the editor's, as they are compared
    // with the entries at the end to find out whether anything changed.
    const auto writerBefore = PUBSUB_RECORD_SNAPSHOT(DataSetWriterDataType, writer->entry());
    const auto dataSetBefore = PUBSUB_RECORD_SNAPSHOT(PublishedDataSetDataType, dataSet ? dataSet->entry() : nullptr);

    // The box and the hosted editor's switch both edit Enabled: a change of the switch alone
    // stays, the box's value is written only when the box was changed.
    const bool storedEnabled = writer->isEnabled();
    // Goes before the page's own fields, so where both write the same value the page's setter has
    // the last word.
    if (m_editor) m_editor->apply(writer);
    writer->setName(name);
    // The stored state was read before apply(). Stored on, box on, editor switch turned off:
    // apply() turns the writer off, the box equals the stored state, and the writer stays off.
    // Compared with the state after apply(), the box would turn it on again.
    if (checkBox_enabled->isChecked() != storedEnabled) writer->setEnabled(checkBox_enabled->isChecked());
    writer->setDataSetWriterId(id);
    writer->setDataSetFieldContentMask(maskKeepingUnknownBits(comboBox_dsfContentMask, m_storedFieldMask));
    writer->setKeyFrameCount(OpcUa_UInt32(m_kept.value(spinBox_keyFrameCount)));
    const OpcUa_Int32 transport = writer->transportProfile();
    if (isUadpTransport(transport))
    {
        UaUadpDataSetWriterMessageValue message;
        // If the settings cannot be read as a UADP message they are left alone and not replaced by
        // a new one.
        if (writer->getUadpMessageSettings(message).isGood())
        {
            message.assignAll(static_cast<OpcUa_UadpDataSetMessageContentMask>(
                                  maskKeepingUnknownBits(comboBox_uadp_dsmcm, m_storedMessageMask)),
                              OpcUa_UInt16(spinBox_uadp_cs->value()), OpcUa_UInt16(spinBox_uadp_nmn->value()),
                              OpcUa_UInt16(spinBox_uadp_dso->value()));
            writer->setUadpMessageSettings(message);
        }
    }
    // JSON message settings (from a file): the mask is written into the body, its other bits kept.
    if (m_jsonBody)
    {
        // Fetches the body again, as no pointer to it is kept from the load. The mask is changed
        // in place, so no setter call follows.
        if (auto* json = const_cast<OpcUa_JsonDataSetWriterMessageDataType*>(jsonBody(writer)))
            json->DataSetMessageContentMask = static_cast<OpcUa_JsonDataSetMessageContentMask>(
                maskKeepingUnknownBits(comboBox_json_dsmcm, m_storedJsonMask));
    }
    if (isBrokerTransport(transport))
    {
        UaBrokerDataSetWriterTransportValue broker;
        if (writer->getBrokerTransportSettings(broker).isGood())
        {
            // -1 when the stored value had no entry in the list; the stored guarantee is then
            // kept.
            const int guarantee = comboBox_requestedDeliveryGuarantee->currentIndex();
            const double updateTime = m_kept.value(doubleSpinBox_metadataUpdateTime);
            // The edits are made on a copy of the settings that were just read, which is then set
            // as a whole. Fields not named in the lambda keep their stored values.
            writer->setBrokerTransportSettings(editedCopy(
                broker, &OpcUa_BrokerDataSetWriterTransportDataType_Clear,
                [&](OpcUa_BrokerDataSetWriterTransportDataType& raw) {
                    assignText(raw.QueueName, lineEdit_queueName->text());
                    if (guarantee >= 0)
                        raw.RequestedDeliveryGuarantee = static_cast<OpcUa_BrokerTransportQualityOfService>(guarantee);
                    assignText(raw.ResourceUri, lineEdit_resourceUri->text());
                    assignText(raw.AuthenticationProfileUri, lineEdit_authProfileUri->text());
                    assignText(raw.MetaDataQueueName, lineEdit_metadataQueueName->text());
                    raw.MetaDataUpdateTime = updateTime;
                }));
        }
    }
    // Written only when it differs. Being after the snapshot, a rename counts as a change of the
    // data set for the layout check below.
    if (dataSet != nullptr && !(dataSet->name() == dataSetUaName)) dataSet->setName(dataSetUaName);
    // The fixed-layout check renews the GroupVersion: only for an apply that changed something.
    if (project() != nullptr && group != nullptr &&
        (writerBefore.changed(writer->entry()) || (dataSet != nullptr && dataSetBefore.changed(dataSet->entry()))) &&
        !checkFixedLayout(group, writer))
        return;
    // Reached when the layout check passed or was not needed. Reloading shows what the writer
    // actually holds now and not what was typed.
    refresh();
}
