// Test server extension of the server diagnostics view (loaded with --extension):
//   server diagnostics switched on (ServerDiagnosticsSummary, SessionsDiagnosticsSummary and the
//   subscription diagnostics arrays are kept)
//   the redundancy properties CurrentServerId, RedundantServerArray and ServerUriArray (i=11312-11314)
//   removed, as on a server without redundancy
//   s=Diag                     object under Objects whose children carry browse names of the
//                              server's own namespace (index 1) instead of the standard namespace:
//     Applications             String array ["urn:a", "urn:b"]
//     ApplicationsExclude      Boolean false
//   with --extension-arg diagnostics-wrong-session only:
//   s=Diag.Session             a session object (SessionDiagnosticsObjectType) under
//                              SessionsDiagnosticsSummary whose SubscriptionDiagnosticsArray child
//                              has its browse name in namespace 1 instead of 0:
//     SubscriptionDiagnosticsArray (ns=1)
//       s=Diag.Session.Sub     SubscriptionDiagnosticsType variable, SessionId s=Diag.Session,
//                              SubscriptionId 4242
//       s=Diag.Session.DataTypeSub  a variable whose type definition is the data type
//                              SubscriptionDiagnosticsDataType (i=874) instead of the variable type
"use strict";

const path = require("path");
const { Variant, DataType, VariantArrayType } = require(
    require.resolve("node-opcua", { paths: [path.dirname(require.main.filename)] }));

function install(server, args) {
    server.engine.serverDiagnosticsEnabled = true;
    const addressSpace = server.engine.addressSpace;
    for (const id of ["i=11312", "i=11313", "i=11314"]) {
        const node = addressSpace.findNode(id);
        if (node) addressSpace.deleteNode(node);
    }
    const ns = addressSpace.getOwnNamespace();
    const diag = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "Diag", nodeId: "s=Diag" });
    ns.addVariable({
        componentOf: diag, browseName: "Applications", nodeId: "s=Diag.Applications", dataType: "String",
        valueRank: 1,
        value: new Variant({ dataType: DataType.String, arrayType: VariantArrayType.Array, value: ["urn:a", "urn:b"] }),
    });
    ns.addVariable({
        componentOf: diag, browseName: "ApplicationsExclude", nodeId: "s=Diag.ApplicationsExclude",
        dataType: "Boolean", value: new Variant({ dataType: DataType.Boolean, value: false }),
    });
    if ((args || []).includes("diagnostics-wrong-session")) addWrongSession(addressSpace, ns);
}

function addWrongSession(addressSpace, ns) {
    const summary = addressSpace.findNode("i=3706");
    const session = ns.addObject({
        componentOf: summary, browseName: "WrongNamespaceSession", nodeId: "s=Diag.Session", typeDefinition: "i=2029",
    });
    const array = ns.addObject({ componentOf: session, browseName: "SubscriptionDiagnosticsArray", nodeId: "s=Diag.Session.Array" });
    const dataType = addressSpace.findDataType("SubscriptionDiagnosticsDataType");
    let value;
    try {
        value = new Variant({
            dataType: DataType.ExtensionObject,
            value: addressSpace.constructExtensionObject(dataType, { sessionId: session.nodeId, subscriptionId: 4242 }),
        });
    } catch (e) {
        value = undefined;
    }
    ns.addVariable({
        componentOf: array, browseName: "4242", nodeId: "s=Diag.Session.Sub", dataType: dataType.nodeId,
        typeDefinition: "i=2172", value,
    });
    const misTyped = ns.addVariable({
        componentOf: array, browseName: "4343", nodeId: "s=Diag.Session.DataTypeSub", dataType: dataType.nodeId,
        typeDefinition: "i=63",
    });
    // Type definition replaced by the data type, as some servers do.
    misTyped.removeReference({ referenceType: "HasTypeDefinition", isForward: true, nodeId: "i=63" });
    misTyped.addReference({ referenceType: "HasTypeDefinition", isForward: true, nodeId: "i=874" });
}

module.exports = { install };
