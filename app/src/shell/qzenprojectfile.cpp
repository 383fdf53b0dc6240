/*
 * Reads a project file into lists of servers and documents, and converts names and namespace
 * tables to and from their stored form. read checks the file, obtains its keys as one sorted map
 * and passes them to readKeys, which walks the map through KeyView, a cursor that behaves like the
 * group functions of QSettings. Entries are then put in order: servers by their numeric group,
 * documents by saved position. A server entry without a name is listed as skipped and does not
 * fail the read.
 */
#include <app/qzenprojectfile.h>

#include <app/qzenini.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QSettings>

#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

namespace {

// A value with commas can arrive as a string list; joining restores one text, so the list "Pump",
// "Hall 2" becomes "Pump, Hall 2".
QString text(const QVariant& value)
{
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QString tr(const char* text)
{
    return QCoreApplication::translate("QzenProjectFile", text);
}

// The keys of a file ("Group/Sub/Key", sorted) seen through a current group, as QSettings shows
// them. A group's keys lie together in the sorted map, so each call reads only its own range.
class KeyView
{
public:
    // Holds a reference to the map, which must outlive the view and stay unchanged while it is in
    // use.
    explicit KeyView(const QVariantMap& keys)
        : m_keys(keys)
    {
    }
    // Each stack entry is the full prefix, not just the last part: "Servers/" and then
    // "Servers/3/". Each beginGroup therefore needs its endGroup, or later lookups run in the
    // wrong group.
    void beginGroup(const QString& group) { m_prefixes.append(prefix() + group + QLatin1Char('/')); }
    void endGroup() { m_prefixes.removeLast(); }
    QVariant value(const QString& key) const { return m_keys.value(prefix() + key); }
    // The keys of the current group with their values.
    QVariantMap entries() const
    {
        QVariantMap result;
        for (const QString& key : childKeys())
            result.insert(key, value(key));
        return result;
    }
    bool contains(const QString& key) const { return m_keys.contains(prefix() + key); }
    QStringList childKeys() const { return children(false); }
    QStringList childGroups() const { return children(true); }

private:
    QString prefix() const { return m_prefixes.isEmpty() ? QString() : m_prefixes.last(); }
    QStringList children(bool groups) const
    {
        const QString p = prefix();
        QStringList names;
        // Starts at the first key not below the prefix and stops at the first one outside it. With
        // the prefix "Servers/", the key "Servers/3/Name" has its next slash at index 9, so it
        // yields the child group "3" and is passed over when child keys are wanted.
        for (auto it = m_keys.lowerBound(p); it != m_keys.cend() && it.key().startsWith(p); ++it) {
            const int slash = it.key().indexOf(QLatin1Char('/'), p.size());
            if ((slash >= 0) != groups)
                continue;
            const QString name = groups ? it.key().mid(p.size(), slash - p.size()) : it.key().mid(p.size());
            // Many keys of one sub-group follow each other, so comparing with the last name
            // already drops most repeats before the sort.
            if (names.isEmpty() || names.last() != name)
                names.append(name);
        }
        // Numbered names in their numbers' order (a group's keys are together, but "a-b" sorts
        // before "a/"); equal names are then neighbours.
        names = QzenIni::numberedOrder(names);
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }

    const QVariantMap& m_keys;
    QStringList m_prefixes;
};

// The namespace table of a group's keys (key -> value): each key is an index, gaps stay empty.
QStringList namespaceTable(const QVariantMap& entries)
{
    // Keys that are not numbers or exceed the maximum index are ignored; without that limit a
    // single large key would decide the size of the table.
    QMap<int, QString> byIndex;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        bool ok = false;
        const uint index = it.key().toUInt(&ok);
        if (ok && index <= uint(QzenProjectFile::MaxNamespaceIndex))
            byIndex.insert(int(index), text(it.value()));
    }
    QStringList table;
    if (byIndex.isEmpty())
        return table;
    // The highest index sets the size: keys 0 and 3 give four entries, with 1 and 2 as empty
    // strings.
    const int size = byIndex.lastKey() + 1;
    table.reserve(size);
    for (int i = 0; i < size; ++i)
        table.append(byIndex.value(i));
    return table;
}

} // namespace

namespace QzenProjectFile {

// Makes a name usable as one group name, since slashes would split it into sub-groups. The percent
// sign is escaped too, which keeps the mapping reversible: "a/b%" becomes "a%2Fb%25".
QString groupName(const QString& name)
{
    QString group;
    group.reserve(name.size());
    for (const QChar c : name) {
        if (c == QLatin1Char('%'))
            group += QLatin1String("%25");
        else if (c == QLatin1Char('/'))
            group += QLatin1String("%2F");
        else if (c == QLatin1Char('\\'))
            group += QLatin1String("%5C");
        else
            group += c;
    }
    return group;
}

// Undoes groupName in a single pass. Decoded characters are not looked at again, so "%252F"
// becomes "%2F" and not "/". A percent sign that starts none of the three codes is kept as it is.
QString nameFromGroup(const QString& group)
{
    QString name;
    name.reserve(group.size());
    for (int i = 0; i < group.size(); ++i) {
        const QStringRef code = group.midRef(i, 3);
        if (code.compare(QLatin1String("%25"), Qt::CaseInsensitive) == 0)
            name += QLatin1Char('%');
        else if (code.compare(QLatin1String("%2F"), Qt::CaseInsensitive) == 0)
            name += QLatin1Char('/');
        else if (code.compare(QLatin1String("%5C"), Qt::CaseInsensitive) == 0)
            name += QLatin1Char('\\');
        else {
            name += group.at(i);
            continue;
        }
        // Together with the loop's own step this passes over the three characters of the code.
        i += 2;
    }
    return name;
}

// Works on the group currently open in the settings, which the caller has to open first;
// writeNamespaces relies on the same.
QStringList readNamespaces(QSettings& settings)
{
    QVariantMap entries;
    for (const QString& key : settings.childKeys())
        entries.insert(key, settings.value(key));
    return namespaceTable(entries);
}

// Empty entries are left out because namespaceTable fills gaps on reading. Empty entries at the
// end do not come back: "a", "", "" is read as just "a".
void writeNamespaces(QSettings& settings, const QStringList& namespaces)
{
    for (int i = 0; i < namespaces.size(); ++i)
        if (!namespaces.at(i).isEmpty())
            settings.setValue(QString::number(i), namespaces.at(i));
}

// The contents are reset first, so they stay empty when the read fails; the error text is set only
// on failure.
bool read(QSettings& settings, QzenProjectFileContents* contents, QString* error)
{
    *contents = QzenProjectFileContents();
    const QFileInfo file(settings.fileName());
    if (!file.isFile() || !file.isReadable()) {
        *error = tr("The file cannot be read.");
        return false;
    }
    // Read by our own INI reader (the project format), which refuses value forms we never write.
    if (settings.format() != QzenIni::projectFormat()) {
        *error = tr("The file is not a project file.");
        return false;
    }
    // The keys as our reader gave them to QSettings just now, or else as QSettings holds them.
    QVariantMap keys;
    const bool parsed = QzenIni::takeLastProjectKeys(file.absoluteFilePath(), &keys);
    const QString why = QzenIni::lastError();
    if (!parsed) {
        // Copies the keys into the same sorted form the reader delivers, so readKeys does not
        // depend on which way they came.
        for (const QString& key : settings.allKeys())
            keys.insert(key, settings.value(key));
    }
    // A file that has bytes but yields no keys is refused, while a file of zero bytes passes as an
    // empty project.
    if (settings.status() != QSettings::NoError || (file.size() > 0 && keys.isEmpty())) {
        *error = why.isEmpty() ? tr("The file is not a project file.") : tr("The file is not a project file: %1").arg(why);
        return false;
    }
    readKeys(keys, contents);
    // Must follow readKeys, which resets the whole contents and would wipe the keys.
    contents->keys = keys;
    return true;
}

QVariantMap groupKeys(const QVariantMap& keys, const QString& group)
{
    const QString prefix = group + QLatin1Char('/');
    QVariantMap result;
    // Removing the same prefix from sorted keys keeps their order, so each insert can be hinted at
    // the end. For the group "Servers/3", the key "Servers/3/Name" becomes "Name".
    for (auto it = keys.lowerBound(prefix); it != keys.cend() && it.key().startsWith(prefix); ++it)
        result.insert(result.cend(), it.key().mid(prefix.size()), it.value());
    return result;
}

void readKeys(const QVariantMap& keys, QzenProjectFileContents* contents)
{
    *contents = QzenProjectFileContents();
    KeyView settings(keys);
    settings.beginGroup(QStringLiteral("Servers"));
    for (const QString& group : settings.childGroups()) {
        settings.beginGroup(group);
        if (settings.contains(QStringLiteral("Name"))) {
            QzenProjectFileServer server;
            server.group = group;
            server.name = text(settings.value(QStringLiteral("Name")));
            const QStringList subGroups = settings.childGroups();
            // Older files: the settings in a sub-group named after the server ("/" written as "%2F").
            for (const QString& candidate : {server.name, QString(server.name).replace(QLatin1Char('/'), QLatin1String("%2F"))})
                if (!candidate.isEmpty() && subGroups.contains(candidate)) {
                    server.settingsGroup = candidate;
                    break;
                }
            server.connected = settings.value(QStringLiteral("Connected")).toBool();
            const QVariant id = settings.value(QStringLiteral("ProjectServerId"));
            // toUInt also sets the flag: a missing or non-numeric id gives 0 with
            // hasProjectServerId false, which tells it apart from a stored 0.
            server.projectServerId = int(id.toUInt(&server.hasProjectServerId));
            settings.beginGroup(QStringLiteral("Namespaces"));
            server.namespaces = namespaceTable(settings.entries());
            settings.endGroup();
            contents->servers.append(server);
        } else {
            contents->skipped.append(tr("server entry %1: it has no name").arg(group));
        }
        settings.endGroup();
    }
    settings.endGroup();
    // The groups are the servers' ids, given in the tree's order; the store sorts them as text
    // ("10" before "2"). Numbers in their order first, any other group after them in the store's order.
    const auto rank = [](const QzenProjectFileServer& server) {
        bool number = false;
        const qulonglong id = server.group.toULongLong(&number);
        // Groups that are not numbers share the highest rank, so "2", "10", "x" rank as 2, 10 and
        // the maximum; the stable sort keeps equal ranks in their present order.
        return number ? id : ULLONG_MAX;
    };
    std::vector<std::pair<qulonglong, int>> order;
    order.reserve(size_t(contents->servers.size()));
    for (int i = 0; i < contents->servers.size(); ++i)
        order.emplace_back(rank(contents->servers.at(i)), i);
    const auto byRank = [](const std::pair<qulonglong, int>& a, const std::pair<qulonglong, int>& b) {
        return a.first < b.first;
    };
    // Ranks are sorted with their list indexes instead of the servers themselves, and the list is
    // rebuilt only if the order is wrong.
    if (!std::is_sorted(order.cbegin(), order.cend(), byRank)) {
        std::stable_sort(order.begin(), order.end(), byRank);
        QList<QzenProjectFileServer> sorted;
        sorted.reserve(int(order.size()));
        for (const auto& entry : order)
            sorted.append(contents->servers.at(entry.second));
        contents->servers = sorted;
    }

    settings.beginGroup(QStringLiteral("Documents"));
    for (const QString& group : settings.childGroups()) {
        QzenProjectFileDocument document;
        document.group = group;
        document.name = nameFromGroup(group);
        document.type = text(settings.value(group + QStringLiteral("/DocumentType")));
        // Both type names are reported as one, so users of the contents need to handle only the
        // second.
        if (document.type == QLatin1String("Data Access Classic View"))
            document.type = QStringLiteral("Data Access View");
        bool hasPosition = false;
        const int position = settings.value(group + QStringLiteral("/Position")).toInt(&hasPosition);
        // INT_MAX puts documents without a readable position behind those that have one.
        document.position = hasPosition ? position : INT_MAX;
        contents->documents.append(document);
    }
    settings.endGroup();
    // Saved positions first, in their order; documents of older files after them in the store's order.
    std::stable_sort(contents->documents.begin(), contents->documents.end(),
        [](const QzenProjectFileDocument& a, const QzenProjectFileDocument& b) { return a.position < b.position; });
}

} // namespace QzenProjectFile
