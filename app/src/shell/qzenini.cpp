/*
 * Converts between INI text and a map of QVariants, and registers two QSettings formats on top of
 * that. A read goes through readFile to parse, which tries a quick path for keys and values and
 * falls back to the unescape functions and rawToValue; a write goes through write, escapeKey and
 * writeValue, whose escapes the reading side must undo. The formats differ in what an unknown
 * value form does: the project format refuses the file, the settings format drops the value.
 * Thread-local variables carry the last error and the last project's keys past QSettings to
 * lastError and takeLastProjectKeys. The remaining functions order names and key groups by the
 * numbers in them.
 */
#include <app/qzenini.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

QString iniText(const char* text)
{
    return QCoreApplication::translate("QzenIni", text);
}

// The -1 for a non-digit is how callers find the end of a number; unescapeValue uses it for octal
// too and stops at digits above 7 itself.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Line ends are left out on purpose: parse and unescapeValue test for them separately.
bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Plain bytes are UTF-8; "%XX" and "%UXXXX" are characters; '\' separates groups.
QString unescapeKey(const QByteArray& text)
{
    QString key;
    QByteArray run;
    // Bytes are gathered and decoded together, since one UTF-8 character may span several. Every
    // directly added character needs a flush first, or it would overtake the bytes before it.
    const auto flush = [&] {
        key += QString::fromUtf8(run);
        run.clear();
    };
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '\\') {
            flush();
            key += QLatin1Char('/');
            continue;
        }
        if (c == '%') {
            // For "%U0416" this gives four digits starting at offset 2, code 0x0416, and i is left
            // on the last digit for the loop to step past. An incomplete escape such as "%4" at
            // the end stays as plain text. Each escape is one UTF-16 unit, so a character beyond
            // 0xFFFF takes two of them.
            const int digits = i + 1 < text.size() && text.at(i + 1) == 'U' ? 4 : 2;
            const int first = i + 1 + (digits == 4 ? 1 : 0);
            uint code = 0;
            int got = 0;
            for (; got < digits && first + got < text.size(); ++got) {
                const int d = hexDigit(text.at(first + got));
                if (d < 0)
                    break;
                code = code * 16 + uint(d);
            }
            if (got == digits) {
                flush();
                key += QChar(ushort(code));
                i = first + digits - 1;
                continue;
            }
        }
        run += c;
    }
    flush();
    return key;
}

// "a//b/" → "a/b"; empty when nothing is left.
QString normalisedKey(const QString& key)
{
    return key.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// A key's bytes as normalisedKey(unescapeKey(trimmed bytes)) gives them, without the general path
// for the common key: ASCII, no escape, no empty group.
QString keyFromBytes(const char* text, int size)
{
    // The blanks that QByteArray::trimmed drops, which the general path's result is defined by.
    const auto isBlank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (size > 0 && isBlank(text[0])) {
        ++text;
        --size;
    }
    while (size > 0 && isBlank(text[size - 1]))
        --size;
    bool plain = size > 0;
    bool separator = true; // a group separator before the first byte makes a leading one an empty group
    for (int i = 0; plain && i < size; ++i) {
        const char c = text[i];
        const bool isSeparator = c == '\\' || c == '/';
        // A separator straight after another, or at the very start, means an empty group, which
        // only normalisedKey removes: "a\b" is plain, "a\\b" is not.
        plain = uchar(c) < 0x80 && c != '%' && !(isSeparator && separator);
        separator = isSeparator;
    }
    // After the loop, separator still set means that the key ends in one, so its last group is
    // empty. An empty key arrives here as well and stays empty.
    if (!plain || separator)
        return normalisedKey(unescapeKey(QByteArray(text, size)));
    QString key = QString::fromLatin1(text, size);
    QChar* out = key.data();
    for (int i = 0; i < size; ++i) {
        if (out[i] == QLatin1Char('\\'))
            out[i] = QLatin1Char('/');
    }
    return key;
}

// As unescapeValue fills it, items holds at least one entry, which rawToValue relies on when it
// takes the first. An unquoted comma makes a list, even if nothing follows it: "a," gives "a" and
// an empty item.
struct RawValue
{
    QStringList items;
    bool isList = false;
};

// A value's text: quotes group, backslash escapes (C forms, \x hex, octal, line continuation),
// unquoted commas separate list items, unquoted blanks around items are dropped.
RawValue unescapeValue(const char* text, int size)
{
    RawValue value;
    QString item;
    QByteArray run;
    // Counts the unquoted blanks at the end of item. They are added at once, as they may turn out
    // to be inner ones, and chopped at the comma or the end: in "a b  , c" the count is 1 after
    // "a", back to 0 at "b", then 2, which leaves "a b".
    int trailing = 0;
    bool quoted = false;
    bool atStart = true;
    const auto flush = [&] {
        if (!run.isEmpty()) {
            item += QString::fromUtf8(run);
            run.clear();
            trailing = 0;
        }
    };
    const auto append = [&](QChar c) {
        flush();
        item += c;
        trailing = 0;
        atStart = false;
    };
    for (int i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == '"') {
            // A quote fixes the blanks before it and marks the item as begun, so that blanks next
            // to a quoted part are kept even when the quotes are empty.
            flush();
            quoted = !quoted;
            trailing = 0;
            atStart = false;
        } else if (c == '\\') {
            if (++i >= size)
                break;
            const char e = text[i];
            if (e == 'x' || (e >= '0' && e <= '7')) {
                const bool hex = e == 'x';
                // Octal digits start at the escape letter itself, hex digits after the x: "\101"
                // and "\x41" both give 65, an A.
                int j = hex ? i + 1 : i;
                uint code = 0;
                for (; j < size; ++j) {
                    const int d = hexDigit(text[j]);
                    if (d < 0 || (!hex && d > 7))
                        break;
                    // The number has no maximum length, so it is capped: 0x110000 * 16 + 15 still
                    // fits a uint, and the capped code remains above 0xFFFF and becomes the
                    // replacement character.
                    code = std::min<uint>(code * (hex ? 16 : 8) + uint(d), 0x110000);
                }
                i = j - 1;
                append(code <= 0xFFFF ? QChar(ushort(code)) : QChar(QChar::ReplacementCharacter));
            } else if (e == '\n' || e == '\r') {
                // A two-byte line end counts as one, the same rule as in parse's scan. Nothing is
                // added, so the lines join directly.
                if (i + 1 < size && (text[i + 1] == '\n' || text[i + 1] == '\r') && text[i + 1] != e)
                    ++i;
            } else {
                static const char from[] = "abfnrtv";
                static const char to[] = "\a\b\f\n\r\t\v";
                // The two tables pair up by position; a character not in them, such as a quote,
                // stands for itself. The test for zero is there because strchr would find the
                // terminator.
                const char* at = e ? std::strchr(from, e) : nullptr;
                append(QLatin1Char(at ? to[at - from] : e));
            }
        } else if (!quoted && c == ',') {
            flush();
            item.chop(trailing);
            value.items.append(item);
            item.clear();
            trailing = 0;
            atStart = true;
            value.isList = true;
        } else if (!quoted && (isSpace(c) || c == '\n' || c == '\r')) {
            if (!atStart) {
                flush();
                item += QLatin1Char(c);
                ++trailing;
            }
        } else if (uchar(c) < 0x80) {
            append(QLatin1Char(c));
        } else {
            run += c;
            atStart = false;
        }
    }
    flush();
    item.chop(trailing);
    value.items.append(item);
    return value;
}

// Demands exactly count numbers. On failure out may be partly filled, so callers use it only after
// true, and it must have room for count ints.
bool parseInts(const QString& text, int count, int* out)
{
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        out[i] = parts.at(i).toInt(&ok);
        if (!ok)
            return false;
    }
    return true;
}

// One item as the value it stands for; false for a form we never write.
bool itemValue(const QString& text, QVariant* value)
{
    if (!text.startsWith(QLatin1Char('@'))) {
        *value = text;
        return true;
    }
    if (text.startsWith(QLatin1String("@@"))) {
        *value = text.mid(1);
        return true;
    }
    if (text == QLatin1String("@Invalid()")) {
        *value = QVariant();
        return true;
    }
    if (!text.endsWith(QLatin1Char(')')))
        return false;
    // Cuts the prefix and the closing bracket: "@Size(800 600)" has 14 characters, so mid(6, 7)
    // leaves "800 600".
    const auto inner = [&text](int prefix) { return text.mid(prefix, text.size() - prefix - 1); };
    int n[4];
    if (text.startsWith(QLatin1String("@String("))) {
        *value = inner(8);
        return true;
    }
    if (text.startsWith(QLatin1String("@ByteArray("))) {
        *value = inner(11).toLatin1();
        return true;
    }
    if (text.startsWith(QLatin1String("@Size(")) && parseInts(inner(6), 2, n)) {
        *value = QSize(n[0], n[1]);
        return true;
    }
    if (text.startsWith(QLatin1String("@Point(")) && parseInts(inner(7), 2, n)) {
        *value = QPoint(n[0], n[1]);
        return true;
    }
    if (text.startsWith(QLatin1String("@Rect(")) && parseInts(inner(6), 4, n)) {
        *value = QRect(n[0], n[1], n[2], n[3]);
        return true;
    }
    // Reached by known names with wrong numbers, such as "@Rect(1 2)", and by unknown forms.
    // Ordinary text cannot end up here if writeItem wrote it, because that doubles a leading '@'.
    return false;
}

bool rawToValue(const RawValue& raw, QVariant* value)
{
    if (!raw.isList)
        return itemValue(raw.items.first(), value);
    QVariantList list;
    // A list of texts only becomes a QStringList; a single other item, even "@Invalid()", makes it
    // a QVariantList.
    bool allText = true;
    for (const QString& text : raw.items) {
        QVariant item;
        if (!itemValue(text, &item))
            return false;
        allText = allText && item.type() == QVariant::String;
        list.append(item);
    }
    if (!allText) {
        *value = list;
        return true;
    }
    QStringList texts;
    texts.reserve(list.size());
    for (const QVariant& item : qAsConst(list))
        texts.append(item.toString());
    *value = texts;
    return true;
}

// The common value, read without the general path: ASCII text without quotes, escapes, list commas
// or '@' forms; blanks around it dropped. False when the general path must read it.
bool plainValue(const char* text, int size, QVariant* value)
{
    while (size > 0 && isSpace(text[0])) {
        ++text;
        --size;
    }
    while (size > 0 && isSpace(text[size - 1]))
        --size;
    // Checked after trimming, since the general path also drops blanks before it recognises an '@'
    // form. Numbers are not converted: "42" is returned as a string.
    if (size > 0 && text[0] == '@')
        return false;
    for (int i = 0; i < size; ++i) {
        const char c = text[i];
        if (uchar(c) >= 0x80 || c == '"' || c == '\\' || c == ',' || c == '\n' || c == '\r')
            return false;
    }
    *value = QString::fromLatin1(text, size);
    return true;
}

void escapeKey(const QString& key, QByteArray* out)
{
    // The fixed widths of two and four digits are what unescapeKey expects: a tab becomes "%09"
    // and U+0416 becomes "%U0416". A '%' or backslash inside a name is escaped as well, so that it
    // is not read back as an escape or a group separator.
    for (const QChar qc : key) {
        const ushort c = qc.unicode();
        if (c == '/')
            *out += '\\';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')
            *out += char(c);
        else if (c <= 0xFF)
            *out += '%' + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
        else
            *out += "%U" + QByteArray::number(c, 16).toUpper().rightJustified(4, '0');
    }
}

// ASCII only: controls and non-ASCII characters as \x escapes (a following hex digit is escaped
// too, so that it does not join the number); quoted when it holds a separator or outer blanks.
void escapeText(const QString& text, QByteArray* out)
{
    QByteArray body;
    bool needsQuotes = false;
    bool escapeHexDigit = false;
    for (const QChar qc : text) {
        const ushort c = qc.unicode();
        // Unquoted, a semicolon would start a comment in parse and a comma would split the text
        // into a list.
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        // unescapeValue reads as many digits as follow, so "é1" must become "\xe9\x31": as "\xe91"
        // it would be one character. The flag stays set past an escaped digit, because that escape
        // ends in digits too.
        if (escapeHexDigit && c < 0x80 && hexDigit(char(c)) >= 0) {
            body += "\\x" + QByteArray::number(c, 16);
            continue;
        }
        escapeHexDigit = false;
        static const char controls[] = "\a\b\f\n\r\t\v";
        static const char letters[] = "abfnrtv";
        const char* at = c > 0 && c < 0x20 ? std::strchr(controls, char(c)) : nullptr;
        if (c == 0) {
            body += "\\0";
            escapeHexDigit = true;
        } else if (at) {
            body += '\\';
            body += letters[at - controls];
        } else if (c == '"' || c == '\\') {
            body += '\\';
            body += char(c);
        } else if (c < 0x20 || c >= 0x7F) {
            body += "\\x" + QByteArray::number(c, 16);
            escapeHexDigit = true;
        } else {
            body += char(c);
        }
    }
    // The reader drops unquoted outer blanks. Testing for spaces is enough, as a tab is already
    // written as "\t".
    if (needsQuotes || (!body.isEmpty() && (body.startsWith(' ') || body.endsWith(' '))))
        *out += '"' + body + '"';
    else
        *out += body;
}

bool writeItem(const QVariant& value, QByteArray* out)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        *out += "@Invalid()";
        return true;
    case QMetaType::QString: {
        const QString text = value.toString();
        // "@home" is written as "@@home", and itemValue takes the extra sign off again.
        escapeText(text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text, out);
        return true;
    }
    case QMetaType::QByteArray:
        // Latin-1 maps each byte to the character of the same code and back, so arbitrary bytes
        // survive.
        escapeText(QLatin1String("@ByteArray(") + QString::fromLatin1(value.toByteArray().constData(), value.toByteArray().size()) + QLatin1Char(')'), out);
        return true;
    case QMetaType::QSize: {
        const QSize s = value.toSize();
        *out += "@Size(" + QByteArray::number(s.width()) + ' ' + QByteArray::number(s.height()) + ')';
        return true;
    }
    case QMetaType::QPoint: {
        const QPoint p = value.toPoint();
        *out += "@Point(" + QByteArray::number(p.x()) + ' ' + QByteArray::number(p.y()) + ')';
        return true;
    }
    case QMetaType::QRect: {
        const QRect r = value.toRect();
        *out += "@Rect(" + QByteArray::number(r.x()) + ' ' + QByteArray::number(r.y()) + ' '
            + QByteArray::number(r.width()) + ' ' + QByteArray::number(r.height()) + ')';
        return true;
    }
    case QMetaType::QDateTime:
        // Written as plain ISO text, so it reads back as a string and not as a QDateTime.
        escapeText(value.toDateTime().toString(Qt::ISODateWithMs), out);
        return true;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        // Lists do not nest; a list inside a list makes writeValue fail and write leave out the
        // entry.
        return false;
    default:
        if (!value.canConvert<QString>())
            return false;
        escapeText(value.toString(), out);
        return true;
    }
}

bool writeValue(const QVariant& value, QByteArray* out)
{
    if (value.userType() != QMetaType::QStringList && value.userType() != QMetaType::QVariantList)
        return writeItem(value, out);
    const QVariantList items = value.toList();
    // With no items there would be no text, which reads back as an empty string; this form reads
    // back as an invalid QVariant. A list of one item has no comma and returns as that single
    // item.
    if (items.isEmpty()) {
        *out += "@Invalid()";
        return true;
    }
    for (int i = 0; i < items.size(); ++i) {
        if (i > 0)
            *out += ", ";
        // A failure can leave part of the list in out; write then discards the whole line.
        if (!writeItem(items.at(i), out))
            return false;
    }
    return true;
}

// A QSettings read function can only return true or false, so the reason is kept here. Each
// readFile clears it first, so it is empty after a successful read.
thread_local QString lastReadError;
// The last project file read on this thread, until taken.
thread_local QString lastProjectPath;
thread_local QVariantMap lastProjectKeys;

bool readFile(QIODevice& device, QSettings::SettingsMap& map, QzenIni::Foreign foreign)
{
    lastReadError.clear();
    if (device.size() > QzenIni::MaxFileSize) {
        lastReadError = iniText("The file is larger than %1 MB.").arg(QzenIni::MaxFileSize / (1024 * 1024));
        return false;
    }
    // A file is read at its size: asking for the largest size at once would allocate 64 MB for
    // every read of a small file. A file that grew meanwhile is read on up to the limit.
    const qint64 size = device.isSequential() ? QzenIni::MaxFileSize : qMin(device.size(), QzenIni::MaxFileSize);
    // The extra byte reveals growth: for a size of 100, getting 101 bytes means more may follow.
    // The second read allows one byte over the limit in total, so that parse sees the excess and
    // refuses instead of accepting a cut file.
    QByteArray data = device.read(size + 1);
    if (data.size() > size)
        data += device.read(QzenIni::MaxFileSize + 1 - data.size());
    return QzenIni::parse(data, foreign, &map, &lastReadError);
}

bool readProject(QIODevice& device, QSettings::SettingsMap& map)
{
    // Cleared before reading, so that after a failure takeLastProjectKeys cannot hand out an
    // earlier file's keys.
    lastProjectPath.clear();
    lastProjectKeys.clear();
    if (!readFile(device, map, QzenIni::Foreign::RefuseFile))
        return false;
    // Other devices have no path to match, so their keys are not kept.
    if (const auto* file = qobject_cast<QFile*>(&device)) {
        lastProjectPath = QFileInfo(*file).absoluteFilePath();
        lastProjectKeys = map;
    }
    return true;
}

bool readSettings(QIODevice& device, QSettings::SettingsMap& map)
{
    return readFile(device, map, QzenIni::Foreign::DropValue);
}

bool writeFile(QIODevice& device, const QSettings::SettingsMap& map)
{
    const QByteArray text = QzenIni::write(map);
    if (device.write(text) != text.size())
        return false;
    // A buffered file takes the text whole and writes it only when closed, where a short write
    // (a full disk) is not seen by the caller and a cut file would replace the old one.
    auto* file = qobject_cast<QFileDevice*>(&device);
    return !file || file->flush();
}

} // namespace

namespace QzenIni {

// Clears the map first and refills it; a key given twice keeps its later value. Lines without '='
// and entries with an empty key are skipped silently.
bool parse(const QByteArray& data, Foreign foreign, QVariantMap* map, QString* error)
{
    map->clear();
    // Emptying the map means a refusal never leaves half a file behind. The error pointer may be
    // null.
    const auto refuse = [map, error](const QString& why) {
        map->clear();
        if (error)
            *error = why;
        return false;
    };
    if (data.size() > MaxFileSize)
        return refuse(iniText("The file is larger than %1 MB.").arg(MaxFileSize / (1024 * 1024)));
    const char* text = data.constData();
    const int size = data.size();
    QString section;
    int i = 0;
    while (i < size) {
        const char c = text[i];
        if (isSpace(c) || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        // '#' starts a comment only here, at the beginning of a line; inside an entry only ';'
        // does, so "k=a#b" keeps its "#b".
        if (c == ';' || c == '#' || c == '[') {
            int end = i;
            while (end < size && text[end] != '\n' && text[end] != '\r')
                ++end;
            if (c == '[') {
                QByteArray name(text + i + 1, end - i - 1);
                // Text after the bracket is ignored; without a closing bracket the rest of the
                // line is the name.
                const int close = name.indexOf(']');
                if (close >= 0)
                    name.truncate(close);
                // [General] holds keys without a group; a group named General is written [%General].
                if (name.compare("general", Qt::CaseInsensitive) == 0)
                    section.clear();
                else
                    section = normalisedKey(name == "%General" ? QStringLiteral("General") : unescapeKey(name));
            }
            i = end;
            continue;
        }
        // One entry: up to an unquoted line end or comment; a backslash joins the next line.
        const int start = i;
        // Only the first unquoted '=' divides key and value, so later ones belong to the value.
        int equals = -1;
        bool quoted = false;
        for (; i < size; ++i) {
            const char d = text[i];
            if (d == '\\') {
                // The escaped character is stepped over unseen, so that an escaped quote or
                // semicolon neither opens a quote nor ends the entry. An escaped CR LF is stepped
                // over as a pair, or its second byte would end the entry.
                if (i + 1 < size)
                    ++i;
                if (i + 1 < size && (text[i] == '\r' || text[i] == '\n') && (text[i + 1] == '\r' || text[i + 1] == '\n')
                    && text[i] != text[i + 1])
                    ++i;
            } else if (d == '"') {
                quoted = !quoted;
            } else if (!quoted) {
                if (d == '=' && equals < 0)
                    equals = i;
                else if (d == '\n' || d == '\r' || d == ';')
                    break;
            }
        }
        // The value stops here while the scan moves on past a comment: "k=v ; note" gives " v ",
        // which is trimmed to "v" later.
        const int end = i;
        while (i < size && text[i] != '\n' && text[i] != '\r')
            ++i;
        if (equals < 0)
            continue;
        QString key = keyFromBytes(text + start, equals - start);
        if (key.isEmpty())
            continue;
        // Under [A], the line "b\c=1" yields the key "A/b/c".
        if (!section.isEmpty())
            key = section + QLatin1Char('/') + key;
        QVariant value;
        if (!plainValue(text + equals + 1, end - equals - 1, &value)
            && !rawToValue(unescapeValue(text + equals + 1, end - equals - 1), &value)) {
            if (foreign == Foreign::RefuseFile)
                return refuse(iniText("The value of %1 is of a form this application never writes.").arg(key));
            continue;
        }
        // Files we write are sorted: the end is then the right place, found without a search.
        if (map->isEmpty() || (map->lastKey() < key))
            map->insert(map->cend(), key, value);
        else
            map->insert(key, value);
    }
    return true;
}

QByteArray write(const QVariantMap& map)
{
    // Sections by the first part of the key; keys without a group in [General].
    QMap<QString, QByteArray> sections;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        // "a/b/c" goes to section "a" as "b\c". Without a slash the result is -1, so mid(0) takes
        // the whole key and the section name is empty, which also sorts [General] first.
        const int slash = it.key().indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : it.key().left(slash);
        QByteArray line;
        escapeKey(it.key().mid(slash + 1), &line);
        line += '=';
        // Left out before the section is touched, so a section whose entries all fail is not
        // written at all.
        if (!writeValue(it.value(), &line))
            continue;
        line += '\n';
        sections[section] += line;
    }
    QByteArray out;
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        if (!out.isEmpty())
            out += '\n';
        out += '[';
        // parse takes [general] in any case as no group, so a group with such a name needs a
        // disguise: "general" becomes "%67eneral", its first letter written as its hex code.
        if (it.key().isEmpty())
            out += "General";
        else if (it.key() == QLatin1String("General"))
            out += "%General";
        else if (it.key().compare(QLatin1String("general"), Qt::CaseInsensitive) == 0)
            out += "%" + QByteArray::number(it.key().at(0).unicode(), 16).toUpper() + it.key().mid(1).toLatin1();
        else
            escapeKey(it.key(), &out);
        out += "]\n";
        out += it.value();
    }
    return out;
}

QSettings::Format projectFormat()
{
    // A function static registers the format once, however often it is asked for.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("uap"), readProject, writeFile, Qt::CaseSensitive);
    return format;
}

QSettings::Format settingsFormat()
{
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("ini"), readSettings, writeFile, Qt::CaseSensitive);
    return format;
}

// Hands the keys over once: they are dropped even when the path does not match. It must run on the
// thread that read the file, with the path spelled as absoluteFilePath gives it. On false, keys is
// left untouched.
bool takeLastProjectKeys(const QString& absoluteFilePath, QVariantMap* keys)
{
    const bool same = !lastProjectPath.isEmpty() && lastProjectPath == absoluteFilePath;
    if (same)
        *keys = lastProjectKeys;
    lastProjectPath.clear();
    lastProjectKeys.clear();
    return same;
}

QString lastError()
{
    return lastReadError;
}

namespace {

// QChar::isDigit would also accept digits of other scripts, which the code comparison below cannot
// rank against these.
bool asciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// <0, 0, >0 as a sorts before, with or after b by number; 0 also for "7" and "007".
int compareNumbered(const QString& a, const QString& b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (!asciiDigit(a.at(i)) || !asciiDigit(b.at(j))) {
            if (a.at(i) != b.at(j))
                return a.at(i) < b.at(j) ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        int endA = i;
        while (endA < a.size() && asciiDigit(a.at(endA)))
            ++endA;
        int endB = j;
        while (endB < b.size() && asciiDigit(b.at(endB)))
            ++endB;
        // Leading zeros say nothing about the value; one digit stays.
        while (i < endA - 1 && a.at(i) == QLatin1Char('0'))
            ++i;
        while (j < endB - 1 && b.at(j) == QLatin1Char('0'))
            ++j;
        // Without leading zeros the longer run is the larger number, so "n9" sorts before "n10"
        // and no run is too long to compare. Runs of equal length rank the same as text and as
        // numbers.
        if (endA - i != endB - j)
            return endA - i < endB - j ? -1 : 1;
        const int digits = QStringRef(&a, i, endA - i).compare(QStringRef(&b, j, endB - j));
        if (digits != 0)
            return digits;
        i = endA;
        j = endB;
    }
    // One name is used up here; the one with characters left sorts later, so "a" comes before
    // "a1".
    return (i < a.size()) - (j < b.size());
}

} // namespace

bool numberedLess(const QString& a, const QString& b)
{
    // Names equal by number fall back to plain order, "007" before "7". Different names thus never
    // tie, and the sorted result does not depend on the input order.
    const int order = compareNumbered(a, b);
    return order != 0 ? order < 0 : a < b;
}

QStringList numberedOrder(QStringList names)
{
    std::sort(names.begin(), names.end(), numberedLess);
    return names;
}

// The ranges hold iterators into keys, so they are usable only while that map lives unchanged. A
// key directly under the prefix, with no further slash, belongs to no group and is passed over.
QVector<GroupRange> numberedGroups(const QVariantMap& keys, const QString& prefix)
{
    QVector<GroupRange> groups;
    auto it = keys.lowerBound(prefix);
    while (it != keys.cend() && it.key().startsWith(prefix)) {
        const int slash = it.key().indexOf(QLatin1Char('/'), prefix.size());
        if (slash < 0) {
            ++it;
            continue;
        }
        // A group's keys lie together: from this one up to the first key past "<prefix><name>/"
        // ('0' follows '/').
        GroupRange group;
        // With the prefix "Servers/" and the key "Servers/10/Url" the slash is at 10, the name is
        // "10", and the range ends at the first key not below "Servers/100".
        group.name = it.key().mid(prefix.size(), slash - prefix.size());
        group.begin = it;
        group.end = keys.lowerBound(it.key().left(slash) + QLatin1Char('0'));
        groups.append(group);
        it = group.end;
    }
    // The map is in text order, with "10" before "2", so the groups still have to be sorted by
    // number.
    std::sort(groups.begin(), groups.end(),
        [](const GroupRange& a, const GroupRange& b) { return numberedLess(a.name, b.name); });
    return groups;
}

} // namespace QzenIni
