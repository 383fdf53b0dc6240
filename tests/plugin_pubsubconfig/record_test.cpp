// Configuration records: project entries in every mode and with damaged data, server binding on
// restore, default element names, and the file save and load with their messages.
#include "pubsubconfig_fixture.h"
#include "qzenpubsubconfigplugin.h"

#include <guitest.h>
#include <scriptedquestions.h>
#include <uawidgets/qzenuastring.h>
#include <uabase/uastacksetup.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

using namespace PubSubBase;
using kestrova::test::ScriptedQuestions;
using kestrova::test::TestOwner;

namespace {

// Checks how a configuration record is restored from and saved to a project entry or a file, which
// name and mode it ends up with, and what it logs or asks on the way. The cases build content with
// fill, encode it with blobOf and compare encodings, so equal blobs stand for equal
// configurations. hexOf gives the form the project's "Data" key holds. Project entries are written
// to an INI file first and then read back by a fresh record, while log lines gather in the app of
// the case's TestOwner.
QByteArray blobOf(PubSubConfiguration& configuration)
{
    UaByteString blob;
    if (configuration.saveConfiguration(blob).isNotGood()) return QByteArray();
    // The blob is released on return, so the bytes are copied into the array with their explicit
    // length; the encoding may hold zero bytes.
    return QByteArray(reinterpret_cast<const char*>(blob.data()), blob.length());
}

// A configuration with one data set and `connections` UDP connections.
void fill(PubSubConfiguration& configuration, int connections)
{
    // Everything here is fixed except the number of connections, so a test can tell two
    // configurations apart by connectionCount() alone. With connections = 2 the names are
    // "Connection 0" and "Connection 1" and the publisher ids 10 and 11.
    configuration.setNamespaceArray(kestrova::test::stringList({"urn:kestrova:test"}));
    kestrova::test::addInt32DataSet(configuration, "DataSet 1", {"A", "B"});
    for (int i = 0; i < connections; ++i)
    {
        kestrova::test::addUdpConnection(configuration, QByteArray("Connection ").append(QByteArray::number(i)).constData(),
                                         kestrova::test::publisherIdOf(OpcUaType_UInt16, 10 + i),
                                         "opc.udp://239.0.0.1:4840");
    }
}

// Upper case because that is how saveToProject writes "Data"; the saved text is compared with this
// result as a string, where case counts.
QString hexOf(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

} // namespace

// Qt Test runs each private slot as a case, once for every row of its _data slot. The cases share
// only the temporary folder and the counter, so each builds its own owner and records.
class RecordTest : public QObject
{
    Q_OBJECT

private slots:
    // The stack has to be up before a case creates configuration objects, and it is taken down
    // only after the last one.
    void initTestCase() { QCOMPARE(UaStackSetup::initialize(), 0); }
    void cleanupTestCase() { UaStackSetup::cleanup(); }

    // Runs before every data row too, so each row gets an INI file of its own (project_0.ini,
    // project_1.ini and so on) and no key of an earlier row can leak into a restore.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_ini = m_dir.filePath(QStringLiteral("project_%1.ini").arg(m_count++));
    }

    // A setting read from a file may arrive as text, hence the string rows. "maybe" matters most:
    // QVariant::toBool() would turn it into true, as it does any text but an empty one, "0" and
    // "false", while the plugin has to settle on false.
    void pluginSettings_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("none") << QVariant() << false;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("text true from a file") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("text false from a file") << QVariant(QStringLiteral("false")) << false;
        QTest::newRow("not a bool") << QVariant(QStringLiteral("maybe")) << false;
    }

    // The plugin must leave both settings behind as real booleans, whatever was stored. The
    // overridden setSetting writes into the same map the case filled beforehand, so the checks
    // after initialize() see the value the plugin put back, including its type.
    void pluginSettings()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        struct App : kestrova::test::TestAppInterface
        {
            void setSetting(const QString& key, const QVariant& value) override { m_settings.insert(key, value); }
            void setSettingDescription(const QString& key, const QString& text) override { descriptions.insert(key, text); }
            QMap<QString, QString> descriptions;
        } app;
        // For the "none" row the keys stay absent instead of being stored with an invalid value,
        // so initialize() has to create them.
        for (const char* key : {"PubSubConfigPlugin.ExpertMode", "PubSubConfigPlugin.EnableConfigurationViewTab"})
            if (stored.isValid()) app.m_settings.insert(QLatin1String(key), stored);
        QzenPubSubConfigPlugin plugin;
        plugin.initialize(&app);
        QCOMPARE(plugin.name(), QStringLiteral("PubSub Config Plugin"));
        for (const char* key : {"PubSubConfigPlugin.ExpertMode", "PubSubConfigPlugin.EnableConfigurationViewTab"})
        {
            QCOMPARE(app.m_settings.value(QLatin1String(key)).userType(), int(QMetaType::Bool));
            QCOMPARE(app.m_settings.value(QLatin1String(key)).toBool(), expected);
        }
        QVERIFY(app.descriptions.value(QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"))
                    .startsWith(QStringLiteral("Optional view representing")));
    }

    // storedMode, fileExists and data describe the project entry; mode, connections and dataKept
    // are what the restore must yield. Modes are 0 new, 1 project, 2 file and 3 server. The file
    // on disk holds two connections and the project's copy one, so the connection count shows
    // which source was used.
    void projectEntry_data()
    {
        QTest::addColumn<QVariant>("storedMode");
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QString>("data"); // "ok": the encoding of a one-connection configuration
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("dataKept");

        // Mode 0 does not survive a restore: a new record that was saved in a project comes back
        // as mode 1, the same as an entry without a mode key.
        QTest::newRow("new restores as project") << QVariant(0) << false << "ok" << 1 << 1 << false;
        QTest::newRow("project") << QVariant(1) << false << "ok" << 1 << 1 << false;
        QTest::newRow("no mode key") << QVariant() << false << "ok" << 1 << 1 << false;
        QTest::newRow("file read from the file") << QVariant(2) << true << "ok" << 2 << 2 << false;
        QTest::newRow("file missing falls back") << QVariant(2) << false << "ok" << 1 << 1 << false;
        QTest::newRow("server") << QVariant(3) << false << "ok" << 3 << 1 << false;
        // The three damaged rows fail at different points: an odd number of digits, an even number
        // with a character that is no hex digit, and clean hex whose bytes do not decode. The
        // stored mode holds in each of them, and the text is kept.
        QTest::newRow("odd data") << QVariant(1) << false << "ABC" << 1 << 0 << true;
        QTest::newRow("non-hex data") << QVariant(1) << false << "0G" << 1 << 0 << true;
        QTest::newRow("hex that is no configuration") << QVariant(3) << false << "00FF00" << 3 << 0 << true;
        QTest::newRow("lower-case hex accepted") << QVariant(1) << false << "lower" << 1 << 1 << false;
        // Empty data is a valid entry, not a damaged one: no connections, nothing kept and no
        // error logged.
        QTest::newRow("no data") << QVariant(1) << false << "" << 1 << 0 << false;
    }

    // Writes a project entry, restores a record from it, then saves the record back into the same
    // group. The second half guards the user's data: text that could not be decoded must go back
    // unchanged until the record has content of its own.
    void projectEntry()
    {
        QFETCH(QVariant, storedMode);
        QFETCH(bool, fileExists);
        QFETCH(QString, data);
        QFETCH(int, mode);
        QFETCH(int, connections);
        QFETCH(bool, dataKept);

        PubSubConfiguration stored;
        fill(stored, 1);
        const QByteArray storedBlob = blobOf(stored);
        if (data == QLatin1String("ok")) data = hexOf(storedBlob);
        // Lower-case digits have to be read as well, yet the save further down is compared with
        // the upper-case form, so saving normalises them.
        if (data == QLatin1String("lower")) data = hexOf(storedBlob).toLower();

        // The path is stored in every row, but the file is created only where fileExists is set.
        // That lets the "file missing" row point at a path with nothing behind it.
        const QString file = m_dir.filePath(QStringLiteral("stored_%1.uabinary").arg(m_count));
        if (fileExists)
        {
            PubSubConfiguration onDisk;
            fill(onDisk, 2);
            QVERIFY(onDisk.saveConfiguration(UaString(file.toUtf8().constData())).isGood());
        }
        {
            // The scope ends before the record is restored, so the entry has been written out by
            // the time a second QSettings opens the file.
            QSettings settings(m_ini, QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Config"));
            settings.setValue(QStringLiteral("Name"), QStringLiteral("Line 1"));
            settings.setValue(QStringLiteral("FilePath"), file);
            if (storedMode.isValid()) settings.setValue(QStringLiteral("ConfigMode"), storedMode);
            settings.setValue(QStringLiteral("Data"), data);
        }

        TestOwner owner;
        PubSubConfigurationData record(&owner);
        QSettings settings(m_ini, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Config"));
        record.restoreFromProject(settings, {});
        QCOMPARE(record.configMode(), mode);
        QCOMPARE(record.name(), QStringLiteral("Line 1"));
        QCOMPARE(record.connectionCount(), connections);
        // undecodedData() holds the stored text only when decoding failed; it is what the next
        // save falls back on.
        QCOMPARE(!record.undecodedData().isEmpty(), dataKept);
        bool errorLogged = false;
        bool fileMissReported = false;
        // The whole log is scanned since the order of the lines is not part of the check. An error
        // must appear exactly when data was kept, and a warning naming the file exactly when mode
        // 2 found no file.
        for (const auto& line : owner.app.lines())
        {
            errorLogged |= line.level == QzenLogError;
            fileMissReported |= line.level == QzenLogWarning && line.text.contains(file);
        }
        QCOMPARE(errorLogged, dataKept);
        // A file that is gone is reported; the project's copy stands in for it.
        QCOMPARE(fileMissReported, storedMode == QVariant(2) && !fileExists);

        // The next project save must not replace data that could not be read.
        record.saveToProject(settings);
        // Unreadable data must come back character for character, "0G" as "0G". A restored
        // configuration must be saved as its current encoding, which for the file row is the two
        // connections from disk and not the project's older copy.
        const QString saved = settings.value(QStringLiteral("Data")).toString();
        if (dataKept)
            QCOMPARE(saved, data);
        else if (connections > 0)
            QCOMPARE(saved, hexOf(blobOf(record)));

        // What the user then builds in the configuration is saved, not the unread data again.
        if (dataKept)
        {
            // Remembers the log size, so that only lines written by the second save count as the
            // warning.
            const auto before = owner.app.lines().size();
            // Content added after a failed restore takes over: the save encodes it, drops the
            // undecoded text and logs a warning, as the old data is now replaced for good.
            fill(record, 1);
            record.saveToProject(settings);
            QCOMPARE(settings.value(QStringLiteral("Data")).toString(), hexOf(blobOf(record)));
            QVERIFY(record.undecodedData().isEmpty());
            bool warned = false;
            for (const auto& line : owner.app.lines().mid(before)) warned |= line.level == QzenLogWarning;
            QVERIFY(warned);
        }
    }

    // The restore gets a map from stored server ids to the ids of the servers now in the project.
    // A binding holds only if it was stored as set and its id is found in that map.
    void serverBinding_data()
    {
        QTest::addColumn<QVariant>("storedId");
        QTest::addColumn<bool>("storedSet");
        QTest::addColumn<bool>("isServerSet");
        QTest::addColumn<uint>("projectServerId");

        QTest::newRow("restored server") << QVariant(7u) << true << true << 70u;
        QTest::newRow("server not restored") << QVariant(8u) << true << false << 0u;
        QTest::newRow("no server id") << QVariant() << true << false << 0u;
        // The id is still translated, 7 to 70, although the record does not count as bound; the
        // flag and the id are restored independently here.
        QTest::newRow("not bound") << QVariant(7u) << false << false << 70u;
        // A hand-edited id that is no number is no id: it must not read as server 0.
        QTest::newRow("id not a number") << QVariant(QStringLiteral("x")) << true << false << 0u;
    }

    void serverBinding()
    {
        QFETCH(QVariant, storedId);
        QFETCH(bool, storedSet);
        QFETCH(bool, isServerSet);
        QFETCH(uint, projectServerId);
        {
            QSettings settings(m_ini, QSettings::IniFormat);
            settings.setValue(QStringLiteral("IsServerSet"), storedSet);
            if (storedId.isValid()) settings.setValue(QStringLiteral("ProjectServerId"), storedId);
            settings.setValue(QStringLiteral("ServerApplicationUri"), QStringLiteral("urn:server:\u00e4"));
        }
        TestOwner owner;
        PubSubConfigurationData record(&owner);
        QSettings settings(m_ini, QSettings::IniFormat);
        // Id 0 is in the map on purpose. If a missing or non-numeric id were read as 0, the record
        // would bind to server 50 and the row would fail, instead of passing because nothing was
        // found.
        record.restoreFromProject(settings, {{0u, 50u}, {7u, 70u}});
        QCOMPARE(record.isServerSet(), isServerSet);
        QCOMPARE(record.projectServerId(), projectServerId);
        // The URI is restored in every row, bound or not, and its non-ASCII letter must survive
        // both the INI file and the UaString.
        QCOMPARE(Qzen::toQString(record.serverApplicationUri()), QStringLiteral("urn:server:\u00e4"));
    }

    // Saves a new record and restores it into a second one, which must encode to the same bytes.
    // The mode is the one thing that changes: it is written as 0 and comes back as 1.
    void projectRoundTrip()
    {
        TestOwner owner;
        PubSubConfigurationData record(&owner);
        fill(record, 2);
        QVERIFY(record.setName(QStringLiteral("Cell A")).isGood());
        {
            QSettings settings(m_ini, QSettings::IniFormat);
            record.saveToProject(settings);
        }
        QSettings settings(m_ini, QSettings::IniFormat);
        const QString data = settings.value(QStringLiteral("Data")).toString();
        // Text equal to its own upper-case form contains no lower-case hex digit.
        QCOMPARE(data, data.toUpper());
        QCOMPARE(settings.value(QStringLiteral("ConfigMode")).toInt(), 0);
        PubSubConfigurationData restored(&owner);
        restored.restoreFromProject(settings, {});
        QCOMPARE(restored.name(), QStringLiteral("Cell A"));
        QCOMPARE(restored.configMode(), 1);
        QCOMPARE(blobOf(restored), blobOf(record));

        // A record that never had content saves an empty "Data" without complaint.
        PubSubConfigurationData empty(&owner);
        // A separate file, because m_ini already holds the first record's keys.
        QSettings second(m_dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
        empty.saveToProject(second);
        // Covers the whole case: neither the saves nor the restore may have logged anything.
        QVERIFY(owner.app.lines().isEmpty());
    }

    // setName can be refused and reports a status, while assignName sets the name regardless. The
    // first record is new and accepts both; the second is restored in mode 3, where setName
    // returns OpcUa_Bad and only assignName gets through.
    void naming()
    {
        TestOwner owner;
        PubSubConfigurationData record(&owner);
        QVERIFY(record.setName(QStringLiteral("First")).isGood());
        record.assignName(QStringLiteral("Second"));
        QCOMPARE(record.name(), QStringLiteral("Second"));

        QSettings settings(m_ini, QSettings::IniFormat);
        settings.setValue(QStringLiteral("ConfigMode"), 3);
        PubSubConfigurationData fromServer(&owner);
        fromServer.restoreFromProject(settings, {});
        QCOMPARE(fromServer.setName(QStringLiteral("Other")).statusCode(), OpcUa_StatusCode(OpcUa_Bad));
        fromServer.assignName(QStringLiteral("Renamed"));
        QCOMPARE(fromServer.name(), QStringLiteral("Renamed"));
    }

    // The default name is the prefix with the number of existing elements plus one. If that is
    // taken, a further suffix counts up from 1 until the name is free. With "%1_1" and "%1_3"
    // present the count gives 3, "%1_3" is taken, and "%1_3_1" results. %1 stands for the prefix
    // of the element kind under test.
    void defaultNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");

        QTest::newRow("empty") << QStringList() << "%1_1";
        QTest::newRow("free base") << QStringList{"x", "y"} << "%1_3";
        QTest::newRow("base taken") << QStringList{"%1_1", "%1_3"} << "%1_3_1";
        QTest::newRow("base and first suffix taken") << QStringList{"%1_3", "%1_3_1"} << "%1_3_2";
        // Two elements give the base "%1_3", which is free; the suffixed "%1_2_1" belongs to
        // another base and must not matter.
        QTest::newRow("suffix of a free base is no clash") << QStringList{"%1_2_1", "x"} << "%1_3";
    }

    // Runs one row against all five kinds of element: data set writers, writer groups, reader
    // groups, data sets and connections. As the number depends on how many elements exist, each
    // kind is counted in a container that holds nothing but the row's names.
    void defaultNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        auto names = [&](const char* prefix) {
            QStringList result;
            for (QString n : existing) result << n.replace(QLatin1String("%1"), QLatin1String(prefix));
            return result;
        };
        // Returns the byte array by value; as a temporary it lives until the end of the calling
        // statement, which keeps the constData() pointers below valid during the call.
        auto utf8 = [](const QString& s) { return s.toUtf8(); };

        TestOwner owner;
        PubSubConfigurationData record(&owner);
        PubSubConnection* host = kestrova::test::addUdpConnection(
            record, "Host", kestrova::test::publisherIdOf(OpcUaType_UInt16, 1), "opc.udp://239.0.0.1:4840");
        WriterGroup* writers = host->addWriterGroup("Writers", true, 1, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        ReaderGroup* readers = host->addReaderGroup("Readers", true, 1472);
        PublishedDataSet* dataSet = kestrova::test::addInt32DataSet(record, "Source", {"A"});
        for (const QString& n : names("Writer"))
            QVERIFY(writers->createDataSetWriter(utf8(n).constData(), true, 1, dataSet));
        QCOMPARE(Qzen::toQString(PubSubConfigurationData::defaultDataSetWriterName(writers)), expected.arg("Writer"));

        // A second connection, since "Host" already has one group of each kind and would shift the
        // numbers by one.
        PubSubConnection* groups = kestrova::test::addUdpConnection(
            record, "Groups", kestrova::test::publisherIdOf(OpcUaType_UInt16, 2), "opc.udp://239.0.0.1:4840");
        for (const QString& n : names("WriterGroup"))
            groups->addWriterGroup(utf8(n).constData(), true, 2, 100, 1000, 0, 0, HeaderLayoutDynamic, 1472);
        for (const QString& n : names("ReaderGroup")) groups->addReaderGroup(utf8(n).constData(), true, 1472);
        QCOMPARE(Qzen::toQString(PubSubConfigurationData::defaultWriterGroupName(groups)), expected.arg("WriterGroup"));
        QCOMPARE(Qzen::toQString(PubSubConfigurationData::defaultReaderGroupName(groups)), expected.arg("ReaderGroup"));
        Q_UNUSED(readers);

        // A fresh record for the same reason: the first one holds the data set "Source", so the
        // empty row would give PubDS_2 instead of PubDS_1.
        PubSubConfigurationData sets(&owner);
        for (const QString& n : names("PubDS")) kestrova::test::addInt32DataSet(sets, utf8(n).constData(), {"A"});
        QCOMPARE(Qzen::toQString(sets.defaultDataSetName()), expected.arg("PubDS"));

        // Fresh again, as the first record already has the connections "Host" and "Groups".
        PubSubConfigurationData connections(&owner);
        for (const QString& n : names("Connection"))
            kestrova::test::addUdpConnection(connections, utf8(n).constData(),
                                             kestrova::test::publisherIdOf(OpcUaType_UInt16, 3), "opc.udp://239.0.0.1:4840");
        QCOMPARE(Qzen::toQString(connections.defaultConnectionName()), expected.arg("Connection"));
    }

    // Follows a configuration to a file and back, then checks the two cases where a file must not
    // take over: loading into a record that is already in use, and saving a copy of a server's
    // configuration. None of it may open a message box.
    void fileSaveAndLoad()
    {
        ScriptedQuestions questions;
        TestOwner owner;
        PubSubConfigurationData record(&owner);
        fill(record, 2);
        const QString path = m_dir.filePath(QStringLiteral("line1.uabinary"));
        record.saveToFile(path);
        // Saving gives a new record the file's name and path but leaves it in mode 0, which is why
        // setName still works just below.
        QCOMPARE(record.name(), QStringLiteral("line1.uabinary"));
        QCOMPARE(record.filePath(), path);
        QCOMPARE(record.configMode(), 0);
        QVERIFY(record.setName(QStringLiteral("still new")).isGood());
        QCOMPARE(owner.app.lines().last().level, int(QzenLogInformation));

        PubSubConfigurationData loaded(&owner);
        QVERIFY(loaded.loadFromFile(path).isGood());
        // Loading, unlike saving, ties the record to the file: the mode becomes 2.
        QCOMPARE(loaded.configMode(), 2);
        QCOMPARE(loaded.name(), QStringLiteral("line1.uabinary"));
        QCOMPARE(blobOf(loaded), blobOf(record));

        // A record that is not new takes no file and asks nothing.
        const int linesBefore = owner.app.lines().size();
        // The refusal comes with a status and exactly one log line, and without a question to the
        // user.
        QCOMPARE(loaded.loadFromFile(path).statusCode(), OpcUa_StatusCode(OpcUa_BadInvalidState));
        QCOMPARE(owner.app.lines().size(), linesBefore + 1);
        QCOMPARE(owner.app.lines().last().text, QStringLiteral("Loading config from file skipped - configuration is not empty"));

        // A server's configuration keeps its name and path when saved to a file.
        QSettings settings(m_ini, QSettings::IniFormat);
        // The entry has no FilePath key, so the path starts out empty and any path found after
        // saveToFile would have come from the save.
        settings.setValue(QStringLiteral("Name"), QStringLiteral("Server A"));
        settings.setValue(QStringLiteral("ConfigMode"), 3);
        settings.setValue(QStringLiteral("Data"), hexOf(blobOf(record)));
        PubSubConfigurationData fromServer(&owner);
        fromServer.restoreFromProject(settings, {});
        fromServer.saveToFile(m_dir.filePath(QStringLiteral("copy.uabinary")));
        QVERIFY(QFile::exists(m_dir.filePath(QStringLiteral("copy.uabinary"))));
        QCOMPARE(fromServer.name(), QStringLiteral("Server A"));
        QVERIFY(fromServer.filePath().isEmpty());
        QCOMPARE(questions.asked().size(), 0);
    }

    // File names beyond plain ASCII reach the file system as typed, both ways.
    void fileNamesAsTyped_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        // The letters of this row exist in Latin-1, those of the next row's folder do not, so a
        // detour through an 8-bit encoding would show in at least one of them.
        QTest::newRow("umlauts") << QStringLiteral("names") << QStringLiteral("Gr\u00f6\u00dfe \u00fc.uabinary");
        QTest::newRow("folder beyond ASCII") << QStringLiteral("\u6570\u636e") << QStringLiteral("line 1.uabinary");
    }
    void fileNamesAsTyped()
    {
        QFETCH(QString, folder);
        QFETCH(QString, file);
        ScriptedQuestions questions;
        TestOwner owner;
        QVERIFY(QDir(m_dir.path()).mkpath(folder));
        const QString path = QDir(m_dir.filePath(folder)).filePath(file);
        PubSubConfigurationData record(&owner);
        fill(record, 1);
        QVERIFY(record.saveToFile(path).isGood());
        // Lists the folder through Qt instead of asking whether the path exists: a file written
        // under a garbled name would appear here, as would a second one.
        QCOMPARE(QDir(m_dir.filePath(folder)).entryList(QDir::Files), QStringList{file});
        QCOMPARE(record.name(), file);
        PubSubConfigurationData loaded(&owner);
        QVERIFY(loaded.loadFromFile(path).isGood());
        QCOMPARE(loaded.name(), file);
        QCOMPARE(loaded.filePath(), path);
        QCOMPARE(blobOf(loaded), blobOf(record));
        QCOMPARE(questions.asked().size(), 0);
    }

    // Every failure has to show one box, log the same failure and leave the record as it was. The
    // answer to each box is queued before the call that opens it, because the call does not return
    // until the box is answered.
    void fileFailures()
    {
        ScriptedQuestions questions;
        TestOwner owner;

        // A missing file and a file that is no configuration: one box each, the load's own status.
        const QString garbage = m_dir.filePath(QStringLiteral("garbage.uabinary"));
        {
            // The scope closes the file, so its text is on disk before the load reads it.
            QFile file(garbage);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a configuration");
        }
        for (const QString& path : {m_dir.filePath(QStringLiteral("missing.uabinary")), garbage})
        {
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Load Error"));
            PubSubConfigurationData record(&owner);
            const UaStatus status = record.loadFromFile(path);
            QVERIFY(status.isNotGood());
            // BadInvalidState is the refusal for a record already in use; a new record has to
            // report why the load itself failed.
            QVERIFY(status.statusCode() != OpcUa_BadInvalidState);
            QCOMPARE(record.configMode(), 0);
            QVERIFY(record.name().isEmpty());
            QVERIFY(owner.app.lines().last().text.startsWith(
                QStringLiteral("Loading PubSub configuration from file failed with ")));
        }

        // Saves that cannot be written: a box naming the file and why, the record unchanged, nothing written.
        const QString folderTarget = m_dir.filePath(QStringLiteral("a folder.uabinary"));
        // A folder that bears the name of the target file: the path exists, but it cannot be
        // opened for writing.
        QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("a folder.uabinary")));
        const struct
        {
            QString path;
            QString reason;
        } saves[] = {
            {m_dir.filePath(QStringLiteral("nofolder/x.uabinary")),
             QStringLiteral("the folder %1 does not exist").arg(QDir::toNativeSeparators(m_dir.filePath(QStringLiteral("nofolder"))))},
            {folderTarget, QString()},
        };
        for (const auto& save : saves)
        {
            // Taken anew for each save, so files left by other cases in the shared folder do not
            // disturb the comparison, and a partial or temporary file left by the failed save
            // would show.
            const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
            PubSubConfigurationData record(&owner);
            fill(record, 1);
            // A successful save would rename the record after the file, so a name set beforehand
            // shows that the failed one did not touch it.
            record.assignName(QStringLiteral("kept"));
            questions.answerMessage(QMessageBox::Ok, QStringLiteral("Write Error"));
            QVERIFY(record.saveToFile(save.path).isNotGood());
            QCOMPARE(record.name(), QStringLiteral("kept"));
            QVERIFY(record.filePath().isEmpty());
            QCOMPARE(owner.app.lines().last().level, int(QzenLogError));
            const QString text = questions.asked().last().text;
            QVERIFY2(text.startsWith(QStringLiteral("Writing PubSub configuration to file failed: %1 could not be written")
                                         .arg(QDir::toNativeSeparators(save.path))),
                     qPrintable(text));
            QVERIFY2(text.endsWith(save.reason), qPrintable(text));
            // The user gets a readable reason, not the name of a status code.
            QVERIFY2(!text.contains(QStringLiteral("BadInternalError")), qPrintable(text));
            QCOMPARE(owner.app.lines().last().text, text);
            QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
            QVERIFY(QFileInfo(folderTarget).isDir());
        }
        // Two failed loads and two failed saves make four boxes, with no queued answer left over.
        QCOMPARE(questions.pending(), 0);
        QCOMPARE(questions.asked().size(), 4);
    }

private:
    // Shared by all cases and removed with the test object, which is why the files of different
    // cases need different names.
    QTemporaryDir m_dir;
    QString m_ini;
    int m_count = 0;
};

KESTROVA_GUI_TEST_MAIN(RecordTest)
#include "record_test.moc"
