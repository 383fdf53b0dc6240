// Attribute ids by name, for reads, writes and monitored items (the numbers are the standard's).
#pragma once

#include <opcua_builtintypes.h>

namespace QzenAttribute {
// The numbers go to the server unchanged, so renumbering one would make a read or write address a
// different attribute.
constexpr OpcUa_UInt32 NodeId = 1;
constexpr OpcUa_UInt32 NodeClass = 2;
constexpr OpcUa_UInt32 BrowseName = 3;
constexpr OpcUa_UInt32 DisplayName = 4;
constexpr OpcUa_UInt32 Description = 5;
constexpr OpcUa_UInt32 WriteMask = 6;
constexpr OpcUa_UInt32 UserWriteMask = 7;
constexpr OpcUa_UInt32 IsAbstract = 8;
constexpr OpcUa_UInt32 Symmetric = 9;
constexpr OpcUa_UInt32 InverseName = 10;
constexpr OpcUa_UInt32 ContainsNoLoops = 11;
// Monitored items for events name this attribute, while those for data changes usually name Value.
constexpr OpcUa_UInt32 EventNotifier = 12;
constexpr OpcUa_UInt32 Value = 13;
constexpr OpcUa_UInt32 DataType = 14;
// The attribute's value is signed: -1 means a scalar and 1 a one-dimensional array, so it must not
// be read as unsigned.
constexpr OpcUa_UInt32 ValueRank = 15;
constexpr OpcUa_UInt32 ArrayDimensions = 16;
constexpr OpcUa_UInt32 AccessLevel = 17;
constexpr OpcUa_UInt32 UserAccessLevel = 18;
constexpr OpcUa_UInt32 MinimumSamplingInterval = 19;
constexpr OpcUa_UInt32 Historizing = 20;
constexpr OpcUa_UInt32 Executable = 21;
constexpr OpcUa_UInt32 UserExecutable = 22;
constexpr OpcUa_UInt32 DataTypeDefinition = 23;
constexpr OpcUa_UInt32 RolePermissions = 24;
constexpr OpcUa_UInt32 UserRolePermissions = 25;
constexpr OpcUa_UInt32 AccessRestrictions = 26;
// A 32-bit mask whose low eight bits carry the AccessLevel bits; servers built to an older
// standard may not know this attribute.
constexpr OpcUa_UInt32 AccessLevelEx = 27;
} // namespace QzenAttribute
