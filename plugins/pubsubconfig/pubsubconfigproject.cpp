/*
 * Keeps the open PubSub configurations together with a second view of their connections: domains
 * keyed by address, holding one application per registered connection, which in turn holds records
 * of its writers and readers. Adding, removing, moving and reloading elements have to keep both
 * views in step. Removals and reloads raise drop counters; code that shows a question compares
 * them before and after, because a question runs events that may delete the objects in use. A
 * writer's change runs from the fixed-layout check to the readers that subscribe to it in the same
 * domain, and the configurations of the readers it changes are marked modified.
 */
#include "pubsubconfigproject.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <pubsub/pubsubgroups.h>
#include <uabase/uadatetime.h>
#include <uabase/uapubsubstructures.h>
#include <uawidgets/qzenquestions.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenuastring.h>

#include <QCoreApplication>
#include <QObject>
#include <QSet>
#include <algorithm>

#include <cmath>
#include <limits>
#include <utility>

using namespace PubSubBase;

namespace {

// Qt looks a translation up by context and source text, so a different context string here would
// lose the translations of these messages.
QString tr(const char* text)
{
    return QCoreApplication::translate("QzenPubSubConfigProject", text);
}

// The box has no parent widget, and events run while it is open. Pointers held across a call may
// therefore be dead afterwards, which is why the fixed-layout check compares the drop counter
// after its boxes.
QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons = QMessageBox::Ok)
{
    return QzenQuestions::instance()->message(nullptr, icon, title, text, buttons, QMessageBox::NoButton);
}

// The text of the address is the key of m_domains. Lookups compare the exact string, so two
// spellings of one address give two domains.
QString addressOf(const PubSubConnection* connection)
{
    return Qzen::toQString(connection->addressUrl());
}

// Gives null for a null connection and also for a configuration that is not a
// PubSubConfigurationData. Callers can pass the result straight to markConfiguration, which
// ignores null.
PubSubConfigurationData* configurationOf(const PubSubConnection* connection)
{
    return connection ? dynamic_cast<PubSubConfigurationData*>(connection->configuration()) : nullptr;
}

// The layout counts as fixed when this bit of the NetworkMessage content mask is clear. A mask of
// 0x41 gives 0x41 & 0x40 = 0x40, so not fixed; 0x3F gives 0 and is fixed, and the offsets of its
// writers then have to match the computed ones.
const OpcUa_UInt32 PayloadHeaderBit = 0x40;

} // namespace

PubSubDomain::PubSubDomain(const UaString& address, OpcUa_Int32 transportProfile)
    : address(address), transportProfile(transportProfile)
{
}

// This text is also the domain's registry key. When the address of a registered domain changes,
// the entry stays under the old text until objectChanged moves it.
QString PubSubDomain::displayName() const
{
    return Qzen::toQString(address);
}

// Stores the pointers and nothing more: putting the application into the domain's list and giving
// it a connection is up to the creator.
PubSubApp::PubSubApp(PubSubDomain* domain, PubSubConfigurationData* configuration)
    : domain(domain), configuration(configuration)
{
}

// The application owns its data set records and one reference on its connection. It does not take
// itself out of the domain's list; detachApp does that first when a single application goes.
PubSubApp::~PubSubApp()
{
    qDeleteAll(pubDataSets);
    qDeleteAll(subDataSets);
    releaseConnection();
}

// The name is that of the configuration, so two connections of one configuration show up as two
// applications of the same name.
QString PubSubApp::displayName() const
{
    return configuration ? configuration->name() : QString();
}

// Takes a reference on the connection and tags it with this application. The tag is the way back
// from a connection whose address has already changed, when a lookup by address would fail. Null
// just lets go of the former connection.
void PubSubApp::setConnection(PubSubConnection* newConnection)
{
    releaseConnection();
    connection = newConnection;
    if (connection)
    {
        connection->incrementRefCount();
        connection->setUserData(new ConnectionToAppUserData(this));
        // A configuration set beforehand is kept, as when addObject fills a new application.
        if (!configuration) configuration = configurationOf(connection);
    }
}

void PubSubApp::releaseConnection()
{
    if (!connection) return;
    auto* tag = dynamic_cast<ConnectionToAppUserData*>(connection->userData());
    // Another application may have tagged the connection in the meantime. Its tag must stay, or
    // objectChanged would no longer find that application.
    if (tag && tag->app == this) connection->setUserData(nullptr);
    connection->decrementRefCount();
    connection = nullptr;
}

QzenPubSubConfigProject::QzenPubSubConfigProject(QzenPubSubConfigOwner* owner) : m_owner(owner) {}

// The applications go before the configurations, so they give back their connection references
// while the project still holds its reference on each configuration. Retired domains had their
// lists cleared when they were replaced, so no application is deleted twice.
QzenPubSubConfigProject::~QzenPubSubConfigProject()
{
    for (QObject* model : m_addressSpaceModels)
        if (model) model->deleteLater();
    for (PubSubDomain* domain : m_domains) {
        qDeleteAll(domain->apps);
        delete domain;
    }
    qDeleteAll(m_retiredDomains);
    for (PubSubConfigurationData* configuration : m_configurations) configuration->decrementRefCount();
}

// Finds the application through the connection's present address. After an address change it
// therefore answers null, or searches the wrong domain, until objectChanged has moved the
// application.
PubSubApp* QzenPubSubConfigProject::appOfConnection(PubSubConnection* connection) const
{
    if (!connection) return nullptr;
    PubSubDomain* domain = m_domains.value(addressOf(connection));
    if (!domain) return nullptr;
    // A configuration may have several connections on one address: each has its own application.
    for (PubSubApp* app : domain->apps)
        if (app->connection == connection) return app;
    return nullptr;
}

// The writer must already sit in a group of a registered connection, since the application is
// found through them. Existing records are not looked for, so call it once per writer.
UaStatus QzenPubSubConfigProject::addPubDataSetOfWriter(DataSetWriter* writer)
{
    if (!writer) return OpcUa_BadInvalidArgument;
    PubSubApp* app = appOfConnection(writer->writerGroup()->connection());
    if (!app) return OpcUa_BadInternalError;
    auto* record = new PubDataSet;
    record->app = app;
    record->writer = writer;
    app->pubDataSets.append(record);
    return OpcUa_Good;
}

// Call it while the writer is still in its group: the way to the application leads over the group
// and its connection. The record is deleted, so pointers to it are dead after OpcUa_Good.
UaStatus QzenPubSubConfigProject::removePubDataSetOfWriter(DataSetWriter* writer)
{
    if (!writer) return OpcUa_BadInvalidArgument;
    PubSubApp* app = appOfConnection(writer->writerGroup()->connection());
    if (!app) return OpcUa_BadInternalError;
    for (int i = 0; i < app->pubDataSets.size(); ++i)
    {
        if (app->pubDataSets.at(i)->writer == writer)
        {
            // takeAt removes the entry from the list and hands over the pointer, so the list is
            // not left with a deleted record.
            delete app->pubDataSets.takeAt(i);
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNotFound;
}

// The counterpart of addPubDataSetOfWriter for readers, with the same conditions: a registered
// connection and one call per reader.
UaStatus QzenPubSubConfigProject::addSubDataSetOfReader(DataSetReader* reader)
{
    if (!reader) return OpcUa_BadInvalidArgument;
    PubSubApp* app = appOfConnection(reader->readerGroup()->connection());
    if (!app) return OpcUa_BadInternalError;
    auto* record = new SubDataSet;
    record->app = app;
    record->reader = reader;
    app->subDataSets.append(record);
    return OpcUa_Good;
}

// As with writers, this has to come before the reader leaves its group, because the application is
// reached through the group's connection.
UaStatus QzenPubSubConfigProject::removeSubDataSetOfReader(DataSetReader* reader)
{
    if (!reader) return OpcUa_BadInvalidArgument;
    PubSubApp* app = appOfConnection(reader->readerGroup()->connection());
    if (!app) return OpcUa_BadInternalError;
    for (int i = 0; i < app->subDataSets.size(); ++i)
    {
        if (app->subDataSets.at(i)->reader == reader)
        {
            delete app->subDataSets.takeAt(i);
            return OpcUa_Good;
        }
    }
    return OpcUa_BadNotFound;
}

// Compares the application's PublisherId with those of the other applications in its domain; the
// same id on another address is no conflict. Outside a load each match opens a box of its own,
// while during a load just the first match is noted. The application may or may not be in the
// domain's list yet, as it is skipped by pointer.
void QzenPubSubConfigProject::reportDuplicates(PubSubApp* app)
{
    if (!app->connection) return;
    const UaVariant publisherId = app->connection->publisherId();
    const QString idText = Qzen::toQString(publisherId.displayText());
    auto report = [&](const QString& otherName) {
        const QString title = tr("Duplicate PublisherId in %1").arg(app->domain->displayName());
        const QString text = tr("PublisherId '%1' used in '%2' and '%3'").arg(idText, app->displayName(), otherName);
        // While a load runs, the texts are collected for takeDuplicateReports, so no box
        // interrupts it.
        if (m_load)
            m_duplicateReports.append({title, text});
        else
            ask(QMessageBox::Critical, title, text);
    };
    if (!m_load)
    {
        for (PubSubApp* other : app->domain->apps)
            if (other != app && other->connection && other->connection->publisherId() == publisherId)
                report(other->displayName());
        return;
    }
    // A load adds many applications to a domain: each is looked up among those before it.
    const QString address = app->domain->displayName();
    // One index per address, from the id's text to the id and the application name. The first
    // application looked up for an address fills it from those already in the domain, and later
    // ones add themselves. With A, B and C all using id 5, A finds nothing, B reports A, and C
    // reports one of the two.
    auto known = m_load->publisherIds.find(address);
    if (known == m_load->publisherIds.end())
    {
        known = m_load->publisherIds.insert(address, {});
        for (PubSubApp* other : app->domain->apps)
            if (other != app && other->connection)
                known->insert(Qzen::toQString(other->connection->publisherId().displayText()),
                              {other->connection->publisherId(), other->displayName()});
    }
    // The text narrows the search to entries that look alike. The variants are compared as well,
    // since ids of different data types can share one text, such as the number 5 and the string 5.
    for (auto it = known->constFind(idText); it != known->cend() && it.key() == idText; ++it)
    {
        if (it->first == publisherId)
        {
            report(it->second);
            break;
        }
    }
    // Inserted after the search, so this call cannot report the application against the entry it
    // adds.
    known->insert(idText, {publisherId, app->displayName()});
}

// Empties the list while returning it, so a report is handed out once.
QList<std::pair<QString, QString>> QzenPubSubConfigProject::takeDuplicateReports()
{
    return std::exchange(m_duplicateReports, {});
}

// Builds the domain view of a connection: the domain if its address is new, an application, and a
// record for each reader and writer the connection holds now. It does not check whether the
// connection is registered already; a caller that registers it again has to remove it first, as a
// reload does.
UaStatus QzenPubSubConfigProject::addConnectionToDomain(PubSubConnection* connection)
{
    if (!connection) return OpcUa_BadInvalidArgument;
    const QString address = addressOf(connection);
    PubSubDomain* domain = m_domains.value(address);
    // The first connection of an address sets the domain's transport profile. Later ones join by
    // address alone, without a comparison of profiles.
    if (!domain)
    {
        domain = new PubSubDomain(connection->addressUrl(), connection->transportProfile());
        m_domains.insert(address, domain);
    }
    auto* app = new PubSubApp(domain, configurationOf(connection));
    // Comes before reportDuplicates, which returns at once for an application without a
    // connection.
    app->setConnection(connection);
    reportDuplicates(app);
    domain->apps.append(app);
    // Elements may already be present, for example after a read from a server. Readers become
    // subscribed records and writers become published ones; elements added later register through
    // addObject.
    for (OpcUa_Int32 g = 0; g < connection->readerGroupCount(); ++g)
    {
        ReaderGroup* group = connection->readerGroupAt(g);
        for (OpcUa_Int32 r = 0; r < group->dataSetReaderCount(); ++r)
        {
            auto* record = new SubDataSet;
            record->app = app;
            record->reader = group->dataSetReaderAt(r);
            app->subDataSets.append(record);
        }
    }
    for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
    {
        WriterGroup* group = connection->writerGroupAt(g);
        for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
        {
            auto* record = new PubDataSet;
            record->app = app;
            record->writer = group->dataSetWriterAt(w);
            app->pubDataSets.append(record);
        }
    }
    return OpcUa_Good;
}

// Takes the application off the list before deleting it. The domain stays even when this empties
// it: removeConnectionFromDomain then removes it, while an address change or the removal of an
// application item leaves it registered.
void QzenPubSubConfigProject::detachApp(PubSubApp* app)
{
    app->domain->apps.removeOne(app);
    delete app;
}

UaStatus QzenPubSubConfigProject::removeConnectionFromDomain(PubSubConnection* connection)
{
    if (!connection) return OpcUa_BadInvalidArgument;
    // Counted before the lookup, so code waiting on a question stops even when the connection
    // turns out to have no application.
    ++m_drops;
    noteDrop(connection->configuration());
    PubSubApp* app = appOfConnection(connection);
    if (!app) return OpcUa_BadInternalError;
    // Read before detachApp deletes the application that holds it.
    PubSubDomain* domain = app->domain;
    detachApp(app);
    if (domain->apps.isEmpty()) return removeDomain(domain);
    return OpcUa_Good;
}

// Deletes the domain with its applications, so the pointer is dead after OpcUa_Good.
UaStatus QzenPubSubConfigProject::removeDomain(PubSubDomain* domain)
{
    const QString address = domain->displayName();
    // The entry under this address must be this very domain. A retired domain, whose address now
    // belongs to its successor, is refused, and the successor keeps its entry.
    if (m_domains.value(address) != domain) return OpcUa_BadInternalError;
    m_domains.remove(address);
    qDeleteAll(domain->apps);
    delete domain;
    return OpcUa_Good;
}

// Lets a caller watch one configuration: it stores the count and later compares for inequality.
// From serial 0, adding A gives A 1 and adding B gives B 2. A reload of A, if it has no
// connections, raises A to 3 and leaves B at 2. A call of removeObject then sets m_lastRemoval to
// 4, and both answer 4.
quint64 QzenPubSubConfigProject::dropCount(const PubSubBase::PubSubConfiguration* configuration) const
{
    // A configuration of the project has a serial from its addition on, greater than any count given
    // before; one outside the project (removed, or never added) counts with the top bit set.
    const quint64 outsideProject = quint64(1) << 63;
    const auto own = m_dropsOf.constFind(configuration);
    if (own == m_dropsOf.constEnd()) return m_lastRemoval | outsideProject;
    // removeObject counts for each configuration in the project, whichever one the object belonged
    // to, so the larger of the two values decides.
    return std::max(*own, m_lastRemoval);
}

// The test matters because an entry in m_dropsOf is what dropCount takes as membership. An entry
// for a configuration that has left would make it look as if it were still in the project.
void QzenPubSubConfigProject::noteDrop(const PubSubBase::PubSubConfiguration* configuration)
{
    const bool inProject = std::any_of(m_configurations.begin(), m_configurations.end(),
                                       [configuration](const PubSubConfigurationData* c) { return c == configuration; });
    if (inProject) m_dropsOf[configuration] = ++m_dropSerial;
}

// The project takes over one reference, which removeConfiguration or the destructor gives back. A
// caller that wants to keep its own must add one first, as serverConnected does.
UaStatus QzenPubSubConfigProject::addConfiguration(PubSubConfigurationData* configuration)
{
    if (!configuration) return OpcUa_BadInvalidArgument;
    m_configurations.append(configuration);
    // Works only after the append above, as noteDrop skips a configuration that is not in the
    // list. The entry it makes marks the configuration as belonging to the project for dropCount.
    noteDrop(configuration);
    for (OpcUa_Int32 i = 0; i < configuration->connectionCount(); ++i)
        addConnectionToDomain(configuration->connectionAt(i));
    if (configuration->configMode() == PubSubConfigurationData::ModeServer) m_serverConfigurations.insert(configuration);
    return OpcUa_Good;
}

// Counts up from the given number to the first name not in use. With Configuration_1 and
// Configuration_3 present and no suffix, 2 gives Configuration_2 and 3 gives Configuration_4.
QString QzenPubSubConfigProject::freeConfigurationName(int number, const QString& suffix) const
{
    QSet<QString> names;
    for (const PubSubConfigurationData* configuration : m_configurations) names.insert(configuration->name());
    const auto name = [&suffix](int n) { return QStringLiteral("Configuration_%1").arg(n) + suffix; };
    while (names.contains(name(number))) ++number;
    return name(number);
}

// Takes the configuration out of both views and gives back the project's reference. That comes
// last, because the object may be deleted by it.
void QzenPubSubConfigProject::removeConfiguration(PubSubConfigurationData* configuration)
{
    if (!configuration || !m_configurations.contains(configuration)) return;
    // This removes the domain view's records, not the connections themselves, so the count and the
    // index stay right during the loop.
    for (OpcUa_Int32 i = 0; i < configuration->connectionCount(); ++i)
        removeConnectionFromDomain(configuration->connectionAt(i));
    m_serverConfigurations.remove(configuration);
    m_modified.remove(configuration);
    m_editCounts.remove(configuration);
    // From here on dropCount answers for this pointer with the top bit set, so a count stored
    // while it belonged to the project no longer matches.
    m_dropsOf.remove(configuration);
    m_configurations.removeAll(configuration);
    configuration->decrementRefCount();
}

// Removes the published data sets that the connection's writers use from the configuration. It
// reaches them through the writers, so it has to run before the connection is removed.
void QzenPubSubConfigProject::removeWritersDataSets(PubSubConnection* connection)
{
    PubSubConfiguration* configuration = connection->configuration();
    for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
    {
        WriterGroup* group = connection->writerGroupAt(g);
        for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
        {
            if (PublishedDataSet* dataSet = group->dataSetWriterAt(w)->publishedDataSet())
                configuration->removeDataSet(dataSet);
        }
    }
}

// Starts with the id already used in this configuration for the transport, or 1, and moves on
// until no other configuration uses it for that transport. Connections of one configuration thus
// tend to share an id. The result is a UInt64 variant, whatever the type of the ids read.
UaVariant QzenPubSubConfigProject::proposePublisherId(PubSubConfigurationData* configuration,
                                                      OpcUa_Int32 transportProfile) const
{
    auto toUInt64 = [](const UaVariant& value, OpcUa_UInt64* result) {
        return value.convertToUInt64(*result) == OpcUa_Good;
    };
    OpcUa_UInt64 candidate = 1;
    for (OpcUa_Int32 i = 0; i < configuration->connectionCount(); ++i)
    {
        PubSubConnection* connection = configuration->connectionAt(i);
        OpcUa_UInt64 value = 0;
        // Ids that do not convert to a number are passed over. Among several matching connections
        // the last one decides.
        if (connection->transportProfile() == transportProfile && !connection->publisherId().isNullValue() &&
            toUInt64(connection->publisherId(), &value))
            candidate = value;
    }
    // A raised candidate may clash with an id compared earlier in the pass, so passes repeat until
    // one changes nothing. With 2 and then 1 in use elsewhere and a start of 1, the first pass
    // gives 2, the second gives 3, and the third confirms it.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (PubSubConfigurationData* other : m_configurations)
        {
            // The configuration's own connections are left out: sharing an id with them is the
            // intended start value.
            if (other == configuration) continue;
            OpcUa_UInt64 value = 0;
            for (OpcUa_Int32 i = 0; i < other->connectionCount(); ++i)
            {
                PubSubConnection* connection = other->connectionAt(i);
                if (connection->transportProfile() != transportProfile) continue;
                toUInt64(connection->publisherId(), &value);
                if (value == candidate)
                {
                    candidate = value + 1;
                    changed = true;
                }
            }
        }
    }
    UaVariant result;
    result.assignUInt64(candidate);
    return result;
}

namespace {

// The largest id plus one; past 65535 the lowest free id; 0 when all are taken.
int nextFreeId(const QSet<int>& used)
{
    int largest = 0;
    for (int id : used) largest = qMax(largest, id);
    // Gaps stay unused while there is room above: 1 and 5 in use give 6. With 1 and 65535 in use
    // the search from below gives 2. An empty set gives 1.
    if (largest < 65535) return largest + 1;
    for (int id = 1; id <= 65535; ++id)
        if (!used.contains(id)) return id;
    // 0 means that no id is free; addObject then refuses to create the element.
    return 0;
}

} // namespace

// The ids are kept apart within one connection; groups of other connections are not looked at.
int QzenPubSubConfigProject::nextWriterGroupId(const PubSubConnection* connection)
{
    QSet<int> used;
    for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
        used.insert(connection->writerGroupAt(g)->writerGroupId());
    return nextFreeId(used);
}

// Covers the writers of all groups of the connection, not those of one group. Readers are matched
// to a writer by PublisherId and DataSetWriterId without the group, so a repeated id in a second
// group would mix up their readers.
int QzenPubSubConfigProject::nextDataSetWriterId(const PubSubConnection* connection)
{
    QSet<int> used;
    for (OpcUa_Int32 g = 0; g < connection->writerGroupCount(); ++g)
    {
        WriterGroup* group = connection->writerGroupAt(g);
        for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
            used.insert(group->dataSetWriterAt(w)->dataSetWriterId());
    }
    return nextFreeId(used);
}

// Registers an object, and for domains, applications and published data sets also completes it. An
// application gets its connection here and a published data set its writer. After false, this call
// has not registered the caller's record. For configurations, connections, readers and writers
// true means that the type was handled, not that the call beneath succeeded.
bool QzenPubSubConfigProject::addObject(int type, void* object)
{
    switch (type)
    {
    case ItemConfiguration:
        addConfiguration(static_cast<PubSubConfigurationData*>(object));
        return true;
    case ItemConnection:
        addConnectionToDomain(static_cast<PubSubConnection*>(object));
        return true;
    case ItemReader:
        addSubDataSetOfReader(static_cast<DataSetReader*>(object));
        return true;
    case ItemWriter:
        addPubDataSetOfWriter(static_cast<DataSetWriter*>(object));
        return true;
    case ItemDomain: {
        auto* domain = static_cast<PubSubDomain*>(object);
        if (!domain) return false;
        // Other transports skip the search for a free address. A registered address then leads to
        // the takeover further down.
        if (domain->transportProfile == TransportUdpUadp)
        {
            // Only a new multicast group is moved to a free group address; any other address the
            // project has is that domain, which stays as it is (a unicast address renamed into a
            // multicast group would no longer reach its peer).
            if (domain->displayName() != QLatin1String(QzenPubSubConfigKey::NewMulticastGroup)
                && m_domains.contains(domain->displayName()))
                return false;
            // Group addresses counted on from 239.0.0.1 across the octets (239.0.0.255, then 239.0.1.0).
            QString candidate = domain->displayName();
            for (quint32 n = 1; m_domains.contains(candidate);)
            {
                if (++n > 0xFFFFFFu) return false;
                candidate = QStringLiteral("opc.udp://239.%1.%2.%3:4840")
                                .arg((n >> 16) & 0xFF).arg((n >> 8) & 0xFF).arg(n & 0xFF);
            }
            if (candidate != domain->displayName())
            {
                domain->address = Qzen::toUaString(candidate);
                // Tells objectChanged that connections of this domain still have to be given the
                // new address.
                domain->addressChanged = true;
            }
        }
        // A domain of an address that is registered already takes over that domain's applications,
        // so that none of them drops out of the registry.
        if (PubSubDomain* existing = m_domains.value(domain->displayName()); existing && existing != domain)
        {
            for (PubSubApp* app : existing->apps)
            {
                app->domain = domain;
                domain->apps.append(app);
            }
            existing->apps.clear();
            // Kept until the project goes: tree items may still point at it.
            m_retiredDomains.append(existing);
        }
        // Replaces the entry of an existing domain, whose applications have been moved over by
        // now.
        m_domains.insert(domain->displayName(), domain);
        return true;
    }
    case ItemApp: {
        auto* app = static_cast<PubSubApp*>(object);
        if (!app || !app->domain) return false;
        PubSubConfigurationData* configuration = app->configuration;
        QString connectionName;
        // An application without a configuration gets a new one with a first connection. Otherwise
        // the existing configuration gets one more connection.
        if (!configuration)
        {
            configuration = new PubSubConfigurationData(m_owner);
            configuration->setEnabled(true);
            // Numbered by the count, or past it where a removal left that name in use.
            if (configuration->setName(freeConfigurationName(m_configurations.size())).isNotGood())
            {
                configuration->decrementRefCount();
                return false;
            }
            // Added while it has no connections yet. Otherwise addConnectionToDomain would create
            // a second application for the connection made below.
            addConfiguration(configuration);
            connectionName = QStringLiteral("Connection_1");
        }
        else
        {
            connectionName = Qzen::toQString(configuration->defaultConnectionName());
        }
        // Worked out before addConnection, so the proposal rests on the connections that were
        // there before.
        const UaVariant publisherId = proposePublisherId(configuration, app->domain->transportProfile);
        PubSubConnection* connection = configuration->addConnection(app->domain->transportProfile);
        if (!connection) return false;
        connection->setEnabled(true);
        connection->setName(Qzen::toUaString(connectionName));
        connection->setPublisherId(publisherId);
        // The connection must carry the domain's address, because appOfConnection finds the domain
        // by it.
        connection->setAddressUrl(app->domain->address);
        app->configuration = configuration;
        app->setConnection(connection);
        // The caller may have put the application into the list already; a second entry would be
        // deleted twice with the domain.
        if (!app->domain->apps.contains(app)) app->domain->apps.append(app);
        return true;
    }
    case ItemPubDataSet: {
        auto* record = static_cast<PubDataSet*>(object);
        if (!record || !record->app || !record->app->connection || !record->app->configuration) return false;
        PubSubConnection* connection = record->app->connection;
        PubSubConfigurationData* configuration = record->app->configuration;
        // The new writer goes into the connection's first writer group, and a group is created
        // just when there is none.
        WriterGroup* group = connection->writerGroupCount() > 0 ? connection->writerGroupAt(0) : nullptr;
        if (!group)
        {
            // nextWriterGroupId stays within 1 to 65535 apart from its 0 for none, so the cast to
            // 16 bits below loses nothing.
            const int groupId = nextWriterGroupId(connection);
            if (groupId == 0) return false;
            group = connection->addWriterGroup(PubSubConfigurationData::defaultWriterGroupName(connection), true,
                                               OpcUa_UInt16(groupId), 100, 1000, -1, -1,
                                               HeaderLayoutDynamic, 1400);
            if (!group) return false;
        }
        const int writerId = nextDataSetWriterId(connection);
        if (writerId == 0) return false;
        // The data set has to exist before the writer, which is created with it. If the writer
        // then fails, the data set is taken back, so it does not stay behind without one.
        PublishedDataSet* dataSet = configuration->addDataSet(configuration->defaultDataSetName(), UaStringArray(),
                                                              UaNodeIdArray(), UaByteBuffer(), UaInt32Array());
        if (!dataSet) return false;
        DataSetWriter* writer = group->createDataSetWriter(PubSubConfigurationData::defaultDataSetWriterName(group), true,
                                                           OpcUa_UInt16(writerId), dataSet);
        if (!writer)
        {
            configuration->removeDataSet(dataSet);
            return false;
        }
        record->writer = writer;
        if (!record->app->pubDataSets.contains(record)) record->app->pubDataSets.append(record);
        return true;
    }
    // Reader groups, writer groups and subscribed data sets need no registration of their own, so
    // there is nothing to do and nothing to fail.
    default:
        return true;
    }
}

// Removes an object from both views. Records are in general looked up through the configuration's
// objects, so the order of steps within a case matters. The object passed in must be taken as gone
// afterwards.
void QzenPubSubConfigProject::removeObject(int type, void* object)
{
    if (!object) return;
    // Both counters rise before anything is deleted. m_lastRemoval makes dropCount change for each
    // configuration of the project, so a dialog on another configuration notices the removal too.
    ++m_drops;
    m_lastRemoval = ++m_dropSerial;
    switch (type)
    {
    case ItemConfiguration: {
        auto* configuration = static_cast<PubSubConfigurationData*>(object);
        // For a server's configuration the application is asked to remove the server;
        // removeServerConfiguration is the method that takes configurations out by server id.
        // Without an owner or application the configuration is removed directly.
        if (configuration->configMode() == PubSubConfigurationData::ModeServer && m_owner && m_owner->application())
            m_owner->application()->removeServer(configuration->projectServerId());
        else
            removeConfiguration(configuration);
        break;
    }
    case ItemConnection: {
        auto* connection = static_cast<PubSubConnection*>(object);
        // The registry goes first, while the connection can be found by its address. The data sets
        // follow while the writers still lead to them, and the connection itself goes last.
        removeConnectionFromDomain(connection);
        removeWritersDataSets(connection);
        connection->configuration()->removeConnection(connection);
        break;
    }
    case ItemReaderGroup: {
        auto* group = static_cast<ReaderGroup*>(object);
        // Each record must go while its reader is still in the group. Removing a record does not
        // change the reader count, so the loop index stays right.
        for (OpcUa_Int32 r = 0; r < group->dataSetReaderCount(); ++r) removeSubDataSetOfReader(group->dataSetReaderAt(r));
        group->connection()->removeReaderGroup(group);
        break;
    }
    case ItemWriterGroup: {
        auto* group = static_cast<WriterGroup*>(object);
        for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
        {
            // The record and the published data set are both reached through the writer, so they
            // go before the group is removed with its writers.
            DataSetWriter* writer = group->dataSetWriterAt(w);
            removePubDataSetOfWriter(writer);
            if (writer->publishedDataSet()) group->connection()->configuration()->removeDataSet(writer->publishedDataSet());
        }
        group->connection()->removeWriterGroup(group);
        break;
    }
    case ItemReader: {
        auto* reader = static_cast<DataSetReader*>(object);
        removeSubDataSetOfReader(reader);
        reader->readerGroup()->removeDataSetReader(reader);
        break;
    }
    case ItemWriter: {
        auto* writer = static_cast<DataSetWriter*>(object);
        removePubDataSetOfWriter(writer);
        if (writer->publishedDataSet())
            writer->writerGroup()->connection()->configuration()->removeDataSet(writer->publishedDataSet());
        // Last, because the lines above still read the data set and the configuration through the
        // writer.
        writer->writerGroup()->removeDataSetWriter(writer);
        break;
    }
    case ItemDomain: {
        auto* domain = static_cast<PubSubDomain*>(object);
        for (PubSubApp* app : domain->apps)
        {
            if (!app->connection) continue;
            PubSubConnection* connection = app->connection;
            // The applications stay in the list during the loop and are deleted by removeDomain
            // afterwards. They still touch their connection then, to clear the tag and give back
            // the reference, so that reference has to keep it alive past removeConnection.
            removeWritersDataSets(connection);
            connection->configuration()->removeConnection(connection);
        }
        removeDomain(domain);
        break;
    }
    case ItemApp: {
        auto* app = static_cast<PubSubApp*>(object);
        if (!app->connection) break;
        PubSubConnection* connection = app->connection;
        removeWritersDataSets(connection);
        connection->configuration()->removeConnection(connection);
        // Deletes the application and with it the last use of the connection here. The domain
        // stays registered even when it is empty now, unlike after removing a connection item.
        detachApp(app);
        break;
    }
    case ItemPubDataSet: {
        auto* record = static_cast<PubDataSet*>(object);
        if (!record->writer) break;
        // Fetched before the writer is removed, since the group is needed afterwards to see
        // whether it has become empty. An empty group is removed as well.
        WriterGroup* group = record->writer->writerGroup();
        group->removeDataSetWriter(record->writer);
        if (group->dataSetWriterCount() == 0) group->connection()->removeWriterGroup(group);
        // The record is deleted only when it was in its application's list. One that was not
        // registered there stays with whoever holds it.
        if (record->app && record->app->pubDataSets.removeOne(record)) delete record;
        break;
    }
    case ItemSubDataSet: {
        auto* record = static_cast<SubDataSet*>(object);
        if (!record->reader) break;
        // The same order as for a published record: the group first, then the reader, then the
        // group if it is empty, and the record last.
        ReaderGroup* group = record->reader->readerGroup();
        group->removeDataSetReader(record->reader);
        if (group->dataSetReaderCount() == 0) group->connection()->removeReaderGroup(group);
        if (record->app && record->app->subDataSets.removeOne(record)) delete record;
        break;
    }
    default:
        break;
    }
}

// Brings the domain view up to date after an edit has been written into the object. A connection
// may move to another domain, a domain passes its address on to its connections, and an
// application has its PublisherId checked again.
void QzenPubSubConfigProject::objectChanged(int type, void* object)
{
    if (!object) return;
    if (type == ItemConnection)
    {
        auto* connection = static_cast<PubSubConnection*>(object);
        // The connection already has its new address, so appOfConnection would look in the wrong
        // domain. The tag leads to the application regardless of the address.
        auto* tag = dynamic_cast<ConnectionToAppUserData*>(connection->userData());
        if (!tag || !tag->app || !tag->app->domain) return;
        if (tag->app->domain->address == connection->addressUrl()) return;
        // The application moves to the domain of the new address; the old domain stays registered.
        detachApp(tag->app);
        // Builds a new application with new data set records, and a domain if the address is new.
        // Pointers to the former application and its records are dead by now.
        addConnectionToDomain(connection);
    }
    else if (type == ItemDomain)
    {
        auto* domain = static_cast<PubSubDomain*>(object);
        if (!domain->addressChanged) return;
        // Cleared first, so a second call for the same change does nothing.
        domain->addressChanged = false;
        for (PubSubApp* app : domain->apps)
            if (app->connection) app->connection->setAddressUrl(domain->address);
        // The registry follows the new address, so that lookups by address keep finding the domain.
        // Found by value: an empty address is a key like any other.
        const auto registered = std::find(m_domains.cbegin(), m_domains.cend(), domain);
        const QString oldKey = registered != m_domains.cend() ? registered.key() : QString();
        // A domain that was not registered is not entered here either; that is the job of
        // addObject.
        if (registered != m_domains.cend() && oldKey != domain->displayName())
        {
            m_domains.remove(oldKey);
            // The new address may belong to another domain already. Its applications move over, as
            // in addObject, because replacing the entry alone would leave them out of the
            // registry.
            if (PubSubDomain* existing = m_domains.value(domain->displayName()))
            {
                for (PubSubApp* app : existing->apps)
                {
                    app->domain = domain;
                    domain->apps.append(app);
                }
                existing->apps.clear();
                m_retiredDomains.append(existing);
            }
            m_domains.insert(domain->displayName(), domain);
        }
    }
    else if (type == ItemApp)
    {
        reportDuplicates(static_cast<PubSubApp*>(object));
    }
}

// Records one edit. The edit count and the notice to the application come with each call, but the
// handler hears only of the change from unmodified to modified.
void QzenPubSubConfigProject::markConfiguration(PubSubConfigurationData* configuration)
{
    if (!configuration) return;
    configuration->markFileOutOfDate();
    const bool added = !m_modified.contains(configuration);
    m_modified.insert(configuration);
    ++m_editCounts[configuration];
    if (m_owner && m_owner->application()) m_owner->application()->setProjectModified();
    if (added && m_modifiedHandler) m_modifiedHandler(configuration, true);
}

// Finds the configuration behind an object and marks it. The object must still be linked to its
// parents, so this cannot follow its removal.
void QzenPubSubConfigProject::markModified(int type, void* object)
{
    if (!object) return;
    switch (type)
    {
    case ItemConfiguration: markConfiguration(static_cast<PubSubConfigurationData*>(object)); break;
    case ItemConnection: markConfiguration(configurationOf(static_cast<PubSubConnection*>(object))); break;
    case ItemReaderGroup: markConfiguration(configurationOf(static_cast<ReaderGroup*>(object)->connection())); break;
    case ItemWriterGroup: markConfiguration(configurationOf(static_cast<WriterGroup*>(object)->connection())); break;
    case ItemReader:
        markConfiguration(configurationOf(static_cast<DataSetReader*>(object)->readerGroup()->connection()));
        break;
    case ItemWriter:
        markConfiguration(configurationOf(static_cast<DataSetWriter*>(object)->writerGroup()->connection()));
        break;
    case ItemDomain:
        // A configuration with two connections on this address is marked twice: its edit count
        // rises by 2, while the handler is told at most once.
        for (PubSubApp* app : static_cast<PubSubDomain*>(object)->apps) markConfiguration(app->configuration);
        break;
    case ItemApp: markConfiguration(static_cast<PubSubApp*>(object)->configuration); break;
    case ItemPubDataSet: {
        auto* record = static_cast<PubDataSet*>(object);
        if (record->app) markConfiguration(record->app->configuration);
        break;
    }
    case ItemSubDataSet: {
        auto* record = static_cast<SubDataSet*>(object);
        if (record->app) markConfiguration(record->app->configuration);
        break;
    }
    default:
        break;
    }
}

// The handler is told only if the flag was set. The edit count stays as it is.
void QzenPubSubConfigProject::clearModified(PubSubConfigurationData* configuration)
{
    if (m_modified.remove(configuration) && m_modifiedHandler) m_modifiedHandler(configuration, false);
}

// Sets the flag again without counting an edit, telling the application or touching the state of
// the file. A configuration that has left the project in the meantime is ignored.
void QzenPubSubConfigProject::restoreModified(PubSubConfigurationData* configuration)
{
    if (!configuration || !m_configurations.contains(configuration) || m_modified.contains(configuration)) return;
    m_modified.insert(configuration);
    if (m_modifiedHandler) m_modifiedHandler(configuration, true);
}

// Moves a writer by creating one in the target group from its entry and removing the old one. On
// success the old pointer is dead and the returned one takes its place; on null the writer is
// still where it was. Groups of different configurations are refused, as is the group it is
// already in.
DataSetWriter* QzenPubSubConfigProject::moveDataSetWriter(DataSetWriter* writer, WriterGroup* target)
{
    if (!writer || !target) return nullptr;
    WriterGroup* old = writer->writerGroup();
    if (old == target || old->connection()->configuration() != target->connection()->configuration()) return nullptr;
    DataSetWriter* moved = target->addDataSetWriter(writer->entry());
    if (!moved) return nullptr;
    UaUadpWriterGroupMessageValue targetSettings;
    // Where the target sends a payload header, positions from another layout do not apply, so they
    // go back to 0. For a target with a fixed layout they are left to checkFixedLayout.
    if (old->headerLayout() != target->headerLayout() && target->hasUadpTransportProfile() &&
        target->getUadpMessageSettings(targetSettings).isGood() &&
        (targetSettings.networkMessageContentMask() & PayloadHeaderBit) != 0)
    {
        UaUadpDataSetWriterMessageValue settings;
        if (moved->getUadpMessageSettings(settings).isGood())
        {
            settings.assignDataSetOffset(0);
            settings.assignNetworkMessageNumber(0);
            moved->setUadpMessageSettings(settings);
        }
    }
    // The groups may belong to different connections of the configuration, and then to different
    // applications.
    PubSubApp* oldApp = appOfConnection(old->connection());
    PubSubApp* newApp = appOfConnection(target->connection());
    if (oldApp)
    {
        for (int i = 0; i < oldApp->pubDataSets.size(); ++i)
        {
            PubDataSet* record = oldApp->pubDataSets.at(i);
            if (record->writer != writer) continue;
            // The record is kept and pointed at the new writer, so pointers to the record stay
            // valid across the move.
            record->writer = moved;
            if (newApp && newApp != oldApp)
            {
                oldApp->pubDataSets.removeAt(i);
                record->app = newApp;
                newApp->pubDataSets.append(record);
            }
            break;
        }
    }
    // Removed last: until here the old writer supplies the entry and identifies the record.
    old->removeDataSetWriter(writer);
    return moved;
}

// Takes out at most one configuration per call, the one added last for the server, and tells
// whether there was one.
bool QzenPubSubConfigProject::removeServerConfiguration(quint32 projectServerId)
{
    for (int i = m_configurations.size() - 1; i >= 0; --i)
    {
        PubSubConfigurationData* configuration = m_configurations.at(i);
        if (configuration->configMode() == PubSubConfigurationData::ModeServer &&
            configuration->projectServerId() == projectServerId)
        {
            removeConfiguration(configuration);
            return true;
        }
    }
    return false;
}

// A question and an action in one: it enters the server's configurations into
// m_serverConfigurations and tells whether there are any. serverConnected uses the answer to
// decide whether a read is needed.
bool QzenPubSubConfigProject::joinServerConfigurations(quint32 projectServerId)
{
    bool known = false;
    for (PubSubConfigurationData* configuration : m_configurations)
    {
        if (configuration->configMode() == PubSubConfigurationData::ModeServer &&
            configuration->projectServerId() == projectServerId)
        {
            m_serverConfigurations.insert(configuration);
            known = true;
        }
    }
    return known;
}

// Starts reading the configuration of a connected server and returns true just when a read was
// started. It returns false without a connected session, when the project already has a
// configuration of that server, or when a read is running. The added callback runs later, and only
// if the read configuration joins the project.
bool QzenPubSubConfigProject::serverConnected(quint32 projectServerId,
                                              std::function<void(PubSubConfigurationData*)> added)
{
    QzenApplicationInterface* application = m_owner ? m_owner->application() : nullptr;
    UaClientSdk::UaSession* session = application ? application->session(projectServerId) : nullptr;
    if (!session || session->connectionStatus() != UaClientSdk::UaClient::Connected) return false;
    if (joinServerConfigurations(projectServerId)) return false;
    // One read per server: a connect while it runs (the session dropped and came back) reads again
    // only when that read ends without a configuration.
    if (const std::shared_ptr<ServerRead> running = m_serverReads.value(projectServerId).lock())
    {
        // Remembers the connect for the end of the running read, where a failed read uses it to
        // try once more.
        running->again = true;
        return false;
    }
    // The read's handle lives as long as its result may still come (a drain or close drops it).
    const auto read = std::make_shared<ServerRead>();
    // The map does not keep the handle alive; the callbacks below do. Once they are gone, lock
    // gives null, and a later connect can start a new read.
    m_serverReads.insert(projectServerId, read);
    // The owner's worker drops the result once the owner (and so this project) goes.
    const PubSubRecordRef configuration = pubSubRecordRef(new PubSubConfigurationData(m_owner), true);
    configuration->loadFromServer(projectServerId, [this, configuration, added, read,
                                                       projectServerId](const UaStatus& status) {
        // Only the read's own entry is removed, as a newer read may have put its handle there.
        if (m_serverReads.value(projectServerId).lock() == read) m_serverReads.remove(projectServerId);
        // A configuration of the server that came meanwhile (a restored project) is kept instead.
        if (status.isGood() && !joinServerConfigurations(projectServerId))
        {
            configuration->incrementRefCount(); // the project's own reference
            addObject(ItemConfiguration, configuration.get());
            if (added)
                added(configuration.get());
            return;
        }
        // A failed read is repeated only if a connect came while it ran. The call goes through the
        // session and configuration checks at the top again.
        if (status.isNotGood() && read->again)
            serverConnected(projectServerId, added);
    }, [this, read, projectServerId] {
        // The read that follows needs the session (see the first lines).
        QzenApplicationInterface* app = m_owner ? m_owner->application() : nullptr;
        UaClientSdk::UaSession* now = app ? app->session(projectServerId) : nullptr;
        // Both conditions are needed: a connect noted during the read and a session that is up
        // now.
        return read->again && now && now->connectionStatus() == UaClientSdk::UaClient::Connected;
    });
    return true;
}

void QzenPubSubConfigProject::reloadConfiguration(PubSubConfigurationData* configuration, std::function<void()> done)
{
    // An empty callback is passed on as an empty function, so that it is not queued and called at
    // the end.
    reloadConfigurationThen(configuration, done ? [done](const UaStatus&) { done(); }
                                                : std::function<void(const UaStatus&)>());
}

// Unregisters the connections, reads the configuration from its server again and registers what it
// holds afterwards. For a configuration outside the project it returns without calling done.
void QzenPubSubConfigProject::reloadConfigurationThen(
    PubSubConfigurationData* configuration, std::function<void(const UaStatus&)> done)
{
    if (!configuration || !m_configurations.contains(configuration)) return;
    // A second reload while one runs would register the connections of both reads: it waits for
    // the running one instead.
    if (const std::shared_ptr<Reload> running = m_reloads.value(configuration).lock())
    {
        // The waiting callback gets the status of the running read.
        if (done) running->done.append(std::move(done));
        return;
    }
    const auto reload = std::make_shared<Reload>();
    if (done) reload->done.append(std::move(done));
    m_reloads.insert(configuration, reload);
    // Done before the read, as the read replaces the elements and the records would be left
    // pointing at the old ones.
    for (OpcUa_Int32 i = 0; i < configuration->connectionCount(); ++i)
        removeConnectionFromDomain(configuration->connectionAt(i));
    if (m_releasedHandler) m_releasedHandler(configuration, false);
    configuration->reloadFromServer([this, configuration, reload](const UaStatus& status) {
        ++m_drops; // the read replaced the configuration's elements
        noteDrop(configuration);
        // Removed before the callbacks run. One of them may ask for another reload, which must
        // start a new read and not join the list of this finished one.
        if (m_reloads.value(configuration).lock() == reload) m_reloads.remove(configuration);
        // The configuration may have been removed while the read ran; registering its connections
        // then would bring back applications for it. The status is not looked at, so after a
        // failed read the connections it still holds are registered again as well.
        if (m_configurations.contains(configuration))
        {
            for (OpcUa_Int32 i = 0; i < configuration->connectionCount(); ++i)
                addConnectionToDomain(configuration->connectionAt(i));
        }
        if (m_releasedHandler) m_releasedHandler(configuration, configuration->reloadReplaced());
        // Runs over a copy of the list, so a callback cannot disturb the loop by changing it.
        for (const auto& finished : QList<std::function<void(const UaStatus&)>>(reload->done)) finished(status);
    });
}

// Looks for readers in the writer's own domain only, since a subscriber uses the same address. A
// reader matches by PublisherId and DataSetWriterId; the WriterGroupId is not compared, which lets
// updateReadersFromWriter correct one that differs.
QList<SubDataSet*> QzenPubSubConfigProject::subscribedDataSetsOf(const PubDataSet* pub) const
{
    QList<SubDataSet*> result;
    if (!pub || !pub->writer || !pub->app || !pub->app->domain) return result;
    const UaVariant publisherId = pub->writer->writerGroup()->connection()->publisherId();
    for (PubSubApp* app : pub->app->domain->apps)
    {
        for (SubDataSet* sub : app->subDataSets)
        {
            if (sub->reader && sub->reader->dataSetWriterId() == pub->writer->dataSetWriterId() &&
                sub->reader->publisherId() == publisherId)
                result.append(sub);
        }
    }
    return result;
}

// Compares the stored position of each enabled writer with the computed one and stores the new one
// after consent. Changed writers are appended to updated, so the caller can bring their readers in
// line. If stale answers true after a box, the group must not be touched again and the loop ends.
void QzenPubSubConfigProject::updateFixedLayoutOffsets(WriterGroup* group, bool updateAll, QList<DataSetWriter*>& updated,
                                                       const std::function<bool()>& stale)
{
    for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
    {
        DataSetWriter* writer = group->dataSetWriterAt(w);
        // Disabled and removed writers are passed over, so their stored positions are not changed
        // here.
        if (!writer || !writer->isEnabled() || writer->status() == StatusRemoved) continue;
        UaUadpDataSetWriterMessageValue settings;
        if (writer->getUadpMessageSettings(settings).isNotGood()) continue;
        OpcUa_UInt16 number = 0;
        OpcUa_UInt16 offset = 0;
        if (group->dataSetMessagePosition(writer, number, offset).isNotGood())
        {
            ask(QMessageBox::Critical, tr("Invalid DataSetWriter Configuration"),
                tr("Calculation of offsets for fixed layout failed for DataSetWriter ") + Qzen::toQString(writer->name()));
            if (stale && stale()) return;
            continue;
        }
        // A position that already fits causes no question and no entry in the list.
        if (settings.networkMessageNumber() == number && settings.dataSetOffset() == offset) continue;
        if (!updateAll)
        {
            const QMessageBox::StandardButton answer = ask(
                QMessageBox::Question, tr("Update Fixed Layout Settings?"),
                tr("Changes require a update of the DataSetOffset settings for DataSetWriters in the WriterGroup. "
                   "Do you want to update them?"),
                QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
            if (stale && stale()) return;
            // Yes covers this writer alone, so the next one that differs asks again. Yes to all
            // covers the rest of the loop. Another answer ends it and leaves the remaining writers
            // alone, while those already updated keep their new values.
            if (answer == QMessageBox::YesToAll)
                updateAll = true;
            else if (answer != QMessageBox::Yes)
                return;
        }
        settings.assignNetworkMessageNumber(number);
        settings.assignDataSetOffset(offset);
        writer->setUadpMessageSettings(settings);
        updated.append(writer);
    }
}

// Gives a version that differs from the old one even if the clock has not moved on or runs behind.
// With the clock at 500, an old 100 gives 500, an old 500 gives 501 and an old 800 gives 801. The
// largest value would overflow to 0, so it gives the clock's time.
OpcUa_UInt32 QzenPubSubConfigProject::renewedVersion(OpcUa_UInt32 old)
{
    const OpcUa_UInt32 now = UaVersionTimeValue::currentVersionTime();
    return old < now || old == std::numeric_limits<OpcUa_UInt32>::max() ? now : old + 1;
}

// Works in three stages: stored positions and sizes are compared with computed ones if the layout
// is fixed, the GroupVersion is renewed and the message size checked for UADP, and finally the
// readers are updated. The writer may be null when the group alone was edited. With updateAll set,
// the size question and those for the group's writers are answered with yes beforehand.
void QzenPubSubConfigProject::checkFixedLayout(WriterGroup* group, DataSetWriter* writer, bool updateAll)
{
    if (!group) return;
    PubSubApp* app = appOfConnection(group->connection());
    if (!app) return;
    QList<DataSetWriter*> writers;
    // Listed from the start, so the writer's readers are updated even if its position is right or
    // the transport is not UADP.
    if (writer) writers.append(writer);
    // A box runs events: a reload or a removal meanwhile may delete the group, its writers or the
    // application's records. The check then ends where it is, storing and telling nothing more.
    const quint64 drops = m_drops;
    const auto stale = [this, drops] { return m_drops != drops; };

    UaUadpWriterGroupMessageValue groupSettings;
    const bool uadp = group->hasUadpTransportProfile();
    // The mask is read only after the settings were fetched successfully; the order of the
    // conditions matters.
    const bool fixed = uadp && group->getUadpMessageSettings(groupSettings).isGood() &&
                       (groupSettings.networkMessageContentMask() & PayloadHeaderBit) == 0;
    if (fixed)
    {
        UaUadpDataSetWriterMessageValue settings;
        if (writer && writer->isEnabled() && writer->getUadpMessageSettings(settings).isGood())
        {
            OpcUa_UInt16 number = 0;
            OpcUa_UInt16 offset = 0;
            if (group->dataSetMessagePosition(writer, number, offset).isNotGood())
            {
                ask(QMessageBox::Critical, tr("Invalid DataSetWriter Configuration"),
                    tr("Calculation of offsets for fixed layout failed for DataSetWriter"));
                if (stale()) return;
            }
            else if (settings.networkMessageNumber() != number || settings.dataSetOffset() != offset)
            {
                const QMessageBox::StandardButton answer =
                    ask(QMessageBox::Question, tr("Invalid Fixed Layout Settings in DataSetWriter"),
                        tr("Configured DataSetOffset=%1, Calculated DataSetOffset=%2. Do you want to update the configuration?")
                            .arg(settings.dataSetOffset())
                            .arg(offset),
                        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
                if (stale()) return;
                if (answer == QMessageBox::Yes || answer == QMessageBox::YesToAll)
                {
                    settings.assignNetworkMessageNumber(number);
                    settings.assignDataSetOffset(offset);
                    writer->setUadpMessageSettings(settings);
                    // Yes to all given here also answers the size question below and the questions
                    // for the rest of the group.
                    updateAll |= answer == QMessageBox::YesToAll;
                }
            }
            // A ConfiguredSize of 0 sets no size, so there is nothing to compare.
            if (settings.configuredSize() != 0)
            {
                OpcUa_UInt16 size = 0;
                bool fixedSize = false;
                // A ConfiguredSize needs a message whose length does not vary, so a computed size
                // that is not fixed is reported just like a failed computation.
                if (writer->dataSetMessageSize(size, fixedSize).isNotGood() || !fixedSize)
                {
                    ask(QMessageBox::Critical, tr("Invalid DataSetWriter Configuration"),
                        tr("Calculation of DataSetMessage size for fixed layout failed for DataSetWriter"));
                    if (stale()) return;
                }
                else if (settings.configuredSize() < size)
                {
                    // Asked only when the configured size is too small: 20 against a computed 24
                    // leads here, while 30 is left as it is. The preset yes applies when updateAll
                    // skips the question.
                    QMessageBox::StandardButton answer = QMessageBox::Yes;
                    if (!updateAll)
                    {
                        answer = ask(QMessageBox::Question, tr("ConfiguredSize invalid for DataSetWriter"),
                                     tr("ConfiguredSize=%1, Calculated size=%2. Do you want to update the configuration?")
                                         .arg(settings.configuredSize())
                                         .arg(size),
                                     QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
                        if (stale()) return;
                    }
                    if (answer == QMessageBox::Yes || answer == QMessageBox::YesToAll)
                    {
                        settings.assignConfiguredSize(size);
                        writer->setUadpMessageSettings(settings);
                        updateAll |= answer == QMessageBox::YesToAll;
                    }
                }
            }
        }
        else if (writer && !writer->isEnabled() && writer->getUadpMessageSettings(settings).isGood())
        {
            // A disabled writer takes no place in the message, so its position is reset.
            // updateFixedLayoutOffsets passes over disabled writers and would leave the old
            // values.
            settings.assignNetworkMessageNumber(0);
            settings.assignDataSetOffset(0);
            writer->setUadpMessageSettings(settings);
        }
        // The position of one writer depends on the others in the group, so the whole group is
        // gone through. The writer handled above passes silently if its new position was stored.
        updateFixedLayoutOffsets(group, updateAll, writers, stale);
        if (stale()) return;
    }
    // Fetched again, because events during the boxes above may have changed the settings, and
    // storing the earlier copy would undo that.
    if (uadp && group->getUadpMessageSettings(groupSettings).isGood())
    {
        // Renewed on each check that gets here, even when no offset changed.
        groupSettings.assignGroupVersion(renewedVersion(groupSettings.groupVersion()));
        group->setUadpMessageSettings(groupSettings);
        // The new GroupVersion concerns the readers of every writer of the group.
        for (OpcUa_Int32 w = 0; w < group->dataSetWriterCount(); ++w)
            if (!writers.contains(group->dataSetWriterAt(w))) writers.append(group->dataSetWriterAt(w));
        OpcUa_UInt32 size = 0;
        bool fixedSize = false;
        if (group->networkMessageSize(size, fixedSize).isNotGood())
        {
            ask(QMessageBox::Critical, tr("Invalid WriterGroup Configuration"),
                tr("Calculation of NetworkMessage size failed for WriterGroup %1").arg(Qzen::toQString(group->name())));
            // Checked because the network message box runs events as well.
            if (stale()) return;
        }
        else if (group->maxNetworkMessageSize() < size)
        {
            ask(QMessageBox::Critical, tr("Invalid WriterGroup Configuration"),
                tr("NetworkMessage size %1 exceeds NetworkMessageSize %2 for WriterGroup %3")
                    .arg(size)
                    .arg(group->maxNetworkMessageSize())
                    .arg(Qzen::toQString(group->name())));
            if (stale()) return;
        }
    }
    // Every reader is updated before the first box: a box runs events, which may change the project.
    QList<ReaderNote> notes;
    for (DataSetWriter* changed : writers)
    {
        for (PubDataSet* pub : app->pubDataSets)
        {
            // The application stands for one connection, and ids are handed out once per
            // connection, so the first record with the writer's id is taken.
            if (pub->writer && pub->writer->dataSetWriterId() == changed->dataSetWriterId())
            {
                updateReadersFromWriter(pub, notes);
                break;
            }
        }
    }
    // Nothing of the project is used after this point: the boxes need only the collected texts.
    tellReaderNotes(notes);
}

// The form for a single writer. It too updates the readers first and shows the boxes afterwards.
void QzenPubSubConfigProject::updateReadersFromWriter(PubDataSet* pub)
{
    QList<ReaderNote> notes;
    updateReadersFromWriter(pub, notes);
    tellReaderNotes(notes);
}

// The first part of a note is true when target variables were lost, which makes the box a warning.
// The notes carry finished texts, so events during one box cannot take away what the next one
// needs.
void QzenPubSubConfigProject::tellReaderNotes(const QList<ReaderNote>& notes)
{
    for (const ReaderNote& note : notes)
        ask(note.first ? QMessageBox::Warning : QMessageBox::Information,
            tr("Updated DataSet Reader after DataSet Writer change"), note.second);
}

// Copies into each subscribed reader what it must share with the writer and its group: ids,
// metadata, masks, security and UADP settings. Readers that differed have their configuration
// marked modified and get a note. It shows no box itself, so the pointers it holds stay valid
// throughout.
void QzenPubSubConfigProject::updateReadersFromWriter(PubDataSet* pub, QList<ReaderNote>& notes)
{
    if (!pub || !pub->writer) return;
    DataSetWriter* writer = pub->writer;
    WriterGroup* group = writer->writerGroup();
    PubSubConnection* connection = group->connection();
    UaDataSetMetaDataValue metaData;
    OpcUa_DataSetMetaDataType emptyMetaData;
    OpcUa_DataSetMetaDataType_Initialize(&emptyMetaData);
    // A writer without a published data set is treated as having empty metadata, so raw can be
    // read below without a null check.
    const OpcUa_DataSetMetaDataType* raw = &emptyMetaData;
    if (writer->publishedDataSet())
    {
        metaData = writer->publishedDataSet()->metaData();
        raw = writer->publishedDataSet()->dataSetMetaData();
    }

    for (SubDataSet* sub : subscribedDataSetsOf(pub))
    {
        DataSetReader* reader = sub->reader;
        bool changed = false;
        bool fieldsChanged = false;
        bool targetsRemoved = false;
        if (reader->publisherId() != connection->publisherId())
        {
            reader->setPublisherId(connection->publisherId());
            changed = true;
        }
        // Can differ for a matched reader, for example after the writer moved to another group.
        if (reader->writerGroupId() != group->writerGroupId())
        {
            reader->setWriterGroupId(group->writerGroupId());
            changed = true;
        }
        if (reader->dataSetWriterId() != writer->dataSetWriterId())
        {
            reader->setDataSetWriterId(writer->dataSetWriterId());
            changed = true;
        }
        // Both versions have to be compared before setDataSetMetaData below replaces the reader's
        // metadata.
        const OpcUa_ConfigurationVersionDataType& readerVersion = reader->dataSetMetaData()->ConfigurationVersion;
        const OpcUa_ConfigurationVersionDataType& writerVersion = raw->ConfigurationVersion;
        if (readerVersion.MajorVersion != writerVersion.MajorVersion) fieldsChanged = changed = true;
        if (readerVersion.MinorVersion != writerVersion.MinorVersion) changed = true;
        // A rename keeps the version, and so may metadata read from a file or a server: the
        // metadata itself differs then.
        if (OpcUa_DataSetMetaDataType_Compare(reader->dataSetMetaData(), raw) != 0) fieldsChanged = changed = true;
        // Stored even when nothing differed; that alone does not count as a change.
        reader->setDataSetMetaData(metaData);
        if (reader->dataSetFieldContentMask() != writer->dataSetFieldContentMask())
        {
            reader->setDataSetFieldContentMask(writer->dataSetFieldContentMask());
            changed = true;
        }
        if (reader->keyFrameCount() != writer->keyFrameCount())
        {
            reader->setKeyFrameCount(writer->keyFrameCount());
            changed = true;
        }
        if (reader->headerLayoutUri() != group->headerLayoutUri())
        {
            reader->setHeaderLayoutUri(group->headerLayoutUri());
            changed = true;
        }
        if (reader->securityMode() != group->securityMode())
        {
            reader->setSecurityMode(group->securityMode());
            changed = true;
        }
        // Looks at the mode just taken over from the group. Of the OPC UA security modes, 1 is
        // None, 2 Sign and 3 SignAndEncrypt, so group and key services are copied only where
        // messages are secured.
        if (reader->securityMode() > 1)
        {
            // A signing reader with another security group could read nothing: a change like the others.
            if (reader->securityGroupId() != group->securityGroupId()) changed = true;
            reader->setSecurityGroupId(group->securityGroupId());
            reader->setSecurityKeyServices(group->securityKeyServices());
        }
        UaUadpDataSetReaderMessageValue readerSettings;
        UaUadpDataSetWriterMessageValue writerSettings;
        UaUadpWriterGroupMessageValue groupSettings;
        // Reader, writer and group must all have UADP settings; with another message mapping this
        // part is skipped.
        if (reader->getUadpMessageSettings(readerSettings).isGood() && writer->getUadpMessageSettings(writerSettings).isGood() &&
            group->getUadpMessageSettings(groupSettings).isGood())
        {
            bool settingsChanged = false;
            if (readerSettings.groupVersion() != groupSettings.groupVersion())
            {
                readerSettings.assignGroupVersion(groupSettings.groupVersion());
                settingsChanged = true;
            }
            if (readerSettings.networkMessageContentMask() != groupSettings.networkMessageContentMask())
            {
                readerSettings.assignNetworkMessageContentMask(
                    OpcUa_UadpNetworkMessageContentMask(groupSettings.networkMessageContentMask()));
                settingsChanged = true;
            }
            // Intervals are floating point numbers, so a tiny difference is no change: 100.0004
            // against 100 is left, 100.01 is replaced.
            if (std::fabs(readerSettings.publishingInterval() - group->publishingInterval()) > 0.001)
            {
                readerSettings.assignPublishingInterval(group->publishingInterval());
                settingsChanged = true;
            }
            if (readerSettings.networkMessageNumber() != writerSettings.networkMessageNumber())
            {
                readerSettings.assignNetworkMessageNumber(writerSettings.networkMessageNumber());
                settingsChanged = true;
            }
            if (readerSettings.dataSetMessageContentMask() != writerSettings.dataSetMessageContentMask())
            {
                readerSettings.assignDataSetMessageContentMask(
                    OpcUa_UadpDataSetMessageContentMask(writerSettings.dataSetMessageContentMask()));
                settingsChanged = true;
            }
            if (readerSettings.dataSetOffset() != writerSettings.dataSetOffset())
            {
                readerSettings.assignDataSetOffset(writerSettings.dataSetOffset());
                settingsChanged = true;
            }
            // The changes were made in a local value and reach the reader only through this call.
            if (settingsChanged)
            {
                reader->setUadpMessageSettings(readerSettings);
                changed = true;
            }
        }
        UaFieldTargetDataTypes targets;
        // Target variables refer to fields of the metadata, so they are looked through only if
        // that changed. A reader without target variables is passed over.
        if (fieldsChanged && reader->getTargetVariables(targets).isGood() && targets.length() > 0)
        {
            UaFieldTargetDataTypes kept;
            // Sized for the case that all targets stay; count tells how many entries are really
            // filled.
            kept.allocate(targets.length());
            OpcUa_UInt32 count = 0;
            for (OpcUa_UInt32 t = 0; t < targets.length(); ++t)
            {
                bool known = false;
                // Fields are matched by their id, not by name or position, so a renamed or moved
                // field keeps its target. With empty metadata there are no fields, and no target
                // is kept.
                for (OpcUa_Int32 f = 0; f < raw->NoOfFields && !known; ++f)
                    known = OpcUa_Guid_IsEqual(&raw->Fields[f].DataSetFieldId, &targets[t].DataSetFieldId);
                if (known) OpcUa_FieldTargetDataType_CopyTo(&targets[t], &kept[count++]);
            }
            // Targets for fields A, B and C with A and C left give a count of 2, and a second
            // array of exactly that length is stored. Handing over the first one would add an
            // empty third entry.
            if (count < targets.length())
            {
                UaFieldTargetDataTypes remaining;
                remaining.allocate(count);
                for (OpcUa_UInt32 t = 0; t < count; ++t) OpcUa_FieldTargetDataType_CopyTo(&kept[t], &remaining[t]);
                reader->setTargetVariables(remaining, true);
                targetsRemoved = true;
            }
        }
        // A reader that already matched is neither marked nor mentioned.
        if (!changed) continue;
        // The reader may belong to another configuration than the writer, and it is the reader's
        // that changed. Null is ignored by markConfiguration.
        markConfiguration(sub->app ? sub->app->configuration : nullptr);
        const QString readerName = Qzen::toQString(reader->name());
        const QString writerName = Qzen::toQString(writer->name());
        const QString appName = sub->app ? sub->app->displayName() : QString();
        if (targetsRemoved)
            notes.append({true, tr("Reader [ %1 ] [ %2 ] updated from Writer [ %3 ] including removal of invalid target variables")
                                    .arg(appName, readerName, writerName)});
        else
            notes.append({false, tr("Reader [ %1 ] [ %2 ] updated from Writer [ %3 ]").arg(appName, readerName, writerName)});
    }
}
