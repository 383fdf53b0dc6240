/*
 * Fills the settings model at start-up and passes the stack-related values on to the communication
 * stack. Stored values are copied into the model first; the register functions then read each one
 * back, convert it to the key's type and use a default where nothing is stored. Some ranges and
 * defaults are computed from values registered earlier, so the order of the register calls
 * matters. The stack set-up comes after all of this and reads only the model, so it gets converted
 * values with the defaults filled in.
 */
#include "qzenconfiguration.h"

#include "project/qzensettingsmodel.h"

#include <app/qzenpkistoremanager.h>
#include <uabase/uastacksetup.h>
#include <uawidgets/qzendiscoverysetting.h>

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <app/qzenusersettings.h>

#include <cfloat>
#include <climits>

namespace {

// The free functions here have no QObject class to supply a translation context, so they all share
// the fixed context "QzenKestrova".
QString tr(const char* text)
{
    return QCoreApplication::translate("QzenKestrova", text);
}

// Selects the conversion in registerKey. It may differ from the C++ type of the default:
// General.SessionTimeout passes the int 1200000 but is registered as Double.
enum class Type { Bool, Int, UInt, Double, String };

// Registers key with its default: the stored value (or the default) converted to the key's type.
void registerKey(QzenSettingsModel& model, const QString& key, const QVariant& defaultValue, Type type)
{
    const QVariant stored = model.value(key, defaultValue);
    QVariant typed;
    // These conversions report no error: a text that is not a number becomes 0, not the key's
    // default.
    switch (type) {
    case Type::Bool: typed = stored.toBool(); break;
    case Type::Int: typed = stored.toInt(); break;
    case Type::UInt: typed = stored.toUInt(); break;
    case Type::Double: typed = stored.toDouble(); break;
    case Type::String: typed = stored.toString(); break;
    }
    // A valid result of typeBound for the stored value and the target type takes precedence;
    // otherwise the plainly converted value is written back.
    const QVariant bound = QzenSettingsModel::typeBound(stored, typed.userType());
    model.setValue(key, bound.isValid() ? bound : typed);
}

void registerBool(QzenSettingsModel& model, const char* key, bool defaultValue)
{
    registerKey(model, QLatin1String(key), defaultValue, Type::Bool);
}

// The type parameter lets an int default serve unsigned and floating-point keys too, as long as
// the default itself fits an int.
void registerInt(QzenSettingsModel& model, const char* key, int defaultValue, Type type = Type::Int)
{
    registerKey(model, QLatin1String(key), defaultValue, type);
}

void registerString(QzenSettingsModel& model, const char* key, const QString& defaultValue)
{
    registerKey(model, QLatin1String(key), defaultValue, Type::String);
}

// Passes no default, so the key has to be registered before it is read here.
int intValue(QzenSettingsModel& model, const char* key)
{
    return model.value(QLatin1String(key)).toInt();
}

bool boolValue(QzenSettingsModel& model, const char* key)
{
    return model.value(QLatin1String(key)).toBool();
}

// Selects the stack keys that get the "no servers in the project" note as their description in
// loadConfiguration. The two SecureConnection lifetimes are registered with the other stack keys
// but are not in this list.
const char* const StackOnlyWithoutServers[] = {
    "Stack.Serializer_MaxAlloc", "Stack.Serializer_MaxStringLength", "Stack.Serializer_MaxByteStringLength",
    "Stack.Serializer_MaxArrayLength", "Stack.Serializer_MaxMessageSize", "Stack.ThreadPool_Enabled",
    "Stack.ThreadPool_MinThreads", "Stack.ThreadPool_MaxThreads", "Stack.ThreadPool_MaxJobs",
    "Stack.ThreadPool_BlockOnAdd", "Stack.ThreadPool_Timeout", "Stack.TcpListener_ClientThreadsEnabled",
    "Stack.TcpListener_DefaultChunkSize", "Stack.TcpConnection_DefaultChunkSize",
    "Stack.TcpTransport_MaxMessageLength", "Stack.TcpTransport_MaxChunkCount",
};

void registerStackKeys(QzenSettingsModel& m)
{
    registerInt(m, "Stack.Serializer_MaxAlloc", 16777216);
    registerInt(m, "Stack.Serializer_MaxStringLength", 16646145);
    registerInt(m, "Stack.Serializer_MaxByteStringLength", 16646145);
    registerInt(m, "Stack.Serializer_MaxArrayLength", 65536);
    registerInt(m, "Stack.Serializer_MaxMessageSize", 16777216);
    registerBool(m, "Stack.ThreadPool_Enabled", true);
    registerInt(m, "Stack.ThreadPool_MinThreads", 5);
    registerInt(m, "Stack.ThreadPool_MaxThreads", 5);
    registerInt(m, "Stack.ThreadPool_MaxJobs", 20);
    registerBool(m, "Stack.ThreadPool_BlockOnAdd", true);
    // UINT_MAX does not fit the int default of registerInt, so this key goes to registerKey
    // directly with an unsigned variant.
    registerKey(m, QStringLiteral("Stack.ThreadPool_Timeout"), QVariant(uint(UINT_MAX)), Type::UInt);
    registerBool(m, "Stack.TcpListener_ClientThreadsEnabled", false);
    registerInt(m, "Stack.TcpListener_DefaultChunkSize", 65536);
    registerInt(m, "Stack.TcpConnection_DefaultChunkSize", 65536);
    registerInt(m, "Stack.TcpTransport_MaxChunkCount", 5000);
    registerInt(m, "Stack.TcpTransport_MaxMessageLength", 16777216);
    // registerGeneralKeys reads this lifetime and the next one to limit
    // General.SecureChannelLifetime, so both must be in the model before it runs.
    registerInt(m, "Stack.SecureConnection_MinRevisedSecureChannelLifetime", 300000);
    registerInt(m, "Stack.SecureConnection_MaxRevisedSecureChannelLifetime", 3600000);
}

void registerGeneralKeys(QzenSettingsModel& m)
{
    registerInt(m, "General.DiscoveryTimeout", 10000, Type::UInt);
    registerInt(m, "General.ConnectTimeout", 10000, Type::UInt);

    // DBL_MAX leaves the range open at the top; only the lower bound of 30000 matters.
    m.setRange(QStringLiteral("General.SessionTimeout"), 30000, DBL_MAX);
    m.setDescription(QStringLiteral("General.SessionTimeout"), tr("Minimum: 30000"));
    registerInt(m, "General.SessionTimeout", 1200000, Type::Double);
    registerInt(m, "General.PublishTimeout", 60000, Type::UInt);

    // The bounds come from the model, so stored stack values shape them. With the defaults the
    // range is 300000 to 3600000 and the key's own default is 3600000; a stored maximum of 600000
    // lowers both the upper bound and the default to 600000.
    const int maxLifetime = intValue(m, "Stack.SecureConnection_MaxRevisedSecureChannelLifetime");
    const int minLifetime = intValue(m, "Stack.SecureConnection_MinRevisedSecureChannelLifetime");
    m.setRange(QStringLiteral("General.SecureChannelLifetime"), minLifetime, maxLifetime);
    m.setDescription(QStringLiteral("General.SecureChannelLifetime"),
        tr("Minimum: Stack.SecureConnection_MinRevisedSecureChannelLifetime\n"
           "Maximum: Stack.SecureConnection_MaxRevisedSecureChannelLifetime"));
    registerInt(m, "General.SecureChannelLifetime", maxLifetime, Type::UInt);

    registerInt(m, "General.CallTimeout", 10000);
    registerInt(m, "General.BrowseTimeout", 10000);
    registerInt(m, "General.MaxReferencesToReturn", 100);
    registerInt(m, "General.MaxBrowseNextCalls", 1000);
    registerBool(m, "General.SuppressURLWarning", false);
    registerString(m, "General.LocaleId", QStringLiteral("en-US"));
    registerString(m, "General.LogLevel", QStringLiteral("ALL"));
    registerInt(m, "General.NoOfRecentFiles", 5);
    registerBool(m, "General.SubscribeForModelChangeEvents", true);
    registerBool(m, "General.AutomaticReconnect", true);

    // Has to follow the registration of General.SessionTimeout, whose value sets the upper bound:
    // the default 1200000 gives 600000, and the smallest session timeout in range, 30000, gives
    // 15000, still above the lower bound of 1000.
    const double sessionTimeout = m.value(QStringLiteral("General.SessionTimeout")).toDouble();
    m.setRange(QStringLiteral("General.WatchdogTime"), 1000, sessionTimeout * 0.5);
    m.setDescription(QStringLiteral("General.WatchdogTime"), tr("Minimum: 1000, Maximum: General.SessionTimeout / 2"));
    registerInt(m, "General.WatchdogTime", 5000, Type::UInt);

    registerInt(m, "General.WatchdogTimeout", 5000, Type::UInt);
    registerInt(m, "General.MaxOperationsPerServiceCall", 0, Type::UInt);
    registerBool(m, "General.SuppressSaveOnExit", false);
    registerBool(m, "General.RetrieveIcons", false);
    registerString(m, "General.TypeDictionaryMode", QStringLiteral("Reconnect"));
    registerInt(m, "General.InternalServiceCallTimeout", 5000, Type::UInt);
    registerBool(m, "General.PersistPasswords", false);
    registerBool(m, "General.ForceSendClientCertificate", false);
    m.setDescription(QStringLiteral("General.ForceSendClientCertificate"),
        tr("Send the client certificate in CreateSessionRequest on non-secure connections."));
    registerBool(m, "General.ShowUTCTimestamps", false);
    registerInt(m, "General.MaxRecursiveChildNodes", 1000, Type::UInt);
    m.setDescription(QStringLiteral("General.MaxRecursiveChildNodes"),
        tr("The maximum number of nodes to retrieve when dropping an object.\nSet to 0 for no limit."));
    registerInt(m, "General.MaxGdsServers", 1, Type::UInt);
    m.setRange(QStringLiteral("General.MaxGdsServers"), 0, 10);
    m.setDescription(QStringLiteral("General.MaxGdsServers"),
        tr("The number of GDS servers Kestrova can register with.\nThe maximum value is 10."));
    // Each of these six keys starts as false unless the settings already hold a value for it.
    for (const char* key : {"General.DisableError.CertificateTimeInvalid", "General.DisableError.CertificateIssuerTimeInvalid",
             "General.DisableError.CertificateRevocationUnknown", "General.DisableError.CertificateIssuerRevocationUnknown",
             "General.DisableError.CertificateHostNameInvalid", "General.DisableError.CertificateUsage"})
        registerBool(m, key, false);
}

void registerTraceKeys(QzenSettingsModel& m)
{
    // This path is only the default for Trace.Filename; a stored file name takes precedence.
    const QString traceFile = defaultTraceFileName();
    registerBool(m, "Trace.SDKTraceEnabled", false);
    registerString(m, "Trace.SDKTraceLevel", QStringLiteral("Warning"));
    registerBool(m, "Trace.StackTraceEnabled", false);
    registerString(m, "Trace.StackTraceLevel", QStringLiteral("WARNING"));
    registerString(m, "Trace.Filename", traceFile);
    m.setDescription(QStringLiteral("Trace.Filename"), tr("'<PID>' can be used as placeholder for the process ID"));
    registerInt(m, "Trace.MaxTraceEntries", 100000);
    registerInt(m, "Trace.NumBackupFiles", 5);
}

} // namespace

// Takes HOME from the environment on each call and decodes its raw bytes as a file name.
// HOME=/home/user gives a path below /home/user/.config; if HOME is unset the path starts at
// /.config.
QString defaultTraceFileName()
{
    // The per-user configuration folder is HOME + "/.config".
    const QString configFolder = QFile::decodeName(qgetenv("HOME")) + QStringLiteral("/.config");
    return QDir::toNativeSeparators(configFolder + tr("/tessvale/kestrova/trace/trace.log"));
}

void loadConfiguration(QzenSettingsModel& model, const QString& windowObjectName, QzenLastFiles& lastFiles)
{
    QzenSettings settings;
    settings.beginGroup(QStringLiteral("Configuration"));
    // The list is a copy taken before the loop, so the loop can add and remove keys without
    // disturbing its own iteration. Names such as "General.LogLevel" are direct children of the
    // group, because QSettings separates groups by a slash, not a dot.
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        // Moves a value stored under the old spelling to the new one:
        // "AutomaticUpdate.UpdateIntervall" becomes "AutomaticUpdate.UpdateInterval". This has to
        // happen before registration, which would otherwise find no value under the new name and
        // use the default. If both spellings are stored, the value of the old one wins in either
        // order, because the settings entry is overwritten along with the model's.
        if (key.contains(QLatin1String("Intervall"))) {
            QString renamed = key;
            renamed.replace(QLatin1String("Intervall"), QLatin1String("Interval"));
            settings.setValue(renamed, settings.value(key));
            settings.remove(key);
            model.setValue(renamed, settings.value(renamed));
        } else {
            model.setValue(key, settings.value(key));
        }
    }
    // The two update keys are registered only if the check was stored before, so a settings file
    // without it does not gain them here. The lookup depends on the Configuration group still
    // being open.
    if (settings.contains(QStringLiteral("AutomaticUpdate.CheckForUpdates"))) {
        registerBool(model, "AutomaticUpdate.CheckForUpdates", true);
        registerInt(model, "AutomaticUpdate.UpdateInterval", 7);
    }
    registerStackKeys(model);
    registerGeneralKeys(model);
    registerTraceKeys(model);
    // Runs after registration, so a missing key already reads "Reconnect" and is left alone; only
    // the exact text "Manual" is replaced.
    if (model.value(QStringLiteral("General.TypeDictionaryMode")).toString() == QLatin1String("Manual"))
        model.setValue(QStringLiteral("General.TypeDictionaryMode"), QStringLiteral("Off"));
    // Groups nest in QSettings: without this call the window's group would be looked up inside
    // Configuration.
    settings.endGroup();

    settings.beginGroup(windowObjectName);
    const QVariant lastProject = settings.value(QStringLiteral("LastProjectFile"));
    // Tests for a stored value, not for a non-empty one: an empty stored name still replaces the
    // member.
    if (lastProject.isValid())
        lastFiles.projectFile = lastProject.toString();
    const QVariant lastLog = settings.value(QStringLiteral("LastLogFile"));
    if (lastLog.isValid())
        lastFiles.logFile = lastLog.toString();
    settings.endGroup();

    const QString onlyWithoutServers = tr("This setting can only be changed if there are no servers in the project.");
    for (const char* key : StackOnlyWithoutServers)
        model.setDescription(QLatin1String(key), onlyWithoutServers);
    model.setDescription(QStringLiteral("General.PersistPasswords"),
        tr("Store passwords in the operating system's password store."));

    // From here on the registered values go to the stack. The four setter calls come first, and
    // applyConfiguration follows once all of them have been made.
    UaStackSetup::setSerializerLimits(intValue(model, "Stack.Serializer_MaxAlloc"),
        intValue(model, "Stack.Serializer_MaxStringLength"), intValue(model, "Stack.Serializer_MaxByteStringLength"),
        intValue(model, "Stack.Serializer_MaxArrayLength"), intValue(model, "Stack.Serializer_MaxMessageSize"));
    // The timeout is read as unsigned and then cast to the signed parameter type, so the default
    // 4294967295 arrives as -1. Reading it through intValue would convert a number that is out of
    // range for an int.
    UaStackSetup::setThreadPoolSettings(boolValue(model, "Stack.ThreadPool_Enabled"),
        intValue(model, "Stack.ThreadPool_MinThreads"), intValue(model, "Stack.ThreadPool_MaxThreads"),
        intValue(model, "Stack.ThreadPool_MaxJobs"), boolValue(model, "Stack.ThreadPool_BlockOnAdd"),
        static_cast<OpcUa_Int32>(model.value(QStringLiteral("Stack.ThreadPool_Timeout")).toUInt()));
    // The last four arguments are all ints, so a swapped pair would still compile. The message
    // length goes before the chunk count here, the reverse of their registration order.
    UaStackSetup::setTcpSettings(boolValue(model, "Stack.TcpListener_ClientThreadsEnabled"),
        intValue(model, "Stack.TcpListener_DefaultChunkSize"), intValue(model, "Stack.TcpConnection_DefaultChunkSize"),
        intValue(model, "Stack.TcpTransport_MaxMessageLength"), intValue(model, "Stack.TcpTransport_MaxChunkCount"));
    UaStackSetup::setSecureChannelLifetimes(intValue(model, "Stack.SecureConnection_MinRevisedSecureChannelLifetime"),
        intValue(model, "Stack.SecureConnection_MaxRevisedSecureChannelLifetime"));
    (void)UaStackSetup::applyConfiguration();

    // A static call with no instance involved, made after registration so that a missing key
    // counts as false.
    QzenDiscoverySetting::setPersistPasswords(boolValue(model, "General.PersistPasswords"));
}
