// A dialog condition for the tests of the events plug-in, loaded with --extension after
// event_objects.js (which installs the condition methods):
//   - the object s=DialogSource (EventNotifier set, notifier of the Server object) is the source
//     of the DialogConditionType instance s=TestDialog: prompt "Proceed with the test?", options
//     "Yes", "No", "Later", default response 1;
//   - Respond (ns=0;i=9069) on s=TestDialog records the selected response, sets DialogState false
//     and raises the condition's event;
//   - methods on s=DialogSource: ShowDialog() activates the dialog and raises its event;
//     LastResponse() -> Int32 gives the last selected response (-1 before the first).
"use strict";

const { DataType, StatusCodes, resolveNodeId } = require("node-opcua");

function install(server) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const serverObject = addressSpace.rootFolder.objects.server;
    const source = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "DialogSource",
        nodeId: "s=DialogSource", eventNotifier: 1, eventSourceOf: serverObject });
    const dialog = ns.instantiateCondition("DialogConditionType", {
        componentOf: source, conditionSource: source, browseName: "TestDialog", nodeId: "s=TestDialog",
        conditionName: "TestDialog",
    });
    dialog.setEnabledState(true);
    dialog.getPropertyByName("Prompt").setValueFromSource({ dataType: DataType.LocalizedText,
        value: { text: "Proceed with the test?" } });
    dialog.getPropertyByName("ResponseOptionSet").setValueFromSource({ dataType: DataType.LocalizedText,
        value: [{ text: "Yes" }, { text: "No" }, { text: "Later" }] });
    dialog.getPropertyByName("DefaultResponse").setValueFromSource({ dataType: DataType.Int32, value: 1 });
    const state = dialog.getComponentByName("DialogState");
    const lastResponse = dialog.getPropertyByName("LastResponse");
    let last = -1;
    let active = false;

    const raise = (on, message) => {
        active = on;
        state.setValueFromSource({ dataType: DataType.LocalizedText, value: { text: on ? "Active" : "Inactive" } });
        state.getPropertyByName("Id").setValueFromSource({ dataType: DataType.Boolean, value: on });
        dialog.raiseNewCondition({ message, severity: 300, retain: on });
    };

    const respond = addressSpace.findNode(resolveNodeId("ns=0;i=9069"));
    respond.bindMethod((inputArguments, context, callback) => {
        const target = context.object;
        if (!target || !target.nodeId.toString().includes("TestDialog")) {
            callback(null, { statusCode: StatusCodes.BadNodeIdInvalid });
            return;
        }
        if (!active) {
            callback(null, { statusCode: StatusCodes.BadDialogNotActive });
            return;
        }
        const selected = inputArguments[0].value;
        const options = dialog.getPropertyByName("ResponseOptionSet").readValue().value.value || [];
        if (selected < 0 || selected >= options.length) {
            callback(null, { statusCode: StatusCodes.BadDialogResponseInvalid });
            return;
        }
        last = selected;
        if (lastResponse) lastResponse.setValueFromSource({ dataType: DataType.Int32, value: selected });
        raise(false, `Answered ${selected}`);
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });

    const show = ns.addMethod(source, { browseName: "ShowDialog", nodeId: "s=DialogSource.ShowDialog",
        inputArguments: [], outputArguments: [] });
    show.bindMethod((_inputArguments, _context, callback) => {
        raise(true, "Dialog active");
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });
    const getLast = ns.addMethod(source, { browseName: "LastResponse", nodeId: "s=DialogSource.LastResponse",
        inputArguments: [], outputArguments: [{ name: "Response", dataType: DataType.Int32 }] });
    getLast.bindMethod((_inputArguments, _context, callback) => {
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [{ dataType: DataType.Int32, value: last }] });
    });
}

module.exports = { install };
