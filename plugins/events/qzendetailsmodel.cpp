/*
 * Turns the fields of one event into a tree of name and value rows for a Qt view. sltSetEvent
 * stores the fields and build() prints them: addValueItem hands scalars and array elements to
 * addScalarItem, which passes NodeIds, DataValues and ExtensionObjects on to their own methods,
 * and nested values come back to addValueItem. Type ids without a structure definition gather in
 * m_missing during a build. A worker job then looks them up, and if it learned something while the
 * same event is still shown, build() runs again over the stored fields. Model indexes carry raw
 * item pointers, so build() replaces the items inside a model reset.
 */
#include "qzendetailsmodel.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <app/qzentypecacheinterface.h>
#include <app/qzenworker.h>
#include <uabase/uadatavalue.h>
#include <uabase/uadatetime.h>
#include <uabase/uaextensionobject.h>
#include <uabase/uagenericstructurevalue.h>
#include <uabase/uagenericunionvalue.h>
#include <uabase/uaqualifiedname.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmodeldelegate.h>
#include <uawidgets/qzenoptionsetbits.h>

#include <QLocale>
#include <QPalette>
#include <QRegExp>
#include <QUuid>
#include <uawidgets/qzenuastring.h>

namespace {

// Structures nested deeper than this are not unfolded further.
const int MaxDepth = 32;
// Reads of missing definitions for one event: each level of nesting may need one.
const int MaxReadRounds = 8;
// Elements shown of one array or matrix; the rest is one note (a server's huge array would hold
// the GUI thread and its memory).
const int MaxElementRows = 1000;

QString text(const OpcUa_String& value)
{
    return QString::fromUtf8(UaString(&value).utf8Text());
}

// Gives lower-case digits without a prefix: the bytes 0A FF become "0aff". A null ByteString, with
// length -1 or no data, gives an empty text.
QString hex(const OpcUa_ByteString& bytes)
{
    if (bytes.Length <= 0 || !bytes.Data)
    {
        return QString();
    }
    // fromRawData borrows the caller's bytes without a copy. That holds because toHex makes its
    // own array before this function returns.
    const QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.Data), bytes.Length);
    return QString::fromLatin1(raw.toHex());
}

// A missing Guid prints as the null UUID, all zeros in braces, so no caller has to test the
// pointer first.
QString guidText(const OpcUa_Guid* guid)
{
    if (!guid)
    {
        return QUuid().toString();
    }
    return QUuid(guid->Data1, guid->Data2, guid->Data3, guid->Data4[0], guid->Data4[1], guid->Data4[2], guid->Data4[3],
                 guid->Data4[4], guid->Data4[5], guid->Data4[6], guid->Data4[7])
        .toString();
}

} // namespace

// An item hooks itself into its parent's list, which then owns it. That is why the code below can
// write a bare "new QzenDetailsItem(...)" and drop the result. An item made without a parent, like
// the root, must be deleted by its creator.
QzenDetailsItem::QzenDetailsItem(const QString& name, const QString& value, QzenDetailsItem* parent)
    : parent(parent), name(name), value(value)
{
    if (parent)
    {
        parent->children.append(this);
    }
}

// Deletes the whole subtree but does not take the item out of its parent's list. Whoever deletes
// children directly must clear that list too, as build() does.
QzenDetailsItem::~QzenDetailsItem()
{
    qDeleteAll(children);
}

// The UTC setting and the time format are taken once, here, so a later change of either does not
// reach an existing model. ShowNullEventFields, by contrast, is read again on each build.
QzenDetailsModel::QzenDetailsModel(QzenApplicationInterface* app, bool showDate, QObject* parent, QzenWorker* worker)
    : QAbstractItemModel(parent),
      m_app(app),
      m_root(new QzenDetailsItem(QStringLiteral("Root"), QString(), nullptr)),
      m_showUtc(app->setting(QLatin1String(QzenSettingKey::ShowUTCTimestamps)).toBool()),
      m_worker(worker)
{
    m_timeFormat = QLocale::system().timeFormat(QLocale::ShortFormat);
    // The system's short time format usually stops at minutes, too coarse to tell events apart.
    // The minutes part, with seconds if present, is widened: "h:mm AP" becomes "h:mm:ss.zzz AP",
    // keeping the locale's hour style and AM/PM mark.
    m_timeFormat.replace(QRegExp(QStringLiteral(":m+(:s+(.z+)?)?")), QStringLiteral(":mm:ss.zzz"));
    if (showDate)
    {
        m_timeFormat.prepend(QLocale::system().dateFormat(QLocale::ShortFormat) + QLatin1Char(' '));
    }
}

QzenDetailsModel::~QzenDetailsModel()
{
    delete m_root;
}

QzenDetailsItem* QzenDetailsModel::itemOf(const QModelIndex& index) const
{
    // An invalid index stands for the hidden root, so callers get a usable item for top-level
    // requests as well.
    return index.isValid() ? static_cast<QzenDetailsItem*>(index.internalPointer()) : m_root;
}

QModelIndex QzenDetailsModel::index(int row, int column, const QModelIndex& parent) const
{
    QzenDetailsItem* item = itemOf(parent);
    if (row < 0 || row >= item->children.size() || column < 0 || column > 1)
    {
        return QModelIndex();
    }
    // Both columns of a row carry the same item pointer; the column merely picks name or value in
    // data(). The pointer stays valid until the next model reset.
    return createIndex(row, column, item->children.at(row));
}

QModelIndex QzenDetailsModel::parent(const QModelIndex& index) const
{
    if (!index.isValid())
    {
        return QModelIndex();
    }
    // The root is not visible to views, so its children must report an invalid parent, the
    // counterpart of itemOf() mapping an invalid index to the root.
    QzenDetailsItem* parentItem = itemOf(index)->parent;
    if (!parentItem || parentItem == m_root)
    {
        return QModelIndex();
    }
    // The row is the parent's place among its own siblings, found by a linear search. The column
    // is 0 because rowCount() lets children hang below the name column alone.
    return createIndex(parentItem->parent->children.indexOf(parentItem), 0, parentItem);
}

int QzenDetailsModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's tree convention the value column has no children; otherwise a view could find the
    // same subtree twice in one row.
    if (parent.isValid() && parent.column() != 0)
    {
        return 0;
    }
    return itemOf(parent)->children.size();
}

int QzenDetailsModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant QzenDetailsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
    {
        return QVariant();
    }
    const QzenDetailsItem* item = itemOf(index);
    // The view cuts what is wider than its column: the tool tip gives the text whole.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
    {
        if (index.column() == 0)
        {
            // An event field stored under an empty key is the condition's own id, so it gets a
            // readable label here while the item's name stays empty.
            return item->name.isEmpty() ? tr("ConditionId") : item->name;
        }
        return item->value;
    }
    if (role == Qt::ForegroundRole && item->dimmed)
    {
        // Optional fields that carried no data are faded rather than hidden. Lowering the alpha of
        // the palette's text colour keeps it fitting for light and dark themes: an opaque 255
        // becomes 105, and qMax stops at 0 for colours that are already faint.
        QColor colour = QPalette().brush(QPalette::Current, QPalette::Text).color();
        colour.setAlpha(qMax(0, colour.alpha() - 150));
        return QBrush(colour);
    }
    return QVariant();
}

QVariant QzenDetailsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    {
        return QVariant();
    }
    switch (section)
    {
    case 0: return tr("Name");
    case 1: return tr("Value");
    default: return QVariant();
    }
}

Qt::ItemFlags QzenDetailsModel::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// Raising m_shown first makes any definition read still under way for the previous event stale,
// and the new event starts with its full number of read rounds. The fields are kept as a member
// because build() may have to print them again later.
void QzenDetailsModel::sltSetEvent(const EventFieldMap& fields, uint projectServerId)
{
    ++m_shown;
    m_readRounds = 0;
    m_fields = fields;
    m_projectServerId = projectServerId;
    build();
}

// Prints m_fields from scratch, and may run several times for one event as definitions become
// known. m_missing is emptied first, so afterwards it holds just the types this pass could not
// resolve.
void QzenDetailsModel::build()
{
    const bool showNull = m_app->setting(QLatin1String(QzenEventsKey::ShowNullEventFields)).toBool();
    beginResetModel();
    m_missing.clear();
    // The items are deleted between beginResetModel and endResetModel, when views must not use old
    // indexes. The list is cleared right after because the item destructor leaves dangling
    // pointers in it.
    qDeleteAll(m_root->children);
    m_root->children.clear();
    for (auto it = m_fields.constBegin(); it != m_fields.constEnd(); ++it)
    {
        if (showNull || !it->value.isNullValue())
        {
            // No structure definition is known at this level, so an empty one is passed; enum and
            // option set definitions come with the field itself.
            addValueItem(it.key(), it->value, m_root, UaStructureDefinition(), it->enumDefinition,
                         it->optionSetDefinition);
        }
    }
    endResetModel();
    // Must follow the loop above, which fills m_missing, and comes after the reset so that the
    // view already shows what is known while the worker reads.
    readMissingDefinitions();
}

void QzenDetailsModel::readMissingDefinitions()
{
    // The type cache never reads on the GUI thread: what it did not know is read on the worker,
    // and the event is shown again when something new was learned.
    if (!m_worker || m_missing.isEmpty() || m_readRounds >= MaxReadRounds)
    {
        return;
    }
    // Nested types are found one level at a time. If A contains B and both are unknown, round one
    // learns A, the rebuild then meets B, and round two learns B. The counter ends this chain;
    // sltSetEvent sets it back to 0, build() does not.
    ++m_readRounds;
    // The job works on copies: it runs on another thread, while the GUI thread may clear or refill
    // m_missing and move on to the next event.
    const QList<UaNodeId> ids = m_missing;
    const quint64 shown = m_shown;
    // The captured shared pointer keeps its hold on the cache until the job is gone, whatever
    // happens to other references meanwhile.
    const std::shared_ptr<QzenTypeCacheInterface> share = m_app->typeCacheShare(m_projectServerId);
    m_worker->post(this, m_projectServerId,
        [this, ids, shown, share](UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
            // Looking up through the shared cache leaves the definitions where the next build will
            // search for them. Without a cache the session itself is the dictionary, matching the
            // fallback in dictionary().
            UaDataTypeDictionary* types = share ? static_cast<UaDataTypeDictionary*>(share.get()) : &session;
            bool learned = false;
            for (const UaNodeId& id : ids)
            {
                if (QzenWorker::stopped())
                {
                    break;
                }
                // The lookup stands to the left of || on purpose: with the operands swapped, the
                // first success would short-circuit the rest and leave the other ids unread in
                // this round.
                learned = !types->getStructureDefinition(id).isEmptyDefinition() || learned;
            }
            if (!learned)
            {
                // An empty result means no rebuild. Building again with nothing new would find the
                // same missing ids and use up another round for nothing.
                return {};
            }
            return [this, shown] {
                // The user may have chosen another event while the worker was reading. m_shown has
                // then moved on, and the rebuild is skipped, since the newer event asks for its
                // own definitions.
                if (shown == m_shown)
                {
                    build();
                }
            };
        });
}

QString QzenDetailsModel::timeText(const UaDateTime& time) const
{
    if (m_showUtc)
    {
        return QString::fromUtf8(time.isoText().utf8Text());
    }
    return m_app->toQDateTime(time).toString(m_timeFormat);
}

// Picks the source of structure definitions for the GUI thread. addExtensionObjectItem tests the
// result for null before using it.
UaDataTypeDictionary* QzenDetailsModel::dictionary() const
{
    // The type cache answers from what workers loaded; the session may have to ask its server.
    if (QzenTypeCacheInterface* cache = m_app->typeCacheInterface(m_projectServerId))
    {
        return cache;
    }
    return m_app->session(m_projectServerId);
}

// Adds one row for a scalar, or a container row with one child per element for an array or matrix.
// The structure argument serves just to name the element type in "Array of ..."; ExtensionObjects
// find their definition by their own encoding id. The returned item is never null, which
// addExtensionObjectItem relies on when it sets dimmed.
QzenDetailsItem* QzenDetailsModel::addValueItem(const QString& name, const UaVariant& value, QzenDetailsItem* parent,
                                                const UaStructureDefinition& structure,
                                                const UaEnumDefinition& enumeration,
                                                const UaOptionSetDefinition& optionSet)
{
    if (!parent)
    {
        parent = m_root;
    }
    if (!value.isArray() && !value.isMatrix())
    {
        return addScalarItem(name, value, parent, enumeration, optionSet, false);
    }
    const OpcUa_Variant* raw = value;
    // Without a structure name the built-in type's name is used, less its first ten characters,
    // the length of "OpcUaType_".
    const QString typeText = !structure.isEmptyDefinition()
                                 ? QString::fromUtf8(structure.getName().utf8Text())
                                 : m_app->builtInTypeName(value.builtInTypeId()).mid(10);
    auto* item = new QzenDetailsItem(name, value.isArray() ? tr("Array of %1").arg(typeText)
                                                           : tr("Matrix of %1").arg(typeText), parent);
    QVector<int> dimensions;
    int count = 0;
    if (value.isArray())
    {
        count = qMax(0, int(raw->Value.Array.Length));
        dimensions.append(count);
    }
    else
    {
        // A product that does not fit (or a bad length) gives no elements.
        const OpcUa_VariantMatrixValue& m = raw->Value.Matrix;
        count = qMax(0, int(UaVariant::matrixElementCount(m.NoOfDimensions, m.Dimensions)));
        // Dimensions are gathered only for a positive count. With a count of 0 the element loop
        // does not run, so its divisions by a dimension are not reached.
        for (int d = 0; d < raw->Value.Matrix.NoOfDimensions && count > 0; ++d)
        {
            dimensions.append(raw->Value.Matrix.Dimensions[d]);
        }
    }
    // Matrix elements lie in one block like those of an array: view them as one.
    UaVariant flat;
    // If the flat view cannot be made, the count drops to 0 and the matrix appears as a container
    // row without children.
    if (value.isMatrix() && count > 0 &&
        !OpcUa_IsGood(flat.assignRawArray(OpcUa_BuiltInType(value.builtInTypeId()), OpcUa_UInt32(count),
                                          raw->Value.Matrix.Value.Array, false)))
    {
        count = 0;
    }
    const UaVariant& elements = value.isMatrix() ? flat : value;
    const int shown = qMin(count, MaxElementRows);
    for (int k = 0; k < shown; ++k)
    {
        QString elementName;
        int rest = k;
        // Turns the flat position into indexes, last dimension fastest. For a 2 x 3 matrix and k =
        // 5: 5 % 3 gives [2] and leaves 1, then 1 % 2 gives [1] in front, so the name is "[1][2]".
        // A plain array has one dimension and yields "[5]".
        for (int d = dimensions.size() - 1; d >= 0; --d)
        {
            elementName.prepend(QStringLiteral("[%1]").arg(rest % dimensions.at(d)));
            rest /= dimensions.at(d);
        }
        if (value.builtInTypeId() == OpcUaType_Variant)
        {
            // Elements of a Variant array are variants themselves, arrays included.
            const OpcUa_Variant* all = static_cast<const OpcUa_Variant*>(elements)->Value.Array.Value.VariantArray;
            addValueItem(elementName, all ? UaVariant(all[k]) : UaVariant(), item);
            continue;
        }
        // The enum or option set of the field applies to every element, so an array of enum values
        // shows names as well as numbers.
        addScalarItem(elementName, elements.arrayElement(OpcUa_UInt32(k)), item, enumeration, optionSet, true);
    }
    // With 2500 elements, 1000 rows are followed by one reading "1500 more elements not shown".
    if (shown < count)
    {
        new QzenDetailsItem(QStringLiteral("..."), tr("%1 more elements not shown").arg(count - shown), item);
    }
    return item;
}

// Chooses the text in a fixed order: enum name, then option set bits, then the built-in type. The
// definitions must come first, because the raw value beneath them is an ordinary integer or
// structure that the switch would print without its meaning. The element flag affects nothing but
// the wording for Null.
QzenDetailsItem* QzenDetailsModel::addScalarItem(const QString& name, const UaVariant& value, QzenDetailsItem* parent,
                                                 const UaEnumDefinition& enumeration,
                                                 const UaOptionSetDefinition& optionSet, bool element)
{
    const OpcUa_Variant* raw = value;
    // Enum values travel as Int32. With any other type the definition is passed over, since
    // reading Value.Int32 would take the wrong member of the variant's union.
    if (!enumeration.isEmptyDefinition() && value.builtInTypeId() == OpcUaType_Int32)
    {
        const UaString valueName = enumeration.findEnumValue(raw->Value.Int32).getName();
        // The name is filled in last, so a percent sign inside it cannot be taken for a place
        // marker. A value 2 named Running gives "2 (Running)".
        const QString text = tr("%1 (%2)").arg(raw->Value.Int32).arg(QString::fromUtf8(valueName.utf8Text()));
        return new QzenDetailsItem(name, text, parent);
    }
    if (!optionSet.isEmptyDefinition())
    {
        auto* item = new QzenDetailsItem(name, QString::fromUtf8(optionSet.getName().utf8Text()), parent);
        for (const Qzen::OptionSetBit& bit : Qzen::optionSetBits(value, optionSet))
        {
            // Bits the definition gives no name are left out, so the sub-rows show the meaningful
            // ones, set or not.
            if (bit.name.isEmpty())
            {
                continue;
            }
            new QzenDetailsItem(bit.label, bit.set ? tr("true") : tr("false"), item);
        }
        return item;
    }
    // Types held by pointer are tested before use. A null pointer breaks out of the switch and
    // ends at the fallback row below, as a type without a case does, so a row is added for every
    // value.
    switch (value.builtInTypeId())
    {
    case OpcUaType_Null: return new QzenDetailsItem(name, element ? tr("Null") : QStringLiteral("Null"), parent);
    case OpcUaType_Boolean: return new QzenDetailsItem(name, raw->Value.Boolean ? tr("True") : tr("False"), parent);
    case OpcUaType_SByte: return new QzenDetailsItem(name, QString::number(raw->Value.SByte), parent);
    case OpcUaType_Int16: return new QzenDetailsItem(name, QString::number(raw->Value.Int16), parent);
    case OpcUaType_Int32: return new QzenDetailsItem(name, QString::number(raw->Value.Int32), parent);
    case OpcUaType_Byte: return new QzenDetailsItem(name, QString::number(raw->Value.Byte), parent);
    case OpcUaType_UInt16: return new QzenDetailsItem(name, QString::number(raw->Value.UInt16), parent);
    case OpcUaType_UInt32: return new QzenDetailsItem(name, QString::number(raw->Value.UInt32), parent);
    case OpcUaType_Int64: return new QzenDetailsItem(name, QString::number(raw->Value.Int64), parent);
    case OpcUaType_UInt64: return new QzenDetailsItem(name, QString::number(raw->Value.UInt64), parent);
    case OpcUaType_Float: return new QzenDetailsItem(name, Qzen::floatText(raw->Value.Float), parent);
    case OpcUaType_Double: return new QzenDetailsItem(name, Qzen::doubleText(raw->Value.Double), parent);
    case OpcUaType_String: return new QzenDetailsItem(name, text(raw->Value.String), parent);
    case OpcUaType_DateTime: {
        UaDateTime time;
        value.convertToDateTime(time);
        return new QzenDetailsItem(name, timeText(time), parent);
    }
    case OpcUaType_Guid: return new QzenDetailsItem(name, guidText(raw->Value.Guid), parent);
    case OpcUaType_ByteString: {
        const OpcUa_ByteString& bytes = raw->Value.ByteString;
        // A null ByteString has length -1; qMax shows it as "len=0, 0x", the same as an empty one.
        return new QzenDetailsItem(name, QStringLiteral("len=%1, 0x%2").arg(qMax(0, int(bytes.Length))).arg(hex(bytes)),
                                   parent);
    }
    case OpcUaType_XmlElement: {
        const OpcUa_ByteString& xml = raw->Value.XmlElement;
        // The length test matters: fromUtf8 treats a length of -1 as "read up to the terminating
        // zero", which a null XmlElement does not have.
        return new QzenDetailsItem(
            name, xml.Length > 0 ? QString::fromUtf8(reinterpret_cast<const char*>(xml.Data), xml.Length) : QString(),
            parent);
    }
    case OpcUaType_NodeId:
        if (raw->Value.NodeId)
        {
            return addNodeIdItem(name, *raw->Value.NodeId, parent);
        }
        break;
    case OpcUaType_ExpandedNodeId:
        if (const OpcUa_ExpandedNodeId* id = raw->Value.ExpandedNodeId)
        {
            auto* item = new QzenDetailsItem(name, QStringLiteral("ExpandedNodeId"), parent);
            addNodeIdItem(QStringLiteral("NodeId"), id->NodeId, item);
            new QzenDetailsItem(QStringLiteral("NamespaceUri"), text(id->NamespaceUri), item);
            new QzenDetailsItem(QStringLiteral("ServerIndex"), QString::number(id->ServerIndex), item);
            return item;
        }
        break;
    case OpcUaType_StatusCode:
        return new QzenDetailsItem(name, m_app->statusCodeText(raw->Value.StatusCode), parent);
    case OpcUaType_QualifiedName:
        if (const OpcUa_QualifiedName* q = raw->Value.QualifiedName)
        {
            return new QzenDetailsItem(name, QStringLiteral("%1, \"%2\"").arg(q->NamespaceIndex).arg(text(q->Name)),
                                       parent);
        }
        break;
    case OpcUaType_LocalizedText:
        if (const OpcUa_LocalizedText* t = raw->Value.LocalizedText)
        {
            // Both texts go into one arg() call. In two chained calls, a "%2" inside the locale
            // would be replaced by the text.
            return new QzenDetailsItem(name, QStringLiteral("\"%1\", \"%2\"").arg(text(t->Locale), text(t->Text)),
                                       parent);
        }
        break;
    case OpcUaType_ExtensionObject:
        if (raw->Value.ExtensionObject)
        {
            return addExtensionObjectItem(name, UaExtensionObjectValue(*raw->Value.ExtensionObject), parent);
        }
        break;
    case OpcUaType_DataValue: return addDataValueItem(name, value, parent);
    default: break;
    }
    return new QzenDetailsItem(name, tr("not yet implemented"), parent);
}

// Unfolds the id into namespace, identifier type and identifier rows. IdentifierType decides which
// member of the identifier union is valid, so it must be checked before any of them is read.
QzenDetailsItem* QzenDetailsModel::addNodeIdItem(const QString& name, const OpcUa_NodeId& id, QzenDetailsItem* parent)
{
    auto* item = new QzenDetailsItem(name, QStringLiteral("NodeId"), parent);
    new QzenDetailsItem(QStringLiteral("NamespaceIndex"), QString::number(id.NamespaceIndex), item);
    QString kind;
    QString identifier;
    switch (id.IdentifierType)
    {
    case OpcUa_IdentifierType_Numeric:
        kind = QStringLiteral("Numeric");
        identifier = QString::number(id.Identifier.Numeric);
        // Numeric ids are given a standard name in namespace 0 alone, where the OPC UA standard
        // assigns them; elsewhere the same number means something of the server's own. Identifier
        // 0 there is the null NodeId and has no name to show.
        if (id.NamespaceIndex == 0 && id.Identifier.Numeric != 0)
        {
            identifier = tr("%1 [%2]").arg(identifier, standardDataTypeName(id.Identifier.Numeric));
        }
        break;
    case OpcUa_IdentifierType_String:
        kind = QStringLiteral("String");
        identifier = text(id.Identifier.String);
        break;
    case OpcUa_IdentifierType_Guid:
        kind = QStringLiteral("Guid");
        identifier = guidText(id.Identifier.Guid);
        break;
    default:
        kind = QStringLiteral("Opaque");
        identifier = hex(id.Identifier.ByteString);
        break;
    }
    new QzenDetailsItem(QStringLiteral("IdentifierType"), kind, item);
    new QzenDetailsItem(QStringLiteral("Identifier"), identifier, item);
    return item;
}

// Lists the timestamps and status beside the wrapped value, which goes back through addValueItem
// and so may itself be an array or structure. Without a DataValue the bare heading row is
// returned.
QzenDetailsItem* QzenDetailsModel::addDataValueItem(const QString& name, const UaVariant& value,
                                                    QzenDetailsItem* parent)
{
    const OpcUa_Variant* raw = value;
    auto* item = new QzenDetailsItem(name, QStringLiteral("DataValue"), parent);
    if (!raw->Value.DataValue)
    {
        return item;
    }
    const UaDataValue dataValue(*raw->Value.DataValue);
    new QzenDetailsItem(QStringLiteral("SourceTimestamp"), timeText(UaDateTime(dataValue.sourceTimestamp())), item);
    new QzenDetailsItem(QStringLiteral("SourcePicoseconds"), QString::number(dataValue.sourcePicoseconds()), item);
    new QzenDetailsItem(QStringLiteral("ServerTimestamp"), timeText(UaDateTime(dataValue.serverTimestamp())), item);
    new QzenDetailsItem(QStringLiteral("ServerPicoseconds"), QString::number(dataValue.serverPicoseconds()), item);
    new QzenDetailsItem(QStringLiteral("StatusCode"), m_app->statusCodeText(dataValue.statusCode()), item);
    addValueItem(QStringLiteral("Value"), UaVariant(*dataValue.value()), item);
    return item;
}

QzenDetailsItem* QzenDetailsModel::addExtensionObjectItem(const QString& name, const UaExtensionObjectValue& value,
                                                          QzenDetailsItem* parent)
{
    // changeEncoding alters the object, so the work is done on a local one and the caller's value
    // stays as it was.
    UaExtensionObjectValue object(value);
    // An object already decoded into a C structure is turned back into its binary form, because
    // the generic decoders below read a binary body.
    if (object.encoding() == OpcUa_ExtensionObjectEncoding_EncodeableObject &&
        !object.changeEncoding(OpcUa_ExtensionObjectEncoding_Binary).isGood())
    {
        return new QzenDetailsItem(name, tr("ExtensionObject"), parent);
    }
    // Other encodings, and structures at the depth limit, get no dictionary. They end as a plain
    // "ExtensionObject" row and are not noted as missing, since reading their definition would not
    // help to unfold them.
    UaDataTypeDictionary* types = object.encoding() == OpcUa_ExtensionObjectEncoding_Binary && m_depth < MaxDepth
                                      ? dictionary()
                                      : nullptr;
    const UaStructureDefinition definition =
        types ? types->getStructureDefinition(object.encodingTypeId()) : UaStructureDefinition();
    if (definition.isEmptyDefinition())
    {
        // Reached with a dictionary only when the lookup came back empty, so the id is worth a
        // read on the worker. The contains() test keeps an array of a thousand equal objects from
        // asking for one type a thousand times.
        if (types && !m_missing.contains(object.encodingTypeId()))
        {
            m_missing.append(object.encodingTypeId());
        }
        return new QzenDetailsItem(name, tr("ExtensionObject"), parent);
    }
    const UaByteString body(*object.binaryBody());
    const QString typeName = QString::fromUtf8(definition.getName().utf8Text());
    // A body that does not fit its definition is told, not shown as a value of Null fields.
    const QString undecodable = tr("%1 (cannot be decoded)").arg(typeName);
    if (definition.isUnion())
    {
        const UaGenericUnionValue union_(body, OpcUa_ExtensionObjectEncoding_Binary, definition);
        // A union's body holds at least its switch field.
        if (union_.getDefinition().isEmptyDefinition() || body.length() < 4)
        {
            return new QzenDetailsItem(name, undecodable, parent);
        }
        auto* item = new QzenDetailsItem(name, typeName, parent);
        const int selected = union_.getSwitchField();
        new QzenDetailsItem(tr("Switch Field"), QString::number(selected), item);
        // Switch field 0 means that no member of the union is set, so the switch row stands alone;
        // from 1 upwards it selects the member to print.
        if (selected > 0)
        {
            const UaStructureField field = union_.getSelectedField();
            // The depth is raised just around the nested call. The early returns all lie before
            // it, so the counter comes back to its old value on every return.
            ++m_depth;
            addValueItem(QString::fromUtf8(field.getName().utf8Text()), union_.getValueAsVariant(), item,
                         field.getStructureDefinition());
            --m_depth;
        }
        return item;
    }
    const UaGenericStructureValue structure(body, OpcUa_ExtensionObjectEncoding_Binary, definition);
    // A decoded value must have as many fields as its definition; if it has fewer, as when the
    // body ends early, the loop below would ask for fields that are not there.
    if (structure.fieldCount() != definition.getChildCount())
    {
        return new QzenDetailsItem(name, undecodable, parent);
    }
    auto* item = new QzenDetailsItem(name, typeName, parent);
    ++m_depth;
    for (int i = 0; i < definition.getChildCount(); ++i)
    {
        const UaStructureField field = definition.getField(i);
        QzenDetailsItem* fieldItem = addValueItem(QString::fromUtf8(field.getName().utf8Text()),
                                                  structure.getFieldValue(i), item, field.getStructureDefinition());
        // Fades the row when the type allows optional fields, this one is optional and the body
        // held no data for it. That tells an omitted field from one sent with a null value; data()
        // turns the flag into the paler colour.
        fieldItem->dimmed = definition.hasOptionalFields() && field.isOptional() && !structure.hasFieldData(i);
    }
    --m_depth;
    return item;
}
