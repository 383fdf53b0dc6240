// Small pieces shared by the element pages of the configuration editor: transport classes, the
// PublisherId type combo box and its validator, name and id lookups over the object tree, questions
// through the question seam, and numeric fields that keep a stored value the field cannot show.
#pragma once

#include <pubsub/pubsubgroups.h>
#include <uabase/uavariant.h>
#include <uawidgets/qzenkeptnumbers.h>

#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QPointer>
#include <QString>

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QDoubleValidator;
class QGridLayout;
class QLabel;
class QLineEdit;
class QSpinBox;
class QVBoxLayout;
class QWidget;
class QzenApplicationInterface;

namespace PubSubElementSupport {

bool isDatagramTransport(OpcUa_Int32 transportProfile);
bool isBrokerTransport(OpcUa_Int32 transportProfile);
bool isUadpTransport(OpcUa_Int32 transportProfile);

// The rich-text tool tip of an address field for the transport; empty for other transports.
// `subject` is "the connection" or "the connections".
QString addressToolTip(OpcUa_Int32 transportProfile, const QString& context, const QString& subject);

// (text, bit) lists of the mask combo boxes.
QList<QPair<QString, int>> dataSetFieldContentMaskBits();
QList<QPair<QString, int>> uadpNetworkMessageContentMaskBits();
QList<QPair<QString, int>> uadpDataSetMessageContentMaskBits();
QList<QPair<QString, int>> jsonNetworkMessageContentMaskBits();
QList<QPair<QString, int>> jsonDataSetMessageContentMaskBits();
void fillDeliveryGuarantee(QComboBox* comboBox, const char* context);
void fillSecurityMode(QComboBox* comboBox, const char* context, bool invalidSelectable);
void fillPublisherIdTypes(QComboBox* comboBox);

// The PublisherId type of the combo box item for the variant's built-in type; -1 when none fits.
int publisherIdTypeIndex(const QComboBox* comboBox, const UaVariant& publisherId);
// Sets the validator's range for the type; false for a type that is not one of the five (the range
// is then left as it was). For String the validator is taken off the edit.
bool applyPublisherIdType(int builtInType, QDoubleValidator* validator, QLineEdit* edit);
// True when the edit's text is a PublisherId of the type: any text for String, a whole number in
// the type's range for the unsigned types.
bool publisherIdTextValid(int builtInType, const QString& text);
// The PublisherId of the type from the text (empty for an unknown type or a text out of range).
UaVariant publisherIdFromText(int builtInType, const QString& text);
// As publisherIdFromText, but the stored id itself when type and text are unchanged.
UaVariant keptPublisherId(const UaVariant& stored, int builtInType, const QString& text);
// Red text when the input is not acceptable, the page's own colours otherwise.
void markPublisherIdEdit(QLineEdit* edit, const QWidget* page, bool acceptable);

// Shows the stored PublisherId in the type combo box and the edit; an id of no known type is logged
// (`invalidTypeLog`) and shown as UInt16 1.
void showPublisherId(QComboBox* comboBox, QLineEdit* edit, const UaVariant& publisherId,
                     QzenApplicationInterface* application, const QString& invalidTypeLog);
// After a change of the type: the edit is emptied and takes the type's range; a type that is none of
// the five is logged (`invalidTypeLog`).
void publisherIdTypeChanged(const QComboBox* comboBox, QLineEdit* edit, QDoubleValidator* validator,
                            QzenApplicationInterface* application, const QString& invalidTypeLog);
// Marks the edit; true when its text is a PublisherId of the chosen type.
bool checkPublisherIdEdit(const QComboBox* comboBox, QLineEdit* edit, const QWidget* page);
// The chosen type when the edit's text is an id of it, for an apply. Otherwise -1: no type chosen is
// logged (`invalidTypeLog`), an id the type cannot hold is refused through the question seam
// (texts of the translation `context`).
int acceptedPublisherIdType(const QComboBox* comboBox, const QLineEdit* edit, QzenApplicationInterface* application,
                            const QString& invalidTypeLog, const char* context);

// The text as UaString; the stored string itself (null or empty as it was) when the text is unchanged.
UaString keptText(const UaString& stored, const QString& text);

// Kept numbers whose field, while it shows another number than the stored one (out of its range,
// or with fewer decimals), tells the stored number in its tool tip beside the field's own text.
class HeldNumbers : public QzenKeptNumbers
{
public:
    // Also gives the fields noted so far their own tool tips back.
    void clear();
    void load(QSpinBox* spinBox, double stored);
    void load(QDoubleSpinBox* spinBox, double stored);

private:
    void showHeld(QAbstractSpinBox* spinBox, double shown, double stored);

    QList<QPointer<QAbstractSpinBox>> m_noted;
};

// A copy of the value with `edit` applied to its stack structure (the value classes have setters for
// only some fields).
template <class Raw, class Value, class Edit>
Value editedCopy(const Value& value, void (*clearRaw)(Raw*), Edit edit)
{
    Raw raw;
    value.copyOut(&raw);
    edit(raw);
    Value result(raw);
    clearRaw(&raw);
    return result;
}
// A copy of an element's record, to tell afterwards whether an apply changed it.
template <class T>
class RecordSnapshot
{
public:
    using Init = void (*)(T*);
    using CopyTo = OpcUa_StatusCode (*)(const T*, T*);
    using Compare = OpcUa_Int (*)(const T*, const T*);
    using Clear = void (*)(T*);
    RecordSnapshot(const T* record, Init init, CopyTo copyTo, Compare compare, Clear clear)
        : m_compare(compare), m_clear(clear)
    {
        init(&m_copy);
        m_valid = record != nullptr && OpcUa_IsGood(copyTo(record, &m_copy));
    }
    ~RecordSnapshot() { m_clear(&m_copy); }
    RecordSnapshot(const RecordSnapshot&) = delete;
    RecordSnapshot& operator=(const RecordSnapshot&) = delete;
    // True unless the record is known to equal the copy.
    bool changed(const T* record) const { return !m_valid || record == nullptr || m_compare(&m_copy, record) != 0; }

private:
    T m_copy;
    bool m_valid = false;
    Compare m_compare;
    Clear m_clear;
};
#define PUBSUB_RECORD_SNAPSHOT(Type, record)                                                              \
    PubSubElementSupport::RecordSnapshot<OpcUa_##Type>(record, &OpcUa_##Type##_Initialize, &OpcUa_##Type##_CopyTo, \
                                                       &OpcUa_##Type##_Compare, &OpcUa_##Type##_Clear)

// Replaces the string unless it already holds the text.
void assignText(OpcUa_String& target, const QString& text);
// The mask of the checked items plus the stored bits that no item carries.
quint32 maskKeepingUnknownBits(const QComboBox* comboBox, quint32 stored);

// ISO text of a VersionTime.
QString versionTimeText(quint32 versionTime);

// Lookups over the object tree; removed elements do not count.
PubSubBase::PubSubConnection* connectionNamed(const PubSubBase::PubSubConfiguration* configuration,
                                              const UaString& name);
PubSubBase::WriterGroup* writerGroupNamed(const PubSubBase::PubSubConnection* connection, const UaString& name);
PubSubBase::ReaderGroup* readerGroupNamed(const PubSubBase::PubSubConnection* connection, const UaString& name);
PubSubBase::DataSetWriter* dataSetWriterNamed(const PubSubBase::WriterGroup* group, const UaString& name);
PubSubBase::DataSetReader* dataSetReaderNamed(const PubSubBase::ReaderGroup* group, const UaString& name);
PubSubBase::PublishedDataSet* publishedDataSetNamed(const PubSubBase::PubSubConfiguration* configuration,
                                                    const UaString& name);
// True when another element of the connection than `self` uses the id.
bool writerGroupIdTaken(const PubSubBase::PubSubConnection* connection, OpcUa_UInt16 id,
                        const PubSubBase::WriterGroup* self);
bool dataSetWriterIdTaken(const PubSubBase::PubSubConnection* connection, OpcUa_UInt16 id,
                          const PubSubBase::DataSetWriter* self);

// True when the text is blank and not the stored name itself: the element's name is then refused
// with a warning (`title`; `element` names the kind of element in its text) through the question seam.
bool blankNameRefused(const UaString& stored, const QString& text, const QString& title, const QString& element);

// A question through the question seam, without parent; the informative text follows the text.
QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                const QString& informative = QString(),
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A spin box with the range.
QSpinBox* rangedSpinBox(QWidget* parent, int minimum, int maximum);
// A spin box with two decimals and the range.
QDoubleSpinBox* rangedDoubleSpinBox(QWidget* parent, double minimum, double maximum);
// A row of the form grid: the label (returned) in column 0, the field over `columnSpan` columns
// from column 1; the field takes the names and a tool tip unless it is empty.
QLabel* addFieldRow(QGridLayout* grid, int row, const QString& text, const char* labelName, QWidget* field,
                    const char* fieldName, const QString& toolTip, int columnSpan);
// The checked expert mode box (text as given) in a row of its own at the end of the page's layout,
// followed by the layout's closing stretch.
QCheckBox* addExpertModeRow(QWidget* contents, QVBoxLayout* layout, const QString& text);

} // namespace PubSubElementSupport
