#include <app/qzenprojectfile.h>

#include <app/qzenini.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QMap>
#include <QSettings>

namespace {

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

} // namespace

namespace QzenProjectFile {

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
        i += 2;
    }
    return name;
}

QStringList readNamespaces(QSettings& settings)
{
    QMap<int, QString> byIndex;
    for (const QString& key : settings.childKeys()) {
        bool ok = false;
        const uint index = key.toUInt(&ok);
        if (ok && index <= uint(MaxNamespaceIndex))
            byIndex.insert(int(index), text(settings.value(key)));
    }
    QStringList table;
    if (byIndex.isEmpty())
        return table;
    const int size = byIndex.lastKey() + 1;
    table.reserve(size);
    for (int i = 0; i < size; ++i)
        table.append(byIndex.value(i));
    return table;
}

void writeNamespaces(QSettings& settings, const QStringList& namespaces)
{
    for (int i = 0; i < namespaces.size(); ++i)
        if (!namespaces.at(i).isEmpty())
            settings.setValue(QString::number(i), namespaces.at(i));
}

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
    if (settings.status() != QSettings::NoError || (file.size() > 0 && settings.allKeys().isEmpty())) {
        const QString why = QzenIni::lastError();
        *error = why.isEmpty() ? tr("The file is not a project file.") : tr("The file is not a project file: %1").arg(why);
        return false;
    }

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
            server.projectServerId = int(id.toUInt(&server.hasProjectServerId));
            settings.beginGroup(QStringLiteral("Namespaces"));
            server.namespaces = readNamespaces(settings);
            settings.endGroup();
            contents->servers.append(server);
        }
        settings.endGroup();
    }
    settings.endGroup();

    settings.beginGroup(QStringLiteral("Documents"));
    for (const QString& group : settings.childGroups()) {
        QzenProjectFileDocument document;
        document.group = group;
        document.name = nameFromGroup(group);
        document.type = text(settings.value(group + QStringLiteral("/DocumentType")));
        if (document.type == QLatin1String("Data Access Classic View"))
            document.type = QStringLiteral("Data Access View");
        contents->documents.append(document);
    }
    settings.endGroup();
    return true;
}

} // namespace QzenProjectFile
