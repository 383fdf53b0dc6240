// The data access model as a table: indexes, headers, cell texts and edits of written values.
#include "qzendamodel_p.h"

using namespace QzenDaModelPrivate;
using namespace UaClientSdk;

// The table is flat: an index exists only at the top level, for a row in m_items and a column
// below ColumnCount. It carries nothing but row and column, so it names a position, not an item,
// and whatever must outlive a move of rows has to go by the client handle instead.
QModelIndex QzenDaModel::index(int row, int column, const QModelIndex& parent) const
{
    // The cast folds both column checks into one: -1 becomes 4294967295 and fails the comparison.
    if (parent.isValid() || row < 0 || row >= m_items.size() || unsigned(column) >= unsigned(ColumnCount))
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex QzenDaModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

int QzenDaModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children. Answering m_items.size() there would
    // make the table look like an endless tree.
    return parent.isValid() ? 0 : m_items.size();
}

int QzenDaModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

Qt::ItemFlags QzenDaModel::flags(const QModelIndex& index) const
{
    // An invalid index stands for the area outside the rows, so a drop is accepted there too, and
    // in an empty table.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsDropEnabled | Qt::ItemIsEnabled;
    // Only this column is editable, which matches setData: it turns down every other column.
    if (index.column() == ValueColumn)
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant QzenDaModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Only the horizontal header has texts. The row numbers are a column of their own, filled by
    // data().
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NumberColumn:
        return tr("#");
    case ServerColumn:
        return tr("Server");
    case NodeIdColumn:
        return tr("Node Id");
    case NameColumn:
        return tr("Display Name");
    case ValueColumn:
        return tr("Value");
    case TypeColumn:
        return tr("Datatype");
    case SourceTimeColumn:
        return tr("Source Timestamp");
    case ServerTimeColumn:
        return tr("Server Timestamp");
    case StatusColumn:
        return tr("Statuscode");
    default:
        return QVariant();
    }
}

// Makes the text of a value for three uses: the edit text, the whole text for the tool tip and the
// shorter cell text for other roles. The order of the steps matters: enumerations come first
// because they look like plain integers, then arrays, and what is left is a scalar whose union
// member can be read directly.
QString QzenDaModel::valueText(const QzenDaItem& item, const UaDataValue& dataValue, int role) const
{
    const BorrowedVariant borrowed(*dataValue.value());
    const UaVariant& value = *borrowed;
    const OpcUa_BuiltInType type = OpcUa_BuiltInType(value.builtInTypeId());
    const bool scalar = value.dimensionKind() == OpcUa_VariantArrayType_Scalar;
    // An integer of an enumeration shows its name. Only shown: the edit text stays the number.
    if (role != Qt::EditRole && type >= OpcUaType_SByte && type <= OpcUaType_UInt64
        && !isBuiltInTypeId(item.dataType)) {
        // The cache may be missing or may know the type as something other than an enumeration.
        // Both cases fall through to the plain number.
        QzenTypeCacheInterface* types = m_app->typeCacheInterface(item.serverId);
        if (types && types->getDefinitionKind(item.dataType) == DefinitionKind_Enumeration) {
            if (!scalar)
                return tr("Double click to display value");
            OpcUa_Int32 number = 0;
            value.convertToInt32(number);
            const UaEnumValue named = types->getEnumDefinition(item.dataType).findEnumValue(number);
            // A value of 2 whose entry is named Running reads "2 (Running)".
            return tr("%1 (%2)").arg(number).arg(QString::fromUtf8(named.getName().utf8Text()));
        }
    }
    // Everything that isn't scalar returns inside this block. The code below reads raw->Value as a
    // single value, which would be the wrong union member for an array.
    if (!scalar) {
        if (value.dimensionKind() == OpcUa_VariantArrayType_Matrix)
            return tr("Double click to display value");
        switch (type) {
        case OpcUaType_ByteString:
        case OpcUaType_XmlElement:
        case OpcUaType_NodeId:
        case OpcUaType_ExpandedNodeId:
        case OpcUaType_StatusCode:
        case OpcUaType_QualifiedName:
        case OpcUaType_LocalizedText:
        case OpcUaType_ExtensionObject:
        case OpcUaType_Variant:
            return tr("Double click to display value");
        default:
            return QString::fromUtf8(value.displayText().utf8Text());
        }
    }
    // The member read from raw->Value must be the one that belongs to type, so each case below
    // touches only its own.
    const OpcUa_Variant* raw = dataValue.value();
    if (role == Qt::EditRole) {
        // Texts that convert back to the same value.
        switch (type) {
        case OpcUaType_Double:
            return Qzen::doubleText(raw->Value.Double);
        case OpcUaType_Float:
            return Qzen::floatText(raw->Value.Float);
        case OpcUaType_StatusCode:
            // Always eight hex digits with leading zeros: 0 gives 0x00000000.
            return QStringLiteral("0x%1").arg(raw->Value.StatusCode, 8, 16, QLatin1Char('0'));
        case OpcUaType_ByteString:
            // A null byte string has the length -1, which is raised to 0 and gives an empty text.
            // The bytes 01 AB become "01ab".
            return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(raw->Value.ByteString.Data),
                std::max(0, int(raw->Value.ByteString.Length)))
                                           .toHex());
        default:
            return QString::fromUtf8(value.displayText().utf8Text());
        }
    }
    // The cell's text, cut where long; the tool tip's text whole.
    const bool whole = role == Qt::ToolTipRole;
    switch (type) {
    case OpcUaType_String:
        return cutUtf8(OpcUa_String_GetRawString(&raw->Value.String), int(OpcUa_String_StrSize(&raw->Value.String)), whole);
    case OpcUaType_XmlElement:
        return cutUtf8(reinterpret_cast<const char*>(raw->Value.XmlElement.Data), raw->Value.XmlElement.Length, whole);
    case OpcUaType_ByteString: {
        const int length = std::max(0, int(raw->Value.ByteString.Length));
        // The limit counts bytes before they are turned into hex, so a cut cell holds twice
        // kTextLimit digits plus the dots. Cutting first also spares converting a large value for
        // a cell that shows only its start.
        const int shown = whole ? length : std::min(length, kTextLimit);
        const QByteArray bytes(reinterpret_cast<const char*>(raw->Value.ByteString.Data), shown);
        return QString::fromLatin1(bytes.toHex()) + (length > shown ? QStringLiteral("...") : QString());
    }
    case OpcUaType_NodeId:
        return nodeIdText(raw->Value.NodeId, whole);
    case OpcUaType_ExpandedNodeId:
        // The expanded id is held by pointer and may be null. Only the inner node id is shown,
        // without namespace URI and server index.
        return nodeIdText(raw->Value.ExpandedNodeId ? &raw->Value.ExpandedNodeId->NodeId : nullptr, whole);
    case OpcUaType_QualifiedName: {
        const OpcUa_QualifiedName* name = raw->Value.QualifiedName;
        if (!name)
            return QString();
        // Namespace 2 and the name Pump read: 2, "Pump". The name goes in last, so a percent sign
        // in it can't be taken for a placeholder.
        return QStringLiteral("%1, \"%2\"")
            .arg(name->NamespaceIndex)
            .arg(cutUtf8(OpcUa_String_GetRawString(&name->Name), int(OpcUa_String_StrSize(&name->Name)), whole));
    }
    case OpcUaType_LocalizedText: {
        const OpcUa_LocalizedText* text = raw->Value.LocalizedText;
        if (!text)
            return QString();
        // Both texts go in with one call of arg, which replaces in a single pass. With chained
        // calls a locale containing "%2" would swallow the text.
        return QStringLiteral("\"%1\", \"%2\"")
            .arg(cutUtf8(OpcUa_String_GetRawString(&text->Locale), int(OpcUa_String_StrSize(&text->Locale)), whole),
                cutUtf8(OpcUa_String_GetRawString(&text->Text), int(OpcUa_String_StrSize(&text->Text)), whole));
    }
    case OpcUaType_ExtensionObject:
        return tr("Double click to display value");
    default:
        return cut(QString::fromUtf8(value.displayText().utf8Text()), whole);
    }
}

QString QzenDaModel::typeText(const UaDataValue& dataValue) const
{
    const OpcUa_Variant* raw = dataValue.value();
    // Drops the first ten characters, the length of the prefix OpcUaType_, so OpcUaType_Double
    // becomes Double.
    QString text = m_app->builtInTypeName(raw->Datatype).mid(10);
    // A decoded structure names its type.
    if (raw->Datatype == OpcUaType_ExtensionObject && raw->ArrayType == OpcUa_VariantArrayType_Scalar
        && raw->Value.ExtensionObject
        && raw->Value.ExtensionObject->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject
        && raw->Value.ExtensionObject->Body.EncodeableObject.Type
        && raw->Value.ExtensionObject->Body.EncodeableObject.Type->TypeName)
        text += tr(" - %1").arg(QString::fromUtf8(raw->Value.ExtensionObject->Body.EncodeableObject.Type->TypeName));
    // Arrays of structures, and structures whose body is still encoded, keep the built-in name
    // alone, since no type description hangs on them here.
    return text;
}

// Formats a time in the local zone without a zone conversion for each cell: the offset found for
// one quarter of an hour is kept and reused while the times stay in it. This const method writes
// that cache without a lock, so its calls must stay on one thread.
QString QzenDaModel::localTimeText(const UaDateTime& time) const
{
    // A format naming the zone needs the local QDateTime itself.
    if (m_timeFormat.contains(QLatin1Char('t')))
        return m_app->toQDateTime(time).toString(m_timeFormat);
    // Milliseconds since 1970 as toQDateTime counts them (ticks of 100 ns since 1601).
    constexpr qint64 kUnixEpochMs = 11644473600000LL;
    // The tick count 116444736000000000 is 11644473600000 ms after 1601, so ms becomes 0, the
    // start of 1970.
    const qint64 ms = time.asInt64() / UaDateTime::TicksPerMillisecond - kUnixEpochMs;
    // Rounds down also before 1970, where plain division rounds towards zero. With quarters of
    // 900000 ms, -1 and -900000 both give -1 and -900001 gives -2; plain division would put -1
    // into quarter 0, together with the times after 1970.
    const qint64 quarter = ms >= 0 ? ms / kZoneQuarterMs : (ms + 1) / kZoneQuarterMs - 1;
    if (quarter != m_zoneQuarter) {
        // One offset for the quarter hour when it starts and ends with it (zones change on whole
        // quarters of an hour); else each time of it converted on its own.
        auto offsetAt = [](qint64 at) { return QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toLocalTime().offsetFromUtc(); };
        const int first = offsetAt(quarter * kZoneQuarterMs);
        // The quarter is stored even when it has no single offset. kNoZoneOffset is then
        // remembered for it, and the two lookups aren't repeated for its next time.
        m_zoneQuarter = quarter;
        // The offset comes in seconds and is kept in milliseconds: one hour, 3600, becomes
        // 3600000.
        m_zoneOffsetMs = first == offsetAt(quarter * kZoneQuarterMs + kZoneQuarterMs - 1) ? qint64(first) * 1000 : kNoZoneOffset;
    }
    if (m_zoneOffsetMs == kNoZoneOffset)
        return m_app->toQDateTime(time).toString(m_timeFormat);
    // The time is shifted by the offset and then printed as UTC, which gives the local clock
    // reading without a conversion. The shifted time is good for this text only, and a zone in the
    // format would read UTC, hence the early return for formats with a 't'.
    return QDateTime::fromMSecsSinceEpoch(ms + m_zoneOffsetMs, Qt::UTC).toString(m_timeFormat);
}

// Shows the server's status code only while the connection can vouch for it. In the states
// connected and disconnected a bad last status of the subscription replaces it, and a server
// without a subscription entry keeps it; in every other state it is replaced at once.
QString QzenDaModel::statusText(const QzenDaItem& item, const UaDataValue& value) const
{
    bool broken = false;
    if (item.connectionStatus == QzenDisconnected || item.connectionStatus == QzenConnected) {
        // The lock covers just the lookup and ends with this block, before the status name is
        // made.
        QMutexLocker lock(&m_subscriptionsMutex);
        auto it = m_subscriptions.constFind(item.serverId);
        broken = it != m_subscriptions.constEnd() && !OpcUa_IsGood(it->lastBadStatus);
    } else {
        broken = true;
    }
    return statusName(broken ? kBadCommunicationError : value.statusCode());
}

// Adds a line for each of the two maps that has an entry for the server. Without entries the text
// is empty, which data() turns into no tool tip at all.
QString QzenDaModel::serverToolTip(quint32 serverId) const
{
    QStringList lines;
    const auto publishing = m_serverPublishing.constFind(serverId);
    if (publishing != m_serverPublishing.cend())
        lines << (*publishing ? tr("Publishing is enabled on this server (the view's setting: disabled).")
                              : tr("Publishing is disabled on this server (the view's setting: enabled)."));
    const auto settings = m_serverSettings.constFind(serverId);
    if (settings != m_serverSettings.cend())
        lines << tr("The subscription on this server keeps its own settings: PublishingInterval=%1, "
                    "LifeTimeCount=%2, MaxKeepAliveCount=%3, MaxNotificationsPerPublish=%4, Priority=%5.")
                     .arg(Qzen::doubleText(settings->publishingInterval))
                     .arg(settings->lifetimeCount)
                     .arg(settings->maxKeepAliveCount)
                     .arg(settings->maxNotificationsPerPublish)
                     .arg(settings->priority);
    return lines.join(QLatin1Char('\n'));
}

void QzenDaModel::emitServerSettingsChanged()
{
    // An empty table has no last row: index(-1, ...) would be invalid, and the signal needs a
    // valid range. All rows are reported because several can belong to one server.
    if (!m_items.isEmpty())
        emit dataChanged(index(0, ServerColumn), index(m_items.size() - 1, ServerColumn), {Qt::ToolTipRole});
}

QVariant QzenDaModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return QVariant();
    const QzenDaItem& item = m_items.at(index.row());
    const UaDataValue& value = item.value;
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (column) {
        case NumberColumn:
            // Counted from the current position, so the number belongs to the row and not to the
            // item.
            return index.row() + 1;
        case ServerColumn:
            return m_app->serverName(item.serverId);
        case NodeIdColumn:
            return fullText(item.nodeId);
        case NameColumn:
            return item.displayName;
        // The snapshot is kept by client handle, so it still fits when the row moves during the
        // edit. Each request for the edit text replaces it, and setData compares against it.
        case ValueColumn:
            // The editor starts from the edit text: remember what it showed.
            if (role == Qt::EditRole)
                m_editSnapshots.insert(item.clientHandle, UaVariant(value.value()));
            return valueText(item, value, role);
        case TypeColumn:
            return typeText(value);
        case SourceTimeColumn:
        case ServerTimeColumn: {
            const UaDateTime time(column == SourceTimeColumn ? value.sourceTimestamp() : value.serverTimestamp());
            // The UTC text is in ISO form and takes no notice of m_timeFormat.
            if (m_showUtc)
                return QString::fromUtf8(time.isoText().utf8Text());
            return localTimeText(time);
        }
        case StatusColumn:
            return statusText(item, value);
        default:
            return QVariant();
        }
    case Qt::ToolTipRole: {
        // The server's own settings where it runs others than the view; the whole of a value the
        // cell shows cut.
        if (column == ServerColumn) {
            const QString tip = serverToolTip(item.serverId);
            return tip.isEmpty() ? QVariant() : QVariant(tip);
        }
        if (column != ValueColumn)
            return QVariant();
        const QString whole = valueText(item, value, Qt::ToolTipRole);
        // A tip appears only where it says more than the cell. Short values, enumerations and the
        // double click hint read the same in both roles and get none.
        return whole != valueText(item, value, Qt::DisplayRole) ? QVariant(whole) : QVariant();
    }
    case Qt::ForegroundRole:
        switch (item.connectionStatus) {
        case QzenDisconnected:
        case QzenConnecting:
        case QzenConnectionError: {
            QColor color = QApplication::palette().color(QPalette::Text);
            // Fades the normal text colour: an alpha of 255 becomes 105, and anything below 150
            // stops at 0.
            color.setAlpha(std::max(0, color.alpha() - 150));
            return color;
        }
        case QzenConnected:
        case QzenNewSessionCreated:
            // The top bit marks a bad status: 0x80050000 turns red, the uncertain 0x40000000
            // doesn't. The comparison with SourceTimeColumn relies on the order of the columns, so
            // a column added behind it is coloured too.
            if ((column == ValueColumn || column >= SourceTimeColumn) && (value.statusCode() & 0x80000000u))
                return QColor(Qt::red);
            return QVariant();
        case QzenConnectionInterrupted:
            return QColor(Qt::red);
        default:
            return QVariant();
        }
    // The plain number and the named role get the same answer, here and in the pairs below.
    // setData treats its two value roles alike as well.
    case Qt::UserRole:
    case VariantValueRole:
        if (column != ValueColumn)
            return QVariant();
        return QVariant::fromValue(UaVariant(value.value()));
    case Qt::UserRole + 1:
    case VariantTypeCacheRole:
        if (column != ValueColumn)
            return QVariant();
        return QVariant::fromValue(m_app->typeCacheInterface(item.serverId));
    case Qt::UserRole + 3:
    case VariantDataTypeRole:
        if (column != ValueColumn)
            return QVariant();
        return QVariant::fromValue(item.dataType);
    case Qt::UserRole + 5:
    case VariantArrayTypeRole:
        if (column != ValueColumn)
            return QVariant();
        // Reduces the rank to three kinds: 1 stays 1, 2 and above become 2, and 0 or the negative
        // ranks, such as -1 for a scalar, become 0.
        return item.valueRank == 1 ? 1 : item.valueRank >= 2 ? 2 : 0;
    default:
        return QVariant();
    }
}

// Turns the edit into a variant, drops it if nothing changed and otherwise hands the write to
// submitWork. True means the edit was accepted, not that the server took it: the outcome goes to
// the log, and the row's value isn't touched here.
bool QzenDaModel::setData(const QModelIndex& index, const QVariant& edited, int role)
{
    if (role == VariantValueRole)
        role = Qt::UserRole;
    if (!index.isValid() || index.column() != ValueColumn || index.row() >= m_items.size()
        || (role != Qt::EditRole && role != Qt::UserRole))
        return false;
    // A copy: rows may go while the user chooses a data type below.
    QzenDaItem item = m_items.at(index.row());
    if (!m_app->session(item.serverId))
        return false;
    const UaVariant current(item.value.value());
    UaVariant value;
    if (role == Qt::UserRole) {
        if (edited.canConvert<UaVariant>())
            value = edited.value<UaVariant>();
    } else {
        // The text takes the node's data type, else the type of the value the server sent, else
        // the type the user chooses.
        QzenTypeCacheInterface* types = m_app->typeCacheInterface(item.serverId);
        // 0 is OpcUaType_Null and means undecided. A node declared as Int32 settles the type here;
        // one whose type resolves to Variant takes the type of its last value, and only if that is
        // empty too is the user asked.
        int builtIn = types && !item.dataType.isNullId() ? types->builtInType(item.dataType) : 0;
        if (builtIn == OpcUaType_Null || builtIn == OpcUaType_Variant)
            builtIn = current.builtInTypeId();
        if ((builtIn == OpcUaType_Null || builtIn == OpcUaType_Variant) && types) {
            const UaNodeId start = item.dataType.isNullId() ? UaNodeId(OpcUa_UInt32(24), 0) /* BaseDataType */ : item.dataType;
            const UaNodeId chosen = types->selectDataType(start);
            // The row went while the question was open (removed, or its server): write nothing. A
            // row that stayed may have moved, or its node id may have a new namespace index.
            const int row = m_handleRows.value(item.clientHandle, -1);
            if (row < 0 || !m_app->session(item.serverId)) {
                m_log.forServer(int(item.serverId))
                    .warning(tr("Node '%1' left the view before its data type was chosen: nothing written")
                                 .arg(fullText(item.nodeId)));
                return false;
            }
            // Takes the item afresh, so that the write uses its present node id.
            item = m_items.at(row);
            // A null id, when nothing was chosen, leads to 0 and so to the error and the return
            // below.
            builtIn = chosen.isNullId() ? 0 : types->builtInType(chosen);
        }
        // Keeps numbers outside the enumeration from being cast to it; they end in the same error
        // as an undecided type.
        if (builtIn < OpcUaType_Null || builtIn > OpcUaType_DiagnosticInfo)
            builtIn = OpcUaType_Null;
        const OpcUa_BuiltInType target = OpcUa_BuiltInType(builtIn);
        if (target == OpcUaType_Null || target == OpcUaType_Variant) {
            m_log.forServer(int(item.serverId))
                .error(tr("Could not convert value '%1' to variant type %2")
                           .arg(edited.toString(), m_app->builtInTypeName(target)));
            return false;
        }
        // The text first goes in as a string and is then converted in place. For Int32 "12"
        // becomes the number 12, while "abc" fails, is logged and leaves the node unwritten.
        value.assignString(UaString(edited.toString().toUtf8().constData()));
        if (!OpcUa_IsGood(value.convertInPlace(target, false))) {
            m_log.forServer(int(item.serverId))
                .error(tr("Could not convert value '%1' to variant type %2")
                           .arg(edited.toString(), m_app->builtInTypeName(target)));
            return false;
        }
    }
    // An editor closed without a change gives back what it started from: never write that, it
    // may be older than the value the server holds now.
    auto snapshot = m_editSnapshots.constFind(item.clientHandle);
    // An editor opened at 5 and closed unchanged gives 5 even if the server has since sent 7; it
    // equals the snapshot, so the 7 isn't overwritten. Typing the current value is skipped too.
    // Both count as success.
    if ((snapshot != m_editSnapshots.constEnd() && *snapshot == value) || value == current)
        return true;

    const UaNodeId nodeId = item.nodeId;
    const quint32 serverId = item.serverId;
    // The work gets copies of node id, value and log, because it may run after this function has
    // returned and the row has changed or gone. It must not reach into the model's items.
    submitWork(serverId,
        [nodeId, value, log = m_log.forServer(int(serverId))](
            UaSession& session, ServiceSettings& settings) -> QzenWorker::Apply {
            UaWriteValues nodes;
            nodes.allocate(1);
            nodeId.copyOut(&nodes[0].NodeId);
            // Of the data value only the value itself is filled in; its status and timestamps stay
            // as allocate left them.
            nodes[0].AttributeId = QzenAttribute::Value;
            value.copyOut(&nodes[0].Value.Value);
            UaStatusCodeArray results;
            UaDiagnosticInfos diagnostics;
            const UaStatus status = session.write(settings, nodes, results, diagnostics);
            // Two levels of failure: the call as a whole, and the result for the one node. The
            // length is checked first, so results[0] is read only when it exists.
            if (!status.isGood() || results.length() != 1)
                log.error(tr("Write failed [ret = %1]").arg(statusName(status.statusCode())));
            else if (OpcUa_IsGood(results[0]))
                log.information(
                    tr("Write to node '%1' succeeded [ret = %2]").arg(fullText(nodeId), statusName(results[0])));
            else
                log.information(
                    tr("Write to node '%1' failed [ret = %2]").arg(fullText(nodeId), statusName(results[0])));
            // Nothing is handed back to apply to the model.
            return {};
        });
    return true;
}
