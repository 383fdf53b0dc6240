/*
 * Checks that a discovery record survives being stored and read back, through an INI file and
 * through the settings callback, and how it copies, compares and describes itself. Most tests fill
 * an endpoint description in C form, hand it to a record, write the record under a group or key
 * prefix, look at the raw keys and then compare what is read back. The password stays out of the
 * stored form, so a round trip copies it over by hand before it expects equality. Tests that need
 * a file make their own temporary directory, so they share no state and need no order.
 */
#include "guitest.h"

#include <uawidgets/qzendiscoverysetting.h>
#include <uabase/uastructurecore.h>
#include <uawidgets/qzensettingscbinterface.h>

#include <uabase/uastructurearrays.h>

#include <opcua_memory.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Replaces the text of a stack string. The old content is cleared first because the string may own
// a buffer that the attached copy would otherwise leave without an owner, so the string must be
// initialized before the first call.
void set(OpcUa_String& s, const char* text)
{
    OpcUa_String_Clear(&s);
    OpcUa_String_AttachCopy(&s, text);
}

// An endpoint with two discovery URLs, one user token policy and a certificate.
struct Endpoint
{
    // Every buffer comes from the stack's own allocator because the destructor hands the whole
    // description to the stack's Clear function, which frees the arrays, the byte string and the
    // nested strings with the matching call.
    Endpoint()
    {
        OpcUa_EndpointDescription_Initialize(&e);
        set(e.EndpointUrl, "opc.tcp://127.0.0.1:4840/path");
        set(e.Server.ApplicationUri, "urn:test:server");
        set(e.Server.ProductUri, "urn:test:product");
        set(e.Server.ApplicationName.Locale, "en");
        set(e.Server.ApplicationName.Text, "Test Server");
        e.Server.ApplicationType = OpcUa_ApplicationType_Server;
        // The count goes with the array: Clear walks as many elements as the count says, so a
        // count that is too high would free strings that do not exist and one that is too low
        // would leave some behind.
        e.Server.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(2 * sizeof(OpcUa_String)));
        e.Server.NoOfDiscoveryUrls = 2;
        // Freshly allocated memory has no defined content. set() clears its string first, and
        // clearing one that was not initialized would free a random pointer.
        for (int i = 0; i < 2; ++i)
            OpcUa_String_Initialize(&e.Server.DiscoveryUrls[i]);
        set(e.Server.DiscoveryUrls[0], "opc.tcp://127.0.0.1:4840");
        set(e.Server.DiscoveryUrls[1], "opc.tcp://127.0.0.1:4841");
        e.ServerCertificate.Data = static_cast<OpcUa_Byte*>(OpcUa_Memory_Alloc(4));
        e.ServerCertificate.Length = 4;
        // Copied by length, not as text: the second byte is zero, so a string copy would stop
        // after the first one.
        memcpy(e.ServerCertificate.Data, "\x30\x00\x82\xff", 4);
        e.SecurityMode = OpcUa_MessageSecurityMode_SignAndEncrypt;
        set(e.SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
        e.UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(sizeof(OpcUa_UserTokenPolicy)));
        e.NoOfUserIdentityTokens = 1;
        OpcUa_UserTokenPolicy_Initialize(&e.UserIdentityTokens[0]);
        set(e.UserIdentityTokens[0].PolicyId, "username");
        e.UserIdentityTokens[0].TokenType = OpcUa_UserTokenType_UserName;
        set(e.UserIdentityTokens[0].SecurityPolicyUri, "http://opcfoundation.org/UA/SecurityPolicy#None");
        set(e.TransportProfileUri, "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary");
        e.SecurityLevel = 200;
    }
    // This is the one place that frees the buffers. An Endpoint is therefore used in place and not
    // copied, since a member-wise copy would hold the same pointers.
    ~Endpoint() { OpcUa_EndpointDescription_Clear(&e); }
    OpcUa_EndpointDescription e;
};

// Gives a record with values away from the defaults, so that a field lost on the way to the file
// shows up in the comparison. The endpoint is freed when this function returns, so the record
// depends on setEndpointDescription() taking a deep copy.
QzenDiscoverySetting fullRecord()
{
    Endpoint endpoint;
    QzenDiscoverySetting s;
    s.setEndpointDescription(endpoint.e);
    // Set after the endpoint description, because on a new record that call fills in the
    // application name, here "Test Server". The slash is there for the group name and text
    // handling to cope with.
    s.displayName = "Plant / line 4";
    s.reverseConnect = true;
    s.clientEndpointUrl = "opc.tcp://127.0.0.1:4999";
    s.userTokenType = 1;
    s.sessionName = "session";
    s.discoveryHost = "127.0.0.2";
    s.userName = "operator";
    // An unusual text, so that a search of the raw file for it finds the password or nothing.
    s.password = "secret-pass-42";
    s.storePassword = true;
    s.certificateFile = "/tmp/user.der";
    s.privateKeyFile = "/tmp/user.pem";
    s.pkiStoreIndex = 2;
    return s;
}

// Keeps values in a map, in the order written.
class MapSettings : public QzenSettingsCBInterface
{
public:
    // There is no QSettings behind this class. The tests pass a null handle through the record,
    // and the accessors below ignore it.
    QSettings* createSettings() override { return nullptr; }
    void deleteSettings(QSettings*) override {}
    // A key that was not written gives an invalid QVariant, as QSettings::value() does without a
    // default.
    QVariant settingValue(QSettings*, const QString& key) override { return values.value(key); }
    void setSettingValue(QSettings*, const QString& key, const QVariant& value) override
    {
        // The map sorts by key, so the order of writing is kept in a list beside it. A key written
        // twice would stand twice in the list and once in the map.
        keys << key;
        values.insert(key, value);
    }
    QStringList keys;
    QMap<QString, QVariant> values;
};

}  // namespace

// Qt Test runs each private slot as a test, and texts() once for each row that texts_data() adds.
// The class has no members, so a test can be run alone.
class DiscoverySettingTest : public QObject
{
    Q_OBJECT
private slots:
    void iniRoundTripWithGroup();
    void siblingGroupsKeepTheirStoreIndex();
    void emptyGroupKeepsKeysTogether();
    void callbackRoundTrip();
    void implausibleCounts();
    void valuesOutsideTheEnumerations();
    void copyAndCompare();
    void defaultsAndLongListsRoundTrip();
    void texts_data();
    void texts();
};

void DiscoverySettingTest::iniRoundTripWithGroup()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("project.uap");
    const QzenDiscoverySetting written = fullRecord();
    {
        // QSettings writes its changes at the latest in its destructor, so this scope has to end
        // before the bytes of the file are read below.
        QSettings ini(path, QSettings::IniFormat);
        ini.beginGroup("Servers");
        written.writeToSettings(&ini, "a/b");
        ini.endGroup();
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("secret-pass-42"));

    QSettings ini(path, QSettings::IniFormat);
    ini.beginGroup("Servers");
    // A plain slash would make a group "b" inside a group "a". Escaped as %2F the name stays one
    // group, and reading takes the escaped name, just as childGroups() lists it.
    QCOMPARE(ini.childGroups(), QStringList{"a%2Fb"});
    for (const QString& key : ini.allKeys())
        QVERIFY2(!key.contains("Password") || key.endsWith("StorePassword"), qPrintable(key));
    QCOMPARE(ini.value("a%2Fb/PkiStoreIndex").toInt(), 2);  // in the group with the other keys
    QVERIFY(!ini.contains("PkiStoreIndex"));
    QCOMPARE(ini.value("a%2Fb/Server.NoOfDiscoveryUrls").toInt(), 2);
    QCOMPARE(ini.value("a%2Fb/Server.DiscoveryUrl1").toString(), QString("opc.tcp://127.0.0.1:4841"));
    QCOMPARE(ini.value("a%2Fb/UserIdentityToken0.TokenType").toInt(), 1);

    QzenDiscoverySetting read = QzenDiscoverySetting::readFromSettings(&ini, "a%2Fb");
    QCOMPARE(read.userName, QString("operator"));
    QVERIFY(read.password.isEmpty());
    QVERIFY(read != written);  // the password was not stored
    QCOMPARE(read.userTokenTypes(), QList<OpcUa_UserTokenType>{OpcUa_UserTokenType_UserName});
    read.password = written.password;
    QVERIFY(read == written);

    // Without a display name the group name, unescaped, names the server.
    ini.remove("a%2Fb/DisplayName");
    // The file still holds the application name "Test Server", but the group name is the one that
    // is used.
    QCOMPARE(QzenDiscoverySetting::readFromSettings(&ini, "a%2Fb").displayName, QString("a/b"));
}

// Records in sibling groups keep their own store index; an older file's index beside the group
// is still read.
void DiscoverySettingTest::siblingGroupsKeepTheirStoreIndex()
{
    QTemporaryDir dir;
    QSettings ini(dir.filePath("s.ini"), QSettings::IniFormat);
    QzenDiscoverySetting first = fullRecord();
    first.pkiStoreIndex = 1;
    QzenDiscoverySetting second = fullRecord();
    second.pkiStoreIndex = 0;
    first.writeToSettings(&ini, "First");
    second.writeToSettings(&ini, "Second");
    // With one index shared by both groups, the second write would have replaced 1 by 0 and this
    // record would read 0.
    QCOMPARE(QzenDiscoverySetting::readFromSettings(&ini, "First").pkiStoreIndex, 1);
    QCOMPARE(QzenDiscoverySetting::readFromSettings(&ini, "Second").pkiStoreIndex, 0);

    // This makes the keys Old/PkiStoreIndex and Old/Old/ServerUrl: the record's own group has no
    // index, so the read has to fall back on the key one level up.
    ini.beginGroup("Old");
    ini.setValue("PkiStoreIndex", 3);
    ini.setValue("Old/ServerUrl", "opc.tcp://127.0.0.1:4841");
    QCOMPARE(QzenDiscoverySetting::readFromSettings(&ini, "Old").pkiStoreIndex, 3);
    ini.endGroup();
}

// With an empty group name the keys go straight into the group that is open in the QSettings
// object, here "Server1", and no group is made below it.
void DiscoverySettingTest::emptyGroupKeepsKeysTogether()
{
    QTemporaryDir dir;
    QSettings ini(dir.filePath("s.ini"), QSettings::IniFormat);
    ini.beginGroup("Server1");
    fullRecord().writeToSettings(&ini, QString());
    QVERIFY(ini.childGroups().isEmpty());
    QVERIFY(ini.contains("PkiStoreIndex"));
    QVERIFY(ini.contains("ServerUrl"));
    ini.endGroup();

    // An empty group gives an empty record with store index 0; a new record has -1.
    const QzenDiscoverySetting empty = QzenDiscoverySetting::readFromSettings(&ini, "Nothing");
    QCOMPARE(empty.pkiStoreIndex, 0);
    QCOMPARE(QzenDiscoverySetting().pkiStoreIndex, -1);
    QCOMPARE(empty.displayName, QString("Nothing"));
    QCOMPARE(empty.endpoint().NoOfUserIdentityTokens, 0);
    // There is no policy URI, so nothing stands before the dash, and security mode 0 is shown as
    // "Invalid".
    QVERIFY(empty.endpointText().startsWith(" - Invalid"));
}

// The callback form has no groups: the prefix, with its final dot, is put in front of each key as
// it is given.
void DiscoverySettingTest::callbackRoundTrip()
{
    MapSettings map;
    const QzenDiscoverySetting written = fullRecord();
    written.writeWithCallback(&map, nullptr, "RecentServer0.");
    QCOMPARE(map.keys.first(), QString("RecentServer0.ServerUrl"));
    QCOMPARE(map.keys.last(), QString("RecentServer0.PkiStoreIndex"));
    QVERIFY(map.keys.contains("RecentServer0.UserIdentityToken0.PolicyId"));
    QVERIFY(map.keys.contains("RecentServer0.Server.DiscoveryUrl0"));
    for (const QString& key : map.keys)
        QVERIFY2(!key.contains("Password") || key.endsWith("StorePassword"), qPrintable(key));
    // The values are searched too, so a password stored under an unsuspicious key would also be
    // found.
    for (const QVariant& v : map.values)
        QVERIFY(v.toString() != written.password);

    QzenDiscoverySetting read = QzenDiscoverySetting::readWithCallback(&map, nullptr, "RecentServer0.");
    QVERIFY(read.password.isEmpty());
    read.password = written.password;
    QVERIFY(read == written);
}

void DiscoverySettingTest::implausibleCounts()
{
    QTemporaryDir dir;
    QSettings ini(dir.filePath("bad.ini"), QSettings::IniFormat);
    // The counts decide how many array elements are read. A negative count and an absurdly high
    // one both have to give an empty list instead of an allocation of that size.
    ini.setValue("S/Server.NoOfDiscoveryUrls", -5);
    ini.setValue("S/NoOfUserIdentityTokens", 100000000);
    // The level is a single byte in the description: 513 is 2 * 256 + 1, so 1 is left.
    ini.setValue("S/SecurityLevel", 513);
    ini.setValue("S/ServerCertificate", "not a certificate");
    const QzenDiscoverySetting s = QzenDiscoverySetting::readFromSettings(&ini, "S");
    QCOMPARE(s.endpoint().Server.NoOfDiscoveryUrls, 0);
    QCOMPARE(s.endpoint().NoOfUserIdentityTokens, 0);
    QVERIFY(s.userTokenTypes().isEmpty());
    QCOMPARE(int(s.endpoint().SecurityLevel), 1);
}

// Enumeration keys of a file may hold any number: kept as numbers through a round trip, shown as
// unknown, and token types outside the enumeration are not offered.
void DiscoverySettingTest::valuesOutsideTheEnumerations()
{
    QTemporaryDir dir;
    QSettings ini(dir.filePath("odd.ini"), QSettings::IniFormat);
    ini.setValue("S/Server.ApplicationType", -3);
    ini.setValue("S/MessageSecurityMode", -1);
    ini.setValue("S/NoOfUserIdentityTokens", 3);
    ini.setValue("S/UserIdentityToken0.TokenType", -7);
    ini.setValue("S/UserIdentityToken1.TokenType", 1);
    ini.setValue("S/UserIdentityToken2.TokenType", 4);
    const QzenDiscoverySetting s = QzenDiscoverySetting::readFromSettings(&ini, "S");
    QCOMPARE(UaStructureCore::enumValue(s.endpoint().SecurityMode), -1);
    // Of the stored types -7, 1 and 4 only 1 is listed. The record still keeps all three policies,
    // which is why the copy written to "T" has -7 at index 0 and 4 at index 2.
    QCOMPARE(s.userTokenTypes(), QList<OpcUa_UserTokenType>{OpcUa_UserTokenType_UserName});
    QVERIFY(s.endpointText().contains("Unknown MessageSecurityMode"));

    s.writeToSettings(&ini, "T");
    QCOMPARE(ini.value("T/Server.ApplicationType").toInt(), -3);
    QCOMPARE(ini.value("T/MessageSecurityMode").toInt(), -1);
    QCOMPARE(ini.value("T/UserIdentityToken0.TokenType").toInt(), -7);
    QCOMPARE(ini.value("T/UserIdentityToken2.TokenType").toInt(), 4);
}

void DiscoverySettingTest::copyAndCompare()
{
    Endpoint endpoint;
    set(endpoint.e.Server.GatewayServerUri, "");
    // Anonymous, user name, anonymous again.
    UaUserTokenPolicys policies;
    QVERIFY(OpcUa_IsGood(policies.allocate(3)));
    policies[0].TokenType = OpcUa_UserTokenType_Anonymous;
    policies[1].TokenType = OpcUa_UserTokenType_UserName;
    policies[2].TokenType = OpcUa_UserTokenType_Anonymous;

    QzenDiscoverySetting a;
    a.setEndpointDescription(endpoint.e);
    QCOMPARE(a.displayName, QString("Test Server"));
    // The empty text set above arrives in the record as a null string.
    QVERIFY(OpcUa_String_IsNull(&a.endpoint().Server.GatewayServerUri));
    a.setUserTokenPolicies(policies);
    // A type that occurs twice is listed twice, in the order of the policies.
    QCOMPARE(a.userTokenTypes(),
        (QList<OpcUa_UserTokenType>{OpcUa_UserTokenType_Anonymous, OpcUa_UserTokenType_UserName,
            OpcUa_UserTokenType_Anonymous}));
    QCOMPARE(a.userTokenPolicies().length(), OpcUa_UInt32(3));

    QzenDiscoverySetting b(a);
    QVERIFY(a == b);
    b.sessionName = "other";
    QVERIFY(a != b);
    b = a;
    QVERIFY(a == b);
    b.pkiStoreIndex = 5;
    QVERIFY(a != b);
    b = a;
    set(endpoint.e.EndpointUrl, "opc.tcp://127.0.0.1:1");
    b.setEndpointDescription(endpoint.e);
    // The new description brings its own name and its single token policy. Both are put back to
    // those of the other record, so that the endpoint URL is the difference that the comparison
    // has to find.
    b.displayName = a.displayName;
    b.setUserTokenPolicies(policies);
    QVERIFY(a != b);
    // Null and empty strings compare equal.
    QzenDiscoverySetting c, d;
    c.userName = QString("");
    QVERIFY(c == d);
}

// Zero and false values are stored as such; lists past ten entries keep their order; reading a
// record and writing it again gives the same keys and values.
void DiscoverySettingTest::defaultsAndLongListsRoundTrip()
{
    Endpoint endpoint;
    OpcUa_EndpointDescription& e = endpoint.e;
    // Drops what the constructor filled in and starts again from an initialized, empty
    // description; the destructor of Endpoint still frees what is added below.
    OpcUa_EndpointDescription_Clear(&e);
    OpcUa_EndpointDescription_Initialize(&e);
    set(e.EndpointUrl, "opc.tcp://h\xc3\xa9:4840");
    e.Server.DiscoveryUrls = static_cast<OpcUa_String*>(OpcUa_Memory_Alloc(12 * sizeof(OpcUa_String)));
    e.Server.NoOfDiscoveryUrls = 12;
    for (int i = 0; i < 12; ++i) {
        OpcUa_String_Initialize(&e.Server.DiscoveryUrls[i]);
        set(e.Server.DiscoveryUrls[i], QByteArray("opc.tcp://h:").append(QByteArray::number(i)).constData());
    }
    e.UserIdentityTokens = static_cast<OpcUa_UserTokenPolicy*>(OpcUa_Memory_Alloc(11 * sizeof(OpcUa_UserTokenPolicy)));
    e.NoOfUserIdentityTokens = 11;
    for (int i = 0; i < 11; ++i) {
        OpcUa_UserTokenPolicy_Initialize(&e.UserIdentityTokens[i]);
        set(e.UserIdentityTokens[i].PolicyId, QByteArray("p").append(QByteArray::number(i)).constData());
        // Runs through the types 0 to 3 again and again, so entry 10 has type 10 % 4 = 2, which is
        // checked after reading.
        e.UserIdentityTokens[i].TokenType = OpcUa_UserTokenType(i % 4);
    }
    QzenDiscoverySetting written;
    written.setEndpointDescription(e);
    written.displayName = QString::fromUtf8("Anlage \xc3\xa4");
    written.pkiStoreIndex = 0;
    written.userTokenType = 0;

    QTemporaryDir dir;
    QSettings ini(dir.filePath("d.ini"), QSettings::IniFormat);
    written.writeToSettings(&ini, "G");
    // Compared as a variant because toInt() would also turn a missing key into 0; an invalid
    // variant does not equal a stored 0.
    QCOMPARE(ini.value("G/PkiStoreIndex"), QVariant(0));
    // The indexes are written without padding, so in sorted keys "DiscoveryUrl11" stands before
    // "DiscoveryUrl2". Reading has to go by number to keep the order.
    QCOMPARE(ini.value("G/Server.DiscoveryUrl11").toString(), QString("opc.tcp://h:11"));
    QCOMPARE(ini.value("G/UserIdentityToken10.PolicyId").toString(), QString("p10"));
    const QzenDiscoverySetting read = QzenDiscoverySetting::readFromSettings(&ini, "G");
    QVERIFY(read == written);
    QCOMPARE(read.pkiStoreIndex, 0);
    QCOMPARE(read.userTokenTypes().size(), 11);
    QCOMPARE(int(read.userTokenTypes().at(10)), 2);

    read.writeToSettings(&ini, "H");
    ini.beginGroup("G");
    const QStringList keys = ini.allKeys();
    ini.endGroup();
    for (const QString& key : keys)
        QVERIFY2(ini.value("G/" + key) == ini.value("H/" + key), qPrintable(key));
    ini.beginGroup("H");
    // The loop above finds keys that are missing or differ in "H"; the equal size also rules out
    // extra ones.
    QCOMPARE(ini.allKeys().size(), keys.size());
    ini.endGroup();

    MapSettings map;
    written.writeWithCallback(&map, nullptr, "RecentServer10.");
    QVERIFY(QzenDiscoverySetting::readWithCallback(&map, nullptr, "RecentServer10.") == written);
    QCOMPARE(map.values.value("RecentServer10.PkiStoreIndex"), QVariant(0));
}

// The policy is shown from its last '#' on and the transport from its last '/' on, or whole
// without such a character: "x#y#None" gives "None", "plain" stays "plain" and "a/" gives empty
// brackets. Modes 1, 2 and 3 have names, other numbers such as 7 or -1 are shown as unknown.
void DiscoverySettingTest::texts_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("text");
    QTest::newRow("standard") << "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256" << 3
                              << "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary"
                              << "Basic256Sha256 - Sign & Encrypt (uatcp-uasc-uabinary)";
    QTest::newRow("no hash, no transport") << "urn:policy" << 1 << "" << "urn:policy - None ()";
    QTest::newRow("sign") << "x#y#None" << 2 << "plain" << "None - Sign (plain)";
    QTest::newRow("unknown mode") << "#P" << 7 << "a/" << "P - Unknown MessageSecurityMode ()";
    QTest::newRow("negative mode") << "#P" << -1 << "a/" << "P - Unknown MessageSecurityMode ()";
}

void DiscoverySettingTest::texts()
{
    QFETCH(QString, policy);
    QFETCH(int, mode);
    QFETCH(QString, transport);
    QFETCH(QString, text);
    Endpoint endpoint;
    set(endpoint.e.SecurityPolicyUri, policy.toUtf8().constData());
    set(endpoint.e.TransportProfileUri, transport.toUtf8().constData());
    // The number is stored in the enumeration field as it is, since some rows use one that no
    // enumerator has.
    UaStructureCore::setEnumValue(endpoint.e.SecurityMode, mode);
    QzenDiscoverySetting s;
    s.setEndpointDescription(endpoint.e);
    QCOMPARE(s.endpointText(), text);
    QCOMPARE(QzenDiscoverySetting::securityModeText(OpcUa_MessageSecurityMode(0)), QString("Invalid"));
}

KESTROVA_GUI_TEST_MAIN(DiscoverySettingTest)
#include "discoverysetting_test.moc"
