/*
 * Keeps the settings in two layers: the stored rows, which value() and setValue() work on, and
 * pending edits made through the item-model interface, which reach the rows only through
 * applyChanges(). Calls from another thread read the rows under the lock and post their writes to
 * the model's own thread. The key index and the pending edits both refer to rows by number, so
 * whatever inserts rows has to shift both.
 */
#include "project/qzensettingsmodel.h"

#include <QApplication>
#include <QFont>
#include <QThread>
#include <uawidgets/qzenuastring.h>

#include <cmath>
#include <limits>

QzenSettingsModel::QzenSettingsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

QzenSettingsModel::~QzenSettingsModel() = default;

bool QzenSettingsModel::onOwnThread() const
{
    return QThread::currentThread() == thread();
}

// Leaves a value alone when its key has no range or when it is not a number. With a range of 1 to
// 100, the integer 250 becomes the integer 100, the text "250" becomes the text of 100, and "abc"
// stays as it is.
QVariant QzenSettingsModel::clamped(const QString& key, const QVariant& value) const
{
    auto range = m_ranges.constFind(key);
    if (range == m_ranges.constEnd())
        return value;
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok)
        return value;
    QVariant candidate;
    // "nan" reads as a number but compares with nothing: it takes the minimum.
    if (d < range->first || std::isnan(d))
        candidate = QVariant(range->first);
    else if (d > range->second)
        candidate = QVariant(range->second);
    else
        return value;
    // Back to the caller's type: a string stays a string, an unsigned stays unsigned.
    if (value.type() == QVariant::String)
        return QVariant(Qzen::doubleText(candidate.toDouble()));
    if (candidate.convert(value.userType()))
        return candidate;
    return value;
}

namespace {
// A null result means that d fits into T. For 3000000000 the int version gives 2147483647 and the
// uint version gives null; for -1 the uint version gives 0.
template <typename T>
QVariant boundOf(double d)
{
    if (d > double(std::numeric_limits<T>::max()))
        return QVariant(std::numeric_limits<T>::max());
    if (d < double(std::numeric_limits<T>::min()))
        return QVariant(std::numeric_limits<T>::min());
    return QVariant();
}
} // namespace

QVariant QzenSettingsModel::editValue(const QVariant& value, const QVariant& defaultValue)
{
    // Text from the settings file under a key with a typed default: edited in the default's type.
    if (value.userType() != QMetaType::QString || !defaultValue.isValid()
        || defaultValue.userType() == QMetaType::QString)
        return value;
    // Checked before the conversion, because a number too large for the type would otherwise come
    // out as some unrelated number.
    const QVariant bound = typeBound(value, defaultValue.userType());
    if (bound.isValid())
        return bound;
    // Switches are parsed by hand because QVariant turns nearly any non-empty text into true. Here
    // " TRUE " gives true, while "yes" gives the default.
    if (defaultValue.userType() == QMetaType::Bool) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return false;
        return defaultValue;
    }
    QVariant typed = value;
    return typed.convert(defaultValue.userType()) ? typed : defaultValue;
}

QVariant QzenSettingsModel::typeBound(const QVariant& value, int type)
{
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok)
        return QVariant();
    if (type == QMetaType::Int)
        return boundOf<int>(d);
    if (type == QMetaType::UInt)
        return boundOf<uint>(d);
    return QVariant();
}

// Off the model's thread this returns before the value is stored, so a read that follows at once
// may still see the old one. The lambda holds its own copies of key and value.
void QzenSettingsModel::setValue(const QString& key, const QVariant& value)
{
    if (!onOwnThread()) {
        QMetaObject::invokeMethod(this, [this, key, value] { setValueHere(key, value); }, Qt::QueuedConnection);
        return;
    }
    setValueHere(key, value);
}

// Runs on the model's thread only. The write lock covers just the container changes: the model
// signals run connected slots directly, and a slot that calls value() with a default needs the
// same lock again.
void QzenSettingsModel::setValueHere(const QString& key, const QVariant& value)
{
    const QVariant v = clamped(key, value);
    auto it = m_keyIndex.constFind(key);
    if (it == m_keyIndex.constEnd()) {
        const int n = m_rows.size();
        beginInsertRows(QModelIndex(), n, n);
        {
            QWriteLocker lock(&m_lock);
            m_rows.append(QzenSettingsEntry{key, v, QVariant()});
            m_keyIndex.insert(key, n);
        }
        endInsertRows();
        return;
    }
    const int row = *it;
    {
        QWriteLocker lock(&m_lock);
        m_rows[row].value = v;
    }
    emit dataChanged(index(row, 1), index(row, 1));
}

QVariant QzenSettingsModel::value(const QString& key, const QVariant& defaultValue)
{
    if (onOwnThread())
        return valueHere(key, defaultValue);
    {
        QReadLocker lock(&m_lock);
        auto it = m_keyIndex.constFind(key);
        if (it != m_keyIndex.constEnd() && defaultValue.isNull())
            return m_rows.at(*it).value;
        if (it != m_keyIndex.constEnd()) {
            const QzenSettingsEntry& row = m_rows.at(*it);
            // The same default is already registered, so there is nothing to post. Without this
            // check each repeated read from a worker would queue another event.
            if (row.defaultValue == defaultValue)
                return row.value;
        }
    }
    // A registration (new key or new default): done on the GUI thread. A known key's value is
    // returned unchanged.
    QVariant known;
    {
        // Looked up again because the lock was released in between and the GUI thread may have
        // added the key.
        QReadLocker lock(&m_lock);
        auto it = m_keyIndex.constFind(key);
        known = it != m_keyIndex.constEnd() ? m_rows.at(*it).value : defaultValue;
    }
    QMetaObject::invokeMethod(this, [this, key, defaultValue] { valueHere(key, defaultValue); }, Qt::QueuedConnection);
    return known;
}

// The registering read, on the model's thread only. A null default adds a missing key but never
// erases a default registered earlier.
QVariant QzenSettingsModel::valueHere(const QString& key, const QVariant& defaultValue)
{
    auto it = m_keyIndex.constFind(key);
    if (it == m_keyIndex.constEnd()) {
        setValueHere(key, defaultValue);
        if (!defaultValue.isNull()) {
            QWriteLocker lock(&m_lock);
            m_rows[m_keyIndex.value(key)].defaultValue = defaultValue;
        }
        return defaultValue;
    }
    const int row = *it;
    if (!defaultValue.isNull()) {
        QWriteLocker lock(&m_lock);
        m_rows[row].defaultValue = defaultValue;
    }
    return m_rows.at(row).value;
}

// Takes no lock, since the reads done for other threads do not touch the descriptions.
void QzenSettingsModel::setDescription(const QString& key, const QString& text)
{
    m_descriptions.insert(key, text);
}

// Affects later writes only; a value already stored is not clamped again.
void QzenSettingsModel::setRange(const QString& key, double minimum, double maximum)
{
    QWriteLocker lock(&m_lock);
    m_ranges.insert(key, qMakePair(minimum, maximum));
}

void QzenSettingsModel::setStackSettingsEditable(bool editable)
{
    m_stackSettingsEditable = editable;
}

// Lists a row once it has been edited, even if it was edited back to its stored value. When two
// edited rows carry the same key, the lower row in the table wins.
QMap<QString, QVariant> QzenSettingsModel::changedValues() const
{
    QMap<QString, QVariant> result;
    for (const QzenSettingsEntry& e : m_pending)
        result.insert(e.key, e.value);
    return result;
}

// The values were clamped when setData() took them, so they are copied as they are.
void QzenSettingsModel::applyChanges()
{
    QWriteLocker lock(&m_lock);
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it) {
        m_rows[it.key()].key = it->key;
        m_rows[it.key()].value = it->value;
    }
}

void QzenSettingsModel::discardChanges()
{
    m_pending.clear();
}

int QzenSettingsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int QzenSettingsModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant QzenSettingsModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (row < 0 || row >= m_rows.size())
        return QVariant();
    const QzenSettingsEntry& entry = m_rows.at(row);
    // A pending edit hides the stored row, but the default is always taken from the stored row,
    // because pending entries carry none.
    auto pending = m_pending.constFind(row);
    const QzenSettingsEntry& shown = pending != m_pending.constEnd() ? *pending : entry;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == 0)
            return shown.key;
        if (index.column() == 1)
            return role == Qt::EditRole ? editValue(shown.value, entry.defaultValue) : shown.value;
        return QVariant();
    case Qt::ToolTipRole: {
        // A search by row through the whole index. An inserted blank row has no key there and so
        // gets no tool tip.
        const QString key = m_keyIndex.key(row);
        auto it = m_descriptions.constFind(key);
        return it != m_descriptions.constEnd() ? QVariant(*it) : QVariant();
    }
    case Qt::FontRole:
        if (shown.value != entry.defaultValue) {
            QFont font = QApplication::font();
            font.setWeight(QFont::Bold);
            return font;
        }
        return QVariant();
    default:
        return QVariant();
    }
}

// Writes to the pending layer only, which other threads never read, so no lock is needed.
bool QzenSettingsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int row = index.row();
    if (role != Qt::EditRole || row < 0 || row >= m_rows.size())
        return false;
    if (index.column() != 0 && index.column() != 1)
        return false;
    auto pending = m_pending.find(row);
    // The first edit of a row starts from a copy of it, so that changing one column keeps the
    // other.
    if (pending == m_pending.end())
        pending = m_pending.insert(row, QzenSettingsEntry{m_rows.at(row).key, m_rows.at(row).value, QVariant()});
    // The range belongs to the stored key, even when the key column has a pending edit.
    if (index.column() == 1)
        pending->value = clamped(m_rows.at(row).key, value);
    else
        pending->key = value.toString();
    return true;
}

QVariant QzenSettingsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Parameter");
    if (section == 1)
        return tr("Value");
    return QVariant();
}

// Locked "Stack." rows lose the enabled flag in both columns, so they can be selected but not
// edited.
Qt::ItemFlags QzenSettingsModel::flags(const QModelIndex& index) const
{
    if (index.isValid() && index.row() >= 0 && index.row() < m_rows.size()) {
        if (!m_stackSettingsEditable && m_rows.at(index.row()).key.startsWith(QLatin1String("Stack.")))
            return Qt::ItemIsSelectable;
        if (index.column() == 1)
            return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
    }
    return QAbstractTableModel::flags(index);
}

// Adds blank rows, which the key index does not list. Inserting 2 rows at row 3 moves the key of
// row 5 to row 7 and leaves row 2 where it is; a row equal to the row count appends.
bool QzenSettingsModel::insertRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || row > m_rows.size() || count < 1)
        return false;
    beginInsertRows(parent, row, row + count - 1);
    {
        QWriteLocker lock(&m_lock);
        m_rows.insert(row, count, QzenSettingsEntry());
        // Keys behind the inserted rows move down with their rows.
        for (auto it = m_keyIndex.begin(); it != m_keyIndex.end(); ++it)
            if (*it >= row)
                *it += count;
    }
    // Built as a new map, because the row is the map's key and cannot be changed in place.
    QMap<int, QzenSettingsEntry> pending;
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        pending.insert(it.key() >= row ? it.key() + count : it.key(), *it);
    m_pending = pending;
    endInsertRows();
    return true;
}

// The reset is itself a pending edit and takes effect with applyChanges().
void QzenSettingsModel::sltResetValue(const QModelIndex& index)
{
    if (!index.isValid() || index.column() != 1 || index.row() < 0 || index.row() >= m_rows.size())
        return;
    // A key without a registered default (known from the file only) keeps its value.
    if (!m_rows.at(index.row()).defaultValue.isValid())
        return;
    setData(index, m_rows.at(index.row()).defaultValue, Qt::EditRole);
    emit dataChanged(this->index(index.row(), 0), index);
}
