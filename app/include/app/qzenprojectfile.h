// Reading and writing the parts of a project file that need no widgets: the server and document
// groups, the namespace tables and the escaping of group names. Qt Core only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QSettings;

struct QzenProjectFileServer
{
    QString group;          // child group of "Servers"
    QString settingsGroup;  // older files: the sub-group named after the server that holds its settings
    QString name;
    bool connected = false;
    bool hasProjectServerId = false;
    int projectServerId = 0;
    QStringList namespaces;  // index = namespace index; gaps hold empty texts
};

struct QzenProjectFileDocument
{
    QString group;  // child group of "Documents"
    QString name;   // the document's name (group name unescaped)
    QString type;
    int position = 0;  // "Position" (the tab order); INT_MAX when the file has none
};

struct QzenProjectFileContents
{
    QList<QzenProjectFileServer> servers;
    QList<QzenProjectFileDocument> documents;
    QVariantMap keys;  // every key of the file ("Group/Sub/Key"), for reading a server's settings
    QStringList skipped;  // entries of the file that are not read, each with the reason
};

namespace QzenProjectFile {

// Highest namespace index kept from a file (namespace indices are 16-bit).
constexpr int MaxNamespaceIndex = 0xFFFF;

// A group name for any text: '%', '/' and '\' are percent-escaped, so that the name stays one group.
QString groupName(const QString& name);
QString nameFromGroup(const QString& group);

// Reads the keys of the current group as a namespace table: each key is an index, gaps are kept
// as empty texts. Keys that are not numbers or exceed MaxNamespaceIndex are ignored.
QStringList readNamespaces(QSettings& settings);
void writeNamespaces(QSettings& settings, const QStringList& namespaces);

// Reads the server and document entries of a project file opened in QzenIni::projectFormat(). Returns false,
// with error set, for a file that cannot be read or is not a project file; contents is then empty.
bool read(QSettings& settings, QzenProjectFileContents* contents, QString* error);

// Every key below the group ("<group>/..."), named relative to it, from the sorted keys of a file.
QVariantMap groupKeys(const QVariantMap& keys, const QString& group);

// The same entries from the keys of a file as our INI reader gives them (QzenIni::parse()).
void readKeys(const QVariantMap& keys, QzenProjectFileContents* contents);

} // namespace QzenProjectFile
