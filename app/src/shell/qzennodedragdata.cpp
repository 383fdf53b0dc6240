/*
 * Packs dragged nodes into one binary payload and unpacks it again. Encoding writes a header of
 * server id and entry count, then per node the namespace, identifier type, identifier, display
 * name and node class, through a QDataStream. Decoding reads the same layout by hand: Reader
 * checks the remaining size before it takes bytes, and readEntry turns them into one node. The two
 * sides share no code for the layout, so a change to a field's order or width has to be made in
 * both.
 */
#include <app/qzennodedragdata.h>

#include <uabase/uabytestring.h>
#include <uabase/uaguid.h>
#include <uabase/uastring.h>

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QTextCodec>

#include <cstring>

namespace {

// The numbers must equal the SDK's OpcUa_IdentifierType values: the encoder writes the SDK's
// number and readEntry switches on these.
enum IdentifierType { NumericId = 0, StringId = 1, GuidId = 2, OpaqueId = 3 };

// Smallest entry: namespace, type, empty display name length, node class.
constexpr int MinimumEntrySize = 16;

// Bounds-checked reader over the payload: every read fails cleanly at the end of the data.
class Reader
{
public:
    explicit Reader(const QByteArray& data) : m_data(data) {}

    bool readInt32(qint32* value)
    {
        if (remaining() < 4)
            return false;
        // Big-endian, as QDataStream writes it: the bytes 00 00 01 02 give 258. Widening to
        // quint32 first keeps the shift by 24 out of a sign bit.
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_pos);
        *value = qint32((quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]));
        m_pos += 4;
        return true;
    }
    bool readRaw(void* target, int length)
    {
        // The sign test is needed: a negative length would pass the size test and become a huge
        // size_t in memcpy.
        if (length < 0 || remaining() < length)
            return false;
        if (length > 0)
            std::memcpy(target, m_data.constData() + m_pos, size_t(length));
        m_pos += length;
        return true;
    }
    bool readString(QString* value)
    {
        qint32 bytes = 0;
        if (!readInt32(&bytes))
            return false;
        if (bytes == -1) {
            *value = QString();
            return true;
        }
        // UTF-16 units take two bytes, so an odd count is refused. The size test also bounds the
        // allocation below by the payload.
        if (bytes < 0 || (bytes & 1) || remaining() < bytes)
            return false;
        const int units = bytes / 2;
        QString text(units, Qt::Uninitialized);
        const auto* p = reinterpret_cast<const uchar*>(m_data.constData() + m_pos);
        for (int i = 0; i < units; ++i)
            text[i] = QChar(ushort((p[2 * i] << 8) | p[2 * i + 1]));
        m_pos += bytes;
        *value = text;
        return true;
    }
    int remaining() const { return m_data.size() - m_pos; }

private:
    // A reference, not a copy: the byte array must outlive the reader.
    const QByteArray& m_data;
    int m_pos = 0;
};

bool readEntry(Reader& in, UaNodeId* nodeId, QString* displayName, qint32* nodeClass)
{
    qint32 ns = 0;
    qint32 type = 0;
    if (!in.readInt32(&ns) || !in.readInt32(&type))
        return false;
    const auto nsIndex = OpcUa_UInt16(quint32(ns) & 0xFFFF);
    switch (type) {
    case NumericId: {
        // Ids above 2147483647 travel as negative numbers: 4294967295 is written as -1 and the
        // cast through quint32 restores it.
        qint32 id = 0;
        if (!in.readInt32(&id))
            return false;
        *nodeId = UaNodeId(OpcUa_UInt32(quint32(id)), nsIndex);
        break;
    }
    case StringId: {
        QString id;
        if (!in.readString(&id))
            return false;
        const QByteArray utf8 = id.toUtf8();
        *nodeId = UaNodeId(UaString(utf8.constData(), OpcUa_Int32(utf8.size())), nsIndex);
        break;
    }
    case GuidId: {
        // The GUID travels as the memory image of the struct, unlike the big-endian integers
        // around it, so both ends need the same struct layout and byte order.
        OpcUa_Guid guid;
        if (!in.readRaw(&guid, int(sizeof(guid))))
            return false;
        *nodeId = UaNodeId(UaGuid(guid), nsIndex);
        break;
    }
    case OpaqueId: {
        qint32 length = 0;
        if (!in.readInt32(&length) || length < 0 || in.remaining() < length)
            return false;
        QByteArray bytes(length, Qt::Uninitialized);
        // The result can be ignored because the length was checked against the remaining bytes
        // just above.
        in.readRaw(bytes.data(), length);
        *nodeId = UaNodeId(UaByteString(length, reinterpret_cast<const OpcUa_Byte*>(bytes.constData())), nsIndex);
        break;
    }
    // The encoder writes no identifier bytes for an unknown type, so none are read here; the entry
    // gets a null node id and reading goes on with its display name.
    default:
        *nodeId = UaNodeId();
        break;
    }
    return in.readString(displayName) && in.readInt32(nodeClass);
}

// UTF-8 to text keeping a leading U+FEFF, which QString::fromUtf8 would drop from an identifier.
QString fromUtf8KeepingBom(const char* text, int size)
{
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    // 106 is the registered MIB number of UTF-8.
    return QTextCodec::codecForMib(106)->toUnicode(text, size, &state);
}

void writeString(QDataStream& out, const QString& text)
{
    out << text; // Qt's QString form: byte count, UTF-16 big-endian, 0xFFFFFFFF for null
}

} // namespace

QByteArray encodeNodeInformation(int projectServerId, const QList<QzenDraggedNode>& nodes)
{
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    // Pins the string and integer encoding that Reader expects, whatever Qt version the program
    // runs with.
    out.setVersion(QDataStream::Qt_4_8);
    out << qint32(projectServerId) << qint32(nodes.size());
    for (const QzenDraggedNode& node : nodes) {
        const OpcUa_NodeId* raw = node.nodeId;
        out << qint32(raw->NamespaceIndex) << qint32(raw->IdentifierType);
        switch (raw->IdentifierType) {
        case OpcUa_IdentifierType_Numeric:
            out << qint32(raw->Identifier.Numeric);
            break;
        case OpcUa_IdentifierType_String:
            // By length: an identifier may hold a NUL character.
            writeString(out, fromUtf8KeepingBom(OpcUa_String_GetRawString(&raw->Identifier.String),
                                 int(OpcUa_String_StrSize(&raw->Identifier.String))));
            break;
        case OpcUa_IdentifierType_Guid: {
            OpcUa_Guid guid;
            // A missing GUID is sent as zeros, so the entry keeps its fixed length and the fields
            // after it are still found.
            std::memset(&guid, 0, sizeof(guid));
            if (raw->Identifier.Guid)
                guid = *raw->Identifier.Guid;
            out.writeRawData(reinterpret_cast<const char*>(&guid), int(sizeof(guid)));
            break;
        }
        case OpcUa_IdentifierType_Opaque: {
            // A null byte string can carry the length -1; it is sent as length 0.
            const qint32 length = qMax(0, int(raw->Identifier.ByteString.Length));
            out << length;
            if (length > 0)
                out.writeRawData(reinterpret_cast<const char*>(raw->Identifier.ByteString.Data), length);
            break;
        }
        default:
            break;
        }
        writeString(out, node.displayName);
        out << qint32(node.nodeClass);
    }
    return payload;
}

// Each output pointer may be null. An empty payload succeeds and leaves the outputs untouched. On
// a damaged entry the result is false, but the lists keep the entries read before it, so callers
// must check the result before using them.
bool decodeNodeInformation(const QByteArray& payload, int* projectServerId, QList<UaNodeId>* nodeIds,
    QStringList* displayNames, QList<int>* nodeClasses)
{
    if (payload.isEmpty())
        return true;
    Reader in(payload);
    qint32 serverId = 0;
    qint32 rawCount = 0;
    const bool header = in.readInt32(&serverId) && in.readInt32(&rawCount);
    if (projectServerId && header)
        *projectServerId = serverId;
    if (nodeIds)
        nodeIds->clear();
    if (displayNames)
        displayNames->clear();
    if (nodeClasses)
        nodeClasses->clear();
    if (!header)
        return false;
    // Read as unsigned, a count of -1 becomes 4294967295; the loop then ends at the first entry
    // the data cannot fill. The reservation is capped: a count of 1000 with 40 bytes left reserves
    // 40 / 16 = 2 places.
    const quint32 count = quint32(rawCount);
    // Never reserve more than the payload can hold.
    const int room = int(qMin<quint64>(count, quint64(in.remaining() / MinimumEntrySize)));
    if (nodeIds)
        nodeIds->reserve(room);
    if (displayNames)
        displayNames->reserve(room);
    if (nodeClasses)
        nodeClasses->reserve(room);
    for (quint32 i = 0; i < count; ++i) {
        UaNodeId nodeId;
        QString displayName;
        qint32 nodeClass = 0;
        if (!readEntry(in, &nodeId, &displayName, &nodeClass))
            return false;
        if (nodeIds)
            nodeIds->append(nodeId);
        if (displayNames)
            displayNames->append(displayName);
        if (nodeClasses)
            nodeClasses->append(nodeClass);
    }
    return true;
}

// Null mime data succeeds without touching the outputs, and so does mime data without this format,
// since it yields an empty payload.
bool decodeNodeInformation(const QMimeData* data, int* projectServerId, QList<UaNodeId>* nodeIds,
    QStringList* displayNames, QList<int>* nodeClasses)
{
    if (!data)
        return true;
    return decodeNodeInformation(data->data(QString::fromLatin1(QzenNodeInformationMimeType)), projectServerId,
        nodeIds, displayNames, nodeClasses);
}
