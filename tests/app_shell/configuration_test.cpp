/*
 * Tests how loadConfiguration() fills a QzenSettingsModel from the user settings, and how the
 * model treats values written to it later. Most tests put raw values in a settings group with
 * store(), load them into a new model and compare what the model returns. The restart tests also
 * write the model back, sync and reset the shared store, and load a second time. The plug-in test
 * skips loadConfiguration() and goes through SettingsOnlyApp instead. The home directory and the
 * shared settings store outlive a single test, so init() renews both before every test and data
 * row.
 */
#include "guitest.h"
#include "project/qzensettingsmodel.h"
#include "shell/qzenconfiguration.h"

#include <app/kestrovaconstants.h>

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <app/qzenapplicationinterface.h>
#include <app/qzenusersettings.h>
#include <QTest>

#include <climits>
#include <limits>

namespace {

// The keys a model must list, in this order, when nothing is stored. The order is compared too, so
// a key added to the defaults belongs at its matching place here. Its count of 58 is also written
// out in emptyFileGivesTheDefaultTableInOrder() and storedKeysComeFirstAndIntervallIsRenamed(),
// and each key has a row in defaultTableRowByRow_data().
const char* const TableOrder[] = {
    "Stack.Serializer_MaxAlloc", "Stack.Serializer_MaxStringLength", "Stack.Serializer_MaxByteStringLength",
    "Stack.Serializer_MaxArrayLength", "Stack.Serializer_MaxMessageSize", "Stack.ThreadPool_Enabled",
    "Stack.ThreadPool_MinThreads", "Stack.ThreadPool_MaxThreads", "Stack.ThreadPool_MaxJobs",
    "Stack.ThreadPool_BlockOnAdd", "Stack.ThreadPool_Timeout", "Stack.TcpListener_ClientThreadsEnabled",
    "Stack.TcpListener_DefaultChunkSize", "Stack.TcpConnection_DefaultChunkSize", "Stack.TcpTransport_MaxChunkCount",
    "Stack.TcpTransport_MaxMessageLength", "Stack.SecureConnection_MinRevisedSecureChannelLifetime",
    "Stack.SecureConnection_MaxRevisedSecureChannelLifetime", "General.DiscoveryTimeout", "General.ConnectTimeout",
    "General.SessionTimeout", "General.PublishTimeout", "General.SecureChannelLifetime", "General.CallTimeout",
    "General.BrowseTimeout", "General.MaxReferencesToReturn", "General.MaxBrowseNextCalls",
    "General.SuppressURLWarning", "General.LocaleId", "General.LogLevel", "General.NoOfRecentFiles",
    "General.SubscribeForModelChangeEvents", "General.AutomaticReconnect", "General.WatchdogTime",
    "General.WatchdogTimeout", "General.MaxOperationsPerServiceCall", "General.SuppressSaveOnExit",
    "General.RetrieveIcons", "General.TypeDictionaryMode", "General.InternalServiceCallTimeout",
    "General.PersistPasswords", "General.ForceSendClientCertificate", "General.ShowUTCTimestamps",
    "General.MaxRecursiveChildNodes", "General.MaxGdsServers", "General.DisableError.CertificateTimeInvalid",
    "General.DisableError.CertificateIssuerTimeInvalid", "General.DisableError.CertificateRevocationUnknown",
    "General.DisableError.CertificateIssuerRevocationUnknown", "General.DisableError.CertificateHostNameInvalid",
    "General.DisableError.CertificateUsage", "Trace.SDKTraceEnabled", "Trace.SDKTraceLevel",
    "Trace.StackTraceEnabled", "Trace.StackTraceLevel", "Trace.Filename", "Trace.MaxTraceEntries",
    "Trace.NumBackupFiles",
};

// Reads the keys through the item interface, as the display text of column 0 from the first row to
// the last. The position in the result is therefore the model row, which defaultTableRowByRow()
// uses to find a tooltip again.
QStringList modelKeys(const QzenSettingsModel& model)
{
    QStringList keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys << model.index(row, 0).data().toString();
    return keys;
}

// Takes the model by non-const reference because reading through value() needs a mutable model;
// SettingsOnlyApp::setting() has to cast for the same call.
QVariant valueOf(QzenSettingsModel& model, const char* key)
{
    return model.value(QLatin1String(key));
}

// Writes the "Configuration" group (and others) of the user settings file.
void store(const QString& group, const QMap<QString, QVariant>& values)
{
    // The group is never closed explicitly: it lasts as long as this local object, so a second
    // call with another group starts afresh. Tests call this before loadConfiguration(), since a
    // model already loaded is not touched from here. QMap hands the entries over sorted by key,
    // whatever order the caller listed them in.
    QzenSettings settings;
    settings.beginGroup(group);
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

// The application's settings entry over a settings model, as the main window offers it.
class SettingsOnlyApp : public QzenApplicationInterface
{
public:
    // Public so that a test can reach the model directly; the three settings overrides below
    // forward to it. registerSetting() is not overridden here, so a test that calls it runs the
    // inherited implementation against this model.
    QzenSettingsModel model;
    void setSetting(const QString& key, const QVariant& value) override { model.setValue(key, value); }
    QVariant setting(const QString& key, const QVariant& defaultValue) const override
    {
        // The interface declares this method const while the model's value() needs a mutable
        // object, hence the cast. It is defined behaviour as long as the SettingsOnlyApp object
        // itself is not declared const, because the model is then a non-const member.
        return const_cast<QzenSettingsModel&>(model).value(key, defaultValue);
    }
    void setSettingRange(const QString& key, double minimum, double maximum) override
    {
        // The bounds arrive as doubles whatever the type of the key, so one call serves int,
        // unsigned and floating-point settings.
        model.setRange(key, minimum, maximum);
    }
    // The remaining overrides give empty answers and drop log messages, so nothing about servers,
    // icons or logging can be checked through this class.
    QString serverName(quint32) const override { return QString(); }
    QPixmap nodeIcon(int, const UaNodeId&) const override { return QPixmap(); }
    QList<quint32> projectServerIds() const override { return {}; }
    void log(int, const QString&, int, const QString&) override {}
};

} // namespace

// Each test slot builds its own model, and a slot ending in _data supplies the rows for the slot
// of the same name. Qt Test calls the _data slot once, before init() runs for the rows, so a row
// cannot contain anything that depends on the home directory of its own run.
class ConfigurationTest : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        // Qt Test runs init() before every test function and again for every data row, so values
        // stored by one row cannot leak into the next. The home comes first because the steps
        // after it decide where and how settings are looked up, and the reset comes last so that
        // the store is not set up again from the old home.
        kestrova::test::freshHome();
        QCoreApplication::setOrganizationName(QLatin1String(Kestrova::OrganizationName));
        QCoreApplication::setApplicationName(QLatin1String(Kestrova::ApplicationName));
        // Applies to QSettings objects created afterwards without an explicit format, so it has to
        // be set before a test opens any settings.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // The settings store reads the fresh HOME's file.
        QzenUserSettings::resetShared();
    }


    void emptyFileGivesTheDefaultTableInOrder()
    {
        // Nothing is stored beforehand, so whatever the model holds after loading comes from the
        // built-in defaults.
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        QStringList expected;
        for (const char* key : TableOrder)
            expected << QLatin1String(key);
        // Compared before the lists themselves, so a key added to or lost from TableOrder shows up
        // as a plain count instead of a long list difference.
        QCOMPARE(expected.size(), 58);
        QCOMPARE(modelKeys(model), expected);
        // The largest 32-bit unsigned value: it does not fit in an int, so this default has to be
        // held as unsigned or it would turn into -1.
        QCOMPARE(valueOf(model, "Stack.ThreadPool_Timeout"), QVariant(4294967295u));
        QCOMPARE(valueOf(model, "General.SessionTimeout"), QVariant(1200000.0));
        QCOMPARE(valueOf(model, "General.SecureChannelLifetime"), QVariant(3600000u));
        QCOMPARE(valueOf(model, "General.WatchdogTime"), QVariant(5000u));
        QCOMPARE(valueOf(model, "General.LogLevel"), QVariant(QStringLiteral("ALL")));
        QCOMPARE(valueOf(model, "General.SubscribeForModelChangeEvents"), QVariant(true));
        // The default path is built from the home directory at load time, so the expected text is
        // put together from the HOME that init() has just set.
        QCOMPARE(valueOf(model, "Trace.Filename").toString(),
            QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.config/tessvale/kestrova/trace/trace.log"));
        // With no stored window group, both file names stay as the default-constructed
        // QzenLastFiles has them, which is empty.
        QVERIFY(last.projectFile.isEmpty());
        QVERIFY(last.logFile.isEmpty());
    }

    // The default table row by row: value with its type, and description (none where the table
    // gives none).
    void defaultTableRowByRow_data()
    {
        QTest::addColumn<QString>("key");
        // The C++ type of each literal is part of the expectation, as the test compares type and
        // value. 10000 is an int and 10000u an unsigned: General.CallTimeout and
        // General.ConnectTimeout have the same number but different types, and 1200000.0 makes
        // General.SessionTimeout a double. Dropping a suffix here makes the row fail.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("description");
        QTest::newRow("Stack.Serializer_MaxAlloc") << QStringLiteral("Stack.Serializer_MaxAlloc") << QVariant(16777216) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.Serializer_MaxStringLength") << QStringLiteral("Stack.Serializer_MaxStringLength") << QVariant(16646145) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.Serializer_MaxByteStringLength") << QStringLiteral("Stack.Serializer_MaxByteStringLength") << QVariant(16646145) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.Serializer_MaxArrayLength") << QStringLiteral("Stack.Serializer_MaxArrayLength") << QVariant(65536) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.Serializer_MaxMessageSize") << QStringLiteral("Stack.Serializer_MaxMessageSize") << QVariant(16777216) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.ThreadPool_Enabled") << QStringLiteral("Stack.ThreadPool_Enabled") << QVariant(true) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.ThreadPool_MinThreads") << QStringLiteral("Stack.ThreadPool_MinThreads") << QVariant(5) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.ThreadPool_MaxThreads") << QStringLiteral("Stack.ThreadPool_MaxThreads") << QVariant(5) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.ThreadPool_MaxJobs") << QStringLiteral("Stack.ThreadPool_MaxJobs") << QVariant(20) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.ThreadPool_BlockOnAdd") << QStringLiteral("Stack.ThreadPool_BlockOnAdd") << QVariant(true) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.ThreadPool_Timeout") << QStringLiteral("Stack.ThreadPool_Timeout") << QVariant(4294967295u) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.TcpListener_ClientThreadsEnabled") << QStringLiteral("Stack.TcpListener_ClientThreadsEnabled") << QVariant(false) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.TcpListener_DefaultChunkSize") << QStringLiteral("Stack.TcpListener_DefaultChunkSize") << QVariant(65536) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.TcpConnection_DefaultChunkSize") << QStringLiteral("Stack.TcpConnection_DefaultChunkSize") << QVariant(65536) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.TcpTransport_MaxChunkCount") << QStringLiteral("Stack.TcpTransport_MaxChunkCount") << QVariant(5000) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.TcpTransport_MaxMessageLength") << QStringLiteral("Stack.TcpTransport_MaxMessageLength") << QVariant(16777216) << QStringLiteral("This setting can only be changed if there are no servers in the project.");
        QTest::newRow("Stack.SecureConnection_MinRevisedSecureChannelLifetime") << QStringLiteral("Stack.SecureConnection_MinRevisedSecureChannelLifetime") << QVariant(300000) << QString();
        QTest::newRow("Stack.SecureConnection_MaxRevisedSecureChannelLifetime") << QStringLiteral("Stack.SecureConnection_MaxRevisedSecureChannelLifetime") << QVariant(3600000) << QString();
        QTest::newRow("General.DiscoveryTimeout") << QStringLiteral("General.DiscoveryTimeout") << QVariant(10000u) << QString();
        QTest::newRow("General.ConnectTimeout") << QStringLiteral("General.ConnectTimeout") << QVariant(10000u) << QString();
        QTest::newRow("General.SessionTimeout") << QStringLiteral("General.SessionTimeout") << QVariant(1200000.0) << QStringLiteral("Minimum: 30000");
        QTest::newRow("General.PublishTimeout") << QStringLiteral("General.PublishTimeout") << QVariant(60000u) << QString();
        QTest::newRow("General.SecureChannelLifetime") << QStringLiteral("General.SecureChannelLifetime") << QVariant(3600000u) << QStringLiteral("Minimum: Stack.SecureConnection_MinRevisedSecureChannelLifetime\nMaximum: Stack.SecureConnection_MaxRevisedSecureChannelLifetime");
        QTest::newRow("General.CallTimeout") << QStringLiteral("General.CallTimeout") << QVariant(10000) << QString();
        QTest::newRow("General.BrowseTimeout") << QStringLiteral("General.BrowseTimeout") << QVariant(10000) << QString();
        QTest::newRow("General.MaxReferencesToReturn") << QStringLiteral("General.MaxReferencesToReturn") << QVariant(100) << QString();
        QTest::newRow("General.MaxBrowseNextCalls") << QStringLiteral("General.MaxBrowseNextCalls") << QVariant(1000) << QString();
        QTest::newRow("General.SuppressURLWarning") << QStringLiteral("General.SuppressURLWarning") << QVariant(false) << QString();
        QTest::newRow("General.LocaleId") << QStringLiteral("General.LocaleId") << QVariant(QStringLiteral("en-US")) << QString();
        QTest::newRow("General.LogLevel") << QStringLiteral("General.LogLevel") << QVariant(QStringLiteral("ALL")) << QString();
        QTest::newRow("General.NoOfRecentFiles") << QStringLiteral("General.NoOfRecentFiles") << QVariant(5) << QString();
        QTest::newRow("General.SubscribeForModelChangeEvents") << QStringLiteral("General.SubscribeForModelChangeEvents") << QVariant(true) << QString();
        QTest::newRow("General.AutomaticReconnect") << QStringLiteral("General.AutomaticReconnect") << QVariant(true) << QString();
        QTest::newRow("General.WatchdogTime") << QStringLiteral("General.WatchdogTime") << QVariant(5000u) << QStringLiteral("Minimum: 1000, Maximum: General.SessionTimeout / 2");
        QTest::newRow("General.WatchdogTimeout") << QStringLiteral("General.WatchdogTimeout") << QVariant(5000u) << QString();
        QTest::newRow("General.MaxOperationsPerServiceCall") << QStringLiteral("General.MaxOperationsPerServiceCall") << QVariant(0u) << QString();
        QTest::newRow("General.SuppressSaveOnExit") << QStringLiteral("General.SuppressSaveOnExit") << QVariant(false) << QString();
        QTest::newRow("General.RetrieveIcons") << QStringLiteral("General.RetrieveIcons") << QVariant(false) << QString();
        QTest::newRow("General.TypeDictionaryMode") << QStringLiteral("General.TypeDictionaryMode") << QVariant(QStringLiteral("Reconnect")) << QString();
        QTest::newRow("General.InternalServiceCallTimeout") << QStringLiteral("General.InternalServiceCallTimeout") << QVariant(5000u) << QString();
        QTest::newRow("General.PersistPasswords") << QStringLiteral("General.PersistPasswords") << QVariant(false) << QStringLiteral("Store passwords in the operating system's password store.");
        QTest::newRow("General.ForceSendClientCertificate") << QStringLiteral("General.ForceSendClientCertificate") << QVariant(false) << QStringLiteral("Send the client certificate in CreateSessionRequest on non-secure connections.");
        QTest::newRow("General.ShowUTCTimestamps") << QStringLiteral("General.ShowUTCTimestamps") << QVariant(false) << QString();
        QTest::newRow("General.MaxRecursiveChildNodes") << QStringLiteral("General.MaxRecursiveChildNodes") << QVariant(1000u) << QStringLiteral("The maximum number of nodes to retrieve when dropping an object.\nSet to 0 for no limit.");
        QTest::newRow("General.MaxGdsServers") << QStringLiteral("General.MaxGdsServers") << QVariant(1u) << QStringLiteral("The number of GDS servers Kestrova can register with.\nThe maximum value is 10.");
        QTest::newRow("General.DisableError.CertificateTimeInvalid") << QStringLiteral("General.DisableError.CertificateTimeInvalid") << QVariant(false) << QString();
        QTest::newRow("General.DisableError.CertificateIssuerTimeInvalid") << QStringLiteral("General.DisableError.CertificateIssuerTimeInvalid") << QVariant(false) << QString();
        QTest::newRow("General.DisableError.CertificateRevocationUnknown") << QStringLiteral("General.DisableError.CertificateRevocationUnknown") << QVariant(false) << QString();
        QTest::newRow("General.DisableError.CertificateIssuerRevocationUnknown") << QStringLiteral("General.DisableError.CertificateIssuerRevocationUnknown") << QVariant(false) << QString();
        QTest::newRow("General.DisableError.CertificateHostNameInvalid") << QStringLiteral("General.DisableError.CertificateHostNameInvalid") << QVariant(false) << QString();
        QTest::newRow("General.DisableError.CertificateUsage") << QStringLiteral("General.DisableError.CertificateUsage") << QVariant(false) << QString();
        QTest::newRow("Trace.SDKTraceEnabled") << QStringLiteral("Trace.SDKTraceEnabled") << QVariant(false) << QString();
        QTest::newRow("Trace.SDKTraceLevel") << QStringLiteral("Trace.SDKTraceLevel") << QVariant(QStringLiteral("Warning")) << QString();
        QTest::newRow("Trace.StackTraceEnabled") << QStringLiteral("Trace.StackTraceEnabled") << QVariant(false) << QString();
        QTest::newRow("Trace.StackTraceLevel") << QStringLiteral("Trace.StackTraceLevel") << QVariant(QStringLiteral("WARNING")) << QString();
        // Holds only the part below the home directory, since these rows are built before init()
        // creates the home for the run. The test puts HOME in front of it.
        QTest::newRow("Trace.Filename") << QStringLiteral("Trace.Filename") << QVariant(QStringLiteral("/.config/tessvale/kestrova/trace/trace.log")) << QStringLiteral("'<PID>' can be used as placeholder for the process ID");
        QTest::newRow("Trace.MaxTraceEntries") << QStringLiteral("Trace.MaxTraceEntries") << QVariant(100000) << QString();
        QTest::newRow("Trace.NumBackupFiles") << QStringLiteral("Trace.NumBackupFiles") << QVariant(5) << QString();
    }

    void defaultTableRowByRow()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(QString, description);
        if (key == QLatin1String("Trace.Filename")) // below this test's home
            value = QFile::decodeName(qgetenv("HOME")) + value.toString();
        // The whole configuration is loaded again for each row, so a row fails on its own and does
        // not hide the ones after it.
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        const QVariant actual = model.value(key);
        // Checked apart from the value because comparing two QVariants converts between number
        // types: an int 10000 equals an unsigned 10000, so QCOMPARE on the values alone would miss
        // a changed type.
        QCOMPARE(actual.userType(), value.userType());
        QCOMPARE(actual, value);
        const int row = modelKeys(model).indexOf(key);
        // A failed QVERIFY leaves the function, so the tooltip below is not looked up with row -1
        // when the key is missing.
        QVERIFY(row >= 0);
        // A row without a description expects an empty QString. That also matches a model which
        // returns no tooltip at all, because an invalid QVariant converts to an empty string.
        QCOMPARE(model.index(row, 0).data(Qt::ToolTipRole).toString(), description);
    }

    void storedValuesAreTypedAndRepaired_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        // The value is stored as text, as it would stand in a settings file. 10000 lies under the
        // minimum of 30000, so loading has to raise it to 30000.0.
        QTest::newRow("session time-out below minimum") << "General.SessionTimeout" << QVariant("10000") << QVariant(30000.0);
        // The minimum is itself a setting, Stack.SecureConnection_MinRevisedSecureChannelLifetime.
        // It is not stored here, so its default of 300000 applies and 1000 is raised to that.
        QTest::newRow("channel lifetime below minimum") << "General.SecureChannelLifetime" << QVariant("1000") << QVariant(300000u);
        // Loading leaves 50 alone although the key's description gives 10 as the maximum. The
        // limit takes effect at the next write, which gdsServersAreClampedWhenNextWritten()
        // covers.
        QTest::newRow("GDS servers above range stay") << "General.MaxGdsServers" << QVariant("50") << QVariant(50u);
        QTest::newRow("Manual becomes Off") << "General.TypeDictionaryMode" << QVariant("Manual") << QVariant("Off");
        // Only the word "Manual" is translated; an unknown mode is passed on unchanged and is not
        // replaced by the default "Reconnect".
        QTest::newRow("unknown mode stays") << "General.TypeDictionaryMode" << QVariant("Sometimes") << QVariant("Sometimes");
        // Unreadable text becomes 0, the result of a failed number conversion, and not the key's
        // default of 5.
        QTest::newRow("text for a number") << "Stack.ThreadPool_MinThreads" << QVariant("many") << QVariant(0);
        QTest::newRow("bool from text") << "General.AutomaticReconnect" << QVariant("false") << QVariant(false);
    }

    void storedValuesAreTypedAndRepaired()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        // A single entry is stored, so every other setting, including those that serve as limits
        // for this key, has its default value.
        store(QStringLiteral("Configuration"), {{key, stored}});
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        QCOMPARE(model.value(key), expected);
    }

    // The type's default (0, false, empty) stored by the user is read back as stored.
    void defaultValuesOfTheTypeAreKept_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        // Each row picks a value that could be mistaken for "not set". False is stored where the
        // default is true, so a loader that treats false as missing would bring back true; in the
        // same way 0 must not turn back into the default of 5 threads.
        QTest::newRow("bool true by default") << "General.SubscribeForModelChangeEvents" << QVariant(false);
        QTest::newRow("zero threads") << "Stack.ThreadPool_MinThreads" << QVariant(0);
        QTest::newRow("zero recursion") << "General.MaxRecursiveChildNodes" << QVariant(0u);
        QTest::newRow("zero references") << "General.MaxReferencesToReturn" << QVariant(0u);
        QTest::newRow("empty locale") << "General.LocaleId" << QVariant(QString());
        QTest::newRow("zero recent files") << "General.NoOfRecentFiles" << QVariant(0u);
    }

    void defaultValuesOfTheTypeAreKept()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        // Kept outside the block so that a failure can be placed: if this already differs from the
        // written value, the model changed it on the way in; if only the reloaded value differs,
        // it was lost in the store.
        QVariant stored;
        {
            // The block plays the first run of the program. Its model and settings objects are
            // gone before the store is synced, so the second model below cannot take anything from
            // them.
            QzenSettingsModel model;
            QzenLastFiles last;
            loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
            model.setValue(key, value);
            stored = model.value(key);
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("Configuration"));
            // Writes back every key the model lists, not just the changed one, so the second load
            // finds a complete group and the defaults have no gap to fill for the key under test.
            for (int row = 0; row < model.rowCount(); ++row) {
                const QString k = model.index(row, 0).data().toString();
                settings.setValue(k, model.value(k));
            }
        }
        // The order matters: syncing first writes out the pending values, then the reset drops the
        // shared state, so the second load has to start from what was saved. Resetting first could
        // lose the values, and leaving the reset out would let the test pass from memory.
        QVERIFY(QzenUserSettings::syncShared());
        QzenUserSettings::resetShared();
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        // Compared as text because the number types may differ: General.MaxReferencesToReturn is
        // an int by default while its row uses 0u, and both read "0".
        QCOMPARE(stored.toString(), value.toString());
        QCOMPARE(model.value(key).toString(), value.toString());
    }

    // Texts the user types come back whole after an exit and a start: separators, quotes, outer
    // blanks, escapes, non-ASCII and a text longer than any view.
    void textValuesSurviveARestart_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        // In Qt's INI format an unquoted comma separates list entries, so this text would come
        // back as a string list if it were written without quotes.
        QTest::newRow("list separator") << "General.LocaleId" << "de-DE, en-US";
        // A semicolon starts a comment in an INI file and an equals sign separates key from value,
        // so either could cut the text short if written bare.
        QTest::newRow("semicolon and equals") << "Trace.Filename" << "/tmp/a=b;c/trace.log";
        QTest::newRow("outer blanks") << "General.LocaleId" << "  en  ";
        // The text holds a real backslash followed by x41. If the backslash is not escaped when
        // written, an INI reader takes \x41 as a character code and gives back "A" in its place.
        QTest::newRow("quotes and backslashes") << "Trace.Filename" << "C:\\\"trace\"\\x41.log";
        // QSettings marks encoded types with a leading @, so plain text that looks like such a
        // mark must be escaped or it is read back as a byte array.
        QTest::newRow("at sign first") << "General.LogLevel" << "@ByteArray(ALL)";
        QTest::newRow("control characters") << "General.LocaleId" << "a\tb\nc";
        // The literal is UTF-8 and has to pass through fromUtf8(). Its last character takes four
        // bytes and therefore two QChars, so a writer that works by QChar must keep the pair
        // together.
        QTest::newRow("non-ASCII") << "Trace.Filename" << QString::fromUtf8("/tmp/\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80/t.log");
        QTest::newRow("long") << "Trace.Filename" << QString(5000, QLatin1Char('x'));
    }

    void textValuesSurviveARestart()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        {
            QzenSettingsModel model;
            QzenLastFiles last;
            loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
            // Goes through setValue(), the way a value entered while the program runs would, and
            // not through store(), so the model's own handling of text is part of the round trip.
            model.setValue(key, value);
            QzenSettings settings;
            settings.beginGroup(QStringLiteral("Configuration"));
            for (int row = 0; row < model.rowCount(); ++row) {
                const QString k = model.index(row, 0).data().toString();
                settings.setValue(k, model.value(k));
            }
        }
        QVERIFY(QzenUserSettings::syncShared());
        QzenUserSettings::resetShared();
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        // Compared whole, without trimming, as the outer blanks and the line break in some rows
        // are part of the value.
        QCOMPARE(model.value(key), QVariant(value));
    }

    void watchdogIsClampedToHalfTheSessionTimeout()
    {
        // The upper limit for the watchdog follows the stored session time-out: 1200000 / 2 =
        // 600000, so 700000 is cut to 600000. Both values have to be known before the watchdog can
        // be limited.
        store(QStringLiteral("Configuration"),
            {{QStringLiteral("General.WatchdogTime"), 700000}, {QStringLiteral("General.SessionTimeout"), 1200000}});
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        QCOMPARE(valueOf(model, "General.WatchdogTime"), QVariant(600000u));
    }

    // "nan" and "inf" read as numbers: a ranged key still ends inside its range, and so does the
    // range that follows from it.
    void notANumberEndsInsideTheRange_data()
    {
        QTest::addColumn<QString>("sessionTimeout");
        QTest::addColumn<double>("expected");
        QTest::addColumn<uint>("watchdog");
        // NaN compares false with both bounds, so a plain check for "below minimum" or "above
        // maximum" would let it through. It has to end at the minimum of 30000, which in turn
        // limits the watchdog to 30000 / 2 = 15000.
        QTest::newRow("nan") << "nan" << 30000.0 << 15000u;
        QTest::newRow("-nan") << "-nan" << 30000.0 << 15000u;
        // Infinity ends at the largest finite double. Half of that is far above 700000, so the
        // watchdog keeps its stored value; the limit is also far past the unsigned range and must
        // not wrap when it is applied to the unsigned watchdog.
        QTest::newRow("inf") << "inf" << 1.7976931348623157e308 << 700000u;
        QTest::newRow("-inf") << "-inf" << 30000.0 << 15000u;
    }

    void notANumberEndsInsideTheRange()
    {
        QFETCH(QString, sessionTimeout);
        QFETCH(double, expected);
        QFETCH(uint, watchdog);
        store(QStringLiteral("Configuration"),
            {{QStringLiteral("General.SessionTimeout"), sessionTimeout}, {QStringLiteral("General.WatchdogTime"), 700000}});
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        QCOMPARE(valueOf(model, "General.SessionTimeout"), QVariant(expected));
        QCOMPARE(valueOf(model, "General.WatchdogTime"), QVariant(watchdog));
        // Typed in later, the same.
        model.setValue(QStringLiteral("General.SessionTimeout"), std::numeric_limits<double>::quiet_NaN());
        QCOMPARE(valueOf(model, "General.SessionTimeout"), QVariant(30000.0));
    }

    // A stored number past its type's range takes the nearest bound instead of wrapping round,
    // and a key with a range of its own ends inside it.
    void numberPastTheTypeTakesTheNearestBound_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("int above") << "General.CallTimeout" << "99999999999" << QVariant(INT_MAX);
        // One more than INT_MAX, the smallest number that no longer fits; wrapped to 32 bits it
        // would come out as INT_MIN.
        QTest::newRow("int just above") << "General.CallTimeout" << "2147483648" << QVariant(INT_MAX);
        QTest::newRow("int below") << "General.CallTimeout" << "-99999999999" << QVariant(INT_MIN);
        QTest::newRow("int largest kept") << "General.CallTimeout" << "2147483647" << QVariant(INT_MAX);
        QTest::newRow("unsigned above") << "General.ConnectTimeout" << "99999999999" << QVariant(UINT_MAX);
        QTest::newRow("unsigned just above") << "General.ConnectTimeout" << "4294967296" << QVariant(UINT_MAX);
        // Wrapped to unsigned, -1 would become 4294967295, the largest time-out instead of the
        // smallest.
        QTest::newRow("unsigned below") << "General.ConnectTimeout" << "-1" << QVariant(0u);
        QTest::newRow("unsigned far below") << "General.ConnectTimeout" << "-99999999999" << QVariant(0u);
        QTest::newRow("unsigned largest kept") << "Stack.ThreadPool_Timeout" << "4294967295" << QVariant(UINT_MAX);
        // 4295467296 is 4294967296 + 500000, so wrapping to 32 bits would give 500000. That lies
        // between 300000 and 3600000 and would pass a later range check unnoticed. The number must
        // be bounded before it is narrowed, which gives the maximum of 3600000.
        QTest::newRow("ranged, wrap would land inside")
            << "General.SecureChannelLifetime" << "4295467296" << QVariant(3600000u);
        // Ends at 600000, half the default session time-out of 1200000, and not at the unsigned
        // maximum: the key's own range is applied on top of the type's.
        QTest::newRow("ranged, far above") << "General.WatchdogTime" << "99999999999" << QVariant(600000u);
    }

    void numberPastTheTypeTakesTheNearestBound()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QVariant, expected);
        store(QStringLiteral("Configuration"), {{key, stored}});
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        QCOMPARE(model.value(key), expected);
    }

    // The same for a key a plug-in lists with a number fallback, also inside a range of its own.
    void pluginNumberPastTheTypeTakesTheNearestBound_data()
    {
        // The type of the fallback decides the type of the setting: QVariant(10000) asks for an
        // int and QVariant(5u) for an unsigned, and the stored text is bounded accordingly.
        QTest::addColumn<QVariant>("fallback");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("ranged");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("int above") << QVariant(10000) << "99999999999" << false << QVariant(INT_MAX);
        QTest::newRow("int below") << QVariant(10000) << "-99999999999" << false << QVariant(INT_MIN);
        QTest::newRow("int inside") << QVariant(10000) << "2147483647" << false << QVariant(INT_MAX);
        QTest::newRow("unsigned above") << QVariant(5u) << "4294967296" << false << QVariant(UINT_MAX);
        QTest::newRow("unsigned below") << QVariant(5u) << "-1" << false << QVariant(0u);
        // 4294967346 is 4294967296 + 50, so wrapping would give 50, a believable value inside 1 to
        // 100. The expected result is the upper bound, 100.
        QTest::newRow("ranged, wrap would land inside") << QVariant(10) << "4294967346" << true << QVariant(100);
        // Unlike a key from the default table, which turns unreadable text into 0, a plug-in key
        // keeps the text as it was stored.
        QTest::newRow("not a number stays") << QVariant(10) << "many" << false << QVariant("many");
    }

    void pluginNumberPastTheTypeTakesTheNearestBound()
    {
        QFETCH(QVariant, fallback);
        QFETCH(QString, stored);
        QFETCH(bool, ranged);
        QFETCH(QVariant, expected);
        const QString key = QStringLiteral("Plugin.Count");
        SettingsOnlyApp app;
        // The text goes in before the key is registered, as if it had been loaded from the
        // settings file earlier. The range, where there is one, is also in place first, so
        // registerSetting() meets both.
        app.setSetting(key, stored);
        if (ranged)
            app.setSettingRange(key, 1, 100);
        // The return value must tell whether the setting ended up with the fallback's type. It is
        // true for the rows that give a number and false for "many", where a string stays although
        // the fallback is an int.
        QCOMPARE(app.registerSetting(key, fallback), expected.userType() == fallback.userType());
        // An invalid QVariant is passed as the default, so the call itself supplies nothing that
        // could match the expected value.
        QCOMPARE(app.setting(key, QVariant()), expected);
    }

    void gdsServersAreClampedWhenNextWritten()
    {
        store(QStringLiteral("Configuration"), {{QStringLiteral("General.MaxGdsServers"), 50}});
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        // Loading has left the stored 50 in place, so this writes the value the model already
        // holds. The limit of 10 must apply all the same; a shortcut in setValue() that skips
        // unchanged values would break this.
        model.setValue(QStringLiteral("General.MaxGdsServers"), 50u);
        QCOMPARE(valueOf(model, "General.MaxGdsServers").toUInt(), 10u);
    }

    void storedKeysComeFirstAndIntervallIsRenamed()
    {
        store(QStringLiteral("Configuration"),
            {{QStringLiteral("DaPlugin.PublishingIntervall.Default"), 250},
                {QStringLiteral("AutomaticUpdate.CheckForUpdates"), false}});
        QzenSettingsModel model;
        QzenLastFiles last;
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        const QStringList keys = modelKeys(model);
        // The three keys on top of the default table are the two stored ones and
        // AutomaticUpdate.UpdateInterval, which appears although it was not stored. The renamed
        // key counts once, under its new spelling.
        QCOMPARE(keys.size(), 58 + 3);
        QVERIFY(!keys.contains(QStringLiteral("DaPlugin.PublishingIntervall.Default")));
        QCOMPARE(model.value(QStringLiteral("DaPlugin.PublishingInterval.Default")).toInt(), 250);
        // Index 2 is the third row: the two stored keys take rows 0 and 1, and this one follows
        // them, ahead of the default table.
        QCOMPARE(keys.indexOf(QStringLiteral("AutomaticUpdate.UpdateInterval")), 2);
        QCOMPARE(valueOf(model, "AutomaticUpdate.CheckForUpdates"), QVariant(false));
        // Nothing was stored for this key, so 7 is the default it gets on loading.
        QCOMPARE(valueOf(model, "AutomaticUpdate.UpdateInterval"), QVariant(7));

        // The rename has to reach the stored settings as well as the model: the old spelling must
        // be gone and its value of 250 moved to the new one. Otherwise the old key would turn up
        // again at the next load.
        QzenSettings settings;
        settings.beginGroup(QStringLiteral("Configuration"));
        QVERIFY(!settings.contains(QStringLiteral("DaPlugin.PublishingIntervall.Default")));
        QCOMPARE(settings.value(QStringLiteral("DaPlugin.PublishingInterval.Default")).toInt(), 250);
    }

    void lastFilesComeFromTheWindowGroup()
    {
        store(QStringLiteral("QzenKestrova"), {{QStringLiteral("LastProjectFile"), QStringLiteral("/tmp/a.uap")}});
        QzenSettingsModel model;
        QzenLastFiles last;
        // Set beforehand to show that loading leaves a field alone when its entry is missing from
        // the group. A caller that reuses a QzenLastFiles therefore keeps the old name and does
        // not get an empty one.
        last.logFile = QStringLiteral("kept");
        // The second argument names the settings group the last files are read from, so it has to
        // match the group passed to store() above.
        loadConfiguration(model, QStringLiteral("QzenKestrova"), last);
        QCOMPARE(last.projectFile, QStringLiteral("/tmp/a.uap"));
        QCOMPARE(last.logFile, QStringLiteral("kept"));
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the generated
// moc code must be included here, after the class definition, or its meta-object would be missing
// at link time.
KESTROVA_GUI_TEST_MAIN(ConfigurationTest)
#include "configuration_test.moc"
