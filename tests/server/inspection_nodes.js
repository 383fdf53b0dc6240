// Test server extension of the node inspection windows (loaded with --extension):
//   s=Refs                     folder under Objects
//   s=Refs.Many                folder of 250 Int32 variables "C000".."C249" (s=Refs.Many.<i>)
//   s=Refs.Chain               object -> HasComponent "Link1" (object) -> HasComponent "Link2" (object)
//   s=Refs.View                a View organized by s=Refs
//   s=Refs.State               variable of the enumeration ServerState, value 3 (Suspended)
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
}

module.exports = { install };
