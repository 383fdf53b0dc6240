// Our own reader and writer of INI files in the layout Qt's INI format uses, registered as QSettings
// formats: project files and the user settings file are read by this code only, so no byte of a
// file reaches Qt's decoder of serialised values. Values come back as texts, text lists, byte
// arrays, sizes, points and rectangles; any other "@" form (a serialised Qt value above all) is
// refused. Qt Core only.
#pragma once

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

namespace QzenIni {

// What to do with a value in a form we never write (a serialised Qt value, "@DateTime(…)" …).
enum class Foreign {
    RefuseFile,  // the whole file is refused (project files)
    DropValue    // the key is left out (the user settings file keeps its other keys)
};

// Larger files are refused without being parsed.
constexpr qint64 MaxFileSize = 64 * 1024 * 1024;

// Parses INI text into QSettings keys ("Group/Sub/Key"). Returns false, with error set, for a file
// that holds a foreign value form under Foreign::RefuseFile or is larger than MaxFileSize.
bool parse(const QByteArray& data, Foreign foreign, QVariantMap* map, QString* error = nullptr);

// INI text for QSettings keys, readable by parse() and by Qt's INI format. Values of other types
// than text, number, flag, list, byte array, size, point, rectangle and date/time are left out.
QByteArray write(const QVariantMap& map);

// The QSettings formats over parse() and write(): project files refuse foreign values, the user
// settings file drops them. Both use the extension ".ini" for QSettings' own file names.
QSettings::Format projectFormat();
QSettings::Format settingsFormat();

// Why the last read through one of these formats on this thread was refused (empty when it was not).
QString lastError();

// The keys of the last project file QSettings read through projectFormat() on this thread, when that
// was the file named (absolute path): handed over once (shared, not copied), so that the file is not
// read a second time through QSettings. False when QSettings did not read it just now (its cache).
bool takeLastProjectKeys(const QString& absoluteFilePath, QVariantMap* keys);

// Numbered groups and keys ("7", "007", "Server12", "RecentServer3.Name") in the order of their
// numbers: runs of digits compare by value (any length), other characters as text; names of equal
// value by their text ("007" before "7"). Every restore of numbered entries reads in this order,
// whatever padding the file has: text order would put "1000" before "996".
bool numberedLess(const QString& a, const QString& b);
QStringList numberedOrder(QStringList names);

// A group directly below a prefix of a file's keys, with the range of its keys ("<prefix><name>/…").
struct GroupRange
{
    QString name;
    QVariantMap::const_iterator begin;
    QVariantMap::const_iterator end;
};
// The groups directly below prefix (empty, or a text ending in '/') in numbered order. Keys directly
// below prefix belong to no group. Each group costs one lookup, not a walk over its keys. The
// iterators point into keys, which must not change (nor detach) while they are used.
QVector<GroupRange> numberedGroups(const QVariantMap& keys, const QString& prefix);

} // namespace QzenIni
