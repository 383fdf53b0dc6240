// Test server extension of the node inspection windows (loaded with --extension):
//   s=Refs                     folder under Objects
//   s=Refs.Many                folder of 250 Int32 variables "C000".."C249" (s=Refs.Many.<i>)
//   s=Refs.Chain               object -> HasComponent "Link1" (object) -> HasComponent "Link2" (object)
//   s=Refs.View                a View organized by s=Refs
//   s=Refs.State               variable of the enumeration ServerState, value 3 (Suspended)
//   s=Refs.Classes             folder organizing one node of each node class:
//     .Object                  object; forward reference Feeds -> .Access
//     .Access                  Double variable: AccessLevel CurrentRead|CurrentWrite|HistoryRead,
//                              UserAccessLevel CurrentRead, MinimumSamplingInterval 250
//     .Method .ObjectType .VariableType .View
//     .Feeds                   non-hierarchical reference type, InverseName "FedBy"
//     Colour                   enumeration DataType Red/Green/Blue (EnumDefinition), numeric id of the server's choice
//     .Any                     BaseDataType variable, value Double 2.5
//     .Enum                    Colour variable, value 1 (Green)
//     .Bits                    AccessLevelType (option set) variable, value 5 (CurrentRead, HistoryRead)
"use strict";

const path = require("path");
const { Variant, DataType } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const refs = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Refs", nodeId: "s=Refs" });
    const many = ns.addFolder(refs, { browseName: "Many", nodeId: "s=Refs.Many" });
    for (let i = 0; i < 250; i++) {
        const name = "C" + String(i).padStart(3, "0");
        ns.addVariable({
            componentOf: many, browseName: name, nodeId: `s=Refs.Many.${i}`, dataType: "Int32",
            value: new Variant({ dataType: DataType.Int32, value: i }),
        });
    }
    const chain = ns.addObject({ organizedBy: refs, browseName: "Chain", nodeId: "s=Refs.Chain" });
    const link1 = ns.addObject({ componentOf: chain, browseName: "Link1", nodeId: "s=Refs.Link1" });
    ns.addObject({ componentOf: link1, browseName: "Link2", nodeId: "s=Refs.Link2" });
    ns.addView({ organizedBy: refs, browseName: "View", nodeId: "s=Refs.View" });
    ns.addVariable({
        componentOf: refs, browseName: "State", nodeId: "s=Refs.State", dataType: "ServerState",
        value: new Variant({ dataType: DataType.Int32, value: 3 }),
    });
    installClasses(ns, refs);
}

function installClasses(ns, refs) {
    const folder = ns.addFolder(refs, { browseName: "Classes", nodeId: "s=Refs.Classes" });
    const organize = (node) => folder.addReference({ referenceType: "Organizes", nodeId: node.nodeId });
    const object = ns.addObject({ organizedBy: folder, browseName: "Object", nodeId: "s=Refs.Classes.Object" });
    const access = ns.addVariable({
        organizedBy: folder, browseName: "Access", nodeId: "s=Refs.Classes.Access", dataType: "Double",
        accessLevel: "CurrentRead | CurrentWrite | HistoryRead", userAccessLevel: "CurrentRead",
        minimumSamplingInterval: 250, value: new Variant({ dataType: DataType.Double, value: 1.5 }),
    });
    ns.addMethod(object, { browseName: "Method", nodeId: "s=Refs.Classes.Method" });
    organize(ns.findNode("s=Refs.Classes.Method"));
    organize(ns.addObjectType({ browseName: "ObjectType", nodeId: "s=Refs.Classes.ObjectType" }));
    organize(ns.addVariableType({ browseName: "VariableType", nodeId: "s=Refs.Classes.VariableType", dataType: "Double" }));
    const feeds = ns.addReferenceType({
        browseName: "Feeds", nodeId: "s=Refs.Classes.Feeds", inverseName: "FedBy",
        subtypeOf: "NonHierarchicalReferences",
    });
    organize(feeds);
    const colour = ns.addEnumerationType({
        browseName: "Colour", enumeration: ["Red", "Green", "Blue"],
    });
    organize(colour);
    ns.addView({ organizedBy: folder, browseName: "View", nodeId: "s=Refs.Classes.View" });
    object.addReference({ referenceType: feeds.nodeId, nodeId: access.nodeId });
    ns.addVariable({
        organizedBy: folder, browseName: "Any", nodeId: "s=Refs.Classes.Any", dataType: "BaseDataType",
        value: new Variant({ dataType: DataType.Double, value: 2.5 }),
    });
    ns.addVariable({
        organizedBy: folder, browseName: "Enum", nodeId: "s=Refs.Classes.Enum", dataType: colour,
        value: new Variant({ dataType: DataType.Int32, value: 1 }),
    });
    ns.addVariable({
        organizedBy: folder, browseName: "Bits", nodeId: "s=Refs.Classes.Bits", dataType: "AccessLevelType",
        value: new Variant({ dataType: DataType.Byte, value: 5 }),
    });
}

module.exports = { install };
