// Our INI reader and writer: value forms we never write are refused (or dropped) before any decoding,
// what we write reads back the same through our reader and through Qt's own INI format, and files
// written by Qt's INI format read the same through ours; a write cut short keeps the old file.
#include "filesizelimit.h"

#include <app/qzenini.h>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTemporaryDir>

namespace {

// One bad line: a label for failure traces and the value text. A doubled backslash in the literals
// is a single one in the file, so \0 is two plain characters there and no real zero byte cuts the
// QByteArray short.
struct Foreign
{
    const char* name;
    QByteArray line;  // value text after "Bad="
};

// Every way the serialised-value marker can be spelt: plain, escaped, octal, quoted, split across a
// continued line, inside a list, and the other "@" forms we never write.
const Foreign foreignForms[] = {
    {"plain", "@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)"},
    {"hex paren", "@Variant\\x28\\0\\0\\0\\x7f)"},
    {"octal paren", "@Variant\\050\\0\\0\\0\\x7f)"},
    {"hex at", "\\x40Variant(\\0\\0\\0\\x7f)"},
    {"octal at", "\\100Variant(\\0)"},
    {"quoted", "\"@Variant(\\0\\0\\0\\x7f)\""},
    {"half quoted", "\"@Var\"iant(\\0)"},
    {"continued line", "@Var\\\niant(\\0)"},
    {"continued crlf", "@Var\\\r\niant(\\0)"},
    {"leading blanks", "   @Variant(\\0)"},
    {"list item", "a, @Variant(\\0), b"},
    {"quoted list item", "a, \"@Variant(\\0)\""},
    {"date time", "@DateTime(\\0\\0\\0\\x10\\0)"},
    {"unknown form", "@Whatever(1)"},
    {"bare at", "@"},
    {"size not numbers", "@Size(a b)"},
    {"rect short", "@Rect(1 2 3)"},
    {"byte array open", "@ByteArray(abc"},
};

TEST(IniForeignValues, RefusedOrDroppedBeforeDecoding)
{
    for (const Foreign& form : foreignForms) {
        SCOPED_TRACE(form.name);
        // The bad value stands between a good key of the same group and a later section, so a
        // reader that loses its place after it, for example on a continued line, would miss
        // Other/Last. The backslash separates groups in the file, which is why 1\Bad under
        // [Servers] is reported as Servers/1/Bad.
        const QByteArray file = "[Servers]\n1\\Name=kept\n1\\Bad=" + form.line + "\n[Other]\nLast=yes\n";
        QVariantMap map;
        QString error;
        EXPECT_FALSE(QzenIni::parse(file, QzenIni::Foreign::RefuseFile, &map, &error));
        EXPECT_TRUE(map.isEmpty());
        EXPECT_TRUE(error.contains(QStringLiteral("Servers/1/Bad"))) << error.toStdString();

        ASSERT_TRUE(QzenIni::parse(file, QzenIni::Foreign::DropValue, &map));
        EXPECT_FALSE(map.contains(QStringLiteral("Servers/1/Bad")));
        EXPECT_EQ(map.value(QStringLiteral("Servers/1/Name")).toString(), QStringLiteral("kept"));
        EXPECT_EQ(map.value(QStringLiteral("Other/Last")).toString(), QStringLiteral("yes"));
    }
}

TEST(IniForeignValues, OversizedFileRefusedUnparsed)
{
    QVariantMap map;
    QString error;
    // One byte over the limit. Even DropValue, which forgives single values, must refuse the file.
    const QByteArray big(int(QzenIni::MaxFileSize) + 1, 'a');
    EXPECT_FALSE(QzenIni::parse(big, QzenIni::Foreign::DropValue, &map, &error));
    EXPECT_FALSE(error.isEmpty());
}

// Both round trip tests use this map, so a new entry has to survive our writer read by both
// readers and Qt's writer read by ours.
QVariantMap sampleValues()
{
    QByteArray allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    QVariantMap map;
    // Qt's INI format puts a key without a group into the [General] section, so a real group named
    // General has to be spelt differently there, or Inner would come back without its group.
    map.insert(QStringLiteral("Top"), QStringLiteral("plain"));
    map.insert(QStringLiteral("General/Inner"), QStringLiteral("in a group named General"));
    // A leading @ marks typed values in the format, so plain text that starts with one must be
    // escaped. Text that already starts with @@ needs this too, or it would come back with one @
    // less.
    map.insert(QStringLiteral("G/at"), QStringLiteral("@Variant(looks serialised)"));
    map.insert(QStringLiteral("G/atat"), QStringLiteral("@@two"));
    map.insert(QStringLiteral("G/blanks"), QStringLiteral("  outer blanks  "));
    map.insert(QStringLiteral("G/separators"), QStringLiteral("a,b;c=d"));
    map.insert(QStringLiteral("G/quotes"), QStringLiteral("say \"hi\" \\ back"));
    // The zero character is followed by 1f, which are hex digits. Written as \x0 and then a plain
    // 1f, it would read back as the single character 0x1f, so the writer has to keep the two
    // apart.
    map.insert(QStringLiteral("G/controls"), QString::fromUtf8("tab\there\r\nline\a\b\f\v") + QChar(0) + QStringLiteral("1f"));
    // The literal is split after \xa9 because a C++ hex escape takes in as many hex digits as
    // follow: unsplit, 1a would join it. The group name in the last entry is split before its e
    // for the same reason.
    map.insert(QStringLiteral("G/unicode"), QString::fromUtf8("Mess\xc3\xa9" "1a \xe2\x82\xac \xf0\x9f\x98\x80 end"));
    map.insert(QStringLiteral("G/empty"), QString());
    map.insert(QStringLiteral("G/list"), QStringList{QStringLiteral("one"), QStringLiteral(" two, three "), QStringLiteral("@four")});
    map.insert(QStringLiteral("G/emptyList"), QStringList());
    map.insert(QStringLiteral("G/bytes"), allBytes);
    map.insert(QStringLiteral("G/size"), QSize(640, -1));
    map.insert(QStringLiteral("G/point"), QPoint(-3, 7));
    map.insert(QStringLiteral("G/rect"), QRect(1, 2, 30, 40));
    map.insert(QStringLiteral("G/number"), 42);
    map.insert(QStringLiteral("G/flag"), true);
    map.insert(QStringLiteral("G/real"), 0.1);
    map.insert(QStringLiteral("G/Sub/Deep key %/\xc3\xa4"), QStringLiteral("deep"));
    map.insert(QString::fromUtf8("Gr\xc3\xbc\xc3\x9f" "e 100%/k"), QStringLiteral("escaped group"));
    return map;
}

// How a value reads back: numbers and flags come back as texts.
void expectSame(const QVariantMap& written, const QVariantMap& read, const char* reader)
{
    SCOPED_TRACE(reader);
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        ASSERT_TRUE(read.contains(it.key()));
        const QVariant got = read.value(it.key());
        // INI text carries no number or flag type, so 42 and true come back as text and the
        // default case compares them that way. Sizes, points and rectangles have a form of their
        // own and must come back with their type.
        switch (it.value().userType()) {
        case QMetaType::QStringList:
            EXPECT_EQ(got.toStringList(), it.value().toStringList());
            break;
        case QMetaType::QByteArray:
            EXPECT_EQ(got.toByteArray(), it.value().toByteArray());
            break;
        case QMetaType::QSize:
        case QMetaType::QPoint:
        case QMetaType::QRect:
            EXPECT_EQ(got, it.value());
            break;
        default:
            EXPECT_EQ(got.toString().toStdString(), it.value().toString().toStdString());
        }
    }
    // The written keys were all found above, so equal sizes mean that the reader added none.
    EXPECT_EQ(read.size(), written.size());
}

TEST(IniRoundTrip, OurWriterReadByUsAndByQt)
{
    const QVariantMap values = sampleValues();
    const QByteArray text = QzenIni::write(values);
    QVariantMap read;
    // RefuseFile also shows that nothing our writer produces here, such as a size or a byte array,
    // counts as foreign.
    ASSERT_TRUE(QzenIni::parse(text, QzenIni::Foreign::RefuseFile, &read));
    expectSame(values, read, "ours");

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ours.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QSettings qt(path, QSettings::IniFormat);
    QVariantMap byQt;
    for (const QString& key : qt.allKeys())
        byQt.insert(key, qt.value(key));
    expectSame(values, byQt, "Qt");
}

TEST(IniRoundTrip, QtWriterReadByUs)
{
    const QVariantMap values = sampleValues();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("qt.ini"));
    {
        // QSettings writes its changes at the latest when it is destroyed, so this scope has to
        // end before the file is read below.
        QSettings qt(path, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            qt.setValue(it.key(), it.value());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QVariantMap read;
    QString error;
    ASSERT_TRUE(QzenIni::parse(file.readAll(), QzenIni::Foreign::RefuseFile, &read, &error)) << error.toStdString();
    expectSame(values, read, "ours");
}

// Qt would write a date and time as a serialised value; we write ISO text, which reads back as the same time.
TEST(IniRoundTrip, DateTimeAsIsoText)
{
    // The 345 milliseconds matter: text cut at whole seconds would read back as a different time.
    const QDateTime when(QDate(2026, 12, 12), QTime(19, 1, 2, 345));
    const QByteArray text = QzenIni::write({{QStringLiteral("AutomaticUpdate/LastUpdate"), when}});
    EXPECT_FALSE(text.contains('@'));
    QVariantMap read;
    ASSERT_TRUE(QzenIni::parse(text, QzenIni::Foreign::RefuseFile, &read));
    EXPECT_EQ(read.value(QStringLiteral("AutomaticUpdate/LastUpdate")).toDateTime(), when);
}

TEST(IniRoundTrip, HandWrittenForms)
{
    // Comments, blank lines, CRLF, blanks around '=', a key outside any section and a continued line.
    const QByteArray text = "; comment\r\nloose = value ; trailing comment\r\n\r\n[S]\r\n"
                            "a = x\\\r\n y\r\nquoted=\" a;b \"\r\nnoequals\r\n[General]\r\ng=1\r\n";
    QVariantMap map;
    ASSERT_TRUE(QzenIni::parse(text, QzenIni::Foreign::RefuseFile, &map));
    EXPECT_EQ(map.value(QStringLiteral("loose")).toString(), QStringLiteral("value"));
    // The backslash and the CRLF after it vanish while the blank that starts the next line stays,
    // which gives x y.
    EXPECT_EQ(map.value(QStringLiteral("S/a")).toString(), QStringLiteral("x y"));
    EXPECT_EQ(map.value(QStringLiteral("S/quoted")).toString(), QStringLiteral(" a;b "));
    EXPECT_EQ(map.value(QStringLiteral("g")).toString(), QStringLiteral("1"));
    // The line noequals yields no key and doesn't get the file refused. [General] adds no group
    // name, so g stands at the top level beside loose.
    EXPECT_EQ(map.size(), 4);
}

// Key and value forms as they read, the plain ones and those that need unescaping side by side.
TEST(IniRoundTrip, KeyAndValueForms)
{
    const struct {
        const char* line;
        const char* key;
        QVariant value;
    } cases[] = {
        {"a\\b=plain", "a/b", QStringLiteral("plain")},
        {"  a/b\t = \t x y \t", "a/b", QStringLiteral("x y")},
        {"\\lead\\\\twice\\\\=v", "lead/twice", QStringLiteral("v")},
        {"trail\\\\=v", "trail", QStringLiteral("v")},
        {"%41%U00DC=v", "A\xc3\x9c", QStringLiteral("v")},
        {"k\xc3\x9c=\xc3\x9c", "k\xc3\x9c", QString::fromUtf8("\xc3\x9c")},
        {"k=@String(@x)", "k", QStringLiteral("@x")},
        {"k=@@x", "k", QStringLiteral("@x")},
        {"k=a, b", "k", QStringList {QStringLiteral("a"), QStringLiteral("b")}},
        {"k=\" q \"", "k", QStringLiteral(" q ")},
        {"k=", "k", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        QVariantMap map;
        ASSERT_TRUE(QzenIni::parse(QByteArray("[S]\n") + c.line + '\n', QzenIni::Foreign::RefuseFile, &map));
        // Ends the test before firstKey() and first() run on an empty map, which QMap doesn't
        // allow.
        ASSERT_EQ(map.size(), 1);
        EXPECT_EQ(map.firstKey().toStdString(), (QStringLiteral("S/") + QString::fromUtf8(c.key)).toStdString());
        EXPECT_EQ(map.first(), c.value);
    }
}

// Files not in our order, and keys given twice: the later value holds, the order is the map's.
TEST(IniRoundTrip, UnsortedAndRepeatedKeys)
{
    QVariantMap map;
    // Section B comes twice: a is 2 in the first and 4 in the second, so 4 holds, and z from the
    // first stays.
    ASSERT_TRUE(QzenIni::parse("[B]\nz=1\na=2\n[A]\nk=3\n[B]\na=4\n", QzenIni::Foreign::RefuseFile, &map));
    EXPECT_EQ(map.keys(), (QStringList {QStringLiteral("A/k"), QStringLiteral("B/a"), QStringLiteral("B/z")}));
    EXPECT_EQ(map.value(QStringLiteral("B/a")).toString(), QStringLiteral("4"));
}

TEST(IniFormats, ProjectFormatRefusesSettingsFormatKeepsTheRest)
{
    // Two copies: QSettings keeps what it read per file name.
    QTemporaryDir dir;
    for (const char* name : {"p.uap", "s.ini"}) {
        QFile file(dir.filePath(QLatin1String(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[A]\nok=1\nbad=@Variant\\x28\\0\\0\\0\\x7f)\n");
    }
    {
        QSettings project(dir.filePath(QStringLiteral("p.uap")), QzenIni::projectFormat());
        // One bad value fails the whole project file: not even ok can be read, and lastError()
        // names the refused key.
        EXPECT_EQ(project.status(), QSettings::FormatError);
        EXPECT_TRUE(project.allKeys().isEmpty());
        EXPECT_TRUE(QzenIni::lastError().contains(QStringLiteral("A/bad")));
    }
    QSettings settings(dir.filePath(QStringLiteral("s.ini")), QzenIni::settingsFormat());
    EXPECT_EQ(settings.status(), QSettings::NoError);
    EXPECT_EQ(settings.allKeys(), QStringList{QStringLiteral("A/ok")});
}

} // namespace

// A write cut short by a full disk after its first bytes (the text fits Qt's write buffer, so the
// short write shows only when the file is closed): the sync fails and the old file stays whole.
TEST(IniWrite, CutShortKeepsTheOldFile)
{
    for (const QSettings::Format format : {QzenIni::settingsFormat(), QzenIni::projectFormat()}) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f.ini"));
        {
            QSettings settings(path, format);
            settings.setValue(QStringLiteral("A/long"), QString(4096, QLatin1Char('x')));
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        {
            QSettings settings(path, format);
            settings.setValue(QStringLiteral("A/more"), QString(4096, QLatin1Char('y')));
            // The limit is the size of the old file, and the new text is over 4096 bytes longer,
            // so it can't fit. Declared after settings, full is destroyed first; the comparison
            // below therefore also covers the destruction of settings.
            kestrova::test::FileSizeLimit full(before.size());
            // Without an active limit the sync would succeed, and the test would fail for the
            // wrong reason.
            ASSERT_TRUE(full.isActive());
            settings.sync();
            EXPECT_EQ(settings.status(), QSettings::AccessError) << format;
        }
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << format;
    }
}

// The keys QSettings read through the project format are handed over once, for that file only; a
// refused file hands over nothing.
TEST(IniFormats, ProjectKeysHandedOverOnceForTheFileRead)
{
    QTemporaryDir dir;
    // The QFile is closed as the lambda returns, so the text is in the file before QSettings reads
    // it.
    const auto writeFile = [&dir](const char* name, const QByteArray& text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return QFileInfo(path).absoluteFilePath();
    };
    const QString good = writeFile("good.uap", "[Servers]\n1\\Name=a\n");
    const QString foreign = writeFile("foreign.uap", "[S]\nk=@Variant(\\0\\0\\0\\x7f)\n");
    const QString other = writeFile("other.uap", "[Servers]\n1\\Name=b\n");
    QVariantMap keys;
    {
        QSettings settings(good, QzenIni::projectFormat());
        // A take for another file fails and still uses up the keys, so the right path finds
        // nothing left. A caller has to ask for the file just opened, and has one try.
        EXPECT_FALSE(QzenIni::takeLastProjectKeys(other, &keys));
        EXPECT_FALSE(QzenIni::takeLastProjectKeys(good, &keys)); // gone with the first take
    }
    {
        QSettings settings(other, QzenIni::projectFormat());
        ASSERT_TRUE(QzenIni::takeLastProjectKeys(other, &keys));
        EXPECT_EQ(keys, (QVariantMap {{QStringLiteral("Servers/1/Name"), QStringLiteral("b")}}));
        EXPECT_FALSE(QzenIni::takeLastProjectKeys(other, &keys));
    }
    {
        QSettings settings(foreign, QzenIni::projectFormat());
        EXPECT_NE(settings.status(), QSettings::NoError);
        EXPECT_FALSE(QzenIni::takeLastProjectKeys(foreign, &keys));
    }
}

TEST(IniNumberedOrder, NumbersByValueOtherTextAsText)
{
    struct Pair
    {
        const char* a;
        const char* b;
        bool less;
    };
    // Runs of digits compare by value and the text around them as text; a digit run sorts before a
    // letter, and the empty text before both. Where values are equal the text decides, so 007 and
    // 7 still have a fixed order. Equal names give false, as sorting needs a strict order.
    const Pair pairs[] = {
        {"996", "1000", true},       // padded to three digits: text order puts 1000 first
        {"1000", "996", false},
        {"9", "10", true},
        {"007", "7", true},          // equal value: by text
        {"7", "007", false},
        {"7", "7", false},
        {"0", "00", true},
        {"PushServer9", "PushServer10", true},
        {"RecentServer2.Name", "RecentServer10.Name", true},
        {"Sheet 10", "Sheet 2", false},
        {"99999999999999999999", "100000000000000000000", true},  // beyond any integer type
        {"12", "a", true},
        {"a", "12", false},
        {"a10b2", "a10b10", true},
        {"", "0", true},
        {"x", "x1", true},
    };
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(std::string(pair.a) + " < " + pair.b);
        EXPECT_EQ(QzenIni::numberedLess(QString::fromLatin1(pair.a), QString::fromLatin1(pair.b)), pair.less);
    }
    // Plain text order would put a10 before a2. The names keep their zeros, as in 0999; just their
    // order changes.
    const QStringList names = {QStringLiteral("1000"), QStringLiteral("b"), QStringLiteral("0999"), QStringLiteral("001"),
        QStringLiteral("a2"), QStringLiteral("a10")};
    EXPECT_EQ(QzenIni::numberedOrder(names), (QStringList{QStringLiteral("001"), QStringLiteral("0999"), QStringLiteral("1000"),
                                                 QStringLiteral("a2"), QStringLiteral("a10"), QStringLiteral("b")}));
}

TEST(IniNumberedOrder, GroupsOfAPrefixWithTheirKeys)
{
    QVariantMap keys;
    keys.insert(QStringLiteral("Items"), 1);                  // the group's own key: no item
    keys.insert(QStringLiteral("Items/loose"), 2);            // a key directly below: no group
    keys.insert(QStringLiteral("Items/1000/Name"), QStringLiteral("thousand"));
    keys.insert(QStringLiteral("Items/1000/Sub/Deep"), QStringLiteral("deep"));
    keys.insert(QStringLiteral("Items/1000-x/Name"), QStringLiteral("neighbour"));  // sorts between "1000" keys as text
    keys.insert(QStringLiteral("Items/996/Name"), QStringLiteral("nine"));
    keys.insert(QStringLiteral("Items/0997/Name"), QStringLiteral("padded"));
    keys.insert(QStringLiteral("Items/10000/Name"), QStringLiteral("ten thousand"));
    keys.insert(QStringLiteral("Other/1/Name"), QStringLiteral("other"));
    keys.insert(QStringLiteral("ItemsMore/1/Name"), QStringLiteral("not below"));

    // The slash that ends the prefix keeps ItemsMore out. In the map, - sorts before / and 0 after
    // it, so the groups lie there as 0997, 1000-x, 1000, 10000, 996; the result orders them by
    // number, with 1000-x after the plain 1000.
    const QVector<QzenIni::GroupRange> groups = QzenIni::numberedGroups(keys, QStringLiteral("Items/"));
    QStringList names;
    QStringList values;
    for (const QzenIni::GroupRange& group : groups) {
        names.append(group.name);
        QStringList inGroup;
        // A group is a range of map iterators with end excluded, and it covers deeper levels too:
        // 1000 gives thousand+deep. The map has to stay unchanged while the ranges are in use.
        for (auto it = group.begin; it != group.end; ++it)
            inGroup.append(it.value().toString());
        values.append(inGroup.join(QLatin1Char('+')));
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("996"), QStringLiteral("0997"), QStringLiteral("1000"), QStringLiteral("1000-x"),
                         QStringLiteral("10000")}));
    EXPECT_EQ(values, (QStringList{QStringLiteral("nine"), QStringLiteral("padded"), QStringLiteral("thousand+deep"),
                          QStringLiteral("neighbour"), QStringLiteral("ten thousand")}));
    // A prefix with no keys below it gives an empty result. The top level gives Items, ItemsMore
    // and Other.
    EXPECT_TRUE(QzenIni::numberedGroups(keys, QStringLiteral("None/")).isEmpty());
    // At the top level every first segment with keys below it is a group.
    EXPECT_EQ(QzenIni::numberedGroups(keys, QString()).size(), 3);
}
