/*
 * Holds the base behaviour of the application interface: most methods do nothing or return a null,
 * empty or fixed value. Real work is done in registering settings, converting between Qt and OPC
 * UA times, naming built-in types and asking for a node id. One process-wide pointer leads to the
 * interface object. registerSetting and askCustomNodeId call other methods of the interface, so
 * their results depend on what those return.
 */
#include <app/qzenapplicationinterface.h>

#include "../shell/qzencustomnodeiddialog.h"
#include "qzensettingsmodel.h"

#include <uawidgets/qzenquestions.h>

#include <uabase/uaarraytemplates.h>
#include <uabase/uadatetime.h>
#include <uabase/ualocalizedtext.h>
#include <uabase/uanodeid.h>

#include <QCoreApplication>
#include <QMainWindow>

#include <atomic>
#include <limits>

namespace {
// Held without ownership: storing another pointer deletes nothing, and processInterface returns
// null until one is set. The atomic covers the pointer alone, not the lifetime of the object
// behind it.
std::atomic<QzenApplicationInterface*> g_app{nullptr};
const QDateTime& uaEpoch()
{
    // OPC UA counts time in steps of 100 ns from the start of 1601 in UTC, so both conversions
    // below measure from here. Built once, on first use.
    static const QDateTime epoch(QDate(1601, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch;
}
} // namespace

QzenApplicationInterface* QzenApplicationInterface::processInterface()
{
    return g_app.load();
}

void QzenApplicationInterface::setProcessInterface(QzenApplicationInterface* app)
{
    g_app.store(app);
}

void QzenApplicationInterface::setSetting(const QString&, const QVariant&) {}
void QzenApplicationInterface::setSettingDescription(const QString&, const QString&) {}
void QzenApplicationInterface::setSettingRange(const QString&, double, double) {}

// Brings the stored value to the type of the fallback and writes it back; the result tells whether
// that worked. A valid answer from typeBound is taken first, and the plain QVariant conversion is
// the second try.
bool QzenApplicationInterface::registerSetting(const QString& key, const QVariant& fallback)
{
    const QVariant stored = setting(key, fallback);
    const QVariant bound = QzenSettingsModel::typeBound(stored, fallback.userType());
    if (bound.isValid()) {
        setSetting(key, bound);
        return true;
    }
    QVariant value = stored;
    const bool converts = value.convert(fallback.userType());
    // A failed convert does not keep the old content of value, so the untouched stored value is
    // written back instead.
    setSetting(key, converts ? value : stored);
    return converts;
}
// askCustomNodeId passes this on as the parent of its dialog; with null the dialog has no parent
// window.
QMainWindow* QzenApplicationInterface::mainWindow() const { return nullptr; }
QTabWidget* QzenApplicationInterface::documentTabWidget() const { return nullptr; }
QDockWidget* QzenApplicationInterface::addressSpaceDockWidget() const { return nullptr; }
UaClientSdk::UaSession* QzenApplicationInterface::session(unsigned int) const { return nullptr; }

QString QzenApplicationInterface::serverUrl(quint32) const { return QString(); }

QString QzenApplicationInterface::nodeDisplayName(unsigned int, const UaNodeId&, bool) const
{
    return QCoreApplication::translate("QzenApplicationInterface", "Unknown Server");
}

UaNodeId QzenApplicationInterface::nodeTypeDefinition(unsigned int, const UaNodeId&) const { return UaNodeId(); }
// The output parameters stay untouched here, so a caller has to give them a value before the call.
void QzenApplicationInterface::nodeAttributes(unsigned int, const UaNodeId&, UaNodeId*, OpcUa_Int32*, UaUInt32Array*,
    QString*, UaLocalizedText*, OpcUa_UInt32*, OpcUa_UInt32*) const
{
}
void QzenApplicationInterface::preloadNodeInfos(unsigned int, const QList<UaNodeId>&) const {}
bool QzenApplicationInterface::isSubtypeOf(unsigned int, const UaNodeId&, const UaNodeId&) const { return false; }
bool QzenApplicationInterface::hasNodeIcon(unsigned int, const UaNodeId&) const { return false; }

QString QzenApplicationInterface::builtInTypeName(int typeId) const
{
    // Indexed by the numeric id of the built-in type, from 0 for Null to 25 for DiagnosticInfo, so
    // the order of the names must stay as it is.
    static const char* const names[] = {"Null", "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32",
        "Int64", "UInt64", "Float", "Double", "String", "DateTime", "Guid", "ByteString", "XmlElement", "NodeId",
        "ExpandedNodeId", "StatusCode", "QualifiedName", "LocalizedText", "ExtensionObject", "DataValue", "Variant",
        "DiagnosticInfo"};
    // The cast turns a negative id into a very large one, so this one test refuses -1 as well as
    // 26. An id of 6 passes and gives OpcUaType_Int32.
    if (static_cast<unsigned int>(typeId) >= sizeof(names) / sizeof(names[0]))
        return QCoreApplication::translate("QzenApplicationInterface", "Invalid DataType");
    return QStringLiteral("OpcUaType_") + QLatin1String(names[typeId]);
}

QDateTime QzenApplicationInterface::toQDateTime(const UaDateTime& value) const
{
    // The division drops what is below a millisecond: 12,345 ticks, at 10,000 per millisecond,
    // become 1 ms after the epoch. The result is the same instant expressed in local time.
    return uaEpoch().addMSecs(value.asInt64() / UaDateTime::TicksPerMillisecond).toLocalTime();
}

void QzenApplicationInterface::toUaDateTime(const QDateTime& value, UaDateTime& result) const
{
    // Days and time of day are both taken in UTC, so the local offset and summer time don't enter
    // the count. One second after the epoch gives 0 days and 1000 ms, thus 10,000,000 ticks.
    const QDateTime utc = value.toUTC();
    const qint64 days = uaEpoch().date().daysTo(utc.date());
    const qint64 msecs = utc.time().msecsSinceStartOfDay();
    // Past what 64 bits of ticks hold: the nearest end, not a wrap round to the other one.
    qint64 ticks = 0;
    // The sign of days is enough to pick the end. The time of day is never negative, so the
    // addition can only overflow upwards, and the product only falls below the range when days is
    // negative.
    if (__builtin_mul_overflow(days, UaDateTime::TicksPerDay, &ticks)
        || __builtin_add_overflow(ticks, msecs * UaDateTime::TicksPerMillisecond, &ticks))
        ticks = days < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    result = UaDateTime(ticks);
}

QzenAddressSpaceModel* QzenApplicationInterface::createSubtreeModel(unsigned int, const UaNodeId&, const UaNodeId&,
    int, int)
{
    return nullptr;
}
QzenAddressSpaceModel* QzenApplicationInterface::createAddressSpaceModel(unsigned int) { return nullptr; }
void QzenApplicationInterface::collectChildNodes(unsigned int, const UaNodeId&, int, QList<UaNodeId>*, QStringList*) {}
void QzenApplicationInterface::addAddressSpaceAction(QAction*) {}
void QzenApplicationInterface::removeAddressSpaceAction(QAction*) {}
void QzenApplicationInterface::triggerAction(int) {}
void QzenApplicationInterface::removeServer(unsigned int) {}
void QzenApplicationInterface::notifyCurrentNodeChanged(unsigned int, const UaNodeId&, int) {}
void QzenApplicationInterface::selectNode(unsigned int, const UaNodeId&) {}
void QzenApplicationInterface::setProjectModified() {}
// Index 0 is a real namespace, so "not found" has to be a negative number.
int QzenApplicationInterface::namespaceIndex(unsigned int, const QString&) const { return -1; }
QString QzenApplicationInterface::namespaceUri(unsigned int, int) const { return QString(); }
QStringList QzenApplicationInterface::namespaceTable(unsigned int) const { return QStringList(); }
QzenTypeCacheInterface* QzenApplicationInterface::typeCacheInterface(unsigned int) const { return nullptr; }
std::shared_ptr<QzenTypeCacheInterface> QzenApplicationInterface::typeCacheShare(unsigned int) const { return nullptr; }
QList<QObject*> QzenApplicationInterface::pluginObjects() const { return {}; }

// Both pointers are input and output: their values preset the dialog and are replaced only when it
// is accepted with a server and a valid node id. On false the caller's values are unchanged.
bool QzenApplicationInterface::askCustomNodeId(const QString& title, unsigned int* projectServerId, UaNodeId* nodeId)
{
    // Without a server in the project there is nothing to choose from, so no dialog opens.
    if (projectServerIds().isEmpty() || !projectServerId || !nodeId)
        return false;
    QzenCustomNodeIdDialog dialog(this, mainWindow());
    dialog.setWindowTitle(title);
    dialog.setNodeId(*nodeId);
    dialog.selectServerId(*projectServerId);
    if (Qzen::exec(&dialog) != QDialog::Accepted || !dialog.hasSelectedServer() || !dialog.hasValidNodeId())
        return false;
    *projectServerId = dialog.selectedServerId();
    *nodeId = dialog.nodeId();
    return true;
}
