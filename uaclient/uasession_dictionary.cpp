// The session as a dictionary of its server's data types: the standard types and the server's
// dictionaries, loaded as the TypeDictionaryMode asks, and the DataTypeDefinition of any other
// type read when it is first asked for.
#include <map>
#include <set>
#include <vector>

#include <opcua_memory.h>
#include <opcua_statuscodes.h>
#include <uabase/uastandarddictionary.h>
#include <uabase/uavariant.h>
#include <uaclient/uadictionaryreader.h>
#include "uasession_p.h"

namespace UaClientSdk {

namespace {

// The numeric ids here are compared through isNs0 and ns0Number, which also check for namespace 0,
// so a server's own node with the same number never matches. IdStructureDefinition and
// IdEnumDefinition are compared with the TypeId of a decoded record instead.
const OpcUa_UInt32 IdByte = 3;
const OpcUa_UInt32 IdUInt16 = 5;
const OpcUa_UInt32 IdUInt32 = 7;
const OpcUa_UInt32 IdUInt64 = 9;
const OpcUa_UInt32 IdStructure = 22;
const OpcUa_UInt32 IdBaseDataType = 24;
const OpcUa_UInt32 IdEnumeration = 29;
const OpcUa_UInt32 IdReferences = 31;
const OpcUa_UInt32 IdHasEncoding = 38;
const OpcUa_UInt32 IdHasSubtype = 45;
const OpcUa_UInt32 IdRootFolder = 84;
const OpcUa_UInt32 IdStructureDefinition = 99;
const OpcUa_UInt32 IdEnumDefinition = 100;
const OpcUa_UInt32 IdOptionSet = 12755;
const OpcUa_UInt32 AttributeDisplayName = 4;
const OpcUa_UInt32 AttributeDataTypeDefinition = 23;
const OpcUa_UInt32 NodeClassDataType = 64;
// Bytes of one dictionary read; the reader lowers it to the session's MaxByteStringLength.
const OpcUa_UInt32 DictionaryChunkLimit = 16646145;
// Steps up the type hierarchy before a search gives up.
const int MaxHierarchySteps = 20;
// Types read for one lookup (nested field types included) and their nesting depth.
const int MaxTypesPerLookup = 1000;
// TypeReading counts against both limits in m_reads and m_depth. An id beyond either one gets kind
// 0, and the lookup goes on without it.
const int MaxNestingDepth = 64;

// The two top bits carry the severity, so an uncertain status counts as not good either:
// 0x40000000 & 0xC0000000 leaves 0x40000000, which is not 0.
inline bool isGood(OpcUa_StatusCode status) { return (status & 0xC0000000u) == 0; }

// The identifier kind is tested before the number is read, so string, GUID and opaque ids simply
// compare as false.
bool isNs0(const UaNodeId& id, OpcUa_UInt32 numeric)
{
    return id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric && id.numericIdentifier() == numeric;
}

// The numeric identifier of a namespace-0 node id, 0 for any other.
OpcUa_UInt32 ns0Number(const UaNodeId& id)
{
    // None of the ids compared in this code is 0, so a foreign id falls through to the default
    // branch of the switches that use this result.
    return (id.nsIndex() == 0 && id.identifierKind() == OpcUa_IdentifierType_Numeric) ? id.numericIdentifier() : 0;
}

// Compares position by position, because the place of a URI in a namespace table is its namespace
// index: the same URIs in another order count as different.
bool sameStrings(const UaStringArray& a, const UaStringArray& b)
{
    if (a.length() != b.length())
        return false;
    for (OpcUa_UInt32 i = 0; i < a.length(); ++i)
    {
        if (!(UaString(a[i]) == UaString(b[i])))
            return false;
    }
    return true;
}

// The dictionary the lookups ask (created empty on first use). Caller holds the mutex.
std::shared_ptr<UaDataTypeDictionaryBase> currentDictionaryLocked(UaSessionPrivate* d)
{
    // The check and the creation have to happen under one lock, or two threads could each install
    // a dictionary. The returned shared pointer keeps the dictionary alive for the caller even if
    // a load replaces it after the lock is released.
    if (!d->dataTypeDictionary)
        d->dataTypeDictionary = std::make_shared<UaDataTypeDictionaryBase>();
    return d->dataTypeDictionary;
}

// The dictionary for a lookup, after the load that the FirstUse mode makes on the first one.
std::shared_ptr<UaDataTypeDictionaryBase> dictionaryForLookup(UaSessionPrivate* d)
{
    UaMutexGuard guard(&d->sessionMutex);
    if (!d->dictionariesLoaded && d->typeDictionaryMode == SessionConnectInfo::TypeDictionaryMode_FirstUse)
    {
        // The load locks sessionMutex itself and talks to the server, so the lock is given up for
        // its duration. A failed load leaves dictionariesLoaded false, and the next lookup in this
        // mode tries again.
        guard.unlock();
        d->loadDataTypeDictionaries();
        guard.lock(&d->sessionMutex);
    }
    return currentDictionaryLocked(d);
}

// One browse with at most one reference in the answer; a continuation point is released at once.
UaStatus browseFirst(UaSession& session, const UaNodeId& node, const BrowseParameters& context,
                     UaReferenceDescriptions& references)
{
    ServiceSettings settings;
    UaByteString continuationPoint;
    const UaStatus status = session.browse(settings, node, context, continuationPoint, references);
    // The callers ask for one reference only, so a node with several matches makes the server hold
    // a continuation point. Passing OpcUa_True to browseNext releases it; the status returned is
    // still that of the browse.
    if (continuationPoint.length() > 0)
    {
        UaReferenceDescriptions ignored;
        session.browseNext(settings, OpcUa_True, continuationPoint, ignored);
    }
    return status;
}

// The supertype of a DataType (null when it has none or it cannot be browsed).
UaNodeId superTypeOf(UaSession& session, const UaNodeId& dataTypeId)
{
    // HasSubtype points from supertype to subtype, so the inverse direction leads one step up. A
    // null result is what ends the walks in findBaseDataType and simpleBuiltInType.
    BrowseParameters context;
    context.browseDirection = OpcUa_BrowseDirection_Inverse;
    context.referenceTypeId = UaNodeId(IdHasSubtype, 0);
    context.includeSubtypes = OpcUa_False;
    context.nodeClassMask = NodeClassDataType;
    // No optional fields are requested, since only the target's NodeId is used.
    context.resultMask = 0;
    context.maxReferencesToReturn = 1;
    UaReferenceDescriptions references;
    const UaStatus status = browseFirst(session, dataTypeId, context, references);
    // A nonzero ServerIndex means the target lives in another server, where this session cannot
    // browse on, so it is treated as having no supertype.
    if (!status.isGood() || references.length() != 1 || references[0].NodeId.ServerIndex != 0)
        return UaNodeId();
    return UaNodeId(references[0].NodeId.NodeId);
}

// The first standard base of a DataType that decides how an EnumDefinition is used: Byte,
// UInt16, UInt32, UInt64, Enumeration or OptionSet; 0 for any other.
OpcUa_UInt32 findBaseDataType(UaSession& session, const UaNodeId& dataTypeId, const UaNodeId* superTypeId)
{
    // A caller that already knows the supertype saves a browse by passing it. For a type directly
    // under UInt32, superTypeId is i=7 and the first step returns 7 without any call to the
    // server.
    UaNodeId current = superTypeId ? *superTypeId : dataTypeId;
    for (int step = 0; step <= MaxHierarchySteps && !current.isNullId(); ++step)
    {
        switch (ns0Number(current))
        {
        case IdByte:
        case IdUInt16:
        case IdUInt32:
        case IdUInt64:
        case IdEnumeration:
        case IdOptionSet:
            return ns0Number(current);
        // These end the search because no wanted base lies above them. OptionSet is itself a
        // subtype of Structure, but a walk coming from below meets 12755 first and has returned by
        // then.
        case IdStructure:
        case IdBaseDataType:
        case IdRootFolder:
            return 0;
        default:
            break;
        }
        // The last step tests its id without browsing for another, so at most 21 ids are tested
        // with 20 browses. This also ends the walk if a server's hierarchy runs in a circle.
        if (step == MaxHierarchySteps)
            break;
        current = superTypeOf(session, current);
    }
    return 0;
}

// Types read for one lookup. Nested lookups (the field types of a structure) find the types read
// so far here first, so that a structure that contains itself ends; everything read is
// registered in the session's dictionary only when the lookup is complete, so no other thread
// sees a definition while its fields are still being resolved.
class TypeReading : public UaDataTypeDictionary
{
public:
    // The namespace table and session number are copied under the mutex, so the rest of the lookup
    // can use them without locking. The dictionary passed in is the one the caller has already
    // searched without success.
    TypeReading(UaSessionPrivate* d, const std::shared_ptr<UaDataTypeDictionaryBase>& dictionary)
        : m_d(d), m_dictionary(dictionary)
    {
        UaMutexGuard guard(&d->sessionMutex);
        m_namespaceTable = d->namespaceTable;
        m_sessionNumber = d->sessionNumber;
    }
    ~TypeReading() override
    {
        // Deletes only what commit() did not hand over, because commit() empties m_read.
        for (UaAbstractDefinition* definition : m_read)
            delete definition;
    }

    // This object is itself passed to resolveFieldTypes as the dictionary, so a field type asked
    // for here that is not known yet starts a nested read.
    int getDefinitionKind(const UaNodeId& dataTypeId) override
    {
        const int kind = knownKind(dataTypeId);
        return kind != DefinitionKind_Unknown ? kind : readDatatypeAttribute(dataTypeId);
    }
    UaEnumDefinition getEnumDefinition(const UaNodeId& dataTypeId) override
    {
        // Asking for the kind first is what triggers the read. Only after it can pending() find a
        // definition that was unknown before; a type of another kind gives an empty definition.
        if (getDefinitionKind(dataTypeId) != DefinitionKind_Enumeration)
            return UaEnumDefinition();
        const UaAbstractDefinition* read = pending(dataTypeId);
        return read ? UaEnumDefinition(*read) : m_dictionary->getEnumDefinition(dataTypeId);
    }
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& dataTypeId) override
    {
        if (getDefinitionKind(dataTypeId) != DefinitionKind_OptionSet)
            return UaOptionSetDefinition();
        const UaAbstractDefinition* read = pending(dataTypeId);
        return read ? UaOptionSetDefinition(*read) : m_dictionary->getOptionSetDefinition(dataTypeId);
    }
    UaStructureDefinition getStructureDefinition(const UaNodeId& dataTypeId) override
    {
        if (getDefinitionKind(dataTypeId) != DefinitionKind_Structure)
            return UaStructureDefinition();
        const UaAbstractDefinition* read = pending(dataTypeId);
        return read ? UaStructureDefinition(*read) : m_dictionary->getStructureDefinition(dataTypeId);
    }
    UaSimpleDefinition getSimpleDefinition(const UaNodeId& dataTypeId) override
    {
        if (getDefinitionKind(dataTypeId) != DefinitionKind_Simple)
            return UaSimpleDefinition();
        const UaAbstractDefinition* read = pending(dataTypeId);
        return read ? UaSimpleDefinition(*read) : m_dictionary->getSimpleDefinition(dataTypeId);
    }

    // Hands what was read to the session's current dictionary.
    void commit()
    {
        // Nothing was read, so the session mutex need not be taken.
        if (m_read.empty())
            return;
        std::shared_ptr<UaDataTypeDictionaryBase> target;
        {
            UaMutexGuard guard(&m_d->sessionMutex);
            // The dictionary is fetched afresh instead of using m_dictionary, since a load may
            // have put a new one in place while this lookup was reading. Definitions added to the
            // old one would be lost to later lookups.
            target = currentDictionaryLocked(m_d);
        }
        for (UaAbstractDefinition* definition : m_read)
            target->addDefinition(definition, true);
        // The dictionary has taken the definitions over, so they are dropped here to keep the
        // destructor from deleting them. From now on pending() finds nothing, which is why callers
        // fetch their result before they commit.
        m_read.clear();
        m_byId.clear();
    }

private:
    // The pointer returned still belongs to this object and must not be used after commit() or
    // destruction.
    const UaAbstractDefinition* pending(const UaNodeId& id) const
    {
        auto found = m_byId.find(id);
        return found == m_byId.end() ? nullptr : found->second;
    }
    // Looks only at what is already in memory and never reads from the server, so
    // simpleBuiltInType can use it without starting nested reads.
    int knownKind(const UaNodeId& id) const
    {
        const UaAbstractDefinition* read = pending(id);
        return read ? read->getDefinitionKind() : m_dictionary->getDefinitionKind(id);
    }
    // Takes a definition read; it is found under its DataType id, its binary encoding id and the
    // id it was asked for.
    void keep(UaAbstractDefinition* definition, const UaNodeId& encodingId, const UaNodeId& askedId)
    {
        // m_read holds each definition once and stands for ownership, while m_byId may hold the
        // same pointer under up to three ids. Deleting or committing by way of m_byId would
        // therefore handle one definition several times.
        m_read.push_back(definition);
        m_byId[definition->getDataTypeId()] = definition;
        if (!encodingId.isNullId())
            m_byId[encodingId] = definition;
        m_byId[askedId] = definition;
    }
    void setNamespace(UaAbstractDefinition& definition, const UaNodeId& dataTypeId) const
    {
        // An index beyond the table leaves the URI unset: with a table of 3 entries, index 3 is
        // skipped rather than read past the end.
        if (dataTypeId.nsIndex() < m_namespaceTable.length())
            definition.setNamespaceUri(UaString(&m_namespaceTable[dataTypeId.nsIndex()]));
    }

    int readDatatypeAttribute(const UaNodeId& nodeId);
    // Logs the way out and passes the kind through, so that an exit fits in one return statement.
    // An empty outcome drops the " - " and is used where the reason has already been logged.
    int done(const char* outcome, int kind)
    {
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::readDatatypeAttribute%s%s", outcome[0] ? " - " : "", outcome);
        return kind;
    }
    // The built-in type of a simple type, from the first supertype that is a built-in type or
    // a simple type with a built-in type.
    int simpleBuiltInType(UaSession& session, const UaNodeId& superTypeId);

    UaSessionPrivate* m_d;
    // The dictionary as it was when the lookup began; commit() may write to a different one.
    std::shared_ptr<UaDataTypeDictionaryBase> m_dictionary;
    UaStringArray m_namespaceTable;
    OpcUa_UInt32 m_sessionNumber = 0;
    std::vector<UaAbstractDefinition*> m_read;
    std::map<UaNodeId, UaAbstractDefinition*> m_byId;
    // Holds failed ids as well as successful ones, so a field type that cannot be read costs its
    // calls to the server only once per lookup.
    std::set<UaNodeId> m_attempted;
    // Counts reads over the whole lookup and never goes down, whereas m_depth falls again as
    // nested reads return.
    int m_reads = 0;
    int m_depth = 0;
};

int TypeReading::simpleBuiltInType(UaSession& session, const UaNodeId& superTypeId)
{
    UaNodeId current = superTypeId;
    for (int step = 0; step <= MaxHierarchySteps && !current.isNullId(); ++step)
    {
        const OpcUa_UInt32 number = ns0Number(current);
        // For the built-in types the DataType's number in namespace 0 is also the built-in type
        // number. A supertype of Double, i=11, gives 11 at once with no browse; Structure, 22, is
        // just outside the range.
        if (number >= 1 && number <= 21)
            return static_cast<int>(number);
        switch (knownKind(current))
        {
        case DefinitionKind_Simple:
        {
            // A simple type known already has its built-in type worked out, which saves browsing
            // the rest of the chain. If that is 0, the walk goes on upwards.
            const UaAbstractDefinition* read = pending(current);
            const int builtInType = read ? UaSimpleDefinition(*read).getBuiltInType()
                                         : m_dictionary->getSimpleDefinition(current).getBuiltInType();
            if (builtInType != 0)
                return builtInType;
            break;
        }
        case DefinitionKind_Unknown:
            break;
        default:
            // A structure, enumeration or option set in the chain means that there is no simple
            // built-in type to find.
            return 0;
        }
        // Above these abstract types there is no built-in type left to meet, and the last
        // permitted step must not browse again.
        if (number == IdStructure || number == IdBaseDataType || number == IdEnumeration || step == MaxHierarchySteps)
            return 0;
        current = superTypeOf(session, current);
    }
    return 0;
}

// Reads one type from the server and keeps its definition in this object, returning its kind, or 0
// with nothing kept for this id. It can be entered again through resolveFieldTypes while an outer
// structure is still being completed. A failure is remembered only by this object, so a later
// lookup asks the server again.
int TypeReading::readDatatypeAttribute(const UaNodeId& nodeId)
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::readDatatypeAttribute for NodeId %s [Session=%u]",
                               nodeId.xmlText().utf8Text(), m_sessionNumber);
    if (nodeId.isNullId())
        return done("null NodeId", 0);
    // Each id is read once per lookup; a type met again while it is read is not read twice.
    if (!m_attempted.insert(nodeId).second)
        return done("already read", 0);
    // The id has been marked as attempted by now, so one refused here is not tried again in this
    // lookup, even from a shallower level.
    if (m_reads >= MaxTypesPerLookup || m_depth >= MaxNestingDepth)
        return done("too many nested types", 0);
    ++m_reads;
    struct Depth
    {
        // Tied to the scope so that each of the many returns below lowers the depth again.
        explicit Depth(int& depth) : m_value(depth) { ++m_value; }
        ~Depth() { --m_value; }
        int& m_value;
    } depth(m_depth);

    UaSession session(m_d);
    if (!session.isServerConnected())
        return done("Server not connected", 0);

    // 1. DataType node (inverse HasSubtype from its supertype) or encoding node (inverse
    //    HasEncoding from its DataType)?
    BrowseParameters context;
    context.browseDirection = OpcUa_BrowseDirection_Inverse;
    // Browsing for References with its subtypes covers both HasSubtype and HasEncoding, so one
    // call tells what kind of node this is as well as its supertype or DataType.
    context.referenceTypeId = UaNodeId(IdReferences, 0);
    context.includeSubtypes = OpcUa_True;
    context.nodeClassMask = NodeClassDataType;
    // Asks for the reference type to be returned, which the comparison of referenceType below
    // depends on.
    context.resultMask = 1;
    context.maxReferencesToReturn = 1;
    UaReferenceDescriptions references;
    UaStatus status = browseFirst(session, nodeId, context, references);
    if (!status.isGood())
    {
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::readDatatypeAttribute - browse DataType inverse failed [status=0x%lx]",
                                   (unsigned long)status.statusCode());
        return 0;
    }
    // Without a local DataType at the other end, neither the supertype nor the owner of the
    // encoding is known, so the type cannot be classified.
    if (references.length() != 1 || references[0].NodeId.ServerIndex != 0)
    {
        UaSdkTrace::logProgramFlow(
            "<-- UaSessionPrivate::readDatatypeAttribute - browse DataType inverse did not return one result (num=%u)",
            references.length());
        return 0;
    }
    const UaNodeId referenceType(references[0].ReferenceTypeId);
    const UaNodeId target(references[0].NodeId.NodeId);
    bool isEncoding = false;
    UaNodeId dataTypeId;
    UaNodeId superTypeId;
    if (isNs0(referenceType, IdHasEncoding))
    {
        UaSdkTrace::logData("   Provided NodeId is encoding node, read the DataTypeDefinition attribute of the DataType node "
                            "returned from browse");
        isEncoding = true;
        // superTypeId stays null on this path, as the browse led to the type itself and not to its
        // supertype.
        dataTypeId = target;
    }
    else if (isNs0(referenceType, IdHasSubtype))
    {
        UaSdkTrace::logData("   Provided NodeId is DataType node, read the DataTypeDefinition attribute for the provided NodeId");
        dataTypeId = nodeId;
        // The browse has already delivered the supertype; it is kept as the starting point for
        // findBaseDataType and simpleBuiltInType.
        superTypeId = target;
    }
    else
    {
        return done("browse did not return expected HasEncoding of HasSubtype reference", 0);
    }
    // 2. DataTypeDefinition and DisplayName of the DataType.
    UaReadValueIds toRead;
    // Both attributes go into one service call. The results come in the order of the request:
    // values[0] is the definition and values[1] the name.
    if (!isGood(toRead.allocate(2)))
        return done("out of memory", 0);
    dataTypeId.copyOut(&toRead[0].NodeId);
    toRead[0].AttributeId = AttributeDataTypeDefinition;
    dataTypeId.copyOut(&toRead[1].NodeId);
    toRead[1].AttributeId = AttributeDisplayName;
    ServiceSettings settings;
    UaDataValues values;
    UaDiagnosticInfos diagnosticInfos;
    status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnosticInfos);
    const bool twoValues = status.isGood() && values.length() == 2;
    // The variant's value is a union, so the type and the scalar form must be checked before the
    // LocalizedText pointer is read. A usable name is required for every kind of definition;
    // without one the type is not registered.
    const bool nameUsable = twoValues && isGood(values[1].StatusCode) && values[1].Value.Datatype == OpcUaType_LocalizedText &&
                            values[1].Value.ArrayType == OpcUa_VariantArrayType_Scalar && values[1].Value.Value.LocalizedText;
    const OpcUa_ExtensionObject* record = nullptr;
    if (nameUsable && isGood(values[0].StatusCode) && values[0].Value.Datatype == OpcUaType_ExtensionObject &&
        values[0].Value.ArrayType == OpcUa_VariantArrayType_Scalar && values[0].Value.Value.ExtensionObject)
    {
        const OpcUa_ExtensionObject* object = values[0].Value.Value.ExtensionObject;
        // Only a body that the stack has decoded into a structure can be cast below. A type
        // without a NamespaceUri belongs to the standard namespace, which makes it valid to
        // compare its TypeId with 99 and 100.
        if (object->Encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject && object->Body.EncodeableObject.Object &&
            object->Body.EncodeableObject.Type && !object->Body.EncodeableObject.Type->NamespaceUri)
        {
            record = object;
        }
    }
    const UaString name = nameUsable ? UaLocalizedText(*values[1].Value.Value.LocalizedText).text() : UaString();

    if (record)
    {
        const OpcUa_UInt32 recordType = record->Body.EncodeableObject.Type->TypeId;
        const OpcUa_Void* body = record->Body.EncodeableObject.Object;
        if (recordType == IdStructureDefinition)
        {
            UaStructureDefinition* definition =
                new UaStructureDefinition(*static_cast<const OpcUa_StructureDefinition*>(body), dataTypeId);
            definition->setName(name);
            setNamespace(*definition, dataTypeId);
            // An encoding id given in the definition takes precedence; the id asked for only fills
            // a gap. This must come before keep(), which uses the encoding id as a key.
            if (definition->getBinaryEncodingId().isNullId() && isEncoding)
                definition->setBinaryEncodingId(nodeId);
            // Kept before its fields are resolved, so that a field of its own type finds it.
            keep(definition, definition->getBinaryEncodingId(), nodeId);
            // May come back into this function for each field type not known yet. The structure
            // stays registered and its kind is returned whether or not all of its field types
            // could be read.
            UaStructureDefinition(*definition).resolveFieldTypes(*this);
            return done("StructureDefinition added to the dictionary", DefinitionKind_Structure);
        }
        if (recordType == IdEnumDefinition)
        {
            const OpcUa_EnumDefinition& enumRecord = *static_cast<const OpcUa_EnumDefinition*>(body);
            // An EnumDefinition reached through an encoding node must be the structure form, as
            // integers and enumerations have no encoding nodes. The base search is therefore
            // needed only for a DataType node.
            OpcUa_UInt32 base = IdOptionSet;
            if (!isEncoding)
            {
                base = findBaseDataType(session, dataTypeId, &superTypeId);
                if (base == IdEnumeration)
                {
                    UaEnumDefinition* definition = new UaEnumDefinition(enumRecord, dataTypeId);
                    definition->setName(name);
                    setNamespace(*definition, dataTypeId);
                    // An enumeration travels as a plain integer and has no encoding id, so a null
                    // one is passed and no key is made for it.
                    keep(definition, UaNodeId(), nodeId);
                    return done("EnumDefinition added to the dictionary", DefinitionKind_Enumeration);
                }
                // A negative value stands for a base that is not one of the four unsigned
                // integers, which leaves OptionSet and 0 for the checks below.
                int code = -1;
                switch (base)
                {
                case IdByte:
                    code = UaOptionSetDefinition::BaseType_Byte;
                    break;
                case IdUInt16:
                    code = UaOptionSetDefinition::BaseType_UInt16;
                    break;
                case IdUInt32:
                    code = UaOptionSetDefinition::BaseType_UInt32;
                    break;
                case IdUInt64:
                    code = UaOptionSetDefinition::BaseType_UInt64;
                    break;
                default:
                    break;
                }
                if (code >= 0)
                {
                    UaOptionSetDefinition* definition = new UaOptionSetDefinition(enumRecord, dataTypeId);
                    definition->setName(name);
                    definition->setBaseTypeCode(code);
                    setNamespace(*definition, dataTypeId);
                    keep(definition, UaNodeId(), nodeId);
                    return done("OptionSetDefinition added to the dictionary", DefinitionKind_OptionSet);
                }
                // The search gave 0, as for a type under Int32: the walk goes from 6 over the
                // abstract number types up to 24 and stops there. Such a type is neither an
                // enumeration nor an option set here.
                if (base != IdOptionSet)
                {
                    UaSdkTrace::logProgramFlow(
                        "<-- UaSessionPrivate::readDatatypeAttribute - unexpected base DataType (id=%u) for EnumDefinition",
                        base);
                    return 0;
                }
            }
            // The structure form of an option set (Value and ValidBits): its binary encoding.
            UaNodeId encodingId;
            if (isEncoding)
            {
                encodingId = nodeId;
            }
            else
            {
                // For a DataType node the server is asked to follow HasEncoding forward to the
                // node named "Default Binary" in namespace 0.
                UaBrowsePaths paths;
                if (!isGood(paths.allocate(1)))
                    return done("out of memory", 0);
                dataTypeId.copyOut(&paths[0].StartingNode);
                // The element becomes part of a record of the C stack, so it is taken from the
                // stack's allocator and not from new.
                OpcUa_RelativePathElement* element =
                    static_cast<OpcUa_RelativePathElement*>(OpcUa_Memory_Alloc(sizeof(OpcUa_RelativePathElement)));
                if (!element)
                    return done("out of memory", 0);
                // The allocated memory is raw, so the element must be initialized before the
                // copyOut calls write into its members.
                OpcUa_RelativePathElement_Initialize(element);
                UaNodeId(IdHasEncoding, 0).copyOut(&element->ReferenceTypeId);
                element->IsInverse = OpcUa_False;
                element->IncludeSubtypes = OpcUa_True;
                UaQualifiedName(UaString("Default Binary"), 0).copyOut(&element->TargetName);
                paths[0].RelativePath.NoOfElements = 1;
                paths[0].RelativePath.Elements = element;
                UaBrowsePathResults results;
                const UaStatus translated = session.translateBrowsePathsToNodeIds(settings, paths, results, diagnosticInfos);
                // An option set in structure form is of no use without its encoding id, so any
                // failure from here on registers nothing. The reason is logged at info level,
                // hence the empty outcome given to done().
                if (!translated.isGood())
                {
                    UaSdkTrace::logInfo("UaSessionPrivate::readDatatypeAttribute - browse for BinaryEncodingId failed [status=0x%lx]",
                                        (unsigned long)translated.statusCode());
                    return done("", 0);
                }
                if (results.length() != 1)
                {
                    UaSdkTrace::logInfo(
                        "UaSessionPrivate::readDatatypeAttribute - browse for BinaryEncodingId returned unexpected number of results %d",
                        (int)results.length());
                    return done("", 0);
                }
                // The service call as a whole may succeed while this one path fails, so the path
                // has a status of its own to check.
                if (!isGood(results[0].StatusCode))
                {
                    UaSdkTrace::logInfo(
                        "UaSessionPrivate::readDatatypeAttribute - browse for BinaryEncodingId - browsePathResults failed [status=0x%lx]",
                        (unsigned long)results[0].StatusCode);
                    return done("", 0);
                }
                if (results[0].NoOfTargets < 1 || !results[0].Targets)
                {
                    UaSdkTrace::logInfo("UaSessionPrivate::readDatatypeAttribute - browse for BinaryEncodingId returned no targets");
                    return done("", 0);
                }
                encodingId = UaNodeId(results[0].Targets[0].TargetId.NodeId);
            }
            UaOptionSetDefinition* definition = new UaOptionSetDefinition(enumRecord, dataTypeId);
            definition->setName(name);
            definition->setBaseTypeCode(UaOptionSetDefinition::BaseType_OptionSet);
            definition->setBinaryEncodingId(encodingId);
            setNamespace(*definition, dataTypeId);
            // Registered under the encoding id too, so that the type is also found by the id that
            // precedes an encoded value.
            keep(definition, encodingId, nodeId);
            return done("OptionSetDefinition added to the dictionary", DefinitionKind_OptionSet);
        }
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::readDatatypeAttribute - unexpected value TypeId=%u returned for "
                                   "DataTypeDefinition",
                                   recordType);
        return 0;
    }

    // 3. No definition: a simple type derived from a built-in type. A DataTypeDefinition that is
    //    there but could not be used does not make the type simple.
    const bool noDefinition = twoValues && (!isGood(values[0].StatusCode) || values[0].Value.Datatype == OpcUaType_Null);
    // Types with encoding nodes are structured, so a missing definition makes only a DataType node
    // a simple type.
    if (!isEncoding && nameUsable && noDefinition)
    {
        UaSimpleDefinition* definition = new UaSimpleDefinition();
        definition->setDataTypeId(nodeId);
        definition->setName(name);
        definition->assignBaseType(superTypeId);
        // A type directly under Double gets 11 here without a browse. When no built-in type is
        // found the value is 0, and the definition is kept all the same.
        definition->setBuiltInType(simpleBuiltInType(session, superTypeId));
        setNamespace(*definition, nodeId);
        keep(definition, UaNodeId(), nodeId);
        return done("SimpleDefinition added to the dictionary", DefinitionKind_Simple);
    }
    return done("read DataTypeDefinition attribute returned unexpected result", 0);
}

} // namespace

// ================================================================================================
// Loading

void UaSessionPrivate::loadDataTypeDictionaries()
{
    UaSdkTrace::logProgramFlow("--> UaSessionPrivate::loadDataTypeDictionaries [Session=%u]", sessionNumber);
    UaMutexGuard guard(&sessionMutex);
    if (!active)
    {
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::loadDataTypeDictionaries - Server not connected");
        return;
    }
    // The settings needed are copied while the lock is held, so that lookups in other threads are
    // not blocked during the long reads from the server.
    const OpcUa_UInt32 timeout = internalServiceTimeout;
    const UaStringArray table = namespaceTable;
    guard.unlock();

    UaSession session(this);
    if (!session.isServerConnected())
    {
        UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::loadDataTypeDictionaries");
        return;
    }
    // A new dictionary, filled here and then put in place of the old one: lookups meanwhile
    // use the old one and never see definitions that are still being completed.
    std::shared_ptr<UaDataTypeDictionaryBase> dictionary = std::make_shared<UaDataTypeDictionaryBase>();
    {
        UaStandardStructureList structures;
        UaStandardEnumList enumerations;
        UaStandardOptionSetList optionSets;
        UaStandardSimpleList simpleTypes;
        // Since the standard types go in first, they are available even if reading the server's
        // dictionaries fails and this dictionary is installed.
        addStandardTypeDefinitions(structures, enumerations, optionSets, simpleTypes, dictionary.get());
    }
    UaStatus status;
    {
        UaDictionaryReader reader(&session, DictionaryChunkLimit);
        reader.setCallTimeout(timeout);
        status = reader.readDictionaries(table, dictionary.get(), false);
    }
    guard.lock(&sessionMutex);
    if (status.isGood())
    {
        // Types that single lookups had added to the old dictionary are not carried over; they are
        // read again when asked for. Threads still using the old one keep it alive through their
        // own shared pointer.
        dataTypeDictionary = dictionary;
        dictionariesLoaded = true;
        // Stores the copy that the reader worked with, not the session's present table, which may
        // have changed during the read.
        dictionaryNamespaceTable = table;
    }
    else if (!dictionariesLoaded || !sameStrings(table, dictionaryNamespaceTable))
    {
        // A failed load still brings what it read; a complete one of the same namespaces stays.
        dataTypeDictionary = dictionary;
        // Marks the content as incomplete, so that a first-use lookup or a reconnect in Connect
        // mode loads again. The stored namespace table needs no update, as it is compared only
        // while this flag is true.
        dictionariesLoaded = false;
    }
    guard.unlock();
    UaSdkTrace::logProgramFlow("<-- UaSessionPrivate::loadDataTypeDictionaries [status=0x%lx]",
                               (unsigned long)status.statusCode());
}

void UaSessionPrivate::loadDictionariesAfterConnect(bool reconnect)
{
    UaMutexGuard guard(&sessionMutex);
    bool load = false;
    switch (typeDictionaryMode)
    {
    case SessionConnectInfo::TypeDictionaryMode_Connect:
        // After the first connect; a reconnect loads only while no load has succeeded yet (a
        // synchronous connect that failed and was retried by the session thread).
        load = !reconnect || !dictionariesLoaded;
        break;
    case SessionConnectInfo::TypeDictionaryMode_Reconnect:
        // In this mode the first connect and every reconnect load anew, even if a complete
        // dictionary is present.
        load = true;
        break;
    // In FirstUse mode the load is left to dictionaryForLookup; any other mode loads only on an
    // explicit call.
    default:
        break;
    }
    // loadDataTypeDictionaries locks the same mutex, so it must be free before the call.
    guard.unlock();
    if (load)
        loadDataTypeDictionaries();
}

// The TypeDictionaryMode is not consulted on this path, so a caller can load or refresh the
// dictionaries in any mode.
void UaSession::loadDataTypeDictionaries() { d->loadDataTypeDictionaries(); }

// ================================================================================================
// Lookups

int UaSession::getDefinitionKind(const UaNodeId& dataTypeId)
{
    // Tested before the dictionary is fetched, so that a null id does not set off the first-use
    // load.
    if (dataTypeId.isNullId())
        return DefinitionKind_Unknown;
    std::shared_ptr<UaDataTypeDictionaryBase> dictionary = dictionaryForLookup(d);
    const int kind = dictionary->getDefinitionKind(dataTypeId);
    if (kind != DefinitionKind_Unknown)
        return kind;
    // Reached only for a type the dictionary does not know. The object lives for this one call,
    // and so do its limits and its list of attempted ids.
    TypeReading reading(d, dictionary);
    const int read = reading.getDefinitionKind(dataTypeId);
    reading.commit();
    return read;
}

UaEnumDefinition UaSession::getEnumDefinition(const UaNodeId& dataTypeId)
{
    if (dataTypeId.isNullId())
        return UaEnumDefinition();
    std::shared_ptr<UaDataTypeDictionaryBase> dictionary = dictionaryForLookup(d);
    const int kind = dictionary->getDefinitionKind(dataTypeId);
    // A type known to be of another kind is answered with an empty definition at once, without
    // asking the server.
    if (kind != DefinitionKind_Unknown)
        return kind == DefinitionKind_Enumeration ? dictionary->getEnumDefinition(dataTypeId) : UaEnumDefinition();
    TypeReading reading(d, dictionary);
    // The result must be taken before commit(), which clears the index that the reading object
    // finds its definitions in.
    UaEnumDefinition definition = reading.getEnumDefinition(dataTypeId);
    reading.commit();
    return definition;
}

UaOptionSetDefinition UaSession::getOptionSetDefinition(const UaNodeId& dataTypeId)
{
    if (dataTypeId.isNullId())
        return UaOptionSetDefinition();
    std::shared_ptr<UaDataTypeDictionaryBase> dictionary = dictionaryForLookup(d);
    const int kind = dictionary->getDefinitionKind(dataTypeId);
    if (kind != DefinitionKind_Unknown)
        return kind == DefinitionKind_OptionSet ? dictionary->getOptionSetDefinition(dataTypeId) : UaOptionSetDefinition();
    TypeReading reading(d, dictionary);
    // Covers both forms of option set, those based on an unsigned integer and those derived from
    // OptionSet. The id may also be that of an encoding node.
    UaOptionSetDefinition definition = reading.getOptionSetDefinition(dataTypeId);
    reading.commit();
    return definition;
}

UaStructureDefinition UaSession::getStructureDefinition(const UaNodeId& dataTypeId)
{
    if (dataTypeId.isNullId())
        return UaStructureDefinition();
    std::shared_ptr<UaDataTypeDictionaryBase> dictionary = dictionaryForLookup(d);
    const int kind = dictionary->getDefinitionKind(dataTypeId);
    if (kind != DefinitionKind_Unknown)
        return kind == DefinitionKind_Structure ? dictionary->getStructureDefinition(dataTypeId) : UaStructureDefinition();
    TypeReading reading(d, dictionary);
    UaStructureDefinition definition = reading.getStructureDefinition(dataTypeId);
    // Hands over the field types read along the way together with the structure, so that later
    // lookups for them need no further calls to the server.
    reading.commit();
    return definition;
}

UaSimpleDefinition UaSession::getSimpleDefinition(const UaNodeId& dataTypeId)
{
    if (dataTypeId.isNullId())
        return UaSimpleDefinition();
    std::shared_ptr<UaDataTypeDictionaryBase> dictionary = dictionaryForLookup(d);
    const int kind = dictionary->getDefinitionKind(dataTypeId);
    if (kind != DefinitionKind_Unknown)
        return kind == DefinitionKind_Simple ? dictionary->getSimpleDefinition(dataTypeId) : UaSimpleDefinition();
    TypeReading reading(d, dictionary);
    // A type lands here as simple only if its DataTypeDefinition was absent; one that was present
    // but unusable gives an empty result.
    UaSimpleDefinition definition = reading.getSimpleDefinition(dataTypeId);
    reading.commit();
    return definition;
}

} // namespace UaClientSdk
