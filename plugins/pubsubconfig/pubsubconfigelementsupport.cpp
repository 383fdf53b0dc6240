/*
 * Moves values between stored PubSub configuration records and the widgets of an editor page, and
 * leaves a stored value untouched when the user did not change what the field shows. A PublisherId
 * goes through a chain: showPublisherId fills combo box and edit, publisherIdTypeChanged swaps the
 * validator, checkPublisherIdEdit colours the input, acceptedPublisherIdType gates an apply and
 * keptPublisherId yields the variant to store. Combo boxes carry their value as item data, so code
 * here looks items up by data and not by row. Lookups and id checks walk the object tree and pass
 * over elements marked as removed. HeldNumbers is the one type here with state of its own; the
 * rest are free functions working on what they are given.
 */
#include "pubsubconfigelementsupport.h"

#include "pubsubconfigpagebase.h"
#include "pubsubconfigurationdata.h"
#include "constants.h"

#include <uabase/uadatetime.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <QTextDocument>

#include <cmath>
#include <cstring>
#include <limits>

using namespace PubSubBase;

namespace PubSubElementSupport {

namespace {

// Falls back to the source text when no translation is installed, so the English literals double
// as lookup keys and as visible text.
QString tr(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// The position in the array is the bit number: index 0 gives 1, index 4 gives 16. The count must
// match the array length, since a plain pointer carries no size.
QList<QPair<QString, int>> bits(const char* const* names, int count)
{
    QList<QPair<QString, int>> list;
    for (int i = 0; i < count; ++i)
        list.append({QString::fromLatin1(names[i]), 1 << i});
    return list;
}

// Shared filter of the lookups below: a null entry or one with removed status is passed over, so
// the name or id of a removed element can be used again.
bool live(const PubSubObject* object)
{
    return object != nullptr && object->status() != StatusRemoved;
}

} // namespace

bool isDatagramTransport(OpcUa_Int32 transportProfile)
{
    return transportProfile == TransportUdpUadp || transportProfile == TransportEthUadp;
}

bool isBrokerTransport(OpcUa_Int32 transportProfile)
{
    return transportProfile == TransportAmqpUadp || transportProfile == TransportMqttUadp;
}

// The two groups together are the four profiles that addressToolTip has a text for; a profile
// outside both gives false here and an empty tool tip there.
bool isUadpTransport(OpcUa_Int32 transportProfile)
{
    return isDatagramTransport(transportProfile) || isBrokerTransport(transportProfile);
}

QString addressToolTip(OpcUa_Int32 transportProfile, const QString& context, const QString& subject)
{
    // Kept in a named variable because tr takes a plain char pointer, and the buffer behind it has
    // to outlive the calls below.
    const QByteArray c = context.toLatin1();
    QStringList pieces;
    switch (transportProfile)
    {
    case TransportUdpUadp:
        pieces << tr(c, "<b>opc.udp://&lt;host&gt;[:&lt;port&gt;]</b><br>")
               << tr(c, "The host is either an IP address or a registered name like a hostname or domain name.<br>")
               << tr(c, "IP addresses can be unicast, multicast or broadcast addresses.");
        break;
    case TransportEthUadp:
        pieces << tr(c, "<b>opc.eth://&lt;host&gt;[:&lt;VID&gt;[.&lt;PCP&gt;]]</b><br>")
               << tr(c, "The host is a MAC address, an IP address or a registered name like a hostname.<br>")
               << tr(c, "The format of a MAC address is six groups of hexadecimal digits,<br>")
               << tr(c, "separated by hyphens (e.g. 01-23-45-67-89-ab).");
        break;
    case TransportAmqpUadp:
        pieces << tr(c, "<b>amqps://&lt;domain name&gt;[:&lt;port&gt;][/&lt;path&gt;]</b><br>")
               << tr(c, "AMQP with transport security. The default port is 5671.<br>")
               << tr(c, "Url syntax: <b>amqp://&lt;domain name&gt;[:&lt;port&gt;][/&lt;path&gt;]</b><br>")
               << tr(c, "AMQP without transport security. The default port is 5672.<br>")
               << tr(c, "Url syntax: <b>wss://&lt;domain name&gt;[:&lt;port&gt;][/&lt;path&gt;]</b><br>")
               << tr(c, "AMQP over Web Sockets. The default port is 443.");
        break;
    case TransportMqttUadp:
        pieces << tr(c, "<b>mqtts://&lt;domain name&gt;[:&lt;port&gt;][/&lt;path&gt;]</b><br>")
               << tr(c, "MQTT with transport security. The default port is 8883.<br>")
               << tr(c, "Url syntax: <b>mqtt://&lt;domain name&gt;[:&lt;port&gt;][/&lt;path&gt;]</b><br>")
               << tr(c, "MQTT without transport security. The default port is 1883.<br>")
               << tr(c, "Url syntax: <b>wss://&lt;domain name&gt;[:&lt;port&gt;][/&lt;path&gt;]</b><br>")
               << tr(c, "MQTT over Web Sockets. The default port is 443.");
        break;
    // Leaves before the heading is built, so an unsupported profile gives an empty string and not
    // a heading without syntax.
    default:
        return QString();
    }
    // The subject only selects between two complete sentences, each with its own translation key.
    // A subject other than exactly "the connections" gives the singular one.
    const QString head = subject == QLatin1String("the connections")
        ? tr(c, "<p style='white-space:pre'>The network address used by the connections<br>Url syntax: ")
        : tr(c, "<p style='white-space:pre'>The network address used by the connection<br>Url syntax: ");
    return head + pieces.join(QString()) + QStringLiteral("</p>");
}

// In this and the four lists after it the order of the names is the mask layout. SourcePicoSeconds
// at index 3 stands for 8; inserting a name before it would turn that into 16 and change how
// stored masks are read.
QList<QPair<QString, int>> dataSetFieldContentMaskBits()
{
    static const char* const names[] = {"StatusCode", "SourceTimestamp", "ServerTimestamp", "SourcePicoSeconds",
                                        "ServerPicoSeconds", "RawDataEncoding"};
    return bits(names, 6);
}

QList<QPair<QString, int>> uadpNetworkMessageContentMaskBits()
{
    static const char* const names[] = {"PublisherId", "GroupHeader", "WriterGroupId", "GroupVersion",
                                        "NetworkMessageNumber", "SequenceNumber", "PayloadHeader", "Timestamp",
                                        "Picoseconds", "DataSetClassId", "PromotedFields"};
    return bits(names, 11);
}

QList<QPair<QString, int>> uadpDataSetMessageContentMaskBits()
{
    static const char* const names[] = {"Timestamp", "PicoSeconds", "Status", "MajorVersion", "MinorVersion",
                                        "SequenceNumber"};
    return bits(names, 6);
}

QList<QPair<QString, int>> jsonNetworkMessageContentMaskBits()
{
    static const char* const names[] = {"NetworkMessageHeader", "DataSetMessageHeader", "SingleDataSetMessage",
                                        "PublisherId", "DataSetClassId", "ReplyTo"};
    return bits(names, 6);
}

QList<QPair<QString, int>> jsonDataSetMessageContentMaskBits()
{
    static const char* const names[] = {"DataSetWriterId", "MetaDataVersion", "SequenceNumber", "Timestamp", "Status"};
    return bits(names, 5);
}

// The item data is the array index, so "At Least once" is stored as 2. Items are appended without
// clearing the box, and a second call would duplicate them.
void fillDeliveryGuarantee(QComboBox* comboBox, const char* context)
{
    static const char* const names[] = {"Not specified", "Best effort", "At Least once", "At most once",
                                        "Exactly once"};
    for (int i = 0; i < 5; ++i)
        comboBox->addItem(QIcon(), tr(context, names[i]), i);
}

void fillSecurityMode(QComboBox* comboBox, const char* context, bool invalidSelectable)
{
    static const char* const names[] = {"Invalid", "None", "Sign", "SignAndEncrypt"};
    for (int i = 0; i < 4; ++i)
        comboBox->addItem(tr(context, names[i]), i);
    // Invalid is disabled and not left out, so a stored 0 still finds its item and can be
    // displayed while the user cannot pick it. The box must be empty before the call, as row 0 is
    // taken to be the Invalid item.
    if (!invalidSelectable)
    {
        if (auto* model = qobject_cast<QStandardItemModel*>(comboBox->model()))
            if (QStandardItem* item = model->item(0))
                item->setEnabled(false);
    }
}

// The item data is the built-in type id, which lets publisherIdTypeIndex match a variant's type
// directly, whatever the row order.
void fillPublisherIdTypes(QComboBox* comboBox)
{
    comboBox->addItem(QIcon(), QStringLiteral("String"), int(OpcUaType_String));
    comboBox->addItem(QIcon(), QStringLiteral("Byte"), int(OpcUaType_Byte));
    comboBox->addItem(QIcon(), QStringLiteral("UInt16"), int(OpcUaType_UInt16));
    comboBox->addItem(QIcon(), QStringLiteral("UInt32"), int(OpcUaType_UInt32));
    comboBox->addItem(QIcon(), QStringLiteral("UInt64"), int(OpcUaType_UInt64));
}

int publisherIdTypeIndex(const QComboBox* comboBox, const UaVariant& publisherId)
{
    // Tested first because the built-in type id alone does not tell an array of UInt16 from a
    // single UInt16, and the edit can show only a single value.
    if (publisherId.isArray() || publisherId.isMatrix()) return -1;
    return comboBox->findData(int(publisherId.builtInTypeId()));
}

namespace {

// 0 means "not one of the unsigned types", which is unambiguous since each real maximum is above
// 0. String gives 0 as well, so callers must deal with String before they ask.
quint64 typeMaximum(int builtInType)
{
    switch (builtInType)
    {
    case OpcUaType_Byte: return 255u;
    case OpcUaType_UInt16: return 65535u;
    case OpcUaType_UInt32: return 4294967295u;
    case OpcUaType_UInt64: return std::numeric_limits<quint64>::max();
    default: return 0;
    }
}

} // namespace

bool applyPublisherIdType(int builtInType, QDoubleValidator* validator, QLineEdit* edit)
{
    if (builtInType == OpcUaType_String)
    {
        edit->setValidator(nullptr);
        return true;
    }
    const quint64 top = typeMaximum(builtInType);
    if (top == 0) return false;
    // Keeps exponent input such as 1e3 out, which the whole-number parsing in publisherIdTextValid
    // would not accept.
    validator->setNotation(QDoubleValidator::StandardNotation);
    // A double has 53 bits of precision and cannot hold 18446744073709551615, so the UInt64 bound
    // is the nearest double, 2^64. The validator is therefore only a coarse filter while typing;
    // the exact limit is enforced by publisherIdTextValid.
    validator->setRange(0.0, builtInType == OpcUaType_UInt64 ? 18446744073709551616.0 : double(top), 0);
    edit->setValidator(validator);
    return true;
}

bool publisherIdTextValid(int builtInType, const QString& text)
{
    if (builtInType == OpcUaType_String) return true;
    const quint64 top = typeMaximum(builtInType);
    if (top == 0) return false;
    bool ok = false;
    // Parses in 64 bits first and compares with the type's limit afterwards: "256" parses but
    // exceeds 255, so it is no Byte. Empty text or text with other characters fails in the parse;
    // surrounding blanks are tolerated.
    const quint64 value = text.trimmed().toULongLong(&ok, 10);
    return ok && value <= top;
}

UaVariant publisherIdFromText(int builtInType, const QString& text)
{
    UaVariant result;
    if (builtInType == OpcUaType_String)
    {
        result.assignString(Qzen::toUaString(text));
        return result;
    }
    // Guards the narrowing casts below: without it "256" as Byte would be stored as 0. The caller
    // gets an empty variant instead.
    if (!publisherIdTextValid(builtInType, text)) return result;
    const quint64 value = text.trimmed().toULongLong();
    switch (builtInType)
    {
    case OpcUaType_Byte: result.assignByte(OpcUa_Byte(value)); break;
    case OpcUaType_UInt16: result.assignUInt16(OpcUa_UInt16(value)); break;
    case OpcUaType_UInt32: result.assignUInt32(OpcUa_UInt32(value)); break;
    default: result.assignUInt64(OpcUa_UInt64(value)); break;
    }
    return result;
}

UaVariant keptPublisherId(const UaVariant& stored, int builtInType, const QString& text)
{
    // Compares what the user saw and not the value itself, so stored ids that look alike as text,
    // such as a null and an empty string, are not swapped for one another. Arrays and matrices are
    // excluded because their type id could match by element type.
    if (!stored.isArray() && !stored.isMatrix() && int(stored.builtInTypeId()) == builtInType &&
        Qzen::toQString(stored.displayText()) == text)
        return stored;
    return publisherIdFromText(builtInType, text);
}

void markPublisherIdEdit(QLineEdit* edit, const QWidget* page, bool acceptable)
{
    // Starts from the page's palette and not the edit's own, otherwise the red of an earlier bad
    // input would stay after the text has been corrected.
    QPalette palette = page->palette();
    if (!acceptable)
        palette.setBrush(QPalette::All, QPalette::Text, QBrush(QColor(QStringLiteral("Red"))));
    edit->setPalette(palette);
}

void showPublisherId(QComboBox* comboBox, QLineEdit* edit, const UaVariant& publisherId,
                     QzenApplicationInterface* application, const QString& invalidTypeLog)
{
    int typeIndex = publisherIdTypeIndex(comboBox, publisherId);
    QString idText = Qzen::toQString(publisherId.displayText());
    if (typeIndex < 0)
    {
        if (application)
            QzenPluginLog(QLatin1String(QzenPubSubConfigKey::LogSource)).error(invalidTypeLog);
        // The replacement exists only in the widgets; the stored id is not touched here. The box
        // must already hold the items of fillPublisherIdTypes for this lookup to succeed.
        typeIndex = comboBox->findData(int(OpcUaType_UInt16));
        idText = QStringLiteral("1");
    }
    // The type is set before the text: publisherIdTypeChanged empties the edit, so if it runs on
    // the index change, a text set earlier would be lost.
    comboBox->setCurrentIndex(typeIndex);
    edit->setText(idText);
}

void publisherIdTypeChanged(const QComboBox* comboBox, QLineEdit* edit, QDoubleValidator* validator,
                            QzenApplicationInterface* application, const QString& invalidTypeLog)
{
    // The old text belonged to the previous type and may not fit the new one, for example "70000"
    // after a change from UInt32 to UInt16.
    edit->clear();
    const QVariant data = comboBox->currentData();
    // Without item data the validator is not touched at all. Without an application the problem
    // passes silently, as there is no log to write to.
    if (!data.isValid() || !applyPublisherIdType(data.toInt(), validator, edit)) if (application)
            QzenPluginLog(QLatin1String(QzenPubSubConfigKey::LogSource)).error(invalidTypeLog);
}

bool checkPublisherIdEdit(const QComboBox* comboBox, QLineEdit* edit, const QWidget* page)
{
    const QVariant type = comboBox->currentData();
    const bool acceptable = type.isValid() && publisherIdTextValid(type.toInt(), edit->text());
    // With no type chosen there is nothing to measure the text against, so it is not painted red,
    // yet the function still returns false.
    markPublisherIdEdit(edit, page, !type.isValid() || acceptable);
    return acceptable;
}

int acceptedPublisherIdType(const QComboBox* comboBox, const QLineEdit* edit, QzenApplicationInterface* application,
                            const QString& invalidTypeLog, const char* context)
{
    const QVariant typeData = comboBox->currentData();
    if (!typeData.isValid())
    {
        if (application)
            QzenPluginLog(QLatin1String(QzenPubSubConfigKey::LogSource)).error(invalidTypeLog);
        return -1;
    }
    // An id the type cannot hold is refused rather than stored as 0.
    const int type = typeData.toInt();
    // An empty edit is refused too for the numeric types, while String accepts it. With Byte
    // chosen, "300" brings up the warning and returns -1, so the caller must not go on with the
    // apply.
    if (!publisherIdTextValid(type, edit->text()))
    {
        ask(QMessageBox::Warning, tr(context, "Invalid Publisher ID"),
            tr(context, "The Publisher ID '%1' is not a valid %2 value. Please enter another one.")
                .arg(edit->text(), comboBox->currentText()));
        return -1;
    }
    return type;
}

UaString keptText(const UaString& stored, const QString& text)
{
    // A null and an empty string both show as empty text and compare equal, so a stored null stays
    // null unless something was typed.
    return Qzen::toQString(stored) == text ? stored : Qzen::toUaString(text);
}

namespace {
// Name of the widget property that remembers a field's tool tip as it was before a note was added.
const char* const OwnToolTipKey = "pubsubOwnToolTip";
}

void HeldNumbers::clear()
{
    QzenKeptNumbers::clear();
    // Entries are guarded pointers, so a spin box destroyed since it was noted reads as null and
    // is skipped.
    for (const QPointer<QAbstractSpinBox>& spinBox : qAsConst(m_noted))
        if (spinBox) spinBox->setToolTip(spinBox->property(OwnToolTipKey).toString());
    m_noted.clear();
}

void HeldNumbers::load(QSpinBox* spinBox, double stored)
{
    QzenKeptNumbers::load(spinBox, stored);
    // The value is read back after the base class has loaded the field, because the comparison
    // needs what the widget really shows once its range has been applied.
    showHeld(spinBox, double(spinBox->value()), stored);
}

void HeldNumbers::load(QDoubleSpinBox* spinBox, double stored)
{
    QzenKeptNumbers::load(spinBox, stored);
    showHeld(spinBox, spinBox->value(), stored);
}

void HeldNumbers::showHeld(QAbstractSpinBox* spinBox, double shown, double stored)
{
    // The field's own tool tip, noted before the first note is added to it.
    if (!spinBox->property(OwnToolTipKey).isValid()) spinBox->setProperty(OwnToolTipKey, spinBox->toolTip());
    const QString own = spinBox->property(OwnToolTipKey).toString();
    // A bitwise comparison, so a NaN equals itself when the bits match, while 0.0 and -0.0 count
    // as different.
    const bool held = std::memcmp(&shown, &stored, sizeof(double)) != 0;
    if (!held)
    {
        // Removes a note left by an earlier load. The field may remain in m_noted; clear() then
        // merely sets the same text again.
        spinBox->setToolTip(own);
        return;
    }
    // Repeated loads of one field must not enter it twice.
    if (!m_noted.contains(spinBox)) m_noted.append(spinBox);
    // Whole numbers below 1e18 fit into qint64 and are printed as integers, so 250.0 reads "250".
    // Fractions, larger numbers, infinities and NaN fail the test and go through doubleText.
    const QString note =
        tr("PubSubElementSupport", "The stored value is %1; the field cannot show it. It is kept unless you change the field.")
            .arg(std::trunc(stored) == stored && std::fabs(stored) < 1e18 ? QString::number(qint64(stored))
                                                                           : Qzen::doubleText(stored));
    // In rich text a line break would collapse into a space, so the note becomes a paragraph there
    // and is escaped, since a translation may contain markup characters. Plain tool tips take a
    // simple new line.
    if (own.isEmpty())
        spinBox->setToolTip(note);
    else if (Qt::mightBeRichText(own))
        spinBox->setToolTip(own + QStringLiteral("<p>") + note.toHtmlEscaped() + QStringLiteral("</p>"));
    else
        spinBox->setToolTip(own + QLatin1Char('\n') + note);
}

void assignText(OpcUa_String& target, const QString& text)
{
    // Besides saving work, this keeps a null string null when the text is empty.
    if (Qzen::toQString(target) == text) return;
    // Releases the old buffer before copyOut writes a new one into the same structure; without it
    // the old string would leak.
    OpcUa_String_Clear(&target);
    Qzen::toUaString(text).copyOut(&target);
}

// Example: the items carry 1, 2 and 4, the stored mask is 25 and only item 2 is checked. The known
// bits are 7, the stored remainder is 25 & ~7 = 24, and the result is 2 | 24 = 26.
quint32 maskKeepingUnknownBits(const QComboBox* comboBox, quint32 stored)
{
    quint32 known = 0;
    const QAbstractItemModel* model = comboBox->model();
    for (int row = 0; row < model->rowCount(); ++row)
        known |= model->index(row, 0).data(Qt::UserRole).toUInt();
    return QzenPubSubAbstractPage::maskValue(comboBox) | (stored & ~known);
}

QString versionTimeText(quint32 versionTime)
{
    return Qzen::toQString(UaVersionTimeValue(versionTime).toDateTime().isoText());
}

// Returns the tree's own object and not a copy, so changes through the pointer change the
// configuration. With duplicate names the first live one in tree order wins; the other name
// lookups below work alike.
PubSubConnection* connectionNamed(const PubSubConfiguration* configuration, const UaString& name)
{
    if (configuration == nullptr) return nullptr;
    for (OpcUa_Int32 i = 0; i < configuration->connectionCount(); ++i)
    {
        PubSubConnection* connection = configuration->connectionAt(i);
        if (live(connection) && connection->name() == name) return connection;
    }
    return nullptr;
}

// Searches a single connection; a group of the same name under another connection is not seen.
WriterGroup* writerGroupNamed(const PubSubConnection* connection, const UaString& name)
{
    if (connection == nullptr) return nullptr;
    for (OpcUa_Int32 i = 0; i < connection->writerGroupCount(); ++i)
    {
        WriterGroup* group = connection->writerGroupAt(i);
        if (live(group) && group->name() == name) return group;
    }
    return nullptr;
}

ReaderGroup* readerGroupNamed(const PubSubConnection* connection, const UaString& name)
{
    if (connection == nullptr) return nullptr;
    for (OpcUa_Int32 i = 0; i < connection->readerGroupCount(); ++i)
    {
        ReaderGroup* group = connection->readerGroupAt(i);
        if (live(group) && group->name() == name) return group;
    }
    return nullptr;
}

// The scope is one group, narrower than that of dataSetWriterIdTaken, which looks through the
// whole connection.
DataSetWriter* dataSetWriterNamed(const WriterGroup* group, const UaString& name)
{
    if (group == nullptr) return nullptr;
    for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
    {
        DataSetWriter* writer = group->dataSetWriterAt(i);
        if (live(writer) && writer->name() == name) return writer;
    }
    return nullptr;
}

DataSetReader* dataSetReaderNamed(const ReaderGroup* group, const UaString& name)
{
    if (group == nullptr) return nullptr;
    for (OpcUa_Int32 i = 0; i < group->dataSetReaderCount(); ++i)
    {
        DataSetReader* reader = group->dataSetReaderAt(i);
        if (live(reader) && reader->name() == name) return reader;
    }
    return nullptr;
}

PublishedDataSet* publishedDataSetNamed(const PubSubConfiguration* configuration, const UaString& name)
{
    if (configuration == nullptr) return nullptr;
    for (OpcUa_Int32 i = 0; i < configuration->dataSetCount(); ++i)
    {
        PublishedDataSet* dataSet = configuration->dataSetAt(i);
        if (live(dataSet) && dataSet->name() == name) return dataSet;
    }
    return nullptr;
}

// Leaving out self lets an element keep its own id without being reported as a conflict. With a
// null self each live group counts, which suits an element not yet in the tree.
bool writerGroupIdTaken(const PubSubConnection* connection, OpcUa_UInt16 id, const WriterGroup* self)
{
    if (connection == nullptr) return false;
    for (OpcUa_Int32 i = 0; i < connection->writerGroupCount(); ++i)
    {
        const WriterGroup* group = connection->writerGroupAt(i);
        if (group != self && live(group) && group->writerGroupId() == id) return true;
    }
    return false;
}

// Ids are compared across all live groups of the connection, so two writers in different groups
// still collide.
bool dataSetWriterIdTaken(const PubSubConnection* connection, OpcUa_UInt16 id, const DataSetWriter* self)
{
    if (connection == nullptr) return false;
    for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
    {
        const WriterGroup* group = connection->writerGroupAt(g);
        // Writers below a removed group do not count, even if their own status is not removed.
        if (!live(group)) continue;
        for (OpcUa_Int32 i = 0; i < group->dataSetWriterCount(); ++i)
        {
            const DataSetWriter* writer = group->dataSetWriterAt(i);
            if (writer != self && live(writer) && writer->dataSetWriterId() == id) return true;
        }
    }
    return false;
}

// False means "go on", not "the name is filled": an empty text over an empty stored name passes as
// well. On true the user has already been told and the caller only has to stop.
bool blankNameRefused(const UaString& stored, const QString& text, const QString& title, const QString& element)
{
    // A blank name stored before (a file may hold one) is kept; a name is never blanked.
    if (!text.trimmed().isEmpty() || Qzen::toQString(stored) == text) return false;
    ask(QMessageBox::Warning, title,
        QCoreApplication::translate("PubSubElementSupport", "The %1 needs a name. Please enter one.").arg(element));
    return true;
}

// The one place here that reaches the question service; the warnings above come through it with
// the default OK button.
QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                const QString& informative, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton)
{
    const QString full = informative.isEmpty() ? text : text + QLatin1Char('\n') + informative;
    return QzenQuestions::instance()->message(nullptr, icon, title, full, buttons, defaultButton);
}

// Set the value only after this: a spin box clamps to its current range, which is 0 to 99 until
// changed.
QSpinBox* rangedSpinBox(QWidget* parent, int minimum, int maximum)
{
    auto* box = new QSpinBox(parent);
    box->setRange(minimum, maximum);
    return box;
}

QDoubleSpinBox* rangedDoubleSpinBox(QWidget* parent, double minimum, double maximum)
{
    auto* box = new QDoubleSpinBox(parent);
    // The decimals come first because setRange rounds its bounds to the number of decimals in
    // force.
    box->setDecimals(2);
    box->setRange(minimum, maximum);
    return box;
}

// The field must already have its parent, since the label is created under the same one. For a
// field used with HeldNumbers this has to run before the first load, so that the tool tip given
// here is the one remembered.
QLabel* addFieldRow(QGridLayout* grid, int row, const QString& text, const char* labelName, QWidget* field,
                    const char* fieldName, const QString& toolTip, int columnSpan)
{
    auto* label = new QLabel(text, field->parentWidget());
    label->setObjectName(QLatin1String(labelName));
    field->setObjectName(QLatin1String(fieldName));
    if (!toolTip.isEmpty()) field->setToolTip(toolTip);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1, 1, columnSpan);
    return label;
}

// Call this last when building a page: widgets added to the layout afterwards would land below the
// closing stretch.
QCheckBox* addExpertModeRow(QWidget* contents, QVBoxLayout* layout, const QString& text)
{
    auto* row = new QHBoxLayout;
    auto* checkBox = new QCheckBox(text, contents);
    checkBox->setObjectName(QStringLiteral("checkBox_expertMode"));
    // Checked before the box is returned, so a slot the caller connects later is not triggered by
    // this initial state and has to be applied separately if needed.
    checkBox->setChecked(true);
    row->addWidget(checkBox);
    row->addStretch();
    layout->addLayout(row);
    layout->addStretch();
    return checkBox;
}

} // namespace PubSubElementSupport
