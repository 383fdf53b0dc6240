// Events for the tests of the events plug-in, loaded with --extension:
//   - the event type s=KestrovaTestEventType (below BaseEventType) with the properties
//     1:Sequence (UInt32, counts up from 1 per raise) and 1:State (ServerState, an enumeration);
//   - the object s=EventSource (EventNotifier set, notifier of the Server object), source of
//     the events and of the active alarm s=TestAlarm (AlarmConditionType, acknowledgeable and
//     confirmable);
//   - methods on s=EventSource: RaiseEvents(UInt32 count) raises count test events at once,
//     RaiseRefreshRequired() raises a RefreshRequiredEvent on the Server object;
//   - --extension-arg events-per-second=<n> raises n test events per second on a timer.
"use strict";

const { DataType, StatusCodes, NodeId, resolveNodeId } = require("node-opcua");

function install(server, args) {
    const addressSpace = server.engine.addressSpace;
    const ns = addressSpace.getOwnNamespace();
    const serverObject = addressSpace.rootFolder.objects.server;
    // Binds ConditionRefresh, Acknowledge, Confirm and the other condition methods.
    addressSpace.installAlarmsAndConditionsService();

    const eventType = ns.addEventType({ browseName: "KestrovaTestEventType", nodeId: "s=KestrovaTestEventType",
        subtypeOf: "BaseEventType" });
    ns.addVariable({ propertyOf: eventType, browseName: "Sequence", dataType: "UInt32", modellingRule: "Mandatory" });
    ns.addVariable({ propertyOf: eventType, browseName: "State", dataType: resolveNodeId("ns=0;i=852"),
        modellingRule: "Mandatory" });

    const source = ns.addObject({ organizedBy: addressSpace.rootFolder.objects, browseName: "EventSource",
        nodeId: "s=EventSource", eventNotifier: 1, eventSourceOf: serverObject });

    const alarm = ns.instantiateAlarmCondition("AlarmConditionType", {
        componentOf: source, conditionSource: source, browseName: "TestAlarm", nodeId: "s=TestAlarm",
        inputNode: NodeId.nullNodeId, optionals: ["ConfirmedState", "Confirm"],
    });
    alarm.setEnabledState(true);
    alarm.activateAlarm();
    alarm.raiseNewCondition({ message: "Test alarm active", severity: 500, retain: true });

    let sequence = 0;
    const raise = () => {
        sequence += 1;
        source.raiseEvent(eventType, {
            message: { dataType: DataType.LocalizedText, value: { text: `Test event ${sequence}` } },
            severity: { dataType: DataType.UInt16, value: 100 },
            sourceName: { dataType: DataType.String, value: "EventSource" },
            sequence: { dataType: DataType.UInt32, value: sequence },
            state: { dataType: DataType.Int32, value: 0 },
        });
    };

    const raiseEvents = ns.addMethod(source, {
        browseName: "RaiseEvents", nodeId: "s=EventSource.RaiseEvents",
        inputArguments: [{ name: "Count", dataType: DataType.UInt32 }], outputArguments: [],
    });
    raiseEvents.bindMethod((inputArguments, _context, callback) => {
        const count = Math.min(inputArguments[0].value, 100000);
        for (let i = 0; i < count; i++) raise();
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });
    const refreshRequired = ns.addMethod(source, {
        browseName: "RaiseRefreshRequired", nodeId: "s=EventSource.RaiseRefreshRequired",
        inputArguments: [], outputArguments: [],
    });
    refreshRequired.bindMethod((_inputArguments, _context, callback) => {
        serverObject.raiseEvent(addressSpace.findEventType("RefreshRequiredEventType"), {});
        callback(null, { statusCode: StatusCodes.Good, outputArguments: [] });
    });

    for (const arg of args) {
        const match = /^events-per-second=(\d+)$/.exec(arg);
        if (!match) continue;
        const perSecond = Number(match[1]);
        // 10 ticks per second; each raises its share.
        const timer = setInterval(() => {
            for (let i = 0; i < Math.ceil(perSecond / 10); i++) raise();
        }, 100);
        timer.unref();
    }
}

module.exports = { install };
